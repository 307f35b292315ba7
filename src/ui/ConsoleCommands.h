#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/Strings.h"

class CInterface3D;

// The developer console's input half. A line is cut into words (double quotes group
// words and stay in them); "quit" and "exit" end the program; the first word is looked
// up in the public table and, once the console is unlocked and outside network games,
// in the privileged one; "@", "$" and "#" lines run as world script once unlocked.
// Replies go to ConsoleOut, one line each.

// A command receives the words after the command word, in lower case.
using CConsoleHandler = void (*)(CInterface3D& ui, const CStringArray& arguments);
using CConsoleCommandTable = std::map<std::string, CConsoleHandler, std::less<>>;

// Runs one console line on the manager (CInterface3D::ExecuteConsoleLine comes here).
void RunConsoleLine(CInterface3D& ui, std::string_view line);

// prefix + text, then a blank and each argument word, then the suffix.
std::string ComposeConsoleScript(std::string_view text, const CStringArray& arguments,
                                 std::string_view prefix, std::string_view suffix);
// Compiles and runs the composed text as world script; a failure writes
// "Script error: " and the compiler's message.
void RunConsoleScript(std::string_view text, const CStringArray& arguments, std::string_view prefix,
                      std::string_view suffix);

// Unlocked by typing the unlock word, for the rest of the run.
bool IsConsoleUnlocked();
// Back to locked, as at start (tests begin from there; the game never locks again).
void LockConsole();
// The unlock setting's form of a word: its lower-cased bytes, each exclusive-or'ed with
// the console mask, as lower-case hex digits. Only the first 11 characters count.
std::string MaskConsoleWord(std::string_view word);

// The path of a file named on the console: only relative names under the work folder
// are taken (no "..", no root, no drive letter); nothing for any other name.
std::optional<std::string> ConsoleFilePath(std::string_view name);
