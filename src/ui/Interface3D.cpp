/*
 * Runs the stack of interface screens and what goes with it: scaling, fonts, pictures of the
 * frame, tutorials, the console, the message log and warnings. Create comes first and Destroy
 * last; between them Update, the drawing calls and the input messages take turns. SetScreen and
 * ActivateScreen replace the whole stack, while PushScreen lays one screen over it. CloseTopScreen
 * only leaves a request, which Update carries out when no screen is in the middle of a call. The
 * top screen alone is updated, drawn and given the keyboard; the mouse goes first to a capture
 * listener if one is set. m_pictureState links pushing, drawing and closing, since a push asks for
 * a picture that the next drawn frame takes.
 */
#include "ui/Interface3D.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "app/ApplicationState.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/Fatal.h"
#include "core/IniFile.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "core/TextFormat.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/GfxDevice3D.h"
#include "platform/WindowMessages.h"
#include "render/Dib.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "ui/BattleScreen.h"
#include "ui/CampScreen.h"
#include "ui/ConsoleCommands.h"
#include "ui/ConsoleStream.h"
#include "ui/ConsoleWindow.h"
#include "ui/ConversationScreen.h"
#include "ui/CreditsScreen.h"
#include "ui/ExchangeScreen.h"
#include "ui/GlobalMapScreen.h"
#include "ui/InterfaceScreen.h"
#include "ui/InterfaceSurface.h"
#include "ui/KeyBindings.h"
#include "ui/MainMenuScreen.h"
#include "ui/MessageBox.h"
#include "ui/MessageLog.h"
#include "ui/MouseCursor.h"
#include "ui/ScreenFade.h"
#include "ui/StatisticsPanel.h"
#include "ui/TextManager.h"
#include "ui/TutorialScreen.h"
#include "ui/ViewScreen.h"
#include "world/EntryPoint.h"
#include "world/FramePresentation.h"
#include "world/WindowProc.h"

namespace {
// False from the moment the stack is emptied until Install has put the next screen on it.
bool g_screenReady = true;

// Screens are laid out in this space whatever the display size. The constants are 64-bit so that
// the products in Scale are formed in 64 bits and cannot overflow an int32_t.
constexpr int64_t kInterfaceWidth = 800;
constexpr int64_t kInterfaceHeight = 600;
// The largest "config\tutorial.ini" read; the rest is ignored.
constexpr size_t kMaxTutorialFileSize = 1 << 20;
// Keys by scan code (0x100 for extended keys), whatever the keyboard layout.
constexpr int32_t kConsoleKey = 0x29;
constexpr int32_t kScreenshotKey = 0x46;
// Set in a key message's flags when the key was already down: an auto-repeat.
constexpr int32_t kKeyPreviousStateBit = 0x4000;

// Multiplies before dividing and drops the fraction, so going there and back may lose a unit: at a
// screen width of 1024, interface 5 gives 5 * 1024 / 800 = 6, and 6 * 800 / 1024 = 4 on the way
// back. A source size of 0 or less gives the value unchanged instead of a division by zero.
int32_t Scale(int32_t value, int64_t to, int64_t from) {
    return from > 0 ? static_cast<int32_t>(value * to / from) : value;
}

// The statistics panel is a debugging aid: ZEMBRITH_STATS=1 shows it.
bool StatisticsWanted() {
    const char* value = std::getenv("ZEMBRITH_STATS");
    return value && std::strcmp(value, "1") == 0;
}

void SetCursor(int32_t index) {
    GetMouseCursor().SetCursor(index);
}

// The client link exists and has left its connected state.
bool ClientLinkLost() {
    // No link at all does not count as lost; a link in any state but kActive does.
    const CGameClientLink* link = GetGameClientLink();
    return link && link->GetState() != CNetClientLink::kActive;
}

// The line feed is missing here because ParseTutorialPages has already cut the lines at it. The
// carriage return counts as blank, so lines ending in "\r\n" give the same words.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The blank-separated words of a line (runs of blanks count as one).
std::vector<std::string_view> SplitWords(std::string_view line) {
    // The words are views into the line and live only as long as the text behind it; a caller that
    // keeps one has to copy it.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        // Blanks at the end of the line leave an empty word here, which is not added.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

} // namespace

CInterface3D::CInterface3D() = default;

// Defaulted here, where the classes owned by the unique_ptr members are complete types, as their
// deletion needs.
CInterface3D::~CInterface3D() = default;

CDXDirectDraw* CInterface3D::GetDirectDraw() const {
    return m_device;
}

// Each side falls back on its own when it is not above 0, which keeps the divisors of the
// conversions to interface units valid.
void CInterface3D::SetScreenSize(int32_t width, int32_t height) {
    m_screenWidth = width > 0 ? width : 800;
    m_screenHeight = height > 0 ? height : 600;
}

// Each edge is scaled by itself, not the width and height, so two rectangles that touch in
// interface units still touch on the screen.
platform::SRect CInterface3D::ScaleRectToScreen(const platform::SRect& rect) const {
    return {Scale(rect.left, m_screenWidth, kInterfaceWidth),
            Scale(rect.top, m_screenHeight, kInterfaceHeight),
            Scale(rect.right, m_screenWidth, kInterfaceWidth),
            Scale(rect.bottom, m_screenHeight, kInterfaceHeight)};
}

platform::SRect CInterface3D::ScaleRectToInterface(const platform::SRect& rect) const {
    return {Scale(rect.left, kInterfaceWidth, m_screenWidth),
            Scale(rect.top, kInterfaceHeight, m_screenHeight),
            Scale(rect.right, kInterfaceWidth, m_screenWidth),
            Scale(rect.bottom, kInterfaceHeight, m_screenHeight)};
}

void CInterface3D::ScalePointToScreen(int32_t& x, int32_t& y) const {
    x = Scale(x, m_screenWidth, kInterfaceWidth);
    y = Scale(y, m_screenHeight, kInterfaceHeight);
}

void CInterface3D::ScalePointToInterface(int32_t& x, int32_t& y) const {
    x = Scale(x, kInterfaceWidth, m_screenWidth);
    y = Scale(y, kInterfaceHeight, m_screenHeight);
}

// Null for an index outside the array, and also before Create has made the fonts or after Destroy
// has released them.
const platform::CFont* CInterface3D::GetFont(int32_t index) const {
    return index >= 0 && index < static_cast<int32_t>(m_fonts.size())
               ? m_fonts[static_cast<size_t>(index)].get()
               : nullptr;
}

// The fonts are sized for the real screen, so the text is measured in pixels and the result
// converted to interface units, with the fraction dropped. A missing font gives an empty size.
platform::SSize CInterface3D::GetTextExtent(std::string_view text, int32_t fontIndex) const {
    const platform::CFont* font = GetFont(fontIndex);
    if (!font) return {};
    const platform::SSize pixels = font->GetTextExtent(text);
    return {Scale(pixels.cx, kInterfaceWidth, m_screenWidth),
            Scale(pixels.cy, kInterfaceHeight, m_screenHeight)};
}

// The order matters at the start: the screen size is taken from the device first, because the font
// sizes are worked out from the width. A null device is accepted; the size then stays as it was
// and SetRenderStates does nothing.
void CInterface3D::Create(CDXDirect3DDevice* device) {
    m_device = device;
    if (device && device->GetRenderSurface())
        SetScreenSize(static_cast<int32_t>(device->GetRenderSurface()->GetWidth()),
                      static_cast<int32_t>(device->GetRenderSurface()->GetHeight()));

    // The letter size follows the screen width, not the display's dots per inch: the
    // probe's height gives the factor that a point font has on this display.
    std::unique_ptr<platform::CFont> probe = platform::CFont::CreatePointFont("Times New Roman", 750);
    if (!probe) ReportFatalError("CInterface3D::Create.\n Cannot create font.\n");
    // A probe 100 units high gives k = 1, and a screen 800 wide then gets fonts of about 104, 112
    // and 144 tenths of a point, since 0.00125 is 1 / 800. At 1600 wide the sizes double. The
    // logical height may be negative, hence the absolute value.
    const double k = std::abs(probe->LogicalHeight()) * 0.01;
    // Indexed along with m_fonts, so it needs an entry for each font. The positions are the font
    // numbers that callers pass, such as 1 for the frame rate and 2 for a notice.
    static constexpr int32_t kSizes[] = {104, 112, 144};
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        const auto tenths = static_cast<int>(m_screenWidth * kSizes[i] * 0.00125 / k);
        m_fonts[i] = platform::CFont::CreatePointFont("Times New Roman", tenths);
        if (!m_fonts[i]) ReportFatalError("CInterface3D::Create.\n Cannot create font.\n");
    }
    // The keyboard layout stays the system's; the "Keyboard Layout" setting is kept.

    m_console = std::make_unique<CConsoleWindow>(this);
    GetStatisticsPanel().Attach(this);
    if (StatisticsWanted()) GetStatisticsPanel().Show(true);
    m_messageLog = std::make_unique<CMessageLog>(this);

    m_captureListener = nullptr;
    DeletePictures();
    m_savePicture.clear();
    m_pausedBeforePush = false;
    m_noticeSurface = nullptr;
    m_pendingScreen.reset();
    m_closeAllRequested = false;
    m_closeTopRequested = false;
    ClearModifiers();
    m_fade = std::make_unique<CScreenFade>();
    ResetPanelStates();

    ReadTutorialFile();
    tutorialPage = 0;
    m_fpsSurface.reset();
    m_fpsTime = platform::TimeGetTime();
    m_fpsFrames = 0;
    m_watchConnection = false;
    m_consoleOpen = false;
    m_autosaveRequested = false;
    LoadKeyBindings();
    m_created = true;
    // Warnings go to the interface's own box once it has a screen to show it over.
    SetWarningBoxHandler([this](const std::string& text) {
        // False tells the caller that no box was shown. Without a screen there would be nothing to
        // lay the box over.
        if (!m_created || m_screens.empty()) return false;
        ShowWarningMessage(text);
        return true;
    });
}

void CInterface3D::Destroy() {
    // The handler holds a pointer to this object and would push a box onto the stack while it is
    // being taken down. It goes first, so a warning from the file writing below cannot reach it
    // either.
    SetWarningBoxHandler(nullptr);
    SetCursor(kCursorWait);
    EmptyStack();
    ResetInputState();
    PumpMessages();
    SetScreenReady(false);
    // Only what Create has loaded is written back. A Destroy without a Create, or a second one,
    // leaves the files alone.
    if (m_created) {
        WriteTutorialFile();
        SaveKeyBindings();
    }

    m_fpsSurface.reset();
    m_pendingScreen.reset();
    DeletePictures();
    m_savePicture.clear();
    GetStatisticsPanel().Release();
    m_messageLog.reset();
    m_console.reset();
    for (auto& font : m_fonts) font.reset();
    m_fade.reset();
    m_device = nullptr;
    m_consoleOpen = false;
    m_autosaveRequested = false;
    // EmptyStack may just have filled this list, but no further screen will come to show the
    // warnings over.
    m_keptWarnings.clear();
    requestedTutorials.clear();
    m_created = false;
}

void CInterface3D::SetScreen(int32_t id) {
    // Ids without a screen (0, 6, above 9) leave the stack as it is.
    if (id < 1 || id > 9 || id == 6) return;
    // The id of the screen being left is handed to the global map screen alone. Pushed screens do
    // not change m_screenId, so it names the last screen set here and not what lies on top.
    const int32_t previousId = std::exchange(m_screenId, id);
    if (id == 1) ActivateScreen(std::make_unique<CBattleScreen>(this));
    if (id == 2) ActivateScreen(std::make_unique<CMainMenuScreen>(this));
    if (id == 3) ActivateScreen(std::make_unique<CConversationScreen>(this));
    if (id == 4) ActivateScreen(std::make_unique<CGlobalMapScreen>(this, previousId));
    if (id == 5) ActivateScreen(std::make_unique<CCampScreen>(this));
    if (id == 7) ActivateScreen(std::make_unique<CViewScreen>(this));
    if (id == 8) ActivateScreen(std::make_unique<CCreditsScreen>(this, false, "Crdt"));
    if (id == 9) ActivateScreen(std::make_unique<CExchangeScreen>(this));
    // For a run with "-debug": the activation dropped the input that came before it; what
    // comes from here on reaches the new screen.
    DebugPrint("Screen %d takes input\n", id);
}

// The new screen is already constructed when this runs, but its CreateScreen is called from
// Install, after the old stack is gone. Work that must not overlap with the old screens belongs in
// CreateScreen, not in a constructor.
void CInterface3D::ActivateScreen(std::unique_ptr<CInterfaceScreen> screen) {
    // A close-all request still open is served now. Left standing, it would be carried out by the
    // next Update or DrawScreens and take the new screen with it.
    if (m_closeAllRequested) {
        m_closeAllRequested = false;
        CloseAllScreens();
    }
    SetCursor(kCursorWait);
    m_picture.reset();
    m_storedPicture.reset();
    m_pictureState = 0;
    m_pausedBeforePush = false;
    GetGameFlow().SetServerPaused(false);
    EmptyStack();
    // The stack is empty here, so this clears only the modifier flags; EmptyStack has already
    // reset the input of each screen.
    ResetInputState();
    // Messages still waiting are taken while the stack is empty, so a click or key meant for the
    // old screen does not arrive at the new one.
    PumpMessages();
    SetScreenReady(false);
    if (!screen) ReportFatalError("Cannot activate NULL interface screen\n");
    Install(std::move(screen));
    // Warnings not yet read outlive the screens they were shown over.
    for (const std::string& text : std::exchange(m_keptWarnings, {})) ShowWarningMessage(text);
}

// With grab and savePicture, the first push over the base screen takes a greyed picture and the
// small one for a saved game; later pushes go on using it. With grab alone, every push takes a new
// picture in colour and puts the one held aside. Without grab nothing is captured.
void CInterface3D::PushScreen(std::unique_ptr<CInterfaceScreen> screen, bool grab, bool savePicture) {
    SetCursor(kCursorWait);
    if (grab && !savePicture) {
        m_pictureState = 3;
        // The frame is drawn while the old top is still visible and the new screen not yet on the
        // stack, so the picture shows what the player was looking at. It is not presented.
        DrawFrameAtOnce(false);
    }
    // Only the first push over the base screen notes the pause state and pauses. Deeper pushes
    // would note the pause made here, and the game would stay paused after the last one closed. A
    // network game is not paused.
    if (m_screens.size() == 1) {
        CGameFlow& flow = GetGameFlow();
        m_pausedBeforePush = flow.IsServerPaused();
        if (!flow.IsNetworkGame()) flow.SetServerPaused(true);
        if (grab && savePicture) {
            m_pictureState = 1;
            DrawFrameAtOnce(false);
        }
    }
    ClearModifiers();
    if (CInterfaceScreen* top = GetTopScreen()) {
        // The covered screen stays on the stack and is only hidden; Update shows it again when the
        // one above closes.
        top->ResetInput();
        top->ApplyVisibility(false);
    }
    if (!screen) ReportFatalError("Cannot activate NULL interface screen\n");
    Install(std::move(screen));
}

void CInterface3D::Install(std::unique_ptr<CInterfaceScreen> screen) {
    // The screen is on the stack before CreateScreen runs, so GetTopScreen already answers it
    // there. The plain pointer stays good even if another push makes the vector grow, since only
    // the owning pointers move.
    CInterfaceScreen* added = m_screens.emplace_back(std::move(screen)).get();
    SetRenderStates();
    SetScreenReady(true);
    added->CreateScreen();
    PumpMessages();
    // A capture left from the former top, or set while messages were pumped, would keep the mouse
    // away from the new screen.
    m_captureListener = nullptr;
    SetCursor(kCursorDefault);
}

// Blends by the source's alpha and tests alpha against a reference of 128. Install sets these
// again for each screen, so changes made to them under an earlier screen do not carry over.
void CInterface3D::SetRenderStates() {
    if (!m_device) return;
    using namespace platform;
    m_device->SetRenderState(kRsAlphaBlendEnable, 1);
    m_device->SetRenderState(kRsAlphaTestEnable, 1);
    m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    m_device->SetRenderState(kRsAlphaRef, 128);
}

// Only notes the request, because it may be called from within the very screen that is to go;
// Update destroys it later. Two calls before the next Update close one screen, with the second
// result. The result goes to the OnChildClosed of the screen below.
void CInterface3D::CloseTopScreen(int32_t result) {
    m_closeTopRequested = true;
    m_closeResult = result;
}

CInterfaceScreen* CInterface3D::GetTopScreen() const {
    return m_screens.empty() ? nullptr : m_screens.back().get();
}

CInterfaceScreen* CInterface3D::GetBottomScreen() const {
    return m_screens.empty() ? nullptr : m_screens.front().get();
}

// Held until the next Update, so a screen can ask for its successor from its own code. A second
// call before then replaces the first screen, which is destroyed without having been shown.
void CInterface3D::SetPendingScreen(std::unique_ptr<CInterfaceScreen> screen) {
    SetCursor(kCursorWait);
    m_pendingScreen = std::move(screen);
}

void CInterface3D::EmptyStack() {
    // The warnings the player has not closed are kept for the next screen, in the order
    // they were shown.
    const size_t keptBefore = m_keptWarnings.size();
    while (!m_screens.empty()) {
        CInterfaceScreen* top = m_screens.back().get();
        // The stack is taken down from the top, yet each text goes in at the same place, before
        // those just added. With box A under box B, B is inserted first and then A ahead of it,
        // giving A, B. Warnings kept from an earlier call stay in front.
        if (const auto* box = dynamic_cast<const CMessageBoxScreen*>(top); box && box->IsKeptAcrossScreens())
            m_keptWarnings.insert(m_keptWarnings.begin() + static_cast<std::ptrdiff_t>(keptBefore),
                                  box->GetText());
        top->ResetInput();
        top->DestroyScreen();
        m_screens.pop_back();
    }
    // A capture listener lives in a screen's element.
    m_captureListener = nullptr;
}

// Closes at once, so no screen of the stack may be in the middle of a call. From within a screen
// the way is a request that Update or DrawScreens serves.
void CInterface3D::CloseAllScreens() {
    SetCursor(kCursorWait);
    EmptyStack();
    ClearModifiers();
    PumpMessages();
    SetScreenReady(false);
}

void CInterface3D::HandleCloseAllRequest() {
    if (!m_closeAllRequested) return;
    m_closeAllRequested = false;
    // The wait cursor stays until the next screen is activated.
    SetCursor(kCursorWait);
    EmptyStack();
    ResetInputState();
    PumpMessages();
    SetScreenReady(false);
}

// The steps build on each other: closing the top, then an autosave by whatever is on top now,
// closing all, the pending screen, the pointer, and last the top screen's own update, which can
// therefore rely on the current pointer position.
void CInterface3D::Update() {
    CGameFlow& flow = GetGameFlow();
    // A screen's OnChildClosed may ask to close again: that closes in this Update too.
    while (m_closeTopRequested) {
        // Cleared before OnChildClosed is called, so a request made there is seen by the loop and
        // not wiped out.
        m_closeTopRequested = false;
        SetCursor(kCursorWait);
        ClearModifiers();
        if (CInterfaceScreen* top = GetTopScreen()) {
            top->ResetInput();
            top->DestroyScreen();
            // The capture listener may be this screen or one of its elements: it goes before they do.
            m_captureListener = nullptr;
            m_screens.pop_back();
        }
        PumpMessages();
        // The closing screen lay over a picture of its own. The one put aside by CaptureBackground
        // comes back and is made resident again; when there was none, the state returns to 0.
        if (m_pictureState == 4) {
            m_picture = std::move(m_storedPicture);
            if (m_picture) m_picture->SetResident(true);
            m_pictureState = m_picture ? 2 : 0;
        }
        // Only the base screen is left: it draws itself, so the pictures go, and the pause returns
        // to what it was before the first push. A game that was already paused then stays paused.
        if (m_screens.size() == 1) {
            m_picture.reset();
            m_savePicture.clear();
            m_pictureState = 0;
            if (!flow.IsNetworkGame()) flow.SetServerPaused(m_pausedBeforePush);
            m_pausedBeforePush = false;
        }
        if (CInterfaceScreen* top = GetTopScreen()) {
            top->ApplyVisibility(true);
            top->OnChildClosed(m_closeResult);
        } else {
            // Nothing is left to draw.
            SetScreenReady(false);
        }
        // The result of the lost-connection box pushed further down. The links are dropped here,
        // and the stack is emptied by HandleCloseAllRequest later in this same Update.
        if (m_closeResult == (kDisconnectBox | 1)) {
            m_closeAllRequested = true;
            flow.DropLinks();
            flow.CloseNetworkGame();
        }
        m_captureListener = nullptr;
        SetCursor(kCursorDefault);
    }

    // The request stays open while DoAutosave answers false or there is no screen, and is tried
    // again at the next Update.
    if (m_autosaveRequested)
        if (CInterfaceScreen* top = GetTopScreen()) m_autosaveRequested = !top->DoAutosave();
    HandleCloseAllRequest();
    // The member is emptied as the argument is passed, so a screen that asks for a successor while
    // it is being created sets a new request for the next Update.
    if (m_pendingScreen) ActivateScreen(std::move(m_pendingScreen));
    // The pointer is where the software cursor is drawn; without one, where the last
    // mouse message put it.
    if (const CMouseCursor& cursor = GetMouseCursor(); cursor.IsInitialised()) {
        cursor.GetPosition(m_pointerX, m_pointerY);
    } else {
        m_pointerX = m_mouseX;
        m_pointerY = m_mouseY;
    }
    if (m_watchConnection && flow.IsNetworkGame() && ClientLinkLost()) {
        // Cleared first so that the box is pushed once and not at every Update while the link
        // stays lost. The top screen is not updated in this pass.
        m_watchConnection = false;
        PushScreen(std::make_unique<CMessageBoxScreen>(this, "disconnect", "disconnect_msg", kDisconnectBox,
                                                       CMessageBoxScreen::kOk, 1),
                   true, true);
    } else if (CInterfaceScreen* top = GetTopScreen()) {
        top->Update();
    }
    if (m_messageLog) m_messageLog->Update();
}

// Draws a frame in the middle of another call, for a capture or a notice. With present false the
// frame serves CaptureBackground alone. The flag keeps DrawScreens from emptying the stack under
// the caller.
void CInterface3D::DrawFrameAtOnce(bool present) {
    m_drawingAtOnce = true;
    PresentFrame(present, true);
    m_drawingAtOnce = false;
}

bool CInterface3D::DrawScreens() {
    // A frame drawn at once runs inside a screen's own call (a push, a notice): the
    // screens must stay until that call returns.
    if (!m_drawingAtOnce) HandleCloseAllRequest();
    // Screens below the top are not drawn; they are seen only through this picture. State 1 is
    // left out because the picture it asks for is still to be taken from this frame.
    if (m_pictureState >= 2 && m_pictureState <= 4 && m_picture) m_picture->BlitToScreen();
    CVisualizator* renderer = GetVisualizator();
    if (CInterfaceScreen* top = GetTopScreen()) top->Draw(renderer);
    if (m_fade) m_fade->Draw(renderer);
    return true;
}

void CInterface3D::DrawOverlays() {
    CStatisticsPanel& panel = GetStatisticsPanel();
    panel.SetValue("surface stored", std::to_string(CInterfaceSurface::GetStoredBytes()));
    panel.SetValue("surface alloc", std::to_string(CInterfaceSurface::GetAllocatedBytes()));
    // The top screen may be gone by now, since DrawScreens can serve a close-all request in the
    // same frame.
    if (CInterfaceScreen* top = GetTopScreen()) {
        top->DrawSurfaces();
        top->UpdateHover();
    }
    if (m_noticeSurface) m_noticeSurface->BlitToScreen();
    // Taken after the top screen's surfaces and before the message log, statistics, frame rate and
    // console, so that none of those end up in the picture or in the saved game.
    CaptureBackground();
    // The log shows only in a network game and only while nothing lies over the base screen.
    if (m_messageLog && m_screens.size() == 1 && GetGameFlow().IsNetworkGame()) m_messageLog->DrawSurfaces();
    panel.Refresh();
    DrawFrameRate();
    if (m_fpsSurface) m_fpsSurface->BlitToScreen();
    // The console lies over everything else.
    if (m_consoleOpen && m_console) m_console->Draw();
}

// May give null when the surface cannot be made; the callers go on without a picture. In the
// half-size case the surface is 400 x 300 and its draw rectangle brings it back to the full 800 x
// 600.
std::unique_ptr<CInterfaceSurface> CInterface3D::NewPicture() {
    using F = CInterfaceSurface;
    // On low video memory the frame is kept at half size and blitted stretched.
    if (!GetApplicationState().lowVideoMemory)
        return F::ConstructFromRect(*this, {0, 0, 800, 600}, F::kVisible);
    std::unique_ptr<F> picture = F::ConstructFromRect(*this, {0, 0, 400, 300}, F::kVisible | F::kStretched);
    if (picture) picture->SetDrawRect(0, 0, 800, 600);
    return picture;
}

// Serves the request left in m_pictureState and moves it on. State 0 is no picture, 1 asks for the
// greyed one and becomes 2, 3 asks for one in colour and becomes 4, where an older picture may be
// waiting in m_storedPicture. States 0, 2 and 4 do nothing here, so each request is served once.
void CInterface3D::CaptureBackground() {
    if (m_pictureState == 1) {
        if (!m_picture) m_picture = NewPicture();
        if (m_picture) {
            m_picture->CopyFromRenderSurface();
            // The small picture for the saved game is taken before the greying, so it keeps its
            // colours.
            m_savePicture = m_picture->CaptureScaled(kSavePictureWidth, kSavePictureHeight);
            m_picture->Desaturate();
        }
        // The state moves on even when no surface could be made, or every later frame would try
        // again. DrawScreens tests the pointer as well as the state.
        m_pictureState = 2;
    } else if (m_pictureState == 3) {
        if (m_picture) {
            // The older picture is not drawn while it is put aside, so it need not stay resident;
            // Update reverses this when it comes back.
            m_picture->SetResident(false);
            m_storedPicture = std::move(m_picture);
        }
        m_picture = NewPicture();
        if (m_picture) m_picture->CopyFromRenderSurface();
        m_pictureState = 4;
    }
}

void CInterface3D::DeletePictures() {
    m_picture.reset();
    m_storedPicture.reset();
    m_pictureState = 0;
}

// Counts frames even while the display is off, so the first figure after ShowFPS covers a normal
// interval.
void CInterface3D::DrawFrameRate() {
    ++m_fpsFrames;
    const uint32_t now = platform::TimeGetTime();
    // The unsigned difference stays right when the millisecond clock wraps round to 0.
    const uint32_t elapsed = now - m_fpsTime;
    if (elapsed <= 400) return;
    if (m_fpsSurface) {
        m_fpsSurface->Clear();
        const platform::SRect rect{0, 0, 60, 18};
        m_fpsSurface->DrawText("FPS:", rect, 1, 0xFFFFFF, platform::kDtLeft, true);
        // The average over the interval: 25 frames in 500 ms give 25 * 1000 / 500 = 50.0. The
        // figure is renewed only after more than 400 ms, which keeps it readable.
        const double rate = m_fpsFrames * 1000.0 / elapsed;
        m_fpsSurface->DrawText(FormatLimitedF("%.1f", rate), rect, 1, 0xFFFFFF, platform::kDtRight, true);
    }
    m_fpsTime = now;
    m_fpsFrames = 0;
}

void CInterface3D::ResetInputState() {
    ClearModifiers();
    if (CInterfaceScreen* top = GetTopScreen()) top->ResetInput();
}

void CInterface3D::ClearModifiers() {
    m_ctrlDown = m_shiftDown = m_altDown = m_leftDoubleClick = m_rightButtonDown = false;
}

// Draws one frame with the text across the middle and presents it at once. The text then stays on
// the screen until the next frame is presented.
void CInterface3D::ShowNotice(std::string_view text) {
    std::unique_ptr<CInterfaceSurface> surface = CInterfaceSurface::ConstructFromRect(
        *this, {0, 280, 800, 320}, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent);
    if (!surface) return;
    surface->Clear();
    surface->DrawText(text, {0, 0, 800, 40}, 2, 0x00FF00,
                      platform::kDtCenter | platform::kDtVCenter | platform::kDtSingleLine, true);
    // A borrowed pointer for the length of one frame. It has to be cleared before the surface goes
    // at the end of this method, as DrawOverlays would use it again.
    m_noticeSurface = surface.get();
    DrawFrameAtOnce(true);
    m_noticeSurface = nullptr;
}

void CInterface3D::ShowFPS(bool on) {
    if (!on) {
        m_fpsSurface.reset();
        return;
    }
    // Switching on twice keeps the surface there is; DrawFrameRate writes into it when its
    // interval next ends.
    if (!m_fpsSurface)
        m_fpsSurface = CInterfaceSurface::ConstructFromRect(
            *this, {730, 10, 800, 28}, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent);
}

namespace {

// The tutorial hint screen over the stack, when the text store has the entry: a name
// without one would only open and close again, after a capture of the frame.
void PushTutorialScreen(CInterface3D& manager, bool sequence, const std::string& name, int32_t page) {
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (!texts || !texts->HasEntry("tutorial " + name)) return;
    // Grabs without savePicture: the hint lies over the frame in colour, and a picture already
    // held is put aside until the hint closes.
    manager.PushScreen(std::make_unique<CTutorialScreen>(&manager, sequence, name, page), true, false);
}

} // namespace

// Text printed before Create or after Destroy is dropped, as there is no console to take it.
void CInterface3D::ConsolePrint(std::string_view text) {
    if (m_console) m_console->AddText(text);
}

void CInterface3D::ToggleConsole() {
    m_consoleOpen = !m_consoleOpen;
    if (m_console) m_console->Show(m_consoleOpen);
}

void CInterface3D::SetConsoleRect(const platform::SRect& rect) {
    if (m_console) m_console->SetRect(rect);
}

void CInterface3D::SetConsoleHistory(int32_t lines) {
    if (m_console) m_console->SetHistoryDepth(lines);
}

// Shows the top screen's hint, by itself only the first time. On the first visit the name is added
// and page becomes -1, which lets the hint open if the setting allows; on the next the stored page
// is 0, and only a forced call opens it.
void CInterface3D::ShowTutorial(bool forced) {
    CInterfaceScreen* top = GetTopScreen();
    const char* name = top ? top->GetTutorialName() : nullptr;
    if (!name) return;
    // A name seen for the first time counts as shown from now on.
    const auto [entry, added] = m_tutorialPages.try_emplace(name, 0);
    const int32_t page = added ? -1 : entry->second;
    if (forced || (GetSettings().showTutorial != 0 && page == -1))
        PushTutorialScreen(*this, false, name, page);
}

// Unforced, it takes the next name from the queue and starts it at page 0. Forced, it opens the
// current one again at the page kept in tutorialPage.
void CInterface3D::ShowTutorialSequence(bool forced) {
    if (!forced) {
        if (requestedTutorials.empty()) return;
        currentTutorial = std::move(requestedTutorials.front());
        requestedTutorials.pop_front();
        tutorialPage = 0;
    }
    if (currentTutorial.empty()) return;
    // Tested after the name has left the queue, so with hints switched off a requested tutorial
    // still becomes the current one and a forced call can open it later.
    if (!forced && GetSettings().showTutorial == 0) return;
    PushTutorialScreen(*this, true, currentTutorial, tutorialPage);
}

// Answers the sound's id for StopSound, or -1 without a sound manager. StopSound ignores -1, so
// the result can be handed on unchecked.
int32_t CInterface3D::PlaySound(std::string_view fileName, bool loop) {
    CSoundManager* sound = GetSoundManager();
    return sound ? sound->PlaySound(fileName, 1000, 100, 0, loop, false, false, false) : -1;
}

void CInterface3D::StopSound(int32_t id) {
    if (id == -1) return;
    if (CSoundManager* sound = GetSoundManager()) sound->StopSound(id);
}

void CInterface3D::SetStatisticsRect(const platform::SRect& rect) {
    GetStatisticsPanel().SetRect(rect);
}

void CInterface3D::ResetPanelStates() {
    panelOpen = {};
    panelValue = {};
}

// The values go out bare, without names or lengths, so order and widths must match LoadState
// exactly. A new value belongs at the end, with a version test there.
void CInterface3D::SaveState(CStream& stream) const {
    for (bool open : panelOpen) stream.WriteUInt8(open ? 1 : 0);
    for (int32_t value : panelValue) stream.WriteInt32(value);
    // The old per-game tutorial list, always empty now.
    stream.WriteInt32(0);
    stream.WriteCString(currentTutorial);
    stream.WriteInt32(tutorialPage);
    stream.WriteCString(lastQuestName);
}

// Each version test marks where older streams end: two panel values before 71, three before 86, no
// page before 93, no quest name before 95. What a stream lacks keeps the value it had before the
// call. False means that the stream failed.
bool CInterface3D::LoadState(CStream& stream) {
    const int32_t version = stream.GetVersion();
    for (bool& open : panelOpen) open = stream.ReadUInt8() != 0;
    panelValue[0] = stream.ReadInt32();
    panelValue[1] = stream.ReadInt32();
    if (version < 71) return stream.IsOk();
    panelValue[2] = stream.ReadInt32();
    if (version < 86) return stream.IsOk();
    const int32_t count = stream.ReadInt32();
    // Damaged counts end with the stream.
    for (int32_t i = 0; i < count && stream.IsOk(); ++i) {
        // Entries of older saves are read only to get past them to the values that follow.
        stream.ReadCString();
        stream.ReadInt32();
    }
    currentTutorial = stream.ReadCString();
    if (version < 93) return stream.IsOk();
    tutorialPage = stream.ReadInt32();
    if (version < 95) return stream.IsOk();
    lastQuestName = stream.ReadCString();
    return stream.IsOk();
}

// Goes to the bottom screen, unlike the notifications further down, because a save can be made
// while other screens lie over the base.
void CInterface3D::SaveBaseScreenState() {
    if (CInterfaceScreen* bottom = GetBottomScreen()) bottom->SaveScreenState();
}

// Each line holds a name and a page number: "camp 2" gives page 2 for camp. Lines with fewer than
// two words are skipped, words after the second are ignored, and of two lines with the same name
// the later one counts.
CInterface3D::TutorialPages CInterface3D::ParseTutorialPages(std::string_view text) {
    TutorialPages pages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line feed. The start set below then passes the end of the
        // text, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> words = SplitWords(text.substr(start, end - start));
        if (words.size() >= 2) pages[std::string(words[0])] = ParseLeadingInt(words[1]);
        start = end + 1;
    }
    return pages;
}

// Writes what ParseTutorialPages reads. A name must not contain blanks, or it would be split when
// read back.
std::string CInterface3D::FormatTutorialPages(const TutorialPages& pages) {
    std::string text;
    for (const auto& [name, page] : pages) text += name + " " + std::to_string(page) + "\n";
    return text;
}

std::string CInterface3D::TutorialFilePath() const {
    return GetGameFlow().GetWorkPath() + std::string(kTutorialFile);
}

void CInterface3D::ReadTutorialFile() {
    m_tutorialPages.clear();
    m_tutorialPagesRead.clear();
    const std::string path = TutorialFilePath();
    // A missing list is a first run; one that is there but cannot be read is told, since
    // every hint would come again.
    if (!platform::PathExists(path)) return;
    platform::CFile file;
    std::string text(kMaxTutorialFileSize, '\0');
    const int64_t got = file.Open(path, platform::EFileMode::Read)
                            ? file.Read({reinterpret_cast<uint8_t*>(text.data()), text.size()})
                            : -1;
    // Covers both a file that did not open and one that failed while being read, as either leaves
    // a negative count.
    if (got < 0) {
        WarningPrint("The tutorials shown could not be read from \"%s\": %s.\n",
                     platform::ToNativePath(path).c_str(), std::strerror(file.LastError()));
        return;
    }
    text.resize(static_cast<size_t>(got));
    m_tutorialPages = ParseTutorialPages(text);
    // The list as it stands in the file; WriteTutorialFile compares with it to see whether
    // anything has to be written.
    m_tutorialPagesRead = m_tutorialPages;
}

void CInterface3D::WriteTutorialFile() const {
    // An unchanged list leaves the file as it is.
    if (m_tutorialPages == m_tutorialPagesRead) return;
    const std::string path = TutorialFilePath();
    // A folder that cannot be made fails the write below, which is told.
    (void)platform::CreateDirectory(GetGameFlow().GetWorkPath() + "config");
    if (!platform::ReplaceFileAtomically(platform::ResolvePath(path), FormatTutorialPages(m_tutorialPages)))
        WarningPrint("The tutorials shown could not be written to \"%s\".\n",
                     platform::ToNativePath(path).c_str());
}

// While a capture listener is set it takes every mouse message, which lets a drag go on outside
// its element. The keyboard does not pass through here, and an open console does not hold the
// mouse back. Null when there is neither listener nor screen.
CInputListener* CInterface3D::MouseReceiver() const {
    if (m_captureListener) return m_captureListener;
    return GetTopScreen();
}

void CInterface3D::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    // The low nine bits of the flags are the scan code and the extended-key bit: left Ctrl is
    // 0x1D, right Ctrl 0x100 + 0x1D = 0x11D. The console and screenshot keys are served first,
    // whoever has the keyboard.
    const int32_t key = keyFlags & 0x1FF;
    if (key == kConsoleKey) {
        ToggleConsole();
        return;
    }
    if (key == kScreenshotKey) {
        TakeScreenshot();
        return;
    }
    bool* modifier = nullptr;
    if (key == 0x1D || key == 0x11D)
        modifier = &m_ctrlDown;
    else if (key == 0x2A || key == 0x36)
        modifier = &m_shiftDown;
    else if (key == 0x38 || key == 0x138)
        modifier = &m_altDown;
    // The first press of a modifier sets its flag and then goes on to the receiver like any other
    // key.
    if (modifier) {
        // An auto-repeat of a modifier goes nowhere.
        if (keyFlags & kKeyPreviousStateBit) return;
        *modifier = true;
    }
    // The console comes before the chat line, and the chat line before the top screen. One
    // receiver gets the key, so typing in the console does not steer the game underneath.
    if (m_consoleOpen) {
        if (m_console) m_console->OnKeyDown(virtualKey, repeat, keyFlags);
        return;
    }
    // An open chat line implies that the message log exists, so the pointer needs no test here.
    if (IsChatInputOpen() && GetGameFlow().IsNetworkGame()) {
        m_messageLog->OnKeyDown(virtualKey, repeat, keyFlags);
        return;
    }
    CInterfaceScreen* top = GetTopScreen();
    if (!top) return;
    top->OnKeyDown(virtualKey, repeat, keyFlags);
    // The tutorial key shows the hint only when no receiver of the screen took it.
    if (!top->IsHandled() && GetKeyAction(key) == kActionTutorialScript) ShowTutorial(true);
}

void CInterface3D::OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    using namespace platform;
    // Either key of a pair releases its flag: they are cleared by the generic key.
    if (virtualKey == VK_SHIFT) m_shiftDown = false;
    if (virtualKey == VK_CONTROL) m_ctrlDown = false;
    if (virtualKey == VK_MENU) m_altDown = false;
    // The flags above are cleared whoever has the keyboard, so a modifier released over an open
    // console does not stay held. Unlike a press, a release reaches the top screen even while the
    // chat line is open, which lets a key held from before come up.
    if (m_consoleOpen) {
        if (m_console) m_console->OnKeyUp(virtualKey, repeat, keyFlags);
    } else if (CInterfaceScreen* top = GetTopScreen()) {
        top->OnKeyUp(virtualKey, repeat, keyFlags);
    }
}

void CInterface3D::OnChar(int32_t character, int32_t repeat, int32_t keyFlags) {
    // The console key types nothing.
    if ((keyFlags & 0x1FF) == kConsoleKey) return;
    // The same order of receivers as in OnKeyDown, so a key and the character it types arrive at
    // the same place.
    if (m_consoleOpen) {
        if (m_console) m_console->OnChar(character, repeat, keyFlags);
    } else if (IsChatInputOpen() && GetGameFlow().IsNetworkGame()) {
        m_messageLog->OnChar(character, repeat, keyFlags);
    } else if (CInterfaceScreen* top = GetTopScreen()) {
        top->OnChar(character, repeat, keyFlags);
    }
}

void CInterface3D::OpenChatInput() {
    if (m_messageLog && !m_messageLog->IsInputOpen()) m_messageLog->OpenInput(true);
}

void CInterface3D::CloseChatInput() {
    if (m_messageLog) m_messageLog->OpenInput(false);
}

bool CInterface3D::IsChatInputOpen() const {
    return m_messageLog && m_messageLog->IsInputOpen();
}

// Does nothing while the chat line is open.
void CInterface3D::ClearMessageLog() {
    if (m_messageLog && !m_messageLog->IsInputOpen()) m_messageLog->Clear();
}

// Writes a bitmap into the current folder and answers its name, or an empty string when the
// capture, the opening or the writing fails.
std::string CInterface3D::TakeScreenshot() {
    std::unique_ptr<CDib> dib = CDib::CreateFromDisplay(GetDirectDraw());
    if (!dib) return {};
    // Numbering goes on after the highest shot already in the folder, so that shots of
    // earlier runs are kept.
    int32_t next = 0;
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(".")) {
        const std::string& name = entry.name;
        // Twelve characters are "shot", four digits and ".bmp".
        if (entry.isDirectory || name.size() != 12 || !name.starts_with("shot") || !name.ends_with(".bmp"))
            continue;
        int32_t number = 0;
        const char* digits = name.c_str() + 4;
        // All four characters must be digits: "shot0007.bmp" makes the next number 8, while
        // "shot12a4.bmp" stops at the letter and is passed over. A folder without shots starts at
        // 0000.
        if (std::from_chars(digits, digits + 4, number).ptr == digits + 4 && number >= next)
            next = number + 1;
    }
    const std::string name = FormatLimitedF("shot%.4d.bmp", next);
    platform::CFile file;
    if (!file.Open(name, platform::EFileMode::Create)) {
        WarningPrint("The screenshot could not be written to \"%s\": %s.\n", name.c_str(),
                     std::strerror(errno));
        return {};
    }
    const bool written = dib->Write(file) != 0;
    file.Close();
    return written ? name : std::string();
}

void CInterface3D::OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) {
    // Kept in screen pixels. Update takes this position for the pointer when there is no software
    // cursor.
    m_mouseX = x;
    m_mouseY = y;
    if (CInputListener* receiver = MouseReceiver()) receiver->OnMouseMove(keyFlags, x, y);
}

void CInterface3D::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    m_leftDoubleClick = false;
    if (CInputListener* receiver = MouseReceiver()) receiver->OnLButtonDown(keyFlags, x, y);
}

void CInterface3D::OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) {
    if (CInputListener* receiver = MouseReceiver()) receiver->OnLButtonUp(keyFlags, x, y);
    // Cleared only after the receiver has had the release, so it can still tell that the release
    // ends a double click. The flag holds from the second press to here.
    m_leftDoubleClick = false;
}

void CInterface3D::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    m_leftDoubleClick = true;
    if (CInputListener* receiver = MouseReceiver()) receiver->OnLButtonDblClk(keyFlags, x, y);
}

void CInterface3D::OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    m_rightButtonDown = true;
    if (CInputListener* receiver = MouseReceiver()) receiver->OnRButtonDown(keyFlags, x, y);
}

void CInterface3D::OnRButtonUp(int32_t keyFlags, int32_t x, int32_t y) {
    // Cleared before the receiver is called, so the button already counts as up while the release
    // is handled.
    m_rightButtonDown = false;
    if (CInputListener* receiver = MouseReceiver()) receiver->OnRButtonUp(keyFlags, x, y);
}

void CInterface3D::OnRButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    // The system sends the double click in place of the second press, so it has to mark the button
    // as down too.
    m_rightButtonDown = true;
    if (CInputListener* receiver = MouseReceiver()) receiver->OnRButtonDblClk(keyFlags, x, y);
}

int32_t CInterface3D::OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) {
    CInputListener* receiver = MouseReceiver();
    return receiver ? receiver->OnMouseWheel(keyFlags, delta, x, y) : 0;
}

void ExecuteConsoleCommand(std::string_view line) {
    GetInterface3D().ExecuteConsoleLine(line);
}

void CInterface3D::AddLogMessage(int32_t /*number*/, std::string_view text) {
    if (m_messageLog) m_messageLog->AddLine(text);
}

namespace {

// The text key of each system message type.
constexpr const char* kSystemMessageKeys[] = {
    "lmp_player_connected", "lmp_player_disconnected",    "lmp_player_kicked",
    "lmp_player_banned",    "lmp_player_lost_connection", "lmp_quest_taken",
    "lmp_quest_canceled",   "lmp_quest_completed",        "lmp_zone_enabled",
    "lmp_zone_disabled",    "lmp_trade_requested",        "lmp_trade_canceled",
    "reserved_02"};

// A system message type's text: its key's text in the text store, with the argument
// filled in. Types without a key give nothing. Without a text store, or when the store
// lacks the key, the key is followed by the argument, so that the line still tells what
// happened and to whom.
class CSystemMessage {
public:
    explicit CSystemMessage(int32_t type) {
        // The type is the index into the table, so the order of the keys is fixed by the numbers
        // in use. A type outside it leaves key and text empty, and both Fill and Text then give an
        // empty string.
        if (type < 0 || type >= static_cast<int32_t>(std::size(kSystemMessageKeys))) return;
        m_key = kSystemMessageKeys[type];
        m_text = m_key;
        CTextManager* texts = GetGameFlow().GetTextManager();
        m_found = texts && texts->GetString(m_key, m_text);
    }
    // The value as one argument (text or number, whichever the conversion takes); a
    // text that fits neither stays as it is.
    std::string Fill(std::string_view shown, const CFormatArg& first, const CFormatArg& second) const {
        if (m_key.empty()) return {};
        // Without the text, type 8 with argument "7" reads "lmp_zone_enabled 7".
        if (!m_found) return m_key + " " + std::string(shown);
        std::string text;
        // The two arguments are one value in two forms. The second is tried only when the text's
        // conversion does not take the first, so a text may ask for a number or a string.
        if (FormatChecked(text, m_text, std::span<const CFormatArg>(&first, 1))) return text;
        FormatChecked(text, m_text, std::span<const CFormatArg>(&second, 1));
        return text;
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_key;
    std::string m_text;
    bool m_found = false;
};

} // namespace

// An argument of 0 means that there is none: the text comes back as it is in the store, with
// nothing filled in. Otherwise the number is tried first and its decimal text second.
std::string CInterface3D::GetSystemMessage(int32_t type, int32_t argument) {
    const CSystemMessage message(type);
    if (argument == 0) return message.Text();
    const std::string decimal = std::to_string(argument);
    return message.Fill(decimal, CFormatArg(argument), CFormatArg(decimal));
}

std::string CInterface3D::GetSystemMessage(int32_t type, std::string_view argument) {
    int32_t number = 0;
    const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), number);
    // The whole argument must be a number: "12" is, "12a" and an empty string are not. Here the
    // text form is tried first and the number second; for anything else both tries use the text.
    const bool isNumber = error == std::errc() && end == argument.data() + argument.size();
    return CSystemMessage(type).Fill(argument, CFormatArg(argument),
                                     isNumber ? CFormatArg(number) : CFormatArg(argument));
}

void CInterface3D::ShowWarningMessage(std::string_view text) {
    auto box =
        std::make_unique<CMessageBoxScreen>(this, "", "", kWarningMessageBox, CMessageBoxScreen::kOk, 0);
    box->SetText(text);
    // This mark makes EmptyStack save the text if the stack goes before the player has closed the
    // box; ActivateScreen then shows it again over the next screen.
    box->SetKeptAcrossScreens(true);
    PushScreen(std::move(box), true, true);
}

void CInterface3D::ShowServerMessage(std::string_view text) {
    // The text is shown as it came: a key missing from the store shows as itself.
    PushScreen(
        std::make_unique<CMessageBoxScreen>(this, "", text, kServerMessageBox, CMessageBoxScreen::kOk, 1),
        true, true);
}

// The command word is matched without regard to case, while the other words keep theirs. Unknown
// commands, and those lacking a needed word or a screen, are ignored without a message.
void CInterface3D::ExecuteInterfaceCommand(std::string_view command) {
    CStringArray words;
    SplitStringSkipEmpty(command, words, ' ');
    if (words.empty()) return;
    const std::string name = LowerAZ(words[0]);
    CInterfaceScreen* top = GetTopScreen();
    if (name == "say" || name == "say_block") {
        if (words.size() < 2 || !top) return;
        const int32_t unitId = words.size() > 2 ? NameToObjectId(words[2]) : 0;
        // The pointer leads into the local word list, so the screen may use it only during the
        // call. Without a third word the unit id is 0.
        top->OnSay(unitId, name == "say" ? kSayKind : kSayBlockKind, words[1].c_str());
    } else if (name == "tutorial") {
        // Only queued here; ShowTutorialSequence takes the names out in the order they came.
        if (words.size() >= 2) requestedTutorials.push_back(words[1]);
    } else if (name == "briefing") {
        if (words.size() >= 2 && top) top->OnBriefing(words[1]);
    } else if (name == "autosave") {
        // Only noted: Update asks the top screen to save, and asks again until it agrees.
        m_autosaveRequested = true;
    } else if (name == "endofgame") {
        // Passes 1 where NotifyEndOfGame passes 0, so the screen can tell the two sources apart.
        if (top) top->OnEndOfGame(1);
    }
}

void CInterface3D::ExecuteConsoleLine(std::string_view line) {
    RunConsoleLine(*this, line);
}

// Like the other notifications here, this reaches the top screen alone. Screens covered by it are
// not told, and with an empty stack the event is lost.
void CInterface3D::NotifyItemsPickedUp(const std::vector<CItem*>& items, int32_t money, int32_t flag) {
    if (CInterfaceScreen* top = GetTopScreen()) top->OnItemsPickedUp(items, money, flag);
}

void CInterface3D::NotifyUnitSelected(int32_t key) {
    if (CInterfaceScreen* top = GetTopScreen()) top->OnUnitSelected(key);
}

void CInterface3D::NotifyUnitDeselected(int32_t key) {
    if (CInterfaceScreen* top = GetTopScreen()) top->OnUnitDeselected(key);
}

void CInterface3D::NotifyEndOfGame() {
    if (CInterfaceScreen* top = GetTopScreen()) top->OnEndOfGame(0);
}

void CInterface3D::NotifySay(int32_t unitId, int32_t kind) {
    // Null for the text: only the "say" commands bring one along.
    if (CInterfaceScreen* top = GetTopScreen()) top->OnSay(unitId, kind, nullptr);
}

void CInterface3D::NotifyPlayerListChanged(int32_t flag) {
    if (CInterfaceScreen* top = GetTopScreen()) top->OnPlayerListChanged(flag);
}

void CInterface3D::NotifyExchangeResult(const CParty& partnerSide, const CParty& ownSide,
                                        const CParty& callerParty) {
    if (CInterfaceScreen* top = GetTopScreen()) top->OnExchangeResult(partnerSide, ownSide, callerParty);
}

void CInterface3D::NotifyQuestChanged(std::string_view key, float state) {
    CInterfaceScreen* top = GetTopScreen();
    if (!top) return;
    top->OnQuestChanged(key, state);
    // Only a state of exactly 1 goes on to record the name. It is the third part of the dotted
    // key: "a.b.c" leaves "c", and a key with fewer parts keeps the name recorded before.
    // SaveState writes it with the game.
    if (state != 1.0f) return;
    CStringArray parts;
    SplitStringSkipEmpty(key, parts, '.');
    if (parts.size() > 2) lastQuestName = parts[2];
}

namespace {
// Whether the process's manager exists: the worlds may go after it at process exit.
bool g_managerAlive = false;
} // namespace

CInterface3D& GetInterface3D() {
    // Made at the first call. The constructor's body runs after the manager member is built and
    // the destructor's body before it is destroyed, so the flag is true only while the manager is
    // whole. Text printed during its destruction is therefore dropped by PrintToConsoleWindow.
    static struct SManager {
        SManager() { g_managerAlive = true; }
        ~SManager() { g_managerAlive = false; }
        CInterface3D manager;
    } process;
    return process.manager;
}

void ReleaseInterfaceScreens() {
    // The flag is tested first: calling GetInterface3D would otherwise create a manager just to
    // close nothing, or reach one already destroyed at process exit.
    if (g_managerAlive && GetInterface3D().GetScreenCount() != 0) GetInterface3D().CloseAllScreens();
}

void PrintToConsoleWindow(std::string_view text) {
    if (g_managerAlive) GetInterface3D().ConsolePrint(text);
}

bool IsScreenReady() {
    return g_screenReady;
}

void SetScreenReady(bool ready) {
    g_screenReady = ready;
}
