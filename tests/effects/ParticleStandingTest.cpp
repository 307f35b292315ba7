// Effects that stand at a place while they emit (volcano, fireworks, poison cloud), in a
// client world without a zone: ground at 0, no wind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/IsaacRandom.h"
#include "effects/Particle.h"
#include "objects/MapObject.h"
#include "support/SeededRandom.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

// A digest of everything a fill decides for its particles, in list order.
struct SDigest {
    // The digests recorded in the table further down depend on this start value and on the
    // multiplier in Add; changing either makes every recorded number useless.
    uint64_t value = 14695981039346656037ull;
    // An FNV-1a step for each of the word's four bytes, lowest byte first. Each byte is mixed in
    // before the multiplication, so the order of the words counts as well as their values. The
    // 64-bit product wraps, which is defined for unsigned arithmetic.
    void Add(uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            value ^= (word >> shift) & 0xFF;
            value *= 1099511628211ull;
        }
    }
    // Goes by the bit pattern and not by the value, so a change in the last bit of a float shows,
    // and 0 and -0 count as different.
    void Add(float f) { Add(std::bit_cast<uint32_t>(f)); }
};

// A carrier of a known extent.
class CSizedCarrier : public CMapObject {
public:
    // The box stands on its origin: a half of 1 gives a box from (-1, -1, 0) to (1, 1, 2).
    explicit CSizedCarrier(float half) { TakeBounds({-half, -half, 0}, {half, half, 2 * half}, true); }
};

// Eight words go in per particle. Velocity, phase and scratch are left out, so a change to those
// alone does not alter the digest.
uint64_t DigestOf(const CParticle& effect) {
    SDigest digest;
    for (const CParticleRecord* p : effect.GetLive()) {
        digest.Add(p->position.x);
        digest.Add(p->position.y);
        digest.Add(p->position.z);
        digest.Add(p->size);
        digest.Add(p->colour);
        digest.Add(static_cast<uint32_t>(p->frame));
        digest.Add(static_cast<uint32_t>(p->life));
        digest.Add(static_cast<uint32_t>(p->countdown));
    }
    return digest.value;
}

class ParticleStandingTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        // The fixed seed comes before the world is made, so that draws from here on repeat from
        // run to run.
        SeedGlobalRandom(7);
        ASSERT_EQ(world.Create(), 1);
        manager = world.GetParticleManager();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override {
        world.Destroy();
        CWorldFixture::TearDown();
    }
    CParticle* Make(int32_t kind) {
        CParticle* effect = manager->CreateParticle(kind);
        EXPECT_NE(effect, nullptr);
        return effect;
    }
    // A persistent cloud at the place, updated until its fill has happened (its emission
    // passes a 50 percent chance); the number of updates that took.
    int FillCloud(CParticle& cloud, float scale, const CVector& at) {
        cloud.Scale(scale);
        cloud.m_localPosition = at;
        // Keeps the effect going while it is empty. An effect with neither carrier nor particles
        // ends in its update, and here the first chance may well fail.
        cloud.Resume();
        int updates = 0;
        // The cap ends the loop for scales that give no particles at all, such as a negative or
        // infinite one; those return 64.
        while (cloud.GetLiveCount() == 0 && updates < 64) {
            cloud.Segment();
            ++updates;
        }
        return updates;
    }

    CWorldClient world;
    CParticleManager* manager = nullptr;
};

// Pins the exact outcome of a fill. Drawing the random values in another order, or rounding
// differently, fails this test even where the cloud would look the same on screen.
TEST_F(ParticleStandingTest, PoisonCloudsOfTheSizesInUseFillAsRecorded) {
    struct Case {
        int32_t kind;
        float scale;
        size_t count;
        uint64_t digest;
    };
    // The counts follow the area of the disc: at scale 16, 3.14 x 16 x 16 is about 804 against the
    // recorded 799, and at scale 4 it is about 50.
    const Case cases[] = {
        {8199, 0.5f, 1, 5044649843128906226ull},     {8199, 1.0f, 4, 6611558083425565471ull},
        {8200, 2.0f, 11, 895287437413932263ull},     {8199, 3.0f, 29, 1693233024976935035ull},
        {8200, 4.0f, 50, 5812144295278135914ull},    {8199, 7.5f, 177, 16469895021478767547ull},
        {8200, 16.0f, 799, 12011294310136674664ull}, {8199, 32.0f, 3214, 4111021384828603736ull},
    };
    for (const Case& c : cases) {
        // Seeding again for each case makes its digest independent of the cases before it, so rows
        // can be added or reordered without recording the others anew.
        SeedGlobalRandom(11);
        CParticle* cloud = Make(c.kind);
        FillCloud(*cloud, c.scale, {10, -4, 0});
        EXPECT_EQ(cloud->GetLiveCount(), c.count) << c.kind << " at " << c.scale;
        EXPECT_EQ(DigestOf(*cloud), c.digest) << c.kind << " at " << c.scale;
        cloud->StopAndClear();
    }
}

TEST_F(ParticleStandingTest, VolcanoSmokeAndEmbersStartAsTheirKindsSay) {
    CParticle* volcano = Make(8197);
    volcano->m_localPosition = {5, 6, 1};
    // Six updates leave particles aged 0 to 5 ticks, which is the range the age check below
    // accepts.
    for (int tick = 0; tick < 6; ++tick) volcano->Segment();
    size_t smoke = 0, embers = 0;
    for (const CParticleRecord* p : volcano->GetLive()) {
        // Follow each back to its birth: its age from its life left.
        const int32_t hold = p->phase;
        // The phase holds the number of ticks per frame and so tells the two sorts apart: 8 for
        // smoke, 4 for embers.
        ASSERT_TRUE(hold == 8 || hold == 4) << hold;
        // A particle starts with 16 holds of life and loses one a tick: smoke with 126 left is 128
        // - 126 = 2 ticks old.
        const int32_t age = 16 * hold - p->life;
        ASSERT_GE(age, 0);
        ASSERT_LT(age, 6);
        // Integer division: an ember of age 5 shows frame 5 / 4 = 1, while smoke is still on frame
        // 0 throughout these six ticks.
        EXPECT_EQ(p->frame, age / hold);
        const float dx = p->position.x - 5, dy = p->position.y - 6;
        if (hold == 8) {
            ++smoke;
            // Height 4 ± 0.25 over the emitter, drifting sideways at 0.2 slowing by 0.965 a tick.
            EXPECT_NEAR(p->position.z, 1 + 4.0f, 0.25f + 1e-5f);
            EXPECT_NEAR(p->velocity.Length(), 0.2f * std::pow(0.965f, static_cast<float>(age)), 1e-5f);
            EXPECT_EQ(p->velocity.z, 0.0f);
            EXPECT_NEAR(p->size, 2.5f * std::pow(0.99f, static_cast<float>(age)), 1e-4f);
        } else {
            ++embers;
            // Within 0.3 of the emitter, rising by the growth, growing by 2 percent a tick.
            EXPECT_LE(std::sqrt(dx * dx + dy * dy), 0.3f + 1e-5f);
            // An ember of age 4 stands at 1 + 4 x 0.0625 = 1.25.
            EXPECT_NEAR(p->position.z, 1 + 0.0625f * static_cast<float>(age), 1e-5f);
            EXPECT_NEAR(p->size, 0.75f * std::pow(1.02f, static_cast<float>(age)), 1e-4f);
        }
    }
    // Without these two checks the test would pass if one of the sorts were not emitted at all, as
    // its branch in the loop would not run.
    EXPECT_GT(smoke, 0u);
    EXPECT_GT(embers, 0u);
}

TEST_F(ParticleStandingTest, VolcanoParticlesShowEachFrameForTheirHoldAndLiveSixteenHolds) {
    struct SCase {
        int32_t hold;
        int32_t life;
    };
    for (const SCase c : {SCase{8, 128}, SCase{4, 64}}) {
        CParticle* volcano = Make(8197);
        // The first particle of the kind, in the tick of its birth.
        const CParticleRecord* p = nullptr;
        // A newborn is known by its full life. The inner loop runs on after a match, so of several
        // born in the same tick the last one listed is followed.
        for (int tick = 0; tick < 50 && !p; ++tick) {
            volcano->Segment();
            for (const CParticleRecord* q : volcano->GetLive())
                if (q->phase == c.hold && q->life == 16 * c.hold) p = q;
        }
        ASSERT_NE(p, nullptr) << c.hold;
        volcano->Stop(); // no new particles; the ones made live on
        std::vector<int32_t> ticksPerFrame(16, 0);
        // The tick of birth already shows frame 0, so it is counted before the loop; lived starts
        // at 1 for the same reason.
        ticksPerFrame[0] = 1;
        int32_t lived = 1;
        while (lived < 1000) {
            volcano->Segment();
            // An ended record stays listed until the following update, so it can still be read
            // here. The update that ends it shows no new frame and is not counted.
            if (p->dead) break;
            ++lived;
            ASSERT_LT(p->frame, 16);
            ++ticksPerFrame[static_cast<size_t>(p->frame)];
        }
        EXPECT_EQ(lived, c.life) << c.hold;
        EXPECT_EQ(ticksPerFrame, std::vector<int32_t>(16, c.hold)) << c.hold;
        volcano->StopAndClear();
    }
}

TEST_F(ParticleStandingTest, FireworkLaunchersBurstAtOnceThenPauseBetweenBursts) {
    CParticle* fireworks = Make(8201);
    ASSERT_EQ(fireworks->GetNodes().size(), 3u);
    fireworks->Segment();
    for (const CParticleNode& launcher : fireworks->GetNodes()) {
        // A positive w[13] means the launcher is in a burst, so all three have to be bursting
        // after the first update.
        EXPECT_GE(launcher.w[13], 1.0f);
        EXPECT_LE(launcher.w[13], 7.0f);
        EXPECT_GE(launcher.w[0], 0.0f);
        EXPECT_LE(launcher.w[0], 2 * 3.1415927f);
        // w[0] spans a full turn and w[1] at most 10 degrees, both in radians.
        EXPECT_GE(launcher.w[1], 0.0f);
        EXPECT_LE(launcher.w[1], 10 * 3.1415927f / 180);
        EXPECT_GE(launcher.w[2], 0.4f);
        EXPECT_LE(launcher.w[2], 1.0f);
    }
    // Each launcher then alternates bursts of 1 to 7 ticks with pauses of 3 to 36; the
    // keeper holds the effect alive all along.
    std::array<std::vector<bool>, 3> bursting;
    for (int tick = 0; tick < 600; ++tick) {
        // The state is noted before the update, so the first entry is the burst begun by the
        // update above.
        for (size_t k = 0; k < 3; ++k) bursting[k].push_back(fireworks->GetNodes()[k].w[13] > 0);
        ASSERT_EQ(fireworks->Segment(), 1) << tick;
    }
    for (size_t k = 0; k < 3; ++k) {
        // Turns the ticks into runs of equal state with their lengths: on, on, off becomes (on,
        // 2), (off, 1).
        std::vector<std::pair<bool, int>> runs;
        for (const bool b : bursting[k]) {
            if (runs.empty() || runs.back().first != b) runs.push_back({b, 0});
            ++runs.back().second;
        }
        // Holds whatever the draws: the longest burst and pause take 7 + 36 = 43 ticks, so 600
        // ticks have room for 13 such pairs, or 26 runs.
        ASSERT_GT(runs.size(), 20u) << k;
        // The last run may be cut short by the end of the watch.
        for (size_t r = 0; r + 1 < runs.size(); ++r) {
            if (runs[r].first) {
                EXPECT_GE(runs[r].second, 1) << "burst of launcher " << k;
                EXPECT_LE(runs[r].second, 7) << "burst of launcher " << k;
            } else {
                EXPECT_GE(runs[r].second, 3) << "pause of launcher " << k;
                EXPECT_LE(runs[r].second, 36) << "pause of launcher " << k;
            }
        }
    }
}

TEST_F(ParticleStandingTest, FireworkSparksFlyUpwardsThenFallAndFade) {
    CParticle* fireworks = Make(8201);
    fireworks->m_localPosition = {2, 3, 0};
    fireworks->Segment();
    ASSERT_GT(fireworks->GetLiveCount(), 1u);
    // The keeper is the first particle made. The loop below skips it by its address, because its
    // phase and frame differ from those of the sparks.
    const CParticleRecord* keeper = fireworks->GetLive()[0];
    EXPECT_EQ(keeper->phase, 1);
    EXPECT_EQ(keeper->frame, 15);
    EXPECT_EQ(keeper->size, 0.0f);
    const float G = fireworks->m_growth;
    std::vector<const CParticleRecord*> sparks;
    size_t glints = 0;
    for (const CParticleRecord* p : fireworks->GetLive()) {
        if (p == keeper) continue;
        EXPECT_EQ(p->phase, 0);
        EXPECT_LT(p->frame, 12);
        // A life of 1 marks a glint. A spark has the largest 32-bit life instead, since its fading
        // alpha is what ends it.
        if (p->life == 1) {
            ++glints;
            EXPECT_EQ(p->velocity.Length(), 0.0f);
            EXPECT_FLOAT_EQ(p->size, 0.01f);
            continue;
        }
        EXPECT_EQ(p->life, 2147483647);
        // Speed (w2 ± 0.1) × G with w2 in 0.4..1.0, within 20 degrees of the vertical.
        const float speed = p->velocity.Length();
        EXPECT_GE(speed, 0.3f * G - 1e-6f);
        EXPECT_LE(speed, 1.1f * G + 1e-6f);
        // The vertical part of the velocity divided by its length is the cosine of the angle to
        // the vertical, so a larger value means a steeper flight.
        EXPECT_GE(p->velocity.z / speed, std::cos(20 * 3.1415927f / 180) - 1e-5f);
        EXPECT_EQ(p->size, 0.0f);
        EXPECT_FLOAT_EQ(p->scratch[0], 0.2f);
        EXPECT_NEAR(p->position.x, 2, 0.1f + 1e-5f);
        EXPECT_NEAR(p->position.y, 3, 0.1f + 1e-5f);
        EXPECT_NEAR(p->position.z, 0, 0.02f + 1e-5f);
        sparks.push_back(p);
    }
    ASSERT_FALSE(sparks.empty());
    EXPECT_LE(glints + sparks.size() + 1, 20u) << "twenty attempts, the keeper first";
    // Stopped: the keeper ends at the next update; the sparks fall by 0.06 G a tick and
    // lose 8 of alpha a tick until 9 or less is left.
    fireworks->Stop();
    const CParticleRecord* spark = sparks.front();
    float vz = spark->velocity.z;
    fireworks->Segment();
    EXPECT_EQ(keeper->dead, 1);
    // Starts at 1 because the update that ended the keeper has already aged the spark once.
    int updates = 1;
    while (!spark->dead && updates < 100) {
        // After n updates 8n of the alpha is gone: 247 after the first and 255 - 248 = 7 after the
        // 31st.
        EXPECT_EQ(spark->colour >> 24, 255u - 8u * static_cast<uint32_t>(updates));
        EXPECT_NEAR(spark->velocity.z, vz - 0.06f * G, 1e-6f);
        vz = spark->velocity.z;
        fireworks->Segment();
        ++updates;
    }
    EXPECT_EQ(updates, 32) << "alpha 7 after 31 updates ends it at the 32nd";
}

TEST_F(ParticleStandingTest, AnOversizedCloudKeepsToItsShareAndCoversItsDisc) {
    struct Case {
        float scale;
        bool fills;
    };
    const Case cases[] = {{40.0f, true},
                          {300.0f, true},
                          {1e6f, true},
                          {1e19f, true},
                          {-1e19f, false},
                          {std::numeric_limits<float>::infinity(), false},
                          {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const Case& c : cases) {
        // Records stay in the pool from one case to the next, so the growth is measured from the
        // count before this cloud.
        const size_t recordsBefore = manager->GetParticleRecordCount();
        CParticle* cloud = Make(8199);
        FillCloud(*cloud, c.scale, {0, 0, 0});
        const size_t live = cloud->GetLiveCount();
        EXPECT_LE(live, static_cast<size_t>(CParticle::kMostParticles)) << c.scale;
        EXPECT_LE(manager->GetParticleRecordCount(),
                  recordsBefore + static_cast<size_t>(CParticle::kMostParticles))
            << c.scale << ": records taken from the pool";
        if (c.fills) {
            // By the area rule scale 40 would want about 3.14 x 1600 = 5027 particles. A cloud
            // held to its share still has to be densely filled.
            EXPECT_GT(live, 3000u) << c.scale;
            // The particles spread over the whole disc of the cloud's radius.
            float farthest = 0;
            for (const CParticleRecord* p : cloud->GetLive()) {
                // This has to come before the maximum: std::max with a NaN as its second argument
                // keeps the first, so a broken position would go unnoticed.
                ASSERT_TRUE(std::isfinite(p->position.x) && std::isfinite(p->position.y)) << c.scale;
                farthest = std::max(farthest, std::hypot(p->position.x, p->position.y));
            }
            EXPECT_LE(farthest, c.scale) << c.scale;
            // The outermost 5 percent of the radius holds 1 - 0.95 x 0.95, nearly a tenth, of the
            // area, so an even spread of over 3000 particles reaches it.
            EXPECT_GT(farthest, 0.95f * c.scale) << c.scale;
        } else {
            EXPECT_EQ(live, 0u) << c.scale;
        }
        cloud->StopAndClear();
    }
}

TEST_F(ParticleStandingTest, AHugeCloudLeavesThePoolServingOtherEffects) {
    CParticle* cloud = Make(8200);
    FillCloud(*cloud, 1e19f, {0, 0, 0});
    ASSERT_GT(cloud->GetLiveCount(), 0u);
    const size_t records = manager->GetParticleRecordCount();
    EXPECT_LE(records, static_cast<size_t>(CParticle::kMostParticles));
    // Another effect still takes what it asks for, and the cloud's records come back.
    CParticle* volcano = Make(8197);
    for (int tick = 0; tick < 20; ++tick) {
        volcano->Segment();
        cloud->Segment();
    }
    EXPECT_GT(volcano->GetLiveCount(), 20u);
    // Counted before clearing, as both lists are empty afterwards. The pool must then hold at
    // least this many records.
    const size_t taken = cloud->GetLiveCount() + volcano->GetLiveCount();
    cloud->StopAndClear();
    volcano->StopAndClear();
    EXPECT_EQ(manager->GetPooledParticleCount(), manager->GetParticleRecordCount());
    EXPECT_GE(manager->GetParticleRecordCount(), taken);
}

TEST_F(ParticleStandingTest, RingsAndColumnsOfHugeSizesKeepToTheShare) {
    // Declared outside the loop so that it outlives the rings attached to it.
    CSizedCarrier carrier(1.0f);
    // The sign matters as well as the size: a ring of negative scale opens where a positive one
    // closes, so both directions have to be bounded.
    for (const float scale : {1e5f, 1e19f, -1e19f}) {
        CParticle* ring = Make(8219);
        ring->SetCarrier(&carrier);
        ring->Scale(scale);
        ring->Segment();
        EXPECT_GE(ring->GetNodes().size(), 1u) << scale;
        EXPECT_LE(ring->GetNodes().size(), static_cast<size_t>(CParticle::kMostParticles)) << scale;
        // The particle limit of this kind is 500, and that of the column below is 800; a huge
        // scale must not lift either.
        EXPECT_LE(ring->GetLiveCount(), 500u) << scale;
        ring->StopAndClear();

        CParticle* column = Make(8254);
        column->Scale(scale);
        for (int tick = 0; tick < 3; ++tick) column->Segment();
        // The number of attempts is bounded too, and not just the particles that come of them,
        // since each attempt costs time.
        EXPECT_LE(column->m_minEmitCount, CParticle::kMostParticles) << scale;
        EXPECT_LE(column->GetLiveCount(), 800u) << scale;
        column->StopAndClear();
    }
    carrier.Destroy();
}

} // namespace
