/*
 * Drives the scripts of a world tick by tick and owns what they share: compiled scripts, their
 * instances, commands in progress, global variables and temporaries. Run first continues the
 * commands left from earlier ticks, then evaluates the blocks of the instances; a block whose
 * conditions hold starts its commands through StartCommands, which runs them at once and queues
 * them for later ticks. CreateInstance copies a compiled script and binds the call's arguments to
 * the copy. Temporaries made while arguments are evaluated last until DropTemporaries, which a
 * running loop holds off through TempHold.
 */
#include <cmath>

#include "core/Fatal.h"
#include "script/Script.h"
#include "world/WorldServer.h"

CScript::CScript() {
    TempGroups.emplace_back();
    TempObjects.emplace_back();
    Clear();
}

CScript::~CScript() {
    Clear();
}

void CScript::Clear() {
    Active = 0;
    CompileCount = 0;
    Error = CScriptError();
    Instances.clear();
    RunningCommands.clear();
    WorldLists.clear();
    Globals.Clear();
    // Zeroed first, since DropTemporaries does nothing while the hold is above zero.
    TempHold = 0;
    DropTemporaries();
    RemoveAllEffects();
    Areas.clear();
    NextEffectId = -2;
    NextSoundId = -2;
    Scripts.clear();
    ScriptLists.clear();
}

void CScript::KillAll() {
    Instances.clear();
    RunningCommands.clear();
}

void CScript::Restart() {
    KillAll();
    TempHold = 0;
    DropTemporaries();
    RemoveAllEffects();
    Globals.ClearValues();
    for (const auto& list : WorldLists) QueueWorldList(list.get());
}

void CScript::DropTemporaries() {
    if (TempHold > 0) return;
    TempGroups.resize(1);
    TempGroups.front().Clear();
    TempObjects.resize(1);
    TempObjects.front().Reset();
}

// The pointer stays in argument slots while later calls add more temporaries, so the container
// must not move its elements when it grows.
CObjectRef* CScript::NewTempObject() {
    return &TempObjects.emplace_back();
}

CObjectGroup* CScript::NewTempGroup() {
    return &TempGroups.emplace_back();
}

CObjectGroup* CScript::FindGroup(std::string_view name) {
    const int32_t index = Globals.FindGroup(name);
    return index >= 0 ? &Globals.GroupValues[static_cast<size_t>(index)] : nullptr;
}

void CScript::ForgetRemovedObjects() {
    for (CRunningCommand& command : RunningCommands) command.Frame.ForgetRemovedObjects();
    for (CScriptDefinition& instance : Instances) instance.Params.ForgetRemovedObjects();
    Globals.ForgetRemovedObjects();
    DropTemporaries();
}

void CScript::Run() {
    if (Active == 0) return;
    for (auto it = RunningCommands.begin(); it != RunningCommands.end();) {
        auto current = it++;
        // Execute returns 0 only when it finds no line to run on entry, so a command that ran its
        // last line is erased one tick later.
        if (current->Execute(*this) == 0) RunningCommands.erase(current);
    }
    // Instances appended while this walk runs are reached by it, up to a bound, so
    // that scripts which start themselves over and over cannot hold the tick forever.
    size_t budget = Instances.size() + MaxInstancesStartedPerRun;
    for (auto it = Instances.begin(); it != Instances.end() && budget > 0; --budget) {
        auto current = it++;
        CScriptDefinition& instance = *current;
        instance.Params.ForgetRemovedObjects();
        for (const CScriptBlock& block : instance.Blocks) {
            block.Evaluate(*this, instance);
            if (instance.Killed) break;
        }
        if (!instance.Killed) continue;
        // Only a loaded state can leave a kept command owned; it must not outlive its owner.
        for (CRunningCommand& command : RunningCommands)
            if (command.Owner == &instance.Killed) command.Owner = nullptr;
        Instances.erase(current);
    }
    Globals.ForgetRemovedObjects();
    StepEffects();
    DropTemporaries();
}

// Conditions are joined by "and": the first that gives 0 ends the block, and an empty condition
// list starts the commands.
void CScriptBlock::Evaluate(CScript& engine, CScriptDefinition& instance) const {
    if (!Conditions || !Commands) return;
    for (SSCCmd& condition : Conditions->Calls) {
        float value = 0;
        condition.CalcFunction(engine, instance.Params, &value);
        engine.DropTemporaries();
        if (value == 0.0f) return;
    }
    engine.StartCommands(Commands, &instance);
}

void CScript::StartCommands(SSCCmdList* list, CScriptDefinition* instance) {
    if (!list) return;
    CRunningCommand command;
    command.List = list;
    command.Owner = instance ? &instance->Killed : nullptr;
    // The command works on a copy of the parameters, so what it later writes to its frame does not
    // change the instance.
    if (instance) command.Frame = instance->Params;
    // A list that has run to its end is queued as well and leaves in the next Run; only one with
    // no lines returns here.
    if (command.Execute(*this) == 0) return;
    // Only commands of the starting tick reach the instance.
    command.Owner = nullptr;
    RunningCommands.push_back(std::move(command));
}

void CScript::CreateInstance(const SSCCmd& call) {
    const int32_t number = call.FloatArgs.empty() ? -1 : TruncateToInt(call.FloatArgs[0]);
    if (number < 0 || static_cast<size_t>(number) >= Scripts.size()) {
        WarningPrint("Script call of script number %d, which does not exist, ignored\n", number);
        return;
    }
    CScriptDefinition& instance = Instances.emplace_back(Scripts[static_cast<size_t>(number)]);
    instance.BindArguments(call);
    instance.Killed = 0;
}

// Float and string argument 0 are not passed on (float 0 is the script number), hence the one
// extra: a script with two float parameters needs three float arguments, and FloatArgs[1] becomes
// FloatValues[0].
void CScriptDefinition::BindArguments(const SSCCmd& call) {
    const size_t floats = Params.FloatValues.size();
    const size_t strings = Params.StringValues.size();
    const size_t objects = Params.ObjectValues.size();
    const size_t groups = Params.GroupValues.size();
    if (call.FloatArgs.size() != floats + 1)
        ReportFatalError("Wrong number of script %s float parameters", Name.c_str());
    if (call.StringArgs.size() != strings + 1)
        ReportFatalError("Wrong number of script %s string parameters", Name.c_str());
    if (call.ObjectArgs.size() != objects)
        ReportFatalError("Wrong number of script %s object parameters", Name.c_str());
    if (call.GroupArgs.size() != groups)
        ReportFatalError("Wrong number of script %s group parameters", Name.c_str());
    for (size_t i = 0; i < floats; ++i) Params.FloatValues[i] = call.FloatArgs[i + 1];
    for (size_t i = 0; i < strings; ++i) Params.StringValues[i] = call.StringArgs[i + 1];
    for (size_t i = 0; i < objects; ++i) Params.ObjectValues[i].Assign(call.ObjectAt(i));
    for (size_t i = 0; i < groups; ++i) Params.GroupValues[i] = call.GroupAt(i);
}

int32_t TruncateToInt(float value) {
    // Written as a negation so that NaN fails too. The lower bound is the next float below
    // -2147483648, which lets that value itself through.
    if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t RoundToInt(float value) {
    if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
    const float rounded = std::nearbyint(value);
    if (!(rounded < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(rounded);
}
