/*
 * Turns part boxes into flat deck rectangles and finds the decks under a point. AddPartDecks
 * records a box face that points up enough as a corner, two unit edges and a normal; DeckHeightAt
 * meets one such record with the vertical line through a point, and the queries go through the
 * list with it. Records are fixed in world space, so a part that moves needs RemoveDecks with its
 * key and then AddPartDecks again.
 */
#include "world/BridgeManager.h"

#include <array>

#include "objects/MapObject.h"

int CBridgeManager::Create() {
    m_records.clear();
    return 1;
}

void CBridgeManager::Destroy() {
    m_records.clear();
}

void CBridgeManager::AddPartDecks(int32_t key, const CPartBox& bounds, const CVector& position,
                                  const CQuaternion& rotation) {
    const CVector base = bounds.offset + bounds.centre;
    const CVector& lo = bounds.boxMin;
    const CVector& hi = bounds.boxMax;
    // The box limits are relative to base: a corner is built in part space, then rotated, then
    // moved.
    auto corner = [&](bool x, bool y, bool z) {
        return position + Rotate(rotation, base + CVector{x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z});
    };
    // Each face: its outward normal, corner A and the two corners next to A.
    struct CFace {
        CVector normal;
        std::array<bool, 3> a, b, c;
    };
    // Corner flags pick the high (true) or low limit on x, y and z; b and c each differ from a in
    // one flag, so they span the face's two sides.
    static const std::array<CFace, 6> kFaces{{
        {{1, 0, 0}, {true, false, false}, {true, true, false}, {true, false, true}},
        {{-1, 0, 0}, {false, false, false}, {false, true, false}, {false, false, true}},
        {{0, 1, 0}, {false, true, false}, {true, true, false}, {false, true, true}},
        {{0, -1, 0}, {false, false, false}, {true, false, false}, {false, false, true}},
        {{0, 0, 1}, {false, false, true}, {true, false, true}, {false, true, true}},
        {{0, 0, -1}, {false, false, false}, {true, false, false}, {false, true, false}},
    }};
    const CVector centre = position + Rotate(rotation, base);
    for (const CFace& face : kFaces) {
        const CVector normal = Rotate(rotation, face.normal);
        // The negated test also drops a normal that is not a number. With a unit rotation at most
        // one face passes, as two perpendicular normals cannot both have z of 0.8; a box tilted by
        // 45 degrees about x gives none.
        if (!(normal.z >= kMinDeckNormalZ)) continue;
        const CVector a = corner(face.a[0], face.a[1], face.a[2]);
        const CVector ab = corner(face.b[0], face.b[1], face.b[2]) - a;
        const CVector ac = corner(face.c[0], face.c[1], face.c[2]) - a;
        CBridgeRecord record;
        record.key = key;
        record.centre = centre;
        record.radius = bounds.radius;
        record.origin = a;
        record.lengthU = ab.Length();
        record.lengthV = ac.Length();
        // A flat box has no extent along one side; such a face covers nothing.
        if (!(record.lengthU > 0) || !(record.lengthV > 0)) continue;
        record.u = ab * (1.0f / record.lengthU);
        record.v = ac * (1.0f / record.lengthV);
        record.normal = normal;
        m_records.push_front(record);
    }
}

void CBridgeManager::RemoveDecks(int32_t key) {
    m_records.remove_if([key](const CBridgeRecord& record) { return record.key == key; });
}

bool CBridgeManager::DeckHeightAt(const CBridgeRecord& record, float x, float y, float margin,
                                  float& height) {
    const float cx = x - record.centre.x;
    const float cy = y - record.centre.y;
    // A cheap horizontal rejection before the face test. The margin does not widen this circle.
    if (!(cx * cx + cy * cy <= record.radius * record.radius)) return false;
    const float ox = x - record.origin.x;
    const float oy = y - record.origin.y;
    // Height above the origin corner at which the face's plane passes the point; recorded normals
    // have z of at least 0.8, so the division holds. With normal (-0.6, 0, 0.8) and ox 4, dz is 3;
    // along u = (0.8, 0, 0.6), s is then 5 and the height origin.z + 3.
    const float dz = -(oy * record.normal.y + ox * record.normal.x) / record.normal.z;
    const float s = oy * record.u.y + ox * record.u.x + dz * record.u.z;
    const float t = oy * record.v.y + ox * record.v.x + dz * record.v.z;
    if (!(s >= -margin && t >= -margin && s <= record.lengthU + margin && t <= record.lengthV + margin))
        return false;
    height = record.origin.z + record.u.z * s + record.v.z * t;
    return true;
}

float CBridgeManager::GetSurfaceHeight(const CVector& point, float height) const {
    float result = height;
    for (const CBridgeRecord& record : m_records) {
        float deck;
        if (DeckHeightAt(record, point.x, point.y, 0.5f, deck) && deck > result) result = deck;
    }
    return result;
}

bool CBridgeManager::IsOverDeck(float x, float y) const {
    for (const CBridgeRecord& record : m_records) {
        float deck;
        // Any deck counts whatever its height, and the margin is tighter than the 0.5 of the
        // height queries.
        if (DeckHeightAt(record, x, y, 0.1f, deck)) return true;
    }
    return false;
}

void CBridgeManager::GetDeckUnder(float x, float y, float& height, CVector& normal) const {
    height = 0;
    normal = {0, 0, 1};
    for (const CBridgeRecord& record : m_records) {
        float deck;
        // The strict comparison lets the newest of equally high decks win. With no deck above 0,
        // the height stays 0 and the normal straight up.
        if (DeckHeightAt(record, x, y, 0.5f, deck) && deck > height) {
            height = deck;
            normal = record.normal;
        }
    }
}
