/*
 * Mirrors on the player's side what the host shares: handlers set up in the constructor keep
 * counted references to arriving packets, drop them on removal and tell the interface. In the
 * other direction, CollectPeerObjects lists the join packet, timed packets, file requests and
 * exchange objects for the host. Poll lets the base link work first, then ages the timed packets,
 * applies waiting party orders and follows the host. The process's own link lives in a holder at
 * the end, reached through free functions.
 */
#include "net/GameClientLink.h"

#include "game/GameFlow.h"
#include "net/ItemExchange.h"
#include "platform/DebugOutput.h"
#include "ui/Interface3D.h"

namespace {

template <class T> void Keep(std::list<CCountedPtr<T>>& list, T* packet) {
    list.emplace_back(packet);
}

} // namespace

CGameClientLink::CGameClientLink(std::unique_ptr<IDatagramTransport> transport)
    : CNetClientLink(std::move(transport)) {
    m_join.Take(new CJoinPacket);
    m_gameId = kGameLinkId;
    RegisterGamePacketKinds(*this);
    // Binds an action to one packet class and one event. The cast filters the generic packet, so
    // an action never gets null or a packet of another class.
    auto on = [this]<class T>(int event, auto action) {
        RegisterClassHandler<T>(event, [action](CNetLink&, CGameLinkPacket* object) {
            if (auto* packet = dynamic_cast<T*>(object)) action(packet);
        });
    };
    on.operator()<COwnPlayerPacket>(kLinkObjectCreated,
                                    [this](COwnPlayerPacket* p) { m_ownPlayer.Assign(p); });
    on.operator()<COwnPlayerPacket>(kLinkObjectRemoved, [this](COwnPlayerPacket* p) {
        // Only the packet now held empties the slot: if a newer one has been assigned already, the
        // late removal of the old one changes nothing.
        if (m_ownPlayer.Get() == p) m_ownPlayer.Release();
    });
    on.operator()<CPlayerInfoPacket>(kLinkObjectCreated, [this](CPlayerInfoPacket* p) {
        Keep(m_players, p);
        GetInterface3D().NotifyPlayerListChanged(1);
    });
    on.operator()<CPlayerInfoPacket>(kLinkObjectUpdated,
                                     [](CPlayerInfoPacket*) { GetInterface3D().NotifyPlayerListChanged(0); });
    on.operator()<CPlayerInfoPacket>(kLinkObjectRemoved, [this](CPlayerInfoPacket* p) {
        Drop(m_players, p);
        GetInterface3D().NotifyPlayerListChanged(1);
    });
    on.operator()<CLogLinePacket>(kLinkObjectCreated, [this](CLogLinePacket* p) {
        Keep(m_logLines, p);
        // The debug stream gets the game's log as it comes, chat lines included.
        if (platform::HasDebugSink()) platform::WriteDebugText("Log line: " + p->line + "\n");
        GetInterface3D().AddLogMessage(p->number, p->line);
    });
    on.operator()<CLogLinePacket>(kLinkObjectRemoved, [this](CLogLinePacket* p) { Drop(m_logLines, p); });
    on.operator()<CZoneInfoPacket>(kLinkObjectCreated, [this](CZoneInfoPacket* p) { m_zone.Assign(p); });
    on.operator()<CZoneInfoPacket>(kLinkObjectRemoved, [this](CZoneInfoPacket* p) {
        if (m_zone.Get() == p) m_zone.Release();
    });
    RegisterQuestHandlers();
    m_exchangeState = std::make_unique<SClientExchangeState>();
    RegisterExchangeHandlers();
}

CGameClientLink::~CGameClientLink() {
    // A virtual call in a destructor stops at this class, so this runs its own Reset while the
    // members still exist.
    Reset();
}

void CGameClientLink::Reset() {
    CNetClientLink::Reset();
    // The join packet and the map group are not cleared and outlive a reset.
    ClearGameState();
    m_timed.clear();
}

void CGameClientLink::ClearGameState() {
    m_players.clear();
    m_logLines.clear();
    m_zone.Release();
    m_ownPlayer.Release();
    m_currentQuest.Release();
    m_questOptions.clear();
    m_variables.clear();
    m_briefingNames.clear();
    m_files.clear();
    // Both maps describe the entries of m_chunks, and this one stores iterators into it, so the
    // three must be emptied together.
    m_incomingFiles.clear();
    m_heldChunks.clear();
    m_chunks.clear();
    m_fileRequests.clear();
    m_partyOrders.clear();
    ClearExchangeState();
}

CPlayerInfoPacket* CGameClientLink::GetOwnPlayerInfo() const {
    // A dead info packet counts as none; Poll relies on this before it reads the state.
    if (!m_ownPlayer || !m_ownPlayer->player || m_ownPlayer->player->IsDead()) return nullptr;
    return m_ownPlayer->player.Get();
}

void CGameClientLink::CollectPeerObjects(std::vector<SLinkObjectRef>& list) {
    if (m_join) list.push_back({m_join.Get(), 1});
    for (STimedPacket& timed : m_timed) list.push_back({timed.packet.Get(), 1});
    for (const COwningPtr<CFileRequestPacket>& request : m_fileRequests) list.push_back({request.Get(), 1});
    CollectExchangeObjects(list);
}

int CGameClientLink::Poll(float dt) {
    const int counter = CNetClientLink::Poll(dt);
    // A packet given 60 seconds and polled every 25 goes from 35 to 10 to -15 and is dropped at
    // the third poll.
    for (STimedPacket& timed : m_timed) timed.secondsLeft -= dt;
    // Dropping the owner's pointer marks the packet dead, so the host hears of its removal.
    m_timed.remove_if([](const STimedPacket& timed) { return timed.secondsLeft < 0; });
    if (!m_partyOrders.empty() && CanApplyPartyOrders()) ApplyPartyOrders();
    // The host left for the network zone and asks this player along.
    const CPlayerInfoPacket* own = GetOwnPlayerInfo();
    // Only the link registered for the process may steer the game flow; another instance just
    // keeps its data.
    if (own && own->state == CJoinPacket::kJoinFollowHost && GetGameClientLink() == this)
        GetGameFlow().FollowHost();
    return counter;
}

void CGameClientLink::OnConnected() {
    GetGameFlow().StartNextMatch();
}

void CGameClientLink::SendTimedPacket(CGameLinkPacket* packet, float seconds) {
    if (!packet) return;
    STimedPacket& timed = m_timed.emplace_back();
    timed.secondsLeft = seconds;
    timed.packet.Take(packet);
}

void CGameClientLink::SendPlayerCommand(int32_t code, std::string_view text) {
    auto* command = new CCommandPacket;
    command->code = code;
    command->text = text;
    SendTimedPacket(command, kTimedPacketSeconds);
}

void CGameClientLink::SendChat(std::string_view line) {
    auto* chat = new CChatPacket;
    chat->line = line;
    SendTimedPacket(chat, kTimedPacketSeconds);
}

namespace {

COwningPtr<CGameClientLink>& ClientLinkHolder() {
    static COwningPtr<CGameClientLink> holder;
    return holder;
}

} // namespace

CGameClientLink* GetGameClientLink() {
    return ClientLinkHolder().Get();
}

CGameClientLink* GetLiveGameClientLink() {
    CGameClientLink* link = GetGameClientLink();
    return link && !link->IsDead() ? link : nullptr;
}

// The holder takes over ownership of the link; null leaves it empty.
void SetGameClientLink(CGameClientLink* link) {
    if (link)
        ClientLinkHolder().Take(link);
    else
        ClientLinkHolder().Release();
}
