/*
 * Tests the server side of a unit by driving a small world tick by tick and reading back what the
 * unit does. An order goes into a pending slot, a tick moves it to the current slot and starts an
 * activity, and later ticks carry out the path or animation until the unit idles again. The
 * fixture builds the world, the map and a model with known animation entries, so tests can expect
 * exact entry numbers and tick counts. The world, its tick counter and the random generator belong
 * to the process, so tests that bend the generator reseed it, and loops that reuse a key destroy
 * the unit first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/AIMap.h"
#include "ai/UnitMover.h"
#include "core/IsaacRandom.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "support/AdbWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldFixture.h"
#include "world/WorldServer.h"

namespace {

// Entries of the test model "hero" (a human whose natural weapon is the sword, bit 1).
constexpr uint32_t kSword = 1;
constexpr uint32_t kIdleHold = kSword | 0x8000 | 0x80580000;
constexpr uint32_t kCastA = kSword | 0xC0000 | 0x1800000, kCastB = kSword | 0xC0000 | 0x2800000;
constexpr uint32_t kCrossHoldToNeutral = kSword | 0x8000 | 0x240000 | 0x400000;
constexpr uint32_t kCrossNeutralToHold = kSword | 0x240000 | 0x1400000;
// The two hit reactions differ only in 0x30000, which the lying one adds. The two deaths below
// differ only in 0x2000000, which the walking one lacks. Entry choice in the reaction and death
// tests hangs on these single differences, so keep the other bits equal within each pair.
constexpr uint32_t kSufferLie = kSword | 0x6030000 | 0x200000 | 0x800000;
constexpr uint32_t kSufferStanding = kSword | 0x6000000 | 0x200000 | 0x800000;
// Deaths of a unit struck down standing and of one on its way.
constexpr uint32_t kDeathStanding = kSword | 0x6000000 | 0x1C0000,
                   kDeathWalking = kSword | 0x4000000 | 0x1C0000;

// The order of the Add calls is the entry number that tests compare with, such as 6 for wave, 5
// for suffer or 8 and 9 for the deaths. Append new entries at the end, since one inserted earlier
// shifts the later numbers. No entry here serves an attack, and the last test depends on that gap.
std::vector<uint8_t> HeroDatabase() {
    CAdbWriter adb;
    adb.Sizes(1, 1, 1);
    adb.Add({.name = "idle_hold", .stateMask = kIdleHold, .length = 40});         // 0
    // Both casts have length 10 and moment 4, so the step durations a test expects hold whichever
    // of the two is picked.
    adb.Add({.name = "cast_a", .stateMask = kCastA, .length = 10, .moment = 4});  // 1
    adb.Add({.name = "cast_b", .stateMask = kCastB, .length = 10, .moment = 4});  // 2
    adb.Add({.name = "stand_up", .stateMask = kCrossHoldToNeutral, .length = 3}); // 3
    adb.Add({.name = "suffer_lie", .stateMask = kSufferLie, .length = 6});        // 4
    adb.Add({.name = "suffer", .stateMask = kSufferStanding, .length = 6});       // 5
    adb.Add({.name = "wave", .stateMask = 0x40400000, .length = 7});              // 6
    // The largest 32-bit length makes this a looping animation: played by name it leads to
    // kPlayingLoop, while the 7-tick wave leads to kPlayingOnce.
    adb.Add({.name = "dance", .stateMask = 0x40800000, .length = 0xFFFFFFFFu});   // 7
    adb.Add({.name = "fall", .stateMask = kDeathStanding, .length = 10});         // 8
    adb.Add({.name = "fall_walking", .stateMask = kDeathWalking, .length = 10});  // 9
    adb.Add({.name = "sit_down", .stateMask = kCrossNeutralToHold, .length = 3}); // 10
    return adb.Build();
}

// The test model "corpse": one death that lays the body out behind the unit.
std::vector<uint8_t> CorpseDatabase() {
    CAdbWriter adb;
    // This is entry 0 of its model, the number the corpse test passes to SetAction. The flag
    // 0x400000 sets it apart from the deaths of the hero model, which carry no flags.
    adb.Add({.name = "fall_back", .stateMask = kSword | 0x1C0000, .flags = 0x400000, .length = 10});
    return adb.Build();
}

// Opens the bounds setter to the tests; its member pointer applies to any unit.
class CBoundsAccess : public CUnit {
public:
    using CObject3D::TakeBounds;
};

// The process's server world on a flat generated map of 128 × 128 cells, with units
// made by its own manager (each with its server part) and ticked by its own step.
class UnitServerTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        // The animation databases are packed into database.res inside the test's own directory
        // before the world is created, so the model names given to units later can be found there.
        const std::vector<uint8_t> adb = HeroDatabase();
        const std::vector<uint8_t> corpse = CorpseDatabase();
        CResWriter()
            .Add("hero.adb", std::string(adb.begin(), adb.end()))
            .Add("corpse.adb", std::string(corpse.begin(), corpse.end()))
            .WriteTo(m_dir / "database.res");
        ASSERT_EQ(world.Create(), 1);
        // A cell is half a unit wide, so the 128 cells span 64 units and a position of 20.25 is
        // the centre of cell 40, which covers 20.0 to 20.5. Tests place units on such quarter
        // points to start them in the middle of a cell.
        world.GetAIMap().SetCells(128, 128, std::vector<uint16_t>(128 * 128, 100), 10.0f);
        // The path search works on data built from the cells, so it is built once they are set.
        world.GetAIMap().GetPathSearch().Build();
    }
    void TearDown() override {
        // A sink set by a test may capture that test's local variables, which are gone by now, so
        // it is removed before the steps below can print anything.
        platform::SetDebugSink(nullptr);
        // The fixture's own reference to the player is given back while the world and its player
        // manager still exist.
        if (m_player) m_player->Release();
        world.Destroy();
        CWorldFixture::TearDown();
    }

    // A unit at a point moving `rate` cells a tick in every gait.
    CUnit* AddUnit(int32_t key, float x, float y, float rate = 0.2f) {
        // The manager makes the unit together with its server part, and the rest fills in what the
        // tests need. The order matters: the radius is updated once the bounds are known, and the
        // unit enters the object grid last, when its position and size are final. The key must be
        // free in the world, which is why tests that reuse one destroy the earlier unit.
        auto* unit =
            static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        unit->SetModelName("hero");
        // A body 0.8 wide and 1.8 high: a presence of its own in the AI map.
        (unit->*&CBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 1.8f}, false);
        unit->UpdateRadius();
        unit->SetPosition({x, y, 0});
        // A life above zero keeps the unit alive through the ticks; the death test later sets it
        // to 0 itself.
        unit->CreateMapObjectPart().objectParams.life = 10;
        SetRate(unit, rate);
        unit->GetServer()->EditStats()->naturalWeaponType = 0;
        world.RegisterObject(unit);
        world.GetAIMap().GetObjectGrid().Insert(unit);
        return unit;
    }
    static void SetRate(CUnit* unit, float rate) {
        CPackedUnitStats& stats = unit->GetPackedStats();
        // The gait bytes scale this base and are rounded to whole numbers: a rate of 0.2 gives
        // 2.55 and is stored as 3, a rate of 0.1 gives 1.275 and is stored as 1. A unit at 0.2 is
        // therefore about three times as fast as one at 0.1, not twice. Rates above 20 would not
        // fit into the byte.
        stats.SetByte(CPackedUnitStats::kSpeed, 255); // a base of 10
        for (size_t i = 0; i < 4; ++i)
            stats.SetByte(CPackedUnitStats::kGaitSpeeds + i, static_cast<uint8_t>(std::lrint(rate * 12.75f)));
    }
    CPlayer* Player() {
        // The player is made on first use and shared by the units of one test, so tests without a
        // player run with units that belong to nobody. TearDown releases it.
        if (!m_player) m_player = world.GetPlayerManager()->CreatePlayer();
        return m_player;
    }
    static CUnitServer& Server(CUnit* unit) { return *unit->GetServer(); }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) world.StepWorld(false);
    }
    // Ticks while the unit follows its path (at most `limit` ticks).
    void WalkOut(CUnit* unit, int limit = 400) {
        for (int i = 0; i < limit && Server(unit).GetActivity() == CUnitServer::kFollowing; ++i) Tick();
    }
    void Wall(int32_t x, int32_t y0, int32_t y1) {
        // The wall fills column x from row y0 to y1, both included, from height 0 to 1000. It does
        // not rebuild the path search; a test that wants that calls Build itself afterwards. The
        // assertion at the end leaves only this helper when it fails, and the test goes on.
        CSpanBuildList wall;
        for (int32_t y = y0; y <= y1; ++y) wall.Append({x, y, 0, 1000, 0, 0, 0, -1});
        ASSERT_TRUE(world.GetAIMap().AddSpanList(1, wall));
    }

    CWorldServer& world = GetWorldServer();
    CPlayer* m_player = nullptr;
};

// --- the part ---

TEST_F(UnitServerTest, AFreshPartStandsStoppedAndResetReleasesEveryReference) {
    CUnit* unit = AddUnit(10, 5, 5);
    CUnit* other = AddUnit(11, 9, 9);
    ASSERT_NE(unit->GetServer(), nullptr);
    CUnitServer& server = Server(unit);
    EXPECT_EQ(server.GetActivity(), CUnitServer::kStopped);
    EXPECT_EQ(server.GetCurrentOrder().kind, CUnitOrder::kStand);
    EXPECT_EQ(server.GetPendingOrder().kind, CUnitOrder::kEmpty);
    EXPECT_EQ(server.GetCurrentMode(), (CModeRecord{2, 0, 0}));
    EXPECT_EQ(server.GetRequestedMode(), (CModeRecord{2, 0, 0}));
    EXPECT_EQ(server.GetFootprintMask(), 15);
    EXPECT_EQ(server.GetTameStage(), 0);

    const int32_t held = other->GetRefCount();
    // The pending order takes one reference to its target and the assignment to the current order
    // takes a second, hence held + 2. After Reset the count must be back at its starting value,
    // whatever the dance order and the tick in between have already let go.
    server.Attack(other, 6, false, 0);
    server.EditCurrentOrder().target.Assign(other);
    EXPECT_EQ(other->GetRefCount(), held + 2);
    server.PlayAnimation("dance");
    Tick();
    ASSERT_EQ(server.GetActivity(), CUnitServer::kPlayingLoop);
    server.Reset();
    EXPECT_EQ(other->GetRefCount(), held);
    EXPECT_TRUE(server.GetSequence().Empty());
    EXPECT_EQ(server.GetActivity(), CUnitServer::kStopped);
    EXPECT_EQ(server.GetPendingOrder().kind, CUnitOrder::kEmpty);
}

// --- orders ---

TEST_F(UnitServerTest, TheLastOfTwoOrdersInOneTickIsTheOneTaken) {
    CUnit* unit = AddUnit(10, 5.25f, 5.25f);
    // There is one pending slot, so the turn replaces the move before any tick has seen it, and
    // the tick then dispatches only the turn.
    Server(unit).MoveTo({20, 5, 0}, false, false);
    Server(unit).TurnTo({0, 1, 0}, 0);
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kTurn);
    Tick();
    EXPECT_EQ(Server(unit).GetCurrentOrder().kind, CUnitOrder::kTurn);
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kTurning);
}

TEST_F(UnitServerTest, StopKeepsAPendingNamedAnimationAndItPlaysOnce) {
    CUnit* unit = AddUnit(10, 5.25f, 5.25f);
    // A name the model lacks leaves the pending slot empty instead of queueing an order that
    // cannot play. The lookup ignores case: WAVE finds wave, and its entry number 6 travels in the
    // order's extra field.
    Server(unit).PlayAnimation("no such animation");
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kEmpty);
    Server(unit).PlayAnimation("WAVE");
    Server(unit).Stop();
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kAnimationOnce);
    EXPECT_EQ(Server(unit).GetPendingOrder().extra, 6u);
    Tick();
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kPlayingOnce);
    EXPECT_EQ(unit->GetAction(), 6);
    // Seven ticks of animation; the activity step ends it a tick later and the order
    // processing of the next tick stands the unit.
    Tick(9);
    EXPECT_EQ(Server(unit).GetCurrentOrder().kind, CUnitOrder::kStand);
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kIdle);

    // A pending move gets no such protection. Stop puts a stand order in its place and empties the
    // current order at once, before any tick runs.
    Server(unit).MoveTo({20, 5, 0}, false, false);
    Server(unit).Stop();
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kStand);
    EXPECT_EQ(Server(unit).GetCurrentOrder().kind, CUnitOrder::kEmpty);
}

TEST_F(UnitServerTest, AUnitInTheHoldStanceStandsUpBeforeItsOrder) {
    CUnit* unit = AddUnit(10, 5.25f, 5.25f);
    Server(unit).Hold();
    Tick();
    // Gait 4 is the hold stance and 2 the upright one. The gait changes as soon as the crossing
    // animation starts, so it already reads 4 while the unit is still sitting down.
    EXPECT_EQ(unit->GetGait(), 4);
    // Five ticks cover the 3 ticks of sit_down and the hand-over to the waiting hold order.
    // Without them the move would meet a unit still in its crossing.
    Tick(5);
    Server(unit).MoveTo({12.25f, 5.25f, 0}, false, false);
    Tick();
    // The stand-up plays; the move waits in the pending slot.
    EXPECT_EQ(unit->GetGait(), 2);
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kPlayingOnce);
    EXPECT_EQ(unit->GetAction(), 3);
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kMove);
    // The 3-tick stand_up runs out here, and only then does the move leave the pending slot and
    // get its path.
    Tick(5);
    EXPECT_EQ(Server(unit).GetCurrentOrder().kind, CUnitOrder::kMove);
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kFollowing);
}

TEST_F(UnitServerTest, AHoldWaitsWhileTheUnitSitsDownThenIdlesInTheStance) {
    CUnit* unit = AddUnit(10, 5.25f, 5.25f);
    // A fresh unit is upright, so the hold first needs the crossing into the stance. Until that is
    // done the stand order stays current, which is what the checks after the first tick pin down.
    Server(unit).Hold();
    Tick();
    // The sit-down plays; the hold waits in the pending slot.
    EXPECT_EQ(unit->GetGait(), 4);
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kPlayingOnce);
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kHold);
    EXPECT_EQ(Server(unit).GetCurrentOrder().kind, CUnitOrder::kStand);
    Tick(5);
    // Taken over in the stance, the hold shows the stance's idle pose.
    EXPECT_EQ(Server(unit).GetCurrentOrder().kind, CUnitOrder::kHold);
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kEmpty);
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kIdle);
    ASSERT_FALSE(Server(unit).GetSequence().Empty());
    EXPECT_EQ(Server(unit).GetSequence().steps.front().second, 0); // idle_hold
}

TEST_F(UnitServerTest, PausedWorldShowsThePathAtOnceARunningOneAtDispatch) {
    CUnit* unit = AddUnit(10, 5.25f, 5.25f);
    unit->SetParty(Player());
    world.SetPaused(true);
    // In a paused world no tick will dispatch the order soon, so the path is searched and
    // acknowledged inside the call. The notice means that the place can be reached, not that the
    // unit is there. Extra stays 0 because nothing is left to show at dispatch.
    Server(unit).MoveTo({12.25f, 5.25f, 0}, false, false);
    EXPECT_EQ(Server(unit).GetLastAcknowledged(), CUnitServer::kNoticeArrived);
    EXPECT_EQ(Server(unit).GetPendingOrder().extra, 0u);
    world.SetPaused(false);
    // The z value of this point asks for no path display, and the next order replaces it. With the
    // world running, that one only notes in extra = 1 that the result is still to be shown, so the
    // old notice stands until the tick.
    Server(unit).MoveTo({80, 80, CUnitServer::kNoPathDisplay}, false, false);
    Server(unit).MoveTo({300, 5.25f, 0}, false, false); // off the map: the path falls short
    EXPECT_EQ(Server(unit).GetPendingOrder().extra, 1u);
    EXPECT_EQ(Server(unit).GetLastAcknowledged(), CUnitServer::kNoticeArrived);
    Tick();
    EXPECT_EQ(Server(unit).GetLastAcknowledged(), CUnitServer::kNoticeNoPath);
}

TEST_F(UnitServerTest, AMoveToTheOwnPlaceEndsAsArrivedWithoutNotice) {
    CUnit* unit = AddUnit(10, 5.25f, 5.25f);
    unit->SetParty(Player());
    // The goal 5.3, 5.2 lies in the same cell as the unit, cell 10 on both axes, so there is
    // nothing to walk. The value -1 is what a unit reports before any notice, so the check proves
    // that none was sent.
    Server(unit).MoveTo({5.3f, 5.2f, 0}, false, false);
    Tick();
    EXPECT_EQ(Server(unit).GetLastAcknowledged(), -1);
    EXPECT_FALSE(Server(unit).GetOrderFailed());
    EXPECT_EQ(Server(unit).GetCurrentOrder().kind, CUnitOrder::kStand);
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kIdle);
}

TEST_F(UnitServerTest, NoRemarkBeforeThe501stTickWithoutOrders) {
    CUnit* unit = AddUnit(10, 5.25f, 5.25f);
    unit->SetParty(Player());
    // A generator whose every draw is 0 would remark at the first chance.
    CIsaacRandom::Global().Clear();
    std::array<uint32_t, CIsaacRandom::kSize> zeros{};
    CIsaacRandom::Global().SeedWithResults(zeros);
    // The initial -1 also fails the check below when no remark comes at all, so the test demands
    // one between ticks 501 and 700.
    int32_t firstRemark = -1;
    for (int32_t tick = 1; tick <= 700 && firstRemark < 0; ++tick) {
        Tick();
        if (Server(unit).GetLastAcknowledged() == CUnitServer::kNoticeRemark) firstRemark = tick;
    }
    EXPECT_GE(firstRemark, 501);
    // The generator is shared by the whole process, so it is seeded anew and later tests do not
    // inherit the fixed sequence.
    CIsaacRandom::Global().Clear();
    CIsaacRandom::Global().Seed();
}

TEST_F(UnitServerTest, AnIdleRemarkIsSentUnlessItsPlayerSwitchedRemarksOff) {
    struct SCase {
        bool off;
        int32_t notice;
        int32_t counterAfter;
    };
    // The switch for remarks sits in the server half of the player, so the cast has to succeed
    // before either case can run.
    auto* half = dynamic_cast<CPlayerServer*>(Player()->GetHalf());
    ASSERT_NE(half, nullptr);
    int32_t key = 10;
    for (const SCase c : {SCase{true, -1, 0}, SCase{false, CUnitServer::kNoticeRemark, 400}}) {
        // A generator seeded alike for both players.
        CIsaacRandom::Global().Clear();
        std::array<uint32_t, CIsaacRandom::kSize> zeros{};
        CIsaacRandom::Global().SeedWithResults(zeros);
        CUnit* unit = AddUnit(++key, 5.25f, 5.25f);
        unit->SetParty(Player());
        half->SetRemarksOff(c.off);
        int32_t before = 0;
        // The chatter counter climbs until a chance for a remark comes and then falls back. The
        // loop ends on the first tick that leaves it lower than before, and before keeps the last
        // value it climbed to. With remarks off it restarts at 0 and no notice goes out; after a
        // sent remark it restarts at 400, which is closer to the 500 mark.
        for (int32_t tick = 1; tick <= 3000 && Server(unit).GetChatterCounter() >= before; ++tick) {
            before = Server(unit).GetChatterCounter();
            Tick();
        }
        // The chance came (the counter fell back) after the 500th tick.
        EXPECT_GT(before, 500) << c.off;
        EXPECT_LT(Server(unit).GetChatterCounter(), before) << c.off;
        EXPECT_EQ(Server(unit).GetChatterCounter(), c.counterAfter) << c.off;
        EXPECT_EQ(Server(unit).GetLastAcknowledged(), c.notice) << c.off;
        world.DestroyMapObject(unit->GetKey());
    }
    half->SetRemarksOff(false);
    CIsaacRandom::Global().Clear();
    CIsaacRandom::Global().Seed();
}

// --- movement ---

TEST_F(UnitServerTest, AMoveOrderFindsAPathAroundAWallAndArrives) {
    // Column 30 is closed from the map's edge, row 0, to row 40, so the only way from x = 10.25 to
    // 20.25 leads past y = 20.5. The search is rebuilt before the order, so the first plan already
    // knows the wall.
    Wall(30, 0, 40);
    world.GetAIMap().GetPathSearch().Build();
    CUnit* unit = AddUnit(10, 10.25f, 10.25f);
    Server(unit).MoveTo({20.25f, 10.25f, 0}, false, false);
    Tick();
    ASSERT_EQ(Server(unit).GetActivity(), CUnitServer::kFollowing);
    EXPECT_EQ(unit->GetSecondStateFlag(), 1); // set while the unit follows its path
    float highest = 0;
    for (int i = 0; i < 600 && Server(unit).GetActivity() == CUnitServer::kFollowing; ++i) {
        Tick();
        highest = std::max(highest, unit->GetPosition().y);
        EXPECT_FALSE(std::fabs(unit->GetPosition().x - 15.25f) < 0.25f && unit->GetPosition().y < 20.25f);
    }
    EXPECT_GT(highest, 20.25f); // around the wall's end
    // Following ends in one tick and the unit settles into idling in the next, so one more step is
    // needed before the activity is read.
    Tick();
    EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kIdle);
    EXPECT_FALSE(Server(unit).GetPathFailed());
    EXPECT_NEAR(unit->GetPosition().x, 20.25f, 0.3f);
    EXPECT_NEAR(unit->GetPosition().y, 10.25f, 0.3f);
    EXPECT_EQ(unit->GetSecondStateFlag(), 0);
}

// Units the search saw are walked around; these step into the path once it is planned.
TEST_F(UnitServerTest, ABlockedUnitWaitsForAnEquallyFastOneAndStepsAroundASlowerOne) {
    for (const bool slower : {false, true}) {
        SCOPED_TRACE(slower ? "slower blocker" : "equally fast blocker");
        CUnit* walker = AddUnit(10, 10.25f, 20.25f, 0.2f);
        Server(walker).MoveTo({30.25f, 20.25f, 0}, false, false);
        Tick();
        // The blocker stands 1.5 units ahead on the walker's straight line and stays there. The
        // walker judges it by the speed it could move at, not by its being at rest: it waits
        // behind an equal and walks round a slower one.
        AddUnit(11, 11.75f, 20.25f, slower ? 0.1f : 0.2f);
        bool waited = false;
        for (int i = 0; i < 40; ++i) {
            Tick();
            waited = waited || walker->GetMovementHoldMode() == 1;
        }
        if (slower) {
            EXPECT_FALSE(waited);
            EXPECT_GT(walker->GetPosition().x, 13.0f);
        } else {
            EXPECT_TRUE(waited);
            EXPECT_LT(walker->GetPosition().x, 11.75f);
            EXPECT_EQ(Server(walker).GetActivity(), CUnitServer::kFollowing);
        }
        world.DestroyMapObject(10);
        world.DestroyMapObject(11);
    }
}

TEST_F(UnitServerTest, AFollowerInTheWayIsWaitedForOnlyInTheFirstTwoTicks) {
    CUnit* leader = AddUnit(10, 10.25f, 20.25f, 0.2f);
    leader->SetParty(Player());
    Server(leader).MoveTo({30.25f, 20.25f, 0}, false, false);
    Tick();
    // The tick of dispatch is the start of the waiting period, and the follower is put in the way
    // only after that tick has run.
    const int32_t start = Server(leader).GetDispatchTick();
    CUnit* follower = AddUnit(11, 11.25f, 20.25f, 0.1f);
    follower->SetParty(Player());
    Server(follower).GetLogic().AddMotivation(new CPlayerMotivation);
    Server(follower).GetLogic().SetFollowTarget(leader->GetKey());
    int32_t lastHeld = -1;
    for (int i = 0; i < 30; ++i) {
        Tick();
        if (leader->GetMovementHoldMode() == 1) lastHeld = world.GetTickCounter();
    }
    // The last waiting tick has to be exactly this one. The initial -1 would mean that the leader
    // did not wait at all, and a larger value that it waited too long.
    EXPECT_EQ(lastHeld, start + 1);
    EXPECT_GT(leader->GetPosition().x, 12.0f); // then steered around the slower follower
}

TEST_F(UnitServerTest, TheRearOfTwoAttackersInACorridorWaitsAndACycleIsBroken) {
    // A corridor seven cells wide along y = 20.25.
    CSpanBuildList walls;
    // Rows 36 and 44 are walls, which leaves rows 37 to 43 free with row 40, y = 20.25, in the
    // middle. The faster rear unit starts 2 units behind the front one and catches up with it
    // inside.
    for (int32_t x = 10; x < 90; ++x) {
        walls.Append({x, 36, 0, 1000, 0, 0, 0, -1});
        walls.Append({x, 44, 0, 1000, 0, 0, 0, -1});
    }
    ASSERT_TRUE(world.GetAIMap().AddSpanList(2, walls));
    world.GetAIMap().GetPathSearch().Build();
    CUnit* target = AddUnit(30, 60.25f, 60.25f);
    CUnit* front = AddUnit(10, 12.25f, 20.25f, 0.1f);
    CUnit* rear = AddUnit(11, 10.25f, 20.25f, 0.2f);
    for (CUnit* unit : {front, rear}) Server(unit).MoveTo({40.25f, 20.25f, 0}, false, false);
    Tick();
    // Attacks from a fixed spot at the corridor's end: the pursuit keeps the path there.
    for (CUnit* unit : {front, rear}) {
        ASSERT_EQ(Server(unit).GetActivity(), CUnitServer::kFollowing);
        // The orders are turned into attacks only after a move has been dispatched. The units keep
        // the path they already follow, but blocking is now settled by the rules for attackers,
        // which let one unit wait for another.
        Server(unit).EditCurrentOrder().kind = CUnitOrder::kAttack;
        Server(unit).EditCurrentOrder().target.Assign(target);
        Server(unit).EditCurrentOrder().fixedPoint = 1;
        Server(unit).EditCurrentOrder().point = {40.25f, 20.25f, 0};
    }
    bool waitedForFront = false;
    for (int i = 0; i < 60; ++i) {
        Tick();
        waitedForFront = waitedForFront || Server(rear).GetUnitWaitedFor() == front;
    }
    EXPECT_TRUE(waitedForFront);
    EXPECT_LT(rear->GetPosition().x, front->GetPosition().x);

    // Head-on: the first blocked waits for the other, which finds the cycle and steps aside.
    world.DestroyMapObject(10);
    world.DestroyMapObject(11);
    // The two walk towards each other along row 100, in open ground far from the corridor, so
    // there is room to step aside. If both kept waiting, neither could pass the other's starting
    // point, which is what the final checks ask for.
    CUnit* east = AddUnit(12, 10.25f, 50.25f, 0.2f);
    CUnit* west = AddUnit(13, 20.25f, 50.25f, 0.2f);
    Server(east).MoveTo({30.25f, 50.25f, 0}, false, false);
    Server(west).MoveTo({0.75f, 50.25f, 0}, false, false);
    Tick();
    for (auto [unit, spot] :
         {std::pair{east, CVector{30.25f, 50.25f, 0}}, std::pair{west, CVector{0.75f, 50.25f, 0}}}) {
        Server(unit).EditCurrentOrder().kind = CUnitOrder::kAttack;
        Server(unit).EditCurrentOrder().target.Assign(target);
        Server(unit).EditCurrentOrder().fixedPoint = 1;
        Server(unit).EditCurrentOrder().point = spot;
    }
    for (int i = 0; i < 120; ++i) Tick();
    EXPECT_GT(east->GetPosition().x, 20.25f);
    EXPECT_LT(west->GetPosition().x, 10.25f);
}

// The cells the legs of a plan's path (its command's and the rest) step through.
std::vector<std::pair<int32_t, int32_t>> PlanCells(const CMovePlan& plan) {
    // The points of the current command come first and the pending ones after them, in walking
    // order, so the legs join into a single path. The first point has no predecessor and is taken
    // as a leg from itself, which yields just its own cell.
    std::vector<SPathPoint> points(plan.command.points.begin(), plan.command.points.end());
    points.insert(points.end(), plan.pending.begin(), plan.pending.end());
    std::vector<std::pair<int32_t, int32_t>> cells;
    for (size_t i = 0; i < points.size(); ++i) {
        const SPathPoint& to = points[i];
        const SPathPoint& from = points[i ? i - 1 : 0];
        const int32_t dx = to.x - from.x, dy = to.y - from.y;
        // A leg is cut into as many steps as its longer axis has cells, so neighbouring cells
        // differ by at most one in each direction and no column is jumped. From (0,0) to (4,2)
        // this gives 4 steps: (1,0), (2,1), (3,1), (4,2). The minimum of 1 avoids a division by
        // zero when both ends are equal.
        const int32_t steps = std::max({std::abs(dx), std::abs(dy), 1});
        for (int32_t k = 1; k <= steps; ++k)
            cells.emplace_back(from.x + dx * k / steps, from.y + dy * k / steps);
    }
    return cells;
}

TEST_F(UnitServerTest, AWallRaisedAcrossThePathIsWalkedAroundOneElsewhereChangesNothing) {
    CUnit* unit = AddUnit(10, 10.25f, 20.25f, 0.2f);
    Server(unit).MoveTo({50.25f, 20.25f, 0}, false, false);
    Tick(3);
    ASSERT_EQ(Server(unit).GetActivity(), CUnitServer::kFollowing);
    // This is a copy, so it can be compared with the live command after the walls go up. An equal
    // command shows that the unit did not plan again.
    const CMoveCommand planned = unit->GetMoveCommand();
    ASSERT_GT(Server(unit).GetMovePlan().pending.Size(), 0u) << "the wall stands beyond the first leg";

    // Off the path: the command goes on as it was.
    Wall(20, 100, 120);
    Tick();
    EXPECT_EQ(unit->GetMoveCommand(), planned);

    // Across it, beyond the leg the unit walks now (cell column 80, rows 30 to 50).
    Wall(80, 30, 50);
    // The path runs along row 40, the middle of the wall, so both ends are equally far. The later
    // check on the highest y expects the way round the upper end; a path past the lower one would
    // fail it.
    Tick();
    EXPECT_NE(unit->GetMoveCommand(), planned);
    for (const auto& [x, y] : PlanCells(Server(unit).GetMovePlan()))
        EXPECT_FALSE(x == 80 && y >= 30 && y <= 50) << x << "," << y;
    float highest = 0;
    for (int i = 0; i < 600 && Server(unit).GetActivity() == CUnitServer::kFollowing; ++i) {
        Tick();
        highest = std::max(highest, unit->GetPosition().y);
    }
    EXPECT_GT(highest, 25.0f); // around the wall's end
    EXPECT_NEAR(unit->GetPosition().x, 50.25f, 0.3f);
}

// A unit on its way to a target searches within 3·d + 15 of it; when a wall is raised
// across its way it searches again within that limit, not round any end however far.
TEST_F(UnitServerTest, AReplanOnTheWayToATargetKeepsToThePursuitLimit) {
    auto* tree =
        static_cast<CMapObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, 30));
    tree->SetPosition({22.25f, 20.25f, 0});
    world.RegisterObject(tree);
    CUnit* unit = AddUnit(10, 10.25f, 20.25f, 0.2f);
    // The tree is 12 units away, so the search limit is 3 · 12 + 15 = 51. The wall raised later
    // reaches up to y = 60.5, and going about 40 units up and 40 down again costs some 80, well
    // over the limit. The unit therefore has to stay on its side, below x = 16.
    ASSERT_TRUE(Server(unit).OrderScience(tree, 0, 0));
    Tick(3);
    ASSERT_EQ(Server(unit).GetActivity(), CUnitServer::kFollowing);
    // From the map's edge to y = 60: the way round is far beyond 3 · 12 + 15.
    Wall(32, 0, 120);
    world.GetAIMap().GetPathSearch().Build();
    float highest = 0;
    for (int i = 0; i < 400; ++i) {
        Tick();
        highest = std::max(highest, unit->GetPosition().y);
    }
    EXPECT_LT(highest, 21.0f);
    EXPECT_LT(unit->GetPosition().x, 16.0f);
}

// An attacker takes the combat stance with its attack, in the body mode it has; a
// player's unit leaves it when the attack ends, a unit of no player keeps it.
TEST_F(UnitServerTest, AnAttackerTakesTheCombatStance) {
    for (const bool players : {false, true}) {
        SCOPED_TRACE(players ? "a player's unit" : "a unit of no player");
        CUnit* target = AddUnit(30, 20.25f, 10.25f);
        CUnit* attacker = AddUnit(10, 10.25f, 10.25f);
        if (players) attacker->SetParty(Player());
        Server(attacker).Attack(target, 6, false, 255);
        Tick(3);
        // The body mode is checked along with the stance, because taking the combat stance must
        // leave the upright mode 2 as it was.
        EXPECT_EQ(Server(attacker).GetCurrentMode().mode, 2);
        EXPECT_EQ(Server(attacker).GetCurrentMode().combat, 1);
        Server(attacker).Stop();
        Tick(3);
        EXPECT_EQ(Server(attacker).GetCurrentMode().combat, players ? 0 : 1);
        world.DestroyMapObject(10);
        world.DestroyMapObject(30);
    }
}

TEST_F(UnitServerTest, ManaComesBackEveryFifteenthTickOnlyWhileStanding) {
    CUnit* standing = AddUnit(10, 10.25f, 10.25f);
    CUnit* walking = AddUnit(11, 10.25f, 30.25f);
    for (CUnit* unit : {standing, walking}) {
        CObjectParams& params = unit->GetMapObjectPart()->objectParams;
        params.maxMana = 100;
        params.mana = 50;
        params.manaRate = 0.1f;
    }
    // The goal is far enough away that the walker is still moving on tick 15, when the standing
    // unit gets its mana.
    Server(walking).MoveTo({120.25f, 30.25f, 0}, false, false);
    Tick(14);
    EXPECT_EQ(standing->GetMapObjectPart()->objectParams.mana, 50);
    // Packing before the deciding tick clears changes noted earlier, so the flag read after that
    // tick comes from the new mana. The gain is a tenth of the maximum, 0.1 · 100 = 10, which
    // takes 50 to 60, and the second packing carries it over to the packed parameters.
    standing->PackChangedState();
    Tick();
    EXPECT_FLOAT_EQ(standing->GetMapObjectPart()->objectParams.mana, 60);
    EXPECT_NE(standing->GetFlags() & CMapObject::kFlagChanged, 0u) << "blocks 0 and 4 marked";
    standing->PackChangedState();
    EXPECT_EQ(standing->GetParams().mana, 60);
    EXPECT_EQ(walking->GetMapObjectPart()->objectParams.mana, 50) << "no mana while under way";
}

TEST_F(UnitServerTest, RunningStopsAfterSixTicksInWater) {
    std::vector<uint8_t> water(128 * 128, 0);
    // The map keeps its cells row by row, so a cell's index is y · 128 + x. Water starts at column
    // 40, x = 20, and reaches the goal at x = 40.25, so the unit does not leave it again before it
    // has to stop running.
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 40; x < 128; ++x) water[size_t(y * 128 + x)] = 1;
    world.GetAIMap().SetWaterCells(water);
    CUnit* unit = AddUnit(10, 10.25f, 10.25f, 0.2f);
    Server(unit).SetGait(3);
    Server(unit).MoveTo({40.25f, 10.25f, 0}, true, false);
    Tick(2);
    ASSERT_EQ(unit->GetGait(), 3);
    int32_t wet = -1, stopped = -1;
    for (int i = 0; i < 400 && stopped < 0; ++i) {
        Tick();
        // Only the first tick in water is recorded, and the tick in which the gait drops to 2 is
        // measured from it. Both readings are taken after the step, so their difference counts
        // whole ticks.
        if (wet < 0 && world.GetAIMap().IsWater(unit->GetPosition())) wet = world.GetTickCounter();
        if (wet >= 0 && unit->GetGait() == 2) stopped = world.GetTickCounter();
    }
    ASSERT_GE(wet, 0);
    EXPECT_EQ(stopped - wet, 6); // the sixth running check in water stops it
}

TEST_F(UnitServerTest, NoiseVisibilityAndFootprintsFollowTheBodyMode) {
    const struct {
        int32_t gait;
        float noise, visibility;
    } cases[] = {{0, 0.4f, 0.5f}, {1, 0.2f, 0.75f}, {2, 1.0f, 1.0f}};
    int32_t key = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gait);
        ++key;
        // The key also spaces the units out: keys 11, 12 and 13 stand at y = 54.25, 58.25 and
        // 62.25. A fourth case would land at 66.25, beyond the map's edge at 64, so more cases
        // need another spacing.
        CUnit* unit = AddUnit(key, 10.25f, 10.25f + key * 4, 0.2f);
        unit->SetGaits(c.gait, c.gait);
        // The gaits were set on the unit directly, so the server part has to read them in before
        // the tick; otherwise it would go on from the mode it had.
        Server(unit).ReadModes();
        Tick();
        EXPECT_EQ(Server(unit).GetNoiseFactor(), 0.0f);
        Server(unit).MoveTo({40.25f, 10.25f + key * 4, 0}, false, false);
        Tick(3);
        ASSERT_EQ(Server(unit).GetActivity(), CUnitServer::kFollowing);
        EXPECT_FLOAT_EQ(Server(unit).GetNoiseFactor(), c.noise);
        EXPECT_FLOAT_EQ(Server(unit).GetVisibilityFactor(), c.visibility);
        EXPECT_EQ(Server(unit).GetFootprintMask(), 7); // a move rate of 0.2
    }
}

TEST_F(UnitServerTest, AFlyerKeepsItsClassInEveryMode) {
    CUnit* unit = AddUnit(10, 10.25f, 10.25f);
    Server(unit).EditStats()->movementClass = 2;
    // A changed movement class takes effect only after the speed classes are updated, and
    // UpdateRadius then refreshes the grid class the test reads. The second half goes back to
    // class 0 to show that a walker does get another value.
    Server(unit).UpdateSpeedClasses();
    for (int32_t gait = 0; gait <= 4; ++gait) {
        unit->SetGaits(gait, gait);
        unit->UpdateRadius();
        EXPECT_EQ(unit->GetGridClass(), 0) << gait;
    }
    Server(unit).EditStats()->movementClass = 0;
    Server(unit).UpdateSpeedClasses();
    unit->SetGaits(2, 2);
    unit->UpdateRadius();
    EXPECT_NE(unit->GetGridClass(), 0);
}

TEST_F(UnitServerTest, AModeTheUnitDoesNotFitIsRefusedWithNotice13) {
    CUnit* unit = AddUnit(10, 10.25f, 10.25f);
    unit->SetParty(Player());
    // The unit stands in cell 20, 20, and this closes the 3 × 3 cells around it to every class.
    // The unit itself is not moved; only the change of mode asks whether it fits, so the old gait
    // must remain in both fields.
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) world.GetAIMap().EditCell(20 + dx, 20 + dy).classCodes = 0;
    Server(unit).SetGait(0);
    Tick();
    EXPECT_EQ(Server(unit).GetLastAcknowledged(), CUnitServer::kNoticeModeRefused);
    EXPECT_EQ(unit->GetGait(), 2);
    EXPECT_EQ(unit->GetSecondGait(), 2);
}

TEST_F(UnitServerTest, ABodyLaidOutWhereNoWalkerStandsIsReachedAtItsPosition) {
    CUnit* unit = AddUnit(10, 10.25f, 10.25f);
    unit->SetModelName("corpse");
    unit->SetDownFlag(true);
    unit->SetAction(0, 255, 0, 0);
    // Laid out 0.4 behind: along the negated y axis of its orientation.
    const CVector laid = unit->GetPosition() - unit->m_worldOrientation.GetAxisY() * 0.4f;
    const CVector point = unit->GetAnimationPoint();
    EXPECT_NEAR(point.x, laid.x, 1e-4f);
    EXPECT_NEAR(point.y, laid.y, 1e-4f);
    // Only the cell under the laid-out body is closed. The point to walk to must then fall back to
    // the unit's own position, because nobody could stand beside the body there.
    world.GetAIMap().EditCell(CAIMap::CellIndex(laid.x), CAIMap::CellIndex(laid.y)).classCodes = 0;
    EXPECT_EQ(unit->GetAnimationPoint(), unit->GetPosition());
}

// --- sequences ---

TEST_F(UnitServerTest, AnIdleSequenceReplacingNothingStartsUpTo50TicksBack) {
    // Odd rounds put the drawn start on tick -1, the mark of a sequence not yet
    // playing for "start now": a playing start of -1 is a tick like any other.
    for (int round = 0; round < 6; ++round) {
        CUnit* unit = AddUnit(10 + round, 10.25f, 10.25f + round * 4);
        // A copy of the generator shows the next draw without using it up. It is taken after the
        // unit is made and right before Stop, because another draw in between would make the
        // prediction wrong.
        CIsaacRandom prediction = CIsaacRandom::Global();
        const int32_t back = static_cast<int32_t>(prediction.Next() % 51);
        // The draw is between 0 and 50. Even rounds use tick 60 or later, so the start stays
        // positive; odd rounds set the clock to back - 1, so the start is -1 whatever was drawn.
        const int32_t now = round % 2 ? back - 1 : 60 + round;
        world.SetTickCounter(now);
        Server(unit).Stop();
        EXPECT_EQ(unit->GetActionStartTick(), now - back) << round;
        EXPECT_EQ(Server(unit).GetSequence().start, now - back) << round;
        EXPECT_EQ(unit->GetActionVariant(), CActionStep::kUprightPose);
        Tick();
        EXPECT_EQ(Server(unit).GetSequence().start, now - back) << "kept while it plays";
    }
}

TEST_F(UnitServerTest, ACastLongerThanItsAnimationHoldsAtTheMoment) {
    CUnit* unit = AddUnit(10, 10.25f, 10.25f);
    CActionSequence cast;
    int32_t moment = 0;
    // The animation is 10 ticks long with its moment at 4, so 25 ticks need a hold of 15. The
    // steps are 4 ticks up to the moment, 15 held and the remaining 6, and the moment moves to the
    // end of the hold, 4 + 15 = 19. The two values of 255 keep the entry that is already showing.
    Server(unit).BuildCastAnimation(cast, moment, 25);
    ASSERT_EQ(cast.steps.size(), 3u);
    EXPECT_EQ(cast.steps[0].duration, 4);
    EXPECT_EQ(cast.steps[1], (CActionStep{255, 255, 0, 0, 15, 1}));
    EXPECT_EQ(cast.steps[2], (CActionStep{255, 255, 0, 0, 6, 0}));
    EXPECT_EQ(moment, 19);
    // A cast shorter than the animation is not cut: all 10 ticks play and the moment stays at 4.
    // The call also replaces the steps left from the one before.
    Server(unit).BuildCastAnimation(cast, moment, 8);
    ASSERT_EQ(cast.steps.size(), 1u);
    EXPECT_EQ(cast.steps[0].duration, 10);
    EXPECT_EQ(moment, 4);

    // Played: the entry stays, the clock holds during the hold and the cast ends after 25 ticks.
    Server(unit).BuildCastAnimation(cast, moment, 25);
    // Either cast entry may have been picked, so the expected number is read from the sequence.
    const uint8_t entry = cast.steps[0].entry;
    Server(unit).PlaySequence(cast);
    int32_t ticks = 0, heldTicks = 0;
    while (!Server(unit).GetSequence().Empty() && ticks < 100) {
        EXPECT_EQ(unit->GetAction(), entry);
        Tick();
        ++ticks;
        heldTicks += unit->GetAnimationClockMode() == 1;
    }
    EXPECT_EQ(ticks, 25);
    EXPECT_GT(heldTicks, 0);
}

TEST_F(UnitServerTest, ALyingUnitShowsNoHitReactionAStandingOneDoes) {
    CUnit* unit = AddUnit(10, 10.25f, 10.25f);
    Tick();
    Server(unit).RequestReaction(0x800000);
    Tick();
    EXPECT_EQ(unit->GetAction(), 5);
    // The reaction lasts 6 ticks, so ten are enough for it to end before the unit is laid down.
    Tick(10);
    unit->SetGaits(0, 0);
    Server(unit).ReadModes();
    Tick();
    const uint8_t before = unit->GetAction();
    // The model does have a reaction for lying units, entry 4, so an unchanged action shows that
    // the request was turned down and not that an entry was lacking.
    Server(unit).RequestReaction(0x800000);
    Tick();
    EXPECT_EQ(unit->GetAction(), before);
    EXPECT_NE(unit->GetAction(), 4);
}

// The same world with the sample figures, whose "hero" a dying unit's body is read from.
class UnitServerFiguresTest : public UnitServerTest {
protected:
    void SetUp() override {
        // The figures have to be in the directory before the base SetUp creates the world. The
        // directory belongs to the fixture object and is usable before any SetUp has run.
        WriteSampleFigures(m_dir.Path());
        UnitServerTest::SetUp();
    }
};

TEST_F(UnitServerFiguresTest, AUnitStruckDownOnItsWayFallsAsAWalker) {
    for (const bool walking : {false, true}) {
        SCOPED_TRACE(walking ? "walking" : "standing");
        CUnit* unit = AddUnit(10, 10.25f, 10.25f);
        if (walking) Server(unit).MoveTo({30.25f, 10.25f, 0}, false, false);
        Tick(3);
        ASSERT_EQ(Server(unit).GetActivity() == CUnitServer::kFollowing, walking);
        unit->GetMapObjectPart()->objectParams.life = 0;
        // The death is handled inside this call, with no tick in between. The activity the unit
        // has at that moment decides the fall: entry 9 if it follows a path, entry 8 if it stands.
        Server(unit).CheckDeath(nullptr, 0);
        EXPECT_EQ(Server(unit).GetActivity(), CUnitServer::kPlayingOnce);
        EXPECT_EQ(unit->GetAction(), walking ? 9 : 8);
        world.DestroyMapObject(10);
    }
}

TEST_F(UnitServerTest, AModelWithoutAnAttackEntryPlaysEntryZeroAndSaysSo) {
    CUnit* unit = AddUnit(10, 10.25f, 10.25f);
    std::string log;
    // The text is appended because a message may arrive in several pieces. The sink refers to the
    // local log, which is why TearDown takes it away first.
    platform::SetDebugSink([&](std::string_view text) { log += text; });
    CActionSequence sequence;
    int32_t moment = -1;
    // The model has no entry for an attack, so the sequence falls back to the single entry 0
    // instead of staying empty, and the printed message has to name the model.
    Server(unit).BuildActionAnimation(sequence, moment, CUnitOrder::kAttack, 0x2800000);
    ASSERT_EQ(sequence.steps.size(), 1u);
    EXPECT_EQ(sequence.steps[0].entry, 0);
    EXPECT_NE(log.find("\"hero\""), std::string::npos) << log;
}

} // namespace
