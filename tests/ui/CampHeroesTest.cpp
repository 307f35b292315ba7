// The camp's heroes: which hero is selected as the player steps through the party, what
// the selected hero can put on and take off (full lists keep the item in the party, an
// armour replaces the worn one of its type, the current weapon follows a removal), the
// drops the equipment and spell book modes accept, the turning model, and the hero
// models in the client world under their shifted keys.
#include "ui/CampHeroes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/Interface3D.h"
#include "ui/SlotScreen.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

// Nearest float to a full circle in radians. The turning test wraps its own expected angle with it
// and uses it as the open upper bound of the angle.
constexpr float kHeroesTestTwoPi = 6.2831855f;

// A slot screen that forwards the hero operations to its camp heroes, as the camp does.
class CHeroesTestScreen : public CSlotScreen {
public:
    // The heroes get this screen as their second argument. StartTurning makes that screen the
    // capture listener, which the turning test checks.
    explicit CHeroesTestScreen(CInterface3D* owner) : CSlotScreen(owner), heroes(owner, this) {}
    void CreateScreen() override { m_rect = {0, 0, 800, 600}; }
    // Taking the models out here means that a closing screen leaves no hero units behind in the
    // client world, even when a test ends early on a failed ASSERT.
    void DestroyScreen() override { heroes.RemoveModels(); }
    CHeroRecord* GetSelectedHero() override { return heroes.GetSelectedHero(); }
    CUnit* GetHeroModel(int32_t index) override { return heroes.GetHeroModel(index); }
    void NextHero() override { heroes.NextHero(); }
    void PreviousHero() override { heroes.PreviousHero(); }
    void RefreshHeroWeapons() override { heroes.RefreshHeroWeapons(); }
    void RefreshHeroStats() override { heroes.RefreshHeroStats(); }

    // Public so the tests can drive the heroes directly instead of going through the screen's
    // overrides.
    CCampHeroes heroes;
};

// Gives each test filled databases, an empty party and an open screen whose heroes report to two
// hooks. Selections are logged as text and statistics redraws are counted, so a test can check
// both what was selected and how often a refresh happened.
class CampHeroesTest : public ::testing::Test {
protected:
    // The databases are filled before the party is created, since heroes and items are later made
    // from them by name. The party is attached only once the screen is active.
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleUnits(GetUnitDatabase());
        party.Create();
        // The manager takes ownership of the screen and the fixture keeps a plain pointer. That
        // pointer is good until TearDown closes the screens.
        auto owned = std::make_unique<CHeroesTestScreen>(&harness.Manager());
        screen = owned.get();
        harness.Manager().ActivateScreen(std::move(owned));
        harness.Manager().Update();
        CCampHeroes& heroes = screen->heroes;
        heroes.SetParty(&party);
        // Each selection becomes one string of index and display name, such as "0 Ann", so a whole
        // sequence can be compared as a vector.
        heroes.SetSelectionHook([this](int32_t index, const std::string& name) {
            selections.push_back(std::to_string(index) + " " + name);
        });
        heroes.SetStatsHook([this] { ++statRedraws; });
    }
    // The order matters. The capture is dropped first so that it cannot point at a closed screen,
    // then the screens close while the party their heroes refer to still exists, and the databases
    // are emptied last.
    void TearDown() override {
        harness.Manager().SetCaptureListener(nullptr);
        harness.Manager().CloseAllScreens();
        party.Destroy();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
        GetUnitDatabase().Clear();
    }

    // A hero with empty lists.
    CHeroRecord* AddHero(const std::string& name, const std::string& prototype) {
        CHeroRecord* hero = party.AddHero(name, prototype, name);
        EXPECT_NE(hero, nullptr) << name;
        if (hero) {
            // Whatever the new hero came with is dropped so that list sizes and slots in the tests
            // start from zero. The current weapon goes to -1 along with it, because an index into
            // an empty list would name nothing.
            hero->ReleaseItems();
            hero->currentWeapon = -1;
        }
        return hero;
    }
    // One selected human hero.
    CHeroRecord* SelectOneHero() {
        // Selects index 0, so it relies on the party having no heroes yet.
        CHeroRecord* hero = AddHero("Ann", "Hero");
        screen->heroes.SelectHero(0);
        return hero;
    }
    // The item comes from the party's item manager but is not put in the party's list. It
    // therefore does not count in GetItemCount until someone adds it.
    CItem* Make(const std::string& name) {
        CItem* made = party.GetItemManager()->CreateItemByName(name);
        EXPECT_NE(made, nullptr) << name;
        return made;
    }
    // The party's copy of a new item.
    CItem* Stock(const std::string& name, int32_t count = 1) {
        // The count is set before the item is handed over, so a stack arrives whole. Callers must
        // use the returned pointer and not the made item, as the party decides which object holds
        // the stack.
        CItem* made = Make(name);
        if (!made) return nullptr;
        made->count = count;
        return party.AddItem(made, true, false);
    }
    // Puts the item straight into the hero's list and so goes around EquipItem and its limits.
    // Tests that need a current weapon set the index themselves afterwards.
    CItem* Give(CHeroRecord& hero, CHeroRecord::EList list, const std::string& name) {
        CItem* made = Make(name);
        return made ? hero.AddTo(list, made) : nullptr;
    }
    // Folds the protection of every location and layer into one number. Tests can then tell
    // whether armour was added, removed or counted twice without knowing which body parts a piece
    // covers.
    static float ArmourSum(const CHeroRecord& hero) {
        float sum = 0;
        for (const auto& location : hero.stats.locations)
            for (const auto& layer : location.layers)
                for (float value : layer.protection) sum += value;
        return sum;
    }
    // The weapon ids the model holds in its slots; its drawing part holds the same.
    static std::vector<int32_t> ModelWeaponIds(const CUnit& model) {
        // GetEquipmentIds fills weapon slots first and armour slots after them, so the buffer must
        // have room for both although only the leading weapon part is returned.
        int32_t ids[CUnit::kWeaponSlots + CUnit::kArmourSlots];
        model.GetEquipmentIds(ids);
        std::vector<int32_t> slots(ids, ids + CUnit::kWeaponSlots);
        // The comparison with the drawing part runs only if the unit part is of the client type;
        // otherwise the model's own ids are returned unchecked.
        if (const auto* part = dynamic_cast<const CUnitClientSpecific*>(model.GetUnitPart())) {
            for (size_t i = 0; i < CUnit::kWeaponSlots; ++i) {
                EXPECT_EQ(part->GetWeaponId(i), slots[i]) << i;
            }
        }
        return slots;
    }
    static std::vector<std::string> Names(const CHeroRecord::CItemList& list) {
        std::vector<std::string> names;
        // An empty holder becomes an empty string, which keeps positions in the result equal to
        // positions in the list.
        for (const auto& held : list) names.push_back(held ? held->GetModelName() : "");
        return names;
    }

    CInterfaceHarness harness;
    CParty party;
    // Not owned; the interface manager holds the screen.
    CHeroesTestScreen* screen = nullptr;
    std::vector<std::string> selections;
    int statRedraws = 0;
};

TEST_F(CampHeroesTest, AFullListKeepsTheItemInTheParty) {
    CHeroRecord* hero = SelectOneHero();
    ASSERT_NE(hero, nullptr);
    // One row per list with its capacity. The rows use different lists of the same hero, so one
    // filled list does not affect the next row.
    struct SCase {
        CHeroRecord::EList list;
        const char* name;
        size_t limit;
    } const cases[] = {
        {CHeroRecord::kWeapons, "sword.iron", 4},
        {CHeroRecord::kQuickItems, "scroll", 4},
        {CHeroRecord::kSpells, "spell container [fireball]", 8},
    };
    for (const SCase& c : cases) {
        auto& list = hero->lists[c.list];
        // Every piece up to the limit goes on, the one after it stays.
        for (size_t n = 0; n <= c.limit; ++n) {
            CItem* item = Stock(c.name);
            ASSERT_NE(item, nullptr);
            const size_t before = party.GetItemCount();
            const bool taken = screen->heroes.EquipItem(item);
            EXPECT_EQ(taken, n < c.limit) << c.name << " " << n;
            EXPECT_EQ(list.size(), std::min(n + 1, c.limit)) << c.name << " " << n;
            EXPECT_EQ(party.GetItemCount(), taken ? before - 1 : before) << c.name << " " << n;
        }
        // Removes the one refused item, so the next row and the final count of 1 for the ring
        // start from an empty party.
        party.ClearItems();
    }
    // Loot is never put on.
    CItem* ring = Stock("gold ring");
    EXPECT_FALSE(screen->heroes.EquipItem(ring));
    EXPECT_EQ(party.GetItemCount(), 1u);
}

TEST_F(CampHeroesTest, OnePieceOfAStackGoesOnAndTheFirstWeaponBecomesCurrent) {
    CHeroRecord* hero = SelectOneHero();
    ASSERT_NE(hero, nullptr);
    // Equipping from a stack of 3 splits it: the party's stack goes down to 2 in place and the
    // hero gets a separate item with count 1.
    CItem* scrolls = Stock("scroll", 3);
    ASSERT_TRUE(screen->heroes.EquipItem(scrolls));
    EXPECT_EQ(scrolls->count, 2);
    ASSERT_EQ(hero->QuickItems().size(), 1u);
    EXPECT_EQ(hero->QuickItems()[0]->count, 1);

    // The hero starts with index -1, so the first weapon moves it to 0. The bow then lands at
    // index 1 and must not take over.
    ASSERT_TRUE(screen->heroes.EquipItem(Stock("sword.iron")));
    EXPECT_EQ(hero->currentWeapon, 0);
    ASSERT_TRUE(screen->heroes.EquipItem(Stock("bow.oak")));
    EXPECT_EQ(hero->currentWeapon, 0);
    EXPECT_GT(statRedraws, 0);
}

TEST_F(CampHeroesTest, AnArmourReplacesTheWornArmourOfItsType) {
    CHeroRecord* hero = SelectOneHero();
    ASSERT_NE(hero, nullptr);
    ASSERT_TRUE(screen->heroes.EquipItem(Stock("chain mail.iron")));
    const float mailOnly = ArmourSum(*hero);
    // A helmet and a mail are of different types, so both stay on and the sum rises.
    ASSERT_TRUE(screen->heroes.EquipItem(Stock("helmet.iron")));
    const float withHelmet = ArmourSum(*hero);
    EXPECT_GT(withHelmet, mailOnly);
    EXPECT_GT(mailOnly, 0.0f);

    CItem* steel = Stock("helmet.steel");
    ASSERT_NE(steel, nullptr);
    ASSERT_TRUE(screen->heroes.EquipItem(steel));
    // One helmet worn, the mail kept, the iron helmet back in the party.
    ASSERT_EQ(hero->Armor().size(), 2u);
    int32_t helmets = 0;
    // Armour type 0 is the helmet type here. Counting by type rather than by name catches a second
    // helmet of another metal.
    for (const auto& worn : hero->Armor()) helmets += CItemArmor::GetArmorType(worn->GetId()) == 0 ? 1 : 0;
    EXPECT_EQ(helmets, 1);
    ASSERT_EQ(party.GetItemCount(), 1u);
    // The extra helmet is made only to read its model name and never enters the party.
    EXPECT_EQ(party.GetItem(0)->GetModelName(), Make("helmet.iron")->GetModelName());

    // The protection is rebuilt from what is worn, not added on.
    ASSERT_TRUE(screen->heroes.EquipItem(party.GetItem(0)));
    EXPECT_FLOAT_EQ(ArmourSum(*hero), withHelmet);
    // Index 0 is used twice because the list closes up after the first removal. The party ends
    // with 3 items: the steel helmet from the swap, plus the mail and the iron helmet.
    ASSERT_TRUE(screen->heroes.UnequipItem(hero->Armor()[0].Get()));
    ASSERT_TRUE(screen->heroes.UnequipItem(hero->Armor()[0].Get()));
    EXPECT_EQ(ArmourSum(*hero), 0.0f);
    EXPECT_EQ(party.GetItemCount(), 3u);
}

TEST_F(CampHeroesTest, TakingOffAWeaponKeepsTheCurrentIndexOnTheSameWeaponOrTheLast) {
    CHeroRecord* hero = SelectOneHero();
    ASSERT_NE(hero, nullptr);
    // Each row gives the number of weapons, the current index, the index taken off and the current
    // index expected afterwards. The last row shows that -1 stays -1 and is not moved down to -2.
    struct SCase {
        size_t weapons;
        int32_t current;
        size_t removed;
        int32_t expected;
    } const cases[] = {
        {3, 1, 1, 1},  // the current one: the next takes its place
        {3, 2, 2, 1},  // the current and last one: the new last
        {3, 2, 0, 1},  // one before it: moves down with its weapon
        {3, 0, 2, 0},  // one after it: unchanged
        {1, 0, 0, -1}, // the only one: none
        {2, -1, 0, -1},
    };
    for (const SCase& c : cases) {
        // Both sides are emptied for each row, so the party count of 1 afterwards can only be the
        // weapon just taken off.
        hero->ReleaseItems();
        party.ClearItems();
        for (size_t i = 0; i < c.weapons; ++i)
            Give(*hero, CHeroRecord::kWeapons, i % 2 ? "bow.oak" : "sword.iron");
        // Set after the weapons are in place, so the row's value is what UnequipItem sees whatever
        // filling the list did.
        hero->currentWeapon = c.current;
        CItem* off = hero->Weapons()[c.removed].Get();
        // Copied before the removal, so the check on the party does not depend on the old pointer
        // still naming the item.
        const std::string name = off->GetModelName();
        ASSERT_TRUE(screen->heroes.UnequipItem(off));
        EXPECT_EQ(hero->Weapons().size(), c.weapons - 1);
        EXPECT_EQ(hero->currentWeapon, c.expected) << c.current << " " << c.removed;
        ASSERT_EQ(party.GetItemCount(), 1u);
        EXPECT_EQ(party.GetItem(0)->GetModelName(), name);
    }
    // An item the hero does not hold is not taken off.
    EXPECT_FALSE(screen->heroes.UnequipItem(Make("sword.steel")));
}

TEST_F(CampHeroesTest, QuickItemsAndSpellsLeaveTheirListsIntoThePartysStack) {
    CHeroRecord* hero = SelectOneHero();
    ASSERT_NE(hero, nullptr);
    // The party already holds 2 scrolls, so the hero's scroll must join that stack and make 3
    // instead of forming a new entry. The spell container finds no stack to join, which gives 2
    // entries in the end.
    CItem* stack = Stock("scroll", 2);
    Give(*hero, CHeroRecord::kQuickItems, "scroll");
    Give(*hero, CHeroRecord::kSpells, "spell container [heal]");
    ASSERT_TRUE(screen->heroes.UnequipItem(hero->QuickItems()[0].Get()));
    EXPECT_TRUE(hero->QuickItems().empty());
    EXPECT_EQ(stack->count, 3);
    ASSERT_TRUE(screen->heroes.UnequipItem(hero->Spells()[0].Get()));
    EXPECT_TRUE(hero->Spells().empty());
    EXPECT_EQ(party.GetItemCount(), 2u);
}

TEST_F(CampHeroesTest, SelectionStepsOverHeroesThatAreNotHumanAndWraps) {
    struct SCase {
        std::vector<const char*> prototypes;
        std::vector<int32_t> nextSteps;
        std::vector<int32_t> previousSteps;
        size_t selectionsMade; // first selection included
    } const cases[] = {
        // One human among several: the selection stays and nothing is refreshed.
        {{"Wolf", "Hero", "Wolf"}, {1, 1, 1}, {1, 1}, 1},
        {{"Hero", "Wolf", "Guard"}, {2, 0, 2}, {0, 2, 0}, 7},
        {{"Guard"}, {0}, {0}, 1},
    };
    for (const SCase& c : cases) {
        party.Clear(false);
        for (size_t i = 0; i < c.prototypes.size(); ++i) AddHero("H" + std::to_string(i), c.prototypes[i]);
        selections.clear();
        // The first selection, as the camp makes it.
        CCampHeroes fresh(&harness.Manager(), screen);
        fresh.SetParty(&party);
        fresh.SetSelectionHook([this](int32_t index, const std::string& name) {
            selections.push_back(std::to_string(index) + " " + name);
        });
        statRedraws = 0;
        fresh.SetStatsHook([this] { ++statRedraws; });
        // With nothing selected yet, this picks the first human hero. It accounts for the one
        // selection that every row includes.
        fresh.NextHero();
        for (int32_t expected : c.nextSteps) {
            fresh.NextHero();
            EXPECT_EQ(fresh.GetSelectedIndex(), expected) << c.prototypes.size();
        }
        for (int32_t expected : c.previousSteps) {
            fresh.PreviousHero();
            EXPECT_EQ(fresh.GetSelectedIndex(), expected) << c.prototypes.size();
        }
        EXPECT_EQ(selections.size(), c.selectionsMade) << c.prototypes.size();
        // Each selection refreshes the statistics once; a step that stays refreshes nothing.
        EXPECT_EQ(static_cast<size_t>(statRedraws), c.selectionsMade) << c.prototypes.size();
    }
    // A party without a human hero selects nobody (the camp refuses it beforehand).
    party.Clear(false);
    AddHero("W", "Wolf");
    EXPECT_FALSE(CCampHeroes::HasHumanHero(party));
    CCampHeroes none(&harness.Manager(), screen);
    none.SetParty(&party);
    // Both directions must come to an end although no hero qualifies, and must leave the index at
    // -1.
    none.NextHero();
    none.PreviousHero();
    EXPECT_EQ(none.GetSelectedIndex(), -1);
    EXPECT_EQ(none.GetSelectedHero(), nullptr);
    EXPECT_FALSE(none.CreateModels(harness.Flow()));
}

TEST_F(CampHeroesTest, TheDisplayNameIsTheUnitsElseThePersonTextElseTheHeroName) {
    // Only Ann gets a person text, under the key "pers " followed by the hero name. Bob has none
    // and falls back to his hero name.
    ASSERT_TRUE(harness.AddTexts("camp_heroes_texts.res", {{"pers Ann", "Ann the Smith"}}));
    AddHero("Ann", "Hero");
    AddHero("Bob", "Guard");
    CCampHeroes& heroes = screen->heroes;
    heroes.NextHero();
    heroes.NextHero();
    EXPECT_EQ(selections, (std::vector<std::string>{"0 Ann the Smith", "1 Bob"}));
}

TEST_F(CampHeroesTest, DropsOfTheEquipmentAndSpellBookModes) {
    CHeroRecord* hero = SelectOneHero();
    ASSERT_NE(hero, nullptr);
    CItem* sword = Make("sword.iron");
    CItem* broken = Make("sword.iron");
    // Rounds to 0, which counts as broken. Such an item may still be taken off the hero but not
    // put on.
    broken->durability = 0.4f;
    CItem* worn = Make("helmet.iron");
    worn->durability = 0.5f; // rounds to 0 (half to even)
    CItem* scroll = Make("scroll");
    CItem* ring = Make("gold ring");
    CItem* easy = Make("spell container [heal]");
    CItem* hard = Make("spell container [fireball]");
    CItem* costly = Make("spell container [frost]");
    ASSERT_TRUE(easy->GetSpell() && hard->GetSpell() && costly->GetSpell());
    // Each spell is set up to fail for one reason at most: the easy one passes, the hard one fails
    // on skill with mana at 0, and the costly one fails on mana with no skill needed.
    easy->GetSpell()->requiredSkill = 0;
    easy->GetSpell()->mana = 0.9f;
    hard->GetSpell()->requiredSkill = 1000;
    hard->GetSpell()->mana = 0;
    costly->GetSpell()->requiredSkill = 0;
    costly->GetSpell()->mana = 1e9f;
    constexpr int32_t kOff = CCampHeroes::kOffHero, kOn = CCampHeroes::kOnHero;
    constexpr int32_t kEquip = CCampHeroes::kEquipmentMode, kBook = CCampHeroes::kSpellBookMode;
    // The target is where the item is dropped. Durability, skill and mana matter only on the hero,
    // so the broken sword and the costly spell are refused there but accepted off the hero. The
    // ring shows that the modes differ off the hero too. An unknown mode such as 4 and a null item
    // are refused.
    struct SCase {
        CItem* item;
        int32_t target, mode;
        bool accepted;
    } const cases[] = {
        {sword, kOn, kEquip, true},  {broken, kOn, kEquip, false}, {broken, kOff, kEquip, true},
        {worn, kOn, kEquip, false},  {scroll, kOn, kEquip, true},  {easy, kOn, kEquip, false},
        {ring, kOff, kEquip, false}, {ring, kOff, kBook, true},    {sword, kOn, kBook, false},
        {easy, kOn, kBook, true},    {hard, kOn, kBook, false},    {costly, kOn, kBook, false},
        {costly, kOff, kBook, true}, {sword, kOn, 4, false},       {nullptr, kOff, kBook, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SCase& c = cases[i];
        EXPECT_EQ(screen->heroes.CanDrop(c.item, c.target, c.mode), c.accepted) << i;
    }
}

TEST_F(CampHeroesTest, ASpellGoesIntoTheBookByTheSkillOfItsSkillSchool) {
    CHeroRecord* hero = SelectOneHero();
    ASSERT_NE(hero, nullptr);
    CItem* heal = Make("spell container [heal]");
    ASSERT_TRUE(heal && heal->GetSpell());
    heal->GetSpell()->requiredSkill = 20;
    heal->GetSpell()->mana = 0;
    // Shown as an elemental spell (school 1), cast with the astral skill (school 5).
    CSpellPrototype& prototype = GetSpellDatabase().EditPrototypes()[24];
    prototype.school = 1;
    prototype.skillSchool = 5;
    // The spell needs 20, and each row gives 40 to one skill and 0 to the other. Only the row with
    // 40 in skills[5] may pass; a check by the displayed school would turn both results around.
    struct SCase {
        uint8_t elemental, astral;
        bool accepted;
    } const cases[] = {{40, 0, false}, {0, 40, true}};
    for (const SCase& c : cases) {
        hero->stats.skills[3] = c.elemental;
        hero->stats.skills[5] = c.astral;
        EXPECT_EQ(screen->heroes.CanDrop(heal, CCampHeroes::kOnHero, CCampHeroes::kSpellBookMode), c.accepted)
            << int(c.astral);
    }
}

TEST_F(CampHeroesTest, TheModelTurnsWhileTheButtonIsHeldAndStaysWithinAFullTurn) {
    CCampHeroes& heroes = screen->heroes;
    // Half a radian in a quarter of a second is a turning speed of 2 radians per second, positive
    // to the left and negative to the right.
    struct SCase {
        int32_t direction;
        float perStep; // radians per 0.25 s
    } const cases[] = {{CCampHeroes::kTurnLeft, 0.5f}, {CCampHeroes::kTurnRight, -0.5f}};
    for (const SCase& c : cases) {
        heroes.SetAngle(0);
        heroes.StartTurning(c.direction);
        EXPECT_EQ(heroes.GetTurnDirection(), c.direction);
        EXPECT_EQ(harness.Manager().GetCaptureListener(), screen);
        float expected = 0;
        // Thirty steps of 0.5 make 15 radians, a little over two full turns, so the wrap is
        // crossed in both directions.
        for (int step = 0; step < 30; ++step) {
            heroes.Advance(0.25f);
            // The full turn is added before fmod because fmod keeps the sign of its first
            // argument. The first step to the right gives 0 - 0.5 + 6.283 = 5.783 instead of -0.5.
            expected = std::fmod(expected + c.perStep + kHeroesTestTwoPi, kHeroesTestTwoPi);
            EXPECT_NEAR(heroes.GetAngle(), expected, 1e-4f) << c.direction << " " << step;
            EXPECT_GE(heroes.GetAngle(), 0.0f);
            EXPECT_LT(heroes.GetAngle(), kHeroesTestTwoPi);
        }
        heroes.StopTurning();
        EXPECT_EQ(heroes.GetTurnDirection(), CCampHeroes::kNotTurning);
        EXPECT_EQ(harness.Manager().GetCaptureListener(), nullptr);
        const float resting = heroes.GetAngle();
        // A full second passes after the release, and the angle must be exactly the same, not
        // merely close.
        heroes.Advance(1.0f);
        EXPECT_EQ(heroes.GetAngle(), resting);
    }
    // A release while another listener holds the capture leaves that capture alone.
    CInputListener other(&harness.Manager());
    harness.Manager().SetCaptureListener(&other);
    heroes.StopTurning();
    EXPECT_EQ(harness.Manager().GetCaptureListener(), &other);
    // The listener is a local object, so the capture has to be dropped before it goes out of
    // scope, or the manager would be left with a dangling pointer.
    harness.Manager().SetCaptureListener(nullptr);
}

TEST_F(CampHeroesTest, ModelsStandInTheClientWorldUnderShiftedKeysWhileTheCampIsOpen) {
    CHeroRecord* ann = AddHero("Ann", "Hero");
    CHeroRecord* wolf = AddHero("Rex", "Wolf");
    CHeroRecord* bob = AddHero("Bob", "Guard");
    ASSERT_TRUE(ann && wolf && bob);
    Give(*ann, CHeroRecord::kWeapons, "sword.iron");
    Give(*ann, CHeroRecord::kWeapons, "bow.oak");
    ann->currentWeapon = 1;
    // Copied before any model is made, to prove later that neither creating nor removing models
    // changes the records' keys.
    const std::vector<int32_t> keys{ann->key, wolf->key, bob->key};
    CCampHeroes& heroes = screen->heroes;
    ASSERT_TRUE(heroes.CreateModels(harness.Flow()));
    // The count includes the wolf, which has an entry but no unit. Model indices therefore match
    // party indices, and Bob is still found at 2.
    EXPECT_EQ(heroes.GetModelCount(), 3u);
    // The records keep their keys; the models carry the shifted ones.
    EXPECT_EQ((std::vector<int32_t>{ann->key, wolf->key, bob->key}), keys);
    CUnit* annModel = heroes.GetHeroModel(0);
    ASSERT_NE(annModel, nullptr);
    EXPECT_EQ(annModel, harness.Flow().GetClientUnit(keys[0] + CCampHeroes::kModelKeyOffset));
    EXPECT_EQ(heroes.GetHeroModel(1), nullptr);
    EXPECT_NE(heroes.GetHeroModel(2), nullptr);
    EXPECT_EQ(harness.Flow().GetClientUnit(keys[1] + CCampHeroes::kModelKeyOffset), nullptr);
    // The first human hero is selected and its model holds its weapons.
    EXPECT_EQ(heroes.GetSelectedIndex(), 0);
    EXPECT_EQ(selections, (std::vector<std::string>{"0 Ann"}));
    const auto swordId = static_cast<int32_t>(ann->Weapons()[0]->GetId());
    const auto bowId = static_cast<int32_t>(ann->Weapons()[1]->GetId());
    // Slots follow the order of the hero's weapon list, and unused slots hold -1.
    EXPECT_EQ(ModelWeaponIds(*annModel), (std::vector<int32_t>{swordId, bowId, -1, -1}));
    EXPECT_EQ(annModel->GetCurrentWeaponSlot(), 1);

    // Child 65537 gives the first weapon back to the party and leaves no current weapon.
    EXPECT_FALSE(heroes.OnChildClosed(65536));
    // Unlike taking off a weapon through UnequipItem, which would move the index from 1 to 0 with
    // the bow, this path clears the current weapon altogether.
    EXPECT_TRUE(heroes.OnChildClosed(CCampHeroes::kReturnWeaponChild));
    EXPECT_EQ(Names(ann->Weapons()), (std::vector<std::string>{Make("bow.oak")->GetModelName()}));
    EXPECT_EQ(ann->currentWeapon, -1);
    EXPECT_EQ(party.GetItemCount(), 1u);
    EXPECT_EQ(ModelWeaponIds(*annModel), (std::vector<int32_t>{bowId, -1, -1, -1}));

    // Weapons put on and taken off show on the model at once.
    ASSERT_TRUE(heroes.EquipItem(party.GetItem(0)));
    const auto swordAgainId = static_cast<int32_t>(ann->Weapons()[1]->GetId());
    EXPECT_EQ(ModelWeaponIds(*annModel), (std::vector<int32_t>{bowId, swordAgainId, -1, -1}));
    // Removing the bow moves the sword up to slot 0, so the model has to be refilled and not just
    // have one slot cleared.
    ASSERT_TRUE(heroes.UnequipItem(ann->Weapons()[0].Get()));
    EXPECT_EQ(ModelWeaponIds(*annModel), (std::vector<int32_t>{swordAgainId, -1, -1, -1}));

    // The selected model is drawn at x 400 inside the paper doll's six depth windows.
    CDXDirect3DDevice* device = harness.Renderer().GetDevice();
    ASSERT_NE(device, nullptr);
    auto* recorded = dynamic_cast<platform::CHeadlessGfxDevice3D*>(device->GetDevice3D());
    ASSERT_NE(recorded, nullptr);
    // Drops what was recorded earlier, so that the clears counted below come from this one draw.
    recorded->ClearRecords();
    heroes.DrawModel(&harness.Renderer());
    std::vector<size_t> windows;
    for (const platform::SGfx3DRecord& record : recorded->Records())
        if (record.call == platform::EGfx3DCall::Clear) windows.push_back(record.rects.size());
    // Two clears are expected in this order: one without rectangles, then one limited to the six
    // windows.
    EXPECT_EQ(windows, (std::vector<size_t>{0, 6}));

    heroes.RemoveModels();
    EXPECT_EQ(heroes.GetModelCount(), 0u);
    for (int32_t key : keys)
        EXPECT_EQ(harness.Flow().GetClientUnit(key + CCampHeroes::kModelKeyOffset), nullptr);
    EXPECT_EQ((std::vector<int32_t>{ann->key, wolf->key, bob->key}), keys);
}

// Every hero of the camp stands armed and dressed from the start, not only the one the
// camp selects first.
TEST_F(CampHeroesTest, BothHeroesOfTheCampHoldTheirWeaponsBeforeEitherIsSelected) {
    CHeroRecord* ann = AddHero("Ann", "Hero");
    CHeroRecord* bob = AddHero("Bob", "Hero");
    ASSERT_TRUE(ann && bob);
    Give(*ann, CHeroRecord::kWeapons, "sword.iron");
    Give(*ann, CHeroRecord::kWeapons, "bow.oak");
    ann->currentWeapon = 1;
    Give(*bob, CHeroRecord::kWeapons, "bow.oak");
    Give(*bob, CHeroRecord::kArmor, "helmet.iron");
    Give(*bob, CHeroRecord::kQuickItems, "scroll");
    bob->currentWeapon = 0;

    // The models as the camp gets them, before its first selection.
    std::vector<CHeroRecord*> records{ann, bob};
    // The keys are shifted by hand here because the figures are made directly through the flow,
    // without CCampHeroes doing it. They have to be shifted back below.
    for (CHeroRecord* hero : records) hero->key += CCampHeroes::kModelKeyOffset;
    ASSERT_EQ(harness.Flow().CreateHeroFigures(records, 1), 2);
    struct SCase {
        CHeroRecord* hero;
        int32_t heldWeapon;
    };
    // Both rows expect slot 0, though Ann's record has current weapon 1. A new figure holds its
    // first weapon, and only the selection later brings the record's index to the model.
    for (const SCase& c : {SCase{ann, 0}, SCase{bob, 0}}) {
        SCOPED_TRACE(c.hero->heroName);
        CUnit* model = harness.Flow().GetClientUnit(c.hero->key);
        ASSERT_NE(model, nullptr);
        // Filled with -1 first, so that slots beyond the hero's weapons compare as empty.
        std::vector<int32_t> weaponIds(CUnit::kWeaponSlots, -1);
        for (size_t i = 0; i < c.hero->Weapons().size(); ++i)
            weaponIds[i] = static_cast<int32_t>(c.hero->Weapons()[i]->GetId());
        EXPECT_EQ(ModelWeaponIds(*model), weaponIds);
        EXPECT_EQ(model->GetCurrentWeaponSlot(), c.heldWeapon) << "the first weapon in hand";
        EXPECT_EQ(std::string(model->GetName()), c.hero->unitName);
    }
    CUnit* bobModel = harness.Flow().GetClientUnit(bob->key);
    ASSERT_NE(bobModel, nullptr);
    // Compared by pointer: the figure wears the very item the record holds, not a copy. The scroll
    // below is looked up in the same way.
    EXPECT_EQ(bobModel->GetEquippedItem(0), bob->Armor()[0].Get()) << "the helmet worn";
    std::vector<CItem*> items;
    std::vector<CSpell*> spells;
    bobModel->CollectItems(items, spells);
    EXPECT_NE(std::ranges::find(items, bob->QuickItems()[0].Get()), items.end()) << "the scroll carried";
    // The figures are removed while the records still carry the shifted keys they were made under,
    // and the keys are restored only afterwards. Without that restoring, CreateModels would start
    // from keys that are already shifted.
    harness.Flow().RemoveClientObjects(std::vector<const CHeroRecord*>(records.begin(), records.end()));
    for (CHeroRecord* hero : records) hero->key -= CCampHeroes::kModelKeyOffset;

    // Through the camp: the first hero is selected and holds its current weapon, the
    // other keeps what it came with.
    CCampHeroes& heroes = screen->heroes;
    ASSERT_TRUE(heroes.CreateModels(harness.Flow()));
    EXPECT_EQ(heroes.GetSelectedIndex(), 0);
    // Now slot 1, the record's current weapon, because the camp selected Ann. Bob, not selected,
    // stays at slot 0.
    EXPECT_EQ(heroes.GetHeroModel(0)->GetCurrentWeaponSlot(), 1);
    CUnit* unselected = heroes.GetHeroModel(1);
    ASSERT_NE(unselected, nullptr);
    EXPECT_EQ(ModelWeaponIds(*unselected),
              (std::vector<int32_t>{static_cast<int32_t>(bob->Weapons()[0]->GetId()), -1, -1, -1}));
    EXPECT_EQ(unselected->GetCurrentWeaponSlot(), 0);
    heroes.RemoveModels();
}

TEST_F(CampHeroesTest, AHeroKeyTooLargeToShiftGetsNoModelAndIsTold) {
    CHeroRecord* ann = AddHero("Ann", "Hero");
    CHeroRecord* bob = AddHero("Bob", "Guard");
    ASSERT_TRUE(ann && bob);
    // Five below the largest int32_t, so adding the model offset would overflow. Bob is a guard, a
    // human prototype, so a missing model can only be due to his key.
    bob->key = std::numeric_limits<int32_t>::max() - 5;
    const std::vector<int32_t> keys{ann->key, bob->key};
    CCampHeroes& heroes = screen->heroes;
    testing::internal::CaptureStderr();
    // One hero without a model does not make the whole call fail; Ann still gets hers. The message
    // is caught from stderr and must name the hero concerned.
    ASSERT_TRUE(heroes.CreateModels(harness.Flow()));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("\"Bob\""), std::string::npos) << told;
    EXPECT_NE(heroes.GetHeroModel(0), nullptr);
    EXPECT_EQ(heroes.GetHeroModel(1), nullptr);
    EXPECT_EQ((std::vector<int32_t>{ann->key, bob->key}), keys);
    // Removal has to cope with the hero that never got a model, and must leave his large key as it
    // was.
    heroes.RemoveModels();
    EXPECT_EQ(harness.Flow().GetClientUnit(keys[0] + CCampHeroes::kModelKeyOffset), nullptr);
    EXPECT_EQ((std::vector<int32_t>{ann->key, bob->key}), keys) << "the keys come back whole";
}

} // namespace
