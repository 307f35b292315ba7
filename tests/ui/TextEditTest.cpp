/*
 * Drives a CTextEdit through the interface manager and reads back its text, caret, flags and
 * pixels. ShowEdit puts one box on a CLoggingScreen and activates that screen, Send feeds key and
 * character events to the manager, and CaretColumns finds the caret in the box's own surface.
 * Tests of the handled flag call the control directly instead. Expected widths come from the
 * manager's GetTextExtent, so they follow the font in use rather than fixed numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "platform/WindowMessages.h"
#include "support/InterfaceHarness.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/TextEdit.h"

namespace {

constexpr int32_t kBack = 8, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kRight = 0x27, kDelete = 0x2E;
constexpr int32_t kCtrlV = 0x16;

// One input event: a key down (virtual key) or a typed character.
struct SInput {
    bool key;
    int32_t code;
};
SInput Key(int32_t virtualKey) {
    return {true, virtualKey};
}
std::vector<SInput> Typed(std::string_view text) {
    std::vector<SInput> inputs;
    // The cast keeps a byte above 0x7F positive: where char is signed, 0xE9 would otherwise arrive
    // as -23.
    for (char c : text) inputs.push_back({false, static_cast<uint8_t>(c)});
    return inputs;
}
std::vector<SInput> operator+(std::vector<SInput> a, const std::vector<SInput>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The colour holds red in its lowest byte, then green, then blue. The margins let a slightly
// rounded red such as 0x0000F8 pass, while white text, 0xFFFFFF, fails on green.
bool IsCaretRed(uint32_t gdi) {
    return (gdi & 0xFF) >= 0xF0 && ((gdi >> 8) & 0xFF) < 0x10 && ((gdi >> 16) & 0xFF) < 0x10;
}

class TextEditTest : public ::testing::Test {
protected:
    // The harness runs at 800 x 600: screen pixels and interface units coincide.
    CTextEdit& ShowEdit(const platform::SRect& box = {100, 100, 400, 130}) {
        // The pointer to the box is taken before the screen is moved away and stays good, because
        // moving a unique_ptr leaves the object where it is. The screen owns the box, so the tests
        // use only the reference from their latest ShowEdit call.
        auto screen = std::make_unique<CLoggingScreen>(&ui, "screen", log);
        auto* edit = static_cast<CTextEdit*>(
            screen->AddElement(std::make_unique<CTextEdit>(&ui, box.left, box.top, box.right, box.bottom)));
        ui.ActivateScreen(std::move(screen));
        return *edit;
    }
    // Events go through the manager as the window delivers them.
    void Send(const std::vector<SInput>& inputs) {
        for (const SInput& input : inputs) {
            if (input.key)
                ui.OnKeyDown(input.code, 1, 0);
            else
                ui.OnChar(input.code, 1, 0);
        }
    }
    // The columns of the box's surface holding caret-red pixels.
    static std::vector<int32_t> CaretColumns(CTextEdit& edit) {
        // Reads only the middle row, row 15 of a box 30 high. Comparing the result with a
        // one-element list therefore also checks that the caret is one pixel wide there.
        CInterfaceSurface& surface = *edit.GetSurface(0);
        std::vector<int32_t> columns;
        for (int32_t x = 0; x < surface.GetWidth(); ++x)
            if (IsCaretRed(surface.GetPixel(x, surface.GetHeight() / 2))) columns.push_back(x);
        return columns;
    }

    // Declared before the harness and so destroyed after it: a CLoggingScreen writes to the log
    // even in its destructor.
    std::vector<std::string> log;
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

// A text set by the program is a proposal: typing replaces it, the caret keys take it
// over for editing, Backspace and Delete empty it at once.
TEST_F(TextEditTest, AProposalIsReplacedByTypingAndTakenOverByCaretKeys) {
    struct SCase {
        const char* name;
        std::string proposal;
        std::vector<SInput> inputs;
        std::string text;
        int32_t caret;
    };
    // The caret is the number of characters to its left. In "editing in the middle", "ab" leaves
    // it at 2, two Lefts bring it to 0 and Right to 1, so c gives "acb" with the caret at 2. In
    // the next case the third Left changes nothing, c gives "cab", End goes to 3, Right stays
    // there and d ends at 4.
    const SCase cases[] = {
        {"typing replaces", "Name", Typed("x"), "x", 1},
        {"End then typing appends", "Name", std::vector{Key(kEnd)} + Typed("xy"), "Namexy", 6},
        {"Home then typing prepends", "Name", std::vector{Key(kHome)} + Typed("x"), "xName", 1},
        {"Left inserts before the last", "Name", std::vector{Key(kLeft)} + Typed("x"), "Namxe", 4},
        {"Right stays at the end", "Name", std::vector{Key(kRight)} + Typed("x"), "Namex", 5},
        {"Backspace empties", "Name", {Key(kBack)}, "", 0},
        {"Delete empties", "Name", {Key(kDelete)}, "", 0},
        {"taken over, Backspace erases one", "Name", {Key(kEnd), Key(kBack)}, "Nam", 3},
        {"taken over, Delete at the caret", "Name", {Key(kHome), Key(kDelete)}, "ame", 0},
        {"editing in the middle", "",
         Typed("ab") + std::vector{Key(kLeft), Key(kLeft), Key(kRight)} + Typed("c"), "acb", 2},
        {"the caret stops at both ends", "",
         Typed("ab") + std::vector{Key(kLeft), Key(kLeft), Key(kLeft)} + Typed("c") +
             std::vector{Key(kEnd), Key(kRight)} + Typed("d"),
         "cabd", 4},
        {"Backspace at the start erases nothing", "", Typed("a") + std::vector{Key(kHome), Key(kBack)}, "a",
         0},
    };
    for (const SCase& c : cases) {
        CTextEdit& edit = ShowEdit();
        edit.SetText(c.proposal);
        EXPECT_FALSE(edit.IsEdited());
        Send(c.inputs);
        EXPECT_EQ(edit.GetText(), c.text) << c.name;
        EXPECT_EQ(edit.GetCaret(), c.caret) << c.name;
        EXPECT_TRUE(edit.IsChanged()) << c.name;
    }
}

TEST_F(TextEditTest, CharacterClassesDecideWhatCanBeTyped) {
    struct SCase {
        int32_t classes;
        uint8_t character;
        bool taken;
    };
    const SCase cases[] = {
        {CTextEdit::kDigits, '7', true},    {CTextEdit::kDigits, 'a', false},
        {CTextEdit::kDigits, '.', false},   {CTextEdit::kLetters, 'Q', true},
        {CTextEdit::kLetters, ' ', true},   {CTextEdit::kLetters, 0xE9, true}, // é
        {CTextEdit::kLetters, 0xD7, false},                                    // ×
        {CTextEdit::kLetters, ':', false},  {CTextEdit::kDotColon, ':', true},
        {CTextEdit::kDotColon, '.', true},  {CTextEdit::kOther, '#', true},
        {CTextEdit::kOther, '.', false},    {CTextEdit::kAllClasses, '-', true},
    };
    for (const SCase& c : cases) {
        CTextEdit& edit = ShowEdit();
        edit.SetStyle(c.classes, false, 1, 50, CTextEdit::kDefaultTextColour, CTextEdit::kDefaultCaretColour);
        // SetText is not filtered by the classes, so "12" stands even where typed digits are
        // refused. A taken character replaces this proposal, so 7 gives "7", and a refused one
        // leaves "12".
        edit.SetText("12");
        // Cleared here so that IsChanged below speaks only for the one character.
        edit.SetChanged(false);
        Send({{false, c.character}});
        EXPECT_EQ(edit.GetText(), c.taken ? std::string(1, static_cast<char>(c.character)) : "12")
            << c.classes << " " << int{c.character};
        EXPECT_EQ(edit.IsChanged(), c.taken);
    }
}

TEST_F(TextEditTest, LengthAndWidthEachLimitTheText) {
    // A wide box: the maximum length refuses the fourth character.
    CTextEdit& counted = ShowEdit({100, 100, 700, 130});
    counted.SetStyle(CTextEdit::kAllClasses, false, 1, 3, 0xFFFFFF, 0x0000FF);
    Send(Typed("abcd"));
    EXPECT_EQ(counted.GetText(), "abc");
    EXPECT_LT(ui.GetTextExtent("abcd", 1).cx, 600) << "the fourth would have fitted";

    // A narrow box: the width refuses characters long before the maximum length.
    CTextEdit& narrow = ShowEdit({100, 100, 140, 130});
    Send(Typed("WWWWWWWWWW"));
    const std::string& text = narrow.GetText();
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.size(), 10u);
    // The text must stay narrower than the 40 units of the box: a character that would make it 40
    // or more is refused, and a refused character does not move the caret.
    EXPECT_LT(ui.GetTextExtent(text, 1).cx, 40);
    EXPECT_GE(ui.GetTextExtent(text + "W", 1).cx, 40);
    EXPECT_EQ(narrow.GetCaret(), static_cast<int32_t>(text.size()));
}

TEST_F(TextEditTest, CtrlKeepsCharactersOutAndEnterIsLeftToTheScreen) {
    CTextEdit& edit = ShowEdit();
    edit.SetText("keep");
    ui.OnKeyDown(platform::VK_CONTROL, 1, 0x1D);
    ui.OnChar(kCtrlV, 1, 0);
    ui.OnChar('v', 1, 0);
    EXPECT_EQ(edit.GetText(), "keep");
    EXPECT_FALSE(edit.IsEdited()) << "still a proposal";
    ui.OnKeyUp(platform::VK_CONTROL, 1, 0x1D);
    // These are the characters of Backspace, Tab, Enter and Escape. They go straight to the box so
    // that the handled flag shows its own answer. Backspace erases through its key down, so its
    // character must do nothing more.
    for (int32_t ignored : {8, 9, 13, 27}) {
        edit.SetHandled(false);
        edit.OnChar(ignored, 1, 0);
        EXPECT_FALSE(edit.IsHandled()) << ignored;
    }
    EXPECT_EQ(edit.GetText(), "keep");
    ui.OnChar('v', 1, 0);
    // The v replaces all of "keep", which shows that nothing before it had taken the proposal
    // over.
    EXPECT_EQ(edit.GetText(), "v");
}

TEST_F(TextEditTest, KeysItDoesNotTakeAreLeftUnhandled) {
    CTextEdit& edit = ShowEdit();
    edit.SetText("abc");
    edit.SetHandled(false);
    edit.OnKeyDown(0x26, 1, 0); // Up
    EXPECT_FALSE(edit.IsHandled());
    edit.OnKeyDown(kHome, 1, 0);
    EXPECT_TRUE(edit.IsHandled());
    edit.SetActive(false);
    // Home above left the caret at 0. If the inactive box took these inputs, End, x and Backspace
    // would end in "abc" again but with the caret at 3, so the caret check is the one that tells.
    Send(std::vector{Key(kEnd)} + Typed("x") + std::vector{Key(kBack)});
    EXPECT_EQ(edit.GetText(), "abc") << "an inactive control ignores every key";
    EXPECT_EQ(edit.GetCaret(), 0);
}

TEST_F(TextEditTest, TheCaretStandsAfterTheTextBeforeIt) {
    const platform::SRect box{100, 100, 400, 130};
    struct SCase {
        bool centred;
        std::vector<SInput> keys; // after the text "abc"
        std::string before;       // the text left of the caret
    };
    const SCase cases[] = {
        {false, {}, "abc"}, {false, {Key(kLeft)}, "ab"}, {false, {Key(kHome)}, ""},
        {true, {}, "abc"},  {true, {Key(kHome)}, ""},
    };
    for (const SCase& c : cases) {
        CTextEdit& edit = ShowEdit(box);
        edit.SetStyle(CTextEdit::kAllClasses, c.centred, 1, 50, 0xFFFFFF, 0x0000FF);
        edit.SetText("abc");
        Send(c.keys);
        // Widths are whole pixels. With a text 21 wide in this box 300 wide, the centred caret
        // would stand at 150 + 0 - 10 = 140 after Home and at 150 + 21 - 10 = 161 at the end,
        // since 21 / 2 is cut to 10.
        const int32_t whole = ui.GetTextExtent("abc", 1).cx;
        const int32_t before = ui.GetTextExtent(c.before, 1).cx;
        // Centred: the box's centre, plus the text before the caret, less half the text.
        const int32_t expected = c.centred ? box.Width() / 2 + before - whole / 2 : before;
        EXPECT_EQ(CaretColumns(edit), std::vector<int32_t>{expected}) << c.centred << " '" << c.before << "'";
    }
    // At the end of a centred text the caret stands half the text right of the centre.
    CTextEdit& edit = ShowEdit(box);
    edit.SetStyle(CTextEdit::kAllClasses, true, 1, 50, 0xFFFFFF, 0x0000FF);
    edit.SetText("abc");
    const int32_t whole = ui.GetTextExtent("abc", 1).cx;
    EXPECT_EQ(CaretColumns(edit), std::vector<int32_t>{box.Width() / 2 + (whole - whole / 2)});
}

TEST_F(TextEditTest, TheMaskedStyleShowsAsterisksAndKeepsTheTypedText) {
    CTextEdit& masked = ShowEdit();
    masked.SetMasked(true);
    Send(Typed("pw1:"));
    EXPECT_EQ(masked.GetText(), "pw1:");
    const std::vector<uint16_t> shown = masked.GetSurface(0)->CaptureScaled(300, 30);

    CTextEdit plain(&ui, 100, 100, 400, 130);
    plain.SetText("****");
    EXPECT_EQ(plain.GetSurface(0)->CaptureScaled(300, 30), shown) << "the same picture as four asterisks";
    // The counter-check: the real text gives another picture, so the match above is not that of
    // two blank surfaces.
    plain.SetText("pw1:");
    EXPECT_NE(plain.GetSurface(0)->CaptureScaled(300, 30), shown);

    // The width limit measures what is shown.
    CTextEdit& narrow = ShowEdit({100, 100, 140, 130});
    narrow.SetMasked(true);
    Send(Typed("iiiiiiiiiiiiiiiiiiii"));
    EXPECT_LT(ui.GetTextExtent(std::string(narrow.GetText().size(), '*'), 1).cx, 40);
    EXPECT_GE(ui.GetTextExtent(std::string(narrow.GetText().size() + 1, '*'), 1).cx, 40);
}

TEST_F(TextEditTest, ANewBoxGetsANewSurface) {
    CTextEdit& edit = ShowEdit();
    edit.SetText("abc");
    // The new box is 60 by 20, so the surface of 300 by 30 no longer fits. Text and caret must
    // appear on its replacement, and the count stays at one.
    edit.SetRect(200, 200, 260, 220);
    ASSERT_EQ(edit.GetSurfaceCount(), 1u);
    EXPECT_EQ(edit.GetSurface(0)->GetWidth(), 60);
    EXPECT_EQ(edit.GetSurface(0)->GetHeight(), 20);
    EXPECT_EQ(CaretColumns(edit), std::vector<int32_t>{ui.GetTextExtent("abc", 1).cx});
}

} // namespace
