/*
 * Maps game paths, written with backslashes and in loose case, onto the real file system and does
 * the file work on the result. ResolvePath walks a path component by component; the queries,
 * ListDirectory, OpenFileStream and CFile::Open go through it, while ReplaceFileAtomically, the
 * flush functions and CFile::OpenSystemPath take names as written. Streams and CFile handles are
 * both opened by OpenRegularFile, which turns away folders, pipes and the like. CFileView builds
 * on CFile: it opens the file, checks its size, then maps it, and Close undoes this in reverse.
 * Failures come back as return values, with system reasons in errno or m_error.
 */
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"

namespace platform {
namespace {

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as present
// and ResolvePath keeps its exact name.
bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// stat follows links, so a link to a folder counts as a folder. An empty path stands for the
// current folder, because stat fails on "".
bool IsFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct SNoCaseMatch {
    std::string name;
    // Stays false when no folder was asked for, since FindNoCase then skips the check.
    bool isFolder = false;
    std::string passedOver; // a namesake that is no folder, left for a folder
};

// The name in folder that equals component ignoring case, or nothing. With
// wantFolder, folders are taken first and the smallest name among them wins.
std::optional<SNoCaseMatch> FindNoCase(const std::string& folder, std::string_view component,
                                       bool wantFolder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    // A folder that is missing or cannot be listed gives no match, and ResolvePath then keeps the
    // rest of the path as written.
    if (!dir) return std::nullopt;
    std::optional<SNoCaseMatch> best;
    bool bestIsFolder = false;
    // Tracked apart from best, because a folder found later in the listing replaces best and the
    // passed-over name would be lost.
    std::optional<std::string> smallestOther;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!EqualsNoCaseAZ(name, component)) continue;
        // The extra stat is spent only on names that already match, and only when a folder is
        // wanted.
        const bool isFolder = wantFolder && IsFolder(folder + "/" + std::string(name));
        if (wantFolder && !isFolder && (!smallestOther || name < *smallestOther))
            smallestOther = std::string(name);
        // readdir gives no fixed order, so ties are settled by byte value to get the same answer
        // on each run: of the folders "Maps" and "MAPS" the second wins, as 'A' sorts before 'a'.
        // A folder beats a non-folder whatever their names.
        if (!best || isFolder > bestIsFolder || (isFolder == bestIsFolder && name < best->name)) {
            best = SNoCaseMatch{std::string(name), isFolder, {}};
            bestIsFolder = isFolder;
        }
    }
    ::closedir(dir);
    if (best && bestIsFolder && smallestOther) best->passedOver = *smallestOther;
    return best;
}

// Tells once per chosen folder that a namesake which is no folder was passed over.
void WarnFolderOverNamesake(const std::string& chosen, const std::string& namesake) {
    // Shared by all threads that resolve paths, hence the lock around the set.
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard guard(lock);
        // The key is the chosen folder alone, so a different namesake of the same folder gives no
        // second warning. The lock is released before the text is written.
        if (!told.insert(chosen).second) return;
    }
    WriteWarningText("ResolvePath().\nFolder \"" + chosen + "\" is used; \"" + namesake +
                     "\" has the same name but is not a folder.\n");
}

// Length of the leading part of an absolute path that holds a backslash and names
// an existing folder exactly as written, ending at a separator or at the path's
// end; 0 when there is none. The longest such part wins.
size_t SystemFolderPrefix(std::string_view path) {
    // A part without a backslash needs no special care, so the search below stops at the first one
    // and paths without any cost no stat at all.
    const size_t firstBackslash = path.find('\\');
    if (path.empty() || path[0] != '/' || firstBackslash == std::string_view::npos) return 0;
    // Goes from the longest part to the shortest, so the first hit is the longest. For
    // "/tmp/a\b/x.dat" with a folder really named "a\b", the whole path fails, then the separator
    // at 8 gives "/tmp/a\b" and 8 is returned.
    for (size_t i = path.size(); i > firstBackslash; --i) {
        const bool boundary = i == path.size() || path[i] == '/' || path[i] == '\\';
        if (boundary && IsFolder(std::string(path.substr(0, i)))) return i;
    }
    return 0;
}

const char* KindOfNonRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

void RefuseNonRegular(const std::string& path, mode_t mode) {
    WriteWarningText("Open file.\nRefused \"" + path + "\": " + KindOfNonRegular(mode) +
                     ", where a regular file is expected.\n");
}

// Whether a file of that type may be opened with those flags: regular files
// always; a character device (such as /dev/null) only as a write-only target.
bool MayOpen(mode_t mode, int flags) {
    // O_ACCMODE strips O_CREAT, O_TRUNC and the like before the comparison. Mode "wb" may thus
    // write to /dev/null, while "w+b" asks for O_RDWR and is refused; CFile has no write-only mode
    // and so gets regular files only.
    return S_ISREG(mode) || (S_ISCHR(mode) && (flags & O_ACCMODE) == O_WRONLY);
}

// Opens a resolved path as a regular file only. Anything else is refused before it
// is opened where possible; the open itself does not block (a pipe without a
// writer or a device would hang it), and what was opened is checked again in case
// the name changed in between. The descriptor blocks normally afterwards.
int OpenRegularFile(const std::string& real, int flags, int& error) {
    struct stat info;
    // A failed stat is no reason to stop: the file may be about to be created, and otherwise the
    // open below reports the proper error.
    if (::stat(real.c_str(), &info) == 0 && !MayOpen(info.st_mode, flags)) {
        RefuseNonRegular(real, info.st_mode);
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // The 0666 is cut down by the process umask and matters only when O_CREAT makes a new file.
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(real.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        // The reason is saved before close, which may set errno itself.
        error = errno;
        ::close(fd);
        return -1;
    }
    // Judged from the descriptor, not the name, so it holds for what was really opened.
    if (!MayOpen(info.st_mode, flags)) {
        RefuseNonRegular(real, info.st_mode);
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared; the other status flags, such as O_APPEND, must survive for
    // append streams.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string ToNativePath(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// Builds the result from left to right, looking each component up in the part already resolved.
// With "maps/Foo.MPR" on disk, "Maps\foo.mpr" becomes "Maps/foo.mpr"; "Maps" is matched to "maps"
// as a folder, then "foo.mpr" to "Foo.MPR" inside "maps/". An empty path gives an empty result.
std::string ResolvePath(std::string_view path) {
    std::string resolved;
    std::string native;
    size_t start = 0;
    if (const size_t kept = SystemFolderPrefix(path)) {
        if (kept == path.size()) return std::string(path);
        resolved = std::string(path.substr(0, kept)) + '/';
        // The separator after the kept part is skipped here because it was already added to
        // resolved as '/'.
        native = ToNativePath(path.substr(kept + 1));
    } else {
        native = ToNativePath(path);
        if (!native.empty() && native[0] == '/') {
            resolved.assign(1, '/');
            start = 1;
        }
    }
    // Turns false at the first component without a match; from there on nothing is looked up and
    // names are copied as given.
    bool exists = true;
    // The <= lets a path ending in '/' run once more with an empty component, which adds nothing.
    // After the last component, start is size + 1 and the loop ends.
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        const std::string_view component = std::string_view(native).substr(start, end - start);
        // A separator follows, so this component has to be a folder.
        const bool wantFolder = end < native.size();
        std::string part(component);
        // Empty components, "." and ".." are copied untouched: they name no entry whose case could
        // differ.
        if (exists && !component.empty() && component != "." && component != "..") {
            const std::string candidate = resolved + part;
            const bool exact = Exists(candidate);
            // The folder is listed only when the exact name is missing or is a file where a folder
            // is needed, so a correctly written path costs only a few stat calls.
            if (!exact || (wantFolder && !IsFolder(candidate))) {
                const std::string folder = resolved.empty() ? std::string(".") : resolved;
                std::optional<SNoCaseMatch> match = FindNoCase(folder, component, wantFolder);
                // Without a folder namesake the exact name stays.
                if (match && (!exact || match->isFolder)) {
                    part = match->name;
                    if (!match->passedOver.empty())
                        WarnFolderOverNamesake(resolved + part, resolved + match->passedOver);
                } else if (!exact) {
                    exists = false;
                }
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

bool PathExists(std::string_view path) {
    struct stat info;
    return ::stat(ResolvePath(path).c_str(), &info) == 0;
}

// Gives no size for folders, pipes and devices, whose st_size is not a length of file data.
std::optional<uint64_t> GetFileSize(std::string_view path) {
    struct stat info;
    if (::stat(ResolvePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool CreateDirectory(std::string_view path) {
    const std::string real = ResolvePath(path);
    // Makes the last folder only; a missing parent makes mkdir fail. The umask trims 0777.
    if (::mkdir(real.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    // EEXIST also comes up when a file holds the name, so the path is looked at once more before
    // success is reported.
    if (DirectoryExists(path)) return true;
    // Something else holds the name: that is why, not the look that found it.
    errno = EEXIST;
    return false;
}

// Removes the name itself: for a symbolic link the link goes and its target stays.
bool DeleteFile(std::string_view path) {
    return ::unlink(ResolvePath(path).c_str()) == 0;
}

std::optional<uint64_t> GetFreeDiskSpace(std::string_view path) {
    std::string real = ResolvePath(path);
    // ResolvePath turns "" into "", which statvfs would reject, so the current folder is meant
    // instead.
    if (real.empty()) real.assign(1, '.');
    struct statvfs info;
    if (::statvfs(real.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Both are widened
    // first so the product is not cut to 32 bits.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// Translates the stdio mode into open flags itself, so that the stream passes the same checks as
// CFile. A null or empty mode, or one starting with another letter than r, w or a, fails with
// EINVAL.
std::FILE* OpenFileStream(std::string_view path, const char* mode) {
    const std::string_view text = mode ? mode : "";
    const bool both = text.find('+') != std::string_view::npos;
    int flags = 0;
    switch (text.empty() ? '\0' : text[0]) {
    case 'r':
        // Without O_CREAT, so "rb" and "r+b" both need an existing file.
        flags = both ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    // Together with O_CREAT this makes the open fail when the file already exists.
    if (text.find('x') != std::string_view::npos) flags |= O_EXCL;
    int error = 0;
    const int fd = OpenRegularFile(ResolvePath(path), flags, error);
    if (fd < 0) {
        errno = error;
        return nullptr;
    }
    // fdopen neither creates nor truncates, so that has to be done by the flags above. On success
    // the stream owns the descriptor and fclose closes it.
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool ReplaceFileAtomically(std::string_view path, std::string_view bytes) {
    // A symbolic link is followed to the file it names, so that the link stays a link:
    // the temporary file is made beside the target and renamed over it.
    std::string target(path);
    // Follows chains of links by hand, up to 40 of them; if the name reached then is still a link,
    // as in a loop, the call fails with ELOOP.
    for (int links = 0;; ++links) {
        std::error_code notLink;
        const std::filesystem::path next = std::filesystem::read_symlink(target, notLink);
        // read_symlink reports an error for a plain file and for a missing one alike, and either
        // is the final target.
        if (notLink) break;
        if (links == 40) {
            errno = ELOOP;
            return false;
        }
        // A relative link counts from the folder that holds it: "/a/cfg" pointing to "b/x" gives
        // "/a/b/x". An absolute link replaces the whole path.
        target = (std::filesystem::path(target).parent_path() / next).string();
    }
    // Placed in the target's folder because rename works only within one file system. mkstemp
    // overwrites the six X with a unique ending.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp makes the file 0600: a file being replaced passes on its own mode.
    struct stat old {};
    // When there is no old file, stat fails, fchmod is skipped and the new file keeps 0600. The
    // mask drops the file type bits from st_mode.
    bool ok = ::stat(target.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
    // write may take only part of the data, so the written front is cut off and the rest tried
    // again; a signal merely repeats the call.
    while (ok && !bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0)
            ok = false;
        else
            bytes.remove_prefix(static_cast<size_t>(put));
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even after an earlier
    // failure.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        // The caller reports the failed call's reason, not the clean-up's.
        const int failure = errno;
        ::unlink(temp.c_str());
        errno = failure;
        return false;
    }
    // The rename itself reaches the disk only with the folder's entry.
    const std::string folder = std::filesystem::path(target).parent_path().string();
    // The result is left out of the return value, as the target has already been replaced by now.
    FlushDirectory(folder.empty() ? "." : folder);
    return true;
}

std::string DescribeWriteError(int error) {
    if (IsDiskFullError(error)) return "the disk is full";
    if (error == EROFS) return "the disk is read-only";
    return std::strerror(error);
}

bool IsDiskFullError(int error) {
    return error == ENOSPC || error == EDQUOT;
}

namespace {

// Opens the path just to fsync it; a read-only descriptor is enough for that. With regular set, a
// file of another type is refused. errno is kept across close so the caller sees the first
// failure.
bool FlushPath(std::string_view path, int flags, bool regular) {
    const int fd = ::open(std::string(path).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && regular && !S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ok = false;
    }
    ok = ok && ::fsync(fd) == 0;
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return ok;
}

} // namespace

bool FlushFile(std::string_view path) {
    // O_NOFOLLOW makes a link as the last component fail instead of flushing its target, and
    // O_NONBLOCK keeps the open from waiting on a pipe before the type check runs.
    return FlushPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, true);
}

bool FlushDirectory(std::string_view path) {
    return FlushPath(path, O_RDONLY | O_DIRECTORY, false);
}

std::string UserConfigDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A relative value is ignored, since its meaning would change with the current folder. The
    // folder is only named here, not created.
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
    if (folder.empty()) folder.assign(1, '.');
    std::vector<SDirectoryEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        SDirectoryEntry item;
        item.name = std::string(name);
        struct stat info;
        // stat follows links, so a link to a folder is listed as a folder. An entry that cannot be
        // examined, such as a dangling link, stays in the list with the default false and 0.
        if (::stat((folder + "/" + item.name).c_str(), &info) == 0) {
            item.isDirectory = S_ISDIR(info.st_mode);
            item.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    // Byte order, so "B" comes before "a"; readdir itself promises no order.
    std::sort(entries.begin(), entries.end(),
              [](const SDirectoryEntry& a, const SDirectoryEntry& b) { return a.name < b.name; });
    return entries;
}

// Both ends must match: "*.*" does not fit "README", because the dot is a character like any
// other. Only the last '*' is remembered, as giving an earlier one more characters could not help.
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
            // Lets the last '*' take one more character and retries after it. For "*b" and "abcb",
            // the 'b' at 1 matches but leaves "cb" over, so the run grows until the final 'b' ends
            // both.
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

// The source is left with -1, so only one of the two objects closes the descriptor.
CFile::CFile(CFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_error(other.m_error) {}

CFile& CFile::operator=(CFile&& other) noexcept {
    // Without this test a move onto itself would close the file it is meant to keep.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_error = other.m_error;
    }
    return *this;
}

bool CFile::Open(std::string_view path, EFileMode mode) {
    return OpenSystemPath(ResolvePath(path), mode);
}

bool CFile::OpenSystemPath(const std::string& path, EFileMode mode) {
    // An object can be opened again without leaking its old descriptor; the old file is closed
    // even if the new open fails.
    Close();
    int flags = 0;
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
    m_fd = OpenRegularFile(path, flags, m_error);
    return m_fd >= 0;
}

void CFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second Close, or the destructor after it, do nothing. m_error is left alone so the
    // reason can still be read.
    m_fd = -1;
}

// A result shorter than the buffer means the end of the file. On an error, -1 is returned even if
// some bytes were read, and the position has moved past those. A closed file gives -1 without
// touching m_error.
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

// Loops because write may accept only part of the buffer. After -1 some of the bytes may already
// be in the file.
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

// Sets no m_error, being const; CFileView::Open reads errno straight after the call instead.
std::optional<uint64_t> CFile::Size() const {
    struct stat info;
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool CFile::Truncate(uint64_t size) {
    if (m_fd < 0) return false;
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        m_error = errno;
        return false;
    }
    return true;
}

// The null times argument sets both the access and the last-write time to the current time.
bool CFile::Touch() {
    return m_fd >= 0 && ::futimens(m_fd, nullptr) == 0;
}

CFileView::~CFileView() {
    Close();
}

// On any status but Ok the file is closed again and the view is empty. TooLarge leaves m_error as
// it was, because no system call failed; a file of exactly maxSize bytes is accepted.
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
    // MAP_SHARED carries changes through to the file; a read-only view needs no such link and is
    // mapped private. The length is fixed here, so the view does not grow with the file.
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
    // Must come before m_size is cleared, since munmap needs the mapped length.
    if (m_data) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
    m_file.Close();
}

bool CFileView::Flush() {
    // Read-only or closed views return false here without setting m_error.
    if (!m_file.IsOpen() || !m_writable) return false;
    // MS_SYNC waits until the pages are written. An empty writable file has no mapping, so only
    // its time is updated.
    if (m_data && ::msync(m_data, m_size, MS_SYNC) != 0) {
        m_error = errno;
        return false;
    }
    return m_file.Touch();
}

} // namespace platform
