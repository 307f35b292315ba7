// Interface figures: placement in the 800 × 600 virtual screen, the shape builders
// and the draw through the renderer's headless device.
#include <gtest/gtest.h>

#include "RendererTestSupport.h"
#include "figures/I3DFigure.h"

using namespace platform;

namespace {

// A block packs four positions, so the block count is the position count divided by four and
// rounded up, and three indices make one triangle.
struct SCounts {
    size_t blocks, wedges, triangles;
};
SCounts CountsOf(const CI3DFigure& figure) {
    return {figure.GetMesh().positions.size(), figure.GetMesh().wedges.size(),
            figure.GetMesh().indices.size() / 3};
}

// The mapping is linear around the screen centre and grows with depth: at depth 10, 400 pixels
// left of the centre give -4.8157462, about 0.01204 units per pixel. Screen y and view y both grow
// downwards, so the top edge is negative too.
TEST(I3DFigureTest, ScreenPositionsMapToTheViewAndBack) {
    CI3DFigure figure;
    figure.Create();
    EXPECT_EQ(figure.m_localPosition.z, 10.0f);
    // The centre maps to 0 at whatever depth is given, so the first case can use 7; the two
    // corners pin the factor at depth 10.
    struct SCase {
        float x, y, depth, vx, vy;
    } cases[] = {
        {400, 300, 7, 0, 0}, {0, 0, 10, -4.8157462f, -3.6118097f}, {800, 600, 10, 4.8157462f, 3.6118097f}};
    for (const SCase& c : cases) {
        figure.SetScreenPosition(c.x, c.y, c.depth);
        EXPECT_FLOAT_EQ(figure.m_localPosition.x, c.vx);
        EXPECT_FLOAT_EQ(figure.m_localPosition.y, c.vy);
        EXPECT_EQ(figure.m_localPosition.z, c.depth);
        float x = 0, y = 0, depth = 0;
        figure.GetScreenPosition(&x, &y, &depth);
        // The way back goes through float arithmetic again, so the pixels get a tolerance while
        // the depth must return exactly.
        EXPECT_NEAR(x, c.x, 1e-3);
        EXPECT_NEAR(y, c.y, 1e-3);
        EXPECT_EQ(depth, c.depth);
    }
}

TEST(I3DFigureTest, QuadOfTheWholeScreen) {
    CI3DFigure figure;
    figure.Create();
    // The second argument divides pixel offsets from the rectangle's centre: 400 / 100 gives the
    // corner 4. The figure's scale makes up for it, as 4 * 1.2039366 is the 4.8157 that the screen
    // edge has at depth 10.
    figure.SetQuad(10, 100, 0, 0, 800, 600, 0, 0, 256, 256);
    EXPECT_FLOAT_EQ(figure.m_localPosition.x, 0);
    EXPECT_FLOAT_EQ(figure.m_localPosition.y, 0);
    EXPECT_FLOAT_EQ(figure.GetScale(), 1.2039366f);
    const SPositionBlock& block = figure.GetMesh().positions[0];
    // The corners run top left, bottom left, top right, bottom right; the texture pairs and the
    // indices below rely on this order.
    EXPECT_EQ((std::array{block.x[0], block.y[0], block.x[1], block.y[1], block.x[2], block.y[2], block.x[3],
                          block.y[3]}),
              (std::array{-4.0f, -3.0f, -4.0f, 3.0f, 4.0f, -3.0f, 4.0f, 3.0f}));
    const auto& t = figure.GetMesh().textures;
    ASSERT_EQ(t.size(), 4u);
    // Texture pixels are divided by 256, v is flipped, and both axes move by half a texel, 0.5 /
    // 256 = 0.001953125. So the top row gives 1 - 0 - 0.001953125 and the bottom row 1 - 1 -
    // 0.001953125.
    const float expected[4][2] = {{0.001953125f, 0.998046875f},
                                  {0.001953125f, -0.001953125f},
                                  {1.001953125f, 0.998046875f},
                                  {1.001953125f, -0.001953125f}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(t[k].u, expected[k][0]) << k;
        EXPECT_FLOAT_EQ(t[k].v, expected[k][1]) << k;
    }
    // The two triangles share the diagonal between corners 1 and 2 and wind the same way.
    EXPECT_EQ(std::vector<uint16_t>(figure.GetMesh().indices.begin(), figure.GetMesh().indices.end()),
              (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
}

// When the left texture column is greater than the right one, both columns move down by one, so
// 254 to 154 becomes 253 to 153. Rows given in reverse, 20 to 5, stay as they are.
TEST(I3DFigureTest, OnlyAHorizontallyMirroredQuadShiftsItsColumns) {
    struct SCase {
        int tx0, ty0, tx1, ty1;
        float u0, v0, u1, v1; // in texture pixels
    } cases[] = {
        {254, 0, 154, 10, 253, 0, 153, 10}, {154, 0, 254, 10, 154, 0, 254, 10}, {0, 20, 10, 5, 0, 20, 10, 5}};
    for (const SCase& c : cases) {
        CI3DFigure figure;
        figure.Create();
        figure.SetQuad(10, 100, 0, 0, 100, 100, c.tx0, c.ty0, c.tx1, c.ty1);
        const auto& t = figure.GetMesh().textures;
        // Corners 0 and 3 are diagonal opposites, so together they cover both columns and both
        // rows.
        EXPECT_FLOAT_EQ(t[0].u, c.u0 / 256 + 0.001953125f) << c.tx0;
        EXPECT_FLOAT_EQ(t[3].u, c.u1 / 256 + 0.001953125f) << c.tx0;
        EXPECT_FLOAT_EQ(t[0].v, 1 - c.v0 / 256 - 0.001953125f) << c.tx0;
        EXPECT_FLOAT_EQ(t[3].v, 1 - c.v1 / 256 - 0.001953125f) << c.tx0;
    }
}

TEST(I3DFigureTest, BuildersMakeTheirCounts) {
    // The expected counts follow from the shape. A disc of n corners is a fan of n - 2 triangles,
    // so 16 gives 14. An 8 by 4 grid has 9 * 5 = 45 positions in 12 blocks, and 32 cells with four
    // wedges and two triangles each. Zero columns must leave the mesh empty instead of keeping one
    // column of positions. The strip frame has four wedges per side, 16 in all, while the border
    // ring shares its 8 between neighbouring sides.
    struct SCase {
        const char* name;
        void (*build)(CI3DFigure&);
        SCounts counts;
    } cases[] = {
        {"disc 16", [](CI3DFigure& f) { f.SetDisc(10, 100, 50, 50, 20, 16, 128, 128, 64); }, {4, 16, 14}},
        {"disc 6", [](CI3DFigure& f) { f.SetDisc(10, 100, 50, 50, 20, 6, 128, 128, 64); }, {2, 6, 4}},
        {"grid 8x4",
         [](CI3DFigure& f) { f.SetGrid(10, 100, 0, 0, 80, 40, 0, 0, 32, 32, 8, 4); },
         {12, 128, 64}},
        {"grid 0x4", [](CI3DFigure& f) { f.SetGrid(10, 100, 0, 0, 80, 40, 0, 0, 32, 32, 0, 4); }, {0, 0, 0}},
        {"strip frame",
         [](CI3DFigure& f) { f.SetStripFrame(10, 100, 0, 0, 80, 40, 4, 0, 0, 32, 8); },
         {2, 16, 8}},
        {"border ring",
         [](CI3DFigure& f) { f.SetBorderRing(10, 100, 0, 0, 80, 40, 4, 0, 0, 32, 8); },
         {2, 8, 8}},
        {"ring 16", [](CI3DFigure& f) { f.SetRing(10, 100, 50, 50, 20, 16, 4, 0, 0, 32, 8); }, {8, 64, 32}},
        {"ring 3", [](CI3DFigure& f) { f.SetRing(10, 100, 50, 50, 20, 3, 4, 0, 0, 32, 8); }, {2, 12, 6}},
        {"triangle",
         [](CI3DFigure& f) { f.SetTriangle(10, 100, 0, 0, 10, 0, 0, 10, 0, 0, 1, 0, 0, 1); },
         {1, 4, 1}},
    };
    for (const SCase& c : cases) {
        CI3DFigure figure;
        figure.Create();
        c.build(figure);
        const SCounts counts = CountsOf(figure);
        EXPECT_EQ(counts.blocks, c.counts.blocks) << c.name;
        EXPECT_EQ(counts.wedges, c.counts.wedges) << c.name;
        EXPECT_EQ(counts.triangles, c.counts.triangles) << c.name;
        // One normal serves the whole shape, which is why each wedge must name normal 0.
        EXPECT_EQ(figure.GetMesh().normals.size(), 1u) << c.name;
        EXPECT_EQ(figure.GetDiffuse().size(), 4u) << c.name;
        // Every index names a wedge and every wedge a position and a texture pair.
        const SMeshView& mesh = figure.GetMesh();
        for (uint16_t index : mesh.indices) EXPECT_LT(index, mesh.wedges.size()) << c.name;
        for (const SWedge& w : mesh.wedges) {
            // A wedge's position index counts single positions, not blocks, hence the factor of
            // four. Unused slots in the last block also pass this bound.
            EXPECT_LT(w.position, 4 * mesh.positions.size()) << c.name;
            EXPECT_LT(w.texture, mesh.textures.size()) << c.name;
            EXPECT_EQ(w.normal, 0) << c.name;
        }
    }
}

TEST(I3DFigureTest, ClosingSegmentsAndTiledCells) {
    // The builders run here without Create, so they must fill the mesh on their own.
    CI3DFigure frame;
    frame.SetStripFrame(10, 100, 0, 0, 80, 40, 4, 0, 0, 32, 8);
    // The last side ends on the pair of positions that the first side started with, which closes
    // the frame without duplicate positions.
    EXPECT_EQ(frame.GetMesh().wedges[14].position, 0);
    EXPECT_EQ(frame.GetMesh().wedges[15].position, 1);
    CI3DFigure ring;
    ring.SetRing(10, 100, 50, 50, 20, 16, 4, 0, 0, 32, 8);
    // With 16 segments the pairs run from 0, 1 to 30, 31. The last segment therefore starts at
    // pair 30, 31 and wraps round to 0, 1.
    EXPECT_EQ(ring.GetMesh().wedges[62].position, 0);
    EXPECT_EQ(ring.GetMesh().wedges[63].position, 1);
    EXPECT_EQ(ring.GetMesh().wedges[61].position, 31);
    // Positions are numbered row by row, nine to a row, so the last corner is 4 * 9 + 8 = 44.
    CI3DFigure grid;
    grid.SetGrid(10, 100, 0, 0, 80, 40, 0, 0, 32, 32, 8, 4);
    // Every cell shows the whole texture rectangle: its wedges take coordinates 0..3.
    for (size_t k = 0; k < grid.GetMesh().wedges.size(); ++k)
        EXPECT_EQ(grid.GetMesh().wedges[k].texture, k % 4);
    // The last cell's corners are the grid's last row and column.
    EXPECT_EQ(grid.GetMesh().wedges[127].position, 44);
    CI3DFigure disc;
    disc.SetDisc(10, 100, 50, 50, 20, 16, 128, 128, 64);
    // The first rim point lies at angle zero: radius 20 divided by 100 is 0.2 along x, with y at
    // zero but for rounding.
    EXPECT_FLOAT_EQ(disc.GetMesh().positions[0].x[0], 0.2f);
    EXPECT_NEAR(disc.GetMesh().positions[0].y[0], 0.0f, 1e-7);
}

// The frame is begun before the figure is set up, so a test can draw at once.
class I3DFigureDrawTest : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        BeginFrame();
        figure.Create();
        figure.SetClientPart(&part);
    }
    // Declared before the figure, the part is destroyed after it, so the pointer given to
    // SetClientPart stays valid for the figure's whole life.
    CFigureClientSpecific part;
    CI3DFigure figure;
};

TEST_F(I3DFigureDrawTest, DrawTintsWithItsColourAndRestoresColourAndStacks) {
    figure.SetQuad(10, 100, 100, 150, 300, 450, 0, 0, 256, 256);
    // Only the three colour channels are set; the alpha keeps its initial value, which the drawn
    // vertices show as 0xFF.
    figure.m_colour[0] = 1;
    figure.m_colour[1] = 0.5f;
    figure.m_colour[2] = 0;
    // An ambient colour unlike the figure's own makes a missing restore visible after the draw.
    renderer.SetAmbientColor(0xFF123456u);
    // Both depths are taken before the draw, since each push onto these stacks must be matched by
    // a pop.
    const size_t screen = Library().GetDepth(CTransformLibrary::kStackScreen);
    const size_t clip = Library().GetDepth(CTransformLibrary::kStackClip);
    EXPECT_EQ(figure.Draw(&renderer), 1);
    EXPECT_EQ(renderer.GetAmbientColor(), 0xFF123456u);
    EXPECT_EQ(Library().GetDepth(CTransformLibrary::kStackScreen), screen);
    EXPECT_EQ(Library().GetDepth(CTransformLibrary::kStackClip), clip);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto vertices = VerticesOf<STLVertex>(*draws[0]);
    ASSERT_EQ(vertices.size(), 4u);
    // The channel 0.5 becomes 0x80, and the untouched texture coordinates play no part in the
    // diffuse colour.
    EXPECT_EQ(vertices[0].diffuse, 0xFFFF8000u);
    // The quad covers its rectangle scaled from 800 × 600 onto the 64 × 48 window.
    EXPECT_NEAR(vertices[0].x, 8.0f, 0.01f);
    // Each window pixel covers 12.5 virtual ones, so 150 lands on 12, and the far corner 300, 450
    // on 24, 36.
    EXPECT_NEAR(vertices[0].y, 12.0f, 0.01f);
    EXPECT_NEAR(vertices[3].x, 24.0f, 0.01f);
    EXPECT_NEAR(vertices[3].y, 36.0f, 0.01f);
}

TEST_F(I3DFigureDrawTest, AHiddenFigureTouchesNothing) {
    figure.SetQuad(10, 100, 100, 150, 300, 450, 0, 0, 256, 256);
    figure.m_visible = 0;
    // Setting up the fixture may already have left records, so they are dropped to let the list
    // show this draw alone. Being hidden is no failure: Draw still returns 1.
    device3D->ClearRecords();
    EXPECT_EQ(figure.Draw(&renderer), 1);
    EXPECT_TRUE(device3D->Records().empty());
}

} // namespace
