#include "ui/ConsoleStream.h"

#include <cstdio>

CConsoleStream& CConsoleStream::Write(std::string_view text) {
    m_pending.append(text);
    return *this;
}

CConsoleStream& CConsoleStream::WriteFloat(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return Write(text);
}

void CConsoleStream::EndLine() {
    if (m_lines.size() >= kMaxLines) m_lines.erase(m_lines.begin());
    m_lines.push_back(std::move(m_pending));
    m_pending.clear();
}

void CConsoleStream::Clear() {
    m_lines.clear();
    m_pending.clear();
}

CConsoleStream& GetConsoleStream() {
    static CConsoleStream stream;
    return stream;
}
