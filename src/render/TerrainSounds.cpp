// Ambient sounds of the ground: around the listener each sector contributes the
// surface that dominates it; the strongest three surfaces loop with volume and pan
// following the listener, and now and then a one-shot of a surface plays nearby.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "render/Terrain.h"

namespace {

// One row per surface kind; the row's index is the kind number used throughout, including the
// sector's surface counts. Weight scales a count before surfaces are compared: 10 of water score
// 30 and beat 29 of Grass.
struct SSurfaceSound {
    const char* folder;
    float weight;
    // A slot of 0 or more adds this kind's score to that other row, and CountAmbientSounds then
    // skips the kind.
    int32_t mergeSlot; // −1: its own
    float panLimit;
    uint32_t chance; // of a one-shot per tick, in percent
};

// Row order must match the order of GetSurfaceCounts, so a row cannot be moved or inserted alone.
// A chance of 0, as for lava, leaves the loop playing but rules out one-shots, because the draw
// starts at 1.
constexpr std::array<SSurfaceSound, 16> kSurfaces{{
    {"Grass", 1.0f, -1, 30, 6},
    {"Ground", 1.0f, -1, 30, 6},
    {"Stone", 1.0f, -1, 30, 6},
    {"sand", 1.0f, -1, 30, 6},
    {"rock", 1.5f, -1, 100, 4},
    {"field", 1.0f, -1, 30, 6},
    {"water", 3.0f, -1, 100, 6},
    {"road", 3.0f, -1, 30, 6},
    {"", 0.0f, -1, 100, 0},
    {"snow", 1.0f, -1, 30, 6},
    {"Ice", 3.0f, -1, 30, 6},
    {"DryGrass", 1.0f, -1, 30, 6},
    {"SnowBall", 1.0f, -1, 30, 6},
    {"lava", 3.0f, -1, 100, 0},
    {"swamp", 3.0f, -1, 100, 7},
    {"rock", 1.5f, -1, 100, 4},
}};

// Nothing sounds beyond 48 units.
constexpr float kReachSquared = 48.0f * 48.0f;

// "ambient\<region>\<folder>\" followed by the rest.
std::string AmbientName(const std::string& region, const char* folder, const std::string& rest) {
    return "ambient\\" + region + "\\" + folder + "\\" + rest;
}

uint32_t Draw() {
    return CIsaacRandom::Global().Next();
}

} // namespace

// Both ends of day (6 and 18) and of night (22 and 2) are inclusive, so 18 is still day, 18.5 is
// evening, 2 is night and 2.5 is morning.
const char* GetAmbientDayPart(double hour) {
    if (hour >= 6 && hour <= 18) return "day";
    if (hour > 18 && hour < 22) return "evening";
    if (hour >= 22 || hour <= 2) return "night";
    return "morning";
}

// Probes 1.wav, 2.wav and so on until one is missing, so numbering must have no gaps: with 1, 2
// and 4 present the count is 2. Only the day folder is probed, yet UpdateAmbientSounds draws from
// this count at any hour.
void CTerrain::CountAmbientSounds() {
    CSoundManager* sounds = GetSoundManager();
    for (size_t kind = 0; kind < kSurfaces.size(); ++kind) {
        if (kSurfaces[kind].mergeSlot >= 0) continue;
        int32_t count = 0;
        // Only asks whether the sample is there: the counting reads and holds none of them.
        while (sounds && sounds->FindSample(AmbientName(m_regionName, kSurfaces[kind].folder,
                                                        "day\\" + std::to_string(count + 1) + ".wav")))
            ++count;
        m_daySoundCounts[kind] = count;
    }
}

// Marks each channel free with -1 in both arrays, even when there is no sound manager to stop it.
void CTerrain::StopAmbientChannels() {
    CSoundManager* sounds = GetSoundManager();
    for (size_t i = 0; i < m_ambientIds.size(); ++i) {
        if (sounds && m_ambientIds[i] >= 0) sounds->StopSound(m_ambientIds[i]);
        m_ambientIds[i] = m_ambientKinds[i] = -1;
    }
}

void CTerrain::StopAmbientSounds() {
    m_terrainFlags &= ~kFlagAmbientSounds;
    StopAmbientChannels();
}

// Works in three steps: score the nine sectors around the listener, pick up to three surfaces,
// then match them with the loops already playing. Without a manager or a loaded terrain it returns
// early and leaves the channels as they are.
void CTerrain::UpdateAmbientSounds() {
    CSoundManager* sounds = GetSoundManager();
    if (!sounds || !m_loaded) return;
    const CVector p = sounds->GetListenerPosition();
    const CVector f = sounds->GetListenerFacing();
    const int32_t column = TerrainNearest(p.x) / kSectorSize;
    const int32_t row = TerrainNearest(p.y) / kSectorSize;

    std::array<float, 16> energy{};
    std::array<CVector, 16> direction{};
    struct SCell {
        // Stays -1 where a sector is absent, so such a cell matches no surface later.
        int32_t kind = -1;
        float loudness = 0;
        CVector toCentre;
    };
    std::array<SCell, 9> cells{};
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) {
            const int32_t c = column - 1 + dx, r = row - 1 + dy;
            CTerrainSector* sector = GetSector(c, r, CTerrainSector::kLevelMesh, true);
            if (!sector) continue;
            const float cx = kSectorSize * (static_cast<float>(c) + 0.5f);
            const float cy = kSectorSize * (static_cast<float>(r) + 0.5f);
            float height = 0, depth = 0;
            GetHeightAndDepth(cx, cy, height, depth);
            const CVector v{cx - p.x, cy - p.y, height + depth - p.z};
            std::array<float, 16> weights{};
            for (size_t k = 0; k < kSurfaces.size(); ++k) {
                const int32_t slot =
                    kSurfaces[k].mergeSlot >= 0 ? kSurfaces[k].mergeSlot : static_cast<int32_t>(k);
                weights[static_cast<size_t>(slot)] +=
                    static_cast<float>(sector->GetSurfaceCounts()[k]) * kSurfaces[k].weight;
            }
            int32_t kind = 0;
            // Starting below zero lets row 0 win a sector whose scores are all zero; the strict
            // comparison gives ties to the lower row.
            float best = -1;
            for (size_t k = 0; k < weights.size(); ++k)
                if (weights[k] > best) {
                    best = weights[k];
                    kind = static_cast<int32_t>(k);
                }
            // Falls with the squared horizontal distance: 100 at the centre, 75 at 24 units, 0
            // from 48 units on.
            const float loudness =
                (kReachSquared - std::min(v.x * v.x + v.y * v.y, kReachSquared)) / kReachSquared * 100;
            // Squares are summed and the root is taken later, so two sectors at 75 give about 106,
            // which the volume then caps at 100.
            energy[static_cast<size_t>(kind)] += loudness * loudness;
            direction[static_cast<size_t>(kind)] = v;
            cells[static_cast<size_t>(dy * 3 + dx)] = {kind, loudness, v};
        }

    std::array<int32_t, 16> order{};
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps equally loud surfaces in table order.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return energy[static_cast<size_t>(a)] > energy[static_cast<size_t>(b)];
    });

    struct SPassed {
        int32_t kind;
        int volume;
        int pan;
    };
    std::vector<SPassed> passed;
    const char* dayPart = GetAmbientDayPart(m_ambientWorld ? m_ambientWorld->GetHour() : 12.0);
    for (size_t i = 0; i < 3; ++i) {
        const int32_t kind = order[i];
        const float e = energy[static_cast<size_t>(kind)];
        // The order is descending, so the first silent surface ends the search.
        if (!(e > 0.001f)) break;
        const SSurfaceSound& surface = kSurfaces[static_cast<size_t>(kind)];
        CVector d = direction[static_cast<size_t>(kind)];
        for (const SCell& cell : cells)
            if (cell.kind == kind) d = d + cell.toCentre * cell.loudness;
        const int volume = std::min(100, TerrainNearest(std::sqrt(e)));
        const float length = std::sqrt(d.x * d.x + d.y * d.y);
        const float ahead = f.x * d.x + f.y * d.y;
        float pan = 0;
        // With no horizontal distance there is no angle to take, and the pan stays in the middle.
        if (length > 0 && !(ahead > length)) {
            float a = std::acos(std::clamp(ahead / length, -1.0f, 1.0f));
            // Folds the rear half onto the front, as pan cannot tell them apart: 30 degrees gives
            // 33, 120 degrees folds to 60 and gives 67.
            if (a > std::numbers::pi_v<float> / 2) a = std::numbers::pi_v<float> - a;
            pan = a * 100 / (std::numbers::pi_v<float> / 2);
            if (f.x * d.y > f.y * d.x) pan = -pan;
        }
        pan = std::clamp(pan, -surface.panLimit, surface.panLimit);

        if (Draw() % 100 + 1 <= surface.chance) {
            size_t pick = 0;
            // Redraws until a cell of this surface comes up, which gives its cells equal chances.
            // It ends because a surface with energy above zero owns at least one cell.
            do {
                const uint32_t dx = Draw() % 3;
                const uint32_t dy = Draw() % 3;
                pick = dy * 3 + dx;
            } while (cells[pick].kind != kind);
            const int32_t count = m_daySoundCounts[static_cast<size_t>(kind)];
            // Also guards the modulo below against a zero count.
            if (count > 0) {
                const int number = static_cast<int>(Draw() % static_cast<uint32_t>(count)) + 1;
                // Both offsets run from -16 to 15 around the chosen sector's centre.
                const float ox = static_cast<float>(Draw() % 32) - 16;
                const float oy = static_cast<float>(Draw() % 32) - 16;
                const CVector at = p + cells[pick].toCentre + CVector{ox, oy, 0};
                sounds->PlaySoundAt(
                    AmbientName(m_regionName, surface.folder,
                                std::string(dayPart) + "\\" + std::to_string(number) + ".wav"),
                    1, at, 32.0f, 48.0f, false, false);
            }
        }
        passed.push_back({kind, volume, TerrainNearest(pan)});
    }

    std::vector<int32_t> ids;
    for (const SPassed& entry : passed) {
        int32_t id = -1;
        for (size_t channel = 0; channel < m_ambientKinds.size(); ++channel)
            if (m_ambientKinds[channel] == entry.kind) {
                id = m_ambientIds[channel];
                // Takes the loop out of its channel, so that StopAmbientChannels below stops only
                // loops no longer wanted and this one plays on without a restart.
                m_ambientKinds[channel] = -1;
                m_ambientIds[channel] = -1;
                break;
            }
        if (id >= 0)
            sounds->SetSoundVolumePan(id, entry.volume, entry.pan);
        else
            id = sounds->PlaySound(
                AmbientName(m_regionName, kSurfaces[static_cast<size_t>(entry.kind)].folder, "circle.wav"),
                1000, entry.volume, entry.pan, true, true, false, false);
        ids.push_back(id);
    }
    // Has to come after the matching and before the new ids are stored; it also leaves unused
    // channels free when fewer than three surfaces passed.
    StopAmbientChannels();
    for (size_t i = 0; i < passed.size(); ++i) {
        m_ambientIds[i] = ids[i];
        m_ambientKinds[i] = passed[i].kind;
    }
}
