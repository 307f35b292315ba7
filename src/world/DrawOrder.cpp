/*
 * Orders pick records, objects to relight and objects in draw buckets. Pick records hold only
 * keys, so CPickOrder looks both objects up at each comparison, and SortPickRecords first sets
 * aside the records whose lookup fails. The other two orders read the objects' 3D parts directly.
 */
#include "world/DrawOrder.h"

#include <algorithm>
#include <cmath>

#include "core/BaseObject.h"
#include "objects/MapObject.h"

namespace {

const CMapObject* FindMapObject(const CBaseManager& objects, int32_t key) {
    // An object of another class gives null too, and so counts as gone.
    return dynamic_cast<const CMapObject*>(objects.FindInstant(key));
}

} // namespace

float ViewDepth(const CMatrix4& view, const CVector& position) {
    return position.x * view.At(2, 0) + position.y * view.At(2, 1) + position.z * view.At(2, 2) +
           view.At(2, 3);
}

bool CPickOrder::operator()(const CPickRecord& a, const CPickRecord& b) const {
    const CMapObject* objectA = FindMapObject(m_objects, a.key);
    const CMapObject* objectB = FindMapObject(m_objects, b.key);
    if (!objectA || !objectB) return false;
    const bool groupA = objectA->GetPickGroup() != 0;
    const bool groupB = objectB->GetPickGroup() != 0;
    if (groupA != groupB) return !groupA;
    const float depthA = ViewDepth(m_view, objectA->m_localPosition);
    const float depthB = ViewDepth(m_view, objectB->m_localPosition);
    // Plain < would make such a depth equal to every other, which breaks the consistent order
    // std::sort needs.
    if (std::isnan(depthA)) return false;
    if (std::isnan(depthB)) return true;
    return depthA < depthB;
}

void SortPickRecords(std::vector<CPickRecord>& records, const CMatrix4& view, const CBaseManager& objects) {
    // CPickOrder answers false for a gone object against anything, so gone records must stay out
    // of the sort.
    const auto gone =
        std::stable_partition(records.begin(), records.end(), [&objects](const CPickRecord& record) {
            return FindMapObject(objects, record.key) != nullptr;
        });
    std::sort(records.begin(), gone, CPickOrder(view, objects));
}

bool RelightComesBefore(const CMapObject* a, const CMapObject* b) {
    const CObject3DSpecific* partA = a->GetSpecificPart();
    const CObject3DSpecific* partB = b->GetSpecificPart();
    // A missing part counts as stamp 0 and so comes after any lit one; stamps 7 and 3 put the 7
    // first.
    const uint32_t stampA = partA ? partA->GetLightingStamp() : 0;
    const uint32_t stampB = partB ? partB->GetLightingStamp() : 0;
    return stampB < stampA;
}

bool BucketComesBefore(const CMapObject* a, const CMapObject* b) {
    if (!a || !b) return false;
    const CObject3DSpecific* partA = a->GetSpecificPart();
    const CObject3DSpecific* partB = b->GetSpecificPart();
    if (!partA || !partB) return false;
    if (partA->GetDrawRecordKey() != partB->GetDrawRecordKey())
        return partA->GetDrawRecordKey() < partB->GetDrawRecordKey();
    if (partA->GetTextureSet() != partB->GetTextureSet())
        return partA->GetTextureSet() < partB->GetTextureSet();
    // Reached only when draw record and texture set both match; the lower object then comes first.
    return a->GetPosition().z < b->GetPosition().z;
}
