#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CSpellDatabase;
class CUnitDatabase;
class CItemDatabase;

// Small real spells and items databases, filled record by record and written with
// the databases' own field routines; shared by the tests and the sample data set.
//
// Spells: 40 prototypes, the named ones at kinds 0 "fireball", 3 "lightning",
// 6 "frost", 8 "poison", 24 "heal", 28 "campfire" (no 'a' runes), 39 "shield";
// the others are "filler<kind>". Runes (numbers from 1): a d r e t m ff fe fh fg fo
// fl ic it.
void FillSampleSpells(CSpellDatabase& database);

// Items: materials "iron", "oak", "steel"; weapons "sword", "bow"; armour "helmet",
// "chain mail"; quick items "scroll", "wand", "spell container"; quest item "amulet";
// loot "gold ring", "material", "instruction weapon", "instruction armor",
// "instruction quick item", "prototype", "rune".
void FillSampleItems(CItemDatabase& database);

// Both databases filled for the whole process (again after a test cleared them), with
// the debug text of the names they do not know kept quiet (fuzz targets and benchmarks).
void FillSampleDatabasesOnce();

// The campaign's record classes (camp traders, player records) known to the chunk
// archive, as the game's start-up makes them known, so that saved campaigns load.
void RegisterCampaignClasses();

// The database archive bytes (.res) holding the two images.
std::string SampleDatabaseArchive(const std::vector<uint8_t>& spells, const std::vector<uint8_t>& items);

// A whole game database archive as the start-up and the database switch read it: the
// sample units (with the campaign hero), perks, spells and items; the units may be
// added to first.
void WriteSampleDatabaseArchive(const std::filesystem::path& path,
                                const std::function<void(CUnitDatabase&)>& moreUnits = {});
