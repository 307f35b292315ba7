#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/ScriptEffects.h"
#include "script/ScriptLexer.h"
#include "script/ScriptRecords.h"
#include "script/ScriptValues.h"

class CScript;
class CWorldServer;

// One command list being run.
struct CRunningCommand {
    SSCCmdList* List = nullptr;
    int32_t NextIndex = 0;
    int32_t RunCounter = 0;
    int32_t SleepStart = -1;
    int32_t* Owner = nullptr;
    CScriptFrame Frame;

    // Runs the list from its next command until it ends or a command waits. Answers
    // 0 when the list had already ended before this call, else 1.
    int32_t Execute(CScript& engine);

private:
    // Runs one command; false when it waits.
    bool Dispatch(CScript& engine, SSCCmd& call);
    void RunLoop(CScript& engine, SSCCmd& call, bool conditional);
};

// A script engine: the compiled records of the texts compiled since the last clear,
// the global variables, and the command lists being run.
class CScript {
public:
    static constexpr size_t kLightSlotCount = 256;
    // Saves from this version on carry the areas.
    static constexpr int32_t kAreasVersion = 87;
    // Instances started during one Run's instance walk that the walk still reaches.
    static constexpr size_t kMaxInstancesStartedPerRun = 65536;

    CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;
    ~CScript();

    // The server world the engine reads and changes; not held.
    void SetWorld(CWorldServer* world) { m_world = world; }
    CWorldServer* GetWorld() const { return m_world; }

    // One tick of script time: running commands, instances, tidying, effects.
    void Run();
    // Back to the state right after the compiles: instances, running commands and
    // script effects go, globals are zeroed, every WorldScript list runs again.
    void Restart();
    // Drops the objects the world has flagged removed from every frame and global.
    void ForgetRemovedObjects();
    void Save(CStream& stream) const;
    // Reads a saved engine into this cleared one. Everything is checked before
    // anything can run; a refusal leaves the engine cleared and the stream's ok
    // flag cleared.
    [[nodiscard]] bool Load(CStream& stream);

    // Compiles one text into the engine; the text is replaced by its preprocessed
    // form. Flag 1 queues the text's WorldScript section. Answers 1, or 0 with the
    // first error in the error record.
    [[nodiscard]] int CompileText(std::string& text, int flag);
    [[nodiscard]] int CompileText(std::string_view text, int flag) {
        std::string copy(text);
        return CompileText(copy, flag);
    }
    // Compiles like CompileText, but a text that fails leaves nothing behind: the
    // globals, scripts, if/then sections and command lists it added are taken out
    // again, so that a text declaring the same names can compile after it.
    [[nodiscard]] int CompileTextWhole(std::string& text, int flag);
    // Reads the file through the file layer and compiles it with flag 1; a file that
    // cannot be read fails with code 17 at line 0.
    [[nodiscard]] int LoadFile(std::string_view path);
    const CScriptError& GetLastError() const { return Error; }
    // Tells on standard error why the last compile failed, naming the file the text
    // came from: its script is then not started.
    void ReportCompileError(std::string_view file) const;

    // Empties the engine: nothing compiled, inactive, names unprefixed again.
    void Clear();
    void ReleaseAll() { Clear(); }
    // Starts a command list for the instance (or none): it runs at once, and is kept
    // for the next ticks unless it was empty.
    void StartCommands(SSCCmdList* list, CScriptDefinition* instance);
    // Drops the temporary results of function calls unless a loop holds them.
    void DropTemporaries();
    void KillAll();
    // A new temporary object (null) or group (empty) that lives until the next drop.
    CObjectRef* NewTempObject();
    CObjectGroup* NewTempGroup();
    // Appends an instance of the compiled script with that number, bound to the call.
    void CreateInstance(const SSCCmd& call);

    SSCCmdList* NewScriptList();
    SSCCmdList* NewWorldList();
    // WorldScript lists for negative ids, script lists otherwise; null when none matches.
    [[nodiscard]] SSCCmdList* FindList(int32_t id) const;
    void QueueWorldList(SSCCmdList* list);
    // Index of the first script with that name; a "!n!" prefixed name falls back to
    // its bare part. -1 when none.
    [[nodiscard]] int32_t FindScript(std::string_view name) const;
    // The name with this text's prefix ("!n!name") once a text has compiled.
    std::string ScopeName(std::string_view name) const;
    // Whether the next text compiled can call the script of that name: one compiled
    // under the bare name or under the prefix the next text gets.
    bool CanCallScript(std::string_view name) const { return FindScript(ScopeName(name)) >= 0; }
    int Tokenize(std::string_view text, std::vector<CScriptLexeme>& lexemes) {
        return TokenizeScript(text, lexemes, Error) ? 1 : 0;
    }

    CScriptArea& FindOrAddArea(int32_t id);
    void DeleteArea(int32_t id);

    // The global group variables, by index.
    size_t GetGroupCount() const { return Globals.GroupValues.size(); }
    const std::string& GetGroupName(size_t i) const { return Globals.GroupNames[i]; }
    CObjectGroup& GetGroup(size_t i) { return Globals.GroupValues[i]; }
    // The global group of that name, null when none.
    [[nodiscard]] CObjectGroup* FindGroup(std::string_view name);

    // Script-owned effects.
    void CreatePointLight(int32_t id, const CVector& point, float range, float red, float green, float blue);
    void MovePointLight(int32_t id, const CVector& target, int32_t steps, int32_t removeWhenDone);
    void DeletePointLight(int32_t id);
    void CreateParticleSource(int32_t id, const CVector& point, float size, std::string_view name);
    void MoveParticleSource(int32_t id, const CVector& target, int32_t steps, int32_t removeWhenDone);
    void DeleteParticleSource(int32_t id);
    void AttachParticleSource(int32_t id, int32_t key);
    void SetParticleSourceSize(int32_t id, float size);
    void CreateLightning(float id, const CVector& start, const CVector& end, float value);
    void DeleteLightning(int32_t id);
    // Min and max period and spread apply to a randomized source only.
    void CreateSoundSource(bool randomized, int32_t id, const CVector& point, float inner, float outer,
                           int32_t minPeriod, int32_t maxPeriod, float spread, std::string_view name);
    void CreateFX(const CVector& point, float inner, float outer, std::string_view name);
    void DeleteFXSource(int32_t id);
    [[nodiscard]] SParticleSource* FindParticleSource(int32_t id);
    // Removes every effect object the engine holds from the world.
    void RemoveAllEffects();

    CScriptFrame Globals;
    std::vector<CScriptDefinition> Scripts;
    std::vector<std::unique_ptr<SSCCmdList>> ScriptLists;
    std::vector<std::unique_ptr<SSCCmdList>> WorldLists;
    std::list<CRunningCommand> RunningCommands;
    std::vector<CScriptArea> Areas;
    int32_t Active = 0;
    int32_t CompileCount = 0;
    CScriptError Error;
    std::array<SLightSlot, kLightSlotCount> LightSlots;
    std::list<SParticleSource> ParticleSources;
    std::list<SSoundSource> SoundSources;
    std::list<SLightningEntry> Lightnings;
    int32_t NextEffectId = -2;
    int32_t NextSoundId = -2;
    std::list<CScriptDefinition> Instances;
    // The bound of Run's instance walk (tests lower it to reach it quickly).
    size_t MaxInstancesStartedPerRun = kMaxInstancesStartedPerRun;
    std::list<CObjectGroup> TempGroups;
    std::list<CObjectRef> TempObjects;
    int32_t TempHold = 0;

private:
    void StepEffects();
    // Takes an effect object out of the world and lets go of the engine's reference.
    void RemoveEffect(CObjectRef& object);
    // A new registered effect of that creation key, with one reference for the caller
    // (null without an effect manager).
    CBaseObject* NewEffect(int32_t creationKey, const CVector& position);
    void SpawnRandomSound(SSoundSource& source);
    int32_t GetTick() const;
    [[nodiscard]] bool LoadState(CStream& stream);
    // Whether loaded lists are safe to run; the reason of a refusal otherwise.
    bool CheckLoaded(const char*& reason) const;

    int SetError(int32_t line, int32_t code, const char* format, ...) __attribute__((format(printf, 4, 5)));
    const CScriptLexeme* NextLexeme();
    int EndOfFile();
    int RequireOpen(int32_t code, const char* message);
    [[nodiscard]] int LoadVariables(CScriptDefinition& definition, bool globals);
    [[nodiscard]] int LoadScriptBody(CScriptDefinition& definition);
    [[nodiscard]] int LoadConditions(SSCCmdList& list, const CScriptFrame* frame);
    [[nodiscard]] int LoadCommands(SSCCmdList& list, const CScriptFrame* frame);
    [[nodiscard]] int LoadAssignOperator(SSCCmd& call, const CScriptFrame* frame, int32_t kind,
                                         int32_t index);
    [[nodiscard]] int LoadFunction(SSCCmd& call, int32_t id, const CScriptFrame* frame, const char* signature,
                                   bool singleValue, bool scriptCall);
    [[nodiscard]] int LoadParameter(SSCCmd& call, const CScriptLexeme& lexeme, char letter,
                                    const CScriptFrame* frame, int32_t slots[5]);
    [[nodiscard]] int32_t FindGlobal(int32_t kind, std::string_view name) const;

    CWorldServer* m_world = nullptr;
    std::vector<CScriptLexeme> m_lexemes;
    size_t m_nextLexeme = 0;
    int m_depth = 0;
};
