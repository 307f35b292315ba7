/*
 * Drives a noise texture of 256 by 256 values from seeded generators and checks its alpha ramp,
 * the blend of two frames, the building of a third and the writing of rows. The tests that draw
 * set the ramp before Init, because Update turns each blended value into a pixel through it. The
 * time given to Update advances the steps, and after sixteen of them the three frames change
 * roles. Fixed seeds make the frames repeatable, so whole buffers can be compared.
 */
#include "render/NoiseTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/IsaacRandom.h"

namespace {

constexpr uint32_t kSide = 256;

// A generator with fixed seed material, so two runs draw the same numbers.
CIsaacRandom SeededRandom(uint32_t seed) {
    CIsaacRandom random;
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    // The product wraps modulo 2^32, so seed 2 starts at 1013904226. Adding i keeps the words of
    // one seed distinct.
    for (uint32_t i = 0; i < material.size(); ++i) material[i] = seed * 2654435761u + i;
    random.SeedWithResults(material);
    return random;
}

// A span has no equality operator and only views a frame; the vector keeps the bytes while later
// updates change it.
std::vector<uint8_t> Copy(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(NoiseTexture, RampMapsValuesToWhiteWithAlpha) {
    struct SCase {
        uint32_t a, b;
        std::vector<std::pair<int, uint16_t>> entries; // index, expected pixel
    };
    const SCase cases[] = {
        {255, 200, {{0, 0x0FFF}, {128, 0x0FFF}, {255, 0x0FFF}}},
        {100, 0, {{0, 0x0FFF}, {100, 0x0FFF}, {101, 0xFFFF}, {255, 0xFFFF}}},
        // x = (128 / 255)^1 gives v = 127, alpha 7; the decay then saturates.
        {0, 128, {{0, 0x0FFF}, {1, 0x7FFF}, {255, 0xFFFF}}},
    };
    CIsaacRandom random = SeededRandom(1);
    CNoiseTexture noise(kSide, &random);
    for (const SCase& c : cases) {
        // One object takes the ramps in turn, so each call must replace the entries the previous
        // one left.
        noise.SetAlphaRamp(c.a, c.b, 2.0f);
        if (c.a == 255) {
            EXPECT_TRUE(std::all_of(noise.Ramp().begin(), noise.Ramp().end(),
                                    [](uint16_t v) { return v == 0x0FFF; }));
        }
        if (c.b == 0) {
            for (int i = 0; i < 256; ++i) EXPECT_EQ(noise.Ramp()[i], i <= 100 ? 0x0FFF : 0xFFFF) << i;
        }
        for (auto [index, pixel] : c.entries) EXPECT_EQ(noise.Ramp()[index], pixel) << c.a << " " << c.b;
    }
}

TEST(NoiseTexture, FirstUpdateAfterInitShowsFrameAWithWeightOne) {
    CIsaacRandom random = SeededRandom(2);
    CNoiseTexture noise(kSide, &random);
    noise.SetAlphaRamp(20, 250, 2.0f);
    noise.Init();
    std::vector<uint16_t> pixels(kSide * kSide);
    noise.Update(pixels, 0.0f);
    EXPECT_EQ(noise.Step(), 0u);
    size_t differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Out of 256, A weighs 255 and B weighs 1. A = 200 and B = 100 give 51100 >> 8 = 199, and
        // equal frames give their own value back.
        const uint32_t value = (noise.FrameB()[i] + 255u * noise.FrameA()[i]) >> 8;
        ASSERT_EQ(pixels[i], noise.Ramp()[value]) << i;
        differing += noise.FrameA()[i] != noise.FrameA()[0];
    }
    EXPECT_GT(differing, pixels.size() / 2) << "frame A holds noise, not a flat value";
}

TEST(NoiseTexture, SixteenStepsBuildOneFrameAndRotate) {
    CIsaacRandom random = SeededRandom(3);
    CNoiseTexture noise(kSide, &random);
    noise.SetAlphaRamp(0, 250, 2.0f);
    noise.Init();
    const std::vector<uint8_t> a = Copy(noise.FrameA());
    const std::vector<uint8_t> b = Copy(noise.FrameB());
    ASSERT_NE(a, b);
    std::vector<uint16_t> pixels(kSide * kSide);

    // Eight steps (0..7) have run: the first strip of the new frame is built, the rest not yet.
    noise.Update(pixels, 4.0f);
    EXPECT_EQ(noise.Step(), 8u);
    const std::span<const uint8_t> c = noise.FrameC();
    EXPECT_FALSE(std::equal(c.begin(), c.begin() + 32 * kSide, std::vector<uint8_t>(32 * kSide).begin()));
    EXPECT_TRUE(std::all_of(c.begin() + 32 * kSide, c.end(), [](uint8_t v) { return v == 0; }));

    // After the sixteenth step B becomes A, the frame just built becomes B, and the old A becomes
    // C.
    noise.Update(pixels, 4.0f); // the remaining eight steps: t x speed = 16 in all
    EXPECT_EQ(noise.Step(), 0u);
    EXPECT_FLOAT_EQ(noise.Phase(), 0.0f);
    EXPECT_EQ(Copy(noise.FrameA()), b);
    EXPECT_EQ(Copy(noise.FrameC()), a);
    EXPECT_NE(Copy(noise.FrameB()), a);
    EXPECT_NE(Copy(noise.FrameB()), b);

    // The same seeds build the same frames.
    CIsaacRandom again = SeededRandom(3);
    CNoiseTexture twin(kSide, &again);
    twin.SetAlphaRamp(0, 250, 2.0f);
    twin.Init();
    // One call of 8.0 runs the same sixteen steps as two calls of 4.0, so the split into updates
    // must not change the frame.
    twin.Update(pixels, 8.0f);
    EXPECT_EQ(Copy(twin.FrameB()), Copy(noise.FrameB()));
}

TEST(NoiseTexture, UpdateWritesRowsAtThePitchAndRefusesShortDestinations) {
    CIsaacRandom random = SeededRandom(4);
    CNoiseTexture noise(kSide, &random);
    noise.SetAlphaRamp(0, 0, 1.0f);
    noise.Init();
    // Ramp pixels end in 0xFFF, so 0x1234 marks a place that was not drawn.
    std::vector<uint16_t> pitched(kSide * 300, 0x1234);
    noise.Update(pitched, 0.0f, 300);
    for (uint32_t y : {0u, 255u}) {
        EXPECT_NE(pitched[y * 300 + 10], 0x1234);
        EXPECT_EQ(pitched[y * 300 + kSide], 0x1234) << "padding stays";
    }
    // One pixel too few refuses the whole update, not just the last row.
    std::vector<uint16_t> shortRows(kSide * kSide - 1, 0x1234);
    noise.Update(shortRows, 0.0f);
    EXPECT_TRUE(std::all_of(shortRows.begin(), shortRows.end(), [](uint16_t v) { return v == 0x1234; }));
}

} // namespace
