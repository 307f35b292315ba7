/*
 * Checks how stage effects are turned into Direct3D state blocks, by reading back the states the
 * headless device recorded. An effect has a first block for the stages drawn together and one
 * further block for each extra pass; the device's texture count, its operation caps and the
 * one-texture-per-pass switch decide the split. The fixture makes a device with chosen limits and
 * then the effect manager on top of it. The last test follows effects from creation through lookup
 * to the deletion of their blocks.
 */
#include "render/RenderStates.h"

#include <gtest/gtest.h>

#include "core/Fatal.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"

using namespace platform;

namespace {

using Set = CGfxDevice3DBase::SStateSet;

// The first field tells stage states from render states. Blocks are compared as lists, so the
// order of recording matters as well as the values.
Set Stage(uint32_t stage, uint32_t state, uint32_t value) {
    return {false, stage, state, value};
}

Set Render(uint32_t state, uint32_t value) {
    return {true, 0, state, value};
}

// Both operations are switched off, colour first, in the order in which the blocks record them.
std::vector<Set> Disable(uint32_t stage) {
    return {Stage(stage, kTssColorOp, kTopDisable), Stage(stage, kTssAlphaOp, kTopDisable)};
}

class RenderStatesTest : public testing::Test {
protected:
    // A device with the given number of simultaneous textures and operations.
    void Make(uint32_t textures, uint32_t opCaps = DefaultTextureOpCaps()) {
        // Effects delete their state blocks on the device, so they must go before it when a test
        // makes a second device.
        effects.Release();
        device.Release();
        SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
        driver.devices3D.back().maxSimultaneousTextures = textures;
        driver.devices3D.back().textureOpCaps = opCaps;
        // The driver list must be replaced before the device is constructed, since the limits are
        // read from it.
        backend.Drivers() = {driver};
        device.Assign(new CDXDirect3DDevice(window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        // Borrowed from the current device; the next Make leaves an older copy of this pointer
        // stale.
        device3D = backend.LastDevice()->LastDevice3D();
    }
    void MakeEffects(uint32_t textures, bool oneTexturePerPass, uint32_t opCaps = DefaultTextureOpCaps()) {
        Make(textures, opCaps);
        effects.Assign(new CD3DStageEffects(device.Get(), oneTexturePerPass));
    }

    // The index must name an existing default, 0 to 8 at the start, because a missing one gives
    // null and is dereferenced here.
    const CD3DStageEffect& Default(uint32_t index) const {
        return *static_cast<const CD3DStageEffect*>(effects->GetDefaultEffect(index));
    }
    // Only for live handles: the device returns null for a deleted block.
    const std::vector<Set>& Block(uint32_t handle) const { return *device3D->StateBlock(handle); }

    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 640, 480, false, false}, nullptr);
    CRefCountedPtr<CDXDirect3DDevice> device;
    CHeadlessGfxDevice3D* device3D = nullptr;
    CRefCountedPtr<CD3DStageEffects> effects;
};

} // namespace

// Runs default effects under different limits and compares each block state by state. The manager
// is built anew for every case, as the split is fixed when the effects are created.
TEST_F(RenderStatesTest, DefaultEffectsSplitIntoBlocksAndPasses) {
    const uint32_t noBump = DefaultTextureOpCaps();
    struct SCase {
        const char* name;
        uint32_t textures;
        bool onePerPass;
        uint32_t index;
        int32_t stages;
        std::vector<Set> first;               // block [0]
        std::vector<std::vector<Set>> passes; // blocks [1..]
    };
    // Two textures in one pass: stage 1 multiplies its texture with the result of stage 0. The
    // alpha arguments are recorded even though the alpha operation is disabled.
    std::vector<Set> stage1Modulate = {
        Stage(1, kTssColorOp, kTopModulate), Stage(1, kTssColorArg1, kTaTexture),
        Stage(1, kTssColorArg2, kTaCurrent), Stage(1, kTssAlphaOp, kTopDisable),
        Stage(1, kTssAlphaArg1, kTaTexture), Stage(1, kTssAlphaArg2, kTaCurrent)};
    std::vector<Set> twoTextures = stage1Modulate;
    // The stage after the last one used is disabled, so nothing left there by another effect joins
    // in.
    for (const Set& set : Disable(2)) twoTextures.push_back(set);
    std::vector<Set> stage1Add = {Stage(1, kTssColorOp, kTopAdd),      Stage(1, kTssColorArg1, kTaTexture),
                                  Stage(1, kTssColorArg2, kTaCurrent), Stage(1, kTssAlphaOp, kTopDisable),
                                  Stage(1, kTssAlphaArg1, 0),          Stage(1, kTssAlphaArg2, 0)};
    for (const Set& set : Disable(2)) stage1Add.push_back(set);

    // Blending stands in for stages that do not fit. Destination colour with zero gives source x
    // destination, the same product as the modulate stage: 0.5 and 0.4 give 0.2. Destination
    // colour with source colour adds that product twice, giving 0.4. One with one adds the pass to
    // the picture. Effects 6 and 7 without the bump operations fall back to one stage and two
    // passes with empty blocks, even where four textures are allowed.
    const SCase cases[] = {
        {"1, one texture per pass",
         2,
         true,
         1,
         1,
         Disable(1),
         {{Render(kRsSrcBlend, kBlendDestColor), Render(kRsDestBlend, kBlendZero)}}},
        {"1, two textures", 2, false, 1, 2, twoTextures, {}},
        {"6 without bump", 2, false, 6, 1, Disable(1), {{}, {}}},
        {"7 without bump", 4, false, 7, 1, Disable(1), {{}, {}}},
        {"5, two textures",
         2,
         false,
         5,
         2,
         stage1Add,
         {{Render(kRsSrcBlend, kBlendDestColor), Render(kRsDestBlend, kBlendSrcColor)}}},
        {"5, one texture per pass",
         2,
         true,
         5,
         1,
         Disable(1),
         {{Render(kRsSrcBlend, kBlendOne), Render(kRsDestBlend, kBlendOne)},
          {Render(kRsSrcBlend, kBlendDestColor), Render(kRsDestBlend, kBlendSrcColor)}}},
        {"0", 2, false, 0, 0, Disable(0), {}},
        {"8", 2, true, 8, 0, Disable(0), {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeEffects(c.textures, c.onePerPass, noBump);
        const CD3DStageEffect& effect = Default(c.index);
        EXPECT_EQ(effect.GetIndex(), static_cast<int32_t>(c.index));
        EXPECT_EQ(effect.GetStages(), c.stages);
        EXPECT_EQ(Block(effect.GetStateBlocks()[0]), c.first);
        // The pass count leaves out block 0, hence the i + 1 below. This check has to stop the
        // test before the loop reads blocks that are not there.
        ASSERT_EQ(effect.GetPassCount(), c.passes.size());
        for (size_t i = 0; i < c.passes.size(); ++i)
            EXPECT_EQ(Block(effect.GetStateBlocks()[i + 1]), c.passes[i]);
    }
    // Recording left the device's own states alone.
    EXPECT_EQ(device3D->StageState(0, kTssColorOp), kTopModulate);
    EXPECT_EQ(device3D->RenderState(kRsSrcBlend), kBlendOne);
}

TEST_F(RenderStatesTest, DevicesWithBumpMappingCombineEffectSix) {
    // With the operation and three textures available, the whole effect fits in one pass, so no
    // further blocks remain.
    MakeEffects(3, false, DefaultTextureOpCaps() | TextureOpCap(kTopBumpEnvMap));
    const CD3DStageEffect& effect = Default(6);
    EXPECT_EQ(effect.GetStages(), 3);
    EXPECT_EQ(effect.GetPassCount(), 0u);
    EXPECT_EQ(Block(effect.GetStateBlocks()[0]).front(), Stage(1, kTssColorOp, kTopBumpEnvMap));
    // Effect 7 needs the luminance variant, which this device lacks.
    EXPECT_EQ(Default(7).GetStages(), 1);
}

TEST_F(RenderStatesTest, EffectsAreKeptFoundAndDeleted) {
    MakeEffects(2, false);
    // The defaults have the indexes 0 to 8, so 9 is the first without an effect.
    EXPECT_EQ(effects->GetDefaultEffect(9), nullptr);
    EXPECT_EQ(effects->GetEffectCount(), 9u);
    std::vector<SStageRecord> records;
    ASSERT_TRUE(effects->GetDefaultEffectRecords(4, records));
    EXPECT_EQ(records, MakeDefaultEffectRecords(4));
    EXPECT_EQ(records[1].colorOp, kTopBlendTextureAlpha);
    EXPECT_FALSE(effects->GetDefaultEffectRecords(9, records));

    // A custom effect: stage 0 selects the diffuse colour, stage 1 adds, stage 2 a pass.
    SStageRecord select;
    select.enabled = 1;
    select.colorOp = kTopSelectArg1;
    select.colorArg1 = kTaDiffuse;
    select.alphaOp = kTopSelectArg1;
    select.alphaArg1 = kTaDiffuse;
    SStageRecord add = select;
    // The operation serves when the record becomes a stage, the blend factors when it becomes a
    // pass. The custom effect uses this record once each way.
    add.colorOp = kTopAdd;
    add.blend = 1;
    add.srcBlend = kBlendOne;
    add.destBlend = kBlendOne;
    const SStageRecord custom[] = {select, add, add};
    CStageEffect* effect = effects->CreateEffect(custom, 20, false);
    EXPECT_EQ(effect->GetIndex(), 20);
    EXPECT_EQ(effects->FindEffect(effect), effect);
    ASSERT_TRUE(effects->GetEffectRecords(effect, records));
    EXPECT_EQ(records, std::vector<SStageRecord>(std::begin(custom), std::end(custom)));
    // Copied, because the handles are still needed after the effect and its own list are gone.
    const std::vector<uint32_t> blocks = static_cast<CD3DStageEffect*>(effect)->GetStateBlocks();
    // The device takes two textures at once, so the first two records share block 0 and the third
    // gets a pass block.
    ASSERT_EQ(blocks.size(), 2u);

    // Counted beforehand so that only the deletions caused by the release are compared.
    const size_t deletes = device3D->CountCalls(EGfx3DCall::DeleteStateBlock);
    effects->ReleaseEffect(effect); // the map held the only reference
    EXPECT_EQ(device3D->CountCalls(EGfx3DCall::DeleteStateBlock), deletes + 2);
    EXPECT_EQ(device3D->StateBlock(blocks[0]), nullptr);
    EXPECT_EQ(effects->GetEffectCount(), 9u);

    // Deleting a default frees its slot.
    effects->DeleteEffect(effects->GetDefaultEffect(3));
    EXPECT_EQ(effects->GetDefaultEffect(3), nullptr);
    EXPECT_FALSE(effects->GetDefaultEffectRecords(3, records));
    EXPECT_EQ(effects->FindEffect(nullptr), nullptr);

    // A second default of an index ends the program.
    EXPECT_EXIT((void)effects->CreateEffect(MakeDefaultEffectRecords(4), 4, false),
                testing::ExitedWithCode(255), "Can't register default effect 4\n Already exist");

    // Releasing the manager deletes every remaining effect's blocks; the device keeps
    // only its four shared ones.
    effects.Release();
    EXPECT_EQ(device3D->StateBlockCount(), 4u);
}
