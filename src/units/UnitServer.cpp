#include "units/UnitServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "ai/SenseSystem.h"
#include "ai/UnitMover.h"
#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "figures/Animation.h"
#include "game/HeroRecord.h"
#include "items/Item.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "units/UnitServerHelpers.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

constexpr uint32_t kStateAttack = 0x10000, kStateWarry = 0x20000, kStateLie = 0x30000, kStateHold = 0x8000;
constexpr uint32_t kActionSpecial = 0x40000, kActionRun = 0x100000, kActionWalk = 0x140000,
                   kActionDeath = 0x1C0000, kActionSuffer = 0x200000, kActionCross = 0x240000;
constexpr uint32_t kActionMask = 0x3C0000;
constexpr uint32_t kStageStart = 0x40000000, kStageCycle = 0x80000000;
constexpr uint32_t kIdleStayCycle = 0x80580000;
constexpr uint32_t kSwordBit = 1;

uint32_t Isaac() {
    return CIsaacRandom::Global().Next();
}

float DistanceSquared2D(const CVector& a, const CVector& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

float DistanceSquared3D(const CVector& a, const CVector& b) {
    const CVector d = a - b;
    return d.Dot(d);
}

using unit_server::HalfOf;
using unit_server::ServerOf;

// The grid class of a height x for a unit of width w.
int16_t ClassForHeight(float w, float x) {
    if (w > 1.5f) return 7;
    if (w > 0.85f) return x > 1.7f ? 6 : 5;
    if (x < 0.6f) return 1;
    if (x < 1.2f) return 2;
    if (x < 1.9f) return 3;
    return 4;
}

// Takes a unit out of the object grid for the scope and puts it back.
class CGridLift {
public:
    CGridLift(CAIMap* map, CUnit* unit) : m_map(map), m_unit(unit) {
        m_filed = m_map && m_unit && m_map->GetObjectGrid().Remove(m_unit);
    }
    ~CGridLift() {
        if (m_filed) m_map->GetObjectGrid().Insert(m_unit);
    }
    CGridLift(const CGridLift&) = delete;
    CGridLift& operator=(const CGridLift&) = delete;

private:
    CAIMap* m_map;
    CUnit* m_unit;
    bool m_filed = false;
};

// Whether the unit could step onto the cell once out of the object grid. Crowded units
// ask this every tick: one filed where it stands with its presence unchanged is answered
// from the presence layers, and only moved to the back of its grid cell's list, where
// taking it out and back would put it. Debug builds take it out as well and compare.
bool CanStepLifted(CAIMap& map, CUnit& unit, int32_t column, int32_t row) {
    CObjectGrid& grid = map.GetObjectGrid();
    if (!grid.Contains(&unit) || !map.IsPresenceUnchanged(unit, unit.GetPosition())) {
        CGridLift lift(&map, &unit);
        return map.CanUnitStepOnCell(&unit, column, row);
    }
    const bool can = map.CanLiftedUnitStepOnCell(unit, column, row);
#ifdef NDEBUG
    grid.MoveToBack(&unit);
#else
    // The layers must also come back as they were around the unit.
    const int32_t x0 = CAIMap::CellIndex(unit.GetPosition().x) - 8,
                  y0 = CAIMap::CellIndex(unit.GetPosition().y) - 8;
    const auto layers = [&] {
        std::vector<uint8_t> values;
        for (int32_t y = y0; y < y0 + 20; ++y)
            for (int32_t x = x0; x < x0 + 20; ++x)
                if (map.Contains(x, y))
                    values.insert(values.end(), {map.Cell(x, y).presence, map.GetPresence2(x, y)});
        return values;
    };
    const std::vector<uint8_t> before = layers();
    bool lifted = false;
    {
        CGridLift lift(&map, &unit);
        lifted = map.CanUnitStepOnCell(&unit, column, row);
    }
    if (lifted != can || layers() != before) {
        std::fprintf(stderr,
                     "Unit %d: the presence without its own stamps differs from the layers "
                     "without the unit\n",
                     unit.GetKey());
        std::abort();
    }
#endif
    return can;
}

} // namespace

// --- small records ---

int32_t CActionSequence::GetLength() const {
    int32_t total = 0;
    for (const CActionStep& step : steps) {
        if (step.duration < 0) return -1;
        total += step.duration;
    }
    return total;
}

void CUnitOrder::Empty() {
    kind = kEmpty;
    value = 0;
    target.Release();
    point = {};
    fixedPoint = 0;
    extra = 0;
    run = 0;
}

// --- construction and reset ---

CUnitServer::CUnitServer() {
    Reset();
}

CUnitServer::~CUnitServer() {
    Reset();
}

int CUnitServer::Create() {
    CUnitSpecific::Create();
    Reset();
    return 1;
}

void CUnitServer::Destroy() {
    Reset();
    CUnitSpecific::Destroy();
}

void CUnitServer::Reset() {
    m_currentOrder.Empty();
    m_pendingOrder.Empty();
    m_freezeTick = m_waitTick = 0;
    m_sequence.Clear();
    m_movePlan.Reset();
    m_action.Clear();
    m_hit.Reset();
    m_hit.armourFactor = 1.0f;
    m_savedSequence.Clear();
    m_activity = kStopped;
    m_reactionRequest = -1;
    m_interrupted = m_pathFailed = m_replan = m_walkAnimation = 0;
    m_currentMode = CModeRecord{};
    m_requestedMode = CModeRecord{};
    m_attachedEffect.Release();
    m_radiusRefreshTick = -1;
    m_currentOrder.kind = CUnitOrder::kStand;
    m_pendingOrder.kind = CUnitOrder::kEmpty;
    m_nextAttackTick = m_nextPursuitTick = 0;
    m_orderFailed = m_deathHandled = 0;
    m_waiting = 0;
    m_waitedFor.Release();
    m_bodyChangeWait = 0;
    m_runCheckCounter = 0;
    m_logic.Reset();
    m_logic.SetOwner(this);
    m_alarm.Reset();
    m_alerted = 0;
    m_noiseFactor = m_secondNoiseFactor = m_visibilityFactor = 1.0f;
    m_state.m_sightFactor = 1.0f;
    m_state.m_inCombat = false;
    m_stats.Clear();
    m_tameStage = 0;
    m_formerSide = m_tamerSide = -1;
    m_footprintMask = 15;
    m_knownEnemySides = 0;
    m_fallSpeed = 0;
    m_walkKey = kNoKey;
    m_walkSequence.Clear();
    m_idleKey = kNoKey;
    m_idleSequence.Clear();
    m_chatterCounter = 0;
    m_itemSpells.clear();
    m_sequenceEnd = nullptr;
}

// --- helpers ---

CWorldServer& CUnitServer::World() const {
    // The unit's own world; parts without one (being built) use the process's.
    const CUnit* unit = Unit();
    CBaseWorld* world = unit && unit->GetManager() ? unit->QueryWorld() : nullptr;
    return world && world->IsServer() ? static_cast<CWorldServer&>(*world) : GetWorldServer();
}

CAIMap* CUnitServer::Map() const {
    return &World().GetAIMap();
}

int32_t CUnitServer::Now() const {
    return World().GetTickCounter();
}

bool CUnitServer::IsHuman() const {
    const CUnit* unit = Unit();
    return unit && unit->GetCreationKey() == CMapObjectManager::kHuman;
}

CUnit* CUnitServer::GetUnitWaitedFor() const {
    return static_cast<CUnit*>(m_waitedFor.Get());
}

void CUnitServer::RemoveAttachedEffect() {
    if (auto* effect = dynamic_cast<CEffect*>(m_attachedEffect.Get())) World().RemoveEffect(effect->GetKey());
    m_attachedEffect.Release();
}

void CUnitServer::RestartMovement() {
    CUnit* unit = Unit();
    if (!unit) return;
    m_movePlan.command.RoundToWire();
    unit->GetMoveCommand() = m_movePlan.command;
    unit->RestartMovement();
    // A stand puts the unit where its clients see it stand.
    if (m_movePlan.command.kind == CMoveCommand::kStand) {
        const CVector at{m_movePlan.command.x * 0.5f, m_movePlan.command.y * 0.5f, unit->GetPosition().z};
        Map()->GetObjectGrid().Move(unit, at);
        unit->SetPosition(at);
    }
}

void CUnitServer::SetActivity(int32_t activity) {
    m_activity = activity;
    if (activity == kActing) {
        m_radiusRefreshTick = Now() + 10;
        return;
    }
    if (CUnit* unit = Unit()) unit->UpdateRadius();
    RemoveAttachedEffect();
}

void CUnitServer::AddExperience(float amount) {
    m_stats.GainExperience(GetUnit(), amount);
    RecalculateParameters(0);
}

void CUnitServer::StoreStats(CHeroRecord& record) const {
    record.stats = m_stats;
}

void CUnitServer::Acknowledge(int32_t code) {
    if (!IsAcknowledgedNotice(code)) return;
    m_lastAcknowledged = code;
    CUnit* unit = Unit();
    if (CPlayerServer* half = HalfOf(unit)) half->SendUnitNotice(unit, static_cast<uint32_t>(code));
}

bool CUnitServer::HasAccessoryArmour() {
    CUnit* unit = Unit();
    if (!unit) return false;
    for (uint32_t slot = 3; slot < CUnit::kArmourSlots; ++slot)
        if (unit->GetEquippedItem(slot)) return true;
    return false;
}

bool CUnitServer::HasBodyArmour() {
    CUnit* unit = Unit();
    if (!unit) return false;
    for (uint32_t slot = 0; slot < 3; ++slot)
        if (unit->GetEquippedItem(slot)) return true;
    return false;
}

void CUnitServer::ForgetObject(CBaseObject* object) {
    if (!object) return;
    if (m_currentOrder.target.Get() == object) {
        m_currentOrder.Empty();
        if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
    }
    if (m_pendingOrder.target.Get() == object && m_currentOrder.kind != CUnitOrder::kEmpty &&
        !m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
    if (m_action.targetKey == object->GetKey()) m_action.Clear();
    m_logic.ForgetObject(object);
    if (m_waitedFor.Get() == object) {
        m_waiting = 0;
        m_waitedFor.Release();
    }
}

// --- the RPG record ---

CUnitStatsEdit::~CUnitStatsEdit() {
    CSenseSystem::NoteSenses(m_part);
}

void CUnitServer::SetStats(const CUnitStats& record) {
    m_stats = record;
    CUnit* unit = Unit();
    if (unit) unit->MarkChanged(CUnit::kStatsBlock);
    RecalculateParameters(0);
    m_stats.RefillHitLocations();
    RecalculateParameters(0);
    CSenseSystem::NoteSenses(*this);
    if (CMapObjectServer* part = unit ? unit->GetMapObjectPart() : nullptr) {
        part->objectParams.life = part->objectParams.maxLife;
        part->objectParams.mana = part->objectParams.maxMana;
    }
}

int CUnitServer::RecalculateParameters(int32_t /*flag*/) {
    CUnit* unit = Unit();
    CMapObjectServer* part = unit ? unit->GetMapObjectPart() : nullptr;
    if (!part) return 0;
    m_stats.RecalculateDerived(part->objectParams, unit);
    CSenseSystem::NoteSenses(*this);
    m_stats.Pack(unit->GetPackedStats());
    RefreshProtection();
    unit->MarkChanged(CUnit::kStatsBlock);
    unit->MarkChanged(CMapObject::kParamsBlock);
    return 1;
}

void CUnitServer::UpdateSpeedClasses() {
    CUnit* unit = Unit();
    if (IsFlyer() || !unit) {
        m_stats.speedClass1 = m_stats.speedClass2 = m_stats.speedClass3 = 0;
    } else {
        const CBoundingRecord& bounds = unit->GetBounds();
        const float w = 2.0f * std::max(bounds.boxMaximum.x, bounds.boxMaximum.y);
        float h = unit->GetHeight();
        if (IsHuman()) h = std::min(h, 1.89f);
        m_stats.speedClass1 = ClassForHeight(w, h);
        m_stats.speedClass2 = ClassForHeight(w, 0.2f * h);
        m_stats.speedClass3 = ClassForHeight(w, 0.6f * h);
    }
    m_sizeClasses[0] = m_stats.speedClass2;
    m_sizeClasses[1] = m_stats.speedClass3;
    m_sizeClasses[2] = m_stats.speedClass1;
}

void CUnitServer::OnModelChanged() {
    CUnit* unit = Unit();
    if (!unit || unit->IsDead()) return;
    CAIMap* map = Map();
    {
        CGridLift lift(map, unit);
        unit->LoadPartBounds(unit->GetModelName());
        unit->UpdateSizeClass();
        unit->UpdateRadius();
    }
    // Asked back in the grid: the map's reach test knows a filed unit's own presence.
    if (map->CanStand(*unit)) return;
    CVector goal = unit->GetPosition();
    if (map->FindNearestReachablePoint(*unit, unit->GetPosition(), goal)) {
        if (!map->GetObjectGrid().Move(unit, goal)) unit->SetPosition(goal);
        return;
    }
    // Nowhere to stand in the new shape: the unit takes the hit that kills.
    const CHitInfo fatal;
    unit->OnHit(&fatal, nullptr, nullptr);
}

void CUnitServer::UpdateSenseFactors() {
    CWorldServer& world = World();
    const float darkness = world.GetNightFactorValue();
    const float scale = world.GetWeatherLightFactor();
    const float nightVision = m_stats.perception[CUnitStats::kNightVision][1];
    m_state.m_sightFactor = (darkness * nightVision * 0.01f + (1.0f - darkness)) * scale;
    const int32_t mode = m_currentMode.mode;
    m_visibilityFactor = mode == 0 ? 0.5f : mode == 1 ? 0.75f : 1.0f;
    m_noiseFactor = 0;
    m_secondNoiseFactor = 1.0f;
    if (m_activity == kFollowing) {
        m_noiseFactor = mode == 0 ? 0.4f : mode == 1 ? 0.2f : 1.0f;
        if (m_currentMode.run & 1) {
            m_noiseFactor *= 2.0f;
            m_secondNoiseFactor = 0.5f;
        }
    }
    if (m_activity == kActing &&
        (m_currentOrder.kind == CUnitOrder::kCastAtPoint || m_currentOrder.kind == CUnitOrder::kCastOnObject))
        m_visibilityFactor *= 1.5f;
    m_footprintMask = 15;
    if (m_activity == kFollowing) {
        const CUnit* unit = Unit();
        const float s = unit ? unit->GetMoveSpeed() : 0.0f;
        m_footprintMask = s > 1.2f ? 0 : s > 0.6f ? 1 : s > 0.3f ? 3 : s > 0.15f ? 7 : 15;
    }
    CSenseSystem::NoteSenses(*this);
}

// --- orders ---

void CUnitServer::MoveTo(const CVector& point, bool run, bool group, float limit) {
    m_pendingOrder.Empty();
    m_pendingOrder.kind = CUnitOrder::kMove;
    m_pendingOrder.point = point;
    m_pendingOrder.value = group ? 1 : 0;
    m_pendingOrder.run = run ? 1 : 0;
    m_pendingOrder.point.z = limit;
    CUnit* unit = Unit();
    if (!unit || !unit->GetOwnerPlayer() || point.z == kNoPathDisplay) return;
    if (World().IsPaused())
        FindPathTo(point, group, run, limit);
    else
        m_pendingOrder.extra = 1;
}

void CUnitServer::FindPathTo(const CVector& point, bool group, bool run, float limit) {
    CUnit* unit = Unit();
    CAIMap* map = Map();
    if (!unit || !map) return;
    std::vector<CUnit*> lifted;
    LiftUnitsForPath(lifted, point, group);
    const int32_t gait = unit->GetGait();
    bool triedUpright = false;
    if (run && gait != 2 && gait != 3) {
        unit->SetGaits(2, unit->GetSecondGait());
        unit->UpdateRadius();
        triedUpright = map->CanStand(*unit);
        if (!triedUpright) {
            unit->SetGaits(gait, unit->GetSecondGait());
            unit->UpdateRadius();
        }
    }
    CMovePlan plan;
    const bool found = map->FindPath(*unit, {point.x, point.y, 0}, plan, limit, 0);
    if (triedUpright) {
        unit->SetGaits(gait, unit->GetSecondGait());
        unit->UpdateRadius();
    }
    for (CUnit* other : lifted) map->GetObjectGrid().Insert(other);
    ShowPath(plan, found);
}

void CUnitServer::TurnTo(const CVector& direction, float rate) {
    m_pendingOrder.Empty();
    m_pendingOrder.kind = CUnitOrder::kTurn;
    m_pendingOrder.point = direction;
    m_pendingOrder.extra = std::bit_cast<uint32_t>(rate);
}

void CUnitServer::Attack(CBaseObject* target, int32_t hitLocation, bool run, int32_t code) {
    CUnit* unit = Unit();
    if (!target || target == unit) return;
    m_pendingOrder.Empty();
    if (auto* victim = AsUnit(target); victim && hitLocation < 6) {
        if (const CUnitServer* server = ServerOf(victim);
            server && server->GetStats().PickHealthyHitLocation(hitLocation) != hitLocation)
            hitLocation = 6;
    }
    m_pendingOrder.kind = CUnitOrder::kAttack;
    m_pendingOrder.value = hitLocation;
    m_pendingOrder.target.Assign(target);
    m_pendingOrder.run = run ? 1 : 0;
    if (!IsTargetAttackable(m_pendingOrder)) {
        Acknowledge(kNoticeOutOfReach);
        m_pendingOrder.Empty();
        return;
    }
    if (!ConfirmOrder(m_pendingOrder, code)) m_pendingOrder.Empty();
}

void CUnitServer::CastSpell(int32_t spell, CBaseObject* target, uint8_t flag) {
    QueueSpell(spell, target, {}, flag);
}

void CUnitServer::CastSpellAt(int32_t spell, const CVector& point, uint8_t flag) {
    QueueSpell(spell, nullptr, point, flag);
}

void CUnitServer::QueueSpell(int32_t spell, CBaseObject* target, const CVector& point, uint8_t flag) {
    CUnit* unit = Unit();
    if (!unit) return;
    if (spell < 0) {
        // A wand casts at once through the world; the player's claim on it ends there.
        CItem* item = unit->GetQuickItem(static_cast<uint32_t>(spell & 0x7FFFFFFF));
        if (item && item->GetPrototypeType() == 8) {
            auto* aim = dynamic_cast<CMapObject*>(target);
            if (item->GetSpell() && item->count != 0)
                World().CastSpell(item->GetSpell(), unit, unit->GetPosition(), target,
                                  aim ? aim->GetPosition() : point, 0);
            World().ReleaseUnitClaim(unit, item);
            return;
        }
    }
    const CSpell* object = GetSpellOfRef(spell);
    bool refused = (unit->GetFlags() & 0x10000000u) != 0;
    if (object && spell >= 0 && unit->GetOwnerPlayer()) {
        const CSpellPrototype* prototype = object->GetPrototype();
        const float skill = m_stats.GetSchoolSkill(prototype ? prototype->school : 0);
        refused = refused || std::lrint(skill) < object->requiredSkill;
    }
    if (refused) {
        Acknowledge(kNoticeSpellRefused);
        return;
    }
    m_pendingOrder.Empty();
    m_pendingOrder.kind = target ? CUnitOrder::kCastOnObject : CUnitOrder::kCastAtPoint;
    m_pendingOrder.value = spell;
    m_pendingOrder.target.Assign(target);
    if (!target) m_pendingOrder.point = point;
    m_pendingOrder.run = flag;
    if (!ConfirmOrder(m_pendingOrder, CanPaySpell(m_pendingOrder) ? kNoticeSpellConfirmed : -1))
        m_pendingOrder.Empty();
}

void CUnitServer::Hold() {
    if (m_currentOrder.kind == CUnitOrder::kHold) return;
    m_pendingOrder.Empty();
    m_pendingOrder.kind = CUnitOrder::kHold;
}

void CUnitServer::PlayAnimation(std::string_view name) {
    CUnit* unit = Unit();
    const SAnimationEntry* entry = unit ? unit->FindAnimationByName(name) : nullptr;
    if (!entry) return;
    m_pendingOrder.Empty();
    m_pendingOrder.kind =
        static_cast<int32_t>(entry->length) < 0 ? CUnitOrder::kAnimationLoop : CUnitOrder::kAnimationOnce;
    m_pendingOrder.extra = entry->index;
}

void CUnitServer::SetGait(int32_t mode) {
    CUnit* unit = Unit();
    if (!unit || mode < 0 || mode > 4) return;
    m_chatterCounter = 0;
    unit->SetGaits(unit->GetGait(), mode);
    if (TestMode(mode)) {
        if (mode == 3 && m_stats.GetMovementLimit(true) != 0) return;
        Acknowledge(kNoticeGait);
    }
    if (mode != 2 && mode != 3) m_currentOrder.run = 0;
}

void CUnitServer::SetWeaponSlot(int32_t slot) {
    m_chatterCounter = 0;
    if (CUnit* unit = Unit()) unit->SetSelectedWeapon(slot);
}

void CUnitServer::StandStill() {
    if (m_currentOrder.kind != CUnitOrder::kStand && !m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
}

void CUnitServer::Stop() {
    CUnit* unit = Unit();
    m_currentOrder.Empty();
    if (!m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
    ReadModes();
    StopInPlace();
    m_activity = kStopped;
    if (!unit) return;
    unit->UpdateRadius();
    unit->SetSelectedWeapon(0);
    if (unit->GetCurrentWeaponSlot() != 0) SelectWeapon(0);
    if (m_activity != kIdle) {
        const CActionSequence idle = GetIdleSequence();
        if (!(idle.steps == m_sequence.steps)) StartIdle(idle);
        SetActivity(kIdle);
    }
}

void CUnitServer::ResetToIdle() {
    SetActivity(kStopped);
    m_action.Clear();
    StopInPlace();
    const bool named = m_pendingOrder.IsNamedAnimation();
    m_currentOrder.Empty();
    if (!named) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
}

void CUnitServer::ShowPath(const CMovePlan& plan, bool found) {
    CUnit* unit = Unit();
    CPlayerServer* half = HalfOf(unit);
    if (!half || m_logic.GetTaskState() == CUnitLogic::kTaskFollow) return;
    const CVector target = plan.requestedTarget;
    const bool notify = m_logic.GetFollowTarget() == -1;
    CMoveCommand command;
    plan.CopyTo(command);
    if (!found) {
        half->SendUnitMovement(unit, command, target.x, target.y, 3, 1, kDefaultLimit);
        if (notify) Acknowledge(kNoticeNoPath);
        return;
    }
    const CVector end = command.GetTargetPoint();
    const bool reaches =
        DistanceSquared2D(end, target) <= 0.01f * DistanceSquared2D(unit->GetPosition(), target);
    half->SendUnitMovement(unit, command, target.x, target.y, 0, reaches ? 0 : 1, kDefaultLimit);
    if (notify) Acknowledge(reaches ? kNoticeArrived : kNoticeNoPath);
}

// --- dispatch ---

void CUnitServer::RunFlagCheck() {
    CUnit* unit = Unit();
    if (unit && m_currentOrder.run && m_currentMode.mode != 2 && !m_currentOrder.IsAction())
        unit->SetGaits(unit->GetGait(), 2);
    ReadModes();
}

void CUnitServer::TakeOver() {
    m_currentOrder.CopyFrom(m_pendingOrder);
    m_pendingOrder.Empty();
    RunFlagCheck();
    m_dispatchTick = Now();
}

void CUnitServer::StartIdle(const CActionSequence& idle) {
    if (!(m_sequence.Empty() && idle.start == -1 && !idle.Empty())) {
        SetSequence(idle);
        return;
    }
    // The back-dated start is set on the playing sequence itself: passed through
    // SetSequence, a start of exactly -1 would read as "start now".
    m_sequence = idle;
    m_sequence.start = Now() - static_cast<int32_t>(Isaac() % 51);
    AdvanceSequence();
    ApplySequenceStep();
}

void CUnitServer::GoIdle() {
    if (m_activity != kIdle) {
        const CActionSequence idle = GetIdleSequence();
        if (!(idle.steps == m_sequence.steps) || m_sequence.Empty()) StartIdle(idle);
    }
    StopInPlace();
    SetActivity(kIdle);
}

void CUnitServer::EndOrder() {
    if (!m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
    DispatchOrder();
}

bool CUnitServer::DispatchOrder() {
    CUnit* unit = Unit();
    if (!unit || m_pendingOrder.kind == CUnitOrder::kEmpty) return false;
    if (m_pendingOrder.kind != CUnitOrder::kHold && m_currentMode.mode == 4) {
        unit->SetGaits(unit->GetGait(), 2);
        ReadModes();
        if (ApplyRequestedMode()) return true;
    }
    switch (m_pendingOrder.kind) {
    case CUnitOrder::kStand:
        TakeOver();
        GoIdle();
        return true;
    case CUnitOrder::kMove: {
        m_orderFailed = 0;
        TakeOver();
        if (ApplyRequestedMode()) return true;
        const CVector point{m_currentOrder.point.x, m_currentOrder.point.y, 0};
        // Already there: the order ends as arrived, without a search.
        if (DistanceSquared2D(unit->GetPosition(), point) < 0.02f) {
            m_currentOrder.Empty();
            if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
            return DispatchOrder();
        }
        std::vector<CUnit*> lifted;
        LiftUnitsForPath(lifted, point, m_currentOrder.value != 0);
        CAIMap* map = Map();
        unit->SetInWater(map->IsWater(unit->GetPosition()) ? 1 : 0);
        const bool found = StartPath(point, m_currentOrder.point.z);
        for (CUnit* other : lifted) map->GetObjectGrid().Insert(other);
        if (m_currentOrder.extra) {
            m_currentOrder.extra = 0;
            if (found || DistanceSquared2D(unit->GetPosition(), point) >= 0.001f) {
                CMovePlan shown = m_movePlan;
                shown.requestedTarget = point;
                ShowPath(shown, found);
            }
        }
        if (found) return true;
        m_orderFailed = 1;
        m_currentOrder.Empty();
        if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
        DispatchOrder();
        return false;
    }
    case CUnitOrder::kTurn:
        TakeOver();
        m_movePlan.SetTurn(Now(), *unit, m_currentOrder.point, std::bit_cast<float>(m_currentOrder.extra));
        RestartMovement();
        RefreshPoseAnimation();
        SetActivity(kTurning);
        return true;
    case CUnitOrder::kAttack:
    case CUnitOrder::kCastAtPoint:
    case CUnitOrder::kCastOnObject:
    case CUnitOrder::kSkill:
        m_orderFailed = 0;
        TakeOver();
        m_pathFailed = 0;
        StartAction();
        return true;
    case CUnitOrder::kAnimationOnce: {
        TakeOver();
        const SAnimationEntry* entry = unit->GetAnimationEntry(static_cast<int32_t>(m_currentOrder.extra));
        CActionSequence sequence;
        sequence.steps.push_back({static_cast<uint8_t>(m_currentOrder.extra), CActionStep::kNone, 0, 0,
                                  EntryTicks(entry, entry ? entry->length : 0), 0});
        PlaySequence(sequence);
        return true;
    }
    case CUnitOrder::kAnimationLoop: {
        TakeOver();
        CActionSequence sequence;
        sequence.steps.push_back(
            {CActionStep::kNone, static_cast<uint8_t>(m_currentOrder.extra), 0, 0, -1, 0});
        PlayLoop(sequence);
        return true;
    }
    case CUnitOrder::kHold:
        if (m_currentMode.mode == 4) {
            TakeOver();
            GoIdle();
            return true;
        }
        unit->SetGaits(unit->GetGait(), 4);
        ReadModes();
        if (!ApplyRequestedMode()) {
            Acknowledge(kNoticeHoldRefused);
            m_pendingOrder.Empty();
            m_pendingOrder.kind = CUnitOrder::kStand;
            return false;
        }
        TakeOver();
        return true;
    default:
        return false;
    }
}

void CUnitServer::ProcessOrders() {
    if (DispatchOrder()) {
        m_chatterCounter = 0;
        return;
    }
    ReadModes();
    if (ApplyRequestedMode()) return;
    switch (m_currentOrder.kind) {
    case CUnitOrder::kMove:
    case CUnitOrder::kTurn:
        if (m_activity != kStopped) return;
        if (m_pathFailed) {
            m_orderFailed = 1;
            if (m_logic.GetFollowTarget() == -1) Acknowledge(kNoticeNoPath);
        }
        EndOrder();
        return;
    case CUnitOrder::kAnimationOnce:
        if (m_activity == kPlayingOnce) return;
        EndOrder();
        return;
    case CUnitOrder::kAttack:
    case CUnitOrder::kCastAtPoint:
    case CUnitOrder::kCastOnObject:
    case CUnitOrder::kSkill:
        UpdateActionOrder();
        return;
    default:
        return;
    }
}

// --- body modes ---

void CUnitServer::ReadModes() {
    CUnit* unit = Unit();
    if (!unit) return;
    if (m_currentOrder.kind == CUnitOrder::kAttack)
        m_requestedMode.combat = 1;
    else if (unit->GetOwnerPlayer())
        m_requestedMode.combat = 0;
    const int32_t gait = unit->GetGait(), requested = unit->GetSecondGait();
    m_currentMode.mode = gait == 3 ? 2 : gait;
    m_currentMode.run = (m_currentMode.run & ~1) | (gait == 3 ? 1 : 0);
    m_requestedMode.mode = requested == 3 ? 2 : requested;
    m_requestedMode.run = requested == 3 ? 1 : 0;
    if (m_currentOrder.run && m_currentMode.mode == 2) m_requestedMode.run |= 2;
    if (!unit->GetOwnerPlayer() && m_requestedMode.combat) m_requestedMode.run |= 1;
}

bool CUnitServer::TestMode(int32_t mode) {
    CUnit* unit = Unit();
    if (!unit) return false;
    const int32_t tested = mode == 3 ? 2 : mode;
    if (tested == m_currentMode.mode) return true;
    CGridLift lift(Map(), unit);
    const int32_t gait = unit->GetGait();
    unit->SetGaits(tested, unit->GetSecondGait());
    unit->UpdateRadius();
    const bool fits = Map()->CanStand(*unit);
    unit->SetGaits(gait, unit->GetSecondGait());
    unit->UpdateRadius();
    return fits;
}

bool CUnitServer::ApplyRequestedMode() {
    CUnit* unit = Unit();
    if (!unit) return false;
    // Running comes and goes with the running check while the unit moves; a change of
    // the run bits alone would undo that check's refusals here.
    if (m_currentMode.mode == m_requestedMode.mode) return false;
    CAIMap* map = Map();
    const CModeRecord old = m_currentMode;
    bool accepted = true;
    {
        CGridLift lift(map, unit);
        const bool fitted = map->CanStand(*unit);
        m_currentMode.mode = m_requestedMode.mode;
        m_currentMode.combat = m_requestedMode.combat;
        if (m_currentMode.mode != 2) m_currentMode.run &= ~1;
        unit->SetGaits(m_currentMode.ToGait(), unit->GetSecondGait());
        unit->UpdateRadius();
        accepted = fitted ? map->CanStand(*unit) : map->HasExitFromCell(*unit);
    }
    if (!accepted) {
        m_currentMode = old;
        m_requestedMode = old;
        if (m_requestedMode.mode != 2) m_requestedMode.run &= ~1;
        unit->SetGaits(old.ToGait(), m_requestedMode.ToGait());
        unit->UpdateRadius();
        Acknowledge(kNoticeModeRefused);
        return false;
    }
    unit->MarkChanged(CUnit::kGaitBlock);
    if (m_activity == kFollowing) {
        StopInPlace();
        SetActivity(kStopped);
    }
    if (m_currentOrder.kind != CUnitOrder::kAttack) {
        CActionSequence cross;
        if (BuildCrossAnimation(cross, old, m_currentMode)) {
            StopInPlace();
            PlaySequence(cross);
            SetActivity(kPlayingOnce);
        }
    }
    unit->UpdateRadius();
    if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.CopyFrom(m_currentOrder);
    return true;
}

void CUnitServer::UpdateRunning() {
    CUnit* unit = Unit();
    if (!unit) return;
    const int32_t limit = m_stats.GetMovementLimit(true);
    const bool requested = (m_requestedMode.run & 3) != 0;
    if (limit != 0 && requested) {
        Acknowledge(limit == 1 ? kNoticeLegs : kNoticeOverloaded);
        m_currentOrder.run = 0;
        m_requestedMode.run = 0;
        unit->SetGaits(unit->GetGait(), m_requestedMode.ToGait());
    }
    // Nobody runs through water.
    const bool allowed = !Map()->IsWater(unit->GetPosition());
    bool change = false;
    if (m_currentMode.run & 1) {
        if ((m_requestedMode.run & 3) && allowed && limit == 0) {
            m_runCheckCounter = 0;
        } else if (++m_runCheckCounter > 5 || !(m_requestedMode.run & 3)) {
            m_currentMode.run &= ~1;
            change = true;
        }
    } else if (m_currentMode.mode == 2 && (m_requestedMode.run & 3) && limit == 0 && allowed) {
        m_currentMode.run |= 1;
        change = true;
    }
    if (!change) return;
    m_runCheckCounter = 0;
    unit->SetGaits(m_currentMode.ToGait(), unit->GetSecondGait());
    unit->UpdateRadius();
    m_replan = 1;
}

// --- paths ---

void CUnitServer::StopInPlace() {
    CUnit* unit = Unit();
    if (!unit) return;
    m_movePlan.Reset();
    const bool changed =
        m_movePlan.command.SetStand(unit->GetPosition(), UnitHeading(unit->m_worldOrientation), Now());
    if (changed || unit->GetMoveCommand().kind != CMoveCommand::kStand) RestartMovement();
    SetSecondState(false);
}

void CUnitServer::SetSecondState(bool on) {
    CUnit* unit = Unit();
    if (!unit || (unit->GetSecondStateFlag() != 0) == on) return;
    // The unit's presence goes into the layer of its new state.
    CGridLift lift(Map(), unit);
    unit->SetSecondStateFlag(on);
    unit->MarkChanged(CUnit::kModeBlock);
}

void CUnitServer::LiftUnitsForPath(std::vector<CUnit*>& lifted, const CVector& point, bool group) {
    CUnit* unit = Unit();
    CPlayer* player = unit ? unit->GetOwnerPlayer() : nullptr;
    if (!player || World().GetWorldMode() != 1) return;
    CObjectGrid& grid = Map()->GetObjectGrid();
    auto lift = [&](CUnit* other) {
        if (other && other != unit && std::ranges::find(lifted, other) == lifted.end() && grid.Remove(other))
            lifted.push_back(other);
    };
    if (DistanceSquared3D(unit->GetPosition(), point) > 16.0f) {
        std::vector<CMapObject*> near;
        grid.GetObjectsInRadius(point, 4.0f, near);
        CPlayerServer* half = HalfOf(unit);
        for (CMapObject* object : near)
            if (object->GetClassId() == CUnit::kClassId && (!half || !half->IsObjectKnown(object)))
                lift(static_cast<CUnit*>(object));
    }
    for (const CObjectRef& ref : player->GetUnits().Snapshot()) {
        auto* other = AsUnit(ref.Get());
        CUnitServer* server = ServerOf(other);
        if (!server || other == unit) continue;
        const bool moving = server->m_currentOrder.kind == CUnitOrder::kMove ||
                            server->m_pendingOrder.kind == CUnitOrder::kMove;
        if ((group && moving) || server->m_logic.GetFollowTarget() == unit->GetKey()) lift(other);
    }
}

bool CUnitServer::StartPath(const CVector& point, float limit) {
    CUnit* unit = Unit();
    if (!unit) return false;
    UpdateRunning();
    m_replan = m_pathFailed = 0;
    m_movePlan.Reset();
    m_movePlan.retryAllowed = unit->GetOwnerPlayer() ? 0 : 1;
    const int32_t water = unit->GetInWater();
    const bool found = Map()->FindPath(*unit, {point.x, point.y, 0}, m_movePlan, limit, 0);
    m_pathChangeCount = Map()->GetChangeCount();
    unit->SetInWater(water);
    if (!found) {
        m_walkAnimation = 0;
        StopInPlace();
        SetActivity(kStopped);
        if (m_movePlan.failed == 1) m_pathFailed = 1;
        return false;
    }
    m_runCheckCounter = 0;
    RestartMovement();
    if (m_activity != kFollowing && m_activity != kTurning && m_activity != kIdle)
        SetSequence(GetIdleSequence());
    SetActivity(kFollowing);
    if (m_walkAnimation) {
        const CActionSequence& walk = GetWalkSequence();
        if (!walk.Empty() && (m_sequence.Empty() || walk.steps.front() != m_sequence.steps.front()))
            SetSequence(walk);
    }
    return true;
}

void CUnitServer::SetWalkAnimation() {
    SetSequence(GetWalkSequence());
    m_walkAnimation = 1;
}

bool CUnitServer::Replan(const CVector* blockedCell) {
    CUnit* unit = Unit();
    CAIMap* map = Map();
    const CVector target = m_movePlan.requestedTarget;
    const float limit = m_currentOrder.kind == CUnitOrder::kMove ? m_currentOrder.point.z : kDefaultLimit;
    // The moving units at the blocked cell are copied into the layer the search
    // reads, without this unit's own presence.
    if (blockedCell) {
        CGridLift lift(map, unit);
        map->MirrorLayer2(*blockedCell, true);
    }
    m_movePlan.Reset();
    const bool found = map->FindPath(*unit, {target.x, target.y, 0}, m_movePlan, limit, 0);
    m_pathChangeCount = map->GetChangeCount();
    if (blockedCell) map->MirrorLayer2(*blockedCell, false);
    if (found) {
        RestartMovement();
        SetWalkAnimation();
        return true;
    }
    StopInPlace();
    SetActivity(kStopped);
    m_pathFailed = m_movePlan.failed == 1 ? 1 : 0;
    return false;
}

void CUnitServer::FollowPath(bool replanned) {
    CUnit* unit = Unit();
    CAIMap* map = Map();
    if (!unit) return;
    CMoverState state;
    const bool going =
        unit->GetMover().Evaluate(&World(), unit->GetMoveCommand(), static_cast<float>(Now()), state);
    const CVector position{state.x * 0.5f, state.y * 0.5f, unit->GetPosition().z};
    const bool moves = DistanceSquared2D(position, unit->GetPosition()) > 0.0f;
    if (moves && !m_walkAnimation && m_activity == kFollowing) SetWalkAnimation();
    if (m_reactionRequest != -1) PlayReaction();

    enum { kFree, kWait, kReplan } result = kFree;
    bool markBlocked = false;
    CVector blockedCell;
    if (state.nextX >= 0 && m_activity == kFollowing) {
        // Taking the unit's own presence away only lowers the layers: a cell free with
        // it in place is free without it, and the unit need not leave the grid.
        bool claimed = map->CanUnitStandOnCell(unit, state.nextX, state.nextY);
        if (!claimed) claimed = CanStepLifted(*map, *unit, state.nextX, state.nextY);
        if (!claimed) {
            const CVector cell{(state.nextX + 0.5f) * 0.5f, (state.nextY + 0.5f) * 0.5f, 0};
            blockedCell = cell;
            CUnit* blocker = map->FindBlockingUnit(*unit, cell);
            CUnitServer* other = ServerOf(blocker);
            if (!blocker) {
                result = kFree;
            } else if ((blocker->GetOwnerPlayer() && blocker->GetOwnerPlayer() == unit->GetOwnerPlayer() &&
                        other && other->m_logic.GetFollowTarget() == unit->GetKey() &&
                        Now() - m_dispatchTick < 2) ||
                       blocker == m_waitedFor.Get()) {
                result = kWait;
            } else if (other && blocker->GetSide() == unit->GetSide() && m_currentOrder.IsAction() &&
                       other->m_currentOrder.IsAction() &&
                       other->m_currentOrder.target.Get() == m_currentOrder.target.Get() &&
                       blocker->GetGridClass() == unit->GetGridClass() && other->m_activity != kActing &&
                       m_currentOrder.target &&
                       DistanceSquared3D(static_cast<CMapObject*>(m_currentOrder.target.Get())->GetPosition(),
                                         unit->GetPosition()) > 60.0f) {
                // Follow the chain of waiting units: one that leads back here is a cycle.
                bool cycle = false;
                CUnitServer* link = other;
                for (int guard = 0; link && link->m_waiting && guard < 64; ++guard) {
                    CUnit* next = link->GetUnitWaitedFor();
                    if (next == unit) {
                        cycle = true;
                        break;
                    }
                    link = ServerOf(next);
                }
                if (cycle) {
                    other->m_waiting = 0;
                    other->m_waitedFor.Release();
                    m_waiting = 0;
                    m_waitedFor.Release();
                    result = kReplan;
                    markBlocked = true;
                } else {
                    m_waiting = 1;
                    m_waitedFor.Assign(blocker);
                    result = kWait;
                }
            } else {
                // A unit pursuing a target does not wait for a blocker that stands (it would not
                // clear the way): only one that walks as fast is waited for, others are passed.
                const bool clears = !m_currentOrder.IsAction() || (other && other->m_activity == kFollowing);
                result = clears && blocker->GetMoveSpeed() >= unit->GetMoveSpeed() ? kWait : kReplan;
            }
        }
    }
    if (result == kFree && m_activity == kFollowing && !m_requestedMode.combat &&
        map->PassabilityChangedAlong(m_movePlan, m_pathChangeCount))
        result = kReplan;
    if (result == kWait) {
        if (IsFlyer())
            m_waitTick = 1;
        else
            m_freezeTick = 1;
        SetSecondState(false);
        return;
    }
    if (result == kReplan) {
        // The new path starts this tick, as the clients evaluate it.
        if (Replan(markBlocked ? &blockedCell : nullptr) && !replanned) FollowPath(true);
        return;
    }
    if (m_waiting) {
        m_waiting = 0;
        m_waitedFor.Release();
    }
    // Within its cell the unit's presence stays as it is stamped.
    const CVector& from = unit->GetPosition();
    const bool sameCell = CAIMap::CellIndex(from.x) == CAIMap::CellIndex(position.x) &&
                          CAIMap::CellIndex(from.y) == CAIMap::CellIndex(position.y);
    if (!sameCell && !map->GetObjectGrid().Move(unit, position) && map->GetObjectGrid().Contains(unit))
        return;
    unit->SetPosition(position);
    SetSecondState(m_activity == kFollowing);
    if (state.directionX != 0 || state.directionY != 0)
        unit->SetOrientation(
            CQuaternion::AxisAngle({0, 0, 1}, std::atan2(state.directionX, -state.directionY)));
    if (going) return;
    if (m_activity == kTurning) {
        StopInPlace();
        SetActivity(kStopped);
        return;
    }
    if (m_movePlan.finalSegment && m_movePlan.failed) {
        StopInPlace();
        SetActivity(kStopped);
        m_pathFailed = m_movePlan.failed == 1 ? 1 : 0;
        return;
    }
    if (!m_movePlan.finalSegment && map->ContinuePath(*unit, m_movePlan)) {
        RestartMovement();
        return;
    }
    if (!m_movePlan.finalSegment && !m_movePlan.pending.Empty()) {
        RestartMovement();
        return;
    }
    StopInPlace();
    SetActivity(kStopped);
    m_walkAnimation = 0;
    m_pathFailed = 0;
}

void CUnitServer::ActivityStep() {
    CUnit* unit = Unit();
    switch (m_activity) {
    case kFollowing:
        if (unit && unit->GetSelectedWeapon() >= 0 &&
            unit->GetSelectedWeapon() != unit->GetCurrentWeaponSlot())
            SelectWeapon(unit->GetSelectedWeapon());
        UpdateRunning();
        if (m_replan) {
            if (StartPath(m_movePlan.requestedTarget,
                          m_currentOrder.kind == CUnitOrder::kMove ? m_currentOrder.point.z : kDefaultLimit))
                FollowPath();
            return;
        }
        FollowPath();
        return;
    case kTurning:
        FollowPath();
        return;
    case kActing:
        UpdateAction();
        return;
    case kIdle:
    case kPlayingOnce:
    case kPlayingLoop:
    case kStopped:
        if (m_reactionRequest != -1) PlayReaction();
        if (m_activity == kPlayingOnce && m_sequence.Empty()) {
            if (m_sequenceEnd && unit) {
                const CSequenceEndCallback callback = m_sequenceEnd;
                m_sequenceEnd = nullptr;
                callback(unit);
            }
            SetActivity(kStopped);
        }
        return;
    default:
        return;
    }
}

// --- the tick ---

int CUnitServer::Segment() {
    CUnit* unit = Unit();
    if (!unit) return 1;
    m_freezeTick = m_waitTick = 0;
    if (unit->IsDead()) {
        if (unit->GetHeightOffset() > 0) {
            m_fallSpeed += 0.01f;
            unit->SetHeightOffset(std::max(0.0f, unit->GetHeightOffset() - m_fallSpeed));
            unit->MarkChanged(CMapObject::kPositionBlock);
        }
        if (!m_deathHandled && m_sequence.Empty()) {
            m_deathHandled = 1;
            m_logic.Reset();
            m_logic.SetOwner(this);
            m_alarm.Reset();
            m_currentOrder.Empty();
            m_pendingOrder.Empty();
        }
    } else {
        // The RPG record's tick: regeneration, mana only while standing.
        if (CMapObjectServer* part = unit->GetMapObjectPart();
            part && part->objectParams.Regenerate(m_stats, unit, m_currentOrder.kind != CUnitOrder::kStand))
            RecalculateParameters(0);
        if (unit->GetOwnerPlayer()) {
            unit->MarkChanged(12);
            if (++m_chatterCounter > 500 && Isaac() % 1001 == 0) {
                if (!World().m_remarksOff) {
                    Acknowledge(kNoticeRemark);
                    m_chatterCounter = 400;
                } else {
                    m_chatterCounter = 0;
                }
            }
        }
        UpdateItemSpells();
        m_alarm.Update(*this);
        m_logic.Update();
        ShareEnemies();
        const bool held = (unit->GetFlags() & 0x1000000u) != 0;
        if (held || m_interrupted || m_activity == kPlayingOnce || m_activity == kPlayingLoop ||
            m_activity == kActing) {
            if (m_activity == kActing && m_currentOrder.kind == CUnitOrder::kMove) {
                m_action.Clear();
                SetActivity(kStopped);
            }
        } else {
            ProcessOrders();
        }
        ActivityStep();
        if (m_interrupted) {
            if (m_sequence.Empty()) {
                m_interrupted = 0;
                m_sequence = m_savedSequence;
                m_savedSequence.Clear();
                ApplySequenceStep();
            } else {
                m_waitTick = 1;
                m_reactionRequest = -1;
            }
        }
        UpdateSenseFactors();
        // Unit AI hooks: the unit's steps are heard, and the detection margins of a
        // player's unit tell how near the enemies around are to perceiving it. Only the
        // owning player reads them (its alert and state block 12); other units keep theirs.
        CSenseSystem& senses = Map()->GetSenseSystem();
        if ((Now() & m_footprintMask) == 0) senses.EmitFootstep(unit->GetPosition(), *this);
        if (unit->GetOwnerPlayer())
            m_logic.GetPerception().ComputeDetectionRatios(*this, unit->GetDetectionMargins().data());
    }
    // The world's activity scheme reads the combat flag right after this step.
    m_state.m_inCombat = m_currentOrder.kind == CUnitOrder::kAttack;
    EndOfTick();
    return 1;
}

void CUnitServer::ShiftTimes(bool whole) {
    CUnit* unit = Unit();
    unit->GetMoveCommand().ShiftTime(1);
    m_movePlan.command.ShiftTime(1);
    // A playing or saved sequence has its start resolved: any value is a tick.
    if (whole && !m_sequence.Empty()) ++m_sequence.start;
    if (!m_savedSequence.Empty()) ++m_savedSequence.start;
    ++m_action.startTick;
    ++m_action.momentTick;
    if (whole)
        unit->SetAction(unit->GetAction(), unit->GetActionVariant(), unit->GetActionStartTick() + 1,
                        unit->GetActionFlag());
}

void CUnitServer::EndOfTick() {
    CUnit* unit = Unit();
    if (m_freezeTick) {
        unit->SetMovementHoldMode(1);
        unit->SetAnimationClockMode(1);
        ShiftTimes(true);
    } else {
        unit->SetMovementHoldMode(m_waitTick);
        if (m_waitTick) ShiftTimes(false);
    }
    if (AdvanceSequence()) ApplySequenceStep();
    if (m_sequence.Empty()) {
        if (!m_freezeTick) unit->SetAnimationClockMode(0);
        return;
    }
    CActionStep& first = m_sequence.steps.front();
    if (!m_freezeTick) unit->SetAnimationClockMode(first.mode);
    if (first.mode == 1) {
        ++m_sequence.start;
        if (first.duration > 0) --first.duration;
    }
}

// --- sequences ---

void CUnitServer::SetSequence(const CActionSequence& sequence) {
    m_sequence = sequence;
    if (m_sequence.start == -1) m_sequence.start = Now();
    AdvanceSequence();
    ApplySequenceStep();
}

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
                second.entry = first.entry;
                second.second = first.second;
                if (second.duration != -1) second.duration += d;
                if (second.mode == 1) {
                    const int32_t late = std::min(now - m_sequence.start - d, d);
                    if (late > 0) m_sequence.start += late;
                }
            } else {
                m_sequence.start += d;
            }
        }
        m_sequence.steps.erase(m_sequence.steps.begin());
        dropped = true;
    }
    return dropped;
}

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

int32_t CUnitServer::EntryTicks(const SAnimationEntry* entry, uint32_t value) const {
    const CUnit* unit = Unit();
    if (!entry || !unit) return 0;
    const float speed = unit->GetAnimationSpeed(entry);
    return speed > 0 ? static_cast<int32_t>(static_cast<float>(value) / speed) : static_cast<int32_t>(value);
}

uint32_t CUnitServer::GetWeaponBit() const {
    const CUnit* unit = Unit();
    if (unit && unit->GetCurrentWeaponSlot() >= 0)
        if (const CItem* weapon = unit->GetWeapon(static_cast<uint32_t>(unit->GetCurrentWeaponSlot()))) {
            const int32_t type = weapon->GetPrototypeType();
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
        return m_currentMode.combat || !IsHuman() ? kStateAttack : 0;
    case 4:
        return kStateHold;
    default:
        return 0;
    }
}

const CActionSequence& CUnitServer::GetIdleSequence() {
    const uint32_t key = GetWeaponBit() | GetModeStateBits(m_currentMode.mode);
    if (static_cast<int32_t>(key) == m_idleKey) {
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

const CActionSequence& CUnitServer::GetWalkSequence() {
    const bool running = (m_currentMode.run & 1) != 0;
    uint32_t key =
        GetWeaponBit() | GetModeStateBits(m_currentMode.mode) | (running ? kActionRun : kActionWalk);
    uint32_t legs = key;
    if (IsHuman() && !running) {
        const auto& rules = GetGameRules();
        const float leg = m_stats.GetLegFactor();
        const uint32_t modifier = leg <= rules.damageLevel2Value   ? 0x800000u
                                  : leg <= rules.damageLevel1Value ? 0x400000u
                                                                   : 0u;
        key |= modifier;
        legs = key;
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
        if (!entry || (weapon && !(entry->stateMask & weapon))) entry = FindEntry(weapon | 0x2890000);
        if (!entry) {
            const CUnit* unit = Unit();
            DebugPrint(
                "Unit \"%s\" of model \"%s\" has no attack animation for state 0x%X; entry 0 is used.\n",
                unit ? unit->GetName() : "", unit ? unit->GetModelName().c_str() : "", mask);
            entry = Unit() ? Unit()->GetAnimationEntry(0) : nullptr;
        }
    }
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
    moment = std::max(0, before.GetLength()) + (entry ? EntryTicks(entry, entry->moment) : 0);
}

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
                   ((Isaac() & 1) ? 0x1800000u : 0x2800000u);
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
            direction = (Isaac() & 1) ? 0x800000u : 0x400000u;
        mask |= direction;
        if (!walking || mode == 0) {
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
    if (!entry && death) entry = FindEntry(mask & ~0x1C00000u);
    if (!entry) return;
    sequence.steps.push_back({static_cast<uint8_t>(entry->index), CActionStep::kNone, 0,
                              static_cast<uint8_t>(entry->length >> 24), EntryTicks(entry, entry->length),
                              walking ? 0 : 2});
}

void CUnitServer::PlayReaction() {
    const uint32_t direction = static_cast<uint32_t>(m_reactionRequest);
    m_reactionRequest = -1;
    const bool walking = m_activity == kFollowing;
    CActionSequence reaction;
    BuildReactionAnimation(reaction, direction, false, walking);
    if (reaction.Empty()) return;
    if (walking) {
        if (!m_sequence.Empty() && (m_sequence.steps.front().entry != CActionStep::kNone) &&
            (m_sequence.steps.front().entry < 254)) {
            const SAnimationEntry* playing = Unit()->GetAnimationEntry(m_sequence.steps.front().entry);
            if (playing && (playing->stateMask & kActionMask) == kActionCross) return;
        }
        const CActionSequence& walk = GetWalkSequence();
        if (!walk.Empty()) reaction.steps.front().second = walk.steps.back().second;
        for (const CActionStep& step : walk.steps)
            if (step.duration == -1) reaction.steps.push_back(step);
        SetSequence(reaction);
        return;
    }
    if (m_currentOrder.kind == CUnitOrder::kAttack && m_activity == kIdle &&
        Now() + reaction.GetLength() > m_nextAttackTick)
        return;
    m_interrupted = 1;
    m_savedSequence = m_sequence;
    SetSequence(reaction);
    m_waitTick = 1;
}
