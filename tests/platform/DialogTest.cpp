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
        seen = text;
        return IDNO;
    });
    EXPECT_EQ(MessageBox("Quit?", "Zembrith", MB_YESNO), IDNO);
    EXPECT_EQ(seen, "Quit?");
    SetMessageBoxBackend(nullptr);
}

TEST(DebugOutput, SilentUntilASinkIsSet) {
    std::string collected;
    DebugPrint("before %d", 1);
    SetDebugSink([&](std::string_view text) { collected += text; });
    DebugPrint("TIMEOUT client, drop %s", "1.2.3.4:8888");
    SetDebugSink(nullptr);
    DebugPrint("after");
    EXPECT_EQ(collected, "TIMEOUT client, drop 1.2.3.4:8888");
}

TEST(Process, ExitCodesKeepTheirLowEightBits) {
    EXPECT_EXIT(ExitProcess(57005), testing::ExitedWithCode(173), "");
    EXPECT_EXIT(ExitProcess(-1), testing::ExitedWithCode(255), "");
}
