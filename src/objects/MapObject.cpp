/*
 * Implements the state that map objects share: the replaceable part with the server's parameters,
 * the timed effects, the replicated blocks and the saved form. On the server, changes go through
 * MarkChanged, which notes the block and the tick; a pack method then writes the blocks through
 * EncodeState. A receiver runs UnpackState, whose DecodeState must read the same fields in the
 * same order. Save and Load are a matching pair of the same kind. The part holds a bare pointer
 * back to its object, so it is detached whenever the object lets go of it.
 */
#include "objects/MapObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "platform/DebugOutput.h"

#include "figures/Figure.h"
#include "items/Item.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

// --- parts ---

CMapObject* CMapObjectSpecific::GetMapObject() const {
    // The cast is unchecked and relies on the owner being set by CMapObject::SetSpecificPart,
    // which passes the object itself. A null owner stays null.
    return static_cast<CMapObject*>(m_owner);
}

CUnit* CUnitSpecific::GetUnit() const {
    return static_cast<CUnit*>(m_owner);
}

CMapObjectServer::~CMapObjectServer() {
    CMapObjectServer::Destroy();
}

int CMapObjectServer::Create() {
    m_owner = nullptr;
    objectParams.Clear();
    m_questMarkState = 0;
    return 1;
}

void CMapObjectServer::Destroy() {
    objectParams.Clear();
    textList.clear();
    m_owner = nullptr;
}

// Counts down the owner's timed effects by one tick and removes those that run out. A duration of
// 3 goes to 2, then to 1, and the entry is removed on the third call.
int CMapObjectServer::Segment() {
    CMapObject* owner = GetMapObject();
    if (!owner) return 0;
    std::vector<CTimedEffect>& effects = owner->EditTimedEffects();
    for (size_t i = 0; i < effects.size();) {
        // An entry stays while a tick is left; counting down from below 2 would not.
        if (effects[i].duration >= 2) {
            --effects[i].duration;
            ++i;
            continue;
        }
        // Copied out first, because the entry is gone after the removal. The index is not
        // advanced, since the next entry moves into this place.
        const uint8_t code = effects[i].code;
        owner->RemoveTimedEffect(i);
        const bool sizeEffect = code == 29 || code == 30 || code == 37 || code == 38;
        // Runs after the removal, so the size is worked out from the effects that remain.
        if (sizeEffect) owner->ApplyTimedEffects();
        owner->MarkChanged(CMapObject::kEffectsBlock);
        owner->RecalculateParameters(sizeEffect ? 1 : 0);
        owner->OnTimedEffectsChanged();
        // Codes 25 and 28 share one flag, so it is cleared when neither is left.
        if (!owner->HasTimedEffect(25) && !owner->HasTimedEffect(28)) owner->SetTimedEffectFlag(false);
    }
    return 0;
}

// Rounding comes before the test, so a life of 0.4 counts as dead although it is above zero.
bool CMapObjectServer::IsDead() const {
    // The life as the 16-bit signed number the clients see.
    return static_cast<int16_t>(RoundToInt(objectParams.life)) < 1;
}

bool CMapObjectServer::IsDestroyed() const {
    // With a maximum of 100, the object is destroyed below -500; at exactly -500 it is not.
    return objectParams.maxLife * -5.0f > objectParams.life;
}

// Returns 0 when the parameters do not take the hit. Without an owner the hit still counts, but
// there is no object to mark or to flag as dead.
int CMapObjectServer::ApplyHit(const CHitInfo& hit) {
    if (!objectParams.ApplyHit(hit)) return 0;
    CMapObject* owner = GetMapObject();
    if (!owner) return 1;
    owner->MarkChanged(CMapObject::kParamsBlock);
    if (IsDead()) {
        // Death ends the timed effects, which also restores the default size and recalculates the
        // parameters.
        owner->ClearTimedEffects();
        owner->SetFlags(owner->GetFlags() | CMapObject::kFlagDead);
    }
    return 1;
}

void CMapObjectServer::SetParameters(const CObjectParams& params) {
    objectParams = params;
    if (CMapObject* owner = GetMapObject()) owner->MarkChanged(CMapObject::kParamsBlock);
}

// Writes the fixed parameter image, two texts, the number of list texts and the texts themselves.
// Load depends on this order.
void CMapObjectServer::Save(CStream& stream) {
    const auto image = objectParams.ToBytes();
    stream.Write(image.data(), image.size());
    stream.WriteCString(firstText);
    stream.WriteCString(secondText);
    stream.WriteInt32(static_cast<int32_t>(textList.size()));
    for (const std::string& text : textList) stream.WriteCString(text);
}

void CMapObjectServer::Load(CStream& stream) {
    std::array<uint8_t, CObjectParams::kSize> image{};
    // A short read fails the stream before the parameters are replaced, so they keep their old
    // values.
    if (stream.Read(image.data(), image.size()) != image.size()) {
        stream.SetOk(false);
        return;
    }
    objectParams = CObjectParams::FromBytes(image);
    firstText = stream.ReadCString();
    secondText = stream.ReadCString();
    const int32_t count = stream.ReadInt32();
    // Each entry takes at least its terminating zero.
    const size_t left = stream.GetSize() > stream.GetPosition() ? stream.GetSize() - stream.GetPosition() : 0;
    // The count is checked against the bytes left before the loop uses it: with 10 bytes left, a
    // claim of 11 texts is refused.
    if (!stream.IsOk() || count < 0 || static_cast<size_t>(count) > left) {
        WarningPrint("CMapObjectServer::Load().\nThe saved object part claims %d texts, more than its record "
                     "holds; the record is refused.\n",
                     count);
        stream.SetOk(false);
        return;
    }
    for (int32_t i = 0; i < count && stream.IsOk(); ++i) textList.push_back(stream.ReadCString());
}

// --- packed parameters ---

namespace {

// Stores the low byte first whatever the machine's own order: -2 is 0xFFFE and becomes FE FF.
void PutInt16(uint8_t* out, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    out[0] = static_cast<uint8_t>(u);
    out[1] = static_cast<uint8_t>(u >> 8);
}

int16_t GetInt16(const uint8_t* in) {
    return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

void PutFloat(uint8_t* out, float v) {
    uint32_t u = 0;
    // memcpy takes the bits of the float without breaking the aliasing rules. 1.0f is 0x3F800000
    // and is stored as 00 00 80 3F.
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

float GetFloat(const uint8_t* in) {
    const uint32_t u = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                       (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
    float v = 0;
    std::memcpy(&v, &u, 4);
    return v;
}

// Taking the array by reference lets the compiler refuse a buffer that is not exactly four bytes
// per value.
template <size_t N> void PutFloats(uint8_t (&out)[N * 4], const float* values) {
    for (size_t i = 0; i < N; ++i) PutFloat(out + 4 * i, values[i]);
}

} // namespace

// Five numbers take bytes 0 to 9 and the seven resistances bytes 10 to 23, so kSize has to cover
// 24 bytes. FromBytes reads the same places.
void CPackedObjectParams::ToBytes(uint8_t out[kSize]) const {
    PutInt16(out, zero);
    PutInt16(out + 2, life);
    PutInt16(out + 4, maxLife);
    PutInt16(out + 6, mana);
    PutInt16(out + 8, maxMana);
    for (size_t i = 0; i < 7; ++i) PutInt16(out + 10 + 2 * i, resistances[i]);
}

void CPackedObjectParams::FromBytes(const uint8_t in[kSize]) {
    zero = GetInt16(in);
    life = GetInt16(in + 2);
    maxLife = GetInt16(in + 4);
    mana = GetInt16(in + 6);
    maxMana = GetInt16(in + 8);
    for (size_t i = 0; i < 7; ++i) resistances[i] = GetInt16(in + 10 + 2 * i);
}

// --- map object ---

CMapObject::~CMapObject() {
    CMapObject::Destroy();
}

int CMapObject::Create() {
    CObject3D::Create();
    // The part may outlive this reference if something else holds it, so its pointer back is
    // cleared before the slot is emptied.
    if (CMapObjectSpecific* part = m_mapPart.Get()) part->SetOwner(nullptr);
    m_mapPart.Assign(nullptr);
    m_params = CPackedObjectParams{};
    m_animationSpeed = 1.0f;
    m_replication.SetSlotCount(kStateBlocks);
    m_changeTick = -1;
    m_timedEffects.clear();
    m_unreadWord = 5;
    m_scriptName.clear();
    m_defaultMorph[0] = m_defaultMorph[1] = m_defaultMorph[2] = 0;
    return 1;
}

// The part is detached and released before the base teardown, so it cannot reach an object that is
// already taken apart.
void CMapObject::Destroy() {
    m_timedEffects.clear();
    if (CMapObjectSpecific* part = m_mapPart.Get()) part->SetOwner(nullptr);
    m_mapPart.Assign(nullptr);
    CObject3D::Destroy();
}

int CMapObject::Segment() {
    if (CMapObjectSpecific* part = m_mapPart.Get()) part->Segment();
    return 1;
}

// Parts with the map part's creation key go into the map slot, and anything else goes to the base
// class. Null goes to the base too, so passing null does not empty the map slot.
void CMapObject::SetSpecificPart(CBaseObject* part) {
    auto* mapPart = part && part->GetCreationKey() == CMapObjectSpecific::kCreationKey
                        ? dynamic_cast<CMapObjectSpecific*>(part)
                        : nullptr;
    if (!mapPart) {
        CObject3D::SetSpecificPart(part);
        return;
    }
    // The old part is detached before the new one is attached. Setting the same part again also
    // works, because its owner is restored last.
    if (CMapObjectSpecific* old = m_mapPart.Get()) old->SetOwner(nullptr);
    m_mapPart.Assign(mapPart);
    mapPart->SetOwner(this);
}

CMapObjectServer* CMapObject::GetMapObjectPart() const {
    CMapObjectSpecific* part = m_mapPart.Get();
    // The class id is compared before the static cast, so a part of another class gives null and
    // server-only work is skipped.
    return part && part->GetClassId() == CMapObjectServer::kClassId ? static_cast<CMapObjectServer*>(part)
                                                                    : nullptr;
}

CMapObjectServer& CMapObject::CreateMapObjectPart() {
    auto* part = new CMapObjectServer;
    // Create sets the owner to null, so it has to run before SetSpecificPart puts the owner in.
    part->Create();
    // Without a manager the part goes at its last release.
    part->Orphan();
    SetSpecificPart(part);
    return *part;
}

void CMapObject::ResetMorph() {
    std::copy(std::begin(m_defaultMorph), std::end(m_defaultMorph), m_morph);
}

// Works out the size from the defaults each time, so repeated calls do not add up. What counts is
// whether a code is present, not how many entries carry it.
void CMapObject::ApplyTimedEffects() {
    ResetMorph();
    // Opposite codes cancel: 29 with 30 gives 0, as does 37 with 38.
    const int a = (HasTimedEffect(29) ? 1 : 0) - (HasTimedEffect(30) ? 1 : 0);
    const int b = (HasTimedEffect(37) ? 1 : 0) - (HasTimedEffect(38) ? 1 : 0);
    // Negative steps stop at zero: 0.2 with a step of -0.4 becomes 0, not -0.2.
    auto grow = [](float& value, float s) { value = std::max(0.0f, value + s); };
    // When 37 or 38 prevails, the sum moves all three values: 37 with 29 adds 0.8, and 37 with 30
    // adds nothing. With 29 or 30 alone, the step of 0.4 goes to the first value and, outside key
    // 50, the third.
    if (b != 0) {
        const float s = static_cast<float>(b + a) * 0.4f;
        if (s != 0)
            for (float& value : m_morph) grow(value, s);
    } else if (a != 0) {
        const float s = static_cast<float>(a) * 0.4f;
        grow(m_morph[0], s);
        // A human grows in height and girth only by the first value.
        if (GetCreationKey() != 50) grow(m_morph[2], s);
    }
    MarkChanged(kMorphBlock);
}

int CMapObject::OnHit(const void* hit, CMapObject* attacker, CMapObject* /*responsible*/) {
    CMapObjectSpecific* part = m_mapPart.Get();
    return part ? part->OnHit(hit, attacker) : 0;
}

// Copies the server part's parameters into the packed block that EncodeState sends. Without a
// server part the packed block is left as it is.
int CMapObject::RefreshParameters() {
    CMapObjectServer* part = GetMapObjectPart();
    if (!part) return 0;
    part->objectParams.Pack(m_params);
    return 1;
}

void CMapObject::ApplyPrototypeByName(std::string_view name) {
    // Without a stats record the builder fills nothing for a unit prototype's name;
    // the packed block then keeps what it held rather than taking an empty one.
    CObjectParams params;
    if (CMapObjectManager::BuildFromPrototype(&params, nullptr, name)) params.Pack(m_params);
}

int CMapObject::ApplyScience(const CAccessRecord& /*access*/, CMapObject* /*unit*/) {
    DebugPrint("Science is applied on wrong object\n");
    return 0;
}

void CMapObject::AddTimedEffect(const CTimedEffect& effect) {
    // The effect joins the list first, because the recalculation and the size computation below
    // read that list.
    m_timedEffects.push_back(effect);
    MarkChanged(kEffectsBlock);
    const bool sizeEffect = effect.code == 29 || effect.code == 30 || effect.code == 37 || effect.code == 38;
    RecalculateParameters(sizeEffect ? 1 : 0);
    if (effect.code == 25 || effect.code == 28) SetTimedEffectFlag(true);
    OnTimedEffectsChanged();
    if (sizeEffect) ApplyTimedEffects();
}

void CMapObject::ClearTimedEffects() {
    m_timedEffects.clear();
    m_timedEffects.shrink_to_fit();
    MarkChanged(kEffectsBlock);
    // Passes 1 without looking at the codes, since the cleared list may have held a size effect.
    RecalculateParameters(1);
    SetTimedEffectFlag(false);
    ApplyTimedEffects();
}

void CMapObject::ClearResistanceBases() {
    if (CMapObjectServer* part = GetMapObjectPart())
        for (auto& resistance : part->objectParams.resistances) resistance[0] = 0;
}

// Erases the entry and marks the block, nothing more. The caller has to redo the parameters, size
// and flag, as CMapObjectServer::Segment does.
void CMapObject::RemoveTimedEffect(size_t index) {
    if (index >= m_timedEffects.size()) return;
    m_timedEffects.erase(m_timedEffects.begin() + static_cast<std::ptrdiff_t>(index));
    MarkChanged(kEffectsBlock);
}

bool CMapObject::HasTimedEffect(uint8_t code) const {
    return std::any_of(m_timedEffects.begin(), m_timedEffects.end(),
                       [code](const CTimedEffect& effect) { return effect.code == code; });
}

float CMapObject::GetTimedEffectValue(uint8_t code) const {
    // The strongest entry wins and powers are not added: 3 and 5 give 5. Starting at 0 means an
    // absent code and a negative power both give 0.
    float best = 0;
    for (const CTimedEffect& effect : m_timedEffects)
        if (effect.code == code && effect.power > best) best = effect.power;
    return best;
}

void CMapObject::SetQuestMarkState(int32_t state) {
    if (CMapObjectSpecific* part = m_mapPart.Get()) part->SetQuestMarkState(state);
}

void CMapObject::WriteObjectRef(const CObjectRef& reference, CStream& stream) {
    const CBaseObject* object = reference.Get();
    // An empty reference is written as -1, which ReadObjectRef turns back into null.
    stream.WriteInt32(object ? object->GetKey() : -1);
}

void CMapObject::ReadObjectRef(CObjectRef& reference, CStream& stream, CBaseWorld* world) {
    // The key is read even without a world, so the stream stays in step. An object that the
    // manager does not hold at this moment leaves the reference empty.
    const int32_t key = stream.ReadInt32();
    CBaseManager* objects = world ? world->GetMapObjectManager() : nullptr;
    CBaseObject* found = key != -1 && objects ? objects->FindInstant(key) : nullptr;
    if (found != reference.Get()) reference.Assign(found);
}

void CMapObject::SetQuestMark(float value) {
    // Maps 0 to state 0, exactly 1 to state 1 and any other value, such as 0.5, to state 2.
    SetQuestMarkState(value == 0 ? 0 : value == 1.0f ? 1 : 2);
}

float CMapObject::GroundHeightAt(float x, float y) const {
    // An object without a manager has no world to ask, and the ground then counts as height 0.
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    return world ? world->GetGroundHeight(x, y) : 0.0f;
}

CVector CMapObject::GetEyePoint() const {
    const CVector& at = GetPosition();
    const CVector& centre = GetBounds().centre;
    const float x = at.x + centre.x, y = at.y + centre.y;
    return {x, y, GroundHeightAt(x, y) + at.z + centre.z};
}

void CMapObject::SetHeightOffset(float height) {
    CVector at = GetPosition();
    at.z = GroundHeightAt(at.x, at.y) + height;
    SetPosition(at);
}

bool CMapObject::IsDead() const {
    CMapObjectSpecific* part = m_mapPart.Get();
    return part && part->IsDead();
}

// --- state blocks ---

void CMapObject::MarkChanged(int32_t block) {
    // A negative block marks none in particular but still sets the changed flag and the tick.
    if (block >= 0) m_replication.MarkChanged(block);
    SetFlags(GetFlags() | kFlagChanged);
    m_changeTick = GetWorldServer().GetServerTickCount();
}

void CMapObject::PackFullState() {
    m_replication.BeginPack(false);
    EncodeState();
    m_replication.BuildUpdate();
    SetFlags(GetFlags() & ~kFlagChanged);
}

void CMapObject::PackChangedState() {
    // EncodeState sends the packed copy, not the part's live values, so the copy is refreshed
    // first when bit 0 or bit 4 of the mask is set.
    if (m_replication.GetDirtyMask() & 0x11) RefreshParameters();
    m_replication.BeginPack(true);
    EncodeState();
    m_replication.BuildUpdate();
    SetFlags(GetFlags() & ~kFlagChanged);
}

// Returns 1 when the blocks read ended exactly and the stream is still good. What was decoded is
// already applied to the object even when the result is 0.
int CMapObject::UnpackState(int32_t update, CMessageStream& stream) {
    m_replication.BeginRead(update != 0, stream);
    const bool exact = DecodeState(update);
    m_replication.BuildUpdate();
    return exact && stream.IsOk() ? 1 : 0;
}

bool CMapObject::ReadUpdate(CMessageStream& stream, bool useB) {
    return UnpackState(useB ? 1 : 0, stream) != 0;
}

void CMapObject::EncodeState() {
    // A null slot means the block is not part of this update and is skipped. Any change to a
    // block's fields here needs the same change in DecodeState.
    if (CDeltaSlot* slot = m_replication.SelectSlot(kParamsBlock)) {
        uint8_t bytes[CPackedObjectParams::kSize];
        m_params.ToBytes(bytes);
        slot->WriteBytes(bytes, sizeof bytes);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = m_replication.SelectSlot(kMorphBlock)) {
        uint8_t bytes[12];
        PutFloats<3>(bytes, m_morph);
        slot->WriteBytes(bytes, sizeof bytes);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = m_replication.SelectSlot(kPositionBlock)) {
        const uint8_t flag = (GetFlags() & kFlagReplicated) ? 1 : 0;
        slot->WriteBytes(&flag, 1);
        const CVector& at = GetPosition();
        const float position[3] = {at.x, at.y, at.z};
        uint8_t bytes[12];
        PutFloats<3>(bytes, position);
        slot->WriteBytes(bytes, sizeof bytes);
        const CQuaternion& q = m_localOrientation;
        // The scalar part goes first; DecodeState passes the four values on in this same order.
        const float orientation[4] = {q.w, q.x, q.y, q.z};
        uint8_t turn[16];
        PutFloats<4>(turn, orientation);
        slot->WriteBytes(turn, sizeof turn);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = m_replication.SelectSlot(kEffectsBlock)) {
        // The count is one byte: more entries would desynchronise the receiver.
        const size_t count = std::min(m_timedEffects.size(), kMaxSentEffects);
        const auto count8 = static_cast<uint8_t>(count);
        slot->WriteBytes(&count8, 1);
        for (size_t i = 0; i < count; ++i) {
            const CTimedEffect& effect = m_timedEffects[i];
            const auto duration = static_cast<uint16_t>(effect.duration);
            // Five bytes per entry, with the duration low byte first: 300 is 0x012C and goes out
            // as 2C 01. The power is not sent, so a received entry keeps its default one.
            const uint8_t entry[5] = {effect.code, effect.scale, static_cast<uint8_t>(duration),
                                      static_cast<uint8_t>(duration >> 8), effect.origin};
            slot->WriteRawBytes(entry, sizeof entry);
        }
        slot->EndUpdate();
    }
}

bool CMapObject::DecodeState(int32_t update) {
    CMessageStream* stream = m_replication.GetInput();
    bool exact = true;
    if (CDeltaSlot* slot = m_replication.SelectSlot(kParamsBlock)) {
        // Kept before the block is overwritten, so the wounds are updated when the life has
        // changed; an update value of 1 forces it.
        const int16_t oldLife = m_params.life;
        uint8_t bytes[CPackedObjectParams::kSize];
        slot->ReadBytes(bytes, sizeof bytes);
        m_params.FromBytes(bytes);
        // One inexact block keeps the result false for the rest of the update, though later blocks
        // are still decoded.
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        if (m_params.life != oldLife || update == 1) UpdateWounds();
    }
    if (CDeltaSlot* slot = m_replication.SelectSlot(kMorphBlock)) {
        uint8_t bytes[12];
        slot->ReadBytes(bytes, sizeof bytes);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        SetMorph(GetFloat(bytes), GetFloat(bytes + 4), GetFloat(bytes + 8));
    }
    if (CDeltaSlot* slot = m_replication.SelectSlot(kPositionBlock)) {
        uint8_t flag = 0;
        slot->ReadBytes(&flag, 1);
        uint8_t position[12], turn[16];
        slot->ReadBytes(position, sizeof position);
        slot->ReadBytes(turn, sizeof turn);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        SetFlags(flag ? GetFlags() | kFlagReplicated : GetFlags() & ~kFlagReplicated);
        const CVector at{GetFloat(position), GetFloat(position + 4), GetFloat(position + 8)};
        SetOrientation({GetFloat(turn), GetFloat(turn + 4), GetFloat(turn + 8), GetFloat(turn + 12)});
        if (GetManager())
            if (CBaseWorld* world = QueryWorld()) world->MoveInGrid(this, at);
        // Comes after MoveInGrid, which is given the new place while the object still has its old
        // one, and before SetHeightOffset, which looks up the ground at the current x and y.
        SetPosition(at);
        SetHeightOffset(at.z);
    }
    if (CDeltaSlot* slot = m_replication.SelectSlot(kEffectsBlock)) {
        uint8_t count = 0;
        slot->ReadBytes(&count, 1);
        // Replaces the whole list. The count is a single byte, so at most 255 entries are made.
        m_timedEffects.assign(count, CTimedEffect{});
        for (CTimedEffect& effect : m_timedEffects) {
            uint8_t entry[5] = {};
            slot->ReadRawBytes(entry, sizeof entry);
            effect.code = entry[0];
            effect.scale = entry[1];
            effect.duration = entry[2] | (entry[3] << 8);
            effect.origin = entry[4];
        }
        // After a failed stream the entries may be partly filled, so none are kept.
        if (stream && !stream->IsOk()) m_timedEffects.clear();
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        if (GetClassId() != CUnit::kClassId)
            if (CMapObjectSpecific* part = m_mapPart.Get()) part->StateReceived(update == 0);
    }
    return exact;
}

// --- saved form ---

void CMapObject::Save(CStream& stream) {
    // The part's data comes first and carries no marker of its own, so Load needs the same kind of
    // part attached beforehand, or none if none was saved.
    if (CMapObjectSpecific* part = m_mapPart.Get()) part->Save(stream);
    stream.WriteFloat(m_animationSpeed);
    CPositionedObject::SaveTransform(stream);
    stream.WriteCString(GetModelName());
    for (float value : m_morph) stream.WriteFloat(value);
    stream.WriteInt32(static_cast<int32_t>(m_timedEffects.size()));
    for (const CTimedEffect& effect : m_timedEffects) effect.Save(stream);
    stream.WriteUInt32(GetFlags());
    stream.WriteCString(m_scriptName);
    for (float value : m_defaultMorph) stream.WriteFloat(value);
}

void CMapObject::Load(CStream& stream) {
    if (CMapObjectSpecific* part = m_mapPart.Get()) part->Load(stream);
    m_animationSpeed = stream.ReadFloat();
    CPositionedObject::LoadTransform(stream);
    // At the top level both transforms are the saved one.
    SetPosition(m_localPosition);
    SetOrientation(m_localOrientation);
    SetModelName(stream.ReadCString());
    for (float& value : m_morph) value = stream.ReadFloat();
    const int32_t count = stream.ReadInt32();
    const size_t left = stream.GetSize() > stream.GetPosition() ? stream.GetSize() - stream.GetPosition() : 0;
    m_timedEffects.clear();
    // Dividing the bytes left by the size of one effect checks the count without a multiplication
    // that could overflow, and before the list is resized.
    if (count < 0 || static_cast<size_t>(count) > left / CTimedEffect::kStreamSize) {
        platform::WriteWarningText("CMapObject::Load().\nThe saved map object \"" + m_scriptName +
                                   "\" claims " + std::to_string(count) +
                                   " timed effects, more than its record holds; the record is refused.\n");
        stream.SetOk(false);
        return;
    }
    m_timedEffects.resize(static_cast<size_t>(count));
    for (CTimedEffect& effect : m_timedEffects) {
        effect.Load(stream);
        // The saved origin is not carried over: a loaded effect starts with origin 0.
        effect.origin = 0;
    }
    SetFlags(stream.ReadUInt32());
    m_scriptName = stream.ReadCString();
    // Written last, so a stream below this version simply ends earlier and the default size keeps
    // its present values.
    if (stream.GetVersion() >= kDefaultMorphVersion)
        for (float& value : m_defaultMorph) value = stream.ReadFloat();
}
