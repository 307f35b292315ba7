// The link layer over the in-memory network under simulated time.
// - Stream throughput of one peer at 0, 10 and 30% loss (both ways), against the nominal
//   rate of the local network: 204 stream bytes every 0.02 s. Goal: at least 80% of
//   nominal at 10% loss. The share is a property of the protocol, not of the machine.
// - The server link's work for one 55 ms tick with 8 peers, each shown 100 link objects
//   of which 10 change every tick, at the local rate. Goal: at most 2% of the tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "net/NetLink.h"
#include "support/LinkNetwork.h"

namespace {

constexpr double kTickSeconds = 0.055;
constexpr double kNominalBytesPerSecond = 204 / 0.02;

class CBenchPacket : public CGameLinkPacket {
public:
    uint32_t values[6] = {};

    void Write(CByteCursor& cursor) const override {
        for (uint32_t v : values) PutCursorValue<uint32_t>(cursor, v);
    }
    void Read(CByteCursor& cursor) override {
        for (uint32_t& v : values) v = GetCursorValue<uint32_t>(cursor);
    }
    void Reset() override {
        for (uint32_t& v : values) v = 0;
    }
    CSharedObject* Clone() const override { return new CBenchPacket(*this); }

private:
    CBenchPacket(const CBenchPacket& other) : CGameLinkPacket() {
        for (int i = 0; i < 6; ++i) values[i] = other.values[i];
    }

public:
    CBenchPacket() = default;
};

// Shows every peer the same objects.
class CListingLink : public CNetServerLink {
public:
    using CNetServerLink::CNetServerLink;
    std::vector<SLinkObjectRef> listed;
    void CollectPeerObjects(std::vector<SLinkObjectRef>& list) override {
        list.insert(list.end(), listed.begin(), listed.end());
    }
};

void Register(CNetLink& link) {
    link.GetSocket().SetBroadcastList({CNetAddress::FromOctets(10, 255, 255, 255, 0)});
    link.GetKinds().RegisterKind(1, [] { return static_cast<CGameLinkPacket*>(new CBenchPacket); });
}

// A server and clients on one network, connected.
struct SLinkScene {
    explicit SLinkScene(int clients, uint32_t seed) : network(seed) {
        const CNetAddress serverAddress = CNetAddress::FromOctets(10, 0, 0, 1, 8888);
        server.Assign(new CListingLink(network.CreateEndpoint(serverAddress)));
        Register(*server.Get());
        for (int i = 0; i < clients; ++i) {
            auto& client = this->clients.emplace_back(new CNetClientLink(
                network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 1, uint8_t(i), 5000))));
            Register(*client.Get());
            client->Connect(serverAddress, {});
        }
        for (int step = 0; step < 100; ++step) Step(0.01f);
    }
    void Step(float dt) {
        network.Advance(dt);
        server->Poll(dt);
        for (auto& client : clients) client->Poll(dt);
    }

    CLinkNetwork network;
    CCountedPtr<CListingLink> server;
    std::vector<CCountedPtr<CNetClientLink>> clients;
};

std::map<int, double> g_shareOfNominal;

// Bytes the client receives per simulated second, over 20 s of a full outgoing stream.
void BM_StreamThroughput(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100;
    double share = 0;
    for (auto _ : state) {
        SLinkScene scene(1, 11);
        scene.network.SetConditions({.loss = loss, .delay = 0.01, .jitter = 0});
        CNetPeer* sender = scene.server->GetPeers().front().Get();
        CNetPeer* receiver = scene.clients[0]->GetPeers().front().Get();
        std::vector<uint8_t> chunk(1000, 0x5A), received;
        const float step = 0.01f;
        const int steps = 2000;
        for (int i = 0; i < steps; ++i) {
            while (sender->GetOutgoingSize() < 16000) sender->AppendOutgoing(chunk);
            scene.Step(step);
            receiver->TakeIncoming(received);
        }
        share = static_cast<double>(received.size()) / (steps * step) / kNominalBytesPerSecond;
        benchmark::DoNotOptimize(received.data());
    }
    g_shareOfNominal[static_cast<int>(state.range(0))] = share;
    state.counters["of_nominal"] = share;
}
BENCHMARK(BM_StreamThroughput)->Arg(0)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);

// One tick of the server link: 8 peers, 100 objects each, 10 of them changed.
void BM_ServerLinkTick(benchmark::State& state) {
    SLinkScene scene(8, 5);
    std::vector<CCountedPtr<CBenchPacket>> objects;
    for (int i = 0; i < 100; ++i) {
        objects.emplace_back(new CBenchPacket);
        objects.back()->values[0] = static_cast<uint32_t>(i);
        scene.server->listed.push_back({objects.back().Get(), i % 11});
    }
    // Let every client take the first state of all objects.
    for (int i = 0; i < 400; ++i) scene.Step(0.01f);
    size_t next = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            CBenchPacket* object = objects[next++ % objects.size()].Get();
            ++object->values[1];
            object->RaiseVersion();
        }
        scene.network.Advance(kTickSeconds);
        const auto start = std::chrono::steady_clock::now();
        scene.server->Poll(static_cast<float>(kTickSeconds));
        const auto end = std::chrono::steady_clock::now();
        for (auto& client : scene.clients) client->Poll(static_cast<float>(kTickSeconds));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    size_t peers = scene.server->GetPeers().size();
    state.counters["peers"] = static_cast<double>(peers);
}
BENCHMARK(BM_ServerLinkTick)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", FastestOf)
    ->DisplayAggregatesOnly();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [loss, share] : g_shareOfNominal)
        std::printf("Stream throughput at %d%% loss: %.1f%% of the nominal %.0f bytes/s%s\n", loss,
                    share * 100, kNominalBytesPerSecond, loss == 10 ? " (goal >= 80%)" : "");
    if (const double ms = reporter.Time("BM_ServerLinkTick"); ms > 0)
        std::printf("Server link tick, 8 peers x 100 link objects: %.3f ms = %.2f%% of the 55 ms tick (goal "
                    "<= 2%%)\n",
                    ms, ms / (kTickSeconds * 1000) * 100);
    return 0;
}
