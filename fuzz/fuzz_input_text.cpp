// Feeds arbitrary bytes through the readers of outside text the platform has: typed
// text events, UTF-8 conversion, the locale's character-set name, double-byte text
// and the processor and memory descriptions.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SdlInput.h"
#include "platform/SystemQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string bytes = platform::Utf8ToCp1252(text);
    if (platform::Utf8ToCp1252(platform::Cp1252ToUtf8(bytes)) != bytes) std::abort();
    // Every code-page byte, the unassigned ones included, survives the way through UTF-8.
    if (platform::Utf8ToCp1252(platform::Cp1252ToUtf8(text)) != text) std::abort();

    platform::CSdlInputTranslator translator;
    std::vector<platform::SWindowMessage> messages;
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The text buffer is filled to the brim, without a terminator, on purpose.
    std::memcpy(event.text.text, data, std::min(size, sizeof event.text.text));
    translator.Translate(event, messages);
    if (messages.size() > sizeof event.text.text) std::abort();

    // The locale's character-set name picks a code page; whatever it picks, stepping
    // through the text one character at a time covers every byte exactly once.
    const int picked = platform::CodePageOfCharSet(text);
    for (int codePage : {picked, 932, 936}) {
        size_t position = 0;
        while (position < text.size()) {
            const size_t length = platform::CharLengthAt(codePage, text, position);
            if (length < 1 || length > 2) std::abort();
            position += length;
        }
        if (position != text.size() || platform::CharLengthAt(codePage, text, position) != 0) std::abort();
    }

    platform::ParseCpuFeatures(text);
    platform::ParseAvailableMemory(text);
    return 0;
}
