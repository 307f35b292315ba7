#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/SoundManager.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "net/DeltaCoder.h"
#include "units/DamageModel.h"

class CLight;
class CObjectGroup;
class CParticle;

// A replicated effect: made on the server world, copied to every client whose view
// lies within its range. Setters mark it changed with the server world's tick count,
// so the update builder sends it in that tick.
class CEffect : public CPositionedObject {
public:
    static constexpr uint32_t kFlagRemoved = 0x1;
    static constexpr uint32_t kFlagChanged = 0x2;
    static constexpr float kDefaultRange = 100.0f;

    // Reset, then the reset state becomes the baseline of both delta images.
    int Create() override;
    void Destroy() override { Reset(); }
    // One step; on the server an effect that answers 0 is removed from the world.
    int Segment() override { return 1; }

    // Every field back to its default; the delta slot emptied.
    virtual void Reset();
    // Players whose view point lies closer than this (in x and y) receive the effect.
    virtual float GetRange() const { return kDefaultRange; }
    // Where the receiver test measures from; the group is what the receiver sees.
    virtual CVector GetSendPosition(const CObjectGroup& visible);
    // Reads the class's fields in wire order; 0 on a bad update (short or overlong).
    virtual int ReadUpdate(int mode, CMessageStream& stream) = 0;
    // Writes the class's fields in wire order into the slot.
    virtual void WriteUpdate(CDeltaSlot& slot) = 0;
    // Turns the received state into presentation: mode 0 after a create, 1 after an update.
    virtual void Start(int mode) = 0;

    // Codes the state against the baseline (stream A) and the last encoding (stream B)
    // and clears the changed flag, so every receiver of this tick gets the same bytes.
    void Encode();
    // Decodes a received state: mode 0 against the baseline, 1 against the last one.
    int Decode(int mode, CMessageStream& stream);
    CDeltaSlot& GetDeltaSlot() { return m_deltaSlot; }

    // Sets the changed flag and stamps the server world's tick count.
    void MarkChanged();
    int32_t GetChangeStamp() const { return m_changeStamp; }
    int32_t GetCreationTick() const { return m_creationTick; }
    void SetCreationTick(int32_t tick) { m_creationTick = tick; }
    void SetPosition(const CVector& position) {
        m_localPosition = position;
        m_worldPosition = position;
    }
    const CVector& GetPosition() const { return m_worldPosition; }
    // The displacement per tick; the effect moves while any component is not 0.
    void SetVelocity(const CVector& velocity) {
        RestoreVelocity(velocity);
        MarkChanged();
    }
    const CVector& GetVelocity() const { return m_velocity; }
    bool IsMoving() const { return m_moving != 0; }

protected:
    // A velocity read back from a save or an update: the effect is not marked changed.
    void RestoreVelocity(const CVector& velocity) {
        m_velocity = velocity;
        m_moving = (velocity.x != 0 || velocity.y != 0 || velocity.z != 0) ? 1 : 0;
    }
    // True when the update under way was read whole and exactly to its end.
    static bool ReadExactly();
    // The common end of ReadUpdate: fails unless the update was read exactly, else
    // places the effect and starts it.
    int FinishRead(int mode, const CVector& position);
    // Moves the effect by its velocity when it is moving.
    void StepMove() {
        if (m_moving) SetPosition(m_worldPosition + m_velocity);
    }

private:
    int32_t m_creationTick = 0;
    CVector m_velocity;
    int32_t m_moving = 0;
    CDeltaSlot m_deltaSlot;
    int32_t m_changeStamp = -1;
};

// Effects whose own fields come later travel with their position only.
template <class Base> class CPositionOnly : public Base {
public:
    int ReadUpdate(int mode, CMessageStream& /*stream*/) override {
        const CVector position = this->GetDeltaSlot().ReadPosition();
        return this->FinishRead(mode, position);
    }
    void WriteUpdate(CDeltaSlot& slot) override { slot.WritePosition(this->GetPosition()); }
    void Start(int /*mode*/) override {}
};

// One sample played at a place, looped or once. The client copy plays it through the
// sound manager and follows the effect while it moves.
class CEffectSound : public CEffect {
public:
    static constexpr int kClassId = 72;
    static constexpr size_t kMaxSampleName = 255;
    // The size of the name field in save records.
    static constexpr size_t kSampleNameField = 256;
    // A received name this long or longer does not fit and arrives empty.
    static constexpr size_t kLongestReceivedName = 253;

    const char* GetClassName() const override { return "CEffectSound"; }
    int GetClassId() const override { return kClassId; }
    // A looped sound that is playing stops; a one-shot sample is left to finish.
    void Reset() override;
    // Moves and follows; 0 from the second call on for a sound that does not loop.
    int Segment() override;
    float GetRange() const override { return m_farDistance; }
    int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    // Position, the 256-byte name, distances and velocity; then by stream version the
    // loop flag and the important flag.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

    // Longer names are cut to what the name field holds.
    void SetSampleName(std::string_view name) { m_sampleName = name.substr(0, kMaxSampleName); }
    const std::string& GetSampleName() const { return m_sampleName; }
    int32_t GetSoundId() const { return m_soundId; }

    float m_nearDistance = 0;
    float m_farDistance = 0;
    // A sound that does not loop ends on its second tick, once its creation has gone out.
    int32_t m_loop = 1;
    // Played ahead of ordinary sounds.
    uint8_t m_important = 0;

private:
    std::string m_sampleName;
    int32_t m_soundId = -1;
    uint8_t m_firstTick = 1;
};

// A sequence of samples played one after another: an optional opening sample, then
// picks among the others (random for two to five, the one looped for one).
class CEffectSoundSeq : public CEffect {
public:
    static constexpr int kClassId = 99;

    const char* GetClassName() const override { return "CEffectSoundSeq"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override;
    int Segment() override;
    float GetRange() const override { return m_farDistance; }
    int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    int32_t GetSequenceHandle() const { return m_sequenceHandle; }

    std::string m_openingName;
    std::vector<std::string> m_sampleNames;
    float m_nearDistance = 0;
    float m_farDistance = 0;
    uint8_t m_important = 0;

private:
    int32_t m_sequenceHandle = -1;
};

// The pick order of a sequence of the given count of further samples, with or without
// an opening sample played first.
SequenceChooser ChooseSequencePicker(size_t count, bool withOpening);

// An ambient source: random samples of a list replayed around a place at random
// intervals. It never moves.
class CEffectAmbientSound : public CEffect {
public:
    static constexpr int kClassId = 73;

    const char* GetClassName() const override { return "CEffectAmbientSound"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override;
    float GetRange() const override { return m_farDistance; }
    int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    int32_t GetAmbientSlot() const { return m_ambientSlot; }

    std::vector<std::string> m_sampleNames;
    float m_nearDistance = 0;
    float m_farDistance = 0;
    // Milliseconds between plays.
    int32_t m_minInterval = 0;
    int32_t m_maxInterval = 0;

private:
    int32_t m_ambientSlot = -1;
};

// A particle source of one particle kind: standing, carried by an object (its position
// then an offset from the carrier) or flying to a target point.
class CEffectParticle : public CEffect {
public:
    static constexpr int kClassId = 74;
    // Where a source stands for a receiver that does not see its carrier.
    static constexpr float kUnseenCarrier = -1000000.0f;

    const char* GetClassName() const override { return "CEffectParticle"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override;
    // Flies towards the target; 0 once a timed kind's lifetime is over.
    int Segment() override;
    CVector GetSendPosition(const CObjectGroup& visible) override;
    int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    // The saved record: position, kind, scale, carrier, velocity, creation tick,
    // target, then by stream version the launcher and the two area values.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

    // Ticks a source of the kind lives, 0 for kinds that live until removed.
    static int32_t GetLifetime(int32_t kind);

    void SetCarrierId(int32_t key) {
        m_carrierKey = key;
        MarkChanged();
    }
    void SetScale(float scale) {
        m_scale = scale;
        MarkChanged();
    }
    // The point a moving source flies to.
    void SetTarget(const CVector& point) {
        m_target = point;
        MarkChanged();
    }
    // The area values of the source (its half-width and half-depth, or a range).
    void SetParams(float paramA, float paramB) {
        m_paramA = paramA;
        m_paramB = paramB;
        MarkChanged();
    }
    int32_t GetCarrierId() const { return m_carrierKey; }
    float GetScale() const { return m_scale; }
    const CVector& GetTarget() const { return m_target; }
    CParticle* GetParticle() const;

    int32_t m_kind = 0;
    float m_paramA = 1.0f;
    float m_paramB = 1.0f;
    // A unit whose launch point replaces the received position; -1 for none.
    int32_t m_launcherKey = -1;

protected:
    // The ten fields of the source in wire order; false when the kind is none of the
    // particle kinds or the stream ran short.
    bool ReadSourceFields(CVector& position);
    // Places the source (at its launcher's launch point when the launcher is known)
    // and starts it.
    void PlaceAndStart(int mode, const CVector& position);
    // Burns a mark on the ground under the source.
    void AddFirePrint(float length, float width, float angle) const;

private:
    void ApplyToParticle(CParticle& particle);
    void UpdateCarrier(CParticle& particle);

    CVector m_sendPosition;
    float m_scale = 1.0f;
    int32_t m_carrierKey = -1;
    CVector m_target;
    CTypedRef<CParticle> m_particle;
};

// A particle source stretched along a line: a wall of fire, ice or stone.
class CEffectWall : public CEffectParticle {
public:
    static constexpr int kClassId = 90;

    const char* GetClassName() const override { return "CEffectWall"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override {
        m_wallVector = {};
        CEffectParticle::Reset();
    }
    int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    // Half the wall: from the centre to one end.
    void SetWallVector(const CVector& vector) {
        m_wallVector = vector;
        MarkChanged();
    }
    const CVector& GetWallVector() const { return m_wallVector; }
    // The particle record, then the wall vector.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

private:
    CVector m_wallVector;
};

// A dynamic point light that lights the terrain on the client.
class CEffectPointLight : public CEffect {
public:
    static constexpr int kClassId = 75;
    // Light flags: moving, and made from a negative radius.
    static constexpr uint32_t kLightMoving = 0x100;
    static constexpr uint32_t kLightNegative = 0x400;
    // Every this many ticks a moving light is relit whole instead of moved.
    static constexpr int32_t kRelightInterval = 16;

    const char* GetClassName() const override { return "CEffectPointLight"; }
    int GetClassId() const override { return kClassId; }
    // The light leaves the terrain and is released.
    void Reset() override;
    int Segment() override;
    int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    CLight* GetLight() const;

    float m_colour[3] = {0, 0, 0};
    // Its size is the light's reach; a negative value marks the light with 0x400.
    float m_radius = 0;
    // Ored into the light's flags when the client makes it.
    uint32_t m_lightFlags = 0;

private:
    void PlaceLight(CLight& light);

    CTypedRef<CLight> m_light;
};

// A lightning bolt between two points.
class CEffectLightning : public CPositionOnly<CEffect> {
public:
    static constexpr int kClassId = 77;

    const char* GetClassName() const override { return "CEffectLightning"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override {
        m_start = m_end = CVector{};
        m_thickness = 0;
        m_startUnitKey = m_endObjectKey = -1;
        m_style = 0;
        CEffect::Reset();
    }

    // Places the effect at the midpoint of the two ends.
    void SetEndpoints(const CVector& start, const CVector& end, float thickness);
    // The unit the bolt starts at and the object it ends at; -1 for none.
    void SetObjectIds(int32_t startUnitKey, int32_t endObjectKey) {
        m_startUnitKey = startUnitKey;
        m_endObjectKey = endObjectKey;
        MarkChanged();
    }
    void SetStyle(int32_t style) {
        m_style = style;
        MarkChanged();
    }
    const CVector& GetStart() const { return m_start; }
    const CVector& GetEnd() const { return m_end; }
    float GetThickness() const { return m_thickness; }
    int32_t GetStartUnitKey() const { return m_startUnitKey; }
    int32_t GetEndObjectKey() const { return m_endObjectKey; }
    int32_t GetStyle() const { return m_style; }
    // The saved record: position, ends, thickness, object keys, then by stream
    // version the style byte.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

private:
    CVector m_start;
    CVector m_end;
    float m_thickness = 0;
    int32_t m_startUnitKey = -1;
    int32_t m_endObjectKey = -1;
    int32_t m_style = 0;
};

// The other replicated effects: their own fields come with the effects that fill
// them; until then they travel with position and radius only.
template <int Id> class CPlacedEffect : public CPositionOnly<CEffect> {
public:
    static constexpr int kClassId = Id;
    int GetClassId() const override { return kClassId; }
};

// A flying arrow or missile with its trail, light and flight sound.
class CEffectArrow : public CPlacedEffect<78> {
public:
    const char* GetClassName() const override { return "CEffectArrow"; }
    void Reset() override {
        m_arrived = 0;
        m_targetKey = -1;
        m_fromLauncher = 0;
        m_launcherKey = -1;
        m_soundName.clear();
        m_lightColour[0] = m_lightColour[1] = m_lightColour[2] = 0;
        m_lightRadius = 0;
        m_trailKind = 0;
        m_trailScale = 1.0f;
        CEffect::Reset();
    }
    // A new flight towards the object; the creator registers the effect afterwards.
    void SetTargetId(int32_t key) {
        m_arrived = 0;
        m_targetKey = key;
    }
    int32_t GetTargetId() const { return m_targetKey; }
    bool HasArrived() const { return m_arrived != 0; }
    void SetArrived(bool arrived) { m_arrived = arrived ? 1 : 0; }

    std::string m_soundName;
    float m_lightColour[3] = {0, 0, 0};
    float m_lightRadius = 0;
    int32_t m_trailKind = 0;
    float m_trailScale = 1.0f;
    int32_t m_launcherKey = -1;
    // Set with a launcher: receivers start the missile at the launcher's launch point.
    uint8_t m_fromLauncher = 0;

private:
    int32_t m_arrived = 0;
    int32_t m_targetKey = -1;
};

// A missile drawn with a figure of its own. On the server it flies to its target and
// applies the hit description it was given when the shot began.
class CEffectArrowFigure : public CPlacedEffect<91> {
public:
    // World units a tick.
    static constexpr float kSpeed = 1.5f;

    const char* GetClassName() const override { return "CEffectArrowFigure"; }
    void Reset() override;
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
    void Reset() override {
        m_viewerKey = m_partnerKey = -1;
        CEffect::Reset();
    }
    // The unit whose sight is shown and the second unit of the sight; -1 for none.
    void SetObjectIds(int32_t viewerKey, int32_t partnerKey) {
        m_viewerKey = viewerKey;
        m_partnerKey = partnerKey;
        MarkChanged();
    }
    int32_t GetViewerKey() const { return m_viewerKey; }
    int32_t GetPartnerKey() const { return m_partnerKey; }

private:
    int32_t m_viewerKey = -1;
    int32_t m_partnerKey = -1;
};

// A moving tornado of the weather.
class CEffectTornado : public CPlacedEffect<101> {
public:
    const char* GetClassName() const override { return "CEffectTornado"; }
};
