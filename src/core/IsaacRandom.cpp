/*
 * Turns seed material into a stream of 32-bit random numbers, produced 256 at a time. Seeding puts
 * the material in the results array, and Initialise stirs it into the memory array and runs the
 * first Refill, which overwrites the material with output. Later draws take results from the top
 * index down and refill when none remain. The initialised flag makes further seeding calls do
 * nothing until Clear resets it.
 */
#include "core/IsaacRandom.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/CrtRandom.h"
#include "platform/SystemQuery.h"

namespace {

constexpr uint32_t kGoldenRatio = 0x9E3779B9u;

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t& f, uint32_t& g,
                uint32_t& h) {
    a ^= b << 11;
    d += a;
    b += c;
    b ^= c >> 2;
    e += b;
    c += d;
    c ^= d << 8;
    f += c;
    d += e;
    d ^= e >> 16;
    g += d;
    e += f;
    e ^= f << 10;
    h += e;
    f += g;
    f ^= g >> 4;
    a += f;
    g += h;
    g ^= h << 8;
    b += g;
    h += a;
    h ^= a >> 9;
    c += h;
    a += b;
}

uint32_t MillisecondClock() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

CIsaacRandom& CIsaacRandom::Global() {
    static CIsaacRandom generator;
    return generator;
}

void CIsaacRandom::Clear() {
    *this = CIsaacRandom();
}

void CIsaacRandom::Refill() {
    m_c += 1;
    m_b += m_c;
    uint32_t a = m_a;
    uint32_t b = m_b;
    for (int i = 0; i < kSize; ++i) {
        uint32_t x = m_memory[static_cast<size_t>(i)];
        switch (i & 3) {
        case 0:
            a ^= a << 13;
            break;
        case 1:
            a ^= a >> 6;
            break;
        case 2:
            a ^= a << 2;
            break;
        default:
            a ^= a >> 16;
            break;
        }
        // The partner word lies half the array away, wrapping round: i = 200 uses (200 + 128) &
        // 255 = 72.
        a += m_memory[static_cast<size_t>((i + 128) & 255)];
        uint32_t y = m_memory[(x >> 2) & 255] + a + b;
        m_memory[static_cast<size_t>(i)] = y;
        b = m_memory[(y >> 10) & 255] + x;
        m_results[static_cast<size_t>(i)] = b;
    }
    m_a = a;
    m_b = b;
}

void CIsaacRandom::Initialise() {
    uint32_t w[8];
    for (uint32_t& v : w) v = kGoldenRatio;
    for (int i = 0; i < 4; ++i) Mix(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    // The first pass folds in the seed words; the second folds the memory into itself, so that
    // late seed words also affect the early memory words.
    for (int pass = 0; pass < 2; ++pass) {
        const std::array<uint32_t, kSize>& source = pass == 0 ? m_results : m_memory;
        for (size_t i = 0; i < kSize; i += 8) {
            for (size_t k = 0; k < 8; ++k) w[k] += source[i + k];
            Mix(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
            for (size_t k = 0; k < 8; ++k) m_memory[i + k] = w[k];
        }
    }
    m_a = m_b = m_c = 0;
    Refill();
    // The Refill above has already made a full batch, so the first draw returns m_results[255].
    m_remaining = kSize;
    m_initialised = 1;
}

void CIsaacRandom::SeedWithResults(std::span<const uint32_t, kSize> material) {
    if (m_initialised) return;
    std::copy(material.begin(), material.end(), m_results.begin());
    Initialise();
}

void CIsaacRandom::Seed(const SeedSource& source, uint32_t randSeed) {
    if (m_initialised) return;
    CrtSrand(randSeed);
    // Loops without a limit, so the caller blocks until the source delivers something other than
    // zeros.
    for (;;) {
        std::array<uint8_t, kSize * 4> bytes{};
        if (!source(bytes)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::memcpy(m_results.data(), bytes.data(), bytes.size());
        bool allZero = true;
        for (uint32_t v : m_results) allZero = allZero && v == 0;
        if (allZero) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Applied after the zero test, which must judge the source's own bytes.
        for (uint32_t& v : m_results) v ^= static_cast<uint32_t>(CrtRand());
        break;
    }
    Initialise();
}

void CIsaacRandom::Seed() {
    if (m_initialised) return;
    Seed(platform::ReadEntropy, MillisecondClock());
}
