// Arbitrary text as interface commands and message-log lines, one per input line: a
// line starting with '/' is an interface command (the rest of the line) given to a
// manager whose top screen records what it is told; a line starting with '!' is a
// server's system message (a type number, a blank, the argument) and one starting
// with '?' a quest change (the quest key, a blank, the state); any other line is a
// log line wrapped as the message log wraps it (in code page 932 when it starts with
// '#', else 1252), with every glyph 7 units wide. Wrapping must keep every character
// that is not a colour code, in order, keep each line's codes out of its plain text
// and keep the text of each line within the wrap width.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Strings.h"
#include "platform/CodePage.h"
#include "support/RecordingScreen.h"
#include "ui/Interface3D.h"
#include "ui/MessageLog.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The text without its colour codes, as the plain lines hold it.
std::string WithoutCodes(std::string_view text, int codePage) {
    std::string plain;
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = platform::CharLengthAt(codePage, text, i);
        if (length == 1 && text[i] == '^') {
            i += i + 1 < text.size() ? platform::CharLengthAt(codePage, text, i + 1) + 1 : 1;
            continue;
        }
        plain.append(text.substr(i, length));
        i += length;
    }
    return plain;
}

void WrapLogLine(std::string_view text, int codePage) {
    const auto measure = [](std::string_view piece) { return static_cast<int32_t>(piece.size() * 7); };
    std::string joined;
    for (const CMessageLog::SWrappedLine& line : CMessageLog::WrapText(text, measure, codePage)) {
        Check(!line.plain.empty());
        Check(WithoutCodes(line.coded, codePage) == line.plain);
        std::string runs;
        for (const CMessageLog::SColourRun& run : CMessageLog::SplitColourRuns(line.coded, codePage))
            runs += run.text;
        Check(runs == line.plain);
        // Blanks at a line's end are never measured.
        const size_t end = line.plain.find_last_not_of(' ');
        const size_t shown = end == std::string::npos ? 0 : end + 1;
        Check(measure(line.plain.substr(0, shown)) <= CMessageLog::kWrapWidth);
        joined += line.plain;
    }
    Check(joined == WithoutCodes(text, codePage));
}

// The text before the first blank, and the rest after it.
std::pair<std::string_view, std::string_view> SplitAtBlank(std::string_view line) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

void ShowSystemMessage(std::string_view line) {
    const auto [typeText, argument] = SplitAtBlank(line);
    int32_t type = 0;
    std::from_chars(typeText.data(), typeText.data() + typeText.size(), type);
    CInterface3D ui;
    ui.GetSystemMessage(type, argument);
    int32_t number = 0;
    if (std::from_chars(argument.data(), argument.data() + argument.size(), number).ec == std::errc())
        ui.GetSystemMessage(type, number);
}

void ChangeQuest(std::string_view line) {
    const auto [key, stateText] = SplitAtBlank(line);
    CInterface3D ui;
    std::vector<std::string> events;
    ui.PushScreen(std::make_unique<CRecordingScreen>(&ui, events), false, false);
    const float state = stateText.starts_with('1') ? 1.0f : 0.5f;
    ui.NotifyQuestChanged(key, state);
    Check(events.size() == 1);
}

void RunCommand(std::string_view command) {
    CInterface3D ui;
    std::vector<std::string> events;
    ui.PushScreen(std::make_unique<CRecordingScreen>(&ui, events), false, false);
    ui.ExecuteInterfaceCommand(command);
    CStringArray words;
    SplitStringSkipEmpty(command, words, ' ');
    const std::string first = words.empty() ? std::string() : LowerAZ(words[0]);
    Check(ui.requestedTutorials.size() == (first == "tutorial" && words.size() >= 2 ? 1u : 0u));
    if (!ui.requestedTutorials.empty()) Check(ui.requestedTutorials.front() == words[1]);
    Check(ui.IsAutosaveRequested() == (first == "autosave"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        if (line.starts_with('/'))
            RunCommand(line.substr(1));
        else if (line.starts_with('!'))
            ShowSystemMessage(line.substr(1));
        else if (line.starts_with('?'))
            ChangeQuest(line.substr(1));
        else if (line.starts_with('#'))
            WrapLogLine(line.substr(1), 932);
        else
            WrapLogLine(line, 1252);
        start = end + 1;
    }
    return 0;
}
