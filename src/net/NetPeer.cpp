/*
 * Carries one peer's half of a two-way exchange over unreliable datagrams: a byte stream cut into
 * chunks, and link objects sent as versioned entries. ReadUpdate checks a datagram whole, settles
 * what it acknowledges, then takes its chunk and entries; Tick declares overdue datagrams lost and
 * sends new ones through SendUpdate. The sent records join the two directions: each remembers the
 * chunk and entries of one datagram, so an acknowledgement or a loss settles them together.
 * Outgoing objects live in numbered slots, and a number returns to its pool after its removal was
 * delivered and a waiting time has passed.
 */
#include "net/NetPeer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "net/NetLink.h"
#include "platform/Clock.h"

namespace {

// The link layer's one send buffer and one collect list: peers are processed strictly
// one after another on the main thread.
CMemoryByteStream& SharedSendBuffer() {
    static CMemoryByteStream buffer;
    return buffer;
}

std::vector<SLinkObjectRef>& SharedCollectList() {
    static std::vector<SLinkObjectRef> list;
    return list;
}

// Makes this peer the current one for as long as it reads or ticks.
class CCurrentPeerScope {
public:
    explicit CCurrentPeerScope(CNetPeer* peer);
    ~CCurrentPeerScope();

private:
    CNetPeer* m_previous;
};

CNetPeer* g_currentPeer = nullptr;

// The previous peer is remembered and put back on leaving, so scopes may nest: a peer handled
// inside another peer's scope does not leave the outer one without its place.
CCurrentPeerScope::CCurrentPeerScope(CNetPeer* peer) : m_previous(g_currentPeer) {
    g_currentPeer = peer;
}
CCurrentPeerScope::~CCurrentPeerScope() {
    g_currentPeer = m_previous;
}

// Packs kind and number into one map key, so equal numbers of different kinds stay apart: kind 3
// with number 5 gives 0x00030005. m_keyMap uses such keys for numbers this side gave out,
// m_incomingMap for numbers the other side gave out, so one key can name different objects in the
// two maps.
uint32_t IncomingKey(uint8_t kind, uint16_t number) {
    return uint32_t(kind) << 16 | number;
}

// Sequence 0 is never sent, so an acknowledged 0 always means nothing received.
uint16_t NonZeroSequence(uint16_t sequence) {
    return sequence == 0 ? 1 : sequence;
}

} // namespace

CNetPeer* GetCurrentPeer() {
    return g_currentPeer;
}

CNetPeer::CNetPeer(uint32_t linkId, CNetLink* link) : m_link(link) {
    Init(linkId);
}

CNetPeer::~CNetPeer() {
    // Covers a peer destroyed while it is the current one; GetCurrentPeer would otherwise return a
    // dangling pointer.
    if (g_currentPeer == this) g_currentPeer = nullptr;
}

// Brings the transport state to that of a new session. The link and the address are left alone,
// and incoming objects get no removal handlers here; the map is simply cleared.
void CNetPeer::Init(uint32_t linkId) {
    // The start value may be anything but 0, since the receiver adopts the first sequence it sees.
    m_nextSequence = NonZeroSequence(static_cast<uint16_t>(platform::GetTickCount()));
    m_highestReceived = 0;
    // Starting one full cycle up leaves room to place a late sequence from before a wrap without
    // going below zero.
    m_extensionBase = 65536;
    m_receivedSequences.clear();
    m_linkId = linkId;
    // With no samples yet the mean starts at the longest resend interval and the mean square at
    // its square, so the spread is 0 and Tick's first timeout is that interval.
    m_roundTripMean = MaxResendInterval();
    m_roundTripMeanSquare = m_roundTripMean * m_roundTripMean;
    m_sendInterval = 0.04f;
    m_sendAccumulator = 0;
    m_sinceLastDatagram = 0;
    m_clock = 0;
    m_datagramLimit = kDatagramLimit;
    for (SNumberPool& pool : m_pools) pool = {};
    m_reuseBuckets = {};
    m_newerBucket = 1;
    m_reuseTimer = 0;
    m_keyMap.clear();
    m_objectMap.clear();
    for (auto& set : m_prioritySets) set.clear();
    m_sent.clear();
    m_lost.clear();
    m_incomingMap.clear();
    m_referenceMap.clear();
    m_outgoingPosition = 0;
    m_incomingPosition = 0;
    m_resendQueue.clear();
    m_pendingChunks.clear();
    m_ackMask = 0;
    m_lastAck = 0;
    m_outgoing.Clear();
    m_incoming.Clear();
    m_updatesSent = 0;
}

void CNetPeer::Reset() {
    // Incoming objects go by the owning rule before the rest is cleared.
    for (auto& [key, record] : m_incomingMap) ReleaseIncoming(record);
    // Cleared before Init, which asks MaxResendInterval: the starting round trip then comes from
    // the link being polled, or is 5 seconds when there is none.
    m_link = nullptr;
    Init(0);
}

// Expects a peer whose m_incomingMap is still empty, as in Clone: records already there would not
// be removed. m_referenceMap is copied before the loop because the loop then rewrites its keys.
void CNetPeer::CopyTransportFrom(const CNetPeer& other) {
    m_link = other.m_link;
    m_nextSequence = other.m_nextSequence;
    m_highestReceived = other.m_highestReceived;
    m_extensionBase = other.m_extensionBase;
    m_receivedSequences = other.m_receivedSequences;
    m_linkId = other.m_linkId;
    m_roundTripMean = other.m_roundTripMean;
    m_roundTripMeanSquare = other.m_roundTripMeanSquare;
    m_address = other.m_address;
    m_sendInterval = other.m_sendInterval;
    m_sendAccumulator = other.m_sendAccumulator;
    m_sinceLastDatagram = other.m_sinceLastDatagram;
    m_clock = other.m_clock;
    m_datagramLimit = other.m_datagramLimit;
    m_pools = other.m_pools;
    m_reuseBuckets = other.m_reuseBuckets;
    m_newerBucket = other.m_newerBucket;
    m_reuseTimer = other.m_reuseTimer;
    m_keyMap = other.m_keyMap;
    m_objectMap = other.m_objectMap;
    m_prioritySets = other.m_prioritySets;
    m_sent = other.m_sent;
    m_lost = other.m_lost;
    m_referenceMap = other.m_referenceMap;
    for (const auto& [key, record] : other.m_incomingMap) {
        SIncomingRecord& copy = m_incomingMap[key];
        copy.lastSequence = record.lastSequence;
        // A held object is cloned by the owning rule; the reference map follows the copy.
        copy.object.Take(record.object.Get());
        // m_referenceMap is keyed by object pointer, so a cloned object needs its entry moved from
        // the original's address to its own; without that, WriteObjectRef on the copy could not
        // name the object. When no clone came out, the entry is just dropped.
        if (record.object && copy.object.Get() != record.object.Get()) {
            auto found = m_referenceMap.find(record.object.Get());
            if (found != m_referenceMap.end()) {
                const SNumberKind numberKind = found->second;
                m_referenceMap.erase(found);
                if (copy.object) m_referenceMap[copy.object.Get()] = numberKind;
            }
        }
    }
    m_outgoingPosition = other.m_outgoingPosition;
    m_incomingPosition = other.m_incomingPosition;
    m_resendQueue = other.m_resendQueue;
    m_pendingChunks = other.m_pendingChunks;
    m_ackMask = other.m_ackMask;
    m_lastAck = other.m_lastAck;
    m_outgoing = other.m_outgoing;
    m_incoming = other.m_incoming;
    m_updatesSent = other.m_updatesSent;
}

CSharedObject* CNetPeer::Clone() const {
    auto* copy = new CNetPeer(m_linkId, m_link);
    copy->CopyTransportFrom(*this);
    return copy;
}

float CNetPeer::MaxResendInterval() const {
    const CNetLink* link = m_link ? m_link : GetCurrentLink();
    return link ? static_cast<float>(link->GetMaxResendInterval()) : 5.0f;
}

// The interval is the time 250 bytes take at the given rate. The clamp keeps it between 0.005 s
// (rate 50000) and 0.5 s (rate 500), so a zero or negative rate cannot divide by zero or turn the
// interval negative.
void CNetPeer::SetRate(int bytesPerSecond) {
    const int rate = std::clamp(bytesPerSecond, 500, 50000);
    m_sendInterval = 250.0f / static_cast<float>(rate);
}

bool CNetPeer::IsLagging() const {
    return m_sinceLastDatagram > 3 * m_roundTripMean;
}

void CNetPeer::AppendOutgoing(std::span<const uint8_t> bytes) {
    // Writes go to the current position, so it is moved to the end first; bytes still waiting to
    // be sent would otherwise be overwritten.
    m_outgoing.SetPosition(m_outgoing.GetLength());
    m_outgoing.Write(bytes.data(), bytes.size());
}

void CNetPeer::TakeIncoming(std::vector<uint8_t>& bytes) {
    std::span<const uint8_t> data = m_incoming.GetData();
    bytes.insert(bytes.end(), data.begin(), data.end());
    m_incoming.Clear();
}

// Returns unread bytes to the front of the incoming stream: they are joined with what has arrived
// since, which TakeIncoming also clears out, and the whole is written back in order.
// m_incomingPosition stays as it is, because it counts bytes received and not bytes consumed.
void CNetPeer::PutBackIncoming(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> joined(bytes.begin(), bytes.end());
    TakeIncoming(joined);
    m_incoming.Write(joined.data(), joined.size());
}

// ---- Receiving ----

bool CNetPeer::IsWholeUpdate(CByteCursor cursor) {
    // The cursor is a copy, so this trial read leaves the caller's cursor at the sequence field
    // and ReadUpdate can parse the same bytes again. The reads here must follow the same layout as
    // ReadUpdate and ReadEntry.
    GetCursorValue<uint16_t>(cursor); // sequence
    GetCursorValue<uint16_t>(cursor); // acknowledged sequence
    GetCursorValue<uint32_t>(cursor); // acknowledgement bits
    const uint16_t position = GetCursorValue<uint16_t>(cursor);
    const uint8_t length = GetCursorValue<uint8_t>(cursor);
    std::array<uint8_t, 255> skipped{};
    cursor.Read(skipped.data(), length);
    const uint8_t count = GetCursorValue<uint8_t>(cursor);
    if (cursor.HasFailed()) return false;
    if (length > 0 && !CanTakeChunk(position)) return false;
    // References in the bodies are read without making the objects they name.
    m_checking = true;
    bool whole = true;
    for (int i = 0; i < count && whole; ++i) {
        const int flag = cursor.GetBit();
        const uint8_t kind = GetCursorValue<uint8_t>(cursor);
        GetCursorValue<uint16_t>(cursor);
        if (cursor.HasFailed()) {
            whole = false;
        } else if (flag != 0) {
            // An entry carries no body length, so its end is found by letting a throwaway object
            // of the kind read it. A kind that cannot be made therefore fails the whole datagram;
            // a removal has no body and passes with any kind.
            CCountedPtr<CGameLinkPacket> scratch(m_link ? m_link->GetKinds().Make(kind) : nullptr);
            if (scratch) scratch->Read(cursor);
            whole = scratch && !cursor.HasFailed();
        }
    }
    m_checking = false;
    return whole;
}

// The check matches the limit in TakeChunk and runs before anything is changed, so that a full
// list refuses the datagram before its acknowledgements are applied.
bool CNetPeer::CanTakeChunk(uint16_t position) const {
    if (static_cast<uint16_t>(position - m_incomingPosition) > 32768) return true; // behind: ignored
    return m_pendingChunks.size() < kMaxPendingChunks ||
           std::any_of(m_pendingChunks.begin(), m_pendingChunks.end(),
                       [&](const SLinkChunk& pending) { return pending.position == position; });
}

// Returns false for a datagram that could not be used, true also for one that was merely too old
// or a duplicate. The order matters: the sequence is judged first, so acknowledgements, chunk and
// entries of a repeated datagram are not applied twice.
bool CNetPeer::ReadUpdate(CByteCursor& cursor) {
    CCurrentPeerScope scope(this);
    // Nothing of a damaged datagram is used, its sequence included: unacknowledged,
    // its stream bytes and entries come again in the sender's next datagrams.
    if (!IsWholeUpdate(cursor)) return false;
    m_sinceLastDatagram = 0;

    const uint16_t sequence = GetCursorValue<uint16_t>(cursor);
    // Extends the 16-bit sequence to a growing number by choosing the cycle nearest to the highest
    // received. With highest 131070 (sequence 65534), sequence 2 gives 65538, far below, so it
    // becomes 131074 and the base moves to 131072. A late 65530 then gives 196602, far above, and
    // is brought back to 131066.
    int64_t extended = int64_t(sequence) + m_extensionBase;
    if (m_highestReceived == 0) m_highestReceived = static_cast<uint32_t>(extended);
    const int64_t difference = extended - int64_t(m_highestReceived);
    if (difference > 32768) {
        extended -= 65536;
    } else if (difference < -32768) {
        extended += 65536;
        m_extensionBase += 65536;
    }
    // The acknowledgement bits reach 32 back, so an older datagram could no longer be
    // acknowledged. The sender will treat it as lost and send its contents again, which is why
    // nothing of it is used.
    if (extended + 32 < int64_t(m_highestReceived)) {
        LinkDiagnostic("SKIP too old update, dif=" + std::to_string(int64_t(m_highestReceived) - extended));
        return true;
    }
    const uint32_t received = static_cast<uint32_t>(extended);
    m_highestReceived = std::max(m_highestReceived, received);
    if (std::find(m_receivedSequences.begin(), m_receivedSequences.end(), received) !=
        m_receivedSequences.end()) {
        LinkDiagnostic("DUPLICATE update received from ", m_address);
        return true;
    }
    // Sequences more than 32 below the highest are never asked for again.
    std::erase_if(m_receivedSequences, [&](uint32_t s) { return s + 32 < m_highestReceived; });
    m_receivedSequences.push_back(received);

    const uint16_t acknowledged = GetCursorValue<uint16_t>(cursor);
    const uint32_t bits = GetCursorValue<uint32_t>(cursor);
    // The signed 16-bit difference tells whether this acknowledgement is newer or older than the
    // last one, across a wrap too: from 65535 to 1 the step is 2.
    const int16_t step = static_cast<int16_t>(acknowledged - m_lastAck);
    uint32_t mask = m_ackMask;
    // Bit i-1 of the mask stands for the sequence i below m_lastAck, so the mask must be moved to
    // the new reference point. Shifts of 32 or more are undefined for a 32-bit value and are
    // replaced by 0.
    if (step <= 0) {
        const int back = -int(step);
        mask = back < 32 ? mask >> back : 0;
    } else {
        // The previous acknowledged sequence itself becomes a bit. With last 10, mask binary 1 (9
        // settled) and 12 acknowledged, the step is 2 and the mask becomes binary 110: 11 still
        // open, 10 and 9 settled.
        mask = (mask << 1) | 1;
        mask = step - 1 < 32 ? mask << (step - 1) : 0;
    }
    // Leaves the sequences not yet settled according to the mask. Should one be reported again
    // after bits fell out of the mask, Acknowledge finds no record and does nothing.
    const uint32_t fresh = bits & ~mask;
    m_lastAck = acknowledged;
    m_ackMask = mask | fresh;
    Acknowledge(acknowledged);
    for (int i = 1; i <= 32; ++i)
        if (fresh & (uint32_t(1) << (i - 1))) Acknowledge(static_cast<uint16_t>(acknowledged - i));

    SLinkChunk chunk;
    chunk.position = GetCursorValue<uint16_t>(cursor);
    chunk.length = GetCursorValue<uint8_t>(cursor);
    cursor.Read(chunk.bytes.data(), chunk.length);
    const uint8_t count = GetCursorValue<uint8_t>(cursor);
    if (cursor.HasFailed()) return false;
    // An empty chunk is not stored. It carries the position where the sender's next bytes will
    // begin, and as a pending chunk it would make TakeChunk take the real one at that position for
    // a duplicate.
    if (chunk.length > 0 && static_cast<uint16_t>(chunk.position - m_incomingPosition) <= 32768 &&
        !TakeChunk(chunk))
        return false;

    for (int i = 0; i < count; ++i)
        if (!ReadEntry(cursor, received)) return false;
    return true;
}

bool CNetPeer::TakeChunk(const SLinkChunk& chunk) {
    // Chunks are matched by position alone. A lost chunk is sent again with the same bytes and
    // length, so a second one at a pending position adds nothing.
    for (const SLinkChunk& pending : m_pendingChunks)
        if (pending.position == chunk.position) return true;
    if (m_pendingChunks.size() >= kMaxPendingChunks) return false;
    m_pendingChunks.push_back(chunk);
    DrainPending();
    return true;
}

void CNetPeer::DrainPending() {
    // The list is in order of arrival, so appending one chunk may make an earlier list entry the
    // next in line. The passes repeat until one appends nothing.
    bool appended = true;
    while (appended) {
        appended = false;
        for (auto it = m_pendingChunks.begin(); it != m_pendingChunks.end();) {
            // The distance is taken modulo 65536, with the upper half meaning behind. At incoming
            // position 65530, a chunk at 4 is 10 ahead and waits, while one at 65520 gives 65526
            // and counts as already taken.
            const uint16_t ahead = static_cast<uint16_t>(it->position - m_incomingPosition);
            if (ahead == 0) {
                m_incoming.SetPosition(m_incoming.GetLength());
                m_incoming.Write(it->bytes.data(), it->length);
                m_incomingPosition = static_cast<uint16_t>(m_incomingPosition + it->length);
                it = m_pendingChunks.erase(it);
                appended = true;
            } else if (ahead > 32768) {
                // Behind the incoming position: a copy of bytes already taken.
                it = m_pendingChunks.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Looks through the lost records as well, because an acknowledgement can arrive after the timeout.
// The entries then still settle as delivered, and a chunk already queued again is ignored by the
// receiver as behind its position.
void CNetPeer::Acknowledge(uint16_t sequence) {
    for (std::list<SLinkSentRecord>* records : {&m_sent, &m_lost}) {
        for (auto it = records->begin(); it != records->end(); ++it) {
            if (it->sequence != sequence) continue;
            Deliver(*it);
            records->erase(it);
            return;
        }
    }
}

void CNetPeer::Deliver(SLinkSentRecord& record) {
    const float sample = static_cast<float>(m_clock - record.sendTime);
    m_roundTripMean = 0.93f * m_roundTripMean + 0.07f * sample;
    m_roundTripMeanSquare = 0.93f * m_roundTripMeanSquare + 0.07f * sample * sample;
    SettleDelivered(record);
}

// Queues the chunk again and lets the entries be sent anew. The record's handled flag keeps a
// second call from queuing the same chunk twice.
void CNetPeer::DeclareLost(SLinkSentRecord& record) {
    if (record.handled) return;
    SettleLost(record);
    if (record.chunk.length > 0) m_resendQueue.push_back(record.chunk);
    record.handled = true;
}

// ---- Sending ----

bool CNetPeer::SendUpdate(int limit) {
    CCurrentPeerScope scope(this); // object bodies write their references through it
    CollectObjects();

    // The buffer is shared by the peers, so its contents last until the next SendUpdate; nothing
    // may keep a view of it.
    CMemoryByteStream& buffer = SharedSendBuffer();
    buffer.Clear();
    CByteCursor cursor;
    // The window is larger than the limit so that an entry can be written past it, measured and
    // then withdrawn by WriteEntries.
    cursor.BeginWrite(buffer, static_cast<size_t>(limit) + 1024);

    const uint16_t sequence = m_nextSequence;
    // After 65535 the cast wraps to 0, which becomes 1, so the sequence following 65535 is 1.
    m_nextSequence = NonZeroSequence(static_cast<uint16_t>(m_nextSequence + 1));
    PutCursorValue<uint8_t>(cursor, kLinkUpdate);
    PutCursorValue<uint16_t>(cursor, sequence);

    uint32_t bits = 0;
    // Bit below-1 reports the sequence that far under the highest. With highest 100 and 99 and 97
    // also received, the bits are binary 101, and the receiver of this datagram learns that 98 is
    // missing.
    for (uint32_t s : m_receivedSequences) {
        const int64_t below = int64_t(m_highestReceived) - s;
        if (below >= 1 && below <= 32) bits |= uint32_t(1) << (below - 1);
    }
    PutCursorValue<uint16_t>(cursor, static_cast<uint16_t>(m_highestReceived));
    PutCursorValue<uint32_t>(cursor, bits);
    std::erase_if(m_receivedSequences, [&](uint32_t s) { return s + 32 < m_highestReceived; });

    SLinkSentRecord record;
    record.sendTime = m_clock;
    record.sequence = sequence;
    // Lost chunks go before new bytes, the earliest position first, because the other side cannot
    // pass on later bytes until the gap is filled. Positions are compared modulo 65536, so the
    // choice also holds across a wrap. A chunk is sent again unchanged, never cut or merged.
    if (!m_resendQueue.empty()) {
        auto chosen = m_resendQueue.begin();
        for (auto it = std::next(chosen); it != m_resendQueue.end(); ++it)
            if (static_cast<uint16_t>(it->position - chosen->position) > 32768) chosen = it;
        record.chunk = *chosen;
        m_resendQueue.erase(chosen);
    } else {
        const size_t waiting = GetOutgoingSize();
        // The length must fit the one-byte length field, hence 255; the max keeps a limit below 16
        // from turning into a huge unsigned size.
        const size_t length = std::min({static_cast<size_t>(std::max(limit - 16, 0)), size_t(255), waiting});
        record.chunk.position = m_outgoingPosition;
        record.chunk.length = static_cast<uint8_t>(length);
        if (length > 0) {
            std::span<const uint8_t> data = m_outgoing.GetData();
            std::copy_n(data.begin(), length, record.chunk.bytes.begin());
            // The rest moves to the front of the stream.
            std::vector<uint8_t> rest(data.begin() + static_cast<std::ptrdiff_t>(length), data.end());
            m_outgoing.Clear();
            m_outgoing.Write(rest.data(), rest.size());
            m_outgoingPosition = static_cast<uint16_t>(m_outgoingPosition + length);
        }
    }
    PutCursorValue<uint16_t>(cursor, record.chunk.position);
    PutCursorValue<uint8_t>(cursor, record.chunk.length);
    cursor.Write(record.chunk.bytes.data(), record.chunk.length);

    uint8_t count = 0;
    const size_t countOffset = cursor.Consumed();
    // Holds the place of the entry count, which is known only after WriteEntries and is then
    // written into the finished buffer.
    PutCursorValue<uint8_t>(cursor, 0);
    const bool allFitted = WriteEntries(cursor, limit, record, count);
    cursor.End();
    buffer.WindowData()[countOffset] = count;

    m_sent.push_back(std::move(record));
    ++m_updatesSent;
    const bool sent = m_link && m_link->SendDatagram(m_address, buffer.GetData());
    // A datagram that did not leave cannot be acknowledged, so it is settled as lost at once and
    // its record removed instead of waiting for the timeout. Its chunk is queued again, while its
    // sequence stays used up.
    if (!sent) {
        DeclareLost(m_sent.back());
        m_sent.pop_back();
        return false;
    }
    // False means that entries are still waiting, which makes Tick go on sending if time allows.
    return allFitted;
}

// Writes entries from the highest priority down until the datagram or the one-byte count is full,
// and records each for later settling. True means that the sets were gone through to the end.
bool CNetPeer::WriteEntries(CByteCursor& cursor, int limit, SLinkSentRecord& record, uint8_t& count) {
    // The counted part ends no later than limit bytes after the kind byte.
    const size_t end = static_cast<size_t>(limit) + 1;
    for (int priority = 10; priority >= 0; --priority) {
        auto& set = m_prioritySets[static_cast<size_t>(priority)];
        for (auto it = set.begin(); it != set.end();) {
            CLinkObjectSlot* slot = it->first;
            ++it; // the slot stays in its set while written
            bool removal = false;
            if (slot->HasLiveObject()) {
                // The slot's sent version equals the object's current one when nothing newer needs
                // to go out.
                if (slot->m_sentVersion == slot->m_object->GetVersion()) continue;
            } else {
                // Without a number the slot was never named to the other side, so there is nothing
                // to remove there.
                if (slot->m_number == 0) continue;
                if (slot->m_object) {
                    // The object died while listed: it goes out as a removal.
                    m_objectMap.erase(slot->m_object.Get());
                    slot->m_object.Release();
                    slot->m_sentVersion = 0;
                }
                // For a slot without an object the sent version serves as a flag: 0 means the
                // removal is due, another value that one is on its way.
                if (slot->m_sentVersion != 0) continue;
                removal = true;
            }
            if (count == 255) return false;
            const CByteCursor before = cursor;
            // The number is given at the first write and kept even if the entry is withdrawn
            // below, so a reference to the object written meanwhile stays valid.
            if (slot->m_number == 0) {
                slot->m_number = AllocateNumber(slot->m_kind);
                if (slot->m_number == 0) continue; // every number of the kind is taken
                m_keyMap[IncomingKey(slot->m_kind, slot->m_number)] = SlotPtr(slot);
            }
            cursor.PutBits(removal ? 0 : 1, 1);
            PutCursorValue<uint8_t>(cursor, slot->m_kind);
            PutCursorValue<uint16_t>(cursor, slot->m_number);
            if (!removal) slot->m_object->Write(cursor);
            if (cursor.HasFailed() || cursor.Consumed() > end) {
                // Not cut: the entry waits for a later datagram.
                cursor = before;
                return false;
            }
            ++count;
            SLinkEntryRecord entry;
            entry.slot = SlotPtr(slot);
            if (!removal) {
                entry.version = slot->m_object->GetVersion();
                // A reliable slot's sent version is left alone until delivery is confirmed, so the
                // entry goes into further datagrams until then. An unreliable one is marked as
                // sent right away and goes again only after a change or a loss.
                if (slot->IsReliable()) {
                    entry.state = SLinkEntryRecord::kReliableUpdate;
                } else {
                    entry.state = SLinkEntryRecord::kUpdate;
                    slot->m_sentVersion = entry.version;
                }
            } else if (slot->IsReliable()) {
                entry.state = SLinkEntryRecord::kReliableRemoval;
            } else {
                entry.state = SLinkEntryRecord::kRemoval;
                // Marks the removal as under way; SettleLost puts it back to 0 if the datagram is
                // lost.
                slot->m_sentVersion = 1;
            }
            record.entries.push_back(std::move(entry));
        }
    }
    return true;
}

// ---- Ticking ----

bool CNetPeer::Tick(float dt) {
    CCurrentPeerScope scope(this);
    if (!(dt >= 0)) dt = 0; // also NaN
    m_sinceLastDatagram += dt;
    m_clock += dt;

    const float maxResend = MaxResendInterval();
    // The spread is the standard deviation of the round trip, from mean square and squared mean.
    // Rounding can make the difference slightly negative, so its absolute value is taken to keep
    // the root defined. A mean of 0.1 s with a spread of 0.02 s gives a timeout of 0.16 s.
    const float spread = std::sqrt(std::fabs(m_roundTripMean * m_roundTripMean - m_roundTripMeanSquare));
    const float timeout = std::clamp(m_roundTripMean + 3 * spread, 0.1f, maxResend);
    // Records are appended in order of sending, so checking the front is enough. This runs before
    // the sends below, so lost chunks and entries can go out in the same tick.
    while (!m_sent.empty() && m_clock - m_sent.front().sendTime > timeout) {
        DeclareLost(m_sent.front());
        m_lost.splice(m_lost.end(), m_sent, m_sent.begin());
    }
    // Lost records are kept for late acknowledgements until they are older than the longest resend
    // interval. When the timeout is already at that interval, they go in the same tick.
    std::erase_if(m_lost, [&](const SLinkSentRecord& r) { return m_clock - r.sendTime > maxResend; });

    m_sendAccumulator += dt;
    for (int sends = 0; m_sendAccumulator > m_sendInterval && sends < kMaxSendsPerTick; ++sends) {
        m_sendAccumulator -= m_sendInterval;
        // Further datagrams in one tick are for a backlog: the loop ends early once the entries
        // fitted and no stream bytes wait. Time left over is then reduced below one interval, for
        // example 0.1 s to 0.02 s at an interval of 0.04 s.
        if (SendUpdate(m_datagramLimit) && m_resendQueue.empty() && GetOutgoingSize() == 0) break;
    }
    // Surplus time is dropped, never saved up.
    if (m_sendAccumulator > m_sendInterval) m_sendAccumulator = std::fmod(m_sendAccumulator, m_sendInterval);

    AgeNumberBuckets(dt);
    const float deadline = m_link ? static_cast<float>(m_link->GetTimeout()) : 60.0f;
    // False tells the caller to give the peer up: either it has been silent for the link's
    // timeout, or its unsent stream has reached the bound.
    return m_sinceLastDatagram < deadline && GetOutgoingSize() < kMaxOutgoingBytes;
}

// ---- Link objects ----

void CNetPeer::CollectObjects() {
    // Compares the objects the link wants sent with those already in slots. Both sequences are
    // walked once in pointer order, so m_objectMap must iterate in the same std::less order as the
    // sorted list. A new object gets a slot, one no longer listed loses it or becomes a removal,
    // and one in both is left as it is.
    std::vector<SLinkObjectRef>& list = SharedCollectList();
    list.clear();
    if (m_link) m_link->CollectPeerObjects(list);
    std::sort(list.begin(), list.end(), [](const SLinkObjectRef& a, const SLinkObjectRef& b) {
        return std::less<CGameLinkPacket*>()(a.object, b.object);
    });
    list.erase(
        std::unique(list.begin(), list.end(),
                    [](const SLinkObjectRef& a, const SLinkObjectRef& b) { return a.object == b.object; }),
        list.end());

    auto listed = list.begin();
    auto mapped = m_objectMap.begin();
    std::less<CGameLinkPacket*> before;
    while (listed != list.end() || mapped != m_objectMap.end()) {
        if (mapped == m_objectMap.end() || (listed != list.end() && before(listed->object, mapped->first))) {
            AttachObject(*listed++);
        } else if (listed == list.end() || before(mapped->first, listed->object)) {
            CLinkObjectSlot* slot = mapped->second.Get();
            // A slot without a number was never announced and can vanish silently. A numbered one
            // stays in its priority set without its object, with sent version 0, which makes
            // WriteEntries send a removal.
            if (slot->m_number == 0) {
                DropFromPrioritySet(slot);
            } else {
                slot->m_object.Release();
                slot->m_sentVersion = 0;
            }
            mapped = m_objectMap.erase(mapped);
        } else {
            ++listed;
            ++mapped;
        }
    }
}

// Null and dead objects are passed over. An object listed again after a removal gets a new slot
// here and later a new number, so the old number's removal cannot hit it.
void CNetPeer::AttachObject(const SLinkObjectRef& reference) {
    CGameLinkPacket* object = reference.object;
    if (!object || object->IsDead()) return;
    const int registered = m_link ? m_link->GetKinds().KindOf(*object) : CLinkKindRegistry::kUnregistered;
    const uint8_t kind = registered < 0 ? 255 : static_cast<uint8_t>(registered);
    const int priority = std::clamp(reference.priority, 0, 10);
    SlotPtr slot(new CLinkObjectSlot);
    slot->m_kind = kind;
    slot->m_object.Assign(object);
    const bool reliable = m_link && m_link->IsReliable(kind);
    // Reliability and priority are fixed here for the slot's lifetime; a later change on the link
    // affects objects attached afterwards. The priority lies above the lowest bit, so 10 is stored
    // as 20.
    slot->m_flags = static_cast<uint8_t>((reliable ? CLinkObjectSlot::kFlagReliable : 0) | priority << 1);
    m_objectMap[object] = slot;
    m_prioritySets[static_cast<size_t>(priority)][slot.Get()] = slot;
}

// Returned numbers are used before new ones are counted up. Each kind has its own pool, and 0
// means that none is left, which is why 0 is never a valid number.
uint16_t CNetPeer::AllocateNumber(uint8_t kind) {
    SNumberPool& pool = m_pools[kind];
    if (!pool.free.empty()) {
        const uint16_t number = pool.free.back();
        pool.free.pop_back();
        return number;
    }
    if (pool.last == 65535) return 0;
    return ++pool.last;
}

void CNetPeer::DropFromPrioritySet(CLinkObjectSlot* slot) {
    m_prioritySets[static_cast<size_t>(slot->GetPriority())].erase(slot);
}

void CNetPeer::SettleDelivered(SLinkSentRecord& record) {
    for (SLinkEntryRecord& entry : record.entries) {
        CLinkObjectSlot* slot = entry.slot.Get();
        switch (entry.state) {
        case SLinkEntryRecord::kReliableUpdate:
            slot->m_sentVersion = std::max(slot->m_sentVersion, entry.version);
            break;
        case SLinkEntryRecord::kRemoval:
        case SLinkEntryRecord::kReliableRemoval: {
            auto& set = m_prioritySets[static_cast<size_t>(slot->GetPriority())];
            // A removal can be recorded in several datagrams. The first delivery takes the slot
            // out of its set, and this test stops later ones from putting the number up for reuse
            // twice.
            if (set.find(slot) == set.end()) break;
            m_keyMap.erase(IncomingKey(slot->m_kind, slot->m_number));
            m_reuseBuckets[static_cast<size_t>(m_newerBucket)].push_back({slot->m_number, slot->m_kind});
            set.erase(slot);
            break;
        }
        default:
            break;
        }
    }
}

void CNetPeer::SettleLost(SLinkSentRecord& record) {
    for (SLinkEntryRecord& entry : record.entries) {
        CLinkObjectSlot* slot = entry.slot.Get();
        if (entry.state == SLinkEntryRecord::kUpdate) {
            // Reset only if the lost version is still the last one sent. If version 7 was lost but
            // 8 has gone out since, 8 replaces it and nothing needs repeating. Reliable entries
            // need no step here, as their sent version was not raised on sending.
            if (slot->m_sentVersion == entry.version) slot->m_sentVersion = 0;
        } else if (entry.state == SLinkEntryRecord::kRemoval) {
            slot->m_sentVersion = 0;
        }
    }
}

// Holds freed numbers back so that late datagrams about the old object do not meet a new one.
// Numbers enter the newer bucket; at each turn the older one is emptied into the pools and becomes
// the newer. A number thus waits through at least one full period: with 75 s, between about 75 and
// 150 s.
void CNetPeer::AgeNumberBuckets(float dt) {
    m_reuseTimer += dt;
    const float period = m_link ? static_cast<float>(m_link->GetNumberReusePeriod()) : 75.0f;
    if (m_reuseTimer <= period) return;
    m_reuseTimer = 0;
    const int older = 1 - m_newerBucket;
    for (const SNumberKind& entry : m_reuseBuckets[static_cast<size_t>(older)])
        m_pools[entry.kind].free.push_back(entry.number);
    m_reuseBuckets[static_cast<size_t>(older)].clear();
    m_newerBucket = older;
}

void CNetPeer::CallHandlers(int event, uint8_t kind, CGameLinkPacket* object) {
    if (m_link) m_link->CallHandlers(event, kind, object);
}

// The reference entry goes first, while the pointer is still known. Left behind, it could later
// match an unrelated object made at the same address.
void CNetPeer::ReleaseIncoming(SIncomingRecord& record) {
    if (record.object) m_referenceMap.erase(record.object.Get());
    record.object.Release();
}

// Returns null when there is no link or the kind cannot be made; the record then stays without an
// object. Callers must have released an older object through ReleaseIncoming or replace a dead
// one.
CGameLinkPacket* CNetPeer::MakeIncoming(SIncomingRecord& record, uint8_t kind, uint16_t number) {
    CGameLinkPacket* made = m_link ? m_link->GetKinds().Make(kind) : nullptr;
    if (!made) return nullptr;
    record.object.Take(made);
    m_referenceMap[record.object.Get()] = {number, kind};
    return record.object.Get();
}

bool CNetPeer::ReadEntry(CByteCursor& cursor, uint32_t sequence) {
    const int flag = cursor.GetBit();
    const uint8_t kind = GetCursorValue<uint8_t>(cursor);
    const uint16_t number = GetCursorValue<uint16_t>(cursor);
    if (cursor.HasFailed()) return false;
    const uint32_t key = IncomingKey(kind, number);
    auto found = m_incomingMap.find(key);

    if (flag == 0) {
        if (found == m_incomingMap.end()) {
            // A removal for an unknown object still leaves a record, so that an older update
            // arriving late is recognised and does not bring the object to life.
            m_incomingMap[key].lastSequence = sequence;
        } else if (found->second.lastSequence < sequence) {
            SIncomingRecord& record = found->second;
            if (CGameLinkPacket* object = record.object.Get()) {
                m_referenceMap.erase(object);
                // The handler runs before the release, so it still sees the object, though
                // WriteObjectRef can no longer name it as a received one.
                CallHandlers(kLinkObjectRemoved, kind, object);
                record.object.Release();
            }
            record.lastSequence = sequence;
        } else {
            LinkDiagnostic("SKIP remove, newer version of object is already here");
        }
        return true;
    }

    if (found != m_incomingMap.end() && found->second.lastSequence >= sequence) {
        LinkDiagnostic("SKIP update, newer version of object is already here");
        // The body is read and thrown away so that the following entries parse.
        CCountedPtr<CGameLinkPacket> scratch(m_link ? m_link->GetKinds().Make(kind) : nullptr);
        if (!scratch) return false;
        scratch->Read(cursor);
        return !cursor.HasFailed();
    }
    const bool fresh = found == m_incomingMap.end();
    // The body's Read may add records through ReadObjectRef, and this reference is used again
    // afterwards, so m_incomingMap must keep its elements in place when it grows.
    SIncomingRecord& record = fresh ? m_incomingMap[key] : found->second;
    const bool wasEmpty = !record.object || record.object->IsDead();
    const uint32_t previous = record.lastSequence;
    CGameLinkPacket* object = wasEmpty ? MakeIncoming(record, kind, number) : record.object.Get();
    if (!object || (object->Read(cursor), cursor.HasFailed())) {
        // Undoes what this entry created: a new record goes entirely, while an older one keeps its
        // last sequence and loses just the object made for this read.
        if (fresh) {
            ReleaseIncoming(m_incomingMap[key]);
            m_incomingMap.erase(key);
        } else if (wasEmpty) {
            ReleaseIncoming(record);
        }
        return false;
    }
    // Set before the handler runs. The previous value 0 marks an object that ReadObjectRef made
    // ahead of its first body, so that body is announced as a creation and not as an update.
    record.lastSequence = sequence;
    // An object made anew (also for a number the sender reused) is announced as created.
    CallHandlers(wasEmpty || previous == 0 ? kLinkObjectCreated : kLinkObjectUpdated, kind, object);
    return true;
}

// Ends the incoming objects with removal handlers, unlike Reset, which releases them silently.
// Records that hold no object are skipped and cleared with the map.
void CNetPeer::RemoveAllIncoming() {
    for (auto& [key, record] : m_incomingMap) {
        CGameLinkPacket* object = record.object.Get();
        if (!object) continue;
        m_referenceMap.erase(object);
        if (m_link) {
            const int kind = m_link->GetKinds().KindOf(*object);
            CallHandlers(kLinkObjectRemoved, kind < 0 ? 255 : static_cast<uint8_t>(kind), object);
        }
        record.object.Release();
    }
    m_incomingMap.clear();
    m_referenceMap.clear();
}

// Null also for a known number whose object was removed, since its record remains.
CGameLinkPacket* CNetPeer::FindIncoming(uint8_t kind, uint16_t number) const {
    auto found = m_incomingMap.find(IncomingKey(kind, number));
    return found == m_incomingMap.end() ? nullptr : found->second.object.Get();
}

size_t CNetPeer::IncomingObjectCount() const {
    return static_cast<size_t>(
        std::count_if(m_incomingMap.begin(), m_incomingMap.end(),
                      [](const auto& entry) { return entry.second.object.Get() != nullptr; }));
}

// Writes a reference as flag, kind and number. Flag 0 uses this side's numbering, flag 1 the
// numbering of the receiver, for an object that came from it. A null, dead or unknown object is
// written as number 0, which reads back as null.
void CNetPeer::WriteObjectRef(CByteCursor& cursor, CGameLinkPacket* object) {
    int flag = 0;
    uint8_t kind = 0;
    uint16_t number = 0;
    if (object && !object->IsDead()) {
        if (auto sent = m_objectMap.find(object); sent != m_objectMap.end()) {
            CLinkObjectSlot* slot = sent->second.Get();
            // An object may be named before it was itself sent, so it gets its number here, and
            // WriteEntries later uses the same one.
            if (slot->m_number == 0) {
                slot->m_number = AllocateNumber(slot->m_kind);
                if (slot->m_number != 0) m_keyMap[IncomingKey(slot->m_kind, slot->m_number)] = sent->second;
            }
            if (slot->m_number != 0) {
                kind = slot->m_kind;
                number = slot->m_number;
            }
        } else if (auto received = m_referenceMap.find(object); received != m_referenceMap.end()) {
            flag = 1;
            kind = received->second.kind;
            number = received->second.number;
        }
    }
    cursor.PutBits(static_cast<uint32_t>(flag), 1);
    PutCursorValue<uint8_t>(cursor, kind);
    PutCursorValue<uint16_t>(cursor, number);
}

// The mirror of WriteObjectRef: flag 1 names an object of this side, found in m_keyMap, and flag 0
// one of the sender's.
CGameLinkPacket* CNetPeer::ReadObjectRef(CByteCursor& cursor) {
    const int flag = cursor.GetBit();
    const uint8_t kind = GetCursorValue<uint8_t>(cursor);
    const uint16_t number = GetCursorValue<uint16_t>(cursor);
    // The fields are read before this test so that the cursor moves on in the trial read too,
    // where no records may be made.
    if (cursor.HasFailed() || number == 0 || m_checking) return nullptr;
    const uint32_t key = IncomingKey(kind, number);
    if (flag == 1) {
        auto found = m_keyMap.find(key);
        return found == m_keyMap.end() ? nullptr : found->second->m_object.Get();
    }
    // A reference may come before its object: the object is made empty and waits.
    SIncomingRecord& record = m_incomingMap[key];
    if (record.object && !record.object->IsDead()) return record.object.Get();
    // A dead object is dropped with its reference entry before a new one takes its place in the
    // record.
    if (record.object) ReleaseIncoming(record);
    return MakeIncoming(record, kind, number);
}
