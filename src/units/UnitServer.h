#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ai/AlarmState.h"
#include "ai/MoveCommand.h"
#include "ai/UnitLogic.h"
#include "core/Math.h"
#include "core/Prefetch.h"
#include "core/RefCounting.h"
#include "objects/ObjectParts.h"
#include "units/DamageModel.h"
#include "units/UnitNotices.h"
#include "units/UnitStats.h"

class CAIMap;
class CItem;
class CItemWeapon;
class CSpell;
class CHeroRecord;
class CUnit;
class CWorldServer;
struct CMoverState;
struct SAnimationEntry;

// What the server loop reads of a unit's server part: its sight, its busy state and
// the lists of what it perceives. Lists hold keys, so units that list each other
// hold no references.
class CUnitServerState {
public:
    // The larger of (sight factor × sight value) and the minimum sight value.
    float GetSightRange() const {
        const float range = m_sightFactor * m_sightValue;
        return range > m_minimumSight ? range : m_minimumSight;
    }

    // The perception range factor of the unit's sense factors (first, so that it shares
    // a cache line with the other sense factors of the server half).
    float m_sightFactor = 1.0f;
    float m_sightValue = 10.0f;
    float m_minimumSight = 5.0f;
    // Set while the current order is an attack (refreshed by each step of the unit);
    // keeps the unit in the active set.
    bool m_inCombat = false;
    // What the unit sees itself (the living units its perception sees, refreshed every
    // tick), and what its whole side shares (the corpses any of its units noticed, kept
    // until they leave the world). A player's side perceives both.
    std::vector<int32_t> m_firstObjects;
    std::vector<int32_t> m_secondObjects;
    // Units that attacked this one.
    std::vector<int32_t> m_attackers;
};

// One step of an action sequence: animation entry (255 none), second entry (255 none,
// 254 the upright idle pose), hit flag (1 the blow misses), the entry length's top
// byte, duration in ticks (-1 endless) and mode (0 plain, 1 held, 2 reaction).
struct CActionStep {
    static constexpr uint8_t kNone = 255;
    static constexpr uint8_t kUprightPose = 254;

    uint8_t entry = kNone;
    uint8_t second = kNone;
    uint8_t hit = 0;
    uint8_t lengthTop = 0;
    int32_t duration = -1;
    int32_t mode = 0;

    // Both entries 255: the step carries on the one before it.
    bool IsContinuation() const { return entry == kNone && second == kNone; }
    bool operator==(const CActionStep&) const = default;
};

// The animation steps a unit plays, from a start tick (-1: the current tick).
struct CActionSequence {
    std::vector<CActionStep> steps;
    int32_t start = -1;

    void Clear() {
        steps.clear();
        start = -1;
    }
    bool Empty() const { return steps.empty(); }
    // The sum of the durations; -1 when a step is endless.
    int32_t GetLength() const;
    bool operator==(const CActionSequence&) const = default;
};

// The action a unit is about to perform: its animation and timing, target and geometry.
struct CUnitAction {
    CActionSequence sequence;
    int32_t startTick = 0;
    int32_t momentTick = 0;
    int32_t targetKey = -1;
    float rangeSquared = 1.0e38f;
    uint8_t spellFlag = 0;
    int32_t hitLocation = 1;
    uint8_t calledShot = 0;
    int32_t effectCode = 8;
    CVector direction;

    void Clear() { *this = CUnitAction{}; }
};

// One order slot.
struct CUnitOrder {
    enum EKind : int32_t {
        kStand = 0,
        kMove = 1,
        kTurn = 2,
        kAttack = 3,
        kCastAtPoint = 4,
        kCastOnObject = 5,
        kSkill = 6,
        kAnimationOnce = 7,
        kAnimationLoop = 8,
        kEmpty = 9,
        kHold = 11
    };

    int32_t kind = kEmpty;
    int32_t value = 0;
    CObjectRef target;
    CVector point;
    uint8_t fixedPoint = 0;
    uint32_t extra = 0;
    uint8_t run = 0;

    // Kind 9 with the target released and the flags, value and extra cleared.
    void Empty();
    void CopyFrom(const CUnitOrder& other) { *this = other; }
    bool IsAction() const { return kind >= kAttack && kind <= kSkill; }
    // Records the tactics test with (never queued): an attack anywhere on the target,
    // a spell of the reference at it.
    void SetAttack(CBaseObject* object);
    void SetSpell(int32_t reference, CBaseObject* object);
    bool IsNamedAnimation() const { return kind == kAnimationOnce || kind == kAnimationLoop; }
};

// A body mode as the server keeps it: the mode (0 lie, 1 warry, 2 upright, 4 hold), the
// combat stance flag and the run flags (bit 0 running, bit 1 run asked by the order).
struct CModeRecord {
    int32_t mode = 2;
    uint8_t combat = 0;
    uint8_t run = 0;

    bool operator==(const CModeRecord&) const = default;
    // The unit's gait value: 3 for upright and running.
    int32_t ToGait() const { return mode == 2 && (run & 1) ? 3 : mode; }
};

class CUnitServer;

// The RPG record of a unit server part handed out for editing; the sense bounds take
// the edited values when the editor goes.
class CUnitStatsEdit {
public:
    explicit CUnitStatsEdit(CUnitServer& part) : m_part(part) {}
    CUnitStatsEdit(const CUnitStatsEdit&) = delete;
    CUnitStatsEdit& operator=(const CUnitStatsEdit&) = delete;
    ~CUnitStatsEdit();
    CUnitStats* operator->() const;

private:
    CUnitServer& m_part;
};

// The authoritative half of a server unit: its RPG record, its two order slots, the
// animation sequence it plays, its movement plan, the action it is about to perform,
// its body mode, AI controller and alarm record. Everything the unit does in the
// simulation passes through Segment once per server tick.
class CUnitServer : public CUnitSpecific {
    friend class CUnitStatsEdit;

public:
    static constexpr int kClassId = 62;
    // Cache key of a sequence cache that holds nothing.
    static constexpr int32_t kNoKey = 0x666DEAD;
    // The callers' mark for a move order whose path is not shown.
    static constexpr float kNoPathDisplay = -1313.0f;
    static constexpr float kDefaultLimit = 1000000.0f;

    enum EActivity : int32_t {
        kFollowing = 0,
        kTurning = 1,
        kIdle = 2,
        kPlayingOnce = 3,
        kPlayingLoop = 4,
        kActing = 5,
        kStopped = 6
    };
    // Unit notices sent to the owning player.
    using enum EUnitNotice;

    CUnitServer();
    ~CUnitServer() override;
    int Create() override;
    void Destroy() override;
    void ReleaseLinks() override { Reset(); }
    // The per-tick step; always 1.
    int Segment() override;
    // The part's saved record, written and read back by the stream's version.
    // A record that cannot be read (a damaged count, a controller with a motivation no
    // save holds) fails the stream.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    const char* GetClassName() const override { return "CUnitServer"; }
    int GetClassId() const override { return kClassId; }

    // Back to the just-created state, releasing every reference.
    void Reset();

    // --- slots of the unit part ---
    const void* GetMoveCommand() override { return &m_movePlan; }
    void Reserved2() override {}
    int32_t GetLevel() override { return m_stats.GetLevel(); }
    int SelectWeapon(int32_t slot) override { return SelectHand(slot) ? 1 : 0; }
    // Takes the weapon of the slot in hand; a missing or worn-out weapon (durability
    // rounding below 1) leaves the hand empty (-1). True when a usable weapon is held.
    bool SelectHand(int32_t slot);
    void OnTimedEffectsChanged() override { UpdateParalysis(); }
    // The paralysis flag follows timed effect 32; units that fight with spells keep casting.
    void UpdateParalysis();
    // The armour slots: the record's armour layers follow what the unit wears.
    int OnItemEquipped(int32_t itemId) override {
        AddArmourItem(itemId);
        return 1;
    }
    int OnItemRemoved(int32_t) override {
        RecomputeArmour();
        return 1;
    }
    void OnEquipmentCleared() override { ClearArmour(); }
    void AddArmourItem(int32_t itemId);
    // Layers 1 and 2 built again from the pieces worn; broken ones protect nothing.
    void RecomputeArmour() { m_stats.RebuildArmour(Unit()); }
    void ClearArmour() { m_stats.ClearArmorProtection(); }
    // The equipment changed: item spells and attack options again.
    int OnEquipmentChanged() override;
    bool HasAccessoryArmour() override;
    bool HasBodyArmour() override;
    // Fills a CAttackInfo; always 1.
    int GetAttackInfo(void* record) override;
    CAttackInfo GetAttackSummary() const;
    int ShouldLeavePlayer() override { return m_tameStage; }
    void ForgetObject(CBaseObject* object) override;
    void UpdateSizeClass() override { UpdateSpeedClasses(); }
    void UpdateSenseFactors() override;
    // The shape changed (size effects): bounds and classes again; a unit that no longer
    // fits where it stands moves to the nearest point it can reach, or dies.
    void OnModelChanged() override;
    void RefreshGaitFactors() override { UpdateSenseFactors(); }
    void OnEnemySidesChanged() override { ResetAlert(); }

    // --- the RPG record ---
    // Adopts a whole RPG record: block 4 marked, recalculated, every location
    // filled, recalculated again, life and mana at their maxima.
    void SetStats(const CUnitStats& record);
    // Recalculates the record against the map-object part's parameters and packs it.
    int RecalculateParameters(int32_t flag) override;
    // Publishes the record when the unit's blocks 0 or 4 are packed for the players: packed
    // once more with the events since the last publication, which are then cleared.
    void OnParametersRefreshed() override { PublishStats(); }
    void PublishStats();
    // Packs the record into the unit's packed stats; a changed speed plans the path again.
    void PackStats();
    // Sends a unit notice to the owning player: codes 0 to 41 and 48 only, nothing
    // without a player. The last such code is kept.
    virtual void Acknowledge(int32_t code);
    int32_t GetLastAcknowledged() const { return m_lastAcknowledged; }

    // --- hits, healing and death ---
    // A hit arriving at the unit (its raw 60-byte form or the typed one); 1 when damage
    // reached it.
    int OnHit(const void* hit, CMapObject* attacker, CMapObject* responsible) override;
    int OnHit(CHitInfo& hit, CMapObject* attacker, CMapObject* responsible);
    // Decides whether a blow hits and stores the answer in the hit's skill; true for a hit.
    bool ResolveHit(CHitInfo& hit, CMapObject* attacker);
    // This unit's roll defending against the attacker's part.
    float RollAttack(const CUnitServer& attacker, bool backstab);
    int OnHeal(float amount) override;
    void CheckDeath(CMapObject* attacker, int32_t reaction);
    void SetDown(bool down);
    // The reaction's direction bits of a blow from the attacker; 0 without one.
    int32_t GetHitDirection(const CMapObject* attacker, int32_t reaction) const;
    void WitnessMurder(const CRefArray<CUnit>& nearby, CUnit* victim, CUnit* killer);
    void LearnEnemies(const CUnit* informant, uint32_t sides);
    void ShareEnemies();
    // A unit that attacks this one (by its attack order or by a hit) joins its attacker
    // list, which tells its player's side that the unit is under attack.
    void NoteAttacker(const CBaseObject* attacker);
    // A player's unit: its first object list becomes what its perception sees, and the
    // corpses it noticed join its second list.
    void UpdateObjectLists();
    uint32_t GetKnownEnemySides() const { return m_knownEnemySides; }
    // The defence rating and seven body protections last published.
    const std::array<int16_t, 8>& GetProtection() const { return m_protection; }
    void RefreshProtection();

    // --- attacks, spells and the action cycle ---
    CItemWeapon* GetWeaponInHand() const;
    float GetWeaponRange() const;
    bool HasRangedWeapon() const;
    // A ranged weapon in hand, or no weapon and a natural range above 1 (not a spell fighter).
    bool HasRangedAttack() const;
    std::array<int16_t, kDamageKinds> GetDamageByKind() const;
    // The spell of a slot (0..7) or of a quick item (negative reference).
    CSpell* GetSpellOfRef(int32_t reference) const;
    bool CanPaySpell(const CUnitOrder& order) const;
    bool IsAttacking() const;
    float GetOrderReach(const CUnitOrder& order) const;
    bool IsLineClear(const CUnitOrder& order, const CVector& aim, int32_t tick) const;
    // Plans when and how the order's action can start; false when it cannot from here.
    bool PlanAction(const CUnitOrder& order, CUnitAction& action);
    bool CanPerformOrder(const CUnitOrder& order);
    // Whether the order's target can be reached at all: a flyer 1.5 or more above the
    // ground is out of reach of blows and skills (bows and crossbows reach it).
    bool IsTargetAttackable(const CUnitOrder& order) const;
    // The same with the unit placed at the position for the test.
    bool CanPerformOrderFrom(const CUnitOrder& order, const CVector& position);
    // True when an attack on a unit surely cannot be performed (CanPerformOrder) from any
    // point within the slack of the position: its target lies beyond the blow's reach
    // (and, for a unit without a player, beyond its senses). A moving target counts
    // where it stands, as the test aims there. False whenever that is not certain (a
    // fixed point, other orders). Draws nothing. Spares path searches toward useless points.
    bool IsTargetBeyondReachAround(const CUnitOrder& order, const CVector& position, float slack) const;
    // Tells the owning player how the order will be carried out (from here, or along
    // the approach path it is shown, with the time until the action is in reach) and
    // sends the acknowledgement code; false, with notice 11 or 14, when it cannot.
    // Units without a player confirm every order but skills without a spot.
    bool ConfirmOrder(CUnitOrder& order, int32_t code);
    // Ticks along a path plan until the order's action is in reach (and in sight where
    // it needs it), in steps of 5; 0 for plans that are no path.
    float GetTimeToReach(const CUnitOrder& order, const CMovePlan& plan);
    // The spot a skill order is done from; true when the order may go on. The skills
    // fill it in (science at a device picks the nearest reachable approach spot).
    bool ChooseSkillSpot(CUnitOrder& order, CMovePlan& plan);
    // Of several units told to act on the target with the skill value, the one that acts:
    // the nearest that can do it from where it stands or from the end of its path there;
    // the nearest of all when none can.
    static CUnit* ChooseGroupActor(std::span<CUnit* const> units, CBaseObject* target, int32_t value);
    // Whether this unit is busy looting the target: in its action or turning its body for it.
    bool IsLootingInAction(const CBaseObject* target) const;
    // Whether the target of this unit's looting order is being looted by another unit.
    bool IsLootTakenByOther();
    // The action step of an action order (the part's tick-taking slot is another one).
    using CUnitSpecific::StartAction;
    void StartAction();
    void UpdateActionOrder();
    void Pursue();
    void BeginAction(bool turn, bool miss);
    bool IsActionValid() const;
    void UpdateAction();
    // A spell's glow at the unit while it casts, for models that show one.
    void AttachCastingGlow();
    CBaseObject* GetAttachedEffect() const { return m_attachedEffect.Get(); }
    void EndAction(bool force);
    void PerformActionMoment(int32_t hitLocation, bool calledShot);
    void FillHitInfo(bool backstab, int32_t hitLocation, bool calledShot);
    void DeliverBlow(CBaseObject* target);
    void ReleaseSpell();
    const CHitInfo& GetHitInfo() const { return m_hit; }
    int32_t GetNextAttackTick() const { return m_nextAttackTick; }
    void SetNextAttackTick(int32_t tick) { m_nextAttackTick = tick; }

    // --- spells of the unit's items ---
    // The list of automatic item spells follows the equipment and the hand.
    void RefreshItemSpells();
    // Fires the automatic spells whose countdown ran out; once per tick of a living unit.
    void UpdateItemSpells();
    // The weapon's hit spell strikes the target of a blow.
    void CastWeaponSpell(CBaseObject* target);
    // Armour spells answering a hit that reached the unit (true) or a hit survived (false).
    void CastDefenceSpells(bool hit);
    void SpendItemCharge(CItem* item, float cost);
    size_t GetItemSpellCount() const { return m_itemSpells.size(); }
    int32_t GetItemSpellCountdown(size_t index) const { return m_itemSpells[index].countdown; }
    const CUnitStats& GetStats() const { return m_stats; }
    CUnitStatsEdit EditStats() { return CUnitStatsEdit(*this); }
    // The unit's occupancy class in the object grid at a gait: one value for
    // gait 0, one for gait 1, one for the others.
    int32_t GetSizeClass(int32_t gait) const { return m_sizeClasses[gait == 0 ? 0 : gait == 1 ? 1 : 2]; }
    // The AI-map movement class of each body mode: lie, warry, upright. Flyers have 0.
    void UpdateSpeedClasses();
    void ResetAlert();
    int32_t GetTameStage() const { return m_tameStage; }

    // --- skills and taming ---
    // The skill codes of a skill order (its value).
    static constexpr int32_t kSkillScience = 0, kSkillStealing = 1, kSkillTaming = 2, kSkillLooting = 101013;
    // The units database's prototype that a taming order refuses.
    static constexpr int32_t kUntameablePrototype = 50;
    // The skill orders: the pending order becomes the skill on the target (science with
    // the tool item's key), confirmed with the skill's acknowledgement. False when the
    // skill does not take the target or the confirmation fails (the pending slot is
    // empty then).
    bool OrderScience(CBaseObject* target, int32_t tool, uint8_t flag);
    bool OrderStealing(CBaseObject* target, uint8_t flag);
    bool OrderTaming(CBaseObject* target, uint8_t flag);
    bool OrderLooting(CBaseObject* target, uint8_t flag);
    // The skill of the current order takes effect on the target (the action's moment).
    void ApplySkill(CBaseObject* target);
    // One taming step on this unit by the tamer of the strength; 1 when it went ahead,
    // 0 when the unit resisted (and turned on the tamer's side).
    int TryTame(CUnit* tamer, float strength);
    // Back to the wild: out of the tamer's player, its Tamed motivation gone, every side
    // its possible enemy again and, from stage 2, its own side back.
    void Untame();
    int32_t GetFormerSide() const { return m_formerSide; }
    int32_t GetTamerSide() const { return m_tamerSide; }
    // The experience goes into the statistics and the parameters are computed again.
    void AddExperience(float amount);
    // The two statistics that weigh a share of experience.
    float GetExperienceValue() const { return m_stats.experience; }
    float GetBaseExperience() const { return 0.0f; }
    // The statistics are copied into a hero record.
    void StoreStats(CHeroRecord& record) const;
    // Whether a spell cast from the caster's position reaches the target (a unit, else its
    // point): always for a spell that needs no sight, else along a line of sight from the
    // target's eye (a point: one unit above the ground) to the caster's.
    bool CanSpellReach(CBaseObject* spell, CBaseObject* caster, const CVector& casterPosition,
                       CBaseObject* target, const CVector& targetPoint) const;

    int16_t m_sizeClasses[3] = {3, 3, 3};

    // --- orders ---
    void MoveTo(const CVector& point, bool run, bool group, float limit = kDefaultLimit);
    // Plans a path for display only and shows it.
    void FindPathTo(const CVector& point, bool group, bool run, float limit);
    void TurnTo(const CVector& direction, float rate);
    // Queues an attack; the action cycle that carries it out comes with combat.
    void Attack(CBaseObject* target, int32_t hitLocation, bool run, int32_t code);
    void CastSpell(int32_t spell, CBaseObject* target, uint8_t flag);
    void CastSpellAt(int32_t spell, const CVector& point, uint8_t flag);
    // The spell order of both casts (target or point).
    void QueueSpell(int32_t spell, CBaseObject* target, const CVector& point, uint8_t flag);
    void Hold();
    // Queues the named animation of the unit's model; an unknown name does nothing.
    void PlayAnimation(std::string_view name);
    // Body mode 0 lie, 1 warry, 2 upright, 3 upright running, 4 hold.
    void SetGait(int32_t mode);
    void SetWeaponSlot(int32_t slot);
    void Stop();
    void ResetToIdle();
    void StandStill();
    void ShowPath(const CMovePlan& plan, bool found);

    // --- the per-tick step ---
    bool DispatchOrder();
    void ProcessOrders();

    // --- movement and body modes ---
    void ReadModes();
    bool TestMode(int32_t mode);
    bool ApplyRequestedMode();
    bool StartPath(const CVector& point, float limit);
    void LiftUnitsForPath(std::vector<CUnit*>& lifted, const CVector& point, bool group);
    void StopInPlace();
    // The unit's second state flag (set exactly while it follows a path), with its
    // presence moved to the matching layer and block 7 marked on a change.
    void SetSecondState(bool on);
    void SetActivity(int32_t activity);
    void UpdateRunning();
    // The step of a path or turn; a re-plan walks the new path in the same tick once.
    void FollowPath(bool replanned = false);

    // --- animation sequences ---
    void SetSequence(const CActionSequence& sequence);
    bool AdvanceSequence();
    void ApplySequenceStep();
    void PlaySequence(const CActionSequence& sequence);
    void PlayLoop(const CActionSequence& sequence);
    void RefreshPoseAnimation();
    uint32_t GetWeaponBit() const;
    uint32_t GetModeStateBits(int32_t mode) const;
    const CActionSequence& GetIdleSequence();
    const CActionSequence& GetWalkSequence();
    void BuildActionAnimation(CActionSequence& sequence, int32_t& moment, int32_t kind, uint32_t bits);
    // Where a blow at the target lands and how it is struck: the hit location (the
    // order's own, else drawn, then the nearest healthy one) and the attack animation's
    // direction bits, from the two units' heights and distance.
    struct SAttackStrike {
        int32_t location = 1;
        uint32_t bits = 0x2800000;
    };
    SAttackStrike ChooseAttackStrike(const CUnitOrder& order, const CMapObject* target);
    // Builds the animation of that blow; returns its hit location.
    int32_t ChooseAttackAnimation(const CUnitOrder& order, const CMapObject* target,
                                  CActionSequence& sequence, int32_t& moment);
    void BuildCastAnimation(CActionSequence& sequence, int32_t& moment, int32_t castTicks);
    bool BuildCrossAnimation(CActionSequence& sequence, const CModeRecord& from, const CModeRecord& to);
    void BuildReactionAnimation(CActionSequence& sequence, uint32_t direction, bool death, bool walking);
    void PlayReaction();
    // A hit reaction to play at the next step (direction bits of the blow).
    void RequestReaction(int32_t direction) { m_reactionRequest = direction; }

    // --- what others read ---
    int32_t GetActivity() const { return m_activity; }
    const CUnitOrder& GetCurrentOrder() const { return m_currentOrder; }
    // The action cycle's hold on the order it carries out (pursuits walk with it).
    CUnitOrder& EditCurrentOrder() { return m_currentOrder; }
    const CUnitOrder& GetPendingOrder() const { return m_pendingOrder; }
    const CModeRecord& GetCurrentMode() const { return m_currentMode; }
    const CModeRecord& GetRequestedMode() const { return m_requestedMode; }
    CMovePlan& GetMovePlan() { return m_movePlan; }
    const CActionSequence& GetSequence() const { return m_sequence; }
    const CUnitAction& GetPlannedAction() const { return m_action; }
    bool GetOrderFailed() const { return m_orderFailed != 0; }
    bool GetPathFailed() const { return m_pathFailed != 0; }
    bool IsWaiting() const { return m_waiting != 0; }
    CUnit* GetUnitWaitedFor() const;
    int32_t GetFootprintMask() const { return m_footprintMask; }
    float GetNoiseFactor() const { return m_noiseFactor; }
    float GetSecondNoiseFactor() const { return m_secondNoiseFactor; }
    float GetVisibilityFactor() const { return m_visibilityFactor; }
    int32_t GetChatterCounter() const { return m_chatterCounter; }
    int32_t GetRunCheckCounter() const { return m_runCheckCounter; }
    int32_t GetDispatchTick() const { return m_dispatchTick; }
    CUnitLogic& GetLogic() { return m_logic; }
    const CUnitLogic& GetLogic() const { return m_logic; }
    // Asks the cache for the whole part: a step reads fields all over it.
    void PrefetchStepFields() const { PrefetchRange(this, this + 1); }
    CAlarmState& GetAlarm() { return m_alarm; }
    CUnitServerState& GetState() { return m_state; }

    // Unit AI hooks
    // The alerted flag the AI's reactive motivations set while the unit is on guard.
    bool IsAlerted() const { return m_alerted != 0; }
    void SetAlerted(bool alerted) { m_alerted = alerted ? 1 : 0; }

    // Called once with the unit when a one-shot sequence ends (scripted scenes).
    using CSequenceEndCallback = void (*)(CUnit*);
    void SetSequenceEndCallback(CSequenceEndCallback callback) { m_sequenceEnd = callback; }

private:
    CWorldServer& World() const;
    CAIMap* Map() const;
    int32_t Now() const;
    CUnit* Unit() const { return GetUnit(); }
    bool IsHuman() const;
    bool IsFlyer() const { return m_stats.movementClass == 2; }
    // Take-over of the pending order into the current slot, with the run-flag check.
    void TakeOver();
    void RunFlagCheck();
    void GoIdle();
    void EndOrder();
    void RemoveAttachedEffect();
    // Copies the plan's command to the unit and restarts its movement controller.
    void RestartMovement();
    void SetWalkAnimation();
    // Searches the plan's target again; with a blocked cell, the units moving there
    // count for the search as standing ones.
    bool Replan(const CVector* blockedCell = nullptr);
    // The step of activities 0 and 1.
    void ActivityStep();
    // Once a dead unit's sequence has run out: the players that know it are told, it
    // leaves its player, and a fallen leader is reported to the player's protocol half.
    void HandleDeath(CUnit& unit);
    void EndOfTick();
    void ShiftTimes(bool whole);
    [[nodiscard]] const SAnimationEntry* FindEntry(uint32_t mask, bool fallback = false);
    int32_t EntryTicks(const SAnimationEntry* entry, uint32_t value) const;
    // Ends the current action order as failed, with the notice (none for -1).
    void EndActionOrder(int32_t notice);
    void WaitInIdlePose();
    bool QueueSkill(int32_t code, CBaseObject* target, uint8_t flag, uint32_t tool, int32_t acknowledgement);
    // A random start 0..50 ticks back for an idle sequence that replaces nothing.
    void StartIdle(const CActionSequence& idle);

    uint8_t m_freezeTick = 0;
    uint8_t m_waitTick = 0;
    CActionSequence m_sequence;
    CMovePlan m_movePlan;
    // The search limit the plan was found with; its re-plans search within it too.
    float m_pathLimit = kDefaultLimit;
    CUnitAction m_action;
    CHitInfo m_hit;
    uint8_t m_interrupted = 0;
    uint8_t m_pathFailed = 0;
    uint8_t m_replan = 0;
    uint8_t m_walkAnimation = 0;
    CActionSequence m_savedSequence;
    int32_t m_reactionRequest = -1;
    int32_t m_activity = kStopped;
    CModeRecord m_currentMode;
    CModeRecord m_requestedMode;
    int32_t m_runCheckCounter = 0;
    CObjectRef m_attachedEffect;
    int32_t m_radiusRefreshTick = -1;
    int32_t m_nextAttackTick = 0;
    int32_t m_nextPursuitTick = 0;
    uint8_t m_orderFailed = 0;
    uint8_t m_deathHandled = 0;
    uint8_t m_bodyChangeWait = 0;
    CUnitOrder m_currentOrder;
    CUnitOrder m_pendingOrder;
    uint8_t m_waiting = 0;
    CObjectRef m_waitedFor;
    CUnitStats m_stats;
    std::array<int16_t, 8> m_protection{};
    float m_fallSpeed = 0;
    // The sense factors and the state (which starts with the sight factor) stay
    // together on one cache line: every nearby unit's senses read them each tick.
    alignas(64) float m_noiseFactor = 1;
    float m_secondNoiseFactor = 1;
    float m_visibilityFactor = 1;
    CUnitServerState m_state;
    int32_t m_tameStage = 0;
    int32_t m_formerSide = -1;
    int32_t m_tamerSide = -1;
    int32_t m_footprintMask = 15;
    // One entry per carried item whose spell acts by itself.
    struct SItemSpell {
        CObjectRef item;
        int32_t countdown = 0;
        uint8_t visited = 0;
    };
    std::vector<SItemSpell> m_itemSpells;
    int32_t m_chatterCounter = 0;
    int32_t m_dispatchTick = 0;
    int32_t m_walkKey = kNoKey;
    CActionSequence m_walkSequence;
    int32_t m_idleKey = kNoKey;
    CActionSequence m_idleSequence;
    CSequenceEndCallback m_sequenceEnd = nullptr;
    uint32_t m_knownEnemySides = 0;
    CUnitLogic m_logic;
    CAlarmState m_alarm;
    int32_t m_lastAcknowledged = -1;
    uint8_t m_alerted = 0;
    // The AI map's change count when the path was searched.
    uint32_t m_pathChangeCount = 0;
};

inline CUnitStats* CUnitStatsEdit::operator->() const {
    return &m_part.m_stats;
}
