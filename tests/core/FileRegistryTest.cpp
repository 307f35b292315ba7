/*
 * Checks the reading of registry files: named sections of typed keys, found by hash chains. Most
 * tests share one table, built by a writer, placed in an archive held in memory and attached from
 * there without a copy on disk. They cover conversions, defaults and the reported type errors.
 * Later tests compare the format with bytes laid out by hand, open files from disk, and patch
 * single fields to see that damaged images are refused and that a cyclic chain still ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/FileRegistry.h"
#include "core/ResourceArchive.h"
#include "platform/DebugOutput.h"
#include "support/RegWriter.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// Other tests depend on this table's shape: "Unit" has 15 keys, a number that is checked directly
// and also used to make a link just out of range. Adding a key or a section means changing those
// numbers too.
CRegWriter TuningTable() {
    CRegWriter writer;
    writer.Section("Unit")
        .Int("Speed", 7)
        .Int("Wide", 300)
        .Int("Negative", -2)
        .Float("Scale", 2.9f)
        .Float("Drop", -2.9f)
        .Float("Huge", 3e38f)
        .Float("NotANumber", NAN)
        .String("Name", "Grunt")
        .IntArray("Pos", {10, 20})
        .IntArray("Rect", {1, 2, 3, 4})
        .IntArray("Bytes", {300, -1, 65537})
        .IntArray("None", {})
        .FloatArray("Weights", {0.5f, 1.25f})
        .StringArray("Names", {"a", "", "ccc"})
        .StringArray("NoNames", {});
    writer.Section("Empty");
    // The names hold single bytes above 127, which reach the signed hashing of names.
    writer.Section("\xE4rger").Int("\xFC", 1);
    return writer;
}

// The registry is read straight out of an archive entry, as the game reads its tables.
class FileRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        CResWriter archive;
        archive.Add("readme.txt", "x").Add("Config\\tuning.reg", TuningTable().Bytes());
        m_archiveBytes = archive.Bytes();
        // The archive is opened over the bytes of the member string, not over a temporary, so they
        // last as long as the test.
        ASSERT_EQ(m_archive.OpenFromMemory(AsSpan(m_archiveBytes)), 1);
        uint32_t size = 0;
        // The lookup is spelled in another case than the stored name and must still find the
        // entry.
        const uint8_t* image = m_archive.GetResource("config\\TUNING.REG", &size);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(m_registry.Attach({image, size}, "config\\tuning.reg"), 1);
    }

    // Declared first and so destroyed last, after the archive and the registry that were opened
    // over these bytes.
    std::string m_archiveBytes;
    CMappedResource m_archive;
    CFileRegistry m_registry;
};

TEST_F(FileRegistryTest, IntegersFromIntegerAndFloatEntries) {
    struct Case {
        const char* key;
        int32_t expected;
    } cases[] = {
        {"Speed", 7}, {"SPEED", 7}, {"Wide", 300},   {"Negative", -2},  {"Scale", 2}, {"Drop", -2},
        {"Name", 99}, {"Pos", 99},  {"Missing", 99}, {"NotANumber", 0}, {"Huge", 0},
    };
    // Floats are cut toward zero, 2.9 to 2 and -2.9 to -2. A float that does not fit an integer,
    // such as 3e38 or NaN, gives 0 and not the default, while a string, an array or a missing key
    // gives the default 99.
    for (const Case& c : cases) EXPECT_EQ(m_registry.GetInt("unit", c.key, 99), c.expected) << c.key;
    EXPECT_EQ(m_registry.GetInt("Nowhere", "Speed", 5), 5);

    // Narrow defaults keep the low bits.
    EXPECT_EQ(m_registry.GetInt<uint8_t>("Unit", "Wide", 0), 44);
    EXPECT_EQ(m_registry.GetInt<int8_t>("Unit", "Negative", 0), -2);
    // The type of the default picks the result type: -2 is 0xFFFE in 16 bits and 0xFFFFFFFE in 32.
    EXPECT_EQ(m_registry.GetInt<uint16_t>("Unit", "Negative", 0), 0xFFFE);
    EXPECT_EQ(m_registry.GetInt<uint32_t>("Unit", "Negative", 0), 0xFFFFFFFEu);
    EXPECT_EQ(m_registry.GetInt<int16_t>("Unit", "Missing", -7), -7);
}

TEST_F(FileRegistryTest, FloatsFromFloatAndIntegerEntries) {
    EXPECT_FLOAT_EQ(m_registry.GetFloat("Unit", "Scale", 0.0f), 2.9f);
    // The file stores single precision, so the double result is the widened 2.9f and not the
    // double nearest to 2.9.
    EXPECT_DOUBLE_EQ(m_registry.GetFloat("Unit", "Scale", 0.0), static_cast<double>(2.9f));
    EXPECT_FLOAT_EQ(m_registry.GetFloat("Unit", "Speed", 0.0f), 7.0f);
    EXPECT_DOUBLE_EQ(m_registry.GetFloat("Unit", "Negative", 0.0), -2.0);
    EXPECT_FLOAT_EQ(m_registry.GetFloat("Unit", "Name", 1.5f), 1.5f);
    // An array does not stand in for a single float, so the default comes back.
    EXPECT_FLOAT_EQ(m_registry.GetFloat("Unit", "Weights", 1.5f), 1.5f);
}

TEST_F(FileRegistryTest, Strings) {
    EXPECT_EQ(m_registry.GetString("Unit", "name", "none"), "Grunt");
    // Numbers are not turned into text; an integer entry gives the default.
    EXPECT_EQ(m_registry.GetString("Unit", "Speed", "none"), "none");

    struct Case {
        const char* key;
        uint32_t capacity;
        std::string expected;
    } cases[] = {
        {"Name", 16, "Grunt"}, {"Name", 6, "Grunt"},        {"Name", 3, "Gr"},
        {"Name", 1, ""},       {"Missing", 16, "fallback"}, {"Missing", 4, "fal"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The filler shows a write beyond the given capacity. The largest capacity is 16 in a
        // buffer of 32, so the byte checked after it is still inside the buffer.
        std::memset(buffer, '#', sizeof buffer);
        uint32_t capacity = c.capacity;
        m_registry.GetString("Unit", c.key, buffer, capacity, "fallback");
        EXPECT_EQ(std::string(buffer), c.expected) << c.key << " " << c.capacity;
        // The capacity goes in as the buffer size with the terminator and comes out as the text
        // length without it. With 3, "Grunt" becomes "Gr" and the value returned is 2. A default
        // is cut in the same way.
        EXPECT_EQ(capacity, c.expected.size());
        EXPECT_EQ(buffer[c.capacity], '#') << "wrote past the capacity";
    }
}

TEST_F(FileRegistryTest, PointSizeAndRectNeedExactElementCounts) {
    CDebugCapture capture;
    EXPECT_EQ(m_registry.GetCPoint("Unit", "Pos", -1, -1), (CPoint{10, 20}));
    EXPECT_EQ(m_registry.GetCSize("Unit", "Pos", -1, -1), (CSize{10, 20}));
    EXPECT_EQ(m_registry.GetCRect("Unit", "Rect", 0, 0, 0, 0), (CRect{1, 2, 3, 4}));

    // "Pos" has two elements where a rectangle needs four, so the whole default is returned, not a
    // mix of both, and the type error is reported.
    EXPECT_EQ(m_registry.GetCRect("Unit", "Pos", 5, 6, 7, 8), (CRect{5, 6, 7, 8}));
    EXPECT_TRUE(capture.Saw("CFileRegistry::GetCRect().\nWrong type of entry.\n"));
    EXPECT_EQ(m_registry.GetCPoint("Unit", "Speed", 1, 2), (CPoint{1, 2}));
    EXPECT_TRUE(capture.Saw("CFileRegistry::GetCPoint().\nWrong type of entry.\n"));
    EXPECT_EQ(m_registry.GetCSize("Unit", "Rect", 3, 4), (CSize{3, 4}));
    EXPECT_TRUE(capture.Saw("CFileRegistry::GetCSize().\nWrong type of entry.\n"));
    EXPECT_EQ(m_registry.GetCPoint("Unit", "Missing", 1, 2), (CPoint{1, 2}));
}

TEST_F(FileRegistryTest, IntegerArrays) {
    // The old element shows that a successful read replaces the contents and does not append.
    std::vector<int32_t> ints{42};
    EXPECT_EQ(m_registry.GetIntArray("Unit", "Bytes", ints), 1);
    EXPECT_EQ(ints, (std::vector<int32_t>{300, -1, 65537}));
    std::vector<uint32_t> words32;
    EXPECT_EQ(m_registry.GetIntArray("Unit", "Bytes", words32), 1);
    EXPECT_EQ(words32, (std::vector<uint32_t>{300, 0xFFFFFFFF, 65537}));
    std::vector<uint16_t> words;
    EXPECT_EQ(m_registry.GetIntArray("Unit", "Bytes", words), 1);
    // Narrow element types keep the low bits: 65537 is 0x10001 and becomes 1, and -1 becomes
    // 0xFFFF.
    EXPECT_EQ(words, (std::vector<uint16_t>{300, 0xFFFF, 1}));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(m_registry.GetIntArray("Unit", "Bytes", bytes), 1);
    // 300 is 0x12C, so its low byte is 0x2C, or 44.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{44, 0xFF, 1}));

    // A single integer is an array of one; an empty array is found and empty.
    EXPECT_EQ(m_registry.GetIntArray("Unit", "Speed", ints), 1);
    EXPECT_EQ(ints, (std::vector<int32_t>{7}));
    EXPECT_EQ(m_registry.GetIntArray("Unit", "None", ints), 1);
    EXPECT_TRUE(ints.empty());
    // The list is filled again before each failing call, to show that a failure returns 0 and also
    // clears it.
    ints = {1};
    EXPECT_EQ(m_registry.GetIntArray("Unit", "Weights", ints), 0);
    EXPECT_TRUE(ints.empty());
    ints = {1};
    EXPECT_EQ(m_registry.GetIntArray("Unit", "Missing", ints), 0);
    EXPECT_TRUE(ints.empty());
}

TEST_F(FileRegistryTest, AlignedArrays) {
    CAlignedArray<uint8_t> bytes;
    EXPECT_EQ(m_registry.GetIntAlignedArray("Unit", "Bytes", bytes), 1);
    ASSERT_EQ(bytes.GetSize(), 3u);
    EXPECT_EQ(bytes[0], 44);
    // The storage must start on a 32-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.GetData()) % 32, 0u);
    CAlignedArray<uint16_t> words;
    EXPECT_EQ(m_registry.GetIntAlignedArray("Unit", "Bytes", words), 1);
    EXPECT_EQ(words[2], 1);
    CAlignedArray<int32_t> ints;
    EXPECT_EQ(m_registry.GetIntAlignedArray("Unit", "Negative", ints), 1);
    ASSERT_EQ(ints.GetSize(), 1u);
    EXPECT_EQ(ints[0], -2);
    CAlignedArray<uint32_t> uints;
    // A float array is no integer array, so the call fails and the size is 0.
    EXPECT_EQ(m_registry.GetIntAlignedArray("Unit", "Weights", uints), 0);
    EXPECT_EQ(uints.GetSize(), 0u);

    CAlignedArray<float> floats;
    EXPECT_EQ(m_registry.GetFloatAlignedArray("Unit", "Weights", floats), 1);
    ASSERT_EQ(floats.GetSize(), 2u);
    EXPECT_FLOAT_EQ(floats[1], 1.25f);
    CAlignedArray<double> doubles;
    // A single float is accepted as an array of one, as a single integer is for integer arrays.
    EXPECT_EQ(m_registry.GetFloatAlignedArray("Unit", "Scale", doubles), 1);
    ASSERT_EQ(doubles.GetSize(), 1u);
    EXPECT_DOUBLE_EQ(doubles[0], static_cast<double>(2.9f));
    // An integer entry is no float array.
    EXPECT_EQ(m_registry.GetFloatAlignedArray("Unit", "Speed", doubles), 0);
    EXPECT_EQ(doubles.GetSize(), 0u);
}

TEST_F(FileRegistryTest, StringArrays) {
    std::vector<std::string> strings;
    EXPECT_EQ(m_registry.GetStringArray("Unit", "Names", strings), 1);
    // The empty string in the middle keeps its place.
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "", "ccc"}));
    EXPECT_EQ(m_registry.GetStringArray("Unit", "Name", strings), 1);
    EXPECT_EQ(strings, (std::vector<std::string>{"Grunt"}));
    // An array with no elements counts as found: the result is 1 with an empty list, unlike the 0
    // for a wrong type below.
    EXPECT_EQ(m_registry.GetStringArray("Unit", "NoNames", strings), 1);
    EXPECT_TRUE(strings.empty());
    strings = {"x"};
    EXPECT_EQ(m_registry.GetStringArray("Unit", "Pos", strings), 0);
    EXPECT_TRUE(strings.empty());
}

TEST_F(FileRegistryTest, ListsSectionsAndEntriesInSlotOrder) {
    std::vector<std::string> sections;
    EXPECT_EQ(m_registry.GetSections(sections), 1);
    ASSERT_EQ(sections.size(), 3u);
    const std::vector<std::string> names{"Unit", "Empty", "\xE4rger"};
    std::vector<uint32_t> homes;
    // The 3 is the number of section slots, one for each section. Hashes can collide, so the
    // writer's own layout routine is asked which slot each section ended up in.
    for (const std::string& name : names) homes.push_back(CRegWriter::Hash(name, 3));
    const SChainLayout layout = LayOutChains(homes);
    // The sections are expected by slot, not in the order in which they were added.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(sections[layout.slotOf[i]], names[i]);

    std::vector<std::string> keys;
    EXPECT_EQ(m_registry.GetEntries("UNIT", keys), 1);
    EXPECT_EQ(keys.size(), 15u);
    EXPECT_EQ(m_registry.GetEntries("Empty", keys), 1);
    EXPECT_TRUE(keys.empty());

    CDebugCapture capture;
    // Unlike the array readers, a failed listing leaves the caller's list as it was.
    keys = {"kept"};
    EXPECT_EQ(m_registry.GetEntries("Nowhere", keys), 0);
    EXPECT_EQ(keys, (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(capture.Saw("CFileRegistry::GetEntries().\nUnable to find section.\n"));
    EXPECT_EQ(m_registry.GetInt("Empty", "Anything", 3), 3);
}

TEST_F(FileRegistryTest, FindDataAcceptsASingleValueForAnArray) {
    bool single = false;
    // The flag tells the caller that one bare value was found where an array was asked for, so
    // that it does not look for an element count.
    EXPECT_NE(m_registry.FindData("Unit", "Speed", CFileRegistry::kIntArray, &single), nullptr);
    EXPECT_TRUE(single);
    EXPECT_NE(m_registry.FindData("Unit", "Pos", CFileRegistry::kIntArray, &single), nullptr);
    EXPECT_FALSE(single);
    EXPECT_NE(m_registry.FindData("Unit", "Speed", CFileRegistry::kInt, &single), nullptr);
    EXPECT_TRUE(single);
    CDebugCapture capture;
    // The reverse is refused: an array does not satisfy a request for a single integer.
    EXPECT_EQ(m_registry.FindData("Unit", "Pos", CFileRegistry::kInt), nullptr);
    EXPECT_TRUE(capture.Saw("CFileRegistry::FindData().\nWrong type of entry.\n"));
    // Without a key the section's own record is returned, and the type argument of 0 is not a
    // request for an entry.
    const uint8_t* record = m_registry.FindData("unit", nullptr, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record[0] | (record[1] << 8), 15); // the section record starts with its key count
}

TEST(FileRegistryHash, BytesAboveAsciiCountNegative) {
    // 0xE4 counts -28: (2^32 - 28) % 11 = 9, where 228 % 11 = 8 would be the unsigned slot.
    EXPECT_EQ(CFileRegistry::HashName("\xE4", 11), 9u);
    EXPECT_EQ(CRegWriter::Hash("\xE4", 11), 9u);
    // Upper-case letters are folded before they are added: 97 + 98 + 99 = 294, which is below 1000
    // and so is the slot itself.
    EXPECT_EQ(CFileRegistry::HashName("AbC", 1000), static_cast<uint32_t>('a' + 'b' + 'c'));

    // Eleven sections: the signed and unsigned home slots of "\xE4" differ, so only a
    // reader hashing signed bytes finds it.
    CRegWriter writer;
    // The first two keys have the same bytes in another order, so their sums and home slots are
    // equal. Finding both proves that the chain is followed and the names are compared.
    writer.Section("\xE4").Int("\xC4\xE4", 1).Int("\xE4\xC4", 2).Int("k", 3);
    for (int i = 0; i < 10; ++i) writer.Section("s" + std::to_string(i)).Int("v", i);
    const std::string bytes = writer.Bytes();
    CFileRegistry registry;
    ASSERT_EQ(registry.Attach(AsSpan(bytes)), 1);
    EXPECT_EQ(registry.GetInt("\xE4", "\xC4\xE4", 0), 1);
    EXPECT_EQ(registry.GetInt("\xE4", "\xE4\xC4", 0), 2);
    // Only 'A'..'Z' fold: the upper-case umlaut is another name.
    EXPECT_EQ(registry.GetInt("\xC4", "k", 0), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(registry.GetInt("S" + std::to_string(i), "V", -1), i);
}

TEST(FileRegistryFormat, ReadsHandBuiltBytes) {
    // One section "Ab" with the keys "x" (integer 5) and "y" (string "hi").
    // 'x' = 120 and 'y' = 121: with two slots "x" hashes to 0 and "y" to 1.
    std::string bytes;
    // The header is the magic and the section count, followed by one slot per section: a 16-bit
    // link, where 0xFFFF ends the chain, and a 32-bit record offset. That is 4 + 2 + 2 + 4 = 12
    // bytes, so the record starts at 12.
    AppendU32(bytes, 0x45AB3EFB);
    AppendU16(bytes, 1);
    AppendU16(bytes, 0xFFFF);
    AppendU32(bytes, 12);
    const size_t record = bytes.size();
    // The section record starts with its key count and the length of its name.
    AppendU16(bytes, 2);
    AppendU16(bytes, 2);
    bytes += "Ab";
    AppendU16(bytes, 0xFFFF);
    // Key offsets count from the start of the section record: 2 + 2 + 2 bytes of counts and name,
    // then two slots of 6, make 18.
    AppendU32(bytes, 18);
    AppendU16(bytes, 0xFFFF);
    // The first entry takes 1 byte of type, 2 of name length, 1 of name and 4 of value, so the
    // second starts at 18 + 8 = 26.
    AppendU32(bytes, 26);
    ASSERT_EQ(bytes.size() - record, 18u);
    // Type 0 marks an integer, and type 2 below a string, whose text has a 16-bit length before
    // it.
    bytes += '\0';
    AppendU16(bytes, 1);
    bytes += 'x';
    AppendU32(bytes, 5);
    bytes += '\x02';
    AppendU16(bytes, 1);
    bytes += 'y';
    AppendU16(bytes, 2);
    bytes += "hi";

    CFileRegistry registry;
    ASSERT_EQ(registry.Attach(AsSpan(bytes)), 1);
    EXPECT_EQ(registry.GetInt("AB", "X", 0), 5);
    EXPECT_EQ(registry.GetString("ab", "Y", ""), "hi");

    CRegWriter writer;
    writer.Section("Ab").Int("x", 5).String("y", "hi");
    // The writer must give the same bytes, which ties the tests built on it to the layout spelled
    // out here.
    EXPECT_EQ(writer.Bytes(), bytes);
}

class FileRegistryFileTest : public testing::Test {
protected:
    // Each call uses the same path, so a test is done with one image before it writes the next.
    std::string Write(const std::string& bytes) {
        const std::filesystem::path path = m_dir / "test.reg";
        WriteFileBytes(path, bytes);
        return path.string();
    }
    CTempDir m_dir;
};

TEST_F(FileRegistryFileTest, OpensFromDiskIgnoringCase) {
    const std::filesystem::path path = m_dir / "Config" / "AI.reg";
    TuningTable().WriteTo(path);
    CFileRegistry registry;
    // The folder and the file name both differ in case from what was written.
    ASSERT_EQ(registry.Open((m_dir.Path() / "config" / "ai.REG").c_str()), 1);
    EXPECT_EQ(registry.GetInt("Unit", "Speed", 0), 7);
    registry.Close();
    EXPECT_FALSE(registry.IsOpen());
    // After closing, a lookup gives the default, as for a missing key.
    EXPECT_EQ(registry.GetInt("Unit", "Speed", 0), 0);
    EXPECT_EQ(registry.Open((m_dir / "missing.reg").c_str()), 0);
}

TEST_F(FileRegistryFileTest, WrongMagicIsRefused) {
    CRegWriter writer = TuningTable();
    writer.SetMagic(0x45AB3EFC);
    CDebugCapture capture;
    CFileRegistry registry;
    EXPECT_EQ(registry.Open(Write(writer.Bytes()).c_str()), 0);
    EXPECT_TRUE(capture.Saw("CFileRegistry::IsValid().\nThat is not registry file.\n"));
    EXPECT_FALSE(registry.IsOpen());
    EXPECT_EQ(registry.GetInt("Unit", "Speed", -1), -1);
    std::vector<std::string> sections{"x"};
    EXPECT_EQ(registry.GetSections(sections), 0);
    // Neither input is long enough for the four-byte magic. The second is its first three bytes,
    // low byte first, so a partial match must be refused too.
    for (const std::string& bytes : {std::string(), std::string("\xFB\x3E\xAB")})
        EXPECT_EQ(registry.Open(Write(bytes).c_str()), 0) << bytes.size();
}

TEST_F(FileRegistryFileTest, DamagedFilesAreRefusedNamingTheFile) {
    const CRegWriter writer = TuningTable();
    const std::string good = writer.Bytes();
    const size_t unit = writer.SectionRecordOffset(0);
    const size_t unitKeys = unit + 4 + 4; // key count, name length, "Unit"
    // Cutting to 10 bytes ends inside the first section slot, since the header and three slots
    // need 6 + 3 * 6 = 24. The full copies each get one patched field below.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"section slots beyond file", good.substr(0, 10)},
        {"last entry cut", good.substr(0, good.size() - 1)},
        {"section link beyond slots", good},
        {"section record beyond file", good},
        {"key count beyond file", good},
        {"key link beyond slots", good},
        {"entry beyond file", good},
        {"string length beyond file", good},
    };
    // There are three section slots, 0 to 2, so 3 is the first link out of range.
    PatchU16(cases[2].bytes, CRegWriter::SectionSlotOffset(0), 3);
    // The offset follows the slot's 2-byte link. The file size itself is the first position past
    // the end.
    PatchU32(cases[3].bytes, CRegWriter::SectionSlotOffset(0) + 2, static_cast<uint32_t>(good.size()));
    PatchU16(cases[4].bytes, unit, 0xFFFF);
    // With 15 keys the slots run from 0 to 14, so 15 is just out of range.
    PatchU16(cases[5].bytes, unitKeys, 15);
    PatchU32(cases[6].bytes, unitKeys + 2, 0x7FFFFFFF);
    // The "Name" entry: type, length 4, "Name", then the string's length.
    const size_t name = good.find(std::string("\x02\x04\x00Name", 7), unit);
    ASSERT_NE(name, std::string::npos);
    // The string's length comes after 1 byte of type, 2 of name length and the 4 of "Name", hence
    // 7.
    PatchU16(cases[7].bytes, name + 7, 0xFFFF);

    for (const Case& c : cases) {
        CDebugCapture capture;
        CFileRegistry registry;
        const std::string path = Write(c.bytes);
        EXPECT_EQ(registry.Open(path.c_str()), 0) << c.what;
        // The path belongs to the message, so that a user can tell which file is damaged.
        EXPECT_TRUE(capture.Saw("Damaged registry file \"" + path + "\"")) << c.what;
        EXPECT_FALSE(registry.IsOpen()) << c.what;
        // Attaching the same bytes from memory must refuse them as well.
        CFileRegistry attached;
        EXPECT_EQ(attached.Attach(AsSpan(c.bytes)), 0) << c.what;
    }
}

TEST(FileRegistryChains, CycleEndsTheLookup) {
    CRegWriter writer;
    writer.Section("one").Int("a", 1);
    writer.Section("two").Int("b", 2);
    std::string bytes = writer.Bytes();
    // Both slots link to slot 0: a name whose chain starts there never ends by itself.
    PatchU16(bytes, CRegWriter::SectionSlotOffset(0), 0);
    PatchU16(bytes, CRegWriter::SectionSlotOffset(1), 0);
    CFileRegistry registry;
    // A link to slot 0 is within range, so the image is accepted and it is the lookup that has to
    // stop.
    ASSERT_EQ(registry.Attach(AsSpan(bytes)), 1);
    // The byte sums of these names are 448, 536, 120 and 242. They are even, so with two slots
    // each search starts at slot 0, which links to itself.
    for (const char* name : {"zero", "three", "x", "yy"})
        EXPECT_EQ(registry.GetInt(name, "a", -1), -1) << name;
}

} // namespace
