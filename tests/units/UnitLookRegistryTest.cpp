/*
 * Fills a look registry with units or hand-made records, then checks how equal entries merge and
 * how the result travels through a stream. AddUnit and AddLook both feed two lists, looks and
 * gear, and gear takes no notice of the morphs. Write puts both lists out, and Read takes them
 * back once the stream is rewound. An entry with a single owner keeps that owner's key, while a
 * shared one is written with -1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Stream.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "net/GameMessage.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/SampleDatabases.h"
#include "support/SampleUnitFixture.h"
#include "support/TestManagerOwner.h"
#include "support/TestUnitPart.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "units/UnitLookRegistry.h"

namespace {

class UnitLookRegistryTest : public CSampleUnitFixture {
protected:
    // The guards share one part and one prototype, so the helmet is what sets their looks apart. A
    // null helmet gives the bare guard.
    CUnit* MakeGuard(const char* helmet) {
        CUnit* unit = MakeUnit();
        unit->SetSpecificPart(&m_part);
        unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex("Guard"));
        if (helmet) {
            EXPECT_EQ(unit->EquipItem(MakeItem(helmet)), nullptr);
        }
        return unit;
    }

    static std::vector<uint8_t> Bytes(const CUnitLookRegistry& registry) {
        CMemoryStream stream;
        registry.Write(stream);
        return stream.ToVector();
    }
};

CUnitLookRecord Look(uint16_t prototype, float morph, std::vector<int32_t> armour = {}) {
    CUnitLookRecord record;
    record.prototype = prototype;
    // One value fills the three morphs, so a single number decides whether two records merge and
    // how they sort.
    record.morph[0] = record.morph[1] = record.morph[2] = morph;
    record.armourIds = std::move(armour);
    return record;
}

} // namespace

TEST_F(UnitLookRegistryTest, NoUnitsWriteTwoZeroCounts) {
    CUnitLookRegistry registry;
    // Eight bytes are two 32-bit counts, looks and gear, both 0.
    EXPECT_EQ(Bytes(registry), std::vector<uint8_t>(8, 0));
}

TEST_F(UnitLookRegistryTest, EqualGuardsShareOneLookAndAnotherHelmetAddsItsOwn) {
    CUnitLookRegistry registry;
    registry.AddUnit(*MakeGuard("helmet.iron"));
    registry.AddUnit(*MakeGuard("helmet.iron"));
    const CUnit* third = MakeGuard("helmet.steel");
    registry.AddUnit(*third);

    CMemoryStream stream;
    registry.Write(stream);
    stream.Seek(0);
    std::vector<CUnitLookRecord> looks;
    std::vector<CUnitGearRecord> gear;
    ASSERT_TRUE(CUnitLookRegistry::Read(stream, looks, gear));
    ASSERT_EQ(looks.size(), 2u);
    ASSERT_EQ(gear.size(), 2u);
    // The two iron guards merge into the first record, which then has no single owner; the steel
    // helmet makes a second record that still names the third guard.
    EXPECT_EQ(looks[0].ownerKey, -1);
    EXPECT_EQ(gear[0].ownerKey, -1);
    EXPECT_EQ(looks[1].ownerKey, third->GetKey());
    EXPECT_EQ(gear[1].ownerKey, third->GetKey());
    ASSERT_EQ(looks[0].armourIds.size(), 7u);
    EXPECT_EQ(looks[0].weaponIds, std::vector<int32_t>(4, -1));
    EXPECT_NE(looks[0].armourIds, looks[1].armourIds);
    EXPECT_TRUE(looks[0].names.empty());
}

TEST_F(UnitLookRegistryTest, ArmourOfAnUnknownMaterialMatchesAnEmptySlot) {
    CUnitLookRegistry registry;
    CUnit* bare = MakeGuard(nullptr);
    CUnit* odd = MakeGuard("helmet.iron");
    CItem* helmet = nullptr;
    // The guard wears nothing but the helmet, so the first item found in the seven armour slots is
    // the one to change.
    for (uint32_t type = 0; type < 7 && !helmet; ++type) helmet = odd->GetEquippedItem(type);
    ASSERT_NE(helmet, nullptr);
    const uint32_t materials = static_cast<uint32_t>(GetItemDatabase().Materials().Size());
    // Material indexes run from 0 to Size() - 1, so Size() is the first that names none. The upper
    // half of the id stays as it was.
    helmet->SetId((helmet->GetId() & 0xFFFF0000u) | materials);
    EXPECT_EQ(CUnitLookRegistry::ItemIdOf(helmet, true), -1);

    registry.AddUnit(*bare);
    registry.AddUnit(*odd);
    EXPECT_EQ(registry.GetLookCount(), 1u);
    EXPECT_EQ(registry.GetGearCount(), 1u);
}

TEST(UnitLookRegistry, MorphsPackByTruncatedSteps) {
    const float half[3] = {0.5f, 0.5f, 0.5f};
    const float near[3] = {0.503f, 0.503f, 0.503f};
    const float next[3] = {0.504f, 0.504f, 0.504f};
    // With 127 steps, 0.5 gives 63.5 and 0.503 gives 63.88, both cut to 63, while 0.504 gives
    // 64.01 and becomes 64. Each morph takes ten bits.
    EXPECT_EQ(CUnitLookRegistry::PackMorph(half), (63u << 20) | (63u << 10) | 63u);
    EXPECT_EQ(CUnitLookRegistry::PackMorph(near), CUnitLookRegistry::PackMorph(half));
    EXPECT_EQ(CUnitLookRegistry::PackMorph(next), (64u << 20) | (64u << 10) | 64u);

    CUnitLookRegistry registry;
    registry.AddLook(Look(3, 0.5f), 1);
    registry.AddLook(Look(3, 0.503f), 2);
    registry.AddLook(Look(3, 0.504f), 3);
    EXPECT_EQ(registry.GetLookCount(), 2u);
    ASSERT_EQ(registry.GetGearCount(), 1u) << "one gear record, shared by all three";
}

TEST(UnitLookRegistry, WriteThenReadGivesTheSameRecordsInPrototypeAndMorphOrder) {
    CUnitLookRegistry registry;
    CUnitLookRecord wolf = Look(9, 0.9f);
    wolf.names = {"body", "", "tail"};
    registry.AddLook(wolf, 40);
    registry.AddLook(Look(2, 0.7f, {5 << 16, -1}), 41);
    registry.AddLook(Look(2, 0.1f, {5 << 16, -1}), 42);
    registry.AddLook(Look(2, 0.1f, {6 << 16, -1}), 43);

    CMemoryStream stream;
    registry.Write(stream);
    stream.Seek(0);
    std::vector<CUnitLookRecord> looks;
    std::vector<CUnitGearRecord> gear;
    ASSERT_TRUE(CUnitLookRegistry::Read(stream, looks, gear));
    EXPECT_EQ(BytesLeft(stream), 0u);

    std::vector<CUnitLookRecord> expected = {Look(2, 0.1f, {5 << 16, -1}), Look(2, 0.1f, {6 << 16, -1}),
                                             Look(2, 0.7f, {5 << 16, -1}), wolf};
    const int32_t keys[] = {42, 43, 41, 40};
    // No two of these looks merge, so each one comes back with the key it was added under.
    for (size_t i = 0; i < expected.size(); ++i) expected[i].ownerKey = keys[i];
    EXPECT_EQ(looks, expected);
    // Four looks need three gear records: 41 and 42 differ only in their morph, 43 wears other
    // armour and 40 has another prototype.
    ASSERT_EQ(gear.size(), 3u);
    EXPECT_EQ(gear[0].ownerKey, -1) << "41 and 42 share their gear";
    EXPECT_EQ(gear[1].ownerKey, 43);
    EXPECT_EQ(gear[2].ownerKey, 40);
}

TEST(UnitLookRegistry, MalformedBytesFailWithoutHugeLists) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The first four bytes are the look count, low byte first, so FF FF FF 7F claims 2147483647
    // records. The last two cases pass that point with a count of 1 and prototype 3, then break a
    // list inside the record.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"a count larger than the bytes", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"a negative count", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"an armour count larger than the bytes",
         {1, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a name without its end", {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 1, 0,   0,  0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}},
    };
    for (const Case& c : cases) {
        CMemoryStream stream;
        stream.Write(c.bytes.data(), c.bytes.size());
        stream.Seek(0);
        std::vector<CUnitLookRecord> looks;
        std::vector<CUnitGearRecord> gear;
        EXPECT_FALSE(CUnitLookRegistry::Read(stream, looks, gear)) << c.what;
        // A failed Read must also leave the stream failed, so whoever reads on from the same
        // stream notices it too.
        EXPECT_FALSE(stream.IsOk()) << c.what;
    }
}
