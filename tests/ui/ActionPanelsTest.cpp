// The weapon, quick-item, spell and skill panels of the battle screen in a running new
// game: two heroes of the local party (Ann leads), their equipment made by the
// party's own managers from the sample databases, clicks through the interface
// manager, orders read back from the local player's protocol half.
#include "ui/ActionPanels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "core/Stream.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/WindowMessages.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/KeyBindings.h"
#include "world/WorldClient.h"

namespace {

namespace PanelToServer = SubPackets::ToServer;

constexpr const char* kPanelSounds[] = {"buttons\\battle\\click.wav", "buttons\\battle\\weapon.wav",
                                        "buttons\\battle\\nomagic.wav", "buttons\\battle\\on_off.wav"};

// What the protocol half wrote for the panels' orders.
struct SPanelOrders {
    std::vector<PanelToServer::SCastAtPoint> atPoint;
    std::vector<PanelToServer::SCastOnObject> onObject;
    std::vector<PanelToServer::SWeaponChoice> weapons;
    // Tests compare this sum with the size of one list, which proves that no order of another kind
    // went out beside the expected one.
    size_t Count() const { return atPoint.size() + onObject.size() + weapons.size(); }
};

// Input goes in as mouse and key events through the interface manager, or as direct panel calls.
// Results are read from three places: the mode fields of the battle screen, the bytes the protocol
// half has queued, and the busy sound voices. The two queues are drained by reading, so a test
// must read them after the step it wants to check and before the next one.
class ActionPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        ASSERT_NE(GetGameFlow().GetPlayerClientObject(), nullptr);
        FillSampleItems(GetItemDatabase());
        FillSampleSpells(GetSpellDatabase());
        // The new game may bring heroes of its own. They are removed so that Ann is hero 0, the
        // leader, and Bob hero 1; SelectOnly relies on these positions.
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        m_annKey = party.AddHero("ann", "", "Ann")->key;
        m_bobKey = party.AddHero("bob", "", "Bob")->key;
        harness.AddToneSounds("panel_sfx.res", kPanelSounds);

        // The screen must stand before MakeUnit runs, because it gathers its own units as they
        // join the local player's party. The size check on GetOwnUnits below guards that order.
        auto screen = std::make_unique<CBattleScreen>(&ui);
        battle = screen.get();
        ui.ActivateScreen(std::move(screen));
        ui.Update();
        // Joining the local player's party puts them under the screen's control.
        ann = MakeUnit(m_annKey);
        bob = MakeUnit(m_bobKey);
        ASSERT_EQ(battle->GetOwnUnits().size(), 2u);
        // The start zone's own people (its bandit among them) are not known to the player
        // here: a spell that wants an enemy finds none.
        if (CPlayerClient* player = Client().GetPlayerClient()) player->KnownUnits().clear();
        // Whatever the set-up itself queued is dropped, so the first ReadOrders of a test returns
        // that test's orders alone.
        Outgoing().Reset();
    }
    void TearDown() override { ui.ResetInputState(); }

    // The unit takes the hero record's key as its own key. That shared key is the link by which
    // Hero() later finds the record and its equipment. Side and visibility are set before
    // SetParty, so the unit is complete when the screen takes it over.
    CUnit* MakeUnit(int32_t key) {
        auto* unit =
            static_cast<CUnit*>(Client().GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        EXPECT_NE(unit, nullptr);
        unit->SetPosition({static_cast<float>(key % 50), 10, 0});
        unit->SetSide(1);
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kVisibleToPlayer);
        unit->SetParty(Client().GetLocalPlayer());
        return unit;
    }
    CHeroRecord& Hero(const CUnit* unit) {
        CHeroRecord* hero = Party().FindHero(unit->GetKey());
        EXPECT_NE(hero, nullptr);
        return *hero;
    }
    // The client reads a hero's equipment from its record; these add copies there.
    CItem* GiveWeapon(CUnit* unit, std::string_view name) { return Hero(unit).AddWeapon(Item(name)); }
    CItem* GiveQuickItem(CUnit* unit, CItem* item) { return Hero(unit).AddQuickItem(item); }
    // Returns what AddSpell hands back, the entry in the hero's record, and not the container made
    // here. A test that wants to alter the hero's spell must work on the returned item.
    CItem* GiveSpell(CUnit* unit, std::string_view text) {
        CItem* container = Party().GetItemManager()->CreateSpellContainer(text, Party().GetSpellManager());
        EXPECT_NE(container, nullptr) << text;
        if (container) m_held.emplace_back(container);
        return Hero(unit).AddSpell(container);
    }
    CItem* Item(std::string_view name) {
        CItem* item = Party().GetItemManager()->CreateItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        if (item) m_held.emplace_back(item);
        return item;
    }
    CSpell* Spell(std::string_view text) {
        CSpell* spell = Party().GetSpellManager()->CreateSpellFromText(text);
        EXPECT_NE(spell, nullptr) << text;
        if (spell) m_heldSpells.emplace_back(spell);
        return spell;
    }
    // A scroll carrying the spell.
    CItem* Scroll(std::string_view spellText) {
        CItem* scroll = Item("scroll");
        if (scroll) scroll->SetSpell(Spell(spellText));
        return scroll;
    }
    // Makes the unit the only selected one, as a click on its portrait does.
    void SelectOnly(CUnit* unit) {
        // Index 0 is Ann, and a pointer to another unit is taken as Bob. Selecting may itself
        // leave sounds and sub-packets behind; both are drained so that later checks see the
        // test's own step alone.
        battle->ClickUnit(unit == ann ? 0 : 1);
        TakeSounds();
        Outgoing().Reset();
    }

    CWorldClient& Client() { return harness.Client(); }
    CParty& Party() { return *harness.Flow().GetPlayerParty(); }
    static CMessageStream& Outgoing() { return GetGameFlow().GetPlayerClientObject()->GetOutgoing(); }

    void Click(int32_t x, int32_t y) {
        ui.OnLButtonDown(1, x, y);
        ui.OnLButtonUp(0, x, y);
    }
    // Sends the sequence Windows uses: press, release, double-click message, release. The panel
    // therefore handles a full single click first, which arms the slot, and the cast must follow
    // from that armed state.
    void DoubleClick(int32_t x, int32_t y) {
        Click(x, y);
        ui.OnLButtonDblClk(1, x, y);
        ui.OnLButtonUp(0, x, y);
    }
    // The stream is a run of sub-packets, each one id byte followed by its payload. The payload
    // carries no length that could be used to skip it, so an unknown id ends the reading. Every
    // kind a panel may send needs a case here. The final Reset means that an order is returned
    // once.
    static SPanelOrders ReadOrders() {
        SPanelOrders orders;
        CMemoryStream in(Outgoing().Bytes());
        while (in.GetPosition() < in.GetSize()) {
            const uint8_t id = in.ReadUInt8();
            bool ok = false;
            switch (id) {
            case PanelToServer::SCastAtPoint::kId:
                ok = SubPackets::ReadPayload(in, orders.atPoint.emplace_back());
                break;
            case PanelToServer::SCastOnObject::kId:
                ok = SubPackets::ReadPayload(in, orders.onObject.emplace_back());
                break;
            case PanelToServer::SWeaponChoice::kId:
                ok = SubPackets::ReadPayload(in, orders.weapons.emplace_back());
                break;
            default:
                ADD_FAILURE() << "unexpected sub-packet " << int{id};
                return orders;
            }
            if (!ok) {
                ADD_FAILURE() << "short sub-packet " << int{id};
                break;
            }
        }
        Outgoing().Reset();
        return orders;
    }
    // The names of the sounds playing; every voice is stopped afterwards.
    std::vector<std::string> TakeSounds() {
        std::vector<std::string> names;
        CSoundManager* sound = Client().GetSoundManager();
        // The names come out in voice order, which need not be the order in which the sounds
        // began. Tests with several sounds therefore search the list instead of comparing it
        // whole.
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = sound->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            sound->StopSound(voice.soundId);
        }
        return names;
    }
    // The three fields are checked together, because leaving a mode must reset all of them: the
    // resting state is kModeCommand with -1 and -1. The index names the cell or button that armed
    // the mode, the value what it carries, such as an item key.
    void ExpectMode(int32_t mode, int32_t index, int32_t value, const std::string& what) {
        EXPECT_EQ(battle->actionMode, mode) << what;
        EXPECT_EQ(battle->actionIndex, index) << what;
        EXPECT_EQ(battle->actionValue, value) << what;
    }

    CWeaponPanel& Weapons() { return *battle->GetWeaponPanel(); }
    CQuickItemPanel& Quick() { return *battle->GetQuickItemPanel(); }
    CSpellPanel& Spells() { return *battle->GetSpellPanel(); }
    CSkillPanel& Skills() { return *battle->GetSkillPanel(); }

    // Null is passed for the two screen coordinates, as the depth alone is wanted.
    static float Depth(const CI3DFigure* figure) {
        float depth = 0;
        figure->GetScreenPosition(nullptr, nullptr, &depth);
        return depth;
    }

    // The order of these members matters. ui binds to the harness's manager, so harness must be
    // built first. Members are destroyed in reverse, so the held items and spells are let go while
    // the harness and its game still exist.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    std::vector<CObjectRef> m_held;
    std::vector<CTypedRef<CSpell>> m_heldSpells;
    CBattleScreen* battle = nullptr;
    int32_t m_annKey = -1, m_bobKey = -1;
    CUnit* ann = nullptr;
    CUnit* bob = nullptr;
};

// Cells are 40 pixels apart, left to right: cell 0 is clicked at x 100 and cell 3 at 220.
constexpr int32_t WeaponX(int32_t cell) {
    return 100 + 40 * cell;
}
constexpr int32_t kWeaponY = 560;
// Columns run from right to left: column 0 is at x 695, column 1 at 645.
constexpr int32_t QuickX(int32_t column) {
    return 695 - 50 * column;
}
// The lower row starts at zone 0 and the upper one at zone 4, so a click at QuickX(0) reaches zone
// 0 or zone 4 depending on the row.
constexpr int32_t kQuickLowerY = 575, kQuickUpperY = 525;

TEST_F(ActionPanelsTest, ThreeWeaponsFillThreeCellsAndTheFourthZoneIsNotTheirs) {
    for (const char* name : {"sword.iron", "bow.oak", "sword.steel"})
        ASSERT_NE(GiveWeapon(ann, name), nullptr);
    // The choice is set before the selection, as the panel takes the raised cell from the unit it
    // is given.
    ann->SetSelectedWeapon(1);
    SelectOnly(ann);

    ASSERT_EQ(Weapons().GetCount(), 3);
    EXPECT_EQ(Weapons().GetFigureCount(), 3u) << "a flat picture stands in for each missing figure";
    EXPECT_EQ(Weapons().GetCurrent(), 1) << "the weapon in hand is raised";
    for (size_t zone = 0; zone < 4; ++zone) {
        const CTextLabel* tip = Weapons().GetZone(zone)->GetTooltip();
        EXPECT_EQ(tip != nullptr, zone < 3) << zone;
    }

    // Mouse capture shows who took the press. At x 220 there is a zone but no weapon, so the press
    // must pass through the panel and leave no listener behind.
    ui.OnLButtonDown(1, WeaponX(3), kWeaponY);
    EXPECT_EQ(ui.GetCaptureListener(), nullptr) << "an empty cell is not handled";
    ui.OnLButtonUp(0, WeaponX(3), kWeaponY);
    ui.OnLButtonDown(1, WeaponX(2), kWeaponY);
    EXPECT_EQ(ui.GetCaptureListener(), &Weapons()) << "a filled cell takes the press";
    ui.OnLButtonUp(0, WeaponX(2), kWeaponY);
    EXPECT_EQ(ui.GetCaptureListener(), nullptr);
    EXPECT_EQ(Weapons().GetCurrent(), 2);
}

// A click is compared with the cell already raised, and the order and the sound both depend on a
// real change. Ann starts with weapon 0, so the first click is the silent one and the second sends
// weapon 1.
TEST_F(ActionPanelsTest, ClickingTheRaisedWeaponSendsNothingAndAnotherSendsTheChoice) {
    for (const char* name : {"sword.iron", "bow.oak"}) ASSERT_NE(GiveWeapon(ann, name), nullptr);
    ann->SetSelectedWeapon(0);
    SelectOnly(ann);

    Click(WeaponX(0), kWeaponY);
    EXPECT_EQ(ReadOrders().Count(), 0u);
    EXPECT_TRUE(TakeSounds().empty());

    Click(WeaponX(1), kWeaponY);
    const SPanelOrders orders = ReadOrders();
    ASSERT_EQ(orders.weapons.size(), 1u);
    EXPECT_EQ(orders.Count(), 1u);
    EXPECT_EQ(orders.weapons[0].unit, m_annKey);
    EXPECT_EQ(orders.weapons[0].weapon, 1);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\battle\\weapon.wav"});
    EXPECT_EQ(Weapons().GetCurrent(), 1);
    // The raised cell has a fixed scale and depth that do not depend on how many weapons there
    // are, unlike the cells in the next test.
    EXPECT_FLOAT_EQ(Weapons().GetCellFigure(1)->GetScale(), 0.65f);
    EXPECT_FLOAT_EQ(Depth(Weapons().GetCellFigure(1)), 12.0f);

    // The unit's own choice moving elsewhere moves the raised cell, silently.
    ann->SetSelectedWeapon(0);
    // Update copies the unit's choice into the panel. It must not send an order for that, or a
    // choice that came from elsewhere would be echoed back.
    ui.Update();
    EXPECT_EQ(Weapons().GetCurrent(), 0);
    EXPECT_EQ(ReadOrders().Count(), 0u);
}

// Checks the formula for cells that are not raised: with n weapons the scale is 1.2^n and the
// depth 24 * 1.2^n. Two weapons give 1.44 and 34.56. Both grow by the same factor, so the ratio of
// scale to depth stays 1/24.
TEST_F(ActionPanelsTest, UnraisedWeaponsStandDeeperAndLargerTheMoreThereAre) {
    const char* names[] = {"sword.iron", "bow.oak", "sword.steel", "sword.iron"};
    for (int32_t count = 1; count <= 4; ++count) {
        ASSERT_NE(GiveWeapon(ann, names[count - 1]), nullptr);
        // Selecting Ann again makes the panel rebuild its cells with the weapon just added. Cell 0
        // stays raised, so the inner loop starts at 1 and checks nothing when count is 1.
        ann->SetSelectedWeapon(0);
        SelectOnly(ann);
        ASSERT_EQ(Weapons().GetCount(), count);
        const float grow = std::pow(1.2f, static_cast<float>(count));
        for (int32_t cell = 1; cell < count; ++cell) {
            const CI3DFigure* figure = Weapons().GetCellFigure(cell);
            EXPECT_NEAR(Depth(figure), 24 * grow, 1e-3f) << count << " " << cell;
            EXPECT_NEAR(figure->GetScale(), grow, 1e-5f) << count << " " << cell;
            EXPECT_EQ(figure->m_constantSpecular, 0xFF000000u);
        }
    }
    // Plain numbers for four weapons back up the formula: 24 * 2.0736 = 49.7664.
    EXPECT_NEAR(std::pow(1.2f, 4.0f), 2.0736f, 1e-5f);
    EXPECT_NEAR(Depth(Weapons().GetCellFigure(3)), 49.7664f, 1e-3f);
}

// One scroll for each way a spell can go: at an enemy, on a friendly unit, or at a point. SetUp
// emptied the player's known units, so the fireball has no target. It must play the refusal sound,
// send nothing and still leave the armed mode.
TEST_F(ActionPanelsTest, ADoubleClickedScrollCastsAtOnceUnlessItsSpellFindsNoEnemy) {
    struct SCase {
        const char* spell;
        bool hostile;
        bool onObject;
    };
    const SCase cases[] = {{"fireball", true, false}, {"heal", false, true}, {"campfire", false, false}};
    for (const SCase& c : cases) {
        CItem* scroll = Scroll(c.spell);
        ASSERT_NE(scroll, nullptr);
        ASSERT_EQ(scroll->GetSpell()->NeedsTarget(), c.hostile) << c.spell;
        // The list is emptied so that the new scroll lands in slot 0 in each round, the cell that
        // is clicked and the slot that is expected in the order.
        Hero(ann).lists[CHeroRecord::kQuickItems].clear();
        ASSERT_NE(GiveQuickItem(ann, scroll), nullptr);
        SelectOnly(ann);
        DoubleClick(QuickX(0), kQuickLowerY);
        const SPanelOrders orders = ReadOrders();
        const std::vector<std::string> sounds = TakeSounds();
        ExpectMode(CBattleScreen::kModeCommand, -1, -1, c.spell);
        if (c.hostile) {
            EXPECT_EQ(orders.Count(), 0u) << c.spell;
            // The first click of the double click may have played a sound too, so the refusal is
            // searched for among the names.
            EXPECT_NE(std::find(sounds.begin(), sounds.end(), "buttons\\battle\\nomagic.wav"), sounds.end())
                << c.spell;
            continue;
        }
        ASSERT_EQ(orders.Count(), 1u) << c.spell;
        EXPECT_EQ(orders.onObject.size(), c.onObject ? 1u : 0u) << c.spell;
        // Both packets carry the slot in a field named spell. The kQuickSlot bit marks it as a
        // quick slot; the same field holds the bare index when a spell button is used.
        const uint32_t slot = c.onObject ? orders.onObject[0].spell : orders.atPoint[0].spell;
        EXPECT_EQ(slot, PanelToServer::SCastAtPoint::kQuickSlot | 0u) << "quick slot 0";
        if (c.onObject) {
            EXPECT_EQ(orders.onObject[0].target, m_annKey) << "a friendly spell on oneself";
        }
    }
}

// Quest items belong to the party, not to a hero, and are shown in the upper zones for the leader.
// Bob has no quick items of his own either, so his list of entries is empty.
TEST_F(ActionPanelsTest, OnlyTheLeaderShowsTheQuestItemsAndOneArmsTheNextClickWithItsKey) {
    CItem* amulet = Party().AddItem(Item("amulet"), false, false);
    ASSERT_NE(amulet, nullptr);
    Party().AddItem(Item("sword.iron"), false, false);
    ASSERT_NE(GiveQuickItem(ann, Scroll("heal")), nullptr);

    SelectOnly(bob);
    EXPECT_EQ(Quick().GetEntries().size(), 0u);
    for (size_t zone = 4; zone < CQuickItemPanel::kZoneCount; ++zone)
        EXPECT_EQ(Quick().GetSlotFigure(zone), -1);

    SelectOnly(ann);
    ASSERT_EQ(Quick().GetEntries().size(), 2u) << "the scroll and the amulet; the sword is no quest item";
    EXPECT_EQ(Quick().GetEntries()[1].quick, 0);
    // A zone maps to an index into the entries, with -1 for nothing. The scroll is entry 0 in the
    // lower row; the amulet is entry 1 and fills zone 4, the first of the upper row.
    EXPECT_EQ(Quick().GetSlotFigure(4), 1);
    EXPECT_EQ(Quick().GetSlotFigure(5), -1);
    EXPECT_FLOAT_EQ(Quick().GetZoneFigure(4)->GetScale(), 0.85f);

    Click(QuickX(0), kQuickUpperY);
    // The index is the zone, 4, and not the entry, 1. The value is the key of the party's stored
    // amulet, which is why the pointer returned by AddItem was kept.
    ExpectMode(CBattleScreen::kModeQuestItem, 4, amulet->GetKey(), "quest item");
    EXPECT_FLOAT_EQ(Quick().GetZoneFigure(4)->GetScale(), 1.0f);
    EXPECT_EQ(Quick().GetZoneFigure(4)->m_constantSpecular, 0xFF404040u);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\battle\\click.wav"});

    Click(QuickX(0), kQuickUpperY);
    ExpectMode(CBattleScreen::kModeCommand, -1, -1, "the armed item again");
    EXPECT_FLOAT_EQ(Quick().GetZoneFigure(4)->GetScale(), 0.85f);
    EXPECT_EQ(ReadOrders().Count(), 0u);
}

// Spell buttons are stacked upwards from y 490 in steps of 40 with the last spell at the bottom,
// so two spells stand at 450 and 490. Going from fireball to heal switches directly from one mode
// to the other; clicking heal again goes back to the resting state.
TEST_F(ActionPanelsTest, SelectingTheArmedSpellAgainEndsTheModeAndEveryHighlight) {
    ASSERT_NE(GiveSpell(ann, "heal"), nullptr);
    ASSERT_NE(GiveSpell(ann, "fireball"), nullptr);
    ASSERT_NE(GiveQuickItem(ann, Scroll("heal")), nullptr);
    SelectOnly(ann);
    ASSERT_EQ(Spells().GetCount(), 2);
    // Two buttons: the first spell stands above the second.
    const int32_t firstY = 450, secondY = 490;

    Click(780, secondY);
    ExpectMode(CBattleScreen::kModeSpellAtPoint, 1, -1, "fireball strikes a point");
    Click(780, firstY);
    ExpectMode(CBattleScreen::kModeSpellOnUnit, 0, -1, "heal is cast on a unit");
    EXPECT_FLOAT_EQ(Spells().GetButtonFigure(0)->GetScale(), 1.4f);
    EXPECT_FLOAT_EQ(Spells().GetButtonFigure(1)->GetScale(), 1.0f);

    // A highlight is put on the quick panel by hand, so that the test can see that ending a mode
    // clears the other panels too and not just the one that was clicked.
    Quick().SetCellHighlight(0, true);
    Click(780, firstY);
    ExpectMode(CBattleScreen::kModeCommand, -1, -1, "the armed spell again");
    EXPECT_EQ(Spells().GetCurrent(), -1);
    EXPECT_EQ(Quick().GetCurrent(), -1);
    EXPECT_FLOAT_EQ(Spells().GetButtonFigure(0)->GetScale(), 1.0f);
    EXPECT_FLOAT_EQ(Quick().GetZoneFigure(0)->GetScale(), 0.55f);
    EXPECT_EQ(ReadOrders().Count(), 0u);
}

TEST_F(ActionPanelsTest, ASpellButtonWithoutASpellHighlightsButArmsNothing) {
    // One of the hero's spell containers has lost its spell.
    ASSERT_NE(GiveSpell(ann, "heal"), nullptr);
    CItem* empty = GiveSpell(ann, "heal");
    ASSERT_NE(empty, nullptr);
    // GiveSpell returned the entry in Ann's record, so this empties the very container her second
    // button shows. The button must remain, as the count below checks.
    empty->SetSpell(nullptr);
    SelectOnly(ann);
    ASSERT_EQ(Spells().GetCount(), 2);

    Click(780, 490);
    ExpectMode(CBattleScreen::kModeCommand, -1, -1, "no spell, no mode");
    // The highlight and the mode are separate: the button grows to 1.4 although there is nothing
    // to arm. The next click must take that highlight away again.
    EXPECT_EQ(Spells().GetCurrent(), 1);
    EXPECT_FLOAT_EQ(Spells().GetButtonFigure(1)->GetScale(), 1.4f);
    Click(780, 450);
    ExpectMode(CBattleScreen::kModeSpellOnUnit, 0, -1, "the other button still arms");
    EXPECT_FLOAT_EQ(Spells().GetButtonFigure(1)->GetScale(), 1.0f);
}

// The expected packet id also tells how the spell goes out; 0 stands for no order at all. The
// spells are given in table order, so the loop index is both the button and the spell number in
// the packet.
TEST_F(ActionPanelsTest, ADoubleClickedSpellCastsAtOnceOnItsTargetOrItsPoint) {
    struct SCase {
        const char* spell;
        uint8_t packet;
    };
    const SCase cases[] = {{"heal", PanelToServer::SCastOnObject::kId},
                           {"campfire", PanelToServer::SCastAtPoint::kId},
                           {"fireball", 0}};
    for (const SCase& c : cases) ASSERT_NE(GiveSpell(ann, c.spell), nullptr);
    SelectOnly(ann);
    ASSERT_EQ(Spells().GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const SCase& c = cases[i];
        // Three buttons stand at 410, 450 and 490 for i = 0, 1 and 2.
        DoubleClick(780, 490 - 40 * (2 - i));
        const SPanelOrders orders = ReadOrders();
        const std::vector<std::string> sounds = TakeSounds();
        ExpectMode(CBattleScreen::kModeCommand, -1, -1, c.spell);
        EXPECT_EQ(Spells().GetCurrent(), -1) << c.spell;
        if (c.packet == 0) {
            EXPECT_EQ(orders.Count(), 0u) << "no enemy for " << c.spell;
            EXPECT_NE(std::find(sounds.begin(), sounds.end(), "buttons\\battle\\nomagic.wav"), sounds.end());
        } else if (c.packet == PanelToServer::SCastOnObject::kId) {
            ASSERT_EQ(orders.onObject.size(), 1u) << c.spell;
            EXPECT_EQ(orders.Count(), 1u) << c.spell;
            EXPECT_EQ(orders.onObject[0].spell, static_cast<uint32_t>(i));
            EXPECT_EQ(orders.onObject[0].unit, m_annKey);
            EXPECT_EQ(orders.onObject[0].target, m_annKey);
        } else {
            ASSERT_EQ(orders.atPoint.size(), 1u) << c.spell;
            EXPECT_EQ(orders.Count(), 1u) << c.spell;
            EXPECT_EQ(orders.atPoint[0].spell, static_cast<uint32_t>(i));
            EXPECT_EQ(orders.atPoint[0].unit, m_annKey);
        }
    }
}

TEST_F(ActionPanelsTest, TheFollowAndScienceButtonsArmTheirModes) {
    SelectOnly(ann);
    ASSERT_EQ(Skills().GetValues(),
              (std::vector<int32_t>{CSkillPanel::kFollowValue, CSkillPanel::kScienceValue}));
    struct SCase {
        int32_t y;
        int32_t mode;
        int32_t value;
    };
    // The skill buttons count upwards: button 0, follow, is at the bottom at 490 and button 1,
    // science, at 450. The spell panel numbers its buttons the other way round.
    const SCase cases[] = {{490, CBattleScreen::kModeFollow, -1}, {450, CBattleScreen::kModeScience, 0}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        Click(20, cases[i].y);
        ExpectMode(cases[i].mode, static_cast<int32_t>(i), cases[i].value, std::to_string(i));
        EXPECT_FLOAT_EQ(Skills().GetButtonFigure(static_cast<int32_t>(i))->GetScale(), 1.4f);
        Click(20, cases[i].y);
        ExpectMode(CBattleScreen::kModeCommand, -1, -1, "again " + std::to_string(i));
    }
    // The keys ask by name: "follow" is button 0, the other button 1.
    Skills().SelectSkillByName("science");
    ExpectMode(CBattleScreen::kModeScience, 1, 0, "by name");

    battle->EndActionMode();
    // With false the follow button is left out, and science moves to position 0. The name still
    // maps to button 1, so the request below must find nothing rather than pick the wrong button.
    Skills().SetUnit(ann, false);
    ASSERT_EQ(Skills().GetValues(), std::vector<int32_t>{CSkillPanel::kScienceValue});
    Skills().ClearHighlights();
    // Earlier clicks left sounds playing. They are drained so that the empty list at the end
    // proves that the failed request was silent.
    TakeSounds();
    Skills().SelectSkillByName("science");
    ExpectMode(CBattleScreen::kModeCommand, -1, -1, "no button 1 without the follow button");
    EXPECT_EQ(Skills().GetCurrent(), -1);
    EXPECT_TRUE(TakeSounds().empty());
}

TEST_F(ActionPanelsTest, TooltipsDescribeWeaponsScrollsAndSpellsLineByLine) {
    ASSERT_TRUE(harness.AddTexts("panel_texts.res", {
                                                        {"string infoitem_5", "Spell:"},
                                                        {"string infoitem_7", "Cost:"},
                                                        {"string infoitem_8", "Reach:"},
                                                        {"string infoitem_9", "Often:"},
                                                        {"string infoitem_10", "Power:"},
                                                        {"string infoitem_11", "Area:"},
                                                        {"string infoitem_12", "Lasts:"},
                                                        {"string infoitem_13", "Targets:"},
                                                        {"string infoitem_15", "Damage:"},
                                                        {"string infoitem_18", "School:"},
                                                        {"string infoitem_20", "Speed:"},
                                                        {"string infoitem_21", "never"},
                                                        {"string infoitem_22", "one"},
                                                        {"string infoitem_26", "pt"},
                                                        {"string infoitem_27", "s"},
                                                        {"string infoitem_28", "any"},
                                                        {"string damage_1", "piercing"},
                                                        {"string school_1", "Water"},
                                                        {"weapon sword steel", "Steel Sword\r\n"},
                                                        {"qitem scroll", "Scroll\r\n"},
                                                        {"spell heal", "Heal\r\n"},
                                                        {"spell fireball", "Fire Ball\r\n"},
                                                    }));
    // The labels are read when the screen is made.
    auto screen = std::make_unique<CBattleScreen>(&ui);
    // The accessors such as Weapons() go through this pointer, so it must move to the new screen;
    // the old one still has the labels from before the texts were added.
    battle = screen.get();
    ui.ActivateScreen(std::move(screen));
    ui.Update();

    auto* sword = dynamic_cast<CItemWeapon*>(Item("sword.steel"));
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(Weapons().DescribeWeapon(*sword), "Steel Sword\nDamage: 6-15 piercing\nSpeed: 20  Power: 1\n");
    // A weapon's spell adds one line with the spell's title, while the lines before it stay the
    // same.
    sword->SetSpell(Spell("fireball"));
    EXPECT_EQ(Weapons().DescribeWeapon(*sword),
              "Steel Sword\nDamage: 6-15 piercing\nSpeed: 20  Power: 1\nSpell: Fire Ball\n");

    // A prototype whose reach counts shows it; the others show the "any" label.
    GetSpellDatabase().EditPrototypes()[0].lineOfSight = 1;
    CItem* scroll = Scroll("fireball");
    ASSERT_NE(scroll, nullptr);
    // The fraction is cut off, not rounded: 7.9 is shown as (7). The maximum of 20 follows the
    // slash.
    scroll->magicEnergy = 7.9f;
    scroll->maxMagicEnergy = 20.0f;
    EXPECT_EQ(Quick().DescribeQuickItem(*scroll), "Scroll \nCost: 10/20 (7)\nReach: 12  Often: 1 \n"
                                                  "Power: 20pt  Area: 8.0pt \nLasts: 2.0s  Targets: 1 \n");

    // Heal covers the cases where a label replaces a number: "any" for the reach, "one" for the
    // area and "never" for the duration.
    CItem* heal = Party().GetItemManager()->CreateSpellContainer("heal", Party().GetSpellManager());
    ASSERT_NE(heal, nullptr);
    m_held.emplace_back(heal);
    EXPECT_EQ(Spells().DescribeSpell(*heal), "Heal \nCost: 5  School: Water \nReach: any  Often: 1 \n"
                                             "Power: 30pt  Area: one \nLasts: never  Targets: 1 \n");
    // The prototype belongs to the spell database and not to this test's items, so its old value
    // is put back.
    GetSpellDatabase().EditPrototypes()[0].lineOfSight = 0;
}

TEST_F(ActionPanelsTest, TheBattleKeysChooseWeaponsArmSlotsAndWithCtrlCastAtOnce) {
    // KeyBindings is a global table that the fixture does not restore, so this test keeps a copy
    // and writes it back at its end.
    const std::array<int8_t, kKeyCodeCount> saved = KeyBindings;
    KeyBindings.fill(0);
    constexpr int32_t kWeaponKey = 0x02, kSpellKey = 0x03, kQuickKey = 0x04, kSkillKey = 0x05, kCtrl = 0x1D;
    // Scan codes index the table and the stored number selects the action. As the checks below
    // show, these four reach weapon 1, spell 0, quick slot 0 and the science skill.
    KeyBindings[kWeaponKey] = 39;
    KeyBindings[kSpellKey] = 30;
    KeyBindings[kQuickKey] = 42;
    KeyBindings[kSkillKey] = 29;
    for (const char* name : {"sword.iron", "bow.oak"}) ASSERT_NE(GiveWeapon(ann, name), nullptr);
    ann->SetSelectedWeapon(0);
    ASSERT_NE(GiveSpell(ann, "heal"), nullptr);
    ASSERT_NE(GiveQuickItem(ann, Scroll("heal")), nullptr);
    SelectOnly(ann);
    // The battle keys are sent with virtual key 0, so the scan code alone must decide the action.
    // On release 0xC000 sets the two bits that the high word of a WM_KEYUP lParam carries for a
    // key that was down and now goes up. Ctrl has to go down first and up last to count as held.
    const auto press = [&](int32_t scan, bool ctrl) {
        if (ctrl) ui.OnKeyDown(static_cast<int32_t>(platform::VK_CONTROL), 1, kCtrl);
        ui.OnKeyDown(0, 1, scan);
        ui.OnKeyUp(0, 1, scan | 0xC000);
        if (ctrl) ui.OnKeyUp(static_cast<int32_t>(platform::VK_CONTROL), 1, kCtrl | 0xC000);
    };

    press(kWeaponKey, false);
    SPanelOrders orders = ReadOrders();
    ASSERT_EQ(orders.weapons.size(), 1u);
    EXPECT_EQ(orders.weapons[0].weapon, 1);

    press(kSpellKey, false);
    ExpectMode(CBattleScreen::kModeSpellOnUnit, 0, -1, "spell key");
    // Modes are armed one after another without going back to the resting state, so each key must
    // replace the mode before it.
    press(kSkillKey, false);
    ExpectMode(CBattleScreen::kModeScience, 1, 0, "science key");
    press(kQuickKey, false);
    EXPECT_EQ(battle->actionMode, CBattleScreen::kModeItemOnUnit);
    EXPECT_EQ(battle->actionIndex, 0);
    EXPECT_EQ(ReadOrders().Count(), 0u) << "arming sends nothing";

    // The item mode is still armed here. Ctrl must cast the spell regardless, and the order must
    // carry the spell's index and not the armed quick slot.
    press(kSpellKey, true);
    orders = ReadOrders();
    ASSERT_EQ(orders.onObject.size(), 1u) << "Ctrl casts the spell at once";
    EXPECT_EQ(orders.onObject[0].spell, 0u);
    press(kQuickKey, true);
    orders = ReadOrders();
    ASSERT_EQ(orders.onObject.size(), 1u) << "Ctrl uses the item at once";
    EXPECT_EQ(orders.onObject[0].spell, PanelToServer::SCastAtPoint::kQuickSlot | 0u);
    ExpectMode(CBattleScreen::kModeCommand, -1, -1, "after the uses");
    KeyBindings = saved;
}

} // namespace
