#include "audio/MoviePlayer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/RefCounting.h"
#include "core/ReportOnce.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MovieDecoder.h"
#include "platform/Window.h"
#include "render/Visualizator.h"

namespace {

SMovieHost g_host;

struct SProgressMovie {
    std::string name = "progres.bik";
    std::unique_ptr<platform::IMovieDecoder> decoder;
    std::unique_ptr<platform::CGfxSurface> surface;
    platform::SRect rect;
    bool suppressed = false;
};

SProgressMovie& Progress() {
    static SProgressMovie progress;
    return progress;
}

void ShowCursor(bool show) {
    if (g_host.showCursor) g_host.showCursor(show);
}

void RecaptureCursor(bool front) {
    if (g_host.recaptureCursor) g_host.recaptureCursor(front);
}

// Holds the cursor's lock while a frame goes onto the primary surface.
class CCursorLock {
public:
    CCursorLock() {
        if (g_host.lockCursor) g_host.lockCursor();
    }
    ~CCursorLock() {
        if (g_host.unlockCursor) g_host.unlockCursor();
    }
    CCursorLock(const CCursorLock&) = delete;
    CCursorLock& operator=(const CCursorLock&) = delete;
};

platform::ISoundDevice* SoundDevice() {
    CSoundManager* sound = GetSoundManager();
    return sound && sound->IsInitialised() ? sound->GetDevice() : nullptr;
}

// With "Audio" on, a movie's sound goes to the sound manager's mixer.
void RouteMovieSound(platform::IMovieDecoder& decoder) {
    platform::ISoundDevice* device = GetSettings().audio != 0 ? SoundDevice() : nullptr;
    decoder.SetSoundOutput(device ? &device->Mixer() : nullptr);
}

// A device without an output thread of its own plays the movie's sound in step with the clock.
void PumpSound() {
    if (platform::ISoundDevice* device = SoundDevice()) device->Pump();
}

CDXDirectDraw* Display() {
    CVisualizator* renderer = GetVisualizator();
    return renderer ? renderer->GetDirectDraw() : nullptr;
}

// The movie's surface in the screen's pixel format.
std::unique_ptr<platform::CGfxSurface> MakeMovieSurface(const platform::IMovieDecoder& decoder) {
    platform::EPixelFormat format = platform::EPixelFormat::R5G6B5;
    if (CDXDirectDraw* display = Display())
        if (platform::CGfxSurface* primary = display->GetPrimarySurface()->GetSurface())
            format = primary->Format();
    return std::make_unique<platform::CGfxSurface>(decoder.Width(), decoder.Height(), format);
}

// Decodes the current frame into the surface; false when the decoder did not move on.
bool CopyFrame(platform::IMovieDecoder& decoder, platform::CGfxSurface& surface) {
    const uint32_t before = decoder.LastDecodedFrame();
    decoder.DecodeFrame();
    {
        std::lock_guard lock(platform::RenderDeviceLock());
        decoder.CopyToSurface(surface);
    }
    return decoder.LastDecodedFrame() != before;
}

// Blits the frame onto the primary surface (front) or the back buffer.
void BlitToScreen(platform::CGfxSurface& frame, const platform::SRect& rect, bool front = true) {
    CDXDirectDraw* display = Display();
    if (!display) return;
    CDXDirectDrawSurface* target = front ? display->GetPrimarySurface() : display->GetRenderSurface();
    platform::CGfxSurface* surface = target ? target->GetSurface() : nullptr;
    if (!surface) return;
    std::lock_guard lock(platform::RenderDeviceLock());
    // Into a frame being drawn the device copies it, as it copies interface surfaces: a
    // display device keeps the frame outside the surface's memory.
    if (!front && display->GetDevice() &&
        display->GetDevice()->Blt(*surface, &rect, &frame, nullptr, platform::kBltWait, 0) ==
            platform::kGfxOk)
        return;
    BlitStretched(frame, *surface, rect);
}

// A frame on the primary surface, under the cursor's lock, the cursor's background taken again.
void ShowOnScreen(platform::CGfxSurface& frame, const platform::SRect& rect) {
    {
        CCursorLock lock;
        BlitToScreen(frame, rect);
    }
    RecaptureCursor(true);
}

bool OpenFailed(const platform::IMovieDecoder* decoder) {
    return !decoder || decoder->FrameCount() == 0 || decoder->Width() == 0 || decoder->Height() == 0;
}

platform::SRect ScreenRect() {
    if (CDXDirectDraw* display = Display())
        if (platform::CGfxSurface* primary = display->GetPrimarySurface()->GetSurface())
            return primary->Bounds();
    return {0, 0, GetSettings().windowWidth, GetSettings().windowHeight};
}

// A movie opened for the screen: its decoder with the sound routed, the surface it
// decodes into and where it lands.
struct SScreenMovie {
    std::unique_ptr<platform::IMovieDecoder> decoder;
    std::unique_ptr<platform::CGfxSurface> surface;
    platform::SRect rect{};
};

// The opening steps of both players: sounds stopped on request, the file opened (a
// warning and no decoder when it cannot be), its sound routed, the cursor hidden, the
// surface made and the movie fitted to the screen's width or centred.
SScreenMovie OpenScreenMovie(std::string_view path, int stopSounds, bool fitted) {
    if (stopSounds)
        if (CSoundManager* sound = GetSoundManager()) sound->StopAllSounds(1);
    SScreenMovie movie;
    movie.decoder = platform::OpenMovie(path);
    if (OpenFailed(movie.decoder.get())) {
        WarningPrint("Can't open (or bad format) video file %.*s.\n", static_cast<int>(path.size()),
                     path.data());
        movie.decoder.reset();
        return movie;
    }
    RouteMovieSound(*movie.decoder);
    ShowCursor(false);
    movie.surface = MakeMovieSurface(*movie.decoder);
    const platform::SRect screen = ScreenRect();
    const auto width = static_cast<int32_t>(movie.decoder->Width());
    const auto height = static_cast<int32_t>(movie.decoder->Height());
    movie.rect = fitted ? FittedMovieRect(screen.right, screen.bottom, width, height)
                        : CentredMovieRect(screen.right, screen.bottom, width, height);
    return movie;
}

} // namespace

void SetMovieHost(SMovieHost host) {
    g_host = std::move(host);
}

platform::SRect CentredMovieRect(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height) {
    const int32_t left = (screenWidth - width) / 2;
    const int32_t top = (screenHeight - height) / 2;
    return {left, top, left + width, top + height};
}

platform::SRect FittedMovieRect(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height) {
    if (width <= 0) return {0, 0, screenWidth, screenHeight};
    const auto fitted = static_cast<int32_t>(static_cast<int64_t>(height) * screenWidth / width);
    const int32_t top = (screenHeight - fitted) / 2;
    return {0, top, screenWidth, top + fitted};
}

int MovieVolume(int streamingVolume) {
    return std::clamp(streamingVolume, 0, 100) * 32758 / 100;
}

void BlitStretched(const platform::CGfxSurface& source, platform::CGfxSurface& target,
                   const platform::SRect& rect) {
    if (source.Format() != target.Format() || rect.Width() <= 0 || rect.Height() <= 0 ||
        source.Width() == 0 || source.Height() == 0)
        return;
    const int32_t top = std::max(rect.top, 0);
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(rect.bottom, target.Height()));
    const int32_t left = std::max(rect.left, 0);
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(rect.right, target.Width()));
    for (int32_t y = top; y < bottom; ++y) {
        const auto sy =
            static_cast<uint32_t>(static_cast<int64_t>(y - rect.top) * source.Height() / rect.Height());
        for (int32_t x = left; x < right; ++x) {
            const auto sx =
                static_cast<uint32_t>(static_cast<int64_t>(x - rect.left) * source.Width() / rect.Width());
            target.SetPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y), source.GetPixel(sx, sy));
        }
    }
}

bool PlayMovie(std::string_view path, uint32_t frameTime, int allowSkip, int stepOnKey, int clearScreen,
               int stopSounds, int /*unused*/) {
    const CSettings& settings = GetSettings();
    if (settings.video == 0) return true;
    SScreenMovie movie = OpenScreenMovie(path, stopSounds, settings.video == 2);
    if (!movie.decoder) return true;
    std::unique_ptr<platform::IMovieDecoder> decoder = std::move(movie.decoder);
    std::unique_ptr<platform::CGfxSurface> surface = std::move(movie.surface);
    const platform::SRect rect = movie.rect;
    decoder->SetVolume(MovieVolume(settings.streamingVolume));

    if (clearScreen)
        if (CDXDirectDraw* display = Display()) {
            std::lock_guard lock(platform::RenderDeviceLock());
            if (platform::CGfxSurface* primary = display->GetPrimarySurface()->GetSurface())
                display->SetLastResult(display->GetDevice()->ColourFill(*primary, primary->Bounds(), 0));
            display->ClearRenderSurface(0);
        }

    if (frameTime != 0 && g_host.setQuitAllowed) g_host.setQuitAllowed(false);
    uint32_t clock = platform::TimeGetTime() - frameTime;
    bool escaped = false;
    // Activation changes wait for the end of the movie: the game would otherwise miss
    // the one the window made just before it (where the system hands them straight to
    // the window procedure, they never wait in the queue).
    std::vector<platform::SMessage> activation;
    for (;;) {
        platform::SMessage message;
        if (g_host.window && g_host.window->PeekMessage(message, true)) {
            if (message.message == platform::WM_ACTIVATE || message.message == platform::WM_ACTIVATEAPP) {
                std::erase_if(activation,
                              [&](const platform::SMessage& m) { return m.message == message.message; });
                activation.push_back(message);
            }
            if (message.message == platform::WM_KEYDOWN &&
                (message.wParam == platform::VK_ESCAPE || message.wParam == platform::VK_SPACE)) {
                if (allowSkip) {
                    escaped = message.wParam == platform::VK_ESCAPE;
                    break;
                }
                if (stepOnKey) clock = platform::TimeGetTime() - 2 * frameTime;
            } else if (message.message == platform::WM_PAINT) {
                g_host.window->TranslateMessage(message);
                g_host.window->DispatchMessage(message);
            }
            continue;
        }
        PumpSound();
        const uint32_t now = platform::TimeGetTime();
        if (decoder->LastDecodedFrame() < decoder->FrameCount()) {
            if (frameTime == 0 ? decoder->Wait() : now - clock < frameTime) continue;
            // A decoder that stops moving on ends the movie instead of spinning forever.
            if (!CopyFrame(*decoder, *surface)) break;
            ShowOnScreen(*surface, rect);
            if (decoder->LastDecodedFrame() != decoder->FrameCount()) decoder->NextFrame();
            clock = now;
            continue;
        }
        if (frameTime == 0 || now - clock >= frameTime) break;
    }

    decoder.reset();
    surface.reset();
    for (const platform::SMessage& m : activation) g_host.window->PostMessage(m.message, m.wParam, m.lParam);
    if (g_host.setQuitAllowed) g_host.setQuitAllowed(true);
    RecaptureCursor(true);
    ShowCursor(true);
    return !escaped;
}

void ShowLoadingProgress(int stage) {
    if (g_host.pollNetworkLinks) g_host.pollNetworkLinks();
    SProgressMovie& progress = Progress();
    if (progress.suppressed) return;
    ShowCursor(false);
    if (!progress.surface) {
        progress.decoder.reset();
        const std::string path = GetPathSet().workPath + "Movies\\" + progress.name;
        auto decoder = platform::OpenMovie(path);
        if (OpenFailed(decoder.get())) {
            // Every loading stage asks again: the missing movie is told once.
            if (FirstReportOf("movie " + path))
                WarningPrint("Can't open video file \"%s\"\n", platform::ToNativePath(path).c_str());
            return;
        }
        progress.decoder = std::move(decoder);
        progress.surface = MakeMovieSurface(*progress.decoder);
        progress.rect = ScreenRect();
        RecaptureCursor(true);
    }
    platform::IMovieDecoder& decoder = *progress.decoder;
    const int64_t target = std::min<int64_t>(stage, static_cast<int64_t>(decoder.FrameCount()) - 1);
    for (;;) {
        const uint32_t current = decoder.CurrentFrame();
        // Stage N shows frame N + 1 (frames count from 1); the first call always shows frame 1.
        if (current >= target + 2 && current != 1) break;
        CopyFrame(decoder, *progress.surface);
        decoder.GotoFrame(current + 1);
        if (decoder.LastDecodedFrame() == decoder.FrameCount()) break;
        // A decoder that does not move on would repeat the same frame forever.
        if (decoder.CurrentFrame() != current + 1) break;
    }
    ShowOnScreen(*progress.surface, progress.rect);
}

void CloseLoadingProgress() {
    SProgressMovie& progress = Progress();
    progress.decoder.reset();
    progress.surface.reset();
    RecaptureCursor(true);
    ShowCursor(true);
}

void CBinkVideo::Reset() {
    m_surface.reset();
    m_bink.reset();
}

bool CBinkVideo::Open(std::string_view path, int stopSounds) {
    m_bink.reset();
    const CSettings& settings = GetSettings();
    if (settings.video == 0) return false;
    SScreenMovie movie = OpenScreenMovie(path, stopSounds, settings.video != 1);
    if (!movie.decoder) return false;
    m_bink = std::move(movie.decoder);
    m_surface = std::move(movie.surface);
    m_destRect = movie.rect;
    return true;
}

bool CBinkVideo::Update(bool toFront) {
    if (GetSettings().video == 0 || !m_bink) return false;
    PumpSound();
    bool movedOn = true;
    if (!m_bink->Wait()) {
        movedOn = CopyFrame(*m_bink, *m_surface);
        m_bink->NextFrame();
    }
    if (toFront)
        ShowOnScreen(*m_surface, m_destRect);
    else
        BlitToScreen(*m_surface, m_destRect, false);
    // A decoder that stops moving on ends the movie, so that its owner closes it.
    return movedOn && m_bink->LastDecodedFrame() < m_bink->FrameCount();
}

void CBinkVideo::Close() {
    m_bink.reset();
    m_surface.reset();
    RecaptureCursor(true);
    ShowCursor(true);
}

void SetLoadingProgressName(std::string_view name) {
    Progress().name = std::string(name);
}

const std::string& GetLoadingProgressName() {
    return Progress().name;
}

void SetLoadingProgressSuppressed(bool suppressed) {
    Progress().suppressed = suppressed;
}

uint32_t GetLoadingProgressFrame() {
    const SProgressMovie& progress = Progress();
    return progress.decoder ? progress.decoder->LastDecodedFrame() : 0;
}
