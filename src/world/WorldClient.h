#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/RefCounting.h"
#include "effects/EffectManager.h"
#include "effects/Prints.h"
#include "render/RenderManagers.h"
#include "render/ShadowProjector.h"
#include "render/Sky.h"
#include "render/ZoneExit.h"
#include "world/BaseWorld.h"
#include "world/BridgeManager.h"
#include "world/ClientGrid.h"
#include "world/DrawOrder.h"
#include "world/FogOfWar.h"

class CTextManager;

class CCamera;
class CDXDirectDraw;
class CClientSpecificManager;
class CEffectMoshka;
struct CUnitLookRecord;
class CFlyingHitPoints;
class CLightningManager;
class CMapObject;
class CMusicSystem;
class CSky;
class CSoundManager;
class CTerrain;
class CVisFogManager;
class CPlayer;
class CPlayerClient;
class CStream;
class CUnit;
class CWorldServer;
class CHeroRecord;

// What the renderer's shadow texturing asks for: the collector set up with the
// shadow's square and direction, where the caster stands, and whether decks count.
struct CShadowRequest {
    CShadowProjector* projector = nullptr;
    SPositionBlock corners;
    CVector caster;
    bool includeBridges = false;
};

// An RGBA colour of the day/night light tables.
struct CLightColor {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const CLightColor&) const = default;
};
using CLightTable = std::array<CLightColor, 24>;

// The presentation copy of the game world: the objects the server announced, the
// managers drawing, sound and the interface need, the grids, the bridge decks, the
// sky, the weather and the day/night light tables.
class CWorldClient : public CBaseWorld, public ICameraWorld {
public:
    static constexpr int32_t kFirstClientKey = -100000;
    static constexpr uint32_t kRenderStatic = 0x40;
    static constexpr uint32_t kRenderUnits = 0x80;
    static constexpr uint32_t kRenderTerrain = 0x100;
    static constexpr uint32_t kRenderShadows = 0x200;
    static constexpr uint32_t kRenderEffects = 0x400;
    static constexpr uint32_t kRenderSky = 0x1000;
    static constexpr uint32_t kRenderFlyingNumbers = 0x2000;
    static constexpr uint32_t kRenderWireframe = 0x8000;
    // The transform-library stack that keeps the last frame's view for picking.
    static constexpr size_t kViewStack = 3;
    static constexpr int kTreeClassId = 82;
    static constexpr int32_t kHumanCreationKey = 50;
    // The screen mode of the party's base, where persons talk.
    static constexpr int32_t kConversationScreenMode = 3;
    static constexpr int kBuildingClassId = 84;
    static constexpr int kLeverClassId = 93;

    CWorldClient();
    ~CWorldClient() override;

    int Create() override;
    void Destroy() override;
    // One client tick: managers, the server's messages, the objects and effects,
    // the prints and the texture cache. 0 after a server message failed to parse
    // (the connection is then closed), else 1.
    int Segment() override;
    const char* GetClassName() const override { return "CWorldClient"; }
    int GetClassId() const override { return 7; }

    const char* GetTexturesPath() override { return m_texturesPath.c_str(); }
    float GetGroundHeight(float x, float y) override;
    float GetSurfaceHeight(float x, float y) override;
    float GetGroundHeightWithBridges(float x, float y) override;
    float GetSurfaceHeightWithBridges(float x, float y) override;
    CMaterialManager* GetMaterialManager() override { return m_materialManager.get(); }
    CTextureManager* GetTextureManager() override { return m_textureManager.get(); }
    CLightManager* GetLightManager() override { return m_lightManager.get(); }
    CParticleManager* GetParticleManager() override { return m_particleManager.get(); }
    void MoveInGrid(CBaseObject* object, const CVector& position) override;
    virtual void MoveInGrid2(CBaseObject* object, const CVector& position);
    void SetWind(const CVector& direction, float force) override;

    // What the camera reads of the world.
    static constexpr uint32_t kFlagRecordingPath = 0x10;
    bool HasTerrain() override;
    float GetTerrainWidth() override;
    float GetTerrainDepth() override;
    [[nodiscard]] bool FindCameraObject(int32_t key, SCameraObject& out) override;
    void GetCameraObjectsNear(const CVector& point, float radius, std::vector<SCameraObject>& out) override;
    // The objects of the grid cells overlapping the square of half size radius around the point.
    void GetObjectsNear(const CVector& point, float radius, std::vector<CObject3D*>& out);
    void SetListener(const CVector& position, const CVector& facing) override;
    void SetPathRecording(bool on) override;

    // Gives the camera this world to sample, follow objects in and report the listener to.
    void SetCamera(CCamera* camera);
    CCamera* GetCamera() const { return m_camera.Get(); }
    // Sets up the textures' device, the sky, the flying numbers and their texture, the
    // model loader, and counts the unit sound files.
    void LoadClientResources(CDXDirectDraw* display);
    // Loads the zone's ground from its map archive and applies the water-wave and
    // self-shadowing settings to the terrain's flags; 0 when the map does not load.
    [[nodiscard]] int LoadTerrain(const std::string& archivePath, const char* regionName, bool cave);
    void LoadLightTables(const std::string& fileName);
    void CreateSky();
    void AddItemAndSpellRefs();
    void ReleaseItemAndSpellRefs();
    // A key for an object the client makes by itself: −100000 and downwards.
    int32_t TakeClientKey() { return m_nextClientKey--; }

    // Zone loading (the server's zone message) and the ground prints.
    [[nodiscard]] int LoadZone(CStream& stream);
    // The server world of this process, which loads the zone's files ahead and
    // gives its static objects. Not held.
    void SetServerWorld(CWorldServer* server) { m_serverWorld = server; }
    // Zone messages are treated as a network host's (a zone that does not load
    // ends the connection, not the program) also outside a network game.
    void SetZoneNamesFromNetwork(bool network) { m_zoneNamesFromNetwork = network; }
    // The next zone load leaves the camera's free view and aims it at the zone's middle.
    void FocusCameraOnNextZone() { m_focusZoneCentre = true; }
    CWorldServer* GetServerWorld() const { return m_serverWorld; }
    const std::vector<CZoneExit>& GetExits() const { return m_exits; }
    void SetExits(std::vector<CZoneExit> exits) { m_exits = std::move(exits); }
    // A blood stain growing from the start to the final half size; the high half of
    // the tile code is the stain's kind.
    void AddBloodPrint(const CVector& at, float startHalfSize, float finalHalfSize, uint32_t tileCode,
                       uint8_t noPickup);
    // A footprint of a foot of the given width and length, coloured by the stain kind
    // of the trail (-1 none) or of a stain under the step. Answers the kind of the
    // stain stepped into, or -1 (also while footprints are off).
    int32_t AddFootPrint(float x, float y, float width, float length, float angle, uint32_t tileCode,
                         float stepValue, bool shown, int32_t trailKind);
    void AddFirePrint(const CPrintRequest& request);
    // The first footprint within the distance of the point, or null.
    [[nodiscard]] CFootPrint* FindFootPrintNear(const CVector& point, float distance);
    using CBloodPrints = std::list<std::unique_ptr<CBloodPrint>>;
    using CFootPrints = std::list<std::unique_ptr<CFootPrint>>;
    using CFirePrints = std::list<std::unique_ptr<CFirePrint>>;
    const CBloodPrints& GetBloodPrints() const { return m_bloodPrints; }
    const CFootPrints& GetFootPrints() const { return m_footPrints; }
    const CFirePrints& GetFirePrints() const { return m_firePrints; }
    const std::vector<std::string>& GetPreloadedSkins() const { return m_preloadedSkins; }

    // Services: exits, quest marks, the flock, party units, item and spell sets.
    [[nodiscard]] bool FindExitAt(const CVector& point, int32_t* index) const;
    CVector GetExitCentre(int32_t index) const;
    // Whether every listed unit that still stands (status bit clear) is in the exit.
    bool AreUnitsInExit(std::span<const int32_t> keys, int32_t exit, std::vector<int32_t>& inside);
    void BuildExitMarkers();
    void UpdateExitMarkers();
    // Drawing: one frame of the world, its light step and its object pass.
    void Draw();
    void UpdateDayLight();
    void DrawObjects();
    // Collects one list's objects into the buckets; the number of relight candidates.
    int DrawCellObjects(const std::list<CObjectRef>& list, const CMatrix4& view, float time, uint32_t ms,
                        bool deferral, bool named);
    // The renderer's shadow texturing asks for the triangles a shadow falls on.
    void CollectShadowReceivers(CShadowRequest& request);
    // The mesh of a convex polygon (its four corners, lane 3 the texture origin, lanes
    // 2 and 0 its u and v ends) projected along the direction, from the start point on,
    // onto the terrain and the decks under it: texture coordinates run 0..1 across it,
    // from lane 3 to the opposite corner, lane 1. Answers the number of triangles.
    size_t ProjectPolygon(const CVector& direction, const CVector& start, const SPositionBlock& corners,
                          CAlignedArray<SPositionBlock>& positions,
                          CAlignedArray<CShadowProjector::STexCoord>& texCoords,
                          CAlignedArray<uint16_t>& indices);
    // Drops the shadow lists' entries whose objects no longer cast a shadow.
    void DropDisabledShadows();
    void ShowStatistics(uint32_t row);
    void HideStatistics(uint32_t row);
    int ToggleWireframe();
    // The drawn-effect table: an id for a new entry (-1 when none is free).
    int32_t AllocateDrawnEffectId();
    void RegisterDrawnEffect(int32_t id, CObject3D* object);
    void RemoveDrawnEffect(int32_t id);
    size_t GetDrawnEffectCount() const { return m_drawnEffects.size(); }
    // The hour the terrain was relit last (-1 after a zone load or a new day).
    float GetLastRelitHour() const { return m_lastRelitHour; }
    void SetLastRelitHour(float hour) { m_lastRelitHour = hour; }
    const CLightColor& GetSunlight() const { return m_sunlight; }
    const CLightColor& GetAmbient() const { return m_ambient; }
    const CLightColor& GetSkyColour() const { return m_skyColour; }
    const CVector& GetLightDirection() const { return m_lightDirection; }
    float GetFogStart() const { return m_fogStart; }
    // The objects the last object pass scheduled for relighting.
    size_t GetScheduledRelights() const { return m_scheduledRelights; }
    // The steps of the last Draw in order (the parts with no drawing of their own
    // yet are only noted), and the planar-shadow matrix of the last object pass.
    const std::vector<const char*>& GetDrawLog() const { return m_drawLog; }
    const CMatrix4& GetShadowMatrix() const { return m_shadowMatrix; }
    // The elevation of the light (degrees) and the fog start at an hour, open air.
    static float LightElevation(float hour);
    static float FogStart(float hour, float night, float day);

    // Picking and selection, on the last drawn frame's rectangles.
    CMapObject* PickObjectAt(int32_t x, int32_t y);
    CMapObject* PickObjectCoarse(int32_t x, int32_t y);
    CMapObject* PickObject(int32_t x, int32_t y);
    CMapObject* PickNext();
    CUnit* PickUnitAt(int32_t x, int32_t y);
    CUnit* PickUnitCoarse(int32_t x, int32_t y);
    CUnit* PickUnit(int32_t x, int32_t y);
    CUnit* PickNextUnit();
    void SelectObject(CMapObject* object);
    void SelectObject(int32_t key);
    void DeselectObject(CMapObject* object);
    void DeselectObject(int32_t key);
    // The objects whose drawn body parts meet the screen rectangle (frame selection).
    void CollectObjectsInRect(const platform::SRect& rect, std::vector<CMapObject*>& out);
    // Where the screen point meets the ground, decks included; the origin without a view.
    CVector ScreenToGround(float x, float y);
    // The same on the bare terrain.
    CVector ScreenToTerrain(float x, float y);
    const std::vector<CPickRecord>& GetPickList() const { return m_pickList; }
    std::vector<CPickRecord>& EditPickList() { return m_pickList; }
    void ApplyBriefingVariable(std::string_view name, float value);
    void RefreshQuestMarks();
    void StartFlock();
    // Reads the zone message's unit looks and makes their skins and figures ahead of
    // the units.
    void PreloadUnitLooks(CStream& stream);
    // Opens the fog of war around the point for the local player (a hero's sight).
    void RevealFog(const CVector& position, float radius);
    const CFogOfWar& GetFogOfWar() const { return m_fogOfWar; }
    // Display units of the party's heroes (camp and party screens); the number made.
    [[nodiscard]] int CreatePartyUnits(std::span<CHeroRecord* const> heroes, bool wearAll);
    void LoadItemsAndSpells(CStream& stream);
    [[nodiscard]] bool ReadManagerRecords(CStream& stream);
    void CollectObjectsNear(const CVector& point, float radius, std::vector<CObject3D*>& out);
    void LoadObjectTextures();
    bool AddToTickList(CMapObject* object);
    void RemoveFromTickList(int32_t key);
    void NotifyUnitParts(int32_t value);
    int32_t GetAckSoundMask(const CUnit& unit);
    // The nearest unit of the last side status that stands and is hostile to the unit's side.
    [[nodiscard]] CUnit* FindNearestEnemyUnit(const CUnit& unit);
    // Moves the camera's target to the point's x and y, keeping its height.
    void FocusCamera(const CVector& point);
    int32_t GetMusicState() const { return m_musicState; }
    void SetMusicState(int32_t state) { m_musicState = state; }
    uint32_t GetScriptValue() const { return m_scriptValue; }
    void SetScriptValue(uint32_t value) { m_scriptValue = value; }

    // Object registry.
    int AddObject(CMapObject* object);
    void RemoveObject(int32_t key);
    void RemoveObjects(std::span<CBaseObject* const> objects);
    void ClearObjects();
    void ClearEffects();
    void UpdateBridges(CMapObject* object);
    [[nodiscard]] CMapObject* FindRegistered(int32_t key) const;
    // Keys of objects the client makes for itself (missile figures, the flock), counting down.
    int32_t NextLocalKey() { return m_nextLocalKey--; }
    bool IsInTickList(int32_t key) const { return m_keyMap.contains(key); }
    size_t GetObjectCount() const { return m_objects.GetCount(); }
    const std::list<CMapObject*>& GetTickList() const { return m_tickList; }
    const CObjectRefList& GetNamedHumans() const { return m_namedHumans; }
    void SetPaused(bool paused) { m_paused = paused; }
    // Asks the server to pause or resume through the local player's protocol half.
    void RequestPause(bool paused);
    // Reads the server's value fades and applies their values to the terrain's
    // material levels; false when the stream is malformed.
    [[nodiscard]] bool ReadValueFades(CStream& stream);
    void AddFlyingNumber(int32_t key, int32_t value, int32_t kind);

    // Server connection.
    void AttachConnection(CLocalNetHost* serverHost);
    void AttachPlayback(std::string_view fileName);
    // Over the game client link's server peer; false, changing nothing, without one.
    bool AttachNetwork();
    void CloseConnection();
    bool HasServerData();
    int CountServerMessages();
    bool IsLoggedIn() const;
    bool IsConnectionLost() const;
    CPlayer* GetLocalPlayer() const { return m_localPlayer; }
    CPlayerClient* GetPlayerClient() const;

    CClientObjectGrid& GetGrid() { return m_grid; }
    CClientObjectGrid& GetGrid2() { return m_grid2; }
    CBridgeManager& GetBridges() { return m_bridges; }
    CTerrain* GetTerrain() const { return m_terrain.get(); }
    CWeather& GetWeather() { return m_weather; }
    CSky* GetSky() const { return m_sky.get(); }
    CFlyingHitPoints* GetFlyingNumbers() const { return m_flyingNumbers.get(); }
    CSoundManager* GetSoundManager() const { return m_soundManager.get(); }
    CTextManager* GetTextManager() const { return m_textManager.get(); }
    // How far the client is into its next tick (0..1), stored by the main loop for
    // the drawing's interpolation.
    void SetTickFraction(float fraction) { m_tickFraction = fraction; }
    float GetTickFraction() const { return m_tickFraction; }
    float GetFrameNumber() const override { return static_cast<float>(GetTickCounter()) + m_tickFraction; }
    CMusicSystem* GetMusic() const { return m_music.get(); }
    CLightningManager* GetLightningManager() const { return m_lightningManager.get(); }
    CVisFogManager* GetFogManager() const { return m_fogManager.get(); }
    CEffectMoshka* GetFlock() const { return m_flock.get(); }
    CEffectMoshka* MakeFlock();
    std::vector<CObjectRef>& GetExitMarkers() { return m_exitMarkers; }
    std::vector<int32_t>& GetSelection() { return m_selection; }
    const std::string& GetOstrelName() const { return m_ostrelName; }
    const CLightTable& GetLightTable(int table) const { return m_lightTables[static_cast<size_t>(table)]; }
    int32_t GetSegmentCounter() const { return m_segmentCounter; }
    void SetSegmentCounter(int32_t count) { m_segmentCounter = count; }
    uint32_t GetStatisticsFlags() const { return m_statisticsFlags; }
    int32_t GetZoneMode() const { return m_zoneMode; }
    size_t GetPickCapacity() const { return m_pickResults.capacity(); }

private:
    // Lets the link host pump the game client link's drivers.
    void AcceptLinkPeers();
    enum EBucket : size_t {
        kBucketUnits,
        kBucketTrees,
        kBucketBuildings,
        kBucketLevers,
        kBucketOther,
        kBucketCount
    };
    static EBucket BucketOf(int classId);
    using CBucket = std::vector<CMapObject*>;
    void EmptyBuckets();
    int CollectForDrawing(CMapObject* object, const CMatrix4& view, float time, uint32_t ms, bool deferral,
                          bool named);
    void ScheduleRelights(int candidates);
    void DrawBucket(CBucket& bucket, bool withRects);
    void DrawShadowList(CBucket& list);
    void DrawPrints();
    void DrawSelectionMarkers();
    void Flush();
    void NoteDrawStep(const char* step);
    // The first object of the pick results from the cursor on, skipping gone keys.
    CMapObject* CurrentPick();
    CMapObject* Pick(int32_t x, int32_t y, bool precise);
    CUnit* UnitFromCurrentPick();
    template <class Ground> CVector ScreenToSurface(float x, float y, Ground ground);

    void AddDecks(CMapObject* object);
    // Every object of the grid cells that the square point ± radius touches.
    void GetObjectsInCells(const CVector& point, float radius, std::vector<CObject3D*>& out);
    // The server world's prebuilt creation records of the zone's static objects,
    // read through the protocol half as if the server had sent them.
    void LoadStaticObjects();
    // The model instances of a zone look, made ahead with every figure its units show.
    void PreloadLookFigures(const CUnitLookRecord& look);
    void ClearPrints();
    void AgePrints();
    // The terrain surface and border fade under a new print.
    int32_t GetPrintSurface(float x, float y);
    uint8_t GetPrintBorderAlpha(float x, float y) const;
    void RelightBloodPrints();
    CWorldServer* m_serverWorld = nullptr;
    bool m_zoneNamesFromNetwork = false;
    bool m_focusZoneCentre = false;
    std::vector<CZoneExit> m_exits;
    CBloodPrints m_bloodPrints;
    CFootPrints m_footPrints;
    CFirePrints m_firePrints;
    uint32_t m_scriptValue = 0;
    float m_lastRelitHour = -1;
    CLightColor m_sunlight;
    CLightColor m_ambient;
    CLightColor m_skyColour;
    CVector m_lightDirection{0.5f, 0.5f, -0.7071068f};
    float m_fogStart = 0;
    std::array<CBucket, kBucketCount> m_visible;
    std::array<CBucket, kBucketCount> m_shadows;
    CBucket m_relights;
    std::vector<CObjectRef> m_deferred;
    size_t m_scheduledRelights = 0;
    std::vector<const char*> m_drawLog;
    CMatrix4 m_shadowMatrix;
    std::vector<CPickRecord> m_pickList;
    size_t m_pickCursor = 0;
    std::unordered_map<int32_t, CObject3D*> m_drawnEffects;
    int32_t m_highestDrawnEffectId = 0;
    // The skin names the zone's unit looks compose ("prot%dp", "mo%ds", ...).
    std::vector<std::string> m_preloadedSkins;
    CFogOfWar m_fogOfWar;
    void AttachPipe(CNetPipe* pipe);
    // The local player's pipe when it is still alive.
    CNetPipe* GetLivePipe() const;

    int32_t m_nextClientKey = kFirstClientKey;
    uint32_t m_statisticsFlags = 11;
    std::vector<CObjectRef> m_exitMarkers;
    CObjectRefList m_namedHumans;
    CObjectRefList m_objects;
    std::list<CMapObject*> m_tickList;
    std::unordered_map<int32_t, std::list<CMapObject*>::iterator> m_keyMap;
    std::vector<CPickRecord> m_pickResults;
    CClientObjectGrid m_grid;
    // The camera's near-object query, kept to spare an allocation a frame.
    std::vector<CObject3D*> m_cameraNear;
    CClientObjectGrid m_grid2;
    std::unique_ptr<CTerrain> m_terrain;
    std::string m_ostrelName;
    std::unique_ptr<CMaterialManager> m_materialManager;
    std::unique_ptr<CTextureManager> m_textureManager;
    std::unique_ptr<CLightManager> m_lightManager;
    std::unique_ptr<CParticleManager> m_particleManager;
    std::unique_ptr<CLightningManager> m_lightningManager;
    std::unique_ptr<CVisFogManager> m_fogManager;
    std::unique_ptr<CMusicSystem> m_music;
    std::unique_ptr<CSky> m_sky;
    std::unique_ptr<CEffectMoshka> m_flock;
    int32_t m_nextLocalKey = -1000;
    std::unique_ptr<CFlyingHitPoints> m_flyingNumbers;
    COwningPtr<CPlaybackNetHost> m_playbackHost;
    std::unique_ptr<CSoundManager> m_soundManager;
    std::unique_ptr<CTextManager> m_textManager;
    CBridgeManager m_bridges;
    CPlayer* m_localPlayer = nullptr; // counted
    CTypedRef<CCamera> m_camera;
    std::string m_texturesPath;
    std::array<CLightTable, 3> m_lightTables{};
    int32_t m_zoneMode = 0;
    int32_t m_musicState = 0;
    int32_t m_segmentCounter = 0;
    int32_t m_relightCountdown = 0;
    float m_tickFraction = 0;
    CWeather m_weather;
    std::vector<int32_t> m_selection;
    // The extra references AddItemAndSpellRefs took, so that exactly those are released.
    std::vector<CObjectRef> m_itemAndSpellRefs;
};
