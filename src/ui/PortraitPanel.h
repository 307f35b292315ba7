#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Math.h"
#include "ui/BattlePanels.h"

class CI3DFigure;
class CTexture;
class CUnit;

// The row of hero portraits at the bottom centre of the battle screen: one per unit of
// the screen's own-unit list (and, in a network game, one grey one per hero of another
// player that this client does not see), each a living 3D face over its picture with two
// gauges, a frame, a red damage flash, expressions and small head movements. Clicking a
// portrait clicks its unit; while the screen waits for a kick or ban choice, a click
// names that portrait's player.
class CPortraitPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{250, 440, 550, 600};
    // Head motions.
    static constexpr int32_t kMotionNone = 0, kMotionNod = 1, kMotionShake = 2, kMotionGlance = 3;
    // Expression modes: 1 lasts 4 s, 2 (hurt) 2 s.
    static constexpr int32_t kExpressionPleased = 1, kExpressionHurt = 2;

    struct SPortrait {
        int32_t unitKey = -1;
        int32_t lastHitPoints = 0;
        float flash = 0;
        CQuaternion baseOrientation;
        CQuaternion currentOrientation;
        CQuaternion selectionTilt;
        bool selectedMark = false;
        int32_t headMotion = kMotionNone;
        float headTimer = 0;
        CQuaternion glanceTarget;
        float glanceSpeed = 0;
        std::string pictureName;
        // The picture loaded into the portrait's place, with its expression suffix.
        std::string shownPicture;
        int32_t expression = 0;
        int32_t expressionMode = 0;
        float expressionTimer = 0;
        std::string modelPart;
        std::string headPart;
        float bodyValue = 0;
        bool otherPlayer = false;
        int32_t playerId = -1;
        // Where it stands and what shows it.
        float left = 0;
        float right = 0;
        CTexture* texture = nullptr;
        int32_t placeX = 0;
        int32_t placeY = 0;
        CI3DFigure* face = nullptr;
        CI3DFigure* lifeGauge = nullptr;
        CI3DFigure* secondGauge = nullptr;
        CI3DFigure* frame = nullptr;
        CI3DFigure* flashQuad = nullptr;
        // What the first and second gauge show, 0..1.
        float lifeFraction = 0;
        float secondFraction = 0;
    };

    CPortraitPanel(CInterface3D* owner, CBattleScreen* screen, bool network);
    ~CPortraitPanel() override;

    // Builds every portrait again from the screen's own-unit list (and the other players'
    // heroes); wide widens the first portrait of a network game.
    void Rebuild(bool wide);
    // Selection look of portrait index: mark on and tilted by (π/2) / 7 about -x, or off.
    void SetSelected(int32_t index, bool on);
    // Starts a head motion after a random delay of up to 0.3 s.
    void SetHeadMotion(int32_t index, int32_t mode);
    void SetExpression(int32_t index, int32_t mode);

    void Update() override;
    // One frame of dt seconds (0 while the client world is paused).
    void Advance(float dt);
    // Draws the faces with the depth outside their window filled nearest, so that the
    // heads never poke out of the row, then gives the depth back.
    bool Draw(CVisualizator* renderer) override;

    void ResetInput() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;

    size_t GetPortraitCount() const { return m_portraits.size(); }
    const SPortrait& GetPortrait(size_t index) const { return m_portraits[index]; }
    // The portrait of an own unit, -1 when none shows it.
    [[nodiscard]] int32_t FindPortrait(int32_t unitKey) const;
    CI3DFigure* GetMarker() const { return m_marker; }
    bool IsNetwork() const { return m_network; }
    // Screen rectangles (pixels) around the faces' window whose depth Draw fills.
    std::vector<platform::SRect> GetDepthMaskRects() const;

    // The u of a gauge's right texture edge for a fraction.
    static float GaugeRightU(float fraction) { return (fraction * 64 + 9) / 256 + 1.0f / 512; }

private:
    void AddPortrait(const std::string& figureName, const std::string& pictureName, bool otherPlayer,
                     bool wide);
    void AddMarker();
    // Loads the picture (with its expression suffix when it exists) into the place.
    void ShowPicture(SPortrait& portrait, int32_t expression);
    void SetGauge(CI3DFigure* gauge, float left, float right, float fraction, float vTop, float vBottom);
    void StepHeadMotion(SPortrait& portrait, float dt, CQuaternion& head);
    // The own unit of portrait index (its key still in the screen's list), or null.
    CUnit* UnitOf(const SPortrait& portrait) const;
    int32_t PortraitAt(int32_t x, int32_t y) const;
    void ReleaseCapture();

    bool m_network = false;
    std::vector<SPortrait> m_portraits;
    CI3DFigure* m_marker = nullptr;
    // The face textures after the panel's picture, four faces each.
    std::vector<CTexture*> m_faceTextures;
    // Set while a press on an own unit's portrait holds the mouse.
    bool m_captured = false;
};
