#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Math.h"

// Builds ".fig" images in the three layouts: FIG8 (eight corners), FIG with another
// version byte (one set) and the older layout (six corners). Corner-indexed values
// hold as many corners as the layout stores.
struct SFigSource {
    enum class Layout { kFig8, kFigSingle, kOld };
    // Four vertices of one corner: X[4], Y[4], Z[4].
    struct SCornerRows {
        float x[4] = {}, y[4] = {}, z[4] = {};
    };

    Layout layout = Layout::kFig8;
    char version = '1'; // the fourth byte of the single-set FIG layout
    uint32_t reserved = 0;
    uint32_t materialNumber = 0, materialKind = 0;
    std::vector<CVector> centres, minima, maxima;
    std::vector<float> radii;
    std::vector<std::vector<SCornerRows>> positions; // [block][corner]
    std::vector<std::array<float, 16>> normals;
    std::vector<std::array<float, 2>> textures;
    std::vector<uint16_t> indices;
    std::vector<std::array<uint16_t, 3>> wedges;
    std::vector<uint32_t> lighting;
    uint32_t skippedRecords = 0; // older layout only

    size_t Corners() const { return layout == Layout::kFig8 ? 8 : layout == Layout::kOld ? 6 : 1; }
    // Sizes every corner list for the layout, filled with the given value.
    void SetBounds(const CVector& centre, const CVector& minimum, const CVector& maximum, float radius);
};

std::string WriteFig(const SFigSource& source);

// A small source whose corner k of every value is the value of corner 0 plus k·step.
SFigSource MakeFigSource(SFigSource::Layout layout, size_t blocks, float step);

// A closed box of the half size about the origin in the single-set FIG layout: four
// vertices per face with the face's normal, lighting word k lighting lane k of vertex k.
SFigSource MakeBoxFigSource(float half);

// That box stretched to the given half sizes and standing about the given centre.
SFigSource MakeBlockFigSource(CVector half, CVector centre);
