#pragma once

#include <filesystem>
#include <string>

// Writes this build's sample data set into the folder. The set is made once per build of
// the "make_sample_data" tool, under a lock beside it, and copied for each caller: the
// tool takes seconds in a sanitized build and every running-game test needs a set of its
// own. Answers an empty text, or what went wrong.
std::string CopySampleData(const std::filesystem::path& tool, const std::filesystem::path& folder);
