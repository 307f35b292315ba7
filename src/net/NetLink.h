#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/ByteStream.h"
#include "net/LinkPacket.h"
#include "net/NetPeer.h"
#include "net/ServerBrowser.h"
#include "platform/Socket.h"

// The game's link id: the upper 24 bits name the game, the low 8 bits the protocol
// version. Logins need all 32 bits equal; server lists compare the upper 24.
constexpr uint32_t kGameLinkId = (0x5A4252u << 8) | 0x01;

// The link layer's one diagnostics sink (none by default); every line ends in a newline.
using LinkDiagnosticsSink = std::function<void(std::string_view)>;
void SetLinkDiagnostics(LinkDiagnosticsSink sink);
void LinkDiagnostic(std::string_view text);
void LinkDiagnostic(std::string_view text, const CNetAddress& address);
// The link being polled and the peer being read or ticked, or null.
CNetLink* GetCurrentLink();
CNetPeer* GetCurrentPeer();

// Why a link ends a session: an optional byte after the disconnect datagram's link id.
// A disconnect without it is a plain goodbye; 1 to 3 match the login reject reasons.
enum EDisconnectReason : uint8_t {
    kDisconnectGoodbye = 0,
    kDisconnectFull = 1,
    kDisconnectBanned = 2,
    kDisconnectKicked = 4,
    kDisconnectDamagedUpdates = 5,
};
// A short text for a disconnect reason, as printed on standard error.
std::string_view DisconnectReasonText(uint8_t reason);
// A short text for a login reject reason (1 full, 2 banned, 3 wrong password).
std::string_view RejectReasonText(uint8_t reason);

enum ELinkEvent : int { kLinkObjectCreated = 0, kLinkObjectUpdated = 1, kLinkObjectRemoved = 2 };
using LinkHandler = std::function<void(CNetLink& link, CGameLinkPacket* object)>;

// One UDP endpoint of the link protocol: its peers, its link-object kinds and
// handlers, and the dispatch of every received datagram by kind. Links follow the
// owning rule of shared objects: when the owner lets go while others still hold the
// link, it shuts down and turns dead, the one test every holder makes.
class CNetLink : public CSharedObject {
public:
    using PeerList = std::list<COwningPtr<CNetPeer>>;

    // Datagrams go through the given transport, or the link's own socket when none.
    explicit CNetLink(std::unique_ptr<IDatagramTransport> transport = nullptr);
    ~CNetLink() override;

    // Shuts down: says goodbye to every peer, drops them and closes the socket.
    void Reset() override;
    // A link owns its socket: a second owner gets a new link that sends and receives nothing.
    CSharedObject* Clone() const override;
    bool IsAlive() const { return !IsDead(); }

    virtual void RemoveClient(PeerList::iterator entry);
    virtual bool OnUpdate(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnGetInfo(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnLogin(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnDisconnect(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnInfo(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnAccepted(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnRejected(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnMaster(const CNetAddress& address, CByteCursor& cursor);
    virtual void OnClientLost(CNetPeer* peer);
    virtual void OnClientDisconnected(CNetPeer* peer);
    virtual void CollectPeerObjects(std::vector<SLinkObjectRef>& list);
    // Receives, dispatches and ticks the peers; returns the raised poll counter.
    virtual int Poll(float dt);

    void AddClient(const CNetAddress& address, uint32_t linkId, int rate);
    [[nodiscard]] PeerList::iterator FindPeer(const CNetAddress& address);
    int GetRateFor(const CNetAddress& address) const;
    [[nodiscard]] bool SendDatagram(const CNetAddress& address, std::span<const uint8_t> bytes);
    void SendDisconnect(const CNetAddress& address, uint32_t linkId, uint8_t reason = kDisconnectGoodbye);

    void RegisterHandler(int event, int kind, LinkHandler handler);
    // Registers the handler for the kind of class T.
    template <class T> void RegisterClassHandler(int event, LinkHandler handler) {
        CCountedPtr<CGameLinkPacket> sample(new T);
        const int kind = m_kinds.KindOf(*sample.Get());
        RegisterHandler(event, kind < 0 ? 255 : kind, std::move(handler));
    }
    void CallHandlers(int event, uint8_t kind, CGameLinkPacket* object);
    CLinkKindRegistry& GetKinds() { return m_kinds; }
    // A kind's reliable flag; every kind starts unreliable.
    void SetReliable(uint8_t kind, bool reliable) { m_reliable[kind] = reliable ? 1 : 0; }
    bool IsReliable(uint8_t kind) const { return (m_reliable[kind] & 1) != 0; }

    uint32_t GetGameId() const { return m_gameId; }
    void SetGameId(uint32_t gameId) { m_gameId = gameId; }
    int GetTimeout() const { return m_timeout; }
    int GetMaxResendInterval() const { return m_maxResendInterval; }
    int GetNumberReusePeriod() const { return m_numberReusePeriod; }
    double GetClock() const { return m_clock; }
    PeerList& GetPeers() { return m_peers; }
    const PeerList& GetPeers() const { return m_peers; }
    CNetSocket& GetSocket() { return m_socket; }
    // Where the link's datagrams leave from, as the system reports it (port 0 when unbound).
    CNetAddress GetLocalAddress() const;
    // Datagrams shorter than their kind's header, ignored unread.
    uint32_t GetShortDatagramCount() const { return m_shortDatagrams; }
    // A peer is dropped when this many of its update datagrams fail to read within the
    // window (link seconds); fewer are ignored, so one damaged or forged datagram costs
    // the datagram and not the session.
    static constexpr int kDamagedUpdateLimit = 5;
    static constexpr double kDamagedUpdateWindow = 10;
    // Update datagrams of that peer that failed to read and were ignored.
    uint32_t GetDamagedUpdateCount(const CNetAddress& address) const;

protected:
    bool UsesOwnSocket() const { return !m_injected; }

    uint32_t m_gameId = 0;
    // The reason byte of the disconnect being handled (goodbye when it had none).
    uint8_t m_disconnectReason = kDisconnectGoodbye;

private:
    // Damaged update datagrams of one peer: their link times within the window, and
    // whether standard error was told of them.
    struct SDamagedUpdates {
        CNetAddress address;
        std::vector<double> times;
        uint32_t total = 0;
        bool reported = false;
    };

    void Dispatch(const CNetAddress& address, std::span<const uint8_t> datagram);
    void DisconnectAll();
    // Counts a damaged update of the peer; true when the peer is to be dropped.
    bool CountDamagedUpdate(const CNetAddress& address);

    int m_timeout = 60;
    int m_maxResendInterval = 5;
    int m_numberReusePeriod = 75;
    int m_pollCounter = 1;
    double m_clock = 0;
    PeerList m_peers;
    CLinkKindRegistry m_kinds;
    CNetSocket m_socket;
    std::unique_ptr<IDatagramTransport> m_injected;
    IDatagramTransport* m_transport = nullptr;
    std::array<uint8_t, 256> m_reliable{};
    std::array<std::array<std::vector<LinkHandler>, 256>, 3> m_handlers;
    uint32_t m_shortDatagrams = 0;
    std::vector<SDamagedUpdates> m_damagedUpdates;
};

// The hosting end: admits clients through a login and accept handshake.
class CNetServerLink : public CNetLink {
public:
    struct SAcceptRecord {
        CNetAddress address;
        uint32_t linkId = 0;
        int rate = 0;
        float age = 0;
    };
    // A login that is accepted but never followed by an update is forgotten after
    // kAcceptLifetime seconds (a real client sends its first update within a send
    // interval of being accepted, and its last login leaves 3 s after its first). At most
    // kMaxAcceptsPerHost records wait for one IPv4 address and kMaxAccepts in all; a new
    // login beyond either bound replaces the oldest record, so a burst of forged logins
    // cannot keep a real one out.
    static constexpr float kAcceptLifetime = 8;
    static constexpr size_t kMaxAcceptsPerHost = 4;
    static constexpr size_t kMaxAccepts = 32;
    // A peer is made by the first update that reads whole. One whose player has not
    // logged in kLoginLifetime seconds later is dropped (a real client logs in with its
    // first updates; the time leaves room for a lost one to be sent again). Peers not
    // yet logged in are bounded like accept records: a new one beyond kMaxAcceptsPerHost
    // for one IPv4 address or kMaxAccepts in all replaces the oldest.
    static constexpr float kLoginLifetime = 10;

    // Without a transport the link's socket is opened on the game port.
    explicit CNetServerLink(std::unique_ptr<IDatagramTransport> transport = nullptr);
    void Reset() override;

    // The information object answered to a get info, or null (count 0 when made).
    virtual CGameLinkPacket* GetInfo();
    // Whether a login (cursor at its login data) is admitted; reason byte when not.
    virtual bool Admit(const CNetAddress& address, CByteCursor& loginData, uint8_t& reason);
    // Whether the peer's player has logged in; a link without players of its own takes
    // every peer as logged in.
    virtual bool HasLoggedIn(const CNetPeer* peer) const;

    bool OnUpdate(const CNetAddress& address, CByteCursor& cursor) override;
    void OnGetInfo(const CNetAddress& address, CByteCursor& cursor) override;
    void OnLogin(const CNetAddress& address, CByteCursor& cursor) override;
    int Poll(float dt) override;

    void AnswerGetInfo(const CNetAddress& address, float echoedTime);
    const std::vector<SAcceptRecord>& GetAcceptRecords() const { return m_accepts; }
    [[nodiscard]] const SAcceptRecord* FindAcceptRecord(const CNetAddress& address) const;
    void DropAcceptRecord(const CNetAddress& address);

private:
    // Makes room for one more accept record from the address.
    void BoundAcceptRecords(const CNetAddress& address);
    // Makes room for one more peer not yet logged in from the address.
    void BoundPendingPeers(const CNetAddress& address);
    // Drops the peers whose player did not log in within their time.
    void ExpirePendingPeers();
    // Tells standard error, once per host (or once for all with no host), that the
    // oldest unfinished logins were forgotten.
    void TellCrowded(const CNetAddress& crowded);

    std::vector<SAcceptRecord> m_accepts;
    // Hosts whose logins were cut short, told once on standard error (bounded list).
    std::vector<CNetAddress> m_crowdedHosts;
};

// The joining end: connects to one server, repeating the login until it is answered,
// and finds servers: broadcasts on the local network, the address book one by one,
// and the servers a master list names.
class CNetClientLink : public CNetLink {
public:
    enum EState : int { kIdle = 0, kConnecting = 1, kActive = 2 };
    using ServerList = std::list<COwningPtr<CNetServerInfo>>;
    static constexpr float kLocalServerLifetime = 20;
    static constexpr float kNeverExpires = 1e38f;

    explicit CNetClientLink(std::unique_ptr<IDatagramTransport> transport = nullptr);
    void Reset() override;

    void Connect(const CNetAddress& address, std::span<const uint8_t> loginData);
    virtual void OnConnected();
    // A new information object for an answer (count 0); the base link makes none.
    [[nodiscard]] virtual CNetServerInfo* CreateInfo() { return nullptr; }

    // One step of asking servers; the connect screen calls it repeatedly.
    void RequestInfos();
    void SetExtraAddress(const CNetAddress& address);
    // Replaces the book and lists its servers that are not listed yet.
    void SetAddressBook(const CNetAddressBook& book);
    const CNetAddressBook& GetAddressBook() const { return m_addressBook; }
    void AddToAddressBook(const CNetAddress& address);
    void RemoveFromAddressBook(const CNetAddress& address);
    // A server of the master list (count 0 or held by the caller); asked at the next step.
    void AddListedServer(CNetServerInfo* info);
    // The listed server at the index, or null.
    CNetServerInfo* GetServerInfo(size_t index);
    size_t GetServerCount() const { return m_servers.size(); }
    void OnInfo(const CNetAddress& address, CByteCursor& cursor) override;

    void RemoveClient(PeerList::iterator entry) override;
    bool OnUpdate(const CNetAddress& address, CByteCursor& cursor) override;
    void OnAccepted(const CNetAddress& address, CByteCursor& cursor) override;
    void OnRejected(const CNetAddress& address, CByteCursor& cursor) override;
    int Poll(float dt) override;

    int GetState() const { return m_state; }
    uint8_t GetRejectReason() const { return m_rejectReason; }
    // Why the last session ended (EDisconnectReason): the server's disconnect reason, or
    // damaged updates when this side dropped the server; cleared by a connect.
    uint8_t GetDisconnectReason() const { return m_disconnectReason; }
    uint32_t GetLinkId() const { return m_linkId; }
    const CNetAddress& GetServerAddress() const { return m_serverAddress; }

private:
    void SendLogin();
    void AgeServers(float dt);
    bool IsInAddressBook(const CNetAddress& address) const;
    [[nodiscard]] const CNetAddressBook::SEntry* FindBookEntry(const CNetAddress& address) const;
    [[nodiscard]] ServerList::iterator FindListed(const CNetAddress& address);
    static std::vector<uint8_t> WriteInfoBytes(const CNetServerInfo& info);

    CNetAddress m_serverAddress;
    std::vector<uint8_t> m_loginData;
    uint32_t m_linkId = 0;
    int m_state = kIdle;
    uint8_t m_rejectReason = 0;
    float m_resendTimer = 0;
    float m_resendInterval = 0;

    ServerList m_servers;
    CNetAddressBook m_addressBook;
    std::vector<CNetAddress> m_pending;
    CNetAddress m_extraAddress;
    uint32_t m_nextBookIndex = 0;
};
