/*
 * Carries a byte stream over datagrams between this end and one remote address. Sending cuts the
 * bytes into numbered chunks and keeps a copy of each until its number comes back. Pumping drains
 * the transport, sorts acknowledgements from data, hands on the bytes that are next in order and
 * then resends. The driver feeds those bytes to its input, so both delivery and resending depend
 * on Pump being called regularly.
 */
#include "net/SequencedDriver.h"

#include <algorithm>
#include <cstring>

CSequencedChannel::CSequencedChannel(std::unique_ptr<IDatagramTransport> transport, const CNetAddress& remote,
                                     platform::IClock& clock)
    : m_transport(std::move(transport)), m_remote(remote), m_clock(clock) {
    // Pump normalises each sender's address too, so that the two compare equal.
    m_remote.Normalise();
}

bool CSequencedChannel::Send(std::span<const uint8_t> bytes) {
    if (!m_open || !m_transport) return false;
    const uint32_t now = m_clock.Milliseconds();
    // Empty input sends nothing, so no data datagram is ever just 4 bytes long; Pump takes that
    // length for an acknowledgement.
    while (!bytes.empty()) {
        const std::span<const uint8_t> chunk = bytes.first(std::min(bytes.size(), kMaxPayload));
        bytes = bytes.subspan(chunk.size());
        SSent& sent = m_sent.emplace_back();
        sent.sequence = m_nextSend++;
        sent.firstSend = sent.lastSend = now;
        sent.datagram.resize(4 + chunk.size());
        std::memcpy(sent.datagram.data(), &sent.sequence, 4);
        std::copy(chunk.begin(), chunk.end(), sent.datagram.begin() + 4);
        (void)m_transport->SendTo(m_remote, sent.datagram); // not sent is like lost: resent after its timeout
    }
    return true;
}

void CSequencedChannel::Pump(std::vector<uint8_t>& ordered) {
    if (!m_open || !m_transport) return;
    CNetAddress from;
    std::vector<uint8_t> datagram;
    while (m_transport->ReceiveFrom(from, datagram)) {
        from.Normalise();
        if (from != m_remote || datagram.size() < 4) continue;
        uint32_t sequence = 0;
        std::memcpy(&sequence, datagram.data(), 4);
        if (datagram.size() == 4)
            OnAcknowledged(sequence);
        else
            OnData(sequence, std::span<const uint8_t>(datagram).subspan(4), ordered);
    }
    // Resending comes last so that entries acknowledged in this pass are already gone.
    ResendOverdue();
}

void CSequencedChannel::OnAcknowledged(uint32_t sequence) {
    const auto entry = std::find_if(m_sent.begin(), m_sent.end(),
                                    [&](const SSent& sent) { return sent.sequence == sequence; });
    if (entry == m_sent.end()) return;
    const uint32_t sample = m_clock.Milliseconds() - entry->lastSend;
    // A much faster first reply replaces the estimate at once: 100 ms against 500 gives 100.
    // Otherwise the sample weighs one eighth: 300 against 500 gives 475. After a resend the reply
    // may belong to an earlier copy, so a short sample is only blended in.
    if (sample < m_roundTrip / 2 && !entry->resent)
        m_roundTrip = sample;
    else
        m_roundTrip = static_cast<uint32_t>((7ull * m_roundTrip + sample) / 8);
    m_sent.erase(entry);
}

void CSequencedChannel::OnData(uint32_t sequence, std::span<const uint8_t> payload,
                               std::vector<uint8_t>& ordered) {
    // Duplicates are acknowledged too, since the sender repeats a datagram until an
    // acknowledgement arrives.
    uint8_t acknowledgement[4];
    std::memcpy(acknowledgement, &sequence, 4);
    (void)m_transport->SendTo(m_remote, acknowledgement); // a lost acknowledgement brings a resend
    // The signed difference survives wraparound: sequence 2 with 0xFFFFFFFE expected is 4 ahead.
    const auto ahead = static_cast<int32_t>(sequence - m_nextExpected);
    if (ahead < 0) return;
    if (ahead > 0) {
        if (static_cast<uint32_t>(ahead) <= kMaxHeldAhead)
            m_ahead.try_emplace(sequence, payload.begin(), payload.end());
        return;
    }
    ordered.insert(ordered.end(), payload.begin(), payload.end());
    ++m_nextExpected;
    // Filling a gap can release a run: with 6 and 7 held, the arrival of 5 delivers all three.
    for (auto next = m_ahead.find(m_nextExpected); next != m_ahead.end();
         next = m_ahead.find(m_nextExpected)) {
        ordered.insert(ordered.end(), next->second.begin(), next->second.end());
        m_ahead.erase(next);
        ++m_nextExpected;
    }
}

void CSequencedChannel::ResendOverdue() {
    const uint32_t now = m_clock.Milliseconds();
    const uint32_t interval = std::max(m_roundTrip, kMinResendInterval);
    for (SSent& sent : m_sent) {
        // Measured from the first send, because resending renews only lastSend.
        if (now - sent.firstSend > kGiveUpMilliseconds) {
            m_open = false;
            return;
        }
        if (now - sent.lastSend > interval) {
            sent.lastSend = now;
            sent.resent = true;
            (void)m_transport->SendTo(m_remote, sent.datagram); // not sent is like lost: resent again later
        }
    }
}

CSequencedNetDriver::CSequencedNetDriver(std::unique_ptr<IDatagramTransport> transport,
                                         const CNetAddress& remote, platform::IClock* clock)
    : m_channel(new CSequencedChannel(std::move(transport), remote, clock ? *clock : platform::GetClock())) {}

void CSequencedNetDriver::Reset() {
    Close();
    ClearInput();
}

CSequencedNetDriver* CSequencedNetDriver::Clone() const {
    // The clone works on the same channel, so newly arrived bytes go only to whichever driver
    // pumps first.
    auto* clone = new CSequencedNetDriver(m_channel.Get());
    clone->CopyInputFrom(*this);
    return clone;
}

void CSequencedNetDriver::Pump() {
    if (!m_channel) return;
    std::vector<uint8_t> ordered;
    m_channel->Pump(ordered);
    AppendInput(ordered);
}

void CSequencedNetDriver::Close() {
    // Lets go of the channel without closing it, so clones can go on using it.
    m_channel.Release();
}

bool CSequencedNetDriver::RawSend(std::span<const uint8_t> bytes) {
    return m_channel && m_channel->Send(bytes);
}
