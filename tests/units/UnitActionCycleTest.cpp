/*
 * Drives units through whole actions on the server's tick: blows, spells, scrolls, looting and
 * walking. A typical test adds units, gives an order, ticks until the unit is acting, changes
 * something such as a location's state or a scroll's energy, and then ticks past the planned
 * moment to see the result. Some tests ask the server part for its choice or plan directly,
 * without running the world. The animations come from an archive written before the base fixture
 * is set up, and a unit plays them once it is given the model's name. Table-driven cases destroy
 * their units at the end, because the next case puts its own on the same spot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <vector>

#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "items/SpellDatabase.h"
#include "support/AdbWriter.h"
#include "support/CombatWorld.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "units/UnitDatabase.h"
#include "units/UnitNotices.h"

namespace {

// Units that take their orders through the real server tick.
class UnitActionCycleTest : public CCombatWorldTest {
protected:
    // The model "striker": a sword's blow plain and struck high, middle and low, for units
    // in any armour.
    void SetUp() override {
        CAdbWriter striker;
        striker.Add({.name = "plain", .stateMask = CAdbWriter::Attack(1), .flags = 0x30, .moment = 4});
        // The three strikes share their flags and moment, so only the number in the mask tells
        // them apart, and a test can see by the entry's name which one was chosen.
        for (const auto& [name, number] : {std::pair{"high", 6u}, {"middle", 10u}, {"low", 14u}})
            striker.Add(
                {.name = name, .stateMask = CAdbWriter::Mask(1, 2, 2, number), .flags = 0x30, .moment = 4});
        const std::vector<uint8_t> adb = striker.Build();
        // The sample hero's animations, its cast among them.
        const std::vector<uint8_t> hero = CAdbWriter::Human().Build();
        CResWriter()
            .Add("striker.adb", std::string(adb.begin(), adb.end()))
            .Add("hero.adb", std::string(hero.begin(), hero.end()))
            .WriteTo(m_dir / "database.res");
        // The base set-up comes last, when database.res is already in the directory, so whatever
        // it starts can find the animations.
        CCombatWorldTest::SetUp();
    }
    void TearDown() override {
        // Both databases are shared by the whole program. What one test fills in would otherwise
        // still be there for the next.
        GetUnitDatabase().Clear();
        GetSpellDatabase().Clear();
        CCombatWorldTest::TearDown();
    }
    // A caster of a player with the intelligence given, the magic skills of the three
    // groups (elemental, sense, astral) and the spell in its first slot.
    CUnit* AddCaster(int32_t key, float intelligence, std::array<uint8_t, 3> magic, CSpell* spell) {
        CUnit* caster = AddUnit(key, 10, 10, 1);
        caster->SetParty(NewPlayer());
        auto stats = Server(caster).EditStats();
        stats->attributes[CUnitStats::kIntelligence] = {intelligence, intelligence};
        // The magic skills stand at indices 3, 4 and 5 of the skill list: {0, 0, 10} leaves 3 and
        // 4 at zero and sets 5 to ten.
        std::copy(magic.begin(), magic.end(), stats->skills.begin() + 3);
        // An EXPECT, because a fatal ASSERT can only be used in a function that returns void.
        EXPECT_EQ(caster->AddSpell(spell), 0);
        return caster;
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) world.StepWorld(false);
    }
    int32_t Now() { return world.GetTickCounter(); }
    // Ticks until the unit is in the acting activity (or the bound runs out).
    bool TickUntilActing(CUnit* unit, int bound = 60) {
        for (int i = 0; i < bound; ++i) {
            // The activity is looked at before each tick, so a unit that is already acting is left
            // at that point and the world does not run on into its action.
            if (Server(unit).GetActivity() == CUnitServer::kActing) return true;
            Tick();
        }
        return false;
    }
    // Ticks until the planned action's moment has passed.
    void TickThroughMoment(CUnit* unit) {
        // The moment is copied before ticking, since the planned action may change once the world
        // runs. The loop stops one tick after it: with the moment at 100 and the counter at 98 it
        // ticks three times and ends at 101, so tick 100 has been handled in full.
        const int32_t moment = Server(unit).GetPlannedAction().momentTick;
        while (Now() <= moment) Tick();
    }
    // The unit's height (its bounds from its feet up) and its base above the ground.
    static void Shape(CUnit* unit, float height, float base) {
        (unit->*&CBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, height}, false);
        // Only the height is replaced; x and y stay where AddUnit put the unit, so the distance
        // between two units is kept.
        CVector at = unit->GetPosition();
        at.z = base;
        unit->SetPosition(at);
    }
    static CUnitOrder AttackOrder(CUnit* target, int32_t location) {
        CUnitOrder order;
        order.SetAttack(target);
        // In an attack order the value is the hit location: 0 to 5 name one, and 6 leaves the
        // choice to the strike.
        order.value = location;
        return order;
    }
    static void SeedGenerator() {
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        // Fixed material gives the same draws on each run, whatever tests ran before. The cast
        // keeps the low 32 bits of the product: for i = 2, 5308871522 becomes 1013904226.
        for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 2654435761u);
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
    }
};

// Direction bits of the attack animation: high, middle and low strikes, and the bit a
// human attacker adds.
constexpr uint32_t kHigh = 0x1000000, kMiddle = 0x2000000, kLow = 0x3000000, kHumanBit = 0x800000;

TEST_F(UnitActionCycleTest, ABlowIsStruckByWhereOnTheTargetItLandsAndHowTheTwoStand) {
    struct SCase {
        const char* name;
        int32_t kind;       // the attacker's creation kind
        float attackerBase; // above the ground
        float targetHeight; // the attacker is 1.8 high
        float targetBase;
        float distance; // along x
        float stretch;  // the attacker's model value after its movement type
        int32_t order;  // the order's hit location
        bool headCrippled;
        // The location the strike must settle on. It differs from the ordered one only where that
        // is crippled or does not exist.
        int32_t location;
        uint32_t bits;
    };
    constexpr int32_t kHuman = CMapObjectManager::kHuman, kMonster = CMapObjectManager::kMonster;
    // The two steep cases lie on either side of 60 degrees when the rise is taken from the
    // attacker's top to the target's base: 13 - 1.8 = 11.2 over a distance of 6 is about 61.8
    // degrees, 12 - 1.8 = 10.2 is about 59.5. In the beast rows a stretch of 2 gives the low
    // strike at 1.2, which the beast without it gives only at 0.5.
    const SCase cases[] = {
        {"head of an equal", kHuman, 0, 1.8f, 0, 1.2f, 0, 0, false, 0, kHigh | kHumanBit},
        {"leg of an equal", kHuman, 0, 1.8f, 0, 1.2f, 0, 4, false, 4, kLow | kHumanBit},
        {"body of a small one at the attacker's chest", kHuman, 0, 1.0f, 0.4f, 1.2f, 0, 1, false, 1,
         kMiddle | kHumanBit},
        {"crippled head: the body instead", kHuman, 0, 1.0f, 0.4f, 1.2f, 0, 0, true, 1, kMiddle | kHumanBit},
        {"no such location: the body", kHuman, 0, 1.0f, 0.4f, 1.2f, 0, 9, false, 1, kMiddle | kHumanBit},
        {"a target wholly above", kHuman, 0, 1.8f, 2.0f, 1.2f, 0, 4, false, 4, kHigh | kHumanBit},
        {"an attacker wholly above", kHuman, 2.0f, 1.8f, 0, 1.2f, 0, 0, false, 0, kLow | kHumanBit},
        {"the leg from afar", kHuman, 0, 1.8f, 0, 10, 0, 4, false, 4, kMiddle | kHumanBit},
        {"far and steeper than 60 degrees", kHuman, 0, 1.8f, 13, 6, 0, 4, false, 4, kHigh | kHumanBit},
        {"far and shallower than 60 degrees", kHuman, 0, 1.8f, 12, 6, 0, 0, false, 0, kMiddle | kHumanBit},
        {"a beast close by", kMonster, 0, 1.8f, 0, 0.5f, 0, 0, false, 0, 0x3800000},
        {"a beast a little off", kMonster, 0, 1.8f, 0, 1.2f, 0, 4, false, 4, 0x2800000},
        {"a long beast a little off", kMonster, 0, 1.8f, 0, 1.2f, 2, 4, false, 4, 0x3800000},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CUnit* attacker = AddUnit(++key, 10, 10, 1, c.kind);
        CUnit* target = AddUnit(++key, 10 + c.distance, 10, 2);
        Shape(attacker, 1.8f, c.attackerBase);
        Shape(target, c.targetHeight, c.targetBase);
        // A long reach, so that the distance alone decides how far the blow is.
        Server(attacker).EditStats()->naturalCombat[0] = 20;
        // The model value is kept as four raw bytes, so the float goes in bit for bit; a numeric
        // conversion would store something else.
        Server(attacker).EditStats()->modelValue = std::bit_cast<std::array<uint8_t, 4>>(c.stretch);
        if (c.headCrippled) Server(target).EditStats()->locations[0].state = CHitLocation::kCrippled;
        // Every draw of the strike height gives the same answer.
        for (int draw = 0; draw < 20; ++draw) {
            const CUnitServer::SAttackStrike strike =
                Server(attacker).ChooseAttackStrike(AttackOrder(target, c.order), target);
            EXPECT_EQ(strike.location, c.location);
            EXPECT_EQ(strike.bits, c.bits) << std::hex << strike.bits;
        }
        // The blow plays the model's animation of that strike (by its number, bits 22-29).
        attacker->SetModelName("striker");
        Server(attacker).EditStats()->naturalWeaponType = 0; // a sword
        CActionSequence sequence;
        int32_t moment = 0;
        // The animation is chosen through a separate call, which must come to the same location as
        // the strike did above.
        EXPECT_EQ(
            Server(attacker).ChooseAttackAnimation(AttackOrder(target, c.order), target, sequence, moment),
            c.location);
        ASSERT_FALSE(sequence.Empty());
        const SAnimationEntry* played = attacker->GetAnimationEntry(sequence.steps[0].entry);
        ASSERT_NE(played, nullptr);
        // The shift brings the number down from bit 22: 0x1800000 gives 6 (high), 0x2800000 gives
        // 10 (middle) and 0x3800000 gives 14 (low). These are the numbers the striker model was
        // built with.
        const uint32_t number = c.bits >> 22;
        EXPECT_EQ(played->name, number == 6 ? "high" : number == 10 ? "middle" : "low");
        EXPECT_EQ(moment, 4);
        for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitActionCycleTest, ABlowAnywhereLandsOnOneHealthyLocationMostOftenTheBody) {
    // With a fixed seed the 400 draws repeat exactly, so the strict comparisons of the counts
    // below cannot fail by chance.
    SeedGenerator();
    CUnit* attacker = AddUnit(10, 10, 10, 1);
    CUnit* target = AddUnit(11, 11.2f, 10, 2);
    Server(target).EditStats()->locations[4].state = CHitLocation::kCrippled;
    std::array<int, 7> counts{};
    for (int draw = 0; draw < 400; ++draw) {
        const int32_t location = Server(attacker).ChooseAttackStrike(AttackOrder(target, 6), target).location;
        ASSERT_GE(location, 0);
        ASSERT_LE(location, 5);
        // The two assertions above end the test on a location outside 0..5, which keeps this index
        // inside the array.
        ++counts[size_t(location)];
    }
    EXPECT_EQ(counts[4], 0) << "the crippled left leg gives way to the right one";
    for (size_t location : {0u, 1u, 2u, 3u, 5u}) EXPECT_GT(counts[location], 0) << location;
    for (size_t location : {0u, 2u, 3u, 5u}) EXPECT_GT(counts[1], counts[location]) << location;
    EXPECT_GT(counts[5], counts[3]) << "the right leg takes the left one's share too";
}

TEST_F(UnitActionCycleTest, APlainAttackHitsOneBodyPartAndIsNoCalledShot) {
    SeedGenerator();
    // Each blow gets a fresh attacker and target. On a target hurt by an earlier blow, the count
    // of hurt locations would no longer speak for one blow alone.
    for (int blow = 0; blow < 4; ++blow) {
        SCOPED_TRACE(blow);
        CUnit* attacker = AddUnit(20 + 2 * blow, 10, 10, 1);
        CUnit* target = AddUnit(21 + 2 * blow, 11.2f, 10, 2);
        Server(attacker).Attack(target, 6, false, kNoticeAttackConfirmed);
        ASSERT_TRUE(TickUntilActing(attacker));
        // Location 6 asks for no particular part, so the blow does not count as a called shot,
        // although a definite location is chosen for it and stands in the hit info.
        EXPECT_EQ(Server(attacker).GetPlannedAction().calledShot, 0);
        TickThroughMoment(attacker);
        const CHitInfo& hit = Server(attacker).GetHitInfo();
        EXPECT_EQ(hit.calledShot, 0);
        ASSERT_GE(hit.location, 0);
        ASSERT_LE(hit.location, 5);
        // Counts the locations below their full life. One blow must take life from exactly one of
        // them, and the check after it ties that one to the location in the hit info.
        int hurt = 0;
        for (const CHitLocation& location : Server(target).GetStats().locations)
            hurt += location.life < location.maximum ? 1 : 0;
        EXPECT_EQ(hurt, 1);
        EXPECT_LT(Server(target).GetStats().locations[size_t(hit.location)].life, 100);
        for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitActionCycleTest, AnAttackOnALocationCrippledMidFightGoesOnAtAnyLocation) {
    // The healthy run is the control: its order keeps location 0, so the change to 6 in the other
    // run comes from the crippling alone.
    for (bool crippled : {false, true}) {
        SCOPED_TRACE(crippled ? "crippled" : "healthy");
        CUnit* attacker = AddUnit(crippled ? 10 : 20, 10, 10, 1);
        CUnit* target = AddUnit(crippled ? 11 : 21, 11.2f, 10, 2);
        Server(attacker).Attack(target, 0, false, kNoticeAttackConfirmed);
        ASSERT_TRUE(TickUntilActing(attacker));
        EXPECT_EQ(Server(attacker).GetCurrentOrder().value, 0);
        // Done only when the blow is already under way. The order was accepted with location 0,
        // and it is the running fight that has to move on to any location.
        if (crippled) Server(target).EditStats()->locations[0].state = CHitLocation::kCrippled;
        TickThroughMoment(attacker);
        EXPECT_EQ(Server(attacker).GetCurrentOrder().kind, CUnitOrder::kAttack);
        EXPECT_EQ(Server(attacker).GetCurrentOrder().value, crippled ? 6 : 0);
        for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitActionCycleTest, ABlowTenTicksAwayIsAwaitedInTheIdlePoseWhenTheTargetIsInReach) {
    struct SCase {
        const char* name;
        float targetX;
        int32_t activity;
    };
    // Both units wait for the same blow. At a distance of 1.2 the attacker can stay idle until
    // then; at 6 it has to use the time to close in.
    const SCase cases[] = {
        {"in reach", 11.2f, CUnitServer::kIdle},
        {"out of reach", 16, CUnitServer::kFollowing},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        CUnit* attacker = AddUnit(++key, 10, 10, 1);
        CUnit* target = AddUnit(++key, c.targetX, 10, 2);
        SetRate(attacker, 0.4f);
        // Eleven ticks ahead, because the Tick below uses up one and the activity is to be judged
        // with ten left.
        Server(attacker).SetNextAttackTick(Now() + 11);
        Server(attacker).Attack(target, 6, false, kNoticeAttackConfirmed);
        Tick();
        EXPECT_EQ(Server(attacker).GetNextAttackTick() - Now(), 10) << c.name;
        EXPECT_EQ(Server(attacker).GetActivity(), c.activity) << c.name;
        for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitActionCycleTest, ARunningActionStandsACrouchedUnitUpOnlyWhenItMustGoToItsTarget) {
    struct SCase {
        const char* name;
        float bodyX;
        int32_t requested; // the body mode asked for after the take-over
    };
    // Looting asks for no body mode of its own: only the run decides.
    const SCase cases[] = {
        {"in reach", 10.4f, 1},
        {"out of reach", 16, 2},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        CUnit* looter = AddUnit(++key, 10, 10, 1);
        CUnit* body = AddUnit(++key, c.bodyX, 10, 2);
        body->SetDownFlag(true);
        looter->SetGaits(1, 1);
        // The gait was set on the unit itself, so the server part has to read it in before the
        // order; otherwise it would not start from the crouch.
        Server(looter).ReadModes();
        ASSERT_TRUE(Server(looter).OrderLooting(body, 1)) << c.name;
        Tick();
        EXPECT_EQ(Server(looter).GetCurrentOrder().kind, CUnitOrder::kSkill) << c.name;
        // Mode 1 is the crouch the looter begins in and 2 is standing: with the body 0.4 away it
        // stays down, with the body 6 away it gets up to run there.
        EXPECT_EQ(Server(looter).GetRequestedMode().mode, c.requested) << c.name;
        for (CUnit* unit : {looter, body}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitActionCycleTest, AScrollThatCannotPayAtTheMomentFizzlesAndEndsTheOrder) {
    for (bool drained : {false, true}) {
        SCOPED_TRACE(drained ? "drained" : "charged");
        CUnit* caster = AddUnit(drained ? 10 : 20, 10, 10, 1);
        CItem* scroll = NewItem(CItem::kQuick, NewSpell(3, 0, 5, 0), 10);
        scroll->GetSpell()->range = 10;
        ASSERT_EQ(caster->AddQuickItem(scroll), 0);
        // With the top bit set the number picks the quick item in place 0. A plain 0, as in the
        // other casts here, picks the first spell slot, which this caster has not filled.
        Server(caster).CastSpellAt(int32_t(0x80000000u), {14, 10, 0}, 0);
        ASSERT_TRUE(TickUntilActing(caster));
        // The cost is 5, so 4 is too little. It is taken away after the cast has begun with enough
        // energy, which leaves only the check at the moment to stop the spell.
        if (drained) scroll->magicEnergy = 4;
        // Read after the draining, so each run compares with the energy just before the moment:
        // the drained scroll stays at 4, the charged one goes from 10 to 5.
        const float before = scroll->magicEnergy;
        TickThroughMoment(caster);
        EXPECT_EQ(scroll->magicEnergy, drained ? before : before - 5);
        EXPECT_NE(Server(caster).GetCurrentOrder().kind, CUnitOrder::kCastAtPoint);
        world.DestroyMapObject(caster->GetKey());
    }
}

TEST_F(UnitActionCycleTest, ACasterWhoseModelShowsGlowsGlowsInItsSchoolUntilTheMoment) {
    CUnitModelRecord glowing;
    glowing.name = "glowing";
    glowing.spellVisual = 1;
    CUnitModelRecord plain;
    plain.name = "plain";
    GetUnitDatabase().AddModel(glowing);
    GetUnitDatabase().AddModel(plain);
    for (const char* model : {"glowing", "plain"}) {
        CUnitPrototype prototype;
        prototype.name = model;
        prototype.modelName = model;
        GetUnitDatabase().AddPrototype(prototype);
    }
    // Prototypes refer to models by name. The indices are resolved once both tables are filled,
    // since a name that is not in its table yet would stay unresolved.
    GetUnitDatabase().ResolveIndices();
    struct SCase {
        const char* model;
        uint32_t spellKind;
        int32_t particle; // 0 no glow
    };
    const SCase cases[] = {
        {"glowing", 40, 8232},
        {"glowing", 41, 8231},
        {"glowing", 3, 8203}, // a kind without a school here
        {"plain", 40, 0},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.spellKind);
        CUnit* caster = AddUnit(++key, 10, 10, 1);
        caster->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(c.model));
        CSpell* spell = NewSpell(c.spellKind, 0, 1, 0);
        spell->range = 10;
        ASSERT_EQ(caster->AddSpell(spell), 0);
        Server(caster).CastSpellAt(0, {14, 10, 0}, 0);
        ASSERT_TRUE(TickUntilActing(caster));
        while (Now() <= Server(caster).GetPlannedAction().startTick) Tick();
        // The cast gives null when nothing is attached and also when the effect is of another
        // type, so a 0 below means that there is no particle glow.
        const auto* glow = dynamic_cast<const CEffectParticle*>(Server(caster).GetAttachedEffect());
        EXPECT_EQ(glow ? glow->m_kind : 0, c.particle);
        if (glow) {
            EXPECT_EQ(glow->GetCarrierId(), caster->GetKey());
            EXPECT_EQ(glow->GetScale(), 1.0f);
            ASSERT_NE(world.GetEffects().Find(glow->GetKey()), nullptr);
        }
        // The key is copied while the glow exists. After the moment the effect is gone from the
        // world and the pointer must not be followed any more.
        const int32_t glowKey = glow ? glow->GetKey() : -1;
        TickThroughMoment(caster);
        EXPECT_EQ(Server(caster).GetAttachedEffect(), nullptr);
        if (glowKey >= 0) {
            EXPECT_EQ(world.GetEffects().Find(glowKey), nullptr);
        }
        world.DestroyMapObject(caster->GetKey());
    }
}

TEST_F(UnitActionCycleTest, SpellCostFollowsIntelligence) {
    struct SCase {
        float intelligence;
        bool pays;       // with 15 mana, a spell of cost 10
        float manaAfter; // after the cast
    };
    // The cost is multiplied by 25 / Intelligence.
    const SCase cases[] = {{12.5f, false, 15}, {25, true, 5}, {50, true, 10}};
    // Worked out for a cost of 10 and 15 mana: intelligence 12.5 doubles the cost to 20, which
    // cannot be paid; 25 keeps it at 10 and leaves 5; 50 halves it to 5 and leaves 10.
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.intelligence);
        CSpell* spell = NewSpell(3, 0, 10, 0);
        spell->range = 10;
        CUnit* caster = AddCaster(++key, c.intelligence, {100, 100, 100}, spell);
        // A reference into the unit's own part, so the check at the end reads the mana as the cast
        // left it. It is valid only until the unit is destroyed.
        CObjectParams& params = caster->GetMapObjectPart()->objectParams;
        params.maxMana = 100;
        params.mana = 15;
        CUnitOrder order;
        order.SetSpell(0, nullptr);
        EXPECT_EQ(Server(caster).CanPaySpell(order), c.pays);
        Server(caster).CastSpellAt(0, {14, 10, 0}, 0);
        if (c.pays) {
            ASSERT_TRUE(TickUntilActing(caster));
            TickThroughMoment(caster);
        } else {
            // A refused cast never reaches the acting activity, so waiting for it would only use
            // up the bound. Five ticks are enough to see that no mana is taken.
            Tick(5);
            EXPECT_EQ(Server(caster).GetLastAcknowledged(), 15);
        }
        EXPECT_NEAR(params.mana, c.manaAfter, 0.01f);
        world.DestroyMapObject(caster->GetKey());
    }
}

TEST_F(UnitActionCycleTest, TheSampleSpellsCastInTheCastAnimationsOwnTime) {
    FillSampleSpells(GetSpellDatabase());
    int32_t key = 10;
    for (const char* name : {"fireball", "lightning", "frost", "poison", "heal", "campfire", "shield"}) {
        SCOPED_TRACE(name);
        CSpell* spell = world.GetSpellManager()->CreateSpellFromText(name);
        ASSERT_NE(spell, nullptr);
        m_held.emplace_back(spell);
        CUnit* caster = AddCaster(++key, 25, {100, 100, 100}, spell);
        caster->SetModelName("hero");
        // Twelve actions: the effect's 200 ticks of the shield would have made a cast of 250.
        Server(caster).EditStats()->actions = 12;
        CUnitOrder order;
        order.SetSpell(0, caster);
        CUnitAction action;
        // The plan is asked for directly and the world does not tick, so the times come from the
        // planning alone.
        ASSERT_TRUE(Server(caster).PlanAction(order, action));
        const int32_t ticks =
            std::accumulate(action.sequence.steps.begin(), action.sequence.steps.end(), 0,
                            [](int32_t sum, const CActionStep& step) { return sum + step.duration; });
        // The hero's cast: 20 ticks, its moment at 12; at 15 ticks a second, 1.3 s.
        EXPECT_EQ(ticks, 20);
        // momentTick is a time on the world's counter, so the start has to be subtracted to get
        // the place within the cast.
        EXPECT_EQ(action.momentTick - action.startTick, 12);
        world.DestroyMapObject(caster->GetKey());
    }
}

TEST_F(UnitActionCycleTest, TheSkillSchoolDecidesWhetherAHeroMayCast) {
    FillSampleSpells(GetSpellDatabase());
    // Shown as an elemental spell (school 1), cast with the astral skill (school 5).
    CSpellPrototype& prototype = GetSpellDatabase().EditPrototypes()[3];
    prototype.school = 1;
    prototype.skillSchool = 5;
    struct SCase {
        const char* name;
        std::array<uint8_t, 3> magic;
        bool refused;
    };
    const SCase cases[] = {{"elemental only", {10, 0, 0}, true}, {"astral only", {0, 0, 10}, false}};
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSpell* spell = NewSpell(3, 0, 1, 0);
        spell->range = 10;
        // A level of skill, not a school: the 10 points of the fitting skill are enough for it,
        // the 0 points of the other are not.
        spell->requiredSkill = 5;
        CUnit* caster = AddCaster(++key, 25, c.magic, spell);
        caster->GetMapObjectPart()->objectParams.mana = caster->GetMapObjectPart()->objectParams.maxMana = 50;
        Server(caster).CastSpellAt(0, {14, 10, 0}, 0);
        // Looked at without a tick in between: a refusal is answered at once, while an accepted
        // cast waits as the pending order.
        EXPECT_EQ(Server(caster).GetLastAcknowledged() == kNoticeSpellRefused, c.refused);
        EXPECT_EQ(Server(caster).GetPendingOrder().kind == CUnitOrder::kCastAtPoint, !c.refused);
        world.DestroyMapObject(caster->GetKey());
    }
}

} // namespace

TEST_F(UnitActionCycleTest, TheSampleHeroWalksAndRunsInItsOwnAnimations) {
    // The legs' cycle the server picks for a hero following a path, walking or running.
    int32_t key = 10;
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "run" : "walk");
        CUnit* hero = AddUnit(++key, 5.25f, 5.25f, 1);
        hero->SetModelName("hero");
        Server(hero).MoveTo({25.25f, 5.25f, 0}, running, false);
        // The unit may need some ticks before it sets off. The loop also ends after 30 of them, so
        // the assertion below tells arrival in the activity from running out.
        for (int i = 0; i < 30 && Server(hero).GetActivity() != CUnitServer::kFollowing; ++i) Tick();
        ASSERT_EQ(Server(hero).GetActivity(), CUnitServer::kFollowing);
        // The server leaves its choice on the unit as an entry number; the unit's animation
        // database turns it back into a named entry.
        const SAnimationEntry* legs = hero->GetAnimationDatabase()->GetEntry(hero->GetActionVariant());
        ASSERT_NE(legs, nullptr);
        EXPECT_EQ(legs->name, running ? "run" : "walk");
        world.DestroyMapObject(hero->GetKey());
    }
}
