#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Stream.h"
#include "platform/GfxDevice.h"

class CInterfaceScreen;
class CParty;
class CDXDirectDraw;

// The interface manager: screen stack, fonts, console and key bindings, and the
// input entries the window's input router calls. Screens, fonts and the console
// join it with the interface; it already keeps the keyboard and mouse state that
// the input entries report, and the screen-ready flag presentation reads.
class CInterface3D {
public:
    // Sets the interface up on the renderer's drawing object (may be null headless).
    int Create(void* directDraw);
    // Saves the key bindings and the tutorial state and frees the interface.
    void Destroy();
    bool IsCreated() const { return m_created; }

    // The renderer's display (null headless) and the screen size in pixels, read from
    // its render surface at Create (800 x 600 without one).
    CDXDirectDraw* GetDirectDraw() const { return m_directDraw; }
    int32_t GetScreenWidth() const { return m_screenWidth; }
    int32_t GetScreenHeight() const { return m_screenHeight; }
    void SetScreenSize(int32_t width, int32_t height);
    // Between the 800 x 600 interface space and screen pixels.
    platform::SRect ScaleRectToScreen(const platform::SRect& rect) const;
    platform::SRect ScaleRectToInterface(const platform::SRect& rect) const;

    // Per frame: pops closed screens and handles the lost-server box.
    void Update();
    CInterfaceScreen* GetTopScreen() const { return nullptr; }
    void Draw();
    void AfterDraw() {}
    // Applies a requested clear of the screen stack: the screens go, the key states
    // are reset and waiting messages are pumped.
    void ApplyPendingClear();
    void RequestClear() { m_clearPending = true; }
    // After reactivation: the modifier keys are released.
    void OnActivate();
    void SetScreen(int32_t id) { m_screenId = id; }
    int32_t GetScreenId() const { return m_screenId; }

    void OnKeyDown(uint32_t virtualKey, uint32_t repeat, int32_t keyData);
    void OnKeyUp(uint32_t virtualKey, uint32_t repeat, int32_t keyData);
    void OnChar(uint32_t character, uint32_t repeat, int32_t keyData);
    void OnMouseMove(uint32_t keyFlags, int32_t x, int32_t y);
    void OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y);
    void OnLButtonUp(uint32_t keyFlags, int32_t x, int32_t y);
    void OnLButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y);
    void OnRButtonDown(uint32_t keyFlags, int32_t x, int32_t y);
    void OnRButtonUp(uint32_t keyFlags, int32_t x, int32_t y);
    void OnRButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y);
    void OnMouseWheel(uint32_t keyFlags, int32_t delta, int32_t x, int32_t y);

    // Notices of the client world and its protocol half. Until the screens that
    // show them exist, each call is kept as one line of text ("name arguments"),
    // oldest first, so that callers can be followed.
    void NotifyUnitSelected(int32_t key) { Record("NotifyUnitSelected", std::to_string(key)); }
    void NotifyUnitDeselected(int32_t key) { Record("NotifyUnitDeselected", std::to_string(key)); }
    void NotifyItemsPickedUp(size_t itemCount, int32_t money, int32_t flag);
    void NotifySay(int32_t key, uint32_t code);
    void NotifyEndOfGame() { Record("NotifyEndOfGame", ""); }
    void NotifyQuestChanged(std::string_view name, float value);
    // The network game's lists: flag 1 the player list changed, 0 a player's data did.
    void NotifyPlayerListChanged(int32_t flag) { Record("NotifyPlayerListChanged", std::to_string(flag)); }
    void AddLogMessage(int32_t number, std::string_view text);
    // A completed exchange between players: what the partner gave, what this player
    // gave and this player's party as it was at the acceptance. Recorded as the
    // money and the items (kind:id x count) of each until the exchange screen exists.
    void NotifyExchangeResult(const CParty& partnerSide, const CParty& ownSide, const CParty& callerParty);
    // The log text of a system message type (0 connected, 1 disconnected, 2 kicked,
    // 3 banned, 4 lost connection, ... 10 trade requested, 11 trade canceled) about a
    // player: its text key and the argument until the text tables are read.
    std::string GetSystemMessage(int32_t type, std::string_view argument);
    // A text the server rejected the connection with.
    void ShowServerMessage(std::string_view text) { Record("ShowServerMessage", text); }
    // Runs an interface command ("autosave" records an autosave request).
    void ExecuteInterfaceCommand(std::string_view command) { Record("ExecuteInterfaceCommand", command); }
    void ExecuteConsoleLine(std::string_view line) { Record("ExecuteConsoleCommand", line); }
    // Pops and destroys every screen, with the wait cursor.
    void CloseAllScreens();
    // Raised while a zone is being entered, until the server's first data arrive.
    void SetWaitingForServer(bool on) { m_waitingForServer = on; }
    bool IsWaitingForServer() const { return m_waitingForServer; }
    // While set, a broken network connection is told to the player.
    void SetConnectionWatch(bool on) { m_connectionWatch = on; }
    bool IsConnectionWatch() const { return m_connectionWatch; }
    // The interface's part of a saved game: its own fields (none until the screens
    // keep any) and the state stream the screens write their state into.
    void WriteState(CStream& /*stream*/) const {}
    bool ReadState(CStream& stream) { return stream.IsOk(); }
    void WriteBottomScreenState(CStream& /*stream*/) {}
    CMemoryStream& GetStateStream() { return m_stateStream; }
    const std::vector<std::string>& GetNotices() const { return m_notices; }
    void ClearNotices() { m_notices.clear(); }

    bool IsKeyDown(uint32_t virtualKey) const { return m_keys[virtualKey & 0xFF]; }
    uint32_t GetLastChar() const { return m_lastChar; }
    int32_t GetMouseX() const { return m_mouseX; }
    int32_t GetMouseY() const { return m_mouseY; }
    uint32_t GetMouseButtons() const { return m_mouseButtons; }
    int32_t GetWheelTotal() const { return m_wheelTotal; }
    uint32_t GetDoubleClickCount() const { return m_doubleClicks; }

private:
    void Record(std::string_view name, std::string_view arguments);
    void MoveMouse(uint32_t keyFlags, int32_t x, int32_t y);

    bool m_created = false;
    CDXDirectDraw* m_directDraw = nullptr;
    int32_t m_screenWidth = 800;
    int32_t m_screenHeight = 600;
    bool m_clearPending = false;
    int32_t m_screenId = -1;
    std::array<bool, 256> m_keys{};
    uint32_t m_lastChar = 0;
    int32_t m_mouseX = 0;
    int32_t m_mouseY = 0;
    uint32_t m_mouseButtons = 0;
    int32_t m_wheelTotal = 0;
    uint32_t m_doubleClicks = 0;
    std::vector<std::string> m_notices;
    bool m_waitingForServer = false;
    bool m_connectionWatch = false;
    CMemoryStream m_stateStream;
};

// Runs one console line; kept as a notice of the interface until the console exists.
void ExecuteConsoleCommand(std::string_view line);

// The one interface manager of the process.
CInterface3D& GetInterface3D();

// Set while a screen stack is ready to draw; frame presentation draws only then.
bool IsScreenReady();
void SetScreenReady(bool ready);
