/*
 * Finds quest sets as archives in the maps folder, loads their texts, quests and zones, and turns
 * the records of a network session into variables of the local player. A set's archive stays with
 * the text manager only until the next removal, while its quest and zone data are read once per
 * name, so two lists keep track of them separately. StartIntroScene is where these parts meet: it
 * drops the old archives, rebuilds the player's variables, brings back the archives the session
 * needs and then applies the quest records in serial order. Names are checked by IsBareNetworkName
 * before they become part of a path in the maps folder.
 */
#include <algorithm>
#include <span>

#include "app/PathSet.h"
#include "core/IsaacRandom.h"
#include "core/ReportOnce.h"
#include "core/Stream.h"
#include "core/Strings.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "platform/Files.h"
#include "ui/Interface3D.h"
#include "ui/TextManager.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

constexpr std::string_view kMapsFileExtension = ".mq";
constexpr std::string_view kConstructionVariable = "constr.current";
// Quest records are named "q.", the set's name, a dot and the rest; StartIntroScene cuts the set's
// name out of this form.
constexpr std::string_view kQuestVariablePrefix = "q.";
// The player info state of a player on its base map.
constexpr int32_t kStateOnBaseMap = 1;

// The briefing variable and the scene of each multiplayer base map.
struct SIntroScene {
    std::string_view variable;
    std::string_view scene;
};
// Indexed by the link's map group, 0 to 3, so the order of the rows matters.
constexpr SIntroScene kIntroScenes[] = {
    {"b.smith.constr_1", "intro_1"},
    {"b.Shopper.constr_3", "intro_2"},
    {"b.kuzn.constr_4", "intro_3"},
    {"b.golem.constr_5", "intro_4"},
};

CTextManager* Texts() {
    return GetWorldClient().GetTextManager();
}

// Null while there is no local player; the table belongs to the player, so the pointer is fetched
// anew by each caller.
CVariableTable* LocalVariables() {
    CPlayer* player = GetWorldClient().GetLocalPlayer();
    return player ? &player->GetVariables() : nullptr;
}

// Gives an empty vector both for an empty file and for one that cannot be opened, sized or read;
// the caller cannot tell these apart.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Read)) return {};
    const uint64_t size = file.Size().value_or(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const int64_t read = file.Read(bytes);
    bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
    return bytes;
}

// Told on standard error once per name: a set file in the maps folder, or a name a peer
// sent, that cannot be used.
void Refuse(const char* what, std::string_view name) {
    if (!FirstReportOf(std::string(what) + " " + std::string(name))) return;
    // A view need not end in a zero byte, so the precision bounds the print, and a long name is
    // cut at 64 characters.
    WarningPrint("%s \"%.*s\" refused: a bare name of letters, digits, '_', '-' and '.' is needed\n", what,
                 static_cast<int>(std::min<size_t>(name.size(), 64)), name.data());
}

} // namespace

// The ranges are plain ASCII and do not depend on the locale. Separators, colons and spaces fail,
// and so does a double dot anywhere: "smith_2" passes, "a..b" and the empty name do not.
bool CGameFlow::IsBareNetworkName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    });
}

// The extension alone is no file name, so ".mq" fails while "a.mq" passes. The ending is compared
// with case, so "a.MQ" fails too.
bool CGameFlow::IsMapsFileName(std::string_view name) {
    return IsBareNetworkName(name) && name.size() > kMapsFileExtension.size() &&
           name.ends_with(kMapsFileExtension);
}

std::string CGameFlow::GetMapsFolder() const {
    return GetPathSet().workPath + "maps\\";
}

void CGameFlow::LoadQuestSets() {
    // A filled list is kept until ResetQuestSets; an empty one lets the next call search the
    // folder again.
    if (!m_questSets.empty()) return;
    std::vector<std::string> files;
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(GetMapsFolder()))
        if (!entry.isDirectory && platform::MatchFileName("*.mq", entry.name)) files.push_back(entry.name);
    // Ascending name order keeps the later random choice the same on every machine.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::string set = file.substr(0, file.size() - kMapsFileExtension.size());
        for (char& c : set) c = ToLowerAZ(c);
        LoadQuestSet(set);
        // Only the quest and zone data are wanted from this pass, so each archive is taken out
        // again before the next one is added.
        if (Texts()) RemoveQuestArchives();
        // A set is offered for choice only if the map list now holds a zone of the same name; that
        // zone's map decides its island group.
        if (const CZoneInfo* zone = GetMapList().FindByName(set))
            m_questSets.push_back({set, zone->resFirst, GetIslandGroup(zone->resFirst)});
    }
}

// Picks one set for each different map of the group. With "a_1" and "a_2" on zone2, "b_1" on zone3
// and "a_1" to avoid, the result is "a_2" and "b_1".
void CGameFlow::ChooseQuestSets(std::vector<std::string>& out, int32_t islandGroup, std::string_view avoid) {
    std::vector<const SQuestSet*> working;
    for (const SQuestSet& set : m_questSets)
        if (set.islandGroup == islandGroup) working.push_back(&set);
    while (!working.empty()) {
        const std::string base = working.front()->mapBaseName;
        std::vector<const SQuestSet*> candidates;
        // Moves the sets of this map from the working list to the candidates. At least the front
        // one goes, so the outer loop ends.
        std::erase_if(working, [&](const SQuestSet* set) {
            if (set->mapBaseName != base) return false;
            candidates.push_back(set);
            return true;
        });
        // A map's only set stays even when it is the one to avoid, since the remainder below needs
        // a count above zero.
        if (candidates.size() > 1)
            std::erase_if(candidates, [&](const SQuestSet* set) { return set->name == avoid; });
        const uint32_t pick = CIsaacRandom::Global().Next() % static_cast<uint32_t>(candidates.size());
        out.push_back(candidates[pick]->name);
    }
}

bool CGameFlow::AddQuestArchive(std::string_view set) {
    CTextManager* texts = Texts();
    if (!texts) return false;
    if (!IsBareNetworkName(set)) {
        Refuse("Quest set", set);
        return false;
    }
    const std::string file = std::string(set) + std::string(kMapsFileExtension);
    const std::string path = GetMapsFolder() + file;
    if (!platform::FileExists(path)) return false;
    // A hosting machine also hands the archive's bytes to its server link, under the bare file
    // name without the folder.
    if (CGameServerLink* server = GetLiveGameServerLink()) server->PublishFile(file, ReadWholeFile(path));
    // Each path is listed once, however often its set is asked for, so RemoveQuestArchives names
    // it to the text manager once.
    if (std::find(m_addedArchives.begin(), m_addedArchives.end(), path) == m_addedArchives.end())
        m_addedArchives.push_back(path);
    texts->AddArchive(path);
    return true;
}

void CGameFlow::LoadQuestSet(std::string_view set) {
    CTextManager* texts = Texts();
    if (!texts || !AddQuestArchive(set)) return;
    // Tested after the archive is added: a set loaded earlier may have lost its archive since, and
    // its texts are needed again even though its quests are not read twice.
    if (std::find(m_loadedQuestSets.begin(), m_loadedQuestSets.end(), set) != m_loadedQuestSets.end()) return;
    const std::string name(set);
    const std::string entry = name + "\\quest.reg";
    // Leaving here keeps the set off the loaded list, so a later call tries it again.
    if (!texts->OpenEntry(entry)) return;
    const std::string_view image = texts->GetEntryText();
    // A damaged entry is told by the reader under its archive's path, so that the set can be found.
    (void)GetQuestDatabase().ReadQuestFile(
        std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()),
        GetMapsFolder() + name + std::string(kMapsFileExtension) + "\\" + entry);
    // The image is a view of the open entry's text, so the entry is closed only after the quest
    // database has read it.
    texts->CloseEntry();
    (void)GetMapList().Load(*texts, name + "\\map.txt"); // a list that cannot be read is told by Load
    // Noted whatever the two reads reported, so a damaged set is not read again until
    // ResetQuestSets.
    m_loadedQuestSets.push_back(name);
}

void CGameFlow::RemoveQuestArchives() {
    if (CTextManager* texts = Texts())
        for (const std::string& path : m_addedArchives) texts->RemoveArchive(path);
    // The list is emptied even without a text manager.
    m_addedArchives.clear();
}

void CGameFlow::ResetQuestSets() {
    RemoveQuestArchives();
    m_questSets.clear();
    m_loadedQuestSets.clear();
    ResetQuestSequence();
    m_introScene.clear();
}

bool CGameFlow::MapsFileExists(std::string_view name) const {
    return IsMapsFileName(name) && platform::FileExists(GetMapsFolder() + std::string(name));
}

bool CGameFlow::WriteMapsFile(std::string_view name, std::span<const uint8_t> bytes) {
    if (!IsMapsFileName(name)) {
        Refuse("Maps file", name);
        return false;
    }
    // A folder that cannot be made fails the write below, which is told.
    (void)platform::CreateDirectory(GetMapsFolder());
    const std::string path = GetMapsFolder() + std::string(name);
    // Through a temporary file and a rename: a reader never sees half a set.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!platform::ReplaceFileAtomically(platform::ResolvePath(path), text)) {
        WarningPrint("Maps file \"%s\" cannot be written.\n", platform::ToNativePath(path).c_str());
        return false;
    }
    return true;
}

bool CGameFlow::WriteMapsFile(std::string_view name, CStream& stream) {
    // The whole stream is taken from its start, wherever it stood, and the buffer is then trimmed
    // to the bytes really read.
    std::vector<uint8_t> bytes(stream.GetSize());
    stream.Seek(0);
    bytes.resize(stream.Read(bytes.data(), bytes.size()));
    return WriteMapsFile(name, std::span<const uint8_t>(bytes));
}

std::string CGameFlow::GetBriefingSpeaker(std::string_view name) const {
    CTextManager* texts = Texts();
    if (!texts || !texts->OpenEntry("briefing " + std::string(name))) return {};
    std::string speaker;
    CStringArray words;
    while (texts->ReadWords(words, true)) {
        // The first "#show" of someone other than the hero decides. The hero is matched without
        // regard to case, the "#show" word with it.
        if (words.size() >= 2 && words[0] == "#show" && !EqualsNoCaseAZ(words[1], "Hero")) {
            speaker = words[1];
            break;
        }
    }
    texts->CloseEntry();
    return speaker;
}

// With "smith" as speaker, "smith_2" gives "b.smith.smith_2"; with no speaker found it gives
// "b.elder.smith_2". The result depends on the texts available at the moment, so setting and
// clearing reach the same variable only if both find the same speaker.
std::string CGameFlow::GetBriefingVariableName(std::string_view name) const {
    const std::string speaker = GetBriefingSpeaker(name);
    return "b." + (speaker.empty() ? std::string("elder") : speaker) + "." + std::string(name);
}

// Only a stage of one character brings a set: "smith_2" adds "smith", "smith_12" adds nothing.
// Without a local player the result is false, though the archive may have been added by then.
bool CGameFlow::SetBriefingVariable(std::string_view name) {
    if (!IsBareNetworkName(name)) {
        Refuse("Briefing", name);
        return false;
    }
    // A briefing of a quest stage ("smith_2") brings its quest set's texts first.
    if (name.size() > 2 && name[name.size() - 2] == '_') AddQuestArchive(name.substr(0, name.size() - 2));
    CVariableTable* variables = LocalVariables();
    if (!variables) return false;
    variables->Set(GetBriefingVariableName(name), 1.0f);
    return true;
}

void CGameFlow::ClearBriefingVariable(std::string_view name) {
    if (!IsBareNetworkName(name)) return;
    if (CVariableTable* variables = LocalVariables()) variables->Erase(GetBriefingVariableName(name));
}

void CGameFlow::SendBriefingComplete(std::string_view name) {
    if (CGameClientLink* link = GetLiveGameClientLink()) link->SendPlayerCommand(1, name);
}

// Passes a quest change to the interface and the world client; names without the quest prefix are
// ignored. The variable table is filled separately by StartIntroScene.
void CGameFlow::ApplyQuestVariable(const CVariablePacket& record) {
    if (!record.name.starts_with(kQuestVariablePrefix)) return;
    GetInterface3D().NotifyQuestChanged(record.name, record.value);
    GetWorldClient().ApplyBriefingVariable(record.name, record.value);
}

void CGameFlow::StartIntroScene() {
    CGameClientLink* link = GetLiveGameClientLink();
    if (!link) return;
    if (Texts()) RemoveQuestArchives();
    CVariableTable* variables = LocalVariables();
    if (!variables) return;

    // Read before the table is emptied: the construction value is the one thing carried over from
    // the old scene.
    const float construction = variables->Get(kConstructionVariable);
    variables->RemoveAll();
    variables->Set(kConstructionVariable, construction);

    if (const CQuestPacket* quest = link->GetCurrentQuest(); quest && !quest->IsDead())
        AddQuestArchive(quest->quest);

    const int32_t baseMap = link->GetMapGroup();
    m_introScene.clear();
    if (baseMap >= 0 && baseMap < static_cast<int32_t>(std::size(kIntroScenes))) {
        const SIntroScene& intro = kIntroScenes[baseMap];
        variables->Set(intro.variable, 1.0f);
        m_introScene = intro.scene;
    }
    // For base map 0 the names are "intro_1q" and "intro_1k". Both variables are written back with
    // a value of at most 1.
    for (const char* suffix : {"q", "k"}) {
        const std::string name = GetBriefingVariableName(m_introScene + suffix);
        variables->Set(name, std::min(variables->Get(name), 1.0f));
    }

    for (const std::string& briefing : link->GetBriefingNames()) SetBriefingVariable(briefing);

    std::vector<const CVariablePacket*> records;
    for (const auto& record : link->GetVariables())
        if (record && !record->IsDead()) records.push_back(record.Get());
    for (const CVariablePacket* record : records) {
        const std::string_view name = record->name;
        if (!name.starts_with(kQuestVariablePrefix)) continue;
        // The search starts one past the prefix, so a set name has at least one character:
        // "q.smith.x" has its dot at 7 and gives the five characters "smith", while "q..x" gives
        // none.
        const size_t dot = name.find('.', kQuestVariablePrefix.size() + 1);
        if (dot != std::string_view::npos)
            LoadQuestSet(name.substr(kQuestVariablePrefix.size(), dot - kQuestVariablePrefix.size()));
    }

    const CPlayerInfoPacket* own = link->GetOwnPlayerInfo();
    const auto sequenceOf = [](const CVariablePacket* record) {
        return static_cast<uint32_t>(record->serial);
    };
    if (own && own->state == kStateOnBaseMap) {
        // Records lost beyond a small gap are given up: numbering goes on after them.
        const uint32_t oldNext = m_nextSequence;
        // With 5 expected and 9 the highest seen, the difference of 4 moves the next number to 10;
        // with 7 the highest, the difference of 2 still waits for the missing record.
        if (m_highestSequence > m_nextSequence && m_highestSequence - m_nextSequence > 2)
            m_nextSequence = m_highestSequence + 1;
        std::vector<const CVariablePacket*> skipped;
        for (const CVariablePacket* record : records) {
            // Raised only after the gap test above, so a gap is judged by what earlier calls saw,
            // and missing records have until a later call to arrive.
            m_highestSequence = std::max(m_highestSequence, sequenceOf(record));
            if (sequenceOf(record) >= oldNext && sequenceOf(record) < m_nextSequence)
                skipped.push_back(record);
        }
        // The link's order need not be the serial order, and the given-up range must still be
        // applied oldest first.
        std::stable_sort(skipped.begin(), skipped.end(),
                         [&](auto* a, auto* b) { return sequenceOf(a) < sequenceOf(b); });
        for (const CVariablePacket* record : skipped) ApplyQuestVariable(*record);
        // Passes repeat until one applies nothing, as records may stand in any order. With 5
        // expected and serials 7, 5, 6, the first pass applies 5 and 6, the second 7, and the
        // third ends the loop.
        for (bool applied = true; applied;) {
            applied = false;
            for (const CVariablePacket* record : records) {
                if (sequenceOf(record) == m_nextSequence) {
                    ApplyQuestVariable(*record);
                    ++m_nextSequence;
                    applied = true;
                }
                // A record beyond a gap stays out of the table until the numbering reaches it.
                if (sequenceOf(record) <= m_nextSequence) variables->Set(record->name, record->value);
            }
        }
    } else {
        // Away from the base map, or with no player info, values are taken over in whatever order
        // they stand and no change is announced.
        for (const CVariablePacket* record : records) variables->Set(record->name, record->value);
        m_nextSequence = 0;
    }
    CheckMultiplayerRound();
}

std::string CGameFlow::GetSessionQuestText() const {
    std::string name;
    const CGameClientLink* client = GetGameClientLink();
    const CGameServerLink* server = GetGameServerLink();
    // The client link's quest comes first and the hosted one is the fallback; with neither the
    // result is empty.
    if (const CQuestPacket* quest = client ? client->GetCurrentQuest() : nullptr; quest && !quest->IsDead())
        name = quest->quest;
    else if (const CQuestPacket* hosted = server ? server->GetCurrentQuest() : nullptr;
             hosted && !hosted->IsDead())
        name = hosted->quest;
    else
        return {};
    CTextManager* texts = Texts();
    // Without the quest's text the caller gets the quest's bare name.
    if (!texts || !texts->OpenEntry("quest " + name)) return name;
    // The quest's text is the entry's body before its first section (the sub-objectives
    // follow as "#subobj" sections), without the line ends after it: callers put it into
    // one-line messages and the server list.
    std::string text;
    texts->ReadText(text, false);
    texts->CloseEntry();
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// Only a hosting machine can complete a quest; elsewhere the result is false, and on the host the
// server link decides.
bool CGameFlow::CompleteNetworkQuest(std::string_view quest) {
    CGameServerLink* server = GetLiveGameServerLink();
    return server && server->OfferQuestCompletion(quest);
}
