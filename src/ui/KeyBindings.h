#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The player's keyboard assignments. A key is its set-1 scan code plus 0x100 for an
// extended key (a keyboard message's key flags & 0x1FF), 0..511; an action is its
// position in the action table, 0 meaning none.
inline constexpr int32_t kKeyCodeCount = 512;
inline constexpr int32_t kKeyRecordCount = 88;
inline constexpr int32_t kActionCount = 60;
inline constexpr int32_t kActionTutorialScript = 59;
inline constexpr std::string_view kKeyboardFile = "config\\keyboard.ini";

// A key that can be bound: its code, its name in the file and the name shown to the
// player (asked of the system at load, empty when it has none).
struct SKeyRecord {
    int32_t code;
    const char* fileName;
    char displayName[64];
};

// An action: its code (its position), its name in the file and its row on the
// options screen.
struct SActionRecord {
    int32_t code;
    const char* name;
    int32_t group;
    int32_t row;
};

using CKeyBindingArray = std::array<int8_t, kKeyCodeCount>;

// The binding of every key code to an action; all zero until loaded. The options
// screen copies it, edits the copy and copies it back.
extern CKeyBindingArray KeyBindings;
extern std::array<SKeyRecord, kKeyRecordCount> KeyTable;
extern const std::array<SActionRecord, kActionCount> ActionTable;

// The action bound to a key, 0 for none or a code out of range.
int32_t GetKeyAction(int32_t keyCode);

// "config\keyboard.ini" under the work path: read at start-up, written at exit.
// A missing file leaves every key unbound; one that exists but cannot be read, or
// cannot be written, is told on standard error.
void LoadKeyBindings();
void SaveKeyBindings();

// The display name of the lowest-coded key bound to the action; null when none is.
[[nodiscard]] const char* FindKeyForAction(int32_t action);

// The key record of a code, or null for a key that cannot be bound.
[[nodiscard]] const SKeyRecord* FindKeyRecord(int32_t keyCode);

// The file's text, one "key action" line per binding: every binding is cleared, then
// each line of two or more words binds the key named by the first word to the action
// named by the second (names compared ignoring case); lines naming no known key or
// action change nothing, and a later line for a key replaces an earlier one. With the
// file's name, each such line is told on standard error with its number and fault.
void ParseKeyBindings(std::string_view text, CKeyBindingArray& bindings, std::string_view fileName = {});
// The text written for the bindings: one line per bound key that has a record, in
// ascending key code, "<key> <action>\n".
std::string FormatKeyBindings(const CKeyBindingArray& bindings);
