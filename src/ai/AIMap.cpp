/*
 * Turns terrain data into, for each movement class, a 4-bit passability code per half-unit cell,
 * and answers height, water and class queries from the result. A load reads the zone map, the tile
 * descriptions and the sectors into cell heights, water depths and tile kinds, then FinishLoad
 * prepares the searches and derives the codes. RebuildPassability is the common path for a whole
 * map or a changed rectangle: it computes codes, closes footprints, applies step limits and clears
 * the border. Begin and End bracket edits through a shared dirty rectangle. The cell, obstacle and
 * direction grids must keep the same size, and the height scale must be set before the slope
 * tables are filled.
 */
#include "ai/AIMap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/FileRegistry.h"
#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "platform/Files.h"
#include "render/TerrainFiles.h"

namespace {

// Passability code by cost band (rows) and speed step (columns).
constexpr int32_t kCodeSelection[5][16] = {
    {0, 0, 1, 1, 1, 1, 4, 7, 11, 12, 14, 14, 15, 15, 15, 15},
    {0, 0, 1, 1, 1, 1, 4, 7, 11, 12, 13, 13, 13, 13, 13, 13},
    {0, 0, 1, 1, 1, 1, 4, 7, 8, 9, 10, 10, 10, 10, 10, 10},
    {0, 0, 1, 1, 1, 1, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6},
    {0, 0, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3},
};
// Indexed by span kind 0 or 1 and scaled by the covered share of the clearance. With base cost 1,
// a kind 0 span over a quarter of the clearance adds about 72, which passes the limit of 70 and
// closes the cell.
constexpr int32_t kSpanCostWeight[2] = {290, 20};
// Exponents of 0.6, scaled by the same share. A kind 1 span over the full clearance turns speed
// 1024 into 1024 × 0.36 ≈ 369, which is step 4.
constexpr double kSpanSpeedWeight[2] = {7, 2};

// Footprints by class: the cross of 5, the diamond of 13 and the 29 cells.
struct SOffset {
    int32_t dx, dy;
};
constexpr SOffset kCross[] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr SOffset kDiamond[] = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1}, {0, 0},
                                {0, 1},  {0, 2},   {1, -1}, {1, 0},  {1, 1},  {2, 0}};
// The reach of 3 cells here sets the margin that RebuildPassability adds around its area; a larger
// footprint would need a larger margin there.
constexpr SOffset kWide[] = {{-3, 0}, {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-2, 2}, {-1, -2}, {-1, -1},
                             {-1, 0}, {-1, 1},  {-1, 2},  {0, -3}, {0, -2}, {0, -1}, {0, 0},   {0, 1},
                             {0, 2},  {0, 3},   {1, -2},  {1, -1}, {1, 0},  {1, 1},  {1, 2},   {2, -2},
                             {2, -1}, {2, 0},   {2, 1},   {2, 2},  {3, 0}};
// Around a cell too steep for the wide class.
constexpr SOffset kWideErosion[] = {{2, 0}, {1, -1}, {1, 0},   {1, 1},  {0, -2}, {0, -1}, {0, 0},
                                    {0, 1}, {0, 2},  {-1, -1}, {-1, 0}, {-1, 1}, {-2, 0}};
constexpr SOffset kOrthogonal[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

// Classes 0 to 4 share the cross, 5 and 6 the diamond. Each shape is symmetric about its centre,
// so adding or subtracting its offsets covers the same cells.
std::span<const SOffset> Footprint(int32_t movementClass) {
    if (movementClass <= 4) return kCross;
    if (movementClass <= 6) return kDiamond;
    return kWide;
}

// Picks the row of kCodeSelection. Callers turn away costs above 70 first, except that a doubled
// cost may exceed it and still lands in band 4. Values below 1, such as the −1 stored for an
// absent CostMul, fall in band 0.
int32_t CostBand(int32_t cost) {
    if (cost <= 1) return 0;
    if (cost == 2) return 1;
    if (cost <= 9) return 2;
    if (cost <= 34) return 3;
    return 4;
}

// Replaces one class's four bits and keeps the others: codes 0xEE with class 1 and code 3 become
// 0x3E.
uint32_t WithNibble(uint32_t codes, int32_t movementClass, int32_t code) {
    const int32_t shift = 4 * movementClass;
    return (codes & ~(0xFu << shift)) | static_cast<uint32_t>(code & 0xF) << shift;
}

// The section name as a tile kind, or −1 when it is not a whole number from 0 to 15.
int32_t TileKindOfSection(std::string_view name) {
    int32_t value = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    // The end pointer must reach the end of the name, so "3a" is refused although its first digit
    // parses.
    if (error != std::errc() || end != name.data() + name.size() || value < 0 || value >= CAIMap::kTileKinds)
        return -1;
    return value;
}

// Half of the nearest corner and a quarter of the two next to it, for the 2 × 2 cells
// of a vertex square.
void SplitSquare(double a, double b, double c, double d, double out[4]) {
    // The weights add up to 1, so a flat square stays flat. Corners 8, 0, 0, 0 give 4, 2, 2, 0:
    // the diagonally opposite corner has no influence.
    out[0] = a / 2 + (b + c) / 4;
    out[1] = b / 2 + (a + d) / 4;
    out[2] = c / 2 + (a + d) / 4;
    out[3] = d / 2 + (b + c) / 4;
}

// The tile kind of a tile word: from the map's table, or 15 for an index past it.
int32_t KindOfTile(const STerrainMapFile& map, uint16_t word) {
    const int32_t index = TerrainTileIndex(word);
    const int64_t pages = 64 * int64_t{map.layerCount};
    // The index has to lie within both the map's pages and the table actually read. A negative
    // index becomes huge in the unsigned comparison and also ends as kind 15.
    if (index >= pages || static_cast<size_t>(index) >= map.tileKinds.size()) return 15;
    return map.tileKinds[static_cast<size_t>(index)];
}

} // namespace

// Brings a map without terrain to a usable state: both searches are initialized, with 0 for
// forward and 1 for backward, and the obstacle words say that no cell has a span.
CAIMap::CAIMap() : m_smoother(*this), m_pathSearch(*this) {
    m_forwardSearch.Init(this, 0);
    m_backwardSearch.Init(this, 1);
    m_presence2.Resize(1, 1, 0);
    m_obstacles.Fill(AIObstacle::kNoSpan);
    ResetPresence();
}

// Returns the map to the unloaded state, also closing an open passability update. Width and height
// become 0 while the grids shrink to one cell, so code that loops over the map size visits
// nothing.
void CAIMap::Reset() {
    m_loaded = m_updateOpen = m_sectorGraph = 0;
    m_dirty = SRect{};
    m_changeCounts.Fill(0);
    m_normalSlope.fill(0);
    m_steepSlope.fill(0);
    m_tileDescs.fill(CTileDesc{});
    m_heightScale = 1;
    m_width = m_height = 0;
    m_objectGrid.Clear();
    m_objectGrid.Resize(0, 0, this);
    m_savedCells.clear();
    m_obstacleList.Clear();
    m_floorList.Clear();
    m_spanTag = 0;
    SizeGrids(1, 1);
    m_cells.Fill(CAICell{});
    m_obstacles.Fill(AIObstacle::kNoSpan);
    m_directions.Fill(0);
    m_presence2.Resize(1, 1, 0);
    m_presence2.Fill(0);
    ResetPresence();
    m_pathSearch.Reset();
    m_forwardSearch.Init(this, 0);
    m_backwardSearch.Init(this, 1);
    m_senseSystem.Reset();
}

// Cells are half a unit wide, and cell n covers n/2 to n/2 + 0.5: 0.6 gives nearbyint(0.7) = 1.
int32_t CAIMap::CellIndex(float v) {
    const double cell = std::nearbyint(2.0 * static_cast<double>(v) - 0.5);
    // The negated test also catches NaN, for which both comparisons are false. The large negative
    // result keeps the conversion to int32_t defined and lies outside the map.
    if (!(cell >= -1e9 && cell <= 1e9)) return -1000000000;
    return static_cast<int32_t>(cell);
}

// A missing or unopenable map archive returns before any member changes, so a map loaded earlier
// stays in place. A failure inside LoadFrom empties the map instead. With quiet set, that failure
// is just a warning.
bool CAIMap::Load(const char* mprArchivePath, bool quiet) {
    // The archive reader treats a missing file as fatal; here it only means "no map".
    if (!platform::FileExists(mprArchivePath)) return false;
    CMappedResource archive;
    if (!archive.OpenResource(mprArchivePath, false)) return false;
    const std::string aiInfoPath = GetSettings().resourcesPath + "aiinfo.res";
    CMappedResource aiInfo;
    const bool aiInfoOpen =
        platform::FileExists(aiInfoPath) && aiInfo.OpenResource(aiInfoPath.c_str(), false);
    std::string failure;
    // A missing AI archive is passed on as null rather than ending the load here, so a fault in
    // the zone map is found and reported first.
    if (LoadFrom(archive, mprArchivePath, aiInfoOpen ? &aiInfo : nullptr, failure)) return true;
    if (!aiInfoOpen)
        WarningPrint("The AI archive \"%s\" cannot be opened.\n", platform::ResolvePath(aiInfoPath).c_str());
    if (!quiet) ReportFatalError("%s", failure.c_str());
    WarningPrint("%s", failure.c_str());
    return false;
}

bool CAIMap::Fail(std::string text, std::string& failure) {
    // The text is taken by value, so a call that passes the same string twice copies it before the
    // move writes it back. The reset then discards cells filled by a load that stopped halfway.
    failure = std::move(text);
    Reset();
    return false;
}

// Reads and checks the map header, then the tile descriptions and the sense table, then the
// sectors. Grids are sized after the first three succeed, and each refusal leaves through Fail. It
// does not reset on success, so an update that was open before the load is still open in
// FinishLoad.
bool CAIMap::LoadFrom(CMappedResource& archive, std::string_view archivePath, CMappedResource* aiInfo,
                      std::string& failure) {
    // Messages name the archive with the file system's separators.
    const std::string path = platform::ToNativePath(archivePath);
    std::vector<std::string> names;
    archive.ListFiles(names, "*.mp");
    if (names.empty()) {
        WarningPrint("The zone map archive \"%s\" holds no \"*.mp\" entry.\n", path.c_str());
        NoteDamagedFile(path, "it holds no \"*.mp\" entry");
        return Fail("Unable to open file \"" + path + "\"", failure);
    }
    // The first matching entry decides the map; its base name also forms the names of the sector
    // entries read below.
    const std::string stem = TerrainBaseName(names.front());
    uint32_t size = 0;
    const uint8_t* bytes = archive.GetResource(stem + ".MP", &size);
    if (!bytes) return Fail("Unable to open file \"" + path + "\"", failure);
    CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap({bytes, size});
    archive.CloseFile(bytes);
    // The scale is a divisor just below, so zero, negative, NaN and infinite values are turned
    // into a format refusal and share the reporting path of the parser's own refusals.
    if (parsed.Ok() && !(parsed.view.heightScale > 0 && std::isfinite(parsed.view.heightScale))) {
        parsed.refusal = ETerrainRefusal::Format;
        parsed.reason = "a maximum height that is not above 0";
    }
    if (parsed.Ok() && (parsed.view.columns < 1 || parsed.view.rows < 1)) {
        parsed.refusal = ETerrainRefusal::Format;
        parsed.reason = "no sectors";
    }
    if (!parsed.Ok()) {
        WarningPrint("The zone map \"%s\" is refused: %s.\n", path.c_str(), parsed.reason.c_str());
        NoteDamagedFile(path, parsed.reason);
        return Fail("Wrong file format: " + path, failure);
    }
    const STerrainMapFile& map = parsed.view;
    // Cell heights per world unit. A raw vertex height of 65534 equals the map's maximum height
    // and so becomes 511 in a cell, whatever that maximum is.
    m_heightScale = 511.0f / map.heightScale;
    FillSlopeTables();
    // The sense table is read after the tile descriptions succeed; whichever step fails supplies
    // the text passed to Fail.
    if (!ReadTileDescs(aiInfo, failure) || !CSenseSystem::LoadNormalTable(aiInfo, failure)) {
        if (aiInfo)
            WarningPrint("The AI archive \"%s\" is damaged; the zone map \"%s\" is not loaded.\n",
                         platform::ResolvePath(aiInfo->GetPath()).c_str(), path.c_str());
        return Fail(failure, failure);
    }

    // A sector is 64 × 64 cells: 32 × 32 vertex squares of 2 × 2 cells, or 16 × 16 tiles of 4 × 4
    // cells.
    SizeGrids(64 * map.columns, 64 * map.rows);
    m_width = 64 * map.columns;
    m_height = 64 * map.rows;
    const double scale = m_heightScale;
    for (int32_t sy = 0; sy < map.rows; ++sy) {
        for (int32_t sx = 0; sx < map.columns; ++sx) {
            const std::string name = TerrainSectorEntryName(stem, sx, sy);
            uint32_t sectorSize = 0;
            const uint8_t* sectorBytes = archive.GetResource(name, &sectorSize);
            if (!sectorBytes) return Fail("Unable to locate resource: " + name, failure);
            const CTerrainParse<STerrainSectorFile> sector = ReadTerrainSector({sectorBytes, sectorSize});
            if (!sector.Ok()) {
                archive.CloseFile(sectorBytes);
                WarningPrint("Sector entry \"%s\" is refused: %s.\n", name.c_str(), sector.reason.c_str());
                return Fail("Wrong format resource: " + name, failure);
            }
            const STerrainSectorFile& file = sector.view;
            const auto world = [&](int layer, int i, int j) {
                // The AI map's own divisor is 65534, one below the drawing's.
                return static_cast<double>(static_cast<float>(file.Vertex(layer, i, j).height) *
                                           map.heightScale / 65534.0f);
            };
            for (int j = 0; j < 32; ++j) {
                for (int i = 0; i < 32; ++i) {
                    double ground[4], surface[4] = {0, 0, 0, 0};
                    SplitSquare(world(0, i, j), world(0, i + 1, j), world(0, i, j + 1),
                                world(0, i + 1, j + 1), ground);
                    if (file.HasUpperLayer())
                        SplitSquare(world(1, i, j), world(1, i + 1, j), world(1, i, j + 1),
                                    world(1, i + 1, j + 1), surface);
                    for (int k = 0; k < 4; ++k) {
                        // Bit 0 of k selects the column and bit 1 the row, matching the order in
                        // which SplitSquare fills its output.
                        CAICell& cell = m_cells.At(64 * sx + 2 * i + (k & 1), 64 * sy + 2 * j + (k >> 1));
                        cell.height =
                            static_cast<uint16_t>(std::clamp(RoundToInt(ground[k] * scale), 0, 65535));
                        int32_t depth = 0;
                        // Depth is rounded from the unrounded difference. A surface below the
                        // ground gives 0, and everything from 63 up is stored as 63, which
                        // ComputeCellCode treats as too deep for classes other than 0.
                        if (file.HasUpperLayer())
                            depth = std::clamp(RoundToInt((surface[k] - ground[k]) * scale), 0, 63);
                        // Assigning the whole field also drops flags from an earlier map; the
                        // water flag is set again in the tile loop.
                        cell.flags = static_cast<uint16_t>(depth);
                    }
                }
            }
            // Runs after the sector's heights are complete, because whether a cell counts as water
            // depends on its stored depth.
            for (int tile = 0; tile < STerrainSectorFile::kTileCount; ++tile) {
                const int32_t x0 = 64 * sx + 4 * (tile % 16), y0 = 64 * sy + 4 * (tile / 16);
                const int32_t kind = KindOfTile(map, file.LowerTile(tile));
                const int32_t material = file.UpperMaterial(tile);
                const bool water =
                    file.HasUpperLayer() && material >= 0 &&
                    static_cast<size_t>(material) < map.materials.size() &&
                    (map.materials[size_t(material)].kind == 2 || map.materials[size_t(material)].kind == 3);
                const uint16_t upperTile = file.UpperTile(tile);
                const bool upperKind = file.HasUpperTiles() && upperTile != STerrainSectorFile::kNoTile;
                for (int32_t y = y0; y < y0 + 4; ++y) {
                    for (int32_t x = x0; x < x0 + 4; ++x) {
                        CAICell& cell = m_cells.At(x, y);
                        uint32_t& word = m_obstacles.At(x, y);
                        // Replaces the kind bits alone, so the span state held in the rest of the
                        // word survives.
                        word = (word & ~AIObstacle::kKindMask) | static_cast<uint32_t>(kind);
                        const uint16_t depth = cell.flags & CAICell::kDepthMask;
                        cell.flags &= static_cast<uint16_t>(~CAICell::kWater);
                        // Decided per cell and not per tile: where a shore crosses a tile, its
                        // cells with depth 0 stay dry and keep the lower tile's kind.
                        if (water && depth != 0) cell.flags |= CAICell::kWater;
                        // A wet cell takes the kind, and with it the movement cost, of the upper
                        // tile when there is one.
                        if (upperKind && (cell.flags & CAICell::kWater) && depth > 0)
                            word = (word & ~AIObstacle::kKindMask) |
                                   static_cast<uint32_t>(KindOfTile(map, upperTile));
                    }
                }
            }
            archive.CloseFile(sectorBytes);
        }
    }
    FinishLoad();
    return true;
}

// Fills the tile table by section number. Kinds without a section keep the defaults, a section
// with an unusable name is skipped with a warning, and an unreadable archive or entry fails the
// load.
bool CAIMap::ReadTileDescs(CMappedResource* aiInfo, std::string& failure) {
    if (!aiInfo) {
        failure = "Unable to read file aiinfo.res";
        return false;
    }
    uint32_t size = 0;
    const uint8_t* bytes = aiInfo->GetResource("tileDesc.reg", &size);
    // The texts name the entry and the archive it is read from.
    const std::string archive = platform::ToNativePath(aiInfo->GetPath());
    if (!bytes) {
        failure = "CAIMap::Load.\n Can't open file \"tileDesc.reg\" in \"" + archive + "\"";
        return false;
    }
    // The registry borrows the entry's bytes; both are released on every path out.
    struct SRelease {
        CMappedResource* archive;
        const uint8_t* block;
        ~SRelease() { archive->CloseFile(block); }
    } release{aiInfo, bytes};
    // Declared after the release guard, so it is destroyed before the guard gives back the bytes
    // it borrows.
    CFileRegistry registry;
    if (!registry.Attach({bytes, size}, "tileDesc.reg")) {
        failure = "CAIMap::Load.\n Can't open aiReg \"tileDesc.reg\" of \"" + archive + "\"";
        return false;
    }
    m_tileDescs.fill(CTileDesc{});
    std::vector<std::string> sections;
    registry.GetSections(sections);
    for (const std::string& section : sections) {
        const int32_t kind = TileKindOfSection(section);
        if (kind < 0) {
            WarningPrint("tileDesc.reg: section \"%s\" is not a tile kind from 0 to 15 and is skipped.\n",
                         section.c_str());
            continue;
        }
        CTileDesc& desc = m_tileDescs[static_cast<size_t>(kind)];
        desc.name = registry.GetString(section, "Name", "").substr(0, 255);
        desc.costMultiplier = registry.GetInt<int32_t>(section, "CostMul", -1);
        desc.speed = registry.GetInt<int32_t>(section, "Speed", -1);
        // The file holds percentages: 150 becomes 1.5, and an absent key becomes 1.
        desc.stepLook = static_cast<float>(registry.GetInt<int32_t>(section, "StepLook", 100) * 0.01);
        desc.stepSmell = static_cast<float>(registry.GetInt<int32_t>(section, "StepSmell", 100) * 0.01);
        desc.stepSound = static_cast<float>(registry.GetInt<int32_t>(section, "StepSound", 100) * 0.01);
    }
    return true;
}

// Tabulates movement factors by height difference between neighbouring cells, with 1024 as the
// neutral factor and −1 as impassable. Negative differences are stored too, hence the index shift
// by kSlopeRange. It reads m_heightScale, so it has to run again after that changes.
void CAIMap::FillSlopeTables() {
    constexpr double kDegrees = 180.0 / std::numbers::pi;
    for (int32_t delta = -kSlopeRange; delta <= kSlopeRange; ++delta) {
        // Height difference in world units; cell centres are 0.5 apart, so dividing by 0.5 gives
        // the slope's tangent.
        const double d = std::abs(delta) / static_cast<double>(m_heightScale);
        const double angle = std::atan(d / 0.5) * kDegrees;
        const double s = std::sin(angle / kDegrees);
        const double lift = 1 + s * s;
        // A rise costs more than a drop of the same size saves. At height scale 10, a difference
        // of 3 is about 31 degrees and lift is about 1.265: going up gives 1638, going down 810.
        const double factor = delta >= 0 ? lift * lift : 1 / lift;
        const size_t index = static_cast<size_t>(delta + kSlopeRange);
        // At height scale 10, a difference of 4 is about 38.7 degrees and passes, while 5 is 45
        // degrees and is closed here but still open in the steep table.
        m_normalSlope[index] = angle > 40 ? -1 : RoundToInt(1024 * factor);
        m_steepSlope[index] = angle > 60 ? -1 : 1024;
    }
}

// RebuildPassability addresses the three grids with the same coordinates, so they are resized
// together.
void CAIMap::SizeGrids(int32_t width, int32_t height) {
    m_cells.Resize(width, height, CAICell{});
    m_obstacles.Resize(width, height, AIObstacle::kNoSpan);
    m_directions.Resize(width, height, 0);
}

// Builds a map from row-major heights already in cell units, without archives. The reset comes
// first, so input with a wrong count, size or scale leaves an empty map rather than the previous
// one. Tile descriptions stay at their defaults.
void CAIMap::SetCells(int32_t width, int32_t height, std::vector<uint16_t> heights, float heightScale) {
    Reset();
    if (width <= 0 || height <= 0 ||
        heights.size() != static_cast<size_t>(width) * static_cast<size_t>(height) || !(heightScale > 0) ||
        !std::isfinite(heightScale))
        return;
    m_heightScale = heightScale;
    FillSlopeTables();
    SizeGrids(width, height);
    m_width = width;
    m_height = height;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            m_cells.At(x, y).height = heights[size_t(y) * size_t(width) + size_t(x)];
    }
    FinishLoad();
}

// Sets the water flag from one byte per cell; a list of the wrong size clears the flag everywhere.
// Depth bits stay as they are, and the codes are computed from depth and not from this flag, so no
// rebuild follows.
void CAIMap::SetWaterCells(const std::vector<uint8_t>& water) {
    const bool sized = water.size() == static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    for (int32_t y = 0; y < m_height; ++y) {
        for (int32_t x = 0; x < m_width; ++x) {
            CAICell& cell = m_cells.At(x, y);
            cell.flags &= static_cast<uint16_t>(~CAICell::kWater);
            if (sized && water[size_t(y) * size_t(m_width) + size_t(x)] != 0) cell.flags |= CAICell::kWater;
        }
    }
}

// Shared last step of both ways to fill a map. Base codes must be ready before the passability
// build, which returns them for plain cells, and the searches and object grid are set up at the
// new size first.
void CAIMap::FinishLoad() {
    m_pathSearch.NoteTerrainChange();
    m_loaded = 1;
    // Cleared so that the passability build below skips the sector graph step.
    m_sectorGraph = 0;
    ComputeBaseCodes();
    if (!m_presence2.Resize(m_width, m_height, 0)) m_presence2.Fill(0);
    m_forwardSearch.Init(this, 0);
    m_backwardSearch.Init(this, 1);
    m_pathSearch.Resize();
    m_senseSystem.Init(this, static_cast<float>(m_width) * 0.5f, static_cast<float>(m_height) * 0.5f);
    m_objectGrid.Resize(m_width, m_height, this);
    ResetPresence();
    // With an update still open the build is postponed: the whole map becomes the dirty rectangle
    // and EndPassabilityUpdate does the work.
    if (m_updateOpen) {
        m_dirty = SRect{0, m_width - 1, 0, m_height - 1};
    } else {
        BuildLoadedPassability();
    }
}

namespace {

// The inputs and results of the whole-map rebuilds of recent loads, kept while turned on.
struct SLoadedPassability {
    int32_t width = 0, height = 0;
    float heightScale = 0;
    std::vector<int32_t> tileCodes;
    // The cells before the build serve as part of the lookup key, the cells after it as the result
    // to restore.
    std::vector<CAICell> cellsBefore, cellsAfter;
    std::vector<uint32_t> obstacles;
    std::vector<uint8_t> directions;
};

struct SLoadedPassabilities {
    static constexpr size_t kKept = 4;
    std::mutex mutex;
    bool on = false;
    std::vector<SLoadedPassability> kept; // the most recently used last
};

// One list for all maps in the process, which is why its users hold the mutex.
SLoadedPassabilities& LoadedPassabilities() {
    static SLoadedPassabilities loads;
    return loads;
}

template <class T> std::vector<T> GridCopy(const CAIGrid<T>& grid) {
    std::vector<T> copy(size_t(grid.GetWidth()) * size_t(grid.GetHeight()));
    // Copies from the first row straight through, which relies on the grid's rows lying back to
    // back without gaps.
    std::memcpy(copy.data(), grid.Row(0), copy.size() * sizeof(T));
    return copy;
}

template <class T> bool GridEquals(const CAIGrid<T>& grid, const std::vector<T>& copy) {
    // The size is compared first, so the byte comparison stays within both blocks.
    return size_t(grid.GetWidth()) * size_t(grid.GetHeight()) == copy.size() &&
           std::memcmp(grid.Row(0), copy.data(), copy.size() * sizeof(T)) == 0;
}

} // namespace

// Switching off keeps the stored results; after switching on again they can still match.
void CAIMap::SetReuseLoadedPassability(bool on) {
    SLoadedPassabilities& loads = LoadedPassabilities();
    const std::lock_guard lock(loads.mutex);
    loads.on = on;
}

// Restores the result of an earlier identical load, or builds it and stores it. The mutex is held
// through the rebuild, so another map's load waits here meanwhile.
void CAIMap::BuildLoadedPassability() {
    SLoadedPassabilities& loads = LoadedPassabilities();
    const std::lock_guard lock(loads.mutex);
    if (!loads.on) {
        RebuildPassability(0, m_width - 1, 0, m_height - 1);
        return;
    }
    // The codes depend on the cells, their obstacle words, the tile kinds' costs and the
    // height scale (clearances and slope limits) alone while no cell has a span list.
    std::vector<int32_t> tileCodes;
    for (const CTileDesc& desc : m_tileDescs) {
        tileCodes.push_back(desc.costMultiplier);
        tileCodes.push_back(static_cast<int32_t>(desc.baseCodes));
    }
    for (auto load = loads.kept.begin(); load != loads.kept.end(); ++load) {
        // Cheap comparisons come first and the full grid comparisons last, so most mismatches cost
        // little.
        if (load->width != m_width || load->height != m_height || load->heightScale != m_heightScale ||
            load->tileCodes != tileCodes || !GridEquals(m_cells, load->cellsBefore) ||
            !GridEquals(m_obstacles, load->obstacles))
            continue;
        // The rebuild would have announced the terrain change; as it is skipped, the path search
        // is told here.
        m_pathSearch.NoteTerrainChange();
        std::memcpy(m_cells.Row(0), load->cellsAfter.data(), load->cellsAfter.size() * sizeof(CAICell));
        // The rebuild leaves its last class's codes in this grid, so it is restored along with the
        // cells to give the same state as a real build.
        std::memcpy(m_directions.Row(0), load->directions.data(), load->directions.size());
        // Moves the match to the end: with A, B, C, D and a match on B the order becomes A, C, D,
        // B, and A is the next to be dropped.
        std::rotate(load, load + 1, loads.kept.end());
        return;
    }
    SLoadedPassability load;
    load.width = m_width;
    load.height = m_height;
    load.heightScale = m_heightScale;
    load.tileCodes = std::move(tileCodes);
    // Must be copied before the rebuild, which writes the class codes into these same cells.
    load.cellsBefore = GridCopy(m_cells);
    load.obstacles = GridCopy(m_obstacles);
    RebuildPassability(0, m_width - 1, 0, m_height - 1);
    // A span list's cells take their codes from the spans as well: such a load is not kept.
    if (std::any_of(load.obstacles.begin(), load.obstacles.end(), [](uint32_t word) {
            return !(word & AIObstacle::kNoSpan) && (word & AIObstacle::kSpanList);
        }))
        return;
    load.cellsAfter = GridCopy(m_cells);
    load.directions = GridCopy(m_directions);
    if (loads.kept.size() == SLoadedPassabilities::kKept) loads.kept.erase(loads.kept.begin());
    loads.kept.push_back(std::move(load));
}

// Prepares the codes of dry cells without spans. Column 10 is the step of full speed, (1024 + 50)
// / 102 = 10. A cost of 5 falls in band 2 and gives code 10; above 70 the code is 0. Class 0
// ignores the tile cost and gets 14, the value for band 0.
void CAIMap::ComputeBaseCodes() {
    for (CTileDesc& desc : m_tileDescs) {
        const int32_t band = desc.costMultiplier > 70 ? -1 : CostBand(desc.costMultiplier);
        const int32_t code = band < 0 ? 0 : kCodeSelection[band][10];
        desc.baseCodes = 14;
        for (int32_t c = 1; c < kClasses; ++c) desc.baseCodes = WithNibble(desc.baseCodes, c, code);
    }
}

// Ground plus water depth of the containing cell, converted back to world units. There is no
// interpolation between cells, and a point off the map gives 0.
float CAIMap::GetSurfaceHeight(float x, float y) const {
    const int32_t column = CellIndex(x), row = CellIndex(y);
    if (!Contains(column, row)) return 0;
    const CAICell& cell = m_cells.At(column, row);
    return static_cast<float>(cell.height + (cell.flags & CAICell::kDepthMask)) / m_heightScale;
}

bool CAIMap::IsWater(const CVector& point) const {
    const int32_t column = CellIndex(point.x), row = CellIndex(point.y);
    return Contains(column, row) && (m_cells.At(column, row).flags & CAICell::kWater) != 0;
}

// A position or class out of range reads as 0, the same as a closed cell.
int32_t CAIMap::GetClassCode(int32_t x, int32_t y, int32_t movementClass) const {
    if (!Contains(x, y) || movementClass < 0 || movementClass >= kClasses) return 0;
    return static_cast<int32_t>(m_cells.At(x, y).classCodes >> (4 * movementClass) & 0xF);
}

// Converts the class's clearance to cell height units, so it can be compared with depths and
// spans. The class must be a valid index; it is not checked here.
int32_t CAIMap::ClassClearance(int32_t movementClass) const {
    return RoundToInt(kClearance[movementClass] * static_cast<double>(m_heightScale));
}

// The limit falls by 16 for each unit of radius: a radius of 0.5 would give 24, and from 2 up the
// limit is 0.
uint8_t CAIMap::GetClassPresenceLimit(int32_t movementClass) {
    const double limit = std::nearbyint(16.0 * (2.0 - static_cast<double>(kRadius[movementClass])));
    return static_cast<uint8_t>(std::clamp(limit, 0.0, 255.0));
}

void CAIMap::FillMoveProfile(int32_t movementClass, CMoveProfile& profile) const {
    profile.terrain = kStepCost.data();
    // Class 0 alone asks for the other slope table, in line with ApplyStepLimits, which leaves it
    // open on steps that close the rest.
    profile.slope = GetSlopeTable(movementClass == 0);
    profile.classShift = 4 * movementClass;
    profile.rates = {0.1f, 10.0f, 0.1f};
}

// Gives the code of a single cell, ignoring neighbours; footprints and step limits are applied by
// the rebuild. Water and spans change a cost and a speed, which then select the table entry. The
// result 0 means closed.
int32_t CAIMap::ComputeCellCode(int32_t x, int32_t y, int32_t movementClass, int32_t clearance) const {
    const CAICell& cell = m_cells.At(x, y);
    const uint32_t word = m_obstacles.At(x, y);
    const int32_t depth = cell.flags & CAICell::kDepthMask;
    const CTileDesc& desc = m_tileDescs[std::min<uint32_t>(word & AIObstacle::kKindMask, kTileKinds - 1)];
    if ((word & AIObstacle::kNoSpan) && depth == 0)
        return static_cast<int32_t>(desc.baseCodes >> (4 * movementClass) & 0xF);

    int32_t speed = 1024;
    bool kind3 = false;
    int32_t floor = cell.height;
    int32_t cost = 1;
    if (movementClass == 0) {
        // Class 0 stands on the water surface, so spans are measured from there, and neither tile
        // cost nor depth slows it.
        floor += depth;
    } else {
        cost = desc.costMultiplier;
        // With a wading height of 0, any water closes the cell to class 1.
        const int32_t wading = movementClass == 1 ? 0 : clearance;
        if (depth > 0) {
            // For a clearance of 20, depth 19 or more closes the cell, 11 to 18 gives speed 800
            // and 30 extra cost, and 1 to 10 gives speed 880.
            if (depth == 63 || depth >= wading - 1) {
                speed = -1;
            } else if (wading < 1024) {
                if (depth > wading / 2) {
                    speed = 800;
                    cost += 30;
                } else {
                    speed = 880;
                }
            }
        }
    }
    // Spans add up. With floor 100, clearance 20 and a kind 1 span from 110 to 200, the overlap is
    // 10 and f is 0.5: cost rises by 10 and speed 1024 drops to 614. A span that merely touches
    // the range has overlap 0 and changes nothing.
    ForEachSpan(x, y, [&](int32_t bottom, int32_t top, int32_t kind, int32_t) {
        if (kind == 3) {
            kind3 = true;
        } else if (kind <= 1 && speed >= 0 && bottom <= floor + clearance && top >= floor) {
            const double overlap = std::min(top, floor + clearance) - std::max(bottom, floor);
            const double f = clearance > 0 ? overlap / clearance : 1.0;
            cost += RoundToInt(kSpanCostWeight[kind] * f);
            speed = RoundToInt(speed * std::pow(0.6, kSpanSpeedWeight[kind] * f));
        }
    });
    if (speed < 0 || cost > 70) return 0;
    // Rounds speed to steps of 102. Speeds up to 153 give step 0 or 1, whose code is 0 in every
    // band, so slowing alone can close a cell.
    const int32_t step = std::min(15, (speed + 50) / 102);
    // Doubled after the limit test, so a kind 3 span makes a cell dearer without closing it: 40
    // becomes 80 and falls in band 4.
    if (kind3) cost *= 2;
    return kCodeSelection[CostBand(cost)][step];
}

// Recomputes the codes of a rectangle with inclusive bounds, clipped to the map; an empty one
// returns at once. The order matters: own codes are written first, and the later steps take
// passability away.
void CAIMap::RebuildPassability(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    if (x1 < x0 || y1 < y0 || m_width <= 0 || m_height <= 0) return;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width - 1), y1 = std::min(y1, m_height - 1);
    if (x1 < x0 || y1 < y0) return;
    m_pathSearch.NoteTerrainChange();
    // Cells up to 3 outside the area can lie in a footprint centred inside it, so their own codes
    // are needed too, though no footprint result is written for them.
    const int32_t wx0 = std::max(x0 - 3, 0), wx1 = std::min(x1 + 3, m_width - 1);
    const int32_t wy0 = std::max(y0 - 3, 0), wy1 = std::min(y1 + 3, m_height - 1);

    for (int32_t c = 0; c < kClasses; ++c) {
        const int32_t clearance = ClassClearance(c);
        for (int32_t y = wy0; y <= wy1; ++y) {
            // m_directions serves as scratch space for the current class. Closing footprints reads
            // from it rather than from the cells, so a cell closed by a neighbour does not close
            // others in turn.
            for (int32_t x = wx0; x <= wx1; ++x)
                m_directions.At(x, y) = static_cast<uint8_t>(ComputeCellCode(x, y, c, clearance));
        }
        for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
                CAICell& cell = m_cells.At(x, y);
                cell.classCodes = WithNibble(cell.classCodes, c, m_directions.At(x, y));
            }
        }
        // A cell is closed to the class when any cell of its footprint is: each closed cell
        // of the window closes the cells whose footprint holds it. Closed cells are few,
        // so this visits far fewer cells than testing every footprint of the area.
        const std::span<const SOffset> footprint = Footprint(c);
        for (int32_t ny = wy0; ny <= wy1; ++ny) {
            for (int32_t nx = wx0; nx <= wx1; ++nx) {
                if (m_directions.At(nx, ny) != 0) continue;
                for (const SOffset& offset : footprint) {
                    const int32_t x = nx - offset.dx, y = ny - offset.dy;
                    if (x < x0 || x > x1 || y < y0 || y > y1) continue;
                    CAICell& cell = m_cells.At(x, y);
                    cell.classCodes = WithNibble(cell.classCodes, c, 0);
                }
            }
        }
    }
    // Needs the finished codes of all classes, since it masks several of them at once.
    ApplyStepLimits(x0, x1, y0, y1);

    const auto clear = [this](int32_t x, int32_t y) {
        if (Contains(x, y)) m_cells.At(x, y).classCodes = 0;
    };
    // Closes a border of three cells, the reach of the widest footprint, to all classes. It comes
    // last because the area's codes were just written afresh and may have opened border cells.
    for (int32_t edge = 0; edge < 3; ++edge) {
        for (int32_t x = wx0; x <= wx1; ++x) clear(x, edge), clear(x, m_height - 1 - edge);
        for (int32_t y = wy0; y <= wy1; ++y) clear(edge, y), clear(m_width - 1 - edge, y);
    }

    // The sectors are rebuilt without the units standing there, whose presence would
    // otherwise cut the graph.
    if (m_sectorGraph) {
        // Half extents in cells; the factor 0.5 below turns cells into world units, and half the
        // diagonal gives a circle that covers the whole window.
        const double halfX = (wx1 - wx0) / 2.0 + 1, halfY = (wy1 - wy0) / 2.0 + 1;
        const CVector centre{static_cast<float>((wx0 + wx1) / 2.0 * 0.5),
                             static_cast<float>((wy0 + wy1) / 2.0 * 0.5), 0};
        std::vector<CMapObject*> units;
        m_objectGrid.GetObjectsInRadius(
            centre, static_cast<float>(0.5 * std::sqrt(halfX * halfX + halfY * halfY)), units);
        // Keeps the units that really were removed, so the loop after the rebuild puts back
        // exactly those.
        std::erase_if(units, [this](CMapObject* unit) { return !m_objectGrid.Remove(unit); });
        // Sectors are 8 cells wide; one more on each side is included.
        m_pathSearch.RebuildArea(wx0 / 8 - 1, wx1 / 8 + 1, wy0 / 8 - 1, wy1 / 8 + 1);
        for (CMapObject* unit : units) m_objectGrid.Insert(unit);
    }
}

// Closes cells whose height step to an orthogonal neighbour is too large. The margin of 2 keeps
// the offsets of kWideErosion inside the grid, so no bounds test is needed in the loops.
void CAIMap::ApplyStepLimits(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    x0 = std::max(x0, 2), y0 = std::max(y0, 2);
    x1 = std::min(x1, m_width - 3), y1 = std::min(y1, m_height - 3);
    int32_t steepLimit = 0, normalLimit = 0;
    for (int32_t delta = 0; delta <= kSlopeRange; ++delta) {
        // Finds the largest step each table allows, using the same angles as movement. At height
        // scale 10 these are 8 for steep and 4 for normal.
        if (m_steepSlope[size_t(delta + kSlopeRange)] != -1) steepLimit = delta;
        if (m_normalSlope[size_t(delta + kSlopeRange)] != -1) normalLimit = delta;
    }
    constexpr uint32_t kWideClasses = 0x0FF00000u; // classes 5 and 6
    constexpr uint32_t kWidest = 0xF0000000u;      // class 7
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t h = m_cells.At(x, y).height;
            int32_t m = 0;
            for (const SOffset& offset : kOrthogonal) {
                m = std::max(m, std::abs(m_cells.At(x + offset.dx, y + offset.dy).height - h));
                // Beyond the steep limit the exact size no longer matters.
                if (m > steepLimit) break;
            }
            if (m <= normalLimit) continue;
            CAICell& cell = m_cells.At(x, y);
            // With limits 4 and 8, a step of 5 to 8 keeps class 0 alone, and 9 or more closes
            // every class. Wider classes then also lose the surrounding cells, where their bodies
            // would overlap the step.
            cell.classCodes = m > steepLimit ? 0 : cell.classCodes & 0xFu;
            for (const SOffset& offset : kOrthogonal)
                m_cells.At(x + offset.dx, y + offset.dy).classCodes &= ~kWideClasses;
            for (const SOffset& offset : kWideErosion)
                m_cells.At(x + offset.dx, y + offset.dy).classCodes &= ~kWidest;
        }
    }
}

// Updates do not nest: a second call first rebuilds what has been collected, then starts an empty
// rectangle. Until the update ends, the codes of the changed cells are out of date.
void CAIMap::BeginPassabilityUpdate() {
    if (m_updateOpen) RebuildPassability(m_dirty.x0, m_dirty.x1, m_dirty.y0, m_dirty.y1);
    m_updateOpen = 1;
    m_dirty = SRect{};
}

void CAIMap::EndPassabilityUpdate() {
    // The rectangle is copied because the member is cleared, and the update closed, before the
    // rebuild starts.
    const SRect dirty = m_dirty;
    m_updateOpen = 0;
    m_dirty = SRect{};
    RebuildPassability(dirty.x0, dirty.x1, dirty.y0, dirty.y1);
}
