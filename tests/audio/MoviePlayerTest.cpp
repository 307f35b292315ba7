/*
 * Checks movie playback in its three forms: PlayMovie, which runs a film to its end, the loading
 * progress movie, which advances by stages, and CBinkVideo, which draws one frame per Update. The
 * fixture installs an opener that hands the player a scripted decoder, and host callbacks that log
 * cursor, quit flag and network calls. Decoder and test share one state object, so a test sets the
 * script beforehand and reads the counters after the decoder is gone. Opener, host, settings and
 * progress movie are global and are put back after each test. The last test instead plays a
 * written movie file and measures the captured sound.
 */
#include "audio/MoviePlayer.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/GfxDevice.h"
#include "platform/MovieDecoder.h"
#include "platform/Window.h"
#include "render/Visualizator.h"
#include "support/MediaWriter.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

// A movie of solid frames whose pixel value is the frame number.
struct SFakeMovieState {
    uint32_t frames = 3;
    // Frames count from 1, so 0 in the decoded field means that nothing has been decoded yet.
    uint32_t current = 1;
    uint32_t decoded = 0;
    uint32_t decodes = 0;
    // Stays -1 until the player sets a volume, which tells "never set" from a volume of 0.
    int volume = -1;
    // A stalled decoder ignores decoding, stepping and seeking, so a loop that waits for progress
    // would never end.
    bool stalls = false;
    bool waits = false;
    // Counts destroyed decoders, and so shows when the player let go of a movie.
    int closed = 0;
    std::vector<std::string> opened;
};

// Keeps nothing but a reference to the state, which must outlive it. Assigning a new
// SFakeMovieState resets the script in place, and the opener and later decoders go on using the
// same object.
class CFakeMovie final : public platform::IMovieDecoder {
public:
    explicit CFakeMovie(SFakeMovieState& state) : m_state(state) {}
    ~CFakeMovie() override { ++m_state.closed; }
    uint32_t Width() const override { return 4; }
    uint32_t Height() const override { return 2; }
    uint32_t FrameCount() const override { return m_state.frames; }
    uint32_t CurrentFrame() const override { return m_state.current; }
    uint32_t LastDecodedFrame() const override { return m_state.decoded; }
    bool Wait() override { return m_state.waits; }
    void DecodeFrame() override {
        // Counted even when stalled, so that a test can tell how often the player tried before
        // giving up.
        ++m_state.decodes;
        if (!m_state.stalls) m_state.decoded = m_state.current;
    }
    void CopyToSurface(platform::CGfxSurface& surface) override {
        // Draws the frame last decoded, not the current one, so a pixel read from the screen
        // proves which frame was really decoded and copied.
        surface.Fill(surface.Bounds(), m_state.decoded);
    }
    void NextFrame() override {
        if (!m_state.stalls) ++m_state.current;
    }
    void GotoFrame(uint32_t frame) override {
        if (!m_state.stalls) m_state.current = frame;
    }
    void SetVolume(int volume) override { m_state.volume = volume; }

private:
    SFakeMovieState& m_state;
};

class MoviePlayerTest : public testing::Test {
protected:
    void SetUp() override {
        // Settings and paths are global, so copies are kept for TearDown to restore.
        saved = GetSettings();
        GetSettings().video = 1;
        GetSettings().streamingVolume = 50;
        savedPaths = GetPathSet();
        GetPathSet().workPath = "work\\";
        platform::CWindow::SDesc desc;
        // The window and the settings must agree on 16 x 8, since the visualizator is created from
        // both. The rectangles expected in the tests follow from this size.
        desc.width = 16;
        desc.height = 8;
        window = platform::CWindow::CreateHeadless(desc, nullptr);
        GetSettings().windowWidth = 16;
        GetSettings().windowHeight = 8;
        GetSettings().colorDepth = 16;
        GetSettings().fullScreen = 0;
        ASSERT_EQ(GetVisualizator()->Create(window.get(), GetSettings()), 1);
        SMovieHost host;
        host.window = window.get();
        host.setQuitAllowed = [this](bool allowed) { quitAllowed.push_back(allowed); };
        host.showCursor = [this](bool show) {
            // The cursor's visibility goes into its own list and into the common call log, where
            // its order among the lock and recapture calls can be checked.
            cursor.push_back(show);
            calls.push_back(show ? "show" : "hide");
        };
        host.lockCursor = [this] { calls.push_back("lock"); };
        // What the primary surface shows when the cursor's lock is let go.
        host.unlockCursor = [this] { calls.push_back("unlock " + std::to_string(Primary().GetPixel(8, 4))); };
        host.recaptureCursor = [this](bool front) {
            calls.push_back(front ? "recapture" : "recapture back");
        };
        host.pollNetworkLinks = [this] { ++polls; };
        SetMovieHost(host);
        platform::SetMovieOpener([this](std::string_view path) -> std::unique_ptr<platform::IMovieDecoder> {
            // The path is noted before the name is judged, so failed attempts to open a movie are
            // counted too.
            movie.opened.emplace_back(path);
            if (path.find("missing") != std::string_view::npos) return nullptr;
            return std::make_unique<CFakeMovie>(movie);
        });
    }
    void TearDown() override {
        // Closing comes first because it still calls the host, for instance to show the cursor.
        // The opener and the host callbacks hold this fixture's address and must be removed before
        // it is destroyed.
        CloseLoadingProgress();
        SetLoadingProgressSuppressed(false);
        SetLoadingProgressName("progres.bik");
        platform::SetMovieOpener(nullptr);
        SetMovieHost({});
        GetVisualizator()->Destroy();
        GetSettings() = saved;
        GetPathSet() = savedPaths;
    }
    // Only queues the key. The movie meets it when it reads the window's messages, so keys are
    // posted before PlayMovie is called.
    void PressKey(uint32_t key) { window->PostMessage(platform::WM_KEYDOWN, key, 0); }
    platform::CGfxSurface& Primary() {
        return *GetVisualizator()->GetDirectDraw()->GetPrimarySurface()->GetSurface();
    }
    platform::CGfxSurface& BackBuffer() {
        return *GetVisualizator()->GetDirectDraw()->GetRenderSurface()->GetSurface();
    }

    // The scoped clock and backend refer to the objects declared just before them, so this order
    // must stay: each guard is destroyed before what it points to.
    platform::CManualClock clock{5000};
    platform::CScopedClock scopedClock{clock};
    platform::CHeadlessGfxBackend backend;
    platform::CScopedGfxBackend scopedBackend{backend};
    CSettings saved;
    CPathSet savedPaths;
    std::unique_ptr<platform::CWindow> window;
    SFakeMovieState movie;
    std::vector<bool> quitAllowed;
    std::vector<bool> cursor;
    std::vector<std::string> calls;
    int polls = 0;
};

} // namespace

TEST(MovieRects, CentredAndFitted) {
    // The margins are halved: (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60. A rectangle holds
    // left, top, right and bottom, not a size.
    EXPECT_EQ(CentredMovieRect(800, 600, 640, 480), (platform::SRect{80, 60, 720, 540}));
    EXPECT_EQ(FittedMovieRect(800, 600, 640, 480), (platform::SRect{0, 0, 800, 600}));
    // The width sets the scale: 800 / 640 = 1.25 makes the height 300, which leaves 150 above and
    // below.
    EXPECT_EQ(FittedMovieRect(800, 600, 640, 240), (platform::SRect{0, 150, 800, 450}));
    // A movie without a width has no scale, so it gets the whole screen.
    EXPECT_EQ(FittedMovieRect(800, 600, 0, 240), (platform::SRect{0, 0, 800, 600}));
}

TEST(MovieVolume, FromTheStreamingSetting) {
    // Settings outside 0 to 100 are clamped first, so 150 gives the volume of 100 and -5 gives
    // silence. In between the volume is linear: 50 gives half of 32758.
    const std::pair<int, int> cases[] = {{100, 32758}, {50, 16379}, {0, 0}, {150, 32758}, {-5, 0}};
    for (auto [setting, volume] : cases) EXPECT_EQ(MovieVolume(setting), volume) << setting;
}

TEST(BlitStretched, ScalesAndClips) {
    platform::CGfxSurface source(2, 1, platform::EPixelFormat::R5G6B5);
    source.SetPixel(0, 0, 1);
    source.SetPixel(1, 0, 2);
    platform::CGfxSurface target(4, 2, platform::EPixelFormat::R5G6B5);
    BlitStretched(source, target, {0, 0, 4, 2});
    // Each source pixel covers a 2 x 2 block of the target: columns 0 and 1 show the first,
    // columns 2 and 3 the second.
    EXPECT_EQ(target.GetPixel(1, 1), 1u);
    EXPECT_EQ(target.GetPixel(2, 0), 2u);
    BlitStretched(source, target, {-100, -100, 1000, 1000}); // no overrun
    platform::CGfxSurface other(4, 2, platform::EPixelFormat::X8R8G8B8);
    BlitStretched(source, other, {0, 0, 4, 2}); // formats differ: nothing
    EXPECT_EQ(other.GetPixel(0, 0), 0u);
}

TEST_F(MoviePlayerTest, VideoOffPlaysNothing) {
    GetSettings().video = 0;
    // The result is true although nothing was shown; in these tests only an accepted Escape gives
    // false.
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 1, 1));
    EXPECT_TRUE(movie.opened.empty());
}

TEST_F(MoviePlayerTest, MissingMovieIsSkipped) {
    EXPECT_TRUE(PlayMovie("missing.bik", 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(movie.opened.size(), 1u);
    // Neither the cursor nor the quit flag is touched when the file does not open, so there is
    // nothing to undo on this path.
    EXPECT_TRUE(cursor.empty());
    EXPECT_TRUE(quitAllowed.empty());
}

TEST_F(MoviePlayerTest, PlaysEveryFrameToTheEnd) {
    // A frame time of 0 leaves the pacing to the decoder, whose Wait answers false here, so the
    // frames follow one another although the clock stands still.
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(movie.decoded, 3u);
    EXPECT_EQ(movie.decodes, 3u);
    EXPECT_EQ(movie.volume, 16379);
    EXPECT_EQ(cursor, (std::vector<bool>{false, true}));
    EXPECT_EQ(quitAllowed, (std::vector<bool>{true}));
}

TEST_F(MoviePlayerTest, SkipKeys) {
    struct SCase {
        uint32_t key;
        int allowSkip;
        bool result;
        uint32_t decodes;
    };
    // The key is already waiting when the movie starts, so an accepted skip ends it before the
    // first decode. Escape and Space both skip, but only Escape returns false. Without permission,
    // or with another key, all three frames are decoded.
    const SCase cases[] = {
        {platform::VK_ESCAPE, 1, false, 0},
        {platform::VK_SPACE, 1, true, 0},
        {platform::VK_ESCAPE, 0, true, 3},
        {'A', 1, true, 3},
    };
    for (const SCase& c : cases) {
        movie = SFakeMovieState{};
        PressKey(c.key);
        EXPECT_EQ(PlayMovie("a.bik", 0, c.allowSkip, 0, 0, 0, 0), c.result) << c.key;
        EXPECT_EQ(movie.decodes, c.decodes) << c.key;
        platform::SMessage left;
        // The message is looked at without removing it: a key press must not be left over for the
        // game, whether it skipped the movie or not.
        EXPECT_FALSE(window->PeekMessage(left, false) && left.message == platform::WM_KEYDOWN);
    }
}

// Clicks and keys are dropped; the last change of activation reaches the game after the movie.
TEST_F(MoviePlayerTest, ActivationWaitsForTheEndOfTheMovie) {
    window->PostMessage(platform::WM_ACTIVATE, platform::WA_INACTIVE, 0);
    window->PostMessage(platform::WM_LBUTTONDOWN, 0, 0);
    window->PostMessage(platform::WM_ACTIVATE, platform::WA_ACTIVE, 0);
    PressKey('A');
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 0, 0));
    platform::SMessage left;
    ASSERT_TRUE(window->PeekMessage(left, true));
    EXPECT_EQ(left.message, platform::WM_ACTIVATE);
    EXPECT_EQ(left.wParam, platform::WA_ACTIVE);
    // A paint request may remain in the queue, but no click, key or earlier activation.
    EXPECT_FALSE(window->PeekMessage(left, true) && left.message != platform::WM_PAINT);
}

TEST_F(MoviePlayerTest, PacedMovieClearsTheQuitFlagWhileItPlays) {
    // With a frame time the clock paces the frames; a step key makes the next one due at once.
    movie.frames = 1;
    clock.Advance(100);
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 0, 0));
    // Drops what the unpaced run logged, so that the list compared below belongs to the paced
    // movie alone.
    quitAllowed.clear();
    movie = SFakeMovieState{};
    movie.frames = 1;
    // The single frame is due at once and stays one frame time; the clock never moves,
    // so a step key is needed to leave: with skipping allowed, Space ends it.
    PressKey(platform::VK_SPACE);
    EXPECT_TRUE(PlayMovie("a.bik", 40, 1, 0, 0, 0, 0));
    EXPECT_EQ(quitAllowed, (std::vector<bool>{false, true}));
}

TEST_F(MoviePlayerTest, StallingDecoderDoesNotHang) {
    movie.stalls = true;
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 0, 0));
    // One decode that leaves the decoded frame at 0 is enough for the player to give up, and it
    // still returns true. The progress movie may try once more.
    EXPECT_EQ(movie.decodes, 1u);
    ShowLoadingProgress(5);
    EXPECT_LE(movie.decodes, 2u);
}

TEST_F(MoviePlayerTest, ProgressMovesOnlyForward) {
    SetLoadingProgressName("Progres.bik");
    movie.frames = 5;
    ShowLoadingProgress(0);
    // The path is made of the work path, "Movies" and the name that was set.
    EXPECT_EQ(movie.opened, (std::vector<std::string>{"work\\Movies\\Progres.bik"}));
    EXPECT_EQ(GetLoadingProgressFrame(), 1u);
    EXPECT_EQ(movie.decodes, 1u);
    ShowLoadingProgress(0);
    EXPECT_EQ(movie.decodes, 1u);
    ShowLoadingProgress(2);
    // Stage n shows frame n + 1, so stage 2 means frame 3. Frames 2 and 3 are both decoded on the
    // way, which brings the decodes from 1 to 3.
    EXPECT_EQ(GetLoadingProgressFrame(), 3u);
    EXPECT_EQ(movie.decodes, 3u);
    ShowLoadingProgress(1);
    // An earlier stage changes nothing, so the bar cannot run backwards.
    EXPECT_EQ(GetLoadingProgressFrame(), 3u);
    ShowLoadingProgress(100);
    // Stage 100 is held at the last of the five frames.
    EXPECT_EQ(GetLoadingProgressFrame(), 5u);
    EXPECT_EQ(movie.opened.size(), 1u);
    // Each of the five calls polled the network links, including the two that did not move the
    // movie.
    EXPECT_EQ(polls, 5);
    CloseLoadingProgress();
    EXPECT_EQ(GetLoadingProgressFrame(), 0u);
    EXPECT_TRUE(cursor.back());
}

TEST_F(MoviePlayerTest, ProgressDoesNothingWhileSuppressedOrMissing) {
    SetLoadingProgressSuppressed(true);
    ShowLoadingProgress(1);
    EXPECT_TRUE(movie.opened.empty());
    // The links are polled even while the progress movie is suppressed, so loading keeps the
    // connections served.
    EXPECT_EQ(polls, 1);
    SetLoadingProgressSuppressed(false);
    SetLoadingProgressName("missing.bik");
    ShowLoadingProgress(1);
    EXPECT_EQ(GetLoadingProgressFrame(), 0u);
    EXPECT_EQ(movie.decodes, 0u);
}

// Every loading stage asks for the progress movie again: a missing one is told once
// per name, naming its file, and a second missing name is told too.
TEST_F(MoviePlayerTest, AMissingProgressMovieIsToldOncePerName) {
    std::string told;
    platform::SetDebugSink([&told](std::string_view text) { told += text; });
    const auto times = [&told](std::string_view text) {
        size_t count = 0;
        // The search goes on one character after each hit, so every occurrence is counted.
        for (size_t at = told.find(text); at != std::string::npos; at = told.find(text, at + 1)) ++count;
        return count;
    };
    for (const char* name : {"missing_stages.bik", "missing_stages_other.bik"}) {
        SetLoadingProgressName(name);
        for (int stage = 0; stage < 7; ++stage) ShowLoadingProgress(stage);
    }
    // The sink holds a reference to the local string and must be gone before the test returns.
    platform::SetDebugSink(nullptr);
    // Named with the file system's separators.
    for (const char* path : {"work/Movies/missing_stages.bik", "work/Movies/missing_stages_other.bik"})
        EXPECT_EQ(times("Can't open video file \"" + std::string(path) + "\""), 1u) << told;
}

// Each frame goes onto the screen under the cursor's lock, then the cursor takes its
// background again; the cursor is hidden for the whole movie.
TEST_F(MoviePlayerTest, FramesGoOnTheScreenUnderTheCursorLock) {
    movie.frames = 2;
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 0, 0));
    // The numbers are the centre pixel at the moment of unlocking: the frame is already on the
    // screen while the lock is still held. One more recapture follows after the last frame, before
    // the cursor is shown.
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "lock", "unlock 1", "recapture", "lock", "unlock 2",
                                               "recapture", "recapture", "show"}));
    calls.clear();
    movie = SFakeMovieState{};
    movie.frames = 4;
    ShowLoadingProgress(2);
    // Three frames decoded, only the last one put on the screen.
    CloseLoadingProgress();
    // Unlike PlayMovie, the progress movie also recaptures the cursor's background right after
    // hiding it, before its first frame.
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "recapture", "lock", "unlock 3", "recapture",
                                               "recapture", "show"}));
}

TEST_F(MoviePlayerTest, AnInScreenMovieRunsUntilItsLastFrame) {
    movie.frames = 3;
    CBinkVideo video;
    EXPECT_FALSE(video.Update(true)) << "nothing open";
    ASSERT_TRUE(video.Open("credits.bik", 0));
    EXPECT_EQ(movie.volume, -1) << "no volume is set for in-screen movies";
    EXPECT_EQ(cursor, (std::vector<bool>{false}));
    // A 4 x 2 movie on the 16 x 8 screen: "Video" 1 centres it.
    EXPECT_EQ(video.GetDestRect(), (platform::SRect{6, 3, 10, 5}));
    // The argument picks the target: true draws on the primary surface, false on the back buffer.
    // The result tells whether more frames follow.
    EXPECT_TRUE(video.Update(true));
    EXPECT_EQ(Primary().GetPixel(6, 3), 1u);
    EXPECT_TRUE(video.Update(false));
    EXPECT_EQ(BackBuffer().GetPixel(9, 4), 2u);
    EXPECT_EQ(Primary().GetPixel(9, 4), 1u) << "the back buffer only";
    // Not yet due: the same frame again.
    movie.waits = true;
    // Nothing new is decoded while the decoder waits, but the last frame is still copied, so frame
    // 2 now reaches the primary surface too.
    EXPECT_TRUE(video.Update(true));
    EXPECT_EQ(Primary().GetPixel(9, 4), 2u);
    EXPECT_EQ(movie.decodes, 2u);
    movie.waits = false;
    // False comes together with the last frame, which has been drawn, so it does not mean that the
    // call did nothing.
    EXPECT_FALSE(video.Update(true)) << "the last frame";
    EXPECT_EQ(Primary().GetPixel(6, 3), 3u);
    video.Close();
    EXPECT_EQ(movie.closed, 1);
    EXPECT_EQ(cursor, (std::vector<bool>{false, true}));
    EXPECT_FALSE(video.Update(true));
}

TEST_F(MoviePlayerTest, OpeningAnOpenInScreenMovieClosesItFirst) {
    CBinkVideo video;
    ASSERT_TRUE(video.Open("first.bik", 0));
    EXPECT_TRUE(video.Update(true));
    // Closed before the next file opens, whether or not that one opens.
    EXPECT_FALSE(video.Open("missing.bik", 0));
    // The failed open has already closed the first movie, so the player is left with nothing open.
    EXPECT_EQ(movie.closed, 1);
    EXPECT_FALSE(video.IsOpen());
    GetSettings().video = 2;
    // The shared state keeps the position the first movie reached; a newly opened one has to start
    // at frame 1.
    movie.current = 1;
    ASSERT_TRUE(video.Open("second.bik", 0));
    // The movie and the screen are both twice as wide as high, so fitting the width fills the
    // screen exactly.
    EXPECT_EQ(video.GetDestRect(), (platform::SRect{0, 0, 16, 8})) << "fitted to the width";
    ASSERT_TRUE(video.Open("third.bik", 0));
    EXPECT_EQ(movie.closed, 2);
    EXPECT_EQ(movie.opened,
              (std::vector<std::string>{"first.bik", "missing.bik", "second.bik", "third.bik"}));
    GetSettings().video = 0;
    // Switching "Video" off also stops a movie that is already open. The next Open closes it at
    // the latest and fails before it reaches the opener, so the list stays at four paths.
    EXPECT_FALSE(video.Update(true));
    EXPECT_FALSE(video.Open("fourth.bik", 0));
    EXPECT_EQ(movie.closed, 3);
    EXPECT_EQ(movie.opened.size(), 4u);
}

TEST_F(MoviePlayerTest, AStallingInScreenMovieEnds) {
    movie.stalls = true;
    CBinkVideo video;
    ASSERT_TRUE(video.Open("a.bik", 0));
    // The frame asked for was never decoded, so the first update already reports the end instead
    // of leaving the caller to wait for it.
    EXPECT_FALSE(video.Update(true));
}

namespace {

// A clock that moves one millisecond each time it is read, so that a movie paced by
// its own frame rate runs through without real waiting.
class CSteppingClock final : public platform::IClock {
public:
    // Returns the time first and then moves it, so loops that poll the clock always get on. A
    // sleep jumps ahead by its whole length.
    uint32_t Milliseconds() override { return m_now++; }
    void Sleep(uint32_t milliseconds) override { m_now += milliseconds; }

private:
    uint32_t m_now = 1000;
};

uint32_t Grey(int /*frame*/) {
    return 0x808080;
}

} // namespace

// A real movie with a sound track, played through the sound manager on the null device:
// its sound is mixed while it plays, at the "AudioStreaming" volume, and only with "Audio" on.
TEST(MovieSound, ReachesTheMixerAtTheSetVolume) {
    CSteppingClock clock;
    platform::CScopedClock scopedClock{clock};
    const CSettings saved = GetSettings();
    CTempDir dir;
    SMovieSound sound;
    // With a constant level, a captured sample depends only on the volume and not on its position
    // in the track.
    sound.samples.assign(22050, 10000); // a second of constant level
    WriteMovieFile((dir / "talk.bik").string(), 8, 6, 15, 15, Grey, &sound);

    struct SCase {
        int audio;
        int streaming;
        int16_t level;
    };
    // The expected level is the sample times the movie volume over 32768: 10000 * 16379 / 32768 =
    // 4998 at setting 50, and 9996 at 100. With "Audio" off it is silence, whatever the volume.
    const SCase cases[] = {{1, 50, 10000 * 16379 / 32768}, {1, 100, 10000 * 32758 / 32768}, {0, 100, 0}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.streaming);
        GetSettings().audio = c.audio;
        GetSettings().streamingVolume = c.streaming;
        GetSettings().video = 1;
        CSoundManager manager;
        manager.Create();
        ASSERT_EQ(manager.Init(nullptr, 1, -1, 44100, 16), 1);
        auto& device = dynamic_cast<platform::CNullSoundDevice&>(*manager.GetDevice());
        // Set before the movie starts, so that the capture holds its sound from the beginning.
        device.SetCaptureFile(dir / "heard.wav");
        device.SetPaced(true);
        EXPECT_TRUE(PlayMovie((dir / "talk.bik").string(), 0, 1, 0, 0, 1, 0));
        EXPECT_EQ(device.Mixer().QueuedMovieFrames(), 0u) << "the sound ends with the movie";
        // The capture is read back only after this, as the device that writes it belongs to the
        // manager.
        manager.Destroy();

        const std::string wave = ReadFileBytes(dir / "heard.wav");
        ASSERT_GT(wave.size(), 44u);
        // The samples follow a 44-byte wave header and take two bytes each. Left and right are
        // interleaved, so one second is 2 * 44100 values.
        std::vector<int16_t> heard((wave.size() - 44) / 2);
        std::memcpy(heard.data(), wave.data() + 44, heard.size() * 2);
        // The movie lasts a second: most of its sound was mixed while it played.
        ASSERT_GT(heard.size(), 2u * 44100 * 3 / 4);
        // Counts the samples within 40 of the expected level, which leaves room for rounding and
        // resampling. More than 44100 of them, half a second of stereo, must match; silence before
        // or after the movie cannot meet a level of 4998 or 9996.
        const size_t loudest =
            std::ranges::count_if(heard, [&](int16_t v) { return std::abs(v - c.level) <= 40; });
        EXPECT_GT(loudest, 2u * 44100 / 2) << "samples at the level";
    }
    GetSettings() = saved;
}
