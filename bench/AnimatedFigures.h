#pragma once

// The animation bench's scene, shared with the figure drawing bench: 25 skeletons of 25
// nodes, each with 8 figures of 300 vertices, played from 60-key tracks with vertex
// frames, loaded through the figure manager from a "figures.res" written at start.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "render/TransformLibrary.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"

namespace animated_figures {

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
    // Every vertex has its wedge, texture pair and lighting word; a strip of triangles
    // runs through them.
    SFigSource source = MakeFigSource(SFigSource::Layout::kFigSingle, kVertexCount / 4, 0);
    source.textures.clear();
    source.wedges.clear();
    source.lighting.clear();
    source.indices.clear();
    for (uint16_t v = 0; v < kVertexCount; ++v) {
        source.textures.push_back({static_cast<float>(v % 2), static_cast<float>(v % 3) / 2});
        source.wedges.push_back({v, v, v});
        source.lighting.push_back(uint32_t{v} << 16 | v);
        if (v + 2u < kVertexCount)
            source.indices.insert(source.indices.end(),
                                  {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2)});
    }
    const std::string fig = WriteFig(source);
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

} // namespace animated_figures
