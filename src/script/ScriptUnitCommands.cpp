#include "script/Script.h"
#include "script/ScriptCommands.h"

bool RunUnitCommand(CScript&, SSCCmd&) {
    return false;
}
