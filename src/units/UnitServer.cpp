#include "units/UnitServer.h"

#include <array>
#include <cmath>

#include "ai/SenseSystem.h"
#include "effects/Effect.h"
#include "game/HeroRecord.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "units/UnitServerHelpers.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

// The unit server part itself: its small records, construction and reset, the look-ups
// the other files of the part share, and its RPG record. The orders, the tick, movement,
// animation sequences, actions, hits, skills and saving have files of their own.

using unit_server::HalfOf;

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
    m_pathLimit = kDefaultLimit;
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

void CUnitServer::ResetAlert() {
    m_knownEnemySides = 0;
    // Claims heard before the sides were set anew would turn them hostile again later.
    m_logic.GetPerception().DropEnemyClaims();
}

void CUnitServer::AddArmourItem(int32_t itemId) {
    CUnit* unit = Unit();
    const int32_t type = CItemArmor::GetArmorType(static_cast<uint32_t>(itemId));
    if (!unit || type < 0 || type >= static_cast<int32_t>(CUnit::kArmourSlots)) return;
    // Built again rather than added to: a piece that took another's slot, or a record that
    // came with its layers built (a hero's from the camp), would otherwise count twice.
    RecomputeArmour();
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

void CUnitServer::PackStats() {
    CUnit* unit = Unit();
    if (!unit) return;
    CPackedUnitStats& packed = unit->GetPackedStats();
    const auto speedBytes = [&packed] {
        std::array<uint8_t, 5> bytes{packed.GetByte(CPackedUnitStats::kSpeed)};
        for (size_t i = 0; i < 4; ++i) bytes[i + 1] = packed.GetByte(CPackedUnitStats::kGaitSpeeds + i);
        return bytes;
    };
    const auto speedBefore = speedBytes();
    m_stats.Pack(packed);
    // A path planned at the old speed would part server and clients: it is planned again.
    if (speedBytes() != speedBefore) m_replan = 1;
}

void CUnitServer::PublishStats() {
    CUnit* unit = Unit();
    if (!unit) return;
    PackStats();
    // The events travel once, with this publication.
    m_stats.eventFlags = 0;
    RefreshProtection();
    unit->MarkChanged(CUnit::kStatsBlock);
}

int CUnitServer::RecalculateParameters(int32_t flag) {
    CUnit* unit = Unit();
    CMapObjectServer* part = unit ? unit->GetMapObjectPart() : nullptr;
    if (!part) return 0;
    if (flag) m_stats.UpdateMaxHitPoints(part->objectParams, unit);
    const float oldActions = m_stats.GetActions();
    m_stats.RecalculateDerived(part->objectParams, unit);
    // The weapon's recovery still to come runs at the new pace of actions.
    const float newActions = m_stats.GetActions();
    if (const int32_t left = m_nextAttackTick - Now(); left > 0 && newActions > 0 && newActions != oldActions)
        m_nextAttackTick =
            Now() + static_cast<int32_t>(std::lrint(static_cast<float>(left) * oldActions / newActions));
    CSenseSystem::NoteSenses(*this);
    PackStats();
    RefreshProtection();
    unit->MarkChanged(CUnit::kStatsBlock);
    unit->MarkChanged(CMapObject::kParamsBlock);
    return 1;
}
