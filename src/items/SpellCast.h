#pragma once

#include <cstdint>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/RefCounting.h"

class CBaseWorld;
class CStream;

// One spell on its way from its caster to its target. The delivery itself comes
// with the spells' casting rules; until then a cast holds its parties and points,
// stays in flight for its ticks, and saves and restores them.
class CSpellCast : public CBaseObject {
public:
    static constexpr int kClassId = 81;
    // Ticks a cast stays in flight when nothing else ends it.
    static constexpr int32_t kFlightTicks = 20;

    // A cast that deletes itself at its last release.
    static CSpellCast* New();

    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CSpellCast"; }
    int GetClassId() const override { return kClassId; }

    void Initialise(CBaseWorld* world, CBaseObject* spell, CBaseObject* caster, const CVector& start,
                    CBaseObject* target, const CVector& aim, int32_t extra);
    // The first step of a cast; at its least nothing keeps a cast from taking off.
    bool Start() const { return true; }
    // One tick of flight; false when the cast is over.
    bool Step();
    int Segment() override { return Step() ? 1 : 0; }
    // Whether the cast must be dropped because the object goes.
    bool RefersTo(const CBaseObject* object) const;
    // 0 when the cast must be dropped because the object goes, else 1.
    int ForgetObject(const CBaseObject* object) const { return RefersTo(object) ? 0 : 1; }
    // Keys of spell, caster and target (-1 for none), the points, the extra value
    // and the ticks left.
    void Save(CStream& stream) override;
    // The parties are found again by key in the world; false on a short stream.
    bool LoadCast(CStream& stream, CBaseWorld* world);
    void Load(CStream& stream) override { LoadCast(stream, m_world); }

    int32_t GetSpellKey() const { return m_spellKey; }
    const CVector& GetStart() const { return m_start; }
    const CVector& GetAim() const { return m_aim; }
    int32_t GetTicksLeft() const { return m_ticksLeft; }
    CBaseObject* GetCaster() const { return m_caster.Get(); }
    CBaseObject* GetTarget() const { return m_target.Get(); }

private:
    CBaseWorld* m_world = nullptr;
    int32_t m_spellKey = -1;
    CObjectRef m_caster;
    CObjectRef m_target;
    CVector m_start;
    CVector m_aim;
    int32_t m_extra = 0;
    int32_t m_ticksLeft = kFlightTicks;
};
