/*
 * Runs party files through a real temporary folder: CSavedParty writes and reads one file, and
 * CSavedPartyList reads the folder into entries and writes them back. Character builds the party
 * most tests start from, and Files gives the folder's contents for exact comparison, so a stray or
 * missing file fails a test as surely as a wrong return value. Refusals are checked through
 * CDebugCapture, which must exist before the call whose message is wanted. A file name and a
 * folder travel separately: the name sits in the party, the folder is passed in or set on the
 * list.
 */
#include "game/SavedParty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/Stream.h"
#include "game/GameFixture.h"
#include "game/SaveChunkFile.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

class SavedPartyTest : public CGameFixture {
protected:
    // The folder string carries its own trailing separator, because a file name is expected to
    // follow it directly.
    std::string Folder() const { return m_dir.Path().string() + "\\"; }
    // Directories count as names too, which the tests with "inner" and a folder called "3.mp"
    // depend on. The set sorts the names, so the order in which the directory is walked has no
    // effect.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // A character: one hero with a weapon, a spell and a stack of 3.
    static CSavedParty Character(const std::string& fileName, const std::string& heroName, uint32_t money) {
        CSavedParty saved;
        saved.fileName = fileName;
        CParty& party = saved.party;
        CHeroRecord* hero = party.AddHero(heroName, "Human Hero", "Class");
        CItem* bow = party.GetItemManager()->CreateItemByName("bow.oak");
        // Keeps a reference of this function's own to the bow while it is handed to the hero; the
        // scroll below is held in the same way.
        CObjectRef holdBow(bow);
        hero->AddWeapon(bow);
        CItem* scroll = party.GetItemManager()->CreateItemByName("scroll");
        CObjectRef holdScroll(scroll);
        // The count is set before AddItem, so the party takes in one stack that already holds 3.
        scroll->count = 3;
        party.AddItem(scroll, true, true);
        party.money = money;
        // One variable is stored so that the refresh test can tell a dropped variable from one
        // that never existed.
        party.variables.Set("z.MPGame1", 1.0f);
        return saved;
    }

    // googletest makes a new fixture object for each test, so files left by one test do not enter
    // the exact comparisons of another.
    CTempDir m_dir;
};

} // namespace

TEST_F(SavedPartyTest, NumberedFileIsWrittenWholeAndReadsBackEqual) {
    CSavedParty saved = Character("7.mp", "Hero", 500);
    // Two heroes are fine for saving and loading a single file; it is the list that wants exactly
    // one.
    saved.party.AddHero("Second", "Human Hero", "");
    ASSERT_TRUE(saved.SaveToFile(Folder()));
    EXPECT_EQ(Files(), (std::set<std::string>{"7.mp"}));

    // LoadFromFile gets just the folder, so the name has to be in fileName before the call.
    CSavedParty loaded;
    loaded.fileName = "7.mp";
    ASSERT_TRUE(loaded.LoadFromFile(Folder()));
    EXPECT_EQ(DescribeParty(loaded.party), DescribeParty(saved.party));

    // Written again over the first: still one file, and it reads.
    saved.party.money = 501;
    ASSERT_TRUE(saved.SaveToFile(Folder()));
    EXPECT_EQ(Files(), (std::set<std::string>{"7.mp"}));
    // The object still holds the first party here, so reading 501 rather than 500 shows that a
    // second load replaces what was there.
    ASSERT_TRUE(loaded.LoadFromFile(Folder()));
    EXPECT_EQ(loaded.party.money, 501u);
}

// A proper name is digits followed by ".mp". These four break that with a leading letter, no
// extension, a letter after the digit and no digits at all. SaveToFile still reports success for
// them, but its effect is to remove the file of that name.
TEST_F(SavedPartyTest, WronglyNamedEntriesArePurgedNotWritten) {
    for (const char* name : {"a7.mp", "12", "7x.mp", ".mp"}) {
        // The file is there beforehand, so an empty folder afterwards proves a removal and not
        // merely a skipped write.
        WriteFileBytes(m_dir / name, "old");
        CSavedParty saved = Character(name, "Hero", 1);
        CDebugCapture capture;
        EXPECT_TRUE(saved.SaveToFile(Folder())) << name;
        EXPECT_TRUE(Files().empty()) << name;
    }
}

// Unlike a wrong but bare name, a name that is empty, is ".." or contains separators makes both
// saving and loading return false. The party folder is a subfolder here, so that a file written
// one level up would land in the temporary folder and show in Files.
TEST_F(SavedPartyTest, NamesThatLeadOutOfTheFolderAreRefused) {
    std::filesystem::create_directory(m_dir / "inner");
    const std::string inner = (m_dir / "inner").string() + "\\";
    for (const char* name : {"1.mp\\..\\..\\2.mp", "1./../3.mp", "", ".."}) {
        CSavedParty saved = Character(name, "Hero", 1);
        CDebugCapture capture;
        EXPECT_FALSE(saved.SaveToFile(inner)) << name;
        EXPECT_FALSE(saved.LoadFromFile(inner)) << name;
        EXPECT_TRUE(capture.Saw("not a bare file name")) << capture.Text();
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"inner"}));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "inner"));
}

TEST_F(SavedPartyTest, DamagedOrShortFilesAreRefusedWithTheirName) {
    ASSERT_TRUE(Character("1.mp", "Hero", 5).SaveToFile(Folder()));
    // These intact bytes are kept for the second half of the test, where one of them is changed.
    std::string bytes = ReadFileBytes(m_dir / "1.mp");
    CDebugCapture capture;
    // A party record cut short inside a well-formed container.
    CMemoryStream payload;
    payload.SetVersion(SaveChunk::kNewestVersion);
    Character("2.mp", "Hero", 5).party.Write(payload, true);
    // The three bytes go before the container is written around the payload, so the container
    // matches its shortened content and the refusal has to come from reading the party itself.
    payload.SetSize(payload.GetSize() - 3);
    ASSERT_TRUE(WriteSaveChunkFileToPath((m_dir / "2.mp").string(), SaveChunk::kPartyFileSignature, payload));
    CSavedParty loaded;
    loaded.fileName = "2.mp";
    EXPECT_FALSE(loaded.LoadFromFile(Folder()));
    EXPECT_TRUE(capture.Saw("2.mp\" refused")) << capture.Text();
    // An exclusive or with a nonzero value always changes the byte, and the file keeps its length,
    // so the refusal cannot rest on the size.
    bytes[bytes.size() / 2] ^= 0x55;
    WriteFileBytes(m_dir / "1.mp", bytes);
    loaded.fileName = "1.mp";
    EXPECT_FALSE(loaded.LoadFromFile(Folder()));
    EXPECT_TRUE(capture.Saw("1.mp\" refused")) << capture.Text();
}

// Of the five files, "3.mp" drops out for its two heroes, "5.mp" for its signature and "notes.txt"
// for its name. "20.mp" is written before "10.mp", so the expected order does not follow from the
// order of writing.
TEST_F(SavedPartyTest, RefreshKeepsOneHeroFilesInNameOrderWithoutVariables) {
    CSavedParty two = Character("3.mp", "Hero", 3);
    two.party.AddHero("Other", "Human Hero", "");
    ASSERT_TRUE(two.SaveToFile(Folder()));
    ASSERT_TRUE(Character("20.mp", "Twenty", 20).SaveToFile(Folder()));
    ASSERT_TRUE(Character("10.mp", "Ten", 10).SaveToFile(Folder()));
    // A zone save renamed as a party file: another signature.
    CMemoryStream zone;
    ASSERT_TRUE(WriteSaveChunkFileToPath((m_dir / "5.mp").string(), SaveChunk::kZoneSaveSignature, zone));
    WriteFileBytes(m_dir / "notes.txt", "not a party");

    CSavedPartyList list;
    list.folder = Folder();
    CDebugCapture capture;
    list.Refresh();
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].fileName, "10.mp");
    EXPECT_EQ(list.entries[1].fileName, "20.mp");
    EXPECT_EQ(list.entries[0].party.money, 10u);
    EXPECT_EQ(list.entries[1].party.GetHero(0).heroName, "Twenty");
    // Character stored one variable in each file, so a count of 0 means that Refresh drops them
    // from its entries.
    for (const CSavedParty& entry : list.entries) EXPECT_EQ(entry.party.variables.GetCount(), 0u);
    EXPECT_TRUE(capture.Saw("5.mp\" refused")) << capture.Text();

    list.SelectEntry(list.entries[1]);
    EXPECT_EQ(list.current.fileName, "20.mp");
    EXPECT_EQ(DescribeParty(list.current.party), DescribeParty(list.entries[1].party));
    // Equal descriptions with different item pointers show that selecting an entry copies its
    // items; changing the current party leaves the listed one alone.
    EXPECT_NE(list.current.party.GetItem(0), list.entries[1].party.GetItem(0));
}

TEST_F(SavedPartyTest, SaveAllLeavesExactlyTheEntries) {
    // This file holds one hero and is in no entry of the list below, so SaveAll has to delete it,
    // whereas the text file is not a party file and stays.
    ASSERT_TRUE(Character("4.mp", "Gone", 4).SaveToFile(Folder()));
    WriteFileBytes(m_dir / "readme.txt", "kept: not a party file");
    CSavedPartyList list;
    list.folder = Folder();
    list.entries.push_back(Character("1.mp", "One", 1));
    list.entries.push_back(Character("2.mp", "Two", 2));
    ASSERT_TRUE(list.SaveAll());
    EXPECT_EQ(Files(), (std::set<std::string>{"1.mp", "2.mp", "readme.txt"}));

    CSavedPartyList reread;
    reread.folder = Folder();
    reread.Refresh();
    ASSERT_EQ(reread.entries.size(), 2u);
    EXPECT_EQ(reread.entries[1].party.GetHero(0).heroName, "Two");

    // An entry that cannot be written (a folder holds its name): nothing is deleted.
    std::filesystem::create_directory(m_dir / "3.mp");
    // With the entries cleared, "1.mp" and "2.mp" are no longer wanted and would go after a
    // successful save. That they remain shows that a failed write stops the deleting.
    list.entries.clear();
    list.entries.push_back(Character("3.mp", "Three", 3));
    CDebugCapture capture;
    EXPECT_FALSE(list.SaveAll());
    EXPECT_TRUE(capture.Saw("3.mp\"")) << capture.Text();
    EXPECT_EQ(Files(), (std::set<std::string>{"1.mp", "2.mp", "3.mp", "readme.txt"}));

    // A folder that does not exist yet is made.
    CSavedPartyList fresh;
    fresh.folder = (m_dir / "mp").string() + "\\";
    fresh.entries.push_back(Character("9.mp", "Nine", 9));
    ASSERT_TRUE(fresh.SaveAll());
    EXPECT_TRUE(std::filesystem::exists(m_dir / "mp" / "9.mp"));
}

// A file that cannot be listed may still be a player's character: it is told with its
// name and reason, and writing the list back leaves it on disk.
TEST_F(SavedPartyTest, AFileThatCannotBeListedIsToldAndKept) {
    // A party without heroes can be saved and is a sound file; what keeps it out of the list is
    // the count of 0.
    CSavedParty empty;
    empty.fileName = "1.mp";
    ASSERT_TRUE(empty.SaveToFile(Folder()));
    CSavedParty two = Character("2.mp", "Hero", 2);
    two.party.AddHero("Other", "Human Hero", "");
    ASSERT_TRUE(two.SaveToFile(Folder()));
    ASSERT_TRUE(Character("3.mp", "Three", 3).SaveToFile(Folder()));
    std::string damaged = ReadFileBytes(m_dir / "3.mp");
    damaged[damaged.size() / 2] ^= 0x55;
    WriteFileBytes(m_dir / "3.mp", damaged);
    ASSERT_TRUE(Character("4.mp", "Four", 4).SaveToFile(Folder()));
    const std::set<std::string> all{"1.mp", "2.mp", "3.mp", "4.mp"};

    CSavedPartyList list;
    list.folder = Folder();
    CDebugCapture capture;
    list.Refresh();
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].fileName, "4.mp");
    // The damaged "3.mp" yields two messages, one from the refused load and one from the list that
    // leaves it out.
    for (const char* told :
         {"1.mp\" not listed: its party holds 0 heroes", "2.mp\" not listed: its party holds 2 heroes",
          "3.mp\" refused", "3.mp\" not listed"})
        EXPECT_TRUE(capture.Saw(told)) << told << "\n" << capture.Text();

    ASSERT_TRUE(list.SaveAll());
    EXPECT_EQ(Files(), all) << "written back, the unlisted files stay";
    // A new character beside them; the listed one the player deleted goes.
    list.entries[0] = Character("5.mp", "Five", 5);
    ASSERT_TRUE(list.SaveAll());
    EXPECT_EQ(Files(), (std::set<std::string>{"1.mp", "2.mp", "3.mp", "5.mp"}));
    // Comparing the bytes shows that the damaged file was not rewritten either, which its name
    // alone would not tell.
    EXPECT_EQ(ReadFileBytes(m_dir / "3.mp"), damaged);
}

// Messages name party files and folders with the file system's separators, whatever
// separators the game's folder was put together with.
TEST_F(SavedPartyTest, MessagesNameFilesWithTheFileSystemsSeparators) {
    // The same folder in two spellings: the tests pass the one with backslashes and expect the one
    // with slashes in the messages.
    const std::string native = m_dir.Path().string() + "/sub/";
    const std::string folder = m_dir.Path().string() + "\\sub\\";
    std::filesystem::create_directories(m_dir / "sub");
    CMemoryStream cut;
    cut.SetVersion(SaveChunk::kNewestVersion);
    Character("2.mp", "Hero", 5).party.Write(cut, true);
    cut.SetSize(cut.GetSize() - 3);
    ASSERT_TRUE(
        WriteSaveChunkFileToPath((m_dir / "sub" / "2.mp").string(), SaveChunk::kPartyFileSignature, cut));
    // A plain file in the place of a parent folder makes it impossible to create "blocked/sub",
    // which the last case needs.
    WriteFileBytes(m_dir / "blocked", "a file where a folder should be");

    // Each case pairs a call that must fail or leave something out with the text it has to report.
    struct SCase {
        std::function<void()> act;
        std::string told;
    };
    const SCase cases[] = {
        {[&] {
             CSavedParty loaded;
             loaded.fileName = "2.mp";
             (void)loaded.LoadFromFile(folder); // what is told is checked
         },
         "Party file \"" + native + "2.mp\" refused"},
        {[&] {
             CSavedPartyList list;
             list.folder = folder;
             list.Refresh();
         },
         "Character file \"" + native + "2.mp\" not listed"},
        {[&] {
             CSavedParty named = Character("..", "Hero", 1);
             (void)named.SaveToFile(folder); // what is told is checked
         },
         "in \"" + native + "\" refused"},
        {[&] {
             CSavedPartyList list;
             list.folder = m_dir.Path().string() + "\\blocked\\sub\\";
             (void)list.SaveAll(); // what is told is checked
         },
         "Can't create the party folder \"" + m_dir.Path().string() + "/blocked/sub/\""},
    };
    for (const SCase& c : cases) {
        // A capture per case keeps the message of an earlier case from satisfying a later one.
        CDebugCapture capture;
        c.act();
        EXPECT_TRUE(capture.Saw(c.told)) << c.told << "\n" << capture.Text();
        // Looks at the whole captured text, so a second message with a backslash fails the case
        // even when the expected one is present.
        EXPECT_EQ(capture.Text().find('\\'), std::string::npos) << capture.Text();
    }
}
