// The network character screen over a temporary work path: the saved characters it
// lists, the file a new one goes to, the checks before its skills, titles, deleting,
// what a save of all leaves alone, the order of the faces, the turning model and the
// database it leaves behind.
#include "ui/MPCharacterScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "game/SavedParty.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/TLPipeline.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"
#include "support/UnitDatabases.h"
#include "ui/CampHeroes.h"
#include "ui/CampScreen.h"
#include "ui/ConnectScreen.h"
#include "ui/Interface3D.h"
#include "ui/MessageBox.h"
#include "ui/ScrollBar.h"
#include "ui/TextEdit.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace fs = std::filesystem;

namespace {

// Drives the network character screen through the interface manager as a player would, with mouse
// clicks at fixed screen points and key presses, then checks the screen's getters against the
// files on disk. The fixture writes two database archives, and the character types go into the
// network one alone, so the loaded database shows which rules are in force. Tests put saved
// characters into the "mp" folder before the screen opens, because the screen lists what it finds
// there. The unit, item and spell databases and the saved party list are global to the process, so
// the teardown closes the screens first and then empties the list.
constexpr int32_t kMpEnter = 13, kMpEscape = 27, kMpBack = 8;

// Screen points of the list mode's buttons, menu lines and rows.
constexpr int32_t kPlayX = 200, kPlayY = 550, kLeaveX = 600, kLeaveY = 550;
// One x serves both columns, since the menu lines and the character rows both cover 245; only y
// decides what a click hits.
constexpr int32_t kMenuX = 245;
// Lines count from 0 and lie 24 apart: 0 (y 124) makes a new character, 1 (148) edits the title, 2
// (172) deletes and 3 (196) redresses.
int32_t MenuY(int32_t line) {
    return 124 + 24 * line;
}
// Gives the middle of a row. Row 0 is drawn from 250 to 274, so its middle is 262, and row 1 is
// hit at 286.
int32_t RowY(int32_t row) {
    return 262 + 24 * row;
}

// The unit types a character can be made of: three men and three women (given out of
// order), each a copy of the sample hero; some speak as voices. The men stand on the
// sample hero's body; the women's body has no figures in the harness, so it is of no
// human kind there and no model is made for them.
struct SCharacterType {
    const char* name;
    bool male;
    // Becomes the hero template's listedFlag, which decides whether the type turns up in the voice
    // lists; the lists of faces take the type either way.
    bool voice;
};
constexpr SCharacterType kCharacterTypes[] = {
    {"Cole", true, true},  {"Ader", true, false}, {"Bran", true, true},
    {"Elva", false, true}, {"Dana", false, true}, {"Fern", false, false},
};

// Runs on the database that is written to the network archive. It needs the sample's "hero" model
// and "Hero" prototype and template to be there already, as everything added is a copy of them
// with a few fields changed.
void AddCharacterTypes(CUnitDatabase& units) {
    const CUnitModelRecord* hero = units.FindModel("hero");
    const CUnitPrototype* heroPrototype = units.FindPrototype("Hero");
    const CHeroTemplate* heroKit = units.FindHeroTemplate("Hero");
    ASSERT_TRUE(hero && heroPrototype && heroKit);
    // The sample records are copied by value before the first Add call, so nothing further down
    // reads through the found pointers while the database grows.
    CUnitModelRecord male = *hero, female = *hero;
    // The male model keeps the name "hero", which is why the sample's own "Hero" and "Human Hero"
    // are expected among the men beside the three types added here.
    male.figureName = "unhuma";
    female.name = "female body";
    female.unitKind = 52;
    female.figureName = "UnHuFe"; // compared without regard to case
    const CUnitPrototype prototype = *heroPrototype;
    const CHeroTemplate kit = *heroKit;
    units.AddModel(male);
    units.AddModel(female);
    for (const SCharacterType& type : kCharacterTypes) {
        CUnitPrototype made = prototype;
        made.name = type.name;
        made.modelName = type.male ? "hero" : "female body";
        units.AddPrototype(made);
        CHeroTemplate typeKit = kit;
        typeKit.name = type.name;
        typeKit.listedFlag = type.voice ? 1 : 0;
        units.AddHeroTemplate(typeKit);
    }
    // Comes after the last Add call, so that the indices are worked out with the new models,
    // prototypes and templates in place.
    units.ResolveIndices();
}

class MPCharacterScreenTest : public ::testing::Test {
protected:
    // Both archives have to exist in the work folder before a database is selected. The last call
    // selects the single-player one, so each test starts from those rules and the switch to
    // "databaseLMP.res" is the screen's own doing.
    void SetUp() override {
        FillSampleUnits(GetUnitDatabase());
        AddSampleCampaignHero(GetUnitDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleSpells(GetSpellDatabase());
        GetSettings().showTutorial = 0;
        // The network database alone holds the character types.
        WriteSampleDatabaseArchive(harness.WorkFolder() / "database.res");
        WriteSampleDatabaseArchive(harness.WorkFolder() / "databaseLMP.res", AddCharacterTypes);
        // The screen builds its voice labels from these two texts and a number, which gives "Man
        // 1" or "Woman 2" in the voice test.
        ASSERT_TRUE(harness.AddTexts(
            "mptexts.res", {{"string lmp_male_voice", "Man"}, {"string lmp_female_voice", "Woman"}}));
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        Flow().SelectDatabase(false);
    }
    // The order matters: the screens are closed and a frame is run while the databases and the
    // saved party list are still filled, and those are emptied afterwards.
    void TearDown() override {
        harness.Manager().ResetInputState();
        harness.Manager().CloseAllScreens();
        harness.Frame();
        Flow().SelectDatabase(false);
        // The list is the process's: nothing of this test's folder stays in it.
        CSavedPartyList& list = GetSavedPartyList();
        list.entries.clear();
        list.folder.clear();
        list.current.party.Clear(true);
        list.current.fileName.clear();
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }

    CGameFlow& Flow() { return harness.Flow(); }
    fs::path Folder() { return harness.WorkFolder() / "mp"; }
    // Names the same folder as Folder(), but as the game's string with a closing backslash, which
    // is the form SaveToFile and LoadFromFile are given here.
    std::string FolderPath() { return Flow().GetWorkPath() + "mp\\"; }

    // A saved character of the sample hero under that display name.
    void WriteCharacter(const std::string& fileName, const std::string& displayName) {
        // Does nothing when the folder exists, so several characters can be written in a row. The
        // file itself is made by CSavedParty, the class the list holds its current character in.
        fs::create_directories(Folder());
        CSavedParty saved;
        saved.party.Create();
        saved.party.AddHero("Hero", "Hero", displayName);
        saved.fileName = fileName;
        ASSERT_TRUE(saved.SaveToFile(FolderPath())) << fileName;
    }
    void WriteOtherFile(const std::string& fileName) {
        fs::create_directories(Folder());
        WriteFileBytes(Folder() / fileName, "not a party");
    }
    // Reads the file into a fresh CSavedParty, so the answer comes from the disk and not from what
    // the screen holds in memory. A file that does not load, or holds no hero, gives a marker text
    // that fails the comparison visibly.
    std::string DisplayNameOnDisk(const std::string& fileName) {
        CSavedParty saved;
        saved.fileName = fileName;
        if (!saved.LoadFromFile(FolderPath()) || saved.party.GetHeroCount() == 0) return "<unreadable>";
        return saved.party.GetHero(0).unitName;
    }

    // Pushes the screen and runs one frame before looking at it. The result is null when another
    // screen is on top, and EXPECT does not stop the test, so callers assert on the pointer before
    // using it.
    CMPCharacterScreen* Open() {
        harness.Manager().PushScreen(std::make_unique<CMPCharacterScreen>(&harness.Manager()), true, true);
        harness.Frame();
        auto* screen = dynamic_cast<CMPCharacterScreen*>(harness.Manager().GetTopScreen());
        EXPECT_NE(screen, nullptr);
        return screen;
    }
    // The move comes first, so that the manager knows the pointer's place before the press; the
    // button is held in the flags of the press and gone in those of the release.
    void Click(int32_t x, int32_t y) {
        harness.Manager().OnMouseMove(0, x, y);
        harness.Manager().OnLButtonDown(1, x, y);
        harness.Manager().OnLButtonUp(0, x, y);
    }
    void Key(int32_t key) { harness.Manager().OnKeyDown(key, 1, 0); }
    void Type(const std::string& text) {
        // The cast goes through uint8_t so that a character above 127 arrives as a positive code
        // even where char is signed.
        for (char c : text) harness.Manager().OnChar(static_cast<uint8_t>(c), 1, 0);
    }
    CMessageBoxScreen* TopBox() { return dynamic_cast<CMessageBoxScreen*>(harness.Manager().GetTopScreen()); }
    // "new", a name typed, "next" and "accept": the character is made.
    void MakeCharacter(CMPCharacterScreen& screen, const std::string& name) {
        Click(kMenuX, MenuY(0));
        ASSERT_EQ(screen.GetMode(), CMPCharacterScreen::kAppearanceMode);
        Type(name);
        Key(kMpEnter);
        ASSERT_EQ(screen.GetMode(), CMPCharacterScreen::kSkillsMode);
        Key(kMpEnter);
        ASSERT_EQ(screen.GetMode(), CMPCharacterScreen::kListMode);
    }

    CInterfaceHarness harness;
};

TEST_F(MPCharacterScreenTest, NoSavedCharacterListsNothingAndPlayAsksForOne) {
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->GetListTexts().empty());
    EXPECT_EQ(screen->GetSelected(), -1);
    EXPECT_EQ(Flow().GetLoadedDatabase(), "databaseLMP.res") << "the network rules while the screen is up";

    Click(kPlayX, kPlayY);
    CMessageBoxScreen* box = TopBox();
    ASSERT_NE(box, nullptr) << "play without a character";
    EXPECT_EQ(box->GetTitle(), "lmp_no_pers");
    Key(kMpEnter);
    // The box is gone from the top of the stack after this frame, which is why the check for the
    // character screen follows it.
    harness.Frame();
    EXPECT_EQ(harness.Manager().GetTopScreen(), screen);
    EXPECT_EQ(screen->GetMode(), CMPCharacterScreen::kListMode);
}

TEST_F(MPCharacterScreenTest, ANewCharacterTakesOneMoreThanTheHighestNumberOfTheFolder) {
    struct SCase {
        std::vector<std::string> parties;
        std::vector<std::string> others;
        const char* expected;
    };
    // A number counts only from a name that ends in ".mp". With "12.mp", "40.txt" and "99.mp.old"
    // the highest is 12 and the new file is "13.mp"; "a.mp" has the ending but no number, so 3
    // stays the highest and "4.mp" follows. An empty folder starts at 1.
    const SCase cases[] = {
        {{"1.mp", "2.mp", "7.mp"}, {}, "8.mp"},
        {{"3.mp"}, {"a.mp"}, "4.mp"},
        {{}, {}, "1.mp"},
        {{"12.mp"}, {"40.txt", "99.mp.old"}, "13.mp"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.expected);
        // The cases share one folder, and a file left by the case before would raise the highest
        // number: the "8.mp" of the first case would turn the expected "4.mp" of the second into
        // "9.mp".
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        for (const std::string& file : c.parties)
            WriteCharacter(file, "Old " + file.substr(0, file.find('.')));
        for (const std::string& file : c.others) WriteOtherFile(file);

        CMPCharacterScreen* screen = Open();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->GetListTexts().size(), c.parties.size());
        MakeCharacter(*screen, "Arn");
        EXPECT_TRUE(fs::exists(Folder() / c.expected));
        EXPECT_EQ(DisplayNameOnDisk(c.expected), "Arn");
        ASSERT_EQ(screen->GetSelected(), static_cast<int32_t>(c.parties.size())) << "the new one is selected";
        // The new character is appended and not sorted in: "Arn" would come before "Old 1" by
        // name, yet it stands last. With three characters listed its index is 3.
        EXPECT_EQ(screen->GetListTexts().back(), "Arn");
        CParty* party = Flow().GetPlayerParty();
        ASSERT_TRUE(party && party->GetHeroCount() == 1);
        EXPECT_EQ(party->GetHero(0).unitName, "Arn") << "the player's party holds the character on show";
        // Closes the screen, so the next case opens a new one that reads the refilled folder.
        Key(kMpEscape);
        harness.Frame();
    }
}

TEST_F(MPCharacterScreenTest, NextNeedsAttributesOfSeventyFiveAndAName) {
    struct SCase {
        std::array<float, 3> attributes;
        const char* name;
        bool accepted;
    };
    // The sum must be exactly 75 and may be spread unevenly: 35 + 25 + 15 passes, while 30 + 25 +
    // 25 = 80 and 20 + 25 + 25 = 70 are both refused. The last case has the right sum and fails on
    // the empty name alone.
    const SCase cases[] = {
        {{25, 25, 25}, "Arn", true},  {{35, 25, 15}, "Bo", true}, {{30, 25, 25}, "Arn", false},
        {{20, 25, 25}, "Arn", false}, {{25, 25, 25}, "", false},
    };
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.attributes[0]));
        Click(kMenuX, MenuY(0));
        ASSERT_EQ(screen->GetMode(), CMPCharacterScreen::kAppearanceMode);
        CHeroRecord* hero = screen->GetSelectedHero();
        ASSERT_NE(hero, nullptr);
        // Writes the values straight into the hero's record, past the screen's controls, and sets
        // both numbers of each attribute alike, so the outcome does not depend on which of the two
        // the check reads.
        for (size_t i = 0; i < 3; ++i) hero->stats.attributes[i] = {c.attributes[i], c.attributes[i]};
        Type(c.name);
        EXPECT_EQ(screen->IsNextEnabled(), c.accepted);
        Key(kMpEnter);
        EXPECT_EQ(screen->GetMode(),
                  c.accepted ? CMPCharacterScreen::kSkillsMode : CMPCharacterScreen::kAppearanceMode);
        if (c.accepted) {
            EXPECT_EQ(screen->GetSelectedHero()->unitName, c.name);
        }
        // Back to the list without making anything.
        if (screen->GetMode() == CMPCharacterScreen::kSkillsMode) Key(kMpEscape);
        // Leaves the appearance mode for the list. An accepted case needs the Esc before it as
        // well, because Esc in the skills goes back one step to the appearance.
        Key(kMpEscape);
        ASSERT_EQ(screen->GetMode(), CMPCharacterScreen::kListMode);
    }
    EXPECT_TRUE(screen->GetListTexts().empty());
    EXPECT_FALSE(fs::exists(Folder() / "1.mp"));
}

TEST_F(MPCharacterScreenTest, ATitleReplacesTheOldOneOrGoes) {
    struct SCase {
        const char* typed; // typed over the old title; empty erases it
        const char* shown;
    };
    // The cases build on each other through the same file: "Knight" becomes "Lord", "Lord" is
    // erased, and "Sage" is then given to a name without a title.
    const SCase cases[] = {{"Lord", "Arn | Lord"}, {"", "Arn"}, {"Sage", "Arn | Sage"}};
    WriteCharacter("1.mp", "Arn | Knight");
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.shown);
        Click(kMenuX, MenuY(1));
        ASSERT_TRUE(screen->IsRenaming());
        // A single Backspace removes the whole old title, and typed text replaces it instead of
        // being added to it, so the old title must be selected as a whole when the renaming
        // starts.
        if (*c.typed)
            Type(c.typed);
        else
            Key(kMpBack);
        Key(kMpEnter);
        EXPECT_FALSE(screen->IsRenaming());
        ASSERT_EQ(screen->GetListTexts().size(), 1u);
        EXPECT_EQ(screen->GetListTexts()[0], c.shown);
        EXPECT_EQ(DisplayNameOnDisk("1.mp"), c.shown) << "written at once";
    }
    // Esc leaves the name as it was.
    Click(kMenuX, MenuY(1));
    Type("Duke");
    Key(kMpEscape);
    EXPECT_FALSE(screen->IsRenaming());
    EXPECT_EQ(screen->GetMode(), CMPCharacterScreen::kListMode) << "Esc ended the renaming, not the screen";
    EXPECT_EQ(screen->GetListTexts()[0], "Arn | Sage");
    EXPECT_EQ(CMPCharacterScreen::TitleOf("Arn | Sage"), "Sage");
}

TEST_F(MPCharacterScreenTest, DeletingRemovesOnlyThatCharactersFile) {
    // The digit of the file name goes into the display name, so name order and file order agree
    // and row 1 is certain to be "2.mp".
    for (const char* file : {"1.mp", "2.mp", "3.mp"}) WriteCharacter(file, std::string("Hero ") + file[0]);
    WriteOtherFile("notes.txt");
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->GetListTexts(), (std::vector<std::string>{"Hero 1", "Hero 2", "Hero 3"}));

    Click(kMenuX, RowY(1));
    ASSERT_EQ(screen->GetSelected(), 1);
    Click(kMenuX, MenuY(2));
    CMessageBoxScreen* box = TopBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "lmp_deletepers");
    Key(kMpEnter);
    harness.Frame();

    EXPECT_EQ(harness.Manager().GetTopScreen(), screen);
    EXPECT_FALSE(fs::exists(Folder() / "2.mp"));
    for (const char* kept : {"1.mp", "3.mp", "notes.txt"}) EXPECT_TRUE(fs::exists(Folder() / kept)) << kept;
    EXPECT_EQ(screen->GetListTexts(), (std::vector<std::string>{"Hero 1", "Hero 3"}));
    // The index stays 1 while the rows move up, so the selection passes from "Hero 2" to "Hero 3".
    EXPECT_EQ(screen->GetSelected(), 1) << "the row after the deleted one";

    // The last row deleted: the selection falls back to the row before.
    Click(kMenuX, MenuY(2));
    // Accepts the second box. One row is left afterwards, so index 1 would lie past the end and
    // the selection becomes 0.
    Key(kMpEnter);
    harness.Frame();
    EXPECT_FALSE(fs::exists(Folder() / "3.mp"));
    EXPECT_EQ(screen->GetSelected(), 0);
    EXPECT_TRUE(fs::exists(Folder() / "1.mp"));
}

TEST_F(MPCharacterScreenTest, ASaveOfAllKeepsFilesThatAreNoCharacters) {
    WriteCharacter("1.mp", "Arn");
    // These names come close to a character's without being one: "1.mp.bak" has ".mp" in the
    // middle, and "mp" has the letters but no dot.
    for (const char* other : {"readme.txt", "1.mp.bak", "mp"}) WriteOtherFile(other);
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    Click(kPlayX, kPlayY);
    EXPECT_NE(dynamic_cast<CMPConnectScreen*>(harness.Manager().GetTopScreen()), nullptr)
        << "a character is selected: on to the connect screen";
    for (const char* kept : {"1.mp", "readme.txt", "1.mp.bak", "mp"})
        EXPECT_TRUE(fs::exists(Folder() / kept)) << kept;
    EXPECT_EQ(DisplayNameOnDisk("1.mp"), "Arn");
}

TEST_F(MPCharacterScreenTest, WomenRunDescendingMenAscendingAndEveryVoiceIsNumbered) {
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    // The sample's own types stand on the hero's body too; "Human Hero" is no voice.
    EXPECT_EQ(screen->GetMalePrototypes(),
              (std::vector<std::string>{"Ader", "Bran", "Cole", "Hero", "Human Hero"}));
    EXPECT_EQ(screen->GetFemalePrototypes(), (std::vector<std::string>{"Fern", "Elva", "Dana"}));
    struct SVoiceCase {
        const std::vector<CMPCharacterScreen::SVoice>* voices;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Both voice lists run in descending name order, the men's too, although the men's faces
    // ascend. Numbers start at 1 within each list and skip no one: "Ader" and "Fern" are no
    // voices, so they take up no number.
    const SVoiceCase voices[] = {
        {&screen->GetMaleVoices(), {{"Hero", "Man 1"}, {"Cole", "Man 2"}, {"Bran", "Man 3"}}},
        {&screen->GetFemaleVoices(), {{"Elva", "Woman 1"}, {"Dana", "Woman 2"}}},
    };
    for (const SVoiceCase& c : voices) {
        ASSERT_EQ(c.voices->size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ((*c.voices)[i].prototype, c.expected[i].first);
            EXPECT_EQ((*c.voices)[i].label, c.expected[i].second);
        }
    }

    // A new character starts as the first man; a woman's face brings the women's voices.
    Click(kMenuX, MenuY(0));
    ASSERT_NE(screen->GetSelectedHero(), nullptr);
    EXPECT_EQ(screen->GetSelectedHero()->prototypeName, "Ader");
    EXPECT_EQ(screen->GetSelectedHero()->basePrototypeName, "Hero") << "the first voice of the list";
    screen->SetHeroPrototype("Elva");
    EXPECT_EQ(screen->GetSelectedHero()->prototypeName, "Elva");
    // Compares addresses: GetVoices returns a reference to one of the two lists, and the face
    // chosen last decides which.
    EXPECT_EQ(&screen->GetVoices(), &screen->GetFemaleVoices());
    // Index 1 now counts in the women's list, which gives "Dana". The face stays in prototypeName
    // and the voice goes to basePrototypeName, so the two can differ.
    screen->SelectVoice(1);
    EXPECT_EQ(screen->GetSelectedHero()->basePrototypeName, "Dana");
}

// The selection bar marks one voice row, (15, 325 + 15k)-(180, 340 + 15k), not a bar of a
// character row's size that spills over the rows around it and out of the voice column;
// back in the list it is a character row's size again. Its place is read from the draws
// in its colour.
TEST_F(MPCharacterScreenTest, TheSelectionBarIsAVoiceRowAmongTheVoicesAndACharacterRowInTheList) {
    WriteCharacter("1.mp", "Arn");
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    auto* device =
        dynamic_cast<platform::CHeadlessGfxDevice3D*>(harness.Renderer().GetDevice()->GetDevice3D());
    ASSERT_NE(device, nullptr);
    harness.Manager().OnMouseMove(0, 400, 20);
    // The box around the vertices drawn in the bar's colour in one frame.
    const auto barDrawn = [&] {
        // Drops the draws recorded so far, so the box is measured from the one frame that follows.
        device->ClearRecords();
        harness.Frame();
        // The limits start inside out. If nothing is drawn in the bar's colour they stay at plus
        // and minus 1e9, which still fits an int32_t after rounding and matches none of the wanted
        // boxes, so the check fails.
        float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
        for (const platform::SGfx3DRecord& record : device->Records()) {
            if (record.call != platform::EGfx3DCall::DrawPrimitive &&
                record.call != platform::EGfx3DCall::DrawIndexedPrimitive)
                continue;
            // The recorded vertices are raw bytes; they are copied into real STLVertex objects
            // instead of being read through a cast pointer. The division drops an incomplete
            // vertex at the end.
            std::vector<STLVertex> vertices(record.vertices.size() / sizeof(STLVertex));
            std::memcpy(vertices.data(), record.vertices.data(), vertices.size() * sizeof(STLVertex));
            for (const STLVertex& v : vertices)
                if (v.diffuse == 0xC8A06800u) {
                    left = std::min(left, v.x), right = std::max(right, v.x);
                    top = std::min(top, v.y), bottom = std::max(bottom, v.y);
                }
        }
        return std::array<int32_t, 4>{
            static_cast<int32_t>(std::lround(left)), static_cast<int32_t>(std::lround(top)),
            static_cast<int32_t>(std::lround(right)), static_cast<int32_t>(std::lround(bottom))};
    };
    // Allows one unit of difference on each edge, which takes up rounding but still tells a 15
    // unit voice row from a 24 unit character row.
    const auto near = [](const std::array<int32_t, 4>& drawn, const std::array<int32_t, 4>& wanted) {
        for (size_t k = 0; k < 4; ++k)
            if (std::abs(drawn[k] - wanted[k]) > 1) return false;
        return true;
    };
    const auto show = [](const std::array<int32_t, 4>& r) {
        return "(" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ")-(" + std::to_string(r[2]) +
               ", " + std::to_string(r[3]) + ")";
    };

    std::array<int32_t, 4> drawn = barDrawn();
    EXPECT_TRUE(near(drawn, {110, 250, 370, 274})) << "the first character's row: " << show(drawn);
    Click(kMenuX, MenuY(0));
    ASSERT_EQ(screen->GetMode(), CMPCharacterScreen::kAppearanceMode);
    ASSERT_GE(screen->GetVoices().size(), 2u);
    screen->SelectVoice(1);
    drawn = barDrawn();
    EXPECT_TRUE(near(drawn, {15, 340, 180, 355})) << "the second voice's row: " << show(drawn);
    Key(kMpEscape);
    ASSERT_EQ(screen->GetMode(), CMPCharacterScreen::kListMode);
    drawn = barDrawn();
    EXPECT_TRUE(near(drawn, {110, 250, 370, 274})) << "the character's row again: " << show(drawn);
}

TEST_F(MPCharacterScreenTest, AVoiceSamplePlaysOnlyAnEntryOfTheWholeSituationWithASound) {
    struct SEntry {
        uint32_t mask;
        const char* sound;
    };
    struct SCase {
        const char* what;
        const char* set; // the acknowledgement set's name
        std::vector<SEntry> entries;
        bool plays;
    };
    // An entry fits when its mask holds all the bits of 0x2282. 0xFFFF does; 0x2280 lacks 0x0002
    // and 0x0282 lacks 0x2000, and although the two together cover the situation, neither does so
    // alone.
    const SCase cases[] = {
        {"the whole situation", "Hero", {{0x2282, "voice\\yes.wav"}}, true},
        {"more bits are fine", "Hero", {{0xFFFF, "voice\\yes.wav"}}, true},
        {"a bit missing", "Hero", {{0x2280, "voice\\yes.wav"}, {0x0282, "voice\\yes.wav"}}, false},
        {"no sound", "Hero", {{0x2282, ""}}, false},
        {"a sound that cannot start is passed over",
         "Hero",
         {{0x2282, "voice\\missing.wav"}, {0x2282, "voice\\missing.wav"}, {0x2282, "voice\\yes.wav"}},
         true},
        {"another voice's set", "Cole", {{0x2282, "voice\\yes.wav"}}, false},
    };
    static constexpr const char* kSounds[] = {"voice\\yes.wav"};
    // Puts "yes.wav" alone into the archive, so "missing.wav" is a sound that cannot start and the
    // search has to go on to a later entry.
    harness.AddToneSounds("voices.res", kSounds);
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    Click(kMenuX, MenuY(0));
    ASSERT_EQ(screen->GetMode(), CMPCharacterScreen::kAppearanceMode);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CAcksDatabase acks;
        CUnitAckSet& set = acks.m_unitSets.emplace_back();
        set.name = c.set;
        for (const SEntry& entry : c.entries) {
            CMaskedAckEntry& made = set.masked.emplace_back();
            made.situationMask = entry.mask;
            made.sound = entry.sound;
            // A full chance keeps the entry's own odds out of the result, so the mask, the sound
            // and the set's name decide.
            made.chance = 100;
        }
        // Goes through the written image because that is how the global database is filled.
        // Loading replaces the former content; otherwise the fitting entries of the first two
        // cases would still play in the third.
        ASSERT_EQ(GetAcksDatabase().LoadImage(acks.WriteImage()), 1);
        // Each selection asks for the sample again, and the four rounds must agree, so a result
        // that varied from one request to the next would show up.
        for (int32_t round = 0; round < 4; ++round) {
            screen->SelectVoice(0); // "Hero", the first man's voice
            EXPECT_EQ(screen->GetSampleId() >= 0, c.plays);
        }
    }
    GetAcksDatabase().Clear();
}

TEST_F(MPCharacterScreenTest, HalfASecondOnATurningArrowTurnsOneRadian) {
    struct SCase {
        int32_t x, y; // the arrow in the list mode
        float angle;
    };
    const SCase cases[] = {{470, 485, 1.0f}, {640, 485, -1.0f}};
    WriteCharacter("1.mp", "Arn");
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.x);
        // Selecting a character sets the angle back to 0, even the one already selected; without
        // it the second arrow would start from the 1 radian of the first.
        screen->SelectCharacter(0);
        ASSERT_FLOAT_EQ(screen->GetTurnAngle(), 0.0f);
        harness.Manager().OnMouseMove(0, c.x, c.y);
        harness.Manager().OnLButtonDown(1, c.x, c.y);
        EXPECT_NE(screen->GetTurnDirection(), CMPCharacterScreen::kNotTurning);
        // The time is passed in directly, so no clock is involved. Two steps of 0.25 s give 1
        // radian, a speed of 2 radians a second, positive for the left arrow and negative for the
        // right.
        screen->AdvanceTurn(0.25f);
        screen->AdvanceTurn(0.25f);
        EXPECT_NEAR(screen->GetTurnAngle(), c.angle, 1e-5f);
        harness.Manager().OnLButtonUp(0, c.x, c.y);
        EXPECT_EQ(screen->GetTurnDirection(), CMPCharacterScreen::kNotTurning);
        screen->AdvanceTurn(0.5f);
        EXPECT_NEAR(screen->GetTurnAngle(), c.angle, 1e-5f) << "released: no more turning";
    }
}

TEST_F(MPCharacterScreenTest, ElevenCharactersScrollByOne) {
    for (int32_t i = 1; i <= 11; ++i) WriteCharacter(std::to_string(i) + ".mp", "Hero " + std::to_string(i));
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->GetListScrollBar(), nullptr);
    // Eleven characters in ten visible rows leave one position to scroll to, and GetListTexts
    // returns the visible rows only.
    EXPECT_EQ(screen->GetListScrollBar()->GetRange(), 1);
    EXPECT_EQ(screen->GetListTexts().size(), 10u);
    Key(34); // Page Down: to the last one, which scrolls into view
    EXPECT_EQ(screen->GetSelected(), 10);
    EXPECT_EQ(screen->GetFirstRow(), 1);
    // Name order compares text, not numbers: "Hero 1", "Hero 10", "Hero 11", "Hero 2" and so on to
    // "Hero 9". Index 10 is therefore "Hero 9", and with row 1 on top it is the last one shown.
    EXPECT_EQ(screen->GetListTexts().back(), "Hero 9") << "the list is in name order";
}

// Redressing opens the camp over the list; leaving the camp comes back to the list, not
// to an empty interface, and the character's file keeps what was put on in the camp.
TEST_F(MPCharacterScreenTest, RedressingComesBackToTheListAndTheFileKeepsTheNewEquipment) {
    fs::create_directories(Folder());
    CMPCharacterScreen* screen = Open();
    ASSERT_NE(screen, nullptr);
    MakeCharacter(*screen, "Arn");
    Click(kMenuX, MenuY(3));
    harness.Frame();
    auto* camp = dynamic_cast<CCampScreen*>(harness.Manager().GetTopScreen());
    ASSERT_NE(camp, nullptr) << "redress opens the camp";
    CParty* party = Flow().GetPlayerParty();
    ASSERT_TRUE(party && party->GetHeroCount() == 1);
    // The item is made by the manager of the player's own party, which holds the character just
    // made, and it lies in the party's stock until the camp puts it on the hero.
    CItem* helmet = party->AddItem(party->GetItemManager()->CreateItemByName("helmet.iron"), true, false);
    ASSERT_NE(helmet, nullptr);
    camp->DropItem(helmet, CCampHeroes::kOnHero);
    // Compares with IsEqual against a newly made helmet and not by pointer, so the same test works
    // for the party loaded from the file, whose items are different objects.
    const auto wearsHelmet = [&](CParty& holder) {
        const CItem* probe = party->GetItemManager()->CreateItemByName("helmet.iron");
        bool found = false;
        for (const auto& worn : holder.GetHero(0).Armor())
            found = found || (probe && worn && worn->IsEqual(*probe));
        return found;
    };
    ASSERT_TRUE(wearsHelmet(*party)) << "the camp put the helmet on";

    Key(kMpEscape);
    harness.Frame();
    EXPECT_FALSE(harness.Manager().IsCloseAllRequested()) << "leaving the camp emptied the interface";
    EXPECT_EQ(harness.Manager().GetTopScreen(), screen) << "back on the list";
    EXPECT_EQ(screen->GetMode(), CMPCharacterScreen::kListMode);
    EXPECT_EQ(screen->GetListTexts(), std::vector<std::string>{"Arn"});

    // Loads the file anew; "1.mp" is the name because the folder was empty when the character was
    // made.
    CSavedParty saved;
    saved.fileName = "1.mp";
    ASSERT_TRUE(saved.LoadFromFile(FolderPath()));
    ASSERT_EQ(saved.party.GetHeroCount(), 1u);
    EXPECT_TRUE(wearsHelmet(saved.party)) << "the file keeps the redressed character";
}

// However the screen is left, the single-player rules come back and no character is
// current any more: a single-player game started next has none to write over.
TEST_F(MPCharacterScreenTest, LeavingAlwaysSelectsTheSinglePlayerDatabaseAndNoCharacter) {
    WriteCharacter("1.mp", "Arn");
    CSavedPartyList& list = GetSavedPartyList();
    struct SCase {
        const char* how;
        std::vector<int32_t> keys;
        bool click;
    };
    const SCase cases[] = {
        {"Esc", {kMpEscape}, false},
        {"the leave button", {}, true},
        {"Esc from the appearance, then Esc", {kMpEscape, kMpEscape}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.how);
        CMPCharacterScreen* screen = Open();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(Flow().GetLoadedDatabase(), "databaseLMP.res");
        ASSERT_NE(GetUnitDatabase().FindPrototype("Ader"), nullptr);
        ASSERT_EQ(list.current.fileName, "1.mp") << "the listed character is current";
        // Only the case with two Esc keys goes into the appearance first: its first Esc returns to
        // the list and the second leaves the screen.
        if (c.keys.size() > 1) Click(kMenuX, MenuY(0));
        for (int32_t key : c.keys) Key(key);
        if (c.click) Click(kLeaveX, kLeaveY);
        harness.Frame();
        // The pointer is compared as an address and not followed, since the closed screen may no
        // longer exist after the frame.
        EXPECT_NE(harness.Manager().GetTopScreen(), screen) << "closed";
        EXPECT_EQ(Flow().GetLoadedDatabase(), "database.res");
        // "Ader" is in the network archive alone, so its absence shows that the units themselves
        // were reloaded and not just the database's name.
        EXPECT_EQ(GetUnitDatabase().FindPrototype("Ader"), nullptr);
        EXPECT_TRUE(list.current.fileName.empty());
        EXPECT_EQ(list.current.party.GetHeroCount(), 0u);
        EXPECT_EQ(DisplayNameOnDisk("1.mp"), "Arn") << "the character stays";
    }
}

} // namespace
