/*
 * Writes compiled script calls, command lists and script definitions to a binary stream and
 * rebuilds them from it. A definition refers to lists, a list holds calls, and a call owns nested
 * calls that save and load themselves recursively. Each Load reads the fields in the order its
 * Save wrote them, so the two must change together. Links to lists travel as ids and are looked up
 * in the engine, so the lists must exist there before anything that names them is loaded. Counts
 * are tested before memory is sized by them, and a failed Load can leave its record partly filled.
 */
#include "script/ScriptRecords.h"

#include "core/Stream.h"
#include "script/Script.h"

namespace {

// No signature has more than ten letters; counts beyond this are damaged data.
constexpr uint32_t kMaxHandleSlots = 256;
// The smallest call in a stream: id, seven counts and the body id.
constexpr size_t kSmallestCall = 4 * 9;

// A binding takes 12 bytes, three 4-byte integers. LoadBindings divides by that size, so a new
// field must change both.
void SaveBindings(CStream& stream, const std::vector<SSCBinding>& bindings) {
    stream.WriteUInt32(static_cast<uint32_t>(bindings.size()));
    for (const SSCBinding& binding : bindings) {
        stream.WriteInt32(binding.Kind);
        stream.WriteInt32(binding.Slot);
        stream.WriteInt32(binding.VarIndex);
    }
}

// Slots count from 0: a call with two float slots accepts 0 and 1 and refuses 2.
bool SlotInRange(const SSCCmd& call, int32_t kind, int32_t slot) {
    return kind >= ScriptKind::kFloat && kind <= ScriptKind::kGroup && slot >= 0 &&
           static_cast<size_t>(slot) < call.GetSlotCount(kind);
}

// Needs the call's slot arrays at their final size, because the bindings are checked against them.
// VarIndex is only read here; CLoadCheck compares it with the variable tables once the engine's
// state is loaded.
bool LoadBindings(CStream& stream, const SSCCmd& call, std::vector<SSCBinding>& bindings) {
    const uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    // Dividing the bytes left avoids the overflow that multiplying a large count by 12 could
    // cause. With 30 bytes left, at most 2 bindings pass.
    if (count > BytesLeft(stream) / 12) return RefuseStream(stream, "binding count beyond the data");
    bindings.resize(count);
    for (SSCBinding& binding : bindings) {
        binding.Kind = stream.ReadInt32();
        binding.Slot = stream.ReadInt32();
        binding.VarIndex = stream.ReadInt32();
        if (!stream.IsOk()) return false;
        if (!SlotInRange(call, binding.Kind, binding.Slot))
            return RefuseStream(stream, "binding outside the slots");
    }
    return true;
}

// -1 stands for no list, matching what the Save methods write for a null pointer.
SSCCmdList* ResolveList(const CScript& engine, int32_t id) {
    return id == -1 ? nullptr : engine.FindList(id);
}

} // namespace

SSCNestedCall::SSCNestedCall(int32_t kind, int32_t slot, std::unique_ptr<SSCCmd> call)
    : Kind(kind), Slot(slot), Call(std::move(call)) {}

// Copies the whole tree: copying the SSCCmd copies its NestedCalls, which come back here one level
// down. A unique_ptr has no copy of its own, so without this an SSCCmd could not be copied either.
SSCNestedCall::SSCNestedCall(const SSCNestedCall& other)
    : Kind(other.Kind), Slot(other.Slot), Call(other.Call ? std::make_unique<SSCCmd>(*other.Call) : nullptr) {
}

// The new copy is complete before the assignment frees the old call.
SSCNestedCall& SSCNestedCall::operator=(const SSCNestedCall& other) {
    if (this != &other) {
        Kind = other.Kind;
        Slot = other.Slot;
        Call = other.Call ? std::make_unique<SSCCmd>(*other.Call) : nullptr;
    }
    return *this;
}

// Defined here because SSCCmd is still incomplete where the header declares this struct, and
// unique_ptr needs the full type to delete it.
SSCNestedCall::~SSCNestedCall() = default;

size_t SSCCmd::GetSlotCount(int32_t kind) const {
    switch (kind) {
    case ScriptKind::kFloat:
        return FloatArgs.size();
    case ScriptKind::kString:
        return StringArgs.size();
    case ScriptKind::kObject:
        return ObjectArgs.size();
    case ScriptKind::kGroup:
        return GroupArgs.size();
    default:
        return 0;
    }
}

// Object and group slots hold pointers that would mean nothing after loading, so only their number
// is written; bindings and nested calls fill them when the call is prepared. A call without
// parameters takes 36 bytes, and one float makes it 40. Nested entries must own a call, as the
// pointer is used untested.
void SSCCmd::Save(CStream& stream) const {
    stream.WriteInt32(Id);
    stream.WriteUInt32(static_cast<uint32_t>(FloatArgs.size()));
    for (float value : FloatArgs) stream.WriteFloat(value);
    stream.WriteUInt32(static_cast<uint32_t>(StringArgs.size()));
    for (const std::string& value : StringArgs) stream.WriteCString(value);
    stream.WriteUInt32(static_cast<uint32_t>(ObjectArgs.size()));
    stream.WriteUInt32(static_cast<uint32_t>(GroupArgs.size()));
    SaveBindings(stream, LocalBindings);
    SaveBindings(stream, GlobalBindings);
    stream.WriteUInt32(static_cast<uint32_t>(NestedCalls.size()));
    for (const SSCNestedCall& nested : NestedCalls) {
        stream.WriteInt32(nested.Kind);
        stream.WriteInt32(nested.Slot);
        nested.Call->Save(stream);
    }
    stream.WriteInt32(Body ? Body->Id : -1);
}

bool SSCCmd::Load(CStream& stream, const CScript& engine, int depth) {
    *this = SSCCmd();
    // The outermost call has depth 0, so 256 levels below it are read and the 257th is refused.
    if (depth > kMaxScriptNesting) return RefuseStream(stream, "calls nested too deep");
    Id = stream.ReadInt32();
    uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    if (count > BytesLeft(stream) / 4) return RefuseStream(stream, "float slot count beyond the data");
    FloatArgs.resize(count);
    for (float& value : FloatArgs) value = stream.ReadFloat();
    count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    if (count > BytesLeft(stream)) return RefuseStream(stream, "string slot count beyond the data");
    StringArgs.resize(count);
    for (std::string& value : StringArgs) value = stream.ReadCString();
    count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    // Object and group slots have no bytes of their own in the stream, so the bytes left cannot
    // bound their number and a fixed maximum does.
    if (count > kMaxHandleSlots) return RefuseStream(stream, "object slot count too large");
    ObjectArgs.assign(count, nullptr);
    count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    if (count > kMaxHandleSlots) return RefuseStream(stream, "group slot count too large");
    GroupArgs.assign(count, nullptr);
    // All four slot arrays have their size by now, which the slot checks of bindings and nested
    // calls depend on.
    if (!LoadBindings(stream, *this, LocalBindings) || !LoadBindings(stream, *this, GlobalBindings))
        return false;
    count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    // A nested call needs 8 bytes for kind and slot and at least 36 for the call itself, so 440
    // bytes left allow 10.
    if (count > BytesLeft(stream) / (8 + kSmallestCall))
        return RefuseStream(stream, "nested call count beyond the data");
    NestedCalls.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t kind = stream.ReadInt32();
        const int32_t slot = stream.ReadInt32();
        if (!stream.IsOk()) return false;
        if (!SlotInRange(*this, kind, slot)) return RefuseStream(stream, "nested call outside the slots");
        auto call = std::make_unique<SSCCmd>();
        if (!call->Load(stream, engine, depth + 1)) return false;
        NestedCalls.emplace_back(kind, slot, std::move(call));
    }
    const int32_t body = stream.ReadInt32();
    if (!stream.IsOk()) return false;
    Body = ResolveList(engine, body);
    return true;
}

void SSCCmdList::Save(CStream& stream) const {
    stream.WriteInt32(Id);
    stream.WriteUInt32(static_cast<uint32_t>(Calls.size()));
    for (const SSCCmd& call : Calls) call.Save(stream);
}

bool SSCCmdList::Load(CStream& stream, const CScript& engine) {
    Calls.clear();
    Id = stream.ReadInt32();
    const uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    if (count > BytesLeft(stream) / kSmallestCall) return RefuseStream(stream, "call count beyond the data");
    Calls.resize(count);
    for (SSCCmd& call : Calls)
        if (!call.Load(stream, engine)) return false;
    return true;
}

// The letter is added only after the table accepts the name, so a refused name leaves Signature in
// step with Params.
bool CScriptDefinition::DeclareParameter(int32_t kind, std::string_view name) {
    if (!Params.Declare(kind, name)) return false;
    Signature.push_back(KindLetter(kind));
    return true;
}

void CScriptDefinition::Save(CStream& stream) const {
    stream.WriteInt32(Killed);
    stream.WriteCString(Name);
    stream.WriteCString(Signature);
    stream.WriteUInt32(static_cast<uint32_t>(Blocks.size()));
    for (const CScriptBlock& block : Blocks) {
        stream.WriteInt32(block.Conditions ? block.Conditions->Id : -1);
        stream.WriteInt32(block.Commands ? block.Commands->Id : -1);
    }
    Params.Save(stream);
}

// Block ids are resolved at once, so the engine's lists must be loaded before its scripts and
// instances.
bool CScriptDefinition::Load(CStream& stream, const CScript& engine, const CWorldServer* world) {
    Blocks.clear();
    Killed = stream.ReadInt32();
    Name = stream.ReadCString();
    Signature = stream.ReadCString();
    const uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    if (count > BytesLeft(stream) / 8) return RefuseStream(stream, "block count beyond the data");
    Blocks.resize(count);
    for (CScriptBlock& block : Blocks) {
        const int32_t conditions = stream.ReadInt32();
        const int32_t commands = stream.ReadInt32();
        block.Conditions = ResolveList(engine, conditions);
        block.Commands = ResolveList(engine, commands);
    }
    if (!stream.IsOk()) return false;
    return Params.Load(stream, world);
}
