#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Files as the game sees them: paths written with backslashes and in any case.
// Every function here accepts such a path, turns '\' into '/' and resolves each
// existing component without regard to the case of 'A'..'Z', so data works as
// it lies on disk whatever case its files were stored in.
namespace platform {

// "Maps\\Foo.MPR" -> "Maps/Foo.MPR"; nothing else changes.
std::string ToNativePath(std::string_view path);

// The real path of an existing file or folder: each component is matched first
// exactly, then ignoring the case of 'A'..'Z' (the smallest name wins when
// several differ only in case). A component followed by a separator must be a
// folder: a folder namesake is taken over a file of the exact name, with a
// warning. From the first component that does not exist on, the rest is kept as
// given, so the result also names files to be created.
// An absolute path may begin with a system folder (the current folder, a
// temporary one) whose name holds backslashes: its longest leading part that
// names an existing folder exactly as written is kept unchanged, and only the
// rest is read as a game path.
std::string ResolvePath(std::string_view path);

bool FileExists(std::string_view path);      // a regular file (following links)
bool DirectoryExists(std::string_view path); // a folder
bool PathExists(std::string_view path);      // anything: file, folder, pipe, device
std::optional<uint64_t> GetFileSize(std::string_view path);
// Creates one folder; true when it exists afterwards, else false with errno set.
[[nodiscard]] bool CreateDirectory(std::string_view path);
bool DeleteFile(std::string_view path);
// Bytes available to an unprivileged user on the volume holding the path.
std::optional<uint64_t> GetFreeDiskSpace(std::string_view path);

// A stdio stream over a regular file, opened the way CFile::Open opens files;
// mode is a stdio mode ("rb", "r+b", "wb", "w+b", "ab"). Null on failure, with errno set.
[[nodiscard]] std::FILE* OpenFileStream(std::string_view path, const char* mode);

// Writes the bytes to a fresh temporary file beside the target, flushes it to disk
// and renames it over the target, so that readers see either the old or the new
// file. The new file keeps the permissions of the one it replaces. The path is a
// native one, used as given (not resolved); its folder must exist.
bool ReplaceFileAtomically(std::string_view path, std::string_view bytes);

// Why a write failed, told so that the player can act on it: a full disk and a
// read-only one are named as such, anything else by the system's own text.
std::string DescribeWriteError(int error);
// Whether the write failed for want of room (the disk or the user's quota is full).
bool IsDiskFullError(int error);

// Write a file's data, or a folder's entries (renames, new files), to the disk.
// Native paths, used as given; false with errno set on failure.
bool FlushFile(std::string_view path);
bool FlushDirectory(std::string_view path);

// The per-user settings folder: "$XDG_CONFIG_HOME/zembrith" when that variable holds
// an absolute path, else "$HOME/.config/zembrith" ("./.config/zembrith" without HOME).
std::string UserConfigDirectory();

struct SDirectoryEntry {
    std::string name;
    bool isDirectory = false;
    uint64_t size = 0;
};
// Entries of a folder sorted by name, without "." and ".."; empty when the folder is missing.
std::vector<SDirectoryEntry> ListDirectory(std::string_view path);

// True when the name matches the pattern: '*' any run, '?' any one character,
// letters compared ignoring the case of 'A'..'Z'.
bool MatchFileName(std::string_view pattern, std::string_view name);

enum class EFileMode {
    Read,      // existing file, read only
    ReadWrite, // existing file, read and write
    Create,    // create or truncate, read and write
};

enum class ESeekOrigin { Begin, Current, End };

// A low-level file handle. Closed on destruction.
// Only regular files open: a folder, named pipe, device or socket in place of a
// file is refused with a warning naming it, and the open never waits on a pipe
// without a writer or on a device. A write-only stream (OpenFileStream "wb", "ab")
// may also go to a character device such as /dev/null.
class CFile {
public:
    CFile() = default;
    ~CFile();
    CFile(CFile&& other) noexcept;
    CFile& operator=(CFile&& other) noexcept;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    [[nodiscard]] bool Open(std::string_view path, EFileMode mode);
    // Opens a path of the system (settings, lock files) as it is written: no case
    // folding and no backslash conversion.
    [[nodiscard]] bool OpenSystemPath(const std::string& path, EFileMode mode);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Reads until the buffer is full or the file ends; bytes read, or -1 on error.
    [[nodiscard]] int64_t Read(std::span<uint8_t> buffer);
    // Writes the whole buffer; bytes written, or -1 on error.
    [[nodiscard]] int64_t Write(std::span<const uint8_t> buffer);
    // New position from the file start, or -1 (the position is then unchanged).
    int64_t Seek(int64_t offset, ESeekOrigin origin);
    int64_t Tell() const;
    std::optional<uint64_t> Size() const;
    // Cuts or extends the file to `size` bytes; the position does not move.
    bool Truncate(uint64_t size);
    // Sets the last-write time to now.
    bool Touch();
    // The system error of the last failed operation.
    int LastError() const { return m_error; }

private:
    friend class CFileView;
    int m_fd = -1;
    int m_error = 0;
};

// A whole file mapped into memory, read-only or shared writable. Unmapped on destruction.
class CFileView {
public:
    enum class EStatus { Ok, OpenFailed, SizeUnknown, TooLarge, MapFailed };

    CFileView() = default;
    ~CFileView();
    CFileView(const CFileView&) = delete;
    CFileView& operator=(const CFileView&) = delete;

    // Files larger than maxSize are refused with TooLarge before anything is mapped.
    // An empty file opens with an empty view.
    [[nodiscard]] EStatus Open(std::string_view path, bool writable, uint64_t maxSize = UINT64_MAX);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    // Writes changed pages back and sets the file's last-write time (writable views only).
    bool Flush();

    std::span<const uint8_t> Bytes() const { return {m_data, m_size}; }
    std::span<uint8_t> WritableBytes() const {
        return m_writable ? std::span<uint8_t>{m_data, m_size} : std::span<uint8_t>{};
    }
    int LastError() const { return m_error; }

private:
    CFile m_file;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_writable = false;
    int m_error = 0;
};

} // namespace platform
