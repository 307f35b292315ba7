// The bird flock on a client world without a zone (ground at 0, every line of sight
// clear): the birds' own object with white materials in the model's first animation,
// their trail, and the flight from the perch to the leader, around it and away.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "effects/Particle.h"
#include "figures/Animation.h"
#include "game/Party.h"
#include "net/Player.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "render/Material.h"
#include "support/AdbWriter.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

constexpr int32_t kLeaderKey = 77;
const CVector kLeaderAt{100, 100, 0};

// "figures.res" with the packed model "unmobi" (one body part whose material is
// coloured) and "database.res" with its animations: "glide" first, then "unmobi".
class EffectFlockTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);

        SFigSource body = MakeFigSource(SFigSource::Layout::kFigSingle, 1, 0);
        body.SetBounds({0, 0, 0}, {-0.2f, -0.2f, -0.1f}, {0.2f, 0.2f, 0.1f}, 0.3f);
        STrackSource flap;
        flap.rotations = {CQuaternion{}, CQuaternion{}};
        flap.positions = {{0, 0, 0}, {0, 0, 0.1f}};
        SPackedModel birds;
        birds.name = "unmobi";
        birds.links = {{"body", ""}};
        birds.figures = {{"body", WriteFig(body)}};
        birds.bones = {{"body", WriteBoneRecord(std::vector<CVector>(6))}};
        birds.animations = {{"glide", {{"body", WriteTrack(flap)}}},
                            {"unmobi", {{"body", WriteTrack(flap)}}}};
        CResWriter figures;
        birds.AddTo(figures);
        figures.WriteTo(m_dir / "figures.res");
        const std::vector<uint8_t> adb =
            CAdbWriter()
                .Add({.name = "glide", .stateMask = CAdbWriter::Mask(0, 0, 0, 0, 2), .length = 12})
                .Add({.name = "unmobi", .stateMask = CAdbWriter::Mask(0, 0, 1, 0, 2), .length = 20})
                .Build();
        CResWriter().Add("unmobi.adb", std::string(adb.begin(), adb.end())).WriteTo(m_dir / "database.res");

        ASSERT_EQ(world.Create(), 1);
        leader = static_cast<CMapObject*>(
            world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, kLeaderKey));
        held.Assign(leader);
        leader->SetPosition(kLeaderAt);
        world.AddObject(leader);
        flock = world.MakeFlock();
    }
    void TearDown() override {
        held.Reset();
        world.Destroy();
        CWorldFixture::TearDown();
    }
    float HorizontalDistanceToLeader() const {
        const CVector at = flock->GetFlockObject()->GetPosition();
        return std::hypot(at.x - leader->GetPosition().x, at.y - leader->GetPosition().y);
    }

    CWorldClient world;
    CMapObject* leader = nullptr;
    CObjectRef held;
    CEffectMoshka* flock = nullptr;
};

TEST_F(EffectFlockTest, TheBirdsRiseOnAPerchInWhiteInTheFirstAnimationWithTheirTrail) {
    flock->StartFlock(kLeaderKey);
    CMapObject* birds = flock->GetFlockObject();
    ASSERT_NE(birds, nullptr);
    EXPECT_LT(birds->GetKey(), 0) << "a key of the client's own";
    EXPECT_EQ(world.FindRegistered(birds->GetKey()), birds);
    EXPECT_EQ(birds->GetModelName(), "unmobi");
    // The perch: 50 away from the leader and 1.5 + 30 above it, in sight.
    EXPECT_NEAR(HorizontalDistanceToLeader(), 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ(birds->GetPosition().z, kLeaderAt.z + 31.5f);
    EXPECT_EQ(flock->GetState(), CEffectMoshka::kApproach);
    EXPECT_FLOAT_EQ(flock->GetTimer(), 200.0f);

    auto* looks = dynamic_cast<CObject3DClientSpecific*>(birds->GetSpecificPart());
    ASSERT_NE(looks, nullptr);
    size_t materials = 0;
    for (CMaterial* material = looks->FirstMaterial(); material; material = looks->NextMaterial()) {
        ++materials;
        const auto& diffuse = material->Properties().diffuse;
        EXPECT_EQ(diffuse.r, 1.0f);
        EXPECT_EQ(diffuse.g, 1.0f);
        EXPECT_EQ(diffuse.b, 1.0f);
    }
    EXPECT_GT(materials, 0u) << "the body's material";
    // The colours were kept: taking the white away brings back the material's own.
    looks->SetHighlight(false);
    for (CMaterial* material = looks->FirstMaterial(); material; material = looks->NextMaterial())
        EXPECT_NE(material->Properties().diffuse.r + material->Properties().diffuse.g +
                      material->Properties().diffuse.b,
                  3.0f);

    CAnimationSystem2* animation = birds->GetAnimationSystem();
    ASSERT_NE(animation, nullptr);
    ASSERT_NE(animation->GetCurrentEntry(), nullptr);
    EXPECT_EQ(animation->GetCurrentEntry(), birds->GetAnimationEntry(0))
        << "the model's first, not \"unmobi\"";
    EXPECT_EQ(animation->GetTime(), 0.0f);

    CParticle* trail = flock->GetTrail();
    ASSERT_NE(trail, nullptr);
    EXPECT_EQ(trail->GetKind(), 8252);
    EXPECT_EQ(trail->GetCarrier(), birds);
    EXPECT_FLOAT_EQ(trail->m_scale, 0.5f);
}

TEST_F(EffectFlockTest, WithoutItsLeaderTheFlockStandsAndItsTimerWaits) {
    flock->StartFlock(kLeaderKey);
    CMapObject* birds = flock->GetFlockObject();
    ASSERT_NE(birds, nullptr);
    const CVector perch = birds->GetPosition();
    world.RemoveObject(kLeaderKey);
    for (float t = 1; t <= 10; ++t) flock->Update(t);
    EXPECT_EQ(birds->GetPosition(), perch);
    EXPECT_FLOAT_EQ(flock->GetTimer(), 200.0f);
    EXPECT_EQ(birds->GetAnimationSystem()->GetTime(), 0.0f);
    EXPECT_TRUE(flock->IsStarted());

    // A flock started at a leader that is not there makes no birds.
    flock->Reset();
    flock->StartFlock(kLeaderKey);
    EXPECT_FALSE(flock->IsStarted());
    EXPECT_EQ(flock->GetLeaderKey(), kLeaderKey);
}

TEST_F(EffectFlockTest, TheFlockApproachesCirclesLeavesAndEnds) {
    flock->StartFlock(kLeaderKey);
    CMapObject* birds = flock->GetFlockObject();
    ASSERT_NE(birds, nullptr);
    const int32_t birdsKey = birds->GetKey();
    CAnimationSystem2* animation = birds->GetAnimationSystem();
    CObjectRef trailHeld(flock->GetTrail());
    auto* trail = static_cast<CParticle*>(trailHeld.Get());
    ASSERT_NE(trail, nullptr);

    // One tick: a step of (0.03·√distance + 0.3) toward the aim, the animation one frame on.
    const CVector start = birds->GetPosition();
    const float step = 0.03f * std::sqrt((kLeaderAt - start).Length()) + 0.3f;
    flock->Update(1);
    EXPECT_NEAR((birds->GetPosition() - start).Length(), step, 1e-4f);
    EXPECT_LT(HorizontalDistanceToLeader(), 50.0f);
    EXPECT_FLOAT_EQ(animation->GetTime(), 1.0f);
    EXPECT_FLOAT_EQ(flock->GetTimer(), 199.0f);

    // A jump in time counts at most 5 ticks.
    flock->Update(100);
    EXPECT_FLOAT_EQ(flock->GetTimer(), 194.0f);

    float t = 100;
    while (flock->GetState() == CEffectMoshka::kApproach && t < 400) flock->Update(++t);
    ASSERT_EQ(flock->GetState(), CEffectMoshka::kCircle) << "within 5 of the leader before the timer ran out";
    EXPECT_LT(HorizontalDistanceToLeader(), 5.0f + 1.0f);
    EXPECT_FLOAT_EQ(flock->GetTimer(), 100.0f);

    // Circling for 100 ticks; then the way out lies 50 on and 30 up from the birds.
    for (int i = 0; i < 100; ++i) {
        flock->Update(++t);
        ASSERT_EQ(flock->GetState(), CEffectMoshka::kCircle) << i;
        EXPECT_LT(HorizontalDistanceToLeader(), 6.0f) << i;
    }
    const CVector lastCircled = birds->GetPosition();
    flock->Update(++t);
    ASSERT_EQ(flock->GetState(), CEffectMoshka::kLeave) << "the way out is in sight";
    EXPECT_FLOAT_EQ(flock->GetTimer(), 150.0f);
    const CVector away = flock->GetPosition();
    EXPECT_NEAR(std::hypot(away.x - lastCircled.x, away.y - lastCircled.y), 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ(away.z, lastCircled.z + 30.0f);

    // Leaving ends at the way out (reached in less than the 150 ticks) at the next tick.
    int ticks = 0;
    CVector last = birds->GetPosition();
    while (flock->IsStarted() && ticks < 200) {
        last = birds->GetPosition();
        flock->Update(++t);
        ++ticks;
    }
    EXPECT_LE(ticks, 150);
    EXPECT_EQ(last, away);
    EXPECT_FALSE(flock->IsStarted());
    EXPECT_EQ(flock->GetLeaderKey(), -1);
    EXPECT_EQ(world.FindRegistered(birdsKey), nullptr) << "the birds left the world";
    EXPECT_EQ(flock->GetTrail(), nullptr);
    EXPECT_EQ(trail->GetFlags() & CParticle::kFlagEmitting, 0u) << "the trail stopped";
    EXPECT_EQ(trail->GetCarrier(), nullptr);
}

// A zone variable set to 2 in a briefing sends the birds to the party's first hero, not
// to the player's own key, and they circle that hero.
TEST_F(EffectFlockTest, AZoneVariableOfTwoSendsTheBirdsRoundThePartysFirstHero) {
    CPlayer* player = world.GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    player->GetParty().AddHero("Ann", "Hero", "Ann");
    player->GetParty().AddHero("Bob", "Hero", "Bob");
    const int32_t heroKey = player->GetParty().GetHero(0).key;
    ASSERT_NE(heroKey, player->GetKey());
    const CVector heroAt{160, 140, 0};
    auto* hero =
        static_cast<CMapObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, heroKey));
    CObjectRef heroHeld(hero);
    hero->SetPosition(heroAt);
    world.AddObject(hero);

    // One dot keeps the name whole: no birds.
    world.ApplyBriefingVariable("q.leader", 2);
    EXPECT_FALSE(flock->IsStarted());
    world.ApplyBriefingVariable("q.zone.leader", 2);
    ASSERT_EQ(world.GetFlock(), flock);
    ASSERT_TRUE(flock->IsStarted()) << "the birds are made";
    EXPECT_EQ(flock->GetLeaderKey(), heroKey);
    CMapObject* birds = flock->GetFlockObject();
    const auto fromHero = [&] {
        return std::hypot(birds->GetPosition().x - heroAt.x, birds->GetPosition().y - heroAt.y);
    };
    EXPECT_NEAR(fromHero(), 50.0f, 1e-3f) << "perched by the hero";

    float t = 0;
    while (flock->GetState() == CEffectMoshka::kApproach && t < 400) flock->Update(++t);
    ASSERT_EQ(flock->GetState(), CEffectMoshka::kCircle);
    // Round the hero: near it all the while, and seen from it the birds turn a good way.
    const float startAngle = std::atan2(birds->GetPosition().y - heroAt.y, birds->GetPosition().x - heroAt.x);
    float turned = 0, lastAngle = startAngle;
    for (int i = 0; i < 60; ++i) {
        flock->Update(++t);
        ASSERT_EQ(flock->GetState(), CEffectMoshka::kCircle) << i;
        EXPECT_LT(fromHero(), 6.0f) << i;
        const float angle = std::atan2(birds->GetPosition().y - heroAt.y, birds->GetPosition().x - heroAt.x);
        turned += std::remainder(angle - lastAngle, 6.2831855f);
        lastAngle = angle;
    }
    EXPECT_GT(std::fabs(turned), 3.0f) << "the birds circle the hero";
    world.RemoveObject(heroKey);
}

} // namespace
