#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/Files.h"

namespace platform {

std::filesystem::path CInstanceLock::DefaultPath(std::string_view name) {
    std::string file;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
        file += plain ? c : '_';
    }
    if (file.empty()) file = "instance";
    return std::filesystem::path(UserConfigDirectory()) / (file + ".lock");
}

CInstanceLock::EResult CInstanceLock::Acquire(const std::filesystem::path& path, std::string* reason) {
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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int openError = errno;
    bool writable = true;
    if (fd < 0 && openError == EACCES) {
        // Another user's lock file that we may read: a lock needs no writing.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        writable = false;
    }
    if (fd < 0) return fail(std::strerror(openError));
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int lockError = errno;
        ::close(fd);
        if (lockError == EWOULDBLOCK) return EResult::HeldElsewhere;
        return fail(std::string("cannot lock it: ") + std::strerror(lockError));
    }
    // The holder's process id, for whoever looks at the file.
    const std::string pid = std::to_string(::getpid()) + "\n";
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
    std::ifstream file(path);
    long pid = 0;
    if (!(file >> pid) || pid < 0) return 0;
    return pid;
}

} // namespace platform
