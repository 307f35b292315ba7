/*
 * Wraps raw bytes as a sound sample, storing the caller's format figures without checking them
 * against the bytes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/SoundDevice.h"

// A sample over the given bytes, which it keeps alive.
inline std::shared_ptr<const platform::SSoundSample>
MakeSample(platform::SSoundSample::EFormat format, int channels, int bits, int rate, size_t blockAlign,
           size_t framesPerBlock, size_t frameCount, std::vector<uint8_t> data) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(data));
    auto sample = std::make_shared<platform::SSoundSample>();
    sample->format = format;
    sample->channels = channels;
    sample->bits = bits;
    sample->rate = rate;
    sample->blockAlign = blockAlign;
    sample->framesPerBlock = framesPerBlock;
    sample->frameCount = frameCount;
    sample->data = *bytes;
    // Sharing the vector that data was set from makes its bytes last as long as the sample, after
    // the local pointer is gone.
    sample->owner = bytes;
    return sample;
}
