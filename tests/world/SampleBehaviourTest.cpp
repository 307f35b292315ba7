#include <gtest/gtest.h>

#include <array>

#include "WorldFixture.h"
#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "core/IsaacRandom.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/MobWriter.h"
#include "support/SampleBehaviours.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// The sample zone with the sample data set's content, its guards with their
// behaviour records, placed in the process's server world (the one the units' AI
// controllers act in).
class SampleBehaviourTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        WriteSampleServerZone(m_dir.Path());
        ASSERT_EQ(world.Create(), 1);
        FillSampleDatabasesOnce();
        FillSampleUnits(GetUnitDatabase());
        CMobFileWriter mob;
        mob.content = SampleMobContent();
        AddSampleGuardBehaviours(mob.content);
        mob.script = SampleMobScript();
        mob.WriteTo(m_dir / "maps" / "sample.mob");
        ASSERT_EQ(world.NewZone("sample.mpr", "sample.mob", "sample"), 1);
        // The units choose their ways by the generator the zone seeded from the clock: seeded
        // alike in every run, the guard's way to the alarm is the same each time.
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        for (const auto& [key, object] : world.GetMapObjects()) {
            auto* unit = AsUnit(object);
            if (!unit || unit->GetModelName() != "guard") continue;
            // Placing does not give a unit its type's record yet: the guards take it here
            // to have a walking pace.
            CMapObjectManager::ApplyPrototype(*unit, "Guard");
            (Logic(unit).FindPatrolMotivation() ? patrol : guard) = unit;
        }
        ASSERT_NE(patrol, nullptr);
        ASSERT_NE(guard, nullptr);
        // The two sides' guards stand within sight of each other: at peace here, so that
        // each keeps to its own record.
        for (CUnit* unit : {patrol, guard}) unit->SetEnemySides(0);
        world.GetRelations().SetRelation(1, 2, CRelationTable::kNeutral, true);
        world.GetRelations().SetRelation(2, 1, CRelationTable::kNeutral, true);
    }
    static CUnitLogic& Logic(CUnit* unit) { return unit->GetServer()->GetLogic(); }
    static const CGuardMotivation* Guarding(CUnit* unit) {
        return static_cast<const CGuardMotivation*>(Logic(unit).FindMotivation(CMotivation::kGuard));
    }
    void TearDown() override {
        world.Destroy();
        CWorldFixture::TearDown();
    }
    void Tick(int n) {
        for (int i = 0; i < n; ++i) world.StepWorld(false);
    }

    CWorldServer& world = GetWorldServer();
    CUnit* patrol = nullptr;
    CUnit* guard = nullptr;
};

} // namespace

TEST_F(SampleBehaviourTest, GuardsGuardThePatrolWalksAndAGlobalAlarmSwitchesThemToTheirAlarmRecords) {
    const CVector guardHome = guard->GetPosition();
    const CVector patrolStart = patrol->GetPosition();
    ASSERT_NE(Guarding(guard), nullptr);
    EXPECT_LT((Guarding(guard)->GetPoint() - guardHome).Length(), 0.1f) << "the place the map gave it";
    EXPECT_EQ(Logic(guard).GetAlarmLevel(), 2);
    EXPECT_EQ(Logic(guard).GetBehaviourIndex(), 0);

    Tick(120);
    EXPECT_NE(patrol->GetPosition(), patrolStart) << "the patrol walks its route";
    EXPECT_EQ(Logic(patrol).GetCurrentType(), CMotivation::kPatrol);
    const CVector at = guard->GetPosition();
    EXPECT_LE((at - guardHome).Length(), 4.5f) << "the guard stays by its place";

    const CVector alarmPoint{50, 40, 0};
    world.SetGlobalAlarm(2, alarmPoint, true);
    for (CUnit* unit : {guard, patrol}) {
        EXPECT_EQ(Logic(unit).GetBehaviourIndex(), 2);
        ASSERT_NE(Guarding(unit), nullptr);
        EXPECT_EQ(Guarding(unit)->GetPoint(), alarmPoint);
        EXPECT_TRUE(Logic(unit).GetStayActive());
        EXPECT_EQ(Logic(unit).FindPatrolMotivation(), nullptr);
    }
    const float before = (guard->GetPosition() - alarmPoint).Length();
    Tick(200);
    EXPECT_LT((guard->GetPosition() - alarmPoint).Length(), before) << "the guard heads for the alarm";
}
