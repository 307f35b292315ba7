/*
 * Builds the running game in the test process out of its process-wide objects (settings, paths,
 * worlds, camera, interface, window, renderer) and puts them back afterwards. The constructor
 * saves the settings and paths, then prepares data, graphics backend, worlds, window, renderer and
 * databases in that order, stopping at the first failure with an error text. A new game is then
 * driven frame by frame: the worlds tick first, then the frame is drawn and can be read back.
 * Since the state is shared by the whole process, the destructor undoes it even after a setup that
 * stopped halfway.
 */
#include "support/SampleGameWindow.h"

#include <cstdlib>
#include <numbers>

#include "app/ApplicationState.h"
#include "app/PathSet.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/Camera.h"
#include "render/DirectDraw.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "support/SampleDataCopy.h"
#include "support/SampleDatabases.h"
#include "support/ScreenCapture.h"
#include "ui/Interface3D.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/FramePresentation.h"
#include "world/MainLoop.h"
#include "world/MapList.h"
#include "world/WindowProc.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

// The settings and paths are copied before Setup overwrites them, so the destructor can restore
// them. A failed Setup still leaves a constructed object, so callers must check Error() before
// using it; the fallback text keeps that check true for a failure that set no message.
CSampleGameWindow::CSampleGameWindow(bool openGl)
    : m_savedSettings(GetSettings()), m_savedPaths(GetPathSet()) {
    if (!Setup(openGl) && m_error.empty()) m_error = "the game was not set up";
}

bool CSampleGameWindow::Setup(bool openGl) {
    const std::filesystem::path tool = BuildProgram("make_sample_data");
    if (!std::filesystem::exists(tool)) {
        m_toolMissing = true;
        m_error = "the sample data tool is not built (" + tool.string() + ")";
        return false;
    }
    m_data = m_dir / "data";
    m_error = CopySampleData(tool, m_data);
    if (!m_error.empty()) return false;
    if (openGl) {
        // The virtual display has to be up before the OpenGL window is created. It is the first
        // member declared, so it is also the last one destroyed.
        m_xvfb.emplace();
        if (!m_xvfb->Ok()) {
            m_error = m_xvfb->Error();
            return false;
        }
        m_scopedBackend.emplace(m_glBackend);
    } else {
        m_scopedBackend.emplace(m_headlessBackend);
    }

    CSettings& settings = GetSettings();
    settings.workPath = m_data.string() + "/";
    settings.resourcesPath = m_data.string() + "/res/";
    settings.cdromPath = settings.workPath;
    settings.windowWidth = kWidth;
    settings.windowHeight = kHeight;
    settings.colorDepth = openGl ? 32 : 16;
    settings.fullScreen = 0;
    settings.audio = 0;
    CPathSet& paths = GetPathSet();
    paths.workPath = settings.workPath;
    paths.resourcesPath = settings.resourcesPath;
    paths.cdRomPath = settings.cdromPath;
    RegisterCampaignClasses();

    CWorldClient& client = GetWorldClient();
    CWorldServer& server = GetWorldServer();
    client.Create();
    server.Create();
    // Set only once both worlds exist: the destructor reads it to decide whether there are worlds,
    // interface and renderer to take down.
    m_worldsCreated = true;
    client.SetServerWorld(&server);
    CCamera& camera = GetCamera();
    camera.Setup(&settings, settings.nearClipDistance, settings.farClipDistance,
                 2 * std::numbers::pi_v<float> / 7);
    client.SetCamera(&camera);

    CApplicationState& app = GetApplicationState();
    platform::CWindow::SDesc desc;
    desc.title = "sample game";
    desc.width = kWidth;
    desc.height = kHeight;
    desc.openGl = openGl;
    if (openGl) {
        std::string reason;
        app.mainWindow = platform::CWindow::Create(desc, MainWindowProc, &reason);
        // Create can also hand back a headless window, which would leave nothing to read back, so
        // that counts as a failure here too.
        if (!app.mainWindow || app.mainWindow->IsHeadless()) {
            m_error = "no game window: " + reason;
            return false;
        }
        app.mainWindow->Show(platform::SW_SHOW);
    } else {
        app.mainWindow = platform::CWindow::CreateHeadless(desc, MainWindowProc);
    }
    app.active = true;
    app.activationChanged = false;
    app.lowVideoMemory = false;
    GetFramePresentation().SetHost(MakeGameFrameHost());

    // The cast gives null when the current visualizator is of another type. The pointer is
    // borrowed, not owned: the destructor calls Destroy on it but never deletes it.
    m_renderer = dynamic_cast<CD3DVisualizator*>(GetVisualizator());
    if (!m_renderer) {
        m_error = "no renderer";
        return false;
    }
    m_renderer->SetManagers(client.GetTextureManager(), client.GetLightManager());
    if (m_renderer->Create(app.mainWindow.get(), settings) != 1) {
        m_error = "the renderer did not start";
        return false;
    }
    m_renderer->SetActive(true);
    if (openGl) {
        // Stays null for the headless device, which is how ReadBack knows that there are no pixels
        // to fetch.
        m_gl = dynamic_cast<platform::CGlGfxDevice*>(m_renderer->GetDirectDraw()->GetDevice());
        if (!m_gl) {
            m_error = "the renderer has no OpenGL device";
            return false;
        }
    }

    // The databases and resources, as the start-up loads them: the quests too, whose
    // briefing outcomes and rewards the zones' scripts and the captain's briefings use.
    CGameFlow::ReloadDatabases("database.res");
    if (!GetQuestDatabase().Load(GetPathSet().resourcesPath)) {
        m_error = "the sample quest database is damaged";
        return false;
    }
    client.LoadClientResources(m_renderer->GetDirectDraw());
    GetInterface3D().Create(m_renderer->GetDevice());
    // The start zone's check below tells a zone list that did not load.
    if (CTextManager* texts = client.GetTextManager()) (void)GetMapList().LoadAll(*texts);
    // The result of LoadAll is dropped above, so this lookup is what catches a missing or unusable
    // list.
    if (GetMapList().FindByName("gz1g") == nullptr) {
        m_error = "the sample zone list has no start zone";
        return false;
    }
    return true;
}

// Takes things down roughly in reverse: interface and links, zone, renderer, worlds, then the
// window, with the backend last because the window and renderer were made under it. Each step
// allows for a Setup that ended early.
CSampleGameWindow::~CSampleGameWindow() {
    CGameFlow& flow = GetGameFlow();
    if (m_worldsCreated) {
        GetInterface3D().Destroy();
        flow.DropLinks();
        // An action still pending is run while the worlds exist, rather than being left in the
        // process-wide flow for a later game.
        if (flow.GetPendingAction() != CGameFlow::kActionNone) flow.RunPendingAction();
        GetWorldServer().UnloadZone();
        if (m_renderer) {
            m_renderer->Destroy();
            // The managers came from the client world, so the renderer lets go of them before that
            // world is destroyed.
            m_renderer->SetManagers(nullptr, nullptr);
        }
        GetWorldClient().SetCamera(nullptr);
        GetWorldClient().Destroy();
        GetWorldServer().Destroy();
    }
    GetFramePresentation().SetHost({});
    CApplicationState& app = GetApplicationState();
    app.mainWindow.reset();
    app.active = false;
    GetMapList().Clear();
    // The new game's player and party go too: later worlds of the process would make
    // the starting hero from them.
    CCampaignState& campaign = GetCampaignState();
    // The names are copied out first, because removing players while walking the campaign's own
    // list could invalidate the loop.
    std::vector<std::string> players;
    for (const auto& record : campaign.GetPlayers())
        if (record) players.push_back(record->name);
    for (const std::string& name : players) campaign.RemovePlayer(name);
    campaign.selectedPlayerName.clear();
    campaign.activePlayerName.clear();
    GetUnitDatabase().Clear();
    GetPerkDatabase().Clear();
    GetSpellDatabase().Clear();
    GetItemDatabase().Clear();
    GetQuestDatabase().Clear();
    SetScreenReady(true);
    GetSettings() = m_savedSettings;
    GetPathSet() = m_savedPaths;
    m_scopedBackend.reset();
}

bool CSampleGameWindow::StartNewGame(int maxTicks) {
    // No pointer comes over this window: its position reads as the corner, where the
    // battle screen would scroll the camera away. Border scrolling is off here.
    GetSettings().cameraBorderScrollArea = 0;
    CGameFlow& flow = GetGameFlow();
    flow.RequestNewGame();
    // The request only leaves an action pending; running it here starts the game before the first
    // frame is counted.
    flow.RunPendingAction();
    for (int tick = 0; tick < maxTicks; ++tick) {
        Frame();
        // Checked after each frame, so success on the first frame returns at once, and a maxTicks
        // of 0 returns false without drawing.
        if (GetInterface3D().GetScreenId() == 1) return true;
    }
    return false;
}

void CSampleGameWindow::Frame() {
    Tick();
    PresentFrame(false, true);
}

// The server steps before the client, with the links polled in between, so the client's step
// follows whatever that poll delivers. Actions requested during the step run before the interface
// updates.
void CSampleGameWindow::Tick() {
    GetWorldServer().Segment();
    PollNetworkLinks();
    GetWorldClient().Segment();
    GetCamera().Update(1.0f);
    GetGameFlow().RunPendingAction();
    GetInterface3D().Update();
}

bool CSampleGameWindow::DrawWorldOnly() {
    // When the scene does not begin, nothing is drawn and EndScene is not called.
    if (m_renderer->BeginScene() != 1) return false;
    GetGameFlow().DrawWorld();
    return m_renderer->EndScene() == 1;
}

std::vector<uint32_t> CSampleGameWindow::ReadBack() {
    if (!m_gl) return {};
    std::vector<uint32_t> pixels = m_gl->ReadBackBuffer({0, 0, kWidth, kHeight});
    // Clears the top byte so that pixels compare by colour alone: 0xFF1A140C becomes 0x001A140C.
    for (uint32_t& pixel : pixels) pixel &= 0xFFFFFFu;
    return pixels;
}

// The worlds do not tick here, so the picture shows the state the last Tick or Frame left.
std::vector<uint32_t> CSampleGameWindow::Screen(const char* name) {
    GetInterface3D().Update();
    PresentFrame(false, true);
    std::vector<uint32_t> pixels = ReadBack();
    if (!WriteScreenCapture(pixels, kWidth, kHeight, m_dir.Path(), name)) pixels.clear();
    return pixels;
}
