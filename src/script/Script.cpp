/*
 * Keeps the engine's tables of command lists, scripts and areas, and brings script files in. A
 * list's number, given on creation, finds it again, and its sign tells which table holds it.
 * ScopeName and FindScript must agree on the form of the name prefix. LoadFile reads a whole file,
 * evens out its line ends and hands the text to CompileText.
 */
#include "script/Script.h"

#include <algorithm>

#include "core/Fatal.h"
#include "platform/Files.h"

SSCCmdList* CScript::NewScriptList() {
    ScriptLists.push_back(std::make_unique<SSCCmdList>());
    // Taken after the push, so the first id is 1. The list is held by pointer, so the returned
    // address survives growth of the vector.
    ScriptLists.back()->Id = static_cast<int32_t>(ScriptLists.size());
    return ScriptLists.back().get();
}

SSCCmdList* CScript::NewWorldList() {
    WorldLists.push_back(std::make_unique<SSCCmdList>());
    // The top bit makes the id negative: the first is 0x80000001, read as -2147483647.
    WorldLists.back()->Id = static_cast<int32_t>(static_cast<uint32_t>(WorldLists.size()) + 0x80000000u);
    return WorldLists.back().get();
}

SSCCmdList* CScript::FindList(int32_t id) const {
    const auto& lists = id < 0 ? WorldLists : ScriptLists;
    // Lists are numbered 1, 2, 3 ... in creation order: try the list at that place first.
    const size_t place = (static_cast<uint32_t>(id) & 0x7FFFFFFFu) - 1;
    // Id 0 wraps to a huge place and fails the bound check; a list standing at another place is
    // left to the scan.
    if (place < lists.size() && lists[place]->Id == id) return lists[place].get();
    for (const auto& list : lists)
        if (list->Id == id) return list.get();
    return nullptr;
}

void CScript::QueueWorldList(SSCCmdList* list) {
    CRunningCommand command;
    command.List = list;
    RunningCommands.push_front(std::move(command));
}

int32_t CScript::FindScript(std::string_view name) const {
    for (;;) {
        for (size_t i = 0; i < Scripts.size(); ++i)
            if (Scripts[i].Name == name) return static_cast<int32_t>(i);
        // "!3!Guard" is looked up whole, then as "Guard". Each round shortens the name, so the
        // loop ends.
        if (!name.starts_with('!')) return -1;
        const size_t second = name.find('!', 1);
        if (second == std::string_view::npos) return -1;
        name.remove_prefix(second + 1);
    }
}

std::string CScript::ScopeName(std::string_view name) const {
    if (CompileCount == 0) return std::string(name);
    std::string scoped = "!";
    scoped += std::to_string(CompileCount);
    scoped += '!';
    scoped += name;
    return scoped;
}

CScriptArea& CScript::FindOrAddArea(int32_t id) {
    for (CScriptArea& area : Areas)
        if (area.Id == id) return area;
    // Growth may move the areas, so references handed out earlier do not outlive an addition.
    Areas.emplace_back().Id = id;
    return Areas.back();
}

void CScript::DeleteArea(int32_t id) {
    std::erase_if(Areas, [id](const CScriptArea& area) { return area.Id == id; });
}

int CScript::LoadFile(std::string_view path) {
    // Text mode: a carriage return before a line feed is dropped.
    std::string raw;
    std::FILE* file = platform::OpenFileStream(path, "rb");
    bool ok = file != nullptr;
    if (file) {
        char chunk[2047];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) raw.append(chunk, got);
        // A read error ends the loop just as the end of the file does, so it is told apart here,
        // before the close.
        ok = std::ferror(file) == 0;
        std::fclose(file);
    }
    // Messages name the file as the file system does.
    const std::string shown = platform::ResolvePath(path);
    if (!ok) {
        Error = CScriptError();
        WarningPrint("Script file \"%s\" could not be read\n", shown.c_str());
        return SetError(0, ScriptError::kUnreadableFile, "Unable to read file \"%s\"", shown.c_str());
    }
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text.push_back(raw[i]);
    if (!CompileText(text, 1)) {
        WarningPrint("Script file \"%s\": %s, line %i\n", shown.c_str(), Error.Text.c_str(),
                     static_cast<int>(Error.Line));
        return 0;
    }
    return 1;
}
