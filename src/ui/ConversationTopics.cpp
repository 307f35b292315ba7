// The topics of the conversation screen: which persons offer topics (variables
// "b.<person>.<topic>" at 1.0), the topic list and its lines, topic titles, person
// names and the highlights of the persons with something to say.
#include <algorithm>
#include <string>
#include <vector>

#include "ai/UnitLogic.h"
#include "core/Strings.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/CodePage.h"
#include "ui/ConversationScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/PlayerVariables.h"
#include "ui/ScrollBar.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

namespace {

constexpr uint32_t kTopicLineColour = 0xA7D7E4; // RGB(228, 215, 167) as a GDI value
constexpr uint32_t kTopicHoverColour = 0xFFFFFF;
constexpr int32_t kTopicFont = 1;
constexpr int32_t kTopicLineHeight = 24;
constexpr uint8_t kTopicHighlightOn = 1;
constexpr uint8_t kTopicHighlightOff = 2;

// A topic that opens the construction camp instead of a briefing.
bool TopicIsConstruction(std::string_view topic) {
    // Only the first six characters count, in any letter case, so "constr" and "Constr2" both
    // match while "cons" is too short.
    return topic.size() >= 6 && platform::EqualsNoCaseAZ(topic.substr(0, 6), "constr");
}

// Takes the first entry of PlayersByKey. An empty list or an empty reference gives null, so the
// caller has to test the result.
CPlayerServer* TopicServerHalf() {
    std::vector<CObjectRef> players = PlayersByKey(GetWorldServer().GetPlayerManager());
    if (players.empty()) return nullptr;
    auto* player = static_cast<CPlayer*>(players.front().Get());
    return player ? ServerHalf(*player) : nullptr;
}

} // namespace

// The table is local and hands out names as views, so each name is copied into a string before it
// goes out of scope. Sorting the pairs orders them by name, byte by byte, which frees the callers
// from the order in which the table lists its entries.
std::vector<std::pair<std::string, float>>
CConversationScreen::QuerySortedVariables(std::string_view prefix) {
    CVariableTable table;
    GetGameFlow().QueryVariables(prefix, table);
    std::vector<std::pair<std::string, float>> out;
    table.ForEach([&](std::string_view name, float value) { out.emplace_back(std::string(name), value); });
    std::sort(out.begin(), out.end());
    return out;
}

// The old names go first, so without a text manager the list ends up empty rather than stale.
void CConversationScreen::LoadPersonNames() {
    m_personNames.clear();
    if (CTextManager* texts = GetGameFlow().GetTextManager()) m_personNames = ReadPersonNames(*texts);
}

// Walks the variables in name order and keeps the topics of one person. Construction topics are
// held apart in a single string, so of "constr1" and "constr2" only the later one, "constr2",
// stays.
std::vector<std::string> CConversationScreen::BuildTopicList(int32_t personId) const {
    std::vector<std::string> topics;
    std::string construction;
    for (const auto& [name, value] : QuerySortedVariables("b.")) {
        // The comparison is exact: a variable at 0, 0.5 or 2 offers no topic.
        if (value != 1.0f) continue;
        const std::vector<std::string_view> parts = SplitVariableName(name);
        if (parts.size() != 3 || NameToObjectId(parts[1]) != personId) continue;
        if (TopicIsConstruction(parts[2]))
            construction = std::string(parts[2]);
        else
            topics.emplace_back(parts[2]);
    }
    // The query order is by bytes, where "Zeal" comes before "axe". A network game orders without
    // regard to case, which puts "axe" first; the stable sort keeps the byte order between names
    // that differ only in case.
    if (GetGameFlow().IsNetworkGame())
        std::stable_sort(topics.begin(), topics.end(), [](const std::string& a, const std::string& b) {
            return platform::LowerAZ(a) < platform::LowerAZ(b);
        });
    // Added after the sort, so the construction topic stands behind the others whatever its name.
    if (!construction.empty()) topics.push_back(std::move(construction));
    return topics;
}

// Either opens the list or falls back to Free mode. The test for an empty list comes before
// "goodbye" is added, so a person without topics never gets a list holding only the farewell, and
// zones, scroll bar and chosen exit are left as they were.
void CConversationScreen::OpenTopicList(CUnit* unit) {
    m_topics = unit ? BuildTopicList(unit->GetKey()) : std::vector<std::string>{};
    if (m_topics.empty()) {
        m_mode = ConversationMode::Free;
        return;
    }
    // The task belongs to the server's unit, which is looked up by the leader's key. A leader that
    // is to stay, or whose server unit has the speaking flag, keeps its task.
    if (!m_leaderStays)
        if (CUnit* server = m_leader ? GetWorldServer().GetUnit(m_leader->GetKey()) : nullptr)
            if (!(server->GetFlags() & ObjectFlag::kSpeaking))
                if (CUnitLogic* logic = CUnitLogic::Of(*server)) logic->ClearTask();
    // The leader stops to talk: an exit it was walking to is no longer its way out.
    m_chosenExit = -1;
    RemoveAllZones();
    // One zone per visible row, 24 high: row 0 covers 440 to 464, row 1 covers 464 to 488. All
    // rows get a zone even when there are fewer topics, so a row number has to be checked against
    // the topic count before it is used.
    for (int32_t i = 0; i < kVisibleTopics; ++i) {
        CInterfaceZone* zone = AddZone();
        zone->SetRect(210, 440 + kTopicLineHeight * i, 570, 464 + kTopicLineHeight * i);
    }
    m_topics.emplace_back("goodbye");
    const auto count = static_cast<int32_t>(m_topics.size());
    if (m_scrollBar) {
        // The range is the number of lines that do not fit. If six rows were visible, nine entries
        // including "goodbye" would give 3, and six or fewer would give 0.
        m_scrollBar->SetRange(count < kVisibleTopics + 1 ? 0 : count - kVisibleTopics);
        m_scrollBar->SetPosition(0);
    }
    // Both are reset before the drawing below, which reads them; values from an earlier list could
    // point past the end of this one.
    m_firstTopic = 0;
    m_hoverTopic = -1;
    DrawTopicList();
    m_mode = ConversationMode::TopicList;
}

void CConversationScreen::DrawTopicList() {
    if (GetSurfaceCount() == 0) return;
    std::string prefix;
    if (CTextManager* texts = GetGameFlow().GetTextManager()) texts->GetString("topic_prefix", prefix);
    CInterfaceSurface* surface = GetSurface(0);
    surface->Clear();
    const auto count = static_cast<int32_t>(m_topics.size());
    // Here i is the index of the topic and k the row on the surface. With m_firstTopic at 2, topic
    // 2 is drawn in row 0 at 12 to 34 and topic 3 in row 1 at 36 to 58. The hover colour goes by
    // i, so m_hoverTopic must be a topic index and not a row.
    for (int32_t i = std::max(m_firstTopic, 0), k = 0; i < count && k < kVisibleTopics; ++i, ++k) {
        const std::string line = prefix + " " + GetTopicTitle(m_topics[static_cast<size_t>(i)]);
        surface->DrawText(line, {15, 12 + kTopicLineHeight * k, 380, 34 + kTopicLineHeight * k}, kTopicFont,
                          i == m_hoverTopic ? kTopicHoverColour : kTopicLineColour, 0, true);
    }
}

// The title is the first line read from the text entry "briefing " plus the topic in lower case.
// All construction topics share one entry: "Constr2" is looked up as "briefing constr". When the
// entry cannot be opened the title stays empty.
std::string CConversationScreen::GetTopicTitle(std::string_view topic) {
    std::string name = platform::LowerAZ(topic);
    if (TopicIsConstruction(name)) name = "constr";
    std::string title;
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (texts && texts->OpenEntry("briefing " + name)) {
        texts->ReadLine(title, false);
        texts->CloseEntry();
    }
    return title;
}

// Works out which persons of this conversation still have an ordinary topic and sends a highlight
// state for each of them. A construction topic alone does not light a person up.
void CConversationScreen::UpdateHighlights() {
    std::vector<int32_t> wanted;
    for (const auto& [name, value] : QuerySortedVariables("b.")) {
        if (value != 1.0f) continue;
        const std::vector<std::string_view> parts = SplitVariableName(name);
        if (parts.size() != 3 || TopicIsConstruction(parts[2])) continue;
        const int32_t id = NameToObjectId(parts[1]);
        if (std::find(m_persons.begin(), m_persons.end(), id) != m_persons.end()) wanted.push_back(id);
    }
    // A person with several topics was added once for each. Ids 7, 3, 7 become 3, 7; the sort is
    // needed both by unique and by the binary search below.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    CPlayerServer* half = TopicServerHalf();
    if (!half) return;
    CWorldClient& world = GetWorldClient();
    for (int32_t id : m_persons) {
        const CUnit* unit = world.GetUnit(id);
        if (!unit) continue;
        const bool on = std::binary_search(wanted.begin(), wanted.end(), id);
        // Persons without a topic are sent the off state as well, so a highlight from an earlier
        // call ends once the last topic is gone.
        half->SendObjectHighlight(on ? kTopicHighlightOn : kTopicHighlightOff, unit);
    }
}
