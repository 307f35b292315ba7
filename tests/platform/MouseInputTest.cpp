/*
 * Feeds the mouse reader hand-built SDL events and checks what comes back out. Motion and focus
 * changes go in as events, or as the window's own events in the last test. ReadMotion hands over
 * the summed steps and starts a new sum, while the pointer position and the held buttons are
 * states that outlast a read. Focus and pointer moves made by the program decide which steps
 * count.
 */
#include "platform/MouseInput.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/Window.h"

using namespace platform;

namespace {

// Position and step are set apart from each other, so a test can send a step that does not match
// the distance between two positions.
SDL_Event Motion(int32_t x, int32_t y, int32_t dx, int32_t dy, uint32_t buttons = 0) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    event.motion.state = buttons;
    return event;
}

SDL_Event Focus(bool gained) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    return event;
}

TEST(MouseInput, SumsMotionBetweenReads) {
    CMouseInput input;
    input.TakeEvent(Motion(10, 20, 3, 4));
    input.TakeEvent(Motion(12, 19, 2, -1, SDL_BUTTON_RMASK));
    SMouseMotion motion = input.ReadMotion();
    EXPECT_EQ(motion.dx, 5);
    EXPECT_EQ(motion.dy, 3);
    // SDL numbers the buttons left, middle, right, so its right mask is 4; the expected 2 shows
    // that the mask is renumbered and not passed through.
    EXPECT_EQ(motion.buttons, 2) << "the right button is the device's second";
    int32_t x = 0, y = 0;
    input.GetPointerPosition(x, y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 19);
    for (int read = 0; read < 2; ++read) {
        motion = input.ReadMotion();
        EXPECT_EQ(motion.dx, 0) << "read " << read;
        EXPECT_EQ(motion.dy, 0);
        EXPECT_EQ(motion.buttons, 2) << "buttons are a state, not motion";
    }
}

TEST(MouseInput, NothingIsSummedWithoutFocus) {
    CMouseInput input;
    input.TakeEvent(Motion(5, 5, 5, 5));
    input.TakeEvent(Focus(false));
    EXPECT_FALSE(input.HasFocus());
    input.TakeEvent(Motion(9, 9, 4, 4));
    input.FeedWheel(2);
    // The 5 was summed before the loss and the 4 arrived after it; a sum kept across the loss
    // would show up here as 5 or 9.
    EXPECT_EQ(input.ReadMotion().dx, 0) << "motion before the loss is dropped too";
    int32_t x = 0, y = 0;
    input.GetPointerPosition(x, y);
    EXPECT_EQ(x, 9) << "the pointer is still followed";
    input.TakeEvent(Focus(true));
    input.TakeEvent(Motion(10, 9, 1, 0));
    EXPECT_EQ(input.ReadMotion().dx, 1);
}

// A pointer moved by the program reports its arrival as motion: that is not the hand's.
class CReportingWarp final : public CMouseInput {
protected:
    // Returning true reports that a system pointer was moved, which makes the reader expect an
    // arrival event and leave its step out.
    bool NativeWarp(int32_t, int32_t) override { return true; }
};

TEST(MouseInput, MovingThePointerIsNoMotion) {
    CReportingWarp input;
    input.TakeEvent(Motion(100, 100, 0, 0));
    input.WarpPointer(300, 200);
    int32_t x = 0, y = 0;
    input.GetPointerPosition(x, y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    // This is the arrival: it lands on the target, and its step of 200, 100 is the way there from
    // 100, 100.
    input.TakeEvent(Motion(300, 200, 200, 100));
    EXPECT_EQ(input.ReadMotion().dx, 0);
    input.TakeEvent(Motion(300, 200, 0, 0));
    input.TakeEvent(Motion(305, 200, 5, 0));
    EXPECT_EQ(input.ReadMotion().dx, 5) << "later motion counts again";

    // Without a system pointer the move reports nothing, and nothing is skipped.
    CMouseInput headless;
    headless.WarpPointer(40, 30);
    headless.GetPointerPosition(x, y);
    EXPECT_EQ(x, 40);
    headless.FeedMotion(0, 0, 41, 30);
    // This step ends exactly on the warp's target, so it would be lost if a skip were still
    // waiting.
    headless.FeedMotion(-1, 0, 40, 30);
    EXPECT_EQ(headless.ReadMotion().dx, -1);
}

TEST(MouseInput, TheWindowFeedsItUntilDetached) {
    auto window = CWindow::CreateHeadless({"t", 64, 48, false, false}, nullptr);
    std::shared_ptr<CMouseInput> input = CMouseInput::AttachTo(*window);
    window->InjectEvent(Motion(20, 10, 6, 2));
    EXPECT_EQ(input->ReadMotion().dx, 6);
    input->Detach();
    window->InjectEvent(Motion(30, 10, 10, 0));
    EXPECT_EQ(input->ReadMotion().dx, 0);

    input = CMouseInput::AttachTo(*window);
    // The second reader goes away without a Detach, so the end of its life alone must stop the
    // window from calling it.
    input.reset();
    window->InjectEvent(Motion(31, 10, 1, 0)); // the window outlives its reader
}

} // namespace
