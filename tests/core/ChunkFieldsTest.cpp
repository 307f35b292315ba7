#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"
#include "core/Stream.h"
#include "support/TestText.h"

namespace cf = chunk_fields;

namespace {

struct CNamedRecord {
    std::string name;
    void Serialize(CChunkArchive& archive) { cf::Text(archive, 0, name); }
};

struct CCountRecord {
    uint32_t count = 0;
    void Serialize(CChunkArchive& archive) { cf::U32(archive, 0, count); }
};

// A database of three tables, each the section of its own tag, read and written through
// one two-way routine as the game databases are.
class CThreeTables {
public:
    static constexpr std::string_view kEntryName = "three.tdb";

    bool Read(std::span<const uint8_t> image) {
        return cf::ReadSections(image, *this, &CThreeTables::Serialize, 1, 3, "Three tables");
    }
    std::vector<uint8_t> Write() { return cf::WriteSections(*this, &CThreeTables::Serialize, 1, 3); }
    void Serialize(CChunkArchive& archive, int section) {
        cf::TableOfSection(archive, section, first, second, third);
    }

    std::vector<CNamedRecord> first;
    std::vector<CCountRecord> second;
    std::vector<CNamedRecord> third;
};

// An image holding only the section of this tag, with two named records.
std::vector<uint8_t> ImageOfTag(uint8_t tag) {
    std::vector<CNamedRecord> records{{"alder"}, {"birch"}};
    return cf::WritePasses(1, 1, [&](CChunkArchive& archive, int) { cf::Table(archive, tag, records); });
}

std::vector<std::string> Names(const std::vector<CNamedRecord>& records) {
    std::vector<std::string> names;
    for (const CNamedRecord& record : records) names.push_back(record.name);
    return names;
}

} // namespace

TEST(ChunkFieldsSectionsTest, EachSectionReadsTheTableOfItsTagAndWritesBack) {
    CThreeTables written;
    written.first = {{"oak"}};
    written.second = {{7}, {9}};
    written.third = {{"ash"}, {"elm"}, {"yew"}};
    CThreeTables read;
    ASSERT_TRUE(read.Read(written.Write()));
    EXPECT_EQ(Names(read.first), std::vector<std::string>{"oak"});
    ASSERT_EQ(read.second.size(), 2u);
    EXPECT_EQ(read.second[1].count, 9u);
    EXPECT_EQ(Names(read.third), (std::vector<std::string>{"ash", "elm", "yew"}));

    // A section stored alone under tag 3 fills the third table only.
    CThreeTables third;
    ASSERT_TRUE(third.Read(ImageOfTag(3)));
    EXPECT_TRUE(third.first.empty());
    EXPECT_TRUE(third.second.empty());
    EXPECT_EQ(Names(third.third), (std::vector<std::string>{"alder", "birch"}));
}

TEST(ChunkFieldsSectionsTest, SectionsOutsideTheTagsAreTheLastTable) {
    for (int section : {-1, 0, 3, 4, 40}) {
        SCOPED_TRACE(section);
        CThreeTables database;
        database.first = {{"not this"}};
        database.third = {{"last"}};
        const std::vector<uint8_t> image = cf::WritePasses(
            section, section, [&](CChunkArchive& archive, int s) { database.Serialize(archive, s); });
        // The image holds the tag-3 section and nothing else.
        std::vector<CNamedRecord> byTag1, byTag3;
        (void)cf::ReadPasses(image, 1, 1, "Three tables", CThreeTables::kEntryName,
                             [&](CChunkArchive& archive, int) {
                                 cf::Table(archive, 1, byTag1);
                                 cf::Table(archive, 3, byTag3);
                             }); // the tables read are checked below
        EXPECT_TRUE(byTag1.empty());
        EXPECT_EQ(Names(byTag3), std::vector<std::string>{"last"});
    }
}

TEST(ChunkFieldsSectionsTest, DamagedImageIsToldOnceNamingTheDatabaseAndKeepsWhatWasRead) {
    CThreeTables written;
    written.first = {{"oak"}};
    written.third = {{"ash"}, {"elm"}};
    const std::vector<uint8_t> image = written.Write();
    // Cut inside the last section: the first still reads, the damage is told once.
    const std::vector<uint8_t> cut(image.begin(), image.end() - 2);
    CDebugCapture capture;
    CThreeTables read;
    EXPECT_FALSE(read.Read(cut));
    EXPECT_EQ(Names(read.first), std::vector<std::string>{"oak"});
    // Every pass meets the damage; the database's own line is told once.
    const std::string told = "Three tables \"three.tdb\" is damaged: ";
    const size_t at = capture.Text().find(told);
    EXPECT_NE(at, std::string::npos) << capture.Text();
    EXPECT_EQ(capture.Text().find(told, at + 1), std::string::npos) << capture.Text();
}
