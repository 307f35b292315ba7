/*
 * Gives each caller its own copy of a generated data set, running the generator only when the
 * cached set beside the tool doesn't match the tool's current stamp. A file lock covers the check,
 * the generation and the copy, so processes sharing the build folder take turns. Failures come
 * back as text, and an empty text means success.
 */
#include "support/SampleDataCopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "support/TempDir.h"

namespace {

// Holds an exclusive lock on a file while it lives, so shards running at once make the
// set one at a time.
class CFileLock {
public:
    explicit CFileLock(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        // Waits here while another process holds the lock; closing the descriptor in the
        // destructor releases it. The lock file itself stays on disk.
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~CFileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The tool's size and modification time: a rebuilt tool makes the set again.
std::string ToolStamp(const std::filesystem::path& tool) {
    struct stat status {};
    // An empty stamp tells the caller that the tool can't be found.
    if (::stat(tool.c_str(), &status) != 0) return {};
    return std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

} // namespace

std::string CopySampleData(const std::filesystem::path& tool, const std::filesystem::path& folder) {
    const std::filesystem::path cache = tool.parent_path() / "sample-cache";
    // Held until the function returns, so no other process clears the cache while it is being
    // copied out.
    const CFileLock lock(tool.parent_path() / "sample-cache.lock");
    if (!lock.Held()) return "cannot lock " + (tool.parent_path() / "sample-cache.lock").string();
    const std::string stamp = ToolStamp(tool);
    if (stamp.empty()) return "the sample data tool is not built (" + tool.string() + ")";
    const std::filesystem::path stampFile = cache / "stamp.txt";
    if (ReadFileBytes(stampFile) != stamp) {
        std::error_code ignored;
        std::filesystem::remove_all(cache, ignored);
        std::filesystem::create_directories(cache, ignored);
        // The tool's output goes to a file so that the error message can quote it.
        const std::string line = "'" + tool.string() + "' '" + (cache / "data").string() + "' >'" +
                                 (cache / "maker.txt").string() + "' 2>&1";
        if (std::system(line.c_str()) != 0)
            return "make_sample_data failed: " + ReadFileBytes(cache / "maker.txt");
        // Written only after the tool succeeds. The old stamp was deleted with the cache, so a
        // failed run is repeated by the next caller.
        WriteFileBytes(stampFile, stamp);
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Files of the same name are replaced, but others already in the folder stay.
    std::filesystem::copy(
        cache / "data", folder,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, error);
    if (error) return "cannot copy the sample data into " + folder.string() + ": " + error.message();
    return {};
}

std::filesystem::path BuildProgram(std::string_view name) {
    // Test executables lie in the build's "tests" folder, the programs one above.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / name;
}
