/*
 * Checks the particle effects of the client by driving them tick by tick and comparing particles,
 * nodes and flags with formulas written out again here. The fixture seeds the global generator and
 * builds a world and an object manager; a test makes an effect, often gives it a carrier, calls
 * Segment on it or UpdateAll on its manager, and reads the records in birth order. Where exact
 * values matter, a copy of the generator is drawn in step with the effect, so the order of draws
 * is part of what is tested. Drawing tests record the renderer's calls instead and set up their
 * own textures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/IsaacRandom.h"
#include "effects/Particle.h"
#include "effects/ParticleBehaviours.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "render/TextureManager.h"
#include "support/RecordingRenderer.h"
#include "support/SeededRandom.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

// The same values as the process-wide generator, drawn on the side.
struct SMirror {
    // Copies the generator's state at the moment the mirror is made, so drawing from the copy
    // leaves the real one untouched. It matches only while both sides draw the same values in the
    // same order.
    CIsaacRandom random = CIsaacRandom::Global();
    uint32_t Next() { return random.Next(); }
    // Both ends can be reached: the largest value converts to the same float as the divisor and
    // gives exactly 1.
    float Unit() { return static_cast<float>(Next()) / 4294967295.0f; }
    // Takes one value from the generator whatever the bounds are, which keeps the count of draws
    // easy to follow.
    float Between(float a, float b) { return a + Unit() * (b - a); }
};

// A map object of a known extent, for effects sized to their carrier.
class CSizedObject : public CMapObject {
public:
    // The box rests on its origin and is as high as it is wide: a half of 1 reaches from z 0 to z
    // 2.
    explicit CSizedObject(float half) { TakeBounds({-half, -half, 0}, {half, half, 2 * half}, true); }
};

// A client world without a zone: ground at 0, no wind, no camera.
class ParticleTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        SeedGlobalRandom(7);
        ASSERT_EQ(world.Create(), 1);
        manager = world.GetParticleManager();
        ASSERT_NE(manager, nullptr);
        objects.Create();
    }
    void TearDown() override {
        // The carriers go first, while the world and the effects attached to them still exist,
        // because a carrier lets go of its effects when it is destroyed. The object manager and
        // the world follow.
        for (auto& carrier : sized) carrier->Destroy();
        sized.clear();
        carriers.clear();
        objects.Destroy();
        world.Destroy();
        CWorldFixture::TearDown();
    }
    CParticle* Make(int32_t kind) {
        CParticle* effect = manager->CreateParticle(kind);
        EXPECT_NE(effect, nullptr);
        return effect;
    }
    // A map object (a unit for the monster key) to carry effects.
    CMapObject* Carrier(int32_t creationKey = CMapObjectManager::kTree) {
        auto* object = static_cast<CMapObject*>(objects.NewInstant(creationKey, -1));
        // The reference kept here holds the object until the test clears the list or ends; the
        // returned pointer is good for that long.
        carriers.emplace_back(object);
        return object;
    }

    CMapObject* SizedCarrier(float half = 1.0f) {
        // Held by pointer, so that an address handed out earlier stays the same when the list
        // grows.
        sized.push_back(std::make_unique<CSizedObject>(half));
        return sized.back().get();
    }

    CWorldClient world;
    CParticleManager* manager = nullptr;
    CMapObjectManager objects;
    std::vector<CObjectRef> carriers;
    std::vector<std::unique_ptr<CSizedObject>> sized;
};

// Stands in for a kind's own update function: returning 0 ends the particle in that update, and
// the record itself is left alone.
int32_t EndAtOnce(CParticle&, CParticleRecord&) {
    return 0;
}

} // namespace

TEST_F(ParticleTest, ASmokeTrailOnAMovingCarrierFollowsItsFormulas) {
    CMapObject* carrier = Carrier();
    CParticle* smoke = Make(8192);
    smoke->SetCarrier(carrier);
    // Made after the effect and just before its first update, so that the next value on both sides
    // is the first chance draw.
    SMirror mirror;

    // Tick 1: the carrier moved one unit along x: side axis (0, -1, 0), up axis (0, 0, -1),
    // round(1 / 0.09) = 11 attempts at 88 percent.
    carrier->m_worldPosition = {1, 0, 0};
    ASSERT_EQ(smoke->Segment(), 1);
    EXPECT_FLOAT_EQ(smoke->m_sideAxis.y, -1.0f);
    EXPECT_FLOAT_EQ(smoke->m_upAxis.z, -1.0f);
    struct SExpected {
        CVector position, push;
        float size;
        int32_t phase;
    };
    std::vector<SExpected> expected;
    int32_t emitted = 0;
    for (int attempt = 0; attempt < 11; ++attempt) {
        // An attempt that fails uses up one value only. One that succeeds draws further, so
        // skipping or adding a draw here would shift everything after it.
        if (mirror.Next() % 100 >= 88) continue;
        // The first particle emitted differs from the rest: phase 1, size 0.96, exactly at the
        // emitter, and no draw for a place along the path.
        SExpected p{{1, 0, 0}, {}, 0.96f, 1};
        float t = 0;
        if (emitted++ != 0) {
            p = {{1, 0, 0}, {}, 0.4f, 0};
            // Lies between -1 and 0, which spreads the later particles back over the unit the
            // carrier has just moved.
            t = mirror.Unit() - 1.0f;
        }
        p.position.x += t;
        const float a = mirror.Between(-0.6f, 0.6f), b = mirror.Between(-0.6f, 0.6f);
        // The side axis times a plus the up axis times b: (0, -1, 0) a + (0, 0, -1) b = (0, -a,
        // -b).
        p.push = {0, -a, -b};
        // The first particle keeps its push for later; it is first added when the particle changes
        // to phase 0 in the next tick.
        if (p.phase == 0) p.position = p.position + p.push;
        expected.push_back(p);
    }
    for (int tick = 1; tick <= 3; ++tick) {
        if (tick > 1) {
            carrier->m_worldPosition = {static_cast<float>(tick), 0, 0};
            smoke->Segment();
            // The ageing step moves each particle one frame (hold 1); the push shrinks by 5 %.
            for (SExpected& p : expected) {
                // For the first particle the second tick gives 0.96 x 0.94 x 0.5 = 0.4512; the
                // others go from 0.4 to 0.376.
                p.size *= 0.94f;
                if (p.phase == 1) {
                    p.phase = 0;
                    p.size *= 0.5f;
                } else {
                    // The old push is taken out before the weakened one goes in, so the particle
                    // draws in towards its path: an offset of 0.6 becomes 0.57. The first particle
                    // has no push in its position yet and skips this.
                    p.position = p.position - p.push;
                }
                p.push = p.push * 0.95f;
                p.position = p.position + p.push;
            }
        }
        // Later ticks add particles behind these, so only the first ones in the list are compared
        // and the total may be larger.
        ASSERT_GE(smoke->GetLiveCount(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const CParticleRecord& p = *smoke->GetLive()[i];
            EXPECT_NEAR(p.position.x, expected[i].position.x, 1e-5f) << tick << " " << i;
            EXPECT_NEAR(p.position.y, expected[i].position.y, 1e-5f) << tick << " " << i;
            EXPECT_NEAR(p.position.z, expected[i].position.z, 1e-5f) << tick << " " << i;
            EXPECT_NEAR(p.size, expected[i].size, 1e-6f) << tick << " " << i;
            EXPECT_EQ(p.frame, tick - 1) << i;
        }
    }
}

TEST_F(ParticleTest, MovementAlongAnyDirectionGivesUnitAxesAcrossIt) {
    CParticle* effect = Make(8192);
    // The two vertical moves matter most: a cross product with the vertical axis is zero there, so
    // the axes need another source. The last two cover a level move and a slanted one.
    for (const CVector& move : {CVector{0, 0, 2}, CVector{0, 0, -1}, CVector{3, -4, 0}, CVector{1, 1, 1}}) {
        // Set from the last emitter point, so that the update sees exactly this movement whatever
        // the directions before it were.
        effect->m_localPosition = effect->m_emitterPoint + move;
        effect->Segment();
        EXPECT_NEAR(effect->m_sideAxis.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(effect->m_upAxis.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(effect->m_sideAxis.Dot(move), 0.0f, 1e-5f);
        EXPECT_NEAR(effect->m_upAxis.Dot(move), 0.0f, 1e-5f);
    }
}

TEST_F(ParticleTest, ACarrierlessEffectWithoutParticlesEndsInItsFirstUpdate) {
    CParticle* lone = Make(8192);
    // A chance of 0 keeps both effects empty, so the call to Resume is the only difference between
    // them.
    lone->m_emitChance = 0;
    CParticle* kept = Make(8192);
    kept->m_emitChance = 0;
    kept->Resume();
    ASSERT_EQ(manager->GetEffectCount(), 2u);
    EXPECT_EQ(manager->UpdateAll(false), 0);
    EXPECT_EQ(manager->GetEffectCount(), 1u);
    EXPECT_EQ(manager->FindEffect(kept->GetKey()), kept);
}

TEST_F(ParticleTest, TheForcedParticleNeedsAChanceAboveFiftyAndRoomUnderTheLimit) {
    struct SCase {
        int32_t chance, limit;
        size_t particles;
    };
    // 51 and 50 lie on either side of the threshold. The third case has a sure chance but no room,
    // and the last has room but no chance.
    for (const SCase& c : {SCase{51, 500, 1}, SCase{50, 500, 0}, SCase{100, 0, 0}, SCase{0, 500, 0}}) {
        // Waste values until the next one fails any chance above 50.
        while (SMirror().Next() % 100 < 99) CIsaacRandom::Global().Next();
        CParticle* effect = Make(8193);
        // A single attempt, which has a draw of 99 waiting for it, fails a chance of 51. A
        // particle in the first case can therefore only be the forced one.
        effect->m_minEmitCount = 1;
        effect->m_emitChance = c.chance;
        effect->m_particleLimit = c.limit;
        effect->Resume();
        effect->Segment();
        EXPECT_EQ(effect->GetLiveCount(), c.particles) << c.chance << " " << c.limit;
    }
    // No attempts at all: no forced particle either.
    CParticle* idle = Make(8193);
    idle->m_minEmitCount = 0;
    idle->Resume();
    idle->Segment();
    EXPECT_EQ(idle->GetLiveCount(), 0u);
}

TEST_F(ParticleTest, AnEndedParticleShowsOnceMoreAsItWasThenGoesBackToThePool) {
    CParticle* effect = Make(8193);
    effect->Resume();
    effect->Segment();
    ASSERT_GT(effect->GetLiveCount(), 0u);
    const size_t emitted = effect->GetLiveCount();
    // A copy and not a reference, because the record itself is changed by the updates that follow.
    const CParticleRecord before = *effect->GetLive()[0];
    effect->m_update = EndAtOnce;
    // No new particles from here on, so the count in the list can only change through the ones
    // that end.
    effect->Suspend();
    const size_t pooled = manager->GetPooledParticleCount();
    // The first update marks the particles dead and leaves them listed; the second, below, takes
    // them out and returns them to the pool.
    effect->Segment();
    ASSERT_EQ(effect->GetLiveCount(), emitted);
    const CParticleRecord& ended = *effect->GetLive()[0];
    EXPECT_EQ(ended.dead, 1);
    EXPECT_EQ(ended.position, before.position);
    EXPECT_EQ(ended.size, before.size);
    EXPECT_EQ(ended.frame, before.frame);
    EXPECT_EQ(ended.colour, before.colour);
    EXPECT_EQ(ended.previousPosition, before.position) << "drawn without interpolation";
    effect->Segment();
    EXPECT_EQ(effect->GetLiveCount(), 0u);
    EXPECT_EQ(manager->GetPooledParticleCount(), pooled + emitted);
}

TEST_F(ParticleTest, WhilePausedOnlyEffectsThatRunPausedMove) {
    CParticle* frozen = Make(8193);
    frozen->Resume();
    manager->UpdateAll(false);
    ASSERT_GT(frozen->GetLiveCount(), 0u);
    const CVector at = frozen->GetLive()[0]->position;
    const size_t count = frozen->GetLiveCount();
    // With this update function and the stop, a single real update would end the particles. That
    // the effect outlives five paused ones shows that it was not touched.
    frozen->m_update = EndAtOnce;
    frozen->Stop();
    CParticle* runs = Make(8193);
    runs->SetFlags(runs->GetFlags() | CParticle::kFlagRunsPaused | CParticle::kFlagPersistent);
    for (int tick = 0; tick < 5; ++tick) manager->UpdateAll(true);
    EXPECT_EQ(frozen->GetLiveCount(), count);
    EXPECT_EQ(frozen->GetLive()[0]->position, at);
    EXPECT_EQ(manager->FindEffect(frozen->GetKey()), frozen) << "cannot end while paused";
    EXPECT_EQ(runs->GetSegmentCount(), 5);
    // Two updates are needed: the first ends the particles, the second removes them and leaves the
    // effect empty, which ends it.
    manager->UpdateAll(false);
    manager->UpdateAll(false);
    EXPECT_EQ(manager->FindEffect(frozen->GetKey()), nullptr);
}

TEST_F(ParticleTest, ScalingTwiceByTwoAndOnceByAQuarterRestoresTheEffect) {
    CParticle* effect = Make(8209);
    const float size = effect->m_size, growth = effect->m_growth, step = effect->m_emitDistanceStep;
    const CVector low = effect->m_velocityMinimum, high = effect->m_velocityMaximum;
    // Scale multiplies what is there, so the three calls give 2, then 4, then 4 x 0.25 = 1. These
    // factors are exact in binary, so no rounding builds up.
    effect->Scale(2);
    EXPECT_FLOAT_EQ(effect->m_size, 2 * size);
    EXPECT_FLOAT_EQ(effect->m_emitDistanceStep, 2 * step);
    EXPECT_FLOAT_EQ(effect->m_velocityMaximum.z, 2 * high.z);
    effect->Scale(2);
    effect->Scale(0.25f);
    EXPECT_FLOAT_EQ(effect->m_scale, 1.0f);
    EXPECT_FLOAT_EQ(effect->m_size, size);
    EXPECT_FLOAT_EQ(effect->m_growth, growth);
    EXPECT_FLOAT_EQ(effect->m_emitDistanceStep, step);
    EXPECT_EQ(effect->m_velocityMinimum, low);
    EXPECT_EQ(effect->m_velocityMaximum, high);
    effect->SetScale(0.5f);
    EXPECT_FLOAT_EQ(effect->m_size, 0.5f * size);
    // The base size stays as the kind set it, while m_size follows the scale.
    EXPECT_FLOAT_EQ(effect->GetBaseSize(), size);
}

TEST_F(ParticleTest, EveryKindSetsUpFromItsRow) {
    // One row covers the kinds from first to last inclusive, for kinds that differ in none of
    // these columns.
    struct SRow {
        int32_t first, last;
        const char* texture;
        int32_t limit, frames, life;
        uint32_t flags;
        int32_t selector;
        size_t nodes;
    };
    constexpr uint32_t E = 0x01, C = 0x02, P = 0x08, B = 0x10, U = 0x20;
    // The largest 32-bit value, used by the clouds in place of a particle limit.
    constexpr int32_t kNone = 2147483647;
    const SRow rows[] = {
        {8192, 8192, "FireSmoke", 500, 15, 15, E, 0, 0},
        {8193, 8193, "TendriSmoke", 500, 15, 32, E, 0, 0},
        {8194, 8194, "Explosion", 600, 16, 15, E, 0, 15},
        {8195, 8196, "TendriSmoke", 500, 15, 32, E, 0, 0},
        {8197, 8197, "Vulkan", 400, 16, 16, E, 0, 0},
        {8198, 8198, "Healing", 500, 16, 8, E | C, 0, 0},
        {8199, 8200, "PoisonCloud", kNone, 15, 3236, E, 0, 0},
        {8201, 8201, "Fireworks", 500, 16, -1, E, 0, 3},
        {8202, 8202, "Tornado", 800, 16, -1, E, 0, 6},
        {8203, 8203, "FireSmoke", 500, 16, -1, E | C, 0, 0},
        {8204, 8204, "AcidRay", 400, 16, -1, E, 0, 1},
        {8205, 8205, "Banshee", 500, 16, -1, E | C, 0, 0},
        {8206, 8206, "ChangeHero", 4000, 16, -1, E, 0, 0},
        {8207, 8207, "RainSnow", 300, 16, 6, E | C | B, 7, 1},
        {8208, 8208, "TendriSmoke", 1500, 15, 32, E, 0, 1},
        {8209, 8209, "FireArrowSmoke", 500, 15, 15, E, 0, 0},
        {8210, 8210, "AcidRay", 500, 15, 15, E, 0, 0},
        {8211, 8211, "Stench", 500, 15, 45, E | C, 0, 0},
        {8212, 8212, "Link", 500, 15, 45, E, 0, 0},
        {8213, 8213, "ProtectionA", 500, 15, 15, E | C, 0, 0},
        {8214, 8214, "ProtectionE", 500, 15, 15, E | C, 0, 0},
        {8215, 8215, "ProtectionF", 500, 15, 15, E | C, 0, 0},
        {8216, 8216, "ClayRing", 500, 16, 15, E, 0, 10},
        {8217, 8217, "Teleport", 320, 16, 14, E, 0, 1},
        {8218, 8218, "AntiMagic", 500, 15, 4, E | C, 0, 0},
        {8219, 8230, "Stun", 500, 16, 14, E | C, 0, 0},
        {8231, 8231, "FireSmoke", 500, 16, 5, E | C | B, 0, 0},
        {8232, 8232, "Casting8", 500, 16, 5, E | C | B, 0, 0},
        {8233, 8233, "Casting7", 500, 16, 5, E | C | B, 0, 0},
        {8234, 8234, "Casting4", 500, 16, 5, E | C | B, 2, 0},
        {8235, 8235, "Casting2", 600, 16, 2, E | C, 0, 0},
        {8236, 8236, "Casting3", 600, 16, 1, E | C, 0, 0},
        {8237, 8237, "Casting6", 600, 16, 2, E | C, 0, 0},
        {8238, 8238, "Casting1", 600, 16, 1, E | C, 0, 0},
        {8239, 8239, "Teleport", 500, 16, 14, E | C, 0, 0},
        {8240, 8240, "TendriLight", 600, 15, 15, E, 0, 0},
        {8241, 8243, "RainSnow", 300, 16, 6, E | C | B, 7, 1},
        {8248, 8248, "ZoneExit", 600, 16, -1, E | U, 0, 0},
        {8249, 8249, "ShapeChange", 2500, 16, -1, E | P, 0, 0},
        {8250, 8250, "ShapeChange", 128, 16, -1, E | P, 0, 1},
        {8251, 8251, "ShapeChange", 256, 16, -1, E | P, 0, 1},
        {8252, 8252, "Bag", 800, 16, -1, E | C, 0, 80},
        {8253, 8253, "Casting6", 1, 16, -1, E, 0, 0},
        {8254, 8254, "Teleport", 800, 16, 10, E, 0, 1},
        {8255, 8255, "Casting2", 600, 16, -1, E | C, 0, 2},
        {8256, 8256, "Casting1", 600, 16, -1, E | C, 0, 2},
        {8257, 8257, "FireArrowSmoke", 500, 16, 15, E | C | B, 7, 0},
        {8258, 8258, "AcidRay", 500, 16, 15, E | C | B, 7, 0},
        {8259, 8259, "Casting6", 300, 16, -1, E | C | B, 7, 0},
        {8260, 8260, "Stun", 500, 16, 0, E | C | B, 2, 0},
        {8261, 8261, "Stun", 500, 16, 1, E | C | B, 2, 0},
        {8262, 8262, "Stun", 500, 16, 2, E | C | B, 2, 0},
        {8263, 8263, "Stun", 500, 16, -1, E | C | B, 7, 0},
        {8264, 8264, "Stun", 300, 16, -1, E | C | B, 7, 0},
        {8265, 8265, "Link", 300, 16, -1, E | C | B, 1, 0},
        {8266, 8266, "VisionFog", 300, 16, 0xFF, E | C, 0, 2},
        {8267, 8267, "VisionFog", 300, 16, 0xFF0000, E | C, 0, 2},
        {8268, 8268, "Stun", 500, 16, 3, E | C | B, 2, 0},
        {8269, 8269, "Stun", 300, 16, -1, E | C | B, 0, 0},
        {8270, 8270, "RikArrowSmoke", 500, 15, 15, E, 0, 0},
        {8271, 8271, "Healing", 300, 16, -1, E | C | B, 7, 0},
        {8272, 8272, "Tornado", 800, 16, -1, E | C | B, 7, 6},
        {8273, 8273, "ZoneExit", 300, 16, -1, E | C | B, 7, 1},
        {8274, 8274, "ChangeHero", 4000, 16, -1, E, 0, 0},
    };
    // One entry per kind, indexed from the first kind, to find kinds that no row covers.
    std::vector<bool> seen(CParticle::kKindCount);
    for (const SRow& row : rows) {
        for (int32_t kind = row.first; kind <= row.last; ++kind) {
            CParticle* effect = Make(kind);
            seen[static_cast<size_t>(kind - CParticle::kFirstKind)] = true;
            EXPECT_STREQ(effect->GetTextureName(), row.texture) << kind;
            EXPECT_EQ(effect->m_particleLimit, row.limit) << kind;
            EXPECT_EQ(effect->m_frameCount, row.frames) << kind;
            // The frame table has to be as long as the frame count, since a particle's frame is
            // used as an index into it when drawing.
            EXPECT_EQ(effect->GetFrames().size(), static_cast<size_t>(row.frames)) << kind;
            EXPECT_EQ(effect->m_particleLife, row.life) << kind;
            EXPECT_EQ(effect->GetFlags(), row.flags) << kind;
            EXPECT_EQ(effect->m_bodyPointSelector, row.selector) << kind;
            EXPECT_EQ(effect->GetNodes().size(), row.nodes) << kind;
        }
    }
    // The falling jets draw their node count: 4 to 8.
    for (int32_t kind = 8244; kind <= 8247; ++kind) {
        CParticle* jets = Make(kind);
        seen[static_cast<size_t>(kind - CParticle::kFirstKind)] = true;
        EXPECT_STREQ(jets->GetTextureName(), "RainSnow");
        EXPECT_GE(jets->GetNodes().size(), 4u);
        EXPECT_LE(jets->GetNodes().size(), 8u);
    }
    // A new kind that raises kKindCount fails here until it gets a row above.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST_F(ParticleTest, FrameCellsSitInsideTheirGridSquares) {
    const CParticle* smoke = Make(8192);
    // The grid is four cells wide: 6 % 4 = 2 gives the column and 6 / 4 = 1 the row, so the cell
    // spans 0.5 to 0.75 across and 0.25 to 0.5 down.
    const CParticleFrame& sixth = smoke->GetFrames()[6]; // column 2, row 1
    EXPECT_FLOAT_EQ(sixth.left, 0.5f + 1.0f / 512);
    EXPECT_FLOAT_EQ(sixth.right, 0.75f - 1.0f / 512);
    // The vertical coordinate runs the other way, so it is taken from 1 after the inset of 1/512
    // has been applied. The inset pulls each edge into the cell.
    EXPECT_FLOAT_EQ(sixth.top, 1.0f - (0.25f + 1.0f / 512));
    EXPECT_FLOAT_EQ(sixth.bottom, 1.0f - (0.5f - 1.0f / 512));
}

TEST_F(ParticleTest, AnUnknownKindEndsTheProgram) {
    // The call runs in a child process, so its exit does not end the test program. The text is a
    // regular expression matched against the error output, hence the escaped brackets and dots.
    EXPECT_EXIT((void)manager->CreateParticle(8300), testing::ExitedWithCode(255),
                "CParticle::Create\\(\\)\\.\nUnknown ETypeID\\.");
}

TEST_F(ParticleTest, TheExplosionFlashBlinksUntilTheFirstNodeCountsThree) {
    CParticle* explosion = Make(8194);
    explosion->Segment();
    ASSERT_GT(explosion->GetLiveCount(), 0u);
    // The flash is the first particle made, and its record remains readable in the update that
    // ends it.
    const CParticleRecord* flash = explosion->GetLive()[0];
    EXPECT_EQ(flash->phase, -1222);
    EXPECT_EQ(flash->frame, 15);
    EXPECT_EQ(flash->size, 0.0f);
    explosion->Segment(); // node tick 2
    // On its second tick the flash has a size of 2.3 x 0.6 = 1.38, after 0 on the first.
    EXPECT_FLOAT_EQ(flash->size, 2.3f * 0.6f);
    EXPECT_EQ(flash->dead, 0);
    explosion->Segment(); // node tick 3: the flash ends, drawn once more unchanged
    EXPECT_EQ(flash->dead, 1);
    EXPECT_FLOAT_EQ(flash->size, 2.3f * 0.6f);
    // Ticks 4 to 7 bring the count to seven, after which the effect has stopped emitting by
    // itself.
    for (int tick = 4; tick <= 7; ++tick) explosion->Segment();
    EXPECT_FALSE(explosion->GetFlags() & CParticle::kFlagEmitting) << "seven ticks of emission";
}

TEST_F(ParticleTest, AHeroBurstParticleFadesInThenOutOverItsLastTicks) {
    CParticle* burst = Make(8274);
    burst->Segment();
    ASSERT_GT(burst->GetLiveCount(), 0u);
    CParticleRecord* p = burst->GetLive()[0];
    std::vector<uint32_t> alphas;
    while (!p->dead) {
        burst->Segment();
        // Also notes the alpha after the update that ends the particle. That update leaves the
        // colour alone, so the last entry repeats the one before.
        alphas.push_back(p->colour >> 24);
    }
    // Its last update ended it; the four before that fade by 64 from 255.
    ASSERT_GE(alphas.size(), 6u);
    // Leaves out that repeated last entry and takes the four before it. 255 falls by 64 to 191,
    // 127 and 63, and then stops at 0 instead of going below.
    const std::vector<uint32_t> tail(alphas.end() - 5, alphas.end() - 1);
    EXPECT_EQ(tail, (std::vector<uint32_t>{191, 127, 63, 0}));
    EXPECT_EQ(alphas[alphas.size() - 6], 255u);
    EXPECT_EQ(alphas[0], 128u) << "64 at emission, then up by 64";
}

TEST_F(ParticleTest, APoisonCloudFillsItsDiscAtOnceAndFadesOnceStopped) {
    CParticle* cloud = Make(8199);
    cloud->Scale(3);
    cloud->Resume();
    while (cloud->GetLiveCount() == 0) cloud->Segment();
    const size_t filled = cloud->GetLiveCount();
    EXPECT_GT(filled, 12u);
    for (const CParticleRecord* p : cloud->GetLive()) {
        EXPECT_EQ(p->colour, 0xA0FFFFFFu);
        // The scale of 3 is the radius of the disc, so the squared distance has to stay under 9.
        EXPECT_LT(p->position.x * p->position.x + p->position.y * p->position.y, 9.0f);
        EXPECT_NEAR(p->position.z, p->size, 1e-6f) << "size above the ground";
    }
    cloud->Segment();
    EXPECT_EQ(cloud->GetLiveCount(), filled) << "no second fill while any lives";
    cloud->Stop();
    cloud->Segment();
    // The alpha starts at 0xA0 = 160 and loses 4 in the first update after the stop.
    EXPECT_EQ(cloud->GetLive()[0]->colour >> 24, 156u);
}

TEST_F(ParticleTest, RingFamiliesFillTheirLimitInTheFirstUpdate) {
    for (int32_t kind : {8203, 8198, 8205}) {
        CParticle* ring = Make(kind);
        ring->SetCarrier(Carrier());
        ring->Segment();
        // 500 is the particle limit of all three kinds, reached in a single update.
        EXPECT_EQ(ring->GetLiveCount(), 500u) << kind;
        // The large number of attempts is for the first update only; by its end the count is down
        // to the rate for the ticks that follow.
        EXPECT_LT(ring->m_minEmitCount, 100) << kind;
    }
    // Without a carrier nothing is made, and the effect ends.
    CParticle* alone = Make(8203);
    EXPECT_EQ(alone->Segment(), 0);
    EXPECT_TRUE(alone->GetNodes().empty());
}

TEST_F(ParticleTest, AHealingColumnTooSmallForNodesMakesNoSparks) {
    CParticle* column = Make(8198);
    column->SetCarrier(Carrier());
    column->Scale(-0.6f); // size -0.3: K rounds to 0
    for (int tick = 0; tick < 3; ++tick) column->Segment();
    EXPECT_EQ(column->GetLiveCount(), 0u);
    EXPECT_TRUE(column->GetNodes().empty());
}

TEST_F(ParticleTest, ACarriedFunnelStopsWhenItsCarrierGoesAndEndsWhenEmpty) {
    CMapObject* carrier = Carrier();
    CParticle* funnel = Make(8272);
    funnel->SetCarrier(carrier);
    EXPECT_EQ(carrier->GetCarriedEffectCount(), 1u);
    for (int tick = 0; tick < 3; ++tick) manager->UpdateAll(false);
    ASSERT_GT(funnel->GetLiveCount(), 0u);
    // A reference of the test's own, so that the effect can still be read after the manager has
    // let it go. It is given back on the last line.
    funnel->AddRef();
    // Only the flag is set here. The effect finds out in the next update, lets go of the carrier
    // and stops emitting, while its particles live on.
    carrier->SetFlags(carrier->GetFlags() | ObjectFlag::kDead);
    manager->UpdateAll(false);
    EXPECT_EQ(funnel->GetCarrier(), nullptr);
    EXPECT_EQ(carrier->GetCarriedEffectCount(), 0u);
    EXPECT_FALSE(funnel->GetFlags() & CParticle::kFlagEmitting);
    int ticks = 0;
    while (manager->FindEffect(funnel->GetKey()) && ticks < 200) {
        manager->UpdateAll(false);
        ++ticks;
    }
    EXPECT_LT(ticks, 200);
    EXPECT_EQ(funnel->GetLiveCount(), 0u);
    funnel->Release();
}

TEST_F(ParticleTest, EitherSideOfTheCarrierLinkKeepsBothSidesInStep) {
    CMapObject* first = Carrier();
    CMapObject* second = Carrier();
    CParticle* effect = Make(8193);
    effect->SetCarrier(first);
    // Setting the same carrier again must not add a second entry or a second reference.
    effect->SetCarrier(first);
    EXPECT_EQ(first->GetCarriedEffectCount(), 1u);
    EXPECT_EQ(effect->GetRefCount(), 2) << "the map's and the carrier's";
    // The link is changed from the carrier's side this time: the effect leaves the first carrier
    // without being detached from it beforehand.
    second->AttachEffect(effect);
    EXPECT_EQ(effect->GetCarrier(), second);
    EXPECT_EQ(first->GetCarriedEffectCount(), 0u);
    EXPECT_EQ(second->GetCarriedEffectCount(), 1u);
    second->DetachEffect(effect);
    EXPECT_EQ(effect->GetCarrier(), nullptr);
    EXPECT_EQ(effect->GetRefCount(), 1);
}

TEST_F(ParticleTest, ADestroyedCarrierLetsGoOfItsEffectsWhereTheyStood) {
    CMapObject* carrier = Carrier();
    carrier->m_worldPosition = {4, 5, 6};
    CParticle* effect = Make(8193);
    effect->m_localPosition = {0, 0, 1};
    effect->SetCarrier(carrier);
    carriers.clear(); // the last reference: the carrier is destroyed
    EXPECT_EQ(effect->GetCarrier(), nullptr);
    // The offset from the carrier becomes a place in the world: (4, 5, 6) + (0, 0, 1) = (4, 5, 7).
    EXPECT_EQ(effect->m_localPosition, (CVector{4, 5, 7}));
}

TEST_F(ParticleTest, DrawingSortsBlendsSkipsAndInterpolates) {
    CTextureManager textures;
    textures.Create();
    GetVisualizator()->SetManagers(&textures, nullptr);
    // A quarter of the way into the tick, the drawn values are three parts previous and one part
    // current.
    world.SetTickFraction(0.25f);
    const auto make = [&](int32_t kind, float depth, int32_t additive) {
        CParticle* effect = Make(kind);
        // Depth goes into z, which decides the order. The x of ten times the depth makes the
        // batches recognisable in the renderer's log.
        effect->m_localPosition = {10 * depth, 0, depth};
        effect->m_additive = additive;
        effect->Resume();
        effect->GetTexture()->SetFlags(effect->GetTexture()->GetFlags() | CTexture::kFlagLoaded);
        return effect;
    };
    CParticle* near = make(8193, 1, 0);
    CParticle* far = make(8193, 9, 1);
    CParticle* middle = make(8193, 5, 1);
    CParticle* tie = make(8193, 5, 0);
    CParticle* hidden = make(8193, 7, 0);
    hidden->SetFlags(hidden->GetFlags() | CParticle::kFlagHidden);
    CParticle* unlisted = make(8193, 3, 0);
    CMapObject* unit = Carrier(CMapObjectManager::kMonster);
    ASSERT_EQ(unit->GetClassId(), CUnit::kClassId);
    // The unit does not carry the visible flag yet, so its effect is left out of the first pass.
    unlisted->SetCarrier(unit);
    manager->UpdateAll(false);
    // The second update gives the particles a previous state that differs from the current one, so
    // that interpolation has something to show.
    manager->UpdateAll(false);

    CRecordingRenderer renderer;
    ASSERT_EQ(manager->DrawAll(&renderer), 1);
    // Far to near; the equal-depth pair in creation order; blending changes only between
    // additive and normal neighbours.
    const std::vector<std::string> expected{"blend additive", "sprites 9", "sprites 5",
                                            "blend normal",   "sprites 5", "sprites 1"};
    EXPECT_EQ(renderer.Log(), expected);
    ASSERT_EQ(renderer.batches.size(), 4u);
    // The nearest effect is drawn last, so the last batch belongs to it.
    const CRecordingRenderer::SBatch& batch = renderer.batches.back();
    ASSERT_EQ(batch.centres.size(), near->GetLiveCount());
    for (size_t i = 0; i < batch.centres.size(); ++i) {
        const CParticleRecord& p = *near->GetLive()[i];
        EXPECT_FLOAT_EQ(batch.centres[i].z, 0.75f * p.previousPosition.z + 0.25f * p.position.z);
        EXPECT_FLOAT_EQ(batch.centres[i].size, 0.75f * p.previousSize + 0.25f * p.size);
        // The frame is not mixed: the previous one is shown until the tick is over. The pointer
        // must lead into the effect's own frame table.
        EXPECT_EQ(batch.looks[i].rect, &near->GetFrames()[static_cast<size_t>(p.previousFrame)]);
    }
    (void)far;
    (void)middle;
    (void)tie;

    // Listed units show their effects.
    unit->SetFlags(unit->GetFlags() | ObjectFlag::kVisibleToPlayer);
    renderer.Forget();
    manager->DrawAll(&renderer);
    EXPECT_EQ(renderer.batches.size(), 5u);

    // A texture that cannot be set ends the pass at once.
    renderer.Forget();
    renderer.textureResult = 0;
    EXPECT_EQ(manager->DrawAll(&renderer), 0);
    EXPECT_TRUE(renderer.batches.empty());

    for (CParticle* effect : {near, far, middle, tie, hidden, unlisted}) effect->StopAndClear();
    // The effects are destroyed before the texture manager whose textures they use.
    manager->Destroy();
    GetVisualizator()->SetManagers(nullptr, nullptr);
    textures.Destroy();
}

TEST_F(ParticleTest, ColoursMixPerChannelAtTheTickFraction) {
    CTextureManager textures;
    textures.Create();
    GetVisualizator()->SetManagers(&textures, nullptr);
    CParticle* effect = Make(8193);
    effect->GetTexture()->SetFlags(effect->GetTexture()->GetFlags() | CTexture::kFlagLoaded);
    CParticleRecord* p = manager->TakeParticle();
    p->colour = 0x00FF0080u;
    effect->AddParticle(p);
    // The colour at the time of adding becomes the previous one, and this becomes the current one,
    // so the two ends of the mix are known.
    p->colour = 0xFF00FF00u;
    world.SetTickFraction(1.5f); // clamped to 1
    CRecordingRenderer renderer;
    effect->Draw(&renderer);
    world.SetTickFraction(0.5f);
    effect->Draw(&renderer);
    ASSERT_EQ(renderer.batches.size(), 2u);
    EXPECT_EQ(renderer.batches[0].looks[0].colour, 0xFF00FF00u);
    // Half way, each channel is mixed alone and cut to a whole number: 0 and 255 give 127 = 7F,
    // and 80 falling to 0 gives 40.
    EXPECT_EQ(renderer.batches[1].looks[0].colour, 0x7F7F7F40u);
    effect->StopAndClear();
    manager->Destroy();
    GetVisualizator()->SetManagers(nullptr, nullptr);
    textures.Destroy();
}

TEST_F(ParticleTest, EffectsOfEqualDepthDrawInTheManagersOrder) {
    CTextureManager textures;
    textures.Create();
    GetVisualizator()->SetManagers(&textures, nullptr);
    std::vector<std::string> expected;
    // Forty equal depths, because a sort that does not keep the order of equals may still do so by
    // chance for a handful.
    for (int i = 0; i < 40; ++i) {
        CParticle* effect = Make(8193);
        effect->m_localPosition = {10.0f * static_cast<float>(i), 0, 5};
        effect->Resume();
        effect->GetTexture()->SetFlags(effect->GetTexture()->GetFlags() | CTexture::kFlagLoaded);
        expected.push_back("sprites " + std::to_string(i));
    }
    manager->UpdateAll(false);
    CRecordingRenderer renderer;
    ASSERT_EQ(manager->DrawAll(&renderer), 1);
    EXPECT_EQ(renderer.Log(), expected);
    manager->Destroy();
    GetVisualizator()->SetManagers(nullptr, nullptr);
    textures.Destroy();
}

TEST_F(ParticleTest, AProtectionShellOnAStillCarrierLetsItsMotionDecay) {
    CMapObject* carrier = SizedCarrier();
    CParticle* shell = Make(8214);
    shell->SetCarrier(carrier);
    carrier->m_worldPosition = {2, 0, 0};
    shell->Segment(); // the emitter jumps from 0 to the carrier: M starts as that jump
    ASSERT_EQ(shell->GetNodes().size(), 1u);
    ASSERT_GT(shell->GetNodes()[0].w[3], 0.5f);
    // The motion vector sits in w[6] to w[8] of the node and its length in w[9].
    CVector M = particles::NodeVector(shell->GetNodes()[0], 6);
    ASSERT_GT(M.Length(), 0.01f);
    // Still from now on: M × 0.7 each tick that emits, its length 0 once below 0.01.
    for (int tick = 0; tick < 20; ++tick) {
        shell->Segment();
        M = M * 0.7f;
        const CParticleNode& node = shell->GetNodes()[0];
        EXPECT_NEAR(node.w[6], M.x, 1e-5f) << tick;
        // Only the stored length snaps to 0. The vector goes on shrinking, so the two part once it
        // is shorter than 0.01.
        EXPECT_NEAR(node.w[9], M.Length() < 0.01f ? 0.0f : M.Length(), 1e-5f) << tick;
    }
    // Undistorted: every particle sits at 0.65 shell radius from the centre.
    const CParticleNode& node = shell->GetNodes()[0];
    for (const CParticleRecord* p : shell->GetLive()) {
        // An ended particle keeps the position of the tick before and no longer follows the shell.
        if (p->dead) continue;
        const CVector centre = shell->m_emitterPoint + particles::NodeVector(node, 0);
        // w[3] is the radius of the shell, and the centre is the emitter point plus w[0] to w[2].
        EXPECT_NEAR((p->position - centre).Length(), 0.65f * node.w[3], 1e-4f);
    }
}

TEST_F(ParticleTest, AntiMagicParticlesLiveFourTicksWithSizesOnTheirCurve) {
    CMapObject* carrier = SizedCarrier();
    CParticle* shell = Make(8218);
    shell->SetCarrier(carrier);
    shell->Segment();
    ASSERT_FALSE(shell->GetLive().empty());
    const CParticleRecord* p = shell->GetLive()[0];
    const float radius = shell->GetNodes()[0].w[3];
    ASSERT_GT(radius, 0.5f);
    // Indexed by the life left, so a particle runs through it backwards: 0.015 at birth with 4
    // left, its largest 0.03 with 3 left, then 0.02 and 0.015.
    const float curve[] = {0.01f, 0.015f, 0.02f, 0.03f, 0.015f};
    for (int32_t life = 4; life >= 1; --life) {
        EXPECT_EQ(p->life, life);
        EXPECT_NEAR(p->size, radius * p->scratch[3] * curve[life], 1e-6f) << life;
        // Without attempts no new particles join, and only the first generation is followed.
        shell->m_minEmitCount = 0;
        shell->Segment();
    }
    EXPECT_EQ(p->dead, 1) << "the fifth update ends it";
}

TEST_F(ParticleTest, TheCirclingAuraMakesFiveMarksAndNoSixth) {
    struct SCase {
        int32_t kind;
        size_t marks;
    };
    for (const SCase c : {SCase{8261, 5}, SCase{8260, 1}, SCase{8268, 1}}) {
        CParticle* aura = Make(c.kind);
        aura->SetCarrier(Carrier());
        for (int tick = 0; tick < 4; ++tick) aura->Segment();
        // Four ticks are enough for the five marks of 8261, and the other two kinds stay at one
        // however many ticks they have had by then.
        EXPECT_EQ(aura->GetLiveCount(), c.marks) << c.kind;
    }
}

TEST_F(ParticleTest, AStoppedAuraMarkShrinksAwayBelowThreeHundredths) {
    CParticle* aura = Make(8260);
    aura->SetCarrier(Carrier());
    for (int tick = 0; tick < 30; ++tick) aura->Segment();
    ASSERT_EQ(aura->GetLiveCount(), 1u);
    CParticleRecord* mark = aura->GetLive()[0];
    // A known size to start from. At 0.95 x 0.95 = 0.9025 an update, 1.0 falls below 0.03 after
    // about 35 updates, well inside the 200 allowed.
    mark->size = 1.0f;
    aura->Stop();
    aura->Segment(); // the last tick that still adds a share of the effect's size
    EXPECT_EQ(aura->m_size, 0.0f);
    ASSERT_FALSE(mark->dead);
    for (int tick = 0; tick < 200; ++tick) {
        const float before = mark->size;
        aura->Segment();
        if (mark->dead) {
            // The shrunken size is worked out from the last one seen, since the update that ends
            // the mark does not show it.
            EXPECT_LT(before * 0.95f * 0.95f, 0.03f);
            // The normal way out of the test; running through the loop instead is reported as a
            // failure below.
            return;
        }
        EXPECT_NEAR(mark->size, before * 0.95f * 0.95f, 1e-6f);
        EXPECT_GE(mark->size, 0.03f);
    }
    ADD_FAILURE() << "the mark never ended";
}

TEST_F(ParticleTest, StatusBubblesFollowTheUnitsModeWord) {
    struct SCase {
        int32_t mode;
        size_t perTick;
        int32_t life;
    };
    for (const SCase c : {SCase{3, 4, 5}, SCase{0, 1, 20}}) {
        auto* unit = static_cast<CUnit*>(Carrier(CMapObjectManager::kMonster));
        ASSERT_EQ(unit->GetClassId(), CUnit::kClassId);
        unit->SetGaits(0, c.mode);
        CParticle* bubbles = Make(8269);
        bubbles->SetCarrier(unit);
        bubbles->Segment(); // the first sets the count
        // Counted after the first update, which may still use the kind's starting count. None of
        // the bubbles can end in the next one, as the shortest life is 5, so the difference is
        // what was emitted.
        const size_t before = bubbles->GetLiveCount();
        bubbles->Segment();
        EXPECT_EQ(bubbles->GetLiveCount() - before, c.perTick) << c.mode;
        // New particles go to the end of the list, so the last is one of those just made.
        EXPECT_EQ(bubbles->GetLive().back()->life, c.life) << c.mode;
    }
}

TEST_F(ParticleTest, CarrierFamiliesFadeAwayOnceTheirCarrierGoes) {
    for (int32_t kind : {8211, 8213, 8215, 8218, 8260, 8261, 8263, 8264, 8266, 8267, 8269, 8271}) {
        CParticle* effect = Make(kind);
        effect->SetCarrier(Carrier(CMapObjectManager::kMonster));
        for (int tick = 0; tick < 6; ++tick) effect->Segment();
        EXPECT_GT(effect->GetLiveCount(), 0u) << kind;
        // From here the effect has to run dry by itself: the loop ends when Segment returns 0, and
        // the limit catches a kind that keeps emitting.
        effect->SetCarrier(nullptr);
        int ticks = 0;
        while (effect->Segment() && ticks < 200) ++ticks;
        EXPECT_LT(ticks, 200) << kind;
    }
}

TEST_F(ParticleTest, StarRingsStartOnTheirCircleOrSphereAndCloseOrOpen) {
    struct SCase {
        int32_t kind;
        float scale;     // the effect's size becomes this
        float startPart; // of 2 R
        float perTick;
        bool flat; // every offset across the vertical axis
    };
    for (const SCase c :
         {SCase{8219, 1.0f, 1.0f, 0.71428573f, true}, SCase{8219, -1.0f, 1.0f / 23, 1.4f, true},
          SCase{8228, 1.0f, 1.0f, 0.71428573f, false}}) {
        CParticle* ring = Make(c.kind);
        ring->SetCarrier(SizedCarrier());
        ring->Scale(c.scale);
        float R = 0;
        // The extent of the carrier comes back in R. The start circle or sphere has a radius of 2
        // R times the start part.
        ring->GetCarrierExtent(R);
        ASSERT_GT(R, 0.5f);
        ring->Segment();
        ASSERT_EQ(ring->GetNodes().size(), 10u) << c.kind;
        bool allFlat = true;
        for (const CParticleNode& node : ring->GetNodes()) {
            // Each node keeps its offset from the centre in w[1] to w[3].
            const CVector offset = particles::NodeVector(node, 1);
            EXPECT_NEAR(offset.Length(), 2 * R * c.startPart, 1e-4f) << c.kind;
            allFlat = allFlat && offset.z == 0;
        }
        EXPECT_EQ(allFlat, c.flat) << c.kind;
        for (int tick = 1; tick <= 3; ++tick) {
            ring->Segment();
            // A closing ring shrinks by 1 / 1.4 a tick, so after three ticks 0.364 of its start is
            // left. An opening one starts at 1/23 and grows by 1.4.
            const float expected = 2 * R * c.startPart * std::pow(c.perTick, static_cast<float>(tick));
            EXPECT_NEAR(particles::NodeVector(ring->GetNodes()[0], 1).Length(), expected, 1e-4f) << c.kind;
        }
        // Heads only in the first tick: one per node, of the size for the sign.
        const CParticleRecord& head = *ring->GetLive()[0];
        // Three updates after its birth a head has used up three of its 25 ticks.
        EXPECT_EQ(head.life, 25 - 3);
        // The kinds from 8219 on differ in the frame they show: 8228 shows frame 9.
        EXPECT_EQ(head.frame, c.kind - 8219);
    }
}

TEST_F(ParticleTest, ATwinSpiralMakesOnlyItsHeadsInTheFirstTick) {
    CParticle* spiral = Make(8255);
    spiral->SetCarrier(SizedCarrier());
    spiral->Segment();
    EXPECT_EQ(spiral->GetLiveCount(), 2u) << "sparks need a sideways step first";
    spiral->Segment();
    EXPECT_GT(spiral->GetLiveCount(), 2u);
    int ticks = 0;
    while (spiral->Segment() && ticks < 100) ++ticks;
    EXPECT_LT(ticks, 100) << "the counter runs out, the heads end, the sparks die out";
}

TEST_F(ParticleTest, CastingOrbitsMakeOneNodePerPointOppositeEachOther) {
    for (const auto& [kind, points] : {std::pair{8235, 2u}, std::pair{8236, 1u}}) {
        CParticle* orbit = Make(kind);
        orbit->SetCarrier(SizedCarrier());
        for (int tick = 0; tick < 3; ++tick) orbit->Segment();
        ASSERT_EQ(orbit->GetNodes().size(), points) << kind;
        if (points == 2) {
            const CVector a = particles::NodeVector(orbit->GetNodes()[0], 0);
            const CVector b = particles::NodeVector(orbit->GetNodes()[1], 0);
            // The two points lie at opposite ends of a line through the centre, so their offsets
            // cancel in x and y.
            EXPECT_NEAR(a.x + b.x, 0, 1e-5f);
            EXPECT_NEAR(a.y + b.y, 0, 1e-5f);
        }
    }
}

TEST_F(ParticleTest, AGatheringSphereEndsEveryParticleOnceItsMasterFades) {
    for (int32_t kind : {8231, 8234}) {
        CParticle* sphere = Make(kind);
        sphere->SetCarrier(Carrier(CMapObjectManager::kMonster));
        for (int tick = 0; tick < 5; ++tick) sphere->Segment();
        EXPECT_GT(sphere->GetLiveCount(), 0u) << kind;
        // The first node's w[0] is the master alpha, at its full 255 while the effect emits.
        EXPECT_EQ(sphere->GetNodes()[0].w[0], 255.0f);
        sphere->Stop();
        // Eight updates after the stop have to be enough for the master to fade and for the
        // particles, whatever life they have left, to be gone.
        for (int tick = 0; tick < 8; ++tick) sphere->Segment();
        EXPECT_EQ(sphere->GetLiveCount(), 0u) << kind;
    }
}

TEST_F(ParticleTest, AnImplosionRampsUpItsEmissionAndItsMotesStopShortOfTheCentre) {
    CParticle* implosion = Make(8273);
    implosion->SetCarrier(SizedCarrier());
    // Each node tick adds 0.4 to the rate: one attempt (the core) first, eight from the 17th.
    const auto attempts = [](int tick) {
        // Rounded to the nearest whole number: tick 1 gives 1.4 and so 1, tick 2 gives 1.8 and so
        // 2, and tick 17 gives 7.8 and so 8.
        return std::min(8, static_cast<int>(std::lrint(1.0f + 0.4f * tick)));
    };
    implosion->Segment();
    EXPECT_EQ(implosion->GetLiveCount(), 1u);
    implosion->Segment();
    ASSERT_GE(implosion->GetLiveCount(), 2u);
    // The core is first in the list, so the second entry is the first mote. It starts on a sphere
    // of radius 1 around the centre.
    const CParticleRecord* mote = implosion->GetLive()[1];
    ASSERT_EQ(mote->phase, 0);
    const CVector centre = implosion->m_emitterPoint;
    EXPECT_NEAR((mote->position - centre).Length(), 1.0f, 1e-5f);
    for (int tick = 2; tick <= 20; ++tick) {
        EXPECT_EQ(implosion->m_minEmitCount, attempts(tick)) << tick;
        // The mote was made by the second update, and the passes for ticks 2 to 16 have moved it
        // 15 times. At 1/18 a step it is 1 - 15/18, about 0.167, from the centre.
        if (tick == 17) {
            // Fifteen of its eighteen steps in, on its last shown tick.
            EXPECT_EQ(mote->life, 0);
            EXPECT_NEAR((mote->position - centre).Length(), 1.0f - 15.0f / 18.0f, 1e-4f);
        }
        implosion->Segment();
    }
    EXPECT_EQ(attempts(16), 7);
    EXPECT_EQ(attempts(17), 8);
}

TEST_F(ParticleTest, ATeleportColumnMoteAboveItsTopShowsOnceAtSizeZero) {
    CParticle* column = Make(8254);
    int seen = 0;
    // Motes reach the top at random times, so the column runs until three sightings, and 400 ticks
    // bound the wait.
    for (int tick = 0; tick < 400 && seen < 3; ++tick) {
        column->Segment();
        for (const CParticleRecord* p : column->GetLive()) {
            // Picks motes with no life left that are not dead yet, the state of one that has just
            // passed the top.
            if (p->phase != 0 || p->dead || p->life != 0) continue;
            EXPECT_GT(p->position.z - column->m_emitterPoint.z, 8.0f);
            EXPECT_EQ(p->size, 0.0f);
            EXPECT_EQ(p->colour >> 24, 0u);
            ++seen;
        }
    }
    EXPECT_GT(seen, 0);
    // The next update ends each such mote.
    std::vector<const CParticleRecord*> topped;
    for (const CParticleRecord* p : column->GetLive())
        if (p->phase == 0 && !p->dead && p->life == 0) topped.push_back(p);
    // The records can be read after this update because ended ones stay listed for one more.
    column->Segment();
    for (const CParticleRecord* p : topped) EXPECT_EQ(p->dead, 1);
}

TEST_F(ParticleTest, ATeleportColumnMoteFadesByItsHeightRoundingHalvesToEven) {
    CParticle* column = Make(8254);
    column->Segment();
    CParticleRecord* mote = nullptr;
    for (CParticleRecord* p : column->GetLive())
        if (p->phase == 0) mote = p;
    ASSERT_NE(mote, nullptr);
    struct SCase {
        float height;
        uint32_t alpha;
    };
    // (round((8 - height) x 25) + 55) / 4, at most 64; 12.5 and 112.5 round to 12 and 112.
    for (const SCase c : {SCase{7.5f, 16}, SCase{3.5f, 41}, SCase{6.5f, 23}, SCase{8.0f, 13}, SCase{0.0f, 63},
                          SCase{-1.0f, 64}}) {
        // With size 0 the mote does not rise in the update, so the alpha belongs to exactly the
        // height set below.
        mote->size = 0; // keeps the height: the rise is scaled by the size
        mote->life = 5;
        mote->position.z = column->m_emitterPoint.z + c.height;
        // Called directly on the one mote, without an update of the effect, so nothing else
        // changes between the cases.
        ASSERT_EQ(particles::UpdateTeleportColumn(*column, *mote), 1);
        EXPECT_FLOAT_EQ(mote->position.z - column->m_emitterPoint.z, c.height);
        // Traced for 7.5: 0.5 x 25 = 12.5 rounds to 12, and (12 + 55) / 4 = 16. For -1 it is (225
        // + 55) / 4 = 70, held to 64.
        EXPECT_EQ(mote->colour >> 24, c.alpha) << c.height;
    }
}

TEST_F(ParticleTest, TeleportDiscMotesFadeOutRisingOrFadeInFalling) {
    struct SCase {
        float scale;
        uint32_t firstAlpha;
        int32_t step;
    };
    for (const SCase c : {SCase{1.0f, 255, -19}, SCase{-1.0f, 0, 19}}) {
        CParticle* disc = Make(8217);
        disc->Scale(c.scale);
        disc->Segment();
        ASSERT_FALSE(disc->GetLive().empty());
        const CParticleRecord* mote = disc->GetLive()[0];
        EXPECT_EQ(mote->colour >> 24, c.firstAlpha);
        const float firstRise = mote->scratch[3];
        for (int tick = 1; tick <= 5; ++tick) {
            disc->Segment();
            // Compared as signed numbers because the step may be negative: after five ticks 255
            // has come down to 160, or 0 has gone up to 95.
            EXPECT_EQ(static_cast<int32_t>(mote->colour >> 24),
                      static_cast<int32_t>(c.firstAlpha) + tick * c.step);
        }
        // The rise speeds up by 1.2 a tick, about 2.49 times in five ticks, or slows by the
        // inverse of that factor when the disc runs backwards.
        EXPECT_NEAR(mote->scratch[3], firstRise * std::pow(c.scale > 0 ? 1.2f : 0.8333333f, 5.0f), 1e-4f);
    }
}

TEST_F(ParticleTest, AStillUnitGetsExactlyOnePathDot) {
    CParticle* dots = Make(8249);
    dots->SetCarrier(Carrier());
    dots->SetArea(1.0f, 30.0f, 1, 0); // green, thirty ticks ahead
    dots->Segment();
    ASSERT_EQ(dots->GetLiveCount(), 1u);
    // The dot starts with alpha 0 and gets its first visible alpha in the next update.
    EXPECT_EQ(dots->GetLive()[0]->colour, 0x0040FF40u);
    dots->Segment();
    EXPECT_FALSE(dots->GetFlags() & CParticle::kFlagEmitting) << "one tick of emission";
    // The first update sets its life to 0 × 8 / 1 + 7: alpha by the old life 7, then 6 ...
    EXPECT_EQ(dots->GetLive()[0]->colour >> 24, 229u);
}

TEST_F(ParticleTest, GroundMarkerDotsStayOnABridgeDeckAboveTheGround) {
    CPartBox deck;
    deck.flags = CPartBox::kWalkableDeck;
    deck.radius = 20;
    // The deck is one unit thick and placed at z 2, so its upper side is at 3, where the markers
    // are put.
    deck.boxMin = {-5, -5, 0};
    deck.boxMax = {5, 5, 1};
    world.GetBridges().AddPartDecks(1, deck, {0, 0, 2}, {});
    for (const auto& [kind, dots] : {std::pair{8250, 128u}, std::pair{8251, 256u}}) {
        CParticle* marker = Make(kind);
        marker->m_localPosition = {0, 0, 3};
        marker->Segment();
        ASSERT_EQ(marker->GetLiveCount(), dots) << kind;
        marker->Segment();
        // The dots float 0.1 above the surface they find. Had they gone by the ground at 0, they
        // would lie near 0.1.
        for (const CParticleRecord* p : marker->GetLive()) EXPECT_NEAR(p->position.z, 3.1f, 1e-5f) << kind;
    }
}

TEST_F(ParticleTest, AnExitShimmerMakesAttemptsByItsAreaUpToForty) {
    struct SCase {
        float halfWidth, halfDepth;
        int32_t attempts;
    };
    // Half width times half depth: 3 x 3 = 9 and 5 x 8 = 40, which just reaches the cap; 20 x 20 =
    // 400 is held to 40.
    for (const SCase c : {SCase{3, 3, 9}, SCase{5, 8, 40}, SCase{20, 20, 40}}) {
        CParticle* shimmer = Make(8248);
        shimmer->SetArea(c.halfWidth, c.halfDepth, 1, 0);
        shimmer->Segment();
        EXPECT_EQ(shimmer->m_minEmitCount, c.attempts) << c.halfWidth << " " << c.halfDepth;
    }
}

TEST_F(ParticleTest, AClayRingOfNegativeSizeClosesOnItsCentre) {
    CParticle* ring = Make(8216);
    ring->m_localPosition = {4, 5, 0};
    ring->Scale(-1);
    // Fourteen updates bring the nodes to the centre, and the fifteenth below ends the emission.
    for (int tick = 0; tick < 14; ++tick) ring->Segment();
    for (const CParticleNode& node : ring->GetNodes()) {
        EXPECT_NEAR(node.w[0], 4.0f, 1e-5f);
        EXPECT_NEAR(node.w[1], 5.0f, 1e-5f);
    }
    ring->Segment();
    EXPECT_FALSE(ring->GetFlags() & CParticle::kFlagEmitting);
}

TEST_F(ParticleTest, SplashesAndJetsEmitBrieflyThenEnd) {
    for (int32_t kind : {8207, 8243, 8244}) {
        CParticle* splash = Make(kind);
        splash->SetCarrier(SizedCarrier());
        // The first value is deliberately below 1/16, where a count derived from it could come out
        // as zero directions.
        splash->SetArea(0.05f, 1.0f, 0, 0);
        splash->Segment();
        EXPECT_GT(splash->GetLiveCount(), 0u) << kind;
        // The jets of 8244 draw their own number of nodes, so the single node is expected of the
        // other two kinds only.
        if (kind != 8244) {
            EXPECT_EQ(splash->GetNodes().size(), 1u) << "one direction even below 1/16";
        }
        int ticks = 0;
        while (splash->Segment() && ticks < 300) ++ticks;
        EXPECT_LT(ticks, 300) << kind;
    }
}

TEST_F(ParticleTest, ALinkStraightUpStillGetsASideAxis) {
    CParticle* link = Make(8212);
    // A link along the vertical axis leaves a cross product with that axis at zero, so the side
    // axis has to come from another direction.
    link->m_kindScratchVector = {0, 0, 5};
    link->Segment();
    ASSERT_FALSE(link->GetNodes().empty());
    // The node keeps its side axis in w[5] to w[7] and its up axis in w[8] to w[10].
    const CVector side = particles::NodeVector(link->GetNodes()[0], 5);
    const CVector up = particles::NodeVector(link->GetNodes()[0], 8);
    EXPECT_NEAR(side.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(up.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(side.z, 0.0f, 1e-5f) << "across the link";
}

TEST_F(ParticleTest, ALinkMoteHalfwayIsAtTheTopOfTheArchAndFullyOpaque) {
    CParticle* link = Make(8212); // link vector (-10, 0, 0)
    link->Segment();
    ASSERT_FALSE(link->GetLive().empty());
    CParticleRecord* mote = link->GetLive()[0];
    // No offset, and one step short of the middle.
    mote->scratch[0] = mote->scratch[1] = mote->scratch[2] = 0;
    // scratch[5] is the distance covered along the link. One more step of velocity.x brings it to
    // 5, half of the link's length of 10.
    mote->scratch[5] = 5.0f - mote->velocity.x;
    link->Segment();
    EXPECT_NEAR(mote->position.x, -5.0f, 1e-4f);
    EXPECT_NEAR(mote->position.y, 0.0f, 1e-5f);
    // The top of the arch is 0.225 of the link's length above it, here 2.25.
    EXPECT_NEAR(mote->position.z, 0.225f * 10.0f, 1e-4f);
    EXPECT_EQ(mote->colour >> 24, 255u);
    // Once emission stops the whole arc fades by 16 a tick.
    link->Stop();
    link->Segment();
    EXPECT_EQ(link->GetNodes()[0].w[11], 255.0f - 16.0f);
}

TEST_F(ParticleTest, SparklerSparksTakeTheColourOfTheirAgeAndDieWithTheCarrier) {
    // One colour per tick of age, 0 to 11; the last three are equal.
    constexpr uint32_t kColours[] = {0xFBFE8F, 0xFCE395, 0xFCC99A, 0xFFB09A, 0xFF9BA3, 0xFC98B0,
                                     0xFA96C3, 0xF795D4, 0xF393ED, 0xEF90F9, 0xEF90F9, 0xEF90F9};
    CParticle* sparkler = Make(8252);
    sparkler->SetCarrier(SizedCarrier());
    for (int tick = 0; tick < 12; ++tick) {
        sparkler->Segment();
        for (const CParticleRecord* p : sparkler->GetLive()) {
            // A negative phase marks a particle that belongs to no node. Otherwise the phase is
            // the index of its node, whose w[9] holds the age.
            if (p->phase < 0 || p->dead) continue;
            const CParticleNode& node = sparkler->GetNodes()[static_cast<size_t>(p->phase)];
            const auto age = static_cast<size_t>(node.w[9]);
            ASSERT_LT(age, 12u);
            // The first tick is left out, as the colour from the table is checked only on sparks
            // that have been through an update.
            if (tick > 0) {
                EXPECT_EQ(p->colour, kColours[age] | 0xFF000000u) << age;
            }
        }
    }
    sparkler->SetCarrier(nullptr);
    for (int tick = 0; tick < 12; ++tick) sparkler->Segment();
    // Twelve updates without the carrier bring every node to this value, and no spark that belongs
    // to a node may be left alive.
    for (const CParticleNode& node : sparkler->GetNodes()) EXPECT_EQ(node.w[13], -13.0f);
    for (const CParticleRecord* p : sparkler->GetLive()) EXPECT_TRUE(p->phase < 0 || p->dead);
}

TEST_F(ParticleTest, TheTendrilBurstBudsThenSendsItsCentreTipStraightUpAndDown) {
    CParticle* burst = Make(8240);
    burst->Segment();
    ASSERT_EQ(burst->GetNodes().size(), 10u);
    EXPECT_EQ(burst->GetNodes()[0].w[10], 20.0f) << "all buds in the first tick";
    const CVector start = particles::NodeVector(burst->GetNodes()[0], 0);
    // Twelve more updates take the burst through its growth to the point where it stops emitting.
    for (int tick = 0; tick < 12; ++tick) burst->Segment();
    const CVector end = particles::NodeVector(burst->GetNodes()[0], 0);
    // Compared exactly: the centre tip may not drift sideways at all, not even by a rounding
    // error.
    EXPECT_EQ(end.x, start.x);
    EXPECT_EQ(end.y, start.y);
    EXPECT_FALSE(burst->GetFlags() & CParticle::kFlagEmitting);
}
