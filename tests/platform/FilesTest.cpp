/*
 * Checks the file layer that takes game paths, with backslashes and in any letter case, to real
 * files on a case-sensitive file system. Every test gets its own temporary tree, asks for files
 * through game-style paths and compares the result with the real names or the bytes on disk. Path
 * resolution comes first, since queries, listings, files, mapped views and streams are then all
 * reached through such paths. The later tests cover what must be refused, such as pipes and
 * folders, and names that compete for the same path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// The span only points at the text, which must outlive it; the literals passed here do.
std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Builds the same small tree for each test. The two files in "twins" differ only in case, so the
// tests need a file system that tells them apart.
class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(m_dir / "maps" / "Foo.mpr", "zone");
        WriteFileBytes(m_dir / "Data" / "Sub" / "File.TXT", "text");
        WriteFileBytes(m_dir / "twins" / "a.txt", "lower");
        WriteFileBytes(m_dir / "twins" / "A.TXT", "upper");
    }
    // The game's way of writing a path below the test folder.
    std::string GamePath(const std::string& relative) const {
        // The temporary folder keeps its real slashes and only the tail is in game style, so one
        // path mixes both separators.
        return m_dir.Path().string() + "\\" + relative;
    }
    std::string Real(const std::string& relative) const { return (m_dir.Path() / relative).string(); }

    CTempDir m_dir;
};

TEST_F(FilesTest, BackslashesBecomeSlashes) {
    EXPECT_EQ(platform::ToNativePath("Maps\\Foo.MPR"), "Maps/Foo.MPR");
    EXPECT_EQ(platform::ToNativePath(".\\res\\sysmsg.txt"), "./res/sysmsg.txt");
    // The closing separator is kept; it is what later marks the last component as a folder.
    EXPECT_EQ(platform::ToNativePath("saves\\"), "saves/");
}

TEST_F(FilesTest, ResolvesEachComponentIgnoringCase) {
    struct Case {
        const char* asked;
        const char* real;
    } cases[] = {
        {"Maps\\Foo.MPR", "maps/Foo.mpr"},
        {"MAPS\\foo.mpr", "maps/Foo.mpr"},
        {"data\\SUB\\file.txt", "Data/Sub/File.TXT"},
        {"maps\\New\\Thing.mpr", "maps/New/Thing.mpr"}, // missing parts stay as asked
        {"Missing\\Maps\\Foo.mpr", "Missing/Maps/Foo.mpr"},
        {"twins\\a.txt", "twins/a.txt"}, // an exact match wins
        {"twins\\A.txt", "twins/A.TXT"}, // else the smallest name
        {"maps\\.\\..\\DATA\\sub\\", "maps/./../Data/Sub/"},
    };
    // After the first component that is not found, nothing more is matched: "Missing\Maps\Foo.mpr"
    // keeps its capital M although "maps" exists higher up. For "A.txt" neither twin is exact, and
    // "A.TXT" is smaller because 'A' (0x41) sorts before 'a' (0x61).
    for (const Case& c : cases) EXPECT_EQ(platform::ResolvePath(GamePath(c.asked)), Real(c.real)) << c.asked;

    // The current folder belongs to the whole process, so it is put back below. The checks in
    // between are EXPECT, not ASSERT, because a failing ASSERT would return before that.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    // A relative path stays relative, and no "./" is put in front unless the caller wrote it.
    EXPECT_EQ(platform::ResolvePath("MAPS\\FOO.MPR"), "maps/Foo.mpr");
    EXPECT_EQ(platform::ResolvePath(".\\maps\\foo.MPR"), "./maps/Foo.mpr");
    std::filesystem::current_path(previous);
}

TEST_F(FilesTest, QueriesAndFolders) {
    EXPECT_TRUE(platform::FileExists(GamePath("MAPS\\FOO.MPR")));
    EXPECT_FALSE(platform::FileExists(GamePath("maps")));
    EXPECT_FALSE(platform::FileExists(GamePath("maps\\bar.mpr")));
    EXPECT_TRUE(platform::DirectoryExists(GamePath("DATA\\sub")));
    EXPECT_FALSE(platform::DirectoryExists(GamePath("maps\\foo.mpr")));
    EXPECT_EQ(platform::GetFileSize(GamePath("maps\\foo.mpr")), 4u);
    // A folder has no size at all, which differs from an empty file's size of 0.
    EXPECT_EQ(platform::GetFileSize(GamePath("maps")), std::nullopt);

    // A folder that exists in another case is not made a second time.
    EXPECT_TRUE(platform::CreateDirectory(GamePath("MAPS")));
    // This looks for the literal name and bypasses the case matching, so a second folder beside
    // "maps" would show.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "MAPS"));
    EXPECT_TRUE(platform::CreateDirectory(GamePath("Saves\\")));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "Saves"));
    // Only the last level is created; a missing parent makes the call fail, as does a file of that
    // name on the next line.
    EXPECT_FALSE(platform::CreateDirectory(GamePath("none\\deeper")));
    EXPECT_FALSE(platform::CreateDirectory(GamePath("maps\\FOO.mpr")));

    EXPECT_TRUE(platform::DeleteFile(GamePath("TWINS\\A.TXT")));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "twins" / "A.TXT"));
    EXPECT_FALSE(platform::DeleteFile(GamePath("twins\\none")));

    const std::optional<uint64_t> free = platform::GetFreeDiskSpace(m_dir.Path().string());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(platform::GetFreeDiskSpace(GamePath("none\\x")), std::nullopt);
}

TEST_F(FilesTest, ListsFoldersSortedByName) {
    const std::vector<platform::SDirectoryEntry> entries = platform::ListDirectory(GamePath("TWINS"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "A.TXT");
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_EQ(entries[1].name, "a.txt");
    const std::vector<platform::SDirectoryEntry> root = platform::ListDirectory(m_dir.Path().string());
    // The tree has just Data, maps and twins, so the count also shows that "." and ".." are left
    // out. The order is by byte value, which puts the capital first.
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].name, "Data");
    EXPECT_TRUE(root[0].isDirectory);
    EXPECT_TRUE(platform::ListDirectory(GamePath("none")).empty());
}

TEST_F(FilesTest, MatchesFileNamePatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.mmp", "tex.MMP", true},
        {"*.mmp", "tex.mmpx", false},
        {"shot????.bmp", "SHOT0001.bmp", true},
        {"shot????.bmp", "shot01.bmp", false},
        {"*", "", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"", "", true},
        {"", "a", false},
        {"\xE4*", "\xC4x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MatchFileName(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(FilesTest, FileReadsWritesAndSeeks) {
    platform::CFile file;
    std::vector<uint8_t> buffer(16);
    // Reading without an open file gives -1, whereas the end of the file, further down, gives 0.
    EXPECT_EQ(file.Read(buffer), -1);
    EXPECT_FALSE(file.Open(GamePath("none\\x.bin"), platform::EFileMode::Read));
    EXPECT_FALSE(file.Open(GamePath("maps"), platform::EFileMode::Read));

    ASSERT_TRUE(file.Open(GamePath("MAPS\\new.bin"), platform::EFileMode::Create));
    EXPECT_EQ(file.Write(AsBytes("0123456789")), 10);
    EXPECT_EQ(file.Size(), 10u);
    EXPECT_EQ(file.Seek(4, platform::ESeekOrigin::Begin), 4);
    EXPECT_EQ(file.Read(std::span(buffer).first(3)), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "456");
    // Two before the end of ten bytes is 8, so the next read gets 2 of the 16 bytes it has room
    // for.
    EXPECT_EQ(file.Seek(-2, platform::ESeekOrigin::End), 8);
    EXPECT_EQ(file.Read(buffer), 2); // stops at the end of the file
    // Position 10 minus 100 would lie before the start; the seek fails and the position stays at
    // 10.
    EXPECT_EQ(file.Seek(-100, platform::ESeekOrigin::Current), -1);
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_EQ(file.Read(buffer), 0);

    platform::CFile moved = std::move(file);
    // The move hands the open file over, so just one object is left to close it.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    EXPECT_EQ(ReadFileBytes(m_dir / "maps" / "new.bin"), "0123456789");
}

TEST_F(FilesTest, ViewsMapWholeFiles) {
    platform::CFileView view;
    ASSERT_EQ(view.Open(GamePath("Maps\\FOO.mpr"), false), platform::CFileView::EStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Bytes().data()), view.Bytes().size()), "zone");
    EXPECT_TRUE(view.WritableBytes().empty());
    EXPECT_FALSE(view.Flush());

    // The last argument is the largest size accepted: four bytes are over a limit of 3. The failed
    // open also leaves the view closed, although it held a file before.
    EXPECT_EQ(view.Open(GamePath("maps\\foo.mpr"), false, 3), platform::CFileView::EStatus::TooLarge);
    EXPECT_FALSE(view.IsOpen());
    EXPECT_EQ(view.Open(GamePath("none"), false), platform::CFileView::EStatus::OpenFailed);

    WriteFileBytes(m_dir / "empty", "");
    // An empty file opens successfully with no bytes; it is not reported as a failure.
    ASSERT_EQ(view.Open(GamePath("EMPTY"), false), platform::CFileView::EStatus::Ok);
    EXPECT_TRUE(view.Bytes().empty());

    ASSERT_EQ(view.Open(GamePath("data\\sub\\file.txt"), true), platform::CFileView::EStatus::Ok);
    // The mapping has the size of the file, so writing changes bytes in place: "text" becomes
    // "TExt" and stays four long.
    std::memcpy(view.WritableBytes().data(), "TE", 2);
    EXPECT_TRUE(view.Flush());
    view.Close();
    EXPECT_EQ(ReadFileBytes(m_dir / "Data" / "Sub" / "File.TXT"), "TExt");
}

// Runs an open that must come back at once. Should it wait on the pipe instead,
// the test opens the pipe's other end itself to free it, and fails.
bool OpensWithoutWaiting(const std::filesystem::path& fifo, const std::function<bool()>& open) {
    // The async policy forces a thread of its own. A deferred task would not start until get(),
    // and wait_for would never report it ready.
    std::future<bool> opened = std::async(std::launch::async, open);
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waited on " << fifo;
        // On Linux, opening a pipe for both reading and writing does not block, and it supplies
        // the missing reader or writer, whichever the stuck open waits for. It stays open until
        // that open has returned.
        const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        opened.wait();
        if (other >= 0) ::close(other);
    }
    return opened.get();
}

TEST_F(FilesTest, OnlyRegularFilesOpenAndPipesNeverWait) {
    const std::filesystem::path fifo = m_dir / "pipe.reg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string pipe = GamePath("PIPE.REG");
    const std::string folder = GamePath("MAPS");
    using platform::EFileMode;
    auto file = [](std::string path, EFileMode mode) {
        // The returned function runs after this lambda's parameters are gone, so it captures
        // copies.
        return [=] { return platform::CFile().Open(path, mode); };
    };
    auto stream = [](std::string path, const char* mode) {
        return [=] {
            std::FILE* opened = platform::OpenFileStream(path, mode);
            if (opened) std::fclose(opened);
            return opened != nullptr;
        };
    };
    struct Case {
        const char* what;
        std::function<bool()> open;
        std::string real;
        const char* kind;
    } cases[] = {
        {"pipe read", file(pipe, EFileMode::Read), fifo.string(), "a named pipe"},
        {"pipe read-write", file(pipe, EFileMode::ReadWrite), fifo.string(), "a named pipe"},
        {"pipe created over", file(pipe, EFileMode::Create), fifo.string(), "a named pipe"},
        {"pipe mapped",
         [&] { return platform::CFileView().Open(pipe, false) == platform::CFileView::EStatus::Ok; },
         fifo.string(), "a named pipe"},
        {"pipe stream rb", stream(pipe, "rb"), fifo.string(), "a named pipe"},
        {"pipe stream r+b", stream(pipe, "r+b"), fifo.string(), "a named pipe"},
        {"pipe stream wb", stream(pipe, "wb"), fifo.string(), "a named pipe"},
        {"pipe stream ab", stream(pipe, "ab"), fifo.string(), "a named pipe"},
        {"folder read", file(folder, EFileMode::Read), Real("maps"), "a folder"},
        {"folder stream wb", stream(folder, "wb"), Real("maps"), "a folder"},
        {"device read", file("/dev/null", EFileMode::Read), "/dev/null", "a device"},
        {"device stream r+b", stream("/dev/null", "r+b"), "/dev/null", "a device"},
    };
    // The message must name the real file, so "PIPE.REG" is reported as "pipe.reg". A new capture
    // for each case keeps a message from an earlier one from passing the check.
    for (const Case& c : cases) {
        CDebugCapture capture;
        EXPECT_FALSE(OpensWithoutWaiting(fifo, c.open)) << c.what;
        EXPECT_TRUE(capture.Saw("Refused \"" + c.real + "\": " + c.kind)) << c.what << ": " << capture.Text();
    }
    struct stat info;
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "a refused create leaves the pipe alone";

    // A write-only stream may still go to a device such as /dev/null, and regular
    // files open as before, blocking normally once open.
    EXPECT_TRUE(stream("/dev/null", "wb")());
    std::FILE* regular = platform::OpenFileStream(GamePath("maps\\FOO.mpr"), "rb");
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(::fcntl(fileno(regular), F_GETFL) & O_NONBLOCK, 0);
    char bytes[8] = {};
    // Four bytes go into eight zeroed ones, so the text stays terminated for the string
    // comparison.
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, regular), 4u);
    EXPECT_STREQ(bytes, "zone");
    std::fclose(regular);
}

TEST_F(FilesTest, FolderIsTakenOverANamesakeThatIsNoFolder) {
    WriteFileBytes(m_dir / "Res" / "texts.res", "archive");
    WriteFileBytes(m_dir / "res", "stray file of the exact name");
    WriteFileBytes(m_dir / "Saves" / "a.sav", "save");
    WriteFileBytes(m_dir / "SAVES", "stray file that sorts first");
    CDebugCapture capture;
    struct Case {
        const char* asked;
        const char* real;
    } cases[] = {
        {"res\\texts.res", "Res/texts.res"},
        {"RES\\Texts.RES", "Res/texts.res"},
        {"res\\", "Res/"},
        {"res", "res"}, // a last component may name a file: the exact name stays
        {"saves\\a.sav", "Saves/a.sav"},
        {"twins\\a.txt", "twins/a.txt"},
    };
    // A component with a separator after it must be a folder, so "res\" gives "Res/" although a
    // file has the exact name. "SAVES" sorts before "Saves" and would win by the smallest-name
    // rule, but it is no folder either.
    for (const Case& c : cases) EXPECT_EQ(platform::ResolvePath(GamePath(c.asked)), Real(c.real)) << c.asked;
    EXPECT_TRUE(platform::FileExists(GamePath("res\\texts.res")));

    for (const auto& [folder, namesake] : {std::pair{"Res", "res"}, std::pair{"Saves", "SAVES"}}) {
        const std::string told = "Folder \"" + Real(folder) + "\" is used; \"" + Real(namesake) +
                                 "\" has the same name but is not a folder.\n";
        const size_t first = capture.Text().find(told);
        EXPECT_NE(first, std::string::npos) << folder << ": " << capture.Text();
        // Several paths above went through each of these folders or their namesakes, yet the
        // notice may appear once. If it never appeared, first + 1 wraps to 0 and this search also
        // finds nothing, so only the check before it fails.
        EXPECT_EQ(capture.Text().find(told, first + 1), std::string::npos) << "told once: " << folder;
    }
}

TEST_F(FilesTest, SystemFolderWithBackslashesIsKeptAsWritten) {
    // The folder is named "old\work"; "old/work" holds a decoy that reading the
    // whole string as a game path would reach instead.
    const std::filesystem::path work = m_dir / "old\\work";
    WriteFileBytes(work / "Config" / "ai.reg", "rules");
    WriteFileBytes(m_dir / "old" / "work" / "config" / "ai.reg", "decoy");
    const std::string folder = work.string() + "\\"; // as the current folder is stored
    struct Case {
        std::string asked;
        std::string real;
    } cases[] = {
        {folder + "config\\AI.REG", (work / "Config" / "ai.reg").string()},
        {folder + "Config\\", (work / "Config").string() + "/"},
        {folder + "config\\new.reg", (work / "Config" / "new.reg").string()},
        {folder, work.string() + "/"},
        {work.string(), work.string()},
        // Below an ordinary folder the backslashes are separators as always.
        {GamePath("OLD\\work\\config\\ai.reg"), Real("old/work/config/ai.reg")},
    };
    // The existing folder at the front is taken literally, and only what follows it is split at
    // backslashes and matched without regard to case. The last case has no such folder in front,
    // so it does reach the decoy.
    for (const Case& c : cases) EXPECT_EQ(platform::ResolvePath(c.asked), c.real) << c.asked;

    platform::CFile file;
    ASSERT_TRUE(file.Open(folder + "config\\ai.reg", platform::EFileMode::Read));
    std::vector<uint8_t> bytes(8);
    // Shrinks the buffer to the 5 bytes read. The ASSERT above matters here: a read on a closed
    // file returns -1, which as a size_t would be an enormous length.
    bytes.resize(static_cast<size_t>(file.Read(bytes)));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "rules");
}

} // namespace
