#pragma once

#include <cstdint>

class CVisualizator;

// A black layer over the whole picture whose opacity runs from transparent to opaque
// (or back) over a given time; drawn last inside the scene every frame.
class CScreenFade {
public:
    // Transparent, not active.
    CScreenFade();

    // Starts a fade of duration milliseconds: positive darkens from clear, negative
    // clears from black, 0 turns black at once. Times come from the process clock.
    void FadeOut(int32_t duration);
    // Advances the opacity by the time since the last advance and draws the layer
    // (depth test off around it) while active; true.
    bool Draw(CVisualizator* renderer);

    float GetRate() const { return m_rate; }
    float GetAlpha() const { return m_alpha; }
    bool IsActive() const { return m_active; }

private:
    float m_rate = 0;
    float m_alpha = 0;
    bool m_active = false;
    uint32_t m_lastTime = 0;
};
