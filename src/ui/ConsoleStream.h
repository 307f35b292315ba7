#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The console's output stream: text and numbers written to it appear in the console;
// a line end closes the line and flushes it to the console's lines.
class CConsoleStream {
public:
    CConsoleStream& Write(std::string_view text);
    // Numbers in the "%g" form.
    CConsoleStream& WriteFloat(float value);
    void EndLine();

    // The finished lines, oldest first, and the one being written.
    const std::vector<std::string>& GetLines() const { return m_lines; }
    const std::string& GetPending() const { return m_pending; }
    void Clear();

private:
    // Older lines are dropped beyond this many.
    static constexpr size_t kMaxLines = 1000;
    std::vector<std::string> m_lines;
    std::string m_pending;
};

// The one console stream of the process.
CConsoleStream& GetConsoleStream();
