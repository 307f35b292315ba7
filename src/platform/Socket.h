#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// IPv4 socket addresses, the UDP socket of a link and the small TCP request client,
// over POSIX sockets. Everything is non-blocking except host-name look-ups.

// A 16-byte IPv4 socket address laid out as the system's: u16 family (2), u16 port
// and 4 address bytes in network order, 8 zero bytes. Compared as all 16 bytes, so
// every stored address keeps its trailing bytes zero.
struct CNetAddress {
    static constexpr uint16_t kFamilyInet = 2;

    std::array<uint8_t, 16> bytes{2, 0};

    CNetAddress() = default;
    // Address octets a.b.c.d and a port in host order.
    static CNetAddress FromOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);

    // Fills the address from "host" (the default port) or "host:port" with a decimal
    // port of 1 to 65535 and nothing after it. The host is a dotted address or a name
    // looked up (blocking). False when the port is not such a number or the name cannot
    // be resolved; the failure then says which.
    [[nodiscard]] bool Parse(std::string_view text, int defaultPort, std::string* failure = nullptr);

    uint16_t Port() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
    void SetPort(uint16_t port) {
        bytes[2] = static_cast<uint8_t>(port >> 8);
        bytes[3] = static_cast<uint8_t>(port);
    }
    uint8_t Octet(int index) const { return bytes[4 + index]; }
    void SetOctet(int index, uint8_t value) { bytes[4 + index] = value; }
    // Whether both name one IPv4 host (ports aside).
    bool SameHost(const CNetAddress& other) const {
        return std::equal(bytes.begin() + 4, bytes.begin() + 8, other.bytes.begin() + 4);
    }
    // Family 2 and zero trailing bytes, as every received address is kept.
    void Normalise();

    bool operator==(const CNetAddress&) const = default;
    auto operator<=>(const CNetAddress&) const = default;
};

// "a.b.c.d:port", the port in host order.
std::string NetAddressToText(const CNetAddress& address);

// The game's UDP port; typed server addresses without a port use it.
extern int GamePort;
// Send rates in bytes per second: Internet peers and peers of the local network.
extern int NetInternetRate;
extern int NetLocalRate;

// The class-based broadcast address of a host address (port 0): 255 in the last
// three, two or one octets for first octets 1-126, 128-191 and 192-223, the host
// address itself otherwise.
CNetAddress ClassBroadcastAddress(const CNetAddress& host);
// The first IPv4 address of a running non-loopback interface; false when there is none.
[[nodiscard]] bool FindLocalHostAddress(CNetAddress& address);

// The datagram path of a link. A socket serves the game; tests put an in-memory
// network in its place.
class IDatagramTransport {
public:
    static constexpr size_t kMaxDatagram = 2048;

    virtual ~IDatagramTransport() = default;
    // Sends the bytes as one datagram; true only when all of them went out.
    [[nodiscard]] virtual bool SendTo(const CNetAddress& address, std::span<const uint8_t> bytes) = 0;
    // Takes one waiting datagram (at most kMaxDatagram bytes, possibly none) into
    // the buffer; false when nothing waits.
    virtual bool ReceiveFrom(CNetAddress& address, std::vector<uint8_t>& datagram) = 0;
    // Where datagrams leave from (port 0 when not known yet).
    virtual CNetAddress GetLocalAddress() const { return {}; }
};

// The UDP socket a link owns, with the local broadcast list.
class CNetSocket : public IDatagramTransport {
public:
    // Builds the broadcast list from the local host address.
    CNetSocket();
    ~CNetSocket() override;
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // (Re)creates the socket; a port of 1 or more is bound on every local address,
    // a smaller one is left to the system at the first send. Failures are told.
    [[nodiscard]] bool Open(int port);
    // (Re)creates the socket bound to exactly this address (port 0: any free one).
    [[nodiscard]] bool OpenAt(const CNetAddress& local);
    void Close();
    bool IsOpen() const { return m_handle >= 0; }
    // Why the last Open or OpenAt failed, naming the port and the system's reason;
    // empty after one that succeeded.
    const std::string& GetOpenFailure() const { return m_openFailure; }
    // The bound address as the system reports it (port 0 when unbound).
    CNetAddress GetLocalAddress() const override;

    bool GetBroadcastAddress(size_t index, int port, CNetAddress& address) const;
    bool IsLocalAddress(const CNetAddress& address) const;
    const std::vector<CNetAddress>& GetBroadcastList() const { return m_broadcast; }
    void SetBroadcastList(std::vector<CNetAddress> list) { m_broadcast = std::move(list); }

    [[nodiscard]] bool SendTo(const CNetAddress& address, std::span<const uint8_t> bytes) override;
    bool ReceiveFrom(CNetAddress& address, std::vector<uint8_t>& datagram) override;

private:
    [[nodiscard]] bool OpenSocket(const CNetAddress* bind, int port);

    // Closes the socket, keeps and tells the failure; false.
    bool FailOpen(int port, const char* what, int error);

    int m_handle = -1;
    std::vector<CNetAddress> m_broadcast;
    std::string m_openFailure;
};

// A non-blocking TCP request and answer: connect, send the whole request, read the
// answer until the server closes. Poll never waits.
class CTcpStreamClient {
public:
    enum EState : int {
        kFailed = 0,
        kConnecting = 1,
        kReceiving = 2,
        kFinished = 3,
        kConnected = 4,
    };
    // The answer is cut off here: a larger one fails the exchange.
    static constexpr size_t kMaxAnswer = 1 << 20;

    explicit CTcpStreamClient(const CNetAddress& server);
    ~CTcpStreamClient();
    CTcpStreamClient(const CTcpStreamClient&) = delete;
    CTcpStreamClient& operator=(const CTcpStreamClient&) = delete;

    int Poll();
    void Close(int state);
    int GetState() const { return m_state; }

    // The request, filled right after construction.
    std::vector<uint8_t>& Outgoing() { return m_outgoing; }
    // The answer, whole once the state is 3.
    const std::vector<uint8_t>& Incoming() const { return m_incoming; }

private:
    std::vector<uint8_t> m_outgoing;
    std::vector<uint8_t> m_incoming;
    int m_handle = -1;
    int m_state = kFailed;
};

// The multiplayer connect screen's request to the master server.
using CMasterServerQuery = CTcpStreamClient;
