/*
 * Checks two name hashes and the table of named floats, including its saved form. Both hashes
 * multiply by 5 and add the next byte in 32 bits, but NameToObjectId ignores ASCII case and takes
 * bytes as unsigned, while HashName keeps case and takes them as signed. In the table zero means
 * absent, so storing zero deletes. Save writes each name, a zero byte and a float, then one more
 * zero byte as the end mark. Load empties the table first and keeps the pairs it could read whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "core/VariableTable.h"

namespace {

// A sorted map makes the comparison independent of the order in which ForEach visits the entries.
std::map<std::string, float> Contents(const CVariableTable& table) {
    std::map<std::string, float> out;
    table.ForEach([&](std::string_view name, float value) { out.emplace(std::string(name), value); });
    return out;
}

TEST(NameToObjectIdTest, TableOfNames) {
    struct Case {
        std::string name;
        int32_t id;
    };
    // The hash is reduced modulo 1000000000 and then raised by 1000000000. For "z.Kelmar_Pass" the
    // wrapped hash is 3648147518, which leaves 648147518 and gives 1648147518. An empty name
    // hashes to 0 and gets the lowest id.
    const Case cases[] = {
        {"", 1000000000},
        {"a", 1000000065},
        {"A", 1000000065},
        {"gtime", 1000057154},
        {"Gtime", 1000057154},
        {"GTIME", 1000057154},
        // Bytes above 0x7F count as 128..255 and keep their case.
        {"\xE9", 1000000233},
        {"\xC9", 1000000201},
        {"\xFF\xFE\x80", 1000007773},
        // Long names wrap around 32 bits before the range is applied.
        {"z.Kelmar_Pass", 1648147518},
        {"Mercenary_Slot_Name_Long", 1998994922},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t id = NameToObjectId(c.name);
        EXPECT_EQ(id, c.id);
        EXPECT_TRUE(IsNameObjectId(id));
    }
}

// The range includes 1000000000 and excludes 2000000000.
TEST(NameToObjectIdTest, RangeBounds) {
    EXPECT_FALSE(IsNameObjectId(999999999));
    EXPECT_TRUE(IsNameObjectId(1000000000));
    EXPECT_TRUE(IsNameObjectId(1999999999));
    EXPECT_FALSE(IsNameObjectId(2000000000));
    EXPECT_FALSE(IsNameObjectId(-1));
}

TEST(VariableTableTest, HashNameTakesBytesAsSigned) {
    EXPECT_EQ(CVariableTable::HashName(""), 0u);
    EXPECT_EQ(CVariableTable::HashName("gtime"), 0x140E2u);
    // 0xE9 as a signed byte is -23, which becomes 0xFFFFFFE9 in 32 bits.
    EXPECT_EQ(CVariableTable::HashName("\xE9"), 0xFFFFFFE9u);
    // The literal is split because a hex escape would otherwise take in the b as another digit.
    // The sum runs 97 * 5 - 23 = 462, then 462 * 5 + 98 = 2408, which is 0x968.
    EXPECT_EQ(CVariableTable::HashName("a\xE9"
                                       "b"),
              0x968u);
}

TEST(VariableTableTest, SetGetAndZeroDeletes) {
    CVariableTable table;
    EXPECT_EQ(table.Get("gtime"), 0.0f);
    table.Set("gtime", 0.0f);
    EXPECT_EQ(table.GetCount(), 0u);

    table.Set("gtime", 12.5f);
    table.Set("Gtime", 3.0f);
    EXPECT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.Get("gtime"), 12.5f);
    EXPECT_EQ(table.Get("Gtime"), 3.0f);

    table.Set("gtime", 7.0f);
    EXPECT_EQ(table.Get("gtime"), 7.0f);
    // Negative zero compares equal to zero, so it deletes as well.
    table.Set("gtime", -0.0f);
    EXPECT_EQ(table.GetCount(), 1u);
    EXPECT_EQ(table.Get("gtime"), 0.0f);

    // An empty name is ignored. In the saved form it would look like the end mark and cut the list
    // short.
    table.Set("", 5.0f);
    EXPECT_EQ(table.GetCount(), 1u);

    table.Erase("Gtime");
    table.Erase("missing");
    EXPECT_EQ(table.GetCount(), 0u);
}

TEST(VariableTableTest, NamesEndAtAZeroByte) {
    CVariableTable table;
    // The view is 8 bytes long, but the name stops at the zero byte. Stored whole, it would break
    // the saved form, where "tail" would be read as the float.
    table.Set(std::string_view("q.a\0tail", 8), 2.0f);
    EXPECT_EQ(table.Get("q.a"), 2.0f);
    CMemoryStream stream;
    table.Save(stream);
    stream.Seek(0);
    CVariableTable loaded;
    EXPECT_TRUE(loaded.Load(stream));
    EXPECT_EQ(Contents(loaded), Contents(table));
}

TEST(VariableTableTest, FindByPrefix) {
    CVariableTable table;
    table.Set("q.one", 1.0f);
    table.Set("q.two", 2.0f);
    table.Set("z.pass", 3.0f);
    table.Set("q", 4.0f);

    CVariableTable found;
    // The result table is emptied before the matches go in, so this entry must not survive.
    found.Set("stale", 9.0f);
    table.FindByPrefix("q.", found);
    EXPECT_EQ(Contents(found), (std::map<std::string, float>{{"q.one", 1.0f}, {"q.two", 2.0f}}));

    table.FindByPrefix("", found);
    EXPECT_EQ(Contents(found), Contents(table));

    // Source and result are the same table here, so the matches must be gathered before the old
    // content is cleared.
    table.FindByPrefix("z.", table);
    EXPECT_EQ(Contents(table), (std::map<std::string, float>{{"z.pass", 3.0f}}));
}

TEST(VariableTableTest, EmptyTableSavesAsOneZeroByte) {
    CVariableTable table;
    CMemoryStream stream;
    table.Save(stream);
    EXPECT_EQ(stream.ToVector(), std::vector<uint8_t>{0});
    stream.Seek(0);
    CVariableTable loaded;
    loaded.Set("old", 1.0f);
    EXPECT_TRUE(loaded.Load(stream));
    EXPECT_EQ(loaded.GetCount(), 0u);
}

TEST(VariableTableTest, SavedBytesOfOneVariable) {
    CVariableTable table;
    table.Set("gt", 1.0f);
    CMemoryStream stream;
    table.Save(stream);
    EXPECT_EQ(stream.ToVector(), (std::vector<uint8_t>{'g', 't', 0, 0x00, 0x00, 0x80, 0x3F, 0}));
}

TEST(VariableTableTest, SaveLoadRoundTrip) {
    CVariableTable table;
    // The values run from -50.5 to 48.5 in whole steps and so miss zero, which would not be
    // stored.
    for (int i = 0; i < 100; ++i) table.Set("v" + std::to_string(i), static_cast<float>(i) - 50.5f);
    table.Set("\xE9t\xE9", 1e30f);
    CMemoryStream stream;
    table.Save(stream);
    // Load must stop right after the end mark, so that data behind the list can be read next.
    stream.WriteUInt8(0xAB); // what follows the list stays unread
    stream.Seek(0);
    CVariableTable loaded;
    EXPECT_TRUE(loaded.Load(stream));
    EXPECT_EQ(Contents(loaded), Contents(table));
    EXPECT_EQ(stream.ReadUInt8(), 0xAB);
}

TEST(VariableTableTest, DamagedStreamKeepsWholePairs) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::map<std::string, float> expected;
    };
    const std::vector<uint8_t> one = {'a', 0, 0x00, 0x00, 0x80, 0x3F};
    // Puts a damaged tail behind one whole pair, to show that the pair before the damage is kept.
    auto with = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> bytes = one;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const Case cases[] = {
        {"empty stream", {}, {}},
        {"name without terminator", {'a', 'b'}, {}},
        {"value cut short", {'a', 0, 0x00, 0x00}, {}},
        {"no end mark", one, {{"a", 1.0f}}},
        {"second name cut", with({'b'}), {{"a", 1.0f}}},
        {"second value cut", with({'b', 0, 1, 2, 3}), {{"a", 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryStream stream(c.bytes);
        CVariableTable table;
        // This entry is absent from all expected results: the old content goes even when Load
        // fails.
        table.Set("old", 5.0f);
        EXPECT_FALSE(table.Load(stream));
        EXPECT_FALSE(stream.IsOk());
        EXPECT_EQ(Contents(table), c.expected);
    }
}

} // namespace
