/*
 * Tests the binary image of the item database: what is written must read back equal, in a fixed
 * order of tags, and absent, oversized or damaged parts must end in a defined state. Sample
 * records serve the round trips, and HandImage builds images chunk by chunk where the normal
 * writer could not leave something out. ChildTags and ChildAt decode the chunk headers by
 * themselves, so the checks of the layout do not rest on the reader under test. The archive tests
 * go through Load, the others hand the image straight to LoadImage, which returns 1 for success
 * and 0 for damage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/ItemsFixture.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"

namespace {

// Writes a record, tag 1, with nothing but its name in field 0, so that the reader has to supply
// every other value.
void NamedRecord(CChunkArchive& archive, std::string name) {
    archive.EnterChunk(1);
    archive.SerializeCString(0, name);
    archive.LeaveChunk();
}

} // namespace

TEST(CItemDatabaseTest, WrittenImageReadsBackEveryKind) {
    CItemDatabase written;
    FillSampleItems(written);
    const std::vector<uint8_t> image = written.WriteImage();
    CItemDatabase read;
    ASSERT_EQ(read.LoadImage(image), 1);

    ASSERT_EQ(read.Materials().Size(), 3u);
    const CItemMaterial* steel = read.FindMaterial("steel");
    ASSERT_NE(steel, nullptr);
    EXPECT_EQ(steel->number, 2);
    EXPECT_EQ(steel->materialClass, "metal");
    // Compared with the record it was written from, by index 2, so the sample's numbers need not
    // be repeated here.
    EXPECT_EQ(steel->protectionFactors, written.GetMaterial(2)->protectionFactors);

    const CWeaponPrototype* sword = read.FindWeaponPrototype("sword");
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(sword->GetItemKind(), 12292);
    EXPECT_EQ(sword->attackTime, 20);
    EXPECT_EQ(sword->GetSkillBonus(0), 2);
    EXPECT_EQ(sword->GetSkillBonus(7), 4);
    EXPECT_EQ(sword->GetSkillBonus(8), 0);
    EXPECT_EQ(sword->damage[1], 1.0f);
    EXPECT_EQ(sword->attackBonus, 1.5f);
    EXPECT_EQ(sword->materialAmount, 3u);
    EXPECT_EQ(sword->buildable, 1);

    const CArmorPrototype* helmet = read.GetArmor(0);
    ASSERT_NE(helmet, nullptr);
    EXPECT_EQ(helmet->primary.values[6], 7.0f);
    EXPECT_EQ(helmet->primary.flags, 0x11u);
    EXPECT_EQ(helmet->secondary.multiplier, 0.5f);
    EXPECT_EQ(helmet->secondary.flags, 0x22u);
    EXPECT_EQ(helmet->layerOrder, 2);
    EXPECT_EQ(helmet->GetSkillBonus(6), 3);
    EXPECT_EQ(read.GetArmor(1)->woundsVisible, 1);

    const CQuickItemPrototype* wand = read.FindQuickItemPrototype("wand");
    ASSERT_NE(wand, nullptr);
    EXPECT_EQ(wand->quickType, 8);
    EXPECT_EQ(wand->spellText, "lightning { ff }");
    EXPECT_EQ(wand->GetSkillBonus(7), 3);
    EXPECT_EQ(read.FindQuestItemPrototype("amulet")->zones, (std::vector<std::string>{"crypt", "Tower"}));
    EXPECT_EQ(read.FindLootPrototype("rune")->subtype, 4);
    EXPECT_EQ(read.Loot().Size(), 7u);
    // Writing the loaded records again must give the same bytes, which also covers the fields not
    // checked one by one above.
    EXPECT_EQ(read.WriteImage(), image);
}

// Tags of the children of the chunk at offset p (its header first), in order.
static std::vector<uint8_t> ChildTags(const std::vector<uint8_t>& image, size_t p,
                                      size_t* payloadOut = nullptr) {
    // Decodes a tag byte and the length after it. With bit 0 of the first length byte clear, the
    // length is that byte halved and the header takes 2 bytes: 0x0C means 6. With it set, four
    // bytes, lowest first, form the doubled length plus 1 and the header takes 5: 91 01 00 00 is
    // 401, which means 200. Reading through at() throws when a header runs past the image.
    auto header = [&](size_t at, size_t& length) {
        const uint8_t first = image.at(at + 1);
        if (!(first & 1)) {
            length = first / 2;
            return size_t{2};
        }
        // The top byte is cast before shifting, since a byte promoted to int could reach the sign
        // bit when moved up by 24.
        const uint32_t word = image.at(at + 1) | image.at(at + 2) << 8 | image.at(at + 3) << 16 |
                              static_cast<uint32_t>(image.at(at + 4)) << 24;
        length = word / 2;
        return size_t{5};
    };
    size_t length = 0;
    const size_t payload = p + header(p, length);
    if (payloadOut) *payloadOut = payload;
    std::vector<uint8_t> tags;
    // Each step passes a child's header and payload without looking inside. The chunk at p must
    // therefore consist of child chunks; plain field data would be taken for headers.
    for (size_t q = payload; q < payload + length;) {
        size_t childLength = 0;
        const size_t size = header(q, childLength);
        tags.push_back(image.at(q));
        q += size + childLength;
    }
    return tags;
}

// Offset of the n-th child (from 0) of the chunk at p.
static size_t ChildAt(const std::vector<uint8_t>& image, size_t p, size_t n) {
    // ChildTags is called just for the payload offset, where the first child starts.
    size_t payload = 0;
    ChildTags(image, p, &payload);
    size_t q = payload;
    // Skips n whole children with the same two header forms as above. There is no check against
    // the end of the parent, so n has to be smaller than the number of children.
    for (size_t i = 0; i < n; ++i) {
        const uint8_t first = image.at(q + 1);
        const size_t length = (first & 1) ? (image.at(q + 1) | image.at(q + 2) << 8 | image.at(q + 3) << 16 |
                                             static_cast<uint32_t>(image.at(q + 4)) << 24) /
                                                2
                                          : first / 2u;
        q += ((first & 1) ? 5 : 2) + length;
    }
    return q;
}

TEST(CItemDatabaseTest, WriterEmitsTheFieldsInFileOrder) {
    CItemDatabase database;
    FillSampleItems(database);
    const std::vector<uint8_t> image = database.WriteImage();
    // The main tree is the first top-level chunk, its sections 1 to 6 in order.
    ASSERT_EQ(image.at(0), 1);
    EXPECT_EQ(ChildTags(image, 0), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // Positions count from 0 while section tags start at 1, so child 1 is the section with tag 2,
    // the weapons.
    const size_t weapons = ChildAt(image, 0, 1);
    const size_t sword = ChildAt(image, weapons, 0);
    // The tags jump from 15 to 21, so a child's position and its tag differ from there on.
    EXPECT_EQ(ChildTags(image, sword),
              (std::vector<uint8_t>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
    const size_t materials = ChildAt(image, 0, 0);
    EXPECT_EQ(ChildTags(image, ChildAt(image, materials, 2)),
              (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    const size_t armor = ChildAt(image, ChildAt(image, 0, 2), 0);
    EXPECT_EQ(ChildTags(image, armor).back(), 26);
    // Child 4 is the quest item section, tag 5. Position 17 in the amulet's record is its zone
    // list, whose two zones appear as two children with tag 1.
    const size_t amulet = ChildAt(image, ChildAt(image, 0, 4), 0);
    EXPECT_EQ(ChildTags(image, ChildAt(image, amulet, 17)), (std::vector<uint8_t>{1, 1}));
}

TEST(CItemDatabaseTest, DuplicatesCaseEmptySectionsAndMissingFields) {
    // Sections 1, 4 and 6 are left out altogether, while section 3 is present but empty; the
    // reader must accept both.
    const std::vector<uint8_t> image = HandImage([](CChunkArchive& archive) {
        archive.EnterChunk(2);
        NamedRecord(archive, "twin");
        NamedRecord(archive, "Other");
        NamedRecord(archive, "twin");
        archive.LeaveChunk();
        archive.EnterChunk(3); // a section without records
        archive.LeaveChunk();
        archive.EnterChunk(5);
        archive.EnterChunk(1);
        std::string name = "key";
        archive.SerializeCString(0, name);
        archive.EnterChunk(22); // an empty zone list
        archive.LeaveChunk();
        archive.LeaveChunk();
        NamedRecord(archive, "no zones");
        archive.LeaveChunk();
    });
    CItemDatabase database;
    ASSERT_EQ(database.LoadImage(image), 1);
    ASSERT_EQ(database.Weapons().Size(), 3u);
    // Both twins keep their place in the table, and the lookup by name leads to the later one.
    EXPECT_EQ(database.FindWeaponPrototype("twin"), database.GetWeapon(2));
    EXPECT_EQ(database.GetWeapon(0)->name, "twin");
    // The record is called "Other": names are matched with regard to case.
    EXPECT_EQ(database.FindWeaponPrototype("other"), nullptr);
    // Fields missing from a record come out as zero rather than failing the load.
    EXPECT_EQ(database.GetWeapon(1)->materialAmount, 0u);
    EXPECT_EQ(database.GetWeapon(1)->buildable, 0);
    EXPECT_EQ(database.GetWeapon(1)->damage, (std::array<float, 7>{}));
    EXPECT_EQ(database.Armor().Size(), 0u);
    EXPECT_EQ(database.Materials().Size(), 0u);
    EXPECT_EQ(database.FindMaterial(""), nullptr);
    ASSERT_EQ(database.QuestItems().Size(), 2u);
    // An empty zone list and a missing one read the same.
    EXPECT_TRUE(database.GetQuestItem(0)->zones.empty());
    EXPECT_TRUE(database.GetQuestItem(1)->zones.empty());
    // An index equal to the size gives null, as does −1 turned into the largest size_t.
    EXPECT_EQ(database.GetWeapon(3), nullptr);
    EXPECT_EQ(database.GetWeapon(static_cast<size_t>(-1)), nullptr);
}

TEST(CItemDatabaseTest, MaterialAmountsAreHeldWhenRead) {
    constexpr uint32_t most = CItemPrototype::kMaxMaterialAmount;
    // Pairs of the amount written and the amount expected after loading. The last two have the top
    // bit set and would be negative as signed numbers, so a signed comparison with the limit would
    // let them through.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {3, 3}, {most, most}, {0x80000000u, most}, {0xFFFFFFFFu, most}};
    CItemDatabase written;
    for (const auto& [amount, held] : cases) {
        CWeaponPrototype& weapon = written.Weapons().Edit().emplace_back();
        weapon.name = "blade" + std::to_string(amount);
        // Set directly on the record, so the limit can come in only through writing and loading.
        weapon.materialAmount = amount;
    }
    CItemDatabase read;
    ASSERT_EQ(read.LoadImage(written.WriteImage()), 1);
    ASSERT_EQ(read.Weapons().Size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(read.GetWeapon(i)->materialAmount, cases[i].second) << cases[i].first;
}

TEST(CItemDatabaseTest, LoadsFromTheArchiveAndReloadHoldsOnlyTheNewRecords) {
    CTempDir folder;
    CItemDatabase sample;
    FillSampleItems(sample);
    const std::vector<uint8_t> full = sample.WriteImage();
    WriteFileBytes(folder / "database.res", SampleDatabaseArchive({}, full));
    CItemDatabase small;
    // One weapon and no other records, so anything more found after the second load would be left
    // over from the first.
    small.Weapons().Edit().resize(1);
    small.Weapons().Edit()[0].name = "stick";
    const std::vector<uint8_t> one = small.WriteImage();
    WriteFileBytes(folder / "databaseLMP.res", SampleDatabaseArchive({}, one));

    CItemDatabase database;
    const std::string root = folder.Path().string() + "/";
    ASSERT_EQ(database.Load(root, "database.res"), 1);
    EXPECT_EQ(database.Loot().Size(), 7u);
    database.Clear();
    ASSERT_EQ(database.Load(root, "databaseLMP.res"), 1);
    EXPECT_EQ(database.Weapons().Size(), 1u);
    EXPECT_EQ(database.Materials().Size(), 0u);
    EXPECT_EQ(database.Loot().Size(), 0u);
    EXPECT_EQ(database.FindWeaponPrototype("sword"), nullptr);
    EXPECT_NE(database.FindWeaponPrototype("stick"), nullptr);
}

TEST(CItemDatabaseTest, MissingArchiveOrEntryEndsTheProgram) {
    CTempDir folder;
    CResWriter other;
    // The archive itself is valid but lacks the items entry, which separates the second failure
    // from that of a missing archive.
    other.Add("spells.sdb", "x");
    other.WriteTo(folder / "database.res");
    const std::string root = folder.Path().string() + "/";
    CItemDatabase database;
    // EXPECT_EXIT runs the call in a child process, so the exit with code 255 ends that process
    // and not the test run; the pattern is matched against what it wrote to stderr.
    EXPECT_EXIT((void)database.Load(root, "gone.res"), testing::ExitedWithCode(255),
                "Can't open database file \".*gone.res\"");
    EXPECT_EXIT((void)database.Load(root, "database.res"), testing::ExitedWithCode(255),
                "Can't open items database");
}

TEST(CItemDatabaseTest, DamagedImagesAreToldAndKeepWhatWasRead) {
    CItemDatabase sample;
    FillSampleItems(sample);
    std::vector<uint8_t> image = sample.WriteImage();
    CItemDatabase database;
    // The cuts fall inside the first chunk's header, in the middle of the records and just before
    // the end. The message has to name the image in each case.
    for (size_t cut : {size_t{3}, image.size() / 3, image.size() - 2}) {
        std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<long>(cut));
        testing::internal::CaptureStderr();
        EXPECT_EQ(database.LoadImage(part), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("items.idb"), std::string::npos) << cut;
    }
    // Flipped length bytes inside the tree.
    for (size_t at = 0; at < image.size(); at += 7) {
        std::vector<uint8_t> bent = image;
        // One byte is changed per pass. Bit 0 of 0x5A is clear, so a length byte hit by it keeps
        // its short or long form but states another length.
        bent[at] ^= 0x5A;
        testing::internal::CaptureStderr();
        (void)database.LoadImage(bent); // a bent image may load in part
        testing::internal::GetCapturedStderr();
        // A record takes at least its two header bytes, so there can never be more records than
        // bytes in the image.
        EXPECT_LE(database.Weapons().Size(), image.size());
    }
}

TEST(CItemDatabaseTest, LargeTablesReadInOnePass) {
    // Many bare records: each is found after the previous one, not by a walk from the start.
    const std::vector<uint8_t> image = HandImage([](CChunkArchive& archive) {
        archive.EnterChunk(6);
        // A walk from the start for each record would take about 60000 × 60000 / 2, or 1.8
        // billion, steps. That would show as a very long run, not as a failed check.
        for (int i = 0; i < 60000; ++i) {
            archive.EnterChunk(1);
            archive.LeaveChunk();
        }
        NamedRecord(archive, "last");
        archive.LeaveChunk();
    });
    CItemDatabase database;
    ASSERT_EQ(database.LoadImage(image), 1);
    EXPECT_EQ(database.Loot().Size(), 60001u);
    // The 60000 bare records take indices 0 to 59999, so the named one has index 60000.
    EXPECT_EQ(database.FindLootPrototype("last"), database.GetLoot(60000));
}
