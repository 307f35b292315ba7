#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/InstanceLock.h"
#include "platform/VideoProbe.h"
#include "platform/Window.h"

class CWorldClient;
class CWorldServer;
struct CSettings;

// The game's entry point: joins the arguments with blanks into one command line
// and runs WinMain. Returns the exit code.
int GameMain(int argc, char** argv);

// Start-up, main loop and shutdown. Answers the quit message's exit code, 57005
// when start-up is refused, -1 for a second instance or a lock that cannot be made,
// 1 when the display went away or the window cannot be made. SIGINT, SIGTERM
// and SIGHUP close the game as its window's close button does.
int WinMain(std::string_view commandLine, int showCommand);

inline constexpr int kStartRefusedExitCode = 57005;
inline constexpr int kSecondInstanceExitCode = -1;
inline constexpr int kDisplayLostExitCode = 1;
// Free space of the work drive below which start-up warns.
inline constexpr double kMinimumFreeDiskSpace = 314572800.0;

// The three start-up messages: DirectX too old, low disk space, wrong disc.
using CStartupMessages = std::array<std::string, 3>;
CStartupMessages BuiltInStartupMessages();
// Reads ".\res\sysmsg.txt" (or the given file): its lines when it has at least three,
// else the built-in texts.
CStartupMessages ReadStartupMessages(std::string_view path = ".\\res\\sysmsg.txt");

// What the command line named.
struct CCommandLineState {
    std::string captureFolder = ".\\capture\\";
    std::string cameraFileName = ".\\camera.cam";
    std::string scriptFileName;
    std::string mapObjectFileName;
    std::string mapName;
    // The frame count of "-benchmark_", after which the run ends (0: not given).
    int32_t benchmarkFrames = 0;
};
CCommandLineState& GetCommandLineState();
// Splits the line at blanks and examines each part; "-benchmark_" and
// "-devicetarget_" write their settings, which then serve as defaults of the stored ones.
void ParseCommandLine(std::string_view commandLine, CCommandLineState& state, CSettings& settings);

// The start-up checks; each answers 0 to go on or the exit code that ends start-up.
int CheckGraphicsVersion(uint32_t version, const CStartupMessages& messages);
// The video check: a backend that cannot start is refused with its own reason on
// standard error alone (the old-graphics box would only mislead); a working one is
// checked for its version.
int CheckVideoStart(const platform::SVideoProbe& probe, const CStartupMessages& messages);
int CheckFreeDiskSpace(double freeBytes, const CStartupMessages& messages);
// Waits until the CD-ROM path's folder exists (nothing to wait for when it equals
// the work path); OK retries, Cancel refuses. Without a display nobody can insert
// a disc, so the first refusal stands.
int WaitForDisc(const CSettings& settings, const CStartupMessages& messages);
// Takes the lock that marks the running instance; false when another instance holds
// it or the lock cannot be made, each told through the diagnostics sink.
bool AcquireSingleInstance(platform::CInstanceLock& lock, std::string_view className);

// What a run says on standard output when its window is up: how it runs, where its
// data and settings are, and how to end it.
struct SRunFacts {
    bool headless = true;
    std::string displayName; // of a window on a display
    std::string workFolder;
    std::string settingsFile;
    int32_t benchmarkFrames = 0; // the run ends by itself after these (0: never)
    long processId = 0;
};
std::string DescribeRunStart(const SRunFacts& facts);
// ... and at its end: why, after how many frames, whether the settings were saved,
// and the exit code (with the status Linux reports, where that differs).
std::string DescribeRunEnd(platform::CWindow::ECloseCause cause, int stopSignal, uint64_t frames,
                           bool settingsSaved, int exitCode);
// ... and when a fatal error ended it: the stop signal that closed its box (0 when
// the box was answered); nothing is saved, the exit code is the fatal one.
std::string DescribeFatalRunEnd(int stopSignal, uint64_t frames);

// Bytes free for the caller on the drive of the path; 0.0 when the query fails.
double GetDiskFreeBytes(std::string_view rootPath);

// Starts the zone named on the command line, or runs the game flow's pending action
// (the main menu) when none is named. 1 when done; a failure is a fatal report.
int StartFromCommandLine();

// The objects built before the entry point runs.
CWorldServer& GetWorldServer();
CWorldClient& GetWorldClient();
