#include <algorithm>

#include "ai/SenseSystem.h"
#include "core/Stream.h"
#include "effects/EffectManager.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "objects/Unit.h"
#include "units/UnitServer.h"
#include "world/BaseWorld.h"

// The unit server part's saved record: every field that continuing the simulation
// needs, written in full and read back as far as the stream's version holds it.

namespace {

// Stream versions at which fields of the record were added.
constexpr int32_t kRadiusRefreshVersion = 68;
constexpr int32_t kDirectionVersion = 72;
constexpr int32_t kBodyChangeWaitVersion = 74;
constexpr int32_t kProtectionVersion = 76;
constexpr int32_t kFixedMaxLifeVersion = 80;
constexpr int32_t kChatterVersion = 84;
constexpr int32_t kHitInfoVersion = 105;
constexpr int32_t kDispatchTickVersion = 115;
// Written after the radius refresh tick; read and ignored.
constexpr int32_t kRecordMark = 2;
constexpr size_t kStepSize = 12;
constexpr size_t kItemSpellSize = 8;

int32_t KeyOf(const CObjectRef& ref) {
    return ref ? ref->GetKey() : -1;
}

// The object of a saved key in the manager; none for -1, a key that names nothing or
// no manager.
CBaseObject* Resolve(CBaseManager* manager, int32_t key) {
    return manager && key != -1 ? manager->FindInstant(key) : nullptr;
}

void WriteSteps(CStream& stream, const CActionSequence& sequence) {
    stream.WriteInt32(static_cast<int32_t>(sequence.steps.size()));
    for (const CActionStep& step : sequence.steps) {
        stream.WriteUInt8(step.entry);
        stream.WriteUInt8(step.second);
        stream.WriteUInt8(step.hit);
        stream.WriteUInt8(step.lengthTop);
        stream.WriteInt32(step.duration);
        stream.WriteInt32(step.mode);
    }
}

// Steps by their count; a count the bytes left cannot hold fails the stream.
bool ReadSteps(CStream& stream, CActionSequence& sequence) {
    const int32_t count = stream.ReadInt32();
    if (!stream.IsOk() || count < 0 || static_cast<size_t>(count) > BytesLeft(stream) / kStepSize) {
        stream.SetOk(false);
        return false;
    }
    sequence.steps.resize(static_cast<size_t>(count));
    for (CActionStep& step : sequence.steps) {
        step.entry = stream.ReadUInt8();
        step.second = stream.ReadUInt8();
        step.hit = stream.ReadUInt8();
        step.lengthTop = stream.ReadUInt8();
        step.duration = stream.ReadInt32();
        step.mode = stream.ReadInt32();
    }
    return stream.IsOk();
}

void WriteMode(CStream& stream, const CModeRecord& mode) {
    stream.WriteInt32(mode.mode);
    stream.WriteUInt8(mode.combat);
    stream.WriteUInt8(mode.run);
    stream.WriteUInt16(0);
}

void ReadMode(CStream& stream, CModeRecord& mode) {
    mode.mode = stream.ReadInt32();
    mode.combat = stream.ReadUInt8();
    mode.run = stream.ReadUInt8();
    stream.ReadUInt16();
}

void WriteOrder(CStream& stream, const CUnitOrder& order) {
    stream.WriteInt32(order.kind);
    stream.WriteInt32(order.value);
    stream.WriteInt32(KeyOf(order.target));
    WriteVector(stream, order.point);
    stream.WriteInt32(static_cast<int32_t>(order.extra));
    stream.WriteUInt8(order.run);
    if (stream.GetVersion() >= kDirectionVersion) stream.WriteUInt8(order.fixedPoint);
}

void ReadOrder(CStream& stream, CUnitOrder& order, CBaseManager* objects) {
    order.kind = stream.ReadInt32();
    order.value = stream.ReadInt32();
    order.target.Assign(Resolve(objects, stream.ReadInt32()));
    order.point = ReadVector(stream);
    order.extra = static_cast<uint32_t>(stream.ReadInt32());
    order.run = stream.ReadUInt8();
    if (stream.GetVersion() >= kDirectionVersion) order.fixedPoint = stream.ReadUInt8();
}

} // namespace

// Written as the stream's version reads it, so that a save of an older layout loads.
void CUnitServer::Save(CStream& stream) {
    const int32_t version = stream.GetVersion();
    stream.WriteUInt8(m_freezeTick);
    stream.WriteUInt8(m_waitTick);
    WriteSteps(stream, m_sequence);
    stream.WriteInt32(m_sequence.start);
    m_movePlan.Save(stream);
    WriteSteps(stream, m_action.sequence);
    stream.WriteInt32(m_action.sequence.start);
    stream.WriteInt32(m_action.startTick);
    stream.WriteInt32(m_action.momentTick);
    stream.WriteInt32(m_action.targetKey);
    stream.WriteInt32(m_action.hitLocation);
    stream.WriteFloat(m_action.rangeSquared);
    stream.WriteUInt8(m_action.spellFlag);
    stream.WriteUInt8(m_action.calledShot);
    stream.WriteInt32(m_action.effectCode);
    if (version >= kDirectionVersion) WriteVector(stream, m_action.direction);
    for (uint8_t flag : {m_interrupted, m_pathFailed, m_replan, m_walkAnimation}) stream.WriteUInt8(flag);
    WriteSteps(stream, m_savedSequence);
    stream.WriteInt32(m_savedSequence.start);
    stream.WriteInt32(m_reactionRequest);
    stream.WriteInt32(m_activity);
    WriteMode(stream, m_currentMode);
    WriteMode(stream, m_requestedMode);
    for (int32_t value : {m_nextAttackTick, m_nextPursuitTick, m_runCheckCounter}) stream.WriteInt32(value);
    WriteOrder(stream, m_currentOrder);
    WriteOrder(stream, m_pendingOrder);
    const auto image = m_stats.ToBytes();
    stream.Write(image.data(), CUnitStats::RawLength(version));
    for (float factor : {m_noiseFactor, m_secondNoiseFactor, m_visibilityFactor, m_state.m_sightFactor})
        stream.WriteFloat(factor);
    for (int32_t value : {m_tameStage, m_formerSide, m_tamerSide, m_footprintMask}) stream.WriteInt32(value);
    stream.WriteUInt32(m_knownEnemySides);
    m_logic.Save(stream);
    m_alarm.Save(stream);
    stream.WriteUInt8(m_orderFailed);
    stream.WriteUInt8(m_deathHandled);
    stream.WriteFloat(m_fallSpeed);
    stream.WriteInt32(KeyOf(m_attachedEffect));
    stream.WriteInt32(static_cast<int32_t>(m_itemSpells.size()));
    for (const SItemSpell& entry : m_itemSpells) {
        stream.WriteInt32(KeyOf(entry.item));
        stream.WriteInt32(entry.countdown);
    }
    stream.WriteUInt8(m_waiting);
    stream.WriteInt32(KeyOf(m_waitedFor));
    if (version < kRadiusRefreshVersion) return;
    stream.WriteInt32(m_radiusRefreshTick);
    if (version < kDirectionVersion) return;
    stream.WriteInt32(kRecordMark);
    if (version < kBodyChangeWaitVersion) return;
    stream.WriteUInt8(m_bodyChangeWait);
    if (version < kProtectionVersion) return;
    for (int16_t value : m_protection) stream.WriteInt16(value);
    if (version < kChatterVersion) return;
    stream.WriteInt32(m_chatterCounter);
    if (version < kHitInfoVersion) return;
    const auto hit = m_hit.ToBytes();
    stream.Write(hit.data(), hit.size());
    if (version < kDispatchTickVersion) return;
    stream.WriteInt32(m_dispatchTick);
}

void CUnitServer::Load(CStream& stream) {
    // A loaded unit starts a new footprint trail: it keeps no link to an old footprint.
    CUnit* unit = Unit();
    CBaseManager* objects = unit ? unit->GetManager() : nullptr;
    CBaseWorld* world = objects ? unit->QueryWorld() : nullptr;
    CManagerOwner* owner = GetManagerOwner(objects);
    CBaseManager* items = owner ? owner->GetItemManager() : nullptr;
    CBaseManager* effects = world ? world->GetEffectManager() : nullptr;
    const int32_t version = stream.GetVersion();

    m_freezeTick = stream.ReadUInt8();
    m_waitTick = stream.ReadUInt8();
    if (!ReadSteps(stream, m_sequence)) return;
    m_sequence.start = stream.ReadInt32();
    if (!m_movePlan.Load(stream)) return;
    // The unit's clients are told its plan's command, as when the plan last moved it: a
    // restored unit that nothing moves again (a body) lies where it fell, not at the map's
    // corner where an empty command would put it. The plan keeps its command as saved, so
    // that saving again writes the same bytes.
    if (unit) {
        CMoveCommand& told = unit->GetMoveCommand();
        told = m_movePlan.command;
        told.RoundToWire();
        unit->MarkChanged(CUnit::kMovementBlock);
    }
    if (!ReadSteps(stream, m_action.sequence)) return;
    m_action.sequence.start = stream.ReadInt32();
    m_action.startTick = stream.ReadInt32();
    m_action.momentTick = stream.ReadInt32();
    m_action.targetKey = stream.ReadInt32();
    m_action.hitLocation = stream.ReadInt32();
    m_action.rangeSquared = stream.ReadFloat();
    m_action.spellFlag = stream.ReadUInt8();
    m_action.calledShot = stream.ReadUInt8();
    m_action.effectCode = stream.ReadInt32();
    if (version >= kDirectionVersion) m_action.direction = ReadVector(stream);
    for (uint8_t* flag : {&m_interrupted, &m_pathFailed, &m_replan, &m_walkAnimation})
        *flag = stream.ReadUInt8();
    if (!ReadSteps(stream, m_savedSequence)) return;
    m_savedSequence.start = stream.ReadInt32();
    m_reactionRequest = stream.ReadInt32();
    m_activity = stream.ReadInt32();
    ReadMode(stream, m_currentMode);
    ReadMode(stream, m_requestedMode);
    for (int32_t* value : {&m_nextAttackTick, &m_nextPursuitTick, &m_runCheckCounter})
        *value = stream.ReadInt32();
    ReadOrder(stream, m_currentOrder, objects);
    ReadOrder(stream, m_pendingOrder, objects);
    // The limit is not saved: a move keeps its own in its order, other plans search
    // without one until they are planned again.
    m_pathLimit = m_currentOrder.kind == CUnitOrder::kMove ? m_currentOrder.point.z : kDefaultLimit;
    m_stats.ReadRaw(stream);
    if (version < kFixedMaxLifeVersion && unit && unit->GetMapObjectPart())
        m_stats.fixedMaxHitPoints = unit->GetMapObjectPart()->objectParams.maxLife;
    for (float* factor : {&m_noiseFactor, &m_secondNoiseFactor, &m_visibilityFactor, &m_state.m_sightFactor})
        *factor = stream.ReadFloat();
    CSenseSystem::NoteSenses(*this);
    for (int32_t* value : {&m_tameStage, &m_formerSide, &m_tamerSide, &m_footprintMask})
        *value = stream.ReadInt32();
    m_knownEnemySides = stream.ReadUInt32();
    if (!stream.IsOk()) return;
    // A controller that cannot be read leaves the rest of the record out of reach.
    if (!m_logic.Load(stream, objects)) {
        stream.SetOk(false);
        return;
    }
    if (!m_alarm.Load(stream)) {
        stream.SetOk(false);
        return;
    }
    m_orderFailed = stream.ReadUInt8();
    m_deathHandled = stream.ReadUInt8();
    m_fallSpeed = stream.ReadFloat();
    m_attachedEffect.Assign(Resolve(effects, stream.ReadInt32()));
    const int32_t spells = stream.ReadInt32();
    if (!stream.IsOk() || spells < 0 || static_cast<size_t>(spells) > BytesLeft(stream) / kItemSpellSize) {
        stream.SetOk(false);
        return;
    }
    m_itemSpells.clear();
    for (int32_t i = 0; i < spells; ++i) {
        SItemSpell entry;
        entry.item.Assign(Resolve(items, stream.ReadInt32()));
        entry.countdown = stream.ReadInt32();
        // An item that is gone casts nothing: its entry goes with it.
        if (entry.item) m_itemSpells.push_back(std::move(entry));
    }
    m_waiting = stream.ReadUInt8();
    m_waitedFor.Assign(Resolve(objects, stream.ReadInt32()));
    if (version < kRadiusRefreshVersion) return;
    m_radiusRefreshTick = stream.ReadInt32();
    if (version < kDirectionVersion) return;
    stream.ReadInt32();
    if (version < kBodyChangeWaitVersion) return;
    m_bodyChangeWait = stream.ReadUInt8();
    if (version < kProtectionVersion) return;
    for (int16_t& value : m_protection) value = stream.ReadInt16();
    if (version < kChatterVersion) return;
    m_chatterCounter = stream.ReadInt32();
    if (version < kHitInfoVersion) return;
    std::array<uint8_t, CHitInfo::kSize> hit{};
    if (stream.Read(hit.data(), hit.size()) != hit.size()) {
        stream.SetOk(false);
        return;
    }
    m_hit = CHitInfo::FromBytes(hit);
    if (version < kDispatchTickVersion) return;
    m_dispatchTick = stream.ReadInt32();
}
