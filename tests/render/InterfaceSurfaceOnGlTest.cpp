// Interface surfaces drawn through the OpenGL device into a window on a virtual
// display: a surface's texture is uploaded only after the surface was written with
// other pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "RendererOnGlSupport.h"
#include "app/PathSet.h"
#include "platform/Clock.h"
#include "platform/GlDevice.h"
#include "support/TempDir.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

class InterfaceSurfaceOnGlTest : public RendererOnGlFixture {
protected:
    void SetUp() override {
        m_savedPaths = GetPathSet();
        GetPathSet().workPath = dir.Path().string() + "/";
        RendererOnGlFixture::SetUp();
        if (HasFatalFailure()) return;
        manager.Create(renderer.GetDevice());
    }
    void TearDown() override {
        manager.Destroy();
        RendererOnGlFixture::TearDown();
        GetPathSet() = m_savedPaths;
    }
    // One frame: the scene (cleared to the background), the surfaces blitted over it.
    void Frame(std::initializer_list<CInterfaceSurface*> surfaces) {
        ASSERT_EQ(renderer.BeginScene(), 1);
        ASSERT_EQ(renderer.EndScene(), 1);
        for (CInterfaceSurface* surface : surfaces) surface->BlitToScreen();
    }
    static bool Near(uint32_t actual, uint32_t expected) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((actual >> shift) & 0xFF) -
                         static_cast<int>((expected >> shift) & 0xFF)) > 3)
                return false;
        return true;
    }

    CTempDir dir;
    CPathSet m_savedPaths;
    CManualClock clock{1000};
    CScopedClock scopedClock{clock};
    CInterface3D manager;
};

TEST_F(InterfaceSurfaceOnGlTest, UnchangedSurfacesAreNotUploadedAgain) {
    renderer.SetBackgroundColour(0xFF0000FFu);                                          // blue
    auto text = CInterfaceSurface::ConstructFromRect(manager, {100, 100, 300, 140}, 5); // keyed on black
    text->DrawText("Hello", {}, 2, 0xFFFFFF, kDtLeft | kDtTop | kDtSingleLine, true);
    auto panel = CInterfaceSurface::ConstructFromRect(manager, {400, 300, 500, 400}, 4);
    panel->Fill(0x00FF00); // green

    Frame({text.get(), panel.get()});
    const uint64_t first = gl->TextureUploads();
    EXPECT_TRUE(Near(Pixel(450, 350), 0x00FF00)) << std::hex << Pixel(450, 350);
    EXPECT_TRUE(Near(Pixel(290, 135), 0x0000FF)) << "black is keyed out: " << std::hex << Pixel(290, 135);
    bool white = false;
    for (int32_t x = 100; x < 160 && !white; ++x)
        for (int32_t y = 100; y < 120 && !white; ++y) white = Near(Pixel(x, y), 0xFFFFFF);
    EXPECT_TRUE(white) << "the text reaches the window";

    for (int i = 0; i < 3; ++i) Frame({text.get(), panel.get()});
    EXPECT_EQ(gl->TextureUploads(), first) << "frames without a changed surface upload nothing";

    // Writing one surface uploads that one only, once.
    panel->Fill(0xFF0000); // blue over green
    Frame({text.get(), panel.get()});
    EXPECT_EQ(gl->TextureUploads(), first + 1);
    EXPECT_TRUE(Near(Pixel(450, 350), 0x0000FF)) << std::hex << Pixel(450, 350);
    // Written again with the same pixels (a panel redrawing the same text each frame):
    // the texture is kept.
    text->GetDC();
    text->ReleaseDC();
    panel->Fill(0xFF0000);
    Frame({text.get(), panel.get()});
    EXPECT_EQ(gl->TextureUploads(), first + 1);
    const auto whiteInSecondLine = [&] {
        for (int32_t x = 100; x < 160; ++x)
            for (int32_t y = 124; y < 140; ++y)
                if (Near(Pixel(x, y), 0xFFFFFF)) return true;
        return false;
    };
    EXPECT_FALSE(whiteInSecondLine());
    text->DrawText("World", {0, 20, 200, 40}, 2, 0xFFFFFF, kDtLeft | kDtTop | kDtSingleLine, false);
    Frame({text.get(), panel.get()});
    Frame({text.get(), panel.get()});
    EXPECT_EQ(gl->TextureUploads(), first + 2);
    EXPECT_TRUE(whiteInSecondLine()) << "the changed text reaches the window";
    // Reading pixels is no write.
    EXPECT_EQ(panel->GetPixel(10, 10), 0xFF0000u);
    Frame({text.get(), panel.get()});
    EXPECT_EQ(gl->TextureUploads(), first + 2);
}

} // namespace
