/*
 * Drives the save and load screen, the save and load by name, and the slot records against real
 * folders in a temporary work folder. A test prepares slot folders, pushes a screen, sends it key
 * and mouse events, and then looks at the screen's list, the files on disk, the pending action of
 * the game flow, or the log of the base screen below. Screen changes take effect in ui.Update(),
 * so a test calls it, directly or through Top, before looking at the screen stack. A load is only
 * requested by the screen; RunPendingAction carries it out. The disk space query is shared by the
 * process and is reset after each test.
 */
#include "ui/SaveLoadScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "audio/SoundManager.h"
#include "core/Stream.h"
#include "game/GameFlow.h"
#include "net/Player.h"
#include "render/Texture.h"
#include "support/InterfaceHarness.h"
#include "support/TempDir.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/ScrollBar.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace fs = std::filesystem;

namespace {

// Windows virtual-key codes. The tests also pass a few as plain numbers: 33 is Page Up, 38 is Up
// and 46 is Delete.
constexpr int32_t kSlEnter = 13;
constexpr int32_t kSlEscape = 27;
constexpr int32_t kSlBack = 8;
constexpr int32_t kSlCtrl = 17;
constexpr int32_t kSlPageDown = 34;
constexpr int32_t kSlEnd = 35;
constexpr int32_t kSlHome = 36;
constexpr int32_t kSlLeft = 37;
constexpr int32_t kSlRight = 39;
constexpr int32_t kSlDown = 40;

// SetUp adds a tone under each of these names, so that the screen's sounds can be found and the
// voices playing them can be read back by name.
constexpr const char* kSlSounds[] = {"buttons\\save\\select.wav", "buttons\\save\\delete.wav",
                                     "buttons\\messbox\\ok.wav", "buttons\\messbox\\cancel.wav"};

std::string ReadBytes(const fs::path& path) {
    return ReadFileBytes(path);
}

// An "info.sav" image built from the format table by hand.
std::string HandInfo(uint32_t signature, int32_t version, float hours, const std::string& ostrel,
                     const std::string& zone, std::optional<uint32_t> savedAt,
                     std::optional<std::string> description) {
    // The fields are written one by one, without CSaveSlotRecord, so that reading and writing are
    // both checked against an independent image. An absent optional writes nothing at all, which
    // is how the shorter files of versions 1 and 2 are made.
    CMemoryStream stream;
    stream.WriteUInt32(signature);
    stream.WriteInt32(version);
    stream.WriteFloat(hours);
    stream.WriteCString(ostrel);
    stream.WriteCString(zone);
    if (savedAt) stream.WriteUInt32(*savedAt);
    if (description) stream.WriteCString(*description);
    const auto bytes = stream.Bytes();
    // The length is passed along because the image holds zero bytes, at which a plain C string
    // would end.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A view, not a copy: the string has to outlive the span. A temporary passed straight into
// ReadInfo is fine, since it lives until the end of that full expression.
std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The first 192 rows of a 256 x 256 RGB565 texture.
std::string PictureRows(CTexture* texture) {
    std::string bytes;
    platform::SLockedRect locked;
    // A missing texture or a failed lock gives an empty string, which cannot equal a picture of
    // kShotBytes. The unlock below is reached only after a lock that succeeded.
    if (!texture || !texture->LockSurface(locked)) return bytes;
    for (uint32_t row = 0; row < 192; ++row) {
        const auto line = locked.Row(row);
        // 256 pixels of two bytes are 512 bytes, and 192 such rows make the 98304 bytes of a
        // picture file. Rows are fetched one at a time and cut to 512 bytes, so padding at the end
        // of a row would not get into the result.
        bytes.append(reinterpret_cast<const char*>(line.data()), 512);
    }
    texture->UnlockSurface();
    return bytes;
}

// A picture of 98304 bytes whose every pixel tells its place.
std::string PatternShot(uint16_t seed) {
    std::string bytes(CSaveLoadScreen::kShotBytes, '\0');
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
        // Kept to 16 bits, the values wrap but do not repeat: 7 is odd and the 49152 pixels are
        // fewer than 65536. A shifted row or a swapped pixel therefore shows. With seed 3, pixel 1
        // is 10 and is stored low byte first as 0A 00.
        const auto value = static_cast<uint16_t>(i * 7 + seed);
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

// A file is accepted by its signature, 273, and a version from 1 to 3. Version 1 ends after the
// zone key, version 2 adds the saved time and version 3 the description. Fields that the version
// lacks, or that a short file does not reach, come out as zero or empty.
TEST(SaveSlotRecordTest, InfoFilesOfEveryVersionReadAsFarAsTheyHoldFields) {
    struct SCase {
        const char* what;
        std::string bytes;
        bool accepted;
        float hours;
        const char* ostrel;
        const char* zone;
        uint32_t savedAt;
        const char* description;
    };
    // The last case is cut in the middle of a string: signature, version and hours take 12 bytes,
    // "ostrel" with its terminator 7, so the twentieth byte is the z of the zone key. The file is
    // still accepted and keeps the part it could read.
    const SCase cases[] = {
        {"version 1", HandInfo(273, 1, 30.5f, "rovire", "gz1g", std::nullopt, std::nullopt), true, 30.5f,
         "rovire", "gz1g", 0, ""},
        {"version 2", HandInfo(273, 2, 6.0f, "", "gz2g", 1700000000u, std::nullopt), true, 6.0f, "", "gz2g",
         1700000000u, ""},
        {"version 3", HandInfo(273, 3, 7.25f, "ridov", "ez1g", 42u, std::string("By the lake")), true, 7.25f,
         "ridov", "ez1g", 42u, "By the lake"},
        {"version 2 keeps no description that follows",
         HandInfo(273, 2, 1.0f, "a", "b", 5u, std::string("ignored")), true, 1.0f, "a", "b", 5u, ""},
        {"wrong signature", HandInfo(274, 3, 7.0f, "a", "b", 5u, std::string("x")), false, 0, "", "", 0, ""},
        {"version 0", HandInfo(273, 0, 7.0f, "a", "b", 5u, std::string("x")), false, 0, "", "", 0, ""},
        {"version 4", HandInfo(273, 4, 7.0f, "a", "b", 5u, std::string("x")), false, 0, "", "", 0, ""},
        {"empty file", "", false, 0, "", "", 0, ""},
        {"cut inside the zone key",
         HandInfo(273, 3, 2.0f, "ostrel", "zo", std::nullopt, std::nullopt).substr(0, 20), true, 2.0f,
         "ostrel", "z", 0, ""},
    };
    for (const SCase& c : cases) {
        CSaveSlotRecord record;
        // Stale values show that ReadInfo clears the record first, even when it then refuses the
        // file; a reused record must not keep parts of an earlier slot.
        record.description = "stale";
        record.zoneKey = "stale";
        EXPECT_EQ(record.ReadInfo(AsBytes(c.bytes)), c.accepted) << c.what;
        EXPECT_FLOAT_EQ(record.gameTime, c.hours) << c.what;
        EXPECT_EQ(record.ostrelKey, c.ostrel) << c.what;
        EXPECT_EQ(record.zoneKey, c.zone) << c.what;
        EXPECT_EQ(record.savedAt, c.savedAt) << c.what;
        EXPECT_EQ(record.description, c.description) << c.what;
    }

    CSaveSlotRecord written;
    written.gameTime = 7.25f;
    written.ostrelKey = "ridov";
    written.zoneKey = "ez1g";
    written.savedAt = 42;
    written.description = "By the lake";
    // Writing uses version 3, whichever fields are filled, and has to match the hand-made image
    // byte for byte.
    EXPECT_EQ(written.WriteInfo(), HandInfo(273, 3, 7.25f, "ridov", "ez1g", 42u, std::string("By the lake")));
}

TEST(SaveSlotRecordTest, SlotNamesAndGameTimes) {
    // Accepted names are "save" followed by q, a, b or digits, in upper or lower case, and leading
    // zeros are allowed.
    for (const char* name : {"saveq", "SaveA", "saveb", "save1", "save12", "save007"})
        EXPECT_TRUE(IsSaveSlotName(name)) << name;
    // "save1..new" is the working folder of a save in progress and must not pass as a slot.
    // "save12x" and "save" are refused here although the screen does list folders with such names.
    for (const char* name : {"save", "save12x", "savec", "current", "save1..new", "save-1", "saves", "x1"})
        EXPECT_FALSE(IsSaveSlotName(name)) << name;
    struct SCase {
        float hours;
        const char* shown;
    };
    // Days count from 1 and minutes are cut, not rounded: 30.5 hours are one full day and 6:30 of
    // day 2, and 23.999 hours stay at 23:59 instead of moving to the next day.
    for (const SCase c :
         {SCase{30.5f, "Day  2,  6:30"}, SCase{0.0f, "Day  1,  0:00"}, SCase{6.0f, "Day  1,  6:00"},
          SCase{23.999f, "Day  1,  23:59"}, SCase{48.0f, "Day  3,  0:00"}})
        EXPECT_EQ(FormatSlotGameTime("Day", c.hours), c.shown) << c.hours;
}

// The save and load screen over a base screen in a running new game, in the harness's
// temporary work folder; its texts and sounds added to the process's stores.
class SaveLoadScreenTest : public ::testing::Test {
protected:
    // The new game comes first because the zone key is read from it, and the texts come before any
    // screen that shows them. A fatal failure here makes the test body be skipped.
    void SetUp() override {
        harness.StartNewGame();
        // Used as the key of the running zone: the zone text below is stored under it, and saved
        // records are expected to hold it as their zoneKey.
        zone = flow.GetPlayerName();
        ASSERT_FALSE(zone.empty());
        // The first line of a zone or ostrel text is its title, the part the slot list and the
        // information lines show.
        ASSERT_TRUE(harness.AddTexts("saveload.res", {
                                                         {"string save_quick", "Quick save"},
                                                         {"string save_auto_enter", "Entered a zone"},
                                                         {"string save_auto_exit", "Left a zone"},
                                                         {"string save_camp", "In the camp"},
                                                         {"string save_day", "Day"},
                                                         {"zone " + zone, "The Start\nWhere it begins.\n"},
                                                         {"zone fen", "The Fen\nWet.\n"},
                                                         {"ostrel rovire", "Rovire\n"},
                                                     }));
        harness.AddToneSounds("saveload_sfx.res", kSlSounds);
        fs::create_directories(Saves());
        // The base screen writes the result of a child that closes into log as "base child" and a
        // number. This is how the tests learn whether a screen was cancelled or saved.
        ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
        ui.Update();
    }
    // Runs after a failed test too, so a replaced disk space query cannot reach the next test.
    void TearDown() override {
        SetDiskFreeQuery({});
        ui.CloseAllScreens();
    }

    fs::path Saves() const { return harness.WorkFolder() / "saves"; }
    // A slot folder with an "info.sav" of these fields (none: no file).
    void MakeSlot(const std::string& folder, std::optional<uint32_t> savedAt,
                  const std::string& description = "", const std::string& zoneKey = "fen",
                  float hours = 10.0f) {
        // The folder is made even when no time is given, which leaves a slot without "info.sav",
        // the kind the screen calls broken. No "scenario.sav" is written in either case, so these
        // slots can be listed but hold no game.
        fs::create_directories(Saves() / folder);
        if (!savedAt) return;
        CSaveSlotRecord record;
        record.gameTime = hours;
        record.ostrelKey = "rovire";
        record.zoneKey = zoneKey;
        record.savedAt = *savedAt;
        record.description = description;
        WriteFileBytes(Saves() / folder / "info.sav", record.WriteInfo());
    }
    // The interface owns the screen once it is pushed, and the returned pointer is valid only
    // until that screen closes. The push is not followed by an update here; callers do that with
    // Top.
    CSaveLoadScreen* Push(bool loadMode) {
        auto screen = std::make_unique<CSaveLoadScreen>(&ui, loadMode, false);
        CSaveLoadScreen* raw = screen.get();
        ui.PushScreen(std::move(screen), true, true);
        return raw;
    }
    // Names in the order of the list, so that one comparison checks both which slots are listed
    // and how they are sorted.
    static std::vector<std::string> Folders(const CSaveLoadScreen* screen) {
        std::vector<std::string> names;
        for (const CSaveSlotRecord& record : screen->GetSlots()) names.push_back(record.folder);
        return names;
    }
    void Key(int32_t key) { ui.OnKeyDown(key, 1, 0); }
    // Characters arrive through OnChar, apart from the key events that Key sends. The cast keeps
    // bytes above 127 from turning negative.
    void Type(const std::string& text) {
        for (const char c : text) ui.OnChar(static_cast<unsigned char>(c), 1, 0);
    }
    // Presses at the centre of the zone's rectangle; no button release is sent.
    void ClickZone(const CSaveLoadScreen* screen, int32_t zoneIndex) {
        const platform::SRect& r = screen->GetZone(static_cast<size_t>(zoneIndex))->GetRect();
        ui.OnLButtonDown(1, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Updates first, so that a screen just pushed or closed is accounted for. The result is null
    // when the top screen is of another type, so the same call can test for a box or for the
    // return to the list.
    template <class T> T* Top() {
        ui.Update();
        return dynamic_cast<T*>(ui.GetTopScreen());
    }
    // Enter on a listed slot in save mode: the overwrite question comes, and its OK saves.
    void ConfirmOverwrite() {
        Key(kSlEnter);
        auto* box = Top<CMessageBoxScreen>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetResultId(), CSaveLoadScreen::kOverwriteBox);
        Key(kSlEnter);
        ui.Update();
        ui.Update();
    }
    CSoundManager* Sound() { return harness.Client().GetSoundManager(); }
    // Returns the names of the busy voices and stops them, so the next call reports only sounds
    // started since. Tests call it once and drop the result to clear earlier sounds. The order is
    // that of the voices, not of time.
    std::vector<std::string> TakeSounds() {
        std::vector<std::string> names;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = Sound()->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            Sound()->StopSound(voice.soundId);
        }
        return names;
    }
    // Counts pixels of exactly pure green in a band of 40 rows across the 800-pixel width, where
    // the loading notice is drawn.
    size_t GreenNoticePixels() {
        size_t green = 0;
        for (int32_t y = 280; y < 320; ++y)
            for (int32_t x = 0; x < 800; ++x) green += harness.Pixel(x, y) == 0x00FF00u;
        return green;
    }
    // Null when the server has no player 0. Fetch it again after a load, since the party found
    // before belonged to the game that was replaced.
    CParty* ServerParty() {
        CPlayer* player = harness.Server().FindPlayer(0);
        return player ? &player->GetParty() : nullptr;
    }

    // Declared before the harness and so destroyed after it: the base screen keeps writing to this
    // vector while the harness and its interface still exist.
    std::vector<std::string> log;
    CInterfaceHarness harness;
    // References into the harness, which therefore has to be declared, and so constructed, before
    // them.
    CInterface3D& ui = harness.Manager();
    CGameFlow& flow = harness.Flow();
    std::string zone;
};

TEST_F(SaveLoadScreenTest, TheNewSlotTakesTheNextNumberAndStaysAboveTheOldestFirstList) {
    struct SCase {
        std::vector<std::string> folders;
        const char* offered;
    };
    // The offered number is one above the highest found, and gaps are not filled: save1 and save7
    // give save8. Lettered slots do not count, case does not matter, and the leading digits of
    // "save12x" do count, so save13 is offered.
    const SCase cases[] = {
        {{}, "save1"},
        {{"save1", "save7"}, "save8"},
        {{"saveq"}, "save1"},
        {{"save12x"}, "save13"},
        {{"saveq", "savea", "save3", "SAVE20"}, "save21"},
    };
    for (const SCase& c : cases) {
        // Each case starts from an empty folder, as a slot left by the case before would raise the
        // offered number.
        fs::remove_all(Saves());
        fs::create_directories(Saves());
        // Times fall as the index rises, so the slots are not created in the order they are
        // listed, and the new slot still has to be row 0.
        for (size_t i = 0; i < c.folders.size(); ++i) MakeSlot(c.folders[i], static_cast<uint32_t>(100 - i));
        CSaveLoadScreen* screen = Push(false);
        ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
        ASSERT_EQ(screen->GetSlots().size(), c.folders.size() + 1);
        EXPECT_EQ(screen->GetSlots()[0].folder, c.offered);
        EXPECT_EQ(screen->GetSelected(), 0);
        Key(kSlEscape);
        ui.Update();
        ASSERT_EQ(ui.GetScreenCount(), 1u) << "Esc closes the screen";
        EXPECT_EQ(log.back(), "base child " + std::to_string(CSaveLoadScreen::kCancelled));
    }

    // Oldest first by the saved time; a folder without "info.sav" is "Error Save" at
    // time 0; the fixed slots and an empty description show their default texts. A slot
    // left in the middle of its replacement ("save3..old" alone) is put back and listed.
    fs::remove_all(Saves());
    // The numbers here go up to 9, so save10 is offered. save3, save5 and save9 all end up at time
    // 0 and come out in the order of their names, ahead of the slots saved at 100, 200 and 300.
    MakeSlot("save2", 300u, "Second");
    MakeSlot("saveq", 200u);
    MakeSlot("save1", 100u, "", "fen");
    MakeSlot("save5", std::nullopt);
    fs::create_directories(Saves() / "current");
    fs::create_directories(Saves() / "save3..old");
    // A plain file with the name of a slot, and the "current" folder above, must both stay out of
    // the list.
    WriteFileBytes(Saves() / "savea", "a file, not a slot");
    // The wrong signature makes the record empty, yet the file exists, so the slot is not broken.
    // Without a zone key it falls back to the camp text.
    WriteFileBytes(Saves() / "save9" / "info.sav", HandInfo(999, 3, 1, "", "", 1u, std::string("x")));
    CSaveLoadScreen* screen = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    EXPECT_EQ(Folders(screen),
              (std::vector<std::string>{"save10", "save3", "save5", "save9", "save1", "saveq", "save2"}));
    EXPECT_FALSE(fs::exists(Saves() / "save3..old"));
    const auto& slots = screen->GetSlots();
    EXPECT_EQ(slots[0].description, "The Start") << "the new slot shows the running zone's title";
    EXPECT_EQ(slots[0].zoneKey, zone);
    EXPECT_TRUE(slots[1].broken);
    EXPECT_TRUE(slots[2].broken);
    EXPECT_EQ(slots[2].description, "Error Save");
    EXPECT_FALSE(slots[3].broken) << "a damaged description file still names a loadable slot";
    EXPECT_EQ(slots[3].description, "In the camp");
    EXPECT_EQ(slots[4].description, "The Fen");
    EXPECT_EQ(slots[5].description, "Quick save");
    EXPECT_EQ(slots[6].description, "Second");
}

TEST_F(SaveLoadScreenTest, TheSelectedSlotShowsItsPlaceTimeAndPicture) {
    // "nowhere" has no zone text, so the second slot's place has to fall back to the camp text.
    MakeSlot("save1", 100u, "By the fen", "fen", 30.5f);
    MakeSlot("save2", 200u, "Short picture", "nowhere", 0.0f);
    MakeSlot("save3", std::nullopt);
    const std::string shot = PatternShot(3);
    WriteFileBytes(Saves() / "save1" / "shot.sav", shot);
    // Two bytes less is one pixel less, the smallest shortage a picture file can have while still
    // holding whole pixels.
    WriteFileBytes(Saves() / "save2" / "shot.sav", shot.substr(0, shot.size() - 2));
    // A complete picture in a slot without "info.sav", so that only the broken state can be what
    // hides it.
    WriteFileBytes(Saves() / "save3" / "shot.sav", shot);
    CSaveLoadScreen* screen = Push(true);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    EXPECT_EQ(Folders(screen), (std::vector<std::string>{"save3", "save1", "save2"}));
    EXPECT_EQ(screen->GetSelected(), 0);
    EXPECT_TRUE(screen->GetInfoLines().empty()) << "a broken slot shows no information";
    EXPECT_FALSE(screen->IsPictureShown()) << "nor a picture";

    // Clears the sounds made while opening, so that the next call sees the selection sound alone.
    TakeSounds();
    Key(kSlDown);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\save\\select.wav"});
    EXPECT_EQ(screen->GetInfoLines(),
              (std::vector<std::string>{"Rovire", "The Fen", "Day  2,  6:30", "save1"}));
    ASSERT_TRUE(screen->IsPictureShown());
    // Compared inside EXPECT_TRUE so that a failure does not print two pictures of 98304 bytes.
    EXPECT_TRUE(PictureRows(screen->GetShownPicture()) == shot) << "the file fills the top 192 rows";

    Key(kSlDown);
    EXPECT_EQ(screen->GetInfoLines(),
              (std::vector<std::string>{"Rovire", "In the camp", "Day  1,  0:00", "save2"}));
    EXPECT_FALSE(screen->IsPictureShown()) << "a shorter picture file shows nothing";
    Key(kSlDown);
    EXPECT_EQ(screen->GetSelected(), 2) << "the selection stops at the last row";
}

TEST_F(SaveLoadScreenTest, TypingEditsTheDescriptionWithinItsLimits) {
    MakeSlot("saveq", 100u);
    MakeSlot("save1", 200u, "Old words");
    CSaveLoadScreen* screen = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    ASSERT_EQ(Folders(screen), (std::vector<std::string>{"save2", "saveq", "save1"}));
    EXPECT_EQ(screen->GetEditText(), "The Start");
    EXPECT_FALSE(screen->IsEditing());

    // The first character on an untouched row discards the text shown; once the row is being
    // edited, characters go in at the caret.
    Type("Hut");
    EXPECT_EQ(screen->GetEditText(), "Hut") << "typing on an unedited slot replaces its text";
    EXPECT_EQ(screen->GetCaret(), 3);
    // "A " at the front gives "A Hut", and "!" at the end gives "A Hut!". Left puts the caret
    // before the "!", so Back removes the t and leaves "A Hu!" with the caret at 4.
    Key(kSlHome);
    Type("A ");
    Key(kSlEnd);
    Type("!");
    Key(kSlLeft);
    Key(kSlBack);
    EXPECT_EQ(screen->GetEditText(), "A Hu!");
    EXPECT_EQ(screen->GetCaret(), 4);

    // Keys that keep the old text, and keys that clear it, on a row not yet edited.
    struct SCase {
        int32_t key;
        const char* text;
        int32_t caret;
    };
    // On an untouched row the caret starts from the end, at 9: Left goes to 8 and Right stays at
    // 9. Back clears the whole text instead of one character.
    for (const SCase c :
         {SCase{kSlHome, "Old words", 0}, SCase{kSlEnd, "Old words", 9}, SCase{kSlLeft, "Old words", 8},
          SCase{kSlRight, "Old words", 9}, SCase{kSlBack, "", 0}}) {
        // Two steps down reach "save1" and two steps up leave it again. Leaving the row drops its
        // edit, so each key meets the stored text.
        Key(kSlDown);
        Key(kSlDown);
        ASSERT_EQ(screen->GetSelected(), 2);
        EXPECT_EQ(screen->GetEditText(), "Old words");
        EXPECT_FALSE(screen->IsEditing());
        Key(c.key);
        EXPECT_TRUE(screen->IsEditing()) << c.key;
        EXPECT_EQ(screen->GetEditText(), c.text) << c.key;
        EXPECT_EQ(screen->GetCaret(), c.caret) << c.key;
        Key(38);
        Key(38);
    }

    // The quick-save slot's text never changes.
    Key(kSlDown);
    ASSERT_EQ(screen->GetSelected(), 1);
    Type("xyz");
    Key(kSlBack);
    EXPECT_EQ(screen->GetEditText(), "Quick save");
    EXPECT_FALSE(screen->IsEditing());

    // A 61st character, a character that makes the text 178 units wide, and any
    // character with Ctrl held are refused.
    Key(38);
    ASSERT_EQ(screen->GetSelected(), 0);
    // The limit of 60 can be seen only if the width limit is not reached first, so this looks for
    // a character of which 61 still fit. If the font has none, the check is left out.
    std::string narrow;
    for (const char c : {'\'', '.', '|', 'i', 'l'})
        if (ui.GetTextExtent(std::string(61, c), 1).cx < CSaveLoadScreen::kMaxDescriptionWidth) {
            narrow = std::string(61, c);
            break;
        }
    if (!narrow.empty()) {
        Type(narrow);
        EXPECT_EQ(screen->GetEditText(), narrow.substr(0, 60)) << "60 characters at most";
    }
    // At most 60 characters can be there, so 61 deletes from the start empty the field; a delete
    // with nothing left does no harm.
    Key(kSlHome);
    for (int i = 0; i < 61; ++i) Key(46);
    ASSERT_EQ(screen->GetEditText(), "");
    // More than can fit, so typing ends at the width limit. The two checks on width below enclose
    // it: this many W's are under the limit and one more reaches it.
    Type(std::string(100, 'W'));
    const std::string widest = screen->GetEditText();
    ASSERT_FALSE(widest.empty());
    EXPECT_EQ(widest, std::string(widest.size(), 'W'));
    EXPECT_LT(ui.GetTextExtent(widest, 1).cx, CSaveLoadScreen::kMaxDescriptionWidth);
    EXPECT_GE(ui.GetTextExtent(widest + "W", 1).cx, CSaveLoadScreen::kMaxDescriptionWidth);
    // Frees the room of one W, so that the i typed next is kept out by Ctrl and not by the width.
    // Dropping the first character of a row of equal letters is the same as dropping the last,
    // hence substr(1).
    Key(kSlBack);
    ui.OnKeyDown(kSlCtrl, 1, 0x1D);
    Type("i");
    // The release ends the held state that the key-down began; without it later characters would
    // be refused too.
    ui.OnKeyUp(kSlCtrl, 1, 0x1D);
    EXPECT_EQ(screen->GetEditText(), widest.substr(1)) << "Ctrl held";
}

TEST_F(SaveLoadScreenTest, DeletingRemovesTheFolderAndKeepsTheSelectionInTheList) {
    MakeSlot("save1", 100u);
    MakeSlot("save2", 200u);
    // A file besides "info.sav" in the folder, so deleting has to remove all of the contents with
    // it.
    WriteFileBytes(Saves() / "save2" / "scenario.sav", "game");
    CSaveLoadScreen* screen = Push(true);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    Key(kSlDown);
    ASSERT_EQ(screen->GetSelected(), 1);
    TakeSounds();
    // The click only plays the sound and asks. The folder is removed when the box returns OK, so
    // Esc must leave the disk as it was.
    ClickZone(screen, CSaveLoadScreen::kZoneDelete);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\save\\delete.wav"});
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CSaveLoadScreen::kDeleteBox);
    Key(kSlEscape);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    EXPECT_TRUE(fs::exists(Saves() / "save2")) << "Cancel deletes nothing";

    ClickZone(screen, CSaveLoadScreen::kZoneDelete);
    ASSERT_NE(Top<CMessageBoxScreen>(), nullptr);
    Key(kSlEnter);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    EXPECT_FALSE(fs::exists(Saves() / "save2"));
    EXPECT_EQ(Folders(screen), std::vector<std::string>{"save1"});
    // The selection was row 1, which no longer exists, and has to be pulled back to the remaining
    // row 0. With the last slot gone it becomes -1.
    EXPECT_EQ(screen->GetSelected(), 0) << "the new last row";

    ClickZone(screen, CSaveLoadScreen::kZoneDelete);
    Key(kSlEnter);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    EXPECT_TRUE(screen->GetSlots().empty());
    EXPECT_EQ(screen->GetSelected(), -1);
    // Deleting takes the slot's folder, not the "saves" folder around it.
    EXPECT_TRUE(fs::exists(Saves()));

    // Nothing left: Enter, the action and the delete button do nothing.
    for (int32_t zoneIndex : {CSaveLoadScreen::kZoneAction, CSaveLoadScreen::kZoneDelete}) {
        ClickZone(screen, zoneIndex);
        EXPECT_EQ(Top<CSaveLoadScreen>(), screen);
    }
    Key(kSlEnter);
    EXPECT_EQ(Top<CSaveLoadScreen>(), screen);
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone);

    // In save mode the new slot cannot be deleted.
    Key(kSlEscape);
    ui.Update();
    // The list now holds only the offered slot, which has no folder yet, so the delete button must
    // not even ask.
    CSaveLoadScreen* saving = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), saving);
    ClickZone(saving, CSaveLoadScreen::kZoneDelete);
    EXPECT_EQ(Top<CSaveLoadScreen>(), saving);
}

TEST_F(SaveLoadScreenTest, SeventeenRowsScrollAndPageDownKeepsTheSelectionInView) {
    // Times rise with the numbers, so the list runs from save1 to save17 in order.
    for (uint32_t i = 1; i <= 17; ++i) MakeSlot("save" + std::to_string(i), i);
    CSaveLoadScreen* screen = Push(true);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    ASSERT_NE(screen->GetScrollBar(), nullptr);
    // Sixteen rows are visible, so 17 slots leave one step to scroll.
    EXPECT_EQ(screen->GetScrollBar()->GetRange(), 1);
    // The selection goes to the last row, index 16. For that row to be visible the first row has
    // to become 1, and the bar has to follow.
    Key(kSlPageDown);
    EXPECT_EQ(screen->GetSelected(), 16);
    EXPECT_EQ(screen->GetFirstRow(), 1);
    EXPECT_EQ(screen->GetScrollBar()->GetPosition(), 1);
    Key(33);
    EXPECT_EQ(screen->GetSelected(), 0);
    EXPECT_EQ(screen->GetFirstRow(), 0);
    // Moving the bar moves the rows.
    screen->GetScrollBar()->SetPosition(1);
    // The screen takes over the bar's new position in its update, not at the moment it is set.
    ui.Update();
    EXPECT_EQ(screen->GetFirstRow(), 1);

    fs::remove_all(Saves() / "save17");
    Key(kSlEscape);
    ui.Update();
    // A new screen is pushed so that its list is built from the 16 folders left; they all fit, and
    // the range drops to 0.
    screen = Push(true);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    EXPECT_EQ(screen->GetScrollBar()->GetRange(), 0);
}

TEST_F(SaveLoadScreenTest, LoadingAsksTheGameFlowAndQuickLoadNeedsItsSlot) {
    // LoadGameByName checks the slot and then only leaves a request with the game flow, so the
    // test reads the pending action and runs no load.
    LoadGameByName("saveq");
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone) << "no \"saveq\" folder";
    EXPECT_EQ(GreenNoticePixels(), 0u) << "and no notice";
    // A name that leads out of the folder, a folder that is not a slot and an empty name are all
    // refused before any request is made.
    for (const char* outside : {"..\\saveq", "current", ""}) {
        LoadGameByName(outside);
        EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone) << outside;
    }
    MakeSlot("saveq", 5u);
    LoadGameByName("saveq");
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionLoadGame);
    EXPECT_EQ(flow.GetPendingName(), "saveq");
    // The threshold asks for some green text without depending on the exact glyphs.
    EXPECT_GT(GreenNoticePixels(), 50u) << "the loading notice";

    MakeSlot("save1", std::nullopt);
    MakeSlot("save2", 10u);
    CSaveLoadScreen* screen = Push(true);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    ASSERT_EQ(Folders(screen), (std::vector<std::string>{"save1", "saveq", "save2"}));
    // This slot has neither "info.sav" nor a game, so Enter leaves the earlier request for "saveq"
    // in place. Being broken is not enough to prevent a load: a slot that lacks only its
    // "info.sav" does load, as a later test shows.
    Key(kSlEnter);
    EXPECT_EQ(flow.GetPendingName(), "saveq") << "a broken slot is not loaded";
    Key(kSlDown);
    Key(kSlDown);
    // Nothing is scrolled, so the third row zone is list index 2. The point lies five units inside
    // its corner.
    const platform::SRect& row = screen->GetZone(CSaveLoadScreen::kZoneFirstRow + 2)->GetRect();
    ui.OnLButtonDblClk(1, row.left + 5, row.top + 5);
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionLoadGame);
    EXPECT_EQ(flow.GetPendingName(), "save2");
    EXPECT_EQ(Top<CSaveLoadScreen>(), screen) << "the load replaces the interface, not the screen";
    // Replaces the request for a slot without a game, so that none is left pending when the test
    // ends.
    flow.RequestNewGame();
    flow.RunPendingAction();
}

// Saving through the game flow: the new slot gets the game, the typed description and
// the picture of the game screen; an overwrite asks first and gives the new game,
// which loads back.
TEST_F(SaveLoadScreenTest, SavingThroughTheGameFlowWritesTheSlotAndItLoadsBack) {
    CParty* party = ServerParty();
    ASSERT_NE(party, nullptr);
    party->money = 111;
    // The two saves use different scene colours so that their pictures can be told apart.
    harness.SetSceneColour(0x3060A0);
    CSaveLoadScreen* screen = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    // The picture holds 16-bit pixels. Its size must be confirmed before kShotBytes bytes are read
    // through the pointer below.
    ASSERT_EQ(ui.GetSavePicture().size() * 2, CSaveLoadScreen::kShotBytes);
    // Copied now, because the interface's picture is different once the next screen is pushed.
    const std::string picture(reinterpret_cast<const char*>(ui.GetSavePicture().data()),
                              CSaveLoadScreen::kShotBytes);
    ASSERT_TRUE(screen->IsPictureShown()) << "the new slot shows the game screen";
    EXPECT_TRUE(PictureRows(screen->GetShownPicture()) == picture);
    // The typed text replaces the zone title offered for the new slot. Enter then saves at once,
    // as there is nothing to overwrite.
    Type("First");
    Key(kSlEnter);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_EQ(log.back(), "base child " + std::to_string(CSaveLoadScreen::kSaved));
    ASSERT_TRUE(fs::exists(Saves() / "save1" / "scenario.sav"));
    CSaveSlotRecord info;
    ASSERT_TRUE(info.ReadInfo(AsBytes(ReadBytes(Saves() / "save1" / "info.sav"))));
    EXPECT_EQ(info.description, "First");
    EXPECT_EQ(info.zoneKey, zone);
    EXPECT_FLOAT_EQ(info.gameTime, flow.GetPlayerVariable("gtime"));
    EXPECT_NE(info.savedAt, 0u);
    EXPECT_TRUE(ReadBytes(Saves() / "save1" / "shot.sav") == picture);

    // Overwrite: a different game and picture, a new description, after the question.
    party->money = 222;
    harness.SetSceneColour(0xA03010);
    screen = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    const std::string newPicture(reinterpret_cast<const char*>(ui.GetSavePicture().data()),
                                 CSaveLoadScreen::kShotBytes);
    // If both pictures were alike, the later check of "shot.sav" could not show that the file was
    // replaced.
    ASSERT_NE(newPicture, picture);
    ASSERT_EQ(Folders(screen), (std::vector<std::string>{"save2", "save1"}));
    Key(kSlDown);
    EXPECT_EQ(screen->GetEditText(), "First");
    Type("Second");
    ASSERT_NO_FATAL_FAILURE(ConfirmOverwrite());
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    // Overwriting uses only the chosen slot; the offered one at row 0 must not be created along
    // the way.
    EXPECT_FALSE(fs::exists(Saves() / "save2"));
    ASSERT_TRUE(info.ReadInfo(AsBytes(ReadBytes(Saves() / "save1" / "info.sav"))));
    EXPECT_EQ(info.description, "Second");
    EXPECT_TRUE(ReadBytes(Saves() / "save1" / "shot.sav") == newPicture);

    // A third amount, in neither save, so that 222 afterwards can have come only from the file
    // loaded.
    party->money = 333;
    screen = Push(true);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    ASSERT_EQ(Folders(screen), std::vector<std::string>{"save1"});
    EXPECT_EQ(screen->GetSlots()[0].description, "Second");
    Key(kSlEnter);
    ASSERT_EQ(flow.GetPendingAction(), CGameFlow::kActionLoadGame);
    flow.RunPendingAction();
    // Server and client run in turn for a few rounds so that the loaded game is set up before the
    // party is looked up again.
    for (int i = 0; i < 6; ++i) {
        harness.Server().Segment();
        harness.Client().Segment();
    }
    party = ServerParty();
    ASSERT_NE(party, nullptr);
    EXPECT_EQ(party->money, 222u) << "the overwriting game came back";
}

// A save the game flow refuses leaves the old slot whole and is never reported as
// saved; a slot that would not fit shows its box and closes once it is acknowledged.
TEST_F(SaveLoadScreenTest, ARefusedSaveOrNoRoomNeverReportsASave) {
    ASSERT_TRUE(SaveGameByName("save1", false));
    // A known picture in the old slot: if the refused save replaced it, the comparison with the
    // snapshot would show it.
    WriteFileBytes(Saves() / "save1" / "shot.sav", PatternShot(9));
    // The files are sorted because a directory is listed in no fixed order. Comparing names and
    // contents together finds a file that was added, removed or changed.
    const auto snapshot = [this] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : fs::directory_iterator(Saves() / "save1"))
            files.emplace_back(entry.path().filename().string(), ReadBytes(entry.path()));
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = snapshot();
    ASSERT_GE(before.size(), 3u);

    // The folder the new game is written to is taken by a file.
    WriteFileBytes(Saves() / "save1..new", "in the way");
    CSaveLoadScreen* screen = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    ASSERT_EQ(Folders(screen), (std::vector<std::string>{"save2", "save1"}));
    // Down picks "save1", the first Enter opens the overwrite question and the one after it gives
    // OK, which starts the save that fails.
    Key(kSlDown);
    Key(kSlEnter);
    ASSERT_NE(Top<CMessageBoxScreen>(), nullptr);
    Key(kSlEnter);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "save_failed");
    EXPECT_EQ(snapshot(), before) << "the old slot is unchanged";
    Key(kSlEnter);
    EXPECT_EQ(Top<CSaveLoadScreen>(), screen) << "the screen stays open";
    EXPECT_EQ(std::count(log.begin(), log.end(), "base child " + std::to_string(CSaveLoadScreen::kSaved)), 0);
    fs::remove(Saves() / "save1..new");

    // No room on the disc.
    SetDiskFreeQuery([](std::string_view) { return 1000.0; });
    // Back to the offered slot, where Enter asks nothing, so the box that comes is about space and
    // not about overwriting.
    Key(38);
    Key(kSlEnter);
    box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "no_disc_space");
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk);
    EXPECT_FALSE(fs::exists(Saves() / "save2"));
    Key(kSlEnter);
    ui.Update();
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_EQ(log.back(), "base child " + std::to_string(CSaveLoadScreen::kSaved));

    // Without the list: the interface's own box tells it until it is closed, nothing is written.
    EXPECT_FALSE(SaveGameByName("saveq", false));
    // Frames are run to show that the box is a screen that waits for an answer and is not drawn
    // just once.
    for (int frame = 0; frame < 3; ++frame) harness.Frame();
    box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr) << "the box stays over the frames that follow";
    EXPECT_EQ(box->GetTitle(), "no_disc_space");
    Key(kSlEnter);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_FALSE(fs::exists(Saves() / "saveq"));
    // A free size that cannot be read lets the save through.
    SetDiskFreeQuery([](std::string_view) { return 0.0; });
    EXPECT_TRUE(SaveGameByName("saveq", true));
    CSaveSlotRecord info;
    ASSERT_TRUE(info.ReadInfo(AsBytes(ReadBytes(Saves() / "saveq" / "info.sav"))));
    // A save by name stores no description; the list supplies the default text when it shows the
    // slot.
    EXPECT_EQ(info.description, "");
    EXPECT_EQ(info.zoneKey, zone);
    EXPECT_EQ(fs::file_size(Saves() / "saveq" / "shot.sav"), CSaveLoadScreen::kShotBytes);
    EXPECT_FALSE(SaveGameByName("..\\saveq", false)) << "only slot names";
    EXPECT_FALSE(SaveGameByName("current", false));

    // Overwriting a fixed slot from the list keeps the text it shows.
    CSaveLoadScreen* again = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), again);
    ASSERT_EQ(Folders(again), (std::vector<std::string>{"save2", "save1", "saveq"}));
    // "saveq" is the third row. The typing is ignored there, as fixed slots keep their text, and
    // the overwrite stores the shown "Quick save" where the save by name had stored an empty text.
    Key(kSlDown);
    Key(kSlDown);
    Type("New text");
    Key(kSlEnter);
    ASSERT_NE(Top<CMessageBoxScreen>(), nullptr);
    Key(kSlEnter);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    ASSERT_TRUE(info.ReadInfo(AsBytes(ReadBytes(Saves() / "saveq" / "info.sav"))));
    EXPECT_EQ(info.description, "Quick save");
}

// A quick save stopped between the renames of its folders leaves "saveq..old" (the old
// game) and "saveq..new" (the new one, whole) but no "saveq". Listing the slots and the
// quick load put the slot back before they look for it: the whole new game wins, a lone
// old folder comes back, a lone new folder was never finished and goes.
TEST_F(SaveLoadScreenTest, AnInterruptedSlotIsRepairedWhenListedAndBeforeAQuickLoad) {
    ASSERT_TRUE(SaveGameByName("saveq", false));
    const fs::path slot = Saves() / "saveq";
    // A template to copy from. "game" is not a slot name, so it does not turn up in the list
    // checked below.
    fs::copy(slot, Saves() / "game", fs::copy_options::recursive);
    // Makes a complete slot, game included, under the given folder name. The description alone
    // differs, which tells afterwards which folder became the slot.
    const auto copyAs = [&](const char* folder, const std::string& description) {
        fs::copy(Saves() / "game", Saves() / folder, fs::copy_options::recursive);
        CSaveSlotRecord record;
        record.zoneKey = zone;
        record.savedAt = 50;
        record.description = description;
        WriteFileBytes(Saves() / folder / "info.sav", record.WriteInfo());
    };
    fs::remove_all(slot);
    struct SCase {
        const char* what;
        bool slot, old, fresh;
        const char* shown; // the slot's description afterwards; null: no slot
    };
    // All the folders hold a complete game, so the outcome rests on which of them exist, not on
    // their contents. A new folder counts as finished only when the slot itself is gone and the
    // old one is there. In the last case the slot is still in place, so it stays and the new
    // folder is removed.
    const SCase cases[] = {
        {"stopped between the renames", false, true, true, "New"},
        {"stopped before the new folder was whole", false, true, false, "Old"},
        {"a new folder never finished", false, false, true, nullptr},
        {"a new folder left beside the slot", true, false, true, "Slot"},
    };
    for (const bool quickLoad : {false, true}) {
        for (const SCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (quickLoad ? ", quick load" : ", listed"));
            // The outcome of the previous case, including a repaired slot, has to go before the
            // next one is laid out.
            for (const char* folder : {"saveq", "saveq..old", "saveq..new"}) fs::remove_all(Saves() / folder);
            if (c.slot) copyAs("saveq", "Slot");
            if (c.old) copyAs("saveq..old", "Old");
            if (c.fresh) copyAs("saveq..new", "New");
            if (quickLoad) {
                LoadGameByName("saveq");
                EXPECT_EQ(flow.GetPendingAction(),
                          c.shown ? CGameFlow::kActionLoadGame : CGameFlow::kActionNone);
                // The request is dropped: a load of no name loads nothing.
                flow.RequestLoadGame("", 0);
                flow.RunPendingAction();
            } else {
                CSaveLoadScreen* screen = Push(true);
                ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
                const auto& slots = screen->GetSlots();
                ASSERT_EQ(slots.size(), c.shown ? 1u : 0u) << "the load list has no new slot row";
                if (c.shown) {
                    EXPECT_EQ(slots[0].folder, "saveq");
                    EXPECT_EQ(slots[0].description, c.shown);
                }
                Key(kSlEscape);
                ui.Update();
            }
            EXPECT_FALSE(fs::exists(Saves() / "saveq..old"));
            EXPECT_FALSE(fs::exists(Saves() / "saveq..new"));
            if (c.shown) {
                // Read from the disk as well, since the repair has to have renamed the real folder
                // and with it the game file.
                CSaveSlotRecord info;
                ASSERT_TRUE(info.ReadInfo(AsBytes(ReadBytes(slot / "info.sav"))));
                EXPECT_EQ(info.description, c.shown);
                EXPECT_TRUE(fs::exists(slot / "scenario.sav"));
            }
        }
    }
}

// A slot whose game is whole but whose description file is gone is listed as "Error
// Save" and still loads; overwritten without a typed text, it gets the default text
// of a slot, not "Error Save".
TEST_F(SaveLoadScreenTest, ASlotWithoutItsDescriptionLoadsAndAnOverwriteGivesItTheDefaultText) {
    ASSERT_TRUE(SaveGameByName("save1", false));
    fs::remove(Saves() / "save1" / "info.sav");
    CSaveLoadScreen* screen = Push(false);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    ASSERT_EQ(Folders(screen), (std::vector<std::string>{"save2", "save1"}));
    Key(kSlDown);
    EXPECT_EQ(screen->GetEditText(), "Error Save");
    Key(kSlEnter);
    ASSERT_NE(Top<CMessageBoxScreen>(), nullptr);
    Key(kSlEnter);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    CSaveSlotRecord info;
    ASSERT_TRUE(info.ReadInfo(AsBytes(ReadBytes(Saves() / "save1" / "info.sav"))));
    EXPECT_EQ(info.description, "") << "the default text, shown as the zone's title";

    // The overwrite has just written the file again; it is removed once more to reach the same
    // state for loading.
    fs::remove(Saves() / "save1" / "info.sav");
    screen = Push(true);
    ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
    ASSERT_EQ(Folders(screen), std::vector<std::string>{"save1"});
    // Still marked broken, but "scenario.sav" is there, and that is enough for Enter to request
    // the load.
    EXPECT_TRUE(screen->GetSlots()[0].broken);
    Key(kSlEnter);
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionLoadGame);
    EXPECT_EQ(flow.GetPendingName(), "save1");
    flow.RequestNewGame();
    flow.RunPendingAction();
}

// A listed slot whose name is not "save" and a number (a folder made or renamed by
// hand) is overwritten like any other: after the question it holds the running game
// with the typed description.
TEST_F(SaveLoadScreenTest, AListedSlotOfAnyNameIsOverwritten) {
    // The three names stand for digits with a letter after them, letters in mixed case and no
    // number at all.
    for (const char* folder : {"save12x", "SaveOld", "save"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(Saves());
        // The slot gets no game file here, so a "scenario.sav" found after the overwrite was
        // written by it.
        MakeSlot(folder, 100u, "Before");
        CSaveLoadScreen* screen = Push(false);
        ASSERT_EQ(Top<CSaveLoadScreen>(), screen);
        // The offered slot and this one. The count is fatal because index 1 is read next, where
        // the folder's own spelling has to be kept.
        ASSERT_EQ(Folders(screen).size(), 2u);
        ASSERT_EQ(Folders(screen)[1], folder);
        Key(kSlDown);
        Type("After");
        ASSERT_NO_FATAL_FAILURE(ConfirmOverwrite());
        ASSERT_EQ(ui.GetScreenCount(), 1u);
        EXPECT_EQ(log.back(), "base child " + std::to_string(CSaveLoadScreen::kSaved));
        EXPECT_TRUE(fs::exists(Saves() / folder / "scenario.sav"));
        CSaveSlotRecord info;
        ASSERT_TRUE(info.ReadInfo(AsBytes(ReadBytes(Saves() / folder / "info.sav"))));
        EXPECT_EQ(info.description, "After");
        EXPECT_EQ(info.zoneKey, zone);
    }
}

// A quick save that fails is told in the interface's own box, which stays over the
// frames that follow until it is closed, and names the slot's folder and the reason.
TEST_F(SaveLoadScreenTest, AFailedQuickSaveIsToldInABoxThatStaysWithTheReason) {
    // Blocks the folder a quick save is written to first, so the save fails with the system's
    // "already exists" error that the text is searched for below.
    WriteFileBytes(Saves() / "saveq..new", "in the way");
    EXPECT_FALSE(SaveGameByName("saveq", false));
    for (int frame = 0; frame < 40; ++frame) harness.Frame(100);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "save_failed");
    EXPECT_NE(box->GetText().find("\"" + (Saves() / "saveq").string() + "\""), std::string::npos)
        << box->GetText();
    EXPECT_NE(box->GetText().find(std::strerror(EEXIST)), std::string::npos) << box->GetText();
    EXPECT_FALSE(fs::exists(Saves() / "saveq"));
    Key(kSlEnter);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
}

// A quick save pictures the frame on the screen; an autosave draws a fresh one first.
TEST_F(SaveLoadScreenTest, AnAutosaveDrawsAFreshFrameForItsPicture) {
    // Packs 8-bit channels into five, six and five bits by dropping the low ones. 0x3060A0 has 48,
    // 96 and 160, which become 6, 24 and 20 and give 0x3314; 0xA03010 gives 0xA182.
    const auto packed = [](uint32_t rgb) {
        return static_cast<uint16_t>(((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 |
                                     ((rgb >> 3) & 0x1F));
    };
    // Joins the first two bytes, low byte first. A file too short for a pixel gives 0, which
    // matches neither of the two colours.
    const auto firstPixel = [this](const char* slot) {
        const std::string shot = ReadBytes(Saves() / slot / "shot.sav");
        return shot.size() < 2 ? 0
                               : static_cast<uint16_t>(static_cast<uint8_t>(shot[0]) |
                                                       static_cast<uint8_t>(shot[1]) << 8);
    };
    harness.SetSceneColour(0x3060A0);
    harness.Frame();
    // Paints over the drawn frame without drawing the scene again, so the surface and the scene
    // now have different colours and the picture tells which one was used.
    harness.FillRenderSurface(0xA03010);
    ASSERT_TRUE(SaveGameByName("saveq", false));
    EXPECT_EQ(firstPixel("saveq"), packed(0xA03010)) << "the frame as it stands";
    // Painted again so that the autosave starts from the same surface as the quick save did.
    harness.FillRenderSurface(0xA03010);
    ASSERT_TRUE(SaveGameByName("savea", true));
    EXPECT_EQ(firstPixel("savea"), packed(0x3060A0)) << "a frame drawn for the picture";
}

} // namespace
