/*
 * Produces an animated, tiling noise picture as 16-bit pixels. Update blends two finished byte
 * frames through a lookup ramp while a third is built a step at a time, which spreads the cost
 * over many calls; when the third is done, the frames change places. Init has to fill the first
 * two frames before the blend shows any noise, and SetAlphaRamp supplies both the ramp and the
 * speed that Update uses.
 */
#include "render/NoiseTexture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/IsaacRandom.h"

CNoiseTexture::CNoiseTexture(uint32_t side, CIsaacRandom* random)
    : m_random(random ? *random : CIsaacRandom::Global()), m_side(side), m_hash(kLayerCells) {
    for (auto& layer : m_layers) layer.assign(kLayerCells, 0);
    for (auto& frame : m_frames) frame.assign(size_t{side} * side, 0);
}

void CNoiseTexture::Init() {
    // One frame is finished before the next begins because both are built from the same m_layers.
    for (uint32_t s = 0; s < kSteps; ++s) BuildStep(m_frames[0], s);
    for (uint32_t s = 0; s < kSteps; ++s) BuildStep(m_frames[1], s);
}

void CNoiseTexture::SetAlphaRamp(uint32_t a, uint32_t b, float speed) {
    m_rampStart = a;
    m_rampBase = b;
    m_speed = speed;
    const double base = b * 0.003921569;
    for (int i = 0; i < 256; ++i) {
        // The difference is taken in signed integers, so indices up to a give exponent 0 and the
        // entry 0x0FFF. With a = 100 and b = 128, index 101 gives v near 127, v / 16 = 7 and the
        // entry 0x7FFF.
        const double x = std::pow(base, std::max(0, i - static_cast<int>(a)));
        const auto v = static_cast<uint32_t>(static_cast<uint8_t>(255.0 - 255.0 * x));
        m_ramp[static_cast<size_t>(i)] = static_cast<uint16_t>((v / 16) * 4096 + 0x0FFF);
    }
}

void CNoiseTexture::Update(std::span<uint16_t> destination, float t, uint32_t pitchPixels) {
    m_phase += t * m_speed;
    // A long t can cross several whole units, and each must run its own build step or the third
    // frame would have gaps.
    while (m_phase >= 1) {
        m_phase -= 1;
        BuildStep(m_frames[2], m_step);
        if (m_step == kSteps - 1) {
            // A takes B, B takes C, C takes the old A.
            std::swap(m_frames[0], m_frames[1]);
            std::swap(m_frames[1], m_frames[2]);
            m_step = 0;
        } else {
            ++m_step;
        }
    }
    // The weight of B out of 256: step 8 with phase 0 gives 128, an even mix.
    const uint32_t c = static_cast<uint32_t>((m_step + m_phase) * 0.0625f * 254 + 1);
    const uint32_t n = m_side;
    const size_t pitch = pitchPixels ? pitchPixels : n;
    // The last row needs only n pixels, not a full pitch. Time has already moved on by here, even
    // when nothing is drawn.
    if (n == 0 || pitch < n || destination.size() < pitch * (n - 1) + n) return;
    const uint8_t* a = m_frames[0].data();
    const uint8_t* b = m_frames[1].data();
    for (uint32_t y = 0; y < n; ++y) {
        uint16_t* row = destination.data() + pitch * y;
        const size_t base = size_t{n} * y;
        for (uint32_t x = 0; x < n; ++x)
            row[x] = m_ramp[((c * b[base + x] + (256 - c) * a[base + x]) >> 8) & 0xFF];
    }
}

void CNoiseTexture::GenerateLayer(uint32_t layer) {
    const uint32_t p = m_random.Next();
    const uint32_t q = m_random.Next();
    const uint32_t r = m_random.Next();
    for (uint32_t i = 0; i < kLayerSide; ++i)
        for (uint32_t j = 0; j < kLayerSide; ++j) {
            uint32_t m = i + 57 * j;
            m ^= m << 13;
            m_hash[i * kLayerSide + j] = (r + m * (q + m * m * p)) & 0x1FFFFFFF;
        }
    auto h = [this](uint32_t k, int32_t offset) {
        return m_hash[(k + static_cast<uint32_t>(offset)) % kLayerCells];
    };
    std::vector<uint8_t>& out = m_layers[layer & 3];
    for (uint32_t k = 0; k < kLayerCells; ++k) {
        // Sides, corners and centre weigh 1/2, 1/4 and 1/4 in total. Four 29-bit hashes still fit
        // in 32 bits, and the weighted sum stays below 2^29, so the final shift by 21 leaves a
        // byte.
        const uint32_t sides = (h(k, -1) + h(k, -32) + h(k, 1) + h(k, 32)) >> 3;
        const uint32_t corners = (h(k, -33) + h(k, -31) + h(k, 31) + h(k, 33)) >> 4;
        out[k] = static_cast<uint8_t>((sides + corners + (h(k, 0) >> 2)) >> 21);
    }
}

// Bilinear, but not divided: the result is scaled by cell × cell, up to 16320 for cell 8.
// Neighbours wrap at the layer's edge, so the noise tiles.
uint32_t CNoiseTexture::SampleLayer(uint32_t layer, uint32_t cell, uint32_t x, uint32_t y) const {
    const std::vector<uint8_t>& l = m_layers[layer];
    const uint32_t cy = (y / cell) % kLayerSide;
    const uint32_t cx = (x / cell) % kLayerSide;
    const uint32_t ny = (cy + 1) % kLayerSide;
    const uint32_t nx = (cx + 1) % kLayerSide;
    const uint32_t u = x % cell;
    const uint32_t w = y % cell;
    const uint32_t q00 = l[cy * kLayerSide + cx], q01 = l[cy * kLayerSide + nx];
    const uint32_t q10 = l[ny * kLayerSide + cx], q11 = l[ny * kLayerSide + nx];
    return (q11 * u + q10 * (cell - u)) * w + (q01 * u + q00 * (cell - u)) * (cell - w);
}

void CNoiseTexture::BuildStep(std::vector<uint8_t>& frame, uint32_t step) {
    if (step >= 1 && step <= 4) {
        GenerateLayer(step - 1);
        return;
    }
    if (step < 7 || step > 14) return;
    // Step 9, for example, fills rows 64 to 95; a strip beyond the side is empty.
    const uint32_t strip = step - 7;
    const uint32_t n = m_side;
    const uint32_t firstRow = 32 * strip;
    const uint32_t endRow = std::min(firstRow + 32, n);
    for (uint32_t y = firstRow; y < endRow; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const int32_t t0 = static_cast<int32_t>(SampleLayer(0, 8, x, y));
            const int32_t t1 = static_cast<int32_t>(SampleLayer(1, 4, x, y));
            const int32_t t2 = static_cast<int32_t>(SampleLayer(2, 2, x, y));
            const int32_t t3 = m_layers[3][(y % kLayerSide) * kLayerSide + x % kLayerSide];
            // The scales left by SampleLayer make the layers count 64, 32, 16 and 8. The largest
            // sum gives 366, hence the clamp.
            int32_t value = (t0 + 2 * t1 + 4 * (t2 + 2 * t3) - 7168) >> 6;
            if (value > 255) value = 255;
            frame[size_t{n} * y + x] = static_cast<uint8_t>(value & 0xFF);
        }
}
