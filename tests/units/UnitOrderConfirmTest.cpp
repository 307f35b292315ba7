/*
 * Gives orders to units in a small world and checks the answer: the order left pending on the
 * server, and the path messages and notices waiting in the player's outgoing stream. AddHero makes
 * a unit with a player of its own, the order goes in through CUnitServer or the unit's logic, and
 * Sent then decodes and empties the stream. A unit placed with AddUnit alone has no player, so it
 * is judged by its own state. Loops over cases reuse one world, which is why each pass destroys
 * its units before the next begins.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ai/AIMap.h"
#include "ai/Motivation.h"
#include "ai/MoveCommand.h"
#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "net/DeltaCoder.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/ObjectFlags.h"
#include "support/CombatWorld.h"

namespace {

using namespace SubPackets;

// What a player was sent for its unit: path messages and notices, in order.
struct SSent {
    uint8_t id = 0;
    uint32_t code = 0; // the movement kind or the notice
    uint32_t flag = 0;
    // For a path this is the expected time to reach the target; for a refused attack it is
    // CUnitServer::kDefaultLimit.
    float value = 0;
    // Filled only when the movement kind is not kNoPath, since no command follows that kind.
    CMoveCommand command;
};

class UnitOrderConfirmTest : public CCombatWorldTest {
protected:
    void SetUp() override {
        CCombatWorldTest::SetUp();
        // A closed ring of cliffs around (40, 40): nothing walks in or sees through.
        std::vector<uint16_t> heights(128 * 128, 100);
        for (int32_t y = 0; y < 128; ++y)
            for (int32_t x = 0; x < 128; ++x) {
                // There are two cells to a unit, so the point (40, 40) is cell (80, 80). The ring
                // covers distances of 6 to 8 cells, which is 3 to 4 units: cell (87, 80) has r2 =
                // 49 and becomes a cliff, while (85, 80) has r2 = 25 and stays flat ground inside.
                const int32_t dx = x - 80, dy = y - 80, r2 = dx * dx + dy * dy;
                if (r2 >= 36 && r2 <= 64) heights[size_t(y * 128 + x)] = 400;
            }
        world.GetAIMap().SetCells(128, 128, heights, 10.0f);
        // The search is built from the cells just set, so this has to come after SetCells;
        // otherwise paths would not know the ring.
        world.GetAIMap().GetPathSearch().Build();
    }

    // A hero of a player at the point, facing +x.
    CUnit* AddHero(int32_t index, float x, float y) {
        // The index becomes part of the key, so heroes that live at the same time need different
        // ones.
        CUnit* unit = AddUnit(1000000000 + index, x, y, 1);
        SetRate(unit, 0.4f);
        // Of the neutral intelligence, whose spells cost their plain mana.
        Server(unit).EditStats()->attributes[CUnitStats::kIntelligence] = {25, 25};
        unit->SetParty(NewPlayer());
        // Whatever was queued while the hero was set up is dropped, so the first Sent shows only
        // the answer to the order under test.
        Half(unit)->GetOutgoing().Reset();
        return unit;
    }
    static CPlayerServer* Half(CUnit* unit) {
        // Needs a unit with an owner player, as AddHero makes it. For a unit from AddUnit alone
        // there is no half to ask, so Sent must not be called on it either.
        return dynamic_cast<CPlayerServer*>(unit->GetOwnerPlayer()->GetHalf());
    }
    // Reads the unit movements and notices the player was sent.
    static std::vector<SSent> Sent(CUnit* unit) {
        CMessageStream& out = Half(unit)->GetOutgoing();
        out.EndBits();
        CMessageStream in(out.Bytes());
        std::vector<SSent> sent;
        // No length stands before a message, so each one has to be read to its last byte for the
        // next id to be found. An id other than these two ends the loop, and what follows it is
        // not reported.
        while (in.GetPosition() < in.GetSize()) {
            SSent one;
            one.id = in.ReadUInt8();
            if (one.id == ToClient::SObjectNotice::kId) {
                ToClient::SObjectNotice notice;
                if (!ReadPayload(in, notice)) break;
                one.code = notice.code;
            } else if (one.id == ToClient::SUnitMovement::kId) {
                ToClient::SUnitMovement movement;
                if (!ReadPayload(in, movement)) break;
                one.code = movement.kind;
                one.flag = movement.flag;
                one.value = movement.value;
                // The command has to be consumed even by tests that ignore it, or the next id
                // would be read from its middle.
                if (movement.kind != ToClient::SUnitMovement::kNoPath) {
                    CDeltaSlot slot;
                    slot.BeginRead(false, in);
                    EXPECT_TRUE(one.command.Read(slot));
                    slot.EndUpdate();
                }
            } else {
                break;
            }
            sent.push_back(one);
        }
        // Emptying the stream makes a second call return only what was sent in between, which the
        // auto-attack test uses to discard earlier messages.
        out.Reset();
        return sent;
    }
    static std::vector<uint32_t> Notices(const std::vector<SSent>& sent) {
        std::vector<uint32_t> codes;
        for (const SSent& s : sent)
            if (s.id == ToClient::SObjectNotice::kId) codes.push_back(s.code);
        return codes;
    }
    // Gives the first movement, or null when there is none. The pointer leads into the list passed
    // in, so the caller must keep that list in a variable while using it.
    static const SSent* Movement(const std::vector<SSent>& sent) {
        for (const SSent& s : sent)
            if (s.id == ToClient::SUnitMovement::kId) return &s;
        return nullptr;
    }
};

TEST_F(UnitOrderConfirmTest, AnAttackIsShownAsAStandAPathOrARefusal) {
    struct SCase {
        const char* name;
        CVector target;
        uint32_t kind;
        uint32_t flag;
        uint32_t notice;
        bool queued;
    };
    // The first target is 1.5 away and needs no path. The second is 20 away over flat ground, so a
    // path of kind 2 is sent with flag 0. The third stands in the middle of the ring, so the same
    // kind carries flag 1, the notice becomes a refusal and the attack is not queued.
    const SCase cases[] = {
        {"in reach ahead", {11.5f, 10, 0}, ToClient::SUnitMovement::kNoPath, 0, kNoticeAttackConfirmed, true},
        {"across the open field", {30, 10, 0}, 2, 0, kNoticeAttackConfirmed, true},
        {"inside the cliffs", {40, 40, 0}, 2, 1, kNoticeNoWayToTarget, false},
    };
    int32_t index = 0;
    for (const SCase& c : cases) {
        CUnit* hero = AddHero(++index, 10, 10);
        CUnit* target = AddUnit(100 + index, c.target.x, c.target.y, 2);
        Server(hero).Attack(target, 6, false, kNoticeAttackConfirmed);
        const std::vector<SSent> sent = Sent(hero);
        const SSent* movement = Movement(sent);
        ASSERT_NE(movement, nullptr) << c.name;
        EXPECT_EQ(movement->code, c.kind) << c.name;
        EXPECT_EQ(movement->flag, c.flag) << c.name;
        EXPECT_EQ(Notices(sent), std::vector<uint32_t>{c.notice}) << c.name;
        EXPECT_EQ(Server(hero).GetPendingOrder().kind == CUnitOrder::kAttack, c.queued) << c.name;
        if (!c.queued) {
            // A refusal has no walk to measure, so the default limit takes the place of the time.
            EXPECT_EQ(movement->value, CUnitServer::kDefaultLimit) << c.name;
        }
        // The next hero starts at the same point, so this pair must not be left standing in its
        // way.
        for (CUnit* unit : {hero, target}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitOrderConfirmTest, TheTimeToReachGrowsWithTheWayInStepsOfFive) {
    std::vector<float> times;
    int32_t index = 0;
    for (float x : {20.0f, 30.0f, 50.0f}) {
        CUnit* hero = AddHero(++index, 10, 10);
        CUnit* target = AddUnit(100 + index, x, 10, 2);
        Server(hero).Attack(target, 6, false, kNoticeAttackConfirmed);
        const std::vector<SSent> sent = Sent(hero);
        const SSent* movement = Movement(sent);
        ASSERT_NE(movement, nullptr) << x;
        // The target point below is read from the command, which is meaningful only once a path
        // has been sent.
        ASSERT_EQ(movement->command.kind, CMoveCommand::kPath) << x;
        // The path ends near the target, the time is the walk to within reach.
        EXPECT_NEAR(movement->command.GetTargetPoint().x, x, 1.0f);
        EXPECT_EQ(std::fmod(movement->value, 5.0f), 0.0f) << x;
        float moveRate = 0, turnRate = 0;
        hero->GetMoveRates(moveRate, turnRate);
        // The rate is in cells, two to a unit.
        const float reach = Server(hero).GetOrderReach(Server(hero).GetPendingOrder());
        // The walk ends once the target is within reach, so the reach is taken off the distance
        // before it is turned into cells. With a reach of 1.5 and a rate of 0.4, for example, x =
        // 30 gives (30 - 10 - 1.5) * 2 / 0.4 = 92.5.
        const float walk = (x - 10 - reach) * 2 / moveRate;
        // The message rounds to steps of five, so it may differ from the exact walk by up to one
        // step, with 1 more allowed for the path itself.
        EXPECT_NEAR(movement->value, walk, 6.0f) << x;
        times.push_back(movement->value);
        for (CUnit* unit : {hero, target}) world.DestroyMapObject(unit->GetKey());
    }
    EXPECT_LT(times[0], times[1]);
    EXPECT_LT(times[1], times[2]);
}

TEST_F(UnitOrderConfirmTest, ASpellIsConfirmedWithItsCodeOnlyWhenTheUnitCanPay) {
    struct SCase {
        const char* name;
        int32_t required;
        float mana;
        std::vector<uint32_t> notices;
        bool queued;
    };
    // A required skill of -1000 is met by any hero here and 1000 by none. Too little mana does not
    // refuse the order: it is queued and the path is shown, only the confirming notice is left
    // out. Too little skill gives a refusal and queues nothing.
    const SCase cases[] = {
        {"paid", -1000, 50, {kNoticeSpellConfirmed}, true},
        {"short of mana", -1000, 0, {}, true},
        {"school skill too low", 1000, 50, {kNoticeSpellRefused}, false},
    };
    int32_t index = 0;
    for (const SCase& c : cases) {
        CUnit* hero = AddHero(++index, 10, 10);
        CSpell* spell = NewSpell(3, 0, 10, 0);
        // The cast point is 15 away, well beyond a range of 4, so an accepted cast needs a path
        // and a movement is sure to be sent.
        spell->range = 4;
        spell->requiredSkill = c.required;
        // CastSpellAt names the spell by 0 below, which is the value AddSpell has to return here.
        ASSERT_EQ(hero->AddSpell(spell), 0) << c.name;
        hero->GetMapObjectPart()->objectParams.mana = c.mana;
        Server(hero).CastSpellAt(0, {25, 10, 0}, 0);
        const std::vector<SSent> sent = Sent(hero);
        EXPECT_EQ(Notices(sent), c.notices) << c.name;
        EXPECT_EQ(Server(hero).GetPendingOrder().kind == CUnitOrder::kCastAtPoint, c.queued) << c.name;
        if (c.queued) {
            const SSent* movement = Movement(sent);
            ASSERT_NE(movement, nullptr) << c.name;
            // A cast at a point is shown with movement kind 1, where an attack on a unit uses 2.
            EXPECT_EQ(movement->code, 1u) << c.name;
            EXPECT_EQ(movement->flag, 0u) << c.name;
            EXPECT_EQ(Server(hero).GetPendingOrder().point.x, 25) << c.name;
        }
        world.DestroyMapObject(hero->GetKey());
    }
}

TEST_F(UnitOrderConfirmTest, ACastReplacesThePendingOrderEvenWhenItIsRefused) {
    struct SCase {
        const char* name;
        int32_t required;
        bool paralysed;
        int32_t pendingKind;
    };
    // Both refused cases end in kEmpty and not in kMove: the older move is gone as well, so the
    // unit does not walk on after a cast that failed.
    const SCase cases[] = {
        {"queued", -1000, false, CUnitOrder::kCastAtPoint},
        {"school skill too low", 1000, false, CUnitOrder::kEmpty},
        {"paralysed", -1000, true, CUnitOrder::kEmpty},
    };
    int32_t index = 0;
    for (const SCase& c : cases) {
        CUnit* hero = AddHero(++index, 10, 10);
        CSpell* spell = NewSpell(3, 0, 10, 0);
        spell->range = 4;
        spell->requiredSkill = c.required;
        ASSERT_EQ(hero->AddSpell(spell), 0) << c.name;
        hero->GetMapObjectPart()->objectParams.mana = 50;
        if (c.paralysed) hero->SetFlags(hero->GetFlags() | ObjectFlag::kFrozen);
        Server(hero).MoveTo({20, 10, 0}, false, false);
        // The move is accepted for the paralysed hero too, so an empty order at the end can only
        // come from the cast.
        ASSERT_EQ(Server(hero).GetPendingOrder().kind, CUnitOrder::kMove) << c.name;
        Server(hero).CastSpellAt(0, {25, 10, 0}, 0);
        EXPECT_EQ(Server(hero).GetPendingOrder().kind, c.pendingKind) << c.name;
        world.DestroyMapObject(hero->GetKey());
    }
}

TEST_F(UnitOrderConfirmTest, OrdersOfUnitsWithoutAPlayerAreTakenAsTheyCome) {
    CUnit* guard = AddUnit(10, 10, 10, 1);
    CUnit* walledIn = AddUnit(11, 40, 40, 2);
    // The target stands inside the ring, where a hero's attack is refused. Without a player the
    // reachability answer is not applied: the attack is queued and the last acknowledgement stays
    // at -1.
    Server(guard).Attack(walledIn, 6, false, kNoticeAttackConfirmed);
    EXPECT_EQ(Server(guard).GetPendingOrder().kind, CUnitOrder::kAttack);
    EXPECT_EQ(Server(guard).GetLastAcknowledged(), -1);
}

TEST_F(UnitOrderConfirmTest, AFlyerHighUpIsOutOfReachOfBlows) {
    CUnit* hero = AddHero(1, 10, 10);
    CUnit* bird = AddUnit(100, 12, 10, 2);
    for (int16_t& sizeClass : Server(bird).m_sizeClasses) sizeClass = 0;
    // The radius depends on the size classes, so it is worked out again after they change.
    bird->UpdateRadius();
    // The bird is only 2 away on the ground and nothing blocks the way, so its height of 2 is what
    // causes the refusal. The notice is therefore out of reach and not the missing way.
    bird->SetPosition({12, 10, 2});
    Server(hero).Attack(bird, 6, false, kNoticeAttackConfirmed);
    EXPECT_EQ(Notices(Sent(hero)), std::vector<uint32_t>{kNoticeOutOfReach});
    EXPECT_EQ(Server(hero).GetPendingOrder().kind, CUnitOrder::kEmpty);
}

TEST_F(UnitOrderConfirmTest, ParalysisFollowsTimedEffect32ExceptForSpellFighters) {
    struct SCase {
        bool effect;
        int32_t weaponType;
        bool paralysed;
    };
    int32_t key = 10;
    // Each unit starts with the frozen flag set by hand. Effect 32 keeps it for weapon type 0,
    // weapon type 16 loses it in spite of the effect, and effect 31 gives no reason to keep it.
    for (const SCase c : {SCase{true, 0, true}, SCase{true, 16, false}, SCase{false, 0, false}}) {
        CUnit* unit = AddUnit(++key, 10, 10);
        Server(unit).EditStats()->naturalWeaponType = c.weaponType;
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kFrozen);
        CTimedEffect effect;
        effect.code = c.effect ? 32 : 31;
        effect.duration = 100;
        // Adding an effect makes the unit work out its frozen flag again, which is why the flag
        // set above can be gone afterwards.
        unit->AddTimedEffect(effect);
        EXPECT_EQ((unit->GetFlags() & ObjectFlag::kFrozen) != 0, c.paralysed)
            << c.effect << " " << c.weaponType;
        world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitOrderConfirmTest, AWornOutOrMissingWeaponLeavesTheHandEmpty) {
    struct SCase {
        int32_t slot;
        float durability;
        int32_t hand;
    };
    int32_t key = 10;
    // A durability of 0.6 still counts as usable and 0.4 does not, as if it were rounded to a
    // whole number first. The last case asks for slot 1, which holds no weapon, so a sound sword
    // in slot 0 does not help.
    for (const SCase c : {SCase{0, 10, 0}, SCase{0, 0.6f, 0}, SCase{0, 0.4f, -1}, SCase{1, 10, -1}}) {
        CUnit* unit = AddUnit(++key, 10, 10);
        CItem* sword = NewItem(CItem::kWeapon, nullptr, 0);
        sword->durability = c.durability;
        ASSERT_EQ(unit->AddWeapon(sword), 0);
        EXPECT_EQ(Server(unit).SelectHand(c.slot), c.hand >= 0) << c.slot << " " << c.durability;
        EXPECT_EQ(unit->GetCurrentWeaponSlot(), c.hand) << c.slot << " " << c.durability;
        EXPECT_EQ(unit->GetSelectedWeapon(), c.hand) << c.slot << " " << c.durability;
        world.DestroyMapObject(unit->GetKey());
    }
}

// An AI attack order tells the player that its unit must first go to the target (28); a
// party unit that can strike from where it stands says nothing (255). Units of no party
// have no player to tell.
TEST_F(UnitOrderConfirmTest, AnAIAttackIsAcknowledgedUnlessAPartyUnitCanStrikeFromHere) {
    struct SCase {
        const char* name;
        bool party;
        float targetX;
        int32_t code;
        std::vector<uint32_t> notices;
    };
    const SCase cases[] = {
        {"party unit, target in reach", true, 11.5f, 255, {}},
        {"party unit, target across the field", true, 20, 28, {28}},
        {"unit of no party, target in reach", false, 11.5f, 28, {}},
        {"unit of no party, target across the field", false, 20, 28, {}},
    };
    int32_t index = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++index;
        // The two sorts of unit take their keys from separate ranges, and the targets use a third,
        // so none collide.
        CUnit* unit = c.party ? AddHero(index, 10, 10) : AddUnit(200 + index, 10, 10, 1);
        CUnit* target = AddUnit(100 + index, c.targetX, 10, 2);
        CUnitLogic& logic = Server(unit).GetLogic();
        // This asks for the code without giving the order. A unit of no party gets 28 even with
        // the target in reach, as nothing is sent for it anyway.
        EXPECT_EQ(logic.GetAttackAcknowledgement(target), c.code);
        logic.OrderAttack(target);
        // The attack is queued in all four cases; the code decides only what the player hears.
        EXPECT_EQ(Server(unit).GetPendingOrder().kind, CUnitOrder::kAttack);
        EXPECT_EQ(Server(unit).GetPendingOrder().target.Get(), target);
        if (c.party) {
            EXPECT_EQ(Notices(Sent(unit)), c.notices);
        }
        for (CUnit* placed : {unit, target}) world.DestroyMapObject(placed->GetKey());
    }
}

// In AI mode 1 a party unit strikes its explicit target at once when it can from where it
// stands; otherwise it picks among the seen enemies near the point of its group move, even
// when another enemy stands nearer to itself.
TEST_F(UnitOrderConfirmTest, AutoAttackStrikesTheExplicitTargetAtOnceElseChoosesNearTheOrderPoint) {
    struct SCase {
        const char* name;
        int32_t aiMode;
        bool explicitInReach; // else the explicit target stands far off, out of sight
        bool groupMove;
        // Used as an index into the expected array below, so the two have to keep the same order.
        int32_t attacked; // 0 none, 1 the explicit target, 2 the enemy near the order point
        std::vector<uint32_t> notices;
    };
    const SCase cases[] = {
        {"explicit target in reach", 1, true, false, 1, {}},
        {"explicit target far, no order point", 1, false, false, 0, {}},
        {"group move: the enemy near its point", 1, false, true, 2, {28}},
        {"AI mode 0 picks nothing", 0, true, true, 0, {}},
    };
    int32_t index = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++index;
        CUnit* hero = AddHero(index, 10, 10);
        hero->SetAIMode(c.aiMode);
        CUnit* explicitTarget = AddUnit(100 + index, c.explicitInReach ? 11.5f : 40, 10, 2);
        // Near the point (24, 10) of the group move, and near the hero but far from it.
        CUnit* nearPoint = AddUnit(200 + index, 18, 10.5f, 2);
        // This enemy is about 2.9 from the hero and 11.6 from the order point, while nearPoint is
        // about 8 from the hero and 6 from the point. A choice by distance to the hero would
        // therefore pick the wrong one.
        CUnit* nearHero = AddUnit(300 + index, 12.5f, 8.5f, 2);
        // The sides are a bit mask: side 2 is bit 2, a value of 4.
        hero->SetEnemySides(1u << 2);
        CUnitLogic& logic = Server(hero).GetLogic();
        logic.GetAttackOptions().Build(*hero);
        logic.AddMotivation(new CPlayerMotivation);
        CPlayerMotivation& player = *logic.FindPlayerMotivation();
        player.OrderAttack(logic, explicitTarget, 6, false);
        if (c.groupMove) player.OrderGroupMove(logic, {24, 10, 0}, false, false, {});
        See(hero);
        // Both enemies must be seen, or the choice between them would prove nothing.
        ASSERT_TRUE(Sees(hero, nearPoint));
        ASSERT_TRUE(Sees(hero, nearHero));
        logic.ClearTask();
        // The orders above may have sent notices of their own. They are thrown away here, so the
        // check at the end sees only those of AutoAttack.
        Sent(hero);

        player.AutoAttack(logic);
        CUnit* const expected[] = {nullptr, explicitTarget, nearPoint};
        CUnit* attacked = expected[c.attacked];
        EXPECT_EQ(logic.GetTaskState(), attacked ? CUnitLogic::kTaskAttack : CUnitLogic::kTaskNone);
        EXPECT_EQ(logic.GetTaskObject(), attacked);
        if (attacked) {
            EXPECT_EQ(Server(hero).GetPendingOrder().kind, CUnitOrder::kAttack);
            EXPECT_EQ(Server(hero).GetPendingOrder().target.Get(), attacked);
        }
        // The explicit target is struck from where the hero stands, so nothing is said; the enemy
        // near the point has to be walked to, so 28 is sent.
        EXPECT_EQ(Notices(Sent(hero)), c.notices);
        for (CUnit* placed : {hero, explicitTarget, nearPoint, nearHero})
            world.DestroyMapObject(placed->GetKey());
    }
}

} // namespace
