/*
 * Moves keyed values toward their targets by a fixed step per tick, and streams the list.
 * SetTarget works out the step and tick count, Tick uses them up, and Load replaces the whole list
 * with one read from a stream. The target is not streamed, so Load derives it again from the
 * value, step and ticks left.
 */
#include "core/ValueFade.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Stream.h"

namespace {

// Where a loaded fade ends. Values within rounding of 0 are taken as 0, the target a
// fade toward 0 had before it was saved.
float TargetOf(const CValueFade& fade) {
    if (fade.ticksRemaining <= 0) return fade.value;
    double travel = static_cast<double>(fade.step) * fade.ticksRemaining;
    double target = fade.value + travel;
    double scale = std::fabs(static_cast<double>(fade.value)) + std::fabs(travel);
    // The tolerance grows with the numbers involved. Value 1 with step -0.1 and 10 ticks left
    // gives a target of about -0.00000001, well within 2 * 0.00001, so it becomes exactly 0.
    if (std::fabs(target) <= scale * 1e-5) return 0.0f;
    // Saved steps and counts are outside data: keep the result a float.
    if (!std::isfinite(target)) return fade.value;
    constexpr double kLargest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(target, -kLargest, kLargest));
}

} // namespace

void CValueFader::SetTarget(int32_t key, float target, int32_t ticks) {
    ticks = std::max(ticks, 1);
    auto it = std::find_if(m_fades.begin(), m_fades.end(), [&](const CValueFade& f) { return f.key == key; });
    if (it != m_fades.end()) {
        // Measured from the current value, so a redirected fade does not jump: at 4, with target
        // 10 and 3 ticks, the step is 2.
        it->step = (target - it->value) / static_cast<float>(ticks);
        it->ticksRemaining = ticks;
        it->target = target;
        return;
    }
    m_fades.push_back({key, ticks, 0.0f, target / static_cast<float>(ticks), target});
}

bool CValueFader::Tick() {
    bool changed = false;
    for (auto it = m_fades.begin(); it != m_fades.end();) {
        if (it->ticksRemaining > 0) {
            --it->ticksRemaining;
            it->value = it->ticksRemaining == 0 ? it->target : it->value + it->step;
            changed = true;
        } else if (it->value == 0.0f) {
            // A fade that reached 0 stays listed until the following Tick, so readers can still
            // see the 0. Removal alone does not count as a change.
            it = m_fades.erase(it);
            continue;
        }
        ++it;
    }
    return changed;
}

void CValueFader::Write(CStream& stream) const {
    stream.WriteUInt32(static_cast<uint32_t>(m_fades.size()));
    for (const CValueFade& fade : m_fades) {
        stream.WriteInt32(fade.key);
        stream.WriteInt32(fade.ticksRemaining);
        stream.WriteFloat(fade.value);
        stream.WriteFloat(fade.step);
    }
}

bool CValueFader::Load(CStream& stream) {
    uint32_t count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    size_t left = stream.GetSize() - std::min(stream.GetPosition(), stream.GetSize());
    // Dividing avoids overflow in count * 16, and checking first keeps a bad count from causing a
    // huge allocation. With 40 bytes left, at most 2 fades pass.
    if (count > left / kFadeSize) {
        stream.SetOk(false);
        return false;
    }
    std::vector<CValueFade> fades(count);
    for (CValueFade& fade : fades) {
        fade.key = stream.ReadInt32();
        fade.ticksRemaining = stream.ReadInt32();
        fade.value = stream.ReadFloat();
        fade.step = stream.ReadFloat();
        fade.target = TargetOf(fade);
    }
    if (!stream.IsOk()) return false;
    m_fades = std::move(fades);
    return true;
}

bool CValueFader::ReadAndApply(CStream& stream, const std::function<void(int32_t, float)>& setLayerValue) {
    if (!Load(stream)) return false;
    for (const CValueFade& fade : m_fades) setLayerValue(fade.key, fade.value);
    return true;
}

// The pointer refers into the vector, so do not keep it across SetTarget, Tick, Load or RemoveAll.
const CValueFade* CValueFader::Find(int32_t key) const {
    auto it = std::find_if(m_fades.begin(), m_fades.end(), [&](const CValueFade& f) { return f.key == key; });
    return it == m_fades.end() ? nullptr : &*it;
}
