#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "core/RefCounting.h"
#include "net/NetDriver.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

// Numbered datagrams to one remote address, acknowledged one by one and sent again
// until acknowledged, delivered as one ordered byte stream. Shared by the drivers that
// clone each other.
class CSequencedChannel : public CRefObject {
public:
    // An entry unacknowledged this long since its first send closes the channel.
    static constexpr uint32_t kGiveUpMilliseconds = 30000;
    static constexpr uint32_t kInitialRoundTrip = 500;
    // Resends never come closer than this, whatever the estimate says.
    static constexpr uint32_t kMinResendInterval = 10;
    static constexpr size_t kMaxPayload = IDatagramTransport::kMaxDatagram - 4;
    // Datagrams further ahead of the expected one than this are dropped, not held.
    static constexpr uint32_t kMaxHeldAhead = 4096;

    CSequencedChannel(std::unique_ptr<IDatagramTransport> transport, const CNetAddress& remote,
                      platform::IClock& clock);

    // Cuts the bytes into numbered datagrams and sends them; false once closed.
    [[nodiscard]] bool Send(std::span<const uint8_t> bytes);
    // Takes every waiting datagram, appends what now continues the stream to `ordered`,
    // then resends what is overdue (closing when an entry waited 30 s).
    void Pump(std::vector<uint8_t>& ordered);
    bool IsOpen() const { return m_open; }
    void Close() { m_open = false; }

    uint32_t GetRoundTrip() const { return m_roundTrip; }
    size_t GetUnacknowledgedCount() const { return m_sent.size(); }
    size_t GetHeldCount() const { return m_ahead.size(); }

private:
    struct SSent {
        uint32_t sequence = 0;
        uint32_t lastSend = 0;
        uint32_t firstSend = 0;
        bool resent = false;
        std::vector<uint8_t> datagram;
    };

    void OnAcknowledged(uint32_t sequence);
    void OnData(uint32_t sequence, std::span<const uint8_t> payload, std::vector<uint8_t>& ordered);
    void ResendOverdue();

    std::unique_ptr<IDatagramTransport> m_transport;
    CNetAddress m_remote;
    platform::IClock& m_clock;
    uint32_t m_nextSend = 0;
    uint32_t m_nextExpected = 0;
    uint32_t m_roundTrip = kInitialRoundTrip;
    std::list<SSent> m_sent;
    std::map<uint32_t, std::vector<uint8_t>> m_ahead;
    bool m_open = true;
};

// A framed message pipe over a sequenced channel.
class CSequencedNetDriver : public CNetDriver {
public:
    // Without a clock the process clock is used.
    CSequencedNetDriver(std::unique_ptr<IDatagramTransport> transport, const CNetAddress& remote,
                        platform::IClock* clock = nullptr);
    explicit CSequencedNetDriver(CSequencedChannel* channel) : m_channel(channel) {}

    void Reset() override;
    CSequencedNetDriver* Clone() const override;
    bool IsOpen() override { return m_channel && m_channel->IsOpen(); }
    bool IsConnected() override { return IsOpen() || HasMessage(); }
    void Pump() override;
    void Close() override;
    bool RawSend(std::span<const uint8_t> bytes) override;

    CSequencedChannel* GetChannel() const { return m_channel.Get(); }

private:
    CCountedPtr<CSequencedChannel> m_channel;
};
