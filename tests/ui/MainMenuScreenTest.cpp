#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ApplicationState.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "figures/Animation.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "platform/MovieDecoder.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Visualizator.h"
#include "support/AdbWriter.h"
#include "support/InterfaceHarness.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/SeededRandom.h"
#include "ui/CreditsScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MPCharacterScreen.h"
#include "ui/MainMenuScreen.h"
#include "ui/OptionsScreen.h"
#include "ui/SaveLoadScreen.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr int32_t kKeyEnter = 13;
constexpr int32_t kKeyEscape = 27;
constexpr const char* kMenuSounds[] = {"buttons\\menu\\stone.wav", "buttons\\menu\\ok.wav",
                                       "buttons\\messbox\\ok.wav", "buttons\\messbox\\cancel.wav"};
struct SMenuPoint {
    int32_t x, y;
};

// The scene object's idle entry is 50 frames long; numbered animation n is 100 + n.
constexpr uint32_t kIdleLength = 50;

std::string SceneAnimations() {
    CAdbWriter adb;
    adb.Add({.name = "idle", .stateMask = CMainMenuScreen::kIdleAnimationState, .length = kIdleLength});
    for (uint32_t n : {1u, 3u, 5u, 7u, 9u, 11u})
        adb.Add({.name = "idle", .stateMask = CAdbWriter::Mask(0, 0, 1, n, 2), .length = 100 + n});
    const std::vector<uint8_t> bytes = adb.Build();
    return {bytes.begin(), bytes.end()};
}

// The main menu in the harness: texts, the menu's sounds, and on request the zone's
// scene object (map object key 2, the sample model "hero" with the menu's numbered
// animations).
class MainMenuScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTable = MenuRectTable();
        ui.AddTexts("menu_texts.res", {{"string version_name", "Version 1.0"},
                                       {"string option_difficulty", "Difficulty"},
                                       {"string difficulty_easy", "Easy"},
                                       {"string difficulty_hard", "Hard"},
                                       {"tip option_difficulty", "Choose how hard the fights are.\r\n"},
                                       {"string quit", "Quit"},
                                       {"string quit_msg", "Leave the game?"}});
        ui.AddToneSounds("menu_sounds.res", kMenuSounds);
        // The character list switches to the network database and back.
        WriteSampleDatabaseArchive(ui.WorkFolder() / "database.res");
        WriteSampleDatabaseArchive(ui.WorkFolder() / "databaseLMP.res");
        CResWriter database;
        database.Add("hero.adb", SceneAnimations());
        const std::string path = (ui.WorkFolder() / "menu_models.res").string();
        database.WriteTo(path);
        Objects().AddArchive(path.c_str());
        CMainMenuScreen::ResetLightningClock();
        // Movies are played (not skipped by the "Video" setting) and only noted: the
        // opener finds none, so each one ends at once.
        savedVideo = std::exchange(GetSettings().video, 1);
        savedOpener = platform::SetMovieOpener([this](std::string_view path) {
            movies.emplace_back(path);
            return std::unique_ptr<platform::IMovieDecoder>();
        });
    }
    void TearDown() override {
        platform::SetMovieOpener(savedOpener);
        GetSettings().video = savedVideo;
        MenuRectTable() = savedTable;
        GetSettings().spareDifficultyLevel = 0;
    }
    // The movies opened since the last call, as paths.
    std::vector<std::string> TakeMovies() { return std::exchange(movies, {}); }
    std::string CdMovie(const char* name) { return ui.Flow().GetCdRomPath() + "Movies\\" + name; }

    CMapObjectManager& Objects() { return *ui.Client().GetMapObjectManager(); }

    CObject3D* AddSceneObject() {
        auto* object = dynamic_cast<CObject3D*>(Objects().NewInstant(CMapObjectManager::kBuilding, 2));
        if (!object) return nullptr;
        scene.Assign(object);
        object->SetModel("hero", {}, 1);
        return object;
    }
    // The length of the entry the scene object plays; 0 for none.
    uint32_t Playing() const {
        auto* object = static_cast<CObject3D*>(scene.Get());
        const SAnimationEntry* entry = object->GetAnimationSystem()->GetCurrentEntry();
        return entry ? entry->length : 0;
    }

    CMainMenuScreen* OpenMenu() {
        ui.Manager().SetScreen(2);
        ui.Manager().Update();
        return dynamic_cast<CMainMenuScreen*>(ui.Manager().GetTopScreen());
    }

    std::vector<std::string> TakeSounds() {
        std::vector<std::string> names;
        CSoundManager* sound = ui.Client().GetSoundManager();
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = sound->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            sound->StopSound(voice.soundId);
        }
        return names;
    }

    static SMenuPoint Centre(int32_t zone) {
        const SMenuRect& r = MenuRectTable()[static_cast<size_t>(zone)];
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void ClickZone(int32_t zone) {
        const SMenuPoint p = Centre(zone);
        ui.Manager().OnLButtonDown(0, p.x, p.y);
    }
    void Key(int32_t key) {
        ui.Manager().OnKeyDown(key, 1, 0);
        ui.Manager().Update();
    }
    bool QuitPosted() {
        platform::SMessage message;
        for (int i = 0; i < 100; ++i)
            if (!ui.Window().GetMessage(message)) return true;
        return false;
    }

    CInterfaceHarness ui;
    std::array<SMenuRect, 11> savedTable{};
    CObjectRef scene;
    int32_t savedVideo = 0;
    platform::MovieOpener savedOpener;
    std::vector<std::string> movies;
};

// The zones take the table's rectangles by index, whatever their places on screen:
// here the six lie bottom to top, and each click opens what its index stands for.
TEST_F(MainMenuScreenTest, ZonesFollowTheMenuTableOrder) {
    for (size_t i = 0; i < 6; ++i) {
        const int32_t top = 460 - 60 * static_cast<int32_t>(i);
        MenuRectTable()[i] = {100 + 10 * static_cast<int32_t>(i), top, 300, top + 40};
    }
    CMainMenuScreen* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetZoneCount(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const SMenuRect& r = MenuRectTable()[i];
        const SMenuPoint p = Centre(static_cast<int32_t>(i));
        EXPECT_EQ(menu->ZoneAt(p.x, p.y), static_cast<int32_t>(i));
        EXPECT_EQ(menu->ZoneAt(r.left - 1, p.y), -1) << i;
    }

    struct SCase {
        int32_t zone;
        const char* what;
        std::function<bool(CInterfaceScreen*)> opened;
        bool pausesServer;
    };
    const SCase cases[] = {
        {CMainMenuScreen::kZoneNewGame, "difficulty",
         [](CInterfaceScreen* s) {
             auto* box = dynamic_cast<CDifficultyScreen*>(s);
             return box && box->GetResultId() == CMainMenuScreen::kDifficultyId &&
                    box->GetTitle() == "Difficulty";
         },
         true},
        {CMainMenuScreen::kZoneLoadGame, "load list",
         [](CInterfaceScreen* s) { return dynamic_cast<CSaveLoadScreen*>(s) != nullptr; }, true},
        {CMainMenuScreen::kZoneOptions, "options",
         [](CInterfaceScreen* s) {
             auto* options = dynamic_cast<COptionsScreen*>(s);
             return options && !options->IsFromEscapeMenu();
         },
         true},
        {CMainMenuScreen::kZoneCredits, "credits",
         [](CInterfaceScreen* s) {
             auto* credits = dynamic_cast<CCreditsScreen*>(s);
             return credits && credits->IsFromMenu() && credits->GetMovieName() == "Titles";
         },
         false}, // the credits let the world run again over the menu
        {CMainMenuScreen::kZoneMultiplayer, "character list",
         [](CInterfaceScreen* s) { return dynamic_cast<CMPCharacterScreen*>(s) != nullptr; }, true},
    };
    for (const SCase& c : cases) {
        TakeSounds();
        ClickZone(c.zone);
        ASSERT_EQ(ui.Manager().GetScreenCount(), 2u) << c.what;
        EXPECT_TRUE(c.opened(ui.Manager().GetTopScreen())) << c.what;
        EXPECT_EQ(ui.Flow().IsServerPaused(), c.pausesServer) << c.what;
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\menu\\ok.wav"}) << c.what;
        Key(kKeyEscape);
        ASSERT_EQ(ui.Manager().GetTopScreen(), menu) << c.what << " closes with Esc";
        EXPECT_FALSE(ui.Flow().IsServerPaused()) << c.what;
        EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone) << c.what;
    }

    EXPECT_EQ(TakeMovies(), std::vector<std::string>{CdMovie("Titles.bik")})
        << "the credits' background movie; no other zone plays a movie";

    // ExitGame asks nothing: the (missing) exit movie is skipped and the program quits.
    SetQuitAllowed(true);
    ClickZone(CMainMenuScreen::kZoneExitGame);
    EXPECT_EQ(ui.Manager().GetScreenCount(), 1u);
    EXPECT_EQ(TakeMovies(), std::vector<std::string>{CdMovie("Exit.bik")});
    EXPECT_TRUE(QuitPosted());
    SetQuitAllowed(false);
}

// Esc asks with the quit box; its Esc cancels only the box, its OK quits.
TEST_F(MainMenuScreenTest, EscapeAsksWithTheQuitBox) {
    CMainMenuScreen* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    SetQuitAllowed(true);
    Key(kKeyEscape);
    auto* box = dynamic_cast<CMessageBoxScreen*>(ui.Manager().GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CMainMenuScreen::kQuitBoxId);
    EXPECT_EQ(box->GetTitle(), "Quit");
    EXPECT_EQ(box->GetText(), "Leave the game?");
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel);
    Key(kKeyEscape);
    EXPECT_EQ(ui.Manager().GetTopScreen(), menu);
    EXPECT_FALSE(QuitPosted());
    EXPECT_EQ(TakeMovies(), std::vector<std::string>{});

    Key(kKeyEscape);
    Key(kKeyEnter);
    EXPECT_EQ(TakeMovies(), std::vector<std::string>{CdMovie("Exit.bik")});
    EXPECT_TRUE(QuitPosted());
    SetQuitAllowed(false);
}

// Moving over the zones plays the scene object's animation of the zone and the stone
// sound, only when the hovered zone changes; leaving every zone plays the idle entry.
TEST_F(MainMenuScreenTest, HoverPlaysTheZonesAnimationOnlyWhenTheZoneChanges) {
    ASSERT_NE(AddSceneObject(), nullptr);
    CMainMenuScreen* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    TakeSounds();

    struct SStep {
        int32_t zone; // -1: a point outside every zone
        bool plays;
        uint32_t length; // the entry then playing
    };
    const SStep steps[] = {
        {CMainMenuScreen::kZoneNewGame, true, 101},
        {CMainMenuScreen::kZoneNewGame, false, 101},
        {CMainMenuScreen::kZoneCredits, true, 111},
        {CMainMenuScreen::kZoneMultiplayer, true, 109},
        {-1, true, kIdleLength},
        {-1, false, kIdleLength},
        {CMainMenuScreen::kZoneOptions, true, 107},
        {CMainMenuScreen::kZoneExitGame, true, 105},
        {CMainMenuScreen::kZoneLoadGame, true, 103},
    };
    int step = 0;
    for (const SStep& s : steps) {
        // Two different points of a zone, so that a repeated zone is a real move.
        const SMenuPoint p = s.zone >= 0 ? Centre(s.zone) : SMenuPoint{20 + step, 20};
        menu->OnMouseMove(0, p.x + step % 2, p.y);
        EXPECT_EQ(menu->GetHoveredZone(), s.zone) << "step " << step;
        EXPECT_EQ(Playing(), s.length) << "step " << step;
        const std::vector<std::string> sounds = TakeSounds();
        EXPECT_EQ(sounds,
                  s.plays ? std::vector<std::string>{"buttons\\menu\\stone.wav"} : std::vector<std::string>{})
            << "step " << step;
        ++step;
    }
}

TEST_F(MainMenuScreenTest, WithoutTheSceneObjectHoverDoesNothing) {
    CMainMenuScreen* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    TakeSounds();
    const SMenuPoint p = Centre(CMainMenuScreen::kZoneOptions);
    menu->OnMouseMove(0, p.x, p.y);
    EXPECT_EQ(menu->GetHoveredZone(), -1);
    EXPECT_TRUE(TakeSounds().empty());
}

// The difficulty dialog: OK untouched sets level 0, the first row 1; Cancel leaves the
// level in effect as it was; only OK starts a new game, after the intro.
TEST_F(MainMenuScreenTest, DifficultyDialogSetsTheLevelInEffect) {
    struct SCase {
        const char* what;
        std::vector<int32_t> clicks; // dialog zones, in order
        std::optional<int32_t> key;
        int32_t level;
        bool newGame;
    };
    const SCase cases[] = {
        {"OK untouched", {CDifficultyScreen::kZoneOk}, {}, 0, true},
        {"first row", {CDifficultyScreen::kZoneFirstRow, CDifficultyScreen::kZoneOk}, {}, 1, true},
        {"first then second row",
         {CDifficultyScreen::kZoneFirstRow, CDifficultyScreen::kZoneSecondRow, CDifficultyScreen::kZoneOk},
         {},
         0,
         true},
        {"Enter after the first row", {CDifficultyScreen::kZoneFirstRow}, kKeyEnter, 1, true},
        {"Cancel", {CDifficultyScreen::kZoneFirstRow, CDifficultyScreen::kZoneCancel}, {}, 7, false},
        {"Esc", {CDifficultyScreen::kZoneFirstRow}, kKeyEscape, 7, false},
    };
    for (const SCase& c : cases) {
        CMainMenuScreen* menu = OpenMenu();
        ASSERT_NE(menu, nullptr) << c.what;
        GetSettings().spareDifficultyLevel = 7;
        GetSettings().difficultyLevel = 5;
        ClickZone(CMainMenuScreen::kZoneNewGame);
        TakeMovies();
        auto* dialog = dynamic_cast<CDifficultyScreen*>(ui.Manager().GetTopScreen());
        ASSERT_NE(dialog, nullptr) << c.what;
        EXPECT_EQ(dialog->GetSelectedLevel(), 0) << c.what;
        EXPECT_FLOAT_EQ(dialog->GetFigure(CDifficultyScreen::kFigureSecondBox)->m_textureOffset[1],
                        CDifficultyScreen::kTickedOffset);
        TakeSounds();
        for (int32_t zone : c.clicks) {
            const CInterfaceZone* z = dialog->GetZone(static_cast<size_t>(zone));
            const platform::SRect& r = z->GetRect();
            dialog->OnLButtonDown(0, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        }
        if (c.key) dialog->OnKeyDown(*c.key, 1, 0);
        // The ticks show the choice the dialog holds.
        if (ui.Manager().GetTopScreen() == dialog) {
            const bool first = dialog->GetSelectedLevel() == 1;
            EXPECT_FLOAT_EQ(dialog->GetFigure(CDifficultyScreen::kFigureFirstBox)->m_textureOffset[1],
                            first ? CDifficultyScreen::kTickedOffset : 0.0f);
            EXPECT_FLOAT_EQ(dialog->GetFigure(CDifficultyScreen::kFigureSecondBox)->m_textureOffset[1],
                            first ? 0.0f : CDifficultyScreen::kTickedOffset);
        }
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{c.newGame ? "buttons\\messbox\\ok.wav"
                                                                   : "buttons\\messbox\\cancel.wav"})
            << c.what;
        ui.Manager().Update();
        EXPECT_EQ(ui.Manager().GetTopScreen(), menu) << c.what;
        EXPECT_EQ(GetSettings().spareDifficultyLevel, c.level) << c.what;
        EXPECT_EQ(GetSettings().difficultyLevel, 5) << c.what << ": the stored setting stays";
        EXPECT_EQ(ui.Flow().GetPendingAction(),
                  c.newGame ? CGameFlow::kActionNewGame : CGameFlow::kActionNone)
            << c.what;
        EXPECT_EQ(IsScreenReady(), !c.newGame) << c.what << ": nothing is drawn until the game's screen";
        // OK plays the intro before the new game is asked for; Cancel plays nothing.
        EXPECT_EQ(TakeMovies(),
                  c.newGame ? std::vector<std::string>{CdMovie("Intro.bik")} : std::vector<std::string>{})
            << c.what;
        // The new game starts, leaving no request for the next case.
        if (c.newGame) ui.Flow().RunPendingAction();
        SetScreenReady(true);
    }
}

// The dialog's panel is centred in the top 550 units around its title, rows and tip.
TEST_F(MainMenuScreenTest, DifficultyDialogLaysOutAroundItsTexts) {
    ASSERT_NE(OpenMenu(), nullptr);
    ClickZone(CMainMenuScreen::kZoneNewGame);
    auto* dialog = dynamic_cast<CDifficultyScreen*>(ui.Manager().GetTopScreen());
    ASSERT_NE(dialog, nullptr);
    const int32_t top = dialog->GetPanelTop(), height = dialog->GetPanelHeight();
    EXPECT_GT(height, 108) << "the title and the tip take room";
    EXPECT_EQ(top, (550 - height) / 2);
    ASSERT_EQ(dialog->GetZoneCount(), 4u);
    const platform::SRect ok = dialog->GetZone(CDifficultyScreen::kZoneOk)->GetRect();
    const platform::SRect cancel = dialog->GetZone(CDifficultyScreen::kZoneCancel)->GetRect();
    EXPECT_EQ(ok.left, 263);
    EXPECT_EQ(ok.top, top + height + 26);
    EXPECT_EQ(ok.bottom, top + height + 74);
    EXPECT_EQ(cancel.left, 463);
    const platform::SRect first = dialog->GetZone(CDifficultyScreen::kZoneFirstRow)->GetRect();
    const platform::SRect second = dialog->GetZone(CDifficultyScreen::kZoneSecondRow)->GetRect();
    EXPECT_EQ(second.top - first.top, 24);
    EXPECT_EQ(first.right - first.left, 21);
    EXPECT_LT(first.left, 400) << "the boxes stand left of the middle by half the texts' width";
    EXPECT_EQ(dialog->GetFigureCount(), 6u);
}

// Leaving the credits rebuilds the version line once; other children leave it alone.
TEST_F(MainMenuScreenTest, VersionTextIsRebuiltOnceAfterTheCredits) {
    CMainMenuScreen* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetSurfaceCount(), 1u);
    // Right-aligned in its surface: the text's pixels lie at the right end only.
    auto textColumns = [&] {
        CInterfaceSurface* surface = menu->GetSurface(0);
        int32_t leftmost = 1000, rightmost = -1;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 680; ++x)
                if (surface->GetPixel(x, y) != 0) {
                    leftmost = std::min(leftmost, x);
                    rightmost = std::max(rightmost, x);
                }
        return std::pair{leftmost, rightmost};
    };
    const auto [left, right] = textColumns();
    EXPECT_GT(left, 500);
    EXPECT_GT(right, 640);

    for (int round = 0; round < 2; ++round) {
        ClickZone(CMainMenuScreen::kZoneCredits);
        EXPECT_EQ(menu->GetSurfaceCount(), 0u) << "the credits hide the version line";
        Key(kKeyEscape);
        ASSERT_EQ(ui.Manager().GetTopScreen(), menu);
        EXPECT_EQ(menu->GetSurfaceCount(), 1u);
        ClickZone(CMainMenuScreen::kZoneOptions);
        Key(kKeyEscape);
        EXPECT_EQ(menu->GetSurfaceCount(), 1u) << "other children rebuild nothing";
    }
    EXPECT_EQ(textColumns(), (std::pair{left, right}));
}

// While shown the menu holds the border fog at 6 and gives the setting back after.
TEST_F(MainMenuScreenTest, BorderFogIsTheMenusWhileItIsShown) {
    GetSettings().borderFogDistance = 9.5f;
    ui.Manager().panelOpen = {true, true, false};
    CMainMenuScreen* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FLOAT_EQ(GetSettings().borderFogDistance, 6.0f);
    EXPECT_FLOAT_EQ(menu->GetSavedBorderFog(), 9.5f);
    EXPECT_EQ(ui.Manager().panelOpen, (std::array<bool, 3>{}));
    ui.Manager().SetScreen(5);
    EXPECT_FLOAT_EQ(GetSettings().borderFogDistance, 9.5f);
}

// The menu flies the camera along "MainMenu.cam" while it is shown; leaving it ends the
// flight, so that the zone entered next is seen from where it places the camera (its
// first frames and its autosave picture would otherwise show the menu's view).
TEST_F(MainMenuScreenTest, TheMenusCameraFlightEndsWithTheMenu) {
    CCamera camera;
    ui.Client().SetCamera(&camera);
    ASSERT_NE(OpenMenu(), nullptr);
    camera.SetPath({{0, 0, {10, 20, 30}, {}}, {100, 0, {10, 120, 30}, {}}});
    camera.StartPlayback(ui.Flow().GetClientTime());
    EXPECT_TRUE(ui.Flow().IsCameraPlaying());
    ui.Manager().SetScreen(5);
    EXPECT_FALSE(ui.Flow().IsCameraPlaying());
    ui.Client().SetCamera(nullptr);
}

// The world moves only its units' animations on: the menu moves its scene object's
// animation on itself, by the wall clock at one frame per 67 ms, while the game is
// paused too.
TEST_F(MainMenuScreenTest, TheSceneObjectsAnimationRunsByTheWallClock) {
    CObject3D* scene = AddSceneObject();
    ASSERT_NE(scene, nullptr);
    CMainMenuScreen* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ui.Manager().Update();
    const SMenuPoint p = Centre(CMainMenuScreen::kZoneNewGame);
    menu->OnMouseMove(0, p.x, p.y);
    ASSERT_EQ(Playing(), 101u);
    const CAnimationSystem2* animation = scene->GetAnimationSystem();
    EXPECT_FLOAT_EQ(animation->GetTime(), 0.0f);
    ui.Flow().SetServerPaused(true);
    for (const auto& [elapsed, frames] : {std::pair{670u, 10.0f}, {335u, 15.0f}, {0u, 15.0f}}) {
        ui.Clock().Advance(elapsed);
        ui.Manager().Update();
        EXPECT_NEAR(animation->GetTime(), frames, 0.01f) << elapsed << " ms on";
    }
}

// A menu whose strikes are noted instead of struck.
class CNotingMainMenu : public CMainMenuScreen {
public:
    using CMainMenuScreen::CMainMenuScreen;
    std::vector<std::pair<CVector, CVector>> strikes;

protected:
    void StrikeLightning(const CVector& sky, const CVector& ground) override {
        strikes.emplace_back(sky, ground);
    }
};

// Lightning: at most one test per 100 ms of the tick count; each test draws a value
// and strikes when it is 4 modulo 41, from four more draws. Only a menu opened at
// night with its weather flag, while the hour is below 6 and the renderer draws.
TEST_F(MainMenuScreenTest, LightningFollowsTheDrawsAtNightWithWeather) {
    // A seed whose first draw (the weather flag) is odd.
    uint32_t seed = 1;
    for (;; ++seed) {
        SeedGlobalRandom(seed);
        if (CIsaacRandom::Global().Next() & 1) break;
    }
    ui.Server().SetTimeOfDay(2.0f);
    SeedGlobalRandom(seed);
    auto owned = std::make_unique<CNotingMainMenu>(&ui.Manager());
    CNotingMainMenu* menu = owned.get();
    ui.Manager().ActivateScreen(std::move(owned));
    ASSERT_TRUE(menu->HasWeather());
    ASSERT_FALSE(menu->IsDaytime());
    EXPECT_EQ(ui.Server().GetWeatherKind(), 1) << "rain at night";
    EXPECT_FLOAT_EQ(ui.Server().GetWeatherIntensity(), 20.0f);

    size_t expectedStrikes = 0;
    uint32_t nextTest = 0;
    for (int frame = 0; frame < 3000; ++frame) {
        const uint32_t now = platform::GetTickCount();
        CIsaacRandom expected = CIsaacRandom::Global();
        const size_t before = menu->strikes.size();
        menu->Update();
        if (now < nextTest) {
            EXPECT_EQ(menu->strikes.size(), before) << "tested within 100 ms, frame " << frame;
        } else {
            nextTest = now + 100;
            if (expected.Next() % 41 == 4) {
                ASSERT_EQ(menu->strikes.size(), before + 1) << frame;
                const uint32_t r[4] = {expected.Next(), expected.Next(), expected.Next(), expected.Next()};
                const auto& [sky, ground] = menu->strikes.back();
                EXPECT_NEAR(sky.x, r[0] / 2147483648.0 * 10, 1e-4);
                EXPECT_NEAR(sky.y, r[1] / 2147483648.0 * 30, 1e-4);
                EXPECT_FLOAT_EQ(sky.z, 17.0f);
                EXPECT_NEAR(ground.x, sky.x + r[2] / 2147483648.0 * 2 - 2, 1e-4);
                EXPECT_NEAR(ground.y, sky.y + r[3] / 2147483648.0 * 2 - 2, 1e-4);
                EXPECT_FLOAT_EQ(ground.z, 1.0f);
                ++expectedStrikes;
            } else {
                EXPECT_EQ(menu->strikes.size(), before) << frame;
            }
        }
        ui.Clock().Advance(35);
    }
    EXPECT_EQ(menu->strikes.size(), expectedStrikes);
    EXPECT_GT(expectedStrikes, 5u);

    // Nothing while the renderer does not draw, and nothing from six o'clock.
    const size_t struck = menu->strikes.size();
    ui.Renderer().SetActive(false);
    for (int frame = 0; frame < 300; ++frame, ui.Clock().Advance(100)) menu->Update();
    ui.Renderer().SetActive(true);
    ui.Server().SetTimeOfDay(6.0f);
    for (int frame = 0; frame < 300; ++frame, ui.Clock().Advance(100)) menu->Update();
    EXPECT_EQ(menu->strikes.size(), struck);
    EXPECT_EQ(ui.Server().GetWeatherKind(), 1);
    // At seven the sky clears; at midnight the rain comes back.
    ui.Server().SetTimeOfDay(7.0f);
    menu->Update();
    EXPECT_EQ(ui.Server().GetWeatherKind(), 0);
    ui.Server().SetTimeOfDay(0.5f);
    menu->Update();
    EXPECT_EQ(ui.Server().GetWeatherKind(), 1);
}

// A menu opened in daylight never lightens, also when night falls; nor does a menu
// opened at night without its weather flag.
TEST_F(MainMenuScreenTest, NoLightningFromADaylightMenuOrWithoutWeather) {
    uint32_t oddSeed = 1, evenSeed = 1;
    for (;; ++oddSeed) {
        SeedGlobalRandom(oddSeed);
        if (CIsaacRandom::Global().Next() & 1) break;
    }
    for (;; ++evenSeed) {
        SeedGlobalRandom(evenSeed);
        if (!(CIsaacRandom::Global().Next() & 1)) break;
    }
    struct SCase {
        const char* what;
        uint32_t seed;
        float openedAt;
    };
    for (const SCase& c : {SCase{"daylight", oddSeed, 12.0f}, SCase{"no weather", evenSeed, 2.0f}}) {
        ui.Server().SetTimeOfDay(c.openedAt);
        SeedGlobalRandom(c.seed);
        auto owned = std::make_unique<CNotingMainMenu>(&ui.Manager());
        CNotingMainMenu* menu = owned.get();
        ui.Manager().ActivateScreen(std::move(owned));
        ui.Server().SetTimeOfDay(2.0f);
        for (int frame = 0; frame < 2000; ++frame, ui.Clock().Advance(100)) menu->Update();
        EXPECT_TRUE(menu->strikes.empty()) << c.what;
    }
}

} // namespace
