/*
 * Checks the global map screen in three layers: the route search that yields travel hours, the
 * reading of map positions from a "map.txt" text entry, and the screen itself, opened in a running
 * game through the interface harness. The route tests build their zone lists in code, while the
 * other two layers share kMapText, so an edit to that text moves expectations in both. Screen
 * tests first set the local player's variables ("z." zone states, "q." quests, "gtime"), then open
 * the screen and inspect what it built. Clicks and hovers go through the interface manager, with
 * grey levels painted by hand onto the hit surface.
 */
#include "ui/GlobalMapScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "core/Stream.h"
#include "core/VariableTable.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "net/Player.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/TLPipeline.h"
#include "support/FigWriter.h"
#include "support/InterfaceHarness.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/SaveLoadScreen.h"
#include "ui/TextManager.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

// ---- Route search over a zone list built in the test ----

struct SRouteExit {
    const char* target;
    // Goes into the zone unchanged, so a test can give -1 directly; the number written in
    // "map.txt" is one higher.
    int32_t entrance;
    float hours;
};

// The exits keep the order of the given list, so a test controls which exit the search meets
// first.
CZoneInfo RouteZone(const char* name, int32_t kind, std::vector<SRouteExit> exits) {
    CZoneInfo zone;
    zone.name = name;
    zone.ostrelName = "rovire";
    zone.kind = kind;
    for (const SRouteExit& exit : exits) {
        CZoneExitInfo& added = zone.exits.emplace_back();
        added.targetZone = exit.target;
        added.targetEntrance = exit.entrance;
        added.passTime = exit.hours;
    }
    return zone;
}

// "home" leads straight to "dest" (7 hours that are not counted) and through the game
// zone "hill" (3 h, then 9 h), the edge zone "rim" (4 h) and the briefing zone "camp"
// (2 h, then 1 h to another entrance); "hill" and "home" lead to each other; "ghost"
// is not in the list.
CMapList RouteZones(bool withDirectExit) {
    CMapList zones;
    // "ghost" comes first and has the shortest time, 1 hour, so a search that stopped at an
    // unlisted zone or counted its hours would show up in the results.
    std::vector<SRouteExit> homeExits = {{"ghost", 0, 1}, {"hill", 0, 3}, {"rim", 0, 4}, {"camp", 0, 2}};
    // Put in front of the others, so the longer ways to "dest" are met after the direct one and
    // must not replace its result.
    if (withDirectExit) homeExits.insert(homeExits.begin(), {"dest", 2, 7});
    zones.AddZone(RouteZone("home", CZoneInfo::KindGame, homeExits));
    zones.AddZone(RouteZone("hill", CZoneInfo::KindGame, {{"home", 0, 3}, {"dest", 2, 9}}));
    zones.AddZone(RouteZone("rim", CZoneInfo::KindEdge, {{"dest", 2, 5}}));
    // This is the one way to "dest" that arrives at entrance 1 with 6 hours of its own; the others
    // arrive at entrance 2, so passing "camp" adds a second key to the times.
    zones.AddZone(RouteZone("camp", CZoneInfo::KindBrief, {{"dest", 1, 6}}));
    zones.AddZone(RouteZone("dest", CZoneInfo::KindGame, {{"home", 0, 1}}));
    return zones;
}

TEST(GlobalMapRouteTest, PassesZonesByKindAndStateAndKeepsTheLeastTimePerEntrance) {
    using Times = CGlobalMapRoute::Times;
    // Each row opens or closes the three middle zones and gives the expected hours per entrance of
    // "dest". In the last row "hill" (2), "rim" (0) and "camp" (1) are all passable: entrance 2
    // gets the lesser of 3 and 4 hours, entrance 1 gets 2 hours, and travel takes entrance 1. The
    // second legs of 9, 5 and 6 hours appear nowhere. A direct neighbour is entered as -1, which
    // is less than any of the other times here.
    struct SCase {
        const char* what;
        bool directExit;
        float hill, rim, camp; // "z." states
        bool found;
        Times times;
        float travel;
    } cases[] = {
        {"a direct neighbour costs nothing, whatever its exit's pass time",
         true,
         0,
         1,
         0,
         true,
         {{2, -1}},
         -1},
        {"the direct way wins over longer ones to the same entrance", true, 2, 0, 0, true, {{2, -1}}, -1},
        {"two hops count the first exit only", false, 2, 1, 0, true, {{2, 3}}, 3},
        {"a game zone is passed only at state 2", false, 1, 1, 0, false, {}, 0},
        {"an edge zone is passed unless it is 1", false, 0, 0, 0, true, {{2, 4}}, 4},
        {"an edge zone at 2 too", false, 0, 2, 0, true, {{2, 4}}, 4},
        {"the least time of two ways to one entrance", false, 2, 0, 0, true, {{2, 3}}, 3},
        {"a briefing zone is passed unless it is 0, to its own entrance", false, 0, 1, 2, true, {{1, 2}}, 2},
        {"the lowest entrance is taken for travel", false, 2, 0, 1, true, {{1, 2}, {2, 3}}, 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CMapList zones = RouteZones(c.directExit);
        const std::map<std::string, float> states = {{"hill", c.hill}, {"rim", c.rim}, {"camp", c.camp}};
        // The route asks for zone states through this callback, so no player or variable table is
        // needed. It captures the map by reference, which works because both live until the end of
        // the loop pass.
        CGlobalMapRoute route(zones, [&](std::string_view zone) {
            const auto found = states.find(std::string(zone));
            // "home" and "dest" are not in the map and so count as 0, at which a game zone cannot
            // be passed. The start and the destination are therefore exempt from the state rule.
            return found == states.end() ? 0.0f : found->second;
        });
        EXPECT_EQ(route.Find("home", "dest"), c.found);
        EXPECT_EQ(route.GetTimes(), c.times);
        // When nothing is found the times must be empty, and the travel time is left unchecked.
        if (c.found) {
            EXPECT_FLOAT_EQ(route.TravelTime(), c.travel);
        }
    }
}

TEST(GlobalMapRouteTest, NoWayAndUnknownZonesFindNothing) {
    const CMapList zones = RouteZones(false);
    // Game and edge zones closed at 1, the briefing zone at 0.
    CGlobalMapRoute route(zones, [](std::string_view zone) { return zone == "camp" ? 0.0f : 1.0f; });
    EXPECT_FALSE(route.Find("home", "dest")) << "every zone on the way is closed";
    EXPECT_FALSE(route.Find("nowhere", "dest"));
    // "home" does have an exit to "ghost", so this fails because the destination is missing from
    // the zone list and not for want of a way.
    EXPECT_FALSE(route.Find("home", "ghost"));
    // An exit numbered 0 in the file arrives at entrance -1, which travel never takes.
    CMapList odd;
    // A direct exit gives -1 hours under entrance -1, so the key and the value in the expected
    // times are both -1 for different reasons.
    odd.AddZone(RouteZone("a", CZoneInfo::KindGame, {{"b", -1, 5}}));
    odd.AddZone(RouteZone("b", CZoneInfo::KindGame, {}));
    CGlobalMapRoute oddRoute(odd, [](std::string_view) { return 2.0f; });
    ASSERT_TRUE(oddRoute.Find("a", "b"));
    EXPECT_FLOAT_EQ(oddRoute.TravelTime(), 0.0f);
    // Compared after TravelTime on purpose: by then the times also hold entrance 0 at 0 hours, the
    // entrance and time that travel uses when no exit arrives at 0 or above.
    EXPECT_EQ(oddRoute.GetTimes(), (CGlobalMapRoute::Times{{-1, -1.0f}, {0, 0.0f}}));
}

// ---- "map.txt" positions ----

const char* const kMapText = "## The fixture's zone list and map positions\n"
                             "#ostrel rovire\n"
                             "gm_marker\n"
                             "gm_ring\n"
                             "gm_quest\n"
                             "gm_map\n"
                             "gm_spare\n"
                             "#zone gz1g rovire game\n"
                             "#figure\n"
                             "gm_west\n"
                             "#position\n"
                             "-1.5 0.25 0\n"
                             "#exit\n"
                             "gz2g 1\n"
                             "#passtime\n"
                             "5\n"
                             "#zone gz1 rovire game\n"
                             "#zone gz2g rovire game\n"
                             "#figure\n"
                             "gm_east\n"
                             "#exit\n"
                             "base1 1\n"
                             "#passtime\n"
                             "2\n"
                             "#exit\n"
                             "gz1g 1\n"
                             "#position\n"
                             "1.5 0\n"
                             "#zone base1 rovire brief\n"
                             "#figure\n"
                             "gm_base\n"
                             "#position\n"
                             "2 1 0.5\n"
                             "#zone ez1g rovire edge\n"
                             "#figure\n"
                             "gm_east\n"
                             "#zone Fort rovire game\n"
                             "#figure\n"
                             "gm_base\n"
                             "#position\n"
                             "3 4 5\n"
                             "#zone odd rovire game\n"
                             "#position\n"
                             "abc 1e999 nan 7\n"
                             "#quest wolves\n"
                             "1 2 3\n"
                             "8 16\n"
                             "#quest Bears\n"
                             "4\t5   6\n"
                             "#quest owls\n";

// Reads kMapText through a text manager of its own, with no game running. The text is packed into
// an archive in a temporary folder, since the position readers take their input from the manager
// and not from a string.
class GlobalMapSectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CResWriter writer;
        writer.Add("map.txt", kMapText);
        writer.WriteTo(dir / "map.res");
        ASSERT_TRUE(texts.AddArchive((dir / "map.res").string()));
    }
    // Runs before the members are destroyed, so the texts are released while the folder holding
    // their archive still exists.
    void TearDown() override { texts.Destroy(); }

    CTempDir dir;
    CTextManager texts;
};

TEST_F(GlobalMapSectionsTest, ZonePositionsComeFromTheirOwnBlockWhateverTheCaseOfTheName) {
    // Names must match whole and without regard to case: "gz1" is the start of "gz1g" but must not
    // get its -1.5. A block ends at the next "#zone" header, so "gz1" does not borrow 1.5 from
    // "gz2g" either. For "odd", the word "abc", the overflowing 1e999 and nan each give 0, and the
    // 7 is a fourth word that is not read.
    const struct {
        const char* zone;
        SMapPoint position;
    } cases[] = {
        {"gz1g", {-1.5f, 0.25f, 0}}, {"GZ1G", {-1.5f, 0.25f, 0}},
        {"gz2g", {1.5f, 0, 0}},                             // after its exits; the missing value is 0
        {"gz1", {0, 0, 0}},                                 // no "#position" before the next zone's header
        {"ez1g", {0, 0, 0}},                                // the next zone's "#position" is not its own
        {"Fort", {3, 4, 5}},                                // a capital in the list's own name
        {"fort", {3, 4, 5}},         {"odd", {0, 0, 0}},    // words that are no finite number
        {"missing", {0, 0, 0}},      {"wolves", {0, 0, 0}}, // a quest is no zone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(ReadZoneMapPosition(texts, c.zone), c.position);
        // Checked for names that are not found too, so a failed lookup must close the entry just
        // as a successful one does.
        EXPECT_TRUE(texts.GetEntryText().empty()) << "the entry is closed";
    }
}

TEST_F(GlobalMapSectionsTest, QuestPositionsAreTheLineAfterTheirHeader) {
    // Only the first line after the header counts, so "wolves" ignores its "8 16". Tabs and runs
    // of spaces both separate values, as "Bears" shows. "owls" ends the text with no line to read
    // and "wol" is only part of a name; both give the origin.
    const struct {
        const char* quest;
        SMapPoint position;
    } cases[] = {
        {"wolves", {1, 2, 3}}, {"WOLVES", {1, 2, 3}}, {"Bears", {4, 5, 6}}, {"bears", {4, 5, 6}},
        {"owls", {0, 0, 0}},   {"gz1g", {0, 0, 0}},   {"wol", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quest);
        EXPECT_EQ(ReadQuestMapPosition(texts, c.quest), c.position);
        EXPECT_TRUE(texts.GetEntryText().empty());
    }
    // The key is the header word, one space and the name in lower case; spaces inside the name
    // stay. Searching by this form is what makes the lookups above ignore case.
    EXPECT_EQ(MapSectionKey(texts, "#quest", "Big Bad"), "#quest big bad");
}

TEST(GlobalMapSectionsMissingTest, NoEntryGivesTheOrigin) {
    // No archive is added, so "map.txt" cannot be found at all, and the readers must fall back to
    // zeros instead of failing.
    CTextManager texts;
    EXPECT_EQ(ReadZoneMapPosition(texts, "gz1g"), (SMapPoint{0, 0, 0}));
    EXPECT_EQ(ReadQuestMapPosition(texts, "wolves"), (SMapPoint{0, 0, 0}));
}

// ---- The screen over a running game ----

// A box of the half size moved along x, so two zones stand apart on the map.
std::string ShiftedBox(float half, float dx) {
    SFigSource box = MakeBoxFigSource(half);
    // Each corner holds several x values side by side, and all of them have to move by the same
    // amount or the box would be distorted.
    for (auto& block : box.positions)
        for (auto& corner : block)
            for (float& x : corner.x) x += dx;
    // The centres and bounds are stored apart from the vertices and must move with them; otherwise
    // the figure would claim to be at the origin while its box is drawn elsewhere.
    for (CVector& centre : box.centres) centre.x += dx;
    for (CVector& minimum : box.minima) minimum.x += dx;
    for (CVector& maximum : box.maxima) maximum.x += dx;
    return WriteFig(box);
}

// The global map in a new game standing in "gz1g": the fixture's zone list (its own
// "#zone" blocks hold the map positions), figures for its zones, and the local
// player's variables set by each test.
class GlobalMapScreenTest : public ::testing::Test {
protected:
    // The order matters: the player must exist before its variables are cleared, and the texts
    // must be added before the zone list is loaded from them. The figures are added before any
    // test opens the screen.
    void SetUp() override {
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        // Drops what the new game set, so zones and quests have only the values a test gives them;
        // a variable that is not set reads as state 0.
        Variables().RemoveAll();
        ASSERT_TRUE(harness.AddTexts("globalmap.res", {
                                                          {"map.txt", kMapText},
                                                          {"ostrel rovire", "The Lake Country\nIts text.\n"},
                                                          {"zone gz1g", "The First Shore\n"},
                                                          {"zone gz2g", "The Hills\n"},
                                                          {"quest wolves", "Wolves at the gate\n"},
                                                          {"string save_day", "Day"},
                                                      }));
        // Empties the list the game loaded, so that zone indexes such as 0 for "gz1g" and 1 for
        // "gz2g" depend on kMapText alone.
        GetMapList().Clear();
        ASSERT_TRUE(GetMapList().Load(Texts(), "map.txt"));
        CResWriter figures;
        figures.Add("gm_west.fig", ShiftedBox(0.6f, -1.5f));
        figures.Add("gm_east.fig", ShiftedBox(0.6f, 1.5f));
        figures.Add("gm_base.fig", ShiftedBox(0.5f, 0));
        figures.Add("gm_quest.fig", ShiftedBox(0.5f, 0));
        for (const char* name : {"gm_marker.fig", "gm_ring.fig", "gm_map.fig"})
            figures.Add(name, ShiftedBox(0.3f, 0));
        figures.WriteTo(harness.WorkFolder() / "globalmap_figures.res");
        harness.Client().GetFigureManager()->AddArchive(
            (harness.WorkFolder() / "globalmap_figures.res").string().c_str());
        // Records save requests in place of writing files, and reports success. The setter hands
        // back the handler that was installed before, which TearDown needs.
        savedHandler = SetSaveByNameHandler([this](std::string_view slot, bool autosave) {
            saves.emplace_back(std::string(slot), autosave);
            return true;
        });
        savedAutosave = GetSettings().autosave;
    }
    void TearDown() override {
        // The recording handler captures this fixture, so it must be replaced before the fixture
        // is destroyed; a later save would otherwise call into a dead object.
        SetSaveByNameHandler(savedHandler);
        GetSettings().autosave = savedAutosave;
    }

    CTextManager& Texts() { return *harness.Client().GetTextManager(); }
    CVariableTable& Variables() { return harness.Client().GetLocalPlayer()->GetVariables(); }

    // The interface manager takes ownership, and the returned pointer is only for looking. After
    // opening another screen, tests work with the new pointer and leave the old one alone. The
    // default previous screen, 1, counts as arriving from a zone.
    CGlobalMapScreen* Open(int32_t previousScreen = 1) {
        auto screen = std::make_unique<CGlobalMapScreen>(&ui, previousScreen);
        CGlobalMapScreen* raw = screen.get();
        ui.ActivateScreen(std::move(screen));
        return raw;
    }
    // The interface point where a map point is drawn.
    static std::pair<int32_t, int32_t> ScreenPoint(const CGlobalMapScreen& screen, const SMapPoint& point) {
        // Uses the screen's own orientation and placement functions with its current turn angle,
        // so the point follows the map if it is turned.
        const CVector p =
            CGlobalMapScreen::PlaceOnMap(CGlobalMapScreen::MapOrientation(screen.GetTurnAngle()), point);
        // Perspective division onto an 800 by 600 interface with its centre at (400, 300). Both
        // axes use the scale 400, so shapes keep their proportions: a point with x/z equal to the
        // tangent lands at x = 800, and one with x/z = 0 at x = 400. The cast drops the fraction.
        return {static_cast<int32_t>((p.x / p.z / CI3DFigure::kScreenTangent + 1) * 400),
                static_cast<int32_t>(p.y / p.z / CI3DFigure::kScreenTangent * 400 + 300)};
    }

    CInterfaceHarness harness;
    // Bound to the harness's manager, so harness has to be declared, and thus constructed, before
    // this member.
    CInterface3D& ui = harness.Manager();
    std::vector<std::pair<std::string, bool>> saves;
    CSaveByNameHandler savedHandler;
    // TearDown also runs when an assertion has ended SetUp early, and then this is the value it
    // writes back.
    int32_t savedAutosave = 1;
};

TEST_F(GlobalMapScreenTest, TheFactoryBuildsTheMapOfTheCurrentZonesOstrel) {
    Variables().Set("z.gz1g", 2);
    // 30.5 hours are one full day of 24 and 6.5 hours more. Days count from 1, so the date line
    // reads day 2, 6:30.
    Variables().Set("gtime", 30.5f);
    ui.SetScreen(4);
    auto* screen = dynamic_cast<CGlobalMapScreen*>(ui.GetTopScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->GetOstrelName(), "rovire");
    // The text entry has a second line, "Its text."; only the first line serves as the title.
    EXPECT_EQ(screen->GetOstrelTitle(), "The Lake Country");
    EXPECT_EQ(screen->GetCurrentPosition(), (SMapPoint{-1.5f, 0.25f, 0}));
    EXPECT_EQ(screen->GetDateLine(), "Day  2,  6:30");
    // Game zones with a figure, in list order; "gz1" has none and "ez1g" is an edge.
    ASSERT_EQ(screen->GetZones().size(), 3u);
    EXPECT_EQ(screen->GetZones()[0].name, "gz1g");
    EXPECT_EQ(screen->GetZones()[0].state, 2);
    EXPECT_EQ(screen->GetZones()[0].title, "The First Shore");
    EXPECT_EQ(screen->GetZones()[1].name, "gz2g");
    EXPECT_EQ(screen->GetZones()[2].name, "Fort");
    EXPECT_EQ(screen->GetZones()[2].title, "") << "no text entry";
    // Lets the interface run for two frames, to see that the screen stays on top by itself and
    // does not close or get replaced.
    harness.Frame();
    harness.Frame();
    EXPECT_EQ(ui.GetTopScreen(), screen);
}

// The map itself, the ring and the marker over the current zone stand tilted with the
// zones from the start, not face-on until the player first turns the map: the names
// painted on the map lie under their zones' tiles only then.
TEST_F(GlobalMapScreenTest, TheMapAndTheCurrentZoneMarkersStandTiltedWithTheZonesFromTheStart) {
    CGlobalMapScreen* screen = Open();
    const CQuaternion tilted = CGlobalMapScreen::MapOrientation(0);
    // A fatal assertion inside a lambda leaves only the lambda, so one missing figure does not
    // stop the checks on the others. The floats are compared exactly, which holds only while the
    // screen places its figures through the same two functions.
    const auto expectPlaced = [&](const char* what, const CI3DFigure* figure, const SMapPoint& point) {
        SCOPED_TRACE(what);
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ((std::vector<float>{figure->m_localOrientation.w, figure->m_localOrientation.x,
                                      figure->m_localOrientation.y, figure->m_localOrientation.z}),
                  (std::vector<float>{tilted.w, tilted.x, tilted.y, tilted.z}));
        const CVector at = CGlobalMapScreen::PlaceOnMap(tilted, point);
        EXPECT_EQ((std::vector<float>{figure->m_localPosition.x, figure->m_localPosition.y,
                                      figure->m_localPosition.z}),
                  (std::vector<float>{at.x, at.y, at.z}));
    };
    expectPlaced("the map", screen->GetMap(), {0, 0, 0});
    expectPlaced("the ring", screen->GetRing(), screen->GetCurrentPosition());
    // Zone figures stand at the origin, unlike the ring, because their geometry already carries
    // their place on the map.
    expectPlaced("a zone", screen->GetZoneFigure(0), {0, 0, 0});
    ASSERT_NE(screen->GetMarker(), nullptr);
    const CQuaternion& marker = screen->GetMarker()->m_localOrientation;
    EXPECT_EQ((std::vector<float>{marker.w, marker.x, marker.y, marker.z}),
              (std::vector<float>{tilted.w, tilted.x, tilted.y, tilted.z}));
    // The map's north edge is drawn above its south edge, and its west to the left.
    const auto [northX, northY] = ScreenPoint(*screen, {0, 3, 0});
    const auto [southX, southY] = ScreenPoint(*screen, {0, -3, 0});
    const auto [westX, westY] = ScreenPoint(*screen, {-4, 0, 0});
    EXPECT_LT(northY, southY);
    EXPECT_LT(westX, northX);
    EXPECT_EQ(northX, southX);
    EXPECT_GT(westY, northY);
}

TEST_F(GlobalMapScreenTest, NoCampHidesTheCampAndNamesItsOwnTutorial) {
    for (const float noCamp : {0.0f, 1.0f}) {
        SCOPED_TRACE(noCamp);
        Variables().Set("i.nocamp", noCamp);
        CGlobalMapScreen* screen = Open();
        ASSERT_NE(screen->GetCampButton(), nullptr);
        const bool camp = noCamp != 1.0f;
        EXPECT_EQ(screen->GetCampButton()->m_visible, camp ? 1 : 0);
        EXPECT_STREQ(screen->GetTutorialName(), camp ? "global_map" : "global_map_nocamp");
        // Clears any wait for the server left from before, so that the check after the click sees
        // only what the click caused.
        ui.SetWaitingForServer(false);
        // The camp's zone exists and is clicked in both passes. With the button hidden the click
        // must do nothing, so hiding the picture alone would not be enough.
        const platform::SRect& r = screen->GetZone(CGlobalMapScreen::kZoneCamp)->GetRect();
        ui.OnLButtonDown(1, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // Going to the camp withdraws the party: the screens wait for the server.
        EXPECT_EQ(ui.IsCloseAllRequested(), camp);
        ui.SetWaitingForServer(false);
    }
}

TEST_F(GlobalMapScreenTest, ArrivalSaveOnlyWhenArrivingByTravelWithAutosaveOn) {
    struct SCase {
        const char* what;
        int32_t previousScreen;
        bool loadedState;
        int32_t autosave;
        bool saved;
    } cases[] = {
        {"arrival from a zone", 1, false, 1, true},
        {"back from the camp", CGlobalMapScreen::kCampScreenId, false, 1, false},
        {"a saved game standing on the map was loaded", 1, true, 1, false},
        {"autosave is off", 1, false, 0, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        saves.clear();
        GetSettings().autosave = c.autosave;
        // A non-empty stream is how the screen learns that it was opened from a saved game. The
        // stream is emptied in each pass so that only the third case looks like a load.
        CMemoryStream& state = ui.GetStateStream();
        state.Reset();
        if (c.loadedState) state.WriteUInt32(0);
        Open(c.previousScreen);
        if (c.saved)
            EXPECT_EQ(saves, (std::vector<std::pair<std::string, bool>>{{"saveb", true}}));
        else
            EXPECT_TRUE(saves.empty());
        EXPECT_EQ(state.GetSize(), 0u) << "a loaded screen state is used up";
    }
    // The map's own share of a saved game is one 32-bit zero.
    CGlobalMapScreen* screen = Open(CGlobalMapScreen::kCampScreenId);
    ui.GetStateStream().Reset();
    screen->SaveScreenState();
    EXPECT_EQ(ui.GetStateStream().GetSize(), 4u);
}

// A quest variable is "q.", the zone, a dot and the quest. The comparison with 1 is exact, so
// 0.99999 and 2 both fail. "deep.sub" is left out for its extra dot, and "gz1gx" is another zone
// whose name merely starts with "gz1g". No "z." state is set, so markers do not depend on the zone
// being open.
TEST_F(GlobalMapScreenTest, QuestMarkersOnlyForQuestsActiveAtExactlyOne) {
    Variables().Set("q.gz1g.wolves", 1.0f);
    Variables().Set("q.gz1g.Bears", 1.0f);
    Variables().Set("q.gz1g.done", 2.0f);
    Variables().Set("q.gz1g.almost", 0.99999f);
    Variables().Set("q.gz1g.deep.sub", 1.0f);
    Variables().Set("q.gz1gx.other", 1.0f);
    Variables().Set("q.gz2g.owls", 1.0f);
    CGlobalMapScreen* screen = Open();
    const auto& quests = screen->GetQuests();
    ASSERT_EQ(quests.size(), 3u);
    // "wolves" was set first, yet "Bears" leads: the order is not that of setting. The quests of
    // the first zone come before those of the second, and the zone field is an index into
    // GetZones.
    EXPECT_EQ(quests[0].name, "Bears");
    EXPECT_EQ(quests[0].zone, 0);
    EXPECT_EQ(quests[0].position, (SMapPoint{4, 5, 6})) << "a capital still finds its section";
    EXPECT_EQ(quests[1].name, "wolves");
    EXPECT_EQ(quests[1].position, (SMapPoint{1, 2, 3}));
    EXPECT_EQ(quests[1].title, "Wolves at the gate");
    EXPECT_EQ(quests[2].name, "owls");
    EXPECT_EQ(quests[2].zone, 1);
    EXPECT_EQ(quests[2].position, (SMapPoint{0, 0, 0}));
    ASSERT_NE(screen->GetQuestFigure(0), nullptr);
    EXPECT_FLOAT_EQ(screen->GetQuestFigure(0)->GetScale(), 0.3f);
}

// A marker without its place in "map.txt" stands at the origin, and the entry's author is
// told on standard error which zone or quest lacks it; a section with missing values is
// there, and whole sections are not mentioned.
TEST_F(GlobalMapScreenTest, AZoneOrQuestWithoutItsSectionIsToldOnStandardError) {
    struct SCase {
        const char* what;
        const char* zone;
        const char* quest;
        std::vector<std::string> told;
    };
    const SCase cases[] = {
        {"all placed", "gz1g", "q.gz1g.wolves", {}},
        {"a quest section without values", "gz1g", "q.gz1g.owls", {}},
        {"no quest section", "gz1g", "q.gz1g.lost", {"\"#quest lost\""}},
        {"no position in the current zone's block", "gz1", "q.gz1g.wolves", {"\"#position\"", "\"gz1\""}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the quest of the previous pass, whose warning would otherwise be repeated in
        // this one.
        Variables().RemoveAll();
        Variables().Set(c.quest, 1.0f);
        // Set before opening, because the screen looks up the current zone's position while it is
        // being built.
        harness.Client().GetLocalPlayer()->GetParty().zoneName = c.zone;
        // The capture spans only the opening. It is ended before the pointer is asserted, so a
        // failing assertion cannot leave standard error redirected.
        testing::internal::CaptureStderr();
        CGlobalMapScreen* screen = Open();
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_NE(screen, nullptr);
        // Only mentions of "map.txt" are ruled out; other output on standard error does not fail
        // the case.
        if (c.told.empty()) EXPECT_EQ(told.find("map.txt"), std::string::npos) << told;
        for (const std::string& part : c.told) {
            EXPECT_NE(told.find("\"map.txt\""), std::string::npos) << told;
            EXPECT_NE(told.find(part), std::string::npos) << told;
        }
    }
}

TEST_F(GlobalMapScreenTest, TheHitMapDrawsEachZoneInItsOwnFlatGrey) {
    CGlobalMapScreen* screen = Open();
    auto* device3D =
        dynamic_cast<platform::CHeadlessGfxDevice3D*>(harness.Renderer().GetDevice()->GetDevice3D());
    ASSERT_NE(device3D, nullptr);
    // Opening the screen may already have drawn, so the records are emptied to leave only the
    // calls of RedrawHitMap.
    device3D->ClearRecords();
    screen->RedrawHitMap();
    // Cleared to black (no zone), then only the three zone figures, untextured, zone i
    // in the grey 16 i + 24 over all its vertices.
    std::vector<uint32_t> greys;
    bool cleared = false;
    for (const platform::SGfx3DRecord& record : device3D->Records()) {
        if (record.call == platform::EGfx3DCall::Clear) {
            cleared = true;
            // The mask drops the alpha byte; only the colour has to be black.
            EXPECT_EQ(record.args[2] & 0xFFFFFF, 0);
        }
        // A texture call before the first zone is drawn is accepted, since it may be the one that
        // takes the texture off. Once a grey has been recorded, any further texture call fails.
        if (record.call == platform::EGfx3DCall::SetTexture && !greys.empty()) ADD_FAILURE() << "a texture";
        if (record.call != platform::EGfx3DCall::DrawIndexedPrimitive) continue;
        // The record keeps vertices as raw bytes, so they are copied into a vector of the real
        // vertex type and not read through a cast pointer.
        std::vector<STLVertex> vertices(record.vertices.size() / sizeof(STLVertex));
        std::memcpy(vertices.data(), record.vertices.data(), vertices.size() * sizeof(STLVertex));
        ASSERT_FALSE(vertices.empty());
        for (const STLVertex& v : vertices) EXPECT_EQ(v.diffuse, vertices[0].diffuse);
        greys.push_back(vertices[0].diffuse);
    }
    EXPECT_TRUE(cleared);
    // The greys are 24, 40 and 56, or 0x18, 0x28 and 0x38, repeated in red, green and blue under
    // full alpha. Comparing the whole list also proves one draw call per zone, in list order.
    EXPECT_EQ(greys, (std::vector<uint32_t>{0xFF181818u, 0xFF282828u, 0xFF383838u}));
    // The figures get their own look back: a zone at state 0 keeps its colour.
    for (size_t i = 0; i < 3; ++i) {
        const CI3DFigure* figure = screen->GetZoneFigure(i);
        EXPECT_EQ((std::vector<float>{figure->m_colour[0], figure->m_colour[1], figure->m_colour[2]}),
                  (std::vector<float>{1, 1, 1}));
        EXPECT_EQ(figure->m_visible, 1);
    }
}

// Fills the hit-test surface around an interface point with a grey, as the hit map
// drawing leaves it.
void PaintHit(CGlobalMapScreen& screen, std::pair<int32_t, int32_t> point, uint32_t grey) {
    const auto packed = ((grey >> 3) << 11) | ((grey >> 2) << 5) | (grey >> 3);
    // The hit surface has half the interface's resolution: interface point (200, 300) is pixel
    // (100, 150), and the patch reaches 3 pixels to each side of it.
    const int32_t x = point.first / 2, y = point.second / 2;
    screen.GetHitSurface()->GetSurface()->Fill({x - 3, y - 3, x + 3, y + 3}, packed);
}

TEST_F(GlobalMapScreenTest, TheHitMapTellsZonesApartByGreyLevel) {
    Variables().Set("z.gz1g", 2);
    Variables().Set("z.gz2g", 1);
    CGlobalMapScreen* screen = Open();
    ASSERT_NE(screen->GetHitSurface(), nullptr);
    const std::pair<int32_t, int32_t> west{200, 300}, east{600, 300}, fort{400, 200}, dark{100, 500},
        beyond{700, 100};
    // Zone i is drawn at 16 i + 24, so 24, 40 and 56 stand for zones 0, 1 and 2. By the same rule
    // 72 would be zone 3, which does not exist here, and 8 lies below the first zone.
    PaintHit(*screen, west, 24);
    PaintHit(*screen, east, 40);
    PaintHit(*screen, fort, 56);
    PaintHit(*screen, dark, 8);
    PaintHit(*screen, beyond, 72);
    EXPECT_EQ(screen->HitZone(west.first, west.second), 0);
    EXPECT_EQ(screen->HitZone(east.first, east.second), 1);
    // "Fort" has no state set and is still reported: HitZone looks only at the grey, and the state
    // is considered later, when hovering or clicking.
    EXPECT_EQ(screen->HitZone(fort.first, fort.second), 2);
    EXPECT_EQ(screen->HitZone(dark.first, dark.second), -1) << "below 16 is no zone";
    EXPECT_EQ(screen->HitZone(beyond.first, beyond.second), -1) << "beyond the zone count";
    EXPECT_EQ(screen->HitZone(400, 450), -1) << "black";

    // Hovering a zone names it in the info panel and lights it in the highlight colour.
    ui.OnMouseMove(0, east.first, east.second);
    EXPECT_EQ(screen->GetHoveredName(), "gz2g");
    EXPECT_TRUE(screen->GetInfoSurface()->IsVisible());
    const float* colour = screen->GetZoneFigure(1)->m_colour;
    EXPECT_EQ((std::vector<float>{colour[0], colour[1], colour[2]}), (std::vector<float>{0, 1, 0}));
    // A zone at state 2 is drawn at half brightness, and hovered in half the highlight.
    ui.OnMouseMove(0, west.first, west.second);
    EXPECT_EQ(screen->GetHoveredName(), "gz1g");
    colour = screen->GetZoneFigure(0)->m_colour;
    EXPECT_EQ((std::vector<float>{colour[0], colour[1], colour[2]}), (std::vector<float>{0, 0.5f, 0}));
    // Leaving a zone must give its own colour back; "gz2g" is at state 1, so that is full
    // brightness.
    colour = screen->GetZoneFigure(1)->m_colour;
    EXPECT_EQ((std::vector<float>{colour[0], colour[1], colour[2]}), (std::vector<float>{1, 1, 1}));
    ui.OnMouseMove(0, dark.first, dark.second);
    EXPECT_EQ(screen->GetHoveredName(), "");
    EXPECT_FALSE(screen->GetInfoSurface()->IsVisible());
}

// The hit-test surface is only read: shown, it would be stretched over the whole map
// and hide it behind its flat grey zones.
TEST_F(GlobalMapScreenTest, TheHitSurfaceIsReadButNeverShown) {
    CGlobalMapScreen* screen = Open();
    CInterfaceSurface* hit = screen->GetHitSurface();
    ASSERT_NE(hit, nullptr);
    EXPECT_FALSE(hit->IsVisible());
    screen->RedrawHitMap();
    // Showing everything on the screen must skip this surface, while the date surface checked
    // below does come back.
    screen->ApplyVisibility(true);
    EXPECT_FALSE(hit->IsVisible()) << "shown again as when a child screen closes";
    EXPECT_TRUE(screen->GetDateSurface()->IsVisible());
    PaintHit(*screen, {200, 300}, 24);
    EXPECT_EQ(screen->HitZone(200, 300), 0) << "still read";
}

TEST_F(GlobalMapScreenTest, AZoneAtStateZeroIsNeitherHoveredNorOpened) {
    Variables().Set("z.gz1g", 2);
    CGlobalMapScreen* screen = Open();
    const std::pair<int32_t, int32_t> east{600, 300};
    PaintHit(*screen, east, 40);
    // Makes sure the pointer really is over "gz2g", so that the missing hover and click below are
    // due to its state 0 and not to a missed hit.
    ASSERT_EQ(screen->HitZone(east.first, east.second), 1);
    ui.OnMouseMove(0, east.first, east.second);
    EXPECT_EQ(screen->GetHoveredName(), "");
    ui.OnLButtonDown(1, east.first, east.second);
    // The manager gets an update before the top screen is compared, here and after the second
    // click, so a screen change requested by the click has had its turn.
    ui.Update();
    EXPECT_EQ(ui.GetTopScreen(), screen) << "no objectives opened";
    // The open zone opens its objectives as the travel dialog.
    const std::pair<int32_t, int32_t> west{200, 300};
    PaintHit(*screen, west, 24);
    ui.OnLButtonDown(1, west.first, west.second);
    ui.Update();
    EXPECT_NE(ui.GetTopScreen(), screen);
    EXPECT_STREQ(ui.GetTopScreen()->GetTutorialName(), "quest_global_map");
}

// "gz2g" has an exit to "base1", a briefing zone at state 2, which makes it a target. The link
// runs both ways by index: the target's zone field is 1 for "gz2g", and that zone's link is 0 for
// the first target.
TEST_F(GlobalMapScreenTest, BasesOfOpenZonesAreTravelTargetsLinkedToTheirZone) {
    Variables().Set("z.gz1g", 2);
    Variables().Set("z.gz2g", 2);
    Variables().Set("z.base1", 2);
    CGlobalMapScreen* screen = Open();
    ASSERT_EQ(screen->GetTargets().size(), 1u);
    EXPECT_EQ(screen->GetTargets()[0].name, "base1");
    EXPECT_EQ(screen->GetTargets()[0].zone, 1);
    EXPECT_EQ(screen->GetTargets()[0].position, (SMapPoint{2, 1, 0.5f}));
    EXPECT_EQ(screen->GetZones()[1].link, 0);
    EXPECT_EQ(screen->GetZoneCount(), 4u) << "the target's screen zone follows the three buttons";
    // The base's zone stands around its marker's screen point.
    const auto base = ScreenPoint(*screen, {2, 1, 0.5f});
    const platform::SRect& r = screen->GetZone(CGlobalMapScreen::kZoneFirstTarget)->GetRect();
    // The clickable area starts 20 to the left of the marker's point and ends 10 below it, so a
    // change of the projection moves both together.
    EXPECT_EQ(r.left, base.first - 20);
    EXPECT_EQ(r.bottom, base.second + 10);

    // "gz2g" stays at 2, so only the base's own state decides here. The targets are looked up on a
    // newly opened screen, not on the one built before the change.
    Variables().Set("z.base1", 1);
    EXPECT_TRUE(Open()->GetTargets().empty()) << "a base not yet open";
}

} // namespace
