#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/Socket.h"

// An in-memory datagram network under simulated time for link tests: every endpoint
// has an address, and datagrams between them may be dropped, duplicated, delayed
// and reordered, all drawn from a seeded generator so that a run repeats exactly.
class CLinkNetwork {
public:
    struct SConditions {
        double loss = 0;      // chance that a datagram is dropped
        double duplicate = 0; // chance that a second copy is delivered
        double reorder = 0;   // chance that a datagram is held back by up to `jitter` more
        double delay = 0.01;  // seconds every datagram travels
        double jitter = 0.05;
    };
    struct SCounters {
        uint64_t sent = 0;
        uint64_t dropped = 0;
        uint64_t duplicated = 0;
        uint64_t delivered = 0;
        uint64_t bytes = 0;
    };

    explicit CLinkNetwork(uint32_t seed = 1);
    ~CLinkNetwork();
    CLinkNetwork(const CLinkNetwork&) = delete;
    CLinkNetwork& operator=(const CLinkNetwork&) = delete;

    // A transport that sends from and receives at the address; it leaves the network
    // when destroyed.
    std::unique_ptr<IDatagramTransport> CreateEndpoint(const CNetAddress& address);

    void SetConditions(const SConditions& conditions) { m_conditions = conditions; }
    // Conditions for datagrams sent to one address only (others keep the common ones).
    void SetConditionsTo(const CNetAddress& to, const SConditions& conditions) {
        m_toConditions[to] = conditions;
    }
    void Advance(double seconds) { m_now += seconds; }
    double Now() const { return m_now; }
    const SCounters& Counters() const { return m_counters; }
    // Delivers a datagram as if sent from `from`, after the normal delay.
    void Inject(const CNetAddress& from, const CNetAddress& to, std::span<const uint8_t> bytes);
    // Every datagram sent to the address so far, in send order.
    const std::vector<std::vector<uint8_t>>& SentTo(const CNetAddress& to) { return m_log[to]; }
    void SetLogging(bool logging) { m_logging = logging; }

private:
    class CEndpoint;
    struct SInFlight {
        CNetAddress from;
        CNetAddress to;
        std::vector<uint8_t> bytes;
    };

    double Random();
    void Send(const CNetAddress& from, const CNetAddress& to, std::span<const uint8_t> bytes);
    void Queue(const CNetAddress& from, const CNetAddress& to, std::span<const uint8_t> bytes, double due);
    bool Receive(const CNetAddress& at, CNetAddress& from, std::vector<uint8_t>& bytes);

    SConditions m_conditions;
    std::map<CNetAddress, SConditions> m_toConditions;
    std::multimap<std::pair<double, uint64_t>, SInFlight> m_inFlight;
    std::map<CNetAddress, std::vector<std::vector<uint8_t>>> m_log;
    std::shared_ptr<CLinkNetwork*> m_self;
    SCounters m_counters;
    double m_now = 0;
    uint64_t m_serial = 0;
    uint64_t m_random;
    bool m_logging = false;
};
