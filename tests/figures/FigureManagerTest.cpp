/*
 * Builds small archives in a temporary folder and checks how CFigureManager finds, loads, caches
 * and refuses the pieces of a model. The fixture offers one model packed and one as loose files,
 * with material kinds and corner values chosen so that a result tells which source it came from.
 * Figures, bounds, skeletons and animations are then asked for through the manager or through an
 * animation player that it makes. Failures come in two sorts: some calls return zero or null,
 * while others end the program, and those run as death tests in a child process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/Fatal.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "figures/RefusedFigureData.h"
#include "objects/MapObject.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/TestText.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"
#include "world/WorldServer.h"

namespace {

using Layout = SFigSource::Layout;

// The points lie along x one unit apart, so a blended x minus the base is the blended corner
// number. Corners(8, 100) blended halfway between its first two points gives 100.5.
std::vector<CVector> Corners(size_t n, float base) {
    std::vector<CVector> corners;
    for (size_t k = 0; k < n; ++k) corners.push_back({base + static_cast<float>(k), 0, 0});
    return corners;
}

// "figures.res" with the model Knight packed (and a decoy loose copy) and the model
// Guard loose; "menus.res" with the menu rectangles.
class FigureManagerTest : public CWorldFixture {
protected:
    // Both archives have to be on disk before Create runs, since the manager reads the menu
    // rectangles while it is being made.
    void SetUp() override {
        CWorldFixture::SetUp();
        SFigSource body = MakeFigSource(Layout::kFigSingle, 1, 0);
        // Kinds 1 and 2 mark the packed figures. The loose ones keep the 13 that MakeFigSource
        // gives, so the material kind alone shows which copy was loaded.
        body.materialKind = 1;
        SFigSource head = MakeFigSource(Layout::kFig8, 1, 1.0f);
        head.materialKind = 2;
        CResWriter figures;
        SPackedModel knight;
        knight.name = "Knight";
        knight.links = {{"Body", ""}, {"Head", "Body"}};
        knight.figures = {{"Body", WriteFig(body)}, {"Head", WriteFig(head)}};
        // A corner takes 12 bytes, so Body's six make a record of 72 bytes and Head's eight one of
        // 96. Both sizes occur in one model, which makes the reader be chosen for each record and
        // not for the model.
        knight.bones = {{"Body", WriteBoneRecord(Corners(6, 0))}, {"Head", WriteBoneRecord(Corners(8, 10))}};
        STrackSource nod;
        // Only Head gets a track in "nod"; Body is left out so that a test can watch what happens
        // to a node the animation does not mention.
        nod.rotations = {{1, 0, 0, 0}};
        knight.animations = {{"nod", {{"Head", WriteTrack(nod)}}}};
        knight.AddTo(figures);
        // The loose copy of Knight must never be read.
        figures.Add("Knight.lnk", WriteLinkTable({{"Other", ""}}));
        figures.Add("KnightBody.fig", WriteFig(MakeFigSource(Layout::kOld, 1, 1.0f)));
        figures.Add("Guard.lnk", WriteLinkTable({{"Body", ""}, {"Arm", "Body"}, {"Hand", "Arm"}}));
        figures.Add("GuardBody.fig", WriteFig(MakeFigSource(Layout::kOld, 1, 1.0f)));
        figures.Add("Emblem.fig", WriteFig(MakeFigSource(Layout::kFigSingle, 1, 0)));
        figures.Add("GuardBody.bon", WriteBoneRecord(Corners(6, 0)) + '\x01'); // 73 bytes: missing
        figures.Add("GuardArm.bon", WriteBoneRecord(Corners(8, 100)));         // 96 bytes
        figures.Add("GuardHand.bon", WriteBoneRecord(Corners(6, 200)));        // 72 bytes
        figures.WriteTo(m_dir / "figures.res");
        CResWriter menus;
        menus.Add("menus.reg", WriteMenusReg());
        menus.WriteTo(m_dir / "menus.res");
        ASSERT_EQ(m_manager.Create(), 1);
    }

    CFigureManager m_manager;
};

TEST_F(FigureManagerTest, ThePackedFormWinsAndItsFiguresLoadFromTheModelImage) {
    // "Knight" exists in both forms, and the decoy link table names only "Other", so finding Head
    // and not Other proves that the packed one was read.
    CModelRecord* knight = m_manager.LoadModel("Knight");
    ASSERT_NE(knight, nullptr);
    EXPECT_TRUE(knight->HasFigure("Head"));
    EXPECT_FALSE(knight->HasFigure("Other"));
    CFigure* body = m_manager.CreateFigure("Knight", "Body", false);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(m_manager.LoadFigure(body, knight, 0, 0, 0), 1);
    EXPECT_EQ(body->GetMaterialKind(), 1u); // the packed figure, not the loose older one
    CFigure* head = m_manager.CreateFigure("Knight", "Head", true);
    // The last argument of CreateFigure picks the class: true gives the buffered figure.
    EXPECT_EQ(head->GetCreationKey(), CBufferedFigure::kCreationKey);
    EXPECT_EQ(m_manager.LoadFigure(head, knight, 1, 0, 0), 1);
    // Weights (1, 0, 0) choose corner 1 of eight, and with a step of 1 the first x moves from 0 to
    // 1.
    EXPECT_EQ(head->GetMesh().positions[0].x[0], 1.0f);
    // Without a record the loose name is used.
    CFigure* guard = m_manager.CreateFigure("Guard", "Body", false);
    EXPECT_EQ(m_manager.LoadFigure(guard, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(guard->GetMaterialKind(), 13u);

    CBoundingRecord bounds;
    // The part comes from the record here, so the model name can stay empty. Weights (1, 1, 1)
    // reach corner 7, which takes the radius from 5 to 12.
    EXPECT_EQ(m_manager.LoadFigureFile(bounds, knight, "", "Head", 1, 1, 1), 1);
    EXPECT_EQ(bounds.radius, 12);
    // The older layout has six corners and reaches corner 3 with C = 1, so the radius is 5 + 3 =
    // 8. An eight-corner blend would have given 9.
    EXPECT_EQ(m_manager.LoadFigureFile(bounds, nullptr, "Guard", "Body", 0, 0, 1), 1);
    EXPECT_EQ(bounds.radius, 8);
    // Absent bounds are an ordinary zero result, whereas LoadFigure ends the program when the
    // figure's file is absent.
    EXPECT_EQ(m_manager.LoadFigureFile(bounds, nullptr, "Guard", "Leg", 0, 0, 0), 0);
}

TEST_F(FigureManagerTest, InterfaceFiguresAreEmptyOrReadFromTheirFile) {
    CI3DFigure* empty = m_manager.CreateI3DFigure();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetClassId(), 70);
    EXPECT_TRUE(empty->GetMesh().positions.empty());
    EXPECT_EQ(empty->m_localPosition.z, 10.0f);
    EXPECT_EQ(empty->m_constantDiffuse, 0xFF000000u);
    // The extension is optional in the name; either spelling reaches the same file.
    for (const char* name : {"GuardBody", "GuardBody.fig"}) {
        CI3DFigure* figure = m_manager.CreateI3DFigure(name);
        ASSERT_NE(figure, nullptr) << name;
        // One position block holds four vertices.
        EXPECT_EQ(figure->GetMesh().positions.size(), 1u) << name;
    }
    EXPECT_EQ(m_manager.CreateI3DFigure("GuardLeg.fig"), nullptr);
}

TEST_F(FigureManagerTest, InterfaceFiguresAreNamedAfterTheirPartAndNeverCulledByBounds) {
    struct Case {
        const char* name;
        const char* part;
    };
    // Emblem is written in the newer layout and GuardBody in the older one, so the naming and the
    // dropped bounds are checked for both.
    const Case cases[] = {{"Emblem", "Emblem"},
                          {"Emblem.fig", "Emblem"},
                          {"GuardBody", "GuardBody"},
                          {"GuardBody.fig", "GuardBody"}};
    for (const Case& c : cases) {
        CI3DFigure* figure = m_manager.CreateI3DFigure(c.name);
        ASSERT_NE(figure, nullptr) << c.name;
        EXPECT_EQ(figure->GetPartName(), c.part) << c.name;
        EXPECT_EQ(figure->GetModelName(), "") << c.name;
        EXPECT_EQ(figure->GetBounds().flags, 0u) << c.name << ": the file's bounds are kept but not used";
        EXPECT_FALSE(figure->GetMesh().positions.empty()) << c.name;
    }
    // The file's own bounds do carry the flags the figure drops.
    CBoundingRecord bounds;
    // With no record and an empty model name the part alone forms the file name, "Emblem.fig".
    ASSERT_EQ(m_manager.LoadFigureFile(bounds, nullptr, "", "Emblem", 0, 0, 0), 1);
    EXPECT_EQ(bounds.flags, uint32_t{CBoundingRecord::kSphere | CBoundingRecord::kBox});
}

TEST_F(FigureManagerTest, LoadModelCachesByExactNameAndNeverCachesAMissingMod) {
    CModelRecord* knight = m_manager.LoadModel("Knight");
    EXPECT_EQ(m_manager.LoadModel("Knight"), knight);
    CModelRecord* upper = m_manager.LoadModel("KNIGHT"); // the lookup ignores case, the table does not
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, knight);
    // Guard has link and figure files but no packed form, so LoadModel has nothing to return.
    // Asking twice shows that the failure adds no entry: the count below covers just "Knight" and
    // "KNIGHT".
    EXPECT_EQ(m_manager.LoadModel("Guard"), nullptr);
    EXPECT_EQ(m_manager.LoadModel("Guard"), nullptr);
    EXPECT_EQ(m_manager.GetModelCount(), 2u);
    EXPECT_NE(knight->GetAnimation("nod"), nullptr);
    // The second request returns the same object, so an animation is kept by its model once it has
    // been read.
    EXPECT_EQ(knight->GetAnimation("nod"), knight->GetAnimation("nod"));
    EXPECT_EQ(knight->GetAnimation("walk"), nullptr);
}

TEST_F(FigureManagerTest, BoneRecordSizesChooseTheirReaderAndOddSizesAreMissing) {
    auto* player = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
    // This reference keeps the player alive through the test and is paired with the Release at the
    // end.
    player->AddRef();
    CTree owner;
    owner.SetModelName("Guard");
    player->SetOwner(&owner);
    // The weights go in before LoadSkeleton, because the pivots checked below are already blended
    // when it returns.
    player->SetMorph(0.5f, 0, 0);
    EXPECT_EQ(player->LoadSkeleton("Guard"), 1);
    ASSERT_EQ(player->GetNodeCount(), 3u);
    // Body has an empty parent name in the link table, which makes it the root.
    EXPECT_EQ(player->GetRoot(), player->FindNode("Body"));
    // One byte over the 72 of a six-corner record is enough to refuse it. The node still exists
    // and keeps a zero pivot.
    EXPECT_EQ(player->FindNode("Body")->m_pivot, (CVector{}));             // 73 bytes: missing
    EXPECT_EQ(player->FindNode("Arm")->m_pivot, (CVector{100.5f, 0, 0}));  // eight corners
    EXPECT_EQ(player->FindNode("Hand")->m_pivot, (CVector{200.5f, 0, 0})); // six corners
    EXPECT_EQ(player->FindNode("Hand")->m_parent, player->FindNode("Arm"));

    // The packed model's link table and bones, not the loose ones.
    auto* knight = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
    knight->AddRef();
    CTree knightOwner;
    knightOwner.SetModelName("Knight");
    knight->SetOwner(&knightOwner);
    // With C = 1 the two readers differ: six corners give corner 3 and eight give corner 4. Body
    // therefore lands at 0 + 3 and Head at 10 + 4, while A = 0.5 above moves both kinds by the
    // same half step.
    knight->SetMorph(0, 0, 1);
    knight->LoadSkeleton("Knight");
    std::vector<std::string> names;
    knight->CollectNodeNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Body", "Head"}));
    EXPECT_EQ(knight->FindNode("Body")->m_pivot, (CVector{3, 0, 0}));
    EXPECT_EQ(knight->FindNode("Head")->m_pivot, (CVector{14, 0, 0}));
    // Both players are released while the trees set as their owners are still in scope.
    knight->Release();
    player->Release();
}

TEST_F(FigureManagerTest, APackedAnimationFeedsItsNodesAndClearsTheOthers) {
    auto* player = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
    player->AddRef();
    CTree owner;
    owner.SetModelName("Knight");
    player->SetOwner(&owner);
    player->LoadSkeleton("Knight");
    // The tracks store the address of this entry, so it has to outlive their use of it.
    SAnimationEntry nod{"nod", 0, 0, 4, nullptr};
    player->SetAnimation(&nod);
    CAnimationTrack* head = player->FindNode("Head")->m_currentTrack;
    CAnimationTrack* body = player->FindNode("Body")->m_currentTrack;
    EXPECT_EQ(head->GetRotationCount(), 1u);
    EXPECT_EQ(head->m_entry, &nod);
    // Body is not in "nod", so its track is emptied but still receives the entry. An empty track
    // with an entry means that the animation has nothing for this node.
    EXPECT_EQ(body->GetRotationCount(), 0u);
    EXPECT_EQ(body->m_entry, &nod);
    // No entry clears every track, whether or not the model exists.
    EXPECT_EQ(m_manager.SetModelAnimation(player, "Nobody", nullptr), 1);
    EXPECT_EQ(head->GetRotationCount(), 0u);
    EXPECT_EQ(head->m_entry, nullptr);
    SAnimationEntry walk{"walk", 0, 0, 4, nullptr};
    // Knight has neither a packed nor a loose "walk", and the call reports that with zero.
    EXPECT_EQ(m_manager.SetModelAnimation(player, "Knight", &walk), 0);
    player->Release();
}

TEST_F(FigureManagerTest, MenuRectanglesFillTheTableInItsSlotOrder) {
    // The table is global and SetUp has already filled it through Create, so it is cleared to make
    // sure that the values below come from this call.
    MenuRectTable() = {};
    EXPECT_EQ(m_manager.LoadMenuRects(MenuRectTable()), 1);
    // Slot k holds 10k on the left and 10k + 3 at the bottom, so slot 7 must read 70 and 73. A
    // rectangle in the wrong slot or a swapped field shows up at once.
    for (int32_t k = 0; k < 11; ++k) {
        EXPECT_EQ(MenuRectTable()[k].left, 10 * k) << k;
        EXPECT_EQ(MenuRectTable()[k].bottom, 10 * k + 3) << k;
    }
}

// Runs as the fatal error hook inside the dying child. The parent cannot look into the child's
// table, so two slots are printed to standard error, where the death test's pattern can match
// them.
void PrintStoredRects(const char* /*text*/) {
    std::fprintf(stderr, "stored %d %d\n", MenuRectTable()[7].left, MenuRectTable()[8].left);
}

TEST_F(FigureManagerTest, AFaultyMenuKeyEndsTheProgramAfterTheRectsBeforeIt) {
    // Five, zero and three values are all refused. In the first case "stored 70 0" means that slot
    // 7 was filled and slot 8 was not, so rectangles read before the faulty key stay in the table.
    struct {
        std::string key;
        std::vector<int32_t> values;
        const char* text;
    } cases[] = {
        {"EscMenu.Options", {1, 2, 3, 4, 5}, "Can't get rect for EM Options\n.*stored 70 0"},
        {"MainMenu.Credits", {}, "Can't get rect for MM Credits\n"},
        {"EscMenu.ExitMM", {1, 2, 3}, "Can't get rect for EM ExitMM\n"},
    };
    for (const auto& test : cases) {
        CResWriter menus;
        menus.Add("menus.reg", WriteMenusReg(test.key, test.values));
        menus.WriteTo(m_dir / "menus.res");
        // Without this, slot 8 could still hold the 80 loaded by SetUp and the "stored 70 0"
        // pattern would fail.
        MenuRectTable() = {};
        SetFatalErrorHook(PrintStoredRects);
        // The manager reads the rectangles when it is made.
        EXPECT_EXIT(
            {
                CFigureManager manager;
                manager.Create();
            },
            testing::ExitedWithCode(255), test.text);
        // The hook is global, so it is taken out before the next case and before other tests run.
        SetFatalErrorHook(nullptr);
    }
    CResWriter notRegistry;
    // An entry of the right name that cannot be read as a registry is fatal too, with a message
    // about the file instead of a key.
    notRegistry.Add("menus.reg", "not a registry");
    notRegistry.WriteTo(m_dir / "menus.res");
    EXPECT_EXIT(
        {
            CFigureManager manager;
            manager.Create();
        },
        testing::ExitedWithCode(255), "Can't open \"menus.reg\" as .reg with the main/esc menu rects");
}

TEST_F(FigureManagerTest, MissingPiecesFailAsTheirCallersExpect) {
    // A figure can be made for a part that has no file. The name is only resolved when LoadFigure
    // needs the bytes.
    CFigure* figure = m_manager.CreateFigure("Guard", "Leg", false);
    EXPECT_EXIT((void)m_manager.LoadFigure(figure, nullptr, 0, 0, 0), testing::ExitedWithCode(255),
                "Can't open file \"GuardLeg.fig\"");
    auto* player = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
    EXPECT_EXIT(player->LoadSkeleton("Nobody"), testing::ExitedWithCode(255),
                "Can't load skeleton file for \"Nobody\"");
    // A link string longer than what remains makes the table missing.
    std::string links = WriteLinkTable({{"Body", ""}, {"Arm", "Body"}});
    // Three bytes are taken from the end of the last string, while its stored length still
    // promises them.
    links.resize(links.size() - 3);
    CResWriter figures;
    figures.Add("Cut.lnk", links);
    figures.WriteTo(m_dir / "cut.res");
    // Archives can be added after Create, and their entries are found by the next look-up.
    m_manager.AddArchive((m_dir / "cut.res").string().c_str());
    EXPECT_EXIT(player->LoadSkeleton("Cut"), testing::ExitedWithCode(255),
                "Can't load skeleton file for \"Cut\"");
    // A ".mod" entry that is no archive image leaves the model without its pieces, and the
    // report names the entry.
    CResWriter broken;
    broken.Add("Broken.mod", std::string(64, 'x'));
    broken.WriteTo(m_dir / "broken.res");
    m_manager.AddArchive((m_dir / "broken.res").string().c_str());
    // The middle of the pattern also matches line breaks, since the two messages stand on separate
    // lines with other text possibly between them.
    EXPECT_EXIT(player->LoadSkeleton("Broken"), testing::ExitedWithCode(255),
                "Wrong format resource\n\"Broken.mod\"(.|\n)*Can't load skeleton file for \"Broken\"");
    std::vector<std::pair<std::string, std::string>> pairs;
    // The same cut table is read directly here: the reader returns false, and it is LoadSkeleton
    // above that turns this into a fatal error. The pairs are cleared afterwards so that nothing
    // the refused read left can reach the next comparison.
    EXPECT_FALSE(CFigureManager::ReadLinkTable(AsSpan(links), pairs));
    pairs.clear();
    // A length-1 string is the empty name; text after a zero byte is dropped.
    std::string zeroed = WriteLinkTable({{"Ab", ""}});
    // The table starts with a four-byte count and a four-byte string length, so "A" is at offset 8
    // and "b" at offset 9.
    zeroed[9] = '\0'; // "Ab" becomes "A"
    ASSERT_TRUE(CFigureManager::ReadLinkTable(AsSpan(zeroed), pairs));
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"A", ""}}));
    // No reference was taken on the player above, so one is taken and dropped here to let it go.
    player->AddRef();
    player->Release();
}

// Pieces that are present but damaged count as missing, and each is told on standard
// error by the name a file author finds it under.
TEST_F(FigureManagerTest, DamagedPiecesAreToldByNameAndCountAsMissing) {
    // The names already told are remembered for the whole process, so a piece told by an earlier
    // test would stay silent here.
    ForgetRefusedPieces();
    // The amount must not exceed the size of the bytes, or the unsigned subtraction wraps to a
    // huge length.
    auto cut = [](std::string bytes, size_t by) {
        bytes.resize(bytes.size() - by);
        return bytes;
    };
    STrackSource sway;
    sway.rotations = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    CResWriter archive;
    SPackedModel tin;
    tin.name = "Tin";
    tin.links = {{"Arm", ""}, {"Leg", "Arm"}};
    tin.figures = {{"Arm", cut(WriteFig(MakeFigSource(Layout::kFig8, 2, 1.0f)), 20)}};
    // 80 bytes lies between the two accepted sizes, 72 and 96, so neither reader may take the
    // record.
    tin.bones = {{"Arm", WriteBoneRecord(Corners(8, 0)).substr(0, 80)}};
    tin.animations = {{"walk", {{"Arm", cut(WriteTrack(sway), 4)}}}};
    tin.AddTo(archive);
    archive.Add("CopperBody.fig", cut(WriteFig(MakeFigSource(Layout::kOld, 1, 1.0f)), 2));
    archive.Add("CopperHead.fig", "FIG8" + std::string(60, '\0')); // its bounds block cut short
    archive.Add("Copper.lnk", WriteLinkTable({{"Body", ""}}));
    archive.Add("CopperBodyrun.ast", cut(WriteTrack(sway), 1));
    archive.Add("Zinc.lnk", cut(WriteLinkTable({{"Body", ""}, {"Arm", "Body"}}), 3));
    archive.WriteTo(m_dir / "damaged.res");
    m_manager.AddArchive((m_dir / "damaged.res").string().c_str());

    CModelRecord* record = m_manager.LoadModel("Tin");
    ASSERT_NE(record, nullptr);
    testing::internal::CaptureStderr();
    CFigure* packed = m_manager.CreateFigure("Tin", "Arm", false);
    // A damaged figure gives zero and the program goes on, both packed and loose. Only an absent
    // figure file is fatal.
    EXPECT_EQ(m_manager.LoadFigure(packed, record, 0, 0, 0), 0);
    CFigure* loose = m_manager.CreateFigure("Copper", "Body", true);
    EXPECT_EQ(m_manager.LoadFigure(loose, nullptr, 0, 0, 0), 0);
    CBoundingRecord bounds;
    EXPECT_EQ(m_manager.LoadFigureFile(bounds, nullptr, "Copper", "Head", 0, 0, 0), 0);
    auto* player = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
    player->AddRef();
    CTree owner;
    owner.SetModelName("Tin");
    player->SetOwner(&owner);
    // Arm's bones are refused, yet the link table is whole, so the skeleton loads and FindNode
    // still finds Arm below.
    player->LoadSkeleton("Tin");
    SAnimationEntry walk{"walk", 0, 0, 4, nullptr};
    player->SetAnimation(&walk);
    // The track had two rotations before the cut. None of them is kept, so a damaged track counts
    // as empty and not as a shorter one.
    EXPECT_EQ(player->FindNode("Arm")->m_currentTrack->GetRotationCount(), 0u);
    auto* copper = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
    copper->AddRef();
    CTree copperOwner;
    copperOwner.SetModelName("Copper");
    copper->SetOwner(&copperOwner);
    copper->LoadSkeleton("Copper");
    SAnimationEntry run{"run", 0, 0, 4, nullptr};
    copper->SetAnimation(&run);
    EXPECT_EQ(copper->FindNode("Body")->m_currentTrack->GetRotationCount(), 0u);
    // Here the link table itself is cut, so there is no skeleton at all.
    EXPECT_FALSE(m_manager.HasSkeleton(nullptr, "Zinc"));
    // A second load of a told piece is not told again.
    EXPECT_EQ(m_manager.LoadFigure(loose, nullptr, 0, 0, 0), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    // Packed pieces are told by container and path, such as "Tin.anm:walk:Arm" for animation walk
    // and node Arm, while loose pieces go by their file name.
    for (const char* name :
         {"\"Tin.mod:Arm\" refused: its counts run past the end of its bytes", "\"CopperBody.fig\" refused",
          "\"CopperHead.fig\" refused", "\"Tin.bon:Arm\" refused: it holds 80 bytes",
          "\"Tin.anm:walk:Arm\" refused", "\"CopperBodyrun.ast\" refused",
          "\"Zinc.lnk\" refused: a node name runs past the end of its bytes"})
        EXPECT_NE(told.find(name), std::string::npos) << name << " in:\n" << told;
    // The first and last places being equal means one report. The loop above has already shown
    // that the name occurs, so two failed searches cannot pass for a match.
    EXPECT_EQ(told.find("CopperBody.fig"), told.rfind("CopperBody.fig")) << told;
    copper->Release();
    player->Release();
}

// An animation whose image in the model is damaged is no animation of the model: the
// nodes take their loose track files instead of losing their tracks.
TEST_F(FigureManagerTest, ADamagedModelAnimationFallsBackToLooseTracks) {
    STrackSource sway;
    sway.rotations = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    CResWriter archive;
    SPackedModel lead;
    lead.name = "Lead";
    lead.links = {{"Arm", ""}};
    // The test supplies "Lead.anm" itself further down, so the packed model is written without its
    // animations.
    lead.withAnimations = false;
    lead.AddTo(archive);
    CResWriter animations;
    // The surrounding archive is well formed and only the "sway" entry in it is damaged, so the
    // refusal happens at the animation and not at the whole model.
    animations.Add("sway", std::string(64, 'x'));
    archive.Add("Lead.anm", animations.Bytes());
    // A loose track's name joins model, node and animation: Lead, Arm and sway.
    archive.Add("LeadArmsway.ast", WriteTrack(sway));
    archive.WriteTo(m_dir / "lead.res");
    m_manager.AddArchive((m_dir / "lead.res").string().c_str());

    CModelRecord* record = m_manager.LoadModel("Lead");
    ASSERT_NE(record, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(record->GetAnimation("sway"), nullptr);
    auto* player = static_cast<CAnimationSystem2*>(m_manager.NewInstant(CAnimationSystem2::kCreationKey));
    player->AddRef();
    CTree owner;
    owner.SetModelName("Lead");
    player->SetOwner(&owner);
    player->LoadSkeleton("Lead");
    SAnimationEntry entry{"sway", 0, 0, 4, nullptr};
    player->SetAnimation(&entry);
    const std::string told = testing::internal::GetCapturedStderr();
    // Both rotations of the loose file arrive, which the damaged image could not have supplied.
    EXPECT_EQ(player->FindNode("Arm")->m_currentTrack->GetRotationCount(), 2u);
    // The damaged image is told once, by its place in the model.
    EXPECT_NE(told.find("\"Lead.anm:sway\""), std::string::npos) << told;
    EXPECT_EQ(told.find("Wrong format resource"), told.rfind("Wrong format resource")) << told;
    player->Release();
}

TEST_F(FigureManagerTest, ServerFiguresHaveNoClientPart) {
    CResWriter menus;
    menus.Add("menus.reg", WriteMenusReg());
    menus.WriteTo(m_dir / "menus.res");
    // A server and a client world exist side by side here, each with its own figure manager. Only
    // figures made by the client's manager carry a client part.
    CWorldServer server;
    ASSERT_EQ(server.Create(), 1);
    CFigure* serverFigure = server.GetFigureManager()->CreateFigure("Knight", "Body", false);
    ASSERT_NE(serverFigure, nullptr);
    EXPECT_EQ(serverFigure->GetClientPart(), nullptr);
    CWorldClient client;
    ASSERT_EQ(client.Create(), 1);
    CFigure* clientFigure = client.GetFigureManager()->CreateFigure("Knight", "Body", true);
    ASSERT_NE(clientFigure, nullptr);
    ASSERT_NE(clientFigure->GetClientPart(), nullptr);
    // The link runs both ways: the figure holds the part, and the part names the figure as its
    // owner.
    EXPECT_EQ(clientFigure->GetClientPart()->GetOwner(), clientFigure);
}

} // namespace
