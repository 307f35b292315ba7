#pragma once

#include <string_view>

// True the first time the key is given in this run, false every time after: a thing
// that stays missing is asked for again and again, and its message is told once.
bool FirstReportOf(std::string_view key);
