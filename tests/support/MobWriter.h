#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Writes map-object files (".mob") through the tagged-block writer: a root block
// 0xA000 holding the ambient block and the script, then, when graph bytes are
// given, the zone's path-search graph as a top-level block after the root.
struct CMobFileWriter {
    std::string script;
    bool scrambled = false;
    bool withAmbient = true;
    // Two script blocks, plain then scrambled, when set: the later one wins.
    std::string firstScript;
    std::string graph;

    void WriteTo(const std::filesystem::path& file) const;
    std::string Bytes() const;
};

// A ".grp" graph of W × H sectors: the two sizes, then every table zero (each
// table byte of the first sector row's first class holds `fill`).
std::string MakeGraphBytes(int32_t width, int32_t height, uint8_t fill = 0);

// The sample zone's "maps/sample.mob": the ambient settings and a plain zone script.
void WriteSampleMob(const std::filesystem::path& folder);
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
