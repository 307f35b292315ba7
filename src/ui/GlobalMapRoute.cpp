// The global map's data: its positions in "map.txt" and the route search.
#include <algorithm>
#include <cmath>

#include "core/IniFile.h"
#include "core/Strings.h"
#include "platform/CodePage.h"
#include "ui/GlobalMapScreen.h"
#include "ui/TextManager.h"
#include "world/MapList.h"

namespace {

// A word of a position line the way atof reads it; what is not a finite number, or
// lies far beyond any map, counts as 0 so that no figure or screen zone is placed at
// infinity.
float GmapNumber(const std::string& word) {
    const double value = ParseLeadingDouble(word);
    if (!std::isfinite(value) || std::fabs(value) > 1.0e6) return 0.0f;
    return static_cast<float>(value);
}

// The words of the line at the position as a point; missing values are 0.
SMapPoint GmapReadPoint(CTextManager& texts) {
    SMapPoint point{};
    CStringArray words;
    if (!texts.ReadWords(words, false)) return point;
    for (size_t i = 0; i < point.size() && i < words.size(); ++i) point[i] = GmapNumber(words[i]);
    return point;
}

} // namespace

std::string MapSectionKey(const CTextManager& texts, std::string_view header, std::string_view name) {
    std::string key(header);
    key += ' ';
    for (size_t i = 0; i < name.size();) {
        const size_t length = std::max<size_t>(1, platform::CharLengthAt(texts.GetCodePage(), name, i));
        const std::string_view character = name.substr(i, length);
        if (character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z')
            key += static_cast<char>(character[0] - 'A' + 'a');
        else
            key += character;
        i += length;
    }
    return key;
}

SMapPoint ReadZoneMapPosition(CTextManager& texts, std::string_view zoneName, bool* found) {
    SMapPoint point{};
    if (found) *found = false;
    if (!texts.OpenEntry("map.txt")) {
        texts.CloseEntry();
        return point;
    }
    // The zone's header carries its ostrel and kind after the name: the key's two
    // words are compared with the header's first two.
    if (texts.FindSection(MapSectionKey(texts, "#zone", zoneName)) && texts.SkipToNextLine()) {
        CStringArray words;
        // "#position" anywhere in the zone's block, which the next "#zone" ends.
        while (texts.FindSection()) {
            if (!texts.ReadWords(words, true) || words.empty() || words[0] == "#zone") break;
            if (words[0] == "#position") {
                if (found) *found = true;
                point = GmapReadPoint(texts);
                break;
            }
        }
    }
    texts.CloseEntry();
    return point;
}

SMapPoint ReadQuestMapPosition(CTextManager& texts, std::string_view questName, bool* found) {
    SMapPoint point{};
    if (found) *found = false;
    if (!texts.OpenEntry("map.txt")) {
        texts.CloseEntry();
        return point;
    }
    if (texts.FindSection(MapSectionKey(texts, "#quest", questName))) {
        if (found) *found = true;
        if (texts.SkipToNextLine()) point = GmapReadPoint(texts);
    }
    texts.CloseEntry();
    return point;
}

bool CGlobalMapRoute::Find(std::string_view from, std::string_view destination) {
    m_destination = destination;
    m_found = false;
    m_path.clear();
    m_times.clear();
    if (const CZoneInfo* start = m_zones.FindByName(from)) Search(*start, 0.0f);
    m_path.clear();
    return m_found;
}

float CGlobalMapRoute::TravelTime() {
    const auto first = m_times.lower_bound(0);
    if (first != m_times.end()) return first->second;
    m_times[0] = 0.0f;
    return 0.0f;
}

bool CGlobalMapRoute::OnPath(const CZoneInfo& zone) const {
    return std::any_of(m_path.begin(), m_path.end(), [&](const auto& step) { return step.first == &zone; });
}

bool CGlobalMapRoute::MayPass(const CZoneInfo& zone) const {
    const float state = m_state ? m_state(zone.name) : 0.0f;
    switch (zone.kind) {
    case CZoneInfo::KindGame:
        return state == 2.0f;
    case CZoneInfo::KindEdge:
        return state != 1.0f;
    case CZoneInfo::KindBrief:
        return state != 0.0f;
    default:
        return false;
    }
}

void CGlobalMapRoute::Search(const CZoneInfo& zone, float hours) {
    for (size_t i = 0; i < zone.exits.size(); ++i) {
        const CZoneExitInfo& exit = zone.exits[i];
        const CZoneInfo* target = m_zones.FindByName(exit.targetZone);
        if (!target) continue;
        if (EqualsNoCaseAZ(target->name, m_destination)) {
            m_found = true;
            // The last exit's own pass time is not counted.
            const float candidate = m_path.empty() ? -1.0f : hours;
            const auto [stored, added] = m_times.try_emplace(exit.targetEntrance, candidate);
            if (!added && hours < stored->second) stored->second = candidate;
        }
        if (OnPath(*target) || !MayPass(*target)) continue;
        m_path.emplace_back(&zone, i);
        Search(*target, hours + exit.passTime);
        m_path.pop_back();
    }
}
