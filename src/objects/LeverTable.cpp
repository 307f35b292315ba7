/*
 * Loads the lever records from a database image, finds them by name and writes them back. Reading
 * and writing go through the same ReadRecords and Serialize, so the two forms cannot drift apart.
 * The name index is rebuilt after a load.
 */
#include "objects/LeverTable.h"

#include "core/ChunkFields.h"

namespace cf = chunk_fields;

// The numbers identify the chunks in the stored form; changing one makes existing images
// unreadable for that field.
void CLeverRecord::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::Floats(archive, 1, offsets);
    cf::I32(archive, 2, count);
    cf::F32(archive, 3, scale);
    cf::U32(archive, 4, duration);
    cf::Text(archive, 5, firstText);
    cf::Text(archive, 6, sound);
    cf::Text(archive, 7, secondText);
}

int CLeverTable::Load(std::string_view folder) {
    LoadEntry(folder, "database.res", kEntryName, "Can't open Levers database\n");
    return LoadImage(GetImage());
}

int CLeverTable::LoadImage(std::span<const uint8_t> image) {
    // A damaged image is told by ReadPasses; what could be read is kept.
    const bool clean = cf::ReadPasses(image, 1, 1, "Levers database", kEntryName,
                                      [this](CChunkArchive& archive, int) { ReadRecords(archive); });
    // Runs for a damaged image too, so the records that were kept can be found.
    RebuildIndex();
    return clean ? 1 : 0;
}

std::vector<uint8_t> CLeverTable::WriteImage() {
    return cf::WritePasses(1, 1, [this](CChunkArchive& archive, int) { ReadRecords(archive); });
}

void CLeverTable::ReadRecords(CChunkArchive& archive) {
    cf::Table(archive, 1, m_records);
}

void CLeverTable::RebuildIndex() {
    m_index.clear();
    // Stores positions, not pointers. Records added or renamed through GetRecords are not found
    // until the next rebuild.
    for (size_t i = 0; i < m_records.size(); ++i) m_index[m_records[i].name] = i;
}

const CLeverRecord* CLeverTable::Find(std::string_view name) const {
    auto it = m_index.find(std::string(name));
    return it == m_index.end() ? nullptr : &m_records[it->second];
}

void CLeverTable::Clear() {
    m_records.clear();
    m_index.clear();
    CDatabaseImage::Clear();
}

CLeverTable& GetLeverTable() {
    static CLeverTable database;
    return database;
}
