#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "units/DamageModel.h"
#include "units/UnitStats.h"

class CFigure;
class CObject3D;
class CMapObject;
class CUnit;
class CVisualizator;
class CItem;
class CHeroRecord;
class CLight;
class CMaterial;
class CTexture;
class CParticle;
class CStream;
namespace platform {
struct SRect;
}

// The behaviour of an object that differs between the client and the server world
// lives in parts, one per class level, made by the world's part manager. A part
// only points back at its owner; the owner holds the counted reference.
class CObjectSpecific : public CBaseObject {
public:
    ~CObjectSpecific() override { m_owner = nullptr; }
    CObject3D* GetOwner() const { return m_owner; }
    void SetOwner(CObject3D* owner) { m_owner = owner; }

protected:
    CObject3D* m_owner = nullptr;
};

// The 3D-level part: drawing and picking on the client, nothing on the server.
class CObject3DSpecific : public CObjectSpecific {
public:
    static constexpr int32_t kCreationKey = 70;
    CObject3DSpecific() { SetCreationKey(kCreationKey); }

    virtual int FigureAdded(CFigure* figure) = 0;
    virtual CFigure* DetachFigureByName(std::string_view name) = 0;
    virtual int FigureRemoved(CFigure* figure) = 0;
    [[nodiscard]] virtual CFigure* FindFigureByName(std::string_view name) = 0;
    [[nodiscard]] virtual CFigure* FindFigureByKey(int32_t key) = 0;
    virtual void GetScale(float& sx, float& sy, float& sz) const { sx = sy = sz = 1.0f; }
    virtual int Draw(CVisualizator* /*renderer*/, platform::SRect* /*rect*/) { return 0; }
    virtual int DrawShadow(CVisualizator* /*renderer*/) { return 0; }
    virtual void ModelLoaded() {}
    virtual int HitTestPoint(int32_t /*x*/, int32_t /*y*/) { return 0; }
    virtual int HitTestRect(const platform::SRect& /*rect*/) { return 0; }
    virtual int HitTestFigures(int32_t /*x*/, int32_t /*y*/) { return 0; }
    virtual void SetSelected(bool /*selected*/) {}
    virtual void SetHighlight(bool /*highlighted*/) {}
    // What the client world's drawing sorts and schedules by: the multimedia time the
    // lighting was last computed, the first word of the draw record (0 without one),
    // the texture set, and whether the part casts a shadow.
    virtual uint32_t GetLightingStamp() const { return 0; }
    virtual uint32_t GetDrawRecordKey() const { return 0; }
    virtual uint32_t GetTextureSet() const { return 0; }
    virtual bool CastsShadow() const { return false; }
    // The texture holder of a texture type (made on first use) and its material of a
    // material type; none where the part draws nothing.
    virtual CTexture* GetTextureSlot(int32_t /*textureType*/) { return nullptr; }
    virtual CMaterial* GetSlotMaterial(int32_t /*textureType*/, int32_t /*materialType*/) { return nullptr; }
};

// The server's 3D part: draws nothing, is never hit, has unit scale.
class CObject3DServer : public CObject3DSpecific {
public:
    int Create() override { return 1; }
    void Destroy() override { m_owner = nullptr; }
    const char* GetClassName() const override { return "CObject3DServer"; }
    int GetClassId() const override { return 56; }
    int FigureAdded(CFigure*) override { return 0; }
    CFigure* DetachFigureByName(std::string_view) override { return nullptr; }
    int FigureRemoved(CFigure*) override { return 0; }
    [[nodiscard]] CFigure* FindFigureByName(std::string_view) override { return nullptr; }
    [[nodiscard]] CFigure* FindFigureByKey(int32_t) override { return nullptr; }
};

// The map-object-level part: parameters and timed effects on the server, effects
// and sounds on the client.
class CMapObjectSpecific : public CObjectSpecific {
public:
    static constexpr int32_t kCreationKey = 71;
    CMapObjectSpecific() { SetCreationKey(kCreationKey); }

    CMapObject* GetMapObject() const;
    // Block 3 arrived: creation is true for the image that made the object.
    virtual void StateReceived(bool /*creation*/) {}
    virtual int OnHit(const void* /*hit*/, CMapObject* /*attacker*/) { return 0; }
    virtual bool IsDead() const { return false; }
    // Beyond repair: life below -5 x the maximum, read from the half's own copy of the life.
    virtual bool IsDestroyed() const = 0;
    virtual void SetQuestMarkState(int32_t /*state*/) {}
    // Shows the points a unit lost over it on the client (kind: 1, 2 or 4 by the blow).
    virtual void ShowFlyingNumber(int32_t /*value*/, int32_t /*kind*/) {}
};

// The server's map-object part: the full-precision parameter block, the texts the
// map file gives the object, and the ticking of the object's timed effects.
class CMapObjectServer : public CMapObjectSpecific {
public:
    static constexpr int kClassId = 57;

    ~CMapObjectServer() override;
    int Create() override;
    void Destroy() override;
    // Counts the owner's timed effects down; those that run out go.
    int Segment() override;
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CMapObjectServer"; }
    int GetClassId() const override { return kClassId; }
    // Dead when the life, rounded to a 16-bit signed number, is below 1.
    bool IsDead() const override;
    bool IsDestroyed() const override;
    // The plain damage rule; a hit that kills clears the owner's timed effects.
    virtual int ApplyHit(const CHitInfo& hit);
    // Takes a whole parameter block and marks the owner's block 0.
    void SetParameters(const CObjectParams& params);
    void SetQuestMarkState(int32_t state) override { m_questMarkState = state; }
    int32_t GetQuestMarkState() const { return m_questMarkState; }

    CObjectParams objectParams;
    std::string firstText;
    std::string secondText;
    std::vector<std::string> textList;

private:
    int32_t m_questMarkState = 0;
};

class CClientPartHost;

// The client's map-object part: shows the owner's timed effects as particles and
// sounds, warns before one of a named unit's effects runs out, and carries the
// object's one light (a quest mark, or the hero light of a player's unit).
class CMapObjectClientSpecific : public CMapObjectSpecific {
public:
    static constexpr int kClassId = 58;
    // Particle kinds and the light flags this part uses.
    static constexpr uint32_t kLightMade = 0x100 | 0x400;
    static constexpr uint32_t kLightQuestManaged = 0x200;

    struct SVisual {
        int32_t code = 0;
        int32_t strength = 0;
        CObjectRef particle;
        bool matched = false;
    };
    struct SSound {
        int32_t code = 0;
        int32_t sequence = -1;
        int32_t countdown = 0;
        bool matched = false;
    };

    ~CMapObjectClientSpecific() override;
    int Create() override;
    void Destroy() override;
    int Segment() override;
    const char* GetClassName() const override { return "CMapObjectClientSpecific"; }
    int GetClassId() const override { return kClassId; }
    void StateReceived(bool creation) override;
    bool IsDead() const override;
    bool IsDestroyed() const override;
    void ShowFlyingNumber(int32_t value, int32_t kind) override;
    void SetQuestMarkState(int32_t state) override;

    void CreateLight(const std::array<float, 4>& colour, float radius, bool mark);
    void EnableLight();
    void DisableLight();
    CLight* GetLight() const;

    void SyncEffectVisuals(bool creation);
    void SyncEffectSounds(bool creation);
    const std::vector<SVisual>& GetVisuals() const { return m_visuals; }
    const std::vector<SSound>& GetSounds() const { return m_sounds; }

    // The host answering for the client world; the owner's world when none is set.
    void SetHost(CClientPartHost* host) { m_host = host; }

private:
    CClientPartHost* Host();
    CVector OwnerPosition() const;
    CParticle* MakeParticle(int32_t kind, int32_t strength, bool negative);
    void PlayEffectSound(SSound& entry, std::string_view suffix, bool play);
    void DropLight();

    int32_t m_values[2] = {0, 0};
    std::vector<SVisual> m_visuals;
    std::vector<SSound> m_sounds;
    CObjectRef m_light;
    int32_t m_warningSound = -1;
    CClientPartHost* m_host = nullptr;
    std::unique_ptr<CClientPartHost> m_worldHost;
};

// What a unit fights with (its attack summary, the one the interface shows): weapon
// type, damage kind, comparison value, damage range, attack spread, attack and defence.
struct CAttackInfo {
    int32_t weaponType = 0;
    int32_t damageKind = 0;
    float comparison = 0;
    float minDamage = 0;
    float maxDamage = 0;
    float spread = 0;
    int32_t attack = 0;
    int32_t defence = 0;
};

// The unit-level part: the interface through which a unit forwards its events.
class CUnitSpecific : public CObjectSpecific {
public:
    static constexpr int32_t kCreationKey = 72;
    CUnitSpecific() { SetCreationKey(kCreationKey); }

    int Create() override {
        m_owner = nullptr;
        return 1;
    }
    void Destroy() override { m_owner = nullptr; }
    CUnit* GetUnit() const;

    virtual int OnModelRefreshed() { return 1; }
    virtual void StartAction(int32_t /*tick*/) {}
    virtual void Reserved1() {}
    virtual const void* GetMoveCommand() = 0;
    virtual void Reserved2() = 0;
    virtual void OnOwnerChanged(CBaseObject* /*player*/) {}
    virtual int RecalculateParameters(int32_t /*flag*/) { return 0; }
    virtual int OnHit(const void* /*hit*/, CMapObject* /*attacker*/, CMapObject* /*responsible*/) {
        return 0;
    }
    virtual int OnHeal(float /*value*/) { return 0; }
    virtual void OnParametersRefreshed() {}
    virtual void UpdateSizeClass() {}
    virtual int32_t GetLevel() = 0;
    virtual int SelectWeapon(int32_t slot) = 0;
    virtual int OnItemEquipped(int32_t itemId) = 0;
    virtual int OnItemRemoved(int32_t armourType) = 0;
    virtual void OnEquipmentCleared() {}
    virtual int OnEquipmentChanged() { return 0; }
    virtual int OnWeaponChanged() { return 0; }
    virtual int UpdateWounds() { return 0; }
    virtual void SetArmourIds(const int32_t* /*ids*/, int32_t /*count*/) {}
    virtual void SetWeaponIds(const int32_t* /*ids*/, int32_t /*count*/) {}
    virtual bool AddWeaponId(int32_t /*id*/) { return false; }
    virtual bool RemoveWeaponId(int32_t /*id*/) { return false; }
    virtual bool HasAccessoryArmour() = 0;
    virtual bool HasBodyArmour() = 0;
    virtual void OnEnemySidesChanged() {}
    virtual int ShouldLeavePlayer() { return 0; }
    virtual void AdvanceAnimation(float /*time*/) {}
    virtual void UpdateMovementPose() {}
    virtual void ForgetObject(CBaseObject* /*object*/) {}
    virtual void ResetFade() {}
    virtual void OnModelChanged() {}
    virtual void UpdateSenseFactors() {}
    virtual void OnHitLocationDamaged(int32_t /*location*/, float /*loss*/, uint32_t /*flags*/) {}
    virtual void OnLifeLost(float /*loss*/) {}
    virtual void AddBloodPrint() {}
    virtual void OnTimedEffectsChanged() {}
    virtual int GetAttackInfo(void* record) = 0;
    virtual void QueueSpeech(const void* /*record*/, int32_t /*code*/) {}
    virtual void StopSpeech() {}
    virtual void RefreshGaitFactors() {}
};

// What a torch's client half asks of its client world: flames from the particle
// manager, lights from the light manager registered with the terrain, and looped
// sounds. The client world answers through its managers; tests record the calls.
class CTorchHost {
public:
    virtual ~CTorchHost() = default;
    // A new flame of the kind with one reference for the caller; null when none.
    [[nodiscard]] virtual CParticle* CreateFlame(int32_t kind) = 0;
    virtual void SetFlameEmission(CParticle* flame, bool emitting) = 0;
    // A new light with one reference for the caller; null when none.
    [[nodiscard]] virtual CLight* CreateLight() = 0;
    virtual void AddLight(CLight* light) = 0;
    virtual void RemoveLight(CLight* light) = 0;
    // The id of the looping sound, -1 when it does not play.
    virtual int32_t PlayLoop(std::string_view name, const CVector& position, float nearDistance,
                             float farDistance) = 0;
    virtual void StopSound(int32_t id) = 0;
};

// What the client parts of map objects and units ask of the client world beyond a
// torch's needs: particles to stop, positional sounds and whether they still play,
// sound sequences, and the light manager's list of quest lights.
class CClientPartHost : public CTorchHost {
public:
    // A new particle of the kind with one reference for the caller; null when none.
    [[nodiscard]] CParticle* CreateParticle(int32_t kind) { return CreateFlame(kind); }
    virtual void StopParticle(CParticle* particle) = 0;
    // A sound id, or -1.
    virtual int32_t PlaySoundAt(std::string_view name, int priority, const CVector& position,
                                float nearDistance, float farDistance) = 0;
    virtual int32_t PlaySound(std::string_view name, int priority, int volume) = 0;
    // Whether the sound plays or waits for a voice.
    virtual bool IsSoundActive(int32_t id) = 0;
    // A handle, or -1.
    virtual int32_t StartSoundSequence(const std::vector<std::string>& names, const CVector& position,
                                       float nearDistance, float farDistance) = 0;
    virtual void StopSoundSequence(int32_t handle) = 0;
    virtual void MoveSoundSequence(int32_t handle, const CVector& position) = 0;
    // Moves a registered light by the offset.
    virtual void MoveLight(CLight* light, const CVector& offset) = 0;
    virtual void AddQuestLight(CLight* light) = 0;
    // Removes every entry of that light.
    virtual void RemoveQuestLight(CLight* light) = 0;
    virtual void AddFlyingNumber(int32_t key, int32_t value, int32_t kind) = 0;
};

// The client world's managers behind the client parts; a world of null answers none.
std::unique_ptr<CClientPartHost> MakeWorldClientPartHost(CObject3D* owner);

// The torch settings both halves keep; the server half only stores them.
class CTorchObjectSpecific : public CObjectSpecific {
public:
    static constexpr int32_t kCreationKey = 75;
    // The particle kind of map torches.
    static constexpr int32_t kMapTorchFlame = 8193; // CParticle::kTorchFlame

    CTorchObjectSpecific() {
        SetCreationKey(kCreationKey);
        CTorchObjectSpecific::Create();
    }
    ~CTorchObjectSpecific() override { m_sound.clear(); }
    int Create() override;
    void Destroy() override;
    int Segment() override { return 1; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CTorchObjectSpecific"; }
    int GetClassId() const override { return 66; }

    virtual void Show() {}
    virtual void Hide() {}
    virtual void Prewarm() {}
    virtual void SetFlame(int32_t kind, const CVector& offset, float size);
    virtual void SetLight(const CVector& offset, float radius, const std::array<float, 4>& colour);
    virtual void SetSound(std::string_view name);

    int32_t m_kind = 0;
    std::string m_sound;
    float m_size = 1.0f;
    float m_radius = 10.0f;
    std::array<float, 4> m_colour{1, 1, 1, 1};
    CVector m_flameOffset;
    CVector m_lightOffset;
};

// The client half makes the flame, the light and the sound.
class CTorchObjectClientSpecific : public CTorchObjectSpecific {
public:
    static constexpr float kNearDistance = 1.0f;
    static constexpr int32_t kPrewarmSteps = 60;

    ~CTorchObjectClientSpecific() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CTorchObjectClientSpecific"; }
    int GetClassId() const override { return 65; }

    void Show() override;
    void Hide() override;
    void Prewarm() override;
    void SetFlame(int32_t kind, const CVector& offset, float size) override;
    void SetLight(const CVector& offset, float radius, const std::array<float, 4>& colour) override;
    void SetSound(std::string_view name) override;

    // The host answering for the client world; the owner's world when none is set.
    void SetHost(CTorchHost* host) { m_host = host; }
    CParticle* GetFlame() const;
    CLight* GetLight() const;
    int32_t GetSoundId() const { return m_soundId; }

private:
    CTorchHost* Host();
    CVector OwnerPosition() const;
    void StopPlayingSound();
    void ReleaseLight();
    void ReleaseFlame();

    CTorchHost* m_host = nullptr;
    std::unique_ptr<CClientPartHost> m_worldHost;
    CObjectRef m_light;
    CObjectRef m_flame;
    // -1: no sound.
    int32_t m_soundId = -1;
};
