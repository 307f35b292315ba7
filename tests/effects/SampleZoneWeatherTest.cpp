// The sample zone as the command-line start runs it, raining: the server's weather
// reaches the client, which draws the rain as one triangle list a frame on the
// headless device and plays its loop on the null sound device. Prints lie on its ground.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "audio/SoundManager.h"
#include "effects/Prints.h"
#include "effects/PrintsDatabase.h"
#include "effects/Weather.h"
#include "platform/GfxDevice.h"
#include "platform/SoundDevice.h"
#include "render/TLPipeline.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/DrawnZone.h"
#include "support/SampleSounds.h"
#include "support/SampleWeather.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

using namespace platform;

namespace {

class SampleZoneWeatherTest : public testing::Test {
protected:
    void SetUp() override {
        drawn =
            std::make_unique<CDrawnZone>(CDrawnZone::SOptions{.focusCentre = true, .sampleContent = true});
        ASSERT_EQ(drawn->Error(), "");
        for (int step = 0; step < 40; ++step) drawn->Camera().Update(1);
        device = backend.LastDevice() ? backend.LastDevice()->LastDevice3D() : nullptr;
        ASSERT_NE(device, nullptr);
        sounds = drawn->Client().GetSoundManager();
        ASSERT_NE(sounds, nullptr);
        ASSERT_EQ(sounds->Init(nullptr, 1, -1, 44100, 16), 1);
        WriteSampleSounds(drawn->Folder() / "sfx.res");
        ASSERT_EQ(sounds->AddSampleArchive((drawn->Folder() / "sfx.res").string()), 1);
    }
    void TearDown() override {
        drawn.reset();
        GetPrintsDatabase().Clear();
    }

    // Indexed triangle lists of the last frame that list their vertices once each, in order.
    int RainDraws(size_t vertices) const {
        int draws = 0;
        for (const SGfx3DRecord& record : device->Records()) {
            if (record.call != EGfx3DCall::DrawIndexedPrimitive ||
                record.args[0] != static_cast<int64_t>(EPrimitive::TriangleList) ||
                record.args[2] != static_cast<int64_t>(vertices) || record.args[3] != record.args[2])
                continue;
            bool inOrder = true;
            for (size_t i = 0; i < record.indices.size(); ++i) inOrder = inOrder && record.indices[i] == i;
            draws += inOrder ? 1 : 0;
        }
        return draws;
    }

    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CDrawnZone> drawn;
    CHeadlessGfxDevice3D* device = nullptr;
    CSoundManager* sounds = nullptr;
};

TEST_F(SampleZoneWeatherTest, RainIsOneTriangleListAFrameAndItsLoopPlays) {
    CWorldClient& client = drawn->Client();
    CWorldServer* server = client.GetServerWorld();
    ASSERT_NE(server, nullptr);
    server->SetZoneWeather(1);
    server->StartZoneWeather();
    drawn->Run(3);
    CWeather& weather = client.GetWeather();
    ASSERT_EQ(weather.GetPrecipitationKind(), CWeather::kRain);

    for (int frame = 0; frame < 3; ++frame) {
        drawn->Run(10);
        device->ClearRecords();
        ASSERT_TRUE(drawn->Frame());
        ASSERT_GT(weather.GetVertexCount(), 0u) << "drops in view at frame " << frame;
        EXPECT_EQ(weather.GetVertexCount() % 3, 0u);
        EXPECT_EQ(RainDraws(weather.GetVertexCount()), 1) << frame;
    }

    const int voice = sounds->GetPlayingVoice(weather.GetRainSound());
    ASSERT_GE(voice, 0);
    EXPECT_EQ(sounds->GetVoice(voice).name, "nature\\rain\\circle.wav");
    EXPECT_TRUE(sounds->GetVoice(voice).looped);
    EXPECT_EQ(sounds->GetVoice(voice).volume, 100) << "the change of 20 ticks is over";
    // A second and a half of output: the one-second loop is still heard at its end.
    auto& output = dynamic_cast<CNullSoundDevice&>(*sounds->GetDevice());
    output.Advance(44100);
    const std::span<const int16_t> tail = output.Advance(22050);
    int peak = 0;
    for (int16_t sample : tail.last(8820)) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    EXPECT_GT(peak, 100);
}

// A drop is drawn when its three points lie in the view and its first point's transformed
// depth is at least 4, so that no streak crosses the screen right before the eye. Drops
// around the camera that the view depth alone would judge otherwise show the difference.
TEST_F(SampleZoneWeatherTest, RainBeforeTheEyeIsLeftOutByItsTransformedDepth) {
    CWorldClient& client = drawn->Client();
    CWeather& weather = client.GetWeather();
    weather.SetPrecipitation(CWeather::kRain, 0);
    weather.StepTransition(static_cast<float>(client.GetTickCounter()));
    ASSERT_TRUE(drawn->Frame());
    // The frame's view on the clip stack, as the world's drawing puts it there.
    CTransformLibrary* library = drawn->Renderer().GetTransformLibrary();
    ASSERT_NE(library, nullptr);
    CMatrix4 view;
    CTransformLibrary::MakeViewMatrix(view, drawn->Camera());
    ASSERT_TRUE(library->PushMatrix(view, CTransformLibrary::kStackClip));
    const CMatrix4 clip = *library->GetTop(CTransformLibrary::kStackClip);
    const size_t vertices = weather.PrepareFrame(&drawn->Renderer(), drawn->Camera(), 250.5f);
    library->PopMatrix(CTransformLibrary::kStackClip);

    const auto row = [](const CMatrix4& m, int r, const CVector& p) {
        return m.At(r, 0) * p.x + m.At(r, 1) * p.y + m.At(r, 2) * p.z + m.At(r, 3);
    };
    size_t kept = 0, judgedOtherwise = 0;
    for (size_t p = 0; p + 2 < weather.GetPointCount(); p += 3) {
        bool inside = true;
        for (size_t k = p; k < p + 3; ++k) {
            const CVector point = weather.GetPoint(k);
            inside = inside && ComputeClipCode(row(clip, 0, point), row(clip, 1, point), row(clip, 2, point),
                                               row(clip, 3, point)) == 0;
        }
        if (!inside) continue;
        const bool near = row(clip, 2, weather.GetPoint(p)) < 4.0f;
        kept += near ? 0 : 1;
        judgedOtherwise += near != (row(view, 2, weather.GetPoint(p)) < 4.0f) ? 1 : 0;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(vertices, 3 * kept);
    EXPECT_GT(judgedOtherwise, 0u) << "drops whose two depths disagree lie in the view";
}

TEST_F(SampleZoneWeatherTest, APrintLiesOnTheGroundWithinItsTile) {
    ASSERT_TRUE(GetPrintsDatabase().LoadImage(SamplePrintsImage()));
    CWorldClient& client = drawn->Client();
    const CVector at{64, 64, client.GetGroundHeight(64, 64)};
    client.AddBloodPrint(at, 0.5f, 1.0f, 0x00010002u, 0);
    ASSERT_EQ(client.GetBloodPrints().size(), 1u);
    CBloodPrint& stain = *client.GetBloodPrints().front();
    EXPECT_EQ(stain.m_lifeLeft, 600);
    device->ClearRecords();
    ASSERT_TRUE(drawn->Frame());
    ASSERT_EQ(stain.m_built, 1);
    ASSERT_GT(stain.GetMeshBlockCount(), 0u);
    ASSERT_GT(stain.GetMeshIndexCount(), 0u);
    ASSERT_GT(stain.GetMeshTexCoordCount(), 0u);
    for (size_t i = 0; i < stain.GetMeshTexCoordCount(); ++i) {
        const CShadowProjector::STexCoord& t = stain.GetMeshTexCoords()[i];
        EXPECT_GE(t.u, stain.m_tileU - 1e-4f);
        EXPECT_LE(t.u, stain.m_tileU + stain.m_tileWidth + 1e-4f);
        EXPECT_GE(t.v, stain.m_tileV - 1e-4f);
        EXPECT_LE(t.v, stain.m_tileV + stain.m_tileHeight + 1e-4f);
    }
    const SPositionBlock& block = stain.GetMeshPositions()[0];
    EXPECT_NEAR(block.z[0], client.GetGroundHeightWithBridges(block.x[0], block.y[0]) + 0.01f, 0.05f)
        << "just above the ground";
    EXPECT_EQ(stain.m_colour >> 24, 255u) << "alpha 1 until its first tick";
}

} // namespace
