/*
 * Answers the sub-packets a client sends, with one handler per packet id, entered in a table by
 * FillServerHandlers. A typical handler reads its payload, gets the player and world through
 * WithContext, and passes the request on to the world or to units the sender owns. It answers 0
 * for an unreadable payload or a refused request, and usually 1 for an order that came in whole
 * but found nothing to act on. The connection's state orders the requests: login leads to
 * kInWorld, withdrawing to kPartyWithdrawn, redeploying back to kInWorld. In game kinds 2 and 3
 * the new character must arrive before the login.
 */
#include "net/ServerHandlers.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/Campaign.h"
#include "net/GameServerLink.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "units/UnitServer.h"
#include "world/MapList.h"
#include "world/WorldServer.h"

using namespace SubPackets;

namespace {

// The first value of the counter new characters' hero keys are drawn from.
constexpr int32_t kFirstHeroKey = 1000000013;
// Shared by all connections, so HandleNewCharacter steps it forward instead of starting over for
// each client.
int32_t g_nextHeroKey = kFirstHeroKey;

// Lives for one handler call only; its references come from pointers WithContext has checked.
struct SContext {
    CPlayerServer& half;
    CPlayer& player;
    CWorldServer& world;
};

// The incoming packet is reached through the class, not through one connection, so a handler must
// read its payload during its own call.
template <class Payload> bool Read(Payload& payload) {
    return ReadPayload(CPlayerServer::GetIncoming(), payload);
}

CUnit* FindUnit(CWorldServer& world, int32_t key) {
    return world.GetUnit(key);
}

// Bit 0x800000 (a unit speaking its acknowledgement) keeps a unit from taking orders.
bool IsOrderable(const CUnit* unit) {
    // A null unit fails too, so callers can pass OwnUnit's result straight in.
    return unit && (unit->GetFlags() & CMapObject::kFlagSpeaking) == 0;
}

// A unit with a map object part is judged by that part alone; its own IsDead counts only without
// one. Null counts as not alive.
bool IsAlive(const CUnit* unit) {
    if (!unit) return false;
    if (const CMapObjectServer* part = unit->GetMapObjectPart()) return !part->IsDead();
    return !unit->IsDead();
}

// Orders act only on the sender's own units.
CUnit* OwnUnit(const SContext& c, int32_t key) {
    // Ownership is tested first, so a foreign key gives null just like a key with no unit in the
    // world.
    return c.player.HasUnit(key) ? FindUnit(c.world, key) : nullptr;
}

// Keeps the order of the keys and silently leaves out foreign, missing and speaking units, so the
// result may be shorter than the request or empty. Dead units are not sorted out here.
std::vector<CUnit*> OrderList(const SContext& c, const SKeyList& keys) {
    std::vector<CUnit*> units;
    for (int32_t key : keys.keys) {
        CUnit* unit = OwnUnit(c, key);
        if (IsOrderable(unit)) units.push_back(unit);
    }
    return units;
}

// Runs the body only when the connection has both a player and a world, and answers 0 otherwise.
template <class Body> int WithContext(CPlayerServer& half, Body body) {
    CPlayer* player = half.GetPlayer();
    CWorldServer* world = half.GetWorldServer();
    if (!player || !world) return 0;
    SContext c{half, *player, *world};
    return body(c);
}

int HandleLogin(CPlayerServer& half) {
    ToServer::SLogin login;
    if (!Read(login)) return 0;
    return WithContext(half, [&](SContext& c) {
        // Login counts once: a second one would load the party again over the one in play.
        if (c.half.GetState() != CPlayerServer::kNotLoggedIn) return 0;
        if (login.record.version != SLoginRecord::kProtocolVersion) {
            std::string format = c.world.GetMessageBase().GetString("SrvErrMsg", "WrongClientVersion", "");
            // Cut before the scan, so the text sent stays within 256 characters too: each
            // replacement is shorter than the mark it replaces.
            if (format.size() > 256) format.resize(256);
            // The message base's text names the two version numbers; nothing else
            // of it is taken as a format.
            std::string text;
            // Counts the number marks: the first becomes 1 and later ones 0, so "Use %d.%d" turns
            // into "Use 1.0".
            int number = 0;
            for (size_t i = 0; i < format.size(); ++i) {
                if (format[i] == '%' && i + 1 < format.size() &&
                    (format[i + 1] == 'd' || format[i + 1] == 'i')) {
                    text += number++ == 0 ? "1" : "0";
                    ++i;
                } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
                    text += '%';
                    ++i;
                } else {
                    // A % at the very end, or before another character, is copied as it stands.
                    text += format[i];
                }
            }
            WritePacket(c.half.GetOutgoing(), ToClient::SVersionRejected{text});
            c.half.SetState(CPlayerServer::kDisconnecting);
            return 0;
        }
        if (!login.record.IsAcceptable()) return 0;
        CParty& party = c.player.GetParty();
        // The game kind decides where the party comes from: kind 1 restores the player's, kind 4
        // clears it, kinds 2 and 3 fetch what HandleNewCharacter stored, and other kinds keep the
        // party as it is.
        switch (c.world.GetGameKind()) {
        case 1:
            GetCampaignState().RestorePlayerParty(party);
            // A party arriving at an edge zone learns the zones beyond it: the global
            // map offers only known zones.
            party.RevealExitZones(GetMapList());
            break;
        case 4:
            party.Clear(true);
            break;
        case 2:
        case 3:
            // The party id is the one this connection's new character was given.
            if (!GetCampaignState().RestorePartyById(c.player.GetPartyId(), party)) return 0;
            break;
        default:
            break;
        }
        // The client gets its player key before its party. The state moves on last, so a login
        // refused over its record or its party leaves kNotLoggedIn and may be tried again.
        WritePacket(c.half.GetOutgoing(), ToClient::SLoginAccepted{c.player.GetKey()});
        c.half.SendParty();
        c.half.SetState(CPlayerServer::kInWorld);
        return 1;
    });
}

int HandleClose(CPlayerServer& half) {
    half.OnPipeDetached();
    return 1;
}

int HandleResendAll(CPlayerServer& half) {
    return WithContext(half, [](SContext& c) {
        c.player.ForgetReplicatedObjects();
        c.half.SendParty();
        return 1;
    });
}

int HandleUseExit(CPlayerServer& half) {
    ToServer::SUseExit payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        std::string zone;
        uint32_t entrance = 0;
        // The index arrives unsigned. Above INT32_MAX the cast would turn it negative, as
        // 0x80000000 becomes -2147483648, so such an index is refused first.
        if (payload.exitIndex > INT32_MAX ||
            !c.world.GetExit(static_cast<int32_t>(payload.exitIndex), zone, entrance))
            return 0;
        c.half.SendExitToZone(zone, entrance);
        return 1;
    });
}

int HandleWithdraw(CPlayerServer& half) {
    ToServer::SWithdrawParty payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        if (c.half.GetState() != CPlayerServer::kInWorld) return 0;
        c.player.SetScreenMode(static_cast<int32_t>(payload.screenMode));
        // The party is rebuilt before SendParty, so the client gets the rebuilt one.
        // HandleRedeploy later passes the same placements to EnterPlayer.
        c.world.RebuildParty(c.player, c.half.GetHeroPlacements());
        c.half.SetInWorld(false);
        c.half.SendParty();
        WritePacket(
            c.half.GetOutgoing(),
            ToClient::SScreenMode{payload.screenMode, static_cast<uint32_t>(c.world.GetServerTickCount())});
        // SScreenMode has just been written directly, so the pending bit is cleared and the mode
        // is not announced twice.
        c.player.SetPendingUpdates(c.player.GetPendingUpdates() & ~CPlayer::kUpdateScreenMode);
        c.half.SetState(CPlayerServer::kPartyWithdrawn);
        return 1;
    });
}

int HandleRedeploy(CPlayerServer& half) {
    return WithContext(half, [](SContext& c) {
        // Undoes a withdrawal only: a repeated request finds kInWorld and is refused.
        if (c.half.GetState() != CPlayerServer::kPartyWithdrawn) return 0;
        c.half.SetState(CPlayerServer::kInWorld);
        c.player.SetScreenMode(c.world.GetWorldMode());
        c.world.EnterPlayer(c.player, &c.half.GetHeroPlacements(), true);
        c.half.SetInWorld(true);
        // Here the new mode is left to the pending updates instead of being written at once as in
        // HandleWithdraw.
        c.player.SetPendingUpdates(c.player.GetPendingUpdates() | CPlayer::kUpdateScreenMode);
        return 1;
    });
}

int HandleGoToZone(CPlayerServer& half) {
    ToServer::SGoToZone payload;
    if (!Read(payload)) return 0;
    half.SendExitToZone(payload.zoneName, payload.entrance);
    return 1;
}

int HandleBriefingDone(CPlayerServer& half) {
    ToServer::SBriefingDone payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        // Only the in-process client may finish briefings: a guest on the network
        // could otherwise complete quests and reach the script's text.
        if (dynamic_cast<CQueuePipe*>(c.player.GetConnection()))
            c.world.CompleteBriefing(c.player.GetId(), payload.text);
        return 1;
    });
}

int HandleNewCharacter(CPlayerServer& half) {
    return WithContext(half, [](SContext& c) {
        // One new character per connection: a party id already given stays.
        CParty party;
        party.Create();
        ToServer::SNewCharacter payload;
        // The payload is read into this local party, so the pointer must be set before Read.
        payload.party.party = &party;
        // Read runs first because the hero count is known only afterwards. Exactly one hero is
        // accepted, and the local party is destroyed on both ways out.
        if (!Read(payload) || party.GetHeroCount() != 1 || c.player.GetPartyId() != 0) {
            party.Destroy();
            return 0;
        }
        const uint32_t id = CCampaignState::NextPlayerId();
        c.player.SetPartyId(id);
        while (c.world.FindObject(g_nextHeroKey) && g_nextHeroKey < INT32_MAX) ++g_nextHeroKey;
        // Whatever key the client sent is replaced by the server's: the first two characters get
        // 1000000013 and 1000000014 if no object uses those keys.
        party.GetHero(0).key = g_nextHeroKey++;
        // Stored under the player's party id, which is where HandleLogin looks for it with
        // RestorePartyById.
        GetCampaignState().StorePartyById(id, party);
        party.Destroy();
        return 1;
    });
}

int HandleReady(CPlayerServer& half) {
    // A repeated ready finds kInWorld and is refused, so one resend leads to one EnterWorld.
    if (half.GetState() != CPlayerServer::kResendSent) return 0;
    half.SetState(CPlayerServer::kInWorld);
    half.EnterWorld();
    return 1;
}

int HandlePause(CPlayerServer& half) {
    ToServer::SPause payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        CGameServerLink* link = c.world.GetServerLink();
        if (c.world.IsNetworkGame() && link && !link->IsDead()) {
            // In a network game only the host's player pauses or resumes.
            const CParty& party = c.player.GetParty();
            // The hero count is tested before GetHero(0), so a player with an empty party is
            // simply not the host.
            const bool host = party.GetHeroCount() && party.GetHero(0).key == link->GetHostHeroKey();
            // A guest's request changes nothing but is answered with 1, since the packet itself
            // was in order.
            if (!host) return 1;
            c.world.SetPaused(payload.paused != 0);
            // The guests are told who paused the game.
            if (payload.paused != 0)
                if (CPlayerInfoPacket* info = link->FindPlayerByHeroKey(party.GetHero(0).key))
                    link->PostSystemMessage(CGameServerLink::kMessageGamePaused, info->name, nullptr);
            return 1;
        }
        // Outside a network game, or without a live link, there is no host to ask and the request
        // is followed directly.
        c.world.SetPaused(payload.paused != 0);
        return 1;
    });
}

// Each unit's offset from the group's centre, scaled to length 1.
std::vector<CVector> FormationOffsets(const std::vector<CUnit*>& units) {
    std::vector<CVector> offsets(units.size());
    if (units.size() < 2) return offsets;
    double cx = 0, cy = 0;
    for (CUnit* unit : units) cx += unit->GetPosition().x, cy += unit->GetPosition().y;
    cx /= static_cast<double>(units.size());
    cy /= static_cast<double>(units.size());
    // Two units at (0,0) and (4,0) have their centre at (2,0) and get the offsets (-1,0) and
    // (1,0). A unit exactly on the centre has length 0 and gets a zero offset, which avoids
    // dividing by zero.
    for (size_t i = 0; i < units.size(); ++i) {
        const double x = units[i]->GetPosition().x - cx, y = units[i]->GetPosition().y - cy;
        const double length = std::sqrt(x * x + y * y);
        offsets[i] = length > 0 ? CVector{static_cast<float>(x / length), static_cast<float>(y / length), 0}
                                : CVector{static_cast<float>(x), static_cast<float>(y), 0};
    }
    return offsets;
}

// Serves both move packets, which differ in their payload type and in the order given to the
// motivation.
template <class Payload> int HandleMove(CPlayerServer& half, bool alternate) {
    Payload payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        std::vector<CUnit*> units = OrderList(c, payload.units);
        // Computed over the whole group before the loop, so a unit without a player motivation
        // still shapes the formation although it gets no order.
        std::vector<CVector> offsets = FormationOffsets(units);
        for (size_t i = 0; i < units.size(); ++i) {
            CUnitLogic& logic = units[i]->GetLogic();
            CPlayerMotivation* motivation = logic.FindPlayerMotivation();
            if (!motivation) continue;
            if (alternate)
                motivation->OrderGroupMove(logic, payload.target, units.size() > 1, payload.flag != 0,
                                           offsets[i]);
            else
                motivation->OrderMove(logic, payload.target, units.size() > 1, payload.flag != 0, offsets[i]);
        }
        return 1;
    });
}

int HandleMoveOrder(CPlayerServer& half) {
    return HandleMove<ToServer::SMoveOrder>(half, false);
}

int HandleAltMoveOrder(CPlayerServer& half) {
    return HandleMove<ToServer::SAltMoveOrder>(half, true);
}

int HandleTargetOrder(CPlayerServer& half) {
    ToServer::STargetOrder payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        std::vector<CUnit*> units = OrderList(c, payload.units);
        CBaseObject* target = c.world.FindObject(payload.target);
        // The target may be gone by the time the order arrives; that is not treated as an error.
        if (!target) return 1;
        for (CUnit* unit : units)
            if (CPlayerMotivation* motivation = unit->GetLogic().FindPlayerMotivation())
                motivation->OrderAttack(unit->GetLogic(), target, static_cast<int32_t>(payload.value),
                                        payload.flag != 0);
        return 1;
    });
}

int HandleCastAtPoint(CPlayerServer& half) {
    ToServer::SCastAtPoint payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        CUnit* unit = OwnUnit(c, payload.unit);
        // Casting asks for a living unit as well, which OrderList does not check for group orders.
        if (IsOrderable(unit) && IsAlive(unit))
            if (CPlayerMotivation* motivation = unit->GetLogic().FindPlayerMotivation())
                motivation->OrderCastAt(unit->GetLogic(), static_cast<int32_t>(payload.spell),
                                        payload.target);
        return 1;
    });
}

int HandleCastOnObject(CPlayerServer& half) {
    ToServer::SCastOnObject payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        CUnit* unit = OwnUnit(c, payload.unit);
        CBaseObject* target = c.world.GetObject(payload.target);
        if (target && IsOrderable(unit) && IsAlive(unit))
            if (CPlayerMotivation* motivation = unit->GetLogic().FindPlayerMotivation())
                motivation->OrderCast(unit->GetLogic(), static_cast<int32_t>(payload.spell), target);
        return 1;
    });
}

int HandleWeaponChoice(CPlayerServer& half) {
    ToServer::SWeaponChoice payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        CUnit* unit = OwnUnit(c, payload.unit);
        CUnitServer* server = unit ? unit->GetServer() : nullptr;
        // A foreign or missing unit leaves server null, so the first test covers it as well.
        if (server && IsOrderable(unit) && IsAlive(unit)) server->SetWeaponSlot(payload.weapon);
        return 1;
    });
}

int HandleGait(CPlayerServer& half) {
    ToServer::SGait payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        // The unit's server part takes the gait: it changes the body's mode and
        // acknowledges it, and the requested gait travels in the unit's state.
        CUnit* unit = OwnUnit(c, payload.unit);
        // IsAlive also turns away null, so unit can be used below. A speaking unit still takes a
        // gait, because IsOrderable is not asked.
        if (!IsAlive(unit)) return 1;
        unit->SetRequestedGait(payload.gait);
        if (CUnitServer* server = unit->GetServer()) server->SetGait(payload.gait);
        return 1;
    });
}

int HandleAction(CPlayerServer& half) {
    ToServer::SActionOnTarget payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        std::vector<CUnit*> units = OrderList(c, payload.units);
        CBaseObject* target = c.world.FindObject(payload.target);
        // Must come before front(), which needs at least one unit.
        if (units.empty()) return 1;
        // One unit acts for the whole group: a single unit is taken as it is, a larger group
        // leaves the choice to ChooseGroupActor, and the others get no order.
        CUnit* actor = units.size() > 1
                           ? CUnitServer::ChooseGroupActor(units, target, static_cast<int32_t>(payload.value))
                           : units.front();
        if (CPlayerMotivation* motivation = actor->GetLogic().FindPlayerMotivation())
            motivation->OrderSkill(actor->GetLogic(), target, static_cast<int32_t>(payload.value),
                                   static_cast<int32_t>(payload.parameter),
                                   static_cast<int32_t>(payload.flag));
        return 1;
    });
}

// Refuses its packet without reading it.
int HandleRejected(CPlayerServer& /*half*/) {
    return 0;
}

// The payload is only checked for being readable; its value goes nowhere.
int HandleObjectValue(CPlayerServer& /*half*/) {
    ToServer::SObjectValue payload;
    return Read(payload) ? 1 : 0;
}

int HandleFollow(CPlayerServer& half) {
    ToServer::SFollow payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        CUnit* unit = OwnUnit(c, payload.unit);
        CPlayerMotivation* motivation = unit ? unit->GetLogic().FindPlayerMotivation() : nullptr;
        // The leader is looked up in the whole world, not among the sender's units; only the
        // follower has to be the sender's own.
        if (motivation) motivation->SetFollowTarget(unit->GetLogic(), c.world.GetUnit(payload.leader));
        return 1;
    });
}

int HandleAIMode(CPlayerServer& half) {
    ToServer::SAIMode payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        if (CUnit* unit = OwnUnit(c, payload.unit)) unit->SetAIMode(payload.mode);
        return 1;
    });
}

int HandleViewPosition(CPlayerServer& half) {
    ToServer::SViewPosition payload;
    if (!Read(payload)) return 0;
    // Starts from the current point so that its height stays, as only x and y are taken from the
    // client. Neither a player nor a world is needed.
    CVector view = half.GetViewPoint();
    view.x = payload.x;
    view.y = payload.y;
    half.SetViewPoint(view);
    return 1;
}

int HandlePartyUpload(CPlayerServer& half) {
    ToServer::SPartyUpload payload;
    if (!Read(payload)) return 0;
    return WithContext(half, [&](SContext& c) {
        // Only a withdrawn party (in camp) may be replaced by the client's.
        if (c.half.GetState() != CPlayerServer::kPartyWithdrawn) return 1;
        CMemoryStream record(payload.party.bytes);
        // A refused record leaves the party empty; the message itself was whole.
        if (!c.player.GetParty().Read(record, false))
            WarningPrint(
                "The party uploaded by player %d (%zu bytes) is refused: it is cut short or damaged\n",
                c.player.GetId(), payload.party.bytes.size());
        return 1;
    });
}

} // namespace

// Each kId serves as an unchecked index, so it has to stay below kHandlerCount. Slots not named
// here keep what the caller put in them. A new handler needs a line here to be reached.
void FillServerHandlers(std::array<CServerPacketHandler, CPlayerServer::kHandlerCount>& table) {
    table[ToServer::SLogin::kId] = &HandleLogin;
    table[ToServer::SCloseConnection::kId] = &HandleClose;
    table[ToServer::SResendAll::kId] = &HandleResendAll;
    table[ToServer::SUseExit::kId] = &HandleUseExit;
    table[ToServer::SWithdrawParty::kId] = &HandleWithdraw;
    table[ToServer::SRedeploy::kId] = &HandleRedeploy;
    table[ToServer::SGoToZone::kId] = &HandleGoToZone;
    table[ToServer::SBriefingDone::kId] = &HandleBriefingDone;
    table[ToServer::SNewCharacter::kId] = &HandleNewCharacter;
    table[ToServer::SReady::kId] = &HandleReady;
    table[ToServer::SPause::kId] = &HandlePause;
    table[ToServer::SMoveOrder::kId] = &HandleMoveOrder;
    table[ToServer::STargetOrder::kId] = &HandleTargetOrder;
    table[ToServer::SCastAtPoint::kId] = &HandleCastAtPoint;
    table[ToServer::SCastOnObject::kId] = &HandleCastOnObject;
    table[ToServer::SWeaponChoice::kId] = &HandleWeaponChoice;
    table[ToServer::SGait::kId] = &HandleGait;
    table[ToServer::SActionOnTarget::kId] = &HandleAction;
    table[ToServer::SRejected::kId] = &HandleRejected;
    table[ToServer::SObjectValue::kId] = &HandleObjectValue;
    table[ToServer::SFollow::kId] = &HandleFollow;
    table[ToServer::SAltMoveOrder::kId] = &HandleAltMoveOrder;
    table[ToServer::SAIMode::kId] = &HandleAIMode;
    table[ToServer::SViewPosition::kId] = &HandleViewPosition;
    table[ToServer::SPartyUpload::kId] = &HandlePartyUpload;
}
