// Arbitrary datagrams at a game server link and a game client link that have the
// seventeen game packet kinds registered and a joined session between them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "QuietOutput.h"
#include "core/CrtRandom.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "platform/Clock.h"
#include "support/LinkNetwork.h"

namespace {

const CNetAddress kServer = CNetAddress::FromOctets(127, 0, 0, 1, 8888);
const CNetAddress kClient = CNetAddress::FromOctets(10, 0, 0, 2, 5000);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    platform::CManualClock clock(1000);
    platform::CScopedClock installed(clock);
    CrtSrand(1);
    CLinkNetwork network(5);
    CCountedPtr<CGameServerLink> server(new CGameServerLink(0, network.CreateEndpoint(kServer)));
    CCountedPtr<CGameClientLink> client(new CGameClientLink(network.CreateEndpoint(kClient)));
    client->GetJoinPacket()->name = "Guest";
    client->Connect(kServer, std::span<const uint8_t>{});
    auto step = [&](float dt) {
        network.Advance(dt);
        server->Poll(dt);
        client->Poll(dt);
    };
    for (int i = 0; i < 40; ++i) step(0.05f);
    client->SendChat("hi");
    // The input is cut into datagrams at each 0xFE byte; they go to both links in turn.
    size_t start = 0;
    bool toServer = true;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0xFE) continue;
        const std::span<const uint8_t> datagram(data + start, i - start);
        network.Inject(toServer ? kClient : kServer, toServer ? kServer : kClient, datagram);
        toServer = !toServer;
        start = i + 1;
        step(0.05f);
    }
    for (int i = 0; i < 20; ++i) step(0.05f);
    return 0;
}
