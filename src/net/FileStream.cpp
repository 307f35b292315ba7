/*
 * Passes stream calls on to one platform file and turns the results into the stream's ok flag.
 * Opening sets the flag to the outcome, a short read or write clears it, and Reset sets it again
 * and returns to the start. With no file open, seeks and writes do nothing and size and position
 * are 0.
 */
#include "net/FileStream.h"

#include <cstring>

bool CFileStream::OpenRead(std::string_view path) {
    bool opened = m_file.Open(path, platform::EFileMode::Read);
    SetOk(opened);
    return opened;
}

bool CFileStream::Create(std::string_view path) {
    bool opened = m_file.Open(path, platform::EFileMode::Create);
    SetOk(opened);
    return opened;
}

size_t CFileStream::Read(void* destination, size_t n) {
    // A closed file counts as a read error: with n = 8, the result is 0 and 8 bytes are zeroed.
    int64_t got = m_file.IsOpen() ? m_file.Read({static_cast<uint8_t*>(destination), n}) : -1;
    size_t count = got > 0 ? static_cast<size_t>(got) : 0;
    if (count < n) {
        SetOk(false);
        std::memset(static_cast<uint8_t*>(destination) + count, 0, n - count);
    }
    return count;
}

void CFileStream::Write(const void* source, size_t n) {
    if (!m_file.IsOpen() || n == 0) return;
    if (m_file.Write({static_cast<const uint8_t*>(source), n}) != static_cast<int64_t>(n)) SetOk(false);
}

bool CFileStream::Truncate(size_t size) {
    if (!m_file.IsOpen() || !m_file.Truncate(size)) return false;
    Seek(size);
    return true;
}

void CFileStream::Seek(size_t position) {
    if (m_file.IsOpen()) m_file.Seek(static_cast<int64_t>(position), platform::ESeekOrigin::Begin);
}

size_t CFileStream::GetSize() const {
    if (!m_file.IsOpen()) return 0;
    return static_cast<size_t>(m_file.Size().value_or(0));
}

size_t CFileStream::GetPosition() const {
    if (!m_file.IsOpen()) return 0;
    int64_t position = m_file.Tell();
    return position > 0 ? static_cast<size_t>(position) : 0;
}

void CFileStream::Reset() {
    SetOk(true);
    Seek(0);
}
