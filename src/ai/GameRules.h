#pragma once

#include <cstdint>
#include <string_view>

class CFileRegistry;

// The rule constants of unit behaviour and of the role-playing formulas, read once
// at start-up from "config\ai.reg". Every constant keeps its built-in default when
// the file or its key is missing; readers use the fields directly afterwards.
class CGameRules {
public:
    // True when the file was opened; the constants keep their defaults otherwise.
    [[nodiscard]] bool Load(std::string_view path);
    bool IsLoaded() const { return m_loaded; }

    // What a party loses when it dies: a fraction of its money and of its experience.
    float GetLostMoney() const { return lostMoney; }
    float GetLostExperience() const { return lostExperience; }
    // The difficulty arrays at the difficulty in effect, clamped to 0..2.
    static int32_t DifficultyIndex(int32_t difficulty) {
        return difficulty < 0 ? 0 : difficulty > 2 ? 2 : difficulty;
    }
    // The difficulty the game plays at now (the setting's spare copy), clamped.
    static int32_t DifficultyInEffect();
    float GetAbsorption(int32_t difficulty) const { return absorption[DifficultyIndex(difficulty)]; }
    float GetAttack(int32_t difficulty) const { return attack[DifficultyIndex(difficulty)]; }
    float GetDefence(int32_t difficulty) const { return defence[DifficultyIndex(difficulty)]; }

    // "Logic"
    float guardStayTime = 10.0f;
    float sentryStayTime = 10.0f;
    float followMinDist = 2.0f;
    float followMaxDist = 4.0f;
    float guardRadius = 10.0f;
    float callForHelpRadius = 7.0f;
    float callForHelpRadiusDefault = 7.0f;
    float followLimit = 15.0f;
    float playerCallForHelp = 16.0f;
    float rangedRunDist = 4.0f;
    float rangedAttackDist = 7.0f;
    float swarmRadius = 10.0f;
    // "RPG"
    float humanCrossAnimationSpeed = 1.0f;
    float backstabAdd = 3.0f;
    float backstabMult = 0.0f;
    float rotateSpeedMult = 100.0f;
    float damageLevel1 = 0.5f;
    float damageLevel1Value = 0.5f;
    float damageLevel2 = 0.0f;
    float damageLevel2Value = 0.33f;
    float damageLevelRunLimit = 0.5f;
    float int1ExpBonus = 0.2f;
    float hpVal[5] = {25.0f, 30.0f, 50.0f, 1.1f, 1.61f};
    float mpVal[5] = {25.0f, 30.0f, 50.0f, 1.1f, 1.61f};
    float skillVal1 = 50.0f;
    float skillVal2 = 5.0f;
    float perkPowerBase = 2.0f;
    float considerModifier = 200.0f;
    float considerLogBase = 1.61f;
    // "LMP"
    float lostMoney = 0.1f;
    float lostExperience = 0.1f;
    // "Scenario"
    int32_t questsToRespawn = 3;
    // "RPG"
    float itemDurabilityCritical = 0.3f;
    // "DifficultyLevels", by difficulty 0, 1, 2
    float absorption[3] = {1.0f, 1.0f, 1.0f};
    float attack[3] = {1.0f, 1.0f, 1.0f};
    float defence[3] = {1.0f, 1.0f, 1.0f};

private:
    void ReadAll(const CFileRegistry& rules);

    bool m_loaded = false;
};
CGameRules& GetGameRules();
