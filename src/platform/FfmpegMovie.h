#pragma once

#include <memory>
#include <string_view>

#include "platform/MovieDecoder.h"

namespace platform {

// A movie decoded by FFmpeg, recognised by its content whatever its name (".bik" files
// through FFmpeg's Bink decoder, test movies in other formats). Null when the file is
// missing or holds no decodable video.
[[nodiscard]] std::unique_ptr<IMovieDecoder> OpenFfmpegMovie(std::string_view path);

} // namespace platform
