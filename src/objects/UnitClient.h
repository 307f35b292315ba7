#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "objects/ObjectParts.h"
#include "render/TextureManager.h"

class CDXDirectDrawSurface;
class CFigure;
class CModelRecord;
class CTexture;
class CUnit;
struct SAnimationEntry;
struct CUnitModelRecord;
struct CUnitLookRecord;
struct CUnitPrototype;

// What a unit's client part asks of the client world beyond particles and sounds:
// the ground under the unit, the camera, ground prints, the server world's copy of
// the unit, the local player's mode, speech samples and the texture manager. The
// client world answers; tests record the calls.
class CUnitClientServices {
public:
    virtual ~CUnitClientServices() = default;
    // The terrain's step class at the point, -1 without terrain.
    virtual int32_t GetStepClass(float x, float y) = 0;
    // How far the height with bridges lies above the terrain at the point.
    virtual float GetBridgeRise(float x, float y) = 0;
    virtual void ShakeCamera(const CVector& at, float duration, float amplitude, float decay) = 0;
    // The print's id, or -1 when none was made.
    virtual int32_t AddFootprint(const CVector& at, float width, float length, float angle, int32_t kind,
                                 float strength, bool shown, int32_t previous) = 0;
    virtual void AddBloodPrint(const CVector& at, float size, float length, int32_t variant,
                               int32_t flag) = 0;
    // Sets or clears the speaking flag of the server world's unit of that key, when
    // this process hosts one.
    virtual void SetServerUnitSpeaking(int32_t key, bool speaking) = 0;
    // The client world's tick count.
    virtual int32_t GetTick() = 0;
    // The mode the server gave the local player (3 silences attack events).
    virtual int32_t GetLocalPlayerMode() = 0;
    // The sample an acknowledgement record plays; empty when it names none.
    virtual std::string GetSpeechSample(const void* record) = 0;
    // Null where textures are not composed.
    virtual CTextureManager* GetTextures() = 0;
};

// The client world's services of a unit; a unit outside a client world gets null answers.
std::unique_ptr<CUnitClientServices> MakeWorldUnitClientServices(CObject3D* owner);

// One queued acknowledgement of a unit.
struct CSpeechEntry {
    const void* record = nullptr;
    int32_t code = 0;
    // Ticks until it plays; negative once started.
    int32_t countdown = 3;
    int32_t soundId = -1;
    bool speaking = false;
};

// The unit part of a unit's presentation copy in the client world: animation
// choice and timing, the movement pose, weapon and armour figures, skins, wounds and
// the talking mouth, animation sounds, footprints, hit effects and spoken
// acknowledgements.
class CUnitClientSpecific : public CUnitSpecific {
public:
    static constexpr int kClassId = 61;
    static constexpr size_t kArmourTypes = 7;
    static constexpr size_t kWeaponSlots = 4;
    static constexpr size_t kAppearanceRecords = 8;
    static constexpr int32_t kMouthTextureKind = 61;
    // The threshold after which a down unit's figures stop moving.
    static constexpr int32_t kDownStillTicks = 50;
    static constexpr uint32_t kSpeechRepeatMs = 5000;

    // One appearance record: 50 the prototype, 12293 an armour item, 12292 a weapon.
    struct SAppearance {
        int32_t kind = 0;
        int32_t id = -1;
        int32_t type = -1;
    };
    using CAppearance = std::array<SAppearance, kAppearanceRecords>;

    ~CUnitClientSpecific() override;
    int Create() override;
    void Destroy() override;
    int Segment() override;
    const char* GetClassName() const override { return "CUnitClientSpecific"; }
    int GetClassId() const override { return kClassId; }

    // --- the unit part interface ---
    int OnModelRefreshed() override;
    void StartAction(int32_t tick) override;
    // The unit's own command, as block 10 brought it.
    const void* GetMoveCommand() override;
    void Reserved2() override {}
    void OnOwnerChanged(CBaseObject* player) override;
    int32_t GetLevel() override;
    int SelectWeapon(int32_t slot) override;
    int OnItemEquipped(int32_t itemId) override;
    int OnItemRemoved(int32_t armourType) override;
    int OnEquipmentChanged() override;
    int OnWeaponChanged() override;
    int UpdateWounds() override;
    void SetArmourIds(const int32_t* ids, int32_t count) override;
    void SetWeaponIds(const int32_t* ids, int32_t count) override;
    bool AddWeaponId(int32_t id) override;
    bool RemoveWeaponId(int32_t id) override;
    bool HasAccessoryArmour() override;
    bool HasBodyArmour() override;
    void AdvanceAnimation(float time) override;
    void UpdateMovementPose() override;
    void ResetFade() override;
    void OnHitLocationDamaged(int32_t location, float loss, uint32_t flags) override;
    void OnLifeLost(float loss) override;
    void AddBloodPrint() override;
    // Fills a CAttackInfo.
    int GetAttackInfo(void* record) override;
    void QueueSpeech(const void* record, int32_t code) override;
    void StopSpeech() override;

    // --- animation, movement and weapons ---
    void SetMarkerEffects(CParticle* first, CParticle* second);
    CParticle* GetFirstMarker() const;
    CParticle* GetSecondMarker() const;
    void ChooseWeaponStance(bool replace);
    bool GetLaunchNodePoint(CVector& point) const;
    void ApplyMovement(float time, float delta);
    void SetWeaponFiguresHidden(bool hidden);
    void UpdateArrow();
    const CUnitModelRecord* GetModelRecord() const;

    // --- events ---
    void ProcessAnimationEvents();
    // Empty when the entry makes no sound in [from, to).
    std::string GetEventSoundName(const SAnimationEntry& entry, float from, float to, bool miss) const;
    std::string GetStepSoundName(int32_t stepClass) const;
    // The answer of the queue: the code when dropped, else 0.
    int32_t QueueSpeechEntry(const void* record, int32_t code);
    static bool SpeechReplaces(int32_t newCode, int32_t queuedCode);
    static bool IsUrgentSpeech(int32_t code);
    bool IsSpeechFinished(const CSpeechEntry& entry);
    bool PlaySpeech(CSpeechEntry& entry);
    // The sound a hit of that weapon class makes on the material; empty for none.
    static std::string HitSoundName(int32_t weaponClass, std::string_view material);
    // The material a hit on the location sounds of.
    std::string GetHitMaterial(int32_t location) const;
    int32_t GetHitWeaponClass() const;
    // The point moved by up to s in x and y, by steps of 0.02.
    static CVector JitterBloodPoint(CVector at, float s);

    // --- looks ---
    // What a skin is made of: the model, the prototype, the armour item worn of each
    // type and the current weapon (-1 for none).
    struct SSkinGear {
        std::string model;
        int32_t prototypeIndex = -1;
        std::array<int32_t, kArmourTypes> armourIds{-1, -1, -1, -1, -1, -1, -1};
        int32_t weaponId = -1;
    };
    SSkinGear GetSkinGear() const;
    static void BuildAppearanceRecords(const SSkinGear& gear, bool bodySkin, CAppearance& out);
    void BuildAppearanceRecords(bool bodySkin, CAppearance& out) const;
    // The layer pictures of a skin, in painting order.
    static std::vector<std::string> GetSkinLayers(const SSkinGear& gear, bool bodySkin);
    std::vector<std::string> GetSkinLayers(bool bodySkin) const;
    // Composes the gear's skin under textureName, or reuses the one stored under either
    // name; nonzero when a picture was made or matched, the name to load in name.
    static int ComposeSkin(CTextureManager& textures, const SSkinGear& gear, bool bodySkin,
                           std::string_view textureName, std::string_view cacheName, std::string& name);
    // The unit's own skin: "mo<key>" or its prototype's shared "prot<index>".
    int ComposeSkin(bool bodySkin, std::string& name);
    // Both skins of a zone's human look, made ahead of its units under "mo<key>p" and
    // "mo<key>s", or "prot<index>p" and "prot<index>s" for a look several units share.
    // A look without gear (not a human's) or without a prototype makes none.
    static void ComposeLookSkins(CTextureManager& textures, const CUnitLookRecord& look);
    // Whether any location is wounded; the levels after the armour rule.
    bool GetWoundLevels(std::array<int32_t, 6>& levels) const;
    std::vector<std::string> GetWoundLayers(const std::array<int32_t, 6>& levels) const;
    bool ComposeWoundTexture(std::string& name);
    // The wound texture's name the last UpdateWounds made, empty without wounds.
    const std::string& GetWoundTextureName() const { return m_woundTexture; }
    [[nodiscard]] bool LoadMouthTexture();
    void ReleaseMouthTexture();
    // The unit leaves the client world while the player is in a conversation.
    void NotifyLeaving();
    void DrawMouthOpen(bool force);
    void DrawMouthClosed(bool force);
    static void CollectFigureNames(const CUnitPrototype& prototype, const std::vector<int32_t>& armourIds,
                                   const std::vector<int32_t>& weaponIds,
                                   std::vector<std::string>& armourNames,
                                   std::vector<std::string>& baseNames);
    // Copies the rectangle down the mip chains of both surfaces; the first device error, else 0.
    static int32_t BlitToMipChain(CDXDirectDrawSurface* destination, int32_t x, int32_t y,
                                  CDXDirectDrawSurface* source, const platform::SRect& rectangle);

    // --- state shown to callers and tests ---
    int32_t GetArmourId(size_t type) const { return type < kArmourTypes ? m_armourIds[type] : -1; }
    int32_t GetWeaponId(size_t slot) const { return slot < kWeaponSlots ? m_weaponIds[slot] : -1; }
    bool AreWeaponFiguresHidden() const { return m_weaponFiguresHidden; }
    bool IsArrowHidden() const { return m_arrowHidden; }
    float GetAnimationBaseTime() const { return m_baseTime; }
    int32_t GetHitTintCountdown() const { return m_hitTintCountdown; }
    const std::list<CSpeechEntry>& GetSpeechQueue() const { return m_speech; }
    int32_t GetMouthFrame() const { return m_mouthFrame; }
    uint32_t GetMouthCopies() const { return m_mouthCopies; }
    bool IsTalking() const { return m_talking; }
    void SetTalking(bool talking) { m_talking = talking; }
    CTexture* GetMouthTexture() const { return m_mouthTexture.Get(); }

    // The hosts answering for the client world; the owner's world's when none are set.
    void SetHost(CClientPartHost* host) { m_host = host; }
    void SetServices(CUnitClientServices* services) { m_services = services; }

private:
    CUnit* Unit() const;
    CClientPartHost* Host();
    CUnitClientServices* Services();
    bool IsHuman() const;
    bool IsFrozen() const;
    int32_t CurrentWeaponId() const;
    void SetFigureHidden(CFigure* figure, bool hidden);
    void HideArrow();
    void ApplyFade();
    void SetHitTint(bool on);
    void StepSpeech();
    void StartSpeech(CSpeechEntry& entry);
    void EndSpeech(const CSpeechEntry& entry);
    void MakeStep(int32_t stepIndex);
    void MakeFootprint(int32_t stepIndex);
    void AddHitBlood(int32_t location, float loss);
    void RefreshSkinTexture(bool bodySkin);
    [[nodiscard]] CFigure* LoadPart(const std::string& name, CModelRecord* model);
    void DrawMouthFrame(bool open);

    CObjectRef m_firstMarker;
    CObjectRef m_secondMarker;
    float m_lastEventTime = 0;
    const SAnimationEntry* m_lastEventEntry = nullptr;
    float m_baseTime = 0;
    bool m_weaponFiguresHidden = false;
    bool m_arrowHidden = false;
    bool m_snapHeading = true;
    // Block 10 brought a movement command.
    bool m_commandReceived = false;
    int32_t m_hitTintCountdown = 0;
    int32_t m_previousFootprint = -1;
    int32_t m_footprintCountdown = -1;
    int32_t m_idleSound = -1;
    int32_t m_exclusiveSound = -1;
    const void* m_lastSpeechRecord = nullptr;
    uint32_t m_lastSpeechTime = 0;
    std::list<CSpeechEntry> m_speech;
    std::array<int32_t, kArmourTypes> m_armourIds{};
    std::array<int32_t, kWeaponSlots> m_weaponIds{};
    // The weapon whose figures the unit wears.
    int32_t m_shownWeapon = -1;
    CTypedRef<CTexture> m_mouthTexture;
    bool m_talking = false;
    int32_t m_mouthCountdown = 0;
    int32_t m_mouthFrame = 0;
    uint32_t m_mouthCopies = 0;
    std::string m_woundTexture;

    CClientPartHost* m_host = nullptr;
    CUnitClientServices* m_services = nullptr;
    std::unique_ptr<CClientPartHost> m_worldHost;
    std::unique_ptr<CUnitClientServices> m_worldServices;
};
