/*
 * Checks how the server half of a unit resolves blows, takes damage, dies, heals, publishes its
 * changed state and fires item spells. Each test builds units in the shared combat world, drives
 * them mainly through Server(unit), and reads the outcome from return values, life, statistics or
 * the charge left in an item. ResolveHit weighs an attack roll against defence and leaves its
 * verdict in the hit's skill; tests about what follows a hit preset that skill to the float
 * maximum, so no miss can interfere. Item spells must be listed by RefreshItemSpells or
 * SelectWeapon before UpdateItemSpells can fire them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/AIMap.h"
#include "effects/Effect.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/CombatWorld.h"
#include "support/SampleDatabases.h"
#include "units/RelationTable.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "units/UnitStats.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

using UnitHitsTest = CCombatWorldTest;

// --- resolving blows ---

TEST_F(UnitHitsTest, CalledShotsAreHarderByLocationAndElementalHitsNeverMiss) {
    CUnit* attacker = AddUnit(10, 10, 10);
    CUnit* defender = AddUnit(11, 11, 10);
    // The roll is measured once and each case sets the defence relative to it, so the test depends
    // on ResolveHit reaching the same roll again. The largest margin below is 26, so a roll above
    // 30 keeps every defence positive.
    const float roll = Server(defender).RollAttack(Server(attacker), false);
    ASSERT_GT(roll, 30.0f);
    struct SCase {
        const char* name;
        int32_t location;
        bool called;
        float defenceBelowRoll;
        bool hits;
    };
    // The margins bracket the penalty of a called shot. At the head a margin of 24 misses and 26
    // hits, so the penalty lies between them; at the leg it lies between 9 and 11. A called body
    // shot gets through with a margin of 1, and so does a head blow that was not called.
    const SCase cases[] = {
        {"body, called", 1, true, 1, true},        {"head, called", 0, true, 24, false},
        {"head, called, easy", 0, true, 26, true}, {"head, plain", 0, false, 1, true},
        {"leg, called", 4, true, 9, false},        {"leg, called, easy", 4, true, 11, true},
    };
    for (const SCase& c : cases) {
        SetDefence(defender, roll - c.defenceBelowRoll);
        CHitInfo hit = Blow(10, c.location, c.called);
        EXPECT_EQ(Server(defender).ResolveHit(hit, attacker), c.hits) << c.name;
        // Hit or miss, the verdict is written back into skill as a value of the largest magnitude.
        // That is why each case needs a fresh CHitInfo: a used one already carries its decision.
        EXPECT_EQ(std::fabs(hit.skill), std::numeric_limits<float>::max()) << c.name;
    }
    // The whole damage sits in fraction 3 here. A defence of 1000, which stops a plain blow in the
    // next test, makes no difference to it.
    SetDefence(defender, 1000);
    CHitInfo fire = Blow(10);
    fire.fractions = {0, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(Server(defender).ResolveHit(fire, attacker));
}

TEST_F(UnitHitsTest, BackstabsIgnoreDefenceExceptAgainstCombatStance) {
    CUnit* attacker = AddUnit(10, 10, 10);
    CUnit* defender = AddUnit(11, 11, 10);
    SetDefence(defender, 1000);
    // A power above 1 marks the backstab. The plain blow after it meets the same defence of 1000
    // and fails, which proves that the power, not a lucky roll, carried the stab through.
    CHitInfo stab = Blow(10);
    stab.power = 3.0f;
    EXPECT_TRUE(Server(defender).ResolveHit(stab, attacker));
    CHitInfo plain = Blow(10);
    EXPECT_FALSE(Server(defender).ResolveHit(plain, attacker));

    // Puts the defender into combat stance by writing the requested mode directly; the cast is
    // needed because the getter gives only const access. The stab is then judged like a plain
    // blow, and ResolveHit also lowers its power from 3 to 1, so the extra damage is lost along
    // with the sure hit.
    defender->SetGaits(2, 2);
    const_cast<CModeRecord&>(Server(defender).GetRequestedMode()).combat = 1;
    CHitInfo fought = Blow(10);
    fought.power = 3.0f;
    EXPECT_FALSE(Server(defender).ResolveHit(fought, attacker));
    EXPECT_EQ(fought.power, 1.0f);
}

TEST_F(UnitHitsTest, ADefenderWithoutComparisonValueGivesAFiniteRoll) {
    CUnit* attacker = AddUnit(10, 10, 10);
    CUnit* defender = AddUnit(11, 11, 10);
    // The defender's own value at index 4 is left untouched at first, and the roll must still be
    // finite, so a division by a missing value may not leak into it. Once the value is 2, the roll
    // rises by 5 / 40 = 0.125, which is the attacker's 5 divided by 2 and then by 20.
    Server(attacker).EditStats()->naturalCombat[4] = 5;
    const float roll = Server(defender).RollAttack(Server(attacker), false);
    EXPECT_TRUE(std::isfinite(roll));
    Server(defender).EditStats()->naturalCombat[4] = 2;
    EXPECT_FLOAT_EQ(Server(defender).RollAttack(Server(attacker), false), roll + 5.0f / 40.0f);
}

// --- who takes damage ---

TEST_F(UnitHitsTest, UnitsOfTwoPlayersSpareEachOtherAndInvulnerableOnesTakeNothing) {
    CUnit* hero = AddUnit(1000000001, 10, 10, 1);
    CUnit* rival = AddUnit(1000000002, 11, 10, 2);
    CUnit* wild = AddUnit(20, 12, 10, 3);
    CPlayer* first = NewPlayer();
    hero->SetParty(first);
    rival->SetParty(NewPlayer());

    // The blow is already decided as a hit, so a result of 0 with life still at 100 can only mean
    // that the damage was refused. The same blow serves all three checks, and the last one, which
    // does wound, shows that it was able to.
    CHitInfo blow = Blow(30);
    blow.skill = std::numeric_limits<float>::max();
    EXPECT_EQ(Server(hero).OnHit(blow, rival, rival), 0);
    EXPECT_EQ(Life(hero), 100);

    first->SetInvulnerability(1);
    EXPECT_EQ(Server(hero).OnHit(blow, wild, wild), 0);
    EXPECT_EQ(Life(hero), 100);

    first->SetInvulnerability(0);
    EXPECT_EQ(Server(hero).OnHit(blow, wild, wild), 1);
    EXPECT_LT(Life(hero), 100);
}

TEST_F(UnitHitsTest, AMissTurnsTheVictimsSideOnTheAttacker) {
    CUnit* attacker = AddUnit(10, 10, 10, 1);
    CUnit* victim = AddUnit(11, 11, 10, 2);
    // This blow keeps its skill undecided, so the defence of 1000 makes it miss. The victim loses
    // no life but still reacts: bit 1 of its enemy sides, for the attacker's side 1, is set, and
    // its logic remembers the attacker.
    SetDefence(victim, 1000);
    CHitInfo blow = Blow(30);
    EXPECT_EQ(Server(victim).OnHit(blow, attacker, attacker), 0);
    EXPECT_EQ(Life(victim), 100);
    EXPECT_TRUE(victim->GetEnemySides() & (1u << 1));
    EXPECT_EQ(Server(victim).GetLogic().GetAttacker(), attacker);
}

// --- death and its consequences ---

TEST_F(UnitHitsTest, APlayersKillRewardsItsHeroesAndTellsThePlayer) {
    CUnit* hero = AddUnit(1000000001, 10, 10, 1);
    CUnit* second = AddUnit(1000000003, 20, 20, 1);
    CUnit* guard = AddUnit(20, 11, 10, 2);
    CPlayer* player = NewPlayer();
    hero->SetParty(player);
    second->SetParty(player);
    // The kill is worth the experience of the guard's prototype (its template's), not the
    // experience the guard itself has gathered.
    CUnitDatabase& units = GetUnitDatabase();
    // The unit database is shared by the whole program, so a copy is taken before the sentry is
    // added and put back right after the kill. Only EXPECT checks stand in between, because a
    // failed ASSERT would leave the test early and the sentry would stay behind for later tests.
    const CUnitDatabase kept = units;
    CUnitPrototype sentry;
    sentry.name = "Sentry";
    units.AddPrototype(sentry);
    CHeroTemplate worth;
    worth.name = "Sentry";
    worth.experience = 40;
    units.AddHeroTemplate(worth);
    guard->SetPrototypeIndex(units.FindPrototypeIndex("Sentry"));
    // A decoy: if the reward were taken from the guard's own statistics, the heroes would receive
    // 900 instead of 40.
    Server(guard).EditStats()->experience = 900;
    // Intelligence 25 adds experience as it comes.
    for (CUnit* own : {hero, second})
        Server(own).EditStats()->attributes[CUnitStats::kIntelligence] = {25, 25};

    // A default CHitInfo, with nothing filled in, kills outright, and other tests below use it the
    // same way.
    CHitInfo fatal;
    EXPECT_EQ(Server(guard).OnHit(fatal, hero, hero), 1);
    units = kept;
    EXPECT_TRUE(guard->IsDead());
    EXPECT_EQ(Server(hero).GetLastAcknowledged(), kNoticeKilled);
    EXPECT_FLOAT_EQ(Server(hero).GetStats().experience, 40.0f);
    // The second hero neither struck nor stood near, being over 13 cells from the guard, yet it
    // gains the full 40. The reward goes to both heroes of the player undivided.
    EXPECT_FLOAT_EQ(Server(second).GetStats().experience, 40.0f);
    EXPECT_EQ(Server(guard).GetActivity(), CUnitServer::kPlayingOnce);

    // A blow on the corpse changes nothing else.
    const float heroExperience = Server(hero).GetStats().experience;
    CHitInfo again;
    Server(guard).OnHit(again, hero, hero);
    EXPECT_EQ(Server(hero).GetStats().experience, heroExperience);
}

// The wolf has no player of its own, and the hero it kills belongs to one. The alarm is read as a
// requested level on the killer, not on the victim.
TEST_F(UnitHitsTest, AWildKillerOfAPlayersUnitRaisesItsAlarmTo9) {
    CUnit* hero = AddUnit(1000000001, 10, 10, 1);
    CUnit* wolf = AddUnit(20, 11, 10, 2);
    hero->SetParty(NewPlayer());
    CHitInfo fatal;
    Server(hero).OnHit(fatal, wolf, wolf);
    EXPECT_TRUE(hero->IsDead());
    EXPECT_EQ(Server(wolf).GetAlarm().GetRequestedLevel(), 9);
}

TEST_F(UnitHitsTest, AnAllyWhoSawTheVictimButNotTheKillerIsMadeToSeeIt) {
    world.GetRelations().SetRelation(1, 1, CRelationTable::kAlly, false);
    CUnit* witness = AddUnit(30, 10, 10, 1);
    CUnit* victim = AddUnit(31, 14, 10, 1);
    CUnit* killer = AddUnit(32, 5, 10, 2); // behind the witness, beyond its life sense
    // Perception has to be filled before the blow. The two ASSERTs pin the starting point: the
    // witness does not see the killer, but the victim's candidates include the witness. Without
    // the first, the final check would prove nothing.
    See(witness);
    See(victim);
    ASSERT_FALSE(Sees(witness, killer));
    ASSERT_TRUE(Server(victim).GetLogic().GetPerception().GetCandidates().Contains(witness));

    CHitInfo fatal;
    Server(victim).OnHit(fatal, killer, killer);
    ASSERT_TRUE(victim->IsDead());
    EXPECT_TRUE(Sees(witness, killer));
    EXPECT_TRUE(witness->GetEnemySides() & (1u << 2));
}

TEST_F(UnitHitsTest, HealingAFullUnitChangesNothingAWoundedOneHeals) {
    CUnit* unit = AddUnit(10, 10, 10);
    // Healing reports whether it changed anything: 0 for a unit at full life, 1 once the blow
    // below has taken some away.
    EXPECT_EQ(Server(unit).OnHeal(20), 0);
    CHitInfo blow = Blow(30, 6);
    blow.skill = std::numeric_limits<float>::max();
    ASSERT_EQ(Server(unit).OnHit(blow, nullptr, nullptr), 1);
    const float wounded = Life(unit);
    EXPECT_EQ(Server(unit).OnHeal(20), 1);
    EXPECT_GT(Life(unit), wounded);
}

// --- publishing the record ---

TEST_F(UnitHitsTest, TheEventsOfAHitTravelWithOnePublicationOnly) {
    struct SCase {
        const char* name;
        float resistance; // against the blow's crushing damage
    };
    // A blow the body resists is told all the same: hit, at the head.
    const SCase cases[] = {{"wounding", 0}, {"resisted", 100}};
    int32_t key = 10;
    for (const SCase& c : cases) {
        CUnit* unit = AddUnit(++key, 10, 10);
        unit->GetMapObjectPart()->objectParams.resistances[2] = {c.resistance, c.resistance};
        const auto events = [unit] { return unit->GetPackedStats().GetByte(CPackedUnitStats::kEventFlags); };
        // Publishes whatever the new unit has pending, so that the event byte read after the blow
        // holds the events of that blow.
        unit->PackChangedState();
        CHitInfo blow = Blow(5, 0);
        blow.skill = std::numeric_limits<float>::max();
        Server(unit).OnHit(blow, nullptr, nullptr);
        unit->PackChangedState();
        // Both bits of 0x12, that is 0x10 and 0x02, must be set. The resisted case expects them
        // too, so the events must not depend on life having been lost.
        EXPECT_EQ(events() & 0x12, 0x12) << c.name;
        // The next publication no longer carries them.
        Server(unit).RecalculateParameters(0);
        unit->PackChangedState();
        EXPECT_EQ(events(), 0) << c.name;
        // Life above zero after a new maximum: told once, then no longer.
        Server(unit).RecalculateParameters(1);
        unit->PackChangedState();
        EXPECT_EQ(events() & 0x8, 0x8) << c.name;
        Server(unit).RecalculateParameters(0);
        unit->PackChangedState();
        EXPECT_EQ(events(), 0) << c.name;
    }
}

// The walk of 4 cells takes 20 ticks at 0.2 cells a tick, so after three steps the unit is still
// on its way. Halving the base speed must give the move command a later start tick. The unslowed
// run is the control: its command must keep the old start, or clients would be sent the same walk
// again for nothing.
TEST_F(UnitHitsTest, AChangedSpeedPlansTheWalkAgain) {
    for (const bool slowed : {false, true}) {
        CUnit* unit = AddUnit(slowed ? 20 : 10, 10, 10);
        auto stats = Server(unit).EditStats();
        // A fifth of a cell a tick.
        stats->baseSpeed = 1;
        stats->gaitFactors = {0.2f, 0.2f, 0.2f, 0.2f};
        Server(unit).RecalculateParameters(0);
        Server(unit).MoveTo({14, 10, 0}, false, false);
        for (int i = 0; i < 3; ++i) world.StepWorld(false);
        ASSERT_EQ(Server(unit).GetActivity(), CUnitServer::kFollowing) << slowed;
        const int32_t started = unit->GetMoveCommand().startTick;
        if (slowed) {
            Server(unit).EditStats()->baseSpeed = 0.5f;
            Server(unit).RecalculateParameters(0);
        }
        world.StepWorld(false);
        // The clients are sent a walk at the new speed, from now on.
        EXPECT_EQ(unit->GetMoveCommand().startTick > started, slowed) << slowed;
        world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitHitsTest, AFullRecalculationKeepsTheShareOfLifeWhenTheMaximumGrows) {
    struct SCase {
        int32_t flag;
        float life; // after the maximum grew from 100 to 150
    };
    // With flag 0 the unit keeps its 100 points and is now wounded, at 100 of 150. With flag 1 it
    // stays whole, at 150 of 150. The maximum itself grows in both cases.
    const SCase cases[] = {{0, 100}, {1, 150}};
    int32_t key = 10;
    for (const SCase& c : cases) {
        CUnit* unit = AddUnit(++key, 10, 10);
        Server(unit).EditStats()->fixedMaxHitPoints = 150;
        Server(unit).RecalculateParameters(c.flag);
        EXPECT_EQ(unit->GetMapObjectPart()->objectParams.maxLife, 150) << c.flag;
        EXPECT_NEAR(Life(unit), c.life, 1e-3f) << c.flag;
    }
}

TEST_F(UnitHitsTest, TheRecoveryStillToComeFollowsAChangeOfActions) {
    CUnit* unit = AddUnit(10, 10, 10);
    Server(unit).RecalculateParameters(0);
    ASSERT_EQ(Server(unit).GetStats().GetActions(), 15);
    const int32_t now = world.GetTickCounter();
    Server(unit).SetNextAttackTick(now + 20);
    CTimedEffect haste;
    haste.code = 33;
    haste.duration = 100;
    haste.power = 15;
    unit->AddTimedEffect(haste);
    ASSERT_EQ(Server(unit).GetStats().GetActions(), 30);
    // The remaining wait shrinks as the actions grow: 20 ticks at 15 actions become 20 * 15 / 30 =
    // 10 at 30 actions.
    EXPECT_EQ(Server(unit).GetNextAttackTick(), now + 10);
    // A recovery already over stays as it is.
    Server(unit).SetNextAttackTick(now - 4);
    // Dropping the haste halves the actions again. Scaling a tick that lies 4 in the past would
    // move it to 8 in the past, so only waits still to come may be adjusted.
    unit->ClearTimedEffects();
    EXPECT_EQ(Server(unit).GetNextAttackTick(), now - 4);
}

// --- notices ---

TEST_F(UnitHitsTest, AcknowledgeSendsOnlyItsOwnCodesAndOnlyToAnOwner) {
    CUnit* unit = AddUnit(1000000001, 10, 10);
    unit->SetParty(NewPlayer());
    auto* half = dynamic_cast<CPlayerServer*>(unit->GetOwnerPlayer()->GetHalf());
    ASSERT_NE(half, nullptr);
    // The size of the outgoing buffer of the player's server half tells whether anything was sent.
    // The refused codes must leave both it and the last acknowledged code, still -1, untouched.
    const size_t before = half->GetOutgoing().GetSize();
    for (int32_t code : {42, -1, 46, 51}) Server(unit).Acknowledge(code);
    EXPECT_EQ(half->GetOutgoing().GetSize(), before);
    EXPECT_EQ(Server(unit).GetLastAcknowledged(), -1);
    for (int32_t code : {48, 0, 41}) {
        Server(unit).Acknowledge(code);
        EXPECT_EQ(Server(unit).GetLastAcknowledged(), code);
    }
    EXPECT_GT(half->GetOutgoing().GetSize(), before);
    EXPECT_FALSE(GetUnitNoticeText(48).empty());
    EXPECT_TRUE(GetUnitNoticeText(42).empty());
}

// --- item spells ---

TEST_F(UnitHitsTest, AutomaticItemSpellsFireByTheirPeriod) {
    struct SCase {
        int32_t period;
        int32_t every;
    };
    // The spacing is not the period itself: a period of 10 fires every 8 ticks and a period of 3
    // every 9.
    for (const SCase c : {SCase{10, 8}, SCase{3, 9}}) {
        CUnit* unit = AddUnit(10 + c.period, 10, 10);
        CItem* charm = NewItem(CItem::kArmor, NewSpell(9, 0x20000, 1, c.period), 100);
        unit->AddCarriedItem(charm);
        Server(unit).RefreshItemSpells();
        std::vector<int32_t> fired;
        for (int32_t tick = 0; tick < 30; ++tick) {
            // A firing is recognised by the drop in the item's charge. The spell costs 1 and the
            // charm holds 100, so it cannot run dry within the 30 ticks, which leave room for
            // three firings at either spacing.
            const float before = charm->magicEnergy;
            Server(unit).UpdateItemSpells();
            if (charm->magicEnergy != before) fired.push_back(tick);
        }
        ASSERT_GE(fired.size(), 3u) << c.period;
        EXPECT_EQ(fired[1] - fired[0], c.every) << c.period;
        EXPECT_EQ(fired[2] - fired[1], c.every) << c.period;
    }
}

TEST_F(UnitHitsTest, TwoWoundedOnlyItemsNeverFireInOneTick) {
    CUnit* unit = AddUnit(10, 10, 10);
    CItem* first = NewItem(CItem::kArmor, NewSpell(24, 0x20000, 1, 10), 100);
    CItem* second = NewItem(CItem::kArmor, NewSpell(24, 0x20000, 1, 10), 100);
    unit->AddCarriedItem(first);
    unit->AddCarriedItem(second);
    Server(unit).RefreshItemSpells();
    ASSERT_EQ(Server(unit).GetItemSpellCount(), 2u);
    Server(unit).UpdateItemSpells();
    EXPECT_EQ(first->magicEnergy, 100); // the wearer is not wounded
    // Lowers life directly, without a blow, to meet the condition of the two spells. Both items
    // have the same period, so without some rule between them they would come due together.
    unit->GetMapObjectPart()->objectParams.life = 50;
    int fires = 0;
    for (int tick = 0; tick < 40; ++tick) {
        const float a = first->magicEnergy, b = second->magicEnergy;
        Server(unit).UpdateItemSpells();
        const bool fa = first->magicEnergy != a, fb = second->magicEnergy != b;
        EXPECT_FALSE(fa && fb) << tick;
        fires += fa + fb;
    }
    // Guards against an empty success: the check inside the loop would also pass if neither item
    // ever fired.
    EXPECT_GT(fires, 4);
}

TEST_F(UnitHitsTest, AChargeEqualToTheCostFiresOnABlowButNeverByItself) {
    CUnit* unit = AddUnit(10, 10, 10);
    CUnit* target = AddUnit(11, 11, 10);
    CItem* charm = NewItem(CItem::kArmor, NewSpell(9, 0x20000, 5, 10), 5);
    unit->AddCarriedItem(charm);
    auto* sword = NewItem(CItem::kWeapon, NewSpell(1, 0x10000, 5, 10), 5);
    unit->AddWeapon(sword);
    Server(unit).SelectWeapon(0);
    // Twenty ticks cover more than two turns of a spell with period 10. The charm still keeps its
    // 5, so an automatic spell needs more charge than its cost, while a weapon's spell needs only
    // as much: the sword goes from 5 to 0.
    for (int tick = 0; tick < 20; ++tick) Server(unit).UpdateItemSpells();
    EXPECT_EQ(charm->magicEnergy, 5);
    Server(unit).CastWeaponSpell(target);
    EXPECT_EQ(sword->magicEnergy, 0);
}

TEST_F(UnitHitsTest, SwitchingWeaponsSwapsTheAutomaticSpell) {
    CUnit* unit = AddUnit(10, 10, 10);
    auto* first = NewItem(CItem::kWeapon, NewSpell(9, 0x20000, 1, 10), 100);
    auto* second = NewItem(CItem::kWeapon, NewSpell(10, 0x20000, 1, 10), 100);
    // AddWeapon returns the slot, which SelectWeapon then takes. Only the weapon in hand
    // contributes its automatic spell, so the count stays at 1 with two weapons carried, and no
    // explicit refresh is needed after a switch.
    ASSERT_EQ(unit->AddWeapon(first), 0);
    ASSERT_EQ(unit->AddWeapon(second), 1);
    Server(unit).SelectWeapon(0);
    ASSERT_EQ(Server(unit).GetItemSpellCount(), 1u);
    Server(unit).UpdateItemSpells();
    EXPECT_EQ(first->magicEnergy, 99);
    Server(unit).SelectWeapon(1);
    ASSERT_EQ(Server(unit).GetItemSpellCount(), 1u);
    Server(unit).UpdateItemSpells();
    EXPECT_EQ(second->magicEnergy, 99);
    // The first sword keeps the 99 left by its single firing, so its spell really left the list
    // when the second was selected.
    EXPECT_EQ(first->magicEnergy, 99);
}

// Item spells cast on the wearer through the world, with the sample's spells.
class UnitItemSpellCastTest : public CCombatWorldTest {
protected:
    void SetUp() override {
        CCombatWorldTest::SetUp();
        FillSampleSpells(GetSpellDatabase());
        world.SetWorldMode(1);
    }
    // The base fixture goes down first and the spell database is cleared after it, so the sample
    // spells stay in place while the world is being dismantled.
    void TearDown() override {
        CCombatWorldTest::TearDown();
        GetSpellDatabase().Clear();
    }
    // Collects the sample names of the sounds among the world's effects, skipping effects of other
    // kinds. Callers compare the count before and after a cast.
    std::vector<std::string> SoundsNow() {
        std::vector<std::string> names;
        for (int32_t key : world.GetEffects().SortedKeys())
            if (auto* sound = dynamic_cast<CEffectSound*>(world.GetEffects().Find(key)))
                names.push_back(sound->GetSampleName());
        return names;
    }
};

TEST_F(UnitItemSpellCastTest, AnAutomaticItemSpellIsCastAsSuchAndOthersAsHandCasts) {
    struct SCase {
        const char* name;
        uint32_t flags;
        uint8_t origin; // of the effect laid on the wearer
    };
    for (const SCase c : {SCase{"automatic", 0x20000, 1}, SCase{"a blow's", 0x10000, 0}}) {
        SCOPED_TRACE(c.name);
        CUnit* unit = AddUnit(10, 10, 10);
        CSpell* spell = NewSpell(9, c.flags, 1, 10);
        spell->effect.code = 9;
        // The duration keeps the effect on the wearer after the cast, so that its origin can be
        // read from the timed effects.
        spell->effect.duration = 40;
        if (c.flags == 0x20000) {
            unit->AddCarriedItem(NewItem(CItem::kArmor, spell, 100));
            Server(unit).RefreshItemSpells();
            Server(unit).UpdateItemSpells();
        } else {
            // A weapon's hit spell, here striking its own wielder.
            ASSERT_EQ(unit->AddWeapon(NewItem(CItem::kWeapon, spell, 100)), 0);
            Server(unit).SelectWeapon(0);
            Server(unit).CastWeaponSpell(unit);
        }
        ASSERT_EQ(unit->GetTimedEffects().size(), 1u);
        EXPECT_EQ(unit->GetTimedEffects()[0].code, 9);
        EXPECT_EQ(unit->GetTimedEffects()[0].origin, c.origin);
        // Both cases create their unit under key 10, so the first has to be gone before the next
        // is added.
        world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitItemSpellCastTest, AnAutomaticHealThatMakesTheWearerWholeIsQuiet) {
    struct SCase {
        const char* name;
        float life;     // of 100 before the heal of 30
        bool automatic; // else a hand cast of the same spell
        bool heard;
    };
    const SCase cases[] = {
        {"automatic, healed whole", 90, true, false},
        {"automatic, still wounded", 40, true, true},
        {"by hand, healed whole", 90, false, true},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CUnit* unit = AddUnit(++key, 10, 10);
        unit->GetMapObjectPart()->objectParams.life = c.life;
        // Keeps the location's life in step with the unit's, whose loss is a sixth of the
        // location's here. For 90 the body gets 100 - 10 * 6 = 40; for 40 it gets 100 - 60 * 6 =
        // -260.
        Server(unit).EditStats()->locations[1].life = 100 - (100 - c.life) * 6;
        CSpell* heal = world.GetSpellManager()->CreateSpellFromText("heal");
        ASSERT_NE(heal, nullptr);
        m_held.emplace_back(heal);
        const std::vector<std::string> before = SoundsNow();
        if (c.automatic) {
            // The sample heal is turned into an automatic item spell by its flag alone, so all
            // three cases heal by the same 30: from 90 that makes the unit whole, from 40 it
            // reaches only 70.
            heal->flags |= 0x20000;
            unit->AddCarriedItem(NewItem(CItem::kArmor, heal, 100));
            Server(unit).RefreshItemSpells();
            Server(unit).UpdateItemSpells();
        } else {
            world.CastSpell(heal, unit, unit->GetPosition(), unit, unit->GetPosition(), 0);
        }
        EXPECT_GT(unit->GetMapObjectPart()->objectParams.life, c.life) << "healed";
        // Sounds of earlier cases may still be among the effects, so only the increase counts. The
        // world is not stepped between the two counts.
        const size_t heard = SoundsNow().size() - before.size();
        EXPECT_EQ(heard, c.heard ? 1u : 0u);
        world.DestroyMapObject(unit->GetKey());
    }
}

} // namespace
