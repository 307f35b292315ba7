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
