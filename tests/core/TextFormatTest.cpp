/*
 * Checks that FormatChecked works all or nothing: either every conversion fits its argument and
 * the text is filled in, or the format comes back unchanged. One overload writes to a string and
 * returns whether it filled the text, the other returns the text itself. The table covers the
 * first, and the width limit test uses the second.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TextFormat.h"

namespace {

struct SFormatCase {
    const char* format;
    std::vector<CFormatArg> args;
    std::string expected;
    // The expected return value. Where it is false, the expected text equals the format.
    bool filled;
};

} // namespace

TEST(TextFormat, FillsConversionsThatFitTheirArguments) {
    const std::string owned = "owned";
    // The argument's own width counts: -1 as int prints 4294967295 under %u, as int64_t
    // 18446744073709551615. A negative star width aligns left, so -3 with 7 gives "7" and two
    // spaces. Spare arguments are ignored, but one misfit leaves even the fitting conversions
    // unfilled. INT64_MIN as a width is a special case, since its negation doesn't fit in 64 bits.
    const SFormatCase cases[] = {
        {"plain", {}, "plain", true},
        {"%s and %s", {"label", std::string_view("name")}, "label and name", true},
        {"%s x%d", {owned, 3}, "owned x3", true},
        {"%i|%5d|%-5d|%05d|%+d", {-7, 42, 42, 42, 42}, "-7|   42|42   |00042|+42", true},
        {"%u %x %X %#x %o", {-1, 255, 255u, 255, 8}, "4294967295 ff FF 0xff 10", true},
        {"%u", {int64_t{-1}}, "18446744073709551615", true},
        {"%d", {INT64_MAX}, "9223372036854775807", true},
        {"%ld %lu %hd %lld", {5, 6u, 7, 8}, "5 6 7 8", true},
        {"%f|%.2f|%8.3f|%-8.1f|%.0f",
         {1.5, 2.345f, 3.14159, 2.0, 2.5},
         "1.500000|2.35|   3.142|2.0     |2",
         true},
        {"%e %g", {1234.5, 0.0001}, "1.234500e+03 0.0001", true},
        {"%c%c", {'o', 107}, "ok", true},
        {"100%% of %s", {"it"}, "100% of it", true},
        {"%5s|%-5s|%.2s|%8.3s", {"ab", "ab", "abcdef", "abcdef"}, "   ab|ab   |ab|     abc", true},
        {"%*d|%-*d|%.*f", {4, 7, 3, 7, 1, 2.25}, "   7|7  |2.2", true},
        {"%*d", {-3, 7}, "7  ", true},
        {"%s", {std::string_view("a\0b", 3)}, std::string("a\0b", 3), true},
        {"%s %s", {"left", "over", "unused", 5}, "left over", true},
        // Mismatched, missing or unknown conversions leave the text as it stands.
        {"%s %s x%s", {"label", "name", 2}, "%s %s x%s", false},
        {"%d", {"text"}, "%d", false},
        {"%s", {12}, "%s", false},
        {"%f", {12}, "%f", false},
        {"%d", {1.5}, "%d", false},
        {"%s %s", {"one"}, "%s %s", false},
        {"%n", {5}, "%n", false},
        {"%p", {5}, "%p", false},
        {"%1$s", {"a"}, "%1$s", false},
        {"trailing %", {}, "trailing %", false},
        {"%-", {1}, "%-", false},
        {"%.", {1}, "%.", false},
        {"%l", {1}, "%l", false},
        {"%*d", {"w", 1}, "%*d", false},
        {"%*d", {5}, "%*d", false},
        {"%2000d", {1}, "%2000d", false},
        {"%.2000f", {1.0}, "%.2000f", false},
        {"%99999999999999999999d", {1}, "%99999999999999999999d", false},
        {"%*d", {5000, 1}, "%*d", false},
        {"%*d", {-5000, 1}, "%*d", false},
        {"%*d", {INT64_MIN, 1}, "%*d", false},
    };
    for (const SFormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        // The old content must go in both outcomes, also when the format is refused.
        std::string out = "stale";
        EXPECT_EQ(FormatChecked(out, c.format, c.args), c.filled);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(TextFormat, WideFieldsStayWithinTheLimit) {
    // 1024 is the largest width and precision accepted; 1025 is refused below. The number is
    // already longer than its width, so it gets no padding.
    const std::string filled = FormatChecked("%1024.1024f|%-1024s|", {1e308, "x"});
    // 309 integer digits, the point, 1024 decimals; then a padded text.
    EXPECT_EQ(filled.size(), 309u + 1u + 1024u + 1u + 1024u + 1u);
    EXPECT_EQ(filled.substr(0, 3), "100");
    EXPECT_EQ(FormatChecked("%1025d", {1}), "%1025d");
}
