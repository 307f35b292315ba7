#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/TempDir.h"

// Writes this build's sample data set into the folder. The set is made once per build of
// the "make_sample_data" tool, under a lock beside it, and copied for each caller: the
// tool takes seconds in a sanitized build and every running-game test needs a set of its
// own. Answers an empty text, or what went wrong.
std::string CopySampleData(const std::filesystem::path& tool, const std::filesystem::path& folder);

// The program of that name in the build folder of the running test executable (the game,
// the sample data tool); it may not be built.
std::filesystem::path BuildProgram(std::string_view name);

// A test on a copy of the build's sample data set of its own, in SampleData(); skipped
// when the build has no sample data tool.
class SampleDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path tool = BuildProgram("make_sample_data");
        if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the sample data tool is not built";
        const std::string error = CopySampleData(tool, SampleData());
        ASSERT_TRUE(error.empty()) << error;
    }

    std::filesystem::path SampleData() const { return m_dir / "data"; }

    CTempDir m_dir;
};
