/*
 * Wraps one IPv4 stream socket, with a handle of -1 standing for none, and adds a wait over
 * several handles. Listen and Connect drop the old handle, make a new one and close it again when
 * a required step fails. Sockets are handed over non-blocking, which is why SendAll waits with
 * poll first, Receive can answer kNothing, and a caller can wait on many sockets through
 * ReadableHandles.
 */
#include "platform/TcpSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Adds the flag to those already set, which a plain F_SETFL would clear.
bool SetNonBlocking(int handle) {
    const int flags = fcntl(handle, F_GETFL, 0);
    return flags >= 0 && fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

CTcpSocket::~CTcpSocket() {
    Close();
}

CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept {
    // Without this test a self-move would close the handle it is about to keep.
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void CTcpSocket::Close() {
    if (m_handle >= 0) ::close(m_handle);
    m_handle = -1;
}

bool CTcpSocket::Listen(int port, int backlog) {
    Close();
    m_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_handle < 0) return false;
    const int on = 1;
    // Lets the port be bound again while old connections on it linger in TIME_WAIT.
    setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(m_handle, backlog) != 0 || !SetNonBlocking(m_handle)) {
        Close();
        return false;
    }
    return true;
}

uint16_t CTcpSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_handle < 0 || getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

bool CTcpSocket::Connect(const CNetAddress& address) {
    Close();
    m_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_handle < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Port and address are copied as they stand, so bytes 2-3 and 4-7 must already be in network
    // order.
    std::memcpy(&to.sin_port, &address.bytes[2], 2);
    std::memcpy(&to.sin_addr, &address.bytes[4], 4);
    // Non-blocking mode comes last: set earlier, connect would return with EINPROGRESS and count
    // as failed.
    if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(m_handle, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        !SetNonBlocking(m_handle)) {
        Close();
        return false;
    }
    return true;
}

CTcpSocket CTcpSocket::Accept() {
    if (m_handle < 0) return {};
    const int accepted = ::accept(m_handle, nullptr, nullptr);
    if (accepted < 0) return {};
    CTcpSocket socket(accepted);
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one.
    if (!SetNonBlocking(accepted)) socket.Close();
    return socket;
}

bool CTcpSocket::SetBufferSizes(int bytes) {
    return m_handle >= 0 && setsockopt(m_handle, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 &&
           setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool CTcpSocket::SendAll(std::span<const uint8_t> bytes, int timeoutMilliseconds) {
    if (m_handle < 0) return false;
    pollfd handle{m_handle, POLLOUT, 0};
    if (::poll(&handle, 1, timeoutMilliseconds) <= 0 || !(handle.revents & POLLOUT)) return false;
    // MSG_NOSIGNAL turns a broken connection into an error result instead of SIGPIPE. After a
    // partial send the answer is false although the first bytes are out, so sending the same span
    // again would repeat them.
    const ssize_t sent = ::send(m_handle, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent >= 0 && static_cast<size_t>(sent) == bytes.size();
}

// The maximum must be above 0, since a zero-length recv answers 0, which reads as kClosed.
int64_t CTcpSocket::Receive(std::vector<uint8_t>& bytes, size_t maximum) {
    if (m_handle < 0) return kError;
    const size_t start = bytes.size();
    bytes.resize(start + maximum);
    const ssize_t received = ::recv(m_handle, bytes.data() + start, maximum, 0);
    // Cuts the room not filled; on an error the vector is back at its old length.
    bytes.resize(start + static_cast<size_t>(std::max<ssize_t>(received, 0)));
    if (received > 0) return received;
    if (received == 0) return kClosed;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNothing : kError;
}

std::vector<bool> ReadableHandles(std::span<const int> handles, int timeoutMilliseconds) {
    std::vector<pollfd> polled;
    for (const int handle : handles) polled.push_back({handle, POLLIN, 0});
    std::vector<bool> readable(handles.size(), false);
    if (::poll(polled.data(), polled.size(), timeoutMilliseconds) <= 0) return readable;
    // A hang-up or error counts as readable because a receive then returns at once and tells
    // which. Answers keep the order of the handles.
    for (size_t i = 0; i < polled.size(); ++i)
        readable[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return readable;
}
