/*
 * Sets up the interface stack for a test without a display and gives the test the means to drive
 * it. The constructor fills a work folder, then prepares the window, both worlds, the renderer,
 * the sound and the interface manager in that order; the destructor takes them down and restores
 * the saved settings and paths. Most of these are process-wide objects, so only one harness may
 * live at a time. In between, a test starts a game, steps time with Frame and reads or fills the
 * render surface, with colours converted between 0xRRGGBB and 5-6-5.
 */
#include "support/InterfaceHarness.h"

#include <cstdlib>

#include "ai/AIMap.h"
#include "app/ApplicationState.h"
#include "app/PathSet.h"
#include "audio/SoundManager.h"
#include "game/GameFlow.h"
#include "platform/Window.h"
#include "render/DirectDraw.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "support/GameFlowZones.h"
#include "support/MobWriter.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TerrainWriter.h"
#include "support/WaveWriter.h"
#include "ui/Interface3D.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/FramePresentation.h"
#include "world/MapList.h"
#include "world/WindowProc.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8040 gives 31, 32 and 8, packed as
// 0xFC08.
uint32_t To565(uint32_t rgb) {
    return ((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 | ((rgb >> 3) & 0x1F);
}

// Repeats each channel's high bits in its low ones, so that a full channel comes back as 255: 31
// gives 248 | 7.
uint32_t From565(uint32_t value) {
    const uint32_t r = (value >> 11) & 0x1F;
    const uint32_t g = (value >> 5) & 0x3F;
    const uint32_t b = value & 0x1F;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

platform::CGfxSurface& RenderSurface(const CD3DVisualizator& renderer) {
    return *renderer.GetDirectDraw()->GetRenderSurface()->GetSurface();
}

// Every harness starts on the same zones, textures and texts: the first one writes them
// into a folder kept for the whole test run, the others copy that folder, which costs a
// small part of writing it again.
void WriteHarnessData(const std::filesystem::path& folder) {
    static const CTempDir written;
    static const bool ready = [] {
        const std::filesystem::path& to = written.Path();
        WriteSampleServerZone(to);
        WriteGameFlowZones(to);
        CResWriter textures;
        AddSampleZoneTextures(textures);
        textures.WriteTo(to / "textures.res");
        // The client's text store opens "texts.res" of the resources folder when it is made.
        CResWriter texts;
        texts.Add("tip 1", "Open the gate\nIt leads out");
        texts.WriteTo(to / "texts.res");
        return true;
    }();
    (void)ready;
    // Without overwrite_existing the copy would fail on a file the target folder already holds.
    std::filesystem::copy(written.Path(), folder,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

} // namespace

// The settings and paths are saved before the body changes them. The scoped clock and graphics
// backend are members too, so they are in place before the window and the renderer are made.
CInterfaceHarness::CInterfaceHarness(int32_t width, int32_t height)
    : m_savedSettings(GetSettings()), m_savedPaths(GetPathSet()) {
    PrepareServerFolder(m_dir.Path());
    WriteHarnessData(m_dir.Path());
    // The list is shared by the whole process, so entries from an earlier user must not mix with
    // these zones.
    GetMapList().Clear();
    AddGameFlowZones(GetMapList());
    RegisterCampaignClasses();
    // Most tests start a game in the same zone: its passability is built once.
    CAIMap::SetReuseLoadedPassability(true);

    CSettings& settings = GetSettings();
    settings.windowWidth = width;
    settings.windowHeight = height;
    settings.colorDepth = 16;
    settings.fullScreen = 0;
    CApplicationState& app = GetApplicationState();
    app.mainWindow =
        platform::CWindow::CreateHeadless({"interface", width, height, false, false}, MainWindowProc);
    m_window = app.mainWindow.get();
    app.active = true;
    app.activationChanged = false;
    app.lowVideoMemory = false;

    CWorldClient& client = Client();
    CWorldServer& server = Server();
    client.Create();
    server.Create();
    client.SetServerWorld(&server);
    client.GetTextManager()->AddArchive(GetPathSet().resourcesPath + "texts.res");

    m_renderer = dynamic_cast<CD3DVisualizator*>(GetVisualizator());
    m_renderer->SetManagers(client.GetTextureManager(), client.GetLightManager());
    // The headless device always starts; a renderer that did not would fail every drawing test.
    if (!m_renderer->Create(m_window, settings)) std::abort();
    m_renderer->SetActive(true);
    // Only possible after Create, which makes the device handed on here and to the interface
    // manager below.
    client.GetTextureManager()->SetDevice(m_renderer->GetDevice());

    CResWriter sounds;
    sounds.Add("buttons\\test\\click.wav", MakePcmWave(22050, 1, 16, ToneSamples(22050, 300, 9000, 4000)));
    sounds.WriteTo(m_dir / "sfx.res");
    if (CSoundManager* sound = client.GetSoundManager()) {
        (void)sound->Init(nullptr, 1, -1, 44100, 16); // headless, the null device plays
        sound->AddSampleArchive((m_dir / "sfx.res").string());
    }

    GetFramePresentation().SetHost(MakeGameFrameHost());
    Manager().Create(m_renderer->GetDevice());
}

CInterfaceHarness::~CInterfaceHarness() {
    Manager().Destroy();
    CGameFlow& flow = Flow();
    flow.DropLinks();
    // A request the test never ran is run now, not left in the shared game flow for the next
    // harness.
    if (flow.GetPendingAction() != CGameFlow::kActionNone) flow.RunPendingAction();
    Server().UnloadZone();
    // The renderer goes first, as in the game: it holds the client's sun light, and the
    // texture manager keeps the device until the client's textures are gone.
    m_renderer->Destroy();
    m_renderer->SetManagers(nullptr, nullptr);
    Client().Destroy();
    Server().Destroy();
    GetFramePresentation().SetHost({});
    CApplicationState& app = GetApplicationState();
    // The window goes only after the renderer that was created on it has been destroyed.
    app.mainWindow.reset();
    app.active = false;
    GetMapList().Clear();
    SetScreenReady(true);
    GetSettings() = m_savedSettings;
    GetPathSet() = m_savedPaths;
    CAIMap::SetReuseLoadedPassability(false);
}

CInterface3D& CInterfaceHarness::Manager() {
    return GetInterface3D();
}

CWorldClient& CInterfaceHarness::Client() {
    return GetWorldClient();
}

CWorldServer& CInterfaceHarness::Server() {
    return GetWorldServer();
}

CGameFlow& CInterfaceHarness::Flow() {
    return GetGameFlow();
}

// The clock moves first, so that Update already sees the new time: the first default frame of a
// fresh harness runs at 10055.
void CInterfaceHarness::Frame(uint32_t milliseconds) {
    m_clock.Advance(milliseconds);
    Manager().Update();
    PresentFrame(true, true);
}

// Coordinates must lie on the surface; the cast would turn -1 into 4294967295.
uint32_t CInterfaceHarness::RawPixel(int32_t x, int32_t y) const {
    return RenderSurface(*m_renderer).GetPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

// The low bits lost in 5-6-5 do not come back: a surface filled with 0xFF8040 reads as 0xFF8242,
// so compare with the rounded colour.
uint32_t CInterfaceHarness::Pixel(int32_t x, int32_t y) const {
    return From565(RawPixel(x, y));
}

void CInterfaceHarness::FillRenderSurface(uint32_t rgb) {
    platform::CGfxSurface& surface = RenderSurface(*m_renderer);
    surface.Fill({0, 0, static_cast<int32_t>(surface.Width()), static_cast<int32_t>(surface.Height())},
                 To565(rgb));
}

void CInterfaceHarness::SetSceneColour(uint32_t rgb) {
    // The top byte makes the colour opaque, so callers pass only 0xRRGGBB.
    m_renderer->SetBackgroundColour(0xFF000000u | rgb);
}

// The request only leaves an action pending; RunPendingAction carries it out. Then server and
// client step in turn, the server first so that the client can take up its output in the same
// round. Six rounds is a fixed number, not a wait for some state.
void CInterfaceHarness::StartNewGame() {
    CGameFlow& flow = GetGameFlow();
    flow.RequestNewGame();
    flow.RunPendingAction();
    for (int i = 0; i < 6; ++i) {
        GetWorldServer().Segment();
        GetWorldClient().Segment();
    }
}

// The archive must be on disk before the store can open it. A client with no text store also gives
// false.
bool CInterfaceHarness::AddTexts(const std::string& fileName,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
    CResWriter texts;
    for (const auto& [name, text] : entries) texts.Add(name, text);
    const std::string path = (WorkFolder() / fileName).string();
    texts.WriteTo(path);
    CTextManager* store = GetWorldClient().GetTextManager();
    return store && store->AddArchive(path);
}

// The names share one waveform, so tests tell sounds apart by name, not by content. Without a
// sound manager the file is still written.
void CInterfaceHarness::AddToneSounds(const std::string& fileName, std::span<const char* const> names) {
    CResWriter sounds;
    for (const char* name : names)
        sounds.Add(name, MakePcmWave(22050, 1, 16, ToneSamples(22050, 440, 4000, 2000)));
    const std::string path = (WorkFolder() / fileName).string();
    sounds.WriteTo(path);
    if (CSoundManager* sound = GetWorldClient().GetSoundManager()) sound->AddSampleArchive(path);
}
