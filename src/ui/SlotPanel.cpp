#include "ui/SlotPanel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/Settings.h"
#include "figures/I3DFigure.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotScreen.h"

CItem* CSlotPanel::ItemAt(int32_t /*x*/, int32_t /*y*/, int32_t& helpCode) {
    helpCode = 0;
    return nullptr;
}

void CSlotPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    int32_t helpCode = 0;
    CItem* item = ItemAt(x, y, helpCode);
    if (!m_screen) return;
    if (item) {
        m_screen->DropItem(item, m_panelKind);
        SetHandled(true);
    } else if (helpCode != 0) {
        m_screen->OnDragStart(helpCode, m_panelKind);
        SetHandled(true);
    }
}

// --- the scrolling strip ---

namespace {

constexpr float kStripPixelsPerUnit = 100.0f;
constexpr int32_t kStripTextureKind = 3;
constexpr int32_t kStripShiftFlag = 0x0004;
constexpr const char* kStripScrollSound = "buttons\\camp\\scroll.wav";
constexpr const char* kStripModeSound = "buttons\\camp\\mode.wav";
constexpr const char* kStripFaceSound = "buttons\\battle\\on_off.wav";
// A position this close above a whole cell (or below the next) snaps to it once the
// glide has almost arrived.
constexpr float kStripSnap = 0.01f, kStripNearlyThere = 0.02f;
// Shift on the right arrow: past any list, clamped by the next update.
constexpr float kStripFarEnd = 1000000.0f;
constexpr float kStripDimmed = 0.5f;

float StripSign(float value) {
    return value < 0 ? -1.0f : 1.0f;
}

void StripColour(CI3DFigure* figure, float level) {
    if (figure) figure->m_colour[0] = figure->m_colour[1] = figure->m_colour[2] = level;
}

} // namespace

CScrollStripPanel::CScrollStripPanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind, bool top)
    : CSlotPanel(owner, screen, panelKind), m_top(top ? kTopY : kBottomY), m_depthScale(top ? 8.0f : 4.0f) {}

bool CScrollStripPanel::IsFollowClickOn() {
    return GetSettings().switchFilters != 0;
}

void CScrollStripPanel::Layout() {
    const int32_t y = m_top;
    const float s = m_depthScale;
    const auto fy = static_cast<float>(y);
    m_rect = {0, y, 800, y + 100};
    RemoveAllZones();
    RemoveAllFigures();
    AddZone()->SetRect(30, y + 35, 50, y + 65);
    AddZone()->SetRect(750, y + 35, 770, y + 65);
    for (int32_t i = 0; i < 3; ++i) AddZone()->SetRect(0, y + 5 + 30 * i, 30, y + 35 + 30 * i);
    for (int32_t i = 0; i < 3; ++i) AddZone()->SetRect(770, y + 5 + 30 * i, 800, y + 35 + 30 * i);
    AddZone()->SetRect(50, y, 750, y + 100);

    if (CI3DFigure* left = AddShapeFigure())
        left->SetQuad(0.8f * s, kStripPixelsPerUnit, 0, fy, 50, fy + 100, 192, 14, 142, 114);
    if (CI3DFigure* right = AddShapeFigure())
        right->SetQuad(0.8f * s, kStripPixelsPerUnit, 750, fy, 800, fy + 100, 142, 14, 192, 114);
    static constexpr std::array<int32_t, 3> kButtonTops{130, 172, 214};
    for (int32_t side = 0; side < 2; ++side)
        for (int32_t i = 0; i < 3; ++i) {
            CI3DFigure* button = AddShapeFigure();
            if (!button) continue;
            const float x0 = side == 0 ? 0.0f : 770.0f;
            const int32_t tx = side == 0 ? 2 : 44;
            const int32_t ty = kButtonTops[static_cast<size_t>(i)];
            button->SetQuad(0.6f * s, kStripPixelsPerUnit, x0, fy + 5 + 30.0f * static_cast<float>(i),
                            x0 + 30, fy + 35 + 30.0f * static_cast<float>(i), tx, ty, tx + 40, ty + 40);
        }
    if (CI3DFigure* ring = AddShapeFigure()) {
        ring->SetBorderRing(0.9f * s, kStripPixelsPerUnit, -40, -40, 40, 40, 5, 0, 0, 256, 256);
        ring->m_texture = nullptr;
        ring->m_colour[0] = static_cast<float>((kRingColour >> 16) & 0xFF) / 255.0f;
        ring->m_colour[1] = static_cast<float>((kRingColour >> 8) & 0xFF) / 255.0f;
        ring->m_colour[2] = static_cast<float>(kRingColour & 0xFF) / 255.0f;
        ring->m_visible = 0;
    }
    if (CI3DFigure* grid = AddShapeFigure())
        grid->SetGrid(2 * s, kStripPixelsPerUnit, 50, fy, 850, fy + 100, 14, 14, 114, 114, kDrawnCells, 1);
    for (int32_t k = 0; k < kDrawnCells; ++k)
        if (CI3DFigure* frame = AddShapeFigure())
            frame->SetBorderRing(s, kStripPixelsPerUnit, 50.0f + 100.0f * static_cast<float>(k), fy,
                                 150.0f + 100.0f * static_cast<float>(k), fy + 100, 15, 14, 14, 114, 114);
    m_category = kAllCategory;
    m_selected = -1;
    PlaceQuads();
}

int32_t CScrollStripPanel::GetFirstCell() const {
    return static_cast<int32_t>(GetPosition());
}

float CScrollStripPanel::GetCellFraction() const {
    return GetPosition() - static_cast<float>(GetFirstCell());
}

void CScrollStripPanel::PlaceQuads() {
    const float p = GetPosition();
    const float f = GetCellFraction();
    const float s = m_depthScale;
    const auto fy = static_cast<float>(m_top);
    const float shown = static_cast<float>(GetShownCount());
    if (CI3DFigure* left = QuadAt(kLeftEndQuad)) left->m_textureOffset[0] = p > 0 ? kLitEndOffset : 0.0f;
    if (CI3DFigure* right = QuadAt(kRightEndQuad))
        right->m_textureOffset[0] = p < shown - static_cast<float>(kFullCells) ? kLitEndOffset : 0.0f;
    if (CI3DFigure* grid = QuadAt(kCellGrid)) grid->SetScreenPosition(50 - 100 * f, fy, 2 * s);
    for (size_t k = 0; k < static_cast<size_t>(kDrawnCells); ++k)
        if (CI3DFigure* frame = QuadAt(kFirstCellFrame + k))
            frame->SetScreenPosition((static_cast<float>(k) - f + 1) * 100, fy + 50, s);
    if (CI3DFigure* ring = QuadAt(kSelectionRing)) {
        const int32_t cell = m_selected - GetFirstCell();
        ring->m_visible = m_selected >= 0 && cell >= 0 && cell < kDrawnCells ? 1 : 0;
        if (ring->m_visible)
            ring->SetScreenPosition((static_cast<float>(cell) - f + 1) * 100, fy + 50, 0.9f * s);
    }
}

void CScrollStripPanel::SetCategory(int32_t category) {
    if (category < 0 || static_cast<size_t>(category) >= kCategories) return;
    m_position[static_cast<size_t>(m_category)] = std::trunc(GetPosition() + m_pending);
    m_category = category;
    for (size_t i = 0; i < kCategories; ++i)
        StripColour(QuadAt(kFirstButtonQuad + i), static_cast<int32_t>(i) == category ? 1.0f : kStripDimmed);
    m_pending = m_velocity = m_repeat = 0;
    m_arrow = kArrowIdle;
}

void CScrollStripPanel::FollowCategory(int32_t category) {
    if (IsFollowClickOn()) SetCategory(category);
}

void CScrollStripPanel::FollowCycle(int32_t first, int32_t count) {
    if (!IsFollowClickOn()) return;
    const int32_t last = first + count - 1;
    SetCategory(m_category >= first && m_category < last ? m_category + 1 : first);
}

void CScrollStripPanel::ToInterface(int32_t& x, int32_t& y) const {
    if (m_owner) m_owner->ScalePointToInterface(x, y);
}

void CScrollStripPanel::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    const int32_t zone = ZoneAt(x, y);
    if (zone == kLeftArrowZone || zone == kRightArrowZone) {
        const bool shift = (keyFlags & kStripShiftFlag) != 0 || (m_owner && m_owner->IsShiftDown());
        if (shift) {
            SetPosition(zone == kLeftArrowZone ? 0.0f : kStripFarEnd);
            m_pending = m_velocity = 0;
        } else {
            if (m_owner) {
                m_owner->PlaySound(kStripScrollSound, false);
                m_owner->SetCaptureListener(this);
            }
            m_arrow = zone == kLeftArrowZone ? kArrowLeft : kArrowRight;
        }
        SetHandled(true);
        return;
    }
    if (zone >= kFirstCategoryZone && zone < kCellZone) {
        if (m_categoriesEnabled) {
            if (m_owner) m_owner->PlaySound(kStripModeSound, false);
            SetCategory(zone - kFirstCategoryZone);
        }
        SetHandled(true);
        return;
    }
    if (zone == kCellZone) CSlotPanel::OnLButtonDown(keyFlags, x, y);
    if (zone >= 0) SetHandled(true);
}

void CScrollStripPanel::ReleaseArrow() {
    if (m_arrow == kArrowIdle) return;
    float fraction = m_pending - std::trunc(m_pending);
    if (m_arrow == kArrowLeft && fraction > -0.5f) fraction -= 1;
    if (m_arrow == kArrowRight && fraction < 0.5f) fraction += 1;
    m_pending = fraction;
    m_arrow = kArrowIdle;
    m_repeat = 0;
    if (m_owner && m_owner->GetCaptureListener() == this) m_owner->SetCaptureListener(nullptr);
}

void CScrollStripPanel::OnLButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    if (m_arrow == kArrowIdle) return;
    ReleaseArrow();
    SetHandled(true);
}

void CScrollStripPanel::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (m_arrow == kArrowIdle) return;
    const int32_t held = m_arrow == kArrowLeft ? kLeftArrowZone : kRightArrowZone;
    if (ZoneAt(x, y) != held) ReleaseArrow();
}

int32_t CScrollStripPanel::OnMouseWheel(int32_t /*keyFlags*/, int32_t delta, int32_t x, int32_t y) {
    if (ZoneAt(x, y) != kCellZone) return 0;
    m_pending += static_cast<float>(static_cast<int16_t>(delta) / 120);
    if (m_owner) m_owner->PlaySound(kStripScrollSound, false);
    SetHandled(true);
    return 1;
}

void CScrollStripPanel::ResetInput() {
    ReleaseArrow();
}

void CScrollStripPanel::Update() {
    Advance(GetFrameSeconds());
}

void CScrollStripPanel::Advance(float dt) {
    if (m_arrow != kArrowIdle) {
        const float direction = m_arrow == kArrowLeft ? -1.0f : 1.0f;
        if (m_repeat == 0) {
            m_repeat = 0.001f;
            m_pending += direction;
        } else {
            m_repeat += dt;
            while (m_repeat > kRepeatSeconds) {
                m_repeat -= kRepeatSeconds;
                m_pending += direction;
            }
        }
    }
    float& position = m_position[static_cast<size_t>(m_category)];
    if (m_pending != 0 && dt > 0) {
        const float p = m_pending;
        float v = m_velocity;
        if (std::fabs(p) > 0.5f) {
            if (p > 0) {
                const float faster = std::min(v + kAcceleration * dt, kMaxVelocity);
                const float goal = std::min(faster, (p - 0.5f) / dt);
                v = (goal + faster) / 2;
            } else {
                const float faster = std::max(v - kAcceleration * dt, -kMaxVelocity);
                const float goal = std::max(faster, (p + 0.5f) / dt);
                v = (goal + faster) / 2;
            }
        } else {
            v = StripSign(p) * 4 * std::sqrt(std::fabs(p) / 2);
        }
        m_velocity = v;
        float step = v * dt;
        if (std::fabs(p) < std::fabs(step)) step = p;
        position += step;
        m_pending -= step;
        if (std::fabs(m_pending) < kStripNearlyThere) {
            const float whole = std::floor(position);
            if (position - whole <= kStripSnap) {
                position = whole;
                m_pending = 0;
            } else if (position - whole > 1 - kStripSnap) {
                position = whole + 1;
                m_pending = 0;
            }
        }
    }
    if (m_pending == 0) m_velocity = 0;
    RebuildList();
    const float last = static_cast<float>(GetShownCount()) - static_cast<float>(kFullCells);
    if (position > last) {
        position = last;
        m_pending = m_velocity = 0;
    }
    if (position < 0) {
        position = 0;
        m_pending = m_velocity = 0;
    }
    PlaceQuads();
}

// --- the inventory strip ---

CInventoryPanel::CInventoryPanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind)
    : CScrollStripPanel(owner, screen, panelKind, false) {}

void CInventoryPanel::Init(const CParty* source, bool top) {
    m_source = source;
    m_top = top ? kTopY : kBottomY;
    m_depthScale = top ? 8.0f : 4.0f;
    RemoveAllTextures();
    AddTexture(top ? "Inventory02" : "Inventory01", kStripTextureKind);
    Layout();
    if (CInterfaceZone* left = GetZoneCount() > kLeftArrowZone ? GetZone(kLeftArrowZone) : nullptr)
        left->SetTooltip(kLeftArrowTip, 1, 0);
    if (CInterfaceZone* right = GetZoneCount() > kRightArrowZone ? GetZone(kRightArrowZone) : nullptr)
        right->SetTooltip(kRightArrowTip, 1, 0);
    RemoveAllSurfaces();
    m_counts = m_prices = nullptr;
    if (m_owner) {
        const uint32_t flags = CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent;
        m_counts = AddSurface(
            CInterfaceSurface::ConstructFromRect(*m_owner, {50, m_top + 15, 750, m_top + 35}, flags));
        m_prices = AddSurface(
            CInterfaceSurface::ConstructFromRect(*m_owner, {50, m_top + 65, 750, m_top + 85}, flags));
    }
    m_priceKind = kNoPrice;
    SetListType(m_listType);
}

void CInventoryPanel::SetListType(int32_t type) {
    m_listType = type;
    m_position.fill(0);
    m_pending = m_velocity = 0;
    const size_t list = static_cast<size_t>(std::clamp(type, 0, 2));
    for (size_t i = 0; i < kCategories; ++i) {
        if (CInterfaceZone* zone =
                GetZoneCount() > kFirstCategoryZone + i ? GetZone(kFirstCategoryZone + i) : nullptr)
            zone->SetTooltip(kTooltipBases[list] + 2 + static_cast<int32_t>(i), 1, 0);
        if (CI3DFigure* icon = QuadAt(kFirstButtonQuad + i)) {
            icon->m_textureOffset[0] = kIconOffsets[list];
            icon->m_texture = StripTexture();
        }
    }
    for (size_t i = 0; i < kCategories; ++i)
        StripColour(QuadAt(kFirstButtonQuad + i),
                    static_cast<int32_t>(i) == m_category ? 1.0f : kStripDimmed);
}

int32_t CInventoryPanel::CategoryOf(const CItem& item, int32_t listType) {
    const int32_t kind = item.GetKind();
    const auto* loot = kind == CItem::kLoot ? static_cast<const CItemLoot*>(&item) : nullptr;
    const bool material = loot && loot->category == CLootPrototype::kMaterial;
    const bool instruction = loot && loot->category == CLootPrototype::kInstruction;
    const int32_t subtype = loot ? loot->subtype : -1;
    switch (listType) {
    case kPartyList:
        if (material || (instruction && subtype >= 0 && subtype <= 2)) return 0;
        if (instruction && (subtype == 3 || subtype == 4)) return 1;
        if (kind == CItem::kWeapon || kind == CItem::kArmor || kind == CItem::kQuick || kind == CItem::kSpell)
            return 2;
        if (kind == CItem::kQuest) return 4;
        if (loot) return 3;
        return kAllCategory;
    case kSpellStockList:
        if (instruction && subtype == 3) {
            const CSpellPrototype* prototype =
                loot->taughtIndex >= 0
                    ? GetSpellDatabase().GetPrototype(static_cast<size_t>(loot->taughtIndex))
                    : nullptr;
            if (!prototype) return kAllCategory;
            // The magic skill group of the school: elemental, sense, astral.
            const int32_t school = prototype->school;
            if (school >= 0 && school <= 2) return 0;
            if (school == 3 || school == 4) return 1;
            if (school >= 5 && school <= 7) return 2;
            return kAllCategory;
        }
        if (instruction && subtype == 4) {
            const CSpellRune* rune =
                loot->taughtIndex >= 0
                    ? GetSpellDatabase().GetRune(static_cast<size_t>(loot->taughtIndex) + 1)
                    : nullptr;
            if (!rune) return kAllCategory;
            return rune->group < 6 ? 3 : 4;
        }
        return kAllCategory;
    case kItemStockList:
        if (instruction && subtype == 0) return 0;
        if (instruction && subtype == 1) {
            const CArmorPrototype* armor =
                loot->taughtIndex >= 0 ? GetItemDatabase().GetArmor(static_cast<size_t>(loot->taughtIndex))
                                       : nullptr;
            if (!armor) return kAllCategory;
            if (armor->type >= 3 && armor->type <= 6) return 1;
            if (armor->type >= 0 && armor->type <= 2) return 2;
            return kAllCategory;
        }
        if ((instruction && subtype == 2) || kind == CItem::kQuick) return 3;
        if (material) return 4;
        return kAllCategory;
    default:
        return kAllCategory;
    }
}

void CInventoryPanel::RebuildList() {
    m_shown.clear();
    if (!m_source) return;
    const bool all = m_listType == kPartyList && m_category == kAllCategory;
    for (const auto& held : m_source->GetItems()) {
        CItem* item = held.Get();
        if (!item) continue;
        if (all || CategoryOf(*item, m_listType) == m_category) m_shown.push_back(item);
    }
}

void CInventoryPanel::ShowItem(const CItem* item) {
    if (!item) return;
    if (IsFollowClickOn()) {
        const int32_t category = CategoryOf(*item, m_listType);
        if (!(m_listType == kPartyList && m_category == kAllCategory)) SetCategory(category);
    }
    RebuildList();
    int32_t found = -1;
    for (size_t i = 0; i < m_shown.size(); ++i)
        if (m_shown[i] && m_shown[i]->IsEqual(*item)) found = static_cast<int32_t>(i);
    if (found < 0) return;
    const float p = GetPosition();
    const auto b = static_cast<float>(found);
    if (b - 6 > p)
        SetPosition(b - 6);
    else if (b < p)
        SetPosition(b);
    m_pending = m_velocity = 0;
}

CItem* CInventoryPanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible() || ZoneAt(x, y) != kCellZone) return nullptr;
    helpCode = m_panelKind == kSpellStockStrip  ? kSpellStockHelp
               : m_panelKind == kItemStockStrip ? kItemStockHelp
                                                : kPartyStripHelp;
    ToInterface(x, y);
    RebuildList();
    const float cell = std::trunc(static_cast<float>(x - 50) * 0.01f + GetPosition());
    if (cell < 0 || cell >= static_cast<float>(m_shown.size())) return nullptr;
    return m_shown[static_cast<size_t>(cell)];
}

bool CInventoryPanel::Draw(CVisualizator* renderer) {
    PlaceQuads();
    CInterfaceElement::Draw(renderer);
    const int32_t n = GetFirstCell();
    const float f = GetCellFraction();
    if (m_screen)
        for (int32_t k = 0; k < kDrawnCells; ++k) {
            const int32_t index = n + k;
            if (index < 0 || static_cast<size_t>(index) >= m_shown.size()) break;
            CSlotScreen::SItemDraw draw;
            draw.item = m_shown[static_cast<size_t>(index)];
            draw.x = (static_cast<float>(k) - f + 1) * 100;
            draw.y = static_cast<float>(m_top + 50);
            draw.depth = 1.5f * m_depthScale;
            draw.size = 100.0f;
            draw.panelKind = m_panelKind;
            m_screen->DrawItem(renderer, draw);
        }
    RedrawTexts();
    return true;
}

void CInventoryPanel::RedrawTexts() {
    m_countTexts.clear();
    m_priceTexts.clear();
    if (m_counts) m_counts->Clear();
    if (m_prices) m_prices->Clear();
    const int32_t n = GetFirstCell();
    const float f = GetCellFraction();
    for (int32_t k = 0; k < kDrawnCells; ++k) {
        const int32_t index = n + k;
        if (index < 0 || static_cast<size_t>(index) >= m_shown.size()) break;
        CItem* item = m_shown[static_cast<size_t>(index)];
        if (!item) continue;
        const auto e = static_cast<int32_t>((static_cast<float>(k) - f) * 100);
        const platform::SRect rect{e + 15, 0, e + 85, 20};
        if (item->count != 1) {
            m_countTexts.push_back({std::to_string(item->count), rect, kRightAligned});
            if (m_counts)
                m_counts->DrawText(m_countTexts.back().text, rect, kTextFont, kTextColour, kRightAligned,
                                   true);
        }
        if (m_priceKind != kNoPrice && m_screen && m_screen->CanDrop(item, m_panelKind)) {
            m_priceTexts.push_back({std::to_string(m_screen->GetPrice(item, m_priceKind)), rect, kCentred});
            if (m_prices)
                m_prices->DrawText(m_priceTexts.back().text, rect, kTextFont, kTextColour, kCentred, true);
        }
    }
}

// --- the hero face strip ---

void CHeroFaceStripPanel::Init(const std::vector<std::string>* names, bool top, bool withoutTooltips) {
    m_names = names;
    m_top = top ? kTopY : kBottomY;
    m_depthScale = top ? 8.0f : 4.0f;
    RemoveAllTextures();
    AddTexture("InventoryM01", kStripTextureKind);
    Layout();
    if (!withoutTooltips) {
        if (CInterfaceZone* left = GetZoneCount() > kLeftArrowZone ? GetZone(kLeftArrowZone) : nullptr)
            left->SetTooltip(kLeftArrowTip, 1, 0);
        if (CInterfaceZone* right = GetZoneCount() > kRightArrowZone ? GetZone(kRightArrowZone) : nullptr)
            right->SetTooltip(kRightArrowTip, 1, 0);
    }
    m_categoriesEnabled = false;
    for (size_t i = 0; i < kCategories; ++i)
        if (CI3DFigure* button = QuadAt(kFirstButtonQuad + i)) button->m_visible = 0;
    RebuildList();
}

void CHeroFaceStripPanel::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (ZoneAt(x, y) != kCellZone) {
        CScrollStripPanel::OnLButtonDown(keyFlags, x, y);
        return;
    }
    SetHandled(true);
    RebuildList();
    int32_t ix = x, iy = y;
    ToInterface(ix, iy);
    const float cell = std::trunc(static_cast<float>(ix - 50) * 0.01f + GetPosition());
    if (!m_names || cell < 0 || cell >= static_cast<float>(m_count)) return;
    if (m_owner) m_owner->PlaySound(kStripFaceSound, false);
    if (m_screen) m_screen->SetHeroPrototype((*m_names)[static_cast<size_t>(cell)]);
}

bool CHeroFaceStripPanel::Draw(CVisualizator* renderer) {
    PlaceQuads();
    CInterfaceElement::Draw(renderer);
    if (!m_screen || !m_names) return true;
    const int32_t n = GetFirstCell();
    const float f = GetCellFraction();
    for (int32_t k = 0; k < kDrawnCells; ++k) {
        const int32_t index = n + k;
        if (index < 0 || static_cast<size_t>(index) >= m_count) break;
        CSlotScreen::SFaceDraw draw;
        draw.heroName = (*m_names)[static_cast<size_t>(index)];
        draw.x = (static_cast<float>(k) - f + 1) * 100;
        draw.y = static_cast<float>(m_top + 50);
        draw.depth = 1.5f * m_depthScale;
        draw.size = 100.0f;
        m_screen->DrawHeroFace(renderer, draw);
    }
    return true;
}
