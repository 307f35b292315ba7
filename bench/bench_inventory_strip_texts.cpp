// What an inventory strip pays every frame for the texts under its cells: the counts
// and the prices of eight drawn cells (16 text draws on its two surfaces, both cleared
// first, with the screen asked whether each item is accepted and at what price). The
// baseline, measured in the same run, is the same 16 texts drawn straight onto two
// surfaces of the same size; the strip is held against 0.4% of the 55 ms tick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchRenderer.h"
#include "FastestRuns.h"
#include "game/Party.h"
#include "items/Item.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/SlotPanel.h"
#include "ui/SlotScreen.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr double kShare = 0.004;
constexpr int kCells = 8;

// Accepts everything and prices each item by its count.
class CBenchSlotScreen final : public CSlotScreen {
public:
    using CSlotScreen::CSlotScreen;
    void CreateScreen() override {}
    void DestroyScreen() override {}
    bool CanDrop(CItem* /*item*/, int32_t /*panelKind*/) override { return true; }
    int32_t GetPrice(CItem* item, int32_t priceKind) override { return item->count * 125 + priceKind; }
};

// A bottom party strip over eight stacks of swords (counts 2..9) with prices shown.
struct SStrip {
    SBenchRenderer bench;
    CInterface3D manager;
    CTestManagerOwner owner;
    CParty party;
    std::unique_ptr<CBenchSlotScreen> screen;
    std::unique_ptr<CInventoryPanel> strip;

    SStrip() {
        FillSampleDatabasesOnce();
        manager.Create(bench.renderer.GetDevice());
        party.Create();
        for (int i = 0; i < kCells; ++i) {
            CItem* sword = owner.items.CreateItemByName("sword.iron");
            if (!sword) continue;
            sword->durability = static_cast<float>(i + 1);
            sword->count = i + 2;
            party.AddItem(sword, true, false);
        }
        screen = std::make_unique<CBenchSlotScreen>(&manager);
        strip = std::make_unique<CInventoryPanel>(&manager, screen.get(), CSlotPanel::kItemTrade);
        strip->Init(&party, false);
        strip->SetPriceKind(1);
        strip->Advance(0.02f);
    }
    ~SStrip() {
        strip.reset();
        screen.reset();
        party.Destroy();
        manager.Destroy();
    }
};

void BM_StripCountAndPriceTexts(benchmark::State& state) {
    SStrip strip;
    for (auto _ : state) {
        strip.strip->RedrawTexts();
        benchmark::DoNotOptimize(strip.strip->GetPriceTexts().data());
    }
    state.counters["texts"] =
        static_cast<double>(strip.strip->GetCountTexts().size() + strip.strip->GetPriceTexts().size());
}

// The baseline: the same texts in the same places, drawn straight onto two surfaces.
void BM_PlainSixteenTexts(benchmark::State& state) {
    SStrip strip;
    const uint32_t flags = CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent;
    auto counts = CInterfaceSurface::ConstructFromRect(strip.manager, {50, 515, 750, 535}, flags);
    auto prices = CInterfaceSurface::ConstructFromRect(strip.manager, {50, 565, 750, 585}, flags);
    std::vector<std::string> countTexts, priceTexts;
    for (int k = 0; k < kCells; ++k) {
        countTexts.push_back(std::to_string(k + 2));
        priceTexts.push_back(std::to_string((k + 2) * 125 + 1));
    }
    for (auto _ : state) {
        counts->Clear();
        prices->Clear();
        for (int k = 0; k < kCells; ++k) {
            const platform::SRect rect{k * 100 + 15, 0, k * 100 + 85, 20};
            counts->DrawText(countTexts[static_cast<size_t>(k)], rect, 1, 0xA7D7E4, 0x02, true);
            prices->DrawText(priceTexts[static_cast<size_t>(k)], rect, 1, 0xA7D7E4, 0x01, true);
        }
        benchmark::ClobberMemory();
    }
}

} // namespace

FASTEST_OF_SEVEN_US(BM_StripCountAndPriceTexts);
FASTEST_OF_SEVEN_US(BM_PlainSixteenTexts);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double strip = reporter.Time("BM_StripCountAndPriceTexts");
    const double plain = reporter.Time("BM_PlainSixteenTexts");
    if (strip > 0 && plain > 0) {
        const double budgetUs = kTickMs * 1000 * kShare;
        std::printf(
            "Strip counts and prices, 16 texts: %.1f us, %.2f x the same texts drawn plainly (%.1f us); "
            "%.3f of 0.4%% of the %.0f ms tick (goal <= 1)\n",
            strip, strip / plain, plain, strip / budgetUs, kTickMs);
    }
    return 0;
}
