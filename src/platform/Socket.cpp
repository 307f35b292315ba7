/*
 * Converts between game addresses and the system's sockaddr_in, and carries datagrams and one-shot
 * TCP requests over POSIX sockets. A datagram socket starts with a guess at the local broadcast
 * address, is opened through one shared routine that both public open calls use, and then sends
 * and receives without waiting. A failed open closes the handle, keeps the reason as text and
 * warns. The TCP client starts its connect in the constructor and is then driven by repeated
 * polling, each poll moving its state on by at most one step. A handle of -1 stands for a closed
 * socket throughout.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/DebugOutput.h"

int GamePort = 8888;
int NetInternetRate = 2500;
int NetLocalRate = 12500;

namespace {

// The port and address bytes are already in network order inside CNetAddress, so they are copied
// as they are; a htons here would swap the port a second time.
sockaddr_in ToSockaddr(const CNetAddress& address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    std::memcpy(&result.sin_port, &address.bytes[2], 2);
    std::memcpy(&result.sin_addr, &address.bytes[4], 4);
    return result;
}

CNetAddress FromSockaddr(const sockaddr_in& in) {
    CNetAddress result;
    std::memcpy(&result.bytes[2], &in.sin_port, 2);
    std::memcpy(&result.bytes[4], &in.sin_addr, 4);
    return result;
}

// Reads the current flags first and changes just O_NONBLOCK, so other flags on the descriptor
// survive.
bool SetNonBlocking(int handle, bool on) {
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(handle, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// Resets the handle to -1 after closing, which makes a second call harmless and keeps a reused
// descriptor number from being closed by mistake.
void CloseHandle(int& handle) {
    if (handle >= 0) ::close(handle);
    handle = -1;
}

} // namespace

CNetAddress CNetAddress::FromOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    CNetAddress result;
    result.SetOctet(0, a);
    result.SetOctet(1, b);
    result.SetOctet(2, c);
    result.SetOctet(3, d);
    result.SetPort(port);
    return result;
}

void CNetAddress::Normalise() {
    bytes[0] = 2;
    bytes[1] = 0;
    std::fill(bytes.begin() + 8, bytes.end(), 0);
}

bool CNetAddress::Parse(std::string_view text, int defaultPort, std::string* failure) {
    const auto fail = [&](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };
    bytes.fill(0);
    bytes[0] = 2;
    std::string_view host = text;
    int port = defaultPort;
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::string_view digits = text.substr(colon + 1);
        port = 0;
        for (const char c : digits) {
            // Six digits are already past the last port; more would only grow the number.
            if (c < '0' || c > '9' || port > 65535)
                return fail("the port \"" + std::string(digits) + "\" is not a number from 1 to 65535");
            // The range test at the top of the loop runs before this step, so the value peaks at
            // 655359 and cannot overflow an int, however many digits are typed.
            port = port * 10 + (c - '0');
        }
        if (digits.empty() || port < 1 || port > 65535)
            return fail("the port \"" + std::string(digits) + "\" is not a number from 1 to 65535");
    }
    // inet_pton and getaddrinfo need a terminated string, which a string_view cut at the colon
    // does not give.
    const std::string hostText(host);
    in_addr numeric{};
    if (inet_pton(AF_INET, hostText.c_str(), &numeric) == 1) {
        std::memcpy(&bytes[4], &numeric, 4);
    } else {
        // Text such as ":8888" gets here with an empty host and is turned down without a look-up.
        if (hostText.empty()) return fail("no host is given");
        addrinfo hints{};
        // The hints restrict the look-up to IPv4, which makes the cast to sockaddr_in below valid.
        // Just the first result is used.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (const int error = getaddrinfo(hostText.c_str(), nullptr, &hints, &found); error != 0 || !found)
            return fail("the host \"" + hostText + "\" is not known (" +
                        (error != 0 ? gai_strerror(error) : "no address") + ")");
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        std::memcpy(&bytes[4], &in->sin_addr, 4);
        freeaddrinfo(found);
    }
    SetPort(static_cast<uint16_t>(port));
    return true;
}

std::string NetAddressToText(const CNetAddress& address) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += std::to_string(address.Octet(i));
        text += i < 3 ? '.' : ':';
    }
    text += std::to_string(address.Port());
    return text;
}

CNetAddress ClassBroadcastAddress(const CNetAddress& host) {
    CNetAddress result =
        CNetAddress::FromOctets(host.Octet(0), host.Octet(1), host.Octet(2), host.Octet(3), 0);
    const int first = host.Octet(0);
    int ones = 0;
    if (first >= 1 && first <= 126)
        ones = 3;
    else if (first >= 128 && first <= 191)
        ones = 2;
    else if (first >= 192 && first <= 223)
        ones = 1;
    for (int i = 4 - ones; i < 4; ++i) result.SetOctet(i, 255);
    return result;
}

bool FindLocalHostAddress(CNetAddress& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (in->sin_addr.s_addr == 0) continue;
        address = FromSockaddr(*in);
        address.SetPort(0);
        // Ends the loop through its condition instead of returning, so that the list is still
        // freed below. Without a match the caller's address is left untouched.
        found = true;
    }
    freeifaddrs(list);
    return found;
}

CNetSocket::CNetSocket() {
    // The host name often resolves to a loopback alias, so the interfaces are asked.
    if (CNetAddress host; FindLocalHostAddress(host)) m_broadcast.push_back(ClassBroadcastAddress(host));
}

CNetSocket::~CNetSocket() {
    Close();
}

void CNetSocket::Close() {
    CloseHandle(m_handle);
}

bool CNetSocket::Open(int port) {
    return OpenSocket(nullptr, port);
}

bool CNetSocket::OpenAt(const CNetAddress& local) {
    return OpenSocket(&local, local.Port());
}

// The error number comes in as an argument because the Close call could change errno before the
// text is built. Close comes first and does not touch m_openFailure.
bool CNetSocket::FailOpen(int port, const char* what, int error) {
    Close();
    m_openFailure = "UDP port " + std::to_string(port) + " " + what + ": " + std::strerror(error);
    platform::WriteWarningText(m_openFailure);
    return false;
}

bool CNetSocket::OpenSocket(const CNetAddress* bind, int port) {
    Close();
    m_openFailure.clear();
    m_handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_handle < 0) return FailOpen(port, "could not be given a socket", errno);
    // With no address and a port below 1 the bind is skipped, and the system picks a port at the
    // first send. OpenAt binds even with port 0, because the chosen local address matters there.
    if (bind || port >= 1) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (bind) {
            local = ToSockaddr(*bind);
        } else {
            local.sin_addr.s_addr = htonl(INADDR_ANY);
            local.sin_port = htons(static_cast<uint16_t>(port));
        }
        if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return FailOpen(port, "could not be opened", errno);
    }
    const int on = 1;
    // Broadcast sends are refused by the system unless SO_BROADCAST is set, and SendTo and
    // ReceiveFrom rely on the non-blocking mode to return at once.
    if (!SetNonBlocking(m_handle, true) ||
        setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return FailOpen(port, "could not be set up", errno);
    return true;
}

CNetAddress CNetSocket::GetLocalAddress() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_handle < 0 || getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return {};
    return FromSockaddr(local);
}

// Callers can count the index up from 0 until this returns false. The port is set on the copy, so
// the stored list entry stays as it was.
bool CNetSocket::GetBroadcastAddress(size_t index, int port, CNetAddress& address) const {
    if (index >= m_broadcast.size()) return false;
    address = m_broadcast[index];
    address.SetPort(static_cast<uint16_t>(port));
    return true;
}

bool CNetSocket::IsLocalAddress(const CNetAddress& address) const {
    if (address.Octet(0) == 127 && address.Octet(1) == 0 && address.Octet(2) == 0 && address.Octet(3) == 1)
        return true;
    for (const CNetAddress& broadcast : m_broadcast) {
        int hostOctets = 0;
        while (hostOctets < 4 && broadcast.Octet(3 - hostOctets) == 255) ++hostOctets;
        bool same = true;
        for (int i = 0; i < 4 - hostOctets; ++i) same = same && broadcast.Octet(i) == address.Octet(i);
        if (same) return true;
    }
    return false;
}

bool CNetSocket::SendTo(const CNetAddress& address, std::span<const uint8_t> bytes) {
    if (m_handle < 0) return false;
    const sockaddr_in to = ToSockaddr(address);
    const ssize_t sent = ::sendto(m_handle, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent >= 0 && static_cast<size_t>(sent) == bytes.size();
}

bool CNetSocket::ReceiveFrom(CNetAddress& address, std::vector<uint8_t>& datagram) {
    if (m_handle < 0) return false;
    datagram.resize(kMaxDatagram);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // An empty datagram gives 0 and counts as received, so callers must go by the return value and
    // not by the buffer's size.
    const ssize_t received = ::recvfrom(m_handle, datagram.data(), datagram.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &length);
    if (received < 0) {
        datagram.clear();
        return false;
    }
    datagram.resize(static_cast<size_t>(received));
    address = FromSockaddr(from);
    return true;
}

CTcpStreamClient::CTcpStreamClient(const CNetAddress& server) {
    m_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_handle < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        !SetNonBlocking(m_handle, true)) {
        Close(kFailed);
        return;
    }
    const sockaddr_in to = ToSockaddr(server);
    // On a non-blocking socket EINPROGRESS is the normal answer: the connect goes on in the
    // background and Poll finds out how it ended. Even an immediate success starts in kConnecting.
    if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        Close(kFailed);
        return;
    }
    m_state = kConnecting;
}

CTcpStreamClient::~CTcpStreamClient() {
    CloseHandle(m_handle);
}

void CTcpStreamClient::Close(int state) {
    CloseHandle(m_handle);
    m_state = state;
}

int CTcpStreamClient::Poll() {
    // Finished and failed are end states: polling again just returns them and leaves the answer in
    // place.
    if (m_state != kConnecting && m_state != kConnected && m_state != kReceiving) return m_state;
    if (m_handle < 0) {
        Close(kFailed);
        return m_state;
    }
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(m_handle, &readable);
    FD_SET(m_handle, &writable);
    FD_SET(m_handle, &failed);
    // A zero timeout makes select report the present state and return at once.
    timeval zero{};
    if (::select(m_handle + 1, &readable, &writable, &failed, &zero) < 0) {
        Close(kFailed);
        return m_state;
    }
    // A refused connect also shows as writable; the pending error tells it apart.
    int pending = 0;
    // Reading SO_ERROR also clears it, so it is read once here and its value kept for the whole
    // poll.
    socklen_t length = sizeof pending;
    if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
    const bool error = FD_ISSET(m_handle, &failed) || pending != 0;

    switch (m_state) {
    case kConnecting:
        if (error)
            Close(kFailed);
        else if (FD_ISSET(m_handle, &writable))
            m_state = kConnected;
        break;
    case kConnected:
        if (error) {
            Close(kFailed);
        } else if (FD_ISSET(m_handle, &writable)) {
            // The state moves on before the send, so that a failing send can overwrite it with
            // kFailed. No unsent remainder is kept, hence a short count fails the exchange.
            m_state = kReceiving;
            SetNonBlocking(m_handle, false);
            const ssize_t sent = ::send(m_handle, m_outgoing.data(), m_outgoing.size(), MSG_NOSIGNAL);
            SetNonBlocking(m_handle, true);
            if (sent < 0 || static_cast<size_t>(sent) < m_outgoing.size()) Close(kFailed);
        }
        break;
    case kReceiving:
        if (FD_ISSET(m_handle, &readable)) {
            // One poll takes at most 2048 bytes, so an answer of the full 1048576 bytes needs at
            // least 512 polls.
            uint8_t buffer[2048];
            const ssize_t received = ::recv(m_handle, buffer, sizeof buffer, 0);
            if (received > 0) {
                // Checked before the bytes are appended, so m_incoming never grows past
                // kMaxAnswer; an answer of exactly that size still passes.
                if (m_incoming.size() + static_cast<size_t>(received) > kMaxAnswer)
                    Close(kFailed);
                else
                    m_incoming.insert(m_incoming.end(), buffer, buffer + received);
            } else if (received == 0) {
                // The server closing its side is the sole sign that the answer is complete.
                Close(kFinished);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Close(kFailed);
            }
        } else if (error) {
            Close(kFailed);
        }
        break;
    default:
        break;
    }
    return m_state;
}
