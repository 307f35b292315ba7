#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class CMapList;

inline constexpr int32_t kSampleLeverKey = 202;
inline constexpr int32_t kSampleSatchelKey = 310;

// The zones the game flow travels between, each with an object file of its own whose
// script declares the party's group "Heroes" (and the object "i") and tells the zone is
// loaded. The main menu and network zones lie on the sample zone's map and graph (so
// "maps/sample.mpr" and "maps/sample.grp" must be written first); the campaign's zones
// on the wider campaign map (the bytes given, or CampaignZoneBytes) with the graph given,
// or a plain one:
//   "ZoneMainMenuNew" the main menu zone (no list entry), with the menu's scene object
//            (key 2) and the camera path "camera\MainMenu.cam";
//   "gz1g"   the campaign's start zone, a game zone of the "rovire" region: the party
//            arrives on the lake's south shore clear of both exits, the way on to "gz2g"
//            west along the shore past two torches (a party coming back from there
//            arrives by its third entrance, just east of that exit), the base "bz1g" a
//            few steps north-east; a bandit (key 300, side 1, hostile to the party) waits on the
//            shore in the first view, too far to start a fight on his own; a fisher (key
//            NameToObjectId("fisher"), of the type "Fisher") says the way ("say
//            fisher_way fisher") when a hero comes within a few steps of him; the lever
//            (key kSampleLeverKey, model "lever") stands near, and a satchel (key
//            kSampleSatchelKey, a lifeless unit holding an iron helmet) lies south-east
//            of the party; the first time the zone is
//            played its script gives the party 400 gold, a gold ring, eight iron and the
//            sword's instruction; once the captain has given the lever's quest, the zone
//            opens its sub-objective "pull", and the lever's second state completes it;
//   "gz2g"   a game zone with exits back to "gz1g" and on to the edge zone "ez1g";
//   "ez1g"   an edge zone;
//   "bz1g"   the party's base (a briefing zone), with the guard captain (key
//            NameToObjectId("guard_captain")) standing north of its second exit, by
//            which the party arrives, and offering the topics "sample_lever_1",
//            "sample_lake" and "constr_1"; its first exit leads back to "gz1g", its
//            third, a few steps north-east of the arrival, to the edge zone "ez1g";
//   "mpz1g"  the network zone of the multiplayer list;
//   "bz1mpg" the first multiplayer base map, a base (briefing zone) whose one exit leads
//            to the match's network zone ("MPGame1"): the players arrive by it on the
//            south shore and leave by walking into it north-east of there, beside the
//            elder (key NameToObjectId("elder")), who stands a few steps north of the
//            arrival.
void WriteGameFlowZones(const std::filesystem::path& folder, std::string campaignMap = {},
                        std::string campaignGraph = {});

// The network round's zone and quest set: "maps/mpz2g.mq" holds the quest "mpz2g_q",
// its take briefing "mpz2g_1" (the elder speaks it) and the zone "mpz2g" on the map base
// "zone2" (written beside it on the sample map), whose one exit leads back to the base.
// Taking the quest makes "mpz2g" the zone of the round.
inline constexpr const char* kNetworkRoundZone = "mpz2g";
void WriteNetworkRoundQuestSet(const std::filesystem::path& folder);

// The entries of those zones for "map.txt" (in the existing "rovire" region) and
// for "map-LMP.txt" (with its "arena" region).
std::string GameFlowZoneList();
std::string GameFlowNetworkZoneList();

// The same zones entered into a zone list directly.
void AddGameFlowZones(CMapList& maps);
