#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ai/AIMap.h"
#include "ai/LocalSearch.h"
#include "support/AIInfoWriter.h"

// Helpers of the path benches.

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

// What the plain reference searches charge for a step in direction d (1..8) between
// neighbouring cells: the same terrain, slope and presence rules as the map's own
// searches; −1 when the step is not allowed.
inline int32_t PlainStepCost(const CMoveProfile& profile, uint8_t presenceLimit, const CAICell& from,
                             const CAICell& to, int32_t d) {
    if (to.presence > presenceLimit && to.presence >= from.presence) return -1;
    const int32_t terrain = profile.terrain[to.classCodes >> profile.classShift & 0xF];
    const int32_t slope = SlopeFactor(profile.slope, int32_t{to.height} - int32_t{from.height});
    if (terrain < 0 || slope < 0) return -1;
    return int32_t((((int64_t{terrain} * slope) >> 10) * (d % 2 ? 1024 : 1448)) >> 10);
}
