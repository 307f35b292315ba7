/*
 * Gives the rest of the game one place to ask for things the two worlds hold, and passes each
 * request to its owner. Reads about the local player, units, exits, camera and sound go to the
 * client world; clocks, weather, scripts and zone loading go to the server world, while travel
 * requests leave as messages through the local player's client half. Worlds, players and cameras
 * are looked up again on each call, so no pointer is kept here between calls. Where a player,
 * camera, terrain or sound manager may be absent, the method tests for null and does nothing or
 * returns a neutral value. The lightning functions at the end build script text and hand it to the
 * server's world script.
 */
#include <array>
#include <cmath>
#include <cstdio>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "core/Strings.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "render/Terrain.h"
#include "script/Script.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// May be null, so the methods below that send through it test it first; GetPlayerClientObject
// hands the null on to its caller.
CPlayerClient* LocalHalf() {
    return GetWorldClient().GetPlayerClient();
}

CPlayer* ServerPlayerZero() {
    return GetWorldServer().FindPlayer(0);
}

// The player whose variables the game's rules read: the local one in a network
// game, else the server world's player 0.
const CPlayer* GamePlayer() {
    return GetGameFlow().IsNetworkGame() ? GetWorldClient().GetLocalPlayer() : ServerPlayerZero();
}

CCamera* Camera() {
    return GetWorldClient().GetCamera();
}

// The client clock in ticks: the counter and the fraction of the running tick.
float ClientTime() {
    // The fraction lets a camera path start between two ticks: counter 120 with fraction 0.25
    // gives 120.25.
    const CWorldClient& client = GetWorldClient();
    return static_cast<float>(client.GetTickCounter()) + client.GetTickFraction();
}

} // namespace

CPlayerClient* CGameFlow::GetPlayerClientObject() const {
    return LocalHalf();
}

// The pointer leads into the player object itself, so it must not be held longer than that player
// lives.
CParty* CGameFlow::GetPlayerParty() const {
    CPlayer* player = GetWorldClient().GetLocalPlayer();
    return player ? &player->GetParty() : nullptr;
}

// The text returned is a copy of the party's zoneName field, empty when there is no local player.
std::string CGameFlow::GetPlayerName() const {
    const CParty* party = GetPlayerParty();
    return party ? party->zoneName : std::string();
}

// A missing local player also reads as 0, so a caller cannot tell that case from a variable that
// holds 0.
float CGameFlow::GetPlayerVariable(std::string_view name) const {
    const CPlayer* player = GetWorldClient().GetLocalPlayer();
    return player ? player->GetVariables().Get(name) : 0.0f;
}

void CGameFlow::QueryLocalVariables(std::string_view prefix, CVariableTable& out) const {
    // Cleared before the player is looked up, so that with no player the caller gets an empty
    // table and not the entries of an earlier query.
    out.RemoveAll();
    if (const CPlayer* player = GetWorldClient().GetLocalPlayer())
        player->GetVariables().FindByPrefix(prefix, out);
}

// Unlike GetPlayerVariable, this reads the server's own player 0 outside a network game, not the
// client's copy.
float CGameFlow::GetGameVariable(std::string_view name) const {
    const CPlayer* player = GamePlayer();
    return player ? player->GetVariables().Get(name) : 0.0f;
}

void CGameFlow::QueryVariables(std::string_view prefix, CVariableTable& out) const {
    out.RemoveAll();
    if (const CPlayer* player = GamePlayer()) player->GetVariables().FindByPrefix(prefix, out);
}

void CGameFlow::SetConstructionStep(float value) {
    CPlayer* player = ServerPlayerZero();
    if (!player) return;
    // The cast gives null both for a half of another type and for no half at all; either way the
    // value is then written straight into the player's table.
    if (auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf()))
        half->SetVariable("constr.current", value);
    else
        player->GetVariables().Set("constr.current", value);
}

CTextManager* CGameFlow::GetTextManager() const {
    return GetWorldClient().GetTextManager();
}

void CGameFlow::DrawWorld() {
    GetWorldClient().Draw();
}

const std::string& CGameFlow::GetWorkPath() const {
    return GetPathSet().workPath;
}

const std::string& CGameFlow::GetCdRomPath() const {
    return GetPathSet().cdRomPath;
}

float CGameFlow::GetClientTime() const {
    return ClientTime();
}

float CGameFlow::GetTimeOfDay() const {
    return static_cast<float>(GetWorldServer().GetHour());
}

// The test below is a negated >= because a NaN fails every comparison: it is turned away together
// with negative hours, while 0 passes.
void CGameFlow::AdvanceGameTime(float hours) {
    // Time never runs back; 0 still brings every clock up to the server's tick.
    if (!(hours >= 0)) return;
    GetWorldServer().AdvancePlayerClocks(hours);
}

void CGameFlow::SetWeather(uint8_t kind, float intensity) {
    GetWorldServer().SetWeather(kind, intensity);
}

bool CGameFlow::IsServerPaused() const {
    return GetWorldServer().IsPaused();
}

void CGameFlow::SetServerPaused(bool paused) {
    GetWorldServer().SetPaused(paused);
}

bool CGameFlow::IsClientPaused() const {
    return GetWorldClient().IsPaused();
}

// Asks through the client half, where SetServerPaused changes the server world directly. Any
// nonzero flag means pause.
void CGameFlow::RequestPause(uint8_t flag) {
    if (CPlayerClient* half = LocalHalf()) half->SendPause(flag != 0);
}

float CGameFlow::GetBorderFogDistance() const {
    return GetSettings().borderFogDistance;
}

void CGameFlow::SetBorderFogDistance(float distance) {
    GetSettings().borderFogDistance = distance;
}

CUnit* CGameFlow::GetClientUnit(int32_t key) const {
    return GetWorldClient().GetUnit(key);
}

bool CGameFlow::FindExitAt(const CVector& point, int32_t* index) const {
    return GetWorldClient().FindExitAt(point, index);
}

bool CGameFlow::FindHeroesAtExits(std::span<const CHeroRecord* const> heroes, int32_t exit,
                                  std::vector<int32_t>* inside) const {
    std::vector<int32_t> keys;
    keys.reserve(heroes.size());
    // Null entries are left out, so the answer covers only the heroes that exist: of five entries
    // with two null, three keys are tested.
    for (const CHeroRecord* hero : heroes)
        if (hero) keys.push_back(hero->key);
    std::vector<int32_t> found;
    const bool all = GetWorldClient().AreUnitsInExit(keys, exit, found);
    // Replaces what the caller's list held. The search fills a local list first because the caller
    // may pass null when only the yes or no matters.
    if (inside) *inside = std::move(found);
    return all;
}

std::string CGameFlow::GetExitTarget(int32_t index) const {
    const std::vector<CZoneExit>& exits = GetWorldClient().GetExits();
    // With three exits, 0 to 2 are valid; -1 and 3 both give an empty string.
    if (index < 0 || static_cast<size_t>(index) >= exits.size()) return {};
    return exits[static_cast<size_t>(index)].target;
}

void CGameFlow::UseExit(int32_t index) {
    // A network game leaves by its own route, which takes no exit index, and the return keeps the
    // ordinary request from being sent as well.
    if (IsNetworkGame()) {
        UseNetworkExit();
        return;
    }
    if (CPlayerClient* half = LocalHalf()) half->SendUseExit(static_cast<uint32_t>(index));
}

void CGameFlow::GoToZone(std::string_view zoneName, uint32_t entrance) {
    // The interface is set waiting before the request goes out, so it is already in that state
    // when an answer comes. The two party requests below keep the same order.
    GetInterface3D().SetWaitingForServer(true);
    if (CPlayerClient* half = LocalHalf()) half->SendGoToZone(zoneName, entrance);
}

void CGameFlow::SendWithdrawParty(uint32_t value) {
    GetInterface3D().SetWaitingForServer(true);
    if (CPlayerClient* half = LocalHalf()) half->SendWithdrawParty(value);
}

void CGameFlow::SendRedeployParty() {
    GetInterface3D().SetWaitingForServer(true);
    if (CPlayerClient* half = LocalHalf()) half->SendRedeploy();
}

void CGameFlow::DisconnectLocalPlayer() {
    if (CPlayer* player = GetWorldClient().GetLocalPlayer()) player->CloseConnection();
}

int CGameFlow::CreateHeroFigures(std::span<CHeroRecord* const> heroes, int32_t wearAll) {
    return GetWorldClient().CreatePartyUnits(heroes, wearAll != 0);
}

void CGameFlow::RemoveClientObjects(std::span<const CHeroRecord* const> heroes) {
    for (const CHeroRecord* hero : heroes)
        if (hero) GetWorldClient().RemoveObject(hero->key);
}

void CGameFlow::StartDemoPlayback(std::string_view recording) {
    GetWorldServer().UnloadZone();
    GetWorldClient().AttachPlayback(recording);
    // Fetched only after the recording is attached, so the flags are set on the half the client
    // holds from then on. StopPlayback later clears the playback flag but leaves the upload flag
    // as set here.
    if (CPlayerClient* half = LocalHalf()) {
        half->SetPlayback(true);
        half->SetUploadParty(false);
    }
}

int CGameFlow::RunScriptText(std::string_view text, uint8_t run, CScriptError* error) {
    CScript& script = GetWorldServer().GetWorldScript();
    // A text that fails leaves none of its scripts behind, so the corrected text can be entered again.
    std::string copy(text);
    const int compiled = script.CompileTextWhole(copy, 1);
    if (compiled && run) script.Run();
    // Copied on success as well as on failure, and after any run. The return value speaks only of
    // compiling.
    if (error) *error = script.GetLastError();
    return compiled;
}

bool CGameFlow::EnsureServerMap(std::string_view mapFile, std::string_view objectsFile) {
    // A string_view need not end in a zero byte, so both names are copied before c_str() is taken.
    const std::string map(mapFile), objects(objectsFile);
    return GetWorldServer().PreloadZone(map.c_str(), objects.c_str(), IsNetworkGame());
}

CMessageStream& CGameFlow::GetServerZoneTable() const {
    return GetWorldServer().GetStaticObjectsMessage();
}

void CGameFlow::SetUnitHeight(int32_t key, float height) {
    CWorldServer& server = GetWorldServer();
    CUnit* unit = server.GetUnit(key);
    if (!unit) return;
    const CVector position = unit->GetPosition();
    // An exact comparison: a unit already at this height is neither moved nor marked as changed.
    if (position.z == height) return;
    // The move goes through the object grid with x and y unchanged, and the unit is marked changed
    // only once its new position is in place.
    server.GetAIMap().GetObjectGrid().Move(unit, {position.x, position.y, height});
    server.MarkChanged(unit);
}

void CGameFlow::StopAllSamples(bool music) {
    if (CSoundManager* sounds = GetWorldClient().GetSoundManager()) sounds->StopAllSounds(music ? 1 : 0);
}

void CGameFlow::DisableAmbientSounds() {
    if (CTerrain* terrain = GetWorldClient().GetTerrain()) terrain->StopAmbientSounds();
}

void CGameFlow::EnableAmbientSounds() {
    // Adds one bit and keeps the terrain's other flags.
    if (CTerrain* terrain = GetWorldClient().GetTerrain())
        terrain->SetTerrainFlags(terrain->GetTerrainFlags() | CTerrain::kFlagAmbientSounds);
}

void CGameFlow::PlayStreamingSound(const char* name) {
    CSoundManager* sounds = GetWorldClient().GetSoundManager();
    if (!sounds) return;
    constexpr int kStreamMode = 4;
    sounds->PlayStream(GetStreamingSoundName(name), kStreamMode);
}

// "none" (the setting's default) names no track: the stream falls silent instead of
// looking for a file of that name.
std::string CGameFlow::GetStreamingSoundName(const char* name) {
    // Only a null pointer selects the track from the settings; the check for "none" then applies
    // to either source, in any letter case.
    std::string track = name ? std::string(name) : GetSettings().defaultStreamingSound;
    if (EqualsNoCaseAZ(track, "none")) track.clear();
    return track;
}

int CGameFlow::PlayCameraPath(std::span<const uint8_t> path) {
    CCamera* camera = Camera();
    if (!camera) return 0;
    std::vector<CCameraPathRecord> records = ReadCameraPathRecords(path);
    // Checked before SetPath, so data that yields no records leaves the camera's present path in
    // place.
    if (records.empty()) return 0;
    camera->SetPath(std::move(records));
    camera->StartPlayback(ClientTime());
    return 1;
}

int CGameFlow::PlayCameraPathFile(std::string_view fileName) {
    CCamera* camera = Camera();
    // The order matters: the path is tested for emptiness only after LoadPath has succeeded, and
    // playback starts only with at least one record.
    if (!camera || !camera->LoadPath(fileName) || camera->GetPath().empty()) return 0;
    camera->StartPlayback(ClientTime());
    return 1;
}

bool CGameFlow::LoadCameraPath(std::span<const uint8_t> path) {
    CCamera* camera = Camera();
    if (!camera) return false;
    // Sets the path without starting playback, and does so even when no records were read; the
    // result is then whatever showing the first frame reports.
    camera->SetPath(ReadCameraPathRecords(path));
    return camera->ShowFirstPathFrame();
}

bool CGameFlow::IsCameraPlaying() const {
    const CCamera* camera = Camera();
    return camera && camera->IsPlayingPath();
}

void CGameFlow::StopCameraPath() {
    // Clears the playing bit alone, so the path stays set and the other flags keep their values.
    if (CCamera* camera = Camera()) camera->SetFlags(camera->GetFlags() & ~CCamera::kFlagPlaying);
}

bool CGameFlow::StartCameraRecording(std::string_view fileName) {
    CCamera* camera = Camera();
    return camera && camera->StartRecording(fileName);
}

void CGameFlow::StopCameraRecording() {
    if (CCamera* camera = Camera()) camera->StopRecording();
    // Done even without a camera, so the client's recording flag cannot stay on.
    GetWorldClient().SetPathRecording(false);
}

bool CGameFlow::IsPlaybackIdle() const {
    const CPlayer* player = GetWorldClient().GetLocalPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    // No player or no connection counts as idle too; otherwise playback is idle once no message
    // waits in the pipe.
    return !pipe || !pipe->HasMessage();
}

void CGameFlow::StopPlayback() {
    if (CPlayerClient* half = LocalHalf()) half->SetPlayback(false);
}

void ReleaseIteratorRef(CObjectRef& reference) {
    CBaseObject* object = reference.Get();
    if (!object) return;
    // The extra count keeps the reference's own release from reaching the manager.
    object->AddRef();
    reference.Reset();
    // Lowers the count by a plain write instead of a release. Starting from 1, AddRef makes 2,
    // Reset brings it back to 1 and this leaves 0, with no release having seen the count reach
    // zero.
    object->SetRefCount(object->GetRefCount() - 1);
}

// The two low bits of first choose the form: nonzero, three cases in four, gives the bolt with
// light and sound, zero gives thunder alone. With first 6, 6 & 3 is 2, so a bolt; with first 8 it
// is 0, so thunder.
std::string MakeLightningStrikeScript(const CVector& start, const CVector& end, uint32_t first,
                                      uint32_t second) {
    const CVector mid{(start.x + end.x) / 2, (start.y + end.y) / 2, (start.z + end.z) / 2};
    const auto d = [](float value) { return static_cast<double>(value); };
    // Room for every number at its widest "%f" form.
    std::array<char, 2048> text{};
    int written = 0;
    if ((first & 3) != 0) {
        // Gives 1 to 3, the number in the lightning sound's file name: second 7 leaves remainder
        // 1, so n is 2.
        const int n = static_cast<int>(second % 3) + 1;
        // The 19 arguments must match the format in order and type: the midpoint for the light,
        // the start and n for the sound, then start and end once for each of the two bolts.
        written = std::snprintf(
            text.data(), text.size(),
            "WorldScript(CreatePointLight(1,%f,%f,%f,80,255,255,255 ) CreateFX( %f,%f,%f,60,150,"
            "\"nature\\lightning\\%i.wav\" ) CreateLightning(1,%f,%f,%f,%f,%f,%f,-7)Sleep(1) "
            "DeleteLightning(1) Sleep(1)CreateLightning(2,%f,%f,%f,%f,%f,%f,-7)Sleep(1) DeleteLightning(2) "
            "DeletePointLight(1) )",
            d(mid.x), d(mid.y), d(mid.z), d(start.x), d(start.y), d(start.z), n, d(start.x), d(start.y),
            d(start.z), d(end.x), d(end.y), d(end.z), d(start.x), d(start.y), d(start.z), d(end.x), d(end.y),
            d(end.z));
    } else {
        // Thunder has four sounds, so this gives 1 to 4: second 7 has low bits 3, so n is 4.
        const int n = static_cast<int>(second & 3) + 1;
        written = std::snprintf(text.data(), text.size(),
                                "WorldScript(CreateFX( %f,%f,%f,60,150,\"nature\\thunder\\%i.wav\" ) )",
                                d(start.x), d(start.y), d(start.z), n);
    }
    // snprintf returns the length it needed, so a value of text.size() or more means the text was
    // cut. A cut script would not be whole, so an empty string is returned, which
    // CreateLightningStrike skips.
    if (written < 0 || static_cast<size_t>(written) >= text.size()) return {};
    return std::string(text.data(), static_cast<size_t>(written));
}

void CreateLightningStrike(const CVector& skyPoint, const CVector& groundPoint) {
    CIsaacRandom& random = CIsaacRandom::Global();
    // Drawn in two statements because the order in which call arguments are evaluated is not
    // fixed; this way the same generator state yields the same strike.
    const uint32_t first = random.Next();
    const uint32_t second = random.Next();
    const std::string script = MakeLightningStrikeScript(skyPoint, groundPoint, first, second);
    CScript& engine = GetWorldServer().GetWorldScript();
    if (!script.empty() && !engine.CompileText(script, 1))
        WarningPrint("A lightning strike's script is not started: %s\n", engine.GetLastError().Text.c_str());
}
