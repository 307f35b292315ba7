/*
 * Draws the mouse cursor and keeps its position, animation frame and set of pictures.
 * LoadCursorSet shows the order the calls need: Init, then one picture per table entry, then
 * Start. UpdatePosition reads the mouse, steps the animation and works out the clipped rectangles;
 * DrawFrame calls it and then puts the picture into the back buffer. In mode 2 the window system
 * shows the pointer instead, and a thread repeats the update between frames. The state is shared
 * under m_lock, which one thread takes several times over (DrawFrame, then UpdatePosition), so it
 * has to be recursive; m_threadLock guards the stop flag.
 */
#include "ui/MouseCursor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/ResourceArchiveManager.h"
#include "platform/Clock.h"
#include "platform/GlDevice.h"
#include "platform/MouseInput.h"
#include "platform/PixelPacking.h"
#include "platform/Window.h"
#include "render/DirectDraw.h"
#include "render/Surface.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"

using platform::SRect;

namespace {

constexpr uint32_t kBlitFlags = platform::kBltWait | platform::kBltAsync;

// One row of the set: the archive name without the "sm_" prefix and ".mmp" suffix, which are added
// on loading, and the hot spot before CCursorImage::Assign scales it to the cursor size.
struct SCursorEntry {
    const char* name;
    int32_t hotX;
    int32_t hotY;
};

// The set in index order; hot spots in 32-pixel units.
constexpr std::array<SCursorEntry, CMouseCursor::kCursorCount> kCursorSet{{
    {"cursor_default", 0, 0},    {"cursor_attack", 0, 0},     {"cursor_spell", 0, 0},
    {"cursor_wait", 0, 0},       {"cursor_use", 0, 0},        {"cursor_scroll_u", 16, 0},
    {"cursor_scroll_ur", 32, 0}, {"cursor_scroll_r", 32, 16}, {"cursor_scroll_dr", 32, 32},
    {"cursor_scroll_d", 16, 32}, {"cursor_scroll_dl", 0, 32}, {"cursor_scroll_l", 0, 16},
    {"cursor_scroll_ul", 0, 0},  {"cursor_cancel", 0, 0},     {"cursor_talk", 0, 0},
    {"cursor_move", 0, 0},       {"cursor_attack_hd", 0, 0},  {"cursor_attack_bd", 0, 0},
    {"cursor_attack_lh", 0, 0},  {"cursor_attack_rh", 0, 0},  {"cursor_attack_ll", 0, 0},
    {"cursor_attack_rl", 0, 0},  {"cursor_camera", 0, 0},     {"cursor_spellcancel", 0, 0},
    {"cursor_steal", 0, 0},
}};

bool IsEmpty(const SRect& rect) {
    return rect.Width() <= 0 || rect.Height() <= 0;
}

// Disjoint rectangles would give a negative extent, so they come back as all zeros: 0..10 and
// 20..30 meet in left 20, right 10, width -10. Callers can then test the result with IsEmpty
// alone.
SRect Intersect(const SRect& a, const SRect& b) {
    SRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
    return IsEmpty(r) ? SRect{} : r;
}

// A surface locked for the lifetime of this object; a refusal is fatal.
class CSurfaceLock {
public:
    // A null rect locks the whole surface. With a rect, row 0 and column 0 of the locked data are
    // its top left corner, so callers add the rect's offset themselves when they look up the mask.
    CSurfaceLock(CDXDirectDrawSurface& surface, const SRect* rect, uint32_t flags) : m_surface(surface) {
        if (uint32_t result = surface.Lock(rect, flags, m_locked); result != platform::kGfxOk)
            ReportFatalD3DError(result, "Can't lock surface.\n");
    }
    ~CSurfaceLock() {
        if (uint32_t result = m_surface.Unlock(); result != platform::kGfxOk)
            ReportFatalD3DError(result, "Can't unlock surface.\n");
    }
    // A copy would unlock the same surface a second time.
    CSurfaceLock(const CSurfaceLock&) = delete;
    CSurfaceLock& operator=(const CSurfaceLock&) = delete;
    const platform::SLockedRect& Locked() const { return m_locked; }

private:
    CDXDirectDrawSurface& m_surface;
    platform::SLockedRect m_locked;
};

// Puts the pixel together with its lowest byte first: bytes 34 12 (hex) at 16 bits give 0x1234.
// Bytes past the end of the row count as 0 instead of being read.
uint32_t ReadPixel(std::span<const uint8_t> row, int32_t x, int32_t bytes) {
    uint32_t value = 0;
    const size_t at = static_cast<size_t>(x) * static_cast<size_t>(bytes);
    for (int32_t i = 0; i < bytes && at + static_cast<size_t>(i) < row.size(); ++i)
        value |= static_cast<uint32_t>(row[at + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

// The mirror of ReadPixel, lowest byte first; bytes that would fall past the end of the row are
// dropped.
void WritePixel(std::span<uint8_t> row, int32_t x, int32_t bytes, uint32_t value) {
    const size_t at = static_cast<size_t>(x) * static_cast<size_t>(bytes);
    for (int32_t i = 0; i < bytes && at + static_cast<size_t>(i) < row.size(); ++i)
        row[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The GL device draws the back buffer on the graphics card, not in the memory the
// surfaces keep.
bool IsDrawnByGl(CDXDirectDraw* display) {
    // The cast gives null for another kind of device, and a GL device without a context also
    // counts as not drawing, so both take the path through memory in DrawFrame.
    auto* gl = display ? dynamic_cast<platform::CGlGfxDevice*>(display->GetDevice()) : nullptr;
    return gl && gl->HasContext();
}

} // namespace

// ---------------------------------------------------------------------------------------

CDirectInputMouse::CDirectInputMouse() = default;

CDirectInputMouse::~CDirectInputMouse() {
    ReleaseDevice();
}

// The old device is let go before the window is looked at, so a null window leaves the object
// without a device. The other overload differs: given null, it returns false and keeps the device
// it has.
bool CDirectInputMouse::Init(platform::CWindow* window) {
    ReleaseDevice();
    if (!window) {
        WarningPrint("Can't create direct input device for mouse\n");
        return false;
    }
    return Init(platform::CMouseInput::AttachTo(*window));
}

bool CDirectInputMouse::Init(std::shared_ptr<platform::CMouseInput> input) {
    if (!input) return false;
    // Given the input it already holds, the object must not detach it; only a different input
    // replaces and detaches the old one.
    if (m_input != input) {
        if (m_input) m_input->Detach();
        m_input = std::move(input);
    }
    // Motion from before the device was opened is not the caller's.
    m_input->ReadMotion();
    m_acquired = true;
    return true;
}

// Asking for the state already set reads nothing, so motion that is waiting then survives for the
// next GetState.
bool CDirectInputMouse::SetAcquired(bool acquired) {
    if (!m_input) return false;
    // Motion made while the device was let go is dropped, as the device would.
    if (acquired != m_acquired) m_input->ReadMotion();
    m_acquired = acquired;
    return true;
}

// Reading uses up the motion gathered since the last read, so a second caller would take movement
// away from UpdatePosition's running sum. The reference points into this object and is overwritten
// by the next call. Without a device, or while not acquired, everything is zero.
const SMouseState& CDirectInputMouse::GetState() {
    m_state = {};
    if (!m_input || !m_acquired) return m_state;
    const platform::SMouseMotion motion = m_input->ReadMotion();
    m_state.x = motion.dx;
    m_state.y = motion.dy;
    m_state.z = motion.wheel;
    // A pressed button is reported as 0x80, the high bit DirectInput uses. A button word of 5
    // (bits 0 and 2) sets entries 0 and 2.
    for (int i = 0; i < 4; ++i) m_state.buttons[i] = (motion.buttons >> i & 1) ? 0x80 : 0;
    return m_state;
}

void CDirectInputMouse::ReleaseDevice() {
    m_acquired = false;
    if (m_input) m_input->Detach();
    m_input.reset();
    m_state = {};
}

// ---------------------------------------------------------------------------------------

CCursorImage::CCursorImage() = default;
CCursorImage::~CCursorImage() = default;

// Throws when the entry is missing or the picture can't be made. The members are changed only
// after the surface exists, so a failed load leaves this image as it was.
void CCursorImage::Load(CArchiveManager& archives, CDXDirectDraw* display, std::string_view name,
                        int32_t hotX, int32_t hotY, bool surfaceFlag, int32_t cursorSize) {
    const std::string entry(name);
    uint32_t size = 0;
    const uint8_t* bytes = archives.GetResource(entry.c_str(), &size);
    if (!bytes) throw CDXException("Can't load picture to surface.\n");
    CRefCountedPtr<CDXDirectDrawSurface> surface;
    try {
        surface = CDXDirectDrawSurface::CreateFromPicture(display, {bytes, size}, surfaceFlag, entry);
    } catch (...) {
        // The archive's bytes have to be given back on this path too, before the exception goes on
        // to the caller.
        archives.CloseFile(const_cast<uint8_t*>(bytes));
        throw;
    }
    archives.CloseFile(const_cast<uint8_t*>(bytes));
    Assign(std::move(surface), hotX, hotY, cursorSize);
    m_name = entry;
}

// Frames lie side by side and are taken to be as wide as the picture is high: 128 x 32 gives 4
// frames of 32. The width is then divided again, so 100 x 32 gives 3 frames of 33. A picture
// narrower than its height, or no surface at all, has no frames and is not drawn.
void CCursorImage::Assign(CRefCountedPtr<CDXDirectDrawSurface> surface, int32_t hotX, int32_t hotY,
                          int32_t cursorSize) {
    m_surface = std::move(surface);
    const int32_t width = m_surface ? m_surface->GetWidth() : 0;
    const int32_t height = m_surface ? m_surface->GetHeight() : 0;
    m_frameCount = height > 0 ? width / height : 0;
    m_frameWidth = m_frameCount > 0 ? width / m_frameCount : 0;
    m_frameHeight = height;
    m_frame = 0;
    // Scales from 32-pixel units with integer division: 16 becomes 8 at cursor size 16. A value of
    // 32 becomes the full size, one pixel beyond the last column of a frame that wide.
    m_hotX = hotX * cursorSize / 32;
    m_hotY = hotY * cursorSize / 32;
    BuildMask();
}

// Gives each pixel of the picture a word: all ones where it is black, so the background shows
// through, and 0 where the picture covers it. Depths other than 16 and 32 bits leave the mask
// empty, and MakePointerPicture then refuses the image.
void CCursorImage::BuildMask() {
    m_mask.clear();
    m_maskWidth = 0;
    if (!m_surface || m_frameCount <= 0) return;
    const int32_t bits = m_surface->GetBitsPerPixel();
    if (bits != 16 && bits != 32) return;
    const int32_t bytes = bits / 8;
    const int32_t width = m_surface->GetWidth();
    const int32_t height = m_surface->GetHeight();
    // At 32 bits the top byte is not part of the colour, so 0xFF000000 counts as black as well.
    const uint32_t colour = bits == 32 ? 0x00FFFFFFu : 0xFFFFu;
    const uint32_t ones = bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    m_mask.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    m_maskWidth = width;
    // Locked for writing as well as reading, because the loop changes black pixels in the surface
    // itself.
    CSurfaceLock lock(*m_surface, nullptr, platform::kLockWait);
    for (int32_t y = 0; y < height; ++y) {
        const std::span<uint8_t> row = lock.Locked().Row(static_cast<uint32_t>(y));
        for (int32_t x = 0; x < width; ++x) {
            if ((ReadPixel(row, x, bytes) & colour) != 0) continue;
            m_mask[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = ones;
            // Black pixels are stored as 0 whole (the unused byte too), so that a blit keyed
            // on 0 leaves out exactly the masked pixels.
            WritePixel(row, x, bytes, 0);
        }
    }
}

// Coordinates are those of the whole strip of frames, not of one frame. Anything outside the mask
// answers 0, which means "covered by the picture".
uint32_t CCursorImage::MaskAt(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_maskWidth || m_maskWidth == 0) return 0;
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(m_maskWidth) + static_cast<size_t>(x);
    return at < m_mask.size() ? m_mask[at] : 0;
}

// Turns one frame into a 32-bit picture for the window system. Returns nothing for a frame out of
// range or an image without surface or mask, such as the empty ones LoadCursorSet puts in for
// failed loads.
std::optional<platform::SPointerPicture> CCursorImage::MakePointerPicture(int32_t frame) const {
    CDXDirectDrawSurface* surface = m_surface.Get();
    if (!surface || m_mask.empty() || frame < 0 || frame >= m_frameCount || m_frameWidth <= 0 ||
        m_frameHeight <= 0)
        return std::nullopt;
    const int32_t bytes = surface->GetBitsPerPixel() / 8;
    platform::SPointerPicture picture;
    // The hot spot has to lie inside the picture. A frame 32 wide with its hot spot at 32 is
    // widened to 33 columns; the added ones stay transparent.
    picture.width = std::max(m_frameWidth, m_hotX + 1);
    picture.height = std::max(m_frameHeight, m_hotY + 1);
    picture.hotX = m_hotX;
    picture.hotY = m_hotY;
    picture.argb.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height), 0);
    const SRect source{frame * m_frameWidth, 0, (frame + 1) * m_frameWidth, m_frameHeight};
    CSurfaceLock lock(*surface, &source, platform::kLockWait | platform::kLockReadOnly);
    const platform::CArgbUnpacker unpack(platform::DescribePixelFormat(lock.Locked().format));
    for (int32_t y = 0; y < m_frameHeight; ++y) {
        const std::span<uint8_t> row = lock.Locked().Row(static_cast<uint32_t>(y));
        for (int32_t x = 0; x < m_frameWidth; ++x) {
            // Masked pixels keep the 0 they were filled with, alpha included; the rest get full
            // alpha below.
            if (MaskAt(source.left + x, y) != 0) continue;
            picture
                .argb[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)] =
                0xFF000000u | (unpack(ReadPixel(row, x, bytes)) & 0xFFFFFFu);
        }
    }
    return picture;
}

void CCursorImage::Release() {
    m_surface.Release();
    m_mask.clear();
    m_maskWidth = 0;
    m_frameCount = m_frameWidth = m_frameHeight = m_frame = 0;
}

// ---------------------------------------------------------------------------------------

CMouseCursor::CMouseCursor() = default;

CMouseCursor::~CMouseCursor() {
    Shutdown();
}

// A clock given by SetClock comes first; without one the platform's clock is used.
uint32_t CMouseCursor::Now() const {
    return m_clock ? m_clock->Milliseconds() : platform::GetClock().Milliseconds();
}

// The pointer is kept, so the clock must live as long as it is set. Init takes the animation's
// time base from it, so it belongs before Init.
void CMouseCursor::SetClock(platform::IClock* clock) {
    std::lock_guard lock(m_lock);
    m_clock = clock;
}

void CMouseCursor::SetArchives(CArchiveManager* archives) {
    std::lock_guard lock(m_lock);
    m_archives = archives;
}

CDXDirectDrawSurface* CMouseCursor::BackSurface() const {
    return m_display ? m_display->GetRenderSurface() : nullptr;
}

CDXDirectDrawSurface* CMouseCursor::FrontSurface() const {
    return m_display ? m_display->GetPrimarySurface() : nullptr;
}

// The window is reached through the mouse, so pointer pictures have to be released before m_mouse
// is changed or cleared.
platform::CWindow* CMouseCursor::PointerWindow() const {
    platform::CMouseInput* input = m_mouse ? m_mouse->GetInput() : nullptr;
    return input ? input->GetWindow() : nullptr;
}

// Resets the cursor's state and makes its two helper surfaces. Mode 2 leaves the pointer to the
// window system and the thread; in other modes DrawFrame draws it. The list of images is not
// emptied here: pictures loaded earlier keep their indices and new ones go behind them, so a fresh
// set needs Shutdown first. The mouse is kept as a plain pointer and must stay alive until
// Shutdown.
void CMouseCursor::Init(CDXDirectDraw* display, int32_t mode, CDirectInputMouse* mouse, bool small) {
    // A set made again starts its own thread and pointer pictures.
    StopThread();
    // Taken only after the thread has been joined. The thread's pass needs this lock too, and
    // joining it while holding the lock would wait forever.
    std::lock_guard lock(m_lock);
    ReleasePointerPictures();
    m_size = small ? 16 : 32;
    m_x = m_y = 0;
    m_storedX = m_storedY = 0;
    m_motionX = m_motionY = 0;
    m_image = nullptr;
    m_index = -1;
    m_visible = true;
    m_initialised = true;
    m_frozen = false;
    m_mode = mode;
    m_display.Assign(display);
    m_mouse = mouse;
    m_timeBase = Now();
    m_lastDrawn = m_cursorRect = m_frameSource = SRect{};
    // The clip stays empty unless both surfaces exist. UpdatePosition then finds nothing visible
    // and keeps the position at 0, 0.
    m_clip = SRect{};
    m_background.Release();
    m_work.Release();
    if (!display) return;
    if (CDXDirectDrawSurface* back = BackSurface(); back && FrontSurface())
        m_clip = {0, 0, back->GetWidth(), back->GetHeight()};
    m_background = CDXDirectDrawSurface::CreateDDSurface(display, m_size, m_size);
    m_work = CDXDirectDrawSurface::CreateDDSurface(display, 2 * m_size, 2 * m_size);
}

// Appends the picture, so its index is its place in the order of loading. When loading throws,
// nothing has been appended, and LoadCursorSet relies on that to fill the gap. Without a display
// the call returns quietly and also appends nothing.
void CMouseCursor::LoadCursor(std::string_view name, int32_t hotX, int32_t hotY, bool surfaceFlag) {
    std::lock_guard lock(m_lock);
    if (!m_initialised || !m_display) return;
    CArchiveManager* archives = m_archives;
    if (!archives)
        if (CVisualizator* renderer = GetVisualizator()) archives = renderer->GetTextureManager();
    if (!archives) throw CDXException("Can't load picture to surface.\n");
    auto image = std::make_unique<CCursorImage>();
    image->Load(*archives, m_display.Get(), std::string(name) + ".mmp", hotX, hotY, surfaceFlag, m_size);
    m_images.push_back(std::move(image));
}

// Adds a finished image at the next index. Unlike LoadCursor it needs no display, so empty images
// can hold a place even then.
void CMouseCursor::AddImage(std::unique_ptr<CCursorImage> image) {
    std::lock_guard lock(m_lock);
    if (m_initialised && image) m_images.push_back(std::move(image));
}

void CMouseCursor::Start() {
    std::lock_guard lock(m_lock);
    // An index other than -1 is what lets SetCursor work, so calls made before Start are refused.
    m_index = 0;
    if (m_initialised) {
        m_image = m_images.empty() ? nullptr : m_images.front().get();
        SetFrameSource();
    }
    if (!m_initialised || m_mode != 2) return;
    // The order matters: ShowSystemPointer looks up the ids made here. The new thread's first pass
    // waits for m_lock until Start has returned.
    MakePointerPictures();
    ShowSystemPointer();
    StartThread();
}

// Registers every frame with the window and keeps the ids in the same order as m_images, so one
// index serves both lists. An image without frames still gets an empty entry, which keeps the
// later ones in step. An id of -1 means that no pointer is shown for that frame.
void CMouseCursor::MakePointerPictures() {
    ReleasePointerPictures();
    platform::CWindow* window = PointerWindow();
    if (!window) return;
    for (size_t index = 0; index < m_images.size(); ++index) {
        const CCursorImage& image = *m_images[index];
        std::vector<int32_t>& frames = m_pointerPictures.emplace_back();
        bool warned = false;
        for (int32_t frame = 0; frame < image.GetFrameCount(); ++frame) {
            const std::optional<platform::SPointerPicture> picture = image.MakePointerPicture(frame);
            std::string error;
            const int32_t id = picture ? window->AddPointerPicture(*picture, &error) : -1;
            frames.push_back(id);
            // One warning per cursor: the flag is touched only when the window refused a picture,
            // and later frames of the same cursor then stay silent. A frame that yielded no
            // picture is passed over without a warning.
            if (id >= 0 || !picture || std::exchange(warned, true)) continue;
            const std::string name =
                image.GetName().empty() ? "cursor " + std::to_string(index) : "\"" + image.GetName() + "\"";
            WarningPrint("The pointer picture of %s (frame %d) could not be made: %s; the pointer shows "
                         "nothing while that cursor is chosen.\n",
                         name.c_str(), static_cast<int>(frame), error.c_str());
        }
    }
}

void CMouseCursor::ReleasePointerPictures() {
    if (!m_pointerPictures.empty() || m_shownPointer >= 0)
        if (platform::CWindow* window = PointerWindow()) window->ClearPointerPictures();
    m_pointerPictures.clear();
    m_shownPointer = -1;
}

// Works out which pointer picture belongs to the current state, with -1 for none, and calls the
// window only when that differs from the one shown. It runs on each frame and each thread pass, so
// most calls should end at that comparison. Call it with m_lock held.
void CMouseCursor::ShowSystemPointer() {
    int32_t wanted = -1;
    if (m_initialised && m_mode == 2 && m_visible && m_image && m_index >= 0 &&
        static_cast<size_t>(m_index) < m_pointerPictures.size()) {
        const std::vector<int32_t>& frames = m_pointerPictures[static_cast<size_t>(m_index)];
        const int32_t frame = m_image->GetFrame();
        if (frame >= 0 && static_cast<size_t>(frame) < frames.size())
            wanted = frames[static_cast<size_t>(frame)];
    }
    if (wanted == m_shownPointer) return;
    m_shownPointer = wanted;
    if (platform::CWindow* window = PointerWindow()) window->ShowPointerPicture(wanted);
}

void CMouseCursor::StartThread() {
    // Still joinable means a thread has not been joined yet; assigning over it would end the
    // program.
    if (m_thread.joinable()) return;
    {
        std::lock_guard wait(m_threadLock);
        m_stop = false;
    }
    try {
        m_thread = std::thread([this] { ThreadMain(); });
    } catch (const std::system_error& error) {
        WarningPrint("The cursor's thread could not be started (%s): the cursor animates only as frames "
                     "are drawn.\n",
                     error.what());
    }
}

// Must be called without m_lock held, since the thread may be waiting for it to finish its pass.
// Does nothing when no thread was started.
void CMouseCursor::StopThread() {
    if (!m_thread.joinable()) return;
    {
        // Set under the lock so that the thread can't check the flag, miss the wake-up and then
        // sleep out its full wait.
        std::lock_guard wait(m_threadLock);
        m_stop = true;
    }
    m_threadWake.notify_all();
    m_thread.join();
}

void CMouseCursor::ThreadMain() {
    // At most one pass every 41 ms; the passes need the cursor lock, which the frames
    // hold from the cursor's update to the end of the flip.
    using Clock = std::chrono::steady_clock;
    constexpr auto kPass = std::chrono::milliseconds(41);
    // Dated one pass back so that the first pass runs at once.
    Clock::time_point last = Clock::now() - kPass;
    std::unique_lock wait(m_threadLock);
    while (!m_stop) {
        const Clock::duration elapsed = Clock::now() - last;
        if (elapsed < kPass) {
            // Waking early does no harm: the loop checks the stop flag and measures the elapsed
            // time again.
            m_threadWake.wait_for(wait, kPass - elapsed);
            continue;
        }
        last = Clock::now();
        // Let go during the pass, which may wait a whole frame for the cursor lock; StopThread can
        // set its flag meanwhile.
        wait.unlock();
        {
            std::lock_guard lock(m_lock);
            UpdatePosition();
            ShowSystemPointer();
        }
        wait.lock();
    }
}

// Can be called repeatedly, and the destructor calls it as well. The thread goes first, then the
// pointer pictures while m_mouse still leads to their window, and only then the images and
// surfaces.
void CMouseCursor::Shutdown() {
    StopThread();
    std::lock_guard lock(m_lock);
    ReleasePointerPictures();
    for (std::unique_ptr<CCursorImage>& image : m_images) image->Release();
    m_images.clear();
    m_background.Release();
    m_work.Release();
    m_display.Release();
    m_mouse = nullptr;
    m_x = m_y = 0;
    m_motionX = m_motionY = 0;
    m_image = nullptr;
    m_mode = 0;
    m_index = -1;
    m_initialised = false;
    m_lastDrawn = m_cursorRect = m_frameSource = m_clip = SRect{};
}

// Returns the index chosen before, so that a caller can restore it, or -1 when Start has not run.
// An index outside the list is accepted and remembered, but no image goes with it and nothing is
// shown.
int32_t CMouseCursor::SetCursor(int32_t index) {
    std::lock_guard lock(m_lock);
    if (m_index == -1 || !m_initialised) return -1;
    const int32_t previous = m_index;
    m_index = index;
    m_image = index >= 0 && index < static_cast<int32_t>(m_images.size())
                  ? m_images[static_cast<size_t>(index)].get()
                  : nullptr;
    SetFrameSource();
    ShowSystemPointer();
    return previous;
}

int32_t CMouseCursor::GetCursorIndex() const {
    std::lock_guard lock(m_lock);
    return m_index;
}

// Sets the whole rectangle of the current frame: frame 2 of a picture with 32-pixel frames gives
// 64..96 across. UpdatePosition cuts this down at the screen's edges, so it has to be set afresh
// before each cut.
void CMouseCursor::SetFrameSource() {
    if (!m_image) {
        m_frameSource = {};
        return;
    }
    const int32_t left = m_image->GetFrame() * m_image->GetFrameWidth();
    m_frameSource = {left, 0, left + m_image->GetFrameWidth(), m_image->GetFrameHeight()};
}

void CMouseCursor::Show(bool show) {
    std::lock_guard lock(m_lock);
    if (!m_initialised) return;
    m_visible = show;
    ShowSystemPointer();
}

bool CMouseCursor::IsShown() const {
    std::lock_guard lock(m_lock);
    return m_initialised && m_visible;
}

void CMouseCursor::Lock() {
    // Taken only in threaded mode; the depth lets Unlock leave exactly what Lock took,
    // even when the mode changed in between.
    if (!IsThreadedLocked()) return;
    m_lock.lock();
    ++m_lockDepth;
}

// The guard takes one level more, which makes the depth readable here. The explicit unlock gives
// back the level left by Lock, and the guard's own goes on return.
void CMouseCursor::Unlock() {
    std::lock_guard lock(m_lock);
    if (m_lockDepth == 0) return;
    --m_lockDepth;
    m_lock.unlock();
}

// While frozen, the position comes from the stored pair instead of the real pointer. Motion is
// still summed. After release the next update reads the pointer again.
void CMouseCursor::FreezePosition(bool freeze) {
    std::lock_guard lock(m_lock);
    if (m_initialised) m_frozen = freeze;
}

bool CMouseCursor::IsFrozen() const {
    std::lock_guard lock(m_lock);
    return m_frozen;
}

// Frozen, this only changes the stored position. Otherwise the real pointer is moved, and
// GetPosition shows it only after the next update.
void CMouseCursor::SetCursorPos(int32_t x, int32_t y) {
    std::lock_guard lock(m_lock);
    if (!m_initialised) return;
    if (m_frozen) {
        m_storedX = x;
        m_storedY = y;
        return;
    }
    if (platform::CMouseInput* input = m_mouse ? m_mouse->GetInput() : nullptr) input->WarpPointer(x, y);
}

void CMouseCursor::GetPosition(int32_t& x, int32_t& y) const {
    std::lock_guard lock(m_lock);
    x = m_x;
    y = m_y;
}

void CMouseCursor::GetMotionSum(int32_t& dx, int32_t& dy) const {
    std::lock_guard lock(m_lock);
    dx = m_motionX;
    dy = m_motionY;
}

void CMouseCursor::SetMotionSum(int32_t dx, int32_t dy) {
    std::lock_guard lock(m_lock);
    m_motionX = dx;
    m_motionY = dy;
}

// Returns true when an animation step has passed or the position has changed. Time counts even for
// a picture with a single frame.
bool CMouseCursor::UpdatePosition() {
    std::lock_guard lock(m_lock);
    if (!m_initialised) return false;
    // Animation: whole frame steps since the time base.
    const uint32_t steps = (Now() - m_timeBase) / kFrameMilliseconds;
    bool changed = steps > 0;
    m_timeBase += steps * kFrameMilliseconds;
    if (m_image && m_image->GetFrameCount() > 0) {
        const auto count = static_cast<uint32_t>(m_image->GetFrameCount());
        // Wraps round after any number of steps: frame 3 of 4 with 6 steps gives (3 + 2) % 4 = 1.
        m_image->SetFrame(
            static_cast<int32_t>((static_cast<uint32_t>(m_image->GetFrame()) + steps % count) % count));
    }

    if (m_mouse) {
        const SMouseState& state = m_mouse->GetState();
        m_motionX += state.x;
        m_motionY += state.y;
    }

    int32_t x = m_storedX;
    int32_t y = m_storedY;
    if (!m_frozen)
        if (platform::CMouseInput* input = m_mouse ? m_mouse->GetInput() : nullptr) {
            input->GetPointerPosition(x, y);
            m_storedX = x;
            m_storedY = y;
        }
    // The far edge itself is allowed: on a clip 800 wide, x = 800 with a hot spot of 32 puts the
    // picture at 768..800, fully visible. The inner max keeps the range valid when the clip is
    // empty.
    x = std::clamp(x, 0, std::max(m_clip.Width(), 0));
    y = std::clamp(y, 0, std::max(m_clip.Height(), 0));
    changed = changed || x != m_x || y != m_y;

    SetFrameSource();
    // Placed at the position of the previous update: the cursor follows one update behind.
    const int32_t width = m_image ? m_image->GetFrameWidth() : 0;
    const int32_t height = m_image ? m_image->GetFrameHeight() : 0;
    const SRect whole{m_x - (m_image ? m_image->GetHotX() : 0), m_y - (m_image ? m_image->GetHotY() : 0), 0,
                      0};
    const SRect placed{whole.left, whole.top, whole.left + width, whole.top + height};
    m_cursorRect = Intersect(placed, m_clip);
    if (IsEmpty(m_cursorRect)) {
        m_frameSource = {};
    } else {
        // Takes from the source what the clip took from the destination, so both keep the same
        // size. A 32-pixel frame with hot spot 16 at x = 10 starts at -6; the visible part starts
        // at 0 and the source 6 columns further in.
        m_frameSource.left += m_cursorRect.left - placed.left;
        m_frameSource.top += m_cursorRect.top - placed.top;
        m_frameSource.right -= placed.right - m_cursorRect.right;
        m_frameSource.bottom -= placed.bottom - m_cursorRect.bottom;
    }
    m_x = x;
    m_y = y;
    return changed;
}

// Blends picture and background into m_work: where the mask is all ones the picture holds 0 and
// the background passes; where it is 0 the picture's pixel stands alone. This needs the zeros
// BuildMask wrote. The three surfaces must share one depth, as pixels are combined as raw values.
void CMouseCursor::ComposeCursor(const CCursorImage& image, const SRect& destination, const SRect& source) {
    CDXDirectDrawSurface* picture = image.GetSurface();
    if (!picture || !m_work || !m_background || IsEmpty(source)) return;
    const int32_t bits = picture->GetBitsPerPixel();
    if ((bits != 16 && bits != 32) || m_work->GetBitsPerPixel() != bits ||
        m_background->GetBitsPerPixel() != bits)
        return;
    const int32_t bytes = bits / 8;
    const SRect behind{0, 0, source.Width(), source.Height()};
    // Taken inside m_lock, which DrawFrame already holds. Code that needs both must keep this
    // order, or two threads can block each other.
    std::lock_guard device(platform::RenderDeviceLock());
    CSurfaceLock from(*picture, &source, platform::kLockWait | platform::kLockReadOnly);
    CSurfaceLock to(*m_work, &destination, platform::kLockWait | platform::kLockWriteOnly);
    CSurfaceLock under(*m_background, &behind, platform::kLockWait | platform::kLockReadOnly);
    for (int32_t y = 0; y < source.Height(); ++y) {
        const auto r = static_cast<uint32_t>(y);
        const std::span<uint8_t> pictureRow = from.Locked().Row(r);
        const std::span<uint8_t> workRow = to.Locked().Row(r);
        const std::span<uint8_t> backgroundRow = under.Locked().Row(r);
        for (int32_t x = 0; x < source.Width(); ++x) {
            const uint32_t mask = image.MaskAt(source.left + x, source.top + y);
            const uint32_t value =
                (ReadPixel(backgroundRow, x, bytes) & mask) | ReadPixel(pictureRow, x, bytes);
            WritePixel(workRow, x, bytes, value);
        }
    }
}

// Updates the cursor and puts it on the current frame, so it belongs after everything the cursor
// should cover. Nothing happens without an active renderer or before Init.
void CMouseCursor::DrawFrame() {
    std::lock_guard lock(m_lock);
    CVisualizator* renderer = GetVisualizator();
    if (!renderer || !renderer->IsActive() || !m_initialised) return;
    UpdatePosition();
    // Threaded mode: the window system draws the pointer, at the current frame.
    if (m_mode == 2) {
        ShowSystemPointer();
        return;
    }
    // Hidden, the cursor is left out of the frame.
    if (IsEmpty(m_cursorRect) || !m_visible || !m_image) return;
    CDXDirectDrawSurface* back = BackSurface();
    CDXDirectDrawSurface* picture = m_image->GetSurface();
    if (!back || !picture) return;

    if (IsDrawnByGl(m_display.Get())) {
        // The GL back buffer is not in memory: reading it back would stall every frame.
        // The frame is drawn over it instead, black pixels keyed out, which leaves the
        // same pixels as the masked composition.
        back->Blt(&m_cursorRect, picture, &m_frameSource, kBlitFlags | platform::kBltKeySrcOverride, 0);
        m_lastDrawn = m_cursorRect;
        return;
    }
    if (!m_background || !m_work) return;
    // A picture larger than the cursor size is cut to the background's size.
    SRect target = m_cursorRect;
    SRect source = m_frameSource;
    // Both rectangles are cut at the right and bottom to the same size: a 48-pixel frame over a
    // 32-pixel background shows its first 32 columns.
    target.right = std::min(target.right, target.left + m_background->GetWidth());
    target.bottom = std::min(target.bottom, target.top + m_background->GetHeight());
    source.right = source.left + target.Width();
    source.bottom = source.top + target.Height();
    const SRect work{0, 0, target.Width(), target.Height()};
    // Three steps in fixed order: save what lies under the cursor, blend the picture over that
    // copy in m_work, then copy the result back.
    if (m_background.Get() != back) m_background->Blt(&work, back, &target, kBlitFlags);
    ComposeCursor(*m_image, work, source);
    if (m_work.Get() != back) back->Blt(&target, m_work.Get(), &work, kBlitFlags);
    m_lastDrawn = target;
}

// Copies the pixels at the place last drawn into m_background, from the primary surface when front
// is set and from the back buffer otherwise. The rectangle is limited in turn by the clip, the
// surface read and the background's own size, and an empty one ends the call.
void CMouseCursor::RecaptureBackground(bool front) {
    std::lock_guard lock(m_lock);
    if (!m_initialised || !m_background) return;
    SRect rect = Intersect(m_lastDrawn, m_clip);
    if (IsEmpty(rect)) return;
    CDXDirectDrawSurface* surface = front ? FrontSurface() : BackSurface();
    if (!surface || surface == m_background.Get()) return;
    rect = Intersect(rect, {0, 0, surface->GetWidth(), surface->GetHeight()});
    rect.right = std::min(rect.right, rect.left + m_background->GetWidth());
    rect.bottom = std::min(rect.bottom, rect.top + m_background->GetHeight());
    if (IsEmpty(rect)) return;
    const SRect to{0, 0, rect.Width(), rect.Height()};
    m_background->Blt(&to, surface, &rect, kBlitFlags);
}

bool CMouseCursor::IsInitialised() const {
    std::lock_guard lock(m_lock);
    return m_initialised;
}

int32_t CMouseCursor::GetMode() const {
    std::lock_guard lock(m_lock);
    return m_mode;
}

int32_t CMouseCursor::GetCursorSize() const {
    std::lock_guard lock(m_lock);
    return m_size;
}

int32_t CMouseCursor::GetImageCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int32_t>(m_images.size());
}

// The pointer outlives the lock but not Shutdown, which destroys the images. Adding further images
// doesn't move it, as the list holds owning pointers. An index out of range gives null.
const CCursorImage* CMouseCursor::GetImage(int32_t index) const {
    std::lock_guard lock(m_lock);
    return index >= 0 && index < static_cast<int32_t>(m_images.size())
               ? m_images[static_cast<size_t>(index)].get()
               : nullptr;
}

SRect CMouseCursor::GetCursorRect() const {
    std::lock_guard lock(m_lock);
    return m_cursorRect;
}

SRect CMouseCursor::GetFrameSourceRect() const {
    std::lock_guard lock(m_lock);
    return m_frameSource;
}

SRect CMouseCursor::GetLastDrawnRect() const {
    std::lock_guard lock(m_lock);
    return m_lastDrawn;
}

SRect CMouseCursor::GetClipRect() const {
    std::lock_guard lock(m_lock);
    return m_clip;
}

// Made on the first call and destroyed at program exit, where the destructor runs Shutdown. If
// pointer pictures remain then, that call goes through the mouse, so run Shutdown while the mouse
// still exists.
CMouseCursor& GetMouseCursor() {
    static CMouseCursor cursor;
    return cursor;
}

// Loads the whole set in table order and starts the cursor. Without a renderer the display is
// null, LoadCursor appends nothing, and each entry becomes an empty image.
void LoadCursorSet(bool threaded, CDirectInputMouse* mouse, bool small, bool surfaceFlag) {
    CMouseCursor& cursor = GetMouseCursor();
    CVisualizator* renderer = GetVisualizator();
    cursor.Init(renderer ? renderer->GetDirectDraw() : nullptr, threaded ? 2 : 1, mouse, small);
    // A cursor that cannot be loaded is left empty (not drawn) rather than ending the
    // game; the indices of the others stay as the set has them.
    std::string missing;
    int32_t missingCount = 0;
    for (const SCursorEntry& entry : kCursorSet) {
        const std::string name = (small ? std::string("sm_") : std::string()) + entry.name;
        const int32_t before = cursor.GetImageCount();
        try {
            cursor.LoadCursor(name, entry.hotX, entry.hotY, surfaceFlag);
        } catch (const CDXException& error) {
            // Only the first failure is kept with its reason; the others are just counted, so the
            // log gets one line for the set.
            if (missingCount++ == 0) {
                // The trailing full stop and line break are trimmed below so that the reason fits
                // inside the warning's sentence.
                std::string reason = error.GetText();
                while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
                missing = "\"" + name + ".mmp\": " + reason;
            }
        }
        // Comparing the count covers both ways of failing, an exception and a quiet return, and
        // each entry ends up with exactly one index.
        if (cursor.GetImageCount() == before) cursor.AddImage(std::make_unique<CCursorImage>());
    }
    if (missingCount > 0)
        WarningPrint("%d cursor picture(s) could not be loaded from the texture archives, first %s; those "
                     "cursors are not drawn.\n",
                     static_cast<int>(missingCount), missing.c_str());
    // Last, because Start makes the pointer pictures from the images present at that moment.
    cursor.Start();
}

void ReloadCursorSet(bool threaded, CDirectInputMouse* mouse, bool small, bool surfaceFlag) {
    // Empties the list of images first. Otherwise the new set would be appended behind the old one
    // and the known indices would still give the old pictures.
    GetMouseCursor().Shutdown();
    LoadCursorSet(threaded, mouse, small, surfaceFlag);
}
