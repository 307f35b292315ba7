/*
 * Runs the command lines of a script over as many ticks as they need. Execute prepares and
 * dispatches one line after another in the same tick until Dispatch returns false, which a waiting
 * line does; the command then stays at that line, and the next tick prepares it again with fresh
 * arguments. RunLoop borrows the running command to execute a loop's body for the members of a
 * group. Lines that touch effects, areas or script instances go to the engine, and ids not handled
 * here go to the unit commands and then the world commands.
 */
#include "core/RefCounting.h"
#include "objects/MapObject.h"
#include "script/Script.h"
#include "script/ScriptCommands.h"
#include "ui/ConsoleStream.h"

namespace {

// Keyword ids the executor switches on.
enum ECommandId : int32_t {
    kSleep = 7,
    kWaitSegment = 9,
    kCreatePointLight = 11,
    kMovePointLight = 12,
    kDeletePointLight = 13,
    kCreateParticleSource = 14,
    kCreateLightning = 15,
    kMoveParticleSource = 16,
    kDeleteParticleSource = 17,
    kAttachParticleSource = 18,
    kCreateFXSource = 22,
    kCreateFX = 23,
    kCreateRandomizedFXSource = 24,
    kDeleteFXSource = 25,
    kDeleteLightning = 26,
    kSleepUntilIdle = 185,
    kSetParticleSourceSize = 186,
    kAddRectToArea = 195,
    kAddRoundToArea = 196,
    kDeleteArea = 198,
    kSleepUntil = 222,
    kAttachParticles = 231,
};

CVector PointAt(const std::vector<float>& f, size_t first) {
    return {f[first], f[first + 1], f[first + 2]};
}

// Writes a global variable: FloatArgs[0] is its index and FloatArgs[1] its kind, 0 float, 1
// string, 2 object, 3 group. An index or kind out of range is ignored; GetCount numbers the kinds
// from 1, hence kind + 1.
void Assign(CScript& engine, const SSCCmd& call) {
    const int32_t index = TruncateToInt(call.FloatArgs[0]);
    const int32_t kind = TruncateToInt(call.FloatArgs[1]);
    CScriptFrame& globals = engine.Globals;
    if (index < 0 || kind < 0 || kind > 3 || static_cast<size_t>(index) >= globals.GetCount(kind + 1)) return;
    const auto i = static_cast<size_t>(index);
    switch (kind) {
    case 0:
        globals.FloatValues[i] = call.FloatArgs[2];
        break;
    case 1:
        globals.StringValues[i] = call.StringArgs[0];
        break;
    case 2:
        globals.ObjectValues[i].Assign(call.ObjectAt(0));
        break;
    default: {
        // Through a copy: the source may be the variable itself.
        CObjectGroup copy(call.GroupAt(0));
        globals.GroupValues[i] = std::move(copy);
        break;
    }
    }
}

} // namespace

int32_t CRunningCommand::Execute(CScript& engine) {
    // Sleep and WaitSegment measure time by this count, one per call, so it moves before the line
    // is looked at.
    RunCounter = WrapAdd(RunCounter, 1);
    if (!List || NextIndex < 0 || static_cast<size_t>(NextIndex) >= List->Calls.size()) return 0;
    Frame.ForgetRemovedObjects();
    while (static_cast<size_t>(NextIndex) < List->Calls.size()) {
        SSCCmd& call = List->Calls[static_cast<size_t>(NextIndex)];
        call.Prepare(engine, Frame);
        const bool advance = Dispatch(engine, call);
        engine.DropTemporaries();
        if (!advance) break;
        ++NextIndex;
    }
    return 1;
}

void CRunningCommand::RunLoop(CScript& engine, SSCCmd& call, bool conditional) {
    // The body's lines drop temporaries as they finish, and this call's argument slots may point
    // at some; the hold keeps them until the loop is over. It is a count, so that loops can nest.
    ++engine.TempHold;
    // The members as the loop starts: the block may change the group it walks.
    const CObjectGroup members(call.GroupAt(0));
    const SSCNestedCall* condition = nullptr;
    if (conditional)
        for (const SSCNestedCall& nested : call.NestedCalls)
            if (nested.Kind == ScriptKind::kFloat) {
                condition = &nested;
                break;
            }
    for (size_t i = members.GetCount(); i-- > 0;) {
        if (call.ObjectArgs[0]) call.ObjectArgs[0]->Assign(members.GetAt(i));
        if (conditional) {
            if (condition) call.CalcParameters(engine, Frame, *condition);
            const float value = call.FloatArgs[condition ? static_cast<size_t>(condition->Slot) : 0];
            if (value == 0) continue;
        }
        if (!call.Body) continue;
        // The body runs in this same command, sharing its frame and owner, so the position and
        // counters are set aside and put back. A line in the body that waits ends the body for
        // that member, as the restored position is that of the loop line.
        SSCCmdList* const list = List;
        const int32_t next = NextIndex;
        const int32_t counter = RunCounter;
        const int32_t sleep = SleepStart;
        List = call.Body;
        NextIndex = 0;
        RunCounter = 0;
        SleepStart = -1;
        Execute(engine);
        List = list;
        NextIndex = next;
        RunCounter = counter;
        SleepStart = sleep;
    }
    --engine.TempHold;
}

bool CRunningCommand::Dispatch(CScript& engine, SSCCmd& call) {
    const std::vector<float>& f = call.FloatArgs;
    switch (call.Id) {
    // A SleepStart of -1 means no sleep has begun. Sleep 3 first met at count 5 returns false at
    // 5, 6 and 7 and goes on at 8, where 8 - 5 is no longer below 3. The 64-bit difference cannot
    // overflow.
    case kSleep: {
        if (SleepStart == -1) SleepStart = RunCounter;
        if (int64_t{RunCounter} - SleepStart < RoundToInt(f[0])) return false;
        SleepStart = -1;
        return true;
    }
    // Compares the count itself, not the time since this line was reached, so it passes at once if
    // the count is already there.
    case kWaitSegment:
        return RunCounter >= RoundToInt(f[0]);
    case kSleepUntil:
        return f[0] != 0;
    // Goes on at once when the object is missing or is not of the unit class itself; otherwise
    // waits for task state 0.
    case kSleepUntilIdle: {
        CBaseObject* object = call.ObjectAt(0);
        const CUnit* unit =
            object && object->GetClassId() == CUnit::kClassId ? AsUnit(object) : nullptr;
        return !unit || unit->GetLogic().GetTaskState() == 0;
    }
    case ScriptId::kFor:
    case ScriptId::kForIf:
        RunLoop(engine, call, call.Id == ScriptId::kForIf);
        return true;
    // Sets the instance's Killed flag; lines after this one still run, and CScript::Run erases the
    // instance once its block returns.
    case ScriptId::kKillScript:
        // Without an owning instance there is nothing to end: the line goes on.
        if (Owner)
            *Owner = 1;
        else
            DebugPrint("KillScript command not allowed here: ignored\n");
        return true;
    case ScriptId::kScriptCall:
        engine.CreateInstance(call);
        return true;
    case ScriptId::kAssignment:
        Assign(engine, call);
        return true;
    case ScriptId::kConsoleFloat:
        ConsoleOut << f[0] << std::endl;
        return true;
    case ScriptId::kConsoleString:
        ConsoleOut << call.StringArgs[0] << std::endl;
        return true;
    case kCreatePointLight:
        engine.CreatePointLight(RoundToInt(f[0]), PointAt(f, 1), f[4], f[5], f[6], f[7]);
        return true;
    case kMovePointLight:
        engine.MovePointLight(RoundToInt(f[0]), PointAt(f, 1), RoundToInt(f[4]), RoundToInt(f[5]));
        return true;
    case kDeletePointLight:
        engine.DeletePointLight(RoundToInt(f[0]));
        return true;
    case kCreateParticleSource:
        engine.CreateParticleSource(RoundToInt(f[0]), PointAt(f, 1), f[4], call.StringArgs[0]);
        return true;
    case kMoveParticleSource:
        engine.MoveParticleSource(RoundToInt(f[0]), PointAt(f, 1), RoundToInt(f[4]), RoundToInt(f[5]));
        return true;
    case kDeleteParticleSource:
        engine.DeleteParticleSource(RoundToInt(f[0]));
        return true;
    case kAttachParticleSource:
        engine.AttachParticleSource(RoundToInt(f[0]), RoundToInt(f[1]));
        return true;
    // The key is passed on as an integer and not through a float; a missing object leaves the
    // source alone.
    case kAttachParticles:
        if (const CBaseObject* object = call.ObjectAt(0))
            engine.AttachParticleSource(RoundToInt(f[0]), object->GetKey());
        return true;
    case kSetParticleSourceSize:
        engine.SetParticleSourceSize(RoundToInt(f[0]), f[1]);
        return true;
    case kCreateLightning:
        engine.CreateLightning(f[0], PointAt(f, 1), PointAt(f, 4), f[7]);
        return true;
    // This id truncates where those of lights and sources round: 2.6 means lightning 2 but light
    // 3.
    case kDeleteLightning:
        engine.DeleteLightning(TruncateToInt(f[0]));
        return true;
    case kCreateFXSource:
        engine.CreateSoundSource(false, RoundToInt(f[0]), PointAt(f, 1), f[4], f[5], 0, 0, 0,
                                 call.StringArgs[0]);
        return true;
    case kCreateRandomizedFXSource:
        engine.CreateSoundSource(true, RoundToInt(f[0]), PointAt(f, 1), f[4], f[5], RoundToInt(f[6]),
                                 RoundToInt(f[7]), f[8], call.StringArgs[0]);
        return true;
    case kCreateFX:
        engine.CreateFX(PointAt(f, 0), f[3], f[4], call.StringArgs[0]);
        return true;
    case kDeleteFXSource:
        engine.DeleteFXSource(RoundToInt(f[0]));
        return true;
    case kAddRectToArea:
        engine.FindOrAddArea(RoundToInt(f[0])).AddRectangle(f[1], f[2], f[3], f[4]);
        return true;
    case kAddRoundToArea:
        engine.FindOrAddArea(RoundToInt(f[0])).AddCircle(f[1], f[2], f[3]);
        return true;
    case kDeleteArea:
        engine.DeleteArea(RoundToInt(f[0]));
        return true;
    default:
        // Unit commands, then world, player, party and quest commands; any other
        // command has no effect.
        if (!RunUnitCommand(engine, call)) RunWorldCommand(engine, call);
        return true;
    }
}
