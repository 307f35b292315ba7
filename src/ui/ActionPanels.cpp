/*
 * Builds and runs the battle screen panels that show a unit's weapons and its quick and quest
 * items, on top of a common base for mouse capture, labels, cell pictures and 3D figures. SetUnit
 * rebuilds a panel from nothing: figures, zones, tooltips and the current highlight. A press on a
 * filled zone takes the mouse capture, and the release over a filled zone ends in OnCellClicked,
 * which chooses a weapon or prepares an item action. Item actions are passed on through the
 * screen's action fields, which is why choosing an item also clears highlights in neighbouring
 * panels. Update then follows changes that happen to the unit elsewhere.
 */
#include "ui/ActionPanels.h"

#include <algorithm>
#include <cmath>

#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/Unit.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr float kActionPi = 3.14159265f;
// Opaque black adds no shine; a raised weapon gets 0x28 in each colour channel and a highlighted
// item 0x40.
constexpr uint32_t kActionSpecularOff = 0xFF000000u;
constexpr uint32_t kActionWeaponSpecularOn = 0xFF282828u;
constexpr uint32_t kActionSpecularOn = 0xFF404040u;
constexpr uint32_t kActionWhite = 0xFFFFFFFFu;
constexpr int32_t kActionScrollType = 5;
constexpr int32_t kActionWandType = 8;
// Frames of spell durations are 15 to the second.
constexpr float kActionTicksToSeconds = 0.06666667f;

// Weapon cell n: its picture place in the first texture.
constexpr std::array<std::array<int32_t, 2>, 4> kActionWeaponPlaces{{{0, 0}, {0, 128}, {42, 0}, {42, 128}}};

// Infinities and NaN give 0, and the clamp keeps the value inside the int32 range, since
// converting a float beyond it is undefined. So 7.9 gives 7 and 3e9 gives 2000000000.
int32_t ActionTruncate(float value) {
    return std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -2.0e9f, 2.0e9f)) : 0;
}

bool ActionIsCastingItem(const CItem& item) {
    const int32_t type = item.GetPrototypeType();
    return type == kActionScrollType || type == kActionWandType;
}

} // namespace

CActionPanel::CActionPanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect)
    : CBattlePanel(owner, screen, rect) {}

// The owner keeps a plain pointer to its capture listener, which must not outlive the panel.
CActionPanel::~CActionPanel() {
    DropCapture();
}

// Abandons a click in progress: without the capture, the later button release is ignored.
void CActionPanel::ResetInput() {
    DropCapture();
}

// Zones exist for empty cells too, but cells fill from 0 without gaps, so the count decides: with
// two cells filled, zone 3 gives -1. A panel whose zones can have gaps must override this.
int32_t CActionPanel::FilledZoneAt(int32_t x, int32_t y) const {
    const int32_t zone = ZoneAt(x, y);
    return zone >= 0 && zone < m_count ? zone : -1;
}

void CActionPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    // A press on an empty cell is left unhandled and takes no capture.
    if (FilledZoneAt(x, y) < 0) return;
    SetHandled(true);
    TakeCapture();
}

void CActionPanel::OnLButtonUp(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    // Without the capture the press did not start on this panel, so the release is not a click.
    // The capture is given up even if the release lands outside.
    if (!DropCapture()) return;
    // The zone under the release counts, not the pressed one: pressing cell 0 and releasing on
    // cell 1 clicks cell 1.
    const int32_t zone = FilledZoneAt(x, y);
    if (zone < 0) return;
    SetHandled(true);
    OnCellClicked(zone);
}

void CActionPanel::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (FilledZoneAt(x, y) >= 0) SetHandled(true);
}

// The order of the numbers fixes the index that Label takes, so a panel's list and its Describe
// method must be changed together.
void CActionPanel::LoadLabels(std::initializer_list<int32_t> numbers) {
    m_labels.clear();
    CTextManager* texts = Texts();
    for (int32_t number : numbers) {
        std::string key = "infoitem_" + std::to_string(number);
        // The key, such as "infoitem_15", serves as the text when there is no text manager.
        std::string text = key;
        if (texts) texts->GetString(key, text);
        m_labels.push_back(std::move(text));
    }
}

// Returns a reference, so an index out of range needs a string that outlives the call. A reference
// to a real label lasts only until LoadLabels runs again.
const std::string& CActionPanel::Label(size_t index) const {
    static const std::string kNone;
    return index < m_labels.size() ? m_labels[index] : kNone;
}

CTextManager* CActionPanel::Texts() {
    return GetGameFlow().GetTextManager();
}

void CActionPanel::PlayPanelSound(std::string_view fileName) {
    if (m_owner) m_owner->PlaySound(fileName, false);
}

void CActionPanel::TakeCapture() {
    if (m_owner) m_owner->SetCaptureListener(this);
}

// Lets go only of a capture that this panel holds, so another element's capture is not disturbed.
// The answer tells whether it was held, which OnLButtonUp uses to recognise its own clicks.
bool CActionPanel::DropCapture() {
    if (!m_owner || m_owner->GetCaptureListener() != this) return false;
    m_owner->SetCaptureListener(nullptr);
    return true;
}

void CActionPanel::LoadCellPicture(std::string_view name, int32_t size, int32_t width, int32_t height,
                                   int32_t x, int32_t y) {
    // Cell pictures all go into the panel's first texture; without it the picture is skipped, but
    // the figure can still be made.
    if (GetTextureCount() == 0 || !GetTexture(0)) return;
    (void)LoadPicture(GetTexture(0), name, size, size, width, height, x,
                      y); // a missing one is told and drawn white
}

// Falls back to a flat quad when the item has no model name or its model cannot be added. The made
// flag tells the two apart, because callers turn only real models. Null comes back only if the
// quad cannot be created either.
CI3DFigure* CActionPanel::AddCellFigure(std::string_view name, float quadDepth, float quadScale,
                                        const platform::SRect& quad, int32_t texWidth, int32_t texHeight,
                                        float offsetU, float offsetV, bool& made) {
    CI3DFigure* figure = name.empty() ? nullptr : AddFigure(name);
    made = figure != nullptr;
    if (!figure) {
        figure = AddShapeFigure();
        if (!figure) return nullptr;
        figure->SetQuad(quadDepth, quadScale, static_cast<float>(quad.left), static_cast<float>(quad.top),
                        static_cast<float>(quad.right), static_cast<float>(quad.bottom), 0, 0, texWidth,
                        texHeight);
        figure->UpdateBounds();
    }
    figure->m_textureOffset[0] = offsetU;
    figure->m_textureOffset[1] = offsetV;
    figure->m_constantDiffuse = kActionWhite;
    // The flag goes with the constant diffuse set above and with the constant specular that
    // SetLook writes later.
    figure->SetFlags(figure->GetFlags() | CFigure::kFlagConstantColours);
    return figure;
}

void CActionPanel::PlaceFigure(CI3DFigure* figure, float x, float y, float depth) {
    if (figure) figure->SetScreenPosition(x, y, depth);
}

void CActionPanel::SetLook(CI3DFigure* figure, float scale, uint32_t specular) {
    if (!figure) return;
    figure->SetScale(scale);
    figure->m_constantSpecular = specular;
}

// Specular is on only while this panel draws and is then set to 0, not to its earlier value.
// Without a device the elements are still drawn, with no state changed.
bool CActionPanel::DrawWithSpecular(CVisualizator* renderer) {
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    if (device) device->SetRenderState(platform::kRsSpecularEnable, 1);
    CInterfaceElement::Draw(renderer);
    if (device) device->SetRenderState(platform::kRsSpecularEnable, 0);
    return true;
}

// Appends three lines of two values: range and uses, power and area, duration and targets. The
// shift is added to each label index, so a caller whose label list starts differently can still
// use it.
void CActionPanel::AppendSpellValues(std::string& text, const CSpell& spell, size_t shift) const {
    const auto label = [&](size_t index) -> const std::string& { return Label(index + shift); };
    const CSpellPrototype* prototype = spell.GetPrototype();
    // A spell that needs no line of sight shows the text of label 11 in place of a range.
    if (prototype && prototype->lineOfSight != 0)
        text += FormatChecked("%s %d  ", {label(1), ActionTruncate(spell.range)});
    else
        text += FormatChecked("%s %s  ", {label(1), label(11)});
    if (spell.counter >= 1)
        text += FormatChecked("%s %d \n", {label(2), spell.counter});
    else
        text += FormatChecked("%s %s \n", {label(2), label(7)});
    text += FormatChecked("%s %d%s  ", {label(3), ActionTruncate(spell.effect.power), label(9)});
    // A spell cast on a unit has no area to show. Otherwise the area is that of a circle: radius 2
    // gives 3.14 * 4, shown as 12.6.
    if (spell.flags & CSpell::kFlagCastOnUnit)
        text += FormatChecked("%s %s \n", {label(4), label(8)});
    else
        text += FormatChecked("%s %.1f%s \n",
                              {label(4), kActionPi * spell.effect.radius * spell.effect.radius, label(9)});
    // A duration of 45 frames is shown as 3.0; 0 and 1 count as no duration and show label 7.
    if (spell.effect.duration > 1)
        text += FormatChecked(
            "%s %.1f%s  ",
            {label(5), static_cast<float>(spell.effect.duration) * kActionTicksToSeconds, label(10)});
    else
        text += FormatChecked("%s %s  ", {label(5), label(7)});
    text += FormatChecked("%s %d \n", {label(6), spell.targets});
}

// Resets only the screen's fields, with -1 for nothing chosen. Highlights stay as they are, so
// callers clear those themselves.
void CActionPanel::EndScreenAction() {
    if (!m_screen) return;
    m_screen->actionMode = CBattleScreen::kModeCommand;
    m_screen->actionIndex = -1;
    m_screen->actionValue = -1;
}

// --- weapons ---

CWeaponPanel::CWeaponPanel(CInterface3D* owner, CBattleScreen* screen) : CActionPanel(owner, screen, kRect) {
    BuildZones();
    // In this order: damage, attack time, range and spell, read by DescribeWeapon as labels 0 to
    // 3.
    LoadLabels({15, 20, 10, 5});
}

void CWeaponPanel::BuildZones() {
    RemoveAllZones();
    // Cells are 40 wide and run to the right from 80, so cell 2 covers 160 to 200.
    for (int32_t i = 0; i < kCells; ++i) AddZone()->SetRect(80 + 40 * i, 520, 120 + 40 * i, 600);
}

CI3DFigure* CWeaponPanel::GetCellFigure(int32_t cell) const {
    return FigureAt(cell);
}

std::string CWeaponPanel::DescribeWeapon(const CItemWeapon& weapon) const {
    CTextManager* texts = Texts();
    std::string name, description, kindLabel;
    if (texts) texts->DescribeItem(weapon, name, description, kindLabel);
    std::string text = name + "\n";

    std::array<float, 7> damage{};
    weapon.GetDamage(damage);
    std::string kind = "Unknown";
    // The first nonzero damage entry names the kind, even if later ones are larger; with none the
    // text stays "Unknown".
    for (size_t i = 0; i < damage.size(); ++i) {
        if (damage[i] == 0) continue;
        const std::string key = "damage_" + std::to_string(i);
        kind = key;
        if (texts) texts->GetString(key, kind);
        break;
    }
    // The upper bound is the minimum plus the spread: 5 with a spread of 3 is shown as 5-8.
    text += FormatChecked("%s %d-%d %s\n", {Label(0), ActionTruncate(weapon.damageMin),
                                            ActionTruncate(weapon.damageMin + weapon.damageSpread), kind});
    const CWeaponPrototype* prototype = GetItemDatabase().GetWeapon(weapon.GetPrototypeIndex());
    text += FormatChecked("%s %d  %s %d\n", {Label(1), prototype ? prototype->attackTime : 0, Label(2),
                                             ActionTruncate(weapon.range)});
    if (const CSpell* spell = weapon.GetSpell()) {
        std::string spellName = "Unknown";
        const CSpellPrototype* spellPrototype = spell->GetPrototype();
        if (texts && spellPrototype && texts->OpenEntry("spell " + spellPrototype->keyName)) {
            // The name is set again after a failed read, and the opened entry is closed either
            // way.
            if (!texts->ReadLine(spellName, false)) spellName = "Unknown";
            texts->CloseEntry();
        }
        text += FormatChecked("%s %s\n", {Label(3), spellName});
    }
    return text;
}

// Passing the same unit again also rebuilds everything, which is how changed weapons get shown.
// The zones are made anew so that old tooltips and raised outlines disappear.
void CWeaponPanel::SetUnit(CUnit* unit) {
    // The screen hands an empty panel no unit every frame while a dead unit is selected.
    if (!unit && !m_unit && m_count == 0) return;
    m_unit = unit;
    RemoveAllFigures();
    m_count = 0;
    m_current = -1;
    BuildZones();
    if (unit) {
        for (uint32_t i = 0; i < kCells; ++i) {
            CItem* item = unit->GetWeapon(i);
            auto* weapon = dynamic_cast<CItemWeapon*>(item);
            if (!weapon) continue;
            // Weapon slots that are empty or hold something else are skipped, so cells are packed.
            // The number is kept now because AddCell raises the count.
            const int32_t cell = m_count;
            AddCell(*weapon);
            GetZone(static_cast<size_t>(cell))->SetTooltipText(DescribeWeapon(*weapon), 1, 38 + cell);
        }
    }
    // An unraised cell's depth and size follow the count, so the earlier cells move
    // back once all are in.
    for (int32_t cell = 0; cell < m_count; ++cell) SetCellHighlight(cell, false);
    // A selection outside the shown cells leaves nothing raised.
    const int32_t chosen = unit ? unit->GetSelectedWeapon() : -1;
    m_current = chosen >= 0 && chosen < m_count ? chosen : -1;
    if (m_current >= 0) SetCellHighlight(m_current, true);
}

void CWeaponPanel::AddCell(CItem& weapon) {
    const int32_t n = m_count;
    const auto [x, y] = kActionWeaponPlaces[static_cast<size_t>(n)];
    const std::string name = weapon.GetModelName();
    LoadCellPicture(name, 128, 42, 128, x, y);
    bool made = false;
    // The offsets are fractions of 256 texels: cell 2, placed at (42, 0), gets 42/256 = 0.164
    // across and 128/256 = 0.5 down.
    CI3DFigure* figure = AddCellFigure(name, 12.0f, 40.0f, {80 + 40 * n, 520, 120 + 40 * n, 600}, 42, 128,
                                       static_cast<float>(x) / 256, static_cast<float>(y + 128) / 256, made);
    // Only a real model is turned; the flat quad keeps its orientation.
    if (figure && made) {
        const CQuaternion turn =
            CQuaternion::Product(CQuaternion::Product(CQuaternion::AxisAngle({0, 0, 1}, -0.05f * kActionPi),
                                                      CQuaternion::AxisAngle({0, 1, 0}, -kActionPi / 3)),
                                 CQuaternion::AxisAngle({0, 0, 1}, 0.75f * kActionPi));
        figure->m_localOrientation = turn;
    }
    // The count has to rise first, because SetCellHighlight refuses a cell that is not below it.
    ++m_count;
    SetCellHighlight(n, false);
}

void CWeaponPanel::SetCellHighlight(int32_t cell, bool on) {
    if (cell < 0 || cell >= m_count) return;
    CI3DFigure* figure = GetCellFigure(cell);
    // Lowered cells move back and grow with the count: two cells give 1.2 * 1.2 = 1.44, hence a
    // depth of 34.56 and a scale of 1.44. A raised cell uses fixed values and does not depend on
    // the count.
    const float grow = std::pow(1.2f, static_cast<float>(m_count));
    if (on) {
        PlaceFigure(figure, static_cast<float>(100 + 40 * cell), 540, 12);
        SetLook(figure, 0.65f, kActionWeaponSpecularOn);
        // The zone grows upwards from 520 to 495 so that the raised part of the weapon can be
        // clicked too.
        GetZone(static_cast<size_t>(cell))->SetRect(80 + 40 * cell, 495, 120 + 40 * cell, 600);
    } else {
        PlaceFigure(figure, static_cast<float>(100 + 40 * cell), 560, 24 * grow);
        SetLook(figure, grow, kActionSpecularOff);
        GetZone(static_cast<size_t>(cell))->SetRect(80 + 40 * cell, 520, 120 + 40 * cell, 600);
    }
}

// Choosing the current weapon again does nothing, so neither the sound nor the message repeats.
// The choice goes to the player's client half and is not written to the unit here; Update keeps
// the highlight in line with what the unit reports.
void CWeaponPanel::SelectWeapon(int32_t index) {
    if (index < 0 || index >= m_count || index == m_current) return;
    if (m_current >= 0) SetCellHighlight(m_current, false);
    SetCellHighlight(index, true);
    m_current = index;
    PlayPanelSound("buttons\\battle\\weapon.wav");
    if (!m_unit) return;
    if (CPlayerClient* half = GetWorldClient().GetPlayerClient())
        half->SendWeaponChoice(m_unit, static_cast<uint8_t>(index));
}

bool CWeaponPanel::Draw(CVisualizator* renderer) {
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    if (!device) return CInterfaceElement::Draw(renderer);
    // Anything batched earlier must be drawn before the states change, and the panel's own batch
    // must be flushed before they are put back; otherwise geometry would be drawn with the wrong
    // alpha test.
    device->FlushBatch();
    uint32_t alphaReference = 0, alphaTest = 0;
    device->GetRenderState(platform::kRsAlphaRef, alphaReference);
    device->GetRenderState(platform::kRsAlphaTestEnable, alphaTest);
    device->SetRenderState(platform::kRsAlphaRef, 1);
    device->SetRenderState(platform::kRsAlphaTestEnable, 1);
    device->SetRenderState(platform::kRsSpecularEnable, 1);
    CInterfaceElement::Draw(renderer);
    device->FlushBatch();
    device->SetRenderState(platform::kRsAlphaRef, alphaReference);
    device->SetRenderState(platform::kRsAlphaTestEnable, alphaTest);
    // Specular is switched off rather than restored, unlike the two alpha states saved above.
    device->SetRenderState(platform::kRsSpecularEnable, 0);
    return true;
}

void CWeaponPanel::Update() {
    if (!m_unit) return;
    const int32_t chosen = m_unit->GetSelectedWeapon();
    if (chosen == m_current) return;
    if (m_current >= 0) SetCellHighlight(m_current, false);
    // A selection beyond the cells is kept as -1. The comparison above then differs on later calls
    // too, but nothing is raised or lowered.
    m_current = chosen >= 0 && chosen < m_count ? chosen : -1;
    if (m_current >= 0) SetCellHighlight(m_current, true);
}

void CWeaponPanel::OnCellClicked(int32_t zone) {
    SelectWeapon(zone);
}

// --- quick items ---

CQuickItemPanel::CQuickItemPanel(CInterface3D* owner, CBattleScreen* screen)
    : CActionPanel(owner, screen, kRect) {
    // -1 marks a zone without a figure.
    m_slotMap.fill(-1);
    BuildZones();
    // Twelve labels: index 0 is for the scroll's energy line, and AppendSpellValues with shift 0
    // reads 1 to 11.
    LoadLabels({7, 8, 9, 10, 11, 12, 13, 21, 22, 26, 27, 28});
}

// Zones run from right to left, 0 to 3 in the lower row for quick items and 4 to 7 above it for
// quest items. Zone 0 covers x 670 to 720 and y 550 to 600; zone 5 covers 620 to 670 and 500 to
// 550.
void CQuickItemPanel::BuildZones() {
    RemoveAllZones();
    for (int32_t row = 0; row < 2; ++row)
        for (int32_t i = 0; i < 4; ++i)
            AddZone()->SetRect(670 - 50 * i, 550 - 50 * row, 720 - 50 * i, 600 - 50 * row);
}

// Goes through the slot map because an empty slot has a zone but no figure, so zone and figure
// numbers can differ.
CI3DFigure* CQuickItemPanel::GetZoneFigure(size_t zone) const {
    const int32_t index = GetSlotFigure(zone);
    return FigureAt(index);
}

// An item without a spell shows just its name. A scroll adds its energy line and the full spell
// values, a wand only range and duration, and other types nothing further.
std::string CQuickItemPanel::DescribeQuickItem(const CItem& item) const {
    std::string name, description, kindLabel;
    if (CTextManager* texts = Texts()) texts->DescribeItem(item, name, description, kindLabel);
    std::string text = name;
    const CSpell* spell = item.GetSpell();
    if (!spell) return text;
    const CSpellPrototype* prototype = spell->GetPrototype();
    const bool reach = prototype && prototype->lineOfSight != 0;
    switch (item.GetPrototypeType()) {
    case kActionScrollType:
        text += " \n";
        text += FormatChecked("%s %d/%d (%d)\n",
                              {Label(0), ActionTruncate(spell->mana), ActionTruncate(item.maxMagicEnergy),
                               ActionTruncate(item.magicEnergy)});
        AppendSpellValues(text, *spell, 0);
        break;
    case kActionWandType:
        text += " \n";
        if (reach)
            text += FormatChecked("%s %d\n", {Label(1), ActionTruncate(spell->range)});
        else
            text += FormatChecked("%s %s\n", {Label(1), Label(11)});
        if (spell->effect.duration > 1)
            text += FormatChecked(
                "%s %.1f%s\n",
                {Label(5), static_cast<float>(spell->effect.duration) * kActionTicksToSeconds, Label(10)});
        else
            text += FormatChecked("%s %s\n", {Label(5), Label(7)});
        break;
    default:
        break;
    }
    return text;
}

void CQuickItemPanel::SetUnit(CUnit* unit) {
    if (!unit && !m_unit && m_count == 0) return;
    m_unit = unit;
    RemoveAllFigures();
    m_count = 0;
    m_current = -1;
    BuildZones();
    // The map and the entries are emptied before the early return, so that an empty panel reports
    // no filled zones.
    m_slotMap.fill(-1);
    m_entries.clear();
    if (!unit) return;
    for (uint32_t i = 0; i < CUnit::kQuickSlots; ++i) {
        CItem* item = unit->GetQuickItem(i);
        if (!item) continue;
        const int32_t index = AddItemFigure(*item);
        if (index < 0) continue;
        // One entry follows each successful figure, which keeps entry and figure indices equal;
        // OnCellClicked relies on that. The leading 1 marks a quick item and 0 a quest item.
        m_entries.push_back({1, item->GetKey(), item});
        GetZone(i)->SetTooltipText(DescribeQuickItem(*item), 1, 42 + static_cast<int32_t>(i));
        CI3DFigure* figure = GetFigure(static_cast<size_t>(index));
        // The figure sits in the middle of its zone: slot 1 gives 645, halfway between 620 and
        // 670.
        PlaceFigure(figure, static_cast<float>(695 - 50 * static_cast<int32_t>(i)), 575, 20);
        m_slotMap[i] = index;
        SetLook(figure, 0.55f, kActionSpecularOff);
    }
    CPlayer* player = GetWorldClient().GetLocalPlayer();
    // Quest items belong to the party, and they are shown only while the local player's leader is
    // selected.
    if (!player || !player->IsLeader(unit)) return;
    size_t zone = 4;
    for (const auto& held : player->GetParty().GetItems()) {
        // Quest items beyond the last zone are not shown.
        if (zone >= kZoneCount) break;
        CItem* item = held.Get();
        if (!item || item->GetKind() != CItem::kQuest) continue;
        const int32_t index = AddItemFigure(*item);
        if (index < 0) break;
        m_entries.push_back({0, item->GetKey(), item});
        std::string name, description, kindLabel;
        if (CTextManager* texts = Texts()) texts->DescribeItem(*item, name, description, kindLabel);
        GetZone(zone)->SetTooltipText(name, 1, 0);
        CI3DFigure* figure = GetFigure(static_cast<size_t>(index));
        PlaceFigure(figure, static_cast<float>(695 - 50 * static_cast<int32_t>(zone - 4)), 525, 20);
        m_slotMap[zone] = index;
        SetLook(figure, 0.85f, kActionSpecularOff);
        ++zone;
    }
}

// Rebuilds only if the changed unit is the one on display.
void CQuickItemPanel::RefreshUnit(CUnit* unit) {
    if (unit && unit == m_unit) SetUnit(unit);
}

// Returns the new figure's index, or -1 without raising the count, so a failure leaves no gap in
// the numbering.
int32_t CQuickItemPanel::AddItemFigure(const CItem& item) {
    const int32_t n = m_count;
    if (n >= kMaxFigures) return -1;
    // Pictures fill two columns of four, so item 5 goes to (192, 64). A ninth would land on the
    // fifth one's place, which the figure limit has to prevent.
    const int32_t x = n < 4 ? 128 : 192;
    const int32_t y = 64 * (n % 4);
    const std::string name = item.GetModelName();
    LoadCellPicture(name, 64, 64, 64, x, y);
    bool made = false;
    CI3DFigure* figure = AddCellFigure(name, 20.0f, 20.0f, {680, 560, 720, 600}, 64, 64,
                                       static_cast<float>(x) / 256, static_cast<float>(y + 64) / 256, made);
    if (!figure) return -1;
    if (made) figure->m_localOrientation = CQuaternion::AxisAngle({1, 0, 0}, kActionPi);
    ++m_count;
    return n;
}

// Switching on also makes the zone current, while switching off leaves m_current alone;
// ClearHighlights resets it. The unlit sizes 0.55 and 0.85 must match those that SetUnit gives the
// two rows.
void CQuickItemPanel::SetCellHighlight(int32_t zone, bool on) {
    if (zone < 0 || zone >= static_cast<int32_t>(kZoneCount)) return;
    CI3DFigure* figure = GetZoneFigure(static_cast<size_t>(zone));
    if (!figure) return;
    const bool lower = zone < 4;
    SetLook(figure, lower ? (on ? 0.65f : 0.55f) : (on ? 1.0f : 0.85f),
            on ? kActionSpecularOn : kActionSpecularOff);
    if (on) m_current = zone;
}

void CQuickItemPanel::ClearHighlights() {
    for (size_t zone = 0; zone < kZoneCount; ++zone) SetCellHighlight(static_cast<int32_t>(zone), false);
    m_current = -1;
}

// Cancels the screen's action together with the highlights of the three panels that can start one.
void CQuickItemPanel::EndAction() {
    EndScreenAction();
    ClearHighlights();
    if (!m_screen) return;
    if (CSpellPanel* spells = m_screen->GetSpellPanel()) spells->ClearHighlights();
    if (CSkillPanel* skills = m_screen->GetSkillPanel()) skills->ClearHighlights();
}

void CQuickItemPanel::SelectQuickItem(int32_t cell) {
    if (!m_unit || cell < 0 || cell >= static_cast<int32_t>(CUnit::kQuickSlots)) return;
    CSkillPanel* skills = m_screen ? m_screen->GetSkillPanel() : nullptr;
    CItem* item = m_unit->GetQuickItem(static_cast<uint32_t>(cell));
    // Choosing an empty slot cancels a pending action.
    if (!item) {
        if (m_screen) {
            m_screen->actionMode = CBattleScreen::kModeCommand;
            m_screen->actionIndex = -1;
        }
        ClearHighlights();
        if (skills) skills->ClearHighlights();
        return;
    }
    PlayClick();
    // Choosing the highlighted item a second time cancels it.
    if (cell == m_current) {
        EndAction();
        return;
    }
    // An item that does not cast leaves the pending action as it was.
    if (!ActionIsCastingItem(*item) || !m_screen) return;
    const CSpell* spell = item->GetSpell();
    // The spell decides what the player must point at next: a unit if it is cast on one, otherwise
    // a place. Without a spell the screen stays in command mode.
    const int32_t mode = !spell                                     ? CBattleScreen::kModeCommand
                         : (spell->flags & CSpell::kFlagCastOnUnit) ? CBattleScreen::kModeItemOnUnit
                                                                    : CBattleScreen::kModeItemAtPoint;
    m_screen->actionMode = mode;
    m_screen->actionIndex = cell;
    // Cleared before the new highlight is set, since clearing also resets m_current.
    ClearHighlights();
    if (skills) skills->ClearHighlights();
    if (mode == CBattleScreen::kModeItemOnUnit || mode == CBattleScreen::kModeItemAtPoint)
        SetCellHighlight(cell, true);
}

void CQuickItemPanel::UseQuickItem(int32_t cell) {
    if (!m_unit || !m_screen || cell < 0 || cell >= static_cast<int32_t>(CUnit::kQuickSlots)) return;
    CItem* item = m_unit->GetQuickItem(static_cast<uint32_t>(cell));
    if (!item) return;
    CSpellPanel* spells = m_screen->GetSpellPanel();
    CSkillPanel* skills = m_screen->GetSkillPanel();
    // The cast calls below carry neither the item nor its cell, so the screen's fields are filled
    // in before them.
    m_screen->actionMode = CBattleScreen::kModeItemOnUnit;
    m_screen->actionIndex = cell;
    if (spells) spells->ClearHighlights();
    if (skills) skills->ClearHighlights();
    SetCellHighlight(cell, true);

    if (const CSpell* spell = item->GetSpell(); spell && ActionIsCastingItem(*item)) {
        CUnit* target = m_unit;
        // A spell that needs no target is used on the unit itself; otherwise the nearest enemy is
        // taken. With no enemy the attempt ends with a sound and nothing is cast.
        if (spell->NeedsTarget()) target = GetWorldClient().FindNearestEnemyUnit(*m_unit);
        if (!target) {
            PlayPanelSound("buttons\\battle\\nomagic.wav");
            EndAction();
            return;
        }
        // The cast may build this panel anew: what is needed afterwards is kept first.
        CUnit* caster = m_unit;
        // A spell that is not cast on a unit lands at the target's position instead.
        if (spell->flags & CSpell::kFlagCastOnUnit)
            m_screen->CastOnTarget(target, true, false);
        else
            m_screen->CastAtPoint(target->GetPosition(), caster, true);
    }
    PlayClick();
    EndScreenAction();
    if (spells) spells->ClearHighlights();
    if (skills) skills->ClearHighlights();
}

// Slots may be empty in between, so the base rule does not fit here: with only slot 2 filled the
// count is 1, yet zone 2 must answer and zone 0 must not.
int32_t CQuickItemPanel::FilledZoneAt(int32_t x, int32_t y) const {
    const int32_t zone = ZoneAt(x, y);
    return zone >= 0 && GetSlotFigure(static_cast<size_t>(zone)) >= 0 ? zone : -1;
}

// The second press of a double click has to take the capture too, or its release would never reach
// OnCellClicked, where the double click is told apart.
void CQuickItemPanel::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    OnLButtonDown(keyFlags, x, y);
}

void CQuickItemPanel::OnCellClicked(int32_t zone) {
    // A zone without a figure gives -1, which becomes a huge unsigned index, fails the size test
    // and leaves the entry null.
    const auto index = static_cast<size_t>(GetSlotFigure(static_cast<size_t>(zone)));
    const SEntry* entry = index < m_entries.size() ? &m_entries[index] : nullptr;
    if (zone < 4 && entry && entry->quick == 1) {
        if (m_owner && m_owner->IsLeftDoubleClick())
            UseQuickItem(zone);
        else
            SelectQuickItem(zone);
        return;
    }
    PlayClick();
    if (zone == m_current) {
        EndAction();
        return;
    }
    if (!m_screen || !entry) return;
    // A quest item is identified by its key, whereas quick items are identified by their cell
    // alone.
    m_screen->actionValue = entry->key;
    m_screen->actionIndex = zone;
    m_screen->actionMode = CBattleScreen::kModeQuestItem;
    ClearHighlights();
    SetCellHighlight(zone, true);
}

void CQuickItemPanel::Update() {
    if (!m_unit) return;
    for (uint32_t i = 0; i < CUnit::kQuickSlots && i < GetZoneCount(); ++i) {
        CInterfaceZone* zone = GetZone(i);
        // Texts are rebuilt only for a tooltip in view, so that values such as the remaining
        // energy stay current without formatting the hidden ones.
        if (!zone->IsTooltipShown()) continue;
        if (const CItem* item = m_unit->GetQuickItem(i)) zone->SetTooltipLines(DescribeQuickItem(*item));
    }
}

bool CQuickItemPanel::Draw(CVisualizator* renderer) {
    return DrawWithSpecular(renderer);
}
