/*
 * Runs one step of the client's world. Sound, terrain and messages are handled first, then, unless
 * the game is paused, the ticking objects, effects and flock, and last the particles and prints.
 * Messages come before the objects so that a step works on the newest state received.
 * m_segmentCounter counts steps since the zone was loaded and times the things that happen once
 * near its start, while the tick counter stands still in a pause.
 */
#include <algorithm>
#include <cmath>

#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/RefCounting.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "game/GameFlow.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kAutosaveTick = 10;
constexpr int32_t kMusicReleaseTick = 90;
constexpr int32_t kTextureCachePeriod = 32;

// Update is called once on each print, and the erased print is destroyed with its list entry.
template <class List> void StepPrints(List& prints) {
    for (auto it = prints.begin(); it != prints.end();) {
        // A print that came back from a save already spent is removed too.
        if ((*it)->Update() <= 0)
            it = prints.erase(it);
        else
            ++it;
    }
}

} // namespace

// Returns 0 when the server's data can't be read, leaving the rest of the step undone, and 1
// otherwise.
int CWorldClient::Segment() {
    const CSettings& settings = GetSettings();
    ++m_segmentCounter;
    // The equality makes this happen once per zone, since LoadZone sets the counter to 0. It also
    // brings back the effects volume that LoadZone turned to 0.
    if (m_segmentCounter == kAutosaveTick) {
        GetInterface3D().ExecuteInterfaceCommand("autosave");
        if (m_soundManager) {
            m_soundManager->SetSfxVolume(settings.effectsVolume);
            m_soundManager->SetSpeechVolume(settings.speechVolume);
            m_soundManager->SetStreamVolume(settings.streamingVolume);
        }
    } else if (m_segmentCounter == kMusicReleaseTick ||
               (m_segmentCounter < kMusicReleaseTick && m_musicState == 2)) {
        if (m_music) m_music->ClearHold();
    }

    if (m_terrain) m_terrain->Segment();
    if (m_music) m_music->Segment();
    if (m_soundManager) m_soundManager->Update();
    if (!m_paused && m_fogManager) m_fogManager->Segment();

    // The hosts are pumped before the player's connection is read below.
    if (CLocalNetHost* host = GetLocalHost()) host->Pump();
    if (m_playbackHost) m_playbackHost->Pump();

    if (m_localPlayer) {
        if (!m_paused) m_localPlayer->PreStep();
        CPlayerClient* half = GetPlayerClient();
        // Without a connection there is nothing to read (the main menu, before a zone starts).
        if (half && m_localPlayer->GetConnection() && !half->Receive()) {
            // The connection ends; the main loop sees it lost and decides what follows.
            m_localPlayer->CloseConnection();
            WarningPrint("CWorldClient::Segment().\nDisconnecting client due to packet parsing error.\n");
            return 0;
        }
        if (half) half->Segment();
    }

    if (!m_paused) {
        SetTickCounter(GetTickCounter() + 1);
        // An object that returns 0 leaves both the list and the key map. Its key is read after its
        // step, so it must still exist then, and it must not take its own entry out during the
        // step, or the iterator would be lost.
        for (auto it = m_tickList.begin(); it != m_tickList.end();) {
            CMapObject* object = *it;
            if (object->Segment() == 0) {
                m_keyMap.erase(object->GetKey());
                it = m_tickList.erase(it);
            } else {
                ++it;
            }
        }
        if (CEffectManager* effects = GetEffectManager()) {
            CInstantIterator iterator;
            for (CBaseObject* effect = iterator.First(effects); effect; effect = iterator.Next())
                effect->Segment();
        }
        if (m_flock) m_flock->Segment();
    }

    // Networked games smooth the objects between the server's updates while a screen
    // is pushed over the battle screen, which then draws none of them.
    if (GetInterface3D().GetScreenCount() >= 2 && GetGameFlow().IsNetworkGame()) {
        // Tick 120 with a fraction of 0.25 gives the time 120.25.
        const float time = static_cast<float>(GetTickCounter()) + m_tickFraction;
        for (CMapObject* object : m_tickList) object->Advance(time);
    }

    if (m_particleManager) m_particleManager->UpdateAll(m_paused);
    if (!m_paused) {
        // Spent prints go first, so the relight step doesn't work on them.
        AgePrints();
        if (settings.bloodprintsRelight != 0) RelightBloodPrints();
    }
    if (GetTickCounter() % kTextureCachePeriod == 0 && m_textureManager) m_textureManager->CacheStep();
    return 1;
}

void CWorldClient::AgePrints() {
    StepPrints(m_bloodPrints);
    StepPrints(m_footPrints);
    StepPrints(m_firePrints);
}

// Lights the blood prints at intervals: with a frequency of 500 and a tick length of 50, the
// countdown reaches 0 on the tenth step.
void CWorldClient::RelightBloodPrints() {
    m_relightCountdown -= static_cast<int32_t>(GetTickLength());
    if (m_relightCountdown > 0) return;
    m_relightCountdown = GetSettings().shadowLightingFrequency;
    CVisualizator* renderer = GetVisualizator();
    const CLight* sun = renderer ? renderer->GetSunLight() : nullptr;
    for (const auto& print : m_bloodPrints) {
        // The brightest light wins and lights are not added up: sun 0.4 and a lamp of 0.7 give
        // 0.7. Without a sun the start is 0.
        float brightness = sun ? sun->GetBrightnessAt({}) : 0.0f;
        if (m_lightManager) {
            CInstantIterator iterator;
            for (CBaseObject* object = iterator.First(m_lightManager.get()); object;
                 object = iterator.Next()) {
                auto* light = static_cast<CLight*>(object);
                // The sun is already counted above.
                if (light == sun || (light->GetFlags() & CLight::kFlagDisabled)) continue;
                const float dx = light->m_localPosition.x - print->m_x;
                const float dy = light->m_localPosition.y - print->m_y;
                // The flat distance test comes before the ground height look-up, which lights out
                // of range then don't need.
                if (dx * dx + dy * dy > light->GetSquaredRange()) continue;
                const CVector at{print->m_x, print->m_y, GetGroundHeight(print->m_x, print->m_y)};
                brightness = std::max(brightness, light->GetBrightnessAt(at));
            }
        }
        brightness = std::clamp(brightness, 0.0f, 1.0f);
        // Brightness 0.5 gives 128 and the grey 0xFF808080. The full top byte replaces the alpha
        // of 1 the print was created with.
        const auto v = static_cast<uint32_t>(std::lrint(brightness * 255.0f));
        print->m_colour = 0xFF000000u | v << 16 | v << 8 | v;
    }
}
