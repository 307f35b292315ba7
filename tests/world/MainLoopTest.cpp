#include <gtest/gtest.h>

#include <cmath>

#include "platform/Clock.h"
#include "world/MainLoop.h"

namespace {

// Counts what a frame drives; the client's login and server data are set by the test.
class CFakeTargets final : public IFrameTargets {
public:
    void ApplyPendingActivation() override {}
    bool IsRendererActive() override { return active; }
    void CheckConnection() override {}
    void PollNetworkLinks() override { ++polls; }
    int ServerSegment() override {
        ++serverTicks;
        return serverResult;
    }
    int ClientSegment() override {
        ++clientTicks;
        if (serverMessages > 0) --serverMessages;
        return 1;
    }
    bool IsLoggedIn() override { return loggedIn; }
    bool HasServerData() override { return serverMessages > 0; }
    int CountServerMessages() override { return serverMessages; }
    bool IsClientPaused() override { return false; }
    void SetClientTickFraction(float f) override { fraction = f; }
    void RunPendingAction() override { ++pendingActions; }
    void UpdateCamera(float step) override { cameraSteps += step; }
    void FollowCameraPath(float) override {}
    void UpdateInterface() override { ++interfaceUpdates; }
    void PresentFrame() override {
        ++presents;
        if (drawClock) drawClock->Advance(drawMilliseconds);
    }
    bool IsMovieCapturing() override { return capturing; }
    int32_t GetMovieCapturingFps() override { return 15; }
    uint32_t GetFramePeriod() override { return framePeriod; }

    bool active = true;
    bool loggedIn = false;
    bool capturing = false;
    int serverResult = 1;
    int serverMessages = 0;
    int serverTicks = 0;
    int clientTicks = 0;
    int polls = 0;
    int pendingActions = 0;
    int interfaceUpdates = 0;
    int presents = 0;
    float fraction = -1;
    float cameraSteps = 0;
    // Drawing takes this long on the clock, when one is given.
    platform::CManualClock* drawClock = nullptr;
    uint32_t drawMilliseconds = 0;
    uint32_t framePeriod = 0;
};

class MainLoopTest : public ::testing::Test {
protected:
    void TearDown() override { SetTickLength(kNormalTickLength); }
    // The first frame only takes the time; its idle sleep is taken back, so that
    // later frames see exactly the time the test advances.
    void Start(CMainLoop& loop) {
        m_clock.Set(1000);
        loop.RunFrame();
        m_clock.Set(1000);
    }
    void Start() { Start(m_loop); }
    void FrameAfter(uint32_t ms) {
        m_clock.Advance(ms);
        m_loop.RunFrame();
    }

    platform::CManualClock m_clock{1000};
    platform::CScopedClock m_scope{m_clock};
    CFakeTargets m_targets;
    CMainLoop m_loop{m_targets};
};

TEST(ClientSpeedFactorTest, FollowsTheBalanceOfUnreadMessages) {
    struct SCase {
        float balance;
        float expected;
    };
    const SCase cases[] = {
        {2.0f, 0.9f + 0.1f * std::sqrt(2.0f)},
        {5.0f, 0.9f + 0.1f * std::sqrt(5.0f)},
        {200.0f, 0.9f + 0.1f * std::sqrt(200.0f)},
        {1.0f, 1.0f},
        {0.0f, 1.0f},
        {0.5f, 1.0f},
        {-0.5f, std::exp(-0.05f)},
        {-10.0f, std::exp(-1.0f)},
        {-30.0f, 0.1f},    // clamped below
        {10000.0f, 10.0f}, // clamped above
    };
    for (const SCase& c : cases)
        EXPECT_NEAR(ComputeClientSpeedFactor(c.balance), c.expected, 1e-5f) << "balance " << c.balance;
}

TEST_F(MainLoopTest, FirstFrameOnlyTakesTheTime) {
    m_loop.RunFrame();
    EXPECT_EQ(m_targets.serverTicks, 0);
    EXPECT_EQ(m_loop.GetServerAccumulator(), 0u);
    EXPECT_EQ(m_targets.presents, 1);
    EXPECT_TRUE(m_loop.WasLastFrameActive());
}

TEST_F(MainLoopTest, TicksOfTheTickLengthOnBothAccumulators) {
    struct SCase {
        uint32_t tick;
        uint32_t elapsed;
        int ticks;
        uint32_t remainder;
    };
    const SCase cases[] = {{55, 120, 2, 10}, {27, 120, 4, 12}, {55, 54, 0, 54}, {27, 27, 1, 0}};
    for (const SCase& c : cases) {
        CFakeTargets targets;
        CMainLoop loop(targets);
        SetTickLength(c.tick);
        Start(loop);
        m_clock.Advance(c.elapsed);
        loop.RunFrame();
        EXPECT_EQ(targets.serverTicks, c.ticks) << "tick " << c.tick;
        EXPECT_EQ(targets.clientTicks, c.ticks) << "tick " << c.tick;
        EXPECT_EQ(loop.GetServerAccumulator(), c.remainder);
        EXPECT_EQ(loop.GetClientAccumulator(), c.remainder);
    }
}

TEST_F(MainLoopTest, AStallAddsAtMostFiveTicks) {
    Start();
    FrameAfter(10000);
    EXPECT_EQ(m_loop.GetLastElapsed(), 275u);
    EXPECT_EQ(m_targets.serverTicks, 5);
    EXPECT_EQ(m_loop.GetServerAccumulator(), 0u);
}

TEST_F(MainLoopTest, TimerGoingBackwardsAddsNothing) {
    m_loop.RunFrame();
    m_clock.Set(500);
    m_loop.RunFrame();
    EXPECT_EQ(m_loop.GetLastElapsed(), 0u);
    EXPECT_EQ(m_targets.serverTicks, 0);
}

TEST_F(MainLoopTest, MovieCaptureFixesTheStep) {
    m_targets.capturing = true;
    Start();
    FrameAfter(3);
    EXPECT_EQ(m_loop.GetLastElapsed(), 67u); // ceil(1000 / 15)
}

TEST_F(MainLoopTest, LoggedInClientTicksOnlyWithServerData) {
    m_targets.loggedIn = true;
    Start();
    FrameAfter(110);
    EXPECT_EQ(m_targets.serverTicks, 2);
    EXPECT_EQ(m_targets.clientTicks, 0);
    // Two messages wait: the client eats them, and its speed follows the backlog.
    m_targets.serverMessages = 2;
    FrameAfter(55);
    EXPECT_EQ(m_targets.clientTicks, 2);
}

TEST_F(MainLoopTest, ClientSpeedFactorScalesTheClientShare) {
    m_targets.loggedIn = true;
    m_targets.serverMessages = 5;
    Start();
    // Five unread messages and no fraction: the factor becomes 0.9 + 0.1 * sqrt(5).
    EXPECT_NEAR(m_loop.GetClientSpeedFactor(), 0.9f + 0.1f * std::sqrt(5.0f), 1e-5f);
    m_targets.serverMessages = 100; // keeps the client ticking
    FrameAfter(100);
    EXPECT_EQ(m_loop.GetServerAccumulator(), 45u);
    // 100 ms at 1.1236 gives 112 ms of client time: two ticks and 2 ms left.
    EXPECT_EQ(m_targets.clientTicks, 2);
    EXPECT_EQ(m_loop.GetClientAccumulator(), 2u);
}

TEST_F(MainLoopTest, ServerTickAnsweringZeroSkipsTheBalanceButStillPresents) {
    Start();
    const int actionsBefore = m_targets.pendingActions;
    m_targets.serverResult = 0;
    FrameAfter(60);
    EXPECT_EQ(m_targets.serverTicks, 1);
    EXPECT_EQ(m_targets.pendingActions, actionsBefore);
    EXPECT_EQ(m_targets.interfaceUpdates, 2);
    EXPECT_EQ(m_targets.presents, 2);
}

TEST_F(MainLoopTest, PendingActionRunsOncePerFrameWhenNoTickIsDue) {
    Start();
    FrameAfter(200);
    EXPECT_EQ(m_targets.pendingActions, 2);
    EXPECT_NEAR(m_targets.fraction, 35.0f / 55.0f, 1e-6f);
}

TEST_F(MainLoopTest, InactiveFramesTickNothingAndDoNotSpin) {
    m_targets.active = false;
    m_loop.RunFrame();
    FrameAfter(500);
    EXPECT_FALSE(m_loop.WasLastFrameActive());
    EXPECT_EQ(m_targets.serverTicks, 0);
    EXPECT_EQ(m_targets.presents, 0);
    EXPECT_EQ(m_clock.SleepCount(), 2u);
    // Time spent inactive is not made up once active again.
    m_targets.active = true;
    const uint64_t slept = m_clock.SleptMilliseconds();
    m_loop.RunFrame();
    EXPECT_EQ(m_loop.GetLastElapsed(), slept - CMainLoop::kInactiveSleep);
}

TEST_F(MainLoopTest, AFrameWithNothingDueSleepsAFrameWithTicksDoesNot) {
    m_loop.RunFrame();
    EXPECT_EQ(m_clock.SleepCount(), 1u);
    m_clock.Advance(55);
    const uint32_t before = m_clock.SleepCount();
    m_loop.RunFrame();
    EXPECT_EQ(m_clock.SleepCount(), before);
}

TEST_F(MainLoopTest, AFrameShorterThanTheFramePeriodSleepsTheRestOfIt) {
    struct SCase {
        uint32_t period;
        uint32_t elapsed; // before the frame: 55 or more runs a tick
        uint32_t draw;
        uint32_t slept;
    };
    const SCase cases[] = {
        {16, 55, 5, 11},                     // a tick ran: only the rest of the period
        {16, 10, 5, 11},                     // nothing due: the rest, not the idle sleep on top
        {16, 55, 16, 0},                     // a frame of the whole period
        {16, 55, 40, 0},                     // a longer frame
        {16, 10, 40, CMainLoop::kIdleSleep}, // a longer frame with nothing due
        {0, 10, 5, CMainLoop::kIdleSleep},   // no period
        {0, 55, 5, 0},
    };
    for (const SCase& c : cases) {
        CFakeTargets targets;
        targets.framePeriod = c.period;
        CMainLoop loop(targets);
        Start(loop);
        targets.drawClock = &m_clock;
        targets.drawMilliseconds = c.draw;
        m_clock.Advance(c.elapsed);
        const uint64_t before = m_clock.SleptMilliseconds();
        loop.RunFrame();
        EXPECT_EQ(m_clock.SleptMilliseconds() - before, c.slept)
            << "period " << c.period << ", elapsed " << c.elapsed << ", drawn in " << c.draw;
        // The next frame counts the drawing and the sleep as its elapsed time.
        targets.drawMilliseconds = 0;
        loop.RunFrame();
        EXPECT_EQ(loop.GetLastElapsed(), c.draw + c.slept)
            << "period " << c.period << ", drawn in " << c.draw;
    }
}

TEST_F(MainLoopTest, CameraMovesInUnitsOf55Milliseconds) {
    SetTickLength(kFastTickLength);
    Start();
    FrameAfter(27);
    // One client tick of 27 ms, then the frame's real time of 27 ms.
    EXPECT_NEAR(m_targets.cameraSteps, 2 * 27 * 0.018181818f, 1e-5f);
}

} // namespace
