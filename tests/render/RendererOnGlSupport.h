#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/GlDevice.h"
#include "render/DirectDraw.h"
#include "support/RendererWindow.h"
#include "support/XvfbDisplay.h"

// The renderer on an 800 × 600 OpenGL window of a virtual display (Mesa's software
// rasteriser), active, with a light manager for its sun.
class RendererOnGlFixture : public ::testing::Test {
protected:
    void SetUp() override { StartRenderer(nullptr); }
    void TearDown() override { screen.Stop(); }
    // Creates the window and the renderer with the texture manager, if any.
    void StartRenderer(CTextureManager* textures) {
        ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
        std::string error;
        ASSERT_TRUE(screen.Start(true, 800, 600, 32, textures, &error)) << error;
        gl = dynamic_cast<platform::CGlGfxDevice*>(renderer.GetDirectDraw()->GetDevice());
        ASSERT_NE(gl, nullptr);
    }
    uint32_t Pixel(int32_t x, int32_t y) { return gl->ReadBackBuffer({x, y, x + 1, y + 1}).at(0) & 0xFFFFFF; }

    CXvfbDisplay xvfb;
    platform::CGlGfxBackend backend;
    platform::CScopedGfxBackend scopedBackend{backend};
    CRendererWindow screen;
    CD3DVisualizator& renderer = screen.renderer;
    CSettings& settings = screen.settings;
    platform::CGlGfxDevice* gl = nullptr;
};
