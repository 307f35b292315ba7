#pragma once

#include <cstdint>
#include <list>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "render/Material.h"

// Light types of the Direct3D light description.
inline constexpr uint32_t kLightTypePoint = 1;
inline constexpr uint32_t kLightTypeDirectional = 3;

// The Direct3D light description.
struct SLightDescription {
    uint32_t type = 0;
    SColourValue diffuse;
    SColourValue specular;
    SColourValue ambient;
    CVector position;
    CVector direction;
    float range = 1.8446743e19f; // the largest range Direct3D takes
    float falloff = 1.0f;
    float attenuation0 = 1.0f;
    float attenuation1 = 0;
    float attenuation2 = 0;
    float theta = 0;
    float phi = 0;
};

// A light of the client world: the directional sun ('.') or a point light with a range
// ('1'). It lights terrain vertices, answers the brightness of a point and makes the lit
// material colours of figures.
class CLight : public CPositionedObject {
public:
    static constexpr int32_t kTypeSun = '.';
    static constexpr int32_t kTypePoint = '1';
    // Flag bits: 0x40 a quest mark (added by the terrain), 0x80 disabled.
    static constexpr uint32_t kFlagQuestMark = 0x40;
    static constexpr uint32_t kFlagDisabled = 0x80;

    int Create() override { return 1; }
    void Destroy() override { SetFlags(GetFlags() & ~0x20u); }
    const char* GetClassName() const override { return "CLight"; }
    int GetClassId() const override { return 10; }

    int SetPointLight(const SColourValue& colour, const CVector& position);
    int SetDirectionalLight(const SColourValue& colour, const CVector& direction);
    // Range r, r², 1 / r² together.
    void SetRange(float range);
    void LightMaterial(const CMaterial& material, float intensity);
    SColourValue AddDirectional(float intensity, const SColourValue& base, const CVector& normal) const;
    SColourValue AddPoint(float intensity, const SColourValue& base, const CVector& u, const CVector& v,
                          float distance) const;
    float GetBrightnessAt(const CVector& point) const;

    SLightDescription& Description() { return m_light; }
    const SLightDescription& Description() const { return m_light; }
    float GetSquaredRange() const { return m_squaredRange; }
    void SetSquaredRange(float value) { m_squaredRange = value; }
    float GetAttenuation() const { return m_attenuation; }
    void SetAttenuation(float value) { m_attenuation = value; }
    const SColourValue& GetLitDiffuse() const { return m_litDiffuse; }
    const SColourValue& GetLitSpecular() const { return m_litSpecular; }

private:
    SLightDescription m_light;
    float m_squaredRange = 3.4028235e38f;
    float m_attenuation = 2.938736e-39f; // the float of bits 0x00200000
    SColourValue m_litDiffuse;
    SColourValue m_litSpecular;
};

// Creates lights by their type. Its two containers are the quest-light lists of the
// world objects, emptied when the manager goes.
class CLightManager : public CBaseManager {
public:
    ~CLightManager() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CLightManager"; }
    int GetClassId() const override { return 41; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t type) override;
    CBaseObject* NewInstant(int32_t type, int32_t key = -1) override;

    [[nodiscard]] CLight* CreateLight(int32_t type) { return static_cast<CLight*>(NewInstant(type)); }
    std::list<CObjectRef>& QuestLights() { return m_questLights; }
    std::list<CObjectRef>& QuestMarkLights() { return m_questMarkLights; }
    const SColourValue& GetAmbient() const { return m_ambient; }

private:
    SColourValue m_ambient;
    CObjectRef m_object;
    std::list<CObjectRef> m_questLights;
    std::list<CObjectRef> m_questMarkLights;
};
