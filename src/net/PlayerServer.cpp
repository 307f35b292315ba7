/*
 * Runs the server end of a player's connection: it takes the player's commands and writes the
 * world's changes back. Receive expands each waiting message into one shared buffer and
 * ParseMessage runs the handlers, while the writers append sub-packets to m_outgoing until Flush
 * compresses and sends them. LeaveWorld and EnterWorld move the party out of and into the world
 * through m_heroPlacements, which OnLeaderLost and SendExitToZone build on. UpdatePerceivedGroup
 * works out m_visibleSet, which SendSideStatus then reports, so it has to run first. Once m_state
 * is kDisconnecting nothing more is read from the player.
 */
#include "net/PlayerServer.h"

#include <algorithm>
#include <cmath>

#include "ai/GameRules.h"
#include "ai/MoveCommand.h"
#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "effects/Effect.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "net/DeltaCoder.h"
#include "net/GameMessage.h"
#include "net/NetDriver.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/ServerHandlers.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "units/UnitDatabase.h"
#include "world/WorldServer.h"

using namespace SubPackets;

namespace {

// These texts carry no line end, because Receive and ParseMessage print them as "%s (%s)\n" with
// the sender behind them.
constexpr SParseTexts kServerTexts = {
    "Serv wrong packet ID prevID=%x curID=%x",
    "Serv packet has no handler prevID=%x curID=%x",
    "Serv error during parsing command prevID=%x curID=%x",
    "Serv pkt read error prevID=%x curID=%x",
};
// The ids a player that has not logged in may send: login and new character.
constexpr uint8_t kLoginId = 0;
constexpr uint8_t kNewCharacterId = 8;

// Who sent a message the server could not take: the player's id and, over the
// network, the address of its peer, so that the host can tell whom it dropped.
std::string SenderOf(CPlayer* player) {
    std::string text = "player " + std::to_string(player ? player->GetId() : -1);
    // The driver and its peer are both optional: with no player, another kind of pipe or no peer,
    // the text stops after the id, and a null player reads "player -1".
    auto* driver = dynamic_cast<CLinkNetDriver*>(player ? player->GetConnection() : nullptr);
    if (const CNetPeer* peer = driver ? driver->GetPeer() : nullptr)
        text += " at " + NetAddressToText(peer->GetAddress());
    return text;
}

// A network hero that fell comes back whole in every hit location, less the share the
// rules take of its experience (total and pending) above its template's protected part.
void ApplyDeathRule(CHeroRecord& hero) {
    hero.stats.HealAllHitLocations();
    const CHeroTemplate* heroTemplate = GetUnitDatabase().FindHeroTemplate(hero.prototypeName);
    // A hero without a known template has no protected part, so its whole experience counts
    // towards the loss.
    const float kept = heroTemplate ? heroTemplate->protectedExperience : 0.0f;
    const float above = hero.stats.experience + hero.stats.pendingExperience - kept;
    // With 1000 experience, 200 pending and 400 protected, 800 lies above the protected part, and
    // a share of 0.25 takes 200. At or below the protected part nothing is taken, and the test
    // keeps a negative amount from being passed on.
    if (above > 0) hero.stats.RemovePendingExperience(GetGameRules().GetLostExperience() * above);
}

} // namespace

// One buffer serves all server halves, so its content lasts only until the next half expands a
// message into it. Handlers must finish reading during the parse and keep no reference to its
// bytes.
CMessageStream& CPlayerServer::GetIncoming() {
    static CMessageStream incoming;
    return incoming;
}

CPlayerServer::CPlayerServer()
    : m_compressor(std::make_unique<CLzCodec>()), m_expander(std::make_unique<CLzCodec>()) {}

CPlayerServer::~CPlayerServer() = default;

int CPlayerServer::Create() {
    ResetProtocol();
    BuildHandlerTable();
    return 1;
}

void CPlayerServer::Destroy() {
    ResetProtocol();
}

// The two previous lists hold references that have to be released, whereas the view sets are
// merely cleared. Codecs and streams restart together, so the next connection inherits nothing
// from this one.
void CPlayerServer::ResetProtocol() {
    m_outgoing.Reset();
    m_viewPoint = CVector{};
    m_state = kNotLoggedIn;
    m_reserved = -1;
    m_groupValue = -1;
    m_dangerState = 0;
    m_inWorld = false;
    m_heroPlacements.clear();
    m_compressor->Reset();
    m_expander->Reset();
    ReleaseObjectArray(m_previousObjects);
    ReleaseObjectArray(m_previousEffects);
    m_baseViewSet.Clear();
    m_visibleSet.Clear();
    m_partyResendCountdown = NewResendCountdown();
}

int32_t CPlayerServer::NewResendCountdown() {
    // The remainder lies between 0 and 900, so the countdown lies between 900 and 1800: a draw of
    // 1000 leaves 99 and gives 999. Because each half draws its own value, the party resends of
    // several players tend to fall at different times.
    return static_cast<int32_t>(CIsaacRandom::Global().Next() % 901u) + 900;
}

void CPlayerServer::BuildHandlerTable() {
    m_handlers.fill(nullptr);
    FillServerHandlers(m_handlers);
}

bool CPlayerServer::Receive() {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    // A player on its way out (sent to another zone, refused) is read no more: the world
    // lets it go.
    if (!pipe || m_state == kDisconnecting) return false;
    CMessageStream& incoming = GetIncoming();
    while (pipe->HasMessage()) {
        CMessageStream packed;
        // A message that cannot be delivered ends only this round of reading, and the method still
        // answers true. A damaged message or a failed parse answers false.
        if (!pipe->Receive(packed)) break;
        if (!ExpandGameMessage(*m_expander, packed, incoming)) {
            m_parseError = "Serv game message is damaged or expands above 1 MiB";
            WarningPrint("%s (%s)\n", m_parseError.c_str(), SenderOf(player).c_str());
            return false;
        }
        // Each message is parsed before the next is expanded, because both use the same buffer.
        if (!ParseMessage()) return false;
    }
    return true;
}

bool CPlayerServer::ParseMessage() {
    bool ok = ParseGameMessage(
        *this, GetIncoming(), m_handlers, kServerTexts,
        [this](uint8_t id) { return m_state != kNotLoggedIn || id == kLoginId || id == kNewCharacterId; },
        [this] { return m_state == kDisconnecting; }, m_parseError);
    // A failure that leaves no text is passed on to the caller without printing anything.
    if (!ok && !m_parseError.empty())
        WarningPrint("%s (%s)\n", m_parseError.c_str(), SenderOf(GetPlayer()).c_str());
    return ok;
}

bool CPlayerServer::Flush() {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    // Without a pipe the answer is false and the queue is kept, whereas the client half answers
    // true in that case. After a send the queue is emptied even if the send failed.
    if (!pipe) return false;
    CMessageStream packed;
    CompressGameMessage(*m_compressor, m_outgoing, packed);
    const size_t plainSize = m_outgoing.GetSize();
    if (player->GetStatisticsFlag())
        DebugPrint("server to client, size = %zu squeezed to %zu\n", plainSize, packed.GetSize());
    bool sent = pipe->Send(packed);
    m_outgoing.Reset();
    return sent;
}

void CPlayerServer::WriteScriptValue(uint32_t value) {
    // Written by hand as six bytes: the id 18, a zero byte and the 32-bit value. The reader has to
    // take them in the same order and widths.
    m_outgoing.WriteUInt8(18);
    m_outgoing.WriteUInt8(0);
    m_outgoing.WriteUInt32(value);
}

void CPlayerServer::WriteInterfaceCommand(std::string_view text) {
    m_outgoing.WriteUInt8(19);
    m_outgoing.WriteCString(text);
}

CWorldServer* CPlayerServer::GetWorldServer() const {
    CPlayer* player = GetPlayer();
    return player ? dynamic_cast<CWorldServer*>(player->QueryWorld()) : nullptr;
}

// --- Connection life ---

void CPlayerServer::OnPipeDetached() {
    CWorldServer* world = GetWorldServer();
    if (m_state == kInWorld && world) {
        // LeaveWorld comes first because it rebuilds the party from the world, and SendParty must
        // write that rebuilt state.
        LeaveWorld();
        if (world->GetGameKind() == 2) SendParty();
    }
    // A player already disconnecting, for instance after SendExitToZone, gets no close packet. The
    // flush below still runs, as this is the last chance before the pipe is gone.
    if (m_state != kDisconnecting) {
        m_state = kDisconnecting;
        WritePacket(m_outgoing, ToClient::SCloseConnection{});
    }
    Flush();
}

// The player's object maps have just been emptied, so the lists of what was last sent must go too;
// otherwise later comparisons would still count those objects as present on the client.
void CPlayerServer::OnObjectsForgotten() {
    ReleaseObjectArray(m_previousObjects);
    ReleaseObjectArray(m_previousEffects);
    m_baseViewSet.Clear();
    m_visibleSet.Clear();
}

void CPlayerServer::PreStep() {
    // The base view set is gathered afresh for each world step, so objects from the step before
    // must not linger in it.
    m_baseViewSet.Clear();
}

void CPlayerServer::OnItemsAdded(std::span<CBaseObject* const> items, int flag) {
    if (m_state != kInWorld) return;
    std::vector<CBaseObject*> itemList(items.begin(), items.end());
    // The spells the items carry go first: the client links each item to its spell by key
    // as it reads the item, and a spell item without its spell has no name to show.
    std::vector<CBaseObject*> spellList;
    // Items without a spell are passed over. Two items sharing one spell put it into the list
    // twice, as nothing here filters duplicates.
    for (CBaseObject* object : items)
        if (const auto* item = dynamic_cast<const CItem*>(object); item && item->GetSpell())
            spellList.push_back(item->GetSpell());
    CMemoryStream block;
    // Both lists go into one block, spells first, and the reader must take them in that order. The
    // second packet then names the items by key.
    WriteObjectList(spellList, block);
    WriteObjectList(itemList, block);
    ToClient::SItemSpells spells;
    spells.block.bytes = block.ToVector();
    WritePacket(m_outgoing, spells);
    ToClient::SItemsGiven given;
    CPlayer* player = GetPlayer();
    // This is the party's whole sum after the change, not the amount just received.
    given.money = player ? player->GetParty().money : 0;
    given.flag = static_cast<uint8_t>(flag);
    for (CBaseObject* item : items) given.items.keys.push_back(item->GetKey());
    WritePacket(m_outgoing, given);
}

void CPlayerServer::OnItemsCleared() {
    WritePacket(m_outgoing, ToClient::SAllItemsTaken{});
}

void CPlayerServer::OnItemRemoved(CBaseObject* item) {
    if (item) WritePacket(m_outgoing, ToClient::SItemTaken{item->GetKey()});
}

namespace {
// The value a watched item shows: its current durability or charge.
float CurrentValue(const CBaseObject* object) {
    const auto* item = dynamic_cast<const CItem*>(object);
    return item ? item->durability : 0.0f;
}
} // namespace

void CPlayerServer::OnItemWatched(CBaseObject* item) {
    if (item) WritePacket(m_outgoing, ToClient::SWatchedItemValue{item->GetKey(), CurrentValue(item)});
}

// RebuildParty brings the party up to date from the world and fills m_heroPlacements, which
// EnterWorld later hands back to place the heroes. m_inWorld makes a second call harmless, so
// callers need not check whether the party has already left.
void CPlayerServer::LeaveWorld() {
    CWorldServer* world = GetWorldServer();
    if (!m_inWorld || !world || !GetPlayer()) return;
    world->RebuildParty(*GetPlayer(), m_heroPlacements);
    m_inWorld = false;
}

void CPlayerServer::EnterWorld() {
    CWorldServer* world = GetWorldServer();
    if (m_inWorld || !world || !GetPlayer()) return;
    world->EnterPlayer(*GetPlayer(), &m_heroPlacements, true);
    m_inWorld = true;
}

void CPlayerServer::OnLeaderLost() {
    CWorldServer* world = GetWorldServer();
    CPlayer* player = GetPlayer();
    if (!world || !player) return;
    CParty& party = player->GetParty();
    // The old key is kept in a local because the hero's key is replaced further down, while both
    // units are still needed at the end. An empty party gives -1.
    const int32_t oldKey = party.GetHeroCount() ? party.GetHero(0).key : -1;
    CBaseObject* oldLeader = world->FindObject(oldKey);
    // Outside a network game the loss ends the game: the client is told and nothing is rebuilt.
    if (!world->IsNetworkGame()) {
        WritePacket(m_outgoing, ToClient::SGameEnded{});
        if (oldLeader) WritePacket(m_outgoing, ToClient::SObjectNotice{oldKey, 255});
        return;
    }
    int32_t newKey = oldKey;
    if (party.GetHeroCount() == 1) {
        const uint32_t lost = static_cast<uint32_t>(std::lround(party.money * GetGameRules().GetLostMoney()));
        // The minimum keeps the unsigned sum from wrapping below zero. With 1000 money and a share
        // of 0.25, 250 is lost and 750 stays.
        party.money -= std::min(lost, party.money);
        if (oldLeader) WritePacket(m_outgoing, ToClient::SObjectNotice{oldKey, 255});
        // The fallen hero's object may stay in the world, so the new hero needs a key of its own.
        // Key 1000000007 becomes 1001000007; a key above 1000999999 is not raised again by a
        // million, and the loop then counts up by one until a key is free, stopping at INT32_MAX
        // to avoid overflow.
        newKey = oldKey > 1000999999 ? oldKey : oldKey + 1000000;
        while (world->FindObject(newKey) && newKey < INT32_MAX) ++newKey;
        // The items are collected and entered in the loot record before RemoveAllItems empties the
        // list they come from.
        std::vector<CBaseObject*> items;
        for (const CObjectRef& item : player->GetItems()) items.push_back(item.Get());
        world->AddLootRecord(oldKey, player, static_cast<int32_t>(lost), items);
        player->RemoveAllItems();
    }
    // The order matters: leaving rebuilds the party, the new key and the death rule are applied to
    // that result, SendParty tells the client, and only then does EnterWorld place the hero under
    // its new key.
    LeaveWorld();
    if (party.GetHeroCount() == 1) {
        party.GetHero(0).key = newKey;
        ApplyDeathRule(party.GetHero(0));
    }
    SendParty();
    m_viewPoint.z = kKeepCameraHeight;
    EnterWorld();
    auto* newUnit = AsUnit(world->FindObject(newKey));
    auto* oldUnit = AsUnit(world->FindObject(oldKey));
    // With several heroes the key has not changed, so both lookups give the same unit and there is
    // nothing to pass on.
    if (newUnit && oldUnit && newUnit != oldUnit) {
        std::vector<int32_t>& list = newUnit->GetServerPart().m_secondObjects;
        // The new unit takes over the old one's second list, so it starts with what the fallen
        // hero had there. Vanished objects, other classes and keys already present are left out,
        // and the old unit itself is added last.
        for (int32_t key : oldUnit->GetServerPart().m_secondObjects) {
            CBaseObject* object = world->FindObject(key);
            if (object && object->GetClassId() == CUnit::kClassId &&
                std::ranges::find(list, key) == list.end())
                list.push_back(key);
        }
        if (std::ranges::find(list, oldKey) == list.end()) list.push_back(oldKey);
    }
}

void CPlayerServer::CopyOutgoingTo(CStream& stream) {
    // The target's former content is dropped. The outgoing message is only read, so it can still
    // be flushed afterwards.
    stream.Reset();
    stream.Write(m_outgoing.Bytes().data(), m_outgoing.GetSize());
}

// --- Side computation ---

void CPlayerServer::UpdatePerceivedGroup() {
    CWorldServer* world = GetWorldServer();
    CPlayer* player = GetPlayer();
    // A set group value replaces the normal computation for one call: the visible set becomes the
    // base view set alone, and the value falls back to -1.
    if (m_groupValue != -1) {
        m_visibleSet = m_baseViewSet;
        m_groupValue = -1;
        return;
    }
    if (!world || !player) return;
    // Set a gathers the base view, the player's own units and the objects in their first lists;
    // set b gathers the objects in their second lists. Keys that no longer lead to an object drop
    // out here.
    CObjectGroup a = m_baseViewSet, b;
    std::vector<CUnit*> units;
    for (const CObjectRef& ref : player->GetUnits().Snapshot()) {
        auto* unit = AsUnit(ref.Get());
        if (!unit) continue;
        units.push_back(unit);
        a.Add(unit);
        for (int32_t key : unit->GetServerPart().m_firstObjects)
            if (CBaseObject* object = world->FindObject(key)) a.Add(object);
        for (int32_t key : unit->GetServerPart().m_secondObjects) {
            CBaseObject* object = world->FindObject(key);
            if (object && !b.Contains(object)) b.Add(object);
        }
    }
    m_visibleSet.Union(a, b);
    std::vector<int32_t> shared;
    for (CBaseObject* object : b) shared.push_back(object->GetKey());
    // Each unit receives the merged second list: units holding 10, 11 and 11, 12 both end up with
    // 10, 11 and 12. What one unit has there is thus shared by the whole side.
    for (CUnit* unit : units) unit->GetServerPart().m_secondObjects = shared;
}

void CPlayerServer::SendSideStatus() {
    CWorldServer* world = GetWorldServer();
    CPlayer* player = GetPlayer();
    if (!world || !player) return;
    // The level is worked out anew for each report: 0 for calm, 1 when a detection margin of one
    // of the player's units is 2.0 or less, and 2 for a threat found below. Margins of 3.5 and 1.8
    // give 1.
    m_dangerState = 0;
    for (const CObjectRef& ref : player->GetUnits().Snapshot()) {
        auto* unit = AsUnit(ref.Get());
        if (!unit) continue;
        for (float condition : unit->GetDetectionMargins())
            if (condition <= 2.0f) m_dangerState = 1;
    }
    ToClient::SSideStatus status;
    status.paused = world->IsPaused() ? 1 : 0;
    status.group = m_groupValue;
    const int32_t id = player->GetId();
    // Player 3 gets the mask 8. An id outside 0 to 31 gets an empty mask, which matches no side
    // and avoids an invalid shift.
    const uint32_t playerBit = id >= 0 && id < 32 ? 1u << id : 0;
    for (CBaseObject* member : m_visibleSet) {
        auto* unit = AsUnit(member);
        // The map-object part decides when the unit has one, otherwise the unit itself. Members
        // that are not units count as not alive and skip the threat test.
        const bool alive =
            unit && unit->GetMapObjectPart() ? !unit->GetMapObjectPart()->IsDead() : unit && !unit->IsDead();
        if (m_dangerState != 2 && alive) {
            // The threat test: a unit on guard (suspicious, aggressive or afraid) puts the
            // side in danger.
            if (unit->GetServer() && unit->GetServer()->IsAlerted()) m_dangerState = 2;
            // An attacker counts only if the player is in both its enemy sides and its enemy
            // filter and it is targeting this very unit now; a listed key alone is not enough.
            for (int32_t key : unit->GetServerPart().m_attackers) {
                auto* attacker = AsUnit(world->FindObject(key));
                if (attacker && (attacker->GetEnemySides() & playerBit) &&
                    (attacker->GetEnemyFilter() & playerBit) &&
                    attacker->GetLogic().m_targetKey == unit->GetKey())
                    m_dangerState = 2;
            }
        }
        // The key is added outside the threat test, so dead units and other objects are reported
        // as well, also after the level has reached 2.
        status.knownUnits.keys.push_back(member->GetKey());
    }
    status.alarm = static_cast<uint32_t>(m_dangerState);
    if (world->IsNetworkGame() && player->GetParty().GetHeroCount() == 1)
        world->CollectLootObjects(player->GetParty().GetHero(0).key, status.lootHolders.keys);
    WritePacket(m_outgoing, status);
}

// --- Writers ---

void CPlayerServer::SendFullResend(CMemoryStream& block) {
    ToClient::SWorldInfo info;
    // Closing the bit group first makes sure that a partly filled byte is part of the copied
    // block.
    block.EndBits();
    info.block.bytes = block.ToVector();
    WritePacket(m_outgoing, info);
    if (CPlayer* player = GetPlayer()) player->SetPendingUpdates(player->GetPendingUpdates() & ~0x1u);
}

namespace {
// Clears one request and keeps the others: pending 6 without bit 2 leaves 4. The senders below
// call it once their packet is queued, so the same update is not sent again for that request.
void ClearPending(CPlayer* player, uint32_t bit) {
    if (player) player->SetPendingUpdates(player->GetPendingUpdates() & ~bit);
}
} // namespace

void CPlayerServer::SendWeather(uint8_t kind, uint16_t intensity) {
    WritePacket(m_outgoing, ToClient::SWeather{kind, intensity});
    ClearPending(GetPlayer(), CPlayer::kUpdateWeather);
}

void CPlayerServer::SendTimeOfDay(float hour, float dayLength) {
    WritePacket(m_outgoing, ToClient::STimeOfDay{hour, dayLength});
    ClearPending(GetPlayer(), CPlayer::kUpdateTimeOfDay);
}

void CPlayerServer::SendWind(const CVector& direction, float force) {
    WritePacket(m_outgoing, ToClient::SWind{direction, force});
    ClearPending(GetPlayer(), CPlayer::kUpdateWind);
}

void CPlayerServer::SendScreenMode() {
    CWorldServer* world = GetWorldServer();
    CPlayer* player = GetPlayer();
    ToClient::SScreenMode mode;
    // With no player or no world the fields fall back to 0, and the packet is written all the
    // same.
    mode.screenMode = player ? static_cast<uint32_t>(player->GetScreenMode()) : 0;
    mode.serverTick = world ? static_cast<uint32_t>(world->GetTickCounter()) : 0;
    WritePacket(m_outgoing, mode);
    ClearPending(player, CPlayer::kUpdateScreenMode);
}

void CPlayerServer::SendValueFades() {
    CWorldServer* world = GetWorldServer();
    m_outgoing.WriteUInt8(ToClient::SValueFades::kId);
    // The fader writes straight into the message behind the id. Without a world a 32-bit zero
    // takes its place, so the id is never left without a payload.
    if (world)
        world->GetValueFader().Write(m_outgoing);
    else
        m_outgoing.WriteUInt32(0);
    ClearPending(GetPlayer(), CPlayer::kUpdateValueFades);
}

void CPlayerServer::SendCameraPosition(const CVector& position, float heading, uint32_t mode) {
    WritePacket(m_outgoing, ToClient::SCameraPlacement{position, heading, mode});
    // The server's own view point follows the camera it has just placed, without waiting for the
    // client to report it.
    m_viewPoint = position;
}

void CPlayerServer::SendCameraFlight(const CVector& from, const CVector& to, uint8_t mode) {
    WritePacket(m_outgoing, ToClient::SCameraFlight{from, to, mode});
    // The view point is set to the start of the flight, not to its end.
    m_viewPoint = from;
}

void CPlayerServer::SendUnitNotice(const CBaseObject* object, uint32_t code) {
    if (object) WritePacket(m_outgoing, ToClient::SObjectNotice{object->GetKey(), code});
}

void CPlayerServer::SendUnitEvent(const CBaseObject* unit) {
    if (unit) WritePacket(m_outgoing, ToClient::SUnitEvent{unit->GetKey()});
}

void CPlayerServer::SendUnitMovement(const CBaseObject* unit, const CMoveCommand& command, float targetX,
                                     float targetY, uint32_t kind, uint32_t flag, float value) {
    if (!unit) return;
    m_outgoing.WriteUInt8(ToClient::SUnitMovement::kId);
    m_outgoing.WriteUInt32(kind);
    m_outgoing.WriteUInt32(flag);
    m_outgoing.WriteFloat(targetX);
    m_outgoing.WriteFloat(targetY);
    m_outgoing.WriteInt32(unit->GetKey());
    m_outgoing.WriteFloat(value);
    // A movement without a path ends after the fixed fields, so the reader must look at the kind
    // before it expects a command.
    if (kind == ToClient::SUnitMovement::kNoPath) return;
    CDeltaSlot slot;
    // The command is coded in a slot of its own, and BeginUpdate and EndUpdate must enclose the
    // write. The outgoing message is then aligned to a byte, because the slot's bytes are copied
    // in whole.
    slot.BeginUpdate(false);
    command.Write(slot);
    slot.EndUpdate();
    m_outgoing.EndBits();
    m_outgoing.Write(slot.GetBitsA().Bytes().data(), slot.GetBitsA().GetSize());
}

void CPlayerServer::SendObjectHighlight(uint8_t kind, const CBaseObject* object) {
    WritePacket(m_outgoing, ToClient::SHighlight{kind, object ? object->GetKey() : -1});
}

void CPlayerServer::SendExperience(float amount) {
    WritePacket(m_outgoing, ToClient::SSharedExperience{amount});
}

void CPlayerServer::SendUnitExperience(int32_t unit, float amount) {
    WritePacket(m_outgoing, ToClient::SUnitExperience{unit, amount});
}

void CPlayerServer::SendWeaponRemoved(int32_t unit, uint32_t index) {
    WritePacket(m_outgoing, ToClient::SWeaponRemoved{unit, index});
}

void CPlayerServer::SendMusicTheme(std::string_view theme) {
    WritePacket(m_outgoing, ToClient::SMusicTheme{std::string(theme)});
}

void CPlayerServer::SetVariable(std::string_view name, float value) {
    // The server's copy and the client's change together. Without a player the packet is still
    // queued.
    if (CPlayer* player = GetPlayer()) player->GetVariables().Set(name, value);
    WritePacket(m_outgoing, ToClient::SSetPartyVariable{std::string(name), value});
}

void CPlayerServer::RaiseVariable(std::string_view name, float value) {
    CPlayer* player = GetPlayer();
    // Only a larger value passes: with 3 stored, 2 and 3 are ignored and 5 is set and sent. The
    // negated comparison also turns away a value that is not a number.
    if (player && !(value > player->GetVariables().Get(name))) return;
    SetVariable(name, value);
}

void CPlayerServer::RemoveVariable(std::string_view name) {
    if (CPlayer* player = GetPlayer()) player->GetVariables().Erase(name);
    WritePacket(m_outgoing, ToClient::SRemovePartyVariable{std::string(name)});
}

void CPlayerServer::SendPartyRecord(uint8_t id, bool withVariables) {
    CPlayer* player = GetPlayer();
    if (!player) return;
    CMemoryStream record;
    player->GetParty().Write(record, withVariables);
    // The record's last bits are closed and its position is set back to the start before it is
    // copied behind the id, with its size in front.
    record.EndBits();
    m_outgoing.WriteUInt8(id);
    record.Seek(0);
    m_outgoing.WriteSizedStream(record);
}

void CPlayerServer::SendParty() {
    SendPartyRecord(ToClient::SParty::kId, true);
    // The full record has just been queued, so the countdown to the next resend starts over.
    // SendPartyPlain leaves it as it is.
    m_partyResendCountdown = NewResendCountdown();
}

void CPlayerServer::SendPartyPlain() {
    SendPartyRecord(ToClient::SPlainParty::kId, false);
}

void CPlayerServer::SendWatchedItems() {
    CPlayer* player = GetPlayer();
    if (!player) return;
    CBaseManager* items = player->GetParty().GetItemManager();
    // A watched key whose item the party's manager does not find is passed over, and the rest are
    // still sent.
    for (int32_t key : player->GetWatchedItems())
        if (CBaseObject* item = items ? items->FindInstant(key) : nullptr)
            WritePacket(m_outgoing, ToClient::SWatchedItemValue{key, CurrentValue(item)});
}

void CPlayerServer::SendExitToZone(std::string_view zoneName, uint32_t entrance) {
    CWorldServer* world = GetWorldServer();
    CPlayer* player = GetPlayer();
    if (m_state != kInWorld || !world || !player) return;
    CParty& party = player->GetParty();
    // In these two modes a missing or dead leader is handled first. In a network game OnLeaderLost
    // brings the hero back and the journey goes on; otherwise the game has ended and no zone
    // change is sent.
    if (world->GetWorldMode() == 1 || world->GetWorldMode() == 3) {
        auto* leader = party.GetHeroCount() ? AsUnit(world->FindObject(party.GetHero(0).key)) : nullptr;
        const bool dead =
            !leader || (leader->GetMapObjectPart() ? leader->GetMapObjectPart()->IsDead() : leader->IsDead());
        if (dead) {
            OnLeaderLost();
            if (!world->IsNetworkGame()) return;
        }
    }
    LeaveWorld();
    // From here on Receive refuses to read, and OnPipeDetached neither leaves the world again nor
    // adds a close packet.
    m_state = kDisconnecting;
    // The old entrance must be saved before the party's own is overwritten, because NoteDeparture
    // needs the one the party came in by.
    m_departureEntrance = party.entrance;
    party.entrance = entrance;
    party.zoneName = zoneName;
    if (world->GetGameKind() == 1) {
        GetGameFlow().NoteDeparture(m_departureEntrance);
        // The placements were filled by LeaveWorld above, and the party is stored only after it
        // has its new zone and entrance.
        world->KeepReturnPlacements(m_heroPlacements);
        GetCampaignState().StorePlayerParty(party);
    } else if (world->GetGameKind() == 2) {
        if (party.GetHeroCount() == 1) party.GetHero(0).key = 1000011214;
        SendParty();
    }
    WritePacket(m_outgoing, ToClient::SChangeZone{std::string(zoneName), entrance});
    // Sent at once, so that the party, if it was queued, and the zone change leave together while
    // the pipe is still there.
    Flush();
}

// --- Objects and effects ---

namespace {
// Delta output as it stands; an empty one as the empty block mask.
void AppendDelta(CMessageStream& message, CMemoryStream& output) {
    // The delta is copied as whole bytes, so the message has to be aligned first. An output of no
    // bytes is replaced by a 16-bit zero, which gives the reader a mask to read.
    message.EndBits();
    if (output.GetSize() == 0)
        message.WriteUInt16(0);
    else
        message.Write(output.Bytes().data(), output.GetSize());
}

// An effect's coded stream, aligned to a byte.
void AppendBits(CMessageStream& message, CMessageStream& bits) {
    message.EndBits();
    message.Write(bits.Bytes().data(), bits.GetSize());
}
} // namespace

void CPlayerServer::WriteCreatedObjects(std::span<CBaseObject* const> objects) {
    CPlayer* player = GetPlayer();
    for (CBaseObject* object : objects) {
        auto* mapObject = dynamic_cast<CMapObject*>(object);
        if (!mapObject) continue;
        // Packing must come before the output is read below, or the record would carry an outdated
        // state. An unflagged object reuses the output it already has.
        if (mapObject->GetFlags() & CMapObject::kFlagChanged) mapObject->PackChangedState();
        ToClient::SObjectCreated record;
        record.key = object->GetKey();
        record.creationKey = object->GetCreationKey();
        record.savedWord = static_cast<uint32_t>(object->GetSavedWord());
        record.flags = object->GetFlags();
        std::copy(std::begin(mapObject->m_morph), std::end(mapObject->m_morph), record.morph);
        record.modelName = mapObject->GetModelName();
        // The map-object part's two texts name the object's textures, its list the figure
        // parts the client builds the model from. An object without a model has no figures:
        // a hero of a unit type the database lacks still holds a human's part list.
        if (const CMapObjectServer* part = mapObject->GetMapObjectPart()) {
            record.primaryTexture = part->firstText;
            record.secondaryTexture = part->secondText;
            if (!record.modelName.empty()) record.partNames.names = part->textList;
        }
        // A unit's name and its units-database record (its voice) travel with it.
        if (const CUnit* unit = AsUnit(object)) {
            record.unitName = unit->GetName();
            record.unitRecord = unit->GetVoicePrototypeIndex();
        }
        m_outgoing.WriteUInt8(ToClient::SObjectCreated::kId);
        Detail::SWriter writer{m_outgoing};
        // The head fields go out through the writer, and the object's delta follows directly
        // behind them. Creation takes the first output, a later change the second.
        record.VisitHead(writer);
        AppendDelta(m_outgoing, mapObject->GetReplication().GetOutput1());
        // Entering the object here is what lets ForgetObject and WriteRemovedObjects find it among
        // the things this client knows.
        if (player) player->GetKnownObjects().SetAt(object->GetKey(), object);
    }
}

void CPlayerServer::WriteChangedObjects(std::span<CBaseObject* const> objects) {
    CWorldServer* world = GetWorldServer();
    const int32_t tick = world ? world->GetServerTickCount() : 0;
    for (CBaseObject* object : objects) {
        auto* mapObject = dynamic_cast<CMapObject*>(object);
        // Only objects whose change tick equals the current server tick are written, so an older
        // delta is not sent a second time. Objects that are not map objects are passed over.
        if (!mapObject || mapObject->GetChangeTick() != tick) continue;
        if (mapObject->GetFlags() & CMapObject::kFlagChanged) mapObject->PackChangedState();
        m_outgoing.WriteUInt8(ToClient::SObjectChanged::kId);
        m_outgoing.WriteInt32(object->GetKey());
        AppendDelta(m_outgoing, mapObject->GetReplication().GetOutput2());
    }
}

// The compare already dropped the last-sent set's reference; only the known entry
// remains to release.
void CPlayerServer::WriteRemovedObjects(std::span<CBaseObject* const> objects) {
    CPlayer* player = GetPlayer();
    for (CBaseObject* object : objects) {
        // The key is copied first, because removing the known entry may release the last reference
        // to the object.
        const int32_t key = object->GetKey();
        if (player) player->GetKnownObjects().RemoveKey(key);
        WritePacket(m_outgoing, ToClient::SObjectRemoved{key});
    }
}

void CPlayerServer::ForgetObject(CBaseObject* object) {
    CPlayer* player = GetPlayer();
    if (!object) return;
    // The pointer is compared and not just the key, so another object now known under the same key
    // is left alone.
    if (player && player->GetKnownObjects().Lookup(object->GetKey()) == object) {
        player->GetKnownObjects().RemoveKey(object->GetKey());
        // Closes the gaps in place: forgetting B in A, B, C leaves A, C and a size of 2. Each slot
        // that held the object gives back its own reference.
        size_t kept = 0;
        for (size_t i = 0; i < m_previousObjects.GetSize(); ++i) {
            if (m_previousObjects[i] == object)
                object->Release();
            else
                m_previousObjects[kept++] = m_previousObjects[i];
        }
        m_previousObjects.SetSize(kept);
        WritePacket(m_outgoing, ToClient::SObjectRemoved{object->GetKey()});
    }
    // The view sets are cleaned even if the client never knew the object, since it may already
    // have been gathered for the next report.
    m_baseViewSet.Remove(object);
    m_visibleSet.Remove(object);
}

void CPlayerServer::WriteCreatedEffects(std::span<CBaseObject* const> effects) {
    CPlayer* player = GetPlayer();
    for (CBaseObject* object : effects) {
        auto* effect = dynamic_cast<CEffect*>(object);
        if (!effect) continue;
        // Effects follow the same pattern as objects: encode if flagged, then send. Creation takes
        // the slot's A bits, and WriteChangedEffects takes the B bits.
        if (effect->GetFlags() & CEffect::kFlagChanged) effect->Encode();
        m_outgoing.WriteUInt8(ToClient::SEffectCreated::kId);
        m_outgoing.WriteInt32(effect->GetKey());
        m_outgoing.WriteUInt32(static_cast<uint32_t>(effect->GetClassId()));
        AppendBits(m_outgoing, effect->GetDeltaSlot().GetBitsA());
        if (player) player->GetKnownEffects().SetAt(effect->GetKey(), effect);
    }
}

void CPlayerServer::WriteChangedEffects(std::span<CBaseObject* const> effects) {
    CWorldServer* world = GetWorldServer();
    const int32_t tick = world ? world->GetServerTickCount() : 0;
    for (CBaseObject* object : effects) {
        auto* effect = dynamic_cast<CEffect*>(object);
        // As with objects, the stamp must match the current server tick; without a world the tick
        // counts as 0.
        if (!effect || effect->GetChangeStamp() != tick) continue;
        if (effect->GetFlags() & CEffect::kFlagChanged) effect->Encode();
        m_outgoing.WriteUInt8(ToClient::SEffectChanged::kId);
        m_outgoing.WriteInt32(effect->GetKey());
        AppendBits(m_outgoing, effect->GetDeltaSlot().GetBitsB());
    }
}

void CPlayerServer::WriteRemovedEffects(std::span<CBaseObject* const> effects) {
    CPlayer* player = GetPlayer();
    for (CBaseObject* effect : effects) {
        // Read before the known entry is removed, since that entry may hold the last reference to
        // the effect.
        const int32_t key = effect->GetKey();
        if (player) player->GetKnownEffects().RemoveKey(key);
        WritePacket(m_outgoing, ToClient::SEffectRemoved{key});
    }
}
