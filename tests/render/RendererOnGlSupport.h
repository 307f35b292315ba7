#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/GlDevice.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/DirectDraw.h"
#include "render/Light.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "support/XvfbDisplay.h"
#include "world/Settings.h"

// The renderer on an 800 × 600 OpenGL window of a virtual display (Mesa's software
// rasteriser), active, with a light manager for its sun.
class RendererOnGlFixture : public ::testing::Test {
protected:
    void SetUp() override { StartRenderer(nullptr); }
    void TearDown() override {
        renderer.Destroy();
        renderer.SetManagers(nullptr, nullptr);
        window.reset();
    }
    // Creates the window and the renderer with the texture manager, if any.
    void StartRenderer(CTextureManager* textures) {
        ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
        platform::CWindow::SDesc desc;
        desc.width = 800;
        desc.height = 600;
        desc.openGl = true;
        std::string error;
        window = platform::CWindow::Create(desc, nullptr, &error);
        ASSERT_TRUE(window && !window->IsHeadless()) << error;
        window->Show(platform::SW_SHOW);
        settings.windowWidth = 800;
        settings.windowHeight = 600;
        settings.colorDepth = 32;
        settings.fullScreen = 0;
        lights.AddRef();
        lights.Create();
        renderer.SetManagers(textures, &lights);
        ASSERT_EQ(renderer.Create(window.get(), settings), 1);
        gl = dynamic_cast<platform::CGlGfxDevice*>(renderer.GetDirectDraw()->GetDevice());
        ASSERT_NE(gl, nullptr);
        renderer.SetActive(true);
    }
    uint32_t Pixel(int32_t x, int32_t y) { return gl->ReadBackBuffer({x, y, x + 1, y + 1}).at(0) & 0xFFFFFF; }

    CXvfbDisplay xvfb;
    platform::CGlGfxBackend backend;
    platform::CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<platform::CWindow> window;
    CSettings settings;
    CLightManager lights;
    CD3DVisualizator renderer;
    platform::CGlGfxDevice* gl = nullptr;
};
