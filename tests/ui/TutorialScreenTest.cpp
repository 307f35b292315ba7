// The tutorial hint screen: the reader of its text entries, the panel's rectangle,
// paging with the buttons and keys, where each kind keeps its page, the pictures'
// limit, and the hints shown once per name unless asked for.
#include "ui/TutorialScreen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "figures/I3DFigure.h"
#include "platform/WindowMessages.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/TempDir.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"
#include "ui/InterfaceSurface.h"
#include "ui/KeyBindings.h"

namespace {

using Rect = platform::SRect;

TEST(TutorialEntryTest, PagesCaptionsFramesAndParagraphs) {
    const STutorialEntry entry = ReadTutorialEntry("title_key\n"
                                                   "#screen\n"
                                                   "cap_one\n"
                                                   "#text pic\n"
                                                   "para_one more words\n"
                                                   "#rectangle 1 2 3 4\n"
                                                   "#rectangle 1 2 3\n"
                                                   "## a comment\n"
                                                   "#screen\n"
                                                   "## a comment before the caption\n"
                                                   "cap_two\n"
                                                   "#position 100 100 250\n"
                                                   "#text\n"
                                                   "## between the header and its key\n"
                                                   "para_two\n");
    EXPECT_EQ(entry.titleKey, "title_key");
    ASSERT_EQ(entry.pages.size(), 2u);
    const STutorialPage& first = entry.pages[0];
    EXPECT_EQ(first.captionKey, "cap_one");
    ASSERT_EQ(first.paragraphs.size(), 1u);
    EXPECT_EQ(first.paragraphs[0].key, "para_one");
    EXPECT_EQ(first.paragraphs[0].picture, "pic");
    EXPECT_EQ(first.frames, (std::vector<Rect>{{1, 2, 3, 4}})) << "a frame needs four numbers";
    // Without a "#position" of its own the first page takes the next one further on.
    EXPECT_EQ(first.position, (std::vector<int32_t>{100, 100, 250}));
    const STutorialPage& second = entry.pages[1];
    EXPECT_EQ(second.captionKey, "cap_two");
    EXPECT_EQ(second.position, (std::vector<int32_t>{100, 100, 250}));
    ASSERT_EQ(second.paragraphs.size(), 1u);
    EXPECT_EQ(second.paragraphs[0].key, "para_two");
    EXPECT_EQ(second.paragraphs[0].picture, "");
    EXPECT_TRUE(second.frames.empty());
}

TEST(TutorialEntryTest, EdgesOfTheSyntax) {
    struct SCase {
        const char* text;
        size_t pages;
        const char* title;
        const char* firstCaption;
        size_t firstParagraphs;
        std::vector<int32_t> firstPosition;
    };
    const SCase cases[] = {
        {"", 0, "", "", 0, {}},
        {"only a title\n#position 1 2 3\n#text\nkey\n", 0, "only a title", "", 0, {}},
        // Carriage returns end a line's content; blanks around keys go.
        {"t\r\n#screen\r\n  cap  \r\n#text\r\nk\r\n", 1, "t", "cap", 1, {}},
        // Headers are compared with case.
        {"t\n#Screen\ncap\n", 0, "t", "", 0, {}},
        // A "#screen" at the very end is a page without a caption.
        {"t\n#screen", 1, "t", "", 0, {}},
        // A header where a caption or a paragraph key is due stays a header.
        {"t\n#screen\n#text\nk\n#screen\nc\n", 2, "t", "", 1, {}},
        {"t\n#screen\nc\n#text p\n#screen\nd\n", 2, "t", "c", 0, {}},
        // A page's own position wins over later ones; at most four numbers, read as atoi does.
        {"t\n#screen\nc\n#position -5 x7 12abc 40 9\n#screen\nd\n#position 1 2 3\n",
         2,
         "t",
         "c",
         0,
         {-5, 0, 12, 40}},
        {"t\n#screen\nc\n#position 99999999999999 2\n", 1, "t", "c", 0, {100000, 2}},
        // A "#position" before the first page belongs to none.
        {"t\n#position 1 2 3\n#screen\nc\n", 1, "t", "c", 0, {}},
    };
    for (const SCase& c : cases) {
        const STutorialEntry entry = ReadTutorialEntry(c.text);
        EXPECT_EQ(entry.titleKey, c.title) << c.text;
        ASSERT_EQ(entry.pages.size(), c.pages) << c.text;
        if (entry.pages.empty()) continue;
        EXPECT_EQ(entry.pages[0].captionKey, c.firstCaption) << c.text;
        EXPECT_EQ(entry.pages[0].paragraphs.size(), c.firstParagraphs) << c.text;
        EXPECT_EQ(entry.pages[0].position, c.firstPosition) << c.text;
    }
}

TEST(TutorialEntryTest, ThePanelRectangle) {
    struct SCase {
        std::vector<int32_t> position;
        Rect rect;
        bool fixedHeight;
    };
    const SCase cases[] = {
        {{}, {200, 50, 600, 560}, false},
        {{10, 20}, {200, 50, 600, 560}, false},
        // Right raised to left + 300; one line until the text is measured.
        {{100, 100, 250}, {100, 100, 400, 226}, false},
        {{100, 100, 450}, {100, 100, 450, 226}, false},
        // 40 lines would be 750 high: capped at 600.
        {{100, 50, 500, 40}, {100, 50, 500, 650}, true},
        {{0, 0, 800, 5}, {0, 0, 800, 190}, true},
        {{100, 100, 450, -3}, {100, 100, 450, 210}, true},
    };
    for (const SCase& c : cases) {
        const STutorialPanel panel = TutorialPanelRect(c.position);
        EXPECT_EQ(panel.rect, c.rect) << c.position.size();
        EXPECT_EQ(panel.fixedHeight, c.fixedHeight) << c.position.size();
    }
}

std::string LongParagraph() {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "word ";
    return text;
}

// A screen under the hints that names its tutorial.
class CNamedTutorialScreen : public CInterfaceScreen {
public:
    CNamedTutorialScreen(CInterface3D* owner, std::string name)
        : CInterfaceScreen(owner), m_name(std::move(name)) {}
    void CreateScreen() override {}
    void DestroyScreen() override {}
    const char* GetTutorialName() const override { return m_name.c_str(); }

private:
    std::string m_name;
};

class TutorialScreenTest : public ::testing::Test {
protected:
    TutorialScreenTest() {
        std::string pictures = "pics\n#screen\ncap_a\n";
        for (int i = 0; i < 18; ++i) pictures += "#text pic" + std::to_string(i) + "\np_a\n";
        pictures += "#text\np_b\n";
        EXPECT_TRUE(harness.AddTexts(
            "tutorials.res",
            {{"tutorial three", "title_k\n#screen\ncap_a\n#text\np_a\n#text\np_b\n"
                                "#screen\ncap_b\n#rectangle 300 200 400 260\n#text\np_b\n"
                                "#screen\ncap_c\n#position 100 100 250 4\n#text\np_a\n"},
             {"tutorial empty", "title_k\n#text\np_a\n"},
             {"tutorial measured", "title_k\n#screen\ncap_a\n#text\np_a\n#text\np_long\n#text\np_none\n"},
             {"tutorial pictures", pictures},
             {"tutor title_k", "Hints"},
             {"tutor cap_a", "First"},
             {"tutor cap_b", "Second"},
             {"tutor p_a", "A short paragraph\r\n"},
             {"tutor p_b", "Another"},
             {"tutor p_long", LongParagraph()}}));
        GetSettings().showTutorial = 1;
    }
    ~TutorialScreenTest() override { KeyBindings = m_savedBindings; }

    void Under(const std::string& name) {
        ui.ActivateScreen(std::make_unique<CNamedTutorialScreen>(&ui, name));
    }
    CTutorialScreen* Hint() { return dynamic_cast<CTutorialScreen*>(ui.GetTopScreen()); }
    // Clicks the middle of a button zone (previous, OK, next) of the shown page.
    void Click(int32_t zone) {
        const Rect r = Hint()->GetPanelRect();
        const int32_t d = (r.right - r.left - 150) / 6;
        const int32_t x = r.left + d + zone * (50 + 2 * d) + 25;
        ui.OnLButtonDown(1, x, r.bottom - 20);
        ui.OnLButtonUp(0, x, r.bottom - 20);
    }
    void Key(int32_t virtualKey, int32_t scan) { ui.OnKeyDown(virtualKey, 1, scan); }
    // Visible, and the grey of the button's colour.
    std::pair<bool, float> Button(int32_t figure) {
        const CI3DFigure* button = Hint()->FigureAt(figure);
        if (!button) return {false, 0};
        return {button->m_visible != 0, button->m_colour[0]};
    }

    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CKeyBindingArray m_savedBindings = KeyBindings;
};

TEST_F(TutorialScreenTest, AnEntryWithoutPagesNeverShows) {
    // An entry without "#screen" opens and closes at once.
    Under("empty");
    ui.ShowTutorial(true);
    ASSERT_NE(Hint(), nullptr);
    EXPECT_TRUE(Hint()->IsClosing());
    harness.Frame();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_EQ(Hint(), nullptr);
    // A missing entry is not even opened; the name counts as seen all the same.
    Under("missing");
    ui.ShowTutorial(false);
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_EQ(ui.GetTutorialPages().at("missing"), 0);
    ui.ExecuteInterfaceCommand("tutorial missing");
    ui.ShowTutorialSequence(false);
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_EQ(ui.currentTutorial, "missing");
}

TEST_F(TutorialScreenTest, ButtonsPagesAndTexts) {
    Under("three");
    ui.ShowTutorial(false);
    ASSERT_NE(Hint(), nullptr);
    EXPECT_FALSE(Hint()->IsClosing());
    EXPECT_FALSE(Hint()->IsSequence());
    EXPECT_EQ(Hint()->GetPage(), 0) << "a first showing opens the first page";
    EXPECT_EQ(Hint()->GetTitle(), "Hints");
    // A caption without its text shows its key.
    EXPECT_EQ(Hint()->GetCaptions(), (std::vector<std::string>{"First", "Second", "cap_c"}));

    struct SPage {
        bool previous, next;
        float ok;
        size_t frames;
        Rect panel;
    };
    // The first two pages take the last page's "#position" further on: right raised to
    // left + 300, four lines of 16 units over the 110 of header and footer.
    const SPage pages[] = {
        {false, true, 0.6f, 0, {100, 100, 400, 100 + 4 * 16 + 110}},
        {true, true, 0.6f, 1, {100, 100, 400, 100 + 4 * 16 + 110}},
        {true, false, 1.0f, 0, {100, 100, 400, 100 + 4 * 16 + 110}},
    };
    const auto check = [&](int32_t p) {
        const SPage& page = pages[p];
        ASSERT_EQ(Hint()->GetPage(), p);
        EXPECT_EQ(Button(CTutorialScreen::kFigurePrevious).first, page.previous) << p;
        EXPECT_EQ(Button(CTutorialScreen::kFigureNext).first, page.next) << p;
        EXPECT_TRUE(Button(CTutorialScreen::kFigureOk).first) << p;
        EXPECT_FLOAT_EQ(Button(CTutorialScreen::kFigureOk).second, page.ok) << p;
        EXPECT_EQ(Hint()->GetFrames().size(), page.frames) << p;
        EXPECT_EQ(Hint()->GetPanelRect(), page.panel) << p;
        EXPECT_EQ(Hint()->GetZoneCount(), 3u) << p;
        // Header, body and footer, the header with its caption drawn.
        ASSERT_EQ(Hint()->GetSurfaceCount(), 3u) << p;
        CInterfaceSurface* header = Hint()->GetSurface(0);
        size_t drawn = 0;
        for (int32_t y = 0; y < header->GetHeight(); ++y)
            for (int32_t x = 0; x < header->GetWidth(); ++x) drawn += header->GetPixel(x, y) != 0;
        EXPECT_GT(drawn, 50u) << p;
    };
    check(0);
    Click(CTutorialScreen::kZonePrevious);
    check(0);
    Key(13, 0x1C);
    check(1);
    Click(CTutorialScreen::kZoneNext);
    check(2);
    Click(CTutorialScreen::kZoneNext);
    check(2);
    Key(13, 0x1C) /* Enter on the last page closes as OK */;
    EXPECT_TRUE(Hint()->IsClosing());
    EXPECT_EQ(ui.GetTutorialPages().at("three"), 2);
    harness.Frame();
    EXPECT_EQ(Hint(), nullptr);

    // OK works on every page, dimmed or not; the page it closes on is kept.
    ui.ShowTutorial(true);
    ASSERT_NE(Hint(), nullptr);
    check(2);
    Click(CTutorialScreen::kZonePrevious);
    check(1);
    Click(CTutorialScreen::kZoneOk);
    EXPECT_TRUE(Hint()->IsClosing());
    EXPECT_EQ(ui.GetTutorialPages().at("three"), 1);
}

TEST_F(TutorialScreenTest, WithoutALineCountTheHeightIsMeasured) {
    Under("measured");
    ui.ShowTutorial(false);
    ASSERT_NE(Hint(), nullptr);
    const auto& layout = Hint()->GetLayout();
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].height, 16);
    EXPECT_GT(layout[1].height, 16) << "the long paragraph wraps";
    EXPECT_EQ(layout[1].height % 16, 0);
    EXPECT_EQ(layout[1].y, 16);
    EXPECT_EQ(layout[2].y, 16 + layout[1].height);
    EXPECT_EQ(layout[2].height, 0) << "a paragraph without its text is empty";
    const int32_t height = 16 + layout[1].height + 110;
    EXPECT_EQ(Hint()->GetPanelRect(), (Rect{200, 50, 600, 50 + height})) << "the default panel, measured";
    // The buttons sit 10 units above the panel's bottom.
    ASSERT_EQ(Hint()->GetZoneCount(), 3u);
    const int32_t d = (400 - 150) / 6;
    const int32_t left[] = {200 + d, 200 + d + 50 + 2 * d, 200 + d + 2 * (50 + 2 * d)};
    for (int32_t b = 0; b < 3; ++b) {
        const int32_t bottom = 50 + height - 10;
        EXPECT_EQ(Hint()->ZoneAt(left[b] + 1, bottom - 1), b);
        EXPECT_EQ(Hint()->ZoneAt(left[b] + 1, bottom), -1);
        EXPECT_EQ(Hint()->ZoneAt(left[b] - 1, bottom - 1), -1);
    }
}

TEST_F(TutorialScreenTest, FramesBlinkBetweenRedAndTransparentGrey) {
    Under("three");
    ui.ShowTutorial(false);
    Key(13, 0x1C);
    ASSERT_EQ(Hint()->GetFrames().size(), 1u);
    const CI3DFigure* frame = Hint()->GetFrames()[0];
    bool sawOpaque = false, sawFaint = false;
    for (int i = 0; i < 40; ++i) {
        harness.Frame(55);
        const float r = frame->m_colour[0], g = frame->m_colour[1], b = frame->m_colour[2];
        EXPECT_FLOAT_EQ(g, b);
        EXPECT_GE(r, g);
        // Opaque means red; faint means grey 80.
        const float a = static_cast<float>(frame->m_alpha) / 255;
        EXPECT_NEAR(r * 255, 80 * (1 - a) + 255 * a, 1.5f);
        EXPECT_NEAR(g * 255, 80 * (1 - a), 1.5f);
        sawOpaque |= frame->m_alpha > 240;
        sawFaint |= frame->m_alpha < 15;
    }
    EXPECT_TRUE(sawOpaque && sawFaint);
}

TEST_F(TutorialScreenTest, ShownOncePerNameUnlessForced) {
    Under("three");
    ui.ShowTutorial(false);
    ASSERT_NE(Hint(), nullptr);
    Key(13, 0x1C);
    Key(27, 0x01); // Esc closes as OK on page 1
    EXPECT_EQ(ui.GetTutorialPages().at("three"), 1);
    harness.Frame();
    ASSERT_EQ(Hint(), nullptr);

    ui.ShowTutorial(false);
    EXPECT_EQ(Hint(), nullptr) << "seen once: not again by itself";
    ui.ShowTutorial(true);
    ASSERT_NE(Hint(), nullptr);
    EXPECT_EQ(Hint()->GetPage(), 1) << "opens where it was closed";

    // The tutorial key closes it as OK and the manager does not show it again.
    KeyBindings[0x3B] = static_cast<int8_t>(kActionTutorialScript);
    Key(0x70, 0x3B);
    EXPECT_TRUE(Hint()->IsClosing());
    harness.Frame();
    EXPECT_EQ(Hint(), nullptr);
    // Over a screen, the tutorial key asks for the hint again.
    Key(0x70, 0x3B);
    ASSERT_NE(Hint(), nullptr);
    EXPECT_EQ(Hint()->GetPage(), 1);
    harness.Frame();

    // With the setting off a new name is recorded but shown only when asked for.
    GetSettings().showTutorial = 0;
    ui.CloseAllScreens();
    Under("pictures");
    ui.ShowTutorial(false);
    EXPECT_EQ(Hint(), nullptr);
    EXPECT_EQ(ui.GetTutorialPages().at("pictures"), 0);
    ui.ShowTutorial(true);
    EXPECT_NE(Hint(), nullptr);
}

TEST_F(TutorialScreenTest, ASequenceKeepsItsPageInTheGameAScreenHintInTheFile) {
    Under("three");
    ui.ShowTutorialSequence(false);
    EXPECT_EQ(Hint(), nullptr) << "nothing requested";
    ui.ShowTutorialSequence(true);
    EXPECT_EQ(Hint(), nullptr) << "no sequence yet";

    ui.ExecuteInterfaceCommand("tutorial three");
    ui.tutorialPage = 5;
    ui.ShowTutorialSequence(false);
    ASSERT_NE(Hint(), nullptr);
    EXPECT_TRUE(Hint()->IsSequence());
    EXPECT_EQ(ui.currentTutorial, "three");
    EXPECT_TRUE(ui.requestedTutorials.empty());
    EXPECT_EQ(Hint()->GetPage(), 0) << "a new sequence starts on its first page";
    EXPECT_EQ(Hint()->FigureAt(CTutorialScreen::kFigureFrame)->m_textureOffset[1],
              CTutorialScreen::kSequenceLookOffset);
    Key(13, 0x1C);
    Key(13, 0x1C);
    Key(27, 0x01);
    EXPECT_EQ(ui.tutorialPage, 2);
    EXPECT_EQ(ui.GetTutorialPages().count("three"), 0u)
        << "the sequence's page is the game's, not the file's";
    harness.Frame();

    // Saved with the game.
    CMemoryStream state;
    ui.SaveState(state);
    ui.tutorialPage = 0;
    ui.currentTutorial.clear();
    state.Seek(0);
    ASSERT_TRUE(ui.LoadState(state));
    EXPECT_EQ(ui.currentTutorial, "three");
    EXPECT_EQ(ui.tutorialPage, 2);

    ui.ShowTutorialSequence(false);
    EXPECT_EQ(Hint(), nullptr);
    ui.ShowTutorialSequence(true);
    ASSERT_NE(Hint(), nullptr);
    EXPECT_EQ(Hint()->GetPage(), 2);
    Key(27, 0x01);
    harness.Frame();

    // With the setting off a requested sequence becomes the current one but shows only when asked for.
    GetSettings().showTutorial = 0;
    ui.ExecuteInterfaceCommand("tutorial pictures");
    ui.ShowTutorialSequence(false);
    EXPECT_EQ(Hint(), nullptr);
    EXPECT_EQ(ui.currentTutorial, "pictures");
    ui.ShowTutorialSequence(true);
    ASSERT_NE(Hint(), nullptr);
    Key(27, 0x01);
    harness.Frame();

    // The screen's own hint of the same name keeps a page of its own, in "config\tutorial.ini"
    // when the interface ends.
    GetSettings().showTutorial = 1;
    ui.ShowTutorial(false);
    ASSERT_NE(Hint(), nullptr);
    Key(13, 0x1C);
    Key(27, 0x01);
    harness.Frame();
    ui.Destroy();
    const std::filesystem::path file = harness.WorkFolder() / "config" / "tutorial.ini";
    EXPECT_EQ(ReadFileBytes(file), "three 1\n");
    ui.Create(harness.Renderer().GetDevice());
}

TEST_F(TutorialScreenTest, AtMostSixteenPicturesAPage) {
    Under("pictures");
    ui.ShowTutorial(false);
    ASSERT_NE(Hint(), nullptr);
    EXPECT_EQ(Hint()->GetPictures().size(), static_cast<size_t>(CTutorialScreen::kMaxPictures));
    const auto& layout = Hint()->GetLayout();
    ASSERT_EQ(layout.size(), 19u);
    for (size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(layout[i].x, 90) << i;
        EXPECT_EQ(layout[i].height, 80) << i;
        EXPECT_EQ(layout[i].y, static_cast<int32_t>(80 * i)) << i;
        EXPECT_EQ(layout[i].picture, i < 16) << i << ": later paragraphs keep the indent without a picture";
    }
    EXPECT_EQ(layout[18].x, 15);
    EXPECT_EQ(layout[18].height, 16);
    // The panel is held to 600 units however long the text.
    EXPECT_EQ(Hint()->GetPanelRect().bottom - Hint()->GetPanelRect().top, 600);
    // Each picture has a cell of its own, four to a column of the picture texture.
    float x = 0, y = 0, depth = 0;
    Hint()->GetPictures()[1]->GetScreenPosition(&x, &y, &depth);
    const Rect r = Hint()->GetPanelRect();
    EXPECT_NEAR(x, static_cast<float>(r.left + 47), 1.0f);
    EXPECT_NEAR(y, static_cast<float>(r.top + 95 + 80), 1.0f);
}

} // namespace
