/*
 * Turns an item, a figure of a hero or a camp help topic into lines of text on one surface.
 * ShowItem keeps the item in a one-item container and calls Refresh, which wipes the surface and
 * picks a describing method by the item's kind. The statistic and help entry points first empty
 * that container, so an item and such a text are not shown together. The describing methods walk a
 * cursor down the panel, and their texts pass through Write, which also records each one. Init
 * must come first, because it creates the surface, loads the numbered labels used throughout and
 * creates the container. Draw adds only the item's figure, since the text stays on the surface
 * between redraws.
 */
#include "ui/InfoPanel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "ai/GameRules.h"
#include "core/TextFormat.h"
#include "game/GameFlow.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/SlotScreen.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"

namespace {

constexpr int32_t kIpLineHeight = 15;
// Lines a data line too wide for the panel may take.
constexpr int32_t kIpDataLineMaxLines = 3;
// Spell durations count frames of 1/15 s.
constexpr float kIpTicksToSeconds = 0.06666667f;
constexpr float kIpPi = std::numbers::pi_v<float>;
constexpr int32_t kIpDamageKinds = 7;
// The shown item's figure: depth and size.
constexpr float kIpItemDepth = 3.0f, kIpItemSize = 120.0f;

// Float to int as the shown numbers need it: toward zero, held inside int32.
int32_t IpTruncate(float value) {
    // Infinity and NaN give 0, and the clamp keeps the cast within int32, where a larger float
    // would be undefined behaviour. So -3.7 gives -3 and 5e9 gives 2000000000.
    return std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -2.0e9f, 2.0e9f)) : 0;
}

// Changes only the ASCII letters A to Z, so the result does not depend on the locale and other
// bytes of a text key stay as they are.
std::string IpLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// Ignores case, so "None" and "NONE" both count as no value.
bool IpIsNone(std::string_view text) {
    return IpLower(text) == "none";
}

// Callers test the result for null and then go on with keys, fallbacks or empty texts.
CTextManager* IpTexts() {
    return GetGameFlow().GetTextManager();
}

// Turns a negative or too large index into null instead of reading outside the table. The pointer
// leads into the vector itself, so it lasts only until the table is resized.
template <class Record> const Record* IpAt(const std::vector<Record>& table, int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < table.size() ? &table[static_cast<size_t>(index)]
                                                                   : nullptr;
}

} // namespace

CInfoPanel::CInfoPanel(CInterface3D* owner, CSlotScreen* screen) : CSlotPanel(owner, screen, kInformation) {}

CInfoPanel::~CInfoPanel() = default;

// The result starts as the key, so without a text manager the panel shows the key itself rather
// than nothing.
std::string CInfoPanel::Text(std::string_view key) const {
    std::string text(key);
    if (CTextManager* texts = IpTexts()) texts->GetString(key, text);
    return text;
}

// Reads an entry line by line up to the zero-based lineIndex, so index 2 takes three reads and
// keeps the third. The fallback is returned when there is no manager, the entry does not open or
// it ends too early.
std::string CInfoPanel::EntryLine(std::string_view entry, size_t lineIndex, std::string_view fallback) const {
    std::string line(fallback);
    CTextManager* texts = IpTexts();
    if (!texts || !texts->OpenEntry(entry)) return line;
    std::string read;
    bool found = false;
    for (size_t i = 0; i <= lineIndex; ++i) {
        found = texts->ReadLine(read, true);
        if (!found) break;
    }
    // An opened entry is closed on both outcomes, also when the line was not found, before
    // anything else opens another one.
    texts->CloseEntry();
    if (found) line = read;
    return line;
}

// Can run again: the old surfaces go and the pointer is reset before a new one is made. Without an
// owner there is no surface, and Write then only records the texts.
void CInfoPanel::Init(int32_t x, int32_t y) {
    m_x = x;
    m_y = y;
    m_rect = {x, y, x + kWidth, y + kHeight};
    RemoveAllSurfaces();
    m_surface = nullptr;
    if (m_owner)
        m_surface = AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, {x, y, x + kWidth, y + kHeight},
                                                                    CInterfaceSurface::kVisible |
                                                                        CInterfaceSurface::kTransparent));
    // The number in the key is the index in the array, so m_itemLabels[37] used below is the text
    // "infoitem_37". Renumbering the texts means changing the indices in the describing methods.
    for (size_t i = 0; i < kItemLabels; ++i) m_itemLabels[i] = Text("infoitem_" + std::to_string(i));
    for (size_t i = 0; i < kStatisticLabels; ++i)
        m_statisticLabels[i] = Text("infoskill_" + std::to_string(i));
    m_shown.Create();
}

// Returns whether the panel was redrawn. An item equal to the shown one changes nothing, while
// null empties the panel and still counts as a redraw.
bool CInfoPanel::ShowItem(CItem* item) {
    CItem* shown = GetShownItem();
    if (shown && item && shown->IsEqual(*item)) return false;
    m_shown.Clear(true, false);
    if (item) m_shown.AddItem(item, false, true);
    Refresh();
    return true;
}

// Null means that no item is shown, which is also the state while a statistic or a help text fills
// the panel.
CItem* CInfoPanel::GetShownItem() const {
    return m_shown.GetItemCount() > 0 ? m_shown.GetItem(0) : nullptr;
}

void CInfoPanel::Clear() {
    // The record is emptied before the surface check, so it matches the panel's content even when
    // there is no surface.
    m_written.clear();
    if (!m_surface) return;
    // The device context is held just around the clearing and must be released again afterwards.
    m_surface->GetDC();
    m_surface->Clear();
    m_surface->ReleaseDC();
}

// Returns the number of lines used, which DataLine needs to move its cursor. A maxLines of 0 means
// one unwrapped line. Without a surface nothing can be measured, so the answer is 1.
int32_t CInfoPanel::Write(std::string_view text, const platform::SRect& rect, uint32_t colour,
                          uint32_t format, int32_t maxLines) {
    m_written.push_back({std::string(text), rect, colour, format, maxLines});
    if (!m_surface) return 1;
    if (maxLines > 0) return m_surface->WrapText(text, rect, maxLines, 0, colour, format, true);
    m_surface->DrawText(text, rect, 0, colour, format, true);
    return 1;
}

void CInfoPanel::Title(SCursor& at, std::string_view title) {
    // A title may wrap to two lines, and the cursor moves by two even for a short one, so the data
    // below starts at the same height for every item.
    Write(title, at.line, kTitleColour, kCentredWrap, 2);
    at.Next(2);
}

void CInfoPanel::DataLine(SCursor& at, std::string_view text) {
    // A line wider than the panel (a long list of weak damage kinds) goes on over the
    // next lines rather than be cut at the panel's edge.
    if (m_owner && m_owner->GetTextExtent(text, 0).cx > at.line.Width()) {
        // The count comes from the wrapping and is held within 1..3: the cursor moves on by at
        // least one line, so the next text cannot land on this one.
        const int32_t made = Write(text, at.line, kTextColour, kLeftWrap, kIpDataLineMaxLines);
        at.Next(std::clamp(made, 1, kIpDataLineMaxLines));
        return;
    }
    Write(text, at.line, kTextColour, kLeft, 0);
    at.Next();
}

// Writes at the right of the current row and leaves the cursor where it is. Call it before the
// DataLine with the row's label, because DataLine moves on to the next row.
void CInfoPanel::ValueColumn(const SCursor& at, std::string_view text) {
    platform::SRect rect = at.line;
    // Both edges move by 10, so the column keeps its width and ends 10 short of the line's right
    // edge.
    rect.left -= 10;
    rect.right -= 10;
    Write(text, rect, kTextColour, kRight, 0);
}

// Does not move the cursor. A caller that writes more below has to step over the lines itself, as
// DescribeItem and DescribeSpell do.
void CInfoPanel::Body(SCursor& at, std::string_view text, int32_t maxLines, uint32_t format) {
    Write(text, at.line, kTextColour, format, maxLines);
}

void CInfoPanel::ProtectionTexts(const std::array<float, 7>& values, bool decimal, std::string& base,
                                 std::string& weak) const {
    // The seventh value is the base that the other six are measured against. With a base of 5 and
    // the values 5, 3, 5, 5, 5, 5 the base text is "5.0" and the weak list names only kind 1.
    const float reference = values[6];
    base = decimal ? FormatChecked("%.1f", {reference}) : FormatChecked("%d", {IpTruncate(reference)});
    // An empty list is how callers learn that no kind lies below the base; they then leave out the
    // whole line.
    weak.clear();
    for (size_t i = 0; i < 6; ++i) {
        if (!(values[i] < reference)) continue;
        // Each name is followed by a comma and a space, and the loop after this one strips the
        // last pair.
        weak += Text("dmg_" + std::to_string(i));
        weak += ", ";
    }
    while (!weak.empty() && (weak.back() == ',' || weak.back() == ' ')) weak.pop_back();
}

// The first kind that is not zero gives the name, even if a later one is larger: {0, 0, 4, 0, 7,
// 0, 0} yields the text "damage_2".
std::string CInfoPanel::DamageKindName(const std::array<float, 7>& damage) const {
    // All seven zero: the name stays as it was before (an empty text here).
    for (size_t i = 0; i < damage.size(); ++i)
        if (damage[i] != 0) return Text("damage_" + std::to_string(i));
    return {};
}

// The order of the tests matters. Loot that teaches something and wands are picked before the Ctrl
// test, so holding Ctrl over a wand still shows the wand's own description.
void CInfoPanel::Refresh() {
    // Clearing comes before the early return, so having no item leaves an empty panel and not the
    // previous text.
    Clear();
    const CItem* e = GetShownItem();
    if (!e) return;
    const int32_t kind = e->GetKind();
    const auto* loot = kind == CItem::kLoot ? static_cast<const CItemLoot*>(e) : nullptr;
    // Ctrl is read anew at each refresh, which is why pressing or releasing it has to trigger one.
    const bool ctrl = m_owner && m_owner->IsCtrlDown();
    if (loot && loot->category == CLootPrototype::kMaterial)
        DescribeMaterial(*e);
    else if (loot && loot->category == CLootPrototype::kInstruction && loot->subtype >= 0 &&
             loot->subtype <= 2)
        DescribeInstruction(*e);
    else if (loot && loot->category == CLootPrototype::kInstruction && loot->subtype == 3) {
        // The index comes from the item, so one outside the prototype table leaves the panel
        // empty.
        if (const CSpellPrototype* prototype = IpAt(GetSpellDatabase().GetPrototypes(), loot->taughtIndex))
            DescribeSpellPrototype(*e, *prototype);
    } else if (loot && loot->category == CLootPrototype::kInstruction && loot->subtype == 4)
        DescribeRune(*e);
    else if (kind == CItem::kQuick && e->GetPrototypeType() == CQuickItemPrototype::kWand)
        DescribeWand(*e);
    else if ((ctrl && e->GetSpell()) || kind == CItem::kSpell) {
        // An item of the spell kind may get here without a spell and then shows nothing. Other
        // items come here only with Ctrl held and a spell present, and otherwise get the plain
        // description.
        if (const CSpell* spell = e->GetSpell()) DescribeSpell(*e, *spell);
    } else
        DescribeItem(*e);
}

// One layout serves several kinds, and each line has its own condition. The casts to weapon and
// armour below rest on the kind tested just before them.
void CInfoPanel::DescribeItem(const CItem& e) {
    CTextManager* texts = IpTexts();
    std::string name, description, label;
    if (texts) texts->DescribeItem(e, name, description, label);
    const CItemDatabase& items = GetItemDatabase();
    const int32_t kind = e.GetKind();
    const CItemPrototype* prototype = e.GetPrototypeRecord();
    const CSpell* spell = e.GetSpell();
    // This quick item type shares the magic energy, skill and spell lines with weapons and armour,
    // but not the durability line.
    const bool typeFive = kind == CItem::kQuick && e.GetPrototypeType() == CQuickItemPrototype::kScroll;

    std::string materialShort;
    // Builds the key part used for the material's text: spaces become underscores and letters
    // lower case, so a material named "Old Iron" is looked up as "matshort old_iron".
    if (const CItemMaterial* material = items.GetItemMaterial(e.GetId())) {
        materialShort = material->name;
        std::replace(materialShort.begin(), materialShort.end(), ' ', '_');
        materialShort = IpLower(materialShort);
    }

    SCursor at;
    Title(at, name);
    DataLine(at, FormatChecked("%s %s", {m_itemLabels[37], label}));
    // Quick items show a material only if their prototype names a class other than "none"; weapons
    // and armour show the line in any case.
    if (kind == CItem::kWeapon || kind == CItem::kArmor ||
        (kind == CItem::kQuick && prototype && !IpIsNone(prototype->materialClass))) {
        const std::string materialName = EntryLine("matshort " + materialShort, 0, "Unknown");
        const uint32_t amount = prototype ? prototype->materialAmount : 0;
        DataLine(at, FormatChecked("%s %s x %d", {m_itemLabels[1], materialName, amount}));
    }
    if (kind != CItem::kQuest) DataLine(at, FormatChecked("%s %d", {m_itemLabels[0], IpTruncate(e.weight)}));
    if (kind == CItem::kWeapon || kind == CItem::kArmor || typeFive) {
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[2], IpTruncate(e.maxMagicEnergy)}));
        // The skill the spell requires stands before the item's capacity. Without a spell the
        // first number is 0.
        DataLine(at, FormatChecked("%s %d/%d",
                                   {m_itemLabels[14], spell ? spell->requiredSkill : 0, e.spellCapacity}));
    }
    if (kind == CItem::kWeapon || kind == CItem::kArmor)
        DataLine(at,
                 FormatChecked("%s %d/%d", {m_itemLabels[3], e.durability > 0 ? IpTruncate(e.durability) : 0,
                                            IpTruncate(e.maxDurability)}));
    if (kind == CItem::kWeapon) {
        const auto& weapon = static_cast<const CItemWeapon&>(e);
        std::array<float, 7> damage{};
        weapon.GetDamage(damage);
        const std::string damageName = DamageKindName(damage);
        // The item stores a minimum and a spread, so the upper figure is their sum: 12 and 5.5
        // show as 12-17.
        DataLine(at, FormatChecked("%s %d-%d %s",
                                   {m_itemLabels[15], IpTruncate(weapon.damageMin),
                                    IpTruncate(weapon.damageMin + weapon.damageSpread), damageName}));
        // The attack time is taken from the prototype table, not from the item, and shows 0 if the
        // table has no record.
        const CWeaponPrototype* record = items.GetWeapon(e.GetPrototypeIndex());
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[20], record ? record->attackTime : 0}));
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[38], IpTruncate(GetWeaponAttackById(e.GetId()))}));
        const int32_t type = weapon.GetWeaponType();
        // Bows and crossbows show their range where other weapons show defence. AttackLines makes
        // the same split when it refuses a defence sum for them.
        if (type == kBowType || type == kCrossbowType)
            DataLine(at, FormatChecked("%s %d", {m_itemLabels[10], IpTruncate(weapon.range)}));
        else
            DataLine(at,
                     FormatChecked("%s %d", {m_itemLabels[39], IpTruncate(GetWeaponDefenseById(e.GetId()))}));
    }
    if (kind == CItem::kArmor) {
        std::string base, weak;
        ProtectionTexts(static_cast<const CItemArmor&>(e).primary, true, base, weak);
        DataLine(at, m_itemLabels[25] + " " + base);
        if (!weak.empty()) DataLine(at, m_itemLabels[24] + " " + weak);
    }
    at.Next();
    if (kind == CItem::kLoot) {
        // Loot joins a general text to its description and stops here, so it may use seven lines
        // and never reaches the spell lines.
        Body(at, description + Text("loot_item"), 7);
        return;
    }
    Body(at, description, 4);
    // The description may fill four lines. Weapons have the longest data block and go straight on
    // below it, while the other kinds get one blank line more.
    at.Next(kind == CItem::kWeapon ? 4 : 5);
    if ((kind == CItem::kWeapon || kind == CItem::kArmor || typeFive) && spell) {
        const CSpellPrototype* spellPrototype = spell->GetPrototype();
        const std::string spellName = spellPrototype
                                          ? EntryLine("spell " + spellPrototype->keyName, 0, "Unknown")
                                          : std::string("Unknown");
        DataLine(at, FormatChecked("%s %s", {m_itemLabels[5], spellName}));
        DataLine(at, m_itemLabels[6]);
    }
}

void CInfoPanel::SpellReachLine(SCursor& at, const CSpellPrototype* prototype, float reach) {
    // A number is shown only for a prototype with a line of sight; a missing prototype is treated
    // like one without and gets the fixed label.
    if (prototype && prototype->lineOfSight != 0)
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[8], IpTruncate(reach)}));
    else
        DataLine(at, FormatChecked("%s %s", {m_itemLabels[8], m_itemLabels[28]}));
}

void CInfoPanel::DurationLine(SCursor& at, uint32_t duration) {
    // Durations of 0 and 1 get a fixed label instead of a time. From 2 on the frames become
    // seconds, so 30 shows as 2.0.
    if (duration < 2)
        DataLine(at, FormatChecked("%s %s", {m_itemLabels[12], m_itemLabels[21]}));
    else
        DataLine(at, FormatChecked("%s %.1f%s",
                                   {m_itemLabels[12], static_cast<float>(duration) * kIpTicksToSeconds,
                                    m_itemLabels[27]}));
}

void CInfoPanel::DescribeWand(const CItem& e) {
    CTextManager* texts = IpTexts();
    std::string name, description, label;
    if (texts) texts->DescribeItem(e, name, description, label);
    SCursor at;
    Title(at, name);
    DataLine(at, FormatChecked("%s %s", {m_itemLabels[37], label}));
    // The reach and duration lines and the gap after them depend on the spell; without one the
    // description follows directly under the type.
    if (const CSpell* spell = e.GetSpell()) {
        SpellReachLine(at, spell->GetPrototype(), spell->range);
        DurationLine(at, static_cast<uint32_t>(spell->effect.duration));
        at.Next();
    }
    Body(at, description, 8);
}

// All figures come from the spell as it is, so the item is not needed. If the text entry cannot be
// opened, title and description stay empty but the figures are still written.
void CInfoPanel::DescribeSpell(const CItem& /*e*/, const CSpell& spell) {
    const CSpellPrototype* prototype = spell.GetPrototype();
    std::string title, description;
    CTextManager* texts = IpTexts();
    if (texts && prototype && texts->OpenEntry("spell " + prototype->keyName)) {
        // The entry is read in sequence, so the title line has to be taken before the description.
        texts->ReadLine(title, true);
        texts->ReadText(description, false);
        texts->CloseEntry();
    }
    SCursor at;
    Title(at, title);
    DataLine(at, FormatChecked("%s %s", {m_itemLabels[37], Text("item_spell")}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[7], IpTruncate(spell.mana)}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[14], spell.requiredSkill}));
    DataLine(at,
             m_itemLabels[18] + " " + Text("school_" + std::to_string(prototype ? prototype->school : 0)));
    SpellReachLine(at, prototype, spell.range);
    // A counter below 1 gets the same fixed label that DurationLine uses for very short durations.
    if (spell.counter < 1)
        DataLine(at, FormatChecked("%s %s", {m_itemLabels[9], m_itemLabels[21]}));
    else
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[9], spell.counter}));
    DataLine(at,
             FormatChecked("%s %d%s", {m_itemLabels[10], IpTruncate(spell.effect.power), m_itemLabels[26]}));
    // A spell cast on a unit has a label in place of an area. For others the area is that of the
    // circle, so a radius of 2 shows as 12.6.
    if (spell.flags & CSpell::kFlagCastOnUnit)
        DataLine(at, FormatChecked("%s %s", {m_itemLabels[11], m_itemLabels[22]}));
    else
        DataLine(at, FormatChecked("%s %.1f%s",
                                   {m_itemLabels[11], kIpPi * spell.effect.radius * spell.effect.radius,
                                    m_itemLabels[26]}));
    DurationLine(at, static_cast<uint32_t>(spell.effect.duration));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[13], spell.targets}));
    at.Next();
    Body(at, description, 4);
    // Steps over the four lines the description may use, so that the runes start below it whatever
    // its length.
    at.Next(4);
    if (spell.GetRuneCount() == 0) return;
    std::string runes = m_itemLabels[19];
    for (uint8_t letter : spell.runes) {
        // A zero byte is an unused place in the rune array and must not be looked up.
        if (letter == 0) continue;
        const CSpellRune* rune = GetSpellDatabase().GetRune(letter);
        runes += " ";
        // The rune's name is the third line of its "modifier" entry. An unknown letter or a
        // missing text leaves a question mark in its place.
        runes += rune ? EntryLine("modifier " + std::string(rune->GetCode()), 2, "?") : std::string("?");
        runes += ",";
    }
    while (!runes.empty() && (runes.back() == ',' || runes.back() == ' ')) runes.pop_back();
    // The comma after the last rune has been stripped, so the list reads as a sentence: the label,
    // then "a, b.".
    runes += ".";
    Body(at, runes, 3, kLeftWrap);
}

// Keeps the line order of DescribeSpell, but takes the figures from the prototype and the title
// and description from the item that teaches it.
void CInfoPanel::DescribeSpellPrototype(const CItem& e, const CSpellPrototype& prototype) {
    CTextManager* texts = IpTexts();
    std::string name, description, label;
    if (texts) texts->DescribeItem(e, name, description, label);
    SCursor at;
    Title(at, name);
    DataLine(at, FormatChecked("%s %s", {m_itemLabels[37], label}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[7], IpTruncate(prototype.mana)}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[14], prototype.skill}));
    DataLine(at, m_itemLabels[18] + " " + Text("school_" + std::to_string(prototype.school)));
    SpellReachLine(at, &prototype, prototype.range);
    if (prototype.counter >= 1)
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[9], prototype.counter}));
    else
        DataLine(at, FormatChecked("%s %s", {m_itemLabels[9], m_itemLabels[21]}));
    DataLine(at, FormatChecked("%s %d%s", {m_itemLabels[10], IpTruncate(prototype.power), m_itemLabels[26]}));
    // The prototype holds the area itself, so no circle is computed here as for a finished spell.
    // Below 1 it shows the label used for spells cast on a unit.
    if (prototype.area >= 1)
        DataLine(at, FormatChecked("%s %.1f%s", {m_itemLabels[11], prototype.area, m_itemLabels[26]}));
    else
        DataLine(at, FormatChecked("%s %s", {m_itemLabels[11], m_itemLabels[22]}));
    DurationLine(at, prototype.duration);
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[13], prototype.targets}));
    at.Next();
    Body(at, description, 4);
}

void CInfoPanel::DescribeRune(const CItem& e) {
    const auto& loot = static_cast<const CItemLoot&>(e);
    // The item holds a position in the rune table. Refresh has already cleared the panel, so an
    // invalid position leaves it empty.
    const CSpellRune* rune = IpAt(GetSpellDatabase().GetRunes(), loot.taughtIndex);
    if (!rune) return;
    CTextManager* texts = IpTexts();
    std::string name, description, label;
    if (texts) texts->DescribeItem(e, name, description, label);
    SCursor at;
    Title(at, name);
    DataLine(at, FormatChecked("%s %s", {m_itemLabels[37], label}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[7], IpTruncate(rune->mana)}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[14], rune->skill}));
    at.Next();
    Body(at, description, 8);
}

void CInfoPanel::DescribeMaterial(const CItem& e) {
    const auto& loot = static_cast<const CItemLoot&>(e);
    // As for runes, taughtIndex is a position in a table, here that of the materials, and an
    // invalid one leaves the panel empty.
    const CItemMaterial* material = IpAt(GetItemDatabase().Materials().Records(), loot.taughtIndex);
    if (!material) return;
    CTextManager* texts = IpTexts();
    std::string name, description, label;
    if (texts) texts->DescribeItem(e, name, description, label);
    SCursor at;
    Title(at, name);
    DataLine(at, FormatChecked("%s %s", {m_itemLabels[37], label}));
    DataLine(at, m_itemLabels[17] + " " + Text("mattype_" + IpLower(material->materialClass)));
    // This and the next lines show the material's own factors and bonuses under labels that
    // finished items also use. Whole-number lines drop the fraction, so a factor of 1.5 appears as
    // 1.
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[0], IpTruncate(material->weightFactor)}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[2], IpTruncate(material->magicEnergyBonus)}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[14], material->spellCapacityBonus}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[3], IpTruncate(material->durabilityFactor)}));
    DataLine(at, FormatChecked("%s %.1f", {m_itemLabels[15], material->damageFactor}));
    std::string base, weak;
    // The factors go in unscaled, unlike the armour values in DescribeInstruction, which are
    // multiplied first.
    ProtectionTexts(material->protectionFactors, true, base, weak);
    DataLine(at, m_itemLabels[4] + " " + base);
    if (!weak.empty()) DataLine(at, m_itemLabels[24] + " " + weak);
    at.Next();
    Body(at, description, 4);
}

// Expects a subtype of 0 to 2, which Refresh checks. The subtype selects the table that
// taughtIndex belongs to, and the casts below depend on the same choice.
void CInfoPanel::DescribeInstruction(const CItem& e) {
    const auto& loot = static_cast<const CItemLoot&>(e);
    const CItemDatabase& items = GetItemDatabase();
    const CItemPrototype* prototype = nullptr;
    if (loot.subtype == 0)
        prototype = IpAt(items.Weapons().Records(), loot.taughtIndex);
    else if (loot.subtype == 1)
        prototype = IpAt(items.Armor().Records(), loot.taughtIndex);
    else
        prototype = IpAt(items.QuickItems().Records(), loot.taughtIndex);
    if (!prototype) return;
    CTextManager* texts = IpTexts();
    std::string name, description, label;
    if (texts) texts->DescribeItem(e, name, description, label);
    SCursor at;
    Title(at, name);
    DataLine(at, FormatChecked("%s %s", {m_itemLabels[37], label}));
    DataLine(at, FormatChecked("%s %s x %d",
                               {m_itemLabels[1], Text("mattype_" + IpLower(prototype->materialClass)),
                                prototype->materialAmount}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[0], IpTruncate(prototype->weight)}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[2], IpTruncate(prototype->magicEnergy)}));
    DataLine(at, FormatChecked("%s %d", {m_itemLabels[14], prototype->spellCapacity}));
    // Subtype 2, the quick items, has no durability line.
    if (loot.subtype <= 1)
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[3], IpTruncate(prototype->durability)}));
    if (loot.subtype == 0) {
        const auto& weapon = static_cast<const CWeaponPrototype&>(*prototype);
        // The factor 10 is applied before the fraction is cut, so a minimum of 1.25 and a spread
        // of 0.5 show as 12-17. The kind's name needs no scaling, as it depends only on which
        // values are not zero.
        DataLine(at, FormatChecked("%s %d-%d %s", {m_itemLabels[15], IpTruncate(weapon.damageMin * 10),
                                                   IpTruncate((weapon.damageMin + weapon.damageSpread) * 10),
                                                   DamageKindName(weapon.damage)}));
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[20], weapon.attackTime}));
        DataLine(at, FormatChecked("%s %d", {m_itemLabels[38], IpTruncate(weapon.attackBonus)}));
        if (weapon.type == kBowType || weapon.type == kCrossbowType)
            DataLine(at, FormatChecked("%s %d", {m_itemLabels[10], IpTruncate(weapon.range)}));
        else
            DataLine(at, FormatChecked("%s %d", {m_itemLabels[39], IpTruncate(weapon.defenseBonus)}));
    } else if (loot.subtype == 1) {
        const auto& armor = static_cast<const CArmorPrototype&>(*prototype);
        std::array<float, 7> values{};
        // Each protection is the multiplier times its value times 10, so 0.5 and 3 give 15. All
        // seven are scaled alike, which leaves the comparison with the base unaffected.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = armor.primary.multiplier * armor.primary.values[i] * 10;
        std::string base, weak;
        ProtectionTexts(values, true, base, weak);
        DataLine(at, m_itemLabels[4] + " " + base);
        if (!weak.empty()) DataLine(at, m_itemLabels[24] + " " + weak);
    }
    at.Next();
    Body(at, description, 4);
}

// Emptying the container before the refresh wipes the panel and makes the Ctrl handlers ignore it.
// A negative kind therefore just clears the panel.
void CInfoPanel::ShowStatistic(const CInfoRequest& r) {
    m_shown.Clear(true, false);
    Refresh();
    if (r.kind < 0) return;
    std::string title, body;
    // Kinds 0 to 3 take title and body from the first two lines of a "perk" entry; kinds 4 to 7
    // use two separate texts, the second with "_desc" added to the key.
    if (r.kind >= 0 && r.kind <= 3) {
        title = EntryLine("perk " + r.key, 0, "");
        body = EntryLine("perk " + r.key, 1, "");
    } else if (r.kind >= 4 && r.kind <= 7) {
        title = Text(r.key);
        body = Text(r.key + "_desc");
    }
    SCursor at;
    Title(at, title);
    const CUnitStats* u = r.stats;
    const auto& S = m_statisticLabels;
    const auto& L = m_itemLabels;
    switch (r.kind) {
    case 0:
        // Without stats the figures are skipped, and the title and the body text are still shown.
        if (u && r.index == 0) {
            // The rule value is the strength that counts as 100 percent: if it were 25, a strength
            // of 30 would show 120%.
            const float hpVal = GetGameRules().hpVal[0];
            DataLine(at, FormatChecked("%s %d%%", {S[0], IpTruncate(u->GetStrength() / hpVal * 100)}));
            // Each point of strength counts 12, raised by the perk's value in percent: strength 25
            // with a perk value of 50 gives 300 * 1.5 = 450.
            const float capacity =
                u->GetStrength() * 12 * (1 + static_cast<float>(u->GetOwnedPerkValue(21)) / 100);
            DataLine(at, FormatChecked("%s %d", {S[1], IpTruncate(capacity)}));
            at.Next();
        } else if (u && r.index == 1) {
            const float mpVal = GetGameRules().mpVal[0];
            DataLine(at, FormatChecked("%s %d%%", {S[2], IpTruncate(u->GetDexterity() / mpVal * 100)}));
            DataLine(at, FormatChecked("%s %d", {S[3], IpTruncate(u->GetActions())}));
            at.Next();
        } else if (u && r.index == 2) {
            // Compound growth of 4 percent for each point above 25: 25 gives 100% and 35 gives
            // 148%, while lower values fall below 100%.
            const float percent = std::pow(1.04f, u->GetIntelligence() - 25) * 100;
            DataLine(at, FormatChecked("%s %d%%", {S[4], IpTruncate(percent)}));
            DataLine(at, FormatChecked("%s %d%%", {S[24], IpTruncate(u->GetIntelligenceFactor() * 100)}));
            at.Next();
        }
        Body(at, body, 13);
        break;
    case 1:
        // The index is checked before it reaches the skill array; an index out of range still gets
        // its title and body.
        if (u && r.index >= 0 && static_cast<size_t>(r.index) < CUnitStats::kSkills) {
            const size_t i = static_cast<size_t>(r.index);
            DataLine(at, FormatChecked("%s %d", {S[5], u->skills[i]}));
            // The first two skills add the value GetSkill works out beside the stored one, and the
            // third adds the backstab power instead.
            if (i <= 1) DataLine(at, FormatChecked("%s %d", {S[6], IpTruncate(u->GetSkill(i))}));
            if (i == 2)
                DataLine(at, FormatChecked("%s %d%%", {S[7], IpTruncate(u->GetBackstabPower() * 100)}));
        }
        at.Next();
        Body(at, body, 13);
        break;
    case 2:
        if (u && r.index >= 0 && static_cast<size_t>(r.index) < CUnitStats::kUtilitySkills) {
            const size_t i = static_cast<size_t>(r.index);
            DataLine(at, FormatChecked("%s %d", {S[5], u->utilitySkills[i]}));
            // Only the first utility skill has a second line with the computed value; the others
            // show the stored number alone.
            if (i == 0)
                DataLine(at, FormatChecked("%s %d", {S[9], IpTruncate(u->GetUtilitySkill(0, nullptr))}));
        }
        at.Next();
        Body(at, body, 13);
        break;
    case 3:
        PerkLines(at, r);
        at.Next();
        Body(at, body, 6);
        break;
    case 4: {
        DataLine(at, L[25]);
        at.Next();
        // A location outside the hero's list leaves the heading without rows.
        if (u && r.hitLocation >= 0 && static_cast<size_t>(r.hitLocation) < u->locations.size()) {
            const CHitLocation& location = u->locations[static_cast<size_t>(r.hitLocation)];
            // The sums start at zero and every layer on the location adds to them, so two layers
            // of 2.5 and 1.0 show 3.5, and a location without layers shows 0.0.
            std::array<float, kIpDamageKinds> sums{};
            for (size_t k = 0; k < sums.size(); ++k)
                for (const CArmourLayer& layer : location.layers) sums[k] += layer.protection[k];
            // The seventh kind is summed but not listed.
            for (size_t k = 0; k < 6; ++k) {
                ValueColumn(at, FormatChecked("%.1f", {sums[k]}));
                DataLine(at, FormatChecked("     %s:", {Text("damage_" + std::to_string(k))}));
            }
        }
        at.Next();
        at.Next();
        Body(at, body, 8);
        break;
    }
    case 5:
        AttackLines(at, r);
        at.Next(2);
        Body(at, body, 9);
        break;
    case 6: {
        // School 4 is left out, so position and school number part at the end: the fifth row shows
        // school 5 with label 44. Keep this list and the labels from 40 on in step.
        static constexpr std::array<int32_t, 5> kSchools{0, 1, 2, 3, 5};
        for (size_t i = 0; i < kSchools.size(); ++i) {
            if (u) ValueColumn(at, FormatChecked("%d", {IpTruncate(u->GetSchoolSkill(kSchools[i]))}));
            DataLine(at, FormatChecked("     %s", {L[40 + i]}));
        }
        at.Next();
        Body(at, body, 9);
        break;
    }
    case 7:
        Body(at, body, 16);
        break;
    default:
        break;
    }
}

void CInfoPanel::PerkLines(SCursor& at, const CInfoRequest& r) {
    const CPerkDatabase& perks = GetPerkDatabase();
    // Finds the group through its first level: trailing zeros are cut and "1" is added, so a key
    // ending in "0" leads to the same name ending in "1".
    std::string groupKey = r.key;
    while (!groupKey.empty() && groupKey.back() == '0') groupKey.pop_back();
    groupKey += "1";
    const int32_t found = perks.FindPerkIndex(groupKey);
    if (found < 0) return;
    // The database keeps a group's levels side by side. If a group had 3 levels, index 7 would lie
    // in group 2, which covers the indices 6 to 8.
    const int32_t group = found / CPerkDatabase::kLevelsPerGroup;
    for (int32_t j = 0; j < CPerkDatabase::kLevelsPerGroup; ++j) {
        const int32_t index = group * CPerkDatabase::kLevelsPerGroup + j;
        const CPerkRecord* perk = perks.GetPerk(index);
        if (!perk) continue;
        // Marks the first r.index levels at the right edge: an index of 2 marks the levels at j =
        // 0 and 1. Write leaves the cursor alone, so the name goes on the same row.
        if (r.index > j) {
            platform::SRect rect = at.line;
            Write(m_statisticLabels[21], rect, kTextColour, kRight, 0);
        }
        DataLine(at, EntryLine("perk " + perk->name, 0, ""));
        const int64_t v = perk->value;
        const auto percentLine = [&](size_t label, int64_t value) {
            DataLine(at, FormatChecked("     %s %d%%", {m_statisticLabels[label], value}));
        };
        // The group decides the label and how the stored value is read. Groups 0 to 14 and 23 to
        // 25 show it as it is, the others turn it into a percentage. A group above 25 gets its
        // name and cost only.
        if (group >= 0 && group <= 6)
            DataLine(at, FormatChecked("     %s %d", {m_statisticLabels[10], v}));
        else if (group >= 7 && group <= 14)
            DataLine(at, FormatChecked("     %s %d", {m_statisticLabels[11], v}));
        else if (group == 15)
            percentLine(12, (v + 100) / 2);
        else if (group >= 16 && group <= 21) {
            // One label for each group from 16 to 21, in order, so group 18 uses label 16. The
            // stored value is a gain over 100, so 20 shows as 120%.
            static constexpr std::array<size_t, 6> kLabels{14, 15, 16, 17, 3, 1};
            percentLine(kLabels[static_cast<size_t>(group - 16)], v + 100);
        } else if (group == 22)
            percentLine(22, v + 300);
        else if (group >= 23 && group <= 25)
            DataLine(at, FormatChecked("     %s %d", {m_statisticLabels[23], v}));
        at.Next();
        // The cost line is widened by 15 to the right.
        const int32_t cost = r.stats ? r.stats->GetPerkCost(index) : 0;
        at.line.right += 15;
        // A negative cost is shown as the largest int32, and without stats the cost is 0.
        DataLine(at, FormatChecked("     %s %d", {m_statisticLabels[18],
                                                  cost < 0 ? std::numeric_limits<int32_t>::max() : cost}));
        // The cursor goes on to the next level, so the edge must be put back or every level would
        // widen the lines further.
        at.line.right -= 15;
        at.Next();
    }
}

void CInfoPanel::AttackLines(SCursor& at, const CInfoRequest& r) {
    const CItem* w = r.item;
    // The type is -1 for an empty hand or an item that is no weapon, and the skill and perk lines
    // below then count as 0.
    const int32_t type =
        w && w->GetKind() == CItem::kWeapon ? static_cast<const CItemWeapon*>(w)->GetWeaponType() : -1;
    const bool defence = r.key == "defense";
    if (defence && (type == kBowType || type == kCrossbowType)) {
        // For these types the defence view is a single notice without a sum.
        Write(m_itemLabels[34], at.line, kTextColour, kCentredWrap, 2);
        at.Next();
        return;
    }
    const CUnitStats* u = r.stats;
    // Counts from 25 and can be negative: a dexterity of 31.8 gives 6 and 22.5 gives -2.
    const int32_t dexterity = u ? IpTruncate(u->GetDexterity() - 25) : 0;
    // The stored skill of the weapon's class: melee for types 0..4, archery for bows and crossbows.
    const size_t skillIndex = type == kBowType || type == kCrossbowType ? 1 : 0;
    const int32_t skill = u && type >= 0 ? u->skills[skillIndex] : 0;
    const int32_t perk =
        u && type >= 0 ? static_cast<int32_t>(u->GetOwnedPerkValue(static_cast<size_t>(type))) : 0;
    float bonus = 0;
    if (w) {
        // The item's bonus to the skill and the weapon's own attack or defence are added as floats
        // and cut once, so their fractions can still make up a whole point.
        bonus = static_cast<float>(w->GetSkillBonus(skillIndex));
        bonus += defence ? GetWeaponDefenseById(w->GetId()) : GetWeaponAttackById(w->GetId());
    }
    const int32_t weaponBonus = IpTruncate(bonus);
    const std::array<std::pair<size_t, int32_t>, 4> lines{
        {{29, dexterity}, {30, skill}, {31, perk}, {32, weaponBonus}}};
    // The total adds the whole numbers that are shown, so the rows always match it: 6, 40, 10 and
    // 5 give 61.
    int32_t total = 0;
    for (const auto& [label, value] : lines) {
        total += value;
        ValueColumn(at, FormatChecked("%d", {value}));
        DataLine(at, FormatChecked("     %s", {m_itemLabels[label]}));
    }
    at.Next();
    ValueColumn(at, FormatChecked("%d", {total}));
    DataLine(at, FormatChecked("     %s", {m_itemLabels[33]}));
}

// The panel is cleared before the entry is looked up, so a topic without a text leaves it empty.
void CInfoPanel::ShowCampHelp(int32_t n) {
    m_shown.Clear(true, false);
    Refresh();
    CTextManager* texts = IpTexts();
    if (!texts || !texts->OpenEntry("camphelp " + std::to_string(n))) return;
    std::string title, text;
    // The first line of the entry is the title and the second the whole text, so the order of the
    // reads matters.
    texts->ReadLine(title, true);
    texts->ReadLine(text, true);
    texts->CloseEntry();
    SCursor at;
    Title(at, title);
    at.Next(2);
    Body(at, text, 16);
}

bool CInfoPanel::Draw(CVisualizator* renderer) {
    CItem* shown = GetShownItem();
    // The figure needs both an item and the screen that draws it. Its place is relative to the
    // panel's corner, so it follows the position given to Init.
    if (shown && m_screen) {
        CSlotScreen::SItemDraw draw;
        draw.item = shown;
        draw.x = static_cast<float>(m_x + 100);
        draw.y = static_cast<float>(m_y + 200);
        draw.depth = kIpItemDepth;
        draw.size = kIpItemSize;
        draw.panelKind = CSlotScreen::kInfoPanelKind;
        m_screen->DrawItem(renderer, draw);
    }
    return true;
}

void CInfoPanel::ResetInput() {
    // Picks up the current state of Ctrl again. With no item in the container this also wipes a
    // statistic or help text.
    Refresh();
}

bool CInfoPanel::KeyDown(int32_t virtualKey, int32_t keyFlags) {
    // Without an item the key is not taken, and the refresh that would erase a statistic or help
    // text does not happen.
    if (virtualKey != kCtrlKey || !GetShownItem()) return false;
    // A held key repeats its message; only the first press redraws, but the repeats still count as
    // handled.
    if (!(keyFlags & kKeyWasDown)) Refresh();
    return true;
}

bool CInfoPanel::KeyUp(int32_t virtualKey) {
    if (virtualKey != kCtrlKey || !GetShownItem()) return false;
    // Refresh asks the owner about Ctrl, so the plain description returns only if the owner
    // already reports the key as up.
    Refresh();
    return true;
}

void CInfoPanel::OnKeyDown(int32_t virtualKey, int32_t /*repeat*/, int32_t keyFlags) {
    // The event is marked as handled only when the panel used it, so other keys stay open to the
    // rest of the interface.
    if (KeyDown(virtualKey, keyFlags)) SetHandled(true);
}

void CInfoPanel::OnKeyUp(int32_t virtualKey, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (KeyUp(virtualKey)) SetHandled(true);
}
