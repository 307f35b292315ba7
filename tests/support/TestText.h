#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DebugOutput.h"

// The bytes of a string as an unsigned span, for readers that take bytes.
inline std::span<const uint8_t> AsSpan(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}
// A copy of the bytes of a text.
inline std::vector<uint8_t> TextBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Collects what the code passes to the diagnostic print while it lives.
class CDebugCapture {
public:
    CDebugCapture() {
        platform::SetDebugSink([this](std::string_view text) { m_text += text; });
    }
    ~CDebugCapture() { platform::SetDebugSink(nullptr); }
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;

    const std::string& Text() const { return m_text; }
    bool Saw(std::string_view text) const { return m_text.find(text) != std::string::npos; }

private:
    std::string m_text;
};
