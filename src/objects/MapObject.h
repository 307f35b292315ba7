#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/UnitLogic.h"
#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/Prefetch.h"
#include "core/RefCounting.h"
#include "figures/Animation.h"
#include "figures/FigureObject.h"
#include "figures/ModelInstance.h"
#include "items/Spell.h"
#include "net/DeltaCoder.h"
#include "objects/ObjectFlags.h"
#include "objects/ObjectParts.h"
#include "platform/GfxDevice.h"
#include "units/UnitServer.h"

class CAnimationDatabase;
class CAnimationSystem2;
class CBaseWorld;
class CFigure;
class CFigureManager;
class CItem;
class CMessageStream;
class CModelLoaderBase;
class CModelRecord;
class CStream;
class CVisualizator;
struct SAnimationEntry;

// What a unit's science skill offers a lock: access flags, key id and level.
struct CAccessRecord {
    int32_t flags = 0;
    int32_t keyId = 0;
    int32_t level = 0;
};

// Bounds of one body part or animation node; box corners are offsets from the centre.
struct CPartBox {
    static constexpr uint32_t kWalkableDeck = PartBoxFlag::kBase;

    uint32_t flags = 0;
    CVector centre;
    float radius = 0;
    CVector boxMin;
    CVector boxMax;
    CVector offset; // where the node or figure sits in the model
};

// The box flags a body part's name gives: "BASE", "CROWN" or "EMPTY" at its start,
// in any letter case.
uint32_t PartBoxFlagsForName(std::string_view name);

// A positioned object drawn from figure parts, animated by its animation player.
class CObject3D : public CPositionedObject, public IFigureObject {
public:
    // Values beyond which a figure's position is left out of the bounds.
    static constexpr float kFarSquared = 1e9f;

    int Create() override;
    ~CObject3D() override;
    void Destroy() override;
    // Detaches every carried effect.
    void ReleaseLinks() override;
    void ComposeWorldRotation(const CQuaternion& parentOrientation) override;

    // The object's place in its world; both transforms follow it at the top level.
    const CVector& GetPosition() const { return m_worldPosition; }
    void SetPosition(const CVector& position) {
        m_localPosition = position;
        m_worldPosition = position;
    }
    void SetOrientation(const CQuaternion& orientation) {
        m_localOrientation = orientation;
        m_worldOrientation = orientation;
    }

    // Every .adb entry is acceptable here; units restrict them.
    virtual int AcceptAnimationEntry(const SAnimationEntry* /*entry*/) const { return 1; }
    // Takes a part of its level (key 70); the others go nowhere. Null is ignored.
    virtual void SetSpecificPart(CBaseObject* part);
    // The figures become a copy of the other object's, each held, then the transform.
    virtual void CopyFigures(const CObject3D& other);
    virtual bool IsTransparent() const { return false; }
    virtual int Draw(CVisualizator* renderer);
    virtual int DrawWithRect(CVisualizator* renderer);
    virtual int DrawShadow(CVisualizator* renderer);
    virtual void Advance(float /*time*/) {}
    // Loads the pending figures unless the model is loaded.
    virtual int RefreshModel();
    // The model's animation database, asked of the object's manager until it is found.
    const CAnimationDatabase* GetAnimationDatabase() const;
    // (minimum + (maximum - minimum) * t) / base for a unit whose database has a base
    // size; 1 otherwise.
    float GetSizeFactor(float t) const;
    // The entry at the low 8 bits of the index; null without a database or past its end.
    const SAnimationEntry* GetAnimationEntry(int32_t index) const;
    [[nodiscard]] const SAnimationEntry* FindNumberedAnimation(uint32_t number) const;
    // Weighted random choice among the accepted entries that match the state query.
    [[nodiscard]] const SAnimationEntry* FindAnimation(uint32_t query) const;
    [[nodiscard]] const SAnimationEntry* FindRandomAnimationByHighBits(uint32_t query) const;
    // The entry of that name, without regard to letter case.
    [[nodiscard]] const SAnimationEntry* FindAnimationByName(std::string_view name) const;

    CObject3DSpecific* GetSpecificPart() const { return m_specificPart.Get(); }
    CAnimationSystem2* GetAnimationSystem() const;
    // Replaces the animation player; the old one loses its owner.
    void SetAnimationSystem(CAnimationSystem2* player);

    // Sets the model and builds its figures; answers 1.
    int SetModel(const std::string& name, std::vector<std::string> partNames, int figureFlag);
    int LoadFigures(const std::string& name, const std::vector<std::string>& partNames, int figureFlag);
    [[nodiscard]] CFigure* LoadFigure(const std::string& partName, CModelRecord* model, int figureFlag);
    // Reshapes the model for new morph values; the same values change nothing.
    void SetMorph(float m0, float m1, float m2);

    // Hold a reference to the figure unless it is already there; answer 1, or the
    // 3D part's answer.
    int AddFigure(CFigure* figure);
    int AddPendingFigure(CFigure* figure);
    // 1 when the figure was held and is now released, else 0.
    int RemoveFigure(CFigure* figure);
    CFigure* RemoveFigureByName(std::string_view name);
    const std::vector<CFigure*>& GetFigures() const { return m_figures; }
    const std::vector<CFigure*>& GetPendingFigures() const { return m_pendingFigures; }
    // Loaded figures before pending ones: exact name, name prefix, creation key.
    [[nodiscard]] CFigure* FindPart(std::string_view name) const;
    [[nodiscard]] CFigure* FindPartByPrefix(std::string_view prefix) const;
    void CollectPartsByPrefix(std::string_view prefix, std::vector<CFigure*>& out) const;
    [[nodiscard]] CFigure* FindFigureByKey(int32_t key) const;
    void SetPartFlags(uint32_t bits);
    void ClearPartFlags(uint32_t bits);
    // Index of the node name in the part names, -1 when absent.
    [[nodiscard]] int32_t FindPartName(std::string_view name) const;

    void PlayAnimation(std::string_view name);
    int SetAnimation(int32_t ignored, std::string_view name);
    void RewindAnimation();

    // Screen picking and selection, answered by the 3D part (0 without one).
    int HitTestPoint(int32_t x, int32_t y);
    int HitTestRect(const platform::SRect& rect);
    int HitTestFigures(int32_t x, int32_t y);
    void SetSelected(bool selected);
    void SetHighlight(bool highlighted);

    // A body part's position in the world, scaled by the 3D part.
    CVector GetPartWorldPosition(const CFigure& figure) const;

    void AttachEffect(CBaseObject* effect);
    void DetachEffect(CBaseObject* effect);
    size_t GetCarriedEffectCount() const { return m_carriedEffects.size(); }

    // Bounds from the figures in the object's own frame; without figures the bounds stay.
    void ComputeBounds();
    // Client: bounds from the figures' world boxes once the model is loaded; the
    // centre stays relative to the position.
    void UpdateWorldBounds();
    // Server: one box per animation node from the model's figure files.
    void LoadPartBounds(const std::string& name);
    const CBoundingRecord& GetBounds() const { return m_bounds; }

    std::vector<CPartBox>& GetPartBounds() { return m_partBoxes; }
    const std::vector<CPartBox>& GetPartBounds() const { return m_partBoxes; }
    const std::vector<std::string>& GetPartNames() const { return m_partNames; }
    // Names and boxes given directly (objects built without model files).
    void SetPartBounds(std::vector<std::string> names, std::vector<CPartBox> boxes) {
        m_partNames = std::move(names);
        m_partBoxes = std::move(boxes);
    }

    const std::string& GetModelName() const override { return m_modelName; }
    CVector GetScaledRootOffset() const override { return m_rootOffset * GetSizeFactor(m_morph[2]); }
    // A new model name forgets the old model's animation database.
    void SetModelName(std::string name) {
        if (name != m_modelName) m_animationDatabase = nullptr;
        m_modelName = std::move(name);
    }
    const platform::SRect& GetScreenRect() const { return m_screenRect; }

    // The client's shared mesh store of the object's model and morph (counted), or null.
    CModelInstance* GetModelInstance() const override { return m_modelInstance.Get(); }
    void GetFigurePlacement(CQuaternion& orientation, CVector& position, CVector& scale) const override;
    void SetModelInstance(CModelInstance* instance) { m_modelInstance.Assign(instance); }

    float m_morph[3] = {0, 0, 0};
    CVector m_rootOffset;
    // The bounding box: its centre's offset from the position and its half extents,
    // in world units (the camera keeps its eye above it); kept with the bounds.
    CVector m_boxCentre;
    CVector m_boxHalfExtents;

protected:
    // The figure manager of the object's world, else the one that made its player.
    [[nodiscard]] CFigureManager* FindFigureManager() const;
    // The model loader of the object's world: the client's; none on the server.
    [[nodiscard]] CModelLoaderBase* FindModelLoader() const;
    // Every figure and the object itself are marked static, unless it is a unit.
    void MarkStatic();
    void TakeBounds(const CVector& minimum, const CVector& maximum, bool radiusFromMinimum);

private:
    CRefCountedPtr<CModelInstance> m_modelInstance;
    int HoldFigure(std::vector<CFigure*>& list, CFigure* figure);

    CTypedRef<CObject3DSpecific> m_specificPart;
    CTypedRef<CAnimationSystem2> m_animationSystem;
    int32_t m_unreadWord = 0;
    // Found on first use and kept; a missing file is asked for again.
    mutable const CAnimationDatabase* m_animationDatabase = nullptr;
    std::string m_modelName;
    std::vector<CObjectRef> m_carriedEffects;
    std::vector<CFigure*> m_figures;
    std::vector<CFigure*> m_pendingFigures;
    platform::SRect m_screenRect;
    std::vector<std::string> m_partNames;
    CBoundingRecord m_bounds;
    std::vector<CPartBox> m_partBoxes;
};

// The 24-byte parameter block clients see: every value a signed 16-bit number.
struct CPackedObjectParams {
    static constexpr size_t kSize = 24;
    int16_t zero = 0;
    int16_t life = 0;
    int16_t maxLife = 0;
    int16_t mana = 0;
    int16_t maxMana = 0;
    int16_t resistances[7] = {};

    void ToBytes(uint8_t out[kSize]) const;
    void FromBytes(const uint8_t in[kSize]);
};

// Base of everything placed on a map.
class CMapObject : public CObject3D {
public:
    static constexpr uint32_t kFlagDead = ObjectFlag::kDead;
    static constexpr uint32_t kFlagChanged = ObjectFlag::kChanged;
    static constexpr uint32_t kFlagReplicated = ObjectFlag::kReplicated;
    static constexpr uint32_t kFlagSelected = ObjectFlag::kSelected;
    static constexpr uint32_t kFlagDrawn = ObjectFlag::kDrawn;
    static constexpr uint32_t kFlagHidden = ObjectFlag::kHidden;
    static constexpr uint32_t kFlagTransparent = ObjectFlag::kTransparent;
    static constexpr uint32_t kFlagDynamic = ObjectFlag::kDynamic;
    static constexpr uint32_t kFlagLooted = ObjectFlag::kLooted;
    static constexpr uint32_t kFlagSpeaking = ObjectFlag::kSpeaking;

    // Replicated state blocks of a plain map object.
    static constexpr int32_t kStateBlocks = 4;
    static constexpr int32_t kParamsBlock = 0;
    static constexpr int32_t kMorphBlock = 1;
    static constexpr int32_t kPositionBlock = 2;
    static constexpr int32_t kEffectsBlock = 3;
    // The count of block 3 is one byte.
    static constexpr size_t kMaxSentEffects = 255;
    // Saves from this version on carry the default morph.
    static constexpr int32_t kDefaultMorphVersion = 79;

    ~CMapObject() override;
    int Create() override;
    void Destroy() override;
    void ReleaseLinks() override {}
    int Segment() override;
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CMapObject"; }
    int GetClassId() const override { return 0; }
    void SetSpecificPart(CBaseObject* part) override;
    bool IsTransparent() const override { return (GetFlags() & kFlagTransparent) != 0; }

    // Recomputes the morph from the size effects.
    virtual void ApplyTimedEffects();
    virtual void OnTimedEffectsChanged() {}
    // Whether the client world ticks the object every client tick.
    virtual bool NeedsSegment() const { return (GetFlags() & kFlagDynamic) != 0; }
    virtual void ResetMorph();
    virtual int OnHit(const void* hit, CMapObject* attacker, CMapObject* responsible);
    // Packs the server part's parameters into the replicated block; 0 on a client copy.
    virtual int RefreshParameters();
    virtual int RecalculateParameters(int32_t /*flag*/) { return 1; }
    // Packs the parameters the named unit prototype gives an object that is not a
    // unit: the defaults of such an object for a name no prototype has.
    virtual void ApplyPrototypeByName(std::string_view name);
    virtual void UpdateSizeClass() {}
    virtual int CanBeUsed() { return 0; }
    virtual int GetUseState() { return 0; }
    virtual int32_t GetLeverValue() { return -123; }
    virtual int ApplyScience(const CAccessRecord& access, CMapObject* unit);
    virtual int CanApplyScience(const CAccessRecord& /*access*/) { return 0; }
    virtual int GetUseFlag() { return 1; }
    virtual void GetUsePoints(std::vector<CVector>& points, float /*extra*/) { points.clear(); }
    virtual void AddTimedEffect(const CTimedEffect& effect);
    virtual void SetTimedEffectFlag(bool /*on*/) {}
    virtual void SetQuestMarkState(int32_t state);
    virtual CVector GetEyePoint() const;
    // Writes and reads blocks 0 to 3; a decode answers false when a present block
    // was not read exactly to its end.
    virtual void EncodeState();
    [[nodiscard]] virtual bool DecodeState(int32_t update);
    // The z over the ground at the object's place.
    virtual void SetHeightOffset(float height);
    // Where to aim at the object at a time (ticks); most objects stand still.
    virtual CVector GetAimPoint(float /*time*/) const { return GetPosition(); }
    virtual CVector GetAnimationPoint() const { return GetPosition(); }
    virtual int GetSecondStateFlag() const { return 0; }
    virtual bool IsDead() const;
    virtual void ForgetObject(CBaseObject* /*object*/) {}
    virtual void RefreshGaitFactors() {}
    // Sight under the night and the weather: a unit's server half recomputes its
    // sight factor; other objects have none.
    virtual void RefreshSenseFactors(float /*nightFactor*/, float /*weatherLightFactor*/) {}
    virtual void UpdateWounds() {}
    virtual float GetMoveSpeed() const { return 0.0f; }
    virtual float GetRadius() const { return 0.75f; }

    virtual bool IsDynamic() const { return (GetFlags() & kFlagDynamic) != 0; }
    virtual int32_t GetPickGroup() const { return 0; }
    // Where the object stands at a tick; moving and dead units override it.
    virtual CVector GetPositionAtTick(int32_t /*tick*/) const { return GetPosition(); }

    // Codes every block with the baseline renewed: the creation state.
    void PackFullState();
    // Codes the blocks marked changed since the last pack.
    void PackChangedState();
    // Decodes an update against the creation state (update 0) or the last one.
    int UnpackState(int32_t update, CMessageStream& stream);
    // As UnpackState; false when the stream ran short or a block did not fit.
    [[nodiscard]] bool ReadUpdate(CMessageStream& stream, bool useB);
    // Marks a state block changed for the next pack (a negative block only the
    // flag); stamps the server world's tick count.
    void MarkChanged(int32_t block);
    CReplicationState& GetReplication() { return m_replication; }
    int32_t GetChangeTick() const { return m_changeTick; }

    const std::string& GetScriptName() const { return m_scriptName; }
    void SetScriptName(std::string name) { m_scriptName = std::move(name); }
    // A counted reference to a map object as its 4-byte key, -1 for none. Reading
    // resolves the key through the world's map-object manager; an unknown key gives none.
    static void WriteObjectRef(const CObjectRef& reference, CStream& stream);
    static void ReadObjectRef(CObjectRef& reference, CStream& stream, CBaseWorld* world);
    // State 0 for 0, 1 for exactly 1.0, 2 for any other value.
    void SetQuestMark(float value);

    const std::vector<CTimedEffect>& GetTimedEffects() const { return m_timedEffects; }
    bool HasTimedEffect(uint8_t code) const;
    // The largest value of the code's effects, 0 without any (negatives never win).
    float GetTimedEffectValue(uint8_t code) const;
    void ClearTimedEffects();
    // Zeroes the base resistance of every damage kind in the server part's
    // parameters; the current ones, which clients see, stay. No-op on a client copy.
    void ClearResistanceBases();
    // The server part counted an effect out.
    void RemoveTimedEffect(size_t index);
    // The server part counts the durations down in place.
    std::vector<CTimedEffect>& EditTimedEffects() { return m_timedEffects; }

    CPackedObjectParams& GetParams() { return m_params; }
    const CPackedObjectParams& GetParams() const { return m_params; }
    float GetAnimationSpeed() const { return m_animationSpeed; }
    void SetAnimationSpeed(float speed) { m_animationSpeed = speed; }
    float m_defaultMorph[3] = {0, 0, 0};

    // The map-object part, null until the world gives the object one.
    CMapObjectSpecific* GetMapPart() const { return m_mapPart.Get(); }
    // Asks the cache for the fields a step reads: all but the replication record.
    void PrefetchStepFields() const {
        PrefetchRange(this, &m_replication);
        PrefetchRange(&m_mapPart, &m_changeTick + 1);
    }
    // The server part, null for a client copy or without a part.
    CMapObjectServer* GetMapObjectPart() const;
    // Gives the object a server part of its own.
    CMapObjectServer& CreateMapObjectPart();

    // The AI-map cell the object grid filed the object at, (−1, −1) outside the grid.
    int32_t GetGridCellX() const { return m_gridCellX; }
    int32_t GetGridCellY() const { return m_gridCellY; }
    void SetGridCell(int32_t x, int32_t y) { m_gridCellX = x, m_gridCellY = y; }
    // The parts whose boxes obstruct the AI map; none named means every part.
    const std::vector<std::string>& GetObstacleParts() const { return m_obstacleParts; }
    void SetObstacleParts(std::vector<std::string> names) { m_obstacleParts = std::move(names); }

protected:
    // The world's ground height; 0 outside a world.
    virtual float GroundHeightAt(float x, float y) const;

    CReplicationState m_replication;

private:
    CTypedRef<CMapObjectSpecific> m_mapPart;
    int32_t m_gridCellX = -1;
    int32_t m_gridCellY = -1;
    std::vector<std::string> m_obstacleParts;
    int32_t m_unreadWord = 5;
    float m_animationSpeed = 1.0f;
    CPackedObjectParams m_params;
    std::vector<CTimedEffect> m_timedEffects;
    std::string m_scriptName;
    int32_t m_spareWords[2] = {-1, -1};
    int32_t m_changeTick = -1;
};

class CTree : public CMapObject {
public:
    const char* GetClassName() const override { return "CTree"; }
    int GetClassId() const override { return 82; }
};

class CBuilding : public CMapObject {
public:
    const char* GetClassName() const override { return "CBuilding"; }
    int GetClassId() const override { return 84; }
};

class CStone : public CMapObject {
public:
    const char* GetClassName() const override { return "CStone"; }
    int GetClassId() const override { return 83; }
};

class CStuffObject : public CMapObject {
public:
    const char* GetClassName() const override { return "CStuffObject"; }
    int GetClassId() const override { return 86; }
};

// The kinds with behaviour of their own, the unit object and the manager come after their base.
#include "objects/MapObjectKinds.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
