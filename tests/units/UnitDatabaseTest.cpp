/*
 * Checks the unit and perk databases by filling one object with sample records, writing it to a
 * byte image and loading that into a second object, so that a test sees what survives the image.
 * Loading also turns the names by which records refer to each other into table indices, with -1
 * for a unit or model name that is not found. Further tests load images with absent sections or a
 * cut end, look for entries an archive does not hold, and count sound files in a listed archive.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"
#include "core/ResourceArchive.h"
#include "core/Stream.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"

namespace {

CUnitDatabase LoadedSample() {
    CUnitDatabase written;
    FillSampleUnits(written);
    CUnitDatabase read;
    // A failed load is reported here, but the caller still gets the database and goes on with
    // whatever it holds.
    EXPECT_EQ(read.LoadImage(written.WriteImage()), 1);
    return read;
}

void WriteDatabaseArchive(const std::filesystem::path& path, const std::string& entry,
                          const std::vector<uint8_t>& image) {
    CResWriter archive;
    // The string serves as a byte buffer. Building it from both ends keeps the zero bytes of the
    // image, where a C string would stop at the first one.
    archive.Add(entry, std::string(image.begin(), image.end()));
    archive.WriteTo(path);
}

} // namespace

TEST(CUnitDatabaseTest, BuiltArchiveLoadsAndItsIndicesResolve) {
    CTempDir folder;
    CUnitDatabase written;
    FillSampleUnits(written);
    WriteDatabaseArchive(folder / "database.res", "units.udb", written.WriteImage());
    CUnitDatabase database;
    ASSERT_EQ(database.Load(folder.Path().string() + "/", "database.res"), 1);

    ASSERT_EQ(database.GetPrototypeCount(), 3u);
    ASSERT_EQ(database.GetModelCount(), 3u);
    const CUnitPrototype* wolf = database.FindPrototype("Wolf");
    ASSERT_NE(wolf, nullptr);
    // Comparing addresses shows that the lookup by name and the one by index lead to the same
    // record in the table, not to equal copies.
    EXPECT_EQ(wolf, database.GetPrototype(2));
    const CUnitModelRecord* model = database.GetUnitModelRecord(wolf->modelIndex);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, "wolf");
    EXPECT_EQ(model->unitKind, 51);
    EXPECT_EQ(model, database.FindModel("wolf"));
    // The location names its kind in text; the index followed here was found from that name during
    // the load.
    const CHitLocationKind* head = database.GetHitLocationKind(model->locations[0].kindIndex);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->name, "head");
    EXPECT_EQ(head->lethalKinds, 0x3u);
    EXPECT_EQ(database.GetHitLocationKind(model->locations[2].kindIndex),
              database.FindHitLocationKind("limb"));

    // Fields of every kind come back: lists, groups, byte arrays, floats.
    const CUnitPrototype* guard = database.FindPrototype("Guard");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->loot, (CStringArray{"gold ring"}));
    EXPECT_FLOAT_EQ(guard->firstMoney.maximum, 20.0f);
    EXPECT_EQ(guard->level, 3);
    const CHeroTemplate* hero = database.FindHeroTemplate("Hero");
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->skills[0], 4);
    EXPECT_EQ(hero->perks, (CStringArray{"Power 1"}));
    EXPECT_EQ(hero->kitMoney, 150u);
    EXPECT_EQ(database.FindStartingKit("Hero"), hero);
    const CUnitModelRecord* human = database.FindModel("hero");
    ASSERT_NE(human, nullptr);
    const CUnitModelRecord* guardModel = database.FindModel("guard");
    ASSERT_NE(guardModel, nullptr);
    EXPECT_EQ(guardModel->mouthRect[3], 12);
    EXPECT_EQ(database.GetUnitModelRecord(guard->modelIndex), guardModel);
    EXPECT_FLOAT_EQ(human->animationSpeeds[5], 1.5f);
    EXPECT_EQ(human->soundNames.size(), 2u);
}

TEST(CUnitDatabaseTest, PrototypeKindsAndLookupsOfUnknownNames) {
    const CUnitDatabase database = LoadedSample();
    const struct {
        const char* name;
        int32_t kind;
    } cases[] = {{"Hero", 50}, {"Guard", 50}, {"Wolf", 51}, {"Nobody", 51}, {"hero", 51}};
    // 51 is the kind of the wolf and also the answer for a name without a prototype. "hero" gets
    // it too, because only the model is spelled that way.
    for (const auto& c : cases) EXPECT_EQ(database.GetPrototypeUnitKind(c.name), c.kind) << c.name;
    EXPECT_EQ(database.FindPrototype("hero"), nullptr) << "prototype names compare with case";
    EXPECT_EQ(database.FindPrototypeIndex("Nobody"), -1);
    EXPECT_EQ(database.GetPrototype(-1), nullptr);
    // Three records have indices 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(database.GetPrototype(3), nullptr);
    EXPECT_EQ(database.GetUnitModelRecord(3), nullptr);
}

TEST(CUnitDatabaseTest, DuplicateNameFindsTheLaterRecordBothByIndex) {
    CUnitDatabase written;
    FillSampleUnits(written);
    CUnitPrototype twin;
    twin.name = "Guard";
    twin.modelName = "wolf";
    twin.level = 9;
    written.AddPrototype(twin);
    CUnitDatabase database;
    ASSERT_EQ(database.LoadImage(written.WriteImage()), 1);
    ASSERT_EQ(database.GetPrototypeCount(), 4u);
    EXPECT_EQ(database.FindPrototype("Guard"), database.GetPrototype(3));
    EXPECT_EQ(database.FindPrototypeIndex("Guard"), 3);
    // The earlier record keeps its place and its values, but from now on it can be reached only by
    // index.
    EXPECT_EQ(database.GetPrototype(1)->level, 3);
    EXPECT_EQ(database.GetPrototype(3)->level, 9);
    // The kind follows the later Guard, whose model is the wolf's, so it is 51 and no longer 50.
    EXPECT_EQ(database.GetPrototypeUnitKind("Guard"), 51);
}

TEST(CUnitDatabaseTest, ZeroFactorLocationAndUnknownNamesStayUnresolved) {
    CUnitDatabase written;
    FillSampleUnits(written);
    CUnitModelRecord odd;
    odd.name = "odd";
    odd.locations[0].kindName = "tail";
    // A factor above zero puts the location in use, so the -1 below comes from the unknown kind
    // name and not from a location left out for its zero factor.
    odd.locations[0].maxFactor = 1.0f;
    written.AddModel(odd);
    CUnitPrototype stray;
    stray.name = "Stray";
    stray.modelName = "no model";
    written.AddPrototype(stray);
    CUnitDatabase database;
    ASSERT_EQ(database.LoadImage(written.WriteImage()), 1);

    const CUnitModelRecord* wolf = database.FindModel("wolf");
    ASSERT_NE(wolf, nullptr);
    EXPECT_EQ(wolf->locations[1].maxFactor, 0.0f) << "the wolf has no body location";
    EXPECT_EQ(database.FindModel("odd")->locations[0].kindIndex, -1);
    EXPECT_EQ(database.FindPrototype("Stray")->modelIndex, -1);
    // A prototype whose model is not found gets the same answer as a name that has no prototype.
    EXPECT_EQ(database.GetPrototypeUnitKind("Stray"), 51);
}

TEST(CUnitDatabaseTest, MissingSectionsKeepTheirTablesAndFieldsReadAsZero) {
    // The database is full before the small image is loaded into it; only so can a table that was
    // kept be told from one that was emptied.
    CUnitDatabase database = LoadedSample();
    // An image with only a prototype section of one record with just a name.
    const std::vector<uint8_t> image = chunk_fields::WritePasses(1, 1, [](CChunkArchive& archive, int) {
        // Chunk 3 is the prototype section, chunk 1 inside it the record, and field 0 the record's
        // name. The chunks nest, so the record has to be left before the section.
        archive.EnterChunk(3);
        archive.EnterChunk(1);
        std::string name = "Lone";
        archive.SerializeCString(0, name);
        archive.LeaveChunk();
        archive.LeaveChunk();
    });
    ASSERT_EQ(database.LoadImage(image), 1);
    // A section that is present replaces its whole table: the three sample prototypes are gone and
    // one is left.
    EXPECT_EQ(database.GetPrototypeCount(), 1u);
    EXPECT_EQ(database.GetModelCount(), 3u) << "the model section was absent";
    const CUnitPrototype* lone = database.FindPrototype("Lone");
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->firstWeapon, "");
    EXPECT_EQ(lone->hitPoints, 0.0f);
    EXPECT_EQ(lone->modelIndex, -1);
    // Hero templates and prototypes are separate tables. The template outlives this load, while
    // the prototype of the same name goes with its section.
    EXPECT_NE(database.FindHeroTemplate("Hero"), nullptr);
    EXPECT_EQ(database.FindPrototype("Hero"), nullptr);
}

TEST(CUnitDatabaseTest, SoundFileCountsOverAListedArchive) {
    CTempDir folder;
    CResWriter sounds;
    // Seven of the eight names end in .wav in some spelling of case; "step.txt" is the one that no
    // count may include.
    for (const char* name : {"STEP1.wav", "step2.WAV", "Step_grass3.wav", "ste.wav", "stop.wav", "wolf.wav",
                             "step.txt", "hero\\hello.wav"})
        sounds.Add(name, "RIFF");
    sounds.WriteTo(folder / "sfx.res");
    CMappedResource archive;
    ASSERT_TRUE(archive.OpenResource((folder / "sfx.res").string().c_str(), false));

    CUnitDatabase database;
    FillSampleUnits(database);
    CUnitModelRecord quiet;
    quiet.name = "quiet";
    // "wolf.wav_variant" is longer than any entry it can match: "wolf.wav" agrees with it over all
    // of its own 8 characters and so counts once.
    quiet.soundNames = {"", "Wolf", "wolf.wav_variant"};
    database.AddModel(quiet);
    // Counting comes after the last model is added, so that "quiet" gets its counts too. "ste.wav"
    // does not count for "step", since its fourth character is a dot.
    database.CountSoundFiles(archive);
    // "step" counts its numbered files and "Step_grass3", whatever the case.
    EXPECT_EQ(database.FindModel("hero")->soundCounts, (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(database.FindModel("wolf")->soundCounts, (std::vector<int32_t>{1}));
    // The empty name counts every wav; an entry shorter than the name counts when
    // it agrees over its own length ("wolf.wav"), not when it differs ("stop.wav").
    EXPECT_EQ(database.FindModel("quiet")->soundCounts, (std::vector<int32_t>{7, 1, 1}));
    archive.CloseResource();
}

TEST(CUnitDatabaseTest, MissingArchiveOrEntryEndsTheProgram) {
    CTempDir folder;
    CResWriter other;
    // The archive itself is valid but holds a different entry, so the later failures come from the
    // missing entry and not from the file.
    other.Add("items.idb", "x");
    other.WriteTo(folder / "database.res");
    const std::string root = folder.Path().string() + "/";
    CUnitDatabase database;
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run,
    // and matches the pattern against what the child wrote to stderr.
    EXPECT_EXIT((void)database.Load(root, "nothing.res"), testing::ExitedWithCode(255),
                "Can't open database file \".*nothing.res\"");
    EXPECT_EXIT((void)database.Load(root, "database.res"), testing::ExitedWithCode(255),
                "Can't open units database");
    CPerkDatabase perks;
    EXPECT_EXIT((void)perks.Load(root, "database.res"), testing::ExitedWithCode(255),
                "Can't open perks database");
}

TEST(CUnitDatabaseTest, DamagedImagesAreRefusedSafely) {
    CUnitDatabase sample;
    FillSampleUnits(sample);
    const std::vector<uint8_t> image = sample.WriteImage();
    // The cuts leave one byte, nine bytes, a third of the image, and all of it but the last byte.
    for (size_t cut : {size_t{1}, size_t{9}, image.size() / 3, image.size() - 1}) {
        // A new database for each cut, so that the records checked below come from this image and
        // not from an earlier one.
        CUnitDatabase database;
        (void)database.LoadImage(std::vector<uint8_t>(
            image.begin(),
            image.begin() +
                static_cast<std::ptrdiff_t>(cut))); // a cut image may load in part; what it keeps is checked
        for (size_t i = 0; i < database.GetPrototypeCount(); ++i) {
            const CUnitPrototype* prototype = database.GetPrototype(static_cast<int32_t>(i));
            // Whatever was read, indices point into the tables or are -1.
            EXPECT_TRUE(prototype->modelIndex == -1 || database.GetUnitModelRecord(prototype->modelIndex));
        }
    }
}

// --- perks ---

TEST(CPerkDatabaseTest, BuiltTableReadsBackAndFindsNamesInAnyCase) {
    CPerkDatabase written;
    FillSamplePerks(written);
    CPerkDatabase database;
    ASSERT_EQ(database.LoadImage(written.WriteImage()), 1);
    // Nine perks make three groups of three levels, one after the other in the table.
    ASSERT_EQ(database.GetPerkCount(), 9u);
    ASSERT_EQ(database.GetSkillCount(), 3u);

    const CPerkRecord* aim = database.FindPerkByName("aim 2");
    ASSERT_NE(aim, nullptr);
    EXPECT_EQ(aim, database.FindPerkByName("AIM 2"));
    // Aim is group 1 and its second level is 1 counted from zero: 1 * 3 + 1 = 4.
    EXPECT_EQ(database.GetPerkIndex(aim), 4);
    EXPECT_EQ(database.FindPerkIndex("Aim 2"), 4);
    EXPECT_EQ(aim->prerequisite, "Aim 1");
    EXPECT_EQ(aim->exclusionGroup, database.FindPerkByName("Focus 1")->exclusionGroup);
    EXPECT_NE(aim->exclusionGroup, database.FindPerkByName("Power 1")->exclusionGroup);
    // Perk 3 is the first level of Aim. Its skill name was resolved to index 1, which is archery
    // in the skill table.
    EXPECT_EQ(database.GetPerk(3)->requiredSkillIndex, 1);
    EXPECT_EQ(database.GetPerk(0)->requiredSkillIndex, CPerkRecord::kNoSkill);
    EXPECT_TRUE(IsNoPerkName(database.GetPerk(0)->prerequisite));
    EXPECT_FALSE(IsNoPerkName("None")) << "\"none\" compares with case";
    EXPECT_EQ(database.GetPerk(9), nullptr);
    EXPECT_EQ(database.GetPerk(-1), nullptr);
    EXPECT_EQ(database.FindPerkByName("Nothing"), nullptr);
    EXPECT_EQ(database.GetPerkIndex(nullptr), -1);
    // The first record of the other table has the same content as perk 0 here, so the answer has
    // to depend on where the record lies and not on what it says.
    EXPECT_EQ(database.GetPerkIndex(&written.EditPerks()[0]), -1) << "a record of another table";

    EXPECT_EQ(database.FindSkillIndex("ARCHERY"), 1);
    EXPECT_EQ(database.GetSkillRecord(database.FindSkillIndex("elemental"))->attributes[0], "intelligence");
    EXPECT_EQ(database.GetSkillIndex(database.FindSkillByName("melee")), 0);
}

TEST(CPerkDatabaseTest, TableNotAMultipleOfThreeLeavesTheLastLevelsMissing) {
    CPerkDatabase written;
    FillSamplePerks(written);
    written.EditPerks().resize(7); // Focus 1 only
    CPerkDatabase database;
    ASSERT_EQ(database.LoadImage(written.WriteImage()), 1);
    // Group 2 begins at 2 * 3 = 6, the last of the seven records. Its other two levels would be 7
    // and 8, past the end, and read as null.
    const int32_t group = 2;
    EXPECT_NE(database.GetPerk(group * CPerkDatabase::kLevelsPerGroup + 0), nullptr);
    EXPECT_EQ(database.GetPerk(group * CPerkDatabase::kLevelsPerGroup + 1), nullptr);
    EXPECT_EQ(database.GetPerk(group * CPerkDatabase::kLevelsPerGroup + 2), nullptr);
}

TEST(CPerkDatabaseTest, SaveWritesTheEntryThatLoadsBack) {
    CTempDir folder;
    CPerkDatabase written;
    FillSamplePerks(written);
    ASSERT_TRUE(written.Save(folder.Path().string() + "/"));
    // Binary mode matters on Windows, where text mode would change line-end bytes and the
    // comparison would fail.
    std::ifstream file(folder / "perks.pdb", std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from taking this for a
    // function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, written.WriteImage());
    // Save does not create a folder that is not there; it reports the failure by its result and
    // does not end the program as a failed Load does.
    EXPECT_FALSE(written.Save((folder / "no such folder").string() + "/"));
}
