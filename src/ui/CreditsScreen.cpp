/*
 * Shows pages of rich text over a background movie and leaves when both have ended. Creating the
 * screen reads the script into the page list, builds the text window and the title, and opens the
 * movie. From then on Draw is the motor: it asks for the next page whenever no scroll is running
 * and the switch time has passed, and it starts the closing once the last page and the movie are
 * over. Clicks and keys end in the same closing call, which acts once. The screen saver and
 * background colour saved at creation are put back on teardown.
 */
#include "ui/CreditsScreen.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <string>

#include "app/Settings.h"
#include "audio/MusicSystem.h"
#include "audio/SoundManager.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "game/GameFlow.h"
#include "platform/Files.h"
#include "platform/Fonts.h"
#include "platform/ScreenSaver.h"
#include "platform/WindowMessages.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/MouseCursor.h"
#include "ui/RichEditWindow.h"
#include "world/EntryPoint.h"
#include "world/FramePresentation.h"
#include "world/WorldClient.h"

namespace {

// A page number as the C library's atof reads it (leading blanks, a sign, the longest
// number), with anything that is no finite number, or beyond the limit, read as 0.
float CreditsNumber(std::string_view word) {
    // Blanks and line ends cannot occur in a word, since the parser splits at them or drops them,
    // so only these three kinds of white space are left to skip.
    size_t i = 0;
    while (i < word.size() && (word[i] == '\t' || word[i] == '\v' || word[i] == '\f')) ++i;
    // std::from_chars takes no leading plus sign, so "+5" has to lose it to read as 5.
    if (i < word.size() && word[i] == '+') ++i;
    float value = 0.0f;
    // Reading stops at the first character that does not fit, so "12abc" gives 12. The result does
    // not depend on the locale.
    const auto [end, error] = std::from_chars(word.data() + i, word.data() + word.size(), value);
    (void)end;
    // std::from_chars also accepts "inf" and "nan", which is why the value is tested even when no
    // error came back.
    if (error != std::errc() || !std::isfinite(value) || std::fabs(value) > CCreditsScreen::kNumberLimit)
        return 0.0f;
    return value;
}

// The word at the index of a line split at single blanks; empty when missing.
std::string_view CreditsWord(std::string_view line, size_t index) {
    // Each blank ends a word, so two in a row enclose an empty one: in "a  b" word 1 is empty and
    // word 2 is "b". The result is a view into the line and lives only as long as the line's text.
    size_t start = 0;
    for (size_t n = 0; n < index; ++n) {
        const size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos) return {};
        start = blank + 1;
    }
    const size_t blank = line.find(' ', start);
    return line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
}

} // namespace

CCreditsScreen::CCreditsScreen(CInterface3D* owner, bool fromMenu, std::string_view movieName)
    : CInterfaceScreen(owner), m_fromMenu(fromMenu), m_movieName(movieName) {}

CCreditsScreen::~CCreditsScreen() = default;

// For example "#scroll 2 cast Actors" gives a scrolling page with speed 2, entry "cast" and title
// "Actors". The title is a single word, so anything after a further blank is ignored. A line feed
// at the very end adds one more page with nothing set, which passes at once.
std::vector<SCreditsPage> CCreditsScreen::ParseCreditsScript(std::string_view text) {
    std::vector<SCreditsPage> pages;
    if (text.empty()) return pages;
    std::string lines;
    lines.reserve(text.size());
    for (char c : text)
        if (c != '\r') lines.push_back(c);
    std::string_view rest = lines;
    for (;;) {
        const size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        SCreditsPage page;
        page.scroll = StringEqualsIgnoreCase(CreditsWord(line, 0), kScrollKind);
        page.number = CreditsNumber(CreditsWord(line, 1));
        page.entry = CreditsWord(line, 2);
        page.title = CreditsWord(line, 3);
        pages.push_back(std::move(page));
        // The test stands after the push so that a last line without a feed still becomes a page.
        // It must also come before the next line, where npos + 1 would wrap to 0 and the loop
        // would never end.
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    return pages;
}

// Fills the page list from the script and leaves the archive open, because ShowNextPage loads the
// text of each page from it later. DestroyScreen closes it.
void CCreditsScreen::ReadPages() {
    m_pages.clear();
    m_position = 0;
    const std::string path = GetSettings().resourcesPath + std::string(kArchiveName);
    // A missing archive gives no pages; opening one that is not there would be fatal.
    if (!platform::FileExists(path)) {
        WarningPrint("The credits archive \"%s\" is missing; the credits show no pages.\n",
                     platform::ToNativePath(path).c_str());
        return;
    }
    // A damaged archive is told by the archive reader itself.
    m_archiveOpen = m_archive.OpenResource(path.c_str(), false) == 1;
    if (!m_archiveOpen) return;
    m_archivePath = path;
    uint32_t size = 0;
    const uint8_t* script = m_archive.GetResource(kScriptEntry, &size);
    if (script)
        m_pages = ParseCreditsScript({reinterpret_cast<const char*>(script), size});
    else
        WarningPrint("The credits archive \"%s\" holds no \"%.*s\"; the credits show no pages.\n",
                     platform::ToNativePath(path).c_str(), static_cast<int>(kScriptEntry.size()),
                     kScriptEntry.data());
    // The pages hold their own copies of the words, so the script can be given back here while the
    // archive stays open.
    m_archive.CloseFile(script);
}

void CCreditsScreen::CreateScreen() {
    m_rect = {0, 0, 800, 600};
    CGameFlow& flow = GetGameFlow();
    // Only the credits at the end of a game silence the sounds and the music.
    if (!m_fromMenu) {
        if (CSoundManager* sounds = GetWorldClient().GetSoundManager()) sounds->StopAllSounds(1);
        if (CMusicSystem* music = GetWorldClient().GetMusic()) music->Stop();
    }
    GetMouseCursor().Show(false);
    PlayMovieSet(m_movieName + "fin", true, false, 1, 1);

    // The state has to be read before it is changed, or the teardown would restore the wrong one.
    m_savedScreenSaver = platform::IsScreenSaverActive();
    platform::SetScreenSaverActive(false);

    ReadPages();

    auto window = std::make_unique<CRichEditWindow>(*m_owner, kTextRect);
    window->SetVisible(false, false);
    // The surface list takes over the window, so the plain pointer is taken before the move. It is
    // for use only and must not be deleted here.
    m_window = window.get();
    AddSurface(std::move(window));
    m_title = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, kTitleRect, CInterfaceSurface::kTransparent));

    if (m_fromMenu) flow.SetServerPaused(false);

    if (CVisualizator* renderer = GetVisualizator()) {
        m_savedBackground = renderer->GetBackgroundColour();
        renderer->SetBackgroundColour(0);
    }
    // Tells DestroyScreen that there are saved values to put back; without it a teardown would
    // apply the defaults of the members.
    m_stateSaved = true;

    // The movie leaves the sounds playing: from the menu its music goes on under it.
    // A movie that cannot be opened is told by Open; the pages then scroll without it.
    (void)m_video.Open(flow.GetCdRomPath() + "Movies\\" + m_movieName + ".bik", 0);
    m_done = false;
    m_closing = false;
    // A switch time of 0 lets the first Draw show the first page without waiting.
    m_nextSwitch = 0.0f;
}

void CCreditsScreen::DestroyScreen() {
    m_pages.clear();
    m_position = 0;
    m_video.Close();
    if (m_archiveOpen) m_archive.CloseResource();
    m_archiveOpen = false;
    // Clearing the flag afterwards keeps a second teardown from restoring the state again.
    if (m_stateSaved) {
        platform::SetScreenSaverActive(m_savedScreenSaver);
        if (CVisualizator* renderer = GetVisualizator()) renderer->SetBackgroundColour(m_savedBackground);
        m_stateSaved = false;
    }
    // Undoes the not-ready state that Draw sets at the ordinary end and the hidden cursor from
    // CreateScreen, whichever way the screen was closed.
    SetScreenReady(true);
    GetMouseCursor().Show(true);
}

// Hides the old page, then shows the next one or, past the last, sets m_done. While the movie
// outlasts the pages, Draw keeps coming here and only this ending is repeated.
void CCreditsScreen::ShowNextPage(float now) {
    // A scrolling page leaves this at 0, so it is held only by the scroll itself; a still page
    // sets its own time below.
    m_nextSwitch = 0.0f;
    m_window->SetVisible(false, false);
    m_title->SetVisible(false, false);
    if (m_position >= m_pages.size()) {
        m_done = true;
        return;
    }
    const SCreditsPage& page = m_pages[m_position++];
    // A missing entry leaves the last page's text. An empty line of the script names
    // none: its page only passes.
    if (m_archiveOpen && !m_window->LoadEntry(m_archive, page.entry) && !page.entry.empty())
        WarningPrint("The credits archive \"%s\" holds no page \"%s\"; the page before stays shown.\n",
                     platform::ToNativePath(m_archivePath).c_str(), page.entry.c_str());
    m_window->StartScroll(0.0f, false);
    if (page.scroll) {
        m_window->StartScroll(page.number, true);
        m_title->Clear();
        m_title->DrawText(page.title, {}, kTitleFont, kTitleColour,
                          platform::kDtCenter | platform::kDtVCenter | platform::kDtSingleLine, false);
        m_title->SetVisible(true, false);
    } else {
        // With client time 120 and a number of 50, the page stays until 170. A number of 0 lets
        // the next Draw move on. The title stays hidden on still pages.
        m_nextSwitch = now + page.number;
    }
    m_window->SetVisible(true, false);
}

bool CCreditsScreen::Draw(CVisualizator* renderer) {
    if (m_closing) return CInterfaceScreen::Draw(renderer);
    const float now = GetGameFlow().GetClientTime();
    if (now >= m_nextSwitch && !m_window->IsScrolling()) ShowNextPage(now);
    // The movie advances on every Draw, before the test for the end, so it keeps moving while the
    // pages change.
    const bool movieRuns = m_video.Update(false);
    if (movieRuns || !m_done) return CInterfaceScreen::Draw(renderer);
    m_video.Close();
    PlayMovieSet(m_movieName + "fout", true, false, 1, 1);
    // Nothing is drawn until the next screen is up.
    SetScreenReady(false);
    CloseCredits();
    return true;
}

void CCreditsScreen::CloseCredits() {
    if (m_closing) return;
    // Set before the calls below, so that a request coming back in during the closing returns at
    // once.
    m_closing = true;
    if (m_fromMenu)
        m_owner->CloseTopScreen(kClosedResult);
    else
        GetGameFlow().CloseNetworkGame();
}

// The result is not looked at: any closed child ends the background movie, while the pages go on
// by their own timing.
void CCreditsScreen::OnChildClosed(int32_t /*result*/) {
    m_video.Close();
}

void CCreditsScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
    CloseCredits();
    SetHandled(true);
}

void CCreditsScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    using namespace platform;
    // Other keys get no more than the base class's handling and are not marked as handled here.
    if (virtualKey != static_cast<int32_t>(VK_RETURN) && virtualKey != static_cast<int32_t>(VK_ESCAPE) &&
        virtualKey != static_cast<int32_t>(VK_SPACE))
        return;
    CloseCredits();
    SetHandled(true);
}
