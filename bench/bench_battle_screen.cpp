// One frame of the battle screen as the interface runs it: Update, Draw (the world, the
// pointer's pick and shape, the panels), the surfaces and the hover pass, with 8 own
// units selected under the pointer's pick and 60 tooltip zones, against 2% of the
// 55 ms tick. The same frame of a bare screen with the same zones is the floor. An
// idle frame must upload no surface: its surface locks and texture loads are counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "app/Settings.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/GfxDevice.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/KeyBindings.h"
#include "world/WorldClient.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kUnits = 8;
constexpr int kZones = 60;
constexpr int32_t kSelectAllKey = 0x1E;

// A client part hit inside one screen rectangle.
class CBenchUnitPart : public CObject3DClientSpecific {
public:
    explicit CBenchUnitPart(const platform::SRect& rect) : m_rect(rect) {}
    int Draw(CVisualizator*, platform::SRect*) override { return 1; }
    int HitTestFigures(int32_t x, int32_t y) override { return Inside(x, y); }
    int HitTestPoint(int32_t x, int32_t y) override { return Inside(x, y); }
    void SetSelected(bool) override {}
    void SetHighlight(bool) override {}

private:
    int Inside(int32_t x, int32_t y) const {
        // Left and top belong to the rectangle, right and bottom do not: for 20 to 90, x = 20 hits
        // and x = 90 misses.
        return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom;
    }
    platform::SRect m_rect;
};

// A screen of 60 zones with tooltips, as the floor and as the battle screen's extra.
class CBareScreen final : public CInterfaceScreen {
public:
    using CInterfaceScreen::CInterfaceScreen;
    // Nothing is built here, so the screen holds just the panel it is given and its frame can
    // serve as the floor.
    void CreateScreen() override {}
    void DestroyScreen() override {}
};

std::unique_ptr<CInterfaceElement> MakeTooltipPanel(CInterface3D& manager) {
    auto panel = std::make_unique<CInterfaceElement>(&manager);
    panel->SetRect({0, 0, 800, 600});
    for (int i = 0; i < kZones; ++i) {
        // Six columns by ten rows, all inside the 800 × 600 panel: zone 7 starts at (140, 68), and
        // zone 59 at (660, 532) ends at (780, 556).
        const int32_t left = 10 + (i % 6) * 130;
        const int32_t top = 10 + (i / 6) * 58;
        CInterfaceZone* zone = panel->AddZone();
        zone->SetRect(left, top, left + 120, top + 24);
        zone->SetTooltipText("Zone " + std::to_string(i) + "\nWhat it does", 1, 0);
    }
    return panel;
}

struct SBattleFrame {
    CInterfaceHarness harness;
    // Bound from harness, so it must stay declared after it.
    CInterface3D& ui = harness.Manager();
    std::vector<CPickRecord> picks;
    CInterfaceScreen* screen = nullptr;
    int32_t pointerX = 0, pointerY = 0;

    // Both kinds of screen get the same tooltip panel. The bare one returns early, with no units,
    // no picks and the pointer left at (0, 0).
    explicit SBattleFrame(bool battle) {
        GetSettings().toolTipTime = 0.01f;
        if (!battle) {
            auto bare = std::make_unique<CBareScreen>(&ui);
            bare->AddElement(MakeTooltipPanel(ui));
            // Ownership moves to the manager on the next line, so the plain pointer for Frame is
            // taken first.
            screen = bare.get();
            ui.ActivateScreen(std::move(bare));
            ui.Update();
            return;
        }
        auto made = std::make_unique<CBattleScreen>(&ui);
        CBattleScreen* battleScreen = made.get();
        screen = battleScreen;
        ui.ActivateScreen(std::move(made));
        battleScreen->AddElement(MakeTooltipPanel(ui));
        CWorldClient& client = harness.Client();
        for (int i = 0; i < kUnits; ++i) {
            const int32_t key = 100 + i;
            // Rectangles 70 wide and 90 apart do not overlap: unit 0 covers x from 20 to 90, unit
            // 7 from 650 to 720.
            const platform::SRect rect{20 + i * 90, 300, 90 + i * 90, 400};
            auto* unit =
                static_cast<CUnit*>(client.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
            auto* part = new CBenchUnitPart(rect);
            // This reference keeps the part alive through the hand-over and is given up right
            // after it, so the bench holds none of its own.
            part->AddRef();
            unit->SetSpecificPart(part);
            part->Release();
            unit->SetFlags(unit->GetFlags() | ObjectFlag::kVisibleToPlayer);
            battleScreen->OnUnitSelected(key);
            // Keeps the same key and rectangle as the unit's part, so the pick record and the
            // part's hit test agree on where the unit is.
            picks.push_back({CUnit::kClassId, key, rect});
        }
        // The binding table is global, so the key is bound just for this one press and set to 0
        // straight after.
        KeyBindings[kSelectAllKey] = 58;
        ui.OnKeyDown(0, 1, kSelectAllKey);
        KeyBindings[kSelectAllKey] = 0;
        // Inside unit 0's rectangle, and in the gap between two rows of tooltip zones, one ending
        // at y = 324 and the next starting at 358.
        pointerX = 50;
        pointerY = 350;
        ui.OnMouseMove(0, pointerX, pointerY);
        ui.Update();
    }

    void Frame() {
        // Assigned afresh from the kept copy, so each frame starts from the same pick list
        // whatever the frame before did to it. It has to come before Draw, which looks for the
        // unit under the pointer.
        harness.Client().EditPickList() = picks;
        screen->Update();
        screen->Draw(&harness.Renderer());
        screen->OnMouseMove(0, pointerX, pointerY);
        screen->DrawSurfaces();
        screen->UpdateHover();
    }
    static platform::CHeadlessGfxDevice* Device() {
        // The cast gives null when the installed backend is not the headless one; callers then
        // find no device and skip their work.
        auto* backend = dynamic_cast<platform::CHeadlessGfxBackend*>(&platform::GetGfxBackend());
        return backend ? backend->LastDevice() : nullptr;
    }
    static void ClearRecords() {
        if (platform::CHeadlessGfxDevice* device = Device()) {
            device->ClearRecords();
            if (platform::CHeadlessGfxDevice3D* device3D = device->LastDevice3D()) device3D->ClearRecords();
        }
    }
    // Surface locks and texture loads of one frame after the screen has settled.
    int IdleUploads() {
        // Five frames let first-time uploads happen, then the records are cleared so that the
        // sixth frame alone is counted. Without a headless device the result is 0 as well.
        for (int i = 0; i < 5; ++i) Frame();
        ClearRecords();
        Frame();
        int uploads = 0;
        if (platform::CHeadlessGfxDevice* device = Device())
            for (const platform::SGfxRecord& record : device->Records())
                if (record.call == platform::EGfxCall::Lock || record.call == platform::EGfxCall::LoadTexture)
                    ++uploads;
        return uploads;
    }
};

// Stays −1 until the battle bench has run; each later call of that bench overwrites it.
int g_idleUploads = -1;

void BM_BattleScreenFrame(benchmark::State& state) {
    // The library calls this function anew for each repetition, so the scene is rebuilt each time,
    // outside the timed loop.
    SBattleFrame frame(true);
    g_idleUploads = frame.IdleUploads();
    for (auto _ : state) {
        frame.Frame();
        // Dropping the records is part of the measured time here and in the bare bench alike;
        // without it they would pile up over the iterations.
        SBattleFrame::ClearRecords();
    }
}

void BM_BareScreenFrame(benchmark::State& state) {
    SBattleFrame frame(false);
    for (auto _ : state) {
        frame.Frame();
        SBattleFrame::ClearRecords();
    }
}

} // namespace

FASTEST_OF_SEVEN_US(BM_BattleScreenFrame);
FASTEST_OF_SEVEN_US(BM_BareScreenFrame);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double us = reporter.Time("BM_BattleScreenFrame");
    // Time gives 0 for a benchmark that did not run, for example one filtered out on the command
    // line, and the report is then left out.
    if (us > 0) {
        // 2% of 55 ms is 1100 us, so a frame of 550 us prints as 0.500.
        const double budgetUs = kTickMs * 1000 * 0.02;
        std::printf(
            "Battle screen frame, 8 selected units and 60 tooltip zones: %.1f us = %.3f of 2%% of the "
            "%.0f ms tick (goal <= 1)\n",
            us, us / budgetUs, kTickMs);
        if (const double floor = reporter.Time("BM_BareScreenFrame"); floor > 0)
            std::printf("  against a bare screen with the same zones: %.1f times as long\n", us / floor);
        std::printf("Surface uploads in an idle frame: %d (goal 0)\n", g_idleUploads);
    }
    return 0;
}
