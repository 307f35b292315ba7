#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class CIsaacRandom;

// An endlessly changing cloud picture: four octaves of smoothed integer-hash noise
// summed into n x n byte frames, consecutive frames cross-faded, each value mapped
// through a ramp into 0x4444 pixels (white with varying alpha). One frame is built in
// 16 steps spread over time, so an update costs one blend pass and a few steps.
// The layer and step operations are those of side 256, the only side in use.
class CNoiseTexture {
public:
    static constexpr uint32_t kLayerSide = 32;
    static constexpr uint32_t kLayerCells = kLayerSide * kLayerSide;
    static constexpr uint32_t kSteps = 16;

    // Seeds come from the given generator (the process-wide one by default).
    explicit CNoiseTexture(uint32_t side, CIsaacRandom* random = nullptr);
    virtual ~CNoiseTexture() = default;

    // Builds frames A and B whole.
    void Init();
    // a: ramp index below which pixels stay transparent; b: 0..255, the decay base
    // b / 255; speed: build steps per unit of time.
    void SetAlphaRamp(uint32_t a, uint32_t b, float speed);
    // Advances by t and writes n x n pixels, rows pitchPixels apart (0: n). Nothing is
    // written when the destination is too small for them.
    void Update(std::span<uint16_t> destination, float t, uint32_t pitchPixels = 0);

    uint32_t Side() const { return m_side; }
    uint32_t Step() const { return m_step; }
    float Phase() const { return m_phase; }
    const std::array<uint16_t, 256>& Ramp() const { return m_ramp; }
    std::span<const uint8_t> FrameA() const { return m_frames[0]; }
    std::span<const uint8_t> FrameB() const { return m_frames[1]; }
    std::span<const uint8_t> FrameC() const { return m_frames[2]; }
    std::span<const uint8_t> Layer(uint32_t index) const { return m_layers[index & 3]; }

protected:
    // Regenerates one 32 x 32 layer from three new random numbers.
    virtual void GenerateLayer(uint32_t layer);
    // One of the 16 build steps of a frame: layers at steps 1..4, row strips at 7..14.
    virtual void BuildStep(std::vector<uint8_t>& frame, uint32_t step);

private:
    uint32_t SampleLayer(uint32_t layer, uint32_t cell, uint32_t x, uint32_t y) const;

    CIsaacRandom& m_random;
    uint32_t m_side;
    uint32_t m_rampStart = 0;
    uint32_t m_rampBase = 0;
    float m_speed = 0;
    std::array<uint16_t, 256> m_ramp{};
    std::vector<uint32_t> m_hash;
    std::array<std::vector<uint8_t>, 4> m_layers;
    std::array<std::vector<uint8_t>, 3> m_frames; // previous, next, under construction
    float m_phase = 0;
    uint32_t m_step = 0;
};
