#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "render/TLPipeline.h"
#include "render/Visualizator.h"

class CLightningManager;
class CWorldClient;

// Two shape profiles and their weights: one displacement of a line at one profile time.
struct LightningProfilePair {
    int32_t index0 = 0;
    int32_t index1 = 0;
    float weight0 = 0;
    float weight1 = 0;

    // New indices 0..15 and a random direction of length k for the weights.
    void Randomize(float k);
};

// One polyline of a bolt: the main line, a branch or a strand.
class CLightningLine {
public:
    static constexpr int32_t kMaxPoints = 400;

    void SetLine(const CVector& start, const CVector& end);
    // New current pairs for both displacements.
    void RandomizePairs(float k);
    // Blends the profiles at profile time t into the shared arrays P and Q.
    void BlendProfiles(float t, float k);
    void BuildPoints(float t, float k);
    // The line's end: start + point count × step.
    CVector GetEnd() const { return start + step * static_cast<float>(points.size()); }

    CVector start;
    CVector sideU;
    CVector sideV;
    CVector step;
    std::array<LightningProfilePair, 3> pairsU{}; // current, previous, before-previous
    std::array<LightningProfilePair, 3> pairsV{};
    float phase = 0;
    std::vector<STLPosition> points;
    float width = 0;
};

// A lightning bolt: a main line and six branches (or strands), animated from the shared
// profile table and drawn as textured strips with a glow ball at its end.
class CLightning : public CBaseObject {
public:
    static constexpr int kClassId = 30;
    static constexpr size_t kLines = 6;
    static constexpr float kDefaultThickness = 1.0f;
    static constexpr float kDefaultSway = 0.1f;

    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CLightning"; }
    int GetClassId() const override { return kClassId; }

    void Init(const CVector& start, const CVector& end, float thickness, bool demon);
    void Move(const CVector& start, const CVector& end);
    // 0 when the line texture cannot be set.
    int Draw(CVisualizator* renderer);

    const CLightningLine& GetMain() const { return m_main; }
    const std::array<CLightningLine, kLines>& GetLines() const { return m_lines; }
    float GetThickness() const { return m_thickness; }
    float GetSway() const { return m_sway; }
    const CBoundingRecord& GetBounds() const { return m_bounds; }
    CTexture* GetBoltTexture() const { return m_boltTexture.Get(); }
    CTexture* GetGlowTexture() const { return m_glowTexture.Get(); }

private:
    CWorldClient* GetClientWorld() const;
    // Profile time: one step every four ticks.
    float ProfileTime() const;
    float AmplitudeFactor() const;
    void Animate();
    void ComputeBounds();
    void DrawGlow(CVisualizator* renderer, const CVector& point, float size);
    void ReleaseTextures();

    CTextureRef m_boltTexture;
    CTextureRef m_glowTexture;
    CBoundingRecord m_bounds;
    CLightningLine m_main;
    std::array<CLightningLine, kLines> m_lines;
    std::array<float, kLines> m_branchPos{};
    float m_thickness = kDefaultThickness;
    float m_sway = kDefaultSway;
};

// The client world's bolts: made by this manager, drawn once a frame; a bolt created
// since the last draw is kept until that draw even when its owner lets it go.
class CLightningManager : public CBaseManager {
public:
    static constexpr size_t kProfiles = 32;
    static constexpr size_t kProfileSamples = 400;
    using Profile = std::array<float, kProfileSamples>;

    ~CLightningManager() override;
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CLightningManager"; }
    int GetClassId() const override { return 53; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;

    int32_t DrawAll(CVisualizator* renderer);
    void AddPending(CLightning* bolt) { m_pending.emplace_back(bolt); }
    size_t GetPendingCount() const { return m_pending.size(); }
    // The client world of the manager, or null.
    CWorldClient* GetClientWorld() const;

    // The process-wide profile table (zero until loaded).
    static std::array<Profile, kProfiles>& Profiles();
    // Reads "lightning.dat" from "gfx.res" in the resources folder; 0 when the archive
    // cannot be opened.
    [[nodiscard]] static int LoadProfiles();
    // Fills the table from an entry's bytes: whole records of 1600 bytes in file order,
    // the rest left zero.
    static void ReadProfiles(std::span<const uint8_t> entry);
    // One profile made of random harmonics (smooth 0: rougher, with low harmonics).
    static void GenerateLightningProfile(Profile& profile, int smooth);
    // A whole "lightning.dat": rough shapes for 0..15, smooth jitter for 16..31.
    static std::vector<uint8_t> GenerateProfileTable();

private:
    std::vector<CObjectRef> m_pending;
};
