#include "ai/AIPathSearch.h"

#include "ai/AIMap.h"
#include "core/ByteStream.h"

namespace {

size_t TableBytes(int32_t width, int32_t height) {
    return static_cast<size_t>(CAIPathSearch::kMovementClasses) * static_cast<size_t>(height) *
           static_cast<size_t>(CAIPathSearch::kBytesPerSector) * static_cast<size_t>(width);
}

} // namespace

bool CAIPathSearch::Load(CByteStream& stream) {
    Reset();
    int32_t width = 0, height = 0;
    stream.Read(&width, sizeof width);
    stream.Read(&height, sizeof height);
    if (stream.HasFailed() || width < 1 || width > kMaxSectors || height < 1 || height > kMaxSectors)
        return false;
    const size_t bytes = TableBytes(width, height);
    if (stream.GetRemaining() < bytes) return false;
    m_tables.resize(bytes);
    if (stream.Read(m_tables.data(), bytes) != bytes) {
        Reset();
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

bool CAIPathSearch::Save(CByteStream& stream) const {
    stream.WriteValue<int32_t>(m_width);
    stream.WriteValue<int32_t>(m_height);
    if (!m_tables.empty()) stream.Write(m_tables.data(), m_tables.size());
    return !stream.HasFailed();
}

void CAIPathSearch::Reset() {
    m_width = m_height = 0;
    m_tables.clear();
}

void CAIPathSearch::Build(const CAIMap& map) {
    Reset();
    const int32_t width = (map.GetWidth() + kCellsPerSector - 1) / kCellsPerSector;
    const int32_t height = (map.GetHeight() + kCellsPerSector - 1) / kCellsPerSector;
    if (width < 1 || width > kMaxSectors || height < 1 || height > kMaxSectors) return;
    m_width = width;
    m_height = height;
    m_tables.assign(TableBytes(width, height), 0);
}
