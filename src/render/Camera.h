#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"

struct CSettings;

// A stored view: distance, heading and pitch (radians).
struct CCameraShortcut {
    float distance = 30.0f;
    CQuaternion heading;
    float pitch = kQuarterPi;
};

// One key of a camera path as it stands in a ".cam" file (36 bytes).
struct CCameraPathRecord {
    static constexpr size_t kSize = 36;

    float time = 0;
    uint32_t reserved = 0;
    CVector position;
    CQuaternion orientation;
};

// The whole records of a ".cam" image (size / 36 of them; a shorter tail is ignored).
std::vector<CCameraPathRecord> ReadCameraPathRecords(std::span<const uint8_t> bytes);
// One record's 36 bytes, its reserved word written as 0.
void WriteCameraPathRecord(const CCameraPathRecord& record, std::span<uint8_t, CCameraPathRecord::kSize> out);

// What the camera reads of an object it rides or keeps above: where it stands, its
// bounding box (centre relative to the position, and half extents) and its y axis.
struct SCameraObject {
    CVector position;
    CVector boxCentre;
    CVector boxHalfExtents;
    CVector axisY;
};

// What the camera reads of the client world and hands to its sound: the terrain's
// extents and surface heights, the objects it follows or keeps above, the listener.
class ICameraWorld {
public:
    virtual ~ICameraWorld() = default;
    virtual bool HasTerrain() = 0;
    // Extents in world units; 0 without a terrain.
    virtual float GetTerrainWidth() = 0;
    virtual float GetTerrainDepth() = 0;
    // The ground height, raised to the water surface where water covers it.
    virtual float GetSurfaceHeight(float x, float y) = 0;
    // Fills what the camera reads of the client object registered under the key;
    // false when there is none.
    [[nodiscard]] virtual bool FindCameraObject(int32_t key, SCameraObject& out) = 0;
    // Appends the objects of the grid cells overlapping the square of half size
    // radius around the point.
    virtual void GetCameraObjectsNear(const CVector& point, float radius,
                                      std::vector<SCameraObject>& out) = 0;
    virtual void SetListener(const CVector& position, const CVector& facing) = 0;
    // The client world's flag telling that a camera path is being recorded.
    virtual void SetPathRecording(bool on) = 0;
};

// The one orbit camera. It looks at a target point from a distance under a heading
// and a pitch, approaches the speeds the interface asks for, follows or rides a
// carrier, shakes, records and replays camera paths, and is saved with the game.
// Its base transform is the eye: local position and orientation (view along Z).
class CCamera : public CPositionedObject {
public:
    static constexpr int kClassId = 67;
    static constexpr CVector kUp{0, 0, 1};
    static constexpr uint32_t kFlagFirstPerson = 0x08;
    static constexpr uint32_t kFlagRecording = 0x10;
    static constexpr uint32_t kFlagPlaying = 0x20;
    static constexpr uint32_t kFlagFreeView = 0x40;
    static constexpr uint32_t kFlagConfined = 0x100;
    static constexpr uint32_t kFlagBriefing = 0x200;
    static constexpr size_t kShortcutCount = 8;
    // Saved states from this version on hold only slots 4..7.
    static constexpr int32_t kHalfShortcutsVersion = 111;
    static constexpr size_t kSavedStateSize = 208;
    // Target to zoom response: the floats at the head of the saved state.
    static constexpr size_t kSavedFloatCount = 26;

    struct CShake {
        float elapsed = 0, duration = 0, amplitude = 0, decay = 0;
    };
    struct CHeightSamples {
        float mean = 0, lowest = 0, highest = 0;
    };

    CCamera();

    int Create() override;
    void Destroy() override { m_carrierKey = -1; }
    int Segment() override { return 1; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CCamera"; }
    int GetClassId() const override { return kClassId; }

    // The world the camera samples and follows objects in; null for none.
    void SetWorld(ICameraWorld* world) { m_world = world; }
    ICameraWorld* GetWorld() const { return m_world; }

    void Setup(CSettings* settings, float nearClip, float farClip, float fieldOfView);
    // One control step; dt in units of 55 ms.
    void Update(float dt);
    void UpdateEye();
    void KeepAboveObjects();
    const CVector* GetViewPosition() const;
    void GetProjection(float& nearClip, float& farClip, float& fieldOfView) const;
    float GetNearClip() const { return m_nearClip; }
    float GetFarClip() const { return m_farClip; }
    float GetFieldOfView() const { return m_fieldOfView; }
    CVector GetGroundPointAhead() const;
    void AddShake(const CVector& point, float duration, float amplitude, float decay);
    CHeightSamples SampleTerrainHeights(const CVector& point, float step, float halfX, float halfY);

    // Commands: speeds, target, carrier, confinement.
    void SetScrollSpeed(float u, float v);
    void SetRotateSpeed(float speed);
    void SetPitchSpeed(float speed);
    void SetZoomSpeed(float speed);
    void StopMotion();
    void ZoomBy(float steps);
    void SetTarget(const CVector& point);
    void SetDirectionAngle(float angle);
    void SetCarrier(const CBaseObject* carrier);
    void SetCarrierKey(int32_t key);
    void SetConfinement(const CVector& centre, float radius);

    // Shortcuts and fixed views.
    bool StoreShortcut(int slot);
    bool RestoreShortcut(int slot);
    void SetViewState(const CCameraShortcut& state);
    void LoadShortcutsFromSettings(const CSettings& settings);
    void SaveShortcutsToSettings(CSettings& settings) const;
    void SetFreeView(bool on);
    void LookFromTo(const CVector& from, const CVector& to);
    bool LookAlong(float dx, float dy, float dz);

    // Camera paths in the "camera\" folder.
    bool StartRecording(std::string_view name);
    int RecordFrame(float time);
    void StopRecording();
    [[nodiscard]] bool LoadPath(std::string_view name);
    // Starts playing the loaded path so that its first record falls on now.
    void StartPlayback(float now);
    int PlayStep(float now);
    bool ShowFirstPathFrame();

    bool IsRecordingPath() const { return (GetFlags() & kFlagRecording) != 0; }
    bool IsPlayingPath() const { return (GetFlags() & kFlagPlaying) != 0; }
    const std::vector<CCameraPathRecord>& GetPath() const { return m_path; }
    void SetPath(std::vector<CCameraPathRecord> records) { m_path = std::move(records); }
    const std::string& GetRecordingPath() const { return m_recordingPath; }
    float GetPlaybackOffset() const { return m_playbackOffset; }
    int32_t GetPlaybackIndex() const { return m_playbackIndex; }

    // Readable state.
    const CVector& GetEye() const { return m_localPosition; }
    void SetEye(const CVector& eye) { m_localPosition = eye; }
    const CQuaternion& GetOrientation() const { return m_localOrientation; }
    const CVector& GetTarget() const { return m_target; }
    float GetHeightOffset() const { return m_heightOffset; }
    float GetDistance() const { return m_distance; }
    void SetDistance(float distance) { m_distance = distance; }
    const CQuaternion& GetHeading() const { return m_heading; }
    float GetPitch() const { return m_pitch; }
    void SetPitch(float pitch) { m_pitch = pitch; }
    int32_t GetCarrierKey() const { return m_carrierKey; }
    const CVector& GetScrollVelocity() const { return m_scroll; }
    const CVector& GetWantedScrollVelocity() const { return m_wantedScroll; }
    float GetRotateSpeed() const { return m_rotateSpeed; }
    float GetWantedRotateSpeed() const { return m_wantedRotateSpeed; }
    float GetPitchSpeed() const { return m_pitchSpeed; }
    float GetWantedPitchSpeed() const { return m_wantedPitchSpeed; }
    float GetZoomSpeed() const { return m_zoomSpeed; }
    float GetWantedZoomSpeed() const { return m_wantedZoomSpeed; }
    const std::vector<CShake>& GetShakes() const { return m_shakes; }
    const CCameraShortcut& GetShortcut(size_t slot) const { return m_shortcuts[slot]; }
    float GetConfinementRadius() const { return m_confinementRadius; }
    const CVector& GetConfinementCentre() const { return m_confinementCentre; }

private:
    // Distance and pitch limits of the current mode (briefing under flag 0x200).
    struct CLimits {
        float minLimit, min, max, maxLimit, minPitch, maxPitch;
    };
    CLimits GetLimits() const;
    const CSettings& GetCameraSettings() const;
    [[nodiscard]] bool FindCarrier(SCameraObject& carrier) const;
    void UpdateListener();
    void RideCarrier(const SCameraObject& carrier);
    void LevelRoll();
    void ClampToTerrain(CVector& point) const;
    void Scroll(float dt);
    void ApplyShakes(float dt);
    // The orientation of the heading tilted down by the angle.
    CQuaternion TiltedHeading(float angle) const;
    void StopAllMotion();
    float SensitiveArea() const;
    std::array<float*, kSavedFloatCount> SavedFloats();
    std::string CameraFolderPath(std::string_view name) const;

    ICameraWorld* m_world = nullptr;
    CSettings* m_settings = nullptr;
    CVector m_scroll;
    CVector m_wantedScroll;
    float m_scrollResponse = 0.13333334f;
    float m_rotateSpeed = 0, m_wantedRotateSpeed = 0, m_rotateResponse = 1.0f / 3;
    float m_pitchSpeed = 0, m_wantedPitchSpeed = 0, m_pitchResponse = 1.0f / 3;
    float m_zoomSpeed = 0, m_wantedZoomSpeed = 0, m_zoomResponse = 1.0f / 3;
    CVector m_target{10, 10, 2};
    float m_heightOffset = 2.0f;
    float m_distance = 30.0f;
    CQuaternion m_heading;
    float m_pitch = kQuarterPi;
    std::vector<CShake> m_shakes;
    CVector m_confinementCentre;
    float m_confinementRadius = 0;
    int32_t m_carrierKey = -1;
    CCameraShortcut m_shortcuts[kShortcutCount];
    float m_nearClip = 1.0f;
    float m_farClip = 2000.0f;
    float m_fieldOfView = kTwoPi / 7;
    std::string m_recordingPath;
    std::vector<CCameraPathRecord> m_path;
    float m_playbackOffset = 0;
    int32_t m_playbackIndex = 0;
    bool m_recordWarned = false;
    // The clearance step's list of objects near the eye, kept to spare an allocation a frame.
    std::vector<SCameraObject> m_nearObjects;
};

// The game's one camera, made before the entry point runs.
CCamera& GetCamera();
