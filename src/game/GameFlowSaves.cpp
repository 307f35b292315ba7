#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/PathSet.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/SaveChunkFile.h"
#include "net/FileStream.h"
#include "net/Player.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "render/Camera.h"
#include "ui/Interface3D.h"
#include "ui/MouseCursor.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldServer.h"

namespace fs = std::filesystem;

namespace {

// Interface state first came into "scenario.sav" with this version, the camera with the next.
constexpr int32_t kFirstInterfaceVersion = 71;
constexpr int32_t kFirstScenarioCameraVersion = 82;

// A slot is written into "<slot>..new" and swapped in through "<slot>..old": names
// with ".." are never slot names, so these cannot meet a saved game.
constexpr std::string_view kNewSuffix = "..new";
constexpr std::string_view kOldSuffix = "..old";

// A name as it can be told on a terminal: control characters become '?'.
std::string Printable(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

std::string SavesFolder() {
    return GetPathSet().workPath + "saves\\";
}

std::string SlotFolder(std::string_view slot, std::string_view suffix = {}) {
    return SavesFolder() + std::string(slot) + std::string(suffix) + "\\";
}

// The folder as the file system names it (its trailing separator dropped).
fs::path NativeFolder(const std::string& folder) {
    std::string native = platform::ResolvePath(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    return native;
}

void RemoveFolder(const std::string& folder) {
    std::error_code error;
    fs::remove_all(NativeFolder(folder), error);
}

// A rename reaches the disk with the folder that holds the entries: it is flushed.
bool RenameFolder(const std::string& from, const std::string& to) {
    const fs::path source = NativeFolder(from), target = NativeFolder(to);
    std::error_code error;
    fs::rename(source, target, error);
    if (error) {
        WarningPrint("Can't rename the save folder \"%s\" to \"%s\": %s.\n", source.c_str(), target.c_str(),
                     error.message().c_str());
        return false;
    }
    platform::FlushDirectory(target.parent_path().string());
    return true;
}

// The copy is flushed, so that a slot never refers to zone saves still in the cache.
bool CopySaveFile(const std::string& from, const std::string& to) {
    if (!platform::FileExists(from)) return false;
    const std::string source = platform::ResolvePath(from), target = platform::ResolvePath(to);
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) {
        WarningPrint("Can't copy the save file \"%s\" to \"%s\": %s.\n", source.c_str(), target.c_str(),
                     error.message().c_str());
        return false;
    }
    if (!platform::FlushFile(target)) {
        WarningPrint("Can't write the save file \"%s\" to the disk: %s.\n", target.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Finishes or undoes a swap of slot folders that was interrupted. A "..old" folder
// exists only once the new folder was complete, so the new one then wins; a lone
// "..new" folder is an unfinished write and goes.
void RepairSlot(std::string_view slot) {
    const std::string folder = SlotFolder(slot);
    const std::string fresh = SlotFolder(slot, kNewSuffix);
    const std::string old = SlotFolder(slot, kOldSuffix);
    if (!platform::DirectoryExists(folder) && platform::DirectoryExists(old)) {
        const bool promoted = platform::DirectoryExists(fresh) && RenameFolder(fresh, folder);
        if (!promoted) RenameFolder(old, folder);
        WarningPrint("The saved game \"%s\" was being replaced when the game stopped; it is repaired.\n",
                     std::string(slot).c_str());
    }
    if (platform::DirectoryExists(fresh)) RemoveFolder(fresh);
    if (platform::DirectoryExists(old)) RemoveFolder(old);
}

// A file name as a zone save keeps it (map, object file, zone): printable, no '/'
// and no "..", so that it can only name a file of the data folders.
bool IsSavedFileName(std::string_view name, bool mayBeEmpty) {
    if (name.empty()) return mayBeEmpty;
    if (name.size() > 255 || name.find("..") != std::string_view::npos) return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/') return false;
    return true;
}

// Reads a zone save whole and the names its world payload begins with; the reason
// of a refusal goes to `reason`.
bool CheckZoneSave(const std::string& path, std::string& reason) {
    CMemoryStream payload;
    if (!ReadSaveChunkFileFromPath(path, SaveChunk::kZoneSaveSignature, payload, &reason)) return false;
    const std::string objectFile = payload.ReadCString();
    const std::string mapFile = payload.ReadCString();
    const std::string zoneName = payload.ReadCString();
    if (!payload.IsOk() || !IsSavedFileName(mapFile, false) || !IsSavedFileName(objectFile, true) ||
        !IsSavedFileName(zoneName, true)) {
        reason = "the map it names is damaged";
        return false;
    }
    return true;
}

void FlushFolder(const std::string& folder) {
    platform::FlushDirectory(NativeFolder(folder).string());
}

} // namespace

void WriteScenarioPayload(CStream& payload, const CCampaignState& campaign, CInterface3D& ui,
                          CCamera& camera) {
    campaign.Save(payload);
    ui.SaveState(payload);
    CMemoryStream& state = ui.GetStateStream();
    state.Reset();
    ui.SaveBaseScreenState();
    payload.WriteSizedStream(state);
    state.Reset();
    camera.Save(payload);
}

bool ReadScenarioPayload(CStream& payload, CCampaignState& campaign, CInterface3D& ui, CCamera& camera) {
    const int32_t version = payload.GetVersion();
    if (!campaign.Load(payload)) return false;
    if (version >= kFirstInterfaceVersion) {
        CMemoryStream& state = ui.GetStateStream();
        state.Reset();
        if (!ui.LoadState(payload)) return false;
        payload.ReadSizedStream(state);
        state.SetVersion(version);
    }
    if (version >= kFirstScenarioCameraVersion) camera.Load(payload);
    return payload.IsOk();
}

bool CGameFlow::IsValidSlotName(std::string_view slot) {
    if (slot.empty() || slot.find("..") != std::string_view::npos || slot == "." ||
        EqualsNoCaseAZ(slot, "current"))
        return false;
    for (const char c : slot)
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

void CGameFlow::FilterZoneSaves(const std::string& from, const std::string& to) {
    CCampaignState& campaign = GetCampaignState();
    CParty party;
    party.Create();
    campaign.RestorePlayerParty(party);
    const CZoneInfo* current = GetMapList().FindByName(party.zoneName);
    for (const CZoneInfo& record : GetMapList().GetZones()) {
        const std::string mark = "zs." + record.name;
        // Zones of other regions are built new when the party comes back, except "bz7g".
        const bool kept = party.variables.Get(mark) != 0 &&
                          (record.name == "bz7g" || (current && record.ostrelName == current->ostrelName)) &&
                          CopySaveFile(from + record.name + ".sav", to + record.name + ".sav");
        if (!kept) party.variables.Set(mark, 0.0f);
    }
    campaign.StorePlayerParty(party);
}

bool CGameFlow::WriteSlot(const std::string& folder) {
    CWorldServer& server = GetWorldServer();
    CCampaignState& campaign = GetCampaignState();
    if (server.GetWorldMode() == kModeEdgeZone)
        if (CPlayer* player = server.FindPlayer(0)) campaign.StorePlayerParty(player->GetParty());
    FilterZoneSaves(SavesFolder() + "current\\", folder);

    CMemoryStream scenario;
    scenario.SetVersion(SaveChunk::kNewestVersion);
    WriteScenarioPayload(scenario, campaign, GetInterface3D(), GetCamera());
    if (!WriteSaveChunkFileToPath(folder + "scenario.sav", SaveChunk::kScenarioSignature, scenario))
        return false;

    CParty party;
    party.Create();
    campaign.RestorePlayerParty(party);
    const CZoneInfo* record = GetMapList().FindByName(party.zoneName);
    if (record && (record->kind == CZoneInfo::KindGame || record->kind == CZoneInfo::KindBrief))
        return WriteMissionSave(folder + "mission.sav");
    return true;
}

bool CGameFlow::SaveGame(std::string_view slot) {
    if (GetWorldServer().GetGameKind() != 1) return false;
    if (!IsValidSlotName(slot)) {
        WarningPrint("\"%s\" cannot name a saved game; nothing is saved.\n", Printable(slot).c_str());
        return false;
    }
    GetMouseCursor().SetCursor(kCursorWait);
    platform::CreateDirectory(SavesFolder());
    RepairSlot(slot);

    // The game goes into a folder of its own; the slot is replaced only once it is whole.
    const std::string folder = SlotFolder(slot);
    const std::string fresh = SlotFolder(slot, kNewSuffix);
    const std::string old = SlotFolder(slot, kOldSuffix);
    ClearFolder(fresh);
    bool saved = platform::DirectoryExists(fresh) && WriteSlot(fresh);
    // The new folder's entries reach the disk before it takes the slot's place.
    if (saved) FlushFolder(fresh);
    if (saved && platform::DirectoryExists(folder)) {
        // The slot screen's own files stay with the slot.
        for (const char* name : {"info.sav", "shot.sav"})
            if (platform::FileExists(folder + name))
                saved = saved && CopySaveFile(folder + name, fresh + name);
        saved = saved && RenameFolder(folder, old);
    }
    if (saved && !RenameFolder(fresh, folder)) {
        RenameFolder(old, folder);
        saved = false;
    }
    if (platform::DirectoryExists(fresh)) RemoveFolder(fresh);
    if (platform::DirectoryExists(old)) RemoveFolder(old);
    GetMouseCursor().SetCursor(kCursorDefault);
    if (!saved) {
        WarningPrint("The game could not be saved as \"%s\"; the slot keeps its earlier game.\n",
                     std::string(slot).c_str());
        return false;
    }
    DebugPrint("Saved %s\n", std::string(slot).c_str());
    return true;
}

bool CGameFlow::CheckSlotZoneSaves(std::string_view slot) {
    if (!IsValidSlotName(slot)) return true; // refused by the load itself
    RepairSlot(slot);
    const std::string folder = SlotFolder(slot);
    // "mission.sav" is the slot's running zone, read whole by the load itself.
    for (const CZoneInfo& record : GetMapList().GetZones()) {
        const std::string path = folder + record.name + ".sav";
        if (!platform::FileExists(path)) continue;
        std::string reason;
        if (CheckZoneSave(path, reason)) continue;
        const std::string text =
            FormatLimitedF("The saved game \"%s\" cannot be loaded: its save file \"%s\" is damaged (%s).",
                           Printable(slot).c_str(), platform::ResolvePath(path).c_str(), reason.c_str());
        WarningPrint("%s\n", text.c_str());
        ShowMessageBox(text, platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    return true;
}

bool CGameFlow::LoadGame(std::string_view slot) {
    const int32_t kind = GetWorldServer().GetGameKind();
    if (kind == 2 || kind == 3) return false;
    if (!IsValidSlotName(slot)) {
        WarningPrint("\"%s\" cannot name a saved game; nothing is loaded.\n", Printable(slot).c_str());
        return false;
    }
    // A slot with a damaged zone save is refused before anything of the running game changes.
    if (!CheckSlotZoneSaves(slot)) return false;
    ExecuteConsoleCommand("exec autoexec.cfg");
    GetMouseCursor().SetCursor(kCursorWait);
    GetInterface3D().SetWaitingForServer(true);

    // The saved game is checked before the working zone saves are dropped.
    const std::string folder = SlotFolder(slot);
    CMemoryStream payload;
    if (!ReadSaveChunkFileFromPath(folder + "scenario.sav", SaveChunk::kScenarioSignature, payload)) {
        GoToMainMenu();
        return false;
    }
    ClearFolder(SavesFolder() + "current\\");
    if (!RestoreGame(folder, payload)) {
        GoToMainMenu();
        return false;
    }
    DebugPrint("Loaded %s\n", std::string(slot).c_str());
    return true;
}

bool CGameFlow::RestoreGame(const std::string& slotFolder, CMemoryStream& payload) {
    CCampaignState& campaign = GetCampaignState();
    if (!ReadScenarioPayload(payload, campaign, GetInterface3D(), GetCamera())) {
        WarningPrint("The saved game in \"%s\" is damaged; it is not loaded.\n", slotFolder.c_str());
        return false;
    }
    FilterZoneSaves(slotFolder, SavesFolder() + "current\\");

    CParty party;
    party.Create();
    campaign.RestorePlayerParty(party);
    const CZoneInfo* record = GetMapList().FindByName(party.zoneName);
    if (!record) {
        WarningPrint("The saved game in \"%s\" stands in the unknown zone \"%s\".\n", slotFolder.c_str(),
                     party.zoneName.c_str());
        return false;
    }
    CWorldServer& server = GetWorldServer();
    if (record->kind == CZoneInfo::KindGame || record->kind == CZoneInfo::KindBrief) {
        CFileStream file;
        if (!file.OpenRead(slotFolder + "mission.sav")) {
            WarningPrint("The saved game in \"%s\" has no \"mission.sav\".\n", slotFolder.c_str());
            return false;
        }
        if (!LoadMissionSave(file)) {
            WarningPrint("The \"mission.sav\" of \"%s\" is damaged.\n", slotFolder.c_str());
            return false;
        }
        server.SetZoneExits(record->exits);
        return true;
    }
    EnterZone(party.zoneName, kEntryByRecord);
    return !record->resFirst.empty() ? server.IsZoneLoaded() != 0 : true;
}
