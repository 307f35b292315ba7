/*
 * Builds terrain map and sector files in memory, feeds them to their readers and compares the
 * result with the values put in. The support writers supply well-formed bytes; a test then
 * overwrites chosen offsets or changes the length, so the layout is checked against literal
 * numbers and not just against the writer. A parse is tested with Ok() or its refusal before its
 * view is read. The last tests cover the small decoders for heights, normals and entry names,
 * which need no file.
 */
#include "render/TerrainFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/TerrainWriter.h"

namespace {

// Lends the string's bytes without copying them, so the string must stay alive and keep its length
// for as long as the span is in use.
std::span<const uint8_t> Span(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Copies the float's bit pattern into an integer of the same size, which keeps the value exact.
// That is why the tests can compare patched floats with EXPECT_EQ, even 0.4f.
void PatchFloat(std::string& bytes, size_t offset, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PatchU32(bytes, offset, bits);
}

TEST(TerrainFilesTest, TheSmallestMapIsItsHeaderAlone) {
    CTerrainMapWriter map;
    map.heightScale = 12.5f;
    map.columns = 3;
    map.rows = 2;
    map.layerCount = 4;
    map.atlasSize = 512;
    map.tileSize = 64;
    const std::string bytes = map.Bytes();
    // With no materials, tile kinds or animated tiles the file is 38 bytes, so this pins the
    // header size that the offsets in the later tests start from.
    ASSERT_EQ(bytes.size(), 38u);
    const CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap(Span(bytes));
    ASSERT_TRUE(parsed.Ok()) << parsed.reason;
    EXPECT_EQ(parsed.view.heightScale, 12.5f);
    EXPECT_EQ(parsed.view.columns, 3);
    EXPECT_EQ(parsed.view.rows, 2);
    EXPECT_EQ(parsed.view.layerCount, 4);
    EXPECT_EQ(parsed.view.atlasSize, 512);
    EXPECT_EQ(parsed.view.tileSize, 64);
    EXPECT_TRUE(parsed.view.materials.empty());
    EXPECT_TRUE(parsed.view.tileKinds.empty());
    EXPECT_TRUE(parsed.view.animatedTiles.empty());
}

TEST(TerrainFilesTest, MaterialRecordsSitAtTheirOffsets) {
    CTerrainMapWriter map;
    map.materials.resize(2);
    map.tileKinds = {3};
    std::string bytes = map.Bytes();
    ASSERT_EQ(bytes.size(), 38u + 88 + 4);
    // The second record, written by hand from the record table.
    const size_t record = 38 + 44;
    // Materials start right after the 38-byte header and take 44 bytes each, so the second begins
    // at 82 and ends at 126, where the single tile kind follows. Patching the second record and
    // not the first also catches a wrong stride.
    PatchU32(bytes, record + 0, 4);
    PatchFloat(bytes, record + 4, 0.25f);
    PatchFloat(bytes, record + 8, 0.5f);
    PatchFloat(bytes, record + 12, 0.75f);
    PatchFloat(bytes, record + 16, 0.4f);
    PatchFloat(bytes, record + 20, 2.0f);
    PatchFloat(bytes, record + 24, 1.5f);
    PatchU32(bytes, record + 28, 0xABCD1234u);
    PatchU32(bytes, record + 32, 0xFFFFFFFFu); // not read
    const CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap(Span(bytes));
    ASSERT_TRUE(parsed.Ok()) << parsed.reason;
    const STerrainMapMaterial& m = parsed.view.materials[1];
    EXPECT_EQ(m.kind, 4u);
    EXPECT_EQ(m.r, 0.25f);
    EXPECT_EQ(m.g, 0.5f);
    EXPECT_EQ(m.b, 0.75f);
    EXPECT_EQ(m.opacity, 0.4f);
    EXPECT_EQ(m.colourScale, 2.0f);
    EXPECT_EQ(m.waveFactor, 1.5f);
    EXPECT_EQ(m.kept, 0xABCD1234u);
    EXPECT_EQ(parsed.view.tileKinds, std::vector<int32_t>{3});
}

TEST(TerrainFilesTest, TileKindsAreWholeWordsAndAnimatedTilesStayInTheTable) {
    CTerrainMapWriter map;
    // 0x23 would read as 3 from five bits; as a 32-bit kind it is out of range.
    map.tileKinds = {0, 15, 16, -1, 0x23, 7};
    // Six kinds make 0 to 5 the valid tile indices. Index 6 is just past the end and 0xFFFF far
    // outside, so both entries are dropped, while {5, 4} and {1, 8} stay in file order.
    map.animatedTiles = {{5, 4}, {6, 2}, {0xFFFF, 3}, {1, 8}};
    const CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap(Span(map.Bytes()));
    ASSERT_TRUE(parsed.Ok()) << parsed.reason;
    // Kinds outside 0 to 15 become 15 and do not refuse the map: 16, -1 and 0x23 (35) all end up
    // there.
    EXPECT_EQ(parsed.view.tileKinds, (std::vector<int32_t>{0, 15, 15, 15, 15, 7}));
    ASSERT_EQ(parsed.view.animatedTiles.size(), 2u);
    EXPECT_EQ(parsed.view.animatedTiles[0].tileIndex, 5);
    EXPECT_EQ(parsed.view.animatedTiles[0].frameCount, 4);
    EXPECT_EQ(parsed.view.animatedTiles[1].tileIndex, 1);
}

TEST(TerrainFilesTest, MapsThatDoNotFitAreRefusedWithTheirReason) {
    using CFieldChange = void (*)(CTerrainMapWriter&);
    using CByteChange = void (*)(std::string&);
    // A case changes the writer's fields before the bytes are produced, or the finished bytes
    // afterwards; a null pointer skips that step. Wrong lengths and false counts need the second
    // way.
    struct SCase {
        const char* what;
        CFieldChange fields;
        CByteChange bytes;
        ETerrainRefusal refusal;
    };
    // Limits are tested from both sides. An atlas of 129 with tiles of 1 gives 129 tiles per row
    // and is refused, while 256 / 2 = 128 passes; 127 layers fail and 126 pass. Too many sectors
    // have a refusal of their own, TooLarge, apart from Format.
    const SCase cases[] = {
        {"37 bytes", nullptr, [](std::string& b) { b.resize(37); }, ETerrainRefusal::Format},
        {"wrong magic", nullptr, [](std::string& b) { PatchU32(b, 0, 0xCE4AF673u); },
         ETerrainRefusal::Format},
        {"one byte more", nullptr, [](std::string& b) { b.push_back(0); }, ETerrainRefusal::Format},
        {"one byte less", nullptr, [](std::string& b) { b.pop_back(); }, ETerrainRefusal::Format},
        {"animated count past the end", nullptr, [](std::string& b) { PatchU32(b, 34, 0xFFFFFFFFu); },
         ETerrainRefusal::Format},
        {"negative tile count", nullptr, [](std::string& b) { PatchU32(b, 24, 0xFFFFFFFFu); },
         ETerrainRefusal::Format},
        {"negative columns", [](CTerrainMapWriter& m) { m.columns = -1; }, nullptr, ETerrainRefusal::Format},
        {"negative rows", [](CTerrainMapWriter& m) { m.rows = -2; }, nullptr, ETerrainRefusal::Format},
        {"negative layers", [](CTerrainMapWriter& m) { m.layerCount = -1; }, nullptr,
         ETerrainRefusal::Format},
        {"tile size 0", [](CTerrainMapWriter& m) { m.tileSize = 0; }, nullptr, ETerrainRefusal::Format},
        {"tile size above the atlas", [](CTerrainMapWriter& m) { m.tileSize = 257; }, nullptr,
         ETerrainRefusal::Format},
        {"129 tiles per row", [](CTerrainMapWriter& m) { m.atlasSize = 129, m.tileSize = 1; }, nullptr,
         ETerrainRefusal::Format},
        {"127 layers", [](CTerrainMapWriter& m) { m.layerCount = 127; }, nullptr, ETerrainRefusal::Format},
        {"17 x 16 sectors", [](CTerrainMapWriter& m) { m.columns = 17, m.rows = 16; }, nullptr,
         ETerrainRefusal::TooLarge},
        {"16 x 17 sectors", [](CTerrainMapWriter& m) { m.columns = 16, m.rows = 17; }, nullptr,
         ETerrainRefusal::TooLarge},
        {"16 x 16 sectors, 126 layers, tile size = atlas",
         [](CTerrainMapWriter& m) { m.columns = m.rows = 16, m.layerCount = 126, m.tileSize = 256; }, nullptr,
         ETerrainRefusal::None},
        {"128 tiles per row", [](CTerrainMapWriter& m) { m.atlasSize = 256, m.tileSize = 2; }, nullptr,
         ETerrainRefusal::None},
    };
    for (const SCase& c : cases) {
        CTerrainMapWriter map;
        // Two kinds and one material make a base file of 38 + 44 + 8 = 90 bytes, so cutting one
        // byte damages the last tile kind and leaves the header whole.
        map.tileKinds = {1, 2};
        map.materials.resize(1);
        if (c.fields) c.fields(map);
        std::string bytes = map.Bytes();
        if (c.bytes) c.bytes(bytes);
        const CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap(Span(bytes));
        EXPECT_EQ(parsed.refusal, c.refusal) << c.what;
        // A refusal must carry a reason, and an accepted map must leave it empty.
        EXPECT_EQ(parsed.reason.empty(), c.refusal == ETerrainRefusal::None) << c.what;
    }
}

TEST(TerrainFilesTest, SectorSizesFollowTheFlags) {
    struct SCase {
        uint8_t flags;
        size_t size;
        bool upperVertices, upperTiles;
    };
    // The base size is 5 header bytes + 33 × 33 vertices of 8 bytes (8712) + 256 tiles of 2 bytes
    // (512) = 9229. Bit 1 alone adds 512 for upper tiles. Bit 0 adds upper vertices, tiles and
    // materials, 8712 + 512 + 512, giving 18965 whether or not bit 1 is set. Higher bits change
    // nothing, so 0x80 sizes like 0 and 0xFE like 2.
    const SCase cases[] = {
        {0, 9229, false, false}, {2, 9741, false, true},     {1, 18965, true, true},
        {3, 18965, true, true},  {0x80, 9229, false, false}, {0xFE, 9741, false, true},
    };
    for (const SCase& c : cases) {
        const std::string bytes = CTerrainSectorWriter(c.flags).Bytes();
        ASSERT_EQ(bytes.size(), c.size) << int{c.flags};
        EXPECT_EQ(STerrainSectorFile::SizeForFlags(c.flags), c.size);
        const CTerrainParse<STerrainSectorFile> parsed = ReadTerrainSector(Span(bytes));
        ASSERT_TRUE(parsed.Ok()) << int{c.flags} << parsed.reason;
        EXPECT_EQ(parsed.view.HasUpperLayer(), c.upperVertices);
        EXPECT_EQ(parsed.view.upperVertices.size(), c.upperVertices ? 8712u : 0u);
        EXPECT_EQ(parsed.view.upperTiles.size(), c.upperTiles ? 512u : 0u);
        EXPECT_EQ(parsed.view.upperMaterials.size(), c.upperVertices ? 512u : 0u);
        // The length must match the flags exactly. For -1 the cast wraps round, and the unsigned
        // sum still comes out one byte shorter.
        for (int delta : {-1, 1}) {
            std::string other = bytes;
            other.resize(bytes.size() + static_cast<size_t>(delta), '\0');
            EXPECT_FALSE(ReadTerrainSector(Span(other)).Ok()) << int{c.flags} << " " << delta;
        }
    }
    std::string wrongMagic = CTerrainSectorWriter().Bytes();
    PatchU32(wrongMagic, 0, 0);
    EXPECT_FALSE(ReadTerrainSector(Span(wrongMagic)).Ok());
    // Four bytes are one short of the five-byte header, so the reader must refuse before it needs
    // anything beyond them.
    EXPECT_FALSE(ReadTerrainSector(Span(std::string("\x74\xF7\x4B\xCF", 4))).Ok());
}

TEST(TerrainFilesTest, SectorFieldsAreReadFromTheirOffsets) {
    CTerrainSectorWriter writer(1);
    std::string bytes = writer.Bytes();
    // Vertex (column 2, row 1) of the lower layer, then of the upper layer.
    const size_t lower = 5 + (33 + 2) * 8;
    // Each vertex takes 8 bytes: signed dx, signed dy, a 16-bit height at 2 and a 32-bit normal at
    // 4. A negative dx shows that the byte is read as signed.
    bytes[lower] = static_cast<char>(-126);
    bytes[lower + 1] = 7;
    PatchU16(bytes, lower + 2, 0x1234);
    PatchU32(bytes, lower + 4, 0xDEADBEEFu);
    PatchU16(bytes, lower + 8712 + 2, 0x4321);
    // Lower tile 17, upper tile 18 and the upper material of tile 19.
    PatchU16(bytes, 5 + 17424 + 2 * 17, 0xC005);
    // Both vertex layers take 17424 bytes. Lower tiles, upper tiles and upper materials follow in
    // blocks of 512, and a different index in each block exposes a mixed-up start.
    PatchU16(bytes, 5 + 17424 + 512 + 2 * 18, 0x4009);
    PatchU16(bytes, 5 + 17424 + 1024 + 2 * 19, 6);
    const CTerrainParse<STerrainSectorFile> parsed = ReadTerrainSector(Span(bytes));
    ASSERT_TRUE(parsed.Ok());
    const STerrainFileVertex v = parsed.view.Vertex(0, 2, 1);
    EXPECT_EQ(v.dx, -126);
    EXPECT_EQ(v.dy, 7);
    EXPECT_EQ(v.height, 0x1234);
    EXPECT_EQ(v.normal, 0xDEADBEEFu);
    EXPECT_EQ(parsed.view.Vertex(1, 2, 1).height, 0x4321);
    // The top two bits of a tile word hold the rotation and the low bits the index: 0xC005 gives
    // rotation 3 and index 5, 0x4009 gives 1 and 9.
    EXPECT_EQ(TerrainTileIndex(parsed.view.LowerTile(17)), 5);
    EXPECT_EQ(TerrainTileRotation(parsed.view.LowerTile(17)), 3);
    EXPECT_EQ(TerrainTileIndex(parsed.view.UpperTile(18)), 9);
    EXPECT_EQ(TerrainTileRotation(parsed.view.UpperTile(18)), 1);
    EXPECT_EQ(parsed.view.UpperMaterial(19), 6);
    EXPECT_EQ(parsed.view.UpperMaterial(20), -1); // 0xFFFF
}

TEST(TerrainFilesTest, HeightsAndNormalsDecode) {
    // The full 16-bit range maps onto 0 to the scale, both ends exact: 13107 / 65535 = 0.2, and
    // 0.2 × 300 = 60.
    EXPECT_EQ(DecodeTerrainHeight(0, 300.0f), 0.0f);
    EXPECT_EQ(DecodeTerrainHeight(65535, 300.0f), 300.0f);
    EXPECT_NEAR(DecodeTerrainHeight(13107, 300.0f), 60.0f, 1e-4f);
    // Fields: ny + 1 = 0.2 → 200, nx + 1 = 1.6 → 1600, nz = 0 → 0.
    const uint32_t packed = 200u | 1600u << 11;
    // The y field sits in the low 11 bits, x in the next 11 and z in the top 10. x and y are field
    // / 1000 − 1, so 1600 gives 0.6 and 200 gives −0.8.
    const CVector n = DecodeTerrainNormal(packed);
    EXPECT_NEAR(n.x, 0.6f, 1e-6f);
    EXPECT_NEAR(n.y, -0.8f, 1e-6f);
    EXPECT_EQ(n.z, 0.0f);
    EXPECT_EQ(CTerrainSectorWriter::PackNormal(0.6f, -0.8f, 0.0f), packed);
    // z has no offset, unlike x and y: a field of 1000 means 1 for z but 0 for the other two, so a
    // packed normal cannot point downwards.
    const CVector up = DecodeTerrainNormal(1000u | 1000u << 11 | 1000u << 22);
    EXPECT_EQ(up.x, 0.0f);
    EXPECT_EQ(up.y, 0.0f);
    EXPECT_EQ(up.z, 1.0f);
}

TEST(TerrainFilesTest, EntryNames) {
    // Column comes before row, each padded to three digits.
    EXPECT_EQ(TerrainSectorEntryName("sample", 1, 12), "sample001012.SEC");
    EXPECT_EQ(TerrainSectorEntryName("m", 15, 0), "m015000.SEC");
    EXPECT_EQ(TerrainBaseName("Sample.mp"), "Sample");
    // The name is cut at the first dot, not the last, so "a.b.mp" gives "a" and not "a.b".
    EXPECT_EQ(TerrainBaseName("a.b.mp"), "a");
}

} // namespace
