// Save chunk files against the plain LZ codec on the same payloads in the same run:
// a write (compress, checksum, verifying expansion) against one compression, a read
// (expansion and checksum) against one expansion, for payloads of 0.5 and 5 MB.
// Goals: write at most 2.2 times the compression, read at most 1.3 times the
// expansion. Also a party copy of four heroes and 200 items against the 55 ms tick
// (goal: within 1%).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FastestRuns.h"
#include "core/LzCodec.h"
#include "core/Stream.h"
#include "game/Party.h"
#include "game/SaveChunkFile.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "support/SampleDatabases.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Save-like content: names and texts, tables of small values, floats and some noise.
Bytes MakePayload(size_t size) {
    // Seeded with the size, so a given size yields the same payload in every run and the timings
    // stay comparable.
    std::mt19937 rng(static_cast<uint32_t>(size));
    Bytes payload;
    const char* words[] = {"gtime",      "zs.gz1g",     "Hero", "sword.steel",
                           "chain mail", "fireball{a}", "gz3g", "\0"};
    // Appends randomly chosen pieces until the size is reached. The last piece may run over the
    // end, which the resize after the loop cuts off.
    while (payload.size() < size) {
        switch (rng() % 4) {
        case 0:
            // Twenty words without separators or terminators, giving the codec repeated strings to
            // find. The 8 in the draw is the number of entries in words and must follow it.
            for (int i = 0; i < 20; ++i)
                for (const char* c = words[rng() % 8]; *c; ++c) payload.push_back(static_cast<uint8_t>(*c));
            break;
        case 1:
            // Values from 0 to 5 use few distinct bytes, so this piece compresses well.
            for (int i = 0; i < 96; ++i) payload.push_back(static_cast<uint8_t>(rng() % 6));
            break;
        case 2:
            for (int i = 0; i < 24; ++i) {
                // Multiples of one eighth from 0 to 124.875 are exact in a float and leave its low
                // 14 bits zero, so the byte patterns are partly regular. The bytes go in with the
                // machine's own order.
                const float value = static_cast<float>(rng() % 1000) / 8.0f;
                const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
                payload.insert(payload.end(), bytes, bytes + 4);
            }
            break;
        default:
            // Full-range random bytes are close to incompressible, which keeps the codec from
            // seeing nothing but easy input.
            for (int i = 0; i < 32; ++i) payload.push_back(static_cast<uint8_t>(rng()));
            break;
        }
    }
    payload.resize(size);
    return payload;
}

const Bytes& Payload(int64_t size) {
    // Both payloads are built on the first call, whichever size is asked for. Callers reach this
    // before their timed loops.
    static const Bytes small = MakePayload(512 * 1024), large = MakePayload(5 * 1024 * 1024);
    // A size other than 524,288 gets the large payload, so the sizes registered in main have to
    // match the two built here.
    return size == static_cast<int64_t>(small.size()) ? small : large;
}

Bytes WrittenFile(const Bytes& payload) {
    CMemoryStream source(payload);
    CMemoryStream file;
    (void)WriteSaveChunkFile(file, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion,
                             source); // into memory: whole
    return file.ToVector();
}

void BM_WriteSave(benchmark::State& state, int64_t size) {
    CMemoryStream source(Payload(size));
    for (auto _ : state) {
        // A new stream per iteration, so each write starts with an empty file and the growth of
        // its memory is part of the measured time.
        CMemoryStream file;
        if (!WriteSaveChunkFile(file, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion, source))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(file.GetSize());
    }
}

void BM_Compress(benchmark::State& state, int64_t size) {
    const Bytes& payload = Payload(size);
    for (auto _ : state) {
        // Codec and output block are created anew each time, so their construction and allocation
        // are measured and no state carries over from the previous iteration.
        auto codec = std::make_unique<CLzCodec>();
        Bytes block;
        codec->Compress(payload, block);
        benchmark::DoNotOptimize(block.data());
    }
}

void BM_ReadSave(benchmark::State& state, int64_t size) {
    const Bytes& payload = Payload(size);
    // The file is in memory already, as the file stream would hand it over.
    CMemoryStream source(WrittenFile(payload));
    for (auto _ : state) {
        // The previous read has moved the position on, so the stream is rewound to the file's
        // beginning before it is read again.
        source.Seek(0);
        CMemoryStream target;
        if (!ReadSaveChunkFile(target, SaveChunk::kPartyFileSignature, SaveChunk::kNewestVersion,
                               SaveChunk::kOldestVersion, source) ||
            target.GetSize() != payload.size())
            state.SkipWithError("read failed");
    }
}

void BM_Expand(benchmark::State& state, int64_t size) {
    const Bytes& payload = Payload(size);
    Bytes block;
    // Compressed once, ahead of the loop, so the timing covers expansion alone.
    CLzCodec().Compress(payload, block);
    for (auto _ : state) {
        auto codec = std::make_unique<CLzCodec>();
        Bytes raw;
        // The expected size goes in and is checked again on the result, so a short expansion
        // counts as a failure and not as a fast run.
        if (!codec->Decompress(block, raw, payload.size()) || raw.size() != payload.size())
            state.SkipWithError("expand failed");
    }
}

// Shared by the repeated runs of BM_PartyCopy. main releases it explicitly, before the databases
// are cleared.
std::unique_ptr<CParty> g_party;

// Four heroes with full lists and the rest of 200 items in the inventory.
void MakeParty() {
    // The databases must be filled before CreateItemByName is asked for items by name.
    FillSampleDatabasesOnce();
    g_party = std::make_unique<CParty>();
    CParty& party = *g_party;
    const char* names[] = {"sword.steel [fireball{a}]",
                           "bow.oak",
                           "helmet.iron",
                           "chain mail.steel",
                           "scroll",
                           "wand",
                           "gold ring",
                           "amulet"};
    size_t made = 0;
    for (const char* hero : {"Hero", "Second", "Third", "Fourth"}) {
        CHeroRecord* record = party.AddHero(hero, "Human Hero", "");
        // Twelve items for each of four heroes make 48. The same i % 4 picks both name and list,
        // so a hero's first four lists receive three items of one kind each.
        for (int i = 0; i < 12; ++i, ++made) {
            CObjectRef item(party.GetItemManager()->CreateItemByName(names[i % 4]));
            record->AddTo(static_cast<CHeroRecord::EList>(i % 4), static_cast<CItem*>(item.Get()));
        }
    }
    // made carries on from 48, so this loop adds the remaining 152. Their durabilities run from 0
    // to 151 and are all different.
    for (size_t i = 0; made < 200; ++i, ++made) {
        CObjectRef item(party.GetItemManager()->CreateItemByName(names[i % 8]));
        static_cast<CItem*>(item.Get())->durability = static_cast<float>(i); // no two merge
        party.AddItem(static_cast<CItem*>(item.Get()), false, false);
    }
    // Forty script variables, zs.gz0g to zs.gz39g, so the copy has variables to carry as well as
    // items.
    for (int i = 0; i < 40; ++i) party.variables.Set("zs.gz" + std::to_string(i) + "g", 1.0f);
}

void BM_PartyCopy(benchmark::State& state) {
    // The library calls this function several times; the party is built on the first call and
    // reused, outside the timed loop.
    if (!g_party) MakeParty();
    // One target serves the whole loop, so from the second iteration on CopyFrom replaces the
    // contents of a party that is already filled.
    CParty copy;
    for (auto _ : state) {
        copy.CopyFrom(*g_party);
        benchmark::DoNotOptimize(copy.GetItemCount());
    }
    // The item count covers the inventory and not the heroes' lists, so 152 plus the 48 carried
    // items must give 200. The check looks at the last copy.
    if (copy.GetItemCount() + 48 != 200) state.SkipWithError("copy lost items");
}

} // namespace

FASTEST_OF_SEVEN(BM_PartyCopy);

int main(int argc, char** argv) {
    using CSizedBenchmark = void (*)(benchmark::State&, int64_t);
    // These four take a size argument, so they are registered here at run time, unlike
    // BM_PartyCopy above.
    const std::pair<const char*, CSizedBenchmark> sized[] = {{"BM_WriteSave", BM_WriteSave},
                                                             {"BM_Compress", BM_Compress},
                                                             {"BM_ReadSave", BM_ReadSave},
                                                             {"BM_Expand", BM_Expand}};
    // Four functions and two sizes give eight benchmarks with names such as BM_WriteSave/half.
    // They must be registered before RunFastestRuns starts the runs. Of seven repetitions the
    // fastest counts.
    for (const auto& [name, function] : sized)
        for (const auto& [label, size] :
             {std::pair<const char*, int64_t>{"half", 512 * 1024}, {"five", 5 * 1024 * 1024}})
            benchmark::RegisterBenchmark((std::string(name) + "/" + label).c_str(), function, size)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(7)
                ->ComputeStatistics("min", FastestOf)
                ->DisplayAggregatesOnly();
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    for (const char* size : {"half", "five"}) {
        // Rebuilds the names used at registration, so the labels half and five have to be the same
        // in both loops.
        const std::string suffix = std::string("/") + size;
        std::printf("%s MB payload: write %.2f x compress (goal <= 2.2), read %.2f x expand (goal <= 1.3)\n",
                    size[0] == 'h' ? "0.5" : "5",
                    reporter.Ratio("BM_WriteSave" + suffix, "BM_Compress" + suffix),
                    reporter.Ratio("BM_ReadSave" + suffix, "BM_Expand" + suffix));
    }
    // A copy taking 0.55 ms prints as 1.00% of the tick, right at the goal.
    if (const double ms = reporter.Time("BM_PartyCopy"); ms > 0)
        std::printf(
            "Party copy of 4 heroes and 200 items: %.3f ms = %.2f%% of the 55 ms tick (goal <= 1%%)\n", ms,
            ms / 55.0 * 100);
    // Taken down in the reverse of MakeParty's order: the party and its items go first, then the
    // databases they were made from. Otherwise the global would live on until after main, past the
    // clearing below.
    g_party.reset();
    GetSpellDatabase().Clear();
    GetItemDatabase().Clear();
    return 0;
}
