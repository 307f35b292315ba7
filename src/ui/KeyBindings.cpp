#include "ui/KeyBindings.h"

#include <cerrno>
#include <cstring>

#include "core/RefCounting.h"
#include "core/Strings.h"
#include "game/GameFlow.h"
#include "platform/Files.h"
#include "platform/SdlInput.h"

CKeyBindingArray KeyBindings{};

std::array<SKeyRecord, kKeyRecordCount> KeyTable = {{
    {0x02, "1", {}},         {0x03, "2", {}},           {0x04, "3", {}},         {0x05, "4", {}},
    {0x06, "5", {}},         {0x07, "6", {}},           {0x08, "7", {}},         {0x09, "8", {}},
    {0x0A, "9", {}},         {0x0B, "0", {}},           {0x0C, "-", {}},         {0x0D, "+", {}},
    {0x0F, "TAB", {}},       {0x10, "Q", {}},           {0x11, "W", {}},         {0x12, "E", {}},
    {0x13, "R", {}},         {0x14, "T", {}},           {0x15, "Y", {}},         {0x16, "U", {}},
    {0x17, "I", {}},         {0x18, "O", {}},           {0x19, "P", {}},         {0x1A, "[", {}},
    {0x1B, "]", {}},         {0x1E, "A", {}},           {0x1F, "S", {}},         {0x20, "D", {}},
    {0x21, "F", {}},         {0x22, "G", {}},           {0x23, "H", {}},         {0x24, "J", {}},
    {0x25, "K", {}},         {0x26, "L", {}},           {0x27, ";", {}},         {0x28, "'", {}},
    {0x2B, "\\", {}},        {0x2C, "Z", {}},           {0x2D, "X", {}},         {0x2E, "C", {}},
    {0x2F, "V", {}},         {0x30, "B", {}},           {0x31, "N", {}},         {0x32, "M", {}},
    {0x33, ",", {}},         {0x34, ".", {}},           {0x35, "/", {}},         {0x37, "KP_STAR", {}},
    {0x39, "SPACE", {}},     {0x3A, "CAPSLOCK", {}},    {0x3B, "F1", {}},        {0x3C, "F2", {}},
    {0x3D, "F3", {}},        {0x3E, "F4", {}},          {0x3F, "F5", {}},        {0x40, "F6", {}},
    {0x41, "F7", {}},        {0x42, "F8", {}},          {0x43, "F9", {}},        {0x44, "F10", {}},
    {0x45, "PAUSE", {}},     {0x47, "KP_HOME", {}},     {0x48, "KP_UP", {}},     {0x49, "KP_PGUP", {}},
    {0x4A, "KP_MINUS", {}},  {0x4B, "KP_LEFT", {}},     {0x4C, "KP_CENTER", {}}, {0x4D, "KP_RIGHT", {}},
    {0x4E, "KP_PLUS", {}},   {0x4F, "KP_END", {}},      {0x50, "KP_DOWN", {}},   {0x51, "KP_PGDN", {}},
    {0x52, "KP_INS", {}},    {0x53, "KP_DEL", {}},      {0x57, "F11", {}},       {0x58, "F12", {}},
    {0x135, "KP_SLASH", {}}, {0x145, "KP_NUMLOCK", {}}, {0x147, "HOME", {}},     {0x148, "UP", {}},
    {0x149, "PGUP", {}},     {0x14B, "LEFT", {}},       {0x14D, "RIGHT", {}},    {0x14F, "END", {}},
    {0x150, "DOWN", {}},     {0x151, "PGDN", {}},       {0x152, "INS", {}},      {0x153, "DEL", {}},
}};

const std::array<SActionRecord, kActionCount> ActionTable = {{
    {0, "", 0, 0},
    {1, "pause", 3, 4},
    {2, "decel", 3, 3},
    {3, "accel", 3, 2},
    {4, "obj", 3, 6},
    {5, "camera_up", 6, 1},
    {6, "camera_down", 6, 2},
    {7, "camera_left", 6, 3},
    {8, "camera_right", 6, 4},
    {9, "camera_zoom_in", 6, 5},
    {10, "camera_zoom_out", 6, 6},
    {11, "camera_track", 6, 0},
    {12, "camera_norm", 6, 8},
    {13, "camera1", 6, 9},
    {14, "camera2", 6, 10},
    {15, "camera3", 6, 11},
    {16, "camera4", 6, 12},
    {17, "cs_head", 9, 0},
    {18, "cs_body", 9, 1},
    {19, "cs_rleg", 9, 2},
    {20, "cs_lleg", 9, 3},
    {21, "cs_rhand", 9, 4},
    {22, "cs_lhand", 9, 5},
    {23, "crawl", 5, 7},
    {24, "sneak", 5, 6},
    {25, "walk", 5, 5},
    {26, "run", 5, 4},
    {27, "swarm", 5, 2},
    {28, "follow", 5, 0},
    {29, "use_science", 5, 1},
    {30, "spell1", 8, 0},
    {31, "spell2", 8, 1},
    {32, "spell3", 8, 2},
    {33, "spell4", 8, 3},
    {34, "spell5", 8, 4},
    {35, "spell6", 8, 5},
    {36, "spell7", 8, 6},
    {37, "spell8", 8, 7},
    {38, "weapon1", 7, 0},
    {39, "weapon2", 7, 1},
    {40, "weapon3", 7, 2},
    {41, "weapon4", 7, 3},
    {42, "item1", 7, 5},
    {43, "item2", 7, 6},
    {44, "item3", 7, 7},
    {45, "item4", 7, 8},
    {46, "w_info1", 10, 3},
    {47, "w_info2", 10, 4},
    {48, "w_info3", 10, 5},
    {49, "w_info4", 10, 6},
    {50, "w_text1", 10, 0},
    {51, "w_text2", 10, 1},
    {52, "w_minimap", 10, 8},
    {53, "quicksave", 3, 8},
    {54, "quickload", 3, 9},
    {55, "select1", 4, 0},
    {56, "select2", 4, 1},
    {57, "select3", 4, 2},
    {58, "select_all", 4, 4},
    {59, "tutorial_script", 10, 10},
}};

namespace {

// Far more than every key bound; a larger file is refused rather than read into memory.
constexpr uint64_t kMaxKeyboardFileSize = 1 << 20;

// The room a display name gets, its terminating zero included.
constexpr size_t kDisplayNameRoom = 31;

const SKeyRecord* FindKeyRecordByName(std::string_view name) {
    for (const SKeyRecord& key : KeyTable)
        if (EqualsNoCaseAZ(key.fileName, name)) return &key;
    return nullptr;
}

const SActionRecord* FindActionByName(std::string_view name) {
    for (const SActionRecord& action : ActionTable)
        if (EqualsNoCaseAZ(action.name, name)) return &action;
    return nullptr;
}

std::string KeyboardFilePath() {
    return GetGameFlow().GetWorkPath() + std::string(kKeyboardFile);
}

void FillDisplayNames() {
    for (SKeyRecord& key : KeyTable) {
        const std::string name = platform::GetKeyDisplayName(key.code).substr(0, kDisplayNameRoom - 1);
        std::memcpy(key.displayName, name.data(), name.size());
        key.displayName[name.size()] = '\0';
    }
}

// The file's text; false (with a message) when it exists but cannot be read, and
// false silently when it does not exist.
bool ReadKeyboardFile(const std::string& keyboardFile, std::string& text) {
    if (!platform::PathExists(keyboardFile)) return false;
    const std::string path = platform::ResolvePath(keyboardFile);
    platform::CFile file;
    if (!file.Open(keyboardFile, platform::EFileMode::Read)) {
        WarningPrint("The key bindings in \"%s\" could not be read: %s.\n", path.c_str(),
                     std::strerror(file.LastError()));
        return false;
    }
    const std::optional<uint64_t> size = file.Size();
    if (!size) {
        WarningPrint("The key bindings in \"%s\" could not be read: %s.\n", path.c_str(),
                     std::strerror(file.LastError()));
        return false;
    }
    if (*size > kMaxKeyboardFileSize) {
        WarningPrint("The key bindings in \"%s\" were not read: the file holds %llu bytes, more than %llu.\n",
                     path.c_str(), static_cast<unsigned long long>(*size),
                     static_cast<unsigned long long>(kMaxKeyboardFileSize));
        return false;
    }
    text.assign(static_cast<size_t>(*size), '\0');
    const int64_t got = file.Read({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    if (got < 0) {
        WarningPrint("The key bindings in \"%s\" could not be read: %s.\n", path.c_str(),
                     std::strerror(file.LastError()));
        return false;
    }
    text.resize(static_cast<size_t>(got));
    return true;
}

} // namespace

int32_t GetKeyAction(int32_t keyCode) {
    if (keyCode < 0 || keyCode >= kKeyCodeCount) return 0;
    return KeyBindings[static_cast<size_t>(keyCode)];
}

const SKeyRecord* FindKeyRecord(int32_t keyCode) {
    for (const SKeyRecord& key : KeyTable)
        if (key.code == keyCode) return &key;
    return nullptr;
}

void ParseKeyBindings(std::string_view text, CKeyBindingArray& bindings, std::string_view fileName) {
    bindings.fill(0);
    CStringArray words;
    int32_t lineNumber = 0;
    const auto damaged = [&](const char* what, std::string word) {
        if (fileName.empty()) return;
        // The word as a terminal can show it: control bytes become '?'.
        for (char& c : word)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        WarningPrint("The key bindings in \"%s\", line %d: %s \"%s\"; the line is skipped.\n",
                     std::string(fileName).c_str(), lineNumber, what, word.c_str());
    };
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The file is text: a line may end in CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        SplitStringSkipEmpty(line, words, ' ');
        // A lone key binds nothing and loses nothing.
        if (words.size() < 2) continue;
        const SKeyRecord* key = FindKeyRecordByName(words[0]);
        const SActionRecord* action = FindActionByName(words[1]);
        if (!key)
            damaged("no key is named", words[0]);
        else if (!action)
            damaged("no action is named", words[1]);
        else
            bindings[static_cast<size_t>(key->code)] = static_cast<int8_t>(action->code);
    }
}

std::string FormatKeyBindings(const CKeyBindingArray& bindings) {
    std::string text;
    for (int32_t code = 0; code < kKeyCodeCount; ++code) {
        const int32_t action = bindings[static_cast<size_t>(code)];
        if (action <= 0 || action >= kActionCount) continue;
        const SKeyRecord* key = FindKeyRecord(code);
        if (!key) continue;
        text.append(key->fileName);
        text.push_back(' ');
        text.append(ActionTable[static_cast<size_t>(action)].name);
        text.push_back('\n');
    }
    return text;
}

void LoadKeyBindings() {
    FillDisplayNames();
    KeyBindings.fill(0);
    std::string text;
    if (!ReadKeyboardFile(KeyboardFilePath(), text)) return;
    ParseKeyBindings(text, KeyBindings, platform::ResolvePath(KeyboardFilePath()));
}

void SaveKeyBindings() {
    const std::string path = platform::ResolvePath(KeyboardFilePath());
    // A folder that cannot be made fails the write below, which is told.
    (void)platform::CreateDirectory(GetGameFlow().GetWorkPath() + "config");
    if (!platform::ReplaceFileAtomically(path, FormatKeyBindings(KeyBindings)))
        WarningPrint("The key bindings could not be written to \"%s\": %s.\n", path.c_str(),
                     std::strerror(errno));
}

const char* FindKeyForAction(int32_t action) {
    for (int32_t code = 0; code < kKeyCodeCount; ++code) {
        if (KeyBindings[static_cast<size_t>(code)] != action) continue;
        if (const SKeyRecord* key = FindKeyRecord(code)) return key->displayName;
    }
    return nullptr;
}
