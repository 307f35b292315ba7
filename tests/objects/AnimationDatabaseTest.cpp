/*
 * Checks how animation entries are read from a built file image, looked up and chosen at random.
 * Each test fills a CAdbWriter, builds its bytes and reads them back as a database, so no file on
 * disk is needed. The random choices share the process's CRT generator: a test seeds it, replays
 * the same seed in a CCrtRandom of its own and predicts from those draws what the database must
 * answer. The number and order of draws are therefore part of what is checked.
 */
#include <gtest/gtest.h>

#include "core/CrtRandom.h"
#include "objects/AnimationDatabase.h"
#include "support/AdbWriter.h"

namespace {

using M = CAdbWriter;

std::unique_ptr<CAnimationDatabase> ReadBuilt(const CAdbWriter& writer) {
    const std::vector<uint8_t> bytes = writer.Build();
    return CAnimationDatabase::Read(bytes, "test.adb");
}

TEST(AnimationDatabaseTest, QueriesMatchByConditionSubsetAndEqualHighBits) {
    const uint32_t high = M::Mask(0, 1, 8);
    // The high bits must be equal, and the query's condition bits must all be set in the entry:
    // 0x28 answers a query for 0x8, but 0x8 does not answer one for 0x28. A query without
    // conditions matches only an entry without conditions.
    const struct {
        uint32_t entry, query;
        bool matches;
    } cases[] = {
        {high, high, true},                            // both condition sets empty
        {high | 0x8, high, false},                     // an empty query wants an empty set
        {high | 0x28, high | 0x8, true},               // bit 3 is in bits 3 and 5
        {high | 0x8, high | 0x28, false},              // bits 3 and 5 are not in bit 3
        {high | 0x8, M::Mask(0x8, 2, 8), false},       // variant differs
        {high | 0x8, high | 0x8 | 0x80000000u, false}, // further bits differ
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAnimationDatabase::Matches(c.entry, c.query), c.matches)
            << std::hex << c.entry << " " << c.query;
}

TEST(AnimationDatabaseTest, TheHumanBuilderReadsBackWithItsFields) {
    auto database = ReadBuilt(CAdbWriter::Human());
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->GetSizes().minimum, 0.9f);
    const SAnimationEntry* bow = database->FindByName("ATTACK_BW");
    ASSERT_NE(bow, nullptr);
    EXPECT_EQ(bow->flags & 1, 1u);
    EXPECT_EQ(bow->releaseFrame, 10u);
    EXPECT_EQ(bow->database, &database->GetSizes());
    EXPECT_EQ(database->GetEntry(bow->index), bow);
    EXPECT_EQ(database->FindFirstMatch(M::Attack(1u << 5)), bow);
    EXPECT_EQ(database->GetEntry(database->GetEntries().size()), nullptr);
    const SAnimationEntry* walk = database->FindByName("walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_TRUE(walk->IsLooping());
    EXPECT_EQ(walk->stepMarks[2], 1);
}

TEST(AnimationDatabaseTest, DamagedFilesAreRefused) {
    std::vector<uint8_t> good = CAdbWriter::Human().Build();
    // One missing byte at the end is enough for the whole file to be refused.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    EXPECT_EQ(CAnimationDatabase::Read(truncated, "short.adb"), nullptr);
    EXPECT_EQ(CAnimationDatabase::Read(std::vector<uint8_t>(10, 0), "tiny.adb"), nullptr);
    std::vector<uint8_t> negative = good;
    negative[7] = 0x80;
    EXPECT_EQ(CAnimationDatabase::Read(negative, "negative.adb"), nullptr);
    std::vector<uint8_t> misplaced = good;
    // The offset is a 44-byte header, two 88-byte entries and 16 bytes into the third: 44 + 176 +
    // 16 = 236. An entry's stored index must equal its place in the file.
    misplaced[44 + 88 * 2 + 16] = 7; // entry 2 names itself 7
    EXPECT_EQ(CAnimationDatabase::Read(misplaced, "misplaced.adb"), nullptr);
    // The untouched bytes still load, so the refusals above come from the damage and not from the
    // builder.
    EXPECT_NE(CAnimationDatabase::Read(good, "good.adb"), nullptr);
}

TEST(AnimationDatabaseTest, WeightedChoiceDropsEntriesBelowTheThreshold) {
    const uint32_t query = M::Mask(0, 0, 6);
    CAdbWriter writer;
    writer.Add({.name = "never", .stateMask = query, .percent = 0});
    writer.Add({.name = "always", .stateMask = query, .percent = 100});
    writer.Add({.name = "other", .stateMask = M::Mask(0, 0, 5), .percent = 100});
    auto database = ReadBuilt(writer);
    ASSERT_NE(database, nullptr);
    auto any = [](const SAnimationEntry&) { return true; };
    // Replays the draws: threshold, default, then the survivor.
    for (uint32_t seed = 1; seed < 200; ++seed) {
        CrtSrand(seed);
        CCrtRandom replay(seed);
        // The draw is scaled to 0..99. A draw of 16384 gives 1638400 / 32767 = 50, and the largest
        // draw, 32767, gives 100, which the remainder turns into 0.
        const int threshold = replay.Next() * 100 / 32767 % 100;
        const SAnimationEntry* chosen = database->ChooseMatch(query, any);
        ASSERT_NE(chosen, nullptr);
        // Percent 100 is never dropped; percent 0 survives only a threshold of 0.
        if (threshold == 0)
            EXPECT_NE(chosen->name, "other") << seed;
        else
            EXPECT_EQ(chosen->name, "always") << seed;
    }
    // When every candidate is dropped the default drawn before filtering answers.
    CAdbWriter low;
    low.Add({.name = "a", .stateMask = query, .percent = 0});
    low.Add({.name = "b", .stateMask = query, .percent = 0});
    auto dropped = ReadBuilt(low);
    for (uint32_t seed = 1; seed < 50; ++seed) {
        CrtSrand(seed);
        CCrtRandom replay(seed);
        const int threshold = replay.Next() * 100 / 32767 % 100;
        // This must be the second draw after seeding, since the default is drawn after the
        // threshold. With two candidates, draws up to 16383 give 0, 16384 to 32766 give 1, and
        // 32767 gives 2, which wraps to 0.
        const int fallback = 2 * replay.Next() / 32767 % 2;
        const SAnimationEntry* chosen = dropped->ChooseMatch(query, any);
        // At threshold 0 both entries survive and the choice is made among the survivors, so the
        // fallback predicts nothing then.
        if (threshold > 0) {
            EXPECT_EQ(chosen->index, static_cast<uint32_t>(fallback)) << seed;
        }
    }
    // One candidate needs no draw; none gives null.
    CrtSrand(5);
    EXPECT_EQ(database->ChooseMatch(M::Mask(0, 0, 5), any)->name, "other");
    // The next number is still the first one of seed 5, which proves that the single-candidate
    // choice above left the generator untouched.
    EXPECT_EQ(CrtRand(), CCrtRandom(5).Next());
    EXPECT_EQ(database->ChooseMatch(M::Mask(0, 0, 4), any), nullptr);
    // The caller's predicate is applied too: rejecting every entry gives null, without falling
    // back to a default.
    EXPECT_EQ(database->ChooseMatch(query, [](const SAnimationEntry&) { return false; }), nullptr);
}

TEST(AnimationDatabaseTest, NumberedEntriesAndHighBitChoices) {
    CAdbWriter writer;
    writer.Add({.name = "two", .stateMask = M::Mask(0, 0, 1, 2)});
    writer.Add({.name = "three", .stateMask = M::Mask(0, 0, 1, 3)});
    writer.Add({.name = "three again", .stateMask = M::Mask(4, 0, 1, 3)});
    auto database = ReadBuilt(writer);
    // Two entries carry number 3, and the one added first is returned.
    EXPECT_EQ(database->FindNumbered(3)->name, "three");
    EXPECT_EQ(database->FindNumbered(9), nullptr);
    auto any = [](const SAnimationEntry&) { return true; };
    for (uint32_t seed = 1; seed < 20; ++seed) {
        CrtSrand(seed);
        // The query's condition bit 1 is in none of the entries, so a normal match would find
        // nothing. Only the high bits count here, which admits both entries numbered 3 and shuts
        // out number 2.
        const SAnimationEntry* chosen = database->ChooseByHighBits(M::Mask(1, 0, 1, 3), any);
        ASSERT_NE(chosen, nullptr);
        EXPECT_NE(chosen->name, "two");
    }
}

} // namespace
