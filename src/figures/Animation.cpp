/*
 * Turns keyed animation data into a pose for a tree of figure parts. A track reads its keys from a
 * bounded record and blends neighbouring ones for a given time; a node combines the track's result
 * with its parent's pose and writes it into the attached figure. The system holds the nodes,
 * chooses the playing entry and its time, and walks the tree from the root. AddLinkedNode builds
 * the tree, FindRoot must then set the root before Update can pose it, and SetTime followed by
 * Update moves it. The m_dirty flag lets Update and Refresh return early when nothing changed.
 */
#include "figures/Animation.h"

#include <cmath>
#include <cstring>

#include "figures/Figure.h"
#include "figures/FigureManager.h"
#include "figures/RefusedFigureData.h"

namespace {

// Copied with memcpy because a key can start at a byte offset that is not aligned for a float.
float FloatAt(const uint8_t* bytes) {
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

CVector VectorAt(const uint8_t* bytes) {
    return {FloatAt(bytes), FloatAt(bytes + 4), FloatAt(bytes + 8)};
}

CVector Lerp(const CVector& a, const CVector& b, float t) {
    return a + (b - a) * t;
}

} // namespace

// Drops m_entry along with the keys and outputs but leaves m_node, so a cleared track still
// belongs to its node.
void CAnimationTrack::Clear() {
    m_entry = nullptr;
    m_positions = {};
    m_rotations = {};
    m_vertexCount = 0;
    m_frames = {};
    m_position = {};
    m_rotation = {};
    m_offsets = {};
    m_time = 0;
}

// Parses a private copy of the cursor and assigns members only after the last check, so a refused
// record leaves both the track and the caller's cursor as they were. The keys are kept as views
// into the record, not copied, so its bytes must outlive their use here.
bool CAnimationTrack::SetData(CBoundedReader& cursor) {
    CBoundedReader reader = cursor;
    const uint64_t r = reader.U32();
    std::span<const uint8_t> rotations = reader.Bytes(r * 16);
    const uint64_t p = reader.U32();
    std::span<const uint8_t> positions = reader.Bytes(p * 12);
    const uint64_t f = reader.U32();
    const uint64_t v = reader.U32();
    // 64-bit: V·F·12 stays below 2^68 only as a quotient test, so check it by division.
    if (!reader.Ok() || (f != 0 && v > reader.Remaining() / 12 / f)) return false;
    // The product cannot wrap after the division test: with 240 bytes left and 4 frames, at most
    // 240 / 12 / 4 = 5 vertices pass, and 5 * 4 * 12 is 240 again.
    std::span<const uint8_t> frames = reader.Bytes(v * f * 12);
    if (!reader.Ok()) return false;
    m_rotations = rotations;
    m_positions = positions;
    m_vertexCount = static_cast<uint32_t>(v);
    // Frames of no vertices carry nothing: they are not kept (F may be near 2^32).
    m_frames.resize(v ? static_cast<size_t>(f) : 0);
    for (size_t k = 0; k < m_frames.size(); ++k) m_frames[k] = frames.data() + k * v * 12;
    // Without frames nothing is evaluated into the offsets, so the previous output
    // stays (and a V that no frame backs sizes nothing).
    if (f != 0) m_offsets.resize(static_cast<size_t>(v));
    cursor = reader;
    return true;
}

// One time unit is one key. Time 1.25 blends keys 1 and 2 by 0.25; with three keys, any time from
// 2 on holds the last. Positions, rotations and frames have separate counts, so one channel may
// hold its last key while another still moves.
void CAnimationTrack::Evaluate(float time) {
    // Times outside the data model (negative, not finite) evaluate at 0.
    if (!std::isfinite(time) || time < 0) time = 0;
    double whole;
    const float f = static_cast<float>(std::modf(static_cast<double>(time), &whole));
    // Capped one below the maximum so that i + 1 cannot wrap to 0 and pass the range tests below;
    // a double beyond the 64-bit range must not be cast either.
    const uint64_t i = whole >= 1.8e19 ? UINT64_MAX - 1 : static_cast<uint64_t>(whole);
    const uint64_t n = i + 1;

    const uint64_t p = GetPositionCount();
    if (n < p)
        m_position = Lerp(VectorAt(&m_positions[i * 12]), VectorAt(&m_positions[n * 12]), f);
    else
        m_position = p ? VectorAt(&m_positions[(p - 1) * 12]) : CVector{};

    auto rotationAt = [&](uint64_t k) {
        const uint8_t* at = &m_rotations[k * 16];
        return CQuaternion{FloatAt(at), FloatAt(at + 4), FloatAt(at + 8), FloatAt(at + 12)};
    };
    const uint64_t r = GetRotationCount();
    if (n < r)
        m_rotation.Slerp(f, rotationAt(i), rotationAt(n));
    else
        m_rotation = r ? rotationAt(r - 1) : CQuaternion{};

    const uint64_t frames = m_frames.size();
    if (n < frames) {
        for (size_t v = 0; v < m_vertexCount; ++v)
            m_offsets[v] = Lerp(VectorAt(m_frames[i] + v * 12), VectorAt(m_frames[n] + v * 12), f);
    } else if (frames) {
        for (size_t v = 0; v < m_vertexCount; ++v) m_offsets[v] = VectorAt(m_frames[frames - 1] + v * 12);
    }
    m_time = time;
}

CAnimationNode::~CAnimationNode() {
    CAnimationNode::Destroy();
}

// Nulls the pointers without releasing them, so a node that holds a figure or track has to go
// through Destroy, which releases both first.
int CAnimationNode::Create() {
    m_name = m_parentName = m_modelName = "none";
    m_parent = nullptr;
    m_children.clear();
    m_figure = nullptr;
    m_primaryTrack = nullptr;
    m_currentTrack = nullptr;
    m_position = {};
    m_rotation = {};
    m_morph[0] = m_morph[1] = m_morph[2] = 0;
    // Nodes whose bone record is never found sit on their parent.
    m_pivot = {};
    return 1;
}

void CAnimationNode::Destroy() {
    SetFigure(nullptr);
    SetPrimaryTrack(nullptr);
    Create();
}

void CAnimationNode::SetFigure(CFigure* figure) {
    // The new reference is taken before the old one is given up, so setting the same figure again
    // cannot destroy it in between.
    if (figure) figure->AddRef();
    if (m_figure) m_figure->Release();
    m_figure = figure;
}

void CAnimationNode::SetPrimaryTrack(CAnimationTrack* track) {
    if (track) track->AddRef();
    if (m_primaryTrack) m_primaryTrack->Release();
    m_primaryTrack = track;
    // The current track is an uncounted alias, kept alive by the reference in m_primaryTrack.
    m_currentTrack = track;
}

// Six corners of three floats make the 72 bytes asked for; a shorter record leaves the pivot
// unchanged.
bool CAnimationNode::MorphPivot6(std::span<const uint8_t> record) {
    if (record.size() < 72) return false;
    CVector corners[6];
    for (size_t k = 0; k < 6; ++k) corners[k] = VectorAt(&record[k * 12]);
    m_pivot = MorphCorners(corners, 6, m_morph[0], m_morph[1], m_morph[2]);
    return true;
}

bool CAnimationNode::MorphPivot8(std::span<const uint8_t> record) {
    if (record.size() < 96) return false;
    CVector corners[8];
    for (size_t k = 0; k < 8; ++k) corners[k] = VectorAt(&record[k * 12]);
    m_pivot = MorphCorners(corners, 8, m_morph[0], m_morph[1], m_morph[2]);
    return true;
}

// A node must be finished before its children, which read its position and rotation. A child's
// place comes from its pivot turned by the parent, so the position keys of its own track are not
// used; without a track it keeps its former rotation.
void CAnimationNode::Evaluate(const CVector& rootOffset) {
    CAnimationTrack* track = m_currentTrack;
    if (m_parent) {
        m_position = m_parent->m_position + Rotate(m_parent->m_rotation, m_pivot);
        if (track) m_rotation = CQuaternion::Product(track->GetRotation(), m_parent->m_rotation);
    } else if (track) {
        // Root movement is scaled to the figure's size: minimum 1, maximum 3, base 2 and a third
        // morph value of 1 give 3 / 2 = 1.5. Without a database or with base 0 the scale stays 1.
        float scale = 1;
        if (track->m_entry && track->m_entry->database) {
            const SAnimationSizes& sizes = *track->m_entry->database;
            if (sizes.base != 0)
                scale = (sizes.minimum + (sizes.maximum - sizes.minimum) * m_morph[2]) / sizes.base;
        }
        m_position = track->GetPosition() * scale - rootOffset;
        m_rotation = track->GetRotation();
    }
    if (m_figure) {
        m_figure->m_localPosition = m_position;
        m_figure->m_localOrientation = m_rotation;
        if (track) m_figure->SetVertexOffsets(track->GetVertexOffsets());
    }
    for (CAnimationNode* child : m_children) child->Evaluate(rootOffset);
}

CAnimationSystem2::~CAnimationSystem2() {
    CAnimationSystem2::Destroy();
}

int CAnimationSystem2::Create() {
    m_owner = nullptr;
    m_root = nullptr;
    m_nodes.clear();
    m_current = nullptr;
    m_queue.clear();
    m_time = 0;
    m_morph[0] = m_morph[1] = m_morph[2] = 0;
    m_dirty = true;
    return 1;
}

void CAnimationSystem2::Destroy() {
    ReleaseNodes();
    Create();
}

CFigureManager* CAnimationSystem2::GetFigureManager() const {
    return dynamic_cast<CFigureManager*>(GetManager());
}

std::string CAnimationSystem2::GetModelName() const {
    return m_owner ? m_owner->GetModelName() : std::string();
}

CVector CAnimationSystem2::GetRootOffset() const {
    return m_owner ? m_owner->GetScaledRootOffset() : CVector{};
}

int CAnimationSystem2::LoadSkeleton(const std::string& modelName) {
    m_dirty = true;
    // An object placed without a model name has no skeleton to load.
    if (modelName.empty()) return 1;
    if (CFigureManager* figures = GetFigureManager()) figures->LoadSkeletonLink(this, modelName);
    return 1;
}

// A parent must be added before its children, because the link is made only here. A node whose
// parent is unknown, or has a child of that name already, still joins m_nodes but stays outside
// the tree walk.
int CAnimationSystem2::AddLinkedNode(CModelRecord* record, const std::string& name,
                                     const std::string& parentName) {
    CFigureManager* figures = GetFigureManager();
    if (!figures) return 0; // nodes and tracks come from the player's own manager
    auto* node = static_cast<CAnimationNode*>(figures->NewInstant(CAnimationNode::kCreationKey));
    node->m_name = name;
    node->m_parentName = parentName;
    if (CAnimationNode* parent = FindNode(parentName)) {
        bool taken = false;
        for (CAnimationNode* child : parent->m_children) taken = taken || child->m_name == name;
        if (!taken) {
            parent->m_children.push_back(node);
            node->m_parent = parent;
        }
    }
    m_nodes.push_back(node);
    node->AddRef();
    node->m_modelName = GetModelName();
    // Set before the bones are loaded, because MorphPivot6 and MorphPivot8 mix the corners by the
    // node's own morph values.
    std::memcpy(node->m_morph, m_morph, sizeof m_morph);
    // Every node gets its track at once, so no pose meets a node without one.
    auto* track = static_cast<CAnimationTrack*>(figures->NewInstant(CAnimationTrack::kCreationKey));
    track->m_node = node;
    node->SetPrimaryTrack(track);
    // A node without a bone record keeps its rest pivot; a refused record is told by the loader.
    (void)figures->LoadNodeBones(record, node);
    m_dirty = true;
    return 1;
}

int CAnimationSystem2::FindRoot() {
    m_dirty = true;
    for (CAnimationNode* node : m_nodes)
        if (node->m_parentName.empty()) {
            m_root = node;
            return 1;
        }
    return 0;
}

void CAnimationSystem2::ReleaseNodes() {
    for (CAnimationNode* node : m_nodes) node->Release();
    m_nodes.clear();
    m_root = nullptr;
}

CAnimationNode* CAnimationSystem2::FindNode(std::string_view name) const {
    for (CAnimationNode* node : m_nodes)
        if (node->m_name == name) return node;
    return nullptr;
}

void CAnimationSystem2::CollectNodeNames(std::vector<std::string>& names) const {
    for (CAnimationNode* node : m_nodes) names.push_back(node->m_name);
}

// Hands over the node's present pose at once, so the figure need not wait for the next Update to
// be in place. A figure already on the node is replaced.
int CAnimationSystem2::AttachFigure(CFigure* figure) {
    m_dirty = true;
    CAnimationNode* node = FindNode(figure->GetPartName());
    if (!node) return 0;
    node->SetFigure(figure);
    figure->m_localPosition = node->m_position;
    figure->m_localOrientation = node->m_rotation;
    return 1;
}

int CAnimationSystem2::DetachFigure(CFigure* figure) {
    m_dirty = true;
    for (CAnimationNode* node : m_nodes)
        if (node->GetFigure() == figure) {
            // This may drop the last reference, so the figure is not touched afterwards.
            node->SetFigure(nullptr);
            return 1;
        }
    return 0;
}

int CAnimationSystem2::DetachAllFigures() {
    m_dirty = true;
    for (CAnimationNode* node : m_nodes) node->SetFigure(nullptr);
    return 1;
}

void CAnimationSystem2::LoadTracks(const SAnimationEntry* entry) {
    CFigureManager* figures = GetFigureManager();
    if (figures && figures->SetModelAnimation(this, GetModelName(), entry)) return;
    // The tracks take another entry's keys: the pose must be made again, even when the
    // time stays where it was.
    m_dirty = true;
    for (CAnimationNode* node : m_nodes) {
        CAnimationTrack* track = node->GetPrimaryTrack();
        track->m_entry = entry;
        if (figures) (void)figures->LoadNodeTrack(node, track, entry); // a node without a track stays still
        track->Evaluate(0);
    }
}

void CAnimationSystem2::SetAnimation(const SAnimationEntry* entry) {
    // LoadTracks can fill the primary tracks while Update evaluates the current ones, so the two
    // must be the same before loading.
    for (CAnimationNode* node : m_nodes) node->m_currentTrack = node->GetPrimaryTrack();
    LoadTracks(entry);
    SetTime(0);
    m_current = entry;
}

void CAnimationSystem2::SetTime(float time) {
    if (!std::isfinite(time)) time = 0;
    if (time != m_time) m_dirty = true;
    m_time = time;
    const SAnimationEntry* previous = m_current;
    if (!m_current && !m_queue.empty()) {
        m_current = m_queue.front();
        m_queue.pop_front();
        m_time = 0;
    }
    // Time past the end carries over: 130 in an entry of length 100 becomes 30 in the next queued
    // one. The queue goes before looping, so a looping entry gives way at the end of a pass.
    while (m_current && static_cast<float>(m_current->length) < m_time) {
        const float length = static_cast<float>(m_current->length);
        m_time -= length;
        if (!m_queue.empty()) {
            m_current = m_queue.front();
            m_queue.pop_front();
        } else if (!m_current->IsLooping()) {
            m_time = length;
        } else if (m_current->length == 0) {
            m_time = 0; // a looping entry of no length holds at its start
        } else {
            // Many passes at once: the remainder, as repeated subtraction would leave it.
            m_time = std::fmod(m_time, length);
            // The loop test is strict, so an exact multiple rests on the end: time 200 with length
            // 100 leaves 100, not 0.
            if (m_time == 0) m_time = length;
        }
        m_dirty = true;
    }
    // Compared after the loop, so entries skipped on the way load nothing, and the same entry
    // queued again keeps its tracks.
    if (m_current != previous) {
        LoadTracks(m_current);
        m_dirty = true;
    }
}

int CAnimationSystem2::ClearTracks() {
    m_dirty = true;
    for (CAnimationNode* node : m_nodes)
        if (node->m_currentTrack) node->m_currentTrack->Clear();
    return 1;
}

int CAnimationSystem2::ApplyModelAnimation(CMappedResource* animation, const SAnimationEntry* entry) {
    m_dirty = true;
    for (CAnimationNode* node : m_nodes) {
        CAnimationTrack* track = node->m_currentTrack;
        if (!track) continue;
        uint32_t size = 0;
        const uint8_t* block = animation->GetResource(node->m_name, &size);
        // A missing block is read as empty. Missing and refused pieces both clear the track, so no
        // keys of the former animation remain, but only a refused one is reported.
        CBoundedReader cursor({block, block ? size : 0});
        if (!block || !track->SetData(cursor)) {
            if (block) TellRefusedPiece(animation->GetPath() + ":" + node->m_name, kPieceShortForCounts);
            track->Clear();
        }
        // Comes after Clear, which would reset it to null.
        track->m_entry = entry;
    }
    return 1;
}

void CAnimationSystem2::Update() {
    if (!m_dirty) return;
    // All tracks are evaluated before the walk, since nodes only read their results.
    for (CAnimationNode* node : m_nodes)
        if (node->m_currentTrack) node->m_currentTrack->Evaluate(m_time);
    m_dirty = false;
    if (m_root) m_root->Evaluate(GetRootOffset());
}

// Poses from what the tracks last evaluated and clears the flag, so a new time needs Update
// instead.
void CAnimationSystem2::Refresh() {
    if (!m_dirty) return;
    m_dirty = false;
    if (m_root) m_root->Evaluate(GetRootOffset());
}

// Pivots depend on the morph values, so each node takes them before its bones are loaded again.
// The tree is then posed at once from the tracks' existing results.
void CAnimationSystem2::SetMorph(float m1, float m2, float m3) {
    CFigureManager* figures = GetFigureManager();
    CModelRecord* record = figures ? figures->LoadModel(GetModelName()) : nullptr;
    for (CAnimationNode* node : m_nodes) {
        node->m_morph[0] = m1, node->m_morph[1] = m2, node->m_morph[2] = m3;
        if (figures) (void)figures->LoadNodeBones(record, node); // as in AddLinkedNode
    }
    m_morph[0] = m1, m_morph[1] = m2, m_morph[2] = m3;
    m_dirty = false;
    if (m_root) m_root->Evaluate(GetRootOffset());
}
