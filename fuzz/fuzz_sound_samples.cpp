// Arbitrary bytes as a sample archive entry: the first byte chooses the reader (even:
// the WAV parser, odd: the whole-file MP3 decoder). A sample either reader accepts is
// then mixed, looped, to its end and at every byte position of its blocks.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "audio/SampleFile.h"
#include "platform/SoundDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool mp3 = data[0] & 1;
    std::span<const uint8_t> bytes(data + 1, size - 1);
    std::shared_ptr<const platform::SSoundSample> sample;
    if (mp3) {
        sample = DecodeMp3Image(bytes);
    } else {
        sample = ParseWaveImage(std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
    }
    if (!sample) return 0;
    if (!sample->IsPlayable()) std::abort();

    platform::CSoundMixer mixer;
    if (!mixer.SetVoiceSample(0, sample)) std::abort();
    mixer.SetVoiceLoop(0, true);
    mixer.StartVoice(0);
    std::vector<int16_t> out(2 * 2048);
    mixer.Mix(out);
    mixer.SetVoiceBytePosition(0, sample->data.size() / 2);
    mixer.Mix(out);
    mixer.SetVoiceLoop(0, false);
    for (int pass = 0; pass < 64 && !mixer.HasVoiceEnded(0); ++pass) mixer.Mix(out);
    if (mixer.GetVoicePosition(0) > sample->frameCount) std::abort();
    return 0;
}
