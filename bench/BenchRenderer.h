#pragma once

// What the drawing benches share: the renderer made once on an 800 × 600 headless
// window, and the plain per-vertex CMatrix4 product they take as their baseline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/Settings.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"

struct SBenchRenderer {
    platform::CHeadlessGfxBackend backend;
    platform::CScopedGfxBackend scoped{backend};
    std::unique_ptr<platform::CWindow> window = platform::CWindow::CreateHeadless({}, nullptr);
    CLightManager lights;
    CD3DVisualizator renderer;
    CSettings settings;

    SBenchRenderer() {
        settings.windowWidth = 800;
        settings.windowHeight = 600;
        settings.fullScreen = 0;
        lights.AddRef();
        lights.Create();
        renderer.SetManagers(nullptr, &lights);
        // The headless device always starts; a renderer that did not would fail every draw measured.
        if (renderer.Create(window.get(), settings) != 1) std::abort();
        renderer.SetActive(true);
    }
    ~SBenchRenderer() { renderer.Destroy(); }
    // The headless device keeps every draw; benches that run long empty it between frames.
    void ClearRecords() {
        if (platform::CHeadlessGfxDevice* device = backend.LastDevice())
            if (platform::CHeadlessGfxDevice3D* device3D = device->LastDevice3D()) device3D->ClearRecords();
    }
};

// The camera's projection applied to each of `vertices` points as a full matrix product.
inline void PlainMatrixProduct(benchmark::State& state, size_t vertices) {
    CMatrix4 clip;
    CTransformLibrary::MakeProjection(clip, 3.14159265f * 0.2857142857f, 4.0f / 3, 1, 2000);
    std::vector<CVector> points(vertices);
    uint32_t random = 3;
    const auto next = [&random](float low, float high) {
        random = random * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(random >> 8) / 16777216.0f;
    };
    for (CVector& p : points) p = {next(-10, 10), next(-10, 10), next(5, 50)};
    std::vector<STLPosition> out(vertices);
    for (auto _ : state) {
        for (size_t i = 0; i < vertices; ++i) {
            CMatrix4 point;
            point.m.fill(0);
            point.At(0, 0) = points[i].x;
            point.At(1, 0) = points[i].y;
            point.At(2, 0) = points[i].z;
            point.At(3, 0) = 1;
            const CMatrix4 product = clip * point;
            out[i] = {product.At(0, 0), product.At(1, 0), product.At(2, 0), product.At(3, 0)};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
