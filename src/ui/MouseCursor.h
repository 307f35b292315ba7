#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/RefCounting.h"
#include "platform/GfxDevice.h"

class CDXDirectDraw;
class CDXDirectDrawSurface;
class CArchiveManager;
namespace platform {
class CWindow;
class CMouseInput;
class IClock;
struct SPointerPicture;
} // namespace platform

// One read of the system mouse: motion since the previous read (x, y, wheel) and
// four button bytes, the high bit set while pressed. 16 bytes, as the device gives it.
struct SMouseState {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint8_t buttons[4] = {};
};
static_assert(sizeof(SMouseState) == 16);

// The system mouse read for its relative motion (the window's messages still bring the
// pointer position and the buttons). Shared with the window's activation handling and
// the cursor; the last reference deletes it. The reference count's Release belongs to
// the counted base, so giving the device back is ReleaseDevice.
class CDirectInputMouse : public CRefObject {
public:
    CDirectInputMouse();
    ~CDirectInputMouse() override;

    // Opens the mouse of the window, non-exclusively, and acquires it. False when no
    // relative motion can be had (no window); a refused acquisition still answers true.
    [[nodiscard]] bool Init(platform::CWindow* window);
    // Opens over an input source of the caller's (tests), acquired.
    [[nodiscard]] bool Init(std::shared_ptr<platform::CMouseInput> input);
    // Acquires or gives up the device; false without one.
    bool SetAcquired(bool acquired);
    bool IsAcquired() const { return m_acquired; }
    // The motion since the previous read; all zeros when the device cannot be read.
    const SMouseState& GetState();
    // Unacquires and closes the device.
    void ReleaseDevice();
    bool IsOpen() const { return m_input != nullptr; }
    // The pointer and motion source behind the device, null until Init.
    platform::CMouseInput* GetInput() const { return m_input.get(); }

private:
    std::shared_ptr<platform::CMouseInput> m_input;
    // Set on the main thread, read by the cursor thread's updates.
    std::atomic<bool> m_acquired{false};
    SMouseState m_state;
};

// One cursor of the set: a horizontal strip of square frames, its hot spot scaled to
// the cursor size and a mask that is all ones where the picture is black.
class CCursorImage {
public:
    CCursorImage();
    ~CCursorImage();
    CCursorImage(const CCursorImage&) = delete;
    CCursorImage& operator=(const CCursorImage&) = delete;

    // Reads "name" from the archives into a surface of the display. Throws CDXException
    // "Can't load picture to surface.\n" when the entry is missing or not a picture.
    void Load(CArchiveManager& archives, CDXDirectDraw* display, std::string_view name, int32_t hotX,
              int32_t hotY, bool surfaceFlag, int32_t cursorSize);
    // Makes the image from a surface already holding the strip (tests, generated cursors).
    void Assign(CRefCountedPtr<CDXDirectDrawSurface> surface, int32_t hotX, int32_t hotY, int32_t cursorSize);
    void Release();

    CDXDirectDrawSurface* GetSurface() const { return m_surface.Get(); }
    int32_t GetFrameWidth() const { return m_frameWidth; }
    int32_t GetFrameHeight() const { return m_frameHeight; }
    int32_t GetFrameCount() const { return m_frameCount; }
    int32_t GetFrame() const { return m_frame; }
    void SetFrame(int32_t frame) { m_frame = frame; }
    int32_t GetHotX() const { return m_hotX; }
    int32_t GetHotY() const { return m_hotY; }
    // Mask word of picture pixel (x, y): ~0 where the picture is black, else 0.
    uint32_t MaskAt(int32_t x, int32_t y) const;
    // The archive entry the picture came from; empty for assigned surfaces.
    const std::string& GetName() const { return m_name; }
    // The frame as a pointer picture for the window system: black transparent, the
    // rest opaque, the hot spot in it (the picture grows to hold a hot spot on or past
    // its right or bottom edge). Nothing without a surface or a mask.
    std::optional<platform::SPointerPicture> MakePointerPicture(int32_t frame) const;

private:
    void BuildMask();

    CRefCountedPtr<CDXDirectDrawSurface> m_surface;
    int32_t m_frameWidth = 0;
    int32_t m_frameHeight = 0;
    int32_t m_frameCount = 0;
    int32_t m_frame = 0;
    int32_t m_hotX = 0;
    int32_t m_hotY = 0;
    int32_t m_maskWidth = 0;
    std::vector<uint32_t> m_mask;
    std::string m_name;
};

// The software cursor: an animated picture of the set at the pointer. Mode 1 composes it
// into every frame, one update behind the pointer. Mode 2 (threaded) keeps the pointer
// smooth at low frame rates: the window system draws the current frame as the pointer,
// and a thread of the cursor's own advances the animation between frames; the frames
// themselves draw no cursor. The OpenGL display has no front buffer that a thread could
// draw on, so the window system's pointer takes that place.
class CMouseCursor {
public:
    static constexpr int32_t kCursorCount = 25;
    static constexpr int32_t kFrameMilliseconds = 125;

    CMouseCursor();
    ~CMouseCursor();
    CMouseCursor(const CMouseCursor&) = delete;
    CMouseCursor& operator=(const CMouseCursor&) = delete;

    void Init(CDXDirectDraw* display, int32_t mode, CDirectInputMouse* mouse, bool small);
    // Loads "name.mmp" from the texture archives and appends it to the set.
    void LoadCursor(std::string_view name, int32_t hotX, int32_t hotY, bool surfaceFlag);
    // Appends a ready image (tests, and sets made without archives).
    void AddImage(std::unique_ptr<CCursorImage> image);
    void Start();
    void Shutdown();

    // Makes the cursor of that index current; answers the previous index, or -1 (and
    // changes nothing) before Start or when not set up.
    int32_t SetCursor(int32_t index);
    int32_t GetCursorIndex() const;
    void Show(bool show);
    bool IsShown() const;
    // The cursor lock, taken only in threaded mode; always before the render-device lock.
    void Lock();
    void Unlock();
    // Composes the cursor into the back buffer (per-frame mode); between Lock and the flip.
    void DrawFrame();
    // Takes the pixels under the last drawn cursor again from the front or back surface.
    void RecaptureBackground(bool front);
    void FreezePosition(bool freeze);
    bool IsFrozen() const;
    // Not frozen: moves the system pointer; frozen: sets the stored pointer position.
    void SetCursorPos(int32_t x, int32_t y);
    // The cursor position of the last update, in back-buffer pixels.
    void GetPosition(int32_t& x, int32_t& y) const;
    // The relative mouse motion added up since it was last set.
    void GetMotionSum(int32_t& dx, int32_t& dy) const;
    void SetMotionSum(int32_t dx, int32_t dy);
    // One update of animation, motion and position; true when something changed.
    bool UpdatePosition();

    bool IsInitialised() const;
    int32_t GetMode() const;
    int32_t GetCursorSize() const;
    int32_t GetImageCount() const;
    const CCursorImage* GetImage(int32_t index) const;
    // The rectangles of the last update and draw, in back-buffer pixels.
    platform::SRect GetCursorRect() const;
    platform::SRect GetFrameSourceRect() const;
    platform::SRect GetLastDrawnRect() const;
    platform::SRect GetClipRect() const;
    // The animation's clock (null: the process clock). Must outlive its use.
    void SetClock(platform::IClock* clock);
    // The archives cursor pictures are read from (null: the client's texture manager).
    void SetArchives(CArchiveManager* archives);

private:
    uint32_t Now() const;
    CDXDirectDrawSurface* BackSurface() const;
    CDXDirectDrawSurface* FrontSurface() const;
    void SetFrameSource();
    void ComposeCursor(const CCursorImage& image, const platform::SRect& destination,
                       const platform::SRect& source);
    bool IsThreadedLocked() const { return m_initialised && m_mode == 2; }
    // Threaded mode: the window whose pointer shows the cursor, null without one.
    platform::CWindow* PointerWindow() const;
    // Makes the pointer pictures of every frame of the set (on the main thread).
    void MakePointerPictures();
    // Gives the window its system pointer back and forgets the pictures.
    void ReleasePointerPictures();
    // Shows the current frame as the window's pointer, or the system pointer when the
    // cursor is hidden or not threaded; under the cursor lock.
    void ShowSystemPointer();
    void StartThread();
    void StopThread();
    void ThreadMain();

    mutable std::recursive_mutex m_lock;
    // How often Lock took the lock and Unlock has yet to leave it.
    int32_t m_lockDepth = 0;
    int32_t m_mode = 0;
    CRefCountedPtr<CDXDirectDraw> m_display;
    CDirectInputMouse* m_mouse = nullptr;
    bool m_visible = false;
    CCursorImage* m_image = nullptr;
    int32_t m_index = -1;
    platform::SRect m_lastDrawn;
    platform::SRect m_cursorRect;
    platform::SRect m_frameSource;
    platform::SRect m_clip;
    CRefCountedPtr<CDXDirectDrawSurface> m_background;
    CRefCountedPtr<CDXDirectDrawSurface> m_work;
    std::vector<std::unique_ptr<CCursorImage>> m_images;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_storedX = 0;
    int32_t m_storedY = 0;
    int32_t m_motionX = 0;
    int32_t m_motionY = 0;
    bool m_frozen = false;
    bool m_initialised = false;
    uint32_t m_timeBase = 0;
    int32_t m_size = 32;
    platform::IClock* m_clock = nullptr;
    CArchiveManager* m_archives = nullptr;
    // Threaded mode: the window's pointer picture of each frame of each image (-1 where
    // none could be made) and the one shown.
    std::vector<std::vector<int32_t>> m_pointerPictures;
    int32_t m_shownPointer = -1;
    // The thread and its stop flag, guarded by their own lock so that stopping never
    // waits for the cursor lock.
    std::thread m_thread;
    std::mutex m_threadLock;
    std::condition_variable m_threadWake;
    bool m_stop = false;
};

// The one software cursor of the process.
CMouseCursor& GetMouseCursor();

// Sets the cursor up (mode 2 when threaded, else 1) on the renderer's display, loads
// the 25 cursors of the normal or small set ("sm_" names) and starts it.
void LoadCursorSet(bool threaded, CDirectInputMouse* mouse, bool small, bool surfaceFlag);
// Shuts the cursor down, then loads the set again (the display's surfaces were lost).
void ReloadCursorSet(bool threaded, CDirectInputMouse* mouse, bool small, bool surfaceFlag);
