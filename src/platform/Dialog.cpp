/*
 * Answers message boxes through an installed backend, or prints them and picks the style's default
 * button when there is none. WrapMessageLines stands apart from that and only breaks text into
 * lines of limited length.
 */
#include "platform/Dialog.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {
std::mutex g_messageBoxLock;
MessageBoxBackend g_messageBoxBackend;
} // namespace

int DefaultAnswer(unsigned style) {
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},         // MB_OK
        {IDOK, IDCANCEL, IDCANCEL}, // MB_OKCANCEL
        {IDOK, IDCANCEL, IDCANCEL}, // abort/retry/ignore: not used, treat as OK/Cancel
        {IDYES, IDNO, IDCANCEL},    // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},        // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},
    };
    // The low four bits choose the row and bits 8 to 11 the column. MB_YESNO | MB_DEFBUTTON2 is
    // 0x104, so row 4 and column 1 give IDNO. Values outside the table fall back to 0.
    unsigned kind = style & 0xF;
    if (kind >= std::size(kButtons)) kind = 0;
    unsigned button = (style >> 8) & 0xF;
    if (button > 2) button = 0;
    return kButtons[kind][button];
}

void SetMessageBoxBackend(MessageBoxBackend backend) {
    std::lock_guard lock(g_messageBoxLock);
    g_messageBoxBackend = std::move(backend);
}

bool HasMessageBoxBackend() {
    std::lock_guard lock(g_messageBoxLock);
    return static_cast<bool>(g_messageBoxBackend);
}

int MessageBox(std::string_view text, std::string_view caption, unsigned style) {
    MessageBoxBackend backend;
    {
        std::lock_guard lock(g_messageBoxLock);
        // The backend is copied under the lock and called outside it, because a modal box can stay
        // open for long and must not block the other functions here meanwhile.
        backend = g_messageBoxBackend;
    }
    if (backend) return backend(text, caption, style);
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    return DefaultAnswer(style);
}

std::string WrapMessageLines(std::string_view text, size_t columns) {
    // With zero columns the splitting loop below would take no characters off the word and never
    // end.
    columns = std::max<size_t>(columns, 1);
    std::string wrapped;
    size_t lineLength = 0;
    const auto breakLine = [&] {
        wrapped += '\n';
        lineLength = 0;
    };
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\n') {
            breakLine();
            ++at;
            continue;
        }
        if (c == ' ') {
            // A blank at the end of a line becomes its break.
            if (lineLength >= columns)
                breakLine();
            else if (lineLength > 0 || wrapped.empty() || wrapped.back() != '\n') {
                // Blanks are kept inside a line and at the very start of the text, but dropped
                // right after a break.
                wrapped += ' ';
                ++lineLength;
            }
            ++at;
            continue;
        }
        size_t end = text.find_first_of(" \n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        at = end;
        if (lineLength > 0 && lineLength + word.size() > columns) {
            // The blank before the word becomes the break.
            if (wrapped.back() == ' ') wrapped.pop_back();
            breakLine();
        }
        // Splits a word that is too long even for a line of its own: with 4 columns "abcdefghij"
        // becomes "abcd", "efgh" and "ij".
        while (lineLength + word.size() > columns) {
            const size_t room = columns - lineLength;
            wrapped += word.substr(0, room);
            word.remove_prefix(room);
            breakLine();
        }
        wrapped += word;
        lineLength += word.size();
    }
    return wrapped;
}

} // namespace platform
