/*
 * Fills one shared set of rule constants from a registry file and hands it out by reference.
 * Loading first checks that the file exists, then opens it, and only then reads the keys, so a
 * missing or refused file changes no constant. Each read passes the field's present value as the
 * fallback, which lets the initialisers in the class serve as the defaults. Code that reads a
 * field before the load sees those initial values.
 */
#include "ai/GameRules.h"

#include <string>
#include <utility>

#include "app/Settings.h"
#include "core/FileRegistry.h"
#include "core/RefCounting.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

bool CGameRules::Load(std::string_view path) {
    const std::string name(path);
    // Messages name the file as the file system does.
    const std::string shown = platform::ResolvePath(name);
    // Cleared before the early returns, so a failed repeat load does not go on reporting an
    // earlier success.
    m_loaded = false;
    // Without the file every constant keeps its default: that is no fault.
    if (!platform::PathExists(name)) {
        DebugPrint("CGameRules::Load().\nNo rule file \"%s\"; the rule constants keep their defaults.\n",
                   shown.c_str());
        return false;
    }
    CFileRegistry rules;
    if (!rules.Open(name.c_str())) {
        // Built as a string: a path of any length is named in full.
        platform::WriteWarningText("CGameRules::Load().\nRule file \"" + shown +
                                   "\" refused; the rule constants keep their defaults.\n");
        return false;
    }
    // Says only that the file was opened; keys it lacks do not change the result.
    m_loaded = true;
    ReadAll(rules);
    return true;
}

void CGameRules::ReadAll(const CFileRegistry& rules) {
    struct SKey {
        const char* section;
        const char* key;
        // A pointer to member needs no object, so the table can be constexpr and static; the loop
        // below binds each entry to this object.
        float CGameRules::*field;
    };
    static constexpr SKey kFloats[] = {
        {"Logic", "GuardStayTime", &CGameRules::guardStayTime},
        {"Logic", "SentryStayTime", &CGameRules::sentryStayTime},
        {"Logic", "FollowMinDist", &CGameRules::followMinDist},
        {"Logic", "FollowMaxDist", &CGameRules::followMaxDist},
        {"Logic", "GuardRadius", &CGameRules::guardRadius},
        {"Logic", "CallForHelpRadius", &CGameRules::callForHelpRadius},
        {"Logic", "CallForHelpRadiusDefault", &CGameRules::callForHelpRadiusDefault},
        {"Logic", "FollowLimit", &CGameRules::followLimit},
        {"Logic", "PlayerCallForHelp", &CGameRules::playerCallForHelp},
        {"Logic", "RangedRunDist", &CGameRules::rangedRunDist},
        {"Logic", "RangedAttackDist", &CGameRules::rangedAttackDist},
        {"Logic", "SwarmRadius", &CGameRules::swarmRadius},
        {"RPG", "HumanCrossAnimationSpeed", &CGameRules::humanCrossAnimationSpeed},
        {"RPG", "BackstabAdd", &CGameRules::backstabAdd},
        {"RPG", "BackstabMult", &CGameRules::backstabMult},
        {"RPG", "RotateSpeedMult", &CGameRules::rotateSpeedMult},
        {"RPG", "DamageLevel1", &CGameRules::damageLevel1},
        {"RPG", "DamageLevel1Value", &CGameRules::damageLevel1Value},
        {"RPG", "DamageLevel2", &CGameRules::damageLevel2},
        {"RPG", "DamageLevel2Value", &CGameRules::damageLevel2Value},
        {"RPG", "DamageLevelRunLimit", &CGameRules::damageLevelRunLimit},
        {"RPG", "Int1ExpBonus", &CGameRules::int1ExpBonus},
    };
    for (const SKey& k : kFloats) this->*k.field = rules.GetFloat(k.section, k.key, this->*k.field);
    for (int i = 0; i < 5; ++i) {
        // Keys count from 1 and the array from 0: "HP Val 1" fills hpVal[0] and "HP Val 5" fills
        // hpVal[4].
        const std::string n = std::to_string(i + 1);
        hpVal[i] = rules.GetFloat("RPG", "HP Val " + n, hpVal[i]);
    }
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i + 1);
        mpVal[i] = rules.GetFloat("RPG", "MP Val " + n, mpVal[i]);
    }
    skillVal1 = rules.GetFloat("RPG", "Skill Val 1", skillVal1);
    skillVal2 = rules.GetFloat("RPG", "Skill Val 2", skillVal2);
    perkPowerBase = rules.GetFloat("RPG", "Perk Power Base", perkPowerBase);
    considerModifier = rules.GetFloat("RPG", "Consider Modifier", considerModifier);
    considerLogBase = rules.GetFloat("RPG", "Consider Log Base", considerLogBase);
    itemDurabilityCritical = rules.GetFloat("RPG", "Item Durability Critical", itemDurabilityCritical);
    questsToRespawn = rules.GetInt<int32_t>("Scenario", "QuestsToRespawn", questsToRespawn);
    lostMoney = rules.GetFloat("LMP", "Lost Money", lostMoney);
    lostExperience = rules.GetFloat("LMP", "Lost XP", lostExperience);
    // The difficulty arrays start again from 1.0; a list fills what it holds of the three.
    for (auto [key, values] :
         {std::pair{"Absorption", absorption}, std::pair{"Attack", attack}, std::pair{"Defence", defence}}) {
        // The pair holds a pointer to the member array, so these writes reach the object although
        // the pair itself is a copy. Resetting here keeps a shorter list from leaving entries of
        // an earlier load behind.
        values[0] = values[1] = values[2] = 1.0f;
        CAlignedArray<float> list;
        rules.GetFloatAlignedArray("DifficultyLevels", key, list);
        // A list of 0.5 and 0.8 gives 0.5, 0.8, 1.0; a fourth value is ignored.
        for (size_t i = 0; i < list.GetSize() && i < 3; ++i) values[i] = list[i];
    }
}

int32_t CGameRules::DifficultyInEffect() {
    // A setting of 5 yields 2 and one of -1 yields 0, so the result can index the difficulty
    // arrays directly.
    return DifficultyIndex(GetSettings().spareDifficultyLevel);
}

CGameRules& GetGameRules() {
    // Built on the first call and shared by all callers, so a change made through the reference is
    // seen everywhere.
    static CGameRules rules;
    return rules;
}
