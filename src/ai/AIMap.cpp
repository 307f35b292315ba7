#include "ai/AIMap.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "render/TerrainFiles.h"

bool CAIMap::Load(const char* mprArchivePath) {
    Reset();
    const char* path = mprArchivePath ? mprArchivePath : "";
    auto archive = std::make_unique<CMappedFileResource>();
    if (!archive->OpenResource(path, false)) {
        WarningPrint("The zone map archive \"%s\" cannot be opened.\n", path);
        return false;
    }
    std::vector<std::string> names;
    archive->ListFiles(names, "*.mp");
    if (names.empty()) {
        WarningPrint("The zone map archive \"%s\" holds no \"*.mp\" entry.\n", path);
        return false;
    }
    uint32_t size = 0;
    const uint8_t* bytes = archive->GetResource(names.front(), &size);
    if (!bytes) {
        WarningPrint("The zone map archive \"%s\" cannot give its entry \"%s\".\n", path,
                     names.front().c_str());
        return false;
    }
    CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap({bytes, size});
    archive->CloseFile(bytes);
    if (!parsed.Ok()) {
        WarningPrint("The zone map \"%s\" is refused: %s.\n", path, parsed.reason.c_str());
        return false;
    }
    const int32_t width = parsed.view.columns * kCellsPerSector;
    const int32_t height = parsed.view.rows * kCellsPerSector;
    // The cells' heights come with the sector reader of the AI layer; the least map is flat.
    SetCells(width, height, std::vector<uint16_t>(static_cast<size_t>(width) * static_cast<size_t>(height)),
             parsed.view.heightScale != 0 ? parsed.view.heightScale : 1.0f);
    return IsReady();
}

void CAIMap::Reset() {
    m_width = m_height = 0;
    m_heightScale = 1;
    m_heights.clear();
    m_water.clear();
    m_ready = false;
    m_objectGrid.Resize(0, 0);
    m_senseSystem.Reset();
}

void CAIMap::SetCells(int32_t width, int32_t height, std::vector<uint16_t> heights, float heightScale) {
    if (width <= 0 || height <= 0 ||
        heights.size() != static_cast<size_t>(width) * static_cast<size_t>(height) || !(heightScale != 0)) {
        Reset();
        return;
    }
    m_width = width;
    m_height = height;
    m_heights = std::move(heights);
    m_water.clear();
    m_heightScale = heightScale;
    m_ready = true;
    m_objectGrid.Resize(width, height);
}

uint16_t CAIMap::GetCellHeight(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return 0;
    return m_heights[static_cast<size_t>(row) * static_cast<size_t>(m_width) + static_cast<size_t>(column)];
}

float CAIMap::GetSurfaceHeight(float x, float y) const {
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    const double column = std::nearbyint(2.0 * x - 0.5);
    const double row = std::nearbyint(2.0 * y - 0.5);
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return 0;
    return GetCellHeight(static_cast<int32_t>(column), static_cast<int32_t>(row)) / m_heightScale;
}

void CAIMap::SetWaterCells(std::vector<uint8_t> water) {
    if (water.size() != m_heights.size()) water.clear();
    m_water = std::move(water);
}

bool CAIMap::IsWater(const CVector& point) const {
    if (m_water.empty() || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    const double column = std::nearbyint(2.0 * point.x - 0.5);
    const double row = std::nearbyint(2.0 * point.y - 0.5);
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return false;
    return m_water[static_cast<size_t>(row) * static_cast<size_t>(m_width) + static_cast<size_t>(column)] !=
           0;
}
