#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/RefCounting.h"
#include "platform/GfxDevice.h"

class CDXDirect3DDevice;

// How one texture stage of an effect combines, and how it blends into the frame when
// it has to be drawn as a pass of its own. A record not enabled sets nothing for its stage.
struct SStageRecord {
    uint8_t enabled = 0;
    uint32_t colorOp = 0;
    uint32_t colorArg1 = 0;
    uint32_t colorArg2 = 0;
    uint32_t alphaOp = 0;
    uint32_t alphaArg1 = 0;
    uint32_t alphaArg2 = 0;
    uint8_t blend = 0; // a pass of this record sets the two blend factors
    uint32_t srcBlend = 0;
    uint32_t destBlend = 0;
    bool operator==(const SStageRecord&) const = default;
};

// The number of built-in default effects (indices 0 to 8).
inline constexpr int32_t kDefaultEffectCount = 9;

// A texture-stage effect turned into device state blocks.
class CStageEffect : public CRefCounted {
public:
    virtual int32_t GetIndex() const = 0;
};

class CD3DStageEffect final : public CStageEffect {
public:
    CD3DStageEffect(std::vector<uint32_t> stateBlocks, int32_t stages, int32_t index)
        : m_stateBlocks(std::move(stateBlocks)), m_stages(stages), m_index(index) {}
    int32_t GetIndex() const override { return m_index; }
    // [0] the block combining the first stages; [i] for i >= 1 the block of extra pass i.
    const std::vector<uint32_t>& GetStateBlocks() const { return m_stateBlocks; }
    // The stages combined in block [0].
    int32_t GetStages() const { return m_stages; }
    // Extra passes drawn after block [0].
    size_t GetPassCount() const { return m_stateBlocks.empty() ? 0 : m_stateBlocks.size() - 1; }

private:
    std::vector<uint32_t> m_stateBlocks;
    int32_t m_stages;
    int32_t m_index;
};

// Makes and keeps the effects of one device.
class CStageEffects : public CRefCounted {
public:
    [[nodiscard]] virtual CStageEffect* CreateEffect(std::span<const SStageRecord> records, int32_t index,
                                                     bool oneTexturePerPass) = 0;
    virtual void ReleaseEffect(CStageEffect* effect) = 0;
    virtual void DeleteEffect(CStageEffect* effect) = 0;
    [[nodiscard]] virtual CStageEffect* FindEffect(CStageEffect* effect) const = 0;
    virtual CStageEffect* GetDefaultEffect(uint32_t index) const = 0;
    virtual bool GetEffectRecords(CStageEffect* effect, std::vector<SStageRecord>& records) const = 0;
    virtual bool GetDefaultEffectRecords(uint32_t index, std::vector<SStageRecord>& records) const = 0;
};

// The records of default effect index (none for 0, 8 and indices past the table). Stage
// 0 is left to the drawing code, which sets the base texture's operations itself.
std::vector<SStageRecord> MakeDefaultEffectRecords(int32_t index);

// Effects on a Direct3D device: each description is recorded once as state blocks,
// combining as many stages as the device can in one pass (one, when each texture
// takes a pass of its own) and moving the rest, from the first stage whose operations
// the device lacks, into extra passes that set only their blend factors. The nine
// default effects are made at construction. Main thread only.
class CD3DStageEffects final : public CStageEffects {
public:
    // Holds the device; reads its capabilities (a refusal is fatal) and makes the defaults.
    CD3DStageEffects(CDXDirect3DDevice* device, bool oneTexturePerPass);
    // Deletes every effect's blocks, then lets the device go.
    ~CD3DStageEffects() override;
    CD3DStageEffects(const CD3DStageEffects&) = delete;
    CD3DStageEffects& operator=(const CD3DStageEffects&) = delete;

    // Recording failures are fatal; a second default effect of an index too.
    [[nodiscard]] CStageEffect* CreateEffect(std::span<const SStageRecord> records, int32_t index,
                                             bool oneTexturePerPass) override;
    // Deletes a registered effect; nothing for others.
    void ReleaseEffect(CStageEffect* effect) override;
    // Deletes its blocks (a refusal is fatal), frees its default slot and forgets it.
    void DeleteEffect(CStageEffect* effect) override;
    [[nodiscard]] CStageEffect* FindEffect(CStageEffect* effect) const override;
    CStageEffect* GetDefaultEffect(uint32_t index) const override;
    bool GetEffectRecords(CStageEffect* effect, std::vector<SStageRecord>& records) const override;
    bool GetDefaultEffectRecords(uint32_t index, std::vector<SStageRecord>& records) const override;

    const platform::SDevice3DDesc& GetCapabilities() const { return m_caps; }
    size_t GetEffectCount() const { return m_effects.size(); }

private:
    struct SEntry {
        std::vector<SStageRecord> records;
        CRefCountedPtr<CD3DStageEffect> effect;
    };
    bool Supports(uint32_t operation) const;
    platform::IGfxDevice3D& Device() const;

    CRefCountedPtr<CDXDirect3DDevice> m_device;
    platform::SDevice3DDesc m_caps;
    std::unordered_map<CStageEffect*, SEntry> m_effects;
    std::array<CD3DStageEffect*, kDefaultEffectCount> m_defaults{};
};
