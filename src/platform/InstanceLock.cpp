/*
 * Lets one instance at a time hold an exclusive flock on a file, keeping its descriptor open for
 * as long as the lock is held. Acquire drops any earlier lock, makes the folder, opens and checks
 * the file, locks it and only then writes the process id. The descriptor goes into m_fd last, so a
 * failed attempt leaves the object holding nothing. HolderProcessId reads the id back without
 * testing the lock.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/Files.h"

namespace platform {

std::filesystem::path CInstanceLock::DefaultPath(std::string_view name) {
    std::string file;
    for (char c : name) {
        // Works byte by byte: "my game/2" becomes "my_game_2", so a slash cannot add a folder
        // level.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
        file += plain ? c : '_';
    }
    if (file.empty()) file = "instance";
    return std::filesystem::path(UserConfigDirectory()) / (file + ".lock");
}

CInstanceLock::EResult CInstanceLock::Acquire(const std::filesystem::path& path, std::string* reason) {
    // flock belongs to the open file description: without this, opening the same file again would
    // collide with our own lock and give HeldElsewhere.
    Release();
    const auto fail = [reason](std::string text) {
        if (reason) *reason = std::move(text);
        return EResult::Failed;
    };
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return fail("cannot make the folder " + path.parent_path().string() + ": " + error.message());
    }
    // Never waits on a pipe or device in the lock's place; only a regular file is a lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    const int openError = errno;
    bool writable = true;
    if (fd < 0 && openError == EACCES) {
        // Another user's lock file that we may read: a lock needs no writing.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        writable = false;
    }
    if (fd < 0) return fail(std::strerror(openError));
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("it is not a regular file");
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved before close, which may change errno.
        const int lockError = errno;
        ::close(fd);
        if (lockError == EWOULDBLOCK) return EResult::HeldElsewhere;
        return fail(std::string("cannot lock it: ") + std::strerror(lockError));
    }
    // The holder's process id, for whoever looks at the file.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or "99\n" written over "12345\n" would leave "99\n45\n". A failure here does
    // not cost the lock.
    if (writable && ::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    m_fd = fd;
    return EResult::Acquired;
}

void CInstanceLock::Release() {
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

long CInstanceLock::HolderProcessId(const std::filesystem::path& path) {
    CFile file;
    if (!file.OpenSystemPath(path.string(), EFileMode::Read)) return 0;
    std::string text(32, '\0');
    const int64_t got = file.Read({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // Parsing stops at the newline; empty or non-numeric text gives 0.
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? pid : 0;
}

} // namespace platform
