#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/ByteStream.h"
#include "net/LinkPacket.h"
#include "platform/Socket.h"

class CNetLink;

// Datagram kinds of the link protocol (the first byte of every datagram).
enum ELinkDatagram : uint8_t {
    kLinkUpdate = 0,
    kLinkDisconnect = 1,
    kLinkGetInfo = 3,
    kLinkLogin = 4,
    kLinkInfo = 5,
    kLinkAccepted = 6,
    kLinkRejected = 7,
    kLinkMaster = 255,
};

// A run of one peer's byte stream: offset modulo 65536 and up to 255 bytes.
struct SLinkChunk {
    uint16_t position = 0;
    uint8_t length = 0;
    std::array<uint8_t, 255> bytes{};
};

// One link object's entry in a sent datagram.
struct SLinkEntryRecord {
    enum : uint8_t { kUpdate = 0, kReliableUpdate = 1, kRemoval = 2, kReliableRemoval = 3 };
    uint8_t state = kUpdate;
    uint32_t version = 0;
    CCountedPtr<CLinkObjectSlot> slot;
};

// An update datagram sent and not yet acknowledged (or declared lost).
struct SLinkSentRecord {
    double sendTime = 0;
    uint16_t sequence = 0;
    std::vector<SLinkEntryRecord> entries;
    SLinkChunk chunk;
    bool handled = false; // settled as lost once
};

// An object and the priority (0 to 10) a link wants a peer to see it with.
struct SLinkObjectRef {
    CGameLinkPacket* object = nullptr;
    int priority = 0;
};

// One remote end of a link: sequence numbers and acknowledgements of update
// datagrams, a round-trip estimate, resend of lost stream chunks, one reliable
// ordered byte stream each way, send pacing and the replicated link objects.
class CNetPeer : public CSharedObject {
public:
    static constexpr int kDatagramLimit = 220;
    static constexpr size_t kMaxOutgoingBytes = 32000;
    // Chunks waiting for a gap to fill; a correct sender never has a fraction of
    // this many ahead, so more is an incorrect update.
    static constexpr size_t kMaxPendingChunks = 512;
    // Datagrams one tick may send, so a huge elapsed time never stalls a poll.
    static constexpr int kMaxSendsPerTick = 256;

    explicit CNetPeer(uint32_t linkId, CNetLink* link = nullptr);
    ~CNetPeer() override;

    // Back to a new peer with link id 0, detached from its link.
    void Reset() override;
    CSharedObject* Clone() const override;

    void SetRate(int bytesPerSecond);
    // Timers, loss, sending; false when the peer is no longer alive.
    bool Tick(float dt);
    // The rest of an update datagram after its kind byte; false when it is incorrect,
    // and then nothing of it is applied or acknowledged.
    [[nodiscard]] bool ReadUpdate(CByteCursor& cursor);
    // Builds and sends one update; false when it was not sent or some entries wait.
    [[nodiscard]] bool SendUpdate(int limit);
    bool IsLagging() const;

    // Link objects.
    void CollectObjects();
    void AttachObject(const SLinkObjectRef& reference);
    uint16_t AllocateNumber(uint8_t kind);
    [[nodiscard]] bool ReadEntry(CByteCursor& cursor, uint32_t sequence);
    void SettleDelivered(SLinkSentRecord& record);
    void SettleLost(SLinkSentRecord& record);
    void RemoveAllIncoming();
    void WriteObjectRef(CByteCursor& cursor, CGameLinkPacket* object);
    [[nodiscard]] CGameLinkPacket* ReadObjectRef(CByteCursor& cursor);
    // The object received under kind and number, or null.
    [[nodiscard]] CGameLinkPacket* FindIncoming(uint8_t kind, uint16_t number) const;
    size_t IncomingObjectCount() const;

    // The byte streams of the driver: it appends to the outgoing one and takes
    // from the incoming one.
    CMemoryByteStream& GetOutgoingStream() { return m_outgoing; }
    CMemoryByteStream& GetIncomingStream() { return m_incoming; }
    void AppendOutgoing(std::span<const uint8_t> bytes);
    size_t GetOutgoingSize() const { return m_outgoing.GetData().size(); }
    // Moves every byte received in order to the end of the given vector.
    void TakeIncoming(std::vector<uint8_t>& bytes);
    // Puts bytes a reader did not use back in front of the incoming stream.
    void PutBackIncoming(std::span<const uint8_t> bytes);

    uint32_t GetLinkId() const { return m_linkId; }
    const CNetAddress& GetAddress() const { return m_address; }
    void SetAddress(const CNetAddress& address) { m_address = address; }
    CNetLink* GetLink() const { return m_link; }
    void SetLink(CNetLink* link) { m_link = link; }
    float GetRoundTripMean() const { return m_roundTripMean; }
    float GetSendInterval() const { return m_sendInterval; }
    float GetSilentTime() const { return m_sinceLastDatagram; }
    // Link seconds since the peer was made.
    double GetAge() const { return m_clock; }
    uint16_t GetNextSequence() const { return m_nextSequence; }
    size_t GetSentRecordCount() const { return m_sent.size(); }
    size_t GetPendingChunkCount() const { return m_pendingChunks.size(); }
    uint32_t GetUpdatesSent() const { return m_updatesSent; }

private:
    struct SIncomingRecord {
        COwningPtr<CGameLinkPacket> object;
        uint32_t lastSequence = 0;
    };
    struct SNumberPool {
        std::vector<uint16_t> free;
        uint16_t last = 0;
    };
    struct SNumberKind {
        uint16_t number = 0;
        uint8_t kind = 0;
    };
    using SlotPtr = CCountedPtr<CLinkObjectSlot>;

    void Init(uint32_t linkId);
    void CopyTransportFrom(const CNetPeer& other);
    float MaxResendInterval() const;
    void Acknowledge(uint16_t sequence);
    void Deliver(SLinkSentRecord& record);
    void DeclareLost(SLinkSentRecord& record);
    // Whether the datagram (read from a copy of the cursor) is whole: header, chunk and
    // every entry within its bounds, and room for its chunk.
    bool IsWholeUpdate(CByteCursor cursor);
    bool CanTakeChunk(uint16_t position) const;
    bool TakeChunk(const SLinkChunk& chunk);
    void DrainPending();
    // Writes the entries of waiting objects; false when one did not fit.
    [[nodiscard]] bool WriteEntries(CByteCursor& cursor, int limit, SLinkSentRecord& record, uint8_t& count);
    void DropFromPrioritySet(CLinkObjectSlot* slot);
    void ReleaseIncoming(SIncomingRecord& record);
    // Makes the object of an incoming record; null when the kind has no factory.
    CGameLinkPacket* MakeIncoming(SIncomingRecord& record, uint8_t kind, uint16_t number);
    void CallHandlers(int event, uint8_t kind, CGameLinkPacket* object);
    void AgeNumberBuckets(float dt);

    CNetLink* m_link = nullptr;
    uint16_t m_nextSequence = 1;
    uint32_t m_highestReceived = 0;
    uint32_t m_extensionBase = 65536;
    std::vector<uint32_t> m_receivedSequences;
    uint32_t m_linkId = 0;
    float m_roundTripMean = 5;
    float m_roundTripMeanSquare = 25;
    CNetAddress m_address;
    float m_sendInterval = 0.04f;
    float m_sendAccumulator = 0;
    float m_sinceLastDatagram = 0;
    double m_clock = 0;
    int m_datagramLimit = kDatagramLimit;

    std::array<SNumberPool, 256> m_pools;
    std::array<std::vector<SNumberKind>, 2> m_reuseBuckets; // [m_newerBucket] is the newer
    int m_newerBucket = 1;
    float m_reuseTimer = 0;
    std::unordered_map<uint32_t, SlotPtr> m_keyMap;
    std::map<CGameLinkPacket*, SlotPtr> m_objectMap;
    std::array<std::map<CLinkObjectSlot*, SlotPtr>, 11> m_prioritySets;

    std::list<SLinkSentRecord> m_sent;
    std::list<SLinkSentRecord> m_lost;

    std::map<uint32_t, SIncomingRecord> m_incomingMap;
    std::map<CGameLinkPacket*, SNumberKind> m_referenceMap;

    uint16_t m_outgoingPosition = 0;
    uint16_t m_incomingPosition = 0;
    std::list<SLinkChunk> m_resendQueue;
    std::list<SLinkChunk> m_pendingChunks;
    uint32_t m_ackMask = 0;
    uint16_t m_lastAck = 0;
    CMemoryByteStream m_outgoing;
    CMemoryByteStream m_incoming;
    uint32_t m_updatesSent = 0;
    bool m_checking = false; // an update is being checked, not applied
};
