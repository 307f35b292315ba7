/*
 * Turns a message box style into buttons, an icon and a line width, and shows the result with SDL.
 * The style helpers keep no state; the installed backend calls them anew for each box and builds
 * SDL's structures from its own local vectors and strings. The answer comes back as the helper
 * process's result, and is chosen in the calling process when there is none.
 */
#include "platform/SdlDialog.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/CodePage.h"
#include "platform/Dialog.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "platform/Window.h"

namespace platform {

std::vector<SMessageBoxButton> MessageBoxButtons(unsigned style) {
    std::vector<SMessageBoxButton> buttons;
    switch (style & 0xF) {
    case MB_OKCANCEL:
    case 0x2:
        buttons = {{IDOK, "OK", false, false}, {IDCANCEL, "Cancel", false, true}};
        break;
    case MB_YESNOCANCEL:
        buttons = {
            {IDYES, "Yes", false, false}, {IDNO, "No", false, false}, {IDCANCEL, "Cancel", false, true}};
        break;
    // Without a Cancel button, No takes the Escape role.
    case MB_YESNO:
        buttons = {{IDYES, "Yes", false, false}, {IDNO, "No", false, true}};
        break;
    case MB_RETRYCANCEL:
        buttons = {{IDRETRY, "Retry", false, false}, {IDCANCEL, "Cancel", false, true}};
        break;
    default:
        buttons = {{IDOK, "OK", false, true}};
        break;
    }
    // The initial false flags are overwritten here: the button whose answer equals
    // DefaultAnswer(style) becomes the default, and if none matches, none is marked.
    const int answer = DefaultAnswer(style);
    for (SMessageBoxButton& button : buttons) button.isDefault = button.answer == answer;
    return buttons;
}

EMessageBoxIcon MessageBoxIconOf(unsigned style) {
    switch (style & 0xF0) {
    case MB_ICONSTOP:
        return EMessageBoxIcon::Error;
    case MB_ICONWARNING:
        return EMessageBoxIcon::Warning;
    case MB_ICONQUESTION:
    case MB_ICONINFORMATION:
        return EMessageBoxIcon::Information;
    default:
        return EMessageBoxIcon::None;
    }
}

// A screen 1024 wide gives (1024 - 100) / 8 = 115 letters. The clamp lifts a width of 300 from 25
// to 30, and also keeps a negative result from turning into a huge size_t.
size_t MessageBoxColumns(int screenWidth) {
    // The system box's font takes at most about 8 pixels a letter; a margin is left.
    return static_cast<size_t>(
        std::clamp((screenWidth - kMessageBoxMargin) / kMessageBoxLetterWidth, 30, 200));
}

void InstallSdlMessageBoxBackend(const CWindow* owner) {
    SetMessageBoxBackend([owner](std::string_view text, std::string_view caption, unsigned style) -> int {
        const std::vector<SMessageBoxButton> buttons = MessageBoxButtons(style);
        std::vector<std::string> labels;
        std::vector<SDL_MessageBoxButtonData> data;
        // SDL gets raw c_str() pointers into these strings, so they must not move: a reallocation
        // would leave dangling pointers to short strings, which are often stored inside the string
        // object.
        labels.reserve(buttons.size());
        int escapeAnswer = DefaultAnswer(style);
        for (const SMessageBoxButton& button : buttons) labels.emplace_back(button.text);
        for (size_t i = 0; i < buttons.size(); ++i) {
            Uint32 flags = 0;
            if (buttons[i].isDefault) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (buttons[i].isEscape) {
                flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
                escapeAnswer = buttons[i].answer;
            }
            // The button's id is the answer itself, so SDL's result needs no mapping back.
            data.push_back({flags, buttons[i].answer, labels[i].c_str()});
        }
        Uint32 flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
        switch (MessageBoxIconOf(style)) {
        case EMessageBoxIcon::Error:
            flags |= SDL_MESSAGEBOX_ERROR;
            break;
        case EMessageBoxIcon::Warning:
            flags |= SDL_MESSAGEBOX_WARNING;
            break;
        case EMessageBoxIcon::Information:
            flags |= SDL_MESSAGEBOX_INFORMATION;
            break;
        case EMessageBoxIcon::None:
            break;
        }
        // SDL sizes its box to the longest line: lines are kept within the screen.
        SDL_DisplayMode mode{};
        // If display 0 reports no usable mode, a width of 800 is assumed, which gives 87 letters a
        // line.
        const int screenWidth = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.w > 0 ? mode.w : 800;
        // Lines are wrapped before the conversion, while each letter is still one byte; in UTF-8 a
        // letter can take several.
        const std::string message = Cp1252ToUtf8(WrapMessageLines(text, MessageBoxColumns(screenWidth)));
        const std::string title = Cp1252ToUtf8(caption);
        SDL_MessageBoxData box{};
        box.flags = flags;
        box.window = owner && !owner->IsDestroyed() ? owner->GetSdlWindow() : nullptr;
        box.title = title.c_str();
        box.message = message.c_str();
        box.numbuttons = static_cast<int>(data.size());
        box.buttons = data.data();
        // Used on both sides: in the helper when SDL fails, and in the calling process when no
        // helper result arrives.
        const auto unshown = [&] {
            std::fprintf(stderr, "%s\n%s\n", title.c_str(), message.c_str());
            std::fflush(stderr);
            return DefaultAnswer(style);
        };
        // The box waits in a process of its own, so that a stop signal can close it
        // (as Escape would; the game then ends) and a display lost under it ends
        // only the box.
        const std::optional<int> shown = RunInHelperProcess([&]() -> int {
            int answer = -1;
            if (SDL_ShowMessageBox(&box, &answer) != 0) return unshown();
            // SDL reports -1 when the box is closed without a button being chosen.
            return answer < 0 ? escapeAnswer : answer;
        });
        if (shown) return *shown;
        return PeekStopSignal() != 0 ? escapeAnswer : unshown();
    });
}

} // namespace platform
