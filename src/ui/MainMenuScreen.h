#pragma once

#include <cstdint>
#include <string_view>

#include "core/Math.h"
#include "ui/InterfaceScreen.h"
#include "ui/MessageBox.h"

class CObject3D;

// The first screen of the game, built by SetScreen id 2 over the main menu zone: the
// zone's scene flies along its camera path and six invisible zones over objects of
// the scene are the buttons. Hovering a button makes the scene object (map object
// key 2) play that button's animation; clicking opens the difficulty dialog, the
// load list, the options, the credits or the multiplayer character screen, or ends
// the program. Opened at night with its weather flag, the scene rains and shows
// random lightning until six o'clock.
class CMainMenuScreen : public CInterfaceScreen {
public:
    enum : int32_t {
        kZoneNewGame = 0,
        kZoneLoadGame = 1,
        kZoneExitGame = 2,
        kZoneOptions = 3,
        kZoneCredits = 4,
        kZoneMultiplayer = 5,
        kZoneCount = 6,
    };
    static constexpr int32_t kQuitBoxId = 0x10000;
    static constexpr int32_t kDifficultyId = 0x20000;
    static constexpr int32_t kCreditsClosed = static_cast<int32_t>(0xCCCCCCCCu);
    static constexpr int32_t kSceneObjectKey = 2;
    // The numbered animation the scene object plays while the pointer is on a zone.
    static constexpr uint32_t kHoverAnimations[kZoneCount] = {1, 3, 5, 7, 11, 9};
    static constexpr uint32_t kIdleAnimationState = 0x80590000;
    static constexpr float kMenuBorderFog = 6.0f;
    static constexpr platform::SRect kVersionRect{100, 480, 780, 600};
    static constexpr uint32_t kVersionColour = 0xA7D7E4;

    explicit CMainMenuScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

    void CreateScreen() override;
    void DestroyScreen() override;
    // The world, then the interface over a cleared depth buffer.
    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void OnChildClosed(int32_t result) override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    int32_t GetHoveredZone() const { return m_hoveredZone; }
    bool HasWeather() const { return m_weather; }
    bool IsDaytime() const { return m_daytime; }
    float GetSavedBorderFog() const { return m_savedBorderFog; }

    // The lightning test runs at most once per 100 ms of the tick count, process-wide;
    // this lets the next Update test at once.
    static void ResetLightningClock();

protected:
    // A strike from the sky point to the ground point (the game flow's lightning).
    virtual void StrikeLightning(const CVector& skyPoint, const CVector& groundPoint);

private:
    // The version line at the bottom right, drawn on its own surface.
    void BuildVersionText();
    void UpdateLightning(int32_t hour);
    // Moves the scene object's animation on by the time since the last frame.
    void AdvanceSceneAnimation();
    [[nodiscard]] static CObject3D* FindSceneObject();

    int32_t m_hoveredZone = -1;
    bool m_weather = false;
    bool m_daytime = false;
    float m_previousHour = 0;
    float m_savedBorderFog = 0;
    uint32_t m_sceneClock = 0; // the wall clock at the last frame, 0 before the first
};

// The new game's difficulty question over the main menu: two ticked rows (the first
// "difficulty_easy" gives level 1, the second "difficulty_hard" level 0, preselected),
// a tip, OK and Cancel. OK sets the level in effect and closes with id | 1; Cancel
// closes with id | 2 and changes nothing.
class CDifficultyScreen : public CMessageBoxScreen {
public:
    enum : int32_t { kZoneOk = 0, kZoneCancel = 1, kZoneFirstRow = 2, kZoneSecondRow = 3 };
    enum : int32_t { kFigureFirstBox = 0, kFigureSecondBox = 1 };
    // The ticked look of a check box lies 23 texture pixels above the plain one.
    static constexpr float kTickedOffset = -0.08984375f;

    CDifficultyScreen(CInterface3D* owner, std::string_view titleKey, std::string_view textKey,
                      int32_t resultId)
        : CMessageBoxScreen(owner, titleKey, textKey, resultId, kOk | kOkCancel, 1) {}

    void CreateScreen() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    int32_t GetSelectedLevel() const { return m_selectedLevel; }
    // The panel's top and height in interface units, set by CreateScreen.
    int32_t GetPanelTop() const { return m_panelTop; }
    int32_t GetPanelHeight() const { return m_panelHeight; }

private:
    void Select(int32_t level);
    void Accept();
    void Refuse();

    int32_t m_selectedLevel = 0;
    int32_t m_panelTop = 0;
    int32_t m_panelHeight = 0;
};
