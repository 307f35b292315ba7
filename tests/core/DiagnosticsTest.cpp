/*
 * Checks where diagnostic text goes: to standard error, or to a sink while one is installed. Debug
 * text on standard error depends on the verbosity setting, which is global, so each test sets it
 * through a scoped guard that puts the old value back. The last test drives real archive failures
 * through the same route.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "platform/DebugOutput.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// Restores the verbosity a test changed.
class CVerbosity {
public:
    // The old setting is stored by the initializer, before the body overwrites it.
    explicit CVerbosity(bool verbose) : m_previous(platform::IsVerboseDiagnostics()) {
        platform::SetVerboseDiagnostics(verbose);
    }
    ~CVerbosity() { platform::SetVerboseDiagnostics(m_previous); }

private:
    bool m_previous;
};

// Takes a plain function pointer, so a lambda passed here must capture nothing. The capture is
// global to the test process and each start needs its matching read.
std::string StderrOf(void (*print)()) {
    testing::internal::CaptureStderr();
    print();
    return testing::internal::GetCapturedStderr();
}

TEST(Diagnostics, WarningsReachStandardErrorAndDebugTextOnlyWhenAskedFor) {
    const auto both = [] {
        DebugPrint("debug detail %d\n", 1);
        WarningPrint("refused \"%s\"\n", "x.res");
    };
    {
        CVerbosity quiet(false);
        const std::string text = StderrOf(both);
        EXPECT_EQ(text.find("debug detail"), std::string::npos);
        EXPECT_NE(text.find("refused \"x.res\"\n"), std::string::npos);
    }
    {
        CVerbosity verbose(true);
        const std::string text = StderrOf(both);
        EXPECT_NE(text.find("debug detail 1\n"), std::string::npos);
        EXPECT_NE(text.find("refused \"x.res\""), std::string::npos);
    }
}

TEST(Diagnostics, AnInstalledSinkTakesBothKindsInsteadOfStandardError) {
    CVerbosity quiet(false);
    std::string captured;
    // Standard error is captured around the sink's whole lifetime, so text that leaked past the
    // sink would show up below.
    testing::internal::CaptureStderr();
    {
        CDebugCapture capture;
        DebugPrint("detail\n");
        WarningPrint("warning\n");
        // The text is copied out here because the capture object ends with this scope.
        captured = capture.Text();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Debug text arrives here although verbosity is off: the setting does not hold text back from
    // a sink.
    EXPECT_EQ(captured, "detail\nwarning\n");
}

TEST(Diagnostics, WarningWithoutLineEndIsEndedOnStandardError) {
    CVerbosity quiet(false);
    EXPECT_EQ(StderrOf([] { WarningPrint("no end"); }), "no end\n");
}

TEST(Diagnostics, DamagedArchiveIsReportedOnStandardError) {
    CVerbosity quiet(false);
    CTempDir folder;
    CResWriter writer;
    writer.Add("a.mp", "payload");
    std::string bytes = writer.Bytes();
    PatchU32(bytes, 4, 0xFFFFFFFF); // entry count far beyond the file
    const std::string damaged = (folder / "damaged.res").string();
    WriteFileBytes(damaged, bytes);
    // The damaged image was copied out before this change, so it keeps the right magic and fails
    // on its entry count, while the second file fails on its magic alone.
    writer.SetMagic(0x12345678);
    const std::string wrong = (folder / "wrong.res").string();
    writer.WriteTo(wrong);

    testing::internal::CaptureStderr();
    CMappedResource archive;
    EXPECT_EQ(archive.OpenResource(damaged.c_str(), false), 0);
    EXPECT_EQ(archive.OpenResource(wrong.c_str(), false), 0);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Unable to read file \"" + damaged + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("Wrong format resource file \"" + wrong + "\""), std::string::npos) << text;
}

} // namespace
