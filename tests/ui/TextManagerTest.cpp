/*
 * Tests CTextManager against real archives that the fixture writes to a temporary folder with
 * CResWriter. A manager is given archive paths, opens an entry by name and keeps that entry with a
 * read position, which successive reads move on; GetString looks up one key in a single call.
 * Small readers such as Line, Words and Found turn each answer into text, so a whole sequence of
 * calls can be compared with one expected string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "ui/TextManager.h"

namespace {

using CEntries = std::vector<std::pair<std::string, std::string>>;

class CTextManagerTest : public ::testing::Test {
protected:
    // Writes a text archive into the temporary folder and gives its path.
    std::string WriteArchive(const std::string& fileName, const CEntries& entries) {
        CResWriter writer;
        for (const auto& [name, bytes] : entries) writer.Add(name, bytes);
        const std::string path = (m_folder / fileName).string();
        writer.WriteTo(path);
        return path;
    }

    // The fixture outlives the managers, which are local to the test bodies, so the archives stay
    // on disk for as long as a manager may read them.
    CTempDir m_folder;
};

std::string Join(const CStringArray& words) {
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : "|") + word;
    return joined;
}

// One read of an entry: the entry text, its code page, the reads (which describe
// what they saw as a text) and that text.
struct SReadCase {
    const char* what;
    std::string entry;
    int codePage;
    std::function<std::string(CTextManager&)> read;
    std::string expected;
};

std::string Line(CTextManager& texts) {
    std::string line;
    // "<end>" stands for a read that answered false, which an empty text could not tell from an
    // empty line. The true moves the read position past the line.
    return texts.ReadLine(line, true) ? line : "<end>";
}

std::string Words(CTextManager& texts) {
    CStringArray words;
    return texts.ReadWords(words, true) ? Join(words) : "<end>";
}

std::string Body(CTextManager& texts) {
    std::string text;
    return texts.ReadText(text, true) ? text : "<end>";
}

// Runs the reads one after the other and joins what they saw with '/'.
std::function<std::string(CTextManager&)>
InOrder(std::vector<std::function<std::string(CTextManager&)>> reads) {
    // The list is captured by copy because the parameter is gone by the time the returned function
    // runs. Each read goes on from where the one before it left the manager.
    return [reads](CTextManager& texts) {
        std::string seen;
        for (size_t i = 0; i < reads.size(); ++i) seen += (i ? "/" : "") + reads[i](texts);
        return seen;
    };
}

std::string Found(bool found) {
    return found ? "found" : "none";
}

std::string Peek(CTextManager& texts) {
    std::string line;
    // The false leaves the read position where it is, so the next read sees the same line again.
    return texts.ReadLine(line, false) ? line : "<end>";
}

std::string Skip(CTextManager& texts) {
    return texts.SkipToNextLine() ? "next" : "last";
}

} // namespace

TEST_F(CTextManagerTest, GetStringFindsTheTextOfAKey) {
    // A key is looked up as the entry "string " plus the key, so "Quit" finds "string quit". When
    // nothing is found the text becomes the key itself.
    const struct {
        const char* key;
        std::string expected;
        bool found;
    } cases[] = {
        {"absent", "absent", false},
        {"hello", "Hello", true},               // stops at '#', drops CR LF
        {"blanks", "Hello  ", true},            // blanks at the end stay
        {"Quit", "Leave", true},                // names ignore case
        {"lines", "one\r\ntwo\n\nthree", true}, // inner line breaks stay
        {"empty", "empty", false},              // an empty entry counts as missing
        {"hash", "", true},                     // an entry that starts with '#' has an empty text
        {"no end", "no line end", true},
    };
    // The text ends at '#' and loses its closing line breaks: in "lines" the "\r\n\n" before the
    // '#' goes, while the breaks between the words stay.
    const std::string path = WriteArchive("texts.res", {{"string hello", "Hello\r\n#more text"},
                                                        {"string blanks", "Hello  \r\n\r\n"},
                                                        {"string quit", "Leave"},
                                                        {"string lines", "one\r\ntwo\n\nthree\r\n\n#"},
                                                        {"string empty", ""},
                                                        {"string hash", "#x"},
                                                        {"string no end", "no line end"}});
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive(path));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string text = "stale";
        EXPECT_EQ(texts.GetString(c.key, text), c.found);
        EXPECT_EQ(text, c.expected);
    }
}

// Trail bytes must stay out of every rule that looks at single bytes: line ends, blanks, '#' and
// lower-casing. If the trail byte 0x41 were lowered to 0x61, the key "#quest \x81\x61" would stop
// at the first of its two lines, and Peek would show the wrong one.
TEST_F(CTextManagerTest, ReadsFollowTheLineWordSectionAndCodePageRules) {
    // A one-word key is compared as it stands with the first word: "#position" passes
    // "#positions", "#Position" and the comment "##position" and stops at "#position 1 2". For a
    // key of two words the line's case is ignored but the key's is not, so "#quest Alpha" matches
    // nothing while "#quest alpha" finds "#QUEST Alpha more words". In a two-byte code page a lead
    // byte takes the next byte with it: 0x81 0x23 is one character in 932, but in 1252 the 0x23 is
    // a '#' and ends the body.
    const SReadCase cases[] = {
        {"two blanks and a tab between words", "one  two\tthree\r\nnext", 1252, Words, "one|two|three"},
        {"last line without a line end", "first\n  a b\t c", 1252, InOrder({Words, Words, Words}),
         "first/a|b|c/<end>"},
        {"a line of blanks has no words", " \t \r\nx", 1252, Words, ""},
        {"line read stops at CR and passes comments", "abc\r\n## note\n##\ndef", 1252,
         InOrder({Line, Line, Line}), "abc/def/<end>"},
        {"line read without advance stays", "abc\ndef", 1252, InOrder({Peek, Line, Line}), "abc/abc/def"},
        {"comment after a header is passed", "intro\n#screen\n## about it\n  ## and this\nvalue 1\n", 1252,
         InOrder({[](CTextManager& t) { return Found(t.FindSection()); }, Peek, Skip, Words}),
         "found/#screen/next/value|1"},
        {"header search ignores comments", "## #no\ntext\n", 1252,
         InOrder({[](CTextManager& t) { return Found(t.FindSection()); }, Line}), "none/<end>"},
        {"one-word key matches only the exact first word",
         "#positions\n#Position\n##position\n#position 1 2\nbody", 1252,
         InOrder({[](CTextManager& t) { return Found(t.FindSection("#position")); }, Peek}),
         "found/#position 1 2"},
        {"two-word key with a capital never matches", "#quest Alpha\n#quest alpha\n", 1252,
         InOrder({[](CTextManager& t) { return Found(t.FindSection("#quest Alpha")); }, Line}), "none/<end>"},
        {"lower-case key matches any case and further words", "x\n#zone alpha\n#QUEST Alpha more words\nbody",
         1252,
         InOrder({[](CTextManager& t) { return Found(t.FindSection("#quest alpha")); }, Peek, Skip, Line}),
         "found/#QUEST Alpha more words/next/body"},
        {"key with more words than the line", "#quest\n#quest a b\n", 1252,
         InOrder({[](CTextManager& t) { return Found(t.FindSection("#quest a b")); }, Peek}),
         "found/#quest a b"},
        {"'#' inside a body ends it", "some text # more", 1252, InOrder({Body, Peek}), "some text /# more"},
        {"932 trail byte 0x23 does not end a body", "\x81\x23 body#rest", 932, Body, "\x81\x23 body"},
        {"1252 has no trail bytes", "\x81\x23 body#rest", 1252, Body, "\x81"},
        {"936 trail byte 0x23 does not end a body", "\xB0\x23#", 936, Body, "\xB0\x23"},
        {"932 trail byte 0x0A is no line end", "\x81\nA\nB", 932,
         InOrder({[](CTextManager& t) { return std::string(t.SkipLine() ? "passed" : "end"); }, Line}),
         "passed/B"},
        {"949 trail bytes are no blanks or tabs", "\xB0 \xB0\tx y", 949, Words, "\xB0 \xB0\tx|y"},
        {"peeked word keeps a trail blank", "\x81 x y", 932,
         [](CTextManager& t) {
             // In 932 the pair 0x81 0x20 is one character, so the word goes on through x and ends
             // at the blank before y.
             std::string word;
             t.PeekWord(word);
             return word;
         },
         "\x81 x"},
        {"a lead byte at the end stands alone", "ab\x81", 932, Body, "ab\x81"},
        {"lower-casing leaves trail bytes", "#quest \x81\x41\n#quest \x81\x61\n", 932,
         InOrder({[](CTextManager& t) { return Found(t.FindSection("#quest \x81\x61")); }, Peek}),
         "found/#quest \x81\x61"},
        {"a string lookup between open and reads leaves no entry", "line one\nline two", 1252,
         [](CTextManager& t) {
             std::string text;
             // The lookup leaves no entry open, even for an absent key, so code that mixes
             // GetString with reads must open its entry again.
             t.GetString("anything", text);
             CStringArray words;
             std::string word;
             std::string seen = std::to_string(t.ReadLine(text, true));
             seen += std::to_string(t.ReadWords(words, false));
             seen += std::to_string(t.PeekWord(word));
             seen += std::to_string(t.ReadText(text, true));
             return seen + "/" + text;
         },
         "0000/"},
    };
    for (const SReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteArchive("reads.res", {{"entry", c.entry}});
        CTextManager texts;
        texts.SetCodePage(c.codePage);
        ASSERT_TRUE(texts.AddArchive(path));
        ASSERT_TRUE(texts.OpenEntry("entry"));
        EXPECT_EQ(c.read(texts), c.expected);
    }
}

TEST_F(CTextManagerTest, ReadsAtTheEndAnswerFalseAndEmpty) {
    const std::string path = WriteArchive("texts.res", {{"empty", ""}, {"one", "x"}});
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive(path));
    for (const char* name : {"empty", "missing", "one"}) {
        SCOPED_TRACE(name);
        // Three ways to stand at an end: an entry without text, no entry at all, and an entry
        // whose only line has been skipped.
        if (texts.OpenEntry(name)) texts.SkipLine();
        std::string text = "stale";
        CStringArray words = {"stale"};
        EXPECT_FALSE(texts.ReadLine(text, true));
        EXPECT_EQ(text, "");
        EXPECT_FALSE(texts.ReadText(text, true));
        EXPECT_EQ(text, "");
        EXPECT_FALSE(texts.ReadWords(words, true));
        EXPECT_TRUE(words.empty());
        EXPECT_FALSE(texts.FindSection("#zone"));
        EXPECT_FALSE(texts.FindSection("#zone a"));
    }
}

TEST_F(CTextManagerTest, ArchivesAreSearchedInOrderAndKeptOncePerPath) {
    const std::string first =
        WriteArchive("first.res", {{"string key", "from first"}, {"string one", "only first"}});
    const std::string second = WriteArchive("second.res", {{"string key", "from second"}});
    std::string upper = first;
    upper.replace(upper.rfind("first.res"), 9, "FIRST.RES");
    const std::string missing = (m_folder / "missing.res").string();

    CTextManager texts;
    EXPECT_TRUE(texts.AddArchive(first));
    EXPECT_TRUE(texts.AddArchive(second));
    EXPECT_TRUE(texts.AddArchive(first));
    EXPECT_EQ(texts.GetArchiveCount(), 2u);
    // Paths are compared byte for byte: another spelling is another archive.
    EXPECT_TRUE(texts.AddArchive(upper));
    EXPECT_EQ(texts.GetArchiveCount(), 3u);
    // A missing file stays listed and answers nothing.
    EXPECT_FALSE(texts.AddArchive(missing));
    EXPECT_EQ(texts.GetArchiveCount(), 4u);

    std::string text;
    EXPECT_TRUE(texts.GetString("key", text));
    EXPECT_EQ(text, "from first");
    // Both spellings have to go, since either one would still answer "from first". The second
    // archive and the missing file remain.
    texts.RemoveArchive(first);
    texts.RemoveArchive(upper);
    EXPECT_EQ(texts.GetArchiveCount(), 2u);
    EXPECT_TRUE(texts.GetString("key", text));
    EXPECT_EQ(text, "from second");
    EXPECT_FALSE(texts.GetString("one", text));
    EXPECT_EQ(text, "one");
    texts.RemoveArchive("not listed");
    EXPECT_EQ(texts.GetArchiveCount(), 2u);
    EXPECT_TRUE(texts.HasEntry("STRING KEY"));
    texts.Destroy();
    EXPECT_EQ(texts.GetArchiveCount(), 0u);
    EXPECT_FALSE(texts.HasEntry("string key"));
}

TEST_F(CTextManagerTest, ListEntriesMatchesPatternsArchiveByArchive) {
    const std::string first =
        WriteArchive("first.res", {{"pers Alice", "a"}, {"person x", "b"}, {"string pers", "c"}});
    const std::string second =
        WriteArchive("second.res", {{"PERS bob", "d"}, {"pers carl", "e"}, {"zone x", "f"}});
    CTextManager texts;
    texts.AddArchive(first);
    texts.AddArchive((m_folder / "missing.res").string());
    texts.AddArchive(second);
    CStringArray names = {"stale"};
    // The pattern covers the whole name and ignores case: its blank keeps out "person x" and its
    // start keeps out "string pers". The listed names keep their own spelling.
    texts.ListEntries(names, "pers *");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "pers Alice");
    // Entries of the first archive come first, but the order inside an archive is left open, hence
    // the sort from the second name on. Capitals sort before small letters, which puts "PERS bob"
    // ahead.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names[1], "PERS bob");
    EXPECT_EQ(names[2], "pers carl");
    texts.ListEntries(names, "?one ?");
    EXPECT_EQ(Join(names), "zone x");
    texts.ListEntries(names, "nothing*");
    EXPECT_TRUE(names.empty());
}

TEST_F(CTextManagerTest, FontCharSetSettingPicksTheCodePage) {
    const std::string path = WriteArchive("texts.res", {{"string key", "\x81\x23yes#no"}});
    // The settings outlive this test, so the value is put back at the end. The loop uses EXPECT
    // only: a failed ASSERT would leave the test before that.
    const std::string saved = GetSettings().fontCharSet;
    const struct {
        const char* charSet;
        std::string expected;
    } cases[] = {{"english", "\x81"}, {"japanese", "\x81\x23yes"}, {"klingon", "\x81"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charSet);
        // Set before the manager is made, because the first lookup comes without a call of Create.
        // An unknown name such as "klingon" gives the same reading as "english".
        GetSettings().fontCharSet = c.charSet;
        CTextManager texts;
        texts.AddArchive(path);
        std::string text;
        texts.GetString("key", text);
        EXPECT_EQ(text, c.expected);
        // Create reads the setting again.
        GetSettings().fontCharSet = "english";
        texts.Create();
        texts.GetString("key", text);
        EXPECT_EQ(text, "\x81");
    }
    GetSettings().fontCharSet = saved;
}

TEST_F(CTextManagerTest, ReleasedEntryDataGoesBackToTheArchiveThatGaveItOut) {
    CTextManager texts;
    texts.AddArchive(WriteArchive("first.res", {{"string a", "alpha"}}));
    texts.AddArchive(WriteArchive("second.res", {{"string b", "beta"}}));
    ASSERT_TRUE(texts.OpenEntry("string a"));
    // The address names the block to ReleaseEntryData. Opening another entry does not give this
    // one back, so it is still held further down.
    const void* alpha = texts.GetEntryText().data();
    ASSERT_TRUE(texts.OpenEntry("string b"));
    // A second open adds a second hold on the same block, and each hold needs its own release.
    ASSERT_TRUE(texts.OpenEntry("string b"));
    const void* beta = texts.GetEntryText().data();

    EXPECT_TRUE(texts.ReleaseEntryData(alpha));
    std::string line;
    EXPECT_TRUE(texts.ReadLine(line, false)) << "another entry's block leaves the current entry";
    EXPECT_EQ(line, "beta");
    EXPECT_FALSE(texts.ReleaseEntryData(alpha)) << "the first archive freed its one hold";

    // Opened twice: held twice by the second archive.
    EXPECT_TRUE(texts.ReleaseEntryData(beta));
    // One hold is still left here, yet the entry is already forgotten: releasing the current block
    // ends reading from it.
    EXPECT_FALSE(texts.ReadLine(line, false)) << "the current entry's block may be freed: it is forgotten";
    EXPECT_TRUE(texts.ReleaseEntryData(beta));
    EXPECT_FALSE(texts.ReleaseEntryData(beta));

    // The same letters at another address: blocks are told apart by address, not by content.
    const char unrelated[] = "beta";
    EXPECT_FALSE(texts.ReleaseEntryData(unrelated));
    EXPECT_FALSE(texts.ReleaseEntryData(nullptr));
    ASSERT_TRUE(texts.OpenEntry("string b")) << "a released entry is read again from its archive";
    EXPECT_TRUE(texts.ReadLine(line, false));
    EXPECT_EQ(line, "beta");
}

TEST_F(CTextManagerTest, CloseArchivesLeavesAStoreWithoutArchivesOrEntry) {
    const std::string path = WriteArchive("texts.res", {{"string key", "text"}});
    CTextManager texts;
    texts.AddArchive(path);
    ASSERT_TRUE(texts.OpenEntry("string key"));
    // Closing drops the archives, their paths and the open entry together, and the manager stays
    // usable: the same path can be added again.
    texts.CloseArchives();
    EXPECT_EQ(texts.GetArchiveCount(), 0u);
    std::string text;
    EXPECT_FALSE(texts.ReadText(text, true)) << "no entry of a closed archive stays current";
    EXPECT_FALSE(texts.GetString("key", text));
    EXPECT_TRUE(texts.AddArchive(path)) << "the path is no longer listed: it opens anew";
    EXPECT_TRUE(texts.GetString("key", text));
    EXPECT_EQ(text, "text");
}

TEST_F(CTextManagerTest, WideEntriesAreReadInTheStoresCodePage) {
    using namespace std::string_literals;
    // Builds an entry with its byte-order mark, low byte first: "Hi" becomes FF FE 48 00 69 00.
    // The two bytes are appended as a list, which keeps the zeros.
    const auto le = [](std::u16string_view text) {
        std::string bytes = "\xFF\xFE";
        for (char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        return bytes;
    };
    const auto be = [](std::u16string_view text) {
        std::string bytes = "\xFE\xFF";
        for (char16_t unit : text) bytes += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
        return bytes;
    };
    // The s suffix keeps zero bytes in a literal: without it "\x00\xDC" would be empty and the
    // lone surrogate lost. An entry with only the mark is valid and empty, while a missing mark,
    // half a unit or an unpaired surrogate gives null. A character the code page lacks becomes one
    // '?', even when it takes two units.
    const struct {
        const char* what;
        std::string bytes;
        int codePage;
        const char* expected; // null: no text
    } cases[] = {
        {"little-endian", le(u"Hi\r\nyou"), 1252, "Hi\r\nyou"},
        {"big-endian", be(u"Hi"), 1252, "Hi"},
        {"code page letters", le(u"\u00E9\u20AC"), 1252, "\xE9\x80"},
        {"a character the code page lacks", le(u"a\u4E2Db"), 1252, "a?b"},
        {"a surrogate pair is one character", le(u"a\U0001F600b"), 1252, "a?b"},
        {"two-byte code page", le(u"\u3042x"), 932, "\x82\xA0x"},
        {"the mark alone", le(u""), 1252, ""},
        {"no byte-order mark", "H\0i\0"s, 1252, nullptr},
        {"half a unit at the end", le(u"Hi") + "x", 1252, nullptr},
        {"a low surrogate alone", le(u"a") + "\x00\xDC"s, 1252, nullptr},
        {"a high surrogate at the end", le(u"a") + "\x3D\xD8"s, 1252, nullptr},
        {"a high surrogate before a letter", le(u"a") + "\x3D\xD8"s + "b\0"s, 1252, nullptr},
        {"a single byte", "\xFF", 1252, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTextManager texts;
        texts.SetCodePage(c.codePage);
        texts.AddArchive(WriteArchive("wide.res", {{"text", c.bytes}}));
        // The capture spans this one read, so it holds only what that read reports. The entry is
        // stored as "text", and the message must show the name as asked for.
        testing::internal::CaptureStderr();
        const CTextBuffer text = texts.ReadWideEntry("TEXT");
        const std::string told = testing::internal::GetCapturedStderr();
        if (c.expected) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text.get()), c.expected);
            EXPECT_EQ(told, "");
        } else {
            EXPECT_EQ(text, nullptr);
            EXPECT_NE(told.find("\"TEXT\""), std::string::npos) << told;
        }
        EXPECT_TRUE(texts.ReadWideEntry("missing") == nullptr);
    }
}

TEST_F(CTextManagerTest, FreeTextGivesBackAWideEntrysBuffer) {
    CTextManager texts;
    // The length is given because the bytes contain zeros: without it the string would end after
    // FF FE 6F.
    texts.AddArchive(WriteArchive("wide.res", {{"text", std::string("\xFF\xFEo\0k\0", 6)}}));
    // After release the raw pointer is the only owner, so the buffer must go back through
    // FreeText.
    char* text = texts.ReadWideEntry("text").release();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ok");
    // The sanitizer tells when the buffer is given back in a way it was not made.
    CTextManager::FreeText(text);
    CTextManager::FreeText(nullptr);
}
