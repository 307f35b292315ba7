/*
 * Turns window messages into changes of the application state and into calls on the interface.
 * RouteInput hands keyboard and mouse messages to the interface and the rest to MainWindowProc;
 * PumpMessages calls MainWindowProc directly, so input it drains does not reach the interface's
 * handlers. Activation works in two steps: MainWindowProc switches window, mouse and sound at once
 * and raises activationChanged, then ApplyActivationChange brings the renderer in line and lowers
 * the flag.
 */
#include "world/WindowProc.h"

#include <string>

#include "app/ApplicationState.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/Fatal.h"
#include "platform/DebugOutput.h"
#include "platform/Window.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/MouseCursor.h"
#include "world/EntryPoint.h"

using namespace platform;

namespace {

// The number behind a registered message is chosen by the system at run time, so it cannot be a
// case label and is compared by hand. The static keeps it after the first call.
uint32_t AutoPlayMessage() {
    static const uint32_t id = RegisterWindowMessage("QueryCancelAutoPlay");
    return id;
}

void WriteTrace(const std::string& text) {
    if (HasDebugSink()) WriteDebugText(text);
}

// A request made while quitting is not allowed, or without a main window, is dropped and not
// remembered.
void PostQuitIfAllowed(int code) {
    CApplicationState& app = GetApplicationState();
    if (app.quitAllowed && app.mainWindow) app.mainWindow->PostQuitMessage(code);
}

// Gives up cursor, display mode, mouse and sound before the window is minimised. The renderer is
// told later, when ApplyActivationChange sees the flag.
void Deactivate(CWindow* window) {
    CApplicationState& app = GetApplicationState();
    app.active = false;
    app.activationChanged = true;
    GetMouseCursor().Show(false);
    CVisualizator* renderer = GetVisualizator();
    if (renderer && renderer->GetDirectDraw() && renderer->GetDirectDraw()->IsFullScreen()) {
        // The desktop mode must come back; if it cannot, the game cannot go on either.
        try {
            renderer->GetDirectDraw()->RestoreDisplayMode();
        } catch (const CDXException& error) {
            ReportFatalError("%s", error.GetText().c_str());
        }
    }
    if (app.mouse) app.mouse->SetAcquired(false);
    if (CSoundManager* sound = GetSoundManager()) sound->PauseAll();
    if (window) window->Show(SW_MINIMIZE);
}

void Activate(CWindow* window) {
    CApplicationState& app = GetApplicationState();
    app.active = true;
    app.activationChanged = true;
    if (window) window->Show(SW_RESTORE);
    if (app.mouse) app.mouse->SetAcquired(true);
    CVisualizator* renderer = GetVisualizator();
    if (renderer && renderer->GetDirectDraw() && renderer->GetDirectDraw()->IsFullScreen()) {
        renderer->RestoreSurfaces();
        // The pointer is fetched afresh after RestoreSurfaces, and the cursor set is reloaded only
        // if it is still there.
        if (renderer->GetDirectDraw())
            ReloadCursorSet(GetSettings().fpsIndependentCursor != 0, app.mouse, !app.drawingTarget, false);
    }
    GetMouseCursor().Show(true);
    if (CSoundManager* sound = GetSoundManager()) sound->ResumeAll();
    // Releases of keys and buttons made while another window had the focus do not arrive here, so
    // input state from before the switch is reset.
    GetInterface3D().ResetInputState();
}

} // namespace

LRESULT MainWindowProc(CWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitIfAllowed(0);
        return 1;
    case WM_ACTIVATE:
        // A non-zero high word means the window is minimised. That message just records the
        // inactive state, whatever the low word says.
        if (HiWord(wParam) != 0) {
            GetApplicationState().active = false;
            GetApplicationState().activationChanged = true;
        } else if (LoWord(wParam) == WA_INACTIVE) {
            Deactivate(window);
        } else if (LoWord(wParam) == WA_ACTIVE || LoWord(wParam) == WA_CLICKACTIVE) {
            Activate(window);
        }
        return 1;
    case WM_PAINT:
        // Validating empties the update region without drawing; if it stayed, Windows would go on
        // sending WM_PAINT.
        if (window && window->HasUpdateRegion()) window->Validate();
        return 1;
    case WM_SETCURSOR:
        if (window) window->ShowSystemCursor(false);
        return 1;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of this parameter itself, so they are masked off before
        // the comparison.
        switch (wParam & 0xFFF0) {
        // Returning without the default handling keeps the screen saver and the monitor's power
        // saving from starting during play.
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
            return 0;
        case SC_NEXTWINDOW:
        case SC_PREVWINDOW:
        case SC_TASKLIST:
            WriteTrace("switch task\n");
            break;
        default:
            break;
        }
        return window ? window->DefWindowProc(message, wParam, lParam) : 0;
    default:
        // Answering 1 to this query cancels AutoPlay.
        if (message == AutoPlayMessage()) return 1;
        return window ? window->DefWindowProc(message, wParam, lParam) : 0;
    }
}

LRESULT RouteInput(uint32_t message, WPARAM wParam, LPARAM lParam) {
    CInterface3D& ui = GetInterface3D();
    CApplicationState& app = GetApplicationState();
    ui.HandleCloseAllRequest();
    const uint32_t bits = static_cast<uint32_t>(lParam);
    const int32_t x = static_cast<int32_t>(LoWord(bits));
    const int32_t y = static_cast<int32_t>(HiWord(bits));
    // The signed reading makes key data negative when the top bit, set on key releases, is on:
    // lParam 0xC01E0001 gives a repeat of 1 and key data of -16354.
    const int32_t keyData = static_cast<int16_t>(HiWord(bits));
    const uint32_t repeat = LoWord(bits);
    const bool alt = (bits & kKeyAltBit) != 0;
    switch (message) {
    case WM_KEYDOWN:
        ui.OnKeyDown(wParam, repeat, keyData);
        break;
    case WM_KEYUP:
        ui.OnKeyUp(wParam, repeat, keyData);
        break;
    case WM_CHAR:
        ui.OnChar(wParam, repeat, keyData);
        break;
    case WM_SYSKEYDOWN:
        // F10 also arrives as a system key but without Alt, so it goes to the interface like an
        // ordinary key.
        if (wParam == VK_F4 && alt)
            PostQuitIfAllowed(0);
        else
            ui.OnKeyDown(wParam, repeat, keyData);
        break;
    case WM_SYSKEYUP:
        if (HasDebugSink())
            WriteDebugText(FormatLimitedF("System key released (F10, or a key with Alt): virtual key %u, key "
                                          "data 0x%08X.\n",
                                          static_cast<unsigned>(wParam), static_cast<unsigned>(lParam)));
        // Alt+Tab is passed on as a WM_ACTIVATE built here from 0, the value of WA_INACTIVE, and
        // the minimised state. For a window that is not minimised both parts are 0, which runs
        // Deactivate.
        if (wParam == VK_TAB && alt) {
            const bool minimized = app.mainWindow && app.mainWindow->IsMinimized();
            MainWindowProc(app.mainWindow.get(), WM_ACTIVATE, MakeWParam(0, minimized ? 1 : 0), 0);
        } else {
            ui.OnKeyUp(wParam, repeat, keyData);
        }
        break;
    case WM_MOUSEMOVE:
        ui.OnMouseMove(wParam, x, y);
        break;
    case WM_LBUTTONDOWN:
        ui.OnLButtonDown(wParam, x, y);
        break;
    case WM_LBUTTONUP:
        ui.OnLButtonUp(wParam, x, y);
        break;
    case WM_LBUTTONDBLCLK:
        ui.OnLButtonDblClk(wParam, x, y);
        break;
    case WM_RBUTTONDOWN:
        ui.OnRButtonDown(wParam, x, y);
        break;
    case WM_RBUTTONUP:
        ui.OnRButtonUp(wParam, x, y);
        break;
    case WM_RBUTTONDBLCLK:
        ui.OnRButtonDblClk(wParam, x, y);
        break;
    case WM_MOUSEWHEEL:
        // The high word is a signed delta: 0xFF88 means -120, one notch towards the user.
        ui.OnMouseWheel(LoWord(wParam), static_cast<int16_t>(HiWord(wParam)), x, y);
        break;
    case kDriverWheelMessage:
        ui.OnMouseWheel(0, static_cast<int32_t>(wParam), x, y);
        break;
    default:
        return MainWindowProc(app.mainWindow.get(), message, wParam, lParam);
    }
    // Asked a second time so that a request raised by the handler just called is met before the
    // next message.
    ui.HandleCloseAllRequest();
    return 1;
}

void PumpMessages() {
    CWindow* window = GetApplicationState().mainWindow.get();
    if (!window) return;
    SMessage message;
    while (window->PeekMessage(message, true)) {
        // The quit message goes back for the main loop: a close during a screen change
        // still ends the game.
        if (message.message == WM_QUIT) {
            window->PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        MainWindowProc(window, message.message, message.wParam, message.lParam);
    }
}

// Only the latest state counts: several switches between two calls end as one change, taken from
// app.active.
void ApplyActivationChange() {
    CApplicationState& app = GetApplicationState();
    if (!app.activationChanged) return;
    CVisualizator* renderer = GetVisualizator();
    if (app.active) {
        if (renderer && renderer->HasDevice()) {
            // Surfaces come back before the renderer is set active, so that it does not start on
            // lost ones.
            renderer->GetDirectDraw()->RestoreAllSurfaces();
            renderer->SetActive(true);
            if (app.mainWindow) app.mainWindow->ShowSystemCursor(false);
        }
    } else {
        if (renderer) renderer->SetActive(false);
        if (app.mainWindow) app.mainWindow->Invalidate();
    }
    app.activationChanged = false;
}

bool IsAutoPlayQuery(uint32_t message) {
    return message == AutoPlayMessage();
}
