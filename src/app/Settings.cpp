/*
 * Moves the settings record between memory and a registry key or an INI file, and lists the stored
 * keys. One template walks through the keys in a fixed order and hands each field to a visitor, so
 * loading, saving and listing share the same names. The loading and saving visitors turn fields
 * into plain integers, floats and texts and pass them to a store interface with a registry and an
 * INI version behind it. Loading offers the field's present value as default for nearly all keys,
 * so the record should hold usable values beforehand.
 */
#include "app/Settings.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "core/IniFile.h"
#include "core/Strings.h"
#include "core/WinRegistry.h"
#include "platform/DebugOutput.h"

namespace {

using Section = std::string_view;
using Key = std::string_view;

// Every key in the order of reading and writing. The visitor receives the record's
// fields (const when saving) through one call per key kind:
//   Int, Float, String: plain values;
//   Resolution: "%dx%d" text of width and height;
//   Joystick: read with default 0, always written as 0;
//   Flip: an integer flag stored for a +1/-1 factor;
//   Colour: an integer 0..255 stored for a 0..1 colour;
//   Radius: an integer stored for a float;
//   Difficulty: read into both difficulty fields, written from the first.
template <class Record, class Visitor> void VisitSettings(Record& s, Visitor& v) {
    // The key texts are the names under which the values lie in the store, so changing one, even
    // in spelling or spaces, cuts it off from values saved earlier. A new setting needs one line
    // here to be loaded, saved and listed.
    v.String(CSettings::kPathSection, "Work path", s.workPath);
    v.String(CSettings::kPathSection, "Resources path", s.resourcesPath);
    v.String(CSettings::kPathSection, "CD-ROM Path", s.cdromPath);

    constexpr Section general = CSettings::kGeneralSection;
    v.Int(general, "DrawingTarget", s.drawingTarget);
    v.Resolution(general, "VideoResolution", s.windowWidth, s.windowHeight);
    v.Int(general, "VideoColorDepthInBits", s.colorDepth);
    v.Int(general, "VideoZBufferDepthInBits", s.zBufferDepth);
    v.Int(general, "VideoRefreshRate", s.refreshRate);
    v.Int(general, "FullScreen", s.fullScreen);
    v.Joystick(general, "Joystick", s.joystick);
    v.Int(general, "Video", s.video);
    v.Int(general, "Audio", s.audio);
    v.Int(general, "AudioStreaming", s.streamingVolume);
    v.Int(general, "AudioSFX", s.effectsVolume);
    v.Int(general, "AudioSpeech", s.speechVolume);
    v.Int(general, "Antialiasing", s.antialiasing);
    v.Int(general, "Dithering", s.dithering);
    v.Int(general, "Specular", s.specular);
    v.Int(general, "TextureQuality", s.textureQuality);
    v.Int(general, "Mipmapping", s.mipmapping);
    v.Int(general, "Filtering", s.filtering);
    v.Int(general, "PerspectiveCorrection", s.perspectiveCorrection);
    v.Int(general, "ShowParticles", s.showParticles);
    v.Int(general, "FPSIndependentCursor", s.fpsIndependentCursor);
    v.Int(general, "AutomaticQuantization", s.automaticQuantization);
    v.Int(general, "MovieCapturingFPS", s.movieCapturingFps);
    v.Float(general, "Brightness", s.brightness);
    v.Float(general, "Contrast", s.contrast);
    v.Float(general, "Gamma", s.gamma);
    v.Int(general, "Reverse Stereo", s.reverseStereo);

    constexpr Section shadow = CSettings::kShadowSection;
    v.Int(shadow, "ShadowQuality", s.shadowQuality);
    v.Int(shadow, "HeroShadow", s.heroShadow);
    v.Int(shadow, "UnitShadow", s.unitShadow);
    v.Int(shadow, "BuildingShadow", s.buildingShadow);
    v.Int(shadow, "FloraShadow", s.floraShadow);
    v.Int(shadow, "OtherShadow", s.otherShadow);
    v.Int(shadow, "LightingFreq", s.shadowLightingFrequency);
    v.Int(shadow, "FloraSpecialLight", s.floraSpecialLight);

    constexpr Section terrain = CSettings::kTerrainSection;
    v.Float(terrain, "LOD1", s.lod1);
    v.Float(terrain, "LOD2", s.lod2);
    v.Float(terrain, "BorderFogDistance", s.borderFogDistance);
    v.Int(terrain, "EnableWaterWaves", s.waterWaves);
    v.Int(terrain, "EnableDynamicLights", s.dynamicLights);
    v.Int(terrain, "EnableSelfShadowing", s.selfShadowing);
    // The shadow section has a key with the same text for another field. Only section and key
    // together identify a setting.
    v.Int(terrain, "LightingFreq", s.terrainLightingFrequency);
    v.Int(terrain, "ShadowingFreq", s.shadowingFrequency);
    v.Int(terrain, "EnableFootprints", s.footprints);
    v.Int(terrain, "EnableBloodprints", s.bloodprints);
    v.Int(terrain, "EnableFireprints", s.fireprints);
    v.Int(terrain, "EnableBloodprintsRelight", s.bloodprintsRelight);

    v.Int(CSettings::kStatisticsSection, "CreateOutputInfo", s.createOutputInfo);
    v.Int(CSettings::kStatisticsSection, "NumberOfFrames", s.numberOfFrames);

    constexpr Section camera = CSettings::kCameraSection;
    v.Flip(camera, "CameraFlipXAxis", s.cameraFlipXFactor);
    v.Flip(camera, "CameraFlipYAxis", s.cameraFlipYFactor);
    v.Float(camera, "CameraMinHeight", s.cameraMinHeight);
    v.Float(camera, "CameraMaxHeight", s.cameraMaxHeight);
    v.Float(camera, "CameraDefaultHeight", s.cameraDefaultHeight);
    v.Float(camera, "CameraDefaultXDeploy", s.cameraDefaultXDeploy);
    v.Float(camera, "CameraDefaultYDeploy", s.cameraDefaultYDeploy);
    v.Float(camera, "CameraMinDistanceToCarrier", s.cameraMinDistanceToCarrier);
    v.Float(camera, "CameraMaxDistanceToCarrier", s.cameraMaxDistanceToCarrier);
    v.Float(camera, "CameraMinLimitDistanceToCarrier", s.cameraMinLimitDistanceToCarrier);
    v.Float(camera, "CameraMaxLimitDistanceToCarrier", s.cameraMaxLimitDistanceToCarrier);
    v.Float(camera, "CameraDefaultDistanceToCarrier", s.cameraDefaultDistanceToCarrier);
    v.Float(camera, "NearClipDistance", s.nearClipDistance);
    v.Float(camera, "FarClipDistance", s.farClipDistance);
    v.Float(camera, "CameraDefaultMinPitch", s.cameraDefaultMinPitch);
    v.Float(camera, "CameraDefaultMaxPitch", s.cameraDefaultMaxPitch);
    v.Float(camera, "CameraBriefingMinDistanceToCarrier", s.cameraBriefingMinDistanceToCarrier);
    v.Float(camera, "CameraBriefingMaxDistanceToCarrier", s.cameraBriefingMaxDistanceToCarrier);
    v.Float(camera, "CameraBriefingMinLimitDistanceToCarrier", s.cameraBriefingMinLimitDistanceToCarrier);
    v.Float(camera, "CameraBriefingMaxLimitDistanceToCarrier", s.cameraBriefingMaxLimitDistanceToCarrier);
    v.Float(camera, "CameraBriefingMinPitch", s.cameraBriefingMinPitch);
    v.Float(camera, "CameraBriefingMaxPitch", s.cameraBriefingMaxPitch);
    v.Int(camera, "CameraBorderScrollArea", s.cameraBorderScrollArea);
    v.Int(camera, "CameraFrameSelectionSensetiveArea", s.cameraFrameSelectionArea);
    v.Float(camera, "CameraTerrainSensetiveArea", s.cameraTerrainSensitiveArea);
    v.Float(camera, "CameraDefaultScrollSpeed", s.cameraScrollSpeed);
    v.Float(camera, "CameraDefaultScrollPowerMouse", s.cameraScrollPowerMouse);
    v.Float(camera, "CameraDefaultScrollPowerKeyboard", s.cameraScrollPowerKeyboard);
    v.Float(camera, "CameraDefaultRotateSpeed", s.cameraRotateSpeed);
    v.Float(camera, "CameraDefaultRotatePowerMouse", s.cameraRotatePowerMouse);
    v.Float(camera, "CameraDefaultRotatePowerKeyboard", s.cameraRotatePowerKeyboard);
    v.Float(camera, "CameraDefaultPitchSpeed", s.cameraPitchSpeed);
    v.Float(camera, "CameraDefaultPitchPowerMouse", s.cameraPitchPowerMouse);
    v.Float(camera, "CameraDefaultPitchPowerKeyboard", s.cameraPitchPowerKeyboard);
    v.Float(camera, "CameraDefaultZoomSpeed", s.cameraZoomSpeed);
    v.Float(camera, "CameraDefaultZoomPowerMouse", s.cameraZoomPowerMouse);
    v.Float(camera, "CameraDefaultZoomPowerKeyboard", s.cameraZoomPowerKeyboard);
    // Each shortcut adds six keys with its index in the name, such as "CameraShortcut 0 AxisX".
    // The array's size therefore decides how many keys exist, and reordering the shortcuts changes
    // which stored values they receive.
    for (size_t i = 0; i < s.cameraShortcuts.size(); ++i) {
        auto& shortcut = s.cameraShortcuts[i];
        std::string prefix = "CameraShortcut " + std::to_string(i) + " ";
        // The joined name is a temporary string that lives until the call returns, so a visitor
        // that keeps a key must copy it, as CKeyLister does.
        v.Float(camera, prefix + "AxisX", shortcut.axisX);
        v.Float(camera, prefix + "AxisY", shortcut.axisY);
        v.Float(camera, prefix + "AxisZ", shortcut.axisZ);
        v.Float(camera, prefix + "Angle", shortcut.angle);
        v.Float(camera, prefix + "Distance", shortcut.distance);
        v.Float(camera, prefix + "Pitch", shortcut.pitch);
    }

    constexpr Section game = CSettings::kGameSection;
    v.Float(game, "DefaultWindForce", s.defaultWindForce);
    v.Int(game, "DefaultTimeScale", s.defaultTimeScale);
    v.Int(game, "UseSWCursors", s.useSoftwareCursors);
    v.Int(game, "SelectionType", s.selectionType);
    v.Float(game, "CornerSize", s.cornerSize);
    v.Int(game, "DrawVisibleOnly", s.drawVisibleOnly);
    v.Int(game, "DrawPath", s.drawPath);
    v.Int(game, "DrawFlyingHP", s.drawFlyingHitPoints);
    v.Int(game, "ShowTutorial", s.showTutorial);
    v.Int(game, "Autosave", s.autosave);
    v.Float(game, "ToolTip Time", s.toolTipTime);
    v.Int(game, "SwitchFilters", s.switchFilters);
    v.String(game, "CD1 Label", s.cd1Label);
    v.String(game, "CD2 Label", s.cd2Label);
    v.String(game, "CD3 Label", s.cd3Label);
    v.String(game, "Font CharSet", s.fontCharSet);
    v.Int(game, "Keyboard Layout", s.keyboardLayout);
    v.Float(game, "ObjectsLightingCoeff", s.objectsLightingCoefficient);
    v.Colour(game, "Hero Light R", s.heroLightRed);
    v.Colour(game, "Hero Light G", s.heroLightGreen);
    v.Colour(game, "Hero Light B", s.heroLightBlue);
    v.Radius(game, "Hero Light Radius", s.heroLightRadius);
    v.Colour(game, "Quest Light R", s.questLightRed);
    v.Colour(game, "Quest Light G", s.questLightGreen);
    v.Colour(game, "Quest Light B", s.questLightBlue);
    v.Radius(game, "Quest Light Radius", s.questLightRadius);
    v.Difficulty(game, "Difficulty Level", s.difficultyLevel, s.spareDifficultyLevel);
    v.String(game, "DefaultMapName", s.defaultMapName);
    v.String(game, "DefaultStreamingSound", s.defaultStreamingSound);
    v.Float(game, "FogNightStartDistance", s.nightFogStartDistance);
    v.Float(game, "FogDayStartDistance", s.dayFogStartDistance);
    v.String(game, "Console Word", s.consoleWord);

    v.String(CSettings::kNetworkSection, "Master Server Name", s.masterServerName);
    v.String(CSettings::kNetworkSection, "Login Password", s.loginPassword);
}

// The float truncated toward zero as the store's 32-bit word; values outside the
// 32-bit range are clamped rather than left to undefined conversion.
uint32_t TruncateToWord(float value) {
    // Comparisons with NaN are false, so it would slip past both range tests below and reach the
    // integer cast; it is handled first.
    if (std::isnan(value)) return 0;
    double truncated = std::trunc(static_cast<double>(value));
    if (truncated < -2147483648.0) truncated = -2147483648.0;
    if (truncated > 4294967295.0) truncated = 4294967295.0;
    // The step through a 64-bit integer gives negative values a defined wrap: -1.5 truncates to -1
    // and becomes 4294967295, which a cast back to int32_t reads as -1 again. Casting a negative
    // float straight to an unsigned type would be undefined.
    return static_cast<uint32_t>(static_cast<int64_t>(truncated));
}

// Reads and writes plain values; the special keys are built on these.
class CStoreAccess {
public:
    virtual ~CStoreAccess() = default;
    virtual int32_t GetInt(Section section, Key key, int32_t defaultValue) = 0;
    virtual float GetFloat(Section section, Key key, float defaultValue) = 0;
    virtual std::string GetString(Section section, Key key, std::string_view defaultText) = 0;
    // False leaves width and height as they are.
    virtual bool GetResolution(Section section, Key key, int32_t& width, int32_t& height) = 0;
    // There is no call for writing a resolution: CSaver joins the two numbers and uses SetString.
    // Reading is left to each store, because they take the text apart differently.
    virtual bool SetInt(Section section, Key key, int32_t value) = 0;
    virtual bool SetFloat(Section section, Key key, float value) = 0;
    virtual bool SetString(Section section, Key key, std::string_view text) = 0;
};

class CRegistryAccess : public CStoreAccess {
public:
    // Only a reference is kept, so the registry has to be open before the first call and outlive
    // this object. LoadSettings and SaveSettings declare it first for that reason.
    explicit CRegistryAccess(CWinRegistry& registry) : m_registry(registry) {}
    int32_t GetInt(Section section, Key key, int32_t defaultValue) override {
        return m_registry.GetDWordInt(section, key, defaultValue);
    }
    float GetFloat(Section section, Key key, float defaultValue) override {
        return m_registry.GetBinIntFloat(section, key, defaultValue);
    }
    std::string GetString(Section section, Key key, std::string_view defaultText) override {
        return m_registry.GetStringInt(section, key, defaultText);
    }
    bool GetResolution(Section section, Key key, int32_t& width, int32_t& height) override {
        std::string text = m_registry.GetStringInt(section, key, "");
        size_t x = text.find('x');
        if (x == std::string::npos) return false;
        // The cut is at the first x: in "1024x768" it has index 4, which leaves "1024" and "768".
        // An x at the very end gives an empty height text, since substr accepts a start equal to
        // the length.
        width = ParseLeadingInt(std::string_view(text).substr(0, x));
        height = ParseLeadingInt(std::string_view(text).substr(x + 1));
        return true;
    }
    bool SetInt(Section section, Key key, int32_t value) override {
        return m_registry.SetDWordInt(section, key, value) != 0;
    }
    bool SetFloat(Section section, Key key, float value) override {
        return m_registry.SetBinIntFloat(section, key, value) != 0;
    }
    bool SetString(Section section, Key key, std::string_view text) override {
        return m_registry.SetStringInt(section, key, text) != 0;
    }

private:
    CWinRegistry& m_registry;
};

class CIniAccess : public CStoreAccess {
public:
    explicit CIniAccess(std::string_view fileName) : m_file(fileName) {}
    int32_t GetInt(Section section, Key key, int32_t defaultValue) override {
        return m_file.GetInt(section, key, defaultValue);
    }
    float GetFloat(Section section, Key key, float defaultValue) override {
        return static_cast<float>(m_file.GetFloat(section, key, defaultValue));
    }
    std::string GetString(Section section, Key key, std::string_view defaultText) override {
        return m_file.GetString(section, key, defaultText);
    }
    bool GetResolution(Section section, Key key, int32_t& width, int32_t& height) override {
        CStringArray parts;
        // Exactly two parts are required, so a text such as "800x600x32" is refused and the record
        // keeps its resolution, whereas the registry version would cut it at the first x.
        if (!m_file.GetStringArray(section, key, parts, 'x') || parts.size() != 2) return false;
        width = ParseLeadingInt(parts[0]);
        height = ParseLeadingInt(parts[1]);
        return true;
    }
    bool SetInt(Section section, Key key, int32_t value) override {
        return m_file.WriteInt(section, key, value);
    }
    bool SetFloat(Section section, Key key, float value) override {
        return m_file.WriteFloat(section, key, value);
    }
    bool SetString(Section section, Key key, std::string_view text) override {
        return m_file.WriteString(section, key, text) != 0;
    }

private:
    CIniFile m_file;
};

// Fills the record from a store. A call normally hands over the field's present value as default
// and assigns what comes back, so a key the store lacks leaves the field as it was; the special
// kinds below convert the value on the way.
class CLoader {
public:
    explicit CLoader(CStoreAccess& store) : m_store(store) {}

    void Int(Section section, Key key, int32_t& value) { value = m_store.GetInt(section, key, value); }
    void Float(Section section, Key key, float& value) { value = m_store.GetFloat(section, key, value); }
    void String(Section section, Key key, std::string& value) {
        // The default is a view of the very string being assigned. This works because GetString
        // returns a separate string before the old text is overwritten.
        value = m_store.GetString(section, key, value);
    }
    void Resolution(Section section, Key key, int32_t& width, int32_t& height) {
        m_store.GetResolution(section, key, width, height);
    }
    void Joystick(Section section, Key key, int32_t& value) { value = m_store.GetInt(section, key, 0); }
    void Flip(Section section, Key key, float& factor) {
        // The factor is first turned into its stored form to serve as default: -1 becomes 1 and,
        // if the key is missing, comes back as -1. On reading, every flag other than 0 gives -1.
        int32_t flag = m_store.GetInt(section, key, factor == -1.0f ? 1 : 0);
        factor = flag != 0 ? -1.0f : 1.0f;
    }
    void Colour(Section section, Key key, float& value) {
        // The default goes through the same truncation as a saved value, so a colour can change
        // slightly even without a stored key: 0.5 gives 127.5, is cut to 127 and then multiplied
        // by the scale.
        int32_t stored = m_store.GetInt(section, key, static_cast<int32_t>(TruncateToWord(value * 255.0f)));
        // The word is taken as unsigned, as TruncateToWord made it, so one with the top bit set
        // gives a large positive value and not a negative one.
        value = static_cast<float>(static_cast<uint32_t>(stored)) * CSettings::kColourScale;
    }
    void Radius(Section section, Key key, float& value) {
        // The fraction is lost even when the default comes back: 12.7 becomes 12.
        int32_t stored = m_store.GetInt(section, key, static_cast<int32_t>(TruncateToWord(value)));
        value = static_cast<float>(static_cast<uint32_t>(stored));
    }
    void Difficulty(Section section, Key key, int32_t& level, int32_t& spare) {
        level = m_store.GetInt(section, key, level);
        spare = level;
    }

private:
    CStoreAccess& m_store;
};

// Writes the record to a store and remembers whether all writes succeeded. The results are joined
// with &=, which, unlike &&, still makes the call after an earlier failure, so one failed key does
// not keep the rest from being written.
class CSaver {
public:
    explicit CSaver(CStoreAccess& store) : m_store(store) {}
    bool Succeeded() const { return m_ok; }

    void Int(Section section, Key key, int32_t value) { m_ok &= m_store.SetInt(section, key, value); }
    void Float(Section section, Key key, float value) { m_ok &= m_store.SetFloat(section, key, value); }
    void String(Section section, Key key, const std::string& value) {
        m_ok &= m_store.SetString(section, key, value);
    }
    void Resolution(Section section, Key key, int32_t width, int32_t height) {
        // This is the form that both GetResolution versions take apart: 1024 and 768 become
        // "1024x768".
        m_ok &= m_store.SetString(section, key, std::to_string(width) + "x" + std::to_string(height));
    }
    void Joystick(Section section, Key key, int32_t) { Int(section, key, 0); }
    // Only a factor of exactly -1 is stored as 1. Any other, such as 0.5, is stored as 0 and loads
    // as +1.
    void Flip(Section section, Key key, float factor) { Int(section, key, factor == -1.0f ? 1 : 0); }
    void Colour(Section section, Key key, float value) {
        // The fraction is cut, not rounded: 1.0 is stored as 255 and 0.5 as 127.
        Int(section, key, static_cast<int32_t>(TruncateToWord(value * 255.0f)));
    }
    void Radius(Section section, Key key, float value) {
        Int(section, key, static_cast<int32_t>(TruncateToWord(value)));
    }
    void Difficulty(Section section, Key key, int32_t level, int32_t) { Int(section, key, level); }

private:
    CStoreAccess& m_store;
    bool m_ok = true;
};

// Collects names and types without touching a store. The type follows the stored form rather than
// the field: a resolution is listed as a text, and a flip factor, colour or radius as an integer
// although its field is a float.
class CKeyLister {
public:
    std::vector<CSettingsKeyInfo> keys;

    void Int(Section section, Key key, int32_t) { Add(section, key, CSettingsKeyInfo::Integer); }
    void Float(Section section, Key key, float) { Add(section, key, CSettingsKeyInfo::Float); }
    void String(Section section, Key key, const std::string&) { Add(section, key, CSettingsKeyInfo::String); }
    void Resolution(Section section, Key key, int32_t, int32_t) {
        Add(section, key, CSettingsKeyInfo::String);
    }
    void Joystick(Section section, Key key, int32_t) { Add(section, key, CSettingsKeyInfo::Integer); }
    void Flip(Section section, Key key, float) { Add(section, key, CSettingsKeyInfo::Integer); }
    void Colour(Section section, Key key, float) { Add(section, key, CSettingsKeyInfo::Integer); }
    void Radius(Section section, Key key, float) { Add(section, key, CSettingsKeyInfo::Integer); }
    void Difficulty(Section section, Key key, int32_t, int32_t) {
        Add(section, key, CSettingsKeyInfo::Integer);
    }

private:
    void Add(Section section, Key key, CSettingsKeyInfo::EType type) {
        // Section and key are only views, and the key may point into a temporary name built in
        // VisitSettings, so both are copied.
        keys.push_back({std::string(section), std::string(key), type});
    }
};

} // namespace

// The record is created on the first call and shared by all callers, so a change made through the
// reference is seen by the others.
CSettings& GetSettings() {
    static CSettings settings;
    return settings;
}

// Returns false only if the key cannot be opened, and the record is then untouched. Single values
// that are absent do not count as a failure, because each read carries a default.
bool LoadSettings(std::string_view registryKey, CSettings& settings) {
    CWinRegistry registry;
    if (!registry.Create(registryKey)) return false;
    CRegistryAccess access(registry);
    CLoader loader(access);
    VisitSettings(settings, loader);
    registry.Close();
    return true;
}

// Succeeds only if the key opens, closing it works and each value was accepted. Single failures
// are collected during the visit and looked at after closing, so the remaining values still get
// their chance.
bool SaveSettings(std::string_view registryKey, const CSettings& settings) {
    // The store names the reason of a failed write; this says what it means for the settings.
    const std::string file = platform::RegistryFilePath().string();
    CWinRegistry registry;
    if (!registry.Create(registryKey)) {
        platform::WriteWarningText("Settings: not saved, the key " + std::string(registryKey) + " in " +
                                   file + " cannot be opened\n");
        return false;
    }
    CRegistryAccess access(registry);
    CSaver saver(access);
    VisitSettings(settings, saver);
    // Closing the last handle writes the store's file.
    if (registry.Close() != platform::ERROR_SUCCESS) {
        // This case is reported before single failures because it concerns the file as a whole,
        // whatever the separate writes returned.
        platform::WriteWarningText("Settings: not saved, " + file + " keeps the settings it had\n");
        return false;
    }
    // Closing worked here, but at least one value was refused, so the caller gets false although
    // others were stored.
    if (!saver.Succeeded()) {
        platform::WriteWarningText("Settings: some settings were not saved to " + file + "\n");
        return false;
    }
    return true;
}

// Returns true whatever the file holds, since each read has a fallback and the loader passes on no
// failure. The result therefore does not tell whether any value was found.
bool LoadSettingsFromIni(std::string_view fileName, CSettings& settings) {
    CIniAccess access(fileName);
    CLoader loader(access);
    VisitSettings(settings, loader);
    return true;
}

// The result is that of the separate writes: one failure makes it false, with the others still
// attempted.
bool SaveSettingsToIni(std::string_view fileName, const CSettings& settings) {
    CIniAccess access(fileName);
    CSaver saver(access);
    VisitSettings(settings, saver);
    return saver.Succeeded();
}

std::vector<CSettingsKeyInfo> ListSettingsKeys() {
    // A default record supplies the fields the template has to visit. Their values are not used,
    // but the number of camera shortcuts in it decides how many shortcut keys are listed.
    CSettings settings;
    CKeyLister lister;
    VisitSettings(static_cast<const CSettings&>(settings), lister);
    return lister.keys;
}
