/*
 * Turns a byte stream into whole messages and connects such streams to the peers of a network
 * link. Pump moves a peer's incoming bytes into m_input, from which HasMessage, MessageCount and
 * Receive cut frames by their length header; Send builds a frame and passes it to RawSend.
 * CLinkNetHost finds peers that need a driver, pumps the drivers it holds and drops closed ones.
 */
#include "net/NetDriver.h"

#include <algorithm>
#include <cstring>

#include "net/GameServerLink.h"
#include "net/NetHost.h"
#include "net/NetLink.h"

int64_t CNetDriver::FrameLength(size_t offset) {
    // The offset must not lie beyond the input, or this unsigned subtraction would wrap.
    // MessageCount keeps to that by stepping over complete frames only.
    if (m_input.size() - offset < 4) return 0;
    uint32_t length = 0;
    std::memcpy(&length, m_input.data() + offset, 4);
    if (length < 1 || length > kMaxFrameBody) {
        Close();
        return -1;
    }
    return length;
}

bool CNetDriver::HasMessage() {
    const int64_t length = FrameLength(0);
    // A positive length proves that the four header bytes are there, so the subtraction cannot
    // wrap. A body of 10 bytes needs 14 in the input.
    return length > 0 && m_input.size() - 4 >= static_cast<uint64_t>(length);
}

int CNetDriver::MessageCount() {
    int count = 0;
    size_t offset = 0;
    while (true) {
        const int64_t length = FrameLength(offset);
        // The length is tested first because a bad one has closed the driver, and closing may have
        // emptied the input.
        if (length <= 0 || m_input.size() - offset - 4 < static_cast<uint64_t>(length)) break;
        offset += 4 + static_cast<size_t>(length);
        ++count;
    }
    return count;
}

bool CNetDriver::Send(CMessageStream& message) {
    const std::span<const uint8_t> body = message.Bytes();
    if (body.size() > kMaxFrameBody) return false;
    std::vector<uint8_t> frame(4 + body.size());
    const auto length = static_cast<uint32_t>(body.size());
    std::memcpy(frame.data(), &length, 4);
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    if (RawSend(frame)) return true;
    Close();
    return false;
}

bool CNetDriver::Receive(CMessageStream& message) {
    if (!HasMessage()) return false;
    const auto length = static_cast<size_t>(FrameLength(0));
    // The body is copied out before the erase, which moves the following bytes to the front and
    // makes the iterators invalid.
    message.Adopt({m_input.begin() + 4, m_input.begin() + 4 + static_cast<std::ptrdiff_t>(length)});
    m_input.erase(m_input.begin(), m_input.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    return true;
}

void CNetDriver::AppendInput(std::span<const uint8_t> bytes) {
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());
}

void CNetDriver::TakeInput(std::vector<uint8_t>& bytes) {
    bytes = std::move(m_input);
    m_input.clear();
}

CLinkNetDriver::CLinkNetDriver(CNetPeer* peer) : m_peer(peer) {}

CLinkNetDriver::~CLinkNetDriver() {
    Close();
}

void CLinkNetDriver::Reset() {
    Close();
    ClearInput();
}

CLinkNetDriver* CLinkNetDriver::Clone() const {
    auto* clone = new CLinkNetDriver(m_peer.Get());
    clone->CopyInputFrom(*this);
    return clone;
}

void CLinkNetDriver::Pump() {
    if (!IsOpen()) return;
    std::vector<uint8_t> bytes;
    m_peer->TakeIncoming(bytes);
    AppendInput(bytes);
}

void CLinkNetDriver::Close() {
    std::vector<uint8_t> unread;
    TakeInput(unread);
    // The bytes go back before the peer is released; for a dead peer they are dropped. A second
    // Close finds no input and no peer.
    if (!unread.empty() && IsOpen()) m_peer->PutBackIncoming(unread);
    m_peer.Release();
}

bool CLinkNetDriver::RawSend(std::span<const uint8_t> bytes) {
    if (!IsOpen()) return false;
    m_peer->AppendOutgoing(bytes);
    return true;
}

// ---- The link host's part ----

bool CLinkNetHost::HoldsPeer(const CNetPeer* peer) const {
    return std::any_of(m_drivers.begin(), m_drivers.end(), [&](const CCountedPtr<CNetPipe>& pipe) {
        auto* driver = dynamic_cast<CLinkNetDriver*>(pipe.Get());
        return driver && driver->GetPeer() == peer;
    });
}

void CLinkNetHost::AcceptPeers(CNetLink* link) {
    if (!link || link->IsDead()) return;
    CGameServerLink* gameLink = GetGameServerLink();
    for (COwningPtr<CNetPeer>& entry : link->GetPeers()) {
        CNetPeer* peer = entry.Get();
        if (!peer || HoldsPeer(peer) || peer->GetIncomingStream().GetData().empty()) continue;
        if (!gameLink || gameLink->IsDead() || !gameLink->IsPeerReady(peer)) continue;
        AddDriver(new CLinkNetDriver(peer));
    }
    for (CCountedPtr<CNetPipe>& driver : m_drivers) driver->Pump();
    // Closed drivers leave after the pump. One that the world has not taken yet may still stand in
    // m_newConnections, where TakeNewConnections tests each pipe.
    std::erase_if(m_drivers, [](const CCountedPtr<CNetPipe>& driver) {
        auto* linkDriver = dynamic_cast<CLinkNetDriver*>(driver.Get());
        return !linkDriver || !linkDriver->IsOpen();
    });
}

CNetPipe* CLinkNetHost::ConnectToPeer(CNetPeer* peer) {
    m_drivers.clear();
    m_newConnections.clear();
    auto* driver = new CLinkNetDriver(peer);
    m_drivers.emplace_back(driver);
    driver->Pump();
    CMessageStream discarded;
    // Only whole messages are thrown away; the start of an unfinished frame stays in the input so
    // that its remainder still fits.
    while (driver->Receive(discarded)) {
    }
    return driver;
}
