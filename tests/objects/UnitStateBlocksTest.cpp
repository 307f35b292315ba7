/*
 * Checks that changes on a server unit reach its client copy through the replication stream. A
 * test sets values and marks blocks on the server unit, SendCreation or SendUpdate packs them and
 * feeds the bytes to the copy's UnpackState, and the test then reads the copy's getters or the
 * calls its parts noted. The cases cover the values that travel, the reactions a decode may cause,
 * owner changes, the range of action start ticks and messages that end too early.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "net/DeltaCoder.h"
#include "net/Player.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"
#include "support/TestUnitPart.h"
#include "support/UnitDatabases.h"

namespace {

// A client part that notes what the decoded blocks tell it.
class CNotedClientPart : public CTestUnitPart {
public:
    CNotedClientPart() : CTestUnitPart(61) {}
    int SelectWeapon(int32_t slot) override {
        events.push_back("select " + std::to_string(slot));
        return 1;
    }
    void OnHitLocationDamaged(int32_t location, float, uint32_t) override {
        events.push_back("hit " + std::to_string(location));
    }
    int UpdateWounds() override {
        events.push_back("wounds");
        return 0;
    }
    void OnLifeLost(float) override { events.push_back("life lost"); }
    // Keeps the latest ids instead of noting an event. An empty list means the decode handed over
    // no armour, which the weapon slot test relies on.
    void SetArmourIds(const int32_t* ids, int32_t count) override { armour.assign(ids, ids + count); }
    void SetWeaponIds(const int32_t*, int32_t) override { events.push_back("weapons"); }
    int OnEquipmentChanged() override {
        events.push_back("equipment");
        return 0;
    }
    void StartAction(int32_t) override { events.push_back("action"); }

    std::vector<std::string> events;
    std::vector<int32_t> armour;
};

// A server unit and its client copy: the copy is made as the client makes it (a fresh
// unit packed in full), then takes the server's creation image or its updates.
class UnitStateBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleUnits(GetUnitDatabase());
        // The parts and the manager are members of the fixture, not heap objects, so it holds a
        // reference of its own on each before anything else can take and drop one.
        m_serverPart.AddRef();
        m_clientPart.AddRef();
        m_objects.AddRef();
        m_objects.CreateForWorld(&m_owner);
        m_server = Make();
        m_server->SetSpecificPart(&m_serverPart);
        // The full pack sets the starting state that later changes are measured from, which lets a
        // test expect SentMask to name just the block it touched.
        m_server->PackFullState();
        m_client = Make();
        m_client->SetSpecificPart(&m_clientPart);
        m_client->PackFullState();
    }
    void TearDown() override {
        // The references go first, so units and items return to their managers while those still
        // work. The databases are emptied last.
        m_held.clear();
        m_objects.Destroy();
        GetUnitDatabase().Clear();
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }
    CUnit* Make() {
        auto* unit = static_cast<CUnit*>(m_objects.NewInstant(CMapObjectManager::kHuman));
        m_held.emplace_back(unit);
        return unit;
    }
    CItem* MakeItem(const char* name) {
        CItem* item = m_owner.items.CreateItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        m_held.emplace_back(item);
        item->durability = 10;
        return item;
    }
    // The creation image (every block changed since creation) to the copy.
    bool SendCreation() {
        m_server->PackChangedState();
        CMessageStream image(m_server->GetReplication().GetOutput1().Bytes());
        return m_client->UnpackState(0, image) == 1;
    }
    // The changes since the last pack to the copy.
    bool SendUpdate() {
        m_server->PackChangedState();
        CMessageStream update(m_server->GetReplication().GetOutput2().Bytes());
        return m_client->UnpackState(1, update) == 1;
    }
    // An update opens with a 16-bit mask, low byte first, one bit for each block it carries. Bytes
    // 08 01, for example, give 0x0108: blocks 3 and 8.
    uint16_t SentMask() const {
        auto bytes = m_server->GetReplication().GetOutput2().Bytes();
        return bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)) : 0;
    }

    CTestUnitPart m_serverPart{62};
    CNotedClientPart m_clientPart;
    CTestManagerOwner m_owner;
    CMapObjectManager m_objects;
    // Holds the references that keep the units and items alive until TearDown; m_server and
    // m_client are plain pointers that depend on it.
    std::vector<CObjectRef> m_held;
    CUnit* m_server = nullptr;
    CUnit* m_client = nullptr;
};

} // namespace

TEST_F(UnitStateBlocksTest, EveryBlockTravelsInTheCreationImageAndInAnUpdate) {
    for (const bool creation : {true, false}) {
        SCOPED_TRACE(creation ? "creation image" : "update");
        // Values built from n differ between the rounds, so the update cannot pass on what the
        // creation image left behind: the action is 5 and then 6, the start tick 1001 and then
        // 1002.
        const int32_t n = creation ? 1 : 2;
        m_server->GetPackedStats().SetByte(CPackedUnitStats::kStrength, static_cast<uint8_t>(30 + n));
        m_server->AddWeapon(MakeItem("sword.steel"));
        m_server->SetGaits(1, 3);
        m_server->SetCurrentWeaponSlot(0);
        m_server->SetAnimationClockMode(2);
        // 5 is 101 in three bits. Read back with the top bit as the sign it is 5 - 8 = -3; modes 0
        // to 3 would come through unchanged.
        m_server->SetMovementHoldMode(5);
        m_server->SetSecondStateFlag(true);
        m_server->SetAction(static_cast<uint8_t>(4 + n), 254, 1000 + n, 1);
        m_server->SetName("Bran" + std::to_string(n));
        m_server->GetMoveCommand().points.Append(3, 4);
        m_server->GetMoveCommand().SetPath(10.0f * n, 12);
        m_server->RestartMovement();
        m_server->SetSide(3);
        m_server->SetEnemySides(0x30u + n);
        m_server->GetDetectionMargins()[4] = 2.5f * n;
        m_server->SetAIMode(n + 4);
        for (int32_t block = 0; block < CUnit::kUnitStateBlocks; ++block) m_server->MarkChanged(block);

        ASSERT_TRUE(creation ? SendCreation() : SendUpdate());
        EXPECT_EQ(m_client->GetPackedStats().bytes, m_server->GetPackedStats().bytes);
        EXPECT_EQ(m_client->GetGait(), 1);
        EXPECT_EQ(m_client->GetSecondGait(), 3);
        EXPECT_EQ(m_client->GetAnimationClockMode(), 2);
        EXPECT_EQ(m_client->GetMovementHoldMode(), -3) << "3-bit fields arrive sign-extended";
        EXPECT_NE(m_client->GetSecondStateFlag(), 0);
        EXPECT_EQ(m_client->GetAction(), 4 + n);
        EXPECT_EQ(m_client->GetActionVariant(), 254);
        EXPECT_EQ(m_client->GetActionStartTick(), 1000 + n);
        EXPECT_STREQ(m_client->GetName(), ("Bran" + std::to_string(n)).c_str());
        EXPECT_EQ(m_client->GetMoveCommand().GetTargetPoint().x,
                  m_server->GetMoveCommand().GetTargetPoint().x);
        EXPECT_EQ(m_client->GetSide(), 3);
        EXPECT_EQ(m_client->GetEnemySides(), 0x30u + n);
        EXPECT_EQ(m_client->GetDetectionMargins()[4], 2.5f * n);
        EXPECT_EQ(m_client->GetAIMode(), n + 4);
        EXPECT_NE(std::ranges::find(m_clientPart.events, "weapons"), m_clientPart.events.end());
    }
}

TEST_F(UnitStateBlocksTest, AHiddenHelmetTravelsAsMinusOne) {
    CItem* helmet = MakeItem("helmet.iron");
    const int32_t type = CItemArmor::GetArmorType(helmet->GetId());
    ASSERT_EQ(type, 0);
    m_server->EquipItem(helmet);
    m_server->SetHelmetVisible(false);
    // Nothing is marked by hand, so equipping and hiding must do it themselves. The server slot
    // keeps the helmet: showing it again brings its id back without a new EquipItem.
    ASSERT_TRUE(SendUpdate());
    EXPECT_EQ(m_clientPart.armour.at(0), -1);
    m_server->SetHelmetVisible(true);
    ASSERT_TRUE(SendUpdate());
    EXPECT_EQ(m_clientPart.armour.at(0), static_cast<int32_t>(helmet->GetId()));
}

TEST_F(UnitStateBlocksTest, TheEnemyMaskArrivesFilteredAndTheFilterStaysOpen) {
    // 0x6 names sides 1 and 2 and the filter lets side 1 through, so 0x6 & 0x2 = 0x2 is sent. The
    // copy's own filter stays all ones and does not cut the mask a second time.
    m_server->SetEnemySides(0x6);
    m_server->SetEnemyFilter(0x2);
    ASSERT_TRUE(SendUpdate());
    EXPECT_EQ(m_client->GetEnemySides(), 0x2u);
    EXPECT_EQ(m_client->GetEnemyFilter(), 0xFFFFFFFFu);
}

TEST_F(UnitStateBlocksTest, OnlyANewWeaponSlotSelectsTheWeaponTwice) {
    m_server->SetCurrentWeaponSlot(2);
    m_server->MarkChanged(CUnit::kGaitBlock);
    m_clientPart.events.clear();
    ASSERT_TRUE(SendUpdate());
    EXPECT_EQ(SentMask(), 1u << CUnit::kGaitBlock);
    // The order is part of the check. The gait block travelled alone, so no armour ids came with
    // it.
    EXPECT_EQ(m_clientPart.events, (std::vector<std::string>{"select 2", "select -1", "equipment"}));
    EXPECT_TRUE(m_clientPart.armour.empty());
}

TEST_F(UnitStateBlocksTest, AWoundedCreationImageRebuildsWoundsOnceWithoutReactions) {
    CPackedUnitStats& stats = m_server->GetPackedStats();
    const size_t head = CPackedUnitStats::kLocations;
    stats.SetInt16(head + 24, 5);
    stats.SetInt16(head + 26, 20);
    // 0x14 is flags 0x4 and 0x10. In an update 0x4 reports a loss of life and 0x10 shows a number,
    // but a creation image must cause neither.
    stats.SetByte(CPackedUnitStats::kEventFlags, 0x14);
    m_server->MarkChanged(CUnit::kStatsBlock);
    ASSERT_TRUE(SendCreation());
    EXPECT_EQ(std::ranges::count(m_clientPart.events, "wounds"), 1);
    EXPECT_EQ(std::ranges::count(m_clientPart.events, "hit 0"), 0);
    EXPECT_EQ(std::ranges::count(m_clientPart.events, "life lost"), 0);

    // A later blow on the head reacts, and a life loss with flag 4 is told.
    m_clientPart.events.clear();
    // The fall from 5 to 2 between two decodes is what makes the copy report a hit at location 0.
    // The flags still hold 0x14, so the lower life is told too.
    stats.SetInt16(head + 24, 2);
    m_server->GetParams().life = 5;
    m_server->MarkChanged(CUnit::kStatsBlock);
    m_server->MarkChanged(CMapObject::kParamsBlock);
    ASSERT_TRUE(SendUpdate());
    EXPECT_EQ(std::ranges::count(m_clientPart.events, "hit 0"), 1);
    EXPECT_EQ(std::ranges::count(m_clientPart.events, "life lost"), 1);
}

// The client's map-object part notes the numbers it is asked to show.
class CNotedMapPart : public CMapObjectClientSpecific {
public:
    void ShowFlyingNumber(int32_t value, int32_t kind) override { numbers.emplace_back(value, kind); }
    std::vector<std::pair<int32_t, int32_t>> numbers;
};

TEST_F(UnitStateBlocksTest, LostLifeFliesOverTheCopyWithTheKindOfTheBlow) {
    CNotedMapPart mapPart;
    mapPart.AddRef();
    // This part joins m_clientPart rather than replacing it: the loop below expects numbers here
    // and "life lost" there from the same decode.
    m_client->SetSpecificPart(&mapPart);
    m_server->GetParams().maxLife = 200;
    m_server->GetParams().life = 200;
    m_server->MarkChanged(CMapObject::kParamsBlock);
    m_server->MarkChanged(CUnit::kStatsBlock);
    ASSERT_TRUE(SendCreation());
    EXPECT_TRUE(mapPart.numbers.empty()) << "the creation image shows nothing";
    struct SCase {
        int16_t life;
        uint8_t flags;
        bool shown;
        int32_t value, kind;
        bool lifeLost;
    };
    // The rows build on each other, as each loss is counted from the life before it: 200 - 140 =
    // 60, 140 - 120 = 20, 160 - 100 = 60. Moving a row changes what its neighbours must expect.
    const SCase cases[] = {
        {140, 0x4, true, 60, 4, true},    // life and blocks in one update: the loss counts
        {120, 0x3, true, 20, 3, false},   // bits 0 and 1 give kinds 1 and 2
        {120, 0x10, true, 0, 0, false},   // bit 4 shows even without a loss
        {160, 0x0, false, 0, 0, false},   // healed: nothing
        {100, 0x2, true, 60, 2, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.life);
        mapPart.numbers.clear();
        m_clientPart.events.clear();
        m_server->GetParams().life = c.life;
        m_server->GetPackedStats().SetByte(CPackedUnitStats::kEventFlags, c.flags);
        m_server->MarkChanged(CMapObject::kParamsBlock);
        m_server->MarkChanged(CUnit::kStatsBlock);
        ASSERT_TRUE(SendUpdate());
        if (c.shown) {
            ASSERT_EQ(mapPart.numbers.size(), 1u);
            EXPECT_EQ(mapPart.numbers[0], std::make_pair(c.value, c.kind));
        } else {
            EXPECT_TRUE(mapPart.numbers.empty());
        }
        EXPECT_EQ(std::ranges::count(m_clientPart.events, "life lost"), c.lifeLost ? 1 : 0);
    }
    // The map part is a local, so the copy must let go of it before it leaves scope.
    m_client->Destroy();
}

TEST_F(UnitStateBlocksTest, TheDownFlagMakesTheCopyDead) {
    EXPECT_FALSE(m_client->IsDead());
    m_server->SetDownFlag(true);
    m_server->MarkChanged(CUnit::kModeBlock);
    ASSERT_TRUE(SendUpdate());
    EXPECT_TRUE(m_client->IsDead());
}

TEST_F(UnitStateBlocksTest, AnActionTimedInTicksArrivesOneTickEarlier) {
    for (const int32_t mode : {0, 1}) {
        m_server->SetAnimationClockMode(mode);
        m_server->SetAction(7, 255, 500, 0);
        ASSERT_TRUE(SendUpdate());
        EXPECT_EQ(m_client->GetActionStartTick(), 500 - mode) << mode;
    }
}

TEST_F(UnitStateBlocksTest, AnActionStartTickFromTheServerIsHeldWithinTheTickRange) {
    // What the world's tick counter can reach: 2^30 ticks either way.
    constexpr int32_t most = 1 << 30;
    const std::pair<int32_t, int32_t> cases[] = {
        {INT32_MIN, -most}, {-most, -most}, {most, most}, {INT32_MAX, most}, {12, 12}};
    for (const int32_t mode : {0, 1}) {
        for (const auto& [sent, held] : cases) {
            m_server->SetAnimationClockMode(mode);
            m_server->SetAction(7, 255, sent, 0);
            ASSERT_TRUE(SendUpdate());
            // The tick is held within the range first and lowered by the mode afterwards:
            // INT32_MIN becomes -2^30 and then, in mode 1, -2^30 - 1. Subtracting first would
            // overflow on that input.
            EXPECT_EQ(m_client->GetActionStartTick(), held - mode) << sent << " mode " << mode;
        }
    }
}

TEST_F(UnitStateBlocksTest, AnOwnerOfAnotherPlayerIsNotKeptAndMinusOneLeavesTheOwner) {
    CPlayer other;
    other.Create();
    m_server->SetParty(&other);
    ASSERT_TRUE(SendUpdate());
    EXPECT_FALSE(m_client->HasParty());

    CPlayer local;
    local.Create();
    // The copy gets an owner so that the next update has one to take away. Both ends of the link
    // must go: the copy's owner and the player's record of the unit.
    m_client->SetParty(&local);
    m_server->SetParty(nullptr);
    ASSERT_TRUE(SendUpdate());
    EXPECT_FALSE(m_client->HasParty());
    EXPECT_FALSE(local.HasUnit(m_client->GetKey()));
    other.Destroy();
    local.Destroy();
}

TEST_F(UnitStateBlocksTest, ABlockCutShortFailsTheDecodeWithoutReadingPastTheMessage) {
    m_server->SetName("A rather long name for a unit");
    m_server->MarkChanged(CUnit::kNameBlock);
    m_server->MarkChanged(CUnit::kAIModeBlock);
    m_server->PackChangedState();
    std::vector<uint8_t> bytes(m_server->GetReplication().GetOutput2().Bytes().begin(),
                               m_server->GetReplication().GetOutput2().Bytes().end());
    // Cutting starts after the two mask bytes, so the copy is told to expect blocks whose data is
    // missing or partial. The span ends exactly at the cut, down to one missing byte.
    for (size_t cut = 2; cut < bytes.size(); ++cut) {
        CMessageStream shortened(std::span<const uint8_t>(bytes.data(), cut));
        EXPECT_EQ(m_client->UnpackState(1, shortened), 0) << cut;
    }
}
