#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include "platform/CodePage.h"

namespace platform {
namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The name in folder that equals component ignoring case, or nothing.
std::optional<std::string> FindNoCase(const std::string& folder, std::string_view component) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (EqualsNoCaseAZ(name, component) && (!best || name < *best)) best = std::string(name);
    }
    ::closedir(dir);
    return best;
}

} // namespace

std::string ToNativePath(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string ResolvePath(std::string_view path) {
    const std::string native = ToNativePath(path);
    std::string resolved;
    size_t start = 0;
    if (!native.empty() && native[0] == '/') {
        resolved = "/";
        start = 1;
    }
    bool exists = true;
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        const std::string_view component = std::string_view(native).substr(start, end - start);
        std::string part(component);
        if (exists && !component.empty() && component != "." && component != "..") {
            const std::string candidate = resolved + part;
            if (!Exists(candidate)) {
                const std::string folder = resolved.empty() ? std::string(".") : resolved;
                if (std::optional<std::string> match = FindNoCase(folder, component))
                    part = *match;
                else
                    exists = false;
            }
        }
        resolved += part;
        if (end < native.size()) resolved += '/';
        start = end + 1;
    }
    return resolved;
}

bool FileExists(std::string_view path) {
    struct stat info;
    return ::stat(ResolvePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(std::string_view path) {
    struct stat info;
    return ::stat(ResolvePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<uint64_t> GetFileSize(std::string_view path) {
    struct stat info;
    if (::stat(ResolvePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool CreateDirectory(std::string_view path) {
    const std::string real = ResolvePath(path);
    if (::mkdir(real.c_str(), 0777) == 0) return true;
    return errno == EEXIST && DirectoryExists(path);
}

bool DeleteFile(std::string_view path) {
    return ::unlink(ResolvePath(path).c_str()) == 0;
}

std::optional<uint64_t> GetFreeDiskSpace(std::string_view path) {
    std::string real = ResolvePath(path);
    if (real.empty()) real = ".";
    struct statvfs info;
    if (::statvfs(real.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

bool ReplaceFileAtomically(std::string_view path, std::string_view bytes) {
    const std::string target(path);
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0)
            ok = false;
        else
            bytes.remove_prefix(static_cast<size_t>(put));
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the folder's entry.
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string UserConfigDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && home[0] ? home : ".") / ".config";
    }
    return (base / "zembrith").string();
}

std::vector<SDirectoryEntry> ListDirectory(std::string_view path) {
    std::string folder = ResolvePath(path);
    if (folder.empty()) folder = ".";
    std::vector<SDirectoryEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        SDirectoryEntry item;
        item.name = std::string(name);
        struct stat info;
        if (::stat((folder + "/" + item.name).c_str(), &info) == 0) {
            item.isDirectory = S_ISDIR(info.st_mode);
            item.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const SDirectoryEntry& a, const SDirectoryEntry& b) { return a.name < b.name; });
    return entries;
}

bool MatchFileName(std::string_view pattern, std::string_view name) {
    // Iterative matcher with one backtrack point for the last '*'.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || ToLowerAZ(pattern[p]) == ToLowerAZ(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

CFile::~CFile() {
    Close();
}

CFile::CFile(CFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_error(other.m_error) {}

CFile& CFile::operator=(CFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_error = other.m_error;
    }
    return *this;
}

bool CFile::Open(std::string_view path, EFileMode mode) {
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case EFileMode::Read:
        flags |= O_RDONLY;
        break;
    case EFileMode::ReadWrite:
        flags |= O_RDWR;
        break;
    case EFileMode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    const std::string real = ResolvePath(path);
    m_fd = ::open(real.c_str(), flags, 0666);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        m_error = EISDIR;
        Close();
        return false;
    }
    return true;
}

void CFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int64_t CFile::Read(std::span<uint8_t> buffer) {
    if (m_fd < 0) return -1;
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(m_fd, buffer.data() + done, buffer.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            m_error = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t CFile::Write(std::span<const uint8_t> buffer) {
    if (m_fd < 0) return -1;
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t put = ::write(m_fd, buffer.data() + done, buffer.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            m_error = errno;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t CFile::Seek(int64_t offset, ESeekOrigin origin) {
    if (m_fd < 0) return -1;
    const int whence = origin == ESeekOrigin::Begin     ? SEEK_SET
                       : origin == ESeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
    const off_t result = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        m_error = errno;
        return -1;
    }
    return static_cast<int64_t>(result);
}

int64_t CFile::Tell() const {
    return m_fd < 0 ? -1 : static_cast<int64_t>(::lseek(m_fd, 0, SEEK_CUR));
}

std::optional<uint64_t> CFile::Size() const {
    struct stat info;
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool CFile::Touch() {
    return m_fd >= 0 && ::futimens(m_fd, nullptr) == 0;
}

CFileView::~CFileView() {
    Close();
}

CFileView::EStatus CFileView::Open(std::string_view path, bool writable, uint64_t maxSize) {
    Close();
    if (!m_file.Open(path, writable ? EFileMode::ReadWrite : EFileMode::Read)) {
        m_error = m_file.LastError();
        return EStatus::OpenFailed;
    }
    const std::optional<uint64_t> size = m_file.Size();
    if (!size) {
        m_error = errno;
        m_file.Close();
        return EStatus::SizeUnknown;
    }
    if (*size > maxSize) {
        m_file.Close();
        return EStatus::TooLarge;
    }
    m_writable = writable;
    m_size = static_cast<size_t>(*size);
    if (m_size == 0) return EStatus::Ok; // mmap refuses empty files; an empty view is enough.
    void* data = ::mmap(nullptr, m_size, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                        writable ? MAP_SHARED : MAP_PRIVATE, m_file.m_fd, 0);
    if (data == MAP_FAILED) {
        m_error = errno;
        Close();
        return EStatus::MapFailed;
    }
    m_data = static_cast<uint8_t*>(data);
    return EStatus::Ok;
}

void CFileView::Close() {
    if (m_data) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
    m_file.Close();
}

bool CFileView::Flush() {
    if (!m_file.IsOpen() || !m_writable) return false;
    if (m_data && ::msync(m_data, m_size, MS_SYNC) != 0) {
        m_error = errno;
        return false;
    }
    return m_file.Touch();
}

} // namespace platform
