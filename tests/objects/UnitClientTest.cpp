/*
 * Drives the client side of a unit tick by tick and checks its figures, animation, sounds, speech,
 * wounds, blood, light and mouth. The base fixture fills the item and unit tables, writes small
 * archives of models and animations, and builds a unit with the parts under test attached. A test
 * then sets an animation entry and time or an action, calls Segment for a tick, and reads the
 * part, the unit's figures or what the recording host and services noted. Two further fixtures add
 * a headless device with textures and then an archive of wound pictures. The item and unit tables
 * are shared by the whole program, so TearDown clears them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/PathSet.h"
#include "effects/EffectManager.h"
#include "figures/Animation.h"
#include "figures/Figure.h"
#include "figures/FigureManager.h"
#include "items/ItemDatabase.h"
#include "items/ItemLooks.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/UnitClient.h"
#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/MmpPicture.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "support/AdbWriter.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/RecordingClientHost.h"
#include "support/RecordingRenderer.h"
#include "support/RecordingUnitServices.h"
#include "support/ResWriter.h"
#include "units/UnitDatabase.h"
#include "units/UnitLookRegistry.h"
#include "world/BaseWorld.h"
#include "world/WorldFixture.h"

namespace {

constexpr int32_t kIron = 0, kBone = 1, kMetal = 2;
// These are positions in the tables that FillItems builds, in the order of its appends, and not
// item types: the ring is record 3 but of armour type 4.
constexpr int32_t kHelmet = 0, kMail = 1, kLeggings = 2, kRing = 3;
constexpr int32_t kSword = 0, kBow = 1;

// The prototype goes into the high 16 bits and the material into the low ones: Id(kMail, kMetal)
// is 1 << 16 | 2 = 0x10002. An empty place is written as -1, which has both halves at 0xFFFF.
int32_t Id(int32_t prototype, int32_t material) {
    return prototype << 16 | material;
}

// Where the beast's launch node stands in its own frame.
const CVector kBeastLaunchNode{0.4f, 0, 1.1f};

// One small shape serves for every part, since the tests tell parts apart by their names.
std::string Fig() {
    constexpr float half = 0.1f;
    SFigSource source = MakeFigSource(SFigSource::Layout::kFigSingle, 1, 0);
    source.SetBounds({0, 0, 0.5f}, {-half, -half, -half}, {half, half, half}, 2 * half);
    return WriteFig(source);
}

// Men, women and beasts of packed models alike: body, head, hair 12 and right hand, with a helmet
// figure for the head but none for the hair, and a sword and a bow to hold. Items
// and units come from small tables made here.
class UnitClientTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        // The tables are filled first and the archives written before Make, which looks the
        // prototype up by name and takes the model's name from it.
        FillItems();
        FillUnits();
        CResWriter figures;
        const std::vector<std::string> parts = {
            "bd",          "hd",          "hr.12",       "rh3",         "hd.armor05",
            "rh3.sword03", "quiver",      "arrows",      "rh3.arrow00", "lh3.bwpartb01",
            "bwparta01",   "bwtetivaa01", "bwtetivab01", "ll2",         "rl2"};
        std::vector<CVector> corners(6);
        for (const char* name : {"man", "woman", "beast"}) {
            SPackedModel model;
            model.name = name;
            for (const std::string& part : parts) {
                // The parts hang directly under "bd", which is the root and so has an empty
                // parent.
                model.links.emplace_back(part, part == "bd" ? "" : "bd");
                model.figures.emplace_back(part, Fig());
                model.bones.emplace_back(part, WriteBoneRecord(corners));
            }
            if (std::string(name) == "beast") {
                // The beast's default launch node, with no figure of its own.
                model.links.emplace_back("baserh3", "bd");
                model.bones.emplace_back("baserh3",
                                         WriteBoneRecord(std::vector<CVector>(6, kBeastLaunchNode)));
            }
            model.withAnimations = false;
            model.AddTo(figures);
        }
        figures.WriteTo(m_dir / "figures.res");
        ASSERT_EQ(m_figures.Create(), 1);
        CResWriter database;
        CAdbWriter adb;
        // The order of the entries counts, since an action names its animation by index: "rest" is
        // 0 and "walk" is 1. Step marks count frames from 1, so the walk's 5 and 15 stand for
        // steps at frames 4 and 14.
        adb.Add({.name = "rest", .stateMask = CAdbWriter::Mask(0, 0, 6), .length = 30})
            .Add({.name = "walk",
                  .stateMask = CAdbWriter::Mask(0, 0, 4),
                  .length = 20,
                  .stepMarks = {5, 15, 1, 0}})
            .Add({.name = "stance", .stateMask = CAdbWriter::Mask(0x1FF, 0, 6, 1, 2), .length = 24});
        const std::vector<uint8_t> animations = adb.Build();
        database.Add("man.adb", std::string(animations.begin(), animations.end()));
        database.WriteTo(m_dir / "database.res");
        m_objects.Create();
        Make(CMapObjectManager::kHuman, "Man", {"bd", "hd", "hr.12", "rh3", "ll2", "rl2"});
    }
    // The client parts are destroyed first, then the held units let go, and only then the object
    // manager and figure manager that the units and their animation systems came from.
    void TearDown() override {
        part.Destroy();
        mapPart.Destroy();
        m_held.clear();
        m_objects.Destroy();
        m_figures.Destroy();
        GetItemDatabase().Clear();
        GetUnitDatabase().Clear();
        CWorldFixture::TearDown();
    }

    static void FillItems() {
        CItemDatabase& items = GetItemDatabase();
        items.Clear();
        // The names are test data: hit sounds are chosen by them, so "Bone" sounds of stone,
        // "Metal" of itself, and "iron" falls back to leather. The short code is the first two
        // letters, such as "ir".
        for (const char* name : {"iron", "Bone", "Metal"}) {
            CItemMaterial& material = items.Materials().Edit().emplace_back();
            material.name = name;
            material.shortCode = std::string(name, 2);
        }
        const auto armour = [&](const char* name, int32_t type, int32_t number, int32_t order,
                                uint8_t wounds) {
            CArmorPrototype& record = items.Armor().Edit().emplace_back();
            record.name = name;
            record.type = type;
            record.number = number;
            record.layerOrder = order;
            record.woundsVisible = wounds;
        };
        // The arguments are type, number, layer order and whether wounds show. The helmet's number
        // 5 leads to the figure "hd.armor05". The leggings have a lower layer order than the mail,
        // 1 against 2, and are the one piece here that hides wounds.
        armour("helmet", 0, 5, 0, 1);
        armour("mail", 1, 1, 2, 1);
        armour("leggings", 2, 1, 1, 0);
        armour("ring", 4, 1, 0, 1);
        // Type and number together choose the figures held: the sword's number 3 gives
        // "rh3.sword03", and the bow's type 5 is the weapon type that its attack values report
        // later.
        for (auto [name, type, number] : {std::tuple{"sword", 0, 3}, std::tuple{"bow", 5, 1}}) {
            CWeaponPrototype& record = items.Weapons().Edit().emplace_back();
            record.name = name;
            record.type = type;
            record.number = number;
        }
        // Comes after the last append, so that the maps cover the full set of records.
        items.RebuildMaps();
    }
    static void FillUnits() {
        CUnitDatabase& units = GetUnitDatabase();
        units.Clear();
        // The models differ in what the tests look at: body material decides the hit sound, and
        // blood kind decides bleeding, where 0 gives none, 6 a splash, and 2 a splash with prints
        // on the ground.
        const auto model = [&](const char* name, int32_t kind, const char* material, int32_t blood) {
            CUnitModelRecord record;
            record.name = name;
            record.unitKind = kind;
            record.bodyMaterial = material;
            record.voiceFolder = std::string("voices\\") + name;
            record.soundNames = {"steps\\dirt", "steps\\grass", "steps\\bridge"};
            record.soundCounts = {3, 2, 1};
            // A chance of 100 for the first sound and 0 for the others takes luck out of the tests
            // that expect a particular file.
            record.attackSoundChance = {100, 0, 0, 0};
            record.idleSoundChance = {100, 0, 0, 0};
            record.mouthRect = {100, 60, 16, 8};
            record.footprintKind = 1;
            record.footPart = 2;
            record.bloodKind = blood;
            units.AddModel(record);
        };
        model("man", 50, "Bone", 0);
        model("woman", 50, "Cloth", 6);
        model("beast", 51, "Fur", 2);
        const auto prototype = [&](const char* name, const char* modelName, uint8_t hitClass) {
            CUnitPrototype record;
            record.name = name;
            record.modelName = modelName;
            record.skin = 2;
            record.hair = 12;
            record.hitSoundClass = {hitClass, 0, 0, 0};
            units.AddPrototype(record);
        };
        prototype("Man", "man", 0);
        prototype("Woman", "woman", 0);
        prototype("Beast", "beast", 4);
        // Prototypes name their model by text, so the indices are resolved once both tables are
        // complete.
        units.ResolveIndices();
    }

    // A unit of the kind and prototype with the figure parts, its client parts attached.
    CUnit* Make(int32_t kind, const char* prototype, std::vector<std::string> parts) {
        // One pair of client parts serves every unit a test makes. Destroying and creating them
        // anew keeps the armour, weapons and speech of an earlier unit from carrying over, and it
        // means that just the latest unit is driven by them.
        part.Destroy();
        part.Create();
        // A hold of the fixture's own, because the part is a plain member: when a unit lets go of
        // it, that must not be the last release.
        part.AddRef();
        part.SetHost(&host);
        part.SetServices(&services);
        mapPart.Destroy();
        mapPart.Create();
        mapPart.AddRef();
        mapPart.SetHost(&host);
        unit = static_cast<CUnit*>(m_objects.NewInstant(kind));
        m_held.emplace_back(unit);
        unit->SetAnimationSystem(
            static_cast<CAnimationSystem2*>(m_figures.NewInstant(CAnimationSystem2::kCreationKey)));
        unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(prototype));
        unit->SetVoicePrototypeIndex(unit->GetPrototypeIndex());
        unit->SetModel(GetUnitDatabase().FindPrototype(prototype)->modelName, std::move(parts), 0);
        unit->SetSpecificPart(&part);
        unit->SetSpecificPart(&mapPart);
        return unit;
    }
    // Sorted, so that tests compare which figures are present and not the order in which armour
    // and weapons put them on.
    std::vector<std::string> PartNames() const {
        std::vector<std::string> names;
        for (const CFigure* figure : unit->GetFigures()) names.push_back(figure->GetPartName());
        std::ranges::sort(names);
        return names;
    }
    // A missing figure answers false, the same as one that is shown, so tests that expect a
    // visible part also look for it with FindPart.
    bool Hidden(const char* name) const {
        const CFigure* figure = unit->FindPart(name);
        return figure && (figure->GetFlags() & CFigure::kFlagHidden);
    }
    CAnimationSystem2& Animation() { return *unit->GetAnimationSystem(); }
    // The kind sits from bit 18 upwards with the conditions below it: kind 4 with the default
    // conditions is 4 << 18 | 0x20 = 0x100020.
    static SAnimationEntry Entry(uint32_t kind, uint32_t length, uint32_t conditions = 0x20) {
        SAnimationEntry entry;
        entry.stateMask = kind << 18 | conditions;
        entry.length = length;
        return entry;
    }

    CRecordingClientHost host;
    CRecordingUnitServices services;
    CFigureManager m_figures;
    CMapObjectManager m_objects;
    std::vector<CObjectRef> m_held;
    CUnitClientSpecific part;
    CMapObjectClientSpecific mapPart;
    CUnit* unit = nullptr;
};

TEST_F(UnitClientTest, ClockModeOneCountsTheStartTickAndHoldsTheAnimation) {
    const SAnimationEntry idle = Entry(6, 1000);
    // With the start tick at 10, three ticks in mode 1 move it to 13, while mode 0 leaves it at
    // 10. SetAction puts it back to 10 for the second round.
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Animation().SetAnimation(&idle);
        unit->SetAnimationClockMode(mode);
        unit->SetAction(CUnit::kNoAction, CUnit::kNoAction, 10, 0);
        for (int tick = 0; tick < 3; ++tick) part.Segment();
        EXPECT_EQ(unit->GetActionStartTick(), mode == 1 ? 13 : 10);
        const float before = Animation().GetTime();
        // The new time is given from the part's own base time, so the step is 20 whatever that
        // base is: mode 0 moves the animation by 20 and mode 1 by nothing.
        part.AdvanceAnimation(part.GetAnimationBaseTime() + 20);
        EXPECT_EQ(Animation().GetTime() - before, mode == 1 ? 0.0f : 20.0f);
    }
}

TEST_F(UnitClientTest, AJumpInTimeAdvancesTheAnimationBy500To600Only) {
    // The length is far above 600, so the end of the animation cannot play into the result.
    const SAnimationEntry walk = Entry(4, 100000);
    // The jump of 2000 is replaced by an advance that is only promised to lie in a range, so it is
    // tried repeatedly. Setting the entry again returns its time to 0 for each round.
    for (int round = 0; round < 20; ++round) {
        Animation().SetAnimation(&walk);
        const float base = part.GetAnimationBaseTime();
        part.AdvanceAnimation(base + 2000);
        EXPECT_GE(Animation().GetTime(), 500.0f);
        EXPECT_LE(Animation().GetTime(), 600.0f);
        // Although the figures moved by 600 at most, the base time takes the full jump, so the
        // skipped time is not made up on later calls.
        EXPECT_EQ(part.GetAnimationBaseTime(), base + 2000) << "the base time takes the new time";
    }
    // An earlier time moves nothing.
    const float time = Animation().GetTime();
    part.AdvanceAnimation(part.GetAnimationBaseTime() - 5);
    EXPECT_EQ(Animation().GetTime(), time);
}

TEST_F(UnitClientTest, TheBowsArrowStaysHiddenUntilTheNextNockFrame) {
    const int32_t ids[] = {Id(kBow, kIron)};
    // The ids only fill the weapon slots; SelectWeapon then puts the figures of the chosen slot in
    // the unit's hands.
    part.SetWeaponIds(ids, 1);
    ASSERT_EQ(part.SelectWeapon(0), 1);
    ASSERT_NE(unit->FindPart("rh3.arrow00"), nullptr);
    EXPECT_TRUE(Hidden("rh3.arrow00"));
    EXPECT_NE(unit->FindPart("quiver"), nullptr);

    // A stance that is no shot keeps it hidden.
    const SAnimationEntry stance = Entry(6, 30);
    Animation().SetAnimation(&stance);
    Animation().SetTime(8);
    part.Segment();
    EXPECT_TRUE(Hidden("rh3.arrow00"));

    SAnimationEntry shot = Entry(2, 20);
    shot.flags = 1;
    shot.nockFrame = 5;
    shot.releaseFrame = 9;
    Animation().SetAnimation(&shot);
    struct SStep {
        float time;
        bool hidden;
    };
    // The arrow shows from the nock frame 5 to the release frame 9: time 3 is before it, 6 and 8
    // lie inside, and 10 and 12 are past the shot, where it stays hidden until another nock.
    for (SStep step : {SStep{3, true}, SStep{6, false}, SStep{8, false}, SStep{10, true}, SStep{12, true}}) {
        Animation().SetTime(step.time);
        part.Segment();
        EXPECT_EQ(Hidden("rh3.arrow00"), step.hidden) << step.time;
        EXPECT_EQ(part.IsArrowHidden(), step.hidden) << step.time;
    }

    // Putting the bow away takes its figures off.
    const int32_t none[] = {Id(kSword, kIron)};
    // The slot number stays 0 but now holds the sword, so selecting it again must still exchange
    // the figures.
    part.SetWeaponIds(none, 1);
    part.SelectWeapon(0);
    EXPECT_EQ(unit->FindPart("rh3.arrow00"), nullptr);
    EXPECT_NE(unit->FindPart("rh3.sword03"), nullptr);
}

TEST_F(UnitClientTest, ArmourIdsBeyondSevenAreIgnoredAndNoneTakesEveryArmourFigureOff) {
    // The place in the list is the armour type. The leggings stand at place 7 and the ring at
    // place 8, both beyond the last type 6, so neither is worn even though their ids are good.
    const int32_t nine[] = {Id(kHelmet, kIron),   Id(kMail, kMetal), -1, -1, -1, -1, -1,
                            Id(kLeggings, kIron), Id(kRing, kIron)};
    part.SetArmourIds(nine, 9);
    EXPECT_EQ(part.GetArmourId(0), Id(kHelmet, kIron));
    EXPECT_EQ(part.GetArmourId(1), Id(kMail, kMetal));
    EXPECT_EQ(part.GetArmourId(2), -1) << "the eighth id is past the seven armour types";
    EXPECT_EQ(part.GetArmourId(4), -1);
    EXPECT_TRUE(part.HasBodyArmour());
    EXPECT_FALSE(part.HasAccessoryArmour());
    EXPECT_NE(unit->FindPart("hd.armor05"), nullptr);

    // The count of 0 decides, not the list, which is the same full one as before. The helmet's
    // figure goes and the hair it had displaced returns.
    part.SetArmourIds(nine, 0);
    for (size_t type = 0; type < CUnitClientSpecific::kArmourTypes; ++type)
        EXPECT_EQ(part.GetArmourId(type), -1);
    EXPECT_FALSE(part.HasBodyArmour());
    EXPECT_EQ(PartNames(), (std::vector<std::string>{"bd", "hd", "hr.12", "ll2", "rh3", "rl2"}));
}

TEST_F(UnitClientTest, WeaponIdsWithAnEmptyHalfAreRefused) {
    struct SCase {
        int32_t id;
        bool taken;
    };
    // An id is refused when either half is 0xFFFF: 0xFFFF0000 names no prototype and 0x0000FFFF no
    // material.
    for (SCase c :
         {SCase{-1, false}, SCase{static_cast<int32_t>(0xFFFF0000u), false}, SCase{0x0000FFFF, false},
          SCase{Id(kSword, kIron), true}, SCase{Id(kBow, kMetal), true}}) {
        EXPECT_EQ(part.AddWeaponId(c.id), c.taken) << std::hex << c.id;
    }
    // The refused ids used up no slot, so the first one taken stands in slot 0.
    EXPECT_EQ(part.GetWeaponId(0), Id(kSword, kIron));
    EXPECT_EQ(part.GetWeaponId(1), Id(kBow, kMetal));
    // Two more ids fill slots 2 and 3, which makes the fifth one fail.
    EXPECT_TRUE(part.AddWeaponId(Id(kSword, kBone)));
    EXPECT_TRUE(part.AddWeaponId(Id(kSword, kMetal)));
    EXPECT_FALSE(part.AddWeaponId(Id(kBow, kIron))) << "every slot is full";
    EXPECT_TRUE(part.RemoveWeaponId(Id(kBow, kMetal)));
    // Removal leaves a hole: the ids in slots 2 and 3 do not move up, and a second removal finds
    // nothing.
    EXPECT_EQ(part.GetWeaponId(1), -1);
    EXPECT_FALSE(part.RemoveWeaponId(Id(kBow, kMetal)));
}

TEST_F(UnitClientTest, OnlyAnOwnerGivesTheHeroLightAndLosingItLeavesTheLightOn) {
    part.OnOwnerChanged(nullptr);
    EXPECT_EQ(mapPart.GetLight(), nullptr);
    EXPECT_TRUE(host.registered.empty());
    // A tree will do as the owner here, since the light depends on there being one at all.
    CTree owner;
    part.OnOwnerChanged(&owner);
    ASSERT_NE(mapPart.GetLight(), nullptr);
    EXPECT_EQ(host.registered.size(), 1u);
    // Losing the owner neither registers a second light nor switches off the one there is.
    part.OnOwnerChanged(nullptr);
    EXPECT_EQ(host.registered.size(), 1u);
    EXPECT_FALSE(mapPart.GetLight()->GetFlags() & CLight::kFlagDisabled);
}

TEST_F(UnitClientTest, AnEventSoundPlaysWhenItsFrameLiesFromTheLastTimeUpToTheCurrent) {
    SAnimationEntry hit = Entry(8, 20);
    hit.soundFrame = 4;
    hit.sounds = {2, 0, 0, 0};
    struct SCase {
        float from, to;
        bool plays;
    };
    // The frame 4 must satisfy from <= 4 < to. So 4 to 5 plays, 3 to 4 leaves it for the next
    // window, and 4 to 4 is empty. Windows that follow one another therefore play a sound exactly
    // once.
    for (SCase c : {SCase{4, 5, true}, SCase{3, 4, false}, SCase{0, 4.5f, true}, SCase{4, 4, false},
                    SCase{4.5f, 9, false}}) {
        const std::string name = part.GetEventSoundName(hit, c.from, c.to, false);
        EXPECT_EQ(name, c.plays ? "voices\\man\\hit\\2.wav" : "") << c.from << ".." << c.to;
    }
    // With the last argument true the same window gives the sound of a miss instead of the entry's
    // own.
    EXPECT_EQ(part.GetEventSoundName(hit, 4, 5, true), "weapons\\miss.wav");

    // Ticks within one entry play its sound once: the window moves on.
    Animation().SetAnimation(&hit);
    // The ticks look at 0 to 2, 2 to 4, 4 to 6 and 6 to 8, and frame 4 falls into the third of
    // these alone.
    for (float time : {2.0f, 4.0f, 6.0f, 8.0f}) {
        Animation().SetTime(time);
        part.Segment();
    }
    EXPECT_EQ(host.Played(), std::vector<std::string>{"voices\\man\\hit\\2.wav"});
}

TEST_F(UnitClientTest, CrawlingAndStepClassesChooseTheStepSound) {
    struct SCase {
        int32_t gait;
        int32_t stepClass;
        float bridgeRise;
        const char* prefix;
    };
    // Step class 0 is dirt and 1 is grass, in the order of the model's sound names. A rise of 0.5
    // counts as a bridge and overrides the class, while 0.005 is too little to count.
    const SCase cases[] = {
        {0, 1, 0, "steps\\human\\crawl\\"}, // crawling sounds on any class but 6 and 14
        {0, 9, 0, "steps\\human\\crawl\\"}, // even one without sounds
        {0, 6, 0, nullptr},                 // class 6 has no sounds of its own
        {0, 14, 0, nullptr},
        {2, 1, 0, "steps\\grass\\"},
        {2, 0, 0.5f, "steps\\bridge\\"}, // a bridge over the ground
        {2, 0, 0.005f, "steps\\dirt\\"},
        {1, 9, 0, nullptr},
    };
    for (const SCase& c : cases) {
        unit->SetGaits(c.gait, c.gait);
        services.bridgeRise = c.bridgeRise;
        const std::string name = part.GetStepSoundName(c.stepClass);
        SCOPED_TRACE(std::to_string(c.gait) + " " + std::to_string(c.stepClass) + " " + name);
        if (!c.prefix) {
            EXPECT_EQ(name, "");
            continue;
        }
        // A search backwards from position 0 can match at the start of the name alone, so 0 means
        // that the name begins with the prefix.
        ASSERT_EQ(name.rfind(c.prefix, 0), 0u);
        // The text after the prefix is like "2.wav"; stoi stops at the dot and yields the number.
        const int number = std::stoi(name.substr(std::string(c.prefix).size()));
        EXPECT_GE(number, 1);
        // The bound of 3 is the largest count in the model table, that of dirt. The std::string on
        // the right makes this a comparison of text and not of addresses.
        EXPECT_LE(number, c.prefix == std::string("steps\\human\\crawl\\") ? 6 : 3);
    }
}

TEST_F(UnitClientTest, HitSoundsFollowTheArmourMaterialAndTheBlowsWeaponClass) {
    struct SCase {
        const char* prototype;
        int32_t bodyArmour; // -1 none
        int32_t location;
        uint16_t lastHit;
        const char* sound;
    };
    const int32_t beast = GetUnitDatabase().FindPrototypeIndex("Beast");
    // A last hit below 16 is the weapon class itself: 0 slashes, 2 pierces, 9 is bare hands and 7
    // is silent. From 16 upwards it is a prototype's index plus 16, so 16 + beast looks up the
    // beast's own class 4, which crashes.
    const SCase cases[] = {
        {"Woman", -1, 1, 0, "weapons\\slash\\leather\\1.wav"},
        {"Man", -1, 1, 0, "weapons\\slash\\stone\\1.wav"},                  // "Bone" sounds of stone
        {"Man", Id(kMail, kMetal), 1, 2, "weapons\\pierce\\Metal\\1.wav"},  // mail over the body
        {"Man", Id(kMail, kMetal), 0, 2, "weapons\\pierce\\stone\\1.wav"},  // but not over the head
        {"Man", Id(kMail, kIron), 2, 9, "weapons\\hands1\\leather\\1.wav"}, // iron is none of the kinds
        {"Man", -1, 1, static_cast<uint16_t>(16 + beast),
         "weapons\\crash\\stone\\1.wav"}, // the beast's class
        {"Man", -1, 1, 7, nullptr},
        {"Man", -1, 1, 999, nullptr}, // a prototype past the table: class 7
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.prototype) + " " + std::to_string(c.location) + " " +
                     std::to_string(c.lastHit));
        // A new unit for each case, so mail put on in one case does not muffle the next.
        Make(CMapObjectManager::kHuman, c.prototype, {"bd"});
        if (c.bodyArmour != -1) part.OnItemEquipped(c.bodyArmour);
        // The blow's source is read from the packed stats, so it must be in place before the
        // damage is reported.
        unit->GetPackedStats().SetInt16(CPackedUnitStats::kLastHit, static_cast<int16_t>(c.lastHit));
        host.sounds.clear();
        part.OnHitLocationDamaged(c.location, 0.2f, 0);
        EXPECT_EQ(host.Played(), c.sound ? std::vector<std::string>{c.sound} : std::vector<std::string>{});
    }
    // A loss too small, or flagged bit 3, makes no sound.
    part.OnHitLocationDamaged(1, 0.00005f, 0);
    part.OnHitLocationDamaged(1, 0.5f, 8);
    EXPECT_TRUE(host.Played().empty());
}

TEST_F(UnitClientTest, SpeechQueueDropsWaitsAndDoesNotRepeatWithinFiveSeconds) {
    // Time stands still unless the test moves it, which makes the limit of five seconds testable
    // to the millisecond.
    platform::CManualClock clock(100000);
    platform::CScopedClock scoped(clock);
    const std::string first = "speech\\first.wav", urgent = "speech\\urgent.wav", other = "speech\\other.wav";

    EXPECT_EQ(part.QueueSpeechEntry(&first, 1), 0);
    ASSERT_EQ(host.Played(), std::vector<std::string>{first}) << "an empty queue plays at once";
    // The return value tells the outcome: a dropped entry gives back its own code, 5, and an
    // accepted one gives 0.
    EXPECT_EQ(part.QueueSpeechEntry(&other, 5), 5) << "a plain code is dropped while one plays";
    EXPECT_EQ(part.QueueSpeechEntry(&urgent, 29), 0);
    EXPECT_EQ(part.GetSpeechQueue().size(), 2u);

    part.Segment();
    EXPECT_EQ(part.GetSpeechQueue().size(), 2u) << "the first still plays";
    // The host counts a sound as playing until it is told otherwise. The next tick sees the end
    // and takes the finished entry off the queue.
    host.EndSound(host.sounds[0].id);
    part.Segment();
    ASSERT_EQ(part.GetSpeechQueue().size(), 1u);
    // Being first in the queue is not enough to play: two ticks pass in silence and the third
    // starts the sound.
    for (int tick = 0; tick < 2; ++tick) {
        part.Segment();
        EXPECT_EQ(host.Played().size(), 1u) << "waiting, tick " << tick;
    }
    part.Segment();
    EXPECT_EQ(host.Played().back(), urgent) << "three ticks after it became first";

    host.EndSound(host.sounds.back().id);
    part.Segment();
    EXPECT_TRUE(part.GetSpeechQueue().empty());
    // The clock has not moved since the urgent record played, so this stands at 4999 ms, one short
    // of the limit. After one more millisecond the record may play again.
    clock.Advance(4999);
    part.QueueSpeechEntry(&urgent, 29);
    EXPECT_EQ(host.Played().size(), 2u) << "the same record within five seconds";
    // Empties the queue, so the next entry meets an idle speaker and the elapsed time alone
    // decides whether it plays.
    part.StopSpeech();
    clock.Advance(1);
    part.QueueSpeechEntry(&urgent, 29);
    EXPECT_EQ(host.Played().size(), 3u);

    // Code 43 marks the server's unit while it speaks; stopping clears the mark.
    part.StopSpeech();
    // The earlier codes left no mark, so the list below holds one pair from this entry: set when
    // it starts and cleared when it is stopped.
    part.QueueSpeechEntry(&other, 43);
    part.StopSpeech();
    EXPECT_EQ(services.speaking,
              (std::vector<std::pair<int32_t, bool>>{{unit->GetKey(), true}, {unit->GetKey(), false}}));
}

TEST_F(UnitClientTest, SpeechReplacedCodesLeaveTheQueue) {
    const std::string a = "a.wav", b = "b.wav";
    part.QueueSpeechEntry(&a, 3);
    part.QueueSpeechEntry(&b, 30);
    ASSERT_EQ(part.GetSpeechQueue().size(), 2u);
    part.QueueSpeechEntry(&b, 19);
    EXPECT_EQ(part.GetSpeechQueue().size(), 1u) << "19 replaced the 3 and, not urgent, is dropped";
    // The entry 30 was second and has moved to the front with the removal of the 3.
    EXPECT_EQ(part.GetSpeechQueue().front().code, 30);
}

TEST_F(UnitClientTest, AHelmetWithoutAHairFigureKeepsTheHeadAndHidesTheHair) {
    // The model has "hd.armor05" but no "hr.12.armor05". So the head keeps its own figure with the
    // helmet added, while the hair has nothing to replace it and is taken off.
    ASSERT_EQ(part.OnItemEquipped(Id(kHelmet, kIron)), 1);
    EXPECT_EQ(PartNames(), (std::vector<std::string>{"bd", "hd", "hd.armor05", "ll2", "rh3", "rl2"}));
    EXPECT_EQ(part.OnItemEquipped(Id(kHelmet, kIron)), 1) << "the same id again changes nothing";

    // Removal goes by armour type, where 0 is the helmet, and not by item id.
    ASSERT_EQ(part.OnItemRemoved(0), 1);
    EXPECT_EQ(part.GetArmourId(0), -1);
    EXPECT_EQ(PartNames(), (std::vector<std::string>{"bd", "hd", "hr.12", "ll2", "rh3", "rl2"}))
        << "both head parts go, the head and the hair come back";

    EXPECT_EQ(part.OnItemEquipped(-1), 0);
    // The armour table has four records, 0 to 3, so prototype 7 points past its end and nothing is
    // put on.
    EXPECT_EQ(part.OnItemEquipped(Id(7, kIron)), 0) << "outside the armour table";
}

TEST_F(UnitClientTest, LegArmourOfALowerLayerOrderIsComposedBelowTheBody) {
    // The places are armour types again: mail at 1, leggings at 2, the ring at 4.
    const int32_t ids[] = {-1, Id(kMail, kMetal), Id(kLeggings, kIron), -1, Id(kRing, kIron)};
    part.SetArmourIds(ids, 5);
    const std::vector<std::string> layers = part.GetSkinLayers(true);
    ASSERT_EQ(layers.size(), 4u);
    // The lowest layer is the bare skin, named after the model and the prototype's skin number 2;
    // what comes later in the list lies over it.
    EXPECT_EQ(layers[0], "manskin_02.mmp");
    const auto layer = [](int32_t id) {
        return "man" + GetArmorSkinName(static_cast<uint32_t>(id)) + ".mmp";
    };
    EXPECT_EQ(layers[1], layer(Id(kRing, kIron))) << "accessories come before body and legs";
    EXPECT_EQ(layers[2], layer(Id(kLeggings, kIron)));
    EXPECT_EQ(layers[3], layer(Id(kMail, kMetal)));

    // Raises the leggings from 1 to the mail's 2. The change shows in the next call because the
    // layers are worked out from the table each time.
    GetItemDatabase().Armor().Edit()[kLeggings].layerOrder = 2;
    const std::vector<std::string> equal = part.GetSkinLayers(true);
    EXPECT_EQ(equal[2], layers[3]) << "equal values put the body first";
    EXPECT_EQ(equal[3], layers[2]);

    CUnitClientSpecific::CAppearance records;
    part.BuildAppearanceRecords(true, records);
    // Record 0 describes the unit itself, and the armour follows at 1 + type: the mail of type 1
    // is in record 2, and record 1 stays empty for want of a helmet.
    EXPECT_EQ(records[0].kind, 50);
    EXPECT_EQ(records[0].id, unit->GetPrototypeIndex());
    EXPECT_EQ(records[2].kind, 12293);
    EXPECT_EQ(records[2].id, Id(kMail, kMetal));
    EXPECT_EQ(records[2].type, 1);
    EXPECT_EQ(records[1].kind, 0) << "no helmet";
}

TEST_F(UnitClientTest, WoundLayersFollowLevelsArmourAndKind) {
    // Writes one location straight into the packed stats: the current life is a 16-bit value at
    // offset 24 and the maximum one at offset 26 of the location's block.
    const auto wound = [this](size_t location, int16_t current, uint16_t maximum) {
        const size_t at = CPackedUnitStats::kLocations + CPackedUnitStats::kLocationSize * location;
        CPackedUnitStats& stats = unit->GetPackedStats();
        stats.SetInt32(at + 20, 1);
        stats.SetInt16(at + 24, current);
        stats.SetInt16(at + 26, static_cast<int16_t>(maximum));
    };
    std::array<int32_t, 6> levels{};
    for (size_t k = 0; k < 6; ++k) wound(k, 20, 20);
    EXPECT_FALSE(part.GetWoundLevels(levels)) << "full life";

    Make(CMapObjectManager::kMonster, "Beast", {"bd"});
    for (size_t k = 0; k < 6; ++k) wound(k, 20, 20);
    // Location 4, the left leg, is down to 1 of 20, or 5 percent, which gives the worst picture,
    // level 3.
    wound(4, 1, 20);
    ASSERT_TRUE(part.GetWoundLevels(levels));
    EXPECT_EQ(part.GetWoundLayers(levels), (std::vector<std::string>{"beastlw3.mmp", "beastlw3.mmp"}));

    // Under leggings that hide wounds the leg shows none, yet the texture is made.
    Make(CMapObjectManager::kHuman, "Man", {"bd"});
    // The new unit starts from full life everywhere, so just the two locations below can give
    // wounds: the right leg at 6 of 20 and the body at 12 of 20.
    for (size_t k = 0; k < 6; ++k) wound(k, 20, 20);
    wound(5, 6, 20);
    wound(1, 12, 20);
    part.OnItemEquipped(Id(kLeggings, kIron));
    ASSERT_TRUE(part.GetWoundLevels(levels));
    // The leg's loss is real, but the leggings' record says wounds do not show, so its level is
    // put to 0. The body at 60 percent still gives level 1.
    EXPECT_EQ(levels[5], 0);
    EXPECT_EQ(part.GetWoundLayers(levels), std::vector<std::string>{"manbdw1.mmp"});
}

TEST_F(UnitClientTest, FigureNamesForAnAppearanceComeFromItsArmourAndWeapons) {
    std::vector<std::string> armour, base;
    // Works from the prototype and the item ids without a unit or its model. So "hr.12.armor05" is
    // listed although the test models have no such figure, and the ring adds no name.
    CUnitClientSpecific::CollectFigureNames(*GetUnitDatabase().FindPrototype("Man"),
                                            {Id(kHelmet, kIron), Id(kRing, kIron)}, {Id(kSword, kIron)},
                                            armour, base);
    EXPECT_EQ(armour, (std::vector<std::string>{"hr.12.armor05", "hd.armor05", "rh3.sword03"}));
    EXPECT_EQ(base.size(), 16u);
    EXPECT_NE(std::ranges::find(base, "hr.12"), base.end());
}

TEST_F(UnitClientTest, AStartedActionCatchesUpWithoutReplayingEarlierEvents) {
    // Entry 1 is the walk (steps at frames 4 and 14); the action began ten ticks ago.
    unit->SetAction(1, CUnit::kNoAction, 10, 0);
    part.StartAction(20);
    ASSERT_NE(Animation().GetCurrentEntry(), nullptr);
    EXPECT_EQ(Animation().GetCurrentEntry()->name, "walk");
    // Time counts the starting tick as well: 20 - 10 + 1 = 11, and the base time is one tick ahead
    // at 21 to match.
    EXPECT_EQ(Animation().GetTime(), 11.0f);
    EXPECT_EQ(part.GetAnimationBaseTime(), 21.0f);
    part.Segment();
    EXPECT_TRUE(host.Played().empty()) << "the step at frame 4 lies before the start";
    // From the base of 21 this adds 3.5, taking the animation from 11 to 14.5. The window 11 to
    // 14.5 holds the step at frame 14 but not the one at 4.
    part.AdvanceAnimation(24.5f);
    part.Segment();
    EXPECT_EQ(host.Played().size(), 1u) << "the step at frame 14";

    // A frozen unit starts nothing.
    unit->SetFlags(unit->GetFlags() | ObjectFlag::kFrozen);
    // Action 0 would be "rest", so the walk still running shows that nothing was started.
    unit->SetAction(0, CUnit::kNoAction, 30, 0);
    part.StartAction(30);
    EXPECT_EQ(Animation().GetCurrentEntry()->name, "walk");
    unit->SetFlags(unit->GetFlags() & ~ObjectFlag::kFrozen);

    // Variant 254 stands at ease in the stance of the weapon held, and keeps it queued.
    unit->SetAction(CUnit::kNoAction, 254, 30, 0);
    part.StartAction(30);
    ASSERT_NE(Animation().GetCurrentEntry(), nullptr);
    EXPECT_EQ(Animation().GetCurrentEntry()->name, "stance");
    part.Segment();
    // The stance is still in the queue after a tick, so the unit goes on standing in it.
    EXPECT_EQ(Animation().GetQueue().size(), 1u);
}

TEST_F(UnitClientTest, AttackSoundsWaitForTheLastAndFallSilentInModeThree) {
    SAnimationEntry attack = Entry(2, 20);
    attack.soundFrame = 2;
    attack.sounds = {1, 0, 0, 0};
    attack.moment = 3;
    // Each attack a new entry of its own, so that its window starts afresh.
    const SAnimationEntry attacks[] = {attack, attack, attack};
    // The silent mode comes first, while the host has recorded nothing; the single sound found
    // afterwards must then come from mode 0.
    for (int32_t mode : {3, 0}) {
        services.playerMode = mode;
        Animation().SetAnimation(&attacks[mode == 3 ? 0 : 1]);
        Animation().SetTime(5);
        part.Segment();
        EXPECT_EQ(host.Played().size(), mode == 3 ? 0u : 1u) << mode;
    }
    EXPECT_EQ(host.Played().front(), "voices\\man\\attack\\1.wav");
    // The next attack while the first still sounds plays nothing.
    Animation().SetAnimation(&attacks[2]);
    Animation().SetTime(5);
    part.Segment();
    EXPECT_EQ(host.Played().size(), 1u);
}

TEST_F(UnitClientTest, ADownUnitStandsStillFiftyTicksAfterItsActionStarted) {
    const SAnimationEntry death = Entry(7, 25);
    Animation().SetAnimation(&death);
    unit->SetAction(CUnit::kNoAction, CUnit::kNoAction, 100, 0);
    struct SCase {
        bool down;
        int32_t tick;
        bool still;
    };
    // The action began at tick 100: at 150 exactly 50 ticks have passed and the unit still moves,
    // at 151 it is past the limit. The last case starts with the flag set by the one before, so a
    // unit that is up must also have it cleared.
    for (SCase c : {SCase{true, 150, false}, SCase{true, 151, true}, SCase{false, 400, false}}) {
        unit->SetDownFlag(c.down);
        services.tick = c.tick;
        part.Segment();
        EXPECT_EQ((unit->GetFlags() & ObjectFlag::kReplicated) != 0, c.still) << c.down << " " << c.tick;
    }
    // Without an entry, or with an idle variant, the figures never move.
    Animation().SetAnimation(nullptr);
    part.Segment();
    EXPECT_TRUE(unit->GetFlags() & ObjectFlag::kReplicated);
}

TEST_F(UnitClientTest, StepsSoundAndLeaveFootprintsOfAlternateFeet) {
    SAnimationEntry walk = Entry(4, 20);
    walk.stepMarks = {5, 15, 1, 0};
    Animation().SetAnimation(&walk);
    // The marks 5 and 15 mean frames 4 and 14. The tick at 5 covers 3 to 5 and the tick at 15
    // covers 10 to 15, so these two make a step and the other two none.
    for (float time : {3.0f, 5.0f, 10.0f, 15.0f}) {
        Animation().SetTime(time);
        part.Segment();
    }
    ASSERT_EQ(services.footprints.size(), 2u);
    EXPECT_EQ(services.footprints[0].variant, 1) << "the left foot first";
    // The low 16 bits stay the same for both prints, and the high half tells the feet apart: 0 for
    // the left and 1 for the right.
    EXPECT_EQ(services.footprints[1].variant, 1 + (1 << 16));
    ASSERT_EQ(host.Played().size(), 2u);
    EXPECT_EQ(host.Played()[0].rfind("steps\\dirt\\", 0), 0u);

    // Crawling makes crawl sounds and no prints.
    unit->SetGaits(0, 0);
    // A copy with an address of its own counts as a new entry, so its sound window starts afresh
    // instead of going on from time 15.
    const SAnimationEntry crawl = walk;
    Animation().SetAnimation(&crawl);
    for (float time : {3.0f, 5.0f}) {
        Animation().SetTime(time);
        part.Segment();
    }
    EXPECT_EQ(services.footprints.size(), 2u);
    EXPECT_EQ(host.Played().back().rfind("steps\\human\\crawl\\", 0), 0u);
}

TEST_F(UnitClientTest, HitsBleedByBloodKind) {
    struct SCase {
        const char* prototype;
        int32_t kind;
        int32_t particle; // 0 none
        bool print;
    };
    // The blood kinds come from the model table: the man's 0 gives nothing, the woman's 6 a
    // splash, and the beast's 2 a splash and a print.
    const SCase cases[] = {{"Man", CMapObjectManager::kHuman, 0, false},
                           {"Woman", CMapObjectManager::kHuman, 8241, false},
                           {"Beast", CMapObjectManager::kMonster, 8241, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.prototype);
        Make(c.kind, c.prototype, {"bd", "hd"});
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kLoaded);
        host.particles.clear();
        services.bloodPrints.clear();
        part.OnHitLocationDamaged(1, 0.3f, 0);
        if (c.particle) {
            ASSERT_EQ(host.particles.size(), 1u);
            const auto* particle = static_cast<const CParticle*>(host.particles[0].Get());
            EXPECT_EQ(particle->GetKind(), c.particle);
            EXPECT_EQ(particle->GetCarrier(), unit);
        } else {
            EXPECT_TRUE(host.particles.empty());
        }
        ASSERT_EQ(services.bloodPrints.size(), c.print ? 1u : 0u);
        if (c.print) {
            // As with footprints, the high half of the variant carries the choice of picture.
            EXPECT_EQ(services.bloodPrints[0].variant >> 16, 1) << "the blood kind's own prints";
        }
    }
}

// A hit's splash rides on the body point of the location struck, a little above it, and
// its drops grow with the damage between a graze's and a heavy blow's; a location whose
// part the model lacks does not bleed.
TEST_F(UnitClientTest, ABlowBleedsFromTheLocationItStruckAsStrongAsItsDamage) {
    struct SCase {
        int32_t location;
        float loss;
        int32_t attach; // -1 no splash
        float strength;
    };
    // The strength is the loss held between 0.1 and 1.0: a loss of 0.05 is raised to 0.1, 3.0 is
    // cut to 1.0, and 0.5 passes unchanged.
    const SCase cases[] = {
        {0, 0.05f, 1, 0.1f}, // the head, a graze: the weakest splash
        {1, 0.5f, 7, 0.5f},  // the body
        {4, 3.0f, 5, 1.0f},  // the left leg, a heavy blow: the strongest
        {5, 0.3f, 6, 0.3f},  // the right leg
        {3, 0.4f, -1, 0},    // the right arm: no "rh2" part
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.location) + " " + std::to_string(c.loss));
        // The parts given here decide who can bleed: head, body and both legs are present, while
        // the right arm has no figure to carry a splash.
        Make(CMapObjectManager::kMonster, "Beast", {"bd", "hd", "ll2", "rl2"});
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kLoaded);
        host.particles.clear();
        part.OnHitLocationDamaged(c.location, c.loss, 0);
        if (c.attach < 0) {
            EXPECT_TRUE(host.particles.empty());
            continue;
        }
        ASSERT_EQ(host.particles.size(), 1u);
        const auto* particle = static_cast<const CParticle*>(host.particles[0].Get());
        EXPECT_EQ(particle->GetCarrier(), unit);
        EXPECT_EQ(particle->m_bodyPointSelector, c.attach);
        EXPECT_EQ(particle->m_localPosition, (CVector{0, 0, 0.1f})) << "the splash starts above the part";
        EXPECT_FLOAT_EQ(particle->m_areaHalfWidth, 0.033333335f) << "one tick's time";
        EXPECT_FLOAT_EQ(particle->m_areaHalfDepth, c.strength);
    }
}

// A beast's missiles and spells leave from its launch node, turned as the beast stands; a
// beast whose model has no such node throws from the middle of its bounds.
TEST_F(UnitClientTest, ABeastLaunchesFromItsLaunchNodeTurnedWithIt) {
    const CQuaternion quarter = CQuaternion::AxisAngle({0, 0, 1}, std::numbers::pi_v<float> / 2);
    struct SCase {
        const char* prototype;
        bool node;
    };
    for (const SCase c : {SCase{"Beast", true}, SCase{"Man", false}}) {
        SCOPED_TRACE(c.prototype);
        // Both are made as monsters, so the one difference that matters is whether the model has
        // the launch node.
        Make(CMapObjectManager::kMonster, c.prototype, {"bd", "hd"});
        unit->SetPosition({10, 20, 3});
        unit->m_localOrientation = quarter;
        Animation().Update();
        // Makes sure that each case takes the path it is meant for; otherwise a node missing from
        // the beast would quietly test the fallback twice.
        ASSERT_EQ(Animation().FindNode("baserh3") != nullptr, c.node);
        // A quarter turn about z carries the node from {0.4, 0, 1.1} to {0, 0.4, 1.1}; added to
        // {10, 20, 3} this gives {10, 20.4, 4.1}.
        const CVector expected =
            c.node ? CVector{10, 20.4f, 4.1f} : CVector{10, 20, 3} + unit->GetBounds().centre;
        const CVector at = unit->GetLaunchPoint();
        EXPECT_NEAR(at.x, expected.x, 1e-4f);
        EXPECT_NEAR(at.y, expected.y, 1e-4f);
        EXPECT_NEAR(at.z, expected.z, 1e-4f);
    }
}

TEST_F(UnitClientTest, BloodJitterStaysWithinItsRangeAndARangeOfNothingGivesNone) {
    const CVector at{10, 20, 1};
    // A range of 0.004 is small enough to be treated like 0, so the point must come back exactly
    // and not just nearly.
    for (float s : {0.0f, 0.004f}) {
        const CVector moved = CUnitClientSpecific::JitterBloodPoint(at, s);
        EXPECT_EQ(moved.x, at.x) << s;
        EXPECT_EQ(moved.y, at.y) << s;
    }
    // The shift differs from call to call, so many draws are checked. The lower end belongs to the
    // range and the upper does not, and the height is left alone.
    for (int draw = 0; draw < 50; ++draw) {
        const CVector moved = CUnitClientSpecific::JitterBloodPoint(at, 0.5f);
        EXPECT_GE(moved.x, at.x - 0.5f);
        EXPECT_LT(moved.x, at.x + 0.5f);
        EXPECT_GE(moved.y, at.y - 0.5f);
        EXPECT_LT(moved.y, at.y + 0.5f);
        EXPECT_EQ(moved.z, at.z);
    }
}

TEST_F(UnitClientTest, ElectricLossesTintTheUnitForFourTicks) {
    part.OnLifeLost(0.2f);
    ASSERT_EQ(host.particles.size(), 1u);
    const auto* sparks = static_cast<const CParticle*>(host.particles[0].Get());
    EXPECT_EQ(sparks->GetKind(), 8259);
    EXPECT_EQ(sparks->GetCarrier(), unit);
    EXPECT_EQ(sparks->m_bodyPointSelector, 7);
    EXPECT_FLOAT_EQ(sparks->m_areaHalfDepth, 10.0f);
    EXPECT_EQ(part.GetHitTintCountdown(), 4);
    // One tick takes the countdown to 3. The second loss lifts it back to 4 and does not add up to
    // 7.
    part.Segment();
    part.OnLifeLost(0.2f);
    EXPECT_EQ(part.GetHitTintCountdown(), 4) << "at least four again";
    for (int tick = 0; tick < 4; ++tick) part.Segment();
    EXPECT_EQ(part.GetHitTintCountdown(), 0);
}

TEST_F(UnitClientTest, TheFadeRisesByAFifteenthATick) {
    unit->RestartFadeIn();
    // The level at tick 5 is 5/15, or about 0.333, and it reaches 1 at tick 15. The sixteenth tick
    // shows that it stops there; the tolerance allows for rounding in the repeated sums.
    for (int tick = 1; tick <= 16; ++tick) {
        part.Segment();
        EXPECT_NEAR(unit->GetFadeLevel(), std::min(1.0f, tick / 15.0f), 1e-5f) << tick;
    }
}

TEST_F(UnitClientTest, AttackValuesOfAnUnnamedUnitAreItsNaturalOnes) {
    CPackedUnitStats& stats = unit->GetPackedStats();
    stats.SetByte(CPackedUnitStats::kNaturalDamage, 3);
    // The second damage byte is the spread above the first, so the damage runs from 3 to 3 + 4 =
    // 7.
    stats.SetByte(CPackedUnitStats::kNaturalDamage + 1, 4);
    stats.SetByte(CPackedUnitStats::kNaturalCombat + 1, 20);
    stats.SetByte(CPackedUnitStats::kNaturalCombat + 2, 5);
    stats.SetByte(CPackedUnitStats::kNaturalCombat + 3, 10);
    CAttackInfo info;
    ASSERT_EQ(part.GetAttackInfo(&info), 1);
    // With no weapon held the type is 8; once the bow is selected, the type of its own record, 5,
    // takes its place.
    EXPECT_EQ(info.weaponType, 8);
    EXPECT_EQ(info.minDamage, 3.0f);
    EXPECT_EQ(info.maxDamage, 7.0f);
    EXPECT_EQ(info.spread, 5.0f);

    // A bow held takes the weapon's type and leaves no defence.
    const int32_t ids[] = {Id(kBow, kIron)};
    part.SetWeaponIds(ids, 1);
    part.SelectWeapon(0);
    ASSERT_EQ(part.GetAttackInfo(&info), 1);
    EXPECT_EQ(info.weaponType, 5);
    EXPECT_EQ(info.defence, 0);
}

// The mouth frames copied into a body skin of a headless device's textures.
class UnitMouthTest : public UnitClientTest {
protected:
    void SetUp() override {
        UnitClientTest::SetUp();
        m_window = platform::CWindow::CreateHeadless({"mouth", 640, 480, false, false}, nullptr);
        m_backend.Drivers() = {platform::CHeadlessGfxBackend::DefaultDriver()};
        m_device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(m_window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        textures.Create();
        textures.SetDevice(m_device.Get());
        services.textures = &textures;
        looks.AddRef();
        looks.SetManagers(&textures, &materials, &lights);
        // This part belongs to the model level, so it joins the unit and map parts that Make
        // attached and replaces neither.
        unit->SetSpecificPart(&looks);
        skinFigure.AddRef();
        skinFigure.SetMaterial(1, 7);
        // Adding the figure makes the texture set for its material, which the next line relies on
        // when it takes the set at index 0.
        ASSERT_EQ(looks.FigureAdded(&skinFigure), 1);
        CTexture* skin = looks.GetTextureSetAt(0)->texture.Get();
        platform::SPixelFormatInfo format;
        ASSERT_NE(m_device->GetTextureFormat(kTextureCode565, format), 0);
        skin->SetPixelFormat(format);
        ASSERT_EQ(skin->CreateBlankSurface(m_device.Get(), MakeMmpHeader(kTextureCode565, 256, 256, 1)), 1);
        // The name is built from the model and the skin number 2, as for the body skin. The 16 by
        // 16 picture has room for two frames of the model's 16 by 8 mouth, one above the other.
        CTexture* mouth = textures.GetTexture(CUnitClientSpecific::kMouthTextureKind, "manmouth_02");
        mouth->SetPixelFormat(format);
        ASSERT_EQ(mouth->CreateBlankSurface(m_device.Get(), MakeMmpHeader(kTextureCode565, 16, 16, 1)), 1);
        // Marked as loaded by hand, since no file stands behind this name and LoadMouthTexture is
        // to find it ready.
        mouth->SetFlags(mouth->GetFlags() | CTexture::kFlagLoaded);
    }
    void TearDown() override {
        // What holds a texture lets go first: the mouth, the figure, then the looks. The texture
        // manager is destroyed at the very end.
        part.ReleaseMouthTexture();
        looks.FigureRemoved(&skinFigure);
        looks.Destroy();
        UnitClientTest::TearDown();
        textures.SetDevice(nullptr);
        textures.Destroy();
    }

    // Members are destroyed in reverse order, so the backend, declared first, outlives the scope
    // that installs it and the window and device made with it.
    platform::CHeadlessGfxBackend m_backend;
    platform::CScopedGfxBackend m_scopedBackend{m_backend};
    std::unique_ptr<platform::CWindow> m_window;
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    CTextureManager textures;
    CMaterialManager materials;
    CLightManager lights;
    CObject3DClientSpecific looks;
    CFigure skinFigure;
};

TEST_F(UnitMouthTest, TheClosedMouthIsCopiedOnceUnlessForced) {
    ASSERT_TRUE(part.LoadMouthTexture());
    EXPECT_TRUE(part.LoadMouthTexture()) << "held already";
    // The count goes up when pixels are really copied: open makes 1, the first closed frame 2, its
    // repeat none, and the forced one 3.
    part.DrawMouthOpen(false);
    EXPECT_EQ(part.GetMouthFrame(), 1);
    EXPECT_EQ(part.GetMouthCopies(), 1u);
    part.DrawMouthClosed(false);
    part.DrawMouthClosed(false);
    EXPECT_EQ(part.GetMouthFrame(), 0);
    EXPECT_EQ(part.GetMouthCopies(), 2u) << "the second closed frame copies nothing";
    part.DrawMouthClosed(true);
    EXPECT_EQ(part.GetMouthCopies(), 3u);

    // Talking alternates the frames on the tick.
    part.SetTalking(true);
    // Three copies have been made so far, so more than 5 needs at least three further changes of
    // frame while talking.
    for (int tick = 0; tick < 40; ++tick) part.Segment();
    EXPECT_GT(part.GetMouthCopies(), 5u);
    part.ReleaseMouthTexture();
    // Letting the mouth texture go also ends the talking, as there are no frames left to copy.
    EXPECT_FALSE(part.IsTalking());
}

// A wounded unit's composed wound picture lies over its skin as the figures' second
// texture, loaded once while the wounds stay, and is gone when they heal.
class UnitWoundTest : public UnitMouthTest {
protected:
    void SetUp() override {
        UnitMouthTest::SetUp();
        // Composed pictures are stored in the "textures" folder below the work path, so the path
        // is pointed at the temporary folder before a test composes one.
        GetPathSet().workPath = m_dir.Path().string() + "/";
        std::filesystem::create_directories(m_dir.Path() / "textures");
        std::vector<uint32_t> red(128 * 128, 0xFFFF0000u);
        const std::vector<uint8_t> layer = BuildMmpPictureFromArgb(kMmpFormat8888, 128, 128, 1, red);
        CResWriter archive;
        // The file bears the name of the body's first wound level, the one layer needed for a body
        // at 12 of 20.
        archive.Add("manbdw1.mmp", std::string(layer.begin(), layer.end()));
        archive.WriteTo(m_dir.Path() / "wounds.res");
        ASSERT_NE(textures.AddArchive((m_dir.Path() / "wounds.res").string().c_str()), 0);
    }
    void TearDown() override {
        UnitMouthTest::TearDown();
        // The paths are shared by the whole program, so they are put back for the tests that
        // follow.
        GetPathSet() = m_savedPaths;
    }
    void Wound(size_t location, int16_t current) {
        const size_t at = CPackedUnitStats::kLocations + CPackedUnitStats::kLocationSize * location;
        CPackedUnitStats& stats = unit->GetPackedStats();
        stats.SetInt32(at + 20, 1);
        stats.SetInt16(at + 24, current);
        stats.SetInt16(at + 26, 20);
    }
    // Draws the unit's one figure into a recorder and returns the textures it was drawn with: the
    // skin first, then what lies over it.
    std::pair<CTexture*, CTexture*> DrawnWith() {
        CRecordingRenderer renderer;
        looks.Draw(&renderer, nullptr);
        EXPECT_EQ(renderer.figureTextures.size(), 1u);
        // The expectation above does not stop the test, so the empty list is caught here before
        // its first element is taken.
        return renderer.figureTextures.empty() ? std::pair<CTexture*, CTexture*>{}
                                               : renderer.figureTextures[0];
    }

    // Copied when the fixture is constructed, which is before SetUp changes the work path.
    CPathSet m_savedPaths = GetPathSet();
};

TEST_F(UnitWoundTest, AWoundedUnitsSkinCarriesItsWoundTextureUntilItHeals) {
    // Full life at the six locations leaves the body, set next, as the single wounded one.
    for (size_t k = 0; k < 6; ++k) Wound(k, 20);
    Wound(1, 12);
    part.UpdateWounds();
    CTexture* wounds = looks.GetWoundsTexture();
    ASSERT_NE(wounds, nullptr);
    // The name holds the unit's key, which keeps the composed wounds of different units apart.
    EXPECT_EQ(wounds->GetTextureName(), "mo" + std::to_string(unit->GetKey()) + "w");
    EXPECT_TRUE(wounds->IsLoaded());
    CTexture* skin = looks.GetTextureSetAt(0)->texture.Get();
    EXPECT_EQ(DrawnWith(), std::make_pair(skin, wounds));

    // The same wounds keep the loaded texture.
    part.UpdateWounds();
    EXPECT_EQ(looks.GetWoundsTexture(), wounds);
    EXPECT_TRUE(wounds->IsLoaded());

    Wound(1, 20);
    part.UpdateWounds();
    EXPECT_EQ(looks.GetWoundsTexture(), nullptr);
    EXPECT_EQ(DrawnWith(), (std::pair<CTexture*, CTexture*>{}));

    CObject3DClientSpecific bare;
    bare.SetManagers(&textures, &materials, &lights);
    EXPECT_EQ(bare.CreateWoundsTexture("mo1w"), 0) << "no primary set to lie over";
}

// A zone's human looks have their skins made before their units arrive: under the one
// owner's key, or under the prototype for a look several units share, and just as the
// unit's own composition would make them, so that the unit takes the prepared one.
TEST_F(UnitWoundTest, AZonesHumanLooksHaveTheirSkinsMadeAheadAsTheUnitWouldMakeThem) {
    // Makes a square picture of one colour, enough for a composition that is checked by name and
    // not by its pixels.
    const auto layer = [](uint32_t side, uint32_t argb) {
        const std::vector<uint8_t> bytes =
            BuildMmpPictureFromArgb(kMmpFormat8888, side, side, 1, std::vector<uint32_t>(side * side, argb));
        return std::string(bytes.begin(), bytes.end());
    };
    CResWriter archive;
    archive.Add("manskin_02.mmp", layer(256, 0xFFC08060u));
    archive.Add("man" + GetArmorSkinName(static_cast<uint32_t>(Id(kRing, kIron))) + ".mmp",
                layer(256, 0xFFFFD700u));
    archive.WriteTo(m_dir.Path() / "skins.res");
    ASSERT_NE(textures.AddArchive((m_dir.Path() / "skins.res").string().c_str()), 0);
    const int32_t ids[] = {Id(kRing, kIron)};
    // The unit wears the same ring as the prepared looks, so that its own composition can match
    // them.
    part.SetArmourIds(ids, 1);
    const auto prototype = static_cast<uint16_t>(unit->GetPrototypeIndex());
    const std::string own = "mo" + std::to_string(unit->GetKey()) + "p";
    const std::string shared = "prot" + std::to_string(prototype) + "p";

    struct SCase {
        const char* what;
        int32_t ownerKey;
        uint16_t prototype;
        std::vector<int32_t> armourIds;
        std::string made;      // the body skin made, empty for none
        std::string unitTakes; // the unit's own composition's name afterwards
    };
    // The look holds the item worn of each armour type: the ring is of type 4.
    const std::vector<int32_t> gear{-1, -1, -1, -1, Id(kRing, kIron), -1, -1};
    const SCase cases[] = {
        {"one unit's look", unit->GetKey(), prototype, gear, own, own},
        {"a shared look", -1, prototype, gear, shared, shared},
        // With none prepared the unit makes its own, under its prototype.
        {"a look without gear is no human's", unit->GetKey(), prototype, {}, "", shared},
        {"a look of an unknown prototype", unit->GetKey(), 999, gear, "", shared},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A skin left by the case before would be found again and hide whether this one made its
        // own, so both files are removed.
        for (const std::string& name : {own, shared})
            std::filesystem::remove(m_dir.Path() / "textures" / (name + ".mmp"));
        CUnitLookRecord look;
        look.ownerKey = c.ownerKey;
        look.prototype = c.prototype;
        look.armourIds = c.armourIds;
        look.weaponIds = {-1, -1, -1, -1};
        CUnitClientSpecific::ComposeLookSkins(textures, look);
        std::vector<uint8_t> stored;
        // Both names are checked in every case, so a skin stored under the wrong name fails as
        // surely as a missing one. An empty expectation means that neither may exist.
        for (const std::string& name : {own, shared})
            EXPECT_EQ(textures.ReadComposedFile(name, stored), name == c.made) << name;
        std::string name;
        // Comes after the look at the files, since the unit's own composition may store a skin
        // under the shared name itself.
        EXPECT_EQ(part.ComposeSkin(true, name), 1);
        EXPECT_EQ(name, c.unitTakes);
    }
}

} // namespace
