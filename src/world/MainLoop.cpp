/*
 * Runs the game: each pass handles one window message or, when none waits, one frame. RunFrame
 * adds the elapsed time to a server and a client accumulator, spends both in fixed ticks, then
 * updates the camera and interface, presents and sleeps. The client's share is scaled by a speed
 * factor worked out at the end of the frame before from the backlog of server messages.
 * CGameFrameTargets ties these steps to the game's shared objects, and the tick length and poll
 * time are shared by the whole process.
 */
#include "world/MainLoop.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ApplicationState.h"
#include "app/Settings.h"
#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/FramePresentation.h"
#include "world/WindowProc.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

uint32_t g_tickLength = kNormalTickLength;
bool g_clientSpeedTrace = false;
// Shared by all callers of PollNetworkLinks, so each call hands on just the time since the last
// call, whoever made it.
uint32_t g_previousPollTime = 0;

// Camera steps count in units of 55 ms whatever the tick length.
constexpr float kCameraUnit = 0.018181818f;

// Frame targets of the running game: the two worlds, the game flow, the camera,
// the interface and the renderer.
class CGameFrameTargets final : public IFrameTargets {
public:
    void ApplyPendingActivation() override { ApplyActivationChange(); }
    bool IsRendererActive() override {
        CVisualizator* renderer = GetVisualizator();
        return renderer && renderer->IsActive();
    }
    void CheckConnection() override {
        if (GetWorldClient().IsConnectionLost()) GetGameFlow().OnClientConnectionLost();
    }
    // The leading :: picks the free function; without it the method would call itself.
    // PresentFrame below needs it for the same reason.
    void PollNetworkLinks() override { ::PollNetworkLinks(); }
    int ServerSegment() override { return GetWorldServer().Segment(); }
    int ClientSegment() override { return GetWorldClient().Segment(); }
    bool IsLoggedIn() override { return GetWorldClient().IsLoggedIn(); }
    bool HasServerData() override { return GetWorldClient().HasServerData(); }
    int CountServerMessages() override { return GetWorldClient().CountServerMessages(); }
    bool IsClientPaused() override { return GetWorldClient().IsPaused(); }
    void SetClientTickFraction(float fraction) override { GetWorldClient().SetTickFraction(fraction); }
    void RunPendingAction() override { GetGameFlow().RunPendingAction(); }
    void UpdateCamera(float step) override { GetCamera().Update(step); }
    void FollowCameraPath(float tickFraction) override {
        CCamera& camera = GetCamera();
        // Whole client ticks plus the fraction of the next one. Recording and playing use this
        // same time, so a path is played on the scale it was recorded on.
        const float time = static_cast<float>(GetWorldClient().GetTickCounter()) + tickFraction;
        if (camera.IsRecordingPath()) camera.RecordFrame(time);
        if (camera.IsPlayingPath()) camera.PlayStep(time);
    }
    void UpdateInterface() override { GetInterface3D().Update(); }
    void PresentFrame() override { ::PresentFrame(GetFlipFrames(), true); }
    bool IsMovieCapturing() override { return GetFramePresentation().IsMovieCapturing(); }
    int32_t GetMovieCapturingFps() override { return GetSettings().movieCapturingFps; }
    uint32_t GetFramePeriod() override {
        const CApplicationState& app = GetApplicationState();
        return app.mainWindow ? app.mainWindow->RefreshPeriod() : 0;
    }
};

} // namespace

uint32_t GetTickLength() {
    return g_tickLength;
}

void SetTickLength(uint32_t milliseconds) {
    // Zero must not be stored: RunFrame divides by the tick length, and its loop would not end if
    // each tick took nothing off the accumulators.
    g_tickLength = milliseconds == 0 ? kNormalTickLength : milliseconds;
}

void SetClientSpeedTrace(bool on) {
    g_clientSpeedTrace = on;
}

bool IsClientSpeedTrace() {
    return g_clientSpeedTrace;
}

// The constant 1.4427 is log2(e), so the first branch is e^(0.1 balance): -5 gives about 0.61.
// Above 1 the growth is slow: 4 gives 1 + 0.2 - 0.1 = 1.1. The curve has no jump at 0 or 1, where
// both sides give 1. The lower limit is met near a balance of -23, the upper at 8281.
float ComputeClientSpeedFactor(float balance) {
    float factor = 1.0f;
    if (balance < 0.0f)
        factor = std::exp2(0.1f * balance * 1.4426950408889634f);
    else if (balance > 1.0f)
        factor = 1.0f + 0.1f * std::sqrt(balance) - 0.1f;
    if (factor < 0.1f) factor = 0.1f;
    if (factor > 10.0f) factor = 10.0f;
    return factor;
}

bool CMainLoop::RunFrame() {
    m_targets.ApplyPendingActivation();

    const uint32_t now = platform::TimeGetTime();
    // The first frame has no earlier time to compare with, so it counts as 0 ms long.
    if (!m_timeTaken) {
        m_previousFrameTime = now;
        m_timeTaken = true;
    }
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    uint32_t elapsed = now - m_previousFrameTime;
    // Stored before the inactive return below, so time spent inactive is not saved up and run as
    // ticks later.
    m_previousFrameTime = now;

    if (!m_targets.IsRendererActive()) {
        m_lastFrameActive = false;
        platform::Sleep(kInactiveSleep);
        return false;
    }
    m_targets.CheckConnection();
    // The timer went backwards.
    if (elapsed > 2147483648u) elapsed = 0;
    m_targets.PollNetworkLinks();

    // Read once, so a tick length changed by a tick takes effect in the next frame. At 55 ms the
    // cap below is 275 ms.
    const uint32_t tick = GetTickLength();
    // After a stall the simulation slows down rather than catching up.
    if (elapsed > 5 * tick) elapsed = 5 * tick;
    // The fixed step replaces the measured time after the cap and is not capped itself. It is
    // rounded up: 30 fps gives 1029 / 30 = 34 ms. A rate of 0 or less gives 1000 ms.
    if (m_targets.IsMovieCapturing()) {
        const int32_t fps = m_targets.GetMovieCapturingFps();
        elapsed = fps > 0 ? static_cast<uint32_t>((int64_t{1000} + fps - 1) / fps) : 1000;
    }
    m_lastElapsed = elapsed;
    m_serverAccumulator += elapsed;
    if (!m_targets.IsLoggedIn()) m_clientSpeedFactor = 1.0f;
    // The sum is cut to whole milliseconds: 10 ms at a factor of 1.25 on top of 30 gives 42.5,
    // stored as 42.
    const long double scaled = static_cast<long double>(elapsed) * m_clientSpeedFactor +
                               static_cast<long double>(m_clientAccumulator);
    m_clientAccumulator = static_cast<uint32_t>(static_cast<int64_t>(scaled));
    // While logged in without server data the client runs no ticks and its time piles up, so a
    // limit starts it over from zero.
    if (m_clientAccumulator > 0x4000000u) m_clientAccumulator = 0;

    bool ranTick = false;
    bool worldStopped = false;
    // Each turn runs at most one server tick and then one client tick, so the two worlds advance
    // in step instead of one running all its ticks first. The loop ends on a turn in which neither
    // was able to run.
    for (;;) {
        bool serverRan = false;
        if (m_serverAccumulator >= tick) {
            // Zero from a segment stops the world for this frame: the balance and camera steps are
            // skipped, yet the interface is still updated and presented. The tick's time stays in
            // the accumulator.
            if (!m_targets.ServerSegment()) {
                worldStopped = true;
                break;
            }
            m_serverAccumulator -= tick;
            m_targets.PollNetworkLinks();
            serverRan = true;
            ranTick = true;
        }
        // Once logged in, the client waits for server data; before that it ticks on time alone.
        if (m_clientAccumulator >= tick && (m_targets.HasServerData() || !m_targets.IsLoggedIn())) {
            if (!m_targets.ClientSegment()) {
                worldStopped = true;
                break;
            }
            m_clientAccumulator -= tick;
            m_targets.UpdateCamera(static_cast<float>(tick) * kCameraUnit);
            m_targets.PollNetworkLinks();
            ranTick = true;
            continue;
        }
        if (!serverRan) break;
    }

    if (!worldStopped) {
        m_targets.RunPendingAction();
        // The part of a tick left over: 11 of 55 ms is 0.2. It can pass 1 while the client waits
        // for data. With 110 ms waiting and no messages the balance is -2, and the factor drops to
        // about 0.82.
        const float fraction = static_cast<float>(m_clientAccumulator) / static_cast<float>(tick);
        if (!m_targets.IsClientPaused()) m_targets.SetClientTickFraction(fraction);
        const float balance = static_cast<float>(m_targets.CountServerMessages()) - fraction;
        m_clientSpeedFactor = ComputeClientSpeedFactor(balance);
        if (g_clientSpeedTrace && platform::HasDebugSink())
            platform::WriteDebugText("Client speed = " + std::to_string(m_clientSpeedFactor) +
                                     " balance = " + std::to_string(balance) + "\n");
        // The elapsed time is split into steps no longer than a tick: 130 ms at a 55 ms tick gives
        // 55, 55 and 20.
        uint32_t step = elapsed;
        while (step > tick) {
            m_targets.UpdateCamera(static_cast<float>(tick) * kCameraUnit);
            step -= tick;
        }
        m_targets.UpdateCamera(static_cast<float>(step) * kCameraUnit);
        if (!m_targets.IsClientPaused()) m_targets.FollowCameraPath(fraction);
    }

    m_targets.UpdateInterface();
    m_targets.PresentFrame();
    m_lastFrameActive = true;
    // Nothing was due: give the processor back until the next frame. A display without
    // a vertical blank to wait for would take frames faster than it shows them.
    const uint32_t spent = platform::TimeGetTime() - now;
    const uint32_t period = m_targets.GetFramePeriod();
    // A 16 ms period with 6 ms spent leaves 10 ms to sleep. A frame that overran sleeps only when
    // no tick ran.
    const uint32_t rest = spent < period ? period - spent : 0;
    if (rest > 0 || !ranTick) platform::Sleep(std::max(rest, ranTick ? 0u : kIdleSleep));
    return true;
}

std::optional<int> CMainLoop::RunPass(platform::CWindow& window) {
    platform::SMessage message;
    if (window.PeekMessage(message, false)) {
        // The quit message makes GetMessage answer false, and its wParam is the exit code.
        if (!window.GetMessage(message)) return static_cast<int>(message.wParam);
        window.TranslateMessage(message);
        // Until a frame has run active, and again after an inactive one, messages go straight to
        // the window procedure instead of the input routing.
        if (m_lastFrameActive)
            RouteInput(message.message, message.wParam, message.lParam);
        else
            MainWindowProc(&window, message.message, message.wParam, message.lParam);
        return std::nullopt;
    }
    RunFrame();
    return std::nullopt;
}

int CMainLoop::Run(platform::CWindow& window) {
    for (;;) {
        if (std::optional<int> code = RunPass(window)) return *code;
    }
}

int RunMainLoop() {
    CApplicationState& app = GetApplicationState();
    if (!app.mainWindow) return 0;
    // Declared before the loop, which keeps a reference to it, so it is destroyed after the loop.
    CGameFrameTargets targets;
    CMainLoop loop(targets);
    return loop.Run(*app.mainWindow);
}

void PollNetworkLinks() {
    const uint32_t now = platform::TimeGetTime();
    uint32_t gap = now - g_previousPollTime;
    // A long gap, such as the first poll or a clock that stepped back, counts as 1000 ms, so the
    // links are not told of a huge time. That gives 1000 / 1024, about 0.98.
    if (gap > 5000) gap = 1000;
    g_previousPollTime = now;
    // Seconds as the links count them (units of 1024 ms).
    const auto seconds = static_cast<float>(gap * 0.0009765625);
    if (CGameServerLink* link = GetGameServerLink(); link && !link->IsDead()) link->Poll(seconds);
    if (CGameClientLink* link = GetGameClientLink(); link && !link->IsDead()) link->Poll(seconds);
    GetGameFlow().CheckMultiplayerRound();
}
