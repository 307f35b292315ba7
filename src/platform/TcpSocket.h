#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Socket.h"

// One TCP socket over POSIX sockets: listen, connect, accept, send and receive, with
// the waits the TCP net driver needs. Move-only; the handle closes with the object.
class CTcpSocket {
public:
    // Results of Receive besides a byte count.
    static constexpr int64_t kClosed = 0;
    static constexpr int64_t kError = -1;
    static constexpr int64_t kNothing = -2;

    CTcpSocket() = default;
    ~CTcpSocket();
    CTcpSocket(CTcpSocket&& other) noexcept;
    CTcpSocket& operator=(CTcpSocket&& other) noexcept;
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    bool IsValid() const { return m_handle >= 0; }
    int Handle() const { return m_handle; }
    void Close();

    // Binds every local address on the port (0: any free one) and listens; the
    // listening socket does not block.
    bool Listen(int port, int backlog);
    // The bound port, 0 when unbound.
    uint16_t LocalPort() const;
    // Binds any local port and connects, blocking until the connection stands or fails;
    // the connected socket does not block.
    [[nodiscard]] bool Connect(const CNetAddress& address);
    // Takes one waiting connection from a listening socket; an invalid socket when none.
    CTcpSocket Accept();
    bool SetBufferSizes(int bytes);

    // Waits up to the time for the socket to take data, then sends every byte in one
    // call; true only when all of them went out.
    [[nodiscard]] bool SendAll(std::span<const uint8_t> bytes, int timeoutMilliseconds);
    // One receive of at most `maximum` bytes appended to `bytes`: the count, kClosed
    // when the other side closed, kNothing when nothing waits, kError otherwise.
    int64_t Receive(std::vector<uint8_t>& bytes, size_t maximum);

private:
    explicit CTcpSocket(int handle) : m_handle(handle) {}

    int m_handle = -1;
};

// Which of the handles can be read without waiting, waiting up to the time for one.
std::vector<bool> ReadableHandles(std::span<const int> handles, int timeoutMilliseconds);
