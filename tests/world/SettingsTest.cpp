/*
 * Checks how settings travel between CSettings and their two stores, the registry kept in a file
 * and an ini file. The fixture points the configuration directory at a temporary one, after which
 * a test fills the store or saves settings, loads them again and compares. A handwritten table of
 * keys is held against what a save really stores and against the code's own list. The later tests
 * look at the file itself: they fork a child whose file-size limit breaks its save, and the parent
 * then checks that the old file is intact. That order matters, since the parent needs a good save
 * and a copy of its bytes before it forks.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "core/WinRegistry.h"
#include "platform/DebugOutput.h"
#include "platform/Registry.h"
#include "support/TempDir.h"

namespace {

// Keeps the tests away from the user's own settings. GoogleTest builds a new fixture object for
// each test, so each one starts with its own directory and an empty store.
class SettingsTest : public testing::Test {
protected:
    // The last argument, 1, replaces a value already in the environment. The variable stays set
    // after the test, until the next SetUp replaces it.
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1); }

    // Writes values straight into the store before a load.
    void Prepare(const std::function<void(CWinRegistry&)>& fill) {
        CWinRegistry registry;
        // A failed assertion returns from Prepare only. The calling test runs on and meets a store
        // that was never filled.
        ASSERT_EQ(registry.Create(kSettingsRegistryKey), 1);
        fill(registry);
    }

    CTempDir m_dir;
};

TEST_F(SettingsTest, EmptyStoreYieldsTheDefaults) {
    CSettings settings;
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, settings));
    // The comparison shows that loading an empty store changes nothing. The literal values below
    // pin the defaults themselves, which comparing two default objects cannot do.
    EXPECT_TRUE(settings == CSettings());
    EXPECT_EQ(settings.windowWidth, 800);
    EXPECT_EQ(settings.numberOfFrames, -1);
    EXPECT_EQ(settings.masterServerName, "master.zembrith.net");
    EXPECT_EQ(settings.workPath, ".\\");
    EXPECT_EQ(settings.cameraShortcuts[3].pitch, 45.0f);
}

// Every stored key as the settings tables list them, section by section in the order of
// writing; written out here so that a misspelt or missing key in the code shows.
struct CExpectedKey {
    const char* section;
    const char* key;
    uint32_t type;
};
// The registry has no type for floating point, so floats are kept as binary values, four bytes
// long as the save test checks.
constexpr uint32_t kInt = platform::REG_DWORD, kFloat = platform::REG_BINARY, kText = platform::REG_SZ;
constexpr const char* kPath = "Path Settings";
constexpr const char* kGeneral = "General Settings";
constexpr const char* kShadow = "Shadow Settings";
constexpr const char* kTerrain = "Terrain Settings";
constexpr const char* kStatistics = "Statistics Output Settings";
constexpr const char* kCamera = "Camera Settings";
constexpr const char* kGame = "Game Specific Settings";
constexpr const char* kNetwork = "Network Settings";
// The test compares whole lists, so a setting added to the code needs its row here at the same
// place in the writing order. Section and key must match the stored spelling, including case.
const CExpectedKey kExpectedKeys[] = {
    {kPath, "Work path", kText},
    {kPath, "Resources path", kText},
    {kPath, "CD-ROM Path", kText},
    {kGeneral, "DrawingTarget", kInt},
    {kGeneral, "VideoResolution", kText},
    {kGeneral, "VideoColorDepthInBits", kInt},
    {kGeneral, "VideoZBufferDepthInBits", kInt},
    {kGeneral, "VideoRefreshRate", kInt},
    {kGeneral, "FullScreen", kInt},
    {kGeneral, "Joystick", kInt},
    {kGeneral, "Video", kInt},
    {kGeneral, "Audio", kInt},
    {kGeneral, "AudioStreaming", kInt},
    {kGeneral, "AudioSFX", kInt},
    {kGeneral, "AudioSpeech", kInt},
    {kGeneral, "Antialiasing", kInt},
    {kGeneral, "Dithering", kInt},
    {kGeneral, "Specular", kInt},
    {kGeneral, "TextureQuality", kInt},
    {kGeneral, "Mipmapping", kInt},
    {kGeneral, "Filtering", kInt},
    {kGeneral, "PerspectiveCorrection", kInt},
    {kGeneral, "ShowParticles", kInt},
    {kGeneral, "FPSIndependentCursor", kInt},
    {kGeneral, "AutomaticQuantization", kInt},
    {kGeneral, "MovieCapturingFPS", kInt},
    {kGeneral, "Brightness", kFloat},
    {kGeneral, "Contrast", kFloat},
    {kGeneral, "Gamma", kFloat},
    {kGeneral, "Reverse Stereo", kInt},
    {kShadow, "ShadowQuality", kInt},
    {kShadow, "HeroShadow", kInt},
    {kShadow, "UnitShadow", kInt},
    {kShadow, "BuildingShadow", kInt},
    {kShadow, "FloraShadow", kInt},
    {kShadow, "OtherShadow", kInt},
    {kShadow, "LightingFreq", kInt},
    {kShadow, "FloraSpecialLight", kInt},
    {kTerrain, "LOD1", kFloat},
    {kTerrain, "LOD2", kFloat},
    {kTerrain, "BorderFogDistance", kFloat},
    {kTerrain, "EnableWaterWaves", kInt},
    {kTerrain, "EnableDynamicLights", kInt},
    {kTerrain, "EnableSelfShadowing", kInt},
    {kTerrain, "LightingFreq", kInt},
    {kTerrain, "ShadowingFreq", kInt},
    {kTerrain, "EnableFootprints", kInt},
    {kTerrain, "EnableBloodprints", kInt},
    {kTerrain, "EnableFireprints", kInt},
    {kTerrain, "EnableBloodprintsRelight", kInt},
    {kStatistics, "CreateOutputInfo", kInt},
    {kStatistics, "NumberOfFrames", kInt},
    {kCamera, "CameraFlipXAxis", kInt},
    {kCamera, "CameraFlipYAxis", kInt},
    {kCamera, "CameraMinHeight", kFloat},
    {kCamera, "CameraMaxHeight", kFloat},
    {kCamera, "CameraDefaultHeight", kFloat},
    {kCamera, "CameraDefaultXDeploy", kFloat},
    {kCamera, "CameraDefaultYDeploy", kFloat},
    {kCamera, "CameraMinDistanceToCarrier", kFloat},
    {kCamera, "CameraMaxDistanceToCarrier", kFloat},
    {kCamera, "CameraMinLimitDistanceToCarrier", kFloat},
    {kCamera, "CameraMaxLimitDistanceToCarrier", kFloat},
    {kCamera, "CameraDefaultDistanceToCarrier", kFloat},
    {kCamera, "NearClipDistance", kFloat},
    {kCamera, "FarClipDistance", kFloat},
    {kCamera, "CameraDefaultMinPitch", kFloat},
    {kCamera, "CameraDefaultMaxPitch", kFloat},
    {kCamera, "CameraBriefingMinDistanceToCarrier", kFloat},
    {kCamera, "CameraBriefingMaxDistanceToCarrier", kFloat},
    {kCamera, "CameraBriefingMinLimitDistanceToCarrier", kFloat},
    {kCamera, "CameraBriefingMaxLimitDistanceToCarrier", kFloat},
    {kCamera, "CameraBriefingMinPitch", kFloat},
    {kCamera, "CameraBriefingMaxPitch", kFloat},
    {kCamera, "CameraBorderScrollArea", kInt},
    {kCamera, "CameraFrameSelectionSensetiveArea", kInt},
    {kCamera, "CameraTerrainSensetiveArea", kFloat},
    {kCamera, "CameraDefaultScrollSpeed", kFloat},
    {kCamera, "CameraDefaultScrollPowerMouse", kFloat},
    {kCamera, "CameraDefaultScrollPowerKeyboard", kFloat},
    {kCamera, "CameraDefaultRotateSpeed", kFloat},
    {kCamera, "CameraDefaultRotatePowerMouse", kFloat},
    {kCamera, "CameraDefaultRotatePowerKeyboard", kFloat},
    {kCamera, "CameraDefaultPitchSpeed", kFloat},
    {kCamera, "CameraDefaultPitchPowerMouse", kFloat},
    {kCamera, "CameraDefaultPitchPowerKeyboard", kFloat},
    {kCamera, "CameraDefaultZoomSpeed", kFloat},
    {kCamera, "CameraDefaultZoomPowerMouse", kFloat},
    {kCamera, "CameraDefaultZoomPowerKeyboard", kFloat},
    {kCamera, "CameraShortcut 0 AxisX", kFloat},
    {kCamera, "CameraShortcut 0 AxisY", kFloat},
    {kCamera, "CameraShortcut 0 AxisZ", kFloat},
    {kCamera, "CameraShortcut 0 Angle", kFloat},
    {kCamera, "CameraShortcut 0 Distance", kFloat},
    {kCamera, "CameraShortcut 0 Pitch", kFloat},
    {kCamera, "CameraShortcut 1 AxisX", kFloat},
    {kCamera, "CameraShortcut 1 AxisY", kFloat},
    {kCamera, "CameraShortcut 1 AxisZ", kFloat},
    {kCamera, "CameraShortcut 1 Angle", kFloat},
    {kCamera, "CameraShortcut 1 Distance", kFloat},
    {kCamera, "CameraShortcut 1 Pitch", kFloat},
    {kCamera, "CameraShortcut 2 AxisX", kFloat},
    {kCamera, "CameraShortcut 2 AxisY", kFloat},
    {kCamera, "CameraShortcut 2 AxisZ", kFloat},
    {kCamera, "CameraShortcut 2 Angle", kFloat},
    {kCamera, "CameraShortcut 2 Distance", kFloat},
    {kCamera, "CameraShortcut 2 Pitch", kFloat},
    {kCamera, "CameraShortcut 3 AxisX", kFloat},
    {kCamera, "CameraShortcut 3 AxisY", kFloat},
    {kCamera, "CameraShortcut 3 AxisZ", kFloat},
    {kCamera, "CameraShortcut 3 Angle", kFloat},
    {kCamera, "CameraShortcut 3 Distance", kFloat},
    {kCamera, "CameraShortcut 3 Pitch", kFloat},
    {kGame, "DefaultWindForce", kFloat},
    {kGame, "DefaultTimeScale", kInt},
    {kGame, "UseSWCursors", kInt},
    {kGame, "SelectionType", kInt},
    {kGame, "CornerSize", kFloat},
    {kGame, "DrawVisibleOnly", kInt},
    {kGame, "DrawPath", kInt},
    {kGame, "DrawFlyingHP", kInt},
    {kGame, "ShowTutorial", kInt},
    {kGame, "Autosave", kInt},
    {kGame, "ToolTip Time", kFloat},
    {kGame, "SwitchFilters", kInt},
    {kGame, "CD1 Label", kText},
    {kGame, "CD2 Label", kText},
    {kGame, "CD3 Label", kText},
    {kGame, "Font CharSet", kText},
    {kGame, "Keyboard Layout", kInt},
    {kGame, "ObjectsLightingCoeff", kFloat},
    {kGame, "Hero Light R", kInt},
    {kGame, "Hero Light G", kInt},
    {kGame, "Hero Light B", kInt},
    {kGame, "Hero Light Radius", kInt},
    {kGame, "Quest Light R", kInt},
    {kGame, "Quest Light G", kInt},
    {kGame, "Quest Light B", kInt},
    {kGame, "Quest Light Radius", kInt},
    {kGame, "Difficulty Level", kInt},
    {kGame, "DefaultMapName", kText},
    {kGame, "DefaultStreamingSound", kText},
    {kGame, "FogNightStartDistance", kFloat},
    {kGame, "FogDayStartDistance", kFloat},
    {kGame, "Console Word", kText},
    {kNetwork, "Master Server Name", kText},
    {kNetwork, "Login Password", kText},
};

TEST_F(SettingsTest, SaveWritesEveryKeyWithItsType) {
    CSettings settings;
    ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, settings));

    // What the store holds, read back section by section with the names as stored
    // (names ignore case when looked up, so a lookup alone would hide a wrong case).
    std::vector<std::string> expected, stored;
    // Each key becomes one string of section, name and type number. A single comparison of the
    // vectors then covers spelling, type and order as well as missing or surplus keys.
    for (const CExpectedKey& key : kExpectedKeys)
        expected.push_back(std::string(key.section) + " / " + key.key + " / " + std::to_string(key.type));
    platform::HKEY base = 0;
    ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kSettingsRegistryKey, &base),
              platform::ERROR_SUCCESS);
    std::string section, name;
    // Both loops count an index up until the call stops succeeding. Sections and values have to
    // come back in the order they were written, or the comparison after the loops fails.
    for (uint32_t s = 0; platform::RegEnumKeyEx(base, s, &section) == platform::ERROR_SUCCESS; ++s) {
        platform::HKEY key = 0;
        ASSERT_EQ(platform::RegOpenKeyEx(base, section, &key), platform::ERROR_SUCCESS);
        uint32_t type = 0;
        for (uint32_t v = 0; platform::RegEnumValue(key, v, &name, &type) == platform::ERROR_SUCCESS; ++v) {
            stored.push_back(section + " / " + name + " / " + std::to_string(type));
            uint32_t size = 0;
            // The empty buffer asks for the size alone, without reading the data. Integers and
            // floats must both take four bytes; the length of a text is left open.
            ASSERT_EQ(platform::RegQueryValueEx(key, name, nullptr, {}, &size), platform::ERROR_SUCCESS);
            if (type != kText) {
                EXPECT_EQ(size, 4u) << name;
            }
        }
        platform::RegCloseKey(key);
    }
    platform::RegCloseKey(base);
    EXPECT_EQ(stored, expected);

    // The code's own list of keys says the same.
    std::vector<std::string> listed;
    // Indexed by info.type, so the order must match its numbering: 0 for integer, 1 for float, 2
    // for text. A further type would need an entry here, or the lookup would run past the end of
    // the array.
    const uint32_t storageType[] = {kInt, kFloat, kText};
    for (const CSettingsKeyInfo& info : ListSettingsKeys())
        listed.push_back(info.section + " / " + info.key + " / " + std::to_string(storageType[info.type]));
    EXPECT_EQ(listed, expected);

    // "LightingFreq" lives in two sections as two values.
    CWinRegistry registry;
    ASSERT_EQ(registry.Create(kSettingsRegistryKey), 1);
    // The fallback passed to each of these reads differs from the expected value, so a missing key
    // fails the check instead of passing by accident. Different numbers for the two sections also
    // show that neither value overwrites the other.
    EXPECT_EQ(registry.GetDWordInt("Shadow Settings", "LightingFreq", 0), 10000);
    EXPECT_EQ(registry.GetDWordInt("Terrain Settings", "LightingFreq", 0), 1000);
    EXPECT_EQ(registry.GetStringInt("General Settings", "VideoResolution", ""), "800x600");
    EXPECT_EQ(registry.GetDWordInt("Game Specific Settings", "Hero Light G", 0), 236);
    EXPECT_EQ(registry.GetBinIntFloat("Camera Settings", "CameraShortcut 0 AxisZ", 0.0f), 1.0f);
}

// Special keys: what a stored value loads as, and what a save writes back.
TEST_F(SettingsTest, SpecialKeys) {
    // One row fills the store, checks what a load makes of it, and then checks what saving those
    // loaded settings writes back.
    struct Case {
        const char* name;
        std::function<void(CWinRegistry&)> store;
        std::function<void(const CSettings&)> loaded;
        // Null where a row has nothing to check after a save; the loop then leaves out the save as
        // well, since calling an empty function would throw.
        std::function<void(CWinRegistry&)> saved;
    } cases[] = {
        {"resolution with x",
         [](CWinRegistry& r) { r.SetStringInt("General Settings", "VideoResolution", "1024x768"); },
         [](const CSettings& s) {
             EXPECT_EQ(s.windowWidth, 1024);
             EXPECT_EQ(s.windowHeight, 768);
         },
         [](CWinRegistry& r) {
             // Width and height are two fields in memory but one text in the store, so the save
             // has to join them again.
             EXPECT_EQ(r.GetStringInt("General Settings", "VideoResolution", ""), "1024x768");
         }},
        {"resolution without x",
         [](CWinRegistry& r) { r.SetStringInt("General Settings", "VideoResolution", "1024"); },
         [](const CSettings& s) {
             // Without an x the whole text is rejected. The width stays 800 and does not take the
             // 1024.
             EXPECT_EQ(s.windowWidth, 800);
             EXPECT_EQ(s.windowHeight, 600);
         },
         nullptr},
        {"resolution starting with x",
         [](CWinRegistry& r) { r.SetStringInt("General Settings", "VideoResolution", "x480"); },
         [](const CSettings& s) {
             // Here the x is found, so the text is split even though nothing stands before it. The
             // missing width reads as 0 and does not fall back to 800.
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
             // A colour is stored as 0 to 255 and loaded as a fraction, as in the row above, where
             // 236 / 255 gives 0.92549. The radius is not scaled: 17 loads as 17.0.
             EXPECT_EQ(s.questLightBlue, 0.0f);
             EXPECT_EQ(s.questLightRadius, 17.0f);
         },
         [](CWinRegistry& r) {
             // The fallback is 9 so that a missing key cannot pass for a stored 0.
             EXPECT_EQ(r.GetDWordInt("Game Specific Settings", "Quest Light B", 9), 0);
             EXPECT_EQ(r.GetDWordInt("Game Specific Settings", "Quest Light Radius", 0), 17);
         }},
        {"joystick", [](CWinRegistry& r) { r.SetDWordInt("General Settings", "Joystick", 1); },
         [](const CSettings& s) { EXPECT_EQ(s.joystick, 1); },
         [](CWinRegistry& r) { EXPECT_EQ(r.GetDWordInt("General Settings", "Joystick", 9), 0); }},
        {"difficulty",
         [](CWinRegistry& r) { r.SetDWordInt("Game Specific Settings", "Difficulty Level", 2); },
         [](const CSettings& s) {
             // The one stored value fills both fields, which the ini round trip further down has
             // to allow for.
             EXPECT_EQ(s.difficultyLevel, 2);
             EXPECT_EQ(s.spareDifficultyLevel, 2);
         },
         [](CWinRegistry& r) {
             EXPECT_EQ(r.GetDWordInt("Game Specific Settings", "Difficulty Level", 0), 2);
         }},
        {"camera flip", [](CWinRegistry& r) { r.SetDWordInt("Camera Settings", "CameraFlipYAxis", 5); },
         [](const CSettings& s) {
             // The stored 5 loads as the factor -1, and the absent X key leaves 1. The factor
             // keeps no trace of the 5, so the save writes a plain 1.
             EXPECT_EQ(s.cameraFlipYFactor, -1.0f);
             EXPECT_EQ(s.cameraFlipXFactor, 1.0f);
         },
         [](CWinRegistry& r) { EXPECT_EQ(r.GetDWordInt("Camera Settings", "CameraFlipYAxis", 0), 1); }},
        {"camera shortcut",
         [](CWinRegistry& r) { r.SetBinIntFloat("Camera Settings", "CameraShortcut 2 Pitch", 10.0f); },
         [](const CSettings& s) {
             // Only the pitch of shortcut 2 was stored, so its distance and the pitch of shortcut
             // 1 must keep their defaults.
             EXPECT_EQ(s.cameraShortcuts[2].pitch, 10.0f);
             EXPECT_EQ(s.cameraShortcuts[1].pitch, 45.0f);
             EXPECT_EQ(s.cameraShortcuts[2].distance, 30.0f);
         },
         [](CWinRegistry& r) {
             EXPECT_EQ(r.GetBinIntFloat("Camera Settings", "CameraShortcut 2 Pitch", 0.0f), 10.0f);
         }},
        {"wrong types read as defaults",
         [](CWinRegistry& r) {
             // All four values exist, but under a type the key does not use. The load must take
             // the default instead of converting: the text "0" does not switch FullScreen off, and
             // the number 3 does not become LOD1.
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
        // Has to come before Prepare, which opens the store that the variable points to.
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        Prepare(c.store);
        CSettings settings;
        ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, settings));
        c.loaded(settings);
        // The save goes to the same store the row was loaded from, so the check sees the result of
        // a complete load and save.
        if (c.saved) {
            ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, settings));
            CWinRegistry registry;
            ASSERT_EQ(registry.Create(kSettingsRegistryKey), 1);
            c.saved(registry);
        }
    }
}

// A load overwrites only what the store holds. DrawingTarget is stored as 1, so the 3 is lost;
// NumberOfFrames is not stored, so 100 stays and does not go back to -1. Values set before the
// load therefore act as its defaults.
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
    // A whole multiple of the scale, because colours are stored as whole numbers. A value between
    // two steps would not come back equal.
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
    // Floats are written to the ini file with six decimals. 0.75 survives that exactly, which the
    // comparison at the end relies on.
    EXPECT_NE(text.find("DefaultWindForce=0.750000"), std::string::npos);
    CSettings loaded;
    ASSERT_TRUE(LoadSettingsFromIni(file, loaded));
    // Two fields do not come back as they were saved: the joystick's 1 returns as 0, and the load
    // copies the difficulty, 3, into the spare field. The expected settings are adjusted to that
    // before the comparison.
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
    // These bytes serve twice: their number sets the child's file-size limit, and their content is
    // what the file must still hold afterwards.
    const std::string previous = ReadFileBytes(file);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ dumps core by default; a core limit of 0 keeps the killed child from leaving
        // such a file.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Half the size of the present file, so a save of about the same length crosses the limit
        // midway and the signal ends the child. With a file of 6000 bytes the limit would be 3000.
        rlimit limit{static_cast<rlim_t>(previous.size() / 2), static_cast<rlim_t>(previous.size() / 2)};
        setrlimit(RLIMIT_FSIZE, &limit);
        CSettings changed;
        changed.windowWidth = 640;
        (void)SaveSettings(kSettingsRegistryKey, changed); // the parent checks what was written
        // Reached only if the save outlived the limit, in which case the parent fails on the
        // missing signal. _exit skips the exit handlers inherited from the parent, and the
        // fixture's destructor does not run in the child.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Makes sure that the size limit ended the child. If it had stopped for another reason, an
    // unchanged file would prove nothing about an interrupted save.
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
    // Leaves a file beside the real one, with the same name plus a suffix and only the first third
    // of its content. The load must go by the exact name and not pick this one up.
    WriteFileBytes(file + ".a1b2c3", previous.substr(0, previous.size() / 3));
    CSettings loaded;
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, loaded));
    EXPECT_TRUE(loaded == before);
}

// A save that fails keeps the old file and says so on standard error, where a normal
// run (no -debug, no sink) shows it. The child's file-size limit, with its signal
// ignored, makes the write fail as a full disk would.
TEST_F(SettingsTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    CSettings before;
    before.windowWidth = 1600;
    ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, before));
    const std::string file = platform::RegistryFilePath().string();
    const std::string previous = ReadFileBytes(file);

    int pipeEnds[2];
    // Created before the fork so that both processes hold its ends; it carries the child's
    // standard error to the parent.
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], STDERR_FILENO);
        platform::SetDebugSink(nullptr);
        platform::SetVerboseDiagnostics(false);
        // With the signal ignored the child lives on: the write fails with EFBIG, and SaveSettings
        // gets the chance to report it and return false.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // Read first so that the hard limit stays as it was; only the soft limit is lowered.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = previous.size() / 2;
        setrlimit(RLIMIT_FSIZE, &limit);
        CSettings changed;
        changed.windowWidth = 640;
        // The exit status carries the result to the parent: 0 for a save that worked, 1 for one
        // that failed.
        _exit(SaveSettings(kSettingsRegistryKey, changed) ? 0 : 1);
    }
    // The parent must close its own copy of the write end. Otherwise read would never see the end
    // of the stream, and the loop below would wait forever.
    close(pipeEnds[1]);
    std::string printed;
    char buffer[4096];
    // The pipe is drained before waitpid. The other way round, a child with much to print could
    // block on a full pipe while the parent waits for it to exit.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) printed.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "SaveSettings reports the failure";
    // Two messages are expected, one from the registry with the cause and one from the settings
    // about the outcome. The text for EFBIG shows that the size limit is what stopped the write.
    EXPECT_NE(printed.find("Registry: cannot write " + file + ": " + std::strerror(EFBIG)), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Settings: not saved, " + file + " keeps the settings it had"), std::string::npos)
        << printed;

    EXPECT_EQ(ReadFileBytes(file), previous);
    CSettings loaded;
    ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, loaded));
    EXPECT_EQ(loaded.windowWidth, 1600);
}

// The user's own permissions on the settings file outlive a save that rewrites it.
TEST_F(SettingsTest, ARewrittenSettingsFileKeepsItsMode) {
    CSettings settings;
    ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, settings));
    const std::string file = platform::RegistryFilePath().string();
    // Rises with every save, from 701 to 704, so a load that finds the current number proves that
    // this very save reached the file.
    int width = 700;
    // 0444 has no write permission, yet the save must succeed. 0664 has a group write bit that a
    // usual umask of 022 would take from a newly created file, so a replacement file would need
    // its mode set explicitly.
    for (const mode_t mode : {0444, 0640, 0600, 0664}) {
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        settings.windowWidth = ++width;
        ASSERT_TRUE(SaveSettings(kSettingsRegistryKey, settings)) << std::oct << mode;
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        // st_mode also holds the kind of file; the mask 07777 leaves the permission bits together
        // with the set-id and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
        CSettings loaded;
        ASSERT_TRUE(LoadSettings(kSettingsRegistryKey, loaded));
        EXPECT_EQ(loaded.windowWidth, width) << "the file was rewritten";
    }
}

} // namespace
