/*
 * Runs the host's end of a network game on top of the base server link. Joins arriving from
 * clients become a player info plus an own-player record that ties the info to its peer, and that
 * pair is what the limit check, chat, host commands, kicks and the per-peer object lists look up.
 * Packet handlers act for the current peer, so they belong inside the reading of that peer's
 * packets. Shared objects live in owning lists here; an edit to a player info is followed by a
 * raised version. Peers refused during a read wait in a list and are dropped after it.
 */
#include "net/GameServerLink.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>

#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "ui/Interface3D.h"

namespace {

// Never reset while the process runs: player numbers are never reused.
int32_t g_playerNumberCounter = 0;

// Matches by object address, not by content. An object that is not listed leaves the list as it
// was.
template <class T> void Disown(std::list<COwningPtr<T>>& list, const T* object) {
    list.remove_if([&](const COwningPtr<T>& entry) { return entry.Get() == object; });
}

// The cast to unsigned char is required because std::tolower is undefined for negative char
// values, which bytes above 127 can be.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

CGameServerLink::CGameServerLink(int32_t mapGroup, std::unique_ptr<IDatagramTransport> transport)
    : CNetServerLink(std::move(transport)), m_mapGroup(mapGroup) {
    m_gameId = kGameLinkId;
    RegisterGamePacketKinds(*this);
    // Deduces the packet type from the handler's parameter, so one helper serves every packet
    // class. The dynamic_cast lets the member handler take its own type and skips an object of
    // another type. The stored closure captures this link by pointer and must not outlive it.
    auto on = [this]<class T>(int event, void (CGameServerLink::*handler)(T*)) {
        RegisterClassHandler<T>(event, [this, handler](CNetLink&, CGameLinkPacket* object) {
            if (auto* packet = dynamic_cast<T*>(object)) (this->*handler)(packet);
        });
    };
    on(kLinkObjectCreated, &CGameServerLink::OnJoinCreated);
    on(kLinkObjectUpdated, &CGameServerLink::OnJoinUpdated);
    on(kLinkObjectRemoved, &CGameServerLink::OnJoinRemoved);
    on(kLinkObjectCreated, &CGameServerLink::OnChat);
    on(kLinkObjectCreated, &CGameServerLink::OnCommand);
    RegisterQuestHandlers();
    RegisterExchangeHandlers();
    RebuildQuestOptions();
}

CGameServerLink::~CGameServerLink() {
    // Goodbyes go out while the lists still stand, so removal handlers find them.
    Reset();
}

// Ends the session but not the host's settings: the ban list, password, server name, player limit
// and log counter are not cleared here, so bans still apply to a game started on the same link.
void CGameServerLink::Reset() {
    CNetServerLink::Reset();
    m_ownPlayers.clear();
    m_players.clear();
    m_logLines.clear();
    m_zone.Release();
    m_currentQuest.Release();
    m_currentQuestName.clear();
    m_questOptions.clear();
    m_variables.clear();
    m_files.clear();
    m_fileRequests.clear();
    m_partyOrders.clear();
    m_refusedPeers.clear();
    ClearExchanges();
}

int CGameServerLink::Poll(float dt) {
    const int counter = CNetServerLink::Poll(dt);
    // The base poll goes first, so joins refused while it reads packets are dropped in this same
    // call rather than at the next one.
    DropRefusedPeers();
    PollMasterRegistration(dt);
    AgePartyOrders(dt);
    AgeFinishedExchanges(dt);
    return counter;
}

void CGameServerLink::SetPassword(std::string_view text) {
    // Zero filling first clears the tail of a longer earlier password. Admit compares all 20
    // bytes, so "abc" is stored as three letters and seventeen zeros and the client has to send
    // the same padding. An empty text leaves the first byte zero, which means no password.
    m_password.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), kPasswordSize), m_password.begin());
}

void CGameServerLink::SetZone(std::string_view zone, std::string_view title) {
    if (zone.empty()) {
        m_zone.Release();
        return;
    }
    // A change builds a new packet instead of editing the old one; Take hands it to the owning
    // pointer.
    auto* packet = new CZoneInfoPacket;
    packet->zone = zone;
    packet->title = title;
    m_zone.Take(packet);
}

// Sets the refusal reason before each check, so a plain return false carries the right one: 2 for
// a banned host, 3 for a password, 1 for a full game. On success the reason still reads 1 and has
// no meaning. Bans come first, so a banned host learns nothing about the password or the free
// places.
bool CGameServerLink::Admit(const CNetAddress& address, CByteCursor& loginData, uint8_t& reason) {
    reason = 2;
    for (const CNetAddress& banned : m_banList)
        if (banned.SameHost(address)) return false;
    if (m_password[0] != 0) {
        reason = 3;
        // Too little login data is a wrong password; the bytes are never kept.
        if (loginData.Remaining() < kPasswordSize) return false;
        std::array<uint8_t, kPasswordSize> given{};
        loginData.Read(given.data(), given.size());
        if (given != m_password) return false;
    }
    reason = 1;
    return CountPlayerPeers() < m_playerLimit;
}

// Logged in means having a live player info, which exists only once the join has been handled; an
// accepted address or a bare peer is not enough.
bool CGameServerLink::HasLoggedIn(const CNetPeer* peer) const {
    return FindPlayerOfPeer(peer) != nullptr;
}

int64_t CGameServerLink::CountPlayerPeers() const {
    int64_t count = 0;
    for (const COwningPtr<CNetPeer>& peer : GetPeers())
        if (HasLoggedIn(peer.Get())) ++count;
    return count;
}

void CGameServerLink::DropRefusedPeers() {
    // The list is swapped out before the loop, so nothing done while removing a client can change
    // what is being walked. The counted pointers in the swapped-out copy hold the peers until the
    // loop ends.
    for (const CCountedPtr<CNetPeer>& peer : std::exchange(m_refusedPeers, {})) {
        auto entry = std::find_if(GetPeers().begin(), GetPeers().end(),
                                  [&](const COwningPtr<CNetPeer>& p) { return p.Get() == peer.Get(); });
        // The peer may have left by other means since its join was refused.
        if (entry == GetPeers().end()) continue;
        LinkDiagnostic("Game full, dropping joining client from ", peer->GetAddress());
        SendDisconnect(peer->GetAddress(), peer->GetLinkId(), kDisconnectFull);
        RemoveClient(entry);
    }
}

bool CGameServerLink::OnUpdate(const CNetAddress& address, CByteCursor& cursor) {
    // Applies only to an address that has an accepted login but no peer yet. With a limit of 8 and
    // 8 players in, such a ninth address is told the game is full, while updates from existing
    // peers go on to the base class.
    if (FindPeer(address) == GetPeers().end() && CountPlayerPeers() >= m_playerLimit) {
        if (const SAcceptRecord* record = FindAcceptRecord(address)) {
            // Others took the last places since this login was accepted.
            LinkDiagnostic("Game full, dropping accepted client from ", address);
            SendDisconnect(address, record->linkId, kDisconnectFull);
            DropAcceptRecord(address);
            return false;
        }
    }
    const bool read = CNetServerLink::OnUpdate(address, cursor);
    // OnJoinCreated may have refused the peer during the read above. Removing it there would pull
    // the current peer out from under the running read, so it happens only now.
    DropRefusedPeers();
    return read;
}

CGameLinkPacket* CGameServerLink::GetInfo() {
    auto* info = new CServerInfo;
    info->serverName = m_serverName;
    info->mapGroup = m_mapGroup;
    info->questTitle = m_currentQuest ? GetGameFlow().GetSessionQuestText() : "";
    // Clamped before narrowing, since a plain cast would wrap: 300 would be shown as 44 instead of
    // 255.
    info->playerCount = static_cast<uint8_t>(std::clamp<int64_t>(CountPlayerPeers(), 0, 255));
    info->playerLimit = static_cast<uint8_t>(std::clamp(m_playerLimit, 0, 255));
    info->passwordFlag = m_password[0] != 0 ? 1 : 0;
    return info;
}

// ---- Players ----

COwnPlayerPacket* CGameServerLink::FindOwnRecord(const CNetPeer* peer) const {
    if (!peer) return nullptr;
    for (const COwningPtr<COwnPlayerPacket>& record : m_ownPlayers)
        if (record->peer.Get() == peer) return record.Get();
    return nullptr;
}

CPlayerInfoPacket* CGameServerLink::FindPlayerOfPeer(const CNetPeer* peer) const {
    COwnPlayerPacket* record = FindOwnRecord(peer);
    // The record can outlast its player info, so a dead info counts as no player.
    if (!record || !record->player || record->player->IsDead()) return nullptr;
    return record->player.Get();
}

bool CGameServerLink::IsOwnClientPeer(const CNetPeer* peer) const {
    CGameClientLink* client = GetGameClientLink();
    if (!peer || !client || client->IsDead()) return false;
    const CNetAddress& address = peer->GetAddress();
    // Both ends run on one machine, so the peer must come from a loopback address and use the very
    // port the local client link is bound to. The port tells it apart from another client on the
    // same machine.
    return address.Octet(0) == 127 && address.Port() == client->GetLocalAddress().Port();
}

void CGameServerLink::TakeHeroKey(CPlayerInfoPacket* info, int32_t key) const {
    // -1 stands for no hero and may be held by several players at once, so it skips the uniqueness
    // check. A refused key leaves the player's previous key in place.
    if (key != -1) {
        CPlayerInfoPacket* holder = FindPlayerByHeroKey(key);
        if (holder && holder != info) return;
    }
    info->heroKey = key;
}

CPlayerInfoPacket* CGameServerLink::AddPlayer(std::string_view name, int32_t heroKey, bool host) {
    auto* info = Own(m_players, new CPlayerInfoPacket);
    info->name = name;
    info->heroKey = heroKey;
    info->hostFlag = host ? 1 : 0;
    info->playerNumber = g_playerNumberCounter++;
    // The join's own log line takes exactly this number and CollectPeerObjects wants greater ones,
    // so a newcomer sees neither older lines nor its own arrival.
    info->firstLogNumber = m_logCounter;
    return info;
}

void CGameServerLink::OnJoinCreated(CJoinPacket* join) {
    CNetPeer* peer = GetCurrentPeer();
    // A peer that already has a player is part of the count, so it is not held against the limit a
    // second time.
    if (peer && !HasLoggedIn(peer) && CountPlayerPeers() >= m_playerLimit) {
        // Others took the last places since this login was accepted.
        m_refusedPeers.emplace_back(peer);
        return;
    }
    // Starts with hero key -1 so that the reported key goes through TakeHeroKey and cannot
    // duplicate another player's.
    CPlayerInfoPacket* info = AddPlayer(join->name, -1, false);
    info->character = join->character;
    info->state = join->state;
    TakeHeroKey(info, join->heroKey);
    // Finds the lowest free slot from 1 up: with 1, 2 and 4 taken the result is 3. The new info is
    // already listed, but its slot is still -1 and does not disturb the search.
    int32_t slot = 1;
    while (std::any_of(m_players.begin(), m_players.end(),
                       [&](const COwningPtr<CPlayerInfoPacket>& other) { return other->slot == slot; }))
        ++slot;
    info->slot = slot;

    auto* record = Own(m_ownPlayers, new COwnPlayerPacket);
    record->player.Assign(info);
    record->peer.Assign(GetCurrentPeer());
    // The join keeps its record, which is how OnJoinUpdated and OnJoinRemoved find the player
    // later without searching by peer.
    join->ownPlayer.Assign(record);

    CGameClientLink* client = GetGameClientLink();
    // Without a live client in this process the first player to join becomes host; the record just
    // added makes the size 1. With one, only that client can be host, and only if it asks, so a
    // remote guest's request has no effect.
    if (!client || client->IsDead())
        info->hostFlag = m_ownPlayers.size() == 1 ? 1 : 0;
    else
        info->hostFlag = join->hostRequest != 0 && IsOwnClientPeer(GetCurrentPeer()) ? 1 : 0;
    PostSystemMessage(kMessageConnected, info->name, nullptr);
}

// Only the state and hero key follow the client after the join; name and character stay as first
// reported.
void CGameServerLink::OnJoinUpdated(CJoinPacket* join) {
    COwnPlayerPacket* record = join->ownPlayer.Get();
    if (!record || !record->player || record->player->IsDead()) return;
    CPlayerInfoPacket* info = record->player.Get();
    info->state = join->state;
    TakeHeroKey(info, join->heroKey);
    info->RaiseVersion();
}

void CGameServerLink::OnJoinRemoved(CJoinPacket* join) {
    COwnPlayerPacket* record = join->ownPlayer.Get();
    // A join refused for a full game never received a record, so there is nothing to undo.
    if (!record) return;
    if (record->player && !record->player->IsDead()) {
        const bool wasHost = record->player->hostFlag != 0;
        Disown(m_players, record->player.Get());
        // The host role passes to the first player still listed, so a game with players left keeps
        // a host.
        if (wasHost && !m_players.empty()) {
            m_players.front()->hostFlag = 1;
            m_players.front()->RaiseVersion();
        }
    }
    Disown(m_ownPlayers, record);
    // Released last, because the raw record pointer is used up to the line above.
    join->ownPlayer.Release();
}

bool CGameServerLink::IsPeerReady(const CNetPeer* peer) const {
    const CPlayerInfoPacket* info = FindPlayerOfPeer(peer);
    return info && info->state == CJoinPacket::kJoinInZone;
}

void CGameServerLink::SwitchPeersToState(int32_t state) {
    for (const COwningPtr<CNetPeer>& peer : GetPeers()) {
        CPlayerInfoPacket* info = FindPlayerOfPeer(peer.Get());
        // Skipping players already in that state avoids raising versions for no change.
        if (!info || info->state == state) continue;
        info->state = state;
        info->RaiseVersion();
    }
}

bool CGameServerLink::IsHostPeer(const CNetPeer* peer) const {
    const CPlayerInfoPacket* info = FindPlayerOfPeer(peer);
    return info && info->hostFlag != 0;
}

int32_t CGameServerLink::GetHostHeroKey() const {
    for (const COwningPtr<CPlayerInfoPacket>& info : m_players)
        if (info->hostFlag) return info->heroKey;
    return -1;
}

CPlayerInfoPacket* CGameServerLink::FindPlayerByHeroKey(int32_t key) const {
    for (const COwningPtr<CPlayerInfoPacket>& info : m_players)
        if (info->heroKey == key) return info.Get();
    return nullptr;
}

CNetPeer* CGameServerLink::FindGuestPeerByName(std::string_view prefix) const {
    for (const COwningPtr<COwnPlayerPacket>& record : m_ownPlayers) {
        CPlayerInfoPacket* info = record->player.Get();
        // Hosts are passed over, so a name kick whose text also fits the host still reaches the
        // guests behind it.
        if (!info || info->IsDead() || info->hostFlag) continue;
        if (StartsWithNoCase(info->name, prefix)) return record->peer.Get();
    }
    return nullptr;
}

CNetPeer* CGameServerLink::FindPeerByPlayerNumber(int32_t number) const {
    for (const COwningPtr<COwnPlayerPacket>& record : m_ownPlayers)
        if (record->player && !record->player->IsDead() && record->player->playerNumber == number)
            return record->peer.Get();
    return nullptr;
}

// Posts only for peers with a live player, so a connection that never completed its join leaves no
// line in the log.
void CGameServerLink::OnClientLost(CNetPeer* peer) {
    if (CPlayerInfoPacket* info = FindPlayerOfPeer(peer))
        PostSystemMessage(kMessageLostConnection, info->name, nullptr);
}

void CGameServerLink::OnClientDisconnected(CNetPeer* peer) {
    if (CPlayerInfoPacket* info = FindPlayerOfPeer(peer))
        PostSystemMessage(kMessageDisconnected, info->name, nullptr);
}

// ---- What each peer sees ----

void CGameServerLink::CollectPeerObjects(std::vector<SLinkObjectRef>& list) {
    // Builds the view of the current peer alone. Player infos, zone and quest go to everyone, log
    // lines and exchanges need a logged-in player, and quest options go only to the host player.
    CNetPeer* peer = GetCurrentPeer();
    for (const COwningPtr<CPlayerInfoPacket>& info : m_players) list.push_back({info.Get(), 2});
    COwnPlayerPacket* own = FindOwnRecord(peer);
    if (own) list.push_back({own, 2});
    CPlayerInfoPacket* player = FindPlayerOfPeer(peer);
    if (player) {
        for (const COwningPtr<CLogLinePacket>& line : m_logLines) {
            const CNetPeer* recipient = line->recipient.Get();
            if ((!recipient || recipient == peer) && line->number > player->firstLogNumber)
                list.push_back({line.Get(), 2});
        }
    }
    if (player && player->hostFlag)
        for (const COwningPtr<CQuestOptionPacket>& option : m_questOptions) list.push_back({option.Get(), 2});
    if (m_zone) list.push_back({m_zone.Get(), 2});
    if (m_currentQuest) list.push_back({m_currentQuest.Get(), 2});
    CollectQuestObjects(peer, list);
    if (player) CollectExchangeObjects(player, list);
}

// ---- Message log, chat and commands ----

void CGameServerLink::PostLogLine(std::string_view text, CPlayerInfoPacket* recipient) {
    auto* line = Own(m_logLines, new CLogLinePacket);
    line->line = text;
    line->number = m_logCounter++;
    if (recipient) {
        for (const COwningPtr<COwnPlayerPacket>& record : m_ownPlayers)
            if (record->player.Get() == recipient) line->recipient = record->peer;
    }
    // Drops the front line once there are 51. Numbers come from the counter and not from the
    // position, so trimming does not disturb the comparison with firstLogNumber.
    if (m_logLines.size() > kMaxLogLines) m_logLines.pop_front();
}

void CGameServerLink::PostSystemMessage(int type, std::string_view argument, CPlayerInfoPacket* recipient) {
    PostLogLine(GetInterface3D().GetSystemMessage(type, argument), recipient);
}

void CGameServerLink::NotifyGuests(int type, std::string_view argument) {
    std::vector<CPlayerInfoPacket*> guests;
    for (const COwningPtr<CPlayerInfoPacket>& info : m_players)
        if (!info->hostFlag) guests.push_back(info.Get());
    // Posts a separate line for each guest, and each of them counts toward the log's limit of 50.
    for (CPlayerInfoPacket* guest : guests) PostSystemMessage(type, argument, guest);
}

void CGameServerLink::OnChat(CChatPacket* chat) {
    CPlayerInfoPacket* player = FindPlayerOfPeer(GetCurrentPeer());
    if (!player) return;
    // Slot 2, name Ann and line "hi" give "^2Ann^7: hi". Name and slot come from the host's player
    // info, not from the chat packet, so a client cannot speak under another name.
    std::string text = "^";
    text += std::to_string(player->slot);
    text += player->name;
    text += "^7: ";
    text += chat->line;
    PostLogLine(text, nullptr);
}

void CGameServerLink::OnCommand(CCommandPacket* command) {
    CPlayerInfoPacket* player = FindPlayerOfPeer(GetCurrentPeer());
    // Commands from guests and from peers without a player are ignored without an answer.
    if (!player || !player->hostFlag) return;
    const std::string& text = command->text;
    auto peerOfNumber = [&] {
        int32_t number = 0;
        std::from_chars(text.data(), text.data() + text.size(), number);
        return FindPeerByPlayerNumber(number);
    };
    switch (command->code) {
    case kCommandZone:
        GetGameFlow().StartMultiplayerZone(text);
        break;
    case kCommandQuest: {
        // The text must equal an option that is listed right now, so the host player cannot start
        // or finish a quest that is not on offer.
        const bool offered =
            std::any_of(m_questOptions.begin(), m_questOptions.end(), [&](const auto& option) {
                return option && !option->IsDead() && option->option == text;
            });
        // The last two characters select the action: "rats_1" splits into quest "rats" and action
        // 1, take. Action 2 cancels whatever quest is current and does not use the name.
        if (!offered || text.size() < 2 || text[text.size() - 2] != '_') break;
        const std::string quest = text.substr(0, text.size() - 2);
        switch (text.back()) {
        case '1':
            TakeQuest(quest);
            break;
        case '2':
            CancelQuest();
            break;
        case '3':
            CompleteQuest(quest);
            break;
        default:
            break;
        }
        break;
    }
    case kCommandKickName:
    case kCommandBanName: {
        // Each kick removes the guest, so the search moves on to the next match.
        for (size_t guard = m_ownPlayers.size() + 1; guard > 0; --guard) {
            // The guard allows one pass more than there are records, so the loop ends even if a
            // removal should leave its record behind.
            CNetPeer* peer = FindGuestPeerByName(text);
            if (!peer || peer->IsDead()) break;
            command->code == kCommandKickName ? KickPeer(peer) : BanPeer(peer);
        }
        break;
    }
    case kCommandKickNumber:
        // A number no live player has yields null, which RemovePeer ignores.
        KickPeer(peerOfNumber());
        break;
    case kCommandBanNumber:
        BanPeer(peerOfNumber());
        break;
    default:
        break;
    }
}

// ---- Kicking and banning ----

void CGameServerLink::KickPeer(CNetPeer* peer) {
    RemovePeer(peer, kMessageKicked);
}

void CGameServerLink::BanPeer(CNetPeer* peer) {
    RemovePeer(peer, kMessageBanned);
}

void CGameServerLink::RemovePeer(CNetPeer* peer, int message) {
    // The host player can be neither kicked nor banned.
    if (!peer || peer->IsDead() || IsHostPeer(peer)) return;
    // Keeps the peer object valid while it is taken out of the peer list below.
    CCountedPtr<CNetPeer> held(peer);
    // Has to come before the removal, while the peer can still be matched to its player's name.
    if (CPlayerInfoPacket* info = FindPlayerOfPeer(peer)) PostSystemMessage(message, info->name, nullptr);
    const CNetAddress address = peer->GetAddress();
    // Admit compares bans by host, so returning from another port does not help.
    if (message == kMessageBanned) m_banList.push_back(address);
    SendDisconnect(address, peer->GetLinkId(),
                   message == kMessageBanned ? kDisconnectBanned : kDisconnectKicked);
    // Forgets the accepted login too, so the address has to pass Admit again before it can come
    // back.
    DropAcceptRecord(address);
    for (auto entry = GetPeers().begin(); entry != GetPeers().end(); ++entry) {
        if (entry->Get() == peer) {
            // Leaves the loop at once, since the iterator is no longer usable after the removal.
            RemoveClient(entry);
            break;
        }
    }
}

namespace {

// A function-local static is built on first use, so the holder is ready no matter which source
// file asks first.
COwningPtr<CGameServerLink>& ServerLinkHolder() {
    static COwningPtr<CGameServerLink> holder;
    return holder;
}

} // namespace

// May return a link that has already died; callers that need a living one use
// GetLiveGameServerLink.
CGameServerLink* GetGameServerLink() {
    return ServerLinkHolder().Get();
}

CGameServerLink* GetLiveGameServerLink() {
    CGameServerLink* link = GetGameServerLink();
    return link && !link->IsDead() ? link : nullptr;
}

// Takes ownership of the link, so the caller must not delete it; null only drops the current one.
void SetGameServerLink(CGameServerLink* link) {
    if (link)
        ServerLinkHolder().Take(link);
    else
        ServerLinkHolder().Release();
}
