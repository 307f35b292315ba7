#pragma once

#include <filesystem>

#include "audio/AcksDatabase.h"

// The sample zone's sounds: acknowledgements of the sample units, and an archive of
// the samples they, the torch and the gate play.
CAcksDatabase SampleAcks();
void WriteSampleSounds(const std::filesystem::path& archive);
