/*
 * Writes a unit's changed state into delta slots and reads it back on the receiving side.
 * EncodeState and DecodeState walk the blocks in the same order, and the fields and sizes inside
 * each block must agree between them. A block is handled only when SelectSlot hands out its slot,
 * and its update is ended before the next. Decoding does more than store values: it reports
 * damage, starts actions and movement, and changes the owner. Equipment is held back until all
 * blocks are read, because the weapon slot arrives in a later one.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "net/DeltaCoder.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/Unit.h"
#include "world/WorldClient.h"

// The unit's own state blocks 4 to 13, after the map object's blocks 0 to 3. Every
// block's reader must end exactly at the block's end, or the decode answers false.

namespace {

// The largest tick a unit's state may carry: years of play at the world's tick rate.
constexpr int32_t kMaxSentTick = 1 << 30;

// Stores the lowest byte first by shifting, so the format does not depend on the host's byte
// order. GetInt32 is its exact inverse.
void PutInt32(uint8_t* out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v), out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16), out[3] = static_cast<uint8_t>(v >> 24);
}

int32_t GetInt32(const uint8_t* in) {
    // The top byte is made unsigned before the shift, because a value of 128 or more moved up by
    // 24 would overflow a signed int. Four bytes of FF come back as -1.
    return static_cast<int32_t>(in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24);
}

void WriteInt32(CDeltaSlot& slot, int32_t value) {
    uint8_t bytes[4];
    PutInt32(bytes, value);
    slot.WriteBytes(bytes, sizeof bytes);
}

int32_t ReadInt32(CDeltaSlot& slot) {
    // Starts from zeros so that bytes a read does not fill in are not left undefined.
    uint8_t bytes[4] = {};
    slot.ReadBytes(bytes, sizeof bytes);
    return GetInt32(bytes);
}

// A 3-bit field as the client reads it: -4..3.
int32_t SignExtend3(uint32_t bits) {
    // Undoes the & 7 with which EncodeState packs a mode: -1 is sent as 7 and comes back as 7 - 8
    // = -1, while 3 stays 3.
    bits &= 7;
    return bits >= 4 ? static_cast<int32_t>(bits) - 8 : static_cast<int32_t>(bits);
}

// Current / maximum life of the six hit locations of a packed record.
std::array<float, CPackedUnitStats::kLocationCount> LocationRatios(const CPackedUnitStats& stats) {
    std::array<float, CPackedUnitStats::kLocationCount> ratios{};
    for (size_t k = 0; k < ratios.size(); ++k) {
        const size_t at = CPackedUnitStats::kLocations + CPackedUnitStats::kLocationSize * k;
        const uint16_t maximum = stats.GetUInt16(at + 26);
        // A location without a maximum is marked -1 in place of a division by zero; DecodeState
        // skips negative ratios when it compares old and new.
        ratios[k] = maximum ? static_cast<float>(stats.GetInt16(at + 24)) / maximum : -1.0f;
    }
    return ratios;
}

float LifeRatio(const CPackedObjectParams& params) {
    // Without a maximum life the ratio is 0, which keeps the division defined.
    return params.maxLife ? static_cast<float>(params.life) / params.maxLife : 0.0f;
}

} // namespace

void CUnit::EncodeState() {
    CMapObject::EncodeState();
    CReplicationState& state = GetReplication();
    if (CDeltaSlot* slot = state.SelectSlot(kStatsBlock)) {
        slot->WriteBytes(m_packedStats.bytes.data(), CPackedUnitStats::kSize);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kEquipmentBlock)) {
        int32_t ids[kWeaponSlots + kArmourSlots];
        GetEquipmentIds(ids);
        // Armour follows the weapons in the list, so index kWeaponSlots is the helmet. A helmet
        // that is not to be seen is sent as -1, while the unit's own equipment stays unchanged.
        if (!IsHelmetVisible()) ids[kWeaponSlots] = -1;
        for (int32_t id : ids) WriteInt32(*slot, id);
        slot->EndUpdate();
        if (CUnitSpecific* part = m_unitPart.Get(); part && part->GetClassId() == 62)
            part->OnEquipmentChanged();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kGaitBlock)) {
        for (int32_t value : {m_gait, m_secondGait, m_currentWeaponSlot}) WriteInt32(*slot, value);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kModeBlock)) {
        // Bits 0 to 2 hold the clock mode, 3 to 5 the hold mode, 6 the down flag and 7 the second
        // flag. Clock 1, hold -1 and down -1 give 1 + 56 + 64 = 121. The flags are set to 0 or -1
        // on decoding, and & 1 turns either into one bit.
        const auto bits = static_cast<uint8_t>((m_clockMode & 7) | (m_holdMode & 7) << 3 |
                                               (m_downFlag & 1) << 6 | (m_secondStateFlag & 1) << 7);
        slot->WriteBytes(&bits, 1);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kActionBlock)) {
        // The block is seven bytes: action, variant, a four-byte start tick and the flag.
        // DecodeState reads them in this order.
        slot->WriteBytes(&m_action, 1);
        slot->WriteBytes(&m_actionVariant, 1);
        WriteInt32(*slot, m_actionStartTick);
        slot->WriteBytes(&m_actionFlag, 1);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kNameBlock)) {
        slot->WriteString(m_name);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kMovementBlock)) {
        m_moveCommand.Write(*slot);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kSideBlock)) {
        // The filter is applied before sending, so the receiver gets only the resulting mask and
        // stores it as its enemy sides. The side travels as one byte, and an owner key of -1
        // stands for no owner.
        WriteInt32(*slot, static_cast<int32_t>(m_enemySides & m_enemyFilter));
        const auto side = static_cast<uint8_t>(m_side);
        slot->WriteBytes(&side, 1);
        WriteInt32(*slot, m_ownerPlayer ? m_ownerPlayer->GetKey() : -1);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kMarginsBlock)) {
        float margins[kDetectionMargins];
        std::copy(m_detectionMargins.begin(), m_detectionMargins.end(), margins);
        slot->WriteBytes(margins, sizeof margins);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kAIModeBlock)) {
        WriteInt32(*slot, m_aiMode);
        slot->EndUpdate();
    }
}

bool CUnit::DecodeState(int32_t update) {
    // Block 3's presence, read before the blocks are decoded.
    const bool effects = (GetReplication().GetDirtyMask() & (1u << kEffectsBlock)) != 0;
    // The life ratio before this update: block 0, which carries life, is read first.
    const float oldLife = LifeRatio(GetParams());
    // The map object's blocks come first, and its result starts the chain of checks. Once exact is
    // false it stays false, but the remaining blocks are still read and applied.
    bool exact = CMapObject::DecodeState(update);
    CReplicationState& state = GetReplication();
    CMessageStream* stream = state.GetInput();
    CUnitSpecific* part = m_unitPart.Get();
    bool appearanceChanged = false, equipmentChanged = false;
    int32_t weaponIds[kWeaponSlots] = {-1, -1, -1, -1};
    int32_t armourIds[kArmourSlots] = {-1, -1, -1, -1, -1, -1, -1};

    if (CDeltaSlot* slot = state.SelectSlot(kStatsBlock)) {
        // The old ratios have to be taken before the next line overwrites the packed record, or
        // there would be nothing to compare.
        const auto oldRatios = LocationRatios(m_packedStats);
        slot->ReadBytes(m_packedStats.bytes.data(), CPackedUnitStats::kSize);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        const uint8_t flags = m_packedStats.GetByte(CPackedUnitStats::kEventFlags);
        // The down flag tested here is still the one from before this update, because the mode
        // block is read further on. With update 0 no single hits are reported and the wounds are
        // just drawn anew.
        if (part && update == 1 && !m_downFlag) {
            const auto newRatios = LocationRatios(m_packedStats);
            bool any = false;
            for (size_t k = 0; k < newRatios.size(); ++k) {
                if (oldRatios[k] < 0 || newRatios[k] < 0) continue;
                // Any change beyond rounding noise is reported, including a gain, which arrives as
                // a negative difference: 0.5 to 0.75 passes -0.25.
                if (std::fabs(oldRatios[k] - newRatios[k]) > 0.0001f) {
                    part->OnHitLocationDamaged(static_cast<int32_t>(k), oldRatios[k] - newRatios[k], flags);
                    any = true;
                }
            }
            if (any) part->UpdateWounds();
        } else if (part && update == 0) {
            part->UpdateWounds();
        }
        const float newLife = LifeRatio(GetParams());
        // The number depends on event flags that travel in this block, so a loss of life without
        // the block shows none. Flag 0x10 asks for a number even when life has not fallen.
        if (update == 1 && (newLife < oldLife || (flags & 0x10))) {
            if (CMapObjectSpecific* mapPart = GetMapPart()) {
                // Keeps the three lowest event bits as the kind: flags of 0x15 give 5.
                const int32_t kind = (flags & 2 ? 2 : 0) | (flags & 1 ? 1 : 0) | (flags & 4 ? 4 : 0);
                // Truncated, with the ratios' rounding error allowed for: 0.7 - 0.6 of 200
                // points is 20, not 19.
                const float points = (oldLife - newLife) * GetParams().maxLife;
                mapPart->ShowFlyingNumber(static_cast<int32_t>(points + std::copysign(0.001f, points)), kind);
            }
            if (part && (flags & 4)) part->OnLifeLost(oldLife - newLife);
        }
    }
    if (CDeltaSlot* slot = state.SelectSlot(kEquipmentBlock)) {
        // The old equipment is dropped now, but the new ids stay in local arrays and reach the
        // unit part only at the end.
        ClearEquipment();
        for (int32_t& id : weaponIds) id = ReadInt32(*slot);
        for (int32_t& id : armourIds) id = ReadInt32(*slot);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        equipmentChanged = appearanceChanged = true;
    }
    if (CDeltaSlot* slot = state.SelectSlot(kGaitBlock)) {
        m_gait = ReadInt32(*slot);
        m_secondGait = ReadInt32(*slot);
        const int32_t weaponSlot = ReadInt32(*slot);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        // With a unit part the change goes through SelectWeapon; without one the slot is simply
        // stored.
        if (weaponSlot != m_currentWeaponSlot) {
            if (part)
                part->SelectWeapon(weaponSlot);
            else
                m_currentWeaponSlot = weaponSlot;
            appearanceChanged = true;
        }
        m_previousWeaponSlot = m_currentWeaponSlot;
    }
    if (CDeltaSlot* slot = state.SelectSlot(kModeBlock)) {
        uint8_t bits = 0;
        slot->ReadBytes(&bits, 1);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        m_clockMode = SignExtend3(bits);
        m_holdMode = SignExtend3(bits >> 3);
        // The epoch moves only when the down flag really flips, so repeated updates with the same
        // flag leave it alone. The comparison must come before the flag is overwritten.
        if ((m_downFlag != 0) != ((bits & 0x40) != 0)) ++s_relationsEpoch;
        m_downFlag = (bits & 0x40) ? -1 : 0;
        m_secondStateFlag = (bits & 0x80) ? -1 : 0;
    }
    if (CDeltaSlot* slot = state.SelectSlot(kActionBlock)) {
        slot->ReadBytes(&m_action, 1);
        slot->ReadBytes(&m_actionVariant, 1);
        // Held to what the world's tick counter can reach, so that counting from it
        // cannot overflow.
        m_actionStartTick = std::clamp(ReadInt32(*slot), -kMaxSentTick, kMaxSentTick);
        slot->ReadBytes(&m_actionFlag, 1);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        // Relies on the mode block having been decoded just before. The clamp above leaves room
        // for this step, since one less than its lower limit still fits in 32 bits.
        if (m_clockMode == 1) --m_actionStartTick;
        // Called after all the action's fields are in place. Without a manager or a world the
        // current tick is given as 0.
        if (part) part->StartAction(GetManager() && QueryWorld() ? QueryWorld()->GetTickCounter() : 0);
    }
    if (CDeltaSlot* slot = state.SelectSlot(kNameBlock)) {
        m_name = slot->ReadString();
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kMovementBlock)) {
        const bool read = m_moveCommand.Read(*slot);
        exact = exact && read && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        // A command that could not be read is reset so that no half-filled one is started. The
        // steps below still run, with the empty command.
        if (!read) m_moveCommand.Reset();
        // The hold mode was read earlier in this call, so the mode block must stay ahead of this
        // one.
        if (m_holdMode == 1) m_moveCommand.ShiftTime(-1);
        float moveRate = 0, turnRate = 0;
        GetMoveRates(moveRate, turnRate);
        StartMovement(moveRate, turnRate);
        MarkChanged(kMovementBlock);
        if (part) part->UpdateMovementPose();
    }
    if (CDeltaSlot* slot = state.SelectSlot(kSideBlock)) {
        m_enemySides = static_cast<uint32_t>(ReadInt32(*slot));
        uint8_t side = 0;
        slot->ReadBytes(&side, 1);
        const int32_t ownerKey = ReadInt32(*slot);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        m_side = side;
        ++s_relationsEpoch;
        // A key of -1 clears the owner. Any other key can be matched only to the local player of a
        // client world: with local key 3, a sent key of 5 leaves the unit without an owner here.
        if (ownerKey == -1) {
            if (m_ownerPlayer) ChangeOwner(nullptr);
        } else if (!m_ownerPlayer || m_ownerPlayer->GetKey() != ownerKey) {
            CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
            // The cast to the client world is valid only after IsServer has answered false, so the
            // test must stay in front of it.
            CPlayerClient* half =
                world && !world->IsServer() ? static_cast<CWorldClient*>(world)->GetPlayerClient() : nullptr;
            CPlayer* local = half ? half->GetPlayer() : nullptr;
            if (local && local->GetKey() == ownerKey) {
                if (m_ownerPlayer != local) ChangeOwner(local);
            } else if (m_ownerPlayer) {
                ChangeOwner(nullptr);
            }
        }
    }
    if (CDeltaSlot* slot = state.SelectSlot(kMarginsBlock)) {
        float margins[kDetectionMargins] = {};
        slot->ReadBytes(margins, sizeof margins);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
        std::copy(std::begin(margins), std::end(margins), m_detectionMargins.begin());
    }
    if (CDeltaSlot* slot = state.SelectSlot(kAIModeBlock)) {
        m_aiMode = ReadInt32(*slot);
        exact = exact && CDeltaSlot::ReadExactly(stream);
        slot->EndUpdate();
    }
    // Reported after all blocks are in, so the map part sees the complete new state. Whether the
    // effects block was present had to be noted before decoding began.
    if (effects && GetMapPart()) GetMapPart()->StateReceived(update == 0);
    if (part && appearanceChanged) {
        if (equipmentChanged) {
            part->SetArmourIds(armourIds, kArmourSlots);
            part->SetWeaponIds(weaponIds, kWeaponSlots);
        }
        // The slot is selected again after the ids are set, because the gait block may have
        // selected it while the old ids were still there. OnEquipmentChanged comes last, so the
        // skins are composed once from the final gear.
        part->SelectWeapon(m_currentWeaponSlot);
        part->OnEquipmentChanged();
    }
    return exact;
}
