/*
 * Carries datagrams between in-memory endpoints under simulated time. SendTo goes through Send,
 * which draws loss, duplication and delay from the seeded generator and puts the copies into one
 * queue ordered by due time. ReceiveFrom takes the earliest due datagram for its own address.
 * Until Advance moves the time, a datagram with a delay above zero stays queued.
 */
#include "support/LinkNetwork.h"

class CLinkNetwork::CEndpoint : public IDatagramTransport {
public:
    CEndpoint(std::shared_ptr<CLinkNetwork*> network, const CNetAddress& address)
        : m_network(std::move(network)), m_address(address) {}

    bool SendTo(const CNetAddress& address, std::span<const uint8_t> bytes) override {
        if (!*m_network) return false;
        (*m_network)->Send(m_address, address, bytes);
        return true;
    }
    bool ReceiveFrom(CNetAddress& address, std::vector<uint8_t>& datagram) override {
        return *m_network && (*m_network)->Receive(m_address, address, datagram);
    }
    CNetAddress GetLocalAddress() const override { return m_address; }

private:
    std::shared_ptr<CLinkNetwork*> m_network; // cleared when the network goes first
    CNetAddress m_address;
};

CLinkNetwork::CLinkNetwork(uint32_t seed) : m_self(std::make_shared<CLinkNetwork*>(this)), m_random(seed) {}

// Endpoints may outlive the network: they share m_self, and their calls return false once it holds
// null.
CLinkNetwork::~CLinkNetwork() {
    *m_self = nullptr;
}

std::unique_ptr<IDatagramTransport> CLinkNetwork::CreateEndpoint(const CNetAddress& address) {
    return std::make_unique<CEndpoint>(m_self, address);
}

double CLinkNetwork::Random() {
    m_random = m_random * 6364136223846793005u + 1442695040888963407u;
    // The top 53 bits over 2^53 give 0 up to but not including 1, so a chance of 0 never fires and
    // a chance of 1 always does.
    return static_cast<double>(m_random >> 11) / 9007199254740992.0;
}

void CLinkNetwork::Send(const CNetAddress& from, const CNetAddress& to, std::span<const uint8_t> bytes) {
    ++m_counters.sent;
    m_counters.bytes += bytes.size();
    if (m_logging) m_log[to].emplace_back(bytes.begin(), bytes.end());
    auto own = m_toConditions.find(to);
    const SConditions& conditions = own == m_toConditions.end() ? m_conditions : own->second;
    if (Random() < conditions.loss) {
        ++m_counters.dropped;
        return;
    }
    const int copies = Random() < conditions.duplicate ? 2 : 1;
    if (copies == 2) ++m_counters.duplicated;
    for (int i = 0; i < copies; ++i) {
        // Drawn per copy: with delay 0.01 and jitter 0.05 it is due 0.01 s after sending, or up to
        // 0.06 s when held back.
        double due = m_now + conditions.delay;
        if (Random() < conditions.reorder) due += Random() * conditions.jitter;
        Queue(from, to, bytes, due);
    }
}

// Due at once, and untouched by the conditions, the log and the sent count.
void CLinkNetwork::Inject(const CNetAddress& from, const CNetAddress& to, std::span<const uint8_t> bytes) {
    Queue(from, to, bytes, m_now);
}

void CLinkNetwork::Queue(const CNetAddress& from, const CNetAddress& to, std::span<const uint8_t> bytes,
                         double due) {
    // The serial keeps queueing order among datagrams due at the same moment.
    m_inFlight.emplace(std::make_pair(due, m_serial++), SInFlight{from, to, {bytes.begin(), bytes.end()}});
}

bool CLinkNetwork::Receive(const CNetAddress& at, CNetAddress& from, std::vector<uint8_t>& bytes) {
    // Keys sort by due time, so the first one later than now ends the search.
    for (auto it = m_inFlight.begin(); it != m_inFlight.end() && it->first.first <= m_now; ++it) {
        if (it->second.to != at) continue;
        from = it->second.from;
        bytes = std::move(it->second.bytes);
        // Cut as a socket receive would.
        if (bytes.size() > IDatagramTransport::kMaxDatagram) bytes.resize(IDatagramTransport::kMaxDatagram);
        m_inFlight.erase(it);
        ++m_counters.delivered;
        return true;
    }
    return false;
}
