/*
 * Holds the state of one unit on the map, from side, owner and action to equipment and compact
 * stats, and passes work that differs between server and client to an attached part. Setters
 * typically store a value and then mark the block it belongs to, while changes of side, enemies or
 * owner also advance a relations counter. A server copy keeps its equipment in the unit's own
 * slots; a client copy reads weapons, quick items and spells from the hero's record in the owner's
 * party. ReleaseLinks must run before Reset, because Reset drops the owner without unregistering.
 * Save and Load go through the same fields in the same order, with a tail that depends on the
 * stream's version.
 */
#include "objects/Unit.h"

#include <algorithm>
#include <cmath>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "core/IsaacRandom.h"
#include "core/Math.h"
#include "core/Stream.h"
#include "core/VariableTable.h"
#include "figures/Animation.h"
#include "figures/Figure.h"
#include "figures/FigureManager.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/AnimationDatabase.h"
#include "objects/UnitClient.h"
#include "platform/DebugOutput.h"
#include "units/UnitDatabase.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// While this timed effect lasts, CanCastSpell answers 4.
constexpr uint8_t kFrozenEffect = 32;
// The two quick item types that CanUseQuickItem lets through; any other type is refused with 3.
constexpr int32_t kScrollType = 5, kWandType = 8;

// Hands a slot's reference to the caller: the object stays counted once for them.
CBaseObject* TakeReference(CObjectRef& slot) {
    CBaseObject* object = slot.Get();
    // Counting up before the slot lets go keeps the object alive when the slot held its last
    // reference.
    if (object) object->AddRef();
    slot.Reset();
    return object;
}

// An empty slot gives -1, so an id list keeps one entry per slot.
int32_t ItemIdOf(const CObjectRef& slot) {
    const auto* item = static_cast<const CItem*>(slot.Get());
    return item ? static_cast<int32_t>(item->GetId()) : -1;
}

// An item counts as broken when its durability rounds to less than 1.
bool IsBroken(const CItem& item) {
    // lrint rounds to the nearest whole number, halves to even by default: a durability of 0.5
    // gives 0 and is broken, 0.6 gives 1 and is not.
    return std::lrint(item.durability) < 1;
}

} // namespace

// The four slot lists get their fixed lengths here. Later code empties the slots but does not
// resize these lists; only the carried list grows and shrinks.
CUnit::CUnit()
    : m_weapons(kWeaponSlots), m_quickItems(kQuickSlots), m_spells(kSpellSlots), m_armour(kArmourSlots) {
    Reset();
}

// The owner has to be left while its pointer is still known, so the links go before Reset. After a
// Destroy both calls find nothing left to release.
CUnit::~CUnit() {
    CUnit::ReleaseLinks();
    CUnit::Reset();
}

int CUnit::Create() {
    CMapObject::Create();
    Reset();
    // Set after Reset, which resets m_replication as well.
    m_replication.SetSlotCount(kUnitStateBlocks);
    return 1;
}

void CUnit::Destroy() {
    CUnit::ReleaseLinks();
    CMapObject::Destroy();
    Reset();
}

// Puts the defaults back without telling the owner, so a unit that is still owned must go through
// ReleaseLinks first or it stays on the player's list.
void CUnit::Reset() {
    m_name.clear();
    m_voicePrototype = -1;
    m_heightOffset = 0;
    m_gridClass = 3;
    m_radius = 0.75f;
    m_bodyRadius = 0.5f;
    m_enemySides = 0;
    m_enemyFilter = 0xFFFFFFFFu;
    m_side = 0;
    m_action = m_actionVariant = kNoAction;
    m_actionFlag = 0;
    m_actionStartTick = m_clockMode = m_holdMode = 0;
    m_gait = m_secondGait = 2;
    // -1 means that no weapon slot is selected; IsBehind tests for it before it asks for the
    // weapon.
    m_currentWeaponSlot = m_previousWeaponSlot = -1;
    m_downFlag = m_secondStateFlag = 0;
    // Someone else may still hold the part, so it is told that it has no owner before the
    // reference goes. Otherwise it would keep a pointer to this unit.
    if (CUnitSpecific* part = m_unitPart.Get()) part->SetOwner(nullptr);
    m_unitPart.Assign(nullptr);
    m_server = nullptr;
    // Forgets the owner without unregistering: ReleaseLinks has left it already.
    m_ownerPlayer = nullptr;
    m_packedStats.Reset();
    // ReleaseLinks empties the slots first; what is still held here is let go.
    for (auto* slots : {&m_weapons, &m_quickItems, &m_spells, &m_armour})
        for (CObjectRef& slot : *slots) slot.Reset();
    m_carried.clear();
    // clear alone keeps the allocated room; this asks for it to be given back.
    m_carried.shrink_to_fit();
    m_inWater = 0;
    m_detectionMargins.fill(kDefaultDetectionMargin);
    m_replication.Reset();
    m_aiMode = 1;
    m_mover.Reset();
    m_moveCommand.Reset();
    m_requestedGait = 0;
    m_fadeLevel = 1;
    m_aiClass = 0;
    m_serverPart = {};
    // Side, enemies and owner have just changed, so the relations counter moves on here too.
    ++s_relationsEpoch;
}

// Cuts the ties to the owner, to whatever the part refers to and to the items. It may run twice,
// since an unowned unit skips the owner step and empty slots stay empty.
void CUnit::ReleaseLinks() {
    if (m_ownerPlayer) {
        CPlayer* old = m_ownerPlayer;
        // Cleared before UnregisterUnit, so that code reached from that call already sees the unit
        // without an owner.
        m_ownerPlayer = nullptr;
        ++s_relationsEpoch;
        old->UnregisterUnit(this);
        MarkChanged(kSideBlock);
        if (CUnitSpecific* part = m_unitPart.Get()) part->OnOwnerChanged(nullptr);
    }
    if (CUnitSpecific* part = m_unitPart.Get()) part->ReleaseLinks();
    for (auto* slots : {&m_quickItems, &m_weapons, &m_spells, &m_armour}) EmptySlots(*slots);
    m_carried.clear();
}

int CUnit::Segment() {
    if (CUnitSpecific* part = m_unitPart.Get()) part->Segment();
    CMapObject::Segment();
    return 1;
}

void CUnit::SetSpecificPart(CBaseObject* part) {
    // The key is compared before the cast. Null or a part of another kind goes to the base class
    // and leaves the present unit part alone.
    auto* unitPart = part && part->GetCreationKey() == CUnitSpecific::kCreationKey
                         ? dynamic_cast<CUnitSpecific*>(part)
                         : nullptr;
    if (!unitPart) {
        CMapObject::SetSpecificPart(part);
        return;
    }
    // A part that is still held elsewhere must not go on treating this unit as its own.
    if (CUnitSpecific* old = m_unitPart.Get()) old->SetOwner(nullptr);
    m_unitPart.Assign(unitPart);
    // Kept beside the part to spare later casts; null when the new part is not the server's.
    m_server = dynamic_cast<CUnitServer*>(unitPart);
    unitPart->SetOwner(this);
}

// A unit without a part counts as a server copy, so its equipment getters read its own slots.
bool CUnit::IsServerCopy() const {
    const CUnitSpecific* part = m_unitPart.Get();
    return !part || part->GetClassId() != CUnitClientSpecific::kClassId;
}

// --- forwarding to the part ---

int CUnit::AcceptAnimationEntry(const SAnimationEntry* entry) const {
    // Only humans are matched against their armour; any other unit, and a null entry, is accepted.
    if (!IsHuman() || !entry) return 1;
    CUnitSpecific* part = m_unitPart.Get();
    // Bits that the entry must carry together. With both kinds of armour this becomes 0x30, and an
    // entry holding only 0x10 is turned down; with neither it stays 0 and every entry passes.
    uint32_t required = 0;
    if (part && part->HasAccessoryArmour()) required |= 0x10;
    if (part && part->HasBodyArmour()) required |= 0x20;
    // The armour an entry suits is in its flag word; bits 4 and 5 of its state mask are weapon types.
    return (entry->flags & required) == required ? 1 : 0;
}

void CUnit::Advance(float time) {
    if (CUnitSpecific* part = m_unitPart.Get()) part->AdvanceAnimation(time);
    // A hero opens the fog of war as far as it sees, less by night.
    if (!IsNameObjectKey(GetKey())) return;
    // The world is asked for only when there is a manager. The cast gives null for a world that is
    // not a client's, and then no fog is touched.
    if (auto* world = dynamic_cast<CWorldClient*>(GetManager() ? QueryWorld() : nullptr))
        world->RevealFog(GetPosition(), m_packedStats.GetViewRange(world->GetNightFactor()));
}

int CUnit::RefreshModel() {
    // A unit with this flag keeps its model as it is and reports success.
    if (GetFlags() & ObjectFlag::kLoaded) return 1;
    const int result = CObject3D::RefreshModel();
    // The part is told after the base has done its work, whatever result the base returned.
    if (CUnitSpecific* part = m_unitPart.Get()) part->OnModelRefreshed();
    return result;
}

void CUnit::ApplyTimedEffects() {
    CMapObject::ApplyTimedEffects();
    if (CUnitSpecific* part = m_unitPart.Get()) part->OnModelChanged();
}

void CUnit::OnTimedEffectsChanged() {
    if (CUnitSpecific* part = m_unitPart.Get()) part->OnTimedEffectsChanged();
}

int CUnit::OnHit(const void* hit, CMapObject* attacker, CMapObject* responsible) {
    CUnitSpecific* part = m_unitPart.Get();
    return part ? part->OnHit(hit, attacker, responsible) : 0;
}

int CUnit::RefreshParameters() {
    CMapObject::RefreshParameters();
    if (CUnitSpecific* part = m_unitPart.Get()) part->OnParametersRefreshed();
    return 1;
}

int CUnit::RecalculateParameters(int32_t flag) {
    CUnitSpecific* part = m_unitPart.Get();
    // Without a part nothing is recalculated, and the answer is 0.
    return part ? part->RecalculateParameters(flag) : 0;
}

void CUnit::UpdateSizeClass() {
    if (CUnitSpecific* part = m_unitPart.Get()) part->UpdateSizeClass();
}

void CUnit::SetTimedEffectFlag(bool on) {
    SetFlags(on ? GetFlags() | ObjectFlag::kTimedEffectFlag : GetFlags() & ~ObjectFlag::kTimedEffectFlag);
}

void CUnit::ForgetObject(CBaseObject* object) {
    if (CUnitSpecific* part = m_unitPart.Get()) part->ForgetObject(object);
}

void CUnit::RefreshGaitFactors() {
    if (CUnitSpecific* part = m_unitPart.Get()) part->RefreshGaitFactors();
}

void CUnit::UpdateWounds() {
    if (CUnitSpecific* part = m_unitPart.Get()) part->UpdateWounds();
}

// --- sides, hostility and owner ---

void CUnit::MarkRelationsChanged() {
    SetFlags(GetFlags() | ObjectFlag::kRelationsChanged);
    ++s_relationsEpoch;
}

// Stores the side reduced to 0 to 31, so 33 becomes 1. Load applies the same mask.
void CUnit::SetSide(int32_t side) {
    // Only the low five bits form masks; a larger side would index past the tables.
    m_side = side & 31;
    MarkRelationsChanged();
    if (m_unitPart.Get()) MarkChanged(kSideBlock);
}

void CUnit::AddEnemySides(uint32_t mask) {
    const uint32_t sides = m_enemySides | mask;
    // Sides that are already enemies change nothing, so neither the relations nor the replication
    // are disturbed.
    if (sides == m_enemySides) return;
    m_enemySides = sides;
    MarkRelationsChanged();
    MarkChanged(kSideBlock);
}

// Replaces the whole mask, where AddEnemySides only adds to it, and tells the part even when the
// mask stays the same.
void CUnit::SetEnemySides(uint32_t mask) {
    m_enemySides = mask;
    if (CUnitSpecific* part = m_unitPart.Get()) part->OnEnemySidesChanged();
    MarkRelationsChanged();
    MarkChanged(kSideBlock);
}

void CUnit::SetEnemyFilter(uint32_t mask) {
    m_enemyFilter = mask;
    ++s_relationsEpoch;
    MarkChanged(kSideBlock);
}

// Moves the unit from one player to another; null leaves it unowned. The new pointer is in place
// before either player is called, so both see the new owner. The result tells only whether there
// was a part to notify: with 0 the owner has changed all the same.
int CUnit::ChangeOwner(CPlayer* player) {
    // The old owner's map may hold the last reference on the unit.
    CObjectRef self(this);
    CPlayer* old = m_ownerPlayer;
    m_ownerPlayer = player;
    ++s_relationsEpoch;
    if (old) old->UnregisterUnit(this);
    if (player) player->RegisterUnit(this);
    MarkChanged(kSideBlock);
    CUnitSpecific* part = m_unitPart.Get();
    return part ? (part->OnOwnerChanged(player), 1) : 0;
}

int CUnit::SetParty(CPlayer* player) {
    // The same player again is answered with 0, which spares an unregister and a fresh register.
    if (player == m_ownerPlayer) return 0;
    return ChangeOwner(player);
}

// --- movement, gait and action ---

void CUnit::RestartMovement() {
    float moveRate = 0, turnRate = 0;
    // The rates come from the present gait and stats, so a change in either reaches a running
    // movement through this call.
    GetMoveRates(moveRate, turnRate);
    StartMovement(moveRate, turnRate);
    MarkChanged(kMovementBlock);
}

void CUnit::StartMovement(float moveRate, float turnRate) {
    m_mover.speed = moveRate;
    m_mover.turnRate = turnRate;
    // -1 says that no path segment is current, so the old place on the path does not carry over
    // into Begin.
    m_mover.currentIndex = -1;
    // The unit's own key is taken out of the command before the mover starts on it.
    m_moveCommand.ForgetObject(GetKey());
    m_mover.Begin(m_moveCommand);
}

// Marks the block even when all four values are the same as before, unlike the mode setters below,
// which return early.
void CUnit::SetAction(uint8_t action, uint8_t variant, int32_t startTick, uint8_t flag) {
    m_action = action;
    m_actionVariant = variant;
    m_actionStartTick = startTick;
    m_actionFlag = flag;
    MarkChanged(kActionBlock);
}

void CUnit::SetAnimationClockMode(int32_t mode) {
    // Masked before the comparison: 9 becomes 1, and without this order it would look different
    // from a stored 1. Load keeps the same three bits.
    mode &= 7;
    if (mode == m_clockMode) return;
    m_clockMode = mode;
    MarkChanged(kModeBlock);
}

void CUnit::SetMovementHoldMode(int32_t mode) {
    mode &= 7;
    if (mode == m_holdMode) return;
    m_holdMode = mode;
    MarkChanged(kModeBlock);
}

void CUnit::SetGaits(int32_t gait, int32_t secondGait) {
    m_gait = gait;
    m_secondGait = secondGait;
    MarkChanged(kGaitBlock);
}

void CUnit::SetAIMode(int32_t mode) {
    m_aiMode = mode;
    MarkChanged(kAIModeBlock);
}

namespace {

// The gait speed byte of a gait, or -1 for the base speed alone.
int GaitSpeedIndex(int32_t gait) {
    // The gait numbers run against the byte order: gait 3 reads byte 0 and gait 0 reads byte 3,
    // while gaits 2 and 4 share byte 1.
    switch (gait) {
    case 0:
        return 3;
    case 1:
        return 2;
    case 2:
    case 4:
        return 1;
    case 3:
        return 0;
    default:
        return -1;
    }
}

} // namespace

float CUnit::GetSpeedForGait(int32_t gait) const {
    // The factor is 10/255, which spreads the byte over 0 to 10: 255 gives 10 and 51 gives 2.
    const float base = static_cast<float>(m_packedStats.GetSpeedByte()) * 0.039215688f;
    const int index = GaitSpeedIndex(gait);
    if (index < 0) return base;
    // The gait byte is a share of twice the base speed, so 255 doubles the base and 127 nearly
    // keeps it. With a base of 2 and a byte of 51 the result is 51 * 2 * 2 / 255 = 0.8.
    return static_cast<float>(m_packedStats.GetGaitSpeed(static_cast<size_t>(index))) * base * 2.0f *
           0.003921569f;
}

void CUnit::GetMoveRates(float& moveRate, float& turnRate) const {
    moveRate = GetSpeedForGait(m_gait);
    // Walking gaits turn at the fastest gait's rate; the others turn as they move.
    turnRate = m_gait == 2 || m_gait == 4 ? GetSpeedForGait(3) : moveRate;
    // The rule's factor touches turning only; the move rate goes out as it is.
    turnRate *= GetGameRules().rotateSpeedMult;
}

float CUnit::GetMoveSpeed() const {
    float moveRate = 0, turnRate = 0;
    GetMoveRates(moveRate, turnRate);
    return moveRate;
}

// An unowned unit's limit grows with the value: 4 gives 4 * 3 + 10 = 22. For an owned unit that is
// choosing a target the value is capped at 10, so the limit is at most 40. At other times an owned
// unit gets a limit so large that it hardly limits at all.
float CUnit::GetRangeLimit(float value) const {
    if (!m_ownerPlayer) return value * 3 + 10;
    if (GetFlags() & ObjectFlag::kChoosingTarget) return std::min(value, 10.0f) * 3 + 10;
    return 1000000.0f;
}

// --- equipment ---

CItem* CUnit::ItemAt(const std::vector<CObjectRef>& slots, uint32_t slot) const {
    // An index past the end and an empty slot both give null. The cast is right only for lists of
    // items, so the spell slots must not be read through here.
    return slot < slots.size() ? static_cast<CItem*>(slots[slot].Get()) : nullptr;
}

int32_t CUnit::AddToSlots(std::vector<CObjectRef>& slots, CBaseObject* object) {
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].Get() == object) return 1;
        // The first empty slot takes the object and its index is returned; -1 at the end means
        // that every slot is taken by something else.
        if (!slots[i]) {
            slots[i].Assign(object);
            MarkChanged(kEquipmentBlock);
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Releases the objects but keeps the length of the list. It marks no block, so a caller whose
// change must be replicated does that itself.
void CUnit::EmptySlots(std::vector<CObjectRef>& slots) {
    for (CObjectRef& slot : slots) slot.Reset();
}

// Puts the item into the armour slot of its type and hands back what was there, with one reference
// that the caller must release. Null means either that the slot was empty or that the item was
// refused as null, broken or without an armour slot.
CItem* CUnit::EquipItem(CItem* item) {
    if (!item || IsBroken(*item)) return nullptr;
    const int32_t type = CItemArmor::GetArmorType(item->GetId());
    // An item of no known armour type has no slot.
    if (type < 0 || static_cast<size_t>(type) >= kArmourSlots) return nullptr;
    CObjectRef& slot = m_armour[static_cast<size_t>(type)];
    // A second reference keeps the old item alive while the slot is overwritten, as the slot may
    // have been its last holder.
    CObjectRef previous(slot.Get());
    slot.Assign(item);
    if (CUnitSpecific* part = m_unitPart.Get()) part->OnItemEquipped(static_cast<int32_t>(item->GetId()));
    MarkChanged(kEquipmentBlock);
    return static_cast<CItem*>(TakeReference(previous));
}

CItem* CUnit::GetEquippedItem(uint32_t slot) const {
    return ItemAt(m_armour, slot);
}

CItem* CUnit::UnequipItem(uint32_t slot) {
    if (slot >= kArmourSlots) return nullptr;
    // The reference passes to the caller, as with EquipItem. The slot is already empty when the
    // part hears of the removal, so the type is taken from the removed item.
    CItem* removed = static_cast<CItem*>(TakeReference(m_armour[slot]));
    if (removed) {
        if (CUnitSpecific* part = m_unitPart.Get())
            part->OnItemRemoved(CItemArmor::GetArmorType(removed->GetId()));
    }
    MarkChanged(kEquipmentBlock);
    MarkChanged(kStatsBlock);
    return removed;
}

int32_t CUnit::AddWeapon(CItem* item) {
    return item ? AddToSlots(m_weapons, item) : 0;
}

int32_t CUnit::AddQuickItem(CItem* item) {
    return item ? AddToSlots(m_quickItems, item) : 0;
}

int32_t CUnit::AddSpell(CSpell* spell) {
    return AddToSlots(m_spells, spell);
}

void CUnit::RemoveWeapon(uint32_t slot) {
    if (slot >= kWeaponSlots) return;
    // The weapon is released, not handed back, and the later weapons keep their slots.
    // DropBrokenEquipment, in contrast, closes the gap.
    m_weapons[slot].Reset();
    MarkChanged(kEquipmentBlock);
}

void CUnit::RemoveQuickItem(uint32_t slot) {
    if (slot >= kQuickSlots) return;
    m_quickItems[slot].Reset();
    MarkChanged(kEquipmentBlock);
}

void CUnit::SetQuickItem(uint32_t slot, CItem* item) {
    if (slot >= kQuickSlots) return;
    // What the slot held before is released, not returned; a null item leaves the slot empty.
    m_quickItems[slot].Assign(item);
    MarkChanged(kEquipmentBlock);
}

void CUnit::AddCarriedItem(CItem* item) {
    if (!item) return;
    // Room grows by an eighth of the size, but by no less than 4 and no more than 1024 entries: a
    // list of 20 gains 4, a list of 80 gains 10. This spares a long list a reallocation for each
    // added item.
    if (m_carried.size() == m_carried.capacity())
        m_carried.reserve(m_carried.size() + std::clamp<size_t>(m_carried.size() / 8, 4, 1024));
    m_carried.emplace_back(item);
    MarkChanged(kEquipmentBlock);
}

int32_t CUnit::RemoveCarriedItem(size_t index) {
    // An index past the end removes nothing; the number of items that remain is returned in both
    // cases.
    if (index < m_carried.size()) m_carried.erase(m_carried.begin() + static_cast<std::ptrdiff_t>(index));
    return static_cast<int32_t>(m_carried.size());
}

CItem* CUnit::GetCarriedItem(size_t index) const {
    return index < m_carried.size() ? static_cast<CItem*>(m_carried[index].Get()) : nullptr;
}

// Gives up the first carried item or, when nothing is carried, a random quick item. Weapons and
// armour are never offered. The caller owns the returned reference, and null means that there was
// nothing to take.
CItem* CUnit::TakeStealableItem() {
    CBaseObject* taken = nullptr;
    if (!m_carried.empty()) {
        taken = TakeReference(m_carried.front());
        m_carried.erase(m_carried.begin());
    } else {
        std::vector<size_t> occupied;
        for (size_t i = 0; i < kQuickSlots; ++i)
            if (m_quickItems[i]) occupied.push_back(i);
        if (occupied.empty()) return nullptr;
        // Drawn only once there is something to choose, so an empty unit does not advance the
        // global random sequence. With slots 0 and 2 occupied, a draw of 7 gives 7 % 2 = 1 and so
        // picks slot 2.
        const uint32_t draw = CIsaacRandom::Global().Next();
        taken = TakeReference(m_quickItems[occupied[draw % occupied.size()]]);
    }
    MarkChanged(kEquipmentBlock);
    return static_cast<CItem*>(taken);
}

void CUnit::SetHelmetVisible(bool visible) {
    // The flag records hiding, so showing the helmet clears it.
    SetFlags(visible ? GetFlags() & ~ObjectFlag::kHelmetHidden : GetFlags() | ObjectFlag::kHelmetHidden);
    MarkChanged(kEquipmentBlock);
}

// Weapons come first and armour starts at index kWeaponSlots; SendEquipmentToPart splits the array
// at the same place.
void CUnit::GetEquipmentIds(int32_t ids[kWeaponSlots + kArmourSlots]) const {
    for (size_t i = 0; i < kWeaponSlots; ++i) ids[i] = ItemIdOf(m_weapons[i]);
    for (size_t i = 0; i < kArmourSlots; ++i) ids[kWeaponSlots + i] = ItemIdOf(m_armour[i]);
}

void CUnit::SendEquipmentToPart() {
    CUnitSpecific* part = m_unitPart.Get();
    if (!part) return;
    int32_t ids[kWeaponSlots + kArmourSlots];
    GetEquipmentIds(ids);
    part->SetArmourIds(ids + kWeaponSlots, kArmourSlots);
    part->SetWeaponIds(ids, kWeaponSlots);
}

void CUnit::ClearEquipment() {
    for (CObjectRef& slot : m_weapons) {
        slot.Reset();
        MarkChanged(kEquipmentBlock);
    }
    CUnitSpecific* part = m_unitPart.Get();
    for (CObjectRef& slot : m_armour) {
        // The part is told while the item is still in its slot, because the armour type is read
        // from the item.
        if (const auto* item = static_cast<const CItem*>(slot.Get()); item && part)
            part->OnItemRemoved(CItemArmor::GetArmorType(item->GetId()));
        slot.Reset();
        MarkChanged(kEquipmentBlock);
        MarkChanged(kStatsBlock);
    }
    // By now weapons and armour are gone, while quick items, spells and carried items are still in
    // place.
    if (part) part->OnEquipmentCleared();
    for (auto* slots : {&m_quickItems, &m_spells}) {
        EmptySlots(*slots);
        MarkChanged(kEquipmentBlock);
    }
    m_carried.clear();
}

void CUnit::CollectItems(std::vector<CItem*>& items, std::vector<CSpell*>& spells) const {
    // The caller's old contents are dropped first. Both lists hold plain pointers rather than
    // counted references.
    items.clear();
    spells.clear();
    for (const auto* slots : {&m_weapons, &m_armour, &m_quickItems, &m_spells, &m_carried}) {
        for (const CObjectRef& slot : *slots) {
            // The spell slots hold spells; only items go through the collector.
            if (auto* item = dynamic_cast<CItem*>(slot.Get())) CollectItemWithSpell(items, spells, item);
        }
    }
}

float CUnit::GetEquipmentWeight() const {
    float weight = 0;
    // Carried items are not part of this sum.
    for (const auto* slots : {&m_weapons, &m_quickItems, &m_armour})
        for (const CObjectRef& slot : *slots)
            if (slot) weight += static_cast<const CItem*>(slot.Get())->weight;
    // A spell weighs what its container weighs, as it does in the hero's record.
    if (const CQuickItemPrototype* container = GetItemDatabase().FindQuickItemPrototype("spell container"))
        for (const CObjectRef& slot : m_spells)
            if (slot) weight += container->weight;
    return weight;
}

// Moves broken armour and weapons from the unit to its owner. An unowned unit keeps them, as there
// is nobody to receive them.
void CUnit::DropBrokenEquipment() {
    if (!m_ownerPlayer) return;
    // These references keep the items alive between leaving their slots and reaching AddItems,
    // which gets plain pointers taken from this list.
    std::vector<CObjectRef> dropped;
    CUnitSpecific* part = m_unitPart.Get();
    for (size_t type = 0; type < kArmourSlots; ++type) {
        const auto* item = static_cast<const CItem*>(m_armour[type].Get());
        if (!item || !IsBroken(*item)) continue;
        dropped.emplace_back(m_armour[type].Get());
        if (part) part->OnItemRemoved(static_cast<int32_t>(type));
        m_armour[type].Reset();
        MarkChanged(kEquipmentBlock);
        MarkChanged(kStatsBlock);
    }
    bool weaponRemoved = false;
    // Runs from the last slot down, because the rotate below shifts the slots from this one up;
    // those have been checked already, so no weapon is skipped.
    for (size_t slot = kWeaponSlots; slot-- > 0;) {
        const auto* item = static_cast<const CItem*>(m_weapons[slot].Get());
        if (!item || !IsBroken(*item)) continue;
        // The number sent is the one from before the shift. Going downwards, a removal does not
        // move the lower slots, so the next number sent still fits.
        if (auto* half = dynamic_cast<CPlayerServer*>(m_ownerPlayer->GetHalf()))
            half->SendWeaponRemoved(GetKey(), static_cast<uint32_t>(slot));
        dropped.emplace_back(m_weapons[slot].Get());
        // In a list of three with the middle one broken, this leaves first, empty, third, and the
        // rotate makes it first, third, empty.
        m_weapons[slot].Reset();
        MarkChanged(kEquipmentBlock);
        // The weapons above move down so that the slots stay packed.
        std::rotate(m_weapons.begin() + static_cast<std::ptrdiff_t>(slot),
                    m_weapons.begin() + static_cast<std::ptrdiff_t>(slot) + 1, m_weapons.end());
        MarkChanged(kGaitBlock);
        weaponRemoved = true;
    }
    // The selected number may now name another weapon or an empty slot, so the selection is set to
    // -1 once, after all the shifts.
    if (weaponRemoved && part) part->SelectWeapon(-1);
    if (dropped.empty()) return;
    std::vector<CBaseObject*> items;
    for (const CObjectRef& item : dropped) items.push_back(item.Get());
    m_ownerPlayer->AddItems(items, 0);
    MarkChanged(kEquipmentBlock);
}

CItem* CUnit::GetWeapon(uint32_t slot) const {
    const CUnitSpecific* part = m_unitPart.Get();
    if (IsServerCopy() || !part) return ItemAt(m_weapons, slot);
    // A client copy does not look at its own slots: the weapons come from the hero's record in the
    // owner's party. A unit without an owner or a record there has none.
    const CHeroRecord* hero = m_ownerPlayer ? m_ownerPlayer->GetParty().FindHero(GetKey()) : nullptr;
    if (!hero || slot >= hero->lists[CHeroRecord::kWeapons].size()) return nullptr;
    return hero->lists[CHeroRecord::kWeapons][slot].Get();
}

CItem* CUnit::GetQuickItem(uint32_t slot) const {
    // On the server copy the number is the slot itself, gaps included.
    if (IsServerCopy()) return ItemAt(m_quickItems, slot);
    const CHeroRecord* hero = m_ownerPlayer ? m_ownerPlayer->GetParty().FindHero(GetKey()) : nullptr;
    if (!hero) return nullptr;
    // Only items with something left count in the client's list.
    uint32_t index = 0;
    for (const auto& entry : hero->lists[CHeroRecord::kQuickItems]) {
        // Empty and used-up entries do not count, so with counts of 0, 2 and 1 the number 0 means
        // the second entry.
        if (!entry.Get() || entry.Get()->count <= 0) continue;
        if (index++ == slot) return entry.Get();
    }
    return nullptr;
}

CSpell* CUnit::GetSpell(uint32_t slot) const {
    // Read directly, since ItemAt would cast the spell to an item.
    if (IsServerCopy()) return slot < kSpellSlots ? static_cast<CSpell*>(m_spells[slot].Get()) : nullptr;
    const CHeroRecord* hero = m_ownerPlayer ? m_ownerPlayer->GetParty().FindHero(GetKey()) : nullptr;
    if (!hero || slot >= hero->lists[CHeroRecord::kSpells].size()) return nullptr;
    // The hero's record keeps each spell inside an item, so the spell has to be taken out of it.
    const CItem* item = hero->lists[CHeroRecord::kSpells][slot].Get();
    return item ? item->GetSpell() : nullptr;
}

const CSpellPrototype* CUnit::GetSpellPrototype(uint32_t slot) const {
    const CSpell* spell = GetSpell(slot);
    return spell ? spell->GetPrototype() : nullptr;
}

// Answers 0 when the spell can be cast, 3 when the slot yields no prototype, 4 while the unit is
// frozen and 1 when mana is short. The tests run in that order, so a frozen unit without mana gets
// 4.
int CUnit::CanCastSpell(uint32_t slot) const {
    const CSpellPrototype* prototype = slot < kSpellSlots ? GetSpellPrototype(slot) : nullptr;
    if (!prototype) return 3;
    if (HasTimedEffect(kFrozenEffect)) return 4;
    const float mana = static_cast<float>(GetParams().mana);
    // The cost is scaled by the intelligence factor: a prototype mana of 20 with a factor of 0.5
    // needs 10, and exactly 10 is enough.
    return mana >= prototype->mana * m_packedStats.GetIntelligenceFactor() ? 0 : 1;
}

// Uses the codes of CanCastSpell: 0 for usable, 3 for an unsuitable item and 1 for too little
// energy. The energy compared is the item's own, not the unit's mana.
int CUnit::CanUseQuickItem(uint32_t slot) const {
    const CItem* item = GetQuickItem(slot);
    if (!item || item->GetClassId() != CItemQuick::kClassId) return 3;
    const int32_t type = item->GetPrototypeType();
    if (type == kWandType) return 0;
    if (type != kScrollType) return 3;
    const CSpell* spell = item->GetSpell();
    const CSpellPrototype* prototype = spell ? spell->GetPrototype() : nullptr;
    return prototype && item->magicEnergy < prototype->mana ? 1 : 0;
}

// --- animation ---

float CUnit::GetAnimationSpeed(const SAnimationEntry* entry) const {
    if (!entry) return 1.0f;
    // Bits 18 to 21 of the state mask select the speed: a mask of 0x200000 gives 8 and so the
    // third entry. Values without a case play at normal speed.
    switch ((entry->stateMask >> 18) & 0xF) {
    case 2:
        return m_animationSpeeds[0];
    case 3:
        return m_animationSpeeds[1];
    case 8:
        return m_animationSpeeds[2];
    case 7:
        return m_animationSpeeds[3];
    case 9:
        // Humans take this one speed from the game rules instead of from their model.
        return IsHuman() ? GetGameRules().humanCrossAnimationSpeed : m_animationSpeeds[4];
    case 1:
        return m_animationSpeeds[5];
    default:
        return 1.0f;
    }
}

// --- geometry ---

float CUnit::GetGroundHeight(float x, float y) const {
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    if (!world) return 0.0f;
    // Movement class 2 is measured from the surface and raised by an offset, the others from the
    // ground; bridges count in both.
    if (m_packedStats.GetMovementClass() == 2)
        return world->GetSurfaceHeightWithBridges(x, y) + (IsServerCopy() ? GetPosition().z : m_heightOffset);
    return world->GetGroundHeightWithBridges(x, y);
}

void CUnit::SetHeightOffset(float height) {
    m_heightOffset = height;
    CVector position = GetPosition();
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    // Outside a world the offset is still remembered; only the position is left as it is.
    if (!world) return;
    if (m_packedStats.GetMovementClass() == 2)
        position.z = world->GetSurfaceHeightWithBridges(position.x, position.y) +
                     (IsServerCopy() ? position.z : height);
    else
        position.z = world->GetGroundHeightWithBridges(position.x, position.y);
    SetPosition(position);
}

float CUnit::GetStandingEyeHeight() const {
    const CBoundingRecord& bounds = GetBounds();
    // GetHeight takes twice boxMaximum.z as the full height, so 1.8 times puts the eye at nine
    // tenths of it.
    if (bounds.flags & CBoundingRecord::kBox) return 1.8f * bounds.boxMaximum.z;
    // Without a box only the sphere is known: a radius of 1 centred at height 1 puts the eye at
    // 1.7.
    return 0.7f * bounds.radius + bounds.centre.z;
}

float CUnit::GetEyeHeight() const {
    const float standing = GetStandingEyeHeight();
    // A unit that is down sees from as low as one in gait 0. A standing eye height of 1.8 becomes
    // 0.36 here and 1.26 in gait 1.
    if (m_gait == 0 || m_downFlag) return standing * 0.2f;
    if (m_gait == 1) return standing * 0.7f;
    return standing;
}

CVector CUnit::GetEyePoint() const {
    const CVector& p = GetPosition();
    // The height is built on the ground below the unit, not on the position's own z.
    return {p.x, p.y, GetGroundHeight(p.x, p.y) + GetEyeHeight()};
}

CVector CUnit::GetAimPoint(float time) const {
    if (IsAimPointFixed()) return GetAnimationPoint();
    return GetPointAlongPath(time);
}

CVector CUnit::GetPositionAtTick(int32_t tick) const {
    // Only a path can be evaluated over time; under any other command the unit is taken to be
    // where it is now.
    if (m_moveCommand.kind != CMoveCommand::kPath) return GetPosition();
    return GetPointAlongPath(static_cast<float>(tick));
}

CVector CUnit::GetPointAlongPath(float time) const {
    // A copy: evaluating moves the controller's current segment. The copy keeps its
    // lists' room from call to call, so that copying allocates nothing.
    thread_local CUnitMover mover;
    // Assigned anew on each call, so nothing remains of the unit evaluated before. Each thread has
    // its own copy and does not disturb the others.
    mover = m_mover;
    CMoverState state;
    mover.Evaluate(nullptr, m_moveCommand, time, state);
    // The mover counts in half units, so a state of 7 lies at 3.5 in the world. Height is not
    // evaluated; the present z is used.
    return {state.x * 0.5f, state.y * 0.5f, GetPosition().z};
}

CVector CUnit::GetAnimationPoint() const {
    // Only a unit that is down can have its body away from its position.
    if (!m_downFlag) return GetPosition();
    const SAnimationEntry* entry = GetAnimationEntry(m_action);
    if (!entry) return GetPosition();
    CVector offset;
    if (entry->GetKind() == 7) {
        const CQuaternion& q = m_worldOrientation;
        const CBoundingRecord& bounds = GetBounds();
        // Bits 22 to 24 tell to which side of the position the body lies. The shift is half the
        // box along one of the unit's own axes: with a boxMaximum.y of 1, 0x400000 moves the point
        // by 1 against the Y axis and 0x800000 by 1 along it.
        switch (entry->flags & 0x1C00000u) {
        case 0x400000u:
            offset = q.GetAxisY() * -bounds.boxMaximum.y;
            break;
        case 0x800000u:
            offset = q.GetAxisY() * bounds.boxMaximum.y;
            break;
        case 0xC00000u:
            offset = q.GetAxisX() * bounds.boxMaximum.x;
            break;
        case 0x1000000u:
            offset = q.GetAxisX() * -bounds.boxMaximum.x;
            break;
        default:
            break;
        }
    }
    const CVector point = GetPosition() + offset;
    // On the server a body that fell where no walker can stand is reached at its position.
    if (GetServer() && !GetWorldServer().GetAIMap().IsPassable(3, point)) return GetPosition();
    return point;
}

// Tries the exact state first and then looser ones, so the closest match wins. Objects outside the
// range from human to animal get null at once.
const SAnimationEntry* CUnit::FindAnimationWithFallback(uint32_t state, bool fallback) {
    const int32_t kind = GetCreationKey();
    if (kind < CMapObjectManager::kHuman || kind > CMapObjectManager::kAnimal) return nullptr;
    if (const SAnimationEntry* entry = FindAnimation(state)) return entry;
    // Clears the low 15 bits and keeps the rest: 0x4C801 becomes 0x48000.
    const uint32_t withoutConditions = state & ~0x7FFFu;
    const SAnimationEntry* found = FindAnimation(withoutConditions);
    // A value of 1 in bits 15 to 17 gets two more tries, first with these bits cleared and then
    // with the value 2. For 0x48005 that means 0x40000 and then 0x50000.
    if (!found && ((state >> 15) & 7u) == 1) {
        found = FindAnimation(state & ~0x3FFFFu);
        if (!found) found = FindAnimation((state & ~0x3FFFFu) | 0x10000u);
    }
    if (found) return found;
    // The loosest search picks by the high bits alone and runs only if the caller allows it.
    return fallback ? FindRandomAnimationByHighBits(withoutConditions) : nullptr;
}

// --- RPG record ---

void CUnit::SetStats(const CUnitStats& record) {
    // Only a server part keeps the full record; with any other part, or none, the call does
    // nothing.
    if (auto* server = dynamic_cast<CUnitServer*>(m_unitPart.Get())) server->SetStats(record);
}

void CUnit::ApplyStats(const CUnitStats& record) {
    record.Pack(m_packedStats);
    // The maximum comes first, with the life effects included, because the remaining life is
    // worked out from it.
    const float maximum = ApplyLifeEffectFactor(this, record.ComputeMaxHitPoints());
    CPackedObjectParams& params = GetParams();
    // The packed fields are 16 bits wide, so the rounded values have to fit into that range.
    params.maxLife = static_cast<int16_t>(RoundToInt(maximum));
    params.life = static_cast<int16_t>(RoundToInt(record.GetRemainingHitPoints(maximum)));
}

void CUnit::ApplyPrototypeByName(std::string_view name) {
    CObjectParams params;
    CUnitStats record;
    // Both records are packed over the present ones, so earlier values are lost. Life effects are
    // not applied here, unlike in ApplyStats.
    CMapObjectManager::BuildFromPrototype(&params, &record, name);
    params.Pack(GetParams());
    record.Pack(m_packedStats);
}

// --- the server half ---

void CUnit::RefreshSenseFactors(float /*nightFactor*/, float /*weatherLightFactor*/) {
    // The server half reads both from its world.
    if (CUnitServer* server = GetServer()) server->UpdateSenseFactors();
}

// Falls back to the unit's own object when there is no server part, so callers need no null test.
CUnitLogic& CUnit::GetLogic() {
    CUnitServer* server = GetServer();
    return server ? server->GetLogic() : m_logic;
}

// The reference belongs to the server part when there is one, so it must not be kept across a
// change of part.
CUnitServerState& CUnit::GetServerPart() {
    CUnitServer* server = GetServer();
    return server ? server->GetState() : m_serverPart;
}

CVector CUnit::GetLaunchPoint() const {
    // On the server the point the missiles leave from is the position.
    if (IsServerCopy()) return GetPosition();
    if (IsHuman()) {
        // Humans launch from the figure named rh3, or from their position when the model lacks it.
        const CFigure* hand = FindPart("rh3");
        return hand ? GetPartWorldPosition(*hand) : GetPosition();
    }
    // Another unit's missiles start at its weapon's launch node, turned with the unit.
    CVector node;
    const auto* client = dynamic_cast<const CUnitClientSpecific*>(m_unitPart.Get());
    if (client && client->GetLaunchNodePoint(node)) return GetPosition() + ::Rotate(m_localOrientation, node);
    // Without a launch node the centre of the bounds serves, added without turning it.
    return GetPosition() + GetBounds().centre;
}

void CUnit::UpdateRadius() {
    CUnitSpecific* part = m_unitPart.Get();
    if (part) part->UpdateSenseFactors();
    // A client copy gets fixed values that do not depend on its bounds, and its m_bodyRadius is
    // left alone.
    if (!IsServerCopy()) {
        m_gridClass = m_packedStats.GetMovementClass() == 2 ? 0 : 3;
        m_radius = 0.75f;
        return;
    }
    if (const auto* server = dynamic_cast<const CUnitServer*>(part))
        m_gridClass = server->GetSizeClass(m_gait);
    const CBoundingRecord& bounds = GetBounds();
    // Takes nine tenths of the wider half of the box. With maxima of 1 and 0.5 this gives 0.9, an
    // m_radius of 0.95 and an m_bodyRadius of 0.9, or 1.1 for an owned unit.
    const float m = 0.9f * std::max(bounds.boxMaximum.x, bounds.boxMaximum.y);
    m_bodyRadius = m;
    m_radius = m + 0.05f;
    if (m_ownerPlayer) m_bodyRadius = m + 0.2f;
    // The cap holds for m_bodyRadius only; m_radius may be larger.
    m_bodyRadius = std::min(m_bodyRadius, 2.0f);
    const CUnitPrototype* prototype = GetPrototype();
    // A tall flyer leaves no body to keep others apart from.
    if (m_gridClass == 0 && prototype && prototype->height > 1.5f) m_bodyRadius = 0.01f;
}

float CUnit::GetHeight() const {
    return 2.0f * GetBounds().boxMaximum.z;
}

// Tests on which side of the other unit this one stands. Only an owned unit can pass, and not
// while its selected weapon is a bow or crossbow.
int CUnit::IsBehind(const CUnit& other) const {
    if (!m_ownerPlayer) return 0;
    if (const CItem* weapon =
            m_currentWeaponSlot >= 0 ? GetWeapon(static_cast<uint32_t>(m_currentWeaponSlot)) : nullptr) {
        const int32_t type = GetWeaponTypeById(weapon->GetId());
        if (type == kBowType || type == kCrossbowType) return 0;
    }
    CVector toOther = other.GetPosition() - GetPosition();
    const float length = std::sqrt(toOther.Dot(toOther));
    // Two units on one spot have no direction between them, and the division below would be by
    // zero.
    if (length <= 0.0f) return 0;
    toOther = toOther * (1.0f / length);
    // True when the other unit's Y axis points at this one to within 60 degrees. With that axis at
    // (0, 1), this unit at (0, 5) and the other at (0, 0), the direction is (0, -1) and the
    // product -1, so the answer is 1.
    return other.m_worldOrientation.GetAxisY().Dot(toOther) < -0.5f ? 1 : 0;
}

// --- prototype, level and voice ---

const CUnitPrototype* CUnit::GetPrototype() const {
    return GetUnitDatabase().GetPrototype(GetPrototypeIndex());
}

const CUnitModelRecord* CUnit::GetModelRecord() const {
    const CUnitPrototype* prototype = GetPrototype();
    return prototype ? GetUnitDatabase().GetUnitModelRecord(prototype->modelIndex) : nullptr;
}

void CUnit::TakeModelAnimationSpeeds() {
    const CUnitModelRecord* model = GetModelRecord();
    // Without a model record the speeds set earlier stay in force.
    if (!model) return;
    for (size_t kind = 0; kind < kAnimationSpeeds; ++kind)
        m_animationSpeeds[kind] = model->animationSpeeds[kind] > 0 ? model->animationSpeeds[kind] : 1.0f;
}

int32_t CUnit::GetLevel() const {
    // An object with a name key takes its level from the part; any other unit has the fixed level
    // of its prototype.
    if (IsNameObjectId(GetKey())) {
        CUnitSpecific* part = m_unitPart.Get();
        return part ? part->GetLevel() : 0;
    }
    const CUnitPrototype* prototype = GetPrototype();
    return prototype ? prototype->level : 0;
}

void CUnit::SetVoicePrototype(const CUnitPrototype* prototype) {
    // Only an index is stored, so the prototype is looked up by its name; -1 stands for none.
    m_voicePrototype = prototype ? GetUnitDatabase().FindPrototypeIndex(prototype->name) : -1;
}

void CUnit::SetVoicePrototypeByName(std::string_view name) {
    m_voicePrototype = GetUnitDatabase().FindPrototypeIndex(name);
}

const CUnitPrototype* CUnit::GetVoicePrototype() const {
    return GetUnitDatabase().GetPrototype(m_voicePrototype);
}

// --- persistence ---

void CUnit::Save(CStream& stream) {
    CMapObject::Save(stream);
    if (CUnitSpecific* part = m_unitPart.Get()) part->Save(stream);
    stream.WriteCString(m_name);
    stream.WriteUInt32(m_enemySides);
    stream.WriteInt32(m_ownerPlayer ? m_ownerPlayer->GetId() : -1);
    stream.WriteInt32(m_side);
    stream.WriteUInt8(m_action);
    stream.WriteUInt8(m_actionVariant);
    for (int32_t value : {m_actionStartTick, m_clockMode, m_holdMode, m_gait, m_secondGait,
                          m_currentWeaponSlot, m_previousWeaponSlot, m_downFlag, m_secondStateFlag})
        stream.WriteInt32(value);
    m_mover.Save(stream);
    stream.WriteFloat(m_heightOffset);
    stream.WriteInt32(m_gridClass);
    stream.WriteFloat(m_radius);
    // Written a second time after the list above. Load reads both places and the later value
    // counts, so neither can be left out alone.
    stream.WriteInt32(m_currentWeaponSlot);
    for (const auto* slots : {&m_weapons, &m_quickItems, &m_spells, &m_armour})
        for (const CObjectRef& slot : *slots) stream.WriteInt32(slot ? slot->GetKey() : -1);
    for (float margin : m_detectionMargins) stream.WriteFloat(margin);
    stream.WriteUInt32(m_enemyFilter);
    stream.WriteInt32(static_cast<int32_t>(m_carried.size()));
    for (const CObjectRef& item : m_carried) stream.WriteInt32(item ? item->GetKey() : -1);
    stream.WriteFloat(m_bodyRadius);
    // The tail follows the stream's version, as Load reads it.
    const int32_t version = stream.GetVersion();
    if (version >= kAIModeVersion) stream.WriteInt32(m_aiMode);
    if (version < kPrototypeNameVersion) return;
    const CUnitPrototype* prototype = GetPrototype();
    // Stored by name rather than index, so that a database in another order still leads to the
    // same prototype.
    stream.WriteCString(prototype ? prototype->name : std::string());
    if (version < kVoiceNameVersion) return;
    const CUnitPrototype* voice = GetVoicePrototype();
    stream.WriteCString(voice ? voice->name : std::string());
}

namespace {

// The object under a saved key in the manager, when it is of the wanted class.
template <class T> T* FindSaved(CBaseManager* manager, int32_t key) {
    // -1 is what Save writes for an empty slot. An object of another class gives null as well,
    // through the cast.
    if (!manager || key == -1) return nullptr;
    return dynamic_cast<T*>(manager->FindInstant(key));
}

} // namespace

// Restores the unit in the order of Save. A check that fails ends the reading at that point, and
// the fields read so far keep their new values.
void CUnit::Load(CStream& stream) {
    CMapObject::Load(stream);
    if (!stream.IsOk()) return;
    if (CUnitSpecific* part = m_unitPart.Get()) part->Load(stream);
    SetFlags(GetFlags() & ~ObjectFlag::kSpeaking);
    m_name = stream.ReadCString();
    m_enemySides = stream.ReadUInt32();
    // Looked up only after the equipment and stats are back, because ChangeOwner calls both the
    // player and the part.
    const int32_t playerId = stream.ReadInt32();
    m_side = stream.ReadInt32() & 31;
    m_action = stream.ReadUInt8();
    m_actionVariant = stream.ReadUInt8();
    for (int32_t* value : {&m_actionStartTick, &m_clockMode, &m_holdMode, &m_gait, &m_secondGait,
                           &m_currentWeaponSlot, &m_previousWeaponSlot, &m_downFlag, &m_secondStateFlag})
        *value = stream.ReadInt32();
    // The setters' ranges are applied to the saved values too, since the stream may hold anything.
    m_clockMode &= 7;
    m_holdMode &= 7;
    m_downFlag &= 1;
    ++s_relationsEpoch;
    m_secondStateFlag &= 1;
    // The remaining fields lie behind the movement record, so they cannot be found once it is
    // damaged.
    if (!m_mover.Load(stream)) {
        WarningPrint(
            "CUnit::Load. The saved unit \"%s\" holds a damaged movement record; the record is refused.\n",
            m_name.c_str());
        return;
    }
    m_heightOffset = stream.ReadFloat();
    m_gridClass = stream.ReadInt32();
    m_radius = stream.ReadFloat();
    m_packedStats.Reset();
    m_currentWeaponSlot = stream.ReadInt32();

    // Without an owner of managers both stay null. The keys are still read, which keeps the stream
    // in step, and the slots end up empty.
    CManagerOwner* owner = GetManagerOwner(GetManager());
    CBaseManager* items = owner ? owner->GetItemManager() : nullptr;
    CBaseManager* spells = owner ? owner->GetSpellManager() : nullptr;
    for (auto* slots : {&m_weapons, &m_quickItems, &m_spells, &m_armour}) {
        for (CObjectRef& slot : *slots) {
            const int32_t key = stream.ReadInt32();
            // Spell slots hold spells of the spell manager; a key that names
            // nothing of the right class leaves the slot empty.
            if (slots == &m_spells)
                slot.Assign(FindSaved<CSpell>(spells, key));
            else
                slot.Assign(FindSaved<CItem>(items, key));
        }
    }
    for (float& margin : m_detectionMargins) margin = stream.ReadFloat();
    RefreshParameters();
    // The compact record was reset above; on the server it comes back from the RPG record just read,
    // or the unit would move, fight and show with empty stats until something next recomputes them.
    if (const CUnitServer* server = GetServer()) server->GetStats().Pack(m_packedStats);
    CPlayer* player = nullptr;
    if (playerId != -1) {
        // Players are looked up only in a server world; elsewhere the pointer stays null and the
        // unit ends up unowned.
        if (CBaseWorld* world = GetManager() ? QueryWorld() : nullptr; world && world->IsServer())
            player = static_cast<CWorldServer*>(world)->FindPlayer(playerId);
    }
    // Goes through ChangeOwner so that the players' lists and the part follow the new owner.
    if (player != m_ownerPlayer) ChangeOwner(player);

    m_enemyFilter = stream.ReadUInt32();
    ++s_relationsEpoch;
    const int32_t count = stream.ReadInt32();
    // Bounds the count before anything is allocated. A key takes four bytes, so 40 bytes left
    // allow 10 items at most. Comparing first keeps the unsigned subtraction from wrapping.
    const size_t left = stream.GetSize() > stream.GetPosition() ? stream.GetSize() - stream.GetPosition() : 0;
    m_carried.clear();
    if (!stream.IsOk() || count < 0 || static_cast<size_t>(count) > left / 4) {
        WarningPrint(
            "CUnit::Load. The saved unit \"%s\" claims %d carried items, more than its record holds; "
            "the record is refused.\n",
            m_name.c_str(), count);
        // Load returns nothing, so the failure is left on the stream for the caller to find.
        stream.SetOk(false);
        return;
    }
    m_carried.resize(static_cast<size_t>(count));
    for (CObjectRef& item : m_carried) item.Assign(FindSaved<CItem>(items, stream.ReadInt32()));
    // Keys that led to no item are taken out, as the carried list has no fixed places; the slot
    // lists above keep their gaps.
    std::erase_if(m_carried, [](const CObjectRef& item) { return !item; });
    m_bodyRadius = stream.ReadFloat();

    const int32_t version = stream.GetVersion();
    if (version >= kAIModeVersion) m_aiMode = stream.ReadInt32();
    if (version < kPrototypeNameVersion) return;
    const std::string prototypeName = stream.ReadCString();
    SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(prototypeName));
    // A record without a voice name gives the unit the voice of its own prototype.
    if (version >= kVoiceNameVersion)
        SetVoicePrototypeByName(stream.ReadCString());
    else
        SetVoicePrototypeByName(prototypeName);
}

// True means only that there was a model name and a manager to ask. The pointer is whatever
// LoadModel returned, and it is null whenever the answer is false.
bool CUnit::FindOwnModel(CModelRecord*& model) const {
    CFigureManager* figures = FindFigureManager();
    model = nullptr;
    if (!figures || GetModelName().empty()) return false;
    model = figures->LoadModel(GetModelName());
    return true;
}

bool CUnit::HasModelFigure(CModelRecord* model, const std::string& part) const {
    CFigureManager* figures = FindFigureManager();
    // Without a figure manager the answer is false.
    return figures && figures->HasFigure(model, GetModelName(), part);
}
