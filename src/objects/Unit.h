#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/MoveCommand.h"
#include "ai/Presence.h"
#include "ai/UnitLogic.h"
#include "ai/UnitMover.h"
#include "objects/MapObject.h"
#include "units/PackedUnitStats.h"
#include "units/UnitServer.h"

class CItem;
class CPlayer;
class CSpell;
struct CSpellPrototype;
struct CUnitModelRecord;
struct CUnitPrototype;
class CUnitStats;

// The world object of every creature: side and hostility, owner player, gait and
// action, movement controller, replicated RPG record, equipment and carried items.
// Both worlds share it; its unit part (key 72) is the client or server half.
class CUnit : public CMapObject {
public:
    static constexpr int kClassId = 80;
    static constexpr int32_t kUnitStateBlocks = 14;
    static constexpr int32_t kStatsBlock = 4;
    static constexpr int32_t kEquipmentBlock = 5;
    static constexpr int32_t kGaitBlock = 6;
    static constexpr int32_t kModeBlock = 7;
    static constexpr int32_t kActionBlock = 8;
    static constexpr int32_t kNameBlock = 9;
    static constexpr int32_t kMovementBlock = 10;
    static constexpr int32_t kSideBlock = 11;
    static constexpr int32_t kMarginsBlock = 12;
    static constexpr int32_t kAIModeBlock = 13;

    static constexpr size_t kWeaponSlots = 4;
    static constexpr size_t kQuickSlots = 4;
    static constexpr size_t kSpellSlots = 8;
    static constexpr size_t kArmourSlots = 7;
    static constexpr size_t kDetectionMargins = 5;
    static constexpr size_t kAnimationSpeeds = 6;
    static constexpr uint8_t kNoAction = 255;

    // Save versions that added fields: the AI mode, the prototype name, the voice name.
    static constexpr int32_t kAIModeVersion = 73;
    static constexpr int32_t kPrototypeNameVersion = 77;
    static constexpr int32_t kVoiceNameVersion = 106;

    CUnit();
    ~CUnit() override;
    int Create() override;
    void Destroy() override;
    void ReleaseLinks() override;
    int Segment() override;
    const char* GetName() const override { return m_name.c_str(); }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CUnit"; }
    int GetClassId() const override { return kClassId; }
    bool IsDynamic() const override { return true; }

    // Every field back to its initial value; the slots are emptied without releasing.
    void Reset();

    // --- overrides of the map object ---
    int AcceptAnimationEntry(const SAnimationEntry* entry) const override;
    // Takes the unit part (key 72) and hands the others to the map object.
    void SetSpecificPart(CBaseObject* part) override;
    void Advance(float time) override;
    int RefreshModel() override;
    void ApplyTimedEffects() override;
    void OnTimedEffectsChanged() override;
    bool NeedsSegment() const override { return true; }
    int OnHit(const void* hit, CMapObject* attacker, CMapObject* responsible) override;
    int RefreshParameters() override;
    int RecalculateParameters(int32_t flag) override;
    void UpdateSizeClass() override;
    void SetTimedEffectFlag(bool on) override;
    CVector GetEyePoint() const override;
    void SetHeightOffset(float height) override;
    // A unit following a path is aimed at where its movement puts it at the time.
    CVector GetAimPoint(float time) const override;
    // Where the current movement plan puts the unit at the tick; its position when it
    // follows no path.
    CVector GetPositionAtTick(int32_t tick) const override;
    // Whether the aim point is the same at every time: the unit is down, follows no path
    // or is aimed at where it stands.
    bool IsAimPointFixed() const {
        return m_downFlag || m_moveCommand.kind != CMoveCommand::kPath ||
               (GetFlags() & ObjectFlag::kAimAtPosition);
    }
    CVector GetAnimationPoint() const override;
    int GetSecondStateFlag() const override { return m_secondStateFlag; }
    bool IsDead() const final { return m_downFlag != 0; }
    void ForgetObject(CBaseObject* object) override;
    void RefreshGaitFactors() override;
    // The server half recomputes its sense factors from the world's night and weather.
    void RefreshSenseFactors(float nightFactor, float weatherLightFactor) override;
    void UpdateWounds() override;
    float GetMoveSpeed() const override;
    float GetRadius() const override { return m_radius; }
    virtual void SetName(std::string_view text) { m_name = text; }

    CUnitSpecific* GetUnitPart() const { return m_unitPart.Get(); }

    // --- sides, hostility and owner ---
    int32_t GetSide() const { return m_side; }
    // Keeps the low five bits (sides are 0..31); marks block 11 only with a part.
    void SetSide(int32_t side);
    uint32_t GetEnemySides() const { return m_enemySides; }
    void AddEnemySides(uint32_t mask);
    void SetEnemySides(uint32_t mask);
    uint32_t GetEnemyFilter() const { return m_enemyFilter; }
    void SetEnemyFilter(uint32_t mask);
    // Non-zero when the other's side bit is set in both masks.
    int IsEnemyOf(const CUnit& other) const {
        const uint32_t bit = 1u << (other.m_side & 31);
        return (m_enemySides & bit) && (m_enemyFilter & bit) ? 1 : 0;
    }
    bool HasParty() const { return m_ownerPlayer != nullptr; }
    CPlayer* GetOwnerPlayer() const { return m_ownerPlayer; }
    // Grows whenever any unit's side, enemies, enemy filter, owner or down flag changes,
    // so that what one unit worked out about others can be kept until then.
    static uint64_t GetRelationsEpoch() { return s_relationsEpoch; }
    // Leaves the old owner and joins the new one; 0 when nothing changes, else the
    // part's answer.
    int SetParty(CPlayer* player);

    // --- movement, gait and action ---
    void RestartMovement();
    void StartMovement(float moveRate, float turnRate);
    void SetAction(uint8_t action, uint8_t variant, int32_t startTick, uint8_t flag);
    uint8_t GetAction() const { return m_action; }
    uint8_t GetActionVariant() const { return m_actionVariant; }
    uint8_t GetActionFlag() const { return m_actionFlag; }
    int32_t GetActionStartTick() const { return m_actionStartTick; }
    // The client part counts the start tick on while the animation clock stands.
    void SetActionStartTick(int32_t tick) { m_actionStartTick = tick; }
    void SetAnimationClockMode(int32_t mode);
    void SetMovementHoldMode(int32_t mode);
    int32_t GetAnimationClockMode() const { return m_clockMode; }
    int32_t GetMovementHoldMode() const { return m_holdMode; }
    void SetGaits(int32_t gait, int32_t secondGait);
    int32_t GetGait() const { return m_gait; }
    int32_t GetSecondGait() const { return m_secondGait; }
    // Stores the mode and marks block 13.
    void SetAIMode(int32_t mode);
    int32_t GetAIMode() const { return m_aiMode; }
    void GetMoveRates(float& moveRate, float& turnRate) const;
    float GetCurrentSpeed() const { return GetSpeedForGait(m_secondGait); }
    float GetSpeedForGait(int32_t gait) const;
    float GetRangeLimit(float value) const;
    CUnitMover& GetMover() { return m_mover; }
    // The command the movement controller executes (replicated in block 10).
    CMoveCommand& GetMoveCommand() { return m_moveCommand; }
    const CMoveCommand& GetMoveCommand() const { return m_moveCommand; }
    int32_t GetCurrentWeaponSlot() const { return m_currentWeaponSlot; }
    void SetCurrentWeaponSlot(int32_t slot) { m_currentWeaponSlot = slot; }
    // The weapon slot asked for (the player's weapon choice); the server half switches to it.
    int32_t GetSelectedWeapon() const { return m_previousWeaponSlot; }
    void SetSelectedWeapon(int32_t slot) { m_previousWeaponSlot = slot; }
    // The gait the owning player asked for; the server half applies it.
    uint8_t GetRequestedGait() const { return m_requestedGait; }
    void SetRequestedGait(uint8_t gait) { m_requestedGait = gait; }
    void SetDownFlag(bool down) {
        if ((m_downFlag != 0) != down) ++s_relationsEpoch;
        m_downFlag = down ? 1 : 0;
    }
    void SetSecondStateFlag(bool on) { m_secondStateFlag = on ? 1 : 0; }
    int32_t GetInWater() const { return m_inWater; }
    void SetInWater(int32_t inWater) { m_inWater = inWater; }

    // --- equipment ---
    // Puts an armour item into the slot of its armour type; answers the item it
    // replaced, null when the item is refused (null or broken).
    CItem* EquipItem(CItem* item);
    CItem* GetEquippedItem(uint32_t slot) const;
    CItem* UnequipItem(uint32_t slot);
    // The slot index taken, 1 when the item is already there, -1 when full (0 for null).
    int32_t AddWeapon(CItem* item);
    int32_t AddQuickItem(CItem* item);
    int32_t AddSpell(CSpell* spell);
    void RemoveWeapon(uint32_t slot);
    void RemoveQuickItem(uint32_t slot);
    // Puts the item into that quick slot (the client copy follows its owner's choice).
    void SetQuickItem(uint32_t slot, CItem* item);
    void AddCarriedItem(CItem* item);
    // Releases the item and closes the gap; answers the new count.
    int32_t RemoveCarriedItem(size_t index);
    size_t GetCarriedItemCount() const { return m_carried.size(); }
    CItem* GetCarriedItem(size_t index) const;
    // The first carried item, else a random quick item; the caller receives the reference.
    CItem* TakeStealableItem();
    void SetHelmetVisible(bool visible);
    bool IsHelmetVisible() const { return (GetFlags() & ObjectFlag::kHelmetHidden) == 0; }
    // Item ids of weapon slots 0..3 then armour slots 0..6; -1 when empty.
    void GetEquipmentIds(int32_t ids[kWeaponSlots + kArmourSlots]) const;
    void SendEquipmentToPart();
    void ClearEquipment();
    void CollectItems(std::vector<CItem*>& items, std::vector<CSpell*>& spells) const;
    float GetEquipmentWeight() const;
    // Broken armour and weapons go to the owner player's objects; weapons stay packed.
    void DropBrokenEquipment();
    CItem* GetWeapon(uint32_t slot) const;
    CItem* GetQuickItem(uint32_t slot) const;
    CSpell* GetSpell(uint32_t slot) const;
    const CSpellPrototype* GetSpellPrototype(uint32_t slot) const;
    // 0 castable, 1 too little mana, 3 no spell, 4 frozen.
    int CanCastSpell(uint32_t slot) const;
    // 0 usable, 1 a scroll short of charge, 3 nothing usable there.
    int CanUseQuickItem(uint32_t slot) const;

    // --- animation ---
    float GetAnimationSpeed(const SAnimationEntry* entry) const;
    float GetAnimationSpeedFactor(size_t kind) const { return m_animationSpeeds[kind]; }
    void SetAnimationSpeedFactors(const std::array<float, kAnimationSpeeds>& factors) {
        m_animationSpeeds = factors;
    }
    // Takes the speed factors of the unit's model record, as a world does when it makes
    // the unit; a factor the record leaves at 0 (a field it lacks) is taken as 1, which
    // keeps such animations from standing still. A unit without a prototype keeps its own.
    void TakeModelAnimationSpeeds();

    // --- geometry ---
    float GetGroundHeight(float x, float y) const;
    float GetStandingEyeHeight() const;
    float GetEyeHeight() const;
    void UpdateRadius();
    CVector GetLaunchPoint() const;
    float GetBodyRadius() const { return m_bodyRadius; }
    void SetBodyRadius(float radius) { m_bodyRadius = radius; }
    int32_t GetGridClass() const { return m_gridClass; }
    // What the AI map last stamped for the unit into its presence layers.
    CPresenceRecord& GetPresenceRecord() { return m_presenceRecord; }
    const CPresenceRecord& GetPresenceRecord() const { return m_presenceRecord; }
    float GetHeightOffset() const { return m_heightOffset; }
    float GetHeight() const;
    int IsBehind(const CUnit& other) const;

    // --- prototype, level and voice ---
    int32_t GetPrototypeIndex() const { return GetSavedWord(); }
    void SetPrototypeIndex(int32_t index) { SetSavedWord(index); }
    const CUnitPrototype* GetPrototype() const;
    const CUnitModelRecord* GetModelRecord() const;
    int32_t GetLevel() const;
    void SetVoicePrototype(const CUnitPrototype* prototype);
    void SetVoicePrototypeByName(std::string_view name);
    void SetVoicePrototypeIndex(int32_t index) { m_voicePrototype = index; }
    int32_t GetVoicePrototypeIndex() const { return m_voicePrototype; }
    const CUnitPrototype* GetVoicePrototype() const;

    // --- RPG record ---
    // A server unit hands the whole record to its server half; a client copy ignores it.
    void SetStats(const CUnitStats& record);
    // Packs a record into the replicated stats and its maximum and remaining life
    // into the packed parameters (the camp and character screens' view of a hero).
    void ApplyStats(const CUnitStats& record);
    // Builds the named prototype's parameters and record and packs them.
    void ApplyPrototypeByName(std::string_view name) override;

    // --- animation lookups ---
    // The entry for a state, falling back to its variant-free and variant-2 forms and,
    // with the flag, to any entry of the same high bits; null for other kinds than 50..52.
    [[nodiscard]] const SAnimationEntry* FindAnimationWithFallback(uint32_t state, bool fallback);

    // --- replicated record and what the server loop reads ---
    CPackedUnitStats& GetPackedStats() { return m_packedStats; }
    const CPackedUnitStats& GetPackedStats() const { return m_packedStats; }
    std::array<float, kDetectionMargins>& GetDetectionMargins() { return m_detectionMargins; }
    const std::array<float, kDetectionMargins>& GetDetectionMargins() const { return m_detectionMargins; }
    // No part specifies a susceptibility test yet: every unit is susceptible.
    bool IsSpellSusceptible() const { return true; }
    // Starts the fade-in again: the level rises from 0 by 1/15 a client tick.
    void RestartFadeIn() { m_fadeLevel = 0; }
    float GetFadeLevel() const { return m_fadeLevel; }
    void SetFadeLevel(float level) { m_fadeLevel = level; }
    // The figure manager's record of the unit's model (null for loose model files);
    // false when the unit has no figure manager or no model name.
    [[nodiscard]] bool FindOwnModel(CModelRecord*& model) const;
    // Whether the unit's model (the record, or loose files without one) holds the part.
    bool HasModelFigure(CModelRecord* model, const std::string& part) const;
    int32_t GetAIClass() const { return m_aiClass; }
    void SetAIClass(int32_t aiClass) { m_aiClass = aiClass; }
    // The unit's AI controller: its server part's, or the unit's own while it has none.
    CUnitLogic& GetLogic();
    const CUnitLogic& GetLogic() const { return const_cast<CUnit*>(this)->GetLogic(); }
    // What the server loop reads of the unit's server part (the unit's own record
    // while it has none): sight, busy state, perceived lists.
    CUnitServerState& GetServerPart();
    const CUnitServerState& GetServerPart() const { return const_cast<CUnit*>(this)->GetServerPart(); }
    // The server half, null on a client copy or without a part.
    // The unit part when it is a server part (kept when the part is set: the AI asks
    // for it for every nearby unit each tick).
    CUnitServer* GetServer() const { return m_server; }
    // Asks the cache for the line a nearby unit's senses read: server part, sides,
    // owner and down flag.
    void PrefetchRelations() const { __builtin_prefetch(&m_server); }
    // Asks the cache for the fields a step reads: the map object's and the unit's own,
    // but not the AI record a server part stands in for.
    void PrefetchStepFields() const {
        __builtin_prefetch(&m_server);
        CMapObject::PrefetchStepFields();
        PrefetchRange(&m_name, &m_logic);
    }

    // --- state blocks 4 to 13 ---
    void EncodeState() override;
    [[nodiscard]] bool DecodeState(int32_t update) override;
    // The status bit of block 7 (the second state flag) as the client world tests it.
    bool GetStatusBit() const { return m_secondStateFlag != 0; }

private:
    bool IsServerCopy() const;
    // Where the path being followed puts the unit at the time (ticks).
    CVector GetPointAlongPath(float time) const;
    bool IsHuman() const { return GetCreationKey() == CMapObjectManager::kHuman; }
    void MarkRelationsChanged();
    // Unregisters from the old owner, registers with the new one, marks block 11
    // and tells the part; answers the part's answer.
    int ChangeOwner(CPlayer* player);
    CItem* ItemAt(const std::vector<CObjectRef>& slots, uint32_t slot) const;
    // The add rule of the slot arrays: 1 when the object sits in a slot before the
    // first empty one, else the first empty slot takes it, -1 when none is empty.
    int32_t AddToSlots(std::vector<CObjectRef>& slots, CBaseObject* object);
    void EmptySlots(std::vector<CObjectRef>& slots);

    static inline uint64_t s_relationsEpoch = 1;

    std::string m_name;
    int32_t m_voicePrototype = -1;
    CTypedRef<CUnitSpecific> m_unitPart;
    // What a nearby unit's senses read of this one every tick, kept on one cache line.
    alignas(32) CUnitServer* m_server = nullptr;
    uint32_t m_enemySides = 0;
    uint32_t m_enemyFilter = 0xFFFFFFFFu;
    CPlayer* m_ownerPlayer = nullptr;
    int32_t m_side = 0;
    int32_t m_downFlag = 0;
    uint8_t m_action = kNoAction;
    uint8_t m_actionVariant = kNoAction;
    uint8_t m_actionFlag = 0;
    int32_t m_actionStartTick = 0;
    int32_t m_clockMode = 0;
    int32_t m_holdMode = 0;
    int32_t m_gait = 2;
    int32_t m_secondGait = 2;
    int32_t m_currentWeaponSlot = -1;
    int32_t m_previousWeaponSlot = -1;
    int32_t m_secondStateFlag = 0;
    CUnitMover m_mover;
    CMoveCommand m_moveCommand;
    float m_heightOffset = 0;
    int32_t m_gridClass = 3;
    float m_radius = 0.75f;
    float m_bodyRadius = 0.5f;
    CPresenceRecord m_presenceRecord;
    CPackedUnitStats m_packedStats;
    int32_t m_aiMode = 1;
    int32_t m_inWater = 0;
    std::vector<CObjectRef> m_weapons;
    std::vector<CObjectRef> m_quickItems;
    std::vector<CObjectRef> m_spells;
    std::vector<CObjectRef> m_armour;
    std::vector<CObjectRef> m_carried;
    std::array<float, kAnimationSpeeds> m_animationSpeeds{1, 1, 1, 1, 1, 1};
    static constexpr float kDefaultDetectionMargin = 10.0f;
    std::array<float, kDetectionMargins> m_detectionMargins{kDefaultDetectionMargin, kDefaultDetectionMargin,
                                                            kDefaultDetectionMargin, kDefaultDetectionMargin,
                                                            kDefaultDetectionMargin};

    uint8_t m_requestedGait = 0;
    float m_fadeLevel = 1;
    int32_t m_aiClass = 0;
    // Stand-ins for a unit without a server part (client copies, bare test units).
    CUnitLogic m_logic;
    CUnitServerState m_serverPart;
};

// The unit an object is, or null. Units are told by their class id: this runs for every
// nearby unit on the AI's per-tick paths, where a dynamic_cast costs a hierarchy walk.
inline CUnit* AsUnit(CBaseObject* object) {
    return object && object->GetClassId() == CUnit::kClassId ? static_cast<CUnit*>(object) : nullptr;
}
inline const CUnit* AsUnit(const CBaseObject* object) {
    return object && object->GetClassId() == CUnit::kClassId ? static_cast<const CUnit*>(object) : nullptr;
}
