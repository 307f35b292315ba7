#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/RegWriter.h"
#include "support/ResWriter.h"
#include "support/TerrainWriter.h"

class CAIMap;

// Writes "aiinfo.res": the tile descriptors "tileDesc.reg" (one section per tile kind,
// named "0".."15") and the 4096-byte table "normal.dat".
//   CAIInfoWriter info; info.Tile(2, "Earth", 2); info.WriteTo(folder / "aiinfo.res");
class CAIInfoWriter {
public:
    // A section for the kind with its name and cost multiplier; the step values are
    // percentages as the file keeps them.
    CRegWriter::CSection& Tile(int32_t kind, std::string_view name, int32_t costMultiplier,
                               int32_t speed = -1);
    // Any section, for names that are not tile kinds.
    CRegWriter::CSection& Section(std::string name) { return m_registry.Section(std::move(name)); }

    std::string TileDescBytes() const { return m_registry.Bytes(); }
    static std::string NormalTable();
    CResWriter Archive() const;
    void WriteTo(const std::filesystem::path& path) const { Archive().WriteTo(path); }

private:
    CRegWriter m_registry;
};

// The descriptors of the sample data set (kinds 0..3, 14 and 15).
CAIInfoWriter SampleAIInfo();

// A terrain map for AI tests: maximum height 51.1 (10 height units per world unit),
// a plain material (kind 0) and a pond material (kind 2), and tile texture i of kind
// i for i < 16.
CTerrainMapWriter AITestMap(int32_t columns, int32_t rows);
// A seeded zone of hills, walls with a few gaps and ponds, for benchmarks and fuzzing.
CResWriter MakeAIHillZone(std::string_view baseName, int32_t columns, int32_t rows, uint32_t seed);

// Loads a zone archive image and an "aiinfo.res" image (null: none) into the map.
bool LoadAIMapFromImages(CAIMap& map, const std::string& zoneImage, const std::string* aiInfoImage,
                         std::string& failure);
