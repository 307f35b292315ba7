/*
 * Starts the window, the renderer, the sample zone and a camera in the order they depend on each
 * other. Construction stops at the first failure with m_error set, and m_zone may then be null, so
 * Error() has to be checked before Client(), Run() or Frame(), which all dereference it.
 */
#include "support/DrawnZone.h"

#include <numbers>

#include "app/PathSet.h"
#include "platform/WindowMessages.h"

#include "support/MobWriter.h"
#include "support/ModelWriter.h"

CDrawnZone::CDrawnZone(const SOptions& options) {
    CSettings& settings = GetSettings();
    settings.windowWidth = options.width;
    settings.windowHeight = options.height;
    settings.colorDepth = options.colorDepth;
    settings.fullScreen = 0;
    if (options.openGl) {
        platform::CWindow::SDesc desc;
        desc.width = options.width;
        desc.height = options.height;
        desc.openGl = true;
        m_window = platform::CWindow::Create(desc, nullptr, &m_error);
        if (m_window) m_window->Show(platform::SW_SHOW);
    } else {
        m_window = platform::CWindow::CreateHeadless({"draw", options.width, options.height, false, false}, nullptr);
    }
    if (!m_window) {
        // Only the OpenGL path is given m_error to fill, so a headless failure gets this text.
        if (m_error.empty()) m_error = "no window";
        return;
    }
    if (m_renderer->Create(m_window.get(), settings) != 1) {
        m_error = "the renderer did not start";
        return;
    }
    m_renderer->SetActive(true);
    WriteSampleFigures(m_dir.Path());
    WriteSampleLightTables(m_dir.Path());
    m_zone = std::make_unique<CClientZone>(m_dir.Path(), m_renderer->GetDevice(), options.sampleContent);
    GetPathSet().workPath = m_dir.Path().string() + "/";
    CWorldClient& client = m_zone->Client();
    m_renderer->SetManagers(client.GetTextureManager(), client.GetLightManager());
    client.LoadClientResources(m_renderer->GetDevice());
    m_camera.Setup(&settings, settings.nearClipDistance, settings.farClipDistance,
                   2 * std::numbers::pi_v<float> / 7);
    client.SetCamera(&m_camera);
    if (options.focusCentre) client.FocusCameraOnNextZone();
    if (!m_zone->EnsureRunning()) m_error = "the sample zone did not load";
}

CDrawnZone::~CDrawnZone() {
    if (m_zone) m_zone->Client().SetCamera(nullptr);
    m_renderer->SetManagers(nullptr, nullptr);
    // The zone's destructor still takes the renderer's device out of the client's texture manager,
    // so it runs before the renderer and the window go.
    m_zone.reset();
    m_renderer->Destroy();
    m_window.reset();
    // The copies were taken by the member initialisers, before the constructor changed anything,
    // so this also holds after a failed start.
    GetSettings() = m_savedSettings;
    GetPathSet() = m_savedPaths;
}

bool CDrawnZone::Frame() {
    if (m_renderer->BeginScene() != 1) return false;
    m_zone->Client().Draw();
    return m_renderer->EndScene() == 1;
}
