/*
 * Feeds short RTF strings to ReadRtf and compares the returned document with expected text,
 * character counts, formats, tables and paragraph data. Most checks walk a table of cases, with
 * SCOPED_TRACE naming the case that fails. Text is checked first through PlainText, then the finer
 * structure: runs within paragraphs, and the font and colour tables that the runs refer to by
 * number. The tests share no state, so each string has to hold every table its control words use.
 */
#include "ui/RtfReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct STextCase {
    const char* name;
    // A std::string and not a pointer, because the case with the forty-letter control word is put
    // together at run time.
    std::string rtf;
    std::string text; // paragraph marks as '\n'
    // A paragraph mark counts as one character, as does a decoded escape, so in each case this
    // equals the length of text: "One\par" gives 4.
    int32_t characters;
    // False when the input ends inside a group or an escape, and also for input that is not RTF at
    // all, although the text read so far is still kept.
    bool complete;
};

// The text a reader keeps, with what it skips and how it counts characters.
TEST(RtfReaderTest, KeepsTheTextAndSkipsTheRest) {
    const std::vector<STextCase> cases = {
        {"paragraphs", R"({\rtf1 Hello\par World})", "Hello\nWorld", 11, true},
        {"final paragraph mark", R"({\rtf1 One\par})", "One\n", 4, true},
        {"escaped braces and backslash", R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d", 7, true},
        {"hex byte", R"({\rtf1 caf\'e9!})", "caf\xE9!", 5, true},
        {"hex byte in capitals", R"({\rtf1 \'C9t\'E9})", "\xC9t\xE9", 3, true},
        {"hex escape without digits drops the escape", R"({\rtf1 a\'zzb})", "azzb", 4, true},
        {"hex escape cut short", "{\\rtf1 a\\'e", "a", 1, false},
        {"unknown control word", R"({\rtf1 A\zork42 B})", "AB", 2, true},
        {"unknown control word with a negative number", R"({\rtf1 A\zork-7 B})", "AB", 2, true},
        {"control word delimited by a non-letter", R"({\rtf1 A\zork;B})", "A;B", 3, true},
        {"starred group", R"({\rtf1 a{\*\generator Writer 1.0;}b})", "ab", 2, true},
        {"starred group with nested groups", R"({\rtf1 a{\*\x{\y z}{w}}b})", "ab", 2, true},
        {"style sheet and information", R"({\rtf1{\stylesheet{\s0 Normal;}}{\info{\title T}}Body})", "Body",
         4, true},
        {"font and colour tables are not text",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Times New Roman;}}{\colortbl;\red255\green0\blue0;}x})",
         "x", 1, true},
        {"line and tab", R"({\rtf1 a\line b\tab c})", "a\vb\tc", 5, true},
        {"raw line ends are not text", "{\\rtf1 a\r\nb\nc}", "abc", 3, true},
        {"backslash before a line end is a paragraph", "{\\rtf1 a\\\nb}", "a\nb", 3, true},
        {"text after the closing brace", R"({\rtf1 in}out)", "in", 2, true},
        {"unclosed group keeps what was read", R"({\rtf1 abc)", "abc", 3, false},
        {"unicode with its fallback", R"({\rtf1 a\u8212?b})",
         "a\x97"
         "b",
         3, true},
        {"unicode with two fallback characters", R"({\rtf1\uc2 a\u233 xyb})",
         "a\xE9"
         "b",
         3, true},
        {"unicode beyond the code page", R"({\rtf1 \u20320?})", "?", 1, true},
        {"named characters", R"({\rtf1 \lquote x\rquote \emdash})", "\x91x\x92\x97", 4, true},
        {"binary data skipped", "{\\rtf1 a\\bin3 }{\\b}", "ab", 2, true},
        {"binary count beyond the end", "{\\rtf1 a\\bin99999 xyz", "a", 1, false},
        {"control word longer than the cap", "{\\rtf1 a\\" + std::string(40, 'q') + " b}", "ab", 2, true},
        {"plain text", "Hello\r\nWorld", "Hello\nWorld", 11, false},
        {"empty", "", "", 0, false},
    };
    for (const STextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CRtfDocument document = ReadRtf(c.rtf);
        EXPECT_EQ(document.PlainText(), c.text);
        EXPECT_EQ(document.characters, c.characters);
        EXPECT_EQ(document.complete, c.complete);
    }
}

// Groups nested past the cap end the reading; what came before stays, and the
// numbers of control words are held to their range.
TEST(RtfReaderTest, BoundsDepthAndNumbers) {
    std::string deep = "{\\rtf1 a";
    // The outer group uses one level of the cap, so kRtfMaxDepth - 1 of these x's are kept and the
    // last 11 are not.
    for (int i = 0; i < kRtfMaxDepth + 10; ++i) deep += "{x";
    deep += "}";
    const CRtfDocument nested = ReadRtf(deep);
    EXPECT_FALSE(nested.complete);
    // The outer group and the groups within the cap were read; the rest was not.
    EXPECT_EQ(nested.PlainText(), "a" + std::string(kRtfMaxDepth - 1, 'x'));

    // Each control word stands before the one letter it affects. The colour table begins with an
    // empty entry, so "\cf1" is the first real colour: red 1, green 2 and blue 3 make 0x030201.
    // 4294967296 is 2 to the power 32 and does not fit in 32 bits; it has to count as a missing
    // colour and not wrap to a valid one.
    const CRtfDocument sizes = ReadRtf(R"({\rtf1{\colortbl;\red1\green2\blue3;}\fs99999999999999999 a\fs1 b)"
                                       R"(\fs-5 c\fs50 d\fs e\cf1 f\cf4294967296 g\f-3 h})");
    struct SFormatCase {
        // The letter is the key to its run, which works because each letter occurs once in the
        // text.
        char byte;
        int32_t halfPoints;
        uint32_t colour;
        // -1 means that no font was chosen; a negative number after "\f" is raised to 0, as h
        // shows.
        int32_t font;
    };
    const std::vector<SFormatCase> expected = {
        {'a', kRtfMaxHalfPoints, 0, -1},
        {'b', kRtfMinHalfPoints, 0, -1},
        {'c', kRtfDefaultHalfPoints, 0, -1}, // not positive: the default
        {'d', 50, 0, -1},
        {'e', kRtfDefaultHalfPoints, 0, -1}, // "\fs" alone is the default too
        {'f', kRtfDefaultHalfPoints, 0x030201, -1},
        {'g', kRtfDefaultHalfPoints, 0, -1}, // no such colour: automatic
        {'h', kRtfDefaultHalfPoints, 0, 0},
    };
    // Fatal on a mismatch, since the loop below reads paragraphs[0] and expects to find each
    // letter.
    ASSERT_EQ(sizes.PlainText(), "abcdefgh");
    for (const SFormatCase& c : expected) {
        SCOPED_TRACE(c.byte);
        const SRtfRun* found = nullptr;
        // Searching by letter keeps the check independent of how the reader divides the text into
        // runs.
        for (const SRtfRun& run : sizes.paragraphs[0].runs)
            if (run.text.find(c.byte) != std::string::npos) found = &run;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->format.halfPoints, c.halfPoints);
        EXPECT_EQ(found->format.colour, c.colour);
        EXPECT_EQ(found->format.font, c.font);
    }
}

TEST(RtfReaderTest, ReadsTheFontAndColourTables) {
    // The font table mixes entries in their own groups with a bare one, and the starred group
    // inside the second must not leak into its name. In the last colour 300 is cut to 255 and -4
    // is raised to 0; with red in the low byte and blue 16 that gives 0x1000FF.
    const CRtfDocument document = ReadRtf(
        R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss\fcharset0 Arial;})"
        R"({\f1\froman{\*\panose 0203}Times New Roman;})"
        R"(\f7\fmodern Courier New;{\f9 Comic Strip}}{\colortbl;\red255\green0\blue0;\red0\green128\blue255;)"
        R"(\red300\green-4\blue16;}x})");
    // Fonts keep the order of the table, so index and number differ: the font numbered 7 is at
    // index 2. The count is fatal because the entries are indexed next.
    ASSERT_EQ(document.fonts.size(), 4u);
    EXPECT_EQ(document.fonts[0].number, 0);
    EXPECT_EQ(document.fonts[0].name, "Arial");
    EXPECT_EQ(document.fonts[1].name, "Times New Roman");
    EXPECT_EQ(document.fonts[2].number, 7);
    EXPECT_EQ(document.fonts[2].name, "Courier New");
    EXPECT_EQ(document.fonts[3].number, 9); // ended by its group instead of ';'
    EXPECT_EQ(document.fonts[3].name, "Comic Strip");
    EXPECT_EQ(document.defaultFont, 0);
    const std::vector<uint32_t> colours = {0x000000, 0x0000FF, 0xFF8000, 0x1000FF};
    EXPECT_EQ(document.colours, colours);

    struct SFaceCase {
        int32_t number;
        std::string_view face;
    };
    // FaceName looks a font up by its number, not its index. A font that is found but whose name
    // is not a known face gives Times New Roman, while a number that is not found goes to the
    // default font, here Arial.
    for (const SFaceCase& c : std::vector<SFaceCase>{{0, "Arial"},
                                                     {1, "Times New Roman"},
                                                     {7, "Courier New"},
                                                     {9, "Times New Roman"}, // unknown name
                                                     {-1, "Arial"},          // the default font
                                                     {5, "Arial"}}) {        // no such number: the default
        SCOPED_TRACE(c.number);
        EXPECT_EQ(document.FaceName(c.number), c.face);
    }
    // The match ignores case and returns the known spelling, not the one passed in.
    EXPECT_EQ(ResolveRtfFace("courier new"), "Courier New");
    EXPECT_EQ(ResolveRtfFace("ARIAL"), "Arial");
    EXPECT_EQ(ResolveRtfFace("Helvetica"), "Times New Roman");
    EXPECT_EQ(ResolveRtfFace(""), "Times New Roman");
}

// Character formats follow the control words and come back when a group closes;
// "\plain" resets them. Each run starts at its first character.
TEST(RtfReaderTest, FormatsFollowControlWordsAndGroups) {
    // Bold set in the outer group carries into the inner one, so c is bold, italic and underlined,
    // while d loses the last two when that group closes. After "\plain" the words that switch
    // underline and italic off change nothing, so i joins the run of h as "hi".
    const CRtfDocument document =
        ReadRtf(R"({\rtf1{\fonttbl\f0 Arial;\f1 Courier New;}{\colortbl;\red0\green0\blue255;})"
                R"(a{\b b{\i\ul c}\cf1 d}e\f1\fs40\b f\b0 g\plain h\ulnone\ul0\i0 i})");
    ASSERT_EQ(document.paragraphs.size(), 1u);
    const std::vector<SRtfRun>& runs = document.paragraphs[0].runs;
    struct SRunCase {
        std::string text;
        int32_t firstChar;
        // The initialisers below give font, half points and bold first and the colour last; 24
        // half points are 12 points.
        SRtfCharFormat format;
    };
    const std::vector<SRunCase> expected = {
        {"a", 0, {-1, 24, false, false, false, 0}}, {"b", 1, {-1, 24, true, false, false, 0}},
        {"c", 2, {-1, 24, true, true, true, 0}},    {"d", 3, {-1, 24, true, false, false, 0xFF0000}},
        {"e", 4, {-1, 24, false, false, false, 0}}, {"f", 5, {1, 40, true, false, false, 0}},
        {"g", 6, {1, 40, false, false, false, 0}},  {"hi", 7, {-1, 24, false, false, false, 0}},
    };
    ASSERT_EQ(runs.size(), expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(runs[i].text, expected[i].text);
        EXPECT_EQ(runs[i].firstChar, expected[i].firstChar);
        EXPECT_EQ(runs[i].format, expected[i].format);
    }
}

// The alignment in force at a paragraph's mark is the paragraph's; "\pard" resets it,
// and a last paragraph without a mark keeps the alignment of the outer group.
TEST(RtfReaderTest, ParagraphsTakeTheAlignmentAtTheirEnd) {
    // Alignment set inside a group ends with it: z is right aligned, but w is back at the centring
    // left by "\qc y".
    const CRtfDocument document = ReadRtf(
        R"({\rtf1 left\par\qc centre\par\pard plain\par\qr right\par\ql x\qc y\par{\qr z\par}w\qc tail})");
    struct SParagraphCase {
        std::string text;
        ERtfAlign align;
        bool hasMark;
        int32_t firstChar;
    };
    // Each firstChar counts the marks before it: "left" fills 0 to 3 and its mark is 4, so
    // "centre" starts at 5. "wtail" starts at 29 and has no mark, which gives the total of 34.
    const std::vector<SParagraphCase> expected = {
        {"left", ERtfAlign::kLeft, true, 0},      {"centre", ERtfAlign::kCenter, true, 5},
        {"plain", ERtfAlign::kLeft, true, 12},    {"right", ERtfAlign::kRight, true, 18},
        {"xy", ERtfAlign::kCenter, true, 24},     {"z", ERtfAlign::kRight, true, 27},
        {"wtail", ERtfAlign::kCenter, false, 29},
    };
    ASSERT_EQ(document.paragraphs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        // A paragraph may be spread over several runs, so their texts are joined before comparing.
        std::string text;
        for (const SRtfRun& run : document.paragraphs[i].runs) text += run.text;
        EXPECT_EQ(text, expected[i].text);
        EXPECT_EQ(document.paragraphs[i].align, expected[i].align);
        EXPECT_EQ(document.paragraphs[i].hasMark, expected[i].hasMark);
        EXPECT_EQ(document.paragraphs[i].firstChar, expected[i].firstChar);
    }
    EXPECT_EQ(document.characters, 34);
    // An empty paragraph keeps the format at its mark.
    const CRtfDocument empty = ReadRtf(R"({\rtf1 a\par\fs60\par b})");
    ASSERT_EQ(empty.paragraphs.size(), 3u);
    EXPECT_TRUE(empty.paragraphs[1].runs.empty());
    EXPECT_EQ(empty.paragraphs[1].markFormat.halfPoints, 60);
    EXPECT_EQ(empty.paragraphs[1].firstChar, 2);
}

} // namespace
