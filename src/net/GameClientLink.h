#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/GamePackets.h"
#include "net/NetLink.h"

class CParty;
struct SClientExchangeState;
struct SExchangeSnapshot;

// A player's side of a network game: tells the host who this player is (the join
// packet), keeps the copies of what the host shares, sends chat lines and commands.
// One per process taking part (GetGameClientLink); the host's own client is one too.
class CGameClientLink : public CNetClientLink {
public:
    // Chat lines and commands stay listed this long, so one surviving datagram carries them.
    static constexpr float kTimedPacketSeconds = 60;
    using PacketList = std::list<CCountedPtr<CGameLinkPacket>>;

    // Without a transport the socket is opened without a fixed port.
    explicit CGameClientLink(std::unique_ptr<IDatagramTransport> transport = nullptr);
    ~CGameClientLink() override;
    void Reset() override;

    void CollectPeerObjects(std::vector<SLinkObjectRef>& list) override;
    int Poll(float dt) override;
    void OnConnected() override;
    [[nodiscard]] CNetServerInfo* CreateInfo() override { return new CServerInfo; }

    // Lists the packet (count 0) for the host for that long.
    void SendTimedPacket(CGameLinkPacket* packet, float seconds);
    void SendPlayerCommand(int32_t code, std::string_view text);
    void SendChat(std::string_view line);

    CJoinPacket* GetJoinPacket() const { return m_join.Get(); }
    const std::list<CCountedPtr<CPlayerInfoPacket>>& GetPlayers() const { return m_players; }
    const std::list<CCountedPtr<CLogLinePacket>>& GetLogLines() const { return m_logLines; }
    CZoneInfoPacket* GetZone() const { return m_zone.Get(); }
    COwnPlayerPacket* GetOwnPlayer() const { return m_ownPlayer.Get(); }
    // This player's info as the host shares it, or null.
    CPlayerInfoPacket* GetOwnPlayerInfo() const;
    CQuestPacket* GetCurrentQuest() const { return m_currentQuest.Get(); }
    const std::list<CCountedPtr<CQuestOptionPacket>>& GetQuestOptions() const { return m_questOptions; }
    size_t GetTimedPacketCount() const { return m_timed.size(); }
    // The host's shared variables with their sequence numbers.
    const std::list<CCountedPtr<CVariablePacket>>& GetVariables() const { return m_variables; }
    // Keeps a variable record, as its arrival from the host does.
    void AddVariable(CVariablePacket* packet) { m_variables.emplace_back(packet); }
    // The briefings the host has this player's variables set for.
    const std::vector<std::string>& GetBriefingNames() const { return m_briefingNames; }
    void SetBriefingNames(std::vector<std::string> names) { m_briefingNames = std::move(names); }
    int32_t GetMapGroup() const { return m_mapGroup; }
    // The master server's list answer (MasterServer.cpp): lists its games; how much of it arrived.
    size_t ReadMasterList(std::span<const uint8_t> answer);
    float GetMasterListProgress(std::span<const uint8_t> answer) const;
    void SetMapGroup(int32_t group) { m_mapGroup = group; }

    // ---- Network quests (GameLinkQuests.cpp) ----
    // The game flow's network mode in which party orders apply.
    static constexpr int32_t kPartyOrderMode = 3;
    const std::list<CCountedPtr<CFileInfoPacket>>& GetFiles() const { return m_files; }
    const std::list<CCountedPtr<CFileChunkPacket>>& GetChunks() const { return m_chunks; }
    const std::list<COwningPtr<CFileRequestPacket>>& GetFileRequests() const { return m_fileRequests; }
    const std::list<CCountedPtr<CPartyOrderPacket>>& GetPartyOrders() const { return m_partyOrders; }
    // Applies the waiting orders to player 0 of the server world, in arrival order.
    void ApplyPartyOrders();
    // Exchange of items with another player (defined in ItemExchange.cpp). The
    // exchange screen fills the own side and calls these; the partner side shows
    // the partner's current offer.
    void OpenExchange(CPlayerInfoPacket* partner);
    // Rebuilds the own offer from the own side; unchanged items keep their packets.
    void UpdateOffer();
    [[nodiscard]] CExchangeOfferPacket* FindPartnerOffer() const;
    // Accepts the partner's current offer; the snapshot of this acceptance, or null
    // without a partner offer.
    const SExchangeSnapshot* AcceptOffer(const CParty& party);
    void WithdrawAcceptance();
    void CloseExchange();
    void RebuildPartnerParty();
    CParty& GetOwnSide() const;
    CParty& GetPartnerSide() const;
    CExchangeOfferPacket* GetOwnOffer() const;
    CExchangePacket* GetCurrentExchange() const;
    const std::list<CCountedPtr<CExchangeOfferPacket>>& GetReceivedOffers() const;
    const std::list<std::unique_ptr<SExchangeSnapshot>>& GetSnapshots() const;

private:
    struct STimedPacket {
        float secondsLeft = 0;
        COwningPtr<CGameLinkPacket> packet;
    };
    using ChunkList = std::list<CCountedPtr<CFileChunkPacket>>;
    // An announced file this link asks for or holds chunks of, with its held chunks by
    // index: an arriving chunk is checked at once, and the file is whole when the count
    // of distinct indices reaches its chunk count.
    struct SIncomingFile {
        CCountedPtr<CFileInfoPacket> file;
        bool requested = false;
        std::unordered_map<int16_t, ChunkList::iterator> chunks;
    };
    // The file and index a held chunk was counted under.
    struct SHeldChunk {
        const CFileInfoPacket* file = nullptr;
        int16_t index = 0;
    };

    void ClearGameState();
    void RegisterQuestHandlers();
    void OnQuestOptionCreated(CQuestOptionPacket* option);
    void OnQuestOptionRemoved(CQuestOptionPacket* option);
    void OnQuestCreated(CQuestPacket* quest);
    void OnVariableChanged(CVariablePacket* variable, bool removed);
    void OnFileInfoCreated(CFileInfoPacket* file);
    void OnFileInfoRemoved(CFileInfoPacket* file);
    void OnFileChunkCreated(CFileChunkPacket* chunk);
    void OnFileChunkRemoved(CFileChunkPacket* chunk);
    // The chunks of a file are all here: it goes to the maps folder in index order.
    void CompleteFile(CFileInfoPacket* file);
    void DropFileRequests(const CFileInfoPacket* file);
    // Party orders apply once the game flow plays a network zone with player 0 in the world.
    bool CanApplyPartyOrders() const;
    void RegisterExchangeHandlers();
    void CollectExchangeObjects(std::vector<SLinkObjectRef>& list);
    void ClearExchangeState();
    void OnOfferReceived(CExchangeOfferPacket* offer);
    void OnOfferChanged(CExchangeOfferPacket* offer);
    void OnOfferDropped(CExchangeOfferPacket* offer);
    void OnItemStreamChanged(CStreamPacket* packet);
    void OnExchangeOpened(CExchangePacket* exchange);
    void OnExchangeCompleted(CExchangePacket* exchange);
    void OnExchangeClosed(CExchangePacket* exchange);
    void EndExchange();

    std::list<CCountedPtr<CPlayerInfoPacket>> m_players;
    std::list<CCountedPtr<CLogLinePacket>> m_logLines;
    CCountedPtr<CZoneInfoPacket> m_zone;
    CCountedPtr<COwnPlayerPacket> m_ownPlayer;
    CCountedPtr<CQuestPacket> m_currentQuest;
    std::list<CCountedPtr<CQuestOptionPacket>> m_questOptions;
    std::list<CCountedPtr<CVariablePacket>> m_variables;
    std::list<CCountedPtr<CFileInfoPacket>> m_files;
    ChunkList m_chunks;
    std::list<COwningPtr<CFileRequestPacket>> m_fileRequests;
    std::unordered_map<const CFileInfoPacket*, SIncomingFile> m_incomingFiles;
    std::unordered_map<const CFileChunkPacket*, SHeldChunk> m_heldChunks;
    std::list<CCountedPtr<CPartyOrderPacket>> m_partyOrders;
    std::vector<std::string> m_briefingNames;
    COwningPtr<CJoinPacket> m_join;
    std::list<STimedPacket> m_timed;
    int32_t m_mapGroup = 0;
    std::unique_ptr<SClientExchangeState> m_exchangeState;
};

// The process's game client link, or null; setting one releases the previous one.
CGameClientLink* GetGameClientLink();
void SetGameClientLink(CGameClientLink* link);
// The process's game client link while it is alive; null when there is none or it died.
CGameClientLink* GetLiveGameClientLink();
