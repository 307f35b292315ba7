#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "render/TrailsAndSprites.h"
#include "render/Visualizator.h"

class CObject3D;
class CParticle;
class CParticleManager;
class CWorldClient;

// One particle, owned by the manager's pool and lent to one effect at a time.
struct CParticleRecord {
    CVector position;
    float size = 0;
    CVector previousPosition;
    float previousSize = 0;
    float scratch[6] = {0, 0, 0, 0, 0, 0}; // per-behaviour working values
    CVector velocity;
    int32_t frame = 0;
    int32_t previousFrame = 0;
    int32_t countdown = 0;
    int32_t life = 0;
    int32_t phase = 0;
    uint32_t colour = 0;
    uint32_t previousColour = 0;
    int32_t dead = 0;
};

// Fourteen working words of an effect; each behaviour gives them its own meaning.
struct CParticleNode {
    float w[14] = {};
};

// The texture rectangle of one animation frame.
using CParticleFrame = SSpriteTextureRect;

using ParticleEmitFunction = int32_t (*)(CParticle& effect, CParticleRecord& particle, int32_t index);
using ParticleUpdateFunction = int32_t (*)(CParticle& effect, CParticleRecord& particle);
using ParticleNodeFunction = void (*)(CParticle& effect, CParticleNode& node);

// A client particle effect of one kind (its creation key, 8192..8274): emits, moves
// and draws a swarm of camera-facing sprites, standing at a position or riding on a
// carrier. The kind's three behaviour functions do the kind's own work.
class CParticle : public CPositionedObject {
public:
    static constexpr int32_t kFirstKind = 8192;
    static constexpr int32_t kLastKind = 8274;
    static constexpr int32_t kKindCount = kLastKind - kFirstKind + 1;
    static constexpr int32_t kTextureKind = 6;

    // Kinds started by name elsewhere.
    static constexpr int32_t kTorchFlame = 8193;
    static constexpr int32_t kExitMarker = 8248;
    static constexpr int32_t kPathTrail = 8249;
    static constexpr int32_t kPathTarget = 8250;
    static constexpr int32_t kPathTargetFlagged = 8251;
    static constexpr int32_t kUnitGlow = 8269;

    // Bits of the flags word.
    static constexpr uint32_t kFlagEmitting = 0x01;
    static constexpr uint32_t kFlagNeedsCarrier = 0x02;
    static constexpr uint32_t kFlagPersistent = 0x04;
    static constexpr uint32_t kFlagRunsPaused = 0x08;
    static constexpr uint32_t kFlagBodyPoint = 0x10;
    static constexpr uint32_t kFlagSkipUnseen = 0x20;
    static constexpr uint32_t kFlagHidden = 0x40;

    // Effects unseen for more draw passes than this skip their update (with bit 5).
    static constexpr int32_t kUnseenLimit = 56;
    // The most particles (and nodes) one effect keeps at once, whatever its limit or size:
    // what one sprite batch of the draw scratch holds, and a share of the pool that leaves
    // the others room.
    static constexpr int32_t kMostParticles = 4096;

    CParticle();
    ~CParticle() override;

    int Create() override;
    void Destroy() override;
    // One client tick; 0 once the effect has ended.
    int Segment() override;
    const char* GetClassName() const override { return "CParticle"; }
    int GetClassId() const override { return 12; }

    int32_t GetKind() const { return GetCreationKey(); }
    // Updates run since Create.
    int32_t GetSegmentCount() const { return m_segments; }

    void SetCarrier(CObject3D* carrier);
    CObject3D* GetCarrier() const { return m_carrier; }
    void Stop();
    void StopAndClear();
    void Suspend();
    void Resume();
    void Scale(float factor);
    CVector GetEmitterPoint() const;
    CVector GetCarrierPoint(const CObject3D* object) const;
    CVector GetBodyPoint(const CObject3D* object, std::string_view partName) const;
    CVector GetCarrierExtent(float& radius) const;
    // 0 on a renderer failure (the texture could not be set).
    int Draw(CVisualizator* renderer);
    void AddParticle(CParticleRecord* particle);
    void Reset();
    // The emission step without the chance draw.
    void EmitOne(int32_t index);

    CParticleManager* GetParticleManager() const;
    // The client world of the manager, or null (a manager of its own in tests).
    CWorldClient* GetClientWorld() const;
    float GetSurfaceHeight(float x, float y) const;

    const std::vector<CParticleRecord*>& GetLive() const { return m_live; }
    size_t GetLiveCount() const { return m_live.size(); }
    std::vector<CParticleNode>& GetNodes() { return m_nodes; }
    const std::vector<CParticleNode>& GetNodes() const { return m_nodes; }
    const std::vector<CParticleFrame>& GetFrames() const { return m_frames; }
    // Size of the node array: at least the wanted count, grown by the usual steps.
    void SetNodeCount(size_t count);
    const CBoundingRecord& GetClipBox() const { return m_clipBox; }
    CTexture* GetTexture() const { return m_texture.Get(); }
    const char* GetTextureName() const { return m_textureName; }
    float GetSize() const { return m_size; }
    // The size before any scaling.
    float GetBaseSize() const { return m_scale != 0 ? m_size / m_scale : m_size; }
    // Scales so that the product of all factors becomes the given one.
    void SetScale(float scale) {
        if (m_scale != 0) Scale(scale / m_scale);
    }
    bool IsAdditive() const { return m_additive != 0; }
    void SetArea(float halfWidth, float halfDepth, float cosine, float sine) {
        m_areaHalfWidth = halfWidth;
        m_areaHalfDepth = halfDepth;
        m_areaCosine = cosine;
        m_areaSine = sine;
    }
    void SetBodyPointSelector(int32_t selector) { m_bodyPointSelector = selector; }

    // Fields the behaviour functions and the kind set-up work on.
    CObject3D* m_carrier = nullptr;
    CVector m_emitterPoint;
    CVector m_emitterMovement;
    CVector m_sideAxis;
    CVector m_upAxis;
    float m_distanceMoved = 0;
    int32_t m_emitChance = 0;
    int32_t m_minEmitCount = 0;
    float m_emitDistanceStep = 1000.0f;
    int32_t m_particleLimit = 500;
    int32_t m_frameCount = 1;
    int32_t m_framesPerRow = 1;
    int32_t m_frameHold = 10000;
    int32_t m_unseenCount = 0;
    int32_t m_particleLife = -1;
    CVector m_velocityMinimum;
    CVector m_velocityMaximum;
    float m_size = 1.0f;
    float m_growth = 0;
    float m_damping = 0;
    float m_areaHalfWidth = 1.0f;
    float m_areaHalfDepth = 1.0f;
    float m_areaCosine = 0;
    float m_areaSine = 0;
    float m_scale = 1.0f;
    int32_t m_kindScratch = 0;
    CVector m_kindScratchVector;
    int32_t m_bodyPointSelector = 0;
    CVector m_windDirection;
    float m_windForce = 0;
    int32_t m_additive = 0;
    ParticleEmitFunction m_emit = nullptr;
    ParticleUpdateFunction m_update = nullptr;
    ParticleNodeFunction m_node = nullptr;

private:
    friend class CParticleManager;
    // The kind's row of set-up values, behaviour functions and nodes (unknown kinds end
    // the program).
    void ApplyKind();
    void ReturnLive();
    void WidenLiveBox(const CVector& point);

    std::vector<CParticleNode> m_nodes;
    std::vector<CParticleFrame> m_frames;
    std::vector<CParticleRecord*> m_live;
    CVector m_liveMinimum;
    CVector m_liveMaximum;
    CBoundingRecord m_clipBox;
    CTextureRef m_texture;
    const char* m_textureName = "";
    int32_t m_segments = 0;
};

// The client world's particle effects: makes them by kind, keeps one reference on each
// in a map by key, updates, ends and draws them, and lends particle records from one
// pool that every effect takes from and gives back to.
class CParticleManager : public CBaseManager {
public:
    CParticleManager();
    ~CParticleManager() override;

    void Destroy() override;
    const char* GetClassName() const override { return "CParticleManager"; }
    int GetClassId() const override { return 44; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t kind) override;

    // A new effect of the kind, set up, under a key of the manager's choosing. The map
    // holds its reference; a caller that keeps the pointer adds its own.
    [[nodiscard]] CParticle* CreateParticle(int32_t kind);
    int32_t UpdateAll(bool paused);
    void ReleaseOrphans();
    int32_t DrawAll(CVisualizator* renderer);
    CParticleRecord* TakeParticle();
    void ReturnParticle(CParticleRecord* particle);

    // The client world whose wind, ground, camera and light the effects use (null: none).
    CWorldClient* GetClientWorld() const;
    size_t GetEffectCount() const { return m_effects.size(); }
    [[nodiscard]] CParticle* FindEffect(int32_t key) const;
    size_t GetPooledParticleCount() const { return m_poolCount; }
    size_t GetParticleRecordCount() const { return m_recordCount; }

private:
    void ReleaseKeys();

    // Records are made in blocks and never freed while the manager lives; the pool is a
    // ring of pointers handed out first-in first-out.
    std::vector<std::unique_ptr<CParticleRecord[]>> m_recordBlocks;
    size_t m_blockUsed = 0;
    size_t m_recordCount = 0;
    std::vector<CParticleRecord*> m_pool;
    size_t m_poolHead = 0;
    size_t m_poolCount = 0;
    std::unordered_map<int32_t, CParticle*> m_effects;
    std::vector<int32_t> m_endedKeys;
};
