// The sample data set holds the sky its open zones ask for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ResourceArchive.h"
#include "render/MmpPicture.h"
#include "support/SampleDataCopy.h"
#include "support/TempDir.h"

TEST(SampleSky, TheSampleTexturesHoldTheOpenZonesSky) {
    const std::filesystem::path tests = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path tool = tests.parent_path() / "make_sample_data";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the sample data tool is not built";
    CTempDir dir;
    const std::string error = CopySampleData(tool, dir / "data");
    ASSERT_TRUE(error.empty()) << error;
    CMappedResource textures;
    ASSERT_NE(textures.OpenResource((dir / "data" / "res" / "textures.res").string().c_str(), false), 0);
    uint32_t size = 0;
    const uint8_t* sky = textures.GetResource("Sky00.mmp", &size);
    ASSERT_NE(sky, nullptr);
    CMmpPicture picture;
    EXPECT_TRUE(picture.Open({sky, size}, "Sky00.mmp"));
    EXPECT_EQ(picture.GetHeader().width, 64u);
    textures.CloseFile(sky);
}
