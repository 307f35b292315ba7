// The console window: lines from the output streams, the input line with its editing
// keys and command recall, scrolling with its markers, the window's size and depth,
// and the window drawn over the frame while it is open.
#include "ui/ConsoleWindow.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/WindowMessages.h"
#include "support/InterfaceHarness.h"
#include "support/RecordingScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"

namespace {

using WindowLines = std::deque<std::string>;

// Scan codes of the keys as the window's messages carry them.
constexpr int32_t kScanConsole = 0x29;
constexpr int32_t kWindowScanCtrl = 0x1D;
constexpr int32_t kScanShift = 0x2A;

struct SConsoleKey {
    uint32_t virtualKey;
    int32_t scan;
};
constexpr SConsoleKey kKeyHome{platform::VK_HOME, 0x147};
constexpr SConsoleKey kKeyEnd{platform::VK_END, 0x14F};
constexpr SConsoleKey kKeyPageUp{platform::VK_PRIOR, 0x149};
constexpr SConsoleKey kKeyPageDown{platform::VK_NEXT, 0x151};
constexpr SConsoleKey kWindowKeyLeft{platform::VK_LEFT, 0x14B};
constexpr SConsoleKey kWindowKeyRight{platform::VK_RIGHT, 0x14D};
constexpr SConsoleKey kWindowKeyUp{platform::VK_UP, 0x148};
constexpr SConsoleKey kWindowKeyDown{platform::VK_DOWN, 0x150};
constexpr SConsoleKey kKeyDelete{platform::VK_DELETE, 0x153};

class ConsoleWindowTest : public ::testing::Test {
protected:
    ConsoleWindowTest() {
        Open();
        // WindowLines of earlier writers (start-up) are not this test's.
        Window().SetHistoryDepth(0);
        Window().SetHistoryDepth(CConsoleWindow::kDefaultDepth);
    }

    CConsoleWindow& Window() { return *ui.GetConsole(); }
    void Open() {
        if (!ui.IsConsoleOpen()) ui.OnKeyDown(0xC0, 1, kScanConsole);
    }
    void Press(const SConsoleKey& key) { ui.OnKeyDown(static_cast<int32_t>(key.virtualKey), 1, key.scan); }
    void WithModifier(uint32_t virtualKey, int32_t scan, const SConsoleKey& key) {
        ui.OnKeyDown(static_cast<int32_t>(virtualKey), 1, scan);
        Press(key);
        ui.OnKeyUp(static_cast<int32_t>(virtualKey), 1, scan | 0xC000);
    }
    void Ctrl(const SConsoleKey& key) { WithModifier(platform::VK_CONTROL, kWindowScanCtrl, key); }
    void Shift(const SConsoleKey& key) { WithModifier(platform::VK_SHIFT, kScanShift, key); }
    void Type(std::string_view text) {
        for (char c : text) ui.OnChar(static_cast<uint8_t>(c), 1, 0);
    }
    void Enter(std::string_view command) {
        Type(command);
        ui.OnChar(13, 1, 0x1C);
    }
    void Print(int32_t count) {
        for (int32_t i = 0; i < count; ++i) ui.ConsolePrint("line " + std::to_string(i) + "\n");
    }

    // Pixels of the window's surface inside the box that differ from the window's
    // ground (its top-left pixel) and, with notWhite, are not white either.
    size_t Marked(const platform::SRect& box, bool notWhite = false) {
        CInterfaceSurface* surface = Window().GetSurface();
        if (!surface) return 0;
        const uint32_t ground = surface->GetPixel(0, 0);
        const uint32_t white = 0xFFFFFF;
        size_t count = 0;
        for (int32_t y = box.top; y < box.bottom; ++y)
            for (int32_t x = box.left; x < box.right; ++x) {
                const uint32_t pixel = surface->GetPixel(x, y);
                count += pixel != ground && !(notWhite && pixel == white);
            }
        return count;
    }
    size_t LowerMarker() {
        const int32_t w = Window().GetWidth(), h = Window().GetHeight();
        return Marked({w - 18, h - 46, w - 8, h - 31});
    }
    size_t UpperMarker() {
        const int32_t w = Window().GetWidth();
        return Marked({w - 18, 8, w - 8, 23});
    }

    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

TEST_F(ConsoleWindowTest, MessagesSplitAtLineFeedsAndAreTrimmed) {
    struct SCase {
        std::vector<std::string> messages;
        WindowLines lines;
    };
    const SCase cases[] = {
        // Each message ends its line, so the next one begins on an empty last line.
        {{"start\n", "one\ntwo\nthree\n"}, {"start", "one", "two", "three", ""}},
        // A message without a line feed is continued by the next.
        {{"Looting", "...\n", "done\n"}, {"Looting...", "done", ""}},
        // Blanks and tabs at both ends of each part go; the help lines lose their indent.
        {{"  show this screen\n", "\t  a b  \r\n"}, {"show this screen", "a b", ""}},
        // Empty parts stay as empty lines.
        {{"x\n\n\ny\n"}, {"x", "", "", "y", ""}},
        // A filtered stream flushes an empty text: nothing visible is added.
        {{"a\n", "", ""}, {"a", ""}},
    };
    for (const SCase& c : cases) {
        Window().SetHistoryDepth(0);
        Window().SetHistoryDepth(CConsoleWindow::kDefaultDepth);
        for (const std::string& message : c.messages) ui.ConsolePrint(message);
        EXPECT_EQ(Window().GetLines(), c.lines) << c.messages.front();
    }
    // The first message of all becomes the first line, ending or not.
    Window().SetHistoryDepth(0);
    Window().SetHistoryDepth(CConsoleWindow::kDefaultDepth);
    ui.ConsolePrint("  first");
    EXPECT_EQ(Window().GetLines(), (WindowLines{"first"}));
    // WindowLines come in while the window is closed, and stay across closing and opening.
    ui.OnKeyDown(0xC0, 1, kScanConsole);
    ASSERT_FALSE(ui.IsConsoleOpen());
    EXPECT_EQ(Window().GetSurface(), nullptr) << "a hidden console holds no surface";
    ui.ConsolePrint(" and more\n");
    Open();
    ASSERT_NE(Window().GetSurface(), nullptr);
    EXPECT_EQ(Window().GetLines(), (WindowLines{"firstand more", ""}));
}

TEST_F(ConsoleWindowTest, DepthKeepsOnlyTheNewestLines) {
    Print(5);
    ui.SetConsoleHistory(2);
    EXPECT_EQ(Window().GetLines(), (WindowLines{"line 4", ""}));
    ui.ConsolePrint("next\n");
    EXPECT_EQ(Window().GetLines(), (WindowLines{"next", ""}));
    ui.SetConsoleHistory(-3);
    EXPECT_EQ(Window().GetDepth(), 0);
    EXPECT_TRUE(Window().GetLines().empty());
    ui.ConsolePrint("gone\n");
    EXPECT_TRUE(Window().GetLines().empty());
}

TEST_F(ConsoleWindowTest, TheRectangleKeepsAMinimumAndFitsTheScreen) {
    struct SCase {
        int32_t screenWidth, screenHeight;
        platform::SRect rect;
        int32_t width, height, pageSize;
    };
    const SCase cases[] = {
        {800, 600, {0, 0, 800, 150}, 800, 150, 7},
        {800, 600, {100, 100, 110, 110}, 76, 69, 2},
        {1024, 768, {100, 100, 110, 110}, 76, 69, 2},
        {640, 480, {0, 0, 800, 600}, 640, 480, 29},
        {1024, 768, {0, 450, 800, 600}, 1024, 192, 10},
        // Larger than the screen: the screen's size at most.
        {800, 600, {0, 0, 2000, 2000}, 800, 600, 37},
    };
    for (const SCase& c : cases) {
        ui.SetScreenSize(c.screenWidth, c.screenHeight);
        ui.SetConsoleRect(c.rect);
        EXPECT_EQ(Window().GetWidth(), c.width) << c.screenWidth << " " << c.rect.right;
        EXPECT_EQ(Window().GetHeight(), c.height) << c.screenWidth << " " << c.rect.right;
        EXPECT_EQ(Window().GetPageSize(), c.pageSize) << c.screenWidth << " " << c.rect.right;
        // The open window is rebuilt at the new size at once.
        ASSERT_NE(Window().GetSurface(), nullptr);
        EXPECT_EQ(Window().GetSurface()->GetWidth(), c.width);
        EXPECT_EQ(Window().GetSurface()->GetHeight(), c.height);
        // The rectangle kept is the pixel one in interface units.
        EXPECT_EQ(Window().GetRect().left, c.rect.left);
        const platform::SRect back = ui.ScaleRectToScreen(Window().GetRect());
        EXPECT_LE(std::abs(back.right - back.left - c.width), 2) << c.screenWidth << " " << c.rect.right;
    }
    ui.SetScreenSize(800, 600);
}

TEST_F(ConsoleWindowTest, FullScreenCoversTheFrameAtOnce) {
    std::vector<std::string> events;
    ui.ActivateScreen(std::make_unique<CRecordingScreen>(&ui, events));
    harness.SetSceneColour(0x00FF00);
    ui.SetConsoleRect({0, 0, 800, 600});
    harness.Frame();
    // The console is drawn last: its dark ground over the whole frame, at the corners too.
    for (const auto& [x, y] :
         {std::pair{2, 2}, std::pair{797, 300}, std::pair{400, 597}, std::pair{5, 400}}) {
        const uint32_t pixel = harness.Pixel(x, y);
        EXPECT_LT((pixel >> 8) & 0xFF, 0x40u) << x << "," << y << " " << std::hex << pixel;
        EXPECT_GT(pixel & 0xFF, 0x10u) << x << "," << y << " " << std::hex << pixel;
    }
    // Closed, the frame shows again.
    ui.OnKeyDown(0xC0, 1, kScanConsole);
    harness.Frame();
    EXPECT_GT((harness.Pixel(2, 2) >> 8) & 0xFF, 0xF0u) << std::hex << harness.Pixel(2, 2);
    EXPECT_GT((harness.Pixel(400, 597) >> 8) & 0xFF, 0xF0u) << std::hex << harness.Pixel(400, 597);
}

TEST_F(ConsoleWindowTest, CtrlHomeShowsTheOldestLinesAndCtrlEndTheNewest) {
    Print(20); // 21 lines with the empty last one; 7 fit the page
    ASSERT_EQ(Window().GetPageSize(), 7);
    EXPECT_EQ(Window().GetScrollOffset(), 0);
    EXPECT_EQ(LowerMarker(), 0u);
    EXPECT_GT(UpperMarker(), 0u) << "older lines are hidden above";

    Ctrl(kKeyHome);
    EXPECT_EQ(Window().GetScrollOffset(), 21 - 7);
    EXPECT_GT(LowerMarker(), 0u) << "newer lines are hidden below";
    EXPECT_EQ(UpperMarker(), 0u);

    Press(kKeyPageDown);
    EXPECT_EQ(Window().GetScrollOffset(), 13);
    // A new message while moved back keeps the same lines in view: the line at the
    // bottom of the view is still line 7.
    ui.ConsolePrint("more\n");
    EXPECT_EQ(Window().GetScrollOffset(), 14);
    ui.ConsolePrint("and\nmore\n");
    EXPECT_EQ(Window().GetScrollOffset(), 16);
    ASSERT_EQ(Window().GetLines().size(), 24u);
    Ctrl(kKeyPageDown);
    EXPECT_EQ(Window().GetScrollOffset(), 9);
    Press(kKeyPageUp);
    EXPECT_EQ(Window().GetScrollOffset(), 10);
    Ctrl(kKeyPageUp);
    Ctrl(kKeyPageUp);
    EXPECT_EQ(Window().GetScrollOffset(), 24 - 7) << "no further back than the oldest page";

    Ctrl(kKeyEnd);
    EXPECT_EQ(Window().GetScrollOffset(), 0);
    EXPECT_EQ(LowerMarker(), 0u);
    EXPECT_GT(UpperMarker(), 0u);
    Press(kKeyPageDown);
    EXPECT_EQ(Window().GetScrollOffset(), 0) << "never past the newest";

    // Without Ctrl, Home and End move the caret, not the view.
    Type("abc");
    Press(kKeyHome);
    EXPECT_EQ(Window().GetCaret(), 0);
    EXPECT_EQ(Window().GetScrollOffset(), 0);
    Press(kKeyEnd);
    EXPECT_EQ(Window().GetCaret(), 3);
}

TEST_F(ConsoleWindowTest, AFewLinesFitThePageWithoutMarkers) {
    Print(3);
    Ctrl(kKeyHome);
    EXPECT_EQ(Window().GetScrollOffset(), 0);
    EXPECT_EQ(LowerMarker(), 0u);
    EXPECT_EQ(UpperMarker(), 0u);
    // The newest line is drawn in the line colour at the bottom of the history area.
    ui.ConsolePrint("MMMMMMMM");
    const int32_t h = Window().GetHeight();
    EXPECT_GT(Marked({8, h - 46, 200, h - 31}), 20u);
}

TEST_F(ConsoleWindowTest, ThirtyCommandsAreRecalledAndTheOldestIsForgotten) {
    for (int32_t i = 1; i <= 31; ++i) Enter("c" + std::to_string(i));
    ASSERT_EQ(Window().GetCommands().size(), CConsoleWindow::kMaxCommands);
    EXPECT_EQ(Window().GetCommands().front(), "c31");
    EXPECT_EQ(Window().GetCommands().back(), "c2");
    EXPECT_TRUE(Window().GetInput().empty());

    const std::vector<std::pair<SConsoleKey, std::string>> steps = {
        {kWindowKeyUp, "c31"}, {kWindowKeyUp, "c30"}, {kWindowKeyDown, "c31"}, {kWindowKeyDown, ""}, {kWindowKeyDown, ""}, {kWindowKeyUp, "c31"}};
    for (size_t i = 0; i < steps.size(); ++i) {
        Press(steps[i].first);
        EXPECT_EQ(Window().GetInput(), steps[i].second) << i;
        EXPECT_EQ(Window().GetCaret(), static_cast<int32_t>(steps[i].second.size())) << i;
        EXPECT_EQ(Window().GetAnchor(), Window().GetCaret()) << i;
    }
    for (int32_t i = 0; i < 29; ++i) Press(kWindowKeyUp);
    EXPECT_EQ(Window().GetInput(), "c2") << "the oldest kept";
    Press(kWindowKeyUp);
    EXPECT_EQ(Window().GetInput(), "") << "past the oldest: an empty input, c1 is gone";
    Press(kWindowKeyUp);
    EXPECT_EQ(Window().GetInput(), "");
    Press(kWindowKeyDown);
    EXPECT_EQ(Window().GetInput(), "c2");

    // Enter echoes the command into the lines and starts over; an empty input is stored too.
    ui.OnChar(13, 1, 0x1C);
    EXPECT_EQ(Window().GetCommands().front(), "c2");
    EXPECT_EQ(Window().GetRecallIndex(), -1);
    ui.OnChar(13, 1, 0x1C);
    EXPECT_EQ(Window().GetCommands().front(), "");
    bool echoed = false;
    for (const std::string& line : Window().GetLines()) echoed |= line == "> c2";
    EXPECT_TRUE(echoed);
}

TEST_F(ConsoleWindowTest, TheInputLineEdits) {
    struct SStep {
        std::vector<SConsoleKey> keys; // before the characters
        bool shift;
        std::string typed;
        std::string input;
        int32_t caret, anchor;
    };
    const SStep steps[] = {
        {{}, false, "hello", "hello", 5, 5},
        {{kWindowKeyLeft, kWindowKeyLeft}, false, "", "hello", 3, 3},
        {{kKeyHome}, true, "", "hello", 0, 3},             // Shift+Home selects back to the start
        {{}, false, "J", "Jlo", 1, 1},                     // a character replaces the selection
        {{kWindowKeyRight, kWindowKeyRight}, true, "", "Jlo", 3, 1},   // Shift+Right grows it
        {{kKeyDelete}, false, "", "J", 1, 1},              // Delete takes the selection
        {{kKeyHome, kKeyDelete}, false, "", "", 0, 0},     // and the character after the caret
        {{kKeyDelete, kWindowKeyLeft}, false, "ab", "ab", 2, 2}, // nothing to delete or pass: clamped
        {{}, false, "\b", "a", 1, 1},                      // Backspace takes the character before
        {{kWindowKeyLeft}, false, "\b", "a", 0, 0},              // and nothing at the start
        {{kKeyEnd}, false, "\t", "a", 1, 1},               // Tab is ignored
        {{}, false, "\x1b", "", 0, 0},                     // Esc clears
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const SStep& s = steps[i];
        for (const SConsoleKey& key : s.keys) s.shift ? Shift(key) : Press(key);
        Type(s.typed);
        EXPECT_EQ(Window().GetInput(), s.input) << i;
        EXPECT_EQ(Window().GetCaret(), s.caret) << i;
        EXPECT_EQ(Window().GetAnchor(), s.anchor) << i;
    }
    // Characters typed while Ctrl is held go nowhere; a released Ctrl types again.
    ui.OnKeyDown(platform::VK_CONTROL, 1, kWindowScanCtrl);
    Type("x");
    EXPECT_EQ(Window().GetInput(), "");
    ui.OnKeyUp(platform::VK_CONTROL, 1, kWindowScanCtrl | 0xC000);
    Type("x");
    EXPECT_EQ(Window().GetInput(), "x");
    // The console key types nothing.
    ui.OnChar('`', 1, kScanConsole);
    EXPECT_EQ(Window().GetInput(), "x");
}

TEST_F(ConsoleWindowTest, TheSelectionAndTheCaretAreDrawn) {
    const int32_t h = Window().GetHeight();
    // A row inside the selection and the caret, below the letters of "aaa".
    const platform::SRect row{0, h - 10, Window().GetWidth(), h - 9};
    Type("aaa");
    EXPECT_EQ(Marked(row, true), 0u) << "no selection";
    EXPECT_GE(Marked(row), 2u) << "the caret";
    Shift(kKeyHome);
    const size_t selected = Marked(row, true);
    EXPECT_GT(selected, 10u);
    Press(kKeyEnd);
    EXPECT_EQ(Marked(row, true), 0u);
}

TEST_F(ConsoleWindowTest, ModifiersReleasedWhileClosedDoNotStick) {
    ui.OnKeyDown(platform::VK_CONTROL, 1, kWindowScanCtrl);
    ui.OnKeyDown(0xC0, 1, kScanConsole);
    ui.OnKeyUp(platform::VK_CONTROL, 1, kWindowScanCtrl | 0xC000);
    Open();
    Type("z");
    EXPECT_EQ(Window().GetInput(), "z");
}

} // namespace
