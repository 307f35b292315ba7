/*
 * Takes the client from one zone to the next and keeps the prints left on the ground. LoadZone
 * reads the server's message, drops what belonged to the old zone, loads terrain, light and sound,
 * then creates the static objects, prepares unit looks and reports ready; the order matters, as
 * later steps use what earlier ones set. The print methods choose timing by surface and weather
 * and append to three lists, which the world's step ages. Those lists own their prints and are
 * emptied at a zone change.
 */
#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "audio/SoundManager.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/PrintsDatabase.h"
#include "figures/FigureManager.h"
#include "figures/ModelLoader.h"
#include "game/GameFlow.h"
#include "net/GameMessage.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/UnitClient.h"
#include "platform/Files.h"
#include "render/Camera.h"
#include "render/Sky.h"
#include "render/Terrain.h"
#include "render/TextureFiles.h"
#include "render/TextureManager.h"
#include "units/UnitDatabase.h"
#include "units/UnitLookRegistry.h"
#include "world/MapList.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// The smallest stream form of an exit record: nine words, the four area values,
// the target's terminator, entrance and one more word.
constexpr size_t kMinExitBytes = 9 * 4 + 1 + 2 * 4;

std::string LowerCase(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts a drive letter ("C:...") or a leading slash of either kind; other names are taken as
// relative to the maps folder.
bool IsAbsoluteMapName(std::string_view name) {
    return (name.size() >= 2 && name[1] == ':') || (!name.empty() && (name[0] == '/' || name[0] == '\\'));
}

} // namespace

// Returns 1 when the zone is ready and 0 when the connection should end. The head of the message
// is read and checked before the tick, exits and zone mode are replaced, so a short message leaves
// those three as they were.
int CWorldClient::LoadZone(CStream& stream) {
    const CSettings& settings = GetSettings();
    CGameFlow& flow = GetGameFlow();
    const bool network = flow.IsNetworkGame() || m_zoneNamesFromNetwork;
    flow.OnZoneLoading();
    if (m_soundManager) {
        // Effects stay silent until Segment sets the volume again on its tenth step in the new
        // zone.
        m_soundManager->SetSfxVolume(0);
        m_soundManager->StopAllSounds(1);
    }
    m_musicState = 0;

    const int32_t tick = stream.ReadInt32();
    const std::string mapName = stream.ReadCString();
    const std::string objectFile = stream.ReadCString();
    int32_t exitCount = stream.ReadInt32();
    // The count is bounded by the bytes that could hold that many records.
    if (!stream.IsOk() || exitCount < 0 ||
        static_cast<size_t>(exitCount) > BytesLeft(stream) / kMinExitBytes) {
        WarningPrint(
            "The zone message from the server announces %d exits it cannot hold; the connection ends.\n",
            exitCount);
        return 0;
    }
    // The check above keeps this allocation in proportion to the message: a record takes at least
    // 45 bytes, so 100 bytes left allow 2 exits and a count of 3 is refused.
    std::vector<CZoneExit> exits(static_cast<size_t>(exitCount));
    for (CZoneExit& exit : exits) exit.Load(stream);
    const int32_t zoneMode = stream.ReadInt32();
    // One test after the last read covers the exits and the zone mode together.
    if (!stream.IsOk()) {
        WarningPrint("The zone message from the server is short; the connection ends.\n");
        return 0;
    }
    SetTickCounter(tick);
    m_exits = std::move(exits);
    m_zoneMode = zoneMode;
    const bool cave = zoneMode == 1;

    // Applies when this client has a server world of its own. It comes before the old zone is
    // cleared, so a failure here returns with the old objects still in place.
    if (m_serverWorld && !m_serverWorld->PreloadZone(mapName.c_str(), objectFile.c_str(), network)) {
        WarningPrint("The zone \"%s\" with \"%s\" could not be loaded; the connection ends.\n",
                     mapName.c_str(), objectFile.c_str());
        return 0;
    }
    ShowLoadingProgress(8);

    ClearPrints();
    // The old markers are let go before ReleaseOrphans below, which can then find them unheld.
    m_exitMarkers.clear();
    m_grid2.Clear();
    if (CEffectManager* effects = GetEffectManager()) effects->ReleaseUnreferenced();
    if (m_flock) m_flock->Reset();
    // What the heroes saw belongs to the zone they left.
    m_fogOfWar.Clear();

    ClearObjects();
    ReleaseItemAndSpellRefs();
    if (m_particleManager) m_particleManager->ReleaseOrphans();
    if (m_localPlayer) m_localPlayer->SetScreenMode(0);
    ShowLoadingProgress(9);

    const std::string mapPath = IsAbsoluteMapName(mapName) ? mapName : GetMapsFolder() + mapName;
    if (m_terrain) m_terrain->Reset();
    DeleteComposedTextures();
    // Textures the last zone left unheld go too: a name of this zone (a unit's composed
    // skin above all) would otherwise take back the last zone's picture.
    if (CTextureManager* textures = GetTextureManager()) textures->DestroyReleasedTextures();
    ShowLoadingProgress(10);

    // "ridov" stands in for a zone that the map list doesn't know. The lower case matters:
    // GetAckSoundMask compares the name with lower-case words, and file names are built from it.
    std::string ostrel = "ridov";
    if (const CZoneInfo* zone = GetMapList().FindByName(flow.GetZoneName())) ostrel = zone->ostrelName;
    m_ostrelName = LowerCase(ostrel);

    // The quiet mode covers just this one load; in a network game the failure is told by the
    // warning below instead.
    if (m_terrain) m_terrain->SetQuietLoadFailures(network);
    const int loaded = LoadTerrain(mapPath, m_ostrelName.c_str(), cave);
    if (m_terrain) m_terrain->SetQuietLoadFailures(false);
    if (!loaded) {
        const std::string shownPath = platform::ToNativePath(mapPath);
        // In a network game a missing map costs the connection; otherwise it is reported as a
        // fatal error.
        if (network) {
            WarningPrint("Can't load terrain or map file \"%s\"; the connection ends.\n", shownPath.c_str());
            return 0;
        }
        ReportFatalError("Can't load terrain or map file \"%s\".\n", shownPath.c_str());
    }
    if (m_focusZoneCentre && m_camera) {
        // A zone started without a party to follow is looked at from above its middle.
        m_focusZoneCentre = false;
        m_camera->SetFreeView(false);
        const float x = GetTerrainWidth() / 2, y = GetTerrainDepth() / 2;
        m_camera->SetTarget({x, y, GetGroundHeight(x, y)});
    }
    // Rounded up so that the strip at the far edge has a cell too: with cells of 8, a width of 100
    // gives 13 columns. At least one cell remains even for a width of 0.
    const auto columns =
        static_cast<uint32_t>(std::max(1.0f, std::ceil(GetTerrainWidth() / CClientObjectGrid::kCellSize)));
    const auto rows =
        static_cast<uint32_t>(std::max(1.0f, std::ceil(GetTerrainDepth() / CClientObjectGrid::kCellSize)));
    m_grid.Resize(columns, rows);
    m_grid2.Resize(columns, rows);

    if (m_sky) m_sky->SetZoneSky(cave ? 1 : 0);
    SetFlags(cave ? GetFlags() & ~kRenderSky : GetFlags() | kRenderSky);
    // A cave in "ridov" reads "LightsCaveridov.ini", the open zone "Lightsridov.ini".
    std::string lightFile = "Lights";
    if (cave) lightFile += "Cave";
    lightFile += m_ostrelName + ".ini";
    LoadLightTables(lightFile);
    const bool sound = settings.audio != 0 && settings.effectsVolume != 0;
    if (sound && m_soundManager) {
        if (cave)
            m_soundManager->SetReverb(0.3f, 1.0f, 3.0f);
        else
            m_soundManager->SetReverb(0.0f, 1.0f, 3.0f);
    }
    // No hour equals -1, so the hour remembered from the last zone is dropped before
    // UpdateDayLight runs.
    m_lastRelitHour = -1;
    BuildExitMarkers();
    UpdateDayLight();
    // The zone "gz20g" has music of its own; the others take theirs from m_ostrelName.
    if (settings.audio != 0 && settings.streamingVolume != 0 && m_music)
        m_music->SetZoneMode(flow.GetZoneName() == "gz20g" ? std::string("final") : m_ostrelName, cave);

    // Comes after the terrain and both grids are set up for the new zone.
    LoadStaticObjects();
    // Starts the count again, which brings on the autosave and the volume settings in Segment.
    m_segmentCounter = 0;
    // The looks are the tail of the same message, so they have to be read from where the zone mode
    // ended. A short tail is not a failure, since looks are only prepared ahead here.
    PreloadUnitLooks(stream);
    if (!stream.IsOk())
        WarningPrint("The unit looks of the zone message are short; the zone loads without them.\n");
    // A setting of 0 leaves the terrain's own wave strength.
    if (settings.defaultWindForce != 0 && m_terrain) m_terrain->SetWaveStrength(settings.defaultWindForce);
    ShowLoadingProgress(11);
    // Sent last, once the zone can take what the server sends next.
    if (CPlayerClient* half = GetPlayerClient()) half->SendReady();
    CloseLoadingProgress();
    // Where the server led this client, for a run with "-debug" (a guest's world has no
    // zone entry of its own to tell it).
    DebugPrint("The client world is on the map %s\n", mapName.c_str());
    return 1;
}

// Feeds the server world's message through the player's own parser, as if it had been received. A
// client without a server world gets nothing here, and objects that fail cost a warning, not the
// zone.
void CWorldClient::LoadStaticObjects() {
    CPlayerClient* half = GetPlayerClient();
    if (!m_serverWorld || !half) return;
    CMessageStream& message = m_serverWorld->GetStaticObjectsMessage();
    if (message.GetSize() == 0) return;
    if (!half->ParseLocalMessage(message))
        WarningPrint("The static objects of the zone could not all be created: %s",
                     half->GetParseError().c_str());
}

void CWorldClient::PreloadUnitLooks(CStream& stream) {
    // A look of one unit composes under that unit's key, a shared one under its
    // prototype's; the names are kept for the skins prepared with the zone.
    m_preloadedSkins.clear();
    std::vector<CUnitLookRecord> looks;
    std::vector<CUnitGearRecord> gear;
    if (!CUnitLookRegistry::Read(stream, looks, gear)) return;
    CTextureManager* textures = GetTextureManager();
    for (const CUnitLookRecord& look : looks) {
        // Owner key 17 gives "mo17p" and "mo17s"; a shared look (owner key -1) of prototype 5
        // gives "prot5p" and "prot5s".
        const std::string stem = look.ownerKey != -1 ? "mo" + std::to_string(look.ownerKey)
                                                     : "prot" + std::to_string(look.prototype);
        m_preloadedSkins.push_back(stem + "p");
        m_preloadedSkins.push_back(stem + "s");
        // Without a texture manager the names are still listed and the figures still loaded.
        if (textures) CUnitClientSpecific::ComposeLookSkins(*textures, look);
        PreloadLookFigures(look);
    }
}

// Loads the model and its parts ahead of the first unit that uses them. An unknown prototype, an
// empty model name or a loader of another type means nothing is prepared.
void CWorldClient::PreloadLookFigures(const CUnitLookRecord& look) {
    const CUnitPrototype* prototype = GetUnitDatabase().GetPrototype(look.prototype);
    auto* loader = dynamic_cast<CModelLoaderBase*>(GetModelLoader());
    if (!prototype || prototype->modelName.empty() || !loader) return;
    // A non-human shows the parts its map-object part names; a human its body, hair,
    // armour and weapon figures.
    std::vector<std::string> names = look.names;
    // Armour ids are what mark a human look here; the base figures are added before the armour.
    if (!look.armourIds.empty()) {
        std::vector<std::string> armour, base;
        CUnitClientSpecific::CollectFigureNames(*prototype, look.armourIds, look.weaponIds, armour, base);
        names.insert(names.end(), base.begin(), base.end());
        names.insert(names.end(), armour.begin(), armour.end());
    }
    // A model that does not load is told by the loader; its units then draw without figures.
    if (CFigureManager* figures = GetFigureManager()) (void)figures->LoadModel(prototype->modelName);
    // The loader keeps the instance under the model and morph: the look's units, made
    // with the same morph, draw through it.
    loader->GetModelWithParts(prototype->modelName, names, look.morph[0], look.morph[1], look.morph[2],
                              false);
}

void CWorldClient::ClearPrints() {
    m_bloodPrints.clear();
    m_footPrints.clear();
    m_firePrints.clear();
}

namespace {

// The surface's timing of a record (the second set while it rains or snows), or
// null when the record is missing or its timing makes no print.
template <class Record>
const PrintTiming* UsableTiming(const Record* record, bool wet, int32_t leastTicks, bool needsAlpha) {
    if (!record) return nullptr;
    const PrintTiming& timing = wet ? record->altTiming : record->timing;
    // Written as a negation so that a NaN alpha is refused as well as zero and below.
    if (needsAlpha && !(timing.alpha > 0)) return nullptr;
    // Life and fade must both reach the minimum; the callers pass 1, so a zero in either means the
    // surface takes no print.
    if (timing.life < leastTicks || timing.fade < leastTicks) return nullptr;
    return &timing;
}

} // namespace

int32_t CWorldClient::GetPrintSurface(float x, float y) {
    // Without a loaded terrain the surface counts as 0, and the print databases are asked for that
    // record.
    return m_terrain && m_terrain->IsLoaded() ? m_terrain->GetSurfaceAt(x, y) : 0;
}

uint8_t CWorldClient::GetPrintBorderAlpha(float x, float y) const {
    if (!m_terrain || !m_terrain->IsLoaded()) return 255;
    // Clamped before narrowing: 300 becomes 255, where the cast alone would make it 44.
    return static_cast<uint8_t>(std::clamp(m_terrain->GetBorderAlpha({x, y, 0}), 0, 255));
}

// Adds nothing when blood prints are switched off or the surface's timing for this weather is
// unusable. The sizes are already halves, unlike those AddFootPrint takes.
void CWorldClient::AddBloodPrint(const CVector& at, float startHalfSize, float finalHalfSize,
                                 uint32_t tileCode, uint8_t noPickup) {
    if (GetSettings().bloodprints == 0) return;
    const bool wet = m_weather.GetPrecipitationKind() != 0;
    const PrintTiming* timing =
        UsableTiming(GetPrintsDatabase().GetBloodRecord(GetPrintSurface(at.x, at.y)), wet, 1, true);
    if (!timing) return;
    // The sunlight of the day/night step (between two hours, and a cave's own); alpha 1
    // until the relight step lights the print.
    const CLightColor& sun = m_sunlight;
    auto channel = [](float value) {
        return static_cast<uint32_t>(std::lrint(std::clamp(value, 0.0f, 1.0f) * 255));
    };
    const uint32_t colour = 0x01000000u | channel(sun.r) << 16 | channel(sun.g) << 8 | channel(sun.b);
    m_bloodPrints.push_back(std::make_unique<CBloodPrint>(at.x, at.y, startHalfSize, finalHalfSize,
                                                          timing->alpha, timing->life, timing->fade, tileCode,
                                                          colour, noPickup, GetPrintBorderAlpha(at.x, at.y)));
}

// Returns the kind of the blood stepped in, or -1 for none. The answer doesn't depend on whether
// the surface could take a print, but with footprints switched off it is -1 at once.
int32_t CWorldClient::AddFootPrint(float x, float y, float width, float length, float angle,
                                   uint32_t tileCode, float stepValue, bool shown, int32_t trailKind) {
    if (GetSettings().footprints == 0) return -1;
    int32_t found = -1;
    // Takes the first print within reach in list order, not the nearest. A foot of width 0.2 and
    // length 0.4 adds 0.3 to the blood's half size, so blood of 1.0 is met up to 1.3 away. Blood
    // with a non-zero m_noPickup is passed over.
    for (const auto& blood : m_bloodPrints) {
        const float dx = blood->m_x - x, dy = blood->m_y - y;
        const float reach = blood->m_halfSizeX + (width + length) / 2;
        if (blood->m_noPickup == 0 && dx * dx + dy * dy <= reach * reach) {
            found = static_cast<int32_t>(blood->m_kind);
            break;
        }
    }
    // Fresh blood goes before the trail the caller brings along. If both are -1 the foot is dry
    // and the foot record gives the timing; otherwise the blood record does.
    const int32_t kind = found != -1 ? found : trailKind;
    const bool wet = m_weather.GetPrecipitationKind() != 0;
    const int32_t surface = GetPrintSurface(x, y);
    const CPrintsDatabase& database = GetPrintsDatabase();
    const PrintTiming* timing = kind == -1 ? UsableTiming(database.GetFootRecord(surface), wet, 1, true)
                                           : UsableTiming(database.GetBloodRecord(surface), wet, 1, true);
    if (timing)
        m_footPrints.push_back(std::make_unique<CFootPrint>(x, y, width / 2, length / 2, angle, timing->alpha,
                                                            timing->life, timing->fade, tileCode, stepValue,
                                                            shown ? 1 : 0, kind, GetPrintBorderAlpha(x, y)));
    return found;
}

// The alpha comes from the request, not from the surface, so it is tested here and UsableTiming is
// told not to look at its own.
void CWorldClient::AddFirePrint(const CPrintRequest& request) {
    if (GetSettings().fireprints == 0 || !(request.alpha > 0)) return;
    const bool wet = m_weather.GetPrecipitationKind() != 0;
    const float x = request.centre.x, y = request.centre.y;
    const PrintTiming* timing =
        UsableTiming(GetPrintsDatabase().GetFireRecord(GetPrintSurface(x, y)), wet, 1, false);
    if (!timing) return;
    m_firePrints.push_back(std::make_unique<CFirePrint>(x, y, request.sizeA, request.sizeB, request.direction,
                                                        request.alpha, timing->life, timing->fade,
                                                        GetPrintBorderAlpha(x, y)));
}

// Returns the first print in list order within the distance, not the closest, or null. The list
// keeps ownership: the pointer is good until the print is aged out or the prints are cleared.
CFootPrint* CWorldClient::FindFootPrintNear(const CVector& point, float distance) {
    for (const auto& print : m_footPrints) {
        const float dx = print->m_x - point.x, dy = print->m_y - point.y;
        if (dx * dx + dy * dy <= distance * distance) return print.get();
    }
    return nullptr;
}
