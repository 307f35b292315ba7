/*
 * Turns a bone tree into poses in the unit's frame and copies them onto the figures bound to the
 * bones. Binding and posing work in either order: binding hands over the pose a node holds at that
 * moment, and a reset recomputes it from the root down and hands it over again.
 */
#include "figures/Skeleton.h"

#include "figures/Figure.h"

namespace {

void Pose(CSkeletonNode& node) {
    CFigure* figure = node.GetFigure();
    if (!figure) return;
    figure->m_localPosition = node.objectPosition;
    figure->m_localOrientation = node.objectRotation;
    figure->SetVertexOffsets(node.animatedVertices);
}

void Bind(CSkeletonNode& node, const std::vector<CFigure*>& figures) {
    for (CFigure* figure : figures)
        if (figure->GetPartName() == node.name) {
            // Stops at the first match; a node that matches nothing keeps the figure it had.
            node.figure.Assign(figure);
            Pose(node);
            break;
        }
    for (auto& child : node.children) Bind(*child, figures);
}

void PoseTree(CSkeletonNode& node) {
    const CQuaternion first = node.rotationFrames.empty() ? CQuaternion{} : node.rotationFrames[0].rotation;
    if (const CSkeletonNode* parent = node.parent) {
        // Needs the parent's finished pose, so children are visited only after this node is done.
        node.objectRotation = CQuaternion::Product(parent->objectRotation, first);
        node.objectPosition = parent->objectPosition + RotateByMatrixOf(parent->objectRotation, node.pivot);
    } else {
        node.objectRotation = first;
        node.objectPosition = RotateByMatrixOf(first, node.pivot);
    }
    node.animatedVertices = node.baseVertices;
    Pose(node);
    for (auto& child : node.children) PoseTree(*child);
}

} // namespace

CFigure* CSkeletonNode::GetFigure() const {
    return static_cast<CFigure*>(figure.Get());
}

void CSkeleton::Clear() {
    m_nodes.clear();
    m_root.reset();
}

CSkeletonNode* CSkeleton::NewRoot() {
    Clear();
    m_root = std::make_unique<CSkeletonNode>();
    return m_root.get();
}

void CSkeleton::BindFigures(const std::vector<CFigure*>& figures) {
    if (m_root) Bind(*m_root, figures);
}

void CSkeleton::ResetPose() {
    if (m_root) PoseTree(*m_root);
}

// With w = z = 0.7071 and x = y = 0, a quarter turn about z, (1, 0, 0) becomes (0, 1, 0).
CVector RotateByMatrixOf(const CQuaternion& q, const CVector& v) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    return {(1 - 2 * (y * y + z * z)) * v.x + 2 * (x * y - w * z) * v.y + 2 * (x * z + w * y) * v.z,
            2 * (x * y + w * z) * v.x + (1 - 2 * (x * x + z * z)) * v.y + 2 * (y * z - w * x) * v.z,
            2 * (x * z - w * y) * v.x + 2 * (y * z + w * x) * v.y + (1 - 2 * (x * x + y * y)) * v.z};
}

// For a unit quaternion this undoes RotateByMatrixOf.
CVector RotateByTransposeOf(const CQuaternion& q, const CVector& v) {
    return RotateByMatrixOf(q.Conjugate(), v);
}
