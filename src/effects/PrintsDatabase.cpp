#include "effects/PrintsDatabase.h"

int CPrintsDatabase::Load(std::string_view folder) {
    return LoadEntry(folder, "database.res", kEntryName, "Can't open terrain prints database\n");
}

CPrintRecord CPrintsDatabase::GetRecord(ETable table, int32_t /*surface*/, bool wet) const {
    CPrintRecord record;
    record.size = table == kFireprints ? 1.5f : table == kBloodprints ? 1.0f : 0.4f;
    record.lifetime = wet ? 600 : 1200;
    record.textureCount = 1;
    record.secondTextureCount = 1;
    return record;
}

CPrintsDatabase& GetPrintsDatabase() {
    static CPrintsDatabase database;
    return database;
}
