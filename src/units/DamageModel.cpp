/*
 * Turns hits, healing and worn armour into the life of units and plain map objects. For a unit,
 * ApplyHit first takes off the resistances that hold for the whole unit, then DamageHitLocation
 * sends the rest through the armour layers of one location or of each in turn. Life is kept per
 * location, and params.life is only a sum worked out from the locations by GetRemainingHitPoints,
 * so code that changes a location must work that sum out again. Armour layers 1 and 2 are built
 * from the equipped pieces, which wear as damage passes them. The raw images written and read here
 * share fixed little-endian offsets.
 */
#include "units/DamageModel.h"
#include "units/UnitServer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ai/GameRules.h"
#include "core/BoundedReader.h"
#include "core/IsaacRandom.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "items/Item.h"
#include "objects/MapObject.h"
#include "units/UnitStats.h"

std::string_view DamageKindName(int32_t kind) {
    static constexpr std::string_view kNames[kDamageKinds] = {
        "impaling", "slashing", "crushing", "termical", "chemical", "electrical", "general"};
    return kind >= 0 && kind < static_cast<int32_t>(kDamageKinds) ? kNames[kind] : "mistake";
}

std::string_view HitLocationName(int32_t location) {
    static constexpr std::string_view kNames[] = {"Head!", "Body", "LHand", "RHand", "LLeg", "RLeg", "all"};
    return location >= 0 && location <= kAllLocations ? kNames[location] : "mistake";
}

// --- record bytes ---

void CRecordBytes::PutU32(size_t at, uint32_t value) {
    // Shifting puts the lowest byte first whatever the byte order of the machine.
    for (size_t i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void CRecordBytes::PutI16(size_t at, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    m_bytes[at] = static_cast<uint8_t>(u);
    m_bytes[at + 1] = static_cast<uint8_t>(u >> 8);
}

void CRecordBytes::PutF32(size_t at, float value) {
    uint32_t bits = 0;
    // Copies the bit pattern, where a cast would convert the number: 1.0f is stored as 00 00 80
    // 3F.
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(at, bits);
}

uint32_t CRecordReader::U32(size_t at) const {
    return CBoundedReader(m_bytes, at).U32();
}

int16_t CRecordReader::I16(size_t at) const {
    return static_cast<int16_t>(CBoundedReader(m_bytes, at).U16());
}

float CRecordReader::F32(size_t at) const {
    return CBoundedReader(m_bytes, at).F32();
}

// --- hit info ---

void CHitInfo::Reset() {
    // With every fraction at 1, each kind would carry the whole totalDamage, so whoever fills in a
    // hit must set the fractions as well as the damage.
    fractions.fill(1.0f);
    reserved = 0;
    skill = totalDamage = kUnset;
    armourFactor = 1.0f;
    location = kAllLocations;
    reaction = 0;
    power = 0;
    calledShot = 0;
}

bool CHitInfo::HasElementalDamage() const {
    return fractions[3] != 0.0f || fractions[4] != 0.0f || fractions[5] != 0.0f;
}

std::array<uint8_t, CHitInfo::kSize> CHitInfo::ToBytes() const {
    // Seven fractions fill bytes 0 to 27 and eight 4-byte fields fill 28 to 59. FromBytes reads
    // the same offsets, so the two must change together.
    std::array<uint8_t, kSize> image{};
    CRecordBytes out(image);
    for (size_t i = 0; i < kDamageKinds; ++i) out.PutF32(4 * i, fractions[i]);
    out.PutF32(28, reserved);
    out.PutF32(32, skill);
    out.PutF32(36, totalDamage);
    out.PutF32(40, armourFactor);
    out.PutI32(44, location);
    out.PutI32(48, reaction);
    out.PutF32(52, power);
    out.PutI32(56, calledShot);
    return image;
}

CHitInfo CHitInfo::FromBytes(std::span<const uint8_t, kSize> bytes) {
    const CRecordReader in(bytes);
    CHitInfo hit;
    for (size_t i = 0; i < kDamageKinds; ++i) hit.fractions[i] = in.F32(4 * i);
    hit.reserved = in.F32(28);
    hit.skill = in.F32(32);
    hit.totalDamage = in.F32(36);
    hit.armourFactor = in.F32(40);
    hit.location = in.I32(44);
    hit.reaction = in.I32(48);
    hit.power = in.F32(52);
    hit.calledShot = in.I32(56);
    return hit;
}

// --- object parameters ---

void CObjectParams::Clear() {
    // The assignment below resets the whole block, resistances and counter included, so this word
    // has to be carried across it.
    const uint32_t keep = reserved;
    *this = CObjectParams{};
    reserved = keep;
}

bool CObjectParams::Regenerate(CUnitStats& stats, const CUnit* unit, bool skipMana) {
    ++regenerationCounter;
    // From 0, calls 1 to 14 stop here and the 15th goes on and starts the count again. A counter
    // outside that range, for instance one read from an image, restores at once.
    if (regenerationCounter >= 1 && regenerationCounter <= 14) return false;
    regenerationCounter = 0;
    bool restored = false;
    if (!skipMana && mana < maxMana) {
        // The rate is a share of the maximum and the perk adds percent to it: rate 0.02 with perk
        // value 50 gives 0.03, so 6 points of a maximum of 200.
        const float rate = manaRate * (1.0f + static_cast<float>(stats.GetOwnedPerkValue(19)) / 100.0f);
        mana = std::min(maxMana, mana + rate * maxMana);
        restored = true;
    }
    if (life < maxLife) {
        float rate = lifeRate * (1.0f + static_cast<float>(stats.GetOwnedPerkValue(18)) / 100.0f);
        // The effect multiplies the rate only when it is above 0; without a unit or an effect the
        // plain rate stands.
        if (const float boost = unit ? unit->GetTimedEffectValue(31) : 0.0f; boost > 0.0f) rate *= boost;
        // The healing goes into the hit locations and life is then read back from them. Adding to
        // life directly would be lost at the next recalculation.
        stats.Heal(maxLife, maxLife * rate);
        life = stats.GetRemainingHitPoints(maxLife);
        restored = true;
    }
    return restored;
}

int CObjectParams::ApplyHit(const CHitInfo& hit) {
    for (size_t i = 0; i < kDamageKinds; ++i) {
        // Each kind is set against its own resistance, so a surplus of resistance in one kind does
        // not lower another. With fraction 0.5, damage 40 and resistance 5, 15 life is lost.
        const float d = hit.fractions[i] * hit.totalDamage - resistances[i][1];
        if (d > 0.0f) life -= d;
    }
    life = std::max(life, -5.0f * maxLife);
    return 1;
}

void CObjectParams::Pack(CPackedObjectParams& out) const {
    // Rounds, then narrows to 16 bits, so a value outside -32768 to 32767 does not survive
    // packing.
    auto packed = [](float value) { return static_cast<int16_t>(RoundToInt(value)); };
    out.life = packed(life);
    out.maxLife = packed(maxLife);
    out.mana = packed(mana);
    out.maxMana = packed(maxMana);
    for (size_t i = 0; i < kDamageKinds; ++i) out.resistances[i] = packed(resistances[i][1]);
}

std::array<uint8_t, CObjectParams::kSize> CObjectParams::ToBytes() const {
    std::array<uint8_t, kSize> image{};
    CRecordBytes out(image);
    out.PutU32(0, reserved);
    out.PutI32(4, regenerationCounter);
    const float values[6] = {life, maxLife, lifeRate, mana, maxMana, manaRate};
    for (size_t i = 0; i < 6; ++i) out.PutF32(8 + 4 * i, values[i]);
    // The (base, current) pairs start at byte 32 and take 8 bytes each, which ends the image at 32
    // + 7 * 8 = 88.
    for (size_t i = 0; i < kDamageKinds; ++i) {
        out.PutF32(32 + 8 * i, resistances[i][0]);
        out.PutF32(36 + 8 * i, resistances[i][1]);
    }
    return image;
}

CObjectParams CObjectParams::FromBytes(std::span<const uint8_t, kSize> bytes) {
    const CRecordReader in(bytes);
    CObjectParams params;
    params.reserved = in.U32(0);
    params.regenerationCounter = in.I32(4);
    float* values[6] = {&params.life, &params.maxLife, &params.lifeRate,
                        &params.mana, &params.maxMana, &params.manaRate};
    for (size_t i = 0; i < 6; ++i) *values[i] = in.F32(8 + 4 * i);
    for (size_t i = 0; i < kDamageKinds; ++i)
        params.resistances[i] = {in.F32(32 + 8 * i), in.F32(36 + 8 * i)};
    return params;
}

// --- protection sets ---

int16_t CProtectionSet::GetExcess(const CProtectionSet& other) const {
    int16_t sum = 0;
    for (size_t i = 0; i < kDamageKinds; ++i) {
        const auto difference = static_cast<int16_t>(protections[i] - other.protections[i]);
        // Kinds where the other set is stronger add nothing: protections 10 and 5 against 4 and 9
        // give 6, not 2. The defence value takes no part.
        if (difference > 0) sum = static_cast<int16_t>(sum + difference);
    }
    return sum;
}

uint16_t CProtectionSet::GetMax() const {
    uint16_t best = 0;
    // Through the unsigned cast a negative protection counts as very large: -1 becomes 65535 and
    // wins.
    for (int16_t value : protections) best = std::max(best, static_cast<uint16_t>(value));
    return best;
}

// --- damage on the RPG record ---

namespace {

// Which armour slots wear when damage passes a layer of a location: [location][layer - 1].
struct SWearSlots {
    // -1 marks an entry without a slot.
    int8_t slots[2];
};
// Layer 0 has no row because no equipped piece fills it. Damage passing layer 1 of the left leg
// wears slots 4 and 5, and passing layer 2 wears slot 2. The rows must agree with kCoverage, which
// decides what each armour type protects.
constexpr SWearSlots kWearTable[kHitLocations][2] = {
    {{{-1, -1}}, {{0, -1}}}, // head
    {{{3, -1}}, {{1, -1}}},  // body
    {{{3, 6}}, {{1, -1}}},   // left hand
    {{{3, 6}}, {{1, -1}}},   // right hand
    {{{4, 5}}, {{2, -1}}},   // left leg
    {{{4, 5}}, {{2, -1}}},   // right leg
};

// The locations an armour type covers: the first takes the primary values.
constexpr int8_t kCoverage[7][3] = {{0, -1, -1}, {1, 2, 3},  {-1, 4, 5}, {1, 2, 3},
                                    {-1, 4, 5},  {-1, 4, 5}, {-1, 2, 3}};

// Substitutes for a location that is not healthy, tried from left to right; -1 fills the row. A
// hit meant for the head tries the body, then the left and the right hand.
constexpr int8_t kFallbacks[kHitLocations][5] = {{1, 2, 3, -1, -1},  {0, 2, 3, 4, 5},    {3, 1, -1, -1, -1},
                                                 {2, 1, -1, -1, -1}, {5, 1, -1, -1, -1}, {4, 1, -1, -1, -1}};

// Does nothing for a null unit or one whose unit part is not a CUnitServer.
void Acknowledge(CUnit* unit, int32_t code) {
    if (auto* server = unit ? dynamic_cast<CUnitServer*>(unit->GetUnitPart()) : nullptr)
        server->Acknowledge(code);
}

// Scales the resistances in ApplyHit. Units with a party get their full value, all others, a null
// unit included, the factor of the difficulty in effect.
float Absorption(const CUnit* unit) {
    if (unit && unit->HasParty()) return 1.0f;
    return GetGameRules().GetAbsorption(CGameRules::DifficultyInEffect());
}

} // namespace

void WearItem(CItem* item, CUnit* unit, float amount, int32_t brokenCode, int32_t wornCode) {
    if (!item || !unit || !(amount > 0.0f)) return;
    const float old = item->durability;
    // A stack shares the wear: 10 points on a count of 5 take 2 off the durability. The value is
    // not held at 0.
    item->durability -= item->count > 0 ? amount / static_cast<float>(item->count) : amount;
    const float critical = GetGameRules().itemDurabilityCritical * item->maxDurability;
    if (RoundToInt(item->durability) <= 0)
        Acknowledge(unit, brokenCode);
    else if (old >= critical && critical > item->durability)
        Acknowledge(unit, wornCode);
}

void CUnitStats::WearArmour(CUnit* unit, int32_t location, int32_t layer, float amount) const {
    // The table is indexed by layer - 1, so layer 0 must be turned away here.
    if (!IsNamedUnit(unit) || layer < 1 || layer > 2 || location < 0 ||
        location >= static_cast<int32_t>(kHitLocations))
        return;
    for (int8_t slot : kWearTable[location][layer - 1].slots)
        if (slot >= 0)
            if (CItem* piece = unit->GetEquippedItem(static_cast<uint32_t>(slot)))
                WearItem(piece, unit, amount, 35, 37);
}

int CUnitStats::ApplyHit(CUnit* unit, CObjectParams& params, const CHitInfo& hit, CItem* weapon) {
    if (hit.location < 0 || hit.location > kAllLocations) return 0;
    // These flags are set before the damage is looked at, so a hit that does nothing still leaves
    // them.
    if (hit.location == 0) eventFlags |= kEventHead;
    if (hit.fractions[5] != 0.0f) eventFlags |= kEventElectrical;
    CHitInfo copy = hit;
    // Must come before the loop, which divides by totalDamage.
    if (hit.totalDamage == 0.0f) return 0;
    const float absorption = Absorption(unit);
    float passedSum = 0;
    for (size_t i = 0; i < kDamageKinds; ++i) {
        const float before = hit.totalDamage * hit.fractions[i];
        const float passed =
            std::max(0.0f, before - hit.armourFactor * params.resistances[i][1] * absorption);
        // The rest is stored again as a fraction of the unchanged total. Damage 40 with fraction
        // 0.5 makes 20; resistance 10 at absorption 0.5 and armourFactor 1 stops 5, so 15 passes
        // and the fraction becomes 0.375.
        copy.fractions[i] = passed / hit.totalDamage;
        // The weapon wears by what the resistance stopped, here 5 in that example.
        if (weapon) WearItem(weapon, unit, before - passed, 36, 38);
        passedSum += passed;
    }
    if (!(passedSum > 0.0f)) return 0;
    int result = 0;
    if (hit.location < kAllLocations) {
        result = DamageHitLocation(unit, params, copy, weapon);
    } else {
        float weights = 0;
        for (const CHitLocation& location : locations)
            if (location.IsActive()) weights += location.weight;
        // The damage as a share of the unit's maximum life. Damage 30 against 100, with active
        // weights adding up to 1, gives 0.3, and each active location is then dealt 0.3 of its own
        // maximum.
        const float k = hit.totalDamage / (weights * params.maxLife);
        for (size_t j = 0; j < kHitLocations; ++j) {
            const float maximum = locations[j].maximum;
            // Armour is scaled down like the damage. A location with maximum 50 is dealt 15 of the
            // 30, so its layers protect at half strength; at full strength they would count once
            // per location against a split hit.
            copy.armourFactor = maximum * hit.armourFactor * k / hit.totalDamage;
            copy.location = static_cast<int32_t>(j);
            copy.totalDamage = k * maximum;
            result |= DamageHitLocation(unit, params, copy, weapon);
        }
    }
    // Comes once, after every location has worn its pieces.
    if (unit) unit->DropBrokenEquipment();
    return result;
}

int CUnitStats::DamageHitLocation(CUnit* unit, CObjectParams& params, const CHitInfo& hit, CItem* weapon) {
    if (hit.location < 0 || hit.location >= static_cast<int32_t>(kHitLocations)) return 0;
    CHitLocation& location = locations[static_cast<size_t>(hit.location)];
    // An absent or crippled location takes no further damage.
    if (location.state < CHitLocation::kDisabled) return 0;
    const bool named = IsNamedUnit(unit);
    int result = 0;
    for (size_t i = 0; i < kDamageKinds; ++i) {
        const float whole = hit.fractions[i] * hit.totalDamage;
        float d = whole;
        if (!(d > 0.0f)) continue;
        // Layers are passed from the outermost, 2, to the innermost, 0, and only for named units.
        // Damage 20 against protection 8 leaves 12, which is also the wear of that layer's pieces;
        // protection 15 below it stops the rest and wears nothing.
        if (named)
            for (int32_t layer = 2; layer >= 0; --layer) {
                const CArmourLayer& armour = location.layers[static_cast<size_t>(layer)];
                if (!armour.IsPresent()) continue;
                d -= hit.armourFactor * armour.protection[i];
                WearArmour(unit, hit.location, layer, std::max(0.0f, d));
                if (!(d > 0.0f)) break;
            }
        // Taken before power is applied, so the weapon wears only by what the armour held back. A
        // negative d is cut to 0, or the wear would exceed the damage dealt.
        if (weapon) WearItem(weapon, unit, whole - std::max(0.0f, d), 36, 38);
        if (!(d > 0.0f)) continue;
        result = 1;
        // Power strengthens only what got through the armour, and values up to 1 leave it
        // unchanged.
        if (hit.power > 1.0f) d *= hit.power;
        location.life -= d;
        // One kind cripples at a blow when its bit is set in the mask and its damage alone reaches
        // the maximum, however much life is left. For a maximum of 10, 12 points do so; without
        // the bit, life must fall below -50.
        const bool lethal = d >= location.maximum && (location.lethalMask >> i & 1u) != 0;
        if (lethal || location.life < -5.0f * location.maximum) {
            // The loop goes on with the other kinds after crippling, and this check keeps the code
            // from being sent again.
            if (location.state > CHitLocation::kCrippled) {
                if (location.type == 2) Acknowledge(unit, 30);
                if (location.type == 3) Acknowledge(unit, 31);
            }
            location.state = CHitLocation::kCrippled;
            location.life = -5.0f * location.maximum;
        } else if (!(location.life > 0.0f)) {
            // A disabled location still takes damage, down to the crippling limit, and can be
            // healed.
            location.state = CHitLocation::kDisabled;
        }
        const char* end = location.state == CHitLocation::kCrippled   ? " HL was crippled"
                          : location.state == CHitLocation::kDisabled ? " HL is dead"
                                                                      : "";
        DebugPrint("%s passed damage = %f%s\n", DamageKindName(static_cast<int32_t>(i)).data(),
                   static_cast<double>(d), end);
    }
    if (hit.power != 1.0f) eventFlags |= kEventPower;
    // Recalculated over all locations, since the loop above changed only this one.
    params.life = GetRemainingHitPoints(params.maxLife);
    return result;
}

// --- healing and maxima ---

void CUnitStats::Heal(float maxHitPoints, float amount) {
    if (std::fabs(amount) <= 0.001f) return;
    float weights = 0;
    // Only wounded active locations share the healing, so crippled ones neither receive any nor
    // thin it out.
    for (const CHitLocation& location : locations)
        if (location.IsActive() && location.life < location.maximum) weights += location.weight;
    if (weights == 0.0f) return;
    for (CHitLocation& location : locations) {
        if (!location.IsActive() || !(location.life < location.maximum)) continue;
        // Healing 10 of 100 hit points with one wounded location of weight 0.25 and maximum 40
        // gives 10 / 25 * 40 = 16 life. What goes over a maximum is lost, not passed on.
        location.life =
            std::min(location.maximum, location.life + amount / (weights * maxHitPoints) * location.maximum);
        // A location healed from far below 0 stays disabled until its life is positive again.
        if (location.life >= 0.001f) location.state = CHitLocation::kHealthy;
    }
}

// Heal changes the locations alone; this keeps params.life in step with them.
void CUnitStats::HealAndUpdate(CObjectParams& params, float amount) {
    Heal(params.maxLife, amount);
    params.life = GetRemainingHitPoints(params.maxLife);
}

// Unlike Heal, this also restores a crippled location. The caller has to bring params.life up to
// date.
void CUnitStats::HealHitLocation(size_t index) {
    if (index >= kHitLocations) return;
    CHitLocation& location = locations[index];
    if (!location.IsPresent()) return;
    location.state = CHitLocation::kHealthy;
    location.life = location.maximum;
}

void CUnitStats::HealAllHitLocations() {
    for (size_t i = 0; i < kHitLocations; ++i) HealHitLocation(i);
}

// Sets life but leaves the state as it is, and passes over crippled locations.
void CUnitStats::RefillHitLocations() {
    for (CHitLocation& location : locations)
        if (location.IsActive()) location.life = location.maximum;
}

float CUnitStats::GetRemainingHitPoints(float maxHitPoints) const {
    float lost = 0;
    for (const CHitLocation& location : locations) {
        if (!location.IsPresent()) continue;
        // A location without a maximum counts as wholly lost rather than dividing by 0.
        if (location.life < 0.0f || !(location.maximum > 0.0f))
            lost += maxHitPoints * location.weight;
        else
            lost += maxHitPoints * location.weight * (location.maximum - location.life) / location.maximum;
    }
    return maxHitPoints - lost;
}

// Only crippled locations lower the result; a disabled one can still be healed and costs nothing
// here.
float CUnitStats::GetHitPointsLessCrippled(float hitPoints) const {
    float lost = 0;
    for (const CHitLocation& location : locations)
        if (location.state == CHitLocation::kCrippled) lost += hitPoints * location.weight;
    return hitPoints - lost;
}

void CUnitStats::SetMaximaInProportion(float maxHitPoints, bool scaleLife) {
    // The body, location 1, gets the full maxHitPoints and the others follow by factor. For 100
    // hit points, body factor 0.5 and arm factor 0.25 give maxima of 100 and 50. A body factor of
    // 0 makes every maximum 0.
    const float reference = locations[1].maxFactor;
    const float perFactor = reference != 0.0f ? maxHitPoints / reference : 0.0f;
    for (CHitLocation& location : locations) {
        if (!location.IsPresent()) continue;
        const float maximum = perFactor * location.maxFactor;
        // Keeps the wounded share: 30 of 60 becomes 60 of 120. An old maximum of 0 has no ratio to
        // keep.
        if (scaleLife && location.maximum != 0.0f) location.life *= maximum / location.maximum;
        location.maximum = maximum;
        location.life = std::min(location.life, maximum);
    }
}

void CUnitStats::SetMaxHitPoints(float maxHitPoints) {
    SetMaximaInProportion(maxHitPoints, false);
}

void CUnitStats::ScaleMaxHitPoints(float maxHitPoints) {
    SetMaximaInProportion(maxHitPoints, true);
}

int32_t CUnitStats::PickHealthyHitLocation(int32_t location) const {
    auto healthy = [this](int32_t i) {
        return locations[static_cast<size_t>(i)].state == CHitLocation::kHealthy;
    };
    // A location outside 0 to 5 skips the fallbacks and goes straight to the random choice.
    if (location >= 0 && location < static_cast<int32_t>(kHitLocations)) {
        if (healthy(location)) return location;
        for (int8_t fallback : kFallbacks[location])
            if (fallback >= 0 && healthy(fallback)) return fallback;
    }
    int32_t count = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(kHitLocations); ++i) count += healthy(i) ? 1 : 0;
    if (count == 0) return 1;
    // Picks by position among the healthy ones. With 0, 2 and 5 healthy, a draw of 7 gives 7 % 3 =
    // 1, and the countdown below stops at location 2.
    int32_t pick = static_cast<int32_t>(CIsaacRandom::Global().Next() % static_cast<uint32_t>(count));
    for (int32_t i = 0; i < static_cast<int32_t>(kHitLocations); ++i)
        if (healthy(i) && pick-- == 0) return i;
    return 1;
}

// --- armour ---

void CUnitStats::AddArmorProtection(const CItem& piece) {
    const auto* armour = dynamic_cast<const CItemArmor*>(&piece);
    const int32_t type = armour ? armour->GetArmorType() : -1;
    if (type < 0 || type > 6) return;
    // Types 0 to 2 form the outer layer, 3 to 6 the one beneath.
    const size_t layer = type <= 2 ? 2 : 1;
    for (size_t column = 0; column < 3; ++column) {
        const int8_t covered = kCoverage[type][column];
        if (covered < 0 || !locations[static_cast<size_t>(covered)].IsPresent()) continue;
        CArmourLayer& target = locations[static_cast<size_t>(covered)].layers[layer];
        const std::array<float, 7>& values = column == 0 ? armour->primary : armour->secondary;
        // Pieces sharing a layer add up, so adding the same piece twice would double it;
        // RebuildArmour empties the layers first.
        for (size_t i = 0; i < kDamageKinds; ++i) target.protection[i] += values[i];
        target.coverage |= column == 0 ? armour->primaryFlags : armour->secondaryFlags;
        target.state = 3;
    }
}

// Leaves layer 0 and each layer's state alone, so a filled layer still counts as present, with no
// protection. RebuildArmour resets the state too.
void CUnitStats::ClearArmorProtection() {
    for (CHitLocation& location : locations)
        for (size_t layer = 1; layer < kArmourLayers; ++layer) {
            CArmourLayer& armour = location.layers[layer];
            armour.coverage = 0;
            armour.protection.fill(0);
            armour.reserved.fill(0);
        }
}

void CUnitStats::RebuildArmour(const CUnit* unit) {
    for (CHitLocation& location : locations)
        for (size_t layer = 1; layer < kArmourLayers; ++layer) location.layers[layer] = CArmourLayer{};
    if (!unit) return;
    // Uses the same rounded durability test as WearItem, so a piece reported broken protects no
    // more.
    for (uint32_t slot = 0; slot < CUnit::kArmourSlots; ++slot)
        if (const CItem* piece = unit->GetEquippedItem(slot); piece && RoundToInt(piece->durability) > 0)
            AddArmorProtection(*piece);
}

void CUnitStats::GetBodyProtection(const CUnit* unit, const CObjectParams& params,
                                   CProtectionSet& set) const {
    const bool named = IsNamedUnit(unit);
    const CHitLocation& body = locations[1];
    for (size_t i = 0; i < kDamageKinds; ++i) {
        float value = params.resistances[i][1];
        // Unnamed units count only layer 0. For a named unit, resistance 5 with layers of 3 and 10
        // gives 18.
        for (size_t layer = 0; layer < (named ? kArmourLayers : 1); ++layer)
            if (body.layers[layer].IsPresent()) value += body.layers[layer].protection[i];
        set.protections[i] = static_cast<int16_t>(RoundToInt(value));
    }
}
