// The minimap as the battle screen creates it in a running new game: zones of the
// process's zone list give the map, the process camera gives the view centre, units of
// the client world stand in the local player's list of seen units.
#include "ui/MinimapPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "render/ZoneExit.h"
#include "support/InterfaceHarness.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

using SMapPoint = CMinimapPanel::SPoint;

class MinimapPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        CParty& party = *harness.Flow().GetPlayerParty();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        annKey = party.AddHero("ann", "", "Ann")->key;
        // A listed zone of 2 x 2 cells (64 world units) and one of 4 x 2.
        for (const auto& [name, w, h] :
             {std::tuple{"minimap_square", 2, 2}, std::tuple{"minimap_wide", 4, 2}}) {
            CZoneInfo zone;
            zone.name = name;
            zone.mapsValue1 = w;
            zone.mapsValue2 = h;
            zone.mapsFirst = "battle00";
            GetMapList().AddZone(zone);
        }
        Client().SetCamera(&GetCamera());
        auto screen = std::make_unique<CBattleScreen>(&ui);
        battle = screen.get();
        ui.ActivateScreen(std::move(screen));
        ui.Update();
        ann = MakeUnit(annKey);
        battle->OnUnitSelected(annKey);
        minimap = battle->GetMinimapPanel();
        ASSERT_NE(minimap, nullptr);
        Enter("minimap_square", 1.0f, false);
    }
    void TearDown() override {
        ui.ResetInputState();
        Client().SetCamera(nullptr);
    }

    // The party stands in the zone and the minimap is laid out for it.
    void Enter(const char* zone, float zoom, bool retracted) {
        harness.Flow().GetPlayerParty()->zoneName = zone;
        minimap->Init(zoom, retracted);
    }
    void LookAt(float x, float y) {
        GetCamera().SetTarget({x, y, 0});
        minimap->Advance(0);
    }
    CUnit* MakeUnit(int32_t key) {
        auto* unit =
            static_cast<CUnit*>(Client().GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        EXPECT_NE(unit, nullptr);
        return unit;
    }
    CUnit* PlaceUnit(int32_t key, float x, float y) {
        CUnit* unit = MakeUnit(key);
        if (unit) unit->m_localPosition = {x, y, 0};
        return unit;
    }
    // A marker's four corners and the colour its first corner takes.
    std::array<SMapPoint, 4> MarkerCorners(size_t index) const {
        const CI3DFigure* markers = minimap->GetPanelFigure(CMinimapPanel::kFigureMarkers);
        const SPositionBlock& block = markers->m_positions.at(index);
        return {{{block.x[0], block.y[0]},
                 {block.x[1], block.y[1]},
                 {block.x[2], block.y[2]},
                 {block.x[3], block.y[3]}}};
    }
    uint16_t MarkerColour(size_t index) const {
        return minimap->GetPanelFigure(CMinimapPanel::kFigureMarkers)->m_wedges.at(4 * index).texture;
    }
    bool MarkerHidden(size_t index) const {
        for (const SMapPoint& p : MarkerCorners(index))
            if (p.x != 0 || p.y != 0) return false;
        return MarkerColour(index) == 0;
    }
    SMapPoint MarkerCentre(size_t index) const {
        SMapPoint sum;
        for (const SMapPoint& p : MarkerCorners(index)) {
            sum.x += p.x / 4;
            sum.y += p.y / 4;
        }
        return sum;
    }
    float Level(size_t role) const { return minimap->GetPanelFigure(role)->m_colour[0]; }
    void Click(int32_t x, int32_t y) {
        minimap->OnLButtonDown(1, x, y);
        minimap->OnLButtonUp(0, x, y);
    }

    CWorldClient& Client() { return harness.Client(); }

    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CBattleScreen* battle = nullptr;
    CMinimapPanel* minimap = nullptr;
    CUnit* ann = nullptr;
    int32_t annKey = -1;
};

// The zone record sets the map size and the largest zoom; a saved zoom is clamped to
// that maximum only, and the wheel over the slide button keeps the zoom within 1..max.
TEST_F(MinimapPanelTest, TheZoneRecordSetsMapAndZoomLimits) {
    struct SCase {
        const char* zone;
        float savedZoom;
        float width, height, maxZoom, zoom;
        const char* picture;
    };
    const SCase cases[] = {
        {"not_listed", 1.0f, 32, 32, 1.6f, 1.0f, "battle00"},
        {"not_listed", 5.0f, 32, 32, 1.6f, 1.6f, "battle00"},
        {"minimap_wide", 10.0f, 128, 64, 6.4f, 6.4f, "battle00"},
        {"minimap_square", 0.5f, 64, 64, 3.2f, 0.5f, "battle00"},
    };
    for (const SCase& c : cases) {
        Enter(c.zone, c.savedZoom, false);
        EXPECT_EQ(minimap->GetMapWidth(), c.width) << c.zone;
        EXPECT_EQ(minimap->GetMapHeight(), c.height) << c.zone;
        EXPECT_FLOAT_EQ(minimap->GetMaxZoom(), c.maxZoom) << c.zone;
        EXPECT_FLOAT_EQ(minimap->GetZoom(), c.zoom) << c.zone << " " << c.savedZoom;
        EXPECT_EQ(minimap->GetMapPictureName(), c.picture);
    }

    // A saved zoom below 1: one wheel notch over the slide button lifts it to 1 at least.
    Enter("minimap_square", 0.5f, false);
    ASSERT_EQ(minimap->GetZoom(), 0.5f);
    minimap->SetHandled(false);
    EXPECT_EQ(minimap->OnMouseWheel(0, 120, 790, 15), 1);
    EXPECT_TRUE(minimap->IsHandled());
    EXPECT_FLOAT_EQ(minimap->GetZoom(), std::max(1.0f, 0.5f * std::pow(2.5f, 120 * 0.00083333335f)));
    const float zoom = minimap->GetZoom();
    minimap->SetHandled(false);
    minimap->OnMouseWheel(0, 120, 700, 80);
    EXPECT_TRUE(minimap->IsHandled()) << "the disc takes the wheel";
    EXPECT_EQ(minimap->GetZoom(), zoom) << "but only the slide button zooms";
    minimap->SetHandled(false);
    minimap->OnMouseWheel(0, 120, 400, 300);
    EXPECT_FALSE(minimap->IsHandled()) << "outside the panel the screen passes it on";
    for (int i = 0; i < 40; ++i) minimap->OnMouseWheel(0, 120, 790, 15);
    EXPECT_FLOAT_EQ(minimap->GetZoom(), 3.2f) << "never above the maximum";
    minimap->OnMouseWheel(0, -120 & 0xFFFF, 790, 15);
    EXPECT_LT(minimap->GetZoom(), 3.2f) << "the delta is a signed 16-bit value";
}

// The polygon clip inserts crossings where an edge passes a border strictly and keeps
// points on a border without crossings.
TEST(MinimapClipTest, ThePolygonIsClippedBorderByBorder) {
    struct SCase {
        const char* what;
        std::vector<SMapPoint> polygon;
        std::vector<SMapPoint> clipped;
    };
    const std::vector<SCase> cases = {
        {"inside", {{0.5f, 0.5f}, {1.5f, 0.5f}, {1, 1.5f}}, {{0.5f, 0.5f}, {1.5f, 0.5f}, {1, 1.5f}}},
        {"across the left and the top", {{-1, 1}, {1, 1}, {1, 3}}, {{0, 2}, {0, 1}, {1, 1}, {1, 2}}},
        {"a corner cut off", {{1, 1}, {3, 1}, {1, 3}}, {{1, 2}, {1, 1}, {2, 1}, {2, 2}}},
        {"wholly outside", {{-3, -3}, {-1, -3}, {-2, -1}}, {}},
        {"touching a border only", {{0, 0}, {2, 0}, {1, 1}}, {{0, 0}, {2, 0}, {1, 1}}},
    };
    std::vector<SMapPoint> scratch;
    for (const SCase& c : cases) {
        std::vector<SMapPoint> polygon = c.polygon;
        CMinimapPanel::ClipToRectangle(polygon, scratch, 2, 2);
        EXPECT_EQ(polygon, c.clipped) << c.what;
    }
}

// A view centre off the map leaves a clipped disc; far enough away nothing of the disc
// and nothing of the square remains.
TEST_F(MinimapPanelTest, AViewCentreOffTheMapClipsTheDisc) {
    const CI3DFigure* disc = minimap->GetPanelFigure(CMinimapPanel::kFigureDisc);
    const CI3DFigure* square = minimap->GetPanelFigure(CMinimapPanel::kFigureSquare);
    ASSERT_TRUE(disc && square);

    LookAt(32, 32);
    EXPECT_EQ(minimap->GetDiscPolygon().size(), CMinimapPanel::kDiscVertices) << "the whole disc";
    EXPECT_EQ(disc->m_indices.size(), 3 * (CMinimapPanel::kDiscVertices - 2));

    LookAt(-20, 32);
    const std::vector<SMapPoint>& clipped = minimap->GetDiscPolygon();
    ASSERT_GE(clipped.size(), 3u);
    for (const SMapPoint& p : clipped) {
        EXPECT_GE(p.x, 0.0f);
        EXPECT_LE(p.y, 64.0f);
        EXPECT_GE(p.y, 0.0f);
    }
    EXPECT_EQ(disc->m_indices.size(), 3 * (clipped.size() - 2));
    EXPECT_EQ(square->m_visible, 1);
    // Each disc vertex takes its map point over the map size as texture coordinates.
    EXPECT_FLOAT_EQ(disc->m_textures[0].u, clipped[0].x / 64);
    EXPECT_FLOAT_EQ(disc->m_textures[0].v, clipped[0].y / 64);

    LookAt(-100, -100);
    EXPECT_LT(minimap->GetDiscPolygon().size(), 3u);
    EXPECT_TRUE(disc->m_indices.empty()) << "fewer than 3 points draw nothing";
    EXPECT_EQ(square->m_visible, 0) << "nothing of the square is on the panel";
}

// Unit arrows stand only on the disc; own, other and hostile units take their colours.
TEST_F(MinimapPanelTest, UnitArrowsShowOnlyOnTheDisc) {
    const uint32_t playerBit = 1u << (static_cast<uint32_t>(Client().GetLocalPlayer()->GetId()) & 31);
    ann->m_localPosition = {32, 32, 0};
    CUnit* near = PlaceUnit(9101, 32 + 23, 32);    // X² = 0.517: on the disc
    CUnit* far = PlaceUnit(9102, 32 + 25, 32);     // X² = 0.610: off it
    CUnit* hostile = PlaceUnit(9103, 32, 32 - 10); // up the map: down the screen
    CUnit* dead = PlaceUnit(9104, 32, 40);
    ASSERT_TRUE(near && far && hostile && dead);
    hostile->SetEnemySides(playerBit);
    hostile->SetEnemyFilter(playerBit);
    dead->SetDownFlag(true);
    Client().GetPlayerClient()->KnownUnits() = {
        annKey, near->GetKey(), far->GetKey(), hostile->GetKey(), dead->GetKey(), 9999};
    LookAt(32, 32);
    ASSERT_GE(minimap->GetMarkerCount(), 6u);

    EXPECT_FALSE(MarkerHidden(0));
    EXPECT_EQ(MarkerColour(0), CMinimapPanel::kMarkerOwn);
    // An unturned unit faces down the map: the tip lies 0.07 below its place on the screen.
    const std::array<SMapPoint, 4> own = MarkerCorners(0);
    EXPECT_FLOAT_EQ(own[1].x, 0);
    EXPECT_FLOAT_EQ(own[1].y, 0.07f);
    EXPECT_EQ(own[0], own[1]);
    EXPECT_FALSE(MarkerHidden(1));
    EXPECT_EQ(MarkerColour(1), CMinimapPanel::kMarkerOther);
    EXPECT_FLOAT_EQ(MarkerCorners(1)[1].x, 23.0f / 32);
    EXPECT_TRUE(MarkerHidden(2)) << "beyond the arrows' reach";
    EXPECT_FALSE(MarkerHidden(3));
    EXPECT_EQ(MarkerColour(3), CMinimapPanel::kMarkerHostile);
    EXPECT_FLOAT_EQ(MarkerCorners(3)[1].y, 10.0f / 32 + 0.07f);
    EXPECT_TRUE(MarkerHidden(4)) << "dead";
    EXPECT_TRUE(MarkerHidden(5)) << "not in the client world";

    hostile->SetEnemyFilter(0);
    minimap->Advance(0);
    EXPECT_EQ(MarkerColour(3), CMinimapPanel::kMarkerOther) << "both masks must hold the player's bit";
}

// Exits and lights off the zoomed disc stand at their zoom-1 place in the square's
// corners, or not at all.
TEST_F(MinimapPanelTest, FarMarkersStandAtTheirZoomOnePlaceOrNowhere) {
    Enter("minimap_square", 1.6f, false);
    Client().GetPlayerClient()->KnownUnits().clear();
    struct SCase {
        const char* what;
        float x;
        const char* target;
        bool shown;
        float u; // where it stands (v is 0)
    };
    const SCase cases[] = {
        {"on the disc", 32 + 10, "gz2g", true, 10.0f / 32 * 1.6f},
        {"in a corner of the square", 32 + 28, "gz2g", true, 28.0f / 32},
        {"hidden behind the disc", 32 + 20, "gz2g", false, 0},
        {"beyond the square's box", 32 + 31.5f, "gz2g", false, 0},
        {"leading nowhere", 32 + 10, "None", false, 0},
    };
    std::vector<CZoneExit> exits;
    for (const SCase& c : cases) {
        CZoneExit& exit = exits.emplace_back();
        exit.x1 = c.x - 1;
        exit.x2 = c.x + 1;
        exit.y1 = 31;
        exit.y2 = 33;
        exit.target = c.target;
    }
    Client().SetExits(exits);
    CLightManager* lights = Client().GetLightManager();
    ASSERT_NE(lights, nullptr);
    CLight* light = lights->CreateLight(49);
    ASSERT_NE(light, nullptr);
    light->SetPointLight({1, 1, 1, 1}, {32, 32 + 28, 0});
    LookAt(32, 32);

    const size_t lightCount = lights->GetInstanceCount();
    ASSERT_EQ(minimap->GetMarkerCount(), lightCount + exits.size());
    bool lightFound = false;
    for (size_t i = 0; i < lightCount; ++i)
        if (!MarkerHidden(i) && MarkerColour(i) == CMinimapPanel::kMarkerLight &&
            std::fabs(MarkerCentre(i).y + 28.0f / 32) < 1e-5f)
            lightFound = true;
    EXPECT_TRUE(lightFound) << "the light up the map stands in the square's top corner region";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SCase& c = cases[i];
        const size_t index = lightCount + i;
        EXPECT_EQ(!MarkerHidden(index), c.shown) << c.what;
        if (!c.shown) continue;
        EXPECT_EQ(MarkerColour(index), CMinimapPanel::kMarkerOther) << c.what;
        EXPECT_NEAR(MarkerCentre(index).x, c.u, 1e-5f) << c.what;
        EXPECT_NEAR(MarkerCentre(index).y, 0, 1e-5f) << c.what;
        EXPECT_NEAR(MarkerCorners(index)[3].x - MarkerCorners(index)[0].x, 0.06f, 1e-5f) << c.what;
    }
}

// A press on a zoom button zooms while held; its release anywhere only ends the zoom.
TEST_F(MinimapPanelTest, AZoomReleaseEndsTheZoomOnly) {
    struct SCase {
        const char* what;
        int32_t pressY; // zoom in 115, zoom out 145
        float startZoom;
        float zoomAfterSecond;
        int32_t mode;
    };
    const SCase cases[] = {
        {"zoom in", 115, 1.0f, 2.0625f, 1},
        {"zoom out", 145, 3.0f, 3.0f / 2.0625f, 2},
    };
    for (const SCase& c : cases) {
        Enter("minimap_square", c.startZoom, false);
        minimap->OnLButtonDown(1, 790, c.pressY);
        EXPECT_EQ(minimap->GetZoomButtonMode(), c.mode) << c.what;
        EXPECT_EQ(ui.GetCaptureListener(), minimap) << c.what;
        EXPECT_EQ(Level(c.mode == 1 ? CMinimapPanel::kFigureZoomIn : CMinimapPanel::kFigureZoomOut), 1.0f);
        minimap->Advance(1.0f);
        EXPECT_FLOAT_EQ(minimap->GetZoom(), c.zoomAfterSecond) << c.what;
        // Released over the heading button and over the slide button: neither acts.
        minimap->OnLButtonUp(0, 790, 85);
        EXPECT_EQ(minimap->GetZoomButtonMode(), 0) << c.what;
        EXPECT_EQ(ui.GetCaptureListener(), nullptr);
        EXPECT_EQ(minimap->GetTurnIndicatorTime(), 0.0f) << c.what << ": the heading button did not act";
        EXPECT_EQ(Level(CMinimapPanel::kFigureZoomIn), 0.5f);
        EXPECT_EQ(Level(CMinimapPanel::kFigureZoomOut), 0.5f);
        const float zoom = minimap->GetZoom();
        minimap->Advance(1.0f);
        EXPECT_EQ(minimap->GetZoom(), zoom) << c.what << ": the zoom stopped";
    }
    minimap->OnLButtonDown(1, 790, 115);
    minimap->OnLButtonUp(0, 790, 15);
    EXPECT_FALSE(minimap->IsSliding()) << "a zoom release over the slide button does not slide";
}

// A click on the map moves the camera there; a click on a point outside the map is
// taken and moves nothing.
TEST_F(MinimapPanelTest, AClickOutsideTheMapMovesNothing) {
    LookAt(5, 32);
    GetCamera().SetCarrierKey(annKey);
    struct SCase {
        const char* what;
        int32_t x, y;
        bool moves;
        float targetX, targetY;
    };
    const SCase cases[] = {
        {"disc, left of the map", 700 - 60, 80, false, 5, 32},
        {"square corner, off the map's top", 625, 5, false, 5, 32},
        {"disc, on the map", 700 + 32, 80 - 16, true, 5 + 0.4f * 32, 32 + 0.2f * 32},
    };
    for (const SCase& c : cases) {
        minimap->SetHandled(false);
        Click(c.x, c.y);
        EXPECT_TRUE(minimap->IsHandled()) << c.what;
        EXPECT_NEAR(GetCamera().GetTarget().x, c.targetX, 1e-4f) << c.what;
        EXPECT_NEAR(GetCamera().GetTarget().y, c.targetY, 1e-4f) << c.what;
        EXPECT_EQ(GetCamera().GetCarrierKey(), c.moves ? -1 : annKey) << c.what << ": following stops";
    }
}

// The heading button (or its key) lights for half a second.
TEST_F(MinimapPanelTest, TheHeadingButtonLightsForHalfASecond) {
    GetCamera().SetDirectionAngle(1.0f);
    minimap->Advance(0.1f);
    EXPECT_EQ(Level(CMinimapPanel::kFigureHeadingButton), 0.5f);
    Click(790, 85);
    EXPECT_EQ(minimap->GetTurnIndicatorTime(), 0.5f);
    const struct {
        float seconds;
        float level;
    } steps[] = {{0.2f, 1.0f}, {0.2f, 1.0f}, {0.2f, 0.5f}, {1.0f, 0.5f}};
    for (const auto& step : steps) {
        minimap->Advance(step.seconds);
        EXPECT_EQ(Level(CMinimapPanel::kFigureHeadingButton), step.level) << minimap->GetTurnIndicatorTime();
    }
    minimap->ResetHeading();
    minimap->Advance(0.3f);
    EXPECT_EQ(Level(CMinimapPanel::kFigureHeadingButton), 1.0f);
}

// panelOpen[2] follows the slide's direction, from the frame a slide starts.
TEST_F(MinimapPanelTest, TheRetractedFlagFollowsTheSlideFromItsStart) {
    ui.panelOpen[2] = false;
    struct SStep {
        bool toggle;
        float seconds;
        bool flag;
        bool moved; // offset strictly between the ends
    };
    const SStep steps[] = {
        {false, 0.1f, false, false}, {true, 0.0f, true, false},   {false, 0.1f, true, true},
        {true, 0.0f, false, true},   {false, 0.05f, false, true}, {false, 0.5f, false, false},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (steps[i].toggle) minimap->ToggleSlide();
        minimap->Advance(steps[i].seconds);
        EXPECT_EQ(ui.panelOpen[2], steps[i].flag) << i;
        const int32_t offset = minimap->GetSlideOffset();
        EXPECT_EQ(offset > 0 && offset < CMinimapPanel::kSlideDistance, steps[i].moved) << i << " " << offset;
    }
    EXPECT_EQ(minimap->GetSlideOffset(), 0);
    // Retracted at once from the saved flag: everything but the slide button moved away.
    Enter("minimap_square", 1.0f, true);
    minimap->Advance(0);
    EXPECT_EQ(minimap->GetSlideOffset(), CMinimapPanel::kSlideDistance);
    EXPECT_TRUE(ui.panelOpen[2]);
    EXPECT_EQ(minimap->ZoneAt(790, 15), CMinimapPanel::kZoneSlide);
    EXPECT_EQ(minimap->ZoneAt(790, 115), -1) << "the zoom button left with the panel";
}

} // namespace
