/*
 * Drives the model loader and the instances it hands out against small archives written afresh for
 * the loader tests. The data runs from archive through loader to instance: the link table names
 * the parts, their figures are read, the vertices are blended by the three morph weights, and the
 * result is cached under model and morph. The instance tests skip the loader and feed hand-made
 * meshes in directly. Positions and normals come in blocks of four vertices, so vertex v sits in
 * block v / 4, lane v % 4. A caller that keeps an instance beyond the life of its cache entry must
 * take its own reference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "figures/ModelLoader.h"
#include "render/Material.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

using Layout = SFigSource::Layout;

// "figures.res" with the packed model "Knight" (parts Body, Head, the FIG8 Head
// morphing by 1 per corner) and the loose model "Guard" (Body in the older layout,
// Arm with 2 blocks); "Guard" names a Hand that has no figure and a Short one whose
// entry is cut.
class ModelLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        CResWriter figures;
        SPackedModel knight;
        knight.name = "Knight";
        knight.links = {{"Body", ""}, {"Head", "Body"}};
        knight.figures = {{"Body", WriteFig(MakeFigSource(Layout::kFigSingle, 1, 0))},
                          {"Head", WriteFig(MakeFigSource(Layout::kFig8, 1, 1.0f))}};
        knight.withBones = knight.withAnimations = false;
        knight.AddTo(figures);
        // A loose model's entries are named by model plus part, as in GuardBody.fig. The table
        // links Hand, but no GuardHand.fig is added.
        figures.Add("Guard.lnk",
                    WriteLinkTable({{"Body", ""}, {"Arm", "Body"}, {"Hand", "Arm"}, {"Short", ""}}));
        figures.Add("GuardBody.fig", WriteFig(MakeFigSource(Layout::kOld, 1, 1.0f)));
        figures.Add("GuardArm.fig", WriteFig(MakeFigSource(Layout::kFig8, 2, 1.0f)));
        // One byte less than a complete figure is enough to make the load fail, so the entry is
        // found but cannot be used.
        std::string cut = WriteFig(MakeFigSource(Layout::kFig8, 2, 1.0f));
        cut.resize(cut.size() - 1);
        figures.Add("GuardShort.fig", cut);
        figures.WriteTo(dir / "figures.res");
        // The constructor opens the archive by joining this prefix and the file name, so the file
        // must be written first and the prefix must end in a separator.
        loader = std::make_unique<CModelLoader>(nullptr, dir.Path().string() + "/");
    }

    // Vertex 0's x of a part (the FIG8 sources put base 0 plus step × corner there).
    static float FirstX(CModelInstance* instance, const std::string& part) {
        return instance->GetPartMesh(part).positions[0].x[0];
    }

    // Members are destroyed in reverse order, so the loader goes before the directory its archive
    // lies in.
    CTempDir dir;
    std::unique_ptr<CModelLoader> loader;
};

TEST_F(ModelLoaderTest, MorphTriplesShareAnInstanceOnlyWithinTheTolerance) {
    // The tolerance is a strict bound on the squared distance between morphs. The rounded root may
    // square to just under 0.00001, so it is stepped up to the first float that does not. 0.003
    // squares to 0.000009 and still shares.
    float atLimit = std::sqrt(0.00001f);
    while (static_cast<double>(atLimit) * atLimit < 0.00001) atLimit = std::nextafter(atLimit, 1.0f);
    struct SCase {
        float offset;
        bool shared;
    } cases[] = {{0.003f, true}, {atLimit, false}};
    for (const SCase& c : cases) {
        // Starting from an empty cache makes the count 1 for a shared pair and 2 for a separate
        // one.
        loader->ClearCache();
        CModelInstance* first = loader->GetModel("Knight", 0, 0, 0, false);
        CModelInstance* second = loader->GetModel("Knight", c.offset, 0, 0, false);
        EXPECT_EQ(first == second, c.shared) << c.offset;
        EXPECT_EQ(loader->GetCachedCount(), c.shared ? 1u : 2u);
    }
}

TEST_F(ModelLoaderTest, PositionsAreMorphedWhenRead) {
    // Corner k holds base + k: FIG8 blends to m1 + 2·m2 + 4·m3, the older layout to
    // m1 + m2·(2 − m1) + 3·m3; a single-set figure keeps its one set.
    CModelInstance* knight = loader->GetModel("Knight", 0.5f, 0.25f, 0.125f, false);
    // 0.5 + 2 · 0.25 + 4 · 0.125 gives 1.5 at corner 0.
    EXPECT_FLOAT_EQ(FirstX(knight, "Head"), 0.5f + 0.5f + 0.5f);
    EXPECT_FLOAT_EQ(FirstX(knight, "Body"), 0.0f);
    CModelInstance* guard = loader->GetModel("Guard", 0.5f, 0.25f, 0.125f, false);
    // The older layout scales the second weight by 2 − 0.5, so the same morph gives 0.5 + 0.375 +
    // 0.375 = 1.25.
    EXPECT_FLOAT_EQ(FirstX(guard, "Body"), 0.5f + 0.25f * 1.5f + 0.375f);
    CModelPartRecord* head = knight->FindPartRecord("Head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->materialNumber, 7u);
    EXPECT_EQ(head->materialKind, 13u);
    EXPECT_EQ(head->bounds.flags & 3u, 3u);
}

// The last argument forces a new instance but does not keep it out of the cache. With two equal
// private ones present, a shared request gets the one made first.
TEST_F(ModelLoaderTest, APrivateInstanceIsFoundByLaterSharedRequests) {
    CModelInstance* own = loader->GetModel("Knight", 0, 0, 0, true);
    EXPECT_NE(loader->GetModel("Knight", 0, 0, 0, true), own);
    EXPECT_EQ(loader->GetModel("Knight", 0, 0, 0, false), own);
}

TEST_F(ModelLoaderTest, SharedInstancesGatherTheRequestedParts) {
    CModelInstance* body = loader->GetModelWithParts("Knight", {"Body"}, 0, 0, 0, false);
    EXPECT_TRUE(body->HasPart("Body"));
    EXPECT_FALSE(body->HasPart("Head"));
    // The link table is not read for a matching cached instance.
    EXPECT_EQ(loader->GetModel("Knight", 0, 0, 0, false), body);
    EXPECT_FALSE(body->HasPart("Head"));
    // The cached instance gains only what it lacks: Body is already there, and Head, though asked
    // for twice, is added once.
    EXPECT_EQ(loader->GetModelWithParts("Knight", {"Body", "Head", "Head"}, 0, 0, 0, false), body);
    std::vector<std::string> names;
    body->GetPartNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Body", "Head"}));
}

TEST_F(ModelLoaderTest, MissingAndShortFiguresLeaveTheirPartsOut) {
    CModelInstance* guard = loader->GetModel("Guard", 0, 0, 0, false);
    std::vector<std::string> names;
    guard->GetPartNames(names);
    // The names come back sorted, not in link table order, which has Body before Arm.
    EXPECT_EQ(names, (std::vector<std::string>{"Arm", "Body"}));
    EXPECT_FALSE(guard->LoadPart("Hand"));
    // A failed load leaves nothing behind that would let a second try succeed.
    EXPECT_FALSE(guard->LoadPart("Hand"));
    EXPECT_FALSE(guard->LoadPart("Short"));
    EXPECT_EQ(guard->FindPartRecord("Short"), nullptr);
    // Asking for a part that is already loaded counts as success.
    EXPECT_TRUE(guard->LoadPart("Arm"));
    CModelInstance* knight = loader->GetModelWithParts("Knight", {"Body"}, 0, 0, 0, false);
    EXPECT_FALSE(loader->LoadPart(knight, "Hand"));
    EXPECT_TRUE(loader->LoadPart(knight, "Head"));
}

TEST_F(ModelLoaderTest, CacheBytesFollowTheArrays) {
    loader->GetModel("Guard", 0, 0, 0, false);
    // Two parts of 1 and 2 blocks, each with as many normal blocks, 3 texture pairs,
    // 3 wedges, 2 lighting words and 3 indices.
    const uint32_t expected = 176 + 48 * 2 + 64 * 3 + 64 * 3 + 8 * 6 + 6 * 6 + 4 * 4 + 2 * 6;
    EXPECT_EQ(loader->GetCacheBytes(), expected);
    loader->GetModel("Knight", 0, 0, 0, false);
    EXPECT_EQ(loader->GetCacheBytes(),
              expected + 176 + 48 * 2 + 64 * 2 + 64 * 2 + 8 * 6 + 6 * 6 + 4 * 4 + 2 * 6);
    // The client world empties its object lists through the loader's links: the cache
    // goes, and an instance an object still holds stays alive.
    CModelInstance* held = loader->GetModel("Guard", 0, 0, 0, false);
    // This reference alone carries the instance past the emptied cache; without it the reads below
    // would touch a freed object.
    held->AddRef();
    loader->ReleaseLinks();
    EXPECT_EQ(loader->GetCachedCount(), 0u);
    EXPECT_EQ(loader->GetCacheBytes(), 0u);
    EXPECT_TRUE(held->HasPart("Body"));
    held->Release();
}

TEST_F(ModelLoaderTest, ChangeMorphWorksInPlaceOnlyWithOneOtherHolder) {
    CModelInstance* knight = loader->GetModel("Knight", 0, 0, 0, false);
    knight->AddRef();
    // With one holder beside the cache the instance itself is blended again, so the pointer stays
    // the same.
    EXPECT_EQ(loader->ChangeMorph(knight, 1, 0, 0), knight);
    EXPECT_FLOAT_EQ(FirstX(knight, "Head"), 1.0f);
    EXPECT_EQ(knight->GetMorph()[0], 1.0f);

    knight->AddRef();
    // A second holder would see its model change shape, so a new instance is made and cached. It
    // blends to 2 · 1 = 2, while the old one stays at 1.
    CModelInstance* other = loader->ChangeMorph(knight, 0, 1, 0);
    EXPECT_NE(other, knight);
    EXPECT_FLOAT_EQ(FirstX(other, "Head"), 2.0f);
    EXPECT_FLOAT_EQ(FirstX(knight, "Head"), 1.0f);
    EXPECT_EQ(loader->GetCachedCount(), 2u);
    knight->Release();
    knight->Release();
    EXPECT_EQ(loader->ChangeMorph(nullptr, 0, 0, 0), nullptr);
}

TEST_F(ModelLoaderTest, ArchivesAreOpenedOnce) {
    const size_t count = loader->GetArchiveCount();
    EXPECT_EQ(count, 1u); // "menus.res" is missing
    // A path that is already open reports success without adding a second entry.
    EXPECT_TRUE(loader->AddArchive(dir.Path().string() + "/figures.res"));
    EXPECT_FALSE(loader->AddArchive(dir.Path().string() + "/menus.res"));
    EXPECT_EQ(loader->GetArchiveCount(), count);
    // The trace names a file that does not open with the file system's separators.
    CDebugCapture capture;
    EXPECT_FALSE(loader->AddArchive(dir.Path().string() + "\\menus.res"));
    EXPECT_TRUE(capture.Saw("Can't open resource file \"" + dir.Path().string() + "/menus.res\""))
        << capture.Text();
}

TEST(ModelLoaderDeathTest, AModelWithoutLinkTableEndsTheProgram) {
    CTempDir dir;
    CResWriter().Add("x", "y").WriteTo(dir / "figures.res");
    CModelLoader loader(nullptr, dir.Path().string() + "/");
    // The archive opens but has no link table for this name, so the lookup itself ends the
    // program. The call runs in a child process, which leaves the other tests unharmed.
    EXPECT_DEATH(loader.GetModel("Nobody", 0, 0, 0, false), "Can't find link file for \"Nobody\"");
}

// Three parts of 1, 2 and 1 blocks whose values tell the parts apart.
SModelPartMesh PartMesh(float base, size_t blocks, std::vector<SPositionBlock>& positions,
                        std::vector<SPositionBlock>& normals) {
    // The returned mesh only views these vectors, so they must outlive its use, and the next call
    // overwrites them. An instance therefore has to copy what it is given.
    positions.assign(blocks, SPositionBlock{});
    normals.assign(blocks, SPositionBlock{});
    for (size_t b = 0; b < blocks; ++b)
        for (int lane = 0; lane < 4; ++lane) {
            // Each x is the base plus the vertex number: with base 100, block 1, lane 3 holds 107.
            positions[b].x[lane] = base + static_cast<float>(4 * b + lane);
            normals[b].z[lane] = 1;
        }
    // Static storage keeps these arrays valid behind the views after the function returns.
    static const STexturePair textures[] = {{0, 0}, {1, 0}, {0, 1}};
    static const SWedge wedges[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    static const SLightingWord lighting[] = {{0, 0}, {1, 1}, {2, 2}};
    static const uint16_t indices[] = {0, 1, 2};
    return {positions, normals, textures, wedges, lighting, indices};
}

template <class T> std::vector<T> Copy(std::span<const T> values) {
    return {values.begin(), values.end()};
}

TEST(ModelInstanceTest, RemovingTheFirstPartKeepsTheOthersIntact) {
    CModelInstance instance(nullptr, "m", 0, 0, 0);
    std::vector<SPositionBlock> positions, normals;
    const char* names[] = {"a", "b", "c"};
    const size_t blocks[] = {1, 2, 1};
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(instance.AddPart(names[k], PartMesh(100.0f * k, blocks[k], positions, normals)));
    // A name already taken is refused, and the part stored under it stays as it was.
    EXPECT_FALSE(instance.AddPart("b", PartMesh(9, 1, positions, normals)));
    const SModelPartMesh b = instance.GetPartMesh("b"), c = instance.GetPartMesh("c");
    // The meshes view the instance's own storage, which removal rearranges, so the values are
    // copied out first and the meshes fetched again afterwards.
    const auto bx = Copy(b.positions), cx = Copy(c.positions);
    const auto bw = Copy(b.wedges);
    const auto bi = Copy(b.indices);
    const auto cl = Copy(c.lighting);
    instance.MakePartRecord("a");
    ASSERT_TRUE(instance.RemovePart("a"));
    EXPECT_FALSE(instance.RemovePart("a"));
    // Removal takes the mesh but keeps the part's record, which the memory size below does not
    // count.
    EXPECT_NE(instance.FindPartRecord("a"), nullptr);
    const SModelPartMesh b2 = instance.GetPartMesh("b"), c2 = instance.GetPartMesh("c");
    ASSERT_EQ(b2.positions.size(), 2u);
    EXPECT_EQ(b2.positions[1].x[3], bx[1].x[3]);
    EXPECT_EQ(c2.positions[0].x[0], cx[0].x[0]);
    EXPECT_EQ(b2.wedges[2].position, bw[2].position);
    EXPECT_EQ(Copy(b2.indices), bi);
    EXPECT_EQ(c2.lighting[2].normal, cl[2].normal);
    EXPECT_EQ(instance.GetMemorySize(), 176u + 48 * 2 + 64 * 3 * 2 + 8 * 6 + 6 * 6 + 4 * 6 + 2 * 6);
}

// Two blocks make eight vertices but only three offsets are given: vertex 2 lands at x = 12, while
// vertex 3 stays at 3.
TEST(ModelInstanceTest, OffsetsShorterThanThePartMoveOnlyTheFirstVertices) {
    CModelInstance instance(nullptr, "m", 0, 0, 0);
    std::vector<SPositionBlock> positions, normals;
    instance.AddPart("p", PartMesh(0, 2, positions, normals));
    const CVector offsets[] = {{10, 20, 0}, {10, 20, 0}, {10, 20, 0}};
    std::vector<STLPoint2> points(8);
    EXPECT_EQ(instance.ProjectPart("p", offsets, CMatrix4::Identity(), points, 1.0f), 8u);
    for (size_t v = 0; v < 8; ++v) {
        EXPECT_FLOAT_EQ(points[v].x, static_cast<float>(v) + (v < 3 ? 10.0f : 0.0f)) << v;
        EXPECT_FLOAT_EQ(points[v].y, v < 3 ? 20.0f : 0.0f) << v;
    }
    // Offsets apply to one projection only; without them vertex 0 is back at 0, so the stored mesh
    // was not moved.
    EXPECT_EQ(instance.ProjectPart("p", {}, CMatrix4::Identity(), points, 1.0f), 8u);
    EXPECT_FLOAT_EQ(points[0].x, 0.0f);
    EXPECT_EQ(instance.ProjectPart("q", {}, CMatrix4::Identity(), points, 1.0f), 0u);
}

TEST(ModelInstanceTest, ScreenRectangleUnitesTheNonEmptyPartRectangles) {
    CModelInstance instance(nullptr, "m", 0, 0, 0);
    instance.UpdateScreenRect();
    // With no parts the rectangle stays inside out, with left far above any real value and bottom
    // far below, so that the first real rectangle replaces every side.
    EXPECT_EQ(instance.GetScreenRect().left, 2000000000);
    EXPECT_EQ(instance.GetScreenRect().bottom, -2000000000);
    instance.MakePartRecord("a").rect = {10, 20, 30, 40};
    instance.MakePartRecord("b").rect = {5, 25, 15, 60};
    // Were this one counted, left and top would drop to 0 and right would grow to 100.
    instance.MakePartRecord("flat").rect = {0, 0, 100, 0}; // empty: left out
    instance.MakePartRecord("none").rect = {};
    instance.UpdateScreenRect();
    const platform::SRect& r = instance.GetScreenRect();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{5, 20, 30, 60}));
}

TEST(ModelInstanceTest, ColourFillsSizeTheArraysByNormalBlocks) {
    CModelInstance instance(nullptr, "m", 0, 0, 0);
    std::vector<SPositionBlock> positions, normals;
    instance.AddPart("p", PartMesh(0, 3, positions, normals));
    std::vector<uint32_t> diffuse, specular;
    // The arrays arrive empty and are sized by the call: three normal blocks of four lanes give 12
    // colours.
    EXPECT_TRUE(instance.FillPartColors("p", 0xFF102030u, 0x11000000u, diffuse, specular));
    EXPECT_EQ(diffuse, std::vector<uint32_t>(12, 0xFF102030u));
    EXPECT_EQ(specular, std::vector<uint32_t>(12, 0x11000000u));
    EXPECT_FALSE(instance.FillPartColors("q", 0, 0, diffuse, specular));

    CMaterial material;
    EXPECT_TRUE(instance.LightPart("p", {}, &material, 128, diffuse, specular));
    // Without lights or an extra colour only the alpha is left: 128 is 0x80 in the top byte.
    EXPECT_EQ(specular, std::vector<uint32_t>(12, 0x80000000u));
    material.SetExtraColour(1.0f, 0.5f, 0.0f);
    EXPECT_TRUE(instance.LightPart("p", {}, &material, 128, diffuse, specular));
    // The channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5, stored as 0x7F.
    EXPECT_EQ(specular[0], 0x80FF7F00u);
}

} // namespace
