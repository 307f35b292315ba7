#include "world/MapList.h"

#include <numbers>

#include "core/IniFile.h"
#include "core/Strings.h"
#include "ui/TextManager.h"

namespace {

float Number(const std::string& word) {
    return static_cast<float>(ParseLeadingDouble(word));
}

float Radians(const std::string& degrees) {
    return static_cast<float>(ParseLeadingDouble(degrees) * (std::numbers::pi * 0.005555555555555556));
}

int32_t KindOf(std::string_view word) {
    if (word == "game") return CZoneInfo::KindGame;
    if (word == "edge") return CZoneInfo::KindEdge;
    if (word == "brief") return CZoneInfo::KindBrief;
    return CZoneInfo::KindGame;
}

int32_t WeatherOf(std::string_view word) {
    if (word == "none") return CZoneInfo::WeatherNone;
    if (word == "snow") return CZoneInfo::WeatherSnow;
    if (word == "tornado") return CZoneInfo::WeatherTornado;
    return CZoneInfo::WeatherDefault;
}

// Reads the entry's headers and their data lines into the list. A data line that
// is missing (the entry ended) or has too few words counts as an empty line.
class CZoneListReader {
public:
    CZoneListReader(CTextManager& texts, std::vector<COstrelInfo>& ostrels, std::vector<CZoneInfo>& zones)
        : m_texts(texts), m_ostrels(ostrels), m_zones(zones) {
        // Headers before the entry's first "#zone" go on with the last zone read so far.
        m_zone = zones.empty() ? nullptr : &zones.back();
    }

    void Run() {
        CStringArray header;
        while (m_texts.FindSection()) {
            m_texts.ReadWords(header, true);
            if (!header.empty()) Act(header);
        }
    }

private:
    const CStringArray& NextLine() {
        m_texts.ReadWords(m_line, true);
        return m_line;
    }

    CZoneExitInfo* Exit() {
        if (!m_zone || m_exit < 0 || static_cast<size_t>(m_exit) >= m_zone->exits.size()) return nullptr;
        return &m_zone->exits[static_cast<size_t>(m_exit)];
    }

    void Act(const CStringArray& header) {
        const std::string& keyword = header[0];
        if (keyword == "#ostrel") {
            if (header.size() < 2) return;
            COstrelInfo ostrel;
            ostrel.name = header[1];
            for (std::string& text : ostrel.texts) {
                const CStringArray& line = NextLine();
                if (!line.empty()) text = line[0];
            }
            m_ostrels.push_back(std::move(ostrel));
        } else if (keyword == "#zone") {
            if (header.size() < 4) return;
            CZoneInfo zone;
            zone.name = header[1];
            zone.ostrelName = header[2];
            zone.kind = KindOf(header[3]);
            zone.weather = CZoneInfo::WeatherDefault;
            m_zones.push_back(std::move(zone));
            m_zone = &m_zones.back();
            m_exit = -1;
            const int32_t index = static_cast<int32_t>(m_zones.size() - 1);
            for (COstrelInfo& ostrel : m_ostrels) {
                if (EqualsNoCaseAZ(ostrel.name, m_zone->ostrelName)) {
                    ostrel.zones.push_back(index);
                    break;
                }
            }
        } else if (!m_zone) {
            return;
        } else if (keyword == "#res") {
            const CStringArray& line = NextLine();
            if (line.size() < 2) return;
            m_zone->resFirst = line[0];
            m_zone->resSecond = line[1];
        } else if (keyword == "#camera") {
            const CStringArray& line = NextLine();
            if (!line.empty()) m_zone->camera = line[0];
        } else if (keyword == "#maps") {
            const CStringArray& values = NextLine();
            if (values.size() >= 2) {
                m_zone->mapsValue1 = ParseLeadingInt(values[0]);
                m_zone->mapsValue2 = ParseLeadingInt(values[1]);
            }
            const CStringArray& names = NextLine();
            if (names.size() >= 2) {
                m_zone->mapsFirst = names[0];
                m_zone->mapsSecond = names[1];
            }
        } else if (keyword == "#figure") {
            const CStringArray& line = NextLine();
            if (!line.empty()) m_zone->figure = line[0];
        } else if (keyword == "#weather") {
            const CStringArray& line = NextLine();
            if (!line.empty()) m_zone->weather = WeatherOf(line[0]);
        } else if (keyword == "#cage") {
            m_zone->caged = true;
        } else if (keyword == "#restrict") {
            const CStringArray& line = NextLine();
            if (line.size() < 3) return;
            m_zone->restricted = true;
            for (size_t i = 0; i < 3; ++i) m_zone->restrictValues[i] = Number(line[i]);
        } else if (keyword == "#sky") {
            const CStringArray& line = NextLine();
            if (!line.empty()) m_zone->sky = line[0] == "cave" ? CZoneInfo::SkyCave : CZoneInfo::SkyOpen;
        } else if (keyword == "#exit") {
            const CStringArray& line = NextLine();
            m_zone->exits.emplace_back();
            m_exit = static_cast<int32_t>(m_zone->exits.size() - 1);
            if (line.size() >= 2) {
                CZoneExitInfo& exit = m_zone->exits.back();
                exit.targetZone = line[0];
                // The file counts entrances from 1.
                exit.targetEntrance =
                    static_cast<int32_t>(static_cast<uint32_t>(ParseLeadingInt(line[1])) - 1u);
            }
        } else {
            ActOnExit(keyword);
        }
    }

    void ActOnExit(const std::string& keyword) {
        const bool known = keyword == "#deploy" || keyword == "#remove" || keyword == "#passtime" ||
                           keyword == "#view" || keyword == "#deployangle";
        if (!known || !Exit()) return;
        const CStringArray& line = NextLine();
        CZoneExitInfo& exit = *Exit();
        if (keyword == "#deploy" || keyword == "#remove") {
            if (line.size() < 4) return;
            for (size_t i = 0; i < 4; ++i) {
                exit.removeArea[i] = Number(line[i]);
                if (keyword == "#deploy") exit.deployArea[i] = exit.removeArea[i];
            }
            exit.angle = line.size() >= 5 ? Radians(line[4]) : 0.0f;
        } else if (keyword == "#passtime") {
            if (!line.empty()) exit.passTime = Number(line[0]);
        } else if (keyword == "#view") {
            exit.viewAngle = Radians(line.empty() ? "0" : line[0]);
        } else {
            exit.hasDeployAngle = true;
            exit.deployAngle = Radians(line.empty() ? "0" : line[0]);
        }
    }

    CTextManager& m_texts;
    std::vector<COstrelInfo>& m_ostrels;
    std::vector<CZoneInfo>& m_zones;
    CZoneInfo* m_zone = nullptr;
    int32_t m_exit = -1;
    CStringArray m_line;
};

} // namespace

bool CMapList::LoadAll(CTextManager& texts) {
    Load(texts, "map.txt");
    return Load(texts, "map-LMP.txt");
}

bool CMapList::Load(CTextManager& texts, std::string_view entryName) {
    if (!texts.OpenEntry(entryName)) {
        texts.CloseEntry();
        return false;
    }
    CZoneListReader(texts, m_ostrels, m_zones).Run();
    texts.CloseEntry();
    return true;
}

const CZoneInfo* CMapList::FindByName(std::string_view name) const {
    for (const CZoneInfo& zone : m_zones) {
        if (EqualsNoCaseAZ(zone.name, name)) return &zone;
    }
    return nullptr;
}

const COstrelInfo* CMapList::FindOstrel(std::string_view name) const {
    for (const COstrelInfo& ostrel : m_ostrels) {
        if (EqualsNoCaseAZ(ostrel.name, name)) return &ostrel;
    }
    return nullptr;
}

const CZoneInfo* CMapList::FindByResName(std::string_view name) const {
    for (const CZoneInfo& zone : m_zones) {
        if (EqualsNoCaseAZ(zone.resFirst, name)) return &zone;
    }
    return nullptr;
}

const COstrelInfo* CMapList::FindOstrelOfZone(std::string_view resSecondName) const {
    for (const CZoneInfo& zone : m_zones) {
        if (EqualsNoCaseAZ(zone.resSecond, resSecondName)) return FindOstrel(zone.ostrelName);
    }
    return nullptr;
}

CMapList& GetMapList() {
    static CMapList list;
    return list;
}
