#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/GfxDevice.h"
#include "ui/InterfaceScreen.h"

class CI3DFigure;
class CTextManager;
class CTexture;

// One paragraph of a tutorial page: its text key and the picture shown beside it
// (empty for none).
struct STutorialParagraph {
    std::string key;
    std::string picture;
};

// One page of a tutorial entry, opened by a "#screen" line.
struct STutorialPage {
    std::string captionKey;
    // The numbers of the "#position" line that applies to the page (its own, or the
    // next one further on in the entry): left, top, right and the line count, at most
    // four; fewer than three leave the default panel.
    std::vector<int32_t> position;
    // The "#rectangle" frames (interface units) that blink over the screen below.
    std::vector<platform::SRect> frames;
    std::vector<STutorialParagraph> paragraphs;
};

// A "tutorial <name>" text entry: the title key on its first line, then the pages.
struct STutorialEntry {
    std::string titleKey;
    std::vector<STutorialPage> pages;
};

// Reads an entry's text: lines end at a line feed (a carriage return ends a line's
// content), words part at blanks and tabs, a line whose first word begins with "##" is
// a comment. A header line that follows "#screen" or "#text" where a caption or a
// paragraph key is due is read as a header, not as the key.
STutorialEntry ReadTutorialEntry(std::string_view text);

// The panel of a page in interface units: (200, 50)-(600, 560) by default; with a
// position, at least 300 wide and 16 units a line plus 110 high (one line when no count
// is given), 600 high at most. fixedHeight tells that a line count was given; otherwise
// the height is measured from the laid-out text.
struct STutorialPanel {
    platform::SRect rect;
    bool fixedHeight = false;
};
STutorialPanel TutorialPanelRect(const std::vector<int32_t>& position);

// The paged tutorial hints laid over another screen: a caption, paragraphs of text with
// small pictures and blinking frames that point at parts of the screen below. A screen's
// hint (CInterface3D::ShowTutorial) writes its page back into the manager's list of
// "config\tutorial.ini"; the running tutorial sequence of the scripts
// (CInterface3D::ShowTutorialSequence) into the manager's tutorialPage, saved with the game.
class CTutorialScreen : public CInterfaceScreen {
public:
    enum : int32_t {
        kFigureBacking = 0,
        kFigureFrame,
        kFigurePrevious,
        kFigureOk,
        kFigureNext,
        kFirstFrameFigure
    };
    enum : int32_t { kZonePrevious = 0, kZoneOk, kZoneNext };
    static constexpr int32_t kMaxPictures = 16;
    static constexpr int32_t kTipOk = 30100;
    static constexpr int32_t kTipPrevious = 30101;
    static constexpr int32_t kTipNext = 30102;
    static constexpr uint32_t kSequenceBacking = 0xFF282313;
    static constexpr uint32_t kHintBacking = 0xFF211B11;
    static constexpr uint32_t kFrameColour = 0x82FF0000;
    static constexpr uint32_t kTitleColour = 0x82F5FF;
    static constexpr uint32_t kTextColour = 0xBBF9FF;
    // The frame panel's second look in the texture, for the sequence.
    static constexpr float kSequenceLookOffset = 0.02734375f;
    static constexpr const char* kNextSound = "buttons\\tutorial\\next.wav";
    static constexpr const char* kOkSound = "buttons\\tutorial\\ok.wav";

    // page -1 is a first showing: the first page.
    CTutorialScreen(CInterface3D* owner, bool sequence, std::string_view name, int32_t page);
    ~CTutorialScreen() override;

    void CreateScreen() override;
    void DestroyScreen() override;
    void Update() override;
    bool Draw(CVisualizator* renderer) override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    bool IsSequence() const { return m_sequence; }
    const std::string& GetTutorial() const { return m_name; }
    const std::string& GetTitle() const { return m_title; }
    const std::vector<std::string>& GetCaptions() const { return m_captions; }
    int32_t GetPage() const { return m_page; }
    int32_t GetPageCount() const { return static_cast<int32_t>(m_entry.pages.size()); }
    const platform::SRect& GetPanelRect() const { return m_panel; }
    const std::vector<CI3DFigure*>& GetFrames() const { return m_frames; }
    const std::vector<CI3DFigure*>& GetPictures() const { return m_pictures; }
    // Paragraphs laid out on the page, with their text's left edge and top in the body.
    struct SLaidParagraph {
        int32_t x = 0;
        int32_t y = 0;
        int32_t height = 0;
        bool picture = false;
    };
    const std::vector<SLaidParagraph>& GetLayout() const { return m_layout; }
    // Set once the screen asked to be closed.
    bool IsClosing() const { return m_closing; }

private:
    CTextManager* Texts() const;
    // The text of "tutor " + key without its trailing line ends; the key itself (with
    // keyFallback) or nothing when the entry is missing.
    std::string TutorText(const std::string& key, bool keyFallback) const;
    void Close();
    void CloseAsOk();
    void TurnTo(int32_t page);
    void BuildPage();
    void ClearPage();
    // Lays the paragraphs out from the body's top, drawing into the surface when there
    // is one; answers the height used.
    int32_t LayoutBody(CInterfaceSurface* surface, int32_t width, bool place);

    bool m_sequence = false;
    std::string m_name;
    std::string m_title;
    std::vector<std::string> m_captions;
    int32_t m_page = 0;
    STutorialEntry m_entry;
    platform::SRect m_panel{};
    std::vector<CI3DFigure*> m_frames;
    std::vector<CI3DFigure*> m_pictures;
    std::vector<SLaidParagraph> m_layout;
    CTexture* m_pictureTexture = nullptr;
    float m_clock = 0;
    bool m_closing = false;
};
