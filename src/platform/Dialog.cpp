#include "platform/Dialog.h"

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

int MessageBox(std::string_view text, std::string_view caption, unsigned style) {
    MessageBoxBackend backend;
    {
        std::lock_guard lock(g_messageBoxLock);
        backend = g_messageBoxBackend;
    }
    if (backend) return backend(text, caption, style);
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    return DefaultAnswer(style);
}

} // namespace platform
