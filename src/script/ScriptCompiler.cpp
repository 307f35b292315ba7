/*
 * Turns script text into the lists the engine runs, by recursive descent over an array of lexemes.
 * CompileText prepares and splits the text, then hands each top-level section to a loader; the
 * loaders read through one shared cursor and stop just past the bracket that closes their section.
 * LoadCommands and LoadConditions build SSCCmd records, while LoadFunction and LoadParameter fill
 * in the arguments and call each other for nested functions. A loader answers 1 or 0, and a 0
 * travels straight up with the reason left in Error. CompileTextWhole adds a rollback, because a
 * failed CompileText leaves what it had already loaded.
 */
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "core/Fatal.h"
#include "script/Script.h"
#include "script/ScriptKeyword.h"

namespace {

// The match is exact, so "Float" is no type. The 0 for an unknown word is what LoadVariables
// reports as an error.
int32_t KindOfType(std::string_view type) {
    if (type == "float") return ScriptKind::kFloat;
    if (type == "string") return ScriptKind::kString;
    if (type == "object") return ScriptKind::kObject;
    if (type == "group") return ScriptKind::kGroup;
    return 0;
}

// 'o' and 'O' give the same kind and therefore draw from the same run of object slots;
// LoadParameter tells them apart by the letter itself. Kind 0 is the unused index of the per-kind
// arrays.
int32_t KindOfLetter(char letter) {
    switch (letter) {
    case 'f':
        return ScriptKind::kFloat;
    case 's':
        return ScriptKind::kString;
    case 'o':
    case 'O':
        return ScriptKind::kObject;
    case 'g':
        return ScriptKind::kGroup;
    default:
        return 0;
    }
}

// Stops this text's nesting depth from leaking out of a step on any return.
class CDepthGuard {
public:
    // The level is counted on entry, so TooDeep already includes the current step. Copies are
    // ruled out because a second destructor run would lower the shared counter twice.
    explicit CDepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~CDepthGuard() { --m_depth; }
    CDepthGuard(const CDepthGuard&) = delete;
    CDepthGuard& operator=(const CDepthGuard&) = delete;
    // A depth equal to the limit still passes; the first level beyond it is refused.
    bool TooDeep() const { return m_depth > kMaxScriptNesting; }

private:
    int& m_depth;
};

} // namespace

// The result is always 0, the failure value of the loaders, so a caller can record the error and
// leave in one statement. A later call overwrites the earlier error, so a caller that receives 0
// from another loader passes it on and sets nothing itself.
int CScript::SetError(int32_t line, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Error.Text = FormatLimited(format, args);
    va_end(args);
    Error.Code = code;
    Error.Line = line;
    return 0;
}

// The cursor moves forward and is never put back, so a caller that needs a lexeme again keeps its
// pointer. The pointers stay good until CompileText clears m_lexemes. Null means that the text has
// run out.
const CScriptLexeme* CScript::NextLexeme() {
    return m_nextLexeme < m_lexemes.size() ? &m_lexemes[m_nextLexeme++] : nullptr;
}

// There is no lexeme to blame here, so the error takes the line of the last one read, or 0 for a
// text without lexemes.
int CScript::EndOfFile() {
    const int32_t line = m_lexemes.empty() ? 0 : m_lexemes.back().Line;
    return SetError(line, ScriptError::kEndOfFile, "Unexpected end of file");
}

// The next lexeme must be "(": the end of the text is code 1, another lexeme the given error.
int CScript::RequireOpen(int32_t code, const char* message) {
    const CScriptLexeme* open = NextLexeme();
    if (!open) return EndOfFile();
    if (open->Class == ScriptId::kOpen) return 1;
    // This code builds its message from the lexeme found, so callers pass a null message with it.
    // With another code the message is printed and must not be null.
    if (code == ScriptError::kWrongLexeme)
        return SetError(open->Line, code, "Wrong lexeme %s", open->Text.c_str());
    return SetError(open->Line, code, "%s", message);
}

// Works on the caller's own string, which is shortened here and then handed to the preprocessor.
// Returns 1 when all sections loaded; on failure the scripts, globals and lists loaded before the
// error stay in place, which is why CompileTextWhole exists. Active and CompileCount change on
// success alone.
int CScript::CompileText(std::string& text, int flag) {
    Error.Text = "No errors found";
    Error.Code = ScriptError::kNone;
    Error.Line = 0;
    // The text is zero-terminated: nothing after a zero byte is script.
    if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    if (!PreprocessDefines(text, Error)) {
        DebugPrint("Script error: %s, line %i\n", Error.Text.c_str(), Error.Line);
        return 0;
    }
    m_nextLexeme = 0;
    m_depth = 0;
    // A 0 from Tokenize skips the loop and goes straight to the error report below. With a good
    // result and no lexemes the loop ends at once and the compile succeeds.
    int result = Tokenize(text, m_lexemes);
    SSCCmdList* worldList = nullptr;
    while (result) {
        const CScriptLexeme* lexeme = NextLexeme();
        if (!lexeme) break;
        switch (lexeme->Class) {
        case ScriptId::kWorldScript: {
            result = RequireOpen(ScriptError::kWrongLexeme, nullptr);
            if (!result) break;
            if (worldList) {
                result = SetError(lexeme->Line, ScriptError::kSecondWorldScript,
                                  "Only one WorldScript() per file allowed");
                break;
            }
            worldList = NewWorldList();
            result = LoadCommands(*worldList, nullptr);
            break;
        }
        case ScriptId::kScript: {
            const CScriptLexeme* name = NextLexeme();
            // The two failures differ: RequireOpen has already recorded its error, while a missing
            // name still needs one.
            if (!name || !RequireOpen(ScriptError::kWrongLexeme, nullptr)) {
                result = name ? 0 : EndOfFile();
                break;
            }
            const int32_t index = FindScript(ScopeName(name->Text));
            if (index >= 0) {
                CScriptDefinition& existing = Scripts[index];
                // A script announced by DeclareScript has its parameters but no blocks yet. Its
                // body follows directly, as in Script name ( if ... ), without a second parameter
                // list. Once blocks exist, the name counts as defined and a further body is
                // refused.
                if (!existing.Blocks.empty())
                    result = SetError(name->Line, ScriptError::kMultipleDeclaration,
                                      "Multiple declaration of script %s", existing.Name.c_str());
                else
                    result = LoadScriptBody(existing);
                break;
            }
            CScriptDefinition definition;
            definition.Name = ScopeName(name->Text);
            // The definition joins Scripts after its body has loaded, so LoadCommands cannot find
            // it while reading that body. A script that calls itself, or one defined further down,
            // has to be announced with DeclareScript first.
            result = LoadVariables(definition, false) && RequireOpen(ScriptError::kWrongLexeme, nullptr) &&
                     LoadScriptBody(definition);
            if (result) Scripts.push_back(std::move(definition));
            break;
        }
        case ScriptId::kDeclareScript: {
            const CScriptLexeme* name = NextLexeme();
            if (!name) {
                result = EndOfFile();
                break;
            }
            // The name must be new, whether the earlier entry was a mere declaration or a full
            // script.
            if (FindScript(ScopeName(name->Text)) >= 0) {
                result = SetError(name->Line, ScriptError::kDuplicateScript, "Duplicate script %s",
                                  name->Text.c_str());
                break;
            }
            CScriptDefinition definition;
            definition.Name = ScopeName(name->Text);
            result = RequireOpen(ScriptError::kWrongLexeme, nullptr) && LoadVariables(definition, false);
            if (result) Scripts.push_back(std::move(definition));
            break;
        }
        case ScriptId::kGlobalVars: {
            // The variables are gathered in a temporary definition, so an error halfway through
            // the list leaves Globals untouched.
            CScriptDefinition declarations;
            result = RequireOpen(ScriptError::kWrongLexeme, nullptr) && LoadVariables(declarations, true);
            if (result) {
                declarations.Params.ClearValues();
                Globals.Append(declarations.Params);
            }
            break;
        }
        default:
            result =
                SetError(lexeme->Line, ScriptError::kUnexpected, "Unexpected '%s'", lexeme->Text.c_str());
        }
    }
    // All lexeme pointers handed out during this compile end here; the report below uses just the
    // copies kept in Error.
    m_lexemes.clear();
    if (!result) {
        DebugPrint("Script error: %s, line %i\n", Error.Text.c_str(), Error.Line);
        return 0;
    }
    // Queueing waits until the whole text has compiled, so a world list from a faulty text is
    // never queued. With a zero flag the list is loaded but not queued.
    if (worldList && flag) QueueWorldList(worldList);
    Active = 1;
    ++CompileCount;
    return 1;
}

// All or nothing: the sizes of the containers are noted first, and on failure each is cut back to
// its old size. This works as long as compiling adds at the end and does not reorder or remove
// older entries. The changed text and the contents of Error are not restored, so the reason can
// still be reported.
int CScript::CompileTextWhole(std::string& text, int flag) {
    const size_t scripts = Scripts.size();
    std::vector<size_t> blocks;
    blocks.reserve(scripts);
    for (const CScriptDefinition& definition : Scripts) blocks.push_back(definition.Blocks.size());
    const size_t scriptLists = ScriptLists.size();
    const size_t worldLists = WorldLists.size();
    const std::array<size_t, 4> globals = {
        Globals.GetCount(ScriptKind::kFloat), Globals.GetCount(ScriptKind::kString),
        Globals.GetCount(ScriptKind::kObject), Globals.GetCount(ScriptKind::kGroup)};
    if (CompileText(text, flag)) return 1;
    Scripts.erase(Scripts.begin() + static_cast<ptrdiff_t>(scripts), Scripts.end());
    // An older script can have gained blocks too, if it was declared earlier and the failed text
    // supplied its body. With 0 blocks before and 2 loaded before the error, it goes back to 0;
    // otherwise the next attempt would stop at "Multiple declaration".
    for (size_t i = 0; i < scripts; ++i) Scripts[i].Blocks.resize(blocks[i]);
    ScriptLists.resize(scriptLists);
    WorldLists.resize(worldLists);
    Globals.KeepFirst(globals);
    return 0;
}

// Reads the result of the latest compile, so it has to run before another CompileText resets
// Error. The file name is printed with its length because a string_view need not end in a zero.
void CScript::ReportCompileError(std::string_view file) const {
    WarningPrint("The script of \"%.*s\" is not started: %s, line %i\n", static_cast<int>(file.size()),
                 file.data(), Error.Text.c_str(), static_cast<int>(Error.Line));
}

// Reads "name : type" pairs up to the closing bracket; the opening one is already consumed. In
// "(hp:float, who:object)" the first round takes hp at once, and the second takes the comma before
// who. An empty list is accepted. Global names are stored scoped, parameter names as written.
int CScript::LoadVariables(CScriptDefinition& definition, bool globals) {
    for (bool first = true;; first = false) {
        const CScriptLexeme* lexeme = NextLexeme();
        if (!lexeme) return EndOfFile();
        if (lexeme->Class == ScriptId::kClose) return 1;
        if (!first) {
            if (lexeme->Class != ScriptId::kComma)
                return SetError(lexeme->Line, ScriptError::kExpected, "Expected , or ) after variable");
            lexeme = NextLexeme();
            if (!lexeme) return EndOfFile();
        }
        const CScriptLexeme* colon = NextLexeme();
        if (!colon) return EndOfFile();
        if (colon->Class != ScriptId::kColon)
            return SetError(colon->Line, ScriptError::kWrongLexeme, "Wrong lexeme %s", colon->Text.c_str());
        const std::string name = globals ? ScopeName(lexeme->Text) : lexeme->Text;
        const CScriptLexeme* type = NextLexeme();
        if (!type) return EndOfFile();
        const int32_t kind = KindOfType(type->Text);
        if (kind == 0) return SetError(type->Line, ScriptError::kUnknownType, "Unknown parameter type");
        // A refusal by DeclareParameter is reported as a duplicate name, at the line of the name
        // and not of its type.
        if (!definition.DeclareParameter(kind, name))
            return SetError(lexeme->Line, ScriptError::kDuplicateVariable, "Duplicate variable name %s",
                            name.c_str());
    }
}

// Reads "if ( conditions ) then ( commands )" sections until the bracket that closes the script. A
// script needs at least one section. Both lists resolve names against the script's parameters,
// which must therefore be loaded before the body.
int CScript::LoadScriptBody(CScriptDefinition& definition) {
    for (;;) {
        const CScriptLexeme* lexeme = NextLexeme();
        if (!lexeme) return EndOfFile();
        if (lexeme->Class == ScriptId::kClose) {
            if (definition.Blocks.empty())
                return SetError(lexeme->Line, ScriptError::kNoCondition,
                                "In script %s should be at least one condtion", definition.Name.c_str());
            return 1;
        }
        if (lexeme->Class != ScriptId::kIf)
            return SetError(lexeme->Line, ScriptError::kIfSection, "expected if section");
        if (!RequireOpen(ScriptError::kExpected, "If section, ( expected")) return 0;
        CScriptBlock block;
        block.Conditions = NewScriptList();
        if (!LoadConditions(*block.Conditions, &definition.Params)) return 0;
        const CScriptLexeme* then = NextLexeme();
        if (!then) return EndOfFile();
        if (then->Class != ScriptId::kThen)
            return SetError(then->Line, ScriptError::kExpected, "then expected after if");
        if (!RequireOpen(ScriptError::kExpected, "Expected ( after then")) return 0;
        block.Commands = NewScriptList();
        if (!LoadCommands(*block.Commands, &definition.Params)) return 0;
        // A block is added once both of its lists are complete, so Blocks never holds a half-read
        // one. Blocks added before a later error do remain in the definition.
        definition.Blocks.push_back(block);
    }
}

// Conditions follow one another without commas, and each must be a function returning a float. A
// bare variable or number is refused. An empty list is accepted.
int CScript::LoadConditions(SSCCmdList& list, const CScriptFrame* frame) {
    for (;;) {
        const CScriptLexeme* lexeme = NextLexeme();
        if (!lexeme) return EndOfFile();
        if (lexeme->Class == ScriptId::kClose) return 1;
        const char* signature = FindFunctionSignature(lexeme->Class, ScriptKind::kFloat);
        if (!signature)
            return SetError(lexeme->Line, ScriptError::kFloatFunction, "Function returning float expected");
        SSCCmd call;
        if (!LoadFunction(call, lexeme->Class, frame, signature, false, false)) return 0;
        list.Calls.push_back(std::move(call));
    }
}

// The name as written wins over its scoped form. The result is -1 when neither is known.
int32_t CScript::FindGlobal(int32_t kind, std::string_view name) const {
    const int32_t index = Globals.FindOfKind(kind, name);
    return index >= 0 ? index : Globals.FindOfKind(kind, ScopeName(name));
}

// Reads commands up to the closing bracket. A name is tried as a built-in command, then as a
// script, then as a global variable to assign, so a script hides a global of the same name. A null
// frame stands for no parameters, and names then resolve to globals alone.
int CScript::LoadCommands(SSCCmdList& list, const CScriptFrame* frame) {
    static const CScriptFrame kNoFrame;
    if (!frame) frame = &kNoFrame;
    CDepthGuard depth(m_depth);
    for (;;) {
        const CScriptLexeme* lexeme = NextLexeme();
        if (!lexeme) return EndOfFile();
        if (lexeme->Class == ScriptId::kClose) return 1;
        // Tested after the closing bracket, so an empty list is still accepted past the limit.
        // Loop bodies and function arguments share the counter: a world script's list is level 1,
        // a loop body in it 2, a call in that body 3, and a function used as its argument 4.
        if (depth.TooDeep())
            return SetError(lexeme->Line, ScriptError::kUnexpected, "Unexpected token '%s'",
                            lexeme->Text.c_str());
        SSCCmd call;
        const CScriptKeyword* keyword =
            lexeme->Class != ScriptId::kName ? FindKeywordById(lexeme->Class) : nullptr;
        if (keyword && keyword->commandSignature) {
            if (!LoadFunction(call, lexeme->Class, frame, keyword->commandSignature, false, false)) return 0;
            if (lexeme->Class == ScriptId::kFor || lexeme->Class == ScriptId::kForIf) {
                if (!RequireOpen(ScriptError::kWrongLexeme, nullptr)) return 0;
                call.Body = NewScriptList();
                // A loop body sees the global variables only.
                if (!LoadCommands(*call.Body, nullptr)) return 0;
            }
            list.Calls.push_back(std::move(call));
            continue;
        }
        const std::string scoped = ScopeName(lexeme->Text);
        int32_t script = -1;
        // The first script whose name matches either form is taken. A declared script without a
        // body is enough, since the call needs only its signature.
        for (size_t i = 0; i < Scripts.size() && script < 0; ++i)
            if (Scripts[i].Name == lexeme->Text || Scripts[i].Name == scoped)
                script = static_cast<int32_t>(i);
        if (script >= 0) {
            const CScriptDefinition& definition = Scripts[script];
            if (!LoadFunction(call, ScriptId::kScriptCall, frame, definition.Signature.c_str(), false, true))
                return 0;
            // LoadFunction resets the record, so the reserved slots are filled after it. Slot 0 of
            // the strings and of the floats names the script; the arguments start at slot 1.
            call.StringArgs[0] = definition.Name;
            call.FloatArgs[0] = static_cast<float>(script);
            list.Calls.push_back(std::move(call));
            continue;
        }
        int32_t kind = 0;
        int32_t index = -1;
        if (Globals.FindName(lexeme->Text, kind, index) || Globals.FindName(scoped, kind, index)) {
            if (!LoadAssignOperator(call, frame, kind, index)) return 0;
            list.Calls.push_back(std::move(call));
            continue;
        }
        return SetError(lexeme->Line, ScriptError::kUnexpected, "Unexpected token '%s'",
                        lexeme->Text.c_str());
    }
}

// Reads the rest of "name = value" and stores it as an ordinary call with one argument. The value
// has no brackets, which is what singleValue tells LoadFunction.
int CScript::LoadAssignOperator(SSCCmd& call, const CScriptFrame* frame, int32_t kind, int32_t index) {
    const CScriptLexeme* assign = NextLexeme();
    if (!assign) return EndOfFile();
    if (assign->Class != ScriptId::kAssign)
        return SetError(assign->Line, ScriptError::kWrongLexeme, "Wrong lexeme %s", assign->Text.c_str());
    const char signature[2] = {KindLetter(kind), 0};
    if (signature[0] == 0) ReportFatalError("Uknown variable type at CScript::LoadAssignOperator");
    if (!LoadFunction(call, ScriptId::kAssignment, frame, signature, true, false)) return 0;
    // The target goes into the two reserved float slots: the variable's index, then its kind
    // counted from 0, so 0 for a float and 1 for a string. A float value therefore lands in
    // FloatArgs[2], but a string value in StringArgs[0].
    call.FloatArgs[0] = static_cast<float>(index);
    call.FloatArgs[1] = static_cast<float>(kind - 1);
    return 1;
}

// Fills one argument. Literals are stored in the record now; a variable leaves a binding of kind,
// slot and index, and a function becomes a nested call tied to its slot. Parameters are tried
// before globals, so a parameter hides a global of the same name.
int CScript::LoadParameter(SSCCmd& call, const CScriptLexeme& lexeme, char letter, const CScriptFrame* frame,
                           int32_t slots[5]) {
    const int32_t kind = KindOfLetter(letter);
    if (kind == 0) ReportFatalError("wrong type char in CScript::LoadFunction");
    // The slot is claimed before the source of the value is known, so positions depend on the
    // signature alone. With "fsf" and nothing reserved, the floats get slots 0 and 1 and the
    // string gets slot 0.
    const int32_t slot = slots[kind]++;
    if (letter == 'f' && lexeme.Class == ScriptId::kNumber) {
        // Numbers beyond the float range become infinities rather than undefined casts.
        const double value = std::atof(lexeme.Text.c_str());
        call.FloatArgs[slot] = value > FLT_MAX    ? HUGE_VALF
                               : value < -FLT_MAX ? -HUGE_VALF
                                                  : static_cast<float>(value);
        return 1;
    }
    if (letter == 's' && lexeme.Class == ScriptId::kString) {
        // The lexeme still carries its quotes: a five-character lexeme around abc is cut to the
        // three characters from position 1.
        call.StringArgs[slot] = lexeme.Text.substr(1, lexeme.Text.size() - 2);
        return 1;
    }
    // Parameters are skipped for this letter, so a parameter with the same name cannot serve as
    // loop counter.
    if (letter == 'O') {
        const int32_t index = FindGlobal(ScriptKind::kObject, lexeme.Text);
        if (index < 0)
            return SetError(lexeme.Line, ScriptError::kLoopCounter,
                            "Only global variables are allowed to be loop counters");
        call.GlobalBindings.push_back({kind, slot, index});
        return 1;
    }
    if (const int32_t index = frame->FindOfKind(kind, lexeme.Text); index >= 0) {
        call.LocalBindings.push_back({kind, slot, index});
        return 1;
    }
    if (const int32_t index = FindGlobal(kind, lexeme.Text); index >= 0) {
        call.GlobalBindings.push_back({kind, slot, index});
        return 1;
    }
    const char* signature = FindFunctionSignature(lexeme.Class, kind);
    if (!signature)
        return SetError(lexeme.Line, ScriptError::kParameterType, "Parameter of type %s expected",
                        KindTypeName(kind));
    auto nested = std::make_unique<SSCCmd>();
    if (!LoadFunction(*nested, lexeme.Class, frame, signature, false, false)) return 0;
    call.NestedCalls.emplace_back(kind, slot, std::move(nested));
    return 1;
}

// Reads the arguments of one call as the signature demands, one letter per argument. Anything
// already in the record is discarded. With singleValue one argument is read without brackets; with
// scriptCall the first float and string slots are kept free.
int CScript::LoadFunction(SSCCmd& call, int32_t id, const CScriptFrame* frame, const char* signature,
                          bool singleValue, bool scriptCall) {
    CDepthGuard depth(m_depth);
    // Slots counted per kind, after the reserved ones (index 0 unused).
    int32_t slots[5] = {0, singleValue ? 2 : scriptCall ? 1 : 0, scriptCall ? 1 : 0, 0, 0};
    int32_t counts[5] = {0, slots[1], slots[2], 0, 0};
    // The arrays are sized in full before any argument is read. A script call with signature "ffs"
    // gets three floats and two strings, the first of each being reserved.
    for (const char* letter = signature; *letter; ++letter) ++counts[KindOfLetter(*letter)];
    call = SSCCmd();
    call.Id = id;
    call.FloatArgs.assign(counts[ScriptKind::kFloat], 0.0f);
    call.StringArgs.assign(counts[ScriptKind::kString], std::string());
    call.ObjectArgs.assign(counts[ScriptKind::kObject], nullptr);
    call.GroupArgs.assign(counts[ScriptKind::kGroup], nullptr);

    const CScriptLexeme* lexeme = nullptr;
    if (!singleValue) {
        const CScriptLexeme* open = NextLexeme();
        if (!open) {
            // Running out of text here is reported as a missing bracket, not through EndOfFile.
            const int32_t line = m_lexemes.empty() ? 0 : m_lexemes.back().Line;
            return SetError(line, ScriptError::kExpected, "Expected '%s'", "(");
        }
        if (open->Class != ScriptId::kOpen)
            return SetError(open->Line, ScriptError::kExpected, "Expected '%s'", "(");
        lexeme = NextLexeme();
        if (!lexeme) return EndOfFile();
        if (lexeme->Class == ScriptId::kClose) {
            if (*signature)
                return SetError(lexeme->Line, ScriptError::kNotEnoughParameters, "Not enough parameters");
            return 1;
        }
    } else {
        lexeme = NextLexeme();
        if (!lexeme) return EndOfFile();
    }
    // Comes after the empty-bracket return, so a call without arguments is still accepted past the
    // limit.
    if (depth.TooDeep())
        return SetError(lexeme->Line, ScriptError::kParameterType, "Parameter of type %s expected",
                        KindTypeName(KindOfLetter(*signature)));
    // The letter moves on after each argument and is checked on both sides. For "ff", "(1)" closes
    // while a letter is left and is too short; "(1, 2, 3)" comes back here with no letter left and
    // is too long.
    for (const char* letter = signature;;) {
        if (*letter == 0)
            return SetError(lexeme->Line, ScriptError::kTooManyParameters, "Too much parameters");
        if (!LoadParameter(call, *lexeme, *letter, frame, slots)) return 0;
        if (singleValue) return 1;
        ++letter;
        const CScriptLexeme* separator = NextLexeme();
        if (!separator) return EndOfFile();
        if (separator->Class == ScriptId::kClose) {
            if (*letter)
                return SetError(separator->Line, ScriptError::kNotEnoughParameters, "Not enough parameters");
            return 1;
        }
        if (separator->Class != ScriptId::kComma)
            return SetError(separator->Line, ScriptError::kExpected, "Expected '%s'", ",");
        lexeme = NextLexeme();
        if (!lexeme) return EndOfFile();
    }
}
