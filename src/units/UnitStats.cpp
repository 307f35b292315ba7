/*
 * Computes, stores and publishes a unit's statistics. Attributes and senses are pairs, a base
 * value at [0] and a current one at [1]; recalculation copies base to current and then adds perks
 * and timed effects, so repeating it does not pile them up. Experience drives the maximum hit
 * points and mana of named units, and raising a skill adds its price to both total and spent
 * experience. The record is read and written as a raw byte image through one visitor, and Pack
 * narrows it to a smaller form for publishing.
 */
#include "units/UnitStats.h"

#include <algorithm>
#include <cmath>

#include "ai/GameRules.h"
#include "core/Math.h"
#include "core/Stream.h"
#include "core/VariableTable.h"
#include "items/Item.h"
#include "objects/MapObject.h"
#include "units/PackedUnitStats.h"
#include "units/UnitDatabase.h"

namespace {

// An attribute of 25 neither helps nor harms: skill terms count the distance from it, and the
// experience factor is 1 there.
constexpr float kNeutralAttribute = 25.0f;
// The fixed base of skill and perk prices (not a rule key).
constexpr double kPriceBase = 1.61;

// The raw image's field offsets; the visitor below is the one place that lists them.
constexpr size_t kLocationsAt = 272;
// The byte tables lie back to back: three utility skills from 1736, eight skills from 1739 and 36
// perk groups from 1747, ending just before the single byte at 1783.
constexpr size_t kUtilityAt = 1736, kSkillsAt = 1739, kPerksAt = 1747;

// Offers the same method names as SImageReader, so VisitImage can run in either direction. Byte
// arrays go straight to the image span that the visitor passes along, while numbers go through the
// record helper.
struct SImageWriter {
    CRecordBytes out;
    void F(size_t at, float v) { out.PutF32(at, v); }
    void I(size_t at, int32_t v) { out.PutI32(at, v); }
    void U(size_t at, uint32_t v) { out.PutU32(at, v); }
    void H(size_t at, int16_t v) { out.PutI16(at, v); }
    template <size_t N> void Bytes(size_t at, const std::array<uint8_t, N>& v, std::span<uint8_t> image) {
        std::copy(v.begin(), v.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
};

// Mirrors SImageWriter, but takes the fields by reference and fills them. A method added to one of
// the two is needed in the other as well, because VisitImage is instantiated with both.
struct SImageReader {
    CRecordReader in;
    void F(size_t at, float& v) const { v = in.F32(at); }
    void I(size_t at, int32_t& v) const { v = in.I32(at); }
    void U(size_t at, uint32_t& v) const { v = in.U32(at); }
    void H(size_t at, int16_t& v) const { v = in.I16(at); }
    template <size_t N>
    void Bytes(size_t at, std::array<uint8_t, N>& v, std::span<const uint8_t> image) const {
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), N, v.begin());
    }
};

// Visits every field of the record with its offset; Stats is const for writing.
template <class Stats, class Io, class Image> void VisitImage(Stats& s, Io& io, Image image) {
    // The offsets are the stored format, so moving one makes existing data unreadable. New fields
    // belong at the end, with a new length in RawLength, as the last two floats show.
    io.U(0, s.reserved0);
    io.F(4, s.experience);
    io.F(8, s.spentExperience);
    for (size_t i = 0; i < CUnitStats::kAttributes; ++i) {
        // Base and current value alternate, so attribute 1 has its base at 20 and its current
        // value at 24.
        io.F(12 + 8 * i, s.attributes[i][0]);
        io.F(16 + 8 * i, s.attributes[i][1]);
    }
    io.F(36, s.baseSpeed);
    io.F(40, s.speed);
    io.F(44, s.actionBase);
    io.F(48, s.actions);
    for (size_t i = 0; i < 4; ++i) io.F(52 + 4 * i, s.gaitFactors[i]);
    io.F(68, s.viewConeCos);
    io.F(72, s.peripheralDistance);
    io.F(76, s.value76);
    io.F(80, s.load);
    io.F(84, s.carryCapacity);
    io.F(88, s.legFactor);
    io.F(92, s.armFactor);
    io.I(96, s.movementClass);
    io.Bytes(100, s.modelValue, image);
    io.H(104, s.speedClass1);
    io.H(106, s.reserved106);
    io.H(108, s.speedClass2);
    io.H(110, s.speedClass3);
    for (size_t i = 0; i < 5; ++i) io.F(112 + 4 * i, s.naturalCombat[i]);
    io.F(132, s.naturalMinDamage);
    io.F(136, s.naturalDamageSpread);
    io.F(140, s.naturalAttackDelay);
    for (size_t i = 0; i < kDamageKinds; ++i) io.F(144 + 4 * i, s.naturalDamage[i]);
    io.I(172, s.naturalWeaponType);
    for (size_t i = 0; i < CUnitStats::kSenses; ++i) {
        io.F(176 + 8 * i, s.perception[i][0]);
        io.F(180 + 8 * i, s.perception[i][1]);
        io.F(224 + 8 * i, s.conspicuousness[i][0]);
        io.F(228 + 8 * i, s.conspicuousness[i][1]);
    }
    for (size_t k = 0; k < kHitLocations; ++k) {
        auto& location = s.locations[k];
        // Within a location the layers start at +8. A layer holds its coverage, seven protections
        // from +4, seven reserved floats from +32 and its closing fields up to +72, so three
        // layers end at +224, where the location's own state begins.
        const size_t at = kLocationsAt + CHitLocation::kSize * k;
        io.I(at, location.type);
        io.U(at + 4, location.lethalMask);
        for (size_t j = 0; j < kArmourLayers; ++j) {
            auto& layer = location.layers[j];
            const size_t l = at + 8 + CArmourLayer::kSize * j;
            io.U(l, layer.coverage);
            for (size_t i = 0; i < kDamageKinds; ++i) {
                io.F(l + 4 + 4 * i, layer.protection[i]);
                io.F(l + 32 + 4 * i, layer.reserved[i]);
            }
            io.I(l + 60, layer.state);
            io.F(l + 64, layer.reservedEnd[0]);
            io.F(l + 68, layer.reservedEnd[1]);
        }
        io.I(at + 224, location.state);
        io.F(at + 228, location.life);
        io.F(at + 232, location.maximum);
        io.F(at + 236, location.maxFactor);
        io.F(at + 240, location.weight);
    }
    io.Bytes(kUtilityAt, s.utilitySkills, image);
    io.Bytes(kSkillsAt, s.skills, image);
    io.Bytes(kPerksAt, s.perks, image);
    // Bytes takes arrays, so single bytes pass through one-element copies. When reading, the
    // copies must be stored back afterwards; when writing, the record is const and the assignment
    // is compiled out.
    std::array<uint8_t, 1> single{s.reserved1783};
    io.Bytes(1783, single, image);
    std::array<uint8_t, 1> flags{s.eventFlags};
    io.Bytes(1784, flags, image);
    if constexpr (!std::is_const_v<Stats>) {
        s.reserved1783 = single[0];
        s.eventFlags = flags[0];
    }
    io.Bytes(1785, s.reserved1785, image);
    io.F(1788, s.fixedMaxHitPoints);
    io.F(1792, s.pendingExperience);
}

CMapObjectServer* ServerPartOf(CUnit* unit) {
    return unit ? unit->GetMapObjectPart() : nullptr;
}

uint8_t LowByte(int32_t value) {
    return static_cast<uint8_t>(value);
}

// The price grows by the factor 1.61 for each skillVal2 levels, starting from skillVal1 at level
// 0. Callers take the difference of two points on the curve, so level 0 itself is not free of
// value.
float PriceCurve(double level) {
    const CGameRules& rules = GetGameRules();
    return static_cast<float>(rules.skillVal1 * std::pow(kPriceBase, level / rules.skillVal2));
}

} // namespace

// Zero, negative and NaN experience all give level 0. With a modifier of 100 and a log base of 2,
// experience 800 gives log2(8), which is level 3. Positive experience well below the modifier
// gives a negative level.
int32_t ComputeLevel(float experience) {
    if (!(experience > 0.0f)) return 0;
    const CGameRules& rules = GetGameRules();
    return RoundToInt(std::log(experience / rules.considerModifier) / std::log(rules.considerLogBase));
}

// The key alone decides whether a unit is named. Named units get their life from experience and
// add attributes and item bonuses to their skills; other units use fixed values and plain skill
// bytes. A null unit counts as unnamed.
bool IsNamedUnit(const CUnit* unit) {
    return unit && IsNameObjectId(unit->GetKey());
}

// --- raw image ---

size_t CUnitStats::RawLength(int32_t version) {
    // Older versions end earlier in the same layout: 1784 stops before the event flags, 1788
    // before fixedMaxHitPoints and 1792 before pendingExperience.
    if (version <= 68) return 1784;
    if (version <= 79) return 1788;
    if (version <= 98) return 1792;
    return kSize;
}

std::array<uint8_t, CUnitStats::kSize> CUnitStats::ToBytes() const {
    std::array<uint8_t, kSize> image{};
    SImageWriter writer{CRecordBytes(image)};
    VisitImage(*this, writer, std::span<uint8_t>(image));
    return image;
}

// The image starts as the record's present content and the given bytes are laid over its front.
// Fields beyond a short input therefore keep their values, and bytes beyond kSize are ignored.
void CUnitStats::FromBytes(std::span<const uint8_t> bytes) {
    std::array<uint8_t, kSize> image = ToBytes();
    std::copy_n(bytes.begin(), std::min(bytes.size(), kSize), image.begin());
    SImageReader reader{CRecordReader(image)};
    VisitImage(*this, reader, std::span<const uint8_t>(image));
}

void CUnitStats::ReadRaw(CStream& stream) {
    // Versions up to 98 do not store this field, and FromBytes would keep the old value, so it is
    // cleared before reading.
    pendingExperience = 0.0f;
    const size_t length = RawLength(stream.GetVersion());
    std::array<uint8_t, kSize> image{};
    const size_t read = stream.Read(image.data(), length);
    // A short read marks the stream as failed, yet the bytes that did arrive are still taken over;
    // the zeros behind them in the buffer are not.
    if (read != length) stream.SetOk(false);
    FromBytes(std::span<const uint8_t>(image.data(), read));
}

// Writing does not look at the stream's version: the full kSize image goes out, so the reader's
// version must be one for which RawLength returns kSize.
void CUnitStats::WriteRaw(CStream& stream) const {
    const std::array<uint8_t, kSize> image = ToBytes();
    stream.Write(image.data(), image.size());
}

// --- set-up ---

void CUnitStats::Clear() {
    // Resets what play and set-up build up, not the whole record: fixedMaxHitPoints, load, the
    // gait factors and the locations' maxFactor and weight, for instance, keep their values.
    experience = spentExperience = 0;
    for (auto& attribute : attributes) attribute = {0, 0};
    baseSpeed = speed = actionBase = actions = 0;
    carryCapacity = 0;
    naturalCombat = {0, 0, 1.0f, 0, 0};
    naturalMinDamage = naturalDamageSpread = 0;
    naturalDamage.fill(0);
    for (auto& pair : perception) pair = {0, 0};
    for (auto& pair : conspicuousness) pair = {0, 0};
    utilitySkills.fill(0);
    skills.fill(0);
    perks.fill(0);
    eventFlags = 0;
    pendingExperience = 0;
    naturalWeaponType = 8;
    for (CHitLocation& location : locations) {
        location.type = 4;
        location.lethalMask = 0;
        location.state = CHitLocation::kAbsent;
        location.life = location.maximum = 0;
        for (CArmourLayer& layer : location.layers) {
            layer.coverage = 0;
            layer.protection.fill(0);
            layer.state = 0;
            layer.reservedEnd = {0, 0};
        }
    }
}

// Base values come from the hero template when there is one, otherwise from the prototype; the
// model, if given, adds gait, view and hit locations. Experience and perks are added to what the
// record already holds, as neither is reset here. With speedsToo false, the current speed and
// actions stay as they are.
void CUnitStats::FillFromPrototype(const CUnitDatabase& units, const CUnitPrototype& prototype,
                                   const CUnitModelRecord* model, const CHeroTemplate* hero, bool speedsToo) {
    // Without a hero, the attributes are derived from the prototype's points: 90 hit points and 60
    // mana give 30, 20 and a neutral 25.
    const std::array<float, 3> values =
        hero ? hero->attributes
             : std::array<float, 3>{prototype.hitPoints / 3.0f, prototype.mana / 3.0f, 25.0f};
    for (size_t i = 0; i < kAttributes; ++i) attributes[i] = {values[i], values[i]};
    baseSpeed = prototype.baseSpeed;
    actionBase = hero ? hero->attributes[kDexterity] * 0.5f : 15.0f;
    if (speedsToo) {
        speed = baseSpeed;
        actions = actionBase;
    }
    peripheralDistance = prototype.peripheralVision;
    value76 = static_cast<float>(std::cos(3.14159265358979323846 / 2));
    if (model) {
        gaitFactors = model->gaitFactors;
        // The model gives the full view angle in degrees, and the stored value is the cosine of
        // half of it: 120 degrees give cos 60, which is 0.5.
        viewConeCos = static_cast<float>(std::cos(model->viewAngle * 3.14159265358979323846 / 180.0 * 0.5));
        movementClass = model->movementClass;
        modelValue = model->statsValue;
        speedClass1 = static_cast<int16_t>(model->speedClass1);
        speedClass2 = speedClass3 = static_cast<int16_t>(model->speedClasses23);
        naturalDamage = model->naturalDamage;
    }
    for (size_t i = 0; i < kSenses; ++i) {
        perception[i] = {prototype.perception[i], prototype.perception[i]};
        conspicuousness[i] = {prototype.conspicuousness[i], prototype.conspicuousness[i]};
    }
    if (hero) {
        utilitySkills = hero->utilitySkills;
        skills = hero->skills;
    } else {
        // One combat value fills both tables first, and the more specific values then overwrite
        // their entries, so the order matters. The magic skills at 3 to 5 are cut instead of
        // rounded: 7.9 becomes 7.
        const uint8_t all = LowByte(RoundToInt(prototype.combatSkills));
        utilitySkills.fill(all);
        skills.fill(all);
        utilitySkills[kScience] = utilitySkills[kStealing] = LowByte(RoundToInt(prototype.utilitySkills01));
        utilitySkills[kTaming] = LowByte(RoundToInt(prototype.utilitySkill2));
        for (size_t i = 0; i < 3; ++i) skills[3 + i] = LowByte(TruncToInt(prototype.magicSkills[i]));
    }
    naturalCombat = {prototype.naturalRange, prototype.naturalAttack, prototype.naturalAttackSpread,
                     prototype.naturalDefence, prototype.naturalComparison};
    naturalMinDamage = prototype.naturalMinimumDamage;
    naturalDamageSpread = prototype.naturalDamageSpread;
    naturalAttackDelay = prototype.attackDelay;
    naturalWeaponType = prototype.naturalWeaponType;
    if (model)
        for (size_t k = 0; k < kHitLocations; ++k) {
            const CUnitLocationEntry& entry = model->locations[k];
            CHitLocation& location = locations[k];
            location.layers = {};
            // A factor of 0 means that the model lacks this location. Its layers are already
            // emptied, but type, lethal mask and weight keep their old values, so check the state
            // before using them.
            if (entry.maxFactor == 0.0f) {
                location.state = CHitLocation::kAbsent;
                continue;
            }
            // A kind the database does not know counts as a reset location without lethal kinds.
            const CHitLocationKind* kind = units.GetHitLocationKind(entry.kindIndex);
            location.type = kind ? kind->locationType : 4;
            location.lethalMask = kind ? kind->lethalKinds : 0;
            location.maxFactor = entry.maxFactor;
            location.weight = entry.weight;
            location.state = CHitLocation::kHealthy;
        }
    spentExperience = 0;
    if (hero) {
        // Attributes must be set before this, because intelligence scales the amount. Perks follow
        // the experience, since AcquirePerk compares maximum hit points that are computed from it.
        AddExperience(hero->experience);
        const CPerkDatabase& perkTable = GetPerkDatabase();
        for (const std::string& name : hero->perks)
            if (const int32_t index = perkTable.FindPerkIndex(name); index >= 0) AcquirePerk(index);
        // The starting experience, after scaling, counts as already spent, so the hero's given
        // skills and perks are paid for.
        spentExperience = experience;
    }
}

// --- experience ---

void CUnitStats::AddExperience(float amount) {
    // The factor is 1.04 to the power of intelligence above 25. At 25 an amount of 100 stays 100,
    // at 35 it becomes about 148, and below 25 it shrinks.
    AddRawExperience(amount * static_cast<float>(std::pow(1.04, GetIntelligence() - kNeutralAttribute)));
}

// A negative pendingExperience is a debt that has to be worked off first. From -50, a gain of 30
// leaves -20 and no experience; a further 60 turns it into 40, which is added, and the pending
// value returns to 0.
void CUnitStats::AddRawExperience(float amount) {
    pendingExperience += amount;
    if (pendingExperience > 0.0f) {
        experience += pendingExperience;
        pendingExperience = 0.0f;
    }
}

// Without a server part nothing is gained at all. Otherwise the maxima follow the new experience
// at once, and life is read back after the scaling, so that it belongs to the new maximum.
void CUnitStats::GainExperience(CUnit* unit, float amount) {
    CMapObjectServer* part = ServerPartOf(unit);
    if (!part) return;
    AddExperience(amount);
    CObjectParams& params = part->objectParams;
    params.maxLife = ApplyLifeEffectFactor(unit, ComputeMaxHitPoints());
    params.maxMana = ComputeMaxManaPoints();
    ScaleMaxHitPoints(params.maxLife);
    params.life = GetRemainingHitPoints(params.maxLife);
}

// Growth is 1 when experience equals v[2], and each further factor v[4] multiplies it by v[3].
// With v[3] at 1.5 and v[4] at 2, four times v[2] gives 2.25. Strength scales the result linearly,
// and perk group 16 adds a percentage. The logarithm needs experience above 0.
float CUnitStats::ComputeMaxHitPoints() const {
    const auto& v = GetGameRules().hpVal;
    const double growth = std::pow(v[3], std::log(experience / v[2]) / std::log(v[4]));
    return static_cast<float>(growth * GetStrength() / v[0] * v[1] * (1.0 + PerkValue(16) / 100.0));
}

// Follows the hit point formula with its own rule values, dexterity in place of strength and perk
// group 17.
float CUnitStats::ComputeMaxManaPoints() const {
    const auto& v = GetGameRules().mpVal;
    const double growth = std::pow(v[3], std::log(experience / v[2]) / std::log(v[4]));
    return static_cast<float>(growth * GetDexterity() / v[0] * v[1] * (1.0 + PerkValue(17) / 100.0));
}

float CUnitStats::GetIntelligenceFactor() const {
    // Intelligence below 1 counts as 1, so the factor stays finite.
    return kNeutralAttribute / std::max(1.0f, GetIntelligence());
}

// --- recalculation ---

float CUnitStats::MaxLifeFor(const CUnit* unit, bool named) const {
    // Named units have their maximum computed from experience, while others keep the fixed one;
    // timed effects then change either, with 1 as the lowest result.
    return ApplyLifeEffectFactor(unit, named ? ComputeMaxHitPoints() : fixedMaxHitPoints);
}

void CUnitStats::UpdateMaxHitPoints(CObjectParams& params, CUnit* unit) {
    params.maxLife = MaxLifeFor(unit, IsNamedUnit(unit));
    ScaleMaxHitPoints(params.maxLife);
    params.life = GetRemainingHitPoints(params.maxLife);
    // The flag is set when life remains, but it is not cleared here when none does.
    if (params.life > 0.0f) eventFlags |= kEventAlive;
}

// Starting from the base values on each call keeps perks from adding up over repeated
// recalculations. Perk group 15 is a percentage, so 20 turns night vision 40 into 48; groups 23 to
// 25 are plain additions to the attributes.
void CUnitStats::ApplyBaseAndPerks() {
    for (auto& attribute : attributes) attribute[1] = attribute[0];
    for (auto& pair : perception) pair[1] = pair[0];
    for (auto& pair : conspicuousness) pair[1] = pair[0];
    if (const float v = PerkValue(15); v != 0.0f)
        perception[kNightVision][1] += v * perception[kNightVision][1] * 0.01f;
    attributes[kStrength][1] += PerkValue(23);
    attributes[kDexterity][1] += PerkValue(24);
    attributes[kIntelligence][1] += PerkValue(25);
}

// The order of steps matters. Perks must reach the attributes before life, mana and carrying
// capacity are computed from them, and the new maximum must be set before the leg and arm factors
// and the remaining life are taken from the locations.
void CUnitStats::RecalculateDerived(CObjectParams& params, CUnit* unit) {
    const bool named = IsNamedUnit(unit);
    ApplyBaseAndPerks();
    for (auto& resistance : params.resistances) resistance[1] = resistance[0];
    auto e = [unit](uint8_t code) { return unit ? unit->GetTimedEffectValue(code) : 0.0f; };
    // Effect 26 covers all three resistances but does not add to the specific effect; the larger
    // one counts. With 20 from effect 9 and 15 from effect 26, the resistance rises by 20.
    params.resistances[3][1] += std::max(e(9), e(26));
    params.resistances[5][1] += std::max(e(10), e(26));
    params.resistances[4][1] += std::max(e(11), e(26));
    perception[kSight][1] += e(12);
    perception[kNightVision][1] += e(13);
    perception[kLifeSense][1] += e(14);
    // Visibility works in hundredths, so an effect of 30 lowers it by 0.3, whereas noise and
    // presence are lowered by the full effect value. None of the three falls below 0.
    conspicuousness[kVisibility][1] = std::max(0.0f, conspicuousness[kVisibility][1] - e(15) * 0.01f);
    conspicuousness[kNoise][1] = std::max(0.0f, conspicuousness[kNoise][1] - e(16));
    conspicuousness[kPresence][1] = std::max(0.0f, conspicuousness[kPresence][1] - e(17));
    conspicuousness[kOdour][1] += e(19);
    params.maxLife = named ? ComputeMaxHitPoints() : fixedMaxHitPoints;
    if (named) params.maxMana = ComputeMaxManaPoints();
    params.maxLife = std::max(1.0f, params.maxLife * GetLifeEffectFactor(unit));
    SetMaxHitPoints(params.maxLife);
    if (named) {
        // No cosine is as low as -2, so a check for a cosine of at least this value passes in all
        // directions.
        viewConeCos = -2.0f;
        carryCapacity = GetStrength() * 12.0f * (1.0f + PerkValue(21) / 100.0f);
    } else {
        carryCapacity = 1000000.0f;
    }
    load = unit ? unit->GetEquipmentWeight() : 0.0f;
    // Leg damage slows units of movement class 1; other classes keep their full base speed.
    legFactor = movementClass == 1 ? GetLegFactor() : 1.0f;
    speed = baseSpeed * legFactor;
    armFactor = GetArmFactor();
    // For a named unit, dexterity 25 gives 15, the same base that unnamed units get.
    actionBase = named ? GetDexterity() * 0.2f + 10.0f : 15.0f;
    // Effects 33 and 34 are applied after the arm and perk factors, so an injury does not reduce
    // them. The result stays at 1 or more.
    actions = std::max(1.0f, armFactor * (1.0f + PerkValue(20) / 100.0f) * actionBase + e(33) - e(34));
    params.life = GetRemainingHitPoints(params.maxLife);
}

// Works without a unit or its parameters: the formulas of named units are used, timed effects are
// left out, and the caller supplies the load. Leg damage counts here whatever the movement class.
void CUnitStats::RecalculateFromBase(float newLoad) {
    ApplyBaseAndPerks();
    viewConeCos = -2.0f;
    SetMaxHitPoints(ComputeMaxHitPoints());
    load = newLoad;
    carryCapacity = GetStrength() * 12.0f * (1.0f + PerkValue(21) / 100.0f);
    legFactor = GetLegFactor();
    speed = baseSpeed * legFactor;
    armFactor = GetArmFactor();
    actionBase = GetDexterity() * 0.2f + 10.0f;
    actions = (1.0f + PerkValue(20) / 100.0f) * armFactor * actionBase;
}

// The worst location of the type decides, and 1 means none is damaged. Skipping locations whose
// life equals their maximum also avoids dividing 0 by 0.
float CUnitStats::SmallestRatio(int32_t type) const {
    float smallest = 1.0f;
    for (const CHitLocation& location : locations)
        if (location.IsPresent() && location.type == type && location.life != location.maximum)
            smallest = std::min(smallest, location.life / location.maximum);
    return smallest;
}

// The lower threshold, damageLevel2, has to be tested first, or heavy damage would already match
// the milder step. With thresholds 0.25 and 0.5, a ratio of 0.2 takes the second value, 0.5 the
// first, and 0.6 costs nothing.
float CUnitStats::DamageFactor(int32_t type) const {
    const CGameRules& rules = GetGameRules();
    const float ratio = SmallestRatio(type);
    if (ratio <= rules.damageLevel2) return rules.damageLevel2Value;
    if (ratio <= rules.damageLevel1) return rules.damageLevel1Value;
    return 1.0f;
}

// Leg damage is read from locations of type 3 and arm damage from type 2, here and in
// GetArmFactor.
float CUnitStats::GetLegFactor() const {
    return DamageFactor(3);
}

float CUnitStats::GetArmFactor() const {
    return DamageFactor(2);
}

// Returns 2 for an overloaded unit, 1 when leg damage is below the run limit and 0 for no limit.
// Overload is tested first and hides the leg result; a load exactly at the capacity is still
// allowed.
int32_t CUnitStats::GetMovementLimit(bool checkLoad) const {
    if (checkLoad && load > carryCapacity) return 2;
    return SmallestRatio(3) >= GetGameRules().damageLevelRunLimit ? 0 : 1;
}

// --- skills ---

int32_t GoverningAttribute(size_t skill) {
    // The first letter of the skill's first attribute name selects the attribute; -1 means that
    // none applies, and AttributeTerm then adds nothing.
    const CSkillRecord* record = GetPerkDatabase().GetSkillRecord(static_cast<int32_t>(skill));
    if (!record || record->attributes.empty() || record->attributes.front().empty()) return -1;
    switch (record->attributes.front().front()) {
    case 's':
        return CUnitStats::kStrength;
    case 'd':
        return CUnitStats::kDexterity;
    case 'i':
        return CUnitStats::kIntelligence;
    default:
        return -1;
    }
}

// Perks are stored in threes, one entry for each level of a group: group 5 at level 2 is entry 5 *
// 3 + 2 - 1 = 16. Level 0 means that the group is not owned.
const CPerkRecord* PerkAtLevel(size_t group, uint8_t level) {
    if (level == 0) return nullptr;
    return GetPerkDatabase().GetPerk(static_cast<int32_t>(group * 3 + level - 1));
}

// Uses the current attribute, perks included: 32 adds 7 to the skill and 20 takes 5 away.
float CUnitStats::AttributeTerm(size_t skill) const {
    const int32_t attribute = GoverningAttribute(skill);
    return attribute < 0 ? 0.0f : attributes[static_cast<size_t>(attribute)][1] - kNeutralAttribute;
}

float CUnitStats::GetSkill(size_t index) const {
    return index < kSkills ? skills[index] + AttributeTerm(index) : 0.0f;
}

namespace {

// The bonus the unit's weapon in hand gives to a skill; 0 without a weapon.
float WeaponBonus(const CUnit* unit, size_t skill) {
    // A negative slot number means that no weapon is in hand, so it must be ruled out before the
    // cast to unsigned.
    if (!unit || unit->GetCurrentWeaponSlot() < 0) return 0.0f;
    const CItem* weapon = unit->GetWeapon(static_cast<uint32_t>(unit->GetCurrentWeaponSlot()));
    return weapon ? weapon->GetSkillBonus(skill) : 0.0f;
}

} // namespace

// Types 0 to 4 rest on skill 0 and types 5 and 6 on skill 1, each with the perk group of its own
// number. Type 8 uses skill 0 without a perk, and other types give 0. The attribute term and the
// weapon's bonus count for named units alone.
float CUnitStats::GetWeaponSkill(int32_t weaponType, const CUnit* unit) const {
    const bool named = IsNamedUnit(unit);
    if (weaponType >= 0 && weaponType <= 4) {
        const float v = PerkValue(static_cast<size_t>(weaponType));
        return named ? v + WeaponBonus(unit, 0) + skills[0] + AttributeTerm(0) : skills[0] + v;
    }
    if (weaponType == 5 || weaponType == 6) {
        const float v = PerkValue(static_cast<size_t>(weaponType));
        return named ? v + WeaponBonus(unit, 1) + skills[1] + AttributeTerm(1) : skills[1] + v;
    }
    if (weaponType == 8) return named ? skills[0] + AttributeTerm(0) + WeaponBonus(unit, 0) : skills[0];
    return 0.0f;
}

float CUnitStats::GetSchoolSkill(int32_t school) const {
    if (school < 0 || school > 7) return 0.0f;
    // Some schools share a skill: 4 is treated as 3, and 6 and 7 as 5. Schools 0 to 2 read skill
    // 3, so they differ just by their perk group. School 4 thus uses skill 4 and perk group 10.
    const int32_t s = school == 4 ? 3 : school >= 6 ? 5 : school;
    const uint8_t level = s <= 2 ? skills[3] : s == 3 ? skills[4] : skills[5];
    return level + PerkValue(static_cast<size_t>(7 + s)) + (GetIntelligence() - kNeutralAttribute);
}

// Unnamed units, and a null unit, get the plain skill byte. A named unit adds its attribute's
// distance from 25 and the best bonus among its quick items; the bonuses do not add up, so 5 and 8
// give 8.
float CUnitStats::GetUtilitySkill(size_t index, const CUnit* unit) const {
    if (!IsNamedUnit(unit)) return index < kUtilitySkills ? utilitySkills[index] : 0.0f;
    float c = 0.0f;
    for (uint32_t slot = 0; slot < CUnit::kQuickSlots; ++slot)
        if (const CItem* item = unit->GetQuickItem(slot))
            c = std::max(c, static_cast<float>(item->GetUtilityBonus(index)));
    switch (index) {
    case kScience:
        return c + utilitySkills[kScience] + (GetDexterity() - kNeutralAttribute);
    case kStealing:
        return c + utilitySkills[kStealing] + (GetDexterity() - kNeutralAttribute);
    case kTaming:
        return c + utilitySkills[kTaming] + (GetIntelligence() - kNeutralAttribute);
    default:
        return c;
    }
}

float CUnitStats::GetBackstabPower() const {
    // The perk value is a percentage: 25 adds 0.25 to the rule's base.
    return GetGameRules().backstabAdd + PerkValue(22) / 100.0f;
}

// --- perks and prices ---

const CPerkRecord* CUnitStats::GetOwnedPerk(size_t group) const {
    return group < kPerkGroups ? PerkAtLevel(group, perks[group]) : nullptr;
}

uint32_t CUnitStats::GetOwnedPerkValue(size_t group) const {
    const CPerkRecord* perk = GetOwnedPerk(group);
    return perk ? perk->value : 0;
}

// Tests requirements but not the price, so a caller has to compare GetPerkCost with the available
// experience itself.
bool CUnitStats::CanAcquirePerk(const CPerkRecord& perk) const {
    const CPerkDatabase& table = GetPerkDatabase();
    const int32_t index = table.GetPerkIndex(&perk);
    if (index < 0 || index >= kPerkEntries || !perk.enabled) return false;
    for (size_t i = 0; i < kAttributes; ++i)
        if (attributes[i][1] < perk.minimumAttributes[i]) return false;
    if (!IsNoPerkName(perk.requiredSkill) && perk.requiredSkillIndex != CPerkRecord::kNoSkill) {
        if (perk.requiredSkillIndex < 0 || perk.requiredSkillIndex >= static_cast<int32_t>(kSkills))
            return false;
        if (skills[static_cast<size_t>(perk.requiredSkillIndex)] < perk.requiredSkillLevel) return false;
    }
    if (!IsNoPerkName(perk.prerequisite)) {
        // A prerequisite the table does not know can never be met.
        const int32_t required = table.FindPerkIndex(perk.prerequisite);
        if (required < 0 || required >= kPerkEntries) return false;
        // The prerequisite's level must match exactly: entry 16 asks for level 2 in group 5, and
        // level 1 or 3 does not satisfy it.
        if (perks[static_cast<size_t>(required / 3)] != required % 3 + 1) return false;
    }
    const size_t group = static_cast<size_t>(index / 3);
    for (size_t other = 0; other < kPerkGroups; ++other) {
        if (other == group) continue;
        const CPerkRecord* owned = GetOwnedPerk(other);
        // Two different groups with the same exclusion group cannot be owned together; the perk's
        // own group is skipped, so its next level stays open.
        if (owned && owned->exclusionGroup == perk.exclusionGroup) return false;
    }
    return index % 3 + 1 > perks[group];
}

// Sets the level without checking requirements or charging anything. Levels do not go down, and
// acquiring an owned or lower one has no effect. The maximum hit points are compared before and
// after, so the locations are rescaled just for perks that change them.
void CUnitStats::AcquirePerk(int32_t perkIndex) {
    // Indices past the 36 groups would write beyond the perk bytes.
    if (perkIndex < 0 || perkIndex >= kPerkEntries) return;
    const size_t group = static_cast<size_t>(perkIndex / 3);
    const auto level = static_cast<uint8_t>(perkIndex % 3 + 1);
    if (perks[group] >= level) return;
    const float before = ComputeMaxHitPoints();
    perks[group] = level;
    const float after = ComputeMaxHitPoints();
    if (after != before) ScaleMaxHitPoints(after);
}

int32_t CUnitStats::GetSkillRaiseCost(int32_t fromLevel, int32_t toLevel) {
    return TruncToInt(PriceCurve(toLevel) - PriceCurve(fromLevel));
}

// Small leading digits keep more precision. From 4 upward one digit is kept, so 4600 becomes 5000;
// below that, two digits are kept, so 2340 becomes 2300. Values under 40 are rounded up to a whole
// number when they start with 1 to 3: 23.2 becomes 24.
int32_t CUnitStats::RoundPerkPrice(double value) {
    if (!(value > 0.0)) return 0;
    double p = std::pow(10.0, std::floor(std::log10(value)));
    const double q = value / p;
    if (q >= 4.0) return TruncToInt(std::floor(q + 0.5) * p);
    if (p <= 10.0) return TruncToInt(std::ceil(value));
    p /= 10.0;
    return TruncToInt(std::floor(value / p + 0.5) * p);
}

int32_t CUnitStats::GetPerkCost(int32_t perkIndex) const {
    const CPerkDatabase& table = GetPerkDatabase();
    const CPerkRecord* perk = table.GetPerk(perkIndex);
    if (!perk) return 0;
    // A higher level costs just the step from the level below it; the first of a group is priced
    // from level 0 of the curve.
    const CPerkRecord* previous = perkIndex % 3 > 0 ? table.GetPerk(perkIndex - 1) : nullptr;
    const int32_t base =
        TruncToInt(PriceCurve(perk->costLevel) - PriceCurve(previous ? previous->costLevel : 0));
    // The sum of all owned levels makes each further perk dearer. With a power base of 1.1 and two
    // levels owned, a base of 2000 becomes 2420, which is rounded to 2400.
    uint8_t owned = 0;
    for (uint8_t level : perks) owned = static_cast<uint8_t>(owned + level);
    return RoundPerkPrice(base * std::pow(GetGameRules().perkPowerBase, owned));
}

// Expects a unit with a server part, since the pointer is not tested here; the raise methods check
// it before they change anything. RecalculateDerived then carries the raised base values into the
// current ones.
bool CUnitStats::FinishRaise(CUnit* unit, bool morphChanged) {
    CMapObjectServer* part = ServerPartOf(unit);
    CObjectParams& params = part->objectParams;
    params.maxLife = ApplyLifeEffectFactor(unit, ComputeMaxHitPoints());
    params.maxMana = ComputeMaxManaPoints();
    ScaleMaxHitPoints(params.maxLife);
    params.life = GetRemainingHitPoints(params.maxLife);
    if (morphChanged) unit->MarkChanged(CMapObject::kMorphBlock);
    RecalculateDerived(params, unit);
    // Every raise changes the published record (a skill, an attribute, the maxima), so
    // the clients are sent it, not only after a change of the body.
    unit->MarkChanged(CUnit::kStatsBlock);
    return true;
}

namespace {

// Raises a skill byte by n levels and charges the price as spent experience.
void RaiseLevel(CUnitStats& stats, uint8_t& level, int32_t levels) {
    // The price must be taken from the old level before the byte changes. It is added raw, without
    // the intelligence factor, and a debt is settled first: with -10 pending, a price of 30 raises
    // total and spent experience by 20 each.
    const int32_t from = level;
    const int32_t price = CUnitStats::GetSkillRaiseCost(from, from + levels);
    level = static_cast<uint8_t>(from + levels);
    stats.pendingExperience += static_cast<float>(price);
    if (stats.pendingExperience > 0.0f) {
        stats.experience += stats.pendingExperience;
        stats.spentExperience += stats.pendingExperience;
        stats.pendingExperience = 0.0f;
    }
}

} // namespace

// Does not check whether the unit can afford the raise; that is left to the caller. False means
// that nothing was changed.
bool CUnitStats::RaiseSkill(size_t index, int32_t levels, CUnit* unit) {
    if (!ServerPartOf(unit) || index >= kSkills) return false;
    RaiseLevel(*this, skills[index], levels);
    return FinishRaise(unit, false);
}

bool CUnitStats::RaiseUtilitySkill(size_t index, int32_t levels, CUnit* unit) {
    if (!ServerPartOf(unit) || index >= kUtilitySkills) return false;
    RaiseLevel(*this, utilitySkills[index], levels);
    return FinishRaise(unit, false);
}

bool CUnitStats::RaiseStrength(float amount, CUnit* unit) {
    if (!ServerPartOf(unit)) return false;
    attributes[kStrength][0] += amount;
    // The body changes by a fixed 0.2 for each call, whatever the amount. The default morph is
    // changed alike, so that both stay in step.
    unit->m_morph[1] += 0.2f;
    unit->m_defaultMorph[1] += 0.2f;
    return FinishRaise(unit, true);
}

bool CUnitStats::RaiseDexterity(float amount, CUnit* unit) {
    if (!ServerPartOf(unit)) return false;
    attributes[kDexterity][0] += amount;
    // Dexterity lowers this morph weight, which stops at 0.
    unit->m_morph[2] = std::max(0.0f, unit->m_morph[2] - 0.2f);
    unit->m_defaultMorph[2] = std::max(0.0f, unit->m_defaultMorph[2] - 0.2f);
    return FinishRaise(unit, true);
}

bool CUnitStats::RaiseIntelligence(float amount, CUnit* unit) {
    if (!ServerPartOf(unit)) return false;
    attributes[kIntelligence][0] += amount;
    return FinishRaise(unit, false);
}

// Strength and dexterity are mapped from 15..35 to 0..1, with dexterity reversed. Strength 35 and
// dexterity 15 give 1 and 1; strength 15 and dexterity 35 give 0 and 0.2. Values outside the range
// are not clamped.
std::array<float, 2> CUnitStats::GetHeroMorphWeights() const {
    const float s = (GetStrength() - 15.0f) / 20.0f;
    const float d = 1.0f - (GetDexterity() - 15.0f) / 20.0f;
    return {0.3f * d + 0.7f * s, (0.8f * d + 0.2f * s) * 0.8f + 0.2f};
}

// --- packing ---

void CUnitStats::Pack(CPackedUnitStats& out) const {
    using P = CPackedUnitStats;
    out.SetInt32(P::kExperience, RoundToInt(experience));
    out.SetInt32(P::kAvailableExperience, RoundToInt(GetAvailableExperience()));
    for (size_t i = 0; i < kAttributes; ++i)
        out.SetByte(P::kStrength + i, LowByte(RoundToInt(attributes[i][1])));
    out.SetByte(P::kMovementClass, LowByte(movementClass));
    // The byte covers gait factors from 0 to 2: 2.0 becomes 255, and larger factors are capped
    // there.
    for (size_t i = 0; i < 4; ++i)
        out.SetByte(P::kGaitSpeeds + i, LowByte(std::min(255, RoundToInt(gaitFactors[i] * 255.0f / 2.0f))));
    // A speed of 10 already reaches 255.
    out.SetByte(P::kSpeed, LowByte(std::min(255, RoundToInt(speed * 25.5f))));
    out.SetByte(P::kActions, LowByte(RoundToInt(actions)));
    out.SetInt16(P::kCarryCapacity, static_cast<int16_t>(RoundToInt(carryCapacity)));
    for (size_t i = 0; i < 5; ++i) out.SetByte(P::kNaturalCombat + i, LowByte(RoundToInt(naturalCombat[i])));
    out.SetByte(P::kNaturalDamage, LowByte(TruncToInt(naturalMinDamage)));
    out.SetByte(P::kNaturalDamage + 1, LowByte(TruncToInt(naturalDamageSpread)));
    out.SetByte(P::kNaturalWeaponType, LowByte(naturalWeaponType));
    for (size_t i = 0; i < kSenses; ++i) {
        out.SetByte(P::kPerception + i, LowByte(RoundToInt(perception[i][1])));
        out.SetByte(P::kConspicuousness + i, LowByte(RoundToInt(conspicuousness[i][1])));
    }
    for (size_t k = 0; k < kHitLocations; ++k) {
        const CHitLocation& location = locations[k];
        const size_t at = P::kLocations + P::kLocationSize * k;
        out.SetInt32(at, location.type);
        out.SetByte(at + 4, static_cast<uint8_t>(location.lethalMask));
        for (size_t i = 0; i < kDamageKinds; ++i) {
            // The layers are merged into one protection total for each damage kind; single layers
            // are not published.
            float sum = 0;
            for (const CArmourLayer& layer : location.layers) sum += layer.protection[i];
            out.SetInt16(at + 6 + 2 * i, static_cast<int16_t>(RoundToInt(sum)));
        }
        out.SetInt32(at + 20, location.state);
        out.SetInt16(at + 24, static_cast<int16_t>(RoundToInt(location.life)));
        out.SetInt16(at + 26, static_cast<int16_t>(RoundToInt(location.maximum)));
    }
    for (size_t i = 0; i < kUtilitySkills; ++i) out.SetByte(P::kUtilitySkills + i, utilitySkills[i]);
    for (size_t i = 0; i < kSkills; ++i) out.SetByte(P::kSkills + i, skills[i]);
    for (size_t i = 0; i < kPerkGroups; ++i) out.SetByte(P::kPerks + i, perks[i]);
    out.SetByte(P::kEventFlags, eventFlags);
}

// --- effect factors ---

namespace {

// Effect 29 raises the ratio and effect 30 lowers it, so equal values cancel out to 1. At scale
// 0.005 an effect 29 of 100 gives 1.5, and at 0.003 it gives 1.3. Without a unit the ratio is 1.
float EffectRatio(const CUnit* unit, float scale) {
    if (!unit) return 1.0f;
    return (1.0f + scale * unit->GetTimedEffectValue(29)) / (1.0f + scale * unit->GetTimedEffectValue(30));
}

} // namespace

float GetLifeEffectFactor(const CUnit* unit) {
    return EffectRatio(unit, 0.005f);
}

// The result does not fall below 1, so a strong effect 30 cannot bring the maximum life to 0.
float ApplyLifeEffectFactor(const CUnit* unit, float value) {
    return std::max(1.0f, value * GetLifeEffectFactor(unit));
}

float GetAttackEffectFactor(const CUnit* unit) {
    return EffectRatio(unit, 0.003f);
}

float ApplyAttackEffectFactor(const CUnit* unit, float value) {
    return std::max(1.0f, value * GetAttackEffectFactor(unit));
}
