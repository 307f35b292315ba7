#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Marks the running instance of the game: an exclusive advisory lock on a file in
// the settings folder, held for the life of this object (and released by the system
// when the process ends, however it ends). A second start fails to take it.
class CInstanceLock {
public:
    enum class EResult {
        Acquired,      // this object holds the lock now
        HeldElsewhere, // another instance holds it
        Failed,        // the file cannot be made or opened
    };

    CInstanceLock() = default;
    ~CInstanceLock() { Release(); }
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // "$XDG_CONFIG_HOME/zembrith/<name>.lock" (~/.config when unset); characters
    // other than letters, digits, '-' and '_' in the name become '_'.
    static std::filesystem::path DefaultPath(std::string_view name);

    // Creates the folder when missing. On failure *reason says why, in words.
    EResult Acquire(const std::filesystem::path& path, std::string* reason = nullptr);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

    // The process id the holder wrote into the lock file, 0 when there is none.
    static long HolderProcessId(const std::filesystem::path& path);

private:
    int m_fd = -1;
};

} // namespace platform
