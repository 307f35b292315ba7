#pragma once

class CScript;
struct SSCCmd;

// Command groups the executor hands on when a command is none of its own. Each
// answers true when it knows the command (it has then run it; these never wait).
bool RunUnitCommand(CScript& engine, SSCCmd& call);
bool RunWorldCommand(CScript& engine, SSCCmd& call);
// The quest objective commands and the generation of their watching scripts.
bool RunQuestCommand(CScript& engine, SSCCmd& call);
