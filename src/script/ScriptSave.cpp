/*
 * Saves the script engine's state and restores it: effect tables, command lists, scripts, global
 * variables, instances, running commands and areas. Pointers are written as keys, ids or
 * positions, so the order matters: lists come before the scripts that name them, and instances
 * before the commands they own. Loading clears the engine, rebuilds the state, then walks the
 * loaded lists with CLoadCheck to see that variable indexes and slot counts fit. If either stage
 * fails, the engine is cleared again, the stream is marked as failed and the scripts start empty.
 */
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "script/Script.h"
#include "world/WorldServer.h"

namespace {

// Loop blocks nest no deeper than the compiler lets them.
constexpr int kMaxBodyDepth = 256;

// A key replaces the pointer, and -1 marks an entry that holds no object.
void SaveEffectKey(CStream& stream, const CObjectRef& object) {
    stream.WriteInt32(object ? object->GetKey() : -1);
}

// The key is read before anything is tested, so the stream stays in step even without a world or a
// manager. An effect that is not found, or is not a T, leaves the reference empty and does not
// fail the load.
template <class T> void LoadEffectKey(CStream& stream, CTypedRef<T>& object, const CWorldServer* world) {
    const int32_t key = stream.ReadInt32();
    CEffectManager* manager = world ? const_cast<CWorldServer*>(world)->GetEffectManager() : nullptr;
    CBaseObject* found = stream.IsOk() && key != -1 && manager ? manager->FindInstant(key) : nullptr;
    object.Assign(dynamic_cast<T*>(found));
}

// These fields take 32 bytes: five 4-byte integers and a 12-byte vector. The 36 that LoadState
// uses for a particle source is this plus Lifetime.
template <class T> void SaveMovingEffect(CStream& stream, const SMovingEffect<T>& entry) {
    SaveEffectKey(stream, entry.Object);
    stream.WriteInt32(entry.Id);
    stream.WriteInt32(entry.RemoveWhenDone);
    stream.WriteInt32(entry.Moving);
    stream.WriteInt32(entry.StepsLeft);
    WriteVector(stream, entry.Step);
}

template <class T>
void LoadMovingEffect(CStream& stream, SMovingEffect<T>& entry, const CWorldServer* world) {
    LoadEffectKey(stream, entry.Object, world);
    entry.Id = stream.ReadInt32();
    entry.RemoveWhenDone = stream.ReadInt32();
    entry.Moving = stream.ReadInt32();
    entry.StepsLeft = stream.ReadInt32();
    entry.Step = ReadVector(stream);
}

// Callers pass the fewest bytes one entry can take, which bounds the count before entries are
// made. With 100 bytes left and a smallest entry of 36, a count of 2 passes and 3 is refused.
bool ReadCount(CStream& stream, size_t smallestEntry, uint32_t& count, const char* what) {
    count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    if (count > BytesLeft(stream) / smallestEntry) return RefuseStream(stream, what);
    return true;
}

// The second letter is optional: its default 0 switches that comparison off.
size_t LetterCount(const char* letters, char a, char b = 0) {
    size_t n = 0;
    for (const char* p = letters; *p; ++p)
        if (*p == a || (b && *p == b)) ++n;
    return n;
}

// Whether the call's slots are those the signature letters ask for, plus the extra
// float and string slots of script calls and assignments.
bool Fits(const SSCCmd& call, const char* letters, size_t extraFloats = 0, size_t extraStrings = 0) {
    // Counts must match exactly, not just be large enough. The letters "ffo" ask for two floats,
    // one object and no string or group; with one extra float the call needs three float slots.
    return call.FloatArgs.size() == LetterCount(letters, 'f') + extraFloats &&
           call.StringArgs.size() == LetterCount(letters, 's') + extraStrings &&
           call.ObjectArgs.size() == LetterCount(letters, 'o', 'O') &&
           call.GroupArgs.size() == LetterCount(letters, 'g');
}

// Whether a binding or nested call writes a slot of that kind below the limit.
bool WritesSlotBelow(const SSCCmd& call, int32_t kind, int32_t limit) {
    // A slot named by a binding or nested call is written over when the call is prepared, so its
    // saved value says nothing about the run. CheckCommand uses this to be sure that the numbers
    // it reads are constants.
    for (const auto* bindings : {&call.LocalBindings, &call.GlobalBindings})
        for (const SSCBinding& binding : *bindings)
            if (binding.Kind == kind && binding.Slot < limit) return true;
    for (const SSCNestedCall& nested : call.NestedCalls)
        if (nested.Kind == kind && nested.Slot < limit) return true;
    return false;
}

// Checks loaded command lists against what running them reads, so that damaged
// saves are refused instead of reaching the fatal reports meant for compiled data.
class CLoadCheck {
public:
    explicit CLoadCheck(const CScript& engine) : m_engine(engine) {}
    // What the first refusal found.
    const char* GetReason() const { return m_reason; }

    // Runs before CheckList, which follows the same loop bodies. Walking both groups of lists also
    // covers those that no block refers to.
    bool BodiesAreShallow() {
        for (const auto* lists : {&m_engine.ScriptLists, &m_engine.WorldLists})
            for (const auto& list : *lists)
                if (BodyDepth(list.get()) < 0)
                    return Refuse("loop blocks that contain themselves or nest too deep");
        return true;
    }

    // The frame must be the one the list binds its local variables from when it runs. A script and
    // its instances share lists but have separate frames, so passing a list with one frame proves
    // nothing for another.
    bool CheckList(const SSCCmdList* list, const CScriptFrame& frame, bool conditions) {
        // A missing list has no calls to check, so it passes.
        if (!list) return true;
        // Skips a list already met with the same frame and use. The conditions flag belongs to the
        // key because conditions and commands are held to different rules.
        if (!m_checked.insert({list, &frame, conditions}).second) return true;
        for (const SSCCmd& call : list->Calls) {
            if (!CheckCall(call, frame)) return false;
            if (conditions) {
                const char* letters = FindFunctionSignature(call.Id, ScriptKind::kFloat);
                if (!letters || !Fits(call, letters)) return Refuse("a condition that is no float function");
            } else {
                if (!CheckCommand(call)) return Refuse("a command whose parameters do not fit it");
                // A loop body runs in the frame of the list around it, so the same frame is passed
                // on. As in BodyDepth, Body matters only for the two loop ids.
                if ((call.Id == ScriptId::kFor || call.Id == ScriptId::kForIf) &&
                    !CheckList(call.Body, frame, false))
                    return false;
            }
        }
        return true;
    }

private:
    // The deepest chain of loop blocks below the list; -1 for a cycle or a chain too deep.
    int BodyDepth(const SSCCmdList* list) {
        // The entry is -1 while the list is being walked and gets its real depth only at the end.
        // Coming back to a list that still has -1 means it contains itself; a finished list is
        // answered from the table.
        auto [it, fresh] = m_depths.try_emplace(list, -1);
        if (!fresh) return it->second;
        int deepest = 0;
        for (const SSCCmd& call : list->Calls) {
            if ((call.Id != ScriptId::kFor && call.Id != ScriptId::kForIf) || !call.Body) continue;
            const int depth = BodyDepth(call.Body);
            if (depth < 0) return -1;
            // Each body adds one level: a list without loops has depth 0 and a list that loops
            // over it has 1. With several loops the deepest one counts.
            deepest = std::max(deepest, depth + 1);
        }
        // The -1 entered at the start stays in the table, so a list that reaches this one through
        // a loop is refused too.
        if (deepest > kMaxBodyDepth) return -1;
        m_depths[list] = deepest;
        return deepest;
    }

    // SSCCmd::Load has already checked kinds and slots, so the variable indexes remain. The
    // recursion ends because Load also limits how deep calls nest.
    bool CheckCall(const SSCCmd& call, const CScriptFrame& frame) {
        for (const SSCBinding& binding : call.LocalBindings)
            if (binding.VarIndex < 0 || static_cast<size_t>(binding.VarIndex) >= frame.GetCount(binding.Kind))
                return Refuse("a local variable outside its script's variables");
        for (const SSCBinding& binding : call.GlobalBindings)
            if (binding.VarIndex < 0 ||
                static_cast<size_t>(binding.VarIndex) >= m_engine.Globals.GetCount(binding.Kind))
                return Refuse("a global variable outside the global variables");
        for (const SSCNestedCall& nested : call.NestedCalls) {
            // Nested calls yield a float, an object or a group. There is no form with a string
            // result, so that kind is refused without a lookup.
            const char* letters = nested.Kind == ScriptKind::kString
                                      ? nullptr
                                      : FindFunctionSignature(nested.Call->Id, nested.Kind);
            if (!letters || !Fits(*nested.Call, letters))
                return Refuse("a function whose result or parameters do not fit its place");
            // Fits compared only slot counts; the nested call's own variables and deeper calls
            // still have to be checked, against the same frame.
            if (!CheckCall(*nested.Call, frame)) return false;
        }
        return true;
    }

    // Reads constants out of the slots to learn what the command will touch. Failures return a
    // plain false, and CheckList supplies the reason.
    bool CheckCommand(const SSCCmd& call) const {
        if (call.Id == ScriptId::kScriptCall) {
            if (call.FloatArgs.empty() || call.StringArgs.empty()) return false;
            // If a variable or function wrote slot 0, the script number tested below would not be
            // the one used when the call runs.
            if (WritesSlotBelow(call, ScriptKind::kFloat, 1) || WritesSlotBelow(call, ScriptKind::kString, 1))
                return false;
            const int32_t number = TruncateToInt(call.FloatArgs[0]);
            if (number < 0 || static_cast<size_t>(number) >= m_engine.Scripts.size()) return false;
            const CScriptFrame& params = m_engine.Scripts[static_cast<size_t>(number)].Params;
            // The added 1 is slot 0, which names the script and is no parameter. A script with two
            // floats and one string in Params needs three float slots and two string slots.
            return call.FloatArgs.size() == params.FloatValues.size() + 1 &&
                   call.StringArgs.size() == params.StringValues.size() + 1 &&
                   call.ObjectArgs.size() == params.ObjectValues.size() &&
                   call.GroupArgs.size() == params.GroupValues.size();
        }
        if (call.Id == ScriptId::kAssignment) {
            // Float slot 0 is the variable's index and slot 1 its kind. Both must be constants, or
            // the tests below would look at the wrong variable.
            if (call.FloatArgs.size() < 2 || WritesSlotBelow(call, ScriptKind::kFloat, 2)) return false;
            const int32_t kind = TruncateToInt(call.FloatArgs[1]);
            if (kind < 0 || kind > 3) return true;
            const int32_t index = TruncateToInt(call.FloatArgs[0]);
            const size_t valueSlots[] = {call.FloatArgs.size() - 2, call.StringArgs.size(),
                                         call.ObjectArgs.size(), call.GroupArgs.size()};
            // The kind in the slot counts from 0, while GetCount takes kinds from 1. Float slots
            // 4, 0 and 2.5 mean index 4, kind 0 and one value slot, which passes when there are at
            // least five float globals.
            return valueSlots[kind] >= 1 && index >= 0 &&
                   static_cast<size_t>(index) < m_engine.Globals.GetCount(kind + 1);
        }
        const CScriptKeyword* keyword = FindKeywordById(call.Id);
        if (!keyword || !keyword->commandSignature) return true;
        return Fits(call, keyword->commandSignature);
    }

    bool Refuse(const char* reason) {
        // The first reason stays, so a later refusal cannot hide where the trouble began.
        if (!m_reason) m_reason = reason;
        return false;
    }

    const CScript& m_engine;
    const char* m_reason = nullptr;
    std::map<const SSCCmdList*, int> m_depths;
    std::set<std::tuple<const SSCCmdList*, const CScriptFrame*, bool>> m_checked;
};

// Every list that can run, with the frame it binds from.
bool CheckEngineLists(const CScript& engine, CLoadCheck& check) {
    // World lists have no script around them and get an empty frame, so a call in them that binds
    // a local variable is refused.
    static const CScriptFrame kNoFrame;
    if (!check.BodiesAreShallow()) return false;
    for (const CScriptDefinition& script : engine.Scripts)
        for (const CScriptBlock& block : script.Blocks)
            if (!check.CheckList(block.Conditions, script.Params, true) ||
                !check.CheckList(block.Commands, script.Params, false))
                return false;
    for (const CScriptDefinition& instance : engine.Instances)
        for (const CScriptBlock& block : instance.Blocks)
            if (!check.CheckList(block.Conditions, instance.Params, true) ||
                !check.CheckList(block.Commands, instance.Params, false))
                return false;
    // A running command has a Frame of its own, apart from its instance's Params, so its list is
    // checked against that one.
    for (const CRunningCommand& command : engine.RunningCommands)
        if (!check.CheckList(command.List, command.Frame, false)) return false;
    for (const auto& list : engine.WorldLists)
        if (!check.CheckList(list.get(), kNoFrame, false)) return false;
    return true;
}

} // namespace

// The order of writing is the format that LoadState reads. The smallest entry sizes LoadState
// passes to ReadCount follow from the fields written here, so a changed field means changing those
// numbers too.
void CScript::Save(CStream& stream) const {
    stream.WriteUInt32(static_cast<uint32_t>(LightSlots.size()));
    for (const SLightSlot& slot : LightSlots) SaveMovingEffect(stream, slot);
    stream.WriteUInt32(static_cast<uint32_t>(ParticleSources.size()));
    for (const SParticleSource& source : ParticleSources) {
        SaveMovingEffect(stream, source);
        stream.WriteInt32(source.Lifetime);
    }
    stream.WriteUInt32(static_cast<uint32_t>(SoundSources.size()));
    for (const SSoundSource& source : SoundSources) {
        SaveEffectKey(stream, source.Object);
        stream.WriteInt32(source.Id);
        stream.WriteCString(source.SoundName);
        WriteVector(stream, source.Point);
        stream.WriteFloat(source.InnerRadius);
        stream.WriteFloat(source.OuterRadius);
        stream.WriteInt32(source.Randomized);
        stream.WriteFloat(source.Spread);
        stream.WriteInt32(source.MinPeriod);
        stream.WriteInt32(source.MaxPeriod);
        stream.WriteInt32(source.Countdown);
    }
    stream.WriteUInt32(static_cast<uint32_t>(Lightnings.size()));
    for (const SLightningEntry& entry : Lightnings) {
        SaveEffectKey(stream, entry.Object);
        stream.WriteInt32(entry.Id);
    }
    stream.WriteInt32(NextEffectId);
    stream.WriteInt32(NextSoundId);
    for (const auto* lists : {&ScriptLists, &WorldLists}) {
        stream.WriteUInt32(static_cast<uint32_t>(lists->size()));
        for (const auto& list : *lists) list->Save(stream);
    }
    stream.WriteUInt32(static_cast<uint32_t>(Scripts.size()));
    for (const CScriptDefinition& script : Scripts) script.Save(stream);
    Globals.Save(stream);
    stream.WriteUInt32(static_cast<uint32_t>(Instances.size()));
    for (const CScriptDefinition& instance : Instances) instance.Save(stream);
    stream.WriteUInt32(static_cast<uint32_t>(RunningCommands.size()));
    for (const CRunningCommand& command : RunningCommands) {
        int32_t owner = -1;
        int32_t index = 0;
        for (const CScriptDefinition& instance : Instances) {
            // Owner points at an instance's Killed field, and an address cannot be saved, so the
            // instance's position is written. A command of the third instance gets 2, and one
            // whose owner matches no instance keeps -1.
            if (&instance.Killed == command.Owner) owner = index;
            ++index;
        }
        stream.WriteInt32(command.List ? command.List->Id : -1);
        stream.WriteInt32(command.NextIndex);
        stream.WriteInt32(command.RunCounter);
        stream.WriteInt32(command.SleepStart);
        stream.WriteInt32(owner);
        command.Frame.Save(stream);
    }
    stream.WriteInt32(Active);
    stream.WriteInt32(CompileCount);
    stream.WriteUInt32(static_cast<uint32_t>(Areas.size()));
    for (const CScriptArea& area : Areas) area.Save(stream);
}

bool CScript::Load(CStream& stream) {
    Clear();
    const char* reason = "the data is damaged or cut short";
    // The check needs the complete state, so it runs only after everything was read. When reading
    // fails the general reason stays; a failed check puts its own in its place.
    if (LoadState(stream) && CheckLoaded(reason)) return true;
    // The effects the save named stay in the world: only the engine's holds go.
    for (SLightSlot& slot : LightSlots) slot.Object.Reset();
    for (SParticleSource& source : ParticleSources) source.Object.Reset();
    for (SSoundSource& source : SoundSources) source.Object.Reset();
    for (SLightningEntry& entry : Lightnings) entry.Object.Reset();
    Clear();
    // CheckLoaded does not touch the stream, so its refusal has to be marked here for callers that
    // look at the ok flag.
    stream.SetOk(false);
    WarningPrint("Saved script state refused (%s): the zone's scripts start empty\n", reason);
    return false;
}

bool CScript::LoadState(CStream& stream) {
    uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    // The light table is not resized: its slots are filled in place, so the saved number must be
    // the same as the engine's.
    if (count != LightSlots.size()) return RefuseStream(stream, "light table of another size");
    for (SLightSlot& slot : LightSlots) LoadMovingEffect(stream, slot, m_world);
    if (!ReadCount(stream, 36, count, "particle source count beyond the data")) return false;
    // The stream test stops adding entries as soon as the data runs out; the test after the loop
    // then turns this into a failure.
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) {
        SParticleSource& source = ParticleSources.emplace_back();
        LoadMovingEffect(stream, source, m_world);
        source.Lifetime = stream.ReadInt32();
    }
    // The 49 bytes are 8 for key and id, 1 for the end of an empty name, 12 for the point and 28
    // for the seven numbers after it.
    if (!stream.IsOk() || !ReadCount(stream, 49, count, "sound source count beyond the data")) return false;
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) {
        SSoundSource& source = SoundSources.emplace_back();
        LoadEffectKey(stream, source.Object, m_world);
        source.Id = stream.ReadInt32();
        // Longer names are cut to the sample name limit, and shorter ones pass unchanged.
        source.SoundName = stream.ReadCString().substr(0, CEffectSound::kMaxSampleName);
        source.Point = ReadVector(stream);
        source.InnerRadius = stream.ReadFloat();
        source.OuterRadius = stream.ReadFloat();
        source.Randomized = stream.ReadInt32();
        source.Spread = stream.ReadFloat();
        source.MinPeriod = stream.ReadInt32();
        source.MaxPeriod = stream.ReadInt32();
        source.Countdown = stream.ReadInt32();
    }
    if (!stream.IsOk() || !ReadCount(stream, 8, count, "lightning count beyond the data")) return false;
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) {
        SLightningEntry& entry = Lightnings.emplace_back();
        LoadEffectKey(stream, entry.Object, m_world);
        entry.Id = stream.ReadInt32();
    }
    NextEffectId = stream.ReadInt32();
    NextSoundId = stream.ReadInt32();
    for (bool world : {false, true}) {
        if (!stream.IsOk() || !ReadCount(stream, 8, count, "command list count beyond the data"))
            return false;
        const size_t first = world ? WorldLists.size() : ScriptLists.size();
        // The whole group is created before any list is read, so that a loop body can be looked up
        // even when its list comes later in the group.
        for (uint32_t i = 0; i < count; ++i) world ? NewWorldList() : NewScriptList();
        auto& lists = world ? WorldLists : ScriptLists;
        for (size_t i = first; i < lists.size(); ++i)
            if (!lists[i]->Load(stream, *this)) return false;
    }
    if (!ReadCount(stream, 16, count, "script count beyond the data")) return false;
    Scripts.resize(count);
    for (CScriptDefinition& script : Scripts)
        if (!script.Load(stream, *this, m_world)) return false;
    if (!Globals.Load(stream, m_world)) return false;
    if (!ReadCount(stream, 16, count, "instance count beyond the data")) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!Instances.emplace_back().Load(stream, *this, m_world)) return false;
    // Five integers take 20 of the 36 bytes, and the rest is for the frame.
    if (!ReadCount(stream, 36, count, "running command count beyond the data")) return false;
    for (uint32_t i = 0; i < count; ++i) {
        CRunningCommand command;
        const int32_t list = stream.ReadInt32();
        command.NextIndex = stream.ReadInt32();
        command.RunCounter = stream.ReadInt32();
        command.SleepStart = stream.ReadInt32();
        const int32_t owner = stream.ReadInt32();
        // The frame is read before the list is looked up, because its bytes must be consumed even
        // when the command is dropped.
        if (!command.Frame.Load(stream, m_world)) return false;
        command.List = list == -1 ? nullptr : FindList(list);
        // Turns the position back into a pointer, which is why the instances are loaded first. The
        // pointer holds only while that instance stays at its address. A position outside the
        // instances, -1 included, leaves Owner at its default.
        if (owner >= 0 && static_cast<size_t>(owner) < Instances.size())
            command.Owner = &std::next(Instances.begin(), owner)->Killed;
        // A list no one has cannot be run: the command is dropped.
        if (command.List) RunningCommands.push_back(std::move(command));
    }
    Active = stream.ReadInt32();
    CompileCount = stream.ReadInt32();
    if (!stream.IsOk()) return false;
    // Saves of a lower version have no areas, so reading a count here would take bytes that are
    // not one.
    if (stream.GetVersion() < kAreasVersion) return true;
    if (!ReadCount(stream, 8, count, "area count beyond the data")) return false;
    Areas.resize(count);
    for (CScriptArea& area : Areas)
        if (!area.Load(stream)) return false;
    return stream.IsOk();
}

// Changes the reason only when the check has one to give, so the caller's text remains as the
// fallback.
bool CScript::CheckLoaded(const char*& reason) const {
    CLoadCheck check(*this);
    const bool accepted = CheckEngineLists(*this, check);
    if (!accepted && check.GetReason()) reason = check.GetReason();
    return accepted;
}
