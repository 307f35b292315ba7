// What the camp pays every frame to find the item under the pointer: the mode buttons,
// then each of its ten item panels (equipment, spell book, party strip, both trade
// panels, both construction panels, the repair panel and both stock strips) asked in
// turn, with every panel shown and the pointer where none has an item, so that all ten
// are asked. The baseline, measured in the same run, is the bare zone test of the same
// ten panels at the same point; the camp is held against 2% of the 55 ms tick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "FastestRuns.h"
#include "app/Settings.h"
#include "game/Campaign.h"
#include "game/Party.h"
#include "items/ItemDatabase.h"
#include "net/Player.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/CampScreen.h"
#include "ui/ConstructionPanels.h"
#include "ui/EquipmentPanel.h"
#include "ui/HeroPanels.h"
#include "ui/Interface3D.h"
#include "ui/TradePanels.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr double kShare = 0.02;
// Inside the right information panel: no item panel has a cell there.
constexpr int32_t kPointerX = 700, kPointerY = 300;

// The camp of a trader who sells spells and items, over a party of one hero with a
// full strip of goods.
struct SCamp {
    CInterfaceHarness harness;
    CCampScreen* camp = nullptr;
    std::vector<CSlotPanel*> panels;

    SCamp() {
        FillSampleDatabasesOnce();
        FillSampleUnits(GetUnitDatabase());
        AddSampleCampaignHero(GetUnitDatabase());
        GetSettings().showTutorial = 0;
        harness.StartNewGame();
        GetCampaignState().ResetTraders(false);
        CPlayer* player = harness.Client().GetLocalPlayer();
        if (!player) return;
        CParty& party = player->GetParty();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        party.AddHero("Hero", "Human Hero", "Hero");
        for (const char* name : {"sword.iron", "helmet.iron", "wand", "scroll", "material.iron", "rune.r",
                                 "prototype.frost", "gold ring", "amulet"})
            if (CItem* item = party.GetItemManager()->CreateItemByName(name))
                party.AddItem(item, true, false);
        player->GetVariables().Set("constr.current", 3.0f);
        harness.Manager().SetScreen(5);
        camp = dynamic_cast<CCampScreen*>(harness.Manager().GetBottomScreen());
        if (!camp || !camp->IsBuilt()) return;
        panels = {camp->GetEquipmentPanel(),  camp->GetSpellBookPanel(),         camp->GetPartyPanel(),
                  camp->GetSpellTradePanel(), camp->GetSpellConstructionPanel(), camp->GetSpellStockPanel(),
                  camp->GetItemTradePanel(),  camp->GetItemConstructionPanel(),  camp->GetRepairPanel(),
                  camp->GetItemStockPanel()};
        for (CSlotPanel* panel : panels)
            if (panel) panel->SetVisible(true, false);
    }
    bool Ready() const {
        if (!camp || panels.size() != 10) return false;
        for (const CSlotPanel* panel : panels)
            if (!panel) return false;
        return true;
    }
};

void BM_CampItemUnderPointer(benchmark::State& state) {
    SCamp camp;
    if (!camp.Ready()) {
        state.SkipWithError("the camp was not built");
        return;
    }
    for (auto _ : state) {
        int32_t help = 0;
        benchmark::DoNotOptimize(camp.camp->FindItemAt(kPointerX, kPointerY, help));
        benchmark::DoNotOptimize(help);
    }
}

// The baseline: the zone test alone of the same ten panels.
void BM_TenPanelZoneTests(benchmark::State& state) {
    SCamp camp;
    if (!camp.Ready()) {
        state.SkipWithError("the camp was not built");
        return;
    }
    for (auto _ : state) {
        int32_t found = -1;
        for (const CSlotPanel* panel : camp.panels)
            found = std::max(found, panel->ZoneAt(kPointerX, kPointerY));
        benchmark::DoNotOptimize(found);
    }
}

} // namespace

FASTEST_OF_SEVEN_US(BM_CampItemUnderPointer);
FASTEST_OF_SEVEN_US(BM_TenPanelZoneTests);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double camp = reporter.Time("BM_CampItemUnderPointer");
    const double plain = reporter.Time("BM_TenPanelZoneTests");
    if (camp > 0 && plain > 0) {
        const double budgetUs = kTickMs * 1000 * kShare;
        std::printf("Camp item under the pointer, 10 panels asked: %.2f us, %.2f x their bare zone tests "
                    "(%.2f us); %.4f of 2%% of the %.0f ms tick (goal <= 1)\n",
                    camp, camp / plain, plain, camp / budgetUs, kTickMs);
    }
    return 0;
}
