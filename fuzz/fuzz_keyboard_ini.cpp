// Arbitrary bytes as "config\keyboard.ini": the bindings read from them are written in
// the game's form ("key action" lines) and must read back the same, and writing those
// again gives the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/KeyBindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    CKeyBindingArray bindings;
    ParseKeyBindings(text, bindings);
    for (int8_t action : bindings)
        if (action < 0 || action >= kActionCount) std::abort();
    const std::string written = FormatKeyBindings(bindings);
    CKeyBindingArray back;
    ParseKeyBindings(written, back);
    if (back != bindings || FormatKeyBindings(back) != written) std::abort();
    return 0;
}
