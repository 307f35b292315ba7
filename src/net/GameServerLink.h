#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/GamePackets.h"
#include "net/ItemExchange.h"
#include "net/NetLink.h"

struct CBriefingRecord;

// The host's side of a network game: admission, the players and their records, the
// message log, chat, host commands, kicking and banning, and the answer to
// information requests. One per hosting process (GetGameServerLink).
class CGameServerLink : public CNetServerLink {
public:
    static constexpr size_t kMaxLogLines = 50;
    static constexpr size_t kPasswordSize = 20;
    enum ECommand : int32_t {
        kCommandZone = 0,
        kCommandQuest = 1,
        kCommandKickName = 2,
        kCommandBanName = 3,
        kCommandKickNumber = 4,
        kCommandBanNumber = 5,
    };
    // System message types of the log.
    enum EMessage : int {
        kMessageConnected = 0,
        kMessageDisconnected = 1,
        kMessageKicked = 2,
        kMessageBanned = 3,
        kMessageLostConnection = 4,
        kMessageTradeRequested = 10,
        kMessageTradeCanceled = 11,
        kMessageGamePaused = 12,
    };

    // Without a transport the socket is opened on the game port.
    explicit CGameServerLink(int32_t mapGroup = 0, std::unique_ptr<IDatagramTransport> transport = nullptr);
    ~CGameServerLink() override;
    void Reset() override;

    int Poll(float dt) override;
    void OnClientLost(CNetPeer* peer) override;
    void OnClientDisconnected(CNetPeer* peer) override;
    void CollectPeerObjects(std::vector<SLinkObjectRef>& list) override;
    CGameLinkPacket* GetInfo() override;
    // Unfinished logins hold no place: only peers whose player has logged in count
    // against the limit, at the login, at its first update and at its player's join (a
    // join beyond the limit is told the game is full and dropped).
    bool Admit(const CNetAddress& address, CByteCursor& loginData, uint8_t& reason) override;
    bool OnUpdate(const CNetAddress& address, CByteCursor& cursor) override;
    bool HasLoggedIn(const CNetPeer* peer) const override;
    // Peers whose player has logged in.
    int64_t CountPlayerPeers() const;

    // At most 20 characters, kept without a terminator when there are 20.
    void SetPassword(std::string_view text);
    // Master-server registration (MasterServer.cpp): switching on takes the master
    // address from the "Master Server Name" setting.
    void SetMasterRegistration(bool on);
    bool IsMasterRegistrationOn() const { return m_registrationOn; }
    void SetMasterTag(uint32_t tag) { m_masterTag = tag; }
    uint32_t GetMasterId() const { return m_masterId; }
    const CNetAddress& GetMasterAddress() const { return m_masterAddress; }
    void SendMasterRecord();
    void OnMaster(const CNetAddress& address, CByteCursor& cursor) override;
    void SetServerName(std::string_view name) { m_serverName = name.empty() ? "Server" : std::string(name); }
    void SetPlayerLimit(int32_t limit) { m_playerLimit = limit; }
    int32_t GetMapGroup() const { return m_mapGroup; }
    // The zone every player sees; an empty name drops it.
    void SetZone(std::string_view zone, std::string_view title);
    CZoneInfoPacket* GetZone() const { return m_zone.Get(); }

    // ---- Network quests (GameLinkQuests.cpp) ----
    // Party orders and the chunks of a file: sizes in bytes and the seconds an order stays listed.
    static constexpr size_t kChunkBytes = 64;
    static constexpr size_t kMaxFileChunks = 32767;
    static constexpr float kPartyOrderSeconds = 60;
    enum EPartyOrder : int32_t {
        kOrderExperience = 0,
        kOrderMoney = 1,
        kOrderGiveItem = 2,
        kOrderRemoveItem = 3,
        kOrderRemoveQuestItems = 4,
    };
    // A take option for every quest the game flow offers this game, publishing each set file.
    void RebuildQuestOptions();
    // Commands of the host player: the option texts without their "_1", "_2", "_3".
    void TakeQuest(std::string_view quest);
    void CancelQuest();
    void CompleteQuest(std::string_view quest);
    // The game flow reports the current quest fulfilled: only the complete option stays.
    bool OfferQuestCompletion(std::string_view quest);
    void GrantQuestItems(const CBriefingRecord& briefing, bool removeQuestItems);
    CQuestPacket* GetCurrentQuest() const { return m_currentQuest.Get(); }
    const std::string& GetCurrentQuestName() const { return m_currentQuestName; }
    // The quest the game plays now, as a take would set it; an empty name drops it.
    void SetCurrentQuest(std::string_view quest);
    const std::list<COwningPtr<CQuestOptionPacket>>& GetQuestOptions() const { return m_questOptions; }
    void ClearQuestOptions() { m_questOptions.clear(); }
    // The announced file of that name (made from the bytes once); null when the bytes
    // need more chunks than a chunk index can count.
    CFileInfoPacket* PublishFile(std::string_view name, std::span<const uint8_t> bytes);
    const std::list<COwningPtr<CFileInfoPacket>>& GetFiles() const { return m_files; }
    const std::list<CCountedPtr<CFileRequestPacket>>& GetFileRequests() const { return m_fileRequests; }
    void ClearFiles() { m_files.clear(); }
    // Lists the order for that peer alone for kPartyOrderSeconds.
    void SendPartyOrder(CNetPeer* peer, int32_t code, uint32_t value, std::string_view text);
    size_t GetPartyOrderCount() const { return m_partyOrders.size(); }

    bool IsPeerReady(const CNetPeer* peer) const;
    // Sets the state of every connected peer's player, which its client sees.
    void SwitchPeersToState(int32_t state);
    bool IsHostPeer(const CNetPeer* peer) const;
    int32_t GetHostHeroKey() const;
    [[nodiscard]] CPlayerInfoPacket* FindPlayerByHeroKey(int32_t key) const;
    [[nodiscard]] CNetPeer* FindGuestPeerByName(std::string_view prefix) const;
    [[nodiscard]] CNetPeer* FindPeerByPlayerNumber(int32_t number) const;
    // The player info of the peer's own-player record, when it is live.
    [[nodiscard]] CPlayerInfoPacket* FindPlayerOfPeer(const CNetPeer* peer) const;

    void PostLogLine(std::string_view text, CPlayerInfoPacket* recipient);
    void PostSystemMessage(int type, std::string_view argument, CPlayerInfoPacket* recipient);
    void NotifyGuests(int type, std::string_view argument);
    void KickPeer(CNetPeer* peer);
    void BanPeer(CNetPeer* peer);

    const std::list<COwningPtr<CPlayerInfoPacket>>& GetPlayers() const { return m_players; }
    // Adds a player info the link owns, as a join would (for hosts without clients).
    CPlayerInfoPacket* AddPlayer(std::string_view name, int32_t heroKey, bool host);
    const std::list<COwningPtr<CLogLinePacket>>& GetLogLines() const { return m_logLines; }
    const std::vector<CNetAddress>& GetBanList() const { return m_banList; }

    // Game-wide variables every player sees; a variable of value 0 does not exist.
    // Every change takes the next serial of the process-wide counter.
    float GetVariable(std::string_view name) const;
    // A non-zero value is stored with a new serial; 0 removes the variable.
    void SetVariable(std::string_view name, float value);
    // Stores the larger of the old value and the given one, with a new serial.
    void RaiseVariable(std::string_view name, float value);
    void RemoveVariable(std::string_view name);
    void DeleteVariable(std::string_view name) { RemoveVariable(name); }
    [[nodiscard]] CVariablePacket* FindVariable(std::string_view name) const;
    // The variable of that name, appended with value 0 and serial 0 when missing.
    CVariablePacket* GetOrCreateVariable(std::string_view name);
    const std::list<COwningPtr<CVariablePacket>>& GetVariables() const { return m_variables; }
    // The serial the next change takes.
    static int32_t GetSequence();

    // Exchanges of items between players (defined in ItemExchange.cpp): the host
    // pairs two players' offers and declares the exchange done when each accepted
    // the other's current offer.
    void OnOfferCreated(CExchangeOfferPacket* offer);
    void OnOfferUpdated(CExchangeOfferPacket* offer);
    void OnOfferRemoved(CExchangeOfferPacket* offer);
    void OnStreamChanged(CStreamPacket* packet);
    // The listed offer whose owner is the offer's partner and whose partner is its owner.
    [[nodiscard]] CExchangeOfferPacket* FindMatchingOffer(const CExchangeOfferPacket* offer) const;
    // The exchange joining the two offers in either order, or null.
    [[nodiscard]] CExchangePacket* FindExchange(const CExchangeOfferPacket* a,
                                                const CExchangeOfferPacket* b) const;
    const std::list<SHostOffer>& GetOffers() const { return m_offers; }
    const std::list<CCountedPtr<CExchangePacket>>& GetExchanges() const { return m_exchanges; }
    const std::list<SFinishedExchange>& GetFinishedExchanges() const { return m_finishedExchanges; }

private:
    void OnJoinCreated(CJoinPacket* join);
    void OnJoinUpdated(CJoinPacket* join);
    void OnJoinRemoved(CJoinPacket* join);
    void OnChat(CChatPacket* chat);
    void OnCommand(CCommandPacket* command);
    // Copies the reported hero key unless another player's info holds it.
    void TakeHeroKey(CPlayerInfoPacket* info, int32_t key) const;
    [[nodiscard]] COwnPlayerPacket* FindOwnRecord(const CNetPeer* peer) const;
    // The joining peer is this process's own client link.
    bool IsOwnClientPeer(const CNetPeer* peer) const;
    void RemovePeer(CNetPeer* peer, int message);
    // Tells the peers whose join found the game full so, and drops them.
    void DropRefusedPeers();
    void RegisterQuestHandlers();
    void OnFileRequestCreated(CFileRequestPacket* request);
    void OnFileRequestRemoved(CFileRequestPacket* request);
    // Files, requested chunks and party orders the current peer sees.
    void CollectQuestObjects(CNetPeer* peer, std::vector<SLinkObjectRef>& list);
    void AgePartyOrders(float seconds);
    // Clears the options, variables and announced files and builds fresh options.
    void ResetQuestState();
    void RegisterExchangeHandlers();
    void CollectExchangeObjects(CPlayerInfoPacket* player, std::vector<SLinkObjectRef>& list) const;
    void AgeFinishedExchanges(float seconds);
    void ClearExchanges();
    [[nodiscard]] std::list<SHostOffer>::iterator FindListedOffer(const CExchangeOfferPacket* offer);

    struct STimedOrder {
        float secondsLeft = 0;
        COwningPtr<CPartyOrderPacket> order;
    };

    void PollMasterRegistration(float dt);

    bool m_registrationOn = false;
    float m_masterTimer = 0;
    CNetAddress m_masterAddress;
    uint32_t m_masterId = 0;
    uint32_t m_masterTag = 0;
    int32_t m_logCounter = 0;
    std::list<COwningPtr<CPlayerInfoPacket>> m_players;
    std::list<COwningPtr<CLogLinePacket>> m_logLines;
    COwningPtr<CZoneInfoPacket> m_zone;
    std::list<COwningPtr<COwnPlayerPacket>> m_ownPlayers;
    COwningPtr<CQuestPacket> m_currentQuest;
    std::list<COwningPtr<CQuestOptionPacket>> m_questOptions;
    std::vector<CNetAddress> m_banList;
    std::string m_serverName = "Server";
    int32_t m_playerLimit = 8;
    int32_t m_mapGroup = 0;
    std::array<uint8_t, kPasswordSize> m_password{};
    std::string m_currentQuestName;
    std::list<COwningPtr<CVariablePacket>> m_variables;
    std::list<COwningPtr<CFileInfoPacket>> m_files;
    std::list<CCountedPtr<CFileRequestPacket>> m_fileRequests;
    std::list<STimedOrder> m_partyOrders;
    std::list<SHostOffer> m_offers;
    std::list<CCountedPtr<CExchangePacket>> m_exchanges;
    std::list<SFinishedExchange> m_finishedExchanges;
    // Joined while the game was full; dropped once their update is read.
    std::vector<CCountedPtr<CNetPeer>> m_refusedPeers;
};

// The process's game server link, or null; setting one releases the previous one.
CGameServerLink* GetGameServerLink();
void SetGameServerLink(CGameServerLink* link);
// The process's game server link while it is alive; null when there is none or it died.
CGameServerLink* GetLiveGameServerLink();
