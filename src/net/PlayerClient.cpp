/*
 * Runs the client end of a player's conversation with the server: login, incoming sub-packets and
 * outgoing commands. Receive expands one waiting message into m_incoming, and ParseMessage passes
 * its sub-packets to the handler table, reading through m_input, which ParseLocalMessage points at
 * another message for a while. The Send methods append to m_outgoing; Segment adds the view
 * position once logged in and has Flush compress and send the whole queue. m_state orders the
 * steps: login first, then a wait during which Segment flushes nothing, then play. Create must run
 * before any parsing, since it fills the handler table.
 */
#include "net/PlayerClient.h"

#include "net/ClientHandlers.h"
#include "render/Camera.h"
#include "ui/Interface3D.h"
#include "world/WorldClient.h"

#include <utility>

#include "app/Settings.h"
#include "core/ObjectSet.h"
#include "core/RefCounting.h"
#include "game/GameFlow.h"
#include "items/Item.h"
#include "net/GameClientLink.h"
#include "net/GameMessage.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"

using namespace SubPackets;

namespace {

// The texts fill SParseTexts by position, so their order matters, and each takes two hexadecimal
// arguments. They end their own line because ParseMessage prints the result with a bare "%s"; the
// server's table has no line ends, since its printing appends the sender first.
constexpr SParseTexts kClientTexts = {
    "Wrong packet ID prevID=%x curID=%x\n",
    "Packet has no handler prevID=%x curID=%x\n",
    "Error during parsing update prevID=%x curID=%x\n",
    "Pkt read error prevID=%x curID=%x\n",
};

// The quick item that casts its spell (prototype type 8).
constexpr int32_t kCastingItemType = 8;
constexpr uint32_t kDeadTargetValue = 101013;

int32_t KeyOf(const CBaseObject* object) {
    return object ? object->GetKey() : -1;
}

// Keeps the order and length of the span: a null unit becomes an entry of -1 and is not skipped,
// so units with keys 7 and 9 around a null give 7, -1, 9. An empty span gives an empty list.
SKeyList KeysOf(CPlayerClient::CUnitArray units) {
    SKeyList list;
    list.keys.reserve(units.size());
    for (const CMapObject* unit : units) list.keys.push_back(KeyOf(unit));
    return list;
}

} // namespace

// Both codecs must exist from construction on, because ResetProtocol dereferences them and is
// reached from OnPipeAttached as well as from Create and Destroy.
CPlayerClient::CPlayerClient()
    : m_compressor(std::make_unique<CLzCodec>()), m_expander(std::make_unique<CLzCodec>()) {}

CPlayerClient::~CPlayerClient() = default;

int CPlayerClient::Create() {
    ResetProtocol();
    BuildHandlerTable();
    return 1;
}

void CPlayerClient::Destroy() {
    ResetProtocol();
}

// Both codecs are reset together with the streams, so nothing from an earlier pipe is carried into
// the next one's messages. The handler table is left alone: it is built in Create and outlives a
// change of pipe.
void CPlayerClient::ResetProtocol() {
    m_state = kNotLoggedIn;
    m_knownUnits.clear();
    m_incoming.Reset();
    m_outgoing.Reset();
    m_playback = false;
    m_uploadParty = false;
    m_compressor->Reset();
    m_expander->Reset();
}

void CPlayerClient::BuildHandlerTable() {
    // Clearing first leaves null in each slot that gets no handler. The login handler is set last,
    // so it stands whatever FillClientHandlers put in that slot.
    m_handlers.fill(nullptr);
    FillClientHandlers(m_handlers);
    m_handlers[ToClient::SLoginAccepted::kId] = &CPlayerClient::HandleLoginAccepted;
}

CWorldClient* CPlayerClient::GetWorldClient() const {
    CPlayer* player = GetPlayer();
    // The cast also gives null when the player's world is not a client world, so callers need a
    // single null check.
    return player ? dynamic_cast<CWorldClient*>(player->QueryWorld()) : nullptr;
}

int CPlayerClient::Segment() {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    switch (m_state) {
    case kNotLoggedIn:
        return LoginStep();
    // Commands queued while the login answer is pending stay in m_outgoing and leave with the
    // first flush after HandleLoginAccepted has moved the state on.
    case kWaiting:
        return 1;
    case kLoggedIn: {
        CWorldClient* world = GetWorldClient();
        CCamera* camera = world ? world->GetCamera() : nullptr;
        const CVector* view = camera ? camera->GetViewPosition() : nullptr;
        // Without a world, camera or view a default vector is used, so each logged-in tick still
        // carries a view position. Only x and y are sent.
        const CVector at = view ? *view : CVector{};
        WritePacket(m_outgoing, ToServer::SViewPosition{at.x, at.y});
        break;
    }
    default:
        // A withdrawn party ends up here: no view position goes out, but commands queued in that
        // state are still flushed below.
        break;
    }
    // Having no pipe is no failure and keeps the queue. The answer is 0 only when Flush finds the
    // pipe closed or the send fails.
    if (!pipe) return 1;
    return Flush() ? 1 : 0;
}

bool CPlayerClient::ParseLocalMessage(CMessageStream& message) {
    // The handlers read a copy, so the caller's message keeps its own read position and status.
    // The copy is rewound and marked good because the source may have been read or written to its
    // end.
    CMessageStream copy;
    copy.CopyFrom(message);
    copy.Seek(0);
    copy.SetOk(true);
    // m_input points at a local here, so it must be put back before returning. Restoring the
    // previous pointer, and not simply &m_incoming, also lets such a call run inside a handler of
    // another message.
    CMessageStream* previous = std::exchange(m_input, &copy);
    const bool ok = ParseMessage();
    m_input = previous;
    return ok;
}

void CPlayerClient::OnUnitMapChanged(CBaseObject* unit) {
    auto* mapUnit = AsUnit(unit);
    if (!mapUnit) return;
    // The call does not say whether the unit came or went; whether it has a party now tells the
    // two apart.
    if (mapUnit->HasParty())
        GetInterface3D().NotifyUnitSelected(unit->GetKey());
    else
        GetInterface3D().NotifyUnitDeselected(unit->GetKey());
    // In a network game the player's one hero is known to every player by its unit's key:
    // the zone screens take that unit as the player's own.
    CGameClientLink* link = GetLiveGameClientLink();
    const CPlayer* player = GetPlayer();
    CJoinPacket* join = link ? link->GetJoinPacket() : nullptr;
    // The hero count is tested before GetHero(0) is read. With two or more heroes no single unit
    // stands for the player, so the join packet is left unchanged.
    if (!join || !player || player->GetParty().GetHeroCount() != 1 ||
        player->GetParty().GetHero(0).key != unit->GetKey())
        return;
    // A unit that has left the party puts -1 back. The version is raised only after the new key is
    // in place.
    join->heroKey = mapUnit->HasParty() ? unit->GetKey() : -1;
    join->RaiseVersion();
}

void CPlayerClient::StartRecording(std::string_view fileName) {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    if (!pipe) return;
    // The resend request is only queued here and leaves with the next flush. Without a pipe the
    // method has already returned, so no request is queued for a recording that cannot start.
    m_outgoing.WriteUInt8(ToServer::SResendAll::kId);
    pipe->StartRecording(fileName, *m_expander);
}

void CPlayerClient::StopRecording() {
    CPlayer* player = GetPlayer();
    if (CNetPipe* pipe = player ? player->GetConnection() : nullptr) pipe->StopRecording();
}

bool CPlayerClient::Receive() {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    if (!pipe) return false;
    // An idle pipe is a success: false would end the connection. At most one message is taken per
    // call, unlike the server half, which loops until its pipe is empty.
    if (!pipe->HasMessage()) return true;
    // A message the pipe announced but could not deliver (a recording cut inside a
    // record) ends the connection, as a damaged one does.
    CMessageStream packed;
    if (!pipe->Receive(packed)) return false;
    // The expander is the one reset with the protocol, and the result lands in m_incoming, which
    // m_input points to outside ParseLocalMessage.
    if (!ExpandGameMessage(*m_expander, packed, m_incoming)) {
        m_parseError = "Game message from the server is damaged or expands above 1 MiB\n";
        WarningPrint("%s", m_parseError.c_str());
        return false;
    }
    return ParseMessage();
}

bool CPlayerClient::ParseMessage() {
    // The two lambdas are the places where the server half puts its login check and its stop on
    // disconnecting. The client accepts every id and never stops early.
    bool ok = ParseGameMessage(
        *this, *m_input, m_handlers, kClientTexts, [](uint8_t) { return true; }, [] { return false; },
        m_parseError);
    if (!ok) WarningPrint("%s", m_parseError.c_str());
    return ok;
}

bool CPlayerClient::Flush() {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    if (!pipe) return true;
    // A closed pipe throws the queue away, whereas a missing pipe above keeps it for a later one.
    if (!pipe->IsOpen()) {
        m_outgoing.Reset();
        return false;
    }
    CMessageStream packed;
    CompressGameMessage(*m_compressor, m_outgoing, packed);
    const size_t plainSize = m_outgoing.GetSize();
    if (player->GetStatisticsFlag())
        DebugPrint("client to server, size = %zu squeezed size = %zu\n", plainSize, packed.GetSize());
    bool sent = pipe->Send(packed);
    // The queue is emptied whether or not the send worked, so a failed message is not tried again.
    m_outgoing.Reset();
    return sent;
}

int CPlayerClient::LoginStep() {
    if (m_state != kNotLoggedIn) return 1;
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    if (!pipe || !pipe->IsOpen()) return 1;
    // The party goes ahead of the login in the same message. The server lets these two sub-packets
    // through before a player is logged in.
    if (m_uploadParty) WritePacket(m_outgoing, ToServer::SNewCharacter{{&player->GetParty()}});
    ToServer::SLogin login;
    login.record.name = "Tango";
    login.record.password = GetSettings().loginPassword;
    // The server refuses a password that is empty or unprintable; such a setting would
    // refuse every login, single-player games included.
    if (!IsPrintableText(login.record.password, SLoginRecord::kTextSize - 1, 1)) {
        // A default-constructed CSettings supplies the built-in password; the player's stored
        // setting is not changed.
        login.record.password = CSettings{}.loginPassword;
        WarningPrint("The setting \"Login Password\" is empty or unprintable; the default "
                     "password is sent.\n");
    }
    login.record.partyId = player->GetPartyId();
    WritePacket(m_outgoing, login);
    // The state moves on before the flush, so the next Segment waits and does not send a second
    // login. The flush result is not used: a failed send shows up through the pipe later.
    m_state = kWaiting;
    Flush();
    return 1;
}

int CPlayerClient::HandleLoginAccepted(CPlayerClient& half) {
    ToClient::SLoginAccepted payload;
    // A payload that cannot be read returns before anything is changed, so the player keeps its
    // old key and the state stays at waiting.
    if (!ReadPayload(half.Input(), payload)) return 0;
    CPlayer* player = half.GetPlayer();
    if (player) {
        // When a CPlayerManager holds the player, the new key goes through it and not straight
        // into the player, so that the manager takes part in the change.
        if (auto* manager = dynamic_cast<CPlayerManager*>(player->GetManager()))
            manager->RekeyPlayer(player, payload.playerKey);
        else
            player->SetKey(payload.playerKey);
    }
    half.m_state = kLoggedIn;
    return 1;
}

// --- Senders ---

void CPlayerClient::SendMoveOrder(CUnitArray units, const CVector& point, uint8_t flag) {
    WritePacket(m_outgoing, ToServer::SMoveOrder{KeysOf(units), flag, point});
}

void CPlayerClient::SendAltMoveOrder(CUnitArray units, const CVector& point, uint8_t flag) {
    WritePacket(m_outgoing, ToServer::SAltMoveOrder{KeysOf(units), flag, point});
}

void CPlayerClient::SendTargetOrder(CUnitArray units, const CMapObject* target, uint32_t value,
                                    uint8_t flag) {
    WritePacket(m_outgoing, ToServer::STargetOrder{KeysOf(units), flag, value, KeyOf(target)});
}

void CPlayerClient::SendUnitActionOnTarget(const CMapObject* unit, const CMapObject* target, uint32_t value,
                                           uint32_t parameter, uint8_t flag) {
    // The span's elements are pointers to non-const objects, hence the cast; the unit is only
    // asked for its key.
    CMapObject* one[] = {const_cast<CMapObject*>(unit)};
    SendUnitsActionOnTarget(one, target, value, parameter, flag);
}

void CPlayerClient::SendUnitsActionOnTarget(CUnitArray units, const CMapObject* target, uint32_t value,
                                            uint32_t parameter, uint8_t flag) {
    WritePacket(m_outgoing, ToServer::SActionOnTarget{KeysOf(units), flag, value, parameter, KeyOf(target)});
}

void CPlayerClient::SendDeadTargetAction(CUnitArray units, const CMapObject* target, uint8_t flag) {
    SendUnitsActionOnTarget(units, target, kDeadTargetValue, 0xFFFFFFFFu, flag);
}

void CPlayerClient::SendCastSpellOnObject(uint32_t spell, const CMapObject* unit, const CMapObject* target,
                                          uint8_t flag) {
    WritePacket(m_outgoing, ToServer::SCastOnObject{spell, KeyOf(unit), KeyOf(target), flag});
}

void CPlayerClient::SendCastSpellAtPoint(uint32_t spell, const CMapObject* unit, const CVector& point,
                                         uint8_t flag) {
    WritePacket(m_outgoing, ToServer::SCastAtPoint{spell, KeyOf(unit), point, flag});
}

void CPlayerClient::SendUseItem(uint32_t quickSlot, CUnit* unit) {
    CItem* item = unit ? unit->GetQuickItem(quickSlot) : nullptr;
    // The count never drops below zero: 1 becomes 0, and a further use leaves it at 0. The cast
    // command is sent by the callers either way, even for an empty slot or a null unit.
    if (item && item->count > 0 && item->GetPrototypeType() == kCastingItemType) --item->count;
}

void CPlayerClient::SendUseItemOnObject(uint32_t quickSlot, CUnit* unit, const CMapObject* target,
                                        uint8_t flag) {
    SendUseItem(quickSlot, unit);
    // The slot is marked only after SendUseItem has used the plain index: slot 2 is looked up as 2
    // and sent as 0x80000002.
    SendCastSpellOnObject(quickSlot | ToServer::SCastAtPoint::kQuickSlot, unit, target, flag);
}

void CPlayerClient::SendUseItemAtPoint(uint32_t quickSlot, CUnit* unit, const CVector& point, uint8_t flag) {
    SendUseItem(quickSlot, unit);
    SendCastSpellAtPoint(quickSlot | ToServer::SCastAtPoint::kQuickSlot, unit, point, flag);
}

void CPlayerClient::SendWeaponChoice(CUnit* unit, uint8_t weapon) {
    // The local unit takes the choice at once, without waiting for the server. A null unit skips
    // that step, yet the packet still goes out with key -1. SendGait and SendAIMode work the same
    // way.
    if (unit) unit->SetSelectedWeapon(weapon);
    WritePacket(m_outgoing, ToServer::SWeaponChoice{KeyOf(unit), weapon});
}

void CPlayerClient::SendGait(CUnit* unit, uint8_t gait) {
    if (unit) unit->SetRequestedGait(gait);
    WritePacket(m_outgoing, ToServer::SGait{KeyOf(unit), gait});
}

void CPlayerClient::SendAIMode(CUnit* unit, uint8_t mode) {
    if (unit) unit->SetAIMode(mode);
    WritePacket(m_outgoing, ToServer::SAIMode{KeyOf(unit), mode});
}

void CPlayerClient::SendFollow(const CMapObject* unit, const CMapObject* leader) {
    WritePacket(m_outgoing, ToServer::SFollow{KeyOf(unit), KeyOf(leader)});
}

void CPlayerClient::SendPause(bool paused) {
    WritePacket(m_outgoing, ToServer::SPause{static_cast<uint8_t>(paused ? 1 : 0)});
}

void CPlayerClient::SendPartyUpload() {
    CPlayer* player = GetPlayer();
    ToServer::SPartyUpload upload;
    if (player) {
        CMemoryStream party;
        // The false leaves the party's variables out of the record. Without a player an upload
        // with an empty block is still queued.
        player->GetParty().Write(party, false);
        upload.party.bytes = party.ToVector();
    }
    WritePacket(m_outgoing, upload);
}

// Called ahead of each exit or zone change, so the server gets the party and its redeployment
// before the order to travel. The state returns to logged in without waiting for an answer, which
// makes a second call do nothing.
void CPlayerClient::RedeployIfWithdrawn() {
    if (m_state != kPartyWithdrawn) return;
    GetGameFlow().SaveNetworkParty();
    SendPartyUpload();
    WritePacket(m_outgoing, ToServer::SRedeploy{});
    m_state = kLoggedIn;
}

void CPlayerClient::SendUseExit(uint32_t exitIndex) {
    RedeployIfWithdrawn();
    WritePacket(m_outgoing, ToServer::SUseExit{exitIndex});
}

void CPlayerClient::SendGoToZone(std::string_view zoneName, uint32_t entrance) {
    RedeployIfWithdrawn();
    WritePacket(m_outgoing, ToServer::SGoToZone{std::string(zoneName), entrance});
}

void CPlayerClient::SendWithdrawParty(uint32_t screenMode) {
    WritePacket(m_outgoing, ToServer::SWithdrawParty{screenMode});
    // The state changes as soon as the packet is queued. From then on Segment sends no view
    // position until RedeployIfWithdrawn puts the state back.
    m_state = kPartyWithdrawn;
}

void CPlayerClient::SendRedeploy() {
    RedeployIfWithdrawn();
}

void CPlayerClient::SendReady() {
    WritePacket(m_outgoing, ToServer::SReady{});
}

void CPlayerClient::SendObjectValue(const CMapObject* object, uint32_t value) {
    WritePacket(m_outgoing, ToServer::SObjectValue{KeyOf(object), value});
}

void CPlayerClient::SendBriefingDone(std::string_view text) {
    WritePacket(m_outgoing, ToServer::SBriefingDone{std::string(text)});
}
