/*
 * Checks the directed relations between sides: the allied and hostile bit masks, how they reach
 * live units, provocation, and the saved form. The fixture makes units in its own object manager
 * and attaches that manager to the table, so a SetRelation whose last argument is true, or a
 * ProvokeSide, shows in those units' enemy masks. With false as the last argument only the table
 * changes. In each mask bit n stands for side n.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Stream.h"
#include "net/Player.h"
#include "objects/MapObject.h"
#include "support/TestUnitPart.h"
#include "units/RelationTable.h"

namespace {

class RelationTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_part.AddRef();
        m_objects.Create();
        m_table.Reset();
        m_table.AttachUnits(&m_objects);
    }
    void TearDown() override { m_objects.Destroy(); }

    CUnit* MakeUnit(int32_t side) {
        auto* unit = static_cast<CUnit*>(m_objects.NewInstant(CMapObjectManager::kHuman));
        unit->SetSide(side);
        // Clears the dirty marks that creation and SetSide may have left, so that a block found
        // dirty later was marked by the call under test.
        unit->GetReplication().Reset();
        return unit;
    }

    CTestUnitPart m_part;
    CMapObjectManager m_objects;
    CRelationTable m_table;
};

} // namespace

TEST_F(RelationTableTest, ResetAlliesEverySideWithItselfOnly) {
    EXPECT_EQ(m_table.GetRelation(3, 3), CRelationTable::kAlly);
    EXPECT_EQ(m_table.GetRelation(3, 4), CRelationTable::kNeutral);
    EXPECT_EQ(m_table.GetAlliedMask(31), 0x80000000u);
    EXPECT_EQ(m_table.GetHostileMask(31), 0u);
}

TEST_F(RelationTableTest, SidesOutsideTheTable) {
    for (int side : {-1, 32, 255}) {
        // Outside 0..31 the hostile mask names all 32 sides, yet GetRelation below still answers
        // neutral, even after a SetRelation on that side.
        EXPECT_EQ(m_table.GetHostileMask(side), 0xFFFFFFFFu) << side;
        m_table.SetRelation(side, 1, CRelationTable::kEnemy, false);
        EXPECT_EQ(m_table.GetRelation(side, 1), CRelationTable::kNeutral) << side;
    }
    // The second side is taken modulo 32.
    m_table.SetRelation(2, 33, CRelationTable::kEnemy, false);
    // 33 modulo 32 is 1, so the bit set is 1 << 1 = 0x2.
    EXPECT_EQ(m_table.GetHostileMask(2), 0x2u);
    EXPECT_EQ(m_table.GetRelation(2, 1), CRelationTable::kEnemy);
    // A relation code outside 0..2 changes nothing.
    m_table.SetRelation(2, 5, 7, false);
    EXPECT_EQ(m_table.GetRelation(2, 5), CRelationTable::kNeutral);
}

TEST_F(RelationTableTest, RelationsAreDirected) {
    m_table.SetRelation(1, 2, CRelationTable::kEnemy, false);
    EXPECT_EQ(m_table.GetRelation(1, 2), CRelationTable::kEnemy);
    EXPECT_EQ(m_table.GetRelation(2, 1), CRelationTable::kNeutral);
}

TEST_F(RelationTableTest, EnemyThenAllyLeavesOnlyTheAllyBitAndRefreshedUnitsFollow) {
    CUnit* member = MakeUnit(1);
    CUnit* other = MakeUnit(2);
    member->SetSpecificPart(&m_part);
    m_table.SetRelation(1, 2, CRelationTable::kEnemy, true);
    EXPECT_EQ(member->GetEnemySides(), 0x4u);
    EXPECT_EQ(other->GetEnemySides(), 0u) << "only units of the first side change";

    member->GetReplication().Reset();
    // The first SetRelation may have set both marks. They are cleared here, so the checks below
    // show that the second call sets them itself.
    member->SetFlags(member->GetFlags() & ~ObjectFlag::kRelationsChanged);
    m_table.SetRelation(1, 2, CRelationTable::kAlly, true);
    // 0x6 is 0x2 | 0x4: side 1 stays its own ally and gains side 2.
    EXPECT_EQ(m_table.GetAlliedMask(1), 0x6u);
    EXPECT_EQ(m_table.GetHostileMask(1), 0u);
    EXPECT_EQ(member->GetEnemySides(), 0u);
    EXPECT_TRUE(member->GetReplication().GetDirtyMask() & (1u << CUnit::kSideBlock));
    EXPECT_TRUE(member->GetFlags() & ObjectFlag::kRelationsChanged);
    EXPECT_EQ(m_part.log.back(), "enemies");

    // Without refresh the units keep their masks.
    m_table.SetRelation(1, 3, CRelationTable::kEnemy, false);
    EXPECT_EQ(member->GetEnemySides(), 0u);
}

TEST_F(RelationTableTest, ProvokingMakesTheVictimAndItsPartyHostile) {
    CUnit* attacker = MakeUnit(4);
    CUnit* victim = MakeUnit(6);
    CUnit* friendOfVictim = MakeUnit(6);
    CPlayer player;
    player.Create();
    victim->SetParty(&player);
    friendOfVictim->SetParty(&player);

    m_table.ProvokeSide(attacker, victim);
    EXPECT_EQ(victim->GetEnemySides(), 1u << 4);
    EXPECT_EQ(friendOfVictim->GetEnemySides(), 1u << 4);
    EXPECT_EQ(attacker->GetEnemySides(), 0u);
    // A null on either end has to be tolerated; getting past these two calls is the whole check.
    m_table.ProvokeSide(nullptr, victim);
    m_table.ProvokeSide(attacker, nullptr);

    // A victim allied with the attacker's side is not provoked.
    CUnit* ally = MakeUnit(7);
    m_table.SetRelation(7, 4, CRelationTable::kAlly, false);
    ally->GetReplication().Reset();
    m_table.ProvokeSide(attacker, ally);
    EXPECT_EQ(ally->GetEnemySides(), 0u);
    EXPECT_EQ(ally->GetReplication().GetDirtyMask(), 0u);
    player.Destroy();
}

TEST_F(RelationTableTest, SavedFormIs256BytesAndRoundTrips) {
    m_table.SetRelation(0, 31, CRelationTable::kEnemy, false);
    m_table.SetRelation(5, 9, CRelationTable::kAlly, false);
    CMemoryStream stream;
    m_table.Save(stream);
    // Two tables of 32 masks, 4 bytes each: 2 * 32 * 4 = 256.
    ASSERT_EQ(stream.GetSize(), CRelationTable::kSavedSize);
    const std::vector<uint8_t> bytes = stream.ToVector();
    EXPECT_EQ(bytes[0], 0x01) << "allied masks first";
    // The hostile masks start at 32 * 4 = 128. Side 0 against side 31 is 0x80000000, whose high
    // byte comes last, at offset 3.
    EXPECT_EQ(bytes[128 + 3], 0x80) << "then the hostile masks, little-endian";

    CRelationTable loaded;
    CMemoryStream in(bytes);
    ASSERT_TRUE(loaded.Load(in));
    for (int a = 0; a < CRelationTable::kSides; ++a)
        for (int b = 0; b < CRelationTable::kSides; ++b) ASSERT_EQ(loaded.GetRelation(a, b), m_table.GetRelation(a, b));

    // 200 bytes hold the allied masks and 18 of the 32 hostile ones, side 0's among them. A loader
    // that stored masks while reading would therefore make side 31 an enemy before it failed.
    CMemoryStream shortStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200));
    CRelationTable kept;
    kept.Reset();
    EXPECT_FALSE(kept.Load(shortStream));
    EXPECT_EQ(kept.GetRelation(0, 31), CRelationTable::kNeutral) << "a short record changes nothing";
}
