/*
 * Feeds hand-built SDL events to the input translator and compares the Windows-style messages that
 * come out, so no window or device is needed. The helpers build one event each, and the local
 * Translate returns only the messages of that event. The translator keeps state between events:
 * the last key, the modifiers, the held mouse buttons, a fraction of a wheel notch and the
 * activation. Tests that share one translator therefore depend on the order of their steps, while
 * the table of single key events takes a new one per case. The key table functions are tested
 * directly, without a translator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/SdlInput.h"

using namespace platform;

namespace {

// The modifiers are passed in because SDL stores them in each key event. A caller must give the
// state SDL would report at that moment, so releasing Alt comes with a mod of 0.
SDL_Event KeyEvent(bool pressed, SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod,
                   bool repeat = false) {
    SDL_Event event{};
    event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event TextEvent(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The copy stops one byte short of the buffer. As the event starts zeroed, the text stays
    // terminated even when it is cut.
    std::strncpy(event.text.text, utf8, sizeof(event.text.text) - 1);
    return event;
}

// The clicks value is SDL's count of presses in a row, 1 for a single click and 2 for a double
// click. The translator is expected to rely on it, as these events carry no times.
SDL_Event ButtonEvent(bool pressed, uint8_t button, uint8_t clicks, int x, int y) {
    SDL_Event event{};
    event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = clicks;
    event.button.x = x;
    event.button.y = y;
    return event;
}

// The state is the mask of buttons held during the move, such as SDL_BUTTON_LMASK, not the number
// of one button.
SDL_Event MotionEvent(int x, int y, uint32_t state) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.state = state;
    return event;
}

SDL_Event WheelEvent(float notches, int x, int y, bool flipped = false) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    // Converting NaN or infinity to an integer is undefined behaviour, so those give 0 here. The
    // whole part alone would lose small turns: 0.5 gives y = 0, and only preciseY holds the half
    // notch.
    event.wheel.y = std::isfinite(notches) ? static_cast<Sint32>(notches) : 0;
    event.wheel.preciseY = notches;
    event.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    event.wheel.mouseX = x;
    event.wheel.mouseY = y;
    return event;
}

SDL_Event WindowEvent(SDL_WindowEventID id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = id;
    return event;
}

// The list is new for each call, so an empty result means this event gave no message. The
// translator is taken by reference because its state must last from one call to the next.
std::vector<SWindowMessage> Translate(CSdlInputTranslator& translator, const SDL_Event& event) {
    std::vector<SWindowMessage> out;
    translator.Translate(event, out);
    return out;
}

// Keeps the low 32 bits, where the key fields lie, so that a wider or negative LPARAM can be split
// into words and compared with unsigned constants.
uint32_t U(LPARAM lParam) {
    return static_cast<uint32_t>(lParam);
}

} // namespace

TEST(KeyTable, KeysGiveTheirVirtualKeyAndScanCode) {
    // The expected scan code has 0x100 added for extended keys. That is what separates right Ctrl,
    // 0x11D, from left Ctrl, 0x1D, although both give VK_CONTROL. The modifiers matter for the
    // keypad: the 7 key gives VK_NUMPAD7 with KMOD_NUM and VK_HOME without it, with scan code 0x47
    // both times. A key with no equivalent gives 0 in both fields.
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        uint16_t mod;
        uint32_t virtualKey;
        uint32_t scanCode;
    } cases[] = {
        {SDL_SCANCODE_A, SDLK_a, 0, 'A', 0x1E},
        {SDL_SCANCODE_Z, SDLK_z, 0, 'Z', 0x2C},
        {SDL_SCANCODE_1, SDLK_1, 0, '1', 0x02},
        {SDL_SCANCODE_0, SDLK_0, 0, '0', 0x0B},
        {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0, VK_OEM_3, 0x29}, // the console key
        {SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, 0, VK_SCROLL, 0x46},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, VK_ESCAPE, 0x01},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, VK_RETURN, 0x1C},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, VK_RETURN, 0x11C},
        {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0, VK_CONTROL, 0x1D},
        {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0, VK_CONTROL, 0x11D},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, VK_SHIFT, 0x2A},
        {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 0, VK_SHIFT, 0x36},
        {SDL_SCANCODE_LALT, SDLK_LALT, 0, VK_MENU, 0x38},
        {SDL_SCANCODE_RALT, SDLK_RALT, 0, VK_MENU, 0x138},
        {SDL_SCANCODE_UP, SDLK_UP, 0, VK_UP, 0x148},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, 0, VK_DOWN, 0x150},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 0, VK_LEFT, 0x14B},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, VK_RIGHT, 0x14D},
        {SDL_SCANCODE_HOME, SDLK_HOME, 0, VK_HOME, 0x147},
        {SDL_SCANCODE_END, SDLK_END, 0, VK_END, 0x14F},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, VK_PRIOR, 0x149},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, VK_NEXT, 0x151},
        {SDL_SCANCODE_INSERT, SDLK_INSERT, 0, VK_INSERT, 0x152},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, 0, VK_DELETE, 0x153},
        {SDL_SCANCODE_F1, SDLK_F1, 0, VK_F1, 0x3B},
        {SDL_SCANCODE_F4, SDLK_F4, 0, VK_F4, 0x3E},
        {SDL_SCANCODE_F10, SDLK_F10, 0, VK_F10, 0x44},
        {SDL_SCANCODE_F11, SDLK_F11, 0, 0x7A, 0x57},
        {SDL_SCANCODE_F12, SDLK_F12, 0, VK_F12, 0x58},
        {SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, VK_PAUSE, 0x45},
        {SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, KMOD_NUM, VK_NUMLOCK, 0x145},
        {SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 0, VK_SNAPSHOT, 0x137},
        {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, KMOD_NUM, VK_DIVIDE, 0x135},
        {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, KMOD_NUM, VK_MULTIPLY, 0x37},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, VK_SUBTRACT, 0x4A},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, VK_ADD, 0x4E},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, VK_NUMPAD7, 0x47},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, 0, VK_HOME, 0x47}, // Num Lock off: navigation
        {SDL_SCANCODE_KP_5, SDLK_KP_5, 0, VK_CLEAR, 0x4C},
        {SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM, VK_NUMPAD0, 0x52},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, VK_DECIMAL, 0x53},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, VK_DELETE, 0x53},
        {SDL_SCANCODE_MINUS, SDLK_MINUS, 0, VK_OEM_MINUS, 0x0C},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 0, VK_OEM_PLUS, 0x0D},
        {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0, VK_OEM_1, 0x27},
        {SDL_SCANCODE_SLASH, SDLK_SLASH, 0, VK_OEM_2, 0x35},
        {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 0, VK_OEM_102, 0x56},
        {SDL_SCANCODE_LGUI, SDLK_LGUI, 0, VK_LWIN, 0x15B},
        {SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 0, VK_APPS, 0x15D},
        // A French layout: the key in the US 'Q' place types 'a'; the letter follows
        // the layout, the scan code the place.
        {SDL_SCANCODE_Q, SDLK_a, 0, 'A', 0x10},
        {SDL_SCANCODE_SEMICOLON, SDLK_m, 0, 'M', 0x27},
        {SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0, 0, 0},
        {SDL_SCANCODE_KP_EQUALSAS400, SDLK_KP_EQUALSAS400, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SKeyCodes codes = TranslateKey(c.scancode, c.keycode, c.mod);
        EXPECT_EQ(codes.virtualKey, c.virtualKey) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(codes.scanCode, c.scanCode) << SDL_GetScancodeName(c.scancode);
    }
}

TEST(KeyTable, NoTwoKeysShareAScanCode) {
    std::map<uint32_t, int> seen;
    // Walks the whole SDL range, unused numbers included. KeyCodesOfScancode sees no layout and no
    // modifiers, so the result depends on the place of the key alone.
    for (int i = 0; i < SDL_NUM_SCANCODES; ++i) {
        const auto scancode = static_cast<SDL_Scancode>(i);
        SKeyCodes codes = KeyCodesOfScancode(scancode);
        // The two codes must be both zero or both set. A key with only one of them would be half
        // known to the receivers.
        if (codes.scanCode == 0) {
            EXPECT_EQ(codes.virtualKey, 0u) << SDL_GetScancodeName(scancode);
            continue;
        }
        EXPECT_NE(codes.virtualKey, 0u) << SDL_GetScancodeName(scancode);
        // A scan code has nine bits, eight for the code and one for the extended mark, so 0x1FF is
        // the largest that fits.
        EXPECT_LT(codes.scanCode, 0x200u);
        // The two backslash places are one key on any board.
        if (scancode == SDL_SCANCODE_NONUSHASH) continue;
        // When the code is already present, emplace leaves the old entry and returns it, so the
        // failure text can name both keys.
        auto [it, added] = seen.emplace(codes.scanCode, i);
        EXPECT_TRUE(added) << SDL_GetScancodeName(scancode) << " and "
                           << SDL_GetScancodeName(static_cast<SDL_Scancode>(it->second));
    }
    // Guards against an empty or badly cut table, which would pass the checks in the loop.
    EXPECT_GT(seen.size(), 100u);
    // Past the table: its end, and the largest value the enumeration can hold.
    EXPECT_EQ(KeyCodesOfScancode(static_cast<SDL_Scancode>(SDL_NUM_SCANCODES)), SKeyCodes{});
    // SDL_NUM_SCANCODES is 512, so the enumeration needs ten bits and can hold values up to 1023.
    // Both calls must return empty codes instead of reading beyond the table.
    EXPECT_EQ(KeyCodesOfScancode(static_cast<SDL_Scancode>(2 * SDL_NUM_SCANCODES - 1)), SKeyCodes{});
}

TEST(KeyMessages, PressRepeatAndRelease) {
    struct Case {
        SDL_Event event;
        std::vector<SWindowMessage> expected;
    };
    // The low word of lParam is the count 1, and the scan code starts at bit 16. Bit 29 marks Alt
    // held, bit 30 a key that was already down, and bit 31 a release. Releasing Tab under Alt thus
    // gives 0xE00F0001: the three marks, scan code 0x0F and count 1. Releasing Alt itself has bit
    // 29 clear but is still a WM_SYSKEYUP, and F10 is a system key without Alt. The letter A alone
    // gives no WM_CHAR, as its character comes with the text event. Ctrl+C does give one: 'C' is
    // 0x43, and less 0x40 that is 0x03.
    const std::vector<Case> cases = {
        {KeyEvent(true, SDL_SCANCODE_A, SDLK_a, 0), {{WM_KEYDOWN, 'A', static_cast<LPARAM>(0x001E0001)}}},
        {KeyEvent(true, SDL_SCANCODE_A, SDLK_a, 0, true),
         {{WM_KEYDOWN, 'A', static_cast<LPARAM>(0x401E0001)}}},
        {KeyEvent(false, SDL_SCANCODE_A, SDLK_a, 0), {{WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u)}}},
        {KeyEvent(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL),
         {{WM_KEYDOWN, VK_CONTROL, static_cast<LPARAM>(0x011D0001)}}},
        {KeyEvent(false, SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0),
         {{WM_KEYUP, VK_CONTROL, static_cast<LPARAM>(0xC11D0001u)}}},
        {KeyEvent(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT),
         {{WM_SYSKEYDOWN, VK_MENU, static_cast<LPARAM>(0x20380001)}}},
        {KeyEvent(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT),
         {{WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(0x203E0001)}}},
        {KeyEvent(false, SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LALT),
         {{WM_SYSKEYUP, VK_TAB, static_cast<LPARAM>(0xE00F0001u)}}},
        {KeyEvent(false, SDL_SCANCODE_LALT, SDLK_LALT, 0),
         {{WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xC0380001u)}}},
        {KeyEvent(true, SDL_SCANCODE_F10, SDLK_F10, 0),
         {{WM_SYSKEYDOWN, VK_F10, static_cast<LPARAM>(0x00440001)}}},
        // Ctrl+Alt (AltGr) keys are ordinary keys.
        {KeyEvent(true, SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL | KMOD_RALT),
         {{WM_KEYDOWN, 'Q', static_cast<LPARAM>(0x00100001)}}},
        // Keys that type control characters send them with the press.
        {KeyEvent(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0),
         {{WM_KEYDOWN, VK_BACK, 0x000E0001}, {WM_CHAR, 0x08, 0x000E0001}}},
        {KeyEvent(true, SDL_SCANCODE_RETURN, SDLK_RETURN, 0),
         {{WM_KEYDOWN, VK_RETURN, 0x001C0001}, {WM_CHAR, 0x0D, 0x001C0001}}},
        {KeyEvent(true, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM),
         {{WM_KEYDOWN, VK_RETURN, 0x011C0001}, {WM_CHAR, 0x0D, 0x011C0001}}},
        {KeyEvent(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0),
         {{WM_KEYDOWN, VK_ESCAPE, 0x00010001}, {WM_CHAR, 0x1B, 0x00010001}}},
        {KeyEvent(true, SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT),
         {{WM_KEYDOWN, VK_TAB, 0x000F0001}, {WM_CHAR, 0x09, 0x000F0001}}},
        {KeyEvent(true, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL),
         {{WM_KEYDOWN, 'C', 0x002E0001}, {WM_CHAR, 0x03, 0x002E0001}}},
        {KeyEvent(true, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0), {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new translator for each case, because many cases press a key or hold Alt and never
        // release it.
        CSdlInputTranslator translator;
        EXPECT_EQ(Translate(translator, cases[i].event), cases[i].expected) << "case " << i;
    }
}

TEST(KeyMessages, FieldsReadBackAsTheKeyReceiversReadThem) {
    CSdlInputTranslator translator;
    // The repeat flag of the event is enough to mark the key as already down, since this
    // translator has seen no earlier press.
    auto messages = Translate(translator, KeyEvent(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0, true));
    ASSERT_EQ(messages.size(), 1u);
    // The high word is read as a signed 16-bit number and then widened, so the release mark in bit
    // 31 becomes the sign. Here the word is 0x4029: the mask 0x1FF leaves scan code 0x29, and
    // 0x4000 is the repeat mark.
    const int32_t keyData = static_cast<int16_t>(HiWord(U(messages[0].lParam)));
    EXPECT_EQ(keyData & 0x1FF, 0x29);
    EXPECT_NE(keyData & 0x4000, 0); // auto-repeat
    EXPECT_EQ(LoWord(U(messages[0].lParam)), 1u);

    // Right Alt gives the high word 0x2138. The mask must keep nine bits, or the extended mark
    // would be lost and the key would read as left Alt, 0x38.
    messages = Translate(translator, KeyEvent(true, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(static_cast<int16_t>(HiWord(U(messages[0].lParam))) & 0x1FF, 0x138);

    // The high word is 0xC02A, which is -16342 as a signed 16-bit number.
    messages = Translate(translator, KeyEvent(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_LT(static_cast<int16_t>(HiWord(U(messages[0].lParam))), 0); // released: sign bit
}

TEST(TextMessages, CharactersAreCodePageBytesCarryingTheirKey) {
    CSdlInputTranslator translator;
    // The press has to come first: a text event names no key, so the translator gives the
    // character the lParam of the last key pressed.
    auto down = Translate(translator, KeyEvent(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0));
    ASSERT_EQ(down.size(), 1u);
    // The console key's character carries scan code 0x29, so it can be dropped.
    EXPECT_EQ(Translate(translator, TextEvent("`")),
              (std::vector<SWindowMessage>{{WM_CHAR, '`', down[0].lParam}}));

    // From here E is the last key, so the characters in the table below carry its scan code 0x12,
    // whatever they are.
    Translate(translator, KeyEvent(true, SDL_SCANCODE_E, SDLK_e, 0));
    struct Case {
        const char* utf8;
        // The wParam of each expected WM_CHAR, one code page byte per character. The three UTF-8
        // bytes of the euro sign become the single byte 0x80. An empty list means that nothing is
        // typed.
        std::vector<uint32_t> bytes;
        std::string refusal; // what standard error says of a character that is not typed
    } cases[] = {
        {"a", {'a'}, ""},
        {"\xC3\xA9", {0xE9}, ""},                                               // é
        {"\xE2\x82\xAC", {0x80}, ""},                                           // euro sign
        {"\xC5\xA0", {0x8A}, ""},                                               // S with caron
        {"\xE2\x84\xA2", {0x99}, ""},                                           // trade mark
        {"\xE4\xB8\xAD", {}, "U+4E2D is not in the game's code page"},          // refused, not typed as '?'
        {"ab", {'a', 'b'}, ""},                                                 // one event, two characters
        {"\xC3", {}, "is not valid UTF-8"},                                     // cut sequence
        {"\xF0\x9F\x98\x80x", {'x'}, "U+1F600 is not in the game's code page"}, // then a letter
        {"\xED\xA0\x80", {}, "is not valid UTF-8"},                             // a surrogate is malformed
    };
    // A refused character must not stop the rest of its event: the emoji is reported, and the x
    // after it is still typed. The bytes ED A0 80 would decode to U+D800, half of a surrogate
    // pair, so they count as malformed and not as a character outside the code page.
    for (const Case& c : cases) {
        // Captured anew for each case, so a complaint about one text cannot be taken for the next
        // one's.
        testing::internal::CaptureStderr();
        auto messages = Translate(translator, TextEvent(c.utf8));
        const std::string told = testing::internal::GetCapturedStderr();
        // Accepted text must leave standard error empty, while for a refusal it is enough that the
        // expected words occur somewhere in the output.
        if (c.refusal.empty()) {
            EXPECT_EQ(told, "") << c.utf8;
        } else {
            EXPECT_NE(told.find(c.refusal), std::string::npos) << told;
        }
        // Stops the test on a mismatch, since the loop below indexes both lists with one counter.
        ASSERT_EQ(messages.size(), c.bytes.size()) << c.utf8;
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].message, WM_CHAR);
            EXPECT_EQ(messages[i].wParam, c.bytes[i]) << c.utf8;
            EXPECT_EQ(U(messages[i].lParam), 0x00120001u);
        }
    }
}

TEST(TextMessages, ModifiersDecideTheCharacterMessage) {
    CSdlInputTranslator translator;
    // Text events carry no modifiers, so the translator must use those of the key event before.
    // With Alt alone the character becomes WM_SYSCHAR.
    Translate(translator, KeyEvent(true, SDL_SCANCODE_X, SDLK_x, KMOD_LALT));
    auto messages = Translate(translator, TextEvent("x"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, WM_SYSCHAR);

    // Ctrl without Alt types nothing. X was never released, yet Alt no longer counts, because the
    // mod of the newer key event replaces the older state. Were Alt still held, this would look
    // like AltGr and type the 1.
    Translate(translator, KeyEvent(true, SDL_SCANCODE_1, SDLK_1, KMOD_LCTRL));
    EXPECT_TRUE(Translate(translator, TextEvent("1")).empty());

    Translate(translator, KeyEvent(true, SDL_SCANCODE_E, SDLK_e, KMOD_LCTRL | KMOD_RALT));
    messages = Translate(translator, TextEvent("\xE2\x82\xAC")); // AltGr+E types the euro sign
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, WM_CHAR);
    EXPECT_EQ(messages[0].wParam, 0x80u);
}

TEST(MouseMessages, ButtonsMovesAndDoubleClicks) {
    // One translator serves the whole table, so each row starts with the buttons that the rows
    // before it left held.
    CSdlInputTranslator translator;
    struct Case {
        SDL_Event event;
        SWindowMessage expected;
    };
    // A press counts its own button in the flags and a release no longer does. The third click in
    // a row is a plain WM_LBUTTONDOWN again. That press is not released, so the right press after
    // it shows both buttons. X1 also stays down, so the release of X2 has MK_XBUTTON1 in the low
    // word and XBUTTON2, the button that changed, in the high word. The last move reports no
    // buttons, and its mask overrides the X1 press still remembered.
    const std::vector<Case> cases = {
        {MotionEvent(10, 20, 0), {WM_MOUSEMOVE, 0, MakeLParam(10, 20)}},
        {ButtonEvent(true, SDL_BUTTON_LEFT, 1, 11, 21), {WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(11, 21)}},
        {MotionEvent(12, 22, SDL_BUTTON_LMASK), {WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(12, 22)}},
        {ButtonEvent(false, SDL_BUTTON_LEFT, 1, 12, 22), {WM_LBUTTONUP, 0, MakeLParam(12, 22)}},
        {ButtonEvent(true, SDL_BUTTON_LEFT, 2, 12, 22), {WM_LBUTTONDBLCLK, MK_LBUTTON, MakeLParam(12, 22)}},
        {ButtonEvent(false, SDL_BUTTON_LEFT, 2, 12, 22), {WM_LBUTTONUP, 0, MakeLParam(12, 22)}},
        {ButtonEvent(true, SDL_BUTTON_LEFT, 3, 12, 22), {WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(12, 22)}},
        {ButtonEvent(true, SDL_BUTTON_RIGHT, 1, 5, 6),
         {WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, MakeLParam(5, 6)}},
        {ButtonEvent(false, SDL_BUTTON_LEFT, 1, 5, 6), {WM_LBUTTONUP, MK_RBUTTON, MakeLParam(5, 6)}},
        {ButtonEvent(false, SDL_BUTTON_RIGHT, 1, 5, 6), {WM_RBUTTONUP, 0, MakeLParam(5, 6)}},
        {ButtonEvent(true, SDL_BUTTON_RIGHT, 2, 5, 6), {WM_RBUTTONDBLCLK, MK_RBUTTON, MakeLParam(5, 6)}},
        {ButtonEvent(false, SDL_BUTTON_RIGHT, 2, 5, 6), {WM_RBUTTONUP, 0, MakeLParam(5, 6)}},
        {ButtonEvent(true, SDL_BUTTON_MIDDLE, 1, 0, 0), {WM_MBUTTONDOWN, MK_MBUTTON, 0}},
        {ButtonEvent(false, SDL_BUTTON_MIDDLE, 1, 0, 0), {WM_MBUTTONUP, 0, 0}},
        {ButtonEvent(true, SDL_BUTTON_X1, 1, 0, 0), {WM_XBUTTONDOWN, MakeWParam(MK_XBUTTON1, XBUTTON1), 0}},
        {ButtonEvent(false, SDL_BUTTON_X2, 1, 0, 0), {WM_XBUTTONUP, MakeWParam(MK_XBUTTON1, XBUTTON2), 0}},
        {MotionEvent(799, 599, 0), {WM_MOUSEMOVE, 0, MakeLParam(799, 599)}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto messages = Translate(translator, cases[i].event);
        ASSERT_EQ(messages.size(), 1u) << "case " << i;
        EXPECT_EQ(messages[0], cases[i].expected) << "case " << i;
    }
}

TEST(MouseMessages, ModifiersAndNegativeCoordinates) {
    CSdlInputTranslator translator;
    // Shift and Ctrl reach the mouse flags through key events, as the mouse events built here have
    // no modifier field.
    Translate(translator, KeyEvent(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT));
    Translate(translator, KeyEvent(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_LSHIFT | KMOD_RCTRL));
    // No right press came before, so MK_RBUTTON can only come from the mask of the move. The
    // coordinates are packed as 16-bit halves: -5 becomes 0xFFFB and has to be read back with its
    // sign.
    auto messages = Translate(translator, MotionEvent(-5, -7, SDL_BUTTON_RMASK));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, MK_SHIFT | MK_CONTROL | MK_RBUTTON);
    EXPECT_EQ(GetXLParam(messages[0].lParam), -5);
    EXPECT_EQ(GetYLParam(messages[0].lParam), -7);
    // Ctrl is still in the mod of this release, so only Shift goes. The right button remains from
    // the move, and MouseKeyFlags shows both without a new mouse event.
    Translate(translator, KeyEvent(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_RCTRL));
    EXPECT_EQ(translator.MouseKeyFlags(), MK_CONTROL | MK_RBUTTON);
}

TEST(MouseMessages, WheelDeltasAreInUnitsOf120) {
    // Shared by the rows below, because the fraction left by one wheel event is part of the next
    // result.
    CSdlInputTranslator translator;
    struct Case {
        float notches;
        bool flipped;
        std::vector<int> deltas;
    } cases[] = {
        {1.0f, false, {120}},      {-2.0f, false, {-240}},      {1.0f, true, {-120}},
        {0.5f, false, {}},         {0.5f, false, {120}}, // fractions add up across events
        {0.25f, false, {}},        {-0.5f, false, {}},   // a quarter back
        {1.25f, false, {120}},     {0.0f, false, {}},           {NAN, false, {}},
        {1000.0f, false, {32760}}, {-1000.0f, false, {-32760}},
    };
    // The row of 0.25 leaves a quarter notch, -0.5 turns that into -0.25, and 1.25 brings the sum
    // to exactly 1, hence one delta of 120. NaN sends nothing and must not spoil the stored
    // fraction, or the rows after it would fail. A turn of 1000 notches would be 120000, too much
    // for a signed 16-bit word, so it is held to 32760, the largest multiple of 120 that fits.
    for (const Case& c : cases) {
        auto messages = Translate(translator, WheelEvent(c.notches, 40, 50, c.flipped));
        ASSERT_EQ(messages.size(), c.deltas.size()) << c.notches;
        if (messages.empty()) continue;
        EXPECT_EQ(messages[0].message, WM_MOUSEWHEEL);
        // The delta is the high word of wParam and must be read as signed, or a turn the other way
        // would look like a large positive one.
        EXPECT_EQ(static_cast<int16_t>(HiWord(messages[0].wParam)), c.deltas[0]);
        EXPECT_EQ(LoWord(messages[0].wParam), 0u);
        EXPECT_EQ(messages[0].lParam, MakeLParam(40, 50));
    }
    // A held button shows in the low word of the wheel message, which was 0 in the rows above.
    Translate(translator, ButtonEvent(true, SDL_BUTTON_LEFT, 1, 0, 0));
    auto messages = Translate(translator, WheelEvent(-1.0f, 1, 2));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(LoWord(messages[0].wParam), MK_LBUTTON);
}

TEST(WindowEvents, ActivationIsReportedOncePerChange) {
    CSdlInputTranslator translator;
    using M = std::vector<SWindowMessage>;
    // The two messages come in opposite order for the two changes: the application's message is
    // first on gaining focus and last on losing it.
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED)),
              (M{{WM_ACTIVATEAPP, 1, 0}, {WM_ACTIVATE, WA_ACTIVE, 0}}));
    EXPECT_TRUE(translator.IsActive());
    // A second focus event without a loss between them changes nothing, so it must stay silent.
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED)), M{});
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST)),
              (M{{WM_ACTIVATE, WA_INACTIVE, 0}, {WM_ACTIVATEAPP, 0, 0}}));
    // The window is already inactive here, so minimising has no deactivation to report. Restoring
    // is silent too, and activation waits for the focus event that follows.
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_MINIMIZED)), M{});
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_RESTORED)), M{});
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED)).size(), 2u);
    // Minimised while active: the deactivation says so in its high word.
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_MINIMIZED)),
              (M{{WM_ACTIVATE, MakeWParam(WA_INACTIVE, 1), 0}, {WM_ACTIVATEAPP, 0, 0}}));
    // The minimised state is kept apart from activation and stays set after the deactivation
    // messages.
    EXPECT_TRUE(translator.IsMinimized());
}

TEST(WindowEvents, CloseQuitPaintAndCursor) {
    CSdlInputTranslator translator;
    using M = std::vector<SWindowMessage>;
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_CLOSE)), (M{{WM_CLOSE, 0, 0}}));
    // A request to quit the whole program is handled like closing the window, so the receiver
    // needs just one way to shut down.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_EQ(Translate(translator, quit), (M{{WM_CLOSE, 0, 0}}));
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_EXPOSED)), (M{{WM_PAINT, 0, 0}}));
    // The lParam packs the place under the pointer, HTCLIENT, in the low word and the mouse
    // message in the high word. This asks the receiver to set its cursor when the pointer enters
    // the window.
    EXPECT_EQ(Translate(translator, WindowEvent(SDL_WINDOWEVENT_ENTER)),
              (M{{WM_SETCURSOR, 0, MakeLParam(HTCLIENT, WM_MOUSEMOVE)}}));
    // An event type the translator does not handle must give an empty list, not a message with
    // zero fields.
    SDL_Event other{};
    other.type = SDL_JOYAXISMOTION;
    EXPECT_EQ(Translate(translator, other), M{});
}
