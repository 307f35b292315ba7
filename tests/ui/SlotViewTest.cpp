// Item drawing of the item screens, through a renderer that keeps every figure draw:
// what a missing figure or picture becomes, the hovered item's turning and its wind-down,
// the rune glyphs around a spell container, the information panel's plain draw, the
// refusal mark, the hero model's depth windows; the least-recently-used figure and
// picture caches; and the frame of the cell area.
#include "ui/SlotView.h"
#include "app/ApplicationState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../world/TestDrawPart.h"
#include "figures/FigureManager.h"
#include "figures/I3DFigure.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/MmpPicture.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"
#include "support/FigWriter.h"
#include "support/InterfaceHarness.h"
#include "support/RecordingRenderer.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "ui/Interface3D.h"
#include "ui/SlotScreen.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

// A full turn in radians, used for the wind-down of the hovered item and for the spacing of the
// rune glyphs.
constexpr float kViewTestTwoPi = 6.2831855f;

// A slot screen whose cells accept what the test says.
class CDrawingSlotScreen : public CSlotScreen {
public:
    explicit CDrawingSlotScreen(CInterface3D* owner) : CSlotScreen(owner) {}
    void CreateScreen() override { m_rect = {0, 0, 800, 600}; }
    void DestroyScreen() override {}
    // The answer depends on neither the item nor the panel, so a test picks a refused or an
    // accepted cell with one flag.
    bool CanDrop(CItem*, int32_t) override { return accepts; }
    bool accepts = true;
};

// One figure draw as the figure stood when it was drawn.
struct SDrawnFigure {
    // The values are copied because a cached figure is shared: the next draw of the same item
    // moves and turns the same object. The figure and texture pointers carry no reference and
    // serve only for comparison while the caches still hold them.
    CI3DFigure* figure = nullptr;
    float x = 0, y = 0, depth = 0, scale = 0;
    uint8_t alpha = 0;
    // Stays 0 when the figure is drawn without the constant colours flag, so a stale colour in the
    // figure is not mistaken for one that was used.
    uint32_t diffuse = 0;
    CTexture* texture = nullptr;
    float offsetU = 0, offsetV = 0;
    CQuaternion orientation;
};

// A unit part that notes where its owner stood when it was drawn.
class CPoseNotingPart : public CTestDrawPart {
public:
    // The pose has to be read during the draw, because DrawHeroModel puts the unit back before it
    // returns and nothing would be left to see afterwards.
    int Draw(CVisualizator* renderer, platform::SRect*) override {
        if (unit) {
            position = unit->m_localPosition;
            orientation = unit->m_localOrientation;
        }
        GetScale(sx, sy, sz);
        ambient = renderer->GetAmbientColor();
        ++draws;
        return 1;
    }
    // Set by the test and not owned. While it is null, the position and orientation keep their
    // earlier values.
    CUnit* unit = nullptr;
    CVector position;
    CQuaternion orientation;
    float sx = 0, sy = 0, sz = 0;
    uint32_t ambient = 0;
    int draws = 0;
};

// Draw empties the list, lets the screen draw one item into the recorder, and the recorder's
// callback adds one entry for each figure, so the index in the list is the order of drawing. The
// screen belongs to the harness's manager, and the fixture keeps a plain pointer to it.
class SlotViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag belongs to the whole process and the cache test changes it, so its value is
        // kept here and put back in TearDown.
        m_savedLowMemory = GetApplicationState().lowVideoMemory;
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        party.Create();
        // On the manager, so that frames are drawn and timed.
        auto owned = std::make_unique<CDrawingSlotScreen>(&harness.Manager());
        // The pointer is taken before ownership moves to the manager. It is valid until
        // CloseAllScreens in TearDown.
        screen = owned.get();
        harness.Manager().ActivateScreen(std::move(owned));
        harness.Manager().Update();

        auto* library = new CTransformLibrary;
        CMatrix4 projection;
        CTransformLibrary::MakeProjection(projection, 3.14159265f / 2, 1, 1, 101);
        library->PushMatrix(projection, CTransformLibrary::kStackClip);
        recorder.SetTransformLibrary(library);
        // Runs in the middle of DrawItem, at the moment of each figure draw. It captures the
        // fixture, and its ASSERT leaves only the callback, so a figure of another type is
        // reported and simply not recorded.
        recorder.figureDrawn = [this](CFigure* figure, uint8_t alpha) {
            auto* shown = dynamic_cast<CI3DFigure*>(figure);
            ASSERT_NE(shown, nullptr);
            SDrawnFigure drawn;
            drawn.figure = shown;
            shown->GetScreenPosition(&drawn.x, &drawn.y, &drawn.depth);
            drawn.scale = shown->GetScale();
            drawn.alpha = alpha;
            drawn.diffuse =
                (shown->GetFlags() & CFigure::kFlagConstantColours) ? shown->m_constantDiffuse : 0;
            drawn.texture = shown->m_texture;
            drawn.offsetU = shown->m_textureOffset[0];
            drawn.offsetV = shown->m_textureOffset[1];
            drawn.orientation = shown->m_localOrientation;
            draws.push_back(drawn);
        };
    }
    void TearDown() override {
        GetApplicationState().lowVideoMemory = m_savedLowMemory;
        // The screens go first, then the party, then the databases: a screen may still point at a
        // hovered item of the party, and the items were made from the database rows.
        harness.Manager().CloseAllScreens();
        party.Destroy();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }

    CItem* Make(const std::string& name) {
        CItem* made = party.GetItemManager()->CreateItemByName(name);
        EXPECT_NE(made, nullptr) << name;
        // Gives back the item as the party holds it, or null after a reported failure, which the
        // tests catch with their own ASSERT.
        return made ? party.AddItem(made, true, false) : nullptr;
    }
    // Frames of the given length, so that drawing steps by it.
    void SetFrameLength(uint32_t milliseconds) {
        harness.Frame(milliseconds);
        harness.Frame(milliseconds);
        // The expected speeds, angles and glow phases are worked out from this length, so it is
        // checked first. 100 milliseconds must read as 0.1 seconds.
        ASSERT_FLOAT_EQ(GetFrameSeconds(), static_cast<float>(milliseconds) * 0.001f);
    }
    std::vector<SDrawnFigure> Draw(CItem* item, int32_t panelKind, float depth = 6.0f) {
        // Without this the list would still hold the figures of earlier draws, and the counts and
        // indexes in the tests would be off.
        draws.clear();
        CSlotScreen::SItemDraw draw;
        draw.item = item;
        draw.x = 250;
        draw.y = 150;
        draw.depth = depth;
        draw.size = 50;
        draw.panelKind = panelKind;
        screen->DrawItem(&recorder, draw);
        // A copy is returned, so a test may keep it across the next Draw.
        return draws;
    }
    // Puts a texture archive with one picture under the name in the client world.
    void AddPicture(const std::string& name, uint32_t width, uint32_t height,
                    const std::vector<uint32_t>& argb) {
        CResWriter pictures;
        const std::vector<uint8_t> bytes = BuildMmpPictureFromArgb(kMmpFormat8888, width, height, 1, argb);
        // The string is built from a range of bytes, not from a C string, so zero bytes in the
        // picture do not cut it short. The entry carries the ending ".mmp", while the screen is
        // asked for the bare name.
        pictures.Add(name + ".mmp", std::string(bytes.begin(), bytes.end()));
        // The picture's name is part of the archive's name, so two pictures do not overwrite each
        // other's file.
        const std::string path = (harness.WorkFolder() / (name + "_pictures.res")).string();
        pictures.WriteTo(path);
        ASSERT_TRUE(harness.Client().GetTextureManager()->AddArchive(path.c_str()));
    }
    static std::vector<uint16_t> TextureRow(CTexture* texture, uint32_t row, uint32_t columns) {
        std::vector<uint16_t> values;
        platform::SLockedRect locked;
        // A missing texture or a failed lock gives an empty row, which then fails the comparison
        // instead of crashing the test.
        if (!texture || !texture->LockSurface(locked)) return values;
        const std::span<uint8_t> line = locked.Row(row);
        // Each pixel is two bytes with the low one first: the bytes 0x00 and 0xFC read as 0xFC00.
        for (uint32_t c = 0; c < columns; ++c)
            values.push_back(static_cast<uint16_t>(line[c * 2] | line[c * 2 + 1] << 8));
        texture->UnlockSurface();
        return values;
    }

    // Unit parts outlive the harness's worlds, whose units hold them.
    std::vector<std::unique_ptr<CPoseNotingPart>> parts;
    // Declared before the party and the recorder, so it is destroyed after them.
    CInterfaceHarness harness;
    CParty party;
    CDrawingSlotScreen* screen = nullptr;
    CRecordingRenderer recorder;
    std::vector<SDrawnFigure> draws;

private:
    bool m_savedLowMemory = false;
};

// Three cases in turn: neither file exists, a picture exists that is smaller than its texture, and
// a figure file exists. In the first case the drawing still gives two figures, so a missing file
// neither stops the draw nor leaves the cell empty.
TEST_F(SlotViewTest, MissingFilesDrawAsAWhitePlaceholderQuadAndPicturesFillTheBottomLeft) {
    CItem* sword = Make("sword.iron");
    ASSERT_NE(sword, nullptr);
    // One name serves for both the figure and the picture, which is why it goes to both lookups
    // below.
    const std::string name = sword->GetModelName();
    const std::vector<SDrawnFigure> drawn = Draw(sword, 0);
    ASSERT_EQ(drawn.size(), 2u); // cell background, then the item
    CI3DFigure* figure = drawn[1].figure;
    // The same pointer shows that the draw went through the screen's cache and made no figure of
    // its own.
    EXPECT_EQ(figure, screen->FindFigure(name));
    EXPECT_EQ(figure->GetMesh().positions.size(), 1u); // one block: a quad of four corners
    ASSERT_EQ(drawn[1].texture, screen->FindPicture(name));
    for (uint32_t row : {0u, 128u, 255u})
        EXPECT_EQ(TextureRow(drawn[1].texture, row, 256), std::vector<uint16_t>(256, 0xFFFF)) << row;

    // A picture of 2 x 3 pixels lands in the last three rows, converted to 1-5-5-5.
    AddPicture("pic", 2, 3, {0xFFFF0000u, 0x7F00FF00u, 0xFF0000FFu, 0x80FFFFFFu, 0xFF081018u, 0x00000000u});
    // The caller gets a reference of its own here and gives it back below. FindPicture, in
    // contrast, is used without a release.
    CTexture* picture = screen->LoadPictureTexture("pic");
    ASSERT_NE(picture, nullptr);
    // The 3 rows end at row 255, so the first is row 253. Opaque red sets the top bit and five red
    // bits, 0x8000 + 0x7C00 = 0xFC00. For green the alpha 0x7F is just too low for the top bit, so
    // only 0x03E0 is left.
    EXPECT_EQ(TextureRow(picture, 253, 2), (std::vector<uint16_t>{0xFC00, 0x03E0}));
    // Alpha 0x80 is the lowest that sets the top bit, so half transparent white becomes 0xFFFF.
    EXPECT_EQ(TextureRow(picture, 254, 2), (std::vector<uint16_t>{0x801F, 0xFFFF}));
    // Each colour loses its low three bits: 0x08, 0x10 and 0x18 become 1, 2 and 3, and 0x8000 +
    // 0x0400 + 0x0040 + 0x0003 = 0x8443.
    EXPECT_EQ(TextureRow(picture, 255, 2), (std::vector<uint16_t>{0x8443, 0x0000}));
    picture->Release();

    // A figure file that exists is used as it is.
    CResWriter figures;
    figures.Add("boxitem.fig", WriteFig(MakeBoxFigSource(0.5f)));
    figures.WriteTo(harness.WorkFolder() / "slot_figures.res");
    harness.Client().GetFigureManager()->AddArchive(
        (harness.WorkFolder() / "slot_figures.res").string().c_str());
    CI3DFigure* box = screen->GetCachedFigure("boxitem");
    ASSERT_NE(box, nullptr);
    // The placeholder has exactly one block of positions, so more than one proves that the box
    // came from the file.
    EXPECT_GT(box->GetMesh().positions.size(), 1u);
    box->Release();
}

// Each Draw moves the turning on by one frame. While hovered the speed grows by 8 a second, and
// after that the item must reach the full turn from below and rest there, without running past it.
TEST_F(SlotViewTest, TheHoveredItemSpeedsUpToFiveThenWindsOnToAFullTurnAndStops) {
    SetFrameLength(100);
    CItem* helmet = Make("helmet.iron");
    ASSERT_NE(helmet, nullptr);
    screen->SetHoveredItem(helmet);
    // Each frame of 0.1 seconds adds 0.8 until 4.8 + 0.8 = 5.6 is cut to 5.
    const float speeds[] = {0.8f, 1.6f, 2.4f, 3.2f, 4.0f, 4.8f, 5.0f, 5.0f};
    // The speed is raised before the angle moves, so the first angle is 0.8 x 0.1 = 0.08 and not
    // 0, and the second is 0.08 + 1.6 x 0.1 = 0.24.
    const float angles[] = {0.08f, 0.24f, 0.48f, 0.8f, 1.2f, 1.68f, 2.18f, 2.68f};
    for (size_t i = 0; i < std::size(speeds); ++i) {
        Draw(helmet, 0);
        const CItemViewState* state = CItemViewState::Of(*helmet);
        // The view state need not exist before the first draw; drawing the hovered item creates
        // it.
        ASSERT_NE(state, nullptr);
        EXPECT_NEAR(state->turnSpeed, speeds[i], 1e-4f) << i;
        EXPECT_NEAR(state->turnAngle, angles[i], 1e-4f) << i;
    }
    // The drawn orientation follows the angle: a half turn about x, then the turn about y.
    const CQuaternion expected = CQuaternion::Product(CQuaternion::AxisAngle({1, 0, 0}, 3.14159265f),
                                                      CQuaternion::AxisAngle({0, 1, 0}, angles[7]));
    // A quaternion and its negative are the same rotation, so the absolute value of the dot
    // product is compared with 1.
    EXPECT_NEAR(std::fabs(draws.back().orientation.Dot(expected)), 1.0f, 1e-4f);

    // From here on nothing is hovered. The item stands at 2.68, so about 3.6 radians are left to
    // the full turn.
    screen->SetHoveredItem(nullptr);
    float lastAngle = CItemViewState::Of(*helmet)->turnAngle;
    float lastRemaining = kViewTestTwoPi - lastAngle;
    bool wrapped = false, stopped = false;
    // The bound of 60 frames, or 6 seconds of drawing, turns a wind-down that does not end into a
    // failed check instead of an endless loop.
    for (int frame = 0; frame < 60 && !stopped; ++frame) {
        Draw(helmet, 0);
        const CItemViewState& state = *CItemViewState::Of(*helmet);
        // Rest means a speed of exactly 0. The angle is then set to 0, which looks the same as a
        // full turn, so the last step is judged by the distance left in the frame before.
        if (state.turnSpeed == 0.0f) {
            EXPECT_EQ(state.turnAngle, 0.0f);
            // It came to rest within a hair of the full turn.
            EXPECT_LT(lastRemaining, 0.025f);
            stopped = true;
            break;
        }
        EXPECT_LE(state.turnSpeed, 5.0f);
        // An angle smaller than the one before, with the item still moving, means it went through
        // the full turn and began another.
        if (state.turnAngle < lastAngle) wrapped = true;
        const float remaining = kViewTestTwoPi - state.turnAngle;
        if (!wrapped) {
            EXPECT_LT(remaining, lastRemaining) << frame;
        }
        lastAngle = state.turnAngle;
        lastRemaining = remaining;
    }
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(wrapped);
}

TEST_F(SlotViewTest, RuneGlyphsRingASpellContainerClockwiseFromTheTop) {
    SetFrameLength(55);
    CItem* container = Make("spell container [heal]");
    ASSERT_NE(container, nullptr);
    ASSERT_NE(container->GetSpell(), nullptr);
    CSpell& spell = *container->GetSpell();

    // A rune of 0 is an empty place. With all eight empty no glyph is drawn, although the item
    // still has its spell.
    spell.runes = {};
    std::vector<SDrawnFigure> drawn = Draw(container, 0);
    ASSERT_EQ(drawn.size(), 2u); // background and figure only

    // Letters are numbered from 1. The values lie in two rows of the glyph texture, so both
    // offsets are put to use.
    const std::array<uint8_t, 8> letters{1, 2, 9, 10, 14, 3, 4, 5};
    spell.runes = letters;
    drawn = Draw(container, 0);
    ASSERT_EQ(drawn.size(), 10u);
    const SDrawnFigure& item = drawn[1];
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const SDrawnFigure& glyph = drawn[2 + i];
        // The glyphs are nearer than the container, at nine tenths of its depth, so they lie over
        // it.
        EXPECT_NEAR(glyph.depth, item.depth * 0.9f, 1e-4f);
        EXPECT_FLOAT_EQ(glyph.scale, item.scale);
        // Clockwise on the screen (y down), one eighth of a turn apart, the first straight up.
        const float bearing = std::atan2(glyph.x - item.x, item.y - glyph.y);
        // Glyph 2 is expected at a quarter turn, which is straight to the right of the item.
        const float expected = static_cast<float>(i) * kViewTestTwoPi / 8;
        // atan2 answers between minus and plus half a turn, while the expected value runs up to
        // seven eighths. The remainder takes out whole turns: glyph 6 has a bearing of -1.57
        // against 4.71, a difference of one full turn, which becomes 0.
        EXPECT_NEAR(std::remainder(bearing - expected, kViewTestTwoPi), 0.0f, 1e-3f);
        // The larger of the two axis distances is the same for all eight, so the ring is a square:
        // a corner glyph is as far out in x as in y.
        const float reach = std::max(std::fabs(glyph.x - item.x), std::fabs(glyph.y - item.y));
        EXPECT_NEAR(reach, 550.0f * item.scale / item.depth, 1e-2f);
        // The texture is a grid of 8 by 8 letters. Letter 14 becomes index 13, which is column 5
        // and row 1, so U is 0.625 and V is -0.125.
        const int letter = letters[i] - 1;
        EXPECT_FLOAT_EQ(glyph.offsetU, static_cast<float>(letter % 8) * 0.125f);
        EXPECT_FLOAT_EQ(glyph.offsetV, -static_cast<float>(letter / 8) * 0.125f);
    }
}

TEST_F(SlotViewTest, TheInformationPanelDrawsOnlyTheGreyedUnturnedItem) {
    SetFrameLength(100);
    CItem* helmet = Make("helmet.iron");
    ASSERT_NE(helmet, nullptr);
    // Refusal and hovering are both switched on, and either would show in an ordinary cell. The
    // panel kind alone has to suppress them.
    screen->accepts = false;
    screen->SetHoveredItem(helmet);
    for (int frame = 0; frame < 3; ++frame) {
        const std::vector<SDrawnFigure> drawn = Draw(helmet, CSlotScreen::kInfoPanelKind, 3.0f);
        ASSERT_EQ(drawn.size(), 1u); // no cell background, no refusal
        EXPECT_EQ(drawn[0].diffuse, 0xFF7F7F7Fu);
        // Only the half turn about x is left, the pose every item starts from; the turn about y is
        // missing.
        EXPECT_NEAR(std::fabs(drawn[0].orientation.Dot(CQuaternion::AxisAngle({1, 0, 0}, 3.14159265f))), 1.0f,
                    1e-5f);
        EXPECT_EQ(CItemViewState::Of(*helmet)->turnSpeed, 0.0f);
    }
}

// The refusal quad is drawn last, but its depth decides what it covers. For the sword it lies at
// 12 x 1.25 = 15, behind the item and just before the background at 15.6. For the container and
// the prototype it lies at 12 x 0.8 = 9.6, in front of the item.
TEST_F(SlotViewTest, ARefusedCellIsCoveredByTheReddishQuadNearerForSpellContainers) {
    SetFrameLength(55);
    struct Case {
        const char* name;
        bool accepts;
        float depthFactor; // 0: no refusal quad
    };
    const Case cases[] = {{"sword.iron", false, 1.25f},
                          {"spell container [heal]", false, 0.8f},
                          {"prototype.frost", false, 0.8f},
                          {"sword.iron", true, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.accepts ? " accepted" : " refused"));
        CItem* item = Make(c.name);
        ASSERT_NE(item, nullptr);
        screen->accepts = c.accepts;
        const std::vector<SDrawnFigure> drawn = Draw(item, 1, 12.0f);
        ASSERT_EQ(drawn.size(), c.depthFactor > 0 ? 3u : 2u);
        // The cell background lies behind the item.
        EXPECT_NEAR(drawn[0].depth, 12.0f * 1.3f, 1e-3f);
        EXPECT_EQ(drawn[0].alpha, 255);
        if (c.depthFactor == 0) continue;
        const SDrawnFigure& refusal = drawn[2];
        EXPECT_NEAR(refusal.depth, 12.0f * c.depthFactor, 1e-3f);
        EXPECT_EQ(refusal.alpha, 0x82);
        EXPECT_EQ(refusal.diffuse, CSlotScreen::kRefusalColour);
        // The quad has no texture, so its look comes from the constant colour and the alpha alone.
        EXPECT_EQ(refusal.texture, nullptr);
    }
    // Borrowed quads go back to the pool: drawing more cells makes no more figures.
    const size_t figures = screen->GetFigureCount();
    CItem* sword = Make("sword.iron");
    screen->accepts = false;
    for (int i = 0; i < 5; ++i) Draw(sword, 1);
    EXPECT_EQ(screen->GetFigureCount(), figures);
}

// The glow is written into the constant specular of the shared figure. The intensity of 76 is
// 0x4C, and the school only chooses the channels: red for 0, green and blue for 1, red and blue
// for 5, blue for 7.
TEST_F(SlotViewTest, AWeaponsSpellGlowsInTheColourOfItsSchool) {
    SetFrameLength(100);
    CItem* sword = Make("sword.iron [fireball]");
    ASSERT_NE(sword, nullptr);
    ASSERT_NE(sword->GetSpell(), nullptr);
    struct Case {
        int32_t school;
        uint32_t specular; // 0: left as it was
        float phase;
    };
    // Phase 1 moves on by 5 x 0.1 to 1.5: intensity (sin 1.5 + 1) x 0.15, 76 of 255.
    for (const Case c : {Case{0, 0xFF4C0000u, 1.5f}, Case{1, 0xFF004C4Cu, 1.5f}, Case{5, 0xFF4C004Cu, 1.5f},
                         Case{7, 0xFF00004Cu, 1.5f}, Case{8, 0, 0.0f}}) {
        SCOPED_TRACE(c.school);
        // The sword is not made again. The changed school works on the next draw, so the drawing
        // reads it from the spell's prototype each time.
        GetSpellDatabase().EditPrototypes()[0].skillSchool = c.school;
        // The phase is set back to 1 for each row, otherwise it would run on from the row before.
        // School 8 has no glow, and there the phase falls to 0.
        CItemViewState::Ensure(*sword)->glowPhase = 1.0f;
        CI3DFigure* figure = screen->FindFigure(sword->GetModelName());
        // A marker value that no row expects from a glow. If it is still there after the draw, the
        // drawing left the colour alone.
        figure->m_constantSpecular = 0x12345678u;
        Draw(sword, 0);
        EXPECT_NEAR(CItemViewState::Of(*sword)->glowPhase, c.phase, 1e-5f);
        EXPECT_EQ(figure->m_constantSpecular, c.specular ? c.specular : 0x12345678u);
    }
}

TEST_F(SlotViewTest, AHeroFaceIsItsModelsHeadWithItsSkinOverACell) {
    // The rows add prototypes to the global unit database, so the whole of it is copied here and
    // put back at the end.
    const CUnitDatabase saved = GetUnitDatabase();
    struct Case {
        const char* model;
        const char* figure;
        const char* picture;
    };
    // The model name sits between "infa" and "me3face" in the figure's name. The picture's name
    // ends in the skin padded to two digits, 7 giving 07, with an f or m before it for the first
    // two models and no letter for "wolf". The hair appears in neither name.
    const Case cases[] = {{"unhufe", "infaunhufeme3face", "facef07"},
                          {"unhuma", "infaunhumame3face", "facem07"},
                          {"wolf", "infawolfme3face", "face07"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CUnitPrototype prototype;
        // Each row adds a prototype under the same name, so the lookup has to find the one just
        // added and not that of an earlier row.
        prototype.name = "Facetest";
        prototype.modelName = c.model;
        prototype.skin = 7;
        prototype.hair = 2;
        GetUnitDatabase().AddPrototype(prototype);
        draws.clear();
        CSlotScreen::SFaceDraw face;
        face.heroName = "Facetest";
        face.x = 100;
        face.y = 400;
        face.depth = 6;
        face.size = 50;
        screen->DrawHeroFace(&recorder, face);
        // The files need not exist, since a placeholder is cached under the name that was asked
        // for. The cached names therefore show which files the drawing looked for.
        EXPECT_TRUE(screen->IsFigureCached(c.figure));
        EXPECT_TRUE(screen->IsTextureCached(c.picture));
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_NEAR(draws[0].depth, 6 * 1.3f, 1e-4f);
        const SDrawnFigure& drawn = draws[1];
        EXPECT_EQ(drawn.figure, screen->FindFigure(c.figure));
        EXPECT_EQ(drawn.texture, screen->FindPicture(c.picture));
        EXPECT_NEAR(drawn.x, 100, 1e-3f);
        EXPECT_NEAR(drawn.y, 400, 1e-3f);
        // Faces low on the screen lean back towards the viewer.
        const CQuaternion lean = CQuaternion::Product(CQuaternion::AxisAngle({-1, 0, 0}, 0.1f),
                                                      CQuaternion::AxisAngle({1, 0, 0}, 3.14159265f));
        EXPECT_NEAR(std::fabs(drawn.orientation.Dot(lean)), 1.0f, 1e-5f);
    }
    // A hero the database does not know draws nothing.
    draws.clear();
    // For an unknown hero even the cell background is left out, so the lookup comes before the
    // first draw.
    CSlotScreen::SFaceDraw unknown;
    unknown.heroName = "Nobody";
    screen->DrawHeroFace(&recorder, unknown);
    EXPECT_TRUE(draws.empty());
    GetUnitDatabase() = saved;
}

TEST_F(SlotViewTest, TheHeroModelShowsOnlyInsideItsDepthWindows) {
    // This test draws through the harness's renderer and not the fixture's recorder, because the
    // depth clears are read from the records of the headless device.
    CDXDirect3DDevice* device = harness.Renderer().GetDevice();
    ASSERT_NE(device, nullptr);
    auto* recorded = dynamic_cast<platform::CHeadlessGfxDevice3D*>(device->GetDevice3D());
    ASSERT_NE(recorded, nullptr);

    auto* unit = static_cast<CUnit*>(
        harness.Client().GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, 9301));
    ASSERT_NE(unit, nullptr);
    CPoseNotingPart* part = parts.emplace_back(std::make_unique<CPoseNotingPart>()).get();
    // The part is owned by the parts list while the unit also counts references on it. The extra
    // reference keeps the count above zero when the unit lets go.
    part->AddRef();
    part->unit = unit;
    unit->SetSpecificPart(part);
    // A position that differs from the drawn one, so that putting the unit back can be told from
    // leaving it where it was drawn.
    unit->m_localPosition = {5, 6, 7};
    const uint32_t flags = unit->GetFlags();

    struct Case {
        float screenX;
        bool sixWindows;
        std::vector<platform::SRect> windows;
        bool tilted;
    };
    // With six windows a main one from 290 to 510 has three strips on each side, all 18 wide and
    // touching its edges: 272 to 290 on the left and 510 to 528 on the right. Only the model at
    // 500 is tilted.
    const Case cases[] = {
        {500, false, {{410, 100, 700, 500}}, true},
        {300, false, {{200, 100, 600, 500}}, false},
        {400,
         true,
         {{290, 100, 510, 500},
          {272, 190, 290, 260},
          {272, 340, 290, 410},
          {510, 190, 528, 210},
          {510, 290, 528, 310},
          {510, 390, 528, 410}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.screenX << " six " << c.sixWindows);
        // The device keeps its records across rows, so without this the second row would count the
        // clears of the first as well.
        recorded->ClearRecords();
        screen->DrawHeroModel(&harness.Renderer(), unit, 0.0f, c.screenX, c.sixWindows);
        std::vector<const platform::SGfx3DRecord*> clears;
        for (const platform::SGfx3DRecord& record : recorded->Records())
            if (record.call == platform::EGfx3DCall::Clear) clears.push_back(&record);
        ASSERT_EQ(clears.size(), 2u);
        // First everything to the near plane, then the windows open to the far one.
        EXPECT_TRUE(clears[0]->rects.empty());
        // The depth is recorded in thousandths: 0 is the near plane, where nothing drawn later can
        // pass, and 1000 is the far plane. An empty list of rectangles means the whole target, so
        // the order matters: the other way round, the first clear would close the windows again.
        EXPECT_EQ(clears[0]->args[3], 0);
        EXPECT_EQ(clears[1]->args[3], 1000);
        ASSERT_EQ(clears[1]->rects.size(), c.windows.size());
        for (size_t i = 0; i < c.windows.size(); ++i) {
            const platform::SRect& got = clears[1]->rects[i];
            const platform::SRect& want = c.windows[i];
            EXPECT_EQ(std::vector<int32_t>({got.left, got.top, got.right, got.bottom}),
                      std::vector<int32_t>({want.left, want.top, want.right, want.bottom}));
        }

        // Drawn at the screen point, 1.2 times its size, fully lit, then put back.
        EXPECT_NEAR(part->position.x, (c.screenX * 0.0025f - 1) * CI3DFigure::kScreenTangent * 6, 1e-4f);
        // The screen is 800 wide, so 400 gives 0 and the model stands in the middle, while 500
        // gives 0.25 and 300 gives -0.25 of the half width at depth 6.
        EXPECT_NEAR(part->position.z, 6.0f, 1e-5f);
        EXPECT_FLOAT_EQ(part->sx, 1.2f);
        EXPECT_EQ(part->ambient, 0xFFFFFFFFu);
        CQuaternion upright = CQuaternion::AxisAngle({1, 0, 0}, 3.14159265f / 2);
        // The tilt is 0.15 of a quarter turn, or 13.5 degrees.
        const CQuaternion tilted =
            CQuaternion::Product(upright, CQuaternion::AxisAngle({0, 0, -1}, 0.15f * 3.14159265f / 2));
        EXPECT_NEAR(std::fabs(part->orientation.Dot(c.tilted ? tilted : upright)), 1.0f, 1e-5f);
        // The unit belongs to the world and is only borrowed for the drawing, so its position and
        // flags must be as before.
        EXPECT_EQ(unit->m_localPosition.x, 5.0f);
        EXPECT_EQ(unit->GetFlags(), flags);
    }
}

// No frame passes inside the loop, so all uses fall on the same clock time and the order of use
// cannot be taken from the time alone.
TEST_F(SlotViewTest, CachesKeepThirtyOrTwentyAndEvictTheLeastRecentlyUsedWithTheClockStill) {
    // This fixture's CreateScreen does not call CreateSlotView, so the capacity is still the
    // initial one.
    EXPECT_EQ(screen->GetFigureCacheCapacity(), CSlotScreen::kInitialCacheCapacity);
    struct Case {
        bool lowMemory;
        uint32_t capacity;
    };
    for (const Case c : {Case{false, 30}, Case{true, 20}}) {
        SCOPED_TRACE(c.capacity);
        // Set before CreateSlotView, which picks the capacity from it: 30 normally and 20 with low
        // video memory.
        GetApplicationState().lowVideoMemory = c.lowMemory;
        auto fresh = std::make_unique<CDrawingSlotScreen>(&harness.Manager());
        // Names in falling order, so that the name order is not the use order.
        std::vector<std::string> names;
        // The names run from "p100" down to "p61". As text "p100" comes first and then "p61", so
        // evicting by name would remove other entries than evicting by use.
        for (uint32_t i = 0; i < 40; ++i) names.push_back("p" + std::to_string(100 - i));
        // Filled past the final capacity before it is set: the set trims at once.
        for (uint32_t i = 0; i < c.capacity + 5; ++i) {
            ASSERT_NE(fresh->FindPicture(names[i]), nullptr);
            ASSERT_NE(fresh->FindFigure(names[i]), nullptr);
        }
        // This lookup counts as a use too, so names[10] becomes the newest entry and names[0] to
        // names[4] are still the oldest. The reference taken next keeps the figure alive after the
        // cache drops it.
        CI3DFigure* kept = fresh->FindFigure(names[10]);
        kept->AddRef();
        // With 35 entries and a capacity of 30 the five oldest have to go, which the loop below
        // checks by name.
        fresh->CreateSlotView();
        EXPECT_EQ(fresh->GetFigureCacheCapacity(), c.capacity);
        EXPECT_EQ(fresh->GetTextureCacheCapacity(), c.capacity);
        EXPECT_EQ(fresh->GetFigureCacheSize(), c.capacity);
        EXPECT_EQ(fresh->GetTextureCacheSize(), c.capacity);
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_FALSE(fresh->IsFigureCached(names[i])) << i;
            EXPECT_FALSE(fresh->IsTextureCached(names[i])) << i;
        }
        EXPECT_TRUE(fresh->IsFigureCached(names[5]));

        // A use refreshes an entry: the oldest other one goes when a new one comes.
        EXPECT_NE(fresh->FindFigure(names[5]), nullptr);
        EXPECT_NE(fresh->FindPicture(names[5]), nullptr);
        // The cache is full, so this new name pushes one out. names[5] was the oldest until its
        // lookup just above, which leaves names[6] as the one to go.
        EXPECT_NE(fresh->FindFigure(names[c.capacity + 5]), nullptr);
        EXPECT_NE(fresh->FindPicture(names[c.capacity + 5]), nullptr);
        EXPECT_TRUE(fresh->IsFigureCached(names[5]));
        EXPECT_TRUE(fresh->IsTextureCached(names[5]));
        EXPECT_FALSE(fresh->IsFigureCached(names[6]));
        EXPECT_FALSE(fresh->IsTextureCached(names[6]));
        EXPECT_EQ(fresh->GetFigureCacheSize(), c.capacity);

        // Each cached figure held one reference, given back on eviction and at the end.
        const int32_t held = kept->GetRefCount();
        // A capacity of 0 followed by a trim empties the figure cache. The count falls by exactly
        // one, so the cache held a single reference and gave it back.
        fresh->SetFigureCacheCapacity(0);
        fresh->TrimFigureCache();
        EXPECT_EQ(kept->GetRefCount(), held - 1);
        EXPECT_EQ(fresh->GetFigureCacheSize(), 0u);
        fresh.reset();
        // The test's own reference goes last, after the screen, so the figure could be read up to
        // here.
        kept->Release();
    }
}

TEST_F(SlotViewTest, TheFrameBuildsItsQuadsAndMovesTheFirstSeparator) {
    CSlotView view(&harness.Manager());
    view.BuildFrame();
    // The grid, six pieces for each of the four columns, six separator halves.
    ASSERT_EQ(view.GetFigureCount(), 1u + 4u * 6u + 6u);
    float x = 0, y = 0, depth = 0;
    view.GetFigure(CSlotView::kFirstSeparatorFigure)->GetScreenPosition(&x, &y, &depth);
    const float before = y;
    view.SetFirstSeparator(250);
    float x2 = 0, y2 = 0, depth2 = 0;
    view.GetFigure(CSlotView::kFirstSeparatorFigure)->GetScreenPosition(&x2, &y2, &depth2);
    // The height is given in screen pixels and the separator starts at 400, so setting it to 250
    // moves it by -150.
    EXPECT_NEAR(y2 - before, 250.0f - 400.0f, 1e-3f);
    EXPECT_NEAR(depth2, 7.8f, 1e-5f);
    float x3 = 0, y3 = 0, depth3 = 0;
    view.GetFigure(CSlotView::kFirstSeparatorFigure + 1)->GetScreenPosition(&x3, &y3, &depth3);
    // A separator is two figures in a row, the left half and then the right one. Both have to move
    // together, the right half staying 100 to the right at the same height.
    EXPECT_NEAR(y3, y2, 1e-3f);
    EXPECT_NEAR(x3 - x2, 100.0f, 1e-3f);
    // The other separators stay where they were.
    float x4 = 0, y4 = 0, depth4 = 0;
    view.GetFigure(CSlotView::kFirstSeparatorFigure + 2)->GetScreenPosition(&x4, &y4, &depth4);
    // The second separator is compared with the first one's old height: both start at 400, and
    // only the first has moved.
    EXPECT_NEAR(y4 - before, 0.0f, 1e-3f);
}

} // namespace
