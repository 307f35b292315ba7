/*
 * Checks figures built from bytes that the test writes itself, across three file layouts and the
 * two figure classes. Corner k of each stored value differs from corner 0 by a multiple of k, so a
 * loaded shape can be compared with numbers worked out by hand. The tests then change a loaded
 * figure by mirroring, offsets, world placement or a saved mesh record, and cut or damage the
 * bytes to see that nothing half read is kept. A simple figure may point into the bytes it was
 * loaded from, so those must outlive it, while a buffered figure can be loaded from a temporary.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/Stream.h"
#include "figures/Figure.h"
#include "render/TransformLibrary.h"
#include "support/FigWriter.h"
#include "support/TestText.h"

namespace {

using Layout = SFigSource::Layout;

// Loads one figure and also requires the reader to stop exactly at the end, so a layout that
// leaves bytes over fails in every test that uses this helper. The checks are EXPECT because a
// function returning a value cannot use ASSERT. Pass a named string for CSimpleFigure, since the
// figure may keep pointing into it.
template <class Figure> std::unique_ptr<Figure> Load(const std::string& bytes, float a, float b, float c) {
    auto figure = std::make_unique<Figure>();
    CBoundedReader cursor(AsSpan(bytes));
    EXPECT_TRUE(figure->LoadGeometry(cursor, a, b, c));
    EXPECT_EQ(cursor.Position(), bytes.size());
    return figure;
}

// MakeFigSource stores corner k of every value as corner 0 + k·step, so a blend at
// (A, B, C) adds step·w where w is the blended corner number.
struct SMorphCase {
    Layout layout;
    // '8' selects the eight-corner set and other characters the single set; the cases for the
    // older layout leave it at 0.
    char version;
    float a, b, c;
    float corner; // blended corner number w
};

class FigureMorphTest : public ::testing::TestWithParam<SMorphCase> {};

TEST_P(FigureMorphTest, BlendsPositionsAndBoundsAtTheHandComputedCorner) {
    const SMorphCase& test = GetParam();
    SFigSource source = MakeFigSource(test.layout, 2, 1.0f);
    source.version = test.version;
    const std::string bytes = WriteFig(source);
    // Both classes must give the same values, whether they own their arrays or point into the
    // file.
    for (int buffered = 0; buffered < 2; ++buffered) {
        std::unique_ptr<CFigure> figure =
            buffered ? std::unique_ptr<CFigure>(Load<CBufferedFigure>(bytes, test.a, test.b, test.c))
                     : std::unique_ptr<CFigure>(Load<CSimpleFigure>(bytes, test.a, test.b, test.c));
        const float d = test.corner;
        const SMeshView& mesh = figure->GetMesh();
        ASSERT_EQ(mesh.positions.size(), 2u);
        // Vertices are stored in blocks of four, so vertex 6 is lane 2 of block 1.
        for (size_t v = 0; v < 8; ++v) {
            const SPositionBlock& block = mesh.positions[v / 4];
            const float base = static_cast<float>(v);
            // Each axis has its own slope and its own response to the blend, so swapped axes
            // cannot pass. Vertex 6 at corner 5 gives x = 6 + 5 = 11, y = 60 - 5 = 55 and z = 3 +
            // 10 = 13.
            EXPECT_FLOAT_EQ(block.x[v % 4], base + d) << v;
            EXPECT_FLOAT_EQ(block.y[v % 4], 10 * base - d) << v;
            EXPECT_FLOAT_EQ(block.z[v % 4], 0.5f * base + 2 * d) << v;
            EXPECT_EQ(block.w[v % 4], 1.0f);
        }
        EXPECT_EQ(figure->GetCentre(), (CVector{1 + d, 2 + d, 3 + d}));
        EXPECT_EQ(figure->GetBoxMinimum(), (CVector{-1 - d, -1 - d, -1 - d}));
        EXPECT_EQ(figure->GetBoxMaximum(), (CVector{1 + d, 2 + d, 3 + d}));
        EXPECT_FLOAT_EQ(figure->GetRadius(), 5 + d);
        EXPECT_EQ(figure->GetMaterialNumber(), 7u);
        EXPECT_EQ(figure->GetMaterialKind(), 13u);
        EXPECT_EQ(figure->GetFlags() & CFigure::kFlagLoaded, CFigure::kFlagLoaded);
        // The pipeline bounds the record by the positions themselves.
        const CBoundingRecord& record = figure->GetBounds();
        EXPECT_EQ(record.flags, 3u);
        for (size_t v = 0; v < 8; ++v) {
            const float x = mesh.positions[v / 4].x[v % 4];
            // The box is stored relative to the centre, so the centre is added before comparing.
            // The small tolerance allows for rounding in that sum.
            EXPECT_LE(record.centre.x + record.boxMinimum.x, x + 1e-4f);
            EXPECT_GE(record.centre.x + record.boxMaximum.x, x - 1e-4f);
        }
        // The older layout's specular entries start opaque black.
        ASSERT_EQ(figure->GetSpecular().size(), 8u);
        EXPECT_EQ(figure->GetSpecular()[5], test.layout == Layout::kOld ? 0xFF000000u : 0u);
        ASSERT_EQ(mesh.indices.size(), 3u);
        EXPECT_EQ(mesh.wedges[2].texture, 2);
        EXPECT_EQ(mesh.textures[2].v, 1.0f);
        EXPECT_EQ(mesh.lighting[1].normal, 1);
    }
}

// With eight corners the blended number is A + 2B + 4C. The older layout has two triples, 0 to 2
// and 3 to 5: C moves between the triples, B pulls towards the third corner of each, and A moves
// between the first two. So (0.5, 0, 1) lies halfway between corners 3 and 4, at 3.5.
INSTANTIATE_TEST_SUITE_P(
    Corners, FigureMorphTest,
    ::testing::Values(SMorphCase{Layout::kFig8, '8', 0.5f, 0.25f, 1.0f, 5.0f}, // 0.5 + 2·0.25 + 4
                      SMorphCase{Layout::kFig8, '8', 0, 0, 0, 0}, SMorphCase{Layout::kFig8, '8', 1, 1, 1, 7},
                      SMorphCase{Layout::kFig8, '8', 1, 0, 0, 1}, SMorphCase{Layout::kFig8, '8', 0, 1, 0, 2},
                      // Versions other than "8" keep the single set whatever A, B, C are.
                      SMorphCase{Layout::kFigSingle, '7', 0.5f, 0.25f, 1.0f, 0},
                      SMorphCase{Layout::kFigSingle, '9', 1, 1, 1, 0},
                      // Older layout: c0 at 0, c5 at 1, and B = 1 gives c2 for any A.
                      SMorphCase{Layout::kOld, 0, 0, 0, 0, 0}, SMorphCase{Layout::kOld, 0, 1, 1, 1, 5},
                      SMorphCase{Layout::kOld, 0, 0.3f, 1, 0, 2},
                      SMorphCase{Layout::kOld, 0, 0.5f, 0, 1, 3.5f}));

TEST(FigureTest, ZeroPositionBlocksKeepTheFileBoundsInTheRecord) {
    for (Layout layout : {Layout::kFig8, Layout::kFigSingle, Layout::kOld}) {
        SFigSource source = MakeFigSource(layout, 0, 1.0f);
        // Without vertices the wedges and indices would refer to nothing, so they are emptied as
        // well.
        source.textures.clear(), source.wedges.clear(), source.indices.clear();
        auto figure = Load<CBufferedFigure>(WriteFig(source), 1, 0, 0);
        // A = 1 alone reaches corner 1 in both blended layouts, so one expected shift serves them
        // both.
        const float d = layout == Layout::kFigSingle ? 0 : 1; // corner 1, or the single set
        // With no positions to measure, the record takes the file's blended bounds: at d = 1 the
        // centre is (2, 3, 4) and the radius 6.
        const CBoundingRecord& record = figure->GetBounds();
        EXPECT_EQ(record.flags, 3u);
        EXPECT_EQ(record.centre, (CVector{1 + d, 2 + d, 3 + d}));
        EXPECT_EQ(record.boxMinimum, (CVector{-1 - d, -1 - d, -1 - d}));
        EXPECT_EQ(record.boxMaximum, (CVector{1 + d, 2 + d, 3 + d}));
        EXPECT_EQ(record.radius, 5 + d);
        CBoundingRecord onlyBounds;
        // ReadBounds gets the bounds without building a figure. The comparison below covers the
        // whole record, so both ways have to fill in the same flags and numbers.
        ASSERT_TRUE(CFigure::ReadBounds(AsSpan(WriteFig(source)), 1, 0, 0, onlyBounds));
        EXPECT_EQ(std::memcmp(&onlyBounds, &record, sizeof record), 0);
    }
}

TEST(FigureTest, TheReservedWordAndTheFigMagicCaseDecideNothingElse) {
    SFigSource source = MakeFigSource(Layout::kFigSingle, 1, 1.0f);
    // A version that is not even a digit still reads as the single set.
    source.version = 'x';
    const std::string plain = WriteFig(source);
    source.reserved = 0xDEADBEEF;
    auto a = Load<CBufferedFigure>(plain, 0, 0, 0);
    auto b = Load<CBufferedFigure>(WriteFig(source), 0, 0, 0);
    // 64 bytes are one position block: four lanes of x, y, z and w as floats.
    EXPECT_EQ(std::memcmp(a->GetMesh().positions.data(), b->GetMesh().positions.data(), 64), 0);
    // "FiG" is not the magic: the bytes are read as the older layout, which is too short here.
    std::string lower = plain;
    lower[1] = 'i';
    CBufferedFigure figure;
    CBoundedReader cursor(AsSpan(lower));
    EXPECT_FALSE(figure.LoadGeometry(cursor, 0, 0, 0));
}

TEST(FigureTest, EveryTruncationOrOversizedCountIsMissing) {
    for (Layout layout : {Layout::kFig8, Layout::kFigSingle, Layout::kOld}) {
        const std::string bytes = WriteFig(MakeFigSource(layout, 2, 1.0f));
        // Covers each shorter length from empty to one byte missing, so a cut at a boundary
        // between two arrays is tried as well as one inside an array.
        for (size_t size = 0; size < bytes.size(); ++size) {
            CSimpleFigure simple;
            CBufferedFigure buffered;
            // Each figure gets its own reader, since a failed load may already have moved the one
            // it used.
            CBoundedReader a(AsSpan(bytes).first(size)), b(AsSpan(bytes).first(size));
            EXPECT_FALSE(simple.LoadGeometry(a, 0, 0, 0)) << size;
            EXPECT_FALSE(buffered.LoadGeometry(b, 0, 0, 0)) << size;
            EXPECT_EQ(buffered.GetFlags() & CFigure::kFlagLoaded, 0u);
        }
    }
    // Counts near 2^32 must not wrap into a small size or size an array.
    const std::string bytes = WriteFig(MakeFigSource(Layout::kFig8, 1, 1.0f));
    // These are the six four-byte words that follow the four-byte magic. Each in turn becomes
    // 0xFFFFFFFF, and the load has to fail before it uses such a count.
    for (size_t field : {4u, 8u, 12u, 16u, 20u, 24u}) {
        std::string damaged = bytes;
        for (size_t k = 0; k < 4; ++k) damaged[field + k] = '\xFF';
        CBufferedFigure figure;
        CBoundedReader cursor(AsSpan(damaged));
        EXPECT_FALSE(figure.LoadGeometry(cursor, 0, 0, 0)) << field;
    }
}

TEST(FigureTest, ASecondLoadKeepsTheFirstShapeUntilDestroy) {
    const std::string bytes = WriteFig(MakeFigSource(Layout::kFig8, 1, 1.0f));
    auto figure = Load<CBufferedFigure>(bytes, 0, 0, 0);
    CBoundedReader again(AsSpan(bytes));
    // The second load reports success although it changes nothing. Corner 7 would have moved the
    // first x to 7, and it stays at 0.
    EXPECT_TRUE(figure->LoadGeometry(again, 1, 1, 1));
    EXPECT_EQ(figure->GetMesh().positions[0].x[0], 0.0f);
    figure->Destroy();
    // Destroy empties the mesh, which is what allows the third load to take effect.
    EXPECT_EQ(figure->GetMesh().positions.size(), 0u);
    EXPECT_EQ(figure->GetBounds().flags, 3u); // Destroy keeps the record, Create clears it
    figure->Create();
    EXPECT_EQ(figure->GetBounds().flags, 0u);
    CBoundedReader third(AsSpan(bytes));
    EXPECT_TRUE(figure->LoadGeometry(third, 1, 1, 1));
    // The same bytes and weights that were ignored before now give 0 + 7.
    EXPECT_EQ(figure->GetMesh().positions[0].x[0], 7.0f);
}

TEST(FigureTest, SimpleFiguresPointIntoAlignedEntriesAndCopyMisalignedOnes) {
    const std::string bytes = WriteFig(MakeFigSource(Layout::kFigSingle, 1, 0));
    for (size_t shift : {0u, 1u, 2u, 3u}) {
        // The storage consists of four-byte words, so shift 0 is aligned for the entries and
        // shifts 1 to 3 are not. Two spare words are enough: the division drops up to three bytes
        // and the shift adds up to three, six in all out of eight.
        std::vector<uint32_t> storage(bytes.size() / 4 + 2);
        uint8_t* at = reinterpret_cast<uint8_t*>(storage.data()) + shift;
        std::memcpy(at, bytes.data(), bytes.size());
        CSimpleFigure figure;
        CBoundedReader cursor({at, bytes.size()});
        ASSERT_TRUE(figure.LoadGeometry(cursor, 0, 0, 0));
        const SMeshView& mesh = figure.GetMesh();
        const auto* textures = reinterpret_cast<const uint8_t*>(mesh.textures.data());
        // The texture array lies inside the source bytes only at shift 0; otherwise it is a copy
        // elsewhere. The values below must be right in both cases.
        EXPECT_EQ(textures >= at && textures < at + bytes.size(), shift == 0) << shift;
        EXPECT_EQ(mesh.textures[1].u, 1.0f);
        EXPECT_EQ(mesh.wedges[1].position, 1);
        EXPECT_EQ(mesh.indices[2], 2);
        EXPECT_EQ(mesh.lighting[1].position, 1);
    }
}

TEST(FigureTest, MirroringTwiceRestoresTheMeshAndOnceReversesTriangles) {
    auto figure = Load<CBufferedFigure>(WriteFig(MakeFigSource(Layout::kFig8, 2, 1.0f)), 0.5f, 0.5f, 0.5f);
    // Copies are needed because mirroring changes the figure's own arrays in place.
    const std::vector<SPositionBlock> positions = figure->m_positions;
    const std::vector<SPositionBlock> normals = figure->m_normals;
    const std::vector<uint16_t> indices = figure->m_indices;
    figure->MirrorX();
    EXPECT_EQ(figure->m_positions[1].x[2], -positions[1].x[2]);
    EXPECT_EQ(figure->m_positions[1].y[2], positions[1].y[2]);
    // Negating one axis turns each triangle's winding round, so the first two indices are swapped
    // to keep its front side: 0, 1, 2 becomes 1, 0, 2.
    EXPECT_EQ(figure->m_indices, (std::vector<uint16_t>{1, 0, 2}));
    figure->MirrorX();
    figure->MirrorY();
    EXPECT_EQ(figure->m_positions[0].y[3], -positions[0].y[3]);
    figure->MirrorY();
    // Comparing bytes is exact enough here, since negating a float twice gives back the same bits,
    // even for zero.
    EXPECT_EQ(std::memcmp(figure->m_positions.data(), positions.data(), positions.size() * 64), 0);
    EXPECT_EQ(std::memcmp(figure->m_normals.data(), normals.data(), normals.size() * 64), 0);
    EXPECT_EQ(figure->m_indices, indices);
}

TEST(FigureTest, ExtendWorldBoxSkipsFiguresFartherThanTenThousand) {
    // With no position blocks the box comes from the file, so the expected world box can be worked
    // out by hand.
    SFigSource source = MakeFigSource(Layout::kFigSingle, 0, 0);
    source.textures.clear(), source.wedges.clear(), source.indices.clear();
    const std::string bytes = WriteFig(source); // centre (1, 2, 3), box (-1..1, -1..2, -1..3)
    struct {
        float x;
        bool widens;
    } cases[] = {{9999, true}, {10001, false}};
    for (const auto& test : cases) {
        auto figure = Load<CSimpleFigure>(bytes, 0, 0, 0);
        figure->m_localPosition = {test.x, 0, 0};
        // ExtendWorldBox works from the world placement, so the local position has no effect until
        // it has been composed.
        figure->ComposeWorldPosition(kIdentityQuaternion, kZeroVector);
        float maxX = 0, maxY = 0, maxZ = 0, minX = 0, minY = 0, minZ = 0;
        figure->ExtendWorldBox(maxX, maxY, maxZ, minX, minY, minZ);
        if (test.widens) {
            // The upper corner is position plus centre plus box maximum: x + 1 + 1, then 2 + 2 = 4
            // and 3 + 3 = 6.
            EXPECT_FLOAT_EQ(maxX, test.x + 2);
            EXPECT_FLOAT_EQ(maxY, 4);
            EXPECT_FLOAT_EQ(maxZ, 6);
            EXPECT_FLOAT_EQ(minY, 0); // 2 − 1 lies inside the box already
        } else {
            EXPECT_EQ(maxX, 0);
            // A figure that is too far away leaves the running box as it was on all axes, not just
            // on the distant one.
            EXPECT_EQ(maxZ, 0);
        }
    }
    // A quarter turn about Z carries the box corners with the world matrix.
    auto figure = Load<CSimpleFigure>(bytes, 0, 0, 0);
    figure->m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, kHalfPi);
    figure->ComposeWorldPosition(kIdentityQuaternion, kZeroVector);
    // The limits start inside out, so the first box sets all six. Starting at zero would hide a
    // minimum above zero.
    float maxX = -1e9f, maxY = -1e9f, maxZ = -1e9f, minX = 1e9f, minY = 1e9f, minZ = 1e9f;
    figure->ExtendWorldBox(maxX, maxY, maxZ, minX, minY, minZ);
    // The world box was x 0..2, y 1..4: the Y extent now spans X and the X extent Y.
    EXPECT_NEAR(maxX - minX, 3, 1e-4f);
    EXPECT_NEAR(maxY - minY, 2, 1e-4f);
    // The old y range 1..4 becomes x 1..4 or -4..-1, depending on the direction of the turn. The
    // absolute ends add up to 5 either way.
    EXPECT_NEAR(std::abs(maxX) + std::abs(minX), 5, 1e-4f);
}

TEST(FigureTest, MeshRecordRoundTripsThroughABufferedFigure) {
    const std::string entry =
        WriteFig(MakeFigSource(Layout::kOld, 2, 1.0f)); // the simple figure points into it
    auto source = Load<CSimpleFigure>(entry, 0.5f, 0, 0);
    source->SetPartName("Head");
    CMemoryStream first;
    source->SaveMesh(first);
    // Hand-checked head of the record: the name, then the block count and block 0.
    const std::span<const uint8_t> bytes = first.Bytes();
    // The head checked here takes 12 bytes: a four-byte name length, the four letters of "Head"
    // and a four-byte block count.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "Head");
    EXPECT_EQ(bytes[8], 2);
    // The sum is 396 bytes. Most arrays come as a four-byte count and their entries, such as 4 + 2
    // * 64 for the positions, so a new field in the record changes this number.
    const size_t expected =
        4 + 4 + 4 + 2 * 64 + 4 + 2 * 64 + 4 + 3 * 8 + 4 + 4 + 3 * 6 + 4 + 2 * 4 + 4 + 3 * 2 + 40 + 8;
    EXPECT_EQ(bytes.size(), expected);

    CBufferedFigure copy;
    CMemoryStream input(bytes);
    ASSERT_TRUE(copy.LoadMesh(input));
    EXPECT_EQ(copy.GetMesh().positions.size(), 0u); // published only by UpdateMeshView
    copy.UpdateMeshView();
    EXPECT_EQ(copy.GetPartName(), "Head");
    EXPECT_EQ(copy.GetMaterialKind(), 13u);
    EXPECT_EQ(copy.GetDiffuse().size(), 8u);
    CMemoryStream second;
    copy.SaveMesh(second);
    // Saving the copy again gives the same bytes, so nothing in the record was lost or changed
    // while loading.
    EXPECT_EQ(second.ToVector(), first.ToVector());

    // Steps of seven drift across the four-byte fields, so the cuts fall both on and between field
    // boundaries.
    for (size_t size = 0; size < bytes.size(); size += 7) {
        CBufferedFigure shortCopy;
        CMemoryStream shortInput(bytes.first(size));
        EXPECT_FALSE(shortCopy.LoadMesh(shortInput)) << size;
    }
}

TEST(FigureTest, ACutMeshRecordLeavesTheBufferedFigureWholeAndIsTold) {
    // The stream's bytes are copied out before the source figure and the entry it points into go
    // out of scope.
    auto record = [](int blocks, const char* name) {
        const std::string entry =
            WriteFig(MakeFigSource(Layout::kOld, blocks, 1.0f)); // the figure points into it
        auto source = Load<CSimpleFigure>(entry, 0, 0, 0);
        source->SetPartName(name);
        CMemoryStream stream;
        source->SaveMesh(stream);
        return stream.ToVector();
    };
    // The records differ in block count and name, so a cut Leg that got in even partly would show
    // as two blocks or as another name.
    const std::vector<uint8_t> arm = record(1, "Arm"), leg = record(2, "Leg");
    CBufferedFigure figure;
    CMemoryStream armInput(arm);
    figure.LoadTransform(armInput);
    ASSERT_EQ(figure.m_positions.size(), 1u);
    // Cut after the name and both position lists, inside the topology, and before the last byte.
    const size_t afterPositions = 4 + 3 + 4 + 2 * 64 + 4 + 2 * 64;
    // For Leg, afterPositions is 271 bytes, a point where both large arrays are already complete.
    // Even then neither may replace the figure's own.
    for (const size_t cut : {afterPositions, afterPositions + 20, leg.size() - 1}) {
        CMemoryStream input(std::span(leg).first(cut));
        testing::internal::CaptureStderr();
        figure.LoadTransform(input);
        const std::string told = testing::internal::GetCapturedStderr();
        // All three values still belong to the first record: the new one is taken over whole or
        // not at all. The message names the figure as it was, "Arm", and not the record that
        // failed.
        EXPECT_EQ(figure.m_positions.size(), 1u) << cut;
        EXPECT_EQ(figure.m_normals.size(), 1u) << cut;
        EXPECT_EQ(figure.GetPartName(), "Arm") << cut;
        EXPECT_NE(told.find("\"Arm\""), std::string::npos) << told;
        EXPECT_NE(told.find("cut short"), std::string::npos) << told;
    }
}

TEST(FigureTest, TransformBlocksAddsOffsetsOnlyToVerticesThatHaveThem) {
    auto figure = Load<CBufferedFigure>(WriteFig(MakeFigSource(Layout::kFigSingle, 2, 0)), 0, 0, 0);
    // Three offsets for eight vertices: one large, one zero and one small, with vertices 3 to 7
    // having none. The step of 0 and the identity matrix leave vertex v at x = v, y = 10v.
    const CVector offsets[] = {{100, 200, 0}, {0, 0, 0}, {1, 1, 1}};
    figure->SetVertexOffsets(offsets);
    CTransformLibrary library;
    std::vector<STLPoint2> out(8);
    EXPECT_EQ(figure->TransformBlocks(library, CMatrix4::Identity(), out, 1.0f), 8u);
    EXPECT_FLOAT_EQ(out[0].x, 100);
    EXPECT_FLOAT_EQ(out[0].y, 200);
    // Vertex 2 starts at (2, 20) and its offset (1, 1) takes it to (3, 21).
    EXPECT_FLOAT_EQ(out[2].x, 3);
    EXPECT_FLOAT_EQ(out[2].y, 21);
    EXPECT_FLOAT_EQ(out[7].x, 7); // past the offsets: unmoved
    EXPECT_FLOAT_EQ(out[7].y, 70);
    // The figure's own blocks are untouched.
    EXPECT_EQ(figure->GetMesh().positions[0].x[0], 0.0f);
}

TEST(FigureTest, EmitTrianglesHandsEachTriangleWithItsPointsAndRoundedTexels) {
    SFigSource source = MakeFigSource(Layout::kFigSingle, 1, 0);
    source.indices = {0, 1, 2, 0, 1, 9}; // the second names a wedge the mesh lacks
    auto figure = Load<CBufferedFigure>(WriteFig(source), 0, 0, 0);
    // One point for each of the four vertices in the single block. The triangle in use covers the
    // corner of the target below the line x + y = 40.
    const STrianglePoint points[] = {{0, 0}, {40, 0}, {0, 40}, {60, 60}};
    std::vector<uint16_t> target(64 * 64, 0);
    CGraphicsProcessor processor;
    processor.SetTarget(target);
    processor.SetTexture({}, 0, 0);
    processor.SetFlatColour(0xF00F);
    for (uint32_t mode : {0u, 1u}) {
        // Cleared for each mode, otherwise pixels drawn in the first pass would satisfy the check
        // in the second.
        std::fill(target.begin(), target.end(), 0);
        STriangleRecord record;
        record.mode = mode;
        EXPECT_EQ(figure->EmitTriangles(processor, 0, points, record), 4u);
        // The target is 64 pixels wide, so pixel (5, 5) is at 5 * 64 + 5. It lies inside the
        // triangle because 5 + 5 is below 40, while (50, 50) lies outside.
        EXPECT_EQ(target[5 * 64 + 5], 0xF00F) << mode;
        EXPECT_EQ(target[50 * 64 + 50], 0) << mode;
        EXPECT_EQ(record.corners[1].point.x, 40);
        // Texture coordinates are scaled by 255, so 1.0 gives 255 and 0.5 gives 127.5 before
        // rounding.
        EXPECT_EQ(record.corners[1].u, 255);
        EXPECT_EQ(record.corners[2].u, 128); // 127.5 rounds to even
        EXPECT_EQ(record.corners[2].v, 255);
    }
}

TEST(FigureTest, ClientPartOwnerFollowsTheFigure) {
    CBufferedFigure figure;
    auto owned = std::make_unique<CFigureClientSpecific>(); // no manager: its maker owns it
    CFigureClientSpecific* part = owned.get();
    figure.SetClientPart(part);
    EXPECT_EQ(part->GetOwner(), &figure);
    EXPECT_EQ(part->GetRefCount(), 1);
    // A second reference keeps the part observable after the figure lets go of its own.
    part->AddRef();
    figure.Destroy();
    // Destroy cuts the link on both sides and drops just the figure's reference, which takes the
    // count from 2 to 1.
    EXPECT_EQ(part->GetOwner(), nullptr);
    EXPECT_EQ(figure.GetClientPart(), nullptr);
    EXPECT_EQ(part->GetRefCount(), 1);
    part->Release();
    // The count can still be read at zero, because without a manager the last Release does not
    // delete the part. The unique_ptr does that at the end of the test.
    EXPECT_EQ(part->GetRefCount(), 0);
}

} // namespace
