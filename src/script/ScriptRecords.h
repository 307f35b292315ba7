#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/ScriptValues.h"

class CScript;
class CStream;
class CWorldServer;
struct SSCCmd;
struct SSCCmdList;

// A parameter that names a variable: its kind, the call's slot of that kind, and the
// variable's index in the frame's table of that kind.
struct SSCBinding {
    int32_t Kind = 0;
    int32_t Slot = 0;
    int32_t VarIndex = 0;
    bool operator==(const SSCBinding&) const = default;
};

// A parameter written as a function call; owns the call.
struct SSCNestedCall {
    int32_t Kind = 0;
    int32_t Slot = 0;
    std::unique_ptr<SSCCmd> Call;

    SSCNestedCall() = default;
    SSCNestedCall(int32_t kind, int32_t slot, std::unique_ptr<SSCCmd> call);
    SSCNestedCall(const SSCNestedCall& other);
    SSCNestedCall& operator=(const SSCNestedCall& other);
    SSCNestedCall(SSCNestedCall&&) noexcept = default;
    SSCNestedCall& operator=(SSCNestedCall&&) noexcept = default;
    ~SSCNestedCall();
};

// Calls and loop bodies nested deeper than this are refused, by the compiler and in
// saved records, so that neither a text nor damaged data can exhaust the stack.
inline constexpr int kMaxScriptNesting = 256;

// One compiled call: command, condition, nested function, assignment or script call.
struct SSCCmd {
    int32_t Id = 0;
    std::vector<float> FloatArgs;
    std::vector<std::string> StringArgs;
    std::vector<CObjectRef*> ObjectArgs;
    std::vector<CObjectGroup*> GroupArgs;
    std::vector<SSCBinding> LocalBindings;
    std::vector<SSCBinding> GlobalBindings;
    std::vector<SSCNestedCall> NestedCalls;
    SSCCmdList* Body = nullptr;

    // Number of slots of that kind.
    size_t GetSlotCount(int32_t kind) const;

    // Points or copies the bound variables of the frame into the slots.
    void SetParameters(const std::vector<SSCBinding>& bindings, CScriptFrame& frame);
    // Evaluates one nested call into the slot it names.
    void CalcParameters(CScript& engine, CScriptFrame& frame, const SSCNestedCall& nested);
    // Local bindings, global bindings, then the nested calls in order.
    void Prepare(CScript& engine, CScriptFrame& frame);
    // The three result forms: a float through the pointer, an object or a group in a
    // new temporary that the slot is pointed at.
    void CalcFunction(CScript& engine, CScriptFrame& frame, float* result);
    void CalcFunction(CScript& engine, CScriptFrame& frame, CObjectRef*& slot);
    void CalcFunction(CScript& engine, CScriptFrame& frame, CObjectGroup*& slot);
    // The object in an object slot, null for an unbound slot or an empty variable.
    CBaseObject* ObjectAt(size_t slot) const { return ObjectArgs[slot] ? ObjectArgs[slot]->Get() : nullptr; }
    // The group in a group slot; an unbound slot reads as an empty group.
    const CObjectGroup& GroupAt(size_t slot) const;

    void Save(CStream& stream) const;
    // Checks every count against the bytes left, kinds against 1..4 and slots against
    // the sized arrays; a refusal clears the stream's ok flag. Body ids resolve in the
    // engine's lists.
    [[nodiscard]] bool Load(CStream& stream, const CScript& engine, int depth = 0);
};

// An ordered list of calls with its engine-given id.
struct SSCCmdList {
    std::vector<SSCCmd> Calls;
    int32_t Id = 0;

    void Save(CStream& stream) const;
    [[nodiscard]] bool Load(CStream& stream, const CScript& engine);
};

class CScriptDefinition;

// One if/then section: two engine-owned lists.
struct CScriptBlock {
    SSCCmdList* Conditions = nullptr;
    SSCCmdList* Commands = nullptr;

    // Starts the commands when every condition holds for the instance. A block whose
    // lists were not found on loading is never true.
    void Evaluate(CScript& engine, CScriptDefinition& instance) const;
};

// One compiled script; running instances are copies that share its lists.
class CScriptDefinition {
public:
    int32_t Killed = 0;
    std::string Name;
    std::string Signature;
    std::vector<CScriptBlock> Blocks;
    CScriptFrame Params;

    // Declares a parameter unless that kind's table holds the name; appends its letter.
    bool DeclareParameter(int32_t kind, std::string_view name);
    // Copies the call's values into the parameters (float and string slot 0 name the
    // script); counts that do not match end the program through the fatal report.
    void BindArguments(const SSCCmd& call);

    void Save(CStream& stream) const;
    [[nodiscard]] bool Load(CStream& stream, const CScript& engine, const CWorldServer* world);
};
