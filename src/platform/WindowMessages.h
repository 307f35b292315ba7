#pragma once

#include <cstdint>

// The window-message vocabulary of the game's code: message ids, their parameter
// layouts, virtual-key codes, mouse-key flags, show commands and system commands,
// with the numeric values that code compares against. Parameters are 32 bits wide,
// as the game's code reads them.
namespace platform {

using WPARAM = uint32_t;
using LPARAM = int32_t;
using LRESULT = int32_t;

constexpr uint32_t LoWord(uint32_t value) {
    return value & 0xFFFF;
}
constexpr uint32_t HiWord(uint32_t value) {
    return (value >> 16) & 0xFFFF;
}
constexpr LPARAM MakeLParam(uint32_t low, uint32_t high) {
    return static_cast<LPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
constexpr WPARAM MakeWParam(uint32_t low, uint32_t high) {
    return (low & 0xFFFF) | ((high & 0xFFFF) << 16);
}
// Signed coordinates of a mouse message's second parameter.
constexpr int GetXLParam(LPARAM lParam) {
    return static_cast<int16_t>(LoWord(static_cast<uint32_t>(lParam)));
}
constexpr int GetYLParam(LPARAM lParam) {
    return static_cast<int16_t>(HiWord(static_cast<uint32_t>(lParam)));
}

// One message as input translation produces it.
struct SWindowMessage {
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool operator==(const SWindowMessage&) const = default;
};

// Message ids.
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_MOVE = 0x0003;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_SHOWWINDOW = 0x0018;
inline constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
inline constexpr uint32_t WM_SETCURSOR = 0x0020;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_DEADCHAR = 0x0103;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_SYSCHAR = 0x0106;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr uint32_t WM_XBUTTONDBLCLK = 0x020D;
// Ids handed out by RegisterWindowMessage lie in this range.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// WM_ACTIVATE: low word of the first parameter; the high word is nonzero when minimised.
inline constexpr uint32_t WA_INACTIVE = 0;
inline constexpr uint32_t WA_ACTIVE = 1;
inline constexpr uint32_t WA_CLICKACTIVE = 2;

// WM_SETCURSOR hit-test code of the client area (low word of the second parameter).
inline constexpr uint32_t HTCLIENT = 1;

// Bits of a key message's second parameter: repeat count in bits 0-15, scan code in
// 16-23, then these.
inline constexpr uint32_t kKeyExtendedBit = 1u << 24;
inline constexpr uint32_t kKeyAltBit = 1u << 29;
inline constexpr uint32_t kKeyPreviousStateBit = 1u << 30;
inline constexpr uint32_t kKeyTransitionBit = 1u << 31;

// Mouse-key flags of the mouse messages' first parameter.
inline constexpr uint32_t MK_LBUTTON = 0x0001;
inline constexpr uint32_t MK_RBUTTON = 0x0002;
inline constexpr uint32_t MK_SHIFT = 0x0004;
inline constexpr uint32_t MK_CONTROL = 0x0008;
inline constexpr uint32_t MK_MBUTTON = 0x0010;
inline constexpr uint32_t MK_XBUTTON1 = 0x0020;
inline constexpr uint32_t MK_XBUTTON2 = 0x0040;
// High word of the X-button messages' first parameter.
inline constexpr uint32_t XBUTTON1 = 0x0001;
inline constexpr uint32_t XBUTTON2 = 0x0002;

// One notch of a mouse wheel.
inline constexpr int WHEEL_DELTA = 120;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_RESTORE = 9;

// System commands (first parameter of WM_SYSCOMMAND, masked with 0xFFF0).
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_MAXIMIZE = 0xF030;
inline constexpr uint32_t SC_NEXTWINDOW = 0xF040;
inline constexpr uint32_t SC_PREVWINDOW = 0xF050;
inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t SC_RESTORE = 0xF120;
inline constexpr uint32_t SC_TASKLIST = 0xF130;
inline constexpr uint32_t SC_SCREENSAVE = 0xF140;
inline constexpr uint32_t SC_MONITORPOWER = 0xF170;

// Virtual-key codes. Letters and digits are their upper-case ASCII codes ('A', '0').
inline constexpr uint32_t VK_LBUTTON = 0x01;
inline constexpr uint32_t VK_RBUTTON = 0x02;
inline constexpr uint32_t VK_CANCEL = 0x03;
inline constexpr uint32_t VK_MBUTTON = 0x04;
inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_CLEAR = 0x0C;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
inline constexpr uint32_t VK_MENU = 0x12;
inline constexpr uint32_t VK_PAUSE = 0x13;
inline constexpr uint32_t VK_CAPITAL = 0x14;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_SELECT = 0x29;
inline constexpr uint32_t VK_PRINT = 0x2A;
inline constexpr uint32_t VK_EXECUTE = 0x2B;
inline constexpr uint32_t VK_SNAPSHOT = 0x2C;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;
inline constexpr uint32_t VK_HELP = 0x2F;
inline constexpr uint32_t VK_LWIN = 0x5B;
inline constexpr uint32_t VK_RWIN = 0x5C;
inline constexpr uint32_t VK_APPS = 0x5D;
inline constexpr uint32_t VK_SLEEP = 0x5F;
inline constexpr uint32_t VK_NUMPAD0 = 0x60;
inline constexpr uint32_t VK_NUMPAD1 = 0x61;
inline constexpr uint32_t VK_NUMPAD2 = 0x62;
inline constexpr uint32_t VK_NUMPAD3 = 0x63;
inline constexpr uint32_t VK_NUMPAD4 = 0x64;
inline constexpr uint32_t VK_NUMPAD5 = 0x65;
inline constexpr uint32_t VK_NUMPAD6 = 0x66;
inline constexpr uint32_t VK_NUMPAD7 = 0x67;
inline constexpr uint32_t VK_NUMPAD8 = 0x68;
inline constexpr uint32_t VK_NUMPAD9 = 0x69;
inline constexpr uint32_t VK_MULTIPLY = 0x6A;
inline constexpr uint32_t VK_ADD = 0x6B;
inline constexpr uint32_t VK_SEPARATOR = 0x6C;
inline constexpr uint32_t VK_SUBTRACT = 0x6D;
inline constexpr uint32_t VK_DECIMAL = 0x6E;
inline constexpr uint32_t VK_DIVIDE = 0x6F;
inline constexpr uint32_t VK_F1 = 0x70; // VK_F1 + n - 1 is Fn, up to F24
inline constexpr uint32_t VK_F4 = 0x73;
inline constexpr uint32_t VK_F10 = 0x79;
inline constexpr uint32_t VK_F12 = 0x7B;
inline constexpr uint32_t VK_F24 = 0x87;
inline constexpr uint32_t VK_NUMLOCK = 0x90;
inline constexpr uint32_t VK_SCROLL = 0x91;
inline constexpr uint32_t VK_LSHIFT = 0xA0;
inline constexpr uint32_t VK_RSHIFT = 0xA1;
inline constexpr uint32_t VK_LCONTROL = 0xA2;
inline constexpr uint32_t VK_RCONTROL = 0xA3;
inline constexpr uint32_t VK_LMENU = 0xA4;
inline constexpr uint32_t VK_RMENU = 0xA5;
inline constexpr uint32_t VK_VOLUME_MUTE = 0xAD;
inline constexpr uint32_t VK_VOLUME_DOWN = 0xAE;
inline constexpr uint32_t VK_VOLUME_UP = 0xAF;
inline constexpr uint32_t VK_MEDIA_NEXT_TRACK = 0xB0;
inline constexpr uint32_t VK_MEDIA_PREV_TRACK = 0xB1;
inline constexpr uint32_t VK_MEDIA_STOP = 0xB2;
inline constexpr uint32_t VK_MEDIA_PLAY_PAUSE = 0xB3;
inline constexpr uint32_t VK_OEM_1 = 0xBA;      // ;:
inline constexpr uint32_t VK_OEM_PLUS = 0xBB;   // =+
inline constexpr uint32_t VK_OEM_COMMA = 0xBC;  // ,<
inline constexpr uint32_t VK_OEM_MINUS = 0xBD;  // -_
inline constexpr uint32_t VK_OEM_PERIOD = 0xBE; // .>
inline constexpr uint32_t VK_OEM_2 = 0xBF;      // /?
inline constexpr uint32_t VK_OEM_3 = 0xC0;      // `~
inline constexpr uint32_t VK_OEM_4 = 0xDB;      // [{
inline constexpr uint32_t VK_OEM_5 = 0xDC;      // backslash |
inline constexpr uint32_t VK_OEM_6 = 0xDD;      // ]}
inline constexpr uint32_t VK_OEM_7 = 0xDE;      // '"
inline constexpr uint32_t VK_OEM_102 = 0xE2;    // the extra key beside left Shift on 102-key boards

} // namespace platform
