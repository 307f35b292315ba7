/*
 * Checks string helpers against small tables of inputs and exact results: splitting and joining,
 * in-place replacement, tokenizing, and strings stored with a four-byte length prefix. Output
 * arguments often start with old contents, which shows whether a call replaces, extends or keeps
 * them. The prefixed readers take a span as a cursor and move it past what they consumed, so its
 * remaining size is checked along with the text. String arrays are written through a memory stream
 * and read back from its bytes.
 */
#include <gtest/gtest.h>

#include "core/Stream.h"
#include "core/Strings.h"

// Pieces are trimmed of spaces and tabs, and SplitString returns one empty piece for empty text.
// The skipping variant judges emptiness before trimming: "a,  ,b" keeps its middle piece, which
// only then becomes "".
TEST(Strings, Splitting) {
    struct Case {
        const char* text;
        bool skipEmpty;
        CStringArray expected;
    } cases[] = {
        {"", false, {""}},
        {"a, b,", false, {"a", "b", ""}},
        {" a\t,   , b ", false, {"a", "", "b"}},
        {",a,,b,", true, {"a", "b"}},
        {"a,  ,b", true, {"a", "", "b"}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        CStringArray out{"stale"};
        if (c.skipEmpty)
            SplitStringSkipEmpty(c.text, out, ',');
        else
            SplitString(c.text, out, ',');
        EXPECT_EQ(out, c.expected) << "'" << c.text << "'";
    }
    CStringArray nested;
    SplitStringNested("f(a,b),c", nested, ',', '(', ')');
    EXPECT_EQ(nested, (CStringArray{"f(a,b)", "c"}));
}

TEST(Strings, CommandLineKeepsQuotedWords) {
    CStringArray out;
    SplitCommandLine("give \"a b\" c", out);
    EXPECT_EQ(out, (CStringArray{"give", "\"a b\"", "c"}));
    SplitCommandLine("   ", out);
    EXPECT_TRUE(out.empty());
    // Quotes may open and close inside a word. They suspend splitting at spaces but stay in the
    // output, while the two spaces before "end" produce no empty word.
    SplitCommandLine("say x\"y z\"w  end", out);
    EXPECT_EQ(out, (CStringArray{"say", "x\"y z\"w", "end"}));
}

TEST(Strings, JoinReplace) {
    std::string text;
    JoinStrings(text, {"one"}, ';');
    EXPECT_EQ(text, "one");
    JoinStrings(text, {"a", "", "b"}, ';');
    EXPECT_EQ(text, "a;;b");
    JoinStrings(text, {}, ';');
    EXPECT_EQ(text, "");

    text = "a\r\nb\r";
    RemoveCarriageReturns(text);
    EXPECT_EQ(text, "a\nb");
    ReplaceChar(text, '\n', '|');
    EXPECT_EQ(text, "a|b");
    text = "aaa";
    // Inserted text is not searched again; otherwise replacing "a" with "aa" would never finish.
    // Three matches give six letters.
    ReplaceString(text, "a", "aa");
    EXPECT_EQ(text, "aaaaaa");
    text = "x=";
    AppendInt(text, -3);
    AppendFloat(text, 1.5f);
    EXPECT_EQ(text, "x=-31.500000");
    size_t begin = 0, end = 0;
    // The range starts after the opening delimiter and ends at the closing one, so [2, 4) covers
    // "bc".
    ASSERT_TRUE(FindDelimitedRange("a[bc]d", "[", "]", begin, end));
    EXPECT_EQ(begin, 2u);
    EXPECT_EQ(end, 4u);
    EXPECT_FALSE(FindDelimitedRange("a[bc", "[", "]", begin, end));
}

// A delimiter at the end adds no empty token, unlike SplitString, but two in a row still produce
// one between them.
TEST(Strings, Tokenizer) {
    struct Case {
        const char* source;
        CStringArray tokens;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"single", {"single"}},
    };
    for (const Case& c : cases) {
        CStringTokenizer tokenizer(c.source, "\r\n");
        CStringArray got;
        for (const std::string* token = tokenizer.First(); token; token = tokenizer.Next())
            got.push_back(*token);
        EXPECT_EQ(got, c.tokens) << c.source;
    }
}

TEST(Strings, PrefixedStrings) {
    const uint8_t bytes[] = {5, 0, 0, 0, 'a', 'b', 0, 'x', 'y', 0xEE};
    std::span<const uint8_t> cursor(bytes);
    std::string text = "old";
    ASSERT_TRUE(ReadPrefixedString(text, cursor));
    // The prefix announces five bytes, but the text ends at the zero after "ab". The cursor still
    // skips all 4 + 5 bytes, leaving only 0xEE.
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(cursor.size(), 1u);

    const uint8_t empty[] = {0, 0, 0, 0};
    cursor = empty;
    text = "kept";
    // With length zero this variant leaves the old text alone, whereas ReadPrefixedString below
    // clears it.
    ASSERT_TRUE(ReadPrefixedStdString(text, cursor));
    EXPECT_EQ(text, "kept");
    cursor = empty;
    ASSERT_TRUE(ReadPrefixedString(text, cursor));
    EXPECT_EQ(text, "");

    // No terminating zero: all L bytes are the text.
    const uint8_t unterminated[] = {2, 0, 0, 0, 'h', 'i'};
    cursor = unterminated;
    ASSERT_TRUE(ReadPrefixedString(text, cursor));
    EXPECT_EQ(text, "hi");

    // A length beyond the bytes fails and leaves the cursor alone.
    const uint8_t truncated[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a'};
    cursor = truncated;
    EXPECT_FALSE(ReadPrefixedString(text, cursor));
    EXPECT_EQ(cursor.size(), sizeof truncated);

    CMemoryStream stream;
    WriteStringArray({"one", "", "three"}, stream);
    CStringArray back;
    cursor = stream.Bytes();
    ASSERT_TRUE(ReadStringArray(back, cursor));
    EXPECT_EQ(back, (CStringArray{"one", "", "three"}));
    EXPECT_TRUE(cursor.empty());
    std::vector<uint8_t> cut(stream.Bytes().begin(), stream.Bytes().end() - 1);
    cursor = cut;
    EXPECT_FALSE(ReadStringArray(back, cursor));
}

TEST(Strings, ConcatEqualsAndByteRanges) {
    EXPECT_EQ(ConcatString("orc", ".lnk"), "orc.lnk");
    EXPECT_EQ(ConcatString("", ""), "");
    struct SCase {
        std::string_view a, b;
        bool equal;
    };
    // The explicit length 3 is needed because a view built from the bare literal would stop at the
    // embedded zero, and both texts would then look equal.
    const SCase cases[] = {{"abc", "abc", true},
                           {"abc", "abd", false},
                           {"abc", "ab", false},
                           {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
                           {"", "", true}};
    for (const SCase& c : cases) EXPECT_EQ(StringEquals(c.a, c.b), c.equal) << c.a << " " << c.b;
    const uint8_t source[] = {1, 2, 3, 4};
    uint8_t destination[4] = {};
    // The return value points one past the last byte written, so an empty range returns the
    // destination itself.
    EXPECT_EQ(CopyByteRange(source + 1, source + 4, destination), destination + 3);
    EXPECT_EQ(destination[0], 2);
    EXPECT_EQ(destination[2], 4);
    EXPECT_EQ(CopyByteRange(source, source, destination), destination);
}
