#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Marks the running instance of the game: an exclusive advisory lock on a file in
// the settings folder, held for the life of this object (and released by the system
// when the process ends, however it ends). A second start fails to take it.
class CInstanceLock {
public:
    CInstanceLock() = default;
    ~CInstanceLock() { Release(); }
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // "$XDG_CONFIG_HOME/zembrith/<name>.lock" (~/.config when unset); characters
    // other than letters, digits, '-' and '_' in the name become '_'.
    static std::filesystem::path DefaultPath(std::string_view name);

    // True when this object now holds the lock; false when another instance holds
    // it or the file cannot be made. Creates the folder when missing.
    bool Acquire(const std::filesystem::path& path);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace platform
