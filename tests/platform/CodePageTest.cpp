/*
 * Checks the conversions between code page 1252, Unicode and UTF-8, and the helpers for
 * double-byte code pages. The latter run from picking a page by its character set name, through
 * finding lead bytes and measuring characters, to encoding code points in the chosen page. Most
 * tests walk a table of cases and print the failing one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"

using namespace platform;

TEST(CodePage, EveryByteSurvivesARoundTrip) {
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = Cp1252ToUnicode(static_cast<uint8_t>(b));
        auto back = UnicodeToCp1252(cp);
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
    // The string starts with a zero byte, so both conversions have to go by length and not stop at
    // a terminator.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(CodePage, KnownCharacters) {
    struct Case {
        uint8_t byte;
        char32_t cp;
    } cases[] = {{'A', U'A'},       {0x80, U'\u20AC'}, {0x85, U'\u2026'}, {0x9F, U'\u0178'},
                 {0xA0, U'\u00A0'}, {0xE9, U'\u00E9'}, {0xFF, U'\u00FF'}, {0x81, U'\u0081'}};
    // 0x81 has no glyph in the code page and maps to the control character of the same number,
    // which lets it survive the round trip above.
    for (const Case& c : cases) {
        EXPECT_EQ(Cp1252ToUnicode(c.byte), c.cp);
        EXPECT_EQ(UnicodeToCp1252(c.cp), c.byte);
    }
    EXPECT_FALSE(UnicodeToCp1252(U'\u0080').has_value()); // a C1 control the code page gives a glyph
    EXPECT_FALSE(UnicodeToCp1252(U'\u4E2D').has_value());
    EXPECT_EQ(Cp1252ToUtf8("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(CodePage, MalformedUtf8BecomesReplacements) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"\x80", "?"},
        {"\xC0\xAF", "??"},           // overlong slash
        {"\xE2\x82", "??"},           // cut short
        {"\xF4\x90\x80\x80", "????"}, // above U+10FFFF
        {"a\xFFz", "a?z"},
    };
    // Each byte of a malformed sequence gets its own '?': the two bytes of the cut-short sequence
    // give two.
    for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.in), c.out) << c.in;
    // These three bytes are well formed and make one character that the code page lacks, so there
    // is one replacement.
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD", '_'), "_");
}

TEST(CodePage, CharSetNamesPickCodePages) {
    const struct {
        const char* name;
        int codePage;
    } cases[] = {
        {"english", 1252},
        {"", 1252},
        {"Japanese", 932},
        {"JAPANESE", 932},
        {"chinese", 936},
        {"Chinese-Simplified", 936},
        {"korean", 949},
        {"chinese-traditional", 950},
        {"cht", 950},
        {"Japanese_Japan.932", 932},
        {"Korean_Korea.949", 949},
        {"russian", 1252},
        {"x.1251", 1252},
        {"x.", 1252},
        {"x.99999999999", 1252},
        {"japanese ", 1252},
    };
    // Case is ignored, but the rest of the name must match exactly, as the trailing blank shows. A
    // number after the dot counts only if it is a supported page; 1251, no digits or a number too
    // large for 32 bits fall back to 1252.
    for (const auto& c : cases) EXPECT_EQ(CodePageOfCharSet(c.name), c.codePage) << c.name;
}

TEST(CodePage, LeadBytesFollowTheStandardRanges) {
    // The edges of each lead range, with the bytes just outside them.
    const struct {
        int codePage;
        std::vector<int> leads;
        std::vector<int> others;
    } cases[] = {
        {1252, {}, {0x00, 0x23, 0x7F, 0x80, 0x81, 0x9F, 0xE0, 0xFE, 0xFF}},
        {932, {0x81, 0x9F, 0xE0, 0xFC}, {0x00, 0x23, 0x80, 0xA0, 0xDF, 0xFD, 0xFF}},
        {936, {0x81, 0xA0, 0xFE}, {0x00, 0x23, 0x7F, 0x80, 0xFF}},
        {949, {0x81, 0xFE}, {0x20, 0x80, 0xFF}},
        {950, {0x81, 0xFE}, {0x0A, 0x80, 0xFF}},
        {437, {}, {0x81, 0xB0, 0xFE}},
    };
    for (const auto& c : cases) {
        for (int byte : c.leads)
            EXPECT_TRUE(IsLeadByte(c.codePage, static_cast<uint8_t>(byte))) << c.codePage << " " << byte;
        for (int byte : c.others)
            EXPECT_FALSE(IsLeadByte(c.codePage, static_cast<uint8_t>(byte))) << c.codePage << " " << byte;
    }
}

TEST(CodePage, CharactersAreOneOrTwoBytesNeverPastTheEnd) {
    // In 932 the pair at position 1 counts as two bytes though 0x23 is no valid trail byte. The
    // last 0x81 has no follower and counts as one, and positions at or past the end give 0.
    const std::string text = "a\x81\x23\x81";
    const struct {
        int codePage;
        size_t position;
        size_t length;
    } cases[] = {
        {932, 0, 1}, {932, 1, 2}, {932, 2, 1}, {932, 3, 1}, {932, 4, 0}, {932, 9, 0}, {1252, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharLengthAt(c.codePage, text, c.position), c.length) << c.codePage << " " << c.position;
}

TEST(CodePage, CodePointsAreEncodedInEachCodePageAndMissingOnesReplaced) {
    const struct {
        int codePage;
        std::u32string text;
        std::string expected;
    } cases[] = {
        {1252, U"a\u00E9\u20AC", "a\xE9\x80"},
        {1252, U"\u3042\U0001F600", "??"},
        {932, U"a\u3042", "a\x82\xA0"},
        {936, U"\u4E2D", "\xD6\xD0"},
        {949, U"\uD55C", "\xC7\xD1"},
        {950, U"\u4E2D", "\xA4\xA4"},
        {932, U"x\U0001F600y", "x?y"},
    };
    // The text is UTF-32, so U+1F600 is a single element and leaves a single '?'.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeInCodePage(c.codePage, c.text), c.expected) << c.codePage;
    EXPECT_EQ(EncodeInCodePage(1252, U"\u3042", '#'), "#") << "the replacement byte is the caller's";
}
