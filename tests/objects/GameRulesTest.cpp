/*
 * Checks that the game rules start from built-in constants and that a registry file overwrites
 * just the entries it holds. Files are written into a temporary folder and loaded into a fresh
 * CGameRules, whose fields and difficulty getters are then compared. The last part also changes
 * the process-wide settings, which have to be put back.
 */
#include <gtest/gtest.h>

#include "ai/GameRules.h"
#include "app/Settings.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"

namespace {

TEST(GameRulesTest, WithoutTheFileEveryConstantKeepsItsDefault) {
    CTempDir dir;
    CGameRules rules;
    // The temporary folder has no "config" folder in it, so the load fails and must leave the
    // constants as they were.
    EXPECT_FALSE(rules.Load((dir / "config" / "ai.reg").string()));
    // The values are copied after the failed load; the keys serve only to label a failure. "HP
    // Val" and "MP Val" count from 1, so "HP Val 5" is hpVal[4].
    struct SCase {
        const char* key;
        float value;
        float expected;
    } cases[] = {
        {"GuardStayTime", rules.guardStayTime, 10},
        {"FollowMaxDist", rules.followMaxDist, 4},
        {"CallForHelpRadiusDefault", rules.callForHelpRadiusDefault, 7},
        {"PlayerCallForHelp", rules.playerCallForHelp, 16},
        {"SwarmRadius", rules.swarmRadius, 10},
        {"BackstabMult", rules.backstabMult, 0},
        {"RotateSpeedMult", rules.rotateSpeedMult, 100},
        {"DamageLevel2Value", rules.damageLevel2Value, 0.33f},
        {"HP Val 5", rules.hpVal[4], 1.61f},
        {"MP Val 1", rules.mpVal[0], 25},
        {"Consider Modifier", rules.considerModifier, 200},
        {"Lost XP", rules.lostExperience, 0.1f},
        {"Item Durability Critical", rules.itemDurabilityCritical, 0.3f},
        {"Defence 2", rules.defence[2], 1},
    };
    for (const SCase& c : cases) EXPECT_EQ(c.value, c.expected) << c.key;
    EXPECT_EQ(rules.questsToRespawn, 3);
}

TEST(GameRulesTest, EntriesOverwriteTheirConstantsAndTheDifficultyListsFillThreeSlots) {
    CTempDir dir;
    CRegWriter writer;
    writer.Section("Logic").Int("GuardRadius", 12).Float("CallForHelpRadius", 12.0f);
    writer.Section("RPG").Float("HP Val 3", 55.0f).Float("Item Durability Critical", 0.4f);
    // Written as a float, yet it has to arrive as the whole number 5.
    writer.Section("Scenario").Float("QuestsToRespawn", 5.0f);
    // A short list leaves the remaining slots at 1, and a long one is cut: the fourth Defence
    // value, 0.8, is dropped.
    writer.Section("DifficultyLevels")
        .FloatArray("Attack", {0.5f})
        .FloatArray("Defence", {0.5f, 0.6f, 0.7f, 0.8f});
    writer.WriteTo(dir / "ai.reg");
    CGameRules rules;
    ASSERT_TRUE(rules.Load((dir / "ai.reg").string()));
    EXPECT_EQ(rules.guardRadius, 12.0f);
    EXPECT_EQ(rules.callForHelpRadius, 12.0f);
    EXPECT_EQ(rules.callForHelpRadiusDefault, 7.0f);
    EXPECT_EQ(rules.hpVal[2], 55.0f);
    EXPECT_EQ(rules.itemDurabilityCritical, 0.4f);
    EXPECT_EQ(rules.questsToRespawn, 5);
    const float attack[3] = {0.5f, 1.0f, 1.0f}, defence[3] = {0.5f, 0.6f, 0.7f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rules.GetAttack(i), attack[i]) << i;
        EXPECT_EQ(rules.GetDefence(i), defence[i]) << i;
        EXPECT_EQ(rules.GetAbsorption(i), 1.0f) << i;
    }
    // The difficulty in effect is clamped to the three slots.
    EXPECT_EQ(rules.GetDefence(-1), 0.5f);
    EXPECT_EQ(rules.GetDefence(7), 0.7f);
    // The settings outlive this test, so a copy is kept and restored. The check in between is an
    // EXPECT, which does not return early and skip the restoring.
    const CSettings saved = GetSettings();
    GetSettings().difficultyLevel = 0;
    GetSettings().spareDifficultyLevel = 5;
    // The spare level 5 decides here and is limited to the last slot, 2.
    EXPECT_EQ(CGameRules::DifficultyInEffect(), 2);
    GetSettings() = saved;
}

} // namespace
