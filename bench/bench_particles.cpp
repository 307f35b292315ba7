// The particle update pass and draw preparation against the 55 ms tick. A busy scene of
// about 200 effects and 40,000 particles: a hero burst held at its 4000 limit, a
// healing column, a flame ring and a banshee ring each filling 500 at once every 40
// ticks, a large poison cloud, and standing smoke, volcanoes and tornadoes. Goals: the
// update pass within 10% of the tick with no heap allocation per tick after warm-up
// (counted here); the draw preparation (depth sort and interpolated fill into a
// recording renderer) of 60,000 particles within 5% of the tick. The baseline is a
// plain loop moving the same number of bare particles once. The scene also holds the
// carrier decorations, casting and teleport effects, ground rings, links and sparklers,
// and a path of 2500 dots laid anew every 40 ticks. Bolts: 50 animated bolts drawn per
// frame within 5% of the client frame (half the tick).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "CountedAllocations.h"
#include "FastestRuns.h"
#include "core/IsaacRandom.h"
#include "effects/Lightning.h"
#include "effects/Particle.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "support/RecordingRenderer.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kRestartTicks = 40;
constexpr int kWarmUpTicks = 10 * kRestartTicks;

double g_updateAllocationsPerTick = -1;
double g_liveParticles = 0;
double g_drawnParticles = 0;
constexpr int kBolts = 50;

// A carrier whose planned path runs along x, a tenth of a unit a tick.
class CWalker : public CMapObject {
public:
    CVector GetPositionAtTick(int32_t tick) const override {
        return {static_cast<float>(tick) * 0.1f, 70, 0};
    }
};

// The scene: effects standing on a 20 × 20 grid, and the ring families on carriers.
struct SScene {
    CMapObjectManager objects;
    std::vector<CObjectRef> carriers;
    CParticleManager particles;
    std::vector<CParticle*> restarted;
    CParticle* heroBurst = nullptr;
    CWalker walker;
    CParticle* pathDots = nullptr;

    explicit SScene(int standing) {
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        for (size_t i = 0; i < material.size(); ++i) material[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        objects.Create();
        particles.Create();
        const int32_t kinds[] = {8193, 8197, 8202, 8192, 8196};
        for (int i = 0; i < standing; ++i) {
            CParticle* effect = Place(kinds[i % 5], i);
            effect->Resume();
        }
        heroBurst = Place(8206, standing);
        heroBurst->m_minEmitCount = 4000;
        CParticle* cloud = Place(8199, standing + 1);
        cloud->Scale(46);
        cloud->m_emitChance = 100;
        cloud->Resume();
        for (int32_t kind : {8198, 8203, 8205}) {
            auto* carrier = static_cast<CMapObject*>(objects.NewInstant(CMapObjectManager::kTree, -1));
            carriers.emplace_back(carrier);
            carrier->m_worldPosition = {static_cast<float>(kind - 8190), 50, 0};
            CParticle* ring = particles.CreateParticle(kind);
            ring->SetCarrier(carrier);
            restarted.push_back(ring);
        }
        restarted.push_back(heroBurst);
        // This scene's newer families: on carriers, and standing.
        int place = standing + 2;
        for (int32_t kind : {8211, 8213, 8218, 8261, 8263, 8264, 8266, 8269, 8271, 8219, 8235, 8255, 8231,
                             8239, 8252, 8259, 8265, 8273}) {
            auto* carrier = static_cast<CMapObject*>(objects.NewInstant(CMapObjectManager::kTree, -1));
            carriers.emplace_back(carrier);
            carrier->m_worldPosition = {static_cast<float>(place % 20) * 5.0f, 60, 0};
            CParticle* effect = particles.CreateParticle(kind);
            effect->SetCarrier(carrier);
            ++place;
        }
        for (int32_t kind : {8212, 8216, 8217, 8240, 8248, 8254}) Place(kind, place++)->Resume();
        pathDots = particles.CreateParticle(CParticle::kPathTrail);
        pathDots->SetCarrier(&walker);
        pathDots->SetArea(1.0f, 2500.0f, 1, 0);
        pathDots->AddRef();
        // Held, so that a ring that ends between restarts stays to be started again.
        for (CParticle* effect : restarted) effect->AddRef();
    }
    ~SScene() {
        for (CParticle* effect : restarted) effect->Release();
        pathDots->SetCarrier(nullptr);
        pathDots->Release();
        carriers.clear();
        particles.Destroy();
        objects.Destroy();
    }
    CParticle* Place(int32_t kind, int index) {
        CParticle* effect = particles.CreateParticle(kind);
        effect->m_localPosition = {static_cast<float>(index % 20) * 5.0f,
                                   static_cast<float>(index / 20) * 5.0f, 0};
        return effect;
    }
    // The ring families and the burst start over as if just made: their first update
    // fills them again.
    void Restart() {
        for (CParticle* effect : restarted) {
            effect->SetNodeCount(0);
            effect->m_kindScratch = 0;
            effect->SetFlags(effect->GetFlags() | CParticle::kFlagEmitting);
            if (effect != heroBurst) effect->m_minEmitCount = 2147483647;
        }
        pathDots->SetNodeCount(0);
        pathDots->SetFlags(pathDots->GetFlags() | CParticle::kFlagEmitting);
    }
    size_t LiveParticles() {
        size_t live = 0;
        CInstantIterator iterator;
        for (CBaseObject* object = iterator.First(&particles); object; object = iterator.Next())
            live += static_cast<CParticle*>(object)->GetLiveCount();
        return live;
    }
    void Tick(int tick) {
        if (tick % kRestartTicks == 0) Restart();
        particles.UpdateAll(false);
    }
};

void BM_PlainParticleLoop(benchmark::State& state) {
    struct SPlain {
        CVector position, velocity;
        float size;
    };
    std::vector<SPlain> plain(40000, SPlain{{1, 2, 3}, {0.01f, 0.02f, 0.03f}, 1});
    for (auto _ : state) {
        for (SPlain& p : plain) {
            p.position = p.position + p.velocity;
            p.size *= 0.99f;
        }
        benchmark::DoNotOptimize(plain.data());
        benchmark::ClobberMemory();
    }
}

void BM_UpdatePass(benchmark::State& state) {
    SScene scene(195);
    int tick = 0;
    for (; tick < kWarmUpTicks; ++tick) scene.Tick(tick);
    size_t allocations = 0, ticks = 0;
    const size_t records = scene.particles.GetParticleRecordCount();
    for (auto _ : state) {
        const size_t before = g_allocations.load(std::memory_order_relaxed);
        scene.Tick(tick++);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        ++ticks;
    }
    g_updateAllocationsPerTick = ticks ? static_cast<double>(allocations) / static_cast<double>(ticks) : 0;
    g_liveParticles = static_cast<double>(scene.LiveParticles());
    state.counters["particles"] = g_liveParticles;
    state.counters["allocations_per_tick"] = g_updateAllocationsPerTick;
    state.counters["records_made"] = static_cast<double>(scene.particles.GetParticleRecordCount() - records);
}

void BM_DrawPreparation(benchmark::State& state) {
    CTextureManager textures;
    textures.Create();
    GetVisualizator()->SetManagers(&textures, nullptr);
    {
        SScene scene(195);
        // More smoke until 60,000 particles stand.
        for (int tick = 0; tick < kWarmUpTicks; ++tick) scene.Tick(tick);
        int extra = 0;
        while (scene.LiveParticles() < 60000) {
            scene.Place(8202, 200 + extra++)->Resume();
            for (int tick = 0; tick < 20; ++tick) scene.particles.UpdateAll(false);
        }
        {
            CInstantIterator iterator;
            for (CBaseObject* object = iterator.First(&scene.particles); object; object = iterator.Next()) {
                CTexture* texture = static_cast<CParticle*>(object)->GetTexture();
                if (texture) texture->SetFlags(texture->GetFlags() | CTexture::kFlagLoaded);
            }
        }
        CRecordingRenderer renderer;
        renderer.keepBatches = false;
        for (auto _ : state) {
            if (scene.particles.DrawAll(&renderer) != 1) state.SkipWithError("an effect did not draw");
        }
        g_drawnParticles = static_cast<double>(scene.LiveParticles());
        state.counters["particles"] = g_drawnParticles;
        state.counters["batches_per_pass"] = static_cast<double>(renderer.spriteCalls) /
                                             static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    }
    GetVisualizator()->SetManagers(nullptr, nullptr);
    textures.Destroy();
}

double g_boltPoints = 0;

void BM_AnimatedBolts(benchmark::State& state) {
    CTextureManager textures;
    textures.Create();
    GetVisualizator()->SetManagers(&textures, nullptr);
    for (size_t p = 0; p < CLightningManager::kProfiles; ++p)
        CLightningManager::GenerateLightningProfile(CLightningManager::Profiles()[p], p < 16 ? 0 : 1);
    {
        CLightningManager bolts;
        bolts.Create();
        std::vector<CObjectRef> held;
        for (int i = 0; i < kBolts; ++i) {
            auto* bolt = static_cast<CLightning*>(bolts.NewInstant(CLightning::kClassId));
            const auto x = static_cast<float>(i % 10) * 8.0f, y = static_cast<float>(i / 10) * 8.0f;
            bolt->Init({x, y, 30}, {x + 3, y + 1, 0}, i % 3 == 0 ? 0.0f : 1.5f, false);
            for (CTexture* texture : {bolt->GetBoltTexture(), bolt->GetGlowTexture()})
                texture->SetFlags(texture->GetFlags() | CTexture::kFlagLoaded);
            held.emplace_back(bolt);
            g_boltPoints += static_cast<double>(bolt->GetMain().points.size());
        }
        CRecordingRenderer renderer;
        renderer.keepBatches = false;
        for (auto _ : state) bolts.DrawAll(&renderer);
        held.clear();
        bolts.Destroy();
    }
    for (auto& profile : CLightningManager::Profiles()) profile.fill(0);
    GetVisualizator()->SetManagers(nullptr, nullptr);
    textures.Destroy();
}

FASTEST_OF_SEVEN_US(BM_PlainParticleLoop);
FASTEST_OF_SEVEN(BM_UpdatePass);
FASTEST_OF_SEVEN(BM_DrawPreparation);
FASTEST_OF_SEVEN(BM_AnimatedBolts);

} // namespace

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double update = reporter.Time("BM_UpdatePass");
    const double draw = reporter.Time("BM_DrawPreparation");
    const double plain = reporter.Time("BM_PlainParticleLoop") / 1000.0;
    if (update > 0) {
        std::printf("update pass of %.0f particles: %.3f ms = %.3f of the tick (goal <= 0.10; %.2f of the "
                    "allowance); %.2f heap allocations per tick after warm-up (goal 0)\n",
                    g_liveParticles, update, update / kTickMs, update / (0.10 * kTickMs),
                    g_updateAllocationsPerTick);
        if (plain > 0)
            std::printf("  plain loop moving 40,000 bare particles: %.3f ms (the pass takes %.1fx that)\n",
                        plain, update / plain);
    }
    if (draw > 0)
        std::printf(
            "draw preparation of %.0f particles: %.3f ms = %.3f of the tick (goal <= 0.05; %.2f of the "
            "allowance)\n",
            g_drawnParticles, draw, draw / kTickMs, draw / (0.05 * kTickMs));
    if (const double bolts = reporter.Time("BM_AnimatedBolts"); bolts > 0)
        std::printf(
            "%d animated bolts a frame: %.3f ms = %.3f of the client frame (goal <= 0.05; %.2f of the "
            "allowance)\n",
            kBolts, bolts, bolts / (kTickMs / 2), bolts / (0.05 * kTickMs / 2));
    return 0;
}
