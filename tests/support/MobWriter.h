#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objects/LeverTable.h"
#include "objects/MobFile.h"

// Writes map-object files (".mob") through the game's own writer: a root block
// 0xA000 holding the ambient block, the records, the script, the player table and
// the relation flag, then, when graph bytes are given, the zone's path-search graph
// as a top-level block after the root.
struct CMobFileWriter {
    CMobFileWriter();

    std::string script;
    bool scrambled = false;
    bool withAmbient = true;
    // Two script blocks, plain then the main one, when set: the later one wins.
    std::string firstScript;
    std::string graph;
    // Wind, hour, records, player table and relation flag (the script fields above win).
    CMobContent content;

    // Files the record under its map id (a later one with the same id replaces it).
    template <class T> T& Add(T record) {
        auto owned = std::make_unique<T>(std::move(record));
        T& added = *owned;
        content.AddRecord(std::move(owned));
        return added;
    }
    // The script fields go into the content first.
    void WriteTo(const std::filesystem::path& file);
    std::string Bytes();
};

// The levers table of the sample data set: the gate, with two use points a step in
// front of and behind it.
std::vector<CLeverRecord> SampleLevers();
// A Levers.ldb image of the given records, written by the table's own routine.
std::vector<uint8_t> BuildLeversImage(const std::vector<CLeverRecord>& records);

// A ".grp" graph of W × H sectors: the two sizes, then every table zero (each
// table byte of the first sector row's first class holds `fill`).
std::string MakeGraphBytes(int32_t width, int32_t height, uint8_t fill = 0);

// The placed content of the sample zone: trees, a building, a gate lever, a torch,
// a magic trap and guards of two hostile sides, one of them on a patrol route.
CMobContent SampleMobContent();
// The sample zone's "maps/sample.mob" with the ambient settings and a plain zone
// script only (what most tests place their own objects into).
void WriteSampleMob(const std::filesystem::path& folder);
// "maps/sample.mob" with the sample content as well (the sample data set's).
void WriteSampleZoneContent(const std::filesystem::path& folder);
// The sample zone for the server world: "maps/sample.mpr", its 32 × 32-sector graph
// "maps/sample.grp", "maps/sample.mob", the AI tile descriptors "aiinfo.res" and the
// sample figures.
void WriteSampleServerZone(const std::filesystem::path& folder);
// Points the work and resources folders of the settings at the folder and writes
// there what a server world needs to be created (its message base, the menus).
void PrepareServerFolder(const std::filesystem::path& folder);
// The day/night light tables "config/LightsRidov.ini" and "config/LightsRovire.ini":
// night at hour 0, daylight from 7 to 18.
void WriteSampleLightTables(const std::filesystem::path& folder);
// The script of the sample zone's object file.
std::string_view SampleMobScript();
