/*
 * Feeds triangles already in screen space to the clipper and checks its answer, its two counts and
 * the vertices it leaves. ClipScreenTriangle takes the corners with a code byte per corner and an
 * index list, appends new vertices after the corners and rewrites the indices. A table covers
 * triangles inside, outside and across the planes; the other tests cover interpolation between two
 * vertices and arrays or indices that do not fit.
 */
#include "render/ScreenClip.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr float kWidth = 100;
constexpr float kHeight = 50;

STLVertex At(float x, float y, float z = 0.5f) {
    return {x, y, z, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0};
}

// The code bits of a screen vertex against the six planes (what a transform gives).
uint8_t CodeOf(const STLVertex& v) {
    // Right, bottom and far compare strictly, left, top and near inclusively: x = 100 sets no bit,
    // while x = 0 sets bit 1, value 2.
    return static_cast<uint8_t>((v.x > kWidth) | (v.x <= 0) << 1 | (v.y <= 0) << 2 | (v.y > kHeight) << 3 |
                                (v.z > 1) << 4 | (v.z <= 0) << 5);
}

struct SCase {
    std::string name;
    std::array<STLVertex, 3> corners;
    std::array<uint8_t, 3> codes; // 0xFF: computed from the corner
    // -1 is rejected, 0 is passed through whole, 1 went through clipping, even when no corner was
    // cut and three indices remain.
    int answer;
    size_t indexCount;
    size_t newVertices;
};

} // namespace

TEST(ScreenClip, TrianglesAgainstTheSixPlanes) {
    // The last case keeps the square from (90, 40) to (100, 50): two triangles, so six indices.
    const SCase cases[] = {
        {"all right of the view", {At(120, 5), At(130, 5), At(125, 20)}, {0xFF, 0xFF, 0xFF}, -1, 0, 0},
        {"all inside, one on the left plane, codes 0", {At(0, 5), At(10, 5), At(5, 20)}, {0, 0, 0}, 0, 3, 0},
        {"x equal to the width is inside", {At(100, 5), At(10, 5), At(100, 20)}, {1, 0, 0}, 1, 3, 0},
        {"x of 0 is outside the left plane", {At(0, 5), At(10, 5), At(10, 20)}, {0xFF, 0xFF, 0xFF}, 1, 6, 2},
        {"crossing only the right edge", {At(90, 5), At(120, 5), At(90, 20)}, {0xFF, 0xFF, 0xFF}, 1, 6, 2},
        {"codes crossing, corners all inside", {At(10, 5), At(20, 5), At(10, 20)}, {2, 0, 0}, 1, 3, 0},
        {"a corner past the far plane",
         {At(10, 5, 0.5f), At(20, 5, 1.5f), At(10, 20, 0.5f)},
         {0xFF, 0xFF, 0xFF},
         1,
         6,
         2},
        // Each pass makes two vertices; the second cuts off one of the first's.
        {"across two edges at a corner", {At(90, 40), At(150, 40), At(90, 80)}, {0xFF, 0xFF, 0xFF}, 1, 6, 4},
    };
    for (const SCase& c : cases) {
        std::vector<STLVertex> vertices(c.corners.begin(), c.corners.end());
        // The added vertices are zeroed, which the check of vertices[3] for a rejected triangle
        // relies on.
        vertices.resize(20);
        std::vector<uint8_t> codes(3);
        for (size_t k = 0; k < 3; ++k) codes[k] = c.codes[k] == 0xFF ? CodeOf(c.corners[k]) : c.codes[k];
        std::vector<uint16_t> indices{0, 1, 2};
        // The filler is 48879, far past the 20 vertices, so a counted entry has to be written
        // before it can name a real one.
        indices.resize(21, 0xBEEF);
        size_t vertexCount = 3, indexCount = 99;
        EXPECT_EQ(ClipScreenTriangle(vertices, codes, indices, vertexCount, indexCount, kWidth, kHeight),
                  c.answer)
            << c.name;
        EXPECT_EQ(indexCount, c.indexCount) << c.name;
        EXPECT_EQ(vertexCount, 3 + c.newVertices) << c.name;
        for (size_t k = 0; k < indexCount; ++k) {
            const STLVertex& v = vertices[indices[k]];
            EXPECT_TRUE(v.x <= kWidth && v.x >= 0 && v.y >= 0 && v.y <= kHeight && v.z <= 1) << c.name;
        }
        if (c.answer == 0) {
            EXPECT_EQ(indices[0], 0);
        }
        if (c.answer == -1) {
            EXPECT_EQ(vertices[3].x, 0) << "the vertex array was touched";
        }
    }
}

TEST(ScreenClip, ColoursInterpolatePerChannelHalfToEven) {
    STLVertex a = At(0, 0), b = At(10, 0);
    a.diffuse = 0x00000000u;
    b.diffuse = 0xFF0000FFu;
    a.specular = 0xFF102030u;
    b.specular = 0xFF112233u;
    const STLVertex half = LerpVertex(a, b, 0.5f);
    EXPECT_EQ(half.diffuse, 0x80000080u);  // 127.5 goes to the even 128
    EXPECT_EQ(half.specular, 0xFF102132u); // red 0.5 → 0, green 1 → 1, blue 1.5 → 2
    EXPECT_FLOAT_EQ(half.x, 5);
}

TEST(ScreenClip, ArraysTooSmallOrIndicesPastTheVerticesRejectTheTriangle) {
    std::vector<STLVertex> vertices{At(90, 5), At(120, 5), At(90, 20)};
    // Only the middle corner is right of x = 100; cutting it off takes two new vertices, and the
    // array has room for none.
    std::vector<uint8_t> codes{0, 1, 0};
    std::vector<uint16_t> indices(21);
    indices[0] = 0, indices[1] = 1, indices[2] = 2;
    size_t vertexCount = 3, indexCount = 0;
    EXPECT_EQ(ClipScreenTriangle(vertices, codes, indices, vertexCount, indexCount, kWidth, kHeight), -1);
    EXPECT_EQ(vertexCount, 3u);
    vertices.resize(20);
    // Index 7 fits the 20-element array but is past the vertex count and the three codes.
    indices = {0, 1, 7};
    indices.resize(21);
    EXPECT_EQ(ClipScreenTriangle(vertices, codes, indices, vertexCount, indexCount, kWidth, kHeight), -1);
    EXPECT_EQ(indexCount, 0u);
}
