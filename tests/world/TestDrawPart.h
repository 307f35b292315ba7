#pragma once

#include <cstdint>

#include "objects/Object3DClient.h"

// A client 3D part whose drawing answers are set by the test: hit by any point,
// with a draw record, texture set and lighting time of its own.
class CTestDrawPart : public CObject3DClientSpecific {
public:
    uint32_t stamp = 0, record = 0, textures = 0;
    int selects = 0, highlights = 0;
    // Draws nothing and leaves the owner's flags as the collection set them.
    int Draw(CVisualizator*, platform::SRect*) override { return 1; }
    int HitTestFigures(int32_t, int32_t) override { return 1; }
    int HitTestPoint(int32_t, int32_t) override { return 1; }
    void SetSelected(bool on) override { selects += on ? 1 : -1; }
    void SetHighlight(bool on) override { highlights += on ? 1 : -1; }
    uint32_t GetLightingStamp() const override { return stamp; }
    uint32_t GetDrawRecordKey() const override { return record; }
    uint32_t GetTextureSet() const override { return textures; }
};
