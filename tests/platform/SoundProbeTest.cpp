// Opening the sound output on a machine without a sound card: the user sees our one
// line, not the lines ALSA's library prints about every card it cannot find.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/SoundDevice.h"

using namespace platform;

namespace {

class SoundProbeTest : public testing::Test {
protected:
    void SetUp() override {
        void* library = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!library) GTEST_SKIP() << "ALSA's library is not installed";
        ::dlclose(library);
        if (const char* driver = std::getenv("SDL_AUDIODRIVER")) m_savedDriver = driver;
        ::setenv("SDL_AUDIODRIVER", "alsa", 1);
    }
    void TearDown() override {
        if (m_savedDriver.empty())
            ::unsetenv("SDL_AUDIODRIVER");
        else
            ::setenv("SDL_AUDIODRIVER", m_savedDriver.c_str(), 1);
    }
    std::string m_savedDriver;
};

} // namespace

TEST_F(SoundProbeTest, AMissingCardGivesOnlyOurLine) {
    testing::internal::CaptureStderr();
    std::string text;
    {
        CSdlSoundDevice device;
        const bool opened = device.Open(44100, 16);
        std::vector<std::string> names;
        ListSoundDevices(names);
        text = testing::internal::GetCapturedStderr();
        if (opened) GTEST_SKIP() << "this machine has a sound output";
    }
    EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
    EXPECT_NE(text.find("Can't open the sound output"), std::string::npos) << text;
}
