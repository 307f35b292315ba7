/*
 * Runs the client's side of a world: it builds and takes down terrain, sound, texts, sky and
 * managers, keeps the map objects in lists and grids, and links the local player to a server.
 * Create builds the parts, LoadClientResources then adds what loads through the 3D device, and
 * Destroy undoes both in order of dependence. AddObject and RemoveObject keep the object list,
 * tick list, key map, grid, decks and named humans in step. The ways of connecting go through
 * AttachPipe, which empties the world before a new pipe goes in.
 */
#include "world/WorldClient.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/IniFile.h"
#include "core/RefCounting.h"
#include "core/ReportOnce.h"
#include "effects/Effect.h"
#include "figures/FigureManager.h"
#include "figures/ModelLoader.h"
#include "items/ItemManager.h"
#include "items/SpellManager.h"
#include "net/GameClientLink.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "objects/ObjectPartManagers.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "platform/Files.h"
#include "render/RenderManagers.h"
#include "render/Sky.h"
#include "render/Terrain.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/FlyingHitPoints.h"
#include "ui/Interface3D.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"

namespace {

constexpr int32_t kSkyKey = -666;
constexpr int32_t kSkyMaterialKind = 18;
constexpr int32_t kNumbersTextureKind = 6;

// Takes back a reference held on an object with no manager and deletes it with its holder.
template <class T> void DeleteHeld(std::unique_ptr<T>& slot) {
    if (!slot) return;
    slot->Release();
    slot.reset();
}

} // namespace

CWorldClient::CWorldClient() {
    m_weather.Reset();
    // The shadow flag is settled in Create, from the settings.
    SetFlags(GetFlags() | 0x40 | 0x80 | kRenderTerrain | kRenderEffects | 0x800 | kRenderSky |
             kRenderFlyingNumbers);
}

// Destroy leaves the camera attached, so its pointer back to this world has to be cleared here
// before the world is gone.
CWorldClient::~CWorldClient() {
    CWorldClient::Destroy();
    if (m_camera) m_camera->SetWorld(nullptr);
}

int CWorldClient::Create() {
    // A second Create starts from a clean world instead of dropping the first one's parts.
    Destroy();
    CBaseWorld::Create();
    m_texturesPath = GetPathSet().workPath + "textures\\";
    LoadLightTables("LightsRidov.ini");

    m_soundManager = std::make_unique<CSoundManager>();
    // The unique_ptr owns the object, while this hand-taken reference stands for the world in its
    // count. DeleteHeld gives the reference back before deleting; terrain and texts follow the
    // same pattern.
    m_soundManager->AddRef();
    m_terrain = std::make_unique<CTerrain>();
    m_terrain->AddRef();
    m_textManager = std::make_unique<CTextManager>();
    m_textManager->AddRef();
    m_ostrelName = "rovire";

    InstallSpecificManager(std::make_unique<CClientSpecificManager>());
    AttachManager(m_textureManager);
    AttachManager(m_materialManager);
    AttachManager(m_lightManager);
    AttachManager(m_particleManager);

    // Stays null without a player manager, which is why the methods below test it before use.
    if (CPlayerManager* players = GetPlayerManager()) m_localPlayer = players->CreatePlayer();
    m_playbackHost.Take(new CPlaybackNetHost);

    m_terrain->Create();
    m_terrain->SetResourceManagers(m_textureManager.get(), m_materialManager.get());
    m_soundManager->Create();
    m_textManager->Create();
    for (const char* name : {"texts.res", "textsLmp.res"}) {
        const std::string path = GetPathSet().resourcesPath + name;
        // A damaged archive is told by the archive itself; a missing one only here.
        if (!m_textManager->AddArchive(path) && !platform::FileExists(path) &&
            FirstReportOf("text archive " + path))
            WarningPrint("The text archive \"%s\" is missing: the interface shows text keys in place of its "
                         "texts.\n",
                         platform::ToNativePath(path).c_str());
    }

    m_lightningManager = std::make_unique<CLightningManager>();
    m_lightningManager->CreateForWorld(this);
    m_fogManager = std::make_unique<CVisFogManager>();
    m_fogManager->CreateForWorld(this);
    m_music = std::make_unique<CMusicSystem>();
    // The music asks for the state through this callback instead of being told of changes. It
    // captures this world, so the music system must not outlive it; Destroy resets it.
    m_music->SetCombatStateSource([this] { return m_musicState; });
    m_music->Create();

    m_weather.CreateBuffers();
    m_weather.SetWorld(this);
    m_bridges.Create();

    // Both branches write the flag, so a second Create after a change of settings does not keep
    // the old choice.
    if (GetSettings().shadowQuality >= 1)
        SetFlags(GetFlags() | kRenderShadows);
    else
        SetFlags(GetFlags() & ~kRenderShadows);

    // Takes entries for the spells that exist at this moment; ReleaseItemAndSpellRefs drops them.
    if (CSpellManager* spells = GetSpellManager()) {
        CInstantIterator it;
        for (CBaseObject* spell = it.First(spells); spell; spell = it.Next())
            m_itemAndSpellRefs.emplace_back(spell);
    }
    m_pickResults.reserve(400);
    m_nextClientKey = kFirstClientKey;
    m_zoneMode = 0;
    m_musicState = 0;
    m_grid.Resize(4, 4);
    m_grid2.Resize(4, 4);
    m_segmentCounter = 0;
    m_relightCountdown = 0;
    return 1;
}

// Create calls this too, so it must cope with a world that has no parts yet: pointers are tested
// before use. Holders let go first, then the base class, then the managers whose resources they
// used.
void CWorldClient::Destroy() {
    // Screens hold materials, textures and figures of the managers that go below.
    ReleaseInterfaceScreens();
    if (m_camera) m_camera->SetCarrier(nullptr);
    if (m_flyingNumbers) m_flyingNumbers->Clear();
    m_flyingNumbers.reset();
    m_sky.reset();
    m_flock.reset();
    ReleaseItemAndSpellRefs();
    m_exitMarkers.clear();
    // Prints hold textures of the texture manager, which goes below.
    ClearPrints();
    m_weather.Destroy();
    m_bridges.Destroy();
    m_grid.Clear();
    m_grid2.Clear();
    m_selection.clear();
    m_namedHumans.RemoveAll();
    m_objects.RemoveAll();
    m_tickList.clear();
    m_keyMap.clear();
    // The member is nulled before the release, so code that runs during it finds no local player.
    if (CPlayer* player = std::exchange(m_localPlayer, nullptr)) player->Release();
    m_playbackHost.Release();

    CBaseWorld::Destroy();

    m_lightningManager.reset();
    m_fogManager.reset();
    DeleteManager(m_particleManager);
    // The terrain was given the material and texture managers in Create, so it goes before both.
    DeleteHeld(m_terrain);
    DeleteManager(m_lightManager);
    DeleteManager(m_materialManager);
    DeleteManager(m_textureManager);
    m_music.reset();
    DeleteHeld(m_soundManager);
    DeleteHeld(m_textManager);
}

// The old camera is told while m_camera still holds it, since Assign may give up the last
// reference. Passing null just detaches.
void CWorldClient::SetCamera(CCamera* camera) {
    if (m_camera) m_camera->SetWorld(nullptr);
    m_camera.Assign(camera);
    if (camera) camera->SetWorld(this);
}

// Width and depth read 0 until a map is loaded, even though the terrain object exists from Create
// on.
bool CWorldClient::HasTerrain() {
    return m_terrain && m_terrain->IsLoaded();
}

float CWorldClient::GetTerrainWidth() {
    return HasTerrain() ? m_terrain->GetWidth() : 0;
}

float CWorldClient::GetTerrainDepth() {
    return HasTerrain() ? m_terrain->GetDepth() : 0;
}

namespace {

SCameraObject CameraViewOf(const CObject3D& object) {
    return {object.GetPosition(), object.m_boxCentre, object.m_boxHalfExtents,
            object.m_worldOrientation.GetAxisY()};
}

} // namespace

// On false, out is left untouched. The cast fails for an unknown key as well as for an instance
// that is not a CObject3D.
bool CWorldClient::FindCameraObject(int32_t key, SCameraObject& out) {
    CMapObjectManager* objects = GetMapObjectManager();
    const auto* object = objects ? dynamic_cast<const CObject3D*>(objects->FindInstant(key)) : nullptr;
    if (!object) return false;
    out = CameraViewOf(*object);
    return true;
}

// Appends to out without clearing it. The member m_cameraNear is a scratch list, kept between
// calls so that its memory is reused.
void CWorldClient::GetCameraObjectsNear(const CVector& point, float radius, std::vector<SCameraObject>& out) {
    m_cameraNear.clear();
    CollectObjectsNear(point, radius, m_cameraNear);
    for (const CObject3D* object : m_cameraNear) out.push_back(CameraViewOf(*object));
}

void CWorldClient::GetObjectsNear(const CVector& point, float radius, std::vector<CObject3D*>& out) {
    CollectObjectsNear(point, radius, out);
}

// Appends every object in the grid cells touched by the square around the point. There is no
// distance test, so results can lie beyond the radius and callers that need a circle must check
// for themselves.
void CWorldClient::GetObjectsInCells(const CVector& point, float radius, std::vector<CObject3D*>& out) {
    const uint32_t columns = m_grid.GetColumns();
    const uint32_t rows = m_grid.GetRows();
    // Written as a negated comparison so that a NaN radius is turned away too; radius < 0 would
    // let it through.
    if (!columns || !rows || !(radius >= 0)) return;
    // The square is clamped to the terrain, then to the grid.
    auto cell = [](float at, float limit, uint32_t count) {
        const float clamped = std::min(std::max(at, 0.0f), std::max(limit, 0.0f));
        const float index = std::floor(clamped / CClientObjectGrid::kCellSize);
        return static_cast<uint32_t>(std::min(index, static_cast<float>(count - 1)));
    };
    // Without a loaded terrain the grid's own extent is the limit.
    const float width =
        HasTerrain() ? GetTerrainWidth() - 1 : static_cast<float>(columns) * CClientObjectGrid::kCellSize;
    const float depth =
        HasTerrain() ? GetTerrainDepth() - 1 : static_cast<float>(rows) * CClientObjectGrid::kCellSize;
    const uint32_t column0 = cell(point.x - radius, width, columns),
                   column1 = cell(point.x + radius, width, columns);
    const uint32_t row0 = cell(point.y - radius, depth, rows), row1 = cell(point.y + radius, depth, rows);
    // Both ends are included, so a radius of 0 still visits the one cell that holds the point.
    for (uint32_t row = row0; row <= row1; ++row) {
        for (uint32_t column = column0; column <= column1; ++column) {
            const CClientObjectGrid::CCell* entries = m_grid.GetCell({column, row});
            if (!entries) continue;
            for (const CObjectRef& entry : *entries) out.push_back(static_cast<CObject3D*>(entry.Get()));
        }
    }
}

void CWorldClient::SetListener(const CVector& position, const CVector& facing) {
    if (m_soundManager) m_soundManager->SetListener(position, facing);
}

void CWorldClient::SetPathRecording(bool on) {
    SetFlags(on ? GetFlags() | kFlagRecordingPath : GetFlags() & ~kFlagRecordingPath);
}

void CWorldClient::LoadClientResources(CDXDirectDraw* display) {
    // Textures load through the display's 3D device; without one given, the renderer's.
    CDXDirect3DDevice* device = dynamic_cast<CDXDirect3DDevice*>(display);
    // A null display ends up here as well, because casting a null pointer gives null.
    if (!device && GetVisualizator()) device = GetVisualizator()->GetDevice();
    if (m_textureManager && device) m_textureManager->SetDevice(device);
    CreateSky();
    m_flyingNumbers = std::make_unique<CFlyingHitPoints>();
    if (CTexture* numbers =
            m_textureManager ? m_textureManager->GetTexture(kNumbersTextureKind, "numbers") : nullptr) {
        m_flyingNumbers->SetTexture(numbers);
        // The texture is handed over before it is loaded, and a failed load is only warned about:
        // the rest of the resources still load.
        if (!m_textureManager->LoadTexture(numbers))
            WarningPrint("Can't load the texture \"numbers\": the hit numbers are not drawn\n");
        numbers->SetFlags(numbers->GetFlags() | CTexture::kFlagFlyingNumbers);
    }
    SetModelLoader(new CModelLoader(device, GetSettings().resourcesPath));
    if (m_soundManager) {
        std::vector<std::string> files;
        m_soundManager->ListSampleFiles(files, "*.wav");
        GetUnitDatabase().CountSoundFiles(std::move(files));
    }
}

// Runs once per world. If the figure manager, the instance or the figure file is lacking, m_sky
// remains as an object that was given no figure, and later calls return at once.
void CWorldClient::CreateSky() {
    if (m_sky) return;
    m_sky = std::make_unique<CSky>();
    CFigureManager* figures = GetFigureManager();
    if (!figures) return;
    auto* sky = static_cast<CFigureObject*>(figures->NewInstant(CFigureManager::kSky, kSkyKey));
    if (!sky) return;
    // Held for the length of this method; the Release at the end balances it whether the figure
    // loaded or not.
    sky->AddRef();
    if (figures->LoadFigure(sky, "nask0sky.fig")) {
        sky->SetFlags(sky->GetFlags() | 0x10);
        CMaterial* material =
            m_materialManager ? m_materialManager->CreateMaterial(kSkyMaterialKind) : nullptr;
        m_sky->Set(static_cast<CSkyObject*>(sky), material);
    }
    sky->Release();
}

// Fills one colour per hour in each of the three tables. Hours named in the file are taken as
// given, and the gap between two of them is blended in a straight line. Blending only runs
// forward, so the keys need to stand in ascending order of hour. Hours after the last key keep
// what they held, and those before the first are blended from slot 0.
void CWorldClient::LoadLightTables(const std::string& fileName) {
    static constexpr std::array<const char*, 3> kSections{"sunlight", "ambient", "sky"};
    CIniFile file(GetPathSet().workPath + "config\\" + fileName);
    for (size_t table = 0; table < kSections.size(); ++table) {
        CStringArray keys;
        file.GetEntries(kSections[table], keys);
        CLightTable& colors = m_lightTables[table];
        size_t previous = 0;
        for (const std::string& key : keys) {
            // The hour is the number formed by the fifth and sixth characters of the key.
            if (key.size() < 5) continue;
            // A key of exactly five characters leaves one digit to read, since substr stops at the
            // end of the string.
            const int32_t hour = ParseLeadingInt(std::string_view(key).substr(4, 2));
            if (hour < 0 || hour > 23) continue;
            std::vector<int32_t> rgb;
            file.GetIntArray(kSections[table], key, rgb);
            // Missing components become 0 and surplus ones are cut, so the three reads below stay
            // in range.
            rgb.resize(3, 0);
            const size_t h = static_cast<size_t>(hour);
            colors[h] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f};
            // Neighbouring hours leave no gap to fill. With keys for 6 and 10, hours 7, 8 and 9
            // get t = 0.25, 0.5 and 0.75, so a red of 0.2 rising to 0.6 passes through 0.3, 0.4
            // and 0.5.
            if (h > previous + 1) {
                const CLightColor from = colors[previous];
                const CLightColor& to = colors[h];
                for (size_t i = previous + 1; i < h; ++i) {
                    const float t = static_cast<float>(i - previous) / static_cast<float>(h - previous);
                    colors[i] = {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                                 from.b + (to.b - from.b) * t, 1.0f};
                }
            }
            previous = h;
        }
    }
}

// Appends to the references already held and does not clear them first. A manager that does not
// exist is skipped.
void CWorldClient::AddItemAndSpellRefs() {
    for (CBaseManager* manager :
         {static_cast<CBaseManager*>(GetItemManager()), static_cast<CBaseManager*>(GetSpellManager())}) {
        if (!manager) continue;
        CInstantIterator it;
        for (CBaseObject* object = it.First(manager); object; object = it.Next())
            m_itemAndSpellRefs.emplace_back(object);
    }
}

// The references go first, so that DestroyAll does not meet objects still held by this list.
void CWorldClient::ReleaseItemAndSpellRefs() {
    m_itemAndSpellRefs.clear();
    if (CItemManager* items = GetItemManager()) items->DestroyAll();
    if (CSpellManager* spells = GetSpellManager()) spells->DestroyAll();
}

// Points off the map read the height at its edge: with a width of 257, x = 300 becomes 256 and x =
// -5 becomes 0. The form of the test also sends NaN to 0. Without a terrain the height is 0.
float CWorldClient::GetGroundHeight(float x, float y) {
    if (!m_terrain) return 0;
    const float maxX = m_terrain->GetWidth() - 1;
    const float maxY = m_terrain->GetDepth() - 1;
    x = x > 0 ? std::min(x, maxX) : 0;
    y = y > 0 ? std::min(y, maxY) : 0;
    return m_terrain->GetHeight(x, y, 0);
}

// Ground plus the depth reported for the point, which equals the ground height where the depth is
// 0.
float CWorldClient::GetSurfaceHeight(float x, float y) {
    if (!m_terrain) return 0;
    float ground = 0;
    float depth = 0;
    m_terrain->GetHeightAndDepth(x, y, ground, depth);
    return ground + depth;
}

// Returns 0 before any setting is applied when there is no terrain or the map does not load.
// Otherwise the flags that came with the map are narrowed by the settings and written back in one
// go.
int CWorldClient::LoadTerrain(const std::string& archivePath, const char* regionName, bool cave) {
    if (!m_terrain || !m_terrain->LoadMap(archivePath.c_str(), regionName, cave)) return 0;
    uint32_t flags = m_terrain->GetTerrainFlags();
    if (GetSettings().waterWaves == 0) flags &= ~CTerrain::kFlagWaterWaves;
    // Comes after the settings test on purpose: caves have waves even when the player has turned
    // them off.
    if (cave) flags |= CTerrain::kFlagWaterWaves;
    if (GetSettings().selfShadowing == 0) flags &= ~CTerrain::kFlagSunShadows;
    m_terrain->SetTerrainFlags(flags);
    // The setting is scaled down: 660 gives a period of 10.
    m_terrain->SetRelightPeriod(GetSettings().terrainLightingFrequency / 66);
    m_terrain->SetLodDistances(GetSettings().lod1, GetSettings().lod2);
    // A setting of 0 means no override and leaves the wave strength as it is.
    if (GetSettings().defaultWindForce != 0) m_terrain->SetWaveStrength(GetSettings().defaultWindForce);
    m_terrain->SetAmbientWorld(this);
    return 1;
}

// The plain ground height is handed to the bridges, which give the final answer for the point.
float CWorldClient::GetGroundHeightWithBridges(float x, float y) {
    return m_bridges.GetSurfaceHeight({x, y, 0}, GetGroundHeight(x, y));
}

float CWorldClient::GetSurfaceHeightWithBridges(float x, float y) {
    return m_bridges.GetSurfaceHeight({x, y, 0}, GetSurfaceHeight(x, y));
}

// Objects that are not a CObject3D, null included, are passed over silently.
void CWorldClient::MoveInGrid(CBaseObject* object, const CVector& position) {
    if (auto* positioned = dynamic_cast<CObject3D*>(object)) m_grid.Move(positioned, position);
}

void CWorldClient::MoveInGrid2(CBaseObject* object, const CVector& position) {
    if (auto* positioned = dynamic_cast<CObject3D*>(object)) m_grid2.Move(positioned, position);
}

void CWorldClient::SetWind(const CVector& direction, float force) {
    CBaseWorld::SetWind(direction, force);
    if (m_terrain) m_terrain->SetWind(direction, force);
    m_weather.SetWind(direction, force);
}

// Made on first use and then kept. The world owns it, so the returned pointer holds until Destroy;
// ClearEffects resets the flock but does not delete it.
CEffectMoshka* CWorldClient::MakeFlock() {
    if (!m_flock) {
        m_flock = std::make_unique<CEffectMoshka>();
        m_flock->SetClientWorld(this);
        m_flock->Create();
    }
    return m_flock.get();
}

// Walks the whole list. The key map cannot stand in for it, because AddObject enters only objects
// that need a segment there.
CMapObject* CWorldClient::FindRegistered(int32_t key) const {
    for (const CObjectRef& entry : m_objects) {
        if (entry->GetKey() == key) return static_cast<CMapObject*>(entry.Get());
    }
    return nullptr;
}

// Decks are filed under the object's key, which is how RemoveObject and UpdateBridges take them
// away again. Classes other than buildings and levers add none.
void CWorldClient::AddDecks(CMapObject* object) {
    const int classId = object->GetClassId();
    if (classId != kBuildingClassId && classId != kLeverClassId) return;
    for (const CPartBox& part : object->GetPartBounds()) {
        if (part.flags & CPartBox::kWalkableDeck)
            m_bridges.AddPartDecks(object->GetKey(), part, object->GetPosition(), object->m_worldOrientation);
    }
}

// Returns 1 for a duplicate key as well; the object registered first stays in place and nothing
// else changes.
int CWorldClient::AddObject(CMapObject* object) {
    const int32_t key = object->GetKey();
    if (FindRegistered(key)) {
        // A second announcement of a key: the new object goes back to its manager.
        object->AddRef();
        object->Release();
        return 1;
    }
    // The map keeps the position that insert returns, so an entry of the tick list can be reached
    // by key without a walk. The key is looked up first because the insert runs before emplace
    // could refuse a duplicate.
    if (!m_keyMap.contains(key) && object->NeedsSegment())
        m_keyMap.emplace(key, m_tickList.insert(m_tickList.end(), object));
    AddDecks(object);
    if (object->GetClassId() == CUnit::kClassId && m_localPlayer && m_localPlayer->GetScreenMode() == 1) {
        auto* unit = static_cast<CUnit*>(object);
        // Units that arrive while the segment counter is still at the 0 set by Create do not fade
        // in; neither do units with a party.
        if (!unit->HasParty() && m_segmentCounter > 0) unit->RestartFadeIn();
    }
    m_objects.AddTail(object);
    m_grid.Enter(object);
    if (object->GetCreationKey() == kHumanCreationKey && IsNameObjectKey(key)) m_namedHumans.AddTail(object);
    return 1;
}

// Decks and tick entry are dropped by key alone, even if the object is not in the list. The steps
// after the search need the object itself.
void CWorldClient::RemoveObject(int32_t key) {
    m_bridges.RemoveDecks(key);
    RemoveFromTickList(key);
    auto entry = std::find_if(m_objects.begin(), m_objects.end(),
                              [key](const CObjectRef& ref) { return ref->GetKey() == key; });
    if (entry == m_objects.end()) return;
    auto* object = static_cast<CMapObject*>(entry->Get());
    // The same test as in AddObject, so that whatever entered the named humans also leaves them.
    if (object->GetCreationKey() == kHumanCreationKey && IsNameObjectKey(key)) {
        m_namedHumans.Remove(object);
        if (m_localPlayer && m_localPlayer->GetScreenMode() == kConversationScreenMode)
            if (auto* unit = dynamic_cast<CUnit*>(object))
                if (auto* part = dynamic_cast<CUnitClientSpecific*>(unit->GetUnitPart()))
                    part->NotifyLeaving();
    }
    m_grid.RemoveFromCell(object);
    // The list's entry goes last: it may hold the final reference, and the object is used up to
    // here.
    m_objects.FreeNode(entry);
}

void CWorldClient::RemoveObjects(std::span<CBaseObject* const> objects) {
    for (CBaseObject* object : objects) {
        if (object) RemoveObject(object->GetKey());
    }
}

// Empties the world for a new connection or map. Grids, decks and lists let go before the objects'
// own list does.
void CWorldClient::ClearObjects() {
    m_grid2.Clear();
    m_grid.Clear();
    m_bridges.RemoveAll();
    m_tickList.clear();
    m_keyMap.clear();
    m_selection.clear();
    m_namedHumans.RemoveAll();
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        // Objects with a key of 0 or below stay registered. FreeNode returns the following
        // position, which keeps the walk valid while entries vanish.
        if ((*it)->GetKey() >= 1)
            it = m_objects.FreeNode(it);
        else
            ++it;
    }
    if (m_localPlayer) m_localPlayer->Clear();
    // The pools are freed at the end, once the lists above and the player have let go of their
    // objects.
    if (CBaseObject* loader = GetModelLoader()) loader->ReleaseLinks();
    if (CFigureManager* figures = GetFigureManager()) figures->FreePools();
    if (CMapObjectManager* objects = GetMapObjectManager()) objects->FreePools();
    if (CBaseManager* specific = GetSpecificManager()) specific->FreePools();
}

void CWorldClient::ClearEffects() {
    m_exitMarkers.clear();
    m_grid2.Clear();
    // Every effect gives up its creation reference once. The manager's own hold is the
    // count of 0 (the client protocol's reference sits in the player's table, emptied with
    // the objects), so effects nobody else holds go back to their pools now, and one that
    // a holder still counts stays whole until its last release returns it.
    if (CEffectManager* effects = GetEffectManager()) effects->ReleaseUnreferenced();
    if (m_flock) m_flock->Reset();
}

// The old decks are removed first, or each update would add a second set under the same key. An
// object that is not registered is ignored, as AddObject adds its decks when it arrives.
void CWorldClient::UpdateBridges(CMapObject* object) {
    if (!object || !FindRegistered(object->GetKey())) return;
    m_bridges.RemoveDecks(object->GetKey());
    AddDecks(object);
}

// Numbers for a key without a unit on this client are dropped.
void CWorldClient::AddFlyingNumber(int32_t key, int32_t value, int32_t kind) {
    if (m_flyingNumbers && GetUnit(key)) m_flyingNumbers->Add(key, value, kind);
}

void CWorldClient::RequestPause(bool paused) {
    if (CPlayerClient* half = GetPlayerClient()) half->SendPause(paused);
}

// The stream is read even without a terrain, so that whatever follows in it is still found at the
// right place; just the values go unused. The captured pointer serves for this call.
bool CWorldClient::ReadValueFades(CStream& stream) {
    CTerrain* terrain = m_terrain.get();
    return GetValueFader().ReadAndApply(stream, [terrain](int32_t key, float value) {
        if (terrain) terrain->SetMaterialLevel(key, value);
    });
}

// Null without a local player, without a half, or when the half is of another class, so callers
// need one test.
CPlayerClient* CWorldClient::GetPlayerClient() const {
    return m_localPlayer ? dynamic_cast<CPlayerClient*>(m_localPlayer->GetHalf()) : nullptr;
}

// Objects and effects of the previous session go before the connection is swapped. A null pipe
// leaves the player disconnected in an empty world. Without a local player the pipe is not taken
// up, so callers avoid making one then.
void CWorldClient::AttachPipe(CNetPipe* pipe) {
    ClearObjects();
    ClearEffects();
    if (!m_localPlayer) return;
    m_localPlayer->SetConnection(nullptr);
    m_localPlayer->SetConnection(pipe);
}

void CWorldClient::AttachConnection(CLocalNetHost* serverHost) {
    ReleaseLinkHost();
    // Without a local player nobody would read the client end, and the server would
    // still accept the pending end as a player.
    AttachPipe(m_localPlayer ? CLocalNetHost::CreatePipePair(serverHost) : nullptr);
}

void CWorldClient::AttachPlayback(std::string_view fileName) {
    if (!m_localPlayer) return AttachPipe(nullptr);
    // AttachPipe would drop the old connection too, but its argument is built before it runs; this
    // way the old one is gone before the playback pipe is made.
    m_localPlayer->SetConnection(nullptr);
    AttachPipe(CreatePlaybackPipe(fileName));
}

bool CWorldClient::AttachNetwork() {
    CGameClientLink* link = GetGameClientLink();
    // A failure here leaves the current world and connection as they were.
    if (!link || link->IsDead() || link->GetPeers().empty()) return false;
    CreateLinkHost();
    // The first peer of the link is taken as the server.
    AttachPipe(m_localPlayer ? GetLinkHost()->ConnectToPeer(link->GetPeers().front().Get()) : nullptr);
    return true;
}

void CWorldClient::AcceptLinkPeers() {
    if (CLinkNetHost* host = GetLinkHost()) host->AcceptPeers(GetGameClientLink());
}

void CWorldClient::CloseConnection() {
    if (m_localPlayer) m_localPlayer->CloseConnection();
}

// A dead pipe is reported as null, so callers need not tell a missing connection from a dead one.
CNetPipe* CWorldClient::GetLivePipe() const {
    CNetPipe* pipe = m_localPlayer ? m_localPlayer->GetConnection() : nullptr;
    return pipe && !pipe->IsDead() ? pipe : nullptr;
}

// Not a passive question: the hosts are pumped and waiting peers accepted first, so that messages
// still on their way through them are counted.
bool CWorldClient::HasServerData() {
    if (CLocalNetHost* host = GetLocalHost()) host->Pump();
    if (m_playbackHost) m_playbackHost->Pump();
    AcceptLinkPeers();
    CNetPipe* pipe = GetLivePipe();
    return pipe && pipe->HasMessage();
}

// Goes through the same pumping as HasServerData; without a live pipe the count is 0.
int CWorldClient::CountServerMessages() {
    if (CLocalNetHost* host = GetLocalHost()) host->Pump();
    if (m_playbackHost) m_playbackHost->Pump();
    AcceptLinkPeers();
    CNetPipe* pipe = GetLivePipe();
    return pipe ? pipe->MessageCount() : 0;
}

bool CWorldClient::IsLoggedIn() const {
    const CPlayerClient* half = GetPlayerClient();
    return half && half->IsLoggedIn();
}

// Without a player or its half there is no session to lose, so the answer is false. Once there is
// a half, a missing, dead or unconnected pipe counts as lost.
bool CWorldClient::IsConnectionLost() const {
    if (!m_localPlayer || !m_localPlayer->GetHalf()) return false;
    CNetPipe* pipe = m_localPlayer->GetConnection();
    return !pipe || pipe->IsDead() || !pipe->IsConnected();
}
