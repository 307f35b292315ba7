#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The pointer as an X server shows it, read back with the XFixes extension: where it is,
// its picture (0xAARRGGBB rows, alpha 0 where transparent) and its hot spot.
struct SXPointer {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotX = 0;
    int32_t hotY = 0;
    std::vector<uint32_t> argb;

    // True when no pixel of the picture shows.
    bool IsBlank() const;
};

// A connection of the test's own to a display, for reading its pointer.
class CXPointerReader {
public:
    // Connects to the display (":N"); Ok() is false when that fails or the server has
    // no XFixes extension.
    explicit CXPointerReader(const std::string& display);
    ~CXPointerReader();
    CXPointerReader(const CXPointerReader&) = delete;
    CXPointerReader& operator=(const CXPointerReader&) = delete;

    bool Ok() const { return m_display != nullptr; }
    // The pointer now; nothing when the server does not answer.
    std::optional<SXPointer> Read() const;

private:
    void* m_display = nullptr;
};
