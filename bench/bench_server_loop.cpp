// The server tick: 1000 units and 4 players in a play zone, a tenth of the units
// moving every tick, against the 55 ms tick itself; the update building per
// object with 20000 objects against 1000 at the same density; and the squeezed
// bytes each player receives per tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "FastestRuns.h"
#include "app/Settings.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "platform/DebugOutput.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

constexpr double kTickMs = 55.0;
// Written by the four-player benchmark and printed by main. Each run overwrites it, so the last
// one counts; it stays 0 if that benchmark is filtered out.
double g_bytesPerPlayerTick = 0;

// A zone with objects at a fixed density (one per 100 square units), players
// logged in and looking at the middle of their own units.
class CBenchWorld {
public:
    // Works on the server that GetWorldServer() returns and does not own it. Create() here is
    // matched by Destroy() in the destructor, so worlds must follow one another, not overlap.
    CBenchWorld(int objects, int players) : m_world(GetWorldServer()) {
        platform::SetDebugSink([](std::string_view) {});
        // The message base, the menus and the settings that point to them are in place before
        // Create() is called. The paths get a trailing slash, which folder.string() lacks.
        const auto folder = std::filesystem::temp_directory_path() / "zembrith_bench_server";
        std::filesystem::create_directories(folder);
        CRegWriter messages;
        messages.Section("SrvErrMsg").String("WrongClientVersion", "%d.%d");
        messages.WriteTo(folder / "SMessBase.reg");
        GetSettings().resourcesPath = folder.string() + "/";
        GetSettings().workPath = folder.string() + "/";
        WriteSampleMenus(folder);
        GetSettings().drawVisibleOnly = 0;
        m_world.Create();
        m_world.SetGameKind(1);
        m_world.SetWorldMode(1);
        m_world.SetZoneLoaded(1);
        // The area grows with the object count: 1,000 objects give a side of about 316 and 20,000
        // about 1,414. A player therefore has about as many objects nearby in either world.
        const float side = std::sqrt(static_cast<float>(objects) * 100.0f);
        // Two cells per unit of length and two spare: 634 cells a side for 1,000 objects, all set
        // to zero.
        const int32_t cells = static_cast<int32_t>(side * 2) + 2;
        m_world.GetAIMap().SetCells(cells, cells, std::vector<uint16_t>(size_t(cells) * size_t(cells), 0),
                                    1.0f);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(0, side);
        for (int i = 0; i < objects; ++i) {
            // The static cast is unchecked and relies on kHuman yielding a CUnit. The class keeps
            // only the pointers and never deletes the units.
            auto* unit = static_cast<CUnit*>(
                m_world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, 100 + i));
            unit->SetPosition({place(random), place(random), 0});
            unit->CreateMapObjectPart().objectParams.life = 10;
            m_world.RegisterObject(unit);
            m_units.push_back(unit);
        }
        // Keeps the client end of each pipe pair and runs a server tick after each connection. The
        // loop below then looks for the players in the player manager.
        for (int p = 0; p < players; ++p) {
            m_clients.emplace_back(CLocalNetHost::CreatePipePair(m_world.GetLocalHost()));
            m_world.Segment();
        }
        int p = 0;
        CInstantIterator it;
        for (CBaseObject* object = it.First(m_world.GetPlayerManager()); object; object = it.Next(), ++p) {
            auto* player = static_cast<CPlayer*>(object);
            auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
            // The state is set directly, without exchanging any login messages from the client
            // end.
            half->SetState(CPlayerServer::kInWorld);
            player->SetPendingUpdates(0);
            // Player p gets units 5p to 5p + 4, so player 3 has units 15 to 19. The world needs at
            // least five objects per player.
            for (int u = 0; u < 5; ++u) player->RegisterUnit(m_units[size_t(p * 5 + u)]);
            half->SetViewPoint(m_units[size_t(p * 5)]->GetPosition());
        }
        // Movement has its own generator, so its sequence does not depend on how many numbers the
        // placement drew.
        m_random.seed(11);
        m_side = side;
    }
    ~CBenchWorld() {
        // The client ends are let go before the world is destroyed. The debug sink is reset last,
        // so output during Destroy() is still swallowed.
        m_clients.clear();
        m_world.Destroy();
        platform::SetDebugSink(nullptr);
    }

    void MoveSome() {
        std::uniform_int_distribution<size_t> pick(0, m_units.size() - 1);
        std::uniform_real_distribution<float> step(-1, 1);
        // Picks with replacement: 1,000 units give 100 moves, but a unit drawn twice moves twice,
        // so slightly fewer may differ. The list must not be empty, or the upper bound of pick
        // would wrap around.
        for (size_t i = 0; i < m_units.size() / 10; ++i) {
            CUnit* unit = m_units[pick(m_random)];
            CVector p = unit->GetPosition();
            // A step is at most 1 along each axis, and clamping keeps the unit inside the square
            // it was placed in.
            p.x = std::clamp(p.x + step(m_random), 0.0f, m_side);
            p.y = std::clamp(p.y + step(m_random), 0.0f, m_side);
            unit->SetPosition(p);
            unit->MarkChanged(CMapObject::kPositionBlock);
        }
    }
    // Drops what the players received; answers the bytes.
    size_t Drain() {
        size_t bytes = 0;
        for (auto& client : m_clients)
            while (client->HasMessage()) {
                CMessageStream message;
                client->Receive(message);
                bytes += message.GetSize();
            }
        return bytes;
    }
    CWorldServer& World() { return m_world; }

private:
    CWorldServer& m_world;
    std::vector<CUnit*> m_units;
    std::vector<CCountedPtr<CNetPipe>> m_clients;
    std::mt19937 m_random;
    float m_side = 0;
};

// Ticks with a tenth of the units moving; answers the squeezed bytes per player per tick.
double RunTicks(benchmark::State& state, int objects, int players) {
    // Built before the loop starts the clock, so filling the world is not timed.
    CBenchWorld world(objects, players);
    size_t bytes = 0, ticks = 0;
    for (auto _ : state) {
        // Only Segment() is timed. Moving the units and draining the clients are benchmark work
        // and stay outside the clock.
        state.PauseTiming();
        world.MoveSome();
        state.ResumeTiming();
        world.World().Segment();
        state.PauseTiming();
        bytes += world.Drain();
        ++ticks;
        state.ResumeTiming();
    }
    // For example, 48,000 bytes over 100 ticks with 4 players are 120 bytes per player and tick.
    return ticks ? static_cast<double>(bytes) / static_cast<double>(ticks) / players : 0.0;
}

void BM_ServerTick1000Units4Players(benchmark::State& state) {
    g_bytesPerPlayerTick = RunTicks(state, 1000, 4);
}
void BM_Tick1kObjects(benchmark::State& state) {
    RunTicks(state, 1000, 1);
}
// Differs from the 1,000-object run only in the object count, so the two times can be compared per
// object.
void BM_Tick20kObjects(benchmark::State& state) {
    RunTicks(state, 20000, 1);
}

} // namespace

FASTEST_OF_SEVEN(BM_ServerTick1000Units4Players);
FASTEST_OF_SEVEN(BM_Tick1kObjects);
FASTEST_OF_SEVEN(BM_Tick20kObjects);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    if (const double ms = reporter.Time("BM_ServerTick1000Units4Players"); ms > 0)
        std::printf(
            "Server tick, 1000 units, 4 players: %.3f ms = %.2f%% of the %.0f ms tick (goal <= 10%%)\n", ms,
            ms / kTickMs * 100, kTickMs);
    // Milliseconds per object: 2 ms for 1,000 objects is 0.002 ms, and 50 ms for 20,000 is 0.0025
    // ms. The output multiplies by 1,000 for 2 and 2.5 us, a ratio of 1.25.
    const double small = reporter.Time("BM_Tick1kObjects") / 1000,
                 large = reporter.Time("BM_Tick20kObjects") / 20000;
    // The small world's time is the divisor, so nothing is printed when it was not measured.
    if (small > 0)
        std::printf("Tick per object: %.3f us at 20k, %.3f us at 1k: %.2f x (goal <= 1.5 x)\n", large * 1000,
                    small * 1000, large / small);
    std::printf("Squeezed bytes per player per tick: %.0f\n", g_bytesPerPlayerTick);
    return 0;
}
