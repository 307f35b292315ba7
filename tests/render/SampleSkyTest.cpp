// The sample data set holds the sky its open zones ask for.
#include <gtest/gtest.h>

#include "core/ResourceArchive.h"
#include "render/MmpPicture.h"
#include "support/SampleDataCopy.h"

using SampleSky = SampleDataTest;

TEST_F(SampleSky, TheSampleTexturesHoldTheOpenZonesSky) {
    CMappedResource textures;
    ASSERT_NE(textures.OpenResource((SampleData() / "res" / "textures.res").string().c_str(), false), 0);
    uint32_t size = 0;
    const uint8_t* sky = textures.GetResource("Sky00.mmp", &size);
    ASSERT_NE(sky, nullptr);
    CMmpPicture picture;
    EXPECT_TRUE(picture.Open({sky, size}, "Sky00.mmp"));
    EXPECT_EQ(picture.GetHeader().width, 64u);
    textures.CloseFile(sky);
}

TEST_F(SampleSky, TheSampleTexturesHoldThePicturesTheEffectsName) {
    CMappedResource textures;
    ASSERT_NE(textures.OpenResource((SampleData() / "res" / "textures.res").string().c_str(), false), 0);
    // The vision fog, and the bolt and glow of plain and demon lightning.
    for (const char* name :
         {"VisionFog.mmp", "Lightning.mmp", "SmtgLight.mmp", "DemonLightning.mmp", "DemonLight.mmp"}) {
        SCOPED_TRACE(name);
        uint32_t size = 0;
        const uint8_t* bytes = textures.GetResource(name, &size);
        ASSERT_NE(bytes, nullptr);
        CMmpPicture picture;
        EXPECT_TRUE(picture.Open({bytes, size}, name));
        textures.CloseFile(bytes);
    }
}
