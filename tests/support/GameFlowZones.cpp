#include "support/GameFlowZones.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/VariableTable.h"
#include "objects/MapObjectManager.h"
#include "support/MobWriter.h"
#include "support/RegWriter.h"
#include "support/ResWriter.h"
#include "support/SampleMenuScene.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "world/MapList.h"

namespace {

struct SArea {
    float x1, y1, x2, y2;
};

struct SExitText {
    const char* target;
    int entrance; // counted from 1, as the list writes it
    // Where a party arriving by the exit stands, and where walking or clicking leaves by
    // it (the same place when the second is not given).
    SArea deploy;
    std::optional<SArea> remove = std::nullopt;
};

struct SZoneText {
    const char* name;
    const char* ostrel;
    const char* kind;
    std::vector<SExitText> exits;
};

// The campaign's zones lie on the campaign map: 192 × 192 world units around a lake of
// radius about 32 at (96, 96), wide enough that a party by the lake sees land all round.
// A party arrives on the lake's south shore, where the camera (looking north) shows the
// heroes with the lake behind them. In the start zone it arrives clear of every exit: the
// way on to "gz2g" lies west along the shore (torches lead there), the base "bz1g" a few
// steps north-east. The start zone's first entrance is where a new game begins; a party
// coming back from "gz2g" arrives by its third, an entrance only, just east of the west
// exit it left by. In the base the party arrives by its second exit; it leaves by its
// first one (back to the start zone) as it walks in, or by any exit the player sends it
// into, such as its third (the road out to the edge zone "ez1g", and so to the global map).
const SZoneText kCampaignZones[] = {
    {"gz1g",
     "rovire",
     "game",
     {{"gz2g", 1, {92, 50, 100, 58}, SArea{60, 56, 68, 64}},
      {"bz1g", 2, {102, 46, 108, 52}, SArea{106, 60, 112, 66}},
      {"none", 0, {72, 50, 78, 56}}}},
    {"gz2g",
     "rovire",
     "game",
     {{"gz1g", 3, {92, 50, 100, 58}, SArea{78, 50, 84, 56}},
      {"ez1g", 1, {118, 56, 124, 62}, SArea{126, 62, 132, 68}}}},
    {"ez1g", "rovire", "edge", {{"gz2g", 2, {92, 50, 100, 58}, SArea{82, 44, 88, 50}}}},
    {"bz1g",
     "rovire",
     "brief",
     {{"gz1g", 2, {76, 50, 84, 58}}, {"gz1g", 2, {92, 50, 100, 58}}, {"ez1g", 1, {104, 56, 110, 62}}}},
};
// A plain graph of the campaign map's sectors (eight a terrain sector), for folders that
// do not build the real one.
constexpr int32_t kCampaignGraphSectors = 48;
// Where the guard captain of the base stands: north of the party's arrival, facing it, on
// the shore (the lake begins about 32 units from the middle).
constexpr CVector kCaptainPlace{96, 61, 0};
// Where the start zone's bandit waits: on the shore north-west of the party, in its first
// view but beyond the few steps within which he (or the hero) would start a fight.
constexpr CVector kBanditPlace{89, 64, 0};
constexpr int32_t kBanditKey = 300;
// The fisher, a person of the start zone, stands by the path west of the party; he tells
// the way when a hero comes within a few steps (a click on him walks the hero there), and
// again after the party went away and came back.
constexpr CVector kFisherPlace{86, 52, 0};
constexpr int32_t kFisherReach = 4, kFisherParted = 8;
// The start zone's lever by the water east of the party, and the satchel that lies south-east
// of the party's first place.
constexpr CVector kLeverPlace{104, 57, 0};
constexpr CVector kSatchelPlace{101, 51, 0};
// The multiplayer zones lie on the sample map (128 × 128 units, the lake at (64, 64)).
// The multiplayer base map is a base as "bz1g" is, where the players meet between
// missions. Its first exit is the way into a match's network zone ("MPGame1"), which
// stays closed while no round is on. The players arrive by it (a network game always
// deploys by the first exit) on the south shore, and leave by walking into it beside the
// elder, north-east of there: a party arriving back from a round, while the way stays open, does not stand in
// it and set out again at once.
const SZoneText kNetworkZones[] = {
    {"mpz1g", "arena", "game", {{"bz1mpg", 1, {60, 18, 68, 26}}}},
    {"bz1mpg", "arena", "brief", {{"MPGame1", 1, {60, 18, 68, 26}, SArea{67, 27, 71, 31}}}},
};
// The round's zone comes with its quest set: a zone of that name on the map base "zone2"
// (which puts it in the first base map's island group, so a host on "bz1mpg" offers it).
// The players arrive by its one exit, where they leave it again.
const SZoneText kRoundZone{kNetworkRoundZone, "arena", "game", {{"bz1mpg", 1, {60, 18, 68, 26}}}};
constexpr const char* kRoundMapBase = "zone2";
// The elder of the network base, who gives the round's quest: north of the players'
// arrival, facing it, as the guard captain stands in the campaign's base.
constexpr CVector kElderPlace{64, 29, 0};

std::string Number(float value) {
    return std::to_string(static_cast<int>(value));
}

std::string AreaText(const SArea& area) {
    return Number(area.x1) + " " + Number(area.y1) + " " + Number(area.x2) + " " + Number(area.y2) + "\n";
}

// The zones' entries, each on the map base given or its own name; a new region's header
// first when one is named.
std::string ListText(std::span<const SZoneText> zones, const char* newOstrel, const char* mapBase = nullptr) {
    std::string text;
    if (newOstrel) {
        text = std::string("#ostrel ") + newOstrel + "\n";
        for (const char* line : {"_title", "_text", "_map", "_x", "_y"})
            text += std::string("ostrel_") + newOstrel + line + "\n";
    }
    for (const SZoneText& entry : zones) {
        const SZoneText* zone = &entry;
        text += std::string("#zone ") + zone->name + " " + zone->ostrel + " " + zone->kind + "\n";
        const char* base = mapBase ? mapBase : zone->name;
        text += std::string("#res\n") + base + " " + base + "\n";
        text += "#weather\nnone\n";
        for (const SExitText& exit : zone->exits) {
            text += std::string("#exit\n") + exit.target + " " + std::to_string(exit.entrance) + "\n";
            text += "#deploy\n" + AreaText(exit.deploy);
            if (exit.remove) text += "#remove\n" + AreaText(*exit.remove);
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
        added.deployArea = {exit.deploy.x1, exit.deploy.y1, exit.deploy.x2, exit.deploy.y2};
        const SArea remove = exit.remove.value_or(exit.deploy);
        added.removeArea = {remove.x1, remove.y1, remove.x2, remove.y2};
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

// A person (a human whose key is made from his name), dressed as a guard, at the place.
CMobUnitRecord BriefingPerson(const char* name, const CVector& place, const char* type = "Guard") {
    CMobUnitRecord person;
    person.key = NameToObjectId(name);
    person.number = 1;
    person.creationKey = CMapObjectManager::kHuman;
    person.modelName = "guard";
    person.unitTypeName = type;
    person.prototypeName = type;
    person.position = place;
    return person;
}

// The base's object file: the guard captain (a person, so his key is derived from his
// name) and a script that offers his topics once the party is there. Raising to 1 keeps a
// topic already talked about (2) closed when the party comes back.
CMobFileWriter BaseZoneMob(const std::string& name) {
    std::string offers;
    for (const char* topic : {"sample_lever_1", "sample_lake", "constr_1"})
        offers += std::string(" GSSetVarMax(0, \"b.guard_captain.") + topic + "\", 1)";
    CMobFileWriter mob = ZoneMob(name, offers);
    // The script a briefing's end calls, with the player's id and the briefing's name.
    mob.script.insert(mob.script.find("WorldScript"), "Script #OnBriefingComplete(who:float, briefing:string)"
                                                      "(if() then(ConsoleString(briefing) KillScript()))\n");
    mob.Add(BriefingPerson("guard_captain", kCaptainPlace, "Captain"));
    return mob;
}

// The start zone's object file: a short scene around the party's first place. A bandit
// (side 1, hostile to the party's side 0) waits on the shore to the north-west; a fisher
// (a person of a side at peace with all) stands by the path west, lit by two torches
// that lead to the way on; a lever stands by the water and a satchel lies on the ground.
// Its script hands the party its purse and goods the first time the zone is played, and
// has the fisher tell the way to a hero who comes to him. The lever's quest, which the
// guard captain gives, opens with reaching the lake, done once the party is back here;
// pulling the lever (once, which moves it to its second state) then completes the quest.
CMobFileWriter StartZoneMob(const std::string& name) {
    const std::string commands =
        " Supplies() LeverReached() LeverPulled() SatchelDown() FisherTells() FisherParted()";
    CMobFileWriter mob = ZoneMob(name, commands);
    const std::string quest = "q." + name + ".sample_lever";
    const std::string leverObject = "GetObject(" + std::to_string(kSampleLeverKey) + ")";
    const auto set = [](const std::string& variable, int value) {
        return "GSSetVar(0, \"" + variable + "\", " + std::to_string(value) + ") ";
    };
    const auto is = [](const std::string& variable, int value) {
        return "IsEqual(GSGetVar(0, \"" + variable + "\"), " + std::to_string(value) + ") ";
    };
    const std::string supplies =
        "Script Supplies()(if(IsEqual(GSGetVar(0, \"gz1g_supplies\"), 0) "
        "IsGreater(GroupSize(GetPlayerUnits(0)), 0)) then(GSSetVar(0, \"gz1g_supplies\", 1) "
        "GiveMoney(0, 400) GiveItem(0, \"gold ring\") GiveItem(0, \"material.iron[8]\") "
        "GiveItem(0, \"instruction weapon.sword\") KillScript()))\n";
    const std::string reached = "Script LeverReached()(if(" + is(quest + ".reach", 1) + ") then(" +
                                set(quest + ".reach", 2) + set(quest + ".pull", 1) + "KillScript()))\n";
    const std::string pulled = "Script LeverPulled()(if(" + is(quest + ".pull", 1) +
                               "IsEqual(GetLeverState(" + leverObject + "), 1)) then(" +
                               set(quest + ".pull", 2) + set(quest, 2) +
                               "QuestComplete(0, \"sample_lever\") KillScript()))\n";
    // The satchel falls as the zone starts (and stays fallen in a zone kept as it was left).
    const std::string satchelObject = "GetObject(" + std::to_string(kSampleSatchelKey) + ")";
    const std::string fell = "Script SatchelDown()(if(IsAlive(" + satchelObject + ")) then(KillUnit(" +
                             satchelObject + ") KillScript()))\n";
    // The fisher's line goes to the battle screen as a person's say, which writes it under his
    // name among the messages; "gz1g_fisher" is 1 while a hero stays near him since he spoke.
    const auto heroWithin = [](int32_t reach) {
        return "any(i, Heroes, IsLess(DistanceUnitUnit(i, GetObjectByName(\"fisher\")), " +
               std::to_string(reach) + "))";
    };
    const std::string tells = "Script FisherTells()(if(" + is(name + "_fisher", 0) +
                              heroWithin(kFisherReach) + ") then(" + set(name + "_fisher", 1) +
                              "SendStringEvent(0, \"say fisher_way fisher\")))\n";
    const std::string parted = "Script FisherParted()(if(" + is(name + "_fisher", 1) + "Not(" +
                               heroWithin(kFisherParted) + ")) then(" + set(name + "_fisher", 0) + "))\n";
    mob.script.insert(mob.script.find("WorldScript"), supplies + reached + pulled + fell + tells + parted);
    // Plain keys: a human with a key made from a name is a person, not one of the crowd.
    const auto unit = [](int32_t key, const char* type, uint8_t side, CVector at) {
        CMobUnitRecord record;
        record.key = record.number = key;
        record.creationKey = CMapObjectManager::kHuman;
        record.modelName = "guard";
        record.unitTypeName = type;
        record.prototypeName = type;
        record.side = side;
        record.position = at;
        return record;
    };
    mob.Add(unit(kBanditKey, "Bandit", 1, kBanditPlace));
    CMobUnitRecord fisher = BriefingPerson("fisher", kFisherPlace, "Fisher");
    fisher.side = 3;
    mob.Add(std::move(fisher));
    int32_t key = 200;
    for (CVector at : {CVector{80, 56, 0}, CVector{71, 59, 0}}) {
        CMobTorchRecord torch;
        torch.key = torch.number = key++;
        torch.creationKey = CMapObjectManager::kTorch;
        torch.modelName = "crate";
        torch.position = at;
        torch.flameOffset = {0, 0, 1.5f};
        torch.partString1 = "torchwood";
        mob.Add(std::move(torch));
    }
    CMobLeverRecord lever;
    lever.key = lever.number = kSampleLeverKey;
    lever.creationKey = CMapObjectManager::kLever;
    lever.modelName = lever.scriptName = "lever";
    lever.partString1 = "leverpaint";
    lever.stateCount = 2;
    // The shape of its first state: the handle leaning west.
    lever.morph = {0, 0, 0};
    lever.position = kLeverPlace;
    mob.Add(std::move(lever));
    // The satchel is a unit that the zone's script fells at once, so that its body lies there
    // to be searched; its prototype's loot is what the party finds in it.
    CMobUnitRecord satchel = unit(kSampleSatchelKey, "Satchel", 3, kSatchelPlace);
    satchel.creationKey = CMapObjectManager::kMonster;
    satchel.modelName = "satchel";
    satchel.partString1 = "satchel";
    mob.Add(std::move(satchel));
    mob.content.hasPlayers = true;
    for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 0}})
        mob.content.players.relations[static_cast<size_t>(a * CMobPlayerTable::kSides + b)] = 2;
    return mob;
}

// The network base's object file: the elder, a person of the briefings like the guard
// captain, to whom the host's quest options are offered.
CMobFileWriter NetworkBaseMob(const std::string& name) {
    CMobFileWriter mob = ZoneMob(name);
    mob.Add(BriefingPerson("elder", kElderPlace, "Elder"));
    return mob;
}

void WriteZone(const std::filesystem::path& maps, const std::string& name, const std::string& map,
               const std::string& graph, CMobFileWriter mob) {
    WriteFileBytes(maps / (name + ".mpr"), map);
    WriteFileBytes(maps / (name + ".grp"), graph);
    mob.WriteTo(maps / (name + ".mob"));
}

} // namespace

void WriteGameFlowZones(const std::filesystem::path& folder, std::string campaignMap,
                        std::string campaignGraph) {
    const std::filesystem::path maps = folder / "maps";
    const std::string map = ReadFileBytes(maps / "sample.mpr");
    const std::string graph = ReadFileBytes(maps / "sample.grp");
    if (campaignMap.empty()) campaignMap = CampaignZoneBytes();
    if (campaignGraph.empty()) campaignGraph = MakeGraphBytes(kCampaignGraphSectors, kCampaignGraphSectors);
    // The main menu's scene object and the camera path that looks at it.
    CMobFileWriter menu = ZoneMob("ZoneMainMenuNew");
    menu.Add(SampleMenuSceneObject());
    WriteZone(maps, "ZoneMainMenuNew", map, graph, std::move(menu));
    WriteFileBytes(folder / "camera" / "MainMenu.cam", SampleMenuCameraPath());
    for (const SZoneText& zone : kCampaignZones) {
        const std::string_view name = zone.name, kind = zone.kind;
        WriteZone(maps, zone.name, campaignMap, campaignGraph,
                  kind == "brief"  ? BaseZoneMob(zone.name)
                  : name == "gz1g" ? StartZoneMob(zone.name)
                                   : ZoneMob(zone.name));
    }
    for (const SZoneText& zone : kNetworkZones)
        WriteZone(maps, zone.name, map, graph,
                  std::string_view(zone.name) == "bz1mpg" ? NetworkBaseMob(zone.name) : ZoneMob(zone.name));
}

void WriteNetworkRoundQuestSet(const std::filesystem::path& folder) {
    const std::filesystem::path maps = folder / "maps";
    WriteZone(maps, kRoundMapBase, ReadFileBytes(maps / "sample.mpr"), ReadFileBytes(maps / "sample.grp"),
              ZoneMob(kNetworkRoundZone));
    const std::string set = kNetworkRoundZone;
    CRegWriter quest;
    quest.Section("quest").String("name", set + "_q").Int("exp", 10);
    quest.Section("briefing receive").String("name", set + "_1");
    CResWriter archive;
    archive.Add(set + "\\quest.reg", quest.Bytes());
    archive.Add(set + "\\map.txt", ListText(std::span(&kRoundZone, 1), nullptr, kRoundMapBase));
    archive.Add("quest " + set, "The arena");
    archive.Add("briefing " + set + "_1", "The arena\r\n"
                                          "#show elder\r\n"
                                          "#phrase elder\r\n"
                                          "The arena is open. Go through the gate together.\r\n");
    archive.WriteTo(maps / (set + ".mq"));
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
