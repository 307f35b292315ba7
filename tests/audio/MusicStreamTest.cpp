#include <gtest/gtest.h>

#include <optional>

#include "audio/SoundManager.h"
#include "platform/Clock.h"
#include "support/FakeStreamCodec.h"
#include "support/MediaWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"

namespace {

constexpr int kFileFrames = 30000;
constexpr int16_t kTagA = 1;
constexpr int16_t kTagB = 2;

// One output frame: the file's tag and the frame's index in it (0, 0 for silence).
struct SHeard {
    int16_t tag;
    int16_t frame;
};

// The stream on the null device with the fake codec, no worker thread (each test runs
// the passes by hand) and a clock that moves only when told. Files "a.mp3" and "b.mp3"
// hold tagged frames; the markers of each test go into "streamsn.reg".
class MusicStreamTest : public testing::Test {
protected:
    void SetUp() override {
        manager.Create();
        manager.SetStreamWorkerEnabled(false);
        manager.SetStreamCodec(std::make_unique<CFakeStreamCodec>());
        WriteFileBytes(dir / "stream" / "a.mp3", CFakeStreamCodec::MakeTaggedFile(kTagA, kFileFrames));
        WriteFileBytes(dir / "stream" / "b.mp3", CFakeStreamCodec::MakeTaggedFile(kTagB, kFileFrames));
    }
    void Init() {
        markers.WriteTo(dir / "streamsn.reg");
        ASSERT_EQ(manager.Init(nullptr, 1, -1, 44100, 16), 1);
        manager.SetStreamSource((dir / "stream").string(), (dir / "streamsn.reg").string());
    }
    // Starts "a.mp3" and plays one buffer of the silence before it.
    void StartA() {
        Init();
        EXPECT_FALSE(manager.HasStreamWorker());
        ASSERT_EQ(manager.PlayStream("a.mp3", CSoundManager::kStreamSwitchNow), 1);
        Play(1);
        ASSERT_EQ(manager.GetCurrentStreamName(), "a.mp3");
    }
    platform::CNullSoundDevice& Device() {
        return dynamic_cast<platform::CNullSoundDevice&>(*manager.GetDevice());
    }
    // Runs a worker pass, then lets the output play one buffer; heard keeps every frame.
    void Play(int buffers) {
        for (int i = 0; i < buffers; ++i) {
            manager.RunStreamPass();
            const auto out = Device().Advance(static_cast<size_t>(manager.GetStreamFramesPerBuffer()));
            for (size_t k = 0; k + 1 < out.size(); k += 2) heard.push_back({out[k], out[k + 1]});
        }
    }
    // The index in heard of the first frame of file b.
    std::optional<size_t> FirstOfB() const {
        for (size_t i = 0; i < heard.size(); ++i)
            if (heard[i].tag == kTagB) return i;
        return std::nullopt;
    }

    platform::CManualClock clock{1000};
    platform::CScopedClock scoped{clock};
    CTempDir dir;
    CRegWriter markers;
    CSoundManager manager;
    std::vector<SHeard> heard;
};

} // namespace

TEST_F(MusicStreamTest, TheFirstFileFollowsOneBufferOfSilenceAndPlaysInOrder) {
    StartA();
    Play(3);
    const int32_t perBuffer = manager.GetStreamFramesPerBuffer();
    ASSERT_EQ(perBuffer, 8820) << "200 ms of 16-bit stereo at 44100 Hz";
    for (int32_t i = 0; i < perBuffer; ++i) ASSERT_EQ(heard[i].tag, 0);
    for (int32_t i = 0; i < 3 * perBuffer; ++i) {
        ASSERT_EQ(heard[perBuffer + i].tag, kTagA);
        ASSERT_EQ(heard[perBuffer + i].frame, i);
    }
}

// With markers 5000 and 20000 in "Markers1", a marker switch lands on the first marker
// at least one buffer ahead of the buffer being prepared, or after the loop on the first;
// once the buffer across the loop is prepared, the next chance is 20000 of the next round.
TEST_F(MusicStreamTest, AMarkerSwitchLandsOnTheExactMarkerFrame) {
    struct SCase {
        int buffersBefore;
        int16_t lastFrameOfA;
        bool loopedFirst;
    };
    for (const SCase& c : {SCase{0, 19999, false}, SCase{1, 4999, true}, SCase{2, 19999, true}}) {
        SCOPED_TRACE(c.buffersBefore);
        TearDown();
        heard.clear();
        manager.Destroy();
        manager.Create();
        manager.SetStreamWorkerEnabled(false);
        manager.SetStreamCodec(std::make_unique<CFakeStreamCodec>());
        markers = CRegWriter();
        markers.Section("a.mp3").IntArray("Markers1", {5000, 20000});
        StartA();
        Play(c.buffersBefore);
        manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchAtMarker);
        EXPECT_EQ(manager.GetPendingStreamMode(), CSoundManager::kStreamSwitchAtMarker);
        Play(6);
        const auto first = FirstOfB();
        ASSERT_TRUE(first);
        EXPECT_EQ(heard[*first].frame, 0);
        EXPECT_EQ(heard[*first - 1].tag, kTagA);
        EXPECT_EQ(heard[*first - 1].frame, c.lastFrameOfA);
        bool looped = false;
        for (size_t i = 1; i < *first; ++i)
            looped |= heard[i - 1].frame == kFileFrames - 1 && heard[i].frame == 0;
        EXPECT_EQ(looped, c.loopedFirst);
        EXPECT_EQ(manager.GetCurrentStreamName(), "b.mp3");
    }
}

TEST_F(MusicStreamTest, WithoutMarkersAMarkerSwitchWaitsForTheEnd) {
    StartA();
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchAtMarker);
    EXPECT_EQ(manager.GetPendingStreamMode(), CSoundManager::kStreamSwitchAtEnd);
    Play(6);
    const auto first = FirstOfB();
    ASSERT_TRUE(first);
    EXPECT_EQ(heard[*first - 1].frame, kFileFrames - 1);
    EXPECT_EQ(heard[*first].frame, 0);
}

TEST_F(MusicStreamTest, ALoopMarkerBeforeTheEndKeepsASwitchAtTheEndWaiting) {
    markers.Section("a.mp3").IntArray("Markers2", {10000, 25000});
    StartA();
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchAtEnd);
    Play(12);
    EXPECT_FALSE(FirstOfB());
    int loops = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        ASSERT_LT(heard[i].frame, 10000);
        loops += heard[i - 1].frame == 9999 && heard[i].frame == 0;
    }
    EXPECT_GE(loops, 8);
    EXPECT_EQ(manager.GetStreamState(), CSoundManager::kStreamSwitching);
    // A later request with a higher mode replaces the waiting one.
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchNow);
    Play(3);
    EXPECT_TRUE(FirstOfB());
}

TEST_F(MusicStreamTest, AskingForThePlayingFileCancelsAFadeSwitchAndFadesIn) {
    StartA();
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchAfterFade);
    Play(1);
    EXPECT_EQ(manager.GetStreamFade().direction, 2);
    EXPECT_EQ(manager.PlayStream("a.mp3", CSoundManager::kStreamSwitchAfterFade), 1);
    EXPECT_EQ(manager.GetStreamState(), CSoundManager::kStreamPlaying);
    EXPECT_EQ(manager.GetStreamFade().direction, 1);
    Play(4);
    EXPECT_FALSE(FirstOfB());
    EXPECT_FLOAT_EQ(manager.GetStreamFade().level, 1);
}

TEST_F(MusicStreamTest, ARepeatedRequestReplacesThePendingOneOnlyWithAHigherMode) {
    markers.Section("a.mp3").IntArray("Markers1", {20000});
    StartA();
    struct SStep {
        int mode;
        int pendingAfter;
        int32_t switchFrameAfter;
    };
    const SStep steps[] = {
        {CSoundManager::kStreamSwitchAtEnd, CSoundManager::kStreamSwitchAtEnd, CSoundManager::kNoFrame},
        {CSoundManager::kStreamSwitchAtEnd, CSoundManager::kStreamSwitchAtEnd, CSoundManager::kNoFrame},
        {CSoundManager::kStreamSwitchAtMarker, CSoundManager::kStreamSwitchAtMarker, 20000},
        {CSoundManager::kStreamSwitchAfterFade, CSoundManager::kStreamSwitchAtMarker, 20000},
        {CSoundManager::kStreamSwitchNow, CSoundManager::kStreamSwitchNow, 8820 + 8820},
        {7, CSoundManager::kStreamSwitchNow, 8820 + 8820},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.mode);
        EXPECT_EQ(manager.PlayStream("b.mp3", step.mode), 1);
        EXPECT_EQ(manager.GetPendingStreamMode(), step.pendingAfter);
        EXPECT_EQ(manager.GetStreamSwitchFrame(), step.switchFrameAfter);
    }
    EXPECT_EQ(manager.GetStreamFade().direction, 0) << "the ignored fade request started no fade";
}

TEST_F(MusicStreamTest, VolumeZeroStopsTheStreamAndIgnoresRequests) {
    StartA();
    manager.SetStreamVolume(0);
    EXPECT_EQ(manager.GetStreamState(), CSoundManager::kStreamIdle);
    EXPECT_EQ(manager.GetCurrentStreamName(), "");
    EXPECT_EQ(manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchNow), 1);
    EXPECT_EQ(manager.GetStreamState(), CSoundManager::kStreamIdle);
    Play(3);
    EXPECT_FALSE(FirstOfB());
    manager.SetStreamVolume(40);
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchNow);
    clock.Advance(2000);
    Play(3);
    EXPECT_EQ(manager.GetCurrentStreamName(), "b.mp3");
    EXPECT_EQ(manager.GetStreamFade().outputVolume, 51);
}

TEST_F(MusicStreamTest, TheLevelComesBackAfterFourSecondsOfAFadeSwitchAndTwoOfAStop) {
    StartA();
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchAfterFade);
    for (int pass = 0; pass < 96; ++pass) manager.RunStreamPass(); // no half free: the fade alone
    EXPECT_TRUE(manager.GetStreamFade().fadedOut);
    EXPECT_EQ(manager.GetStreamFade().outputVolume, 0);
    Play(2); // the first refill after the fade switches
    EXPECT_EQ(manager.GetCurrentStreamName(), "b.mp3");
    const uint32_t switched = clock.Milliseconds();
    clock.Set(switched + 3999);
    Play(2);
    EXPECT_EQ(manager.GetStreamFade().level, 0);
    for (size_t i = heard.size() - 8820; i < heard.size(); ++i) ASSERT_EQ(heard[i].tag, 0) << "silent";
    clock.Set(switched + 4000);
    manager.RunStreamPass();
    EXPECT_EQ(manager.GetStreamFade().level, 1);
    EXPECT_EQ(manager.GetStreamFade().outputVolume, 127);

    manager.StopStream(CSoundManager::kStreamSwitchNow);
    EXPECT_EQ(manager.GetStreamState(), CSoundManager::kStreamIdle);
    const uint32_t stopped = clock.Milliseconds();
    manager.RunStreamPass();
    EXPECT_LT(manager.GetStreamFade().level, 1);
    clock.Set(stopped + 1999);
    manager.RunStreamPass();
    EXPECT_LT(manager.GetStreamFade().level, 1);
    clock.Set(stopped + 2000);
    manager.RunStreamPass();
    EXPECT_EQ(manager.GetStreamFade().level, 1);
}

// A stream name is a bare file name inside the stream folder; anything else, or a file
// that is missing or not decodable, leaves the stream idle and silent.
TEST_F(MusicStreamTest, NamesThatDoNotOpenLeaveTheStreamIdle) {
    WriteFileBytes(dir / "stream" / "junk.mp3", "not a stream at all");
    WriteFileBytes(dir / "outside.mp3", CFakeStreamCodec::MakeTaggedFile(kTagB, 100));
    StartA();
    for (const char* name :
         {"missing.mp3", "junk.mp3", "..\\outside.mp3", "../outside.mp3", "stream\\b.mp3", ""}) {
        SCOPED_TRACE(name);
        manager.PlayStream("a.mp3", CSoundManager::kStreamSwitchNow);
        Play(2);
        ASSERT_EQ(manager.GetCurrentStreamName(), "a.mp3");
        heard.clear();
        manager.PlayStream(name, CSoundManager::kStreamSwitchNow);
        Play(3);
        EXPECT_EQ(manager.GetStreamState(), CSoundManager::kStreamIdle);
        EXPECT_EQ(manager.GetCurrentStreamName(), "");
        EXPECT_FALSE(FirstOfB());
        for (size_t i = heard.size() - 8820; i < heard.size(); ++i) ASSERT_EQ(heard[i].tag, 0);
    }
}

TEST_F(MusicStreamTest, ASwitchAtTheEndPlaysTheFileOnceThenGoesIdle) {
    StartA();
    manager.StopStream(CSoundManager::kStreamSwitchAtEnd);
    Play(5);
    EXPECT_EQ(manager.GetStreamState(), CSoundManager::kStreamIdle);
    size_t played = 0;
    for (const SHeard& h : heard) played += h.tag == kTagA;
    EXPECT_EQ(played, static_cast<size_t>(kFileFrames));
}

TEST_F(MusicStreamTest, WithoutAWorkerTheSwitchWaitReturnsAtOnce) {
    StartA();
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchNow);
    EXPECT_EQ(manager.WaitForStreamSwitch(60000), CSoundManager::kStreamSwitching);
}

TEST_F(MusicStreamTest, TheWorkerCarriesOutARequestWhileTheMainThreadWaits) {
    manager.SetStreamWorkerEnabled(true);
    Init();
    ASSERT_TRUE(manager.HasStreamWorker());
    manager.PlayStream("a.mp3", CSoundManager::kStreamSwitchNow);
    // The null device plays nothing here, so only the first two halves are free.
    EXPECT_EQ(manager.WaitForStreamSwitch(10000), CSoundManager::kStreamPlaying);
    EXPECT_EQ(manager.GetCurrentStreamName(), "a.mp3");
    manager.Destroy();
    EXPECT_FALSE(manager.HasStreamWorker());
}

namespace {

// A clock that moves on 50 ms each time it is read.
class CRunningClock final : public platform::IClock {
public:
    uint32_t Milliseconds() override { return m_now += 50; }
    void Sleep(uint32_t milliseconds) override { m_now += milliseconds; }

private:
    uint32_t m_now = 1000;
};

} // namespace

// A device that only the main thread drives (the paced null device) plays on while the
// main thread waits for a switch; else the halves the worker needs would never free up.
TEST_F(MusicStreamTest, APacedDeviceKeepsPlayingWhileTheMainThreadWaits) {
    CRunningClock running;
    platform::CScopedClock runningClock{running};
    manager.SetStreamWorkerEnabled(true);
    Init();
    Device().SetPaced(true);
    manager.PlayStream("a.mp3", CSoundManager::kStreamSwitchNow);
    ASSERT_EQ(manager.WaitForStreamSwitch(10000), CSoundManager::kStreamPlaying);
    // Both halves now hold "a.mp3": "b.mp3" starts only after the output played one.
    manager.PlayStream("b.mp3", CSoundManager::kStreamSwitchNow);
    EXPECT_EQ(manager.WaitForStreamSwitch(10000), CSoundManager::kStreamPlaying);
    EXPECT_EQ(manager.GetCurrentStreamName(), "b.mp3");
    EXPECT_GT(Device().RenderedFrames(), 0u);
    manager.Destroy();
}

// A real MPEG layer II file through mpg123: a 441 Hz tone at 22050 Hz, looping at its
// "Markers2" frame, comes out at 441 Hz from the 44100 Hz mixer.
TEST(MpegMusicStreamTest, StreamsAtTheFilesOwnRateAndLoopsAtItsLoopFrame) {
    platform::CManualClock clock{1000};
    platform::CScopedClock scoped{clock};
    CTempDir dir;
    WriteFileBytes(dir / "stream" / "tone.mp3", MakeMp2(22050, 1, MakeTone(22050, 1, 441, 12000, 22050 * 2)));
    CRegWriter markers;
    markers.Section("tone.mp3").IntArray("Markers2", {15000});
    markers.WriteTo(dir / "streamsn.reg");
    CSoundManager manager;
    manager.Create();
    manager.SetStreamWorkerEnabled(false);
    ASSERT_EQ(manager.Init(nullptr, 1, -1, 44100, 16), 1);
    manager.SetStreamSource((dir / "stream").string(), (dir / "streamsn.reg").string());
    manager.PlayStream("tone.mp3", CSoundManager::kStreamSwitchNow);
    auto& device = dynamic_cast<platform::CNullSoundDevice&>(*manager.GetDevice());
    manager.RunStreamPass();
    ASSERT_EQ(manager.GetCurrentStreamName(), "tone.mp3");
    ASSERT_EQ(manager.GetStreamFramesPerBuffer(), 17640) << "16-bit mono";
    device.Advance(2 * 17640); // the silence before it, now also read as 22050 Hz mono
    bool looped = false;
    for (int pass = 0; pass < 8; ++pass) {
        manager.RunStreamPass();
        const int32_t position = manager.GetStreamPosition();
        EXPECT_LT(position, 15000 + 17640);
        looped |= position < 0;
        const auto out = device.Advance(2 * 17640);
        // Rising crossings of a level well above the coding noise: 0.8 s of 441 Hz has 353.
        int rises = 0;
        bool high = true;
        for (size_t i = 0; i < out.size(); i += 2) {
            if (high && out[i] < -3000) high = false;
            if (!high && out[i] > 3000) {
                high = true;
                ++rises;
            }
        }
        EXPECT_NEAR(rises, 353, 25) << pass; // a loop cuts one wave short
    }
    EXPECT_TRUE(looped);
}
