#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ai/AIMap.h"
#include "support/AIInfoWriter.h"

// Loads a generated hill zone of columns × rows terrain sectors with the sample AI
// info into the map; ends the program when it does not load.
inline void LoadHillZone(CAIMap& map, int32_t columns, int32_t rows, uint32_t seed) {
    const std::string info = SampleAIInfo().Archive().Bytes();
    std::string failure;
    if (!LoadAIMapFromImages(map, MakeAIHillZone("bench", columns, rows, seed).Bytes(), &info, failure)) {
        std::fprintf(stderr, "the bench zone does not load: %s\n", failure.c_str());
        std::exit(1);
    }
}
