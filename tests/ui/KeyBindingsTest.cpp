/*
 * These tests cover the key and action tables, the text form of key bindings, and loading and
 * saving them in config/keyboard.ini below the work path. A binding array is indexed by scan code
 * and holds an action number, with 0 for an unbound key. ParseKeyBindings and FormatKeyBindings
 * convert between text and such an array, while LoadKeyBindings and SaveKeyBindings do so between
 * the file and the global KeyBindings. Tests that touch the global or the file use the fixture,
 * which restores the shared state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/PathSet.h"
#include "core/Strings.h"
#include "platform/DebugOutput.h"
#include "platform/SdlInput.h"
#include "support/TempDir.h"
#include "ui/KeyBindings.h"
#include "world/BaseWorld.h"

namespace {

using Bound = std::vector<std::pair<int32_t, int8_t>>;

// Expands a short list into a full array with all other keys unbound, so comparing against it also
// catches bindings that should not be there. Codes must lie inside the array, since the index is
// not checked.
CKeyBindingArray Bindings(const Bound& bound) {
    CKeyBindingArray bindings{};
    for (const auto& [code, action] : bound) bindings[static_cast<size_t>(code)] = action;
    return bindings;
}

// The process's bindings and work path, put back after each test; warnings collected.
class KeyBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedBindings = KeyBindings;
        m_savedWorkPath = GetPathSet().workPath;
        // The work path carries its trailing slash, and the bindings file is then expected at the
        // place File() names.
        GetPathSet().workPath = m_dir.Path().string() + "/";
        // The sink holds a pointer to this fixture, so TearDown must remove it before the object
        // dies. Texts are appended one after another, and a test that checks several loads has to
        // clear them in between.
        platform::SetDebugSink([this](std::string_view text) { warnings += text; });
    }
    void TearDown() override {
        platform::SetDebugSink(nullptr);
        GetPathSet().workPath = m_savedWorkPath;
        KeyBindings = m_savedBindings;
    }
    std::filesystem::path File() const { return m_dir.Path() / "config" / "keyboard.ini"; }

    std::string warnings;
    CTempDir m_dir;

private:
    CKeyBindingArray m_savedBindings{};
    std::string m_savedWorkPath;
};

// A set as large as its table proves that no code or name occurs twice. Names are compared in
// lower case because the parser ignores case, so two names differing only in case would clash.
TEST(KeyBindingTables, KeysAndActionsAreComplete) {
    std::set<int32_t> codes;
    std::set<std::string> names;
    for (const SKeyRecord& key : KeyTable) {
        EXPECT_TRUE(key.code > 0 && key.code <= 0x153) << key.fileName;
        codes.insert(key.code);
        std::string lower = key.fileName;
        for (char& c : lower) c = ToLowerAZ(c);
        names.insert(lower);
    }
    EXPECT_EQ(codes.size(), KeyTable.size());
    EXPECT_EQ(names.size(), KeyTable.size());
    // The codes 0x45 and 0x145 differ only in the bit 0x100 and are two separate keys. A lookup
    // must not mask that bit away.
    EXPECT_EQ(FindKeyRecord(0x45)->fileName, std::string("PAUSE"));
    EXPECT_EQ(FindKeyRecord(0x145)->fileName, std::string("KP_NUMLOCK"));
    EXPECT_EQ(FindKeyRecord(0x2B)->fileName, std::string("\\"));
    for (int32_t unbindable : {0x01, 0x0E, 0x1C, 0x1D, 0x29, 0x2A, 0x46, 0x11C, 0x154, -1, 512})
        EXPECT_EQ(FindKeyRecord(unbindable), nullptr) << unbindable;

    names.clear();
    for (size_t i = 0; i < ActionTable.size(); ++i) {
        // An action's number is also its index in the table, which lets code go from number to
        // record without a search. Entry 0 has an empty name and stands for no action.
        EXPECT_EQ(ActionTable[i].code, static_cast<int32_t>(i));
        names.insert(ActionTable[i].name);
    }
    EXPECT_EQ(names.size(), ActionTable.size());
    EXPECT_STREQ(ActionTable[0].name, "");
    EXPECT_STREQ(ActionTable[kActionTutorialScript].name, "tutorial_script");
    // Ranges: code and row rise together.
    EXPECT_STREQ(ActionTable[32].name, "spell3");
    EXPECT_EQ(ActionTable[32].group, 8);
    EXPECT_EQ(ActionTable[32].row, 2);
    EXPECT_STREQ(ActionTable[45].name, "item4");
    EXPECT_EQ(ActionTable[45].row, 8);
}

TEST(KeyBindingTables, DisplayNamesComeFromTheSystemByScanCode) {
    EXPECT_EQ(platform::GetKeyDisplayName(0x3B), "F1");
    EXPECT_EQ(platform::GetKeyDisplayName(0x148), "Up");
    EXPECT_EQ(platform::GetKeyDisplayName(0x48), "Keypad 8");
    EXPECT_EQ(platform::GetKeyDisplayName(0x1E), "A");
    for (int32_t unknown : {0, 0x154, 0x1FF, -1, 0x10000})
        EXPECT_EQ(platform::GetKeyDisplayName(unknown), "");
}

TEST(KeyBindingText, LinesBindKeysToActions) {
    struct SCase {
        const char* text;
        Bound bound;
    };
    // A later line wins over an earlier one for the same key, so "Q run" and then "Q walk" leaves
    // 25, the number of walk. A line with an unknown action, or with a key alone, changes nothing:
    // A keeps follow after "A nothing". One action may sit on several keys. Words after the second
    // are ignored, and the last line needs no line end.
    const SCase cases[] = {
        {"f1 QUICKSAVE\n", {{0x3B, 53}}},
        {"SPACE\n", {}},
        {"SPACE pause extra words\n", {{0x39, 1}}},
        {"Q run\nQ walk\n", {{0x10, 25}}},
        {"A follow\nA nothing\nnokey pause\n", {{0x1E, 28}}},
        {"   A    follow   \r\nDEL select_all", {{0x1E, 28}, {0x153, 58}}},
        // A line's CR LF ending is no word: "SPACE " stays a lone key.
        {"SPACE pause\nSPACE \r\n", {{0x39, 1}}},
        {"UP camera_up\nKP_UP camera_up\n", {{0x148, 5}, {0x48, 5}}},
        {"\\ obj\n+ accel\n", {{0x2B, 4}, {0x0D, 3}}},
        // Words are cut at spaces only.
        {"A\tfollow\n", {}},
        {"", {}},
        {"\n\n\r\n", {}},
    };
    for (const SCase& c : cases) {
        CKeyBindingArray bindings;
        bindings.fill(7); // parsing starts from nothing bound
        ParseKeyBindings(c.text, bindings);
        EXPECT_EQ(bindings, Bindings(c.bound)) << c.text;
    }
}

TEST(KeyBindingText, WrittenInKeyOrderOnlyForKnownKeysAndActions) {
    struct SCase {
        Bound bound;
        const char* text;
    };
    // Lines come out by rising scan code, whatever the order of binding: A (0x1E) precedes DEL
    // (0x153). Action numbers outside the table are skipped, as 60 and -1 show, while 59 is still
    // written.
    const SCase cases[] = {
        {{{0x153, 58}, {0x1E, 28}}, "A follow\nDEL select_all\n"},
        // No key has a record between 0x154 and 0x1FF, nor at 0x29.
        {{{0x154, 5}, {0x1FF, 5}, {0x29, 5}}, ""},
        {{{0x1E, 60}, {0x1F, -1}, {0x20, 59}}, "D tutorial_script\n"},
        {{{0x148, 5}, {0x48, 5}}, "KP_UP camera_up\nUP camera_up\n"},
        {{}, ""},
    };
    for (const SCase& c : cases) EXPECT_EQ(FormatKeyBindings(Bindings(c.bound)), c.text) << c.text;
}

TEST(KeyBindingText, WrittenTextReadsBackTheSame) {
    CKeyBindingArray all{};
    for (size_t i = 0; i < KeyTable.size(); ++i)
        all[static_cast<size_t>(KeyTable[i].code)] = static_cast<int8_t>(1 + i % (kActionCount - 1));
    // The array needs no initial value, since parsing clears it before binding.
    CKeyBindingArray back;
    ParseKeyBindings(FormatKeyBindings(all), back);
    EXPECT_EQ(back, all);
}

TEST_F(KeyBindingsTest, LoadSaveLoadKeepsTheBindings) {
    // The file mixes cases, line ends, a repeated key, a lone key and an extra word. Saving brings
    // it to one standard form: table spelling, scan code order, one line per bound key. None of
    // these oddities causes a warning.
    WriteFileBytes(File(), "del SELECT_ALL\r\nA run\nA follow\nSPACE\nF12 tutorial_script x\n");
    LoadKeyBindings();
    const CKeyBindingArray loaded = KeyBindings;
    EXPECT_EQ(loaded, Bindings({{0x153, 58}, {0x1E, 28}, {0x58, 59}}));
    EXPECT_EQ(GetKeyAction(0x58), kActionTutorialScript);
    for (int32_t outside : {-1, 512, 0x10000}) EXPECT_EQ(GetKeyAction(outside), 0) << outside;

    SaveKeyBindings();
    EXPECT_EQ(ReadFileBytes(File()), "A follow\nF12 tutorial_script\nDEL select_all\n");
    // The bindings are cleared so that the second load has to restore them from the saved file.
    KeyBindings.fill(0);
    LoadKeyBindings();
    EXPECT_EQ(KeyBindings, loaded);
    EXPECT_EQ(warnings, "");
}

TEST_F(KeyBindingsTest, SaveMakesTheConfigFolder) {
    KeyBindings = Bindings({{0x39, 1}});
    SaveKeyBindings();
    EXPECT_EQ(ReadFileBytes(File()), "SPACE pause\n");
    EXPECT_EQ(warnings, "");
}

// The search goes by scan code, so keypad up (0x48) is named before the arrow key (0x148) for the
// same action. The result is null when no key with a record carries the action.
TEST_F(KeyBindingsTest, FindKeyForActionNamesTheLowestBoundKey) {
    WriteFileBytes(File(), "UP camera_up\nKP_UP camera_up\nDOWN camera_down\n");
    LoadKeyBindings();
    const std::string keypadUp = platform::GetKeyDisplayName(0x48);
    // If both keys had the same display name, the comparison below could not tell which one was
    // found.
    ASSERT_NE(keypadUp, platform::GetKeyDisplayName(0x148));
    // The pointer is checked first because comparing a null character pointer with a string is
    // undefined.
    ASSERT_NE(FindKeyForAction(5), nullptr);
    EXPECT_EQ(FindKeyForAction(5), keypadUp);
    EXPECT_EQ(FindKeyForAction(6), platform::GetKeyDisplayName(0x150));
    EXPECT_EQ(FindKeyForAction(7), nullptr);
    // A binding at a code without a key record is passed over.
    KeyBindings[0x29] = 7;
    EXPECT_EQ(FindKeyForAction(7), nullptr);
    KeyBindings[0x160] = 6;
    EXPECT_EQ(FindKeyForAction(6), platform::GetKeyDisplayName(0x150));
}

TEST_F(KeyBindingsTest, AMissingFileUnbindsEveryKeySilently) {
    // Old bindings are set first to show that a missing file clears them instead of leaving them
    // in place.
    KeyBindings.fill(3);
    LoadKeyBindings();
    EXPECT_EQ(KeyBindings, CKeyBindingArray{});
    EXPECT_EQ(warnings, "");
    // The display names are there all the same.
    EXPECT_STREQ(FindKeyRecord(0x3B)->displayName, "F1");
}

TEST_F(KeyBindingsTest, AnUnreadableFileUnbindsEveryKeyAndIsTold) {
    struct SCase {
        const char* what;
        void (*make)(const std::filesystem::path& file);
    };
    const SCase cases[] = {
        {"a folder", [](const std::filesystem::path& file) { std::filesystem::create_directories(file); }},
        {"too large",
         [](const std::filesystem::path& file) { WriteFileBytes(file, std::string((1 << 20) + 1, ' ')); }},
    };
    for (const SCase& c : cases) {
        // The first case leaves a folder at the file's path, which has to go before the second can
        // write a file there. On the first pass nothing exists yet, and remove_all accepts that.
        std::filesystem::remove_all(File());
        c.make(File());
        KeyBindings.fill(3);
        warnings.clear();
        LoadKeyBindings();
        EXPECT_EQ(KeyBindings, CKeyBindingArray{}) << c.what;
        EXPECT_NE(warnings.find("keyboard.ini"), std::string::npos) << c.what << ": " << warnings;
    }
}

TEST_F(KeyBindingsTest, AFailedWriteIsToldWithTheFileName) {
    // A plain file takes the name of the folder, so neither the folder nor the file inside it can
    // be created.
    WriteFileBytes(m_dir.Path() / "config", "a file where the folder should be");
    KeyBindings = Bindings({{0x39, 1}});
    SaveKeyBindings();
    EXPECT_NE(warnings.find("\"" + (m_dir.Path() / "config" / "keyboard.ini").string() + "\""),
              std::string::npos)
        << warnings;
}

// A line naming a key or an action that does not exist loses its binding: each is told
// with the file and its line number, the good lines around it still bind.
TEST_F(KeyBindingsTest, DamagedLinesAreToldWithTheFileAndLine) {
    WriteFileBytes(File(), "A follow\nnokey pause\r\nSPACE\nQ runn\n\nF1 quicksave\n\x01\x02 pause\n");
    LoadKeyBindings();
    EXPECT_EQ(KeyBindings, Bindings({{0x1E, 28}, {0x3B, 53}}));
    const std::string file = "\"" + File().string() + "\"";
    for (const std::string& told :
         {file + ", line 2: no key is named \"nokey\"", file + ", line 4: no action is named \"runn\"",
          file + ", line 7: no key is named"}) {
        EXPECT_NE(warnings.find(told), std::string::npos) << told << "\n" << warnings;
    }
    EXPECT_EQ(warnings.find("line 3"), std::string::npos) << "a lone key loses nothing";
    EXPECT_EQ(warnings.find("\x01"), std::string::npos) << "no raw control bytes are printed";
}

} // namespace
