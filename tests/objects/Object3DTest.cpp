/*
 * Checks how a map object holds its model: part boxes and their flags, figures and their reference
 * counts, morphs, carried effects and world bounds. The fixture packs a small two-part model into
 * a resource file, then the figure manager supplies figures and animation systems from it to
 * objects made by the object manager. Tests load the model by name, or create figures singly, and
 * compare the object's bounds with the boxes written into the file. Figures are shared and
 * reference counted, so several tests compare counts before and after a call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "figures/Animation.h"
#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "world/WorldFixture.h"

namespace {

// The name need only begin with BASE, CROWN or EMPTY, so "basement" matches, while "BAS" is too
// short and "roofBASE" has it in the wrong place. The value for EMPTY contains the bits for CROWN,
// so the full flags are compared.
TEST(PartBoxFlagsTest, PrefixesInAnyCaseAtTheStartOnly) {
    struct SCase {
        const char* name;
        uint32_t flags;
    } cases[] = {
        {"BASE", 0x400}, {"basement", 0x400}, {"Base01", 0x400}, {"CROWN2", 0x90},
        {"crown", 0x90}, {"Empty02", 0x890},  {"EMPTY", 0x890},  {"roofBASE", 0},
        {"BAS", 0},      {"Crow", 0},         {"", 0},           {"xEMPTY", 0},
    };
    for (const SCase& c : cases) EXPECT_EQ(PartBoxFlagsForName(c.name), c.flags) << c.name;
}

// Builds a figure file whose box is stored as offsets from its centre. The body's box from
// (-3,-2,0) to (5,2,2) has centre (1,0,1) and offsets (-4,-2,-1) and (4,2,1).
std::string Fig(const CVector& minimum, const CVector& maximum) {
    SFigSource source = MakeFigSource(SFigSource::Layout::kFigSingle, 1, 0);
    const CVector centre = (minimum + maximum) * 0.5f;
    source.SetBounds(centre, minimum - centre, maximum - centre, 1);
    return WriteFig(source);
}

// "figures.res" with the model "Walker": a body and a crown part far wider than a
// human footprint; tests make objects whose players the figure manager makes.
class Object3DTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        CResWriter figures;
        SPackedModel walker;
        walker.name = "Walker";
        // Pairs of part and parent: Body is the root, and Crown1 hangs from it.
        walker.links = {{"Body", ""}, {"Crown1", "Body"}};
        walker.figures = {{"Body", Fig({-3, -2, 0}, {5, 2, 2})}, {"Crown1", Fig({-1, -1, 2}, {1, 1, 3})}};
        // Six zero vectors: the bones move no part, so the expected bounds are simply those of the
        // figure boxes.
        std::vector<CVector> corners(6);
        walker.bones = {{"Body", WriteBoneRecord(corners)}, {"Crown1", WriteBoneRecord(corners)}};
        walker.withAnimations = false;
        walker.AddTo(figures);
        // The file has to be complete before the figure manager is created, as the model comes
        // from it.
        figures.WriteTo(m_dir / "figures.res");
        ASSERT_EQ(m_figures.Create(), 1);
        m_objects.Create();
    }
    void TearDown() override {
        // Objects go first because they hold figures and animation systems that came from the
        // figure manager.
        m_objects.Destroy();
        m_figures.Destroy();
        CWorldFixture::TearDown();
    }
    CMapObject* Make(int32_t kind) {
        auto* object = static_cast<CMapObject*>(m_objects.NewInstant(kind));
        object->SetAnimationSystem(
            static_cast<CAnimationSystem2*>(m_figures.NewInstant(CAnimationSystem2::kCreationKey)));
        return object;
    }

    CFigureManager m_figures;
    CMapObjectManager m_objects;
};

TEST_F(Object3DTest, PartBoundsOfAHumanStandOnAFixedFootprint) {
    // Both kinds load the same boxes, so any difference in the result comes from the kind alone.
    for (int32_t kind : {CMapObjectManager::kHuman, CMapObjectManager::kMonster}) {
        CMapObject* object = Make(kind);
        object->LoadPartBounds("Walker");
        ASSERT_EQ(object->GetPartBounds().size(), 2u);
        EXPECT_EQ(object->GetPartNames()[1], "Crown1");
        // The mask leaves out the two lowest bits. The name prefix gives Crown1 its 0x90, and the
        // 0x4 is there besides.
        EXPECT_EQ(object->GetPartBounds()[1].flags & 0xFFC, 0x90u | 0x4u);
        const CBoundingRecord& bounds = object->GetBounds();
        // Box corners are relative to the centre, so it is added back to get positions in the
        // object's space.
        const CVector low = bounds.centre + bounds.boxMinimum, high = bounds.centre + bounds.boxMaximum;
        if (kind == CMapObjectManager::kHuman) {
            // The human's box is one unit wide in x and y, although the body reaches from -3 to 5
            // in x.
            EXPECT_EQ(low.x, -0.5f);
            EXPECT_EQ(low.y, -0.5f);
            EXPECT_EQ(high.x, 0.5f);
            EXPECT_EQ(high.y, 0.5f);
        } else {
            // Other kinds keep the real extent, here that of the body, which is wider than the
            // crown.
            EXPECT_EQ(low.x, -3.0f);
            EXPECT_EQ(high.y, 2.0f);
        }
        // The height comes from the boxes either way.
        EXPECT_EQ(low.z, 0.0f) << kind;
        // The body spans 0 to 2 and the crown 2 to 3, so together they stand 3 high.
        EXPECT_EQ(high.z, 3.0f) << kind;
        EXPECT_EQ(bounds.flags & 3u, 3u);
    }
}

TEST_F(Object3DTest, FiguresAreHeldOnceAndTheBoundsFollowThem) {
    CMapObject* object = Make(CMapObjectManager::kBuilding);
    const CBoundingRecord before = object->GetBounds();
    object->ComputeBounds(); // no figures: the bounds stay
    EXPECT_EQ(object->GetBounds().flags, before.flags);
    EXPECT_EQ(object->GetBounds().radius, before.radius);

    // The last argument, 1, has the object marked loaded; the world bounds test passes 0 to avoid
    // that.
    object->SetModel("Walker", {}, 1);
    ASSERT_EQ(object->GetFigures().size(), 2u);
    EXPECT_TRUE(object->GetFlags() & ObjectFlag::kLoaded);
    CFigure* crown = object->FindPart("Crown1");
    ASSERT_NE(crown, nullptr);
    // Part lookup by name minds the case, unlike the prefix test for box flags.
    EXPECT_EQ(object->FindPart("crown1"), nullptr);
    EXPECT_EQ(object->FindPartByPrefix("Cro"), crown);
    EXPECT_EQ(crown->GetBounds().flags & 0x94u, 0x94u);
    // Adding the same figure again reports success but must take no second reference, or removing
    // it once would leave the count too high.
    const int32_t references = crown->GetRefCount();
    EXPECT_EQ(object->AddFigure(crown), 1);
    EXPECT_EQ(crown->GetRefCount(), references);
    EXPECT_EQ(object->GetFigures().size(), 2u);

    // The same morph again rebuilds nothing: even bounds gone stale stay as they are.
    const float radius = object->GetBounds().radius;
    // Moving the crown 100 units makes the stored bounds out of date without telling the object,
    // so an unchanged radius shows that SetMorph did nothing.
    crown->m_localPosition = {100, 0, 0};
    object->SetMorph(0, 0, 0);
    EXPECT_EQ(object->GetBounds().radius, radius);
    // An explicit call does read the figures' local positions, and the radius grows to take in the
    // distant crown.
    object->ComputeBounds();
    EXPECT_GT(object->GetBounds().radius, radius);

    EXPECT_EQ(object->RemoveFigure(crown), 1);
    EXPECT_EQ(object->RemoveFigure(crown), 0);
    EXPECT_EQ(object->FindPart("Crown1"), nullptr);
}

// A new morph reads the model's figures again, their colours emptied: none of them keeps
// the mark of being lit, which would have it drawn black until something else relit it.
TEST_F(Object3DTest, FiguresReadAgainInANewMorphAreLitAgain) {
    CMapObject* object = Make(CMapObjectManager::kBuilding);
    object->SetModel("Walker", {}, 1);
    ASSERT_EQ(object->GetFigures().size(), 2u);
    for (CFigure* figure : object->GetFigures()) {
        // Puts the figures in the state of having been lit: a grey in each vertex and the lit mark
        // set.
        std::fill(figure->GetDiffuse().begin(), figure->GetDiffuse().end(), 0xFF808080u);
        figure->SetFlags(figure->GetFlags() | CFigure::kFlagLit);
    }
    // Differs from the current morph in one value, which is enough to have the figures read again.
    object->SetMorph(0, 1, 0);
    for (CFigure* figure : object->GetFigures()) {
        // The mask drops the top byte, so 0xFF000000 counts as having no colour. A figure may then
        // keep its lit mark only if some vertex is really coloured.
        const bool coloured = std::any_of(figure->GetDiffuse().begin(), figure->GetDiffuse().end(),
                                          [](uint32_t colour) { return (colour & 0xFFFFFFu) != 0; });
        EXPECT_TRUE(coloured || !(figure->GetFlags() & CFigure::kFlagLit))
            << figure->GetPartName() << " is marked lit without colours";
        EXPECT_TRUE(figure->GetFlags() & CFigure::kFlagLoaded) << figure->GetPartName();
    }
}

// The loaded flag decides: when it is already set, RefreshModel returns 1 but leaves the pending
// figure waiting. Otherwise the figure moves to the object's own list, and both become static.
TEST_F(Object3DTest, RefreshModelLoadsPendingFiguresOnlyUntilTheModelIsLoaded) {
    for (bool loaded : {true, false}) {
        CMapObject* object = Make(CMapObjectManager::kTree);
        object->SetModelName("Walker");
        CFigure* body = m_figures.CreateFigure("Walker", "Body", false);
        EXPECT_EQ(object->AddPendingFigure(body), 1);
        if (loaded) object->SetFlags(object->GetFlags() | ObjectFlag::kLoaded);
        EXPECT_EQ(object->RefreshModel(), 1);
        if (loaded) {
            EXPECT_EQ(object->GetPendingFigures().size(), 1u);
            EXPECT_TRUE(object->GetFigures().empty());
            continue;
        }
        EXPECT_TRUE(object->GetPendingFigures().empty());
        ASSERT_EQ(object->GetFigures().size(), 1u);
        EXPECT_TRUE(body->GetFlags() & CFigure::kFlagStatic);
        EXPECT_TRUE(object->GetFlags() & ObjectFlag::kStatic);
        EXPECT_TRUE(object->GetFlags() & ObjectFlag::kLoaded);
    }
}

TEST_F(Object3DTest, CarriedEffectsAreHeldOnceAndLetGoOnDestroy) {
    CMapObject* object = Make(CMapObjectManager::kTree);
    CMapObject* effect = Make(CMapObjectManager::kTree);
    // The test's own hold, so that detaching the effect cannot drop its last reference.
    effect->AddRef();
    const int32_t references = effect->GetRefCount();
    object->AttachEffect(effect);
    // The second attach changes nothing: one entry and one extra reference, which a single detach
    // gives back.
    object->AttachEffect(effect);
    EXPECT_EQ(object->GetCarriedEffectCount(), 1u);
    EXPECT_EQ(effect->GetRefCount(), references + 1);
    object->ReleaseLinks(); // a map object keeps what it carries
    EXPECT_EQ(object->GetCarriedEffectCount(), 1u);
    object->DetachEffect(effect);
    EXPECT_EQ(effect->GetRefCount(), references);
    effect->Release();
}

} // namespace

namespace {

// A 3D part that doubles x and triples z.
class CScaledPart : public CObject3DServer {
public:
    void GetScale(float& sx, float& sy, float& sz) const override { sx = 2, sy = 1, sz = 3; }
};

TEST_F(Object3DTest, PartWorldPositionTurnsWithTheObjectAndTakesThePartsScale) {
    CMapObject* object = Make(CMapObjectManager::kTree);
    object->SetPosition({1, 2, 3});
    const float h = std::sqrt(0.5f);
    // The scalar part comes first, so both values are the cosine and sine of 45 degrees. The
    // offset (1,0,1) turns to (0,1,1), and adding the position gives (1,3,4).
    object->SetOrientation({h, 0, 0, h}); // a quarter turn about z
    CFigure* figure = m_figures.CreateFigure("Walker", "Body", false);
    figure->m_localPosition = {1, 0, 1};
    CVector at = object->GetPartWorldPosition(*figure);
    EXPECT_NEAR(at.x, 1, 1e-6f);
    EXPECT_NEAR(at.y, 3, 1e-6f);
    EXPECT_NEAR(at.z, 4, 1e-6f);
    CScaledPart part;
    part.Orphan();
    part.AddRef(); // the test's own hold
    object->SetSpecificPart(&part);
    // The scale applies after the turn: (0,-1,1) becomes (1,0,1), then (2,0,3), and with the
    // position (3,2,6). Scaling first would give x = 2.
    figure->m_localPosition = {0, -1, 1};
    at = object->GetPartWorldPosition(*figure);
    EXPECT_NEAR(at.x, 1 + 2, 1e-6f);
    EXPECT_NEAR(at.y, 2, 1e-6f);
    EXPECT_NEAR(at.z, 3 + 3, 1e-6f);
    // The server's part draws nothing.
    EXPECT_EQ(object->Draw(nullptr), 0);
    // The part lives on the stack while the object is dealt with again in TearDown, so it is
    // detached here. The remaining count of 1 is the test's own hold.
    object->SetSpecificPart(nullptr);
    object->Destroy();
    EXPECT_EQ(part.GetOwner(), nullptr);
    EXPECT_EQ(part.GetRefCount(), 1);
    // This figure was never added to an object, so a hold is taken and dropped here to let it go.
    figure->AddRef();
    figure->Release();
}

} // namespace

namespace {

// The copy shares the same figure pointers and does not clone them, so each object needs its own
// reference: destroying the copy gives back one and leaves the original's figures usable.
TEST_F(Object3DTest, CopiedFiguresAreHeldByTheCopy) {
    CMapObject* original = Make(CMapObjectManager::kBuilding);
    original->SetModel("Walker", {}, 1);
    CMapObject* copy = Make(CMapObjectManager::kBuilding);
    copy->SetPosition({5, 0, 0});
    copy->CopyFigures(*original);
    ASSERT_EQ(copy->GetFigures(), original->GetFigures());
    // The copy's own position of 5 is gone as well; it now stands at 0, like the original, which
    // was never moved.
    EXPECT_EQ(copy->GetPosition().x, 0.0f);
    CFigure* body = original->FindPart("Body");
    const int32_t references = body->GetRefCount();
    copy->Destroy();
    EXPECT_EQ(body->GetRefCount(), references - 1);
    EXPECT_EQ(original->FindPart("Body"), body);
}

} // namespace

namespace {

TEST_F(Object3DTest, WorldBoundsFollowTheFiguresOnlyOnceTheModelIsLoaded) {
    CMapObject* object = Make(CMapObjectManager::kBuilding);
    object->SetModel("Walker", {}, 0); // figures made, the model not marked loaded
    // A copy, not a reference, because the record behind GetBounds is what UpdateWorldBounds
    // changes later.
    const CBoundingRecord local = object->GetBounds();
    ASSERT_NE(local.centre.x, 0.0f); // the model is lopsided in x
    object->SetPosition({10, 20, 0});
    // With a scalar part of 0 and z = 1, x and y both change sign and z stays.
    object->SetOrientation({0, 0, 0, 1}); // half a turn about z
    object->UpdateWorldBounds();
    // Still the local bounds: until the loaded flag is set, the update leaves them as they are.
    EXPECT_EQ(object->GetBounds().centre.x, local.centre.x);
    object->SetFlags(object->GetFlags() | ObjectFlag::kLoaded);
    object->UpdateWorldBounds();
    const CBoundingRecord& turned = object->GetBounds();
    // Relative to the position, mirrored in x and y, the same size.
    EXPECT_NEAR(turned.centre.x, -local.centre.x, 1e-5f);
    EXPECT_NEAR(turned.centre.y, -local.centre.y, 1e-5f);
    EXPECT_NEAR(turned.centre.z, local.centre.z, 1e-5f);
    EXPECT_NEAR(turned.radius, local.radius, 1e-5f);
}

} // namespace
