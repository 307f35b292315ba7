/*
 * Opens a movie through the installed opener, or through FFmpeg when none is set.
 */
#include "platform/MovieDecoder.h"

#include <mutex>

#include "platform/FfmpegMovie.h"

namespace platform {

namespace {

std::mutex g_openerLock;
MovieOpener g_opener;

} // namespace

std::unique_ptr<IMovieDecoder> OpenMovie(std::string_view path) {
    MovieOpener opener;
    {
        std::lock_guard lock(g_openerLock);
        // Copied out so that the opener runs without the lock and may itself call SetMovieOpener.
        opener = g_opener;
    }
    if (opener) return opener(path);
    return OpenFfmpegMovie(path);
}

MovieOpener SetMovieOpener(MovieOpener opener) {
    std::lock_guard lock(g_openerLock);
    MovieOpener previous = std::move(g_opener);
    g_opener = std::move(opener);
    return previous;
}

} // namespace platform
