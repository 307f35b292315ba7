/*
 * Plays a master server on the loopback address for tests of registrations and list queries.
 * Registrations arrive as datagrams, which PollRegistrations() records and answers; list requests
 * arrive over TCP, where PollList() sends the games given to AddListed() as one compressed block.
 * Nothing is handled between calls, so the test has to keep polling. The switches bend the answers
 * in chosen ways and are read at the moment of answering.
 */
#include "support/FakeMasterServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/LzCodec.h"

namespace {

// Port 0 lets the system pick a free one, which BoundPort() reads back. On failure -1 is returned
// and no socket is left open.
int OpenBound(int type, uint16_t port) {
    const int handle = ::socket(AF_INET, type, 0);
    if (handle < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    if (::bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        fcntl(handle, F_SETFL, fcntl(handle, F_GETFL, 0) | O_NONBLOCK) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

uint16_t BoundPort(int handle) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// Resetting to -1 lets the retry loop and the destructor call this again without closing a
// descriptor twice.
void CloseHandle(int& handle) {
    if (handle >= 0) ::close(handle);
    handle = -1;
}

// Little-endian, byte by byte.
void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

CFakeMasterServer::CFakeMasterServer() {
    // The same port number must be free for TCP as well; a few tries find one.
    for (int attempt = 0; attempt < 20 && !IsOpen(); ++attempt) {
        // Drops the previous try's datagram socket, whose port could not be used for TCP.
        CloseHandle(m_udp);
        m_udp = OpenBound(SOCK_DGRAM, 0);
        if (m_udp < 0) continue;
        m_port = BoundPort(m_udp);
        m_listener = OpenBound(SOCK_STREAM, m_port);
        if (m_listener >= 0 && ::listen(m_listener, 4) != 0) CloseHandle(m_listener);
    }
    // A second port, from which Answer() can reply as a stranger.
    m_foreign = OpenBound(SOCK_DGRAM, 0);
}

CFakeMasterServer::~CFakeMasterServer() {
    CloseHandle(m_connection);
    CloseHandle(m_listener);
    CloseHandle(m_foreign);
    CloseHandle(m_udp);
}

std::string CFakeMasterServer::Name() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

CNetAddress CFakeMasterServer::Address() const {
    return CNetAddress::FromOctets(127, 0, 0, 1, m_port);
}

size_t CFakeMasterServer::PollRegistrations() {
    size_t count = 0;
    uint8_t buffer[4096];
    while (true) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t received =
            ::recvfrom(m_udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // The socket does not block, so an empty queue ends the loop here; a datagram of zero
        // length gives 0 and still counts as a registration.
        if (received < 0) break;
        m_registrations.emplace_back(buffer, buffer + received);
        ++count;
        CNetAddress sender;
        // Bytes 2-3 hold the port and 4-7 the address, both in network order as the socket gives
        // them, so Answer() copies them back without conversion.
        std::memcpy(&sender.bytes[2], &from.sin_port, 2);
        std::memcpy(&sender.bytes[4], &from.sin_addr, 4);
        uint32_t tag = 0;
        if (received >= 4) std::memcpy(&tag, buffer, 4);
        Answer(sender, tag);
    }
    return count;
}

void CFakeMasterServer::Answer(const CNetAddress& to, uint32_t tag) {
    // The plain answer has 9 bytes: 0xFF, the tag and the assigned id. A short one ends after 5,
    // and a long one has 5 more, 14.
    std::vector<uint8_t> answer{0xFF};
    PutU32(answer, switches.wrongTag ? tag + 1 : tag);
    if (!switches.shortAnswer) PutU32(answer, switches.assignedId);
    if (switches.longAnswer) answer.insert(answer.end(), {1, 2, 3, 4, 5});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_port, &to.bytes[2], 2);
    std::memcpy(&address.sin_addr, &to.bytes[4], 4);
    ::sendto(switches.foreignSender ? m_foreign : m_udp, answer.data(), answer.size(), 0,
             reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void CFakeMasterServer::AddListed(const CNetAddress& address, const SMasterGameRecord& record) {
    m_listed.push_back({address, record});
}

std::vector<uint8_t> CFakeMasterServer::BuildListAnswer() const {
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < m_listed.size(); ++i) {
        SMasterGameRecord record = m_listed[i].record;
        if (static_cast<int>(i) == switches.longNameAt) record.serverName.assign(300, 'x');
        if (switches.controlCharacters)
            record.serverName.insert(std::min<size_t>(1, record.serverName.size()), "\t\x01");
        CMemoryByteStream entry;
        entry.Write(m_listed[i].address.bytes.data(), m_listed[i].address.bytes.size());
        record.Write(entry);
        std::span<const uint8_t> bytes = entry.GetData();
        // Halved before compression, so the block itself stays whole while its last record breaks
        // off.
        if (switches.truncateLast && i + 1 == m_listed.size()) bytes = bytes.first(bytes.size() / 2);
        raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> block;
    CLzCodec codec;
    codec.Compress(raw, block);
    if (switches.cutBlock && block.size() > 6) block.resize(block.size() - 3);
    if (switches.hugeBlock && block.size() >= 4) {
        const uint32_t huge = 2u << 20;
        std::memcpy(block.data(), &huge, 4);
    }
    std::vector<uint8_t> answer;
    answer.reserve(4 + block.size());
    // The length counts its own four bytes: a block of 10 gives 14. A negative lengthSkew wraps as
    // size_t and the sum wraps back, so -1 gives 13.
    PutU32(answer, static_cast<uint32_t>(4 + block.size() + static_cast<size_t>(switches.lengthSkew)));
    answer.insert(answer.end(), block.begin(), block.end());
    return answer;
}

bool CFakeMasterServer::PollList() {
    if (m_connection < 0) {
        m_connection = ::accept(m_listener, nullptr, nullptr);
        if (m_connection < 0) return false;
        m_request.clear();
    }
    uint8_t buffer[64];
    const ssize_t received = ::recv(m_connection, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received > 0) m_request.insert(m_request.end(), buffer, buffer + received);
    // A request may arrive in pieces over several calls, so the connection stays open until four
    // bytes are there or the peer has closed.
    if (m_request.size() < 4) {
        if (received == 0) CloseHandle(m_connection);
        return false;
    }
    std::memcpy(&m_requestTag, m_request.data(), 4);
    ++m_listRequests;
    const std::vector<uint8_t> answer = BuildListAnswer();
    // Blocking mode lets a single send() take an answer larger than the socket's free buffer.
    fcntl(m_connection, F_SETFL, fcntl(m_connection, F_GETFL, 0) & ~O_NONBLOCK);
    ::send(m_connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    CloseHandle(m_connection);
    return true;
}

// Drives both ends in turn, as each needs the other to move on. At about 1 ms per wait, 4000
// rounds bound the waiting to some 4 seconds, after which the query's current state is returned,
// finished or not.
int CFakeMasterServer::RunListQuery(CMasterServerQuery& query) {
    for (int round = 0; round < 4000; ++round) {
        PollList();
        const int state = query.Poll();
        if (state == CMasterServerQuery::kFinished || state == CMasterServerQuery::kFailed) return state;
        // Waits a millisecond at most for the next socket event.
        pollfd handles[2] = {{m_listener, POLLIN, 0}, {m_connection, POLLIN, 0}};
        ::poll(handles, m_connection >= 0 ? 2 : 1, 1);
    }
    return query.GetState();
}
