/*
 * Checks the arithmetic and byte layouts of CUnitStats against figures worked out by hand. Cases
 * build a record in memory, often from three attributes alone, set the few fields they need and
 * compare what the record computes, writes or packs. Packing is tested one way: Pack fills a
 * CPackedUnitStats, which then answers through its own getters. The game rules and the perk and
 * unit databases are shared by the whole program, so the fixture resets the rules and fills the
 * perks before a case and empties the perks after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ai/GameRules.h"
#include "core/Stream.h"
#include "support/UnitDatabases.h"
#include "units/PackedUnitStats.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"

namespace {

class UnitStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetGameRules() = CGameRules{};
        FillSamplePerks(GetPerkDatabase());
    }
    void TearDown() override { GetPerkDatabase().Clear(); }

    // Both values of an attribute's pair get the same number, so a result does not depend on which
    // of the two is read. All other fields stay as Clear leaves them.
    static CUnitStats WithAttributes(float strength, float dexterity, float intelligence) {
        CUnitStats stats;
        stats.Clear();
        const float values[3] = {strength, dexterity, intelligence};
        for (size_t i = 0; i < 3; ++i) stats.attributes[i] = {values[i], values[i]};
        return stats;
    }
};

TEST_F(UnitStatsTest, HitPointsFollowExperienceAndStrength) {
    struct Case {
        float strength, experience, hitPoints;
    };
    // Experience equal to "HP Val 3" gives Strength / "HP Val 1" * "HP Val 2".
    const Case cases[] = {{25, 50, 30.0f}, {25, 500, 47.56f}, {25, 5000, 75.40f},
                          {30, 50, 36.0f}, {30, 500, 57.07f}, {30, 5000, 90.48f}};
    // At equal experience, hit points grow in proportion to strength: 30 / 25 = 1.2, and 47.56 *
    // 1.2 = 57.07. Ten times the experience multiplies them by about 1.585.
    for (const Case& c : cases) {
        CUnitStats stats = WithAttributes(c.strength, 25, 25);
        stats.experience = c.experience;
        EXPECT_NEAR(stats.ComputeMaxHitPoints(), c.hitPoints, 0.01f) << c.strength << " " << c.experience;
    }
    CUnitStats none = WithAttributes(25, 25, 25);
    EXPECT_EQ(none.ComputeMaxHitPoints(), 0.0f);
    EXPECT_EQ(ComputeLevel(0.0f), 0);
    EXPECT_EQ(ComputeLevel(-10.0f), 0);
    EXPECT_EQ(ComputeLevel(200.0f), 0);
    // Level 0 still holds at 200; two factors of 1.61 above that, about 518.4, make level 2.
    EXPECT_EQ(ComputeLevel(200.0f * 1.61f * 1.61f), 2);
}

TEST_F(UnitStatsTest, ExperienceIsScaledByIntelligenceAndNegativeGainsWait) {
    CUnitStats clever = WithAttributes(25, 25, 40);
    // Intelligence 40 multiplies the gain by about 1.8009. At 25 the factor is 1, which keeps the
    // sums below plain.
    clever.AddExperience(10);
    EXPECT_NEAR(clever.experience, 18.009f, 0.001f);

    CUnitStats stats = WithAttributes(25, 25, 25);
    // A loss does not lower experience but is held in pendingExperience, and the next gain pays it
    // off first: 7 - 5 leaves 2 to add.
    stats.AddExperience(-5);
    EXPECT_EQ(stats.experience, 0.0f);
    EXPECT_EQ(stats.pendingExperience, -5.0f);
    stats.AddExperience(7);
    EXPECT_EQ(stats.experience, 2.0f);
    EXPECT_EQ(stats.pendingExperience, 0.0f);

    CUnitStats dull = WithAttributes(25, 25, 0);
    EXPECT_EQ(dull.GetIntelligenceFactor(), 25.0f);
}

TEST_F(UnitStatsTest, APerkGroupOwnedAtLevelTwoSellsOnlyLevelThree) {
    const CPerkDatabase& perks = GetPerkDatabase();
    CUnitStats stats = WithAttributes(50, 50, 50);
    // A perk's index is group * 3 + level - 1, and perks holds the level owned in each group.
    // Level 2 of group 0 therefore covers indices 0 and 1, leaving index 2 as the next step.
    stats.perks[0] = 2;
    EXPECT_FALSE(stats.CanAcquirePerk(*perks.GetPerk(0)));
    EXPECT_FALSE(stats.CanAcquirePerk(*perks.GetPerk(1)));
    EXPECT_TRUE(stats.CanAcquirePerk(*perks.GetPerk(2)));
    // "Aim" and "Focus" share an exclusion group: owning one shuts the other out.
    stats.perks[1] = 1;
    // Index 6 is level 1 of group 2, so there is no lower level that would have to be owned first.
    EXPECT_FALSE(stats.CanAcquirePerk(*perks.GetPerk(6)));
    // Indices past the 36 groups would write beyond the perk bytes.
    const auto before = stats.ToBytes();
    // With 3 levels in each of 36 groups the last valid index is 107, and 108 is the first one
    // outside.
    stats.AcquirePerk(108);
    stats.AcquirePerk(500);
    EXPECT_EQ(stats.ToBytes(), before);
    stats.AcquirePerk(2);
    EXPECT_EQ(stats.perks[0], 3);
}

TEST_F(UnitStatsTest, ACrippledLegSlowsToTheSecondDamageLevel) {
    CUnitStats stats = WithAttributes(25, 25, 25);
    stats.movementClass = 1;
    stats.baseSpeed = 2.0f;
    // Every location starts healthy and at full life, so the slowing can come only from the one of
    // type 3 that is crippled below.
    for (size_t k = 0; k < kHitLocations; ++k) {
        CHitLocation& location = stats.locations[k];
        location.type = k >= 4 ? 3 : 1;
        location.maxFactor = 1.0f;
        location.weight = 1.0f / 6;
        location.state = CHitLocation::kHealthy;
        location.maximum = location.life = 10.0f;
    }
    stats.locations[4].state = CHitLocation::kCrippled;
    stats.locations[4].life = -50.0f;
    CObjectParams params;
    // The speed is a stored result and needs this call after the locations change.
    // GetMovementLimit follows the locations themselves: it drops back to 0 below without a second
    // recalculation.
    stats.RecalculateDerived(params, nullptr);
    EXPECT_FLOAT_EQ(stats.speed, 2.0f * GetGameRules().damageLevel2Value);
    EXPECT_EQ(stats.GetMovementLimit(false), 1);
    stats.locations[4].state = CHitLocation::kHealthy;
    stats.locations[4].life = stats.locations[4].maximum;
    EXPECT_EQ(stats.GetMovementLimit(false), 0);
}

TEST_F(UnitStatsTest, RawImagesReadTheLengthOfTheirVersion) {
    CUnitStats source = WithAttributes(1, 2, 3);
    source.experience = 77;
    source.fixedMaxHitPoints = 12;
    source.pendingExperience = 5;
    source.locations[0].life = 4.5f;
    source.perks[35] = 3;
    const std::array<uint8_t, CUnitStats::kSize> image = source.ToBytes();
    // Fields at their offsets, little-endian.
    EXPECT_EQ(image[4 + 3], 0x42); // 77.0f = 0x429A0000
    EXPECT_EQ(image[1747 + 35], 3);

    const struct {
        int32_t version;
        size_t length;
    } cases[] = {{68, 1784}, {79, 1788}, {98, 1792}, {CStream::kNewestVersion, 1796}};
    // The stream holds the full image each time, so the version alone decides how far ReadRaw
    // goes. The two newest fields sit at the end: fixedMaxHitPoints from byte 1788 and
    // pendingExperience from byte 1792.
    for (const auto& c : cases) {
        CMemoryStream stream(std::vector<uint8_t>(image.begin(), image.end()));
        stream.SetVersion(c.version);
        CUnitStats read;
        // These values tell a skipped field from a cleared one: when the version lacks them,
        // fixedMaxHitPoints keeps its -1, while pendingExperience goes from 9 to 0.
        read.fixedMaxHitPoints = -1;
        read.pendingExperience = 9;
        read.ReadRaw(stream);
        EXPECT_EQ(stream.GetPosition(), c.length) << c.version;
        EXPECT_EQ(read.experience, 77.0f);
        EXPECT_EQ(read.locations[0].life, 4.5f);
        EXPECT_EQ(read.fixedMaxHitPoints, c.length > 1788 ? 12.0f : -1.0f) << c.version;
        EXPECT_EQ(read.pendingExperience, c.length > 1792 ? 5.0f : 0.0f) << c.version;
    }
    CUnitStats copy;
    copy.FromBytes(image);
    EXPECT_EQ(copy.ToBytes(), image);
}

TEST_F(UnitStatsTest, PackingClampsSpeedsAndKeepsLowBits) {
    CUnitStats stats = WithAttributes(300, 20, 30);
    stats.speed = 12.0f;
    stats.gaitFactors = {2.0f, 1.0f, 0.5f, 3.0f};
    stats.locations[2].type = 2;
    stats.locations[2].layers[1].protection[0] = 4.4f;
    stats.locations[2].layers[2].protection[0] = 1.2f;
    CPackedUnitStats packed;
    stats.Pack(packed);
    EXPECT_EQ(packed.GetSpeedByte(), 255);
    // A factor of 1.0 comes to 127.5, so 2.0 just reaches 255, and 3.0, at 382.5, is held there.
    EXPECT_EQ(packed.GetGaitSpeed(0), 255);
    EXPECT_EQ(packed.GetGaitSpeed(1), 128); // 127.5 to even
    EXPECT_EQ(packed.GetGaitSpeed(3), 255);
    // Strength is cut to its low byte and not clamped as speeds are: 300 becomes 44.
    EXPECT_EQ(packed.GetByte(CPackedUnitStats::kStrength), 300 & 0xFF);
    EXPECT_EQ(packed.GetLocationType(2), 2);
    // The layers are added before rounding: 4.4 + 1.2 = 5.6 gives 6, where rounding each one first
    // would give 5.
    EXPECT_EQ(packed.GetLocationProtection(2, 0), 6);
    EXPECT_EQ(packed.GetUInt16(CPackedUnitStats::kLastHit), 7); // not written by packing
}

TEST_F(UnitStatsTest, ThePackedRecordAnswersWhatTheRecordWould) {
    CUnitStats stats = WithAttributes(30, 20, 25);
    stats.skills = {5, 7, 0, 0, 0, 0, 0, 0};
    stats.perception[CUnitStats::kSight][1] = 40;
    stats.perception[CUnitStats::kNightVision][1] = 50;
    stats.perks[1] = 1; // "Aim 1": value 10, read for weapon type 1
    CPackedUnitStats packed;
    stats.Pack(packed);
    // Works out at 40 * 0.75 = 30.
    EXPECT_FLOAT_EQ(packed.GetViewRange(0.5f), 40 * (0.5f + 0.5f * 0.5f));
    for (size_t skill : {0u, 1u, 2u}) EXPECT_EQ(packed.GetSkill(skill), stats.GetSkill(skill)) << skill;
    // The perk's 10 counts for weapon type 1 only, giving 20; type 5 gets 2.
    EXPECT_EQ(packed.GetWeaponSkill(1, nullptr), 10 + 5 + 5.0f);
    EXPECT_EQ(packed.GetWeaponSkill(5, nullptr), 7 - 5.0f);
    EXPECT_EQ(packed.GetWeaponSkill(7, nullptr), 0.0f);
}

TEST_F(UnitStatsTest, PricesRoundToShopFigures) {
    const struct {
        double value;
        int32_t price;
    } prices[] = {{3.2, 4},     {37.2, 38},   {47, 50}, {123.4, 120}, {1234, 1200},
                  {3999, 4000}, {4567, 5000}, {0, 0},   {-3, 0}};
    // Small prices round up to a whole number, as 3.2 to 4. Larger ones go to a coarser figure in
    // either direction: 123.4 falls to 120, 4567 rises to 5000. Zero and below cost nothing.
    for (const auto& c : prices) EXPECT_EQ(CUnitStats::RoundPerkPrice(c.value), c.price) << c.value;
    // Each entry is the cost of one step, from level to level + 1. The steps are uneven, with 6
    // and 8 coming twice.
    const int32_t costs[] = {4, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 14};
    for (int32_t level = 0; level < 12; ++level)
        EXPECT_EQ(CUnitStats::GetSkillRaiseCost(level, level + 1), costs[level]) << level;
}

TEST_F(UnitStatsTest, HeroStatsComeFromTheTemplate) {
    FillSampleUnits(GetUnitDatabase());
    CUnitStats hero;
    ASSERT_TRUE(GetUnitDatabase().BuildHeroStats(hero, "Hero"));
    EXPECT_EQ(hero.attributes[CUnitStats::kStrength][0], 40.0f);
    EXPECT_EQ(hero.perks[0], 1); // "Power 1"
    EXPECT_EQ(hero.spentExperience, hero.experience);
    // No cosine is less than -1, so every angle lies above this limit.
    EXPECT_EQ(hero.viewConeCos, -2.0f);
    for (const CHitLocation& location : hero.locations) {
        EXPECT_EQ(location.state, CHitLocation::kHealthy);
        EXPECT_EQ(location.life, location.maximum);
    }
    // TearDown empties the perks only, so the units filled here are removed by the case itself.
    GetUnitDatabase().Clear();
}

} // namespace
