// The camp: which mode it opens in, what its mode buttons do, what "i.noconstr" takes
// away, how leaving gives every pending item back to its owner, what the trader's
// restock is handed, and what a party without a human hero gets instead of a camp.
#include "ui/CampScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "TestScreens.h"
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
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/CampHeroes.h"
#include "ui/ConstructionPanels.h"
#include "ui/EquipmentPanel.h"
#include "ui/HeroPanels.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/SlotView.h"
#include "ui/TradePanels.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

// The key tests pass both values of a pair to OnKeyDown, the key code first and the scan code
// last, with a 1 between them.
constexpr int32_t kEscapeKey = 27, kEscapeScan = 0x01, kEnterKey = 13, kEnterScan = 0x1C;

// The centre of a mode's button on the screen.
std::pair<int32_t, int32_t> ModeButton(int32_t mode) {
    // Indexed by the mode's number, so the pairs must stay in the order of the mode constants and
    // the mode must lie in 0 to 7. Mode 0, for instance, gives the point 640, 445. The buttons
    // form two rows of four, 40 apart across and 30 apart down.
    static constexpr std::array<std::array<int32_t, 2>, 8> kCentres{
        {{640, 445}, {640, 475}, {680, 475}, {720, 475}, {680, 445}, {720, 445}, {760, 445}, {760, 475}}};
    return {kCentres[static_cast<size_t>(mode)][0], kCentres[static_cast<size_t>(mode)][1]};
}

// The databases, the settings and the campaign's traders are global, while googletest makes a new
// fixture, and with it a new harness, for each test. SetUp therefore fills or resets the global
// parts itself, and TearDown empties the traders, items and spells again.
class CampScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleUnits(GetUnitDatabase());
        AddSampleCampaignHero(GetUnitDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleSpells(GetSpellDatabase());
        GetSettings().showTutorial = 0;
        harness.StartNewGame();
        // A fatal failure in SetUp makes googletest skip the test body. That matters here because
        // Party() and Variables() go through the local player without a check.
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        GetCampaignState().ResetTraders(false);
        // Whatever heroes the new game brought are taken out, so that each test decides alone who
        // is in the party. The loop removes index 0 until the count is zero, because the indices
        // move up after a removal.
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        party.money = 1000;
    }
    // The screens are closed before the traders and databases are emptied, since an open camp
    // still shows items that belong to them.
    void TearDown() override {
        harness.Manager().ResetInputState();
        harness.Manager().CloseAllScreens();
        GetCampaignState().ResetTraders(false);
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }

    CParty& Party() { return harness.Client().GetLocalPlayer()->GetParty(); }
    CVariableTable& Variables() { return harness.Client().GetLocalPlayer()->GetVariables(); }
    // The one name is passed as both the first and the last argument, and the tests later compare
    // it with heroName. The default prototype gives a human hero; "Wolf" gives one that does not
    // count as human.
    CHeroRecord& AddHero(const char* name, const char* prototype = "Human Hero") {
        CHeroRecord* hero = Party().AddHero(name, prototype, name);
        EXPECT_NE(hero, nullptr);
        return *hero;
    }
    // The camp as screen 5, with the trader of that id (0 for none).
    CCampScreen* OpenCamp(int32_t trader) {
        // The trader must be set before the screen is, because the camp looks it up while it
        // opens. The table stores floats, hence the cast.
        Variables().Set("constr.current", static_cast<float>(trader));
        harness.Manager().SetScreen(5);
        // The bottom screen is asked for and not the top one, since a message box may already lie
        // over the camp when SetScreen returns.
        CInterfaceScreen* bottom = harness.Manager().GetBottomScreen();
        auto* camp = dynamic_cast<CCampScreen*>(bottom);
        EXPECT_NE(camp, nullptr) << "screen 5 is " << (bottom ? typeid(*bottom).name() : "none");
        return camp;
    }
    CCampTrader& Trader(int32_t id) {
        CCampTrader* trader = GetCampaignState().FindTrader(id).first;
        EXPECT_NE(trader, nullptr);
        return *trader;
    }
    // A new item of the name in the party's managers, put into the list.
    CItem* Put(CParty& list, const std::string& name) {
        // The party's item manager makes the piece even when the list belongs to the trader or the
        // camp. Callers go on with the pointer that AddItem returns, not with the one made here.
        CItem* made = Party().GetItemManager()->CreateItemByName(name);
        EXPECT_NE(made, nullptr) << name;
        return made ? list.AddItem(made, true, false) : nullptr;
    }
    // How many pieces equal to a fresh item of the name the party holds.
    int32_t CountOf(const CParty& holder, const std::string& name) {
        // Equality is tested against a freshly made item, so a worn or repriced piece may not be
        // counted. An unknown name gives -1, which no real count can be.
        CItem* probe = Party().GetItemManager()->CreateItemByName(name);
        if (!probe) return -1;
        int32_t count = 0;
        for (size_t i = 0; i < holder.GetItemCount(); ++i)
            if (const CItem* item = holder.GetItem(i); item && item->IsEqual(*probe)) count += item->count;
        // The sum is of pieces and not of entries: one stack of three adds 3.
        return count;
    }
    void Click(int32_t x, int32_t y) {
        // The pointer is moved to the spot before the button goes down, so the manager sees the
        // same order of events as from a real mouse.
        harness.Manager().OnMouseMove(0, x, y);
        harness.Manager().OnLButtonDown(1, x, y);
        harness.Manager().OnLButtonUp(0, x, y);
    }

    CInterfaceHarness harness;
};

// The four traders cover the combinations: 0 trades nothing, 1 items, 2 spells, 3 both. Item trade
// wins over spell trade, and the weapons mode is what remains when neither is on.
TEST_F(CampScreenTest, OpensInItemTradeElseSpellTradeElseWeapons) {
    struct Case {
        int32_t trader;
        const char* overrideVariable; // set to 1.0 when given
        int32_t mode;
        bool spellTrade, itemTrade;
    };
    // The variables act on top of what the trader offers. Trader 3 with "i.offitemconstr" loses
    // item trade and so opens in spell trade; trader 2 with "i.onitemconstr" gains item trade and
    // opens there although it has none of its own.
    const Case cases[] = {
        {0, nullptr, CCampScreen::kWeaponsMode, false, false},
        {1, nullptr, CCampScreen::kItemTradeMode, false, true},
        {2, nullptr, CCampScreen::kSpellTradeMode, true, false},
        {3, nullptr, CCampScreen::kItemTradeMode, true, true},
        {3, "i.offitemconstr", CCampScreen::kSpellTradeMode, true, false},
        {1, "i.offitemconstr", CCampScreen::kWeaponsMode, false, false},
        {2, "i.onitemconstr", CCampScreen::kItemTradeMode, true, true},
        {3, "i.offspellconstr", CCampScreen::kItemTradeMode, false, true},
    };
    AddHero("Hero");
    for (const Case& c : cases) {
        SCOPED_TRACE("trader " + std::to_string(c.trader) + " " +
                     (c.overrideVariable ? c.overrideVariable : ""));
        // All three variables are written in every round, since they belong to the player and
        // outlive the camp. An override left at 1 would otherwise spill into the following cases.
        for (const char* name : {"i.offitemconstr", "i.onitemconstr", "i.offspellconstr"})
            Variables().Set(name,
                            c.overrideVariable && std::string(name) == c.overrideVariable ? 1.0f : 0.0f);
        CCampScreen* camp = OpenCamp(c.trader);
        ASSERT_NE(camp, nullptr);
        ASSERT_TRUE(camp->IsBuilt());
        EXPECT_EQ(camp->GetMode(), c.mode);
        EXPECT_EQ(camp->IsSpellTradeEnabled(), c.spellTrade);
        EXPECT_EQ(camp->IsItemTradeEnabled(), c.itemTrade);
        // A stock panel exists exactly when its trade is on; otherwise the getter gives null,
        // which callers must expect.
        EXPECT_EQ(camp->GetItemStockPanel() != nullptr, c.itemTrade);
        EXPECT_EQ(camp->GetSpellStockPanel() != nullptr, c.spellTrade);
        // Only the opening mode's quad is lit.
        for (int32_t mode = 0; mode < CCampScreen::kModeCount; ++mode) {
            // The quads of the mode buttons start at index 2. Quad 0 goes with the accept button,
            // as the test without construction shows.
            CI3DFigure* quad = camp->GetButtonQuad(2 + static_cast<size_t>(mode));
            ASSERT_NE(quad, nullptr);
            // One colour channel tells the state: 1.0 when lit, 0.5 when dimmed. Both are exact in
            // binary, so comparing floats for equality is sound here.
            EXPECT_EQ(quad->m_colour[0], mode == c.mode ? 1.0f : 0.5f) << "mode " << mode;
        }
        EXPECT_STREQ(camp->GetTutorialName(), CCampScreen::kModeTutorials[static_cast<size_t>(c.mode)]);
    }
}

// Which modes a trader opens up: spell trade and spell construction fail with the item trader 1,
// item trade and repair fail with the spell trader 2, and the skills mode works even with trader
// 0.
TEST_F(CampScreenTest, AModeButtonSwitchesOnlyToAnAvailableMode) {
    struct Case {
        int32_t trader;
        int32_t clicked;
        int32_t mode; // after the click
    };
    const Case cases[] = {
        {1, CCampScreen::kSpellTradeMode, CCampScreen::kItemTradeMode},
        {1, CCampScreen::kSpellConstructionMode, CCampScreen::kItemTradeMode},
        {1, CCampScreen::kRepairMode, CCampScreen::kRepairMode},
        {1, CCampScreen::kSkillsMode, CCampScreen::kSkillsMode},
        {2, CCampScreen::kItemTradeMode, CCampScreen::kSpellTradeMode},
        {2, CCampScreen::kRepairMode, CCampScreen::kSpellTradeMode},
        {2, CCampScreen::kSpellConstructionMode, CCampScreen::kSpellConstructionMode},
        {0, CCampScreen::kItemConstructionMode, CCampScreen::kWeaponsMode},
        {0, CCampScreen::kSkillsMode, CCampScreen::kSkillsMode},
    };
    AddHero("Hero");
    for (const Case& c : cases) {
        SCOPED_TRACE("trader " + std::to_string(c.trader) + " mode button " + std::to_string(c.clicked));
        CCampScreen* camp = OpenCamp(c.trader);
        ASSERT_NE(camp, nullptr);
        // Read before the click to tell a refused switch from a real one. No case clicks the mode
        // the camp opened in, so an unchanged mode means a refusal.
        const int32_t before = camp->GetMode();
        const auto [x, y] = ModeButton(c.clicked);
        Click(x, y);
        EXPECT_EQ(camp->GetMode(), c.mode);
        EXPECT_FALSE(camp->HasLeft());
        // The lit quad follows the mode; the unavailable mode's panels stay hidden.
        EXPECT_EQ(camp->GetButtonQuad(2 + static_cast<size_t>(c.mode))->m_colour[0], 1.0f);
        // After a refusal the clicked button must be dim and its mode reported as unavailable.
        // Without this the test could not tell a refusal from a click that missed the button.
        if (c.mode == before) {
            EXPECT_EQ(camp->GetButtonQuad(2 + static_cast<size_t>(c.clicked))->m_colour[0], 0.5f);
            EXPECT_FALSE(camp->IsModeAvailable(c.clicked));
        }
        const bool equipment = c.mode == CCampScreen::kWeaponsMode;
        EXPECT_EQ(camp->GetEquipmentPanel()->IsVisible(), equipment);
        EXPECT_EQ(camp->GetSkillsPanel()->IsVisible(), c.mode == CCampScreen::kSkillsMode);
    }
}

TEST_F(CampScreenTest, NoConstructionHidesTheConstructionButtonsAndTheRepairAll) {
    CHeroRecord& hero = AddHero("Hero");
    CItem* sword = Party().GetItemManager()->CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    CItem* worn = hero.AddWeapon(sword);
    ASSERT_NE(worn, nullptr);
    // Without wear to pay for, or with a price of zero, the cost of repairing would be zero, and
    // the checks on the repair offer below would prove nothing.
    ASSERT_GT(worn->maxDurability, 0.0f);
    ASSERT_GT(worn->GetPrice(), 0.0f);
    worn->durability = worn->maxDurability / 2;

    // The allowed case runs first and mends the sword, then wears it down again at its end. In the
    // second round there is thus still something to mend, and the missing offer can only come from
    // the variable.
    for (const bool noConstruction : {false, true}) {
        SCOPED_TRACE(noConstruction ? "i.noconstr" : "construction allowed");
        Variables().Set("i.noconstr", noConstruction ? 1.0f : 0.0f);
        CCampScreen* camp = OpenCamp(3);
        ASSERT_NE(camp, nullptr);
        EXPECT_EQ(camp->IsConstructionDisabled(), noConstruction);
        for (const int32_t mode : {CCampScreen::kSpellConstructionMode, CCampScreen::kItemConstructionMode}) {
            // Zones and quads are both numbered by mode but from different starts: kFirstModeZone
            // for the zones, 2 for the quads.
            const size_t zone = CCampScreen::kFirstModeZone + static_cast<size_t>(mode);
            // A button that is taken away has no tooltip on its zone, an invisible quad and an
            // unavailable mode; all three must agree.
            EXPECT_EQ(camp->GetZone(zone)->GetTooltip() != nullptr, !noConstruction) << "mode " << mode;
            EXPECT_EQ(camp->GetButtonQuad(2 + static_cast<size_t>(mode))->m_visible != 0, !noConstruction);
            EXPECT_EQ(camp->IsModeAvailable(mode), !noConstruction);
        }
        // The trade modes stay.
        EXPECT_NE(
            camp->GetZone(CCampScreen::kFirstModeZone + size_t{CCampScreen::kItemTradeMode})->GetTooltip(),
            nullptr);

        // Trader 3 opens in item trade, so the camp must first be brought to the weapons mode,
        // where the repair of the worn equipment is offered.
        const auto [x, y] = ModeButton(CCampScreen::kWeaponsMode);
        Click(x, y);
        ASSERT_EQ(camp->GetMode(), CCampScreen::kWeaponsMode);
        // Called directly to bring the action key, the cost and the accept state up to date
        // without drawing a frame.
        camp->UpdateAction();
        if (noConstruction) {
            EXPECT_EQ(camp->GetActionKey(), "");
            EXPECT_EQ(camp->GetPendingCost(), 0);
            EXPECT_FALSE(camp->IsAcceptEnabled());
            EXPECT_EQ(camp->GetButtonQuad(0)->m_visible, 0);
            EXPECT_FALSE(camp->GetZone(CCampScreen::kAcceptZone)->IsEnabled());
        } else {
            EXPECT_EQ(camp->GetActionKey(), "camp_repair_all");
            // Price kind 8 is the repair price. The sword is the one worn thing the hero wears, so
            // the total equals its price alone.
            EXPECT_EQ(camp->GetPendingCost(), camp->GetPrice(worn, 8));
            EXPECT_GT(camp->GetPendingCost(), 0);
            EXPECT_TRUE(camp->IsAcceptEnabled());
            EXPECT_NE(camp->GetButtonQuad(0)->m_visible, 0);
            // Accepting mends the weapon and takes the price.
            const uint32_t money = Party().money;
            // The cost is saved before the click, because accepting clears what is pending.
            const int32_t cost = camp->GetPendingCost();
            // This point lies on the accept button at the lower left.
            Click(32, 470);
            EXPECT_EQ(worn->durability, worn->maxDurability);
            EXPECT_EQ(Party().money, money - static_cast<uint32_t>(cost));
            worn->durability = worn->maxDurability / 2;
        }
    }
}

// Nine items are put straight into the camp's lists, as if they were pending, and a single Escape
// must sort them out. Skill points bought but not accepted have to go back in the same step.
TEST_F(CampScreenTest, EscapeReturnsEveryPendingItemToItsOwnerThenRedeploys) {
    CHeroRecord& hero = AddHero("Hero");
    CCampScreen* camp = OpenCamp(3);
    ASSERT_NE(camp, nullptr);
    CCampTrader& trader = Trader(3);

    // The values double as indices into the three counts kept in "before", so their order must
    // match the order in which those counts are taken.
    enum Owner { kParty, kSpellStock, kItemStock };
    struct Case {
        CCampScreen::EWorkList list;
        const char* item;
        bool marked;
        Owner owner;
    };
    // In the buy, sell and repair lists the list itself decides the owner. A construction list
    // mixes both sides, and there the mark decides: "prototype.frost" is marked and goes to the
    // spell stock, "scroll" in the same list is not and goes to the party.
    const Case cases[] = {
        {CCampScreen::kSpellBuyList, "rune.r", false, kSpellStock},
        {CCampScreen::kSpellSellList, "spell container [heal]", false, kParty},
        {CCampScreen::kSpellConstructionList, "prototype.frost", true, kSpellStock},
        {CCampScreen::kSpellConstructionList, "scroll", false, kParty},
        {CCampScreen::kItemBuyList, "sword.iron", false, kItemStock},
        {CCampScreen::kItemSellList, "helmet.iron", false, kParty},
        {CCampScreen::kItemConstructionList, "material.iron", true, kItemStock},
        {CCampScreen::kItemConstructionList, "instruction weapon.sword", false, kParty},
        {CCampScreen::kRepairList, "gold ring", false, kParty},
    };
    const auto holder = [&](Owner owner) -> CParty& {
        return owner == kParty ? Party() : owner == kSpellStock ? trader.spellStock : trader.itemStock;
    };
    std::vector<std::array<int32_t, 3>> before;
    for (const Case& c : cases) {
        // Counts are taken before the item is put in, because the stocks may already hold goods of
        // that name. The names in the table all differ, so a later case cannot disturb an earlier
        // count.
        before.push_back({CountOf(Party(), c.item), CountOf(trader.spellStock, c.item),
                          CountOf(trader.itemStock, c.item)});
        CItem* put = Put(*camp->GetWorkList(c.list), c.item);
        ASSERT_NE(put, nullptr) << c.item;
        // The mark lives in the item's view state, which Ensure provides before it is written to.
        if (c.marked) CItemViewState::Ensure(*put)->newMark = 1;
    }
    // A purchase of experience that leaving reverts.
    const uint8_t melee = hero.stats.skills[0];
    const float spent = hero.stats.spentExperience;
    hero.stats.skills[0] = static_cast<uint8_t>(melee + 5);
    hero.stats.spentExperience = spent + 100;
    // The skill was changed in the record and not by a click in the panel, so the panel has to be
    // told that there is something to revert.
    camp->GetSkillsPanel()->MarkChanged();
    ASSERT_FALSE(harness.Manager().IsCloseAllRequested());

    // No Update follows on purpose. The key handler itself returns the goods and asks for all
    // screens to close, and since that is still only a request, the camp can be examined
    // afterwards.
    harness.Manager().OnKeyDown(kEscapeKey, 1, kEscapeScan);

    EXPECT_TRUE(camp->HasLeft());
    EXPECT_TRUE(harness.Manager().IsCloseAllRequested()) << "the party was not redeployed";
    for (size_t list = 0; list < CCampScreen::kWorkListCount; ++list)
        EXPECT_EQ(camp->GetWorkList(static_cast<CCampScreen::EWorkList>(list))->GetItemCount(), 0u)
            << "work list " << list;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.item);
        // The pieces were created for the test and not taken from a holder, so the owner must end
        // with one more than before and the other two with the same number.
        for (const Owner owner : {kParty, kSpellStock, kItemStock})
            EXPECT_EQ(CountOf(holder(owner), c.item), before[i][owner] + (owner == c.owner ? 1 : 0))
                << "holder " << owner;
    }
    EXPECT_EQ(hero.stats.skills[0], melee);
    EXPECT_EQ(hero.stats.spentExperience, spent);
}

// The skills are crossed: the second hero is better at indices 3 and 5 and worse at 4. Handing
// over the values of one hero alone would therefore not pass for the party's range.
TEST_F(CampScreenTest, RestockGetsTheLowestAndHighestSchoolSkillsOfTheParty) {
    CHeroRecord& first = AddHero("Hero");
    CHeroRecord& second = AddHero("Second");
    first.stats.skills[3] = 10;
    first.stats.skills[4] = 50;
    first.stats.skills[5] = 20;
    second.stats.skills[3] = 40;
    second.stats.skills[4] = 5;
    second.stats.skills[5] = 30;
    CCampTrader& trader = Trader(3);
    // The flag has to be set before the camp opens, because opening it is what restocks the trader
    // and puts the flag back to 0.
    trader.restock = 1;
    CCampScreen* camp = OpenCamp(3);
    ASSERT_NE(camp, nullptr);

    EXPECT_EQ(trader.restock, 0);
    for (const CTraderAssortment* assortment : {&trader.spellAssortment, &trader.itemAssortment})
        for (size_t school = 0; school < CTraderAssortment::kSchools; ++school) {
            SCOPED_TRACE("school " + std::to_string(school));
            const float a = first.stats.GetSchoolSkill(static_cast<int32_t>(school));
            const float b = second.stats.GetSchoolSkill(static_cast<int32_t>(school));
            // Equal skills would make the lowest and the highest the same value, and a mix-up of
            // the two could not be seen.
            ASSERT_NE(a, b);
            EXPECT_EQ(assortment->GetLowestSkills()[school], std::min(a, b));
            EXPECT_EQ(assortment->GetHighestSkills()[school], std::max(a, b));
        }
    // A second camp without the flag leaves the stocks as they are.
    trader.SetHeroStatRanges({}, {});
    // The ranges were just set to zero as a marker. The camp is closed and opened again with the
    // flag at 0, and the zeros must still be there, which shows that no skills were handed over.
    harness.Manager().CloseAllScreens();
    ASSERT_NE(OpenCamp(3), nullptr);
    EXPECT_EQ(trader.spellAssortment.GetHighestSkills()[0], 0.0f);
}

TEST_F(CampScreenTest, HeroSelectionAndPanelsFollowTheParty) {
    AddHero("Hero");
    AddHero("Wolfie", "Wolf");
    AddHero("Third");
    CCampScreen* camp = OpenCamp(0);
    ASSERT_NE(camp, nullptr);
    ASSERT_NE(camp->GetHeroes(), nullptr);
    // The wolf has a model in the camp although it cannot be selected.
    EXPECT_EQ(camp->GetHeroes()->GetModelCount(), 3u);
    ASSERT_NE(camp->GetSelectedHero(), nullptr);
    EXPECT_EQ(camp->GetSelectedHero()->heroName, "Hero");
    EXPECT_EQ(camp->GetStatsPanel()->GetHeroIndex(), 0);
    EXPECT_TRUE(camp->GetStatsPanel()->AreArrowsShown());
    // The next hero skips the one that is not human; the panels follow.
    Click(180, 135);
    ASSERT_NE(camp->GetSelectedHero(), nullptr);
    EXPECT_EQ(camp->GetSelectedHero()->heroName, "Third");
    // The index counts places in the party, the wolf included, so the third hero is 2 and not 1.
    EXPECT_EQ(camp->GetStatsPanel()->GetHeroIndex(), 2);
    EXPECT_EQ(camp->GetSkillsPanel()->GetHeroIndex(), 2);
    // Hovering the mode buttons gives their camp help.
    int32_t help = 0;
    // The two results are independent: no item lies under a mode button, so the pointer is null,
    // while the help code is still filled in.
    EXPECT_EQ(camp->FindItemAt(640, 445, help), nullptr);
    EXPECT_EQ(help, 105);
    // A frame draws without a pointer over anything.
    harness.Frame();
    EXPECT_EQ(camp->GetMode(), CCampScreen::kWeaponsMode);
}

// The camp still becomes the bottom screen but stays empty, and the box over it carries the
// message. The redeploy has to wait until the player closes that box.
TEST_F(CampScreenTest, APartyWithoutAHumanHeroGetsAMessageAndIsRedeployed) {
    AddHero("Wolfie", "Wolf");
    CCampScreen* camp = OpenCamp(3);
    ASSERT_NE(camp, nullptr);
    EXPECT_FALSE(camp->IsBuilt());
    EXPECT_EQ(camp->GetChildCount(), 0u) << "the camp built its panels";
    auto* box = dynamic_cast<CMessageBoxScreen*>(harness.Manager().GetTopScreen());
    ASSERT_NE(box, nullptr) << "no message box over the camp";
    // Without the text the key itself shows.
    EXPECT_EQ(box->GetText(), "no_human_hero");
    EXPECT_FALSE(harness.Manager().IsCloseAllRequested());

    // The box closes; the camp hears of it and asks for the redeploy, whose wait for
    // the server empties the stack within the same update.
    harness.Manager().OnKeyDown(kEnterKey, 1, kEnterScan);
    // The key alone removes nothing: box and camp are both still on the stack until the next
    // Update does the closing.
    ASSERT_EQ(harness.Manager().GetScreenCount(), 2u);
    harness.Manager().Update();
    EXPECT_EQ(harness.Manager().GetScreenCount(), 0u) << "the party was not redeployed";
}

// A camp opened over another screen (the network character's redress) returns to that
// screen however it ends; only the camp that is the zone's screen redeploys the party,
// which would empty the whole stack.
TEST_F(CampScreenTest, ACampOverAnotherScreenReturnsToItInsteadOfRedeploying) {
    struct SCase {
        const char* how;
        const char* prototype;
        int32_t trader;
        // How the camp ends differs by case, so the step is stored as a function and run once the
        // camp lies over the list.
        std::function<void()> end;
    };
    // The unknown trader needs no step of its own, because that camp ends by itself. The wolf case
    // needs Enter, since its camp waits behind the message box.
    const SCase cases[] = {
        {"Esc", "Human Hero", 0, [&] { harness.Manager().OnKeyDown(kEscapeKey, 1, kEscapeScan); }},
        {"the leave button", "Human Hero", 0,
         [&] {
             const auto [x, y] = ModeButton(CCampScreen::kLeaveMode);
             Click(x, y);
         }},
        {"an unknown trader", "Human Hero", 77, [] {}},
        {"no human hero, the box closed", "Wolf", 0,
         [&] { harness.Manager().OnKeyDown(kEnterKey, 1, kEnterScan); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.how);
        // The party is emptied in every round because the prototype changes. A human hero left
        // from an earlier case would turn the wolf case into an ordinary camp.
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        AddHero("Hero", c.prototype);
        Variables().Set("constr.current", static_cast<float>(c.trader));
        std::vector<std::string> log;
        harness.Manager().ActivateScreen(std::make_unique<CLoggingScreen>(&harness.Manager(), "list", log));
        CInterfaceScreen* list = harness.Manager().GetTopScreen();
        // The camp is pushed directly instead of being set as screen 5. That is what makes it a
        // screen over another and not the zone's own.
        harness.Manager().PushScreen(std::make_unique<CCampScreen>(&harness.Manager()), false, true);
        // The list's log outlives it only within the loop: no assertion leaves it open.
        EXPECT_GE(harness.Manager().GetScreenCount(), 2u) << "the camp over the list";

        c.end();
        // The update carries out the closing and tells the list that its child has ended; before
        // it the camp may still be on the stack.
        harness.Manager().Update();
        EXPECT_FALSE(harness.Manager().IsCloseAllRequested()) << "the party was redeployed";
        EXPECT_EQ(harness.Manager().GetTopScreen(), list);
        EXPECT_EQ(harness.Manager().GetScreenCount(), 1u);
        EXPECT_NE(std::find(log.begin(), log.end(), "list child 0"), log.end()) << "the list was not told";
        harness.Manager().CloseAllScreens();
    }
}

TEST_F(CampScreenTest, AnUnknownTraderRedeploysAtOnceAndBuildsNothing) {
    AddHero("Hero");
    // Any value a script sets, also one past the int range.
    const struct {
        // The second value is above 2147483647, the largest 32-bit integer, so it cannot be turned
        // into a trader's id. It must still be reported as it was set, and the text expected
        // beside it is the short form in which a float of that size prints.
        float trader;
        const char* shown;
    } cases[] = {{77.0f, "77"}, {5.0e9f, "5e+09"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Variables().Set("constr.current", c.trader);
        // The capture covers the opening alone, so the text examined below comes from this camp
        // and not from an earlier case.
        testing::internal::CaptureStderr();
        harness.Manager().SetScreen(5);
        const std::string told = testing::internal::GetCapturedStderr();
        auto* camp = dynamic_cast<CCampScreen*>(harness.Manager().GetBottomScreen());
        ASSERT_NE(camp, nullptr);
        EXPECT_FALSE(camp->IsBuilt());
        EXPECT_EQ(camp->GetChildCount(), 0u);
        EXPECT_TRUE(harness.Manager().IsCloseAllRequested());
        // The script's author learns which trader is missing.
        EXPECT_NE(told.find(c.shown), std::string::npos) << told;
        EXPECT_NE(told.find("constr.current"), std::string::npos) << told;
        // The stack is emptied and updated before the next value, so that its request to close
        // comes from its own camp.
        harness.Manager().CloseAllScreens();
        harness.Manager().Update();
    }
}

} // namespace
