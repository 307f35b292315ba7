/*
 * Decodes MPEG audio to 16-bit PCM through libmpg123, pulling the compressed bytes from a caller's
 * reader. The codec's Open builds a decoder and hands it out only once Start has found a usable
 * format. Decode then alternates between taking PCM from the handle and calling Feed when the
 * handle runs dry, until an end flag is set. Seeking to offset 0 clears that flag and starts the
 * input over.
 */
#include "platform/StreamCodec.h"

#include <mpg123.h>

#include <array>
#include <vector>

namespace platform {
namespace {

constexpr size_t kFeedBytes = 16384;

using HandlePtr = std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)>;

void DeleteHandle(mpg123_handle* handle) {
    mpg123_close(handle);
    mpg123_delete(handle);
}

// Fed from the reader a chunk at a time. The output is fixed at signed 16 bits with
// the rate and channel count of the file's first frame; gapless trimming is off, so
// that frame numbers count every decoded frame from the start of the file.
class CMpegStreamDecoder final : public IStreamDecoder {
public:
    explicit CMpegStreamDecoder(StreamReader reader)
        : m_reader(std::move(reader)), m_handle(mpg123_new(nullptr, nullptr), DeleteHandle) {}

    bool Start() {
        if (!m_handle) return false;
        mpg123_handle* h = m_handle.get();
        mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0);
        mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        // Clears the accepted formats first, so that only the 16-bit entries added in the loop
        // below remain and no other encoding can come out.
        mpg123_format_none(h);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_open_feed(h) != MPG123_OK) return false;
        // Decode up to the first frame to learn the format.
        for (;;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(h, &frame, &audio, &bytes);
            // The new format is reported before that frame's audio is handed out, so leaving here
            // loses no sound: the first Decode still delivers it.
            if (result == MPG123_NEW_FORMAT) break;
            if (result == MPG123_NEED_MORE) {
                if (!Feed()) return false;
                continue;
            }
            if (result != MPG123_OK) return false;
        }
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
            (channels != 1 && channels != 2) || encoding != MPG123_ENC_SIGNED_16)
            return false;
        m_rate = static_cast<int>(rate);
        m_channels = channels;
        return true;
    }

    size_t Decode(std::span<uint8_t> destination) override {
        // Start must have succeeded: m_channels is 0 before it, and the remainder below would
        // divide by zero.
        const size_t frameBytes = static_cast<size_t>(m_channels) * 2;
        // Whole frames only: in stereo a frame has 4 bytes, so a destination of 4098 bytes is
        // filled up to 4096.
        const size_t wanted = destination.size() - destination.size() % frameBytes;
        size_t total = 0;
        while (total < wanted && !m_ended) {
            size_t done = 0;
            const int result = mpg123_read(m_handle.get(), destination.data() + total, wanted - total, &done);
            // Counted before the result is looked at, because a call that asks for more input may
            // already have written some bytes.
            total += done;
            if (result == MPG123_OK) continue;
            if (result == MPG123_NEED_MORE) {
                if (!Feed()) m_ended = true;
                continue;
            }
            if (result == MPG123_NEW_FORMAT && SameFormat()) continue;
            // The end of the data, a decoding error or a change of format end the file.
            m_ended = true;
        }
        return total - total % frameBytes;
    }

    void Seek(int64_t offset) override {
        // Only a return to the start is supported; other offsets leave the decoder as it is.
        if (offset != 0) return;
        mpg123_open_feed(m_handle.get());
        m_nextOffset = 0;
        m_ended = false;
    }

    int Rate() const override { return m_rate; }
    int Bits() const override { return 16; }
    int Channels() const override { return m_channels; }

private:
    // Passes one chunk from the reader to the handle. False means no data, a count larger than the
    // chunk, or a refusal by the library.
    bool Feed() {
        const size_t got = m_reader(m_chunk, m_nextOffset);
        // The reader gets offset 0 on the first call after construction or Seek, and -1 on those
        // that follow, to read on.
        m_nextOffset = -1;
        if (got == 0 || got > m_chunk.size()) return false;
        return mpg123_feed(m_handle.get(), m_chunk.data(), got) == MPG123_OK;
    }

    bool SameFormat() {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) == MPG123_OK && rate == m_rate &&
               channels == m_channels && encoding == MPG123_ENC_SIGNED_16;
    }

    StreamReader m_reader;
    HandlePtr m_handle;
    std::array<uint8_t, kFeedBytes> m_chunk{};
    int64_t m_nextOffset = 0;
    int m_rate = 0;
    int m_channels = 0;
    // Once set, Decode returns 0 until Seek(0).
    bool m_ended = false;
};

class CMpegStreamCodec final : public IStreamCodec {
public:
    std::unique_ptr<IStreamDecoder> Open(StreamReader reader) override {
        auto decoder = std::make_unique<CMpegStreamDecoder>(std::move(reader));
        if (!decoder->Start()) return nullptr;
        return decoder;
    }
};

} // namespace

std::unique_ptr<IStreamCodec> CreateMpegStreamCodec() {
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    return std::make_unique<CMpegStreamCodec>();
}

} // namespace platform
