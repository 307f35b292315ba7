/*
 * Runs the main menu over a live 3D scene, and the difficulty dialog that leads to a new game.
 * CreateScreen adds zones whose index picks both the hover animation and the click action; the
 * mouse handlers get that index from ZoneAt. Clicks and Esc push child screens, and a child's
 * answer returns as a number to OnChildClosed, which quits, starts the game or restores the menu.
 * Update drives weather, lightning and the scene object's animation each frame. DestroyScreen
 * restores the fog distance CreateScreen saved and ends its camera flight and ambient sounds.
 */
#include "ui/MainMenuScreen.h"

#include <cmath>
#include <memory>
#include <string>

#include "app/ApplicationState.h"
#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "audio/MusicSystem.h"
#include "core/IsaacRandom.h"
#include "figures/Animation.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "platform/Fonts.h"
#include "platform/WindowMessages.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "ui/CreditsScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MPCharacterScreen.h"
#include "ui/OptionsScreen.h"
#include "ui/SaveLoadScreen.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr const char* kMenuHoverSound = "buttons\\menu\\stone.wav";
constexpr const char* kMenuOkSound = "buttons\\menu\\ok.wav";
constexpr const char* kMenuExitMovie = "Movies\\Exit.bik";
constexpr const char* kMenuIntroMovie = "Movies\\Intro.bik";
constexpr const char* kMenuCameraPath = "MainMenu.cam";
constexpr int32_t kMenuEnterKey = 13;
constexpr int32_t kMenuEscapeKey = 27;
constexpr uint8_t kMenuRain = 1;
constexpr uint8_t kMenuClearSky = 0;
constexpr float kMenuRainIntensity = 20.0f;
constexpr uint32_t kLightningPeriod = 100;
// Divisor that scales a 32-bit random value to the range 0 to 2, not 0 to 1; the factors in
// UpdateLightning count on that.
constexpr float kTwoToThe31 = 2147483648.0f;
// Animation frames per millisecond of the scene object's clock (one frame per 67 ms).
constexpr float kSceneFramesPerMillisecond = 0.014925373f;

// When the main menu may next test for lightning, by the tick count.
uint32_t g_nextLightningTest = 0;

// The result starts out as the key, so without a text manager the caller shows the key itself.
std::string MenuText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = GetWorldClient().GetTextManager()) texts->GetString(key, text);
    return text;
}

// Plays the entry as the object's current animation.
void PlayEntry(CObject3D& object, const SAnimationEntry* entry) {
    if (CAnimationSystem2* animation = object.GetAnimationSystem(); animation && entry)
        animation->SetAnimation(entry);
}

// The movie under the CD-ROM folder, blocking; skippable with Esc or Space when asked.
void PlayMenuMovie(const char* name, bool skippable) {
    const int skip = skippable ? 1 : 0;
    PlayMovie(GetGameFlow().GetCdRomPath() + name, 0, skip, skip, 1, 1, 1);
}

} // namespace

// --- main menu ---

void CMainMenuScreen::ResetLightningClock() {
    // No tick count is below 0, so the time check in UpdateLightning passes on its next run.
    g_nextLightningTest = 0;
}

void CMainMenuScreen::CreateScreen() {
    CGameFlow& flow = GetGameFlow();
    m_owner->ResetPanelStates();
    flow.SelectDatabase(false);
    m_hoveredZone = -1;
    m_rect = {0, 0, 800, 600};
    BuildVersionText();
    const auto& rects = MenuRectTable();
    // The order of the table gives each zone its index, and that index must match the kZone
    // constants and the order of kHoverAnimations.
    for (int32_t i = 0; i < kZoneCount; ++i) {
        const SMenuRect& rect = rects[static_cast<size_t>(i)];
        AddZone()->SetRect(rect.left, rect.top, rect.right, rect.bottom);
    }
    flow.PlayStreamingSound(nullptr);
    // Must be read before the menu's own distance is set, or DestroyScreen would restore the
    // menu's value.
    m_savedBorderFog = flow.GetBorderFogDistance();
    flow.SetBorderFogDistance(kMenuBorderFog);
    // The low bit of one random number decides, with even odds, whether this visit to the menu has
    // weather. It stays fixed until the screen is created again.
    m_weather = (CIsaacRandom::Global().Next() & 1) != 0;
    const float hour = flow.GetTimeOfDay();
    // Decided once, at opening. Both ends are excluded: at exactly 7.0 it is neither daytime here
    // nor early enough for the rain below.
    m_daytime = hour > 7.0f && hour < 21.0f;
    // Starts the rain at once only before seven. A menu opened at 22:00 with the flag set stays
    // dry until Update sees the hour turn to 0.
    if (hour < 7.0f && m_weather) flow.SetWeather(kMenuRain, kMenuRainIntensity);
    flow.EnableAmbientSounds();
    flow.PlayCameraPathFile(kMenuCameraPath);
    // Makes the first Update compare against hour 0. Opened at 0:30, it sees no change, and the
    // rain is already set above; opened at 7:10, it sees 7 against 0 and asks for a clear sky.
    m_previousHour = 0;
    if (CMusicSystem* music = GetWorldClient().GetMusic()) music->PlayMainMenu();
}

// Also called when the credits close, because opening them removes all surfaces. The text
// rectangle is relative to the surface: the right edge 675 falls on screen position 775, 5 units
// inside the surface's edge at 780.
void CMainMenuScreen::BuildVersionText() {
    std::unique_ptr<CInterfaceSurface> surface =
        CInterfaceSurface::ConstructFromRect(*m_owner, kVersionRect, CInterfaceSurface::kOverlay);
    if (!surface) return;
    surface->Clear();
    surface->DrawText(MenuText("version_name"), {0, 0, 675, 120}, 2, kVersionColour, platform::kDtRight,
                      false);
    AddSurface(std::move(surface));
}

void CMainMenuScreen::DestroyScreen() {
    CGameFlow& flow = GetGameFlow();
    // The menu's camera flight ends with the menu: a zone entered next places the camera
    // itself, and its first frames (and the autosave's picture) look from there.
    flow.StopCameraPath();
    flow.SetBorderFogDistance(m_savedBorderFog);
    flow.StopAllSamples(true);
    flow.DisableAmbientSounds();
}

bool CMainMenuScreen::Draw(CVisualizator* renderer) {
    GetGameFlow().DrawWorld();
    // The interface draws over the scene, whatever depth the scene left.
    if (CDXDirect3DDevice* device = m_owner->GetDevice()) device->ClearDepth({}, 1.0f);
    return CInterfaceScreen::Draw(renderer);
}

void CMainMenuScreen::Update() {
    CInterfaceScreen::Update();
    CGameFlow& flow = GetGameFlow();
    const float hourOfDay = flow.GetTimeOfDay();
    const auto hour = static_cast<int32_t>(hourOfDay);
    // Compares whole hours, so the weather is set once when the clock enters a new hour and not on
    // every frame: 6.99 to 7.01 counts as a change, 7.01 to 7.5 does not.
    if (hour != static_cast<int32_t>(m_previousHour) && m_weather) {
        // Rain from midnight, clear sky from seven.
        if (hour == 0) flow.SetWeather(kMenuRain, kMenuRainIntensity);
        if (hour == 7) flow.SetWeather(kMenuClearSky, kMenuRainIntensity);
    }
    UpdateLightning(hour);
    m_previousHour = hourOfDay;
    AdvanceSceneAnimation();
}

void CMainMenuScreen::AdvanceSceneAnimation() {
    const uint32_t now = platform::TimeGetTime();
    // The first frame counts as no time at all. Later the unsigned subtraction still gives the
    // right span when the millisecond counter wraps past zero.
    const uint32_t elapsed = m_sceneClock == 0 ? 0 : now - m_sceneClock;
    // Stored before the early return below, so time that passes without a scene object is not
    // added up and played in one jump later. With 67 ms between frames the animation moves on by
    // about one frame, with 16 ms by about 0.24.
    m_sceneClock = now;
    // The world moves only its units' animations on; a scene object of another kind is
    // moved on here, by the wall clock, so that its hover animations play.
    CObject3D* scene = FindSceneObject();
    // A unit is left out because the world already advances it; doing it here as well would count
    // the time twice.
    if (!scene || scene->GetClassId() == CUnit::kClassId) return;
    if (CAnimationSystem2* animation = scene->GetAnimationSystem())
        animation->Advance(static_cast<float>(elapsed) * kSceneFramesPerMillisecond);
}

void CMainMenuScreen::UpdateLightning(int32_t hour) {
    // The daytime flag dates from the opening of the menu, so a menu opened at 20:00 gets no
    // lightning even after midnight. One opened at 22:00 passes the flag but waits for the hour to
    // turn to 0, since 22 is not below 6.
    if (m_daytime || !m_weather || hour >= 6) return;
    const CVisualizator* renderer = GetVisualizator();
    if (!renderer || !renderer->IsActive()) return;
    const uint32_t now = platform::GetTickCount();
    if (now < g_nextLightningTest) return;
    // Set before the random draw, so a failed draw also uses up the period. The value is shared by
    // all instances of the screen, not kept per menu.
    g_nextLightningTest = now + kLightningPeriod;
    CIsaacRandom& random = CIsaacRandom::Global();
    // One remainder out of 41 makes a strike. At ten tests a second that is about one strike every
    // four seconds; slower frames make it rarer.
    if (random.Next() % 41 != 4) return;
    // Each declarator is finished before the next one starts, so the four numbers are drawn in a
    // fixed order. As arguments of one call their order would be unspecified.
    const uint32_t r1 = random.Next(), r2 = random.Next(), r3 = random.Next(), r4 = random.Next();
    // With the divisor of 2^31 the sky point lies at x from 0 to 20 and y from 0 to 60. A draw of
    // 2^30 gives x = 5.
    const float x1 = static_cast<float>(r1) * 10.0f / kTwoToThe31;
    const float y1 = static_cast<float>(r2) * 30.0f / kTwoToThe31;
    // The ground point strays from the sky point by -2 to 2 on each axis: the scaled draw runs
    // from 0 to 4, and 2 is taken off. A draw of 2^31 puts it straight below.
    const float x2 = x1 + static_cast<float>(r3) * 2.0f / kTwoToThe31 - 2.0f;
    const float y2 = y1 + static_cast<float>(r4) * 2.0f / kTwoToThe31 - 2.0f;
    StrikeLightning({x1, y1, 17.0f}, {x2, y2, 1.0f});
}

void CMainMenuScreen::StrikeLightning(const CVector& skyPoint, const CVector& groundPoint) {
    CreateLightningStrike(skyPoint, groundPoint);
}

// Looked up afresh on each call and never kept, so callers have to accept null. Null comes back
// when there is no object manager, when the key is not found, or when the object is not a
// CObject3D.
CObject3D* CMainMenuScreen::FindSceneObject() {
    CMapObjectManager* objects = GetWorldClient().GetMapObjectManager();
    return objects ? dynamic_cast<CObject3D*>(objects->FindInstant(kSceneObjectKey)) : nullptr;
}

void CMainMenuScreen::OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) {
    if (CObject3D* scene = FindSceneObject()) {
        const int32_t zone = ZoneAt(x, y);
        // Acts only when the pointer crosses into or out of a zone; otherwise each mouse move
        // would restart the animation and the sound.
        if (zone != m_hoveredZone) {
            const SAnimationEntry* entry = nullptr;
            if (zone >= 0) {
                // The zone index picks the animation number: zone 4, the credits, plays 11 and
                // zone 5, multiplayer, plays 9. The check for a negative zone keeps the index
                // inside the table.
                entry = scene->FindNumberedAnimation(kHoverAnimations[zone]);
            } else if (CMapObjectManager* objects = GetWorldClient().GetMapObjectManager()) {
                entry = objects->FindAnimationEntry(scene->GetModelName(), kIdleAnimationState);
            }
            // A missing entry leaves the current animation running, but the sound still plays and
            // the zone is still recorded, so the lookup is not repeated on every move.
            PlayEntry(*scene, entry);
            m_owner->PlaySound(kMenuHoverSound, false);
            // Recorded only when the scene object was found. If it appears later, the next move
            // over the same zone still starts the animation.
            m_hoveredZone = zone;
        }
    }
    CInterfaceScreen::OnMouseMove(keyFlags, x, y);
}

void CMainMenuScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    CGameFlow& flow = GetGameFlow();
    switch (ZoneAt(x, y)) {
    case kZoneNewGame:
        m_owner->PlaySound(kMenuOkSound, false);
        m_owner->PushScreen(
            std::make_unique<CDifficultyScreen>(m_owner, "option_difficulty", "", kDifficultyId), true, true);
        break;
    case kZoneLoadGame:
        m_owner->PlaySound(kMenuOkSound, false);
        m_owner->PushScreen(std::make_unique<CSaveLoadScreen>(m_owner, true, false), true, true);
        break;
    case kZoneExitGame:
        // This button quits without asking, while Esc opens a question first. The movie blocks, so
        // the quit request follows only after it has ended.
        PlayMenuMovie(kMenuExitMovie, false);
        RequestQuit(0);
        break;
    case kZoneOptions:
        m_owner->PlaySound(kMenuOkSound, false);
        m_owner->PushScreen(std::make_unique<COptionsScreen>(m_owner, false), true, true);
        break;
    case kZoneCredits:
        // Silences the menu and drops the version text for the credits. OnChildClosed brings the
        // ambient sounds and the text back when it receives kCreditsClosed.
        flow.StopAllSamples(false);
        flow.DisableAmbientSounds();
        m_owner->PlaySound(kMenuOkSound, false);
        RemoveAllSurfaces();
        m_owner->PushScreen(std::make_unique<CCreditsScreen>(m_owner, true, "Titles"), false, true);
        break;
    case kZoneMultiplayer:
        m_owner->ShowNotice(MenuText("reserved_04"));
        // Stays paused while the child screen is open; OnChildClosed lifts the pause whatever
        // result it is given.
        flow.SetServerPaused(true);
        m_owner->PlaySound(kMenuOkSound, false);
        m_owner->PushScreen(std::make_unique<CMPCharacterScreen>(m_owner), true, true);
        break;
    default:
        break;
    }
    // The base class gets every click after the menu's own action, including clicks that hit no
    // zone.
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
}

void CMainMenuScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (virtualKey != kMenuEscapeKey) return;
    m_owner->PushScreen(
        std::make_unique<CMessageBoxScreen>(m_owner, "quit", "quit_msg", kQuitBoxId,
                                            CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 1),
        true, true);
    SetHandled(true);
}

// A result joins the child's id in the high bits with the answer in the low bits: 1 for OK, 2 for
// Cancel. The difficulty dialog thus reports 0x20001 or 0x20002. A Cancel matches none of the
// branches, so the menu simply goes on.
void CMainMenuScreen::OnChildClosed(int32_t result) {
    CGameFlow& flow = GetGameFlow();
    flow.SelectDatabase(false);
    flow.SetServerPaused(false);
    if (result == (kQuitBoxId | 1)) {
        PlayMenuMovie(kMenuExitMovie, false);
        RequestQuit(0);
    } else if (result == (kDifficultyId | 1)) {
        PlayMenuMovie(kMenuIntroMovie, true);
        // Nothing is drawn until the new game's first screen is up.
        SetScreenReady(false);
        flow.RequestNewGame();
    } else if (result == kCreditsClosed) {
        flow.EnableAmbientSounds();
        BuildVersionText();
    }
}

// --- difficulty dialog ---

void CDifficultyScreen::CreateScreen() {
    if (!m_owner) return;
    AddTexture("saveload", 3);
    CInterfaceSurface* surface = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, {200, 100, 600, 500}, CInterfaceSurface::kOverlay));

    // With the calc-rect flag DrawText only returns the wrapped height and draws nothing. The
    // panel's place depends on these heights, so measuring has to come before any drawing.
    const uint32_t measure = platform::kDtWordBreak | platform::kDtCalcRect;
    int32_t titleHeight = 0;
    int32_t tipHeight = 0;
    std::string tip;
    if (CTextManager* texts = GetWorldClient().GetTextManager();
        texts && texts->OpenEntry("tip option_difficulty")) {
        // Line breaks at the end are stripped before measuring, since they could add empty lines
        // to the panel's height.
        texts->ReadText(tip, false);
        texts->CloseEntry();
        while (!tip.empty() && (tip.back() == '\r' || tip.back() == '\n')) tip.pop_back();
    }
    if (surface) {
        titleHeight = surface->DrawText(GetTitle(), {0, 0, 370, 400}, 2, kTitleColour,
                                        measure | platform::kDtCenter, false);
        if (!tip.empty())
            tipHeight = surface->DrawText(tip, {0, 0, 370, 400}, 1, kTextColour, measure, false);
    }
    // The 108 covers the margins and the two rows. With a title of 20 and a tip of 40 the height
    // is 168 and the top 191; the rows start at 241 and 265, the tip runs from 304 to 344, and 15
    // units remain above the bottom at 359.
    const int32_t height = titleHeight + tipHeight + 108;
    const int32_t top = (550 - height) / 2;
    m_panelTop = top;
    m_panelHeight = height;

    const std::string easy = MenuText("difficulty_easy");
    const std::string hard = MenuText("difficulty_hard");
    // Half the width of an average row, used to centre the rows on x = 400. A row is a 21-unit
    // box, a gap of 9 and the label. Labels 60 and 80 wide average 70, so c is 50: the box starts
    // at 350, the label at 380, and an average label ends at 450.
    const int32_t c =
        ((m_owner->GetTextExtent(easy, 2).cx + m_owner->GetTextExtent(hard, 2).cx) / 2 + 30) / 2;
    const int32_t firstRow = top + titleHeight + 30;
    const int32_t secondRow = top + titleHeight + 54;
    if (surface) {
        // The surface lies at (200, 100): screen positions move by that much.
        surface->DrawText(GetTitle(), {15, top + 15 - 100, 385, 400}, 2, kTitleColour,
                          platform::kDtCenter | platform::kDtWordBreak, false);
        surface->DrawText(easy, {230 - c, firstRow - 100, 400, firstRow - 100 + 24}, 2, kTextColour, 0,
                          false);
        surface->DrawText(hard, {230 - c, secondRow - 100, 400, secondRow - 100 + 24}, 2, kTextColour, 0,
                          false);
        if (!tip.empty())
            surface->DrawText(tip, {15, top + titleHeight + 93 - 100, 385, 400}, 1, kTextColour,
                              platform::kDtWordBreak, false);
    }
    // Has to agree with the tick set on the second box below, because Accept stores this value
    // even if no row was clicked.
    m_selectedLevel = 0;

    const auto boxLeft = static_cast<float>(400 - c), boxRight = static_cast<float>(421 - c);
    // The boxes must be the first figures added, since Select finds them by the indices 0 and 1.
    for (const int32_t row : {firstRow, secondRow}) {
        if (CI3DFigure* box = AddShapeFigure())
            box->SetQuad(2.5f, 100.0f, boxLeft, static_cast<float>(row), boxRight,
                         static_cast<float>(row + 21), 209, 55, 230, 76);
    }
    // The offset is a fraction of a 256-pixel texture: -23 / 256 = -0.08984375. It moves the box's
    // source rows from 55-76 up to 32-53.
    if (CI3DFigure* second = GetFigure(kFigureSecondBox)) second->m_textureOffset[1] = kTickedOffset;
    if (CI3DFigure* backing = AddShapeFigure()) {
        backing->m_texture = nullptr;
        backing->m_colour[0] = backing->m_colour[1] = backing->m_colour[2] = 0;
        backing->m_alpha = 0xA0;
        backing->SetQuad(3.0f, 100.0f, 200, static_cast<float>(top), 600, static_cast<float>(top + height), 0,
                         0, 256, 256);
    }
    if (CI3DFigure* frame = AddShapeFigure())
        frame->SetStripFrame(3.0f, 100.0f, 195, static_cast<float>(top - 5), 605,
                             static_cast<float>(top + height + 5), 5.0f, 2, 254, 180, 249);
    // The buttons hang below the panel, 26 units under its bottom edge and 48 high, and the zones
    // reuse the same numbers. A panel ending at 359 puts them at 385 to 433.
    const int32_t buttonTop = top + height + 26, buttonBottom = top + height + 74;
    if (CI3DFigure* ok = AddShapeFigure())
        ok->SetQuad(3.0f, 100.0f, 263, static_cast<float>(buttonTop), 337, static_cast<float>(buttonBottom),
                    81, 2, 155, 50);
    if (CI3DFigure* cancel = AddShapeFigure())
        cancel->SetQuad(3.0f, 100.0f, 463, static_cast<float>(buttonTop), 537,
                        static_cast<float>(buttonBottom), 160, 2, 234, 50);

    // Zones are numbered in the order they are added, so OK, Cancel, first row and second row must
    // keep this order to match the constants OnLButtonDown tests.
    CInterfaceZone* okZone = AddZone();
    okZone->SetRect(263, buttonTop, 337, buttonBottom);
    okZone->SetTooltip(50100, 1, 0);
    CInterfaceZone* cancelZone = AddZone();
    cancelZone->SetRect(463, buttonTop, 537, buttonBottom);
    cancelZone->SetTooltip(50101, 1, 0);
    // Only the 21 by 21 box reacts to a click; the label beside it lies outside the zone.
    AddZone()->SetRect(400 - c, firstRow, 421 - c, firstRow + 21);
    AddZone()->SetRect(400 - c, secondRow, 421 - c, secondRow + 21);
}

// Sets both boxes each time, so ticking one row always unticks the other.
void CDifficultyScreen::Select(int32_t level) {
    m_selectedLevel = level;
    // The first row stands for level 1, the second for level 0.
    if (CI3DFigure* first = GetFigure(kFigureFirstBox))
        first->m_textureOffset[1] = level == 1 ? kTickedOffset : 0;
    if (CI3DFigure* second = GetFigure(kFigureSecondBox))
        second->m_textureOffset[1] = level == 0 ? kTickedOffset : 0;
}

void CDifficultyScreen::Accept() {
    // Stored before the close, because the closing result makes the main menu request the new
    // game.
    GetSettings().spareDifficultyLevel = m_selectedLevel;
    m_owner->PlaySound("buttons\\messbox\\ok.wav", false);
    m_owner->CloseTopScreen(GetResultId() | 1);
}

void CDifficultyScreen::Refuse() {
    m_owner->PlaySound("buttons\\messbox\\cancel.wav", false);
    m_owner->CloseTopScreen(GetResultId() | 2);
}

// Leaves out the message box's own click handler, which would answer zones 0 and 1 a second time.
void CDifficultyScreen::OnLButtonDown(int32_t, int32_t x, int32_t y) {
    switch (ZoneAt(x, y)) {
    case kZoneOk:
        Accept();
        break;
    case kZoneCancel:
        Refuse();
        break;
    case kZoneFirstRow:
        Select(1);
        break;
    case kZoneSecondRow:
        Select(0);
        break;
    default:
        break;
    }
}

void CDifficultyScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    // Calls the interface screen's handler and deliberately passes over the direct parent's: on
    // Enter the message box would run its own Confirm, which closes the dialog without storing the
    // chosen level.
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (IsHandled()) return;
    if (virtualKey == kMenuEnterKey) {
        Accept();
        SetHandled(true);
    } else if (virtualKey == kMenuEscapeKey) {
        Refuse();
        SetHandled(true);
    }
}
