/*
 * Turns SDL events into window messages in the Win32 style, appended to the caller's list.
 * Translate sends each event to a handler for keys, text, buttons, the wheel or the window; key
 * events go through a table of virtual keys and scan codes before their flags are packed. The
 * translator carries state between events: modifiers, held buttons, pointer position, activation,
 * the wheel's remainder and the last key press. Events must therefore arrive in the order SDL
 * delivers them, since a text event, for one, borrows its modifiers and lParam from the key event
 * before it.
 */
#include "platform/SdlInput.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"

namespace platform {
namespace {

// One physical key. Bit 0x100 of scanCode marks an extended key and tells twins apart: left Ctrl
// is 0x1D and right Ctrl 0x11D, while both share VK_CONTROL.
struct SKeyEntry {
    SDL_Scancode scancode;
    uint32_t virtualKey;
    uint32_t scanCode;
};

// Every physical key the game can see, with the codes a US keyboard gives it.
constexpr SKeyEntry kKeyTable[] = {
    {SDL_SCANCODE_A, 'A', 0x1E},
    {SDL_SCANCODE_B, 'B', 0x30},
    {SDL_SCANCODE_C, 'C', 0x2E},
    {SDL_SCANCODE_D, 'D', 0x20},
    {SDL_SCANCODE_E, 'E', 0x12},
    {SDL_SCANCODE_F, 'F', 0x21},
    {SDL_SCANCODE_G, 'G', 0x22},
    {SDL_SCANCODE_H, 'H', 0x23},
    {SDL_SCANCODE_I, 'I', 0x17},
    {SDL_SCANCODE_J, 'J', 0x24},
    {SDL_SCANCODE_K, 'K', 0x25},
    {SDL_SCANCODE_L, 'L', 0x26},
    {SDL_SCANCODE_M, 'M', 0x32},
    {SDL_SCANCODE_N, 'N', 0x31},
    {SDL_SCANCODE_O, 'O', 0x18},
    {SDL_SCANCODE_P, 'P', 0x19},
    {SDL_SCANCODE_Q, 'Q', 0x10},
    {SDL_SCANCODE_R, 'R', 0x13},
    {SDL_SCANCODE_S, 'S', 0x1F},
    {SDL_SCANCODE_T, 'T', 0x14},
    {SDL_SCANCODE_U, 'U', 0x16},
    {SDL_SCANCODE_V, 'V', 0x2F},
    {SDL_SCANCODE_W, 'W', 0x11},
    {SDL_SCANCODE_X, 'X', 0x2D},
    {SDL_SCANCODE_Y, 'Y', 0x15},
    {SDL_SCANCODE_Z, 'Z', 0x2C},
    {SDL_SCANCODE_1, '1', 0x02},
    {SDL_SCANCODE_2, '2', 0x03},
    {SDL_SCANCODE_3, '3', 0x04},
    {SDL_SCANCODE_4, '4', 0x05},
    {SDL_SCANCODE_5, '5', 0x06},
    {SDL_SCANCODE_6, '6', 0x07},
    {SDL_SCANCODE_7, '7', 0x08},
    {SDL_SCANCODE_8, '8', 0x09},
    {SDL_SCANCODE_9, '9', 0x0A},
    {SDL_SCANCODE_0, '0', 0x0B},
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5, 0x2B},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A},
    {SDL_SCANCODE_F1, VK_F1, 0x3B},
    {SDL_SCANCODE_F2, VK_F1 + 1, 0x3C},
    {SDL_SCANCODE_F3, VK_F1 + 2, 0x3D},
    {SDL_SCANCODE_F4, VK_F1 + 3, 0x3E},
    {SDL_SCANCODE_F5, VK_F1 + 4, 0x3F},
    {SDL_SCANCODE_F6, VK_F1 + 5, 0x40},
    {SDL_SCANCODE_F7, VK_F1 + 6, 0x41},
    {SDL_SCANCODE_F8, VK_F1 + 7, 0x42},
    {SDL_SCANCODE_F9, VK_F1 + 8, 0x43},
    {SDL_SCANCODE_F10, VK_F1 + 9, 0x44},
    {SDL_SCANCODE_F11, VK_F1 + 10, 0x57},
    {SDL_SCANCODE_F12, VK_F1 + 11, 0x58},
    {SDL_SCANCODE_F13, VK_F1 + 12, 0x64},
    {SDL_SCANCODE_F14, VK_F1 + 13, 0x65},
    {SDL_SCANCODE_F15, VK_F1 + 14, 0x66},
    {SDL_SCANCODE_F16, VK_F1 + 15, 0x67},
    {SDL_SCANCODE_F17, VK_F1 + 16, 0x68},
    {SDL_SCANCODE_F18, VK_F1 + 17, 0x69},
    {SDL_SCANCODE_F19, VK_F1 + 18, 0x6A},
    {SDL_SCANCODE_F20, VK_F1 + 19, 0x6B},
    {SDL_SCANCODE_F21, VK_F1 + 20, 0x6C},
    {SDL_SCANCODE_F22, VK_F1 + 21, 0x6D},
    {SDL_SCANCODE_F23, VK_F1 + 22, 0x6E},
    {SDL_SCANCODE_F24, VK_F24, 0x76},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x137},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x152},
    {SDL_SCANCODE_HOME, VK_HOME, 0x147},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x149},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x153},
    {SDL_SCANCODE_END, VK_END, 0x14F},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x151},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x14D},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x14B},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x150},
    {SDL_SCANCODE_UP, VK_UP, 0x148},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x145},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x135},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x11C},
    {SDL_SCANCODE_KP_1, VK_NUMPAD1, 0x4F},
    {SDL_SCANCODE_KP_2, VK_NUMPAD2, 0x50},
    {SDL_SCANCODE_KP_3, VK_NUMPAD3, 0x51},
    {SDL_SCANCODE_KP_4, VK_NUMPAD4, 0x4B},
    {SDL_SCANCODE_KP_5, VK_NUMPAD5, 0x4C},
    {SDL_SCANCODE_KP_6, VK_NUMPAD6, 0x4D},
    {SDL_SCANCODE_KP_7, VK_NUMPAD7, 0x47},
    {SDL_SCANCODE_KP_8, VK_NUMPAD8, 0x48},
    {SDL_SCANCODE_KP_9, VK_NUMPAD9, 0x49},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x15D},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x15B},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x11D},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36},
    {SDL_SCANCODE_RALT, VK_MENU, 0x138},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x15C},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE, 0x120},
    {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN, 0x12E},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP, 0x130},
    {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK, 0x119},
    {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK, 0x110},
    {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP, 0x124},
    {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE, 0x122},
    {SDL_SCANCODE_SLEEP, VK_SLEEP, 0x15F},
};

using KeyLookup = std::array<SKeyCodes, SDL_NUM_SCANCODES>;

// Spreads the key table into an array indexed by SDL scancode, once, on the first call. Scancodes
// the table doesn't list keep a virtual key of 0, which the callers take as "no such key".
const KeyLookup& Lookup() {
    static const KeyLookup lookup = [] {
        KeyLookup table{};
        for (const SKeyEntry& entry : kKeyTable) table[entry.scancode] = {entry.virtualKey, entry.scanCode};
        return table;
    }();
    return lookup;
}

// The navigation keys the keypad's digit keys act as while Num Lock is off.
uint32_t KeypadNavigationKey(SDL_Scancode scancode) {
    // A result of 0 means the key has no navigation meaning, and TranslateKey then keeps its
    // normal code.
    switch (scancode) {
    case SDL_SCANCODE_KP_0:
        return VK_INSERT;
    case SDL_SCANCODE_KP_1:
        return VK_END;
    case SDL_SCANCODE_KP_2:
        return VK_DOWN;
    case SDL_SCANCODE_KP_3:
        return VK_NEXT;
    case SDL_SCANCODE_KP_4:
        return VK_LEFT;
    case SDL_SCANCODE_KP_5:
        return VK_CLEAR;
    case SDL_SCANCODE_KP_6:
        return VK_RIGHT;
    case SDL_SCANCODE_KP_7:
        return VK_HOME;
    case SDL_SCANCODE_KP_8:
        return VK_UP;
    case SDL_SCANCODE_KP_9:
        return VK_PRIOR;
    case SDL_SCANCODE_KP_PERIOD:
        return VK_DELETE;
    default:
        return 0;
    }
}

// The control character a key types, or 0. Keys that type printable characters
// arrive as text events instead.
uint32_t ControlCharacter(uint32_t virtualKey, bool ctrl) {
    if (ctrl) {
        // Ctrl with a letter gives its place in the alphabet: 'C' is 0x43, so Ctrl+C types 0x03.
        if (virtualKey >= 'A' && virtualKey <= 'Z') return virtualKey - 0x40;
        switch (virtualKey) {
        case VK_BACK:
            return 0x7F;
        case VK_RETURN:
            // Ctrl+Return types a line feed, where plain Return types a carriage return (0x0D).
            return 0x0A;
        case VK_OEM_4:
            return 0x1B;
        case VK_OEM_5:
            return 0x1C;
        case VK_OEM_6:
            return 0x1D;
        case VK_ESCAPE:
            return 0x1B;
        default:
            return 0;
        }
    }
    switch (virtualKey) {
    case VK_BACK:
        return 0x08;
    case VK_TAB:
        return 0x09;
    case VK_RETURN:
        return 0x0D;
    case VK_ESCAPE:
        return 0x1B;
    default:
        return 0;
    }
}

// Maps SDL's button number to its held-button flag; 0 tells TranslateButton to ignore the button.
uint32_t ButtonFlag(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return MK_LBUTTON;
    case SDL_BUTTON_RIGHT:
        return MK_RBUTTON;
    case SDL_BUTTON_MIDDLE:
        return MK_MBUTTON;
    case SDL_BUTTON_X1:
        return MK_XBUTTON1;
    case SDL_BUTTON_X2:
        return MK_XBUTTON2;
    default:
        return 0;
    }
}

// Converts SDL's mask of all held buttons at once, unlike ButtonFlag, which takes a single button
// number.
uint32_t ButtonFlagsOfState(uint32_t state) {
    uint32_t flags = 0;
    if (state & SDL_BUTTON_LMASK) flags |= MK_LBUTTON;
    if (state & SDL_BUTTON_RMASK) flags |= MK_RBUTTON;
    if (state & SDL_BUTTON_MMASK) flags |= MK_MBUTTON;
    if (state & SDL_BUTTON_X1MASK) flags |= MK_XBUTTON1;
    if (state & SDL_BUTTON_X2MASK) flags |= MK_XBUTTON2;
    return flags;
}

} // namespace

SKeyCodes KeyCodesOfScancode(SDL_Scancode scancode) {
    // The range is checked before indexing, so a scancode outside the table yields empty codes
    // instead of an out-of-bounds read.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return {};
    return Lookup()[scancode];
}

SKeyCodes TranslateKey(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers) {
    SKeyCodes codes = KeyCodesOfScancode(scancode);
    // A key missing from the table stays unknown, even if its keycode is a letter.
    if (codes.virtualKey == 0) return codes;
    // Letters follow the active layout, not the key's position: on a French keyboard the key at
    // SDL_SCANCODE_Q types 'a', so it gets virtual key 'A' but keeps scan code 0x10. Other keys
    // keep the US virtual key from the table.
    if (keycode >= 'a' && keycode <= 'z') {
        codes.virtualKey = static_cast<uint32_t>(keycode - 'a' + 'A');
    } else if (!(modifiers & KMOD_NUM)) {
        // With Num Lock off, keypad 7 becomes VK_HOME but keeps scan code 0x47, so it still
        // differs from the separate Home key, 0x147.
        if (uint32_t navigation = KeypadNavigationKey(scancode)) codes.virtualKey = navigation;
    }
    return codes;
}

// Finds a key's name by its scan code, extended bit included: 0x1C names the main Return key and
// 0x11C the keypad's Enter. The name is cut to 30 bytes, and an unknown code gives an empty
// string.
std::string GetKeyDisplayName(int32_t keyCode) {
    constexpr size_t kMaxLength = 30;
    // The first entry wins where two physical keys give one code.
    for (const SKeyEntry& entry : kKeyTable) {
        if (static_cast<int32_t>(entry.scanCode) != keyCode) continue;
        const char* name = SDL_GetScancodeName(entry.scancode);
        return name ? std::string(name).substr(0, kMaxLength) : std::string();
    }
    return {};
}

LPARAM MakeKeyLParam(uint32_t scanCode, bool altContext, bool wasDown, bool released) {
    // The low word holds a repeat count of 1, and the scan code's low byte goes to bits 16 to 23.
    // Right Ctrl, 0x11D, thus starts as 0x001D0001, and its 0x100 bit is carried separately as the
    // extended flag.
    uint32_t value = 1 | ((scanCode & 0xFF) << 16);
    if (scanCode & 0x100) value |= kKeyExtendedBit;
    if (altContext) value |= kKeyAltBit;
    if (wasDown) value |= kKeyPreviousStateBit;
    if (released) value |= kKeyTransitionBit;
    return static_cast<LPARAM>(value);
}

// Combines the held buttons with Shift and Ctrl as the last key event left them. A caller that
// changes m_buttons must do so first for the change to show in the flags.
uint32_t CSdlInputTranslator::MouseKeyFlags() const {
    uint32_t flags = m_buttons;
    if (m_modifiers & KMOD_SHIFT) flags |= MK_SHIFT;
    if (m_modifiers & KMOD_CTRL) flags |= MK_CONTROL;
    return flags;
}

void CSdlInputTranslator::ChangeActivation(bool active, bool minimized, std::vector<SWindowMessage>& out) {
    // Recorded before the early return, so a window that lost focus first and is minimised
    // afterwards still updates the state, though no second deactivation is sent.
    m_minimized = minimized;
    if (active == m_active) return;
    m_active = active;
    if (active) {
        // The application message comes first on activation and last on deactivation, so the
        // window's own change is nested inside the application's.
        out.push_back({WM_ACTIVATEAPP, 1, 0});
        out.push_back({WM_ACTIVATE, MakeWParam(WA_ACTIVE, minimized ? 1 : 0), 0});
    } else {
        out.push_back({WM_ACTIVATE, MakeWParam(WA_INACTIVE, minimized ? 1 : 0), 0});
        out.push_back({WM_ACTIVATEAPP, 0, 0});
    }
}

void CSdlInputTranslator::TranslateKeyEvent(const SDL_KeyboardEvent& key, bool pressed,
                                            std::vector<SWindowMessage>& out) {
    // Stored even when the key turns out to be unknown, because later text, button and wheel
    // handling reads these modifiers.
    m_modifiers = key.keysym.mod;
    const SKeyCodes codes = TranslateKey(key.keysym.scancode, key.keysym.sym, m_modifiers);
    if (codes.virtualKey == 0) return;

    const bool alt = (m_modifiers & KMOD_ALT) != 0;
    const bool ctrl = (m_modifiers & KMOD_CTRL) != 0;
    const bool isAltKey = codes.virtualKey == VK_MENU;
    // Keys pressed while Alt is held (without Ctrl), F10, and the release of Alt
    // itself are system keys.
    const bool system = !ctrl && (alt || codes.virtualKey == VK_F10 || (isAltKey && !pressed));
    // The context bit needs Alt to be held: F10 pressed alone is a system key but doesn't carry
    // it.
    const bool altContext = system && alt;

    if (pressed) {
        // SDL's repeat flag becomes the "was already down" bit, so a receiver can tell autorepeat
        // from a first press.
        const LPARAM lParam = MakeKeyLParam(codes.scanCode, altContext, key.repeat != 0, false);
        out.push_back({system ? WM_SYSKEYDOWN : WM_KEYDOWN, codes.virtualKey, lParam});
        // Kept for TranslateText, whose characters arrive in a later event that has no scan code
        // of its own.
        m_lastKeyDown = lParam;
        if (!system) {
            // Ctrl counts only without Alt, since Ctrl and Alt together can stand for AltGr, which
            // types ordinary characters; AltGr+Q must not also produce Ctrl+Q's 0x11.
            if (uint32_t character = ControlCharacter(codes.virtualKey, ctrl && !alt)) {
                out.push_back({WM_CHAR, character, lParam});
            }
        }
    } else {
        // A released key was down by definition, so both the previous-state and the transition
        // bits are set.
        out.push_back({system ? WM_SYSKEYUP : WM_KEYUP, codes.virtualKey,
                       MakeKeyLParam(codes.scanCode, altContext, true, true)});
    }
}

void CSdlInputTranslator::TranslateText(const char* text, std::vector<SWindowMessage>& out) {
    const bool alt = (m_modifiers & KMOD_ALT) != 0;
    const bool ctrl = (m_modifiers & KMOD_CTRL) != 0;
    // Ctrl combinations type control characters (sent with the key) or nothing.
    if (ctrl && !alt) return;
    // Alt alone makes it a system character. Ctrl with Alt stays a plain WM_CHAR, so that letters
    // typed with AltGr reach the game as text.
    const uint32_t message = alt && !ctrl ? WM_SYSCHAR : WM_CHAR;
    size_t length = 0;
    while (length < SDL_TEXTINPUTEVENT_TEXT_SIZE && text[length] != '\0') ++length;
    // The scan stops at the terminator or at the size of SDL's text buffer, whichever comes first,
    // so text without a terminator isn't read past that size.
    std::string_view rest(text, length);
    while (!rest.empty()) {
        // TakeUtf8CodePoint has to shorten rest even when it finds invalid bytes, because the loop
        // ends only when rest is empty.
        std::optional<char32_t> cp = TakeUtf8CodePoint(rest);
        // Control characters were already sent by the key event, so passing them on here would
        // type them twice.
        if (cp && *cp < 0x20) continue;
        // A letter that the code page holds becomes one byte: the euro sign, U+20AC, is 0x80 in
        // Windows-1252.
        std::optional<uint8_t> byte = cp ? UnicodeToCp1252(*cp) : std::nullopt;
        if (byte) {
            out.push_back({message, *byte, m_lastKeyDown});
            continue;
        }
        // The game's texts are single bytes of the code page: a letter outside it is not
        // typed as something else, and the player is told why it did not appear.
        char code[16] = "";
        // The longest result, " U+10FFFF", takes ten bytes with its terminator and fits the
        // buffer. For invalid UTF-8 there is no code point to show, and the text stays empty.
        if (cp) std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(*cp));
        WriteWarningText(std::string("The typed character") + code +
                         (cp ? " is not in the game's code page (Windows-1252); it is not typed.\n"
                             : " is not valid UTF-8; it is not typed.\n"));
    }
}

void CSdlInputTranslator::TranslateButton(const SDL_MouseButtonEvent& button, bool pressed,
                                          std::vector<SWindowMessage>& out) {
    const uint32_t flag = ButtonFlag(button.button);
    // Unknown buttons are dropped before the position or the held buttons change.
    if (flag == 0) return;
    m_x = button.x;
    m_y = button.y;
    if (pressed) {
        // Updated before the flags are read below, so a press message includes its own button and
        // a release message no longer does.
        m_buttons |= flag;
    } else {
        m_buttons &= ~flag;
    }
    // Every second click of a run is a double click; the third starts over.
    const bool doubleClick = pressed && button.clicks >= 2 && button.clicks % 2 == 0;
    uint32_t message = 0;
    WPARAM wParam = MouseKeyFlags();
    switch (flag) {
    case MK_LBUTTON:
        message = pressed ? (doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
        break;
    case MK_RBUTTON:
        message = pressed ? (doubleClick ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
        break;
    case MK_MBUTTON:
        message = pressed ? (doubleClick ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
        break;
    default:
        message = pressed ? (doubleClick ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP;
        // Both extra buttons share the same messages, so the high word tells which of them changed
        // while the low word keeps the flags.
        wParam = MakeWParam(wParam, flag == MK_XBUTTON1 ? XBUTTON1 : XBUTTON2);
        break;
    }
    out.push_back({message, wParam, PointerLParam()});
}

void CSdlInputTranslator::TranslateWheel(const SDL_MouseWheelEvent& wheel, std::vector<SWindowMessage>& out) {
    // The precise value is preferred; when it is zero or not finite, the whole-number count takes
    // its place.
    float notches = std::isfinite(wheel.preciseY) && wheel.preciseY != 0.0f ? wheel.preciseY
                                                                            : static_cast<float>(wheel.y);
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
    // Fine-grained wheels report fractions of a notch; whole notches are sent and
    // the rest carried to the next event, as receivers count in steps of WHEEL_DELTA.
    constexpr float kMaxNotches = 32767 / WHEEL_DELTA;
    // With 0.4 left over, an event of 0.75 makes 1.15: one notch is sent as a delta of 120, and
    // 0.15 is carried on.
    float total = m_wheelRemainder + notches;
    if (!std::isfinite(total)) total = 0.0f;
    // 32767 / 120 is 273 in whole numbers, and 273 notches make 32760, which still fits a signed
    // 16-bit delta. Movement beyond the limit is dropped, not carried over.
    total = std::fmax(-kMaxNotches, std::fmin(kMaxNotches, total));
    // The cast truncates towards zero, so -0.5 sends nothing and stays as -0.5, and slow scrolling
    // adds up the same way in both directions.
    const int whole = static_cast<int>(total);
    m_wheelRemainder = total - static_cast<float>(whole);
    const int delta = whole * WHEEL_DELTA;
    m_x = wheel.mouseX;
    m_y = wheel.mouseY;
    // The pointer position above is updated even when no whole notch has been reached.
    if (delta == 0) return;
    // One notch down is -120, or 0xFFFFFF88 after the cast; its low 16 bits, 0xFF88, read as -120
    // again when taken as a signed word.
    out.push_back(
        {WM_MOUSEWHEEL, MakeWParam(MouseKeyFlags(), static_cast<uint32_t>(delta)), PointerLParam()});
}

void CSdlInputTranslator::TranslateWindowEvent(const SDL_WindowEvent& window,
                                               std::vector<SWindowMessage>& out) {
    switch (window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
        out.push_back({WM_PAINT, 0, 0});
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        ChangeActivation(true, false, out);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // Losing focus says nothing about being minimised, so the recorded state is passed on
        // unchanged.
        ChangeActivation(false, m_minimized, out);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        // Minimising also deactivates. Whichever of this and the focus loss comes first sends the
        // messages; the other finds the window inactive and sends none.
        ChangeActivation(false, true, out);
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        // Only the flag is cleared; activation waits for the focus event.
        m_minimized = false;
        break;
    case SDL_WINDOWEVENT_ENTER:
        // Asks the receiver to set its cursor as soon as the pointer enters, without waiting for a
        // move.
        out.push_back({WM_SETCURSOR, 0, MakeLParam(HTCLIENT, WM_MOUSEMOVE)});
        break;
    // SDL sends this event for size changes made by the program as well as by the user.
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        out.push_back({WM_SIZE, 0,
                       MakeLParam(static_cast<uint32_t>(window.data1), static_cast<uint32_t>(window.data2))});
        break;
    case SDL_WINDOWEVENT_CLOSE:
        out.push_back({WM_CLOSE, 0, 0});
        break;
    default:
        break;
    }
}

// Appends to out without clearing it. One event may add no message, as for an unknown key, or
// several, as for a key press with its control character.
void CSdlInputTranslator::Translate(const SDL_Event& event, std::vector<SWindowMessage>& out) {
    switch (event.type) {
    case SDL_KEYDOWN:
        TranslateKeyEvent(event.key, true, out);
        break;
    case SDL_KEYUP:
        TranslateKeyEvent(event.key, false, out);
        break;
    case SDL_TEXTINPUT:
        TranslateText(event.text.text, out);
        break;
    case SDL_MOUSEMOTION:
        m_x = event.motion.x;
        m_y = event.motion.y;
        // The held buttons are replaced by SDL's full state, so a press or release that was missed
        // is put right by the next motion.
        m_buttons = ButtonFlagsOfState(event.motion.state);
        out.push_back({WM_MOUSEMOVE, MouseKeyFlags(), PointerLParam()});
        break;
    case SDL_MOUSEBUTTONDOWN:
        TranslateButton(event.button, true, out);
        break;
    case SDL_MOUSEBUTTONUP:
        TranslateButton(event.button, false, out);
        break;
    case SDL_MOUSEWHEEL:
        TranslateWheel(event.wheel, out);
        break;
    case SDL_WINDOWEVENT:
        TranslateWindowEvent(event.window, out);
        break;
    case SDL_QUIT:
        // A quit request becomes the same message as closing the window, so the receiver has one
        // way out to handle.
        out.push_back({WM_CLOSE, 0, 0});
        break;
    default:
        break;
    }
}

} // namespace platform
