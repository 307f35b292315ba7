#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WindowMessages.h"

struct SDL_Window;
union SDL_Event;

namespace platform {

class CSdlInputTranslator;
class CWindow;

// A picture for the window system to draw as the pointer: rows of 0xAARRGGBB top to
// bottom (alpha 0 where transparent) and the hot spot, the pixel that points.
struct SPointerPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotX = 0;
    int32_t hotY = 0;
    std::vector<uint32_t> argb;
    bool operator==(const SPointerPicture&) const = default;
};

struct SMessage {
    CWindow* window = nullptr;
    uint32_t message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The game's one top-level window with its message queue. Backends: SDL2 on a
// display, and a headless one that delivers no input of its own. Both turn events
// into window messages, and both can be fed messages and SDL events by tests.
//
// Queue order follows the game's expectations: posted and input messages first,
// then the quit message once posted, then WM_PAINT while the update region is
// not validated.
class CWindow {
public:
    using Procedure = std::function<LRESULT(CWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam)>;
    using EventObserver = std::function<void(const SDL_Event& event)>;

    struct SDesc {
        std::string title; // code-page 1252 text
        int width = 800;
        int height = 600;
        bool fullScreen = false;
        bool openGl = false; // the renderer draws into it with OpenGL
    };

    // The SDL window, or the headless one when IsHeadless() holds. Null when the
    // window cannot be made; the reason then goes to *error.
    [[nodiscard]] static std::unique_ptr<CWindow> Create(const SDesc& desc, Procedure procedure,
                                                         std::string* error = nullptr);
    [[nodiscard]] static std::unique_ptr<CWindow> CreateHeadless(const SDesc& desc, Procedure procedure);

    virtual ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    void SetProcedure(Procedure procedure) { m_procedure = std::move(procedure); }
    // Sees every SDL event the window takes in, before translation (for the mouse layer).
    void SetEventObserver(EventObserver observer) { m_observer = std::move(observer); }

    // True and the next message when one waits; removes it when asked. A peek that
    // finds nothing, without removing, counts as one frame of the main loop.
    bool PeekMessage(SMessage& message, bool remove);
    // Waits for and removes the next message; false when it is WM_QUIT (its exit
    // code is the first parameter). The headless window, having nothing to wait
    // for, answers WM_NULL instead of blocking.
    bool GetMessage(SMessage& message);
    // Typed characters are queued with their key presses already, so this only
    // answers whether the message is a key message.
    bool TranslateMessage(const SMessage& message) const;
    LRESULT DispatchMessage(const SMessage& message);
    // False once the window is destroyed. Safe from any thread.
    bool PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
    // Calls the procedure at once; 0 when the window is destroyed.
    LRESULT SendMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
    void PostQuitMessage(int exitCode);
    // What a window does with a message its procedure does not handle: closing
    // destroys it (WM_CLOSE, Alt+F4, the close command), painting validates it.
    LRESULT DefWindowProc(uint32_t message, WPARAM wParam, LPARAM lParam);

    // Translates an SDL event as if the backend had delivered it.
    void InjectEvent(const SDL_Event& event);
    // Sets the activation state as focus changes would (posting the activation
    // messages when it changes).
    void SetActivation(bool active, bool minimized = false);
    bool IsActive() const;

    // Posts WM_CLOSE once the given number of frames has run (0 cancels). The
    // variable ZEMBRITH_CLOSE_AFTER_FRAMES sets it at creation.
    void CloseAfterFrames(uint32_t frames);
    uint64_t FrameCount() const;

    // Why the window asked itself to close: its frame count ran out, a stop signal
    // came (see CStopSignals), or the display went away. None when nothing asked
    // (the player closed it, or it is still open).
    enum class ECloseCause { None, FrameLimit, StopSignal, DisplayLost };
    ECloseCause CloseCause() const;
    // The stop signal taken, when that is the cause.
    int StopSignal() const;

    void Show(int command);
    bool IsVisible() const { return m_visible; }
    bool IsMinimized() const { return m_minimized; }
    // Sends WM_DESTROY and closes the native window; the queue keeps working.
    void Destroy();
    bool IsDestroyed() const { return m_destroyed; }
    void ShowSystemCursor(bool show);
    bool IsSystemCursorShown() const;

    // Pictures the window system draws as the pointer over the window, so that the
    // pointer moves with the hand however slowly the frames come. An added picture is
    // kept until ClearPointerPictures; answers its id, or -1 with the reason in *error
    // when the window system refuses it (a hot spot outside the picture, no memory).
    int32_t AddPointerPicture(const SPointerPicture& picture, std::string* error = nullptr);
    // Shows the picture of that id as the pointer; -1 puts back the system pointer as
    // ShowSystemCursor left it. The pointer calls are safe from any thread.
    void ShowPointerPicture(int32_t id);
    int32_t ShownPointerPicture() const;
    // The added picture of that id, or nothing.
    std::optional<SPointerPicture> GetPointerPicture(int32_t id) const;
    // Puts back the system pointer and forgets every added picture.
    void ClearPointerPictures();

    void Invalidate();
    bool HasUpdateRegion() const;
    // Painting's begin and end: validates the whole window.
    void Validate();

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& Title() const { return m_title; }
    virtual bool IsHeadless() const = 0;
    // The connection to the display broke; with probe, a round trip finds out first.
    virtual bool IsDisplayLost(bool /*probe*/ = false) { return false; }
    virtual SDL_Window* GetSdlWindow() const { return nullptr; }
    // The OpenGL context made with a window asked for OpenGL, or null.
    virtual void* GetGlContext() const { return nullptr; }
    // Milliseconds between two refreshes of the window's display (60 a second where the
    // display does not tell its rate); 0 without a display.
    virtual uint32_t RefreshPeriod() const { return 0; }

protected:
    CWindow(const SDesc& desc, Procedure procedure);

    // Moves the backend's pending events into the queue; waits a little for one when asked.
    virtual void PumpEvents(bool wait) = 0;
    virtual void NativeShow(int command) = 0;
    virtual void NativeDestroy() = 0;
    // Shows pointer picture `picture` (an index of the added ones), or the system
    // pointer when it is -1, shown or hidden as asked. Called under PointerLock.
    virtual void NativeShowPointer(int32_t picture, bool systemShown) = 0;
    // Makes the window system's form of a picture, at the next index; false with the
    // reason when it is refused. Called under PointerLock.
    virtual bool NativeAddPointer(const SPointerPicture& /*picture*/, std::string* /*error*/) { return true; }
    // Frees every picture's native form (the system pointer is shown already).
    virtual void NativeClearPointers() {}
    // Guards the pointer state. The SDL backend also holds it while it pumps events,
    // which read and set SDL's pointer too.
    std::recursive_mutex& PointerLock() const { return m_pointerLock; }
    void Deliver(const std::vector<SWindowMessage>& messages);
    // Posts WM_CLOSE and keeps asking: a loop that drops the message (a movie
    // takes every message) gets it again at the next frame until the window goes.
    void RequestClose(ECloseCause cause, int signal = 0);

    std::unique_ptr<CSdlInputTranslator> m_translator;

private:
    bool TakeNext(SMessage& message, bool remove, bool countFrame);
    // Turns a pending stop signal into a close request.
    void TakeStopRequest();

    Procedure m_procedure;
    EventObserver m_observer;
    std::string m_title;
    int m_width;
    int m_height;
    bool m_visible = false;
    bool m_minimized = false;
    std::atomic<bool> m_destroyed{false};
    mutable std::recursive_mutex m_pointerLock;
    bool m_cursorShown = true;
    std::vector<SPointerPicture> m_pointerPictures;
    int32_t m_shownPointer = -1;

    mutable std::mutex m_queueLock;
    std::deque<SMessage> m_queue;
    bool m_quitPending = false;
    int m_quitCode = 0;
    bool m_updateRegion = false;
    uint32_t m_closeAfterFrames = 0;
    uint64_t m_frames = 0;
    ECloseCause m_closeCause = ECloseCause::None;
    int m_stopSignal = 0;
    bool m_closeRequested = false;
    uint64_t m_closeAskedAtFrame = 0;
};

// Ids for named messages, the same for a name (ignoring case) for the life of the process.
uint32_t RegisterWindowMessage(std::string_view name);

// The frame count in ZEMBRITH_CLOSE_AFTER_FRAMES, or 0 when unset or not a number.
uint32_t CloseAfterFramesFromEnvironment();

} // namespace platform
