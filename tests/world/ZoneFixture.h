#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "core/IsaacRandom.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "support/MobWriter.h"
#include "support/TerrainWriter.h"
#include "world/WorldServer.h"

// A server world that records the spells it is asked to cast.
class CCastRecordingWorld : public CWorldServer {
public:
    void CastSpell(CBaseObject* /*spell*/, CBaseObject* caster, const CVector& casterPoint,
                   CBaseObject* target, const CVector& /*targetPoint*/, int32_t /*extra*/) override {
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
        world.Destroy();
        CWorldFixture::TearDown();
    }

    std::filesystem::path Maps() const { return m_dir / "maps"; }
    void WriteGraph(int32_t width, int32_t height) {
        WriteFileBytes(Maps() / "sample.grp", MakeGraphBytes(width, height));
    }
    int LoadSample() { return world.NewZone("sample.mpr", "sample.mob", "sample"); }

    CMapObject* Create(CMobRecord& record) {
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
