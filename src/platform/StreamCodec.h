#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// Decoders of music stream files. A decoder pulls the file's bytes through a reader
// callback, so that no file is held in memory, and hands out PCM at the file's own
// rate, bit width and channel count.
namespace platform {

// Reads up to destination.size() bytes; an offset of 0 or more seeks there first.
// Answers the bytes read: 0 at the end of the file or when the read fails.
using StreamReader = std::function<size_t(std::span<uint8_t> destination, int64_t offset)>;

class IStreamDecoder {
public:
    virtual ~IStreamDecoder() = default;
    // Writes up to destination.size() bytes of PCM (whole frames) and answers how many.
    // Fewer come back at the end of the data; a decoding error counts as that end.
    virtual size_t Decode(std::span<uint8_t> destination) = 0;
    // 0 restarts at the start of the file; −1 resets the decoder after opening.
    virtual void Seek(int64_t offset) = 0;
    virtual int Rate() const = 0;
    virtual int Bits() const = 0;
    virtual int Channels() const = 0;
};

class IStreamCodec {
public:
    virtual ~IStreamCodec() = default;
    // A decoder over the reader, or null when the bytes are not a stream it can decode.
    [[nodiscard]] virtual std::unique_ptr<IStreamDecoder> Open(StreamReader reader) = 0;
};

// MPEG audio (layers 1 to 3) through mpg123: signed 16-bit output at the file's rate.
[[nodiscard]] std::unique_ptr<IStreamCodec> CreateMpegStreamCodec();

} // namespace platform
