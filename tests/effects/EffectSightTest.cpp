// The client side of the sight reveal and its fog, and the client copies of missiles,
// lightning and the tornado, in a client world without a zone (ground at 0).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <set>

#include "ai/SenseSystem.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Lightning.h"
#include "effects/Particle.h"
#include "effects/VisibilityFog.h"
#include "net/GameMessage.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "render/TransformLibrary.h"
#include "support/RecordingRenderer.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

class EffectSightTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        // The generator is shared by the whole process, so it is seeded afresh here; otherwise a
        // test's draws would depend on the tests run before it.
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        ASSERT_EQ(world.Create(), 1);
        effects = world.GetEffectManager();
        fogs = world.GetFogManager();
        ASSERT_TRUE(effects && fogs);
    }
    void TearDown() override {
        // The references go before the world, whose managers take the released effects and fogs
        // back.
        held.clear();
        world.Destroy();
        CWorldFixture::TearDown();
    }

    // The pointer is borrowed: held keeps the reference that stops the effect from going back to
    // its manager, and drops it in TearDown.
    template <class T> T* Make() {
        auto* effect = static_cast<T*>(effects->NewInstant(T::kClassId));
        held.emplace_back(effect);
        return effect;
    }
    // A client copy of the server's state, decoded as sub-packet 80 does.
    template <class T> T* Receive(const std::function<void(T&)>& fill) {
        // Server and client copies come from the same manager, and fill has to run before Encode
        // or the client would receive the defaults.
        T* server = Make<T>();
        fill(*server);
        server->Encode();
        T* client = Make<T>();
        CMessageStream in(server->GetDeltaSlot().GetBitsA().Bytes());
        EXPECT_EQ(client->Decode(0, in), 1);
        return client;
    }
    CVisibilityFog* HeldFog() {
        // The reference in held keeps a fog that has no cells; without one the manager would drop
        // it in Segment.
        CVisibilityFog* fog = fogs->NewFog();
        held.emplace_back(fog);
        return fog;
    }
    // A mask of the cells given as (column, row).
    static CVisibilityMask Mask(std::initializer_list<std::pair<int32_t, int32_t>> cells) {
        CVisibilityMask mask;
        for (auto [column, row] : cells) mask.Mark(column, row);
        return mask;
    }
    // A square mask of the side whose first `count` cells are seen.
    static CVisibilityMask Filled(int32_t side, size_t count, int32_t originColumn = 0) {
        CVisibilityMask mask;
        // The square made here settles the real size, which is read back below instead of trusting
        // side. It must have at least count cells, as fill_n does not check: 110 by 110 gives
        // 12100, enough for 12001.
        mask.IncludeSquare(side / 2, side / 2, side / 2);
        std::vector<uint8_t> bytes(mask.GetCells().size(), 0);
        std::fill_n(bytes.begin(), count, 1);
        CMemoryStream image;
        image.WriteInt32(originColumn);
        image.WriteInt32(0);
        image.WriteInt32(mask.GetSize());
        image.WriteInt32(mask.GetSize());
        image.WriteBytes(bytes);
        image.Seek(0);
        EXPECT_TRUE(mask.Load(image));
        return mask;
    }
    const SFogCell& CellAt(const CVisibilityFog& fog, int32_t column, int32_t row) {
        return fog.GetCells().at(CVisibilityFog::CellKey(column, row));
    }

    CWorldClient world;
    CEffectManager* effects = nullptr;
    CVisFogManager* fogs = nullptr;
    std::vector<CObjectRef> held;
};

TEST_F(EffectSightTest, ASightGridTravelsAsOneBlockAndFadesInOnTheClient) {
    auto* reveal = Receive<CEffectShowVisibility>([](CEffectShowVisibility& server) {
        server.EditCells().Mark(10, 20);
        // Columns 10 to 209 and rows 20 to 219 are 200 each, so two marked cells make a square of
        // 200.
        server.EditCells().Mark(209, 219);
        ASSERT_EQ(server.GetCells().GetSize(), 200);
        server.Encode();
        const auto bytes = server.GetDeltaSlot().GetBitsA().Bytes();
        // A four-byte length (doubled, plus one), then the 16-byte head and the cells.
        ASSERT_GE(bytes.size(), 4u);
        uint32_t length = 0;
        std::memcpy(&length, bytes.data(), 4);
        // For 200 by 200 cells this is 2 * 40016 + 1 = 80033, and the message comes to 40020
        // bytes.
        EXPECT_EQ(length, 2u * (16 + 200 * 200) + 1);
        EXPECT_EQ(bytes.size(), 4u + 16 + 200 * 200);
    });
    CVisibilityFog* fog = reveal->GetDisplay();
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(reveal->GetCells().GetSize(), 200);
    ASSERT_EQ(fog->GetCells().size(), 2u);
    // A cell starts at 0 and goes half of the remaining way to 1 in each Segment.
    for (float alpha : {0.5f, 0.75f, 0.875f}) {
        world.GetFogManager()->Segment();
        EXPECT_EQ(CellAt(*fog, 209, 219).alpha, alpha);
    }
    // A cell is half a unit wide, so column 10 and row 20 lie at 5 and 10; the tolerance allows
    // for an offset of about an eighth of a unit.
    const SFogCell& cell = CellAt(*fog, 10, 20);
    EXPECT_NEAR(cell.position.x, 5.0f, 0.126f);
    EXPECT_NEAR(cell.position.y, 10.0f, 0.126f);
    EXPECT_EQ(cell.position.z, 0.5f) << "half a unit above the ground";
}

TEST_F(EffectSightTest, AReceivedGridMustFillItsBlockExactly) {
    // The cells field is the number of bytes really written, whatever width and height claim. The
    // pair -1 and -1 multiplies to 1 and is sent with one cell, and 65536 by 65536 is 2 to the
    // 32nd, which wraps to 0 in 32 bits and is sent with none. A check of the product alone would
    // let both through.
    struct Case {
        const char* what;
        int32_t width, height;
        size_t cells;
        int ok;
    };
    const Case cases[] = {
        {"two by two", 2, 2, 4, 1},       {"a cell short", 2, 2, 3, 0},
        {"a cell over", 2, 2, 5, 0},      {"no width", 0, 0, 0, 0},
        {"negative sizes", -1, -1, 1, 0}, {"sizes whose product wraps", 65536, 65536, 0, 0},
        {"not square", 2, 3, 6, 0},       {"head only, cut", 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        CMemoryStream block;
        block.WriteInt32(4);
        block.WriteInt32(5);
        block.WriteInt32(c.width);
        block.WriteInt32(c.height);
        block.WriteBytes(std::vector<uint8_t>(c.cells, 1));
        CMessageStream bits;
        WriteMessageBlock(bits, block);
        auto* client = Make<CEffectShowVisibility>();
        CMessageStream in(bits.Bytes());
        EXPECT_EQ(client->Decode(0, in), c.ok) << c.what;
    }
}

TEST_F(EffectSightTest, ABlockAboveOneHundredThousandBytesFails) {
    for (uint32_t size : {99872u, 100001u}) {
        std::vector<uint8_t> bits(4 + size, 1);
        const uint32_t length = 2 * size + 1;
        std::memcpy(bits.data(), &length, 4);
        // A 316 by 316 grid fills 99872 bytes exactly.
        const int32_t head[4] = {0, 0, 316, 316};
        std::memcpy(bits.data() + 4, head, sizeof head);
        auto* client = Make<CEffectShowVisibility>();
        CMessageStream in(bits);
        EXPECT_EQ(client->Decode(0, in), size <= 100000 ? 1 : 0) << size;
    }
}

TEST_F(EffectSightTest, ACellKeepsItsPlaceAndPhaseAndComesBackFromWhereItWas) {
    CVisibilityFog* fog = HeldFog();
    fog->SetArea(Mask({{4, 6}, {5, 6}}));
    const SFogCell first = CellAt(*fog, 4, 6);
    fogs->Segment();
    // Setting the same area again must not start the cells afresh: the alpha goes on to 0.75 and
    // the frame has advanced by two.
    fog->SetArea(Mask({{4, 6}, {5, 6}}));
    fogs->Segment();
    const SFogCell& again = CellAt(*fog, 4, 6);
    EXPECT_EQ(again.position, first.position);
    EXPECT_EQ(again.frame, (first.frame + 2) % 15);
    EXPECT_EQ(again.alpha, 0.75f);
    // (5, 6) leaves for two ticks, then returns before it is gone.
    fog->SetArea(Mask({{4, 6}}));
    // Each tick halves the alpha of a cell that has left: 0.75, 0.375, 0.1875.
    fogs->Segment();
    fogs->Segment();
    EXPECT_EQ(CellAt(*fog, 5, 6).alpha, 0.1875f);
    fog->SetArea(Mask({{4, 6}, {5, 6}}));
    fogs->Segment();
    // The missing part is 1 - 0.1875 = 0.8125, and half of it is made up in one tick, giving
    // 0.59375. Starting again from 0 would give 0.5.
    EXPECT_EQ(CellAt(*fog, 5, 6).alpha, 1.0f - 0.8125f * 0.5f);
    EXPECT_EQ(CellAt(*fog, 5, 6).position, CellAt(*fog, 5, 6).position);
}

TEST_F(EffectSightTest, FramesCycleThroughFifteenAndTheLastAtlasCellIsNeverShown) {
    CVisibilityFog* fog = HeldFog();
    fog->SetArea(Filled(8, 64));
    std::set<int> seen;
    // Forty ticks take each cell through all its frames more than twice, whatever frame it started
    // on.
    for (int tick = 0; tick < 40; ++tick) {
        for (const auto& [key, cell] : fog->GetCells()) seen.insert(cell.frame);
        fogs->Segment();
    }
    EXPECT_EQ(seen.size(), 15u);
    EXPECT_EQ(*seen.rbegin(), 14);
    const auto& rects = CVisFogManager::FrameRects();
    EXPECT_EQ(rects[0].left, 0.0f);
    EXPECT_EQ(rects[0].bottom, 0.75f);
    EXPECT_EQ(rects[0].top, 1.0f);
    // The atlas is four by four, counted from the upper left: frame 14 is row 3, column 2, so it
    // spans 0.5 to 0.75 across and touches the bottom edge. The sixteenth cell would be frame 15.
    EXPECT_EQ(rects[14].left, 0.5f);
    EXPECT_EQ(rects[14].right, 0.75f);
    EXPECT_EQ(rects[14].bottom, 0.0f);
}

TEST_F(EffectSightTest, AFogLivesWhileHeldOrFadingAndIsUnlinkedAfterItsLastCell) {
    CVisibilityFog* fog = fogs->NewFog();
    // Counted by hand instead of through held, because the test picks the moment of the release.
    fog->AddRef();
    for (int tick = 0; tick < 50; ++tick) fogs->Segment();
    ASSERT_EQ(fogs->GetFogs().size(), 1u) << "an empty fog its effect holds stays";
    fog->SetArea(Mask({{1, 1}}));
    for (int tick = 0; tick < 20; ++tick) fogs->Segment();
    fog->SetArea(CVisibilityMask{});
    // The effect lets go while the cell is still at full strength: it fades for seven ticks.
    fog->Release();
    // The alpha halves from nearly 1, so it is about 1/64 after six ticks and the cell still
    // counts; at the seventh, about 1/128, it is removed and the fog with it. Until then the
    // manager keeps the released fog alive, so the pointer may still be read.
    for (int tick = 1; tick <= 6; ++tick) {
        fogs->Segment();
        ASSERT_EQ(fogs->GetFogs().size(), 1u) << "tick " << tick;
        ASSERT_EQ(fog->GetCells().size(), 1u) << "tick " << tick;
    }
    fogs->Segment();
    EXPECT_TRUE(fogs->GetFogs().empty());
    // The fog went back to the pool and comes out again empty.
    CVisibilityFog* next = HeldFog();
    EXPECT_TRUE(next->GetCells().empty());
}

TEST_F(EffectSightTest, LargeFogsAreCulledByBoundsThatAreMadeAfresh) {
    CRecordingRenderer renderer;
    auto* library = new CTransformLibrary;
    CMatrix4 projection;
    CTransformLibrary::MakeProjection(projection, 3.14159265f / 2, 1, 1, 101);
    library->PushMatrix(projection, CTransformLibrary::kStackClip);
    renderer.SetTransformLibrary(library);
    struct Case {
        size_t cells;
        bool bounded;
    };
    for (const Case c : {Case{12000, false}, Case{12001, true}}) {
        CVisibilityFog* fog = HeldFog();
        fog->SetArea(Filled(110, c.cells));
        EXPECT_EQ(fog->Draw(&renderer), 1);
        EXPECT_EQ(fog->AreBoundsValid(), c.bounded) << c.cells;
    }
    // Every insertion makes them stale; above 12000 cells the next draw makes them again.
    CVisibilityFog* large = HeldFog();
    large->SetArea(Filled(110, 12001));
    large->Draw(&renderer);
    // The 12001 old cells begin to fade but are still there, so with the new one the fog stays
    // above the limit and the next draw makes bounds.
    large->SetArea(Mask({{500, 500}}));
    EXPECT_FALSE(large->AreBoundsValid());
    large->Draw(&renderer);
    EXPECT_TRUE(large->AreBoundsValid());
    EXPECT_GT(large->GetBounds().centre.x + large->GetBounds().boxMaximum.x, 250.0f)
        << "the new cell lies inside them";
    // Bounds made at 12001 cells, then every cell gone and one inserted far from them:
    // with 12000 cells or fewer they are not made again, and the fog is drawn uncut.
    CVisibilityFog* fog = HeldFog();
    fog->SetArea(Filled(110, 12001, -4000));
    fog->Draw(&renderer);
    ASSERT_TRUE(fog->AreBoundsValid());
    // Needed for the check at the end: if the fog were still culled by these bounds, nothing would
    // be drawn.
    ASSERT_EQ(library->ClassifyBox(fog->GetBounds()), kVisibilityOutside);
    fog->SetArea(CVisibilityMask{});
    // These cells were never ticked and so have no alpha to lose; three ticks are enough to remove
    // them.
    for (int tick = 0; tick < 3; ++tick) fogs->Segment();
    ASSERT_TRUE(fog->GetCells().empty());
    // The view looks along the z axis from the origin: the old bounds lie far to its
    // left, the new cell at the origin reaches into it.
    fog->SetArea(Mask({{0, 0}}));
    renderer.Forget();
    fog->Draw(&renderer);
    EXPECT_EQ(renderer.spriteCalls, 1u);
}

TEST_F(EffectSightTest, TheFigureMissileShowsItsFigureUntilItIsRemoved) {
    auto* arrow = Receive<CEffectArrowFigure>([](CEffectArrowFigure& a) {
        a.SetPosition({10, 12, 2});
        a.SetTargetId(4711);
    });
    CMapObject* figure = arrow->GetFigure();
    ASSERT_NE(figure, nullptr);
    EXPECT_LT(figure->GetKey(), 0) << "a key of the client's own";
    EXPECT_EQ(world.FindRegistered(figure->GetKey()), figure);
    EXPECT_EQ(figure->GetModelName(), "efar1");
    // Read now, since Reset gives up the figure and its pointer must not be used after that.
    const int32_t key = figure->GetKey();
    arrow->Reset();
    EXPECT_EQ(arrow->GetFigure(), nullptr);
    EXPECT_EQ(world.FindRegistered(key), nullptr);
}

TEST_F(EffectSightTest, AMissileLowOverTheGroundClimbsOnTheClient) {
    auto* tree =
        static_cast<CMapObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, 900));
    held.emplace_back(tree);
    tree->SetPosition({20, 10, 0});
    // The arrow knows its target only by key 900, so the tree has to be in the world before the
    // arrow moves.
    world.AddObject(tree);
    auto* arrow = Make<CEffectArrow>();
    arrow->SetPosition({10, 10, 0.2f});
    arrow->SetTargetId(900);
    ASSERT_EQ(arrow->Segment(), 1);
    // 0.8 below the height of one unit over the ground: it climbs 0.8 - 0.4.
    EXPECT_NEAR(arrow->GetPosition().z, 0.6f, 1e-5f);
    // The tree lies straight along x, so the whole step shows there: the climb takes nothing off
    // it.
    EXPECT_NEAR(arrow->GetPosition().x, 10 + CEffectArrow::kSpeed, 1e-5f);
}

TEST_F(EffectSightTest, ABoltKeepsItsShapeWhenItsEndsAreSentAgain) {
    CEffectLightning* server = Make<CEffectLightning>();
    server->SetEndpoints({10, 10, 20}, {12, 10, 0}, 2.0f);
    server->Encode();
    auto* client = Make<CEffectLightning>();
    CMessageStream in(server->GetDeltaSlot().GetBitsA().Bytes());
    ASSERT_EQ(client->Decode(0, in), 1);
    CLightning* bolt = client->GetBolt();
    ASSERT_NE(bolt, nullptr);
    const CVector start = bolt->GetMain().start;
    server->SetEndpoints({30, 30, 20}, {32, 30, 0}, 2.0f);
    server->Encode();
    CMessageStream update(server->GetDeltaSlot().GetBitsB().Bytes());
    ASSERT_EQ(client->Decode(1, update), 1);
    // The second update moves the ends by 20 units, yet the client keeps the bolt it made, with
    // the shape of the first.
    EXPECT_EQ(client->GetBolt(), bolt);
    EXPECT_EQ(bolt->GetMain().start, start);
    EXPECT_EQ(client->Segment(), 1);
    EXPECT_EQ(bolt->GetMain().start, start) << "no keys: the ends do not follow anything";
}

TEST_F(EffectSightTest, ATornadoStartsItsFunnelAndStopsItsEmissionWithinItsLastTicks) {
    world.SetTickCounter(100);
    auto* tornado = Receive<CEffectTornado>([](CEffectTornado& t) {
        // Twelve units at 0.12 a tick: 100 ticks of flight.
        t.LaunchAt({10, 10, 0}, {22, 10, 0}, 0.12f);
    });
    CParticle* funnel = tornado->GetFunnel();
    ASSERT_NE(funnel, nullptr);
    EXPECT_EQ(funnel->GetKind(), 8202);
    EXPECT_NE(funnel->GetFlags() & CParticle::kFlagEmitting, 0u);
    tornado->Segment();
    EXPECT_EQ(funnel->GetFlags() & CParticle::kFlagEmitting, 0u) << "100 ticks left: no more emission";
    // One step of 0.12 from 10, so the funnel goes along with the tornado.
    EXPECT_NEAR(funnel->m_localPosition.x, 10.12f, 1e-5f);
}

} // namespace
