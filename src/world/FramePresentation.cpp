/*
 * Draws a frame through the callbacks of an SFrameHost, shows it, writes shown frames to numbered
 * bitmaps while capture is on, and plays the movies listed in an INI section. PresentFrame does
 * nothing until SetHost has supplied the queries, because an empty query counts as false.
 * MakeGameFrameHost builds the callbacks that reach the running interface and cursor. The free
 * functions at the end forward to one shared object, which also holds the movie player, the
 * capture folder and the frame counter.
 */
#include "world/FramePresentation.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/ApplicationState.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "core/Fatal.h"
#include "core/IniFile.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "render/Dib.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/MouseCursor.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"

namespace {

// The function is tested first because calling an empty std::function throws
// std::bad_function_call.
bool Ask(const std::function<bool()>& query) {
    return query && query();
}

void Run(const std::function<void()>& action) {
    if (action) action();
}

} // namespace

CFramePresentation::CFramePresentation() : m_player(PlayMovie), m_captureFolder(kDefaultCaptureFolder) {}

void CFramePresentation::SetMoviePlayer(MoviePlayerFunction player) {
    // An empty player falls back to PlayMovie, so m_player can be called without a test.
    m_player = player ? std::move(player) : MoviePlayerFunction(PlayMovie);
}

void CFramePresentation::PresentFrame(bool flipFrames, bool afterDraw) {
    if (!Ask(m_host.isWindowActive) || !Ask(m_host.isScreenReady)) return;
    if (!Ask(m_host.hasTopScreen)) {
        // Nothing to draw yet: wait instead of spinning.
        platform::Sleep(50);
        return;
    }
    CVisualizator* renderer = GetVisualizator();
    // A scene that did not begin is not ended either; the frame is dropped.
    if (!renderer->BeginScene()) return;
    Run(m_host.draw);
    renderer->EndScene();
    // Runs after EndScene, so this callback draws outside the scene.
    if (afterDraw) Run(m_host.afterDraw);
    // The window and screen are asked again, so a state that changed while drawing stops the flip.
    // Leaving here, before the cursor is locked, keeps lock and unlock in pairs.
    if (!flipFrames || !Ask(m_host.isWindowActive) || !Ask(m_host.isScreenReady)) return;

    Run(m_host.lockCursor);
    Run(m_host.drawCursor);
    // The frame is read before it is shown: a GL swap leaves the back buffer undefined.
    if (m_movieCapture) CaptureFrame();
    // Without a display nothing is flipped, but the cursor is still unlocked below.
    if (CDXDirectDraw* display = renderer->GetDirectDraw()) {
        if (display->Present() != 0) ReportFatalError("Can't flip render surface");
    }
    Run(m_host.unlockCursor);
}

std::string CFramePresentation::CaptureFileName(int32_t frame) const {
    // The precision pads with zeros and does not cut: frame 7 gives "shot0007.bmp", frame 12345
    // gives "shot12345.bmp". The folder is joined as it stands, so it must end in its separator.
    return m_captureFolder + FormatLimitedF("shot%.4d.bmp", frame);
}

void CFramePresentation::CaptureFrame() {
    const std::string name = CaptureFileName(m_frameCounter);
    platform::CFile file;
    if (!file.Open(name, platform::EFileMode::Create))
        ReportFatalError("Can't open file \"%s\" to write movie frame.\n",
                         platform::ToNativePath(name).c_str());

    std::unique_ptr<CDib> dib = CDib::CreateFromDisplay(GetVisualizator()->GetDirectDraw());
    if (!dib) {
        // No surface to read: a black picture of the configured size keeps the numbering whole.
        const CSettings& settings = GetSettings();
        // Negative sizes are raised to 0 before the cast, since -1 would turn into 4294967295 as
        // an unsigned width.
        dib = std::make_unique<CDib>(static_cast<uint32_t>(std::max(settings.windowWidth, 0)),
                                     static_cast<uint32_t>(std::max(settings.windowHeight, 0)), 16, 0xF800u,
                                     0x07E0u, 0x001Fu);
    }
    // A failed write only warns, and the counter still moves on, so later frames keep their own
    // numbers.
    if (dib && !dib->Write(file))
        WarningPrint("Can't write movie frame \"%s\"\n", platform::ToNativePath(name).c_str());
    file.Close();
    // Nothing in the class resets the counter, so switching capture off and on again continues the
    // numbering.
    ++m_frameCounter;
}

std::vector<std::string> CFramePresentation::ReadMovieSet(std::string_view iniPath,
                                                          std::string_view setName) {
    CStringArray movies;
    CIniFile ini(iniPath);
    ini.GetStringArray(setName, "movies", movies, ',');
    return movies;
}

void CFramePresentation::ClearScreen() {
    CDXDirectDraw* display = GetVisualizator()->GetDirectDraw();
    if (!display) return;
    // Held until the function returns, so the clear runs under the render device lock.
    std::lock_guard lock(platform::RenderDeviceLock());
    display->ClearRenderSurface(0);
}

void CFramePresentation::PlayMovieSet(std::string_view setName, bool clearFirst, bool clearBetween,
                                      int passThrough1, int passThrough2) {
    const CPathSet& paths = GetPathSet();
    const std::vector<std::string> movies =
        ReadMovieSet(paths.workPath + std::string(kMovieSetFile), setName);
    if (clearFirst) ClearScreen();
    for (const std::string& movie : movies) {
        // The fixed arguments are a frame time of 0, skipping allowed, no step on key and no
        // clearing by the player. The result is ignored, so a movie that fails does not stop the
        // rest of the set.
        m_player(paths.cdRomPath + "Movies\\" + movie, 0, 1, 0, 0, passThrough1, passThrough2);
        // Clears after the last movie too, not just between two.
        if (clearBetween) ClearScreen();
    }
}

CFramePresentation& GetFramePresentation() {
    static CFramePresentation presentation;
    return presentation;
}

SFrameHost MakeGameFrameHost() {
    // The lambdas capture nothing and look their objects up at each call, so the host holds no
    // pointers that could go stale.
    SFrameHost host;
    host.isWindowActive = [] { return GetApplicationState().active; };
    host.isScreenReady = [] { return IsScreenReady(); };
    host.hasTopScreen = [] { return GetInterface3D().GetTopScreen() != nullptr; };
    host.draw = [] { GetInterface3D().DrawScreens(); };
    host.afterDraw = [] { GetInterface3D().DrawOverlays(); };
    host.lockCursor = [] { GetMouseCursor().Lock(); };
    host.drawCursor = [] { GetMouseCursor().DrawFrame(); };
    host.unlockCursor = [] { GetMouseCursor().Unlock(); };
    return host;
}

void PresentFrame(bool flipFrames, bool afterDraw) {
    GetFramePresentation().PresentFrame(flipFrames, afterDraw);
}

void PlayMovieSet(std::string_view setName, bool clearFirst, bool clearBetween, int passThrough1,
                  int passThrough2) {
    GetFramePresentation().PlayMovieSet(setName, clearFirst, clearBetween, passThrough1, passThrough2);
}
