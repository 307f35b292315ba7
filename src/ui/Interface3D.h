#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Stream.h"
#include "platform/Fonts.h"
#include "platform/GfxDevice.h"

class CConsoleWindow;
class CDXDirect3DDevice;
class CDXDirectDraw;
class CInputListener;
class CInterfaceElement;
class CInterfaceScreen;
class CInterfaceSurface;
class CItem;
class CMessageLog;
class CParty;
class CScreenFade;

// The interface manager: everything the player sees and touches above the 3D world.
// It owns the three interface fonts, the stack of screens (bottom first; only the top
// one is updated, drawn and given input) with the factory that builds the main screens
// by id, the message log and console, the screen fade, the background pictures shown
// behind pushed screens, the tutorial bookkeeping of "config\tutorial.ini" and the
// interface's share of a saved game. Screens work in an 800 x 600 interface space that
// the manager converts to screen pixels.
//
// Closing is deferred: CloseTopScreen and the close-all request only set flags, and the
// screens go in Update, DrawScreens, the input router or ActivateScreen, never inside
// the handler that asked.
class CInterface3D {
public:
    // Tutorial name -> page reached, compared byte by byte.
    using TutorialPages = std::map<std::string, int32_t>;

    static constexpr std::string_view kTutorialFile = "config\\tutorial.ini";
    static constexpr int32_t kCursorDefault = 0;
    static constexpr int32_t kCursorWait = 3;
    static constexpr int32_t kDisconnectBox = 0x990000;
    static constexpr int32_t kServerMessageBox = 0x991000;
    static constexpr int32_t kWarningMessageBox = 0x992000;
    // The kinds of OnSay for the "say" and "say_block" commands.
    static constexpr int32_t kSayKind = 42;
    static constexpr int32_t kSayBlockKind = 43;
    static constexpr int32_t kSavePictureWidth = 256;
    static constexpr int32_t kSavePictureHeight = 192;

    CInterface3D();
    ~CInterface3D();
    CInterface3D(const CInterface3D&) = delete;
    CInterface3D& operator=(const CInterface3D&) = delete;

    // Once at start-up, after the renderer, the sound service, the cursor set and the
    // text store exist; the device may be null (headless: an 800 x 600 screen). A font
    // that cannot be made ends the program.
    void Create(CDXDirect3DDevice* device);
    // Empties the stack, writes "config\tutorial.ini" and frees the interface.
    void Destroy();
    bool IsCreated() const { return m_created; }

    CDXDirect3DDevice* GetDevice() const { return m_device; }
    CDXDirectDraw* GetDirectDraw() const;
    int32_t GetScreenWidth() const { return m_screenWidth; }
    int32_t GetScreenHeight() const { return m_screenHeight; }
    void SetScreenSize(int32_t width, int32_t height);
    // Between the 800 x 600 interface space and screen pixels, product first, division
    // truncating.
    platform::SRect ScaleRectToScreen(const platform::SRect& rect) const;
    platform::SRect ScaleRectToInterface(const platform::SRect& rect) const;
    void ScalePointToScreen(int32_t& x, int32_t& y) const;
    void ScalePointToInterface(int32_t& x, int32_t& y) const;
    // The interface font of that index (0, 1, 2), null when not made; and the size of a
    // text in it in interface units.
    const platform::CFont* GetFont(int32_t index) const;
    platform::SSize GetTextExtent(std::string_view text, int32_t fontIndex) const;

    // The screen stack. SetScreen builds the main screen of an id (0, 6 and ids above 9
    // build nothing and change nothing) and makes it the only one.
    void SetScreen(int32_t id);
    // The id of the last main screen SetScreen built (0 before the first).
    int32_t GetScreenId() const { return m_screenId; }
    void ActivateScreen(std::unique_ptr<CInterfaceScreen> screen);
    // Puts the screen on top; grab and savePicture choose the background capture
    // (almost every caller passes true, true; the tutorial hints true, false).
    void PushScreen(std::unique_ptr<CInterfaceScreen> screen, bool grab, bool savePicture);
    // Asks that the top screen be closed with the result at the next Update.
    void CloseTopScreen(int32_t result);
    CInterfaceScreen* GetTopScreen() const;
    CInterfaceScreen* GetBottomScreen() const;
    // Screens on the stack; the client tick interpolates in network games while at
    // least two are open.
    size_t GetScreenCount() const { return m_screens.size(); }
    // The next Update makes this the only screen.
    void SetPendingScreen(std::unique_ptr<CInterfaceScreen> screen);
    // Empties the stack at once, with the wait cursor.
    void CloseAllScreens();
    // Empties the stack when a close-all is requested (the game flow leaving a zone).
    void HandleCloseAllRequest();
    // The game flow leaves its zone: the stack is emptied at the next opportunity, or
    // replaced by the next screen set. Not saved.
    void SetWaitingForServer(bool waiting) { m_closeAllRequested = waiting; }
    bool IsCloseAllRequested() const { return m_closeAllRequested; }
    // While set in a network game, a lost client link shows the disconnect box once.
    void SetConnectionWatch(bool on) { m_watchConnection = on; }
    bool IsConnectionWatch() const { return m_watchConnection; }

    // Every frame after the simulation ticks: closes what was asked to close, activates
    // a pending screen, takes the pointer, watches the connection, updates the top
    // screen and the message log.
    void Update();
    // Inside the scene: the background picture, the top screen, the fade. True.
    bool DrawScreens();
    // After the scene: the top screen's surfaces and hover, the notice, the background
    // capture, the chat log, the statistics panel and the frame-rate line.
    void DrawOverlays();
    // The modifier flags are cleared and the top screen forgets any input in progress.
    void ResetInputState();

    // One line shown at once while a long operation blocks the loop.
    void ShowNotice(std::string_view text);
    void ShowFPS(bool on);
    // The hint of the top screen's tutorial: a name seen the first time is recorded
    // (page 0) even when nothing is shown.
    void ShowTutorial(bool forced);
    // The running tutorial sequence of the scripts: without forced the next name of
    // requestedTutorials (nothing while it is empty) from its first page, shown unless
    // the "ShowTutorial" setting is off; forced shows the current one again at its page.
    void ShowTutorialSequence(bool forced);
    // "buttons\<screen>\<name>.wav" and the like through the sound manager; -1 when
    // nothing plays.
    int32_t PlaySound(std::string_view fileName, bool loop);
    void StopSound(int32_t id);
    void SetStatisticsRect(const platform::SRect& rect);
    void ResetPanelStates();

    // The saved-game record; LoadState reads by the stream's version and answers
    // whether the stream held it. SaveBaseScreenState has the bottom screen write its
    // state into the state stream.
    void SaveState(CStream& stream) const;
    [[nodiscard]] bool LoadState(CStream& stream);
    void SaveBaseScreenState();
    CMemoryStream& GetStateStream() { return m_stateStream; }

    // "config\tutorial.ini": one "name page" per line; a line of fewer than two words is
    // skipped, a later line for a name wins.
    static TutorialPages ParseTutorialPages(std::string_view text);
    static std::string FormatTutorialPages(const TutorialPages& pages);
    TutorialPages& GetTutorialPages() { return m_tutorialPages; }

    // Input entries of the window's input router; the arguments are the window
    // message's, as CInputListener takes them. The manager keeps the modifier flags,
    // handles the console key (scan 0x29), the screenshot key (Scroll Lock) and the
    // tutorial key, and passes the rest to the console while it is open, to the chat
    // line while a network game's chat input is open, to the capture listener (mouse
    // only) or to the top screen.
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags);
    void OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags);
    void OnChar(int32_t character, int32_t repeat, int32_t keyFlags);
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y);
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y);
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y);
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y);
    void OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y);
    void OnRButtonUp(int32_t keyFlags, int32_t x, int32_t y);
    void OnRButtonDblClk(int32_t keyFlags, int32_t x, int32_t y);
    // 0 when nobody takes the wheel.
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y);

    // The console window: the console key opens and closes it; while open it takes
    // every key.
    void ToggleConsole();
    bool IsConsoleOpen() const { return m_consoleOpen; }
    // The console window's rectangle in interface units and the number of lines it keeps.
    void SetConsoleRect(const platform::SRect& rect);
    void SetConsoleHistory(int32_t lines);
    // A text of the console's output streams for the console window's lines: line
    // feeds split it, a text without one is continued by the next. Kept while the
    // console is closed; dropped while there is no console window.
    void ConsolePrint(std::string_view text);
    // The chat input line of the message log: screens open it with their chat key;
    // while open in a network game it takes the keys down and the characters.
    void OpenChatInput();
    void CloseChatInput();
    bool IsChatInputOpen() const;
    // Clears the message log's lines unless its input line is open.
    void ClearMessageLog();
    // Writes the render surface to the next free "shot%.4d.bmp" of the current folder;
    // the file's name, or empty when nothing could be written.
    std::string TakeScreenshot();

    // Game events of the client protocol, the game flow and the network links: each
    // goes to the matching event operation of the top screen and is dropped while the
    // stack is empty.
    void NotifyItemsPickedUp(const std::vector<CItem*>& items, int32_t money, int32_t flag);
    // A unit came under (left) the local player's control, by key.
    void NotifyUnitSelected(int32_t key);
    void NotifyUnitDeselected(int32_t key);
    void NotifyEndOfGame();
    void NotifySay(int32_t unitId, int32_t kind);
    // After the top screen has it: a key of three or more dot-separated parts whose
    // state became 1.0 leaves its third part as lastQuestName.
    void NotifyQuestChanged(std::string_view key, float state);
    // The network game's lists: flag 1 the player list changed, 0 a player's data did.
    void NotifyPlayerListChanged(int32_t flag);
    // A completed exchange between players: what the partner gave, what this player
    // gave and this player's party as it was at the acceptance.
    void NotifyExchangeResult(const CParty& partnerSide, const CParty& ownSide, const CParty& callerParty);
    // A line for the message log; number is the host's line serial, not used.
    void AddLogMessage(int32_t number, std::string_view text);
    // The log text of a system message type (0 connected, 1 disconnected, 2 kicked,
    // 3 banned, 4 lost connection, 5..7 quest taken, canceled, completed, 8 and 9 zone
    // enabled and disabled, 10 trade requested, 11 trade canceled, 12 reserved): the
    // text of its key in the text store (the key when missing) filled with the
    // argument; a number argument of 0 leaves the text as it is. Other types give an
    // empty text. Without a text store (no client world) it is the key and the argument.
    std::string GetSystemMessage(int32_t type, int32_t argument);
    std::string GetSystemMessage(int32_t type, std::string_view argument);
    // A text the server sent to be shown (a refused login): an OK box over the screens.
    void ShowServerMessage(std::string_view text);
    // A warning that does not end the run, in the interface's own box over the top
    // screen: the frame loop goes on while it shows. A screen that replaces the stack
    // before the player closed the box gets the box again on top.
    void ShowWarningMessage(std::string_view text);
    // A text command of the server or the client world: "say", "say_block",
    // "tutorial", "briefing", "autosave" or "endofgame" with their words; any other
    // first word, and too few words, do nothing.
    void ExecuteInterfaceCommand(std::string_view command);
    // Runs one console line: its command, or its script once unlocked (ConsoleCommands.h).
    void ExecuteConsoleLine(std::string_view line);
    // Set by "autosave": Update asks the top screen every frame until it is done.
    bool IsAutosaveRequested() const { return m_autosaveRequested; }

    // State that screens read and write directly.
    int32_t GetPointerX() const { return m_pointerX; }
    int32_t GetPointerY() const { return m_pointerY; }
    bool IsCtrlDown() const { return m_ctrlDown; }
    bool IsShiftDown() const { return m_shiftDown; }
    bool IsAltDown() const { return m_altDown; }
    bool IsLeftDoubleClick() const { return m_leftDoubleClick; }
    bool IsRightButtonDown() const { return m_rightButtonDown; }
    CInputListener* GetCaptureListener() const { return m_captureListener; }
    void SetCaptureListener(CInputListener* listener) { m_captureListener = listener; }
    std::array<bool, 3> panelOpen{};
    std::array<int32_t, 3> panelValue{};
    std::string currentTutorial;
    int32_t tutorialPage = 0;
    std::string lastQuestName;
    // Tutorials asked for by "tutorial", oldest first; not saved.
    std::deque<std::string> requestedTutorials;
    CMessageLog* GetMessageLog() const { return m_messageLog.get(); }
    CConsoleWindow* GetConsole() const { return m_console.get(); }
    CScreenFade* GetFade() const { return m_fade.get(); }

    // The background pictures: state 0 none, 1 capture the save picture at the next
    // overlays, 2 shown, 3 capture a new background keeping the old one, 4 shown over
    // a stored one.
    int32_t GetPictureState() const { return m_pictureState; }
    CInterfaceSurface* GetPicture() const { return m_picture.get(); }
    CInterfaceSurface* GetStoredPicture() const { return m_storedPicture.get(); }
    // 256 x 192 pixels of 5-6-5, empty when there is none.
    const std::vector<uint16_t>& GetSavePicture() const { return m_savePicture; }
    bool IsPausedBeforePush() const { return m_pausedBeforePush; }
    // A save without the list keeps the pause it was made under.
    void SetPausedBeforePush(bool paused) { m_pausedBeforePush = paused; }
    // One complete frame drawn now, overlays included; the screens stay until it is done.
    void DrawFrameNow(bool present) { DrawFrameAtOnce(present); }
    CInterfaceSurface* GetFpsSurface() const { return m_fpsSurface.get(); }

private:
    void ClearModifiers();
    // Every screen from the top: forget input, tear down, delete.
    void EmptyStack();
    // Puts the screen on the stack after an activation or push.
    void Install(std::unique_ptr<CInterfaceScreen> screen);
    void SetRenderStates();
    // The frame routine at once, overlays included: a capture (not presented) or a notice.
    void DrawFrameAtOnce(bool present);
    void DeletePictures();
    std::unique_ptr<CInterfaceSurface> NewPicture();
    void CaptureBackground();
    void DrawFrameRate();
    void ReadTutorialFile();
    void WriteTutorialFile() const;
    std::string TutorialFilePath() const;
    // The mouse receiver: the capture listener, else the top screen.
    CInputListener* MouseReceiver() const;

    bool m_created = false;
    int32_t m_screenWidth = 800;
    int32_t m_screenHeight = 600;
    int32_t m_screenId = 0;
    CDXDirect3DDevice* m_device = nullptr;
    CInputListener* m_captureListener = nullptr;
    std::unique_ptr<CConsoleWindow> m_console;
    std::unique_ptr<CScreenFade> m_fade;
    std::unique_ptr<CMessageLog> m_messageLog;
    std::unique_ptr<CInterfaceSurface> m_fpsSurface;
    uint32_t m_fpsTime = 0;
    int32_t m_fpsFrames = 0;
    std::vector<std::unique_ptr<CInterfaceScreen>> m_screens;
    std::unique_ptr<CInterfaceScreen> m_pendingScreen;
    bool m_closeAllRequested = false;
    bool m_drawingAtOnce = false;
    int32_t m_closeResult = 0;
    bool m_closeTopRequested = false;
    int32_t m_pictureState = 0;
    std::unique_ptr<CInterfaceSurface> m_picture;
    std::unique_ptr<CInterfaceSurface> m_storedPicture;
    std::vector<uint16_t> m_savePicture;
    bool m_pausedBeforePush = false;
    CInterfaceSurface* m_noticeSurface = nullptr;
    int32_t m_pointerX = 0;
    int32_t m_pointerY = 0;
    std::array<std::unique_ptr<platform::CFont>, 3> m_fonts;
    bool m_ctrlDown = false;
    bool m_shiftDown = false;
    bool m_altDown = false;
    bool m_leftDoubleClick = false;
    bool m_rightButtonDown = false;
    bool m_watchConnection = false;
    TutorialPages m_tutorialPages;
    TutorialPages m_tutorialPagesRead;

    bool m_consoleOpen = false;
    bool m_autosaveRequested = false;
    // Warnings whose boxes went with their screens before the player closed them: the
    // next screen activated shows them again.
    std::vector<std::string> m_keptWarnings;
    // The last mouse message's point: the pointer while no software cursor runs.
    int32_t m_mouseX = 0;
    int32_t m_mouseY = 0;
    CMemoryStream m_stateStream;
};

// Runs one console line through the process's manager.
void ExecuteConsoleCommand(std::string_view line);
// Hands a text of the console streams to the process's manager (ConsolePrint) while
// the manager exists; before its construction and after its end the text goes nowhere.
void PrintToConsoleWindow(std::string_view text);

// The one interface manager of the process.
CInterface3D& GetInterface3D();
// Closes every screen of the process's manager while it exists. Screens hold materials,
// textures and figures of the client world's managers, so the client world calls this
// before its managers go.
void ReleaseInterfaceScreens();

// The drawing flag: set while a screen stack is ready to draw; the frame routine
// draws nothing while it is clear.
bool IsScreenReady();
void SetScreenReady(bool ready);
