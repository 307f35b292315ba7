#include "support/GameFlowZones.h"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/VariableTable.h"
#include "objects/MapObjectManager.h"
#include "support/MobWriter.h"
#include "support/SampleMenuScene.h"
#include "support/TempDir.h"
#include "world/MapList.h"

namespace {

struct SExitText {
    const char* target;
    int entrance; // counted from 1, as the list writes it
    float x1, y1, x2, y2;
};

struct SZoneText {
    const char* name;
    const char* ostrel;
    const char* kind;
    std::vector<SExitText> exits;
};

// The sample map is 128 × 128 world units around a lake of radius about 32 at its
// middle. An exit's area is also where a party arriving by it stands, so every exit
// lies on dry ground: the start zone's on the lake's south shore, where the camera
// (looking north) shows the heroes with the lake behind them; the others by the edges.
// The base "bz1g" is reached by the start zone's second exit, just east of the
// party's first place; the party arrives by the base's second exit and leaves by walking
// into its first one, which the base takes at once.
const SZoneText kCampaignZones[] = {
    {"gz1g", "rovire", "game", {{"gz2g", 1, 60, 18, 68, 26}, {"bz1g", 2, 70, 18, 78, 26}}},
    {"gz2g", "rovire", "game", {{"gz1g", 1, 4, 4, 12, 12}, {"ez1g", 1, 52, 4, 60, 12}}},
    {"ez1g", "rovire", "edge", {{"gz2g", 2, 4, 52, 12, 60}}},
    {"bz1g", "rovire", "brief", {{"gz1g", 2, 44, 18, 52, 26}, {"gz1g", 2, 60, 18, 68, 26}}},
};
// Where the guard captain of the base stands: north of the party's arrival, facing it, on
// the shore (the lake begins about 32 units from the middle).
constexpr CVector kCaptainPlace{64, 29, 0};
// The multiplayer base map is a base as "bz1g" is, where the players meet between
// missions. Its first exit is the way into a match's network zone ("MPGame1"), which
// stays closed while no round is on; the players arrive by it (a network game always
// deploys by the first exit), so it lies where they stand, on the south shore.
const SZoneText kNetworkZones[] = {
    {"mpz1g", "arena", "game", {{"bz1mpg", 1, 60, 18, 68, 26}}},
    {"bz1mpg", "arena", "brief", {{"MPGame1", 1, 60, 18, 68, 26}}},
};

std::string Number(float value) {
    return std::to_string(static_cast<int>(value));
}

// The zones' entries; a new region's header first when one is named.
std::string ListText(std::span<const SZoneText> zones, const char* newOstrel) {
    std::string text;
    if (newOstrel) {
        text = std::string("#ostrel ") + newOstrel + "\n";
        for (const char* line : {"_title", "_text", "_map", "_x", "_y"})
            text += std::string("ostrel_") + newOstrel + line + "\n";
    }
    for (const SZoneText& entry : zones) {
        const SZoneText* zone = &entry;
        text += std::string("#zone ") + zone->name + " " + zone->ostrel + " " + zone->kind + "\n";
        text += std::string("#res\n") + zone->name + " " + zone->name + "\n";
        text += "#weather\nnone\n";
        for (const SExitText& exit : zone->exits) {
            text += std::string("#exit\n") + exit.target + " " + std::to_string(exit.entrance) + "\n";
            text += "#deploy\n" + Number(exit.x1) + " " + Number(exit.y1) + " " + Number(exit.x2) + " " +
                    Number(exit.y2) + "\n";
        }
    }
    return text;
}

CZoneInfo ZoneInfo(const SZoneText& zone) {
    CZoneInfo info;
    info.name = zone.name;
    info.ostrelName = zone.ostrel;
    info.resFirst = zone.name;
    info.resSecond = zone.name;
    const std::string_view kind = zone.kind;
    info.kind = kind == "edge"    ? CZoneInfo::KindEdge
                : kind == "brief" ? CZoneInfo::KindBrief
                                  : CZoneInfo::KindGame;
    info.weather = CZoneInfo::WeatherNone;
    for (const SExitText& exit : zone.exits) {
        CZoneExitInfo& added = info.exits.emplace_back();
        added.targetZone = exit.target;
        added.targetEntrance = exit.entrance - 1;
        added.deployArea = {exit.x1, exit.y1, exit.x2, exit.y2};
        added.removeArea = added.deployArea;
    }
    return info;
}

CMobFileWriter ZoneMob(const std::string& name, const std::string& commands = {}) {
    CMobFileWriter mob;
    // A zone's scripts declare the party's group "Heroes" and the loop variable "i": the
    // game's generated scripts (the heroes' entry, quest objectives) use both.
    mob.script = "GlobalVars(Heroes:group, i:object)\n"
                 "WorldScript(ConsoleString(\"The zone " +
                 name + " is loaded\")" + commands + ")\n";
    return mob;
}

// The base's object file: the guard captain (a person, so his key is derived from his
// name) and a script that offers his topics once the party is there. Raising to 1 keeps a
// topic already talked about (2) closed when the party comes back.
CMobFileWriter BaseZoneMob(const std::string& name) {
    std::string offers;
    for (const char* topic : {"sample_lever_1", "sample_lake", "constr_1"})
        offers += std::string(" GSSetVarMax(0, \"b.guard_captain.") + topic + "\", 1)";
    CMobFileWriter mob = ZoneMob(name, offers);
    CMobUnitRecord captain;
    captain.key = NameToObjectId("guard_captain");
    captain.number = 1;
    captain.creationKey = CMapObjectManager::kHuman;
    captain.modelName = "guard";
    captain.unitTypeName = "Guard";
    captain.prototypeName = "Guard";
    captain.position = kCaptainPlace;
    mob.Add(std::move(captain));
    return mob;
}

void WriteZone(const std::filesystem::path& maps, const std::string& name, const std::string& map,
               const std::string& graph, CMobFileWriter mob) {
    WriteFileBytes(maps / (name + ".mpr"), map);
    WriteFileBytes(maps / (name + ".grp"), graph);
    mob.WriteTo(maps / (name + ".mob"));
}

} // namespace

void WriteGameFlowZones(const std::filesystem::path& folder) {
    const std::filesystem::path maps = folder / "maps";
    const std::string map = ReadFileBytes(maps / "sample.mpr");
    const std::string graph = ReadFileBytes(maps / "sample.grp");
    // The main menu's scene object and the camera path that looks at it.
    CMobFileWriter menu = ZoneMob("ZoneMainMenuNew");
    menu.Add(SampleMenuSceneObject());
    WriteZone(maps, "ZoneMainMenuNew", map, graph, std::move(menu));
    WriteFileBytes(folder / "camera" / "MainMenu.cam", SampleMenuCameraPath());
    for (const SZoneText& zone : kCampaignZones)
        WriteZone(maps, zone.name, map, graph,
                  std::string_view(zone.kind) == "brief" ? BaseZoneMob(zone.name) : ZoneMob(zone.name));
    for (const SZoneText& zone : kNetworkZones) WriteZone(maps, zone.name, map, graph, ZoneMob(zone.name));
}

std::string GameFlowZoneList() {
    return ListText(kCampaignZones, nullptr);
}

std::string GameFlowNetworkZoneList() {
    return ListText(kNetworkZones, "arena");
}

void AddGameFlowZones(CMapList& maps) {
    for (const SZoneText& zone : kCampaignZones) maps.AddZone(ZoneInfo(zone));
    for (const SZoneText& zone : kNetworkZones) maps.AddZone(ZoneInfo(zone));
}
