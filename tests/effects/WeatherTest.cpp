// Rain and snow of a client world without a zone: the change of weather with its
// sound on the null device, and the drops and flakes computed around a camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "audio/SoundManager.h"
#include "effects/Weather.h"
#include "support/ResWriter.h"
#include "support/SampleWeather.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

constexpr size_t kColumns = CWeather::kGridSide * CWeather::kGridSide;

class WeatherTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        ASSERT_EQ(world.Create(), 1);
        // This manager is made after the world's, so the weather plays through it.
        sounds.Create();
        ASSERT_EQ(sounds.Init(nullptr, 1, -1, 44100, 16), 1);
        CResWriter archive;
        archive.Add("nature\\rain\\circle.wav", SampleRainLoop());
        archive.WriteTo(m_dir / "rain.res");
        ASSERT_EQ(sounds.AddSampleArchive((m_dir / "rain.res").string()), 1);
    }
    void TearDown() override {
        world.Destroy();
        sounds.Destroy();
        CWorldFixture::TearDown();
    }

    CWeather& Weather() { return world.GetWeather(); }
    // The rain loop's voice, or null when it does not play.
    const CSoundManager::SSoundVoice* RainVoice() {
        const int32_t id = Weather().GetRainSound();
        const int voice = id == -1 ? -1 : sounds.GetPlayingVoice(id);
        return voice < 0 ? nullptr : &sounds.GetVoice(voice);
    }
    // Rain at full strength, its change finished at tick `at`.
    void SteadyRain(int32_t at) {
        world.SetTickCounter(at);
        Weather().SetPrecipitation(CWeather::kRain, 0);
        Weather().StepTransition(static_cast<float>(at));
        ASSERT_EQ(Weather().GetIntensity(), 64);
    }

    CWorldClient world;
    CSoundManager sounds;
};

TEST_F(WeatherTest, StoppingRainFadesPictureAndSoundAlongTheHalfCosine) {
    SteadyRain(1000);
    ASSERT_NE(RainVoice(), nullptr);
    EXPECT_TRUE(RainVoice()->looped);
    EXPECT_EQ(RainVoice()->volume, 100);
    Weather().SetPrecipitation(CWeather::kNone, 100);

    struct Step {
        int32_t tick;
        int32_t intensity;
        int volume;
        int32_t kind;
    };
    // (1 + cos πt) / 2 at t = 0, 0.25, 0.5, 0.75, 1; past 1 the change finishes.
    for (const Step s : {Step{1000, 64, 100, 1}, Step{1025, 55, 85, 1}, Step{1050, 32, 50, 1},
                         Step{1075, 9, 15, 1}, Step{1100, 0, 0, 1}}) {
        Weather().StepTransition(static_cast<float>(s.tick));
        EXPECT_EQ(Weather().GetIntensity(), s.intensity) << s.tick;
        ASSERT_NE(RainVoice(), nullptr) << s.tick;
        EXPECT_EQ(RainVoice()->volume, s.volume) << s.tick;
        EXPECT_EQ(Weather().GetPrecipitationKind(), s.kind) << s.tick;
    }
    Weather().StepTransition(1101);
    EXPECT_EQ(Weather().GetPrecipitationKind(), CWeather::kNone);
    EXPECT_EQ(Weather().GetRainSound(), -1);
    EXPECT_EQ(Weather().Draw(nullptr), 1) << "nothing falls: nothing to draw";
}

TEST_F(WeatherTest, SnowAfterRainStopsTheSoundAtOnceAndFadesInFromNothing) {
    SteadyRain(0);
    const int32_t rain = Weather().GetRainSound();
    world.SetTickCounter(10);
    Weather().SetPrecipitation(CWeather::kSnow, 40);
    EXPECT_EQ(Weather().GetRainSound(), -1);
    EXPECT_LT(sounds.GetPlayingVoice(rain), 0) << "stopped before the change began";
    Weather().StepTransition(10);
    EXPECT_EQ(Weather().GetPrecipitationKind(), CWeather::kRain) << "the rain stays until the change ends";
    EXPECT_EQ(Weather().GetIntensity(), 0);
    Weather().StepTransition(30);
    EXPECT_EQ(Weather().GetIntensity(), 32);
    Weather().StepTransition(51);
    EXPECT_EQ(Weather().GetPrecipitationKind(), CWeather::kSnow);
    EXPECT_EQ(Weather().GetIntensity(), 64);
}

TEST_F(WeatherTest, RainFromNothingStartsSilentAndIsFullAtTheNextDraw) {
    world.SetTickCounter(7);
    Weather().SetPrecipitation(CWeather::kRain, 0);
    EXPECT_EQ(Weather().GetPrecipitationKind(), CWeather::kRain) << "drawn at once";
    ASSERT_NE(RainVoice(), nullptr);
    EXPECT_EQ(RainVoice()->volume, 0);
    EXPECT_EQ(Weather().Draw(nullptr), 1);
    ASSERT_NE(RainVoice(), nullptr);
    EXPECT_EQ(RainVoice()->volume, 100);

    // Rain again while it rains restarts the loop and fades the picture in anew.
    const int32_t first = Weather().GetRainSound();
    Weather().SetPrecipitation(CWeather::kRain, 20);
    EXPECT_NE(Weather().GetRainSound(), first);
    EXPECT_LT(sounds.GetPlayingVoice(first), 0);
    Weather().StepTransition(7);
    EXPECT_EQ(Weather().GetIntensity(), 0);
}

TEST_F(WeatherTest, DrawAnswersZeroWithoutWorldOrForAnUnknownKind) {
    CWeather unlinked;
    unlinked.SetPrecipitation(CWeather::kRain, 0);
    EXPECT_EQ(unlinked.Draw(nullptr), 0);
    Weather().SetPrecipitation(3, 0);
    EXPECT_EQ(Weather().Draw(nullptr), 0);
    EXPECT_EQ(Weather().BuildPoints({50, 50, 20}, 0), 0u);
}

TEST_F(WeatherTest, IntensityDecidesTheShareOfCyclesWithADrop) {
    const CVector camera{60, 40, 12};
    struct Case {
        int32_t tick; // of a change begun at 0 over 100 ticks
        double lowShare, highShare;
    };
    // (1 − cos πt) / 2 × 64: 0 at the start, 32 halfway, 64 once finished.
    for (const Case c : {Case{0, 0, 0}, Case{50, 0.4, 0.6}, Case{101, 1, 1}}) {
        world.SetTickCounter(0);
        Weather().Reset();
        Weather().SetWorld(&world);
        Weather().SetPrecipitation(CWeather::kRain, 100);
        Weather().StepTransition(static_cast<float>(c.tick));
        const double drops = static_cast<double>(Weather().BuildPoints(camera, 333.5f)) / 3;
        EXPECT_GE(drops / kColumns, c.lowShare) << c.tick;
        EXPECT_LE(drops / kColumns, c.highShare) << c.tick;
    }
}

TEST_F(WeatherTest, DropsStayInTheBandAroundTheCameraNeverBelowTheGround) {
    world.SetTickCounter(0);
    Weather().SetPrecipitation(CWeather::kRain, 0);
    Weather().StepTransition(0);
    Weather().SetWind({1, 0, 0}, 0.3f);
    struct Case {
        float cameraZ, low, high;
    };
    for (const Case c : {Case{10, 0, 40}, Case{100, 70, 130}, Case{-5, 0, 25}}) {
        float low = 0, high = 0;
        CWeather::GetBand(c.cameraZ, low, high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        for (float time : {0.0f, 77.25f, 5000.0f}) {
            const size_t points = Weather().BuildPoints({40, 40, c.cameraZ}, time);
            ASSERT_EQ(points, 3 * kColumns) << "full rain wraps every column's drop into the band";
            float lowest = 1e9f, highest = -1e9f;
            for (size_t p = 0; p < points; ++p) {
                lowest = std::min(lowest, Weather().GetPoint(p).z);
                highest = std::max(highest, Weather().GetPoint(p).z);
            }
            // A drop's height jitters by up to 10 and its streak reaches 1 higher. A band
            // cut at the ground is narrower than the wrap, so drops may lie above it.
            EXPECT_GE(lowest, c.low - 10) << c.cameraZ << " at " << time;
            if (c.high - c.low == 60) {
                EXPECT_LE(highest, c.high + 11) << c.cameraZ << " at " << time;
            }
            if (c.cameraZ == 10) {
                EXPECT_LT(lowest, 0) << "the ground band still reaches down to 0";
            }
        }
    }
}

TEST_F(WeatherTest, SnowOutsideTheBandIsNotDrawnAndFlakesFollowTheirColumns) {
    world.SetTickCounter(0);
    Weather().SetPrecipitation(CWeather::kSnow, 0);
    Weather().StepTransition(0);
    // Flakes are at 40 ± 50 in the middle of their cycle: a camera at 100 sees few.
    const size_t high = Weather().BuildPoints({40, 40, 100}, 100);
    const size_t level = Weather().BuildPoints({40, 40, 40}, 100);
    EXPECT_GT(high, 0u);
    EXPECT_LT(high, level / 2);
    EXPECT_LE(level, kColumns);

    // No state: the same time gives the same flakes, whatever was computed between.
    std::vector<float> first;
    for (size_t p = 0; p < level; ++p) first.push_back(Weather().GetPoint(p).x);
    Weather().BuildPoints({90, 10, 40}, 12345);
    ASSERT_EQ(Weather().BuildPoints({40, 40, 40}, 100), level);
    for (size_t p = 0; p < level; ++p) EXPECT_EQ(Weather().GetPoint(p).x, first[p]);
}

// A flake whose height lies just below 0 wobbles along the first piece of each curve, on
// from where a flake at 0 stands; from -1 down, and from 124 up, the curves move nothing.
TEST(WeatherWobbleTest, FlakesJustBelowHeightZeroWobbleOnFromTheCurvesStart) {
    for (size_t curve = 0; curve < 5; ++curve) {
        SCOPED_TRACE(curve);
        const float start = CWeather::GetWobble(curve, 0);
        ASSERT_NE(start, 0.0f);
        EXPECT_NEAR(CWeather::GetWobble(curve, -0.001f), start, 0.01f) << "no jump at 0";
        EXPECT_NE(CWeather::GetWobble(curve, -0.5f), 0.0f);
        for (float outside : {-1.0f, -1.5f, 124.0f, std::numeric_limits<float>::quiet_NaN()})
            EXPECT_EQ(CWeather::GetWobble(curve, outside), 0.0f) << outside;
        EXPECT_NE(CWeather::GetWobble(curve, 123.5f), 0.0f);
    }
}

TEST_F(WeatherTest, AFrameAllocatesNothingOnceTheBuffersExist) {
    world.SetTickCounter(0);
    Weather().SetPrecipitation(CWeather::kRain, 0);
    Weather().StepTransition(0);
    const void* storage = Weather().GetPointStorage();
    for (float time : {1.0f, 2.0f, 3.0f}) Weather().BuildPoints({40, 40, 20}, time);
    EXPECT_EQ(Weather().GetPointStorage(), storage);
}

} // namespace
