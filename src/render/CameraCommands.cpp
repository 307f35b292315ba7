/*
 * Turns requests from the interface into state that Update later acts on. Speeds come in pairs: a
 * command sets the wanted one, and Update eases the actual one toward it over the following steps.
 * Shortcuts carry distance, heading and pitch between the camera, the settings and saved games;
 * settings keep a turn as axis and angle, the camera as a quaternion. Save and Load share one list
 * of fields, which fixes the order of the stream.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "app/Settings.h"
#include "core/Stream.h"
#include "render/Camera.h"

namespace {

// The axis with its height dropped, made unit length (zero when it has no horizontal part).
CVector Flattened(const CVector& axis) {
    return CVector{axis.x, axis.y, 0}.Normalized();
}

// The six floats of a shortcut in stream order.
std::array<float*, 6> ShortcutFloats(CCameraShortcut& s) {
    return {&s.distance, &s.heading.w, &s.heading.x, &s.heading.y, &s.heading.z, &s.pitch};
}

} // namespace

void CCamera::SetScrollSpeed(float u, float v) {
    // The directions are taken from the view at the time of the call, so after a turn the scroll
    // keeps its old course until this is called again.
    const CVector right = Flattened(m_localOrientation.GetAxisX());
    const CVector down = Flattened(m_localOrientation.GetAxisY());
    m_wantedScroll = right * u + down * v;
    m_wantedScroll.z = 0;
}

void CCamera::SetRotateSpeed(float speed) {
    m_wantedRotateSpeed = speed;
    // A faster request takes effect at once, while slowing down is left to Update: 0 to 2 jumps, 2
    // to 0 eases out. Pitch does the same; zoom eases both ways.
    if (std::fabs(m_rotateSpeed) < std::fabs(speed)) m_rotateSpeed = speed;
}

void CCamera::SetPitchSpeed(float speed) {
    m_wantedPitchSpeed = speed;
    if (std::fabs(m_pitchSpeed) < std::fabs(speed)) m_pitchSpeed = speed;
}

void CCamera::SetZoomSpeed(float speed) {
    m_wantedZoomSpeed = speed;
}

void CCamera::StopMotion() {
    m_wantedScroll = kZeroVector;
    m_wantedRotateSpeed = 0;
    m_wantedPitchSpeed = 0;
    m_wantedZoomSpeed = 0;
}

void CCamera::StopAllMotion() {
    StopMotion();
    m_scroll = kZeroVector;
    m_rotateSpeed = 0;
    m_pitchSpeed = 0;
    m_zoomSpeed = 0;
}

void CCamera::ZoomBy(float steps) {
    // Steps multiply, so two of them take 30 to 33.075 and two negative ones lead back. With
    // settings present the result is held to min and max, not to the outer limits that Update
    // allows.
    m_distance *= std::pow(1.05f, steps);
    if (!m_settings) return;
    const CLimits limits = GetLimits();
    m_distance = std::min(std::max(m_distance, limits.min), limits.max);
}

void CCamera::SetTarget(const CVector& point) {
    m_target = point;
    const float area = SensitiveArea();
    m_target.z = SampleTerrainHeights(m_target, area * 0.5f, area, area).mean + m_heightOffset;
}

void CCamera::SetDirectionAngle(float angle) {
    m_heading = CQuaternion::AxisAngle(kUp, angle);
    UpdateEye();
}

void CCamera::SetCarrier(const CBaseObject* carrier) {
    // Keeps the key and not the pointer; FindCarrier looks the object up anew on each use, so one
    // that has vanished is just not found.
    SetCarrierKey(carrier ? carrier->GetKey() : -1);
}

void CCamera::SetCarrierKey(int32_t key) {
    m_carrierKey = key;
    // A scroll still moving would make the next Update release the new carrier, so both speeds are
    // cleared. Releasing with -1 leaves them.
    if (key == -1) return;
    m_scroll = kZeroVector;
    m_wantedScroll = kZeroVector;
}

void CCamera::SetConfinement(const CVector& centre, float radius) {
    m_confinementCentre = centre;
    m_confinementRadius = radius;
    SetFlags(GetFlags() | kFlagConfined);
}

// Slots outside 0..7 (negative ones too) are refused.
bool CCamera::StoreShortcut(int slot) {
    if (slot < 0 || slot >= static_cast<int>(kShortcutCount)) return false;
    m_shortcuts[slot] = {m_distance, m_heading, m_pitch};
    if (m_settings) SaveShortcutsToSettings(*m_settings);
    return true;
}

bool CCamera::RestoreShortcut(int slot) {
    if (slot < 0 || slot >= static_cast<int>(kShortcutCount)) return false;
    SetViewState(m_shortcuts[slot]);
    return true;
}

void CCamera::SetViewState(const CCameraShortcut& state) {
    m_distance = state.distance;
    m_pitch = state.pitch;
    StopAllMotion();
}

void CCamera::LoadShortcutsFromSettings(const CSettings& settings) {
    // The list in the settings must hold at most kShortcutCount entries, as its index is used on
    // m_shortcuts unchecked.
    for (size_t slot = 0; slot < settings.cameraShortcuts.size(); ++slot) {
        const CCameraShortcutSetting& stored = settings.cameraShortcuts[slot];
        CCameraShortcut& shortcut = m_shortcuts[slot];
        shortcut.distance = stored.distance;
        shortcut.pitch = stored.pitch;
        const CVector axis{stored.axisX, stored.axisY, stored.axisZ};
        // A zero axis turns nothing (instead of dividing by its length).
        shortcut.heading =
            axis.LengthSquared() > 0 ? CQuaternion::AxisAngle(axis, stored.angle) : CQuaternion{};
    }
}

void CCamera::SaveShortcutsToSettings(CSettings& settings) const {
    for (size_t slot = 0; slot < settings.cameraShortcuts.size(); ++slot) {
        const CCameraShortcut& shortcut = m_shortcuts[slot];
        CCameraShortcutSetting& stored = settings.cameraShortcuts[slot];
        stored.distance = shortcut.distance;
        stored.pitch = shortcut.pitch;
        const CQuaternion& q = shortcut.heading;
        const float s = q.x * q.x + q.y * q.y + q.z * q.z;
        // The vector part of the quaternion is the axis times the sine of half the angle. A
        // quarter turn about up has w and z near 0.7071, giving an angle of 1.5708 and axis (0, 0,
        // 1). A turn near zero has no usable axis, so a zero angle about x is stored.
        if (s > 1e-8f) {
            const float length = std::sqrt(s);
            stored.angle = 2 * std::acos(std::clamp(q.w, -1.0f, 1.0f));
            stored.axisX = q.x / length;
            stored.axisY = q.y / length;
            stored.axisZ = q.z / length;
        } else {
            stored.angle = 0;
            stored.axisX = 1;
            stored.axisY = 0;
            stored.axisZ = 0;
        }
    }
}

void CCamera::SetFreeView(bool on) {
    SetFlags(on ? GetFlags() | kFlagFreeView : GetFlags() & ~kFlagFreeView);
}

void CCamera::LookFromTo(const CVector& from, const CVector& to) {
    // Free view stops Update from rebuilding the eye from the target, which would undo this
    // placement.
    SetFlags(GetFlags() | kFlagFreeView);
    m_localPosition = from;
    const CVector d = to - from;
    LookAlong(d.x, d.y, d.z);
}

bool CCamera::LookAlong(float dx, float dy, float dz) {
    const CVector d{dx, dy, dz};
    const float lengthSquared = d.LengthSquared();
    if (!(lengthSquared > 1e-18f)) return false;
    const CVector n = d * (1 / std::sqrt(lengthSquared));
    const float pitch = std::asin(std::clamp(-n.z, -1.0f, 1.0f));
    const float across = std::hypot(n.x, n.y);
    m_heading = CQuaternion{};
    if (across > 0) {
        // The turn is measured from +y and acos gives no sign, so n.x picks the side: looking
        // along +x turns a quarter about -kUp. A vertical view keeps the identity heading.
        const float turn = std::acos(std::clamp(n.y / across, -1.0f, 1.0f));
        if (turn != 0) m_heading = CQuaternion::AxisAngle(n.x > 0 ? -kUp : kUp, turn);
    }
    m_localOrientation = TiltedHeading(pitch);
    return true;
}

std::array<float*, CCamera::kSavedFloatCount> CCamera::SavedFloats() {
    // This order is the saved format; changing it breaks existing saves.
    return {&m_target.x,        &m_target.y,         &m_target.z,          &m_heightOffset,
            &m_heading.w,       &m_heading.x,        &m_heading.y,         &m_heading.z,
            &m_pitch,           &m_distance,         &m_scroll.x,          &m_scroll.y,
            &m_scroll.z,        &m_wantedScroll.x,   &m_wantedScroll.y,    &m_wantedScroll.z,
            &m_scrollResponse,  &m_rotateSpeed,      &m_wantedRotateSpeed, &m_rotateResponse,
            &m_pitchSpeed,      &m_wantedPitchSpeed, &m_pitchResponse,     &m_zoomSpeed,
            &m_wantedZoomSpeed, &m_zoomResponse};
}

void CCamera::Save(CStream& stream) {
    for (float* value : SavedFloats()) stream.WriteFloat(*value);
    stream.WriteUInt32(GetFlags());
    stream.WriteInt32(m_carrierKey);
    // With 26 floats, the flags, the key and four slots of six floats, the state takes 4 * (26 + 2
    // + 24) = 208 bytes, which is kSavedStateSize.
    for (size_t slot = 4; slot < kShortcutCount; ++slot)
        for (float* value : ShortcutFloats(m_shortcuts[slot])) stream.WriteFloat(*value);
}

// Everything is read first; a stream that ends early leaves the camera as it was.
void CCamera::Load(CStream& stream) {
    std::array<float, kSavedFloatCount> values;
    for (float& value : values) value = stream.ReadFloat();
    const uint32_t flags = stream.ReadUInt32();
    const int32_t carrierKey = stream.ReadInt32();
    // Older streams hold eight slots; newer ones lack 0..3, which then keep their present values.
    const size_t firstSlot = stream.GetVersion() < kHalfShortcutsVersion ? 0 : 4;
    CCameraShortcut shortcuts[kShortcutCount];
    for (size_t slot = firstSlot; slot < kShortcutCount; ++slot)
        for (float* value : ShortcutFloats(shortcuts[slot])) *value = stream.ReadFloat();
    if (!stream.IsOk()) return;

    const std::array<float*, kSavedFloatCount> fields = SavedFloats();
    for (size_t i = 0; i < fields.size(); ++i) *fields[i] = values[i];
    for (size_t slot = firstSlot; slot < kShortcutCount; ++slot) m_shortcuts[slot] = shortcuts[slot];
    if (flags & kFlagFirstPerson)
        SetFlags(carrierKey != -1 ? GetFlags() | kFlagFirstPerson : GetFlags() & ~kFlagFirstPerson);
    // Comes after the fields: with a carrier it clears the scroll speeds just loaded.
    SetCarrierKey(carrierKey);
}
