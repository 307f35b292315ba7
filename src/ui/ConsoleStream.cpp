/*
 * Collects what is written to each console output stream and, on a flush, delivers it to the line
 * record and the console window. Writes arrive through the streambuf hooks, where a switched-off
 * channel loses them. Each stream has its own buffer, so unfinished messages on different streams
 * do not mix before delivery.
 */
#include "ui/ConsoleStream.h"

#include "ui/ConsoleChannels.h"
#include "ui/Interface3D.h"

CConsoleStreamBuf::CConsoleStreamBuf(int32_t channel) : m_channel(channel) {}

bool CConsoleStreamBuf::IsFiltered() const {
    // Channel -1 has every bit set, so one filter bit is enough to show it. With filter 3, channel
    // 4 gives 4 & 3 = 0 and is dropped.
    return m_channel != 0 && (static_cast<uint32_t>(m_channel) & ConsoleFilter) == 0;
}

// A filtered channel forgets its text at once; the stream itself stays good.
CConsoleStreamBuf::int_type CConsoleStreamBuf::overflow(int_type character) {
    if (!IsFiltered() && !traits_type::eq_int_type(character, traits_type::eof()))
        m_line.push_back(traits_type::to_char_type(character));
    return traits_type::not_eof(character);
}

std::streamsize CConsoleStreamBuf::xsputn(const char* text, std::streamsize count) {
    if (!IsFiltered() && count > 0) m_line.append(text, static_cast<size_t>(count));
    return count;
}

int CConsoleStreamBuf::sync() {
    std::string text;
    // Emptied before delivery, so text written to this stream meanwhile starts a new message.
    text.swap(m_line);
    GetConsoleStream().Record(text);
    PrintToConsoleWindow(text);
    return 0;
}

namespace {
// Defined ahead of the streams, which keep pointers to them: construction follows the order in
// this file.
CConsoleStreamBuf g_outBuffer(0);
CConsoleStreamBuf g_aiBuffer(static_cast<int32_t>(ConsoleChannel::kAI));
CConsoleStreamBuf g_eventBuffer(static_cast<int32_t>(ConsoleChannel::kEvent));
CConsoleStreamBuf g_graphicsBuffer(static_cast<int32_t>(ConsoleChannel::kGraphics));
CConsoleStreamBuf g_rpgBuffer(static_cast<int32_t>(ConsoleChannel::kRPG));
CConsoleStreamBuf g_unitAcksBuffer(static_cast<int32_t>(ConsoleChannel::kUnitCries));
CConsoleStreamBuf g_netBuffer(static_cast<int32_t>(ConsoleChannel::kNet));
CConsoleStreamBuf g_anyBuffer(-1);
} // namespace

std::ostream ConsoleOut(&g_outBuffer);
std::ostream ConsoleAI(&g_aiBuffer);
std::ostream ConsoleEvent(&g_eventBuffer);
std::ostream ConsoleGraphics(&g_graphicsBuffer);
std::ostream ConsoleRPG(&g_rpgBuffer);
std::ostream ConsoleUnitAcks(&g_unitAcksBuffer);
std::ostream ConsoleNet(&g_netBuffer);
std::ostream ConsoleAny(&g_anyBuffer);

CConsoleStream& CConsoleStream::Write(std::string_view text) {
    ConsoleOut << text;
    return *this;
}

CConsoleStream& CConsoleStream::WriteFloat(float value) {
    ConsoleOut << value;
    return *this;
}

void CConsoleStream::EndLine() {
    ConsoleOut << std::endl;
}

void CConsoleStream::Record(std::string_view text) {
    // "a\nb" followed by "c\n" is recorded as the lines "a" and "bc".
    for (char c : text) {
        if (c != '\n') {
            m_pending.push_back(c);
            continue;
        }
        if (m_lines.size() >= kMaxLines) m_lines.erase(m_lines.begin());
        m_lines.push_back(std::move(m_pending));
        // A moved-from string has no guaranteed content, so it must be cleared before reuse.
        m_pending.clear();
    }
}

void CConsoleStream::Clear() {
    m_lines.clear();
    m_pending.clear();
}

CConsoleStream& GetConsoleStream() {
    static CConsoleStream stream;
    return stream;
}
