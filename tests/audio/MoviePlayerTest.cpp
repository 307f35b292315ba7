#include "audio/MoviePlayer.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/MovieDecoder.h"
#include "platform/Window.h"
#include "world/BaseWorld.h"
#include "world/Settings.h"

namespace {

// A movie of solid frames whose pixel value is the frame number.
struct SFakeMovieState {
    uint32_t frames = 3;
    uint32_t current = 1;
    uint32_t decoded = 0;
    uint32_t decodes = 0;
    int volume = -1;
    bool stalls = false;
    std::vector<std::string> opened;
};

class CFakeMovie final : public platform::IMovieDecoder {
public:
    explicit CFakeMovie(SFakeMovieState& state) : m_state(state) {}
    uint32_t Width() const override { return 4; }
    uint32_t Height() const override { return 2; }
    uint32_t FrameCount() const override { return m_state.frames; }
    uint32_t CurrentFrame() const override { return m_state.current; }
    uint32_t LastDecodedFrame() const override { return m_state.decoded; }
    bool Wait() override { return false; }
    void DecodeFrame() override {
        ++m_state.decodes;
        if (!m_state.stalls) m_state.decoded = m_state.current;
    }
    void CopyToSurface(platform::CGfxSurface& surface) override {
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
        saved = GetSettings();
        GetSettings().video = 1;
        GetSettings().streamingVolume = 50;
        savedPaths = GetPathSet();
        GetPathSet().workPath = "work\\";
        window = platform::CWindow::CreateHeadless({}, nullptr);
        SMovieHost host;
        host.window = window.get();
        host.setQuitAllowed = [this](bool allowed) { quitAllowed.push_back(allowed); };
        host.showCursor = [this](bool show) { cursor.push_back(show); };
        host.pollNetworkLinks = [this] { ++polls; };
        SetMovieHost(host);
        platform::SetMovieOpener([this](std::string_view path) -> std::unique_ptr<platform::IMovieDecoder> {
            movie.opened.emplace_back(path);
            if (path.find("missing") != std::string_view::npos) return nullptr;
            return std::make_unique<CFakeMovie>(movie);
        });
    }
    void TearDown() override {
        CloseLoadingProgress();
        SetLoadingProgressSuppressed(false);
        SetLoadingProgressName("progres.bik");
        platform::SetMovieOpener(nullptr);
        SetMovieHost({});
        GetSettings() = saved;
        GetPathSet() = savedPaths;
    }
    void PressKey(uint32_t key) { window->PostMessage(platform::WM_KEYDOWN, key, 0); }

    platform::CManualClock clock{5000};
    platform::CScopedClock scopedClock{clock};
    CSettings saved;
    CPathSet savedPaths;
    std::unique_ptr<platform::CWindow> window;
    SFakeMovieState movie;
    std::vector<bool> quitAllowed;
    std::vector<bool> cursor;
    int polls = 0;
};

} // namespace

TEST(MovieRects, CentredAndFitted) {
    EXPECT_EQ(CentredMovieRect(800, 600, 640, 480), (platform::SRect{80, 60, 720, 540}));
    EXPECT_EQ(FittedMovieRect(800, 600, 640, 480), (platform::SRect{0, 0, 800, 600}));
    EXPECT_EQ(FittedMovieRect(800, 600, 640, 240), (platform::SRect{0, 150, 800, 450}));
    EXPECT_EQ(FittedMovieRect(800, 600, 0, 240), (platform::SRect{0, 0, 800, 600}));
}

TEST(MovieVolume, FromTheStreamingSetting) {
    const std::pair<int, int> cases[] = {{100, 32758}, {50, 16379}, {0, 0}, {150, 32758}, {-5, 0}};
    for (auto [setting, volume] : cases) EXPECT_EQ(MovieVolume(setting), volume) << setting;
}

TEST(BlitStretched, ScalesAndClips) {
    platform::CGfxSurface source(2, 1, platform::EPixelFormat::R5G6B5);
    source.SetPixel(0, 0, 1);
    source.SetPixel(1, 0, 2);
    platform::CGfxSurface target(4, 2, platform::EPixelFormat::R5G6B5);
    BlitStretched(source, target, {0, 0, 4, 2});
    EXPECT_EQ(target.GetPixel(1, 1), 1u);
    EXPECT_EQ(target.GetPixel(2, 0), 2u);
    BlitStretched(source, target, {-100, -100, 1000, 1000}); // no overrun
    platform::CGfxSurface other(4, 2, platform::EPixelFormat::X8R8G8B8);
    BlitStretched(source, other, {0, 0, 4, 2}); // formats differ: nothing
    EXPECT_EQ(other.GetPixel(0, 0), 0u);
}

TEST_F(MoviePlayerTest, VideoOffPlaysNothing) {
    GetSettings().video = 0;
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 1, 1));
    EXPECT_TRUE(movie.opened.empty());
}

TEST_F(MoviePlayerTest, MissingMovieIsSkipped) {
    EXPECT_TRUE(PlayMovie("missing.bik", 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(movie.opened.size(), 1u);
    EXPECT_TRUE(cursor.empty());
    EXPECT_TRUE(quitAllowed.empty());
}

TEST_F(MoviePlayerTest, PlaysEveryFrameToTheEnd) {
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
        EXPECT_FALSE(window->PeekMessage(left, false) && left.message == platform::WM_KEYDOWN);
    }
}

TEST_F(MoviePlayerTest, PacedMovieClearsTheQuitFlagWhileItPlays) {
    // With a frame time the clock paces the frames; a step key makes the next one due at once.
    movie.frames = 1;
    clock.Advance(100);
    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 0, 0));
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
    EXPECT_EQ(movie.decodes, 1u);
    ShowLoadingProgress(5);
    EXPECT_LE(movie.decodes, 2u);
}

TEST_F(MoviePlayerTest, ProgressMovesOnlyForward) {
    SetLoadingProgressName("Progres.bik");
    movie.frames = 5;
    ShowLoadingProgress(0);
    EXPECT_EQ(movie.opened, (std::vector<std::string>{"work\\Movies\\Progres.bik"}));
    EXPECT_EQ(GetLoadingProgressFrame(), 1u);
    EXPECT_EQ(movie.decodes, 1u);
    ShowLoadingProgress(0);
    EXPECT_EQ(movie.decodes, 1u);
    ShowLoadingProgress(2);
    EXPECT_EQ(GetLoadingProgressFrame(), 3u);
    EXPECT_EQ(movie.decodes, 3u);
    ShowLoadingProgress(1);
    EXPECT_EQ(GetLoadingProgressFrame(), 3u);
    ShowLoadingProgress(100);
    EXPECT_EQ(GetLoadingProgressFrame(), 5u);
    EXPECT_EQ(movie.opened.size(), 1u);
    EXPECT_EQ(polls, 5);
    CloseLoadingProgress();
    EXPECT_EQ(GetLoadingProgressFrame(), 0u);
    EXPECT_TRUE(cursor.back());
}

TEST_F(MoviePlayerTest, ProgressDoesNothingWhileSuppressedOrMissing) {
    SetLoadingProgressSuppressed(true);
    ShowLoadingProgress(1);
    EXPECT_TRUE(movie.opened.empty());
    EXPECT_EQ(polls, 1);
    SetLoadingProgressSuppressed(false);
    SetLoadingProgressName("missing.bik");
    ShowLoadingProgress(1);
    EXPECT_EQ(GetLoadingProgressFrame(), 0u);
    EXPECT_EQ(movie.decodes, 0u);
}
