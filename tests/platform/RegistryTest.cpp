#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

class RegistryTest : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1); }

    std::filesystem::path StoreFile() const { return m_dir.Path() / "zembrith" / "registry.txt"; }

    static void SetDWord(HKEY key, std::string_view name, uint32_t value) {
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        ASSERT_EQ(RegSetValueEx(key, name, REG_DWORD, bytes), ERROR_SUCCESS);
    }
    static void SetString(HKEY key, std::string_view name, std::string_view text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        ASSERT_EQ(RegSetValueEx(key, name, REG_SZ, bytes), ERROR_SUCCESS);
    }
    static std::vector<uint8_t> Query(HKEY key, std::string_view name, uint32_t* type = nullptr) {
        uint32_t size = 0;
        if (RegQueryValueEx(key, name, type, {}, &size) != ERROR_SUCCESS) return {};
        std::vector<uint8_t> data(size);
        EXPECT_EQ(RegQueryValueEx(key, name, type, data, &size), ERROR_SUCCESS);
        return data;
    }

    CTempDir m_dir;
};

TEST_F(RegistryTest, FilePathFollowsXdgConfigHome) {
    EXPECT_EQ(RegistryFilePath(), StoreFile());
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(RegistryFilePath(), std::filesystem::path(home) / ".config" / "zembrith" / "registry.txt");
    }
}

TEST_F(RegistryTest, ValuesSurviveClosingAndReopening) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Maker\\Game\\General Settings", &key),
              ERROR_SUCCESS);
    SetDWord(key, "FullScreen", 0x01020304);
    SetString(key, "Name", "Quote \" and \\ and \xE9\n");
    const uint8_t binary[] = {0x00, 0x00, 0x80, 0x3F};
    ASSERT_EQ(RegSetValueEx(key, "Brightness", REG_BINARY, binary), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    ASSERT_TRUE(std::filesystem::exists(StoreFile()));

    // Names ignore case; the store is read back from the file.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\MAKER\\game\\general settings", &key),
              ERROR_SUCCESS);
    uint32_t type = 0;
    EXPECT_EQ(Query(key, "fullscreen", &type), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(type, static_cast<uint32_t>(REG_DWORD));
    std::vector<uint8_t> text = Query(key, "NAME", &type);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("Quote \" and \\ and \xE9\n") + '\0');
    EXPECT_EQ(Query(key, "Brightness", &type), std::vector<uint8_t>(std::begin(binary), std::end(binary)));
    EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, FileIsReadableText) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Game", &key), ERROR_SUCCESS);
    SetDWord(key, "Width", 800);
    SetString(key, "Path", ".\\res\\");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    std::string text = ReadFileBytes(StoreFile());
    EXPECT_NE(
        text.find(
            "[HKEY_CURRENT_USER\\Software\\Game]\n\"Width\"=dword:00000320\n\"Path\"=\".\\\\res\\\\\"\n"),
        std::string::npos)
        << text;
}

TEST_F(RegistryTest, QueryReportsSizeAndShortBuffers) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Game", &key), ERROR_SUCCESS);
    SetString(key, "Text", std::string(300, 'a'));
    uint8_t small[256] = {};
    uint32_t size = 0, type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Text", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(small[0], 0) << "a short buffer receives nothing";
    EXPECT_EQ(RegQueryValueEx(key, "Missing", &type, small, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(0x1234, "Text", &type, small, &size), ERROR_INVALID_HANDLE);
    RegCloseKey(key);
}

TEST_F(RegistryTest, OpenMissingKeyFailsAndCreateMakesEveryLevel) {
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nothing", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\\\Bad", &key), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "A\\B\\C", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A\\B", &key), ERROR_SUCCESS);
    std::string name;
    EXPECT_EQ(RegEnumKeyEx(key, 0, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, "C");
    EXPECT_EQ(RegEnumKeyEx(key, 1, &name), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerateAndDelete) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    HKEY child = 0;
    ASSERT_EQ(RegCreateKeyEx(key, "Second\\Inner", &child), ERROR_SUCCESS);
    RegCloseKey(child);
    ASSERT_EQ(RegCreateKeyEx(key, "First", &child), ERROR_SUCCESS);
    SetDWord(child, "b", 1);
    SetDWord(child, "a", 2);
    SetDWord(child, "B", 3); // same value as "b"

    std::vector<std::string> names;
    std::string name;
    uint32_t type = 0;
    for (uint32_t i = 0; RegEnumValue(child, i, &name, &type) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Query(child, "b"), (std::vector<uint8_t>{3, 0, 0, 0}));

    EXPECT_EQ(RegDeleteValue(child, "A"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(child, "A"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(key, "Second"), ERROR_ACCESS_DENIED) << "keys with subkeys stay";
    EXPECT_EQ(RegDeleteKey(key, "Second\\Inner"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(key, "First"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(child, "b", &type, {}, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(child);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    names.clear();
    for (uint32_t i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Second"}));
    RegCloseKey(key);
}

TEST_F(RegistryTest, MalformedFileKeepsWhatCanBeReadAndBacksItUp) {
    const std::string original = "; comment\n"
                                 "[HKEY_CURRENT_USER\\Game]\n"
                                 "\"Good\"=dword:0000002a\n"
                                 "\"Bad dword\"=dword:xyz\n"
                                 "\"Unterminated=\"text\n"
                                 "\"Odd hex\"=hex:0\n"
                                 "[HKEY_LOCAL_MACHINE\\Other]\n"
                                 "\"Dropped\"=dword:1\n"
                                 "[HKEY_CURRENT_USER\\Game\\\\Empty part]\n"
                                 "[HKEY_CURRENT_USER\\Game\\Sub]\r\n"
                                 "\"Text\"=\"esc \\x41\\t\"\r\n"
                                 "\"Other\"=hex(7):61,00\n"
                                 "@=\"default\"\n"
                                 "[broken\n"
                                 "\"AfterBroken\"=dword:1\n";
    WriteFileBytes(StoreFile(), original);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Good"), (std::vector<uint8_t>{42, 0, 0, 0}));
    EXPECT_TRUE(Query(key, "Bad dword").empty());
    HKEY sub = 0;
    ASSERT_EQ(RegOpenKeyEx(key, "Sub", &sub), ERROR_SUCCESS);
    std::vector<uint8_t> text = Query(sub, "Text");
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("esc A\t\0", 7));
    uint32_t type = 0;
    EXPECT_EQ(Query(sub, "Other", &type), (std::vector<uint8_t>{0x61, 0}));
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(Query(sub, ""), (std::vector<uint8_t>{'d', 'e', 'f', 'a', 'u', 'l', 't', 0}));
    EXPECT_TRUE(Query(sub, "AfterBroken").empty());

    // The first save keeps the unreadable original beside the new file.
    SetDWord(sub, "New", 1);
    RegCloseKey(sub);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(ReadFileBytes(StoreFile().string() + ".bak"), original);
    size_t skipped = 99;
    NormaliseRegistryText(ReadFileBytes(StoreFile()), &skipped);
    EXPECT_EQ(skipped, 0u);
}

TEST_F(RegistryTest, NormalisedTextRoundTrips) {
    const std::string text = "[HKEY_CURRENT_USER\\A]\n"
                             "\"x\"=dword:ffffffff\n"
                             "\"bin\"=hex:\n"
                             "\"two nul\"=hex(1):61,00,00\n"
                             "\"no nul\"=hex(1):61\n";
    size_t skipped = 99;
    std::string once = NormaliseRegistryText(text, &skipped);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(NormaliseRegistryText(once, &skipped), once);
    EXPECT_NE(once.find("\"two nul\"=hex(1):61,00,00\n"), std::string::npos) << once;
    EXPECT_NE(once.find("\"no nul\"=hex(1):61\n"), std::string::npos) << once;
}

// A writer that dies half-way through its write must leave the earlier file intact.
TEST_F(RegistryTest, WriterKilledMidWriteLeavesPreviousFile) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    SetDWord(key, "Kept", 7);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const std::string before = ReadFileBytes(StoreFile());

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit stops the child with SIGXFSZ inside its write.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        rlimit limit{static_cast<rlim_t>(before.size() + 64), static_cast<rlim_t>(before.size() + 64)};
        setrlimit(RLIMIT_FSIZE, &limit);
        HKEY childKey = 0;
        RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &childKey);
        std::vector<uint8_t> big(100000, 0x55);
        RegSetValueEx(childKey, "Big", REG_BINARY, big);
        SetDWord(childKey, "Kept", 8);
        RegCloseKey(childKey);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    EXPECT_EQ(ReadFileBytes(StoreFile()), before);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Kept"), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_TRUE(Query(key, "Big").empty());
    RegCloseKey(key);
}

TEST_F(RegistryTest, UnwritableFolderReportsWriteFault) {
    WriteFileBytes(m_dir.Path() / "zembrith", "a file where the folder should be");
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    SetDWord(key, "Value", 1);
    EXPECT_EQ(RegCloseKey(key), ERROR_WRITE_FAULT);
}

} // namespace

TEST_F(RegistryTest, AStoreTooLargeToReadWholeIsNeverOverwritten) {
    std::filesystem::create_directories(StoreFile().parent_path());
    std::string text = "[HKEY_CURRENT_USER\\Software]\n\"Kept\"=dword:00000001\n";
    text.resize(17 * 1024 * 1024, ';');
    WriteFileBytes(StoreFile(), text);

    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software", &key), ERROR_SUCCESS);
    uint8_t bytes[4] = {2, 0, 0, 0};
    RegSetValueEx(key, "Added", REG_DWORD, bytes);
    EXPECT_EQ(RegCloseKey(key), ERROR_WRITE_FAULT);
    EXPECT_EQ(std::filesystem::file_size(StoreFile()), text.size());
}
