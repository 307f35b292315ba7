#pragma once

#include <cstdint>
#include <list>

#include "core/BaseObject.h"
#include "core/Math.h"

struct CPartBox;

// One walkable face cut from a body part's box.
struct CBridgeRecord {
    int32_t key = 0;
    CVector centre;
    float radius = 0;
    CVector origin;
    CVector u;
    CVector v;
    CVector normal;
    float lengthU = 0;
    float lengthV = 0;
};

// The deck surfaces of walkable building and lever parts, for height queries that
// take the highest deck under a point.
class CBridgeManager : public CBaseObject {
public:
    // Faces whose world normal points up at least this much are decks.
    static constexpr float kMinDeckNormalZ = 0.8f;

    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CBridgeManager"; }
    int GetClassId() const override { return 52; }

    void AddPartDecks(int32_t key, const CPartBox& bounds, const CVector& position,
                      const CQuaternion& rotation);
    void RemoveDecks(int32_t key);
    void RemoveAll() { m_records.clear(); }
    // The highest deck height under the point, or height when no deck is higher.
    float GetSurfaceHeight(const CVector& point, float height) const;
    bool IsOverDeck(float x, float y) const;
    // The highest deck height above 0 under the point and that deck's normal.
    void GetDeckUnder(float x, float y, float& height, CVector& normal) const;

    const std::list<CBridgeRecord>& GetRecords() const { return m_records; }

private:
    // The deck height at (x, y) when the point lies on the face within the margin.
    static bool DeckHeightAt(const CBridgeRecord& record, float x, float y, float margin, float& height);

    std::list<CBridgeRecord> m_records; // newest first
};
