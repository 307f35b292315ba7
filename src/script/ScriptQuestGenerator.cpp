/*
 * Collects the objectives of a quest from its script commands, then writes them out as a chain of
 * scripts and compiles that. RunQuestCommand drives this through one shared CQuestObjectives: the
 * start command clears the list and sets the name, the objective commands append to it, and the
 * finish command generates the text and hands it to the engine. The commands have to come in that
 * order, and the order of the objectives decides the order of the chain.
 */
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "script/Script.h"
#include "script/ScriptCommands.h"
#include "script/ScriptQuestGenerator.h"
#include "world/WorldServer.h"

namespace {

// These ids repeat the Q rows of the keyword table and must stay equal to them.
enum EQuestCommandId : int32_t {
    kQStart = 213,
    kQFinish = 214,
    kQObjArea = 215,
    kQObjSeeObject = 216,
    kQObjSeeUnit = 217,
    kQObjKillUnit = 218,
    kQObjKillGroup = 219,
    kQObjUse = 220,
    kQObjGetItem = 221,
};

void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring call uses up its argument list, so it gets a copy and args stays fresh for the
    // real write.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        const size_t start = text.size();
        // The extra character makes room for the terminating null that vsnprintf writes; the
        // second resize drops it.
        text.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data() + start, static_cast<size_t>(length) + 1, format, args);
        text.resize(start + static_cast<size_t>(length));
    }
    va_end(args);
}

// Writes what goes inside if(...). The objective's text goes in without quotes, so it must be
// something the script compiler can resolve there. Numbers get six decimals: the value 5 becomes
// HaveItem( 0, 5.000000 ).
void AppendCondition(std::string& text, const CQuestObjective& objective) {
    const double value = objective.Value;
    const char* name = objective.Text.c_str();
    switch (objective.CommandId) {
    case kQObjArea:
        AppendFormat(text, "any( i, Heroes, IsInArea( %f, GetX(i), GetY(i) ) )", value);
        break;
    case kQObjSeeObject:
        AppendFormat(text, "any( i, Heroes, IsLess( DistanceUnitUnit( i, %s ), 7 ) )", name);
        break;
    case kQObjSeeUnit:
        AppendFormat(text, "IsUnitVisible( %s )", name);
        break;
    case kQObjKillUnit:
        AppendFormat(text, "Not( IsAlive( %s ) )", name);
        break;
    case kQObjKillGroup:
        AppendFormat(text, "Not( any( i, %s, IsAlive(i) ) )", name);
        break;
    case kQObjUse:
        AppendFormat(text, "IsEqual( GetLeverState(%s), %f )", name, value);
        break;
    case kQObjGetItem:
        AppendFormat(text, "HaveItem( 0, %f )", value);
        break;
    default:
        break;
    }
}

} // namespace

CQuestObjectives& GetQuestObjectives() {
    static CQuestObjectives objectives;
    return objectives;
}

void CQuestObjectives::Start(std::string_view quest) {
    Objectives.clear();
    QuestName = quest;
}

void CQuestObjectives::Add(int32_t commandId, std::string_view text, float value) {
    Objectives.push_back({commandId, std::string(text), value});
}

// Writes n + 1 scripts for n objectives. With two, Su0 tests the first, calls Su1, and sets
// variable 1 to 2 and variable 2 to 1; Su1 tests the second, calls Su2 and sets variable 2 to 2;
// Su2 has an empty condition and completes the quest. With none, Su0 is that closing script.
std::string CQuestObjectives::GenerateText() const {
    const int n = static_cast<int>(Objectives.size());
    const char* quest = QuestName.c_str();
    std::string text;
    // Each script calls the next, which is defined further down, so all of them are declared
    // first.
    for (int i = 0; i <= n; ++i) AppendFormat(text, "DeclareScript Su%i()\n", i);
    for (int j = 0; j < n; ++j) {
        AppendFormat(text, "Script Su%i(if(\n", j);
        AppendCondition(text, Objectives[static_cast<size_t>(j)]);
        AppendFormat(text, "\n)then(\nKillScript()\nSu%i()\nGSSetVar(0,\"q.%s.%s.%i\",2)\n", j + 1, quest,
                     quest, j + 1);
        if (j == n - 1)
            text += ")\n)\n";
        else
            AppendFormat(text, "GSSetVar(0,\"q.%s.%s.%i\",1)\n)\n)\n", quest, quest, j + 2);
    }
    AppendFormat(
        text,
        "Script Su%i(if()then(KillScript()\nQuestComplete(0,\"%s\")\nGSSetVar(0,\"q.%s.%s\", 2)\n)\n)\n", n,
        quest, quest, quest);
    text += "WorldScript( Su0() )\n";
    return text;
}

int CQuestObjectives::Finish(CScript& engine) {
    std::string text = GenerateText();
    // The name is taken out only after the text is built, because GenerateText reads it.
    const std::string quest = std::exchange(QuestName, {});
    // A chain that does not compile is told and leaves nothing behind: the next
    // quest's chain declares the same script names.
    if (engine.CompileTextWhole(text, 1)) return 1;
    const CWorldServer* world = engine.GetWorld();
    const CScriptError& error = engine.GetLastError();
    // The line number counts within the generated text, not within the zone's own script.
    WarningPrint(
        "The quest \"%s\" of the zone \"%s\" is not started: its objectives do not compile (%s, line "
        "%i).\n",
        quest.c_str(), world ? world->GetZoneName().c_str() : "", error.Text.c_str(),
        static_cast<int>(error.Line));
    return 0;
}

// False means the id is no quest command. The result of Finish is not passed on, so a chain that
// fails to compile still counts as handled.
bool RunQuestCommand(CScript& engine, SSCCmd& call) {
    CQuestObjectives& objectives = GetQuestObjectives();
    switch (call.Id) {
    case kQStart:
        objectives.Start(call.StringArgs[0]);
        return true;
    case kQFinish:
        objectives.Finish(engine);
        return true;
    case kQObjArea:
    case kQObjGetItem:
        objectives.Add(call.Id, {}, call.FloatArgs[0]);
        return true;
    case kQObjSeeObject:
    case kQObjSeeUnit:
    case kQObjKillUnit:
    case kQObjKillGroup:
        // The 0 is a filler: the conditions for these four ids use only the name.
        objectives.Add(call.Id, call.StringArgs[0], 0);
        return true;
    case kQObjUse:
        objectives.Add(call.Id, call.StringArgs[0], call.FloatArgs[0]);
        return true;
    default:
        return false;
    }
}
