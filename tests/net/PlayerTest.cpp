#include "net/Player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Stream.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "net/NetHost.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "support/SampleDatabases.h"

namespace {

using ::testing::ElementsAre;

// Makes a new T whatever the creation key, so one template serves for objects and for halves. The
// key passed to NewInstant still matters to the player, which tells item kinds apart by it.
template <class T> class CTestManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CTestManager"; }
    int GetClassId() const override { return 999; }
    CBaseObject* CreateInstant(int32_t /*creationKey*/) override { return new T; }
};

class CTestObject : public CBaseObject {
public:
    int Create() override {
        ticksLeft = 0;
        return 1;
    }
    void Destroy() override {}
    // Returns the count before lowering it and stays at 0 once there: from 2 the calls give 2, 1,
    // 0, 0.
    int Segment() override { return ticksLeft > 0 ? ticksLeft-- : 0; }
    const char* GetClassName() const override { return "CTestObject"; }
    int GetClassId() const override { return 0; }
    int ticksLeft = 0;
};

// Global because managers create the halves without arguments, leaving no way to hand them a log.
// It is set only while a PlayerTest runs; otherwise Log drops its lines.
std::vector<std::string>* g_log = nullptr;

void Log(std::string line) {
    if (g_log) g_log->push_back(std::move(line));
}

// A half that writes every notification into the test's log.
class CLoggingHalf : public CPlayerConnection {
public:
    const char* GetClassName() const override { return "CLoggingHalf"; }
    int GetClassId() const override { return 0; }
    void OnObjectsForgotten() override { Log("forgotten"); }
    // Called both when a unit is added and when it is removed, so the two give the same line.
    void OnUnitMapChanged(CBaseObject* unit) override { Log("units " + std::to_string(unit->GetKey())); }
    // Reads the connection at the moment of the call, which shows that the player has already
    // stored the new pipe, or none, by the time it reports.
    void OnPipeAttached() override {
        Log(std::string("attached ") + (GetPlayer()->GetConnection() ? "pipe" : "none"));
    }
    void OnPipeDetached() override { Log("detached"); }
    void OnItemsAdded(std::span<CBaseObject* const> items, int flag) override {
        Log("items added " + std::to_string(items.size()) + " " + std::to_string(flag));
    }
    void OnItemsCleared() override { Log("items cleared"); }
    void OnItemRemoved(CBaseObject* item) override { Log("item removed " + std::to_string(item->GetKey())); }
    void OnItemWatched(CBaseObject* item) override { Log("watched " + std::to_string(item->GetKey())); }
    void PreStep() override { Log("prestep"); }
};

// A pipe that reports being closed and freed.
class CLoggingPipe : public CNetPipe {
public:
    explicit CLoggingPipe(std::string name) : m_name(std::move(name)) {}
    // Logged when the last reference goes, apart from "closed", so a test can see both the order
    // of the two and a pipe that is closed but still held.
    ~CLoggingPipe() override { Log("freed " + m_name); }
    void Reset() override {}
    CLoggingPipe* Clone() const override { return new CLoggingPipe(m_name); }
    bool IsOpen() override { return true; }
    bool IsConnected() override { return true; }
    bool HasMessage() override { return false; }
    void Close() override { Log("closed " + m_name); }

private:
    std::string m_name;
};

// Units, items and their item ids for the player.
class CTestServices : public CPlayerWorldServices {
public:
    // Logs before calling the base version, so this line comes ahead of the "units" line that the
    // removal causes.
    void LeaveParty(CPlayer& player, CBaseObject& unit) override {
        Log("leaves party " + std::to_string(unit.GetKey()));
        CPlayerWorldServices::LeaveParty(player, unit);
    }
    // The saved word plays two parts for a unit: the value 1 marks it for release, and any value
    // doubles as the id of the one item it carries. For an item the same word is its item id.
    bool HasReleaseFlag(const CBaseObject& unit) override { return unit.GetSavedWord() == 1; }
    bool CarriesItem(const CBaseObject& unit, uint32_t itemId) override {
        return static_cast<uint32_t>(unit.GetSavedWord()) == itemId;
    }
    std::optional<uint32_t> GetItemId(const CBaseObject& item) override {
        return static_cast<uint32_t>(item.GetSavedWord());
    }
};

// One world's managers: objects, protocol halves and players (torn down first).
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = &m_log;
        m_objects.Create();
        m_halves.Create();
        m_players.Create();
        // Has to come before CreatePlayer, which takes the player's half from this manager.
        m_players.SetHalfManager(&m_halves);
        m_players.SetServices(&m_services);
        m_player = m_players.CreatePlayer();
        // Drops whatever creating the player logged, so each test starts from an empty log.
        m_log.clear();
    }
    void TearDown() override {
        m_players.ReleaseInstance(m_player);
        m_players.Destroy();
        // Cleared last, since releasing the player may still log, and before the fixture with its
        // log goes away.
        g_log = nullptr;
    }
    // The object comes without a reference; the first set that takes it holds the only one unless
    // the test adds its own.
    CTestObject* NewObject(int32_t creationKey = 1) {
        return static_cast<CTestObject*>(m_objects.NewInstant(creationKey));
    }

    std::vector<std::string> m_log;
    CTestManager<CTestObject> m_objects;
    CTestManager<CLoggingHalf> m_halves;
    CTestServices m_services;
    CPlayerManager m_players;
    CPlayer* m_player = nullptr;
};

TEST_F(PlayerTest, ConnectionChangesRunInOrder) {
    m_player->SetConnection(new CLoggingPipe("first"));
    // There was no pipe before, so nothing is detached or closed.
    EXPECT_THAT(m_log, ElementsAre("forgotten", "attached pipe"));

    m_log.clear();
    m_player->RegisterUnit(NewObject());
    m_log.clear();
    m_player->SetConnection(new CLoggingPipe("second"));
    // The order matters: the half hears of the detach first, the units leave, the replicated
    // objects are forgotten, and only then is the old pipe closed and freed. The attach comes
    // last, when nothing of the old connection is left.
    EXPECT_THAT(m_log, ElementsAre("detached", "leaves party 1", "units 1", "forgotten", "closed first",
                                   "freed first", "attached pipe"));

    m_log.clear();
    m_player->SetConnection(nullptr);
    // The unit left with the previous change, so no party line appears this time.
    EXPECT_THAT(m_log,
                ElementsAre("detached", "forgotten", "closed second", "freed second", "attached none"));
    EXPECT_EQ(m_player->GetConnection(), nullptr);

    m_log.clear();
    m_player->SetConnection(nullptr);
    EXPECT_THAT(m_log, ElementsAre("forgotten", "attached none")) << "no pipe, no detach";
}

TEST_F(PlayerTest, CloseConnectionDoesNotReportAnAttach) {
    m_player->SetConnection(new CLoggingPipe("only"));
    m_log.clear();
    m_player->CloseConnection();
    // The same steps as setting no connection, without the closing "attached none".
    EXPECT_THAT(m_log, ElementsAre("detached", "forgotten", "closed only", "freed only"));
}

TEST_F(PlayerTest, AttachingTheHeldPipeAgainKeepsItAlive) {
    auto* pipe = new CLoggingPipe("same");
    m_player->SetConnection(pipe);
    m_log.clear();
    m_player->SetConnection(pipe);
    // Neither "closed" nor "freed" appears. The player has the only reference, so letting go of
    // the pipe before taking it again would destroy it.
    EXPECT_THAT(m_log, ElementsAre("detached", "forgotten", "attached pipe"));
    EXPECT_EQ(m_player->GetConnection(), pipe);
    EXPECT_EQ(pipe->GetRefCount(), 1);
}

TEST_F(PlayerTest, DetachClosesQueuePairForTheServerSide) {
    COwningPtr<CLocalNetHost> host;
    host.Take(new CLocalNetHost);
    // The player gets one end of the pair; the other waits at the host until its new connections
    // are taken.
    m_player->SetConnection(CLocalNetHost::CreatePipePair(host.Get()));
    CNetPipeList taken;
    host->TakeNewConnections(taken);
    // A borrowed pointer, valid for as long as the list holds its reference.
    CNetPipe* serverEnd = taken.front().Get();
    EXPECT_TRUE(serverEnd->IsOpen());
    m_player->SetConnection(nullptr);
    EXPECT_FALSE(serverEnd->IsOpen());
    // The one reference left is the list's own.
    EXPECT_EQ(serverEnd->GetRefCount(), 1) << "the closed pair let go of each other";
}

TEST_F(PlayerTest, UnitRegisteredTwiceIsRegisteredOnce) {
    CTestObject* unit = NewObject();
    m_player->RegisterUnit(unit);
    m_player->RegisterUnit(unit);
    EXPECT_THAT(m_log, ElementsAre("units 1"));
    // One reference, not two: the second registration neither holds the unit again nor reports it.
    EXPECT_EQ(unit->GetRefCount(), 1);
    EXPECT_EQ(m_player->GetUnits().GetCount(), 1u);

    m_player->UnregisterUnit(unit);
    m_player->UnregisterUnit(unit);
    // The second line is from the first removal; removing a unit that is not there is silent.
    EXPECT_THAT(m_log, ElementsAre("units 1", "units 1"));
    EXPECT_FALSE(m_player->HasUnit(unit->GetKey()));
}

TEST_F(PlayerTest, ClearEmptiesEverySetAndReleasesEachReferenceOnce) {
    CTestObject* unit = NewObject();
    CTestObject* known = NewObject();
    CTestObject* effect = NewObject();
    CTestObject* item = NewObject();
    unit->AddRef(); // the test's own hold on every object
    known->AddRef();
    effect->AddRef();
    item->AddRef();
    m_player->RegisterUnit(unit);
    m_player->GetKnownObjects().SetAt(known->GetKey(), known);
    m_player->GetKnownEffects().SetAt(effect->GetKey(), effect);
    CBaseObject* items[] = {item};
    m_player->AddItems(items, 1);
    // The item is now both among the player's items and on the watch list, so Clear has to undo
    // both without releasing it twice.
    m_player->WatchItem(item);

    m_player->Clear();
    for (CTestObject* object : {unit, known, effect, item}) {
        // Back to the test's own hold: a higher count would mean a set kept its reference, a lower
        // one that it let go twice.
        EXPECT_EQ(object->GetRefCount(), 1);
        object->Release();
    }
    EXPECT_EQ(m_player->GetUnits().GetCount(), 0u);
    EXPECT_EQ(m_player->GetKnownObjects().GetCount(), 0u);
    EXPECT_TRUE(m_player->GetItems().IsEmpty());
    EXPECT_TRUE(m_player->GetWatchedItems().empty());
    EXPECT_EQ(m_log.back(), "forgotten");
}

TEST_F(PlayerTest, ItemsAreReportedBeforeTheyChange) {
    CTestObject* a = NewObject(CPlayerWorldServices::kItemCreationKey);
    CTestObject* b = NewObject(CPlayerWorldServices::kItemCreationKey);
    CTestObject* other = NewObject(5);
    a->SetSavedWord(700);
    b->SetSavedWord(701);
    // The same id as item a, and it stands first in the list, but its creation key is 5. A search
    // by id that ignored the kind would remove this one instead.
    other->SetSavedWord(700);
    // The keys are turned into text now, since removal may drop the last reference to an object.
    const std::string aKey = std::to_string(a->GetKey()), otherKey = std::to_string(other->GetKey());
    CBaseObject* items[] = {other, a, b};
    m_player->AddItems(items, 0);
    EXPECT_TRUE(m_player->HasItem(701));
    EXPECT_FALSE(m_player->HasItem(702));

    EXPECT_TRUE(m_player->RemoveItem(700)) << "matched by item id among items of the item kind";
    EXPECT_FALSE(m_player->RemoveItem(999));
    const int32_t otherKeyValue = other->GetKey();
    // Removal by key does not look at the kind, so the object that the id search passed over is
    // found here.
    EXPECT_TRUE(m_player->RemoveItemByKey(otherKeyValue));
    EXPECT_FALSE(m_player->RemoveItemByKey(otherKeyValue));
    m_player->RemoveAllItems();
    // The failed removals leave no line, and clearing reports once for the whole list, not once
    // for each item.
    EXPECT_THAT(m_log, ElementsAre("items added 3 0", "item removed " + aKey, "item removed " + otherKey,
                                   "items cleared"));
}

TEST_F(PlayerTest, HasItemLooksIntoUnits) {
    CTestObject* unit = NewObject();
    unit->SetSavedWord(42);
    m_player->RegisterUnit(unit);
    // The player has no items of its own here, so the answer comes from the unit alone.
    EXPECT_TRUE(m_player->HasItem(42));
}

TEST_F(PlayerTest, WithoutInstalledServicesItemIdsComeFromTheItems) {
    // With none installed the player falls back on services that read the real item and unit
    // classes, so this test needs real items in place of the test objects.
    m_players.SetServices(nullptr);
    CBaseManager* items = m_player->GetParty().GetItemManager();
    ASSERT_NE(items, nullptr);
    auto* quest = static_cast<CItem*>(items->NewInstant(CItem::kQuest));
    auto* quick = static_cast<CItem*>(items->NewInstant(CItem::kQuick));
    quest->SetId(0x00070001);
    quick->SetId(0x00080001);
    // The quick item comes first, so the search has to go on past it to reach the quest item.
    CBaseObject* listed[] = {quick, quest};
    m_player->AddItems(listed, 0);
    EXPECT_TRUE(m_player->HasItem(0x00070001));
    EXPECT_FALSE(m_player->HasItem(0x00080001)) << "only quest items are matched by id";

    CMapObjectManager objects;
    objects.Create();
    auto* unit = static_cast<CUnit*>(objects.NewInstant(CMapObjectManager::kHuman));
    auto* carried = static_cast<CItem*>(items->NewInstant(CItem::kQuick));
    carried->SetId(0x00090002);
    unit->AddCarriedItem(carried);
    m_player->RegisterUnit(unit);
    // The carried item is a quick one, so the restriction to quest items applies to the player's
    // own list and not to what units carry.
    EXPECT_TRUE(m_player->HasItem(0x00090002)) << "a unit's carried item counts";

    EXPECT_TRUE(m_player->RemoveItem(0x00070001));
    EXPECT_FALSE(m_player->HasItem(0x00070001));
    // The unit belongs to the local manager, which goes away before the player does, so the player
    // has to let go of it here.
    m_player->UnregisterUnit(unit);
    m_player->RemoveAllItems();
}

TEST_F(PlayerTest, WatchedItemAtItsMaximumIsDroppedInTheSameTick) {
    // Watched items are the party's own, ticked until their magic energy is full.
    CBaseManager* items = m_player->GetParty().GetItemManager();
    ASSERT_NE(items, nullptr);
    auto* still = static_cast<CItem*>(items->NewInstant(CItem::kQuick));
    auto* done = static_cast<CItem*>(items->NewInstant(CItem::kQuick));
    // One item begins empty and far from its maximum of 100, the other 1 short of its maximum of
    // 10, so just the second one fills up within the test.
    still->maxMagicEnergy = 100.0f;
    still->magicEnergy = 0.0f;
    still->regenerationRate = 0.01f;
    done->maxMagicEnergy = 10.0f;
    done->magicEnergy = 9.0f;
    done->regenerationRate = 0.1f;
    m_player->WatchItem(still);
    m_player->WatchItem(done);
    // Watching an item again does not list it twice, but the half is told again, which the count
    // of 2 at the end confirms.
    m_player->WatchItem(done);
    EXPECT_EQ(m_player->GetWatchedItems().size(), 2u);

    m_player->PreStep(); // done fills up and answers 1
    // The tick that fills an item still keeps it; it is dropped by the next one, which finds it
    // already full.
    EXPECT_EQ(m_player->GetWatchedItems().size(), 2u);
    m_player->PreStep(); // done is at its maximum
    EXPECT_THAT(m_player->GetWatchedItems(), ElementsAre(still->GetKey()));
    EXPECT_EQ(m_log.back(), "prestep");
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "watched " + std::to_string(done->GetKey())), 2);
}

TEST_F(PlayerTest, FlaggedUnitsLeaveTheParty) {
    CTestObject* keep = NewObject();
    CTestObject* go = NewObject();
    // In these test services a saved word of 1 is the release flag; the other unit keeps the
    // default and stays.
    go->SetSavedWord(1);
    m_player->RegisterUnit(keep);
    m_player->RegisterUnit(go);
    m_player->ReleaseFlaggedUnits();
    EXPECT_TRUE(m_player->HasUnit(keep->GetKey()));
    EXPECT_FALSE(m_player->HasUnit(go->GetKey()));
}

TEST_F(PlayerTest, ForgettingAsksForEverythingAgain) {
    CTestObject* known = NewObject();
    m_player->GetKnownObjects().SetAt(known->GetKey(), known);
    m_player->ForgetReplicatedObjects();
    EXPECT_EQ(m_player->GetKnownObjects().GetCount(), 0u);
    // All 32 bits are set, so every kind of update is pending again.
    EXPECT_EQ(m_player->GetPendingUpdates(), 0xFFFFFFFFu);
    EXPECT_THAT(m_log, ElementsAre("forgotten"));
}

TEST_F(PlayerTest, LeaderIsTheFirstHerosUnit) {
    CTestObject* unit = NewObject();
    // A party without heroes has no leader, whatever the unit.
    EXPECT_FALSE(m_player->IsLeader(unit));
    CParty party;
    // The named prototypes do not exist, so the hero's key is set by hand to match the unit. The
    // second hero's 77 belongs to no unit in the test.
    party.AddHero("Leader", "no such prototype", "")->key = unit->GetKey();
    party.AddHero("Second", "no such prototype", "")->key = 77;
    m_player->SetParty(party);
    EXPECT_TRUE(m_player->IsLeader(unit));
    EXPECT_EQ(m_player->GetParty().GetHeroCount(), 2u);
}

TEST_F(PlayerTest, ManagerFindsAndRekeysPlayers) {
    EXPECT_EQ(m_players.FindPlayerById(0), m_player);
    m_player->SetId(12);
    // Lookup by id follows a change of id at once: the player is found under 12 and no longer
    // under 0.
    EXPECT_EQ(m_players.FindPlayerById(12), m_player);
    EXPECT_EQ(m_players.FindPlayerById(0), nullptr);
    // Rekeying has to change the player's own key, the manager's entry for it and the highest key
    // together, or later lookups and new keys would disagree.
    m_players.RekeyPlayer(m_player, 5000);
    EXPECT_EQ(m_player->GetKey(), 5000);
    EXPECT_EQ(m_players.FindInstant(5000), m_player);
    EXPECT_GE(m_players.GetHighestKey(), 5000);
}

// In C++ the remainder of a negative number is negative or zero, so a key reduced that way without
// adjustment could point before the first bucket. The keys cover far negative, small and very
// large values.
TEST(ObjectKeyMapTest, NegativeKeysShareBucketsSafely) {
    CTestManager<CTestObject> objects;
    objects.Create();
    // Declared after the manager, so it is destroyed first and lets go of its objects while the
    // manager still exists.
    CObjectKeyMap map;
    std::vector<CBaseObject*> entered;
    for (int32_t key : {-100000, -1, 0, 99, 100, 2000000000}) {
        CBaseObject* object = objects.NewInstant(1);
        map.SetAt(key, object);
        entered.push_back(object);
    }
    EXPECT_EQ(map.GetCount(), 6u);
    EXPECT_EQ(map.GetHighestKey(), 2000000000);
    EXPECT_EQ(map.Lookup(-100000), entered[0]);
    EXPECT_EQ(map.Lookup(100), entered[4]);
    EXPECT_TRUE(map.RemoveKey(-1));
    EXPECT_FALSE(map.RemoveKey(-1));
    map.SetAt(0, entered[5]); // replaces and releases the earlier entry
    // The same object is held under 2000000000 and now under 0 too, with one reference for each
    // key.
    EXPECT_EQ(entered[5]->GetRefCount(), 2);
    map.SetAt(0, nullptr); // storing none removes the key
    EXPECT_EQ(map.Lookup(0), nullptr);
    // Removing key 0 gives back just that key's reference; the entry under 2000000000 remains.
    EXPECT_EQ(entered[5]->GetRefCount(), 1);
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0u);
}

// A world of either kind: its specific-part manager makes that world's half.
template <class THalf> struct WorldKind { using Half = THalf; };

// Has no members, as it exists only to run the test below once for each kind of world. The half
// class comes in through the nested name of the WorldKind tag.
template <class T> class PlayerManagerKindTest : public ::testing::Test {};
using WorldKinds = ::testing::Types<WorldKind<CPlayerClient>, WorldKind<CPlayerServer>>;
TYPED_TEST_SUITE(PlayerManagerKindTest, WorldKinds);

TYPED_TEST(PlayerManagerKindTest, CreatePlayerMakesThatWorldsHalf) {
    using Half = typename TypeParam::Half;
    CTestManager<Half> halves;
    halves.Create();
    CPlayerManager players;
    players.Create();
    players.SetHalfManager(&halves);

    CPlayer* player = players.CreatePlayer();
    EXPECT_EQ(player->GetId(), 0);
    // Creation itself leaves one reference, which ReleaseInstance gives back.
    EXPECT_EQ(player->GetRefCount(), 1);
    EXPECT_EQ(player->GetCreationKey(), CPlayer::kCreationKey);
    EXPECT_STREQ(player->GetClassName(), "CPlayer");
    EXPECT_EQ(player->GetClassId(), 15);
    auto* half = dynamic_cast<Half*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->GetCreationKey(), 73);
    // Player and half point at each other from the start, so a half can reach its player's state
    // without any further setup.
    EXPECT_EQ(half->GetPlayer(), player);
    EXPECT_EQ(half->GetRefCount(), 1);
    EXPECT_EQ(half->GetState(), 0);

    players.ReleaseInstance(player);
    EXPECT_EQ(half->GetPlayer(), nullptr) << "the released player let go of its half";
    EXPECT_EQ(halves.GetInstanceCount(), 0u);
    players.Destroy();
}

// One player of a server world's manager, with its server half and a created party;
// the item and spell databases are filled for the test and emptied after it.
class ServerPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled before anything makes an item, because items made by name take their data from
        // these databases. They are global, hence the clearing at the end.
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        halves.Create();
        players.Create();
        players.SetHalfManager(&halves);
        player = players.CreatePlayer();
        half = static_cast<CPlayerServer*>(player->GetHalf());
        // Creating the player may have created the party already; it is made here only when it is
        // missing.
        if (!player->GetParty().IsCreated()) player->GetParty().Create();
    }
    void TearDown() override {
        // The player goes first, along with its party and items, while the databases they were
        // made from are still filled.
        players.ReleaseInstance(player);
        players.Destroy();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }

    CTestManager<CPlayerServer> halves;
    CPlayerManager players;
    CPlayer* player = nullptr;
    CPlayerServer* half = nullptr;
};

// Items handed to a player in the world go out with the spells they carry, ahead of the
// items: the client links an item to its spell by key as it reads it, and a spell item
// without its spell has no name to show where the items are told as picked up.
TEST_F(ServerPlayerTest, ItemsHandedToAPlayerGoOutWithTheirSpells) {
    // Puts the half straight into the in-world state, without a login, so that handed items are
    // sent.
    half->SetState(CPlayerServer::kInWorld);
    CParty& party = player->GetParty();
    CItem* sword = party.GetItemManager()->CreateItemByName("Sword . STEEL [fireball{a}]");
    ASSERT_NE(sword, nullptr);
    ASSERT_NE(sword->GetSpell(), nullptr);
    // Keeps the sword alive for the checks at the end, independent of what the player does with
    // it.
    CObjectRef hold(sword);
    CBaseObject* const given[] = {sword};
    player->AddItems(given, 0);

    using namespace SubPackets;
    // Reads the queued bytes in sending order. Each message is an id byte and then its payload, so
    // a payload read to the wrong length would also fail the next id check.
    CMemoryStream out(half->GetOutgoing().ToVector());
    ASSERT_EQ(out.ReadUInt8(), ToClient::SItemSpells::kId);
    ToClient::SItemSpells lists;
    ASSERT_TRUE(ReadPayload(out, lists));
    // The spell list is a block of bytes inside the message, with a layout of its own, so it gets
    // a second stream.
    CMemoryStream block(lists.block.bytes);
    ASSERT_EQ(block.ReadUInt8(), 1) << "a spell first";
    EXPECT_EQ(block.ReadInt32(), sword->GetSpell()->GetKey());
    ASSERT_EQ(out.ReadUInt8(), ToClient::SItemsGiven::kId);
    ToClient::SItemsGiven told;
    ASSERT_TRUE(ReadPayload(out, told));
    // The second message carries just the item's key; what the client needs to know about the
    // spell went ahead of it.
    EXPECT_THAT(told.items.keys, ElementsAre(sword->GetKey()));
}

TEST(PlayerManagerTest, ServerWideCommandsReachEveryServerHalf) {
    CTestManager<CPlayerServer> halves;
    halves.Create();
    CPlayerManager players;
    players.Create();
    players.SetHalfManager(&halves);
    CPlayer* first = players.CreatePlayer();
    CPlayer* second = players.CreatePlayer();
    players.SendScriptValueToAll(0, 0x01020304);
    players.SendInterfaceCommandToAll(0, "autosave");
    // Both commands stand in one buffer in the order they were sent, 18 opening the first and 19
    // the second. The value 0x01020304 goes low byte first, as 4, 3, 2, 1, and the text ends with
    // a zero byte.
    const std::vector<uint8_t> expected = {18, 0, 4, 3, 2, 1, 19, 'a', 'u', 't', 'o', 's', 'a', 'v', 'e', 0};
    for (CPlayer* player : {first, second}) {
        EXPECT_EQ(static_cast<CPlayerServer*>(player->GetHalf())->GetOutgoing().ToVector(), expected);
        players.ReleaseInstance(player);
    }
    players.Destroy();
}

} // namespace

// A watched item goes out with the value it has now, both when it is first watched and
// in the periodic resend; the client shows that value in place of its own.
TEST_F(ServerPlayerTest, AWatchedItemGoesOutWithItsCurrentValue) {
    CItem* sword = player->GetParty().GetItemManager()->CreateItemByName("Sword . STEEL");
    ASSERT_NE(sword, nullptr);
    CObjectRef hold(sword);
    // Current and maximum values differ, so sending the maximum by mistake would show as 40 where
    // 12.5 is expected.
    sword->maxDurability = 40.0f;
    sword->durability = 12.5f;
    player->WatchItem(sword);
    // Watching has already queued one message and this queues a second, so the loop below reads
    // two equal messages from the same stream.
    half->SendWatchedItems();

    using namespace SubPackets;
    CMemoryStream out(half->GetOutgoing().ToVector());
    for (const char* when : {"when watched", "when resent"}) {
        ASSERT_EQ(out.ReadUInt8(), ToClient::SWatchedItemValue::kId) << when;
        ToClient::SWatchedItemValue told;
        ASSERT_TRUE(ReadPayload(out, told)) << when;
        EXPECT_EQ(told.item, sword->GetKey()) << when;
        EXPECT_FLOAT_EQ(told.value, 12.5f) << when;
    }
}
