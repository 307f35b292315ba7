/*
 * Checks the arithmetic of point and directional lights on the CPU: brightness at a place, the
 * colour a light adds to a vertex, and the product of light and material. The fixture's manager
 * creates the lights, and each test configures one before asking for results. Expected values come
 * from the falloff 1 - d * d / (range * range), an angle term and saturation at 1. A contribution
 * that is applied clears the base colour's alpha, while one that is rejected returns the base
 * untouched.
 */
#include "render/Light.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/Material.h"

namespace {

class LightTest : public testing::Test {
protected:
    void SetUp() override {
        manager.AddRef();
        manager.Create();
    }
    // The light sits at the origin, so the length of a tested position is its distance from the
    // light.
    CLight* Point(const SColourValue& colour, float range) {
        CLight* light = manager.CreateLight(CLight::kTypePoint);
        light->SetPointLight(colour, {0, 0, 0});
        light->SetRange(range);
        return light;
    }
    CLightManager manager;
};

} // namespace

TEST_F(LightTest, BrightnessFallsOffWithinTheRange) {
    CLight* light = Point({0.5f, 1.0f, 0.2f, 0}, 10);
    const float luminance = 0.3f * 0.5f + 0.6f * 1.0f + 0.1f * 0.2f;
    // The distance is 5, so the falloff is 1 - 25 / 100 = 0.75. It reaches zero exactly at the
    // range, and 0, 6, 9 lies beyond it, as 117 exceeds 100.
    EXPECT_FLOAT_EQ(light->GetBrightnessAt({3, 4, 0}), 0.75f * luminance);
    EXPECT_FLOAT_EQ(light->GetBrightnessAt({0, 0, 0}), luminance);
    EXPECT_EQ(light->GetBrightnessAt({10, 0, 0}), 0);
    EXPECT_EQ(light->GetBrightnessAt({0, 6, 9}), 0);

    CLight* sun = manager.CreateLight(CLight::kTypeSun);
    sun->SetDirectionalLight({1, 1, 1, 0}, {5, 5, -8});
    sun->SetRange(1000000);
    // A sun has no distance falloff; at 1e5 with this range it would already lower the result to
    // 0.99.
    EXPECT_FLOAT_EQ(sun->GetBrightnessAt({1e5f, -3, 7}), 1.0f);
    EXPECT_EQ(sun->Description().type, kLightTypeDirectional);
    EXPECT_EQ(sun->GetFlags() & 0x8, 0x8u);
}

TEST_F(LightTest, PointContributionsFollowTheAngleAndSaturate) {
    CLight* light = Point({0.4f, 0.2f, 1.0f, 0}, 10);
    const SColourValue base{0.1f, 0.1f, 0.1f, 0.7f};
    const CVector up{0, 0, 1};
    struct SCase {
        CVector v;
        float share; // of the attenuated colour
    };
    // The share is 1 plus the cosine between normal and vector, capped at 1: a cosine of -0.5
    // gives 0.5, and a right angle still gives the full share.
    const SCase cases[] = {{{0, 0, -1}, 0}, {{1, 0, 0}, 1}, {{0, 0, 1}, 1}, {{0.8660254f, 0, -0.5f}, 0.5f}};
    for (const SCase& c : cases) {
        const float f = 1 - 5 * 5 / 100.0f;
        const float a = 0.5f;
        const SColourValue lit = light->AddPoint(a, base, up, c.v, 5);
        const float k = c.share * f * a;
        EXPECT_NEAR(lit.r, 0.1f + k * 0.4f, 1e-6) << c.share;
        EXPECT_NEAR(lit.g, 0.1f + k * 0.2f, 1e-6);
        EXPECT_NEAR(lit.b, std::min(0.1f + k * 1.0f, 1.0f), 1e-6);
        EXPECT_EQ(lit.a, 0);
    }
    // Beyond the range nothing changes, alpha included.
    EXPECT_EQ(light->AddPoint(1, base, up, up, 11), base);
    // Comparisons with NaN are false, so a plain "distance greater than range" test would let it
    // through.
    EXPECT_EQ(light->AddPoint(1, base, up, up, NAN), base);
    // Channels saturate at 1.
    const SColourValue bright = light->AddPoint(10, {0.9f, 0.9f, 0.9f, 1}, up, up, 0);
    // Red alone would reach 0.9 + 10 * 0.4 = 4.9 without the cap.
    EXPECT_EQ(bright, (SColourValue{1, 1, 1, 0}));
}

TEST_F(LightTest, DirectionalContributionAndLitMaterial) {
    CLight* sun = manager.CreateLight(CLight::kTypeSun);
    sun->SetDirectionalLight({0.5f, 0.5f, 2.0f, 0}, {0, 0, -1});
    const SColourValue base{0.2f, 0.2f, 0.2f, 0.9f};
    // The normal is compared with the reversed light direction. A cosine of zero or less returns
    // the base with its alpha of 0.9.
    EXPECT_EQ(sun->AddDirectional(1, base, {0, 0, -1}), base); // facing away
    EXPECT_EQ(sun->AddDirectional(1, base, {1, 0, 0}), base);  // edge on
    const SColourValue lit = sun->AddDirectional(0.5f, base, {0, 0, 1});
    // 0.2 + 0.5 * 0.5 = 0.45, while blue would be 1.2 and is capped.
    EXPECT_FLOAT_EQ(lit.r, 0.45f);
    EXPECT_FLOAT_EQ(lit.b, 1.0f);
    EXPECT_EQ(lit.a, 0);

    CMaterial material;
    material.Properties().diffuse = {0.5f, 1, 0.25f, 0.6f};
    material.Properties().specular = {1, 0.5f, 0, 0.3f};
    sun->LightMaterial(material, 2);
    // Each channel is material * light * 2, capped at 1. Diffuse keeps the material's alpha, but
    // specular gets 1 in place of 0.3.
    EXPECT_EQ(sun->GetLitDiffuse(), (SColourValue{0.5f, 1, 1, 0.6f}));
    EXPECT_EQ(sun->GetLitSpecular(), (SColourValue{1, 0.5f, 0, 1}));
}

TEST_F(LightTest, ManagerMakesOnlyTheTwoTypes) {
    EXPECT_EQ(manager.CreateLight('x'), nullptr);
    CLight* light = manager.CreateLight(CLight::kTypePoint);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetFlags() & CLight::kFlagDisabled, 0u);
    EXPECT_EQ(light->GetClassId(), 10);
    // Fresh lights reach everything with the smallest falloff.
    EXPECT_EQ(light->GetSquaredRange(), 3.4028235e38f);
    // This is the square root of the largest float, so squaring it does not overflow.
    EXPECT_EQ(light->Description().range, 1.8446743e19f);
    EXPECT_EQ(light->Description().attenuation0, 1.0f);
    light->SetPointLight({1, 0, 0, 0}, {1, 2, 3});
    // The position must reach both the light object and the description.
    EXPECT_EQ(light->m_localPosition.z, 3);
    EXPECT_EQ(light->Description().position.y, 2);
}
