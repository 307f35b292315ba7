#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/GfxDevice.h"
#include "platform/MovieDecoder.h"

namespace platform {
class CWindow;
}

// What the movie players need of the shell and the interface. Every member may be empty.
struct SMovieHost {
    // Takes window messages while a movie plays (skip keys, painting).
    platform::CWindow* window = nullptr;
    // The shell's quit-allowed flag, cleared while a paced movie plays.
    std::function<void(bool allowed)> setQuitAllowed;
    // Hides and shows the software cursor.
    std::function<void(bool show)> showCursor;
    // Held while a movie frame goes onto the primary surface, so that the cursor's own
    // drawing does not meet it halfway.
    std::function<void()> lockCursor;
    std::function<void()> unlockCursor;
    // Takes the screen under the cursor again (front: from the primary surface) after
    // a movie frame was drawn there, so that erasing the cursor puts back the movie.
    std::function<void(bool front)> recaptureCursor;
    // Keeps network connections alive during long loads.
    std::function<void()> pollNetworkLinks;
};
void SetMovieHost(SMovieHost host);

// Plays a movie full screen and blocks until it ends. False only when Esc ended it
// while skipping was allowed; true when it ran out, Space ended it, it cannot be
// opened or decoded (it is then skipped), or the "Video" setting is 0.
bool PlayMovie(std::string_view path, uint32_t frameTime, int allowSkip, int stepOnKey, int clearScreen,
               int stopSounds, int unused);

// Shows frame `stage` (0-based, at most the last) of the loading-progress movie
// "Movies\" + name under the work path, stretched over the screen. The picture only
// moves forward; nothing happens while suppressed or when the movie cannot be opened.
void ShowLoadingProgress(int stage);
// Closes the progress movie and shows the cursor again.
void CloseLoadingProgress();
void SetLoadingProgressName(std::string_view name);
const std::string& GetLoadingProgressName();
// Set while extra map objects load into a running zone.
void SetLoadingProgressSuppressed(bool suppressed);
// The frame the progress movie shows (0 while closed).
uint32_t GetLoadingProgressFrame();

// A movie decoded frame by frame inside a screen that redraws itself every frame:
// opened, updated once a frame until Update answers false, then closed.
class CBinkVideo {
public:
    CBinkVideo() { Reset(); }
    ~CBinkVideo() { Close(); }
    CBinkVideo(const CBinkVideo&) = delete;
    CBinkVideo& operator=(const CBinkVideo&) = delete;

    // Empties it: no surface, no movie.
    void Reset();
    // Closes a movie still open, then opens the file; false when "Video" is 0 or the
    // file is missing or no movie. The movie sits centred when "Video" is 1 and fitted
    // to the screen's width otherwise; its sound plays at its own full volume.
    [[nodiscard]] bool Open(std::string_view path, int stopSounds);
    // Shows the next frame once it is due (else the current one again) on the primary
    // surface (toFront) or the back buffer; true while frames remain after it.
    bool Update(bool toFront);
    void Close();

    bool IsOpen() const { return m_bink != nullptr; }
    const platform::SRect& GetDestRect() const { return m_destRect; }

private:
    std::unique_ptr<platform::CGfxSurface> m_surface;
    platform::SRect m_destRect{};
    std::unique_ptr<platform::IMovieDecoder> m_bink;
};

// Where a movie of w × h lands on a W × H screen: centred at its own size, or fitted
// to the screen's width.
platform::SRect CentredMovieRect(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height);
platform::SRect FittedMovieRect(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height);
// The movie volume for an "AudioStreaming" value 0..100.
int MovieVolume(int streamingVolume);

// Copies the whole source onto the rectangle of the target, stretched (nearest pixel)
// and clipped to the target; both surfaces share one pixel format.
void BlitStretched(const platform::CGfxSurface& source, platform::CGfxSurface& target,
                   const platform::SRect& rect);
