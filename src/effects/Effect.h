#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Math.h"
#include "net/DeltaCoder.h"
#include "units/DamageModel.h"

// A replicated effect of the server world. Setters mark it changed with the server
// world's tick count so the update builder sends it again.
class CEffect : public CPositionedObject {
public:
    static constexpr uint32_t kFlagRemoved = 0x1;
    static constexpr uint32_t kFlagChanged = 0x2;

    // Pooled effects are made again: every field goes back to its default.
    int Create() override {
        SetPosition({});
        m_changeStamp = 0;
        m_creationTick = 0;
        m_visibilityRadius = kDefaultVisibilityRadius;
        m_replication.SetSlotCount(1);
        return 1;
    }
    void Destroy() override {}
    // One step; an effect that answers 0 is released by the world.
    int Segment() override { return 1; }

    static constexpr float kDefaultVisibilityRadius = 100.0f;
    // Players whose view point lies closer than this (in x and y) are sent the effect.
    virtual float GetVisibilityRadius() const { return m_visibilityRadius; }
    void SetVisibilityRadius(float radius) { m_visibilityRadius = radius; }
    // Codes the effect's state (its position) against its creation state and its
    // previous pack; clears the changed flag.
    void PackState();
    // The client's copy reads a state the server packed, against its creation
    // state (useB false) or its last one; false when the stream ran short.
    bool UnpackState(bool useB, CMessageStream& stream);
    CReplicationState& GetReplication() { return m_replication; }

    void MarkChanged(int32_t tick) {
        SetFlags(GetFlags() | kFlagChanged);
        m_changeStamp = tick;
    }
    int32_t GetChangeStamp() const { return m_changeStamp; }
    int32_t GetCreationTick() const { return m_creationTick; }
    void SetCreationTick(int32_t tick) { m_creationTick = tick; }
    void SetPosition(const CVector& position) {
        m_localPosition = position;
        m_worldPosition = position;
    }

protected:
    // Writes the effect's own fields into its slots; the base writes the position.
    virtual void EncodeState();
    virtual void DecodeState();

    CReplicationState m_replication{1};

private:
    int32_t m_changeStamp = 0;
    int32_t m_creationTick = 0;
    float m_visibilityRadius = kDefaultVisibilityRadius;
};

// One sample played at a place, looped or once.
class CEffectSound : public CEffect {
public:
    static constexpr int kClassId = 72;
    static constexpr size_t kMaxSampleName = 255;

    const char* GetClassName() const override { return "CEffectSound"; }
    int GetClassId() const override { return kClassId; }
    int Create() override {
        m_nearDistance = m_farDistance = 0;
        m_loop = 1;
        m_sampleName.clear();
        return CEffect::Create();
    }

    // Longer names are cut to what the name field holds.
    void SetSampleName(std::string_view name) { m_sampleName = name.substr(0, kMaxSampleName); }
    const std::string& GetSampleName() const { return m_sampleName; }

    float m_nearDistance = 0;
    float m_farDistance = 0;
    int32_t m_loop = 1;

private:
    std::string m_sampleName;
};

// A particle source of one particle kind, standing or carried by an object.
class CEffectParticle : public CEffect {
public:
    static constexpr int kClassId = 74;

    const char* GetClassName() const override { return "CEffectParticle"; }
    int GetClassId() const override { return kClassId; }
    int Create() override {
        m_kind = 0;
        m_scale = 1.0f;
        m_carrierKey = -1;
        return CEffect::Create();
    }

    void SetCarrierId(int32_t key, int32_t tick) {
        m_carrierKey = key;
        MarkChanged(tick);
    }
    void SetScale(float scale, int32_t tick) {
        m_scale = scale;
        MarkChanged(tick);
    }
    int32_t GetCarrierId() const { return m_carrierKey; }
    float GetScale() const { return m_scale; }

    int32_t m_kind = 0;

private:
    float m_scale = 1.0f;
    int32_t m_carrierKey = -1;
};

// A dynamic point light.
class CEffectPointLight : public CEffect {
public:
    static constexpr int kClassId = 75;

    const char* GetClassName() const override { return "CEffectPointLight"; }
    int GetClassId() const override { return kClassId; }
    int Create() override {
        m_colour[0] = m_colour[1] = m_colour[2] = 0;
        m_radius = 0;
        return CEffect::Create();
    }

    float m_colour[3] = {0, 0, 0};
    float m_radius = 0;
};

// A lightning bolt between two points.
class CEffectLightning : public CEffect {
public:
    static constexpr int kClassId = 77;

    const char* GetClassName() const override { return "CEffectLightning"; }
    int GetClassId() const override { return kClassId; }
    int Create() override {
        m_start = m_end = CVector{};
        m_thickness = 0;
        return CEffect::Create();
    }

    // Places the effect at the midpoint of the two ends.
    void SetEndpoints(const CVector& start, const CVector& end, float thickness, int32_t tick);
    const CVector& GetStart() const { return m_start; }
    const CVector& GetEnd() const { return m_end; }
    float GetThickness() const { return m_thickness; }

private:
    CVector m_start;
    CVector m_end;
    float m_thickness = 0;
};

// The other replicated effects: their own fields come with the effects that fill
// them; until then they travel with position and radius only.
template <int Id> class CPlacedEffect : public CEffect {
public:
    static constexpr int kClassId = Id;
    int GetClassId() const override { return kClassId; }
};

// A sound heard everywhere in its radius, without a direction.
class CEffectAmbientSound : public CPlacedEffect<73> {
public:
    const char* GetClassName() const override { return "CEffectAmbientSound"; }
};

// A flying arrow or missile.
class CEffectArrow : public CPlacedEffect<78> {
public:
    const char* GetClassName() const override { return "CEffectArrow"; }
};

// A wall of fire, ice or stone standing for a while.
class CEffectWall : public CPlacedEffect<90> {
public:
    const char* GetClassName() const override { return "CEffectWall"; }
};

// A missile drawn with a figure of its own. On the server it flies to its target and
// applies the hit description it was given when the shot began.
class CEffectArrowFigure : public CPlacedEffect<91> {
public:
    // World units a tick.
    static constexpr float kSpeed = 1.5f;

    const char* GetClassName() const override { return "CEffectArrowFigure"; }
    int Create() override;
    // 0 once it has arrived (or its target is gone).
    int Segment() override;
    void Launch(int32_t targetKey, int32_t shooterKey, const CHitInfo& hit);
    int32_t GetTargetKey() const { return m_targetKey; }
    int32_t GetShooterKey() const { return m_shooterKey; }
    const CHitInfo& GetHit() const { return m_hit; }

private:
    int32_t m_targetKey = -1;
    int32_t m_shooterKey = -1;
    CHitInfo m_hit;
};

// A marker showing what a unit can see.
class CEffectShowVisibility : public CPlacedEffect<94> {
public:
    const char* GetClassName() const override { return "CEffectShowVisibility"; }
};

// A sequence of samples played one after another.
class CEffectSoundSeq : public CPlacedEffect<99> {
public:
    const char* GetClassName() const override { return "CEffectSoundSeq"; }
};

// A moving tornado of the weather.
class CEffectTornado : public CPlacedEffect<101> {
public:
    const char* GetClassName() const override { return "CEffectTornado"; }
};
