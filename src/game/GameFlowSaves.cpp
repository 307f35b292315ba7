#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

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
#include "world/WorldServerPlayers.h"

namespace fs = std::filesystem;

namespace {

// A party's variable that marks a zone saved in the working saves: the prefix and the zone's name.
constexpr char kZoneSaveMarkPrefix[] = "zs.";

// Interface state first came into "scenario.sav" with this version, the camera with the next.
constexpr int32_t kFirstInterfaceVersion = 71;
constexpr int32_t kFirstScenarioCameraVersion = 82;

// A slot is written into "<slot>..new" and swapped in through "<slot>..old": names
// with ".." are never slot names, so these cannot meet a saved game.
constexpr std::string_view kNewSuffix = "..new";
constexpr std::string_view kOldSuffix = "..old";
// The slot screen's own files, kept with the slot's game.
constexpr std::string_view kSlotScreenFiles[] = {"info.sav", "shot.sav"};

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
bool RenameFolder(const std::string& from, const std::string& to, std::string& reason) {
    const fs::path source = NativeFolder(from), target = NativeFolder(to);
    std::error_code error;
    fs::rename(source, target, error);
    if (error) {
        reason = platform::DescribeWriteError(error.value());
        WarningPrint("Can't rename the save folder \"%s\" to \"%s\": %s.\n", source.c_str(), target.c_str(),
                     reason.c_str());
        return false;
    }
    platform::FlushDirectory(target.parent_path().string());
    return true;
}

// The bytes of the save file `from` become the file `to` through a flushed temporary
// file, so that a slot never refers to zone saves still in the cache; a failure names
// both files and why, and the reason goes to `reason`.
bool WriteSaveFileCopy(std::string_view bytes, const std::string& from, const std::string& to,
                       std::string& reason) {
    const std::string target = platform::ResolvePath(to);
    if (platform::ReplaceFileAtomically(target, bytes)) return true;
    reason = platform::DescribeWriteError(errno);
    WarningPrint("Can't copy the save file \"%s\" to \"%s\": %s.\n", platform::ResolvePath(from).c_str(),
                 target.c_str(), reason.c_str());
    return false;
}

// Writes a zone save read before into memory.
bool WriteHeldSaveFile(const CMemoryStream& file, const std::string& from, const std::string& to,
                       std::string& reason) {
    const auto bytes = file.Bytes();
    return WriteSaveFileCopy({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, from, to, reason);
}

// Copies a save file as WriteSaveFileCopy writes it; false without a word when there is
// no file to copy.
bool CopySaveFile(const std::string& from, const std::string& to, std::string& reason) {
    if (!platform::FileExists(from)) return false;
    const std::string source = platform::ResolvePath(from);
    platform::CFile file;
    const std::optional<uint64_t> size =
        file.Open(from, platform::EFileMode::Read) ? file.Size() : std::optional<uint64_t>();
    std::string bytes(size.value_or(0), '\0');
    if (!size || file.Read({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}) !=
                     static_cast<int64_t>(bytes.size())) {
        reason = FormatLimitedF("\"%s\" cannot be read", source.c_str());
        WarningPrint("Can't read the save file \"%s\".\n", source.c_str());
        return false;
    }
    return WriteSaveFileCopy(bytes, from, to, reason);
}

} // namespace

void CGameFlow::RepairSlot(std::string_view slot) {
    const std::string folder = SlotFolder(slot);
    const std::string fresh = SlotFolder(slot, kNewSuffix);
    const std::string old = SlotFolder(slot, kOldSuffix);
    if (!platform::DirectoryExists(folder) && platform::DirectoryExists(old)) {
        std::string reason;
        const bool promoted = platform::DirectoryExists(fresh) && RenameFolder(fresh, folder, reason);
        // Neither game can take the slot's place: both stay for a later try.
        if (!promoted && !RenameFolder(old, folder, reason)) {
            WarningPrint("The saved game \"%s\" was being replaced when the game stopped and cannot be "
                         "repaired: %s.\n",
                         Printable(slot).c_str(), reason.c_str());
            return;
        }
        WarningPrint("The saved game \"%s\" was being replaced when the game stopped; it is repaired.\n",
                     std::string(slot).c_str());
    }
    if (platform::DirectoryExists(fresh)) RemoveFolder(fresh);
    if (platform::DirectoryExists(old)) RemoveFolder(old);
}

void CGameFlow::RepairSlots() {
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(SavesFolder())) {
        if (!entry.isDirectory) continue;
        for (const std::string_view suffix : {kNewSuffix, kOldSuffix}) {
            const std::string_view name(entry.name);
            if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
            const std::string_view slot = name.substr(0, name.size() - suffix.size());
            if (IsValidSlotName(slot)) RepairSlot(slot);
        }
    }
}

namespace {

// A file name as a zone save keeps it (map, object file, zone): printable, no '/'
// and no "..", so that it can only name a file of the data folders.
bool IsSavedFileName(std::string_view name, bool mayBeEmpty) {
    if (name.empty()) return mayBeEmpty;
    if (name.size() > 255 || name.find("..") != std::string_view::npos) return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/') return false;
    return true;
}

// Reads a save file whole into `file` and its payload of that signature into `payload`;
// the reason of a refusal goes to `reason`.
bool ReadSaveFile(const std::string& path, uint32_t signature, std::string& reason, CMemoryStream& file,
                  CMemoryStream& payload) {
    // A file that cannot be read is not damaged: the reason says what stands in the way.
    std::vector<uint8_t> bytes;
    platform::CFile source;
    const std::optional<uint64_t> size =
        source.Open(path, platform::EFileMode::Read) ? source.Size() : std::optional<uint64_t>();
    if (size && *size > SaveChunk::kMaxPayload) {
        reason = "is damaged (it is too large)";
        return false;
    }
    if (size) bytes.assign(static_cast<size_t>(*size), 0);
    if (!size || source.Read(bytes) != static_cast<int64_t>(bytes.size())) {
        reason = FormatLimitedF("cannot be read (%s)", std::strerror(source.LastError()));
        return false;
    }
    file.Adopt(std::move(bytes));
    std::string damage;
    if (!ReadSaveChunkFile(payload, signature, SaveChunk::kNewestVersion, SaveChunk::kOldestVersion, file,
                           &damage)) {
        WarningPrint("Save file \"%s\" refused: %s.\n", platform::ResolvePath(path).c_str(), damage.c_str());
        reason = "is damaged (" + damage + ")";
        return false;
    }
    return true;
}

// Reads a zone save whole into `file` and checks its payload and the names the payload
// begins with; the reason of a refusal goes to `reason`.
bool CheckZoneSave(const std::string& path, std::string& reason, CMemoryStream& file) {
    CMemoryStream payload;
    if (!ReadSaveFile(path, SaveChunk::kZoneSaveSignature, reason, file, payload)) return false;
    const std::string objectFile = payload.ReadCString();
    const std::string mapFile = payload.ReadCString();
    const std::string zoneName = payload.ReadCString();
    if (!payload.IsOk() || !IsSavedFileName(mapFile, false) || !IsSavedFileName(objectFile, true) ||
        !IsSavedFileName(zoneName, true)) {
        reason = "is damaged (the map it names is damaged)";
        return false;
    }
    return true;
}

void FlushFolder(const std::string& folder) {
    platform::FlushDirectory(NativeFolder(folder).string());
}

// A zone-save mark taken off a running party, with the value it had.
struct STakenMark {
    CObjectRef player;
    std::string mark;
    float value = 0.0f;
};

// Takes off the running parties every zone-save mark the campaign's filtered party does
// not have, so that they promise no zone save the slot does not hold; returns what was
// taken.
std::vector<STakenMark> MatchZoneSaveMarks(const CVariableTable& campaign) {
    std::vector<STakenMark> taken;
    for (CObjectRef& ref : PlayersByKey(GetWorldServer().GetPlayerManager())) {
        CVariableTable& variables = static_cast<CPlayer*>(ref.Get())->GetParty().variables;
        CVariableTable marks;
        variables.FindByPrefix(kZoneSaveMarkPrefix, marks);
        marks.ForEach([&](std::string_view mark, float value) {
            if (campaign.Get(mark) == 0.0f) taken.push_back({ref, std::string(mark), value});
        });
    }
    for (const STakenMark& mark : taken)
        static_cast<CPlayer*>(mark.player.Get())->GetParty().variables.Erase(mark.mark);
    return taken;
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

void CGameFlow::FilterZoneSaves(const std::string& from, const std::string& to, std::string* failure) {
    CCampaignState& campaign = GetCampaignState();
    CParty party;
    party.Create();
    campaign.RestorePlayerParty(party);
    const CZoneInfo* current = GetMapList().FindByName(party.zoneName);
    for (const CZoneInfo& record : GetMapList().GetZones()) {
        const std::string mark = kZoneSaveMarkPrefix + record.name;
        // Zones of other regions are built new when the party comes back, except "bz7g".
        const auto held = m_slotChecked && from == SlotFolder(m_checkedSlot)
                              ? m_checkedZoneSaves.find(record.name)
                              : m_checkedZoneSaves.end();
        const std::string source = from + record.name + ".sav", target = to + record.name + ".sav";
        std::string reason;
        const bool kept =
            party.variables.Get(mark) != 0 &&
            (record.name == "bz7g" || (current && record.ostrelName == current->ostrelName)) &&
            (held != m_checkedZoneSaves.end() ? WriteHeldSaveFile(*held->second, source, target, reason)
                                              : CopySaveFile(source, target, reason));
        if (!reason.empty() && failure && failure->empty()) *failure = reason;
        if (!kept) party.variables.Set(mark, 0.0f);
    }
    campaign.StorePlayerParty(party);
}

bool CGameFlow::WriteSlot(const std::string& folder, std::string& reason) {
    CWorldServer& server = GetWorldServer();
    CCampaignState& campaign = GetCampaignState();
    if (server.GetWorldMode() == kModeEdgeZone)
        if (CPlayer* player = server.FindPlayer(0)) campaign.StorePlayerParty(player->GetParty());
    // A zone save that exists but cannot be copied fails the save: the slot would lose that zone.
    FilterZoneSaves(SavesFolder() + "current\\", folder, &reason);
    if (!reason.empty()) return false;

    CMemoryStream scenario;
    scenario.SetVersion(SaveChunk::kNewestVersion);
    WriteScenarioPayload(scenario, campaign, GetInterface3D(), GetCamera());
    if (!WriteSaveChunkFileToPath(folder + "scenario.sav", SaveChunk::kScenarioSignature, scenario, &reason))
        return false;

    CParty party;
    party.Create();
    campaign.RestorePlayerParty(party);
    const CZoneInfo* record = GetMapList().FindByName(party.zoneName);
    if (!record || (record->kind != CZoneInfo::KindGame && record->kind != CZoneInfo::KindBrief)) return true;
    // The running party goes into "mission.sav" with the campaign's marks; the running
    // game keeps its own, as its working saves stay.
    const std::vector<STakenMark> taken = MatchZoneSaveMarks(party.variables);
    const bool written = WriteMissionSave(folder + "mission.sav", &reason);
    for (const STakenMark& mark : taken)
        static_cast<CPlayer*>(mark.player.Get())->GetParty().variables.Set(mark.mark, mark.value);
    return written;
}

// The slot screen's files: given ones are written into the new folder, the others are
// carried over from the slot being replaced.
bool CGameFlow::WriteSlotFiles(std::string_view slot, const std::string& fresh,
                               std::span<const CSlotFile> files, std::string& reason) {
    const std::string folder = SlotFolder(slot);
    for (const std::string_view name : kSlotScreenFiles) {
        const auto given = std::find_if(files.begin(), files.end(),
                                        [name](const CSlotFile& file) { return file.name == name; });
        if (given == files.end()) {
            if (platform::FileExists(folder + std::string(name)) &&
                !CopySaveFile(folder + std::string(name), fresh + std::string(name), reason))
                return false;
            continue;
        }
        if (given->bytes.empty()) continue;
        const std::string path = platform::ResolvePath(fresh + std::string(name));
        if (!platform::ReplaceFileAtomically(path, given->bytes)) {
            reason = platform::DescribeWriteError(errno);
            WarningPrint("Can't write the saved game's file \"%s\": %s.\n", path.c_str(), reason.c_str());
            return false;
        }
    }
    return true;
}

bool CGameFlow::SaveGame(std::string_view slot, std::span<const CSlotFile> files, std::string* failure) {
    if (GetWorldServer().GetGameKind() != 1) return false;
    if (!IsValidSlotName(slot)) {
        WarningPrint("\"%s\" cannot name a saved game; nothing is saved.\n", Printable(slot).c_str());
        if (failure) *failure = "the name cannot name a saved game";
        return false;
    }
    GetMouseCursor().SetCursor(kCursorWait);
    (void)platform::CreateDirectory(
        SavesFolder()); // a folder not made fails the writes below, which are told
    RepairSlot(slot);

    // The game goes into a folder of its own with the slot screen's files; the slot is
    // replaced only once it is whole, so that it is never without its description.
    const std::string folder = SlotFolder(slot);
    const std::string fresh = SlotFolder(slot, kNewSuffix);
    const std::string old = SlotFolder(slot, kOldSuffix);
    std::string reason;
    bool saved = platform::CreateDirectory(fresh);
    if (!saved) {
        reason = platform::DescribeWriteError(errno);
        WarningPrint("Can't make the save folder \"%s\": %s.\n", NativeFolder(fresh).c_str(), reason.c_str());
    }
    ClearFolder(fresh);
    saved = saved && WriteSlot(fresh, reason) && WriteSlotFiles(slot, fresh, files, reason);
    // The new folder's entries reach the disk before it takes the slot's place.
    if (saved) FlushFolder(fresh);
    if (saved && platform::DirectoryExists(folder)) saved = RenameFolder(folder, old, reason);
    if (saved && !RenameFolder(fresh, folder, reason)) {
        std::string ignored;
        RenameFolder(old, folder, ignored);
        saved = false;
    }
    if (platform::DirectoryExists(fresh)) RemoveFolder(fresh);
    if (platform::DirectoryExists(old)) RemoveFolder(old);
    GetMouseCursor().SetCursor(kCursorDefault);
    if (!saved) {
        if (reason.empty()) reason = "a file of the game could not be written";
        WarningPrint("The game could not be saved as \"%s\" (%s); the slot keeps its earlier game.\n",
                     Printable(slot).c_str(), reason.c_str());
        if (failure) *failure = reason;
        return false;
    }
    DebugPrint("Saved %s\n", std::string(slot).c_str());
    return true;
}

bool CGameFlow::CheckSlot(std::string_view slot) {
    m_checkedZoneSaves.clear();
    m_slotChecked = false;
    if (!IsValidSlotName(slot)) return true; // refused by the load itself
    RepairSlot(slot);
    const std::string folder = SlotFolder(slot);
    const auto refuse = [&](const std::string& path, const std::string& reason) {
        m_checkedZoneSaves.clear();
        const std::string text =
            FormatLimitedF("The saved game \"%s\" cannot be loaded: its save file \"%s\" %s.",
                           Printable(slot).c_str(), platform::ResolvePath(path).c_str(), reason.c_str());
        WarningPrint("%s\n", text.c_str());
        ShowWarningBox(text);
        return false;
    };
    std::string reason;

    // The campaign tells the zone the party stands in, and so whether the slot needs a
    // "mission.sav".
    const std::string scenarioPath = folder + "scenario.sav";
    CMemoryStream scenarioFile, scenario;
    if (!ReadSaveFile(scenarioPath, SaveChunk::kScenarioSignature, reason, scenarioFile, scenario))
        return refuse(scenarioPath, reason);
    CCampaignState campaign;
    if (!campaign.Load(scenario)) return refuse(scenarioPath, "is damaged (its campaign does not read)");
    CParty party;
    party.Create();
    campaign.RestorePlayerParty(party);
    const CZoneInfo* zone = GetMapList().FindByName(party.zoneName);
    if (!zone)
        return refuse(scenarioPath, FormatLimitedF("puts the party in the unknown zone \"%s\"",
                                                   Printable(party.zoneName).c_str()));
    if (zone->kind == CZoneInfo::KindGame || zone->kind == CZoneInfo::KindBrief) {
        const std::string missionPath = folder + "mission.sav";
        CMemoryStream missionFile, mission;
        if (!ReadSaveFile(missionPath, SaveChunk::kZoneSaveSignature, reason, missionFile, mission))
            return refuse(missionPath, reason);
    }

    for (const CZoneInfo& record : GetMapList().GetZones()) {
        const std::string path = folder + record.name + ".sav";
        if (!platform::FileExists(path)) continue;
        auto file = std::make_unique<CMemoryStream>();
        if (!CheckZoneSave(path, reason, *file)) return refuse(path, reason);
        m_checkedZoneSaves[record.name] = std::move(file);
    }
    m_checkedSlot = slot;
    m_slotChecked = true;
    return true;
}

bool CGameFlow::LoadGame(std::string_view slot) {
    // The zone saves held by the check serve this load only.
    struct SDropHeld {
        CGameFlow& flow;
        ~SDropHeld() {
            flow.m_checkedZoneSaves.clear();
            flow.m_slotChecked = false;
        }
    } dropHeld{*this};
    const int32_t kind = GetWorldServer().GetGameKind();
    if (kind == 2 || kind == 3) return false;
    if (!IsValidSlotName(slot)) {
        WarningPrint("\"%s\" cannot name a saved game; nothing is loaded.\n", Printable(slot).c_str());
        return false;
    }
    // A slot with a damaged file is refused before anything of the running game changes;
    // a check made just before for this slot (the pending load) stands.
    if (!(m_slotChecked && m_checkedSlot == slot) && !CheckSlot(slot)) return false;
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
        WarningPrint("The saved game in \"%s\" is damaged; it is not loaded.\n",
                     platform::ResolvePath(slotFolder).c_str());
        return false;
    }
    FilterZoneSaves(slotFolder, SavesFolder() + "current\\");

    CParty party;
    party.Create();
    campaign.RestorePlayerParty(party);
    const CZoneInfo* record = GetMapList().FindByName(party.zoneName);
    if (!record) {
        WarningPrint("The saved game in \"%s\" stands in the unknown zone \"%s\".\n",
                     platform::ResolvePath(slotFolder).c_str(), party.zoneName.c_str());
        return false;
    }
    CWorldServer& server = GetWorldServer();
    if (record->kind == CZoneInfo::KindGame || record->kind == CZoneInfo::KindBrief) {
        CFileStream file;
        if (!file.OpenRead(slotFolder + "mission.sav")) {
            WarningPrint("The saved game in \"%s\" has no \"mission.sav\".\n",
                         platform::ResolvePath(slotFolder).c_str());
            return false;
        }
        std::string reason;
        if (!LoadMissionSave(file, &reason)) {
            WarningPrint("The saved game in \"%s\" cannot be loaded: its \"mission.sav\" %s.\n",
                         platform::ResolvePath(slotFolder).c_str(), reason.c_str());
            return false;
        }
        // A slot written before its running party was filtered may mark zones it holds no save of.
        MatchZoneSaveMarks(party.variables);
        server.SetZoneExits(record->exits);
        return true;
    }
    EnterZone(party.zoneName, kEntryByRecord);
    return !record->resFirst.empty() ? server.IsZoneLoaded() != 0 : true;
}
