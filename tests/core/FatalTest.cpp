/*
 * Checks the fatal error path and the texts it prints. Since reporting a fatal error ends the
 * process, those calls run as death tests in a child process, where the exit code and standard
 * error are matched. The formatting, the error names and the animation descriptions are also
 * called directly and compared as strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Fatal.h"

TEST(FatalReport, DeathShowsTextAndExitsWithMinusOne) {
    // An exit status keeps only the low eight bits, so -1 is seen as 255. The last argument is a
    // pattern searched for in the output, hence the escaped dot.
    EXPECT_EXIT(ReportFatalError("CBaseManager::RegisterInstant.\n Can't find first free key.\n"),
                testing::ExitedWithCode(255), "CBaseManager::RegisterInstant\\.");
}

TEST(FatalReport, LongTextIsCutTo1023Characters) {
    std::string longText(3000, 'x');
    std::string formatted = FormatLimitedF("%s", longText.c_str());
    EXPECT_EQ(formatted.size(), 1023u);
    EXPECT_EXIT(ReportFatalError("%s%s", "CLong::Text.", longText.c_str()), testing::ExitedWithCode(255),
                "CLong::Text\\.x+");
}

TEST(FatalReport, D3DErrorAppendsCodeAndName) {
    EXPECT_EXIT(ReportFatalD3DError(0x887602F9, "Can't draw."), testing::ExitedWithCode(255),
                "Can't draw\\. \\(0x887602F9\\) Attempts to call rendering methods");
    // Building the exception does not end the process, so the full text, including its second
    // line, can be compared here.
    CDXException error = CDXException::CDXExceptionWithCode(0x887602F9, "Can't draw.");
    EXPECT_EQ(error.GetText(),
              "Can't draw. (0x887602F9) Attempts to call rendering methods when a scene is not in "
              "progress!\nCall BeginScene() first.\n");
    EXPECT_EQ(error.GetCode(), 0x887602F9u);
}

TEST(FatalReport, ErrorTexts) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "No error.\n"},
        {0x12345678, "Unrecognized error value.\n"},
        {0x8876017C, "DirectDraw does not have enough memory to perform the operation.\n"},
        {0x887602BC, "D3DERR_BADMAJORVERSION\n"},
        {0x88760826, "D3DERR_CONFLICTINGTEXTUREPALETTE\n"},
        {0x88760091, "The pixel format was invalid as specified.\n"},
    };
    for (const Case& c : cases) EXPECT_STREQ(GetDXErrorText(c.code), c.text) << std::hex << c.code;
}

TEST(FatalReport, AnimationCodeDescription) {
    EXPECT_EQ(DescribeAnimationCode(0), "State Neutral. Action Unknown. Stage Unique. Weapons: ");
    // Here 0x800000 equals 2u << 22 and gives LookAround beside Action Idle; the next case puts 3
    // at the same position and gives Special3 beside Action Special. The low bits 0x21 are two
    // flags and list two weapons.
    EXPECT_EQ(DescribeAnimationCode(0x10000u | 0x180000u | 0x800000u | (2u << 30) | 0x21u),
              "State Attack. Action Idle. Modifier LookAround. Stage Cycle. Weapons: sword, bow, ");
    EXPECT_EQ(DescribeAnimationCode(0x040000u | (3u << 22)),
              "State Neutral. Action Special. Modifier Special3 "
              "Stage Unique. Weapons: ");
}
