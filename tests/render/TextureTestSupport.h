#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DebugOutput.h"
#include "platform/Dialog.h"

// A .bmp file: file header, 40-byte header, colour table, bits bottom row first with
// rows padded to 4 bytes. pixel(x, y) gives the value of a pixel, y counted as stored.
inline std::string MakeBitmapFile(uint32_t width, uint32_t height, uint16_t bitCount,
                                  const std::function<uint32_t(uint32_t, uint32_t)>& pixel,
                                  uint32_t colourCount = 0, uint32_t coloursUsed = 0) {
    const auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto put16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v));
        s.push_back(static_cast<char>(v >> 8));
    };
    const uint32_t stride = ((width * bitCount + 31) / 32) * 4;
    const uint32_t offset = 54 + colourCount * 4;
    std::string bytes = "BM";
    put32(bytes, offset + stride * height);
    put32(bytes, 0);
    put32(bytes, offset);
    put32(bytes, 40);
    put32(bytes, width);
    put32(bytes, height);
    put16(bytes, 1);
    put16(bytes, bitCount);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, coloursUsed);
    put32(bytes, 0);
    for (uint32_t i = 0; i < colourCount; ++i) put32(bytes, i * 0x010101u);
    for (uint32_t y = 0; y < height; ++y) {
        std::string row;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t value = pixel(x, y);
            for (uint32_t b = 0; b < bitCount / 8u; ++b) row.push_back(static_cast<char>(value >> (8 * b)));
        }
        row.resize(stride, '\0');
        bytes += row;
    }
    return bytes;
}

// Gathers warnings and debug text while it lives.
class CDiagnosticsCapture {
public:
    CDiagnosticsCapture() {
        platform::SetDebugSink([this](std::string_view text) { m_text += text; });
    }
    ~CDiagnosticsCapture() { platform::SetDebugSink({}); }
    CDiagnosticsCapture(const CDiagnosticsCapture&) = delete;
    CDiagnosticsCapture& operator=(const CDiagnosticsCapture&) = delete;
    const std::string& Text() const { return m_text; }
    void Clear() { m_text.clear(); }

private:
    std::string m_text;
};

// Gathers only the warnings, as standard error receives them while it lives: no debug
// sink, and the debug trace off, so that text told only to the trace is not seen.
class CWarningCapture {
public:
    CWarningCapture() : m_verbose(platform::IsVerboseDiagnostics()) {
        platform::SetVerboseDiagnostics(false);
        testing::internal::CaptureStderr();
    }
    ~CWarningCapture() {
        Text();
        platform::SetVerboseDiagnostics(m_verbose);
    }
    CWarningCapture(const CWarningCapture&) = delete;
    CWarningCapture& operator=(const CWarningCapture&) = delete;
    // Ends the capture on the first call.
    const std::string& Text() {
        if (!m_done) m_text = testing::internal::GetCapturedStderr();
        m_done = true;
        return m_text;
    }

private:
    bool m_verbose;
    bool m_done = false;
    std::string m_text;
};

// Keeps the texts of the message boxes shown while it lives; each box answers OK.
class CMessageBoxCapture {
public:
    CMessageBoxCapture() {
        platform::SetMessageBoxBackend([this](std::string_view text, std::string_view, unsigned) {
            m_texts.emplace_back(text);
            return platform::IDOK;
        });
    }
    ~CMessageBoxCapture() { platform::SetMessageBoxBackend(nullptr); }
    CMessageBoxCapture(const CMessageBoxCapture&) = delete;
    CMessageBoxCapture& operator=(const CMessageBoxCapture&) = delete;
    const std::vector<std::string>& Texts() const { return m_texts; }
    void Clear() { m_texts.clear(); }

private:
    std::vector<std::string> m_texts;
};
