// The camp's construction modes: which parts each list takes, what building and
// taking apart cost (parts bought from the trader at their purchase price as well),
// what accept makes of the parts, where clicked parts go back to, and what the two
// construction panels show: the requirement lines, the pulsing ring and the clipping
// of the item and the instruction.
#include "ui/CampScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "figures/I3DFigure.h"
#include "game/CampTrader.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "platform/GfxDevice3D.h"
#include "platform/WindowMessages.h"
#include "render/Direct3DDevice.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/RecordingRenderer.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/CampParts.h"
#include "ui/ConstructionPanels.h"
#include "ui/InfoPanel.h"
#include "ui/Interface3D.h"
#include "ui/SlotPanel.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kConstructionTrader = 3;
constexpr int32_t kConstructionShiftScan = 0x2A;

// Price factors worked into the expected costs: purchases at full price, construction parts at half, taking
// apart at a quarter.
constexpr std::array<float, 9> kConstructionFactors{1.0f, 0.5f, 0.5f, 0.25f, 1.0f, 0.5f, 0.5f, 0.25f, 0.0f};

class CampConstructionTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleUnits(GetUnitDatabase());
        AddSampleCampaignHero(GetUnitDatabase());
        // The sample databases through their own bytes, with a sword that takes four
        // units of metal and rune "a" of class 2, which "campfire" refuses.
        CItemDatabase items;
        FillSampleItems(items);
        items.Weapons().Edit()[0].materialAmount = 4;
        items.RebuildMaps();
        ASSERT_EQ(GetItemDatabase().LoadImage(items.WriteImage()), 1);
        CSpellDatabase spells;
        FillSampleSpells(spells);
        spells.EditRunes()[0].group = 2;
        spells.RebuildMaps();
        ASSERT_EQ(GetSpellDatabase().LoadImage(spells.WriteImage()), 1);

        GetSettings().showTutorial = 0;
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        GetCampaignState().ResetTraders(false);
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        party.ClearItems();
        party.money = 1000;
        CHeroRecord* hero = party.AddHero("Hero", "Human Hero", "Hero");
        ASSERT_NE(hero, nullptr);
        // A hero able to cast what the tests build: school skill well above the spells'.
        hero->stats.skills[3] = 60;
        CCampTrader& trader = Trader();
        std::copy(kConstructionFactors.begin(), kConstructionFactors.end(), trader.priceFactors.begin());
        // Stocks of the test's own goods only.
        trader.restock = 0;
        trader.itemStock.ClearItems();
        trader.spellStock.ClearItems();
    }
    void TearDown() override {
        harness.Manager().ResetInputState();
        harness.Manager().CloseAllScreens();
        GetCampaignState().ResetTraders(false);
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }

    CParty& Party() { return harness.Client().GetLocalPlayer()->GetParty(); }
    CHeroRecord& Hero() { return Party().GetHero(0); }
    CCampTrader& Trader() {
        CCampTrader* trader = GetCampaignState().FindTrader(kConstructionTrader).first;
        EXPECT_NE(trader, nullptr);
        return *trader;
    }
    CCampScreen* OpenCamp(int32_t mode) {
        harness.Client().GetLocalPlayer()->GetVariables().Set("constr.current",
                                                              static_cast<float>(kConstructionTrader));
        harness.Manager().SetScreen(5);
        auto* camp = dynamic_cast<CCampScreen*>(harness.Manager().GetBottomScreen());
        EXPECT_NE(camp, nullptr);
        if (!camp) return nullptr;
        EXPECT_TRUE(camp->IsBuilt());
        camp->SetMode(mode);
        EXPECT_EQ(camp->GetMode(), mode);
        return camp;
    }
    // Units of a new item of the name put into the holder (one stack); the holder's item.
    CItem* Give(CParty& holder, const std::string& name, int32_t units = 1) {
        CItem* made = Party().GetItemManager()->CreateItemByName(name);
        EXPECT_NE(made, nullptr) << name;
        if (!made) return nullptr;
        CObjectRef temporary(made);
        made->count = units;
        return holder.AddItem(made, true, false);
    }
    // How many units equal to a fresh item of the name the holder has.
    int32_t CountOf(const CParty& holder, const std::string& name) {
        CItem* probe = Party().GetItemManager()->CreateItemByName(name);
        if (!probe) return -1;
        CObjectRef temporary(probe);
        int32_t count = 0;
        for (size_t i = 0; i < holder.GetItemCount(); ++i)
            if (const CItem* item = holder.GetItem(i); item && item->IsEqual(*probe)) count += item->count;
        return count;
    }
    static const CItemLoot* Loot(const CItem* item) { return dynamic_cast<const CItemLoot*>(item); }
    // The list's items as "kind/taught index" or "kind/id" words, in list order.
    static std::vector<std::string> Describe(const CParty& list) {
        std::vector<std::string> words;
        for (size_t i = 0; i < list.GetItemCount(); ++i) {
            const CItem* item = list.GetItem(i);
            std::string word;
            if (const CItemLoot* loot = Loot(item))
                word = "loot" + std::to_string(loot->subtype) + (loot->category == 1 ? "m" : "i") + "/" +
                       std::to_string(loot->taughtIndex);
            else
                word = std::to_string(item->GetKind()) + "/" + std::to_string(item->GetId());
            for (int32_t n = 0; n < item->count; ++n) words.push_back(word);
        }
        return words;
    }
    void Shift(bool down) {
        if (down)
            harness.Manager().OnKeyDown(platform::VK_SHIFT, 1, kConstructionShiftScan);
        else
            harness.Manager().OnKeyUp(platform::VK_SHIFT, 1, kConstructionShiftScan | 0xC000);
    }

    CInterfaceHarness harness;
};

// The spell prototype's and runes' records of the sample: "fireball" (kind 0, skill 3,
// mana 10, price 100), "campfire" (kind 28, refuses class 2); runes by code.
TEST_F(CampConstructionTest, AnInstructionAndFourUnitsOfItsMaterialMakeASword) {
    CCampScreen* camp = OpenCamp(CCampScreen::kItemConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& list = *camp->GetWorkList(CCampScreen::kItemConstructionList);
    CItem* instruction = Give(party, "instruction weapon.sword", 2);
    CItem* iron = Give(party, "material.iron", 6);
    CItem* steel = Give(party, "material.steel");
    CItem* oak = Give(party, "material.oak");
    ASSERT_TRUE(instruction && iron && steel && oak);

    struct SStep {
        const char* what;
        CItem* item;
        size_t listSize; // after the click
        bool accept;
        int32_t cost;
    };
    // Parts at half price: the instruction teaches a sword of price 40, iron costs 2.
    const SStep steps[] = {
        {"material before an instruction", iron, 0, false, 0},
        {"instruction", instruction, 1, false, 0},
        {"second instruction", instruction, 1, false, 0},
        {"wood for a metal sword", oak, 1, false, 0},
        {"iron 1", iron, 2, false, 0},
        {"steel after iron", steel, 2, false, 0},
        {"iron 2", iron, 3, false, 0},
        {"iron 3", iron, 4, false, 0},
        {"iron 4", iron, 5, true, 20 + 4 * 1},
        {"iron 5", iron, 5, true, 24},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.what);
        camp->DropItem(step.item, CSlotPanel::kPartyStrip);
        EXPECT_EQ(list.GetItemCount(), step.listSize);
        EXPECT_EQ(camp->IsAcceptEnabled(), step.accept);
        EXPECT_EQ(camp->GetPendingCost(), step.cost);
        EXPECT_EQ(camp->IsCancelEnabled(), step.listSize > 0);
        EXPECT_FALSE(camp->IsTakeApart());
    }
    EXPECT_EQ(camp->GetActionKey(), "camp_item_constr");
    CItem* preview = camp->GetBuiltItem();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetKind(), CItem::kWeapon);
    EXPECT_EQ(preview->GetId(), 0u) << "a sword (prototype 0) of iron (material 0)";
    EXPECT_EQ(preview->GetPrice(), 40.0f + 4 * 2.0f);
    EXPECT_TRUE(camp->GetLeftInfoPanel()->GetShownItem() &&
                camp->GetLeftInfoPanel()->GetShownItem()->IsEqual(*preview));

    camp->Accept();
    EXPECT_EQ(party.money, 1000u - 24u);
    ASSERT_EQ(list.GetItemCount(), 1u);
    EXPECT_EQ(Describe(list), std::vector<std::string>{"12292/0"});
    EXPECT_EQ(CountOf(party, "material.iron"), 2);
    EXPECT_EQ(CountOf(party, "instruction weapon.sword"), 1);
    // The new sword waits in the smithy's item cell, not yet with the party.
    EXPECT_EQ(CountOf(party, "sword.iron"), 0);
    // The new sword can be taken apart again, at a quarter of its price of 48.
    EXPECT_TRUE(camp->IsTakeApart());
    EXPECT_EQ(camp->GetActionKey(), "camp_item_deconstr");
    EXPECT_EQ(camp->GetPendingCost(), 12);
    // A click takes it out to the party.
    camp->DropItem(list.GetItem(0), CSlotPanel::kItemConstruction);
    EXPECT_EQ(list.GetItemCount(), 0u);
    EXPECT_EQ(CountOf(party, "sword.iron"), 1);
    EXPECT_FALSE(camp->IsCancelEnabled());
}

TEST_F(CampConstructionTest, PartsFromTheTraderCostTheirPurchasePriceAsWellAndAreConsumed) {
    CCampScreen* camp = OpenCamp(CCampScreen::kItemConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& stock = Trader().itemStock;
    CParty& list = *camp->GetWorkList(CCampScreen::kItemConstructionList);
    CItem* instruction = Give(party, "instruction weapon.sword");
    CItem* iron = Give(stock, "material.iron", 20);
    ASSERT_TRUE(instruction && iron);

    camp->DropItem(instruction, CSlotPanel::kPartyStrip);
    for (int32_t i = 0; i < 4; ++i) camp->DropItem(iron, CSlotPanel::kItemStockStrip);
    ASSERT_EQ(list.GetItemCount(), 5u);
    for (size_t i = 0; i < list.GetItemCount(); ++i)
        EXPECT_EQ(CampIsMarkedNew(*list.GetItem(i)), i > 0) << "item " << i;
    EXPECT_EQ(CountOf(stock, "material.iron"), 16);
    // The instruction at half its price; each unit of iron at half and at full price.
    ASSERT_TRUE(camp->IsAcceptEnabled());
    EXPECT_EQ(camp->GetPendingCost(), 20 + 4 * (1 + 2));

    camp->Accept();
    EXPECT_EQ(party.money, 1000u - 32u);
    EXPECT_EQ(Describe(list), std::vector<std::string>{"12292/0"});
    EXPECT_EQ(CountOf(stock, "material.iron"), 16) << "the bought iron went back";
    // The sword is the party's: a click hands it to the party, not to the trader.
    EXPECT_FALSE(CampIsMarkedNew(*list.GetItem(0)));
    camp->DropItem(list.GetItem(0), CSlotPanel::kItemConstruction);
    EXPECT_EQ(CountOf(party, "sword.iron"), 1);
    EXPECT_EQ(CountOf(stock, "sword.iron"), 0);

    // Leaving before accepting gives the bought parts back to the trader.
    camp->DropItem(Give(party, "instruction weapon.sword"), CSlotPanel::kPartyStrip);
    camp->DropItem(stock.GetItem(0), CSlotPanel::kItemStockStrip);
    camp->Cancel();
    EXPECT_EQ(CountOf(stock, "material.iron"), 16);
    EXPECT_EQ(CountOf(party, "instruction weapon.sword"), 1);
    EXPECT_EQ(party.money, 1000u - 32u);
}

TEST_F(CampConstructionTest, ShiftMovesMaterialUnitByUnitAndTakesAllMaterialsBack) {
    CCampScreen* camp = OpenCamp(CCampScreen::kItemConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& list = *camp->GetWorkList(CCampScreen::kItemConstructionList);
    camp->DropItem(Give(party, "instruction weapon.sword"), CSlotPanel::kPartyStrip);
    CItem* iron = Give(party, "material.iron", 6);
    ASSERT_NE(iron, nullptr);

    Shift(true);
    ASSERT_TRUE(harness.Manager().IsShiftDown());
    camp->DropItem(iron, CSlotPanel::kPartyStrip);
    EXPECT_EQ(CountOf(party, "material.iron"), 2) << "only as many as the sword takes";
    EXPECT_EQ(list.GetItemCount(), 5u);
    EXPECT_TRUE(camp->IsAcceptEnabled());
    // A spell for the sword: it carries a contact rune and fits the sword's capacity.
    camp->DropItem(Give(party, "spell container [fireball {ic}]"), CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 6u);

    // With Shift a click on one unit gives back every unit, and the spell with them.
    camp->DropItem(list.GetItem(2), CSlotPanel::kItemConstruction);
    EXPECT_EQ(CountOf(party, "material.iron"), 6);
    ASSERT_EQ(list.GetItemCount(), 1u);
    EXPECT_TRUE(CSlotScreen::IsInstructionItem(*list.GetItem(0)));
    EXPECT_EQ(CountOf(party, "spell container [fireball {ic}]"), 1);
    Shift(false);

    // Without Shift one unit goes back, and the spell still goes with it.
    for (int32_t i = 0; i < 4; ++i) camp->DropItem(iron, CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 5u);
    camp->DropItem(Give(party, "spell container [fireball {ic}]"), CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 6u);
    camp->DropItem(list.GetItem(1), CSlotPanel::kItemConstruction);
    EXPECT_EQ(list.GetItemCount(), 4u);
    EXPECT_EQ(CountOf(party, "material.iron"), 3);
    // A click on the instruction gives back the whole list.
    camp->DropItem(list.GetItem(0), CSlotPanel::kItemConstruction);
    EXPECT_EQ(list.GetItemCount(), 0u);
    EXPECT_EQ(CountOf(party, "material.iron"), 6);
}

TEST_F(CampConstructionTest, ASpellForAnItemNeedsRoomAndAContactRuneUnlessTheItemIsQuick) {
    CCampScreen* camp = OpenCamp(CCampScreen::kItemConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& list = *camp->GetWorkList(CCampScreen::kItemConstructionList);
    // Without an item being built no spell is taken.
    CItem* early = Give(party, "spell container [fireball {ic}]");
    camp->DropItem(early, CSlotPanel::kPartyStrip);
    EXPECT_EQ(list.GetItemCount(), 0u);

    camp->DropItem(Give(party, "instruction weapon.sword"), CSlotPanel::kPartyStrip);
    CItem* iron = Give(party, "material.iron", 4);
    for (int32_t i = 0; i < 4; ++i) camp->DropItem(iron, CSlotPanel::kPartyStrip);
    ASSERT_NE(camp->GetBuiltItem(), nullptr);
    // An iron sword: spell capacity 2 + 1, charge 10 + 2.
    EXPECT_EQ(camp->GetBuiltItem()->spellCapacity, 3);
    EXPECT_EQ(camp->GetBuiltItem()->maxMagicEnergy, 12.0f);

    struct SCase {
        const char* spell;
        bool taken;
    } const cases[] = {
        {"fireball", false},            // no contact rune on a weapon
        {"fireball {ic;e}", false},     // skill 3 + 2 above the capacity of 3
        {"fireball {it;r}", false},     // skill 3 + 1 above the capacity
        {"fireball {ic;ff;fe}", false}, // mana 10 + 1 + 1 + 1 above the charge of 12
        {"fireball {it}", true},        // skill 3, mana 11
        {"fireball {ic}", false},       // a second spell
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.spell);
        const std::string name = std::string("spell container [") + c.spell + "]";
        CItem* container = Give(party, name);
        ASSERT_NE(container, nullptr);
        const size_t before = list.GetItemCount();
        camp->DropItem(container, CSlotPanel::kPartyStrip);
        EXPECT_EQ(list.GetItemCount(), before + (c.taken ? 1 : 0));
    }
    // The sword is built with the spell, whose price it takes on.
    ASSERT_TRUE(camp->IsAcceptEnabled());
    ASSERT_NE(camp->GetBuiltItem(), nullptr);
    ASSERT_NE(camp->GetBuiltItem()->GetSpell(), nullptr);
    EXPECT_EQ(camp->GetBuiltItem()->GetSpell()->GetKind(), 0u);
    camp->Accept();
    ASSERT_EQ(list.GetItemCount(), 1u);
    ASSERT_NE(list.GetItem(0)->GetSpell(), nullptr);
    EXPECT_TRUE(list.GetItem(0)->GetSpell()->HasIcOrItRune());
}

TEST_F(CampConstructionTest, ASpellIsMadeFromAPrototypeAndUpToEightRunesItAllows) {
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    int32_t skill = 0, mana = 0;
    camp->GetBestCaster(1, skill, mana);
    // The hero can cast a prototype with eight runes of the cheap kinds.
    ASSERT_GE(skill, 3 + 8);
    ASSERT_GE(mana, 10 + 9);
    CParty& party = Party();
    CParty& list = *camp->GetWorkList(CCampScreen::kSpellConstructionList);

    camp->DropItem(Give(party, "rune.d"), CSlotPanel::kPartyStrip);
    EXPECT_EQ(list.GetItemCount(), 0u) << "a rune without a prototype";
    camp->DropItem(Give(party, "prototype.fireball"), CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 1u);
    camp->DropItem(Give(party, "prototype.heal"), CSlotPanel::kPartyStrip);
    EXPECT_EQ(list.GetItemCount(), 1u) << "a second prototype";
    // Prototype alone: a preview, built at half the prototype's price of 100.
    EXPECT_TRUE(camp->IsAcceptEnabled());
    EXPECT_EQ(camp->GetPendingCost(), 50);
    EXPECT_EQ(camp->GetActionKey(), "camp_spell_constr");

    const char* runes[] = {"rune.d",  "rune.r",  "rune.a",  "rune.ff",
                           "rune.fe", "rune.fh", "rune.fg", "rune.fo"};
    for (const char* rune : runes) {
        camp->DropItem(Give(party, rune), CSlotPanel::kPartyStrip);
        EXPECT_TRUE(camp->IsAcceptEnabled()) << rune;
    }
    ASSERT_EQ(list.GetItemCount(), 9u);
    camp->DropItem(Give(party, "rune.fl"), CSlotPanel::kPartyStrip);
    EXPECT_EQ(list.GetItemCount(), 9u) << "a ninth rune";

    // Rune prices 4, 3, 5 and 2 for each of the five others, halved and truncated.
    EXPECT_EQ(camp->GetPendingCost(), 50 + 2 + 1 + 2 + 5 * 1);
    const CItem* preview = camp->GetBuiltSpell();
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->GetSpell(), nullptr);
    EXPECT_EQ(preview->GetSpell()->GetKind(), 0u);
    EXPECT_EQ(preview->GetSpell()->GetRuneCount(), 8u);
    camp->Accept();
    EXPECT_EQ(party.money, 1000u - 60u);
    ASSERT_EQ(list.GetItemCount(), 1u);
    EXPECT_EQ(list.GetItem(0)->GetKind(), CItem::kSpell);
    EXPECT_EQ(list.GetItem(0)->GetSpell()->GetRuneCount(), 8u);
    EXPECT_EQ(CountOf(party, "rune.d"), 1) << "the rune refused at first";
}

TEST_F(CampConstructionTest, ARuneOfAClassThePrototypeRefusesIsNotTaken) {
    struct SCase {
        const char* prototype;
        const char* rune;
        bool taken;
    } const cases[] = {
        {"prototype.fireball", "rune.a", true},  // class 2, allowed
        {"prototype.campfire", "rune.a", false}, // class 2, refused
        {"prototype.campfire", "rune.d", true},  // class 6: no flag to ask
    };
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& list = *camp->GetWorkList(CCampScreen::kSpellConstructionList);
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.prototype) + " " + c.rune);
        camp->DropItem(Give(Party(), c.prototype), CSlotPanel::kPartyStrip);
        ASSERT_EQ(list.GetItemCount(), 1u);
        camp->DropItem(Give(Party(), c.rune), CSlotPanel::kPartyStrip);
        EXPECT_EQ(list.GetItemCount(), c.taken ? 2u : 1u);
        camp->Cancel();
        EXPECT_EQ(list.GetItemCount(), 0u);
    }
}

TEST_F(CampConstructionTest, ASpellNoHeroCanCastIsShownButNotBuilt) {
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& list = *camp->GetWorkList(CCampScreen::kSpellConstructionList);
    camp->DropItem(Give(party, "prototype.fireball"), CSlotPanel::kPartyStrip);
    camp->DropItem(Give(party, "rune.e"), CSlotPanel::kPartyStrip);
    camp->DropItem(Give(party, "rune.t"), CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 3u);
    ASSERT_TRUE(camp->IsAcceptEnabled());

    // The hero forgets his school: the spell's skill of 3 + 2 + 2 is out of reach.
    Hero().stats.skills[3] = 0;
    int32_t skill = 0, mana = 0;
    camp->GetBestCaster(1, skill, mana);
    ASSERT_LT(skill, 7);
    camp->UpdateAction();
    const CItem* preview = camp->GetBuiltSpell();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetSpell()->requiredSkill, 7);
    const CItem* shown = camp->GetLeftInfoPanel()->GetShownItem();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->IsEqual(*preview));
    EXPECT_FALSE(camp->IsAcceptEnabled());
    EXPECT_EQ(camp->GetPendingCost(), 0);
    EXPECT_EQ(camp->GetActionKey(), "");
    EXPECT_TRUE(camp->IsCancelEnabled());
    // Accept does nothing.
    camp->Accept();
    EXPECT_EQ(list.GetItemCount(), 3u);
    EXPECT_EQ(party.money, 1000u);
    // Nor is a prototype taken that nobody could cast alone: without experience the
    // hero has no mana for its 10.
    camp->Cancel();
    Hero().stats.experience = 0;
    camp->GetBestCaster(1, skill, mana);
    ASSERT_LT(mana, 10);
    camp->DropItem(Give(party, "prototype.fireball"), CSlotPanel::kPartyStrip);
    EXPECT_EQ(list.GetItemCount(), 0u);
}

TEST_F(CampConstructionTest, ASpellContainerAloneIsTakenApartIntoItsPrototypeAndRunes) {
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& list = *camp->GetWorkList(CCampScreen::kSpellConstructionList);
    CItem* container = Give(party, "spell container [fireball {d;r}]");
    ASSERT_NE(container, nullptr);
    // The container's price: 10, and the spell's 100 + 4 + 3.
    ASSERT_EQ(container->GetPrice(), 117.0f);

    // Not with other parts, but alone.
    camp->DropItem(Give(party, "prototype.fireball"), CSlotPanel::kPartyStrip);
    camp->DropItem(container, CSlotPanel::kPartyStrip);
    EXPECT_EQ(list.GetItemCount(), 1u);
    camp->Cancel();
    camp->DropItem(container, CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 1u);
    EXPECT_TRUE(camp->IsTakeApart());
    EXPECT_TRUE(camp->IsAcceptEnabled());
    EXPECT_EQ(camp->GetActionKey(), "camp_spell_deconstr");
    EXPECT_EQ(camp->GetPendingCost(), 29) << "a quarter of 117";
    EXPECT_EQ(camp->GetBuiltSpell(), nullptr);
    // Nothing more is taken while a container is there.
    camp->DropItem(Give(party, "rune.d"), CSlotPanel::kPartyStrip);
    EXPECT_EQ(list.GetItemCount(), 1u);

    camp->Accept();
    EXPECT_EQ(party.money, 1000u - 29u);
    // Prototype 0, runes d (number 2) and r (number 3).
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"loot3i/0", "loot4i/1", "loot4i/2"}));
    for (size_t i = 0; i < list.GetItemCount(); ++i) EXPECT_FALSE(CampIsMarkedNew(*list.GetItem(i)));
    // The parts make the spell again.
    EXPECT_FALSE(camp->IsTakeApart());
    EXPECT_EQ(camp->GetActionKey(), "camp_spell_constr");
    EXPECT_EQ(camp->GetPendingCost(), 50 + 2 + 1);

    // A container from the trader's stock costs its purchase price as well.
    camp->Cancel();
    CItem* bought = Give(Trader().spellStock, "spell container [fireball {d;r}]");
    camp->DropItem(bought, CSlotPanel::kSpellStockStrip);
    ASSERT_EQ(list.GetItemCount(), 1u);
    EXPECT_EQ(camp->GetPendingCost(), 29 + 117);
}

TEST_F(CampConstructionTest, AnItemTakenApartGivesItsInstructionMaterialAndSpell) {
    CCampScreen* camp = OpenCamp(CCampScreen::kItemConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& list = *camp->GetWorkList(CCampScreen::kItemConstructionList);
    struct SCase {
        const char* item;
        int32_t cost;
        std::vector<std::string> parts;
    };
    // Prices: a steel sword 40 + 4 * 5 and its spell 100 + 2; a chain mail of iron
    // 60 + 3 * 2; a wand of oak 50 + 3 * 1 (its own spell does not count).
    const SCase cases[] = {
        {"sword.steel [fireball {ic}]",
         (60 + 102) / 4,
         {"loot0i/0", "loot0m/2", "loot0m/2", "loot0m/2", "loot0m/2", "12296/131072"}},
        {"chain mail.iron", 66 / 4, {"loot1i/1", "loot0m/0", "loot0m/0", "loot0m/0"}},
        {"wand.oak", 53 / 4, {"loot2i/1", "loot0m/1", "loot0m/1", "loot0m/1", "12296/131072"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.item);
        camp->DropItem(Give(party, c.item), CSlotPanel::kPartyStrip);
        ASSERT_EQ(list.GetItemCount(), 1u);
        EXPECT_TRUE(camp->IsTakeApart());
        EXPECT_EQ(camp->GetActionKey(), "camp_item_deconstr");
        EXPECT_EQ(camp->GetPendingCost(), c.cost);
        const uint32_t money = party.money;
        camp->Accept();
        EXPECT_EQ(party.money, money - static_cast<uint32_t>(c.cost));
        EXPECT_EQ(Describe(list), c.parts);
        camp->Cancel();
        EXPECT_EQ(list.GetItemCount(), 0u);
    }
    // The sword's spell came out whole.
    CItem* spell = nullptr;
    for (size_t i = 0; i < party.GetItemCount(); ++i)
        if (party.GetItem(i)->GetKind() == CItem::kSpell && party.GetItem(i)->GetSpell()->GetKind() == 0)
            spell = party.GetItem(i);
    ASSERT_NE(spell, nullptr);
    EXPECT_TRUE(spell->GetSpell()->HasIcOrItRune());
}

TEST_F(CampConstructionTest, ClickedSpellPartsGoBackToTheirOwners) {
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    CParty& party = Party();
    CParty& stock = Trader().spellStock;
    CParty& list = *camp->GetWorkList(CCampScreen::kSpellConstructionList);
    camp->DropItem(Give(party, "prototype.fireball"), CSlotPanel::kPartyStrip);
    camp->DropItem(Give(stock, "rune.d"), CSlotPanel::kSpellStockStrip);
    camp->DropItem(Give(party, "rune.r"), CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 3u);
    EXPECT_EQ(CountOf(stock, "rune.d"), 0);
    // The bought rune at its part and purchase prices: 2 and 4.
    EXPECT_EQ(camp->GetPendingCost(), 50 + 2 + 4 + 1);

    // A rune goes back alone, to the trader it came from.
    camp->DropItem(list.GetItem(1), CSlotPanel::kSpellConstruction);
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"loot3i/0", "loot4i/2"}));
    EXPECT_EQ(CountOf(stock, "rune.d"), 1);
    EXPECT_EQ(CountOf(party, "rune.d"), 0);
    // The prototype takes every part with it.
    camp->DropItem(list.GetItem(0), CSlotPanel::kSpellConstruction);
    EXPECT_EQ(list.GetItemCount(), 0u);
    EXPECT_EQ(CountOf(party, "prototype.fireball"), 1);
    EXPECT_EQ(CountOf(party, "rune.r"), 1);
    EXPECT_FALSE(camp->IsCancelEnabled());
    EXPECT_EQ(party.money, 1000u);
}

TEST_F(CampConstructionTest, TheBestCasterTakesTheBestSkillAndTheBestManaOfAnyHero) {
    CParty& party = Party();
    CHeroRecord* second = party.AddHero("Second", "Human Hero", "Second");
    ASSERT_NE(second, nullptr);
    second->stats.skills[3] = 20;
    second->stats.experience = Hero().stats.experience * 4 + 1000;
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    const auto manaOf = [](const CUnitStats& stats) {
        return static_cast<int32_t>(std::trunc(stats.ComputeMaxManaPoints() / stats.GetIntelligenceFactor()));
    };
    ASSERT_GT(manaOf(second->stats), manaOf(Hero().stats));
    int32_t skill = 0, mana = 0;
    camp->GetBestCaster(1, skill, mana);
    EXPECT_EQ(skill, std::lrint(Hero().stats.GetSchoolSkill(1)));
    EXPECT_EQ(mana, manaOf(second->stats));
    EXPECT_GT(skill, std::lrint(second->stats.GetSchoolSkill(1)));
}

// --- the panels ---

TEST_F(CampConstructionTest, TheSpellPanelWritesWhatTheBestCasterHasAgainstWhatTheSpellNeeds) {
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    CSpellConstructionPanel* panel = camp->GetSpellConstructionPanel();
    ASSERT_NE(panel, nullptr);
    int32_t skill = 0, mana = 0;
    camp->GetBestCaster(1, skill, mana);
    const std::string best = std::to_string(skill), power = std::to_string(mana);

    struct SCase {
        std::vector<const char*> parts;
        std::string first, second;
    } const cases[] = {
        // Without the text store's labels their keys show.
        {{}, "infoitem_35", "infoitem_36"},
        {{"prototype.fireball"}, "infoitem_35 " + best + " (3)", "infoitem_36 " + power + " (10)"},
        // Energy: skill 2, mana 3; thrift: skill 1, mana 0.
        {{"prototype.fireball", "rune.e", "rune.m"},
         "infoitem_35 " + best + " (6)",
         "infoitem_36 " + power + " (13)"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.first);
        camp->Cancel();
        for (const char* part : c.parts) camp->DropItem(Give(Party(), part), CSlotPanel::kPartyStrip);
        panel->UpdateTexts();
        EXPECT_EQ(panel->GetLine(0), c.first);
        EXPECT_EQ(panel->GetLine(1), c.second);
    }
}

TEST_F(CampConstructionTest, TheRingPulsesOverTheCellsStillToFill) {
    CCampScreen* camp = OpenCamp(CCampScreen::kSpellConstructionMode);
    ASSERT_NE(camp, nullptr);
    CSpellConstructionPanel* spells = camp->GetSpellConstructionPanel();
    CItemConstructionPanel* items = camp->GetItemConstructionPanel();
    ASSERT_TRUE(spells && items);
    // At clock 0 the pulse is at its height (t = 1), at pi/5 at its bottom (t = 0).
    constexpr uint32_t kYellowHigh = 0xF0A0A000, kBlueHigh = 0xF00000A0, kLow = 0x82505050;
    const float bottom = 3.14159265f / 5;
    using Cells = std::vector<std::array<uint32_t, 3>>;
    const auto cellsOf = [](const std::vector<SConstructionPulse::SCell>& cells) {
        Cells out;
        for (const auto& cell : cells)
            out.push_back({static_cast<uint32_t>(cell.x), static_cast<uint32_t>(cell.y), cell.colour});
        return out;
    };

    spells->SetPulseClock(0);
    EXPECT_EQ(cellsOf(spells->GetPulseCells()), (Cells{{250, 300, kYellowHigh}, {350, 300, kYellowHigh}}));
    spells->SetPulseClock(bottom);
    EXPECT_EQ(cellsOf(spells->GetPulseCells()), (Cells{{250, 300, kLow}, {350, 300, kLow}}));
    camp->DropItem(Give(Party(), "prototype.fireball"), CSlotPanel::kPartyStrip);
    spells->SetPulseClock(0);
    EXPECT_EQ(cellsOf(spells->GetPulseCells()), (Cells{{450, 150, kBlueHigh},
                                                       {450, 250, kBlueHigh},
                                                       {450, 350, kBlueHigh},
                                                       {450, 450, kBlueHigh},
                                                       {550, 150, kBlueHigh},
                                                       {550, 250, kBlueHigh},
                                                       {550, 350, kBlueHigh},
                                                       {550, 450, kBlueHigh}}));
    camp->Cancel();
    camp->DropItem(Give(Party(), "spell container [heal]"), CSlotPanel::kPartyStrip);
    EXPECT_TRUE(spells->GetPulseCells().empty());
    camp->Cancel();

    camp->SetMode(CCampScreen::kItemConstructionMode);
    items->SetPulseClock(0);
    EXPECT_EQ(cellsOf(items->GetPulseCells()), (Cells{{250, 300, kYellowHigh}, {350, 250, kYellowHigh}}));
    // The sword takes four units: with one there, the other three cells and the spell's.
    camp->DropItem(Give(Party(), "instruction weapon.sword"), CSlotPanel::kPartyStrip);
    camp->DropItem(Give(Party(), "material.iron"), CSlotPanel::kPartyStrip);
    EXPECT_EQ(cellsOf(items->GetPulseCells()), (Cells{{450, 250, kYellowHigh},
                                                      {450, 350, kYellowHigh},
                                                      {450, 450, kYellowHigh},
                                                      {350, 350, kBlueHigh}}));
    camp->Cancel();
    camp->DropItem(Give(Party(), "sword.iron"), CSlotPanel::kPartyStrip);
    EXPECT_TRUE(items->GetPulseCells().empty());
}

TEST_F(CampConstructionTest, TheItemPanelDrawsTheRingOnItsCellsAndClipsTheItemAndInstruction) {
    CCampScreen* camp = OpenCamp(CCampScreen::kItemConstructionMode);
    ASSERT_NE(camp, nullptr);
    CItemConstructionPanel* panel = camp->GetItemConstructionPanel();
    ASSERT_NE(panel, nullptr);
    CI3DFigure* ring = panel->GetFigure(CItemConstructionPanel::kRingFigure);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->m_visible, 0);

    // The ring's draws through a renderer that writes down where figures go.
    CRecordingRenderer recorder;
    auto* library = new CTransformLibrary;
    CMatrix4 projection;
    CTransformLibrary::MakeProjection(projection, 3.14159265f / 2, 1, 1, 101);
    library->PushMatrix(projection, CTransformLibrary::kStackClip);
    recorder.SetTransformLibrary(library);
    std::vector<std::array<float, 2>> ringAt;
    recorder.figureDrawn = [&](CFigure* figure, uint8_t) {
        if (figure != ring) return;
        float x = 0, y = 0, depth = 0;
        ring->GetScreenPosition(&x, &y, &depth);
        ringAt.push_back({x, y});
    };
    camp->DropItem(Give(Party(), "instruction weapon.sword"), CSlotPanel::kPartyStrip);
    CItem* iron = Give(Party(), "material.iron", 2);
    camp->DropItem(iron, CSlotPanel::kPartyStrip);
    camp->DropItem(iron, CSlotPanel::kPartyStrip);
    panel->Draw(&recorder);
    EXPECT_EQ(ringAt, (std::vector<std::array<float, 2>>{{450, 350}, {450, 450}, {350, 350}}));
    EXPECT_EQ(ring->m_visible, 0) << "the ring hides again after the pulse";

    // The instruction is seen only through a 70 x 70 square around its cell's centre,
    // and the item likewise.
    CDXDirect3DDevice* device = harness.Renderer().GetDevice();
    ASSERT_NE(device, nullptr);
    auto* recorded = dynamic_cast<platform::CHeadlessGfxDevice3D*>(device->GetDevice3D());
    ASSERT_NE(recorded, nullptr);
    recorded->ClearRecords();
    panel->Draw(&harness.Renderer());
    device->FlushBatch();
    device->FlushBatch2();
    std::vector<std::vector<int32_t>> clears;
    for (const platform::SGfx3DRecord& record : recorded->Records())
        if (record.call == platform::EGfx3DCall::Clear) {
            std::vector<int32_t> words{static_cast<int32_t>(record.args[3])};
            for (const platform::SRect& rect : record.rects)
                words.insert(words.end(), {rect.left, rect.top, rect.right, rect.bottom});
            clears.push_back(words);
        }
    EXPECT_EQ(clears, (std::vector<std::vector<int32_t>>{
                          {0}, {1000, 215, 265, 285, 335, 315, 215, 385, 285}, {1000}}));

    // With nothing to show there the depth buffer is left alone.
    camp->Cancel();
    camp->DropItem(Give(Party(), "material.iron"), CSlotPanel::kPartyStrip);
    recorded->ClearRecords();
    panel->Draw(&harness.Renderer());
    device->FlushBatch();
    for (const platform::SGfx3DRecord& record : recorded->Records())
        EXPECT_NE(record.call, platform::EGfx3DCall::Clear);
}

TEST_F(CampConstructionTest, PanelCellsAnswerTheirPartOrTheirHelpCode) {
    CCampScreen* camp = OpenCamp(CCampScreen::kItemConstructionMode);
    ASSERT_NE(camp, nullptr);
    CItemConstructionPanel* items = camp->GetItemConstructionPanel();
    CParty& list = *camp->GetWorkList(CCampScreen::kItemConstructionList);
    camp->DropItem(Give(Party(), "instruction weapon.sword"), CSlotPanel::kPartyStrip);
    CItem* iron = Give(Party(), "material.iron", 4);
    for (int32_t i = 0; i < 4; ++i) camp->DropItem(iron, CSlotPanel::kPartyStrip);
    camp->DropItem(Give(Party(), "spell container [fireball {it}]"), CSlotPanel::kPartyStrip);
    ASSERT_EQ(list.GetItemCount(), 6u);
    struct SCase {
        int32_t x, y;
        int32_t help;
        CItem* item;
    };
    const SCase itemCases[] = {
        {250, 300, 13, nullptr},         {350, 250, 14, list.GetItem(0)}, {350, 350, 16, list.GetItem(5)},
        {450, 150, 15, list.GetItem(1)}, {450, 450, 15, list.GetItem(4)}, {550, 150, 15, nullptr},
        {150, 300, 0, nullptr},
    };
    for (const SCase& c : itemCases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        int32_t help = -1;
        EXPECT_EQ(items->ItemAt(c.x, c.y, help), c.item);
        EXPECT_EQ(help, c.help);
    }

    camp->SetMode(CCampScreen::kSpellConstructionMode);
    CSpellConstructionPanel* spells = camp->GetSpellConstructionPanel();
    CParty& spellList = *camp->GetWorkList(CCampScreen::kSpellConstructionList);
    camp->DropItem(Give(Party(), "prototype.fireball"), CSlotPanel::kPartyStrip);
    camp->DropItem(Give(Party(), "rune.d"), CSlotPanel::kPartyStrip);
    camp->DropItem(Give(Party(), "rune.r"), CSlotPanel::kPartyStrip);
    ASSERT_EQ(spellList.GetItemCount(), 3u);
    const SCase spellCases[] = {
        {250, 300, 19, nullptr},
        {350, 300, 20, spellList.GetItem(0)},
        {450, 150, 21, spellList.GetItem(1)},
        {450, 250, 21, spellList.GetItem(2)},
        {550, 450, 21, nullptr},
        {300, 460, 26, nullptr},
        {300, 480, 27, nullptr},
    };
    for (const SCase& c : spellCases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        int32_t help = -1;
        EXPECT_EQ(spells->ItemAt(c.x, c.y, help), c.item);
        EXPECT_EQ(help, c.help);
    }
}

} // namespace
