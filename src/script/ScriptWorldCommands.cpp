#include "script/Script.h"
#include "script/ScriptCommands.h"

bool RunWorldCommand(CScript&, SSCCmd&) {
    return false;
}
