#pragma once

#include <algorithm>
#include <cstdint>

// The slide of the battle screen's sliding panels (top strip, unit information,
// minimap): 0.3 s per full slide, eased in and out, reversible at any moment with
// the motion continuing from where it stands.
struct CPanelSlide {
    static constexpr float kSeconds = 0.3f;

    bool sliding = false;
    int32_t offset = 0;    // pixels: 0 shown .. distance retracted
    int32_t distance = 0;
    float progress = 0;    // 0 shown .. 1 retracted
    float direction = -1;  // +1 retracting, -1 coming out

    // Shown or retracted at once; sliding set so that the first step places the panel.
    void Reset(bool retracted, int32_t slideDistance) {
        distance = slideDistance;
        offset = retracted ? slideDistance : 0;
        progress = retracted ? 1.0f : 0.0f;
        direction = retracted ? 1.0f : -1.0f;
        sliding = true;
    }
    void Start(float newDirection) {
        sliding = true;
        direction = newDirection;
    }
    void Reverse() { Start(-direction); }
    bool IsRetracted() const { return direction > 0; }

    // 2p² below one half, 1 − 2(1 − p)² from there.
    static float Ease(float p) {
        if (p < 0.5f) return 2 * p * p;
        const float rest = 1 - p;
        return 1 - 2 * rest * rest;
    }

    // One frame: false when not sliding (nothing to place).
    bool Step(float seconds) {
        if (!sliding) return false;
        progress = std::clamp(progress + seconds * direction / kSeconds, 0.0f, 1.0f);
        offset = static_cast<int32_t>(Ease(progress) * static_cast<float>(distance));
        // Only the end it heads for stops the slide: a frame of no time just after a
        // flip must not stall it at the end it left.
        if (progress == (direction > 0 ? 1.0f : 0.0f)) sliding = false;
        return true;
    }
};
