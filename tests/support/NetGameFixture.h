#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "support/LinkNetwork.h"

// A network game inside one process over the in-memory network under simulated time:
// the host's server link, the host's own client link (the process's game client link)
// and guests as further client links. Test fixtures derive from it next to
// ::testing::Test, start the host in SetUp and call Stop in TearDown.
class CNetGameFixture {
public:
    static constexpr float kStep = 0.02f;
    static const CNetAddress kServerAddress;

    // Where the host's server link lives: held by the fixture alone, or set as the
    // process's game server link (which the game flow reaches).
    enum class EServerPlace { kFixture, kProcess };

    // `runSteps` bounds RunUntil when a call names no bound of its own.
    explicit CNetGameFixture(int runSteps = 1000) : m_runSteps(runSteps) {}
    virtual ~CNetGameFixture() { Stop(); }
    CNetGameFixture(const CNetGameFixture&) = delete;
    CNetGameFixture& operator=(const CNetGameFixture&) = delete;

    void StartServer(int32_t mapGroup, EServerPlace place);
    // The host's own client, which the host knows as the host player "Andy".
    CGameClientLink* AddHostClient();
    CGameClientLink* AddGuest(const std::string& name, uint8_t octet, const std::string& password = "",
                              uint8_t hostRequest = 0);
    // Drops the guests, the host's own client and the server link, in that order.
    void Stop();

    // The password field of a join: the text's first bytes, padded with zeros.
    static std::vector<uint8_t> Password(const std::string& text);
    CGameClientLink* Host() const { return GetGameClientLink(); }

    // One step of simulated time: the network, the server, the host's client, the guests.
    void Step();
    bool RunUntil(const std::function<bool()>& condition) { return RunUntil(condition, m_runSteps); }
    bool RunUntil(const std::function<bool()>& condition, int steps);
    void Settle(int steps = 150);

    // How often the link's log holds the line.
    static size_t Lines(const CGameClientLink* link, const std::string& text);
    static bool HasLine(const CGameClientLink* link, const std::string& text) {
        return Lines(link, text) > 0;
    }

    CLinkNetwork network;
    CGameServerLink* server = nullptr;
    std::vector<CCountedPtr<CGameClientLink>> guests;

private:
    CCountedPtr<CGameServerLink> m_ownServer;
    EServerPlace m_place = EServerPlace::kFixture;
    int m_runSteps;
};
