// Point lights and particle sources in a client world without a zone (ground at 0):
// lights made, moved and relit, sources placed on carriers, caught up, flown and ended.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Particle.h"
#include "effects/PrintsDatabase.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "render/Light.h"
#include "script/ScriptValues.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

// Base of the tests here. Effects and trees come from the world's own managers, and the tests work
// with raw pointers to them that stay valid because held keeps a reference to each.
class EffectSourceTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        // The global generator is cleared and seeded with the same material before the world
        // exists, so whatever the world and its effects draw from it starts from the same state in
        // each test.
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        ASSERT_EQ(world.Create(), 1);
        effects = world.GetEffectManager();
        ASSERT_NE(effects, nullptr);
    }
    void TearDown() override {
        // References go first, while the world and its managers still exist. Objects released
        // after Destroy would be given back to managers that are already gone.
        held.clear();
        world.Destroy();
        CWorldFixture::TearDown();
    }

    // The class id picks what the manager builds, and the cast relies on that id belonging to T.
    // The caller gets a plain pointer and must not use it after held is cleared.
    template <class T> T* Make() {
        auto* effect = static_cast<T*>(effects->NewInstant(T::kClassId));
        held.emplace_back(effect);
        return effect;
    }
    // A client copy of the server's state, decoded as sub-packet 80 does.
    template <class T> T* Receive(const std::function<void(T&)>& fill) {
        T* server = Make<T>();
        fill(*server);
        server->Encode();
        T* client = Make<T>();
        CMessageStream in(server->GetDeltaSlot().GetBitsA().Bytes());
        EXPECT_EQ(client->Decode(0, in), 1);
        return client;
    }
    // The key is the number a source later passes to SetCarrierId to name this tree as its
    // carrier.
    CMapObject* AddTree(int32_t key, const CVector& at) {
        auto* tree =
            static_cast<CMapObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, key));
        tree->SetPosition(at);
        held.emplace_back(tree);
        return tree;
    }

    CWorldClient world;
    CEffectManager* effects = nullptr;
    // Declared after world, so it is destroyed before it even when a test stops early.
    std::vector<CObjectRef> held;
};

TEST_F(EffectSourceTest, ALightTakesItsReachAndFlagsFromTheEffect) {
    struct Case {
        float radius;
        float reach;
        bool negative;
    };
    // Radii 10 and -10 both give a reach of 10 and a squared range of 100. The sign only decides
    // whether kLightNegative is set.
    for (const Case c : {Case{10, 10, false}, Case{-10, 10, true}}) {
        auto* effect = Receive<CEffectPointLight>([&](CEffectPointLight& l) {
            l.m_colour[0] = 1.0f;
            l.m_colour[1] = 0.5f;
            l.m_radius = c.radius;
            l.m_lightFlags = 0x840;
            l.SetPosition({4, 5, 1});
        });
        CLight* light = effect->GetLight();
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->Description().range, c.reach);
        EXPECT_EQ(light->GetSquaredRange(), c.reach * c.reach);
        EXPECT_EQ(light->Description().diffuse.g, 0.5f);
        EXPECT_EQ(light->GetFlags() & 0x840u, 0x840u);
        EXPECT_EQ((light->GetFlags() & CEffectPointLight::kLightNegative) != 0, c.negative) << c.radius;
        // No velocity was given, so the moving flag must stay clear. AMovingLightFollowsItsEffect
        // covers the opposite case.
        EXPECT_EQ(light->GetFlags() & CEffectPointLight::kLightMoving, 0u);
        // The sign turns over in an update and the flag follows it.
        effect->m_radius = -effect->m_radius;
        // Start(1) applies changed fields to an effect that already runs. The flags are read
        // through the old light pointer, so the update has to reach that same light object.
        effect->Start(1);
        EXPECT_EQ((light->GetFlags() & CEffectPointLight::kLightNegative) != 0, !c.negative) << c.radius;
    }
}

TEST_F(EffectSourceTest, ASmallChangeOfRadiusMovesTheLightAndALargerOneRemakesIt) {
    auto* effect = Receive<CEffectPointLight>([](CEffectPointLight& l) { l.m_radius = 10; });
    CLight* light = effect->GetLight();
    ASSERT_NE(light, nullptr);
    // A difference of 0.0005 is too small to rebuild the light: its position moves to the new
    // place while the range stays exactly 10. The later step to 10.5 is large enough to change the
    // range.
    effect->m_radius = 10.0005f;
    effect->SetPosition({3, 0, 0});
    effect->Start(1);
    EXPECT_EQ(light->Description().range, 10.0f) << "moved only: the reach stays";
    EXPECT_EQ(light->m_localPosition, (CVector{3, 0, 0}));
    effect->m_radius = 10.5f;
    effect->Start(1);
    EXPECT_EQ(light->Description().range, 10.5f) << "removed and added with the new reach";
    EXPECT_EQ(light->GetSquaredRange(), 10.5f * 10.5f);
    // The effect's release gives the light back.
    CObjectRef watch(light);
    const int32_t references = light->GetRefCount();
    held.clear();
    EXPECT_EQ(light->GetRefCount(), references - 1);
}

TEST_F(EffectSourceTest, AMovingLightFollowsItsEffect) {
    auto* effect = Receive<CEffectPointLight>([](CEffectPointLight& l) {
        l.m_radius = 5;
        l.SetVelocity({0.5f, 0, 0});
    });
    CLight* light = effect->GetLight();
    ASSERT_NE(light, nullptr);
    EXPECT_NE(light->GetFlags() & CEffectPointLight::kLightMoving, 0u);
    // The clock moves on before each Segment, one tick at a time. Twenty ticks at 0.5 a tick bring
    // the effect to x = 10, and the light must end at the same x.
    for (int32_t tick = 1; tick <= 20; ++tick) {
        world.SetTickCounter(tick);
        EXPECT_EQ(effect->Segment(), 1);
    }
    EXPECT_NEAR(light->m_localPosition.x, effect->GetPosition().x, 1e-5f);
    EXPECT_NEAR(effect->GetPosition().x, 10.0f, 0.01f);
}

TEST_F(EffectSourceTest, ASourceOnACarrierIsPlacedForReceiversThatSeeTheCarrier) {
    CMapObject* carrier = AddTree(500, {30, 40, 0});
    auto* source = Make<CEffectParticle>();
    source->m_kind = 8200;
    source->SetPosition({1, 2, 3});
    // Each group stands for what one receiver can see. With the carrier at (30, 40, 0) and the
    // source at (1, 2, 3), a receiver that sees the carrier gets the sum (31, 42, 3). One that
    // does not gets a place a million units away. An id the world cannot find counts as no
    // carrier, so the source's own position is sent.
    CObjectGroup sees, blind;
    sees.Add(carrier);
    EXPECT_EQ(source->GetSendPosition(blind), (CVector{1, 2, 3})) << "no carrier";
    source->SetCarrierId(500);
    EXPECT_EQ(source->GetSendPosition(sees), (CVector{31, 42, 3}));
    EXPECT_EQ(source->GetSendPosition(blind), (CVector{-1000000, -1000000, 0}));
    source->SetCarrierId(501);
    EXPECT_EQ(source->GetSendPosition(blind), (CVector{1, 2, 3})) << "a carrier the world lacks";
}

TEST_F(EffectSourceTest, TimedKindsEndAfterTheirLifetime) {
    struct Case {
        int32_t kind;
        int32_t lifetime; // 0: until removed
    };
    for (const Case c : {Case{8217, 120}, Case{8194, 60}, Case{8259, 60}, Case{8200, 0}, Case{8231, 0}}) {
        EXPECT_EQ(CEffectParticle::GetLifetime(c.kind), c.lifetime) << c.kind;
        auto* source = Make<CEffectParticle>();
        source->m_kind = c.kind;
        source->SetCreationTick(1000);
        // The last tick of the lifetime still counts. Kind 8217, made at 1000 with 120 ticks,
        // returns 1 at 1120 and 0 at 1121. Kinds with lifetime 0 are tried at 6000 and 6001 and
        // must go on at both.
        world.SetTickCounter(1000 + (c.lifetime ? c.lifetime : 5000));
        EXPECT_EQ(source->Segment(), 1) << c.kind;
        world.SetTickCounter(world.GetTickCounter() + 1);
        EXPECT_EQ(source->Segment(), c.lifetime ? 0 : 1) << c.kind;
    }
}

TEST_F(EffectSourceTest, ASourceReceivedLateCatchesUpWithinItsBounds) {
    struct Case {
        int32_t kind;
        int32_t elapsed;
        int32_t steps;
    };
    // The expected steps are the elapsed ticks, cut to a bound for the kind, less one, and not
    // below zero. The bound is 30 for 8200, 60 for 8198 and 120 for 8217: 200 elapsed ticks give
    // 29 for 8200, and 10 give 9. An elapsed time of -50 is a creation tick ahead of the client's
    // clock and gives no steps.
    const Case cases[] = {
        {8200, 200, 29}, {8200, 10, 9},  {8200, 0, 0},     {8200, -50, 0},
        {8198, 200, 59}, {8217, 90, 89}, {8217, 500, 119},
    };
    for (const Case& c : cases) {
        // The clock must be set before Receive, because the catching up is done by the time
        // Receive returns.
        world.SetTickCounter(5000);
        auto* source = Receive<CEffectParticle>([&](CEffectParticle& p) {
            p.m_kind = c.kind;
            p.SetCreationTick(5000 - c.elapsed);
        });
        CParticle* particle = source->GetParticle();
        ASSERT_NE(particle, nullptr) << c.kind;
        EXPECT_EQ(particle->GetSegmentCount(), c.steps) << c.kind << " after " << c.elapsed;
    }
}

TEST_F(EffectSourceTest, TheParticleSystemTakesTheSourcesPlaceScaleAndArea) {
    auto* source = Receive<CEffectParticle>([](CEffectParticle& p) {
        p.m_kind = 8200;
        p.SetScale(2.0f);
        p.SetParams(3.0f, 0.5f);
        p.SetPosition({6, 7, 0});
    });
    CParticle* particle = source->GetParticle();
    ASSERT_NE(particle, nullptr);
    EXPECT_EQ(particle->GetKind(), 8200);
    EXPECT_FLOAT_EQ(particle->m_scale, 2.0f);
    EXPECT_EQ(particle->m_areaHalfWidth, 3.0f);
    EXPECT_EQ(particle->m_areaHalfDepth, 0.5f);
    EXPECT_NEAR(particle->m_localPosition.x, 6.0f, 0.01f);
    // An update rescales the same system instead of making another.
    source->SetScale(0.5f);
    source->Start(1);
    EXPECT_EQ(source->GetParticle(), particle);
    EXPECT_FLOAT_EQ(particle->m_scale, 0.5f);
    // A carrier of the world takes the system along; without one it stays where it was.
    CMapObject* carrier = AddTree(600, {20, 0, 0});
    source->SetCarrierId(600);
    source->Start(1);
    EXPECT_EQ(particle->GetCarrier(), carrier);
    // An id of -1 names no carrier. The system must then stand at the source's own x of 6, not at
    // the 26 that adding the tree's 20 would give.
    source->SetCarrierId(-1);
    source->Start(1);
    EXPECT_EQ(particle->GetCarrier(), nullptr);
    EXPECT_NEAR(particle->m_localPosition.x, 6.0f, 0.01f);
}

TEST_F(EffectSourceTest, ACloudReceivedWithAHugeScaleFillsWithinItsShareOfThePool) {
    for (const int32_t kind : {8199, 8200}) {
        auto* source = Receive<CEffectParticle>([&](CEffectParticle& p) {
            p.m_kind = kind;
            // The square of 1e19 is 1e38, still a finite float but far beyond any 32-bit count, so
            // a number of particles worked out from such an area has to be bounded before it is
            // used.
            p.SetScale(1e19f);
            p.SetPosition({6, 7, 0});
        });
        CParticle* cloud = source->GetParticle();
        ASSERT_NE(cloud, nullptr) << kind;
        EXPECT_GT(cloud->m_scale, 1e18f) << kind << ": the scale as the delta coder carries it";
        // The cloud may need some ticks before its first particle lives, so it is run until one
        // does, for at most 64 ticks.
        for (int tick = 0; tick < 64 && cloud->GetLiveCount() == 0; ++tick) cloud->Segment();
        EXPECT_GT(cloud->GetLiveCount(), 0u) << kind;
        EXPECT_LE(cloud->GetLiveCount(), static_cast<size_t>(CParticle::kMostParticles)) << kind;
        CParticleManager* particles = cloud->GetParticleManager();
        ASSERT_NE(particles, nullptr);
        EXPECT_LE(particles->GetParticleRecordCount(), 2u * CParticle::kMostParticles) << kind;
        // Other effects still get their particles.
        CParticle* smoke = particles->CreateParticle(8197);
        ASSERT_NE(smoke, nullptr);
        // Five ticks must leave more than five live particles, so the smoke has to emit more than
        // one a tick on average even though the cloud already took its share.
        for (int tick = 0; tick < 5; ++tick) smoke->Segment();
        EXPECT_GT(smoke->GetLiveCount(), 5u) << kind;
        smoke->StopAndClear();
        cloud->StopAndClear();
    }
}

TEST_F(EffectSourceTest, AWallHandsItsVectorToTheParticleSystem) {
    auto* wall = Receive<CEffectWall>([](CEffectWall& w) {
        w.m_kind = 8212;
        w.SetWallVector({-4, 2, 0});
    });
    ASSERT_NE(wall->GetParticle(), nullptr);
    EXPECT_EQ(wall->GetParticle()->m_kindScratchVector, (CVector{-4, 2, 0}));
}

TEST_F(EffectSourceTest, AMovingSourceFliesStraightAtItsTarget) {
    struct Case {
        CVector from, target;
        float speed;
        int ticks;
    };
    // The first case would overshoot, with 2 units a tick over a distance of 1, and must stop at
    // the target. The second covers 10 units in exactly five ticks. In the third the target lies 6
    // units across and 3 up: four ticks of 1.5 cover the 6 across, while the slanted 6.7 would
    // need a fifth, so the climb must not cost travel.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, 2, 1},
        {{0, 0, 0}, {6, 8, 0}, 2, 5},
        {{10, 10, 0}, {10, 4, 3}, 1.5f, 4},
    };
    for (const Case& c : cases) {
        auto* source = Make<CEffectParticle>();
        source->m_kind = 8200;
        source->SetPosition(c.from);
        source->SetTarget(c.target);
        const CVector d = c.target - c.from;
        // Scales the direction to the wanted speed. Start and target must differ, or the length
        // would be zero.
        source->SetVelocity(d * (c.speed / d.Length()));
        for (int i = 0; i < c.ticks; ++i) source->Segment();
        EXPECT_NEAR(source->GetPosition().x, c.target.x, 1e-4f);
        EXPECT_NEAR(source->GetPosition().y, c.target.y, 1e-4f);
        // It keeps at least the target's height above the ground all the way.
        EXPECT_NEAR(source->GetPosition().z, c.target.z, 1e-4f);
    }
}

} // namespace

TEST_F(EffectSourceTest, ABurningSourceMarksTheGroundAsDarkAsItIsStrong) {
    CPrintsDatabase& prints = GetPrintsDatabase();
    // The prints table is shared beyond this test, so its records are kept here and put back by
    // the last line.
    const auto kept = prints.fireRecords;
    prints.fireRecords = {{"ground", {1, 900, 300}, {1, 900, 300}}};
    struct Case {
        int32_t kind;
        float paramA;
        size_t marks;
        float alpha;
    };
    // The darkness is 0.6 times the first parameter, capped at 1: 0.5 gives 0.3, while 2.5 would
    // give 1.5 and is cut to 1. A parameter of 0 leaves no mark, and neither does kind 8200.
    const Case cases[] = {
        {8194, 1.0f, 1, 0.6f}, {8194, 2.5f, 1, 1.0f}, {8240, 0.5f, 1, 0.3f},
        {8208, 1.0f, 1, 0.6f}, {8194, 0.0f, 0, 0},    {8200, 1.0f, 0, 0},
    };
    for (const Case& c : cases) {
        // Marks from earlier cases stay in the world, so each case counts only what it added.
        const size_t before = world.GetFirePrints().size();
        auto fill = [&](CEffectParticle& p) {
            p.m_kind = c.kind;
            p.SetParams(c.paramA, 2.0f);
        };
        // Kind 8208 is received as a wall with a vector of its own. The shared fill still works on
        // it because a wall is also a CEffectParticle.
        if (c.kind == 8208)
            Receive<CEffectWall>([&](CEffectWall& w) {
                fill(w);
                w.SetWallVector({3, 0, 0});
            });
        else
            Receive<CEffectParticle>(fill);
        const auto& marks = world.GetFirePrints();
        ASSERT_EQ(marks.size() - before, c.marks) << c.kind << " at " << c.paramA;
        if (c.marks) EXPECT_FLOAT_EQ(marks.back()->m_startAlpha, c.alpha) << c.kind << " at " << c.paramA;
    }
    prints.fireRecords = kept;
}
