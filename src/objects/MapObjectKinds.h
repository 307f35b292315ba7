#pragma once

// The map-object kinds with behaviour of their own: traps, magic traps, levers and
// torches. Included at the end of MapObject.h.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "objects/MapObject.h"

struct CLeverSetup;
struct CMobMagicTrapRecord;
struct CLeverRecord;

// A trap set at run time: while armed, the first unit within 1.0 of it raises a
// particle source and disarms it.
class CTrapObject : public CMapObject {
public:
    static constexpr uint32_t kFlagArmed = 0x80000;
    static constexpr uint32_t kFlagFresh = 0x100000;
    static constexpr float kReach = 1.0f;

    int Create() override;
    int Segment() override;
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CTrapObject"; }
    int GetClassId() const override { return 85; }
    bool IsDynamic() const override { return true; }
    bool NeedsSegment() const override { return true; }
    int CanBeUsed() override { return 1; }
    int ApplyScience(const CAccessRecord& access, CMapObject* unit) override;
    int CanApplyScience(const CAccessRecord& /*access*/) override { return 1; }

    void Arm() { SetFlags(GetFlags() | kFlagArmed | kFlagFresh); }
    bool IsArmed() const { return (GetFlags() & kFlagArmed) != 0; }

private:
    int32_t m_savedValue = 0;
};

// Casts its spell at hostile units inside its zones: every interval ticks while they
// stay, or once per unit entering (interval 0 or less).
class CMagicTrapObject : public CMapObject {
public:
    static constexpr uint32_t kFlagArmed = 0x80000;
    static constexpr int32_t kCreatedInterval = 10;

    ~CMagicTrapObject() override;
    int Create() override;
    void Destroy() override;
    int Segment() override;
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CMagicTrapObject"; }
    int GetClassId() const override { return 97; }
    bool IsDynamic() const override { return true; }
    bool NeedsSegment() const override { return true; }
    void ForgetObject(CBaseObject* object) override;

    // Takes the record's values and the spell made from its text.
    void Setup(const CMobMagicTrapRecord& record);

    uint32_t GetTargetMask() const { return m_targetMask; }
    CSpell* GetSpell() const { return static_cast<CSpell*>(m_spell.Get()); }
    void SetSpell(CSpell* spell) { m_spell.Assign(spell); }
    const std::vector<std::array<float, 3>>& GetZones() const { return m_zones; }
    size_t GetInsideCount() const { return m_inside.size(); }
    int32_t GetCountdown() const { return m_countdown; }

private:
    // Living units of the target sides in the zones; a unit in two zones is listed twice.
    void CollectCandidates(std::vector<CUnit*>& out);
    bool IsInsideAnyZone(const CMapObject& unit) const;
    void Fire(const std::vector<CUnit*>& targets);

    uint32_t m_targetMask = 0xFFFFFFFFu;
    CObjectRef m_spell;
    std::vector<std::array<float, 3>> m_zones;
    std::vector<std::array<float, 2>> m_points;
    std::vector<CObjectRef> m_inside;
    int32_t m_interval = kCreatedInterval;
    int32_t m_countdown = 0;
    int32_t m_singleTarget = 0;
};

// A map object with discrete states shown by its second morph value: a lever, a
// gate, a drawbridge. The server reshapes the AI map at once; clients animate.
class CLeverObject : public CMapObject {
public:
    static constexpr int32_t kLeverBlock = 5;
    static constexpr int32_t kStateBlocks = 6;
    static constexpr uint32_t kFlagUnlocked = 0x80000;
    // A state change of a lever without a levers-table record.
    static constexpr float kDefaultDuration = 10.0f;
    static constexpr float kSoundNear = 8.0f;
    static constexpr float kSoundFar = 40.0f;

    int Create() override;
    int Segment() override;
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CLeverObject"; }
    int GetClassId() const override { return 93; }
    bool IsDynamic() const override { return true; }
    bool NeedsSegment() const override { return true; }
    int CanBeUsed() override;
    int GetUseState() override { return m_useState; }
    int32_t GetLeverValue() override { return (m_lock[0] & 8) ? m_lock[1] : 0; }
    int ApplyScience(const CAccessRecord& access, CMapObject* unit) override;
    int CanApplyScience(const CAccessRecord& access) override;
    int GetUseFlag() override { return m_sectorGraph; }
    void GetUsePoints(std::vector<CVector>& points, float extra) override;
    void EncodeState() override;
    [[nodiscard]] bool DecodeState(int32_t update) override;
    float GetRadius() const override { return GetBounds().radius; }

    void Setup(const CLeverSetup& setup);
    // A negative state advances; a negative duration takes the levers table's.
    void SetState(int32_t state, float duration);
    void SetLocked(bool locked);
    void SetLock(const std::array<int32_t, 3>& lock);

    int32_t GetState() const { return m_state; }
    int32_t GetStateCount() const { return m_stateCount; }
    bool IsCyclic() const { return m_cyclic != 0; }
    bool IsUnlocked() const { return (GetFlags() & kFlagUnlocked) != 0; }
    const std::array<int32_t, 3>& GetLock() const { return m_lock; }
    // Start value, target value, end time (ticks) and rate (1 / duration, 0 when still).
    const std::array<float, 4>& GetAnimation() const { return m_animation; }

private:
    // state / (state count - 1), 0 below two states.
    float StateValue() const;
    [[nodiscard]] const CLeverRecord* FindRecord() const;
    void ShowMorph(float value);

    int32_t m_state = 0;
    int32_t m_stateCount = 1;
    int32_t m_cyclic = 0;
    std::array<int32_t, 3> m_lock{1, 0, 0};
    std::array<float, 4> m_animation{};
    uint8_t m_useState = 0;
    uint8_t m_sectorGraph = 0;
};

// A map object with a flame, a light and a looping fire sound, kept in its torch part.
class CTorchObject : public CMapObject {
public:
    static constexpr int32_t kTorchBlock = 4;
    static constexpr int32_t kStateBlocks = 5;

    int Create() override;
    void Destroy() override;
    int Segment() override { return 1; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CTorchObject"; }
    int GetClassId() const override { return 87; }
    bool IsDynamic() const override { return true; }
    bool NeedsSegment() const override { return true; }
    // Keeps the torch part (key 75) and hands the others to the map object.
    void SetSpecificPart(CBaseObject* part) override;
    void EncodeState() override;
    [[nodiscard]] bool DecodeState(int32_t update) override;

    CTorchObjectSpecific* GetTorchPart() const {
        return static_cast<CTorchObjectSpecific*>(m_torchPart.Get());
    }

private:
    CObjectRef m_torchPart;
};
