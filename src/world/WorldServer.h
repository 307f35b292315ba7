#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ai/AIMap.h"
#include "ai/AIPathSearch.h"
#include "core/FileRegistry.h"
#include "core/ObjectSet.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "net/HeroPlacement.h"
#include "net/SharedObject.h"
#include "render/ZoneExit.h"
#include "script/Script.h"
#include "units/RelationTable.h"
#include "world/BaseWorld.h"
#include "world/MapList.h"
#include "world/ServerKeyMap.h"

class CEffect;
class CGameServerLink;
class CHeroRecord;
class CItem;
class CParty;
class CSpell;
class CHoover;
class CSpellCast;
struct CMobRecord;
class CNetHost;
class CPlayer;
class CPlayerServer;

// A global alarm level: whether it is raised, when and where.
struct CAlarmRecord {
    uint8_t active = 0;
    int32_t tick = 0;
    float x = 0;
    float y = 0;
};

// The key of the hero-record item a world item stands for; attached to the world
// item, and its clone copies the key.
class COwnerHolder : public CSharedObject {
public:
    explicit COwnerHolder(int32_t ownerKey = -1) : m_ownerKey(ownerKey) {}
    void Reset() override { m_ownerKey = -1; }
    CSharedObject* Clone() const override { return new COwnerHolder(m_ownerKey); }
    int32_t GetOwnerKey() const { return m_ownerKey; }

private:
    int32_t m_ownerKey;
};

// Items and money kept for a player (or any player: -1) at an object.
struct CLootRecord {
    int32_t objectKey = -1;
    int32_t playerNumber = -1;
    int32_t money = 0;
    std::vector<CObjectRef> items;

    void Write(CStream& stream) const;
    // Items are found again by key in the item manager; keys not found are skipped.
    // False on a short stream or a count that cannot fit.
    [[nodiscard]] bool Read(CStream& stream, CBaseManager* items);
};

// A zone exit as the zone list gives it.
using CZoneExitRecord = CZoneExitInfo;
// The exit record of a zone list's exit: words 0..4 the pass time and the deploy
// area, the rectangle the remove area, word 5 the view angle, flag and word 6 the
// deploy angle.
CZoneExit MakeZoneExit(const CZoneExitInfo& info);

// The authoritative world: the AI map, the scripts, the relations of the sides, the
// key maps of the zone's objects and effects, and the replicated weather and clock.
class CWorldServer : public CBaseWorld {
public:
    static constexpr const char* kMessageBaseName = "SMessBase.reg";

    CWorldServer();
    ~CWorldServer() override;

    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CWorldServer"; }
    int GetClassId() const override { return 8; }
    int IsServer() override { return 1; }
    float GetGroundHeight(float x, float y) override;
    float GetSurfaceHeight(float x, float y) override;
    float GetGroundHeightWithBridges(float x, float y) override { return GetGroundHeight(x, y); }
    float GetSurfaceHeightWithBridges(float x, float y) override { return GetSurfaceHeight(x, y); }
    CBaseObject* GetObject(int32_t key) override { return FindObject(key); }

    void ResetState();
    void ClearWorld();
    [[nodiscard]] CBaseObject* FindObject(int32_t key) const { return m_allObjects.Find(key); }
    // Files an object made elsewhere: an effect through AddEffect, a map object into
    // the object maps (and a unit into the grid) with one reference taken.
    void RegisterObject(CBaseObject* object);
    // RemoveEffect for an effect's key, else DestroyMapObject.
    void RemoveObject(int32_t key);

    // Map objects and effects. Creates the object or effect of a map-object record
    // under the create flags; its key, -1 when nothing was made (a kind outside 1..9
    // answers the record's key unchanged).
    [[nodiscard]] int32_t CreateMapObject(CMobRecord& record);
    // Removes a map object from every map, group, script, cast and player and
    // releases it; nothing for an unknown key.
    void DestroyMapObject(int32_t key);
    // Stamps the effect with the tick, takes a reference, marks it changed and files
    // it under its key (replacing an equal key's entry).
    void AddEffect(CEffect* effect);
    void RemoveEffect(int32_t key);
    // A trap object at the object's x and y on the ground; its key or -1.
    [[nodiscard]] int32_t CreateTrapAt(int32_t ignored, CBaseObject* object);
    // Destroys every map object that is not static, releases the spells in flight
    // and the recharging items, removes the value fades.
    void RemoveAllMapObjects();
    // Delivers a spell to its target, or to the targets of its area (nothing for
    // kinds 21, 27 and 36, nor while a caster acts outside world mode 1).
    virtual void CastSpell(CBaseObject* spell, CBaseObject* caster, const CVector& casterPoint,
                           CBaseObject* target, const CVector& targetPoint, int32_t extra);
    // Starts one cast from the caster (or the point) at the target (or the point).
    void LaunchSpellCast(CBaseObject* spell, CBaseObject* caster, const CVector& point, CBaseObject* target,
                         const CVector& targetPoint, int32_t extra);
    // A player's hold on an item one of its units is about to use (a wand): kept by
    // player id and item key until the use is done.
    // Undoes the hold of the unit's player on the item (a wand after its instant spell).
    void ReleaseUnitClaim(CBaseObject* unit, CBaseObject* item);
    // Puts a cast into the spells in flight (one reference taken).
    void AddSpellInFlight(CSpellCast* cast);
    size_t GetSpellsInFlightCount() const { return m_spellsInFlight.size(); }
    const std::vector<CObjectRef>& GetSpellsInFlight() const { return m_spellsInFlight; }
    // Items whose charges refill while the world steps (one reference taken, once).
    void AddRechargingItem(CBaseObject* item);
    size_t GetRechargingItemsCount() const { return m_rechargingItems.size(); }
    // A new item of the world made from a record; an item short of charges recharges.
    [[nodiscard]] CItem* CreateItemForRecord(CItemRecord& record) override;
    using CBaseWorld::CreateItemForRecord;
    [[nodiscard]] CItem* CreateItemByName(std::string_view text);
    [[nodiscard]] CItem* CreateSpellItem(std::string_view text);
    [[nodiscard]] CSpell* CreateSpellByName(std::string_view text);
    // One use of a unit's item: its stack and its hero record's copy lose one.
    void ConsumeItemUse(CUnit* unit, CItem* item);

    // Zone loading. Each answers 1 on success; a failure goes to the fatal report
    // (or answers 0 where no message is given, and for names from the network).
    int NewZone(const char* mapFile, const char* objectFile, const char* zoneName);
    [[nodiscard]] bool LoadAIGraph(const char* mapFile, const char* objectFile, CMemoryStream& stream);
    // Tells that the zone's path-search graph is refused, naming the file it came from
    // (the object file when that holds one, else the map's ".grp"), which a fatal report
    // that follows names too.
    void RefuseZoneGraph(const char* mapFile, const char* objectFile);
    [[nodiscard]] int LoadMap(const char* mapFile, const char* objectFile, CMemoryStream& graph,
                              bool fromSave);
    [[nodiscard]] int LoadMapObjects(const char* path, bool restoreFlag);
    // A file that cannot be loaded is fatal, or, when quiet (a script adding one to
    // the running zone), traced and answered 0 with the zone left as it was.
    [[nodiscard]] int LoadMapObjectsFile(const char* path, bool quiet = false);
    // The name as it is when absolute (second character ':' or a leading '/'), else
    // under the maps folder.
    std::string MakeMapPath(std::string_view name) const;
    void ChooseProgressMovie(const char* zoneName);
    void BuildStaticObjectsMessage();
    // (Re)compiles the zone script from the object file's script block.
    void RunMobScript(const char* objectFile);
    // A briefing zone's script: the object file's script block in the world script.
    void LoadBriefingScript(const char* objectFile);
    void UnloadZone();
    // Loads the zone's map, graph and static objects ahead when either file differs
    // from the current one. Names from a network game's zone message must be bare
    // file names; such a load answers false instead of ending the program.
    bool PreloadZone(const char* mapFile, const char* objectFile, bool fromNetwork = false);
    void BeginMapUpdate() { m_mapReady = 0; }
    void EndMapUpdate() { m_mapReady = 1; }
    // Every living unit of the zone at full health before the zone is saved.
    void HealAllUnits();
    const std::vector<std::string>& GetLoadedObjectFiles() const { return m_loadedObjectFiles; }
    const std::string& GetObjectFileName() const { return m_objectFileName; }
    const std::string& GetMapFileName() const { return m_mapFileName; }
    CMessageStream& GetStaticObjectsMessage() { return m_staticObjectsMessage; }
    CServerKeyMap& GetStaticObjects() { return m_staticObjects; }
    CServerKeyMap& GetNonUnitObjects() { return m_nonUnitObjects; }
    CServerKeyMap& GetScriptedObjects() { return m_scriptedObjects; }
    bool IsMapReady() const { return m_mapReady != 0; }
    CAIPathSearch& GetPathSearch() { return m_aiMap.GetPathSearch(); }
    void SetCreateFlags(bool createDynamic, bool createStatic) {
        m_createDynamic = createDynamic ? 1 : 0;
        m_createStatic = createStatic ? 1 : 0;
    }

    // Zone state save and restore. WriteSave is false, and writes nothing, when the
    // path-search graph and its source differ in size; why goes to `reason` when given,
    // else to standard error. LoadSave answers 1, or 0 when the graph source cannot be
    // read or the stream is short or damaged.
    [[nodiscard]] bool WriteSave(CStream& stream, std::string* reason = nullptr);
    [[nodiscard]] int LoadSave(CStream& stream, const char* mapFileOverride);
    // Why the last LoadSave refused its stream; empty after one that restored it.
    const std::string& GetRestoreFailure() const { return m_restoreFailure; }
    void WriteMapObjectStates(CStream& stream);
    [[nodiscard]] bool ReadMapObjectStates(CStream& stream);
    // Owner holders of world items, by item key.
    void SetItemOwner(CBaseObject* item, int32_t ownerKey);
    const COwnerHolder* GetItemOwner(int32_t itemKey) const;
    std::vector<CLootRecord>& GetLootRecords() { return m_lootRecords; }
    // The alarm record of a level 0..4, null for any other level.
    const CAlarmRecord* GetAlarm(int32_t level) const;
    // Raises the alarm of a level 0..4 now at the point unless it is raised already
    // (force raises it again; force at level 0 first lowers all five), and tells
    // every unit of no party.
    void SetGlobalAlarm(int32_t level, const CVector& point, bool force);
    // The host link of a hosted game; not held, null when none.
    CGameServerLink* GetServerLink() const { return m_serverLink; }
    void SetServerLink(CGameServerLink* link) { m_serverLink = link; }
    // The first player, in registration order, whose player id is the given one; null when none.
    [[nodiscard]] CPlayer* FindPlayer(int32_t playerId);
    void SetPaused(bool paused) { m_paused = paused; }
    // The first kind given after a zone unload stays. Network kinds 2 and 3 also
    // drop a pending local connection and make the network pipe host.
    int SetGameKind(int32_t kind);
    int32_t GetGameKind() const { return m_gameKind; }
    // Set while the local player replays a recorded session.
    void SetPlayback(bool playback) { m_playback = playback; }
    bool IsPlayback() const { return m_playback; }

    // One server tick: commands, activation, new players, the world step unless
    // paused, the shared hero group, one update per player. Always 1.
    int Segment() override;
    // Takes the host's new pipes as players (nothing while the game kind is 0).
    void AcceptPlayers(CNetHost* host);
    void StepWorld(bool runZoneScript);
    void StepObjects();
    // Puts the object into the active set with a countdown of 128..143 ticks.
    void ActivateObject(CBaseObject* object);
    void ActivateObjectsInRadius(const CVector& point, float radius);
    void DeactivateObject(int32_t key) { m_activeObjects.Erase(key); }
    bool IsObjectActive(int32_t key) const { return m_activeObjects.Find(key) != nullptr; }
    // The active countdown of an object, 0 when it has none.
    int32_t GetActivityCountdown(const CBaseObject* object) const;
    void DisconnectPlayer(CPlayer* player);
    // Where the local party's heroes stood when it set out from the zone: a local player
    // logging in again before the zone is unloaded (a travel that did not happen) puts
    // them back there rather than at the entrance. Empty: nothing is kept.
    void KeepReturnPlacements(std::vector<CHeroPlacement> placements);
    // Weather, time of day and wind. The weather step (every 64 ticks): night
    // factor, random weather, lightning and tornadoes in play zones, sense factors,
    // players' clocks; answers the clocks' advance or the world mode.
    int UpdateWeather();
    void SetWeather(int32_t kind, float intensity);
    // Stops an active weather kind (intensity 20), then takes the zone's mode.
    void SetZoneWeather(int32_t mode);
    // Rain or snow of the zone's weather mode falls from now on (a zone started for a
    // look at it, not the game's slow chance).
    void StartZoneWeather();
    void SetCaveFlag(int32_t flag) { m_caveFlag = flag; }
    int32_t GetCaveFlag() const { return m_caveFlag; }
    // The force is clamped to 0..1.
    void SetWind(const CVector& direction, float force) override;
    void SetTimeOfDay(float hour) override;
    void SetDayLength(float value) override;
    // Brings every player's "gtime" up to the world clock, plus the hours given.
    int AdvancePlayerClocks(float hours);
    void AddValueFade(int32_t key, float target, int32_t ticks);
    int32_t GetWeatherKind() const { return m_weatherKind; }
    float GetWeatherIntensity() const { return m_weatherIntensity; }
    int32_t GetLastLightningTick() const { return m_lastLightningTick; }
    int32_t GetLastWeatherTick() const { return m_lastWeatherTick; }

    // Per-player updates.
    void FlagPlayers(uint32_t bits);
    int BuildPlayerUpdate(CPlayer& player);
    [[nodiscard]] int SendWorldInfo(CPlayer& player);
    int SendCameraToFirstUnit(CPlayer& player);
    // Sub-packet 11 to every player whose half replicates the object.
    void BroadcastUnitNotice(CBaseObject* object, uint32_t code);
    // Sub-packet 67 to every player whose perceived group holds the object.
    void NotifyKnowingPlayers(CBaseObject* object);
    // A unit's death, told once when its death sequence has run out: the players that
    // know it draw its blood print.
    void TellUnitGone(CBaseObject* unit) { NotifyKnowingPlayers(unit); }
    // Stamps an object changed this tick (all its blocks), or every map object
    // within the radius of a point.
    void MarkChanged(CBaseObject* object);
    void MarkChangedInRadius(const CVector& point, float radius);
    // A party item's value changed: its holder watches it.
    void NoteItemChanged(CPlayer& holder, CBaseObject* item);
    // Every player's half forgets the object (the world is about to destroy it).
    void ForgetObjectForPlayers(CBaseObject* object);
    // The zone exit of an index: its zone name and entrance; false out of range.
    bool GetExit(int32_t index, std::string& zoneName, uint32_t& entrance) const;
    // The zone list's exits of the zone, except those that lead to no named zone.
    void SetZoneExits(const std::vector<CZoneExitRecord>& exits);
    const std::vector<CZoneExit>& GetZoneExits() const { return m_zoneExits; }
    // The shared "Heroes" group of this tick.
    const CObjectGroup& GetHeroGroup() const { return m_heroGroup; }

    // --- Heroes and parties ---
    // Hands the party's items into the world and, in world modes 1 and 3, places its
    // heroes at the player's entrance (or their saved places).
    void EnterPlayer(CPlayer& player, std::vector<CHeroPlacement>* placements, bool startScripts);
    // The units of the party's hero records (player null: a script's hero).
    // Answers the script text it made (compiled and run only with a player).
    std::string CreateHeroes(CPlayer* player, CParty& party, const CVector& entry,
                             const CQuaternion& rotation, const std::vector<CHeroPlacement>* placements);
    // Takes the party back from the world: items, then the heroes into their records.
    void RebuildParty(CPlayer& player, std::vector<CHeroPlacement>& placements);
    void TakeBackHeroes(CParty& party, std::vector<CHeroPlacement>* placements);
    // The records take the living units' items and statistics; the units stay.
    void UpdateHeroRecords(CPlayer& player);
    void StoreHeroRecords(CPlayer& player);
    void ClearPartyItems(CPlayer& player);
    // Sends the player's whole party again: the records take what the units carry and a
    // copy of what the player holds, and the party goes out. The held items stay in the
    // player's hands: the client is told of no item taken or given.
    void ResendPlayerParty(CPlayer& player, CPlayerServer& half);
    // The party's carried items become world items the player holds.
    void GivePlayerItems(CPlayer& player);
    // What the player holds in the world goes into the party's inventory.
    void ReturnPlayerItems(CPlayer& player, CParty& inventory);
    // Moves the quest items that stay behind in this zone from the list to the other.
    void FilterQuestItems(std::vector<CObjectRef>& items, std::vector<CObjectRef>& removed);
    // A script's hero of that key at the point, of no player; its key or -1.
    [[nodiscard]] int32_t CreateNamedHero(int32_t key, std::string_view text1, std::string_view text2,
                                          const CVector& point);
    // The player's hero records whose unit exists and lives, minus one; 0 for a missing player.
    int32_t CountExtraHeroes(int32_t playerId);
    // Gives the player's heroes the amount, or without a player splits it among the
    // single heroes of every player by the square roots of their experience.
    void ShareExperience(CPlayer* player, float amount);

    // --- Loot ---
    // Gives the player the object's loot record, or what the loot collector gathers
    // from it; whether anything was given (never for a living party member).
    bool LootObject(CBaseObject* object, CPlayer* player);
    // The player of id 0 loots every dead unit, which is then destroyed.
    void LootAll();
    // Keeps money and items at an object for the player the object's key belongs to
    // in a hosted game, else for any player (-1).
    void AddLootRecord(int32_t objectKey, CPlayer* ignored, int32_t money,
                       std::span<CBaseObject* const> items);
    bool HasLootFor(int32_t objectKey, int32_t playerKey) const;
    // The keys of the objects that hold loot for the player.
    void CollectLootObjects(int32_t playerKey, std::vector<int32_t>& group) const;

    // --- Briefings and mercenaries ---
    // Pays a briefing's quest and runs the briefing's script; a text that cannot go
    // into a script literal is refused and grants nothing.
    void CompleteBriefing(int32_t playerId, std::string_view text);
    // The zone's script a briefing's end calls with the player and the briefing's name.
    static constexpr std::string_view kBriefingCompleteScript = "#OnBriefingComplete";
    // The script that sets the briefing's variable and, when asked, calls the zone's
    // "#OnBriefingComplete" script; the text must be a script literal.
    static std::string MakeBriefingScript(int32_t playerId, std::string_view text, bool callScript = true);
    void ApplyBriefingMercenaries(CPlayer& player, std::string_view name);
    void UpdateMercenaryVariables();
    // A networked game: game kinds 2 and 3.
    bool IsNetworkGame() const { return m_gameKind == 2 || m_gameKind == 3; }

    int32_t IsZoneLoaded() const { return m_zoneLoaded; }
    void SetZoneLoaded(int32_t loaded) { m_zoneLoaded = loaded; }
    void SetCameraToHero(bool enabled) { m_cameraToHero = enabled ? 1 : 0; }
    void SetZoneScriptAlwaysRuns(bool runs) { m_zoneScriptAlwaysRuns = runs ? 1 : 0; }
    CServerKeyMap& GetMapObjects() { return m_mapObjects; }
    CServerKeyMap& GetActiveObjects() { return m_activeObjects; }

    CAIMap& GetAIMap() { return m_aiMap; }
    CScript& GetZoneScript() { return m_zoneScript; }
    CScript& GetWorldScript() { return m_worldScript; }
    CRelationTable& GetRelations() { return m_relations; }
    CFileRegistry& GetMessageBase() { return m_messageBase; }
    CHoover* GetLootCollector() const { return m_lootCollector.get(); }
    CServerKeyMap& GetAllObjects() { return m_allObjects; }
    CServerKeyMap& GetEffects() { return m_effects; }
    int32_t GetWorldMode() const { return m_worldMode; }
    void SetWorldMode(int32_t mode) { m_worldMode = mode; }
    // The view point a player accepted into the world starts with; a height of
    // CPlayerServer::kKeepCameraHeight keeps the client's camera when its heroes enter.
    void SetDefaultViewPoint(const std::array<int32_t, 3>& point) { m_defaultViewPoint = point; }
    int32_t GetZoneWeatherMode() const { return m_zoneWeatherMode; }
    float GetNightFactorValue() const { return m_nightFactor; }
    float GetWeatherLightFactor() const { return m_weatherLightFactor; }
    const std::string& GetZoneName() const { return m_zoneName; }
    bool GetCreateDynamic() const { return m_createDynamic != 0; }
    bool GetCreateStatic() const { return m_createStatic != 0; }

private:
    // The fatal report, or a warning and 0 while loading names from the network.
    int FailLoad(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Every map of the all-objects key map and the sets it is filed in, and the object grid.
    void FileMapObject(CBaseObject* object);
    // DestroyMapObject where the objects that forget the removed one are the keepers
    // given, else every other map object.
    void DestroyMapObject(int32_t key, const std::vector<CMapObject*>* keepers);
    [[nodiscard]] int32_t CreateEffect(CMobRecord& record);
    // One draw of a tornado zone's weather step: a tornado at a random place of open
    // ground, when the place and its way allow one.
    void StartTornado();
    void ReleaseEffects();
    void ReleaseSpellsInFlight() { m_spellsInFlight.clear(); }
    void ResetZoneScripts();
    void CompileObjectFileScript(const char* objectFile, CScript& script);
    // Player records of a zone state carry no count; a stream holds at most one a player bit.
    static constexpr int32_t kMostPlayerRecords = 32;
    // One player's record of a zone state, its party read into the party given.
    struct SPlayerRecord {
        uint32_t partyId = 0;
        int32_t screenMode = 0;
        std::vector<int32_t> itemKeys;
        uint8_t flag = 0;
        std::vector<int32_t> pendingItems;
    };
    // The rows of a zone state after its player records.
    struct SZoneSaveTail {
        bool paused = false;
        std::vector<std::pair<int32_t, int32_t>> itemOwners;
        std::vector<std::string> objectFiles;
        std::vector<CLootRecord> loot;
    };
    [[nodiscard]] bool ReadPlayers(CStream& stream);
    [[nodiscard]] bool ReadPlayerRecord(CStream& stream, CParty& party, SPlayerRecord& record);
    // How many player records stand at the stream's position; -1 when no count fits.
    int32_t CountPlayerRecords(CStream& stream);
    // Loot items are looked up in the manager given; none leaves their lists empty.
    [[nodiscard]] bool ReadTail(CStream& stream, SZoneSaveTail& tail, CBaseManager* items);
    void WritePlayers(CStream& stream);
    // Units where the AI map allows none: a plain unit goes, a hero moves to the nearest allowed place and
    // stops.
    void MoveUnitsOutOfWalls();
    // The loot record's player number for a key: the hosted game's, else -1.
    int32_t LootPlayerNumber(int32_t key) const;
    // The record's four item lists rebuilt from the unit, and its statistics.
    void StoreUnitIntoRecord(CUnit& unit, CHeroRecord& record, CParty& party);
    void PlaceHero(CPlayer* player, CHeroRecord& record, size_t index, const CVector& entry,
                   const CQuaternion& rotation, const std::vector<CHeroPlacement>* placements, bool firstZone,
                   std::string& script);

    float m_nightFactor = 0;
    float m_weatherLightFactor = 1;
    std::array<CAlarmRecord, 5> m_alarms{};
    int32_t m_zoneWeatherMode = 0;
    int32_t m_caveFlag = 0;
    int32_t m_weatherKind = 0;
    float m_weatherIntensity = 0;
    std::vector<CZoneExit> m_zoneExits;
    uint8_t m_mapReady = 0;
    CServerKeyMap m_activeObjects;
    uint8_t m_cameraToHero = 0;
    uint8_t m_createDynamic = 0;
    uint8_t m_createStatic = 0;
    std::string m_zoneName;
    std::vector<std::string> m_loadedObjectFiles;
    int32_t m_gameKind = 0;
    int32_t m_lastLightningTick = 0;
    std::unique_ptr<CHoover> m_lootCollector;
    CFileRegistry m_messageBase;
    int32_t m_zoneLoaded = 0;
    int32_t m_zoneScriptAlwaysRuns = 0;
    std::array<int32_t, 3> m_defaultViewPoint{};
    CAIMap m_aiMap;
    CScript m_zoneScript;
    CScript m_worldScript;
    CRelationTable m_relations;
    int32_t m_worldMode = 0;
    std::string m_objectFileName;
    std::string m_mapFileName;
    CServerKeyMap m_allObjects;
    CServerKeyMap m_staticObjects;
    CServerKeyMap m_mapObjects;
    CServerKeyMap m_nonUnitObjects;
    CServerKeyMap m_scriptedObjects;
    CServerKeyMap m_effects;
    CMessageStream m_staticObjectsMessage;
    std::vector<CObjectRef> m_spellsInFlight;
    // (player id, item key) of the items the players' units hold for a use.
    std::vector<std::pair<int32_t, int32_t>> m_unitClaims;
    std::vector<CObjectRef> m_rechargingItems;
    std::vector<CLootRecord> m_lootRecords;
    std::vector<CHeroPlacement> m_returnPlacements;
    std::string m_restoreFailure;
    std::map<int32_t, CCountedPtr<COwnerHolder>> m_itemOwners;
    bool m_quietLoadFailures = false;
    bool m_playback = false;
    CGameServerLink* m_serverLink = nullptr;
    std::unordered_map<int32_t, int32_t> m_countdowns;
    CObjectGroup m_heroGroup;
    int32_t m_lastWeatherTick = 0;
    // Scratch arrays of the update builder, grown and never shrunk.
    std::vector<CBaseObject*> m_candidates;
    CObjectSet m_collected, m_added, m_removed, m_kept;
    std::vector<int32_t> m_destroyList;
    std::vector<int32_t> m_deactivateList;
};
