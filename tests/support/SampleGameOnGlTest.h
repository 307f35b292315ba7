#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/Settings.h"
#include "support/SampleGameWindow.h"

// A new game on the sample data set drawn by the OpenGL device into a window of a virtual
// display, with Mesa's software rasteriser without its JIT (with the JIT one the leak
// checker intermittently crashes on thread-local storage it left behind at exit): the
// battle screen set and ten frames run, so that the camera settles on the party and the
// panels finish sliding in. Only the last two are drawn: a frame on that rasteriser takes
// about half a second, and the slides step by the last drawn frame's time either way.
// Skipped when the sample data tool is not built.
class CSampleGameOnGlTest : public ::testing::Test {
protected:
    static constexpr int32_t kFrameWidth = CSampleGameWindow::kWidth;
    static constexpr int32_t kFrameHeight = CSampleGameWindow::kHeight;
    static constexpr int kSettleFrames = 10;

    // Without the tutorial, no hint comes up over the screens the test reaches.
    explicit CSampleGameOnGlTest(bool showTutorial = false) : m_showTutorial(showTutorial) {}

    void SetUp() override {
        setenv("GALLIUM_DRIVER", "softpipe", 1);
        game = std::make_unique<CSampleGameWindow>(true);
        if (game->ToolMissing()) GTEST_SKIP() << game->Error();
        ASSERT_EQ(game->Error(), "");
        if (!m_showTutorial) GetSettings().showTutorial = 0;
        ASSERT_TRUE(game->StartNewGame()) << "the battle screen was not set";
        for (int frame = 0; frame < kSettleFrames; ++frame) {
            if (frame < kSettleFrames - 2)
                game->Tick();
            else
                game->Frame();
        }
    }
    void TearDown() override {
        game.reset();
        unsetenv("GALLIUM_DRIVER");
    }
    // Whether the fixture's SetUp left the test to go on.
    bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }

    // The frame of the running game, read back and kept as a screenshot of that name.
    std::vector<uint32_t> Screen(const char* name) {
        std::vector<uint32_t> pixels = game->Screen(name);
        EXPECT_EQ(pixels.size(), static_cast<size_t>(kFrameWidth * kFrameHeight))
            << name << " was not read back whole or not kept";
        return pixels;
    }

    // The largest difference of one colour channel of two 0x00RRGGBB pixels.
    static int32_t Difference(uint32_t a, uint32_t b) {
        int32_t most = 0;
        for (int shift : {0, 8, 16})
            most = std::max(most, std::abs(static_cast<int32_t>(a >> shift & 0xFF) -
                                           static_cast<int32_t>(b >> shift & 0xFF)));
        return most;
    }

    std::unique_ptr<CSampleGameWindow> game;

private:
    bool m_showTutorial;
};
