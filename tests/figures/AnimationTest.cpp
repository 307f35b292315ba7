/*
 * Checks how animation tracks and the player that poses a skeleton from them behave. A track is
 * written to bytes, read through a bounded cursor and evaluated at a time counted in keys, so 1.5
 * lies midway between keys 1 and 2. The player tests load a three-node skeleton, select an entry,
 * move the time and call Update, which passes the pose from the root down to the children and on
 * to an attached figure. Much of what they check is edge behaviour: held ends, loops, a queued
 * entry, refused blocks and the dirty flag that decides whether Update does any work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/TestText.h"
#include "world/WorldFixture.h"

namespace {

// Cosine and sine of 45 degrees, the half angle a quaternion stores for a turn of 90. The
// components are ordered w, x, y, z, so {1, 0, 0, 0} is no rotation.
const float kHalf = std::sqrt(0.5f);
const CQuaternion kQuarterZ{kHalf, 0, 0, kHalf}; // a quarter turn about Z

void ExpectNear(const CVector& actual, const CVector& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// The lists have different lengths on purpose: three rotations, two positions and two frames. A
// shared length would either cut the rotation short or read past the positions.
TEST(AnimationTrackTest, EachListHoldsItsLastKeyOnItsOwn) {
    STrackSource source;
    source.rotations = {{1, 0, 0, 0}, {1, 0, 0, 0}, kQuarterZ};
    source.positions = {{0, 0, 0}, {2, 4, 6}};
    source.vertices = 2;
    source.frames = {{{0, 0, 0}, {1, 1, 1}}, {{2, 0, 0}, {3, 3, 3}}};
    const std::string bytes = WriteTrack(source);
    CAnimationTrack track;
    CBoundedReader cursor(AsSpan(bytes));
    ASSERT_TRUE(track.SetData(cursor));
    // Reading must end exactly behind the block, so whatever follows it in the same data starts at
    // the right byte.
    EXPECT_EQ(cursor.Position(), bytes.size());

    track.Evaluate(0.5f);
    ExpectNear(track.GetPosition(), {1, 2, 3});
    // Vertex 1 goes from (1, 1, 1) to (3, 3, 3), so halfway it stands at 2 on each axis.
    ExpectNear(track.GetVertexOffsets()[1], {2, 2, 2});
    EXPECT_EQ(track.GetRotation(), (CQuaternion{1, 0, 0, 0}));
    // At 1.5 the positions and frames hold their last key while the rotation moves.
    track.Evaluate(1.5f);
    ExpectNear(track.GetPosition(), {2, 4, 6});
    ExpectNear(track.GetVertexOffsets()[0], {2, 0, 0});
    CQuaternion halfway;
    halfway.Slerp(0.5f, {1, 0, 0, 0}, kQuarterZ);
    EXPECT_NEAR(track.GetRotation().z, halfway.z, 1e-6f);
    // Halfway through the quarter turn is 45 degrees, whose z is sin 22.5° ≈ 0.38. The bound shows
    // that the rotation really moved, whatever Slerp itself returns.
    EXPECT_GT(track.GetRotation().z, 0.3f);
    track.Evaluate(2.0f);
    EXPECT_EQ(track.GetRotation(), kQuarterZ);
    EXPECT_EQ(track.GetTime(), 2.0f);
    // Times outside the data model evaluate at 0.
    for (float odd :
         {-3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        track.Evaluate(odd);
        ExpectNear(track.GetPosition(), {0, 0, 0});
    }
}

TEST(AnimationTrackTest, EmptyAndSingleListsAndShortBlocks) {
    struct {
        size_t rotations;
        CQuaternion expected;
    } cases[] = {{0, {1, 0, 0, 0}}, {1, kQuarterZ}};
    for (const auto& test : cases) {
        // A block with frames first, then one without: the offsets keep their last values.
        STrackSource moving;
        moving.vertices = 3;
        moving.frames = {{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}};
        STrackSource source;
        if (test.rotations) source.rotations = {kQuarterZ};
        // With zero frames the vertex count asks for no data, so even this huge value must be
        // accepted and must not resize the offsets.
        source.vertices = 0x7FFFFFFF; // no frame backs it
        const std::string first = WriteTrack(moving), bytes = WriteTrack(source);
        CAnimationTrack track;
        CBoundedReader firstCursor(AsSpan(first)), cursor(AsSpan(bytes));
        ASSERT_TRUE(track.SetData(firstCursor));
        // Fills the offsets from the first block; they are what the loop below expects to find
        // unchanged.
        track.Evaluate(0);
        ASSERT_TRUE(track.SetData(cursor));
        for (float time : {0.0f, 0.25f, 7.0f}) {
            track.Evaluate(time);
            EXPECT_EQ(track.GetRotation(), test.expected);
            ExpectNear(track.GetPosition(), {0, 0, 0});
            ASSERT_EQ(track.GetVertexOffsets().size(), 3u);
            ExpectNear(track.GetVertexOffsets()[2], {3, 3, 3});
        }
    }
    // Every truncation is missing and leaves the track's data alone.
    STrackSource source;
    source.rotations = {kQuarterZ, kQuarterZ};
    source.positions = {{1, 2, 3}};
    source.vertices = 1;
    source.frames = {{{5, 5, 5}}};
    const std::string bytes = WriteTrack(source);
    CAnimationTrack track;
    CBoundedReader full(AsSpan(bytes));
    ASSERT_TRUE(track.SetData(full));
    for (size_t size = 0; size < bytes.size(); ++size) {
        CBoundedReader cursor(AsSpan(bytes).first(size));
        EXPECT_FALSE(track.SetData(cursor)) << size;
    }
    std::string huge = bytes;
    // Offset 52 is the rotation count (4), two quaternions (32), the position count (4) and one
    // position (12). The two counts patched here multiply to 2^60, which is 0 in 32 bits, so a
    // size check done in 32 bits would take the block for an empty one.
    PatchU32(huge, 4 + 32 + 4 + 12, 0x40000000u); // F·V·12 far beyond the block
    PatchU32(huge, 4 + 32 + 4 + 12 + 4, 0x40000000u);
    CBoundedReader cursor(AsSpan(huge));
    EXPECT_FALSE(track.SetData(cursor));
    track.Evaluate(0);
    // The refused blocks replaced nothing: the frame and both rotations of the first successful
    // read are still there.
    ExpectNear(track.GetVertexOffsets()[0], {5, 5, 5});
    EXPECT_EQ(track.GetRotationCount(), 2u);
}

// A loose model "Chain": Root ← A ← B, A and B with the pivot (1, 0, 0), and the
// animation "run" as per-node ".ast" files.
class AnimationPlayerTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        CResWriter figures;
        figures.Add("Chain.lnk", WriteLinkTable({{"Root", ""}, {"A", "Root"}, {"B", "A"}}));
        // Eight equal vectors, so the pivot is the same at the different morph values the tests
        // set.
        const std::vector<CVector> pivot(8, CVector{1, 0, 0});
        figures.Add("ChainA.bon", WriteBoneRecord(pivot));
        figures.Add("ChainB.bon", WriteBoneRecord(pivot));
        STrackSource root;
        root.rotations = {{1, 0, 0, 0}};
        root.positions = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
        STrackSource a;
        a.rotations = {kQuarterZ};
        STrackSource b;
        b.positions = {{100, 0, 0}}; // position keys move the root only
        b.vertices = 1;
        b.frames = {{{0, 0, 0}}, {{0, 0, 2}}};
        figures.Add("ChainRootrun.ast", WriteTrack(root));
        figures.Add("ChainArun.ast", WriteTrack(a));
        figures.Add("ChainBrun.ast", WriteTrack(b));
        figures.Add("ChainB.fig", WriteFig(MakeFigSource(SFigSource::Layout::kFigSingle, 1, 0)));
        figures.WriteTo(m_dir / "figures.res");
        ASSERT_EQ(m_manager.Create(), 1);
        m_owner.SetModelName("Chain");
        m_player = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
        // This reference is given back in TearDown, before the base fixture is torn down.
        m_player->AddRef();
        m_player->SetOwner(&m_owner);
        m_player->SetMorph(0, 0, 0);
        m_player->LoadSkeleton("Chain");
        m_player->SetAnimation(nullptr);
        m_run.name = "run";
        m_run.length = 10;
        // The entry points at the fixture's sizes, so a test can change them after the entry was
        // selected.
        m_run.database = &m_sizes;
    }
    void TearDown() override {
        m_player->Release();
        CWorldFixture::TearDown();
    }

    CFigureManager m_manager;
    CTree m_owner;
    CAnimationSystem2* m_player = nullptr;
    SAnimationSizes m_sizes;
    SAnimationEntry m_run;
};

// At 1.5 the root is midway between (2, 0, 0) and (4, 0, 0), and the owner's root offset is
// subtracted: (3, 0, -1). A adds its pivot unturned: (4, 0, -1). B's pivot is turned by A's
// quarter turn into (0, 1, 0), which gives (4, 1, -1). B has no rotation keys and so carries A's
// turn.
TEST_F(AnimationPlayerTest, AChainOfThreeIsPosedFromAstFilesAtOneAndAHalf) {
    CFigure* figure = m_manager.CreateFigure("Chain", "B", false);
    ASSERT_EQ(m_manager.LoadFigure(figure, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(m_player->AttachFigure(figure), 1);
    m_owner.m_rootOffset = {0, 0, 1};
    m_player->SetAnimation(&m_run);
    EXPECT_EQ(m_player->GetCurrentEntry(), &m_run);
    m_player->SetTime(1.5f);
    m_player->Update();
    ExpectNear(m_player->FindNode("Root")->m_position, {3, 0, -1});
    ExpectNear(m_player->FindNode("A")->m_position, {4, 0, -1});
    ExpectNear(m_player->FindNode("B")->m_position, {4, 1, -1});
    const CQuaternion& rotation = m_player->FindNode("B")->m_rotation;
    EXPECT_NEAR(rotation.w, kHalf, 1e-6f);
    EXPECT_NEAR(rotation.z, kHalf, 1e-6f);
    ExpectNear(figure->m_localPosition, {4, 1, -1});
    ASSERT_EQ(figure->GetVertexOffsets().size(), 1u);
    ExpectNear(figure->GetVertexOffsets()[0], {0, 0, 2}); // past the last frame: it holds
    EXPECT_EQ(m_player->FindNode("B")->m_currentTrack->m_entry, &m_run);
    EXPECT_EQ(m_player->DetachFigure(figure), 1);
    EXPECT_EQ(m_player->DetachFigure(figure), 0);
}

// The scale is a size divided by the base of 2: 0.5 / 2 = 0.25 at morph value 0 and 3 / 2 = 1.5 at
// 1. The root's key at time 2 is x = 4, so it lands on 1 and 6.
TEST_F(AnimationPlayerTest, RootMotionScalesByTheDatabaseSizesAtTheThirdMorphValue) {
    m_sizes = {0.5f, 2.0f, 3.0f};
    struct {
        float m3;
        float scale;
    } cases[] = {{0, 0.25f}, {1, 1.5f}};
    for (const auto& test : cases) {
        m_player->SetAnimation(&m_run);
        m_player->SetTime(2.0f);
        m_player->Update();
        // No Update follows: SetMorph has to renew the node positions by itself.
        m_player->SetMorph(0, 0, test.m3);
        ExpectNear(m_player->FindNode("Root")->m_position, {4 * test.scale, 0, 0});
        ExpectNear(m_player->FindNode("A")->m_position, {4 * test.scale + 1, 0, 0}); // pivots do not scale
    }
    // A base of 0 cannot be divided by; the root motion then stays unscaled.
    m_sizes.base = 0;
    m_player->SetMorph(0, 0, 1);
    ExpectNear(m_player->FindNode("Root")->m_position, {4, 0, 0});
}

// Cases start at 8 in an entry of length 10. A step of 5 reaches 13, which holds at 10 or loops to
// 3; 25 reaches 33 and also loops to 3. A step of 2 lands exactly on 10 and stays there even when
// looping, since only a time past the end wraps.
TEST_F(AnimationPlayerTest, TimeWrapsLoopsHoldsEndsAndHandsOverToTheQueue) {
    struct {
        bool looping;
        float delta;
        float time;
    } cases[] = {{false, 5, 10}, {false, 25, 10}, {true, 5, 3}, {true, 25, 3}, {true, 2, 10}, {false, 2, 10}};
    for (const auto& test : cases) {
        m_run.stateMask = test.looping ? 0x80000000u : 0;
        m_player->SetAnimation(&m_run);
        m_player->SetTime(8);
        m_player->Advance(test.delta);
        EXPECT_EQ(m_player->GetTime(), test.time) << test.looping << " " << test.delta;
        EXPECT_EQ(m_player->GetCurrentEntry(), &m_run);
    }
    // Bit 30 makes a looping mark a holding one.
    m_run.stateMask = 0xC0000000u;
    m_player->SetAnimation(&m_run);
    m_player->Advance(13);
    // A loop would have ended on 3 here.
    EXPECT_EQ(m_player->GetTime(), 10);

    SAnimationEntry next = m_run;
    next.name = "next";
    m_run.stateMask = 0;
    m_player->SetAnimation(&m_run);
    m_player->QueueAnimation(&next);
    EXPECT_EQ(m_player->GetQueue().size(), 1u);
    m_player->SetTime(8);
    // 8 + 5 runs 3 past the end, and the queued entry starts with that remainder instead of at 0.
    m_player->Advance(5);
    EXPECT_EQ(m_player->GetCurrentEntry(), &next);
    EXPECT_EQ(m_player->GetTime(), 3);
    EXPECT_TRUE(m_player->GetQueue().empty());
    EXPECT_EQ(m_player->FindNode("A")->m_currentTrack->m_entry, &next); // its tracks were loaded

    // A looping entry of length 0 holds at 0; a time that is not finite becomes 0.
    SAnimationEntry still = m_run;
    // Wrapping by a length of 0 would have no defined result, so this case needs its own answer.
    still.length = 0;
    still.stateMask = 0x80000000u;
    m_player->SetAnimation(&still);
    m_player->Advance(4);
    EXPECT_EQ(m_player->GetTime(), 0);
    m_player->SetAnimation(&m_run);
    m_player->SetTime(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(m_player->GetTime(), 0);
}

TEST_F(AnimationPlayerTest, UpdateEvaluatesOnlyWhenSomethingChanged) {
    m_player->SetAnimation(&m_run);
    m_player->SetTime(1.5f);
    m_player->Update();
    EXPECT_FALSE(m_player->IsDirty());
    CAnimationTrack* track = m_player->FindNode("Root")->m_currentTrack;
    EXPECT_EQ(track->GetTime(), 1.5f);
    // Moves the track behind the player's back as a marker: if the next Update evaluated again,
    // the track's time would return to 1.5.
    track->Evaluate(0);
    m_player->Update(); // nothing changed: the tracks are not evaluated again
    EXPECT_EQ(track->GetTime(), 0);
    m_player->SetTime(1.5f); // the same time leaves the flag as it was
    EXPECT_FALSE(m_player->IsDirty());
    // Queueing does not alter the current pose, so it must not cause an evaluation.
    m_player->QueueAnimation(&m_run);
    EXPECT_FALSE(m_player->IsDirty());
    m_player->GetQueue().clear();
    m_player->SetTime(2);
    EXPECT_TRUE(m_player->IsDirty());
    m_player->Update();
    EXPECT_EQ(track->GetTime(), 2);
}

// An entry read from loose track files poses the skeleton at the next update, even when
// the time does not move.
TEST_F(AnimationPlayerTest, AnEntryFromLooseTracksPosesAtTheNextUpdate) {
    m_player->Update();
    // Without an entry nothing turns, and the two pivots simply add up along X.
    ExpectNear(m_player->FindNode("B")->m_position, {2, 0, 0});
    ASSERT_EQ(m_player->GetTime(), 0);
    m_player->SetAnimation(&m_run);
    EXPECT_TRUE(m_player->IsDirty());
    m_player->Update();
    // At time 0 the root is at the origin and A at (1, 0, 0); A's quarter turn sends B's pivot
    // along Y.
    ExpectNear(m_player->FindNode("B")->m_position, {1, 1, 0});
}

TEST_F(AnimationPlayerTest, ASecondSkeletonLeavesDuplicateChildrenUnparented) {
    m_player->LoadSkeleton("Chain");
    ASSERT_EQ(m_player->GetNodeCount(), 6u);
    // Nodes are appended in table order, so 3, 4 and 5 are the second Root, A and B. Lookups by
    // name and GetRoot still answer with the first skeleton.
    EXPECT_EQ(m_player->GetNode(4)->m_parent, nullptr); // "A" again: Root already has an A
    EXPECT_EQ(m_player->FindNode("Root")->m_children.size(), 1u);
    EXPECT_EQ(m_player->GetRoot(), m_player->GetNode(0));
    m_player->ReleaseNodes();
    EXPECT_EQ(m_player->GetNodeCount(), 0u);
    EXPECT_EQ(m_player->GetRoot(), nullptr);
}

} // namespace
