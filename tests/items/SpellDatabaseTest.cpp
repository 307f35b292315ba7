/*
 * Checks how a CSpellDatabase turns prototypes, runes and recipes into a byte image and back. Most
 * data takes one path: records are filled in through one database, WriteImage makes the bytes, and
 * a second database loads them, either straight through LoadImage or through Load from an archive
 * in a temporary folder. One test builds its image chunk by chunk instead, to reach layouts with
 * repeated names and absent parts. The last two tests cover failure: a missing archive or entry
 * ends the process, while a cut image only leaves a message on stderr.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/Stream.h"
#include "items/ItemsFixture.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"

namespace {

// The image goes in as the entry spells.sdb, the one Load is expected to find. Building the string
// from iterators keeps zero bytes, where a C string would stop at the first.
void WriteArchive(const std::filesystem::path& path, const std::vector<uint8_t>& spells) {
    CResWriter archive;
    archive.Add("spells.sdb", std::string(spells.begin(), spells.end()));
    archive.WriteTo(path);
}

} // namespace

TEST(CSpellDatabaseTest, WrittenImageReadsBackEveryField) {
    CSpellDatabase written;
    FillSampleSpells(written);
    const std::vector<uint8_t> image = written.WriteImage();
    CSpellDatabase read;
    // Both this result and the size are asserted, because the indexing below would run past the
    // vector if the load had failed.
    ASSERT_EQ(read.LoadImage(image), 1);
    ASSERT_EQ(read.GetPrototypes().size(), 40u);
    const CSpellPrototype& a = written.GetPrototypes()[0];
    const CSpellPrototype& b = read.GetPrototypes()[0];
    EXPECT_EQ(b.listName, a.listName);
    // Literals such as this one also pin the sample itself; comparing only b with a would still
    // pass if both were left empty.
    EXPECT_EQ(b.keyName, "fireball");
    EXPECT_EQ(b.price, a.price);
    EXPECT_EQ(b.skillSchool, a.skillSchool);
    EXPECT_EQ(b.targetMode, 't');
    EXPECT_EQ(b.duration, a.duration);
    EXPECT_EQ(b.listA, a.listA);
    EXPECT_EQ(b.textNumber, 7);
    EXPECT_EQ(b.lightColour, a.lightColour);
    EXPECT_EQ(b.lightDivisor, a.lightDivisor);
    EXPECT_EQ(read.GetPrototypes()[28].permissions, (std::array<uint8_t, 5>{1, 1, 0, 1, 1}));
    ASSERT_EQ(read.GetRunes().size(), 14u);
    EXPECT_EQ(read.GetRunes()[12].GetCode(), "ic");
    // Exact comparison is fine here because -0.5 has an exact binary form.
    EXPECT_EQ(read.GetRunes()[5].strength, -0.5f);
    // Comparing addresses shows that the lookup hands out the stored record, not a copy of it.
    EXPECT_EQ(read.FindRune("fh"), &read.GetRunes()[8]);
    EXPECT_EQ(read.FindPrototype("campfire"), &read.GetPrototypes()[28]);
    ASSERT_EQ(read.GetRecipes(0).size(), 1u);
    EXPECT_EQ(read.GetRecipes(0)[0].optionalRunes, (std::vector<std::string>{"d", "r"}));
    EXPECT_EQ(read.GetRecipes(0)[0].repeatedRune, "e");
    EXPECT_EQ(read.GetRecipes(2)[0].prototype, "frost");
    // The same records write the same bytes.
    EXPECT_EQ(read.WriteImage(), image);
}

TEST(CSpellDatabaseTest, DuplicatesMissingSectionsAndMissingFields) {
    // Section 1 holds prototypes and section 2 runes; each record is a chunk of its own inside its
    // section, with the name or code as field 1. Every EnterChunk needs its LeaveChunk, or later
    // records would nest inside earlier ones.
    const std::vector<uint8_t> image = HandImage([](CChunkArchive& archive) {
        archive.EnterChunk(1);
        for (const char* key : {"twin", "other", "twin"}) {
            archive.EnterChunk(1);
            std::string name = key;
            archive.SerializeCString(1, name);
            archive.LeaveChunk();
        }
        archive.LeaveChunk();
        archive.EnterChunk(2);
        archive.EnterChunk(1);
        uint8_t code[4] = {'a', 'b', 'c', 0};
        archive.SerializeBytes(1, code, 4);
        archive.LeaveChunk();
        archive.EnterChunk(1);
        uint8_t unterminated[4] = {'w', 'x', 'y', 'z'};
        archive.SerializeBytes(1, unterminated, 4);
        archive.LeaveChunk();
        archive.LeaveChunk();
        // Sections 3 and 5 only.
        for (uint8_t section : {3, 5}) {
            archive.EnterChunk(section);
            archive.EnterChunk(1);
            archive.LeaveChunk();
            archive.LeaveChunk();
        }
    });
    CSpellDatabase database;
    ASSERT_EQ(database.LoadImage(image), 1);
    ASSERT_EQ(database.GetPrototypes().size(), 3u);
    // The name is stored at indices 0 and 2, and the later record wins the lookup, though both
    // stay in the list.
    EXPECT_EQ(database.FindPrototype("twin"), &database.GetPrototypes()[2]);
    EXPECT_EQ(database.IndexOf(database.FindPrototype("twin")), 2);
    EXPECT_EQ(database.FindPrototype("Twin"), nullptr);
    const CSpellPrototype& bare = database.GetPrototypes()[1];
    EXPECT_EQ(bare.listName, "");
    EXPECT_EQ(bare.price, 0.0f);
    EXPECT_EQ(bare.duration, 0u);
    EXPECT_TRUE(bare.listA.empty());
    EXPECT_EQ(bare.permissions, (std::array<uint8_t, 5>{}));
    // With no permission set, kind 'a' is refused but 'f' is still allowed, so 'f' doesn't depend
    // on these flags.
    EXPECT_FALSE(bare.AllowsRuneKind('a'));
    EXPECT_TRUE(bare.AllowsRuneKind('f'));
    EXPECT_EQ(database.FindRune("abc"), &database.GetRunes()[0]);
    // A code without its zero is read up to the field's end and no further.
    EXPECT_EQ(database.GetRunes()[1].GetCode(), "wxyz");
    EXPECT_EQ(database.GetRecipes(0).size(), 1u);
    EXPECT_TRUE(database.GetRecipes(1).empty());
    EXPECT_EQ(database.GetRecipes(2).size(), 1u);
    // Number 0 gives null although two runes are loaded, so rune numbers don't start at 0 as
    // prototype indices do. For three prototypes, index 3 is already past the end.
    EXPECT_EQ(database.GetRune(0), nullptr);
    EXPECT_EQ(database.GetRune(3), nullptr);
    EXPECT_EQ(database.GetPrototype(3), nullptr);
}

// One raw number goes into both fields, and each comes back cut to its own limit. For example, 30
// is under both and returns unchanged, while kMaxDuration returns whole as a duration but as
// kMaxTargets for targets. The value 0x80000000 would be negative as a signed 32-bit number, so a
// signed comparison would let it slip under the limit.
TEST(CSpellDatabaseTest, DurationsAndTargetCountsAreHeldWhenRead) {
    constexpr uint32_t most = CTimedEffect::kMaxDuration;
    constexpr uint32_t targets = CSpellPrototype::kMaxTargets;
    struct SCase {
        uint32_t written, duration, targets;
    };
    const SCase cases[] = {
        {30, 30, 30},
        {targets, targets, targets},
        {most, most, targets},
        {0x80000000u, most, targets},
        {0xFFFFFFFFu, most, targets},
    };
    CSpellDatabase written;
    for (const SCase& c : cases) {
        CSpellPrototype& prototype = written.EditPrototypes().emplace_back();
        // The size already counts the new record, so the names run from spell1 to spell5 and none
        // repeats.
        prototype.keyName = "spell" + std::to_string(written.GetPrototypes().size());
        prototype.duration = c.written;
        prototype.targets = c.written;
    }
    CSpellDatabase read;
    ASSERT_EQ(read.LoadImage(written.WriteImage()), 1);
    ASSERT_EQ(read.GetPrototypes().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(read.GetPrototypes()[i].duration, cases[i].duration) << cases[i].written;
        EXPECT_EQ(read.GetPrototypes()[i].targets, cases[i].targets) << cases[i].written;
    }
}

TEST(CSpellDatabaseTest, LoadsFromTheArchiveAndReloadHoldsOnlyTheNewRecords) {
    CTempDir folder;
    CSpellDatabase sample;
    FillSampleSpells(sample);
    WriteArchive(folder / "database.res", sample.WriteImage());
    CSpellDatabase small;
    small.EditPrototypes().resize(1);
    small.EditPrototypes()[0].keyName = "only";
    WriteArchive(folder / "databaseLMP.res", small.WriteImage());

    CSpellDatabase database;
    const std::string root = folder.Path().string() + "/";
    ASSERT_EQ(database.Load(root, "database.res"), 1);
    EXPECT_EQ(database.GetPrototypes().size(), 40u);
    EXPECT_EQ(database.GetRunes().size(), 14u);
    // Clear runs before the second Load, so this test doesn't show what Load alone does with
    // records already held.
    database.Clear();
    ASSERT_EQ(database.Load(root, "databaseLMP.res"), 1);
    EXPECT_EQ(database.GetPrototypes().size(), 1u);
    EXPECT_TRUE(database.GetRunes().empty());
    EXPECT_EQ(database.FindPrototype("fireball"), nullptr);
    EXPECT_NE(database.FindPrototype("only"), nullptr);
}

TEST(CSpellDatabaseTest, MissingArchiveOrEntryEndsTheProgram) {
    CTempDir folder;
    CResWriter other;
    other.Add("items.idb", "x");
    other.WriteTo(folder / "database.res");
    const std::string root = folder.Path().string() + "/";
    CSpellDatabase database;
    // EXPECT_EXIT runs the call in a child process, so the test itself survives the exit. The
    // message is matched as a pattern, and .* takes in the temporary folder's path.
    EXPECT_EXIT((void)database.Load(root, "nothing.res"), testing::ExitedWithCode(255),
                "Can't open database file \".*nothing.res\"");
    // This archive opens, but holds only items.idb, so the failure comes from the absent spells
    // entry.
    EXPECT_EXIT((void)database.Load(root, "database.res"), testing::ExitedWithCode(255),
                "Can't open spells database");
}

TEST(CSpellDatabaseTest, DamagedImagesAreToldAndKeepWhatWasRead) {
    CSpellDatabase sample;
    FillSampleSpells(sample);
    std::vector<uint8_t> image = sample.WriteImage();
    CSpellDatabase database;
    // The cuts run from nothing at all to one byte short of whole. The empty image is loaded too,
    // but no message is required for it.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, image.size() / 2, image.size() - 1}) {
        std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<long>(cut));
        testing::internal::CaptureStderr();
        (void)database.LoadImage(part); // a cut image may load in part; what is told is checked
        const std::string told = testing::internal::GetCapturedStderr();
        if (cut > 0) {
            EXPECT_NE(told.find("spells.sdb"), std::string::npos) << cut;
        }
        // The same database takes every cut without Clear, so the bound also catches leftovers
        // that push the count past the sample's 40.
        EXPECT_LE(database.GetPrototypes().size(), 40u);
    }
}
