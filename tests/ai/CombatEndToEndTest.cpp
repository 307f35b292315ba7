#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "ai/Motivation.h"
#include "ai/MoveCommand.h"
#include "ai/SenseSystem.h"
#include "ai/UnitLogic.h"
#include "core/IsaacRandom.h"
#include "core/LzCodec.h"
#include "game/Party.h"
#include "net/DeltaCoder.h"
#include "net/GameMessage.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/MobWriter.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/ConsoleChannels.h"
#include "ui/ConsoleStream.h"
#include "units/RelationTable.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldFixture.h"
#include "world/WorldServer.h"

using namespace SubPackets;

namespace {

// The client end of a player's connection: expands what the server sent and keeps
// the unit notices and the shared experience.
class CPlayerMessages {
public:
    CPlayerMessages() : m_client(CLocalNetHost::CreatePipePair(nullptr)) {}
    CNetPipe* ServerEnd() { return m_client->GetOtherEnd(); }

    struct SNotice {
        int32_t unit;
        uint32_t code;
        bool operator==(const SNotice&) const = default;
    };
    void Read() {
        while (m_client->HasMessage()) {
            CMessageStream packed, plain;
            ASSERT_TRUE(m_client->Receive(packed));
            ASSERT_TRUE(ExpandGameMessage(m_expander, packed, plain));
            while (plain.IsOk() && plain.GetPosition() < plain.GetSize()) {
                const uint8_t id = plain.ReadUInt8();
                ASSERT_TRUE(ReadOne(plain, id)) << "unreadable sub-packet " << int(id);
            }
        }
    }
    std::vector<SNotice> notices;
    float experience = 0;

private:
    bool ReadOne(CMessageStream& stream, uint8_t id) {
        if (id == ToClient::SUnitMovement::kId) {
            ToClient::SUnitMovement movement;
            if (!ReadPayload(stream, movement)) return false;
            if (movement.kind == ToClient::SUnitMovement::kNoPath) return true;
            CDeltaSlot slot;
            slot.BeginRead(false, stream);
            CMoveCommand command;
            EXPECT_TRUE(command.Read(slot));
            slot.EndUpdate();
            return stream.IsOk();
        }
        bool found = false, ok = false;
        std::apply(
            [&](auto... payloads) {
                auto one = [&](auto payload) {
                    if (found || decltype(payload)::kId != id) return;
                    found = true;
                    ok = ReadPayload(stream, payload);
                    if constexpr (std::is_same_v<decltype(payload), ToClient::SObjectNotice>)
                        notices.push_back({payload.object, payload.code});
                    if constexpr (std::is_same_v<decltype(payload), ToClient::SSharedExperience>)
                        experience += payload.amount;
                };
                (one(payloads), ...);
            },
            CToClientPayloads{});
        return found && ok;
    }

    CCountedPtr<CQueuePipe> m_client;
    CLzCodec m_expander;
};

constexpr int32_t kGuardSide = 2, kAllySide = 3;

// Adds the prototypes of the fights to the sample units: a veteran guard that hits hard
// and sees a quiet hero only within 10 units ahead (3 around it) but a guard within 50,
// a watchman, an archer that shoots 12 units far and sees the hero 30 units ahead, and the quiet hero; all of
// them walk about a tenth of a unit a tick.
void AddFighters(CUnitDatabase& units) {
    CUnitPrototype veteran = *units.FindPrototype("Guard");
    veteran.name = "Veteran";
    veteran.hitPoints = 45;
    veteran.naturalAttack = 40;
    veteran.naturalMinimumDamage = 6;
    veteran.perception[CUnitStats::kLifeSense] = 3;
    veteran.baseSpeed = 0.4f;
    units.AddPrototype(veteran);
    // A watchman senses the guard's life 25 units around it, the quiet hero's within 5.
    CUnitPrototype watchman = veteran;
    watchman.name = "Watchman";
    watchman.perception[CUnitStats::kLifeSense] = 5;
    units.AddPrototype(watchman);
    CUnitPrototype archer = veteran;
    archer.name = "Archer";
    archer.naturalRange = 12;
    archer.perception[CUnitStats::kSight] = 30;
    units.AddPrototype(archer);
    CUnitPrototype scout = *units.FindPrototype("Hero");
    scout.name = "Scout";
    scout.baseSpeed = 0.4f;
    scout.conspicuousness[CUnitStats::kVisibility] = 1;
    scout.conspicuousness[CUnitStats::kPresence] = 1;
    units.AddPrototype(scout);
    // A template of the prototype's name gives its starting experience: what a kill is worth.
    CHeroTemplate kit = *units.FindHeroTemplate("Hero");
    for (const char* name : {"Scout", "Veteran", "Archer"}) {
        kit.name = name;
        units.AddHeroTemplate(kit);
    }
    units.ResolveIndices();
}

// The sample zone (terrain, path graph, tile descriptors) with a map-object file of
// its own, run by the server world's tick. Side 2 is hostile to the players' side 0,
// side 3 is allied with side 2 and at peace with side 0. A player whose connection
// reads what the server sends enters with one hero.
class CombatEndToEndTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        WriteSampleServerZone(m_dir.Path());
        ASSERT_EQ(world.Create(), 1);
        FillSampleDatabasesOnce();
        FillSampleUnits(GetUnitDatabase());
        AddFighters(GetUnitDatabase());
        // Blows draw their body parts from the generator the world seeded from the clock:
        // the fights are seeded alike in every run.
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        for (size_t i = 0; i < material.size(); ++i)
            material[i] = static_cast<uint32_t>(i * 2654435761u + 17);
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        SetConsoleChannelMask(ConsoleChannel::kAI);
        GetConsoleStream().Clear();
    }
    void TearDown() override {
        SetConsoleChannelMask(0);
        world.Destroy();
        CWorldFixture::TearDown();
    }

    // A unit of the prototype facing along the yaw (0 faces -y) with a behaviour record.
    static CMobUnitRecord Placed(int32_t key, const char* prototype, int32_t side, CVector at, float yaw,
                                 int32_t kind) {
        CMobUnitRecord unit;
        unit.key = unit.number = key;
        unit.creationKey = CMapObjectManager::kHuman;
        unit.modelName = "guard";
        unit.position = at;
        unit.rotation = CQuaternion::AxisAngle({0, 0, 1}, yaw);
        unit.side = static_cast<uint8_t>(side);
        unit.unitTypeName = unit.prototypeName = prototype;
        CUnitBehaviour& record = unit.behaviours[0];
        record.kind = kind;
        record.point = at;
        record.guardRadius = 3;
        return unit;
    }
    // Writes the map-object file, loads the zone and lets the player's hero enter at
    // the point.
    void Load(std::vector<CMobUnitRecord> units, CVector heroAt) {
        CMobFileWriter mob;
        for (CMobUnitRecord& unit : units) mob.Add(std::move(unit));
        mob.content.hasPlayers = true;
        auto relate = [&](int a, int b, int relation) {
            mob.content.players.relations[size_t(a * CMobPlayerTable::kSides + b)] = relation;
            mob.content.players.relations[size_t(b * CMobPlayerTable::kSides + a)] = relation;
        };
        relate(kGuardSide, 0, CRelationTable::kEnemy);
        relate(kGuardSide, kAllySide, CRelationTable::kAlly);
        mob.script = SampleMobScript();
        mob.WriteTo(m_dir / "maps" / "sample.mob");
        ASSERT_EQ(world.NewZone("sample.mpr", "sample.mob", "sample"), 1);
        world.SetWorldMode(1);

        player = world.GetPlayerManager()->CreatePlayer();
        player->SetId(1);
        player->SetConnection(messages.ServerEnd());
        player->GetParty().AddHero("Ann", "Scout", "Ann");
        CZoneExitRecord exit;
        exit.targetZone = "forest";
        exit.deployArea = {heroAt.x - 0.25f, heroAt.y - 0.25f, heroAt.x + 0.25f, heroAt.y + 0.25f};
        world.SetZoneExits({exit});
        world.EnterPlayer(*player, nullptr, false);
        hero = world.GetUnit(player->GetParty().GetHero(0).key);
        ASSERT_NE(hero, nullptr);
    }
    static CUnitLogic& Logic(CUnit* unit) { return unit->GetServer()->GetLogic(); }
    static float Life(CUnit* unit) { return unit->GetMapObjectPart()->objectParams.life; }
    static float Distance(const CVector& a, const CVector& b) {
        CVector d = a - b;
        d.z = 0;
        return d.Length();
    }
    // The server tick, then what the player was sent.
    void Tick() {
        world.Segment();
        messages.Read();
    }
    bool HasNotice(CUnit* unit, uint32_t code) const {
        return std::ranges::find(messages.notices, CPlayerMessages::SNotice{unit->GetKey(), code}) !=
               messages.notices.end();
    }

    CWorldServer& world = GetWorldServer();
    CPlayerMessages messages;
    CPlayer* player = nullptr;
    CUnit* hero = nullptr;
};

TEST_F(CombatEndToEndTest, AGuardAttacksAHostileHeroWhoKillsItAndAnAllyThatSawItTurnsOnTheHero) {
    const CVector post{40, 30, 0};
    Load(
        {Placed(300, "Veteran", kGuardSide, post, 0, CUnitBehaviour::kGuard),
         Placed(301, "Watchman", kAllySide, {40, 10, 0}, std::numbers::pi_v<float>, CUnitBehaviour::kSentry)},
        {60, 30, 0});
    CUnit* guard = world.GetUnit(300);
    CUnit* witness = world.GetUnit(301);
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(witness, nullptr);
    ASSERT_TRUE(guard->IsEnemyOf(*hero));
    ASSERT_FALSE(witness->IsEnemyOf(*hero));

    // The guard wanders about its post while the hero is out of its sight.
    float furthest = 0;
    for (int i = 0; i < 300; ++i) {
        Tick();
        furthest = std::max(furthest, Distance(guard->GetPosition(), post));
        ASSERT_NE(Logic(guard).GetCurrentType(), CMotivation::kAggression) << i;
    }
    EXPECT_GT(furthest, 0.5f) << "the guard walks about";
    EXPECT_LE(furthest, 3.5f) << "and stays by its post";

    // The hero walks to a point 8 units from the post; the guard sees it and picks its weapon.
    Logic(hero).FindPlayerMotivation()->OrderMove(Logic(hero), {48, 30, 0}, false, false, {});
    for (int i = 0; i < 400 && Logic(guard).GetCurrentType() != CMotivation::kAggression; ++i) Tick();
    ASSERT_EQ(Logic(guard).GetCurrentType(), CMotivation::kAggression);
    EXPECT_TRUE(Logic(guard).GetPerception().GetSeen().Contains(hero));
    const auto* aggression =
        static_cast<const CAggressionMotivation*>(Logic(guard).FindMotivation(CMotivation::kAggression));
    EXPECT_EQ(aggression->GetChosen().target, hero);
    EXPECT_EQ(aggression->GetChosen().spellRef, -1) << "the weapon option";
    ASSERT_NE(Logic(guard).GetAttackOptions().Find(-1), nullptr);

    // It closes in, turns to the hero and strikes at its blow's moment.
    const float noticedAt = Distance(guard->GetPosition(), hero->GetPosition());
    int32_t moment = -1;
    float lifeBefore = Life(hero);
    const auto locationsBefore = hero->GetServer()->GetStats().locations;
    int ticks = 0;
    for (; ticks < 200; ++ticks) {
        if (guard->GetServer()->GetActivity() == CUnitServer::kActing)
            moment = guard->GetServer()->GetPlannedAction().momentTick;
        Tick();
        if (Life(hero) < lifeBefore) break;
    }
    ASSERT_LT(ticks, 200) << "the guard's blow lands";
    EXPECT_EQ(world.GetTickCounter(), moment);
    const CVector toHero = hero->GetPosition() - guard->GetPosition();
    const float reach = guard->GetServer()->GetOrderReach(guard->GetServer()->GetCurrentOrder());
    EXPECT_GT(noticedAt, reach + 1.0f);
    EXPECT_LE(toHero.Length(), reach + 0.5f);
    EXPECT_GT(guard->GetFacing().Dot(toHero) / toHero.Length(), 0.9f) << "it faces the hero";
    EXPECT_GT(lifeBefore - Life(hero), 0.0f);
    // The blow lands on one body part and costs at most that part's share of the hit points
    // (all of it when the part is crippled).
    const auto& locationsAfter = hero->GetServer()->GetStats().locations;
    std::vector<size_t> struck;
    for (size_t i = 0; i < locationsAfter.size(); ++i)
        if (locationsAfter[i].life < locationsBefore[i].life) struck.push_back(i);
    ASSERT_EQ(struck.size(), 1u);
    const float share = locationsAfter[struck[0]].weight * hero->GetMapObjectPart()->objectParams.maxLife;
    EXPECT_LE(lifeBefore - Life(hero), share + 0.01f);

    // The player orders the hero to attack; the hero kills the guard.
    const float experience = GetUnitDatabase().GetPrototypeExperience(guard->GetPrototypeIndex());
    ASSERT_GT(experience, 0.0f);
    const float heroExperience = hero->GetServer()->GetExperienceValue();
    Logic(hero).FindPlayerMotivation()->OrderAttack(Logic(hero), guard, 6, false);
    for (int i = 0; i < 600 && !guard->IsDead(); ++i) Tick();
    ASSERT_TRUE(guard->IsDead());
    EXPECT_FALSE(hero->IsDead());
    EXPECT_TRUE(HasNotice(hero, CUnitServer::kNoticeAttackConfirmed));
    EXPECT_TRUE(HasNotice(hero, CUnitServer::kNoticeKilled));
    EXPECT_EQ(messages.experience, experience) << "the player is told the share";
    EXPECT_GT(hero->GetServer()->GetExperienceValue(), heroExperience) << "the hero gains it";

    // The allied witness saw the guard fall without seeing the hero: it is made to see the
    // killer, and its side turns hostile to the hero's.
    EXPECT_TRUE(Logic(witness).GetPerception().GetSeen().Contains(hero));
    EXPECT_TRUE(witness->IsEnemyOf(*hero));
    const std::string forced =
        "Unit 301 has seen murder and is forced to see unit " + std::to_string(hero->GetKey());
    EXPECT_TRUE(std::ranges::find(GetConsoleStream().GetLines(), forced) !=
                GetConsoleStream().GetLines().end());
}

// The archer is a monster: a human's fixed footprint puts every human in grid class 6,
// which never keeps its distance.
TEST_F(CombatEndToEndTest, ARangedGuardsFearKeepsItAwayFromAMeleeHero) {
    CMobUnitRecord shooter = Placed(310, "Archer", kGuardSide, {40, 30, 0}, 0, CUnitBehaviour::kGuard);
    shooter.creationKey = CMapObjectManager::kMonster;
    Load({std::move(shooter)}, {60, 30, 0});
    CUnit* archer = world.GetUnit(310);
    ASSERT_NE(archer, nullptr);
    ASSERT_TRUE(archer->GetServer()->HasRangedAttack());
    const CVector start = archer->GetPosition();
    for (int i = 0; i < 20; ++i) Tick();
    Logic(hero).FindPlayerMotivation()->OrderAttack(Logic(hero), archer, 6, false);
    CUnitOrder blow;
    blow.SetAttack(archer);
    const float heroReach = hero->GetServer()->GetOrderReach(blow);

    // Whenever the hero comes near, the archer runs off and shoots again from afar.
    int ticks = 0, withinReach = 0, fled = 0;
    bool near = false;
    float hitFromAfar = 0;
    for (; ticks < 300 && !archer->IsDead() && !hero->IsDead(); ++ticks) {
        const float life = Life(hero);
        Tick();
        const float d = Distance(archer->GetPosition(), hero->GetPosition());
        withinReach += d <= heroReach;
        if (d < GetGameRules().rangedRunDist) near = true;
        if (near && d > GetGameRules().rangedAttackDist - 1.5f) ++fled, near = false;
        if (Life(hero) < life && d > heroReach + 1.0f) hitFromAfar += life - Life(hero);
    }
    const std::string fear =
        "Unit 310 new motivation Fear with power of " + std::to_string(CFearMotivation::kKeepDistance);
    EXPECT_TRUE(std::ranges::find(GetConsoleStream().GetLines(), fear) !=
                GetConsoleStream().GetLines().end());
    EXPECT_GE(fled, 1) << "it gets away again after the hero came near";
    EXPECT_LT(withinReach * 5, ticks) << "the hero reaches it only now and then";
    EXPECT_GT(Distance(archer->GetPosition(), start), 5.0f);
    EXPECT_GT(hitFromAfar, 0.0f) << "its shots land from a distance";
}

} // namespace
