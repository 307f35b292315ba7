#pragma once

#include <cstdint>
#include <optional>

namespace platform {
class CWindow;
}

// Tick length in ms: 55, or 27 while the in-zone speed panel's fast mode is on.
inline constexpr uint32_t kNormalTickLength = 55;
inline constexpr uint32_t kFastTickLength = 27;
uint32_t GetTickLength();
void SetTickLength(uint32_t milliseconds);

// When set, every balance step writes the client speed line to the debug output.
void SetClientSpeedTrace(bool on);
bool IsClientSpeedTrace();

// The client speed factor for the balance d = P - f of P unread server messages and
// a client accumulator holding the fraction f of a tick: 0.9 + 0.1 sqrt(d) above 1,
// 1 from 0 to 1, e^(0.1 d) below 0, kept within 0.1 .. 10.
float ComputeClientSpeedFactor(float balance);

// What one frame drives. The game's own targets call the worlds, the game flow,
// the camera, the interface and the renderer; tests count.
class IFrameTargets {
public:
    virtual ~IFrameTargets() = default;
    // Applies a waiting activation change to the renderer.
    virtual void ApplyPendingActivation() = 0;
    // Drawing is allowed: the frame runs ticks and presents.
    virtual bool IsRendererActive() = 0;
    // Resets or closes a network game whose client connection was lost.
    virtual void CheckConnection() = 0;
    // Polls both network links by the real time since the last poll.
    virtual void PollNetworkLinks() = 0;
    virtual int ServerSegment() = 0;
    virtual int ClientSegment() = 0;
    virtual bool IsLoggedIn() = 0;
    virtual bool HasServerData() = 0;
    virtual int CountServerMessages() = 0;
    virtual bool IsClientPaused() = 0;
    virtual void SetClientTickFraction(float fraction) = 0;
    virtual void RunPendingAction() = 0;
    // Advances the camera by a step in units of 55 ms.
    virtual void UpdateCamera(float step) = 0;
    // Records or plays the camera path at the client's tick time.
    virtual void FollowCameraPath(float tickFraction) = 0;
    virtual void UpdateInterface() = 0;
    virtual void PresentFrame() = 0;
    // Movie capture fixes the step of each frame at ceil(1000 / fps) ms.
    virtual bool IsMovieCapturing() = 0;
    virtual int32_t GetMovieCapturingFps() = 0;
    // The shortest time an active frame takes, in ms: the display's refresh period (the
    // game's flips do not wait for the vertical blank); 0 paces nothing.
    virtual uint32_t GetFramePeriod() { return 0; }
};

// The game's scheduler: each pass dispatches one window message or runs one frame
// that advances the server world in real time and the client world in real time
// scaled by the client speed factor, both in fixed ticks.
class CMainLoop {
public:
    // A frame with nothing to do sleeps at least this long (inactive frames longer), so
    // the loop does not spin; an active frame shorter than the frame period sleeps the
    // rest of it, so that no frame is drawn that the display cannot show.
    static constexpr uint32_t kIdleSleep = 1;
    static constexpr uint32_t kInactiveSleep = 10;

    explicit CMainLoop(IFrameTargets& targets) : m_targets(targets) {}

    // One frame; true when it ran as an active frame.
    bool RunFrame();
    // One pass over the window's queue: a message is routed, else a frame runs.
    // Answers the exit code once the quit message is taken.
    std::optional<int> RunPass(platform::CWindow& window);
    int Run(platform::CWindow& window);

    bool WasLastFrameActive() const { return m_lastFrameActive; }
    uint32_t GetServerAccumulator() const { return m_serverAccumulator; }
    uint32_t GetClientAccumulator() const { return m_clientAccumulator; }
    float GetClientSpeedFactor() const { return m_clientSpeedFactor; }
    void SetClientSpeedFactor(float factor) { m_clientSpeedFactor = factor; }
    // The elapsed time the last active frame used, after the cap.
    uint32_t GetLastElapsed() const { return m_lastElapsed; }

private:
    IFrameTargets& m_targets;
    bool m_timeTaken = false;
    uint32_t m_previousFrameTime = 0;
    uint32_t m_serverAccumulator = 0;
    uint32_t m_clientAccumulator = 0;
    float m_clientSpeedFactor = 1.0f;
    uint32_t m_lastElapsed = 0;
    bool m_lastFrameActive = false;
};

// Runs the game's main loop on the main window until the quit message arrives.
int RunMainLoop();
// Polls both network links (PollNetworkLinks of the game's own frame targets).
void PollNetworkLinks();
