// Animation of 200 figures against the 55 ms server tick: 25 skeletons of 25 nodes, each
// with 8 figures of 300 vertices, played from 60-key tracks with vertex frames. One tick
// advances every player, updates it and adds each figure's vertex offsets into its
// position blocks. Measured apart: the track evaluation, the hierarchy walk (which also
// hands the offsets to the figures), the offsets added into the blocks (only reachable
// through CFigure::TransformBlocks, so the point transform is included), and the whole
// tick. Goal: the whole tick at most 20% of 55 ms; the shares are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FastestRuns.h"
#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "render/TransformLibrary.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "world/Settings.h"

namespace {

constexpr size_t kSkeletonCount = 25;
constexpr size_t kNodeCount = 25;
constexpr size_t kFiguresPerSkeleton = 8;
constexpr size_t kFigureCount = kSkeletonCount * kFiguresPerSkeleton;
constexpr size_t kKeyCount = 60;
constexpr size_t kVertexCount = 300;
constexpr float kDelta = 0.37f; // frames a tick: keeps the times between keys
constexpr double kTickMilliseconds = 55.0;

uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

float RandomIn(uint32_t& state, float low, float high) {
    return low + (high - low) * static_cast<float>(NextRandom(state) >> 8) / 16777216.0f;
}

CQuaternion RandomRotation(uint32_t& state) {
    CQuaternion q{RandomIn(state, 0.5f, 1), RandomIn(state, -0.5f, 0.5f), RandomIn(state, -0.5f, 0.5f),
                  RandomIn(state, -0.5f, 0.5f)};
    const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / length, q.x / length, q.y / length, q.z / length};
}

std::string ModelName(size_t skeleton) {
    char name[16];
    std::snprintf(name, sizeof name, "Walker%02zu", skeleton);
    return name;
}

std::string NodeName(size_t node) {
    char name[8];
    std::snprintf(name, sizeof name, "N%02zu", node);
    return name;
}

// Every third node carries a figure: nodes 0, 3, ..., 21.
bool HasFigure(size_t node) {
    return node % 3 == 0 && node / 3 < kFiguresPerSkeleton;
}

// The loose model files of every skeleton in one "figures.res": a binary-tree link
// table, bone records, one ".ast" track a node and one ".fig" a figure node.
void WriteModels(const CTempDir& dir) {
    CResWriter archive;
    uint32_t state = 7;
    const std::string fig = WriteFig(MakeFigSource(SFigSource::Layout::kFigSingle, kVertexCount / 4, 0));
    for (size_t s = 0; s < kSkeletonCount; ++s) {
        const std::string model = ModelName(s);
        std::vector<std::pair<std::string, std::string>> links;
        for (size_t n = 0; n < kNodeCount; ++n)
            links.push_back({NodeName(n), n ? NodeName((n - 1) / 2) : ""});
        archive.Add(model + ".lnk", WriteLinkTable(links));
        for (size_t n = 0; n < kNodeCount; ++n) {
            const std::string node = model + NodeName(n);
            if (n) {
                const CVector pivot{RandomIn(state, -1, 1), RandomIn(state, -1, 1), RandomIn(state, 0.5f, 2)};
                archive.Add(node + ".bon", WriteBoneRecord(std::vector<CVector>(8, pivot)));
            }
            STrackSource track;
            for (size_t k = 0; k < kKeyCount; ++k) {
                track.rotations.push_back(RandomRotation(state));
                track.positions.push_back({RandomIn(state, -5, 5), RandomIn(state, -5, 5), 0});
            }
            if (HasFigure(n)) {
                track.vertices = kVertexCount;
                track.frames.resize(kKeyCount);
                for (std::vector<CVector>& frame : track.frames)
                    for (size_t v = 0; v < kVertexCount; ++v)
                        frame.push_back({RandomIn(state, -0.1f, 0.1f), RandomIn(state, -0.1f, 0.1f),
                                         RandomIn(state, -0.1f, 0.1f)});
                archive.Add(node + ".fig", fig);
            }
            archive.Add(node + "walk.ast", WriteTrack(track));
        }
    }
    archive.WriteTo(dir / "figures.res");
    WriteSampleMenus(dir.Path());
}

// The players, their owners and their figures, loaded through the figure manager.
struct SScene {
    CTempDir dir;
    CSettings saved;
    CFigureManager manager;
    std::vector<std::unique_ptr<CTree>> owners;
    std::vector<CAnimationSystem2*> players;
    std::vector<CFigure*> figures;
    SAnimationSizes sizes;
    SAnimationEntry walk;
    CTransformLibrary library;
    CMatrix4 matrix;
    std::vector<STLPoint2> points;
    bool ready = false;

    SScene() : saved(GetSettings()), points(kVertexCount) {
        const std::string root = dir.Path().string() + "/";
        GetSettings().workPath = root;
        GetSettings().resourcesPath = root;
        WriteModels(dir);
        if (manager.Create() != 1) return;
        walk.name = "walk";
        walk.length = kKeyCount - 1;
        walk.stateMask = 0x80000000u; // looping
        walk.database = &sizes;
        for (size_t s = 0; s < kSkeletonCount; ++s) {
            owners.push_back(std::make_unique<CTree>());
            owners.back()->SetModelName(ModelName(s));
            auto* player =
                static_cast<CAnimationSystem2*>(manager.NewInstant(CAnimationSystem2::kCreationKey));
            player->AddRef();
            players.push_back(player);
            player->SetOwner(owners.back().get());
            player->SetMorph(0, 0, 0);
            player->LoadSkeleton(ModelName(s));
            if (player->GetNodeCount() != kNodeCount) return;
            for (size_t n = 0; n < kNodeCount; ++n) {
                if (!HasFigure(n)) continue;
                CFigure* figure = manager.CreateFigure(ModelName(s), NodeName(n), false);
                if (!figure || manager.LoadFigure(figure, nullptr, 0, 0, 0) != 1) return;
                if (player->AttachFigure(figure) != 1) return;
                figures.push_back(figure);
            }
            player->SetAnimation(&walk);
            // Start the players at different times so they are not in step.
            player->SetTime(static_cast<float>(s) * 2.3f);
            player->Update();
        }
        CTransformLibrary::MakeProjection(matrix, 3.14159265f * 0.2857142857f, 4.0f / 3, 1, 2000);
        ready = figures.size() == kFigureCount &&
                figures.front()->GetVertexOffsets().size() == kVertexCount &&
                figures.front()->GetMesh().positions.size() * 4 == kVertexCount;
    }
    ~SScene() {
        for (CAnimationSystem2* player : players) player->Release();
        GetSettings() = saved;
    }

    // Adds each figure's offsets into a copy of its blocks and transforms them.
    void AddOffsets() {
        for (CFigure* figure : figures) figure->TransformBlocks(library, matrix, points, 1.0f);
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
};

std::unique_ptr<SScene> g_scene;

SScene* Scene(benchmark::State& state) {
    if (!g_scene) g_scene = std::make_unique<SScene>();
    if (!g_scene->ready) {
        state.SkipWithError("the animated figures did not load");
        return nullptr;
    }
    return g_scene.get();
}

// Every node's track evaluated at the player's time.
void BM_Tracks(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    float time = 0;
    for (auto _ : state) {
        time = std::fmod(time + kDelta, static_cast<float>(kKeyCount - 1));
        for (CAnimationSystem2* player : scene->players)
            for (size_t n = 0; n < kNodeCount; ++n)
                if (CAnimationTrack* track = player->GetNode(n)->m_currentTrack) track->Evaluate(time);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

// The node poses from the root down, handing each figure its pose and offsets; a new
// time makes the player dirty, and Refresh walks the hierarchy without the tracks.
void BM_Hierarchy(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    for (auto _ : state) {
        for (CAnimationSystem2* player : scene->players) {
            player->Advance(kDelta);
            player->Refresh();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

void BM_Offsets(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    for (auto _ : state) scene->AddOffsets();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

// One tick: Advance, Update (tracks and hierarchy), offsets into the blocks.
void BM_WholeTick(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    for (auto _ : state) {
        for (CAnimationSystem2* player : scene->players) {
            player->Advance(kDelta);
            player->Update();
        }
        scene->AddOffsets();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

} // namespace

FASTEST_OF_SEVEN(BM_Tracks);
FASTEST_OF_SEVEN(BM_Hierarchy);
FASTEST_OF_SEVEN(BM_Offsets);
FASTEST_OF_SEVEN(BM_WholeTick);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_scene.reset();
    const double budget = kTickMilliseconds;
    const std::pair<const char*, const char*> parts[] = {
        {"BM_Tracks", "tracks (every node's track evaluated)"},
        {"BM_Hierarchy", "hierarchy (Advance + Refresh: poses and offsets handed to the figures)"},
        {"BM_Offsets", "offsets (added into the blocks, with TransformBlocks' point transform)"},
    };
    for (const auto& [name, label] : parts)
        if (const double ms = reporter.Time(name); ms > 0)
            std::printf("  %s: %.3f ms = %.2f%% of the 55 ms tick\n", label, ms, ms / budget * 100);
    if (const double ms = reporter.Time("BM_WholeTick"); ms > 0)
        std::printf("Animation tick of 200 figures (25 skeletons x 25 nodes, 8 figures each, 300 vertices): "
                    "%.3f ms = "
                    "%.2f%% of the 55 ms tick (goal <= 20%%; %.2f of the allowance)\n",
                    ms, ms / budget * 100, ms / (budget * 0.20));
    return 0;
}
