#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "core/WinRegistry.h"
#include "platform/Registry.h"
#include "support/TempDir.h"
#include "world/Settings.h"

namespace {

class SettingsTest : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1); }

    // Writes values straight into the store before a load.
    void Prepare(const std::function<void(CWinRegistry&)>& fill) {
        CWinRegistry registry;
        ASSERT_EQ(registry.Create(kSettingsRegistryKey), 1);
        fill(registry);
    }

    CTempDir m_dir;
};

TEST_F(SettingsTest, EmptyStoreYieldsTheDefaults) {
    CSettings settings;
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, settings));
    EXPECT_TRUE(settings == CSettings());
    EXPECT_EQ(settings.windowWidth, 800);
    EXPECT_EQ(settings.numberOfFrames, -1);
    EXPECT_EQ(settings.masterServerName, "master.zembrith.net");
    EXPECT_EQ(settings.workPath, ".\\");
    EXPECT_EQ(settings.cameraShortcuts[3].pitch, 45.0f);
}

TEST_F(SettingsTest, SaveWritesEveryKeyWithItsType) {
    CSettings settings;
    ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, settings));

    std::vector<CSettingsKeyInfo> keys = ListSettingsKeys();
    ASSERT_EQ(keys.size(), 145u);
    EXPECT_EQ(keys.front().key, "Work path");
    EXPECT_EQ(keys.back().key, "Master Server Name");
    std::map<std::string, size_t> perSection;
    for (const CSettingsKeyInfo& info : keys) {
        ++perSection[info.section];
        platform::HKEY key = 0;
        ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER,
                                         std::string(kSettingsRegistryKey) + "\\" + info.section, &key),
                  platform::ERROR_SUCCESS);
        uint32_t type = 0, size = 0;
        EXPECT_EQ(platform::RegQueryValueEx(key, info.key, &type, {}, &size), platform::ERROR_SUCCESS)
            << info.key;
        switch (info.type) {
        case CSettingsKeyInfo::Integer:
            EXPECT_EQ(type, uint32_t{platform::REG_DWORD}) << info.key;
            break;
        case CSettingsKeyInfo::Float:
            EXPECT_EQ(type, uint32_t{platform::REG_BINARY}) << info.key;
            EXPECT_EQ(size, 4u) << info.key;
            break;
        case CSettingsKeyInfo::String:
            EXPECT_EQ(type, uint32_t{platform::REG_SZ}) << info.key;
            break;
        }
        platform::RegCloseKey(key);
    }
    // "LightingFreq" lives in two sections as two values.
    EXPECT_EQ(perSection.size(), 8u);
    EXPECT_EQ(perSection["Shadow Settings"], 8u);
    EXPECT_EQ(perSection["Terrain Settings"], 12u);

    CWinRegistry registry;
    ASSERT_EQ(registry.Create(kSettingsRegistryKey), 1);
    EXPECT_EQ(registry.GetDWordInt("Shadow Settings", "LightingFreq", 0), 10000);
    EXPECT_EQ(registry.GetDWordInt("Terrain Settings", "LightingFreq", 0), 1000);
    EXPECT_EQ(registry.GetStringInt("General Settings", "VideoResolution", ""), "800x600");
    EXPECT_EQ(registry.GetDWordInt("Game Specific Settings", "Hero Light G", 0), 236);
    EXPECT_EQ(registry.GetBinIntFloat("Camera Settings", "CameraShortcut 0 AxisZ", 0.0f), 1.0f);
}

// Special keys: what a stored value loads as, and what a save writes back.
TEST_F(SettingsTest, SpecialKeys) {
    struct Case {
        const char* name;
        std::function<void(CWinRegistry&)> store;
        std::function<void(const CSettings&)> loaded;
        std::function<void(CWinRegistry&)> saved;
    } cases[] = {
        {"resolution with x",
         [](CWinRegistry& r) { r.SetStringInt("General Settings", "VideoResolution", "1024x768"); },
         [](const CSettings& s) {
             EXPECT_EQ(s.windowWidth, 1024);
             EXPECT_EQ(s.windowHeight, 768);
         },
         [](CWinRegistry& r) {
             EXPECT_EQ(r.GetStringInt("General Settings", "VideoResolution", ""), "1024x768");
         }},
        {"resolution without x",
         [](CWinRegistry& r) { r.SetStringInt("General Settings", "VideoResolution", "1024"); },
         [](const CSettings& s) {
             EXPECT_EQ(s.windowWidth, 800);
             EXPECT_EQ(s.windowHeight, 600);
         },
         nullptr},
        {"resolution starting with x",
         [](CWinRegistry& r) { r.SetStringInt("General Settings", "VideoResolution", "x480"); },
         [](const CSettings& s) {
             EXPECT_EQ(s.windowWidth, 0);
             EXPECT_EQ(s.windowHeight, 480);
         },
         nullptr},
        {"resolution stored as a number",
         [](CWinRegistry& r) { r.SetDWordInt("General Settings", "VideoResolution", 5); },
         [](const CSettings& s) { EXPECT_EQ(s.windowWidth, 800); }, nullptr},
        {"hero light colour",
         [](CWinRegistry& r) { r.SetDWordInt("Game Specific Settings", "Hero Light G", 236); },
         [](const CSettings& s) { EXPECT_NEAR(s.heroLightGreen, 0.92549f, 1e-5f); },
         [](CWinRegistry& r) { EXPECT_EQ(r.GetDWordInt("Game Specific Settings", "Hero Light G", 0), 236); }},
        {"quest light colour and radius",
         [](CWinRegistry& r) {
             r.SetDWordInt("Game Specific Settings", "Quest Light B", 0);
             r.SetDWordInt("Game Specific Settings", "Quest Light Radius", 17);
         },
         [](const CSettings& s) {
             EXPECT_EQ(s.questLightBlue, 0.0f);
             EXPECT_EQ(s.questLightRadius, 17.0f);
         },
         [](CWinRegistry& r) {
             EXPECT_EQ(r.GetDWordInt("Game Specific Settings", "Quest Light B", 9), 0);
             EXPECT_EQ(r.GetDWordInt("Game Specific Settings", "Quest Light Radius", 0), 17);
         }},
        {"joystick", [](CWinRegistry& r) { r.SetDWordInt("General Settings", "Joystick", 1); },
         [](const CSettings& s) { EXPECT_EQ(s.joystick, 1); },
         [](CWinRegistry& r) { EXPECT_EQ(r.GetDWordInt("General Settings", "Joystick", 9), 0); }},
        {"difficulty",
         [](CWinRegistry& r) { r.SetDWordInt("Game Specific Settings", "Difficulty Level", 2); },
         [](const CSettings& s) {
             EXPECT_EQ(s.difficultyLevel, 2);
             EXPECT_EQ(s.spareDifficultyLevel, 2);
         },
         [](CWinRegistry& r) {
             EXPECT_EQ(r.GetDWordInt("Game Specific Settings", "Difficulty Level", 0), 2);
         }},
        {"camera flip", [](CWinRegistry& r) { r.SetDWordInt("Camera Settings", "CameraFlipYAxis", 5); },
         [](const CSettings& s) {
             EXPECT_EQ(s.cameraFlipYFactor, -1.0f);
             EXPECT_EQ(s.cameraFlipXFactor, 1.0f);
         },
         [](CWinRegistry& r) { EXPECT_EQ(r.GetDWordInt("Camera Settings", "CameraFlipYAxis", 0), 1); }},
        {"camera shortcut",
         [](CWinRegistry& r) { r.SetBinIntFloat("Camera Settings", "CameraShortcut 2 Pitch", 10.0f); },
         [](const CSettings& s) {
             EXPECT_EQ(s.cameraShortcuts[2].pitch, 10.0f);
             EXPECT_EQ(s.cameraShortcuts[1].pitch, 45.0f);
             EXPECT_EQ(s.cameraShortcuts[2].distance, 30.0f);
         },
         [](CWinRegistry& r) {
             EXPECT_EQ(r.GetBinIntFloat("Camera Settings", "CameraShortcut 2 Pitch", 0.0f), 10.0f);
         }},
        {"wrong types read as defaults",
         [](CWinRegistry& r) {
             r.SetStringInt("General Settings", "FullScreen", "0");
             r.SetDWordInt("Terrain Settings", "LOD1", 3);
             r.SetDWordInt("Path Settings", "Work path", 1);
             r.SetBinIntFloat("Game Specific Settings", "Hero Light R", 1.0f);
         },
         [](const CSettings& s) {
             EXPECT_EQ(s.fullScreen, 1);
             EXPECT_EQ(s.lod1, 40.0f);
             EXPECT_EQ(s.workPath, ".\\");
             EXPECT_EQ(s.heroLightRed, 255 * CSettings::kColourScale);
         },
         [](CWinRegistry& r) {
             EXPECT_EQ(r.GetDWordInt("General Settings", "FullScreen", 0), 1) << "the save repairs the type";
             EXPECT_EQ(r.GetBinIntFloat("Terrain Settings", "LOD1", 0.0f), 40.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh store of its own.
        CTempDir dir;
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        Prepare(c.store);
        CSettings settings;
        ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, settings));
        c.loaded(settings);
        if (c.saved) {
            ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, settings));
            CWinRegistry registry;
            ASSERT_EQ(registry.Create(kSettingsRegistryKey), 1);
            c.saved(registry);
        }
    }
}

TEST_F(SettingsTest, StoredValuesWinOverCommandLineDefaults) {
    CSettings settings;
    settings.drawingTarget = 3; // as "-devicetarget_3" would set it
    settings.numberOfFrames = 100;
    Prepare([](CWinRegistry& r) { r.SetDWordInt("General Settings", "DrawingTarget", 1); });
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, settings));
    EXPECT_EQ(settings.drawingTarget, 1);
    EXPECT_EQ(settings.numberOfFrames, 100);
}

TEST_F(SettingsTest, SaveThenLoadRoundTrips) {
    CSettings settings;
    settings.workPath = "C:\\Games\\";
    settings.gamma = 1.5f;
    settings.cameraFlipXFactor = -1.0f;
    settings.cameraShortcuts[1].axisY = 0.25f;
    settings.heroLightBlue = 17 * CSettings::kColourScale;
    settings.masterServerName = "";
    ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, settings));
    CSettings loaded;
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, loaded));
    EXPECT_TRUE(loaded == settings);
}

TEST_F(SettingsTest, IniVariantRoundTrips) {
    const std::string file = (m_dir / "settings.ini").string();
    CSettings settings;
    settings.windowWidth = 1280;
    settings.windowHeight = 1024;
    settings.defaultWindForce = 0.75f;
    settings.joystick = 1;
    settings.difficultyLevel = 3;
    ASSERT_TRUE(SaveSettingsToIni(file, settings));
    std::string text = ReadFileBytes(file);
    EXPECT_NE(text.find("VideoResolution=1280x1024"), std::string::npos);
    EXPECT_NE(text.find("DefaultWindForce=0.750000"), std::string::npos);
    CSettings loaded;
    ASSERT_TRUE(LoadSettingsFromIni(file, loaded));
    settings.joystick = 0;
    settings.spareDifficultyLevel = 3;
    EXPECT_TRUE(loaded == settings);
}

// A save that dies half-way must leave the previous settings readable.
TEST_F(SettingsTest, SaveKilledHalfWayKeepsPreviousSettings) {
    CSettings before;
    before.windowWidth = 1600;
    ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, before));
    const std::string file = platform::RegistryFilePath().string();
    const std::string previous = ReadFileBytes(file);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        rlimit limit{static_cast<rlim_t>(previous.size() / 2), static_cast<rlim_t>(previous.size() / 2)};
        setrlimit(RLIMIT_FSIZE, &limit);
        CSettings changed;
        changed.windowWidth = 640;
        SaveSettings(kSettingsRegistryKey, changed);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    EXPECT_EQ(ReadFileBytes(file), previous);
    CSettings loaded;
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, loaded));
    EXPECT_EQ(loaded.windowWidth, 1600);
}

TEST_F(SettingsTest, HalfWrittenTempFileIsIgnored) {
    CSettings before;
    before.audio = 0;
    ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, before));
    const std::string file = platform::RegistryFilePath().string();
    const std::string previous = ReadFileBytes(file);
    WriteFileBytes(file + ".a1b2c3", previous.substr(0, previous.size() / 3));
    CSettings loaded;
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, loaded));
    EXPECT_TRUE(loaded == before);
}

} // namespace
