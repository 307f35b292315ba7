/*
 * Checks that triangles are projected along a light onto a square, clipped to it and to a front
 * plane, and written out as positions, texture coordinates and indices. The fixture owns the three
 * arrays; Begin hands their addresses to the projector, AddTriangle or AddVertex appends to them,
 * and Finish trims and pads them. Positions lie in blocks of four lanes, so the tests read them
 * back through a helper. ShareVertices works afterwards on the finished arrays alone and merges
 * equal vertices.
 */
#include "render/ShadowProjector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// A 10 × 10 square on the ground, O at the origin, B along x and A along y.
SPositionBlock SquareCorners() {
    SPositionBlock corners;
    // The lanes hold A, the corner opposite O, B, then O. From this order u runs from 0 at O to 1
    // at B, and v from 0 at O to 1 at A.
    const CVector points[4] = {{0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}};
    for (int lane = 0; lane < 4; ++lane) {
        corners.x[lane] = points[lane].x;
        corners.y[lane] = points[lane].y;
        corners.z[lane] = points[lane].z;
    }
    return corners;
}

class ShadowProjectorTest : public testing::Test {
protected:
    // Light straight down, centre 10 above the square's middle, size 10: the front
    // plane is z = 10 − 3.3, and points below it are in front.
    void Begin(const CVector& light = {0, 0, -1}) {
        // Begin also starts the counts again from zero, so one test can call it repeatedly over
        // the same arrays.
        projector.Begin(&positions, &texCoords, &indices, SquareCorners(), light, {5, 5, 10}, 10.0f);
    }

    CVector Position(size_t vertex) const {
        // Vertex 5, for example, is lane 1 of block 1.
        const SPositionBlock& block = positions[vertex / 4];
        return {block.x[vertex % 4], block.y[vertex % 4], block.z[vertex % 4]};
    }

    // The summed area, seen from above, of the triangles written.
    double MeshArea() const {
        double area = 0.0;
        // The loop stops at the projector's count, not the array size, because the arrays may hold
        // reserved entries not yet written.
        for (size_t i = 0; i + 2 < projector.GetIndexCount(); i += 3) {
            const CVector a = Position(indices[i]);
            const CVector b = Position(indices[i + 1]);
            const CVector c = Position(indices[i + 2]);
            // Half the cross product in x and y; the absolute value makes winding irrelevant.
            // Overlapping fragments would count twice and so show up as too large an area.
            area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
        }
        return area;
    }

    void ExpectCoordinatesWithinSquare() const {
        for (size_t i = 0; i < projector.GetVertexCount(); ++i) {
            EXPECT_GE(texCoords[i].u, -1e-5f) << i;
            EXPECT_LE(texCoords[i].u, 1.0f + 1e-5f) << i;
            EXPECT_GE(texCoords[i].v, -1e-5f) << i;
            EXPECT_LE(texCoords[i].v, 1.0f + 1e-5f) << i;
            // Straight down, u and v follow x and y.
            EXPECT_NEAR(texCoords[i].u, Position(i).x / 10.0f, 1e-5f) << i;
            EXPECT_NEAR(texCoords[i].v, Position(i).y / 10.0f, 1e-5f) << i;
        }
    }

    // Declared before the projector, so the arrays outlive the object that was given their
    // addresses.
    CAlignedArray<SPositionBlock> positions;
    CAlignedArray<CShadowProjector::STexCoord> texCoords;
    CAlignedArray<uint16_t> indices;
    CShadowProjector projector;
};

TEST_F(ShadowProjectorTest, TriangleInsideIsKeptWithItsCoordinates) {
    Begin();
    projector.AddTriangle({1, 1, 0}, {5, 1, 0}, {1, 5, 0});
    ASSERT_EQ(projector.GetVertexCount(), 3u);
    ASSERT_EQ(projector.GetIndexCount(), 3u);
    const CVector expected[3] = {{1, 1, 0}, {5, 1, 0}, {1, 5, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(indices[i], i);
        EXPECT_EQ(Position(i), expected[i]) << i;
        EXPECT_FLOAT_EQ(texCoords[i].u, expected[i].x / 10.0f) << i;
        EXPECT_FLOAT_EQ(texCoords[i].v, expected[i].y / 10.0f) << i;
    }
}

TEST_F(ShadowProjectorTest, TriangleBehindThePlaneGivesNothing) {
    Begin();
    // The front plane is at z = 6.7, so a triangle lying at z = 8 is wholly behind it.
    projector.AddTriangle({1, 1, 8}, {5, 1, 8}, {1, 5, 8});
    EXPECT_EQ(projector.GetVertexCount(), 0u);
    EXPECT_EQ(projector.GetIndexCount(), 0u);
}

TEST_F(ShadowProjectorTest, TriangleCrossingThePlaneIsCutAtIt) {
    Begin();
    projector.AddTriangle({2, 2, 0}, {8, 2, 0}, {2, 2, 10});
    ASSERT_GT(projector.GetVertexCount(), 0u);
    float highest = 0.0f;
    for (size_t i = 0; i < projector.GetVertexCount(); ++i) highest = std::max(highest, Position(i).z);
    // The corner at z = 10 is cut off, and the highest vertices left are the new ones on the
    // plane.
    EXPECT_NEAR(highest, 6.7f, 1e-4f);
}

struct SClipCase {
    std::array<CVector, 3> points;
    double area; // of the region over the square
};

// Each triangle is tried in all six vertex orders so that every row of the clip table
// is met; the fragments must cover the same area whichever the order.
TEST_F(ShadowProjectorTest, FragmentsCoverTheRegionOverTheSquare) {
    // The areas follow by hand. In the first case the long side is x + y = 4, which leaves a
    // triangle of 4 · 4 / 2 = 8 in the corner. In the fourth the height over the square rises from
    // 1 at x = 0 to 2 at x = 5 and falls back to 1, giving 15.
    const SClipCase cases[] = {
        {{{{-2, -2, 0}, {6, -2, 0}, {-2, 6, 0}}}, 8.0},         // over the corner O
        {{{{8, 8, 0}, {14, 8, 0}, {8, 14, 0}}}, 4.0},           // over the corner opposite O
        {{{{-20, -20, 0}, {40, -20, 0}, {-20, 40, 0}}}, 100.0}, // over the whole square
        {{{{-5, 4, 0}, {15, 4, 0}, {5, 6, 0}}}, 15.0},          // across two opposite sides
        {{{{12, 1, 0}, {14, 1, 0}, {12, 3, 0}}}, 0.0},          // beside the square
    };
    // The first three orders keep the winding and the last three reverse it, so neither winding
    // may be dropped.
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (const SClipCase& c : cases) {
        for (const auto& order : orders) {
            SCOPED_TRACE(testing::Message() << c.area << " order " << order[0] << order[1] << order[2]);
            Begin();
            projector.AddTriangle(c.points[order[0]], c.points[order[1]], c.points[order[2]]);
            EXPECT_NEAR(MeshArea(), c.area, 1e-3);
            EXPECT_EQ(projector.GetIndexCount(), projector.GetVertexCount());
            ExpectCoordinatesWithinSquare();
        }
    }
}

TEST_F(ShadowProjectorTest, CornerCrossingGivesSeveralFragments) {
    Begin();
    // Over the square it is the square [8, 10] × [8, 10], which takes two triangles.
    projector.AddTriangle({8, 8, 0}, {14, 8, 0}, {8, 14, 0});
    EXPECT_GT(projector.GetIndexCount(), 3u);
    for (size_t i = 0; i < projector.GetIndexCount(); ++i) EXPECT_EQ(indices[i], i); // no sharing
}

TEST_F(ShadowProjectorTest, ClipTableRows) {
    // Distances along x: the vertex at x has distance x − 1.
    const CShadowProjector::CTexTriangle triangle = {{{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {2, 2, 0, 1, 1}}};
    std::array<CShadowProjector::CTexTriangle, 2> out;
    // Distances of zero or more are not mixed in here: all negative gives no triangle, all
    // positive gives the input back unchanged.
    EXPECT_EQ(CShadowProjector::ClipTriangle(triangle, {-1, -1, -1}, out), 0);
    EXPECT_EQ(CShadowProjector::ClipTriangle(triangle, {1, 1, 1}, out), 1);
    EXPECT_EQ(out[0], triangle);
    ASSERT_EQ(CShadowProjector::ClipTriangle(triangle, {-1, 1, 1}, out), 2);
    // V1 and V2 inside: (I02, V1, V2), then (V1, I02, I01), crossings halfway.
    const CShadowProjector::CTexVertex i01 = {1, 0, 0, 0.5f, 0};
    // Distances -1 and 1 put the crossing at 1 / (1 + 1) = 0.5 of the edge, and the texture
    // coordinates are interpolated with the place.
    const CShadowProjector::CTexVertex i02 = {1, 1, 0, 0.5f, 0.5f};
    EXPECT_EQ(out[0], (CShadowProjector::CTexTriangle{i02, triangle[1], triangle[2]}));
    EXPECT_EQ(out[1], (CShadowProjector::CTexTriangle{triangle[1], i02, i01}));
    // With the signs flipped the same two edges are crossed, but a single vertex remains, so one
    // triangle is enough.
    ASSERT_EQ(CShadowProjector::ClipTriangle(triangle, {1, -1, -1}, out), 1);
    EXPECT_EQ(out[0], (CShadowProjector::CTexTriangle{triangle[0], i01, i02}));
}

TEST_F(ShadowProjectorTest, FiveVerticesEndAsTwoBlocksPaddedWithVertexZero) {
    Begin();
    // The argument counts triangles, so this makes room for 12 vertices.
    projector.Reserve(4);
    for (int i = 0; i < 5; ++i) {
        const float f = static_cast<float>(i + 1);
        EXPECT_EQ(projector.AddVertex(f, 2 * f, 3 * f, 0, 0), i);
    }
    projector.Finish();
    ASSERT_EQ(positions.GetSize(), 2u);
    EXPECT_EQ(Position(4), (CVector{5, 10, 15}));
    // Vertex 4 takes lane 0 of the second block; the other three lanes repeat vertex 0, with w set
    // to 1.
    for (size_t lane = 1; lane < 4; ++lane) {
        EXPECT_EQ(Position(4 + lane), (CVector{1, 2, 3})) << lane;
        EXPECT_EQ(positions[1].w[lane], 1.0f) << lane;
    }
    // AddVertex writes no index, so Finish trims the index array to nothing.
    EXPECT_EQ(indices.GetSize(), 0u);
    EXPECT_EQ(texCoords.GetSize(), 12u); // the reserved count stays
}

TEST_F(ShadowProjectorTest, ReserveMakesRoomBeyondWhatIsWritten) {
    Begin();
    projector.AddTriangle({1, 1, 0}, {5, 1, 0}, {1, 5, 0});
    // The amount comes on top of the three vertices already written; it is not a total.
    projector.Reserve(2);
    EXPECT_EQ(positions.GetSize(), 3u); // (3 + 6) vertices in blocks of 4
    EXPECT_EQ(texCoords.GetSize(), 9u);
    EXPECT_EQ(indices.GetSize(), 9u);
}

TEST_F(ShadowProjectorTest, AppendingGrowsTheArraysAndStopsAtTheIndexLimit) {
    Begin();
    // These calls ask for 66000 vertices. The limit of 65535 is 3 · 21845, so the last triangle
    // kept is whole and the remaining 155 add nothing.
    for (int i = 0; i < 22000; ++i) projector.AddTriangle({1, 1, 0}, {5, 1, 0}, {1, 5, 0});
    EXPECT_EQ(projector.GetVertexCount(), 65535u);
    EXPECT_EQ(projector.GetIndexCount(), 65535u);
    EXPECT_EQ(indices[65534], 65534);
    EXPECT_EQ(Position(65534), (CVector{1, 5, 0}));
    projector.Finish();
    // 65535 vertices need 16384 blocks, with one lane left over as padding.
    EXPECT_EQ(positions.GetSize(), 16384u);
    EXPECT_EQ(indices.GetSize(), 65535u);
}

TEST_F(ShadowProjectorTest, SlantedLightMapsTheCornersAlongIt) {
    const CVector lights[] = {{0, 0, -1}, {1, 0, -1}, {0.3f, -0.5f, -1}, {-2, 1, -1}, {0, 0, 1}};
    for (const CVector& light : lights) {
        SCOPED_TRACE(testing::Message() << light.x << ", " << light.y << ", " << light.z);
        Begin(light);
        const CVector step = projector.GetVerticalStep();
        EXPECT_FLOAT_EQ(std::fabs(step.z), 1.0f);
        for (float t : {0.0f, 3.0f, -7.0f}) {
            // Moving along the light must not change u or v. With light (1, 0, -1), three steps
            // from O shift x and z by 3 each, yet u stays 0.
            const CVector along = step * t;
            EXPECT_NEAR(projector.GetU(CVector{0, 0, 0} + along), 0.0f, 1e-5f);
            EXPECT_NEAR(projector.GetV(CVector{0, 0, 0} + along), 0.0f, 1e-5f);
            EXPECT_NEAR(projector.GetU(CVector{10, 0, 0} + along), 1.0f, 1e-5f);
            EXPECT_NEAR(projector.GetV(CVector{0, 10, 0} + along), 1.0f, 1e-5f);
        }
    }
}

// The expected result counts touching the edge as inside: centre y = 12 with radius 2 just reaches
// the side at 10.
struct SSphereCase {
    CVector centre;
    float radius;
    bool inside;
};

TEST_F(ShadowProjectorTest, SphereInside) {
    Begin();
    const SSphereCase cases[] = {
        {{5, 5, 0}, 1, true},      {{-1, 5, 0}, 2, true}, // touches only through its radius
        {{-1, 5, 0}, 0.5f, false}, {{11, 5, 0}, 0.5f, false}, {{5, -1, 0}, 0.5f, false},
        {{5, 11, 0}, 0.5f, false}, {{5, 12, 0}, 2, true},     {{5, 5, 100}, 1, true}, // no front-plane test
    };
    for (const SSphereCase& c : cases) {
        EXPECT_EQ(projector.SphereInside(c.centre, c.radius), c.inside)
            << c.centre.x << ", " << c.centre.y << " r " << c.radius;
    }
}

} // namespace

namespace {

using CCorner = std::array<float, 5>;
using CTriangleCorners = std::array<CCorner, 3>;

} // namespace

// A ground grid added triangle by triangle repeats each inner corner up to six times;
// sharing keeps one vertex per place and every triangle as it was, in order.
TEST_F(ShadowProjectorTest, SharedVerticesKeepEveryTriangleOverOneVertexPerCorner) {
    Begin();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // The corners run from 2 to 8, inside the square and below the front plane, so nothing
            // is clipped and 18 triangles give exactly 54 vertices.
            const auto p = [](int px, int py) { return CVector{2.0f + 2 * px, 2.0f + 2 * py, 0}; };
            projector.AddTriangle(p(x, y), p(x + 1, y), p(x + 1, y + 1));
            projector.AddTriangle(p(x, y), p(x + 1, y + 1), p(x, y + 1));
        }
    projector.Finish();
    ASSERT_EQ(projector.GetVertexCount(), 54u);
    // Finish leaves the texture coordinates at their reserved size. They must be cut to the real
    // count first, since ShareVertices gets no count and the positions only come in whole blocks:
    // 54 vertices fill 14 blocks, or 56 lanes.
    texCoords.SetSize(projector.GetVertexCount());
    // Replaces the indices by the places and coordinates they lead to, so the lists before and
    // after can be compared although the vertex numbers change.
    const auto triangles = [this] {
        std::vector<CTriangleCorners> out;
        for (size_t i = 0; i + 2 < indices.GetSize(); i += 3) {
            CTriangleCorners triangle;
            for (size_t k = 0; k < 3; ++k) {
                const uint16_t v = indices[i + k];
                const CVector p = Position(v);
                triangle[k] = {p.x, p.y, p.z, texCoords[v].u, texCoords[v].v};
            }
            out.push_back(triangle);
        }
        return out;
    };
    const std::vector<CTriangleCorners> before = triangles();

    CShadowProjector::ShareVertices(positions, texCoords, indices);
    EXPECT_EQ(texCoords.GetSize(), 16u) << "a 4 x 4 grid of corners";
    EXPECT_EQ(positions.GetSize(), 4u);
    // Stops the test before triangles() would read through an index past the shared vertices.
    for (size_t k = 0; k < indices.GetSize(); ++k) ASSERT_LT(indices[k], 16u);
    EXPECT_EQ(triangles(), before);
    // Compares all pairs, so a place kept twice is found even if the total happened to be right.
    for (size_t a = 0; a < texCoords.GetSize(); ++a)
        for (size_t b = a + 1; b < texCoords.GetSize(); ++b)
            EXPECT_FALSE(Position(a) == Position(b)) << a << " and " << b << " share a place";
}
