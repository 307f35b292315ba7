/*
 * Turns sound file images into samples the mixer can play. The WAV reader walks the chunks,
 * gathers the format and data fields in whatever order they come, and checks them together once
 * the walk is over; its sample is a view into the caller's image. The MP3 reader instead decodes
 * everything into a new buffer in one fixed format. In both cases the sample's owner pointer keeps
 * the bytes behind its data view alive, so a sample may outlast the code that loaded it.
 */
#include "audio/SampleFile.h"

#include <mpg123.h>

#include "core/BoundedReader.h"

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatImaAdpcm = 0x11;

using platform::SSoundSample;

// Lets the parser report and leave in one statement; why may be null when the caller doesn't want
// the reason.
std::shared_ptr<const SSoundSample> Refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return nullptr;
}

} // namespace

std::shared_ptr<const SSoundSample> ParseWaveImage(std::shared_ptr<const std::vector<uint8_t>> image,
                                                   std::string* why) {
    if (!image) return Refuse(why, "no data");
    CBoundedReader reader(*image);
    if (reader.Text(4) != "RIFF") return Refuse(why, "not a RIFF file");
    const uint32_t riffSize = reader.U32();
    if (reader.Text(4) != "WAVE") return Refuse(why, "not a WAVE file");
    // Ok is tested first, so an image too short for its header is refused before the subtraction,
    // which would wrap below 8 bytes. The 8 bytes are the tag and the size field, which the RIFF
    // size does not count.
    if (!reader.Ok() || riffSize > image->size() - 8) return Refuse(why, "RIFF size past the data");

    SSoundSample sample;
    bool haveFormat = false;
    uint16_t format = 0;
    uint32_t samplesPerBlockField = 0;
    std::span<const uint8_t> data;
    bool haveData = false;
    uint32_t factFrames = 0;
    // Fewer than 8 bytes can't hold another chunk header, so such a tail is ignored and not
    // treated as an error.
    while (reader.Remaining() >= 8) {
        const std::string_view id = reader.Text(4);
        const uint32_t size = reader.U32();
        if (size > reader.Remaining()) return Refuse(why, "chunk size past the data");
        // The chunk gets its own reader over exactly size bytes, so a short or oversized format
        // chunk can't shift the position of the next one.
        CBoundedReader chunk(reader.Bytes(size));
        // RIFF chunks are padded to an even length: a 5-byte chunk takes 6. A file ending without
        // its last pad byte is still accepted.
        if (size % 2 && reader.Remaining() > 0) reader.Skip(1);
        if (id == "fmt ") {
            format = chunk.U16();
            sample.channels = chunk.U16();
            sample.rate = static_cast<int>(chunk.U32());
            // The average byte rate is read to step over it and is not used.
            chunk.U32();
            sample.blockAlign = chunk.U16();
            sample.bits = chunk.U16();
            if (format == kFormatImaAdpcm) {
                // ADPCM extends the format chunk with the size of the extra data, skipped here,
                // and the number of frames in a block.
                chunk.U16();
                samplesPerBlockField = chunk.U16();
            }
            if (!chunk.Ok()) return Refuse(why, "format chunk too short");
            haveFormat = true;
        } else if (id == "fact") {
            factFrames = chunk.U32();
        } else if (id == "data") {
            data = chunk.Bytes(size);
            haveData = true;
        }
    }
    if (!haveFormat || !haveData) return Refuse(why, "no format or data chunk");
    if (sample.rate <= 0 || sample.channels == 0 || sample.bits == 0 || sample.blockAlign == 0)
        return Refuse(why, "zero rate, channels, width or block");
    if (sample.channels > 2) return Refuse(why, "more than two channels");

    if (format == kFormatPcm) {
        if (sample.bits != 8 && sample.bits != 16) return Refuse(why, "PCM width other than 8 or 16 bits");
        sample.format = SSoundSample::EFormat::Pcm;
        // Recomputed from channels and width in place of the file's value: 16-bit stereo gives 2 *
        // 16 / 8 = 4 bytes. A partial frame at the end drops out of the division below.
        sample.blockAlign = static_cast<size_t>(sample.channels * sample.bits / 8);
        sample.framesPerBlock = 1;
        sample.frameCount = data.size() / sample.blockAlign;
    } else if (format == kFormatImaAdpcm) {
        const size_t header = 4 * static_cast<size_t>(sample.channels);
        if (sample.bits != 4) return Refuse(why, "ADPCM width other than 4 bits");
        if (sample.blockAlign <= header) return Refuse(why, "ADPCM block shorter than its header");
        // A block holds one frame per channel in its header and two per remaining byte. Mono with
        // 256-byte blocks gives (256 - 4) * 2 + 1 = 505 frames; stereo with 512 gives (512 - 8) *
        // 2 / 2 + 1 = 505 too.
        const size_t largest = (sample.blockAlign - header) * 2 / sample.channels + 1;
        sample.format = SSoundSample::EFormat::ImaAdpcm;
        sample.framesPerBlock = samplesPerBlockField != 0 ? samplesPerBlockField : largest;
        const size_t blocks = data.size() / sample.blockAlign;
        sample.frameCount = blocks * sample.framesPerBlock;
        // The last block is usually padded, so the fact chunk may shorten the length but not
        // extend it: three blocks of 505 make 1515 frames, and a count of 1400 cuts them to 1400.
        if (factFrames != 0 && factFrames < sample.frameCount) sample.frameCount = factFrames;
    } else {
        return Refuse(why, "unknown format");
    }
    sample.data = data;
    // Moving the shared pointer leaves the vector's bytes where they are, so the data view stays
    // valid.
    sample.owner = std::move(image);
    if (!sample.IsPlayable()) return Refuse(why, "inconsistent format");
    return std::make_shared<const SSoundSample>(std::move(sample));
}

// Feeds the whole image at once and drains the decoder. The handle is owned from the moment it
// exists, so the early returns close and delete it too.
std::shared_ptr<const SSoundSample> DecodeMp3Image(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle) return nullptr;
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> owner(handle, [](mpg123_handle* h) {
        mpg123_close(h);
        mpg123_delete(h);
    });
    mpg123_param(handle, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
    mpg123_param(handle, MPG123_FORCE_RATE, platform::kMixerRate, 0);
    // Clears the accepted output formats so that the single one set next is all the decoder may
    // produce; the 4-byte frame arithmetic below depends on it.
    mpg123_format_none(handle);
    if (mpg123_format(handle, platform::kMixerRate, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(handle) != MPG123_OK)
        return nullptr;
    if (mpg123_feed(handle, bytes.data(), bytes.size()) != MPG123_OK) return nullptr;

    auto pcm = std::make_shared<std::vector<uint8_t>>();
    std::vector<uint8_t> chunk(65536);
    // Reads until the decoder wants more than it was fed; a decoder that stops
    // making progress ends the read too.
    for (int idle = 0; idle < 4;) {
        size_t done = 0;
        const int result = mpg123_read(handle, chunk.data(), chunk.size(), &done);
        pcm->insert(pcm->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(done));
        // A format notice can arrive with no bytes and must not end the loop. Needing more input
        // does end it, since nothing further is fed. Four reads in a row without output also stop
        // it.
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        idle = done > 0 ? 0 : idle + 1;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK || rate != platform::kMixerRate ||
        channels != 2 || pcm->size() < 4)
        return nullptr;

    auto sample = std::make_shared<SSoundSample>();
    // A frame is two channels of two bytes. With 10 decoded bytes there are 2 frames, and the view
    // covers 8 bytes.
    sample->frameCount = pcm->size() / 4;
    // The view has to be taken before the next line moves pcm away.
    sample->data = {pcm->data(), sample->frameCount * 4};
    sample->owner = std::move(pcm);
    return sample;
}

// For example, 22050 frames at 44100 Hz last 0.5 seconds.
float GetSampleSeconds(const SSoundSample& sample) {
    return sample.rate > 0 ? static_cast<float>(sample.frameCount) / static_cast<float>(sample.rate) : 0.0f;
}
