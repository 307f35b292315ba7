// What a screen costs after every scene: 60 panels each blitting its drawing surface,
// and the hover pass over their 60 zones with tooltips (one of them shown), against
// 1% of the 55 ms tick. A plain copy of the same pixels is the floor the blits stand on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchRenderer.h"
#include "FastestRuns.h"
#include "app/Settings.h"
#include "platform/Clock.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kPanels = 60;
constexpr int kColumns = 6;
// Each panel: 120 x 24 interface units (pixels at 800 x 600).
constexpr int kPanelWidth = 120;
constexpr int kPanelHeight = 24;

class CBenchScreen final : public CInterfaceScreen {
public:
    using CInterfaceScreen::CInterfaceScreen;
    void CreateScreen() override {}
    void DestroyScreen() override {}
};

// A screen of 60 panels in a grid, each with a labelled surface and a zone with a
// two-line tooltip; the pointer rests on the first panel.
struct SPanelScreen {
    SBenchRenderer bench;
    CInterface3D manager;
    std::unique_ptr<CBenchScreen> screen;

    SPanelScreen() {
        GetSettings().toolTipTime = 0.01f;
        manager.Create(bench.renderer.GetDevice());
        screen = std::make_unique<CBenchScreen>(&manager);
        for (int i = 0; i < kPanels; ++i) {
            const int32_t left = 10 + (i % kColumns) * 130;
            const int32_t top = 10 + (i / kColumns) * 58;
            const platform::SRect rect{left, top, left + kPanelWidth, top + kPanelHeight};
            auto panel = std::make_unique<CInterfaceElement>(&manager);
            panel->SetRect(rect);
            CInterfaceSurface* surface = panel->AddSurface(
                CInterfaceSurface::ConstructFromRect(manager, rect, CInterfaceSurface::kVisible));
            surface->Fill(0x202020);
            surface->DrawText("Panel " + std::to_string(i), {}, 1, 0xA7D7E4, platform::kDtCenter, true);
            CInterfaceZone* zone = panel->AddZone();
            zone->SetRect(rect.left, rect.top, rect.right, rect.bottom);
            zone->SetTooltipText("Panel " + std::to_string(i) + "\nWhat it does", 1, 0);
            screen->AddElement(std::move(panel));
        }
        manager.OnMouseMove(0, 20, 20);
        manager.Update();
    }
    ~SPanelScreen() {
        screen.reset();
        manager.Destroy();
    }
};

void BM_ScreenOverlays60Panels(benchmark::State& state) {
    SPanelScreen panels;
    for (auto _ : state) {
        panels.screen->DrawSurfaces();
        panels.screen->UpdateHover();
        panels.bench.ClearRecords();
    }
}

// The floor: the same pixels copied row by row from one buffer to another.
void BM_PlainCopyOfThePanelPixels(benchmark::State& state) {
    const size_t rowBytes = kPanelWidth * 2;
    std::vector<uint8_t> source(rowBytes * kPanelHeight * kPanels, 0x5A);
    std::vector<uint8_t> target(800 * 600 * 2);
    for (auto _ : state) {
        for (int i = 0; i < kPanels; ++i) {
            const size_t x = static_cast<size_t>(10 + (i % kColumns) * 130);
            const size_t y = static_cast<size_t>(10 + (i / kColumns) * 58);
            for (int row = 0; row < kPanelHeight; ++row)
                std::memcpy(target.data() + ((y + row) * 800 + x) * 2,
                            source.data() + (static_cast<size_t>(i) * kPanelHeight + row) * rowBytes,
                            rowBytes);
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

FASTEST_OF_SEVEN_US(BM_ScreenOverlays60Panels);
FASTEST_OF_SEVEN_US(BM_PlainCopyOfThePanelPixels);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double us = reporter.Time("BM_ScreenOverlays60Panels");
    if (us > 0) {
        const double budgetUs = kTickMs * 1000 * 0.01;
        std::printf(
            "Screen overlays, 60 surface blits and the hover pass over 60 zones: %.1f us = %.3f of 1%% "
            "of the %.0f ms tick (goal <= 1)\n",
            us, us / budgetUs, kTickMs);
        if (const double floor = reporter.Time("BM_PlainCopyOfThePanelPixels"); floor > 0)
            std::printf("  against a plain copy of the same pixels: %.1f times as long\n", us / floor);
    }
    return 0;
}
