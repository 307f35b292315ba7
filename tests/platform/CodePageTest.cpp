#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

using namespace platform;

TEST(CodePage, EveryByteSurvivesARoundTrip) {
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = Cp1252ToUnicode(static_cast<uint8_t>(b));
        auto back = UnicodeToCp1252(cp);
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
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
    for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.in), c.out) << c.in;
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD", '_'), "_");
}
