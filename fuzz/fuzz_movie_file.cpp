// Arbitrary bytes as a movie file: opened by content, and a few frames decoded and
// converted into a surface.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/FfmpegMovie.h"
#include "platform/GfxDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz_movie_" + std::to_string(getpid()) + ".bik";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    auto movie = platform::OpenFfmpegMovie(path);
    if (!movie) return 0;
    if (movie->Width() == 0 || movie->Height() == 0 || movie->FrameCount() == 0) std::abort();
    platform::CGfxSurface surface(64, 48, platform::EPixelFormat::X8R8G8B8);
    for (int frame = 0; frame < 4 && movie->LastDecodedFrame() < movie->FrameCount(); ++frame) {
        movie->DecodeFrame();
        movie->CopyToSurface(surface);
        movie->NextFrame();
    }
    return 0;
}
