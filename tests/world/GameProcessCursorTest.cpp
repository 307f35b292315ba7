#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GameProcessFixture.h"
#include "render/MmpPicture.h"
#include "support/ResWriter.h"
#include "support/SampleCursors.h"
#include "support/TempDir.h"
#include "support/XPointer.h"

namespace {

constexpr const char* kGeneralSettings =
    "[HKEY_CURRENT_USER\\Software\\Kestrane Interactive\\Zembrith\\General Settings]\n";

// A cursor picture as the pointer should show it: the frame's pixels at the top left,
// black transparent, the hot spot inside (the picture widened to hold one on its edge).
struct SWantedPointer {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t hotX = 0;
    int32_t hotY = 0;
    std::vector<uint32_t> argb; // width x height, 0 where transparent
};

SWantedPointer FrameOf(const SSampleCursor& cursor, uint32_t side, uint32_t frame, int32_t hotX,
                       int32_t hotY) {
    SWantedPointer wanted;
    wanted.width = std::max<uint32_t>(side, static_cast<uint32_t>(hotX) + 1);
    wanted.height = std::max<uint32_t>(side, static_cast<uint32_t>(hotY) + 1);
    wanted.hotX = hotX;
    wanted.hotY = hotY;
    wanted.argb.assign(size_t{wanted.width} * wanted.height, 0);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            wanted.argb[size_t{y} * wanted.width + x] =
                cursor.argb[size_t{y} * cursor.width + frame * side + x];
    return wanted;
}

// The pointer shows the picture: same size and hot spot, transparent where it is, and
// the same colours elsewhere to the precision of a 16-bit display (5-6-5).
bool Shows(const SXPointer& pointer, const SWantedPointer& wanted) {
    const auto to565 = [](uint32_t rgb) {
        return (rgb >> 8 & 0xF800u) | (rgb >> 5 & 0x07E0u) | (rgb >> 3 & 0x1Fu);
    };
    if (pointer.width != static_cast<int32_t>(wanted.width) ||
        pointer.height != static_cast<int32_t>(wanted.height) || pointer.hotX != wanted.hotX ||
        pointer.hotY != wanted.hotY || pointer.argb.size() != wanted.argb.size())
        return false;
    for (size_t i = 0; i < wanted.argb.size(); ++i) {
        const uint32_t want = wanted.argb[i], have = pointer.argb[i];
        if ((want & 0xFFFFFFu) == 0 ? (have >> 24) != 0 : (have >> 24) != 0xFF || to565(have) != to565(want))
            return false;
    }
    return true;
}

class GameProcessCursorTest : public GameProcessTest {
protected:
    // The sample's textures stay, second; an archive before them makes the default
    // cursor of the small set an animated strip of three other cursors' pictures.
    void AnimateTheDefaultCursor() {
        const std::filesystem::path res = Data() / "res";
        std::filesystem::rename(res / "textures.res", res / "redress.res");
        std::vector<uint32_t> strip(size_t{kSide} * 3 * kSide, 0);
        for (uint32_t frame = 0; frame < 3; ++frame) {
            const SSampleCursor look = MakeSampleCursor(kStripLooks[frame], true);
            for (uint32_t y = 0; y < kSide; ++y)
                std::copy_n(look.argb.begin() + y * kSide, kSide, strip.begin() + (y * 3 + frame) * kSide);
        }
        m_strip = {"sm_cursor_default", 3 * kSide, kSide, strip};
        const std::vector<uint8_t> picture =
            BuildMmpPictureFromArgb(kMmpFormat8888, 3 * kSide, kSide, 1, strip);
        CResWriter override;
        override.Add("sm_cursor_default.mmp", std::string(picture.begin(), picture.end()));
        override.WriteTo(res / "textures.res");
    }

    // Reads the pointer until it passes the test (a bounded number of reads).
    std::optional<SXPointer> PointerUntil(const CXPointerReader& reader,
                                          const std::function<bool(const SXPointer&)>& test) {
        std::optional<SXPointer> pointer;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            pointer = reader.Read();
            if (pointer && test(*pointer)) return pointer;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    static constexpr uint32_t kSide = 16;
    static constexpr std::array<int, 3> kStripLooks{0, 4, 14};
    SSampleCursor m_strip;
};

// Threaded cursor mode on a display: the X server draws the pointer from the current
// cursor frame with its hot spot. The animated default cursor goes through its frames;
// at the right edge of the battle screen the scroll cursor, whose hot spot is on its
// right edge, takes its place; and with the game stopped, no frame drawn at all, the
// pointer still moves with the mouse, showing the cursor it had.
TEST_F(GameProcessCursorTest, TheWindowSystemDrawsTheThreadedCursor) {
    AnimateTheDefaultCursor();
    WriteFileBytes(Registry(), std::string(kGeneralSettings) + "\"FPSIndependentCursor\"=dword:00000001\n");
    if (!StartOnDisplay()) return;
    // The display listens only in the test's network namespace: the connection is made there.
    std::unique_ptr<CXPointerReader> connection;
    m_network.Run([&] { connection = std::make_unique<CXPointerReader>(m_server->Display()); });
    const CXPointerReader& reader = *connection;
    ASSERT_TRUE(reader.Ok()) << "no XFixes on " << m_server->Display();

    Drive({"mousemove", "400", "300"});
    std::array<bool, 3> seen{};
    const auto defaultFrame = [&](const SXPointer& pointer) {
        for (uint32_t frame = 0; frame < 3; ++frame)
            if (Shows(pointer, FrameOf(m_strip, kSide, frame, 0, 0))) return static_cast<int>(frame);
        return -1;
    };
    for (int frame = 0; frame < 3; ++frame) {
        const std::optional<SXPointer> pointer = PointerUntil(
            reader, [&](const SXPointer& p) { return p.x == 400 && p.y == 300 && defaultFrame(p) == frame; });
        seen[static_cast<size_t>(frame)] = pointer.has_value();
    }
    EXPECT_EQ(seen, (std::array<bool, 3>{true, true, true}))
        << "the frames of the default cursor at the pointer";

    // A new game: the battle screen scrolls at its borders, with the border's cursor.
    if (!StartNewGame("cursor")) return;
    const SWantedPointer scrollRight = FrameOf(MakeSampleCursor(7, true), kSide, 0, 16, 8);
    std::optional<SXPointer> atEdge;
    // Moves along the edge until the battle screen takes them (a bounded number).
    for (int attempt = 0; attempt < 60 && !atEdge; ++attempt) {
        Drive({"mousemove", "799", attempt % 2 ? "300" : "301"});
        for (int read = 0; read < 50 && !atEdge; ++read) {
            if (const std::optional<SXPointer> p = reader.Read(); p && Shows(*p, scrollRight)) atEdge = p;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(atEdge) << "the scroll cursor with its hot spot on the right edge";
    EXPECT_EQ(atEdge->x, 799);

    // Stopped, the game draws no frame and reads no event: the pointer moves all the same,
    // with the scroll cursor. A game that changed its cursor just before it stopped is
    // sent back to the edge and stopped again (a bounded number of times).
    bool movedStopped = false;
    for (int attempt = 0; attempt < 3 && !movedStopped; ++attempt) {
        if (attempt > 0) {
            Drive({"mousemove", "799", "300"});
            ASSERT_TRUE(PointerUntil(reader, [&](const SXPointer& p) { return p.x == 799 && Shows(p, scrollRight); }))
                << "the scroll cursor on the right edge again";
        }
        m_running->Signal(SIGSTOP);
        Drive({"mousemove", "300", "250"});
        movedStopped = PointerUntil(reader, [&](const SXPointer& p) {
                           return p.x == 300 && p.y == 250 && Shows(p, scrollRight);
                       }).has_value();
        m_running->Signal(SIGCONT);
    }
    EXPECT_TRUE(movedStopped) << "the pointer moved with the game stopped";
    EXPECT_TRUE(PointerUntil(reader, [&](const SXPointer& p) {
        return p.x == 300 && p.y == 250 && defaultFrame(p) >= 0;
    })) << "away from the edge the default cursor comes back";
    EndOnDisplay();
}

} // namespace
