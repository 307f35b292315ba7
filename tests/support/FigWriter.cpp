/*
 * Turns an in-memory model description into the bytes of a ".fig" file, and makes small sources to
 * feed it. The builders fill an SFigSource, which a test may alter before WriteFig serializes it.
 * The layout decides how many corners each bound and position block must hold, so it is set before
 * anything is sized by Corners(). Counts are taken from the lists themselves, and indices are
 * written without being checked against them.
 */
#include "support/FigWriter.h"

#include <cmath>
#include <cstring>

#include "support/ResWriter.h"

namespace {

// Each list is written whole before the next one starts. A list shorter than Corners() throws from
// at(); entries beyond that number are left out.
void AppendBounds(std::string& bytes, const SFigSource& s) {
    const size_t n = s.Corners();
    for (size_t k = 0; k < n; ++k) AppendVector(bytes, s.centres.at(k));
    for (size_t k = 0; k < n; ++k) AppendVector(bytes, s.minima.at(k));
    for (size_t k = 0; k < n; ++k) AppendVector(bytes, s.maxima.at(k));
    for (size_t k = 0; k < n; ++k) AppendF32(bytes, s.radii.at(k));
}

// Within a block the axis is the outer order: x of every corner, then y, then z. With eight
// corners that is 32 x values before the first y.
void AppendPositions(std::string& bytes, const SFigSource& s) {
    const size_t n = s.Corners();
    for (const auto& block : s.positions) {
        for (size_t k = 0; k < n; ++k)
            for (float x : block.at(k).x) AppendF32(bytes, x);
        for (size_t k = 0; k < n; ++k)
            for (float y : block.at(k).y) AppendF32(bytes, y);
        for (size_t k = 0; k < n; ++k)
            for (float z : block.at(k).z) AppendF32(bytes, z);
    }
}

} // namespace

// Reads the layout through Corners(), so a layout changed afterwards leaves these lists at the old
// length.
void SFigSource::SetBounds(const CVector& centre, const CVector& minimum, const CVector& maximum,
                           float radius) {
    centres.assign(Corners(), centre);
    minima.assign(Corners(), minimum);
    maxima.assign(Corners(), maximum);
    radii.assign(Corners(), radius);
}

std::string WriteFig(const SFigSource& s) {
    std::string bytes;
    auto normals = [&] {
        for (const auto& normal : s.normals)
            for (float value : normal) AppendF32(bytes, value);
    };
    auto textures = [&] {
        for (const auto& pair : s.textures) AppendF32(bytes, pair[0]), AppendF32(bytes, pair[1]);
    };
    auto indices = [&] {
        for (uint16_t index : s.indices) AppendU16(bytes, index);
    };
    auto wedges = [&] {
        for (const auto& wedge : s.wedges)
            for (uint16_t value : wedge) AppendU16(bytes, value);
    };
    auto lighting = [&] {
        for (uint32_t word : s.lighting) AppendU32(bytes, word);
    };
    if (s.layout != SFigSource::Layout::kOld) {
        bytes = "FIG";
        // The version must differ from '8' in the single-set layout, or the signature would
        // announce eight corners while one follows.
        bytes.push_back(s.layout == SFigSource::Layout::kFig8 ? '8' : s.version);
        // All six counts stand together ahead of the data, in the order the lists follow.
        // Positions and normals count blocks of four vertices, not single vertices.
        for (size_t count : {s.positions.size(), s.normals.size(), s.textures.size(), s.indices.size(),
                             s.wedges.size(), s.lighting.size()})
            AppendU32(bytes, static_cast<uint32_t>(count));
        AppendU32(bytes, s.reserved);
        AppendU32(bytes, s.materialNumber);
        AppendU32(bytes, s.materialKind);
        AppendBounds(bytes, s);
        AppendPositions(bytes, s);
        normals();
        textures();
        indices();
        wedges();
        lighting();
        return bytes;
    }
    // The older layout has no signature, version or reserved word. Each list directly follows its
    // own count, and the indices come last instead of before the wedges.
    AppendU32(bytes, s.materialNumber);
    AppendU32(bytes, s.materialKind);
    AppendBounds(bytes, s);
    AppendU32(bytes, static_cast<uint32_t>(s.positions.size()));
    AppendPositions(bytes, s);
    AppendU32(bytes, static_cast<uint32_t>(s.normals.size()));
    normals();
    AppendU32(bytes, static_cast<uint32_t>(s.textures.size()));
    textures();
    AppendU32(bytes, s.skippedRecords);
    // Filler of 52 bytes a record, so 2 records give 104 bytes. Widening to size_t first keeps the
    // product from wrapping at 32 bits.
    bytes.append(size_t{s.skippedRecords} * 52, '\x5A');
    AppendU32(bytes, static_cast<uint32_t>(s.wedges.size()));
    wedges();
    AppendU32(bytes, static_cast<uint32_t>(s.lighting.size()));
    lighting();
    AppendU32(bytes, static_cast<uint32_t>(s.indices.size()));
    indices();
    return bytes;
}

// The three indices and wedges refer to vertices of the first block, so blocks should be at least
// 1.
SFigSource MakeFigSource(SFigSource::Layout layout, size_t blocks, float step) {
    SFigSource s;
    s.layout = layout;
    s.materialNumber = 7;
    s.materialKind = 13;
    const size_t n = s.Corners();
    for (size_t k = 0; k < n; ++k) {
        const float d = step * static_cast<float>(k);
        s.centres.push_back({1 + d, 2 + d, 3 + d});
        s.minima.push_back({-1 - d, -1 - d, -1 - d});
        s.maxima.push_back({1 + d, 2 + d, 3 + d});
        s.radii.push_back(5 + d);
    }
    for (size_t b = 0; b < blocks; ++b) {
        std::vector<SFigSource::SCornerRows> corners(n);
        for (size_t k = 0; k < n; ++k)
            for (int lane = 0; lane < 4; ++lane) {
                // The base is the vertex's running number. Block 1, lane 2 gives 6; at corner 3
                // with step 0.5, d is 1.5 and the vertex is (7.5, 58.5, 6).
                const float base = static_cast<float>(b * 4 + static_cast<size_t>(lane));
                const float d = step * static_cast<float>(k);
                corners[k].x[lane] = base + d;
                corners[k].y[lane] = 10 * base - d;
                corners[k].z[lane] = 0.5f * base + 2 * d;
            }
        s.positions.push_back(corners);
    }
    // Four lanes per component, so the ones in the third row make all four normals point along +z.
    for (size_t b = 0; b < blocks; ++b) s.normals.push_back({0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0});
    s.textures = {{0, 0}, {1, 0}, {0.5f, 1}};
    s.wedges = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}};
    s.indices = {0, 1, 2};
    s.lighting = {0x00000000u, 0x00010001u};
    return s;
}

SFigSource MakeBoxFigSource(float half) {
    SFigSource s;
    s.layout = SFigSource::Layout::kFigSingle;
    s.materialNumber = 1;
    // The layout is already set here, so one corner is filled. The radius reaches the box's
    // corners: half times the square root of 3.
    s.SetBounds({0, 0, 0}, {-half, -half, -half}, {half, half, half}, half * 1.7320508f);
    // Each face: its outward normal and two axes spanning it, corners in a strip order.
    const CVector faces[6][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                 {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                 {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    // In every row of faces the first axis crossed with the second gives the normal. Swapping two
    // axes would turn that face's triangles inside out.
    const float signs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (size_t f = 0; f < 6; ++f) {
        const CVector& n = faces[f][0];
        SFigSource::SCornerRows rows;
        std::array<float, 16> normal{};
        for (size_t k = 0; k < 4; ++k) {
            const CVector p = (n + faces[f][1] * signs[k][0] + faces[f][2] * signs[k][1]) * half;
            rows.x[k] = p.x;
            rows.y[k] = p.y;
            rows.z[k] = p.z;
            normal[k] = n.x;
            normal[4 + k] = n.y;
            normal[8 + k] = n.z;
            normal[12 + k] = 1;
            // Vertices are not shared between faces, so each keeps its own normal; the numbers run
            // from 0 to 23.
            const auto v = static_cast<uint16_t>(4 * f + k);
            s.textures.push_back({(signs[k][0] + 1) / 2, (signs[k][1] + 1) / 2});
            s.wedges.push_back({v, v, v});
            s.lighting.push_back(static_cast<uint32_t>(v) << 16 | v);
        }
        s.positions.push_back({rows});
        s.normals.push_back(normal);
        const auto w = static_cast<uint16_t>(4 * f);
        // Two triangles share the edge between corners 1 and 2, both wound the same way. Face 5
        // gives 20, 21, 22 and 21, 23, 22.
        s.indices.insert(s.indices.end(), {w, static_cast<uint16_t>(w + 1), static_cast<uint16_t>(w + 2),
                                           static_cast<uint16_t>(w + 1), static_cast<uint16_t>(w + 3),
                                           static_cast<uint16_t>(w + 2)});
    }
    return s;
}

// Starting from coordinates of -1 and 1, half.x 3 and centre.x 10 give 7 and 13. The normals stay
// right because positive scaling along the axes does not turn the faces.
SFigSource MakeBlockFigSource(CVector half, CVector centre) {
    SFigSource box = MakeBoxFigSource(1.0f);
    for (auto& rows : box.positions)
        for (auto& corner : rows)
            for (size_t k = 0; k < 4; ++k) {
                corner.x[k] = corner.x[k] * half.x + centre.x;
                corner.y[k] = corner.y[k] * half.y + centre.y;
                corner.z[k] = corner.z[k] * half.z + centre.z;
            }
    // Replaces the unit box's bounds, which no longer fit. The radius is the half diagonal: half
    // sizes 3, 4 and 12 give 13.
    box.SetBounds(centre, centre - half, centre + half, std::sqrt(half.Dot(half)));
    return box;
}
