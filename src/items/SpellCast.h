#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ai/Presence.h"
#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "items/Spell.h"
#include "units/DamageModel.h"

class CEffect;
class CMapObject;
class CStream;
class CWorldServer;
struct CSpellPrototype;

// The walking obstacle of a wall or cloud spell: the cells of a disc, or of a disc
// cut to a band along a line, registered in the AI map.
using CObstacleShape = CSpanBuildList;

// The server-side life of one spell delivered to one target: a copy of the spell,
// its caster and target, a phase and a countdown, and up to three effects (main,
// sound, light) that the clients are sent. The world ticks it once per server tick
// until Segment answers 0; its kind number selects what each phase does.
class CSpellCast : public CBaseObject {
public:
    static constexpr int kClassId = 81;
    static constexpr size_t kSavedSize = 136;
    static constexpr int32_t kPhaseStart = 0, kPhaseFlight = 1, kPhaseEffect = 2, kPhaseOver = 3;
    // A periodic hit has been dealt: later hits name no attacker.
    static constexpr uint32_t kFlagPeriodicHit = 0x1;

    // A cast that deletes itself at its last release.
    static CSpellCast* New();
    ~CSpellCast() override;

    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CSpellCast"; }
    int GetClassId() const override { return kClassId; }

    // Copies the spell (none leaves a cast that ends at once), holds caster and
    // target, and begins at phase 0.
    void Start(CWorldServer* world, const CSpell* spell, CBaseObject* caster, const CVector& start,
               CBaseObject* target, const CVector& targetPoint, int32_t extra);
    // One tick; 0 when the cast is over and has removed its obstacle and effects.
    int Segment() override;
    // 0 when the object is the target (the cast must go); a caster that goes is forgotten.
    int ForgetObject(const CBaseObject* object);

    // The cast's 136-byte block, little-endian.
    void Save(CStream& stream) override;
    // Reads a block into the cast of the world set before; see LoadCast.
    void Load(CStream& stream) override;
    // Refuses a short block (false); keys that name nothing give none; a phase past
    // the last ends the cast on its next tick. Registers the obstacle again.
    [[nodiscard]] bool LoadCast(CStream& stream, CWorldServer* world);
    std::array<uint8_t, kSavedSize> ToBytes() const;
    bool FromBytes(std::span<const uint8_t, kSavedSize> bytes, CWorldServer* world);

    // The power scale of a spell: how much stronger than its prototype, flattened.
    static float PowerScale(const CSpell& spell);
    // The area scale of a spell: its area against its prototype's, flattened.
    static float AreaScale(const CSpell& spell);
    // The hit record of the spell's kind.
    static CHitInfo MakeHit(const CSpell& spell);

    const CSpell& GetSpell() const { return m_spell; }
    CBaseObject* GetCaster() const { return m_caster.Get(); }
    CBaseObject* GetTarget() const { return m_target.Get(); }
    const CVector& GetStart() const { return m_start; }
    const CVector& GetAim() const { return m_targetPoint; }
    int32_t GetPhase() const { return m_phase; }
    int32_t GetCountdown() const { return m_countdown; }
    uint32_t GetCastFlags() const { return m_flags; }
    int32_t GetExtra() const { return m_extra; }
    bool IsObstacleOn() const { return m_obstacleOn; }
    CEffect* GetMainEffect() const;
    CEffect* GetSoundEffect() const;
    CEffect* GetLightEffect() const;

private:
    // --- phases (per kind, in SpellKinds.cpp) ---
    void RunStartPhase();
    void RunFlightPhase();
    void RunEffectPhase();
    void StartArrow(int32_t particleKind, float arrowScale, std::string_view flightSound,
                    std::string_view startSound);
    void FlyArrow(int32_t impactKind, std::string_view impactSound);
    void StartLightning();
    void StepLightning();
    void StartFireball();
    void FlyFireball();
    void StartInvokeLight();
    void StepInvokeLight();
    void StartAcidColumn();
    void StepAcidColumn();
    void StartWall(bool fire);
    void StepWall(bool fire);
    void StartPoison();
    void StepPoison();
    void StartTimedEffect();
    void StartFirework();
    void StepFirework();
    void StartClairvoyance();
    void StepClairvoyance();
    void StartVisionFog();
    void StepVisionFog();
    void StartHealing();
    void StartTeleport();
    void StepTeleport();
    void StartKind39();
    void StepKind39();
    // Counts C down by one; answers C as it was.
    int32_t TakeTick();
    // C below zero ends the cast; C counts down.
    void CountDownToEnd();
    // After a lasting area ends: 80 more ticks while the light rises.
    void CountDownAfterglow();
    // The common end of a lasting area: the light rises, obstacle, sound and main go.
    void EndArea();

    // --- shared operations ---
    CVector Origin() const;
    const CSpellPrototype* Prototype() const { return m_spell.GetPrototype(); }
    float Ground(const CVector& at) const;
    float Surface(const CVector& at) const;
    int32_t Tick() const;
    // A new effect of the class id under a fresh key, positioned; null without a manager.
    CEffect* NewEffect(int classId, const CVector& position);
    template <class T> T* NewEffect(const CVector& position) {
        return dynamic_cast<T*>(NewEffect(T::kClassId, position));
    }
    void Hold(CObjectRef& slot, CEffect* effect);
    void Drop(CObjectRef& slot);
    void DropMainSoundLight();
    void SetMainEffect(CEffect* effect) { Hold(m_main, effect); }
    void MakeArrow(const CVector& origin, float particleScale, int32_t particleKind,
                   std::string_view flightSound);
    CEffect* MakeParticle(bool keep, int32_t kind, const CVector& position, float scale,
                          const CVector& velocity, float paramA, CBaseObject* carrier);
    void MakeLightning(const CVector& origin, float scale, int32_t style);
    void MakeBolt(const CVector& from, const CVector& to, float thickness);
    void PlaySound(std::string_view name, const CVector& position, const CVector& velocity = {},
                   float nearDistance = 10, float farDistance = 50);
    void PlaySoundSequence(const CVector& position, const CVector& velocity, std::string_view first,
                           std::string_view second, int32_t count);
    void MakeLight(const CVector& position, float range, const CVector& velocity);
    CVector RisingVelocity(float range) const;
    void RaiseLight();
    void HitUnit(CMapObject* object, const CHitInfo& hit);
    void HitTarget();
    void HitInRadius();
    void HitAlongLine(const CVector& direction);
    void SetAreaObstacle(bool on);
    // The units within the radius of the start point (horizontal distance).
    void UnitsInRadius(float radius, std::vector<CMapObject*>& out) const;

    CWorldServer* m_world = nullptr;
    uint32_t m_flags = 0;
    CVector m_start;
    CObjectRef m_target;
    CObjectRef m_caster;
    CVector m_targetPoint;
    int32_t m_phase = kPhaseStart;
    CSpell m_spell;
    CObjectRef m_main;
    CObjectRef m_sound;
    CObjectRef m_light;
    bool m_obstacleOn = false;
    int32_t m_countdown = 0;
    int32_t m_extra = 0;
    CObstacleShape m_obstacle;
};
