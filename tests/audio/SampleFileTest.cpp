// WAV images read in place and MP3 files decoded whole; malformed images refused.
#include "audio/SampleFile.h"

#include <gtest/gtest.h>

#include "support/ResWriter.h"
#include "support/WaveWriter.h"

namespace {

using platform::SSoundSample;

// Copies the bytes into a buffer with shared ownership, so a temporary string can be passed in and
// the sample can still be decoded after that string is gone.
std::shared_ptr<const std::vector<uint8_t>> Image(const std::string& bytes) {
    return std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
}

} // namespace

TEST(WaveImage, FormatsTheMixerPlays) {
    // The 1010 values fill each layout exactly. Stereo pairs them into 505 frames. A mono ADPCM
    // block of 256 bytes has a 4-byte header that carries one sample, then two samples per byte: 1
    // + 252 * 2 = 505, so two blocks. A stereo block of 512 bytes holds 505 frames in one.
    const std::vector<int16_t> tone = ToneSamples(22050, 500, 12000, 1010);
    struct SCase {
        const char* label;
        std::string bytes;
        SSoundSample::EFormat format;
        int channels, rate;
        size_t frames;
    } cases[] = {
        {"8-bit mono", MakePcmWave(11025, 1, 8, tone), SSoundSample::EFormat::Pcm, 1, 11025, 1010},
        {"16-bit stereo", MakePcmWave(44100, 2, 16, tone), SSoundSample::EFormat::Pcm, 2, 44100, 505},
        {"ADPCM mono", MakeImaAdpcmWave(22050, 1, 256, tone), SSoundSample::EFormat::ImaAdpcm, 1, 22050,
         2 * 505},
        {"ADPCM stereo", MakeImaAdpcmWave(22050, 2, 512, tone), SSoundSample::EFormat::ImaAdpcm, 2, 22050,
         505},
    };
    for (const SCase& c : cases) {
        std::string why;
        auto sample = ParseWaveImage(Image(c.bytes), &why);
        ASSERT_NE(sample, nullptr) << c.label << ": " << why;
        EXPECT_EQ(sample->format, c.format) << c.label;
        EXPECT_EQ(sample->channels, c.channels) << c.label;
        EXPECT_EQ(sample->rate, c.rate) << c.label;
        EXPECT_EQ(sample->frameCount, c.frames) << c.label;
        // The length follows from the file's own rate, not the mixer's: 1010 frames at 11025 Hz
        // last about 0.092 s.
        EXPECT_NEAR(GetSampleSeconds(*sample), static_cast<float>(c.frames) / c.rate, 1e-6) << c.label;
    }
}

TEST(WaveImage, AdpcmDecodesCloseToTheSource) {
    // 505 samples fill one block of 256 bytes, so block 0 holds the whole tone.
    const std::vector<int16_t> tone = ToneSamples(22050, 300, 12000, 505);
    auto sample = ParseWaveImage(Image(MakeImaAdpcmWave(22050, 1, 256, tone)));
    ASSERT_NE(sample, nullptr);
    // Decoding writes a left and right value per frame even for mono, so the buffer needs twice
    // the frames of a block, here 1010 values.
    std::vector<int16_t> frames(2 * sample->framesPerBlock);
    sample->DecodeBlock(0, frames);
    // The step size starts at its smallest and needs a few frames to reach the tone.
    for (size_t i = 24; i < tone.size(); ++i) EXPECT_NEAR(frames[2 * i], tone[i], 1200) << i;
    for (size_t i = 0; i < tone.size(); ++i)
        EXPECT_EQ(frames[2 * i + 1], frames[2 * i]) << "mono plays on both sides";
}

TEST(WaveImage, MalformedImagesAreRefused) {
    // 100 samples make 200 data bytes behind a 44-byte header. The offsets patched below are
    // fields of that header, and a data size of 201 is the smallest that runs past the end.
    const std::string pcm = MakePcmWave(22050, 1, 16, std::vector<int16_t>(100, 5));
    // A block of 36 bytes holds 1 + 32 * 2 = 65 frames, so 130 samples fill two blocks and a claim
    // of 200 frames per block cannot be met.
    const std::string adpcm = MakeImaAdpcmWave(22050, 1, 36, std::vector<int16_t>(130, 5));
    auto patched16 = [](std::string bytes, size_t offset, uint16_t value) {
        PatchU16(bytes, offset, value);
        return bytes;
    };
    auto patched32 = [](std::string bytes, size_t offset, uint32_t value) {
        PatchU32(bytes, offset, value);
        return bytes;
    };
    // Each case breaks one thing and keeps the rest consistent, so the refusal has a single cause.
    // The image without a data chunk is cut to 36 bytes, and its RIFF size is set to 28, the 36
    // less the 8 bytes before the counted part, or it would fail on its size instead.
    struct SCase {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not RIFF", "RIFX" + pcm.substr(4)},
        {"RIFF size past the data", patched32(pcm, 4, 1000)},
        {"chunk size past the data", patched32(pcm, 16, 1000)},
        {"data size past the data", patched32(pcm, 40, 201)},
        {"zero rate", patched32(pcm, 24, 0)},
        {"zero channels", patched16(pcm, 22, 0)},
        {"three channels", patched16(pcm, 22, 3)},
        {"zero bits", patched16(pcm, 34, 0)},
        {"12 bits", patched16(pcm, 34, 12)},
        {"unknown format", patched16(pcm, 20, 2)},
        {"no data chunk", patched32(pcm.substr(0, 36), 4, 28)},
        {"ADPCM block no longer than its header", patched16(adpcm, 32, 4)},
        {"ADPCM zero block", patched16(adpcm, 32, 0)},
        {"ADPCM blocks claiming more frames than they hold", patched16(adpcm, 38, 200)},
        {"truncated", pcm.substr(0, 30)},
    };
    for (const SCase& c : cases) {
        std::string why;
        EXPECT_EQ(ParseWaveImage(Image(c.bytes), &why), nullptr) << c.label;
        EXPECT_FALSE(why.empty()) << c.label;
    }
    // A null image is refused like a malformed one, and the reason argument may be left out.
    EXPECT_EQ(ParseWaveImage(nullptr), nullptr);
}

TEST(Mp3Image, DecodesToMixerRateStereo) {
    const std::string mp3 = MakeSilentMp3(20);
    auto sample = DecodeMp3Image({reinterpret_cast<const uint8_t*>(mp3.data()), mp3.size()});
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->rate, 44100);
    EXPECT_EQ(sample->channels, 2);
    EXPECT_EQ(sample->bits, 16);
    // The expected length is 23040 frames at the mixer rate, with a tenth, 2304 frames, allowed
    // either way.
    EXPECT_NEAR(static_cast<double>(sample->frameCount), 20 * 576 * 2, 20 * 576 * 2 * 0.1);
    // Empty input, bytes that hold no MPEG frame and a file cut inside its first header must all
    // give null. The size in the message, 0, 500 or 3, tells which one failed.
    for (const std::string& bad : {std::string(), std::string(500, 'x'), mp3.substr(0, 3)})
        EXPECT_EQ(DecodeMp3Image({reinterpret_cast<const uint8_t*>(bad.data()), bad.size()}), nullptr)
            << bad.size();
}
