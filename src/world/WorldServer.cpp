/*
 * Sets up, empties and tears down the authoritative world, and answers small lookups on players,
 * ground height and alarms. The teardown is nested: Create starts with Destroy, Destroy runs
 * ResetState, and ResetState runs ClearWorld, so each level adds only what the one inside it
 * leaves alone. ClearWorld drops what belongs to a zone's objects, while ResetState also forgets
 * the map, the relations and the alarms. The managers come from the base world, so they are used
 * before the base is destroyed and tested for null where the world may not have been created.
 */
#include "world/WorldServer.h"
#include "platform/Files.h"

#include <cmath>
#include <filesystem>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "core/TaggedBlock.h"
#include "effects/Effect.h"
#include "figures/FigureManager.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "objects/ObjectPartManagers.h"
#include "units/Hoover.h"

CWorldServer::CWorldServer() {
    m_zoneScript.SetWorld(this);
    m_worldScript.SetWorld(this);
    m_aiMap.SetWorld(this);
    m_spellsInFlight.reserve(10);
    m_rechargingItems.reserve(10);
    ResetState();
}

CWorldServer::~CWorldServer() {
    CWorldServer::Destroy();
}

// Finds the file to blame by opening the object file again: it is named only when a graph can be
// read from it. Otherwise the name is the map's path with its extension replaced, so "a.b" gives
// "a.grp".
void CWorldServer::RefuseZoneGraph(const char* mapFile, const char* objectFile) {
    std::string source;
    if (objectFile && *objectFile) {
        CTaggedBlockFile file;
        CMemoryStream graph;
        if (file.Open(MakeMapPath(objectFile), "rb") && ReadMobGraph(file, graph))
            source = MakeMapPath(objectFile);
    }
    if (source.empty()) {
        const std::filesystem::path map = platform::ToNativePath(MakeMapPath(mapFile ? mapFile : ""));
        source = std::filesystem::path(map).replace_extension(".grp").string();
    }
    const std::string shown = platform::ToNativePath(source);
    WarningPrint("The path-search graph \"%s\" of the zone \"%s\" is refused.\n", shown.c_str(),
                 mapFile ? mapFile : "");
    NoteDamagedFile(shown, "the path-search graph it holds is refused");
}

int CWorldServer::Create() {
    // Makes a repeated Create start from an empty world. Destroy leaves fields such as the game
    // kind and the create flags as they were, so they are set below.
    Destroy();
    if (!CBaseWorld::Create()) ReportFatalError("CWorldServer::Create.\n Can't create base world.\n");
    const std::string messageBase = GetSettings().resourcesPath + kMessageBaseName;
    if (!m_messageBase.Open(messageBase.c_str()))
        ReportFatalError("CWorldServer::Create.\n Can't open message base resource.\n File \"%s\".\n",
                         platform::ToNativePath(messageBase).c_str());
    InstallSpecificManager(std::make_unique<CServerSpecificManager>());
    m_relations.AttachUnits(GetMapObjectManager());
    m_lootCollector = std::make_unique<CHoover>();
    // Destroy gives this reference back just before the unique_ptr lets the collector go.
    m_lootCollector->AddRef();
    m_lootCollector->Create();

    SetWind({1, 0, 0}, 0.4f);
    m_worldMode = 0;
    m_zoneScriptAlwaysRuns = 0;
    m_zoneExits.clear();
    m_zoneWeatherMode = 1;
    m_caveFlag = 0;
    m_cameraToHero = 0;
    m_createDynamic = 1;
    m_createStatic = 1;
    m_zoneName.clear();
    m_gameKind = 0;
    m_loadedObjectFiles.clear();
    return 1;
}

void CWorldServer::Destroy() {
    if (CPlayerManager* players = GetPlayerManager()) {
        // The walk holds the next player, so releasing the one just returned is safe.
        CInstantIterator it;
        for (CBaseObject* object = it.First(players); object; object = it.Next()) {
            auto* player = static_cast<CPlayer*>(object);
            player->CloseConnection();
            players->ReleaseInstance(player);
        }
    }
    if (m_lootCollector) {
        m_lootCollector->Release();
        m_lootCollector.reset();
    }
    m_zoneScript.Clear();
    m_worldScript.Clear();
    // Must come before the base's Destroy: ClearWorld still walks the players and frees the
    // managers' pools.
    ResetState();
    m_messageBase.Close();
    m_zoneExits.clear();
    m_zoneExits.shrink_to_fit();
    m_relations.AttachUnits(nullptr);
    CBaseWorld::Destroy();
}

void CWorldServer::ResetState() {
    ClearWorld();
    m_mapFileName.clear();
    m_relations.Reset();
    m_zoneScript.Clear();
    m_worldScript.Clear();
    m_aiMap.Reset();
    m_zoneLoaded = 0;
    m_nightFactor = 0;
    m_alarms = {};
    m_worldMode = 0;
    m_defaultViewPoint = {};
    m_weatherLightFactor = 1.0f;
    m_mapReady = 0;
    m_lastLightningTick = 0;
}

void CWorldServer::ClearWorld() {
    m_lootRecords.clear();
    m_itemOwners.clear();
    GetValueFader().RemoveAll();
    m_loadedObjectFiles.clear();
    m_zoneExits.clear();
    m_zoneScript.Clear();
    m_worldScript.Clear();
    m_spellsInFlight.clear();
    m_rechargingItems.clear();

    if (CPlayerManager* players = GetPlayerManager()) {
        CInstantIterator it;
        for (CBaseObject* object = it.First(players); object; object = it.Next()) {
            auto* player = static_cast<CPlayer*>(object);
            player->GetUnits().RemoveAll();
            player->ForgetKnownObjects();
        }
    }

    // The pointers are copied out first, so the loops below don't depend on the key map, which is
    // emptied before the last of them.
    std::vector<CBaseObject*> objects;
    objects.reserve(m_allObjects.GetCount());
    for (int32_t key : m_allObjects.SortedKeys()) objects.push_back(m_allObjects.Find(key));
    for (CBaseObject* object : objects)
        if (auto* mapObject = dynamic_cast<CMapObject*>(object)) m_aiMap.GetObjectGrid().Remove(mapObject);
    // Every object lets go of its links before the first one is released, so no object has to
    // reach a neighbour that is already gone.
    for (CBaseObject* object : objects) object->ReleaseLinks();
    m_allObjects.Clear();
    for (CBaseObject* object : objects) object->Release();

    m_staticObjects.Clear();
    m_mapObjects.Clear();
    m_nonUnitObjects.Clear();
    m_activeObjects.Clear();
    m_countdowns.clear();
    m_aiMap.GetObjectGrid().Clear();
    m_heroGroup.Clear();
    m_scriptedObjects.Clear();
    // Emptied a second time, so a cast added while the objects were being released does not stay.
    m_spellsInFlight.clear();

    ReleaseEffects();

    m_objectFileName.clear();
    m_zoneName.clear();
    // The pools are freed last, after the objects and effects have been released.
    if (CFigureManager* figures = GetFigureManager()) figures->FreePools();
    if (CMapObjectManager* objects = GetMapObjectManager()) objects->FreePools();
    if (CBaseManager* specific = GetSpecificManager()) specific->FreePools();
}

CPlayer* CWorldServer::FindPlayer(int32_t playerId) {
    CPlayerManager* players = GetPlayerManager();
    return players ? players->FindPlayerById(playerId) : nullptr;
}

// The first kind other than 0 sticks until m_gameKind is 0 again, and later calls just return it.
// For 2 and 3 the first call answers whether the link host is a network host, not the kind: 0 can
// come back although m_gameKind is already 2.
int CWorldServer::SetGameKind(int32_t kind) {
    if (m_gameKind != 0) return m_gameKind;
    m_gameKind = kind;
    if (kind == 2 || kind == 3) {
        if (CLocalNetHost* host = GetLocalHost()) {
            // Closed first: the two ends of a pipe pair hold each other until one closes.
            if (CNetPipe* pending = host->GetPendingConnection()) pending->Close();
            host->Reset();
        }
        CreateLinkHost();
        return GetLinkHost() ? GetLinkHost()->IsNetworkHost() : 0;
    }
    return kind;
}

float CWorldServer::GetGroundHeight(float x, float y) {
    // A NaN would pass every range comparison below and reach the integer casts.
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    // Cells are half a unit wide and the nearest cell centre wins: x = 3.25 gives 6.5 - 0.5 = 6,
    // and x = 3.4 gives 6.3, also column 6. The range is tested while the value is still a double,
    // so a huge coordinate cannot overflow the cast. Points off the map have height 0.
    const double column = std::nearbyint(2.0 * x - 0.5);
    const double row = std::nearbyint(2.0 * y - 0.5);
    if (column < 0 || row < 0 || column >= m_aiMap.GetWidth() || row >= m_aiMap.GetHeight()) return 0;
    return m_aiMap.GetCellHeight(static_cast<int32_t>(column), static_cast<int32_t>(row)) /
           m_aiMap.GetHeightScale();
}

float CWorldServer::GetSurfaceHeight(float x, float y) {
    return m_aiMap.GetSurfaceHeight(x, y);
}

// The pointer leads into m_alarms itself, so a later alarm or ResetState shows through it.
const CAlarmRecord* CWorldServer::GetAlarm(int32_t level) const {
    return level >= 0 && level < static_cast<int32_t>(m_alarms.size()) ? &m_alarms[static_cast<size_t>(level)]
                                                                       : nullptr;
}
