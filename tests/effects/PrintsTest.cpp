// Terrain prints on their own: fading, a stain's growth and spin, their textures, their
// save records; and the prints database read from its chunk image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"
#include "core/CrtRandom.h"
#include "core/Stream.h"
#include "effects/Prints.h"
#include "effects/PrintsDatabase.h"

namespace {

// Ticks the print until Update returns 0 or less, collecting m_alpha after each tick it survives.
// The last return value goes into lives but adds no alpha, so lives ends one entry longer: a life
// of 10 gives ten lives and nine alphas. The print is used up afterwards.
std::vector<float> Alphas(CTerrainPrint& print, std::vector<int>* lives = nullptr) {
    std::vector<float> alphas;
    for (;;) {
        const int life = print.Update();
        if (lives) lives->push_back(life);
        if (life <= 0) break;
        alphas.push_back(print.m_alpha);
    }
    return alphas;
}

TEST(PrintsTest, APrintKeepsItsAlphaUntilItsFadeBegins) {
    struct Case {
        int32_t life, fade;
        std::vector<float> alphas; // of 0.8 start alpha, after each tick it lives on
    };
    const Case cases[] = {
        {10, 4, {0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.6f, 0.4f, 0.2f}},
        // A fade longer than the life starts at once: (1 − (6 − 4 + 1) / 6) × 0.8 first.
        {4, 6, {0.4f, 0.8f / 3, 0.8f / 6}},
        // No fade: full alpha to the end, and no division by zero.
        {3, 0, {0.8f, 0.8f}},
    };
    for (const Case& c : cases) {
        CFirePrint print(5, 5, 1, 1, 0, 0.8f, c.life, c.fade, 255);
        EXPECT_EQ(print.m_alpha, 1.0f) << "drawn at alpha 1 until its first tick";
        std::vector<int> lives;
        const std::vector<float> alphas = Alphas(print, &lives);
        ASSERT_EQ(alphas.size(), c.alphas.size()) << c.life << "/" << c.fade;
        for (size_t i = 0; i < alphas.size(); ++i) EXPECT_NEAR(alphas[i], c.alphas[i], 1e-6f) << i;
        EXPECT_EQ(lives.size(), static_cast<size_t>(c.life)) << "removed on the tick its life reaches 0";
    }
}

TEST(PrintsTest, AStainGrowsToItsFinalSizeForHalfItsLifeAtMost45Ticks) {
    struct Case {
        int32_t life;
        // Half the life in whole ticks, capped at 45: 100 gives 50 and is cut to 45, 30 gives 15,
        // and 1 rounds down to 0.
        int growTicks;
        float spin; // radians per tick
    };
    const float degree = std::numbers::pi_v<float> / 180;
    // The expected spin is 30 degrees spread over the whole life: 30/100 = 0.3 and 30/30 = 1
    // degree per tick. Lives 1 and 0 have no growth ticks, and life 0 must also yield a spin of 0
    // instead of a division by zero.
    for (const Case c : {Case{100, 45, 0.3f * degree}, Case{30, 15, 1.0f * degree},
                         Case{1, 0, 30.0f * degree}, Case{0, 0, 0.0f}}) {
        CBloodPrint stain(10, 10, 0.5f, 2.0f, 1.0f, c.life, 5, 0, 0xFF000000u, 0, 255);
        EXPECT_EQ(stain.m_growTicks, c.growTicks) << c.life;
        EXPECT_NEAR(stain.m_spin, c.spin, 1e-7f) << c.life;
        // With zero growth ticks, a growth step computed as size difference over ticks would be
        // infinite or NaN and would spoil the size.
        EXPECT_TRUE(std::isfinite(stain.m_growth)) << c.life;
        const float angle = stain.m_angle;
        for (int tick = 0; tick < c.growTicks; ++tick) {
            // Set by hand because no mesh is built here; the 0 checked below can then only come
            // from Update.
            stain.m_built = 1;
            stain.Update();
            EXPECT_EQ(stain.m_built, 0) << "rebuilt while it grows";
        }
        // Growing from 0.5 to 2.0 over 45 ticks adds about 0.033 each time, so the tolerance
        // allows for summed rounding. A stain without growth ticks stays at its start size of 0.5.
        EXPECT_NEAR(stain.m_halfSizeX, c.growTicks > 0 ? 2.0f : 0.5f, 1e-5f) << c.life;
        stain.m_built = 1;
        stain.Update();
        EXPECT_NEAR(stain.m_halfSizeY, c.growTicks > 0 ? 2.0f : 0.5f, 1e-5f) << "no growth after " << c.life;
        EXPECT_EQ(stain.m_built, 1) << "a settled stain keeps its mesh";
        // The extra 1 is the tick just made after growth ended. For life 100 that is 46 ticks ×
        // 0.3 = 13.8 degrees in all.
        EXPECT_NEAR(stain.m_angle, angle + static_cast<float>(c.growTicks + 1) * c.spin, 1e-4f)
            << "it keeps turning";
    }
}

TEST(PrintsTest, EachPrintTakesTheTextureAndTileOfItsKind) {
    // The stain's start angle is random, so a fixed seed keeps the run repeatable.
    CrtSrand(1);
    // Both 16-bit halves of the cell value are 3, binary 11, so each moves the tile along both
    // axes: one half by 0.5, the other by 0.25.
    CBloodPrint stain(0, 0, 1, 1, 1, 10, 5, 0x00030003u, 0, 1, 200);
    EXPECT_EQ(stain.GetTextureName(), "bloodprints");
    EXPECT_EQ(stain.m_kind, 3u);
    EXPECT_EQ(stain.m_tileU, 0.25f + 0.5f);
    EXPECT_EQ(stain.m_tileV, 0.25f + 0.5f);
    EXPECT_EQ(stain.m_borderAlpha, 200);
    EXPECT_EQ(stain.m_noPickup, 1);
    EXPECT_GE(stain.m_angle, 0.0f);
    EXPECT_LT(stain.m_angle, 6.283f);

    struct Case {
        int32_t kind;
        const char* texture;
    };
    for (const Case c : {Case{-1, "footprints"}, Case{0, "footprints1"}, Case{2, "footprints3"}}) {
        // The low half of 0x0001000B is 11, which in rows of eight cells is row 1, column 3: V =
        // 0.125 and U = 0.375. The high half, 1, adds 0.0625 to U. Kind −1 takes the plain texture
        // name, and kinds from 0 up append kind + 1.
        CFootPrint foot(0, 0, 0.2f, 0.4f, 1, 1, 10, 5, 0x0001000Bu, 0.75f, 1, c.kind, 255);
        EXPECT_EQ(foot.GetTextureName(), c.texture);
        EXPECT_EQ(foot.m_tileU, 3 * 0.125f + 0.0625f) << "cell 3, right half";
        EXPECT_EQ(foot.m_tileV, 0.125f);
        EXPECT_EQ(foot.m_colour, 0xFFFFFFFFu);
    }
    CFirePrint burn(0, 0, 1, 1, 0, 1, 10, 5, 255);
    EXPECT_EQ(burn.GetTextureName(), "fireprints");
    EXPECT_EQ(burn.m_tileWidth, 0.5f);
    // Recovers the tile number from its corner in a 2 × 2 sheet, column + 2 × row, so the check
    // holds whichever tile was taken. Corner (0.5, 0.5) is tile 3 and needs an angle of 3π/2.
    EXPECT_NEAR(burn.m_textureAngle,
                (burn.m_tileU / 0.5f + 2 * burn.m_tileV / 0.5f) * std::numbers::pi_v<float> / 2, 1e-6f)
        << "the quarter turn picks the tile";
}

// Save records of the three classes, read back into fresh prints.
struct SRecordCase {
    const char* name;
    std::function<std::unique_ptr<CTerrainPrint>()> make;
    // Makes a default print to load into. It is a factory because the truncation loop needs an
    // untouched print for every cut.
    std::function<std::unique_ptr<CTerrainPrint>()> empty;
    // Bytes the class writes beyond the fields shared by all three; 0 means it adds none.
    size_t tailBytes;
};

std::vector<SRecordCase> RecordCases() {
    return {
        {"blood",
         [] {
             return std::make_unique<CBloodPrint>(1.5f, 2.5f, 0.5f, 1.5f, 0.7f, 40, 10, 0x10002u, 0xFF102030u,
                                                  1, 99);
         },
         [] { return std::make_unique<CBloodPrint>(); }, 11},
        {"foot",
         [] {
             return std::make_unique<CFootPrint>(3, 4, 0.2f, 0.3f, 1.25f, 0.5f, 30, 10, 5, 0.75f, 1, 2, 128);
         },
         [] { return std::make_unique<CFootPrint>(); }, 8},
        {"fire", [] { return std::make_unique<CFirePrint>(7, 8, 2, 1, 0.5f, 1, 90, 30, 255); },
         [] { return std::make_unique<CFirePrint>(); }, 0},
    };
}

TEST(PrintsTest, SaveRecordsRoundTripAndShortOnesFailCleanly) {
    for (const SRecordCase& c : RecordCases()) {
        std::unique_ptr<CTerrainPrint> print = c.make();
        // Three ticks move the state away from its constructed values; the blood print, with a
        // life of 40, is then 3 ticks into its 20 of growth.
        for (int tick = 0; tick < 3; ++tick) print->Update();
        CMemoryStream saved;
        print->Save(saved);
        const std::vector<uint8_t> bytes = saved.ToVector();
        // The base fields: five floats, the life, the name with its zero, six floats,
        // a byte, a float and two words.
        EXPECT_EQ(bytes.size(),
                  4 * 5 + 2 + print->GetTextureName().size() + 1 + 4 * 6 + 1 + 4 * 3 + c.tailBytes)
            << c.name;

        std::unique_ptr<CTerrainPrint> loaded = c.empty();
        CMemoryStream in(bytes);
        ASSERT_TRUE(loaded->Load(in)) << c.name;
        EXPECT_EQ(loaded->GetTextureName(), print->GetTextureName());
        EXPECT_EQ(loaded->m_built, 0);
        CMemoryStream again;
        loaded->Save(again);
        // Saving again and comparing bytes catches any saved field that Load drops or alters,
        // without naming each one.
        EXPECT_EQ(again.ToVector(), bytes) << c.name;
        // Both tick alike from here: alpha comes back at the next tick.
        EXPECT_EQ(loaded->Update(), print->Update());
        EXPECT_EQ(loaded->m_alpha, print->m_alpha);
        EXPECT_EQ(loaded->m_angle, print->m_angle);

        // Tries every proper prefix, from the empty stream to one byte short, so a cut inside any
        // field has to make Load return false.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::unique_ptr<CTerrainPrint> shortened = c.empty();
            CMemoryStream part(std::span(bytes.data(), cut));
            EXPECT_FALSE(shortened->Load(part)) << c.name << " cut at " << cut;
        }
    }
}

TEST(PrintsTest, ALoadedTextureNameStopsAt256Bytes) {
    CMemoryStream saved;
    for (int i = 0; i < 5; ++i) saved.WriteFloat(1);
    saved.WriteInt16(20);
    saved.WriteCString(std::string(300, 'n'));
    // These 48 zero bytes exceed the 37 that the base fields need after the name, so the load has
    // enough data whether or not the reader skips the rest of the long name.
    for (int i = 0; i < 12; ++i) saved.WriteUInt32(0);
    CMemoryStream in(saved.ToVector());
    CFirePrint print;
    EXPECT_TRUE(print.Load(in));
    // 255 characters remain because the terminating zero takes the last of the 256 bytes.
    EXPECT_EQ(print.GetTextureName(), std::string(255, 'n'));
}

// A "prints.db" image whose foot records were written before the third timing existed.
std::vector<uint8_t> ImageWithoutThirdTiming() {
    namespace cf = chunk_fields;
    // The callback ignores its int argument and builds its name and timing afresh, so every call
    // writes the same sequence.
    return cf::WritePasses(2, 2, [](CChunkArchive& archive, int) {
        // Chunk 2 is the foot table: the record written here turns up in footRecords.
        archive.EnterChunk(2);
        archive.SetIndex(1);
        archive.EnterChunk(1);
        std::string name = "mud";
        cf::Text(archive, 1, name);
        PrintTiming timing{0.5f, 100, 20};
        timing.Serialize(archive, 2);
        timing.Serialize(archive, 3);
        archive.LeaveChunk();
        archive.LeaveChunk();
    });
}

TEST(PrintsTest, ThePrintsDatabaseReadsItsThreeTablesInOrder) {
    CPrintsDatabase written;
    written.bloodRecords = {{"grass", {0.9f, 600, 200}, {0.5f, 300, 100}}, {"sand", {0.8f, 500, 100}, {}}};
    written.footRecords = {{"grass", {0.6f, 300, 100}, {0.4f, 200, 50}, {0.3f, 100, 20}}};
    // The unnamed middle record must keep its slot, because records are looked up by position; if
    // it were dropped, "rock" would move from 2 to 1.
    written.fireRecords = {{"grass", {1, 900, 300}, {1, 450, 150}}, {"", {}, {}}, {"rock", {1, 90, 30}, {}}};
    const std::vector<uint8_t> image = written.WriteImage();

    CPrintsDatabase read;
    ASSERT_TRUE(read.LoadImage(image));
    ASSERT_EQ(read.bloodRecords.size(), 2u);
    ASSERT_EQ(read.footRecords.size(), 1u);
    ASSERT_EQ(read.fireRecords.size(), 3u);
    EXPECT_EQ(read.bloodRecords[1].name, "sand");
    EXPECT_EQ(read.bloodRecords[0].altTiming.life, 300);
    EXPECT_EQ(read.footRecords[0].thirdTiming.fade, 20);
    EXPECT_EQ(read.fireRecords[2].timing.alpha, 1.0f);
    EXPECT_EQ(read.WriteImage(), image);
    EXPECT_NE(read.GetFireRecord(2), nullptr);
    EXPECT_EQ(read.GetFireRecord(3), nullptr) << "a surface beyond the table gives no print";
    EXPECT_EQ(read.GetBloodRecord(-1), nullptr);

    // Loads into the object that is already filled, so the checks also show that old contents go:
    // two blood records become none, and the earlier third timing of 0.3, 100, 20 does not linger
    // in foot record 0.
    ASSERT_TRUE(read.LoadImage(ImageWithoutThirdTiming()));
    EXPECT_TRUE(read.bloodRecords.empty()) << "a missing table is empty";
    ASSERT_EQ(read.footRecords.size(), 1u);
    EXPECT_EQ(read.footRecords[0].name, "mud");
    EXPECT_EQ(read.footRecords[0].timing.life, 100);
    EXPECT_EQ(read.footRecords[0].thirdTiming.alpha, 0.0f);
    EXPECT_EQ(read.footRecords[0].thirdTiming.life, 0);
}

TEST(PrintsTest, ADamagedPrintsDatabaseReadsWhatItCanWithoutOverrun) {
    CPrintsDatabase written;
    written.bloodRecords = {{"grass", {0.9f, 600, 200}, {}}};
    written.footRecords = {{"grass", {0.6f, 300, 100}, {}, {}}};
    const std::vector<uint8_t> image = written.WriteImage();
    // Covers each length from 0 to one byte short. One record per table was written, so more than
    // one would mean that a count or size was taken from beyond the cut.
    for (size_t cut = 0; cut < image.size(); ++cut) {
        CPrintsDatabase read;
        (void)read.LoadImage(
            std::span(image.data(), cut)); // a cut image may load in part; what it keeps is checked
        EXPECT_LE(read.bloodRecords.size(), 1u);
        EXPECT_LE(read.footRecords.size(), 1u);
    }
    std::vector<uint8_t> flipped = image;
    // XOR with a nonzero value changes every byte it touches; starting at byte 0 and stepping by 3
    // spreads the damage over the whole image.
    for (size_t i = 0; i < flipped.size(); i += 3) flipped[i] ^= 0xA5;
    CPrintsDatabase read;
    (void)read.LoadImage(flipped); // only that it reads within its bytes matters
}

} // namespace
