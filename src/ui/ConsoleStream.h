#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

// The buffer under each console output stream. Text collects in the line text; a flush
// hands it to the console (CInterface3D::ConsolePrint) and to the process's console
// record. A typed channel whose bit is off in ConsoleFilter drops what is written to it
// as it is written (there is no put area that could keep it until the channel is
// switched on), so a flush then hands over an empty text.
class CConsoleStreamBuf : public std::streambuf {
public:
    // 0 always shown, one channel bit, or -1 (shown while any bit is on).
    explicit CConsoleStreamBuf(int32_t channel);
    int32_t GetChannel() const { return m_channel; }

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    bool IsFiltered() const;

    int32_t m_channel;
    std::string m_line;
};

// The eight console output streams. Write a message, then a line feed and a flush
// (std::endl): the flush delivers it. ConsoleOut is always shown; the typed ones only
// while their channel is on.
extern std::ostream ConsoleOut;      // replies, errors, script output
extern std::ostream ConsoleAI;       // "ai" 1
extern std::ostream ConsoleEvent;    // "event" 2
extern std::ostream ConsoleGraphics; // "graphics" 4
extern std::ostream ConsoleRPG;      // "rpg" 8
extern std::ostream ConsoleUnitAcks; // "unitacks" 16
extern std::ostream ConsoleNet;      // "net" 32
extern std::ostream ConsoleAny;      // any bit

// The record of what the console streams delivered, split into lines: the console
// window shows only the newest lines while it exists, this keeps them for the debug
// build's checks and for tests. Write, WriteFloat and EndLine are a shorthand for
// ConsoleOut.
class CConsoleStream {
public:
    CConsoleStream& Write(std::string_view text);
    // Numbers in the stream's default form ("%g").
    CConsoleStream& WriteFloat(float value);
    // A line feed and a flush on ConsoleOut.
    void EndLine();

    // Appends a delivered text: every line feed closes a line.
    void Record(std::string_view text);
    // The finished lines, oldest first, and the text after the last line feed.
    const std::vector<std::string>& GetLines() const { return m_lines; }
    const std::string& GetPending() const { return m_pending; }
    void Clear();

private:
    // Older lines are dropped beyond this many.
    static constexpr size_t kMaxLines = 1000;
    std::vector<std::string> m_lines;
    std::string m_pending;
};

// The one console record of the process.
CConsoleStream& GetConsoleStream();
