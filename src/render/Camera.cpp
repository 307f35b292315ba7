/*
 * Turns the commanded speeds and the target point into the eye's position and orientation once per
 * control step. Update moves the target with the carrier or the scroll, eases height, pitch,
 * heading and distance, then hands over to UpdateEye, which derives the eye from those values and
 * lifts it clear of ground and objects. Shakes go on last, on top of the finished eye. Playback
 * and free view write the eye themselves, so Update leaves it alone under those flags. Settings
 * and world may be null: defaults and zero heights stand in for them.
 */
#include "render/Camera.h"

#include <algorithm>
#include <cmath>

#include "app/Settings.h"

namespace {

constexpr float kDegree = 0.017453292f;
// Moves a speed toward its wanted value by its response; it lands exactly on the
// wanted value when close or when a step would carry it past.
void Approach(float& current, float wanted, float response, float dt) {
    // The closeness test is on the difference times the response, so a response of 1/3 snaps at a
    // gap under 0.003. The exact landing matters: Update and Scroll compare the speeds with zero
    // to tell whether anything moves.
    const float d = (wanted - current) * response;
    if (std::fabs(d) < 0.001f) {
        current = wanted;
        return;
    }
    const float before = current * current;
    current += d * dt;
    const float after = current * current;
    const float goal = wanted * wanted;
    if ((before < goal && goal < after) || (after < goal && goal < before)) current = wanted;
}

void Approach(CVector& current, const CVector& wanted, float response, float dt) {
    const CVector d = (wanted - current) * response;
    if (d.Length() < 0.001f) {
        current = wanted;
        return;
    }
    const float before = current.LengthSquared();
    current = current + d * dt;
    const float after = current.LengthSquared();
    const float goal = wanted.LengthSquared();
    if ((before < goal && goal < after) || (after < goal && goal < before)) current = wanted;
}

// The next sample coordinate; a step too small to move a far coordinate ends the
// row instead of looping on.
float Advance(float at, float step) {
    const float next = at + step;
    return next == at ? INFINITY : next;
}

float HorizontalDistance(const CVector& a, const CVector& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

CCamera::CCamera() {
    CCamera::Create();
}

CCamera& GetCamera() {
    static CCamera camera;
    return camera;
}

int CCamera::Create() {
    m_carrierKey = -1;
    m_nearClip = 1.0f;
    m_farClip = 2000.0f;
    m_fieldOfView = kTwoPi / 7;
    return 1;
}

const CSettings& CCamera::GetCameraSettings() const {
    static const CSettings defaults;
    return m_settings ? *m_settings : defaults;
}

CCamera::CLimits CCamera::GetLimits() const {
    const CSettings& s = GetCameraSettings();
    if (GetFlags() & kFlagBriefing)
        return {s.cameraBriefingMinLimitDistanceToCarrier, s.cameraBriefingMinDistanceToCarrier,
                s.cameraBriefingMaxDistanceToCarrier,      s.cameraBriefingMaxLimitDistanceToCarrier,
                s.cameraBriefingMinPitch * kDegree,        s.cameraBriefingMaxPitch * kDegree};
    return {s.cameraMinLimitDistanceToCarrier, s.cameraMinDistanceToCarrier,
            s.cameraMaxDistanceToCarrier,      s.cameraMaxLimitDistanceToCarrier,
            s.cameraDefaultMinPitch * kDegree, s.cameraDefaultMaxPitch * kDegree};
}

float CCamera::SensitiveArea() const {
    return GetCameraSettings().cameraTerrainSensitiveArea;
}

void CCamera::Setup(CSettings* settings, float nearClip, float farClip, float fieldOfView) {
    // Must precede the loop below, which gives slots 6 and 7 the default distance and a 45 degree
    // pitch over whatever was loaded for them.
    if (settings) LoadShortcutsFromSettings(*settings);
    m_settings = settings;
    const CSettings& s = GetCameraSettings();
    m_distance = s.cameraDefaultDistanceToCarrier;
    m_target = {s.cameraDefaultXDeploy, s.cameraDefaultYDeploy, s.cameraDefaultHeight};
    m_nearClip = nearClip;
    m_farClip = farClip;
    m_fieldOfView = fieldOfView;
    SetFlags(GetFlags() | kFlagFreeView);
    for (size_t slot : {size_t{6}, size_t{7}}) {
        m_shortcuts[slot].distance = s.cameraDefaultDistanceToCarrier;
        m_shortcuts[slot].pitch = kQuarterPi;
    }
    m_pitch = kQuarterPi;
}

bool CCamera::FindCarrier(SCameraObject& carrier) const {
    return m_carrierKey != -1 && m_world && m_world->FindCameraObject(m_carrierKey, carrier);
}

const CVector* CCamera::GetViewPosition() const {
    return (GetFlags() & (kFlagPlaying | kFlagFreeView)) ? &m_localPosition : &m_target;
}

void CCamera::GetProjection(float& nearClip, float& farClip, float& fieldOfView) const {
    nearClip = m_nearClip;
    farClip = m_farClip;
    fieldOfView = m_fieldOfView;
}

CVector CCamera::GetGroundPointAhead() const {
    const CVector z = m_localOrientation.GetAxisZ();
    // Meets the view line with the plane z = 0. From height 10 with z.z = -0.5, t is -20 and the
    // point lies 20 units ahead at height 0. A nearly level view, or one facing away from the
    // plane, returns the eye itself.
    if (std::fabs(z.z) > 0.00001f) {
        const float t = m_localPosition.z / z.z;
        if (t < 0) return m_localPosition - z * t;
    }
    return m_localPosition;
}

void CCamera::UpdateListener() {
    if (!m_world) return;
    CVector point = m_localPosition;
    if (!(GetFlags() & (kFlagPlaying | kFlagFreeView))) {
        point = m_target;
        if (m_world->HasTerrain()) point.z = m_world->GetSurfaceHeight(point.x, point.y) + m_heightOffset;
    }
    m_world->SetListener(point, m_localOrientation.GetAxisZ());
}

void CCamera::ClampToTerrain(CVector& point) const {
    const float width = m_world ? m_world->GetTerrainWidth() : 0;
    const float depth = m_world ? m_world->GetTerrainDepth() : 0;
    point.x = std::min(std::max(point.x, 0.0f), width - 1);
    point.y = std::min(std::max(point.y, 0.0f), depth - 1);
}

void CCamera::Update(float dt) {
    UpdateListener();
    if (GetFlags() & (kFlagPlaying | kFlagFreeView)) return;

    SCameraObject carrierView;
    const SCameraObject* carrier = FindCarrier(carrierView) ? &carrierView : nullptr;
    if (carrier && (GetFlags() & kFlagFirstPerson)) {
        RideCarrier(*carrier);
        return;
    }
    if (carrier) {
        const CVector& at = carrier->position;
        // Closes a fifth of the gap per call, whatever dt is: 10 units away becomes 8, then 6.4.
        m_target.x += (at.x - m_target.x) * 0.2f;
        m_target.y += (at.y - m_target.y) * 0.2f;
        ClampToTerrain(m_target);
    }

    // A moving scroll clears m_carrierKey, yet carrier still points to this step's copy, so the
    // height below follows the carrier once more.
    Scroll(dt);

    const float area = SensitiveArea();
    // Without a carrier the base is the mean over a square reaching area to each side at half-area
    // spacing. An area of 4 samples offsets -4, -2, 0, 2 and 4 on both axes.
    const float base =
        carrier ? carrier->position.z : SampleTerrainHeights(m_target, area * 0.5f, area, area).mean;
    m_target.z += (base + m_heightOffset - m_target.z) * 0.1f;

    const CLimits limits = GetLimits();
    Approach(m_pitchSpeed, m_wantedPitchSpeed, m_pitchResponse, dt);
    if (m_pitchSpeed != 0) {
        m_pitch += dt * m_pitchSpeed;
        if (m_pitch > limits.maxPitch) m_pitch = limits.maxPitch;
        if (m_pitch < limits.minPitch) m_pitch = limits.minPitch;
    }
    Approach(m_rotateSpeed, m_wantedRotateSpeed, m_rotateResponse, dt);
    if (m_rotateSpeed != 0)
        m_heading = CQuaternion::Product(CQuaternion::AxisAngle(kUp, dt * m_rotateSpeed), m_heading);
    Approach(m_zoomSpeed, m_wantedZoomSpeed, m_zoomResponse, dt);
    if (m_zoomSpeed != 0) m_distance += dt * m_zoomSpeed;

    // Beyond the hard limits the distance is cut; between hard and soft limit it drifts back,
    // faster the further out. With minLimit 5 and min 10, a distance of 7.5 gains 0.55 per unit of
    // dt. Equal limits cannot divide by zero, as the hard test catches that case first.
    if (m_distance < limits.minLimit)
        m_distance = limits.minLimit;
    else if (m_distance < limits.min)
        m_distance += (limits.min - m_distance) * dt * 1.1f / (limits.min - limits.minLimit);
    else if (m_distance > limits.maxLimit)
        m_distance = limits.maxLimit;
    else if (m_distance > limits.max)
        m_distance -= (m_distance - limits.max) * dt * 1.1f / (limits.maxLimit - limits.max);

    // UpdateEye rebuilds the eye from the target, so the shake goes on afterwards and its lift
    // does not pile up from step to step.
    UpdateEye();
    ApplyShakes(dt);
}

void CCamera::Scroll(float dt) {
    Approach(m_scroll, m_wantedScroll, m_scrollResponse, dt);
    if (m_scroll == kZeroVector) return;
    const CLimits limits = GetLimits();
    // Scrolling is faster from further out: the rate is 0.2 at the near soft limit and about 1.09
    // at the far one.
    const float rate = (m_distance - limits.min) / ((limits.max - limits.min) * 1.125f) + 0.2f;
    m_target.x += dt * m_scroll.x * rate;
    m_target.y += dt * m_scroll.y * rate;
    ClampToTerrain(m_target);
    m_carrierKey = -1;
    SetFlags(GetFlags() & ~kFlagFirstPerson);
    if (!(GetFlags() & kFlagConfined)) return;
    const float dx = m_target.x - m_confinementCentre.x;
    const float dy = m_target.y - m_confinementCentre.y;
    const float away = std::hypot(dx, dy);
    if (away > m_confinementRadius) {
        // Pulls the target back along the line to the centre. With radius 50 and an offset of (60,
        // 80), away is 100, the scale 0.5 and the new offset (30, 40).
        const float scale = m_confinementRadius / away;
        m_target.x = m_confinementCentre.x + dx * scale;
        m_target.y = m_confinementCentre.y + dy * scale;
    }
}

void CCamera::ApplyShakes(float dt) {
    if (m_shakes.empty()) return;
    float lift = 0;
    // A shake starts at full amplitude, since elapsed is 0 on its first step, then swings once per
    // 15 units of dt. Ageing comes after the sum so that this first step counts.
    for (const CShake& shake : m_shakes)
        lift += std::exp(-shake.decay * shake.elapsed) * std::cos(shake.elapsed * kHalfPi * 0.26666668f) *
                shake.amplitude;
    for (CShake& shake : m_shakes) shake.elapsed += dt;
    std::erase_if(m_shakes, [](const CShake& shake) { return shake.elapsed >= shake.duration; });
    m_localPosition.z += lift;
}

CQuaternion CCamera::TiltedHeading(float angle) const {
    const CVector x = m_heading.GetAxisX();
    // At angle 0 the view runs level along the heading; pi/2 looks straight down. The turn is
    // about the heading's own x axis, so it adds no roll.
    return CQuaternion::Product(CQuaternion::AxisAngle(x, -(kHalfPi + angle)), m_heading);
}

void CCamera::UpdateEye() {
    m_localOrientation = TiltedHeading(m_pitch);
    m_localPosition = m_target - m_localOrientation.GetAxisZ() * m_distance;
    const float before = m_localPosition.z;
    KeepAboveObjects();
    // A lifted eye would look past the target, so the tilt is taken anew: 10 above it at 10 across
    // gives 45 degrees. m_pitch stays as it was, and the view returns to it once nothing lifts the
    // eye.
    if (m_localPosition.z > before) {
        const float elevation =
            std::atan2(m_localPosition.z - m_target.z, HorizontalDistance(m_localPosition, m_target));
        m_localOrientation = TiltedHeading(elevation);
    }
}

void CCamera::KeepAboveObjects() {
    const CSettings& s = GetCameraSettings();
    CVector& eye = m_localPosition;
    const float ground = SampleTerrainHeights(eye, 1.0f, 2.0f, 2.0f).highest;
    float best = 0;
    if (m_world) {
        m_nearObjects.clear();
        m_world->GetCameraObjectsNear(eye, 16.0f, m_nearObjects);
        for (const SCameraObject& object : m_nearObjects) {
            const CVector& half = object.boxHalfExtents;
            const CVector& centre = object.boxCentre;
            if (half.x > 100 || half.y > 100 || half.z > 100 || centre.z > 100) continue;
            const CVector& at = object.position;
            const float d =
                std::hypot(eye.x - (at.x + centre.x), eye.y - (at.y + centre.y)) - std::hypot(half.x, half.y);
            // The distance is from the edge of a circle around the box. Inside it the top counts
            // in full, then it fades to nothing at 10 units: a top of 20 at d = 5 counts as 10.
            const float weight = d <= 0 ? 1.0f : d > 10 ? 0.0f : 1 - 0.1f * d;
            best = std::max(best, weight * (at.z + centre.z + half.z));
        }
    }
    // Both branches raise the eye or leave it. cameraMaxHeight caps how far objects may lift it
    // above the ground; terrain is followed without a cap.
    if (best > ground)
        eye.z = std::max(eye.z, ground + std::min(best - ground, s.cameraMaxHeight) + s.cameraMinHeight);
    else
        eye.z = std::max(eye.z, ground + s.cameraMinHeight);
}

void CCamera::RideCarrier(const SCameraObject& carrier) {
    const CVector& at = carrier.position;
    m_localPosition = {at.x, at.y, at.z + carrier.boxCentre.z + carrier.boxHalfExtents.z};
    const CVector& y = carrier.axisY;
    const CVector facing{-y.x, -y.y, 0};
    if (facing.LengthSquared() > 0) FaceAxisZ(facing);
    LevelRoll();
}

void CCamera::LevelRoll() {
    const CVector z = m_localOrientation.GetAxisZ();
    const CVector x = m_localOrientation.GetAxisX();
    // The horizontal direction the x axis would have without roll. It is zero when the view is
    // vertical, where roll has no meaning.
    const CVector level = CVector{z.y, -z.x, 0}.Normalized();
    if (level == kZeroVector) return;
    const float angle = std::acos(std::clamp(x.Dot(level), -1.0f, 1.0f));
    if (std::fabs(angle) < kDegree) return;
    const CVector axis = Cross(x, level);
    const float length = axis.Length();
    // Nearly parallel or opposite axes give a cross product too short to serve as a turning axis.
    // Otherwise a tenth of the roll is taken out per call, so 20 degrees become 18.
    if (length > 0.1f)
        m_localOrientation = CQuaternion::Product(CQuaternion::AxisAngle(axis * (1 / length), 0.1f * angle),
                                                  m_localOrientation);
    KeepAboveObjects();
}

CCamera::CHeightSamples CCamera::SampleTerrainHeights(const CVector& point, float step, float halfX,
                                                      float halfY) {
    if (!m_world) return {};
    const float first = m_world->GetSurfaceHeight(point.x, point.y);
    CHeightSamples samples{first, first, first};
    // A step of 0 or less (a sensitive area of 0 or less) takes the centre sample only.
    if (!(step > 0)) return samples;
    const float width = m_world->GetTerrainWidth();
    const float depth = m_world->GetTerrainDepth();
    float sum = first;
    int count = 1;
    for (float x = point.x - halfX; x <= point.x + halfX; x = Advance(x, step)) {
        if (x < 0 || x >= width) continue;
        for (float y = point.y - halfY; y <= point.y + halfY; y = Advance(y, step)) {
            if (y < 0 || y >= depth) continue;
            const float h = m_world->GetSurfaceHeight(x, y);
            sum += h;
            ++count;
            samples.lowest = std::min(samples.lowest, h);
            samples.highest = std::max(samples.highest, h);
        }
    }
    samples.mean = sum / static_cast<float>(count);
    return samples;
}

void CCamera::AddShake(const CVector& point, float duration, float amplitude, float decay) {
    const float d = HorizontalDistance(*GetViewPosition(), point);
    // Range is horizontal and from the view position: full strength up to 8, half at 14, nothing
    // from 20 on. A NaN distance is dropped too.
    if (!(d < 20)) return;
    if (d > 8) amplitude *= 1 - (d - 8) / 12;
    // Ages grow by dt, so a duration of 2 lasts 60 units of dt.
    m_shakes.push_back({0, duration * 30, amplitude, decay});
}
