/*
 * Checks how a client world registers objects: by key, in a grid cell chosen from the position,
 * and in narrower collections for ticking and for named humans. The tests build objects through
 * the world's own manager, give them a position, then add, move or remove them and compare
 * lookups, reference counts and pool counts. Reference counts serve as evidence of who still holds
 * an object. Later tests attach a server connection, which resets the world, and check which
 * objects, effects and player state survive it.
 */
#include <gtest/gtest.h>

#include "WorldFixture.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "net/NetHost.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// Each test gets a fresh world. The base fixture's setup runs first, and the world is created only
// after it.
class CClientRegistryTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        m_world.Create();
    }
    // The object comes back unregistered, so a test can still set flags or masks before handing it
    // to AddObject. The position is set here because registration picks the grid cell from it.
    CMapObject* Make(int32_t creationKey, int32_t key, CVector position = {}) {
        auto* object = static_cast<CMapObject*>(m_world.GetMapObjectManager()->NewInstant(creationKey, key));
        object->SetPosition(position);
        return object;
    }

    CWorldClient m_world;
};

TEST_F(CClientRegistryTest, DuplicateKeyKeepsTheFirstObject) {
    CMapObject* first = Make(CMapObjectManager::kHuman, 5, {20, 20, 0});
    ASSERT_EQ(m_world.AddObject(first), 1);
    // A second instance of the manager announced under the same key.
    CMapObjectManager* manager = m_world.GetMapObjectManager();
    // CreateInstant is used in place of NewInstant, so the creation key, key and manager are
    // filled in by hand. The manager has to be set for the rejected object to find its way back to
    // the pool.
    auto* second = static_cast<CMapObject*>(manager->CreateInstant(CMapObjectManager::kHuman));
    second->SetCreationKey(CMapObjectManager::kHuman);
    second->SetKey(5);
    second->SetManager(manager);
    // Adding a duplicate still returns 1, so the return value does not tell the caller that its
    // object was dropped. The lookup and the counts below do.
    EXPECT_EQ(m_world.AddObject(second), 1);
    EXPECT_EQ(m_world.GetObjectCount(), 1u);
    EXPECT_EQ(m_world.FindRegistered(5), first);
    EXPECT_EQ(second->GetRefCount(), 0);
    EXPECT_EQ(m_world.GetMapObjectManager()->GetPooledCount(CMapObjectManager::kHuman), 1u);
    EXPECT_EQ(first->GetRefCount(), 2); // object list and grid cell
}

// Ticking depends on the kind or on the dynamic flag: the plain tree sits in a grid cell like any
// other object but is not ticked. After the unit is removed, only the dynamic tree remains in the
// list.
TEST_F(CClientRegistryTest, TickListTakesUnitsAndDynamicObjectsOnly) {
    CMapObject* tree = Make(CMapObjectManager::kTree, 1, {5, 5, 0});
    CMapObject* dynamicTree = Make(CMapObjectManager::kTree, 2, {5, 5, 0});
    dynamicTree->SetFlags(CMapObject::kFlagDynamic);
    CMapObject* unit = Make(CMapObjectManager::kMonster, 3, {5, 5, 0});
    for (CMapObject* object : {tree, dynamicTree, unit}) m_world.AddObject(object);
    EXPECT_FALSE(m_world.IsInTickList(1));
    EXPECT_TRUE(m_world.IsInTickList(2));
    EXPECT_TRUE(m_world.IsInTickList(3));
    EXPECT_EQ(m_world.GetGrid().CountEntries(tree), 1u);
    m_world.RemoveObject(3);
    EXPECT_FALSE(m_world.IsInTickList(3));
    EXPECT_EQ(m_world.GetTickList().size(), 1u);
}

// Without a cell the object list is the sole holder, hence one reference here against two for an
// object inside the grid.
TEST_F(CClientRegistryTest, ObjectAtNegativeXIsListedButInNoCell) {
    CMapObject* stone = Make(CMapObjectManager::kTree, 7, {-3, 10, 0});
    m_world.AddObject(stone);
    EXPECT_EQ(m_world.FindRegistered(7), stone);
    EXPECT_EQ(m_world.GetGrid().CountEntries(stone), 0u);
    EXPECT_EQ(stone->GetRefCount(), 1);
}

// The monster's key is as high as the hero's, so the count of 1 shows that a high key alone does
// not make a named human.
TEST_F(CClientRegistryTest, NamedHumansAreKeptApart) {
    CMapObject* hero = Make(CMapObjectManager::kHuman, 1500000000, {1, 1, 0});
    CMapObject* monster = Make(CMapObjectManager::kMonster, 1500000001, {1, 1, 0});
    m_world.AddObject(hero);
    m_world.AddObject(monster);
    EXPECT_EQ(m_world.GetNamedHumans().GetCount(), 1u);
    EXPECT_TRUE(m_world.GetNamedHumans().Contains(hero));
    m_world.RemoveObject(1500000000);
    EXPECT_EQ(m_world.GetNamedHumans().GetCount(), 0u);
    EXPECT_EQ(m_world.FindRegistered(1500000000), nullptr);
}

// A named person taken out of the world in the party's base, where persons talk, falls
// silent; elsewhere, or an unnamed person, keeps what it was doing for whoever holds it.
TEST_F(CClientRegistryTest, APersonRemovedDuringAConversationStopsTalking) {
    struct SCase {
        const char* what;
        int32_t screenMode;
        int32_t key;
        bool silenced;
    };
    // Only the first row meets both conditions, the screen mode and the named key; each of the
    // others breaks exactly one of them.
    const SCase cases[] = {
        {"a named person in the base", CWorldClient::kConversationScreenMode, 1500000000, true},
        {"a named person in the field", 1, 1500000001, false},
        {"an unnamed person in the base", CWorldClient::kConversationScreenMode, 42, false},
    };
    ASSERT_NE(m_world.GetLocalPlayer(), nullptr);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_world.GetLocalPlayer()->SetScreenMode(c.screenMode);
        // This reference keeps the person alive past RemoveObject, so that its unit part can still
        // be read afterwards.
        CObjectRef person(Make(CMapObjectManager::kHuman, c.key, {3, 3, 0}));
        m_world.AddObject(static_cast<CMapObject*>(person.Get()));
        auto* part = dynamic_cast<CUnitClientSpecific*>(static_cast<CUnit*>(person.Get())->GetUnitPart());
        ASSERT_NE(part, nullptr);
        part->SetTalking(true);
        m_world.RemoveObject(c.key);
        EXPECT_EQ(m_world.FindRegistered(c.key), nullptr);
        EXPECT_EQ(part->IsTalking(), !c.silenced);
    }
}

TEST_F(CClientRegistryTest, RemovingAnUnknownKeyChangesNothing) {
    m_world.AddObject(Make(CMapObjectManager::kTree, 8, {1, 1, 0}));
    m_world.RemoveObject(99);
    EXPECT_EQ(m_world.GetObjectCount(), 1u);
}

// The cut lies between 0 and 1: of the six keys, -100000, -5 and 0 stay and 1, 2 and 70000 go.
// Survivors stay findable by key but lose their grid entries.
TEST_F(CClientRegistryTest, AttachingAConnectionKeepsOnlyKeysBelowOne) {
    for (int32_t key : {-100000, -5, 0, 1, 2, 70000})
        m_world.AddObject(Make(CMapObjectManager::kTree, key, {8, 8, 0}));
    CWorldServer server;
    server.Create();
    m_world.AttachConnection(server.GetLocalHost());
    EXPECT_EQ(m_world.GetObjectCount(), 3u);
    for (int32_t key : {-100000, -5, 0}) EXPECT_NE(m_world.FindRegistered(key), nullptr) << key;
    for (int32_t key : {1, 2, 70000}) EXPECT_EQ(m_world.FindRegistered(key), nullptr) << key;
    EXPECT_NE(m_world.GetLocalPlayer()->GetConnection(), nullptr);
    EXPECT_FALSE(m_world.IsConnectionLost());
    EXPECT_FALSE(m_world.IsLoggedIn());
    EXPECT_EQ(m_world.CountServerMessages(), 0);
    // The grid was emptied with the reset.
    EXPECT_EQ(m_world.GetGrid().CountEntries(m_world.FindRegistered(0)), 0u);
}

TEST_F(CClientRegistryTest, AttachingWithoutALocalPlayerLeavesNothingForTheServer) {
    CWorldServer server;
    server.Create();
    m_world.Destroy();
    ASSERT_EQ(m_world.GetLocalPlayer(), nullptr);
    m_world.AttachConnection(server.GetLocalHost());
    EXPECT_EQ(server.GetLocalHost()->GetPendingConnection(), nullptr) << "no player would read its pair";
}

TEST_F(CClientRegistryTest, NearestEnemyIsAListedUnitWhoseMasksBothHoldTheSide) {
    auto unit = [this](int32_t key, CVector at, uint32_t sides, uint32_t filter) {
        auto* made = static_cast<CUnit*>(Make(CMapObjectManager::kMonster, key, at));
        made->SetEnemySides(sides);
        made->SetEnemyFilter(filter);
        m_world.AddObject(made);
        return made;
    };
    CUnit* hero = unit(1, {10, 10, 0}, 0, 0);
    // Side 33 wraps within a 32-bit mask: 33 mod 32 is 1, so the mask to match is 0x2.
    hero->SetSide(33); // bit 1
    unit(2, {11, 10, 0}, 0x2, 0x0);   // one mask only
    unit(3, {12, 10, 0}, 0x2, 0x2);   // an enemy, farther
    unit(4, {10, 9, 50}, 0x2, 0x2);   // nearest in x and y, height ignored
    unit(5, {10, 10.5f, 0}, 0x2, 0x2); // nearest of all, but not listed
    unit(6, {10, 11, 0}, 0x2, 0x2);   // ties with 4, found later
    CPlayerClient* half = m_world.GetPlayerClient();
    ASSERT_NE(half, nullptr);
    // Unit 5 is left out although it is only 0.5 away, and 99 names no object, so the search has
    // to skip it. Units 4 and 6 are both 1 away and unit 3 is 2 away.
    half->KnownUnits() = {2, 3, 4, 6, 99};
    CUnit* found = m_world.FindNearestEnemyUnit(*hero);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetKey(), 4);
    half->KnownUnits() = {2};
    EXPECT_EQ(m_world.FindNearestEnemyUnit(*hero), nullptr);
}

TEST_F(CClientRegistryTest, AttachNetworkWithoutALinkKeepsTheConnection) {
    CWorldServer server;
    server.Create();
    m_world.AttachConnection(server.GetLocalHost());
    CNetPipe* pipe = m_world.GetLocalPlayer()->GetConnection();
    // A failed attach must leave the very same pipe in place, which is why the pointers are
    // compared and not just tested for null.
    EXPECT_FALSE(m_world.AttachNetwork());
    EXPECT_EQ(m_world.GetLocalPlayer()->GetConnection(), pipe);
}

TEST_F(CClientRegistryTest, ObjectsFollowTheirCellsAsTheyMove) {
    CMapObject* unit = Make(CMapObjectManager::kHuman, 3, {15.4f, 0, 0});
    m_world.AddObject(unit);
    CClientObjectGrid& grid = m_world.GetGrid();
    struct Step {
        CVector to;
        int column; // −1: in no cell
        int row;
    };
    // Cells are 16 units wide: 40 / 16 gives column 2, 50 / 16 gives row 3, and 64 / 16 gives
    // column 4, past the last index 3. Steps build on each other, so the fourth one enters from
    // outside the grid.
    const Step steps[] = {
        {{15.45f, 3, 1}, 0, 0}, // less than a cell: position only
        {{15.6f, 0, 0}, 1, 0},  // 15.6 rounds to 16
        {{-1, 0, 0}, -1, -1},   // leaves the grid
        {{40, 50, 0}, 2, 3},    // comes back in
        {{64, 10, 0}, -1, -1},  // beyond the last column of a 4 × 4 grid
    };
    for (const Step& step : steps) {
        m_world.MoveInGrid(unit, step.to);
        EXPECT_EQ(unit->GetPosition(), step.to);
        // One entry in the whole grid, together with the check of the new cell, proves that the
        // old cell let go of the unit.
        EXPECT_EQ(grid.CountEntries(unit), step.column < 0 ? 0u : 1u) << step.to.x;
        if (step.column >= 0) {
            auto* cell = grid.GetCell({static_cast<uint32_t>(step.column), static_cast<uint32_t>(step.row)});
            ASSERT_NE(cell, nullptr);
            ASSERT_EQ(cell->size(), 1u);
            EXPECT_EQ(cell->front().Get(), unit);
        }
    }
    // The last step ended outside the grid, so only the object list still holds the unit.
    EXPECT_EQ(unit->GetRefCount(), 1);
    // 1e20 exceeds even a 64-bit integer, so it must yield no cell rather than an overflowed
    // index.
    EXPECT_EQ(grid.CellOf(1e20f, 0), std::nullopt);
}

TEST_F(CClientRegistryTest, AReconnectReleasesEveryEffectOnceAndSparesTheirHolders) {
    CEffectManager* effects = m_world.GetEffectManager();
    CPlayer* player = m_world.GetLocalPlayer();
    ASSERT_NE(effects, nullptr);
    ASSERT_NE(player, nullptr);
    auto make = [effects](int32_t key) {
        auto* effect = dynamic_cast<CEffectSound*>(effects->NewInstant(CEffectSound::kClassId, key));
        // An ASSERT macro returns void and cannot be used in a lambda that returns a pointer,
        // hence EXPECT.
        EXPECT_NE(effect, nullptr);
        return effect;
    };
    // As the client protocol keeps them: one reference in the player's table of known effects.
    CEffectSound* known = make(10);
    player->GetKnownEffects().SetAt(10, known);
    // A second holder keeps this one beyond the reset.
    CEffectSound* held = make(11);
    player->GetKnownEffects().SetAt(11, held);
    CObjectRef holder(held);
    // Nobody holds this one but the manager.
    make(12);
    CMapObject* leader = Make(CMapObjectManager::kTree, 77, {20, 20, 0});
    m_world.AddObject(leader);
    CEffectMoshka* flock = m_world.MakeFlock();
    flock->StartFlock(77);
    ASSERT_TRUE(flock->IsStarted());
    ASSERT_EQ(effects->GetInstanceCount(), 3u);

    CWorldServer server;
    server.Create();
    m_world.AttachConnection(server.GetLocalHost());

    EXPECT_EQ(player->GetKnownEffects().GetCount(), 0u);
    EXPECT_EQ(effects->FindInstant(10), nullptr);
    EXPECT_EQ(effects->FindInstant(12), nullptr);
    // Effects 10 and 12 went back to the pool; 11 is still out because of its holder.
    EXPECT_EQ(effects->GetPooledCount(CEffectSound::kClassId), 2u);
    // The held effect is whole for its holder and goes back at its last release.
    EXPECT_EQ(effects->FindInstant(11), held);
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_FALSE(flock->IsStarted());
    // The flock's leader has key 77, above the cut, so the reset removes it too; the flock must
    // not keep pointing at it.
    EXPECT_EQ(flock->GetLeaderKey(), -1);
    EXPECT_EQ(m_world.GetGrid2().CountEntries(nullptr), 0u);
    // Dropping the last reference sends effect 11 to the pool as well, raising the count from 2 to
    // 3. A double release during the reset would upset these numbers.
    holder.Assign(nullptr);
    EXPECT_EQ(effects->GetInstanceCount(), 0u);
    EXPECT_EQ(effects->GetPooledCount(CEffectSound::kClassId), 3u);
}

} // namespace
