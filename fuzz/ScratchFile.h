#pragma once

#include <string>
#include <string_view>

#include "support/TempDir.h"

// A file in the run's own scratch folder, which goes with everything in it when the
// process ends: the readers under test take paths, and runs leave nothing behind.
inline std::string ScratchFile(std::string_view name) {
    static const CTempDir folder;
    return (folder / std::string(name)).string();
}
