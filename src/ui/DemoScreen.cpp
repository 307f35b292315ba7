/*
 * Plays recorded game traffic unattended, with the world drawn as the recording moves it.
 * StartNextDemo is the centre: creation, an idle playback and the Space key all lead to it, and it
 * starts a recording with the screen marked not ready. The recorded screen switch then arrives as
 * a key-down, marks the screen ready and starts the camera. In the autoplay form the index only
 * tells whether the single recording has been started; otherwise it walks round the list of demos.
 */
#include "ui/DemoScreen.h"

#include <memory>
#include <string>

#include "app/ApplicationState.h"
#include "audio/MoviePlayer.h"
#include "core/Fatal.h"
#include "game/GameFlow.h"
#include "platform/Files.h"
#include "platform/WindowMessages.h"
#include "render/Camera.h"
#include "ui/CameraListeners.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

void SetDemoFreeView(bool on) {
    if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetFreeView(on);
}

} // namespace

std::vector<std::string> CDemoScreen::FindDemoNames() {
    std::vector<std::string> names;
    for (int n = 0;; ++n) {
        std::string name = "demo" + std::to_string(n);
        if (!platform::FileExists(name + ".apl")) break;
        names.push_back(std::move(name));
    }
    return names;
}

std::string CDemoScreen::MovieFile(std::string_view cdRomPath, int32_t index) {
    // The second modulo brings negative indices into range: -1 gives -1, then 2, then slot 2.
    // Index 4 gives slot 1.
    const int32_t slot = ((index % 3) + 3) % 3;
    return std::string(cdRomPath) + "Movies\\" + kMovies[slot] + ".bik";
}

void CDemoScreen::CreateScreen() {
    m_menuRequested = false;
    if (!m_autoplay) m_demoNames = FindDemoNames();
    if (m_autoplay) {
        AddListener(std::make_unique<CCameraMouseListener>(m_owner));
        SetDemoFreeView(false);
    }
    // Has to be 0 before the first start, since autoplay takes any other value to mean that its
    // recording has been played.
    m_index = 0;
    StartNextDemo();
}

void CDemoScreen::DestroyScreen() {
    CGameFlow& flow = GetGameFlow();
    SetScreenReady(true);
    // Each form stops the kind of camera it started; only autoplay switched the free view off, so
    // only it switches it on again.
    if (m_autoplay) {
        flow.StopRecordedCamera();
        SetDemoFreeView(true);
    } else {
        flow.StopCameraPath();
    }
    flow.StopPlayback();
    // The way back to the main menu is asked for once: when the screen asked already,
    // it is going there now, and a second request would enter the menu zone twice.
    if (!m_menuRequested) flow.CloseNetworkGame();
}

bool CDemoScreen::Draw(CVisualizator* /*renderer*/) {
    GetGameFlow().DrawWorld();
    return true;
}

void CDemoScreen::Update() {
    CInterfaceScreen::Update();
    if (GetGameFlow().IsPlaybackIdle()) StartNextDemo();
}

void CDemoScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    CGameFlow& flow = GetGameFlow();
    if (virtualKey == static_cast<int32_t>(platform::VK_ESCAPE)) {
        ReturnToMenu();
    } else if (virtualKey == static_cast<int32_t>(platform::VK_SPACE)) {
        StartNextDemo();
        SetHandled(true);
    } else if (virtualKey == kScreenSwitchKey && repeat == kScreenSwitchValue) {
        // Ends the not-ready state set by StartNextDemo. The camera file was chosen there too, so
        // the switch must come after a demo was started.
        SetScreenReady(true);
        if (m_autoplay) {
            flow.PlayRecordedCamera(kAutoplayCamera);
        } else if (flow.PlayCameraPathFile(m_cameraFile) != 1) {
            ReportFatalError("Can't find camera file %s", platform::ToNativePath(m_cameraFile).c_str());
        }
    }
}

void CDemoScreen::ReturnToMenu() {
    // Noted before the call, so that a teardown running inside it already finds the request made.
    m_menuRequested = true;
    GetGameFlow().CloseNetworkGame();
}

void CDemoScreen::StartNextDemo() {
    CGameFlow& flow = GetGameFlow();
    SetScreenReady(false);
    if (m_autoplay) {
        // The recording plays once; then back to the main menu.
        if (m_index != 0) {
            flow.StopRecordedCamera();
            ReturnToMenu();
            return;
        }
        flow.StartDemoPlayback(kAutoplayRecording);
        ++m_index;
        return;
    }
    // Without "demo0.apl" there is no demo to show.
    if (m_demoNames.empty()) return ReturnToMenu();
    if (!PlayMovie(MovieFile(flow.GetCdRomPath(), m_index), 0, 1, 0, 1, 1, 1)) RequestQuit(0);
    // The camera path of the demo before is stopped before the new recording starts; the new path
    // waits for the screen switch.
    flow.StopCameraPath();
    const std::string& name = m_demoNames[static_cast<size_t>(m_index)];
    flow.StartDemoPlayback(name + ".apl");
    m_cameraFile = name + ".cam";
    // Three demos run 0, 1, 2, 0. The movie goes by the same index, so with four demos the last
    // one and the first one after it both follow movie slot 0.
    if (++m_index >= static_cast<int32_t>(m_demoNames.size())) m_index = 0;
}

void StartDemoScreen() {
    CInterface3D& manager = GetInterface3D();
    manager.SetPendingScreen(std::make_unique<CDemoScreen>(&manager, false));
}

void StartAutoplayScreen() {
    CInterface3D& manager = GetInterface3D();
    manager.SetPendingScreen(std::make_unique<CDemoScreen>(&manager, true));
}
