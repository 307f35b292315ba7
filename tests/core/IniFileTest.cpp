/*
 * Checks the INI reader and writer against small files, mostly through CIniFile and in places
 * through the free profile functions beneath the same format. The fixture gives each test its own
 * temporary folder; Write puts text into test.ini there and hands back a CIniFile on that path,
 * and Contents reads the raw bytes back, so writes are judged by the exact file text. Cases cover
 * lookup, number parsing, lists, buffers too small for their data, arrays, edits and deletions,
 * and what is returned and left alone when a file, section or key is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/IniFile.h"
#include "support/TempDir.h"

namespace {

class IniFileTest : public testing::Test {
protected:
    // The last argument makes setenv replace a value already present. The variable stays set after
    // the test, so it names the folder of the test that ran last.
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1); }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    // Replaces test.ini, so a second call within one test starts from the new text. Tests that go
    // through the free functions drop the returned object and use just the file.
    CIniFile Write(const std::string& text) {
        WriteFileBytes(m_dir / "test.ini", text);
        return CIniFile(PathOf("test.ini"));
    }
    std::string Contents() const { return ReadFileBytes(m_dir / "test.ini"); }

    CTempDir m_dir;
};

// The lines hold one trap apiece: padding around a key and its value, a comment that looks like a
// key, quotes that protect spaces, digits followed by letters, an empty value, a line with no
// equals sign, and padding inside the brackets. The same key stands in both sections, in different
// case.
constexpr const char* kSample = "; leading comment\r\n"
                                "[Movies]\r\n"
                                "  Start = intro.bik, logo.bik \r\n"
                                "; movies = commented\r\n"
                                "Quoted=\"  spaced  \"\r\n"
                                "Number=42abc\r\n"
                                "Negative=-7\r\n"
                                "Empty=\r\n"
                                "Float=2.5abc\r\n"
                                "bare line\r\n"
                                "\r\n"
                                "[ Second ]\r\n"
                                "start=other\r\n";

TEST_F(IniFileTest, ReadsValuesBySectionAndKeyIgnoringCase) {
    CIniFile ini = Write(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Movies", "Start", "intro.bik, logo.bik"},
        {"MOVIES", "start", "intro.bik, logo.bik"},
        {"Second", "Start", "other"},
        {"Movies", "Quoted", "  spaced  "},
        {"Movies", "Empty", ""},
        {"Movies", "movies", "default"}, // only in a comment
        {"Movies", "Missing", "default"},
        {"Missing", "Start", "default"},
    };
    // An empty value that exists gives the empty string, while a key or section that does not
    // exist gives the default.
    for (const Case& c : cases) {
        EXPECT_EQ(ini.GetString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
    }
}

TEST_F(IniFileTest, NumbersUseTheLeadingDigits) {
    CIniFile ini = Write(kSample);
    EXPECT_EQ(ini.GetInt("Movies", "Number", 0), 42);
    EXPECT_EQ(ini.GetInt("Movies", "Negative", 0), -7);
    // Start exists but has no digits, so the result is 0 and not the default 5. Two lines down, an
    // empty value does fall back to 5.
    EXPECT_EQ(ini.GetInt("Movies", "Start", 5), 0);
    EXPECT_EQ(ini.GetInt("Movies", "Missing", 5), 5);
    EXPECT_EQ(ini.GetInt("Movies", "Empty", 5), 5);
    // Defaults of narrow types must come back by value: -1 keeps its sign and 0xFF stays 255
    // instead of turning into -1.
    EXPECT_EQ(ini.GetInt("Movies", "Missing", int8_t{-1}), -1);
    EXPECT_EQ(ini.GetInt("Movies", "Missing", uint8_t{0xFF}), 255);
    EXPECT_EQ(ini.GetFloat("Movies", "Float", 0.0), 2.5);
    EXPECT_EQ(ini.GetFloat("Movies", "Missing", 0.5), 0.5);
    // 0.25 and 0.5 have exact binary forms, so the float default compares equal after widening to
    // double.
    EXPECT_EQ(ini.GetFloat("Movies", "Missing", 0.25f), 0.25);
    EXPECT_EQ(ini.GetFloat("Movies", "Start", 1.0), 0.0);
}

TEST_F(IniFileTest, ListsSectionsAndEntries) {
    CIniFile ini = Write(kSample);
    // The stale item shows that the list is replaced and not appended to, unlike GetStringArray.
    CStringArray list{"stale"};
    // The 1 is a success flag and not a count, as the list then holds two names.
    EXPECT_EQ(ini.GetSections(list), 1);
    EXPECT_EQ(list, (CStringArray{"Movies", "Second"}));
    EXPECT_EQ(ini.GetEntries("movies", list), 1);
    // Names keep the file's spelling and order. Comment lines are left out, but a line without an
    // equals sign is listed whole.
    EXPECT_EQ(list, (CStringArray{"Start", "Quoted", "Number", "Negative", "Empty", "Float", "bare line"}));
    EXPECT_EQ(ini.GetEntries("Nothing", list), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndEmptyLists) {
    CIniFile ini(PathOf("absent.ini"));
    CStringArray list{"stale"};
    EXPECT_EQ(ini.GetSections(list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(ini.GetEntries("Any", list), 0);
    // Trailing spaces are trimmed from the default as well, so a caller cannot pass padding
    // through it.
    EXPECT_EQ(ini.GetString("Any", "Key", "fallback  "), "fallback");
    EXPECT_EQ(ini.GetInt("Any", "Key", 9), 9);
    std::vector<uint8_t> bytes{1, 2};
    EXPECT_EQ(ini.GetIntArray("Any", "Key", bytes), 0);
    // A failed array read leaves the caller's vector as it was, whereas the failed list calls
    // above empty theirs.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
}

TEST_F(IniFileTest, UnreadableFileIsToldOnceAndLeftAlone) {
    // A folder where the file should be cannot be read as text; a missing file is normal.
    std::filesystem::create_directory(m_dir / "unreadable.ini");
    CIniFile unreadable(PathOf("unreadable.ini"));
    CIniFile missing(PathOf("absent.ini"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(unreadable.GetInt("Any", "Key", 9), 9);
    EXPECT_EQ(unreadable.GetString("Any", "Key", "fallback"), "fallback");
    // A write has to fail here too: rewriting a file whose old text could not be read would lose
    // that text.
    EXPECT_EQ(unreadable.WriteInt("Any", "Key", 5), 0);
    EXPECT_EQ(missing.GetInt("Any", "Key", 4), 4);
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string named = "\"" + PathOf("unreadable.ini") + "\" cannot be read";
    ASSERT_NE(told.find(named), std::string::npos) << told;
    // Searching again from one character past the first hit finds a second message if there is
    // one. Three calls failed on this path, yet it may be reported once.
    EXPECT_EQ(told.find(named, told.find(named) + 1), std::string::npos) << told;
    EXPECT_EQ(told.find("absent.ini"), std::string::npos) << told;
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "unreadable.ini"));
}

TEST_F(IniFileTest, ListsThatDoNotFitAreCut) {
    std::string text;
    // With their terminators the 3000 names take 58,890 bytes, which is meant to exceed what the
    // list call can hold.
    for (int i = 0; i < 3000; ++i) text += "[Section number " + std::to_string(i) + "]\n";
    CIniFile ini = Write(text);
    CStringArray list;
    // A cut list is reported as 0, yet the names that did fit are still delivered, starting with
    // the first.
    EXPECT_EQ(ini.GetSections(list), 0);
    EXPECT_GT(list.size(), 100u);
    EXPECT_EQ(list.front(), "Section number 0");
}

TEST_F(IniFileTest, ListCutRightAfterAFullItemStaysInsideTheBuffer) {
    // "abcdefgh" and its zero fill 9 of 10 bytes; the next name finds no room at all.
    CIniFile ini = Write("[abcdefgh]\n[x]\n");
    char buffer[10];
    // The filler makes a terminator that was never written visible, as the buffer would otherwise
    // hold unknown bytes.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // A cut list returns the buffer size less 2, here 10 - 2 = 8, leaving room for the zero of the
    // last name and the zero that ends the list.
    EXPECT_EQ(GetPrivateProfileSectionNames(buffer, (m_dir / "test.ini").string()), 8u);
    EXPECT_EQ(std::string(buffer), "abcdefgh");
    EXPECT_EQ(buffer[8], '\0');
    EXPECT_EQ(buffer[9], '\0');
}

TEST_F(IniFileTest, ArraysSplitAtTheSeparator) {
    CIniFile ini = Write("[A]\n"
                         "List=1, 2 ,3\n"
                         "Gaps=a,,b\n"
                         "Tail=a,\n"
                         "Bytes=255,256,-1\n"
                         "Res=1024x768\n");
    CStringArray values{"kept"};
    EXPECT_TRUE(ini.GetStringArray("A", "List", values, ','));
    EXPECT_EQ(values, (CStringArray{"kept", "1", "2", "3"})) << "elements are appended";
    values.clear();
    EXPECT_TRUE(ini.GetStringArray("A", "Gaps", values, ','));
    EXPECT_EQ(values, (CStringArray{"a", "", "b"}));
    values.clear();
    EXPECT_TRUE(ini.GetStringArray("A", "Tail", values, ','));
    EXPECT_EQ(values, (CStringArray{"a", ""}));
    // A missing key returns false and must not clear what the caller already holds.
    values = {"untouched"};
    EXPECT_FALSE(ini.GetStringArray("A", "Missing", values, ','));
    EXPECT_EQ(values, (CStringArray{"untouched"}));
    values.clear();
    EXPECT_TRUE(ini.GetStringArray("A", "Res", values, 'x'));
    EXPECT_EQ(values, (CStringArray{"1024", "768"}));

    std::vector<uint8_t> bytes;
    EXPECT_EQ(ini.GetIntArray("A", "Bytes", bytes), 1);
    // Elements are narrowed to the element type by wrapping, not clamping: in 8 bits 256 becomes 0
    // and -1 becomes 255, while the wider types below keep 256.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 0, 255}));
    std::vector<uint16_t> words;
    EXPECT_EQ(ini.GetIntArray("A", "Bytes", words), 1);
    EXPECT_EQ(words, (std::vector<uint16_t>{255, 256, 0xFFFF}));
    std::vector<int32_t> ints;
    EXPECT_EQ(ini.GetIntArray("A", "Bytes", ints), 1);
    EXPECT_EQ(ints, (std::vector<int32_t>{255, 256, -1}));
    CAlignedArray<uint16_t> aligned;
    EXPECT_EQ(ini.GetIntArray("A", "List", aligned), 1);
    ASSERT_EQ(aligned.GetSize(), 3u);
    EXPECT_EQ(aligned[2], 3);
}

TEST_F(IniFileTest, WritesKeepOtherLines) {
    CIniFile ini = Write(kSample);
    // The section and key are matched without regard to case, and the rewritten line keeps the
    // file's spelling Start but loses its padding.
    EXPECT_EQ(ini.WriteString("movies", "START", "new.bik"), 1);
    // A new key goes after the last non-blank line of its section, so the blank line before the
    // next header stays where it was.
    EXPECT_EQ(ini.WriteInt("Movies", "Added", -3), 1);
    // A missing section is added at the end behind a blank line. The uint8_t must be written as
    // the number 200 and not as a character.
    EXPECT_EQ(ini.WriteInt("Third", "Byte", uint8_t{200}), 1);
    EXPECT_EQ(ini.WriteFloat("Third", "F", 0.5f), 1);
    EXPECT_EQ(ini.WriteDouble("Third", "D", 1.25), 1);
    EXPECT_EQ(Contents(), "; leading comment\r\n"
                          "[Movies]\r\n"
                          "Start=new.bik\r\n"
                          "; movies = commented\r\n"
                          "Quoted=\"  spaced  \"\r\n"
                          "Number=42abc\r\n"
                          "Negative=-7\r\n"
                          "Empty=\r\n"
                          "Float=2.5abc\r\n"
                          "bare line\r\n"
                          "Added=-3\r\n"
                          "\r\n"
                          "[ Second ]\r\n"
                          "start=other\r\n"
                          "\r\n"
                          "[Third]\r\n"
                          "Byte=200\r\n"
                          "F=0.500000\r\n"
                          "D=1.250000\r\n");
    EXPECT_EQ(ini.GetFloat("Third", "F", 0.0), 0.5);
}

TEST_F(IniFileTest, WritesCreateTheFileAndKeepItsLineEnds) {
    CIniFile fresh(PathOf("new.ini"));
    EXPECT_EQ(fresh.WriteString("S", "K", "v"), 1);
    // A new file gets CRLF line ends and no blank line before its first section, while the
    // existing file below keeps its bare LF.
    EXPECT_EQ(ReadFileBytes(m_dir / "new.ini"), "[S]\r\nK=v\r\n");

    CIniFile unix = Write("[S]\nK=v\n");
    EXPECT_EQ(unix.WriteString("S", "L", "w"), 1);
    EXPECT_EQ(Contents(), "[S]\nK=v\nL=w\n");
}

TEST_F(IniFileTest, UnsafeOrEmptyWritesChangeNothing) {
    CIniFile ini = Write("[S]\nK=v\n");
    EXPECT_EQ(ini.WriteStringArray("S", "List", {}, ','), 0);
    // A line break in a value, an equals sign in a key or a closing bracket in a section name
    // would read back as something else, so these writes are refused with 0.
    EXPECT_EQ(ini.WriteString("S", "K", "two\nlines"), 0);
    EXPECT_EQ(ini.WriteString("S", "A=B", "v"), 0);
    EXPECT_EQ(ini.WriteString("S]", "K", "v"), 0);
    EXPECT_EQ(Contents(), "[S]\nK=v\n");
    EXPECT_EQ(ini.WriteStringArray("S", "List", {"a", "b"}, ','), 1);
    EXPECT_EQ(ini.GetString("S", "List", ""), "a,b");
}

TEST_F(IniFileTest, DeletesKeysAndSections) {
    const std::string file = PathOf("test.ini");
    Write("[A]\nx=1\ny=2\n[B]\nz=3\n");
    EXPECT_TRUE(DeletePrivateProfileKey("a", "X", file));
    // Deleting a section takes its header and its keys along, and the other section stays
    // untouched.
    EXPECT_TRUE(DeletePrivateProfileSection("b", file));
    EXPECT_EQ(Contents(), "[A]\ny=2\n");
}

TEST_F(IniFileTest, PrivateProfileBuffers) {
    const std::string file = PathOf("test.ini");
    Write("[A]\nKey=abcdef\n");
    std::array<char, 4> small{};
    // The return value counts characters without the terminator: four bytes hold abc and a zero.
    EXPECT_EQ(GetPrivateProfileString("A", "Key", "", small, file), 3u);
    EXPECT_STREQ(small.data(), "abc");
    EXPECT_EQ(GetPrivateProfileInt("A", "Key", 12, file), 0u);
    std::array<char, 8> list{};
    // The count covers the name and its own zero but not the zero that ends the list, so one
    // section named A gives 2.
    EXPECT_EQ(GetPrivateProfileSectionNames(list, file), 2u);
    EXPECT_EQ(std::string(list.data(), 3), std::string("A\0\0", 3));
}

TEST(IniNumbers, LeadingNumbers) {
    struct Case {
        const char* text;
        double value;
    } doubles[] = {{"2.5abc", 2.5}, {"  -1e2x", -100.0}, {"+.5", 0.5}, {"abc", 0.0}, {"", 0.0}, {"--1", 0.0}};
    for (const Case& c : doubles) EXPECT_EQ(ParseLeadingDouble(c.text), c.value) << c.text;
    EXPECT_EQ(ParseLeadingInt("  -12x"), -12);
    // 4294967297 is 2^32 + 1, so 1 is left after wrapping.
    EXPECT_EQ(ParseLeadingInt("4294967297"), 1) << "wraps at 32 bits";
}

} // namespace
