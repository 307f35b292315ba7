// The message log of the interface manager: wrapping and colour codes, the twelve
// lines that live 20 seconds, and the chat line with its caret, its limits and Enter
// sending the text in a network game.
#include "ui/MessageLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/GameClientLink.h"
#include "platform/WindowMessages.h"
#include "support/InterfaceHarness.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"

namespace {

// Virtual keys of the chat line.
constexpr int32_t kChatBackspace = 8;
constexpr int32_t kChatEnter = 13;
constexpr int32_t kChatEscape = 27;
constexpr int32_t kChatEnd = 35;
constexpr int32_t kChatHome = 36;
constexpr int32_t kChatLeft = 37;
constexpr int32_t kChatRight = 39;
constexpr int32_t kChatDelete = 46;

// Every byte 10 units wide: 78 fit the wrap width, 79 do not.
int32_t LogTenUnits(std::string_view text) {
    return static_cast<int32_t>(text.size() * 10);
}

std::vector<std::string> LogPlains(const std::vector<CMessageLog::SWrappedLine>& lines) {
    std::vector<std::string> plain;
    for (const auto& line : lines) plain.push_back(line.plain);
    return plain;
}

class MessageLogTest : public ::testing::Test {
protected:
    CMessageLog& Log() { return *ui.GetMessageLog(); }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (size_t i = 0; i < Log().GetLineCount(); ++i) lines.push_back(Log().GetLine(i).text);
        return lines;
    }
    void Type(std::string_view text) {
        for (char c : text) Log().OnChar(static_cast<uint8_t>(c), 1, 0);
    }
    void Key(int32_t key) { Log().OnKeyDown(key, 1, 0); }
    // Pixels of the surface in exactly that colour (0x00BBGGRR).
    static size_t CountColour(CInterfaceSurface& surface, uint32_t colour, int32_t left, int32_t right) {
        size_t count = 0;
        for (int32_t y = 0; y < surface.GetHeight(); ++y)
            for (int32_t x = left; x < right && x < surface.GetWidth(); ++x)
                count += surface.GetPixel(x, y) == colour;
        return count;
    }

    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

TEST_F(MessageLogTest, ThirteenLinesKeepTheNewestTwelve) {
    for (int i = 1; i <= 13; ++i) Log().AddLine("line " + std::to_string(i));
    std::vector<std::string> expected;
    for (int i = 2; i <= 13; ++i) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(Lines(), expected);

    // One text that wraps into thirteen lines at once, over old lines: only its last twelve stay.
    std::string word;
    while (ui.GetTextExtent(word + "m", CMessageLog::kFont).cx * 2 < CMessageLog::kWrapWidth) word += "m";
    word += "m"; // wider than half the width: two never share a line
    ASSERT_LT(ui.GetTextExtent(word, CMessageLog::kFont).cx, CMessageLog::kWrapWidth);
    std::string text;
    for (int i = 0; i < 13; ++i) text += word + std::to_string(i % 10) + " ";
    Log().AddLine(text);
    ASSERT_EQ(Log().GetLineCount(), CMessageLog::kMaxLines);
    EXPECT_EQ(Log().GetLine(0).text, word + "1 ");
    EXPECT_EQ(Log().GetLine(11).text, word + "2 ");
}

TEST_F(MessageLogTest, ALineGoesTwentySecondsAfterItCame) {
    Log().AddLine("first");
    harness.Clock().Advance(5000);
    Log().AddLine("second");
    harness.Clock().Advance(15000);
    ui.Update();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "second"})) << "20 s: not older yet";
    harness.Clock().Advance(1);
    ui.Update();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"second"}));
    harness.Clock().Advance(5000);
    ui.Update();
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MessageLogTest, ColourCodesAreKeptOutOfThePlainTextAndSwitchColours) {
    struct SCase {
        const char* text;
        const char* plain;
        const char* coded;
    };
    const SCase cases[] = {
        {"^4red ^xwhite", "red white", "^4red ^7white"}, // a letter after '^' is dropped
        {"^2green^", "green", "^2green^7"},              // a '^' at the end
        {"plain", "plain", "plain"},
        {"^9a", "a", "^7a"},
        {"a^^3b", "a3b", "a^73b"}, // the second '^' is the dropped character
    };
    for (const SCase& c : cases) {
        const auto lines = CMessageLog::WrapText(c.text, LogTenUnits, 1252);
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].plain, c.plain) << c.text;
        EXPECT_EQ(lines[0].coded, c.coded) << c.text;
    }
    const auto runs = CMessageLog::SplitColourRuns("^4red ^7white", 1252);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "");
    EXPECT_EQ(runs[1].colour, 0x0000FFu);
    EXPECT_EQ(runs[1].text, "red ");
    EXPECT_EQ(runs[2].colour, 0xFFFFFFu);
    EXPECT_EQ(runs[2].text, "white");
    const uint32_t colours[] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00,
                                0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    for (int32_t digit = 0; digit < 8; ++digit)
        EXPECT_EQ(CMessageLog::CodeColour(digit), colours[digit]) << digit;

    // Drawn: the red word in red, the rest after the code in white, on a black ground.
    Log().AddLine("^4MMMM ^xMMMM");
    ASSERT_EQ(Log().GetLineCount(), 1u);
    CInterfaceSurface* surface = Log().GetLine(0).surface.get();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetWidth(), ui.GetTextExtent("MMMM MMMM", 1).cx + 3);
    EXPECT_EQ(surface->GetHeight(), CMessageLog::kLineHeight);
    EXPECT_EQ(surface->GetFlags(), CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent);
    const int32_t split = ui.GetTextExtent("MMMM ", 1).cx;
    EXPECT_GT(CountColour(*surface, 0x0000FF, 0, split), 10u);
    EXPECT_EQ(CountColour(*surface, 0xFFFFFF, 0, split), 0u);
    EXPECT_GT(CountColour(*surface, 0xFFFFFF, split, surface->GetWidth()), 10u);
    EXPECT_EQ(CountColour(*surface, 0x0000FF, split, surface->GetWidth()), 0u);
}

TEST_F(MessageLogTest, AWordWiderThanTheLineStartsItsOwnLine) {
    const std::string longWord(100, 'a');
    const auto lines = CMessageLog::WrapText("short " + longWord + " tail", LogTenUnits, 1252);
    EXPECT_EQ(LogPlains(lines),
              (std::vector<std::string>{"short ", std::string(78, 'a'), std::string(22, 'a') + " tail"}))
        << "the word leaves the short one's line and is cut only at the wrap width";
    // Words that fit move to the next line whole.
    const auto words =
        CMessageLog::WrapText(std::string(70, 'b') + " " + std::string(20, 'c'), LogTenUnits, 1252);
    EXPECT_EQ(LogPlains(words), (std::vector<std::string>{std::string(70, 'b') + " ", std::string(20, 'c')}));
    // A double-byte character counts as one and is never cut.
    const std::string wide = "\x82\xa0";
    std::string text;
    for (int i = 0; i < 40; ++i) text += wide;
    for (const auto& line : CMessageLog::WrapText(text, LogTenUnits, 932)) {
        EXPECT_EQ(line.plain.size() % 2, 0u);
        EXPECT_LE(LogTenUnits(line.plain), CMessageLog::kWrapWidth);
    }
}

TEST_F(MessageLogTest, LinesAreDrawnTopDownAndTheChatLineOnlyWhileOpen) {
    Log().AddLine("one");
    Log().AddLine("two");
    Log().DrawSurfaces();
    for (size_t i = 0; i < 2; ++i) {
        const platform::SRect& rect = Log().GetLine(i).surface->GetScreenRect();
        EXPECT_EQ(rect.left, 10) << i;
        EXPECT_EQ(rect.top, 10 + 16 * static_cast<int32_t>(i)) << i;
    }
    CInterfaceSurface* chat = Log().GetChatSurface();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->GetScreenRect().top, 573);
    EXPECT_FALSE(chat->IsVisible());
    ui.OpenChatInput();
    EXPECT_TRUE(chat->IsVisible());
    // The caret at the start: a white column at x 0.
    EXPECT_EQ(chat->GetPixel(0, 8), 0xFFFFFFu);
    ui.ClearMessageLog();
    EXPECT_EQ(Log().GetLineCount(), 2u) << "not while the chat line is open";
    Key(kChatEscape);
    EXPECT_FALSE(ui.IsChatInputOpen());
    EXPECT_FALSE(chat->IsVisible());
    ui.ClearMessageLog();
    EXPECT_EQ(Log().GetLineCount(), 0u);
}

TEST_F(MessageLogTest, TheCaretMovesWithTheKeysAndClamps) {
    ui.OpenChatInput();
    struct SStep {
        int32_t key; // 0: type the text
        const char* typed;
        const char* text;
        int32_t caret;
    };
    const SStep steps[] = {
        {kChatLeft, "", "", 0}, // at 0 stays at 0
        {0, "abc", "abc", 3},
        {kChatRight, "", "abc", 3}, // past the end clamps
        {kChatHome, "", "abc", 0},
        {kChatDelete, "", "bc", 0},
        {kChatRight, "", "bc", 1},
        {0, "X", "bXc", 2},
        {kChatBackspace, "", "bc", 1},
        {kChatEnd, "", "bc", 2},
        {kChatDelete, "", "bc", 2}, // nothing after the
                                    // caret
        {kChatHome, "", "bc", 0},
        {kChatBackspace, "", "bc", 0}, // nothing before it
        {'A', "", "bc", 0},            // another key changes nothing
    };
    for (const SStep& s : steps) {
        if (s.key)
            Key(s.key);
        else
            Type(s.typed);
        EXPECT_EQ(Log().GetInputText(), s.text) << s.key << " " << s.typed;
        EXPECT_EQ(Log().GetCaret(), s.caret) << s.key << " " << s.typed;
        EXPECT_TRUE(Log().IsHandled()) << "every key is taken while open";
    }
    // Reopening starts empty; a closed line takes nothing.
    ui.CloseChatInput();
    Type("zz");
    Log().SetHandled(false);
    Key(kChatHome);
    EXPECT_FALSE(Log().IsHandled());
    EXPECT_EQ(Log().GetInputText(), "bc");
    ui.OpenChatInput();
    EXPECT_EQ(Log().GetInputText(), "");
    EXPECT_EQ(Log().GetCaret(), 0);
}

TEST_F(MessageLogTest, CtrlTheLengthAndTheWidthLimitTyping) {
    ui.OpenChatInput();
    ui.OnKeyDown(platform::VK_CONTROL, 1, 0x1D);
    ASSERT_TRUE(ui.IsCtrlDown());
    Type("abc");
    EXPECT_EQ(Log().GetInputText(), "") << "Ctrl blocks typing";
    ui.OnKeyUp(platform::VK_CONTROL, 1, 0x1D);
    for (int32_t ignored : {kChatBackspace, 9, kChatEnter, kChatEscape}) Log().OnChar(ignored, 1, 0);
    EXPECT_EQ(Log().GetInputText(), "");
    EXPECT_TRUE(Log().IsInputOpen());

    // Narrow letters: 200 at most. Wide ones: narrower than 780 units.
    for (const char letter : {'i', 'W'}) {
        ui.CloseChatInput();
        ui.OpenChatInput();
        Type(std::string(300, letter));
        const std::string& text = Log().GetInputText();
        EXPECT_LE(text.size(), CMessageLog::kMaxChatLength) << letter;
        EXPECT_LT(ui.GetTextExtent(text, CMessageLog::kFont).cx, CMessageLog::kWrapWidth) << letter;
        const bool byWidth =
            ui.GetTextExtent(text + letter, CMessageLog::kFont).cx >= CMessageLog::kWrapWidth;
        EXPECT_TRUE(text.size() == CMessageLog::kMaxChatLength || byWidth) << letter << " stopped early";
        EXPECT_EQ(Log().GetCaret(), static_cast<int32_t>(text.size()));
    }
    EXPECT_EQ(Log().GetInputText().find_first_not_of('W'), std::string::npos);
}

TEST_F(MessageLogTest, EnterSendsTheChatInANetworkGameAndCloses) {
    // Outside a network game Enter only closes the line.
    ui.OpenChatInput();
    Type("hello");
    Key(kChatEnter);
    EXPECT_FALSE(ui.IsChatInputOpen());

    auto* link = new CGameClientLink();
    SetGameClientLink(link);
    const size_t before = link->GetTimedPacketCount();
    ui.OpenChatInput();
    // The manager routes keys to the open chat line in a network game.
    for (char c : std::string("hi all")) ui.OnChar(static_cast<uint8_t>(c), 1, 0);
    ui.OnKeyDown(kChatEnter, 1, 0x1C);
    EXPECT_FALSE(ui.IsChatInputOpen());
    ASSERT_EQ(link->GetTimedPacketCount(), before + 1);
    std::vector<SLinkObjectRef> listed;
    link->CollectPeerObjects(listed);
    std::vector<std::string> chats;
    for (const SLinkObjectRef& ref : listed)
        if (auto* chat = dynamic_cast<CChatPacket*>(ref.object)) chats.push_back(chat->line);
    EXPECT_EQ(chats, std::vector<std::string>{"hi all"});

    // An empty line sends nothing.
    ui.OpenChatInput();
    ui.OnKeyDown(kChatEnter, 1, 0x1C);
    EXPECT_EQ(link->GetTimedPacketCount(), before + 1);
    SetGameClientLink(nullptr);
}

} // namespace
