#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "audio/SoundManager.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/SaveChunkFile.h"
#include "net/FileStream.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "render/Camera.h"
#include "ui/Interface3D.h"
#include "ui/MouseCursor.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

namespace {

// Objects this close to the arrival exit are woken for the replay of missed time.
constexpr float kReplayRadius = 70.0f;
constexpr int32_t kMaxReplaySteps = 1000;
// Camera shortcut slots that keep the view of a game zone and of a briefing.
constexpr int kGameZoneShortcut = 7;
constexpr int kBriefingShortcut = 6;

// The zone list names a zone's map and object files by base name: the first word
// of its "#res" line is the map, the second the object file.
std::string MapBaseName(const CZoneInfo& record) {
    return record.resFirst;
}

std::string ObjectFileName(const CZoneInfo& record) {
    return record.resSecond + ".mob";
}

int32_t WorldModeOfRecord(const CZoneInfo& record) {
    switch (record.kind) {
    case CZoneInfo::KindGame:
        return CGameFlow::kModeGameZone;
    case CZoneInfo::KindEdge:
        return CGameFlow::kModeEdgeZone;
    case CZoneInfo::KindBrief:
        return CGameFlow::kModeBriefing;
    default:
        return CGameFlow::kModeOther;
    }
}

float LocalHourOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<float>(local.tm_hour) + static_cast<float>(local.tm_min) / 60.0f;
}

std::string CurrentSavesFolder() {
    return GetPathSet().workPath + "saves\\current\\";
}

// The time the party was away from a restored zone, run as world steps around the
// exit it arrives by, so that the zone has gone on without it: each step runs the
// zone script too, whose timers, spawns and quest states move with the time away.
void ReplayMissedTime(const CParty& party, const CZoneInfo& record) {
    const int32_t entrance = static_cast<int32_t>(party.entrance);
    if (entrance < 0 || static_cast<size_t>(entrance) >= record.exits.size()) return;
    const int32_t steps =
        CountReplaySteps(party.variables.Get("gtime"), party.variables.Get("zt." + party.zoneName));
    const std::array<float, 4>& area = record.exits[static_cast<size_t>(entrance)].deployArea;
    const CVector point{(area[0] + area[2]) / 2, (area[1] + area[3]) / 2, 0};
    CWorldServer& server = GetWorldServer();
    for (int32_t i = 0; i < steps; ++i) {
        server.MarkChangedInRadius(point, kReplayRadius);
        server.StepWorld(true);
    }
}

} // namespace

int32_t CountReplaySteps(float gameTime, float savedTime) {
    const double hundredths = (static_cast<double>(gameTime) - static_cast<double>(savedTime)) * 100.0;
    // Also a clock that went backwards or is not a number replays nothing.
    if (!(hundredths >= 1.0)) return 0;
    if (hundredths >= kMaxReplaySteps) return kMaxReplaySteps;
    return static_cast<int32_t>(hundredths);
}

void ClearFolder(std::string_view folder) {
    (void)platform::CreateDirectory(folder); // a folder that cannot be made lists nothing to clear
    const std::string path(folder);
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(path))
        if (!entry.isDirectory) platform::DeleteFile(path + entry.name);
}

CPlayerClient* CGameFlow::EnterZone(std::string_view name, int32_t entryKind) {
    GetMouseCursor().SetCursor(kCursorWait);
    GetInterface3D().SetWaitingForServer(true);
    CWorldServer& server = GetWorldServer();
    CWorldClient& client = GetWorldClient();

    const CZoneInfo* record = nullptr;
    if (EqualsNoCaseAZ(name, "endofgame"))
        entryKind = kModeEndOfGame;
    else
        record = GetMapList().FindByName(name);
    server.UnloadZone();
    if (entryKind == kEntryByRecord && record) entryKind = WorldModeOfRecord(*record);
    if (!record && entryKind != kModeMainMenu && entryKind != kModeEndOfGame) {
        const std::string zone(name);
        // A zone named by a host must not end the program: the network game ends instead.
        if (IsNetworkGame()) {
            WarningPrint("Zone %s not found; the network game is closed.\n", zone.c_str());
            CloseNetworkGame();
            return client.GetPlayerClient();
        }
        ReportFatalError("Zone %s not found", zone.c_str());
    }

    server.SetDayLength(static_cast<float>(GetSettings().defaultTimeScale));
    int32_t gameKind = 1;
    if (entryKind == kModeMainMenu) {
        server.NewZone("ZoneMainMenuNew.mpr", "ZoneMainMenuNew.mob", nullptr);
        server.SetTimeOfDay(LocalHourOfDay());
        gameKind = 4;
    } else if (entryKind != kModeEndOfGame) {
        CCampaignState& campaign = GetCampaignState();
        CParty party;
        party.Create();
        campaign.RestorePlayerParty(party);
        const bool opened = OpenZone(party);
        campaign.StorePlayerParty(party);
        // A zone that could not be built is left, as a failed load is: nobody plays in half a zone.
        if (!opened) {
            if (IsNetworkGame()) {
                CloseNetworkGame();
            } else {
                GoToMainMenu();
            }
            return client.GetPlayerClient();
        }
        server.SetTimeOfDay(std::fmod(party.variables.Get("gtime"), 24.0f));
        if (record) {
            server.SetZoneWeather(record->weather);
            server.SetCaveFlag(record->sky);
        }
    }
    server.SetWorldMode(entryKind);
    if (entryKind == kModeGameZone) GetSettings().drawVisibleOnly = 1;
    server.SetGameKind(gameKind);
    // Which zone a start, a load or a travel led to, for a run with "-debug".
    DebugPrint("Entered the zone %s (world mode %d)\n", std::string(name).c_str(), entryKind);
    client.AttachConnection(server.GetLocalHost());
    CPlayerClient* half = client.GetPlayerClient();
    if (half) half->SetUploadParty(false);
    return half;
}

bool CGameFlow::OpenZone(CParty& party) {
    const CZoneInfo* record = GetMapList().FindByName(party.zoneName);
    if (!record) return false;
    const std::string zone = party.zoneName;
    CWorldServer& server = GetWorldServer();

    if (static_cast<int32_t>(party.variables.Get("movie")) != 1) {
        party.variables.Erase("movie");
    } else if (zone == "bz3g") {
        PlayMovie(GetPathSet().cdRomPath + "Movies\\dcity.bik", 0, 1, 1, 1, 1, 1);
        party.variables.Erase("movie");
    }

    bool result = true;
    if (!MapBaseName(*record).empty()) {
        std::string mapOverride;
        if (EqualsNoCaseAZ(zone, "gz6g"))
            mapOverride = party.variables.Get("z.gz6g.frozen") != 0 ? "zone6_2.mpr" : "zone6.mpr";
        if (party.variables.Get("zs." + zone) != 0) {
            CFileStream file;
            if (const std::string path = CurrentSavesFolder() + zone + ".sav"; !file.OpenRead(path)) {
                // The zone was left before and cannot be restored: rather than an empty
                // world, the player is told and the game goes back to the main menu.
                const std::string text = FormatLimitedF(
                    "The zone %s cannot be entered: its save \"%s\" cannot be read (%s).\nThe game goes back "
                    "to the main menu; load a saved game to go on.",
                    zone.c_str(), platform::ResolvePath(path).c_str(), std::strerror(file.GetLastError()));
                WarningPrint("%s\n", text.c_str());
                ShowWarningBox(text);
                return false;
            }
            CMemoryStream payload;
            std::string damage;
            if (!ReadSaveChunkFile(payload, SaveChunk::kZoneSaveSignature, SaveChunk::kNewestVersion,
                                   SaveChunk::kOldestVersion, file, &damage)) {
                // A damaged zone save is told as an unreadable one is, not as a fatal error.
                const std::string text = FormatLimitedF(
                    "The zone %s cannot be entered: its save \"%s\" is refused (%s).\nThe game goes back to "
                    "the main menu; load a saved game to go on.",
                    zone.c_str(), platform::ResolvePath(CurrentSavesFolder() + zone + ".sav").c_str(),
                    damage.c_str());
                WarningPrint("%s\n", text.c_str());
                ShowWarningBox(text);
                return false;
            }
            result = server.LoadSave(payload, mapOverride.empty() ? nullptr : mapOverride.c_str()) != 0;
            if (!result) {
                const std::string text = FormatLimitedF(
                    "The zone %s could not be restored from its save \"%s\": %s.\nThe game goes back to the "
                    "main "
                    "menu; load a saved game to go on.",
                    zone.c_str(), platform::ResolvePath(CurrentSavesFolder() + zone + ".sav").c_str(),
                    server.GetRestoreFailure().c_str());
                WarningPrint("%s\n", text.c_str());
                ShowWarningBox(text);
                return false;
            }
            ReplayMissedTime(party, *record);
        } else {
            const std::string map = mapOverride.empty() ? MapBaseName(*record) + ".mpr" : mapOverride;
            if (!server.NewZone(map.c_str(), ObjectFileName(*record).c_str(), zone.c_str())) return false;
            server.SetTimeOfDay(4.0f);
        }
    }
    if (record->kind == CZoneInfo::KindBrief)
        server.LoadBriefingScript(ObjectFileName(*record).c_str());
    else
        server.GetWorldScript().ReleaseAll();
    server.SetZoneExits(record->exits);
    return result;
}

void CGameFlow::StayInZone() {
    CWorldServer& server = GetWorldServer();
    const std::string& zone = server.GetZoneName();
    // The screens the stay rebuilds take up the state of the screen the party set out
    // from (its selection, minimap and notices), as a load does: the party arrives
    // nowhere new, so no autosave is made over the stay.
    CInterface3D& ui = GetInterface3D();
    if (ui.GetBottomScreen()) {
        CMemoryStream& state = ui.GetStateStream();
        state.Reset();
        ui.SaveBaseScreenState();
        state.SetVersion(SaveChunk::kNewestVersion);
    }
    // The players who set out come back where they stood, the camera left as it is,
    // each party again in this zone by the entrance it had come in by.
    bool returned = false;
    std::optional<uint32_t> entrance;
    for (CObjectRef& ref : PlayersByKey(server.GetPlayerManager())) {
        CPlayer& player = *static_cast<CPlayer*>(ref.Get());
        CPlayerServer* half = ServerHalf(player);
        if (!half || half->GetState() != CPlayerServer::kDisconnecting || half->IsInWorld()) continue;
        player.GetParty().zoneName = zone;
        player.GetParty().entrance = half->GetDepartureEntrance();
        if (!entrance) entrance = half->GetDepartureEntrance();
        const CVector view = half->GetViewPoint();
        half->SetViewPoint({view.x, view.y, CPlayerServer::kKeepCameraHeight});
        half->SetState(CPlayerServer::kInWorld);
        player.SetScreenMode(server.GetWorldMode());
        half->EnterWorld();
        half->SetViewPoint(view);
        player.SetPendingUpdates(player.GetPendingUpdates() | CPlayer::kUpdateScreenMode);
        returned = true;
    }
    if (server.GetGameKind() == 1) {
        CCampaignState& campaign = GetCampaignState();
        CParty party;
        party.Create();
        campaign.RestorePlayerParty(party);
        party.zoneName = zone;
        if (!entrance) entrance = m_departureEntrance;
        if (entrance) party.entrance = *entrance;
        campaign.StorePlayerParty(party);
    }
    m_departureEntrance.reset();
    // A local player already gone logs in again and enters the running zone anew, its
    // heroes where they stood (the world kept their places on departure); players who
    // came back above took their own.
    if (returned) server.KeepReturnPlacements({});
    if (!returned && server.GetGameKind() == 1) {
        CWorldClient& client = GetWorldClient();
        client.AttachConnection(server.GetLocalHost());
        if (CPlayerClient* half = client.GetPlayerClient()) half->SetUploadParty(false);
    }
}

bool CGameFlow::SaveCurrentZone(CParty& party) {
    CWorldServer& server = GetWorldServer();
    const std::string zone = server.GetZoneName();
    if (server.GetWorldMode() == kModeGameZone) GetCamera().StoreShortcut(kGameZoneShortcut);
    if (server.GetWorldMode() == kModeBriefing) GetCamera().StoreShortcut(kBriefingShortcut);
    const std::string path = CurrentSavesFolder() + zone + ".sav";
    // A folder that cannot be made fails the write below, which is told.
    (void)platform::CreateDirectory(GetPathSet().workPath + "saves\\");
    (void)platform::CreateDirectory(CurrentSavesFolder());
    server.HealAllUnits();
    CMemoryStream payload;
    payload.SetVersion(SaveChunk::kNewestVersion);
    // The old save stays whole until the new one is complete. A save that cannot be
    // written (a full disk) is told and the travel does not happen: the party stays
    // in this zone, so the player can make room and go again, or save to a slot. A
    // state the world refuses to write is no save either: nothing is written then.
    std::string reason;
    int error = 0;
    const bool refused = !server.WriteSave(payload, &reason);
    if (refused || !WriteSaveChunkFileToPath(path, SaveChunk::kZoneSaveSignature, payload, &reason, &error)) {
        // The advice follows the cause: room helps only a full disk, and nothing the
        // player does to the disk helps a refused state.
        const char* advice = refused ? "its map files may have changed since it was loaded"
                             : platform::IsDiskFullError(error)
                                 ? "free some disk space and try again, or save the game to a slot"
                             : error == EROFS || error == EACCES || error == EPERM
                                 ? "make the saves folder writable and try again, or save the game to a slot"
                                 : "try again, or save the game to a slot";
        const std::string text =
            FormatLimitedF("The zone could not be saved to \"%s\": %s.\nThe party stays in this zone; %s.",
                           platform::ResolvePath(path).c_str(), reason.c_str(), advice);
        WarningPrint("%s\n", text.c_str());
        ShowWarningBox(text);
        return false;
    }
    party.variables.Set("zs." + zone, 1.0f);
    party.variables.Set("zt." + zone, party.variables.Get("gtime"));
    return true;
}

int CGameFlow::LoadMissionSave(CStream& file, std::string* reason) {
    if (CSoundManager* sound = GetWorldClient().GetSoundManager()) sound->StopAllSounds(1);
    CMemoryStream payload;
    std::string failure;
    const auto refuse = [&](std::string why) {
        if (reason) *reason = std::move(why);
        return 0;
    };
    if (!ReadSaveChunkFile(payload, SaveChunk::kZoneSaveSignature, SaveChunk::kNewestVersion,
                           SaveChunk::kOldestVersion, file, &failure))
        return refuse("is damaged (" + failure + ")");
    const int32_t version = payload.GetVersion();
    if (version < 82) GetCamera().Load(payload);
    if (version < 71) {
        CInterface3D& ui = GetInterface3D();
        ui.GetStateStream().Reset();
        if (!ui.LoadState(payload)) payload.SetOk(false); // refused just below
        payload.ReadSizedStream(ui.GetStateStream());
        ui.GetStateStream().SetVersion(version);
    }
    if (!payload.IsOk()) return refuse("is damaged (its camera and interface state are cut short)");
    CWorldServer& server = GetWorldServer();
    if (const int loaded = server.LoadSave(payload, nullptr)) return loaded;
    return refuse("holds a zone that could not be restored (" + server.GetRestoreFailure() + ")");
}

bool CGameFlow::WriteMissionSave(std::string_view path, std::string* reason) {
    CMemoryStream payload;
    payload.SetVersion(SaveChunk::kNewestVersion);
    // A state the world refuses to write leaves no file behind that would load as empty.
    std::string refusal;
    if (!GetWorldServer().WriteSave(payload, &refusal)) {
        refusal = "the running zone's state cannot be written (" + refusal + ")";
        WarningPrint("Can't write save file \"%s\": %s.\n", platform::ResolvePath(path).c_str(),
                     refusal.c_str());
        if (reason) *reason = std::move(refusal);
        return false;
    }
    return WriteSaveChunkFileToPath(path, SaveChunk::kZoneSaveSignature, payload, reason);
}

uint64_t CGameFlow::GetCurrentSavesSize() const {
    uint64_t total = kSaveSpareBytes;
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(CurrentSavesFolder()))
        if (!entry.isDirectory) total += entry.size;
    return total;
}
