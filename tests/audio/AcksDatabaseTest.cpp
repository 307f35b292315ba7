// Acknowledgement sets read back from an "acks.db" image, and the choice of what a
// unit answers for each event code.
#include "audio/AcksDatabase.h"

#include <gtest/gtest.h>

#include "audio/SoundManager.h"
#include "core/CrtRandom.h"
#include "figures/Animation.h"
#include "support/ClientZone.h"
#include "support/ResWriter.h"
#include "support/SampleUnitFixture.h"
#include "support/TempDir.h"
#include "support/WaveWriter.h"
#include "units/UnitAcks.h"

namespace {

// The text is built from entry.sound because the sound parameter has already been moved from by
// then. The default chance of 100 passes every roll from 0 to 99, so an entry made without one is
// left out only by its list, key or mask.
CAckEntry Entry(std::string sound, int32_t chance = 100, std::string key = {}) {
    CAckEntry entry;
    entry.sound = std::move(sound);
    entry.chance = chance;
    entry.phraseKey = std::move(key);
    entry.phraseText = "text of " + entry.sound;
    return entry;
}

CMaskedAckEntry Masked(std::string sound, uint32_t mask) {
    CMaskedAckEntry entry;
    // Assigning through the base reference fills just the CAckEntry part, so the mask has to be
    // set separately afterwards.
    static_cast<CAckEntry&>(entry) = Entry(std::move(sound));
    entry.situationMask = mask;
    return entry;
}

// A client unit part that notes what it is asked to say.
class CSpeechPart : public CTestUnitPart {
public:
    // One recorder serves every unit of a test, so said and stops add up across units until a test
    // clears them.
    CSpeechPart() : CTestUnitPart(61) {}
    void QueueSpeech(const void* record, int32_t code) override {
        // The cast from void* is right only if the sender passed a CAckEntry pointer. The sound is
        // copied, so the note doesn't depend on how long the record lives.
        said.push_back({static_cast<const CAckEntry*>(record)->sound, code});
    }
    void StopSpeech() override { ++stops; }

    std::vector<std::pair<std::string, int32_t>> said;
    int stops = 0;
};

class AcksDatabaseTest : public CSampleUnitFixture {
protected:
    void SetUp() override {
        CSampleUnitFixture::SetUp();
        // A fixed seed makes the random picks repeat from run to run.
        CrtSrand(7);
        // The fixture keeps a reference of its own, since speech is a member and must not be
        // destroyed when a unit lets go of it.
        speech.AddRef();
        CUnitAckSet guard;
        guard.name = "Guard";
        // The index of a unit list is the code after remapping: list 3 answers code 3, and list 39
        // answers it for a named unit walking slowly.
        guard.lists[3] = {Entry("guard\\three.wav")};
        guard.lists[39] = {Entry("guard\\slow.wav")};
        guard.lists[35] = {Entry("guard\\hit.wav")};
        guard.lists[42] = {Entry("guard\\hello.wav", 100, "Hello"), Entry("guard\\bye.wav", 100, "Bye")};
        // 0x2282 is the situation of a Guard at gait 2 in these tests. Taking out 0x80 leaves
        // 0x2202, which no longer covers it, while 0xFFFF covers every situation bit the tests
        // use.
        guard.masked = {Masked("guard\\never.wav", 0x2282 & ~0x80u), Masked("guard\\calm.wav", 0xFFFF)};
        // Two sets share the name "Wolf" and differ only in list 0, which shows which of them a
        // lookup finds.
        CUnitAckSet oldWolf;
        oldWolf.name = "Wolf";
        oldWolf.lists[0] = {Entry("wolf\\old.wav")};
        CUnitAckSet newWolf = oldWolf;
        newWolf.lists[0] = {Entry("wolf\\new.wav")};
        CAlertAckSet model;
        model.name = "guard"; // the model of "Guard"
        // Alert lists start at code 46, so code 48 sits at index 2. Event lists below start at 44,
        // so code 44 sits at index 0.
        model.lists[48 - 46] = {Entry("guard\\alert.wav")};
        CEventAckSet events;
        events.name = "Guard";
        events.lists[44 - 44] = {Entry("guard\\event.wav")};

        CAcksDatabase written;
        written.m_unitSets = {guard, oldWolf, newWolf};
        written.m_alertSets = {model};
        written.m_eventSets = {events};
        // The sets go through WriteImage and LoadImage, so each test on this fixture also relies
        // on the round trip. The database is shared by the whole process, hence the Clear in
        // TearDown.
        ASSERT_EQ(GetAcksDatabase().LoadImage(written.WriteImage()), 1);

        sounds.Create();
        ASSERT_EQ(sounds.Init(nullptr, 1, -1, 44100, 16), 1);
        // A hundred samples of silence are enough, as the tests look only at the names of the
        // voices in use.
        const std::string wave = MakePcmWave(22050, 1, 8, std::vector<int16_t>(100, 0));
        CResWriter()
            .Add("weapons\\crash.wav", wave)
            .Add("weapons\\timecrash.wav", wave)
            .WriteTo(dir / "sfx.res");
        ASSERT_EQ(sounds.AddSampleArchive((dir / "sfx.res").string()), 1);
    }
    void TearDown() override {
        GetAcksDatabase().Clear();
        CSampleUnitFixture::TearDown();
    }
    // A unit of the prototype; a name-derived key when named.
    CUnit* Unit(const char* prototype, bool named = false, int32_t gait = 2) {
        // An unnamed unit gets the key -1. Each named one takes the next value from m_nameKey, so
        // no two in a test share a key.
        auto* unit =
            static_cast<CUnit*>(m_objects.NewInstant(CMapObjectManager::kHuman, named ? m_nameKey++ : -1));
        m_held.emplace_back(unit);
        unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(prototype));
        unit->SetGaits(gait, gait);
        unit->SetRequestedGait(static_cast<uint8_t>(gait));
        unit->SetSpecificPart(&speech);
        return unit;
    }
    // The names come in voice order. Comparing the whole vector therefore also proves that no
    // other sample is playing.
    std::vector<std::string> PlayingNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i)
            if (sounds.GetVoice(i).busy) names.push_back(sounds.GetVoice(i).name);
        return names;
    }

    CSpeechPart speech;
    int32_t m_nameKey = 1000000005;
    CTempDir dir;
    CSoundManager sounds;
};

} // namespace

TEST_F(AcksDatabaseTest, EachCodeReachesItsList) {
    struct SCase {
        const char* prototype;
        bool named;
        int32_t gait;
        uint32_t code;
        const char* sound; // null: nothing
        // The code handed to the speech part, which differs from the played code when a named
        // unit's code is remapped, as with 3 becoming 39.
        int32_t saidCode;
    } cases[] = {
        {"Guard", false, 2, 3, "guard\\three.wav", 3},
        {"Guard", true, 0, 3, "guard\\slow.wav", 39}, // a named unit walking slowly
        {"Guard", true, 2, 3, "guard\\three.wav", 3},
        {"Guard", false, 2, 48, "guard\\alert.wav", 48}, // no alert set of its own: its model's
        {"Guard", false, 2, 44, "guard\\event.wav", 44},
        {"Guard", false, 2, 35, "guard\\hit.wav", 35},
        {"Wolf", false, 2, 0, "wolf\\new.wav", 0}, // the later set of a name wins
        {"Wolf", false, 2, 48, nullptr, 0},        // neither an alert set nor one of its model
        {"Guard", false, 2, 42, nullptr, 0},
        {"Guard", false, 2, 4, nullptr, 0}, // an empty list
        {"Guard", false, 2, 51, nullptr, 0},
        {"Guard", false, 2, 254, nullptr, 0},
    };
    // The fixture fills no list for these codes, and none of them may fall through to another
    // answer.
    for (uint32_t code = 22; code <= 27; ++code) EXPECT_EQ(PlayUnitAck(Unit("Guard"), code), nullptr) << code;
    for (const SCase& c : cases) {
        // Without this the notes of earlier rows would remain and the size check below would fail
        // on the second row that speaks.
        speech.said.clear();
        const CAckEntry* entry = PlayUnitAck(Unit(c.prototype, c.named, c.gait), c.code);
        if (!c.sound) {
            EXPECT_EQ(entry, nullptr) << c.prototype << " " << c.code;
            EXPECT_TRUE(speech.said.empty());
            continue;
        }
        ASSERT_NE(entry, nullptr) << c.prototype << " " << c.code;
        EXPECT_EQ(entry->sound, c.sound);
        ASSERT_EQ(speech.said.size(), 1u);
        EXPECT_EQ(speech.said[0].first, c.sound);
        EXPECT_EQ(speech.said[0].second, c.saidCode);
    }
    EXPECT_EQ(PlayUnitAck(nullptr, 3), nullptr);
}

// Code 37 only plays a sample and returns null, with nothing said. Code 35 plays its sample and
// also answers from the unit's list.
TEST_F(AcksDatabaseTest, CrashCodesPlayAtTheUnit) {
    EXPECT_EQ(PlayUnitAck(Unit("Guard"), 37), nullptr);
    EXPECT_EQ(PlayingNames(), (std::vector<std::string>{"weapons\\timecrash.wav"}));
    EXPECT_TRUE(speech.said.empty());
    // Frees the voice of the first sample so that the next check sees only what code 35 started.
    sounds.StopAllSounds(0);
    ASSERT_NE(PlayUnitAck(Unit("Guard"), 35), nullptr);
    EXPECT_EQ(PlayingNames(), (std::vector<std::string>{"weapons\\crash.wav"}));
}

TEST_F(AcksDatabaseTest, StopAndNamedPhrases) {
    CUnit* unit = Unit("Guard");
    EXPECT_EQ(PlayUnitAck(unit, 255), nullptr);
    EXPECT_EQ(speech.stops, 1);
    // The flag selects the code passed on, 43 for true and 42 for false, but both phrases are
    // found in list 42.
    const CAckEntry* bye = PlayNamedUnitAck(unit, "Bye", true);
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(bye->sound, "guard\\bye.wav");
    EXPECT_EQ(speech.said.back().second, 43);
    ASSERT_NE(PlayNamedUnitAck(unit, "Hello", false), nullptr);
    EXPECT_EQ(speech.said.back().second, 42);
    EXPECT_EQ(PlayNamedUnitAck(unit, "hello", false), nullptr) << "keys differing in case do not match";
    EXPECT_EQ(PlayNamedUnitAck(unit, "Hell", false), nullptr);
    EXPECT_EQ(PlayNamedUnitAck(Unit("Wolf"), "Hello", false), nullptr);
}

TEST_F(AcksDatabaseTest, MaskedAnswersNeedAFittingAnimationAndSituation) {
    CUnit* unit = Unit("Guard");
    EXPECT_EQ(PlayUnitAck(unit, 41), nullptr) << "no animation";
    CAnimationSystem2 player;
    player.AddRef(); // held by the test
    unit->SetAnimationSystem(&player);
    SAnimationEntry entry;
    // The animation kind is held in stateMask from bit 18 up. Kinds 4, 5 and 6 allow a masked
    // answer, and their neighbours 3 and 7 do not.
    for (uint32_t kind : {7u, 3u}) {
        entry.stateMask = kind << 18;
        player.SetAnimation(&entry);
        EXPECT_EQ(PlayUnitAck(unit, 41), nullptr) << kind;
    }
    // Gait 2 gives 0x2, day 0x80, no cave 0x200 and no precipitation 0x2000, which add up to
    // 0x2282.
    EXPECT_EQ(GetUnitSituationMask(*unit), 0x2282u);
    for (uint32_t kind : {4u, 5u, 6u}) {
        entry.stateMask = kind << 18;
        player.SetAnimation(&entry);
        // The pick is random, so one try could miss a wrongly accepted "never" entry. Ten tries
        // make that unlikely.
        for (int i = 0; i < 10; ++i) {
            const CAckEntry* chosen = PlayUnitAck(unit, 41);
            ASSERT_NE(chosen, nullptr) << kind;
            EXPECT_EQ(chosen->sound, "guard\\calm.wav");
        }
    }
    // The player is a local while the unit is held by the fixture, so it is detached before it
    // goes out of scope.
    unit->SetAnimationSystem(nullptr);
}

// An entry is a candidate when its chance is at least the roll: 50 passes at roll 50 and fails at
// 51, and even chance 0 passes at roll 0.
TEST(AckChoice, ChanceAgainstTheRoll) {
    const CAckList always = {Entry("a", 100), Entry("b", 99)};
    const CAckList rare = {Entry("zero", 0), Entry("half", 50)};
    struct SCase {
        const CAckList* list;
        int32_t roll;
        std::vector<std::string> possible;
    } cases[] = {
        {&always, 99, {"a", "b"}}, {&rare, 0, {"zero", "half"}}, {&rare, 1, {"half"}}, {&rare, 50, {"half"}},
        {&rare, 51, {}},
    };
    // Repeated picks check that nothing outside the possible set comes up. They don't require each
    // candidate to appear.
    for (const SCase& c : cases)
        for (int i = 0; i < 20; ++i) {
            const CAckEntry* chosen = PickAck(*c.list, c.roll);
            if (c.possible.empty()) {
                EXPECT_EQ(chosen, nullptr) << c.roll;
                continue;
            }
            ASSERT_NE(chosen, nullptr) << c.roll;
            EXPECT_NE(std::find(c.possible.begin(), c.possible.end(), chosen->sound), c.possible.end())
                << c.roll;
        }
    EXPECT_EQ(PickAck({}, 0), nullptr);
    // A mask must contain every bit of the situation, not just share one. For 0x5, 0x6 has only
    // the 0x4 bit and fails, while 0x7 has both.
    const std::vector<CMaskedAckEntry> masked = {Masked("short", 0x6), Masked("full", 0x7)};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(PickMaskedAck(masked, 0x5, 0)->sound, "full");
}

// Codes 6, 20 to 28 and 30 to 60 come back unchanged, so the gaps beside the remapped ranges are
// checked as well.
TEST(AckChoice, NamedUnitsRemapSlowCodes) {
    for (uint32_t code = 0; code <= 60; ++code) {
        const uint32_t expected = (code <= 5 || (code >= 7 && code <= 10))     ? 39
                                  : ((code >= 11 && code <= 19) || code == 29) ? 40
                                                                               : code;
        EXPECT_EQ(RemapNamedUnitAck(code), expected) << code;
    }
}

TEST(AcksImage, MalformedChunksReadAsMissing) {
    CAcksDatabase database;
    CUnitAckSet set;
    set.name = "Guard";
    set.lists[0] = {Entry("a.wav")};
    database.m_unitSets = {set};
    std::vector<uint8_t> image = database.WriteImage();
    ASSERT_EQ(database.LoadImage(image), 1);
    ASSERT_NE(database.FindUnitSet("Guard"), nullptr);
    EXPECT_EQ(database.FindUnitSet("Guard")->GetList(0)->at(0).sound, "a.wav");
    // Unit sets are matched by exact case.
    EXPECT_EQ(database.FindUnitSet("guard"), nullptr);
    // Cut short anywhere, the image reads without a crash; what is gone is missing.
    for (size_t length = 0; length < image.size(); length += 3) {
        CAcksDatabase cut;
        // Loading reports 1 even for an empty or cut image, so the return value doesn't tell
        // whether all sets were read.
        EXPECT_EQ(cut.LoadImage(std::span(image).first(length)), 1);
        // The source set had one entry in list 0, so a cut image may lose it but must not produce
        // extra ones.
        for (const CUnitAckSet& unit : cut.GetUnitSets()) EXPECT_LE(unit.lists[0].size(), 1u);
    }
}

// Gaits 0 to 3 give 0x8, 0x4, 0x2 and 0x1, and other gaits give no bit. The ostrel must match as a
// whole name, in any case, so "ridovx" adds nothing. Day or night and open or cave always add one
// bit each. Precipitation 1 gives 0x800, 2 gives 0x1000, and the other values here 0x2000.
TEST(UnitSituation, GaitAndZoneMakeTheMask) {
    struct SCase {
        int32_t gait;
        SZoneSituation zone;
        uint32_t mask;
    } cases[] = {
        {0, {"", false, false, 0}, 0x8 | 0x80 | 0x200 | 0x2000},
        {1, {"ridov", false, false, 1}, 0x4 | 0x10 | 0x80 | 0x200 | 0x800},
        {2, {"zozed", true, false, 2}, 0x2 | 0x20 | 0x100 | 0x200 | 0x1000},
        {3, {"redevozov", false, true, 3}, 0x1 | 0x40 | 0x80 | 0x400 | 0x2000},
        {4, {"RIDOV", true, true, 1}, 0x10 | 0x100 | 0x400 | 0x800},
        {-1, {"rovire", false, false, -1}, 0x80 | 0x200 | 0x2000},
        {2, {"ridovx", false, true, 0}, 0x2 | 0x80 | 0x400 | 0x2000},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ComposeSituationMask(c.gait, c.zone), c.mask)
            << c.gait << " " << c.zone.ostrel << " night " << c.zone.night << " cave " << c.zone.cave
            << " weather " << c.zone.precipitation;
}

TEST_F(AcksDatabaseTest, MaskedAnswersFollowTheZone) {
    // The fixture's "Guard" has an entry that fits any situation, which would answer where this
    // test expects none.
    GetAcksDatabase().Clear();
    CUnitAckSet guard;
    guard.name = "Guard";
    // One answer for each situation of a walking guard in the open by day.
    guard.masked = {Masked("guard\\dry.wav", 0x4 | 0x80 | 0x200 | 0x2000),
                    Masked("guard\\rain.wav", 0x4 | 0x80 | 0x200 | 0x800)};
    CAcksDatabase written;
    written.m_unitSets = {guard};
    ASSERT_EQ(GetAcksDatabase().LoadImage(written.WriteImage()), 1);
    CUnit* unit = Unit("Guard");
    // At gait 1 the mask is 0x2284, which the dry entry covers. The rain entry lacks 0x2000. At
    // gait 2 the bit is 0x2, found in neither.
    unit->SetRequestedGait(1);
    CAnimationSystem2 player;
    player.AddRef();
    unit->SetAnimationSystem(&player);
    SAnimationEntry entry;
    entry.stateMask = 5u << 18;
    player.SetAnimation(&entry);
    EXPECT_EQ(GetZoneSituation(*unit).ostrel, "") << "outside a client world";
    const CAckEntry* chosen = PlayUnitAck(unit, 41);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->sound, "guard\\dry.wav");
    unit->SetRequestedGait(2);
    EXPECT_EQ(PlayUnitAck(unit, 41), nullptr) << "no answer for a running guard";
    unit->SetAnimationSystem(nullptr);
}

// A unit of a client world takes the zone's ostrel, hour, kind and weather, the same
// situation the world itself reports for it.
TEST(UnitSituation, AUnitInAClientWorldTakesTheZone) {
    // Declared before the zone, so the directory outlasts it on the way out.
    CTempDir dir;
    CClientZone zone(dir.Path());
    ASSERT_TRUE(zone.EnsureRunning());
    CWorldClient& client = zone.Client();
    auto* unit = dynamic_cast<CUnit*>(client.GetObject(CClientZone::kUnitKey));
    ASSERT_NE(unit, nullptr);
    const SZoneSituation situation = GetZoneSituation(*unit);
    EXPECT_EQ(situation.ostrel, client.GetOstrelName());
    // Makes the comparison above meaningful, since two empty names would also be equal.
    EXPECT_FALSE(client.GetOstrelName().empty());
    EXPECT_EQ(situation.cave, client.GetZoneMode() == 1);
    struct SCase {
        float hour;
        int32_t weather;
        uint8_t gait;
        bool night;
    } cases[] = {{12, 0, 1, false}, {23, 1, 0, true}, {3, 2, 3, true}, {8, 1, 2, false}};
    // Because a change of weather may be delayed, no single row can be required to show rain. The
    // flag checks that at least one did, so the 0x800 bit is really exercised.
    bool rained = false;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.hour);
        client.SetTimeOfDay(c.hour);
        client.GetWeather().SetPrecipitation(c.weather, 40);
        unit->SetRequestedGait(c.gait);
        EXPECT_EQ(GetZoneSituation(*unit).night, c.night);
        // A new kind of weather may wait for the current one to pass.
        EXPECT_EQ(GetZoneSituation(*unit).precipitation, client.GetWeather().GetPrecipitationKind());
        EXPECT_EQ(GetUnitSituationMask(*unit), static_cast<uint32_t>(client.GetAckSoundMask(*unit)));
        rained = rained || (GetUnitSituationMask(*unit) & 0x800) != 0;
    }
    EXPECT_TRUE(rained);
}
