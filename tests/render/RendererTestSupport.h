/*
 * Builds what the renderer tests share: a manual clock, a headless graphics backend, a light
 * manager and a renderer, with helpers that pick draws out of the device's records. SetUp does not
 * create the renderer; a test first changes the settings it needs and then calls Create,
 * BeginFrame or MakeManager. The clock and backend are declared before the renderer, so they are
 * in place when it is built and are still there when it is destroyed.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "ui/StatisticsPanel.h"

// A renderer created on a 64 × 48 headless window, with a light manager for its sun,
// a clock the test moves, and the Direct3D device's records at hand.
class RendererFixture : public testing::Test {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void SetUp() override {
        settings.windowWidth = kWidth;
        settings.windowHeight = kHeight;
        settings.colorDepth = 16;
        settings.fullScreen = 0;
        window = platform::CWindow::CreateHeadless({}, nullptr);
        // The manager is a member of the fixture, which holds a reference of its own so that the
        // count does not depend on the renderer.
        lights.AddRef();
        lights.Create();
        renderer.SetManagers(nullptr, &lights);
        // The panel is global and would still show values from an earlier test.
        GetStatisticsPanel().Clear();
    }
    void TearDown() override { renderer.Destroy(); }

    // Returns void because the ASSERT macros need it. The device pointers are null until this has
    // run and are taken anew on each call.
    void Create() {
        ASSERT_EQ(renderer.Create(window.get(), settings), 1);
        display = backend.LastDevice();
        ASSERT_NE(display, nullptr);
        device3D = display->LastDevice3D();
        ASSERT_NE(device3D, nullptr);
    }
    // Creates the renderer and begins a frame with the records emptied.
    void BeginFrame() {
        Create();
        renderer.SetActive(true);
        ASSERT_EQ(renderer.BeginScene(), 1);
        // Emptied last, so the calls made by creating the renderer and beginning the scene do not
        // count.
        device3D->ClearRecords();
    }
    CDXDirect3DDevice& Device() { return *renderer.GetDevice(); }
    CTransformLibrary& Library() { return *renderer.GetTransformLibrary(); }

    // The recorded draws in order.
    std::vector<const platform::SGfx3DRecord*> Draws() const {
        // The pointers lead into the device's own records and are of no use once those are
        // cleared.
        std::vector<const platform::SGfx3DRecord*> draws;
        for (const platform::SGfx3DRecord& record : device3D->Records())
            if (record.call == platform::EGfx3DCall::DrawPrimitive ||
                record.call == platform::EGfx3DCall::DrawIndexedPrimitive)
                draws.push_back(&record);
        return draws;
    }
    template <class Vertex> static std::vector<Vertex> VerticesOf(const platform::SGfx3DRecord& draw) {
        std::vector<Vertex> vertices(draw.vertices.size() / sizeof(Vertex));
        // The record keeps plain bytes, so the caller has to name the vertex type that was drawn.
        std::memcpy(vertices.data(), draw.vertices.data(), vertices.size() * sizeof(Vertex));
        return vertices;
    }
    static uint32_t RenderStateOf(const platform::SGfx3DRecord& draw, uint32_t state) {
        // Reads the states stored with the draw, so later changes do not show.
        return (*draw.renderStates)[state];
    }
    static uint32_t StageStateOf(const platform::SGfx3DRecord& draw, uint32_t stage, uint32_t state) {
        return (*draw.stageStates)[stage][state];
    }

    platform::CManualClock clock{1000};
    platform::CScopedClock scopedClock{clock};
    CSettings settings;
    platform::CHeadlessGfxBackend backend;
    platform::CScopedGfxBackend scopedBackend{backend};
    CLightManager lights;
    std::unique_ptr<platform::CWindow> window;
    CD3DVisualizator renderer;
    platform::CHeadlessGfxDevice* display = nullptr;
    platform::CHeadlessGfxDevice3D* device3D = nullptr;
};

// The renderer with a texture manager on its device, which texture references reach
// too; MakeManager creates both.
class RendererTextureFixture : public RendererFixture {
protected:
    void MakeManager() {
        Create();
        textures = std::make_unique<CTextureManager>();
        textures->AddRef();
        textures->Create();
        textures->SetDevice(renderer.GetDevice());
        // Texture references look in the global visualizator and the renderer uses its own
        // pointer, so both are told.
        GetVisualizator()->SetManagers(textures.get(), nullptr);
        renderer.SetManagers(textures.get(), &lights);
    }
    void TearDown() override {
        // The global pointer goes before the manager it leads to, and the manager before the
        // device its textures were made on.
        GetVisualizator()->SetManagers(nullptr, nullptr);
        textures.reset();
        RendererFixture::TearDown();
    }
    std::unique_ptr<CTextureManager> textures;
};

// Four positions in one block.
inline SPositionBlock Block(const CVector& a, const CVector& b, const CVector& c, const CVector& d) {
    SPositionBlock block;
    const CVector points[4] = {a, b, c, d};
    // Point k is spread over the three arrays at index k, so b ends up in x[1], y[1] and z[1].
    for (int k = 0; k < 4; ++k) {
        block.x[k] = points[k].x;
        block.y[k] = points[k].y;
        block.z[k] = points[k].z;
    }
    return block;
}
