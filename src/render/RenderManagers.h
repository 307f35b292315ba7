#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/TextureManager.h"

// The client terrain: a height field of 1-unit samples, rows along y.
class CTerrain : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override;
    const char* GetClassName() const override { return "CTerrain"; }
    int GetClassId() const override { return 11; }

    // Replaces the height field; heights holds columns × rows samples, or is empty (flat 0).
    void SetHeightField(uint32_t columns, uint32_t rows, std::vector<float> heights);
    float GetWidth() const { return static_cast<float>(m_columns); }
    float GetHeight() const { return static_cast<float>(m_rows); }
    // The height of the sample at the point; 0 outside the field.
    float GetHeight(float x, float y, int layer) const;
    // The ground height and the water depth at the point.
    void GetSurface(float x, float y, float& ground, float& water) const;
    void SetWind(const CVector& direction, float force) {
        m_windDirection = direction;
        m_windForce = force;
    }
    float GetWindForce() const { return m_windForce; }

private:
    uint32_t m_columns = 0;
    uint32_t m_rows = 0;
    std::vector<float> m_heights;
    CVector m_windDirection{1, 0, 0};
    float m_windForce = 0;
};

// The global camera.
class CCamera : public CPositionedObject {
public:
    int Create() override { return 1; }
    void Destroy() override { m_carrier = nullptr; }
    const char* GetClassName() const override { return "CCamera"; }
    int GetClassId() const override { return 0; }
    void SetCarrier(CBaseObject* carrier) { m_carrier = carrier; }
    CBaseObject* GetCarrier() const { return m_carrier; }

    // Sets the view volume up; the camera settings are read by the full camera.
    void Init(float nearClip, float farClip, float fieldOfView) {
        m_nearClip = nearClip;
        m_farClip = farClip;
        m_fieldOfView = fieldOfView;
    }
    float GetNearClip() const { return m_nearClip; }
    float GetFarClip() const { return m_farClip; }
    float GetFieldOfView() const { return m_fieldOfView; }

    // Advances the camera's motion by a step in units of 55 ms. The camera has no
    // motion of its own yet; the steps are only counted.
    void Update(float step) { m_stepsTaken += step; }
    float GetStepsTaken() const { return m_stepsTaken; }

    // Camera paths: recording appends a key at a time, playback follows the keys.
    // Neither is switched on until camera paths are read and written.
    bool IsRecordingPath() const { return m_recordingPath; }
    bool IsPlayingPath() const { return m_playingPath; }
    void RecordPathKey(float /*time*/) {}
    void PlayPath(float /*time*/) {}

private:
    CBaseObject* m_carrier = nullptr;
    float m_nearClip = 1;
    float m_farClip = 1000;
    float m_fieldOfView = kTwoPi / 7;
    float m_stepsTaken = 0;
    bool m_recordingPath = false;
    bool m_playingPath = false;
};
