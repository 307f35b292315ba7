/*
 * Draws rain and snow as loose triangles around the camera. No drop is stored between frames:
 * BuildPoints works out each place afresh from the grid column, the time and the wind,
 * BuildVertices projects the points and makes one triangle of each visible drop, and Draw submits
 * them. SetPrecipitation starts a change of weather, which StepTransition carries on from Draw by
 * way of intensity and sound volume until FinishTransition settles it. Points, variants and drop
 * count belong together and are valid only for the kind they were built for.
 */
#include "effects/Weather.h"

#include <algorithm>
#include <cmath>

#include "audio/SoundManager.h"
#include "core/CrtRandom.h"
#include "platform/GfxDevice3D.h"
#include "render/Camera.h"
#include "render/Direct3DDevice.h"
#include "render/TransformLibrary.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kWeatherTextureKind = 6;
constexpr const char* kTextureName = "RainSnow";
constexpr const char* kRainSoundName = "nature\\rain\\circle.wav";

constexpr float kCellSize = 0.5f;
// The height at which a drop stands when its fraction of the cycle is 0; the grid is centred for
// this height too.
constexpr float kReferenceHeight = 40.0f;
constexpr float kBandHalfHeight = 30.0f;
constexpr float kBandWrap = 2 * kBandHalfHeight;
constexpr float kFlakeSize = 0.2f;
constexpr float kRainFall = 0.5f;
constexpr float kSnowFall = 0.1f;
constexpr float kStreakHalfWidth = 0.033f;
constexpr float kRainPeriod = 200.0f;
constexpr float kSnowPeriod = 1000.0f;
constexpr float kNearestDepth = 4.0f;
constexpr float kPi = 3.14159f;

// Both tables are indexed with five bits of the column numbers, so they must keep 32 entries.
constexpr std::array<int32_t, 32> kRainTable = {17,  43,  456, 942, 32,  234, 865, 95,  321, 47,  909,
                                                284, 543, 396, 193, 120, 98,  784, 633, 10,  259, 77,
                                                118, 66,  921, 849, 356, 80,  475, 235, 213, 826};
constexpr std::array<int32_t, 32> kSnowTable = {5417,  2343,  34456, 12942, 8832,  12234, 45865, 8395,
                                                45321, 8847,  99009, 55284, 76543, 45396, 12193, 98120,
                                                6798,  79784, 11633, 5710,  54259, 3477,  78118, 1266,
                                                97821, 80949, 35786, 8780,  78475, 72235, 34213, 92826};

// A smooth random curve: 128 samples and the cubic segments between them.
struct CWobbleCurve {
    static constexpr int kSamples = 128;
    std::array<float, kSamples> samples{};
    std::array<std::array<float, 4>, kSamples - 1> segments{};

    // Noise is smoothed forwards and backwards, scaled so that its root mean square equals the
    // amplitude, and then joined by cubics.
    CWobbleCurve(CCrtRandom& random, float amplitude) {
        auto& s = samples;
        for (float& sample : s) sample = static_cast<float>(random.Next() - 16383);
        for (int i = 1; i < kSamples; ++i) s[i] = 0.7f * s[i - 1] + 0.3f * s[i];
        for (int i = kSamples - 1; i >= 2; --i) {
            const float after = i + 1 < kSamples ? s[i + 1] : 0.0f;
            s[i] = 0.7f * after + 0.3f * s[i];
        }
        // Moves the curve down by 20 samples, past the start where the forward smoothing had
        // little to average. The last 20 keep their values, so they repeat samples 88 to 107.
        for (int i = 0; i + 20 < kSamples; ++i) s[i] = s[i + 20];
        double sum = 0;
        for (float sample : s) sum += static_cast<double>(sample) * sample;
        const auto r = static_cast<float>(std::sqrt(sum / kSamples));
        // Silent noise has no size to scale by; dividing by it would fill the curve with values
        // that are no numbers.
        if (r > 0)
            for (float& sample : s) sample = amplitude / r * sample;
        // Each cubic meets its two samples with slopes a and b. Neighbouring segments use the same
        // slope at the shared sample, so the curve has no kinks; the two ends take one-sided
        // slopes.
        for (int k = 0; k < kSamples - 1; ++k) {
            const float delta = s[k + 1] - s[k];
            const float a = k == 0 ? s[1] - s[0] : (s[k + 1] - s[k - 1]) / 2;
            const float b = k == kSamples - 2 ? s[kSamples - 1] - s[kSamples - 2] : (s[k + 2] - s[k]) / 2;
            segments[k] = {s[k], a, 3 * delta - 2 * a - b, a + b - 2 * delta};
        }
    }

    // Positions in (-1, 0) truncate to segment 0 and follow it on below its start.
    float operator()(float p) const {
        // Written as a negation so that a position that is no number also answers 0.
        if (!(p > -1) || p >= 124) return 0;
        const auto i = static_cast<int>(p);
        const float t = p - static_cast<float>(i);
        const auto& c = segments[static_cast<size_t>(i)];
        return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
    }
};

// The five curves, built once from a generator of their own so that the process's
// C-library sequence is not disturbed by the first snowfall.
const std::array<CWobbleCurve, 5>& WobbleCurves() {
    static const std::array<CWobbleCurve, 5> curves = [] {
        CCrtRandom random(1);
        return std::array<CWobbleCurve, 5>{CWobbleCurve(random, 0.5f), CWobbleCurve(random, 0.5f),
                                           CWobbleCurve(random, 0.5f), CWobbleCurve(random, 0.5f),
                                           CWobbleCurve(random, 0.5f)};
    }();
    return curves;
}

// Moves z by whole band heights into low..high (the wrap of falling rain).
float WrapIntoBand(float z, float low, float high) {
    // With a band of 10 to 70, a height of 75 comes down one band to 15 and a height of -20 goes
    // up one to 40.
    if (z > high) z -= kBandWrap * std::ceil((z - high) / kBandWrap);
    if (z < low) z += kBandWrap * std::ceil((low - z) / kBandWrap);
    return z;
}

// A w of 0 treats v as a direction and leaves the matrix's translation out; 1 would treat it as a
// point.
CVector Apply(const CMatrix4& m, const CVector& v, float w) {
    return {m.At(0, 0) * v.x + m.At(0, 1) * v.y + m.At(0, 2) * v.z + m.At(0, 3) * w,
            m.At(1, 0) * v.x + m.At(1, 1) * v.y + m.At(1, 2) * v.z + m.At(1, 3) * w,
            m.At(2, 0) * v.x + m.At(2, 1) * v.y + m.At(2, 2) * v.z + m.At(2, 3) * w};
}

float ApplyW(const CMatrix4& m, const CVector& v, float w) {
    return m.At(3, 0) * v.x + m.At(3, 1) * v.y + m.At(3, 2) * v.z + m.At(3, 3) * w;
}

} // namespace

CWeather::CWeather() {
    // Offsets run from the outside in: 40, -40, 39, -39 and so on to 0. The grid loops follow this
    // order, so outer columns are emitted first and the ones near the camera are drawn over them.
    for (int i = 0; i < 40; ++i) {
        m_offsets[static_cast<size_t>(2 * i)] = 40 - i;
        m_offsets[static_cast<size_t>(2 * i + 1)] = -(40 - i);
    }
    m_offsets[kGridSide - 1] = 0;
    Reset();
}

CWeather::~CWeather() {
    Reset();
}

void CWeather::CreateBuffers() {
    // Points are the first array to be sized and indices the last, so both at full size means the
    // work is done.
    if (m_points.size() >= kMaxBlocks && m_indices.size() >= kMaxVertices) return;
    if (m_points.size() < kMaxBlocks) m_points.resize(kMaxBlocks);
    if (m_projected.size() < 4 * kMaxBlocks) m_projected.resize(4 * kMaxBlocks);
    if (m_clipCodes.size() < 4 * kMaxBlocks) m_clipCodes.resize(4 * kMaxBlocks);
    if (m_vertices.size() < kMaxVertices) m_vertices.resize(kMaxVertices);
    for (STLVertex& vertex : m_vertices) {
        vertex.diffuse = 0xFFFFFFFFu;
        vertex.specular = 0xFF000000u;
    }
    if (m_variants.size() < kMaxBlocks) m_variants.resize(kMaxBlocks);
    if (m_indices.size() < kMaxVertices) {
        m_indices.resize(kMaxVertices);
        // Triangles share no vertices, so the indices just count up. They are 16 bits wide, which
        // limits kMaxVertices to 65536.
        for (size_t i = 0; i < m_indices.size(); ++i) m_indices[i] = static_cast<uint16_t>(i);
    }
}

// The world pointer goes too, so Draw answers 0 until a world is set again. The buffers keep their
// size for the next use.
void CWeather::Reset() {
    if (m_rainSound != -1) {
        if (CSoundManager* sounds = GetSoundManager()) sounds->StopSound(m_rainSound);
        m_rainSound = -1;
    }
    m_texture.Release();
    m_world = nullptr;
    m_pointCount = 0;
    m_dropCount = 0;
    m_vertexCount = 0;
    m_wind = {0, 0, 0};
    m_currentKind = kNone;
    m_targetKind = kNone;
    m_changeStart = 0;
    m_changeDuration = 0;
    m_intensity = kFullIntensity;
}

void CWeather::SetPrecipitation(int32_t kind, float duration) {
    m_texture.Assign(kWeatherTextureKind, kTextureName);
    CSoundManager* sounds = GetSoundManager();
    // When the weather is to clear, the sound plays on so that the transition can fade it. For a
    // new kind the old sound is stopped first, or two would run with only one handle kept.
    if (m_rainSound != -1 && kind != kNone) {
        if (sounds) sounds->StopSound(m_rainSound);
        m_rainSound = -1;
    }
    if (kind == kRain && sounds)
        m_rainSound = sounds->PlaySound(kRainSoundName, 1000, 0, 0, true, false, false, false);
    m_targetKind = kind;
    // From dry weather the new kind shows at once and fades in; otherwise the old kind stays until
    // FinishTransition.
    if (m_currentKind == kNone) m_currentKind = kind;
    // A duration that is no number is no change at all.
    m_changeDuration = std::isfinite(duration) && duration > 0 ? duration : 0.0f;
    m_changeStart = m_world ? static_cast<float>(m_world->GetTickCounter()) : 0.0f;
}

void CWeather::StepTransition(float now) {
    const float t = m_changeDuration != 0 ? (now - m_changeStart) / m_changeDuration : 0.0f;
    // A duration of 0 means no change is running, so each later frame comes through here and
    // settles the same state again.
    if (m_changeDuration == 0 || t > 1) {
        FinishTransition();
        return;
    }
    // Half a cosine wave, slow at both ends: a quarter of the way in, a rising change stands at
    // about 0.15, half way at 0.5. Towards kNone it runs from 1 down to 0.
    const float f = m_targetKind != kNone ? (1 - std::cos(kPi * t)) / 2 : (1 + std::cos(kPi * t)) / 2;
    if (m_rainSound != -1)
        if (CSoundManager* sounds = GetSoundManager())
            sounds->SetSoundVolumePan(m_rainSound, static_cast<int>(std::lrint(f * 100)), 0);
    m_intensity = static_cast<int32_t>(std::lrint(f * kFullIntensity));
}

void CWeather::FinishTransition() {
    m_currentKind = m_targetKind;
    CSoundManager* sounds = GetSoundManager();
    if (m_currentKind == kRain && m_rainSound != -1 && sounds) sounds->SetSoundVolumePan(m_rainSound, 100, 0);
    // By now a fade has brought the volume down, so the sound can be stopped and its handle
    // dropped.
    if (m_currentKind == kNone && m_rainSound != -1) {
        if (sounds) sounds->StopSound(m_rainSound);
        m_rainSound = -1;
    }
    // Back to full even for kNone, so weather set without a duration starts at full strength.
    m_intensity = kFullIntensity;
    m_changeDuration = 0;
}

float CWeather::GetWobble(size_t curve, float position) {
    return curve < WobbleCurves().size() ? WobbleCurves()[curve](position) : 0.0f;
}

void CWeather::GetBand(float cameraZ, float& low, float& high) {
    // The band is cut at height 0: a camera at 50 gets 20 to 80, one at 10 gets 0 to 40.
    low = std::max(cameraZ - kBandHalfHeight, 0.0f);
    high = cameraZ + kBandHalfHeight;
}

void CWeather::AppendPoint(float x, float y, float z) {
    // Four points share a block: point 5 goes to block 1, lane 1. CreateBuffers must have run, as
    // nothing grows here.
    SPositionBlock& block = m_points[m_pointCount / 4];
    const size_t lane = m_pointCount % 4;
    block.x[lane] = x;
    block.y[lane] = y;
    block.z[lane] = z;
    block.w[lane] = 1;
    ++m_pointCount;
}

CVector CWeather::GetPoint(size_t p) const {
    const SPositionBlock& block = m_points[p / 4];
    return {block.x[p % 4], block.y[p % 4], block.z[p % 4]};
}

size_t CWeather::BuildPoints(const CVector& camera, float time) {
    m_pointCount = 0;
    m_dropCount = 0;
    if (m_currentKind != kRain && m_currentKind != kSnow) return 0;
    CreateBuffers();
    const bool rain = m_currentKind == kRain;
    CVector d = m_wind;
    d.z -= rain ? kRainFall : kSnowFall;
    // A drift that does not fall, or no numbers at all, shows nothing.
    if (!(d.z < 0) || !std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(camera.x) ||
        !std::isfinite(camera.y) || !std::isfinite(camera.z) || !std::isfinite(time))
        return 0;
    // Ticks a drop needs from the reference height to the camera's height. Going back along the
    // wind by that much finds the columns whose drops pass the camera. With a drift of (0.1, 0,
    // -0.5) and a camera at x 100, z 20, s is 40, the drift 4, and the centre x 96, which is
    // column 192.
    const float s = (camera.z - kReferenceHeight) / d.z;
    const double centreX = std::nearbyint(2.0 * (camera.x - d.x * s));
    const double centreY = std::nearbyint(2.0 * (camera.y - d.y * s));
    // Columns far outside any map: nothing to draw there.
    if (std::fabs(centreX) > 1e8 || std::fabs(centreY) > 1e8) return 0;
    // Cast only after the range check, because converting a double beyond the integer's range is
    // undefined.
    const auto gx = static_cast<int32_t>(centreX);
    const auto gy = static_cast<int32_t>(centreY);
    float low = 0, high = 0;
    GetBand(camera.z, low, high);
    const float length = d.Length();
    const float ux = length > 0 ? -d.x / length : 0.0f;
    const float uy = length > 0 ? -d.y / length : 0.0f;
    const double period = rain ? kRainPeriod : kSnowPeriod;
    const auto& curves = WobbleCurves();

    for (int32_t oy : m_offsets) {
        for (int32_t ox : m_offsets) {
            // Unsigned, so that the products below may wrap without undefined behaviour for
            // negative or large columns.
            const auto X = static_cast<uint32_t>(gx + ox);
            const auto Y = static_cast<uint32_t>(gy + oy);
            const uint32_t index = (X * X + Y) & 31;
            // Gives each column a fixed phase, so neighbours do not fall in step.
            const uint32_t hash =
                rain ? (static_cast<uint32_t>(kRainTable[index]) + 172u * X + 13u * Y) & 65535u
                     : (static_cast<uint32_t>(kSnowTable[index]) - 30064u * X + 17843u * Y) & 65535u;
            const double P = static_cast<double>(hash) + static_cast<double>(time);
            // n numbers the column's current drop and frac is the time from its middle, at most
            // half a period either way. For rain, P = 450 gives n = 2 and frac = 50; without wind
            // the drop is then at 40 - 25 = 15.
            const auto n = static_cast<int64_t>(std::nearbyint(P / period));
            // An intensity of 16 lets 16 of 64 successive drops through. The choice hangs on n, so
            // a drop does not flicker while the intensity is steady.
            if ((n & 63) >= m_intensity) continue;
            const auto frac = static_cast<float>(P - static_cast<double>(n) * period);
            const auto un = static_cast<uint32_t>(n);
            // Scatter drawn from n alone, each from -128 to 127, and so fixed for the life of the
            // drop. For n = 2, a is 10 and moves x by about 0.04; c moves z by up to 10.
            const auto a = static_cast<float>(static_cast<int32_t>((0u - 59u * un) & 255u) - 128);
            const auto b = static_cast<float>(static_cast<int32_t>((67u * un) & 255u) - 128);
            const auto c = static_cast<float>(static_cast<int32_t>((0u - 127u * un) & 255u) - 128);
            float z0 = frac * d.z + kReferenceHeight;
            // Back to signed first, or a column left of zero would land far off to the right.
            const float baseX = kCellSize * static_cast<float>(static_cast<int32_t>(X));
            const float baseY = kCellSize * static_cast<float>(static_cast<int32_t>(Y));
            if (rain) {
                // Rain outside the band is folded back into it and none is lost, while snow
                // outside is skipped below.
                z0 = WrapIntoBand(z0, low, high);
                const float x = baseX + frac * d.x + a * 0.5f / 128;
                const float y = baseY + frac * d.y + b * 0.5f / 128;
                const float z = z0 + c * 10.0f / 128;
                // The streak's base lies across the line from the grid's centre to the column, so
                // it shows its width and not its edge. The sign of the first point keeps the same
                // winding on all four sides.
                if (std::abs(ox) > std::abs(oy)) {
                    const float first = ox < 0 ? -kStreakHalfWidth : kStreakHalfWidth;
                    AppendPoint(x, y + first, z);
                    AppendPoint(x, y - first, z);
                } else {
                    const float first = oy > 0 ? -kStreakHalfWidth : kStreakHalfWidth;
                    AppendPoint(x + first, y, z);
                    AppendPoint(x - first, y, z);
                }
                // The tip is a unit higher and leans against the drift, back along the way the
                // drop came.
                AppendPoint(x + ux, y + uy, z + 1);
            } else {
                if (z0 < low || z0 > high) continue;
                const float x = baseX + frac * d.x + a * 0.5f / 128;
                const float y = baseY + frac * d.y + b * 0.5f / 128;
                const float z = z0 + c * 10.0f / 128;
                // The sway depends on height as well as place, so a flake swings while it falls.
                // Adding 1000 keeps the remainder positive for places above -1000, and 50 keeps it
                // inside the curve.
                AppendPoint(x + curves[0](z) + curves[2](std::fmod(x + 1000, 50.0f)),
                            y + curves[1](z) + curves[3](std::fmod(y + 1000, 50.0f)), z + curves[4](z));
            }
            // One variant for each drop: three points for rain, one for snow. BuildVertices finds
            // the points by that rule.
            m_variants[m_dropCount++] = static_cast<uint8_t>(n & 3);
        }
    }
    return m_pointCount;
}

size_t CWeather::BuildVertices(const CMatrix4& clip, const CVector& axisX, const CVector& axisY,
                               const CTLPipeline& pipeline) {
    // Rounded up, so a last block that is only partly filled is still transformed.
    const size_t blocks = (m_pointCount + 3) / 4;
    pipeline.TransformPoints(clip, false, std::span(m_points.data(), blocks), m_projected, m_clipCodes,
                             blocks);
    size_t written = 0;
    const auto emit = [&](const STLPosition& p, float u, float v) {
        STLVertex& vertex = m_vertices[written++];
        vertex = {p.x, p.y, p.z, p.w, 0xFFFFFFFFu, 0xFF000000u, u, v};
    };
    if (m_currentKind == kRain) {
        for (size_t drop = 0; drop < m_dropCount; ++drop) {
            const size_t p = 3 * drop;
            // Nothing is clipped here: one corner outside drops the whole streak.
            if (m_clipCodes[p] | m_clipCodes[p + 1] | m_clipCodes[p + 2]) continue;
            // Drops right before the eye would streak across the screen.
            if (m_projected[p].z < kNearestDepth) continue;
            // The variant picks a quarter of the texture's width: 2 spans u from 0.5 to 0.75 with
            // the tip at 0.625.
            const float k = 0.25f * m_variants[drop];
            emit(m_projected[p], k, 0.75f);
            emit(m_projected[p + 1], k + 0.25f, 0.75f);
            emit(m_projected[p + 2], k + 0.125f, 1.0f);
        }
        return written;
    }
    // Flake corners in the view plane, carried into clip space.
    const CVector rightXyz = Apply(clip, axisX, 0), upXyz = Apply(clip, axisY, 0);
    const float rightW = ApplyW(clip, axisX, 0), upW = ApplyW(clip, axisY, 0);
    // The matrix is linear, so a corner is the projected centre plus its share of the two carried
    // axes; only the centre needs the full transform.
    const auto corner = [&](const STLPosition& p, float dx, float dy) {
        return STLPosition{p.x + dx * rightXyz.x + dy * upXyz.x, p.y + dx * rightXyz.y + dy * upXyz.y,
                           p.z + dx * rightXyz.z + dy * upXyz.z, p.w + dx * rightW + dy * upW};
    };
    // For a size of 0.2 the triangle reaches 0.1 to each side, 0.06 down and 0.14 up.
    const float side = kFlakeSize * 0.5f, low = kFlakeSize * 0.3f, top = kFlakeSize * 0.7f;
    for (size_t flake = 0; flake < m_dropCount; ++flake) {
        if (m_clipCodes[flake]) continue;
        const STLPosition& p = m_projected[flake];
        const float k = 0.25f * m_variants[flake];
        emit(corner(p, -side, -low), k, 0.5f);
        emit(corner(p, side, -low), k + 0.25f, 0.5f);
        emit(corner(p, 0, top), k + 0.125f, 0.74f);
    }
    return written;
}

int CWeather::Draw(CVisualizator* renderer) {
    m_vertexCount = 0;
    if (!m_world) return 0;
    if (m_currentKind == kNone) return 1;
    StepTransition(static_cast<float>(m_world->GetTickCounter()));
    // Asked again because the step may just have finished a change to dry weather.
    if (m_currentKind == kNone) return 1;
    if (!m_texture.Get()) m_texture.Assign(kWeatherTextureKind, kTextureName);
    // The triangles are drawn whatever the texture's set-up gives.
    if (CTexture* texture = m_texture.Get()) {
        m_texture.FinalLoad();
        if (renderer) renderer->SetTexture(0, texture);
    }
    if (m_currentKind != kRain && m_currentKind != kSnow) return 0;

    CCamera* camera = m_world->GetCamera();
    // The fraction of the running tick keeps the fall smooth when frames come faster than ticks.
    const float time = static_cast<float>(m_world->GetTickCounter()) + m_world->GetTickFraction();
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    if (!camera || !device || PrepareFrame(renderer, *camera, time) == 0) return 1;
    const auto count = static_cast<uint32_t>(m_vertexCount);
    device->DrawVertices(
        platform::EPrimitive::TriangleList, platform::kFvfTextured,
        {reinterpret_cast<const uint8_t*>(m_vertices.data()), m_vertexCount * sizeof(STLVertex)}, count,
        std::span<const uint16_t>(m_indices.data(), m_vertexCount), count / 3);
    return 1;
}

size_t CWeather::PrepareFrame(CVisualizator* renderer, const CPositionedObject& camera, float time) {
    m_vertexCount = 0;
    CTransformLibrary* library = renderer ? renderer->GetTransformLibrary() : nullptr;
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    const CMatrix4* clip = library ? library->GetTop(CTransformLibrary::kStackClip) : nullptr;
    if (!clip || !device) return 0;
    if (BuildPoints(camera.m_localPosition, time) == 0) return 0;

    CMatrix4 view;
    CTransformLibrary::MakeViewMatrix(view, camera);
    // The first two rows of the view matrix are the camera's right and up axes in world space,
    // which makes the flakes face the viewer.
    const CVector axisX{view.At(0, 0), view.At(0, 1), view.At(0, 2)};
    const CVector axisY{view.At(1, 0), view.At(1, 1), view.At(1, 2)};
    const CTLPipeline& pipeline = library->GetPipeline();
    m_vertexCount = BuildVertices(*clip, axisX, axisY, pipeline);
    if (m_vertexCount == 0) return 0;
    const std::span<STLVertex> vertices(m_vertices.data(), m_vertexCount);
    // Only the written part of the buffer is finished, and post-processing comes after, on
    // finished vertices.
    pipeline.FinishVertices(vertices, m_vertexCount);
    if (device->GetPostProcess()) pipeline.PostProcess(vertices, m_vertexCount);
    return m_vertexCount;
}
