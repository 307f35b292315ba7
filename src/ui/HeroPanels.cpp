/*
 * Shows a party hero's figures in two panels and changes them in the hero record. The statistics
 * panel draws the hero its slot screen has selected and, during creation, moves attributes and
 * height by buttons. The skills panel finds its hero by party index, spends experience on skills
 * and perks, and keeps a snapshot per hero so that Apply can accept or undo purchases. Init builds
 * zones and figures in an order that later code uses as indices, so it comes before drawing and
 * input. Advance repeats a successful skill or button press while it is held.
 */
#include "ui/HeroPanels.h"

#include <algorithm>
#include <cmath>

#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "ui/CampParts.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotScreen.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"

namespace {

constexpr const char* kHeroPanelPerkSound = "buttons\\camp\\perk.wav";
constexpr int32_t kHeroPanelSmallFont = 0, kHeroPanelNameFont = 1;

// The first line of the text entry "perk <name>", else the fallback.
std::string HeroPanelPerkTitle(const std::string& name, const std::string& fallback) {
    // A missing manager, a missing entry, a failed read and an empty first line all give the
    // fallback. The first two return before anything needs closing; after a successful OpenEntry
    // the entry is closed before the result is looked at.
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (!texts || !texts->OpenEntry("perk " + name)) return fallback;
    std::string line;
    const bool read = texts->ReadLine(line, false);
    texts->CloseEntry();
    return read && !line.empty() ? line : fallback;
}

// The group's name of a perk: its name without the level digits, ending in "0".
std::string HeroPanelPerkBaseName(std::string name) {
    while (!name.empty() && (name.back() == '1' || name.back() == '2' || name.back() == '3')) name.pop_back();
    // "Name2" and "Name3" both become "Name0", so the levels of a perk share one text entry. A
    // name without such digits just gains the 0.
    return name + "0";
}

// Gives the capture back if this listener holds it. A capture that another listener has taken
// since is left alone, so EndHold can be called with no hold running.
void HeroPanelReleaseCapture(CInterface3D* owner, CInputListener* listener) {
    if (owner && owner->GetCaptureListener() == listener) owner->SetCaptureListener(nullptr);
}

// The sheet's texture on every figure made before the panel had it.
void HeroPanelAttachSheet(CInterfaceElement& panel) {
    if (panel.GetTextureCount() == 0) return;
    for (size_t i = 0; i < panel.GetFigureCount(); ++i)
        if (CI3DFigure* figure = panel.GetFigure(i); figure && !figure->m_texture)
            figure->m_texture = panel.GetTexture(0);
}

// The order is that of CUnitStats::skills: BuildLists reads stats.skills[i] beside name i, and the
// skill zones follow it too. The names are also lookup keys for the texts, so changing one changes
// which text is found.
constexpr std::array<const char*, 6> kHeroPanelSkillNames{"Melee",     "Archery", "Backstab",
                                                          "Elemental", "Sense",   "Astral"};
// Index i is row i of CUnitStats::attributes and also the row number ApplyButton works out, so
// this order can't change alone.
constexpr std::array<const char*, 3> kHeroPanelAttributeNames{"Strength", "Dexterity", "Intelligence"};

} // namespace

// --- hero statistics ---

CHeroStatsPanel::CHeroStatsPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kEquipment) {}

// Can run again: zones, figures and surfaces are removed first, and the sheet is added just when
// the panel has no texture yet, so a second call keeps the first sheet. Zones and quads are in
// interface coordinates while text is placed relative to m_rect; a text top of 65 is therefore 165
// on the interface.
void CHeroStatsPanel::Init(CTexture* sheet) {
    m_rect = {0, 100, 200, 400};
    RemoveAllZones();
    RemoveAllFigures();
    RemoveAllSurfaces();
    if (sheet && GetTextureCount() == 0) AddTextureObject(sheet);
    // The arrow zones come first, so SetMode can cut the zone list back to kFirstLineZone and
    // leave them in place.
    AddZone()->SetRect(0, 125, 30, 145);
    AddZone()->SetRect(170, 125, 200, 145);
    // FigureAt finds figures by creation order: next arrow, previous arrow, two plates, then the
    // buttons. A figure inserted between them would shift the later indices. The previous arrow
    // takes the same piece of the sheet with left and right swapped, 18 to 2 instead of 2 to 18,
    // which mirrors it.
    if (CI3DFigure* next = AddShapeFigure())
        next->SetQuad(5.0f, kCampPanelPixelsPerUnit, 176, 125, 192, 145, 2, 129, 18, 149);
    if (CI3DFigure* previous = AddShapeFigure())
        previous->SetQuad(5.0f, kCampPanelPixelsPerUnit, 8, 125, 24, 145, 18, 129, 2, 149);
    if (CI3DFigure* plate = AddShapeFigure())
        plate->SetQuad(6.0f, kCampPanelPixelsPerUnit, 14, 110, 100, 160, 231, 76, 145, 136);
    if (CI3DFigure* plate = AddShapeFigure())
        plate->SetQuad(6.0f, kCampPanelPixelsPerUnit, 100, 110, 186, 160, 145, 76, 231, 136);
    // The minus backgrounds of the four rows, then the plus backgrounds.
    static constexpr std::array<int32_t, 4> kButtonRows{165, 180, 195, 240};
    // Both columns share their rows with the button zones SetMode makes for creation: x 140 to 160
    // for minus, 160 to 180 for plus.
    for (int32_t left : {140, 160})
        for (int32_t row : kButtonRows)
            if (CI3DFigure* button = AddShapeFigure()) {
                button->SetQuad(5.0f, kCampPanelPixelsPerUnit, static_cast<float>(left),
                                static_cast<float>(row), static_cast<float>(left + 20),
                                static_cast<float>(row + 15), 144, 177, 164, 192);
                button->m_visible = 0;
            }
    static constexpr std::array<const char*, kTextCount> kTextKeys{
        "infounit_3",  "infounit_4",      "infounit_9",    "infounit_14",
        "infounit_17", "lmp_points_left", "lmp_pers_tall", "magic_skills"};
    for (size_t i = 0; i < kTextCount; ++i) m_texts[i] = CampText(kTextKeys[i]);
    // Without an owner there is no surface. The drawing code tests for that and still records the
    // text.
    m_surface =
        m_owner
            ? AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, m_rect, CInterfaceSurface::kOverlay))
            : nullptr;
    // Comes last because SetMode redraws, which needs the texts, the surface and the button
    // figures.
    SetMode(kSkillsLayout);
}

// A single hero leaves nothing to step to, and a missing party counts as none. OnLButtonDown asks
// again here instead of relying on the zones being disabled.
bool CHeroStatsPanel::AreArrowsShown() const {
    const CParty* party = GetGameFlow().GetPlayerParty();
    return party && party->GetHeroCount() >= 2;
}

// Name and index come from the caller but the figures come from the screen's selected hero, so the
// screen has to select the hero before this is called.
void CHeroStatsPanel::SetHero(int32_t index, const std::string& name) {
    m_heroIndex = index;
    m_heroName = name;
    // The fraction becomes a whole percentage: 0.5 gives 50, and values outside 0 to 1 end at 0 or
    // 100. Without a selected hero the former percentage stays. The creation buttons then count in
    // m_heightPercent and write the record from it.
    if (const CHeroRecord* hero = m_screen ? m_screen->GetSelectedHero() : nullptr)
        m_heightPercent = std::clamp(static_cast<int32_t>(hero->bodyValues[2] * 100.0f), 0, 100);
    const bool arrows = AreArrowsShown();
    for (size_t quad : {kNextArrow, kPreviousArrow})
        if (CI3DFigure* arrow = FigureAt(static_cast<int32_t>(quad))) arrow->m_visible = arrows ? 1 : 0;
    // Hidden arrows take no press and show no tooltip.
    for (size_t zone = 0; zone < 2 && zone < GetZoneCount(); ++zone) {
        GetZone(zone)->SetEnabled(arrows);
        if (arrows) GetZone(zone)->SetTooltip(zone == kPreviousZone ? kPreviousTip : kNextTip, 1, 0);
    }
    Redraw();
}

// Rebuilds the line zones for a layout and redraws. A change of layout ends a hold, because
// m_heldZone is a zone number and would mean something else there; setting the same mode again
// lets the hold go on.
void CHeroStatsPanel::SetMode(int32_t mode) {
    if (mode != m_mode) EndHold();
    m_mode = mode;
    while (GetZoneCount() > kFirstLineZone) RemoveZoneAt(GetZoneCount() - 1);
    m_lineKeys.clear();
    // Adds a zone and its key together, so that m_lineKeys[i] belongs to zone kFirstLineZone + i.
    // DescribeAt depends on that pairing; a zone added here without a key would shift the keys
    // after it.
    const auto zone = [this](int32_t left, int32_t y, int32_t right, const char* key) {
        AddZone()->SetRect(left, y, right, y + 15);
        m_lineKeys.emplace_back(key);
    };
    const auto line = [&zone](int32_t y, const char* key) { zone(20, y, 180, key); };
    if (mode == kWeaponsLayout) {
        // These positions are the text rows of DrawWeapons plus the panel's top of 100: the skull
        // row is drawn at 80 and hit at 180, the load is drawn at 230 and hit at 330. DescribeAt
        // tells the lines apart by their place in this list, so a new order has to be carried over
        // there.
        line(180, "hl_skull");
        line(195, "hl_arms");
        line(210, "hl_torso");
        line(225, "hl_legs");
        line(270, "attack");
        line(285, "defense");
        line(300, "camp_damage");
        line(330, "Encumbrance");
        line(360, "magic_skills");
    } else if (mode == kCreationLayout) {
        static constexpr std::array<int32_t, 4> kRows{165, 180, 195, 240};
        static constexpr std::array<const char*, 4> kKeys{"Strength", "Dexterity", "Intelligence",
                                                          "lmp_pers_tall"};
        for (size_t i = 0; i < kRows.size(); ++i) line(kRows[i], kKeys[i]);
        // Button zones get empty keys, which DescribeAt answers with false. Four minus zones, four
        // plus zones and then the points line is the order ButtonAt and ApplyButton count on.
        for (int32_t left : {140, 160})
            for (int32_t row : kRows) zone(left, row, left + 20, "");
        zone(20, 210, 180, "lmp_points_left");
    } else {
        static constexpr std::array<int32_t, 8> kRows{165, 180, 195, 225, 240, 255, 270, 285};
        static constexpr std::array<const char*, 8> kFigures{"Strength",   "Dexterity",  "Intelligence",
                                                             "Health",     "Mana",       "Actions",
                                                             "Experience", "Encumbrance"};
        for (size_t i = 0; i < kFigures.size(); ++i) line(kRows[i], kFigures[i]);
    }
    for (size_t i = 0; i < kButtonQuads; ++i)
        if (CI3DFigure* button = FigureAt(static_cast<int32_t>(kFirstButtonQuad + i)))
            button->m_visible = mode == kCreationLayout ? 1 : 0;
    Redraw();
}

// Records the line before drawing, so m_written and m_lines are filled even without a surface.
void CHeroStatsPanel::Write(const std::string& text, const platform::SRect& rect, uint32_t colour,
                            uint32_t format) {
    m_written.push_back(text);
    m_lines.push_back({text, rect, colour, format});
    if (m_surface) m_surface->DrawText(text, rect, kHeroPanelSmallFont, colour, format, true);
}

// Writes the label at the left and the value right-aligned in one row of 15, then moves top to the
// next row, so that calls in sequence stack. DrawCreation passes 135 as valueRight to stay clear
// of the minus button at 140. The name serves as text key and as fallback label.
void CHeroStatsPanel::FigureLine(int32_t& top, const std::string& name, const std::string& value,
                                 int32_t valueRight) {
    Write(HeroPanelPerkTitle(name, name), {20, top, 180, top + 15}, kNameColour, 0);
    Write(value, {20, top, valueRight, top + 15}, kValueColour, kCampPanelRight);
    top += 15;
}

void CHeroStatsPanel::LoadLine(int32_t& top, const CHeroRecord& hero) {
    // In the view layout the load comes from the screen instead of the record; without a screen
    // the record is used there too.
    const float load = m_mode == kViewLayout && m_screen ? m_screen->GetEncumbrance() : hero.GetEncumbrance();
    const float maximum = hero.stats.GetCarryCapacity();
    // Both numbers lose their fraction for display, but the test below uses the full values: a
    // load of 50.4 with a capacity of 50 shows 50/50 and still gets the warning. The warning
    // doesn't move top, so a caller that draws more has to leave a row for it.
    FigureLine(top, "Encumbrance",
               FormatChecked("%d/%d", {static_cast<int32_t>(load), static_cast<int32_t>(maximum)}));
    // The warning takes the line under the load.
    if (load > maximum)
        Write(m_texts[kOverloadText], {20, top, 180, top + 15}, kOverloadColour, kCampPanelRight);
}

void CHeroStatsPanel::DrawCreation(const CHeroRecord& hero) {
    const CUnitStats& stats = hero.stats;
    int32_t sum = 0;
    // Each attribute is cut to a whole number before adding, as in ApplyButton, so the points
    // shown and the points checked agree.
    for (const auto& attribute : stats.attributes) sum += static_cast<int32_t>(attribute[0]);
    const int32_t left = kAttributePoints - sum;
    // Values end left of the buttons; a button's glyph is grey where its limit holds.
    const auto buttons = [this](int32_t top, bool minus, bool plus) {
        Write("-", {140, top, 160, top + 15}, minus ? kValueColour : kGreyColour, kCampPanelCentred);
        Write("+", {160, top, 180, top + 15}, plus ? kValueColour : kGreyColour, kCampPanelCentred);
    };
    int32_t top = 65;
    for (size_t i = 0; i < kHeroPanelAttributeNames.size(); ++i) {
        const int32_t value = static_cast<int32_t>(stats.attributes[i][0]);
        // The glyphs are drawn first because FigureLine moves top to the next row. The limits are
        // those ApplyButton tests, so a grey glyph marks a step that would be refused.
        buttons(top, value > kLowestAttribute, value < kHighestAttribute && left > 0);
        FigureLine(top, kHeroPanelAttributeNames[i], FormatChecked("%d", {value}), 135);
    }
    Write(m_texts[kPointsLeftText], {20, top, 180, top + 15}, kNameColour, 0);
    Write(FormatChecked("%d", {left}), {20, top, 180, top + 15}, kValueColour, kCampPanelRight);
    // Jumps to the height row, at 240 on the interface like its zone and its button quads.
    top = 140;
    buttons(top, m_heightPercent > 0, m_heightPercent < 100);
    Write(m_texts[kHeightText], {20, top, 180, top + 15}, kNameColour, 0);
    Write(FormatChecked("%d", {m_heightPercent}), {20, top, 135, top + 15}, kValueColour, kCampPanelRight);
}

void CHeroStatsPanel::DrawWeapons(const CHeroRecord& hero) {
    const CUnitStats& stats = hero.stats;
    int32_t top = 65;
    Write(CampText("infoitem_25"), {20, top, 180, top + 15}, kNameColour, 0);
    top += 15;
    // Pairs of index into stats.locations and text key, in display order: arms, index 2, stand
    // above torso, index 1. DescribeAt repeats the order 0, 2, 1, 4 for its hit locations.
    static constexpr std::array<std::pair<size_t, const char*>, 4> kLocations{
        {{0, "skull"}, {2, "arms"}, {1, "torso"}, {4, "legs"}}};
    for (const auto& [location, name] : kLocations) {
        float best = 0;
        if (location < stats.locations.size())
            for (size_t kind = 0; kind < 6; ++kind) {
                // Adds up the layers' protection for one kind; best keeps the highest of the six
                // sums. Layers giving 2 and 1 for the first kind and 4 and 0 for the second show
                // 4.0. A location past the end of the array shows 0.0.
                float sum = 0;
                for (const CArmourLayer& layer : stats.locations[location].layers)
                    sum += layer.protection[kind];
                best = kind == 0 ? sum : std::max(best, sum);
            }
        Write("     " + CampText(std::string("hl_") + name), {20, top, 180, top + 15}, kNameColour, 0);
        Write(FormatChecked("%.1f", {best}), {20, top, 180, top + 15}, kValueColour, kCampPanelRight);
        top += 15;
    }
    top += 15;
    // A negative index, an index past the list and an empty slot all count as unarmed.
    const bool armed = hero.currentWeapon >= 0 &&
                       static_cast<size_t>(hero.currentWeapon) < hero.lists[CHeroRecord::kWeapons].size() &&
                       hero.lists[CHeroRecord::kWeapons][static_cast<size_t>(hero.currentWeapon)].Get();
    if (armed) {
        CAttackInfo summary;
        // The attack figures come from the hero's model, found by m_heroIndex, and not from the
        // record, so the index given to SetHero has to belong to the selected hero.
        CUnit* model = m_screen ? m_screen->GetHeroModel(m_heroIndex) : nullptr;
        if (CUnitSpecific* part = model ? model->GetUnitPart() : nullptr) part->GetAttackInfo(&summary);
        const auto row = [this, &top](const std::string& label, const std::string& value) {
            Write(label, {20, top, 180, top + 15}, kNameColour, 0);
            if (!value.empty()) Write(value, {20, top, 180, top + 15}, kValueColour, kCampPanelRight);
            top += 15;
        };
        row(m_texts[kWeaponHeading], "");
        row(FormatChecked("     %s", {m_texts[kAttackText]}), FormatChecked("%d", {summary.attack}));
        row(FormatChecked("     %s", {m_texts[kDefenceText]}), FormatChecked("%d", {summary.defence}));
        // The clamp keeps the text key within damage_0 to damage_6 whatever kind is reported.
        const std::string damage = CampText("damage_" + std::to_string(std::clamp(summary.damageKind, 0, 6)));
        row(FormatChecked("     %s %s", {m_texts[kDamageText], damage}),
            FormatChecked(
                "%d-%d", {static_cast<int32_t>(summary.minDamage), static_cast<int32_t>(summary.maxDamage)}));
        top += 15;
    } else {
        // Skips what the armed branch fills, four rows and a gap, so the load line stands at 230
        // either way and stays under its zone.
        top += 5 * 15;
    }
    LoadLine(top, hero);
    // LoadLine has moved top to 245, where the overload warning may stand; one more row puts this
    // heading at 260.
    top += 15;
    Write(m_texts[kMagicSkillsText], {20, top, 180, top + 15}, kNameColour, 0);
}

// The records are rebuilt from nothing, so they describe the latest drawing. The name bypasses
// Write because it uses another font, and so goes into m_written but not into m_lines. With no
// selected hero the name stands alone.
void CHeroStatsPanel::Redraw() {
    m_written.clear();
    m_lines.clear();
    if (m_surface) m_surface->Clear();
    if (m_surface)
        m_surface->DrawText(m_heroName, {0, 27, 200, 43}, kHeroPanelNameFont, kNameColour, kCampPanelCentred,
                            false);
    m_written.push_back(m_heroName);
    const CHeroRecord* hero = m_screen ? m_screen->GetSelectedHero() : nullptr;
    if (!hero) return;
    if (m_mode == kWeaponsLayout) return DrawWeapons(*hero);
    if (m_mode == kCreationLayout) return DrawCreation(*hero);
    const CUnitStats& stats = hero->stats;
    // Cuts the fraction off instead of rounding, so 12.9 shows as 12.
    const auto whole = [](float value) { return FormatChecked("%d", {static_cast<int32_t>(value)}); };
    int32_t top = 65;
    FigureLine(top, "Strength", whole(stats.GetStrength()));
    FigureLine(top, "Dexterity", whole(stats.GetDexterity()));
    FigureLine(top, "Intelligence", whole(stats.GetIntelligence()));
    top += 30;
    FigureLine(top, "Health", whole(stats.ComputeMaxHitPoints()));
    FigureLine(top, "Mana", whole(stats.ComputeMaxManaPoints()));
    FigureLine(top, "Actions", whole(stats.GetActions()));
    // Pending experience counts as earned here, and spent experience is not taken off, unlike in
    // the free experience of the skills panel.
    FigureLine(top, "Experience", whole(stats.experience + stats.pendingExperience));
    LoadLine(top, *hero);
}

// Fills a request for the line under the point and tells whether there is one. A miss leaves the
// request as it was, but an attack or defence line without a weapon returns false after resetting
// it, so the result has to be checked. The stats pointer leads into the hero's record and is good
// as long as that record is.
bool CHeroStatsPanel::DescribeAt(int32_t x, int32_t y, CInfoRequest& request) const {
    if (!IsVisible()) return false;
    const int32_t zone = ZoneAt(x, y);
    if (zone < kFirstLineZone || static_cast<size_t>(zone - kFirstLineZone) >= m_lineKeys.size())
        return false;
    const size_t line = static_cast<size_t>(zone - kFirstLineZone);
    if (m_lineKeys[line].empty()) return false;
    const CHeroRecord* hero = m_screen ? m_screen->GetSelectedHero() : nullptr;
    request = {};
    request.key = m_lineKeys[line];
    request.stats = hero ? &hero->stats : nullptr;
    if (m_mode == kCreationLayout) {
        // Height and remaining points are explained by their text key alone; the attribute lines
        // also carry their index, 0 to 2.
        if (zone == kHeightLineZone || zone == kPointsLeftZone) {
            request.kind = 7;
        } else {
            request.kind = 0;
            request.index = static_cast<int32_t>(line);
        }
        return true;
    }
    if (m_mode == kWeaponsLayout) {
        static constexpr std::array<int32_t, 4> kLocations{0, 2, 1, 4};
        if (line < kLocations.size()) {
            request.kind = 4;
            request.hitLocation = kLocations[line];
        } else if (line < 6) {
            // Attack and defence describe the current weapon; without one nothing.
            const CItem* weapon = nullptr;
            if (hero && hero->currentWeapon >= 0 &&
                static_cast<size_t>(hero->currentWeapon) < hero->lists[CHeroRecord::kWeapons].size())
                weapon = hero->lists[CHeroRecord::kWeapons][static_cast<size_t>(hero->currentWeapon)].Get();
            if (!weapon) return false;
            request.kind = 5;
            request.item = weapon;
        } else if (line == 6) {
            request.kind = 7;
        } else if (line == 7) {
            request.kind = 0;
            // Encumbrance is also entry 7 in the figure list SetMode uses outside the weapons and
            // creation layouts, so the same index works for both.
            request.index = 7;
        } else {
            request.kind = 6;
        }
        return true;
    }
    request.kind = 0;
    request.index = static_cast<int32_t>(line);
    return true;
}

// Returns the zone number of the creation button under the point, or -1. HitTest is called on the
// zones directly, so the point is brought to interface coordinates first; x and y are copies, and
// the caller's point stays as it was.
int32_t CHeroStatsPanel::ButtonAt(int32_t x, int32_t y) const {
    if (m_mode != kCreationLayout) return -1;
    if (m_owner) m_owner->ScalePointToInterface(x, y);
    // The label zones reach under the buttons, so the buttons are asked first.
    for (int32_t zone = kFirstMinusZone; zone < kPointsLeftZone; ++zone)
        if (static_cast<size_t>(zone) < GetZoneCount() && GetZone(static_cast<size_t>(zone))->HitTest(x, y))
            return zone;
    return -1;
}

// Makes one step and tells whether anything changed; false at a limit is what ends a hold. It
// writes just the record and m_heightPercent, so the callers refresh the screen's statistics and
// redraw.
bool CHeroStatsPanel::ApplyButton(int32_t zone) {
    CHeroRecord* hero = m_screen ? m_screen->GetSelectedHero() : nullptr;
    if (!hero || zone < kFirstMinusZone || zone >= kPointsLeftZone) return false;
    const bool plus = zone >= kFirstPlusZone;
    // Rows run in the same order for both signs: the second minus zone and the second plus zone
    // both give row 1, Dexterity. Row 3 is the height and is dealt with before the attributes are
    // indexed.
    const int32_t row = plus ? zone - kFirstPlusZone : zone - kFirstMinusZone;
    if (row == 3) {
        // A step is one percent: 50 becomes 51 and the record gets 0.51. At either end the clamp
        // gives the old value back, which counts as no change.
        const int32_t percent = std::clamp(m_heightPercent + (plus ? 1 : -1), 0, 100);
        if (percent == m_heightPercent) return false;
        m_heightPercent = percent;
        hero->bodyValues[2] = static_cast<float>(percent) * 0.01f;
        return true;
    }
    auto& attributes = hero->stats.attributes;
    auto& attribute = attributes[static_cast<size_t>(row)];
    if (plus) {
        int32_t sum = 0;
        for (const auto& each : attributes) sum += static_cast<int32_t>(each[0]);
        // Two limits hold: the attribute's own ceiling and the points shared by the attributes
        // together. Lowering one attribute therefore frees a point for another.
        if (!(attribute[0] < kHighestAttribute) || sum >= kAttributePoints) return false;
        // Both stored values move together, here and when lowering, so the difference between them
        // stays the same.
        attribute[0] += 1.0f;
        attribute[1] += 1.0f;
    } else {
        if (!(attribute[0] > kLowestAttribute)) return false;
        attribute[0] -= 1.0f;
        attribute[1] -= 1.0f;
    }
    return true;
}

// In creation a press is matched against the buttons alone, so the hero arrows do nothing there. A
// refused step still plays the sound and is marked handled, but starts no hold.
void CHeroStatsPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (!IsVisible()) return;
    if (m_mode == kCreationLayout) {
        const int32_t button = ButtonAt(x, y);
        if (button < 0) return;
        const bool changed = ApplyButton(button);
        if (m_owner) m_owner->PlaySound(kHeroPanelPerkSound, false);
        if (m_screen) m_screen->RefreshHeroStats();
        Redraw();
        if (changed) {
            m_heldZone = button;
            m_repeat = kHoldStart;
            // With the capture taken, a release away from the button can still reach OnLButtonUp,
            // which ends the repeat.
            if (m_owner) m_owner->SetCaptureListener(this);
        }
        SetHandled(true);
        return;
    }
    const int32_t zone = ZoneAt(x, y);
    if ((zone != kPreviousZone && zone != kNextZone) || !AreArrowsShown()) return;
    if (m_owner) m_owner->PlaySound(kCampHeroSound, false);
    if (m_screen) {
        if (zone == kPreviousZone)
            m_screen->PreviousHero();
        else
            m_screen->NextHero();
    }
    SetHandled(true);
}

void CHeroStatsPanel::EndHold() {
    m_heldZone = -1;
    m_repeat = 0;
    HeroPanelReleaseCapture(m_owner, this);
}

// A release with no hold running is not marked handled.
void CHeroStatsPanel::OnLButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    if (m_heldZone < 0) return;
    EndHold();
    SetHandled(true);
}

void CHeroStatsPanel::ResetInput() {
    EndHold();
}

void CHeroStatsPanel::Update() {
    Advance(GetFrameSeconds());
}

// m_repeat starts at kHoldStart and gathers time up to kRepeatAt. It is not wound back after a
// step, so from then on each call makes one step, which is one per Update. A refused step ends the
// hold.
void CHeroStatsPanel::Advance(float seconds) {
    if (m_heldZone < 0) return;
    m_repeat += seconds;
    if (m_repeat < kRepeatAt) return;
    if (!ApplyButton(m_heldZone)) return EndHold();
    if (m_screen) m_screen->RefreshHeroStats();
    Redraw();
}

// --- skills ---

CSkillsPanel::CSkillsPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kEquipment) {}

// Zones are told apart by number, so their order is fixed: four scroll arrows, the six skills,
// Science, the available rows, the owned rows. OnLButtonDown and DescribeAt choose a branch by
// comparing with the borders of these blocks.
void CSkillsPanel::Init(CParty* party) {
    m_party = party;
    m_rect = {200, 100, 600, 500};
    RemoveAllZones();
    RemoveAllFigures();
    RemoveAllSurfaces();
    const auto zone = [this](int32_t l, int32_t t, int32_t r, int32_t b) { AddZone()->SetRect(l, t, r, b); };
    zone(360, 320, 380, 330);
    zone(360, 480, 380, 490);
    zone(560, 125, 580, 135);
    zone(560, 480, 580, 490);
    zone(215, 135, 385, 150);
    zone(215, 150, 385, 165);
    // The empty rectangle holds the third place, so that zone minus kFirstSkillZone stays the
    // index into stats.skills for the schools after it; Elemental is 3.
    zone(0, 0, 0, 0); // backstab has no line here
    for (int32_t top : {195, 210, 225}) zone(215, top, 385, top + 15);
    // Science is shown between Archery and the schools but numbered after the skills, because its
    // value lives in utilitySkills and not in skills.
    zone(215, 165, 385, 180);
    for (int32_t k = 0; k < static_cast<int32_t>(kAvailableRows); ++k)
        zone(415, 135 + 15 * k, 585, 150 + 15 * k);
    for (int32_t k = 0; k < static_cast<int32_t>(kOwnedRows); ++k) zone(215, 330 + 15 * k, 385, 345 + 15 * k);

    // The quad copies its zone's rectangle, so what is seen and what can be pressed agree. One
    // piece of the sheet serves both directions: down swaps top and bottom, 13 to 3 instead of 3
    // to 13. ClampOffsets shows an arrow once there is something to scroll to.
    const auto arrow = [this](int32_t zoneIndex, bool up) {
        const platform::SRect& r = GetZone(static_cast<size_t>(zoneIndex))->GetRect();
        if (CI3DFigure* quad = AddShapeFigure()) {
            quad->SetQuad(6.0f, kCampPanelPixelsPerUnit, static_cast<float>(r.left),
                          static_cast<float>(r.top), static_cast<float>(r.right),
                          static_cast<float>(r.bottom), 130, up ? 3 : 13, 150, up ? 13 : 3);
            quad->m_visible = 0;
        }
    };
    arrow(kOwnedUpZone, true);
    arrow(kOwnedDownZone, false);
    arrow(kAvailableUpZone, true);
    arrow(kAvailableDownZone, false);
    // One "+" for every line that can show a cost, placed when drawn.
    for (size_t i = 0; i < kSkillLines + kOwnedRows + kAvailableRows; ++i)
        if (CI3DFigure* plus = AddShapeFigure()) {
            // The pool covers a full panel: backstab has no line but Science has one, so the skill
            // block still needs kSkillLines of them. These quads are made last, and other code
            // treats the figures from kFirstPlusQuad to the end as pluses.
            plus->SetQuad(6.0f, kCampPanelPixelsPerUnit, 350, 135, 390, 150, 124, 138, 164, 153);
            plus->m_visible = 0;
        }
    m_headers = {CampText("skills"), CampText("perks"), CampText("perks_av")};
    m_surface =
        m_owner
            ? AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, m_rect, CInterfaceSurface::kOverlay))
            : nullptr;
    // Takes the snapshots now, so that Apply has something to go back to before the first
    // purchase.
    RetakeRecords();
}

// Gives null for no party or an index outside it, which is how the other methods notice that no
// hero is selected.
CHeroRecord* CSkillsPanel::Hero(int32_t index) const {
    if (!m_party || index < 0 || static_cast<size_t>(index) >= m_party->GetHeroCount()) return nullptr;
    return &m_party->GetHero(static_cast<size_t>(index));
}

// Copies the levels and experience counts that purchases work on. Derived figures are left out
// because Restore recalculates them.
CSkillsPanel::SRecord CSkillsPanel::Take(const CHeroRecord& hero) {
    SRecord record;
    const CUnitStats& stats = hero.stats;
    record.science = stats.utilitySkills[CUnitStats::kScience];
    std::copy_n(stats.skills.begin(), std::min(record.skills.size(), stats.skills.size()),
                record.skills.begin());
    std::copy_n(stats.perks.begin(), std::min(record.perks.size(), stats.perks.size()), record.perks.begin());
    record.experience = stats.experience;
    record.pendingExperience = stats.pendingExperience;
    record.spentExperience = stats.spentExperience;
    return record;
}

void CSkillsPanel::Restore(const SRecord& record, CHeroRecord& hero) {
    CUnitStats& stats = hero.stats;
    // The hero keeps the share of its hit points it had: each location its fraction.
    const float before = stats.ComputeMaxHitPoints();
    // The shares are taken before the levels go back, as the recalculation may change the
    // maximums. A location with 30 of 40 keeps 0.75 and gets 27 if its maximum becomes 36. One
    // without a maximum counts as 0, which avoids dividing by zero.
    std::array<float, kHitLocations> fractions{};
    for (size_t i = 0; i < kHitLocations; ++i) {
        const CHitLocation& location = stats.locations[i];
        fractions[i] = location.maximum > 0.0f ? location.life / location.maximum : 0.0f;
    }
    stats.utilitySkills[CUnitStats::kScience] = record.science;
    std::copy_n(record.skills.begin(), std::min(record.skills.size(), stats.skills.size()),
                stats.skills.begin());
    std::copy_n(record.perks.begin(), std::min(record.perks.size(), stats.perks.size()), stats.perks.begin());
    stats.experience = record.experience;
    stats.pendingExperience = record.pendingExperience;
    stats.spentExperience = record.spentExperience;
    // Has to follow the copies above, since it works from the restored levels.
    stats.RecalculateFromBase(hero.GetEncumbrance());
    const float after = stats.ComputeMaxHitPoints();
    // Life stays as the recalculation left it when either total is 1 or less, and for a location
    // that is absent or has no maximum.
    if (before > 1.0f && after > 1.0f)
        for (size_t i = 0; i < kHitLocations; ++i) {
            CHitLocation& location = stats.locations[i];
            if (location.IsPresent() && location.maximum > 0.0f)
                location.life = fractions[i] * location.maximum;
        }
}

// Record i belongs to party hero i, so a change in the party's members or order calls for new
// records. Purchases made until then become part of the baseline, and Apply can no longer undo
// them.
void CSkillsPanel::RetakeRecords() {
    m_records.clear();
    if (!m_party) return;
    for (size_t i = 0; i < m_party->GetHeroCount(); ++i) m_records.push_back(Take(m_party->GetHero(i)));
}

void CSkillsPanel::SelectHero(int32_t index) {
    // A running hold would otherwise go on raising the same skill for the new hero, because
    // RaiseSkill works on m_heroIndex.
    EndHold();
    m_heroIndex = index;
    m_ownedOffset = m_availableOffset = 0;
    Refresh();
}

// With commit the present state becomes the new baseline; without it the record is written back to
// the hero. allHeroes takes the heroes marked as changed, otherwise the selected hero is taken,
// marked or not.
void CSkillsPanel::Apply(bool commit, bool allHeroes) {
    bool selectedChanged = false;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const bool selected = static_cast<int32_t>(i) == m_heroIndex;
        if (!(allHeroes ? m_records[i].changed : selected)) continue;
        CHeroRecord* hero = Hero(static_cast<int32_t>(i));
        if (!hero) continue;
        if (selected && m_records[i].changed) selectedChanged = true;
        if (commit)
            m_records[i] = Take(*hero);
        else
            Restore(m_records[i], *hero);
        m_records[i].changed = false;
    }
    // With allHeroes the lists are not rebuilt here, so a panel that stays open needs Refresh or
    // SelectHero afterwards.
    if (!allHeroes && selectedChanged) Refresh();
}

void CSkillsPanel::MarkChanged() {
    if (m_heroIndex >= 0 && static_cast<size_t>(m_heroIndex) < m_records.size())
        m_records[static_cast<size_t>(m_heroIndex)].changed = true;
}

bool CSkillsPanel::HasPending() const {
    return m_heroIndex >= 0 && static_cast<size_t>(m_heroIndex) < m_records.size() &&
           m_records[static_cast<size_t>(m_heroIndex)].changed;
}

// The price of the purchases since the last snapshot: 350 spent now against 200 in the record
// gives 150. Hero has already refused a negative index, so just the upper end is tested.
int32_t CSkillsPanel::GetPendingCost() const {
    const CHeroRecord* hero = Hero(m_heroIndex);
    if (!hero || static_cast<size_t>(m_heroIndex) >= m_records.size()) return 0;
    return static_cast<int32_t>(hero->stats.spentExperience -
                                m_records[static_cast<size_t>(m_heroIndex)].spentExperience);
}

// What was free at the last snapshot, before purchases not yet accepted: 500 experience and 100
// pending with 350 spent leave 250.
int32_t CSkillsPanel::GetRecordFreeExperience() const {
    if (m_heroIndex < 0 || static_cast<size_t>(m_heroIndex) >= m_records.size()) return 0;
    const SRecord& record = m_records[static_cast<size_t>(m_heroIndex)];
    return static_cast<int32_t>(record.pendingExperience + record.experience - record.spentExperience);
}

std::string CSkillsPanel::FormatCost(int32_t cost) {
    // A negative cost is taken as the largest.
    if (cost < 0) cost = 2147483647;
    // 999 stays 999, 1500 becomes 1.5k, 25400 becomes 25k and 2500000 becomes 2.5m. Below ten of a
    // unit one decimal is kept; from ten on the integer division drops the rest. The largest value
    // reads 2.1g.
    if (cost < 1000) return FormatChecked("%d", {cost});
    if (cost < 10000) return FormatChecked("%.1fk", {cost * 0.001});
    if (cost < 1000000) return FormatChecked("%dk", {cost / 1000});
    if (cost < 10000000) return FormatChecked("%.1fm", {cost * 1e-6});
    if (cost < 1000000000) return FormatChecked("%dm", {cost / 1000000});
    return FormatChecked("%.1fg", {cost * 1e-9});
}

// Appends to the lists, so it relies on Refresh having emptied them. A skill's cost is for one
// point: at 40 it is the price from 40 to 41.
void CSkillsPanel::BuildLists(CHeroRecord& hero) {
    const CUnitStats& stats = hero.stats;
    const CPerkDatabase& perks = GetPerkDatabase();
    for (size_t i = 0; i < kSkillLines; ++i) {
        SLine line;
        line.text = HeroPanelPerkTitle(kHeroPanelSkillNames[i], kHeroPanelSkillNames[i]);
        line.value = stats.skills[i];
        line.cost = CUnitStats::GetSkillRaiseCost(line.value, line.value + 1);
        m_skills.push_back(std::move(line));
    }
    m_science.text = HeroPanelPerkTitle("Science", "Science");
    m_science.value = stats.utilitySkills[CUnitStats::kScience];
    m_science.cost = CUnitStats::GetSkillRaiseCost(m_science.value, m_science.value + 1);

    for (size_t group = 0; group < CUnitStats::kPerkGroups; ++group) {
        const int32_t level = stats.perks[group];
        if (level < 1) continue;
        // Perks are numbered group by group with the lowest level first. With L levels in a group,
        // level 2 of group 2 is number 2L + 1, and adding 1 gives the next level.
        const int32_t index = static_cast<int32_t>(group) * CPerkDatabase::kLevelsPerGroup + level - 1;
        const CPerkRecord* perk = perks.GetPerk(index);
        if (!perk) continue;
        SLine line;
        line.perkName = perk->name;
        line.value = level;
        line.text = HeroPanelPerkTitle(HeroPanelPerkBaseName(perk->name), perk->firstText);
        if (level >= 2) line.text = FormatChecked("%s (%s%d)", {line.text, CampText("perk_level"), level});
        // From level 3 on no further step is offered and nextPerkName stays empty. That empty name
        // is what hides the cost and makes a press on the row do nothing.
        if (level <= 2)
            if (const CPerkRecord* next = perks.GetPerk(index + 1)) {
                line.nextPerkName = next->name;
                line.cost = stats.GetPerkCost(index + 1);
            }
        m_owned.push_back(std::move(line));
    }

    const int32_t entries = std::min(static_cast<int32_t>(perks.GetPerkCount()), CUnitStats::kPerkEntries);
    // Steps over whole groups, so just the first level of a perk can appear here; higher levels
    // are bought from the owned list.
    for (int32_t index = 0; index < entries; index += CPerkDatabase::kLevelsPerGroup) {
        const CPerkRecord* perk = perks.GetPerk(index);
        if (!perk || !stats.CanAcquirePerk(*perk)) continue;
        SLine line;
        line.text = HeroPanelPerkTitle(HeroPanelPerkBaseName(perk->name), perk->firstText);
        line.perkName = perk->name;
        line.cost = stats.GetPerkCost(index);
        line.acquirable = true;
        m_available.push_back(std::move(line));
    }
}

// Rebuilds what is shown from the hero record. Selection and purchases pass through here, so no
// reference to a line in the old lists may be kept across the call.
void CSkillsPanel::Refresh() {
    m_skills.clear();
    m_science = {};
    m_owned.clear();
    m_available.clear();
    m_freeExperience = 0;
    if (CHeroRecord* hero = Hero(m_heroIndex)) {
        // Recalculated first, so that the screen's statistics and the lists are built from
        // up-to-date figures.
        hero->stats.RecalculateFromBase(hero->GetEncumbrance());
        if (m_screen) m_screen->RefreshHeroStats();
        BuildLists(*hero);
        const CUnitStats& stats = hero->stats;
        // This amount colours the costs and is what BuyPerk checks, so a change to the record's
        // experience needs another Refresh.
        m_freeExperience =
            static_cast<int32_t>(stats.experience + stats.pendingExperience - stats.spentExperience);
    } else if (m_screen) {
        m_screen->RefreshHeroStats();
    }
    ClampOffsets();
    DrawLists();
}

// Keeps the offsets inside lists that may have shrunk: three entries more than rows allow 0 to 3,
// and a list that fits allows just 0. An arrow is shown when its direction has more to offer.
void CSkillsPanel::ClampOffsets() {
    const auto clamp = [](int32_t& offset, size_t count, size_t rows) {
        const int32_t last = count > rows ? static_cast<int32_t>(count - rows) : 0;
        offset = std::clamp(offset, 0, last);
        return last;
    };
    const int32_t ownedLast = clamp(m_ownedOffset, m_owned.size(), kOwnedRows);
    const int32_t availableLast = clamp(m_availableOffset, m_available.size(), kAvailableRows);
    const auto show = [this](size_t quad, bool shown) {
        if (CI3DFigure* arrow = FigureAt(static_cast<int32_t>(quad))) arrow->m_visible = shown ? 1 : 0;
    };
    show(kOwnedUpQuad, m_ownedOffset > 0);
    show(kOwnedDownQuad, m_ownedOffset < ownedLast);
    show(kAvailableUpQuad, m_availableOffset > 0);
    show(kAvailableDownQuad, m_availableOffset < availableLast);
}

void CSkillsPanel::Write(const std::string& text, const platform::SRect& rect, uint32_t colour,
                         uint32_t format) {
    m_written.push_back({text, rect, colour, format});
    if (m_surface) m_surface->DrawText(text, rect, kHeroPanelSmallFont, colour, format, true);
}

// Takes the next quad from the pool. x is already an interface position but top is relative to the
// panel, so the panel's top is added: a row at 35 puts the quad at 135.
void CSkillsPanel::ShowPlus(int32_t x, int32_t top) {
    CI3DFigure* plus = FigureAt(static_cast<int32_t>(kFirstPlusQuad + m_plusShown));
    if (!plus) return;
    const float y = static_cast<float>(m_rect.top + top);
    plus->SetQuad(6.0f, kCampPanelPixelsPerUnit, static_cast<float>(x), y, static_cast<float>(x + 40), y + 15,
                  124, 138, 164, 153);
    plus->m_visible = 1;
    ++m_plusShown;
}

// The fields tell the kind of line: acquirable marks an available perk, an empty perkName a skill.
// A skill's value ends 40 short of the right edge, which leaves room for the cost. Skills and
// owned perks stay white when the next step is too dear; there the cost alone turns grey.
void CSkillsPanel::DrawLine(const SLine& line, int32_t left, int32_t top, bool withCost, bool bright,
                            int32_t plusX) {
    const platform::SRect rect{left, top, left + 165, top + 15};
    const bool affordable = m_freeExperience >= line.cost;
    const uint32_t textColour =
        line.acquirable ? (bright && affordable ? kValueColour : kGreyColour) : kWhiteColour;
    Write(line.text, rect, textColour, 0);
    if (!line.acquirable && line.perkName.empty())
        Write(FormatChecked("%d", {line.value}), {left, top, rect.right - 40, rect.bottom}, kWhiteColour,
              kCampPanelRight);
    if (!withCost) return;
    Write(FormatCost(line.cost), rect, affordable && bright ? kValueColour : kGreyColour, kCampPanelRight);
    ShowPlus(plusX, top);
}

size_t CSkillsPanel::CountShownPlusQuads() const {
    size_t shown = 0;
    for (size_t i = kFirstPlusQuad; i < GetFigureCount(); ++i)
        if (const CI3DFigure* plus = GetFigure(i); plus && plus->m_visible) ++shown;
    return shown;
}

void CSkillsPanel::DrawLists() {
    HeroPanelAttachSheet(*this);
    m_written.clear();
    m_plusShown = 0;
    if (m_surface) m_surface->Clear();
    Write(m_headers[0], {0, 10, 200, 25}, kWhiteColour, 0);
    Write(m_headers[1], {0, 205, 200, 220}, kWhiteColour, 0);
    Write(m_headers[2], {200, 10, 400, 25}, kWhiteColour, 0);
    // Without a hero the skill list is empty, and the fixed indices below would reach past its
    // end.
    if (m_skills.size() == kSkillLines) {
        // Melee, Archery, Science, an empty row where backstab would be, the schools.
        const std::array<const SLine*, 7> rows{&m_skills[0], &m_skills[1], &m_science,  nullptr,
                                               &m_skills[3], &m_skills[4], &m_skills[5]};
        // The rows lie over the zones from Init: Science, row 2, is drawn at 65 and hit at 165. A
        // skill at 100 shows no cost, as RaiseSkill would refuse it.
        for (size_t k = 0; k < rows.size(); ++k)
            if (rows[k])
                DrawLine(*rows[k], 15, 35 + 15 * static_cast<int32_t>(k), rows[k]->value < 100, true, 350);
    }
    for (size_t k = 0; k < kOwnedRows; ++k) {
        const size_t index = static_cast<size_t>(m_ownedOffset) + k;
        if (index >= m_owned.size()) break;
        const SLine& line = m_owned[index];
        DrawLine(line, 15, 230 + 15 * static_cast<int32_t>(k), !line.nextPerkName.empty(), true, 350);
    }
    for (size_t k = 0; k < kAvailableRows; ++k) {
        const size_t index = static_cast<size_t>(m_availableOffset) + k;
        if (index >= m_available.size()) break;
        const SLine& line = m_available[index];
        DrawLine(line, 215, 35 + 15 * static_cast<int32_t>(k), true, line.acquirable, 550);
    }
    // Hides the pluses left over from an earlier drawing with more costs.
    for (size_t i = kFirstPlusQuad + m_plusShown; i < GetFigureCount(); ++i)
        if (CI3DFigure* plus = GetFigure(i)) plus->m_visible = 0;
}

// Gives the byte a zone raises, or null where there is nothing to raise, as for backstab. The
// pointer leads into the hero's record, so writing through it changes the hero at once.
uint8_t* CSkillsPanel::SkillByte(CHeroRecord& hero, int32_t zone) const {
    if (zone == kScienceZone) return &hero.stats.utilitySkills[CUnitStats::kScience];
    if (zone < kFirstSkillZone || zone >= kScienceZone || zone == kBackstabZone) return nullptr;
    return &hero.stats.skills[static_cast<size_t>(zone - kFirstSkillZone)];
}

// Buys one point if the skill is below 100 and the free experience covers it. With 120 free and a
// cost of 50, 70 remain. The cost is worked out before the increment. False means nothing changed
// and ends a hold.
bool CSkillsPanel::RaiseSkill(int32_t zone) {
    CHeroRecord* hero = Hero(m_heroIndex);
    uint8_t* skill = hero ? SkillByte(*hero, zone) : nullptr;
    if (!skill || *skill > 99) return false;
    const int32_t cost = CUnitStats::GetSkillRaiseCost(*skill, *skill + 1);
    const CUnitStats& stats = hero->stats;
    const int32_t free =
        static_cast<int32_t>(stats.experience + stats.pendingExperience - stats.spentExperience);
    if (free < cost) return false;
    ++*skill;
    hero->stats.spentExperience += static_cast<float>(cost);
    // Marked before the refresh, so HasPending is already true while the screen's statistics are
    // renewed.
    MarkChanged();
    Refresh();
    return true;
}

// When called from OnLButtonDown, name refers to a string inside m_available or m_owned. Refresh
// empties those lists, so name must not be read after it.
bool CSkillsPanel::BuyPerk(const std::string& name, int32_t cost) {
    CHeroRecord* hero = Hero(m_heroIndex);
    if (!hero || m_freeExperience < cost) return false;
    const CPerkDatabase& perks = GetPerkDatabase();
    const int32_t index = perks.GetPerkIndex(perks.FindPerkByName(name));
    // Returns before any experience is charged when the perk has no index.
    if (index < 0) return false;
    hero->stats.AcquirePerk(index);
    hero->stats.spentExperience += static_cast<float>(cost);
    MarkChanged();
    Refresh();
    return true;
}

// A press in any zone is handled, even when nothing can be bought. The sound belongs to skill and
// perk rows, whether or not the purchase succeeds; scrolling is silent.
void CSkillsPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (!IsVisible()) return;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return;
    SetHandled(true);
    if (zone <= kAvailableDownZone) {
        int32_t& offset = zone <= kOwnedDownZone ? m_ownedOffset : m_availableOffset;
        // The offset may leave the list's range here; ClampOffsets brings it back before DrawLists
        // uses it as an index.
        offset += zone == kOwnedUpZone || zone == kAvailableUpZone ? -1 : 1;
        ClampOffsets();
        DrawLists();
        return;
    }
    if (m_owner) m_owner->PlaySound(kHeroPanelPerkSound, false);
    if (zone <= kScienceZone) {
        // Skills repeat while held, but perks are bought once per press.
        if (RaiseSkill(zone)) {
            m_heldZone = zone;
            m_repeat = kHoldStart;
            if (m_owner) m_owner->SetCaptureListener(this);
        }
    } else if (zone < kFirstOwnedZone) {
        // The row pressed plus the scroll offset gives the entry: the third row with an offset of
        // 4 is entry 6. Rows beyond the end of the list do nothing.
        const size_t index = static_cast<size_t>(zone - kFirstAvailableZone + m_availableOffset);
        if (index < m_available.size() && m_available[index].acquirable)
            BuyPerk(m_available[index].perkName, m_available[index].cost);
    } else {
        const size_t index = static_cast<size_t>(zone - kFirstOwnedZone + m_ownedOffset);
        if (index < m_owned.size() && !m_owned[index].nextPerkName.empty())
            BuyPerk(m_owned[index].nextPerkName, m_owned[index].cost);
    }
}

void CSkillsPanel::EndHold() {
    m_heldZone = -1;
    m_repeat = 0;
    HeroPanelReleaseCapture(m_owner, this);
}

void CSkillsPanel::OnLButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    if (m_heldZone < 0) return;
    EndHold();
    SetHandled(true);
}

void CSkillsPanel::ResetInput() {
    EndHold();
}

void CSkillsPanel::Update() {
    Advance(GetFrameSeconds());
}

// RaiseSkill rebuilds the lists itself, so costs follow each step. The hold ends when the
// experience no longer covers the next point or the skill reaches 100.
void CSkillsPanel::Advance(float seconds) {
    if (m_heldZone < 0) return;
    m_repeat += seconds;
    if (m_repeat < kRepeatAt) return;
    if (!RaiseSkill(m_heldZone)) EndHold();
}

bool CSkillsPanel::DescribeAt(int32_t x, int32_t y, CInfoRequest& request) const {
    if (!IsVisible()) return false;
    const int32_t zone = ZoneAt(x, y);
    // Scroll arrows have nothing to explain, and a negative number for no zone falls under the
    // same test.
    if (zone <= kAvailableDownZone) return false;
    const CHeroRecord* hero = Hero(m_heroIndex);
    request = {};
    request.stats = hero ? &hero->stats : nullptr;
    if (zone < kScienceZone) {
        request.kind = 1;
        request.index = zone - kFirstSkillZone;
        request.key = kHeroPanelSkillNames[static_cast<size_t>(request.index)];
        return true;
    }
    if (zone == kScienceZone) {
        request.kind = 2;
        request.key = "Science";
        return true;
    }
    const bool available = zone < kFirstOwnedZone;
    const size_t index = available ? static_cast<size_t>(zone - kFirstAvailableZone + m_availableOffset)
                                   : static_cast<size_t>(zone - kFirstOwnedZone + m_ownedOffset);
    const std::vector<SLine>& list = available ? m_available : m_owned;
    if (index >= list.size()) return false;
    request.kind = 3;
    // The text is shared by a perk's levels, so the key is the base name and index carries the
    // level held, or 0 for a perk not yet owned.
    request.key = HeroPanelPerkBaseName(list[index].perkName);
    request.index = available ? 0 : list[index].value;
    return true;
}
