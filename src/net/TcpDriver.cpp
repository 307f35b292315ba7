/*
 * Runs a framed message driver over TCP, as a client that connects on its own thread or as a
 * server that polls a listener and its accepted drivers. The connect thread leaves its socket in
 * m_connected, and TakeConnectResult moves it into m_socket on the caller's side. The methods that
 * use or test m_socket therefore call it first, waiting or not as they can afford.
 */
#include "net/TcpDriver.h"

#include <vector>

CTcpNetDriver::~CTcpNetDriver() {
    // The thread's lambda uses this object, and destroying a std::thread that is still joinable
    // ends the program, so it is joined first.
    TakeConnectResult(true);
    m_socket.Release();
}

void CTcpNetDriver::TakeConnectResult(bool wait) {
    if (!m_connectThread.joinable() || (m_connecting && !wait)) return;
    // After the join the thread is no longer joinable, so later calls return at once and a result
    // is taken only once.
    m_connectThread.join();
    std::lock_guard<std::mutex> lock(m_connectLock);
    if (m_connected.IsValid()) m_socket.Assign(new CTcpSocketHolder(std::move(m_connected)));
}

void CTcpNetDriver::Reset() {
    Close();
    ClearInput();
}

CTcpNetDriver* CTcpNetDriver::Clone() const {
    // The clone shares the socket holder but gets no listener, client list or connect under way.
    auto* clone = new CTcpNetDriver(m_socket.Get());
    clone->CopyInputFrom(*this);
    return clone;
}

bool CTcpNetDriver::IsOpen() {
    TakeConnectResult(false);
    return m_connecting || static_cast<bool>(m_socket);
}

bool CTcpNetDriver::IsConnected() {
    TakeConnectResult(false);
    return !m_connecting && m_socket;
}

void CTcpNetDriver::Pump() {
    TakeConnectResult(false);
    if (!m_socket) return;
    std::vector<uint8_t> bytes;
    const int64_t received = m_socket->Socket().Receive(bytes, kReceiveChunk);
    if (received > 0)
        AppendInput(bytes);
    else if (received != CTcpSocket::kNothing)
        Close();
}

bool CTcpNetDriver::WaitForInput(int timeoutMilliseconds) {
    TakeConnectResult(true);
    if (!m_socket) return false;
    const int handle = m_socket->Socket().Handle();
    if (ReadableHandles(std::span<const int>(&handle, 1), timeoutMilliseconds)[0]) Pump();
    return IsOpen();
}

void CTcpNetDriver::Close() {
    TakeConnectResult(true);
    m_socket.Release();
}

bool CTcpNetDriver::RawSend(std::span<const uint8_t> bytes) {
    TakeConnectResult(true);
    return m_socket && m_socket->Socket().SendAll(bytes, kSendWaitMilliseconds);
}

bool CTcpNetDriver::Listen(int port) {
    return m_listener.Listen(port, kListenBacklog);
}

void CTcpNetDriver::Connect(std::string_view hostText) {
    // Also joins an earlier connect thread, since assigning over a joinable std::thread ends the
    // program.
    Close();
    // Set before the thread starts, so IsOpen holds from the moment Connect returns.
    m_connecting = true;
    m_connectThread = std::thread([this, text = std::string(hostText)] {
        CNetAddress address;
        CTcpSocket socket;
        if (address.Parse(text, kDefaultPort) && socket.Connect(address)) {
            std::lock_guard<std::mutex> lock(m_connectLock);
            m_connected = std::move(socket);
        }
        // Cleared last, once the socket is stored, so a caller that sees false finds the result
        // complete.
        m_connecting = false;
    });
}

bool CTcpNetDriver::FinishConnect() {
    TakeConnectResult(true);
    return static_cast<bool>(m_socket);
}

bool CTcpNetDriver::AcceptNewClient() {
    CTcpSocket accepted = m_listener.Accept();
    if (!accepted.IsValid()) {
        DebugPrint("CTcpNetDriver::AcceptNewClient()\nUnable to accept new connection.\n");
        return false;
    }
    accepted.SetBufferSizes(kSocketBufferSize);
    m_clients.emplace_back(new CTcpNetDriver(new CTcpSocketHolder(std::move(accepted))));
    return true;
}

void CTcpNetDriver::PollServer(int timeoutMilliseconds) {
    std::vector<int> handles{m_listener.Handle()};
    // A client without a socket still takes a slot: for clients A, closed, C the handles are
    // listener, A, -1, C, and C stays at index 3.
    for (const CCountedPtr<CTcpNetDriver>& client : m_clients)
        handles.push_back(client->m_socket ? client->m_socket->Socket().Handle() : -1);
    const std::vector<bool> readable = ReadableHandles(handles, timeoutMilliseconds);
    // Clients are pumped before the accepted ones join the list, matching the handles.
    size_t index = 1;
    for (const CCountedPtr<CTcpNetDriver>& client : m_clients)
        if (readable[index++]) client->Pump();
    if (readable[0]) AcceptNewClient();
    std::erase_if(m_clients, [](const CCountedPtr<CTcpNetDriver>& client) { return !client->IsOpen(); });
}
