/*
 * Fills a light's Direct3D description and computes from it the light added to a vertex colour,
 * the brightness at a point and the lit colours of a material. SetRange derives the squared range
 * and the attenuation from one value, and AddPoint and GetBrightnessAt read those derived values,
 * not the range itself. The manager below makes lights by type and clears the disabled flag on the
 * ones it hands out.
 */
#include "render/Light.h"

#include <algorithm>
#include <bit>

namespace {

// Clamps at the upper end only, so a negative c darkens the base. Alpha comes back as 0 whatever
// the base held.
SColourValue AddSaturated(const SColourValue& base, const SColourValue& light, float c) {
    return {std::min(base.r + c * light.r, 1.0f), std::min(base.g + c * light.g, 1.0f),
            std::min(base.b + c * light.b, 1.0f), 0};
}

} // namespace

int CLight::SetPointLight(const SColourValue& colour, const CVector& position) {
    m_light.type = kLightTypePoint;
    m_light.diffuse.r = colour.r;
    m_light.diffuse.g = colour.g;
    m_light.diffuse.b = colour.b;
    m_light.position = position;
    // GetBrightnessAt measures from this copy, not from the position in the description.
    m_localPosition = position;
    SetFlags(GetFlags() | 0x8);
    return 1;
}

int CLight::SetDirectionalLight(const SColourValue& colour, const CVector& direction) {
    m_light.type = kLightTypeDirectional;
    m_light.diffuse.r = colour.r;
    m_light.diffuse.g = colour.g;
    m_light.diffuse.b = colour.b;
    m_light.direction = direction;
    TurnTowardStep(direction);
    SetFlags(GetFlags() | 0x8);
    return 1;
}

void CLight::SetRange(float range) {
    m_light.range = range;
    m_squaredRange = range * range;
    // Makes 1 - d² · m_attenuation fall from 1 at the light to 0 at the range: with range 10 and
    // distance 5 it is 1 - 25 · 0.01 = 0.75.
    m_attenuation = 1.0f / (range * range);
}

void CLight::LightMaterial(const CMaterial& material, float x) {
    const SMaterialProperties& m = material.Properties();
    const SColourValue& l = m_light.diffuse;
    m_litDiffuse = {x * l.r * m.diffuse.r, x * l.g * m.diffuse.g, x * l.b * m.diffuse.b, m.diffuse.a};
    m_litSpecular = {x * l.r * m.specular.r, x * l.g * m.specular.g, x * l.b * m.specular.b, 1.0f};
}

SColourValue CLight::AddDirectional(float intensity, const SColourValue& base, const CVector& normal) const {
    const float c = -m_light.direction.Dot(normal);
    // The negated test also turns away a NaN.
    if (!(c > 0)) return base;
    return AddSaturated(base, m_light.diffuse, c * intensity);
}

SColourValue CLight::AddPoint(float intensity, const SColourValue& base, const CVector& u, const CVector& v,
                              float distance) const {
    const float f = 1.0f - distance * distance * m_attenuation;
    if (!(f >= 0)) return base;
    const float s = u.Dot(v);
    // Full light for a positive dot product, then a linear fade: -0.25 gives 0.75, and -1 gives 0.
    const float term = s > 0 ? 1.0f : s + 1.0f;
    return AddSaturated(base, m_light.diffuse, term * f * intensity);
}

float CLight::GetBrightnessAt(const CVector& point) const {
    const SColourValue& l = m_light.diffuse;
    const float luminance = 0.3f * l.r + 0.6f * l.g + 0.1f * l.b;
    if (GetCreationKey() != kTypePoint) return luminance;
    const CVector d{point.x - m_localPosition.x, point.y - m_localPosition.y, point.z - m_localPosition.z};
    const float q = d.LengthSquared();
    // Past the range the formula below would go negative.
    if (q >= m_squaredRange) return 0;
    return luminance * (1.0f - q * m_attenuation);
}

CLightManager::~CLightManager() {
    CLightManager::Destroy();
}

void CLightManager::Destroy() {
    m_questLights.clear();
    m_questMarkLights.clear();
    m_object.Reset();
    CBaseManager::Destroy();
}

CBaseObject* CLightManager::CreateInstant(int32_t type) {
    if (type == CLight::kTypeSun || type == CLight::kTypePoint) return new CLight;
    DebugPrint("CLightManager::CreateInstant.\n Request for light with unknown type %d.\n", type);
    return nullptr;
}

CBaseObject* CLightManager::NewInstant(int32_t type, int32_t key) {
    CBaseObject* light = CBaseManager::NewInstant(type, key);
    if (light) light->SetFlags(light->GetFlags() & ~CLight::kFlagDisabled);
    return light;
}
