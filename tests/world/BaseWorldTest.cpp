/*
 * Tests the world's clock, its lookup of units, the making of items from records, the framing of
 * saved object lists and the search for the rule file from the current folder. The clock cases
 * share one world made by their fixture: they choose a day length and an hour, move the tick
 * counter and read the hour back. The other cases build their own world or object manager. The
 * last one changes the working folder of the whole process and puts it back in each round.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "WorldFixture.h"
#include "ai/GameRules.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "objects/MapObject.h"
#include "support/RegWriter.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "world/WorldClient.h"

namespace {

class CBaseWorldClockTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        m_world.Create();
    }
    // Sets the hour at tick 0 and leaves the counter there.
    void At(float hour) {
        // The counter goes first because an hour belongs to the tick at which it is set; moving
        // the counter afterwards would move the hour too.
        m_world.SetTickCounter(0);
        m_world.SetTimeOfDay(hour);
    }

    CWorldClient m_world;
};

TEST_F(CBaseWorldClockTest, DayLength60Gives900TicksPerHour) {
    m_world.SetDayLength(60);
    m_world.SetTimeOfDay(10);
    m_world.SetTickCounter(900);
    EXPECT_NEAR(m_world.GetHour(), 11.0, 1e-3);
    // 14 hours after 10 is 24, which must read as 0.
    m_world.SetTickCounter(900 * 14);
    EXPECT_NEAR(m_world.GetHour(), 0.0, 1e-3); // wraps at 24
}

TEST_F(CBaseWorldClockTest, DayLengthZeroStopsTheClockAtTheCurrentHour) {
    m_world.SetDayLength(60);
    m_world.SetTimeOfDay(10);
    m_world.SetTickCounter(450);
    // By tick 450 half an hour has passed, and stopping the clock has to keep that 10.5 rather
    // than fall back to the 10 set earlier.
    m_world.SetDayLength(0);
    EXPECT_NEAR(m_world.GetHour(), 10.5, 1e-3);
    m_world.SetTickCounter(100000);
    EXPECT_NEAR(m_world.GetHour(), 10.5, 1e-3);
    // Starting from -1 shows that the 0 checked below was written by GetClock.
    float hour = 0, length = -1;
    m_world.GetClock(hour, length);
    EXPECT_EQ(length, 0.0f);
}

TEST_F(CBaseWorldClockTest, TinyDayLengthStandsTheClockInsteadOfBreakingIt) {
    m_world.SetDayLength(60);
    m_world.SetTimeOfDay(7);
    // The value is above zero but smaller than any normal float, and its reciprocal, 1e39, is
    // beyond the float range. The clock has to treat it like a day length of 0.
    m_world.SetDayLength(1e-39f);
    m_world.SetTickCounter(12345);
    EXPECT_NEAR(m_world.GetHour(), 7.0, 1e-3);
}

TEST_F(CBaseWorldClockTest, NegativeDayLengthUsesTheDefaultTimeScale) {
    GetSettings().defaultTimeScale = 60;
    m_world.SetDayLength(-1);
    EXPECT_FLOAT_EQ(m_world.GetHoursPerTick(), 1.0f / 900.0f);
    // The default is read when SetDayLength is called, so the call is repeated after the setting
    // changes. A default of 0 stops the clock.
    GetSettings().defaultTimeScale = 0;
    m_world.SetDayLength(-1);
    EXPECT_EQ(m_world.GetHoursPerTick(), 0.0f);
}

TEST_F(CBaseWorldClockTest, ChangingTheDayLengthKeepsTheHour) {
    m_world.SetDayLength(60);
    m_world.SetTimeOfDay(7);
    m_world.SetTickCounter(1234);
    const double before = m_world.GetHour();
    // The hour here is 7 + 1234 / 900, about 8.37. The new rate may count only from this tick:
    // applied to all 1234 ticks at three times the speed, it would give about 11.11.
    m_world.SetDayLength(20);
    EXPECT_NEAR(m_world.GetHour(), before, 1e-3);
}

TEST_F(CBaseWorldClockTest, ClockReportsTheDayLengthGiven) {
    for (float length : {60.0f, 20.0f, 1.0f, 1000.0f}) {
        m_world.SetDayLength(length);
        float hour = 0, reported = 0;
        m_world.GetClock(hour, reported);
        // The tolerance grows with the length, from 0.00001 at 1 to 0.01 at 1000.
        EXPECT_NEAR(reported, length, length * 1e-5) << length;
    }
}

TEST_F(CBaseWorldClockTest, NightFactorAndNightByHour) {
    // A stopped clock keeps the hour exactly where At puts it.
    m_world.SetDayLength(0);
    struct Case {
        float hour;
        float factor;
        int night;
    };
    // The factor and the night flag have different limits. The factor climbs from 20 to 24 as
    // (hour - 20) / 4, so 21 gives 0.25, then stays at 1 until it drops to 0 at 8. Night runs from
    // 22 up to, but not including, 6.
    const Case cases[] = {{0, 1, 1},  {5.99f, 1, 1},  {6, 1, 0},     {7.99f, 1, 0},     {8, 0, 0},
                          {20, 0, 0}, {21, 0.25f, 0}, {22, 0.5f, 1}, {23.5f, 0.875f, 1}};
    for (const Case& c : cases) {
        At(c.hour);
        EXPECT_NEAR(m_world.GetNightFactor(), c.factor, 1e-4) << c.hour;
        EXPECT_EQ(m_world.IsNight(), c.night) << c.hour;
    }
}

TEST_F(CWorldFixture, GetUnitAnswersOnlyUnits) {
    CWorldClient world;
    world.Create();
    CMapObjectManager* objects = world.GetMapObjectManager();
    CBaseObject* building = objects->NewInstant(CMapObjectManager::kBuilding, 10);
    CBaseObject* tree = objects->NewInstant(CMapObjectManager::kTree, 11);
    CBaseObject* unit = objects->NewInstant(CMapObjectManager::kHuman, 12);
    ASSERT_TRUE(building && tree && unit);
    // The building is found as an object, so the null from GetUnit below is due to its kind and
    // not to a missing key. Key 13 covers an object that does not exist.
    EXPECT_EQ(world.GetObject(10), building);
    EXPECT_EQ(world.GetUnit(10), nullptr);
    EXPECT_EQ(world.GetUnit(11), nullptr);
    EXPECT_EQ(world.GetUnit(12), unit);
    EXPECT_EQ(world.GetUnit(13), nullptr);
}

TEST_F(CWorldFixture, CreateItemForRecordSplitsThePackedIdAndCompletes) {
    // Keeps the arguments of Complete, so the case can check that the world passed on the new item
    // and its own spell manager.
    struct CRecord : CItemRecord {
        void Complete(CItem* item, CSpellManager* spells) override {
            completed = item;
            spellManager = spells;
        }
        CItem* completed = nullptr;
        CSpellManager* spellManager = nullptr;
    };
    CWorldClient world;
    world.Create();
    // Items are made only from records their tables hold.
    FillSampleItems(GetItemDatabase());
    CRecord record;
    record.kind = 12297;
    record.id = 0x00000007;
    CItem* item = world.CreateItemForRecord(record);
    // Emptied before the first ASSERT, which would leave the function and let the sample items
    // reach later tests. The item stays usable without its tables.
    GetItemDatabase().Clear();
    ASSERT_NE(item, nullptr);
    // A quest item takes no material: the low half of its id is 0.
    EXPECT_EQ(item->GetId(), 0x00000000u);
    EXPECT_EQ(item->GetCreationKey(), 12297);
    EXPECT_EQ(item->GetSpell(), nullptr);
    EXPECT_EQ(record.completed, item);
    EXPECT_EQ(record.spellManager, world.GetSpellManager());
}

TEST(CBaseWorldTest, WriteObjectListFramesEachObject) {
    CMapObjectManager manager;
    manager.Create();
    CBaseObject* tree = manager.NewInstant(CMapObjectManager::kTree, 42);
    tree->SetSavedWord(9);
    CMemoryStream stream;
    WriteObjectList({tree}, stream);
    stream.Seek(0);
    // A 1 announces an object; its key, its kind and its saved word follow as 32-bit values.
    EXPECT_EQ(stream.ReadUInt8(), 1);
    EXPECT_EQ(stream.ReadInt32(), 42);
    EXPECT_EQ(stream.ReadInt32(), CMapObjectManager::kTree);
    EXPECT_EQ(stream.ReadInt32(), 9);
    // The object's own saved form follows its header.
    CMemoryStream own;
    // Saving the object separately gives the length of its part, which can then be skipped without
    // knowing its layout.
    tree->Save(own);
    stream.Seek(stream.GetPosition() + own.GetSize());
    EXPECT_EQ(stream.ReadUInt8(), 0);
    // The 14 bytes are 1 for the marker, 3 * 4 for the header values and 1 for the closing 0.
    EXPECT_EQ(stream.GetSize(), 14u + own.GetSize());
}

// The rule file is found under whatever folder the program was started in: one
// whose name holds a backslash, and one whose path is longer than 1024 characters.
TEST(CurrentFolderTest, RuleFileIsFoundUnderAnyWorkFolder) {
    CTempDir dir;
    std::filesystem::path deep = dir / "deep";
    while (deep.string().size() <= 1100) deep /= std::string(100, 'd');
    struct Case {
        const char* what;
        std::filesystem::path folder;
    } cases[] = {
        {"backslash in the name", dir / "work\\folder"},
        {"backslashes in two names", dir / "a\\b" / "c\\"},
        {"longer than 1024 characters", deep},
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    // Each round writes a different amount, so a default or a value left from an earlier folder
    // would not match.
    float money = 0.3f;
    for (const Case& c : cases) {
        CRegWriter rules;
        rules.Section("LMP").Float("Lost Money", money);
        rules.WriteTo(c.folder / "config" / "ai.reg");
        // GetCurrentFolder takes the folder of the process, so the change has to come before it.
        std::filesystem::current_path(c.folder);
        CDebugCapture capture;
        GetCurrentFolder();
        const std::string current = GetPathSet().currentFolder;
        CGameRules loaded;
        // The path mixes two uses of the backslash: in the folder's name it is an ordinary
        // character, while before ai.reg it separates folders.
        const bool found = loaded.Load(current + "config\\ai.reg");
        // Restored before the checks and before dir goes out of scope, so the process is not left
        // standing in a temporary folder.
        std::filesystem::current_path(previous);

        // The canonical form is needed for the comparison because the temporary folder may be
        // reached through a symbolic link.
        EXPECT_EQ(current, std::filesystem::canonical(c.folder).string() + "\\") << c.what;
        EXPECT_TRUE(found) << c.what << ": " << capture.Text();
        EXPECT_EQ(loaded.GetLostMoney(), money) << c.what;
        EXPECT_EQ(capture.Text(), "") << c.what;
        money += 0.1f;
    }
}

} // namespace
