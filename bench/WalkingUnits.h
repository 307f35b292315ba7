/*
 * Fills a world with walking units for benches to step. The constructor creates the world, lays a
 * map sized to the unit count and registers the units, but gives no orders, so a bench calls
 * OrderIdle to hand out targets and Step to move the world on. Starts and targets are drawn from
 * one generator with a fixed seed, so the sequence of calls decides which point a unit gets.
 */
#pragma once

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "ai/AIMap.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "support/MobWriter.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

// Opens the bounds setter; its member pointer applies to any unit.
class CBenchBoundsAccess : public CUnit {
public:
    using CObject3D::TakeBounds;
};

// The process's server world on a flat generated map with units that walk to random
// points, each given a new one when it arrives.
class CWalkingUnits {
public:
    explicit CWalkingUnits(int count) : m_world(GetWorldServer()) {
        platform::SetDebugSink([](std::string_view) {});
        PrepareServerFolder(std::filesystem::temp_directory_path() / "zembrith_bench_units");
        m_world.Create();
        // One unit per 25 square units, as a busy zone.
        m_side = std::sqrt(static_cast<float>(count) * 25.0f);
        // Two cells per unit of side and two to spare: 100 units give a side of 50 and 102 × 102
        // cells.
        const int32_t cells = static_cast<int32_t>(m_side * 2) + 2;
        m_world.GetAIMap().SetCells(cells, cells, std::vector<uint16_t>(size_t(cells) * size_t(cells), 100),
                                    10.0f);
        m_world.GetAIMap().GetPathSearch().Build();
        std::uniform_real_distribution<float> place(1, m_side - 1);
        for (int i = 0; i < count; ++i) {
            auto* unit = static_cast<CUnit*>(
                m_world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, 100 + i));
            unit->SetPosition({place(m_random), place(m_random), 0});
            unit->CreateMapObjectPart().objectParams.life = 10;
            (unit->*&CBenchBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 1.8f}, false);
            CPackedUnitStats& stats = unit->GetPackedStats();
            stats.SetByte(CPackedUnitStats::kSpeed, 255);
            for (size_t g = 0; g < 4; ++g) stats.SetByte(CPackedUnitStats::kGaitSpeeds + g, 3);
            unit->UpdateRadius();
            m_world.RegisterObject(unit);
            m_world.GetAIMap().GetObjectGrid().Insert(unit);
            unit->PackFullState();
            m_units.push_back(unit);
        }
    }
    ~CWalkingUnits() {
        // The world goes down while the silent sink is still set, so its last messages are dropped
        // too.
        m_world.Destroy();
        platform::SetDebugSink(nullptr);
    }

    // Gives every unit standing still a new point within 10 units.
    void OrderIdle() {
        std::uniform_real_distribution<float> step(-10, 10);
        for (CUnit* unit : m_units) {
            CUnitServer* server = unit->GetServer();
            // A pending order of any kind but 9 also counts as busy, so a unit keeps an order it
            // has not yet started on.
            if (server->GetActivity() == CUnitServer::kFollowing || server->GetPendingOrder().kind != 9)
                continue;
            const CVector at = unit->GetPosition();
            // The clamp holds targets to the range the starts were drawn from: with a side of 50,
            // a unit at x = 45 and a step of 8 is sent to 49, not 53.
            server->MoveTo({std::clamp(at.x + step(m_random), 1.0f, m_side - 1),
                            std::clamp(at.y + step(m_random), 1.0f, m_side - 1), 0},
                           false, false);
        }
    }
    void Step() { m_world.StepWorld(false); }
    size_t Walking() const {
        size_t n = 0;
        for (CUnit* unit : m_units) n += unit->GetServer()->GetActivity() == CUnitServer::kFollowing;
        return n;
    }
    std::vector<CUnit*>& Units() { return m_units; }

private:
    // Shared by the whole process, so two of these objects alive together would create and destroy
    // the same world.
    CWorldServer& m_world;
    std::vector<CUnit*> m_units;
    std::mt19937 m_random{5};
    float m_side = 0;
};
