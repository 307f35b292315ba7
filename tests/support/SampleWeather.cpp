/*
 * Makes a noise loop from a fixed seed and an image of a prints database filled in memory.
 */
#include "support/SampleWeather.h"

#include "core/CrtRandom.h"
#include "effects/PrintsDatabase.h"
#include "support/WaveWriter.h"

std::string SampleRainLoop() {
    // Low-passed noise: a patter rather than a hiss.
    CCrtRandom random(48);
    std::vector<int16_t> samples(22050);
    float level = 0;
    for (int16_t& sample : samples) {
        // Each step keeps four fifths of the last level and adds a fifth of the new draw, which
        // smooths the jumps: from level 0, a draw of 26384 gives 2000, stored as 500.
        level = 0.8f * level + 0.2f * static_cast<float>(random.Next() - 16384);
        sample = static_cast<int16_t>(level * 0.25f);
    }
    return MakePcmWave(22050, 1, 16, samples);
}

std::vector<uint8_t> SamplePrintsImage() {
    CPrintsDatabase prints;
    const PrintTiming blood{0.9f, 600, 200}, wetBlood{0.7f, 300, 150};
    const PrintTiming foot{0.6f, 300, 100}, wetFoot{0.4f, 150, 75};
    const PrintTiming fire{1.0f, 900, 300}, wetFire{1.0f, 450, 150};
    for (int surface = 0; surface < 16; ++surface) {
        const std::string name = "surface" + std::to_string(surface);
        prints.bloodRecords.push_back({name, blood, wetBlood});
        // A foot record takes one timing more than the others, and the dry one serves again.
        prints.footRecords.push_back({name, foot, wetFoot, foot});
        prints.fireRecords.push_back({name, fire, wetFire});
    }
    return prints.WriteImage();
}
