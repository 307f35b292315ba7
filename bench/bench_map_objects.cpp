// Map objects through their state blocks: 200 moving trees, each packed with its
// changed blocks and decoded by a client copy every tick, against copying the raw
// bytes of their four blocks in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "FastestRuns.h"
#include "net/DeltaCoder.h"
#include "objects/MapObject.h"

namespace {

// Times one tick of replication for 200 pairs of trees: the server tree packs its changed blocks,
// and the client tree unpacks them from a message stream. Step makes the changes and must run
// before each PackAndDecodeAll, which is the timed part. The raw copy benchmark runs the same Step
// untimed, then copies 71 bytes per object, so main can print the ratio of the two.
constexpr int kObjects = 200;
// Parameters, morph, position block, and a timed effect's count and entry.
constexpr size_t kRawBytesPerObject = 24 + 12 + 29 + 6;

struct SPair {
    std::unique_ptr<CTree> server = std::make_unique<CTree>();
    std::unique_ptr<CTree> client = std::make_unique<CTree>();
};

struct SZone {
    // The count constructor default-constructs each pair in place, so every element gets its own
    // two trees; the unique_ptr members make a pair impossible to copy.
    std::vector<SPair> pairs = std::vector<SPair>(kObjects);
    int tick = 0;

    SZone() {
        int i = 0;
        for (SPair& pair : pairs) {
            // Both ends get the same position and a full pack, so a pair starts out equal. Pair
            // 45, for example, stands at (5, 2, 0).
            for (CTree* tree : {pair.server.get(), pair.client.get()}) {
                tree->Create();
                tree->SetPosition({static_cast<float>(i % 20), static_cast<float>(i / 20), 0});
                tree->PackFullState();
            }
            ++i;
        }
    }
    ~SZone() {
        for (SPair& pair : pairs) {
            pair.server->Destroy();
            pair.client->Destroy();
        }
    }
    // Every object moves; now and then one grows.
    void Step() {
        ++tick;
        for (SPair& pair : pairs) {
            CVector at = pair.server->GetPosition();
            at.x += 0.25f;
            pair.server->SetPosition(at);
            pair.server->MarkChanged(CMapObject::kPositionBlock);
            // All trees grow on the same tick, first at 16, so one update in sixteen carries the
            // morph block as well as the position.
            if (tick % 16 == 0) {
                pair.server->m_morph[0] += 0.01f;
                pair.server->MarkChanged(CMapObject::kMorphBlock);
            }
        }
    }
    int PackAndDecodeAll() {
        int decoded = 0;
        for (SPair& pair : pairs) {
            pair.server->PackChangedState();
            CMessageStream update(pair.server->GetReplication().GetOutput2().Bytes());
            // Summing the results gives the caller one value to hand to DoNotOptimize, which keeps
            // the decoding from being dropped.
            decoded += pair.client->UnpackState(1, update);
        }
        return decoded;
    }
};

void BM_PackAndDecode(benchmark::State& state) {
    SZone zone;
    for (auto _ : state) {
        state.PauseTiming();
        zone.Step();
        state.ResumeTiming();
        benchmark::DoNotOptimize(zone.PackAndDecodeAll());
    }
}

void BM_CopyRawBlocks(benchmark::State& state) {
    SZone zone;
    std::vector<uint8_t> source(kRawBytesPerObject * kObjects, 7), copy(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        zone.Step();
        state.ResumeTiming();
        for (int i = 0; i < kObjects; ++i)
            std::memcpy(copy.data() + i * kRawBytesPerObject, source.data() + i * kRawBytesPerObject,
                        kRawBytesPerObject);
        benchmark::DoNotOptimize(copy.data());
    }
}

} // namespace

// main finds the results by these function names, so a rename must reach its strings too.
FASTEST_OF_SEVEN_US(BM_PackAndDecode);
FASTEST_OF_SEVEN_US(BM_CopyRawBlocks);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    if (const double us = reporter.Time("BM_PackAndDecode"); us > 0)
        std::printf("Pack and decode of 200 map objects: %.1f us (%.2f us per object), %.2f x copying their "
                    "raw blocks\n",
                    us, us / kObjects, reporter.Ratio("BM_PackAndDecode", "BM_CopyRawBlocks"));
    return 0;
}
