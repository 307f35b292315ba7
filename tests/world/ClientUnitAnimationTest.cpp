// The sample zone's guards as the client world shows them: unit client parts that
// play the stance the server's action asks for and advance with the drawing time.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/BaseObject.h"
#include "core/IsaacRandom.h"
#include "figures/Animation.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/UnitClient.h"
#include "platform/GfxDevice.h"
#include "render/Camera.h"
#include "support/DrawnZone.h"
#include "world/BaseWorld.h"
#include "world/WorldClient.h"

using namespace platform;

namespace {

class ClientUnitAnimationTest : public testing::Test {
protected:
    void SetUp() override {
        CDrawnZone::SOptions options;
        options.sampleContent = true;
        drawn = std::make_unique<CDrawnZone>(options);
        ASSERT_EQ(drawn->Error(), "");
        // The guards choose what they do by the generator the zone seeded from the clock:
        // seeded alike in every run, a guard is never now and then left standing in a
        // walk's pose, whose clock runs only while it moves.
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
    }
    std::vector<CUnit*> Guards() {
        std::vector<CUnit*> guards;
        CInstantIterator it;
        for (CBaseObject* object = it.First(drawn->Client().GetMapObjectManager()); object;
             object = it.Next())
            if (object->GetClassId() == CUnit::kClassId &&
                object->GetCreationKey() == CMapObjectManager::kHuman && !IsNameObjectKey(object->GetKey()))
                guards.push_back(static_cast<CUnit*>(object));
        return guards;
    }
    void Look(const CVector& at) {
        CCamera& camera = drawn->Camera();
        camera.SetFreeView(false);
        camera.SetTarget(at);
        for (int step = 0; step < 40; ++step) camera.Update(1);
    }

    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CDrawnZone> drawn;
};

} // namespace

TEST_F(ClientUnitAnimationTest, GuardsPlayTheirStancesAndAdvanceAsTheyAreDrawn) {
    drawn->Run(5);
    const std::vector<CUnit*> guards = Guards();
    ASSERT_GE(guards.size(), 2u);
    std::vector<float> starts;
    for (CUnit* guard : guards) {
        SCOPED_TRACE(guard->GetKey());
        ASSERT_NE(dynamic_cast<CUnitClientSpecific*>(guard->GetUnitPart()), nullptr);
        ASSERT_NE(guard->GetAnimationSystem(), nullptr);
        EXPECT_NE(guard->GetAnimationSystem()->GetCurrentEntry(), nullptr) << "an action is playing";
        starts.push_back(guard->GetAnimationSystem()->GetTime());
    }
    Look(guards.back()->GetPosition());
    for (int frame = 0; frame < 40; ++frame) {
        drawn->Run(1);
        ASSERT_TRUE(drawn->Frame());
    }
    for (size_t i = 0; i < guards.size(); ++i) {
        SCOPED_TRACE(guards[i]->GetKey());
        EXPECT_NE(guards[i]->GetAnimationSystem()->GetTime(), starts[i]) << "the animation moves on";
    }
    EXPECT_TRUE(guards.back()->GetFlags() & ObjectFlag::kDrawn);
}
