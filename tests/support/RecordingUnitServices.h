#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/Math.h"
#include "objects/UnitClient.h"

// Stands in for the client world's services of a unit's client part: the step class
// and bridge rise it is told, and a record of camera shakes, prints and the server
// unit's speaking flag. Acknowledgement records are std::string sample names.
class CRecordingUnitServices : public CUnitClientServices {
public:
    struct SPrint {
        CVector at;
        float size;
        int32_t variant;
    };

    int32_t GetStepClass(float, float) override { return stepClass; }
    float GetBridgeRise(float, float) override { return bridgeRise; }
    void ShakeCamera(const CVector&, float, float amplitude, float) override { shakes.push_back(amplitude); }
    int32_t AddFootprint(const CVector& at, float, float, float, int32_t kind, float, bool,
                         int32_t) override {
        footprints.push_back({at, 0, kind});
        return static_cast<int32_t>(footprints.size());
    }
    void AddBloodPrint(const CVector& at, float size, float, int32_t variant, int32_t) override {
        bloodPrints.push_back({at, size, variant});
    }
    void SetServerUnitSpeaking(int32_t key, bool on) override { speaking.emplace_back(key, on); }
    int32_t GetTick() override { return tick; }
    int32_t GetLocalPlayerMode() override { return playerMode; }
    std::string GetSpeechSample(const void* record) override {
        return *static_cast<const std::string*>(record);
    }
    CTextureManager* GetTextures() override { return textures; }

    int32_t stepClass = 0;
    float bridgeRise = 0;
    int32_t tick = 0;
    int32_t playerMode = 0;
    CTextureManager* textures = nullptr;
    std::vector<float> shakes;
    std::vector<SPrint> footprints;
    std::vector<SPrint> bloodPrints;
    std::vector<std::pair<int32_t, bool>> speaking;
};
