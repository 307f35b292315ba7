/*
 * Shows one unit's details in a panel that slides in and out at the left edge, with four tabs for
 * vitals, hit locations, statistics and spells. Layout builds the figures, zones and text surface
 * and notes where the figures rest, and Advance moves them with the slide. Draw first hides what
 * depends on the unit, then the current tab fills in its figures and text. Units are held as a
 * pointer with a key, and Resolve checks the pair before the unit is used.
 */
#include "ui/TargetInfoPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>

#include "core/TextFormat.h"
#include "figures/Figure.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/TextManager.h"
#include "units/PackedUnitStats.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr float kInfoPi = std::numbers::pi_v<float>;
constexpr float kInfoPixelsPerUnit = 100.0f;
// The smaller depth is nearer: pictures at 8.1 lie over the shades at 8.2, the arrow fits between
// them, and the unit's view at 9 is behind all of these.
constexpr float kInfoDepth = 8.2f;
constexpr float kInfoFrontDepth = 8.1f;
constexpr float kInfoArrowDepth = 8.106f;
constexpr const char* kInfoSlingSound = "buttons\\battle\\sling.wav";
constexpr const char* kInfoClickSound = "buttons\\battle\\click.wav";
const CVector kInfoTurnAxis{0, 0, 1};
// The unit's view: the panel's middle at this depth of the interface's view.
constexpr float kInfoViewDepth = 9.0f;
// The device state switched on for the unit's draw (texture minification).
constexpr uint32_t kInfoViewState = 18;
constexpr uint32_t kInfoGreyColour = 0xFF808080u;
constexpr uint32_t kInfoWhiteColour = 0xFFFFFFFFu;
// The second colour of the view's parts: black, unfogged.
constexpr uint32_t kInfoOutlineColour = 0xFF000000u;

// Picture rectangles of "battle00" in texture pixels (rows counted up from the bottom):
// the tab icons, the frame and the bars' colours.
constexpr std::array<platform::SRect, 4> kInfoTabPictures{
    {{47, 62, 67, 92}, {69, 62, 89, 92}, {3, 94, 23, 124}, {233, 112, 253, 142}}};
constexpr platform::SRect kInfoFramePicture{2, 254, 180, 249};
// ShowBar picks by index: 0 above two thirds, 1 above one third, 2 for the rest.
constexpr std::array<platform::SRect, 3> kInfoBarPictures{
    {{80, 200, 96, 208}, {96, 200, 112, 208}, {112, 200, 128, 208}}};
constexpr platform::SRect kInfoRulerPicture{128, 192, 136, 208};
constexpr platform::SRect kInfoOverflowPicture{136, 192, 152, 208};
// Places (x, y) of the six hit locations' names and bars on the locations tab.
constexpr std::array<std::array<int32_t, 2>, 6> kInfoLocationPlaces{
    {{50, 35}, {50, 105}, {95, 70}, {5, 70}, {95, 140}, {5, 140}}};
// The spell icon cells of the screen's texture 1 (pixels of its 256 grid).
constexpr std::array<std::array<int32_t, 2>, 6> kInfoIconCells{
    {{0, 128}, {0, 192}, {64, 0}, {64, 64}, {64, 128}, {64, 192}}};

void InfoSetLevel(CI3DFigure* figure, float level) {
    if (figure) figure->m_colour[0] = figure->m_colour[1] = figure->m_colour[2] = level;
}

// An untextured translucent black quad.
void InfoShadeQuad(CI3DFigure* figure, const platform::SRect& r, uint8_t alpha) {
    if (!figure) return;
    figure->m_texture = nullptr;
    InfoSetLevel(figure, 0);
    figure->m_alpha = alpha;
    figure->SetQuad(kInfoDepth, kInfoPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                    static_cast<float>(r.right), static_cast<float>(r.bottom), 0, 0, 256, 256);
}

void InfoPictureQuad(CI3DFigure* figure, const platform::SRect& r, const platform::SRect& picture,
                     float depth) {
    if (!figure) return;
    figure->SetQuad(depth, kInfoPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                    static_cast<float>(r.right), static_cast<float>(r.bottom), picture.left, picture.top,
                    picture.right, picture.bottom);
}

CTextManager* InfoTexts() {
    return GetGameFlow().GetTextManager();
}

} // namespace

CTargetInfoPanel::CTargetInfoPanel(CInterface3D* owner, CBattleScreen* screen)
    : CBattleStatusPanel(owner, screen) {
    m_rect = kRect;
    m_spellCells.fill(-1);
}

CTargetInfoPanel::~CTargetInfoPanel() = default;

// The key is the starting text, so it is what shows when there is no text manager.
std::string CTargetInfoPanel::Text(std::string_view key) const {
    std::string text(key);
    if (CTextManager* texts = InfoTexts()) texts->GetString(key, text);
    return text;
}

void CTargetInfoPanel::Layout(int32_t tab, bool retracted) {
    RemoveAllFigures();
    RemoveAllZones();
    RemoveAllSurfaces();
    // These entries point at the figures just removed, so they must go before anything calls
    // ApplyOffset.
    m_placed.clear();
    m_rect = kRect;
    m_slide.Reset(retracted, kMaxOffset);

    // The order of the zones is their meaning: 0 is the arrow, 1 to 4 are the tabs and 5 is the
    // whole panel. OnZoneClicked and ApplyOffset rely on these numbers.
    CInterfaceZone* arrowZone = AddZone();
    arrowZone->SetRect(0, 0, 20, 30);
    arrowZone->SetTooltip(10100, 1, 0);
    for (int32_t i = 0; i < 4; ++i) {
        CInterfaceZone* zone = AddZone();
        zone->SetRect(0, 100 + 30 * i, 20, 130 + 30 * i);
        zone->SetTooltip(10101 + i, 1, 46 + i);
    }
    // Covers the whole panel, so that ZoneAt finds a zone between the buttons too. Clicks on it do
    // nothing in OnZoneClicked.
    AddZone()->SetRect(kRect.left, kRect.top, kRect.right, kRect.bottom);

    // Notes the place a figure has now, so it must be called once the figure's quad or grid is set
    // and before any offset is applied.
    const auto keep = [this](CI3DFigure* figure) {
        if (!figure) return figure;
        SPlaced placed{figure};
        figure->GetScreenPosition(&placed.x, &placed.y, &placed.depth);
        m_placed.push_back(placed);
        return figure;
    };
    CTexture* picture = GetTextureCount() > 0 ? GetTexture(0) : nullptr;
    CTexture* icons = GetTextureCount() > 1 ? GetTexture(1) : nullptr;

    // The view's background is drawn by Draw itself, before the unit.
    m_background = AddShapeFigure();
    InfoShadeQuad(m_background, {20, 0, 180, 220}, 0x50);
    if (m_background) m_background->m_visible = 0;
    m_column = AddShapeFigure();
    InfoShadeQuad(m_column, {0, 0, 20, 220}, 0xB4);

    // The arrow is left out of m_placed, because PlaceArrow sets its position outright.
    m_arrow = AddFigure("in25arrow");
    if (m_arrow) {
        m_arrow->m_texture = picture;
        // On a 256-pixel sheet these offsets come to 57 and 36 pixels.
        m_arrow->m_textureOffset[0] = 0.22265625f;
        m_arrow->m_textureOffset[1] = 0.140625f;
        m_arrow->SetScale(0.8f);
    }
    for (size_t i = 0; i < m_tabIcons.size(); ++i) {
        const int32_t top = 100 + 30 * static_cast<int32_t>(i);
        m_tabIcons[i] = AddShapeFigure();
        InfoPictureQuad(m_tabIcons[i], {0, top, 20, top + 30}, kInfoTabPictures[i], kInfoFrontDepth);
    }
    m_frame = AddShapeFigure();
    if (m_frame)
        m_frame->SetStripFrame(kInfoFrontDepth, kInfoPixelsPerUnit, 0, 0, 180, 220, 5, kInfoFramePicture.left,
                               kInfoFramePicture.top, kInfoFramePicture.right, kInfoFramePicture.bottom);
    m_ruler = AddShapeFigure();
    if (m_ruler) {
        m_ruler->SetGrid(kInfoFrontDepth, kInfoPixelsPerUnit, 20, 0, 25, 220, kInfoRulerPicture.left,
                         kInfoRulerPicture.top, kInfoRulerPicture.right, kInfoRulerPicture.bottom, 1, 20);
        m_ruler->m_visible = 0;
    }
    m_overflow = AddShapeFigure();
    InfoPictureQuad(m_overflow, {164, 204, 180, 220}, kInfoOverflowPicture, kInfoFrontDepth);
    if (m_overflow) m_overflow->m_visible = 0;

    // Bars are not given to keep either, since ShowBar takes the slide's offset into account each
    // time it places one. The frame reaches 5 pixels past the fill at both ends.
    m_hitPoints = MakeBar({40, 190, 140, 195}, {35, 190, 145, 195});
    m_mana = MakeBar({40, 205, 140, 210}, {35, 205, 145, 210});
    for (size_t k = 0; k < kLocationCount; ++k) {
        // The third location, at (95, 70), gets a fill from x 120 to 170 and a frame from 115 to
        // 175, both at y 85 to 90.
        const int32_t x = kInfoLocationPlaces[k][0], y = kInfoLocationPlaces[k][1];
        m_locationBars[k] = MakeBar({x + 25, y + 15, x + 75, y + 20}, {x + 20, y + 15, x + 80, y + 20});
    }
    for (size_t k = 0; k < kSpellCells; ++k) {
        const int32_t top = 38 + 30 * static_cast<int32_t>(k);
        CI3DFigure* icon = m_spellIcons[k] = AddShapeFigure();
        if (!icon) continue;
        icon->m_texture = icons;
        icon->SetQuad(kInfoFrontDepth, kInfoPixelsPerUnit, 28, static_cast<float>(top), 52,
                      static_cast<float>(top + 24), 0, 0, 64, 64);
        icon->m_visible = 0;
    }

    // The slide moves every figure from the place its builder gave it.
    for (CI3DFigure* figure : {m_background, m_column, m_frame, m_ruler, m_overflow}) keep(figure);
    for (CI3DFigure* figure : m_tabIcons) keep(figure);
    for (CI3DFigure* figure : m_spellIcons) keep(figure);

    if (m_owner) {
        // Text is placed relative to this surface, whose left edge is at panel x 20. A text at x 5
        // therefore appears at 25 when the panel is fully out.
        auto surface = CInterfaceSurface::ConstructFromRect(
            *m_owner, {20, 0, 180, 220}, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent);
        m_surface = AddSurface(std::move(surface));
    }

    ShowTab(tab);
    // Needs the list of resting places and the surface, so it comes after both. A panel laid out
    // retracted is moved to its place here.
    ApplyOffset();
    PlaceArrow();

    // A new layout forgets both units, so the caller has to set them again afterwards.
    m_selected = {};
    m_hover = {};
    for (size_t i = 0; i < kLabelCount; ++i) m_labels[i] = Text("infounit_" + std::to_string(i));
    const std::array<const char*, 4> names{"hl_skull", "hl_torso", "hl_leg", "hl_arm"};
    for (size_t i = 0; i < names.size(); ++i) m_locationNames[i] = Text(names[i]);
    // -1 marks an icon cell as empty, which makes DrawSpells load its pictures again.
    m_spellCells.fill(-1);
}

// Both parts start hidden. The fill gets no quad yet, as its width and colour depend on the ratio
// that ShowBar is given.
CTargetInfoPanel::SBar CTargetInfoPanel::MakeBar(const platform::SRect& fill, const platform::SRect& frame) {
    SBar bar;
    bar.rect = fill;
    bar.frame = AddShapeFigure();
    InfoShadeQuad(bar.frame, frame, 0xFF);
    if (bar.frame) bar.frame->m_visible = 0;
    bar.fill = AddShapeFigure();
    if (bar.fill) bar.fill->m_visible = 0;
    return bar;
}

// Shows the frame in any case, but the fill only for a ratio above 0, so an empty bar is a bare
// frame. The fill relies on having been hidden at the start of Draw.
void CTargetInfoPanel::ShowBar(const SBar& bar, float ratio) {
    const float o = static_cast<float>(m_slide.offset);
    if (bar.frame) {
        bar.frame->m_visible = 1;
        // The frame is centred on the fill's rectangle, which works because MakeBar's callers give
        // both the same middle: 40 to 140 and 35 to 145 both centre on 90.
        bar.frame->SetScreenPosition(static_cast<float>(bar.rect.left + bar.rect.right) / 2 - o,
                                     static_cast<float>(bar.rect.top + bar.rect.bottom) / 2, kInfoDepth);
    }
    if (!bar.fill || ratio <= 0) return;
    ratio = std::min(ratio, 1.0f);
    // For the hit-point bar, a ratio of 0.5 gives the second colour and a fill from x 40 to 90
    // with the panel fully out.
    const size_t colour = ratio > 2.0f / 3 ? 0 : ratio > 1.0f / 3 ? 1 : 2;
    const float left = static_cast<float>(bar.rect.left) - o;
    const float width = static_cast<float>(bar.rect.right - bar.rect.left) * ratio;
    const platform::SRect& picture = kInfoBarPictures[colour];
    bar.fill->SetQuad(kInfoFrontDepth, kInfoPixelsPerUnit, left, static_cast<float>(bar.rect.top),
                      left + width, static_cast<float>(bar.rect.bottom), picture.left, picture.top,
                      picture.right, picture.bottom);
    bar.fill->m_visible = 1;
}

// Places everything from its resting position and not from where it is now, so repeated calls add
// up no error. With an offset of 30, a figure resting at x 100 goes to 70.
void CTargetInfoPanel::ApplyOffset() {
    const int32_t offset = m_slide.offset;
    for (const SPlaced& placed : m_placed)
        placed.figure->SetScreenPosition(placed.x - static_cast<float>(offset), placed.y, placed.depth);
    if (m_surface) m_surface->MoveTo(20 - offset, 0);
    // Starts at 1 because zone 0, the arrow's, stays at the screen's edge, where it can still be
    // clicked with the panel in.
    for (size_t i = 1; i < GetZoneCount(); ++i) GetZone(i)->SetOffset(-offset, 0);
}

void CTargetInfoPanel::PlaceArrow() {
    if (!m_arrow) return;
    // Follows the slide's direction and not its offset, so the arrow turns as soon as the slide is
    // reversed. A negative direction is the opening one, as in TabKey.
    const bool out = m_slide.direction < 0;
    m_arrow->m_localOrientation = CQuaternion::AxisAngle(kInfoTurnAxis, out ? kInfoPi / 2 : -kInfoPi / 2);
    m_arrow->SetScreenPosition(out ? -50.0f : 87.0f, 20, kInfoArrowDepth);
}

void CTargetInfoPanel::Update() {
    Advance(GetFrameSeconds());
}

// Takes the seconds as an argument, so the panel can be moved on without the frame clock that
// Update reads.
void CTargetInfoPanel::Advance(float seconds) {
    if (m_slide.Step(seconds)) ApplyOffset();
    PlaceArrow();
    // A hovered unit is dropped when it dies, while a selected one stays until the world no longer
    // has it. DrawVitals therefore has to cope with a life of 0 or less.
    if (!Resolve(m_hover) || m_hover.unit->IsDead()) m_hover = {};
    if (!Resolve(m_selected)) m_selected = {};
    if (m_owner) {
        m_owner->panelOpen[0] = m_slide.IsRetracted();
        m_owner->panelValue[0] = m_tab;
    }
}

int32_t CTargetInfoPanel::OnMouseWheel(int32_t /*keyFlags*/, int32_t /*delta*/, int32_t x, int32_t y) {
    // Marks the wheel as handled over the panel, though the panel itself does nothing with it.
    if (ZoneAt(x, y) >= 0) SetHandled(true);
    return 1;
}

void CTargetInfoPanel::OnZoneClicked(int32_t zone) {
    if (zone == 0) {
        PlayPanelSound(kInfoSlingSound);
        m_slide.Reverse();
    } else if (zone >= 1 && zone <= 4) {
        PlayPanelSound(kInfoClickSound);
        ShowTab(zone - 1);
    }
}

void CTargetInfoPanel::TabKey(int32_t tab) {
    // On a retracted panel the key chooses the tab and opens it. On an open one it changes the
    // tab, or closes the panel if that tab is already showing.
    if (IsRetracted()) {
        ShowTab(tab);
        PlayPanelSound(kInfoSlingSound);
        m_slide.Start(-1);
    } else if (tab != m_tab) {
        ShowTab(tab);
    } else {
        PlayPanelSound(kInfoSlingSound);
        m_slide.Start(1);
    }
}

void CTargetInfoPanel::ShowTab(int32_t tab) {
    // An index out of range goes to the nearest tab, so m_tab stays within 0 to 3 for the switch
    // in Draw.
    m_tab = std::clamp(tab, 0, 3);
    for (size_t i = 0; i < m_tabIcons.size(); ++i)
        InfoSetLevel(m_tabIcons[i], static_cast<int32_t>(i) == m_tab ? 1.0f : 0.5f);
}

// Takes what the view needs once, when the unit is set, so later changes to its scale or prototype
// do not show until it is set again. A null unit leaves an entry that Resolve turns down.
void CTargetInfoPanel::CopyViewValues(SShownUnit& shown, CUnit* unit, std::string_view name) {
    shown = {};
    shown.unit = unit;
    shown.name = name;
    if (!unit) return;
    shown.key = unit->GetKey();
    // The prototype's view size (a float in its interface value), and its height; a
    // prototype without them takes the unit's own height.
    float size = 0;
    float height = 0;
    if (const CUnitPrototype* prototype = unit->GetPrototype()) {
        std::memcpy(&size, prototype->interfaceValue.data(), sizeof size);
        height = prototype->height;
    }
    // Written as a negated test so that a NaN fails it too. The replacement is at least 1, because
    // the view divides by the size.
    if (!(size > 0) || !std::isfinite(size)) size = std::max(unit->GetHeight(), 1.0f);
    if (auto* part = dynamic_cast<CObject3DClientSpecific*>(unit->GetSpecificPart())) {
        float sx = 1, sy = 1, sz = 1;
        part->GetScale(sx, sy, sz);
        // Only the x scale counts, and only when positive, so the size cannot become 0 or negative
        // here.
        if (sx > 0) size *= sx;
    }
    shown.size = size;
    // Without a height the feet stand near the view's bottom edge.
    shown.height = height > 0 ? height : size / 5;
}

// Looks the key up in the world and compares pointers before anything reads through the stored
// one. If the unit has gone, or its key now belongs to another, the result is null.
CUnit* CTargetInfoPanel::Resolve(const SShownUnit& shown) {
    return shown.unit && GetWorldClient().GetUnit(shown.key) == shown.unit ? shown.unit : nullptr;
}

void CTargetInfoPanel::SetSelectedUnit(CUnit* unit, std::string_view name) {
    CopyViewValues(m_selected, unit, name);
}

void CTargetInfoPanel::SetHoverUnit(CUnit* unit, std::string_view name) {
    CopyViewValues(m_hover, unit, name);
}

bool CTargetInfoPanel::IsOwnUnit(const CUnit& unit) const {
    if (!m_screen) return false;
    const std::vector<CUnit*>& own = m_screen->GetOwnUnits();
    return std::find(own.begin(), own.end(), &unit) != own.end();
}

void CTargetInfoPanel::Write(std::string_view text, const platform::SRect& rect, uint32_t colour, bool wrap) {
    // Noted even when there is no surface, so m_written lists all the text of the latest Draw.
    m_written.push_back({std::string(text), rect, colour});
    if (!m_surface) return;
    if (wrap)
        m_surface->WrapText(text, rect, 2, 0, colour, 0, false);
    else
        m_surface->DrawText(text, rect, 0, colour, 0, false);
}

bool CTargetInfoPanel::Draw(CVisualizator* renderer) {
    m_written.clear();
    m_drewView = false;
    // The tabs only switch figures on, so all that depends on the unit is hidden first. With no
    // unit to show, or after a change of tab, nothing old remains.
    for (CI3DFigure* figure : {m_ruler, m_overflow}) {
        if (figure) figure->m_visible = 0;
    }
    for (const SBar* bar : {&m_hitPoints, &m_mana}) {
        if (bar->frame) bar->frame->m_visible = 0;
        if (bar->fill) bar->fill->m_visible = 0;
    }
    for (const SBar& bar : m_locationBars) {
        if (bar.frame) bar.frame->m_visible = 0;
        if (bar.fill) bar.fill->m_visible = 0;
    }
    for (CI3DFigure* icon : m_spellIcons) {
        if (icon) icon->m_visible = 0;
    }
    if (m_background && renderer) {
        // A backdrop only: it keeps the depth buffer as it is, or the unit's view
        // (deeper than the panel's figures) would be hidden behind it.
        CDXDirect3DDevice* device = renderer->GetDevice();
        uint32_t depthWrite = 1;
        if (device) {
            // Flushed on both sides of the draw: first so that quads already batched keep their
            // own depth state, then so that the background goes out before depth writing is
            // restored.
            device->FlushBatch();
            device->GetRenderState(platform::kRsZWriteEnable, depthWrite);
            device->SetRenderState(platform::kRsZWriteEnable, 0);
        }
        m_background->m_visible = 1;
        m_background->Draw(renderer);
        m_background->m_visible = 0;
        if (device) {
            device->FlushBatch();
            device->SetRenderState(platform::kRsZWriteEnable, depthWrite);
        }
    }

    if (m_surface) {
        // The DC is held from here until ReleaseDC below, across all the text the tabs write.
        // Clearing removes the last frame's text even when no unit is shown.
        m_surface->GetDC();
        m_surface->Clear();
    }
    const SShownUnit& shown = ShownEntry();
    if (CUnit* unit = Resolve(shown)) {
        // The statistics tab fills the panel with text, so it has no picture of the unit behind
        // it.
        if (m_tab != 2 && !unit->GetModelName().empty() && renderer) DrawUnitView(renderer, *unit, shown);
        Write(shown.name, {5, 5, 155, 20}, kTextColour, true);
        switch (m_tab) {
        case 0:
            DrawVitals(*unit, shown);
            break;
        case 1:
            DrawVitals(*unit, shown);
            DrawLocations(*unit);
            break;
        case 2:
            DrawStatistics(*unit);
            break;
        default:
            DrawSpells(*unit);
            break;
        }
    }
    if (m_surface) m_surface->ReleaseDC();
    // Comes last, because the tabs have by now set which figures are visible and where they stand.
    return CInterfaceElement::Draw(renderer);
}

// Borrows the world's own unit for the picture: it is moved, turned, scaled and recoloured, drawn
// once, and then put back. An early return between the first change and the last restore would
// leave the unit displaced in the world.
void CTargetInfoPanel::DrawUnitView(CVisualizator* renderer, CUnit& unit, const SShownUnit& shown) {
    CDXDirect3DDevice* device = renderer->GetDevice();
    const int32_t o = m_slide.offset;
    // Areas to the right of, left of and below the view. Depth 0 is the nearest, so the unit's
    // pixels fail the depth test there and it seems cut off at the panel's edges. The rectangles
    // follow the slide's offset.
    std::array<platform::SRect, 3> around{
        {{180 - o, 0, 400 - o, 220}, {0, 0, 20 - o, 220}, {0, 220, 400 - o, 300}}};
    if (m_owner)
        for (platform::SRect& rect : around) rect = m_owner->ScaleRectToScreen(rect);
    if (device) device->ClearDepth(around, 0.0f);

    // The unit moves on in its own time, also while the world does not draw it; its
    // pose for the view is taken after that step, so the step is not undone below.
    if (CUnitSpecific* unitPart = unit.GetUnitPart())
        unitPart->AdvanceAnimation(GetWorldClient().GetFrameNumber());
    // Local and world values are both saved, as both are overwritten below.
    const CVector position = unit.m_localPosition, worldPosition = unit.m_worldPosition;
    const CQuaternion orientation = unit.m_localOrientation, worldOrientation = unit.m_worldOrientation;

    const float size = shown.size > 0 ? shown.size : 1.0f;
    // The view's middle is at pixel 100, halfway between 20 and 180. With 400 pixels to half the
    // screen, 100 * 0.0025 - 1 gives -0.75 of the half width at this depth. The y part starts a
    // quarter of that half width above the middle and comes down by height / size.
    const CVector place{
        (static_cast<float>(100 - o) * 0.0025f - 1) * CI3DFigure::kScreenTangent * kInfoViewDepth,
        shown.height / size - CI3DFigure::kScreenTangent * kInfoViewDepth * 0.25f, kInfoViewDepth};
    // In degrees, this tilts by 4.5 about x, then turns by 103.5 and 36 about z, which together
    // make 139.5.
    CQuaternion turn = CQuaternion::AxisAngle({1, 0, 0}, 0.05f * kInfoPi / 2);
    turn.MultiplyBy(CQuaternion::AxisAngle({0, 0, 1}, 1.15f * kInfoPi / 2));
    turn.MultiplyBy(CQuaternion::AxisAngle({0, 0, 1}, 0.4f * kInfoPi / 2));
    // The world's units stand along +z; the view's up is -y.
    turn.MultiplyBy(CQuaternion::AxisAngle({1, 0, 0}, kInfoPi / 2));
    unit.m_localPosition = unit.m_worldPosition = place;
    unit.m_localOrientation = unit.m_worldOrientation = turn;
    auto* part = dynamic_cast<CObject3DClientSpecific*>(unit.GetSpecificPart());
    float sx = 1, sy = 1, sz = 1;
    if (part) {
        part->GetScale(sx, sy, sz);
        // Dividing by the size brings large and small units to about the same height in the view.
        part->SetScale(1 / size, 1 / size, 1 / size);
    }
    // Every part in flat colours, unlit: white on the vitals tab, grey on the others.
    struct SFigureLook {
        CFigure* figure;
        uint32_t flags, diffuse, specular;
    };
    std::vector<SFigureLook> looks;
    for (CFigure* figure : unit.GetFigures()) {
        // Each figure's old look is kept before its colours change, as figures of one unit may
        // differ.
        looks.push_back({figure, figure->GetFlags(), figure->m_constantDiffuse, figure->m_constantSpecular});
        figure->m_constantDiffuse = m_tab == 0 ? kInfoWhiteColour : kInfoGreyColour;
        figure->m_constantSpecular = kInfoOutlineColour;
    }
    unit.SetPartFlags(CFigure::kFlagConstantColours);
    uint32_t state = 0;
    if (device) {
        // The old value is read so that the rest of the frame is drawn with the state it had
        // before.
        device->GetRenderState(kInfoViewState, state);
        device->SetRenderState(kInfoViewState, 1);
    }
    // Drawn at full opacity: the view's place lies off the map, where the border fades.
    const uint32_t flags = unit.GetFlags();
    unit.SetFlags(flags | ObjectFlag::kNoBorderFade);
    unit.Draw(renderer);
    unit.SetFlags(flags);
    if (device) device->SetRenderState(kInfoViewState, state);
    for (const SFigureLook& look : looks) {
        // Puts back only the constant-colour bit. Other flags that the draw itself may have
        // changed keep their new values.
        const uint32_t constant = look.flags & CFigure::kFlagConstantColours;
        look.figure->SetFlags((look.figure->GetFlags() & ~CFigure::kFlagConstantColours) | constant);
        look.figure->m_constantDiffuse = look.diffuse;
        look.figure->m_constantSpecular = look.specular;
    }

    if (part) part->SetScale(sx, sy, sz);
    unit.m_localPosition = position;
    unit.m_worldPosition = worldPosition;
    unit.m_localOrientation = orientation;
    unit.m_worldOrientation = worldOrientation;
    // Sets the masked areas to the farthest depth, so that what is drawn there next is not hidden
    // by the 0 written above.
    if (device) device->ClearDepth(around, 1.0f);
    m_drewView = true;
}

// Serves both the vitals and the locations tab. Mana is shown for the player's own units only, and
// the ruler on the vitals tab only.
void CTargetInfoPanel::DrawVitals(CUnit& unit, const SShownUnit& shown) {
    const CPackedObjectParams& params = unit.GetParams();
    const int32_t life = params.life, maxLife = params.maxLife;
    // A dead unit's hit-point bar goes, frame and all.
    if (maxLife > 0 && life > 0) ShowBar(m_hitPoints, static_cast<float>(life) / static_cast<float>(maxLife));
    // Life below 0 is written as 0.
    Write(std::to_string(std::max(life, 0)), {130, 185, 160, 200}, kTextColour);
    if (IsOwnUnit(unit)) {
        const int32_t mana = params.mana, maxMana = params.maxMana;
        // Unlike life, mana at 0 keeps its empty frame, since ShowBar is called with a ratio of 0.
        ShowBar(m_mana, maxMana > 0 && mana > 0 ? static_cast<float>(mana) / static_cast<float>(maxMana) : 0);
        Write(std::to_string(std::max(mana, 0)), {130, 200, 160, 215}, kTextColour);
    }
    if (m_ruler && m_tab == 0) {
        // Measures the unit against the 220-pixel view.
        const float scale = std::min(15 / (shown.size > 0 ? shown.size : 1.0f), 1.0f);
        m_ruler->m_visible = 1;
        // Worked out from the figure's overall scale and not its present y scale, so it does not
        // shrink further with each draw.
        m_ruler->SetScaleY(m_ruler->GetScale() * scale);
        m_ruler->SetScreenPosition(20 - static_cast<float>(m_slide.offset), 220 - 220 * scale,
                                   kInfoFrontDepth);
    }
}

void CTargetInfoPanel::DrawLocations(CUnit& unit) {
    const CPackedUnitStats& stats = unit.GetPackedStats();
    const CUnitModelRecord* model = unit.GetModelRecord();
    for (size_t k = 0; k < kLocationCount; ++k) {
        const int32_t state = stats.GetLocationState(k);
        // State 0 leaves the location out altogether. State 3 shows a filled bar, and other states
        // an empty frame, with the name in the wounded colour for state 1.
        if (state == 0) continue;
        // Each location has a record of fixed size in the packed stats, with its life at byte 24
        // and its maximum at byte 26, both 16 bits wide.
        const size_t at = CPackedUnitStats::kLocations + CPackedUnitStats::kLocationSize * k;
        const int32_t life = stats.GetInt16(at + 24), maximum = stats.GetInt16(at + 26);
        const bool healthy = state == 3 && maximum > 0 && life > 0;
        ShowBar(m_locationBars[k], healthy ? static_cast<float>(life) / static_cast<float>(maximum) : 0);

        std::string name = model ? model->locations[k].kindName : std::string();
        // The order must match the names Layout put in m_locationNames. A kind not listed here is
        // shown under its own name, and without a model record the name is blank.
        const std::array<const char*, 4> words{"skull", "torso", "leg", "arm"};
        for (size_t w = 0; w < words.size(); ++w)
            if (name == words[w]) name = m_locationNames[w];
        // Bars use panel coordinates and text those of the surface, which starts 20 further right.
        // A name at x to x + 60 thus stands right above a frame at x + 20 to x + 80.
        const int32_t x = kInfoLocationPlaces[k][0], y = kInfoLocationPlaces[k][1];
        Write(name, {x, y, x + 60, y + 15}, state == 1 ? kWoundedColour : kTextColour);
    }
}

void CTargetInfoPanel::DrawStatistics(CUnit& unit) {
    const CPackedObjectParams& params = unit.GetParams();
    const CPackedUnitStats& stats = unit.GetPackedStats();
    const bool own = IsOwnUnit(unit);
    int32_t top = 35;
    // Each call writes one line and moves down by 15, so the order of the calls is the order on
    // screen, starting at y 35.
    const auto line = [&](const std::string& text) {
        Write(text, {5, top, 155, top + 15}, kTextColour);
        top += 15;
    };
    line(FormatChecked("%s %d/%d", {m_labels[0], params.life, params.maxLife}));
    line(FormatChecked("%s %d/%d", {m_labels[1], params.mana, params.maxMana}));
    const int32_t speedClass = stats.GetMovementClass();
    // Class 2 reads "move_1" and class 3 "move_2". Lower classes leave the word blank.
    const std::string speedText =
        speedClass >= 2 ? Text("move_" + std::to_string(speedClass - 1)) : std::string();
    line(FormatChecked("%s %.1f %s", {m_labels[2], unit.GetMoveSpeed() * 7.5f, speedText}));
    const float range = stats.GetViewRange(GetWorldClient().GetNightFactor());
    line(FormatChecked("%s %d%s", {m_labels[6], static_cast<int32_t>(std::lrint(range)), m_labels[13]}));
    // Without a unit part the lines below show the values of a newly made CAttackInfo.
    CAttackInfo attack;
    if (CUnitSpecific* part = unit.GetUnitPart()) part->GetAttackInfo(&attack);
    line(FormatChecked("%s %d", {m_labels[3], attack.attack}));
    line(FormatChecked("%s %d", {m_labels[4], attack.defence}));
    // The damage kind is held to 0 to 6, so the key looked up stays within "dmg_0" to "dmg_6".
    line(FormatChecked("%s %d-%d %s", {m_labels[9], static_cast<int32_t>(attack.minDamage),
                                       static_cast<int32_t>(attack.maxDamage),
                                       Text("dmg_" + std::to_string(std::clamp(attack.damageKind, 0, 6)))}));
    line(FormatChecked("%s %d", {m_labels[15], unit.GetLevel()}));
    // The resistance lines (labels 10, 11, 12 and 5 with the unit's three resistance
    // texts) stay out while no text for them is defined.
    if (own) {
        if (GetGameFlow().IsNetworkGame())
            line(FormatChecked("%s %d", {Text("camp_current_exp"), stats.GetExperience()}));
        return;
    }
    // How the unit compares with the party's first unit.
    const std::vector<CUnit*> noUnits;
    const std::vector<CUnit*>& party = m_screen ? m_screen->GetOwnUnits() : noUnits;
    if (party.empty()) return;
    // Level 8 against a first unit of level 10 gives -2 and the key "consider_less2", and equal
    // levels give "consider_more0". The limit of 25 either way keeps the key within a known range.
    const int32_t difference = std::clamp(unit.GetLevel() - party.front()->GetLevel(), -25, 25);
    const std::string consider = difference >= 0 ? Text("consider_more" + std::to_string(difference))
                                                 : Text("consider_less" + std::to_string(-difference));
    line(FormatChecked("%s %s", {m_labels[16], consider}));
}

// Lists the unit's spells without gaps: shown counts the rows filled, not the slots, so an empty
// slot takes no room.
void CTargetInfoPanel::DrawSpells(CUnit& unit) {
    size_t shown = 0;
    int32_t top = 35;
    for (uint32_t slot = 0; slot < CUnit::kSpellSlots; ++slot) {
        CSpell* spell = unit.GetSpell(slot);
        if (!spell) continue;
        // Reached only when there is one more spell than rows, so the overflow mark stays hidden
        // when the list just fits.
        if (shown == kSpellCells) {
            if (m_overflow) m_overflow->m_visible = 1;
            break;
        }
        const CSpellPrototype* prototype = spell->GetPrototype();
        std::string name;
        if (CTextManager* texts = InfoTexts();
            texts && prototype && texts->OpenEntry("spell " + prototype->keyName)) {
            // Read only when the entry was opened, and closed again at once. Otherwise the name
            // stays empty, but the row is still drawn.
            texts->ReadLine(name, false);
            texts->CloseEntry();
        }
        Write(name, {40, top, 180, top + 15}, kTextColour);
        // The fraction is dropped: a mana of 100 is shown as 6, and 150 as 10.
        Write(std::to_string(prototype ? static_cast<int32_t>(prototype->mana / 15) : 0),
              {40, top + 15, 180, top + 30}, kTextColour);
        top += 30;
        const int32_t id = prototype ? static_cast<int32_t>(spell->GetKind()) : -1;
        // The row's own cell is the default, but a cell that already holds this spell's picture is
        // used instead, which saves loading it again.
        size_t cell = shown;
        for (size_t c = 0; c < kSpellCells; ++c)
            if (m_spellCells[c] == id) cell = c;
        // The id is noted whatever LoadPicture returned, so a missing picture is not tried again
        // on the next draw. Id 12 asks for "spell0012".
        if (m_spellCells[cell] != id && id >= 0) {
            char picture[16];
            std::snprintf(picture, sizeof picture, "spell%04d", static_cast<int>(id));
            // A missing picture is told by LoadPicture and drawn white.
            if (CTexture* icons = GetTextureCount() > 1 ? GetTexture(1) : nullptr)
                (void)LoadPicture(icons, picture, 64, 64, 64, 64, kInfoIconCells[cell][0],
                                  kInfoIconCells[cell][1]);
            m_spellCells[cell] = id;
        }
        if (CI3DFigure* icon = m_spellIcons[shown]) {
            // The picture went in from row y down; quads count texture rows up from the bottom.
            const int32_t x = kInfoIconCells[cell][0], y = kInfoIconCells[cell][1];
            const float iconTop = static_cast<float>(38 + 30 * static_cast<int32_t>(shown));
            // The cell at (0, 192) gives texture rows 64 to 0, and the one at (64, 0) rows 256 to
            // 192. The slide's offset is part of the quad, as setting it replaces the place
            // ApplyOffset gave the icon.
            icon->SetQuad(kInfoFrontDepth, kInfoPixelsPerUnit, 28 - static_cast<float>(m_slide.offset),
                          iconTop, 52 - static_cast<float>(m_slide.offset), iconTop + 24, x, 256 - y, x + 64,
                          192 - y);
            icon->m_visible = 1;
        }
        ++shown;
    }
}
