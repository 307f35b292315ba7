// Reads arbitrary bytes as the credits' page list. Every line gives one page, words
// never hold a blank or a line break, numbers stay finite and inside the limit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ui/CreditsScreen.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool HasBreak(std::string_view word) {
    return word.find_first_of(" \r\n") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<SCreditsPage> pages = CCreditsScreen::ParseCreditsScript(text);
    const size_t lines =
        text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    Check(pages.size() == lines);
    for (const SCreditsPage& page : pages) {
        Check(std::isfinite(page.number) && std::fabs(page.number) <= CCreditsScreen::kNumberLimit);
        Check(page.entry.size() <= size && page.title.size() <= size);
        Check(!HasBreak(page.entry) && !HasBreak(page.title));
    }
    return 0;
}
