/*
 * Runs a window with a message queue over an SDL or a headless backend. Events pass through the
 * input translator to Deliver, which posts them; PeekMessage and GetMessage pump the backend, turn
 * a stop signal into a close request and take the next message, and DispatchMessage hands it to
 * the procedure. m_queueLock guards the queue, the quit and paint flags, the frame count and the
 * close state, while the recursive m_pointerLock guards the pointer pictures. The queue lock is
 * not recursive, so it must be free whenever the procedure runs.
 */
#include "platform/Window.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>

#include "platform/CodePage.h"
#include "platform/Process.h"
#include "platform/SdlInput.h"
#include "platform/SdlWindow.h"
#include "platform/Signals.h"

namespace platform {
namespace {

// Does everything a window does except talk to a display: it is shown, focused
// and painted on request, and receives only what is posted or injected.
class CHeadlessWindow final : public CWindow {
public:
    CHeadlessWindow(const SDesc& desc, Procedure procedure) : CWindow(desc, std::move(procedure)) {}
    bool IsHeadless() const override { return true; }

protected:
    void PumpEvents(bool /*wait*/) override {}
    void NativeShow(int command) override {
        // A desktop focuses a window that is shown or restored.
        std::vector<SWindowMessage> messages;
        // Show sets the minimized flag before it calls here, so a minimize command does not
        // activate the window.
        if (command != SW_HIDE && !IsMinimized()) m_translator->ChangeActivation(true, false, messages);
        Deliver(messages);
    }
    void NativeDestroy() override {}
    void NativeShowPointer(int32_t /*picture*/, bool /*systemShown*/) override {}
};

bool IsMinimizeCommand(int command) {
    return command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE;
}

} // namespace

std::unique_ptr<CWindow> CWindow::Create(const SDesc& desc, Procedure procedure, std::string* error) {
    // Qualified because the plain name would find the member function IsHeadless, which needs an
    // object.
    if (platform::IsHeadless()) return CreateHeadless(desc, std::move(procedure));
    std::unique_ptr<CWindow> window = CreateSdlWindow(desc, std::move(procedure), error);
    if (window) window->CloseAfterFrames(CloseAfterFramesFromEnvironment());
    return window;
}

std::unique_ptr<CWindow> CWindow::CreateHeadless(const SDesc& desc, Procedure procedure) {
    auto window = std::make_unique<CHeadlessWindow>(desc, std::move(procedure));
    window->CloseAfterFrames(CloseAfterFramesFromEnvironment());
    return window;
}

CWindow::CWindow(const SDesc& desc, Procedure procedure)
    : m_translator(std::make_unique<CSdlInputTranslator>()), m_procedure(std::move(procedure)),
      m_title(desc.title), m_width(desc.width), m_height(desc.height) {}

// Defined here because the header only declares CSdlInputTranslator, and destroying the unique_ptr
// needs the whole type.
CWindow::~CWindow() = default;

bool CWindow::IsActive() const {
    return m_translator->IsActive();
}

// Picks the next message in a fixed order: queue, quit, paint, then the close messages that depend
// on the frame count. Only a call with countFrame set reaches that last part, and when it finds
// nothing to report it counts one frame.
bool CWindow::TakeNext(SMessage& message, bool remove, bool countFrame) {
    std::lock_guard lock(m_queueLock);
    if (!m_queue.empty()) {
        message = m_queue.front();
        if (remove) m_queue.pop_front();
        return true;
    }
    // Does not look at m_destroyed, so the quit message still arrives after the window is gone.
    if (m_quitPending) {
        message = {this, WM_QUIT, static_cast<WPARAM>(m_quitCode), 0};
        if (remove) m_quitPending = false;
        return true;
    }
    // The flag stays set even when the message is removed; only Validate or Destroy clears it. A
    // procedure that does not validate gets WM_PAINT again and again, and no frame is counted
    // meanwhile.
    if (m_updateRegion && !m_destroyed) {
        message = {this, WM_PAINT, 0, 0};
        return true;
    }
    if (!countFrame) return false;
    // With a limit of 3, three empty peeks raise m_frames to 3 and the fourth gives WM_CLOSE.
    // Clearing the limit makes this happen once.
    if (m_closeAfterFrames != 0 && m_frames >= m_closeAfterFrames && !m_destroyed) {
        m_closeAfterFrames = 0;
        if (m_closeCause == ECloseCause::None) m_closeCause = ECloseCause::FrameLimit;
        message = {this, WM_CLOSE, 0, 0};
        // A peek must leave the message where the removing call that follows will find it. It is
        // pushed directly because PostMessage would take the held lock again.
        if (!remove) m_queue.push_back(message);
        return true;
    }
    // Asked to close and still here: the close was dropped. Once per frame, so a
    // procedure that keeps the window open still gets its frames.
    if (m_closeRequested && !m_destroyed && m_frames != m_closeAskedAtFrame) {
        m_closeAskedAtFrame = m_frames;
        message = {this, WM_CLOSE, 0, 0};
        if (!remove) m_queue.push_back(message);
        return true;
    }
    ++m_frames;
    return false;
}

void CWindow::TakeStopRequest() {
    if (const int signal = TakeStopSignal()) RequestClose(ECloseCause::StopSignal, signal);
}

void CWindow::RequestClose(ECloseCause cause, int signal) {
    std::lock_guard lock(m_queueLock);
    // The first cause stays, together with its signal; later requests only ask for the close
    // again.
    if (m_closeCause == ECloseCause::None) {
        m_closeCause = cause;
        m_stopSignal = signal;
    }
    m_closeRequested = true;
    if (m_destroyed) return;
    m_closeAskedAtFrame = m_frames;
    m_queue.push_back({this, WM_CLOSE, 0, 0});
}

CWindow::ECloseCause CWindow::CloseCause() const {
    std::lock_guard lock(m_queueLock);
    return m_closeCause;
}

int CWindow::StopSignal() const {
    std::lock_guard lock(m_queueLock);
    return m_stopSignal;
}

bool CWindow::PeekMessage(SMessage& message, bool remove) {
    PumpEvents(false);
    TakeStopRequest();
    // Only a peek that leaves the message in place can count a frame, so a loop that peeks with
    // removal never advances the frame limit.
    return TakeNext(message, remove, !remove);
}

bool CWindow::GetMessage(SMessage& message) {
    for (;;) {
        PumpEvents(false);
        TakeStopRequest();
        if (TakeNext(message, true, false)) return message.message != WM_QUIT;
        // The headless pump brings in nothing, so waiting here could loop for ever.
        if (IsHeadless()) {
            message = {this, WM_NULL, 0, 0};
            return true;
        }
        // The wait is short and the loop then starts over, so a stop signal is noticed even when
        // no event comes.
        PumpEvents(true);
    }
}

bool CWindow::TranslateMessage(const SMessage& message) const {
    return message.message >= WM_KEYDOWN && message.message <= WM_SYSCHAR;
}

LRESULT CWindow::DispatchMessage(const SMessage& message) {
    return SendMessage(message.message, message.wParam, message.lParam);
}

bool CWindow::PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(m_queueLock);
    if (m_destroyed) return false;
    m_queue.push_back({this, message, wParam, lParam});
    return true;
}

LRESULT CWindow::SendMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Destroy sets the flag before it sends WM_DESTROY, so that one message has to pass.
    if (m_destroyed && message != WM_DESTROY) return 0;
    if (!m_procedure) return DefWindowProc(message, wParam, lParam);
    return m_procedure(this, message, wParam, lParam);
}

void CWindow::PostQuitMessage(int exitCode) {
    std::lock_guard lock(m_queueLock);
    m_quitPending = true;
    m_quitCode = exitCode;
}

LRESULT CWindow::DefWindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        Destroy();
        return 0;
    case WM_PAINT:
        Validate();
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 goes by way of WM_SYSCOMMAND and WM_CLOSE, each sent through the procedure, which
        // can stop the close at either step.
        if (wParam == VK_F4 && (static_cast<uint32_t>(lParam) & kKeyAltBit))
            SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved for the system's own use: 0xF063
        // still means SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessage(WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            Show(SW_MINIMIZE);
            break;
        case SC_RESTORE:
            Show(SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    default:
        return 0;
    }
}

void CWindow::Deliver(const std::vector<SWindowMessage>& messages) {
    for (const SWindowMessage& m : messages) {
        // Painting is a flag and not a queue entry, so several requests merge into one WM_PAINT
        // that comes after the queued messages.
        if (m.message == WM_PAINT) {
            Invalidate();
        } else {
            PostMessage(m.message, m.wParam, m.lParam);
        }
    }
}

void CWindow::InjectEvent(const SDL_Event& event) {
    // The observer runs first, on the calling thread and with no queue lock held, so it may post
    // messages.
    if (m_observer) m_observer(event);
    std::vector<SWindowMessage> messages;
    m_translator->Translate(event, messages);
    Deliver(messages);
}

void CWindow::SetActivation(bool active, bool minimized) {
    std::vector<SWindowMessage> messages;
    m_translator->ChangeActivation(active, minimized, messages);
    Deliver(messages);
}

void CWindow::CloseAfterFrames(uint32_t frames) {
    std::lock_guard lock(m_queueLock);
    m_closeAfterFrames = frames;
    // Starts the count afresh, so the limit is measured from this call and not from the window's
    // creation.
    m_frames = 0;
}

uint64_t CWindow::FrameCount() const {
    std::lock_guard lock(m_queueLock);
    return m_frames;
}

// Updates the flags and the activation before the backend acts, because NativeShow may read them.
// Hiding leaves the minimized flag as it was.
void CWindow::Show(int command) {
    if (m_destroyed) return;
    if (command == SW_HIDE) {
        m_visible = false;
        SetActivation(false, false);
    } else if (IsMinimizeCommand(command)) {
        m_visible = true;
        m_minimized = true;
        SetActivation(false, true);
    } else {
        m_visible = true;
        m_minimized = false;
        Invalidate();
    }
    NativeShow(command);
}

void CWindow::Destroy() {
    {
        // Marked first, so that a procedure destroying the window again on
        // WM_DESTROY does nothing; messages posted to it are dropped.
        std::lock_guard lock(m_queueLock);
        if (m_destroyed) return;
        m_destroyed = true;
        m_queue.clear();
        m_updateRegion = false;
    }
    // Sent after the lock is released, since a procedure often answers with PostQuitMessage, which
    // takes the same lock. The native window still exists at this point.
    SendMessage(WM_DESTROY, 0, 0);
    m_visible = false;
    NativeDestroy();
}

void CWindow::ShowSystemCursor(bool show) {
    std::lock_guard lock(m_pointerLock);
    m_cursorShown = show;
    // A picture shown as the pointer stays: it is the pointer the program chose.
    if (m_shownPointer < 0) NativeShowPointer(-1, show);
}

bool CWindow::IsSystemCursorShown() const {
    std::lock_guard lock(m_pointerLock);
    return m_cursorShown;
}

int32_t CWindow::AddPointerPicture(const SPointerPicture& picture, std::string* error) {
    std::lock_guard lock(m_pointerLock);
    // Negative sizes are clamped to 0 before the 64-bit product, so they cannot wrap to a huge
    // count; a 32 x 32 picture needs 1024 entries.
    const auto pixels = static_cast<uint64_t>(std::max(picture.width, 0)) * std::max(picture.height, 0);
    std::string reason;
    if (picture.width <= 0 || picture.height <= 0 || picture.argb.size() != pixels)
        reason = "the picture holds no pixels or not width x height of them";
    else if (picture.hotX < 0 || picture.hotY < 0 || picture.hotX >= picture.width ||
             picture.hotY >= picture.height)
        reason = "the hot spot lies outside the picture";
    else if (!NativeAddPointer(picture, &reason) && reason.empty())
        reason = "the window system refused it";
    // A reason that is not empty marks the failure, which is why a refusal without one gets a
    // general text above.
    if (!reason.empty()) {
        if (error) *error = reason;
        return -1;
    }
    // Stored only after the backend took it, so the index here and the backend's stay the same.
    m_pointerPictures.push_back(picture);
    return static_cast<int32_t>(m_pointerPictures.size() - 1);
}

void CWindow::ShowPointerPicture(int32_t id) {
    std::lock_guard lock(m_pointerLock);
    // An unknown id falls back to the system pointer, and the next test then saves the backend a
    // call when nothing changes.
    if (id < 0 || static_cast<size_t>(id) >= m_pointerPictures.size()) id = -1;
    if (id == m_shownPointer) return;
    m_shownPointer = id;
    NativeShowPointer(id, m_cursorShown);
}

int32_t CWindow::ShownPointerPicture() const {
    std::lock_guard lock(m_pointerLock);
    return m_shownPointer;
}

std::optional<SPointerPicture> CWindow::GetPointerPicture(int32_t id) const {
    std::lock_guard lock(m_pointerLock);
    if (id < 0 || static_cast<size_t>(id) >= m_pointerPictures.size()) return std::nullopt;
    // Returns a copy, which stays valid after ClearPointerPictures.
    return m_pointerPictures[static_cast<size_t>(id)];
}

void CWindow::ClearPointerPictures() {
    std::lock_guard lock(m_pointerLock);
    // Takes the pointer lock a second time, which the recursive mutex allows. The system pointer
    // must be back before the pictures are freed, or the one on show would be freed in use. Ids
    // start at 0 again afterwards.
    ShowPointerPicture(-1);
    NativeClearPointers();
    m_pointerPictures.clear();
}

void CWindow::Invalidate() {
    std::lock_guard lock(m_queueLock);
    if (!m_destroyed) m_updateRegion = true;
}

bool CWindow::HasUpdateRegion() const {
    std::lock_guard lock(m_queueLock);
    return m_updateRegion;
}

void CWindow::Validate() {
    std::lock_guard lock(m_queueLock);
    m_updateRegion = false;
}

uint32_t RegisterWindowMessage(std::string_view name) {
    static std::mutex lock;
    static std::map<std::string, uint32_t> ids;
    std::string key(name);
    for (char& c : key) c = ToLowerAZ(c);
    std::lock_guard guard(lock);
    auto [it, added] = ids.try_emplace(key, 0);
    if (added) {
        const uint32_t span = kLastRegisteredMessage - kFirstRegisteredMessage + 1;
        // The size already counts the new name, so the first name gets kFirstRegisteredMessage and
        // the second the id after it. The remainder keeps ids within the registered range.
        it->second = kFirstRegisteredMessage + static_cast<uint32_t>((ids.size() - 1) % span);
    }
    return it->second;
}

uint32_t CloseAfterFramesFromEnvironment() {
    const char* text = std::getenv("ZEMBRITH_CLOSE_AFTER_FRAMES");
    if (!text) return 0;
    std::string_view view(text);
    uint32_t frames = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), frames);
    // The whole text must be the number: "60" gives 60, while "60x", "-1", an empty text or a
    // value beyond 32 bits gives 0, which means no limit.
    if (error != std::errc() || end != view.data() + view.size()) return 0;
    return frames;
}

} // namespace platform
