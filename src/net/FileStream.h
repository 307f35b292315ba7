#pragma once

#include <string_view>

#include "core/Stream.h"
#include "platform/Files.h"

// A stream over one disk file. A read that comes up short clears the ok flag.
class CFileStream : public CStream {
public:
    CFileStream() = default;
    ~CFileStream() override = default;

    // Opens an existing file for reading; false when it cannot be opened.
    bool OpenRead(std::string_view path);
    // Creates the file (an existing one is truncated) for writing.
    bool Create(std::string_view path);
    void Close() { m_file.Close(); }
    bool IsOpen() const { return m_file.IsOpen(); }

    size_t Read(void* destination, size_t n) override;
    void Write(const void* source, size_t n) override;
    void Seek(size_t position) override;
    size_t GetSize() const override;
    size_t GetPosition() const override;
    void Reset() override;

private:
    platform::CFile m_file;
};
