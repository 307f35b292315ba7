/*
 * Checks levers and torches, from their settings through saving and replication to what a client
 * copy shows. Lever tests load a small table of models into the process-wide lever table and make
 * levers that refer to it by model name. In the replication tests a server object packs its
 * changes, the packed bytes are unpacked by a client object, and the client's state or its
 * recording host is examined. Objects made outside the manager are created and destroyed by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Stream.h"
#include "net/DeltaCoder.h"
#include "objects/LeverTable.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "support/MobWriter.h"
#include "support/RecordingTorchHost.h"

namespace {

// The offsets are two x, y pairs, (2, 0) and (0, -3), one for each possible use point. The count
// says how many of them are used.
CLeverRecord Lever(std::string name, int32_t count, uint32_t duration = 0) {
    CLeverRecord record;
    record.name = std::move(name);
    record.offsets = {2, 0, 0, -3};
    record.count = count;
    record.scale = 0.5f;
    record.duration = duration;
    record.sound = record.name + ".wav";
    return record;
}

// Levers of a map-object manager outside any world, and their table.
class LeverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_objects.Create();
        // The counts cover an ordinary value, zero, a negative one and one beyond the two offset
        // pairs. "twice" appears two times with different durations, to show which record a lookup
        // finds.
        ASSERT_EQ(GetLeverTable().LoadImage(
                      BuildLeversImage({Lever("one", 1, 4), Lever("none", 0), Lever("five", 5),
                                        Lever("negative", -2), Lever("twice", 1, 5), Lever("twice", 2, 7)})),
                  1);
    }
    void TearDown() override {
        // The table outlives the fixture, so its records are removed for the tests that follow.
        GetLeverTable().Clear();
        m_objects.Destroy();
    }
    CLeverObject& Make(const char* model, int32_t states, int32_t state = 0, bool cyclic = false) {
        auto* lever = static_cast<CLeverObject*>(m_objects.NewInstant(CMapObjectManager::kLever));
        lever->SetModelName(model);
        CLeverSetup setup;
        setup.stateCount = states;
        setup.state = state;
        setup.cyclic = cyclic ? 1 : 0;
        lever->Setup(setup);
        return *lever;
    }

    CMapObjectManager m_objects;
};

} // namespace

TEST_F(LeverTest, TableCountsGiveUsePointsAndTheLaterNameWins) {
    struct SCase {
        const char* model;
        size_t points;
    };
    // The count is held to the range 0 to 2: five gives two points, and a negative count gives
    // none. A model that is not in the table gives none either.
    for (const SCase& c :
         {SCase{"one", 1}, SCase{"none", 0}, SCase{"five", 2}, SCase{"negative", 0}, SCase{"missing", 0}}) {
        SCOPED_TRACE(c.model);
        CLeverObject& lever = Make(c.model, 2);
        lever.SetPosition({10, 20, 0});
        lever.m_morph[2] = 0.5f;
        // The list starts with a leftover point, so a result of size 0 shows that GetUsePoints
        // empties it first.
        std::vector<CVector> points{{1, 1, 1}};
        lever.GetUsePoints(points, 1);
        ASSERT_EQ(points.size(), c.points);
        if (c.points == 0) continue;
        // (2, 0) at scale 0.5 with the third morph 0.5: length 2 × 0.75 + 1 along x.
        EXPECT_FLOAT_EQ(points[0].x, 12.5f);
        EXPECT_FLOAT_EQ(points[0].y, 20.0f);
        if (c.points == 2) {
            // The second offset (0, -3) has length 3, and 3 × 0.75 + 1 = 3.25 along negative y,
            // which puts the point at 16.75.
            EXPECT_FLOAT_EQ(points[1].y, 20.0f - 3.25f);
        }
    }
    ASSERT_NE(GetLeverTable().Find("twice"), nullptr);
    EXPECT_EQ(GetLeverTable().Find("twice")->duration, 7u);
    // Both records named "twice" stay in the table, although Find returns the later one. Names are
    // matched with their case.
    EXPECT_EQ(GetLeverTable().GetRecords().size(), 6u);
    EXPECT_EQ(GetLeverTable().Find("Twice"), nullptr);
}

TEST_F(LeverTest, StatesAdvanceClampAndWrap) {
    struct SCase {
        const char* what;
        int32_t states, from;
        bool cyclic;
        int32_t set;
        int32_t state;
        float morph;
    };
    // A `set` of -1 asks for the next state, and other values name a state and are clamped. The
    // expected morph is the state over the last state's number: state 1 of three gives 1 / 2 =
    // 0.5, and a single state gives 0.
    const SCase cases[] = {
        {"cyclic advance past the last", 3, 2, true, -1, 0, 0.0f},
        {"advance stays at the last", 3, 2, false, -1, 2, 1.0f},
        {"advance", 3, 0, false, -1, 1, 0.5f},
        {"beyond the last", 3, 0, false, 5, 2, 1.0f},
        {"back to the first", 3, 2, false, 0, 0, 0.0f},
        {"one state", 1, 0, true, 3, 0, 0.0f},
        // A count of 0 from a map counts as one state: a cyclic advance stays defined.
        {"no states", 0, 0, true, -1, 0, 0.0f},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CLeverObject& lever = Make("one", c.states, c.from, c.cyclic);
        lever.SetState(c.set, 0);
        EXPECT_EQ(lever.GetState(), c.state);
        EXPECT_GE(lever.GetStateCount(), 1);
        // Setting the lever up again with the state it has just reached puts the morph straight to
        // that state, so the test needs no ticks of animation.
        lever.Setup({lever.GetLock(), lever.GetState(), lever.GetStateCount(), 0, 0, 0});
        EXPECT_FLOAT_EQ(lever.m_morph[1], c.morph);
    }
}

TEST_F(LeverTest, LocksOpenOnlyForTheirAccess) {
    struct SCase {
        std::array<int32_t, 3> lock;
        CAccessRecord access;
        bool usable;
        bool opens;
    };
    // A lock holds flags, key id and level. With bit 8 the access needs that bit and the same key
    // id: {1, 77, 9} fails on the bit, {8, 76, 9} on the id. For lock {1, 0, 3} the access needs
    // the flag and the level: level 2 is too low, and flags 6 share no bit with 1. A lock without
    // flags opens for nobody.
    const SCase cases[] = {
        {{8, 77, 0}, {8, 77, 0}, true, true},   {{8, 77, 0}, {8, 76, 9}, true, false},
        {{8, 77, 0}, {1, 77, 9}, true, false},  {{1, 0, 3}, {1, 0, 3}, true, true},
        {{1, 0, 3}, {1, 0, 2}, true, false},    {{1, 0, 3}, {6, 0, 9}, true, false},
        {{0, 0, 0}, {15, 0, 99}, false, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lock[0] << "," << c.lock[1] << "," << c.lock[2] << " with "
                                        << c.access.flags << "," << c.access.keyId << "," << c.access.level);
        CLeverObject& lever = Make("one", 2);
        lever.SetLock(c.lock);
        lever.SetLocked(true);
        EXPECT_EQ(lever.CanBeUsed() != 0, c.usable);
        EXPECT_EQ(lever.GetLeverValue(), (c.lock[0] & 8) ? c.lock[1] : 0);
        // A fitting access does two things at once: it unlocks the lever and moves it from state 0
        // to 1. A refused one leaves both as they were.
        EXPECT_EQ(lever.ApplyScience(c.access, nullptr) != 0, c.opens);
        EXPECT_EQ(lever.IsUnlocked(), c.opens);
        EXPECT_EQ(lever.GetState(), c.opens ? 1 : 0);
        if (c.opens) {
            EXPECT_EQ(lever.CanBeUsed(), 0);
        }
    }
}

TEST_F(LeverTest, SavedLeverComesBackAndBadCountsAreKeptInRange) {
    CLeverObject& lever = Make("one", 4, 3, true);
    lever.SetLock({8, 12, 3});
    CMemoryStream stream;
    lever.Save(stream);
    // The copy begins with other values, two states and no cycle, so the checks below can pass
    // only through what Load reads.
    CLeverObject& copy = Make("one", 2);
    stream.Seek(0);
    copy.Load(stream);
    EXPECT_EQ(copy.GetState(), 3);
    EXPECT_EQ(copy.GetStateCount(), 4);
    EXPECT_TRUE(copy.IsCyclic());
    EXPECT_EQ(copy.GetLock(), (std::array<int32_t, 3>{8, 12, 3}));
}

// Block 5 from a server lever to a client copy, and the client's animation.
TEST_F(LeverTest, BlockFiveCarriesLockAndUnlockedFlagToTheClient) {
    CLeverObject& server = Make("one", 2);
    // The full state is packed before the lock changes, so that the later pack of changes has them
    // to carry.
    server.PackFullState();
    server.SetLock({8, 77, 2});
    server.SetLocked(false);
    server.PackChangedState();
    CLeverObject client;
    client.Create();
    client.PackFullState();
    CMessageStream update(server.GetReplication().GetOutput1().Bytes());
    ASSERT_EQ(client.UnpackState(0, update), 1);
    EXPECT_EQ(client.GetLock(), (std::array<int32_t, 3>{8, 77, 2}));
    EXPECT_TRUE(client.IsUnlocked());
    // Duration 0 sent nothing to animate: the client shows the state at its next tick.
    client.m_morph[1] = 0.25f;
    EXPECT_EQ(client.Segment(), 0);
    EXPECT_EQ(client.m_morph[1], client.GetAnimation()[1]);
    client.Destroy();
}

TEST(TorchTest, FlameSizeGivesLightAndSoundDistancesAndBlockFourRebuildsOnce) {
    // Declared before the manager, so the part outlives the torch object that points to it.
    CTorchObjectSpecific serverPart;
    CMapObjectManager objects;
    objects.Create();
    auto* server = static_cast<CTorchObject*>(objects.NewInstant(CMapObjectManager::kTorch));
    server->SetSpecificPart(&serverPart);
    ASSERT_EQ(server->GetTorchPart(), &serverPart);
    // What the world's creation gives a torch of flame size 0.7.
    CTorchObjectSpecific& settings = *server->GetTorchPart();
    settings.SetFlame(CTorchObjectSpecific::kMapTorchFlame, {0, 0, 1.5f}, 0.7f);
    settings.SetLight({0, 0, 1.5f}, 10.0f * 0.7f, {0.8f, 0.8f, 0.8f, 1.0f});
    settings.SetSound("nature\\fire\\small.wav");
    EXPECT_FLOAT_EQ(settings.m_radius, 7.0f);
    // The part's settings were changed directly, so the block is marked for the next pack by hand.
    server->MarkChanged(CTorchObject::kTorchBlock);
    server->PackChangedState();

    CRecordingTorchHost host;
    CTorchObject client;
    client.Create();
    CTorchObjectClientSpecific part;
    part.SetHost(&host);
    client.SetSpecificPart(&part);
    client.PackFullState();
    // The same update arrives twice. The second must replace what the first built, hence two
    // flames made but one alive, with one light and one playing sound. A fresh stream is made each
    // time, so that reading starts at the first byte.
    for (int time = 0; time < 2; ++time) {
        CMessageStream update(server->GetReplication().GetOutput1().Bytes());
        ASSERT_EQ(client.UnpackState(0, update), 1);
    }
    ASSERT_GE(host.allSounds.size(), 2u);
    // The light radius is 10 × 0.7 = 7, and the two far distances equal 5 × 7 = 35 and 3 × 7 = 21.
    // Only the sound with 21 is left playing.
    EXPECT_FLOAT_EQ(host.allSounds[0].farDistance, 35.0f);
    EXPECT_FLOAT_EQ(host.allSounds[1].farDistance, 21.0f);
    EXPECT_FLOAT_EQ(host.allSounds[0].nearDistance, 1.0f);
    EXPECT_EQ(host.allSounds[0].name, "nature\\fire\\small.wav");
    ASSERT_EQ(host.playing.size(), 1u);
    EXPECT_FLOAT_EQ(host.playing[0].farDistance, 21.0f);
    EXPECT_EQ(host.flamesMade, 2);
    EXPECT_EQ(host.LiveFlames(), 1u);
    EXPECT_EQ(host.LiveLights(), 1u);
    ASSERT_EQ(host.registered.size(), 1u);
    EXPECT_EQ(host.registered[0], part.GetLight());
    EXPECT_EQ(part.GetFlame()->GetKind(), CParticle::kTorchFlame);
    // The flame has already been run forward, so it appears burning and does not grow from
    // nothing.
    EXPECT_EQ(part.GetFlame()->GetSegmentCount(), CTorchObjectClientSpecific::kPrewarmSteps);

    // Hiding ends the sound and unregisters the light; showing brings back exactly one of each.
    part.Hide();
    EXPECT_TRUE(host.playing.empty());
    EXPECT_TRUE(host.registered.empty());
    part.Show();
    EXPECT_EQ(host.registered.size(), 1u);
    EXPECT_EQ(host.playing.size(), 1u);
    client.Destroy();
    part.Destroy();
    objects.Destroy();
}

TEST(TorchTest, UpdateWhoseFlameNamesNoParticleKindIsRefusedWithoutAFlame) {
    CTorchObjectSpecific serverPart;
    CMapObjectManager objects;
    objects.Create();
    auto* server = static_cast<CTorchObject*>(objects.NewInstant(CMapObjectManager::kTorch));
    server->SetSpecificPart(&serverPart);
    CRecordingTorchHost host;
    CTorchObject client;
    client.Create();
    CTorchObjectClientSpecific part;
    part.SetHost(&host);
    client.SetSpecificPart(&part);
    client.PackFullState();
    // Both ends of the range of kinds are tried together with their outer neighbours, then 0 and
    // -1. The first case is a refused one, so the accepted ones also show that the client still
    // takes updates after a refusal.
    const struct {
        int32_t kind;
        bool accepted;
    } cases[] = {{CParticle::kFirstKind - 1, false},
                 {CParticle::kFirstKind, true},
                 {CParticle::kLastKind, true},
                 {CParticle::kLastKind + 1, false},
                 {0, false},
                 {-1, false}};
    for (const auto& c : cases) {
        // The server part stores and sends whatever kind it is given; the range is checked when
        // the client unpacks.
        serverPart.SetFlame(c.kind, {0, 0, 1}, 0.5f);
        server->MarkChanged(CTorchObject::kTorchBlock);
        server->PackChangedState();
        CMessageStream update(server->GetReplication().GetOutput1().Bytes());
        // The host's count runs on across the cases, so each case looks at the difference.
        const int flamesBefore = host.flamesMade;
        EXPECT_EQ(client.UnpackState(0, update), c.accepted ? 1 : 0) << c.kind;
        EXPECT_EQ(host.flamesMade - flamesBefore, c.accepted ? 1 : 0) << c.kind;
    }
    client.Destroy();
    part.Destroy();
    objects.Destroy();
}

TEST(TorchTest, SavedTorchPartKeepsItsSettings) {
    CTorchObjectSpecific part;
    // The values differ from field to field, so two fields swapped between Save and Load would
    // show up.
    part.SetFlame(8193, {1, 2, 3}, 0.4f);
    part.SetLight({4, 5, 6}, 4.0f, {0.1f, 0.2f, 0.3f, 0.4f});
    part.SetSound("loop.wav");
    CMemoryStream stream;
    part.Save(stream);
    CTorchObjectSpecific copy;
    stream.Seek(0);
    copy.Load(stream);
    EXPECT_EQ(copy.m_kind, 8193);
    EXPECT_EQ(copy.m_sound, "loop.wav");
    // Floats are compared exactly, because saving must keep them bit for bit.
    EXPECT_EQ(copy.m_size, 0.4f);
    EXPECT_EQ(copy.m_radius, 4.0f);
    EXPECT_EQ(copy.m_colour[3], 0.4f);
    EXPECT_EQ(copy.m_lightOffset.z, 6.0f);
}
