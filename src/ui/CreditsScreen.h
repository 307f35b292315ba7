#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/MoviePlayer.h"
#include "core/ResourceArchive.h"
#include "ui/InterfaceScreen.h"

class CInterfaceSurface;
class CRichEditWindow;

// One page of the credits: rich text from "outro.res", shown still for a number of
// client-world ticks or scrolled up from below the window at a speed (twips per tick)
// under a one-line title.
struct SCreditsPage {
    bool scroll = false;
    float number = 0.0f;
    std::string title;
    std::string entry;

    bool operator==(const SCreditsPage&) const = default;
};

// The credits: a movie in the background with the pages of "credits.scr" over it. From
// the main menu's Credits button (movie "Titles") it returns to the menu; at the end of
// the game (SetScreen id 8, movie "Crdt") it ends the game through the game flow. A
// click, Enter, Esc or Space closes it at once; otherwise it closes once the movie and
// the pages are both over, after the closing movie set.
class CCreditsScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kClosedResult = static_cast<int32_t>(0xCCCCCCCCu);
    static constexpr std::string_view kArchiveName = "outro.res";
    static constexpr std::string_view kScriptEntry = "credits.scr";
    static constexpr std::string_view kScrollKind = "#scroll";
    static constexpr platform::SRect kTextRect{10, 150, 790, 450};
    static constexpr platform::SRect kTitleRect{10, 110, 790, 140};
    static constexpr int32_t kTitleFont = 2;
    static constexpr uint32_t kTitleColour = 0xFEFEFE;
    // Page numbers are kept inside this range; a number that is no number reads as 0.
    static constexpr float kNumberLimit = 1.0e6f;

    CCreditsScreen(CInterface3D* owner, bool fromMenu, std::string_view movieName);
    ~CCreditsScreen() override;

    // The pages of a "credits.scr" text: one per line (carriage returns dropped, the
    // text after the last line feed a line too), words split at single blanks: kind
    // ("#scroll" in any case scrolls), number, entry name, title; missing words empty.
    // An empty text has no pages.
    static std::vector<SCreditsPage> ParseCreditsScript(std::string_view text);

    void CreateScreen() override;
    void DestroyScreen() override;
    // Moves to the next page when its time is up, advances the movie and draws; closes
    // the screen once both are over.
    bool Draw(CVisualizator* renderer) override;
    void OnChildClosed(int32_t result) override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    bool IsFromMenu() const { return m_fromMenu; }
    const std::string& GetMovieName() const { return m_movieName; }
    const std::vector<SCreditsPage>& GetPages() const { return m_pages; }
    // The index of the next page to show.
    size_t GetPagePosition() const { return m_position; }
    bool IsDone() const { return m_done; }
    float GetNextSwitchTime() const { return m_nextSwitch; }
    CRichEditWindow* GetTextWindow() const { return m_window; }
    CInterfaceSurface* GetTitleSurface() const { return m_title; }
    bool IsMoviePlaying() const { return m_video.IsOpen(); }

private:
    void ReadPages();
    void ShowNextPage(float now);
    // Back to the menu that opened the credits, else through the game flow; once.
    void CloseCredits();

    bool m_fromMenu;
    std::string m_movieName;
    CMappedResource m_archive;
    bool m_archiveOpen = false;
    // Where the open archive was read from, for the reports of its missing pages.
    std::string m_archivePath;
    std::vector<SCreditsPage> m_pages;
    size_t m_position = 0;
    CBinkVideo m_video;
    bool m_done = false;
    bool m_closing = false;
    float m_nextSwitch = 0.0f;
    CRichEditWindow* m_window = nullptr;
    CInterfaceSurface* m_title = nullptr;
    bool m_savedScreenSaver = true;
    uint32_t m_savedBackground = 0;
    bool m_stateSaved = false;
};
