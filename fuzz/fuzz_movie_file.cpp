// Arbitrary bytes as a movie file: opened by content, and a few frames decoded and
// converted into a surface, with the sound going to a mixer that then plays it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "ScratchFile.h"
#include "platform/FfmpegMovie.h"
#include "platform/GfxDevice.h"
#include "platform/SoundDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchFile("movie.bik");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    auto movie = platform::OpenFfmpegMovie(path);
    if (!movie) return 0;
    if (movie->Width() == 0 || movie->Height() == 0 || movie->FrameCount() == 0) std::abort();
    platform::CSoundMixer mixer;
    movie->SetSoundOutput(&mixer);
    movie->SetVolume(16384);
    // The surface layout follows the input's length, so every layout meets the decoder;
    // the last one has no conversion and is left as it is.
    constexpr platform::EPixelFormat kLayouts[] = {
        platform::EPixelFormat::X8R8G8B8, platform::EPixelFormat::R8G8B8, platform::EPixelFormat::R5G6B5,
        platform::EPixelFormat::X1R5G5B5, platform::EPixelFormat::A4R4G4B4};
    platform::CGfxSurface surface(64, 48, kLayouts[size % std::size(kLayouts)]);
    for (int frame = 0; frame < 4 && movie->LastDecodedFrame() < movie->FrameCount(); ++frame) {
        movie->DecodeFrame();
        movie->CopyToSurface(surface);
        movie->Wait();
        movie->NextFrame();
    }
    // Going back to the first frame opens the file again.
    movie->GotoFrame(1);
    movie->DecodeFrame();
    if (movie->LastDecodedFrame() != 1) std::abort();
    std::vector<int16_t> out(2 * 4096);
    mixer.Mix(out);
    movie.reset();
    if (mixer.QueuedMovieFrames() != 0) std::abort();
    return 0;
}
