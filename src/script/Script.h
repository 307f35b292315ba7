#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/ScriptLexer.h"
#include "script/ScriptRecords.h"
#include "script/ScriptValues.h"

// One command list being run.
struct CRunningCommand {
    SSCCmdList* List = nullptr;
    int32_t NextIndex = 0;
    int32_t RunCounter = 0;
    int32_t SleepStart = -1;
    int32_t* Owner = nullptr;
    CScriptFrame Frame;
};

// A script engine: the compiled records of the texts compiled since the last clear,
// the global variables, and the command lists being run.
class CScript {
public:
    CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Compiles one text into the engine; the text is replaced by its preprocessed
    // form. Flag 1 queues the text's WorldScript section. Answers 1, or 0 with the
    // first error in the error record.
    int CompileText(std::string& text, int flag);
    int CompileText(std::string_view text, int flag) {
        std::string copy(text);
        return CompileText(copy, flag);
    }
    // Reads the file through the file layer and compiles it with flag 1; a file that
    // cannot be read fails with code 17 at line 0.
    int LoadFile(std::string_view path);
    const CScriptError& GetLastError() const { return Error; }

    // Empties the engine: nothing compiled, inactive, names unprefixed again.
    void Clear();

    SSCCmdList* NewScriptList();
    SSCCmdList* NewWorldList();
    // WorldScript lists for negative ids, script lists otherwise; null when none matches.
    SSCCmdList* FindList(int32_t id) const;
    void QueueWorldList(SSCCmdList* list);
    // Index of the first script with that name; a "!n!" prefixed name falls back to
    // its bare part. -1 when none.
    int32_t FindScript(std::string_view name) const;
    // The name with this text's prefix ("!n!name") once a text has compiled.
    std::string ScopeName(std::string_view name) const;
    int Tokenize(std::string_view text, std::vector<CScriptLexeme>& lexemes) {
        return TokenizeScript(text, lexemes, Error) ? 1 : 0;
    }

    CScriptArea& FindOrAddArea(int32_t id);
    void DeleteArea(int32_t id);

    // The global group variables, by index.
    size_t GetGroupCount() const { return Globals.GroupValues.size(); }
    const std::string& GetGroupName(size_t i) const { return Globals.GroupNames[i]; }
    CObjectGroup& GetGroup(size_t i) { return Globals.GroupValues[i]; }

    CScriptFrame Globals;
    std::vector<CScriptDefinition> Scripts;
    std::vector<std::unique_ptr<SSCCmdList>> ScriptLists;
    std::vector<std::unique_ptr<SSCCmdList>> WorldLists;
    std::list<CRunningCommand> RunningCommands;
    std::vector<CScriptArea> Areas;
    int32_t Active = 0;
    int32_t CompileCount = 0;
    CScriptError Error;

private:
    int SetError(int32_t line, int32_t code, const char* format, ...) __attribute__((format(printf, 4, 5)));
    const CScriptLexeme* NextLexeme();
    int EndOfFile();
    int RequireOpen(int32_t code, const char* message);
    int LoadVariables(CScriptDefinition& definition, bool globals);
    int LoadScriptBody(CScriptDefinition& definition);
    int LoadConditions(SSCCmdList& list, const CScriptFrame* frame);
    int LoadCommands(SSCCmdList& list, const CScriptFrame* frame);
    int LoadAssignOperator(SSCCmd& call, const CScriptFrame* frame, int32_t kind, int32_t index);
    int LoadFunction(SSCCmd& call, int32_t id, const CScriptFrame* frame, const char* signature,
                     bool singleValue, bool scriptCall);
    int LoadParameter(SSCCmd& call, const CScriptLexeme& lexeme, char letter, const CScriptFrame* frame,
                      int32_t slots[5]);
    int32_t FindGlobal(int32_t kind, std::string_view name) const;

    std::vector<CScriptLexeme> m_lexemes;
    size_t m_nextLexeme = 0;
    int m_depth = 0;
};
