#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/BattlePanels.h"
#include "ui/PanelSlide.h"

class CI3DFigure;
class CInterfaceSurface;
class CTexture;
class CUnit;

// The round map in the top-right corner of the battle screen: the zone's map picture
// around the camera's target, a zoomable disc in the middle and the whole map at zoom 1
// behind it, markers for the units the player sees, lights, exits and (network games)
// the second key list, a heading arrow, and a column of buttons that slide the panel
// away, zoom and turn the camera north. A click on the map moves the camera there.
//
// Geometry is in minimap units of 80 interface pixels, origin at the disc's centre
// (700, 80) plus the slide offset, v pointing down the screen; all arithmetic stays in
// 32-bit floats so that the marker and disc thresholds fall where they are meant to.
class CMinimapPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{615, 0, 800, 165};
    static constexpr int32_t kRadius = 80;
    static constexpr int32_t kSlideDistance = 180;
    static constexpr size_t kFigureCount = 12;
    static constexpr size_t kDiscVertices = 16;
    // Figures by role, in creation order.
    enum EFigure : size_t {
        kFigureSquare = 0,
        kFigureDisc = 1,
        kFigureMarkers = 2,
        kFigureSquareBacking = 3,
        kFigureButtonBacking = 4,
        kFigureSlideArrow = 5,
        kFigureZoomIn = 6,
        kFigureZoomOut = 7,
        kFigureRim = 8,
        kFigureFrame = 9,
        kFigureHeadingArrow = 10,
        kFigureHeadingButton = 11,
    };
    // Zones by role, in creation order.
    enum EZone : int32_t {
        kZoneSlide = 0,
        kZoneDisc = 1,
        kZoneSquare = 2,
        kZoneZoomIn = 3,
        kZoneZoomOut = 4,
        kZoneHeading = 5,
        kZonePanel = 6,
    };
    // Marker colours: the texel pair each marker vertex takes.
    enum EMarkerColour : uint16_t { kMarkerOwn = 0, kMarkerOther = 1, kMarkerHostile = 2, kMarkerLight = 3 };

    struct SPoint {
        float x = 0;
        float y = 0;
        bool operator==(const SPoint&) const = default;
    };

    CMinimapPanel(CInterface3D* owner, CBattleScreen* screen);
    ~CMinimapPanel() override;

    // Lays the panel out for the player's zone; zoom is the saved one (clamped to the
    // maximum only), retracted the manager's saved flag.
    void Init(float zoom, bool retracted);
    // Moves figures, surface and zones 1 to 6 by the slide offset.
    void ApplySlideOffset();
    void Update() override;
    // One frame of the given length (Update with the last frame's duration).
    void Advance(float seconds);
    // View centre and heading from the camera, heading arrow, disc and square.
    void UpdateMapView();
    // Rebuilds the marker figure from the lists of the client world.
    void UpdateMarkers();

    SPoint MapToMinimap(float x, float y, bool zoomed) const;
    SPoint MinimapToMap(float u, float v, bool zoomed) const;
    SPoint MapToTexture(float x, float y) const { return {x / m_mapSize, y / m_mapSize}; }
    SPoint TextureToMap(float u, float v) const { return {u * m_mapSize, v * m_mapSize}; }

    void RefreshZoomButtons();
    // The slide button: sling sound, slide direction negated, sliding on.
    void ToggleSlide();
    // The heading button: click sound, camera heading 0, turn indicator for 0.5 s.
    void ResetHeading();

    void ResetInput() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;

    // Clips the polygon to [0, width] x [0, height], one border at a time (x >= 0, y >= 0,
    // x <= width, y <= height); scratch is reused storage.
    static void ClipToRectangle(std::vector<SPoint>& polygon, std::vector<SPoint>& scratch, float width,
                                float height);

    float GetZoom() const { return m_zoom; }
    float GetMaxZoom() const { return m_maxZoom; }
    float GetMapWidth() const { return m_mapWidth; }
    float GetMapHeight() const { return m_mapHeight; }
    const std::string& GetMapPictureName() const { return m_pictureName; }
    SPoint GetViewCentre() const { return {m_centreX, m_centreY}; }
    SPoint GetHeading() const { return {m_headingX, m_headingY}; }
    // The disc's polygon as last clipped, in world units.
    const std::vector<SPoint>& GetDiscPolygon() const { return m_clip; }
    bool IsRetracted() const { return m_slide.IsRetracted(); }
    bool IsSliding() const { return m_slide.sliding; }
    int32_t GetSlideOffset() const { return m_slide.offset; }
    int32_t GetZoomButtonMode() const { return m_zoomButtonMode; }
    float GetTurnIndicatorTime() const { return m_turnIndicator; }
    // A figure by role; null when it could not be made (a missing figure file).
    CI3DFigure* GetPanelFigure(size_t role) const { return role < kFigureCount ? m_parts[role] : nullptr; }
    CInterfaceSurface* GetCentreDot() const { return m_dot; }
    size_t GetMarkerCount() const { return m_markerCount; }

private:
    // The marker figure with room for count markers of four vertices each.
    void ResizeMarkers(size_t count);
    // Marker index's vertices at these positions with one colour (hidden: all zero).
    void SetMarker(size_t index, const std::array<SPoint, 4>& corners, uint16_t colour);
    void HideMarker(size_t index);
    // A square (or a diamond) at the marker's place on the disc or in the square's
    // corners; hidden when neither shows it.
    void PlacePointMarker(size_t index, float x, float y, bool diamond, uint16_t colour);
    bool IsHostile(const CUnit& unit, uint32_t playerBit, bool hostileZone) const;
    void RebuildDisc();
    void RebuildSquare();
    void ReleaseCapture();

    std::array<CI3DFigure*, kFigureCount> m_parts{};
    CInterfaceSurface* m_dot = nullptr;
    CTexture* m_mapTexture = nullptr;
    std::string m_pictureName;
    float m_centreX = 0, m_centreY = 0;
    float m_headingX = 0, m_headingY = 1;
    float m_mapWidth = 32, m_mapHeight = 32;
    float m_mapSize = 32;
    float m_scale = 2.0f / 32;
    float m_zoom = 1;
    float m_maxZoom = 1.6f;
    std::array<SPoint, kDiscVertices> m_discTemplate{};
    std::vector<SPoint> m_clip;
    std::vector<SPoint> m_clipScratch;
    CPanelSlide m_slide;
    int32_t m_zoomButtonMode = 0;
    float m_turnIndicator = 0;
    size_t m_markerCount = 0;
};
