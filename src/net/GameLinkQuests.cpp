// The network game's quests, shared variables, quest-set files and party orders: the
// host's services on CGameServerLink and the matching handlers of CGameClientLink.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

namespace {

// Every change of a shared variable takes the next serial; never reset while the process runs.
int32_t g_variableSerialCounter = 0;

// Appended to a quest's name to form option and briefing names: "abc" gives "abc_1" to take it,
// "abc_2" to cancel it and "abc_3" to complete it.
constexpr std::string_view kTakeSuffix = "_1";
constexpr std::string_view kCancelSuffix = "_2";
constexpr std::string_view kCompleteSuffix = "_3";
constexpr int kMessageQuestTaken = 5;
constexpr int kMessageQuestCanceled = 6;
constexpr int kMessageQuestCompleted = 7;

template <class T> bool Holds(const std::list<CCountedPtr<T>>& list, const T* object) {
    return std::any_of(list.begin(), list.end(),
                       [&](const CCountedPtr<T>& entry) { return entry.Get() == object; });
}

// The quest's name goes in twice: "abc" gives "q.abc.abc". TakeQuest also sets a second variable
// with ".1" added to this.
std::string QuestVariableName(std::string_view quest) {
    std::string name = "q.";
    name.append(quest).append(".").append(quest);
    return name;
}

// A name from the network, fit for a message line: at most 64 bytes, unprintable ones as '?'.
std::string Printable(std::string_view name) {
    // The limit and the replacement both work on bytes, so a two-byte UTF-8 letter becomes two
    // '?'.
    std::string text(name.substr(0, 64));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return text;
}

// Why an announced file's size is one its chunks cannot hold, or null.
const char* SizeRefusal(const CFileInfoPacket& file) {
    if (file.chunkCount < 0 || file.size < 0) return "a negative size";
    // A chunk holds 64 bytes, so 3 chunks allow a size up to 192, and 193 is refused. Smaller
    // sizes pass, since the last chunk may be partly filled.
    if (static_cast<int64_t>(file.size) > static_cast<int64_t>(file.chunkCount) * 64)
        return "more bytes than chunks";
    return nullptr;
}

// A guest stores an announced file only under a bare "<set>.mq" name and with a size
// its chunks can hold; the reason it is refused otherwise.
const char* FileRefusal(const CFileInfoPacket& file) {
    if (!CGameFlow::IsMapsFileName(file.name)) return "not a bare \"<set>.mq\" name";
    return SizeRefusal(file);
}

// Money and experience arrive as float bits; values that are no number change nothing.
int32_t AddMoney(int32_t money, float amount) {
    if (!std::isfinite(amount)) return money;
    // The fraction is cut toward zero: 100 with 2.9 gives 102, with -2.9 it gives 98. A double
    // holds each int32_t exactly, and the clamp comes before the cast because casting an
    // out-of-range value is undefined; 2147483647 plus 10 stays 2147483647.
    const double sum = static_cast<double>(money) + std::trunc(static_cast<double>(amount));
    constexpr double kLow = std::numeric_limits<int32_t>::min();
    constexpr double kHigh = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(sum, kLow, kHigh));
}

} // namespace

// ---- Host: quests ----

int32_t CGameServerLink::GetSequence() {
    // This is the serial the next change will take, not the last one given: after a change stamped
    // 7 it returns 8.
    return g_variableSerialCounter;
}

void CGameServerLink::RegisterQuestHandlers() {
    RegisterClassHandler<CFileRequestPacket>(kLinkObjectCreated, [this](CNetLink&, CGameLinkPacket* object) {
        if (auto* request = dynamic_cast<CFileRequestPacket*>(object)) OnFileRequestCreated(request);
    });
    RegisterClassHandler<CFileRequestPacket>(kLinkObjectRemoved, [this](CNetLink&, CGameLinkPacket* object) {
        if (auto* request = dynamic_cast<CFileRequestPacket*>(object)) OnFileRequestRemoved(request);
    });
}

// Appends to m_questOptions without clearing it, so the caller must empty the list first, as
// ResetQuestState does. Each chosen set gets an option and an archive in the game flow, after the
// previous archives are removed.
void CGameServerLink::RebuildQuestOptions() {
    CGameFlow& flow = GetGameFlow();
    flow.RemoveQuestArchives();
    std::vector<std::string> quests;
    // The last quest's name still counts here after that quest is over, because CancelQuest and
    // CompleteQuest release m_currentQuest but leave m_currentQuestName as it is.
    flow.ChooseQuestSets(quests, m_mapGroup, m_currentQuestName);
    for (const std::string& quest : quests) {
        auto* option = new CQuestOptionPacket;
        option->option = quest + std::string(kTakeSuffix);
        Own(m_questOptions, option);
        flow.AddQuestArchive(quest);
    }
}

void CGameServerLink::ResetQuestState() {
    m_questOptions.clear();
    m_variables.clear();
    m_files.clear();
    RebuildQuestOptions();
}

void CGameServerLink::SetCurrentQuest(std::string_view quest) {
    m_currentQuestName = quest;
    if (quest.empty()) {
        m_currentQuest.Release();
        return;
    }
    // A change of quest is a new packet rather than an edited one, because the client handles only
    // the creation and the removal of quest packets.
    auto* packet = new CQuestPacket;
    packet->quest = quest;
    m_currentQuest.Take(packet);
}

// Replaces the offers with a single cancel option, makes the quest current, loads its set and
// starts its zone, then grants what the take briefing gives. The old options and variables must go
// first, since the ones created further down have to stay.
void CGameServerLink::TakeQuest(std::string_view quest) {
    m_questOptions.clear();
    m_variables.clear();
    auto* option = new CQuestOptionPacket;
    option->option = std::string(quest) + std::string(kCancelSuffix);
    Own(m_questOptions, option);
    SetCurrentQuest(quest);

    CGameFlow& flow = GetGameFlow();
    // The set loads (and is published) only under a bare name.
    flow.LoadQuestSet(quest);
    flow.StartMultiplayerZone(quest);
    PostSystemMessage(kMessageQuestTaken, flow.GetSessionQuestText(), nullptr);

    const CBriefingRecord* found =
        GetQuestDatabase().FindBriefing(std::string(quest) + std::string(kTakeSuffix));
    // Without a take briefing the quest stays taken, but no variables are set and no items are
    // given.
    if (!found) return;
    const CBriefingRecord briefing = *found;
    for (const std::string& name : briefing.giveQuests) {
        CVariablePacket* variable = GetOrCreateVariable(name);
        variable->value = 1.0f;
        // Stamps the current count and then moves the counter on, so each change gets its own
        // serial.
        variable->serial = g_variableSerialCounter++;
        variable->RaiseVersion();
    }
    const std::string name = QuestVariableName(quest);
    SetVariable(name, 1.0f);
    SetVariable(name + ".1", 1.0f);
    GrantQuestItems(briefing, false);
}

void CGameServerLink::CancelQuest() {
    // The message and the briefing name depend on the live quest, so both come before its release.
    // Without one, only the reset and the start of a zone with an empty name remain.
    if (IsLive(m_currentQuest.Get())) {
        PostSystemMessage(kMessageQuestCanceled, GetGameFlow().GetSessionQuestText(), nullptr);
        const std::string briefingName = m_currentQuest->quest + std::string(kTakeSuffix);
        if (const CBriefingRecord* found = GetQuestDatabase().FindBriefing(briefingName)) {
            const CBriefingRecord briefing = *found;
            GrantQuestItems(briefing, true);
        }
    }
    m_currentQuest.Release();
    ResetQuestState();
    GetGameFlow().StartMultiplayerZone({});
}

// The message needs a live current quest, but the rewards depend only on finding the complete
// briefing. A call after OfferQuestCompletion has released the quest therefore still pays out.
void CGameServerLink::CompleteQuest(std::string_view quest) {
    if (IsLive(m_currentQuest.Get()))
        PostSystemMessage(kMessageQuestCompleted, GetGameFlow().GetSessionQuestText(), nullptr);
    const CBriefingRecord* found =
        GetQuestDatabase().FindBriefing(std::string(quest) + std::string(kCompleteSuffix));
    if (found) {
        const CBriefingRecord briefing = *found;
        // At least 1, so the division also works without peers. With 3 peers, 900 experience
        // becomes 300 each; the float's bits travel in the order's integer field and are turned
        // back in ApplyPartyOrders.
        const float shares = static_cast<float>(std::max<size_t>(GetPeers().size(), 1));
        std::vector<CNetPeer*> peers;
        for (const COwningPtr<CNetPeer>& peer : GetPeers()) peers.push_back(peer.Get());
        for (CNetPeer* peer : peers) {
            SendPartyOrder(peer, kOrderExperience, std::bit_cast<uint32_t>(briefing.exp / shares), {});
            SendPartyOrder(peer, kOrderMoney, std::bit_cast<uint32_t>(briefing.money / shares), {});
        }
        GrantQuestItems(briefing, true);
    }
    m_currentQuest.Release();
    ResetQuestState();
}

// Succeeds once per taken quest: the release makes a repeated call fail the first check. The
// completion option replaces the whole list, so the quest can no longer be cancelled through its
// option.
bool CGameServerLink::OfferQuestCompletion(std::string_view quest) {
    if (!IsLive(m_currentQuest.Get()) || m_currentQuest->quest != quest) return false;
    m_currentQuest.Release();
    m_questOptions.clear();
    auto* option = new CQuestOptionPacket;
    option->option = std::string(quest) + std::string(kCompleteSuffix);
    Own(m_questOptions, option);
    return true;
}

void CGameServerLink::GrantQuestItems(const CBriefingRecord& briefing, bool removeQuestItems) {
    // Item orders go to one peer only, that of the first live player record with the host flag, so
    // the items are not handed out once per player. Without such a live peer nothing is sent.
    CNetPeer* hostPeer = nullptr;
    bool found = false;
    for (const COwningPtr<COwnPlayerPacket>& record : m_ownPlayers) {
        const CPlayerInfoPacket* info = record->player.Get();
        if (IsLive(info) && info->hostFlag) {
            hostPeer = record->peer.Get();
            found = true;
            break;
        }
    }
    if (!found || !hostPeer || hostPeer->IsDead()) return;
    for (const std::string& text : briefing.giveItems) SendPartyOrder(hostPeer, kOrderGiveItem, 0, text);
    if (removeQuestItems) SendPartyOrder(hostPeer, kOrderRemoveQuestItems, 0, {});
}

// ---- Host: shared variables ----

CVariablePacket* CGameServerLink::FindVariable(std::string_view name) const {
    // Dead packets are skipped, so GetOrCreateVariable makes a new packet instead of reusing a
    // removed one.
    for (const COwningPtr<CVariablePacket>& variable : m_variables)
        if (IsLive(variable.Get()) && variable->name == name) return variable.Get();
    return nullptr;
}

CVariablePacket* CGameServerLink::GetOrCreateVariable(std::string_view name) {
    if (CVariablePacket* variable = FindVariable(name)) return variable;
    auto* variable = new CVariablePacket;
    variable->name = name;
    return Own(m_variables, variable);
}

float CGameServerLink::GetVariable(std::string_view name) const {
    const CVariablePacket* variable = FindVariable(name);
    // A missing variable reads as 0, which is why SetVariable and RaiseVariable can remove one
    // whose value is 0.
    return variable ? variable->value : 0.0f;
}

void CGameServerLink::SetVariable(std::string_view name, float value) {
    if (value == 0) {
        RemoveVariable(name);
        return;
    }
    CVariablePacket* variable = GetOrCreateVariable(name);
    variable->value = value;
    variable->serial = g_variableSerialCounter++;
    variable->RaiseVersion();
}

void CGameServerLink::RaiseVariable(std::string_view name, float value) {
    CVariablePacket* variable = GetOrCreateVariable(name);
    // Keeps the higher value: raising 5 to 3 leaves 5, yet the variable still takes a new serial
    // and version. A result of 0 removes it again below.
    variable->value = std::max(variable->value, value);
    variable->serial = g_variableSerialCounter++;
    variable->RaiseVersion();
    if (variable->value == 0) RemoveVariable(name);
}

void CGameServerLink::RemoveVariable(std::string_view name) {
    // Dropping the owner's pointer marks the packet dead: every client hears of the removal.
    m_variables.remove_if(
        [&](const COwningPtr<CVariablePacket>& variable) { return variable->name == name; });
}

// ---- Host: files and party orders ----

CFileInfoPacket* CGameServerLink::PublishFile(std::string_view name, std::span<const uint8_t> bytes) {
    // The name alone decides: a second call under a live name returns the first file without
    // looking at the bytes.
    for (const COwningPtr<CFileInfoPacket>& file : m_files)
        if (IsLive(file.Get()) && file->name == name) return file.Get();
    // Rounds up: one byte past a full chunk takes another chunk, and no bytes take none. The limit
    // is tested before the count is narrowed to 16 bits.
    const size_t chunkCount = (bytes.size() + kChunkBytes - 1) / kChunkBytes;
    if (chunkCount > kMaxFileChunks) {
        WarningPrint("File \"%s\" is not shared: %zu bytes need more than %zu chunks.\n",
                     Printable(name).c_str(), bytes.size(), kMaxFileChunks);
        return nullptr;
    }
    auto* file = new CFileInfoPacket;
    file->size = static_cast<int32_t>(bytes.size());
    file->chunkCount = static_cast<int16_t>(chunkCount);
    file->name = name;
    file->chunks.reserve(chunkCount);
    for (size_t index = 0; index < chunkCount; ++index) {
        auto* chunk = new CFileChunkPacket;
        chunk->file.Assign(file);
        chunk->index = static_cast<int16_t>(index);
        // The last part may be shorter than a chunk. What follows it in the chunk's data is not
        // content, and the receiver cuts it off by the file's size.
        const std::span<const uint8_t> part =
            bytes.subspan(index * kChunkBytes, std::min(kChunkBytes, bytes.size() - index * kChunkBytes));
        std::copy(part.begin(), part.end(), chunk->data.begin());
        file->chunks.emplace_back(chunk);
    }
    return Own(m_files, file);
}

void CGameServerLink::OnFileRequestCreated(CFileRequestPacket* request) {
    // The peer is noted now because CollectQuestObjects later lists the file's chunks only for the
    // peer that asked.
    request->peer.Assign(GetCurrentPeer());
    m_fileRequests.emplace_back(request);
}

void CGameServerLink::OnFileRequestRemoved(CFileRequestPacket* request) {
    Drop(m_fileRequests, request);
}

// How value is read depends on the code: experience and money orders carry float bits, while item
// orders carry their item in the text. The list owns the order until AgePartyOrders lets it run
// out.
void CGameServerLink::SendPartyOrder(CNetPeer* peer, int32_t code, uint32_t value, std::string_view text) {
    auto* order = new CPartyOrderPacket;
    order->recipient.Assign(peer);
    order->code = code;
    order->value = value;
    order->item = text;
    STimedOrder& timed = m_partyOrders.emplace_back();
    timed.secondsLeft = kPartyOrderSeconds;
    timed.order.Take(order);
}

void CGameServerLink::AgePartyOrders(float seconds) {
    for (STimedOrder& timed : m_partyOrders) timed.secondsLeft -= seconds;
    m_partyOrders.remove_if([](const STimedOrder& timed) { return timed.secondsLeft < 0; });
}

// Lists what one peer gets: variables and file announcements go to each peer, chunks only to a
// peer that requested their file, and orders only to their recipient.
void CGameServerLink::CollectQuestObjects(CNetPeer* peer, std::vector<SLinkObjectRef>& list) {
    for (const COwningPtr<CVariablePacket>& variable : m_variables) list.push_back({variable.Get(), 2});
    for (const COwningPtr<CFileInfoPacket>& file : m_files) list.push_back({file.Get(), 2});
    // Chunks go below everything else, and only while their file is announced.
    for (const CCountedPtr<CFileRequestPacket>& request : m_fileRequests) {
        const CFileInfoPacket* file = request->file.Get();
        if (request->peer.Get() != peer || !IsLive(file)) continue;
        for (const CCountedPtr<CFileChunkPacket>& chunk : file->chunks) list.push_back({chunk.Get(), 1});
    }
    for (const STimedOrder& timed : m_partyOrders)
        if (timed.order->recipient.Get() == peer) list.push_back({timed.order.Get(), 2});
}

// ---- Client ----

void CGameClientLink::RegisterQuestHandlers() {
    auto on = [this]<class T>(int event, auto action) {
        RegisterClassHandler<T>(event, [action](CNetLink&, CGameLinkPacket* object) {
            if (auto* packet = dynamic_cast<T*>(object)) action(packet);
        });
    };
    on.operator()<CQuestOptionPacket>(kLinkObjectCreated,
                                      [this](CQuestOptionPacket* p) { OnQuestOptionCreated(p); });
    on.operator()<CQuestOptionPacket>(kLinkObjectRemoved,
                                      [this](CQuestOptionPacket* p) { OnQuestOptionRemoved(p); });
    on.operator()<CQuestPacket>(kLinkObjectCreated, [this](CQuestPacket* p) { OnQuestCreated(p); });
    on.operator()<CQuestPacket>(kLinkObjectRemoved, [this](CQuestPacket* p) {
        // The late removal of an old quest must not clear its successor.
        if (m_currentQuest.Get() == p) m_currentQuest.Release();
    });
    on.operator()<CVariablePacket>(kLinkObjectCreated,
                                   [this](CVariablePacket* p) { OnVariableChanged(p, false); });
    on.operator()<CVariablePacket>(kLinkObjectUpdated,
                                   [this](CVariablePacket* p) { OnVariableChanged(p, false); });
    on.operator()<CVariablePacket>(kLinkObjectRemoved,
                                   [this](CVariablePacket* p) { OnVariableChanged(p, true); });
    on.operator()<CFileInfoPacket>(kLinkObjectCreated, [this](CFileInfoPacket* p) { OnFileInfoCreated(p); });
    on.operator()<CFileInfoPacket>(kLinkObjectRemoved, [this](CFileInfoPacket* p) { OnFileInfoRemoved(p); });
    on.operator()<CFileChunkPacket>(kLinkObjectCreated,
                                    [this](CFileChunkPacket* p) { OnFileChunkCreated(p); });
    on.operator()<CFileChunkPacket>(kLinkObjectRemoved,
                                    [this](CFileChunkPacket* p) { OnFileChunkRemoved(p); });
    // Orders are only queued here, and Poll applies them once the world is ready. One removed in
    // the meantime stays queued until ApplyPartyOrders skips it as dead.
    on.operator()<CPartyOrderPacket>(kLinkObjectCreated,
                                     [this](CPartyOrderPacket* p) { m_partyOrders.emplace_back(p); });
}

void CGameClientLink::OnQuestOptionCreated(CQuestOptionPacket* option) {
    m_questOptions.emplace_back(option);
    m_briefingNames.push_back(option->option);
    // The option is a briefing of its quest set: the set's texts come first (bare names only).
    GetGameFlow().SetBriefingVariable(option->option);
}

void CGameClientLink::OnQuestOptionRemoved(CQuestOptionPacket* option) {
    // An option that is not held has added no briefing name, so there is nothing to undo for it.
    if (!Holds(m_questOptions, option)) return;
    Drop(m_questOptions, option);
    if (auto it = std::find(m_briefingNames.begin(), m_briefingNames.end(), option->option);
        it != m_briefingNames.end())
        m_briefingNames.erase(it);
    GetGameFlow().ClearBriefingVariable(option->option);
}

void CGameClientLink::OnQuestCreated(CQuestPacket* quest) {
    m_currentQuest.Assign(quest);
    // In the hosting process TakeQuest loads the set, so only a guest loads it here. If the set's
    // file is still on its way, CompleteFile loads it after writing.
    const CGameServerLink* server = GetGameServerLink();
    if (!IsLive(server)) GetGameFlow().LoadQuestSet(quest->quest);
}

// An update concerns a packet that is normally in the list already, and it must not be added
// twice. The scene is started after the list has been brought up to date, for removals too.
void CGameClientLink::OnVariableChanged(CVariablePacket* variable, bool removed) {
    if (removed)
        Drop(m_variables, variable);
    else if (!Holds(m_variables, variable))
        m_variables.emplace_back(variable);
    GetGameFlow().StartIntroScene();
}

void CGameClientLink::OnFileInfoCreated(CFileInfoPacket* file) {
    if (const char* refusal = FileRefusal(*file)) {
        WarningPrint("Network file \"%s\" refused: %s.\n", Printable(file->name).c_str(), refusal);
        return;
    }
    m_files.emplace_back(file);
    // A file already in the maps folder stays listed as announced but is not requested.
    if (GetGameFlow().MapsFileExists(file->name)) return;
    auto* request = new CFileRequestPacket;
    request->file.Assign(file);
    m_fileRequests.emplace_back().Take(request);
    // The entry holds a counted reference, so the pointer used as its key stays valid as long as
    // the entry does.
    SIncomingFile& incoming = m_incomingFiles[file];
    incoming.file.Assign(file);
    incoming.requested = true;
}

void CGameClientLink::OnFileInfoRemoved(CFileInfoPacket* file) {
    Drop(m_files, file);
    DropFileRequests(file);
}

void CGameClientLink::DropFileRequests(const CFileInfoPacket* file) {
    // Dropping a request tells the host, which stops listing the file's chunks.
    m_fileRequests.remove_if(
        [&](const COwningPtr<CFileRequestPacket>& request) { return request->file.Get() == file; });
    // The entry must outlast its held chunks, since OnFileChunkRemoved looks it up without testing
    // for a miss. While chunks remain it is only marked as not requested, and the removal of the
    // last chunk erases it.
    if (const auto found = m_incomingFiles.find(file); found != m_incomingFiles.end()) {
        found->second.requested = false;
        if (found->second.chunks.empty()) m_incomingFiles.erase(found);
    }
}

void CGameClientLink::OnFileChunkCreated(CFileChunkPacket* chunk) {
    CFileInfoPacket* file = chunk->file.Get();
    // Only chunks of an accepted, requested file count (a request lives only while its
    // file is accepted), each index once.
    if (!IsLive(file)) return;
    const auto found = m_incomingFiles.find(file);
    if (found == m_incomingFiles.end() || !found->second.requested) return;
    if (chunk->index < 0 || chunk->index >= file->chunkCount || m_heldChunks.contains(chunk)) return;
    auto& held = found->second.chunks;
    if (held.contains(chunk->index)) return;
    // The map keeps the list position, so a removal needs no search; std::list positions stay
    // valid while other entries come and go.
    held.emplace(chunk->index, m_chunks.emplace(m_chunks.end(), chunk));
    // Notes the file and index the chunk was counted under, so its removal finds the same slot
    // even if the packet's fields have changed since.
    m_heldChunks.emplace(chunk, SHeldChunk{file, chunk->index});
    // Indices are distinct and in range, so reaching the count means none is missing. For 3 chunks
    // arriving as 2, 0, 2, 1, the repeat is not counted and the last arrival completes the file.
    if (held.size() == static_cast<size_t>(file->chunkCount)) CompleteFile(file);
}

void CGameClientLink::OnFileChunkRemoved(CFileChunkPacket* chunk) {
    const auto held = m_heldChunks.find(chunk);
    if (held == m_heldChunks.end()) return;
    // Each entry in m_heldChunks is added together with its slot in m_incomingFiles, and the two
    // are erased together, so both lookups find their target.
    const auto incoming = m_incomingFiles.find(held->second.file);
    auto& chunks = incoming->second.chunks;
    const auto slot = chunks.find(held->second.index);
    m_chunks.erase(slot->second);
    chunks.erase(slot);
    m_heldChunks.erase(held);
    if (chunks.empty() && !incoming->second.requested) m_incomingFiles.erase(incoming);
}

void CGameClientLink::CompleteFile(CFileInfoPacket* file) {
    // An update from the host may have rewritten the announcement since it was accepted.
    if (const char* refusal = SizeRefusal(*file)) {
        WarningPrint("Network file \"%s\" refused: %s.\n", Printable(file->name).c_str(), refusal);
        DropFileRequests(file);
        return;
    }
    std::vector<std::pair<int16_t, const CFileChunkPacket*>> parts;
    for (const auto& [index, entry] : m_incomingFiles.at(file).chunks)
        parts.emplace_back(index, entry->Get());
    // The map gives no order, so the index sorts the parts; indices are unique and the pointers
    // never decide.
    std::sort(parts.begin(), parts.end());
    std::vector<uint8_t> bytes;
    bytes.reserve(parts.size() * CGameServerLink::kChunkBytes);
    for (const auto& [index, part] : parts) bytes.insert(bytes.end(), part->data.begin(), part->data.end());
    // Cuts the filling after the file's last byte: with 64-byte chunks, 150 bytes arrive as 3
    // chunks, or 192 bytes, and 42 are cut. The size check above keeps a negative size from
    // becoming a huge one here.
    bytes.resize(static_cast<size_t>(file->size));
    const std::string name = file->name;
    CCountedPtr<CFileInfoPacket> held(file);
    // Requests go before the write, so the host can stop listing the chunks even if the write
    // fails.
    DropFileRequests(file);
    CGameFlow& flow = GetGameFlow();
    if (!flow.WriteMapsFile(name, std::span<const uint8_t>(bytes))) return;
    // The current quest's set may have arrived after the quest: it loads now.
    const CQuestPacket* quest = m_currentQuest.Get();
    if (IsLive(quest) && !IsLive(GetGameServerLink()) && name == quest->quest + ".mq")
        flow.LoadQuestSet(quest->quest);
}

// Until these conditions hold together, Poll leaves the orders waiting. The player or its server
// half may be missing, so both are tested before the state is read.
bool CGameClientLink::CanApplyPartyOrders() const {
    if (GetGameFlow().GetNetworkMode() != kPartyOrderMode) return false;
    CWorldServer& world = GetWorldServer();
    CPlayer* player = world.FindPlayer(0);
    const CPlayerServer* half = player ? ServerHalf(*player) : nullptr;
    return half && half->GetState() == CPlayerServer::kInWorld && world.IsZoneLoaded();
}

void CGameClientLink::ApplyPartyOrders() {
    CWorldServer& world = GetWorldServer();
    CPlayer* player = world.FindPlayer(0);
    if (!player) return;
    // Taken first: giving items reaches the protocol half, which must not see the list change.
    std::list<CCountedPtr<CPartyOrderPacket>> orders = std::move(m_partyOrders);
    // A moved-from list has unspecified contents, so it is emptied explicitly; orders that arrive
    // during the loop wait for the next call.
    m_partyOrders.clear();
    for (const CCountedPtr<CPartyOrderPacket>& order : orders) {
        if (!IsLive(order.Get())) continue;
        const float amount = std::bit_cast<float>(order->value);
        switch (order->code) {
        case CGameServerLink::kOrderExperience:
            if (std::isfinite(amount)) world.ShareExperience(player, amount);
            break;
        case CGameServerLink::kOrderMoney:
            player->SetMoney(AddMoney(player->GetMoney(), amount));
            player->AddItems({}, 0);
            break;
        case CGameServerLink::kOrderGiveItem:
            // A text that names no item gives nothing.
            if (CItem* item = world.CreateItemByName(order->item)) {
                CBaseObject* const one[] = {item};
                player->AddItems(one, 0);
            }
            break;
        case CGameServerLink::kOrderRemoveItem: {
            // This item exists only for the comparison, and the reference lets go of it when the
            // case ends. A text that names no item removes nothing.
            CObjectRef probe(world.CreateItemByName(order->item));
            const auto* made = dynamic_cast<const CItem*>(probe.Get());
            if (!made) break;
            for (const CObjectRef& held : player->GetItems()) {
                const auto* item = dynamic_cast<const CItem*>(held.Get());
                if (item && item->IsEqual(*made)) {
                    // Removes only the first equal item and leaves the loop at once, since the
                    // removal changes the list being walked.
                    player->RemoveItemByKey(item->GetKey());
                    break;
                }
            }
            break;
        }
        case CGameServerLink::kOrderRemoveQuestItems: {
            player->GetParty().RemoveQuestItems();
            // Keys are gathered first, because removing items while walking the player's list
            // would disturb the walk.
            std::vector<int32_t> keys;
            for (const CObjectRef& held : player->GetItems())
                if (held.Get() && held->GetClassId() == CItemQuest::kClassId) keys.push_back(held->GetKey());
            for (int32_t key : keys) player->RemoveItemByKey(key);
            break;
        }
        default:
            break;
        }
    }
}
