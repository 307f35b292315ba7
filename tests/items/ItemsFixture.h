#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"

// The process-wide databases filled with the sample records for one test.
class CSampleDatabases : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
    }
    void TearDown() override {
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }
};

// Little-endian fields of hand-built records.
inline void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutF32(std::vector<uint8_t>& bytes, float value) {
    PutU32(bytes, std::bit_cast<uint32_t>(value));
}

// A database image holding only the sections the callback writes.
template <class Fill> std::vector<uint8_t> HandImage(Fill fill) {
    CMemoryStream stream;
    CChunkArchive archive;
    archive.Open(stream, false, CStream::kNewestVersion);
    fill(archive);
    archive.Close(stream);
    return stream.ToVector();
}
