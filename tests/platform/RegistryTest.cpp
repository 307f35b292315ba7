/*
 * Drives the registry calls against a store file in a temporary folder and checks both their
 * answers and the bytes on disk. Changes are made in memory through open keys and reach the file
 * when a key is closed, so the tests close their key before they read the file or expect a write
 * error. The next open then shows what the reader makes of that file. The tests also cover the
 * limits on names, depth, entries and size, writers killed in the middle of a save, and store
 * paths that are links, pipes or unreadable. Text can replace the file as the source of the store,
 * but only while no key is open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "support/TempDir.h"
#include "support/TestText.h"

using namespace platform;

namespace {

// The folder belongs to one test, but the store and its handles belong to the whole process. A
// test therefore has to close its keys before it ends: with one still open, RegAttachFile answers
// ERROR_ACCESS_DENIED and the next test would start on the old store.
class RegistryTest : public testing::Test {
protected:
    // The store's path is derived from this variable, so it must be set before the first registry
    // call of a test. The last argument makes setenv replace a value that is already there.
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1); }
    // A test that loaded text into the store gives the next one the file back.
    void TearDown() override { RegAttachFile(); }

    // Spelled out here instead of taken from RegistryFilePath, so that the two can be checked
    // against each other.
    std::filesystem::path StoreFile() const { return m_dir.Path() / "zembrith" / "registry.txt"; }

    // "k\\k\\k..." with `levels` names.
    static std::string Levels(size_t levels, std::string_view name = "k") {
        std::string path;
        for (size_t i = 0; i < levels; ++i) {
            // The separator goes before each name but the first: Levels(3) gives three names and
            // two backslashes. A stray one would make an empty name, which the calls refuse as
            // ERROR_INVALID_PARAMETER.
            if (i) path += '\\';
            path += name;
        }
        return path;
    }
    static std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted to be compared
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    static void SetDWord(HKEY key, std::string_view name, uint32_t value) {
        // The lowest byte goes first whatever the machine's own order is: 0x01020304 is stored as
        // 4, 3, 2, 1.
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        // A failed ASSERT in a helper returns from the helper only; the test is marked as failed
        // but runs on.
        ASSERT_EQ(RegSetValueEx(key, name, REG_DWORD, bytes), ERROR_SUCCESS);
    }
    static void SetString(HKEY key, std::string_view name, std::string_view text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // The closing NUL is part of the stored data and counts in its size, so a text of 300
        // letters takes 301 bytes.
        bytes.push_back(0);
        ASSERT_EQ(RegSetValueEx(key, name, REG_SZ, bytes), ERROR_SUCCESS);
    }
    // Reads in two steps: a call without a buffer succeeds and reports the size, and a second call
    // fills a buffer of that size. A missing value and a value without data both come back as an
    // empty vector; a test that must tell them apart has to ask RegQueryValueEx itself.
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
    // Without the variable the path falls back to .config in the home folder. Only the path is
    // compared here and no key is opened, and the next SetUp sets the variable again.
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
    // The quote and the backslash have a meaning of their own in the file's quoted form, and the
    // line break would split the line, so the text returns whole only if writer and reader agree
    // on the escapes.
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
    // 800 is 0x320, padded to eight digits. The backslashes of the path are doubled inside the
    // quotes, while those in the key's header stay single, and the values stand in the order in
    // which they were set.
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
    // 300 letters and the NUL make 301 bytes, more than the 256 on offer. The needed size is still
    // reported, so a caller can come back with a larger buffer.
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
    // The doubled separator leaves an empty name between its two halves. That is a malformed path,
    // reported differently from a well-formed path whose key does not exist.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\\\Bad", &key), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "A\\B\\C", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Only the full path was created, so finding A\B with C as its single subkey shows that the
    // levels in between were made too.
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
    // Setting "B" changed the data of "b" but neither its place nor its spelling, so the list has
    // two names in the order of their first setting.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Query(child, "b"), (std::vector<uint8_t>{3, 0, 0, 0}));

    EXPECT_EQ(RegDeleteValue(child, "A"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(child, "A"), ERROR_FILE_NOT_FOUND);
    // Deletion works from the bottom up: Second is refused while Inner exists. Deleting Inner does
    // not take its parent along, which is why Second is still listed after the reopening below.
    EXPECT_EQ(RegDeleteKey(key, "Second"), ERROR_ACCESS_DENIED) << "keys with subkeys stay";
    EXPECT_EQ(RegDeleteKey(key, "Second\\Inner"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(key, "First"), ERROR_SUCCESS);
    // The handle outlives its key. It answers ERROR_KEY_DELETED, not ERROR_INVALID_HANDLE, and is
    // closed like the others.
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
    // Readable and unreadable lines are mixed on purpose: digits that are no hex number, a name
    // without its closing quote, half a hex byte, a foreign root, an empty part in a key path and
    // a header without its bracket. Each may cost only itself and, for a header, the values below
    // it. Two lines end in CR LF, which must not leak into the data.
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
    // The length of 7 is given because the string ends in a NUL that a plain literal conversion
    // would drop: three letters, a space, the A from \x41, the tab and the NUL.
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("esc A\t\0", 7));
    uint32_t type = 0;
    // The number in brackets is the value's type, so hex(7) comes back as type 7 with its bytes
    // untouched.
    EXPECT_EQ(Query(sub, "Other", &type), (std::vector<uint8_t>{0x61, 0}));
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(Query(sub, ""), (std::vector<uint8_t>{'d', 'e', 'f', 'a', 'u', 'l', 't', 0}));
    // The broken header must also end the section before it; otherwise this value would land in
    // Sub, the last key that was read.
    EXPECT_TRUE(Query(sub, "AfterBroken").empty());

    // The first save keeps the unreadable original beside the new file.
    SetDWord(sub, "New", 1);
    RegCloseKey(sub);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(ReadFileBytes(StoreFile().string() + ".bak"), original);
    // Starts at a number the call should not produce, so a call that leaves the count unwritten
    // fails the check below.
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
    // Text that went through the reader and writer once must come out of a second pass unchanged,
    // so repeated saves do not make the file drift.
    EXPECT_EQ(NormaliseRegistryText(once, &skipped), once);
    // The quoted form stands for a text with exactly one closing NUL. Strings with two or none
    // would gain or lose a byte in it, so they stay as hex with their type, 1, in brackets.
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
        // The default action of SIGXFSZ also dumps core; a limit of zero keeps the child from
        // leaving a core file behind.
        setrlimit(RLIMIT_CORE, &noCore);
        // The limit holds for each file the child writes. The earlier content and 64 bytes more
        // would fit, but the 100000 bytes set below are far beyond it even before they are turned
        // into text.
        rlimit limit{static_cast<rlim_t>(before.size() + 64), static_cast<rlim_t>(before.size() + 64)};
        setrlimit(RLIMIT_FSIZE, &limit);
        HKEY childKey = 0;
        RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &childKey);
        std::vector<uint8_t> big(100000, 0x55);
        RegSetValueEx(childKey, "Big", REG_BINARY, big);
        // Changed as well, so that any part of the failed save reaching the file would show as an
        // 8 where the parent expects 7.
        SetDWord(childKey, "Kept", 8);
        RegCloseKey(childKey);
        // Reached only if the limit did not stop the child, and then the check for the signal
        // fails. It must be _exit: returning would run the rest of the test and the clean-up of
        // the shared folder a second time, in the child.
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
    // A plain file in the folder's place makes each path below it fail with ENOTDIR. Unlike
    // missing rights, this also stops a test run by root.
    WriteFileBytes(m_dir.Path() / "zembrith", "a file where the folder should be");
    CDebugCapture capture;
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    SetDWord(key, "Value", 1);
    // Creating the key and setting the value work in memory and succeed. The close is where the
    // save happens, so it is the call that has to report the failure.
    EXPECT_EQ(RegCloseKey(key), ERROR_WRITE_FAULT);
    EXPECT_TRUE(capture.Saw("Registry: cannot read " + StoreFile().string() + ": " + std::strerror(ENOTDIR)))
        << capture.Text();
    EXPECT_TRUE(capture.Saw("Registry: not writing " + StoreFile().string())) << capture.Text();
}

// The reported file: one key nested thousands of levels deep grew from 14.5 KB to
// 17.7 MB on its first rewrite, which the reader then refused.
TEST_F(RegistryTest, DeepKeysAndLongNamesInTheFileAreSkippedWithTheirReasons) {
    // The two names lie on either side of the limit: 255 bytes is the longest name taken and 256
    // the shortest refused.
    const std::string name255(kMaxRegistryNameLength, 'n'), name256(kMaxRegistryNameLength + 1, 'n');
    // The numbers at the ends of the lines are the line numbers that the expected messages below
    // refer to, so adding or moving a line means changing both.
    const std::string text = "[HKEY_CURRENT_USER\\" + Levels(kMaxRegistryKeyDepth) + "]\n" +     // 1
                             "\"Deepest\"=dword:00000001\n" +                                    // 2
                             "[HKEY_CURRENT_USER\\" + Levels(kMaxRegistryKeyDepth + 1) + "]\n" + // 3
                             "\"TooDeep\"=dword:00000002\n" +                                    // 4
                             "[HKEY_CURRENT_USER\\" + Levels(4800, "ab") + "]\n" +               // 5
                             "[HKEY_CURRENT_USER\\Names\\" + name255 + "]\n" +                   // 6
                             "\"" + name255 + "\"=dword:00000003\n" +                            // 7
                             "\"" + name256 + "\"=dword:00000004\n" +                            // 8
                             "[HKEY_CURRENT_USER\\Names\\" + name256 + "]\n";                    // 9
    WriteFileBytes(StoreFile(), text);
    CDebugCapture capture;
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, Levels(kMaxRegistryKeyDepth), &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Deepest"), (std::vector<uint8_t>{1, 0, 0, 0}));
    std::string name;
    EXPECT_EQ(RegEnumKeyEx(key, 0, &name), ERROR_NO_MORE_ITEMS) << "nothing below the deepest level";
    HKEY names = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Names", &names), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyEx(names, 0, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, name255);
    EXPECT_EQ(RegEnumKeyEx(names, 1, &name), ERROR_NO_MORE_ITEMS);
    HKEY named = 0;
    ASSERT_EQ(RegOpenKeyEx(names, name255, &named), ERROR_SUCCESS);
    EXPECT_EQ(Query(named, name255), (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(RegEnumValue(named, 1, &name, nullptr), ERROR_NO_MORE_ITEMS);

    for (const char* expected :
         {"skipped 5 lines of ", "line 3: keys nested deeper than 32 levels",
          "line 4: a value under no key, or under a key that was skipped",
          "line 5: keys nested deeper than 32 levels", "line 8: a value name longer than 255 bytes",
          "line 9: a key name longer than 255 bytes"}) {
        EXPECT_TRUE(capture.Saw(expected)) << expected << "\n" << capture.Text();
    }
    EXPECT_TRUE(capture.Saw(StoreFile().string())) << capture.Text();

    // The rewrite keeps the original aside and reads back whole.
    SetDWord(named, "Changed", 1);
    RegCloseKey(named);
    RegCloseKey(names);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(ReadFileBytes(StoreFile().string() + ".bak"), text);
    const std::string saved = ReadFileBytes(StoreFile());
    size_t skipped = 99;
    EXPECT_EQ(NormaliseRegistryText(saved, &skipped), saved);
    EXPECT_EQ(skipped, 0u);
    EXPECT_LT(saved.size(), 8u * 1024) << "the deep key is gone, not written level by level";
}

TEST_F(RegistryTest, DeepKeysAndLongNamesAreRefusedToCallers) {
    const std::string name255(kMaxRegistryNameLength, 'n'), name256(kMaxRegistryNameLength + 1, 'n');
    // Depth is counted from the root and not from the parent handle: below a parent of 30 levels,
    // a\b makes 32 and is taken, a\b\c makes 33 and is refused. One name that is too long refuses
    // the whole path, even in the middle.
    const struct Case {
        std::string parent; // created first, "" for the root
        std::string subKey;
        long result;
        const char* message; // nullptr: none expected
    } cases[] = {
        {"", Levels(kMaxRegistryKeyDepth), ERROR_SUCCESS, nullptr},
        {"", Levels(kMaxRegistryKeyDepth + 1), ERROR_INVALID_PARAMETER, "keys nested deeper than 32 levels"},
        {"", Levels(5000, "ab"), ERROR_INVALID_PARAMETER, "keys nested deeper than 32 levels"},
        {Levels(30, "p"), "a\\b", ERROR_SUCCESS, nullptr},
        {Levels(30, "p"), "a\\b\\c", ERROR_INVALID_PARAMETER, "keys nested deeper than 32 levels"},
        {"Names", name255, ERROR_SUCCESS, nullptr},
        {"Names", name256, ERROR_INVALID_PARAMETER, "a key name longer than 255 bytes"},
        {"Names", "a\\" + name256 + "\\b", ERROR_INVALID_PARAMETER, "a key name longer than 255 bytes"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 characters because the longest path here has 5000 names of two
        // letters and 4999 separators, 14999 characters in all.
        SCOPED_TRACE(c.parent + " / " + c.subKey.substr(0, 80));
        // A new capture for each case, so a refusal reported by one case cannot satisfy the next,
        // and an accepted key can be checked to have reported nothing.
        CDebugCapture capture;
        HKEY parent = HKEY_CURRENT_USER, key = 0;
        if (!c.parent.empty()) {
            ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, c.parent, &parent), ERROR_SUCCESS);
        }
        EXPECT_EQ(RegCreateKeyEx(parent, c.subKey, &key), c.result);
        if (c.message) {
            EXPECT_TRUE(capture.Saw(std::string("Registry: refused key ")) && capture.Saw(c.message) &&
                        capture.Saw(StoreFile().string()))
                << capture.Text();
        } else {
            EXPECT_EQ(capture.Text(), "");
        }
        // key starts at 0 and counts as unopened while it stays so, which is how refused cases
        // skip the close. The predefined root was not opened here and is not closed either.
        if (key) RegCloseKey(key);
        if (parent != HKEY_CURRENT_USER) RegCloseKey(parent);
    }

    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Values", &key), ERROR_SUCCESS);
    {
        CDebugCapture capture;
        const uint8_t bytes[4] = {1, 0, 0, 0};
        EXPECT_EQ(RegSetValueEx(key, name255, REG_DWORD, bytes), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, name256, REG_DWORD, bytes), ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(capture.Saw("Registry: refused value \"nnnn") &&
                    capture.Saw("a value name longer than 255 bytes"))
            << capture.Text();
    }
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Everything that was taken reads back from the file.
    const std::string saved = ReadFileBytes(StoreFile());
    size_t skipped = 99;
    // If the saved text comes out of the reader and writer unchanged with no line skipped, nothing
    // was accepted from a caller that the file cannot hold.
    EXPECT_EQ(NormaliseRegistryText(saved, &skipped), saved);
    EXPECT_EQ(skipped, 0u);
    // The case with the parent of 30 levels left this key at exactly 32, here reached by one path
    // from the root.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, Levels(30, "p") + "\\a\\b", &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, SavedFileAlwaysReadsBack) {
    // Names and values at the limits, with every byte the text form has to escape.
    std::string keyName(kMaxRegistryNameLength, ' '), valueName(kMaxRegistryNameLength, ' ');
    // The key name runs through the bytes 0x20 to 0xFF and then starts over, leaving out control
    // bytes. A backslash would split it into two keys, so it becomes a bracket, the character that
    // closes a header. The value name has no such bounds and takes 0 to 0xFE, with NUL, line break
    // and quote among them.
    for (size_t i = 0; i < kMaxRegistryNameLength; ++i) {
        keyName[i] = static_cast<char>(0x20 + i % 0xE0);
        if (keyName[i] == '\\') keyName[i] = ']';
        valueName[i] = static_cast<char>(i);
    }
    std::string deepPath;
    // 32 names of 255 bytes and 31 separators make a path of 8191 bytes, at both limits at once.
    for (size_t i = 0; i < kMaxRegistryKeyDepth; ++i) deepPath += (i ? "\\" : "") + keyName;
    std::vector<uint8_t> everyByte(256);
    for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<uint8_t>(i);

    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, deepPath, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, valueName, REG_BINARY, everyByte), ERROR_SUCCESS);
    // Leaving out the first byte gives a string of the bytes 1 to 255, without any NUL. It must
    // come back without one: a writer that used the quoted form for it would add a byte.
    ASSERT_EQ(RegSetValueEx(key, "text", REG_SZ, std::span<const uint8_t>(everyByte).subspan(1)),
              ERROR_SUCCESS);
    // A type number without a name of its own must survive the file too, here on the key's unnamed
    // value.
    ASSERT_EQ(RegSetValueEx(key, "", 0x12345678, everyByte), ERROR_SUCCESS);
    SetDWord(key, "word", 0xFFFFFFFF);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    const std::string saved = ReadFileBytes(StoreFile());
    size_t skipped = 99;
    EXPECT_EQ(NormaliseRegistryText(saved, &skipped), saved);
    EXPECT_EQ(skipped, 0u);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, deepPath, &key), ERROR_SUCCESS);
    uint32_t type = 0;
    EXPECT_EQ(Query(key, valueName, &type), everyByte);
    EXPECT_EQ(type, uint32_t{REG_BINARY});
    EXPECT_EQ(Query(key, "", &type), everyByte);
    EXPECT_EQ(type, 0x12345678u);
    EXPECT_EQ(Query(key, "text"), std::vector<uint8_t>(everyByte.begin() + 1, everyByte.end()));

    // A store whose text would pass the reader's cap is not written at all.
    const std::vector<uint8_t> big(kMaxRegistryValueSize, 0xAB);
    // In the file a byte takes about three characters, two digits and a comma. The division gives
    // how many of these values fill the cap of 16777216 bytes, and one more passes it however the
    // division rounds.
    const size_t count = kMaxRegistryFileSize / (3 * big.size()) + 1;
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(RegSetValueEx(key, "big" + std::to_string(i), REG_BINARY, big), ERROR_SUCCESS);
    CDebugCapture capture;
    EXPECT_EQ(RegCloseKey(key), ERROR_WRITE_FAULT);
    EXPECT_TRUE(capture.Saw("Registry: not writing " + StoreFile().string() +
                            ": its text would be larger than the 16777216 bytes the store reads back"))
        << capture.Text();
    // The size is refused before the file is touched, so the last good save is still there byte
    // for byte.
    EXPECT_EQ(ReadFileBytes(StoreFile()), saved);
}

TEST_F(RegistryTest, KeysAndValuesBeyondTheBudgetAreRefused) {
    std::string text = "[HKEY_CURRENT_USER\\Many]\n";
    // The names run from v0 to v99999, which is 100000 values. With their key that makes 100001
    // entries for a store that holds 100000, so the last value, v99999, is the one skipped.
    for (size_t i = 0; i < kMaxRegistryEntries; ++i)
        text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
    size_t skipped = 0;
    ASSERT_EQ(RegLoadFromText(text, &skipped), ERROR_SUCCESS);
    EXPECT_EQ(skipped, 1u) << "the key itself is one of the entries";

    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "MANY", &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "V99998"), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(Query(key, "v99999").empty());
    {
        CDebugCapture capture;
        const uint8_t bytes[4] = {2, 0, 0, 0};
        // The store is exactly full now, so a new value and a new subkey are both refused, each
        // with its own message.
        EXPECT_EQ(RegSetValueEx(key, "new", REG_DWORD, bytes), ERROR_NOT_ENOUGH_MEMORY);
        HKEY sub = 0;
        EXPECT_EQ(RegCreateKeyEx(key, "Sub", &sub), ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_TRUE(capture.Saw("refused value \"new\"") && capture.Saw("refused key \"Sub\"") &&
                    capture.Saw("the store holds at most 100000 keys and values"))
            << capture.Text();
    }
    // Changing a value takes nothing more; deleting one makes room.
    SetDWord(key, "v0", 5);
    SetDWord(key, "v3", 6);
    // This brings the count from 100000 to 99999, and the new value below takes it back to the
    // limit.
    ASSERT_EQ(RegDeleteValue(key, "v1"), ERROR_SUCCESS);
    SetDWord(key, "new", 7);
    // v0 was set before the deleted v1 and v3 after it, so the lookups by name must still find the
    // right value on both sides of the gap.
    EXPECT_EQ(Query(key, "v0"), (std::vector<uint8_t>{5, 0, 0, 0}));
    EXPECT_EQ(Query(key, "V3"), (std::vector<uint8_t>{6, 0, 0, 0}));
    EXPECT_EQ(Query(key, "new"), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_TRUE(Query(key, "v1").empty());
    RegCloseKey(key);
}

TEST_F(RegistryTest, TextLoadedInMemoryLeavesTheFileAlone) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    SetString(key, "Where", "file");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const std::string before = ReadFileBytes(StoreFile());

    size_t skipped = 99;
    ASSERT_EQ(RegLoadFromText("[HKEY_CURRENT_USER\\Game]\n\"Where\"=\"memory\"\nbroken\n", &skipped),
              ERROR_SUCCESS);
    // The last line is neither a header nor a value. It is counted and left out, and the load as a
    // whole still succeeds.
    EXPECT_EQ(skipped, 1u);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Where"), (std::vector<uint8_t>{'m', 'e', 'm', 'o', 'r', 'y', 0}));
    // Both calls replace the whole store, which would leave the open handle without the key it
    // refers to, so they are refused until it is closed.
    EXPECT_EQ(RegLoadFromText("", nullptr), ERROR_ACCESS_DENIED) << "a key is open";
    EXPECT_EQ(RegAttachFile(), ERROR_ACCESS_DENIED) << "a key is open";
    SetString(key, "Added", "x");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // While the store comes from text, closing a changed key writes nothing to disk; RegSaveToText
    // is the way to get the change out.
    EXPECT_EQ(ReadFileBytes(StoreFile()), before);
    std::string text;
    ASSERT_EQ(RegSaveToText(&text), ERROR_SUCCESS);
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Game]\n\"Where\"=\"memory\"\n\"Added\"=\"x\"\n"),
              std::string::npos)
        << text;

    ASSERT_EQ(RegAttachFile(), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    // Attaching the file drops what was in memory: the old text is back and the added value is
    // gone.
    EXPECT_EQ(Query(key, "Where"), (std::vector<uint8_t>{'f', 'i', 'l', 'e', 0}));
    EXPECT_TRUE(Query(key, "Added").empty());
    RegCloseKey(key);
}

TEST_F(RegistryTest, TempFilesOfAKilledSaveAreRemovedAtTheNextStart) {
    const std::filesystem::path folder = StoreFile().parent_path();
    // A first run saves once, then dies inside its second save's write.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        HKEY key = 0;
        const uint8_t kept[4] = {7, 0, 0, 0};
        RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key);
        RegSetValueEx(key, "Kept", REG_DWORD, kept);
        RegCloseKey(key);
        // Set only after the first save, which must succeed. The second save has 100000 bytes to
        // write as text and dies at 4096.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key);
        RegSetValueEx(key, "Big", REG_BINARY, std::vector<uint8_t>(100000, 0x55));
        RegCloseKey(key);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<std::string> leftOver;
    for (const std::string& name : FolderNames(folder)) {
        if (name != "registry.txt") leftOver.push_back(name);
    }
    // The killed save must have left exactly one file behind, or the removal checked further down
    // would prove nothing.
    ASSERT_EQ(leftOver.size(), 1u);

    // Only names of exactly mkstemp's pattern, and only in the settings folder, go.
    const struct {
        std::filesystem::path path;
        bool removed;
    } others[] = {
        {folder / "registry.txt.Ab12Z9", true},        {folder / "registry.txt.bak", false},
        {folder / "registry.txt.abcde", false},        {folder / "registry.txt.abcdefg", false},
        {folder / "registry.txt.ab-12c", false},       {folder / "Registry.txt.ABCDEF", false},
        {folder / "other.txt.ABCDEF", false},          {folder / "registry.txtXABCDEF", false},
        {m_dir.Path() / "registry.txt.ABCDEF", false},
    };
    // Only Ab12Z9 fits: after the store's own name and a dot come exactly six letters or digits.
    // The others miss by one trait each, such as five or seven characters, a hyphen, another case
    // in the name, no dot, or another folder.
    for (const auto& other : others) WriteFileBytes(other.path, "x");
    // FOLDER has six letters and fits the pattern, but it is a directory and has to stay.
    std::filesystem::create_directory(folder / "registry.txt.FOLDER");

    HKEY key = 0;
    // This is the parent's first registry call in the test. It reads the store from disk, and the
    // leftovers are expected to go with it.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Kept"), (std::vector<uint8_t>{7, 0, 0, 0}));
    RegCloseKey(key);
    EXPECT_FALSE(std::filesystem::exists(folder / leftOver[0]));
    for (const auto& other : others)
        EXPECT_EQ(std::filesystem::exists(other.path), !other.removed) << other.path;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "registry.txt.FOLDER"));
}

TEST_F(RegistryTest, SymlinkedStoreFileStaysALink) {
    const struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link below the temporary folder, its target
        bool targetExists;
    } cases[] = {
        {"relative link", {{"zembrith/registry.txt", "../elsewhere/real.txt"}}, true},
        {"absolute link", {{"zembrith/registry.txt", "@/elsewhere/real.txt"}}, true},
        {"chain of links",
         {{"zembrith/registry.txt", "../middle/link.txt"}, {"middle/link.txt", "../elsewhere/real.txt"}},
         true},
        {"link to a file not made yet", {{"zembrith/registry.txt", "../elsewhere/real.txt"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        // Each case has a folder of its own. The variable is changed while no key is open, so the
        // next call starts on the new path.
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        for (const char* folder : {"zembrith", "middle", "elsewhere"})
            std::filesystem::create_directory(dir / folder);
        const std::filesystem::path real = dir / "elsewhere/real.txt";
        if (c.targetExists) WriteFileBytes(real, "[HKEY_CURRENT_USER\\Game]\n\"Old\"=dword:00000001\n");
        for (const auto& [link, target] : c.links) {
            // The absolute target is not known until the folder exists, so a leading @ stands for
            // its path. Relative targets stay as they are, because the system resolves them from
            // the folder that holds the link.
            std::string to = target[0] == '@' ? (dir.Path().string() + target.substr(1)) : target;
            std::filesystem::create_symlink(to, dir / link);
        }

        HKEY key = 0;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Game", &key), ERROR_SUCCESS);
        SetDWord(key, "New", 2);
        ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

        // A save that put its new file in place of the path itself would turn the link into a
        // plain file and leave the target stale. The folder lists also show that no temporary file
        // stays behind on either side.
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "zembrith/registry.txt"));
        EXPECT_EQ(FolderNames(dir / "zembrith"), std::vector<std::string>{"registry.txt"});
        EXPECT_EQ(FolderNames(dir / "elsewhere"), std::vector<std::string>{"real.txt"});
        const std::string text = ReadFileBytes(real);
        EXPECT_NE(text.find("\"New\"=dword:00000002"), std::string::npos) << text;
        // The old value can only be in the new text if the store was read through the link before
        // it was written. For the target not made yet there is nothing to read, and the save
        // creates it.
        EXPECT_EQ(text.find("\"Old\"") != std::string::npos, c.targetExists) << text;
    }
}

} // namespace

TEST_F(RegistryTest, AStoreTooLargeToReadWholeIsNeverOverwritten) {
    std::filesystem::create_directories(StoreFile().parent_path());
    std::string text = "[HKEY_CURRENT_USER\\Software]\n\"Kept\"=dword:00000001\n";
    // Pads the text to 17 MiB, above the cap of 16 MiB, with one long comment line. The start
    // stays readable, so it is the size alone that rules the file out.
    text.resize(17 * 1024 * 1024, ';');
    WriteFileBytes(StoreFile(), text);

    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software", &key), ERROR_SUCCESS);
    uint8_t bytes[4] = {2, 0, 0, 0};
    RegSetValueEx(key, "Added", REG_DWORD, bytes);
    // The added value lives only in memory. Saving it would replace a file whose content was not
    // taken in, so the close fails and the file keeps its size.
    EXPECT_EQ(RegCloseKey(key), ERROR_WRITE_FAULT);
    EXPECT_EQ(std::filesystem::file_size(StoreFile()), text.size());
}

// A named pipe where the store file should be is refused at once, never waited on.
TEST_F(RegistryTest, APipeInPlaceOfTheStoreFileIsRefusedWithoutWaiting) {
    std::filesystem::create_directories(StoreFile().parent_path());
    ASSERT_EQ(::mkfifo(StoreFile().c_str(), 0600), 0);
    CDebugCapture capture;
    // The open runs on a thread of its own, so that a wait on the pipe shows up as a timeout and
    // does not hang the whole test run.
    auto open = std::async(std::launch::async, [] {
        HKEY key = 0;
        return RegOpenKeyEx(HKEY_CURRENT_USER, "Software", &key);
    });
    if (open.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Unblock the reader so the test ends, then fail.
        const int writer = ::open(StoreFile().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "reading the settings file waited on a pipe";
    }
    open.get();
    EXPECT_TRUE(capture.Saw("named pipe")) << capture.Text();
    EXPECT_TRUE(capture.Saw(StoreFile().string())) << capture.Text();
}
