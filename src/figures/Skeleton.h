#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"

class CBaseObject;
class CFigure;

// One bone of an imported unit: its keys per frame, its pose in the unit's frame and
// the figure bound to it by name. A node owns its children.
class CSkeletonNode {
public:
    struct SRotationFrame {
        int32_t startFrame = 0, endFrame = 0;
        CQuaternion rotation;
        CVector axis;
        float anglePerFrame = 0;
    };
    struct SPositionFrame {
        int32_t startFrame = 0, endFrame = 0;
        CVector position;
        CVector changePerFrame;
    };
    struct SMorphFrame {
        int32_t startFrame = 0, endFrame = 0;
        std::vector<CVector> offsets;
    };

    std::string name;
    CSkeletonNode* parent = nullptr;
    std::vector<std::unique_ptr<CSkeletonNode>> children;
    CObjectRef figure;
    int32_t frameCount = 0;
    std::vector<SRotationFrame> rotationFrames;
    std::vector<SPositionFrame> positionFrames;
    std::vector<SMorphFrame> morphFrames;
    CQuaternion objectRotation;
    CVector objectPosition;
    std::vector<CVector> animatedVertices;
    CQuaternion restRotation;
    CVector restPosition;
    std::vector<CVector> baseVertices;
    CVector pivot;

    CFigure* GetFigure() const;
};

// The bones of an imported unit, built by the scene import and posed once at its first
// key frame. The nodes list keeps them in creation order; the root owns the tree.
class CSkeleton {
public:
    // Deletes the tree and empties the node list together, so no entry outlives its node.
    void Clear();
    // Each node takes the first figure whose part name equals its own.
    void BindFigures(const std::vector<CFigure*>& figures);
    // Poses every node from its first rotation key frame (the identity without one) and
    // its pivot, parents before children, and hands each pose to the node's figure.
    void ResetPose();

    // Replaces the tree with a new empty root and answers it.
    CSkeletonNode* NewRoot();
    void AddNode(CSkeletonNode* node) { m_nodes.push_back(node); }
    CSkeletonNode* GetRoot() const { return m_root.get(); }
    const std::vector<CSkeletonNode*>& GetNodes() const { return m_nodes; }
    CBaseObject* GetOwner() const { return m_owner; }
    void SetOwner(CBaseObject* owner) { m_owner = owner; }

private:
    CBaseObject* m_owner = nullptr;
    std::vector<CSkeletonNode*> m_nodes;
    std::unique_ptr<CSkeletonNode> m_root;
};

// The rotation matrix of a quaternion applied to a vector, and its transpose.
CVector RotateByMatrixOf(const CQuaternion& q, const CVector& v);
CVector RotateByTransposeOf(const CQuaternion& q, const CVector& v);
