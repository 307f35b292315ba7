#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/Math.h"
#include "platform/GfxDevice.h"

class CBaseManager;
class CMapObject;

// One pickable object drawn in the last frame: its class, key and screen rectangle.
struct CPickRecord {
    int32_t classId = 0;
    int32_t key = 0;
    platform::SRect rect;
};

// The object's depth along the view: row 2 of the view matrix applied to its local
// position.
float ViewDepth(const CMatrix4& view, const CVector& position);

// Pick order: objects of pick group 0 before the others, then the smaller view depth
// first; a depth that is not a number comes after every number.
class CPickOrder {
public:
    CPickOrder(const CMatrix4& view, const CBaseManager& objects) : m_view(view), m_objects(objects) {}
    // False when either record's object is gone.
    bool operator()(const CPickRecord& a, const CPickRecord& b) const;

private:
    const CMatrix4& m_view;
    const CBaseManager& m_objects;
};

// Sorts the records in pick order. Records whose objects are gone cannot be ordered,
// so they are moved behind the others and left unsorted there.
void SortPickRecords(std::vector<CPickRecord>& records, const CMatrix4& view, const CBaseManager& objects);

// Relight order: the object whose 3D part was lit most recently first.
bool RelightComesBefore(const CMapObject* a, const CMapObject* b);

// Bucket order: by draw record, then texture set, then height; false when either
// object or its 3D part is missing.
bool BucketComesBefore(const CMapObject* a, const CMapObject* b);

// Whether the point lies in the rectangle: left and top inclusive, right and bottom not.
inline bool RectHolds(const platform::SRect& rect, int32_t x, int32_t y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}
