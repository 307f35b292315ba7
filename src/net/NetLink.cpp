/*
 * Runs the datagram link between a game server and its clients. Poll reads each waiting datagram,
 * Dispatch sends it to the handler of its kind, and then the peers are ticked and silent ones
 * dropped. A client's Connect leads Poll to send logins until OnAccepted or OnRejected answers.
 * The server keeps an accept record for an admitted login and makes a peer only when the first
 * update from that address reads whole. Both sides find peers by address, and derived links refine
 * the handlers.
 */
#include "net/NetLink.h"

#include <algorithm>
#include <string>

#include "core/CrtRandom.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"

namespace {

LinkDiagnosticsSink g_diagnostics;
CNetLink* g_currentLink = nullptr;

// The link layer's one receive buffer.
std::vector<uint8_t>& SharedReceiveBuffer() {
    // Links share this buffer and it keeps its capacity between polls. The bytes a handler sees
    // lie in it, so they are valid only until the next receive.
    static std::vector<uint8_t> buffer;
    return buffer;
}

// Bytes of each datagram kind's fixed header, kind byte included.
size_t HeaderSize(uint8_t kind) {
    switch (kind) {
    case kLinkUpdate:
        return 12;
    // A kind byte and one 4-byte value. A disconnect may carry a reason byte beyond that, which
    // OnDisconnect looks for itself.
    case kLinkDisconnect:
    case kLinkGetInfo:
    case kLinkAccepted:
        return 5;
    // The kind byte and three u32 values, 1 + 3 * 4: game id, link id and rate, as SendLogin
    // writes them. The login data after them has no fixed size.
    case kLinkLogin:
        return 13;
    case kLinkInfo:
        return 9;
    case kLinkRejected:
        return 6;
    // Master datagrams and unknown kinds pass with the kind byte alone, so OnMaster has to check
    // its own reads.
    default:
        return 1;
    }
}

// A small datagram built in place: kind byte, then values.
class CDatagramBuilder {
public:
    explicit CDatagramBuilder(uint8_t kind) { m_bytes.push_back(kind); }
    CDatagramBuilder& PutU32(uint32_t value) {
        // The lowest byte goes first whatever the machine's byte order: 0x12345678 becomes 78 56
        // 34 12.
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    CDatagramBuilder& PutU8(uint8_t value) {
        m_bytes.push_back(value);
        return *this;
    }
    CDatagramBuilder& Append(std::span<const uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A view into the builder's own bytes. With a temporary builder it lasts until the end of the
    // full expression, which covers a SendDatagram call it is an argument of.
    std::span<const uint8_t> Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Makes the link the current one for the length of a poll.
class CCurrentLinkScope {
public:
    // The former link is remembered and restored, so a poll started inside another link's poll
    // leaves the outer one current again.
    explicit CCurrentLinkScope(CNetLink* link) : m_previous(std::exchange(g_currentLink, link)) {}
    ~CCurrentLinkScope() { g_currentLink = m_previous; }

private:
    CNetLink* m_previous;
};

} // namespace

void SetLinkDiagnostics(LinkDiagnosticsSink sink) {
    g_diagnostics = std::move(sink);
}

void LinkDiagnostic(std::string_view text) {
    if (!g_diagnostics) return;
    std::string line(text);
    line += '\n';
    g_diagnostics(line);
}

void LinkDiagnostic(std::string_view text, const CNetAddress& address) {
    if (!g_diagnostics) return;
    std::string line(text);
    line += NetAddressToText(address);
    line += '\n';
    g_diagnostics(line);
}

CNetLink* GetCurrentLink() {
    return g_currentLink;
}

std::string_view DisconnectReasonText(uint8_t reason) {
    switch (reason) {
    case kDisconnectGoodbye:
        return "the other side left";
    case kDisconnectFull:
        return "the game is full";
    case kDisconnectBanned:
        return "banned from the game";
    case kDisconnectKicked:
        return "kicked from the game";
    case kDisconnectDamagedUpdates:
        return "too many damaged update datagrams";
    default:
        return "disconnected";
    }
}

std::string_view RejectReasonText(uint8_t reason) {
    // Full and banned share their codes with the disconnect reasons; the other disconnect codes
    // have no meaning in a rejection and get the default text.
    switch (reason) {
    case kDisconnectFull:
    case kDisconnectBanned:
        return DisconnectReasonText(reason);
    case 3:
        return "wrong password";
    default:
        return "no reason given";
    }
}

// ---- CNetLink ----

CNetLink::CNetLink(std::unique_ptr<IDatagramTransport> transport) : m_injected(std::move(transport)) {
    // m_transport only points at the transport in use; the injected one is owned by m_injected,
    // and the link's own socket is a member.
    m_transport = m_injected ? m_injected.get() : &m_socket;
}

CNetLink::~CNetLink() {
    if (g_currentLink == this) g_currentLink = nullptr;
    // The derived link is gone already: its handlers are not called any more.
    for (auto& event : m_handlers)
        for (auto& handlers : event) handlers.clear();
    DisconnectAll();
}

void CNetLink::DisconnectAll() {
    // Peers that drivers still hold become dead and detached.
    while (!m_peers.empty()) {
        // The disconnect is sent while the peer still exists, since its address and link id are
        // needed. RemoveClient is not used here, so neither its diagnostic nor the client link's
        // report of a lost connection appears.
        if (CNetPeer* peer = m_peers.front().Get()) {
            SendDisconnect(peer->GetAddress(), peer->GetLinkId());
            peer->RemoveAllIncoming();
        }
        m_peers.pop_front();
    }
    m_damagedUpdates.clear();
}

// The peers go first because their disconnect datagrams still need the transport. Then m_transport
// is pointed at the link's own socket, as the injected transport it may have named is destroyed.
// The socket is left closed.
void CNetLink::Reset() {
    DisconnectAll();
    m_injected.reset();
    m_socket.Close();
    m_transport = &m_socket;
}

CSharedObject* CNetLink::Clone() const {
    // The clone is a fresh link: peers, handlers and transport are not carried over.
    return new CNetLink;
}

void CNetLink::RemoveClient(PeerList::iterator entry) {
    // Callers pass the result of FindPeer straight in, so an entry that is already gone must be
    // harmless.
    if (entry == m_peers.end()) return;
    if (CNetPeer* peer = entry->Get()) {
        LinkDiagnostic("REMOVE client ", peer->GetAddress());
        peer->RemoveAllIncoming();
        // The tally of damaged updates goes with the peer, so a later peer at the same address
        // starts from zero.
        std::erase_if(m_damagedUpdates,
                      [&](const SDamagedUpdates& tally) { return tally.address == peer->GetAddress(); });
    }
    m_peers.erase(entry);
}

// False means that no peer has this address. A damaged update from a known peer still returns
// true, even when it costs that peer its place.
bool CNetLink::OnUpdate(const CNetAddress& address, CByteCursor& cursor) {
    auto entry = FindPeer(address);
    if (entry == m_peers.end()) {
        LinkDiagnostic("ERROR: Update from unknown host");
        return false;
    }
    CNetPeer* peer = entry->Get();
    if (!peer->ReadUpdate(cursor)) {
        LinkDiagnostic("ERROR: client " + NetAddressToText(address) + " sent incorrect update");
        // Any datagram from the address counts, forged or hurt on the way: one costs
        // itself, only a run of them costs the peer, which is then told why.
        if (!CountDamagedUpdate(address)) return true;
        platform::WriteWarningText("Dropping " + NetAddressToText(address) + ": " +
                                   std::string(DisconnectReasonText(kDisconnectDamagedUpdates)));
        SendDisconnect(address, peer->GetLinkId(), kDisconnectDamagedUpdates);
        // The reason is set before the removal because the client link's RemoveClient puts it into
        // its report.
        m_disconnectReason = kDisconnectDamagedUpdates;
        // The entry may have moved while handlers ran; look it up again.
        CCountedPtr<CNetPeer> keep(peer);
        // The handler runs while the peer is still in the list, and the counted pointer keeps the
        // peer alive even if the handler removes it.
        OnClientLost(peer);
        RemoveClient(FindPeer(address));
    }
    return true;
}

// Counts damaged updates per address in a sliding window and returns true once the window holds
// kDamagedUpdateLimit of them. Only the times lapse: total keeps growing until the peer is
// removed, and the warning is given once per tally.
bool CNetLink::CountDamagedUpdate(const CNetAddress& address) {
    auto tally = std::find_if(m_damagedUpdates.begin(), m_damagedUpdates.end(),
                              [&](const SDamagedUpdates& t) { return t.address == address; });
    if (tally == m_damagedUpdates.end()) {
        m_damagedUpdates.push_back({address, {}, 0, false});
        tally = std::prev(m_damagedUpdates.end());
    }
    // Old times are dropped before the new one is added. Were the window 10 s, a time of 5 would
    // lapse as soon as the clock reads 15.
    std::erase_if(tally->times, [&](double time) { return m_clock - time >= kDamagedUpdateWindow; });
    tally->times.push_back(m_clock);
    ++tally->total;
    if (!tally->reported) {
        tally->reported = true;
        platform::WriteWarningText("Ignoring damaged update datagrams from " + NetAddressToText(address) +
                                   " (" + std::to_string(kDamagedUpdateLimit) + " within " +
                                   std::to_string(int(kDamagedUpdateWindow)) + " s drop the peer)");
    }
    return tally->times.size() >= size_t(kDamagedUpdateLimit);
}

uint32_t CNetLink::GetDamagedUpdateCount(const CNetAddress& address) const {
    for (const SDamagedUpdates& tally : m_damagedUpdates)
        if (tally.address == address) return tally.total;
    return 0;
}

// These base handlers only report. A derived link overrides the kinds it understands: the server
// link get info and login, the client link accepted and rejected.
void CNetLink::OnGetInfo(const CNetAddress&, CByteCursor&) {
    LinkDiagnostic("ERROR: Can`t handle get info");
}

void CNetLink::OnLogin(const CNetAddress&, CByteCursor&) {
    LinkDiagnostic("ERROR: Can`t handle login");
}

void CNetLink::OnDisconnect(const CNetAddress& address, CByteCursor& cursor) {
    const uint32_t linkId = GetCursorValue<uint32_t>(cursor);
    auto entry = FindPeer(address);
    // The link id must match as well as the address, so a late disconnect from an earlier session
    // does not end the present one.
    if (entry == m_peers.end() || (*entry)->GetLinkId() != linkId) return;
    // A reason byte may follow the link id; a plain goodbye has none.
    m_disconnectReason =
        cursor.Remaining() > 0 ? GetCursorValue<uint8_t>(cursor) : uint8_t(kDisconnectGoodbye);
    // The counted pointer keeps the peer valid through the handler and the removal. The entry is
    // looked up anew afterwards, as the handler may have changed the list.
    CCountedPtr<CNetPeer> keep(entry->Get());
    OnClientDisconnected(keep.Get());
    RemoveClient(FindPeer(address));
}

void CNetLink::OnInfo(const CNetAddress&, CByteCursor&) {
    LinkDiagnostic("ERROR: Can`t handle info");
}

void CNetLink::OnAccepted(const CNetAddress&, CByteCursor&) {
    LinkDiagnostic("ERROR: Can`t handle accepted");
}

void CNetLink::OnRejected(const CNetAddress&, CByteCursor&) {
    LinkDiagnostic("ERROR: Can`t handle rejected");
}

void CNetLink::OnMaster(const CNetAddress&, CByteCursor&) {
    LinkDiagnostic("ERROR: Can`t handle master packet");
}

// Called for a peer that timed out or sent too many damaged updates; OnClientDisconnected is for
// one whose disconnect datagram arrived. Both run before the peer leaves the list.
void CNetLink::OnClientLost(CNetPeer*) {}

void CNetLink::OnClientDisconnected(CNetPeer*) {}

void CNetLink::CollectPeerObjects(std::vector<SLinkObjectRef>&) {}

void CNetLink::Dispatch(const CNetAddress& address, std::span<const uint8_t> datagram) {
    // The datagram must not be empty; Poll filters those out before calling.
    const uint8_t kind = datagram[0];
    // Short datagrams are counted and dropped here, so the handlers may read the fixed fields of
    // their kind without testing the cursor.
    if (datagram.size() < HeaderSize(kind)) {
        ++m_shortDatagrams;
        return;
    }
    CByteCursor cursor;
    // The cursor starts behind the kind byte, so a handler's first read gives the first field.
    cursor.BeginRead(datagram.subspan(1));
    switch (kind) {
    case kLinkUpdate:
        OnUpdate(address, cursor);
        break;
    case kLinkDisconnect:
        OnDisconnect(address, cursor);
        break;
    case kLinkGetInfo:
        OnGetInfo(address, cursor);
        break;
    case kLinkLogin:
        OnLogin(address, cursor);
        break;
    case kLinkInfo:
        OnInfo(address, cursor);
        break;
    case kLinkAccepted:
        OnAccepted(address, cursor);
        break;
    case kLinkRejected:
        OnRejected(address, cursor);
        break;
    case kLinkMaster:
        OnMaster(address, cursor);
        break;
    default:
        break;
    }
}

// Datagrams are handled before the peers tick, so traffic that waited in the socket is read before
// a peer can be dropped for silence. A dead link does nothing and returns the counter unchanged.
int CNetLink::Poll(float dt) {
    if (IsDead()) return m_pollCounter;
    CCurrentLinkScope scope(this);
    m_clock += dt;
    std::vector<uint8_t>& datagram = SharedReceiveBuffer();
    CNetAddress address;
    while (m_transport->ReceiveFrom(address, datagram)) {
        // Peers and accept records are compared by address, so the address is brought into its
        // normal form before a handler sees it.
        address.Normalise();
        if (datagram.empty())
            LinkDiagnostic("ZERO length packet received from ", address);
        else
            Dispatch(address, datagram);
    }
    for (auto entry = m_peers.begin(); entry != m_peers.end();) {
        CNetPeer* peer = entry->Get();
        if (peer && peer->Tick(dt)) {
            ++entry;
            continue;
        }
        // The following entry is found first because RemoveClient makes the current iterator
        // invalid. An empty entry is removed without calling OnClientLost.
        auto next = std::next(entry);
        if (peer) {
            LinkDiagnostic("TIMEOUT client, drop ", peer->GetAddress());
            CCountedPtr<CNetPeer> keep(peer);
            OnClientLost(peer);
        }
        RemoveClient(entry);
        entry = next;
    }
    return ++m_pollCounter;
}

// An address has at most one peer: an existing one is removed first. New peers go to the end,
// which keeps the list in the order of creation that BoundPendingPeers relies on.
void CNetLink::AddClient(const CNetAddress& address, uint32_t linkId, int rate) {
    LinkDiagnostic("ADD client ", address);
    if (auto existing = FindPeer(address); existing != m_peers.end()) RemoveClient(existing);
    m_peers.emplace_back();
    m_peers.back().Take(new CNetPeer(linkId, this));
    m_peers.back()->SetAddress(address);
    m_peers.back()->SetRate(rate);
}

CNetLink::PeerList::iterator CNetLink::FindPeer(const CNetAddress& address) {
    return std::find_if(m_peers.begin(), m_peers.end(), [&](const COwningPtr<CNetPeer>& peer) {
        return peer && peer->GetAddress() == address;
    });
}

int CNetLink::GetRateFor(const CNetAddress& address) const {
    // The client sends this value as its wish in the login; the server uses it as the ceiling for
    // the rate a client asks for.
    return m_socket.IsLocalAddress(address) ? NetLocalRate : NetInternetRate;
}

CNetAddress CNetLink::GetLocalAddress() const {
    return m_transport->GetLocalAddress();
}

bool CNetLink::SendDatagram(const CNetAddress& address, std::span<const uint8_t> bytes) {
    return m_transport->SendTo(address, bytes);
}

void CNetLink::SendDisconnect(const CNetAddress& address, uint32_t linkId, uint8_t reason) {
    CDatagramBuilder datagram(kLinkDisconnect);
    datagram.PutU32(linkId);
    // A goodbye has 5 bytes and other reasons make it 6; OnDisconnect reads a missing byte as a
    // goodbye.
    if (reason != kDisconnectGoodbye) datagram.PutU8(reason);
    (void)SendDatagram(
        address, datagram.Bytes()); // a datagram not sent is like one lost: the link resends or times out
}

void CNetLink::RegisterHandler(int event, int kind, LinkHandler handler) {
    // Both numbers index the handler table, so a registration outside it is ignored without a
    // report.
    if (event < 0 || event > 2 || kind < 0 || kind > 255) return;
    m_handlers[static_cast<size_t>(event)][static_cast<size_t>(kind)].push_back(std::move(handler));
}

void CNetLink::CallHandlers(int event, uint8_t kind, CGameLinkPacket* object) {
    if (event < 0 || event > 2) return;
    // A copy: a handler may register further handlers.
    const std::vector<LinkHandler> handlers = m_handlers[static_cast<size_t>(event)][kind];
    for (const LinkHandler& handler : handlers) handler(*this, object);
}

// ---- CNetServerLink ----

CNetServerLink::CNetServerLink(std::unique_ptr<IDatagramTransport> transport)
    : CNetLink(std::move(transport)) {
    // A port that cannot be opened is told by the socket, which keeps why.
    if (UsesOwnSocket()) (void)GetSocket().Open(GamePort);
}

void CNetServerLink::Reset() {
    CNetLink::Reset();
    // The accepted logins are forgotten along with the peers, and clearing the crowded hosts lets
    // their warnings be told again.
    m_accepts.clear();
    m_crowdedHosts.clear();
}

CGameLinkPacket* CNetServerLink::GetInfo() {
    // Without an info packet AnswerGetInfo sends no answer; a derived link supplies one to be
    // found.
    return nullptr;
}

// An override gets the cursor standing at the login data. When it returns false, the reason it set
// goes out in the rejection.
bool CNetServerLink::Admit(const CNetAddress&, CByteCursor&, uint8_t&) {
    return true;
}

bool CNetServerLink::HasLoggedIn(const CNetPeer*) const {
    // With this answer no peer counts as pending, so BoundPendingPeers and ExpirePendingPeers
    // leave all of them alone until a derived link overrides it.
    return true;
}

bool CNetServerLink::OnUpdate(const CNetAddress& address, CByteCursor& cursor) {
    if (FindPeer(address) != GetPeers().end()) return CNetLink::OnUpdate(address, cursor);
    // The record points into m_accepts, so that list must not change before the link id and rate
    // have been used.
    const SAcceptRecord* record = FindAcceptRecord(address);
    if (!record) {
        LinkDiagnostic("ERROR: Update from unknown host");
        return false;
    }
    // Room is made before the new peer joins the list, so the newcomer cannot be picked as the
    // oldest one.
    BoundPendingPeers(address);
    AddClient(address, record->linkId, record->rate);
    CCountedPtr<CNetPeer> peer(FindPeer(address)->Get());
    if (!peer->ReadUpdate(cursor)) {
        // Only a first update read whole makes a peer; the login stays accepted.
        LinkDiagnostic("ERROR: incorrect first update from ", address);
        RemoveClient(FindPeer(address));
        return false;
    }
    // The record goes only after a whole first update. Until then, or until it lapses, the client
    // may try again without another login.
    DropAcceptRecord(address);
    return true;
}

void CNetServerLink::OnGetInfo(const CNetAddress& address, CByteCursor& cursor) {
    AnswerGetInfo(address, GetCursorValue<float>(cursor));
}

void CNetServerLink::AnswerGetInfo(const CNetAddress& address, float echoedTime) {
    CCountedPtr<CGameLinkPacket> info(GetInfo());
    if (!info) return;
    CMemoryByteStream stream;
    CByteCursor cursor;
    cursor.BeginWrite(stream, 2048);
    // The fixed part is 9 bytes: kind, the asker's own time returned unchanged, and the game id.
    // The packet's contents follow.
    PutCursorValue<uint8_t>(cursor, kLinkInfo);
    PutCursorValue<float>(cursor, echoedTime);
    PutCursorValue<uint32_t>(cursor, m_gameId);
    info->Write(cursor);
    cursor.EndWrite();
    (void)SendDatagram(
        address, stream.GetData()); // a datagram not sent is like one lost: the link resends or times out
}

void CNetServerLink::OnLogin(const CNetAddress& address, CByteCursor& cursor) {
    // A login for another game id is dropped without an answer.
    if (GetCursorValue<uint32_t>(cursor) != m_gameId) return;
    const uint32_t linkId = GetCursorValue<uint32_t>(cursor);
    // The cap keeps the conversion to int from turning large values negative: 0xFFFFFFFF becomes
    // 0x7FFFFFFF and is then lowered to the rate for the address.
    const int requested = static_cast<int>(std::min<uint32_t>(GetCursorValue<uint32_t>(cursor), 0x7FFFFFFF));
    const int rate = std::min(requested, GetRateFor(address));
    if (FindPeer(address) != GetPeers().end()) {
        LinkDiagnostic("ERROR: Ignoring login request for active session from ", address);
        return;
    }
    auto record = std::find_if(m_accepts.begin(), m_accepts.end(),
                               [&](const SAcceptRecord& r) { return r.address == address; });
    // A client repeats its login until an answer arrives, so a known address is accepted again
    // without a second Admit. The newest link id and rate win, because a new Connect draws a new
    // id; the record's age runs on.
    if (record != m_accepts.end()) {
        if (record->linkId != linkId) {
            record->linkId = linkId;
            LinkDiagnostic("WARNING: LinkID mismatch from ", address);
        }
        record->rate = rate;
        LinkDiagnostic("Reaccepting client from ", address);
        (void)SendDatagram(
            address, CDatagramBuilder(kLinkAccepted)
                         .PutU32(linkId)
                         .Bytes()); // a datagram not sent is like one lost: the link resends or times out
        return;
    }
    uint8_t reason = 0;
    if (Admit(address, cursor, reason)) {
        LinkDiagnostic("Accepting client from ", address);
        // Makes room first, so the list does not grow beyond kMaxAccepts.
        BoundAcceptRecords(address);
        m_accepts.push_back({address, linkId, rate, 0});
        (void)SendDatagram(
            address, CDatagramBuilder(kLinkAccepted)
                         .PutU32(linkId)
                         .Bytes()); // a datagram not sent is like one lost: the link resends or times out
    } else {
        (void)SendDatagram(
            address, CDatagramBuilder(kLinkRejected)
                         .PutU32(linkId)
                         .PutU8(reason)
                         .Bytes()); // a datagram not sent is like one lost: the link resends or times out
    }
}

// The pointer is valid only until m_accepts changes; null means that no login from this address is
// waiting.
const CNetServerLink::SAcceptRecord* CNetServerLink::FindAcceptRecord(const CNetAddress& address) const {
    for (const SAcceptRecord& record : m_accepts)
        if (record.address == address) return &record;
    return nullptr;
}

void CNetServerLink::DropAcceptRecord(const CNetAddress& address) {
    std::erase_if(m_accepts, [&](const SAcceptRecord& record) { return record.address == address; });
}

void CNetServerLink::BoundAcceptRecords(const CNetAddress& address) {
    auto sameHost = [&](const SAcceptRecord& record) { return record.address.SameHost(address); };
    // Records are kept in login order: the first found is the oldest. The report names
    // the crowded host, or no host (0.0.0.0) when all records are taken.
    CNetAddress crowded;
    auto oldest = m_accepts.end();
    // The limit per host is tested first, so a host that has used up its share loses its own
    // oldest record and not that of another host.
    if (size_t(std::count_if(m_accepts.begin(), m_accepts.end(), sameHost)) >= kMaxAcceptsPerHost) {
        oldest = std::find_if(m_accepts.begin(), m_accepts.end(), sameHost);
        crowded = address;
        // With the port cleared, logins from different ports of one host count as the same entry
        // in TellCrowded.
        crowded.SetPort(0);
    } else if (m_accepts.size() >= kMaxAccepts) {
        oldest = m_accepts.begin();
    }
    if (oldest == m_accepts.end()) return;
    // Reported before the erase, which makes the iterator invalid.
    LinkDiagnostic("Accept record replaced for ", oldest->address);
    m_accepts.erase(oldest);
    TellCrowded(crowded);
}

// Applies the limits of BoundAcceptRecords to peers that have sent a first update but not finished
// logging in. At most one is dropped per call, which is enough because one peer is added after it.
void CNetServerLink::BoundPendingPeers(const CNetAddress& address) {
    std::vector<PeerList::iterator> pending, sameHost;
    for (auto entry = GetPeers().begin(); entry != GetPeers().end(); ++entry) {
        if (!*entry || HasLoggedIn(entry->Get())) continue;
        pending.push_back(entry);
        if ((*entry)->GetAddress().SameHost(address)) sameHost.push_back(entry);
    }
    // Peers are kept in the order they were made: the first found is the oldest.
    CNetAddress crowded;
    PeerList::iterator oldest;
    if (sameHost.size() >= kMaxAcceptsPerHost) {
        oldest = sameHost.front();
        crowded = address;
        crowded.SetPort(0);
    } else if (pending.size() >= kMaxAccepts) {
        oldest = pending.front();
    } else {
        return;
    }
    LinkDiagnostic("Unfinished login dropped for ", (*oldest)->GetAddress());
    SendDisconnect((*oldest)->GetAddress(), (*oldest)->GetLinkId());
    RemoveClient(oldest);
    TellCrowded(crowded);
}

void CNetServerLink::ExpirePendingPeers() {
    for (auto entry = GetPeers().begin(); entry != GetPeers().end();) {
        CNetPeer* peer = entry->Get();
        // A peer whose age equals the limit exactly stays; it is dropped at the first poll that
        // finds it older.
        if (!peer || HasLoggedIn(peer) || peer->GetAge() <= kLoginLifetime) {
            ++entry;
            continue;
        }
        LinkDiagnostic("Login period elapsed for ", peer->GetAddress());
        SendDisconnect(peer->GetAddress(), peer->GetLinkId());
        // The iterator moves on before the call, because the entry it leaves is erased.
        RemoveClient(entry++);
    }
}

void CNetServerLink::TellCrowded(const CNetAddress& crowded) {
    // One line per host; past the list's bound nothing more is told.
    if (m_crowdedHosts.size() >= kMaxAccepts ||
        std::find(m_crowdedHosts.begin(), m_crowdedHosts.end(), crowded) != m_crowdedHosts.end())
        return;
    m_crowdedHosts.push_back(crowded);
    // The text is cut at its last colon, which removes the zeroed port from the warning.
    const std::string text = NetAddressToText(crowded);
    platform::WriteWarningText(crowded == CNetAddress{}
                                   ? std::string("Too many unfinished logins: the oldest are forgotten")
                                   : "Too many unfinished logins from " + text.substr(0, text.rfind(':')) +
                                         ": the oldest are forgotten");
}

int CNetServerLink::Poll(float dt) {
    // Records age before the datagrams are read and lapse after: a first update that
    // waited in the socket through a long poll still finds its record.
    for (SAcceptRecord& record : m_accepts) record.age += dt;
    const int counter = CNetLink::Poll(dt);
    std::erase_if(m_accepts, [](const SAcceptRecord& record) {
        if (record.age <= kAcceptLifetime) return false;
        LinkDiagnostic("Accept period elapsed for ", record.address);
        return true;
    });
    // Runs after the datagrams are handled, so a login completed during this poll still counts.
    ExpirePendingPeers();
    return counter;
}

// ---- CNetClientLink ----

CNetClientLink::CNetClientLink(std::unique_ptr<IDatagramTransport> transport)
    : CNetLink(std::move(transport)) {
    // A port that cannot be opened is told by the socket, which keeps why.
    if (UsesOwnSocket()) (void)GetSocket().Open(-1);
}

void CNetClientLink::Connect(const CNetAddress& address, std::span<const uint8_t> loginData) {
    // Asking again for the address being tried leaves the link id and the resend schedule as they
    // are.
    if (m_state == kConnecting && m_serverAddress == address) return;
    m_serverAddress = address;
    // A random number fills the upper half and the clock's low 16 bits the lower: 0x1234 and a
    // tick count of 0x5678ABCD give 0x1234ABCD. Answers to an earlier attempt are then told apart
    // by their id.
    m_linkId = static_cast<uint32_t>(CrtRand()) << 16 | (platform::GetTickCount() & 0xFFFF);
    m_state = kConnecting;
    // Nothing is sent here; a timer of 0 makes the next Poll send the first login at once.
    m_resendTimer = 0;
    m_resendInterval = 0.1f;
    m_rejectReason = 0;
    m_disconnectReason = kDisconnectGoodbye;
    // The login data is copied because each repeated login sends it again.
    m_loginData.assign(loginData.begin(), loginData.end());
}

void CNetClientLink::Reset() {
    CNetLink::Reset();
    m_state = kIdle;
}

void CNetClientLink::OnConnected() {}

void CNetClientLink::SendLogin() {
    CDatagramBuilder datagram(kLinkLogin);
    // OnLogin reads these three values in this order, and the login data behind them goes to
    // Admit.
    datagram.PutU32(m_gameId).PutU32(m_linkId).PutU32(static_cast<uint32_t>(GetRateFor(m_serverAddress)));
    datagram.Append(m_loginData);
    (void)SendDatagram(
        m_serverAddress,
        datagram.Bytes()); // a datagram not sent is like one lost: the link resends or times out
}

int CNetClientLink::Poll(float dt) {
    AgeServers(dt);
    const int counter = CNetLink::Poll(dt);
    // Tested after the base poll, so an accept or rejection that has just been read stops the
    // resending.
    if (m_state == kConnecting && IsAlive()) {
        m_resendTimer -= dt;
        if (m_resendTimer <= 0) {
            // The interval doubles with each login. Starting at 0.1, logins go out at about 0,
            // 0.2, 0.6, 1.4 and 3.0 seconds; the interval is then 3.2, and when that has passed,
            // at about 6.2 seconds, the attempt fails.
            if (m_resendInterval > 3.0f) {
                LinkDiagnostic("Connection failed");
                platform::WriteWarningText("Connection to " + NetAddressToText(m_serverAddress) +
                                           " failed: the server did not answer");
                m_state = kIdle;
            } else {
                SendLogin();
                m_resendInterval *= 2;
                m_resendTimer = m_resendInterval;
            }
        }
    }
    return counter;
}

void CNetClientLink::OnAccepted(const CNetAddress& address, CByteCursor& cursor) {
    const uint32_t linkId = GetCursorValue<uint32_t>(cursor);
    if (address != m_serverAddress) {
        LinkDiagnostic("ERROR: Accepted msg received from unknown host ", address);
    } else if (linkId != m_linkId) {
        LinkDiagnostic("ERROR: Accepted msg received with wrong linkID");
    } else if (m_state != kConnecting) {
        // The server answers each repeated login, so a second accept can arrive when the session
        // already runs; it must not replace the peer.
        LinkDiagnostic("ERROR: Accept for already started session from ", address);
    } else {
        m_state = kActive;
        AddClient(m_serverAddress, m_linkId, GetRateFor(m_serverAddress));
        LinkDiagnostic("Start connection");
        // Called last, when the state is active and the server's peer exists, so an override can
        // use both.
        OnConnected();
    }
}

void CNetClientLink::OnRejected(const CNetAddress& address, CByteCursor& cursor) {
    const uint32_t linkId = GetCursorValue<uint32_t>(cursor);
    if (address != m_serverAddress) {
        LinkDiagnostic("ERROR: Rejected msg received from unknown host ", address);
    } else if (linkId != m_linkId) {
        LinkDiagnostic("ERROR: Rejected msg received with wrong linkID from ", address);
    } else if (m_state != kConnecting) {
        LinkDiagnostic("ERROR: Reject not during connecting from ", address);
    } else {
        // The reason is read only once address, link id and state fit, so a stray rejection
        // changes nothing.
        m_rejectReason = GetCursorValue<uint8_t>(cursor);
        m_state = kIdle;
        // A refusal the player can act on (another password, another server).
        platform::WriteWarningText("Connection to " + NetAddressToText(m_serverAddress) +
                                   " refused: " + std::string(RejectReasonText(m_rejectReason)));
    }
}

bool CNetClientLink::OnUpdate(const CNetAddress& address, CByteCursor& cursor) {
    // Updates count only between the accept and the loss of the connection; others are reported
    // and ignored.
    if (m_state != kActive) {
        LinkDiagnostic("ERROR: Normal update when not in active state");
        return false;
    }
    return CNetLink::OnUpdate(address, cursor);
}

void CNetClientLink::RemoveClient(PeerList::iterator entry) {
    // The base removes the entry first, so the test below sees whether the server's peer was the
    // last one.
    CNetLink::RemoveClient(entry);
    if (GetPeers().empty() && m_state != kIdle) {
        LinkDiagnostic("CONNECTION LOST server link is lost, entering idle");
        std::string text = "Connection to " + NetAddressToText(m_serverAddress) + " lost";
        // OnDisconnect and the damaged update limit set the reason before removing the peer. After
        // a timeout the value from Connect normally still stands, so the text ends at "lost"; a
        // kick adds ": kicked from the game".
        if (m_disconnectReason != kDisconnectGoodbye)
            text += ": " + std::string(DisconnectReasonText(m_disconnectReason));
        platform::WriteWarningText(text);
        m_state = kIdle;
    }
}
