/*
 * Checks the message box, the wrapping of its text, the debug output and the process exit code. A
 * box goes to the installed backend, or without one to stderr with the default button as its
 * answer. The backend and the debug sink outlive a single test, so each test that sets one clears
 * it with nullptr before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/RefCounting.h"
#include "platform/DebugOutput.h"
#include "platform/Dialog.h"
#include "platform/Process.h"

using namespace platform;

TEST(Dialog, DefaultAnswerIsTheDefaultButton) {
    struct Case {
        unsigned style;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONSTOP, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},
    };
    // The default button is a position within the button set: the second of OK and Cancel is
    // Cancel, the third of Yes, No and Cancel is Cancel. The icon bits do not affect it.
    for (const Case& c : cases) EXPECT_EQ(DefaultAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(Dialog, HeadlessBoxWritesToStderrAndAnswersDefault) {
    testing::internal::CaptureStderr();
    int answer = MessageBox("Low disk space", "Zembrith", MB_OKCANCEL | MB_DEFBUTTON2);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_NE(printed.find("Low disk space"), std::string::npos);
    EXPECT_NE(printed.find("Zembrith"), std::string::npos);
}

TEST(Dialog, BackendReceivesTheBox) {
    std::string seen;
    SetMessageBoxBackend([&](std::string_view text, std::string_view, unsigned) {
        // The text arrives as a view, so it is copied to be compared after the call.
        seen = text;
        return IDNO;
    });
    EXPECT_EQ(MessageBox("Quit?", "Zembrith", MB_YESNO), IDNO);
    EXPECT_EQ(seen, "Quit?");
    // The backend holds a reference to the local string and must be gone before that string is.
    SetMessageBoxBackend(nullptr);
}

// The system box is as wide as its longest line: lines are broken at blanks within the
// columns, a word longer than a line (a path) where the line ends, and the text's own
// breaks stay.
TEST(Dialog, MessageLinesAreWrappedToTheColumns) {
    struct Case {
        const char* text;
        size_t columns;
        const char* wrapped;
    } cases[] = {
        {"short enough", 20, "short enough"},
        {"the saved game cannot be loaded", 12, "the saved\ngame cannot\nbe loaded"},
        {"see /aaaaaaaaaa/bbbbbbbbbb now", 10, "see\n/aaaaaaaaa\na/bbbbbbbb\nbb now"},
        {"first line\nsecond line is longer", 12, "first line\nsecond line\nis longer"},
        {"exactly twelve", 14, "exactly twelve"},
        {"", 10, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapMessageLines(c.text, c.columns), c.wrapped) << c.text;
    // The 250-letter word is longer than any of these widths, so it must be split, even down to
    // one letter a line.
    for (const size_t columns : {size_t{1}, size_t{7}, size_t{40}}) {
        const std::string word(250, 'x');
        const std::string wrapped = WrapMessageLines("a " + word + " b", columns);
        size_t start = 0;
        for (size_t end = wrapped.find('\n'); start < wrapped.size(); end = wrapped.find('\n', start)) {
            const size_t stop = end == std::string::npos ? wrapped.size() : end;
            EXPECT_LE(stop - start, columns) << wrapped;
            // After the last line this is one past the size, which ends the loop.
            start = stop + 1;
        }
    }
}

TEST(DebugOutput, SilentUntilASinkIsSet) {
    std::string collected;
    DebugPrint("before %d", 1);
    SetDebugSink([&](std::string_view text) { collected += text; });
    DebugPrint("TIMEOUT client, drop %s", "1.2.3.4:8888");
    SetDebugSink(nullptr);
    DebugPrint("after");
    // Text printed while no sink is set is dropped and not kept for a later one.
    EXPECT_EQ(collected, "TIMEOUT client, drop 1.2.3.4:8888");
}

TEST(Process, ExitCodesKeepTheirLowEightBits) {
    // 57005 is 0xDEAD, whose low byte 0xAD is 173; -1 has the low byte 0xFF, 255. EXPECT_EXIT runs
    // the call in a child process, so the test program itself goes on.
    EXPECT_EXIT(ExitProcess(57005), testing::ExitedWithCode(173), "");
    EXPECT_EXIT(ExitProcess(-1), testing::ExitedWithCode(255), "");
}
