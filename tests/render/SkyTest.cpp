#include <gtest/gtest.h>

#include <cmath>

#include "RendererTestSupport.h"
#include "render/Sky.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"

namespace {

// A dome of one block of four vertices, each with a height and a normal.
struct SVertex {
    float z;
    CVector normal;
};

void MakeDome(CSkyObject& dome, const std::array<SVertex, 4>& vertices) {
    dome.m_positions.assign(1, {});
    dome.m_normals.assign(1, {});
    for (size_t lane = 0; lane < 4; ++lane) {
        dome.m_positions[0].z[lane] = vertices[lane].z;
        dome.m_normals[0].x[lane] = vertices[lane].normal.x;
        dome.m_normals[0].y[lane] = vertices[lane].normal.y;
        dome.m_normals[0].z[lane] = vertices[lane].normal.z;
    }
}

TEST(Sky, ZoneSettingPicksTheTextureAndTheTurn) {
    CSky sky;
    EXPECT_EQ(sky.GetTextureName(), "sky00");
    EXPECT_EQ(sky.GetTextureKind(), 61);
    EXPECT_TRUE(sky.IsRotating());
    const struct {
        int32_t setting;
        const char* texture;
        bool rotating;
    } cases[] = {{1, "Sky01", false}, {0, "Sky00", true}, {2, "Sky00", true}, {-1, "Sky00", true}};
    for (const auto& c : cases) {
        sky.SetZoneSky(c.setting);
        EXPECT_EQ(sky.GetTextureName(), c.texture) << c.setting;
        EXPECT_EQ(sky.IsRotating(), c.rotating) << c.setting;
    }
}

TEST(Sky, DomeStandsUnderTheEyeAndTurnsWithTheWorldTime) {
    CSky sky;
    CSkyObject dome;
    CMatrix4 matrix = sky.PlaceDome(dome, {10, 20, 30}, 3000);
    EXPECT_EQ(dome.m_localPosition, (CVector{10, 20, 14}));
    EXPECT_EQ(matrix.At(0, 3), 10);
    EXPECT_EQ(matrix.At(1, 3), 20);
    EXPECT_EQ(matrix.At(2, 3), 14);
    EXPECT_EQ(matrix.At(3, 3), 1);
    // 3000 ticks turn the dome by one radian about +z.
    EXPECT_NEAR(matrix.At(0, 0), std::cos(1.0f), 1e-5f);
    EXPECT_NEAR(matrix.At(1, 0), std::sin(1.0f), 1e-5f);
    EXPECT_EQ(matrix.At(2, 2), 1);

    // The angle comes from the time each frame, not from adding up turns.
    sky.PlaceDome(dome, {0, 0, 0}, 6000);
    matrix = sky.PlaceDome(dome, {0, 0, 0}, 3000);
    EXPECT_NEAR(matrix.At(1, 0), std::sin(1.0f), 1e-5f);

    // A still sky keeps the dome's orientation.
    sky.SetZoneSky(1);
    dome.m_localOrientation = {};
    matrix = sky.PlaceDome(dome, {0, 0, 0}, 3000);
    EXPECT_EQ(matrix.At(0, 0), 1);
    EXPECT_EQ(matrix.At(1, 0), 0);
}

class SkyDrawTest : public RendererTextureFixture {
protected:
    void SetUp() override {
        RendererTextureFixture::SetUp();
        MakeManager();
    }
};

// A dome drawer that notes its arguments and the tops of stacks 1 and 2 when called.
class CDomeDrawer final : public CFigureClientSpecific {
public:
    explicit CDomeDrawer(CTransformLibrary& library) : m_library(library) {}
    int Draw(CDXDirect3DDevice*, const void* orientation, const void* position, const void* material,
             uint8_t alpha, platform::SRect* rect) override {
        ++calls;
        drawnOrientation = *static_cast<const CQuaternion*>(orientation);
        drawnPosition = *static_cast<const CVector*>(position);
        this->material = material;
        this->alpha = alpha;
        this->rect = rect;
        clipTop = *m_library.GetTop(CTransformLibrary::kStackClip);
        screenTop = *m_library.GetTop(CTransformLibrary::kStackScreen);
        return 1;
    }
    int calls = 0;
    CQuaternion drawnOrientation{0, 0, 0, 0};
    CVector drawnPosition{9, 9, 9};
    const void* material = this;
    uint8_t alpha = 0;
    platform::SRect* rect = nullptr;
    CMatrix4 clipTop, screenTop;

private:
    CTransformLibrary& m_library;
};

TEST_F(SkyDrawTest, WithoutTheDomeNothingIsDrawnAndNothingFails) {
    CSky sky;
    const size_t depth = Library().GetDepth(CTransformLibrary::kStackClip);
    sky.Draw(renderer, {1, 2, 3}, 100);
    sky.SetLighting({0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0});
    EXPECT_EQ(Library().GetDepth(CTransformLibrary::kStackClip), depth);
    EXPECT_EQ(sky.GetFigure(), nullptr);
}

TEST_F(SkyDrawTest, TheDomeIsDrawnWithTheSkyTextureOnItsMatrix) {
    CSky sky;
    ASSERT_NE(sky.GetTexture(), nullptr);
    EXPECT_EQ(sky.GetTexture()->GetTextureName(), "sky00");
    sky.SetZoneSky(1);
    EXPECT_EQ(sky.GetTexture(), textures->GetTexture(CSky::kTextureKind, "Sky01"));

    CSkyObject dome;
    CDomeDrawer drawer(Library());
    dome.SetClientPart(&drawer);
    sky.Set(&dome, nullptr);
    CMatrix4 view;
    view.At(0, 3) = 5;
    Library().ClearStacks();
    Library().PushMatrix(view, CTransformLibrary::kStackClip);
    sky.Draw(renderer, {1, 2, 3}, 0);

    ASSERT_EQ(drawer.calls, 1);
    EXPECT_EQ(drawer.drawnOrientation, CQuaternion{});
    EXPECT_EQ(drawer.drawnPosition, kZeroVector);
    EXPECT_EQ(drawer.material, nullptr);
    EXPECT_EQ(drawer.alpha, 255);
    EXPECT_EQ(drawer.rect, nullptr);
    // Stack 2 carries the view times the dome, stack 1 the dome alone.
    EXPECT_EQ(drawer.clipTop.At(0, 3), 6);
    EXPECT_EQ(drawer.clipTop.At(2, 3), -13);
    EXPECT_EQ(drawer.screenTop.At(0, 3), 1);
    EXPECT_EQ(Library().GetDepth(CTransformLibrary::kStackClip), 1u);
    EXPECT_EQ(Library().GetDepth(CTransformLibrary::kStackScreen), 0u);
    EXPECT_EQ(Library().GetTop(CTransformLibrary::kStackClip)->At(0, 3), 5);

    // A full stack is left holding its own matrices.
    for (size_t i = 1; i < CTransformLibrary::kStackCapacity; ++i)
        Library().PushMatrix(CMatrix4{}, CTransformLibrary::kStackClip);
    sky.Draw(renderer, {1, 2, 3}, 0);
    EXPECT_EQ(Library().GetDepth(CTransformLibrary::kStackClip), CTransformLibrary::kStackCapacity);
    EXPECT_EQ(drawer.calls, 2);
    sky.Set(nullptr, nullptr);
    dome.SetClientPart(nullptr);
}

TEST(Sky, VertexLightingByHeightAndSunFacing) {
    CSkyObject dome;
    // Normals point into the dome (downward); the sun shines from straight above
    // onto them, so the overhead vertex faces it fully.
    MakeDome(dome, {{
                       {50, {0, 0, -1}},      // overhead, facing the sun
                       {1, {0.6f, 0, -0.8f}}, // at the horizon line, partly facing
                       {0.5f, {0, 0, -1}},    // below height 1
                       {20, {0, 0, 1}},       // facing away
                   }});
    CSky sky;
    dome.AddRef();
    sky.Set(&dome, nullptr);
    sky.SetLighting({0, 0, -1}, {0.5f, 0.25f, 1.0f, 9}, {1.0f, 0.5f, 0.2f, 9}, {9, 9, 9, 9});
    const std::vector<uint32_t>& diffuse = dome.GetDiffuse();
    const std::vector<uint32_t>& specular = dome.GetSpecular();
    ASSERT_EQ(diffuse.size(), 4u);
    const uint32_t base = 127u << 16 | 63u << 8 | 255u;

    EXPECT_EQ(diffuse[0], 0xFF000000u | base);
    EXPECT_EQ(specular[0], 0xFFu << 24 | 150u << 16 | 75u << 8 | 30u);

    // Factor √0.8 = 0.894; facing 0.8² = 0.64 of the glint.
    EXPECT_EQ(diffuse[1], 0xFF000000u | base);
    EXPECT_EQ(specular[1], 228u << 24 | 96u << 16 | 48u << 8 | 19u);

    // Below height 1: transparent, no glint.
    EXPECT_EQ(diffuse[2], base);
    EXPECT_EQ(specular[2], 0u);

    // A normal pointing up has no horizon factor either.
    EXPECT_EQ(diffuse[3], base);
    EXPECT_EQ(specular[3], 0u);
    sky.Set(nullptr, nullptr);
}

TEST(Sky, SunFacingAwayGivesBlackGlintWithTheFactorAsAlpha) {
    CSkyObject dome;
    MakeDome(dome, {{{10, {0, 0, -0.25f}}, {10, {0, 0, -1}}, {10, {0, 0, -1}}, {10, {0, 0, -1}}}});
    dome.SetLighting({0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0});
    EXPECT_EQ(dome.GetSpecular()[0], 127u << 24) << "factor √0.25 = 0.5";
    EXPECT_EQ(dome.GetSpecular()[1], 255u << 24);
    EXPECT_EQ(dome.GetHorizonFactors().size(), 4u);

    // The factors are kept until the vertex count changes.
    dome.m_normals[0].z[0] = -1;
    dome.SetLighting({0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0});
    EXPECT_EQ(dome.GetSpecular()[0], 127u << 24);
    dome.m_positions.resize(2);
    dome.m_normals.resize(2);
    dome.SetLighting({0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0});
    EXPECT_EQ(dome.GetHorizonFactors().size(), 8u);
    EXPECT_EQ(dome.GetSpecular()[0], 255u << 24);
}

} // namespace
