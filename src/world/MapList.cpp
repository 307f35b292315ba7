/*
 * Reads zone lists from text entries and answers look-ups on them. CZoneListReader goes from
 * header to header, remembers the current zone and exit, and stores each keyword's data lines in
 * them. Order therefore matters: an ostrel must come before the zones that name it, a zone before
 * its settings, and an exit before the keywords that describe it. Both lists are appended to the
 * same two vectors, which the Find methods search from the front.
 */
#include "world/MapList.h"

#include <numbers>

#include "core/IniFile.h"
#include "core/Strings.h"
#include "platform/DebugOutput.h"
#include "ui/TextManager.h"

namespace {

float Number(const std::string& word) {
    return static_cast<float>(ParseLeadingDouble(word));
}

// The factor is pi / 180, so "90" gives about 1.5708.
float Radians(const std::string& degrees) {
    return static_cast<float>(ParseLeadingDouble(degrees) * (std::numbers::pi * 0.005555555555555556));
}

// The comparison is exact, case included; an unknown word counts as "game".
int32_t KindOf(std::string_view word) {
    if (word == "game") return CZoneInfo::KindGame;
    if (word == "edge") return CZoneInfo::KindEdge;
    if (word == "brief") return CZoneInfo::KindBrief;
    return CZoneInfo::KindGame;
}

// An unknown word gives the default weather, which is not the same as "none".
int32_t WeatherOf(std::string_view word) {
    if (word == "none") return CZoneInfo::WeatherNone;
    if (word == "snow") return CZoneInfo::WeatherSnow;
    if (word == "tornado") return CZoneInfo::WeatherTornado;
    return CZoneInfo::WeatherDefault;
}

std::string JoinWords(const CStringArray& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Reads the entry's headers and their data lines into the list. A data line that
// is missing (the entry ended) or has too few words counts as an empty line.
// Whatever is skipped is told with the entry's name, so a damaged list shows.
class CZoneListReader {
public:
    // The vectors are held by reference and appended to, so they must outlive the reader and keep
    // what earlier entries put there.
    CZoneListReader(CTextManager& texts, std::string_view entryName, std::vector<COstrelInfo>& ostrels,
                    std::vector<CZoneInfo>& zones)
        : m_texts(texts), m_entryName(entryName), m_ostrels(ostrels), m_zones(zones) {
        // Headers before the entry's first "#zone" go on with the last zone read so far.
        m_zone = zones.empty() ? nullptr : &zones.back();
    }

    void Run() {
        // Kept apart from m_line, because Act still uses the keyword from the header after data
        // lines have overwritten m_line.
        CStringArray header;
        while (m_texts.FindSection()) {
            m_texts.ReadWords(header, true);
            if (!header.empty()) Act(header);
        }
    }

private:
    // Returns the shared m_line, so the words of one line must be used before the next line is
    // read.
    const CStringArray& NextLine() {
        m_texts.ReadWords(m_line, true);
        return m_line;
    }

    void Warn(const std::string& what) const {
        platform::WriteWarningText("CMapList::Load().\nZone list \"" + m_entryName + "\": " + what + ".\n");
    }

    // Tells that a keyword's data line has fewer words than it needs; true when it has enough.
    bool Enough(const std::string& keyword, const CStringArray& line, size_t needed) const {
        if (line.size() >= needed) return true;
        // Uses m_zone without a test, so it may be called only once a zone is current; Act makes
        // sure of that by handling the case of no zone first.
        Warn("\"" + keyword + "\" of zone \"" + m_zone->name + "\" needs " + std::to_string(needed) +
             (needed == 1 ? " word" : " words") + " on its data line, found \"" + JoinWords(line) +
             "\"; not read");
        return false;
    }

    // The exit is kept as an index and looked up here, because adding an exit can move the others
    // in memory. Null means there is no current exit.
    CZoneExitInfo* Exit() {
        if (!m_zone || m_exit < 0 || static_cast<size_t>(m_exit) >= m_zone->exits.size()) return nullptr;
        return &m_zone->exits[static_cast<size_t>(m_exit)];
    }

    // The order of the branches matters: "#ostrel" and "#zone" work without a current zone, the
    // next branch stops everything else when there is none, and those after it may use m_zone
    // freely. Keywords not named here go to ActOnExit.
    void Act(const CStringArray& header) {
        const std::string& keyword = header[0];
        if (keyword == "#ostrel") {
            if (header.size() < 2) {
                Warn("header \"" + JoinWords(header) + "\" lacks the ostrel's name; skipped");
                return;
            }
            COstrelInfo ostrel;
            ostrel.name = header[1];
            size_t found = 0;
            // One line is read for each text, even an empty one, so an empty line leaves its own
            // text blank and the next line still goes to the next text.
            for (std::string& text : ostrel.texts) {
                const CStringArray& line = NextLine();
                if (line.empty()) continue;
                text = line[0];
                ++found;
            }
            if (found < ostrel.texts.size())
                Warn("ostrel \"" + ostrel.name + "\" has " + std::to_string(found) + " of its " +
                     std::to_string(ostrel.texts.size()) + " text lines");
            m_ostrels.push_back(std::move(ostrel));
        } else if (keyword == "#zone") {
            if (header.size() < 4) {
                Warn("header \"" + JoinWords(header) + "\" needs a name, an ostrel and a kind; skipped");
                return;
            }
            CZoneInfo zone;
            zone.name = header[1];
            zone.ostrelName = header[2];
            zone.kind = KindOf(header[3]);
            zone.weather = CZoneInfo::WeatherDefault;
            m_zones.push_back(std::move(zone));
            // Taken again after push_back, which may have moved the zones. Resetting the exit
            // below keeps exit keywords from reaching into the new zone before its own "#exit".
            m_zone = &m_zones.back();
            m_exit = -1;
            // Ostrels list their zones by index, which stays right as the vector grows, also when
            // a second list is added.
            const int32_t index = static_cast<int32_t>(m_zones.size() - 1);
            // Only the first ostrel of that name gets the zone. Ostrels from an earlier list count
            // too, and a zone without a match is kept but linked to none.
            for (COstrelInfo& ostrel : m_ostrels) {
                if (EqualsNoCaseAZ(ostrel.name, m_zone->ostrelName)) {
                    ostrel.zones.push_back(index);
                    break;
                }
            }
        } else if (!m_zone) {
            // Only keywords the reader knows are reported; others are passed over silently.
            if (IsZoneKeyword(keyword)) Warn("\"" + keyword + "\" before the first \"#zone\" is ignored");
            return;
        } else if (keyword == "#res") {
            const CStringArray& line = NextLine();
            if (!Enough(keyword, line, 2)) return;
            m_zone->resFirst = line[0];
            m_zone->resSecond = line[1];
        } else if (keyword == "#camera") {
            const CStringArray& line = NextLine();
            if (Enough(keyword, line, 1)) m_zone->camera = line[0];
        } else if (keyword == "#maps") {
            const CStringArray& values = NextLine();
            if (Enough(keyword, values, 2)) {
                m_zone->mapsValue1 = ParseLeadingInt(values[0]);
                m_zone->mapsValue2 = ParseLeadingInt(values[1]);
            }
            // The second line is read even when the first was too short, so the names are not
            // mistaken for the values.
            const CStringArray& names = NextLine();
            if (Enough(keyword, names, 2)) {
                m_zone->mapsFirst = names[0];
                m_zone->mapsSecond = names[1];
            }
        } else if (keyword == "#figure") {
            const CStringArray& line = NextLine();
            if (Enough(keyword, line, 1)) m_zone->figure = line[0];
        } else if (keyword == "#weather") {
            const CStringArray& line = NextLine();
            if (Enough(keyword, line, 1)) m_zone->weather = WeatherOf(line[0]);
        } else if (keyword == "#cage") {
            m_zone->caged = true;
        } else if (keyword == "#restrict") {
            const CStringArray& line = NextLine();
            if (!Enough(keyword, line, 3)) return;
            // Set only once all three words are there, so the flag means that the values were
            // read.
            m_zone->restricted = true;
            for (size_t i = 0; i < 3; ++i) m_zone->restrictValues[i] = Number(line[i]);
        } else if (keyword == "#sky") {
            const CStringArray& line = NextLine();
            if (Enough(keyword, line, 1))
                m_zone->sky = line[0] == "cave" ? CZoneInfo::SkyCave : CZoneInfo::SkyOpen;
        } else if (keyword == "#exit") {
            const CStringArray& line = NextLine();
            // The exit is added before its line is checked, so the keywords that follow still
            // belong to it when the target is not readable.
            m_zone->exits.emplace_back();
            m_exit = static_cast<int32_t>(m_zone->exits.size() - 1);
            if (Enough(keyword, line, 2)) {
                // An entrance written as 3 is stored as 2, and 0 becomes -1. The subtraction below
                // is done unsigned so that the smallest integer wraps instead of overflowing.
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
        if (!IsExitKeyword(keyword)) return;
        if (!Exit()) {
            Warn("\"" + keyword + "\" of zone \"" + m_zone->name +
                 "\" comes before its first \"#exit\"; ignored");
            return;
        }
        const CStringArray& line = NextLine();
        CZoneExitInfo& exit = *Exit();
        // "#deploy" fills both areas and "#remove" only the removal area, so a "#remove" after a
        // "#deploy" gives the two different areas, while the reverse order makes them equal again.
        // Both set the angle from an optional fifth word in degrees, or to 0 without it, so the
        // later line decides.
        if (keyword == "#deploy" || keyword == "#remove") {
            if (!Enough(keyword, line, 4)) return;
            for (size_t i = 0; i < 4; ++i) {
                exit.removeArea[i] = Number(line[i]);
                if (keyword == "#deploy") exit.deployArea[i] = exit.removeArea[i];
            }
            exit.angle = line.size() >= 5 ? Radians(line[4]) : 0.0f;
        } else if (keyword == "#passtime") {
            if (Enough(keyword, line, 1)) exit.passTime = Number(line[0]);
        } else if (keyword == "#view") {
            // An empty data line counts as 0 degrees.
            exit.viewAngle = Radians(line.empty() ? "0" : line[0]);
        } else {
            // Reached by elimination for "#deployangle". A keyword added to IsExitKeyword needs a
            // branch of its own above, or it would be stored as a deploy angle. The flag is set
            // even when the line is empty, which tells a given angle of 0 from none.
            exit.hasDeployAngle = true;
            exit.deployAngle = Radians(line.empty() ? "0" : line[0]);
        }
    }

    static bool IsExitKeyword(std::string_view keyword) {
        return keyword == "#deploy" || keyword == "#remove" || keyword == "#passtime" || keyword == "#view" ||
               keyword == "#deployangle";
    }

    // Used only for the warning before the first zone, so a new zone keyword in Act must be added
    // here as well to be reported. "#ostrel" and "#zone" are left out because Act handles them
    // earlier.
    static bool IsZoneKeyword(std::string_view keyword) {
        return keyword == "#res" || keyword == "#camera" || keyword == "#maps" || keyword == "#figure" ||
               keyword == "#weather" || keyword == "#cage" || keyword == "#restrict" || keyword == "#sky" ||
               keyword == "#exit" || IsExitKeyword(keyword);
    }

    CTextManager& m_texts;
    std::string m_entryName;
    std::vector<COstrelInfo>& m_ostrels;
    std::vector<CZoneInfo>& m_zones;
    // Points into m_zones and stays valid because, while the reader runs, zones are added only in
    // Act, which then sets it again.
    CZoneInfo* m_zone = nullptr;
    // Starts at -1 for each entry, so exit keywords before its first "#exit" are refused even when
    // the zone carried over already has exits.
    int32_t m_exit = -1;
    CStringArray m_line;
};

} // namespace

// "map.txt" is read first, so its zone or ostrel is the one found when both lists hold the same
// name.
bool CMapList::LoadAll(CTextManager& texts) {
    // A list that cannot be read is told by Load; the answer is the second list's, as before.
    (void)Load(texts, "map.txt");
    return Load(texts, "map-LMP.txt");
}

bool CMapList::Load(CTextManager& texts, std::string_view entryName) {
    if (!texts.OpenEntry(entryName)) {
        texts.CloseEntry();
        platform::WriteWarningText("CMapList::Load().\nZone list \"" + std::string(entryName) +
                                   "\" is missing or empty; no zones are read from it.\n");
        return false;
    }
    // Nothing is cleared first, so loading an entry twice doubles its zones. Damaged lines only
    // warn; the answer is still true.
    CZoneListReader(texts, entryName, m_ostrels, m_zones).Run();
    texts.CloseEntry();
    return true;
}

// The first match wins. The pointer leads into the vector, so it must not be kept across another
// Load, which may move the zones. The same holds for the other Find methods.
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

// Goes from the zone's second resource name to its ostrel's name and then to the ostrel. Only the
// first matching zone is tried, so the answer is null if that zone names an ostrel that is not
// listed.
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
