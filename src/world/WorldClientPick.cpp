/*
 * Turns screen positions into world objects and ground points, and keeps the list of selected
 * objects. A pick filters m_pickList into m_pickResults, sorts the hits and leaves m_pickCursor on
 * the first one that still resolves; the "next" calls then walk on from there, so they depend on
 * the latest pick. Hits and selection are held as keys and looked up again at each use, which lets
 * objects that have since gone be skipped. The ground functions share one solver that intersects
 * the view ray with a height function.
 */
#include <algorithm>
#include <cmath>

#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "render/Terrain.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "world/WorldClient.h"

namespace {

constexpr float kGroundTolerance = 0.01f;
// Applies to each of the two search loops separately, so one query may sample the ground up to 200
// times after its starting guess.
constexpr int kSearchSteps = 100;

} // namespace

// Moves the cursor past keys that no longer resolve to a CMapObject, so repeated calls return the
// same object while it exists. Without an object manager nothing resolves and the cursor runs to
// the end.
CMapObject* CWorldClient::CurrentPick() {
    CMapObjectManager* objects = GetMapObjectManager();
    for (; m_pickCursor < m_pickResults.size(); ++m_pickCursor) {
        if (auto* object =
                objects ? dynamic_cast<CMapObject*>(objects->FindInstant(m_pickResults[m_pickCursor].key))
                        : nullptr)
            return object;
    }
    return nullptr;
}

CMapObject* CWorldClient::Pick(int32_t x, int32_t y, bool precise) {
    // Cleared before any early return, so a failed pick leaves nothing for PickNext to continue
    // from.
    m_pickResults.clear();
    m_pickCursor = 0;
    CMapObjectManager* objects = GetMapObjectManager();
    if (!objects) return nullptr;
    for (const CPickRecord& record : m_pickList) {
        if (!RectHolds(record.rect, x, y)) continue;
        auto* object = dynamic_cast<CMapObject*>(objects->FindInstant(record.key));
        if (!object) continue;
        const bool hit = precise ? object->HitTestFigures(x, y) != 0 : object->HitTestPoint(x, y) != 0;
        if (hit) m_pickResults.push_back(record);
    }
    if (m_pickResults.empty()) return nullptr;
    CTransformLibrary* library = GetVisualizator() ? GetVisualizator()->GetTransformLibrary() : nullptr;
    const CMatrix4* view = library ? library->GetTop(kViewStack) : nullptr;
    SortPickRecords(m_pickResults, view ? *view : CMatrix4{}, *objects);
    return CurrentPick();
}

CMapObject* CWorldClient::PickObjectAt(int32_t x, int32_t y) {
    return Pick(x, y, true);
}

CMapObject* CWorldClient::PickObjectCoarse(int32_t x, int32_t y) {
    return Pick(x, y, false);
}

// The coarse pass replaces the empty precise results, so a following PickNext walks the coarse
// hits.
CMapObject* CWorldClient::PickObject(int32_t x, int32_t y) {
    if (CMapObject* object = PickObjectAt(x, y)) return object;
    return PickObjectCoarse(x, y);
}

CMapObject* CWorldClient::PickNext() {
    if (m_pickCursor >= m_pickResults.size()) return nullptr;
    ++m_pickCursor;
    return CurrentPick();
}

CUnit* CWorldClient::UnitFromCurrentPick() {
    // Starts at the current hit, not after it, so a unit already under the cursor is returned.
    for (CMapObject* object = CurrentPick(); object; object = PickNext()) {
        if (object->GetClassId() == CUnit::kClassId) return static_cast<CUnit*>(object);
    }
    return nullptr;
}

CUnit* CWorldClient::PickUnitAt(int32_t x, int32_t y) {
    PickObjectAt(x, y);
    return UnitFromCurrentPick();
}

CUnit* CWorldClient::PickUnitCoarse(int32_t x, int32_t y) {
    PickObjectCoarse(x, y);
    return UnitFromCurrentPick();
}

// Falls back to the coarse test even when the precise one hit objects, as long as none of them was
// a unit.
CUnit* CWorldClient::PickUnit(int32_t x, int32_t y) {
    if (CUnit* unit = PickUnitAt(x, y)) return unit;
    return PickUnitCoarse(x, y);
}

CUnit* CWorldClient::PickNextUnit() {
    // Stepping first is essential: UnitFromCurrentPick would otherwise return the same unit again.
    if (!PickNext()) return nullptr;
    return UnitFromCurrentPick();
}

void CWorldClient::SelectObject(CMapObject* object) {
    if (!object) return;
    object->UpdateWorldBounds();
    if (!(object->GetFlags() & ObjectFlag::kSelected)) {
        if (!(object->GetFlags() & ObjectFlag::kBoxHighlighted)) object->SetSelected(true);
        object->SetFlags(object->GetFlags() | ObjectFlag::kSelected);
        object->SetHighlight(true);
    }
    // Keeps keys unique in m_selection, even when an already selected object is passed again.
    if (std::find(m_selection.begin(), m_selection.end(), object->GetKey()) == m_selection.end())
        m_selection.push_back(object->GetKey());
}

void CWorldClient::SelectObject(int32_t key) {
    CMapObjectManager* objects = GetMapObjectManager();
    SelectObject(objects ? dynamic_cast<CMapObject*>(objects->FindInstant(key)) : nullptr);
}

namespace {

void Unhighlight(CMapObject& object) {
    if (!(object.GetFlags() & ObjectFlag::kSelected)) return;
    object.SetFlags(object.GetFlags() & ~(ObjectFlag::kSelected | ObjectFlag::kBoxHighlighted));
    object.SetSelected(false);
    object.SetHighlight(false);
}

} // namespace

// A null object means "deselect everything", unlike SelectObject, where null does nothing.
void CWorldClient::DeselectObject(CMapObject* object) {
    if (object) {
        std::erase(m_selection, object->GetKey());
        Unhighlight(*object);
        return;
    }
    CMapObjectManager* objects = GetMapObjectManager();
    for (int32_t key : m_selection) {
        if (auto* selected = objects ? dynamic_cast<CMapObject*>(objects->FindInstant(key)) : nullptr)
            Unhighlight(*selected);
    }
    m_selection.clear();
}

void CWorldClient::DeselectObject(int32_t key) {
    CMapObjectManager* objects = GetMapObjectManager();
    // An unresolved key must not be forwarded as null, since that would clear the whole selection;
    // only the key itself is dropped.
    if (auto* object = objects ? dynamic_cast<CMapObject*>(objects->FindInstant(key)) : nullptr)
        DeselectObject(object);
    else
        std::erase(m_selection, key);
}

// Appends to out without clearing it, in m_pickList order, and leaves the current pick results
// alone.
void CWorldClient::CollectObjectsInRect(const platform::SRect& rect, std::vector<CMapObject*>& out) {
    CMapObjectManager* objects = GetMapObjectManager();
    if (!objects) return;
    for (const CPickRecord& record : m_pickList) {
        auto* object = dynamic_cast<CMapObject*>(objects->FindInstant(record.key));
        if (object && object->HitTestRect(rect)) out.push_back(object);
    }
}

template <class Ground> CVector CWorldClient::ScreenToSurface(float x, float y, Ground ground) {
    CTransformLibrary* library = GetVisualizator() ? GetVisualizator()->GetTransformLibrary() : nullptr;
    const CMatrix4* view = library ? library->GetTop(kViewStack) : nullptr;
    if (!view || !m_terrain) return {};
    // The screen transform with the view on top; pushed for the computation only.
    if (!library->PushMatrix(*view, CTransformLibrary::kStackScreen)) return {};
    // Copied by value because the matrix is popped on the next line.
    const CMatrix4 m = *library->GetTop(CTransformLibrary::kStackScreen);
    library->PopMatrix(CTransformLibrary::kStackScreen);

    // sx·w = row0·p and sy·w = row1·p, solved for x and y as functions of z.
    const auto coefficient = [&m](int row, float screen, int column) {
        return m.At(row, column) - screen * m.At(3, column);
    };
    const float a1 = coefficient(0, x, 0), b1 = coefficient(0, x, 1), c1 = coefficient(0, x, 2),
                d1 = coefficient(0, x, 3);
    const float a2 = coefficient(1, y, 0), b2 = coefficient(1, y, 1), c2 = coefficient(1, y, 2),
                d2 = coefficient(1, y, 3);
    // Zero means the ray fixes no single x and y for a given z, as when it runs level with the
    // ground plane.
    const float determinant = a1 * b2 - a2 * b1;
    if (determinant == 0 || !std::isfinite(determinant)) return {};
    // a1·X + b1·Y = −(c1·z + d1), a2·X + b2·Y = −(c2·z + d2).
    const float xa = (-d1 * b2 + d2 * b1) / determinant, xb = (-c1 * b2 + c2 * b1) / determinant;
    const float ya = (-a1 * d2 + a2 * d1) / determinant, yb = (-a1 * c2 + a2 * c1) / determinant;
    const auto rayX = [&](float z) { return xa + xb * z; };
    const auto rayY = [&](float z) { return ya + yb * z; };
    // Negative coordinates are clamped to 0 before sampling, and the returned point is clamped the
    // same way.
    const auto groundAt = [&](float z) { return ground(std::max(rayX(z), 0.0f), std::max(rayY(z), 0.0f)); };

    const float h = m_terrain->GetMaxHeight() / 2;
    float z = (h + groundAt(h)) / 2;
    float w = z;
    bool converged = false;
    // Fixed-point search: take the ground height under the ray at z as the next z, until both
    // agree within the tolerance.
    for (int step = 0; step < kSearchSteps && !converged; ++step) {
        w = groundAt(z);
        if (std::fabs(w - z) <= kGroundTolerance)
            converged = true;
        else
            z = w;
    }
    // Reached without convergence when the first loop diverges or swings between heights.
    // Averaging damps that: if z = 10 samples 4 and z = 4 samples 10, the first loop alternates
    // forever, while this one tries (4 + 10) / 2 = 7. If this fails too, the last estimate is
    // returned.
    for (int step = 0; step < kSearchSteps && !converged; ++step) {
        w = groundAt(z);
        if (std::fabs(w - z) <= kGroundTolerance)
            converged = true;
        else
            z = (w + z) / 2;
    }
    return {std::max(rayX(z), 0.0f), std::max(rayY(z), 0.0f), w};
}

CVector CWorldClient::ScreenToGround(float x, float y) {
    return ScreenToSurface(x, y, [this](float gx, float gy) { return GetGroundHeightWithBridges(gx, gy); });
}

CVector CWorldClient::ScreenToTerrain(float x, float y) {
    // m_terrain needs no check here, because ScreenToSurface returns before calling the lambda
    // when it is null.
    return ScreenToSurface(x, y, [this](float gx, float gy) { return m_terrain->GetHeight(gx, gy, 0); });
}
