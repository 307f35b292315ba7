#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The registry key, under the current user, that holds the settings.
inline constexpr std::string_view kSettingsRegistryKey = "Software\\Kestrane Interactive\\Zembrith";

// One camera shortcut: a stored view the player jumps back to.
struct CCameraShortcutSetting {
    float distance = 30.0f;
    float axisX = 0.0f;
    float axisY = 0.0f;
    float axisZ = 1.0f;
    float angle = 0.0f;
    float pitch = 45.0f;

    bool operator==(const CCameraShortcutSetting&) const = default;
};

// Every user-adjustable option with its built-in default. One record lives for the
// whole process (GetSettings); it is loaded at start-up, read directly by the
// subsystems, changed in place by the option screens and saved at shutdown.
struct CSettings {
    static constexpr std::string_view kStatisticsSection = "Statistics Output Settings";
    static constexpr std::string_view kGameSection = "Game Specific Settings";
    static constexpr std::string_view kTerrainSection = "Terrain Settings";
    static constexpr std::string_view kGeneralSection = "General Settings";
    static constexpr std::string_view kCameraSection = "Camera Settings";
    static constexpr std::string_view kShadowSection = "Shadow Settings";
    static constexpr std::string_view kPathSection = "Path Settings";
    static constexpr std::string_view kNetworkSection = "Network Settings";

    std::string workPath = ".\\";
    std::string resourcesPath = ".\\res\\";
    std::string cdromPath = ".\\";

    int32_t drawingTarget = 0;
    int32_t windowWidth = 800;
    int32_t windowHeight = 600;
    int32_t colorDepth = 16;
    int32_t zBufferDepth = 16;
    int32_t refreshRate = 0;
    int32_t fullScreen = 1;
    int32_t joystick = 0;
    int32_t video = 0;
    int32_t audio = 1;
    int32_t streamingVolume = 100;
    int32_t effectsVolume = 100;
    int32_t speechVolume = 100;
    int32_t dithering = 0;
    int32_t specular = 0;
    int32_t antialiasing = 0;
    int32_t textureQuality = 1;
    int32_t mipmapping = 0;
    int32_t filtering = 1;
    int32_t perspectiveCorrection = 1;
    int32_t showParticles = 1;
    int32_t fpsIndependentCursor = 1;
    int32_t automaticQuantization = 0;
    int32_t movieCapturingFps = 15;

    float brightness = 0.0f;
    float contrast = 0.0f;
    float gamma = 0.0f;
    int32_t reverseStereo = 0;

    int32_t shadowQuality = 0;
    int32_t heroShadow = 1;
    int32_t unitShadow = 1;
    int32_t buildingShadow = 0;
    int32_t floraShadow = 0;
    int32_t otherShadow = 0;
    int32_t shadowLightingFrequency = 10000;
    int32_t floraSpecialLight = 0;

    float lod1 = 40.0f;
    float lod2 = 75.0f;
    float borderFogDistance = 32.0f;
    int32_t waterWaves = 1;
    int32_t selfShadowing = 0;
    int32_t dynamicLights = 1;
    int32_t terrainLightingFrequency = 1000;
    int32_t shadowingFrequency = 6000;
    int32_t footprints = 1;
    int32_t bloodprints = 1;
    int32_t fireprints = 1;
    int32_t bloodprintsRelight = 0;

    int32_t createOutputInfo = 0;
    int32_t numberOfFrames = -1;

    // +1.0, or -1.0 when the axis is flipped.
    float cameraFlipXFactor = 1.0f;
    float cameraFlipYFactor = 1.0f;
    float cameraMinHeight = 4.0f;
    float cameraMaxHeight = 100.0f;
    float cameraDefaultHeight = 30.0f;
    float cameraDefaultXDeploy = 0.0f;
    float cameraDefaultYDeploy = 0.0f;
    float cameraMinDistanceToCarrier = 4.0f;
    float cameraMaxDistanceToCarrier = 100.0f;
    float cameraMinLimitDistanceToCarrier = 3.0f;
    float cameraMaxLimitDistanceToCarrier = 80.0f;
    float cameraDefaultDistanceToCarrier = 30.0f;
    float cameraBriefingMinDistanceToCarrier = 4.0f;
    float cameraBriefingMaxDistanceToCarrier = 100.0f;
    float cameraBriefingMinLimitDistanceToCarrier = 3.0f;
    float cameraBriefingMaxLimitDistanceToCarrier = 80.0f;
    float cameraBriefingMinPitch = 30.0f;
    float cameraBriefingMaxPitch = 60.0f;
    int32_t cameraBorderScrollArea = 5;
    int32_t cameraFrameSelectionArea = 20;
    float cameraTerrainSensitiveArea = 10.0f;
    float cameraScrollSpeed = 1.0f;
    float cameraScrollPowerMouse = 1.0f;
    float cameraScrollPowerKeyboard = 0.5f;
    float cameraRotateSpeed = 1.0f;
    float cameraRotatePowerMouse = 1.0f;
    float cameraRotatePowerKeyboard = 0.5f;
    float cameraPitchSpeed = 1.0f;
    float cameraPitchPowerMouse = 1.0f;
    float cameraPitchPowerKeyboard = 0.5f;
    float cameraZoomSpeed = 1.0f;
    float cameraZoomPowerMouse = 1.0f;
    float cameraZoomPowerKeyboard = 0.5f;

    std::array<CCameraShortcutSetting, 4> cameraShortcuts{};

    float cameraDefaultMinPitch = 20.0f;
    float cameraDefaultMaxPitch = 80.0f;
    float nearClipDistance = 2.0f;
    float farClipDistance = 100.0f;
    float defaultWindForce = 0.4f;
    int32_t defaultTimeScale = 60;
    int32_t useSoftwareCursors = 1;
    int32_t selectionType = 0;
    float cornerSize = 0.5f;
    int32_t drawVisibleOnly = 1;
    int32_t drawPath = 1;
    int32_t drawFlyingHitPoints = 1;
    int32_t showTutorial = 1;
    int32_t autosave = 1;
    float toolTipTime = 0.5f;
    int32_t switchFilters = 1;

    std::string cd1Label = "ZBCD1";
    std::string cd2Label = "ZBCD2";
    std::string cd3Label = "ZBCD3";
    std::string fontCharSet = "english";
    int32_t keyboardLayout = 1033;
    float objectsLightingCoefficient = 1.0f;

    // Colours are 0..1 here and 0..255 in the store.
    float heroLightRed = 255 * kColourScale;
    float heroLightGreen = 236 * kColourScale;
    float heroLightBlue = 170 * kColourScale;
    float heroLightRadius = 10.0f;
    float questLightRed = 200 * kColourScale;
    float questLightGreen = 255 * kColourScale;
    float questLightBlue = 255 * kColourScale;
    float questLightRadius = 10.0f;

    int32_t spareDifficultyLevel = 0;
    int32_t difficultyLevel = 0;
    std::string defaultMapName = "none";
    std::string defaultStreamingSound = "none";
    float nightFogStartDistance = 50.0f;
    float dayFogStartDistance = 90.0f;
    std::string masterServerName = "master.zembrith.net";
    // Sent in the login record; the server does not check it.
    std::string loginPassword = "Plain blue kite";
    // The console's unlock word in its masked form (MaskConsoleWord of "lanternkey");
    // empty leaves the privileged console commands locked.
    std::string consoleWord = "363b342e3f2834313f23";

    bool operator==(const CSettings&) const = default;

    // The single-precision 1/255 that turns stored colour bytes into the record's values.
    static constexpr float kColourScale = 0.003921569f;
};

// The process-wide settings record.
CSettings& GetSettings();

// Reads every key from the registry key's section subkeys, each with the record's
// current value as its default; false when the key cannot be opened (the record
// then keeps its values).
[[nodiscard]] bool LoadSettings(std::string_view registryKey = kSettingsRegistryKey,
                                CSettings& settings = GetSettings());
// Writes every key; false when a value or the store could not be written.
[[nodiscard]] bool SaveSettings(std::string_view registryKey = kSettingsRegistryKey,
                                const CSettings& settings = GetSettings());
// The same keys in an INI file.
[[nodiscard]] bool LoadSettingsFromIni(std::string_view fileName, CSettings& settings = GetSettings());
[[nodiscard]] bool SaveSettingsToIni(std::string_view fileName, const CSettings& settings = GetSettings());

// Every stored key in the order of reading and writing, with its storage type.
struct CSettingsKeyInfo {
    enum EType { Integer, Float, String };
    std::string section;
    std::string key;
    EType type;
};
std::vector<CSettingsKeyInfo> ListSettingsKeys();
