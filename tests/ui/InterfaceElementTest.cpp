/*
 * Drives interface elements through a real interface manager held by a harness and checks how
 * input, visibility, zones, surfaces, textures and tooltips behave. Logging elements and listeners
 * append a line for the events they get, so a test compares a whole ordered list at once and a
 * missing, extra or misplaced call shows up. Messages enter through the manager in screen pixels,
 * while rectangles are given in interface units of an 800 x 600 layout. Tests clear the log
 * between steps, because an exact comparison also sees what earlier steps wrote.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "app/Settings.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "platform/WindowMessages.h"
#include "render/MmpPicture.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "support/InterfaceHarness.h"
#include "support/RecordingScreen.h"
#include "support/ResWriter.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceElement.h"
#include "ui/InterfaceScreen.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/TextLabel.h"
#include "world/WorldClient.h"

namespace {

using Log = std::vector<std::string>;

// An element that logs the events it gets and takes those it is told to.
class CLoggingElement : public CInterfaceElement {
public:
    // The rectangle is in interface units. The log is kept by reference, so it must outlive the
    // element.
    CLoggingElement(CInterface3D* owner, std::string name, Log& log, const platform::SRect& rect)
        : CInterfaceElement(owner), m_name(std::move(name)), m_log(log) {
        m_rect = rect;
    }
    // The coordinates are written as received, which shows that children get screen pixels and not
    // interface units.
    void OnLButtonDown(int32_t, int32_t x, int32_t y) override {
        Note("down " + std::to_string(x) + "," + std::to_string(y));
    }
    void OnKeyDown(int32_t key, int32_t, int32_t) override { Note("key " + std::to_string(key)); }
    // Reset, update and draw write to the log directly instead of through Note, so they can't mark
    // the element as having handled input.
    void ResetInput() override { m_log.push_back(m_name + " reset"); }
    void Update() override { m_log.push_back(m_name + " update"); }
    // The entry is written before the base class draws, so the log gives the order in which draws
    // begin.
    bool Draw(CVisualizator* renderer) override {
        m_log.push_back(m_name + " draw");
        return CInterfaceElement::Draw(renderer);
    }

    // Public so that a test can switch it between two messages.
    bool takes = false;

private:
    // Only raises the handled flag and never lowers it; with takes off, the flag is left as it
    // was.
    void Note(const std::string& what) {
        m_log.push_back(m_name + " " + what);
        if (takes) m_handled = true;
    }
    std::string m_name;
    Log& m_log;
};

// Has no way to take an event, so a message it logs still goes on to the children.
class CLoggingListener : public CInputListener {
public:
    CLoggingListener(CInterface3D* owner, Log& log) : CInputListener(owner), m_log(log) {}
    void OnLButtonDown(int32_t, int32_t, int32_t) override { m_log.push_back("listener down"); }
    void OnKeyDown(int32_t, int32_t, int32_t) override { m_log.push_back("listener key"); }
    void ResetInput() override { m_log.push_back("listener reset"); }

private:
    Log& m_log;
};

class InterfaceElementTest : public ::testing::Test {
protected:
    // The screen owns the new element. The returned pointer is only a view and is good as long as
    // the screen keeps the element; the cast holds because AddElement hands back the object it was
    // given.
    CLoggingElement* AddChild(CInterfaceScreen& screen, const std::string& name,
                              const platform::SRect& rect) {
        return static_cast<CLoggingElement*>(
            screen.AddElement(std::make_unique<CLoggingElement>(&ui, name, log, rect)));
    }

    // The logs outlive the screens the harness takes down.
    Log log;
    // Kept apart from log so that the screen's own entries don't disturb the exact comparisons of
    // child and listener events.
    Log screenLog;
    // 1024 x 768 makes one interface unit 1.28 pixels both ways: unit (300, 200) is pixel (384,
    // 256).
    CInterfaceHarness harness{1024, 768};
    // Must stay below harness, since members are initialised in the order of declaration and this
    // one binds to the harness's manager.
    CInterface3D& ui = harness.Manager();
};

// Children are offered a click in the order added while the point is inside them,
// after the listeners, until one takes it; keys go to every visible child, near or
// not. A hidden child is updated and reset but gets no input and is not drawn.
TEST_F(InterfaceElementTest, AScreenFansInputOutInOrderUntilOneTakesIt) {
    auto owned = std::make_unique<CLoggingScreen>(&ui, "screen", screenLog);
    // Taken before the pointer is moved into the manager; the screen object itself stays where it
    // is, so the reference remains good.
    CLoggingScreen& screen = *owned;
    screen.AddListener(std::make_unique<CLoggingListener>(&ui, log));
    // A null listener must be accepted and leave no trace: the lists below hold one listener entry
    // per message.
    screen.AddListener(nullptr);
    EXPECT_EQ(screen.AddElement(nullptr), nullptr);
    CLoggingElement* first = AddChild(screen, "first", {0, 0, 400, 300});
    AddChild(screen, "second", {200, 150, 600, 450});
    CLoggingElement* hidden = AddChild(screen, "hidden", {0, 0, 800, 600});
    AddChild(screen, "far", {700, 500, 800, 600});
    hidden->SetVisible(false, true);
    ui.ActivateScreen(std::move(owned));
    // Drops whatever setting up and activating the screen wrote.
    log.clear();

    // (300, 200) in interface units is inside both overlapping children.
    ui.OnLButtonDown(0, 384, 256);
    EXPECT_EQ(log, (Log{"listener down", "first down 384,256", "second down 384,256"}));
    // Both children saw the click but neither took it, so the screen reports it as unhandled.
    EXPECT_FALSE(screen.IsHandled());
    log.clear();
    first->takes = true;
    ui.OnLButtonDown(0, 384, 256);
    // The second child also contains the point, yet it is missing here because the first one
    // stopped the click.
    EXPECT_EQ(log, (Log{"listener down", "first down 384,256"}));
    EXPECT_TRUE(screen.IsHandled());
    log.clear();
    // Pixel (1000, 100) is about unit (781, 78). Only the hidden child covers it, so this also
    // shows that a hidden child can't catch a click. The handled state of the click before must
    // not carry over.
    ui.OnLButtonDown(0, 1000, 100); // no child there
    EXPECT_EQ(log, (Log{"listener down"}));
    EXPECT_FALSE(screen.IsHandled());
    log.clear();

    // Without this the first child would take the key as well and the others would never see it.
    first->takes = false;
    ui.OnKeyDown('K', 1, 0x25);
    EXPECT_EQ(log, (Log{"listener key", "first key 75", "second key 75", "far key 75"}));
    log.clear();

    screen.Update();
    EXPECT_EQ(log, (Log{"first update", "second update", "hidden update", "far update"}));
    log.clear();
    ui.ResetInputState();
    EXPECT_EQ(log, (Log{"listener reset", "first reset", "second reset", "hidden reset", "far reset"}));
    log.clear();
    harness.Frame();
    EXPECT_EQ(log, (Log{"first update", "second update", "hidden update", "far update", "first draw",
                        "second draw", "far draw"}));
    // The logging element and listener have no wheel handler of their own; the call still has to
    // return 1.
    EXPECT_EQ(ui.OnMouseWheel(0, 120, 5, 5), 1);
}

// While a capture listener is set it gets every mouse message, wherever the pointer is.
TEST_F(InterfaceElementTest, TheCaptureListenerTakesTheMouseUntilTheScreenChanges) {
    auto owned = std::make_unique<CLoggingScreen>(&ui, "screen", screenLog);
    CLoggingElement* bar = AddChild(*owned, "bar", {0, 0, 10, 10});
    ui.ActivateScreen(std::move(owned));
    // Set after the activation, because a change of screen drops the capture, as the push below
    // shows.
    ui.SetCaptureListener(bar);
    log.clear();
    // The bar ends at unit 10, which is about pixel 13, so an ordinary hit test would never send
    // it this click.
    ui.OnLButtonDown(0, 900, 700);
    EXPECT_EQ(log, (Log{"bar down 900,700"}));
    ui.PushScreen(std::make_unique<CLoggingScreen>(&ui, "box", screenLog), false, false);
    EXPECT_EQ(ui.GetCaptureListener(), nullptr);
}

TEST_F(InterfaceElementTest, ModifierFlagsFollowTheKeysAndGoWithScreenChanges) {
    ui.SetScreen(2);
    ui.OnKeyDown(platform::VK_SHIFT, 1, 0x2A);
    // The third argument is laid out like the high word of a Win32 key message, where 0x100 marks
    // an extended key. So 0x11D is the right Ctrl, and the 0x1D released below is the left one.
    ui.OnKeyDown(platform::VK_CONTROL, 1, 0x11D);
    EXPECT_TRUE(ui.IsShiftDown());
    EXPECT_TRUE(ui.IsCtrlDown());
    ui.OnKeyUp(platform::VK_CONTROL, 1, 0x1D);
    EXPECT_FALSE(ui.IsCtrlDown()) << "either Ctrl key releases the flag";
    ui.OnRButtonDown(0, 1, 1);
    ui.OnLButtonDblClk(0, 1, 1);
    EXPECT_TRUE(ui.IsRightButtonDown());
    EXPECT_TRUE(ui.IsLeftDoubleClick());
    ui.OnLButtonUp(0, 1, 1);
    EXPECT_FALSE(ui.IsLeftDoubleClick());
    // Shift and the right button are still down here, so with Alt there are three flags for the
    // push to clear.
    ui.OnKeyDown(platform::VK_MENU, 1, 0x38);
    std::vector<std::string> events;
    ui.PushScreen(std::make_unique<CRecordingScreen>(&ui, events), false, false);
    EXPECT_FALSE(ui.IsShiftDown() || ui.IsAltDown() || ui.IsRightButtonDown());
    // An auto-repeat of a modifier is dropped before anyone sees it.
    ui.OnKeyDown(platform::VK_SHIFT, 1, 0x2A | 0x4000);
    // The push cleared the flag while the key was held. The repeat must not set it again; only a
    // fresh press without the 0x4000 bit may.
    EXPECT_FALSE(ui.IsShiftDown());
    EXPECT_TRUE(events.empty());
    ui.OnKeyDown(platform::VK_SHIFT, 1, 0x2A);
    EXPECT_EQ(events, std::vector<std::string>{"OnKeyDown 16"}) << "the first press reaches the screen";
}

TEST_F(InterfaceElementTest, AFigureAddedTwiceIsHeldOnce) {
    CInterfaceElement element(&ui);
    CI3DFigure* figure = harness.Client().GetFigureManager()->CreateI3DFigure();
    ASSERT_NE(figure, nullptr);
    // The test's own reference keeps the figure alive after the element lets go, so its count and
    // owner can still be read.
    figure->AddRef();
    const int32_t held = figure->GetRefCount();
    // The result tells whether the figure was already held: false for the first add, true for the
    // duplicate, which takes no second reference.
    EXPECT_FALSE(element.AddFigureObject(figure));
    EXPECT_TRUE(element.AddFigureObject(figure));
    EXPECT_EQ(element.GetFigureCount(), 1u);
    EXPECT_EQ(figure->GetRefCount(), held + 1);
    EXPECT_EQ(figure->GetOwner(), &element);
    EXPECT_TRUE(element.RemoveFigure(figure));
    EXPECT_FALSE(element.RemoveFigure(figure));
    // The failed second removal must not release again, or the count would be one too low.
    EXPECT_EQ(figure->GetRefCount(), held);
    EXPECT_EQ(figure->GetOwner(), nullptr);
    // Gives back the reference taken by AddRef above.
    figure->Release();
    EXPECT_EQ(element.AddFigure("nothing_here"), nullptr) << "a missing figure file";
}

TEST_F(InterfaceElementTest, HitTestsTakeScreenPixels) {
    CInterfaceElement element(&ui);
    element.SetRect({400, 300, 500, 400});
    struct SCase {
        int32_t x, y; // pixels at 1024 x 768
        bool inside;
    };
    // Pixels are divided by 1.28 and the left and top edges count as inside: 512 / 1.28 is exactly
    // 400, while 511 / 1.28 is about 399.2 and falls short.
    const SCase cases[] = {
        {512, 384, true},  // (400, 300)
        {511, 383, false}, // (399, 299)
        {639, 511, true},  // (499, 399)
        {640, 450, false}, // x 500: the right edge is outside
        {600, 512, false}, // y 400: the bottom edge is outside
    };
    for (const SCase& c : cases) EXPECT_EQ(element.ContainsPoint(c.x, c.y), c.inside) << c.x << "," << c.y;

    // Being inside the element is not enough; with no zones the answer is -1.
    EXPECT_EQ(element.ZoneAt(512, 384), -1);
    // Zone rectangles are in interface units of the whole screen, not relative to the element.
    // This one lies outside the element and is still found below, so ZoneAt doesn't test the
    // element's own rectangle.
    element.AddZone()->SetRect(0, 0, 100, 100);
    element.AddZone()->SetRect(400, 300, 401, 301);
    element.AddZone()->SetRect(390, 290, 410, 310);
    // Unit (400, 300) lies in zones 1 and 2, and the lower index wins.
    EXPECT_EQ(element.ZoneAt(512, 384), 1) << "the first zone that holds the point";
    EXPECT_EQ(element.ZoneAt(10, 10), 0);
    // About unit (394.5, 296.9), which only the last zone holds.
    EXPECT_EQ(element.ZoneAt(505, 380), 2);
    EXPECT_EQ(element.ZoneAt(1000, 700), -1);
    element.RemoveZoneAt(1);
    // The same index as before but another zone: removing zone 1 moved the old zone 2 down into
    // its place.
    EXPECT_EQ(element.ZoneAt(512, 384), 1);
}

TEST_F(InterfaceElementTest, LoadPictureCopiesAPartOrFillsWhite) {
    // A 4 x 2 packed picture: alpha and colour channels that tell the bits apart.
    const std::vector<uint32_t> argb{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF,
                                     0xFF080808, 0xFFF8F8F8, 0x7F102030, 0xFF000000};
    const std::vector<uint8_t> mmp = BuildMmpPictureFromArgb(kMmpFormatPNT3, 4, 2, 1, argb);
    ASSERT_FALSE(mmp.empty());
    CResWriter archive;
    // Built from a pair of iterators so that zero bytes in the packed picture don't cut the string
    // short. The picture is later asked for as "title", without the extension.
    archive.Add("title.mmp", std::string(mmp.begin(), mmp.end()));
    archive.WriteTo(harness.WorkFolder() / "pictures.res");
    CTextureManager* textures = harness.Client().GetTextureManager();
    ASSERT_EQ(textures->AddArchive((harness.WorkFolder() / "pictures.res").string().c_str()), 1);

    CInterfaceElement element(&ui);
    CTexture* texture = element.AddNewTexture(256, 256, CTextureManager::kKindBlank1555);
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->GetFlags() & CInterfaceElement::kBlankTextureFlag, 0u);
    // Reads the stored 16-bit value: one alpha bit on top, then five bits each of red, green and
    // blue.
    const auto pixel = [texture](uint32_t x, uint32_t y) {
        return texture->GetSurface()->GetSurface()->GetPixel(x, y);
    };

    // The last four numbers are width, height and the target corner. A 10 x 5 area at (3, 4)
    // covers columns 3 to 12 and rows 4 to 8, and a missing picture fills just that with white.
    EXPECT_FALSE(element.LoadPicture(texture, "missing", 64, 64, 10, 5, 3, 4));
    EXPECT_EQ(pixel(3, 4), 0xFFFFu);
    EXPECT_EQ(pixel(12, 8), 0xFFFFu);
    EXPECT_EQ(pixel(13, 8), 0u) << "right of the area";
    EXPECT_EQ(pixel(3, 9), 0u) << "below the area";

    // Copies 3 x 2 pixels of the 4 x 2 picture to (100, 50), so the fourth source column must stay
    // out.
    EXPECT_TRUE(element.LoadPicture(texture, "title", 4, 2, 3, 2, 100, 50));
    EXPECT_EQ(pixel(100, 50), 0xFC00u);
    EXPECT_EQ(pixel(101, 50), 0x83E0u);
    EXPECT_EQ(pixel(102, 50), 0x801Fu);
    EXPECT_EQ(pixel(103, 50), 0u) << "only copyWidth columns";
    // Each channel keeps its top five bits: 0x08 becomes 1, and with the alpha bit that gives
    // 0x8000 + 0x400 + 0x20 + 1 = 0x8421.
    EXPECT_EQ(pixel(100, 51), 0x8421u);
    EXPECT_EQ(pixel(101, 51), 0xFFFFu);
    // 0x10, 0x20 and 0x30 shift down to 2, 4 and 6, giving 0x800 + 0x80 + 6.
    EXPECT_EQ(pixel(102, 51), 0x0886u) << "alpha below 0x80 clears the top bit";
    textures->RemoveArchive((harness.WorkFolder() / "pictures.res").string().c_str());
}

// Hiding gives the surfaces' memory back and keeps their pixels; showing brings back
// only the surfaces that are themselves visible.
TEST_F(InterfaceElementTest, HidingAnElementStoresItsSurfaces) {
    CInterfaceElement element(&ui);
    CInterfaceSurface* shown = element.AddSurface(
        CInterfaceSurface::ConstructFromRect(ui, {0, 0, 100, 50}, CInterfaceSurface::kVisible));
    CInterfaceSurface* off = element.AddSurface(
        CInterfaceSurface::ConstructFromRect(ui, {0, 50, 100, 100}, CInterfaceSurface::kVisible));
    EXPECT_EQ(element.AddSurface(nullptr), nullptr);
    ASSERT_NE(shown, nullptr);
    shown->Fill(0x0000FF);
    // Changes this surface's own flag, which showing the element again must respect.
    off->SetVisible(false, false);
    // Read back instead of written as a constant, so the later comparison doesn't depend on the
    // surface's pixel format.
    const uint32_t red = shown->GetPixel(3, 3);
    // The counter is static and shared by all surfaces, so only its growth from here is compared.
    const int32_t storedBefore = CInterfaceSurface::GetStoredBytes();

    element.SetVisible(false, false);
    EXPECT_TRUE(shown->IsResident()) << "the flag alone changes nothing";
    // Puts the flag back first, so that the next call is a real change from shown to hidden.
    element.SetVisible(true, true);
    element.SetVisible(false, true);
    EXPECT_FALSE(element.IsVisible());
    EXPECT_FALSE(shown->IsResident());
    EXPECT_FALSE(off->IsResident());
    EXPECT_GT(CInterfaceSurface::GetStoredBytes(), storedBefore);
    element.SetVisible(true, true);
    EXPECT_TRUE(shown->IsResident());
    // Still stored, because its own flag is off even though the element is visible again.
    EXPECT_FALSE(off->IsResident());
    EXPECT_EQ(shown->GetPixel(3, 3), red);
}

// The pointer resting on a zone shows its tooltip once the "ToolTip Time" has passed,
// counted once a frame; the box is drawn over the screen.
TEST_F(InterfaceElementTest, ATooltipShowsAfterThePointerRests) {
    // Fixes the wait, so that the frame count below can be worked out.
    GetSettings().toolTipTime = 0.5f;
    auto owned = std::make_unique<CLoggingScreen>(&ui, "screen", screenLog);
    CLoggingElement* panel = AddChild(*owned, "panel", {100, 100, 300, 200});
    CInterfaceZone* zone = panel->AddZone();
    zone->SetRect(100, 100, 300, 200);
    zone->SetTooltip(1, 1, 0);
    ui.ActivateScreen(std::move(owned));
    ASSERT_NE(zone->GetTooltip(), nullptr);
    EXPECT_EQ(zone->GetTooltip()->GetLines(), (std::vector<std::string>{"Open the gate", "It leads out"}));

    // Away from the zone first, then resting on it.
    ui.OnMouseMove(0, 5, 5);
    harness.Frame(55);
    harness.Frame(55);
    ui.OnMouseMove(0, 256, 192); // (200, 150)
    const int frames = FramesUntilTooltipShows(harness, *zone, 55);
    EXPECT_TRUE(zone->IsTooltipShown());
    // 0.5 s of 55 ms frames: 10 frames to wait, then one to show.
    EXPECT_GE(frames, 10);
    // A range rather than one number: 500 / 55 is about 9.1, so the tenth frame is the first past
    // the wait, and a frame or two may go to showing the box.
    EXPECT_LE(frames, 12);
    harness.Frame(55);
    // The box is kept in interface units, but RawPixel reads screen pixels.
    const platform::SRect box = ui.ScaleRectToScreen(zone->GetTooltip()->GetBox());
    ASSERT_GT(box.right, box.left);
    // One pixel in from the corner is inside the box. Pixel (10, 10) lies outside the panel, which
    // starts at pixel 128, and stands for the background.
    EXPECT_NE(harness.RawPixel(box.left + 1, box.top + 1), harness.RawPixel(10, 10)) << "the box is drawn";

    ui.OnMouseMove(0, 5, 5);
    // The pointer's rest is judged once a frame, so frames must run before the tooltip can be
    // expected to go.
    harness.Frame(55);
    harness.Frame(55);
    EXPECT_FALSE(zone->IsTooltipShown());
}

TEST_F(InterfaceElementTest, ArraysGrowByAnEighthBetweenFourAnd1024) {
    struct SCase {
        size_t count, growth, capacity;
    };
    // With growth 0 the step is count / 8 held between 4 and 1024: 39 / 8 gives 4, 40 / 8 gives 5,
    // and 9000 / 8 = 1125 is cut to 1024. A growth other than 0 is added as it is, so 10 becomes
    // 13.
    const SCase cases[] = {{0, 0, 4}, {4, 0, 8}, {39, 0, 43}, {40, 0, 45}, {9000, 0, 10024}, {10, 3, 13}};
    for (const SCase& c : cases)
        EXPECT_EQ(CGrowArray<int>::NextCapacity(c.count, c.growth), c.capacity) << c.count << " " << c.growth;
    CGrowArray<int> array;
    for (int i = 0; i < 5; ++i) array.Append(i);
    // The first append makes room for 4 and the fifth grows that to 8.
    EXPECT_EQ(array.Capacity(), 8u);
    // Returns the removed value and closes the gap, keeping the order of the rest.
    EXPECT_EQ(array.RemoveAt(1), 1);
    EXPECT_EQ((std::vector<int>(array.begin(), array.end())), (std::vector<int>{0, 2, 3, 4}));
    array.Clear();
    // Clear gives up the storage too, not just the elements.
    EXPECT_EQ(array.Capacity(), 0u);
    EXPECT_TRUE(array.Empty());
}

} // namespace
