/*
 * Drives units of the server world on a flat map and checks what they perceive, report and decide.
 * Sight fills a unit's CUnitPerception through a candidate list taken from the object grid; sounds
 * and claims of enmity pass through a queue of delayed notices. CUnitLogic picks the strongest
 * motivation at an Update, and alarm cries travel from a unit to its allies. The tests step these
 * parts by hand, except the last one, which runs the whole world with StepWorld. Units put into a
 * party are taken out again before their player is released. Saved records are read back whole,
 * cut short and damaged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "ai/SenseSystem.h"
#include "ai/UnitLogic.h"
#include "core/ResourceArchive.h"
#include "core/Stream.h"
#include "net/Player.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/ResWriter.h"
#include "ui/ConsoleChannels.h"
#include "ui/ConsoleStream.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldFixture.h"
#include "world/WorldServer.h"

namespace {

// Opens the bounds setter to the tests.
class CBoundsAccess : public CUnit {
public:
    using CObject3D::TakeBounds;
};

// A motivation of a fixed power that counts its Enter and Leave calls.
class CFixedMotivation : public CReactiveMotivation {
public:
    // The power is passed in and can be rewritten through the public m_power between updates,
    // which lets a test decide who wins the next one. Reset does nothing, so the counts run on for
    // the object's whole life.
    CFixedMotivation(int32_t type, int32_t power) : m_type(type), m_power(power) {}
    void Reset() override {}
    // The clone takes over type and power but starts its own counts at 0.
    CMotivation* Clone() const override { return new CFixedMotivation(m_type, m_power); }
    int32_t GetPower(CUnitLogic& /*logic*/) override { return m_power; }
    void Execute(CUnitLogic& /*logic*/) override { ++executed; }
    void Enter(CUnitLogic& logic) override {
        CReactiveMotivation::Enter(logic);
        ++entered;
    }
    void Leave(CUnitLogic& /*logic*/) override { ++left; }
    int32_t GetType() const override { return m_type; }

    int32_t m_type;
    int32_t m_power;
    int entered = 0, left = 0, executed = 0;
};

// The process's server world on a flat map of 128 × 128 cells (64 × 64 world units),
// with units of its own manager that see 10 units in a 90° cone and sense life 2 units
// around; consoles' channels off and the console emptied.
class UnitAITest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        ASSERT_EQ(world.Create(), 1);
        // The cells have to be laid before the path search is built over them. The relations are
        // reset because the world is shared by the whole process, and an ally entry of one test
        // must not reach the next.
        world.GetAIMap().SetCells(128, 128, std::vector<uint16_t>(128 * 128, 100), 10.0f);
        world.GetAIMap().GetPathSearch().Build();
        world.GetRelations().Reset();
        SetConsoleChannelMask(0);
        GetConsoleStream().Clear();
    }
    void TearDown() override {
        SetConsoleChannelMask(0);
        GetConsoleStream().Clear();
        // The player came from the world's player manager, so the reference is given back while
        // the world still exists.
        if (m_player) m_player->Release();
        world.Destroy();
        CWorldFixture::TearDown();
    }

    // A unit at (x, y) facing +x, of the side.
    CUnit* AddUnit(int32_t key, float x, float y, int32_t side = 0) {
        // Bounds, life and stats are set by hand, so that the tests can count on the same numbers
        // for each unit. &CBoundsAccess::TakeBounds has the type of a CObject3D member, so it can
        // be called on a plain CUnit without a cast. UpdateRadius comes after the bounds have been
        // set.
        auto* unit =
            static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        (unit->*&CBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 1.8f}, false);
        unit->UpdateRadius();
        unit->SetPosition({x, y, 0});
        unit->SetHeading(1, 0);
        unit->SetSide(side);
        unit->CreateMapObjectPart().objectParams.life = 10;
        auto stats = unit->GetServer()->EditStats();
        // Perception times the other unit's conspicuousness gives the distance of notice: sight 10
        // × visibility 1 reaches 10 units, life sense 2 × presence 1 reaches 2. Tests raise one
        // factor or the other to move the limit.
        stats->perception[CUnitStats::kSight][1] = 10;
        stats->perception[CUnitStats::kLifeSense][1] = 2;
        stats->perception[CUnitStats::kHearing][1] = 10;
        stats->conspicuousness[CUnitStats::kVisibility][1] = 1;
        stats->conspicuousness[CUnitStats::kPresence][1] = 1;
        stats->conspicuousness[CUnitStats::kNoise][1] = 1;
        // The cosine of 45°, half of the 90° cone.
        stats->viewConeCos = 0.7071f;
        // The world finds the unit by its key and the senses find it through the object grid, so
        // it has to be entered in both.
        world.RegisterObject(unit);
        world.GetAIMap().GetObjectGrid().Insert(unit);
        return unit;
    }
    // Makes each side an enemy of the other.
    static void Enemies(CUnit* a, CUnit* b) {
        // Bit n of the mask stands for side n: with sides 1 and 2, a gets 1 << 2 = 4 and b gets 1
        // << 1 = 2. Bits already set are kept, so a unit can be given several enemies in turn.
        a->SetEnemySides(a->GetEnemySides() | (1u << b->GetSide()));
        b->SetEnemySides(b->GetEnemySides() | (1u << a->GetSide()));
    }
    void Ally(int32_t a, int32_t b) {
        // One call for each direction of the relation. With a equal to b the side becomes its own
        // ally, which the alarm tests use.
        world.GetRelations().SetRelation(a, b, CRelationTable::kAlly, false);
        world.GetRelations().SetRelation(b, a, CRelationTable::kAlly, false);
    }
    CPlayer* Player() {
        // Made at the first call and kept, so the units of a test share one player and TearDown
        // has one reference to release.
        if (!m_player) m_player = world.GetPlayerManager()->CreatePlayer();
        return m_player;
    }
    static CUnitServer& Server(CUnit* unit) { return *unit->GetServer(); }
    static CUnitLogic& Logic(CUnit* unit) { return Server(unit).GetLogic(); }
    static CUnitPerception& Perception(CUnit* unit) { return Logic(unit).GetPerception(); }
    // One sight step of the unit: a rescan of its candidates, then its seen list.
    void See(CUnit* unit) {
        Perception(unit).SetRescanCountdown(0);
        world.GetAIMap().GetSenseSystem().UpdateSight(Server(unit), Perception(unit));
    }
    static bool Sees(CUnit* unit, CUnit* other) { return Perception(unit).GetSeen().Contains(other); }
    void Wall(int32_t x, int32_t y0, int32_t y1) {
        // One span for each cell of column x from y0 through y1, both included, high enough to cut
        // a line of sight. A failed ASSERT_TRUE leaves just this helper, not the test that called
        // it.
        CSpanBuildList wall;
        for (int32_t y = y0; y <= y1; ++y) wall.Append({x, y, 0, 10000, 0, 0, 0, -1});
        ASSERT_TRUE(world.GetAIMap().AddSpanList(1, wall));
    }
    static std::vector<std::string> ConsoleLines() { return GetConsoleStream().GetLines(); }
    static bool AnyLineStartsWith(std::string_view prefix) {
        return std::ranges::any_of(ConsoleLines(),
                                   [prefix](const std::string& line) { return line.starts_with(prefix); });
    }

    CWorldServer& world = GetWorldServer();
    CPlayer* m_player = nullptr;
};

// --- senses ---

TEST_F(UnitAITest, AGuardSeesAnEnemyInItsConeWithAClearLineOnly) {
    struct Case {
        const char* what;
        CVector at;
        bool wall;
        bool seen;
    };
    const Case cases[] = {
        {"in front, clear line", {28, 20, 0}, false, true},
        {"in front, behind a wall", {28, 20, 0}, true, false},
        {"beside, outside the cone", {20, 26, 0}, false, false},
        {"in front, beyond the sight range", {32, 20, 0}, false, false},
    };
    // The keys run on over the cases, because the units of earlier cases are not destroyed and a
    // key should name one unit.
    int32_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.GetAIMap().SetCells(128, 128, std::vector<uint16_t>(128 * 128, 100), 10.0f);
        // Column 48 is x = 24, halfway between the guard at 20 and the enemy at 28. Rows 30 to 50
        // cover y from 15 to 25.5, so the line along y = 20 is cut.
        if (c.wall) Wall(48, 30, 50);
        CUnit* guard = AddUnit(++key, 20, 20, 1);
        CUnit* enemy = AddUnit(++key, c.at.x, c.at.y, 2);
        Enemies(guard, enemy);
        See(guard);
        EXPECT_EQ(Sees(guard, enemy), c.seen);
    }
}

// Detection passes over candidates farther than any unit could be perceived; whatever
// way a unit grows more conspicuous, the next look takes it in.
TEST_F(UnitAITest, AUnitGrownMoreConspicuousIsPerceivedAtTheNextLook) {
    struct Case {
        const char* what;
        float distance;
        void (*raise)(CUnitServer&);
    };
    // The guard's sight product is 10 and its life sense 2.
    const Case cases[] = {
        {"an edited visibility", 12,
         [](CUnitServer& part) { part.EditStats()->conspicuousness[CUnitStats::kVisibility][1] = 1.25f; }},
        {"a new record", 13,
         [](CUnitServer& part) {
             // Hands over a whole record with SetStats instead of editing in place, so both ways
             // of changing the stats have to widen the search for candidates.
             CUnitStats record = part.GetStats();
             record.conspicuousness[CUnitStats::kVisibility] = {1.35f, 1.35f};
             part.SetStats(record);
         }},
        {"an edited presence", 14,
         [](CUnitServer& part) { part.EditStats()->conspicuousness[CUnitStats::kPresence][1] = 7.5f; }},
    };
    int32_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUnit* guard = AddUnit(++key, 17, 17, 1);
        CUnit* enemy = AddUnit(++key, 17 + c.distance, 17, 2);
        Enemies(guard, enemy);
        See(guard);
        ASSERT_FALSE(Sees(guard, enemy));
        // Each raise is just enough: sight 10 × 1.25 = 12.5 reaches 12, sight 10 × 1.35 = 13.5
        // reaches 13, and life sense 2 × 7.5 = 15 reaches 14.
        c.raise(Server(enemy));
        See(guard);
        EXPECT_TRUE(Sees(guard, enemy));
        // The next guard will be placed on the same spot, so the pair is removed to keep the cases
        // apart.
        world.DestroyMapObject(guard->GetKey());
        world.DestroyMapObject(enemy->GetKey());
    }
}

TEST_F(UnitAITest, CandidatesRunAgainstTheGridOrderAndNewlySeenUnitsGoFirst) {
    CUnit* guard = AddUnit(10, 20, 20, 1);
    std::vector<CUnit*> enemies;
    for (int32_t i = 0; i < 3; ++i) {
        enemies.push_back(AddUnit(11 + i, 23.0f + float(i), 20, 2));
        Enemies(guard, enemies.back());
    }
    See(guard);
    // One grid cell holds all four, in the order they were placed.
    std::vector<CBaseObject*> candidates, seen;
    // The candidates run from the unit placed last to the first. The look goes through them and
    // puts each newly seen unit at the head of the seen list, which turns the order round once
    // more: 2, 1, 0 becomes 0, 1, 2.
    for (const CObjectRef& ref : Perception(guard).GetCandidates()) candidates.push_back(ref.Get());
    for (const CObjectRef& ref : Perception(guard).GetSeen()) seen.push_back(ref.Get());
    EXPECT_EQ(candidates, (std::vector<CBaseObject*>{enemies[2], enemies[1], enemies[0]}));
    EXPECT_EQ(seen, (std::vector<CBaseObject*>{enemies[0], enemies[1], enemies[2]}));
    // A second look adds nobody twice.
    See(guard);
    EXPECT_EQ(Perception(guard).GetSeen().GetCount(), 3u);
}

// A rescan lists the units of the grid cells in spiral order (the rows of the 3 x 3 cells
// around the unit from the top) and runs the list backwards; each unit listed is held
// once, and one that left the cells is let go.
TEST_F(UnitAITest, RescansRunAgainstTheSpiralAcrossCellsAndHoldEachCandidateOnce) {
    // Grid cells are 16 units wide; the guard stands in cell (1, 1) and, sensing nothing
    // at a distance, scans only the cells next to its own.
    CUnit* guard = AddUnit(30, 24, 24, 1);
    {
        auto stats = Server(guard).EditStats();
        stats->perception[CUnitStats::kSight][1] = 0;
        stats->perception[CUnitStats::kLifeSense][1] = 0;
    }
    // In grid cells of 16 units: topLeft is in (0, 0), topRight in (2, 0), left in (0, 1), beside
    // in (1, 1), bottomRight in (2, 2), and far in (3, 1), one column outside the scan. topRight
    // and beside share the guard's side: candidates are not limited to enemies.
    CUnit* topLeft = AddUnit(31, 8, 8, 2);
    CUnit* topRight = AddUnit(32, 40, 8, 1);
    CUnit* left = AddUnit(33, 8, 24, 2);
    CUnit* beside = AddUnit(34, 26, 24, 1);
    CUnit* bottomRight = AddUnit(35, 40, 40, 2);
    CUnit* far = AddUnit(36, 56, 24, 2);
    auto candidates = [&] {
        std::vector<CBaseObject*> out;
        for (const CObjectRef& ref : Perception(guard).GetCandidates()) out.push_back(ref.Get());
        return out;
    };
    const std::vector<CUnit*> units{topLeft, topRight, left, beside, bottomRight, far};
    auto counts = [&] {
        std::vector<int32_t> out;
        for (CUnit* unit : units) out.push_back(unit->GetRefCount());
        return out;
    };
    // The reference counts before the first scan are the baseline. Being a candidate adds one to a
    // unit's count, and a second scan must not add another.
    const std::vector<int32_t> unheld = counts();

    See(guard);
    EXPECT_EQ(candidates(), (std::vector<CBaseObject*>{bottomRight, beside, left, topRight, topLeft}));
    std::vector<int32_t> held = unheld;
    // The loop stops before the last unit, far, which does not lie in the scanned cells yet.
    for (size_t i = 0; i + 1 < held.size(); ++i) ++held[i];
    EXPECT_EQ(counts(), held);
    See(guard);
    EXPECT_EQ(counts(), held) << "a second rescan holds the same units once";

    // x = 40 puts far into grid cell (2, 1). Read backwards, the list has it after bottomRight
    // from the row below and before beside from the cell to its left.
    ASSERT_TRUE(world.GetAIMap().GetObjectGrid().Move(far, {40, 24, 0}));
    See(guard);
    EXPECT_EQ(candidates(), (std::vector<CBaseObject*>{bottomRight, far, beside, left, topRight, topLeft}));
    ++held.back();
    EXPECT_EQ(counts(), held);

    // y = 56 is grid row 3, outside the rows 0 to 2 around the guard.
    ASSERT_TRUE(world.GetAIMap().GetObjectGrid().Move(topLeft, {8, 56, 0}));
    See(guard);
    EXPECT_EQ(candidates(), (std::vector<CBaseObject*>{bottomRight, far, beside, left, topRight}));
    --held.front();
    EXPECT_EQ(counts(), held) << "the unit that left is let go";
}

TEST_F(UnitAITest, NamedUnitsSeeAllRoundAndLifeSenseFindsTheLivingBehind) {
    SetConsoleChannelMask(ConsoleChannel::kAI);
    CUnit* guard = AddUnit(10, 20, 20, 1);
    CUnit* far = AddUnit(11, 14, 20, 2);     // 6 behind: only an all-round eye sees it
    CUnit* near = AddUnit(12, 18.5f, 20, 2); // 1.5 behind: within life sense
    Enemies(guard, far);
    Enemies(guard, near);
    See(guard);
    EXPECT_FALSE(Sees(guard, far));
    EXPECT_TRUE(Sees(guard, near));
    // The line names the sense that found the unit. The unit stands behind the guard, outside the
    // cone, so it cannot have been sight.
    EXPECT_TRUE(AnyLineStartsWith("using sense life Unit 10 sees unit 12 from 1.5m distance"));

    // No cosine is below -1, so a limit of -2 lets every direction pass.
    Server(guard).EditStats()->viewConeCos = -2.0f;
    See(guard);
    EXPECT_TRUE(Sees(guard, far)) << "a named unit sees in every direction";

    // A corpse behind within life sense is not noticed.
    CUnit* observer = AddUnit(13, 40, 40, 1);
    CUnit* corpse = AddUnit(14, 38.5f, 40, 2);
    Enemies(observer, corpse);
    corpse->SetDownFlag(true);
    See(observer);
    EXPECT_FALSE(Perception(observer).GetCorpses().Contains(corpse));
}

// Between rescans a unit's looks still follow its candidates' changes: an ally in view
// that turns hostile is seen, one that falls is noticed as a corpse, and the detection
// margins count only live enemies.
TEST_F(UnitAITest, CandidatesChangingBetweenRescansAreLookedAtAfresh) {
    CUnit* guard = AddUnit(20, 40, 40, 1);
    CUnit* friendly = AddUnit(21, 44, 40, 1);
    CUnit* fallen = AddUnit(22, 44, 41, 1);
    See(guard);
    ASSERT_TRUE(Perception(guard).GetCandidates().Contains(friendly));
    EXPECT_FALSE(Sees(guard, friendly));
    auto look = [&] {
        // A countdown above 0 keeps UpdateSight from refilling the candidates, so these looks work
        // on the list left by the first See.
        Perception(guard).SetRescanCountdown(5);
        world.GetAIMap().GetSenseSystem().UpdateSight(Server(guard), Perception(guard));
    };
    look();
    EXPECT_FALSE(Sees(guard, friendly));
    float margins[5];
    Perception(guard).ComputeDetectionRatios(Server(guard), margins);
    EXPECT_EQ(margins[0], 3.0f) << "no enemy around";

    // Both changes are needed: friendly goes over to side 2, and the guard's mask gets the bit of
    // that side. The candidate list is not told of either, so the next look has to test the enmity
    // afresh.
    friendly->SetSide(2);
    guard->SetEnemySides(1u << 2);
    look();
    EXPECT_TRUE(Sees(guard, friendly));
    Perception(guard).ComputeDetectionRatios(Server(guard), margins);
    EXPECT_LT(margins[0], 3.0f) << "the new enemy sees the guard";

    fallen->SetDownFlag(true);
    look();
    EXPECT_TRUE(Perception(guard).GetCorpses().Contains(fallen));
    // No look comes between the fall and the computation, so the margins have to check for
    // themselves whether a candidate still lives.
    friendly->SetDownFlag(true);
    Perception(guard).ComputeDetectionRatios(Server(guard), margins);
    EXPECT_EQ(margins[0], 3.0f) << "a fallen enemy perceives nothing";
}

TEST_F(UnitAITest, KeepRulesForSeenUnits) {
    struct Case {
        const char* what;
        bool party;
        bool enemy;
        float distance;
        bool kept;
    };
    // The sight product is 10: a non-party unit keeps a non-enemy up to 10.5.
    const Case cases[] = {
        {"non-party keeps an enemy however far", false, true, 30, true},
        {"non-party keeps a non-enemy within 1.05 x", false, false, 10.3f, true},
        {"non-party drops a non-enemy beyond 1.05 x", false, false, 10.7f, false},
        {"a hero drops an enemy beyond 1.0 x", true, true, 10.3f, false},
        {"a hero keeps an enemy within 1.0 x", true, true, 9.5f, true},
    };
    int32_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUnit* unit = AddUnit(++key, 5, 5, 1);
        if (c.party) unit->SetParty(Player());
        CUnit* other = AddUnit(++key, 5 + c.distance, 5, 2);
        if (c.enemy) Enemies(unit, other);
        // The other unit is put into the seen list by hand and the rescan is held off, so the
        // outcome shows the rule for keeping a unit and not a new detection.
        Perception(unit).GetSeen().AddHead(other);
        Perception(unit).SetRescanCountdown(100);
        world.GetAIMap().GetSenseSystem().UpdateSight(Server(unit), Perception(unit));
        // 10.3 lies between the limits of 10 and 10.5, so one distance separates the two rules: a
        // unit outside a party keeps what a hero drops.
        EXPECT_EQ(Sees(unit, other), c.kept);
        // The unit leaves the party here, before TearDown releases the player.
        if (c.party) unit->SetParty(nullptr);
    }
}

TEST_F(UnitAITest, SoundsAreQueuedByTheirDelaysAndHeardOnlyBelowSuspicion900) {
    CUnit* listener = AddUnit(10, 20, 20, 1);
    CUnit* source = AddUnit(11, 25, 20, 2);
    Enemies(listener, source);
    CSenseSystem& senses = world.GetAIMap().GetSenseSystem();
    CUnitPerception& heard = Perception(listener);
    auto delays = [&heard] {
        std::vector<int32_t> out;
        for (const CDelayedNotice& n : heard.GetDelayed()) out.push_back(n.delay);
        return out;
    };

    // A spell sound (delay 4) drops a pending footstep (26); not the reverse.
    senses.EmitSound(Server(source), 1.0f, 26);
    // The time of arrival decides: a new sound removes the queued ones due at the same time or
    // later. 4 clears the 26, while a 26 after it leaves the earlier 4 alone and is queued behind
    // it.
    senses.EmitSound(Server(source), 1.0f, 4);
    EXPECT_EQ(delays(), std::vector<int32_t>{4});
    senses.EmitSound(Server(source), 1.0f, 26);
    EXPECT_EQ(delays(), (std::vector<int32_t>{4, 26}));

    // Too quiet for the distance: not heard.
    heard.Reset();
    // Hearing 10 × loudness 0.4 reaches 4 units, and the source is 5 away.
    senses.EmitSound(Server(source), 0.4f, 26);
    EXPECT_TRUE(heard.GetDelayed().empty());

    // A footstep takes effect on the update where its 26 ticks have run out.
    senses.EmitSound(Server(source), 1.0f, CSenseSystem::kFootstepDelay);
    // A call takes one off the delay, and the notice takes effect when the delay falls below 0: 26
    // calls bring it to 0, the 27th to -1.
    for (int i = 0; i < 26; ++i) heard.ProcessDelayed(*listener);
    EXPECT_EQ(heard.GetSuspicionLevel(), 0);
    heard.ProcessDelayed(*listener);
    EXPECT_EQ(heard.GetSuspicionLevel(), CUnitPerception::kHeardLevel);
    EXPECT_EQ(heard.GetSuspicionPoint().x, 25);

    // At suspicion 900 nothing new is heard.
    senses.EmitSound(Server(source), 1.0f, 4);
    EXPECT_TRUE(heard.GetDelayed().empty());
}

// A sound looks for listeners only as far as any unit could hear it; a unit that comes
// to hear better hears the next sound from farther.
TEST_F(UnitAITest, AUnitThatComesToHearBetterHearsTheNextSoundFromFarther) {
    CUnit* listener = AddUnit(10, 20, 20, 1);
    CUnit* source = AddUnit(11, 32, 20, 2);
    Enemies(listener, source);
    CSenseSystem& senses = world.GetAIMap().GetSenseSystem();
    CUnitPerception& heard = Perception(listener);
    senses.EmitSound(Server(source), 1.0f, 4);
    ASSERT_TRUE(heard.GetDelayed().empty()) << "hearing 10 reaches 10";
    senses.EmitSound(Server(source), 0.0f, 4);
    ASSERT_TRUE(heard.GetDelayed().empty()) << "a silent sound";
    // Hearing 15 × loudness 1 covers the 12 units to the source. The edit must also widen the
    // distance within which EmitSound looks for listeners, or this one would not be considered at
    // all.
    Server(listener).EditStats()->perception[CUnitStats::kHearing][1] = 15;
    senses.EmitSound(Server(source), 1.0f, 4);
    EXPECT_EQ(heard.GetDelayed().size(), 1u);
}

// The queue keeps what the plain rule keeps through any mix of calls, claims, ticks,
// dropped claims and saves: a sound drops every queued sound due as late or later, and
// of the notices due on an update the first sound in queue order is heard.
TEST_F(UnitAITest, QueuedSoundsFollowThePlainRuleThroughAnyMix) {
    CUnit* listener = AddUnit(10, 20, 20, 1);
    CUnitPerception& heard = Perception(listener);
    heard.Reset();
    // The model's own copy of a queued notice. sides is 0 for a sound and the claimed mask for a
    // claim; x carries the step number, which tells the sounds apart.
    struct SNotice {
        int32_t delay, sides;
        float x;
        bool operator==(const SNotice&) const = default;
    };
    std::vector<SNotice> model;
    int32_t level = 0;
    float point = 0;
    // A fixed seed and plain remainders give the same run each time, so the step number of a
    // failure can be reached again.
    std::mt19937 random(3);
    for (int step = 0; step < 4000; ++step) {
        const uint32_t pick = random() % 11;
        // Six picks of eleven queue a sound, and four of those use the delay of 26. Equal delays,
        // where the new sound replaces the old one, therefore come up often.
        if (pick < 6) {
            const int32_t delay = pick < 4 ? 26 : int32_t(random() % 30);
            // Claims, with sides other than 0, are left alone by a new sound. HearCall queues a
            // sound whatever the suspicion; the refusal at the heard level shown for EmitSound
            // does not apply here.
            std::erase_if(model, [delay](const SNotice& n) { return n.sides == 0 && n.delay >= delay; });
            model.push_back({delay, 0, float(step)});
            heard.HearCall({float(step), 2, 0}, delay, "");
        } else if (pick == 6) {
            const int32_t delay = int32_t(random() % 30);
            // A claim drops nothing: it is appended beside the sounds and the other claims.
            model.push_back({delay, 4, 0});
            heard.HearEnemyClaim(4, delay, "");
        } else if (pick == 7) {
            std::erase_if(model, [](const SNotice& n) { return n.sides != 0; });
            heard.DropEnemyClaims();
        } else if (pick == 8 && random() % 8 == 0) {
            // Saved and read back, the queue goes on as it was.
            CMemoryStream saved;
            // About one pick of 8 in eight comes here; the others go on to the last branch and
            // count as a tick.
            heard.Save(saved);
            CMemoryStream in(saved.ToVector());
            ASSERT_TRUE(heard.Load(in, nullptr));
        } else if (pick == 9) {
            // Once a sound has been heard, later ones take no effect until the level is cleared,
            // so the run needs this from time to time.
            heard.ClearSuspicion();
            level = 0;
        } else {
            for (SNotice& n : model) {
                // The order of the conditions matters: the delay goes down first, for claims and
                // at the heard level too. Of two sounds due on the same tick, the one earlier in
                // the queue sets the level, and the later finds it set and is passed over.
                if (--n.delay >= 0 || n.sides != 0 || level >= CUnitPerception::kHeardLevel) continue;
                level = CUnitPerception::kHeardLevel;
                point = n.x;
            }
            // What was due leaves the queue whether it was heard or not.
            std::erase_if(model, [](const SNotice& n) { return n.delay < 0; });
            heard.ProcessDelayed(*listener);
        }
        std::vector<SNotice> queued;
        // The model keeps no position for a claim, so a claim's x is compared as 0.
        for (const CDelayedNotice& n : heard.GetDelayed())
            queued.push_back({n.delay, n.sides, n.sides ? 0 : n.position.x});
        ASSERT_EQ(queued, model) << "step " << step;
        ASSERT_EQ(heard.GetSuspicionLevel(), level) << "step " << step;
        // After ClearSuspicion the model's point is stale, so points are compared only while a
        // level is set.
        if (level != 0) {
            ASSERT_EQ(heard.GetSuspicionPoint().x, point) << "step " << step;
        }
    }
}

TEST_F(UnitAITest, SuspectRaisesOnlyAboveTheLevelAndTellsANoticeableChange) {
    CUnitPerception perception;
    // The result tells whether the change is noticeable, not whether something was stored: 550
    // after 500 returns false and still raises the level. 700 is 150 above that and is reported,
    // though the point has not moved.
    EXPECT_TRUE(perception.Suspect({10, 0, 0}, 500, -1));
    EXPECT_FALSE(perception.Suspect({50, 0, 0}, 500, -1)) << "the same level changes nothing";
    EXPECT_EQ(perception.GetSuspicionPoint().x, 10);
    EXPECT_FALSE(perception.Suspect({11, 0, 0}, 550, -2)) << "a small rise at a near point";
    EXPECT_EQ(perception.GetSuspicionLevel(), 550);
    EXPECT_TRUE(perception.Suspect({11, 0, 0}, 700, -2)) << "a rise above 100";
}

TEST_F(UnitAITest, DetectionRatiosAreAll3WithNoEnemyAndFallAsAnEnemyComesNear) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnit* friendly = AddUnit(11, 21, 20, 1);
    See(unit);
    float ratios[5];
    Perception(unit).ComputeDetectionRatios(Server(unit), ratios);
    for (float r : ratios) EXPECT_EQ(r, 3.0f);

    // The two become enemies with no new look, so the ratios are worked out from the candidates
    // already listed and their enmity at this moment.
    Enemies(unit, friendly);
    Perception(unit).ComputeDetectionRatios(Server(unit), ratios);
    // The ratio is distance over range: 1 / 10 = 0.1 for sight, and 0.5 below agrees with 1 / 2
    // for life sense. The enemy faces +x, away from the unit, so the ratio does not ask which way
    // it looks.
    EXPECT_NEAR(ratios[0], 0.1f, 1e-4f) << "1 unit away from an eye of range 10";
    EXPECT_NEAR(ratios[4], 0.5f, 1e-4f);
    EXPECT_EQ(ratios[3], 3.0f);
}

// --- footprints and masks ---

TEST_F(UnitAITest, FootprintsExpireAfter1023TicksAndSaveInTheirRecords) {
    CSenseSystem senses;
    // Grid cells are 8 units wide: 100 / 8 = 12.5 needs 13 columns, 0 to 12. A position is rounded
    // to its column, with a half going to the even one, so x = 100 lands in 12 while x = 104 gives
    // 13, one too many.
    senses.Init(nullptr, 100, 100);
    EXPECT_EQ(senses.GetGridColumns(), 13);
    EXPECT_NE(senses.AddFootprint({100, 5, 0}, 0), nullptr) << "12.5 rounds to column 12";
    senses.AdvanceTick(5);
    EXPECT_EQ(senses.AddFootprint({104, 5, 0}, 0), nullptr) << "outside the grid";

    CMemoryStream empty;
    CSenseSystem none;
    // A store without prints is the end mark alone, one byte of 0.
    none.SaveFootprints(empty);
    EXPECT_EQ(empty.ToVector(), std::vector<uint8_t>{0});

    senses.Clear();
    // The print is laid at tick 100. At tick 1122 it is 1022 ticks old and still found; at 1123
    // its age reaches 1023 and it is gone.
    senses.AdvanceTick(100);
    CFootprint* print = senses.AddFootprint({8, 16, 0}, 17);
    ASSERT_NE(print, nullptr);
    print->key = 7;
    for (int32_t tick = 101; tick <= 1122; ++tick) senses.AdvanceTick(tick);
    ASSERT_EQ(senses.GetFootprintsAt({8, 16, 0}, 1).size(), 1u);

    CMemoryStream saved;
    senses.SaveFootprints(saved);
    const std::vector<uint8_t> bytes = saved.ToVector();
    // A byte of 1 announces a record, the record takes kSavedSize bytes, and a byte of 0 ends the
    // store. The tick 100 sits 16 bytes into the record, low byte first.
    ASSERT_EQ(bytes.size(), 1 + CFootprint::kSavedSize + 1);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 17, bytes.begin() + 21),
              (std::vector<uint8_t>{100, 0, 0, 0}));
    EXPECT_EQ(bytes.back(), 0);
    CSenseSystem restored;
    restored.Init(nullptr, 100, 100);
    CMemoryStream in(bytes);
    ASSERT_TRUE(restored.LoadFootprints(in));
    EXPECT_EQ(restored.GetFootprintsAt({8, 16, 0}, 17).front()->key, 7);

    senses.AdvanceTick(1123);
    EXPECT_TRUE(senses.GetFootprintsAt({8, 16, 0}, 1).empty());
    EXPECT_EQ(senses.GetFootprintCount(), 0u);

    // A store that ends before its end mark fails.
    CMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    EXPECT_FALSE(restored.LoadFootprints(cut));
}

TEST_F(UnitAITest, AVisibilityMaskWidensAroundItsMarksAndRoundTrips) {
    CVisibilityMask mask;
    // The square around (10, 10) with half size 1 starts at (9, 9) and is 3 cells wide. The later
    // call with half size 0 lies within it and must leave the cells as they are.
    mask.IncludeSquare(10, 10, 1);
    mask.Mark(11, 9);
    const std::vector<uint8_t> before(mask.GetCells().begin(), mask.GetCells().end());
    mask.IncludeSquare(10, 10, 0);
    EXPECT_EQ(std::vector<uint8_t>(mask.GetCells().begin(), mask.GetCells().end()), before);
    // This adds columns 3 to 5. Columns 3 to 11 need 9 cells and the grid stays square, so it
    // becomes 9 × 9 from (3, 9), and the mark has to move to its new place in the array.
    mask.IncludeSquare(4, 10, 1);
    EXPECT_EQ(mask.GetOriginX(), 3);
    EXPECT_EQ(mask.GetOriginY(), 9);
    EXPECT_EQ(mask.GetSize(), 9);
    EXPECT_TRUE(mask.IsMarked(11, 9));
    int marks = 0;
    for (uint8_t cell : mask.GetCells()) marks += cell != 0;
    EXPECT_EQ(marks, 1);

    CMemoryStream saved;
    mask.Save(saved);
    // Four 32-bit words of header, then one byte for each of the 9 × 9 = 81 cells.
    EXPECT_EQ(saved.ToVector().size(), 16u + 81u);
    CVisibilityMask copy;
    CMemoryStream in(saved.ToVector());
    ASSERT_TRUE(copy.Load(in));
    EXPECT_TRUE(copy.IsMarked(11, 9));

    // A grid that is not square, or larger than its bytes, is refused.
    for (std::vector<int32_t> header :
         {std::vector<int32_t>{0, 0, 2, 3}, std::vector<int32_t>{0, 0, 100, 100}}) {
        CMemoryStream bad;
        for (int32_t v : header) bad.WriteInt32(v);
        // Without going back to the start, Load would begin behind the header just written.
        bad.Seek(0);
        EXPECT_FALSE(copy.Load(bad));
        // A refused load empties the mask; the grid loaded before does not survive it.
        EXPECT_EQ(copy.GetOriginX(), CVisibilityMask::kEmpty);
    }
}

TEST_F(UnitAITest, AWatchersMaskMarksWhereItSeesAndSensesTheWatched) {
    CUnit* watcher = AddUnit(10, 20, 20, 1);
    CUnit* watched = AddUnit(11, 30, 30, 2);
    CVisibilityMask mask;
    world.GetAIMap().GetSenseSystem().ComputeVisibilityMask(*watcher, *watched, mask);
    auto marked = [&mask](float x, float y) {
        return mask.IsMarked(CAIMap::CellIndex(x), CAIMap::CellIndex(y));
    };
    EXPECT_TRUE(marked(25, 20)) << "in the cone";
    EXPECT_FALSE(marked(20, 25)) << "beside, beyond life sense";
    EXPECT_TRUE(marked(19, 20)) << "behind, within life sense";
}

TEST_F(UnitAITest, AWatchersMaskSpansTheSquareOfItsSightAndMeasuresToCellCorners) {
    CUnit* watcher = AddUnit(10, 20, 20, 1);
    CUnit* watched = AddUnit(11, 30, 30, 2);
    CVisibilityMask mask;
    world.GetAIMap().GetSenseSystem().ComputeVisibilityMask(*watcher, *watched, mask);
    // The eye stands in cell 40 (39.5 rounds to even); a sight of 10 units gives the
    // square of half size round(19.5) + 1 = 21 around it, marked or not.
    EXPECT_EQ(mask.GetOriginX(), 19);
    // For both axes 40 - 21 = 19, and the size is 2 × 21 + 1 = 43.
    EXPECT_EQ(mask.GetOriginY(), 19);
    EXPECT_EQ(mask.GetSize(), 43);
    // A cell counts by its low corner: cell 60 begins exactly 10 units ahead, cell 61 beyond.
    EXPECT_TRUE(mask.IsMarked(60, 40));
    EXPECT_FALSE(mask.IsMarked(61, 40));
    // Life sense reaches 2 units behind, to the corner of cell 36, without a line of sight.
    EXPECT_TRUE(mask.IsMarked(36, 40));
    EXPECT_FALSE(mask.IsMarked(35, 40));
}

TEST_F(UnitAITest, ANewEnemyMaskDropsTheClaimsOfEnmityStillOnTheirWay) {
    // A guard of side 2 is told that side 0 are enemies; before the claim arrives a
    // script puts it on side 0 with that side's enemies.
    CUnit* guard = AddUnit(10, 20, 20, 2);
    CUnit* informant = AddUnit(11, 21, 20, 2);
    // The claim is queued, not applied: the guard's enemy mask would get bit 0 when the delay has
    // run out.
    Server(guard).LearnEnemies(informant, 1u << 0);
    ASSERT_FALSE(Perception(guard).GetDelayed().empty());
    // After both setters the queue has to be empty. A claim left in it would later name side 0, by
    // then the guard's own side, as an enemy.
    guard->SetEnemySides(world.GetRelations().GetHostileMask(0));
    guard->SetSide(0);
    EXPECT_TRUE(Perception(guard).GetDelayed().empty());
    for (int tick = 0; tick < 40; ++tick) Perception(guard).ProcessDelayed(*guard);
    EXPECT_EQ(guard->GetEnemySides() & 1u, 0u) << "the guard stays a friend of its new side";
}

TEST_F(UnitAITest, NormalDatCopiesAtMost4096BytesAndPadsAShortOneWithZeros) {
    struct Case {
        const char* what;
        size_t size;
        bool present;
    };
    const Case cases[] = {{"short", 10, true}, {"long", 5000, true}, {"missing", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CResWriter writer;
        // This entry is present in each case, so the missing case tests an archive without
        // normal.dat and not an empty archive.
        writer.Add("tileDesc.reg", "");
        if (c.present) writer.Add("normal.dat", std::string(c.size, '\x07'));
        writer.WriteTo(m_dir / "aiinfo.res");
        CMappedFileResource archive;
        ASSERT_TRUE(archive.OpenResource((m_dir / "aiinfo.res").string().c_str(), false));
        std::string failure;
        EXPECT_EQ(CSenseSystem::LoadNormalTable(&archive, failure), c.present);
        if (!c.present) {
            EXPECT_EQ(failure, "CAIMap::Load.\n Can't open file \"normal.dat\" in \"" +
                                   (m_dir / "aiinfo.res").string() + "\"");
            continue;
        }
        const auto& table = CSenseSystem::GetNormalTable();
        // Counting the sevens checks the copy and the padding together: 10 bytes must leave
        // exactly 10 of them, and of 5000 as many as the table has room for.
        const size_t copied = std::min(c.size, table.size());
        EXPECT_EQ(std::count(table.begin(), table.end(), 7), static_cast<ptrdiff_t>(copied));
        EXPECT_EQ(table[copied - 1], 7);
    }
    // No archive at all is reported with another message than an archive without the entry.
    std::string failure;
    EXPECT_FALSE(CSenseSystem::LoadNormalTable(nullptr, failure));
    EXPECT_EQ(failure, "Unable to read file aiinfo.res");
}

// --- alarms ---

TEST_F(UnitAITest, AlarmCriesAreVoicedOnceAndRelayedToAllies) {
    SetConsoleChannelMask(ConsoleChannel::kUnitCries);
    // Relays go to allies, so side 1 is entered as its own ally.
    Ally(1, 1);
    CUnit* first = AddUnit(10, 20, 20, 1);
    CUnit* second = AddUnit(11, 21, 20, 1);
    for (CUnit* unit : {first, second}) See(unit);
    auto cries = [] {
        return std::ranges::count_if(
            ConsoleLines(), [](const std::string& line) { return line.find("acknowledges") != line.npos; });
    };

    // Both enter Aggression in the same tick: one voice.
    Server(first).GetAlarm().Raise(6);
    Server(second).GetAlarm().Raise(6);
    // The order of the updates decides who speaks. The first unit voices its 6 and relays it; when
    // the second updates, its own 6 is not above what it has heard and is dropped without a cry.
    Server(first).GetAlarm().Update(Server(first));
    Server(second).GetAlarm().Update(Server(second));
    EXPECT_EQ(cries(), 1);
    EXPECT_EQ(ConsoleLines().back(), "Unit 10 acknowledges with to Aggression");
    EXPECT_EQ(Server(second).GetAlarm().GetLevel(), 0);

    // 8 above a relayed 6 is voiced at once and relayed for 19 updates.
    Server(first).GetAlarm().Raise(8);
    int relayed = 0;
    // The heard level is read between the two updates, after the first unit has relayed and before
    // the second deals with it. 25 rounds go beyond the end of the relay, so the count of 19 is
    // its full length.
    for (int i = 0; i < 25; ++i) {
        Server(first).GetAlarm().Update(Server(first));
        relayed += Server(second).GetAlarm().GetHeardLevel() == 8;
        Server(second).GetAlarm().Update(Server(second));
    }
    EXPECT_EQ(cries(), 2);
    EXPECT_EQ(ConsoleLines().back(), "Unit 10 acknowledges with ALARM ALARM ALARM");
    EXPECT_EQ(relayed, 19);

    // A request of 3 under a relayed 5 is silent and gone.
    Server(first).GetAlarm().Raise(5);
    Server(first).GetAlarm().Update(Server(first));
    Server(second).GetAlarm().Raise(3);
    Server(second).GetAlarm().Update(Server(second));
    // The third cry is the first unit's own 5; the request of 3 added none.
    EXPECT_EQ(cries(), 3);
    EXPECT_EQ(Server(second).GetAlarm().GetRequestedLevel(), 0);
    EXPECT_EQ(Server(second).GetAlarm().GetLevel(), 0);

    // With no ally near, every request above 0 is voiced.
    CUnit* alone = AddUnit(12, 60, 60, 3);
    See(alone);
    for (int level = 1; level <= 9; ++level) {
        Server(alone).GetAlarm().Raise(level);
        Server(alone).GetAlarm().Update(Server(alone));
    }
    // Three cries from before and nine from the loop over levels 1 to 9.
    EXPECT_EQ(cries(), 12);
    EXPECT_EQ(CAlarmState::GetCryText(9), "poluchi gadina");
    // 12 has no cry of its own and gets the stock text.
    EXPECT_EQ(CAlarmState::GetCryText(12), "error... :)");

    // Cries stay off the console while their channel is off.
    SetConsoleChannelMask(0);
    Server(alone).GetAlarm().Raise(9);
    Server(alone).GetAlarm().Update(Server(alone));
    // The count still finds the 12 lines printed before, so an unchanged number means that nothing
    // was added.
    EXPECT_EQ(cries(), 12);
}

TEST_F(UnitAITest, OnlyAKillerOutsideAnyPartyCries9) {
    struct Case {
        const char* what;
        bool killerInParty;
        bool victimInParty;
        int32_t cry;
        int32_t notice;
    };
    const Case cases[] = {
        {"a monster kills a hero", false, true, 9, -1},
        {"a monster kills a monster", false, false, 0, -1},
        {"a hero kills a monster", true, false, 0, 48},
    };
    int32_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUnit* killer = AddUnit(++key, 20, 20, 1);
        CUnit* victim = AddUnit(++key, 21, 20, 2);
        if (c.killerInParty) killer->SetParty(Player());
        if (c.victimInParty) victim->SetParty(Player());
        CAlarmState::OnKill(Server(killer), *victim);
        // The cry needs both conditions, a killer outside a party and a victim inside one. The
        // second value is the number the killer acknowledged last, with -1 for none: a hero's kill
        // is acknowledged with 48 instead of a cry.
        EXPECT_EQ(Server(killer).GetAlarm().GetRequestedLevel(), c.cry);
        EXPECT_EQ(Server(killer).GetLastAcknowledged(), c.notice);
        killer->SetParty(nullptr);
        victim->SetParty(nullptr);
    }
}

TEST_F(UnitAITest, AnAlarmRecordRoundTripsAndAShortOneFails) {
    CAlarmState alarm;
    alarm.Raise(5);
    alarm.Hear(3);
    CMemoryStream saved;
    alarm.Save(saved);
    // Four 32-bit values, low byte first: the heard level 3, the requested level 5 and two that
    // are still 0. Raise and Hear write separate values, so neither disturbs the other.
    EXPECT_EQ(saved.ToVector(), (std::vector<uint8_t>{3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    CAlarmState loaded;
    CMemoryStream in(saved.ToVector());
    ASSERT_TRUE(loaded.Load(in));
    EXPECT_EQ(loaded.GetRequestedLevel(), 5);
    const std::vector<uint8_t> bytes = saved.ToVector();
    CMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    // The state holds 5 from the good load, so the 0 found afterwards shows that a failed load
    // resets it.
    EXPECT_FALSE(loaded.Load(cut));
    EXPECT_EQ(loaded.GetRequestedLevel(), 0);
}

// --- the controller ---

TEST_F(UnitAITest, TheStrongestMotivationWinsWithTheCurrentOneAhead) {
    // A listed motivation has to exceed the current power plus 100. For a current 0 the bar is
    // 100, so 99 fails and 101 wins; for -99 it is 1, so 2 wins and 1 does not. In that last case
    // the current one is not kept either, and the unit is left without a motivation.
    struct Case {
        const char* what;
        int32_t current;
        std::vector<int32_t> listed;
        int expectedWinner; // -1 the current, -2 none, else the listed index
    };
    const Case cases[] = {
        {"current 0 beats 99", 0, {99}, -1},
        {"current 0 loses to 101", 0, {101}, 0},
        {"current -99 yields to 2", -99, {2}, 0},
        {"current -99 and none above 1: none", -99, {1}, -2},
        {"equal powers keep list order", -1000, {50, 50}, 0},
    };
    int32_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUnit* unit = AddUnit(++key, 20, 20);
        CUnitLogic& logic = Logic(unit);
        auto* current = new CFixedMotivation(1, c.current);
        logic.AddMotivation(current);
        std::vector<CFixedMotivation*> listed;
        for (size_t i = 0; i < c.listed.size(); ++i) {
            // -1000 keeps the listed ones out of the first update. That update has to put current
            // in charge, at power 1000, before the powers of the case are set.
            listed.push_back(new CFixedMotivation(10 + int32_t(i), -1000));
            logic.AddMotivation(listed.back());
        }
        current->m_power = 1000;
        logic.Update();
        ASSERT_EQ(logic.GetCurrentMotivation(), current);
        current->m_power = c.current;
        for (size_t i = 0; i < listed.size(); ++i) listed[i]->m_power = c.listed[i];
        logic.Update();
        CMotivation* expected = c.expectedWinner == -1   ? current
                                : c.expectedWinner == -2 ? nullptr
                                                         : listed[size_t(c.expectedWinner)];
        EXPECT_EQ(logic.GetCurrentMotivation(), expected);
        // Leave is called once when the motivation loses its place, also when no other follows it.
        EXPECT_EQ(current->left, expected == current ? 0 : 1);
        if (!expected) {
            EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskNone);
        }
    }
}

TEST_F(UnitAITest, RemovingATypeEndsTheCurrentMotivationOfThatType) {
    CUnit* unit = AddUnit(10, 20, 20);
    CUnitLogic& logic = Logic(unit);
    auto* tamed = new CTamedMotivation;
    auto* other = new CFixedMotivation(CMotivation::kPlayer, 10);
    logic.AddMotivation(other);
    logic.AddMotivation(tamed);
    // Tamed beats the fixed power of 10 and takes charge, though it was added second.
    logic.Update();
    ASSERT_EQ(logic.GetCurrentType(), CMotivation::kTamed);
    // The current motivation is among those removed, so the logic has to let go of it in this
    // call. Waiting for the next Update would leave it pointing to an object no longer in its
    // list.
    logic.RemoveMotivationsOfType(CMotivation::kTamed);
    EXPECT_EQ(logic.GetCurrentMotivation(), nullptr);
    EXPECT_EQ(logic.FindMotivation(CMotivation::kTamed), nullptr);
    logic.Update();
    EXPECT_EQ(logic.GetCurrentMotivation(), other) << "the untamed unit obeys its own motivations again";
}

TEST_F(UnitAITest, AttacksArmTheAlarmAndCallForHelpOnlyFromNonAllies) {
    Ally(1, 1);
    CUnit* guard = AddUnit(10, 20, 20, 1);
    CUnit* friendGuard = AddUnit(11, 22, 20, 1);
    CUnit* ally = AddUnit(12, 24, 20, 1);
    CUnit* stranger = AddUnit(13, 26, 20, 2);
    Logic(guard).SetAlarmMode(1);

    Logic(guard).OnAttacked(ally);
    EXPECT_TRUE(Logic(guard).IsAlarmArmed()) << "mode 1 arms on any attack";
    EXPECT_TRUE(Perception(friendGuard).GetDelayed().empty()) << "an ally's blow calls no help";

    // A blow from another side makes the guard call for help. The two 26 checked below are
    // different things: the delay in ticks, and the x of the attacker, whose place is passed on as
    // the point of suspicion.
    Logic(guard).OnAttacked(stranger);
    ASSERT_EQ(Perception(friendGuard).GetDelayed().size(), 1u);
    EXPECT_EQ(Perception(friendGuard).GetDelayed()[0].delay, 26);
    EXPECT_EQ(Perception(friendGuard).GetDelayed()[0].position.x, 26);
    EXPECT_TRUE(Perception(ally).GetDelayed().size() == 1u) << "every ally within the radius hears";
    EXPECT_TRUE(Perception(stranger).GetDelayed().empty());
}

TEST_F(UnitAITest, AnArmedAlarmOfDelay1RaisesTheGlobalAlarmOnTheNextUpdate) {
    CUnit* guard = AddUnit(10, 20, 20, 1);
    CUnit* enemy = AddUnit(11, 25, 20, 2);
    Enemies(guard, enemy);
    CUnitLogic& logic = Logic(guard);
    logic.AddMotivation(new CFixedMotivation(CMotivation::kAggression, 10));
    logic.SetAlarmLevel(2);
    logic.SetAlarmDelay(1);
    // The first update puts Aggression in charge and arms the alarm after the countdown step has
    // passed. The second counts the delay of 1 down, raises the world's alarm 2, the number given
    // as the alarm level, and makes the guard request cry 8.
    logic.Update();
    EXPECT_TRUE(logic.IsAlarmArmed());
    EXPECT_EQ(world.GetAlarm(2)->active, 0) << "the countdown ran before the arming";
    logic.Update();
    EXPECT_EQ(world.GetAlarm(2)->active, 1);
    EXPECT_EQ(Server(guard).GetAlarm().GetRequestedLevel(), 8);
}

TEST_F(UnitAITest, AGlobalAlarmAppliesOnlyADefinedRecordAndCries7) {
    CUnit* guard = AddUnit(10, 20, 20, 1);
    CUnitLogic& logic = Logic(guard);
    CUnitBehaviour records[3];
    records[0].kind = CUnitBehaviour::kPlayer;
    records[1].kind = CUnitBehaviour::kPlayer;
    records[1].defined = 1;
    records[1].alarmLevel = 3;
    records[1].alarmDelay = 0;
    records[2].defined = 0;
    records[2].alarmLevel = 4;
    logic.SetBehaviours(records, 3);
    EXPECT_NE(logic.FindPlayerMotivation(), nullptr);
    // The number of the alarm picks the behaviour record. Record 2 is not defined, so its level of
    // 4 must not come through, but the cry of 7 is requested all the same.
    logic.OnGlobalAlarm(2);
    EXPECT_EQ(logic.GetAlarmLevel(), 0) << "record 2 is not defined";
    EXPECT_EQ(Server(guard).GetAlarm().GetRequestedLevel(), 7);
    logic.OnGlobalAlarm(1);
    EXPECT_EQ(logic.GetAlarmLevel(), 3);
    EXPECT_EQ(logic.GetAlarmDelay(), 1) << "at least 1";
    EXPECT_EQ(logic.GetBehaviourIndex(), 1);
}

TEST_F(UnitAITest, AControllerRecordRoundTripsAndDamagedOnesFail) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnit* other = AddUnit(11, 22, 20, 2);
    CUnitLogic& logic = Logic(unit);
    logic.AddMotivation(new CPlayerMotivation);
    logic.OrderFollow(other);
    // Gives the record contents of several kinds besides the task: a seen unit, a queued claim
    // with its text, an ignored unit and an alarm delay.
    Perception(unit).GetSeen().AddHead(other);
    Perception(unit).HearEnemyClaim(4, 30, "claim");
    Perception(unit).Ignore(other, 5);
    logic.SetAlarmDelay(40);
    CMemoryStream saved;
    logic.Save(saved);
    const std::vector<uint8_t> bytes = saved.ToVector();

    CUnit* copy = AddUnit(12, 30, 30, 1);
    CMemoryStream in(bytes);
    ASSERT_TRUE(Logic(copy).Load(in, world.GetMapObjectManager()));
    // The record refers to objects by key, and Load looks them up in the manager, so the copy ends
    // up with the very same unit.
    EXPECT_EQ(Logic(copy).GetTaskObject(), other);
    EXPECT_TRUE(Perception(copy).GetSeen().Contains(other));
    EXPECT_EQ(Perception(copy).GetDelayed().at(0).text, "claim");
    EXPECT_NE(Logic(copy).FindPlayerMotivation(), nullptr);
    // The copy is another unit at another place and still saves the same bytes, so the record
    // depends on the controller's state and not on the unit that holds it.
    CMemoryStream again;
    Logic(copy).Save(again);
    EXPECT_EQ(again.ToVector(), bytes);

    // Every cut of the record fails and leaves a reset controller.
    for (size_t n : {size_t(0), size_t(10), bytes.size() / 2, bytes.size() - 1}) {
        CMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(n)));
        EXPECT_FALSE(Logic(copy).Load(cut, world.GetMapObjectManager())) << n;
        EXPECT_TRUE(Logic(copy).GetMotivations().empty()) << n;
    }
    // An unknown motivation type refuses the record.
    std::vector<uint8_t> unknown = bytes;
    // The sizes of the fields before the type of the first motivation, 84 bytes in all. The sum
    // copies the save layout by hand: when the layout changes, it has to follow, or the 77 lands
    // in some other field.
    const size_t typeAt = 4 + 12 + 4 + 4 + 4 + 4 + 4 + 12 + 24 + 4 + 4 + 4;
    unknown[typeAt] = 77;
    CMemoryStream bad(unknown);
    EXPECT_FALSE(Logic(copy).Load(bad, world.GetMapObjectManager()));
}

// --- the Player motivation ---

// Player records as their versions lay them out: attack key, follow key, point, order
// mode, then at versions 70 to 93 an object group (u32 count, count × i32 keys, which
// need not name live objects). A marker after the record must come out in place.
TEST_F(UnitAITest, PlayerRecordsReadTheObjectGroupOfTheirVersionAndKeepWhatFollowsInPlace) {
    CUnit* target = AddUnit(11, 22, 20, 2);
    CUnit* leader = AddUnit(12, 24, 20, 1);
    constexpr int32_t kMarker = 0x5EC0DE77;
    auto put = [](std::vector<uint8_t>& bytes, uint32_t value) {
        // Writes the low byte first, the order in which the stream reads its 32-bit values.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
    };
    struct SCase {
        int32_t version;
        std::vector<int32_t> group; // written only where the version carries a group
    } cases[] = {{69, {}}, {70, {}}, {70, {11, 999}}, {93, {}}, {93, {12, -1}}, {94, {}}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", group of " << c.group.size());
        // 70 and 93 are the ends of the range, 69 and 94 the versions just outside it. The keys
        // 999 and -1 in the groups name no unit of this test and must not make the load fail.
        const bool grouped = c.version >= 70 && c.version <= 93;
        std::vector<uint8_t> bytes;
        put(bytes, 11);
        put(bytes, 12);
        for (float v : {1.5f, -2.0f, 1.0f}) put(bytes, std::bit_cast<uint32_t>(v));
        put(bytes, CPlayerMotivation::kGroupMove);
        if (grouped) {
            put(bytes, static_cast<uint32_t>(c.group.size()));
            for (int32_t key : c.group) put(bytes, static_cast<uint32_t>(key));
        }
        // At version 70 with two keys the record takes 24 bytes of fixed fields, 4 of count and 2
        // × 4 of keys, so the marker begins at byte 36.
        put(bytes, static_cast<uint32_t>(kMarker));

        CMemoryStream in{std::span<const uint8_t>(bytes)};
        in.SetVersion(c.version);
        CPlayerMotivation loaded;
        ASSERT_TRUE(loaded.Load(in, world.GetMapObjectManager()));
        EXPECT_EQ(loaded.GetAttackTarget(), target);
        EXPECT_EQ(loaded.GetFollowTarget(), leader);
        EXPECT_EQ(loaded.GetPoint().x, 1.5f);
        EXPECT_EQ(loaded.GetPoint().y, -2.0f);
        EXPECT_EQ(loaded.GetPoint().z, 1.0f);
        EXPECT_EQ(loaded.GetOrderMode(), CPlayerMotivation::kGroupMove);
        // A loader that passed over the group, or looked for one where the version has none, would
        // be off by at least the 4 bytes of the count and miss the marker.
        EXPECT_EQ(in.ReadInt32(), kMarker);
        EXPECT_EQ(in.GetPosition(), in.GetSize());

        // Written at the same version the record takes the same room (an empty group).
        if (c.group.empty()) {
            CMemoryStream out;
            out.SetVersion(c.version);
            loaded.Save(out);
            // The last 4 bytes are the marker, which was added behind the record and is not part
            // of it.
            EXPECT_EQ(out.ToVector(), std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
        }
    }

    // A group that counts more keys than the record holds is refused and leaves the
    // motivation reset.
    std::vector<uint8_t> bytes;
    // Two target keys, a point of zeros, order mode 1, then a count of 3 with a single key behind
    // it. Version 80 makes the loader expect the group.
    for (uint32_t word : {11u, 12u, 0u, 0u, 0u, 1u, 3u, 11u}) put(bytes, word);
    CMemoryStream in{std::span<const uint8_t>(bytes)};
    in.SetVersion(80);
    CPlayerMotivation refused;
    EXPECT_FALSE(refused.Load(in, world.GetMapObjectManager()));
    // Both keys name live units, so null shows here that the targets were reset and not that the
    // lookup failed.
    EXPECT_EQ(refused.GetAttackTarget(), nullptr);
    EXPECT_EQ(refused.GetFollowTarget(), nullptr);
    EXPECT_EQ(refused.GetOrderMode(), CPlayerMotivation::kNoOrder);
}

TEST_F(UnitAITest, APlayerAttackOnItselfOrOnAnUnseenUnitDoesNothing) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnit* unseen = AddUnit(11, 40, 40, 2);
    // A second player puts the target into a party of its own. The fixture does not hold this one,
    // so the test releases it at the end.
    CPlayer* other = world.GetPlayerManager()->CreatePlayer();
    unseen->SetParty(other);
    CUnitLogic& logic = Logic(unit);
    logic.AddMotivation(new CPlayerMotivation);
    CPlayerMotivation& player = *logic.FindPlayerMotivation();
    player.OrderAttack(logic, unit, 6, false);
    EXPECT_EQ(player.GetAttackTarget(), nullptr);
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskNone);
    player.OrderAttack(logic, unseen, 6, false);
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskNone) << "a unit outside any party ignores it";
    // Being in a party is what lets the order through: the same target, still not looked at, now
    // gives a task and a pending attack order.
    unit->SetParty(Player());
    player.OrderAttack(logic, unseen, 6, false);
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskAttack);
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kAttack);
    unit->SetParty(nullptr);
    unseen->SetParty(nullptr);
    other->Release();
}

TEST_F(UnitAITest, AFormationOffsetIsKeptOnlyWhereAPathLeadsToItWithinTwiceItsLength) {
    Wall(42, 4, 124); // x = 21 world units, along y 2..62: a long way round
    CUnit* unit = AddUnit(10, 10, 20, 1);
    CUnitLogic& logic = Logic(unit);
    logic.AddMotivation(new CPlayerMotivation);
    CPlayerMotivation& player = *logic.FindPlayerMotivation();
    // The first goal and its offset point lie 1 unit apart on the same side of the wall, so the
    // offset counts: (30, 20) + (0, 1) = (30, 21). The second offset leads from x = 20.5 to 22,
    // across the wall. The way round the end at y = 2 is far longer than twice 1.5, so the plain
    // goal stays.
    player.OrderMove(logic, {30, 20, 0}, true, false, {0, 1, 0});
    EXPECT_EQ(player.GetPoint(), (CVector{30, 21, 0}));
    player.OrderMove(logic, {20.5f, 20, 0}, true, false, {1.5f, 0, 0});
    EXPECT_EQ(player.GetPoint(), (CVector{20.5f, 20, 0})) << "the offset lies behind the wall";
    EXPECT_EQ(unit->GetPosition(), (CVector{10, 20, 0})) << "the unit is back where it stood";
    EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kMove);
}

TEST_F(UnitAITest, AGroupMoveWaitsForFollowersAndStopsWhenOneFallsBehind) {
    // The distances are built from the rule value, so they follow followMaxDist when it changes.
    // 1.4 times it plus 1.5 lies within the loose bound but beyond the tight one, plus 0.5 within
    // both, and 2 times it plus 1.5 beyond both.
    const float maxDist = GetGameRules().followMaxDist;
    CUnit* leader = AddUnit(10, 20, 20, 1);
    CUnit* follower = AddUnit(11, 20 - (1.4f * maxDist + 1.5f), 20, 1);
    for (CUnit* unit : {leader, follower}) {
        unit->SetParty(Player());
        Player()->RegisterUnit(unit);
        Logic(unit).AddMotivation(new CPlayerMotivation);
    }
    CUnitLogic& logic = Logic(leader);
    CPlayerMotivation& player = *logic.FindPlayerMotivation();
    // This link makes the second unit the follower for whom the leader has to wait.
    Logic(follower).FindPlayerMotivation()->SetFollowTarget(Logic(follower), leader);

    // Within the loose bound the order starts; the tight bound keeps a waiting one waiting.
    player.OrderGroupMove(logic, {50, 20, 0}, true, false, {});
    // The goal was given with z = 0, so this 1 is a mark set by the group move: 1 while it is
    // under way, 0 while the leader waits.
    EXPECT_EQ(player.GetPoint().z, 1.0f);
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskMove);

    follower->SetPosition({20 - (2.0f * maxDist + 1.5f), 20, 0});
    player.Execute(logic);
    EXPECT_EQ(Server(leader).GetLastAcknowledged(), 33);
    // Falling behind ends the task but not the order. The mark goes to 0, and a later Execute
    // takes up the move again with no new order.
    EXPECT_EQ(player.GetPoint().z, 0.0f);
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskNone);

    follower->SetPosition({20 - (1.4f * maxDist + 1.5f), 20, 0});
    // The gap between the two bounds keeps a follower near the limit from switching the leader
    // between walking and waiting at each step.
    player.Execute(logic);
    EXPECT_EQ(player.GetPoint().z, 0.0f) << "between the bounds it still waits";
    follower->SetPosition({20 - (1.4f * maxDist + 0.5f), 20, 0});
    player.Execute(logic);
    EXPECT_EQ(player.GetPoint().z, 1.0f);
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskMove);
    for (CUnit* unit : {leader, follower}) unit->SetParty(nullptr);
}

TEST_F(UnitAITest, FollowChainsStopAtAUnitAlreadyVisited) {
    CUnit* a = AddUnit(10, 20, 20, 1);
    CUnit* b = AddUnit(11, 22, 20, 1);
    CUnit* c = AddUnit(12, 24, 20, 1);
    for (CUnit* unit : {a, b, c}) {
        unit->SetParty(Player());
        Player()->RegisterUnit(unit);
        Logic(unit).AddMotivation(new CPlayerMotivation);
    }
    auto follow = [](CUnit* who, CUnit* whom) {
        Logic(who).FindPlayerMotivation()->SetFollowTarget(Logic(who), whom);
    };
    follow(a, b);
    follow(b, c);
    follow(c, a); // a cycle: a follows b, b follows c, c follows a
    // The last link is accepted although it closes the circle, so it is the walk along the links
    // that has to notice a unit it has already visited.
    EXPECT_EQ(Logic(c).FindPlayerMotivation()->GetFollowTarget(), a);
    EXPECT_EQ(Logic(a).FindPlayerMotivation()->GetFollowTarget(), b);

    std::vector<CUnit*> group;
    Logic(a).FindPlayerMotivation()->CollectFollowGroup(Logic(a), group);
    // The order within the group is left open, so both lists are sorted by pointer before they are
    // compared.
    std::ranges::sort(group);
    std::vector<CUnit*> all{a, b, c};
    std::ranges::sort(all);
    EXPECT_EQ(group, all);
    for (CUnit* unit : {a, b, c}) unit->SetParty(nullptr);
}

TEST_F(UnitAITest, APlayersMoveOrderWalksTheUnitThereAndEndsWhenItArrives) {
    CUnit* hero = AddUnit(10, 10.25f, 20.25f, 1);
    CPackedUnitStats& stats = hero->GetPackedStats();
    // The speed and the four gait bytes are filled in so that the hero can cover the 6 units to
    // the goal within the steps allowed below.
    stats.SetByte(CPackedUnitStats::kSpeed, 255);
    for (size_t i = 0; i < 4; ++i) stats.SetByte(CPackedUnitStats::kGaitSpeeds + i, 3);
    hero->SetParty(Player());
    Player()->RegisterUnit(hero);
    CUnitLogic& logic = Logic(hero);
    logic.AddMotivation(new CPlayerMotivation);
    // One step first, so that the Player motivation is already in charge when the order comes.
    world.StepWorld(false);
    ASSERT_EQ(logic.GetCurrentType(), CMotivation::kPlayer);
    CPlayerMotivation& player = *logic.FindPlayerMotivation();
    player.OrderMove(logic, {16.25f, 20.25f, 0}, false, false, {});
    // The limit of 400 steps ends the loop if the unit does not arrive; the checks below then fail
    // instead of the test hanging.
    for (int i = 0; i < 400 && player.GetOrderMode() != CPlayerMotivation::kNoOrder; ++i)
        world.StepWorld(false);
    EXPECT_EQ(player.GetOrderMode(), CPlayerMotivation::kNoOrder);
    // The tolerance of 0.3 is less than the cell width of 0.5, so stopping a whole cell short
    // counts as a failure.
    EXPECT_NEAR(hero->GetPosition().x, 16.25f, 0.3f);
    EXPECT_NEAR(hero->GetPosition().y, 20.25f, 0.3f);
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskNone);
    hero->SetParty(nullptr);
}

} // namespace
