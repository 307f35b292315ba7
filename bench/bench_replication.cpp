// Replication of 200 moving unit-shaped objects (14 state blocks, one of 264 bytes):
// the changed pack of every object per tick against copying the raw bytes of all
// their blocks in the same run, and the bytes per tick that clients already
// holding the objects receive (output 2) against those raw bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "FastestRuns.h"
#include "net/DeltaCoder.h"

namespace {

constexpr int kObjects = 200;
constexpr int kBlocks = 14;
// These add up to 436 bytes per object, or 87,200 for the 200 objects. The goal of 10% therefore
// allows 8,720 bytes per tick, about 43 per object.
constexpr std::array<size_t, kBlocks> kBlockBytes = {24, 16, 6, 6, 264, 12, 8, 32, 4, 16, 8, 20, 12, 8};

// Position and direction are what Encode sends for blocks 2 and 3. The byte arrays of those two
// blocks still exist, so the raw copy counts their 6 bytes each.
struct SUnit {
    std::array<std::vector<uint8_t>, kBlocks> blocks;
    CVector position;
    CVector direction;
    CReplicationState replication{kBlocks};
};

size_t RawBytes() {
    size_t n = 0;
    for (size_t b : kBlockBytes) n += b;
    return n * kObjects;
}

// Writes the unit's state into its open pack, so it must run between BeginPack and BuildUpdate.
// Each slot that is handed out is closed with EndUpdate before the next is selected.
void Encode(SUnit& unit) {
    for (int n = 0; n < kBlocks; ++n) {
        CDeltaSlot* slot = unit.replication.SelectSlot(n);
        // No slot means this block has no part in the current pack, so nothing is written for it.
        if (!slot) continue;
        if (n == 2)
            slot->WritePosition(unit.position);
        else if (n == 3)
            slot->WriteHalfVector(unit.direction);
        else
            slot->WriteBytes(unit.blocks[n].data(), unit.blocks[n].size());
        slot->EndUpdate();
    }
}

struct SWorld {
    std::vector<SUnit> units = std::vector<SUnit>(kObjects);
    // The fixed seed gives both benchmarks the same starting world and the same sequence of
    // changes.
    std::mt19937 random{200};
    int tick = 0;

    SWorld() {
        for (SUnit& unit : units) {
            for (int n = 0; n < kBlocks; ++n) {
                unit.blocks[n].resize(kBlockBytes[n]);
                for (uint8_t& byte : unit.blocks[n]) byte = static_cast<uint8_t>(random());
            }
            unit.position = {static_cast<float>(random() % 500), static_cast<float>(random() % 500), 0};
            // A first pack with false, taken before any step, gives each unit a packed state
            // behind it. PackAll then passes true and measures the changed packs that follow.
            unit.replication.BeginPack(false);
            Encode(unit);
            unit.replication.BuildUpdate();
        }
    }
    // Every unit walks; now and then its stats or a small block change.
    void Step() {
        // Advanced before use, so the first step has tick 1. The heading turns by 0.05 radians a
        // step, a full circle in about 126 steps.
        ++tick;
        for (SUnit& unit : units) {
            unit.position.x += 0.3f;
            unit.position.y += 0.1f;
            unit.direction = {std::cos(tick * 0.05f), std::sin(tick * 0.05f), 0};
            // The index must name the block that was just altered, using the numbering of Encode:
            // 2 is the position, 3 the direction.
            unit.replication.MarkChanged(2);
            unit.replication.MarkChanged(3);
            if (random() % 10 == 0) {
                // The offset is a multiple of 4 from 0 to 260, inside the 264-byte block. Flipping
                // a bit guarantees that the byte really differs, which storing a random value
                // would not.
                unit.blocks[4][4 * (random() % 66)] ^= 1;
                unit.replication.MarkChanged(4);
            }
            if (random() % 20 == 0) {
                unit.blocks[0][0] ^= 1;
                unit.replication.MarkChanged(0);
            }
        }
    }
    size_t PackAll() {
        size_t output2 = 0;
        for (SUnit& unit : units) {
            unit.replication.BeginPack(true);
            Encode(unit);
            unit.replication.BuildUpdate();
            // Read after BuildUpdate, once this unit's output is complete. The sum is what one
            // tick sends for the whole world.
            output2 += unit.replication.GetOutput2().GetSize();
        }
        return output2;
    }
};

// Carries the average out to main, since the reporter is asked for times alone. Each run of
// BM_PackChanged overwrites it, and it stays 0 if that benchmark does not run.
double g_bytesPerTick = 0;

void BM_PackChanged(benchmark::State& state) {
    SWorld world;
    size_t total = 0, ticks = 0;
    for (auto _ : state) {
        // Moving the world is preparation, so the clock stands still for it and the time covers
        // PackAll and the counting.
        state.PauseTiming();
        world.Step();
        state.ResumeTiming();
        total += world.PackAll();
        ++ticks;
    }
    g_bytesPerTick = static_cast<double>(total) / static_cast<double>(ticks);
}

void BM_CopyRawBlocks(benchmark::State& state) {
    SWorld world;
    std::vector<uint8_t> copy(RawBytes());
    for (auto _ : state) {
        state.PauseTiming();
        world.Step();
        state.ResumeTiming();
        // Starts again at the front for each iteration. The buffer has exactly RawBytes() bytes,
        // so the copies fill it to the end; block sizes and kBlockBytes must agree.
        uint8_t* out = copy.data();
        for (SUnit& unit : world.units)
            for (const auto& block : unit.blocks) {
                std::memcpy(out, block.data(), block.size());
                out += block.size();
            }
        benchmark::DoNotOptimize(copy.data());
    }
}

} // namespace

FASTEST_OF_SEVEN_US(BM_PackChanged);
FASTEST_OF_SEVEN_US(BM_CopyRawBlocks);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double raw = static_cast<double>(RawBytes());
    std::printf("Output 2 per tick: %.0f bytes = %.2f%% of the %.0f raw block bytes (goal <= 10%%)\n",
                g_bytesPerTick, g_bytesPerTick / raw * 100, raw);
    // The time is in microseconds, as the registration macro's suffix says: 100 us for 200 objects
    // is 0.50 us each.
    if (const double us = reporter.Time("BM_PackChanged"); us > 0)
        std::printf(
            "Changed pack of 200 objects: %.1f us (%.2f us per object), %.2f x copying their raw blocks\n",
            us, us / kObjects, reporter.Ratio("BM_PackChanged", "BM_CopyRawBlocks"));
    return 0;
}
