#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

class CGfxSurface;
class CSoundMixer;

// A movie opened for frame-by-frame decoding. Frames are numbered from 1, as the
// movie players count them: the current frame is the one the next decode gives.
class IMovieDecoder {
public:
    virtual ~IMovieDecoder() = default;
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    virtual uint32_t FrameCount() const = 0;
    virtual uint32_t CurrentFrame() const = 0;
    // 0 until a frame was decoded.
    virtual uint32_t LastDecodedFrame() const = 0;
    // True while it is too early to show the next frame at the movie's own rate.
    virtual bool Wait() = 0;
    // Decodes the current frame.
    virtual void DecodeFrame() = 0;
    // Writes the decoded frame into the surface at its top-left corner, converted to its format.
    virtual void CopyToSurface(CGfxSurface& surface) = 0;
    virtual void NextFrame() = 0;
    virtual void GotoFrame(uint32_t frame) = 0;
    // 0..32768; the movie's own sound.
    virtual void SetVolume(int volume) = 0;
    // Plays the movie's sound through the mixer's movie input from here on, as the
    // frames are decoded; null: silent (the default). Closing the movie ends its sound.
    virtual void SetSoundOutput(CSoundMixer* /*mixer*/) {}
};

// Opens a movie file; null when it is missing or cannot be decoded. FFmpeg decodes
// it unless an opener was installed.
[[nodiscard]] std::unique_ptr<IMovieDecoder> OpenMovie(std::string_view path);

using MovieOpener = std::function<std::unique_ptr<IMovieDecoder>(std::string_view path)>;
// Installs the opener OpenMovie uses (an empty one restores the built-in); answers the previous one.
MovieOpener SetMovieOpener(MovieOpener opener);

} // namespace platform
