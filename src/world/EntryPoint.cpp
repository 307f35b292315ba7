#include "world/EntryPoint.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "ai/GameRules.h"
#include "app/ApplicationState.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "audio/MoviePlayer.h"
#include "audio/SoundManager.h"
#include "core/Fatal.h"
#include "core/IniFile.h"
#include "core/Strings.h"
#include "effects/PrintsDatabase.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "items/ItemDatabase.h"
#include "net/PlayerClient.h"
#include "objects/LeverTable.h"
#include "platform/DebugOutput.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SdlDialog.h"
#include "platform/Signals.h"
#include "platform/VideoProbe.h"
#include "platform/X11Connection.h"
#include "render/Camera.h"
#include "render/RenderManagers.h"
#include "render/TextureFiles.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/MouseCursor.h"
#include "units/UnitDatabase.h"
#include "world/FramePresentation.h"
#include "world/MainLoop.h"
#include "world/MapList.h"
#include "world/WindowProc.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

using namespace platform;

namespace {

// Largest start-up message file read; the rest is ignored.
constexpr size_t kMaxMessageFileSize = 64 * 1024;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

void ReleaseMouse(CApplicationState& app) {
    if (CDirectInputMouse* mouse = std::exchange(app.mouse, nullptr)) mouse->Release();
}

// The drive root of the work path: Windows paths name their drive ("C:"), ours
// are folders, so the free space is asked of the work path's folder itself.
std::string DiskRootOf(std::string_view workPath) {
    if (workPath.size() >= 2 && workPath[1] == ':') return std::string(workPath.substr(0, 2)) + "\\.";
    return workPath.empty() ? std::string(".") : std::string(workPath);
}

// The allocation-failure handler of the run: tells the player, then lets the
// allocation fail instead of retrying it.
void OnOutOfMemory() {
    CVisualizator* renderer = GetVisualizator();
    if (renderer && renderer->GetDirectDraw() && renderer->GetDirectDraw()->IsFullScreen()) {
        if (uint32_t result = renderer->GetDirectDraw()->FlipToGDISurface())
            ReportFatalD3DError(result, "Can't flip to GDI surface.\n");
    }
    ShowMessageBox("Memory depleted", MB_ICONSTOP | MB_OK);
    throw std::bad_alloc();
}

// Hands frame presentation and the movie players what they need of the shell.
void SetUpPresentation(CApplicationState& app) {
    GetFramePresentation().SetHost(MakeGameFrameHost());
    GetFramePresentation().SetCaptureFolder(GetCommandLineState().captureFolder);

    SMovieHost movies;
    movies.window = app.mainWindow.get();
    movies.setQuitAllowed = [](bool allowed) { SetQuitAllowed(allowed); };
    movies.showCursor = [](bool show) { GetMouseCursor().Show(show); };
    movies.lockCursor = [] { GetMouseCursor().Lock(); };
    movies.unlockCursor = [] { GetMouseCursor().Unlock(); };
    movies.recaptureCursor = [](bool front) { GetMouseCursor().RecaptureBackground(front); };
    movies.pollNetworkLinks = [] { PollNetworkLinks(); };
    SetMovieHost(std::move(movies));
}

// Standard output is a pipe or a file as often as a terminal: each report is
// flushed, so whoever watches sees it while the game runs.
void WriteStandardOutput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The last words of a run: its settings saved, and how it ended on standard output.
// Both are file I/O only, so a display lost where the game cannot carry on ends here too.
bool SaveRunSettings() {
    return SaveSettings(GetPathSet().registryKey, GetSettings());
}

void TellRunEnd(CWindow::ECloseCause cause, bool settingsSaved, int exitCode) {
    const CWindow* window = GetApplicationState().mainWindow.get();
    WriteStandardOutput(DescribeRunEnd(cause, window ? window->StopSignal() : 0,
                                       window ? window->FrameCount() : 0, settingsSaved, exitCode));
}

// A display lost while the video starts or the window and its OpenGL context are
// made: nothing that was started on it can be taken down, so the run ends as one
// that lost its display later does, at once. Settings not yet read are not written.
[[noreturn]] void EndRunOnLostDisplay(bool saveSettings) {
    TellRunEnd(CWindow::ECloseCause::DisplayLost, saveSettings && SaveRunSettings(), kDisplayLostExitCode);
    ExitProcess(kDisplayLostExitCode);
}

void AnnounceRun(const CWindow& window, const CPathSet& paths) {
    SRunFacts facts;
    facts.headless = window.IsHeadless();
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) display = std::getenv("WAYLAND_DISPLAY");
    facts.displayName = display ? display : "";
    std::error_code error;
    std::filesystem::path work = std::filesystem::absolute(ResolvePath(paths.workPath), error);
    facts.workFolder =
        (error ? std::filesystem::path(ResolvePath(paths.workPath)) : work.lexically_normal()).string();
    facts.settingsFile = RegistryFilePath().string();
    facts.benchmarkFrames = GetCommandLineState().benchmarkFrames;
    facts.processId = static_cast<long>(::getpid());
    WriteStandardOutput(DescribeRunStart(facts));
}

// Why a zone file of the command line cannot be read where the server world looks
// for it (as given, then in the maps folder); empty when it is a readable file.
std::string ZoneFileProblem(const std::string& name, const std::string& mapsFolder) {
    const std::string inMaps = mapsFolder + name;
    for (const std::string& path : {name, inMaps}) {
        if (!platform::FileExists(path)) continue;
        std::FILE* file = platform::OpenFileStream(path, "rb");
        if (file) {
            std::fclose(file);
            return {};
        }
        return "\"" + platform::ResolvePath(path) + "\" cannot be read: " + std::strerror(errno);
    }
    for (const std::string& path : {name, inMaps})
        if (platform::PathExists(path))
            return "\"" + platform::ResolvePath(path) + "\" is not a regular file";
    return "\"" + platform::ResolvePath(inMaps) + "\" does not exist";
}

} // namespace

CStartupMessages BuiltInStartupMessages() {
    return {"This Game requires DX7 in order to run!", "Not enough free disk space - play on your own risk!",
            "Please, insert ZB disc 2 in the CD-ROM and press OK"};
}

CStartupMessages ReadStartupMessages(std::string_view path) {
    // Through the file layer: a pipe or device in the file's place is refused, not waited on.
    CFile file;
    if (!file.Open(path, EFileMode::Read)) return BuiltInStartupMessages();
    std::string text(kMaxMessageFileSize, '\0');
    const int64_t got = file.Read({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // Reading stops at the first zero byte, as for a text read into a zeroed buffer.
    text.resize(std::string_view(text.c_str()).size());
    CStringArray lines;
    SplitString(text, lines, '\n');
    if (lines.size() < 3) return BuiltInStartupMessages();
    return {lines[0], lines[1], lines[2]};
}

CCommandLineState& GetCommandLineState() {
    static CCommandLineState state;
    return state;
}

void ParseCommandLine(std::string_view commandLine, CCommandLineState& state, CSettings& settings) {
    state.cameraFileName = ".\\camera.cam";
    state.scriptFileName.clear();
    state.mapObjectFileName.clear();
    state.mapName.clear();
    state.benchmarkFrames = 0;
    CStringArray parts;
    SplitString(commandLine, parts, ' ');
    for (const std::string& part : parts) {
        if (StartsWith(part, "-moviepath_")) {
            state.captureFolder = part.substr(11);
            if (state.captureFolder.empty() || state.captureFolder.back() != '\\')
                state.captureFolder += '\\';
        } else if (EqualsNoCaseAZ(part, "-nocam")) {
        } else if (Contains(part, ".cam")) {
            state.cameraFileName = part;
        } else if (Contains(part, ".scr")) {
            state.scriptFileName = part;
        } else if (Contains(part, ".mob")) {
            state.mapObjectFileName = part;
        } else if (Contains(part, ".mpr")) {
            state.mapName = part;
        } else if (StartsWith(part, "-benchmark_")) {
            settings.numberOfFrames = ParseLeadingInt(std::string_view(part).substr(11));
            settings.createOutputInfo = 1;
            state.benchmarkFrames = settings.numberOfFrames;
        } else if (EqualsNoCaseAZ(part, "-debug")) {
            SetVerboseDiagnostics(true);
        } else if (StartsWith(part, "-devicetarget_")) {
            settings.drawingTarget = ParseLeadingInt(std::string_view(part).substr(14));
        }
    }
}

int CheckGraphicsVersion(uint32_t version, const CStartupMessages& messages) {
    if (version >= kRequiredGraphicsVersion) return 0;
    MessageBox(messages[0], "CRITICAL ERROR", MB_ICONWARNING | MB_OK);
    return kStartRefusedExitCode;
}

int CheckVideoStart(const platform::SVideoProbe& probe, const CStartupMessages& messages) {
    if (probe.failure.empty()) return CheckGraphicsVersion(probe.version, messages);
    WriteWarningText(probe.failure);
    return kStartRefusedExitCode;
}

int CheckFreeDiskSpace(double freeBytes, const CStartupMessages& messages) {
    // A failed query answers 0 and warns of nothing.
    if (freeBytes == 0.0 || freeBytes >= kMinimumFreeDiskSpace) return 0;
    if (MessageBox(messages[1], "Warning", MB_OKCANCEL | MB_ICONWARNING) == IDCANCEL)
        return kStartRefusedExitCode;
    return 0;
}

int WaitForDisc(const CSettings& settings, const CStartupMessages& messages) {
    if (settings.cdromPath == settings.workPath) return 0;
    while (!DirectoryExists(settings.cdromPath)) {
        if (MessageBox(messages[2], "Warning", MB_OKCANCEL | MB_ICONWARNING) == IDCANCEL || IsHeadless())
            return kStartRefusedExitCode;
    }
    return 0;
}

bool AcquireSingleInstance(CInstanceLock& lock, std::string_view className) {
    if (lock.IsHeld()) return true;
    const std::filesystem::path path = CInstanceLock::DefaultPath(className);
    std::string reason;
    switch (lock.Acquire(path, &reason)) {
    case CInstanceLock::EResult::Acquired:
        return true;
    case CInstanceLock::EResult::HeldElsewhere: {
        const long holder = CInstanceLock::HolderProcessId(path);
        const std::string who =
            holder > 0 ? "process " + std::to_string(holder) : std::string("another process");
        WriteWarningText("Zembrith is already running (" + who + " holds the lock " + path.string() +
                         "); this copy ends.\n");
        return false;
    }
    case CInstanceLock::EResult::Failed:
        break;
    }
    WriteWarningText("Cannot create the lock at " + path.string() + ": " + reason +
                     "; the game cannot start.\n");
    return false;
}

std::string DescribeRunStart(const SRunFacts& facts) {
    std::string text = facts.headless ? "Zembrith runs headless: no window, nothing is shown or heard.\n"
                                      : "Zembrith runs in a window on display " + facts.displayName + ".\n";
    text += "  Data (work folder): " + facts.workFolder + "\n";
    text += "  Settings: " + facts.settingsFile + "\n";
    text += "  To end it: ";
    if (!facts.headless) text += "close the window, or ";
    text += "press Ctrl+C or send SIGTERM (kill " + std::to_string(facts.processId) + ")";
    if (facts.benchmarkFrames > 0)
        text += "; it ends by itself after " + std::to_string(facts.benchmarkFrames) + " frames";
    return text + ".\n";
}

namespace {

std::string DescribeRunEndAs(const std::string& how, uint64_t frames, bool settingsSaved, int exitCode) {
    std::string text = "Zembrith ended (" + how + ") after " + std::to_string(frames) + " frames; ";
    text += settingsSaved ? "settings saved" : "the settings were not saved";
    text += "; exit code " + std::to_string(exitCode);
    const int status = exitCode & 0xFF;
    if (status != exitCode) text += " (status " + std::to_string(status) + ")";
    return text + ".\n";
}

} // namespace

std::string DescribeRunEnd(CWindow::ECloseCause cause, int stopSignal, uint64_t frames, bool settingsSaved,
                           int exitCode) {
    std::string how;
    switch (cause) {
    case CWindow::ECloseCause::None:
        how = "the game was closed";
        break;
    case CWindow::ECloseCause::FrameLimit:
        how = "reached its frame limit";
        break;
    case CWindow::ECloseCause::StopSignal:
        how = "stopped by " + SignalName(stopSignal);
        break;
    case CWindow::ECloseCause::DisplayLost:
        how = "lost the display";
        break;
    }
    return DescribeRunEndAs(how, frames, settingsSaved, exitCode);
}

std::string DescribeFatalRunEnd(int stopSignal, uint64_t frames) {
    const std::string how = stopSignal ? "a fatal error; stopped by " + SignalName(stopSignal) + " at its box"
                                       : std::string("a fatal error");
    return DescribeRunEndAs(how, frames, false, -1);
}

double GetDiskFreeBytes(std::string_view rootPath) {
    const std::optional<uint64_t> free = GetFreeDiskSpace(rootPath);
    return free ? static_cast<double>(*free) : 0.0;
}

int StartFromCommandLine() {
    const CCommandLineState& command = GetCommandLineState();
    const std::string zone = command.mapName.empty() ? GetSettings().defaultMapName : command.mapName;
    if (command.mapObjectFileName.empty()) {
        CGameFlow& flow = GetGameFlow();
        GetWorldClient().FocusCameraOnNextZone();
        flow.CloseNetworkGame();
        flow.RunPendingAction();
        const CWorldServer& server = GetWorldServer();
        WriteStandardOutput(server.GetWorldMode() == CGameFlow::kModeMainMenu
                                ? "  Opened on the main menu zone (" + server.GetMapFileName() + ").\n"
                                : std::string("  The main menu zone did not open.\n"));
        return 1;
    }
    CWorldServer& server = GetWorldServer();
    CWorldClient& client = GetWorldClient();
    // A zone list entry on the same map lends the zone its name and exits.
    const CZoneInfo* listedZone = nullptr;
    for (const CZoneInfo& listed : GetMapList().GetZones())
        if (strcasecmp(listed.mapsFirst.c_str(), zone.c_str()) == 0) {
            listedZone = &listed;
            break;
        }
    if (!server.NewZone(zone.c_str(), command.mapObjectFileName.c_str(),
                        listedZone ? listedZone->name.c_str() : nullptr)) {
        // The file that failed is named, whichever of the two it is.
        const std::string mapProblem = ZoneFileProblem(zone, server.GetMapsFolder());
        const std::string objectProblem = ZoneFileProblem(command.mapObjectFileName, server.GetMapsFolder());
        if (mapProblem.empty() && !objectProblem.empty())
            ReportFatalError("Can't load map objects \"%s\". %s.\n", command.mapObjectFileName.c_str(),
                             objectProblem.c_str());
        if (!mapProblem.empty())
            ReportFatalError("Can't load map \"%s\". %s.\n", zone.c_str(), mapProblem.c_str());
        ReportFatalError("Can't load map \"%s\".\n", zone.c_str());
    }
    // The listed zone's rain or snow shows from the first frames.
    if (listedZone) {
        server.SetZoneWeather(listedZone->weather);
        server.StartZoneWeather();
    }
    server.SetGameKind(1);
    client.SetServerWorld(&server);
    client.FocusCameraOnNextZone();
    client.AttachConnection(server.GetLocalHost());
    if (CPlayerClient* half = client.GetPlayerClient()) half->SetUploadParty(false);
    server.SetWorldMode(7);
    if (!command.scriptFileName.empty()) {
        CScript& script = server.GetZoneScript();
        const std::string path = GetPathSet().workPath + "Scripts\\" + command.scriptFileName;
        if (!script.LoadFile(path)) {
            const CScriptError& error = script.GetLastError();
            ReportFatalError("Script file \"%s\": %s, line %i", platform::ResolvePath(path).c_str(),
                             error.Text.c_str(), error.Line);
        }
    }
    return 1;
}

CWorldServer& GetWorldServer() {
    static CWorldServer world;
    return world;
}

CWorldClient& GetWorldClient() {
    static CWorldClient world;
    return world;
}

int GameMain(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return WinMain(commandLine, SW_SHOWNORMAL);
}

int WinMain(std::string_view commandLine, int showCommand) {
    // Taken by the window's message pump, so a stop during start-up closes the
    // game as soon as its loop runs.
    CStopSignals stopSignals;
    CApplicationState& app = GetApplicationState();
    CSettings& settings = GetSettings();
    // From here until the end line is told, a display that goes away where the game
    // cannot carry on ends the run at once.
    struct CLostDisplayEnding {
        CLostDisplayEnding() {
            SetX11DisplayLostEnding(+[] { EndRunOnLostDisplay(false); });
        }
        ~CLostDisplayEnding() { SetX11DisplayLostEnding(nullptr); }
    } lostDisplayEnding;
    // A fatal error ends the run with its own end line, its box closed or stopped.
    struct CFatalEnding {
        CFatalEnding() {
            SetFatalEnding(+[](int stopSignal) {
                const CWindow* window = GetApplicationState().mainWindow.get();
                WriteStandardOutput(DescribeFatalRunEnd(stopSignal, window ? window->FrameCount() : 0));
            });
        }
        ~CFatalEnding() { SetFatalEnding(nullptr); }
    } fatalEnding;
    if (!IsHeadless()) InstallSdlMessageBoxBackend();

    const CStartupMessages messages = ReadStartupMessages();
    if (int refused = CheckVideoStart(ProbeVideo(IsHeadless()), messages)) return refused;

    GetClassFactoryMap().Register(CCampTrader::kClassId, &CCampTrader::Create);
    GetClassFactoryMap().Register(CPlayerRecord::kClassId, &CPlayerRecord::Create);

    ParseCommandLine(commandLine, GetCommandLineState(), settings);
    SetErrorBoxCaption(app.windowTitle);
    if (!AcquireSingleInstance(app.instanceLock, app.windowClassName)) return kSecondInstanceExitCode;

    CPathSet& paths = GetPathSet();
    paths.registryKey = std::string(kSettingsRegistryKey);
    GetCurrentFolder();
    // Without a rule file the rules keep their defaults; a damaged one is told by Load.
    (void)GetGameRules().Load(paths.currentFolder + "config\\ai.reg");
    // No saved settings (a first run) leaves the defaults.
    (void)LoadSettings(paths.registryKey, settings);
    SetX11DisplayLostEnding(+[] { EndRunOnLostDisplay(true); });

    std::new_handler previousHandler = std::set_new_handler(&OnOutOfMemory);

    CWorldClient& client = GetWorldClient();
    CWorldServer& server = GetWorldServer();
    client.Create();
    server.Create();
    client.SetServerWorld(&server);
    CCamera& camera = GetCamera();
    camera.Setup(&settings, settings.nearClipDistance, settings.farClipDistance, kTwoPi / 7);
    client.SetCamera(&camera);

    // A start-up refused from here on still takes the worlds down, before the static
    // camera and worlds go in whatever order the process exit picks.
    struct CRefusedStartup {
        CApplicationState& app;
        std::new_handler previousHandler;
        bool armed = true;
        ~CRefusedStartup() {
            if (!armed) return;
            GetWorldClient().SetCamera(nullptr);
            GetWorldServer().Destroy();
            GetWorldClient().Destroy();
            ReleaseMouse(app);
            std::set_new_handler(previousHandler);
        }
    } refusedStartup{app, previousHandler};

    if (int refused = CheckFreeDiskSpace(GetDiskFreeBytes(DiskRootOf(paths.workPath)), messages))
        return refused;
    if (int refused = WaitForDisc(settings, messages)) return refused;

    app.mouse = new CDirectInputMouse;
    app.mouse->AddRef();
    for (const char* folder : {"saves\\", "mp\\", "textures\\"})
        if (const std::string path = paths.workPath + folder; !CreateDirectory(path))
            std::fprintf(stderr, "Can't create the folder \"%s\": %s\n", platform::ResolvePath(path).c_str(),
                         std::strerror(errno));

    CWindow::SDesc desc;
    desc.title = app.windowTitle;
    desc.width = settings.windowWidth;
    desc.height = settings.windowHeight;
    desc.fullScreen = settings.fullScreen != 0;
    desc.openGl = !IsHeadless();
    std::string windowError;
    app.mainWindow = CWindow::Create(desc, MainWindowProc, &windowError);
    if (!app.mainWindow) {
        std::fprintf(stderr, "Can't create the game window: %s\n", windowError.c_str());
        return kDisplayLostExitCode;
    }
    if (!IsHeadless()) InstallSdlMessageBoxBackend(app.mainWindow.get());
    if (GetCommandLineState().benchmarkFrames > 0)
        app.mainWindow->CloseAfterFrames(static_cast<uint32_t>(GetCommandLineState().benchmarkFrames));
    SetUpPresentation(app);
    app.mainWindow->Show(showCommand);
    app.mainWindow->Invalidate();
    app.mainWindow->ShowSystemCursor(false);
    AnnounceRun(*app.mainWindow, paths);

    camera.m_localPosition =
        CVector{settings.cameraDefaultXDeploy, settings.cameraDefaultYDeploy, settings.cameraDefaultHeight};

    CVisualizator* renderer = GetVisualizator();
    renderer->SetManagers(client.GetTextureManager(), client.GetLightManager());
    if (!renderer->Create(app.mainWindow.get(), settings)) {
        std::fprintf(stderr, "Can't start the renderer on the game window\n");
        return kDisplayLostExitCode;
    }
    if (CDXDirectDraw* display = renderer->GetDirectDraw()) {
        uint32_t total = 0;
        uint32_t textureFree = 0;
        uint32_t videoFree = 0;
        display->GetAvailableVidMem(EVideoMemory::Texture, &total, &textureFree);
        display->GetAvailableVidMem(EVideoMemory::Video, &total, &videoFree);
        app.lowTextureMemory = textureFree <= 8388608u;
        app.lowVideoMemory = (textureFree < videoFree ? videoFree - textureFree : videoFree) <= 8388608u;
    }
    app.drawingTarget = settings.drawingTarget != 0;
    renderer->SetGamma(settings.brightness, settings.contrast, settings.gamma);

    if (settings.audio != 0) {
        if (CSoundManager* sound = client.GetSoundManager()) {
            // Without a sound output Init tells so and the null device plays instead.
            (void)sound->Init(app.mainWindow.get(), 1, -1, 44100, 16);
            // Without a sound card the null device plays in step with the clock.
            if (platform::ISoundDevice* device = sound->GetDevice()) device->SetPaced(true);
            sound->SetStreamSource(paths.workPath + "stream\\", paths.resourcesPath + "streamsn.reg");
            sound->ClearSampleArchives();
            sound->AddSampleArchive(paths.resourcesPath + "sfx.res");
            sound->AddSampleArchive(paths.cdRomPath + "res\\speech.res");
            sound->SetSfxVolume(settings.effectsVolume);
            sound->SetSpeechVolume(settings.speechVolume);
            sound->SetStreamVolume(settings.streamingVolume);
            sound->m_reverseStereo = settings.reverseStereo != 0;
            // The themes are read once the stream can play them.
            if (CMusicSystem* music = client.GetMusic()) music->Create();
        }
    }

    PlayMovieSet("Start", true, true, 1, 1);
    SetLoadingProgressName("Progres.bik");
    ShowLoadingProgress(0);
    CloseLoadingProgress();

    const std::string& resources = paths.resourcesPath;
    // A missing database ends the program; a damaged one is told by its reader, which keeps
    // what it could read: the game runs on with that.
    (void)GetPerkDatabase().Load(resources, "database.res");
    (void)GetQuestDatabase().Load(resources);
    (void)GetUnitDatabase().Load(resources, "database.res");
    (void)GetSpellDatabase().Load(resources, "database.res");
    (void)GetItemDatabase().Load(resources, "database.res");
    (void)GetLeverTable().Load(resources);
    (void)GetAcksDatabase().Load(resources);
    (void)GetPrintsDatabase().Load(resources);

    (void)app.mouse->Init(app.mainWindow.get()); // a mouse that cannot start is told by Init
    client.LoadClientResources(renderer->GetDirectDraw());
    LoadCursorSet(settings.fpsIndependentCursor != 0, app.mouse, !app.drawingTarget, false);
    GetInterface3D().Create(renderer->GetDevice());
    // A zone list that cannot be read is told by Load; the zones it names are then unknown.
    if (CTextManager* texts = client.GetTextManager()) (void)GetMapList().LoadAll(*texts);
    StartFromCommandLine();
    renderer->SetGamma(settings.brightness, settings.contrast, settings.gamma);

    int exitCode = RunMainLoop();
    refusedStartup.armed = false;
    const CWindow::ECloseCause closeCause = app.mainWindow->CloseCause();
    if (closeCause == CWindow::ECloseCause::DisplayLost && exitCode == 0) exitCode = kDisplayLostExitCode;

    DeleteComposedTextures();
    GetInterface3D().Destroy();
    GetMouseCursor().Shutdown();
    ReleaseMouse(app);
    renderer->SetGamma(0, 0, 0);
    renderer->Destroy();
    renderer->SetManagers(nullptr, nullptr);
    const bool settingsSaved = SaveRunSettings();
    client.SetCamera(nullptr);
    server.Destroy();
    client.Destroy();
    std::set_new_handler(previousHandler);
    TellRunEnd(closeCause, settingsSaved, exitCode);
    return exitCode;
}
