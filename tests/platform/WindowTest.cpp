/*
 * Drives the window's message queue, mostly through a headless window and, where a driver or an X
 * server is at hand, through the SDL one. A recorder supplies the window procedure and notes what
 * reaches it; one helper takes messages without dispatching them, another runs a loop that
 * dispatches them and counts the passes with nothing waiting as frames. An ordinary close travels
 * as WM_CLOSE, WM_DESTROY, a posted quit and then a false answer from GetMessage, which ends the
 * loop with the exit code.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/MouseInput.h"
#include "platform/SdlWindow.h"
#include "platform/Signals.h"
#include "platform/Window.h"
#include "support/XPointer.h"
#include "support/XvfbDisplay.h"

using namespace platform;

namespace {

struct SRecorded {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window procedure in the manner of the game's: quits on WM_DESTROY, leaves the
// rest to the default handling, and records what it saw.
struct CRecorder {
    // Holds what reached the procedure, in order; a message that is taken from the queue but not
    // dispatched does not appear here.
    std::vector<SRecorded> seen;
    // When false, WM_DESTROY is still handled but posts no quit, so a loop goes on after its
    // window is destroyed.
    bool quitOnDestroy = true;

    // The returned function keeps a pointer to this recorder, which must therefore outlive the
    // window and not move. The tests declare the recorder first, so it is destroyed last.
    CWindow::Procedure Procedure() {
        return [this](CWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            seen.push_back({message, wParam, lParam});
            if (message == WM_DESTROY) {
                if (quitOnDestroy) window->PostQuitMessage(0);
                return 1;
            }
            return window->DefWindowProc(message, wParam, lParam);
        };
    }
    bool Saw(uint32_t message) const {
        for (const SRecorded& r : seen) {
            if (r.message == message) return true;
        }
        return false;
    }
};

std::unique_ptr<CWindow> MakeWindow(CRecorder& recorder) {
    return CWindow::CreateHeadless({"Zembrith", 800, 600}, recorder.Procedure());
}

// Takes every waiting message, without dispatching it.
std::vector<uint32_t> Drain(CWindow& window) {
    std::vector<uint32_t> ids;
    SMessage message;
    while (window.PeekMessage(message, true)) {
        ids.push_back(message.message);
        // A paint message comes back until the window is validated; without this the loop would
        // not end.
        if (message.message == WM_PAINT) window.Validate();
        // The quit message is already in the list here, and a paint still pending behind it is
        // left alone.
        if (message.message == WM_QUIT) break;
    }
    return ids;
}

// Runs the game's loop shape: peek, take and dispatch, or count a frame.
int RunLoop(CWindow& window, int maxPasses, int& frames) {
    SMessage message;
    for (int pass = 0; pass < maxPasses; ++pass) {
        // This peek leaves the message in the queue, so the GetMessage below has one to take and
        // need not wait.
        if (window.PeekMessage(message, false)) {
            // A false answer means WM_QUIT, whose wParam carries the exit code.
            if (!window.GetMessage(message)) return static_cast<int>(message.wParam);
            window.TranslateMessage(message);
            window.DispatchMessage(message);
        } else {
            // A pass either handles one message or counts one frame, so maxPasses bounds the sum
            // of the two.
            ++frames;
        }
    }
    // The passes ran out without a quit. No test posts this number as an exit code, so it cannot
    // be mistaken for one.
    return -12345;
}

// Pictures a window cannot show are refused with the reason, on any backend.
TEST(HeadlessWindow, PointerPicturesThatCannotShowAreRefused) {
    auto window = CWindow::CreateHeadless({"t", 64, 48}, nullptr);
    // In a 2 x 2 picture the hot spot may be 0 or 1 on each axis, so both 2 and -1 are refused,
    // and three pixels fail because the size calls for four.
    const struct {
        SPointerPicture picture;
        const char* reason;
    } kCases[] = {
        {{0, 0, 0, 0, {}}, "holds no pixels"},
        {{2, 2, 0, 0, {1, 2, 3}}, "holds no pixels or not width x height"},
        {{2, 2, 2, 0, {1, 2, 3, 4}}, "hot spot lies outside"},
        {{2, 2, 0, 2, {1, 2, 3, 4}}, "hot spot lies outside"},
        {{2, 2, -1, 0, {1, 2, 3, 4}}, "hot spot lies outside"},
    };
    for (const auto& c : kCases) {
        std::string error;
        EXPECT_EQ(window->AddPointerPicture(c.picture, &error), -1) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A refused picture uses up no id: nothing is stored under 0, and the first good picture then
    // gets that id.
    EXPECT_FALSE(window->GetPointerPicture(0));
    const SPointerPicture dot{1, 1, 0, 0, {0xFF102030u}};
    EXPECT_EQ(window->AddPointerPicture(dot), 0);
    window->ShowPointerPicture(5);
    EXPECT_EQ(window->ShownPointerPicture(), -1) << "no picture of that id";
}

// On a display the X server draws the shown picture as the pointer over the window,
// with its hot spot, set from any thread; without a picture the system pointer comes
// back, shown or hidden as the window chose.
TEST(SdlWindow, ThePointerPictureIsTheServersPointerOverTheWindow) {
    CXvfbDisplay xvfb;
    if (!xvfb.Ok()) GTEST_SKIP() << xvfb.Error();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    std::string error;
    auto window = CreateSdlWindow({"t", 320, 200}, nullptr, &error);
    // Removed before the assertion, which leaves the test when it fails, so that later tests do
    // not inherit the driver.
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_NE(window, nullptr) << error;
    window->Show(SW_SHOWNORMAL);
    // The picture check below demands exactly this position, so a picture drawn elsewhere does not
    // pass.
    CMouseInput::AttachTo(*window)->WarpPointer(100, 80);
    window->ShowSystemCursor(false);
    CXPointerReader reader(xvfb.Display());
    ASSERT_TRUE(reader.Ok()) << "no XFixes on " << xvfb.Display();

    // A 3 x 2 arrow pointing at its middle right pixel, and a 2 x 2 block.
    const SPointerPicture arrow{3, 2, 2, 1, {0xFFFF0000u, 0, 0, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}};
    const SPointerPicture block{2, 2, 0, 0, {0xFF808080u, 0xFF808080u, 0xFF808080u, 0xFF808080u}};
    const int32_t arrowId = window->AddPointerPicture(arrow, &error);
    const int32_t blockId = window->AddPointerPicture(block, &error);
    ASSERT_GE(arrowId, 0) << error;
    ASSERT_GE(blockId, 0) << error;

    // The server takes requests of the two connections in its own order: wait a bounded
    // number of reads for the picture to come.
    const auto pointerShows =
        [&](const std::function<bool(const SXPointer&)>& test) -> testing::AssertionResult {
        // Declared outside the loop so that the last reading is still there for the failure text.
        std::optional<SXPointer> pointer;
        // 500 tries with at least 10 ms between them give the server five seconds or more before
        // the check fails.
        for (int attempt = 0; attempt < 500; ++attempt) {
            pointer = reader.Read();
            if (pointer && test(*pointer)) return testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!pointer) return testing::AssertionFailure() << "no pointer read";
        testing::AssertionResult failure = testing::AssertionFailure();
        failure << "the pointer at " << pointer->x << "," << pointer->y << ": " << pointer->width << " x "
                << pointer->height << ", hot spot " << pointer->hotX << "," << pointer->hotY << ", pixels"
                << std::hex;
        for (const uint32_t pixel : pointer->argb) failure << " " << pixel;
        return failure;
    };
    // The inner function refers to the picture instead of copying it, so the picture passed in
    // must outlive the check, as arrow and block do.
    const auto is = [](const SPointerPicture& picture) {
        return [&picture](const SXPointer& pointer) {
            return pointer.width == picture.width && pointer.height == picture.height &&
                   pointer.hotX == picture.hotX && pointer.hotY == picture.hotY &&
                   pointer.argb == picture.argb && pointer.x == 100 && pointer.y == 80;
        };
    };
    const auto blank = [](const SXPointer& pointer) { return pointer.IsBlank(); };

    EXPECT_TRUE(pointerShows(blank)) << "the system pointer is hidden over the window";
    window->ShowPointerPicture(arrowId);
    EXPECT_TRUE(pointerShows(is(arrow)));
    // The join makes sure the call has returned before the check starts; any delay in the server
    // is left to pointerShows to wait out.
    std::thread([&] { window->ShowPointerPicture(blockId); }).join();
    EXPECT_TRUE(pointerShows(is(block))) << "set from another thread";
    // This changes only what will be seen once the picture is gone: the block stays up now, and
    // the system pointer appears after ShowPointerPicture(-1).
    window->ShowSystemCursor(true);
    EXPECT_EQ(window->ShownPointerPicture(), blockId) << "the picture stays";
    window->ShowPointerPicture(-1);
    // The look of the system pointer is not known here, so the test asks for a pointer that is
    // neither blank nor the block.
    EXPECT_TRUE(pointerShows([&](const SXPointer& pointer) {
        return !blank(pointer) && !is(block)(pointer);
    })) << "the system pointer, shown as the window chose";
    window->ShowSystemCursor(false);
    EXPECT_TRUE(pointerShows(blank)) << "and hidden";
    window->ShowPointerPicture(arrowId);
    EXPECT_TRUE(pointerShows(is(arrow)));
    // Clearing also takes down the picture on show. The system pointer was last set to hidden, so
    // what remains is blank.
    window->ClearPointerPictures();
    EXPECT_TRUE(pointerShows(blank));
    EXPECT_FALSE(window->GetPointerPicture(blockId));
}

} // namespace

TEST(HeadlessWindow, ShowingActivatesAndPaints) {
    CRecorder recorder;
    auto window = MakeWindow(recorder);
    ASSERT_TRUE(window->IsHeadless());
    EXPECT_FALSE(window->IsActive());
    window->Show(SW_SHOWNORMAL);
    EXPECT_TRUE(window->IsActive());
    // The paint comes last although showing caused all three, because a paint is handed out only
    // when no posted message waits.
    EXPECT_EQ(Drain(*window), (std::vector<uint32_t>{WM_ACTIVATEAPP, WM_ACTIVATE, WM_PAINT}));

    window->Show(SW_MINIMIZE);
    EXPECT_TRUE(window->IsMinimized());
    SMessage message;
    ASSERT_TRUE(window->PeekMessage(message, true));
    EXPECT_EQ(message.message, WM_ACTIVATE);
    // The low word says the window loses activation; the 1 in the high word says it is minimized
    // at that moment.
    EXPECT_EQ(message.wParam, MakeWParam(WA_INACTIVE, 1));
    Drain(*window);

    window->Show(SW_RESTORE);
    EXPECT_FALSE(window->IsMinimized());
    EXPECT_TRUE(window->IsActive());
}

TEST(HeadlessWindow, QueueOrderIsPostedThenQuitThenPaint) {
    CRecorder recorder;
    auto window = MakeWindow(recorder);
    // The requests are made in the reverse of the expected order, paint, quit, then keys, so a
    // plain first-in, first-out queue would fail here.
    window->Invalidate();
    window->PostQuitMessage(7);
    window->PostMessage(WM_KEYDOWN, 'A', 0x001E0001);
    window->PostMessage(WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u));

    SMessage message;
    ASSERT_TRUE(window->PeekMessage(message, false)); // a peek leaves it waiting
    EXPECT_EQ(message.message, WM_KEYDOWN);
    ASSERT_TRUE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_KEYDOWN);
    EXPECT_EQ(message.window, window.get());
    ASSERT_TRUE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_KEYUP);
    EXPECT_EQ(static_cast<uint32_t>(message.lParam), 0xC01E0001u);
    // False does not mean that nothing came: the message is filled in, with the exit code in
    // wParam.
    EXPECT_FALSE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 7u);

    // Painting repeats until someone validates the window.
    ASSERT_TRUE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_PAINT);
    ASSERT_TRUE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_PAINT);
    window->DispatchMessage(message); // the default handling validates
    EXPECT_FALSE(window->HasUpdateRegion());
    // The quit was taken once and does not return, and the window is validated, so nothing is
    // left.
    EXPECT_FALSE(window->PeekMessage(message, true));
}

TEST(HeadlessWindow, WaitingOnAnEmptyQueueDoesNotBlock) {
    CRecorder recorder;
    auto window = MakeWindow(recorder);
    SMessage message;
    // Nothing here would ever post a message, so a real wait would hang the test; the headless
    // window answers true with WM_NULL instead.
    ASSERT_TRUE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_NULL);
}

TEST(HeadlessWindow, CloseAfterFramesEndsTheLoopThroughDestroy) {
    for (uint32_t frames : {1u, 3u, 10u}) {
        CRecorder recorder;
        auto window = MakeWindow(recorder);
        window->CloseAfterFrames(frames);
        int counted = 0;
        EXPECT_EQ(RunLoop(*window, 100, counted), 0);
        // The limit counts passes that find nothing waiting. With 3, three empty peeks are counted
        // as frames and the next one finds WM_CLOSE, so handling the close adds no frame.
        EXPECT_EQ(counted, static_cast<int>(frames));
        EXPECT_TRUE(window->IsDestroyed());
        EXPECT_TRUE(recorder.Saw(WM_CLOSE));
        EXPECT_TRUE(recorder.Saw(WM_DESTROY));
        EXPECT_EQ(window->CloseCause(), CWindow::ECloseCause::FrameLimit);
    }
}

// SIGINT and SIGTERM close the headless window as a close button closes one on a
// display: WM_CLOSE, WM_DESTROY, then the quit message with 0.
TEST(HeadlessWindow, StopSignalsCloseTheWindowThroughDestroy) {
    for (int signal : {SIGINT, SIGTERM}) {
        // Must be in place before the raise below, since the default action of either signal would
        // end the test process.
        CStopSignals guard;
        CRecorder recorder;
        auto window = MakeWindow(recorder);
        int counted = 0;
        EXPECT_EQ(RunLoop(*window, 5, counted), -12345); // nothing asked yet
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(RunLoop(*window, 5, counted), 0) << SignalName(signal);
        // The count is not reset between the two loops: the first adds five frames, and the second
        // adds none because the close and the quit are already waiting on its passes.
        EXPECT_EQ(counted, 5);
        EXPECT_TRUE(recorder.Saw(WM_CLOSE));
        EXPECT_TRUE(window->IsDestroyed());
        EXPECT_EQ(window->CloseCause(), CWindow::ECloseCause::StopSignal);
        EXPECT_EQ(window->StopSignal(), signal);
    }
}

// A loop that takes every message and drops all but a few (a movie) must not lose
// the stop, nor spin on it: the close comes back once the main loop runs a frame.
TEST(HeadlessWindow, ADroppedCloseComesBackAtTheNextFrame) {
    CStopSignals guard;
    CRecorder recorder;
    auto window = MakeWindow(recorder);
    ASSERT_EQ(::raise(SIGTERM), 0);
    SMessage message;
    // The close is taken but not dispatched, so the window stays open and the stop is still to be
    // carried out.
    ASSERT_TRUE(window->PeekMessage(message, true));
    EXPECT_EQ(message.message, WM_CLOSE);
    // Further taking peeks find nothing, so a loop that only empties the queue is not handed the
    // same close again and again.
    EXPECT_FALSE(window->PeekMessage(message, true));
    EXPECT_FALSE(window->PeekMessage(message, true));
    int counted = 0;
    EXPECT_EQ(RunLoop(*window, 10, counted), 0);
    // The first pass finds nothing and counts a frame, after which the close is back and leads to
    // the quit.
    EXPECT_EQ(counted, 1);
    EXPECT_TRUE(window->IsDestroyed());

    // A procedure that keeps its window open on WM_CLOSE still gets its frames.
    CRecorder stubborn;
    auto kept = CWindow::CreateHeadless({"Zembrith", 800, 600},
                                        [&stubborn](CWindow* w, uint32_t id, WPARAM wParam, LPARAM lParam) {
                                            stubborn.seen.push_back({id, wParam, lParam});
                                            // Answering WM_CLOSE without the default handling is
                                            // what keeps the window open.
                                            return id == WM_CLOSE ? 0 : w->DefWindowProc(id, wParam, lParam);
                                        });
    ASSERT_EQ(::raise(SIGINT), 0);
    counted = 0;
    EXPECT_EQ(RunLoop(*kept, 20, counted), -12345);
    // The close returns after each frame, so the twenty passes split into ten closes and ten
    // frames. If it came back at once, it would use up the passes and leave no frames.
    EXPECT_EQ(counted, 10);
    EXPECT_EQ(stubborn.seen.size(), 10u);
    EXPECT_FALSE(kept->IsDestroyed());
}

TEST(HeadlessWindow, DestroyWithoutQuitKeepsTheLoopRunning) {
    CRecorder recorder;
    recorder.quitOnDestroy = false; // quitting is not allowed at the moment
    auto window = MakeWindow(recorder);
    window->CloseAfterFrames(2);
    int counted = 0;
    // The window is destroyed after two frames, but with no quit posted the loop uses up its
    // passes.
    EXPECT_EQ(RunLoop(*window, 20, counted), -12345);
    EXPECT_TRUE(window->IsDestroyed());
    // A destroyed window accepts no more messages and says so with false.
    EXPECT_FALSE(window->PostMessage(WM_KEYDOWN, 0, 0));
}

TEST(HeadlessWindow, CloseAfterFramesFromTheEnvironment) {
    struct Case {
        const char* value;
        uint32_t frames;
    } cases[] = {{"5", 5}, {"0", 0}, {"", 0}, {"abc", 0}, {"12x", 0}, {"-3", 0}, {"99999999999", 0}};
    // The whole text must be a decimal number that fits 32 bits: "12x" is refused rather than read
    // as 12, and 99999999999 is above 4294967295. The answer 0 means no limit.
    for (const Case& c : cases) {
        setenv("ZEMBRITH_CLOSE_AFTER_FRAMES", c.value, 1);
        EXPECT_EQ(CloseAfterFramesFromEnvironment(), c.frames) << c.value;
    }
    setenv("ZEMBRITH_CLOSE_AFTER_FRAMES", "2", 1);
    CRecorder recorder;
    auto window = MakeWindow(recorder);
    // The limit was read when the window was made, so it holds after the variable is gone, and the
    // loop below still ends after two frames.
    unsetenv("ZEMBRITH_CLOSE_AFTER_FRAMES");
    EXPECT_EQ(CloseAfterFramesFromEnvironment(), 0u);
    int counted = 0;
    EXPECT_EQ(RunLoop(*window, 50, counted), 0);
    EXPECT_EQ(counted, 2);
}

TEST(HeadlessWindow, AltF4AndTheCloseCommandDestroy) {
    {
        CRecorder recorder;
        auto window = MakeWindow(recorder);
        // Bit 29 of lParam says that Alt is held: 0x203E0001 has it, 0x003E0001 below does not.
        // The default handling turns the key into a WM_SYSCOMMAND, and since SendMessage runs the
        // procedure before it returns, the result can be checked at once.
        window->SendMessage(WM_SYSKEYDOWN, VK_F4, 0x203E0001);
        EXPECT_TRUE(window->IsDestroyed());
        EXPECT_TRUE(recorder.Saw(WM_SYSCOMMAND));
        EXPECT_EQ(window->CloseCause(), CWindow::ECloseCause::None); // closed by the player
    }
    {
        CRecorder recorder;
        auto window = MakeWindow(recorder);
        window->SendMessage(WM_SYSKEYDOWN, VK_F4, 0x003E0001); // F4 without Alt
        window->SendMessage(WM_SYSCOMMAND, SC_SCREENSAVE, 0);
        EXPECT_FALSE(window->IsDestroyed());
        // The low four bits of a system command are not part of it, so they must be masked off
        // before comparing: 0xF062 still means SC_CLOSE, 0xF060.
        window->SendMessage(WM_SYSCOMMAND, SC_CLOSE | 0x2, 0);
        EXPECT_TRUE(window->IsDestroyed());
        SMessage message;
        EXPECT_FALSE(window->GetMessage(message));
        EXPECT_EQ(message.message, WM_QUIT);
    }
}

TEST(HeadlessWindow, InjectedEventsBecomeMessagesAndReachTheObserver) {
    CRecorder recorder;
    auto window = MakeWindow(recorder);
    int observed = 0;
    window->SetEventObserver([&](const SDL_Event&) { ++observed; });
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_GRAVE;
    event.key.keysym.sym = SDLK_BACKQUOTE;
    window->InjectEvent(event);
    // SDL_Event is a union, so it is cleared to keep the key's fields from showing through as
    // text.
    event = {};
    event.type = SDL_TEXTINPUT;
    std::strcpy(event.text.text, "`");
    window->InjectEvent(event);
    // The observer has run by the time InjectEvent returns, before any message is taken from the
    // queue.
    EXPECT_EQ(observed, 2);

    SMessage message;
    ASSERT_TRUE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_KEYDOWN);
    EXPECT_EQ(message.wParam, VK_OEM_3);
    ASSERT_TRUE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_CHAR);
    // Bits 16 to 24 hold the scan code and the extended flag. SDL's text event names no key, so
    // 0x29 has to come from the key press injected before it.
    EXPECT_EQ((static_cast<uint32_t>(message.lParam) >> 16) & 0x1FF, 0x29u);
}

TEST(HeadlessWindow, PostingFromAnotherThread) {
    CRecorder recorder;
    auto window = MakeWindow(recorder);
    std::thread poster([&] {
        for (int i = 0; i < 500; ++i) window->PostMessage(WM_NULL + 0x400, static_cast<WPARAM>(i), 0);
    });
    int received = 0;
    SMessage message;
    while (received < 500) {
        if (window->PeekMessage(message, true)) {
            // wParam is a running number, so this finds messages lost, repeated or out of order.
            // It must not be an ASSERT: leaving the test with the thread unjoined would end the
            // process.
            EXPECT_EQ(message.wParam, static_cast<WPARAM>(received));
            ++received;
        } else {
            // The peek does not wait, so an empty queue only means that the poster has not caught
            // up.
            std::this_thread::yield();
        }
    }
    poster.join();
}

TEST(WindowMessages, RegisteredIdsAreStablePerName) {
    const uint32_t autoPlay = RegisterWindowMessage("QueryCancelAutoPlay");
    EXPECT_GE(autoPlay, kFirstRegisteredMessage);
    EXPECT_LE(autoPlay, kLastRegisteredMessage);
    // Names are matched without regard to case, so both spellings share one id.
    EXPECT_EQ(RegisterWindowMessage("querycancelautoplay"), autoPlay);
    EXPECT_NE(RegisterWindowMessage("Another"), autoPlay);
}

// The SDL backend with SDL's display-less driver: events pushed into SDL's own queue
// come out as messages, and events of other windows are dropped.
TEST(SdlWindow, PumpsSdlEventsWithTheDummyDriver) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    CRecorder recorder;
    std::string error;
    auto window = CreateSdlWindow({"Zembrith \xE9", 320, 200}, recorder.Procedure(), &error);
    unsetenv("SDL_VIDEODRIVER");
    if (!window) GTEST_SKIP() << "no dummy video driver: " << error;
    ASSERT_NE(window->GetSdlWindow(), nullptr);
    EXPECT_FALSE(window->IsHeadless());
    window->Show(SW_SHOWNORMAL);
    window->SetActivation(true);
    // Takes the messages from showing and activating, so that the first peek below finds the
    // click.
    Drain(*window);

    const Uint32 id = SDL_GetWindowID(window->GetSdlWindow());
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = id;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = SDL_PRESSED;
    // The click count decides the message: 2 makes this press a WM_LBUTTONDBLCLK instead of a
    // plain button-down.
    event.button.clicks = 2;
    event.button.x = 100;
    event.button.y = 50;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    // The same press again, under the id of another window. It must vanish, so the message after
    // the double click is the close.
    event.button.windowID = id + 100;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = id;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&event), 1);

    SMessage message;
    ASSERT_TRUE(window->PeekMessage(message, true));
    EXPECT_EQ(message.message, WM_LBUTTONDBLCLK);
    EXPECT_EQ(message.lParam, MakeLParam(100, 50));
    ASSERT_TRUE(window->PeekMessage(message, true));
    EXPECT_EQ(message.message, WM_CLOSE);
    // The default handling of the close destroys the window, and the recorder then posts the quit
    // that GetMessage reports below.
    window->DispatchMessage(message);
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_FALSE(window->GetMessage(message));
    EXPECT_EQ(message.message, WM_QUIT);
}
