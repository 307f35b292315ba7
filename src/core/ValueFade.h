#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class CStream;

// One keyed value moving linearly by a step per tick. The first four fields are the
// 16-byte stream form; the target is kept in memory only.
struct CValueFade {
    int32_t key = 0;
    int32_t ticksRemaining = 0;
    float value = 0.0f;
    float step = 0.0f;
    // Where the value lands when the last tick runs, so that rounding in the steps
    // cannot leave a fade to 0 a hair away from 0 (and so never removed).
    float target = 0.0f;
};

// A small list of keyed values that fade toward targets tick by tick. The server steps
// it, saves it and sends it; a client reads it and applies each value by its key.
class CValueFader {
public:
    // Stream size of one fade.
    static constexpr size_t kFadeSize = 16;

    // Ticks below 1 count as 1. An existing fade of the key turns toward the new target
    // from its current value; otherwise a new fade starts at 0.
    void SetTarget(int32_t key, float target, int32_t ticks);
    // Steps every running fade and removes finished fades whose value is 0. Returns
    // true when any value changed.
    bool Tick();

    // Count (4 bytes), then the fades: key, ticks remaining, value, step.
    void Write(CStream& stream) const;
    void Save(CStream& stream) const { Write(stream); }
    // Reads the form Write writes. False, with the list unchanged, when the stream is
    // short or the count is more than the stream can hold.
    [[nodiscard]] bool Load(CStream& stream);
    // Load, then hands every fade's key and value, in order, to the setter (the
    // client's terrain layer values).
    [[nodiscard]] bool ReadAndApply(CStream& stream,
                                    const std::function<void(int32_t key, float value)>& setLayerValue);
    void RemoveAll() { m_fades = {}; }

    std::span<const CValueFade> GetFades() const { return m_fades; }
    [[nodiscard]] const CValueFade* Find(int32_t key) const;

private:
    std::vector<CValueFade> m_fades;
};
