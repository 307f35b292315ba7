#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/RefCounting.h"
#include "net/NetDriver.h"
#include "platform/TcpSocket.h"

// One TCP socket shared by the drivers that clone each other; it closes when the last
// of them lets go.
class CTcpSocketHolder : public CRefObject {
public:
    explicit CTcpSocketHolder(CTcpSocket socket) : m_socket(std::move(socket)) {}
    CTcpSocket& Socket() { return m_socket; }

private:
    CTcpSocket m_socket;
};

// A framed message pipe over a TCP connection. A server driver listens and keeps the
// drivers of the connections it accepted; a client driver connects on a thread of its
// own so the caller never waits for the look-up and the handshake.
class CTcpNetDriver : public CNetDriver {
public:
    static constexpr int kDefaultPort = 8000;
    static constexpr int kListenBacklog = 16;
    static constexpr size_t kReceiveChunk = 60000;
    static constexpr int kSocketBufferSize = 50000;
    // A send waits this long for room in the socket before the driver gives up.
    static constexpr int kSendWaitMilliseconds = 10000;

    CTcpNetDriver() = default;
    explicit CTcpNetDriver(CTcpSocketHolder* socket) : m_socket(socket) {}
    ~CTcpNetDriver() override;

    void Reset() override;
    // A new driver on the same connection, with a copy of the buffered input.
    CTcpNetDriver* Clone() const override;
    // Connected, or still connecting.
    bool IsOpen() override;
    bool IsConnected() override;
    // One receive of at most 60000 bytes; the other side closing, or an error, closes.
    void Pump() override;
    void Close() override;
    // Waits for room, then sends all bytes in one call; true only when all went out.
    bool RawSend(std::span<const uint8_t> bytes) override;

    // Waits up to the time for input to arrive, then pumps; false when the driver closed.
    bool WaitForInput(int timeoutMilliseconds);

    // Listens on every local address (port 0 takes any free one).
    bool Listen(int port = kDefaultPort);
    uint16_t GetListenPort() const { return m_listener.LocalPort(); }
    // Starts connecting to "host" or "host:port" (default port 8000) on a thread.
    void Connect(std::string_view hostText);
    // Waits for a connect under way to end; true when the driver is connected.
    bool FinishConnect();
    // Accepts one waiting connection into a new driver of the server's list.
    bool AcceptNewClient();
    // Accepts waiting connections and pumps every accepted driver with input waiting,
    // waiting up to the time for something to happen; drops closed drivers.
    void PollServer(int timeoutMilliseconds = 0);
    const std::list<CCountedPtr<CTcpNetDriver>>& GetClients() const { return m_clients; }

private:
    // Takes the connect thread's socket once the thread has ended.
    void TakeConnectResult(bool wait);

    CCountedPtr<CTcpSocketHolder> m_socket;
    CTcpSocket m_listener;
    std::list<CCountedPtr<CTcpNetDriver>> m_clients;
    std::thread m_connectThread;
    std::atomic<bool> m_connecting{false};
    std::mutex m_connectLock;
    CTcpSocket m_connected; // written by the connect thread under the lock
};
