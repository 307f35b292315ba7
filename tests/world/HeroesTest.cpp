/*
 * Exercises the passage of heroes and their items between a party's records and the units of a
 * zone. Most tests fill a party, let CreateHeroes or EnterPlayer make units from the records, and
 * check place, turn, kind, items or experience; RebuildParty then takes the living heroes out
 * again and writes their items back. The party and the world each have their own item manager, so
 * items are copied at every crossing, and several tests compare managers or keys to tell the
 * copies apart. The last test leaves parties aside and checks the movement classes of a single
 * unit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "HeroFixture.h"
#include "ai/AIMap.h"
#include "core/VariableTable.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/Spell.h"
#include "items/SpellCast.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObjectKinds.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"

namespace {

// A unit stands where the movement coding can carry it: its position is rounded to the
// wire's step of 544 / 65535 cells.
constexpr float kStandTolerance = 0.005f;

using HeroesTest = CHeroFixture;

// Heroes are placed in party order, each 1.2 further from the entry than the one before. The test
// also pins the text of the returned script, which adds each unit to the Heroes group by its key.
TEST_F(HeroesTest, HeroesStandInALineBehindTheEntryTurnedAsTheRotation) {
    CParty party;
    party.Create();
    AddHeroes(party, {"Ann", "Bob", "Cid"});
    const std::string script = world.CreateHeroes(nullptr, party, {10, 10, 0}, CQuaternion{}, nullptr);
    // With no rotation the line runs along angle pi, which is towards smaller x: 10, then 10 - 1.2
    // = 8.8, then 10 - 2.4 = 7.6.
    const float expected[] = {10.0f, 8.8f, 7.6f};
    std::string objects;
    for (size_t i = 0; i < 3; ++i) {
        CUnit* unit = Hero(party, i);
        ASSERT_NE(unit, nullptr);
        EXPECT_NEAR(unit->GetPosition().x, expected[i], kStandTolerance);
        EXPECT_NEAR(unit->GetPosition().y, 10.0f, kStandTolerance);
        EXPECT_FALSE(unit->HasParty()) << "a hero made without a player belongs to none";
        EXPECT_NE(unit->GetLogic().FindPlayerMotivation(), nullptr);
        // The keys are only known once the units exist, so the expected script is put together
        // here, in the same order as the heroes in the party.
        objects += "AddObject( Heroes, GetObjectByID( \"" + std::to_string(unit->GetKey()) + "\" ) )";
    }
    EXPECT_EQ(script, "WorldScript(" + objects + ")");
    // The line runs along the rotation's angle plus a half turn.
    world.CreateHeroes(nullptr, party, {10, 10, 0},
                       CQuaternion::AxisAngle({0, 0, 1}, std::numbers::pi_v<float> / 2), nullptr);
    // A quarter turn plus the half turn points along negative y, so the third hero keeps x = 10
    // and stands at y = 10 - 2 * 1.2 = 7.6.
    EXPECT_NEAR(Hero(party, 2)->GetPosition().x, 10.0f, kStandTolerance);
    EXPECT_NEAR(Hero(party, 2)->GetPosition().y, 7.6f, kStandTolerance);
    EXPECT_EQ(world.GetMapObjects().GetCount(), 3u) << "placing again replaces the heroes' units";
    party.Destroy();
}

// The opening animation depends on two things, the zone's name and the distance of the entry from
// a fixed place, so the sample is loaded under the name zone1a and entered at several points.
TEST_F(HeroesTest, TheFirstZoneScriptPlaysTheOpeningAnimationOnlyAtItsEntrance) {
    // The sample's map files are copied under the new name because NewZone is given file names as
    // well as the zone's name.
    for (const char* ext : {".mpr", ".grp", ".mob"})
        std::filesystem::copy_file(Maps() / (std::string("sample") + ext),
                                   Maps() / (std::string("Zone1a") + ext));
    ASSERT_EQ(world.NewZone("Zone1a.mpr", "Zone1a.mob", "zone1a"), 1);
    world.SetWorldMode(1);
    CParty party;
    party.Create();
    AddHeroes(party, {"Ann"});
    const struct {
        CVector entry;
        bool opening;
    } cases[] = {{{54, 138, 0}, true}, {{54 + 17, 138, 0}, true}, {{54, 138 + 18, 0}, false}};
    for (const auto& c : cases) {
        const std::string script = world.CreateHeroes(nullptr, party, c.entry, CQuaternion{}, nullptr);
        const std::string hero =
            "AddObject( Heroes, GetObjectByID( \"" + std::to_string(party.GetHero(0).key) + "\" ) )";
        // The animation command follows the hero's AddObject inside the same WorldScript call;
        // away from the entrance nothing is added.
        const std::string opening =
            c.opening ? "PlayAnimation(GetObjectByName( \"hero\" ),\"uspecial25\")" : "";
        EXPECT_EQ(script, "WorldScript(" + hero + opening + ")") << c.entry.y;
    }
    party.Destroy();
}

// EnterPlayer works out the entry from the party's entrance number. The first half uses a number
// that gives no deploy area, the second half one that does, with the heroes taken out of the world
// in between.
TEST_F(HeroesTest, EntryPointAndTurnComeFromTheEntranceOrTheMapCentre) {
    CPlayer* player = AddPlayer(1);
    CParty& party = player->GetParty();
    AddHeroes(party, {"Ann", "Bob"});
    party.entrance = 3;
    world.EnterPlayer(*player, nullptr, false);
    CUnit* first = Hero(party, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetOwnerPlayer(), player);
    EXPECT_NEAR(first->GetPosition().x, 0.0f, kStandTolerance);
    EXPECT_NEAR(first->GetPosition().y, 0.0f, kStandTolerance);
    const float centreX = world.GetAIMap().GetWidth() * 0.25f, centreY = world.GetAIMap().GetHeight() * 0.25f;
    // The expected turn is the direction from the map's centre to the origin, less a quarter turn.
    // On a square map that is -3pi/4 - pi/2 = -5pi/4, outside the range Yaw returns, which is why
    // the difference goes through Wrapped before it is compared with zero.
    const float expected = std::atan2(-centreY, -centreX) - std::numbers::pi_v<float> / 2;
    EXPECT_NEAR(Wrapped(Yaw(first->m_worldOrientation) - expected), 0.0f, 1e-4f);

    // An entrance of the zone: the deploy area's centre, and its angle when it has one.
    std::vector<CHeroPlacement> placements;
    // Taking the heroes out gives one placement for each living hero and removes their units, so
    // the next EnterPlayer has to create them afresh at the new entrance.
    world.RebuildParty(*player, placements);
    EXPECT_EQ(placements.size(), 2u);
    EXPECT_EQ(world.GetUnit(party.GetHero(0).key), nullptr) << "the living heroes left the world";
    CZoneExitRecord exit;
    exit.targetZone = "forest";
    exit.deployArea = {20, 30, 24, 36};
    exit.hasDeployAngle = true;
    exit.deployAngle = 0.5f;
    // Both exits are the same record, so the expected place does not depend on whether entrance 1
    // means the first or the second of them.
    world.SetZoneExits({exit, exit});
    party.entrance = 1;
    world.EnterPlayer(*player, nullptr, false);
    ASSERT_NE(Hero(party, 0), nullptr);
    // The deploy area holds two opposite corners, (20, 30) and (24, 36), so its centre is (22,
    // 33).
    EXPECT_NEAR(Hero(party, 0)->GetPosition().x, 22.0f, kStandTolerance);
    EXPECT_NEAR(Hero(party, 0)->GetPosition().y, 33.0f, kStandTolerance);
    EXPECT_NEAR(Wrapped(Yaw(Hero(party, 0)->m_worldOrientation) - 0.5f), 0.0f, 1e-4f);
    // The second hero stands 1.2 behind the first along the deploy angle plus a half turn: about
    // 22 - 1.05 = 20.95 in x and 33 - 0.58 = 32.42 in y.
    const float back = 0.5f + std::numbers::pi_v<float>;
    EXPECT_NEAR(Hero(party, 1)->GetPosition().x, 22.0f + 1.2f * std::cos(back), 1e-3f);
    EXPECT_NEAR(Hero(party, 1)->GetPosition().y, 33.0f + 1.2f * std::sin(back), kStandTolerance);
}

// Entering a zone normally moves the player's view point to the entrance. A height of -1313
// suppresses that, and the second half shows the move taking place once the height is an ordinary
// 0.
TEST_F(HeroesTest, ACameraHeldAtTheMarkerHeightStaysWhereItIs) {
    CPlayer* player = AddPlayer(1);
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    AddHeroes(player->GetParty(), {"Ann"});
    CZoneExitRecord exit;
    exit.targetZone = "forest";
    exit.deployArea = {20, 30, 24, 36};
    world.SetZoneExits({exit});
    // The entrance's centre is (22, 33), so an x that is still 5 after entering proves that the
    // camera was not moved.
    half->SetViewPoint({5, 6, -1313.0f});
    world.EnterPlayer(*player, nullptr, false);
    EXPECT_EQ(half->GetViewPoint().x, 5);
    EXPECT_EQ(half->GetViewPoint().z, -1313.0f);
    std::vector<CHeroPlacement> placements;
    world.RebuildParty(*player, placements);
    half->SetViewPoint({5, 6, 0});
    // This time the placements saved by RebuildParty are handed in. EnterPlayer empties the list
    // when it has used them, so a second entry cannot apply them again.
    world.EnterPlayer(*player, &placements, false);
    EXPECT_EQ(half->GetViewPoint().x, 22);
    EXPECT_EQ(half->GetViewPoint().y, 33);
    EXPECT_EQ(half->GetViewPoint().z, 0);
    EXPECT_TRUE(placements.empty()) << "the saved places are used once";
}

// Only a game zone or a briefing takes the party's heroes in; the camera goes to the
// entrance in every world mode (an edge zone, the main menu), with that mode.
TEST_F(HeroesTest, TheCameraGoesToTheEntranceInEveryWorldModeButOnlyPlayZonesTakeHeroes) {
    CZoneExitRecord exit;
    exit.targetZone = "forest";
    exit.deployArea = {20, 30, 24, 36};
    world.SetZoneExits({exit});
    CPlayer* player = AddPlayer(1);
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    AddHeroes(player->GetParty(), {"Ann"});
    for (const int32_t mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        world.SetWorldMode(mode);
        // The view point is put back to a place other than the entrance in each pass; otherwise
        // the value left by the previous mode would satisfy the checks.
        half->SetViewPoint({5, 6, 0});
        world.EnterPlayer(*player, nullptr, false);
        // The view point is the place the camera was sent to.
        EXPECT_EQ(half->GetViewPoint().x, 22);
        EXPECT_EQ(half->GetViewPoint().y, 33);
        // Modes 1 and 3 are the play zone and the briefing; in the others the hero's record has no
        // unit in the world.
        EXPECT_EQ(Hero(player->GetParty(), 0) != nullptr, mode == 1 || mode == 3);
        std::vector<CHeroPlacement> placements;
        // Removes the units this mode created, so that a hero found in the next pass can only come
        // from that pass.
        world.RebuildParty(*player, placements);
    }
}

// Leaving a zone heals its living units whole: every hit location is refilled and the
// hit points follow; a fallen unit stays as it fell.
TEST_F(HeroesTest, HealingTheZoneRefillsTheHitLocationsOfItsLivingUnits) {
    CParty party;
    party.Create();
    AddHeroes(party, {"Ann", "Bob"});
    world.CreateHeroes(nullptr, party, {10, 10, 0}, CQuaternion{}, nullptr);
    CUnit* hurt = Hero(party, 0);
    CUnit* fallen = Hero(party, 1);
    ASSERT_NE(hurt, nullptr);
    ASSERT_NE(fallen, nullptr);
    for (CUnit* unit : {hurt, fallen}) {
        {
            // The inner block ends the life of what EditStats returned before the parameters are
            // recalculated from the changed locations.
            auto stats = unit->GetServer()->EditStats();
            for (CHitLocation& location : stats->locations)
                if (location.IsActive()) location.life = location.maximum * 0.25f;
        }
        // Hit points are derived from the locations. With each active location at a quarter of its
        // maximum, life has to come out below half of the maximum, which the assertion below
        // relies on.
        unit->RecalculateParameters(0);
    }
    const float maxLife = hurt->GetMapObjectPart()->objectParams.maxLife;
    ASSERT_LT(hurt->GetMapObjectPart()->objectParams.life, maxLife * 0.5f);
    // Setting life to zero does not by itself make the unit dead; CheckDeath is called to act on
    // it, and the assertion confirms the state before healing is tried.
    fallen->GetMapObjectPart()->objectParams.life = 0;
    fallen->GetServer()->CheckDeath(nullptr, 0);
    ASSERT_TRUE(fallen->IsDead());

    world.HealAllUnits();
    // Counting the active locations keeps the loop from passing merely because there was none to
    // look at.
    size_t active = 0;
    for (const CHitLocation& location : hurt->GetServer()->GetStats().locations)
        if (location.IsActive()) {
            ++active;
            EXPECT_EQ(location.life, location.maximum);
        }
    EXPECT_GT(active, 0u);
    EXPECT_FLOAT_EQ(hurt->GetMapObjectPart()->objectParams.life, maxLife);
    // The fallen unit's locations were cut to a quarter too, so any that had been refilled would
    // now equal its maximum and fail here.
    for (const CHitLocation& location : fallen->GetServer()->GetStats().locations)
        if (location.IsActive()) EXPECT_LT(location.life, location.maximum);
    party.Destroy();
}

// Runs the same departure under game kinds 1 and 3. In both the fallen hero's unit stays behind as
// a body without a party, but only kind 3, the network game, keeps its record in the party.
TEST_F(HeroesTest, DeadHeroesLeaveASinglePlayerPartyButStayInANetworkGame) {
    for (int32_t kind : {1, 3}) {
        SCOPED_TRACE(kind);
        // Each kind starts from a fresh zone. The calls name the base class, so the databases
        // filled by CHeroFixture::SetUp are left as they are, while the sample zone and its mode
        // have to be set again.
        CZoneFixture::TearDown();
        CZoneFixture::SetUp();
        ASSERT_EQ(LoadSample(), 1);
        world.SetWorldMode(1);
        world.SetGameKind(kind);
        CPlayer* player = AddPlayer(1);
        CParty& party = player->GetParty();
        AddHeroes(party, {"Ann", "Bob"});
        world.EnterPlayer(*player, nullptr, false);
        CUnit* fallen = Hero(party, 1);
        ASSERT_NE(fallen, nullptr);
        fallen->SetDownFlag(true);
        // The key is noted beforehand because in the single player case the record that holds it
        // is gone after RebuildParty.
        const int32_t fallenKey = fallen->GetKey();
        std::vector<CHeroPlacement> placements;
        world.RebuildParty(*player, placements);
        EXPECT_EQ(party.FindHero(fallenKey) != nullptr, kind == 3);
        EXPECT_EQ(party.GetHeroCount(), kind == 3 ? 2u : 1u);
        ASSERT_NE(world.GetUnit(fallenKey), nullptr) << "the body stays in the zone";
        EXPECT_FALSE(world.GetUnit(fallenKey)->HasParty());
        // The survivor is the first hero in either kind, and its unit must have left the world.
        EXPECT_EQ(world.GetUnit(party.GetHero(0).key), nullptr);
    }
}

// Follows items of three sorts through a full round trip: a weapon and a quick item in the hero's
// record, and a ring in the party's common inventory. On entry the ring passes to the player's
// held items and comes back on leaving.
TEST_F(HeroesTest, ItemsGoBackIntoTheRecordsAndReturnWithTheHeroes) {
    CPlayer* player = AddPlayer(1);
    CParty& party = player->GetParty();
    AddHeroes(party, {"Ann"});
    CHeroRecord& record = party.GetHero(0);
    // Drops whatever AddHero equipped the record with, so that the sizes checked below count only
    // the items added here.
    record.ReleaseItems();
    CItem* sword = party.GetItemManager()->CreateItemByName("sword.iron");
    CItem* scroll = party.GetItemManager()->CreateItemByName("scroll");
    ASSERT_NE(sword, nullptr);
    ASSERT_NE(scroll, nullptr);
    record.AddWeapon(sword);
    record.AddQuickItem(scroll)->count = 3;
    CItem* ring = party.AddItem(party.GetItemManager()->CreateItemByName("gold ring"), false, false);
    ASSERT_NE(ring, nullptr);

    world.EnterPlayer(*player, nullptr, false);
    EXPECT_EQ(party.GetItemCount(), 0u) << "the carried items went into the world";
    EXPECT_EQ(player->GetItems().GetCount(), 1u);
    CUnit* unit = Hero(party, 0);
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->GetWeapon(0), nullptr);
    // A different manager shows that the unit carries the world's copy and not the party's own
    // item.
    EXPECT_NE(unit->GetWeapon(0)->GetManager(), party.GetItemManager());
    ASSERT_NE(unit->GetQuickItem(0), nullptr);
    EXPECT_EQ(unit->GetQuickItem(0)->count, 3);
    // A use spends one of the unit's and one of the record's stack.
    CItem* stored = record.QuickItems()[0].Get();
    world.ConsumeItemUse(unit, unit->GetQuickItem(0));
    EXPECT_EQ(unit->GetQuickItem(0)->count, 2);
    EXPECT_EQ(stored->count, 2);

    std::vector<CHeroPlacement> placements;
    world.RebuildParty(*player, placements);
    EXPECT_EQ(party.GetItemCount(), 1u);
    EXPECT_TRUE(player->GetItems().IsEmpty());
    ASSERT_EQ(record.Weapons().size(), 1u);
    EXPECT_EQ(record.Weapons()[0]->GetManager(), party.GetItemManager());
    ASSERT_EQ(record.QuickItems().size(), 1u);
    // The stack comes back as 2, the count left after the one use, and not as the original 3.
    EXPECT_EQ(record.QuickItems()[0]->count, 2);
}

// A hero carries in the zone the load its record shows in the camp: its spells weigh
// what their containers weigh.
TEST_F(HeroesTest, AHerosLoadInTheZoneIsTheEncumbranceOfItsRecord) {
    CPlayer* player = AddPlayer(1);
    CParty& party = player->GetParty();
    AddHeroes(party, {"Ann"});
    CHeroRecord& record = party.GetHero(0);
    record.ReleaseItems();
    CItemManager* items = party.GetItemManager();
    record.AddWeapon(items->CreateItemByName("sword.iron"));
    record.AddQuickItem(items->CreateItemByName("scroll"));
    CItem* container = items->CreateSpellContainer("fireball", party.GetSpellManager());
    ASSERT_NE(container, nullptr);
    // A weightless container would let the final comparison hold even if spells were left out of
    // the load, so the weight is required to be positive.
    ASSERT_GT(container->weight, 0.0f);
    record.AddSpell(container);
    world.EnterPlayer(*player, nullptr, false);
    CUnit* unit = Hero(party, 0);
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->GetSpell(0), nullptr);
    EXPECT_FLOAT_EQ(unit->GetEquipmentWeight(), record.GetEncumbrance());
}

// Outside a network game a quest item (the sample amulet: key 12, zones "crypt" and
// "Tower") goes into a play zone that its zone list names or where a lever locks with
// its key; otherwise it stays with the party. Other items always go.
TEST_F(HeroesTest, QuestItemsEnterAPlayZoneThatListsThemOrLocksWithTheirKey) {
    // The lock's first number holds its flags and the second its key. Only flag 8 with key 12 lets
    // the amulet in: key 13 is another key, and flag 1 is no key lock even though the number 12
    // matches. The briefing case satisfies both the zone list and the lock, yet mode 3 keeps the
    // item out.
    struct SCase {
        const char* what;
        const char* zone;
        int32_t worldMode;
        std::array<int32_t, 3> lock; // of a lever in the zone; none when flags 0
        bool enters;
    } cases[] = {
        {"named by the zone list, case ignored", "CRYPT", 1, {0, 0, 0}, true},
        {"a lever locks with its key", "sample", 1, {8, 12, 0}, true},
        {"a lever locks with another key", "sample", 1, {8, 13, 0}, false},
        {"a lever without a key lock", "sample", 1, {1, 12, 0}, false},
        {"neither", "sample", 1, {0, 0, 0}, false},
        {"a briefing zone", "crypt", 3, {8, 12, 0}, false},
    };
    int32_t id = 1;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The map is the same each time and only the zone's name changes, since that is what the
        // amulet's zone list is compared with.
        ASSERT_EQ(world.NewZone("sample.mpr", "sample.mob", c.zone), 1);
        world.SetWorldMode(c.worldMode);
        if (c.lock[0] != 0) {
            CMobLeverRecord lever;
            lever.creationKey = CMapObjectManager::kLever;
            lever.key = 40;
            auto* object = dynamic_cast<CLeverObject*>(Create(lever));
            ASSERT_NE(object, nullptr);
            object->SetLock(c.lock);
        }
        CPlayer* player = AddPlayer(id++);
        CParty& party = player->GetParty();
        CItem* amulet = party.AddItem(party.GetItemManager()->CreateItemByName("amulet"), false, false);
        ASSERT_NE(amulet, nullptr);
        ASSERT_NE(party.AddItem(party.GetItemManager()->CreateItemByName("gold ring"), false, false),
                  nullptr);

        world.GivePlayerItems(*player);
        size_t questItems = 0;
        // Quest items are counted by class because the ring is among the held items in every case,
        // so the total alone would not say which item went.
        for (const CObjectRef& held : player->GetItems())
            if (held->GetClassId() == CItemQuest::kClassId) ++questItems;
        EXPECT_EQ(questItems, c.enters ? 1u : 0u);
        EXPECT_EQ(player->GetItems().GetCount(), c.enters ? 2u : 1u) << "the ring always goes";
        ASSERT_EQ(party.GetItemCount(), c.enters ? 0u : 1u);
        if (!c.enters) {
            EXPECT_EQ(party.GetItems()[0].Get(), amulet);
        }
        // The lever goes by its key, so its lock cannot decide a later case that expects none.
        world.DestroyMapObject(40);
    }
}

// An item the world cannot copy (its prototype is unknown here) is not lost: it stays
// in the party and the user is told which one; the others still go.
TEST_F(HeroesTest, AnItemWithoutAWorldCopyStaysWithThePartyAndIsNamed) {
    CPlayer* player = AddPlayer(1);
    CParty& party = player->GetParty();
    CItem* stranger = party.AddItem(party.GetItemManager()->CreateItemByName("gold ring"), false, false);
    ASSERT_NE(stranger, nullptr);
    // The prototype number lies above the low 16 bits of the id, so this item claims prototype
    // 999, which the world cannot resolve and which the warning has to name.
    stranger->SetId(999u << 16);
    ASSERT_NE(party.AddItem(party.GetItemManager()->CreateItemByName("scroll"), false, false), nullptr);

    // Warnings reach standard error through the debug sink when one is set.
    std::string told;
    platform::SetDebugSink([&told](std::string_view text) { told += text; });
    world.GivePlayerItems(*player);
    // The sink refers to the local string, so it is taken away as soon as the call is over and
    // cannot write to it after the test ends.
    platform::SetDebugSink(nullptr);
    EXPECT_NE(told.find("prototype 999"), std::string::npos) << told;
    EXPECT_NE(told.find("stays with the party"), std::string::npos) << told;
    ASSERT_EQ(party.GetItemCount(), 1u);
    EXPECT_EQ(party.GetItems()[0].Get(), stranger);
    EXPECT_EQ(player->GetItems().GetCount(), 1u) << "the scroll went into the world";
}

// A hero's unit is of its unit type's kind (human when the type is unknown); only a
// human hero gets the body parts of a human, its hair part by its prototype's hair
// number and none for hair -1.
TEST_F(HeroesTest, AHeroIsOfItsUnitTypesKindAndOnlyAHumanGetsBodyParts) {
    const CUnitPrototype* hero = GetUnitDatabase().FindPrototype("Hero");
    ASSERT_NE(hero, nullptr);
    // The new type is a full copy of Hero that differs only in name and hair, so a difference in
    // the part list can come only from the hair number.
    CUnitPrototype bald = *hero;
    bald.name = "Bald";
    bald.hair = -1;
    GetUnitDatabase().AddPrototype(bald);
    GetUnitDatabase().ResolveIndices();
    struct SCase {
        const char* unitType;
        // A human has 16 parts with hair and 15 without. Hair is the fourth entry, so for the bald
        // type the next part, lh1, moves up into that place. An unknown type still yields a human,
        // with hair part hr.01, while the wolf gets an empty list.
        int32_t kind;
        size_t parts;
        const char* fourth; // the hair part, or the part after it
    } cases[] = {{"Hero", CMapObjectManager::kHuman, 16, "hr.00"},
                 {"Bald", CMapObjectManager::kHuman, 15, "lh1"},
                 {"no such type", CMapObjectManager::kHuman, 16, "hr.01"},
                 {"Wolf", CMapObjectManager::kMonster, 0, nullptr}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.unitType);
        CParty party;
        party.Create();
        // No model: the sample zone has no figures to make it from.
        party.AddHero("Ann", c.unitType, "Ann")->modelName.clear();
        world.CreateHeroes(nullptr, party, {10, 10, 0}, CQuaternion{}, nullptr);
        CUnit* unit = Hero(party, 0);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->GetCreationKey(), c.kind);
        ASSERT_NE(unit->GetMapObjectPart(), nullptr);
        const std::vector<std::string>& parts = unit->GetMapObjectPart()->textList;
        ASSERT_EQ(parts.size(), c.parts);
        // The wolf's list is empty, so front and back may not be called on it; its null fourth
        // part skips these checks.
        if (c.fourth) {
            EXPECT_EQ(parts[3], c.fourth);
            EXPECT_EQ(parts.front(), "hd");
            EXPECT_EQ(parts.back(), "rl3");
        }
        party.Destroy();
    }
}

// Two players with one hero each share 100 points. The weights are the roots of their experience,
// 3 for 9 and 1 for 1, so the shares are 100 * 3/4 = 75 and 100 * 1/4 = 25.
TEST_F(HeroesTest, SharedExperienceFollowsTheSquareRootsOfExperience) {
    std::vector<CUnit*> units;
    std::vector<CHeroRecord*> records;
    const char* names[] = {"Ann", "Bob"};
    for (int32_t i = 0; i < 2; ++i) {
        CPlayer* player = AddPlayer(i + 1);
        AddHeroes(player->GetParty(), {names[i]});
        CHeroRecord& record = player->GetParty().GetHero(0);
        record.stats.experience = i == 0 ? 9.0f : 1.0f;
        // Both heroes get equal attributes, which leaves experience as the only statistic this
        // test sets differently between them.
        for (auto& attribute : record.stats.attributes) attribute = {25, 25};
        world.EnterPlayer(*player, nullptr, false);
        units.push_back(Hero(player->GetParty(), 0));
        records.push_back(&record);
        ASSERT_NE(units.back(), nullptr);
    }
    auto experience = [](CUnit* unit) {
        return static_cast<CUnitServer*>(unit->GetUnitPart())->GetStats().experience;
    };
    ASSERT_FLOAT_EQ(experience(units[0]), 9.0f);
    world.ShareExperience(nullptr, 100);
    EXPECT_NEAR(experience(units[0]), 9.0f + 75.0f, 1e-3f);
    EXPECT_NEAR(experience(units[1]), 1.0f + 25.0f, 1e-3f);
    // The gain must reach the party's record as well as the unit, and not wait for the hero to
    // leave the zone.
    EXPECT_NEAR(records[0]->stats.experience, 9.0f + 75.0f, 1e-3f);
    EXPECT_NEAR(records[1]->stats.experience, 1.0f + 25.0f, 1e-3f);
    // Sharing nothing changes nothing: the second hero stays at 1 + 25 = 26.
    world.ShareExperience(nullptr, 0);
    EXPECT_NEAR(experience(units[1]), 26.0f, 1e-3f);
}

// A hero can also be made without any party record, under a key derived from its name. The call
// returns that key, and the unit belongs to no party.
TEST_F(HeroesTest, AScriptsHeroStandsAtItsPointForNoPlayer) {
    const int32_t key = NameToObjectId("Stranger");
    EXPECT_EQ(world.CreateNamedHero(key, "Hero", "Stranger", {30, 12, 0}), key);
    CUnit* unit = world.GetUnit(key);
    ASSERT_NE(unit, nullptr);
    EXPECT_NEAR(unit->GetPosition().x, 30, kStandTolerance);
    EXPECT_NEAR(unit->GetPosition().y, 12, kStandTolerance);
    EXPECT_FALSE(unit->HasParty());
    EXPECT_EQ(world.CountExtraHeroes(7), 0) << "no such player";
}

// UpdateHeroRecords writes a unit's items into its record without removing the unit, unlike
// RebuildParty. The sword is given to the unit only after entry, so the record can have learnt of
// it only through this call.
TEST_F(HeroesTest, UpdatedRecordsHoldCopiesOfTheUnitsItemsWhileTheUnitsStay) {
    CPlayer* player = AddPlayer(1);
    CParty& party = player->GetParty();
    AddHeroes(party, {"Ann"});
    party.GetHero(0).ReleaseItems();
    world.EnterPlayer(*player, nullptr, false);
    CUnit* unit = Hero(party, 0);
    ASSERT_NE(unit, nullptr);
    CItem* sword = world.CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    unit->AddWeapon(sword);
    world.UpdateHeroRecords(*player);
    EXPECT_EQ(world.GetUnit(party.GetHero(0).key), unit);
    ASSERT_EQ(party.GetHero(0).Weapons().size(), 1u);
    CItem* copy = party.GetHero(0).Weapons()[0].Get();
    EXPECT_EQ(copy->GetManager(), party.GetItemManager());
    ASSERT_NE(world.GetItemOwner(sword->GetKey()), nullptr);
    // The world's item and the record's copy have separate keys; the world's owner entry for the
    // sword links them by holding the copy's key.
    EXPECT_EQ(world.GetItemOwner(sword->GetKey())->GetOwnerKey(), copy->GetKey());
    EXPECT_EQ(world.CountExtraHeroes(1), 0);
    world.ClearPartyItems(*player);
    EXPECT_EQ(party.GetItemCount(), 0u);
}

// A party resend in a network game sends the party with what the player holds, and the
// player keeps holding the very items: the client is told of nothing taken or handed out,
// which it would show as items picked up. The party's inventory is as it was afterwards.
TEST_F(HeroesTest, APartyResendLeavesTheHeldItemsInThePlayersHands) {
    CPlayer* player = AddPlayer(1);
    CParty& party = player->GetParty();
    AddHeroes(party, {"Ann"});
    party.GetHero(0).ReleaseItems();
    CItem* scroll = party.GetItemManager()->CreateItemByName("scroll");
    ASSERT_NE(scroll, nullptr);
    // The scroll is compared with the received items at the very end, long after it has left the
    // party's inventory, so this reference keeps it alive until then.
    CObjectRef holdScroll(scroll);
    scroll->count = 3;
    ASSERT_NE(party.AddItem(scroll, true, true), nullptr);
    ASSERT_NE(party.AddItem(party.GetItemManager()->CreateItemByName("gold ring"), false, false), nullptr);
    world.EnterPlayer(*player, nullptr, false);
    ASSERT_EQ(party.GetItemCount(), 0u);
    // An item that stayed with the party stays with it through the resend.
    CItem* kept = party.AddItem(party.GetItemManager()->CreateItemByName("gold ring"), false, false);
    ASSERT_NE(kept, nullptr);
    std::vector<int32_t> held;
    for (const CObjectRef& item : player->GetItems()) held.push_back(item->GetKey());
    ASSERT_EQ(held.size(), 2u);
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    half->SetState(CPlayerServer::kInWorld);
    // Entering the zone may have queued packets already. Emptying the stream means that whatever
    // is read below was written by the resend.
    half->GetOutgoing().SetSize(0);

    using namespace SubPackets;
    world.ResendPlayerParty(*player, *half);
    std::vector<int32_t> after;
    for (const CObjectRef& item : player->GetItems()) after.push_back(item->GetKey());
    EXPECT_EQ(after, held) << "the same items in the player's hands";
    ASSERT_EQ(party.GetItemCount(), 1u);
    EXPECT_EQ(party.GetItem(0), kept);
    EXPECT_EQ(kept->count, 1);

    // The party alone went out, with the held items and the one kept.
    CMemoryStream out(half->GetOutgoing().ToVector());
    ASSERT_EQ(out.ReadUInt8(), ToClient::SParty::kId);
    ToClient::SParty sent;
    ASSERT_TRUE(ReadPayload(out, sent));
    // The stream must end right after the party packet, as any further packet would leave bytes
    // unread.
    EXPECT_EQ(out.GetPosition(), out.GetSize()) << "nothing taken or handed out";
    CParty received;
    received.Create();
    CMemoryStream block;
    block.Write(sent.party.bytes.data(), sent.party.bytes.size());
    // Writing leaves the position at the end of the block, so it goes back to the start before the
    // party is read from it.
    block.Seek(0);
    ASSERT_TRUE(received.Read(block, true));
    int32_t scrolls = 0, rings = 0;
    for (size_t i = 0; i < received.GetItemCount(); ++i) {
        const CItem* item = received.GetItem(i);
        (item->IsEqual(*scroll) ? scrolls : rings) += item->count;
    }
    EXPECT_EQ(scrolls, 3);
    EXPECT_EQ(rings, 2);
}

} // namespace

// A unit made from a map record stands idle with the movement classes of its shape;
// a change of shape leaves it where it fits and moves it to a free cell where not.
TEST_F(HeroesTest, ACreatedUnitStandsInTheClassesOfItsShapeAndAShapeChangeKeepsItOnFreeGround) {
    CUnit* unit = AddMonster(701, {20.25f, 20.25f, 0});
    ASSERT_NE(unit, nullptr);
    CUnitServer* server = unit->GetServer();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetActivity(), CUnitServer::kIdle);
    EXPECT_EQ(server->GetPendingOrder().kind, CUnitOrder::kStand);
    // The class of a body w wide at a height x.
    const CBoundingRecord& bounds = unit->GetBounds();
    // The box reaches this far to either side of the centre, so the body's width is twice its
    // larger extent.
    const float w = 2.0f * std::max(bounds.boxMaximum.x, bounds.boxMaximum.y);
    // Narrow bodies get classes 1 to 4 by height, wider ones 5 or 6, the widest 7. A body 0.6 wide
    // and 1.8 high is 3 upright, 1 lying (0.36) and 2 warry (1.08).
    const auto classFor = [w](float x) {
        if (w > 1.5f) return 7;
        if (w > 0.85f) return x > 1.7f ? 6 : 5;
        return x < 0.6f ? 1 : x < 1.2f ? 2 : x < 1.9f ? 3 : 4;
    };
    // The cap of 1.89 keeps a tall narrow unit just below the 1.9 limit, so upright it gets class
    // 3 and never 4.
    const float h = std::min(unit->GetHeight(), 1.89f);
    EXPECT_EQ(server->GetSizeClass(2), classFor(h)) << "upright";
    EXPECT_EQ(server->GetSizeClass(0), classFor(0.2f * h)) << "lying";
    EXPECT_EQ(server->GetSizeClass(1), classFor(0.6f * h)) << "warry";
    EXPECT_EQ(server->GetSizeClass(0), 1) << "not the class a fresh part starts with";

    CAIMap& map = world.GetAIMap();
    const CVector at = unit->GetPosition();
    server->OnModelChanged();
    EXPECT_EQ(unit->GetPosition(), at) << "it fits where it stands";
    const int32_t cx = CAIMap::CellIndex(at.x), cy = CAIMap::CellIndex(at.y);
    // Clearing the class codes of the unit's cell and its eight neighbours leaves it no room where
    // it stands, which the assertion confirms before the shape change is reported again.
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) map.EditCell(cx + dx, cy + dy).classCodes = 0;
    ASSERT_FALSE(map.CanStand(*unit));
    server->OnModelChanged();
    EXPECT_TRUE(map.CanStand(*unit));
    // The free cell has to be a near one, at most 1.5 away along each axis.
    EXPECT_NEAR(unit->GetPosition().x, at.x, 1.5f);
    EXPECT_NEAR(unit->GetPosition().y, at.y, 1.5f);
    EXPECT_TRUE(map.GetObjectGrid().Contains(unit)) << "back in the grid";
}
