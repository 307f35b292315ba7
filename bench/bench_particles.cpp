// The particle update pass and draw preparation against the 55 ms tick. A busy scene of
// about 200 effects and 40,000 particles: a hero burst held at its 4000 limit, a
// healing column, a flame ring and a banshee ring each filling 500 at once every 40
// ticks, a large poison cloud, and standing smoke, volcanoes and tornadoes. Goals: the
// update pass within 10% of the tick with no heap allocation per tick after warm-up
// (counted here); the draw preparation (depth sort and interpolated fill into a
// recording renderer) of 60,000 particles within 5% of the tick. The baseline is a
// plain loop moving the same number of bare particles once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "CountedAllocations.h"
#include "FastestRuns.h"
#include "core/IsaacRandom.h"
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

// The scene: effects standing on a 20 × 20 grid, and the ring families on carriers.
struct SScene {
    CMapObjectManager objects;
    std::vector<CObjectRef> carriers;
    CParticleManager particles;
    std::vector<CParticle*> restarted;
    CParticle* heroBurst = nullptr;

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
        // Held, so that a ring that ends between restarts stays to be started again.
        for (CParticle* effect : restarted) effect->AddRef();
    }
    ~SScene() {
        for (CParticle* effect : restarted) effect->Release();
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

FASTEST_OF_SEVEN_US(BM_PlainParticleLoop);
FASTEST_OF_SEVEN(BM_UpdatePass);
FASTEST_OF_SEVEN(BM_DrawPreparation);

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
    return 0;
}
