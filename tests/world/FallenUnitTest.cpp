#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "HeroFixture.h"
#include "ai/GameRules.h"
#include "ai/MoveCommand.h"
#include "net/DeltaCoder.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "units/UnitStats.h"

using namespace SubPackets;

namespace {

// One sub-packet a player was sent: its id, and the key and code it names.
struct SSent {
    uint8_t id = 0;
    int32_t key = -1;
    uint32_t code = 0;
    bool operator==(const SSent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SSent& sent) {
    return out << "{" << int(sent.id) << ", " << sent.key << ", " << sent.code << "}";
}

// Everything written to the half since the last call, read back sub-packet by
// sub-packet; the message is emptied.
std::vector<SSent> Drain(CPlayerServer& half) {
    CMessageStream& out = half.GetOutgoing();
    out.EndBits();
    CMessageStream in(out.Bytes());
    std::vector<SSent> sent;
    while (in.IsOk() && in.GetPosition() < in.GetSize()) {
        SSent one;
        one.id = in.ReadUInt8();
        bool found = false, ok = false;
        if (one.id == ToClient::SUnitMovement::kId) {
            ToClient::SUnitMovement movement;
            found = true;
            ok = ReadPayload(in, movement);
            one.key = movement.unit;
            if (ok && movement.kind != ToClient::SUnitMovement::kNoPath) {
                CDeltaSlot slot;
                slot.BeginRead(false, in);
                CMoveCommand command;
                const bool read = command.Read(slot);
                slot.EndUpdate();
                ok = read && in.IsOk();
            }
        } else {
            std::apply(
                [&](auto... payloads) {
                    auto read = [&](auto payload) {
                        if (found || decltype(payload)::kId != one.id) return;
                        found = true;
                        ok = ReadPayload(in, payload);
                        if constexpr (std::is_same_v<decltype(payload), ToClient::SObjectNotice>) {
                            one.key = payload.object;
                            one.code = payload.code;
                        } else if constexpr (std::is_same_v<decltype(payload), ToClient::SUnitEvent>) {
                            one.key = payload.unit;
                        }
                    };
                    (read(payloads), ...);
                },
                CToClientPayloads{});
        }
        if (!found || !ok) {
            ADD_FAILURE() << "unreadable sub-packet " << int(one.id);
            break;
        }
        sent.push_back(one);
    }
    out.Reset();
    return sent;
}

// What tells a player of a death: the unit's death print (67), the end of the game (9)
// and the notice that silences the unit (11 with code 255).
std::vector<SSent> DeathNews(const std::vector<SSent>& sent) {
    std::vector<SSent> kept;
    for (const SSent& one : sent)
        if (one.id == ToClient::SUnitEvent::kId || one.id == ToClient::SGameEnded::kId ||
            (one.id == ToClient::SObjectNotice::kId && one.code == 255))
            kept.push_back(one);
    return kept;
}

class FallenUnitTest : public CHeroFixture {
protected:
    static CPlayerServer& Half(CPlayer* player) { return *dynamic_cast<CPlayerServer*>(player->GetHalf()); }
    // Kills the unit and steps the world's objects, the unit among them while the world
    // holds it, until its death sequence has run out, and some more.
    void KillAndLetFall(CUnit* unit) {
        unit->GetMapObjectPart()->objectParams.life = 0;
        unit->GetServer()->CheckDeath(nullptr, 0);
        ASSERT_TRUE(unit->IsDead());
        const int32_t key = unit->GetKey();
        CObjectRef hold(unit);
        for (int tick = 0; tick < 400; ++tick) {
            world.SetTickCounter(world.GetTickCounter() + 1);
            if (world.FindObject(key) == unit) world.ActivateObject(unit);
            world.StepObjects();
        }
    }
};

// Once a unit's death sequence has run out, every player that knows it is told once
// (sub-packet 67) and it leaves its player; a fallen leader ends a game of one player
// (sub-packets 9 and 11) and, in a network game, comes back under a new key with the
// party's losses left at its body.
TEST_F(FallenUnitTest, AFallenUnitIsToldLeavesItsPlayerAndAFallenLeaderEndsOrRestartsTheGame) {
    struct SCase {
        const char* name;
        int32_t gameKind;
        size_t heroes;
        size_t fallen; // the hero that falls
    };
    const SCase cases[] = {
        {"a follower in a game of one player", 1, 2, 1},
        {"the leader in a game of one player", 1, 2, 0},
        {"the only hero in a network game", 3, 1, 0},
        {"the leader of two in a network game", 3, 2, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CZoneFixture::TearDown();
        CZoneFixture::SetUp();
        ASSERT_EQ(LoadSample(), 1);
        world.SetWorldMode(1);
        world.SetGameKind(c.gameKind);
        CPlayer* owner = AddPlayer(1);
        CPlayer* watcher = AddPlayer(2);
        CPlayer* stranger = AddPlayer(3);
        CParty& party = owner->GetParty();
        AddHeroes(party, {"Ann", "Bob"});
        if (c.heroes == 1) party.RemoveHero(party.GetHero(1).key);
        party.money = 1000;
        world.EnterPlayer(*owner, nullptr, false);
        Half(owner).SetInWorld(true);
        CUnit* fallen = Hero(party, c.fallen);
        ASSERT_NE(fallen, nullptr);
        const int32_t key = fallen->GetKey();
        {
            // Experience above the template's protected part, owed experience and a wounded arm.
            auto stats = fallen->GetServer()->EditStats();
            stats->experience = 5000;
            stats->pendingExperience = -200;
            stats->locations[2].life = stats->locations[2].maximum / 2;
        }
        for (CPlayer* knowing : {owner, watcher}) Half(knowing).GetPerceivedGroup().Add(fallen);
        for (CPlayer* player : {owner, watcher, stranger}) Drain(Half(player));

        KillAndLetFall(fallen);

        const SSent told{ToClient::SUnitEvent::kId, key, 0};
        EXPECT_EQ(DeathNews(Drain(Half(watcher))), std::vector<SSent>{told});
        EXPECT_TRUE(DeathNews(Drain(Half(stranger))).empty()) << "it never knew the unit";
        EXPECT_EQ(fallen->GetOwnerPlayer(), nullptr);
        EXPECT_NE(owner->GetUnits().Lookup(key), fallen) << "the body is no unit of the player";
        const std::vector<SSent> sent = DeathNews(Drain(Half(owner)));
        const SSent ended{ToClient::SGameEnded::kId, -1, 0};
        const SSent silenced{ToClient::SObjectNotice::kId, key, 255};
        if (c.fallen != 0) {
            EXPECT_EQ(sent, std::vector<SSent>{told});
            EXPECT_EQ(party.GetHero(0).key, Hero(party, 0)->GetKey());
            EXPECT_EQ(Hero(party, 0)->GetOwnerPlayer(), owner) << "the leader plays on";
        } else if (c.gameKind == 1) {
            EXPECT_EQ(sent, (std::vector<SSent>{told, ended, silenced}));
        } else if (c.heroes > 1) {
            // The party keeps its keys and money: its heroes are placed again, the leader alive.
            EXPECT_EQ(sent, std::vector<SSent>{told});
            EXPECT_EQ(party.money, 1000u);
            CUnit* back = Hero(party, 0);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->GetKey(), key);
            EXPECT_FALSE(back->IsDead());
            EXPECT_EQ(back->GetOwnerPlayer(), owner);
        } else {
            EXPECT_EQ(sent, (std::vector<SSent>{told, silenced}));
            const int32_t lost = static_cast<int32_t>(std::lround(1000 * GetGameRules().GetLostMoney()));
            EXPECT_EQ(party.money, static_cast<uint32_t>(1000 - lost));
            EXPECT_EQ(party.GetHero(0).key, key + 1000000);
            CUnit* back = Hero(party, 0);
            ASSERT_NE(back, nullptr) << "the hero comes back under its new key";
            EXPECT_FALSE(back->IsDead());
            EXPECT_EQ(back->GetOwnerPlayer(), owner);
            const CUnitStats& stats = party.GetHero(0).stats;
            const CHeroTemplate* hero = GetUnitDatabase().FindHeroTemplate(party.GetHero(0).prototypeName);
            const float above = 4800 - (hero ? hero->protectedExperience : 0.0f);
            EXPECT_FLOAT_EQ(stats.pendingExperience, -200 - GetGameRules().GetLostExperience() * above);
            EXPECT_EQ(stats.experience, 5000);
            for (const CHitLocation& location : stats.locations) {
                if (!location.IsPresent()) continue;
                EXPECT_EQ(location.state, CHitLocation::kHealthy);
                EXPECT_EQ(location.life, location.maximum);
            }
            EXPECT_NE(world.GetUnit(key), nullptr) << "the body stays";
            const auto& records = world.GetLootRecords();
            const auto record = std::ranges::find(records, key, &CLootRecord::objectKey);
            ASSERT_NE(record, records.end());
            EXPECT_EQ(record->money, lost);
        }
    }
}

} // namespace
