#include "ai/GameRules.h"

#include <string>

#include "core/FileRegistry.h"

bool CGameRules::Load(std::string_view path) {
    CFileRegistry rules;
    m_loaded = rules.Open(std::string(path).c_str()) != 0;
    if (!m_loaded) return false;
    m_lostMoney = rules.GetFloat("LMP", "Lost Money", m_lostMoney);
    m_lostExperience = rules.GetFloat("LMP", "Lost XP", m_lostExperience);
    return true;
}

CGameRules& GetGameRules() {
    static CGameRules rules;
    return rules;
}
