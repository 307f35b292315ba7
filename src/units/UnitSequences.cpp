/*
 * Turns a server unit's mode, weapon, injuries and orders into timed lists of animation steps, and
 * plays them against the world's tick counter. The choosing methods combine bit fields into a
 * mask, look up a matching animation entry and append steps whose durations are scaled to the
 * unit's animation speed. SetSequence copies such a list into m_sequence, drops the steps whose
 * time has passed and hands the front one to the unit. Idle and walk lists are cached under their
 * masks, while action, cast, transition and reaction lists are built on demand. Attack, skill and
 * cast builders also report the moment, counted in ticks from the start of the list, at which the
 * action takes effect.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "ai/GameRules.h"
#include "core/IsaacRandom.h"
#include "figures/Animation.h"
#include "items/Item.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "units/UnitServer.h"

// A server unit's animation sequence: how it advances tick by tick, and how its idle,
// walk, action, cast, transition and reaction sequences are chosen.

namespace {

// Fields of an animation's state mask.
constexpr uint32_t kStateAttack = 0x10000, kStateWarry = 0x20000, kStateLie = 0x30000, kStateHold = 0x8000;
// These are values of one field, not separate flags: kActionRun | kActionSpecial equals
// kActionWalk. Mask with kActionMask and compare the whole field; never test a single bit.
constexpr uint32_t kActionSpecial = 0x40000, kActionRun = 0x100000, kActionWalk = 0x140000,
                   kActionDeath = 0x1C0000, kActionSuffer = 0x200000, kActionCross = 0x240000;
constexpr uint32_t kActionMask = 0x3C0000;
constexpr uint32_t kStageStart = 0x40000000, kStageCycle = 0x80000000;
constexpr uint32_t kIdleStayCycle = 0x80580000;
constexpr uint32_t kSwordBit = 1;

} // namespace

// A start of -1 means "begin now". Any other start is kept, so a sequence whose start lies in the
// past first loses the steps it has outlived and resumes at the right one.
void CUnitServer::SetSequence(const CActionSequence& sequence) {
    m_sequence = sequence;
    if (m_sequence.start == -1) m_sequence.start = Now();
    AdvanceSequence();
    ApplySequenceStep();
}

// Drops finished steps from the front and returns whether any went. It loops because several short
// steps may end between two calls. A duration of -1 never ends, and a finished last step leaves
// the sequence empty.
bool CUnitServer::AdvanceSequence() {
    const int32_t now = Now();
    bool dropped = false;
    while (!m_sequence.steps.empty()) {
        CActionStep& first = m_sequence.steps.front();
        const int32_t d = first.duration;
        if (d == -1 || now < m_sequence.start + d) break;
        if (m_sequence.steps.size() > 1) {
            CActionStep& second = m_sequence.steps[1];
            if (second.IsContinuation()) {
                // A continuation goes on with the animation already playing, so it inherits both
                // entries and the start tick stays put. Its duration therefore has to grow by the
                // time already played: with start 100, a step of 6 and a continuation of 10, the
                // merged step lasts 16 and ends at 116.
                second.entry = first.entry;
                second.second = first.second;
                if (second.duration != -1) second.duration += d;
                if (second.mode == 1) {
                    // A mode 1 step keeps its full length even if the change is noticed late. With
                    // start 100, d 12 and now 115, late is 3 and start becomes 103, so a hold of
                    // 30 ends at 145 and not 142. The shift is capped at d.
                    const int32_t late = std::min(now - m_sequence.start - d, d);
                    if (late > 0) m_sequence.start += late;
                }
            } else {
                // The new step starts when the old one was due to end, not at the current tick, so
                // late calls add no drift.
                m_sequence.start += d;
            }
        }
        m_sequence.steps.erase(m_sequence.steps.begin());
        dropped = true;
    }
    return dropped;
}

// The unit receives the sequence's own start tick, not the current one, so a step taken up late is
// shown at the right phase. A continuation at the front changes nothing on the unit.
void CUnitServer::ApplySequenceStep() {
    CUnit* unit = Unit();
    if (!unit || m_sequence.Empty()) return;
    const CActionStep& first = m_sequence.steps.front();
    if (first.IsContinuation()) return;
    unit->SetAction(first.entry, first.second, m_sequence.start, first.hit);
}

void CUnitServer::PlaySequence(const CActionSequence& sequence) {
    RemoveAttachedEffect();
    SetSequence(sequence);
    StopInPlace();
    // Set last, so it stands whatever StopInPlace does to the activity.
    m_activity = kPlayingOnce;
}

void CUnitServer::PlayLoop(const CActionSequence& sequence) {
    RemoveAttachedEffect();
    SetSequence(sequence);
    StopInPlace();
    m_activity = kPlayingLoop;
}

void CUnitServer::RefreshPoseAnimation() {
    if (m_activity != kFollowing && m_activity != kTurning && m_activity != kIdle)
        SetSequence(GetIdleSequence());
}

const SAnimationEntry* CUnitServer::FindEntry(uint32_t mask, bool fallback) {
    CUnit* unit = Unit();
    return unit ? unit->FindAnimationWithFallback(mask, fallback) : nullptr;
}

// Scales a length or moment of the entry by the unit's speed for it, rounding down: 30 at speed 2
// gives 15. A speed of zero or less leaves the value unscaled, and a missing entry or unit gives
// 0.
int32_t CUnitServer::EntryTicks(const SAnimationEntry* entry, uint32_t value) const {
    const CUnit* unit = Unit();
    if (!entry || !unit) return 0;
    const float speed = unit->GetAnimationSpeed(entry);
    return speed > 0 ? static_cast<int32_t>(static_cast<float>(value) / speed) : static_cast<int32_t>(value);
}

// Gives one bit for weapon types 0 to 6, so type 3 gives 8. An empty slot or a type outside that
// range falls back to the natural weapon, and 0 means neither applies.
uint32_t CUnitServer::GetWeaponBit() const {
    const CUnit* unit = Unit();
    if (unit && unit->GetCurrentWeaponSlot() >= 0)
        if (const CItem* weapon = unit->GetWeapon(static_cast<uint32_t>(unit->GetCurrentWeaponSlot()))) {
            const int32_t type = GetWeaponTypeById(weapon->GetId());
            if (type >= 0 && type <= 6) return 1u << type;
        }
    const int32_t natural = m_stats.naturalWeaponType;
    return natural >= 0 && natural <= 6 ? 1u << natural : 0;
}

uint32_t CUnitServer::GetModeStateBits(int32_t mode) const {
    switch (mode) {
    case 0:
        return kStateLie;
    case 1:
        return kStateWarry;
    case 2:
        // Only a human out of combat stands without the attack state; other units carry it in this
        // mode at all times.
        return m_currentMode.combat || !IsHuman() ? kStateAttack : 0;
    case 4:
        return kStateHold;
    default:
        return 0;
    }
}

// The key holds the weapon and state bits, so a change in either rebuilds the list without an
// explicit reset. The returned reference is to the cached list, which the next rebuild overwrites.
const CActionSequence& CUnitServer::GetIdleSequence() {
    const uint32_t key = GetWeaponBit() | GetModeStateBits(m_currentMode.mode);
    if (static_cast<int32_t>(key) == m_idleKey) {
        // Makes SetSequence start the cached list at the current tick.
        m_idleSequence.start = -1;
        return m_idleSequence;
    }
    m_idleKey = static_cast<int32_t>(key);
    m_idleSequence.Clear();
    if (m_currentMode.mode == 2 && !m_currentMode.combat) {
        m_idleSequence.steps.push_back({CActionStep::kNone, CActionStep::kUprightPose, 0, 0, -1, 0});
    } else if (const SAnimationEntry* entry = FindEntry(key | kIdleStayCycle)) {
        m_idleSequence.steps.push_back({CActionStep::kNone, static_cast<uint8_t>(entry->index), 0, 0, -1, 0});
    }
    return m_idleSequence;
}

// The list ends in an endless step that carries the leg cycle, and PlayReaction relies on that
// when it takes the legs from the last step. It is empty if no cycle is found, and that result is
// cached too.
const CActionSequence& CUnitServer::GetWalkSequence() {
    const bool running = (m_currentMode.run & 1) != 0;
    uint32_t key =
        GetWeaponBit() | GetModeStateBits(m_currentMode.mode) | (running ? kActionRun : kActionWalk);
    uint32_t legs = key;
    if (IsHuman() && !running) {
        const auto& rules = GetGameRules();
        const float leg = m_stats.GetLegFactor();
        // The level 2 limit is tested first, so a leg factor at or below both limits gets the
        // level 2 modifier.
        const uint32_t modifier = leg <= rules.damageLevel2Value   ? 0x800000u
                                  : leg <= rules.damageLevel1Value ? 0x400000u
                                                                   : 0u;
        key |= modifier;
        legs = key;
        // A human walking upright out of combat has no state bits of his own. The legs borrow the
        // attack state's cycle, while the start stage below is still looked up with the plain key.
        if (m_currentMode.mode == 2 && !m_currentMode.combat) legs |= kStateAttack;
    }
    if (static_cast<int32_t>(key) == m_walkKey) {
        m_walkSequence.start = -1;
        return m_walkSequence;
    }
    m_walkKey = static_cast<int32_t>(key);
    m_walkSequence.Clear();
    const SAnimationEntry* cycle = FindEntry(legs | kStageCycle);
    if (!cycle) return m_walkSequence;
    const auto legsIndex = static_cast<uint8_t>(cycle->index);
    if (IsHuman()) {
        if (const SAnimationEntry* upper = FindEntry(key | kStageStart)) {
            m_walkSequence.steps.push_back(
                {static_cast<uint8_t>(upper->index), legsIndex, 0, 0, EntryTicks(upper, upper->length), 2});
        }
    }
    m_walkSequence.steps.push_back({CActionStep::kNone, legsIndex, 0, 0, -1, 2});
    return m_walkSequence;
}

// Builds the list as an optional change into mode 1, the action itself, and the change back. The
// transitions are used only for skills.
void CUnitServer::BuildActionAnimation(CActionSequence& sequence, int32_t& moment, int32_t kind,
                                       uint32_t bits) {
    sequence.Clear();
    moment = 0;
    const uint32_t weapon = GetWeaponBit();
    bool transitions = false;
    uint32_t mask = 0;
    const SAnimationEntry* entry = nullptr;
    if (kind == CUnitOrder::kSkill) {
        const bool upright = m_currentMode.mode == 2;
        const bool ranged = (weapon & ((1u << kBowType) | (1u << kCrossbowType))) != 0;
        switch (bits) {
        case 0:
            mask = 0x5440000;
            transitions = m_currentMode.mode != 1;
            break;
        case 1:
            mask = 0x5040000;
            transitions = m_currentMode.mode != 1;
            break;
        case 2:
            mask = 0x4C40000;
            transitions = m_currentMode.mode != 1;
            break;
        default:
            mask = upright ? (ranged ? 0xD000000 : 0xC000000) : (ranged ? 0x5800000 : 0xD400000);
            transitions = !upright;
            break;
        }
        entry = FindEntry(mask | weapon | kActionSpecial);
    } else {
        mask = bits | weapon | 0x90000;
        entry = FindEntry(mask);
        // An entry found without the wielded weapon's bit counts as a miss. The second look-up
        // replaces the first result even when it finds nothing, and entry 0 is then the last
        // resort.
        if (!entry || (weapon && !(entry->stateMask & weapon))) entry = FindEntry(weapon | 0x2890000);
        if (!entry) {
            const CUnit* unit = Unit();
            DebugPrint(
                "Unit \"%s\" of model \"%s\" has no attack animation for state 0x%X; entry 0 is used.\n",
                unit ? unit->GetName() : "", unit ? unit->GetModelName().c_str() : "", mask);
            entry = Unit() ? Unit()->GetAnimationEntry(0) : nullptr;
        }
    }
    // A copy of the current mode with only the mode number changed, so the combat and run settings
    // carry through both transitions.
    CModeRecord warry = m_currentMode;
    warry.mode = 1;
    CActionSequence before, after;
    if (transitions) {
        BuildCrossAnimation(before, m_currentMode, warry);
        BuildCrossAnimation(after, warry, m_currentMode);
    }
    for (const CActionStep& step : before.steps) sequence.steps.push_back(step);
    if (entry)
        sequence.steps.push_back({static_cast<uint8_t>(entry->index), CActionStep::kNone, 0, 0,
                                  EntryTicks(entry, entry->length), 0});
    for (const CActionStep& step : after.steps) sequence.steps.push_back(step);
    // The moment counts from the start of the whole list: a transition of 12 ticks and an entry
    // moment of 8 give 20. An endless transition would report -1, which the max turns into 0.
    moment = std::max(0, before.GetLength()) + (entry ? EntryTicks(entry, entry->moment) : 0);
}

namespace {

// Hit locations a blow without a called location lands on, one slot per draw modulo 20:
// the body most often, the head least.
constexpr int32_t kStrikeLocations[20] = {0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5};
constexpr uint32_t kStrikeHigh = 0x1000000, kStrikeMiddle = 0x2000000, kStrikeLow = 0x3000000;
// Combined with kStrikeHuman, the low and middle directions give the same values as kStrikeClose
// and kStrikeOther.
constexpr uint32_t kStrikeHuman = 0x800000, kStrikeClose = 0x3800000, kStrikeOther = 0x2800000;

// A height within [low, low + width] in hundredths; low itself when narrower than that.
float DrawHeight(float low, float width) {
    // The draw covers steps of 0.01 from zero to one below the count: a width of 0.4 gives 40
    // steps, so the highest result is low + 0.39.
    const auto steps = static_cast<uint32_t>(std::lrint(100.0f * width));
    if (width < 0.01f || steps == 0) return low;
    return low + static_cast<float>(CIsaacRandom::Global().Next() % steps) * 0.01f;
}

} // namespace

// Picks the hit location first, then a height on the victim that suits it, and finally the attack
// direction from where that height falls on the attacker's own body. Without a unit or a victim
// the default strike is returned.
CUnitServer::SAttackStrike CUnitServer::ChooseAttackStrike(const CUnitOrder& order,
                                                           const CMapObject* target) {
    SAttackStrike strike;
    const CUnit* unit = Unit();
    const CUnit* victim = AsUnit(target);
    if (!unit || !victim) return strike;
    CUnitOrder scratch;
    scratch.kind = CUnitOrder::kAttack;
    scratch.value = 6;
    scratch.target.Assign(const_cast<CUnit*>(victim));
    const float distance = std::sqrt(DistanceSquaredXY(victim->GetAnimationPoint(), unit->GetPosition()));
    // Capping at the reach means the slope rule further down applies only when both the distance
    // and the reach exceed 5.
    const float u = std::min(distance, GetOrderReach(scratch));

    int32_t location = order.value;
    if (location == 6)
        location = kStrikeLocations[CIsaacRandom::Global().Next() % 20];
    else if (location < 0 || location > 6)
        location = 1;
    if (const CUnitServer* server = victim->GetServer())
        location = server->GetStats().PickHealthyHitLocation(location);
    strike.location = location;

    const CVector& here = unit->GetPosition();
    const CVector& there = victim->GetPosition();
    // Feet heights are absolute, ground plus the offset above it, so units on different ground
    // levels can be compared. The attacker spans e to e + c, the victim g to g + j.
    const float e = unit->GetGroundHeight(here.x, here.y) + here.z, c = unit->GetHeight();
    const float g = victim->GetGroundHeight(there.x, there.y) + there.z, j = victim->GetHeight();
    const float low = std::max(e, g), high = std::min(e + c, g + j);
    const bool overlap = low <= high;
    uint32_t direction = 0;
    float h = 0;
    if (overlap) {
        // Location 0 lies in the top fifth of the victim, 4 and 5 in the lowest two fifths, and
        // the others between. The band is then clipped to the heights both bodies share; if less
        // than 0.01 remains, the whole shared range is used.
        float bandLow = g + 0.4f * j, bandHigh = g + 0.8f * j;
        if (location == 0)
            bandLow = g + 0.8f * j, bandHigh = g + j;
        else if (location == 4 || location == 5)
            bandLow = g, bandHigh = g + 0.4f * j;
        bandLow = std::max(bandLow, low);
        bandHigh = std::min(bandHigh, high);
        const float s = bandHigh - bandLow >= 0.01f ? DrawHeight(bandLow, bandHigh - bandLow)
                                                    : DrawHeight(low, high - low);
        // The same height is now measured on the attacker: up to 40% of his height is low, from
        // 80% is high. With e = 1 and c = 2, a point at 1.6 is low although it may be the victim's
        // head.
        if (s >= e && s <= e + 0.4f * c)
            direction = kStrikeLow;
        else if (s >= e + 0.8f * c && s <= e + c)
            direction = kStrikeHigh;
        else
            direction = kStrikeMiddle;
        h = std::fabs(s - e + 0.7f * c);
    } else if (e > g + j) {
        direction = kStrikeLow;
        h = e - (g + j);
    } else {
        direction = kStrikeHigh;
        h = g - (e + c);
    }
    // From afar the blow's slope alone decides: steeper than 60 degrees strikes high.
    if (u > 5.0f) direction = h / u > 1.73205f ? kStrikeHigh : kStrikeMiddle;
    if (IsHuman()) {
        strike.bits = direction | kStrikeHuman;
    } else {
        const float stretch = std::bit_cast<float>(m_stats.modelValue);
        // Units that are not human choose by distance and ignore the direction. With radius 0.5,
        // stretch 0.2 and a victim's body radius of 0.4, the limit is 0.6 + 0.4 - 0.15 = 0.85.
        const bool close = unit->GetRadius() * (1.0f + stretch) + victim->GetBodyRadius() - 0.15f > distance;
        strike.bits = close ? kStrikeClose : kStrikeOther;
    }
    return strike;
}

int32_t CUnitServer::ChooseAttackAnimation(const CUnitOrder& order, const CMapObject* target,
                                           CActionSequence& sequence, int32_t& moment) {
    const SAttackStrike strike = ChooseAttackStrike(order, target);
    BuildActionAnimation(sequence, moment, CUnitOrder::kAttack, strike.bits);
    // The location is drawn at random in some cases, so the caller must use this value; choosing
    // again could give a different one.
    return strike.location;
}

// Stretches the animation to at least castTicks. Without a matching entry the list stays empty and
// the moment is 0.
void CUnitServer::BuildCastAnimation(CActionSequence& sequence, int32_t& moment, int32_t castTicks) {
    sequence.Clear();
    moment = 0;
    uint32_t mask = 0x2890000;
    if (IsHuman()) {
        const uint32_t weapon = GetWeaponBit();
        if (m_currentMode.mode == 1)
            mask = weapon | 0x28E0000;
        else
            mask = weapon | (m_currentMode.combat ? 0xD0000u : 0xC0000u) |
                   ((CIsaacRandom::Global().Next() & 1) ? 0x1800000u : 0x2800000u);
    }
    const SAnimationEntry* entry = FindEntry(mask);
    if (!entry) return;
    const auto index = static_cast<uint8_t>(entry->index);
    const int32_t l = EntryTicks(entry, entry->length), m = EntryTicks(entry, entry->moment);
    if (l >= castTicks) {
        sequence.steps.push_back({index, CActionStep::kNone, 0, 0, l, 0});
        moment = m;
        return;
    }
    // The added wait always comes before the moment. With l = 20, m = 12 and castTicks = 50, the
    // moment is 42 in both layouts: a flyer waits 30 and then plays 20, others play 12, hold for
    // 30 and finish the last 8.
    moment = m + castTicks - l;
    if (IsFlyer()) {
        sequence.steps.push_back({CActionStep::kNone, CActionStep::kNone, 0, 0, castTicks - l, 0});
        sequence.steps.push_back({index, CActionStep::kNone, 0, 0, l, 0});
        return;
    }
    sequence.steps.push_back({index, CActionStep::kNone, 0, 0, m, 0});
    sequence.steps.push_back({CActionStep::kNone, CActionStep::kNone, 0, 0, castTicks - l, 1});
    sequence.steps.push_back({CActionStep::kNone, CActionStep::kNone, 0, 0, l - m, 0});
}

// Returns false with an empty list when no transition is needed or found. Units that are not human
// have transitions only into or out of mode 4; within mode 2, a change of combat counts as a
// change.
bool CUnitServer::BuildCrossAnimation(CActionSequence& sequence, const CModeRecord& from,
                                      const CModeRecord& to) {
    sequence.Clear();
    if (!IsHuman() && from.mode != 4 && to.mode != 4) return false;
    if (from.mode == to.mode && (from.mode != 2 || from.combat == to.combat)) return false;
    uint32_t modifier = 0;
    switch (to.mode) {
    case 0:
        modifier = 0x1000000;
        break;
    case 1:
        modifier = 0xC00000;
        break;
    case 2:
        modifier = to.combat || !IsHuman() ? 0x800000 : 0x400000;
        break;
    case 4:
        modifier = 0x1400000;
        break;
    default:
        return false;
    }
    // GetModeStateBits reads the combat flag from m_currentMode, so the starting mode is swapped
    // in for the look-up. The modifier must be worked out before this, because the caller may pass
    // m_currentMode itself as the target mode.
    CModeRecord saved = m_currentMode;
    m_currentMode = from;
    const uint32_t mask = GetWeaponBit() | GetModeStateBits(from.mode) | kActionCross | modifier;
    m_currentMode = saved;
    const SAnimationEntry* entry = FindEntry(mask);
    if (!entry) return false;
    sequence.steps.push_back({static_cast<uint8_t>(entry->index), CActionStep::kNone, 0,
                              static_cast<uint8_t>(entry->length >> 24), EntryTicks(entry, entry->length),
                              0});
    return true;
}

void CUnitServer::BuildReactionAnimation(CActionSequence& sequence, uint32_t direction, bool death,
                                         bool walking) {
    sequence.Clear();
    const int32_t mode = m_currentMode.mode;
    uint32_t mask = GetWeaponBit() | GetModeStateBits(mode);
    if (IsHuman()) {
        if (death && (mode == 0 || mode == 4))
            direction = 0;
        else if (death && walking && (mode == 1 || (mask & kSwordBit)))
            direction = (CIsaacRandom::Global().Next() & 1) ? 0x800000u : 0x400000u;
        mask |= direction;
        if (!walking || mode == 0) {
            // Lying is coded as 0x30000, which contains the attack bit, so clearing that bit
            // damages the state; 0x6030000 puts it back for mode 0.
            mask = (mask & ~kStateAttack) | (mode == 0 ? 0x6030000u : 0x6000000u);
        } else if (m_currentMode.run & 1) {
            mask |= 0x2010000;
        } else {
            mask = (mask & ~kStateAttack) | 0x4000000u;
        }
    } else {
        if (walking && !death) return;
        if (direction == 0x800000u || direction == 0x400000u) mask |= direction;
        mask |= 0x6000000;
    }
    if (!death && mode == 0) return;
    mask |= death ? kActionDeath : kActionSuffer;
    const SAnimationEntry* entry = FindEntry(mask);
    // A death is worth showing even without its exact variant, so the direction bits are dropped
    // and the look-up repeated. A plain reaction is simply left out.
    if (!entry && death) entry = FindEntry(mask & ~0x1C00000u);
    if (!entry) return;
    sequence.steps.push_back({static_cast<uint8_t>(entry->index), CActionStep::kNone, 0,
                              static_cast<uint8_t>(entry->length >> 24), EntryTicks(entry, entry->length),
                              walking ? 0 : 2});
}

void CUnitServer::PlayReaction() {
    const uint32_t direction = static_cast<uint32_t>(m_reactionRequest);
    // Cleared before any of the early returns, so a request that cannot be shown is dropped and
    // not retried.
    m_reactionRequest = -1;
    const bool walking = m_activity == kFollowing;
    CActionSequence reaction;
    BuildReactionAnimation(reaction, direction, false, walking);
    if (reaction.Empty()) return;
    if (walking) {
        if (!m_sequence.Empty() && (m_sequence.steps.front().entry != CActionStep::kNone) &&
            (m_sequence.steps.front().entry < 254)) {
            // Unit() cannot be null here: without a unit no entry is found, and the empty reaction
            // has already returned.
            const SAnimationEntry* playing = Unit()->GetAnimationEntry(m_sequence.steps.front().entry);
            if (playing && (playing->stateMask & kActionMask) == kActionCross) return;
        }
        const CActionSequence& walk = GetWalkSequence();
        // The reaction takes only the upper body, and the legs keep the walk cycle. Only the
        // endless walk step is appended, so the walk's start stage is not played again.
        if (!walk.Empty()) reaction.steps.front().second = walk.steps.back().second;
        for (const CActionStep& step : walk.steps)
            if (step.duration == -1) reaction.steps.push_back(step);
        SetSequence(reaction);
        return;
    }
    // Between blows a reaction must not delay the next attack: at tick 100, with a reaction of 15
    // and the next attack at 110, it is skipped.
    if (m_currentOrder.kind == CUnitOrder::kAttack && m_activity == kIdle &&
        Now() + reaction.GetLength() > m_nextAttackTick)
        return;
    m_interrupted = 1;
    // Must come before SetSequence, which overwrites m_sequence. The copy keeps its original start
    // tick.
    m_savedSequence = m_sequence;
    SetSequence(reaction);
    m_waitTick = 1;
}
