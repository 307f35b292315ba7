#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/BoundedReader.h"
#include "core/Math.h"
#include "figures/FigureObject.h"

class CFigure;
class CFigureManager;
class CModelRecord;
class CMappedResource;

// The three sizes of an animation database's header that scale root motion.
struct SAnimationSizes {
    float minimum = 1, base = 1, maximum = 1;
};

// One entry of a model's animation database (.adb): the name given to the player,
// the conditions it plays under, its weight in a random choice and the frames at
// which its events happen.
struct SAnimationEntry {
    std::string name;
    uint32_t index = 0; // the entry's own place in its database
    uint32_t stateMask = 0;
    uint32_t length = 0; // frames
    const SAnimationSizes* database = nullptr;
    // Bit 0 a bow shot; 0x10 and 0x20 armour a human must wear; 0x1C00000 the
    // placement of a death entry's animation point.
    uint32_t flags = 0;
    uint32_t percent = 0;
    float travel = 0;
    uint32_t nockFrame = 0;
    uint32_t releaseFrame = 0;
    // One more than a footstep's frame; a mark of 1 ends the list.
    std::array<int32_t, 4> stepMarks{};
    uint32_t moment = 0;
    uint32_t soundFrame = 0;
    std::array<uint32_t, 4> sounds{};

    // Bit 31 set and bit 30 clear.
    bool IsLooping() const { return (stateMask & 0xC0000000u) == 0x80000000u; }
    // Bits 18-21 of the state mask (1 numbered, 7 death ...).
    uint32_t GetKind() const { return (stateMask >> 18) & 0xF; }
    // Bits 22-29: the number of a numbered animation.
    uint32_t GetNumber() const { return (stateMask >> 22) & 0xFF; }
};

// One node's key frames for one animation: pointers into a track data block, and
// the values of the last evaluation.
class CAnimationTrack : public CBaseObject {
public:
    static constexpr int32_t kCreationKey = 12299;

    int Create() override {
        Clear();
        return 1;
    }
    void Destroy() override { Clear(); }
    const char* GetClassName() const override { return "CAnimationTrack"; }
    int GetClassId() const override { return 34; }

    void Clear();
    // Reads a track data block at the cursor and advances past it. A block shorter
    // than its counts is missing: false, and the track keeps what it had.
    bool SetData(CBoundedReader& cursor);
    void Evaluate(float time);

    const SAnimationEntry* m_entry = nullptr;
    class CAnimationNode* m_node = nullptr;
    uint32_t GetPositionCount() const { return static_cast<uint32_t>(m_positions.size() / 12); }
    uint32_t GetRotationCount() const { return static_cast<uint32_t>(m_rotations.size() / 16); }
    size_t GetFrameCount() const { return m_frames.size(); }
    float GetTime() const { return m_time; }
    const CVector& GetPosition() const { return m_position; }
    const CQuaternion& GetRotation() const { return m_rotation; }
    const std::vector<CVector>& GetVertexOffsets() const { return m_offsets; }

private:
    std::span<const uint8_t> m_positions; // 12 bytes a key
    std::span<const uint8_t> m_rotations; // 16 bytes a key
    uint32_t m_vertexCount = 0;
    std::vector<const uint8_t*> m_frames; // 12·V bytes each
    float m_time = 0;
    CVector m_position;
    CQuaternion m_rotation;
    std::vector<CVector> m_offsets;
};

// One bone of a skeleton: its pivot in the parent's frame, its track and its pose in
// the frame of the object that owns the player.
class CAnimationNode : public CBaseObject {
public:
    static constexpr int32_t kCreationKey = 12300;

    CAnimationNode() { CAnimationNode::Create(); }
    ~CAnimationNode() override;
    int Create() override;
    void Destroy() override;
    const char* GetName() const override { return m_name.c_str(); }
    const char* GetClassName() const override { return "CAnimationNode"; }
    int GetClassId() const override { return 33; }

    // Pivot from a bone record of six corners (72 bytes) or eight (96 bytes or more);
    // false and the pivot unchanged when the record is shorter.
    bool MorphPivot6(std::span<const uint8_t> record);
    bool MorphPivot8(std::span<const uint8_t> record);
    void Evaluate(const CVector& rootOffset);

    void SetFigure(CFigure* figure);
    CFigure* GetFigure() const { return m_figure; }
    void SetPrimaryTrack(CAnimationTrack* track);
    CAnimationTrack* GetPrimaryTrack() const { return m_primaryTrack; }

    std::string m_name, m_parentName, m_modelName;
    CAnimationNode* m_parent = nullptr;
    std::vector<CAnimationNode*> m_children;
    CAnimationTrack* m_currentTrack = nullptr;
    CVector m_pivot;
    float m_morph[3] = {0, 0, 0};
    CVector m_position;
    CQuaternion m_rotation;

private:
    CFigure* m_figure = nullptr;
    CAnimationTrack* m_primaryTrack = nullptr;
};

class CAnimationSystem2 : public CBaseObject {
public:
    static constexpr int32_t kCreationKey = 12301;

    ~CAnimationSystem2() override;
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CAnimationSystem2"; }
    int GetClassId() const override { return 33; }

    void SetOwner(IFigureObject* owner) { m_owner = owner; }
    IFigureObject* GetOwner() const { return m_owner; }

    int LoadSkeleton(const std::string& modelName);
    int AddLinkedNode(CModelRecord* record, const std::string& name, const std::string& parentName);
    [[nodiscard]] int FindRoot();
    void ReleaseNodes();
    [[nodiscard]] CAnimationNode* FindNode(std::string_view name) const;
    void CollectNodeNames(std::vector<std::string>& names) const;

    int AttachFigure(CFigure* figure);
    int DetachFigure(CFigure* figure);
    int DetachAllFigures();

    void SetAnimation(const SAnimationEntry* entry);
    void QueueAnimation(const SAnimationEntry* entry) { m_queue.push_back(entry); }
    void SetTime(float time);
    void Advance(float delta) { SetTime(m_time + delta); }
    int ClearTracks();
    int ApplyModelAnimation(CMappedResource* animation, const SAnimationEntry* entry);

    void Update();
    void Refresh();
    void SetMorph(float m1, float m2, float m3);

    size_t GetNodeCount() const { return m_nodes.size(); }
    CAnimationNode* GetNode(size_t index) const { return m_nodes.at(index); }
    const char* GetNodeName(size_t index) const { return m_nodes.at(index)->GetName(); }
    const CVector& GetNodePosition(size_t index) const { return m_nodes.at(index)->m_position; }
    CAnimationNode* GetRoot() const { return m_root; }
    const SAnimationEntry* GetCurrentEntry() const { return m_current; }
    float GetTime() const { return m_time; }
    std::deque<const SAnimationEntry*>& GetQueue() { return m_queue; }
    bool IsDirty() const { return m_dirty; }

private:
    CFigureManager* GetFigureManager() const;
    std::string GetModelName() const;
    CVector GetRootOffset() const;
    // Steps 2 and 3 of selecting an entry: the model's animation, else ".ast" files.
    void LoadTracks(const SAnimationEntry* entry);

    IFigureObject* m_owner = nullptr;
    CAnimationNode* m_root = nullptr;
    std::vector<CAnimationNode*> m_nodes;
    const SAnimationEntry* m_current = nullptr;
    std::deque<const SAnimationEntry*> m_queue;
    float m_time = 0;
    float m_morph[3] = {0, 0, 0};
    bool m_dirty = true;
};
