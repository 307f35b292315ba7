#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WindowMessages.h"

// Translation of SDL events into the game's window messages. Pure: it calls no SDL
// function, so it runs and is tested without a display (GetKeyDisplayName asks SDL for
// a name, which needs no initialised SDL either).
namespace platform {

// The two codes of one key: its virtual-key code and its PC set-1 scan code, with
// 0x100 added for the extended (E0-prefixed) keys.
struct SKeyCodes {
    uint32_t virtualKey = 0;
    uint32_t scanCode = 0;
    bool operator==(const SKeyCodes&) const = default;
};

// The table entry of a physical key; {0, 0} for keys the table does not know.
SKeyCodes KeyCodesOfScancode(SDL_Scancode scancode);

// The codes of a key event: the table entry, with the virtual key of a letter key
// taken from the keyboard layout (the SDL key code), and the keypad's digit keys
// turned into their navigation keys while Num Lock is off.
SKeyCodes TranslateKey(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers);

// The name the system shows for a key given by its set-1 scan code (0x100 added for an
// extended key), at most 30 characters (a 31-byte buffer with its terminating zero);
// empty for a code no key gives or a key SDL has no name for.
std::string GetKeyDisplayName(int32_t keyCode);

// A key message's second parameter.
LPARAM MakeKeyLParam(uint32_t scanCode, bool altContext, bool wasDown, bool released);

// Turns the SDL events of one window into window messages, keeping the little state
// the messages need: modifiers, held mouse buttons, the pointer position, the
// parameters of the last key press (which its typed characters carry) and whether
// the window is active.
class CSdlInputTranslator {
public:
    // Appends the messages the event stands for (none for events of no interest).
    void Translate(const SDL_Event& event, std::vector<SWindowMessage>& out);

    // Appends WM_ACTIVATEAPP and WM_ACTIVATE when the activation state changes.
    void ChangeActivation(bool active, bool minimized, std::vector<SWindowMessage>& out);

    bool IsActive() const { return m_active; }
    bool IsMinimized() const { return m_minimized; }
    // MK_ flags of the held buttons and modifiers.
    uint32_t MouseKeyFlags() const;

private:
    void TranslateKeyEvent(const SDL_KeyboardEvent& key, bool pressed, std::vector<SWindowMessage>& out);
    void TranslateText(const char* text, std::vector<SWindowMessage>& out);
    void TranslateButton(const SDL_MouseButtonEvent& button, bool pressed, std::vector<SWindowMessage>& out);
    void TranslateWheel(const SDL_MouseWheelEvent& wheel, std::vector<SWindowMessage>& out);
    void TranslateWindowEvent(const SDL_WindowEvent& window, std::vector<SWindowMessage>& out);
    LPARAM PointerLParam() const {
        return MakeLParam(static_cast<uint32_t>(m_x), static_cast<uint32_t>(m_y));
    }

    uint16_t m_modifiers = 0;
    uint32_t m_buttons = 0; // MK_ button bits
    int m_x = 0;
    int m_y = 0;
    float m_wheelRemainder = 0.0f;
    LPARAM m_lastKeyDown = 1;
    bool m_active = false;
    bool m_minimized = false;
};

} // namespace platform
