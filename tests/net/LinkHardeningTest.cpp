// A host under forged logins and damaged update datagrams, over real UDP sockets on
// loopback addresses. Link time is simulated (each poll passes a fixed step) and
// loopback datagrams are readable as soon as they are sent, so no test waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "support/LinkTestObjects.h"
#include "support/TestText.h"

namespace {

constexpr float kStep = 0.02f;

// A loopback socket that spoils the next update datagrams it sends: their entry count
// claims 255 entries, so the receiver reads the real ones and fails past the end.
class CSpoilingSocket : public IDatagramTransport {
public:
    explicit CSpoilingSocket(std::unique_ptr<CNetSocket> socket) : m_socket(std::move(socket)) {}

    bool SendTo(const CNetAddress& address, std::span<const uint8_t> bytes) override {
        if (spoilNext > 0 && bytes.size() > 12 && bytes[0] == kLinkUpdate) {
            const size_t countAt = size_t(12) + bytes[11];
            if (countAt < bytes.size() && bytes[countAt] < 255) {
                std::vector<uint8_t> spoilt(bytes.begin(), bytes.end());
                spoilt[countAt] = 255;
                --spoilNext;
                ++spoiled;
                return m_socket->SendTo(address, spoilt);
            }
        }
        return m_socket->SendTo(address, bytes);
    }
    bool ReceiveFrom(CNetAddress& address, std::vector<uint8_t>& datagram) override {
        return m_socket->ReceiveFrom(address, datagram);
    }
    CNetAddress GetLocalAddress() const override { return m_socket->GetLocalAddress(); }

    int spoilNext = 0;
    int spoiled = 0;

private:
    std::unique_ptr<CNetSocket> m_socket;
};

// A login of the game, as a client sends it, with the given login data.
std::vector<uint8_t> LoginDatagram(uint32_t linkId, const std::vector<uint8_t>& loginData) {
    std::vector<uint8_t> bytes{kLinkLogin};
    for (uint32_t value : {kGameLinkId, linkId, uint32_t(12500)})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    bytes.insert(bytes.end(), loginData.begin(), loginData.end());
    return bytes;
}

std::vector<uint8_t> NoPassword() {
    return std::vector<uint8_t>(CGameServerLink::kPasswordSize, 0);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A game host and its guests, each on its own loopback socket.
class CLoopbackGame {
public:
    CLoopbackGame() {
        auto socket = LoopbackSocket();
        serverAddress = socket->GetLocalAddress();
        server.Assign(new CGameServerLink(0, std::move(socket)));
    }

    CGameClientLink* AddGuest(const std::string& name) {
        auto socket = std::make_unique<CSpoilingSocket>(LoopbackSocket());
        spoilers.push_back(socket.get());
        auto* guest = new CGameClientLink(std::move(socket));
        guests.emplace_back(guest);
        guest->GetJoinPacket()->name = name;
        guest->GetJoinPacket()->state = CJoinPacket::kJoinConnected;
        guest->Connect(serverAddress, NoPassword());
        return guest;
    }
    void Step() {
        server->Poll(kStep);
        for (auto& guest : guests) guest->Poll(kStep);
    }
    template <class Condition> bool RunUntil(Condition condition, int steps = 500) {
        for (int i = 0; i < steps && !condition(); ++i) Step();
        return condition();
    }
    void Run(float seconds) {
        for (float t = 0; t < seconds; t += kStep) Step();
    }
    bool HasPlayer(const std::string& name) const {
        return std::any_of(server->GetPlayers().begin(), server->GetPlayers().end(),
                           [&](const auto& info) { return info->name == name; });
    }
    CNetPeer* ServerPeerOf(const CNetAddress& address) {
        auto entry = server->FindPeer(address);
        return entry == server->GetPeers().end() ? nullptr : entry->Get();
    }

    CDiagnosticLines diagnostics;
    CDebugCapture warnings;
    CNetAddress serverAddress;
    CCountedPtr<CGameServerLink> server;
    std::vector<CSpoilingSocket*> spoilers;
    std::vector<CCountedPtr<CGameClientLink>> guests; // go before the server
};

} // namespace

// Forged logins from many ports, or many hosts, of a game without a password: the
// pending records stay within their bounds and a real guest still joins.
TEST(LinkHardening, ForgedLoginsDoNotKeepARealGuestOut) {
    struct SCase {
        const char* name;
        int forgers;
        bool manyHosts;     // forger i sends from 127.0.0.(2 + i), else all from 127.0.0.1
        bool garbage;       // junk login data, and a junk datagram of every kind first
        bool duringTheJoin; // one forger sends again in every step while the guest joins
        size_t records;     // pending records after the forged logins
        const char* report; // the one standard error line of the crowding
    } cases[] = {
        {"eight forged logins from one host", 8, false, false, false, CNetServerLink::kMaxAcceptsPerHost,
         "Too many unfinished logins from 127.0.0.1: the oldest are forgotten"},
        {"junk datagrams and logins with junk data", 8, false, true, false,
         CNetServerLink::kMaxAcceptsPerHost,
         "Too many unfinished logins from 127.0.0.1: the oldest are forgotten"},
        {"forged logins all through the join", 8, false, false, true, CNetServerLink::kMaxAcceptsPerHost,
         "Too many unfinished logins from 127.0.0.1: the oldest are forgotten"},
        {"forty forged logins from forty hosts", 40, true, false, false, CNetServerLink::kMaxAccepts,
         "Too many unfinished logins: the oldest are forgotten"},
    };
    for (const SCase& c : cases) {
        CLoopbackGame game;
        game.server->SetPlayerLimit(8);
        std::vector<std::unique_ptr<CNetSocket>> forgers;
        std::vector<std::vector<uint8_t>> logins;
        bool bound = true;
        for (int i = 0; i < c.forgers && bound; ++i) {
            auto socket = std::make_unique<CNetSocket>();
            const uint8_t octet = c.manyHosts ? static_cast<uint8_t>(2 + i) : 1;
            bound = socket->OpenAt(CNetAddress::FromOctets(127, 0, 0, octet, 0));
            forgers.push_back(std::move(socket));
            std::vector<uint8_t> data = NoPassword();
            if (c.garbage)
                for (size_t k = 0; k < data.size(); ++k)
                    data[k] = static_cast<uint8_t>(37 * (i + 1) + 11 * k);
            logins.push_back(LoginDatagram(0x5000u + uint32_t(i), data));
        }
        if (!bound) {
            ADD_FAILURE() << c.name << ": a loopback address could not be bound";
            continue;
        }
        if (c.garbage)
            for (size_t i = 0; i < forgers.size(); ++i)
                for (uint8_t kind : {0, 1, 2, 3, 5, 6, 7, 9, 255}) {
                    std::vector<uint8_t> junk(1 + 3 * i, static_cast<uint8_t>(0xA5 ^ i));
                    junk[0] = kind;
                    (void)forgers[i]->SendTo(game.serverAddress, junk); // a flood may fill the socket buffer
                }
        for (size_t i = 0; i < forgers.size(); ++i) (void)forgers[i]->SendTo(game.serverAddress, logins[i]);
        game.server->Poll(kStep);
        EXPECT_EQ(game.server->GetAcceptRecords().size(), c.records) << c.name;
        EXPECT_EQ(game.server->GetAcceptRecords().back().address, forgers.back()->GetLocalAddress())
            << c.name << ": the newest login is kept";

        CGameClientLink* guest = game.AddGuest("Real");
        size_t next = 0;
        int steps = 0;
        const bool joined = game.RunUntil([&] {
            if (c.duringTheJoin) {
                (void)forgers[next]->SendTo(game.serverAddress, logins[next]);
                next = (next + 1) % forgers.size();
            }
            ++steps;
            return game.HasPlayer("Real");
        });
        EXPECT_TRUE(joined) << c.name;
        RecordProperty(std::string("join steps, ") + c.name, steps);
        EXPECT_EQ(guest->GetState(), CNetClientLink::kActive) << c.name;
        EXPECT_EQ(game.server->GetPlayers().size(), 1u) << c.name << ": forged logins never become players";
        EXPECT_LE(game.server->GetAcceptRecords().size(), c.records) << c.name;
        EXPECT_EQ(Occurrences(game.warnings.Text(), c.report), 1u) << c.name << "\n" << game.warnings.Text();

        // Nobody follows the forged logins with an update: their records lapse.
        game.Run(CNetServerLink::kAcceptLifetime + 0.5f);
        EXPECT_TRUE(game.server->GetAcceptRecords().empty()) << c.name;
        EXPECT_TRUE(game.HasPlayer("Real")) << c.name;
    }
}

// Logins followed by an update from the same address, forged or garbage: a peer is made
// only by an update that reads whole, holds no place until its player logs in, and goes
// within seconds when it never does. Peers not logged in stay within the per-host bound.
TEST(LinkHardening, PeersThatNeverLogInHoldNoPlaceAndExpire) {
    struct SCase {
        const char* name;
        int forgers;
        int garbagePerForger; // random update datagrams after the login; 0 sends one whole empty update
    } cases[] = {
        {"ten forged login-and-update pairs", 10, 0},
        {"ten logins and 10,000 garbage updates", 10, 1000},
    };
    for (const SCase& c : cases) {
        CLoopbackGame game;
        game.server->SetPlayerLimit(2);
        game.AddGuest("First");
        ASSERT_TRUE(game.RunUntil([&] { return game.HasPlayer("First"); })) << c.name;

        std::vector<std::unique_ptr<CNetSocket>> forgers;
        uint32_t seed = 12345;
        for (int i = 0; i < c.forgers; ++i) {
            forgers.push_back(LoopbackSocket());
            CNetSocket& forger = *forgers.back();
            (void)forger.SendTo(game.serverAddress, LoginDatagram(0x7000u + uint32_t(i), NoPassword()));
            game.server->Poll(kStep);
            if (c.garbagePerForger == 0) {
                (void)forger.SendTo(game.serverAddress, MakeUpdate(1, 0, ""));
            } else {
                for (int k = 0; k < c.garbagePerForger; ++k) {
                    std::vector<uint8_t> junk(12 + k % 40);
                    for (uint8_t& byte : junk) {
                        seed = seed * 1103515245u + 12345u;
                        byte = static_cast<uint8_t>(seed >> 16);
                    }
                    junk[0] = kLinkUpdate;
                    (void)forger.SendTo(game.serverAddress, junk);
                    if (k % 50 == 49) game.server->Poll(kStep);
                }
            }
            game.server->Poll(kStep);
        }
        EXPECT_EQ(game.server->CountPlayerPeers(), 1) << c.name;
        EXPECT_LE(game.server->GetPeers().size(), 1 + CNetServerLink::kMaxAcceptsPerHost) << c.name;
        CCountedPtr<CGameLinkPacket> info(game.server->GetInfo());
        EXPECT_EQ(static_cast<CServerInfo*>(info.Get())->playerCount, 1) << c.name << ": shown to browsers";

        // A real guest takes the last place at once.
        CGameClientLink* second = game.AddGuest("Second");
        int steps = 0;
        EXPECT_TRUE(game.RunUntil([&] {
            ++steps;
            return game.HasPlayer("Second");
        })) << c.name;
        RecordProperty(std::string("join steps, ") + c.name, steps);
        EXPECT_LT(float(steps) * kStep, 2.0f) << c.name;
        EXPECT_EQ(second->GetState(), CNetClientLink::kActive) << c.name;

        // The forgers never log in: their peers go, the players stay.
        game.Run(CNetServerLink::kLoginLifetime + 0.5f);
        EXPECT_EQ(game.server->GetPeers().size(), 2u) << c.name;
        EXPECT_TRUE(game.HasPlayer("First") && game.HasPlayer("Second")) << c.name;
        for (const auto& forger : forgers)
            EXPECT_EQ(game.ServerPeerOf(forger->GetLocalAddress()), nullptr) << c.name;
    }
}

// A pending record lives a few seconds of link time, however often its login repeats.
TEST(LinkHardening, AnUnfinishedLoginIsForgottenAfterItsLifetime) {
    struct SCase {
        float age;
        bool kept;
    } cases[] = {
        {CNetServerLink::kAcceptLifetime - 0.5f, true},
        {CNetServerLink::kAcceptLifetime + 0.5f, false},
    };
    for (const SCase& c : cases) {
        CLoopbackGame game;
        auto forger = LoopbackSocket();
        const std::string from = NetAddressToText(forger->GetLocalAddress());
        EXPECT_TRUE(forger->SendTo(game.serverAddress, LoginDatagram(1, NoPassword())));
        game.server->Poll(0);
        ASSERT_EQ(game.server->GetAcceptRecords().size(), 1u) << c.age;
        game.server->Poll(1);
        EXPECT_TRUE(forger->SendTo(game.serverAddress, LoginDatagram(1, NoPassword())));
        game.server->Poll(c.age - 1);
        EXPECT_TRUE(game.diagnostics.Has("Reaccepting client from " + from + "\n")) << c.age;
        EXPECT_EQ(game.server->GetAcceptRecords().size(), c.kept ? 1u : 0u) << c.age;
        EXPECT_EQ(game.diagnostics.Has("Accept period elapsed for " + from + "\n"), !c.kept) << c.age;
    }
}

// Only players count against the limit. A login refused at once is told with the
// reject reason; one accepted while a place was free, that finds the game full by its
// first update, is told with the disconnect reason.
TEST(LinkHardening, ThePlayerLimitHoldsForRealGuests) {
    struct SCase {
        const char* name;
        bool together; // both guests log in in the same step
    } cases[] = {{"one after the other", false}, {"both at once", true}};
    for (const SCase& c : cases) {
        CLoopbackGame game;
        game.server->SetPlayerLimit(1);
        CGameClientLink* first = game.AddGuest("First");
        if (!c.together) {
            ASSERT_TRUE(game.RunUntil([&] { return game.HasPlayer("First"); })) << c.name;
        }
        CGameClientLink* second = game.AddGuest("Second");
        ASSERT_TRUE(game.RunUntil([&] {
            return game.server->GetPlayers().size() == 1 && (first->GetState() == CNetClientLink::kIdle ||
                                                             second->GetState() == CNetClientLink::kIdle);
        })) << c.name;
        game.Run(0.5f);
        CGameClientLink* out = first->GetState() == CNetClientLink::kIdle ? first : second;
        CGameClientLink* in = out == first ? second : first;
        EXPECT_EQ(in->GetState(), CNetClientLink::kActive) << c.name;
        EXPECT_EQ(out->GetState(), CNetClientLink::kIdle) << c.name;
        EXPECT_EQ(game.server->GetPlayers().size(), 1u) << c.name;
        EXPECT_EQ(game.server->GetPeers().size(), 1u) << c.name;
        EXPECT_TRUE(game.server->GetAcceptRecords().empty()) << c.name;
        const bool told = out->GetRejectReason() == 1 || out->GetDisconnectReason() == kDisconnectFull;
        EXPECT_TRUE(told) << c.name << ": reject " << int(out->GetRejectReason()) << ", disconnect "
                          << int(out->GetDisconnectReason());
        if (!c.together) {
            EXPECT_EQ(out->GetRejectReason(), 1) << c.name;
        }
    }
}

// Damaged update datagrams from a guest: each is dropped alone; a run of them within
// the window drops the guest, which is told the reason at once. Standard error gets
// one line per guest and reason, whatever the number of datagrams.
TEST(LinkHardening, DamagedUpdatesCostTheDatagramAndARunOfThemTheGuest) {
    constexpr int kLimit = CNetLink::kDamagedUpdateLimit;
    const float spread = float(CNetLink::kDamagedUpdateWindow) / (kLimit - 1) + 0.5f;
    struct SCase {
        const char* name;
        int count;
        float spacing; // link seconds between two damaged datagrams; 0 sends them back to back
        bool dropped;
    } cases[] = {
        {"one damaged update", 1, 0, false},
        {"one fewer than the limit in a row", kLimit - 1, 0, false},
        {"the limit in a row", kLimit, 0, true},
        {"the limit spread wider than the window", kLimit, spread, false},
        {"three times the limit in a row", 3 * kLimit, 0, true},
    };
    for (const SCase& c : cases) {
        CLoopbackGame game;
        CGameClientLink* guest = game.AddGuest("Bob");
        ASSERT_TRUE(game.RunUntil([&] { return game.HasPlayer("Bob"); })) << c.name;
        game.Run(0.5f);
        CSpoilingSocket* spoiler = game.spoilers.back();
        const CNetAddress address = spoiler->GetLocalAddress();
        const std::string guestText = NetAddressToText(address);
        const std::string serverText = NetAddressToText(game.serverAddress);

        if (c.spacing == 0) {
            spoiler->spoilNext = c.count;
        } else {
            for (int i = 0; i < c.count; ++i) {
                spoiler->spoilNext = 1;
                ASSERT_TRUE(game.RunUntil([&] { return spoiler->spoilNext == 0; })) << c.name;
                game.Run(c.spacing);
            }
        }
        game.Run(1);

        const std::string& warnings = game.warnings.Text();
        EXPECT_EQ(Occurrences(warnings, "Ignoring damaged update datagrams from " + guestText), 1u)
            << c.name << "\n"
            << warnings;
        if (c.dropped) {
            EXPECT_EQ(guest->GetState(), CNetClientLink::kIdle) << c.name;
            EXPECT_EQ(guest->GetDisconnectReason(), kDisconnectDamagedUpdates) << c.name;
            EXPECT_FALSE(game.HasPlayer("Bob")) << c.name;
            EXPECT_EQ(game.ServerPeerOf(address), nullptr) << c.name;
            EXPECT_EQ(Occurrences(warnings, "Dropping " + guestText + ": too many damaged update datagrams"),
                      1u)
                << c.name << "\n"
                << warnings;
            EXPECT_EQ(Occurrences(warnings,
                                  "Connection to " + serverText + " lost: too many damaged update datagrams"),
                      1u)
                << c.name << "\n"
                << warnings;
            continue;
        }
        EXPECT_EQ(guest->GetState(), CNetClientLink::kActive) << c.name;
        EXPECT_TRUE(game.HasPlayer("Bob")) << c.name;
        EXPECT_EQ(game.server->GetDamagedUpdateCount(address), uint32_t(c.count)) << c.name;
        EXPECT_EQ(Occurrences(warnings, "Dropping "), 0u) << c.name;
        // The session goes on: stream bytes still travel both ways.
        CNetPeer* hostSide = game.ServerPeerOf(address);
        ASSERT_NE(hostSide, nullptr) << c.name;
        CNetPeer* guestSide = guest->GetPeers().front().Get();
        guestSide->AppendOutgoing(TextBytes("up"));
        hostSide->AppendOutgoing(TextBytes("down"));
        std::vector<uint8_t> up, down;
        EXPECT_TRUE(game.RunUntil([&] {
            hostSide->TakeIncoming(up);
            guestSide->TakeIncoming(down);
            return up == TextBytes("up") && down == TextBytes("down");
        })) << c.name;
    }
}

// A kicked or banned guest learns why from the disconnect.
TEST(LinkHardening, KickAndBanTellTheirReason) {
    struct SCase {
        bool ban;
        uint8_t reason;
    } cases[] = {{false, kDisconnectKicked}, {true, kDisconnectBanned}};
    for (const SCase& c : cases) {
        CLoopbackGame game;
        game.AddGuest("Host");
        ASSERT_TRUE(game.RunUntil([&] { return game.HasPlayer("Host"); }));
        CGameClientLink* guest = game.AddGuest("Bob");
        ASSERT_TRUE(game.RunUntil([&] { return game.HasPlayer("Bob"); }));
        CNetPeer* peer = game.ServerPeerOf(game.spoilers.back()->GetLocalAddress());
        ASSERT_NE(peer, nullptr);
        c.ban ? game.server->BanPeer(peer) : game.server->KickPeer(peer);
        ASSERT_TRUE(game.RunUntil([&] { return guest->GetState() == CNetClientLink::kIdle; })) << c.ban;
        EXPECT_EQ(guest->GetDisconnectReason(), c.reason) << c.ban;
        guest->Connect(game.serverAddress, NoPassword());
        EXPECT_EQ(guest->GetDisconnectReason(), kDisconnectGoodbye) << "a new connect clears the reason";
    }
}
