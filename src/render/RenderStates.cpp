/*
 * Records stage descriptions as device state blocks and keeps each resulting effect in a map
 * together with a copy of its records. Creation puts as many leading stages as possible into block
 * 0 and gives each remaining record a block of its own. The map holds the counted reference, while
 * the default table and the returned pointers only borrow it, so deletion has to clear the table
 * slot as well as the map entry. The device is needed from the first capability query to the last
 * block deletion.
 */
#include "render/RenderStates.h"

#include <algorithm>

#include "core/Fatal.h"
#include "render/Direct3DDevice.h"

using namespace platform;

namespace {

SStageRecord Stage(uint32_t colorOp, uint32_t colorArg1, uint32_t colorArg2, uint32_t alphaOp,
                   uint32_t alphaArg1, uint32_t alphaArg2, uint32_t srcBlend = 0, uint32_t destBlend = 0) {
    SStageRecord record;
    record.enabled = 1;
    record.colorOp = colorOp;
    record.colorArg1 = colorArg1;
    record.colorArg2 = colorArg2;
    record.alphaOp = alphaOp;
    record.alphaArg1 = alphaArg1;
    record.alphaArg2 = alphaArg2;
    // One nonzero factor is enough to turn blending on; a stage made without factors leaves the
    // pass blend state alone.
    record.blend = srcBlend || destBlend ? 1 : 0;
    record.srcBlend = srcBlend;
    record.destBlend = destBlend;
    return record;
}

} // namespace

std::vector<SStageRecord> MakeDefaultEffectRecords(int32_t index) {
    const SStageRecord off;
    switch (index) {
    case 1: // texture × current, kept where the destination is lit
        return {off, Stage(kTopModulate, kTaTexture, kTaCurrent, kTopDisable, kTaTexture, kTaCurrent,
                           kBlendDestColor, kBlendZero)};
    case 2: // darkened by the texture's alpha
        return {off, Stage(kTopModulate, kTaTexture | kTaAlphaReplicate, kTaCurrent, kTopDisable, kTaTexture,
                           kTaCurrent, kBlendZero, kBlendSrcAlpha)};
    case 3: // added light
        return {off, Stage(kTopAdd, kTaTexture, kTaCurrent, kTopDisable, kTaTexture, kTaCurrent, kBlendOne,
                           kBlendOne)};
    case 4: // laid over by the texture's alpha (the wound texture of units)
        return {off, Stage(kTopBlendTextureAlpha, kTaTexture, kTaCurrent, kTopDisable, kTaTexture, kTaCurrent,
                           kBlendSrcAlpha, kBlendInvSrcAlpha)};
    // Record 0 is not enabled, so it occupies stage 0 without setting it. As a pass, the last
    // record blends source × destination + destination × source, twice the product, which matches
    // its Modulate2x operation.
    case 5: {
        SStageRecord base;
        base.blend = 1;
        base.srcBlend = kBlendOne;
        base.destBlend = kBlendZero;
        return {base, Stage(kTopAdd, kTaTexture, kTaCurrent, kTopDisable, 0, 0, kBlendOne, kBlendOne),
                Stage(kTopModulate2x, kTaTexture, kTaCurrent, kTopDisable, 0, 0, kBlendDestColor,
                      kBlendSrcColor)};
    }
    case 6:
    case 7:
        return {off,
                Stage(index == 6 ? kTopBumpEnvMap : kTopBumpEnvMapLuminance, kTaTexture, kTaCurrent,
                      kTopDisable, 0, 0),
                Stage(kTopAdd, kTaTexture, kTaCurrent, kTopDisable, 0, 0)};
    // With no records, CreateEffect still makes one block, which disables stage 0, so these
    // indices get a registered effect too.
    default:
        return {};
    }
}

CD3DStageEffects::CD3DStageEffects(CDXDirect3DDevice* device, bool oneTexturePerPass) {
    m_device.Assign(device);
    // The capabilities must be read before the defaults are made, because CreateEffect takes the
    // stage limit and the supported operations from them.
    if (uint32_t result = Device().GetCaps(m_caps); result != kGfxOk)
        ReportFatalD3DError(result, "Can't get device caps\n");
    for (int32_t index = 0; index < kDefaultEffectCount; ++index)
        // The table keeps each default effect under its index; the pointer is for callers that use it at
        // once.
        (void)CreateEffect(MakeDefaultEffectRecords(index), index, oneTexturePerPass);
}

CD3DStageEffects::~CD3DStageEffects() {
    // The keys are copied first because DeleteEffect erases from m_effects, which would invalidate
    // the iterator of a loop over the map itself.
    std::vector<CStageEffect*> effects;
    for (const auto& [effect, entry] : m_effects) effects.push_back(effect);
    for (CStageEffect* effect : effects) DeleteEffect(effect);
    m_defaults.fill(nullptr);
    m_effects.clear();
    // Comes last, since each DeleteEffect above reaches the device through this pointer.
    m_device.Release();
}

IGfxDevice3D& CD3DStageEffects::Device() const {
    return *m_device->GetDevice3D();
}

bool CD3DStageEffects::Supports(uint32_t operation) const {
    return (m_caps.textureOpCaps & TextureOpCap(operation)) != 0;
}

CStageEffect* CD3DStageEffects::CreateEffect(std::span<const SStageRecord> records, int32_t index,
                                             bool oneTexturePerPass) {
    const auto n = static_cast<uint32_t>(records.size());
    // m is the number of leading records combined in block 0. For default effect 5 with one
    // texture per pass, m is 1: block 0 only disables stage 1, and records 1 and 2 become two
    // passes, three blocks in all. With two supported stages m is 2, leaving one pass.
    uint32_t m = std::min(n, oneTexturePerPass ? 1u : m_caps.maxSimultaneousTextures);
    IGfxDevice3D& device = Device();

    // Slot 0 is set aside for the combined block; pass handles are appended behind it in record
    // order.
    std::vector<uint32_t> blocks(1, 0);
    if (uint32_t result = device.BeginStateBlock(); result != kGfxOk)
        ReportFatalD3DError(result, "Can't begin state block\n");
    for (uint32_t i = 0; i < m; ++i) {
        const SStageRecord& record = records[i];
        // The stage number is the record's index, so a skipped record still uses up its stage and
        // later ones do not move down.
        if (!record.enabled) continue;
        // Both operations are checked before anything of stage i is recorded, so lowering m to i
        // leaves no half-set stage in the block.
        if (!Supports(record.colorOp) || !Supports(record.alphaOp)) {
            // The device cannot combine this stage: it and all after it become passes.
            m = i;
            break;
        }
        device.SetTextureStageState(i, kTssColorOp, record.colorOp);
        device.SetTextureStageState(i, kTssColorArg1, record.colorArg1);
        device.SetTextureStageState(i, kTssColorArg2, record.colorArg2);
        device.SetTextureStageState(i, kTssAlphaOp, record.alphaOp);
        device.SetTextureStageState(i, kTssAlphaArg1, record.alphaArg1);
        device.SetTextureStageState(i, kTssAlphaArg2, record.alphaArg2);
    }
    // A disabled colour operation ends the texture cascade, so stages left set by an earlier
    // effect do not take part after stage m - 1.
    device.SetTextureStageState(m, kTssColorOp, kTopDisable);
    device.SetTextureStageState(m, kTssAlphaOp, kTopDisable);
    if (uint32_t result = device.EndStateBlock(blocks[0]); result != kGfxOk)
        ReportFatalD3DError(result, "Can't end state block\n");

    // Each leftover record gets a block even when it sets no blend factors, so the effect always
    // has n - m passes and block i belongs to record m + i - 1.
    for (uint32_t j = m; j < n; ++j) {
        if (uint32_t result = device.BeginStateBlock(); result != kGfxOk)
            ReportFatalD3DError(result, "Can't begin state block\n");
        if (records[j].blend) {
            device.SetRenderState(kRsSrcBlend, records[j].srcBlend);
            device.SetRenderState(kRsDestBlend, records[j].destBlend);
        }
        uint32_t handle = 0;
        if (uint32_t result = device.EndStateBlock(handle); result != kGfxOk)
            ReportFatalD3DError(result, "Can't end state block\n");
        blocks.push_back(handle);
    }

    auto* effect = new CD3DStageEffect(std::move(blocks), static_cast<int32_t>(m), index);
    CRefCountedPtr<CD3DStageEffect> held(effect);
    // Negative indices are no default slot (only 0 to 8 are).
    if (index >= 0 && index < kDefaultEffectCount) {
        if (m_defaults[index]) ReportFatalError("Can't register default effect %d\n Already exist", index);
        m_defaults[index] = effect;
    }
    // The span refers to the caller's storage, so the records are copied; GetEffectRecords answers
    // from this copy. The entry's reference keeps the effect alive after held goes out of scope.
    m_effects[effect] = {std::vector<SStageRecord>(records.begin(), records.end()), held};
    return effect;
}

void CD3DStageEffects::ReleaseEffect(CStageEffect* effect) {
    // The address serves only as a key here, so an unregistered effect is never dereferenced.
    if (m_effects.contains(effect)) DeleteEffect(effect);
}

void CD3DStageEffects::DeleteEffect(CStageEffect* effect) {
    const auto found = m_effects.find(effect);
    if (found == m_effects.end()) return;
    // This second reference keeps the effect alive past the erase of its entry, until the function
    // returns.
    CRefCountedPtr<CD3DStageEffect> held = found->second.effect;
    for (uint32_t handle : held->GetStateBlocks())
        if (uint32_t result = Device().DeleteStateBlock(handle); result != kGfxOk)
            ReportFatalD3DError(result, "Can't delete state block %d\n", static_cast<int>(handle));
    const int32_t index = held->GetIndex();
    // The slot is emptied only if it holds this very effect; sharing its index is not enough.
    if (index >= 0 && index < kDefaultEffectCount && m_defaults[index] == held.Get())
        m_defaults[index] = nullptr;
    m_effects.erase(found);
}

CStageEffect* CD3DStageEffects::FindEffect(CStageEffect* effect) const {
    return m_effects.contains(effect) ? effect : nullptr;
}

CStageEffect* CD3DStageEffects::GetDefaultEffect(uint32_t index) const {
    // The index is unsigned, so a negative value converted by the caller lands far past the table
    // and gives null, as does a slot whose effect was deleted.
    return index < m_defaults.size() ? m_defaults[index] : nullptr;
}

bool CD3DStageEffects::GetEffectRecords(CStageEffect* effect, std::vector<SStageRecord>& records) const {
    const auto found = m_effects.find(effect);
    // On failure the caller's vector is left as it was; on success its former contents are
    // replaced.
    if (found == m_effects.end()) return false;
    records = found->second.records;
    return true;
}

bool CD3DStageEffects::GetDefaultEffectRecords(uint32_t index, std::vector<SStageRecord>& records) const {
    CStageEffect* effect = GetDefaultEffect(index);
    return effect && GetEffectRecords(effect, records);
}
