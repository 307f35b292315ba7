#include "ai/GameRules.h"

#include <string>

#include "core/FileRegistry.h"
#include "core/RefCounting.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

bool CGameRules::Load(std::string_view path) {
    const std::string name(path);
    m_loaded = false;
    // Without the file every constant keeps its default: that is no fault.
    if (!platform::PathExists(name)) {
        DebugPrint("CGameRules::Load().\nNo rule file \"%s\"; the rule constants keep their defaults.\n",
                   name.c_str());
        return false;
    }
    CFileRegistry rules;
    if (!rules.Open(name.c_str())) {
        // Built as a string: a path of any length is named in full.
        platform::WriteWarningText("CGameRules::Load().\nRule file \"" + name +
                                   "\" refused; the rule constants keep their defaults.\n");
        return false;
    }
    m_loaded = true;
    m_lostMoney = rules.GetFloat("LMP", "Lost Money", m_lostMoney);
    m_lostExperience = rules.GetFloat("LMP", "Lost XP", m_lostExperience);
    return true;
}

CGameRules& GetGameRules() {
    static CGameRules rules;
    return rules;
}
