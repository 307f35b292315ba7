/*
 * Checks how a hero record is read from and written to a byte stream, how a hero is equipped from
 * a prototype or a starting kit, and how its item lists own what they hold. The stream tests
 * compare against bytes laid out by hand, so a change of field order or of a version threshold
 * shows up directly. The other tests work through a party, whose item manager makes the items and
 * counts the live ones; the lists hold counted references to them. The shared fixture has to
 * supply the sample prototypes, items and materials before a test body runs.
 */
#include "game/HeroRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Stream.h"
#include "game/GameFixture.h"
#include "game/Party.h"

namespace {

class HeroRecordTest : public CGameFixture {};

// A hero record of the version laid out by hand; the stats bytes are 0xAB and the
// optional fields carry values unlike their defaults.
std::vector<uint8_t> HandRecord(int32_t version, size_t statsLength, std::vector<int32_t> weaponKeys = {}) {
    CMemoryStream stream;
    // Strings end in a zero byte, so these five take 5, 6, 3, 3 and 6 bytes. The corrupt-count
    // test below adds up the same sizes, so changing a text here moves its offset.
    for (const char* text : {"unit", "model", "c1", "c2", "Proto"}) stream.WriteCString(text);
    stream.WriteInt32(77);
    std::vector<uint8_t> stats(statsLength, 0xAB);
    stream.WriteBytes(stats);
    for (float value : {1.0f, 2.0f, 3.0f}) stream.WriteFloat(value);
    stream.WriteUInt32(static_cast<uint32_t>(weaponKeys.size()));
    for (int32_t key : weaponKeys) stream.WriteInt32(key);
    // Only the weapon list can be filled; the three lists after it are written with a count of
    // zero.
    for (int list = 0; list < 3; ++list) stream.WriteUInt32(0);
    stream.WriteCString("name");
    if (version >= 81) {
        stream.WriteInt32(1);
        stream.WriteInt32(-1);
        stream.WriteUInt8(1);
    }
    if (version >= 91) stream.WriteInt32(4444);
    if (version >= 97) stream.WriteInt32(3);
    if (version >= 107) stream.WriteCString("Base");
    return stream.ToVector();
}

} // namespace

TEST_F(HeroRecordTest, OlderVersionsReadFewerStatsAndKeepDefaults) {
    struct Case {
        int32_t version;
        size_t statsLength;
    };
    // The versions sit on both sides of the steps: the stats grow by 4 bytes at 69, 80 and 99,
    // while 106 and 107 differ only in the trailing base prototype name.
    const Case cases[] = {{68, 1784}, {69, 1788}, {79, 1788},  {80, 1792},
                          {98, 1792}, {99, 1796}, {106, 1796}, {107, 1796}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = HandRecord(c.version, c.statsLength);
        CMemoryStream stream(bytes);
        stream.SetVersion(c.version);
        CHeroRecord record;
        // What the read does not cover must not survive.
        record.stats.FromBytes(std::vector<uint8_t>(CUnitStats::kSize, 0xCD));
        // A null item manager is enough here because the four item lists in these records are
        // empty, so there is no key to look up.
        ASSERT_TRUE(record.Read(stream, nullptr)) << c.version;
        // Ending exactly at the last byte shows that no optional field was skipped or read too
        // early for the version.
        EXPECT_EQ(stream.GetPosition(), bytes.size()) << c.version;
        const std::array<uint8_t, CUnitStats::kSize> image = record.stats.ToBytes();
        for (size_t i = 0; i < CUnitStats::kSize; ++i)
            ASSERT_EQ(image[i], i < c.statsLength ? 0xAB : 0) << c.version << " byte " << i;
        EXPECT_EQ(record.key, 77);
        EXPECT_EQ(record.heroName, "name");
        EXPECT_EQ(record.bodyValues[2], 3.0f);
        EXPECT_EQ(record.unitState, c.version >= 81 ? 1 : 2) << c.version;
        EXPECT_EQ(record.currentWeapon, c.version >= 81 ? -1 : 0) << c.version;
        EXPECT_EQ(record.selected, c.version >= 81 ? 1 : 0) << c.version;
        EXPECT_EQ(record.followTarget, c.version >= 91 ? 4444 : -1) << c.version;
        EXPECT_EQ(record.aiMode, c.version >= 97 ? 3 : 1) << c.version;
        // Before version 107 the record has no base name of its own, and the fifth string,
        // "Proto", stands in for it.
        EXPECT_EQ(record.basePrototypeName, c.version >= 107 ? "Base" : "Proto") << c.version;
    }
}

TEST_F(HeroRecordTest, UnknownKeysLeaveEmptyEntriesWrittenAsMinusOne) {
    CParty party;
    party.Create();
    CItem* sword = party.GetItemManager()->CreateItemByName("sword.iron");
    // The test keeps its own reference, so the sword outlives whatever the record takes and
    // releases.
    CObjectRef hold(sword);
    const std::vector<uint8_t> bytes = HandRecord(116, 1796, {555555, sword->GetKey(), -1});
    CMemoryStream stream(bytes);
    stream.SetVersion(116);
    CHeroRecord record;
    ASSERT_TRUE(record.Read(stream, party.GetItemManager()));
    ASSERT_EQ(record.Weapons().size(), 3u);
    // An unresolved key keeps its place as an empty entry, so the sword stays at index 1 and
    // indexes into the list keep their meaning. The empty entries add nothing to the encumbrance.
    EXPECT_FALSE(record.Weapons()[0]);
    EXPECT_EQ(record.Weapons()[1].Get(), sword);
    EXPECT_FALSE(record.Weapons()[2]);
    EXPECT_EQ(record.GetEncumbrance(), sword->weight);

    CMemoryStream written;
    record.Write(written);
    // The lost key 555555 is not preserved: an empty entry is written as -1 whatever number it was
    // read from.
    EXPECT_EQ(written.ToVector(), HandRecord(116, 1796, {-1, sword->GetKey(), -1}));

    // A count beyond the bytes left fails before anything is made for it.
    std::vector<uint8_t> bad = bytes;
    // The sum is the five strings, the key, the stats and three floats. The count there is
    // little-endian, so setting its fourth byte to 0x40 turns 3 into 0x40000003.
    const size_t countAt = 5 + 6 + 3 + 3 + 6 + 4 + 1796 + 12;
    ASSERT_EQ(bad[countAt], 3);
    bad[countAt + 3] = 0x40;
    CMemoryStream badStream(bad);
    badStream.SetVersion(116);
    EXPECT_FALSE(record.Read(badStream, party.GetItemManager()));
}

TEST_F(HeroRecordTest, AddHeroEquipsFromThePrototype) {
    CParty party;
    // The party has not been created explicitly; adding a hero does it, as the next check shows.
    CHeroRecord* hero = party.AddHero("Hero", "Human Hero", "");
    EXPECT_TRUE(party.IsCreated());
    EXPECT_EQ(hero->key, 1000011214);
    EXPECT_EQ(hero->modelName, "human_model");
    EXPECT_EQ(hero->basePrototypeName, "Human Hero");
    EXPECT_EQ(hero->bodyValues, (std::array<float, 3>{0.5f, 0.25f, 0.75f}));
    EXPECT_EQ(hero->Armor().size(), 2u);
    ASSERT_EQ(hero->Weapons().size(), 1u); // the second weapon is "None"
    ASSERT_EQ(hero->Spells().size(), 1u);
    EXPECT_EQ(hero->Spells()[0]->GetKind(), CItem::kSpell);
    EXPECT_EQ(hero->stats.attributes[CUnitStats::kStrength][0], 40.0f);
    EXPECT_EQ(hero->stats.experience, 10.0f);
    // The made items went back; only the copies in the lists stay.
    EXPECT_EQ(party.GetItemManager()->GetInstanceCount(), 4u);

    // Names that make nothing, "NONE", unknown prototypes and models are skipped.
    CHeroRecord* odd = party.AddHero("", "Odd", "");
    EXPECT_EQ(odd->key, -1);
    EXPECT_TRUE(odd->Weapons().empty() && odd->Armor().empty() && odd->Spells().empty());
    CHeroRecord* bare = party.AddHero("Bare one", "Bare", "");
    EXPECT_EQ(bare->modelName, "");
    CHeroRecord* unknown = party.AddHero("Ghost", "No Such Prototype", "u");
    EXPECT_FALSE(party.EquipHeroFromPrototype(*unknown));
    EXPECT_EQ(unknown->basePrototypeName, "");
    EXPECT_EQ(party.GetHeroCount(), 4u);
    // The pointer from the first call still matches after three more heroes were added, so adding
    // does not move existing records.
    EXPECT_EQ(party.FindHero(1000011214), hero);
    EXPECT_TRUE(party.RemoveHero(1000011214));
    EXPECT_FALSE(party.RemoveHero(1000011214));
    // The key -1 is looked up like another key, and the odd record is still at its old address
    // after a removal.
    EXPECT_EQ(party.FindHero(-1), odd);
}

TEST_F(HeroRecordTest, StartingKitReplacesSpellsAndWeaponsOnly) {
    CParty party;
    CHeroRecord* hero = party.AddHero("Hero", "Human Hero", "Class");
    party.money = 50;
    CItem* quick = party.GetItemManager()->CreateItemByName("wand");
    CObjectRef hold(quick);
    hero->AddQuickItem(quick);
    const float experience = hero->stats.experience;

    ASSERT_TRUE(party.ApplyStartingKit(*hero));
    EXPECT_EQ(hero->Armor().size(), 2u);
    // The kit appends to the quick items: the wand added above stays first and the kit's own item
    // follows it.
    ASSERT_EQ(hero->QuickItems().size(), 2u);
    EXPECT_EQ(hero->QuickItems()[0]->GetId(), quick->GetId());
    EXPECT_EQ(hero->QuickItems()[1]->GetKind(), CItem::kQuick);
    ASSERT_EQ(hero->Weapons().size(), 1u);
    // An item id has the prototype's index in the upper 16 bits and the material's number in the
    // lower ones, so this expects an oak bow. Ids are compared because the list holds its own
    // object.
    EXPECT_EQ(hero->Weapons()[0]->GetId(),
              GetItemDatabase().Weapons().IndexOf(GetItemDatabase().FindWeaponPrototype("bow")) << 16 |
                  static_cast<uint32_t>(GetItemDatabase().FindMaterial("oak")->number));
    ASSERT_EQ(hero->Spells().size(), 1u);
    EXPECT_EQ(party.money, 200u);
    EXPECT_GT(hero->stats.experience, experience);

    CHeroRecord* bare = party.AddHero("B", "Bare", "");
    CItem* helmet = party.GetItemManager()->CreateItemByName("helmet.iron");
    CObjectRef holdHelmet(helmet);
    bare->AddArmor(helmet);
    // A helmet is accepted as a weapon, since the list does not check the kind. It gives the
    // failing kit something to clear.
    bare->AddWeapon(helmet);
    // Even when no kit applies, the weapons are emptied; the armour and the party's money stay as
    // they were.
    EXPECT_FALSE(party.ApplyStartingKit(*bare));
    EXPECT_TRUE(bare->Weapons().empty());
    EXPECT_EQ(bare->Armor().size(), 1u);
    EXPECT_EQ(party.money, 200u);
}

TEST_F(HeroRecordTest, ListsTakeCopiesAndRemoveOnlyTheirOwn) {
    CParty party;
    CHeroRecord* hero = party.AddHero("Hero", "Bare", "");
    EXPECT_EQ(hero->GetEncumbrance(), 0.0f);
    CItem* sword = party.GetItemManager()->CreateItemByName("sword.iron");
    CObjectRef hold(sword);
    std::vector<CItem*> added;
    for (int i = 0; i < 5; ++i) added.push_back(hero->AddWeapon(sword));
    ASSERT_EQ(hero->Weapons().size(), 5u); // the limit is the caller's
    EXPECT_NE(added[0], sword);
    // The list holds the only reference to its copy, which is why removing the entry later makes
    // the item vanish from the manager.
    EXPECT_EQ(added[0]->GetRefCount(), 1);
    EXPECT_FLOAT_EQ(hero->GetEncumbrance(), 5 * sword->weight);

    // Entries are matched by identity, not by equality: the sword equals its five copies, yet none
    // of them goes.
    hero->RemoveWeapon(sword); // not in the list
    EXPECT_EQ(hero->Weapons().size(), 5u);
    const int32_t key = added[1]->GetKey();
    hero->RemoveWeapon(added[1]);
    EXPECT_EQ(hero->Weapons().size(), 4u);
    EXPECT_EQ(hero->Weapons()[1].Get(), added[2]);
    EXPECT_EQ(party.GetItemManager()->FindInstant(key), nullptr);

    // Copies into another party's managers.
    CParty other;
    CHeroRecord* copy = other.AddHero("Copy", "Bare", "");
    // A count other than the usual one shows that the stack size travels with the copy.
    hero->Weapons()[0]->count = 2;
    copy->CopyItemsFrom(*hero, other);
    ASSERT_EQ(copy->Weapons().size(), 4u);
    EXPECT_EQ(copy->Weapons()[0]->GetManager(), other.GetItemManager());
    EXPECT_EQ(copy->Weapons()[0]->count, 2);
    // Copying a hero onto itself must not empty the lists before they are read, nor double them to
    // 8.
    copy->CopyItemsFrom(*copy, other);
    EXPECT_EQ(copy->Weapons().size(), 4u);
}
