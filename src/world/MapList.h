#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CTextManager;

// One way out of a zone: where it leads and the areas where the party leaves and arrives.
struct CZoneExitInfo {
    float passTime = 0.0f;
    std::array<float, 4> deployArea{};
    std::array<float, 4> removeArea{};
    float angle = 0.0f; // radians
    std::string targetZone;
    int32_t targetEntrance = 0; // counted from 0
    float viewAngle = 0.0f;     // radians
    bool hasDeployAngle = false;
    float deployAngle = 0.0f; // radians
};

struct CZoneInfo {
    enum EKind : int32_t { KindGame = 0, KindEdge = 1, KindBrief = 2 };
    enum EWeather : int32_t { WeatherNone = 0, WeatherDefault = 1, WeatherSnow = 2, WeatherTornado = 3 };
    enum ESky : int32_t { SkyOpen = 0, SkyCave = 1 };

    std::string name;
    std::string ostrelName;
    std::string resSecond;
    std::string resFirst;
    std::string figure;
    std::string mapsSecond;
    std::string mapsFirst;
    std::string camera;
    int32_t mapsValue1 = 0;
    int32_t mapsValue2 = 0;
    int32_t kind = KindGame;
    int32_t weather = 0;
    int32_t sky = SkyOpen;
    bool restricted = false;
    std::array<float, 3> restrictValues{};
    bool caged = false;
    std::vector<CZoneExitInfo> exits;
};

// A world region that groups zones.
struct COstrelInfo {
    std::string name;
    std::array<std::string, 5> texts;
    std::vector<int32_t> zones; // indices into the zone list, in file order
};

// The catalogue of every zone and ostrel, read from the zone-list text entries of
// the text store and looked up by name (ignoring case).
class CMapList {
public:
    // Reads "map.txt", then appends "map-LMP.txt"; answers the second result.
    [[nodiscard]] bool LoadAll(CTextManager& texts);
    // Appends the zones and ostrels of one entry; false when it is missing or empty.
    [[nodiscard]] bool Load(CTextManager& texts, std::string_view entryName);

    [[nodiscard]] const CZoneInfo* FindByName(std::string_view name) const;
    [[nodiscard]] const COstrelInfo* FindOstrel(std::string_view name) const;
    [[nodiscard]] const CZoneInfo* FindByResName(std::string_view name) const;
    [[nodiscard]] const COstrelInfo* FindOstrelOfZone(std::string_view resSecondName) const;

    const std::vector<COstrelInfo>& GetOstrels() const { return m_ostrels; }
    const std::vector<CZoneInfo>& GetZones() const { return m_zones; }
    // Appends one zone, as Load does for each zone it reads.
    void AddZone(CZoneInfo zone) { m_zones.push_back(std::move(zone)); }
    void Clear() {
        m_ostrels.clear();
        m_zones.clear();
    }

private:
    std::vector<COstrelInfo> m_ostrels;
    std::vector<CZoneInfo> m_zones;
};

// The one zone list of the process.
CMapList& GetMapList();
