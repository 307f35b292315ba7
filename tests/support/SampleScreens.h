#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/SamplePicture.h"

class CResWriter;

// What the sample data's screens show beyond their frames: the menus' labels, the
// words on the save screen's buttons and the camp's mode buttons, pictures of every
// sample good, the construction panels, the perks' names, the guards' and the bandit's
// skins and a guard's mouth, the global map's painted textures, the bolts' textures and
// the zones' loading movies.

// Adds the pictures to the texture archive; the goods are those of the sample items
// database, which this fills into the process's own.
void AddSampleScreenPictures(CResWriter& textures);
// The sample goods' pictures by name (without ".mmp"), as AddSampleScreenPictures adds
// them, for the goods of the sample items and spells databases (the items filled into the
// process's own). Names are written in kSampleGoodsWords, on plans in kSampleGoodsInk, the
// colour of the plan's drawing too.
using SampleGoodsPictureList = std::vector<std::pair<std::string, CSamplePicture>>;
inline constexpr uint32_t kSampleGoodsWords = 0xFFF4E6C0u, kSampleGoodsInk = 0xFF4A3420u;
SampleGoodsPictureList SampleGoodsPictures();
// The global map's painted picture in colour, in figure rows: the places and names of
// kSampleMapPlaces ("support/SampleGlobalMap.h") on land, lake and roads.
CSamplePicture SampleGlobalMapPicture();
// Writes the words "OK", "Cancel" and "Delete" on their buttons of "saveload", and "Back",
// "Next" and "OK" on the tutorial hints' buttons: a 256 x 256 picture in figure rows (row y
// is stored row 255 - y).
void AddSampleSaveLoadButtonWords(std::vector<uint32_t>& saveload);
// The camp's further texts: the perk groups' names and the perk level word.
void AddSampleScreenTexts(CResWriter& texts);
// The loading movies the zones name ("Movies\progres1.bik", "Movies\progres2.bik").
void WriteSampleScreenMovies(const std::filesystem::path& root);
