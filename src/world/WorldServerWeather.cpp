/*
 * Runs a zone's weather, lightning, tornadoes, wind and time of day, and moves each player's game
 * clock. UpdateWeather() is the step that drives the rest: it refreshes the night factor, may
 * start or end rain or snow through SetWeather(), throws lightning, hands the night and weather
 * factors to the map objects and then advances the player clocks. The setters change one value and
 * flag the players for an update. Random choices draw from one global generator, so a draw added
 * or dropped shifts those that follow.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "game/GameFlow.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "world/WorldServer.h"

namespace {

// Weather steps until the weather may change again; shared by every zone of the
// process and never reset.
int32_t s_weatherCountdown = 0;

constexpr int32_t kLightningGapTicks = 20;
constexpr float kRainIntensity = 20.0f;
constexpr float kSnowIntensity = 40.0f;

double Isaac() {
    return static_cast<double>(CIsaacRandom::Global().Next());
}

bool RunsPlayerClocks(int32_t worldMode) {
    return worldMode == 1 || worldMode == 3;
}

} // namespace

int CWorldServer::UpdateWeather() {
    m_lastWeatherTick = GetTickCounter();
    m_nightFactor = GetNightFactor();
    if (m_worldMode == 1) {
        CIsaacRandom& random = CIsaacRandom::Global();
        if (m_zoneWeatherMode == 3) {
            StartTornado();
        } else if (m_zoneWeatherMode == 1 || m_zoneWeatherMode == 2) {
            // A change sets the count to 10, so the next nine steps only count and the tenth is
            // the first to draw again. From then on each step has a chance of 1 in 101 to start
            // weather, or of 1 in 31 to end it.
            if (s_weatherCountdown > 0) --s_weatherCountdown;
            const float intensity = m_zoneWeatherMode == 1 ? kRainIntensity : kSnowIntensity;
            if (s_weatherCountdown <= 0) {
                if (m_weatherKind == 0) {
                    if (random.Next() % 101 == 0) {
                        s_weatherCountdown = 10;
                        SetWeather(m_zoneWeatherMode, intensity);
                    }
                } else if (random.Next() % 31 == 0) {
                    s_weatherCountdown = 10;
                    SetWeather(0, intensity);
                }
            }
        }
        // Lightning follows the weather in force, not the zone's mode. The gap test is strict:
        // after a strike at tick 100 the next one comes at tick 121 at the earliest.
        if (m_weatherKind == 1 &&
            static_cast<int64_t>(GetTickCounter()) - m_lastLightningTick > kLightningGapTicks) {
            m_lastLightningTick = GetTickCounter();
            CVector ground;
            ground.x = static_cast<float>(Isaac() * 127.0 / 1073741824.0 + 2.0);
            ground.y = static_cast<float>(Isaac() * 127.0 / 1073741824.0 + 2.0);
            ground.z = GetSurfaceHeight(ground.x, ground.y) - 5.0f;
            CVector sky;
            // The upper end is shifted by at most 2 units on each axis: a draw of 0 gives -2, one
            // of 2147483648 gives 0.
            sky.x = static_cast<float>(Isaac() / 1073741824.0 + ground.x - 2.0);
            sky.y = static_cast<float>(Isaac() / 1073741824.0 + ground.y - 2.0);
            sky.z = ground.z + 40.0f;
            CreateLightningStrike(sky, ground);
        }
    }
    m_weatherLightFactor = m_weatherKind != 0 ? 0.9f : 1.0f;
    for (int32_t key : m_allObjects.SortedKeys())
        if (auto* object = dynamic_cast<CMapObject*>(m_allObjects.Find(key)))
            object->RefreshSenseFactors(m_nightFactor, m_weatherLightFactor);
    if (RunsPlayerClocks(m_worldMode)) return AdvancePlayerClocks(0);
    return m_worldMode;
}

void CWorldServer::StartTornado() {
    // A point of a fixed 512 × 512 area; only open ground of kinds 1 and 3, never water,
    // starts one, and its way is longer than 30 units.
    const CVector from{static_cast<float>(Isaac() / 8388608.0), static_cast<float>(Isaac() / 8388608.0), 0};
    const int32_t kind = m_aiMap.GetTileKindAt(from);
    if ((kind != 1 && kind != 3) || m_aiMap.IsWater(from)) return;
    // Each offset lies between -70 and 70, and a draw of 2147483648 gives 0. Offsets of 20 and 20
    // make 800 and are refused; 30 and 30 make 1800 and pass.
    const float dx = static_cast<float>(Isaac() * 35.0 / 1073741824.0 - 70.0);
    const float dy = static_cast<float>(Isaac() * 35.0 / 1073741824.0 - 70.0);
    const CVector to{from.x + dx, from.y + dy, 0};
    if (dx * dx + dy * dy <= 900.0f || m_aiMap.GetLineOfSightFactor(from, to) >= 1.0f) return;
    CEffectManager* effects = GetEffectManager();
    auto* tornado =
        effects ? dynamic_cast<CEffectTornado*>(effects->NewInstant(CEffectTornado::kClassId, -1)) : nullptr;
    if (!tornado) return;
    tornado->Launch(from, to);
    AddEffect(tornado);
}

void CWorldServer::SetWeather(int32_t kind, float intensity) {
    m_weatherKind = kind & 0xFF;
    m_weatherIntensity = intensity;
    FlagPlayers(CPlayer::kUpdateWeather);
}

void CWorldServer::SetZoneWeather(int32_t mode) {
    // Running weather ends before the mode changes; rain or snow of the new mode comes with
    // StartZoneWeather() or a later draw.
    if (m_weatherKind != 0) SetWeather(0, kRainIntensity);
    m_zoneWeatherMode = mode;
}

void CWorldServer::StartZoneWeather() {
    if (m_zoneWeatherMode == 1 || m_zoneWeatherMode == 2)
        SetWeather(m_zoneWeatherMode, m_zoneWeatherMode == 1 ? kRainIntensity : kSnowIntensity);
}

void CWorldServer::SetWind(const CVector& direction, float force) {
    // NaN is no force at all.
    const float clamped = force > 1.0f ? 1.0f : (force >= 0.0f ? force : 0.0f);
    CBaseWorld::SetWind(direction, clamped);
    FlagPlayers(CPlayer::kUpdateWind);
}

void CWorldServer::SetTimeOfDay(float hour) {
    if (RunsPlayerClocks(m_worldMode)) AdvancePlayerClocks(0);
    CBaseWorld::SetTimeOfDay(hour);
    FlagPlayers(CPlayer::kUpdateTimeOfDay);
    UpdateWeather();
}

void CWorldServer::SetDayLength(float value) {
    // Ticks passed so far are charged at the present hours per tick, before the base changes the
    // day length.
    if (RunsPlayerClocks(m_worldMode)) AdvancePlayerClocks(0);
    // The base keeps the hour through SetTimeOfDay, which flags the players too.
    CBaseWorld::SetDayLength(value);
    FlagPlayers(CPlayer::kUpdateTimeOfDay);
    UpdateWeather();
}

int CWorldServer::AdvancePlayerClocks(float hours) {
    CPlayerManager* players = GetPlayerManager();
    if (!players) return 1;
    const int32_t now = GetTickCounter();
    CInstantIterator it;
    for (CBaseObject* object = it.First(players); object; object = it.Next()) {
        auto* player = static_cast<CPlayer*>(object);
        // If the counter is behind the player's last tick, say 500 against 900, the clock stands
        // still instead of running back.
        const int64_t elapsed = std::max<int64_t>(0, static_cast<int64_t>(now) - player->GetLastClockTick());
        player->SetLastClockTick(now);
        const double gameTime = static_cast<double>(player->GetVariables().Get("gtime")) + hours +
                                static_cast<double>(elapsed) * GetHoursPerTick();
        if (auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf()))
            half->SetVariable("gtime", static_cast<float>(gameTime));
        else
            player->GetVariables().Set("gtime", static_cast<float>(gameTime));
    }
    return 1;
}

void CWorldServer::AddValueFade(int32_t key, float target, int32_t ticks) {
    GetValueFader().SetTarget(key, target, ticks);
}
