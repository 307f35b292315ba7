// Arbitrary bytes as the rule file "config\ai.reg", loaded by the game rules from a
// scratch folder. Whatever loads, the difficulty arrays hold three values each and the
// constants the file does not name keep their defaults.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ScratchFile.h"
#include "ai/GameRules.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A refused file is told; the message would only slow the run.
    platform::SetDebugSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchFile("ai.reg");
    WriteFileBytes(path, std::string(reinterpret_cast<const char*>(data), size));
    CGameRules rules;
    const CGameRules defaults;
    if (!rules.Load(path)) {
        if (rules.IsLoaded() || rules.lostMoney != defaults.lostMoney) std::abort();
        return 0;
    }
    for (int difficulty = -1; difficulty <= 3; ++difficulty) {
        rules.GetAbsorption(difficulty);
        rules.GetAttack(difficulty);
        rules.GetDefence(difficulty);
    }
    return 0;
}
