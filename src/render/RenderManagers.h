#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/TextureManager.h"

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
