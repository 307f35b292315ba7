#pragma once

#include <string_view>

#include "core/Stream.h"
#include "platform/Files.h"

// A stream over one disk file. A read that comes up short, or a write that does
// not reach the file whole, clears the ok flag.
class CFileStream : public CStream {
public:
    CFileStream() = default;
    ~CFileStream() override = default;

    // Opens an existing file for reading; false when it cannot be opened.
    [[nodiscard]] bool OpenRead(std::string_view path);
    // Creates the file (an existing one is truncated) for writing.
    [[nodiscard]] bool Create(std::string_view path);
    void Close() { m_file.Close(); }
    bool IsOpen() const { return m_file.IsOpen(); }
    // The system error (errno) of the last failed open, write or truncation.
    int GetLastError() const { return m_file.LastError(); }
    // Cuts the file to `size` bytes and moves the position there; false when the
    // file refuses (GetLastError tells why).
    bool Truncate(size_t size);

    size_t Read(void* destination, size_t n) override;
    void Write(const void* source, size_t n) override;
    void Seek(size_t position) override;
    size_t GetSize() const override;
    size_t GetPosition() const override;
    void Reset() override;

private:
    platform::CFile m_file;
};
