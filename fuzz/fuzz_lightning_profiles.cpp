// Reads bolt profile entries of any length into the profile table: whole records are
// taken, everything past them stays zero, and a bolt built from the table stays within
// its point count.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "effects/Lightning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& profiles = CLightningManager::Profiles();
    for (auto& profile : profiles) profile.fill(0);
    CLightningManager::ReadProfiles(std::span<const uint8_t>(data, size));
    const size_t whole = size / (CLightningManager::kProfileSamples * sizeof(float));
    for (size_t p = whole; p < profiles.size(); ++p)
        for (const float value : profiles[p])
            if (value != 0) std::abort();

    CLightningLine line;
    line.SetLine({0, 0, 0}, {static_cast<float>(size % 50), 3, 1});
    line.phase = 0;
    line.RandomizePairs(1.5f);
    line.BuildPoints(static_cast<float>(size % 7), 1.5f);
    if (line.points.size() > CLightningLine::kMaxPoints) std::abort();
    return 0;
}
