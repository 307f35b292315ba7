/*
 * Runs a server link and its clients over one in-memory network and moves them on by fixed steps
 * of simulated time. StartServer has to come before the first Step, because each step polls the
 * server. The host's client is reached through the process-wide link, while guests live in a list
 * of the fixture's own.
 */
#include "support/NetGameFixture.h"

#include <algorithm>

const CNetAddress CNetGameFixture::kServerAddress = CNetAddress::FromOctets(127, 0, 0, 1, 8888);

void CNetGameFixture::StartServer(int32_t mapGroup, EServerPlace place) {
    m_place = place;
    auto* link = new CGameServerLink(mapGroup, network.CreateEndpoint(kServerAddress));
    // In both branches server is a borrowed pointer; the process-wide link or m_ownServer holds
    // the reference.
    if (place == EServerPlace::kProcess) {
        SetGameServerLink(link);
        server = GetGameServerLink();
    } else {
        m_ownServer.Assign(link);
        server = link;
    }
}

CGameClientLink* CNetGameFixture::AddHostClient() {
    auto* own = new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(127, 0, 0, 1, 5000)));
    SetGameClientLink(own);
    own->GetJoinPacket()->hostRequest = 1;
    own->GetJoinPacket()->name = "Andy";
    own->Connect(kServerAddress, Password(""));
    return own;
}

// Only the octet sets one guest's address apart from another's, so guests in one game need
// different octets.
CGameClientLink* CNetGameFixture::AddGuest(const std::string& name, uint8_t octet,
                                           const std::string& password, uint8_t hostRequest) {
    auto* guest = new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, octet, 6000)));
    guests.emplace_back(guest);
    guest->GetJoinPacket()->name = name;
    guest->GetJoinPacket()->state = CJoinPacket::kJoinConnected;
    guest->GetJoinPacket()->hostRequest = hostRequest;
    guest->Connect(kServerAddress, Password(password));
    return guest;
}

void CNetGameFixture::Stop() {
    guests.clear();
    SetGameClientLink(nullptr);
    // Stop runs again from the destructor; the null test keeps that second call from clearing a
    // process-wide server link set in the meantime.
    if (server && m_place == EServerPlace::kProcess) SetGameServerLink(nullptr);
    m_ownServer.Release();
    server = nullptr;
}

std::vector<uint8_t> CNetGameFixture::Password(const std::string& text) {
    std::vector<uint8_t> bytes(CGameServerLink::kPasswordSize, 0);
    std::copy_n(text.begin(), std::min(text.size(), bytes.size()), bytes.begin());
    return bytes;
}

void CNetGameFixture::Step() {
    network.Advance(kStep);
    server->Poll(kStep);
    if (CGameClientLink* host = Host()) host->Poll(kStep);
    for (auto& guest : guests) guest->Poll(kStep);
}

// The condition is tested before each step and once more on return, so it must bear being called
// twice after it turns true. One that holds from the start costs no step.
bool CNetGameFixture::RunUntil(const std::function<bool()>& condition, int steps) {
    for (int i = 0; i < steps && !condition(); ++i) Step();
    return condition();
}

// The default 150 steps of 0.02 make 3 seconds of simulated time.
void CNetGameFixture::Settle(int steps) {
    for (int i = 0; i < steps; ++i) Step();
}

size_t CNetGameFixture::Lines(const CGameClientLink* link, const std::string& text) {
    return static_cast<size_t>(std::count_if(link->GetLogLines().begin(), link->GetLogLines().end(),
                                             [&](const auto& line) { return line->line == text; }));
}
