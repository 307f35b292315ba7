// LZ codec throughput against zlib level 1 on the same data in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "core/ByteStream.h"
#include "core/LzCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Protocol-like messages: sub-packets of an id byte, small integers, repeated
// object keys and positions, some names; 200 B to 4 KiB each.
std::vector<Bytes> MakeMessages() {
    std::mt19937 rng(2024);
    std::vector<Bytes> messages;
    const char* names[] = {"Guard", "Archer", "Wolf", "Hero", "Merchant"};
    for (int m = 0; m < 256; ++m) {
        size_t size = 200 + rng() % (4096 - 200);
        Bytes message;
        while (message.size() < size) {
            message.push_back(static_cast<uint8_t>(64 + rng() % 4)); // sub-packet id
            uint32_t key = 1000 + rng() % 64;
            for (int k = 0; k < 4; ++k) message.push_back(static_cast<uint8_t>(key >> (8 * k)));
            for (int f = 0; f < 3; ++f) {
                int16_t coordinate = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
                message.push_back(static_cast<uint8_t>(coordinate));
                message.push_back(static_cast<uint8_t>(coordinate >> 8));
            }
            message.push_back(static_cast<uint8_t>(rng() % 4 ? 0 : rng()));
            if (rng() % 6 == 0)
                for (const char* c = names[rng() % 5]; *c; ++c) message.push_back(static_cast<uint8_t>(*c));
        }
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
    buffer.resize(1u << 20);
    return buffer;
}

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

void ReportRatio(benchmark::State& state, size_t raw, size_t packed) {
    state.counters["ratio"] = raw ? static_cast<double>(packed) / static_cast<double>(raw) : 0.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw));
}

// ---- LZ codec ----

void BM_LzCompressMessages(benchmark::State& state) {
    const auto& messages = Messages();
    CLzCodec codec;
    CMemoryByteStream out;
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const Bytes& m : messages) {
            CNullByteStream in(m);
            out.Clear();
            codec.Compress(in, out);
            packed += out.GetLength();
        }
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportRatio(state, TotalSize(messages), packed);
}

void BM_LzExpandMessages(benchmark::State& state) {
    const auto& messages = Messages();
    // Blocks from one persistent compressor; each round expands them through a
    // fresh persistent expander in the same order.
    CLzCodec compressor;
    std::vector<Bytes> blocks;
    for (const Bytes& m : messages) {
        Bytes block;
        compressor.Compress(m, block);
        blocks.push_back(std::move(block));
    }
    CMemoryByteStream out;
    out.ReserveWrite(8192);
    for (auto _ : state) {
        CLzCodec codec;
        for (const Bytes& b : blocks) {
            CNullByteStream in(b);
            out.Clear();
            if (!codec.Decompress(in, out, 4096)) state.SkipWithError("expand failed");
        }
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportRatio(state, TotalSize(messages), TotalSize(blocks));
}

void BM_LzCompressBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    CMemoryByteStream out;
    size_t packed = 0;
    for (auto _ : state) {
        CLzCodec codec;
        CNullByteStream in(buffer);
        out.Clear();
        codec.Compress(in, out);
        packed = out.GetLength();
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportRatio(state, buffer.size(), packed);
}

void BM_LzExpandBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    Bytes block;
    CLzCodec compressor;
    compressor.Compress(buffer, block);
    CMemoryByteStream out;
    for (auto _ : state) {
        CLzCodec codec;
        CNullByteStream in(block);
        out.Clear();
        if (!codec.Decompress(in, out, buffer.size())) state.SkipWithError("expand failed");
        benchmark::DoNotOptimize(out.WindowData());
    }
    ReportRatio(state, buffer.size(), block.size());
}

// ---- zlib level 1 baseline. Messages go through one persistent stream each way
// with a sync flush per message, as the codec's window persists across messages ----

void BM_ZlibDeflateMessages(benchmark::State& state) {
    const auto& messages = Messages();
    Bytes out(deflateBound(nullptr, 4096) + 64);
    size_t packed = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit(&z, 1);
        packed = 0;
        for (const Bytes& m : messages) {
            z.next_in = const_cast<Bytef*>(m.data());
            z.avail_in = static_cast<uInt>(m.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_SYNC_FLUSH);
            packed += out.size() - z.avail_out;
        }
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    ReportRatio(state, TotalSize(messages), packed);
}

void BM_ZlibInflateMessages(benchmark::State& state) {
    const auto& messages = Messages();
    std::vector<Bytes> blocks;
    {
        z_stream z{};
        deflateInit(&z, 1);
        for (const Bytes& m : messages) {
            Bytes block(deflateBound(&z, static_cast<uLong>(m.size())) + 64);
            z.next_in = const_cast<Bytef*>(m.data());
            z.avail_in = static_cast<uInt>(m.size());
            z.next_out = block.data();
            z.avail_out = static_cast<uInt>(block.size());
            deflate(&z, Z_SYNC_FLUSH);
            block.resize(block.size() - z.avail_out);
            blocks.push_back(std::move(block));
        }
        deflateEnd(&z);
    }
    Bytes out(8192);
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        for (const Bytes& b : blocks) {
            z.next_in = const_cast<Bytef*>(b.data());
            z.avail_in = static_cast<uInt>(b.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            if (inflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0) state.SkipWithError("inflate failed");
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    ReportRatio(state, TotalSize(messages), TotalSize(blocks));
}

void BM_ZlibDeflateBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    uLongf bound = compressBound(static_cast<uLong>(buffer.size()));
    Bytes out(bound);
    uLongf size = 0;
    for (auto _ : state) {
        size = bound;
        compress2(out.data(), &size, buffer.data(), static_cast<uLong>(buffer.size()), 1);
        benchmark::DoNotOptimize(out.data());
    }
    ReportRatio(state, buffer.size(), size);
}

void BM_ZlibInflateBuffer(benchmark::State& state) {
    const Bytes& buffer = Buffer();
    uLongf size = compressBound(static_cast<uLong>(buffer.size()));
    Bytes block(size);
    compress2(block.data(), &size, buffer.data(), static_cast<uLong>(buffer.size()), 1);
    block.resize(size);
    Bytes out(buffer.size());
    for (auto _ : state) {
        uLongf outSize = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &outSize, block.data(), static_cast<uLong>(block.size())) != Z_OK)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    ReportRatio(state, buffer.size(), block.size());
}

} // namespace

BENCHMARK(BM_LzCompressMessages);
BENCHMARK(BM_ZlibDeflateMessages);
BENCHMARK(BM_LzExpandMessages);
BENCHMARK(BM_ZlibInflateMessages);
BENCHMARK(BM_LzCompressBuffer);
BENCHMARK(BM_ZlibDeflateBuffer);
BENCHMARK(BM_LzExpandBuffer);
BENCHMARK(BM_ZlibInflateBuffer);

BENCHMARK_MAIN();
