/*
 * Holds finished spells and the workbench that computes them. A container is given a prototype and
 * a list of runes; Build starts from the prototype's values, lets each rune change them, and
 * leaves the result in the inner spell, from which it can be cloned or copied. The spell then
 * answers questions about itself, such as which targets it may affect, and goes to and from
 * streams in a fixed order of fields. Runes live in the spell as database numbers in a
 * zero-terminated list, so the rune queries stop at the first zero.
 */
#include "items/Spell.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/Fatal.h"
#include "core/Stream.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "objects/MapObject.h"

namespace {

constexpr float kPi = 3.1415927f;

// v when above zero, else 0 (a value that is not a number included).
float ClampPositive(float value) {
    return value > 0 ? value : 0.0f;
}

// trunc(base × strength), the product first held to the 32-bit range.
int64_t ScaledStep(uint32_t base, float strength) {
    // The product is held to the 32-bit range before the cast, because converting a double too
    // large for the integer type is undefined. Truncation goes towards zero: base 3 with strength
    // 0.5 gives 1, and with strength -0.5 gives -1.
    const double product = static_cast<double>(base) * static_cast<double>(strength);
    if (std::isnan(product)) return 0;
    const double held = std::clamp(product, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                   static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<int64_t>(std::trunc(held));
}

// Takes 64 bits so that callers can add first and clamp afterwards; a sum past either 32-bit limit
// stops at that limit instead of wrapping.
int32_t ToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A side is an enemy of a unit when both of the unit's masks hold it.
bool HoldsAsEnemy(const CUnit& unit, uint8_t side) {
    // A shift by 32 or more is undefined for a 32-bit value, so such sides count as no enemy. With
    // sides 0b0110 and filter 0b0010, side 1 is an enemy and side 2 is not.
    if (side >= 32) return false;
    const uint32_t bit = 1u << side;
    return (unit.GetEnemySides() & bit) && (unit.GetEnemyFilter() & bit);
}

} // namespace

void CTimedEffect::Clear() {
    code = 0;
    scale = 0;
    duration = 0;
    power = 0;
    origin = 0;
}

void CTimedEffect::Save(CStream& stream) const {
    stream.WriteUInt8(code);
    stream.WriteUInt8(scale);
    stream.WriteUInt16(0);
    stream.WriteInt32(duration);
    stream.WriteFloat(power);
    stream.WriteFloat(radius);
}

void CTimedEffect::Load(CStream& stream) {
    code = stream.ReadUInt8();
    scale = stream.ReadUInt8();
    stream.ReadUInt16();
    // Bounded on the way in, so a stream cannot bring in a duration beyond the range that counting
    // down relies on. The two bytes read before it are the padding that Save writes as zero.
    duration = BoundDuration(stream.ReadInt32());
    power = stream.ReadFloat();
    radius = stream.ReadFloat();
}

int CSpell::Create() {
    speed = 0;
    range = 0;
    targets = 0;
    flags = 0;
    mana = 0;
    counter = 0;
    price = 0;
    value14 = 0;
    requiredSkill = 1;
    runes.fill(0);
    return 1;
}

void CSpell::Destroy() {
    ReleaseLinks();
    runes.fill(0);
}

// Writes 64 bytes: 16 of effect, 32 of numbers, 8 of runes, then flags and skill. The order must
// match Load. The spell's id is not among them, so whoever saves a spell must store the id
// separately, as CSpellCast does.
void CSpell::Save(CStream& stream) {
    effect.Save(stream);
    stream.WriteFloat(speed);
    stream.WriteFloat(range);
    stream.WriteInt32(targets);
    stream.WriteUInt32(flags);
    stream.WriteFloat(mana);
    stream.WriteInt32(counter);
    stream.WriteFloat(price);
    stream.WriteInt32(value14);
    stream.Write(runes.data(), runes.size());
    stream.WriteUInt32(GetFlags());
    stream.WriteInt32(requiredSkill);
}

void CSpell::Load(CStream& stream) {
    runes.fill(0);
    effect.Load(stream);
    speed = stream.ReadFloat();
    range = stream.ReadFloat();
    targets = stream.ReadInt32();
    flags = stream.ReadUInt32();
    mana = stream.ReadFloat();
    counter = stream.ReadInt32();
    price = stream.ReadFloat();
    value14 = stream.ReadInt32();
    // A short read drops the whole rune list, so that no partly read list is taken for a real one.
    if (stream.Read(runes.data(), runes.size()) != runes.size()) runes.fill(0);
    SetFlags(stream.ReadUInt32());
    requiredSkill = stream.ReadInt32();
}

const CSpellPrototype* CSpell::GetPrototype() const {
    return GetSpellDatabase().GetPrototype(GetKind());
}

// Gives the index of the first zero, or 8 when all slots are filled. Bytes behind a zero do not
// count: 5, 9, 0, 7 has two runes.
size_t CSpell::GetRuneCount() const {
    const auto zero = std::find(runes.begin(), runes.end(), 0);
    return static_cast<size_t>(zero - runes.begin());
}

// Returns null when there is no manager or it gives no spell.
CSpell* CSpell::Clone(CSpellManager* manager) const {
    CSpell* copy = manager ? manager->CreateSpell() : nullptr;
    if (copy) CopyTo(*copy);
    return copy;
}

void CSpell::CopyTo(CSpell& target) const {
    // Destroy below clears the target's runes, so copying a spell onto itself would lose them.
    if (&target == this) return;
    target.Destroy();
    target.effect = effect;
    target.speed = speed;
    target.range = range;
    target.targets = targets;
    target.flags = flags;
    target.mana = mana;
    target.counter = counter;
    target.price = price;
    target.value14 = value14;
    target.requiredSkill = requiredSkill;
    target.runes.fill(0);
    std::copy_n(runes.begin(), GetRuneCount(), target.runes.begin());
    // The id travels with the copy but the base object's flags do not; a caller that needs them
    // sets them afterwards.
    target.SetId(GetId());
}

bool CSpell::IsValidTarget(const CUnit* caster, const CBaseObject* target) const {
    // Only the low 16 flag bits restrict targets. With none of them set everything passes, even a
    // null target; with any set, the target must be a unit.
    if (!(flags & kTargetFilter)) return true;
    const auto* found =
        target && target->GetClassId() == CUnit::kClassId ? AsUnit(target) : nullptr;
    if (!found) return false;
    const CUnit& unit = *found;
    if (caster && (flags & (kFlagNotHostile | kFlagNotFriendly))) {
        // Hostility counts from either side: it is enough that one of the two holds the other as
        // an enemy. With both flags set and a caster given, no unit passes, since each is either
        // hostile or not.
        const bool hostile = HoldsAsEnemy(*caster, unit.GetSide()) || HoldsAsEnemy(unit, caster->GetSide());
        if ((flags & kFlagNotHostile) && hostile) return false;
        if ((flags & kFlagNotFriendly) && !hostile) return false;
    }
    const std::string& model = unit.GetModelName();
    if ((flags & kFlagNoHumans) && (model == "unhuma" || model == "unhufe")) return false;
    if ((flags & kFlagNoGoblins) && model == "unmogo") return false;
    if ((flags & kFlagNoOrcs) && (model == "unorma" || model == "unorfe")) return false;
    if ((flags & kFlagNoLizards) && model == "unmoli") return false;
    return true;
}

int CSpell::GetDamageKind() const {
    switch (GetKind()) {
    case 0:
    case 3:
    case 6:
    case 40:
        return 3;
    case 1:
    case 4:
    case 7:
    case 41:
        return 5;
    case 2:
    case 5:
    case 8:
        return 4;
    default:
        return 6;
    }
}

bool CSpell::NeedsTarget() const {
    const uint32_t kind = GetKind();
    if (kind <= 8) return true;
    switch (kind) {
    case 17:
    case 19:
    case 25:
    case 30:
    case 32:
    case 34:
    case 36:
    case 38:
        return true;
    default:
        return false;
    }
}

bool CSpell::HasIcOrItRune() const {
    const CSpellDatabase& database = GetSpellDatabase();
    for (size_t i = 0; i < GetRuneCount(); ++i) {
        const CSpellRune* rune = database.GetRune(runes[i]);
        // A number the database does not know is skipped and the search goes on.
        if (!rune) continue;
        const std::string_view code = rune->GetCode();
        if (code == "ic" || code == "it") return true;
    }
    return false;
}

CSpellContainer::CSpellContainer() {
    m_spell.Create();
}

int CSpellContainer::Create() {
    m_prototype = nullptr;
    m_runes.clear();
    m_spell.Create();
    return 1;
}

void CSpellContainer::Destroy() {
    ReleaseLinks();
    m_prototype = nullptr;
    m_runes.clear();
    m_spell.Destroy();
}

bool CSpellContainer::IsRuneAllowed(const CSpellRune* rune) const {
    if (!m_prototype || !rune) return false;
    return m_prototype->AllowsRuneKind(rune->GetKind());
}

// The pointer is stored as given, so the rune must outlive its stay in the list. Neither
// permission nor repetition is checked here: callers ask IsRuneAllowed themselves, and a rune
// added twice takes effect twice in Build.
void CSpellContainer::AddRune(const CSpellRune* rune) {
    if (!rune) ReportFatalError("Invalid rune");
    m_runes.push_back(rune);
}

// Removes every entry of this rune, not just one of several.
void CSpellContainer::RemoveRune(const CSpellRune* rune) {
    std::erase(m_runes, rune);
}

// Without a prototype the inner spell stays as it was, and the result is still 1. Otherwise the
// numbers restart from the prototype, so rune steps do not pile up over repeated builds.
int CSpellContainer::Build() {
    if (!m_prototype) return 1;
    const CSpellPrototype& prototype = *m_prototype;
    const CSpellDatabase& database = GetSpellDatabase();
    CSpell& spell = m_spell;

    spell.speed = prototype.speed;
    spell.range = prototype.range;
    spell.targets = static_cast<int32_t>(prototype.targets);
    spell.mana = prototype.mana;
    spell.counter = prototype.counter;
    spell.price = prototype.price;
    spell.value14 = prototype.value14;
    spell.requiredSkill = prototype.skill;
    spell.effect.duration = CTimedEffect::BoundDuration(prototype.duration);
    spell.effect.power = prototype.power;
    float area = prototype.area;
    spell.effect.scale = 16;

    if (prototype.targetMode == 'u')
        spell.flags = CSpell::kFlagCastOnUnit;
    else if (prototype.targetMode == 't')
        spell.flags = CSpell::kFlagStrikeTarget;

    const int32_t kind = database.IndexOf(database.FindPrototype(prototype.keyName));
    // The kind comes from looking up the prototype's key name; 255 marks one that is not in the
    // database. Kind 6 becomes the id 0x60000, from which GetKind gets 6 back.
    const uint8_t code = kind < 0 ? 255 : static_cast<uint8_t>(kind);
    spell.effect.code = code;
    spell.SetId(static_cast<uint32_t>(code) << 16);
    m_runeText.clear();

    // Each step is a share of the prototype's value, not of the running one, so equal runes add up
    // without compounding: power 10 with two 'e' runes of strength 0.5 goes 10, 15, 20.
    for (const CSpellRune* rune : m_runes) {
        const float s = rune->strength;
        const std::string_view runeCode = rune->GetCode();
        const char second = runeCode.size() > 1 ? runeCode[1] : '\0';
        switch (rune->GetKind()) {
        case 'r':
            spell.range = ClampPositive(spell.range + s * prototype.range);
            break;
        case 'a':
            area = ClampPositive(area + s * prototype.area);
            break;
        case 'e':
            spell.effect.power = ClampPositive(spell.effect.power + s * prototype.power);
            break;
        case 'm':
            spell.mana = ClampPositive(spell.mana + s * prototype.mana);
            break;
        case 'd':
            // The sum is made in 64 bits and cannot drop below zero. Duration 100 with strength
            // -0.25 becomes 75; with strength -2 it becomes 0.
            spell.effect.duration =
                ToInt32(std::max<int64_t>(0, spell.effect.duration + ScaledStep(prototype.duration, s)));
            break;
        case 't':
            spell.targets = ToInt32(spell.targets + ScaledStep(prototype.targets, s));
            break;
        case 'f':
            switch (second) {
            case 'f':
                spell.flags |= CSpell::kFlagNotHostile;
                break;
            case 'e':
                spell.flags |= CSpell::kFlagNotFriendly;
                break;
            case 'h':
                spell.flags |= CSpell::kFlagNoHumans;
                break;
            case 'g':
                spell.flags |= CSpell::kFlagNoGoblins;
                break;
            case 'o':
                spell.flags |= CSpell::kFlagNoOrcs;
                break;
            case 'l':
                spell.flags |= CSpell::kFlagNoLizards;
                break;
            default:
                break;
            }
            break;
        case 'i':
            if (second == 't') spell.flags |= CSpell::kFlagIt;
            if (second == 'c') spell.flags |= CSpell::kFlagIc;
            break;
        default:
            break;
        }
        // From here on the rune's kind does not matter: each rune raises the counter by one and
        // adds its own skill, mana and price on top of the effect above.
        spell.counter = ToInt32(static_cast<int64_t>(spell.counter) + 1);
        spell.requiredSkill = ToInt32(static_cast<int64_t>(spell.requiredSkill) + rune->skill);
        spell.mana += rune->mana;
        spell.price = static_cast<float>(static_cast<double>(spell.price) + static_cast<double>(rune->price));
        const int32_t number = database.NumberOf(database.FindRune(runeCode));
        m_runeText.push_back(static_cast<char>(number < 0 ? 0 : static_cast<uint8_t>(number)));
    }

    // Area runes work on the surface of the circle, so the radius grows with the square root: an
    // area of about 12.57 gives radius 2, and four times that area gives radius 4.
    if (area > 0) spell.effect.radius = std::sqrt(area / kPi);
    // Runes can raise the mana cost but never bring it below the prototype's.
    spell.mana = std::max(prototype.mana, spell.mana);
    // Rune bytes sort as signed bytes.
    std::sort(m_runeText.begin(), m_runeText.end(),
              [](char a, char b) { return static_cast<int8_t>(a) < static_cast<int8_t>(b); });
    spell.runes.fill(0);
    // Copies at most eight bytes and stops at a zero, which is the end mark for GetRuneCount.
    // Through the signed sort, byte 200 counts as -56 and comes before byte 5.
    for (size_t i = 0; i < m_runeText.size() && i < CSpell::kRuneSlots && m_runeText[i] != 0; ++i)
        spell.runes[i] = static_cast<uint8_t>(m_runeText[i]);
    return 1;
}
