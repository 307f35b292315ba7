// LZ codec throughput against zlib level 1 on the same data in the same run. zlib
// works on raw deflate streams: the LZ blocks carry no checksum, so neither side
// pays for one. Every benchmark first checks that its side gives back the data
// exactly. At the end a summary gives each LZ/zlib pair's speed ratio from the
// median times (pass --benchmark_repetitions=5 or so on a shared machine).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/ByteStream.h"
#include "core/LzCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Protocol-like messages: sub-packets of an id byte, small integers, repeated
// object keys and positions, some names; 200 B to 4 KiB each.
std::vector<Bytes> MakeMessages() {
    // The fixed seed and the plain modulo, instead of library distributions, give the same
    // messages on every run and platform.
    std::mt19937 rng(2024);
    std::vector<Bytes> messages;
    const char* names[] = {"Guard", "Archer", "Wolf", "Hero", "Merchant"};
    for (int m = 0; m < 256; ++m) {
        // Sizes run from 200 to 4095, so the 4096 used for buffers and limits below covers the
        // longest message.
        size_t size = 200 + rng() % (4096 - 200);
        Bytes message;
        while (message.size() < size) {
            message.push_back(static_cast<uint8_t>(64 + rng() % 4)); // sub-packet id
            // Keys lie in 1000..1063 and are written low byte first, so the upper two of the four
            // bytes are zero.
            uint32_t key = 1000 + rng() % 64;
            for (int k = 0; k < 4; ++k) message.push_back(static_cast<uint8_t>(key >> (8 * k)));
            for (int f = 0; f < 3; ++f) {
                // Coordinates lie in -256..255, so the high byte is either 0x00 or 0xFF.
                int16_t coordinate = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
                message.push_back(static_cast<uint8_t>(coordinate));
                message.push_back(static_cast<uint8_t>(coordinate >> 8));
            }
            // Zero about three times in four, otherwise a random byte.
            message.push_back(static_cast<uint8_t>(rng() % 4 ? 0 : rng()));
            if (rng() % 6 == 0)
                for (const char* c = names[rng() % 5]; *c; ++c) message.push_back(static_cast<uint8_t>(*c));
        }
        // The loop stops only after reaching the size, so the overshoot is cut off and the last
        // sub-packet may be incomplete.
        message.resize(size);
        messages.push_back(std::move(message));
    }
    return messages;
}

// 1 MiB of mixed content: text-like runs, tables of small values and noise.
Bytes MakeBuffer() {
    std::mt19937 rng(77);
    Bytes buffer;
    const char* words[] = {"unit ", "spell ", "item ", "the ", "of ", "zone ", "party ", "= ", "; ", "\n"};
    while (buffer.size() < (1u << 20)) {
        // Each turn appends one chunk of a kind picked at random. The kinds differ in length, so
        // their shares of the buffer are not equal.
        switch (rng() % 3) {
        case 0:
            for (int i = 0; i < 40; ++i)
                for (const char* c = words[rng() % 10]; *c; ++c) buffer.push_back(static_cast<uint8_t>(*c));
            break;
        case 1:
            for (int i = 0; i < 128; ++i) buffer.push_back(static_cast<uint8_t>(rng() % 12));
            break;
        default:
            for (int i = 0; i < 64; ++i) buffer.push_back(static_cast<uint8_t>(rng()));
            break;
        }
    }
    // The last chunk may run past 1 MiB; the cut makes the size exact.
    buffer.resize(1u << 20);
    return buffer;
}

// Built at the first call and then shared, so both codecs work on identical bytes. The benchmarks
// call this before their timed loops, which keeps the generation out of the measurement.
const std::vector<Bytes>& Messages() {
    static const std::vector<Bytes> messages = MakeMessages();
    return messages;
}
const Bytes& Buffer() {
    static const Bytes buffer = MakeBuffer();
    return buffer;
}

size_t TotalSize(const std::vector<Bytes>& parts) {
    size_t total = 0;
    for (const Bytes& p : parts) total += p.size();
    return total;
}

// "packed": compressed size over raw size.
void ReportSizes(benchmark::State& state, size_t raw, size_t packed) {
    // The guard avoids a division by zero for empty input.
    state.counters["packed"] = raw ? static_cast<double>(packed) / static_cast<double>(raw) : 0.0;
    // Raw bytes are counted in both directions, so compress and expand rates share one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw));
}

// Takes a span so that output can be compared where it lies, without a copy into a vector.
bool Same(std::span<const uint8_t> a, const Bytes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// zlib level 1 on a raw deflate stream (no header, no checksum).
void DeflateInit(z_stream& z) {
    // Zeroing leaves the allocator fields null, which makes zlib use its default allocation; it
    // must come before the init call. The negative window bits select a raw stream with a 32 KiB
    // window.
    z = {};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
}
void InflateInit(z_stream& z) {
    z = {};
    // The window bits must match the deflate side: a raw stream has no header from which inflate
    // could learn the format or window size.
    inflateInit2(&z, -15);
}

// ---- LZ codec: one codec per direction, reset at the start of each round ----

// Blocks for the messages through one persistent compressor, as on a connection.
std::vector<Bytes> LzBlocks(const std::vector<Bytes>& messages) {
    // One compressor serves all messages, so a block may refer back to earlier ones. The blocks
    // can therefore be expanded only in this order, from the first on.
    CLzCodec compressor;
    std::vector<Bytes> blocks;
    for (const Bytes& m : messages) {
        Bytes block;
        compressor.Compress(m, block);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Expands the blocks in order through one codec and stops at the first failure or difference.
bool LzExpandsTo(const std::vector<Bytes>& blocks, const std::vector<Bytes>& messages) {
    CLzCodec expander;
    for (size_t i = 0; i < blocks.size(); ++i) {
        Bytes back;
        if (!expander.Decompress(blocks[i], back, messages[i].size()) || back != messages[i]) return false;
    }
    return true;
}

void BM_LzCompressMessages(benchmark::State& state) {
    const auto& messages = Messages();
    // The round trip is checked before any timing, and a mismatch reports an error instead of a
    // time.
    if (!LzExpandsTo(LzBlocks(messages), messages)) return state.SkipWithError("round trip differs");
    CLzCodec codec;
    CMemoryByteStream out;
    // Space for the worst case is reserved up front, to keep buffer growth out of the timed loop.
    out.ReserveWrite(CLzCodec::MaxCompressedSize(4096));
    size_t packed = 0;
    for (auto _ : state) {
        // Without the reset, the window could still hold messages from the previous round, and
        // matches against them would flatter both speed and size. It also makes each round's
        // packed total the same, so the last one can stand for all.
        codec.Reset();
        packed = 0;
        for (const Bytes& m : messages) {
            CNullByteStream in(m);
            // Emptied for each message, so that GetLength below counts that block alone.
            out.Clear();
            codec.Compress(in, out);
            packed += out.GetLength();
        }
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportSizes(state, TotalSize(messages), packed);
}

void BM_LzExpandMessages(benchmark::State& state) {
    const auto& messages = Messages();
    const std::vector<Bytes> blocks = LzBlocks(messages);
    CLzCodec codec;
    CMemoryByteStream out;
    out.ReserveWrite(8192);
    // One pass over all blocks, shared by the check and the timing. The comparison runs only when
    // check is set, so the timed rounds pay for expansion alone.
    auto round = [&](bool check) {
        codec.Reset();
        for (size_t i = 0; i < blocks.size(); ++i) {
            CNullByteStream in(blocks[i]);
            out.Clear();
            // A failed block ends the round, as later blocks depend on the window built up by
            // earlier ones.
            if (!codec.Decompress(in, out, 4096)) return false;
            if (check && !Same(out.GetData(), messages[i])) return false;
        }
        return true;
    };
    if (!round(true)) return state.SkipWithError("expanded data differs");
    for (auto _ : state) {
        if (!round(false)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("expand failed");
            break;
        }
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportSizes(state, TotalSize(messages), TotalSize(blocks));
}

void BM_LzCompressBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    // The buffer is wrapped as a list of one message to reuse the helpers; the copies this makes
    // fall outside the timing.
    if (!LzExpandsTo(LzBlocks({buffer}), {buffer})) return state.SkipWithError("round trip differs");
    CLzCodec codec;
    CMemoryByteStream out;
    out.ReserveWrite(CLzCodec::MaxCompressedSize(buffer.size()));
    size_t packed = 0;
    for (auto _ : state) {
        // Each pass starts with an empty window, or the buffer could be matched against its own
        // copy from the pass before.
        codec.Reset();
        CNullByteStream in(buffer);
        out.Clear();
        codec.Compress(in, out);
        packed = out.GetLength();
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportSizes(state, buffer.size(), packed);
}

void BM_LzExpandBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    const Bytes block = LzBlocks({buffer})[0];
    CLzCodec codec;
    CMemoryByteStream out;
    out.ReserveWrite(buffer.size());
    auto round = [&](bool check) {
        codec.Reset();
        CNullByteStream in(block);
        out.Clear();
        // The short circuits matter: a failed expansion is not compared, and timed rounds skip the
        // comparison.
        return codec.Decompress(in, out, buffer.size()) && (!check || Same(out.GetData(), buffer));
    };
    if (!round(true)) return state.SkipWithError("expanded data differs");
    for (auto _ : state) {
        if (!round(false)) {
            state.SkipWithError("expand failed");
            break;
        }
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportSizes(state, buffer.size(), block.size());
}

// ---- zlib level 1 baseline. Messages go through one stream each way with a sync
// flush per message, as the codec's window persists across messages; each round
// resets the streams ----

// The deflate stream for the messages, one flushed block per message.
std::vector<Bytes> ZlibBlocks(const std::vector<Bytes>& messages) {
    z_stream z;
    DeflateInit(z);
    std::vector<Bytes> blocks;
    for (const Bytes& m : messages) {
        // deflateBound is meant for a single finishing call. A sync flush adds an empty stored
        // block, for which the 64 extra bytes leave room.
        Bytes block(deflateBound(&z, static_cast<uLong>(m.size())) + 64);
        z.next_in = const_cast<Bytef*>(m.data());
        z.avail_in = static_cast<uInt>(m.size());
        z.next_out = block.data();
        z.avail_out = static_cast<uInt>(block.size());
        // The sync flush pushes out all pending output up to a byte boundary, so each block can be
        // expanded as soon as it arrives, while the window carries on.
        deflate(&z, Z_SYNC_FLUSH);
        // avail_out is the space left over, so the difference is what was written: 300 bytes with
        // 180 left gives a block of 120.
        block.resize(block.size() - z.avail_out);
        blocks.push_back(std::move(block));
    }
    deflateEnd(&z);
    return blocks;
}

bool ZlibInflatesTo(const std::vector<Bytes>& blocks, const std::vector<Bytes>& messages) {
    z_stream z;
    InflateInit(z);
    bool same = true;
    for (size_t i = 0; i < blocks.size() && same; ++i) {
        // The spare byte exposes a block that expands to more than its message: the size then
        // differs and the comparison fails.
        Bytes back(messages[i].size() + 1);
        z.next_in = const_cast<Bytef*>(blocks[i].data());
        z.avail_in = static_cast<uInt>(blocks[i].size());
        z.next_out = back.data();
        z.avail_out = static_cast<uInt>(back.size());
        const int result = inflate(&z, Z_SYNC_FLUSH);
        back.resize(back.size() - z.avail_out);
        // The block must also be used up entirely. A mismatch ends the loop through its condition,
        // so inflateEnd still runs.
        same = (result == Z_OK || result == Z_STREAM_END) && z.avail_in == 0 && back == messages[i];
    }
    inflateEnd(&z);
    return same;
}

void BM_ZlibDeflateMessages(benchmark::State& state) {
    const auto& messages = Messages();
    if (!ZlibInflatesTo(ZlibBlocks(messages), messages)) return state.SkipWithError("round trip differs");
    z_stream z;
    DeflateInit(z);
    Bytes out(deflateBound(&z, 4096) + 64);
    size_t packed = 0;
    for (auto _ : state) {
        // Restarts the stream but keeps its memory and level, so the rounds pay for no allocation.
        // This matches the codec reset on the LZ side.
        deflateReset(&z);
        packed = 0;
        for (const Bytes& m : messages) {
            z.next_in = const_cast<Bytef*>(m.data());
            z.avail_in = static_cast<uInt>(m.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_SYNC_FLUSH);
            packed += out.size() - z.avail_out;
        }
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    ReportSizes(state, TotalSize(messages), packed);
}

void BM_ZlibInflateMessages(benchmark::State& state) {
    const auto& messages = Messages();
    const std::vector<Bytes> blocks = ZlibBlocks(messages);
    z_stream z;
    InflateInit(z);
    Bytes out(8192);
    auto round = [&](bool check) {
        inflateReset(&z);
        for (size_t i = 0; i < blocks.size(); ++i) {
            z.next_in = const_cast<Bytef*>(blocks[i].data());
            z.avail_in = static_cast<uInt>(blocks[i].size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // Z_OK is the only good result here: the blocks end in sync flushes, so the stream
            // never reaches its end.
            if (inflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0) return false;
            if (check && !Same(std::span<const uint8_t>(out.data(), out.size() - z.avail_out), messages[i]))
                return false;
        }
        return true;
    };
    // The result is kept and reported inside the loop rather than by an early return, so
    // inflateEnd below is reached on every path.
    const bool same = round(true);
    for (auto _ : state) {
        if (!same || !round(false)) {
            state.SkipWithError(same ? "inflate failed" : "inflated data differs");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    ReportSizes(state, TotalSize(messages), TotalSize(blocks));
}

// The whole buffer as one deflate stream.
Bytes ZlibBuffer(z_stream& z, const Bytes& buffer, Bytes& out) {
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(buffer.data());
    z.avail_in = static_cast<uInt>(buffer.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    return Bytes(out.begin(), out.end() - z.avail_out);
}

// Checks only the end of the stream and the length, because it also runs inside the timed loop.
// Callers compare the contents once, before timing.
bool ZlibInflatesTo(const Bytes& block, const Bytes& buffer, z_stream& z, Bytes& out) {
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(block.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    return inflate(&z, Z_FINISH) == Z_STREAM_END && out.size() - z.avail_out == buffer.size();
}

void BM_ZlibDeflateBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    z_stream z;
    DeflateInit(z);
    // No extra bytes are needed here, as the single Z_FINISH call is the case deflateBound covers.
    Bytes out(deflateBound(&z, static_cast<uLong>(buffer.size())));
    {
        // The inner scope releases the check's buffers before timing starts.
        const Bytes block = ZlibBuffer(z, buffer, out);
        z_stream check;
        InflateInit(check);
        Bytes back(buffer.size());
        const bool same = ZlibInflatesTo(block, buffer, check, back) && back == buffer;
        inflateEnd(&check);
        if (!same) {
            // This early return has to release the deflate stream itself, since z_stream has no
            // destructor.
            deflateEnd(&z);
            return state.SkipWithError("round trip differs");
        }
    }
    size_t packed = 0;
    for (auto _ : state) {
        // The steps of ZlibBuffer are repeated here because that function copies its result into a
        // new vector, which would be timed too.
        deflateReset(&z);
        z.next_in = const_cast<Bytef*>(buffer.data());
        z.avail_in = static_cast<uInt>(buffer.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        packed = out.size() - z.avail_out;
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    ReportSizes(state, buffer.size(), packed);
}

void BM_ZlibInflateBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    Bytes block;
    {
        // This deflate stream lives only in the inner scope; the z declared after it is the
        // inflate stream being measured.
        z_stream z;
        DeflateInit(z);
        Bytes out(deflateBound(&z, static_cast<uLong>(buffer.size())));
        block = ZlibBuffer(z, buffer, out);
        deflateEnd(&z);
    }
    z_stream z;
    InflateInit(z);
    // Sized exactly to the data, so that the whole vector can be compared with the buffer.
    Bytes out(buffer.size());
    const bool same = ZlibInflatesTo(block, buffer, z, out) && out == buffer;
    for (auto _ : state) {
        if (!same || !ZlibInflatesTo(block, buffer, z, out)) {
            state.SkipWithError(same ? "inflate failed" : "inflated data differs");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    ReportSizes(state, buffer.size(), block.size());
}

// Console output, then each LZ/zlib pair's times (median of the repetitions, or
// the single run) and how many times faster the LZ codec is.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour is used only when the output goes to a terminal, so redirected output carries no
    // colour codes.
    CRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // The library calls this for each batch of finished runs. They are printed as usual, then
    // their times are stored by function name for the summary.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A run that ended in an error has no usable time; leaving it out makes its pair drop
            // out of the summary.
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                // Of the aggregates only the median is kept; a mean or a deviation must not mix
                // with the times.
                if (run.aggregate_name == "median") m_median[name] = Milliseconds(run);
            } else {
                m_times[name].push_back(Milliseconds(run));
            }
        }
    }

    // Called once all benchmarks have run, so both sides of each pair are known by then.
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The names must equal the registered function names, or the lookup finds nothing and the
        // pair is silently left out.
        static const char* const kPairs[][3] = {
            {"compress messages", "BM_LzCompressMessages", "BM_ZlibDeflateMessages"},
            {"expand messages", "BM_LzExpandMessages", "BM_ZlibInflateMessages"},
            {"compress 1 MiB", "BM_LzCompressBuffer", "BM_ZlibDeflateBuffer"},
            {"expand 1 MiB", "BM_LzExpandBuffer", "BM_ZlibInflateBuffer"},
        };
        std::ostream& out = GetOutputStream();
        out << "\nLZ codec against zlib (real time per round in ms, median; ratio = zlib time / LZ time)\n";
        for (const auto& pair : kPairs) {
            const double lz = Time(pair[1]), zlib = Time(pair[2]);
            // A time of 0 means no result, for instance when a filter left out one side. Skipping
            // it also avoids dividing by zero.
            if (lz <= 0 || zlib <= 0) continue;
            char line[160];
            std::snprintf(line, sizeof line, "  %-18s LZ %8.3f   zlib %8.3f   %.2fx\n", pair[0], lz, zlib,
                          zlib / lz);
            out << line;
        }
    }

private:
    // The adjusted time is per iteration in the run's own unit. Dividing by the units per second
    // gives seconds: 2500 us / 1e6 * 1e3 = 2.5 ms.
    static double Milliseconds(const Run& run) {
        return run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    // Prefers the median the library computed over repetitions, and otherwise takes the median of
    // the stored single runs. Returns 0 if neither exists.
    double Time(const std::string& name) {
        if (auto it = m_median.find(name); it != m_median.end()) return it->second;
        auto it = m_times.find(name);
        if (it == m_times.end() || it->second.empty()) return 0;
        std::vector<double>& times = it->second;
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        // An even count averages the middle two: sorted times 1, 2, 3, 4 give (2 + 3) / 2 = 2.5.
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

    std::map<std::string, double> m_median;
    std::map<std::string, std::vector<double>> m_times;
};

} // namespace

// Each LZ benchmark is registered next to its zlib counterpart, so the two sides of a ratio are
// listed together.
BENCHMARK(BM_LzCompressMessages);
BENCHMARK(BM_ZlibDeflateMessages);
BENCHMARK(BM_LzExpandMessages);
BENCHMARK(BM_ZlibInflateMessages);
BENCHMARK(BM_LzCompressBuffer);
BENCHMARK(BM_ZlibDeflateBuffer);
BENCHMARK(BM_LzExpandBuffer);
BENCHMARK(BM_ZlibInflateBuffer);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so what remains is unknown and ends the
    // program with code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CRatioReporter reporter;
    // The summary is printed from within this call, through the reporter's Finalize.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
