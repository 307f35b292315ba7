#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sample data's rain and prints: the looped rain sample ("nature\rain\circle.wav",
// a second of soft noise) and a "prints.db" image with a usable blood, foot and
// fire record for each of the first sixteen terrain surfaces.
std::string SampleRainLoop();
std::vector<uint8_t> SamplePrintsImage();
