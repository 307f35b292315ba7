/*
 * Implements special map objects: a trap that starts a spore script, a trap that casts a spell at
 * units in its zones, levers with several states, and torches with flame, light and sound. Traps
 * fire and levers change their surroundings in the server world. Levers and torches send their
 * state in an extra block after the base object's, and the client shows it: a lever moves its
 * shape over time in Segment, a torch rebuilds its parts. EncodeState and DecodeState, like Save
 * and Load, must agree field by field on order and size.
 */
#include "objects/MapObjectKinds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/SoundManager.h"
#include "core/Fatal.h"
#include "core/Stream.h"
#include "effects/EffectManager.h"
#include "items/Spell.h"
#include "items/SpellManager.h"
#include "net/DeltaCoder.h"
#include "objects/LeverTable.h"
#include "objects/MobFile.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "units/UnitServer.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// Null for an object outside any world and for one in a client world, so callers use the result as
// their test for running on the server.
CWorldServer* ServerWorldOf(const CBaseObject& object) {
    return object.GetManager() ? dynamic_cast<CWorldServer*>(object.QueryWorld()) : nullptr;
}

void PutInts(CDeltaSlot& slot, const int32_t* values, size_t n) {
    for (size_t i = 0; i < n; ++i) slot.WriteBytes(&values[i], 4);
}

// Lists and counts of a saved object are bounded by the bytes the stream still holds.
uint32_t ReadCount(CStream& stream, size_t elementSize) {
    const uint32_t count = stream.ReadUInt32();
    // Keeps the subtraction from wrapping when the position lies past the end. Comparing with left
    // / elementSize avoids an overflowing product: 100 bytes left allow at most 8 elements of 12
    // bytes. On failure callers get an empty list and a stream marked bad.
    const size_t left = stream.GetSize() > stream.GetPosition() ? stream.GetSize() - stream.GetPosition() : 0;
    if (!stream.IsOk() || count > left / elementSize) {
        stream.SetOk(false);
        return 0;
    }
    return count;
}

} // namespace

// --- Trap ---

int CTrapObject::Create() {
    const int result = CMapObject::Create();
    SetFlags(GetFlags() & ~ObjectFlag::kHidden);
    m_savedValue = 0;
    return result;
}

int CTrapObject::ApplyScience(const CAccessRecord& /*access*/, CMapObject* /*unit*/) {
    if (!IsArmed()) return 0;
    SetFlags(GetFlags() & ~kFlagArmed);
    return 1;
}

int CTrapObject::Segment() {
    CMapObject::Segment();
    CWorldServer* world = ServerWorldOf(*this);
    if (!world || !IsArmed()) return 0;
    std::vector<CMapObject*> units;
    world->GetAIMap().GetObjectGrid().GetObjectsInRadius(GetPosition(), kReach, units);
    if (units.empty()) {
        SetFlags(GetFlags() & ~kFlagFresh);
        return 0;
    }
    const CVector& at = GetPosition();
    const std::string text =
        FormatLimitedF("Worldscript( CreateParticleSource( 100, %g, %g, %g, 1, \"Mushroom\"))", at.x, at.y,
                       world->GetGroundHeight(at.x, at.y));
    // The zone's engine: the particle source it starts is saved and restored with the zone.
    if (!world->GetZoneScript().CompileText(text, 1))
        WarningPrint("Trap %d: its spore script is not started: %s\n", GetKey(),
                     world->GetZoneScript().GetLastError().Text.c_str());
    // Disarmed even when the script did not compile, so the trap goes off once and the warning is
    // not repeated at each step.
    SetFlags(GetFlags() & ~kFlagArmed);
    return 0;
}

void CTrapObject::Save(CStream& stream) {
    CMapObject::Save(stream);
    stream.WriteInt32(m_savedValue);
}

void CTrapObject::Load(CStream& stream) {
    CMapObject::Load(stream);
    m_savedValue = stream.ReadInt32();
}

// --- Magic trap ---

CMagicTrapObject::~CMagicTrapObject() {
    CMagicTrapObject::Destroy();
}

int CMagicTrapObject::Create() {
    const int result = CMapObject::Create();
    m_targetMask = 0xFFFFFFFFu;
    SetFlags(GetFlags() | kFlagArmed | ObjectFlag::kHidden);
    m_spell.Reset();
    m_zones.clear();
    m_points.clear();
    m_inside.clear();
    m_interval = kCreatedInterval;
    m_countdown = 0;
    m_singleTarget = 0;
    return result;
}

void CMagicTrapObject::Destroy() {
    m_spell.Reset();
    m_zones.clear();
    m_points.clear();
    m_inside.clear();
    CMapObject::Destroy();
}

void CMagicTrapObject::Setup(const CMobMagicTrapRecord& record) {
    m_targetMask = record.targetMask;
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    CSpellManager* spells = world ? world->GetSpellManager() : nullptr;
    // Without a world, a spell manager or a spell text the trap gets no spell, and Segment then
    // runs just the base step.
    CSpell* spell =
        spells && !record.spellText.empty() ? spells->CreateSpellFromText(record.spellText) : nullptr;
    m_spell.Assign(spell);
    SetPosition(record.positionCopy);
    m_zones = record.zones;
    m_points = record.points;
    m_interval = record.interval;
    m_countdown = 0;
    m_singleTarget = record.singleTarget;
}

void CMagicTrapObject::ForgetObject(CBaseObject* object) {
    std::erase_if(m_inside, [object](const CObjectRef& entry) { return entry.Get() == object; });
}

void CMagicTrapObject::CollectCandidates(std::vector<CUnit*>& out) {
    out.clear();
    CWorldServer* world = ServerWorldOf(*this);
    if (!world) return;
    std::vector<CMapObject*> near;
    for (const auto& [x, y, radius] : m_zones) {
        near.clear();
        world->GetAIMap().GetObjectGrid().GetObjectsInRadius({x, y, 0}, radius, near);
        for (CMapObject* object : near) {
            auto* unit = AsUnit(object);
            // The side picks a bit of the mask: side 3 is a target if the mask holds 8. The & 31
            // keeps the shift within 32 bits, so side 32 shares the bit of side 0.
            if (unit && !unit->IsDead() && (m_targetMask >> (unit->GetSide() & 31) & 1)) out.push_back(unit);
        }
    }
}

// Height is ignored and the edge counts as outside: with radius 5, a unit 3 and 4 away along the
// axes gives 25 > 25, which is false.
bool CMagicTrapObject::IsInsideAnyZone(const CMapObject& unit) const {
    const CVector& at = unit.GetPosition();
    return std::ranges::any_of(m_zones, [&at](const std::array<float, 3>& zone) {
        const float dx = at.x - zone[0], dy = at.y - zone[1];
        return zone[2] * zone[2] > dx * dx + dy * dy;
    });
}

// Without targets nothing happens and the countdown stays as it is. An interval trap that is ready
// thus waits at zero and fires on the first step that finds a target.
void CMagicTrapObject::Fire(const std::vector<CUnit*>& targets) {
    CSpell* spell = GetSpell();
    CWorldServer* world = ServerWorldOf(*this);
    if (targets.empty() || !spell || !world) return;
    const CVector& at = GetPosition();
    const CVector source{at.x, at.y, GroundHeightAt(at.x, at.y) + at.z};
    // A spell for units is cast on each chosen target; any other goes once to each point, however
    // many units set it off. With no points, the targets' positions stand in.
    if ((spell->flags & CSpell::kFlagCastOnUnit) || m_points.empty()) {
        std::vector<CUnit*> chosen = targets;
        if (m_singleTarget) {
            const auto distance = [&at](const CUnit* unit) {
                const CVector d = unit->GetPosition() - at;
                return d.x * d.x + d.y * d.y + d.z * d.z;
            };
            CUnit* nearest = targets.front();
            for (CUnit* unit : targets)
                if (distance(unit) < distance(nearest)) nearest = unit;
            chosen = {nearest};
        }
        for (CUnit* unit : chosen) world->CastSpell(spell, nullptr, source, unit, unit->GetPosition(), 0);
    } else {
        for (const auto& [x, y] : m_points) world->CastSpell(spell, nullptr, source, nullptr, {x, y, 0}, 0);
    }
    m_countdown = m_interval;
}

// There are two modes. With an interval, the trap fires repeatedly at whoever is inside: interval
// 3 sets the countdown to 3, which reaches 0 and fires again three steps later. Without one, it
// fires only at units that have just entered, and m_inside remembers those already counted.
int CMagicTrapObject::Segment() {
    const int result = CMapObject::Segment();
    if (!ServerWorldOf(*this) || !GetSpell()) return result;
    const bool armed = (GetFlags() & kFlagArmed) != 0;
    std::vector<CUnit*> candidates;
    if (m_interval > 0) {
        if (m_countdown > 0) --m_countdown;
        if (m_countdown < 1 && armed) {
            CollectCandidates(candidates);
            Fire(candidates);
        }
        return result;
    }
    // Units that died, vanished or left are forgotten, also while the trap is disarmed, so that
    // coming back sets it off again.
    std::erase_if(m_inside, [this](const CObjectRef& entry) {
        const auto* unit = dynamic_cast<const CMapObject*>(entry.Get());
        return !unit || unit->IsDead() || !IsInsideAnyZone(*unit);
    });
    // Nobody is added while disarmed, so units that entered meanwhile count as newcomers once the
    // trap is armed.
    if (!armed) return result;
    CollectCandidates(candidates);
    std::vector<CUnit*> newcomers;
    for (CUnit* unit : candidates) {
        const bool known =
            std::ranges::any_of(m_inside, [unit](const CObjectRef& entry) { return entry.Get() == unit; });
        // This also keeps a unit in two overlapping zones from counting twice, since its first
        // listing has already put it into m_inside.
        if (known) continue;
        m_inside.emplace_back(unit);
        newcomers.push_back(unit);
    }
    Fire(newcomers);
    return result;
}

void CMagicTrapObject::Save(CStream& stream) {
    CMapObject::Save(stream);
    // Spell and units are written as keys, with -1 for none, because pointers mean nothing after
    // loading. Load reads the lists in this same order: zones, units inside, points.
    stream.WriteInt32(GetSpell() ? GetSpell()->GetKey() : -1);
    stream.WriteUInt32(static_cast<uint32_t>(m_zones.size()));
    for (const auto& zone : m_zones)
        for (float value : zone) stream.WriteFloat(value);
    stream.WriteUInt32(static_cast<uint32_t>(m_inside.size()));
    for (const CObjectRef& unit : m_inside) stream.WriteInt32(unit ? unit->GetKey() : -1);
    stream.WriteUInt32(static_cast<uint32_t>(m_points.size()));
    for (const auto& point : m_points)
        for (float value : point) stream.WriteFloat(value);
    stream.WriteInt32(m_interval);
    stream.WriteInt32(m_countdown);
    stream.WriteInt32(m_singleTarget);
    stream.WriteUInt32(m_targetMask);
}

void CMagicTrapObject::Load(CStream& stream) {
    CMapObject::Load(stream);
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    const int32_t spellKey = stream.ReadInt32();
    CSpellManager* spells = world ? world->GetSpellManager() : nullptr;
    m_spell.Assign(spells && spellKey != -1 ? spells->FindInstant(spellKey) : nullptr);
    m_zones.assign(ReadCount(stream, 12), {});
    for (auto& zone : m_zones)
        for (float& value : zone) value = stream.ReadFloat();
    m_inside.clear();
    const uint32_t inside = ReadCount(stream, 4);
    for (uint32_t i = 0; i < inside; ++i) {
        const int32_t key = stream.ReadInt32();
        // The key is read in any case to keep the stream in place; a unit the world does not know
        // is left out.
        if (CBaseObject* unit = world ? world->GetObject(key) : nullptr) m_inside.emplace_back(unit);
    }
    m_points.assign(ReadCount(stream, 8), {});
    for (auto& point : m_points)
        for (float& value : point) value = stream.ReadFloat();
    m_interval = stream.ReadInt32();
    m_countdown = stream.ReadInt32();
    m_singleTarget = stream.ReadInt32();
    m_targetMask = stream.ReadUInt32();
}

// --- Lever ---

int CLeverObject::Create() {
    const int result = CMapObject::Create();
    m_animation = {};
    m_replication.SetSlotCount(kStateBlocks);
    m_state = 0;
    m_stateCount = 1;
    m_cyclic = 0;
    // The lock holds a mask of accepted ways to open it, the key id and the lowest level, as
    // CanApplyScience reads them. Here just way 1 is accepted, at any level from 0.
    m_lock = {1, 0, 0};
    m_useState = 0;
    m_sectorGraph = 0;
    return result;
}

// Maps the state to 0..1: with 3 states the values are 0, 0.5 and 1. A single state gives 0
// instead of dividing by zero.
float CLeverObject::StateValue() const {
    return m_stateCount < 2 ? 0.0f : static_cast<float>(m_state) / static_cast<float>(m_stateCount - 1);
}

const CLeverRecord* CLeverObject::FindRecord() const {
    return GetLeverTable().Find(GetModelName());
}

void CLeverObject::Setup(const CLeverSetup& setup) {
    m_lock = setup.lock;
    // Below one state the cyclic advance would divide by zero.
    m_stateCount = std::max(setup.stateCount, 1);
    m_state = std::clamp(setup.state, 0, m_stateCount - 1);
    m_cyclic = setup.cyclic;
    m_useState = setup.useState;
    m_sectorGraph = setup.sectorGraph;
    m_morph[1] = StateValue();
    MarkChanged(kMorphBlock);
}

// A negative state means the next one: from state 2 of 3 a cyclic lever goes to 0, another stays
// at 2. A negative duration means that of the model's record, or kDefaultDuration without a
// record. Outside a server world only the state number changes.
void CLeverObject::SetState(int32_t state, float duration) {
    if (duration < 0) {
        const CLeverRecord* record = FindRecord();
        duration = record ? static_cast<float>(record->duration) : kDefaultDuration;
    }
    if (state >= 0) {
        const int32_t c = std::min(state, m_stateCount - 1);
        m_state = c < 1 ? 0 : c;
    } else if (m_cyclic) {
        m_state = (m_state + 1) % std::max(m_stateCount, 1);
    } else {
        m_state = std::min(m_state + 1, m_stateCount - 1);
    }
    CWorldServer* world = ServerWorldOf(*this);
    if (!world) return;
    CAIMap& map = world->GetAIMap();
    CObjectGrid& grid = map.GetObjectGrid();
    std::vector<CMapObject*> units;
    grid.GetObjectsInRadius(GetPosition(), GetRadius() + 0.5f, units);
    // Units nearby are out of the grid while the lever changes shape and passability is worked out
    // anew, and are put back at the end.
    for (CMapObject* unit : units) grid.Remove(unit);
    map.SetSectorGraphFlag(m_sectorGraph != 0);
    map.BeginPassabilityUpdate();
    // The lever leaves the grid before its shape and bounds change and returns afterwards, all
    // within the passability update.
    grid.Remove(this);
    const float value = StateValue();
    // The end is a tick of the world's own counter, which clients follow; the server's
    // update count runs on while the game is paused and would put the end far ahead.
    if (duration > 0) {
        // Holds start, end, end tick and 1 / duration. Duration 10 at tick 100 ends at tick 111
        // with rate 0.1, so Segment finds half of it left at tick 106. The start is the old
        // m_morph[1], which must not be overwritten before this.
        m_animation = {m_morph[1], value, duration + static_cast<float>(world->GetTickCounter()) + 1.0f,
                       1.0f / duration};
    } else {
        m_animation = {value, value, 0, 0};
    }
    m_morph[1] = value;
    LoadPartBounds(GetModelName());
    MarkChanged(kLeverBlock);
    grid.Insert(this);
    map.EndPassabilityUpdate();
    // The flag is set back to true, so m_sectorGraph governs this one update.
    map.SetSectorGraphFlag(true);
    for (CMapObject* object : units) {
        auto* unit = AsUnit(object);
        // The search for a free place starts at the unit's own cell.
        CVector goal = object->GetPosition();
        // A unit shut in by the new shape is moved to the nearest point it can reach and stopped;
        // if none is found it stays where it is.
        if (unit && !map.HasExitFromCell(*unit) &&
            map.FindNearestReachablePoint(*unit, unit->GetPosition(), goal)) {
            unit->SetPosition(goal);
            if (CUnitServer* server = unit->GetServer()) server->Stop();
        }
        grid.Insert(object);
    }
}

void CLeverObject::SetLocked(bool locked) {
    SetFlags(locked ? GetFlags() & ~kFlagUnlocked : GetFlags() | kFlagUnlocked);
    MarkChanged(kLeverBlock);
}

void CLeverObject::SetLock(const std::array<int32_t, 3>& lock) {
    m_lock = lock;
    MarkChanged(kLeverBlock);
}

// True while the lever is still locked and its mask accepts some way of opening it.
int CLeverObject::CanBeUsed() {
    return !IsUnlocked() && m_lock[0] != 0;
}

int CLeverObject::CanApplyScience(const CAccessRecord& access) {
    const int32_t m = access.flags & m_lock[0];
    if (m == 0) return 0;
    // Bit 8 asks for exactly the right key. With a wrong key the bits of 7 can still open the lock
    // by level: with lock {5, 0, 3}, flags 4 and level 3 succeed, level 2 fails.
    if ((m & 8) && access.keyId == m_lock[1]) return 1;
    return (m & 7) && access.level >= m_lock[2];
}

int CLeverObject::ApplyScience(const CAccessRecord& access, CMapObject* /*unit*/) {
    if (!CanApplyScience(access)) return 0;
    SetState(-1, -10.0f);
    SetFlags(GetFlags() | kFlagUnlocked);
    MarkChanged(kLeverBlock);
    return 1;
}

void CLeverObject::GetUsePoints(std::vector<CVector>& points, float extra) {
    points.clear();
    const CLeverRecord* record = FindRecord();
    if (!record) return;
    const CVector axisX = m_worldOrientation.GetAxisX(), axisY = m_worldOrientation.GetAxisY();
    const float m = m_morph[2];
    for (int32_t i = 0; i < record->GetUsePointCount(); ++i) {
        float dx = record->offsets[static_cast<size_t>(2 * i)],
              dy = record->offsets[static_cast<size_t>(2 * i + 1)];
        const float g = std::sqrt(dx * dx + dy * dy);
        // Splits the offset into direction and length. An offset of zero length keeps its zero
        // direction and yields the lever's own position, whatever extra is.
        if (g > 0) dx /= g, dy /= g;
        // m blends the factor from 1 to record->scale: g 2, m 0.5 and scale 3 give 2 * (1.5 + 0.5)
        // = 4, before extra is added.
        const float length = g * (m * record->scale + (1 - m)) + extra;
        points.push_back(GetPosition() + axisX * (dx * length) + axisY * (dy * length));
    }
}

void CLeverObject::ShowMorph(float value) {
    SetMorph(m_morph[0], value, m_morph[2]);
    if (auto* client = GetManager() ? dynamic_cast<CWorldClient*>(QueryWorld()) : nullptr)
        client->UpdateBridges(this);
}

// Returns 1 while the shape is still moving and 0 when it has arrived. The server returns 0 at
// once: SetState has already put its shape at the end.
int CLeverObject::Segment() {
    CMapObject::Segment();
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    if (world && world->IsServer()) return 0;
    // The client world's tick, which follows the server's; a copy outside any world counts
    // from tick 0.
    const float now = world ? static_cast<float>(world->GetTickCounter()) : 0.0f;
    // An end further ahead than the whole change (a client behind the server) starts the
    // shape at its start, never beyond it.
    const float remaining = std::min((m_animation[2] - now) * m_animation[3], 1.0f);
    if (remaining > 0) {
        // remaining falls from 1 to 0: going from shape 0 to 1 with 0.25 left gives 0.75.
        ShowMorph(m_animation[1] - remaining * (m_animation[1] - m_animation[0]));
        return 1;
    }
    if (m_morph[1] != m_animation[1]) ShowMorph(m_animation[1]);
    return 0;
}

void CLeverObject::EncodeState() {
    CMapObject::EncodeState();
    CDeltaSlot* slot = m_replication.SelectSlot(kLeverBlock);
    if (!slot) return;
    // If the shape was set without an animation, as in Setup, the end follows it and rate 0 makes
    // clients jump there at once, whatever the end tick.
    if (m_animation[1] != m_morph[1]) {
        m_animation[3] = 0;
        m_animation[1] = m_morph[1];
    }
    PutInts(*slot, m_lock.data(), m_lock.size());
    for (float value : m_animation) slot->WriteBytes(&value, 4);
    const uint8_t unlocked = IsUnlocked() ? 1 : 0;
    slot->WriteBytes(&unlocked, 1);
    slot->EndUpdate();
}

bool CLeverObject::DecodeState(int32_t update) {
    bool exact = CMapObject::DecodeState(update);
    CDeltaSlot* slot = m_replication.SelectSlot(kLeverBlock);
    if (!slot) return exact;
    for (int32_t& value : m_lock) slot->ReadBytes(&value, 4);
    for (float& value : m_animation) slot->ReadBytes(&value, 4);
    uint8_t unlocked = 0;
    slot->ReadBytes(&unlocked, 1);
    exact = exact && CDeltaSlot::ReadExactly(m_replication.GetInput());
    slot->EndUpdate();
    SetFlags(unlocked ? GetFlags() | kFlagUnlocked : GetFlags() & ~kFlagUnlocked);
    const CLeverRecord* record = FindRecord();
    auto* client = GetManager() ? dynamic_cast<CWorldClient*>(QueryWorld()) : nullptr;
    // Ticked by the client world until its Segment has shown the new shape.
    if (client) client->AddToTickList(this);
    if (update == 1 && record && m_animation[0] != m_animation[1] && client)
        if (CSoundManager* sounds = client->GetSoundManager())
            sounds->PlaySoundAt(record->sound, 0, GetPosition(), kSoundNear, kSoundFar, false, false);
    return exact;
}

void CLeverObject::Save(CStream& stream) {
    CMapObject::Save(stream);
    stream.WriteInt32(m_state);
    stream.WriteInt32(m_stateCount);
    stream.WriteInt32(m_cyclic);
    for (int32_t value : m_lock) stream.WriteInt32(value);
    stream.WriteUInt8(m_useState);
    stream.WriteUInt8(m_sectorGraph);
}

void CLeverObject::Load(CStream& stream) {
    CMapObject::Load(stream);
    m_state = stream.ReadInt32();
    // The same limits as in Setup, so 0 <= m_state < m_stateCount also holds for loaded data.
    m_stateCount = std::max(stream.ReadInt32(), 1);
    m_state = std::clamp(m_state, 0, m_stateCount - 1);
    m_cyclic = stream.ReadInt32();
    for (int32_t& value : m_lock) value = stream.ReadInt32();
    m_useState = stream.ReadUInt8();
    m_sectorGraph = stream.ReadUInt8();
    // A running animation is not saved, so the lever comes back without one.
    m_animation = {};
}

// --- Torch ---

int CTorchObject::Create() {
    const int result = CMapObject::Create();
    m_torchPart.Reset();
    m_replication.SetSlotCount(kStateBlocks);
    m_replication.Reset();
    return result ? 1 : 0;
}

void CTorchObject::Destroy() {
    m_torchPart.Reset();
    m_replication.Reset();
    CMapObject::Destroy();
}

// A torch part goes into a place of its own; other parts, null included, go to the base class. The
// old part loses its owner pointer first, as it may outlive its place here.
void CTorchObject::SetSpecificPart(CBaseObject* part) {
    if (!part || part->GetCreationKey() != CTorchObjectSpecific::kCreationKey)
        return CMapObject::SetSpecificPart(part);
    if (CTorchObjectSpecific* old = GetTorchPart()) old->SetOwner(nullptr);
    m_torchPart.Assign(part);
    static_cast<CTorchObjectSpecific*>(part)->SetOwner(this);
}

void CTorchObject::Save(CStream& stream) {
    CMapObject::Save(stream);
    // Nothing in the stream marks a missing part, so Load needs a torch part attached exactly when
    // Save had one.
    if (CTorchObjectSpecific* part = GetTorchPart()) part->Save(stream);
}

void CTorchObject::Load(CStream& stream) {
    CMapObject::Load(stream);
    if (CTorchObjectSpecific* part = GetTorchPart()) part->Load(stream);
}

void CTorchObject::EncodeState() {
    CMapObject::EncodeState();
    CDeltaSlot* slot = m_replication.SelectSlot(kTorchBlock);
    if (!slot) return;
    // Without a part, the values of a plain one are sent, so the block keeps its layout.
    CTorchObjectSpecific fallback;
    const CTorchObjectSpecific& part = GetTorchPart() ? *GetTorchPart() : fallback;
    slot->WriteBytes(&part.m_kind, 4);
    slot->WriteBytes(&part.m_size, 4);
    slot->WriteBytes(&part.m_radius, 4);
    for (float value : part.m_colour) slot->WriteBytes(&value, 4);
    for (const CVector* offset : {&part.m_flameOffset, &part.m_lightOffset}) {
        slot->WriteBytes(&offset->x, 4);
        slot->WriteBytes(&offset->y, 4);
        slot->WriteBytes(&offset->z, 4);
    }
    slot->WriteString(part.m_sound);
    slot->EndUpdate();
}

bool CTorchObject::DecodeState(int32_t update) {
    bool exact = CMapObject::DecodeState(update);
    CDeltaSlot* slot = m_replication.SelectSlot(kTorchBlock);
    if (!slot) return exact;
    // Everything is read into locals first, so a refused kind leaves the torch part as it was and
    // the block is still read to its end.
    int32_t kind = 0;
    float size = 0, radius = 0;
    std::array<float, 4> colour{};
    CVector flame, light;
    slot->ReadBytes(&kind, 4);
    slot->ReadBytes(&size, 4);
    slot->ReadBytes(&radius, 4);
    for (float& value : colour) slot->ReadBytes(&value, 4);
    for (CVector* offset : {&flame, &light}) {
        slot->ReadBytes(&offset->x, 4);
        slot->ReadBytes(&offset->y, 4);
        slot->ReadBytes(&offset->z, 4);
    }
    const std::string sound = slot->ReadString();
    exact = exact && CDeltaSlot::ReadExactly(m_replication.GetInput());
    slot->EndUpdate();
    // A flame of no particle kind could not be made: the update is refused whole.
    if (kind < CParticle::kFirstKind || kind > CParticle::kLastKind) return false;
    // The order matters: SetSound uses the radius stored by SetLight, and Prewarm needs the flame
    // made by SetFlame. Show starts the sound loop over again with its own range.
    if (CTorchObjectSpecific* part = GetTorchPart()) {
        part->SetFlame(kind, flame, size);
        part->SetLight(light, radius, colour);
        part->SetSound(sound);
        part->Show();
        part->Prewarm();
    }
    return exact;
}

// --- Torch parts ---

int CTorchObjectSpecific::Create() {
    m_owner = nullptr;
    m_kind = 0;
    m_sound.clear();
    m_radius = 10.0f;
    m_size = 1.0f;
    m_colour = {1, 1, 1, 1};
    m_flameOffset = {};
    m_lightOffset = {};
    return 1;
}

void CTorchObjectSpecific::Destroy() {
    m_owner = nullptr;
    m_sound.clear();
}

void CTorchObjectSpecific::SetFlame(int32_t kind, const CVector& offset, float size) {
    m_kind = kind;
    m_flameOffset = offset;
    m_size = size;
}

void CTorchObjectSpecific::SetLight(const CVector& offset, float radius, const std::array<float, 4>& colour) {
    m_lightOffset = offset;
    m_radius = radius;
    m_colour = colour;
}

void CTorchObjectSpecific::SetSound(std::string_view name) {
    m_sound = name;
}

void CTorchObjectSpecific::Save(CStream& stream) {
    stream.WriteInt32(m_kind);
    stream.WriteCString(m_sound);
    stream.WriteFloat(m_size);
    stream.WriteFloat(m_radius);
    for (float value : m_colour) stream.WriteFloat(value);
    for (const CVector* offset : {&m_flameOffset, &m_lightOffset}) {
        stream.WriteFloat(offset->x);
        stream.WriteFloat(offset->y);
        stream.WriteFloat(offset->z);
    }
}

// Fields come in the order of Save. Only the stored values change; no flame, light or sound is
// made here.
void CTorchObjectSpecific::Load(CStream& stream) {
    m_kind = stream.ReadInt32();
    m_sound = stream.ReadCString();
    m_size = stream.ReadFloat();
    m_radius = stream.ReadFloat();
    for (float& value : m_colour) value = stream.ReadFloat();
    for (CVector* offset : {&m_flameOffset, &m_lightOffset}) {
        offset->x = stream.ReadFloat();
        offset->y = stream.ReadFloat();
        offset->z = stream.ReadFloat();
    }
}

// Lets go of references only; taking flame, light and sound out of the world is the work of
// Destroy.
CTorchObjectClientSpecific::~CTorchObjectClientSpecific() {
    m_host = nullptr;
    m_light.Reset();
    m_flame.Reset();
}

CTorchHost* CTorchObjectClientSpecific::Host() {
    if (m_host) return m_host;
    // The world host is built anew for the present owner at every call that gets here, so a
    // pointer from an earlier call must not be kept.
    m_worldHost = MakeWorldClientPartHost(m_owner);
    return m_worldHost.get();
}

CVector CTorchObjectClientSpecific::OwnerPosition() const {
    return m_owner ? m_owner->GetPosition() : CVector{};
}

CParticle* CTorchObjectClientSpecific::GetFlame() const {
    return static_cast<CParticle*>(m_flame.Get());
}

CLight* CTorchObjectClientSpecific::GetLight() const {
    return static_cast<CLight*>(m_light.Get());
}

void CTorchObjectClientSpecific::StopPlayingSound() {
    if (m_soundId != -1) Host()->StopSound(m_soundId);
    m_soundId = -1;
}

void CTorchObjectClientSpecific::ReleaseLight() {
    if (CLight* light = GetLight()) Host()->RemoveLight(light);
    m_light.Reset();
}

void CTorchObjectClientSpecific::ReleaseFlame() {
    if (CParticle* flame = GetFlame()) flame->Stop();
    m_flame.Reset();
}

// The values are stored even when the host makes no flame. The old flame is stopped and released
// before the new one is made, and the owner's position is read just this once.
void CTorchObjectClientSpecific::SetFlame(int32_t kind, const CVector& offset, float size) {
    CTorchObjectSpecific::SetFlame(kind, offset, size);
    ReleaseFlame();
    CParticle* flame = Host()->CreateFlame(kind);
    if (!flame) return;
    m_flame.Assign(flame);
    flame->Release();
    flame->m_localPosition = OwnerPosition() + offset;
    flame->SetScale(size);
}

void CTorchObjectClientSpecific::SetLight(const CVector& offset, float radius,
                                          const std::array<float, 4>& colour) {
    CTorchObjectSpecific::SetLight(offset, radius, colour);
    ReleaseLight();
    CLight* light = Host()->CreateLight();
    if (!light) return;
    m_light.Assign(light);
    light->Release();
    light->SetPointLight({colour[0], colour[1], colour[2], colour[3]}, OwnerPosition() + offset);
    light->SetRange(radius);
    Host()->AddLight(light);
}

void CTorchObjectClientSpecific::SetSound(std::string_view name) {
    CTorchObjectSpecific::SetSound(name);
    StopPlayingSound();
    // The far distance grows with the stored light radius, so SetLight should come first: radius
    // 10 gives 50.
    m_soundId = Host()->PlayLoop(m_sound, OwnerPosition(), kNearDistance, 5.0f * m_radius);
}

void CTorchObjectClientSpecific::Show() {
    if (CParticle* flame = GetFlame()) Host()->SetFlameEmission(flame, true);
    if (CLight* light = GetLight(); light && (light->GetFlags() & CLight::kFlagDisabled)) {
        light->SetFlags(light->GetFlags() & ~CLight::kFlagDisabled);
        Host()->AddLight(light);
    }
    StopPlayingSound();
    m_soundId = Host()->PlayLoop(m_sound, OwnerPosition(), kNearDistance, 3.0f * m_radius);
}

void CTorchObjectClientSpecific::Hide() {
    // Nothing is freed: the flame stops emitting and the light is switched off, so Show can bring
    // both back.
    if (CParticle* flame = GetFlame()) Host()->SetFlameEmission(flame, false);
    if (CLight* light = GetLight(); light && !(light->GetFlags() & CLight::kFlagDisabled)) {
        light->SetFlags(light->GetFlags() | CLight::kFlagDisabled);
        Host()->RemoveLight(light);
    }
    StopPlayingSound();
}

void CTorchObjectClientSpecific::Prewarm() {
    if (CParticle* flame = GetFlame())
        for (int32_t i = 0; i < kPrewarmSteps; ++i) flame->Segment();
}

void CTorchObjectClientSpecific::Destroy() {
    // Hide comes first because it needs the owner and the host to stop the sound and take the
    // light out of the world; after that, dropping the light's reference is enough. The base class
    // clears the owner last.
    Hide();
    m_light.Reset();
    ReleaseFlame();
    CTorchObjectSpecific::Destroy();
}
