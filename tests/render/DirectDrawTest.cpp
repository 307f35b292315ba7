/*
 * Checks the DirectDraw wrapper, its reference-counted base, its coded exceptions and the choice
 * of a display driver, all on a headless backend. Make builds a display in a window or full
 * screen, and the tests read the recorded device calls to see which surfaces were made, how a
 * frame reaches the primary surface and whether the render-device lock was held meanwhile. The
 * driver tests fill the backend's list, enumerate it and then ask for a driver, because the
 * lookups work on the enumerated list. Errors appear in three ways: returned and kept as a result,
 * thrown as an exception, or ending the program with code 255.
 */
#include "render/DirectDraw.h"

#include <gtest/gtest.h>

#include <thread>

#include "DeviceLockTestSupport.h"
#include "core/Fatal.h"
#include "platform/Window.h"
#include "render/GraphicsProcessor.h"
#include "support/TestText.h"

using namespace platform;

namespace {

// Whether another thread can take the render-device lock right now.
SHeadlessDriver Driver(const char* name, uint8_t id, bool threeD, bool textures, bool agp) {
    SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
    // The second text is the one the fatal message quotes, so driver "a" is reported as "board a".
    // Id 0 marks the primary display.
    driver.desc = {id == 0, SGfxGuid{{id}}, name, std::string("board ") + name, 0};
    // Three separate switches, so a case can take away just one ability, such as textures on a
    // driver that has 3D and AGP memory.
    driver.caps.hardware3D = threeD;
    driver.caps.textureSurfaces = textures;
    driver.caps.nonLocalVideoMemory = agp;
    return driver;
}

// Counts its deletions in the test's own variable, because the object itself can no longer be
// asked once it is deleted.
struct CCounted : CRefCounted {
    explicit CCounted(int& deletes) : deletes(deletes) {}
    ~CCounted() override { ++deletes; }
    int& deletes;
};

// The window measures 640 × 480 while Make asks for 800 × 600 by default, so a test can tell a
// size taken from the window from one that was requested.
class DirectDrawTest : public testing::Test {
protected:
    CRefCountedPtr<CDXDirectDraw> Make(bool fullScreen, int backBuffers, int width = 800, int height = 600,
                                       int bits = 16) {
        CRefCountedPtr<CDXDirectDraw> display(
            new CDXDirectDraw(window.get(), nullptr, fullScreen, width, height, bits, 0, backBuffers, true));
        // Borrowed from the backend and refreshed by each Make. Once the display is released the
        // device is gone, and this pointer must not be used until the next Make.
        device = backend.LastDevice();
        return display;
    }

    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 640, 480, false, false}, nullptr);
    CHeadlessGfxDevice* device = nullptr;
};

} // namespace

// A new object starts with a count of 0: two AddRef calls make 2, the first Release returns 1 and
// deletes nothing, and the second returns 0 and deletes the object.
TEST(RefCountedWrapper, ReleaseAtOneDestroysAboveOneDecrements) {
    int deletes = 0;
    auto* counted = new CCounted(deletes);
    counted->AddRef();
    counted->AddRef();
    EXPECT_EQ(counted->Release(), 1);
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(counted->Release(), 0);
    EXPECT_EQ(deletes, 1);
}

TEST(RefCountedWrapper, HoldingTheSameWrapperAgainKeepsItsCount) {
    int deletes = 0;
    CRefCountedPtr<CCounted> holder(new CCounted(deletes));
    CCounted* counted = holder.Get();
    holder.Assign(counted); // take first, release second: never through zero
    EXPECT_EQ(counted->GetRefCount(), 1);
    const CRefCountedPtr<CCounted>& same = holder;
    // The alias turns this into a self-assignment through the copy operator, which must leave the
    // count at 1 just as Assign did.
    holder = same;
    EXPECT_EQ(counted->GetRefCount(), 1);
    CRefCountedPtr<CCounted> other(new CCounted(deletes));
    // The first object loses its only holder and is deleted, while the second now has two holders.
    holder = other;
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(other->GetRefCount(), 2);
    holder.Assign(nullptr);
    EXPECT_EQ(other->GetRefCount(), 1);
    EXPECT_EQ(deletes, 1);
}

TEST(RefCountedWrapper, ASurfaceWrapperReleasesItsSurfaceWhenDestroyed) {
    CHeadlessGfxDevice device;
    GfxSurfacePtr surface = std::make_shared<CGfxSurface>(4, 4, EPixelFormat::R5G6B5);
    {
        CRefCountedPtr<CDXDirectDrawSurface> first(new CDXDirectDrawSurface(nullptr, surface));
        // One reference is the local pointer, the other the wrapper's. The second holder shares
        // the wrapper and so adds no reference to the surface.
        EXPECT_EQ(surface.use_count(), 2);
        CRefCountedPtr<CDXDirectDrawSurface> second = first;
        first.Release();
        EXPECT_EQ(surface.use_count(), 2); // one holder left: only decremented
        EXPECT_EQ(second->GetWidth(), 4);
    }
    // The end of the block drops the last holder, the wrapper is destroyed and its surface
    // reference goes with it.
    EXPECT_EQ(surface.use_count(), 1);
}

TEST(DXException, ACodedErrorCarriesCodeAndName) {
    const CDXException error =
        CDXException::CDXExceptionWithCode(0x80070057u, "Can't restore display mode.\n");
    // The text is the caller's message, a space, the code in brackets and then the description of
    // that code. The message ends with a line break, so the code starts a new line.
    EXPECT_EQ(error.GetText(),
              "Can't restore display mode.\n (0x80070057) One or more of the parameters passed to "
              "the function are incorrect.\n");
    EXPECT_EQ(error.GetCode(), 0x80070057u);
}

TEST_F(DirectDrawTest, ASetUpFailureEndsTheProgramWithTheCodedText) {
    // With the window moved out, Make passes a null window. The check runs in a child process, so
    // this process can put the window back for the second case.
    std::unique_ptr<CWindow> kept = std::move(window);
    EXPECT_EXIT(Make(false, 1), testing::ExitedWithCode(255), "No valid window handle");
    window = std::move(kept);
    backend.FailNextCreate(0x8876017Cu);
    EXPECT_EXIT(
        Make(false, 1), testing::ExitedWithCode(255),
        "Can't create IDirectDraw# object\\.\n \\(0x8876017C\\) DirectDraw does not have enough memory");
}

TEST_F(DirectDrawTest, TooManyBackBuffersThrowAndSomeAreOnlyTraced) {
    CRefCountedPtr<CDXDirectDraw> display = Make(true, 1);
    // Taken before the refused request; the same count afterwards shows that the limit is checked
    // before the first surface is made.
    const size_t made = device->CountCalls(EGfxCall::CreateSurface);
    try {
        display->CreateSurfaces(11, true);
        ADD_FAILURE() << "no exception";
    } catch (const CDXException& error) {
        EXPECT_EQ(error.GetText(),
                  "Probably, this is a PROGRAMMERS ERROR - too many back buffer surfaces requested (>10).\n");
    }
    EXPECT_EQ(device->CountCalls(EGfxCall::CreateSurface), made);
    display.Release();

    // Walks the limits: 3 back buffers pass silently, 4 and 10 are made but traced, and 11 is
    // refused.
    for (int count : {3, 4, 10}) {
        CDebugCapture capture;
        display = Make(true, count);
        EXPECT_EQ(capture.Saw("Check correctness of the back buffer count!\n"), count > 3) << count;
        EXPECT_EQ(display->GetPrimarySurface()->GetSurface()->Describe().backBufferCount,
                  static_cast<uint32_t>(count));
        display.Release();
    }
    // The same refusal that CreateSurfaces throws when called directly ends the program when it
    // happens during construction.
    EXPECT_EXIT(Make(true, 11), testing::ExitedWithCode(255), "too many back buffer surfaces");
}

TEST_F(DirectDrawTest, FullScreenWithoutBackBuffersDrawsIntoThePrimarySurface) {
    CRefCountedPtr<CDXDirectDraw> display = Make(true, 0);
    ASSERT_TRUE(display->IsFullScreen());
    // These are the stored flags. The device call receives them with 0xC00 added, so 0x11 becomes
    // 0xC11.
    EXPECT_EQ(display->GetCooperativeFlags(), 0x11u);
    EXPECT_EQ(device->LastCall(EGfxCall::SetCooperativeLevel)->args[0], 0xC11);
    EXPECT_EQ(device->LastCall(EGfxCall::SetDisplayMode)->args, (std::array<int64_t, 6>{800, 600, 16, 0}));
    const SGfxRecord* primary = device->LastCall(EGfxCall::CreateSurface);
    ASSERT_NE(primary, nullptr);
    // The description carries capabilities only: no size, since the display mode fixes it, and no
    // back buffer count.
    EXPECT_EQ(primary->args[0], kDescCaps);
    EXPECT_EQ(primary->args[1], kCapsPrimarySurface | kCaps3DDevice);
    EXPECT_EQ(device->CountCalls(EGfxCall::CreateSurface), 1u);

    // Two separate wrappers around one and the same surface, so each can be released by itself.
    ASSERT_NE(display->GetPrimarySurface(), display->GetRenderSurface());
    EXPECT_EQ(display->GetPrimarySurface()->GetSurface(), display->GetRenderSurface()->GetSurface());
    EXPECT_EQ(display->GetPrimarySurface()->GetSurfacePtr().use_count(), 2); // one per wrapper
    // Drawing already goes into the visible surface, so presenting succeeds without a flip.
    EXPECT_EQ(display->Present(), 0u);
    EXPECT_EQ(device->CountCalls(EGfxCall::Flip), 0u);
}

TEST_F(DirectDrawTest, FullScreenFlipsWithoutTheLockAndAWindowBlitsUnderIt) {
    struct SCase {
        bool fullScreen;
        EGfxCall call;
        bool lockHeld;
    };
    for (const SCase& c : {SCase{true, EGfxCall::Flip, false}, SCase{false, EGfxCall::BltFast, true}}) {
        CRefCountedPtr<CDXDirectDraw> display = Make(c.fullScreen, 1, 640, 480);
        // Stays empty if the expected call never comes, and an empty value equals neither true nor
        // false, so the comparison below also proves that the call was made.
        std::optional<bool> heldDuringCall;
        device->SetCallObserver([&](const SGfxRecord& record) {
            // The lock is tried from another thread because it re-enters on its own thread, where
            // trying it would succeed even while it is held.
            if (record.call == c.call) heldDuringCall = !LockIsFree();
        });
        // A marked pixel follows the frame: it must be in the primary surface after presenting,
        // whether by flip or by blit.
        display->GetRenderSurface()->GetSurface()->SetPixel(3, 2, 0x5A5A);
        EXPECT_EQ(display->Present(), 0u);
        EXPECT_EQ(heldDuringCall, c.lockHeld) << c.fullScreen;
        EXPECT_EQ(display->GetPrimarySurface()->GetSurface()->GetPixel(3, 2), 0x5A5Au) << c.fullScreen;
        EXPECT_EQ(display->GetLastResult(), 0u);
        // The observer refers to a local of this pass, and releasing the display makes further
        // device calls, so it has to be removed first.
        device->SetCallObserver(nullptr);
    }
}

TEST_F(DirectDrawTest, AWindowDrawsIntoOneBufferOfTheViewSizeCopiedToItsCorner) {
    // Asks for two back buffers and 32 bits. A window still gets a single buffer, in the pixel
    // format of the primary surface.
    CRefCountedPtr<CDXDirectDraw> display = Make(false, 2, 64, 48, 32);
    EXPECT_FALSE(display->IsFullScreen());
    EXPECT_EQ(display->GetCooperativeFlags(), 8u);
    EXPECT_EQ(device->LastCall(EGfxCall::SetCooperativeLevel)->args[0], 0xC08);
    EXPECT_EQ(device->CountCalls(EGfxCall::SetDisplayMode), 0u);
    // The primary surface and the one buffer, despite the two requested.
    EXPECT_EQ(device->CountCalls(EGfxCall::CreateSurface), 2u);
    const SGfxRecord* back = device->LastCall(EGfxCall::CreateSurface);
    EXPECT_EQ(back->args[0], kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat);
    EXPECT_EQ(back->args[1], kCapsOffscreenPlain | kCapsVideoMemory | kCaps3DDevice);

    CDXDirectDrawSurface* render = display->GetRenderSurface();
    CDXDirectDrawSurface* primary = display->GetPrimarySurface();
    EXPECT_EQ(render->GetWidth(), 64);
    EXPECT_EQ(render->GetHeight(), 48);
    EXPECT_EQ(primary->GetWidth(), 640); // the window
    EXPECT_EQ(render->GetBitsPerPixel(), primary->GetBitsPerPixel());
    EXPECT_EQ(primary->GetSurface()->Caps() & kCaps3DDevice, 0u);

    // Right and bottom are exclusive: 74 - 10 = 64 and 68 - 20 = 48, exactly the size of the
    // buffer.
    const SRect view{10, 20, 74, 68};
    display->SetCooperativeLevel(false, &view);
    EXPECT_EQ(display->GetViewRect(), view);
    render->GetSurface()->SetPixel(0, 0, 0x1234);
    render->GetSurface()->SetPixel(63, 47, 0x4321);
    EXPECT_EQ(display->Present(), 0u);
    EXPECT_EQ(device->LastCall(EGfxCall::BltFast)->args,
              (std::array<int64_t, 6>{primary->GetSurface()->Id(), 10, 20, render->GetSurface()->Id(),
                                      kBltFastWait}));
    EXPECT_EQ(primary->GetSurface()->GetPixel(10, 20), 0x1234u);
    // The buffer's last pixel (63, 47) moves by the view's corner (10, 20) to (73, 67).
    EXPECT_EQ(primary->GetSurface()->GetPixel(73, 67), 0x4321u);

    // A null view clears the stored rectangle instead of keeping the old one.
    display->SetCooperativeLevel(false, nullptr);
    EXPECT_EQ(display->GetViewRect(), SRect{});
    // Released before the next Make; otherwise the old display would live until the assignment,
    // after the new one had been built.
    display.Release();
    display = Make(false, 0);
    // Without a back buffer a window also draws straight into the primary surface, and presenting
    // it needs no blit.
    EXPECT_EQ(display->GetPrimarySurface()->GetSurface(), display->GetRenderSurface()->GetSurface());
    EXPECT_EQ(display->Present(), 0u);
    EXPECT_EQ(device->CountCalls(EGfxCall::BltFast), 0u);
}

TEST_F(DirectDrawTest, ARefusedCooperativeLevelThrowsWithItsCode) {
    CRefCountedPtr<CDXDirectDraw> display = Make(false, 1);
    // Refuses the next such call only. The display was made before this, so its own set-up is not
    // affected.
    device->FailNext(EGfxCall::SetCooperativeLevel, 0x887600E1u);
    try {
        display->SetCooperativeLevel(true, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const CDXException& error) {
        EXPECT_EQ(error.GetCode(), 0x887600E1u);
        // A match at position 0 makes this a test of the beginning of the text; the rest of the
        // description is left open.
        EXPECT_EQ(
            error.GetText().rfind("pDD->SetCooperativeLevel: DDSCL_FPUSETUP | dwCooperativeLevelFlags.\n "
                                  "(0x887600E1) The operation requires the application to have exclusive",
                                  0),
            0u);
    }
    EXPECT_FALSE(display->IsFullScreen()); // the stored flags stay
    EXPECT_EQ(display->GetLastResult(), 0x887600E1u);
}

TEST_F(DirectDrawTest, TheDestructorRestoresTheDesktopAndOnlyTellsAFailure) {
    CRefCountedPtr<CDXDirectDraw> display = Make(true, 1);
    // Counted here and not read from the device's records, because the device no longer exists
    // after the release.
    int restores = 0;
    device->SetCallObserver([&restores](const SGfxRecord& record) {
        if (record.call == EGfxCall::RestoreDisplayMode && record.result == 0) ++restores;
    });
    display.Release();
    EXPECT_EQ(restores, 1);
    // The backend has no live device any more, though it still remembers that one was created.
    EXPECT_EQ(backend.LastDevice(), nullptr);
    EXPECT_EQ(backend.DevicesCreated(), 1u);

    display = Make(true, 1);
    device->FailNext(EGfxCall::RestoreDisplayMode, 0x88760078u);
    // Capturing starts just before the release, so the text found must come from the destructor. A
    // failure there is traced and not thrown.
    CDebugCapture capture;
    display.Release();
    EXPECT_TRUE(capture.Saw("Can't restore display mode.\n (0x88760078)")) << capture.Text();
}

TEST_F(DirectDrawTest, DeviceCallsKeepTheirResult) {
    CRefCountedPtr<CDXDirectDraw> display = Make(true, 1);
    device->FailNext(EGfxCall::FlipToGdiSurface, 0x887600F0u);
    EXPECT_EQ(display->FlipToGDISurface(), 0x887600F0u);
    EXPECT_EQ(display->GetLastResult(), 0x887600F0u);
    // The prepared failure is used up by the first call, so the second one succeeds.
    EXPECT_EQ(display->FlipToGDISurface(), 0u);
    EXPECT_EQ(display->WaitForVerticalBlank(kWaitVBlankBegin), 0u);
    EXPECT_EQ(device->LastCall(EGfxCall::WaitForVerticalBlank)->args[0], 1);
    device->LoseSurfaces();
    EXPECT_EQ(display->RestoreAllSurfaces(), 0u);
    // The result follows the device's convention that 0 is success, so 0 means the surface is not
    // lost.
    EXPECT_EQ(display->GetRenderSurface()->IsLost(), 0u);
    EXPECT_EQ(display->GetGraphicsProcessor(), &GetGraphicsProcessor());
    EXPECT_EQ(display->GetDisplayModes().size(), CHeadlessGfxBackend::DefaultDriver().modes.size());
}

TEST_F(DirectDrawTest, FourCCSurfacesAreProbedOnlyWhenTheDriverBlitsThem) {
    CRefCountedPtr<CDXDirectDraw> display = Make(false, 1);
    EXPECT_EQ(device->CountCalls(EGfxCall::CreateSurface), 2u);
    EXPECT_EQ(display->GetBlitFourCC(), 0u);
    display.Release();

    // The abilities are changed in the backend's list before Make, because the probing takes place
    // while the display is being set up.
    backend.Drivers()[0].caps.fourCCBlit = true;
    backend.Drivers()[0].caps.fourCCOverlay = true;
    backend.Drivers()[0].caps.overlayStretch = true;
    display = Make(false, 1);
    EXPECT_EQ(device->CountCalls(EGfxCall::CreateSurface), 2u + 12u); // six codes, twice; none exists
    const SGfxRecord* probe = device->LastCall(EGfxCall::CreateSurface);
    // The last probe asks for an overlay, so the overlay round comes after the blit round.
    EXPECT_EQ(probe->args[1], kCapsVideoMemory | kCapsOverlay);
    EXPECT_EQ(probe->args[2], 100);
    EXPECT_EQ(display->GetBlitFourCC(), 0u);
    EXPECT_EQ(display->GetOverlayFourCC(), 0u);
    EXPECT_TRUE(display->HasOverlayStretch());
    // Only the primary surface and the back buffer remain; the probes leave no surface behind.
    EXPECT_EQ(device->LiveSurfaces(), 2u);
}

// A driver counts only if it has both 3D and texture surfaces. The first such driver with AGP
// memory wins; if none has it, the last one that counts is taken. So in the first case "c" is out
// for lack of 3D despite its AGP memory, and "b" beats "a" by coming later.
TEST_F(DirectDrawTest, TheHardwareDriverPrefersAgpMemoryElseTheLastWithThreeD) {
    struct SCase {
        const char* what;
        std::vector<SHeadlessDriver> drivers;
        const char* chosen;
    };
    const SCase cases[] = {
        {"two without AGP: the later",
         {Driver("a", 0, true, true, false), Driver("b", 1, true, true, false),
          Driver("c", 2, false, true, true)},
         "b"},
        {"the earlier has AGP",
         {Driver("a", 0, true, true, true), Driver("b", 1, true, true, false),
          Driver("c", 2, true, true, true)},
         "a"},
        {"no textures does not count",
         {Driver("a", 0, true, false, true), Driver("b", 1, true, true, false)},
         "b"},
    };
    for (const SCase& c : cases) {
        backend.Drivers() = c.drivers;
        EXPECT_EQ(EnumerateDrivers(), 1);
        // Each enumeration replaces the list. If it only added to it, the second case would find
        // six drivers instead of three.
        ASSERT_EQ(GetDriverList().size(), c.drivers.size());
        const SDriverRecord* driver = FindHardware3DDriver();
        ASSERT_NE(driver, nullptr) << c.what;
        EXPECT_EQ(driver->name, c.chosen) << c.what;
        // The primary display is named by a null GUID, as DirectDraw expects; other drivers hand
        // out their own.
        EXPECT_EQ(driver->GetGuid() == nullptr, driver->primaryDisplay);
    }
    EXPECT_EQ(backend.LastDevice(), nullptr); // each probe device is gone again

    backend.Drivers() = {Driver("a", 0, false, true, true)};
    EnumerateDrivers();
    EXPECT_EXIT((void)FindHardware3DDriver(), testing::ExitedWithCode(255),
                "Can't find any driver with HW 3D");
    // The driver has to be opened before its abilities can be asked, so a failed creation is fatal
    // and names the driver concerned.
    backend.FailNextCreate(0x80004005u);
    EXPECT_EXIT((void)FindHardware3DDriver(), testing::ExitedWithCode(255),
                "Can't create IDirectDraw# object for driver \"board a\"\\.\n \\(0x80004005\\)");
    backend.FailNextEnumeration(0x80004005u);
    EXPECT_EXIT(EnumerateDrivers(), testing::ExitedWithCode(255), "Can't enumerate direct draw drivers");
}

TEST_F(DirectDrawTest, DriversByIndexWalkTheCircularList) {
    backend.Drivers() = {Driver("a", 0, true, true, true), Driver("b", 1, true, true, true),
                         Driver("c", 2, true, true, true)};
    EnumerateDrivers();
    // The ring has one place more than the drivers, and that place holds none. Three drivers
    // therefore repeat every four steps: 0 is "a", 2 is "c", 3 is the empty place and 4 is "a"
    // again. Backwards, -1 is the empty place, -2 is "c", -3 is "b" and -4 is "a".
    const std::pair<int, const char*> cases[] = {{0, "a"},  {2, "c"}, {-2, "c"},
                                                 {-4, "a"}, {4, "a"}, {-3, "b"}};
    for (const auto& [index, name] : cases) EXPECT_EQ(GetDriverByIndex(index)->name, name) << index;
    EXPECT_EXIT(GetDriverByIndex(-1), testing::ExitedWithCode(255), "Can't find driver by index");
    EXPECT_EXIT(GetDriverByIndex(3), testing::ExitedWithCode(255), "Can't find driver by index");
    backend.Drivers().clear();
    EnumerateDrivers();
    // With no drivers the ring consists of the empty place alone, so even index 0 fails.
    EXPECT_EXIT(GetDriverByIndex(0), testing::ExitedWithCode(255), "Can't find driver by index");
}

TEST_F(DirectDrawTest, TheLockReentersOnOneThread) {
    CRefCountedPtr<CDXDirectDraw> display = Make(false, 1, 64, 48);
    // Held to the end of the test. If the lock did not re-enter, the clear below would wait
    // forever for its own thread.
    std::lock_guard outer(RenderDeviceLock());
    // The clear and the window's present take the lock again inside the caller's hold.
    EXPECT_EQ(display->ClearRenderSurface(0x1F), 0u);
    EXPECT_EQ(display->Present(), 0u);
    // The cleared value has come through the present into the primary surface, so both inner calls
    // did their work under the outer hold.
    EXPECT_EQ(display->GetPrimarySurface()->GetSurface()->GetPixel(0, 0), 0x1Fu);
    // The inner calls gave back only their own holds; the outer one still keeps other threads out.
    EXPECT_FALSE(LockIsFree());
}
