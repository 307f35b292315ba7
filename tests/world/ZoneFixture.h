/*
 * Sets up a temporary sample zone and a server world for tests to load, fill and save. SetUp
 * writes the zone files and creates the world but loads nothing, so a test calls LoadSample before
 * it relies on a map; the record helpers then fill in map-object records that Create turns into
 * live objects. The world records requested casts in a list, and a free function flattens part of
 * the path-search graph so that two moments can be compared.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "ai/AIMap.h"
#include "core/IsaacRandom.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "support/MobWriter.h"
#include "support/TerrainWriter.h"
#include "world/WorldServer.h"

// Every edge and representative of the sectors first..end − 1 (columns and rows), all classes.
inline std::vector<int32_t> SectorGraphAround(const CAIPathSearch& search, int32_t first, int32_t end) {
    // The order is fixed: class, row, column, then the representative followed by its eight edges.
    // Two results can be compared only when taken with the same bounds; 5 to 10 gives 25 sectors
    // of 9 values, 225 for each class.
    std::vector<int32_t> values;
    for (int32_t c = 0; c < CAIPathSearch::kClasses; ++c)
        for (int32_t row = first; row < end; ++row)
            for (int32_t column = first; column < end; ++column) {
                values.push_back(search.GetRepresentative(c, column, row));
                for (int32_t direction = 1; direction <= 8; ++direction)
                    values.push_back(search.GetEdge(c, column, row, direction));
            }
    return values;
}

// The sample's gate at (30, 30), made closed, its shape reaching the path-search graph.
inline CMobLeverRecord ClosedGateRecord(int32_t key) {
    CMobLeverRecord record;
    record.key = key;
    record.creationKey = CMapObjectManager::kLever;
    record.position = {30, 30, 0};
    record.modelName = "gate";
    record.stateCount = 2;
    // State 1 and the second morph value 1 together make the gate closed from its creation, with
    // no later SetState call.
    record.state = 1;
    record.sectorGraph = 1;
    record.morph = {0.5f, 1.0f, 0.5f};
    return record;
}

// A server world that records the spells it is asked to cast.
class CCastRecordingWorld : public CWorldServer {
public:
    void CastSpell(CBaseObject* /*spell*/, CBaseObject* caster, const CVector& casterPoint,
                   CBaseObject* target, const CVector& /*targetPoint*/, int32_t /*extra*/) override {
        // The base method is not called, so a request leaves nothing but this entry.
        casts.push_back({caster, target, casterPoint});
    }
    struct SCast {
        CBaseObject* caster;
        CBaseObject* target;
        CVector point;
    };
    std::vector<SCast> casts;
};

// The sample zone under a temporary work folder: "maps/sample.mpr" (4 × 4 terrain
// sectors), its "sample.grp" (32 × 32 graph sectors) and "sample.mob".
class CZoneFixture : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        WriteSampleServerZone(m_dir.Path());
        ASSERT_EQ(world.Create(), 1);
    }
    void TearDown() override {
        // The world goes first, while the base fixture it was set up on still stands.
        world.Destroy();
        CWorldFixture::TearDown();
    }

    std::filesystem::path Maps() const { return m_dir / "maps"; }
    void WriteGraph(int32_t width, int32_t height) {
        WriteFileBytes(Maps() / "sample.grp", MakeGraphBytes(width, height));
    }
    int LoadSample() { return world.NewZone("sample.mpr", "sample.mob", "sample"); }

    CMapObject* Create(CMobRecord& record) {
        // Null comes back both for a key that finds nothing and for an object that is not a
        // CMapObject, so callers check the result.
        return dynamic_cast<CMapObject*>(world.FindObject(world.CreateMapObject(record)));
    }
    static CMobObjectRecord ObjectRecord(int32_t kind, int32_t creationKey, int32_t key,
                                         CVector at = {10, 10, 0}) {
        CMobObjectRecord record(kind);
        record.creationKey = creationKey;
        record.key = key;
        record.position = at;
        return record;
    }
    static CMobUnitRecord UnitRecord(int32_t key, CVector at = {12, 12, 0}) {
        CMobUnitRecord record;
        record.creationKey = CMapObjectManager::kMonster;
        record.key = key;
        record.position = at;
        return record;
    }

    CCastRecordingWorld world;
};
