/*
 * Checks how a Windows-style message box style word is turned into buttons, an icon and a line
 * width for SDL. These parts are plain functions tested without opening a box. One test goes
 * through MessageBox itself with the SDL backend installed, and it runs only where no display is
 * announced in the environment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Dialog.h"
#include "platform/SdlDialog.h"

using namespace platform;

TEST(SdlDialog, ButtonsFollowTheStyle) {
    struct Case {
        unsigned style;
        std::vector<int> answers;
        int defaultAnswer;
        int escapeAnswer;
    } cases[] = {
        {MB_OK | MB_ICONSTOP, {IDOK}, IDOK, IDOK},
        {MB_OKCANCEL | MB_ICONWARNING, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_YESNO, {IDYES, IDNO}, IDYES, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
    };
    // A lone OK button is both default and escape. MB_OKCANCEL with MB_DEFBUTTON2 puts both roles
    // on Cancel.
    for (const Case& c : cases) {
        std::vector<SMessageBoxButton> buttons = MessageBoxButtons(c.style);
        std::vector<int> answers;
        int defaults = 0, escapes = 0;
        for (const SMessageBoxButton& b : buttons) {
            answers.push_back(b.answer);
            EXPECT_FALSE(b.text.empty());
            if (b.isDefault) {
                ++defaults;
                EXPECT_EQ(b.answer, c.defaultAnswer) << std::hex << c.style;
            }
            if (b.isEscape) {
                ++escapes;
                EXPECT_EQ(b.answer, c.escapeAnswer) << std::hex << c.style;
            }
        }
        EXPECT_EQ(answers, c.answers) << std::hex << c.style;
        // The role checks in the loop run only for flagged buttons, so without these counts a list
        // with no default or escape button would pass.
        EXPECT_EQ(defaults, 1);
        EXPECT_EQ(escapes, 1);
    }
}

TEST(SdlDialog, IconsFollowTheStyle) {
    EXPECT_EQ(MessageBoxIconOf(MB_OK | MB_ICONSTOP), EMessageBoxIcon::Error);
    EXPECT_EQ(MessageBoxIconOf(MB_OKCANCEL | MB_ICONWARNING), EMessageBoxIcon::Warning);
    EXPECT_EQ(MessageBoxIconOf(MB_ICONINFORMATION), EMessageBoxIcon::Information);
    EXPECT_EQ(MessageBoxIconOf(MB_YESNO | MB_ICONQUESTION), EMessageBoxIcon::Information);
    EXPECT_EQ(MessageBoxIconOf(MB_OK), EMessageBoxIcon::None);
}

// With no display SDL cannot show the box; the answer is then the default button's.
TEST(SdlDialog, WithoutADisplayTheDefaultAnswers) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With a display the box would open and wait for a person to answer.
    if ((display && *display) || (wayland && *wayland)) GTEST_SKIP() << "a display is present";
    InstallSdlMessageBoxBackend();
    testing::internal::CaptureStderr();
    // MB_DEFBUTTON2 makes Cancel the default, so the expected answer differs from that of the
    // first button.
    const int answer = MessageBox("Not enough free disk space", "Warning", MB_OKCANCEL | MB_DEFBUTTON2);
    const std::string printed = testing::internal::GetCapturedStderr();
    SetMessageBoxBackend(nullptr);
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_NE(printed.find("Not enough free disk space"), std::string::npos);
}

// On an 800-pixel screen a line of the system box stays well inside the screen.
TEST(SdlDialog, LinesFitTheScreen) {
    for (const int width : {640, 800, 1024, 1920}) {
        const size_t columns = MessageBoxColumns(width);
        // At 640 pixels the text must fit in 640 less the margin, yet hold 30 letters.
        EXPECT_LE(static_cast<int>(columns) * kMessageBoxLetterWidth, width - kMessageBoxMargin) << width;
        EXPECT_GE(columns, 30u) << width;
    }
}
