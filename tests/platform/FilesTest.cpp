#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/TempDir.h"

namespace {

std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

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
        return m_dir.Path().string() + "\\" + relative;
    }
    std::string Real(const std::string& relative) const { return (m_dir.Path() / relative).string(); }

    CTempDir m_dir;
};

TEST_F(FilesTest, BackslashesBecomeSlashes) {
    EXPECT_EQ(platform::ToNativePath("Maps\\Foo.MPR"), "Maps/Foo.MPR");
    EXPECT_EQ(platform::ToNativePath(".\\res\\sysmsg.txt"), "./res/sysmsg.txt");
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
    for (const Case& c : cases) EXPECT_EQ(platform::ResolvePath(GamePath(c.asked)), Real(c.real)) << c.asked;

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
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
    EXPECT_EQ(platform::GetFileSize(GamePath("maps")), std::nullopt);

    // A folder that exists in another case is not made a second time.
    EXPECT_TRUE(platform::CreateDirectory(GamePath("MAPS")));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "MAPS"));
    EXPECT_TRUE(platform::CreateDirectory(GamePath("Saves\\")));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "Saves"));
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
    EXPECT_EQ(file.Read(buffer), -1);
    EXPECT_FALSE(file.Open(GamePath("none\\x.bin"), platform::EFileMode::Read));
    EXPECT_FALSE(file.Open(GamePath("maps"), platform::EFileMode::Read));

    ASSERT_TRUE(file.Open(GamePath("MAPS\\new.bin"), platform::EFileMode::Create));
    EXPECT_EQ(file.Write(AsBytes("0123456789")), 10);
    EXPECT_EQ(file.Size(), 10u);
    EXPECT_EQ(file.Seek(4, platform::ESeekOrigin::Begin), 4);
    EXPECT_EQ(file.Read(std::span(buffer).first(3)), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "456");
    EXPECT_EQ(file.Seek(-2, platform::ESeekOrigin::End), 8);
    EXPECT_EQ(file.Read(buffer), 2); // stops at the end of the file
    EXPECT_EQ(file.Seek(-100, platform::ESeekOrigin::Current), -1);
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_EQ(file.Read(buffer), 0);

    platform::CFile moved = std::move(file);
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

    EXPECT_EQ(view.Open(GamePath("maps\\foo.mpr"), false, 3), platform::CFileView::EStatus::TooLarge);
    EXPECT_FALSE(view.IsOpen());
    EXPECT_EQ(view.Open(GamePath("none"), false), platform::CFileView::EStatus::OpenFailed);

    WriteFileBytes(m_dir / "empty", "");
    ASSERT_EQ(view.Open(GamePath("EMPTY"), false), platform::CFileView::EStatus::Ok);
    EXPECT_TRUE(view.Bytes().empty());

    ASSERT_EQ(view.Open(GamePath("data\\sub\\file.txt"), true), platform::CFileView::EStatus::Ok);
    std::memcpy(view.WritableBytes().data(), "TE", 2);
    EXPECT_TRUE(view.Flush());
    view.Close();
    EXPECT_EQ(ReadFileBytes(m_dir / "Data" / "Sub" / "File.TXT"), "TExt");
}

} // namespace
