#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/GamePackets.h"
#include "net/ItemExchange.h"
#include "net/NetLink.h"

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
    bool Admit(const CNetAddress& address, CByteCursor& loginData, uint8_t& reason) override;

    // At most 20 characters, kept without a terminator when there are 20.
    void SetPassword(std::string_view text);
    void SetMasterRegistration(bool on) { m_registrationOn = on; }
    bool IsMasterRegistrationOn() const { return m_registrationOn; }
    void SetServerName(std::string_view name) { m_serverName = name.empty() ? "Server" : std::string(name); }
    void SetPlayerLimit(int32_t limit) { m_playerLimit = limit; }
    int32_t GetMapGroup() const { return m_mapGroup; }
    // The zone every player sees; an empty name drops it.
    void SetZone(std::string_view zone, std::string_view title);
    CZoneInfoPacket* GetZone() const { return m_zone.Get(); }
    // The quest choices offered to the host; filled with the network services.
    void RebuildQuestOptions() {}
    // Least forms until files and quests travel between processes: each call is
    // recorded. A file is published once per name.
    void PublishFile(std::string_view name, std::span<const uint8_t> bytes);
    // True when the quest is the current one.
    bool OfferQuestCompletion(std::string_view quest);
    CQuestPacket* GetCurrentQuest() const { return m_currentQuest.Get(); }
    // The quest the game plays now; an empty name drops it.
    void SetCurrentQuest(std::string_view quest);
    struct SPublishedFile {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<SPublishedFile>& GetPublishedFiles() const { return m_publishedFiles; }
    const std::vector<std::string>& GetOfferedCompletions() const { return m_offeredCompletions; }

    bool IsPeerReady(const CNetPeer* peer) const;
    bool IsHostPeer(const CNetPeer* peer) const;
    int32_t GetHostHeroKey() const;
    CPlayerInfoPacket* FindPlayerByHeroKey(int32_t key) const;
    CNetPeer* FindGuestPeerByName(std::string_view prefix) const;
    CNetPeer* FindPeerByPlayerNumber(int32_t number) const;
    // The player info of the peer's own-player record, when it is live.
    CPlayerInfoPacket* FindPlayerOfPeer(const CNetPeer* peer) const;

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

    // Game-wide variables of every player: 0 when absent.
    float GetVariable(std::string_view name) const;
    // A non-zero value is stored with a new sequence number; 0 removes the variable.
    void SetVariable(std::string_view name, float value);
    // Stores the value only when it is greater than the stored one.
    void RaiseVariable(std::string_view name, float value);
    void DeleteVariable(std::string_view name);
    uint32_t GetSequence() const { return m_sequence; }

    // Exchanges of items between players (defined in ItemExchange.cpp): the host
    // pairs two players' offers and declares the exchange done when each accepted
    // the other's current offer.
    void OnOfferCreated(CExchangeOfferPacket* offer);
    void OnOfferUpdated(CExchangeOfferPacket* offer);
    void OnOfferRemoved(CExchangeOfferPacket* offer);
    void OnStreamChanged(CStreamPacket* packet);
    // The listed offer whose owner is the offer's partner and whose partner is its owner.
    CExchangeOfferPacket* FindMatchingOffer(const CExchangeOfferPacket* offer) const;
    // The exchange joining the two offers in either order, or null.
    CExchangePacket* FindExchange(const CExchangeOfferPacket* a, const CExchangeOfferPacket* b) const;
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
    COwnPlayerPacket* FindOwnRecord(const CNetPeer* peer) const;
    // The joining peer is this process's own client link.
    bool IsOwnClientPeer(const CNetPeer* peer) const;
    void RemovePeer(CNetPeer* peer, int message);
    void RegisterExchangeHandlers();
    void CollectExchangeObjects(CPlayerInfoPacket* player, std::vector<SLinkObjectRef>& list) const;
    void AgeFinishedExchanges(float seconds);
    void ClearExchanges();
    std::list<SHostOffer>::iterator FindListedOffer(const CExchangeOfferPacket* offer);

    struct SVariable {
        float value = 0;
        uint32_t sequence = 0;
    };

    bool m_registrationOn = false;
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
    uint32_t m_sequence = 0;
    std::unordered_map<std::string, SVariable> m_variables;
    std::vector<SPublishedFile> m_publishedFiles;
    std::vector<std::string> m_offeredCompletions;
    std::list<SHostOffer> m_offers;
    std::list<CCountedPtr<CExchangePacket>> m_exchanges;
    std::list<SFinishedExchange> m_finishedExchanges;
};

// The process's game server link, or null; setting one releases the previous one.
CGameServerLink* GetGameServerLink();
void SetGameServerLink(CGameServerLink* link);
