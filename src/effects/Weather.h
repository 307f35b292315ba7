#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "render/TLPipeline.h"
#include "render/Visualizator.h"

class CWorldClient;

// Rain and snow of the client world. No drop is stored: each is a function of its
// grid column, the time and the column's hash, so any frame can be drawn from
// scratch around wherever the camera stands. Also plays the looped rain sound and
// fades picture and sound together when the weather changes.
class CWeather : public CBaseObject {
public:
    static constexpr int32_t kClassId = 29;
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kRain = 1;
    static constexpr int32_t kSnow = 2;
    static constexpr int32_t kFullIntensity = 64;
    static constexpr int kGridSide = 81;
    static constexpr size_t kMaxBlocks = 32768;
    static constexpr size_t kMaxVertices = 98304;

    CWeather();
    ~CWeather() override;
    int Create() override { return 0; }
    void Destroy() override { Reset(); }
    const char* GetClassName() const override { return "CWeather"; }
    int GetClassId() const override { return kClassId; }

    // Sizes the frame arrays for the largest frame, so that drawing allocates nothing.
    void CreateBuffers();
    // Stops the rain sound and forgets the world, wind and weather.
    void Reset();
    void SetWorld(CWorldClient* world) { m_world = world; }
    CWorldClient* GetWeatherWorld() const { return m_world; }
    void SetWind(const CVector& direction, float strength) { m_wind = direction * strength; }
    const CVector& GetWind() const { return m_wind; }

    // Starts a change to kind (0 none, 1 rain, 2 snow) over the duration in ticks.
    void SetPrecipitation(int32_t kind, float duration);
    // The kind being drawn (0 none).
    int32_t GetPrecipitationKind() const { return m_currentKind; }
    int32_t GetTargetKind() const { return m_targetKind; }
    int32_t GetIntensity() const { return m_intensity; }
    float GetChangeDuration() const { return m_changeDuration; }
    int32_t GetRainSound() const { return m_rainSound; }

    // Advances a change under way to the world tick `now`.
    void StepTransition(float now);
    // 1 when nothing is to be drawn or after drawing, 0 without a world link or for a
    // kind other than rain or snow.
    int Draw(CVisualizator* renderer);

    // The frame's screen vertices for a camera (its position and view) at time
    // T (ticks with fraction), transformed with the top of the renderer's clip stack;
    // answers their number. Draw hands them to the device.
    size_t PrepareFrame(CVisualizator* renderer, const CPositionedObject& camera, float time);
    // Computes the drops (three points each) or flakes (one point each) of the current
    // kind around the camera at time T (ticks with fraction) into the point blocks;
    // answers the number of points.
    size_t BuildPoints(const CVector& camera, float time);
    // Point p of the last BuildPoints (p < GetPointCount()).
    CVector GetPoint(size_t p) const;
    size_t GetPointCount() const { return m_pointCount; }
    // Texture variant 0..3 of drop or flake i.
    uint8_t GetVariant(size_t i) const { return m_variants[i]; }
    // The vertices the last Draw handed to the device.
    size_t GetVertexCount() const { return m_vertexCount; }
    // Whether the frame arrays kept their storage through the last frame.
    const void* GetPointStorage() const { return m_points.data(); }

    // The band of heights drops and flakes keep around a camera at height z.
    static void GetBand(float cameraZ, float& low, float& high);
    // How far snow wobbles curve k (0..4) moves a flake at the position along it; 0
    // outside -1 < position < 124.
    static float GetWobble(size_t curve, float position);

private:
    void FinishTransition();
    void AppendPoint(float x, float y, float z);
    size_t BuildVertices(const CMatrix4& clip, const CVector& axisX, const CVector& axisY,
                         const CTLPipeline& pipeline);

    CTextureRef m_texture;
    CWorldClient* m_world = nullptr;
    int32_t m_rainSound = -1;
    std::vector<STLPosition> m_projected;
    std::vector<SPositionBlock> m_points;
    std::vector<uint8_t> m_clipCodes;
    std::vector<uint8_t> m_variants;
    std::vector<STLVertex> m_vertices;
    std::vector<uint16_t> m_indices;
    std::array<int32_t, kGridSide> m_offsets{};
    size_t m_pointCount = 0;
    size_t m_dropCount = 0;
    size_t m_vertexCount = 0;
    CVector m_wind;
    int32_t m_currentKind = kNone;
    int32_t m_targetKind = kNone;
    int32_t m_intensity = kFullIntensity;
    float m_changeStart = 0;
    float m_changeDuration = 0;
};
