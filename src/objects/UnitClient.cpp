/*
 * Drives what the client shows of a unit: its animation clock, movement pose, weapon figures, fade
 * and tint, and the combat values the interface reads. Segment does the work of one tick, while
 * AdvanceAnimation carries pose and animation on to a given time, measured from m_baseTime.
 * StartAction sets that base time, so a new action has to pass through it before it is advanced.
 * Weapon ids live in m_weaponIds, but the figures on the model follow m_shownWeapon, which
 * SelectWeapon keeps in step. The world is reached through Host and Services, built on first use
 * from m_owner and dropped in Destroy.
 */
#include "objects/UnitClient.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ai/GameRules.h"
#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "core/VariableTable.h"
#include "effects/EffectManager.h"
#include "effects/Prints.h"
#include "figures/Animation.h"
#include "figures/Figure.h"
#include "figures/FigureManager.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemLooks.h"
#include "net/Player.h"
#include "objects/AnimationDatabase.h"
#include "objects/MapObject.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "render/Terrain.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"
#include "world/BaseWorld.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr int32_t kNaturalWeapon = 8;
// An action variant with this value names no animation entry. It asks for a stance that fits the
// weapon in hand, see ChooseWeaponStance.
constexpr uint8_t kStanceVariant = 254;
// Longest stretch of time one call of AdvanceAnimation plays, before its random addition of up to
// 100.
constexpr float kMaxAnimationStep = 500.0f;
// One fifteenth per tick, so a fade level of 0 climbs to 1 in about 15 ticks.
constexpr float kFadeStep = 0.06666667f;
// Objects the interface draws by itself keep the pose they were given.
constexpr uint32_t kFixedPose = ObjectFlag::kChoosingTarget;
constexpr const char* kArrowPart = "rh3.arrow00";

// An id packs two 16-bit halves, and 0xFFFF in either one marks it as empty. 0x0003FFFF is refused
// although it is not -1.
bool IsValidItemId(int32_t id) {
    const auto bits = static_cast<uint32_t>(id);
    return id != -1 && (bits >> 16) != 0xFFFF && (bits & 0xFFFF) != 0xFFFF;
}

// Weapon figure part names of an id, none for an invalid one.
CStringArray WeaponParts(int32_t id) {
    CStringArray parts;
    if (id != -1 && (static_cast<uint32_t>(id) >> 16) != 0xFFFF)
        GetWeaponModelPartsById(static_cast<uint32_t>(id), parts);
    return parts;
}

} // namespace

CUnitClientSpecific::~CUnitClientSpecific() {
    m_speech.clear();
    m_mouthTexture.Reset();
    m_firstMarker.Reset();
    m_secondMarker.Reset();
}

CUnit* CUnitClientSpecific::Unit() const {
    return AsUnit(m_owner);
}

CClientPartHost* CUnitClientSpecific::Host() {
    // A host set in m_host wins. Otherwise one is built for the current owner and kept, so m_owner
    // must be set before the first call.
    if (m_host) return m_host;
    if (!m_worldHost) m_worldHost = MakeWorldClientPartHost(m_owner);
    return m_worldHost.get();
}

CUnitClientServices* CUnitClientSpecific::Services() {
    if (m_services) return m_services;
    // Built once and kept until Destroy. If the owner has no manager at the first call, the
    // services stay without a world until then.
    if (!m_worldServices) m_worldServices = MakeWorldUnitClientServices(m_owner);
    return m_worldServices.get();
}

bool CUnitClientSpecific::IsHuman() const {
    return m_owner && m_owner->GetCreationKey() == CMapObjectManager::kHuman;
}

bool CUnitClientSpecific::IsFrozen() const {
    return m_owner && (m_owner->GetFlags() & ObjectFlag::kFrozen);
}

const CUnitModelRecord* CUnitClientSpecific::GetModelRecord() const {
    const CUnit* unit = Unit();
    return unit ? unit->GetModelRecord() : nullptr;
}

const void* CUnitClientSpecific::GetMoveCommand() {
    CUnit* unit = Unit();
    // The pointer leads into the unit itself, so it is good only while the unit lives.
    return unit ? &unit->GetMoveCommand() : nullptr;
}

int CUnitClientSpecific::Create() {
    m_firstMarker.Reset();
    m_secondMarker.Reset();
    m_lastEventTime = 0;
    m_lastEventEntry = nullptr;
    m_baseTime = 0;
    m_weaponFiguresHidden = m_arrowHidden = false;
    // The first direction that arrives is taken over at once, so a new unit does not turn slowly
    // from its default heading.
    m_snapHeading = true;
    // Until UpdateMovementPose sets this, ApplyMovement leaves the position alone.
    m_commandReceived = false;
    m_hitTintCountdown = 0;
    m_previousFootprint = m_footprintCountdown = -1;
    m_idleSound = m_exclusiveSound = -1;
    m_lastSpeechRecord = nullptr;
    m_lastSpeechTime = 0;
    m_speech.clear();
    // -1 marks an empty slot in both id arrays; the searches and the any_of tests below rely on
    // it.
    m_armourIds.fill(-1);
    m_weaponIds.fill(-1);
    m_shownWeapon = -1;
    m_mouthTexture.Reset();
    m_talking = false;
    m_mouthCountdown = m_mouthFrame = 0;
    m_mouthCopies = 0;
    m_owner = nullptr;
    return 1;
}

void CUnitClientSpecific::Destroy() {
    // The markers go first: stopping them needs Host, which is built from m_owner and released
    // further down.
    SetMarkerEffects(nullptr, nullptr);
    ReleaseMouthTexture();
    m_speech.clear();
    m_owner = nullptr;
    m_worldHost.reset();
    m_worldServices.reset();
}

void CUnitClientSpecific::SetMarkerEffects(CParticle* first, CParticle* second) {
    // Particles held so far are stopped before the references change, so passing in one that is
    // already held stops it too. Two nulls simply end both effects.
    for (CObjectRef* held : {&m_firstMarker, &m_secondMarker})
        if (auto* particle = static_cast<CParticle*>(held->Get())) Host()->StopParticle(particle);
    m_firstMarker.Assign(first);
    m_secondMarker.Assign(second);
}

CParticle* CUnitClientSpecific::GetFirstMarker() const {
    return static_cast<CParticle*>(m_firstMarker.Get());
}

CParticle* CUnitClientSpecific::GetSecondMarker() const {
    return static_cast<CParticle*>(m_secondMarker.Get());
}

// --- the tick ---

int CUnitClientSpecific::Segment() {
    CUnit* unit = Unit();
    if (!unit) return 1;
    // Moving the command's time along with the clock keeps the unit at the same point of its path
    // while the hold lasts.
    if (unit->GetMovementHoldMode() == 1) unit->GetMoveCommand().ShiftTime(1);
    // In the same way the start slides forward with each tick, so the action's age does not grow
    // while its clock is held.
    if (unit->GetAnimationClockMode() == 1) unit->SetActionStartTick(unit->GetActionStartTick() + 1);

    CAnimationSystem2* animation = unit->GetAnimationSystem();
    const SAnimationEntry* entry = animation ? animation->GetCurrentEntry() : nullptr;
    // The low 15 bits of the mask stand for weapons. An entry with none of them set plays without
    // the weapon figures, and the next entry that has one brings them back.
    if (entry) SetWeaponFiguresHidden((entry->stateMask & 0x7FFF) == 0);

    // Bits 15 to 17 hold a small state number: a mask of 0x30000 gives 6. No entry at all also
    // counts as still, and kind 9 is kept out of the rule.
    bool still = !entry || (((entry->stateMask >> 15) & 7) == 6 && entry->GetKind() != 9);
    if (!still && unit->IsDead()) {
        // The still threshold counts from the action's start.
        still = Services()->GetTick() > unit->GetActionStartTick() + kDownStillTicks;
    }
    unit->SetFlags(still ? unit->GetFlags() | ObjectFlag::kReplicated
                         : unit->GetFlags() & ~ObjectFlag::kReplicated);

    // The present level is applied before it is raised, so the first tick of a fade shows the
    // level it started from.
    if (unit->GetFadeLevel() < 1.0f) {
        ApplyFade();
        unit->SetFadeLevel(std::min(1.0f, unit->GetFadeLevel() + kFadeStep));
    }
    // The tint is switched off once, on the tick where the count goes from 1 to 0. A count of 0
    // means no tint is running, so later ticks leave the highlight alone.
    if (m_hitTintCountdown > 0 && --m_hitTintCountdown == 0) SetHitTint(false);
    if (m_talking) {
        if (m_mouthCountdown > 0) {
            --m_mouthCountdown;
        } else {
            // The pause is 2 to 9 ticks. A draw of 16384 gives 4 and so a pause of 6; the largest
            // draw, 32767, gives 8, which the modulo turns into 0.
            m_mouthCountdown = 2 + CrtRand() * 8 / 32767 % 8;
            if (m_mouthFrame == 1)
                DrawMouthClosed(false);
            else
                DrawMouthOpen(false);
        }
    }
    UpdateArrow();
    ProcessAnimationEvents();
    StepSpeech();
    // Adds at most one stance per tick and stops at three waiting entries, so the animation does
    // not run dry and the queue does not grow without end.
    if (unit->GetActionVariant() == kStanceVariant && animation && animation->GetQueue().size() < 3)
        ChooseWeaponStance(false);
    return 1;
}

int CUnitClientSpecific::OnModelRefreshed() {
    ApplyFade();
    return 1;
}

void CUnitClientSpecific::ResetFade() {
    // The restarted level is pushed to the 3D part right away instead of waiting for the next
    // tick.
    if (CUnit* unit = Unit()) unit->RestartFadeIn();
    ApplyFade();
}

void CUnitClientSpecific::ApplyFade() {
    const CUnit* unit = Unit();
    // The fade belongs to the client's 3D part; with a part of another kind, or none, the call
    // does nothing.
    if (auto* part = unit ? dynamic_cast<CObject3DClientSpecific*>(unit->GetSpecificPart()) : nullptr)
        part->SetFade(unit->GetFadeLevel());
}

void CUnitClientSpecific::SetHitTint(bool on) {
    if (CObject3DSpecific* part = m_owner ? m_owner->GetSpecificPart() : nullptr) part->SetHighlight(on);
}

void CUnitClientSpecific::OnOwnerChanged(CBaseObject* player) {
    // The player is only tested for null. The light takes its colour and radius from the settings,
    // whoever the player is.
    if (!player || !m_owner) return;
    auto* mapPart = dynamic_cast<CMapObjectClientSpecific*>(Unit() ? Unit()->GetMapPart() : nullptr);
    if (!mapPart) return;
    const CSettings& settings = GetSettings();
    mapPart->CreateLight({settings.heroLightRed, settings.heroLightGreen, settings.heroLightBlue, 1.0f},
                         settings.heroLightRadius, false);
}

// --- actions and animation ---

void CUnitClientSpecific::StartAction(int32_t tick) {
    CUnit* unit = Unit();
    if (!unit || IsFrozen()) return;
    CAnimationSystem2* animation = unit->GetAnimationSystem();
    // Entries queued for the previous action would otherwise play after the new one.
    if (animation) animation->GetQueue().clear();
    if (unit->GetActionVariant() == kStanceVariant) {
        ChooseWeaponStance(true);
    } else if (animation) {
        const uint8_t action = unit->GetAction(), variant = unit->GetActionVariant();
        const SAnimationEntry* actionEntry =
            action == CUnit::kNoAction ? nullptr : unit->GetAnimationEntry(action);
        const SAnimationEntry* variantEntry =
            variant == CUnit::kNoAction ? nullptr : unit->GetAnimationEntry(variant);
        // The action plays first and the variant follows it. When the action has no entry the
        // variant starts at once, and when neither has one the current animation goes on.
        if (actionEntry) {
            animation->SetAnimation(actionEntry);
            if (variantEntry) animation->QueueAnimation(variantEntry);
        } else if (variantEntry) {
            animation->SetAnimation(variantEntry);
        }
    }
    const int64_t start = unit->GetActionStartTick();
    // The action may have begun before the client heard of it. With a start of 90 and a tick of
    // 100, elapsed is 11 and the base time becomes 101. The 64-bit sum keeps large ticks from
    // overflowing.
    const int64_t elapsed = int64_t{tick} + 1 - start;
    if (elapsed > 0 && animation) {
        m_baseTime = static_cast<float>(start + elapsed);
        animation->Advance(static_cast<float>(elapsed));
        // The event mark moves to the point reached, so UpdateArrow does not react to frames the
        // catch-up skipped over.
        m_lastEventTime = animation->GetTime();
        m_lastEventEntry = animation->GetCurrentEntry();
    } else {
        // The action lies in the future. Until that time AdvanceAnimation gets a negative delta
        // and only keeps the unit on the ground.
        m_baseTime = static_cast<float>(start);
    }
}

// Builds a mask from the weapon type and looks up a fitting entry. Replace starts it now,
// otherwise it waits in the queue. When nothing fits, the running animation stays.
void CUnitClientSpecific::ChooseWeaponStance(bool replace) {
    CUnit* unit = Unit();
    if (!unit || IsFrozen()) return;
    uint32_t bits = 0;
    const int32_t id = CurrentWeaponId();
    if (id != -1) {
        const int32_t type = (static_cast<uint32_t>(id) >> 16) == 0xFFFF ? -1 : GetWeaponTypeById(id);
        // Type 3 sets bit 3, the value 8. Types outside 0 to 31 give no bit, because a shift by
        // such a count is undefined.
        bits = type >= 0 && type < 32 ? 1u << type : 0;
    } else {
        const uint8_t natural = unit->GetPackedStats().GetByte(CPackedUnitStats::kNaturalWeaponType);
        // With empty hands the natural weapon type from the unit's stats takes the place of the
        // weapon type; values above 6 give no bit.
        bits = natural > 6 ? 0 : 1u << natural;
    }
    // Units that are not human search with bit 16 set as well, so type 3 asks for 0x80590008 where
    // a human asks for 0x80580008.
    if (!IsHuman()) bits += 0x10000;
    const SAnimationEntry* entry = unit->FindAnimationWithFallback(bits | 0x80580000u, true);
    CAnimationSystem2* animation = unit->GetAnimationSystem();
    if (!entry || !animation) return;
    if (replace)
        animation->SetAnimation(entry);
    else
        animation->QueueAnimation(entry);
}

void CUnitClientSpecific::AdvanceAnimation(float time) {
    CUnit* unit = Unit();
    if (!unit) return;
    float delta = time - m_baseTime;
    if (delta < 0) {
        CVector position = unit->GetPosition();
        // Height is refreshed even while waiting, and the base time stays as it is, so the wait
        // ends at the planned moment.
        position.z = unit->GetGroundHeight(position.x, position.y) + unit->GetHeightOffset();
        unit->SetPosition(position);
        if (unit->GetManager() && unit->QueryWorld()) unit->QueryWorld()->MoveInGrid(unit, position);
        return;
    }
    // After a long gap the step becomes 500 to 600. The random part makes units capped in the same
    // frame advance by different amounts. The base time still moves to the full time, so the rest
    // of the gap is dropped and not made up later.
    if (delta > kMaxAnimationStep)
        delta = kMaxAnimationStep + static_cast<float>(CIsaacRandom::Global().Next() % 101);
    m_baseTime = time;
    if (auto* part = dynamic_cast<CObject3DClientSpecific*>(unit->GetSpecificPart())) {
        if (unit->IsTransparent()) part->PulseOpacity(delta);
        if (unit->GetFlags() & ObjectFlag::kGlowing) part->PulseGlow(delta);
    }
    // Movement comes before the animation step because it sets the animation speed to match the
    // pace.
    if (unit->GetMovementHoldMode() == 0)
        ApplyMovement(time, delta);
    else
        unit->SetAnimationSpeed(1.0f);
    const int32_t clock = unit->GetAnimationClockMode();
    if (clock == 2) delta *= unit->CMapObject::GetAnimationSpeed();
    // Clock mode 1 holds the animation, mode 2 scales the step by the speed, and other modes play
    // the step unscaled.
    if (clock != 1)
        if (CAnimationSystem2* animation = unit->GetAnimationSystem()) animation->Advance(delta);
}

void CUnitClientSpecific::UpdateMovementPose() {
    m_commandReceived = true;
    // A delta of 0 places the unit at once but does not turn it gradually; only a pending snap or
    // a frozen unit takes the new heading here.
    ApplyMovement(m_baseTime, 0);
}

void CUnitClientSpecific::ApplyMovement(float time, float delta) {
    CUnit* unit = Unit();
    if (!unit || (unit->GetFlags() & kFixedPose)) return;
    CBaseWorld* world = unit->GetManager() ? unit->QueryWorld() : nullptr;
    CMoverState state;
    // A unit the client made itself has no command: it stays where it was put.
    if (m_commandReceived) {
        unit->GetMover().Evaluate(world, unit->GetMoveCommand(), time, state);
        // Command coordinates count half units, so an x of 101 lies at 50.5. The height is read at
        // the new spot, and the grid is told after the position is set.
        CVector position{state.x * 0.5f, state.y * 0.5f, 0};
        position.z = unit->GetGroundHeight(position.x, position.y) + unit->GetHeightOffset();
        unit->SetPosition(position);
        if (world) world->MoveInGrid(unit, position);
    } else {
        // With no direction the heading below stays untouched.
        state.directionX = state.directionY = 0;
    }

    const float dx = state.directionX, dy = state.directionY;
    const bool hasDirection = dx != 0 || dy != 0;
    // A standing unit has no direction, so the snap stays pending until one arrives. Frozen units
    // skip the smooth turn altogether.
    if (m_snapHeading || IsFrozen()) {
        if (hasDirection) {
            unit->SetHeading(dx, dy);
            m_snapHeading = false;
        }
    } else if (delta > 0 && hasDirection) {
        // The model faces against its Y axis, hence the minus signs.
        const CVector axis = unit->m_localOrientation.GetAxisY();
        float current = std::atan2(-axis.y, -axis.x);
        float target = std::atan2(dy, dx);
        constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
        // Brings both angles within half a turn so the unit takes the short way round. From 3.0 to
        // -3.0 the target becomes about 3.28, a turn of 0.28 instead of 6.
        while (std::fabs(current - target) > 3.1416f) {
            if (current < target)
                current += kTwoPi;
            else
                target += kTwoPi;
        }
        // The remaining angle shrinks exponentially: a delta of 1 leaves about 74 percent of it,
        // and two steps of 0.5 leave the same, so the turn does not depend on the frame rate.
        const float k = std::exp(-0.3f * delta);
        const float angle = target * (1 - k) + current * k;
        unit->SetHeading(std::cos(angle), std::sin(angle));
    }

    CAnimationSystem2* animation = unit->GetAnimationSystem();
    const SAnimationEntry* entry = animation ? animation->GetCurrentEntry() : nullptr;
    float factor = 1.0f;
    // Entries with travel play in proportion to the ground covered, so feet keep pace with the
    // movement. With direction length 1, speed 2, travel 3 and size factor 1 the result is 5. The
    // test for 0 also guards the division.
    if (entry && entry->travel != 0) {
        const float length = std::sqrt(dx * dx + dy * dy + state.directionZ * state.directionZ);
        factor =
            length * state.speed * 15.0f / (2.0f * entry->travel * unit->GetSizeFactor(unit->m_morph[2]));
    } else if (entry) {
        factor = unit->GetAnimationSpeed(entry);
    }
    unit->SetAnimationSpeed(factor);
}

// --- weapons ---

int32_t CUnitClientSpecific::CurrentWeaponId() const {
    const CUnit* unit = Unit();
    const int32_t slot = unit ? unit->GetCurrentWeaponSlot() : -1;
    // A slot of -1 or past the array reads as no weapon.
    return slot >= 0 && slot < static_cast<int32_t>(kWeaponSlots) ? m_weaponIds[static_cast<size_t>(slot)]
                                                                  : -1;
}

void CUnitClientSpecific::SetFigureHidden(CFigure* figure, bool hidden) {
    if (!figure) return;
    figure->SetFlags(hidden ? figure->GetFlags() | CFigure::kFlagHidden
                            : figure->GetFlags() & ~CFigure::kFlagHidden);
}

int CUnitClientSpecific::SelectWeapon(int32_t slot) {
    CUnit* unit = Unit();
    if (!unit) return 0;
    // The figures shown are those of the weapon last selected, even when the ids
    // changed under the same slot since.
    const int32_t oldId = m_shownWeapon;
    // Any slot outside the array puts the weapon away: the old parts go and nothing is loaded.
    const int32_t newId =
        slot >= 0 && slot < static_cast<int32_t>(kWeaponSlots) ? m_weaponIds[static_cast<size_t>(slot)] : -1;
    CModelRecord* model = nullptr;
    (void)unit->FindOwnModel(model); // without its model record the parts are found by their files
    if (oldId != -1)
        for (const std::string& name : WeaponParts(oldId)) unit->RemoveFigureByName(name);
    unit->SetCurrentWeaponSlot(slot);
    m_shownWeapon = newId;
    // The new parts count as shown. If the running animation hides weapons, the next Segment hides
    // them again; a flag left at true would make it return early.
    m_weaponFiguresHidden = false;
    if (newId != -1) {
        // A part not loaded is told by the figure loader; the weapon shows without it.
        for (const std::string& name : WeaponParts(newId)) (void)LoadPart(name, model);
        m_arrowHidden = false;
        if (GetWeaponTypeById(newId) == kBowType)
            if (CFigure* arrow = unit->FindPart(kArrowPart)) {
                // A bow is drawn without its arrow until UpdateArrow sees the nock frame.
                SetFigureHidden(arrow, true);
                m_arrowHidden = true;
            }
    }
    OnWeaponChanged();
    return 1;
}

void CUnitClientSpecific::SetWeaponFiguresHidden(bool hidden) {
    CUnit* unit = Unit();
    // Runs from every tick, so an unchanged state returns before any part is looked up.
    if (!unit || hidden == m_weaponFiguresHidden) return;
    for (const std::string& name : WeaponParts(m_shownWeapon)) SetFigureHidden(unit->FindPart(name), hidden);
    // The arrow's flag follows the whole weapon. Showing a bow again marks the arrow as shown, and
    // UpdateArrow later in the same tick can hide it if the entry does not use it.
    m_weaponFiguresHidden = m_arrowHidden = hidden;
}

void CUnitClientSpecific::HideArrow() {
    CUnit* unit = Unit();
    if (!unit || m_arrowHidden) return;
    if (m_shownWeapon == -1 || GetWeaponTypeById(m_shownWeapon) != kBowType) return;
    if (CFigure* arrow = unit->FindPart(kArrowPart)) {
        SetFigureHidden(arrow, true);
        m_arrowHidden = true;
    }
}

void CUnitClientSpecific::UpdateArrow() {
    CUnit* unit = Unit();
    if (!unit || !IsHuman()) return;
    CAnimationSystem2* animation = unit->GetAnimationSystem();
    const SAnimationEntry* entry = animation ? animation->GetCurrentEntry() : nullptr;
    // Only entries with bit 0 set handle the arrow; under all others it stays hidden.
    if (!entry || !(entry->flags & 1)) {
        HideArrow();
        return;
    }
    const float t = animation->GetTime(), t0 = m_lastEventTime;
    if (t == t0) return;
    // The interval is open at the start and closed at the end, so a frame counts once. Going from
    // 10 to 12.5 passes frame 12 but not 10, which belonged to the step before.
    const auto passes = [&](uint32_t frame) {
        const auto f = static_cast<float>(frame);
        return t0 < f && f <= t;
    };
    if (passes(entry->nockFrame)) {
        if (m_arrowHidden && m_shownWeapon != -1 && GetWeaponTypeById(m_shownWeapon) == kBowType) {
            SetFigureHidden(unit->FindPart(kArrowPart), false);
            m_arrowHidden = false;
        }
    } else if (passes(entry->releaseFrame)) {
        HideArrow();
    }
}

// Looks up the node named for the weapon in hand, or baserh3 when there is no weapon or no name.
// On false the point is left unwritten.
bool CUnitClientSpecific::GetLaunchNodePoint(CVector& point) const {
    const CUnit* unit = Unit();
    CAnimationSystem2* animation = unit ? unit->GetAnimationSystem() : nullptr;
    if (!animation) return false;
    const int32_t id = CurrentWeaponId();
    std::string name = id != -1 ? GetWeaponLaunchNodeName(static_cast<uint32_t>(id)) : std::string();
    if (name.empty()) name = "baserh3";
    const CAnimationNode* node = animation->FindNode(name);
    if (!node) return false;
    point = node->m_position;
    return true;
}

// --- equipment ids ---

void CUnitClientSpecific::SetArmourIds(const int32_t* ids, int32_t count) {
    // Old armour is taken off type by type through OnItemRemoved, and new ids go through
    // OnItemEquipped, so replacing the list follows the same path as single changes.
    for (size_t type = 0; type < kArmourTypes; ++type) OnItemRemoved(static_cast<int32_t>(type));
    m_armourIds.fill(-1);
    const int32_t used = std::clamp(count, 0, static_cast<int32_t>(kArmourTypes));
    for (int32_t i = 0; ids && i < used; ++i) OnItemEquipped(ids[i]);
}

void CUnitClientSpecific::SetWeaponIds(const int32_t* ids, int32_t count) {
    m_weaponIds.fill(-1);
    const int32_t used = std::clamp(count, 0, static_cast<int32_t>(kWeaponSlots));
    // Invalid ids take no slot, so later ones move up: 5, -1, 7 fills slots 0 and 1. The figures
    // do not change until SelectWeapon is called.
    for (int32_t i = 0; ids && i < used; ++i) AddWeaponId(ids[i]);
}

bool CUnitClientSpecific::AddWeaponId(int32_t id) {
    if (!IsValidItemId(id)) return false;
    const auto free = std::ranges::find(m_weaponIds, -1);
    if (free == m_weaponIds.end()) return false;
    *free = id;
    return true;
}

bool CUnitClientSpecific::RemoveWeaponId(int32_t id) {
    const auto held = std::ranges::find(m_weaponIds, id);
    // Only the first match is emptied, and the other weapons keep their slots, so a selected slot
    // number still means the same weapon.
    if (held == m_weaponIds.end()) return false;
    *held = -1;
    return true;
}

bool CUnitClientSpecific::HasAccessoryArmour() {
    // The first three armour types cover the body; those from index 3 on are accessories.
    return std::any_of(m_armourIds.begin() + 3, m_armourIds.end(), [](int32_t id) { return id != -1; });
}

bool CUnitClientSpecific::HasBodyArmour() {
    return std::any_of(m_armourIds.begin(), m_armourIds.begin() + 3, [](int32_t id) { return id != -1; });
}

// --- values shown by the interface ---

int32_t CUnitClientSpecific::GetLevel() {
    const CUnit* unit = Unit();
    if (!unit) return 0;
    const CGameRules& rules = GetGameRules();
    const double experience = unit->GetPackedStats().GetExperience();
    // The logarithm of no experience has no level: such a unit counts as level 0.
    if (experience <= 0 || rules.considerModifier <= 0 || rules.considerLogBase <= 0 ||
        rules.considerLogBase == 1)
        return 0;
    // Each level multiplies the needed experience by the base. With modifier 100 and base 2, 800
    // gives 3. The result is rounded to the nearest level, and experience below the modifier gives
    // a negative one for bases above 1.
    return static_cast<int32_t>(std::lrint(std::log(experience / rules.considerModifier) /
                                           std::log(static_cast<double>(rules.considerLogBase))));
}

// The record must point to a CAttackInfo. Weapon values count in full only for a hero; other units
// fight with their natural values and take just type and damage kind from a weapon.
int CUnitClientSpecific::GetAttackInfo(void* record) {
    auto* info = static_cast<CAttackInfo*>(record);
    const CUnit* unit = Unit();
    if (!info || !unit) return 0;
    const CPackedUnitStats& stats = unit->GetPackedStats();
    const int32_t id = CurrentWeaponId();
    const bool hero = IsNameObjectId(unit->GetKey());
    const bool weapon = id != -1 && (static_cast<uint32_t>(id) >> 16) != 0xFFFF;
    const auto bits = static_cast<uint32_t>(id);
    if (hero && weapon) {
        info->weaponType = GetWeaponTypeById(bits);
        info->damageKind = GetWeaponDamageKindById(bits);
        const CWeaponPrototype* prototype = GetItemDatabase().GetWeapon(bits >> 16);
        // The comparison value is the prototype's tag-8 value.
        info->comparison = prototype ? prototype->weight : 0.0f;
        info->minDamage = GetWeaponDamageMinById(bits);
        info->maxDamage = GetWeaponDamageMaxById(bits);
        const float skill = stats.GetWeaponSkill(info->weaponType, prototype);
        // The same skill is added to attack and defence, and the fraction is dropped after the
        // sum.
        info->attack = static_cast<int32_t>(GetWeaponAttackById(bits) + skill);
        info->defence = static_cast<int32_t>(GetWeaponDefenseById(bits) + skill);
    } else {
        info->minDamage = stats.GetByte(CPackedUnitStats::kNaturalDamage);
        // The second byte is a range on top of the minimum: bytes 3 and 4 mean damage from 3 to 7.
        info->maxDamage = static_cast<float>(stats.GetByte(CPackedUnitStats::kNaturalDamage) +
                                             stats.GetByte(CPackedUnitStats::kNaturalDamage + 1));
        info->attack = stats.GetByte(CPackedUnitStats::kNaturalCombat + 1);
        info->defence = stats.GetByte(CPackedUnitStats::kNaturalCombat + 3);
        info->comparison = stats.GetByte(CPackedUnitStats::kNaturalCombat + 4);
        info->weaponType = kNaturalWeapon;
        info->damageKind = 0;
        if (const CUnitModelRecord* model = GetModelRecord()) {
            // The damage kind is the index of the first value that is not zero: 0, 0, 2 gives kind
            // 2. If all are zero it stays 0.
            const auto found =
                std::ranges::find_if(model->naturalDamage, [](float value) { return value != 0; });
            if (found != model->naturalDamage.end())
                info->damageKind = static_cast<int32_t>(found - model->naturalDamage.begin());
        }
        if (weapon) {
            info->weaponType = GetWeaponTypeById(bits);
            info->damageKind = GetWeaponDamageKindById(bits);
        }
    }
    if (info->weaponType == kBowType || info->weaponType == kCrossbowType) info->defence = 0;
    const float factor = GetAttackEffectFactor(unit);
    // However low the factor, damage stays at least 1: a minimum of 2 at factor 0.25 would be 0.5
    // and is raised.
    info->minDamage = std::max(1.0f, info->minDamage * factor);
    info->maxDamage = std::max(1.0f, info->maxDamage * factor);
    info->spread = stats.GetByte(CPackedUnitStats::kNaturalCombat + 2);
    // Difficulty scales attack and defence of units that are not heroes, dropping fractions: 7 at
    // 1.5 becomes 10.
    if (!hero) {
        const CGameRules& rules = GetGameRules();
        const int32_t difficulty = CGameRules::DifficultyInEffect();
        info->attack = static_cast<int32_t>(static_cast<float>(info->attack) * rules.GetAttack(difficulty));
        info->defence =
            static_cast<int32_t>(static_cast<float>(info->defence) * rules.GetDefence(difficulty));
    }
    return 1;
}

// --- the client world's services ---

namespace {

// Passes a unit's requests on to the client world. Without a world, queries return neutral values
// and effects do nothing. The world is borrowed, so it must outlive this object.
class CWorldUnitClientServices : public CUnitClientServices {
public:
    explicit CWorldUnitClientServices(CWorldClient* world) : m_world(world) {}

    int32_t GetStepClass(float x, float y) override {
        CTerrain* terrain = m_world ? m_world->GetTerrain() : nullptr;
        return terrain && terrain->IsLoaded() ? terrain->GetSurfaceAt(x, y) : -1;
    }
    float GetBridgeRise(float x, float y) override {
        // The rise is the gap between the two heights: 10.5 with bridges over ground at 8 gives
        // 2.5.
        return m_world ? m_world->GetGroundHeightWithBridges(x, y) - m_world->GetGroundHeight(x, y) : 0.0f;
    }
    void ShakeCamera(const CVector& at, float duration, float amplitude, float decay) override {
        if (CCamera* camera = m_world ? m_world->GetCamera() : nullptr)
            camera->AddShake(at, duration, amplitude, decay);
    }
    int32_t AddFootprint(const CVector& at, float width, float length, float angle, int32_t kind,
                         float strength, bool shown, int32_t previous) override {
        return m_world ? m_world->AddFootPrint(at.x, at.y, width, length, angle, static_cast<uint32_t>(kind),
                                               strength, shown, previous)
                       : -1;
    }
    void AddBloodPrint(const CVector& at, float size, float length, int32_t variant, int32_t flag) override {
        if (m_world)
            m_world->AddBloodPrint(at, size, length, static_cast<uint32_t>(variant), flag != 0 ? 1 : 0);
    }
    void SetServerUnitSpeaking(int32_t key, bool speaking) override {
        // Reaches the server's own unit with the same key, which works only when the client world
        // has a server world at hand; otherwise nothing is marked.
        CWorldServer* server = m_world ? m_world->GetServerWorld() : nullptr;
        CMapObjectManager* objects = server ? server->GetMapObjectManager() : nullptr;
        CBaseObject* unit = objects ? objects->FindInstant(key) : nullptr;
        if (!unit) return;
        const uint32_t flags = unit->GetFlags();
        unit->SetFlags(speaking ? flags | ObjectFlag::kSpeaking : flags & ~ObjectFlag::kSpeaking);
    }
    int32_t GetTick() override { return m_world ? m_world->GetTickCounter() : 0; }
    int32_t GetLocalPlayerMode() override {
        const CPlayer* player = m_world ? m_world->GetLocalPlayer() : nullptr;
        return player ? player->GetScreenMode() : 0;
    }
    // Speech records are the acknowledgement database's entries.
    std::string GetSpeechSample(const void* record) override {
        return record ? static_cast<const CAckEntry*>(record)->sound : std::string();
    }
    CTextureManager* GetTextures() override { return m_world ? m_world->GetTextureManager() : nullptr; }

private:
    CWorldClient* m_world;
};

} // namespace

std::unique_ptr<CUnitClientServices> MakeWorldUnitClientServices(CObject3D* owner) {
    // An owner without a manager, or in a world that is not a client world, still gets a usable
    // object, one that answers with the neutral values.
    auto* world = owner && owner->GetManager() ? dynamic_cast<CWorldClient*>(owner->QueryWorld()) : nullptr;
    return std::make_unique<CWorldUnitClientServices>(world);
}
