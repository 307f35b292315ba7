// Arbitrary datagrams of every kind into a connected server link and client link.
// The input is a run of records {selector byte, length byte, that many bytes}:
//   selector % 4 == 0: a datagram to the server from its client's address;
//                   1: a datagram to the client from its server's address;
//                   2: a datagram to the server from a stranger, whose port is 5000 plus
//                      the selector's upper six bits (one host, many senders);
//                   3: no bytes follow; the length byte's bit 0 shows or hides one object of
//                      the server, bit 1 another, bit 2 queues 300 stream bytes for the client,
//                      and its upper five bits times 0.25 s pass.
// After each record both links poll. Any crash, overrun or hang is a fault; the links
// must keep working: after the input, a fresh client still connects.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "QuietOutput.h"
#include "core/CrtRandom.h"
#include "platform/Clock.h"
#include "support/LinkNetwork.h"
#include "support/LinkTestObjects.h"

namespace {

const CNetAddress kServer = CNetAddress::FromOctets(10, 0, 0, 1, 8888);
const CNetAddress kClient = CNetAddress::FromOctets(10, 0, 0, 2, 5000);
const CNetAddress kStranger = CNetAddress::FromOctets(10, 0, 0, 3, 5000);
const CNetAddress kLate = CNetAddress::FromOctets(10, 0, 0, 4, 5000);

void Check(bool condition) {
    if (!condition) std::abort();
}

template <class Link> void Prepare(Link& link) {
    link.GetSocket().SetBroadcastList({CNetAddress::FromOctets(10, 255, 255, 255, 0)});
    RegisterTestKinds(link);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    platform::CManualClock clock(1000);
    platform::CScopedClock installed(clock);
    CrtSrand(1);
    CLinkNetwork network(5);
    CCountedPtr<CTestServerLink> server(new CTestServerLink(network.CreateEndpoint(kServer)));
    CCountedPtr<CNetClientLink> client(new CNetClientLink(network.CreateEndpoint(kClient)));
    Prepare(*server.Get());
    Prepare(*client.Get());
    // Both sides send objects, one of which refers to the other.
    CCountedPtr<CTestPacket> shown(new CTestPacket);
    shown->text = "shown";
    CCountedPtr<CRefPacket> pointing(new CRefPacket);
    pointing->target.Assign(shown.Get());
    server->listed = {{shown.Get(), 2}, {pointing.Get(), 7}};

    auto step = [&](float dt) {
        network.Advance(dt);
        server->Poll(dt);
        client->Poll(dt);
    };
    client->Connect(kServer, std::vector<uint8_t>{'l'});
    for (int i = 0; i < 30; ++i) step(0.01f);
    Check(client->GetState() == CNetClientLink::kActive && server->GetPeers().size() == 1);

    std::span<const uint8_t> input(data, size);
    while (input.size() >= 2) {
        const uint8_t selector = input[0] % 4;
        CNetAddress stranger = kStranger;
        stranger.SetPort(static_cast<uint16_t>(5000 + (input[0] >> 2)));
        const uint8_t length = input[1];
        input = input.subspan(2);
        if (selector == 3) {
            for (int bit = 0; bit < 2; ++bit) {
                if (!(length & (1 << bit))) continue;
                const SLinkObjectRef object =
                    bit == 0 ? SLinkObjectRef{shown.Get(), 2} : SLinkObjectRef{pointing.Get(), 7};
                auto listed =
                    std::find_if(server->listed.begin(), server->listed.end(),
                                 [&](const SLinkObjectRef& r) { return r.object == object.object; });
                if (listed == server->listed.end())
                    server->listed.push_back(object);
                else
                    server->listed.erase(listed);
            }
            if ((length & 4) && !server->GetPeers().empty() && server->GetPeers().front())
                server->GetPeers().front()->AppendOutgoing(std::vector<uint8_t>(300, 0x5A));
            shown->value += length;
            shown->RaiseVersion();
            step(0.25f * (length >> 3));
            continue;
        }
        const std::span<const uint8_t> datagram = input.first(std::min<size_t>(length, input.size()));
        input = input.subspan(datagram.size());
        if (selector == 0) network.Inject(kClient, kServer, datagram);
        if (selector == 1) network.Inject(kServer, kClient, datagram);
        if (selector == 2) network.Inject(stranger, kServer, datagram);
        step(0.01f);
    }
    for (int i = 0; i < 20; ++i) step(0.05f);

    // The server still admits a new client.
    CCountedPtr<CNetClientLink> late(new CNetClientLink(network.CreateEndpoint(kLate)));
    Prepare(*late.Get());
    late->Connect(kServer, {});
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        network.Advance(0.01);
        server->Poll(0.01f);
        late->Poll(0.01f);
        connected = late->GetState() == CNetClientLink::kActive &&
                    server->FindPeer(kLate) != server->GetPeers().end();
    }
    Check(connected);
    return 0;
}
