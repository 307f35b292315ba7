// The sample's global map drawn by the OpenGL device into a window of a virtual display
// (Mesa's software rasteriser), reached as a party reaches it, by the edge zone: every
// name painted on the map shows whole on the screen, over its own zone's tile (the tile
// the pointer finds there), clear of the markers, and a click on an open zone's name
// offers the travel there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "support/SampleGameOnGlTest.h"
#include "support/SampleGlobalMap.h"
#include "support/SamplePicture.h"
#include "support/SampleScreens.h"
#include "ui/GlobalMapScreen.h"
#include "ui/Interface3D.h"
#include "ui/ObjectivesScreen.h"
#include "world/EntryPoint.h"

namespace {

constexpr int32_t kMapFrameWidth = CSampleGameWindow::kWidth, kMapFrameHeight = CSampleGameWindow::kHeight;

struct SProjectedPoint {
    float x, y;
};

// The screen rectangle around points.
struct SScreenBox {
    float left = kMapFrameWidth, top = kMapFrameHeight, right = 0, bottom = 0;

    void Add(const SProjectedPoint& p) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    bool Meets(const SScreenBox& other) const {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

// Where a name's ink lies: its box on the painted picture, in map units, and how many
// of the picture's pixels are ink.
struct SNameInk {
    float west, east, south, north;
    size_t pixels = 0;
};

SNameInk FindNameInk(const CSamplePicture& picture, const SSampleMapPlace& place) {
    const auto column = static_cast<int32_t>(SampleMapColumn(place.nameX));
    const auto row = static_cast<int32_t>(SampleMapRow(place.nameY));
    int32_t left = kMapFrameWidth, right = -1, top = kMapFrameHeight, bottom = -1;
    SNameInk ink{};
    for (int32_t y = row - static_cast<int32_t>(kSampleMapNameHalfHeight);
         y < row + static_cast<int32_t>(kSampleMapNameHalfHeight); ++y)
        for (int32_t x = column - static_cast<int32_t>(kSampleMapNameHalfWidth);
             x < column + static_cast<int32_t>(kSampleMapNameHalfWidth); ++x) {
            if (x < 0 || y < 0 ||
                picture.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) != kSampleMapNameInk)
                continue;
            ++ink.pixels;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    ink.west = SampleMapX(static_cast<float>(left));
    ink.east = SampleMapX(static_cast<float>(right));
    ink.north = SampleMapY(static_cast<float>(top));
    ink.south = SampleMapY(static_cast<float>(bottom));
    return ink;
}

// The name's dark ink on the frame: every channel low.
bool IsNameInk(uint32_t rgb) {
    return (rgb >> 16 & 0xFF) < 70 && (rgb >> 8 & 0xFF) < 70 && (rgb & 0xFF) < 70;
}

class GlobalMapOnGlTest : public CSampleGameOnGlTest {
protected:
    void SetUp() override {
        CSampleGameOnGlTest::SetUp();
        if (!Ready()) return;
        // The road out of the land: the edge zone opens the global map. The frames up to it
        // go undrawn (a drawn one takes about half a second); the five after it are drawn.
        GetGameFlow().GoToZone("ez1g", 0);
        for (int frame = 0; frame < 200 && !map; ++frame) {
            game->Tick();
            if (GetInterface3D().GetScreenId() == 4)
                map = dynamic_cast<CGlobalMapScreen*>(GetInterface3D().GetBottomScreen());
        }
        ASSERT_NE(map, nullptr) << "screen 4 did not come: screen " << GetInterface3D().GetScreenId();
        for (int frame = 0; frame < 5; ++frame) game->Frame();
    }

    // The interface point where the map shows a point of it, as it is turned now.
    SProjectedPoint Project(float x, float y, float z) const {
        const CVector p =
            CGlobalMapScreen::PlaceOnMap(CGlobalMapScreen::MapOrientation(map->GetTurnAngle()), {x, y, z});
        return {(p.x / p.z / CI3DFigure::kScreenTangent + 1) * 400,
                p.y / p.z / CI3DFigure::kScreenTangent * 400 + 300};
    }
    // The screen's zone entry of a sample zone; -1 when it has none.
    int32_t ZoneEntry(const char* zone) const {
        const auto& zones = map->GetZones();
        for (size_t i = 0; i < zones.size(); ++i)
            if (zones[i].name == zone) return static_cast<int32_t>(i);
        return -1;
    }

    CGlobalMapScreen* map = nullptr;
};

TEST_F(GlobalMapOnGlTest, EachNameShowsWholeOverItsOwnZoneAndItsClickOffersTheTravel) {
    const std::vector<uint32_t> frame = game->Screen("global_map.bmp");
    ASSERT_EQ(frame.size(), static_cast<size_t>(kMapFrameWidth * kMapFrameHeight));
    const CSamplePicture picture = SampleGlobalMapPicture();
    // The current zone's ring (its half size 0.35, scaled by 0.8) and the marker bobbing
    // over it (0.24 wide, 0.5 high, its foot at most 0.7 above the place).
    const SSampleMapPlace* current = nullptr;
    for (const SSampleMapPlace& place : kSampleMapPlaces)
        if (map->GetCurrentPosition()[0] == place.x && map->GetCurrentPosition()[1] == place.y)
            current = &place;
    ASSERT_NE(current, nullptr) << "the party stands at no sample place";
    SScreenBox markers;
    for (const float dx : {-0.28f, 0.28f})
        for (const float dy : {-0.28f, 0.28f})
            for (const float z : {0.0f, 1.2f})
                markers.Add(Project(current->x + dx, current->y + dy, map->GetCurrentPosition()[2] + z));

    for (const SSampleMapPlace& place : kSampleMapPlaces) {
        SCOPED_TRACE(place.name);
        const SNameInk ink = FindNameInk(picture, place);
        ASSERT_GT(ink.pixels, 50u) << "the name is not painted";
        const bool tiled = *place.figure != 0;
        const float height = tiled ? kSampleMapTileHeight : 0.0f;
        const std::array<SProjectedPoint, 4> corners{
            Project(ink.west, ink.north, height), Project(ink.east, ink.north, height),
            Project(ink.west, ink.south, height), Project(ink.east, ink.south, height)};
        SScreenBox box;
        for (const SProjectedPoint& corner : corners) box.Add(corner);
        const auto [left, top, right, bottom] = box;
        // Whole on the screen, below the date panel and above the buttons.
        EXPECT_GE(left, 0);
        EXPECT_LT(right, kMapFrameWidth);
        EXPECT_GT(top, 80);
        EXPECT_LT(bottom, 520);
        // Readable: its ink drawn there, as much of it as the picture holds, enlarged.
        size_t drawn = 0;
        for (auto y = static_cast<int32_t>(std::max(top, 0.0f)); y < std::min(bottom, 600.0f); ++y)
            for (auto x = static_cast<int32_t>(std::max(left, 0.0f)); x < std::min(right, 800.0f); ++x)
                drawn += IsNameInk(frame[static_cast<size_t>(y * kMapFrameWidth + x)]);
        const float enlarged = (right - left) * (bottom - top) /
                               (SampleMapColumn(ink.east) - SampleMapColumn(ink.west)) /
                               (SampleMapRow(ink.south) - SampleMapRow(ink.north));
        EXPECT_GT(static_cast<float>(drawn), 0.5f * static_cast<float>(ink.pixels) * enlarged)
            << "ink of the name on the screen at " << left << ", " << top << " - " << right << ", " << bottom;
        EXPECT_FALSE(box.Meets(markers)) << "under the current zone's ring or marker";
        // Over its own zone: the pointer finds the zone all over the name.
        if (!tiled) continue;
        const int32_t entry = ZoneEntry(place.zone);
        ASSERT_GE(entry, 0);
        for (const SProjectedPoint& corner : corners)
            EXPECT_EQ(map->HitZone(static_cast<int32_t>(corner.x), static_cast<int32_t>(corner.y)), entry)
                << "at " << corner.x << ", " << corner.y;
    }

    // The zone the edge reveals offers the travel there when its name is clicked.
    const SSampleMapPlace& hills = kSampleMapPlaces[2];
    ASSERT_STREQ(hills.zone, "gz2g");
    ASSERT_EQ(map->GetZones()[static_cast<size_t>(ZoneEntry(hills.zone))].state, 1);
    const SProjectedPoint name = Project(hills.nameX, hills.nameY, kSampleMapTileHeight);
    GetInterface3D().OnLButtonDown(1, static_cast<int32_t>(name.x), static_cast<int32_t>(name.y));
    GetInterface3D().OnLButtonUp(1, static_cast<int32_t>(name.x), static_cast<int32_t>(name.y));
    game->Frame();
    const auto* offer = dynamic_cast<CObjectivesScreen*>(GetInterface3D().GetTopScreen());
    ASSERT_NE(offer, nullptr) << "no travel offer";
    EXPECT_EQ(offer->GetShownZone(), hills.zone);
}

} // namespace
