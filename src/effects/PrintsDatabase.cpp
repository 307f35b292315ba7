/*
 * Three tables of print records, indexed by terrain surface, read from and written to a chunk
 * archive. Each table has its own pass and tag, 1 for blood, 2 for feet and 3 for fire, and
 * LoadImage and WriteImage must agree on them. The getters hand out pointers into the vectors, so
 * these hold only until the next load or clear.
 */
#include "effects/PrintsDatabase.h"

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"

namespace cf = chunk_fields;

namespace {

// The sign is tested before the cast, since a negative surface would turn into a huge index.
template <class Record> const Record* At(const std::vector<Record>& table, int32_t surface) {
    return surface >= 0 && static_cast<size_t>(surface) < table.size() ? &table[static_cast<size_t>(surface)]
                                                                       : nullptr;
}

} // namespace

void PrintTiming::Serialize(CChunkArchive& archive, uint8_t tag) {
    if (!archive.EnterChunk(tag)) {
        // A missing chunk resets the timing when reading, so nothing from an earlier read stays
        // behind; when writing, the values are left alone.
        if (archive.IsReading()) *this = {};
        return;
    }
    cf::F32(archive, 1, alpha);
    cf::I32(archive, 2, life);
    cf::I32(archive, 3, fade);
    archive.LeaveChunk();
}

void PrintRecord::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 1, name);
    timing.Serialize(archive, 2);
    altTiming.Serialize(archive, 3);
}

void FootPrintRecord::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 1, name);
    timing.Serialize(archive, 2);
    altTiming.Serialize(archive, 3);
    thirdTiming.Serialize(archive, 10);
}

int CPrintsDatabase::Load(std::string_view folder) {
    LoadEntry(folder, "database.res", kEntryName, "Can't open terrain prints database\n");
    return LoadImage(GetImage()) ? 1 : 0; // a damaged image is told by ReadPasses
}

bool CPrintsDatabase::LoadImage(std::span<const uint8_t> image) {
    // Emptied first, so a table whose chunk is not read does not keep records of the previous
    // image.
    bloodRecords.clear();
    footRecords.clear();
    fireRecords.clear();
    return cf::ReadPasses(image, 1, 3, "Prints database", kEntryName,
                          [this](CChunkArchive& archive, int pass) {
                              if (pass == 1) cf::Table(archive, 1, bloodRecords);
                              if (pass == 2) cf::Table(archive, 2, footRecords);
                              if (pass == 3) cf::Table(archive, 3, fireRecords);
                          });
}

std::vector<uint8_t> CPrintsDatabase::WriteImage() {
    return cf::WritePasses(1, 3, [this](CChunkArchive& archive, int pass) {
        if (pass == 1) cf::Table(archive, 1, bloodRecords);
        if (pass == 2) cf::Table(archive, 2, footRecords);
        if (pass == 3) cf::Table(archive, 3, fireRecords);
    });
}

void CPrintsDatabase::Clear() {
    bloodRecords.clear();
    footRecords.clear();
    fireRecords.clear();
    CDatabaseImage::Clear();
}

const PrintRecord* CPrintsDatabase::GetBloodRecord(int32_t surface) const {
    return At(bloodRecords, surface);
}

const FootPrintRecord* CPrintsDatabase::GetFootRecord(int32_t surface) const {
    return At(footRecords, surface);
}

const PrintRecord* CPrintsDatabase::GetFireRecord(int32_t surface) const {
    return At(fireRecords, surface);
}

CPrintsDatabase& GetPrintsDatabase() {
    // Built on the first call and shared by later callers.
    static CPrintsDatabase database;
    return database;
}
