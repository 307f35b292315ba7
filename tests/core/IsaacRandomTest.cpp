/*
 * Holds CIsaacRandom to the sequence of a reference ISAAC generator built into the test. Material
 * makes 256 repeatable seed words; ExpectSameAsReference loads them into a randctx, runs randinit
 * and then compares draw by draw with a generator seeded from the same words. The remaining tests
 * cover what surrounds the algorithm: a second seeding has no effect, a gathering source is
 * retried until it gives usable bytes, and those bytes are mixed with the CRT generator. Tests
 * that call Seed on a fresh generator save the global CRT state and restore it at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"

namespace {

// The published reference generator with RANDSIZL 8, kept in its own style.
typedef uint32_t ub4;
// This is the base-2 logarithm of the state size: 8 gives 256 words. The step macro also shifts by
// it, so the two uses must change together.
#define RANDSIZL 8
#define RANDSIZ (1 << RANDSIZL)

// randrsl has two roles: it carries the seed words into randinit and afterwards holds the current
// batch of results. randcnt is the number of results in it not yet handed out.
struct randctx {
    ub4 randcnt;
    ub4 randrsl[RANDSIZ];
    ub4 randmem[RANDSIZ];
    ub4 randa, randb, randc;
};

// Uses bits 2 to 9 of x as a byte offset, so it is a multiple of 4 below 1024 and cannot leave the
// table. For x = 0x12345678 the mask leaves 0x278 = 632, which is word 158.
#define ind(mm, x) (*(ub4*)((unsigned char*)(mm) + ((x) & ((RANDSIZ - 1) << 2))))
// One step replaces one state word and yields one result. The order matters: the new word is
// stored before the second lookup, which may land on that very slot. The macro also assigns y,
// which is not a parameter and must exist in the calling function.
#define rngstep(mix, a, b, mm, m, m2, r, x)                                                                  \
    {                                                                                                        \
        x = *m;                                                                                              \
        a = (a ^ (mix)) + *(m2++);                                                                           \
        *(m++) = y = ind(mm, x) + a + b;                                                                     \
        *(r++) = b = ind(mm, y >> RANDSIZL) + x;                                                             \
    }

// Produces the next 256 results in randrsl while renewing all of randmem. The shift in the first
// argument cycles through four values, which is why the steps are written out in groups of four.
void isaac(randctx* ctx) {
    ub4 a, b, x, y, *m, *mm, *m2, *r, *mend;
    mm = ctx->randmem;
    r = ctx->randrsl;
    a = ctx->randa;
    // The batch counter is raised before it is added, so the first batch already uses 1. It makes
    // successive batches differ even if the rest of the state were to repeat.
    b = ctx->randb + (++ctx->randc);
    // m walks the first half while m2 reads 128 words ahead. Both advance inside the macro, which
    // is why the loop header has no increment.
    for (m = mm, mend = m2 = m + (RANDSIZ / 2); m < mend;) {
        rngstep(a << 13, a, b, mm, m, m2, r, x);
        rngstep(a >> 6, a, b, mm, m, m2, r, x);
        rngstep(a << 2, a, b, mm, m, m2, r, x);
        rngstep(a >> 16, a, b, mm, m, m2, r, x);
    }
    // m is not reset and goes on through the second half, while m2 starts again at the front and
    // reads words already renewed by the first loop.
    for (m2 = mm; m2 < mend;) {
        rngstep(a << 13, a, b, mm, m, m2, r, x);
        rngstep(a >> 6, a, b, mm, m, m2, r, x);
        rngstep(a << 2, a, b, mm, m, m2, r, x);
        rngstep(a >> 16, a, b, mm, m, m2, r, x);
    }
    ctx->randb = b;
    ctx->randa = a;
}

// Stirs eight words in place, so that each ends up depending on the others. Every line uses values
// the lines before it changed, so none may be reordered.
#define mix(a, b, c, d, e, f, g, h)                                                                          \
    {                                                                                                        \
        a ^= b << 11;                                                                                        \
        d += a;                                                                                              \
        b += c;                                                                                              \
        b ^= c >> 2;                                                                                         \
        e += b;                                                                                              \
        c += d;                                                                                              \
        c ^= d << 8;                                                                                         \
        f += c;                                                                                              \
        d += e;                                                                                              \
        d ^= e >> 16;                                                                                        \
        g += d;                                                                                              \
        e += f;                                                                                              \
        e ^= f << 10;                                                                                        \
        h += e;                                                                                              \
        f += g;                                                                                              \
        f ^= g >> 4;                                                                                         \
        a += f;                                                                                              \
        g += h;                                                                                              \
        g ^= h << 8;                                                                                         \
        b += g;                                                                                              \
        h += a;                                                                                              \
        h ^= a >> 9;                                                                                         \
        c += h;                                                                                              \
        a += b;                                                                                              \
    }

// Expects the 256 seed words in randrsl, turns them into randmem and ends with the first batch
// ready to read.
void randinit(randctx* ctx) {
    int i;
    ub4 a, b, c, d, e, f, g, h;
    ub4 *m, *r;
    ctx->randa = ctx->randb = ctx->randc = 0;
    m = ctx->randmem;
    r = ctx->randrsl;
    a = b = c = d = e = f = g = h = 0x9e3779b9;
    // All eight words start out equal. Four rounds of mixing make them differ before any seed word
    // is added.
    for (i = 0; i < 4; ++i) mix(a, b, c, d, e, f, g, h);
    // After this pass an early state word depends on early seed words alone: the last seed word,
    // for example, reaches just the last eight.
    for (i = 0; i < RANDSIZ; i += 8) {
        a += r[i];
        b += r[i + 1];
        c += r[i + 2];
        d += r[i + 3];
        e += r[i + 4];
        f += r[i + 5];
        g += r[i + 6];
        h += r[i + 7];
        mix(a, b, c, d, e, f, g, h);
        m[i] = a;
        m[i + 1] = b;
        m[i + 2] = c;
        m[i + 3] = d;
        m[i + 4] = e;
        m[i + 5] = f;
        m[i + 6] = g;
        m[i + 7] = h;
    }
    // The running words carry over from the end of the first pass, so now the last seed word
    // influences the front of the state as well.
    for (i = 0; i < RANDSIZ; i += 8) {
        a += m[i];
        b += m[i + 1];
        c += m[i + 2];
        d += m[i + 3];
        e += m[i + 4];
        f += m[i + 5];
        g += m[i + 6];
        h += m[i + 7];
        mix(a, b, c, d, e, f, g, h);
        m[i] = a;
        m[i + 1] = b;
        m[i + 2] = c;
        m[i + 3] = d;
        m[i + 4] = e;
        m[i + 5] = f;
        m[i + 6] = g;
        m[i + 7] = h;
    }
    // Overwrites the seed words in randrsl with results, so the seed cannot be read from there
    // afterwards.
    isaac(ctx);
    ctx->randcnt = RANDSIZ;
}

// Results are handed out from the back: a count of 256 drops to 255 and returns word 255. At a
// count of 0 the decrement wraps, a new batch is made, the count is set to 255 and word 255 is
// returned again.
#define isaac_rand(r)                                                                                        \
    (!(r)->randcnt-- ? (isaac(r), (r)->randcnt = RANDSIZ - 1, (r)->randrsl[(r)->randcnt])                    \
                     : (r)->randrsl[(r)->randcnt])

std::array<uint32_t, 256> Material(uint32_t seed) {
    std::array<uint32_t, 256> material;
    // The standard fixes the output of mt19937 for a given seed, so the material is the same on
    // every platform.
    std::mt19937 rng(seed);
    for (auto& v : material) v = rng();
    return material;
}

// The generator must have been seeded with the same material and not drawn from yet, as the
// reference starts at its first result. A mismatch leaves just this helper, and the calling test
// carries on.
void ExpectSameAsReference(CIsaacRandom& generator, const std::array<uint32_t, 256>& material, int draws) {
    randctx ctx;
    // The seed words must be in place before randinit, which reads them from randrsl and sets all
    // the other fields itself.
    std::memcpy(ctx.randrsl, material.data(), sizeof ctx.randrsl);
    randinit(&ctx);
    for (int i = 0; i < draws; ++i) ASSERT_EQ(generator.Next(), isaac_rand(&ctx)) << "draw " << i;
}

} // namespace

TEST(IsaacRandom, MatchesTheReferenceForGivenMaterial) {
    for (uint32_t seed : {1u, 2u, 77u}) {
        CIsaacRandom generator;
        auto material = Material(seed);
        generator.SeedWithResults(material);
        EXPECT_TRUE(generator.IsInitialised());
        // 1024 draws cover four batches, so the refill after draws 256, 512 and 768 is compared
        // too.
        ExpectSameAsReference(generator, material, 1024);
    }
}

TEST(IsaacRandom, AllZeroMaterialIsTheReferenceToo) {
    CIsaacRandom generator;
    std::array<uint32_t, 256> zero{};
    // Zero words passed in directly are used as they are, whereas Seed rejects a read of zeros
    // from its source, as a later test shows.
    generator.SeedWithResults(zero);
    ExpectSameAsReference(generator, zero, 512);
}

TEST(IsaacRandom, SecondSeedingChangesNothing) {
    CIsaacRandom generator;
    auto material = Material(5);
    generator.SeedWithResults(material);
    // One draw is taken before the repeated seedings, so they must keep the position in the
    // sequence as well as the seed.
    uint32_t first = generator.Next();
    generator.SeedWithResults(Material(6));
    generator.Seed();
    generator.Seed(
        [](std::span<uint8_t> out) {
            std::memset(out.data(), 0x5A, out.size());
            return true;
        },
        9);

    CIsaacRandom reference;
    reference.SeedWithResults(material);
    EXPECT_EQ(reference.Next(), first);
    // 300 further draws cross the end of the first batch, where a changed internal state would
    // show even if the buffered results had survived.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(generator.Next(), reference.Next());
}

TEST(IsaacRandom, GatheredMaterialIsXoredWithRand) {
    auto bytesOf = Material(8);
    int calls = 0;
    // Fails once, then delivers zeros, then good bytes, so a count of exactly three shows that
    // both bad reads were retried and that gathering stopped at the first good one.
    auto source = [&](std::span<uint8_t> out) {
        ++calls;
        if (calls == 1) return false; // a failed read
        if (calls == 2) {             // an all-zero read is rejected
            std::memset(out.data(), 0, out.size());
            return true;
        }
        std::memcpy(out.data(), bytesOf.data(), out.size());
        return true;
    };
    const uint32_t previous = GlobalCrtRandom().State();
    CIsaacRandom generator;
    generator.Seed(source, 4242);
    EXPECT_EQ(calls, 3);

    CCrtRandom crt(4242);
    std::array<uint32_t, 256> material = bytesOf;
    // The expected seed is the gathered material with one CRT value, drawn in order from seed
    // 4242, folded into each word.
    for (auto& v : material) v ^= static_cast<uint32_t>(crt.Next());
    ExpectSameAsReference(generator, material, 512);
    CrtSrand(previous);
}

TEST(IsaacRandom, SeedFromTheSystemGivesDifferentSequences) {
    const uint32_t previous = GlobalCrtRandom().State();
    CIsaacRandom a, b;
    a.Seed();
    b.Seed();
    EXPECT_TRUE(a.IsInitialised());
    int same = 0;
    for (int i = 0; i < 16; ++i) same += a.Next() == b.Next();
    // Single equal draws may happen by chance, so the test fails just when all 16 pairs agree.
    EXPECT_LT(same, 16);
    CrtSrand(previous);
}
