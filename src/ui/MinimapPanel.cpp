/*
 * Draws the battle minimap and turns mouse input on it into camera moves, zooming and sliding.
 * Init builds the zones, figures and map scale; after that Advance runs each frame and changes the
 * zoom, takes centre and heading from the camera, rebuilds the map meshes and then the markers,
 * and moves the panel. That order matters because the meshes and markers share m_centreX,
 * m_centreY, m_scale and m_zoom. The disc shows the map zoomed, while the square behind it shows
 * the unzoomed map. Mouse presses take the owner's capture, and most actions wait for the release.
 */
#include "ui/MinimapPanel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/BaseObject.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/CodePage.h"
#include "platform/Fonts.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

constexpr float kMinimapPi = std::numbers::pi_v<float>;
// Interface position of the disc's centre when the panel is fully out; clicks are measured from
// here.
constexpr float kMinimapCentreX = 700, kMinimapCentreY = 80;
constexpr float kMinimapRadius = static_cast<float>(CMinimapPanel::kRadius);
constexpr float kMinimapArrowDepth = 8.106086f;
constexpr float kMinimapArrowU = 0.22265625f, kMinimapArrowV = 0.140625f;
constexpr const char* kMinimapArrowFigure = "in25arrow";
constexpr const char* kMinimapClickSound = "buttons\\battle\\click.wav";
constexpr const char* kMinimapSlingSound = "buttons\\battle\\sling.wav";
// Factor by which the zoom changes for each second a zoom button is held.
constexpr float kMinimapZoomRate = 2.0625f;
// The wheel multiplies the zoom by the base raised to delta times step. The step is 1/1200, so one
// standard notch of 120 is an exponent of 0.1.
constexpr float kMinimapWheelBase = 2.5f, kMinimapWheelStep = 0.00083333335f;
constexpr float kMinimapTurnSeconds = 0.5f;
// Squared radii (minimap units) of what the disc shows: unit arrows, point markers on
// the disc, and point markers in the square's corners.
constexpr float kMinimapArrowReach = 0.56f, kMinimapDiscReach = 0.6f, kMinimapCornerReach = 0.68f;
// Largest |x| or |y| of a corner marker's centre, which keeps it off the square's edge.
constexpr float kMinimapCornerBox = 0.97f;
constexpr float kMinimapSquareHalf = 0.03f, kMinimapDiamondHalf = 0.04f;
// The wing offset is 0.04 times the cosine of 45 degrees, about 0.0283 along both axes, so each
// wing point lies 0.04 from the unit's position.
constexpr float kMinimapArrowTip = 0.07f, kMinimapArrowWing = 0.04f * 0.70710677f;
// The zone whose guardian always shows as hostile.
constexpr const char* kMinimapGuardianZone = "gz20g";
constexpr int32_t kMinimapGuardianKey = 666666;
// Texel pairs of "battle00" that colour the markers, by EMarkerColour.
constexpr std::array<STexturePair, 4> kMinimapMarkerTexels{
    {{0.9375f, 0.984375f}, {0.953125f, 0.984375f}, {0.96875f, 0.984375f}, {0.984375f, 0.984375f}}};

// Gives the three colour channels one grey level. Like the next two helpers it ignores a null
// figure, so callers need not check whether a part could be made.
void MinimapSetLevel(CI3DFigure* figure, float level) {
    if (figure) figure->m_colour[0] = figure->m_colour[1] = figure->m_colour[2] = level;
}

void MinimapPlace(CI3DFigure* figure, float x, float y, float depth) {
    if (figure) figure->SetScreenPosition(x, y, depth);
}

void MinimapTurn(CI3DFigure* figure, float angle) {
    if (figure) figure->m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, angle);
}

// Positions are stored in blocks of four, so vertex 6 is entry 2 of block 1. The caller must have
// sized m_positions first.
void MinimapSetVertex(CI3DFigure& figure, size_t k, float x, float y) {
    SPositionBlock& block = figure.m_positions[k / 4];
    block.x[k % 4] = x;
    block.y[k % 4] = y;
    block.z[k % 4] = 0;
    block.w[k % 4] = 1;
}

// A dark shape of the panel without texture, coloured by its own alpha.
void MinimapMakeBacking(CI3DFigure* figure, uint8_t alpha) {
    if (!figure) return;
    figure->m_texture = nullptr;
    MinimapSetLevel(figure, 0);
    figure->m_alpha = alpha;
}

} // namespace

CMinimapPanel::CMinimapPanel(CInterface3D* owner, CBattleScreen* screen)
    : CBattlePanel(owner, screen, kRect) {}

// The owner must not keep this panel as its capture listener once it is gone.
CMinimapPanel::~CMinimapPanel() {
    ReleaseCapture();
}

// Lets go of the capture only if this panel holds it, so another listener's drag is not cut off.
void CMinimapPanel::ReleaseCapture() {
    if (m_owner && m_owner->GetCaptureListener() == this) m_owner->SetCaptureListener(nullptr);
}

// Rebuilds the panel from nothing, so it can run again for a new zone. The zoom passed in is held
// to the upper limit here and must be above 0, because MinimapToMap divides by it.
void CMinimapPanel::Init(float zoom, bool retracted) {
    RemoveAllFigures();
    RemoveAllZones();
    RemoveAllSurfaces();
    while (GetTextureCount() > 1) RemoveTextureAt(GetTextureCount() - 1);
    // These raw pointers refer to the figures and the surface removed above, and are cleared
    // before new ones are stored.
    m_parts.fill(nullptr);
    m_dot = nullptr;
    m_rect = kRect;

    // A zone missing from the list (or listed without a map size) gets a small map of
    // the panel picture, so that the arithmetic below never divides by nothing.
    const std::string zoneName = GetGameFlow().GetPlayerName();
    const CZoneInfo* zone = GetMapList().FindByName(zoneName);
    if (zone && zone->mapsValue1 > 0 && zone->mapsValue2 > 0) {
        // The list gives the size in steps of 32 map units: a value of 8 makes a map 256 units
        // wide.
        m_mapWidth = static_cast<float>(zone->mapsValue1) * 32;
        m_mapHeight = static_cast<float>(zone->mapsValue2) * 32;
        m_pictureName = zone->mapsFirst;
    } else {
        m_mapWidth = m_mapHeight = 32;
        m_pictureName = "battle00";
    }
    m_mapTexture = m_pictureName.empty() ? nullptr : AddTexture(m_pictureName, 3);
    // The longer side sets the scale for both axes, so a map that is not square keeps its
    // proportions.
    m_mapSize = std::max(m_mapWidth, m_mapHeight);
    // The longer side spans 2 minimap units, from -1 to 1. A 256-unit map has a scale of 0.0078125
    // and a largest zoom of 12.8. The smallest possible map, 32 units, still allows 1.6, so the
    // upper limit never falls below the lower limit of 1.
    m_scale = 2 / m_mapSize;
    m_maxZoom = m_mapSize * 0.05f;
    m_zoom = std::min(m_maxZoom, zoom);
    // Starting values that hold until UpdateMapView finds a camera.
    m_centreX = m_centreY = 0;
    m_headingX = 0;
    m_headingY = 1;
    m_slide.Reset(retracted, kSlideDistance);

    // Zones are recognised later by their index, so the order of these AddZone calls must match
    // the kZone constants. The slide handle comes first because ApplySlideOffset moves the zones
    // from the disc onwards.
    CInterfaceZone* slide = AddZone();
    slide->SetRect(780, 0, 800, 30);
    slide->SetTooltip(10300, 1, 52);
    CInterfaceZone* disc = AddZone();
    // A polygon of 16 points with radius 65 stands in for the round disc. Point 0 is (700, 145)
    // and point 4 is (635, 80).
    for (int k = 0; k < 16; ++k) {
        const float angle = static_cast<float>(k) * kMinimapPi / 8;
        disc->AddPolygonPoint(static_cast<int32_t>(kMinimapCentreX - 65 * std::sin(angle)),
                              static_cast<int32_t>(kMinimapCentreY + 65 * std::cos(angle)));
    }
    AddZone()->SetRect(620, 0, 780, 160);
    CInterfaceZone* zoomIn = AddZone();
    zoomIn->SetRect(780, 100, 800, 130);
    zoomIn->SetTooltip(10301, 1, 0);
    CInterfaceZone* zoomOut = AddZone();
    zoomOut->SetRect(780, 130, 800, 160);
    zoomOut->SetTooltip(10302, 1, 0);
    CInterfaceZone* heading = AddZone();
    heading->SetRect(780, 70, 800, 100);
    heading->SetTooltip(10303, 1, 12);
    // Covers the whole panel with its frame, so that mouse input between the buttons is also taken
    // by the panel.
    AddZone()->SetRect(615, 0, 800, 165);

    const float tangent = CI3DFigure::kScreenTangent;
    if (CI3DFigure* square = m_parts[kFigureSquare] = AddShapeFigure()) {
        square->SetQuad(18.0f, 100.0f, 620, 0, 780, 160, 0, 0, 256, 256);
        // The scale follows the depth: 0.045 at depth 18 here and 0.03 at depth 12 for the markers
        // both come to 0.0025 per unit of depth. One minimap unit thus has the same size on screen
        // in both figures; changing one depth means changing its scale too.
        square->SetScale(kMinimapRadius * tangent * 0.045f);
        square->m_texture = m_mapTexture;
        // Slightly darker than the disc, which makes the zoomed part stand out.
        MinimapSetLevel(square, 0.8f);
    }
    if (CI3DFigure* discFigure = m_parts[kFigureDisc] = AddShapeFigure()) {
        discFigure->SetDisc(14.0f, kMinimapRadius, kMinimapCentreX, kMinimapCentreY, 64, 16, 128, 128, 128);
        discFigure->m_texture = m_mapTexture;
        MinimapSetLevel(discFigure, 1);
        // The untouched outline is saved because RebuildDisc overwrites the figure's vertices with
        // the clipped shape. UpdateMapView starts from this copy each time.
        for (size_t k = 0; k < kDiscVertices; ++k) {
            const SPositionBlock& block = discFigure->m_positions[k / 4];
            m_discTemplate[k] = {block.x[k % 4], block.y[k % 4]};
        }
    }
    if (CI3DFigure* markers = m_parts[kFigureMarkers] = AddShapeFigure()) {
        markers->SetScreenPosition(kMinimapCentreX, kMinimapCentreY, 12.0f);
        markers->SetScale(kMinimapRadius * tangent * 0.03f);
        // The mesh starts empty and UpdateMarkers fills it. The four texture pairs stay fixed, and
        // a marker gets its colour by pointing all its corners at one of them.
        markers->ResetNormals();
        markers->m_positions.clear();
        markers->m_wedges.clear();
        markers->m_indices.clear();
        markers->m_textures.assign(kMinimapMarkerTexels.begin(), kMinimapMarkerTexels.end());
        markers->UpdateMeshView();
    }
    MinimapMakeBacking(m_parts[kFigureSquareBacking] = AddShapeFigure(), 0x50);
    if (m_parts[kFigureSquareBacking])
        m_parts[kFigureSquareBacking]->SetQuad(20.0f, 100.0f, 620, 0, 780, 160, 0, 0, 256, 256);
    MinimapMakeBacking(m_parts[kFigureButtonBacking] = AddShapeFigure(), 0xB4);
    if (m_parts[kFigureButtonBacking])
        m_parts[kFigureButtonBacking]->SetQuad(20.0f, 100.0f, 780, 0, 800, 160, 0, 0, 256, 256);
    if (CI3DFigure* arrow = m_parts[kFigureSlideArrow] = AddFigure(kMinimapArrowFigure)) {
        arrow->m_textureOffset[0] = kMinimapArrowU;
        arrow->m_textureOffset[1] = kMinimapArrowV;
        // The same turn and position that Advance gives the arrow when the slide direction is not
        // positive.
        MinimapTurn(arrow, -kMinimapPi / 2);
        arrow->SetScreenPosition(850, 20, kMinimapArrowDepth);
        arrow->SetScale(0.8f);
    }
    if (CI3DFigure* button = m_parts[kFigureZoomIn] = AddShapeFigure())
        button->SetQuad(10.0f, 80.0f, 780, 100, 800, 130, 25, 62, 45, 92);
    if (CI3DFigure* button = m_parts[kFigureZoomOut] = AddShapeFigure())
        button->SetQuad(10.0f, 80.0f, 780, 130, 800, 160, 3, 62, 23, 92);
    if (CI3DFigure* rim = m_parts[kFigureRim] = AddShapeFigure())
        rim->SetRing(10.0f, 60, kMinimapCentreX, kMinimapCentreY, 66, 16, 3, 27, 107, 91, 112);
    if (CI3DFigure* frame = m_parts[kFigureFrame] = AddShapeFigure())
        frame->SetStripFrame(10.0f, 80, 616, -5, 804, 165, 5, 4, 55, 90, 60);
    if (CI3DFigure* arrow = m_parts[kFigureHeadingArrow] = AddFigure(kMinimapArrowFigure)) {
        arrow->m_textureOffset[0] = kMinimapArrowU;
        arrow->m_textureOffset[1] = kMinimapArrowV;
        // A provisional place: ApplySlideOffset at the end of Init moves this arrow to 694 plus
        // the offset, 84.
        arrow->SetScreenPosition(900, 80, kMinimapArrowDepth);
        arrow->SetScale(0.8f);
    }
    if (CI3DFigure* button = m_parts[kFigureHeadingButton] = AddShapeFigure())
        button->SetQuad(10.0f, 80.0f, 780, 70, 800, 100, 34, 118, 54, 148);

    if (m_owner) {
        // One white pixel on an otherwise transparent surface marks the disc's centre, which is
        // the point the camera looks at.
        auto dot = std::make_unique<CInterfaceSurface>(
            *m_owner, 700, 80, 705, 85, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent, true);
        if (platform::CDeviceContext* dc = dot->GetDC()) {
            dc->SetPixel(0, 0, 0xFFFFFF);
            dot->ReleaseDC();
        }
        m_dot = AddSurface(std::move(dot));
    }

    // The map view comes first because the markers are placed with the centre it reads from the
    // camera.
    UpdateMapView();
    UpdateMarkers();
    m_zoomButtonMode = 0;
    RefreshZoomButtons();
    // Runs once all figures, zones and the dot exist, so a panel that starts retracted is already
    // in its place on the first frame.
    ApplySlideOffset();
    m_turnIndicator = 0;
}

// Places every moving part at its open position plus the slide offset, so nothing drifts over
// repeated slides. The depths repeat those used in Init and must stay equal to them, since the
// figures' scales depend on them.
void CMinimapPanel::ApplySlideOffset() {
    const float o = static_cast<float>(m_slide.offset);
    MinimapPlace(m_parts[kFigureSquare], o + 700, 80, 18);
    MinimapPlace(m_parts[kFigureDisc], o + 700, 80, 14);
    MinimapPlace(m_parts[kFigureMarkers], o + 700, 80, 12);
    MinimapPlace(m_parts[kFigureSquareBacking], o + 700, 80, 20);
    MinimapPlace(m_parts[kFigureButtonBacking], o + 790, 80, 20);
    MinimapPlace(m_parts[kFigureZoomIn], o + 790, 115, 10);
    MinimapPlace(m_parts[kFigureZoomOut], o + 790, 145, 10);
    MinimapPlace(m_parts[kFigureRim], o + 700, 80, 10);
    MinimapPlace(m_parts[kFigureFrame], o + 710, 80, 10);
    MinimapPlace(m_parts[kFigureHeadingArrow], o + 694, 84, kMinimapArrowDepth);
    MinimapPlace(m_parts[kFigureHeadingButton], o + 790, 85, 10);
    if (m_dot) m_dot->MoveTo(m_slide.offset + 700, 80);
    // The slide handle's zone is left out and stays at the screen's edge, where it can still be
    // clicked while the panel is away.
    for (size_t i = kZoneDisc; i < GetZoneCount(); ++i) GetZone(i)->SetOffset(m_slide.offset, 0);
}

void CMinimapPanel::Update() {
    Advance(GetFrameSeconds());
}

// One step of the panel. The zoom is changed first, so that the map and the markers of this frame
// are drawn with the same value.
void CMinimapPanel::Advance(float seconds) {
    // Raising the rate to the elapsed seconds makes the result independent of the frame rate. Zoom
    // 2 held for half a second becomes 2 * 2.0625^0.5, about 2.87, in one frame or in many.
    if (m_zoomButtonMode == 1)
        m_zoom = std::min(m_maxZoom, m_zoom * std::pow(kMinimapZoomRate, seconds));
    else if (m_zoomButtonMode == 2)
        m_zoom = std::max(1.0f, m_zoom / std::pow(kMinimapZoomRate, seconds));
    UpdateMapView();
    UpdateMarkers();
    if (m_slide.Step(seconds)) {
        ApplySlideOffset();
        CI3DFigure* arrow = m_parts[kFigureSlideArrow];
        // The arrow is turned half way round and moved according to the direction, so it shows
        // which way the panel is going.
        if (m_slide.direction > 0) {
            MinimapTurn(arrow, kMinimapPi / 2);
            MinimapPlace(arrow, 713, 20, kMinimapArrowDepth);
        } else {
            MinimapTurn(arrow, -kMinimapPi / 2);
            MinimapPlace(arrow, 850, 20, kMinimapArrowDepth);
        }
    }
    // Written every frame from the direction and not from the offset, so the owner sees the panel
    // as open from the moment it starts to come out.
    if (m_owner) m_owner->panelOpen[2] = m_slide.direction > 0;
    if (m_turnIndicator > 0) m_turnIndicator -= seconds;
    // The heading button stays bright until the time set by ResetHeading has run down.
    MinimapSetLevel(m_parts[kFigureHeadingButton], m_turnIndicator > 0 ? 1.0f : 0.5f);
}

// Minimap y runs down the screen while map y runs up, hence the minus sign. With scale 1/128 and
// centre (100, 100), map point (132, 84) becomes (0.25, 0.125), or (0.5, 0.25) at zoom 2.
CMinimapPanel::SPoint CMinimapPanel::MapToMinimap(float x, float y, bool zoomed) const {
    SPoint p{(x - m_centreX) * m_scale, -((y - m_centreY) * m_scale)};
    if (zoomed) {
        p.x *= m_zoom;
        p.y *= m_zoom;
    }
    return p;
}

// The exact inverse of MapToMinimap, so both need the same zoomed flag for a round trip. At scale
// 1/128, centre (100, 100) and zoom 2, (0.5, 0.25) leads back to (132, 84).
CMinimapPanel::SPoint CMinimapPanel::MinimapToMap(float u, float v, bool zoomed) const {
    if (zoomed) {
        u /= m_zoom;
        v /= m_zoom;
    }
    return {u / m_scale + m_centreX, m_centreY - v / m_scale};
}

// Without a camera the last centre and heading stay in use, and the meshes are still rebuilt
// because the zoom may have changed.
void CMinimapPanel::UpdateMapView() {
    if (CCamera* camera = GetWorldClient().GetCamera()) {
        m_centreX = camera->GetTarget().x;
        m_centreY = camera->GetTarget().y;
        const CVector axis = camera->GetOrientation().GetAxisZ();
        m_headingX = axis.x;
        m_headingY = axis.y;
    }
    const float squared = m_headingX * m_headingX + m_headingY * m_headingY;
    // A camera looking straight up or down has almost no direction on the ground. Dividing by that
    // tiny length would give a random heading, so (0, 1) is used.
    if (squared >= 0.000001f) {
        const float length = std::sqrt(squared);
        m_headingX /= length;
        m_headingY /= length;
    } else {
        m_headingX = 0;
        m_headingY = 1;
    }
    MinimapTurn(m_parts[kFigureHeadingArrow], std::atan2(-m_headingX, -m_headingY));

    m_clip.clear();
    // The disc's outline is taken to map coordinates, because the map's borders are simple limits
    // there. Clipping leaves just the part of the disc that lies on the map, so no picture is
    // drawn beyond the border.
    for (const SPoint& t : m_discTemplate) m_clip.push_back(MinimapToMap(t.x, t.y, true));
    ClipToRectangle(m_clip, m_clipScratch, m_mapWidth, m_mapHeight);
    RebuildDisc();
    RebuildSquare();
}

// Cuts the polygon at one border after another, each pass working on the result of the last. A
// pass copies all points to scratch with the crossings put between them, then keeps those not
// outside. The caller lends scratch so its memory is reused between frames.
void CMinimapPanel::ClipToRectangle(std::vector<SPoint>& polygon, std::vector<SPoint>& scratch, float width,
                                    float height) {
    // One border: the signed distance inside (> 0 inside, < 0 outside) and the crossing
    // of the edge from the predecessor p to the point q.
    struct SBorder {
        int axis;     // 0 x, 1 y
        float limit;  // the border's coordinate
        bool minimum; // x >= limit (true) or x <= limit (false)
    };
    const std::array<SBorder, 4> borders{{{0, 0, true}, {1, 0, true}, {0, width, false}, {1, height, false}}};
    for (const SBorder& border : borders) {
        // The polygon lies wholly outside an earlier border; back() below needs at least one
        // point.
        if (polygon.empty()) return;
        const auto side = [&border](const SPoint& p) {
            const float value = border.axis == 0 ? p.x : p.y;
            return border.minimum ? value - border.limit : border.limit - value;
        };
        scratch.clear();
        // Starting from the last point makes the closing edge part of the walk. The pointer looks
        // into polygon, which must not change until this loop is done.
        const SPoint* previous = &polygon.back();
        for (const SPoint& point : polygon) {
            const float a = side(*previous), b = side(point);
            // Strictly opposite signs mean the edge really crosses, so the divisions below never
            // have a zero divisor. A point exactly on the border needs no crossing, as it is kept
            // itself.
            if ((a > 0 && b < 0) || (a < 0 && b > 0)) {
                const float px = previous->x, py = previous->y, x = point.x, y = point.y;
                SPoint crossing;
                // The border's own coordinate is written as a constant and not calculated, so
                // rounding cannot push the crossing outside and lose it below. From (-10, 0) to
                // (30, 40) the left border gives (0, 10).
                if (border.axis == 0 && border.minimum)
                    crossing = {0, py - (y - py) * px / (x - px)};
                else if (border.axis == 1 && border.minimum)
                    crossing = {px - (x - px) * py / (y - py), 0};
                else if (border.axis == 0)
                    crossing = {width, py + (width - px) * (y - py) / (x - px)};
                else
                    crossing = {px + (height - py) * (x - px) / (y - py), height};
                scratch.push_back(crossing);
            }
            scratch.push_back(point);
            previous = &point;
        }
        polygon.clear();
        for (const SPoint& point : scratch)
            if (side(point) >= 0) polygon.push_back(point);
    }
}

// Turns the clipped map polygon into a mesh: positions go back to zoomed minimap units and texture
// pairs come from the map coordinates, so the picture moves under a disc that stays in place.
void CMinimapPanel::RebuildDisc() {
    CI3DFigure* disc = m_parts[kFigureDisc];
    if (!disc) return;
    const size_t n = m_clip.size();
    disc->ResetNormals();
    // Rounded up to whole blocks of four: 66 points need 17 blocks.
    disc->m_positions.resize((n + 3) / 4);
    disc->m_wedges.resize(n);
    disc->m_textures.resize(n);
    disc->m_indices.clear();
    for (size_t i = 0; i < n; ++i) {
        const SPoint position = MapToMinimap(m_clip[i].x, m_clip[i].y, true);
        const SPoint texel = MapToTexture(m_clip[i].x, m_clip[i].y);
        MinimapSetVertex(*disc, i, position.x, position.y);
        disc->m_wedges[i] = {static_cast<uint16_t>(i), 0, static_cast<uint16_t>(i)};
        disc->m_textures[i] = {texel.x, texel.y};
    }
    // A fan of triangles around vertex 0, which works because clipping a convex outline keeps it
    // convex. Fewer than three points give no triangles, so the disc is empty when the view is off
    // the map.
    for (size_t i = 0; i + 3 <= n; ++i)
        disc->m_indices.insert(disc->m_indices.end(),
                               {0, static_cast<uint16_t>(i + 2), static_cast<uint16_t>(i + 1)});
    disc->UpdateMeshView();
}

void CMinimapPanel::RebuildSquare() {
    CI3DFigure* square = m_parts[kFigureSquare];
    if (!square) return;
    // The map's edges in unzoomed minimap units, cut to the square. For a 256-unit map centred at
    // (64, 128), left is -0.5 and right is 1.5 cut to 1. Top belongs to map y 0 and has the larger
    // value, because y is flipped.
    const float left = std::max(-m_centreX * m_scale, -1.0f);
    const float top = std::min(m_centreY * m_scale, 1.0f);
    const float right = std::min((m_mapWidth - m_centreX) * m_scale, 1.0f);
    const float bottom = std::max(-((m_mapHeight - m_centreY) * m_scale), -1.0f);
    // No part of the map falls inside the square, so there is nothing to show until the centre
    // moves back.
    if (!(left < right && bottom < top)) {
        square->m_visible = 0;
        return;
    }
    square->m_visible = 1;
    if (square->m_positions.empty() || square->m_textures.size() < 4) return;
    SPositionBlock& block = square->m_positions[0];
    const std::array<SPoint, 4> corners{{{left, bottom}, {left, top}, {right, bottom}, {right, top}}};
    for (size_t k = 0; k < 4; ++k) {
        // Just x and y change; the rest of the block and the triangles remain from SetQuad in
        // Init. The corner order must therefore keep matching that quad.
        block.x[k] = corners[k].x;
        block.y[k] = corners[k].y;
        // The texture pair is found from the cut corner, so cutting the quad crops the picture
        // instead of squeezing it.
        const SPoint world = MinimapToMap(corners[k].x, corners[k].y, false);
        const SPoint texel = MapToTexture(world.x, world.y);
        square->m_textures[k] = {texel.x, texel.y};
    }
    square->UpdateMeshView();
}

// Each marker owns one block of four positions and four wedges, so a marker's index alone finds
// its data. The triangles are emptied and must be added again by UpdateMarkers.
void CMinimapPanel::ResizeMarkers(size_t count) {
    m_markerCount = count;
    CI3DFigure* markers = m_parts[kFigureMarkers];
    if (!markers) return;
    markers->m_positions.resize(count);
    markers->m_wedges.resize(4 * count);
    markers->m_indices.clear();
}

void CMinimapPanel::SetMarker(size_t index, const std::array<SPoint, 4>& corners, uint16_t colour) {
    CI3DFigure* markers = m_parts[kFigureMarkers];
    // The index check keeps a marker without a reserved slot from writing past the mesh.
    if (!markers || index >= markers->m_positions.size()) return;
    SPositionBlock& block = markers->m_positions[index];
    for (size_t k = 0; k < 4; ++k) {
        block.x[k] = corners[k].x;
        block.y[k] = corners[k].y;
        block.z[k] = 0;
        block.w[k] = 1;
        // All four corners use the same texture pair, which gives the marker one flat colour.
        markers->m_wedges[4 * index + k] = {static_cast<uint16_t>(4 * index + k), 0, colour};
    }
}

// All corners fall on one point, so the marker has no area. Its slot and triangles remain, which
// keeps the numbering of the others intact.
void CMinimapPanel::HideMarker(size_t index) {
    SetMarker(index, {}, 0);
}

// Tries the zoomed disc first and falls back to the unzoomed square, whose corners show around the
// disc. Squared radius 0.6 is a radius of about 0.775, and 0.68 about 0.825. An unzoomed (0.7,
// 0.7) has 0.98 and is drawn in a corner, while (0.8, 0) has 0.64 and is hidden, as it would lie
// at the disc's rim.
void CMinimapPanel::PlacePointMarker(size_t index, float x, float y, bool diamond, uint16_t colour) {
    SPoint p = MapToMinimap(x, y, true);
    if (p.x * p.x + p.y * p.y > kMinimapDiscReach) {
        p = MapToMinimap(x, y, false);
        if (!(p.x * p.x + p.y * p.y >= kMinimapCornerReach && std::fabs(p.x) <= kMinimapCornerBox &&
              std::fabs(p.y) <= kMinimapCornerBox)) {
            HideMarker(index);
            return;
        }
    }
    if (diamond) {
        const float d = kMinimapDiamondHalf;
        // The corners are ordered so that 1 and 2 are the ends of a diagonal. The triangles 0-2-1
        // and 1-2-3 then fill the diamond and the square alike.
        SetMarker(index, {{{p.x, p.y - d}, {p.x + d, p.y}, {p.x - d, p.y}, {p.x, p.y + d}}}, colour);
    } else {
        const float d = kMinimapSquareHalf;
        SetMarker(index, {{{p.x - d, p.y - d}, {p.x + d, p.y - d}, {p.x - d, p.y + d}, {p.x + d, p.y + d}}},
                  colour);
    }
}

// Apart from the guardian, both of the unit's masks must contain the player's bit; one of them
// alone is not enough.
bool CMinimapPanel::IsHostile(const CUnit& unit, uint32_t playerBit, bool hostileZone) const {
    if (hostileZone && unit.GetKey() == kMinimapGuardianKey) return true;
    return (unit.GetEnemySides() & playerBit) != 0 && (unit.GetEnemyFilter() & playerBit) != 0;
}

// Rebuilds all markers in a fixed order: units, lights, exits, then the second key list. Slots are
// reserved for the full count beforehand, and an object that cannot be shown still uses up its
// slot as a hidden marker.
void CMinimapPanel::UpdateMarkers() {
    CWorldClient& world = GetWorldClient();
    CPlayerClient* half = world.GetPlayerClient();
    CMapObjectManager* objects = world.GetMapObjectManager();
    CLightManager* lights = world.GetLightManager();
    const bool network = GetGameFlow().IsNetworkGame();
    static const std::vector<int32_t> kNoKeys;
    const std::vector<int32_t>& seen = half ? half->GetKnownUnits() : kNoKeys;
    const std::vector<int32_t>& second = half && network ? half->GetLootHolders() : kNoKeys;
    const std::vector<CZoneExit>& exits = world.GetExits();
    const size_t lightCount = lights ? lights->GetInstanceCount() : 0;
    ResizeMarkers(seen.size() + lightCount + exits.size() + second.size());
    CI3DFigure* markers = m_parts[kFigureMarkers];

    const CPlayer* local = world.GetLocalPlayer();
    // The id is cut to 0..31 so that the shift is always valid; id 3 gives 8. Without a local
    // player bit 0 is used.
    const uint32_t playerBit = local ? 1u << (static_cast<uint32_t>(local->GetId()) & 31) : 1u;
    const bool hostileZone = platform::EqualsNoCaseAZ(GetGameFlow().GetPlayerName(), kMinimapGuardianZone);
    static const std::vector<CUnit*> kNoUnits;
    const std::vector<CUnit*>& own = m_screen ? m_screen->GetOwnUnits() : kNoUnits;

    // Corner numbers are turned into mesh indices: for marker 2, the corners 1, 2, 3 become 9, 10,
    // 11.
    const auto addTriangles = [markers](size_t index, std::initializer_list<uint16_t> corners) {
        if (!markers) return;
        for (uint16_t corner : corners)
            markers->m_indices.push_back(static_cast<uint16_t>(4 * index + corner));
    };

    size_t index = 0;
    for (int32_t key : seen) {
        auto* unit = objects ? dynamic_cast<CUnit*>(objects->FindInstant(key)) : nullptr;
        // A unit's arrow is a single triangle. Corner 0 is not used and merely repeats the tip,
        // since a block always holds four points.
        addTriangles(index, {1, 2, 3});
        const SPoint p = unit && !unit->IsDead()
                             ? MapToMinimap(unit->m_localPosition.x, unit->m_localPosition.y, true)
                             : SPoint{};
        // A key can outlast its unit, so a missing unit is as normal here as a dead one. Units are
        // shown on the disc alone, up to a radius of about 0.75, and never in the corners.
        if (!unit || unit->IsDead() || p.x * p.x + p.y * p.y > kMinimapArrowReach) {
            HideMarker(index++);
            continue;
        }
        const CVector axis = unit->m_localOrientation.GetAxisY();
        // The arrow points along the unit's negated Y axis. Negating gives (-x, -y), and the flip
        // to minimap coordinates turns that into (-x, y).
        float dx = -axis.x, dy = axis.y;
        const float squared = dx * dx + dy * dy;
        if (squared < 0.000001f) {
            dx = 0;
            dy = 1;
        } else {
            const float length = std::sqrt(squared);
            dx /= length;
            dy /= length;
        }
        // The tip lies ahead of the unit and the two wings 45 degrees to either side of its back.
        // For direction (0, 1) the offsets are (0, 0.07), (0.0283, -0.0283) and (-0.0283,
        // -0.0283).
        const SPoint tip{p.x + kMinimapArrowTip * dx, p.y + kMinimapArrowTip * dy};
        const SPoint right{p.x + kMinimapArrowWing * (dy - dx), p.y + kMinimapArrowWing * -(dx + dy)};
        const SPoint left{p.x + kMinimapArrowWing * -(dx + dy), p.y + kMinimapArrowWing * (dx - dy)};
        const bool isOwn = std::find(own.begin(), own.end(), unit) != own.end();
        // Being one of the player's own units is tested first and wins over hostility.
        const uint16_t colour = isOwn                                      ? kMarkerOwn
                                : IsHostile(*unit, playerBit, hostileZone) ? kMarkerHostile
                                                                           : kMarkerOther;
        SetMarker(index++, {tip, tip, right, left}, colour);
    }

    if (lights) {
        CInstantIterator walk;
        // The index check stops the walk if the manager lists more lights than it counted when the
        // slots were reserved.
        for (CBaseObject* object = walk.First(lights); object && index < m_markerCount;
             object = walk.Next()) {
            addTriangles(index, {0, 2, 1, 1, 2, 3});
            const auto* light = dynamic_cast<CLight*>(lights->FindInstant(object->GetKey()));
            if (!light) {
                HideMarker(index++);
                continue;
            }
            PlacePointMarker(index++, light->m_localPosition.x, light->m_localPosition.y, false,
                             kMarkerLight);
        }
    }
    for (const CZoneExit& exit : exits) {
        addTriangles(index, {0, 2, 1, 1, 2, 3});
        // An exit whose target is "none" leads nowhere and stays hidden; the others are marked at
        // the middle of their rectangle.
        if (platform::EqualsNoCaseAZ(exit.target, "none")) {
            HideMarker(index++);
            continue;
        }
        PlacePointMarker(index++, (exit.x1 + exit.x2) / 2, (exit.y1 + exit.y2) / 2, false, kMarkerOther);
    }
    // These keys come from GetLootHolders and are filled in network games alone. They are drawn as
    // diamonds, which sets them apart from the player's arrows of the same colour.
    for (int32_t key : second) {
        addTriangles(index, {0, 2, 1, 1, 2, 3});
        const CBaseObject* found = objects ? objects->FindInstant(key) : nullptr;
        const auto* object = dynamic_cast<const CPositionedObject*>(found);
        if (!object) {
            HideMarker(index++);
            continue;
        }
        PlacePointMarker(index++, object->m_localPosition.x, object->m_localPosition.y, true, kMarkerOwn);
    }
    // A manager that counted fewer lights than it listed leaves the rest hidden.
    while (index < m_markerCount) {
        addTriangles(index, {0, 2, 1, 1, 2, 3});
        HideMarker(index++);
    }
    // Called once at the end, when positions, wedges and triangles agree again.
    if (markers) markers->UpdateMeshView();
}

void CMinimapPanel::RefreshZoomButtons() {
    MinimapSetLevel(m_parts[kFigureZoomIn], m_zoomButtonMode == 1 ? 1.0f : 0.5f);
    MinimapSetLevel(m_parts[kFigureZoomOut], m_zoomButtonMode == 2 ? 1.0f : 0.5f);
}

// Reverses the direction alone; the movement itself happens in the following calls of Advance, so
// a click during a slide turns it round from where it is.
void CMinimapPanel::ToggleSlide() {
    if (m_owner) m_owner->PlaySound(kMinimapSlingSound, false);
    m_slide.Reverse();
}

void CMinimapPanel::ResetHeading() {
    if (m_owner) m_owner->PlaySound(kMinimapClickSound, false);
    if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetDirectionAngle(0);
    m_turnIndicator = kMinimapTurnSeconds;
}

// Drops a press in progress. Without this a zoom button whose release never arrives would go on
// zooming in Advance.
void CMinimapPanel::ResetInput() {
    ReleaseCapture();
    if (m_zoomButtonMode != 0) {
        m_zoomButtonMode = 0;
        RefreshZoomButtons();
    }
}

// The capture brings the release to this panel even if the mouse has left it. Zooming begins at
// once and lasts while the button is held; the other zones act in OnLButtonUp.
void CMinimapPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return;
    SetHandled(true);
    if (m_owner) m_owner->SetCaptureListener(this);
    if (zone == kZoneZoomIn || zone == kZoneZoomOut) {
        if (m_owner) m_owner->PlaySound(kMinimapClickSound, false);
        m_zoomButtonMode = zone == kZoneZoomIn ? 1 : 2;
        RefreshZoomButtons();
    }
}

void CMinimapPanel::OnLButtonUp(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    // A release counts only if the press began on this panel.
    if (!m_owner || m_owner->GetCaptureListener() != this) return;
    m_owner->SetCaptureListener(nullptr);
    // A zoom press ends here whatever the release point.
    if (m_zoomButtonMode != 0) {
        m_zoomButtonMode = 0;
        RefreshZoomButtons();
        return;
    }
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return;
    SetHandled(true);
    if (zone == kZoneSlide) {
        ToggleSlide();
    } else if (zone == kZoneDisc || zone == kZoneSquare) {
        // Scaled on copies because ScalePointToInterface changes its arguments, and ZoneAt takes
        // the unscaled point.
        int32_t ix = x, iy = y;
        m_owner->ScalePointToInterface(ix, iy);
        const float u = (static_cast<float>(ix) - kMinimapCentreX) / kMinimapRadius;
        const float v = (static_cast<float>(iy) - kMinimapCentreY) / kMinimapRadius;
        // The disc shows the zoomed map and the square the unzoomed one, so the zone that was hit
        // decides which conversion applies.
        const SPoint point = MinimapToMap(u, v, zone == kZoneDisc);
        // Around a map's border the disc and the square also cover places off the map; clicks
        // there do nothing.
        if (point.x > 0 && point.x < m_mapWidth && point.y > 0 && point.y < m_mapHeight) {
            if (CCamera* camera = GetWorldClient().GetCamera()) {
                // First-person view and the carrier key are cleared before the new target is set.
                // The target keeps its height, as the minimap gives x and y alone.
                camera->SetFlags(camera->GetFlags() & ~CCamera::kFlagFirstPerson);
                camera->SetCarrierKey(-1);
                camera->SetTarget({point.x, point.y, camera->GetTarget().z});
            }
        }
    } else if (zone == kZoneHeading) {
        ResetHeading();
    }
}

void CMinimapPanel::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (ZoneAt(x, y) >= 0) SetHandled(true);
}

int32_t CMinimapPanel::OnMouseWheel(int32_t /*keyFlags*/, int32_t delta, int32_t x, int32_t y) {
    const int32_t zone = ZoneAt(x, y);
    if (zone == kZoneSlide) {
        // The cast to 16 bits restores the sign of a delta passed as an unsigned word. One notch
        // of 120 gives 0.1, and 2.5^0.1 is about 1.096, so zoom 2 becomes about 2.19; a notch the
        // other way divides by the same factor.
        const float turns = static_cast<float>(static_cast<int16_t>(delta)) * kMinimapWheelStep;
        m_zoom = std::max(1.0f, std::min(m_maxZoom, m_zoom * std::pow(kMinimapWheelBase, turns)));
    }
    if (zone >= 0) SetHandled(true);
    return 1;
}
