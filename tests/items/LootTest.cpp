/*
 * Checks how looting a unit turns its prototype's loot texts, its two money rolls and the items it
 * holds into a list of references and one sum of money. The tests start at the single money roll,
 * go on to CHoover::Loot with a unit made by Bandit, and end at the world's LootObject, where a
 * player receives the result. Random amounts are predicted from copies of the two process-wide
 * generators, taken after seeding and just before the call under test. A looted unit gives nothing
 * more, so looping tests build a new unit under a new key for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "net/PlayerConnection.h"
#include "support/CombatWorld.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/Hoover.h"
#include "units/UnitDatabase.h"

namespace {

// In the test of named and unnamed units both get the same loot texts and equipment, so this key
// is what sets the named one apart.
constexpr int32_t kNamedKey = 1000000005;

// The combat world with the sample databases and a prototype "Bandit" whose loot texts
// and money rolls each test sets; the global generators seeded the same way every time.
class LootCollectorTest : public CCombatWorldTest {
protected:
    void SetUp() override {
        CCombatWorldTest::SetUp();
        FillSampleDatabasesOnce();
        FillSampleUnits(GetUnitDatabase());
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        // The product is cut to 32 bits, so the words wrap: entry 1 is 2654435761 and entry 2 is
        // 5308871522 - 4294967296 = 1013904226. Being a pure function of the index, the material
        // gives every test the same sequence.
        for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 2654435761u);
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        CrtSrand(7);
    }
    void TearDown() override {
        // The list holds counted references to items, so it lets go of them while the world still
        // stands.
        loot.clear();
        GetUnitDatabase().Clear();
        CCombatWorldTest::TearDown();
    }

    // A unit of a fresh "Bandit" prototype with the loot texts and the two money rolls.
    CUnit* Bandit(int32_t key, std::vector<std::string> loot, CMoneyRoll first, CMoneyRoll second = {}) {
        CUnitPrototype bandit;
        // The key is part of the prototype name, as in "Bandit700", so units made in one test
        // don't share a prototype and the lookup by name below finds the one just added.
        bandit.name = "Bandit" + std::to_string(key);
        bandit.modelName = "hero";
        bandit.loot = std::move(loot);
        bandit.firstMoney = first;
        bandit.secondMoney = second;
        GetUnitDatabase().AddPrototype(bandit);
        GetUnitDatabase().ResolveIndices();
        CUnit* unit = AddUnit(key, 20, 20);
        unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(bandit.name));
        return unit;
    }
    CItem* Item(const char* name) {
        CItem* item = world.CreateItemByName(name);
        // This check doesn't stop the test: an unknown name is reported with its text and the null
        // is still returned to the caller.
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    // Gives the unit a quick item, a carried item, a helmet and a sword.
    void Equip(CUnit* unit) {
        unit->AddQuickItem(Item("scroll"));
        unit->AddCarriedItem(Item("gold ring"));
        unit->EquipItem(Item("helmet.iron"));
        unit->AddWeapon(Item("sword.steel"));
    }
    static int32_t Roll(float chance, float minimum, float maximum) {
        // Calls the roll without any unit, so a test can look at one roll before the sum and the
        // cut at zero that Loot applies.
        return CHoover::RollMoney({chance, 0, minimum, maximum});
    }

    CHoover hoover;
    std::vector<CObjectRef> loot;
    std::vector<CItem*> created;
    // Starts at -1, a value no expected total here has, so a Loot call that left the sum unwritten
    // would show.
    int32_t money = -1;
};

// With the minimum equal to or above the maximum the minimum is the fixed amount: 5.6 with a
// maximum of 2 pays 6. Halves go to the even neighbour, so 4.5 pays 4 and 5.5 pays 6. A single
// roll may be negative; -3 stays -3 here.
TEST_F(LootCollectorTest, MoneyRollsPayByTheirChanceAndRoundAFixedAmount) {
    const struct {
        float chance, minimum, maximum;
        int32_t paid;
    } cases[] = {
        {100, 5, 5, 5}, {100, 5.6f, 2, 6}, {100, 4.5f, 4.5f, 4}, {100, 5.5f, 0, 6},
        {0, 5, 5, 0},   {0, 5, 50, 0},     {100, -3, -3, -3},    {100.5f, 7, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chance << " " << c.minimum << ".." << c.maximum);
        // Whatever the runtime generator gives, these rolls pay alike.
        for (uint32_t seed : {1u, 2u, 99u, 12345u, 0xFFFFFFFFu}) {
            CrtSrand(seed);
            EXPECT_EQ(Roll(c.chance, c.minimum, c.maximum), c.paid) << seed;
        }
    }
}

TEST_F(LootCollectorTest, TheChanceDrawsTheRuntimeGeneratorAndTheAmountTheGameGenerator) {
    int paid = 0, unpaid = 0;
    for (uint32_t i = 1; i <= 40; ++i) {
        const uint32_t seed = i * 2654435761u;
        CrtSrand(seed);
        // Both generators are copied by value, so drawing from the copies predicts the roll
        // without disturbing what Roll itself will draw.
        CCrtRandom crt = GlobalCrtRandom();
        CIsaacRandom isaac = CIsaacRandom::Global();
        // The percentage runs from 1 to 100. A draw of 32767 gives 100, which the remainder folds
        // to 0 and the addition makes 1; hence a chance of 100 can't miss and a chance of 0 can't
        // pay.
        const int32_t percent = crt.Next() * 100 / 32767 % 100 + 1;
        const uint32_t r = isaac.Next();
        // Maps the full 32-bit range onto 10..100 and drops the fraction: a draw of 2147483648
        // gives just over 55 and pays 55. The smallest amount is 10, so an expected value of 0 can
        // stand for an unpaid roll.
        const int32_t amount = static_cast<int32_t>(10.0 + double(r) * 90.0 / 4294967295.0);
        const int32_t expected = percent <= 40 ? amount : 0;
        EXPECT_EQ(Roll(40, 10, 100), expected) << seed;
        (expected ? paid : unpaid)++;
        // Exactly one value of each generator went.
        EXPECT_EQ(GlobalCrtRandom().State(), crt.State());
        // The amount is drawn even when the chance fails. Comparing the next values moves both
        // generators on by one, which does no harm because the next round copies the global one
        // again.
        EXPECT_EQ(CIsaacRandom::Global().Next(), isaac.Next());
    }
    // Guards the loop itself: without a hit and a miss among the 40 seeds, one of the two outcomes
    // would go untested.
    EXPECT_GT(paid, 0);
    EXPECT_GT(unpaid, 0);

    // A fixed amount draws no value of the game generator.
    CIsaacRandom isaac = CIsaacRandom::Global();
    Roll(100, 5, 5);
    EXPECT_EQ(CIsaacRandom::Global().Next(), isaac.Next());
}

// The pair -10 and 15 tells the order of the steps: adding first gives 5, while cutting each roll
// at zero first would give 15. The pair -10 and 3 sums to -7 and is cut to 0.
TEST_F(LootCollectorTest, TheTwoRollsAddUpBeforeANegativeTotalBecomesNothing) {
    const struct {
        float first, second;
        int32_t money;
    } cases[] = {{5, 7, 12}, {-10, 15, 5}, {-10, 3, 0}, {-4, -4, 0}};
    int32_t key = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.second);
        CUnit* unit = Bandit(key++, {}, {100, 0, c.first, c.first}, {100, 0, c.second, c.second});
        loot.clear();
        ASSERT_EQ(hoover.Loot(world, unit, loot, created, money), 1);
        EXPECT_EQ(money, c.money);
    }
}

// The first roll takes the game generator's first value, the second roll the next.
TEST_F(LootCollectorTest, TheFirstMoneyRollDrawsBeforeTheSecond) {
    CUnit* unit = Bandit(700, {}, {100, 0, 10, 100}, {100, 0, 1000, 2000});
    // Copied after the unit is built, so draws made while building it couldn't shift the
    // prediction.
    CIsaacRandom isaac = CIsaacRandom::Global();
    const double r1 = isaac.Next(), r2 = isaac.Next();
    // Each roll loses its fraction before the sum: 50.6 and 1500.7 would make 1550, not 1551. The
    // two ranges differ, so swapped draws would in general give another total.
    const int32_t first = static_cast<int32_t>(10.0 + r1 * 90.0 / 4294967295.0);
    const int32_t second = static_cast<int32_t>(1000.0 + r2 * 1000.0 / 4294967295.0);
    ASSERT_EQ(hoover.Loot(world, unit, loot, created, money), 1);
    EXPECT_EQ(money, first + second);
}

TEST_F(LootCollectorTest, NamedUnitsGiveUpArmourAndWeaponsUnnamedOnesKeepThem) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        // The unknown text stands in the middle, so the scroll after it proves that the loop goes
        // on past a text that makes no item.
        CUnit* unit = Bandit(named ? kNamedKey : 701, {"gold ring", "no such thing", "scroll"}, {});
        Equip(unit);
        // The pointers are read before looting because the slots they come from are emptied by it.
        // They stay usable afterwards through the references in the loot list.
        CItem* helmet = unit->GetEquippedItem(0);
        CItem* sword = unit->GetWeapon(0);
        CItem* scroll = unit->GetQuickItem(0);
        CItem* ring = unit->GetCarriedItem(0);
        ASSERT_TRUE(helmet && sword && scroll && ring);
        loot.clear();
        created.clear();
        ASSERT_EQ(hoover.Loot(world, unit, loot, created, money), 1);

        // The texts that make items are made; the unknown one is skipped.
        ASSERT_EQ(created.size(), 2u);
        EXPECT_EQ(created[0]->GetPrototypeRecord(), ring->GetPrototypeRecord());
        std::vector<CBaseObject*> taken;
        for (const CObjectRef& ref : loot) taken.push_back(ref.Get());
        // The order counts: made items first, then the quick item, the carried item, and for a
        // named unit the armour before the weapon.
        std::vector<CBaseObject*> expected{created[0], created[1], scroll, ring};
        if (named) expected.insert(expected.end(), {helmet, sword});
        EXPECT_EQ(taken, expected);

        EXPECT_EQ(unit->GetQuickItem(0), nullptr);
        EXPECT_EQ(unit->GetCarriedItemCount(), 0u);
        EXPECT_EQ(unit->GetEquippedItem(0), named ? nullptr : helmet);
        EXPECT_EQ(unit->GetWeapon(0), named ? nullptr : sword);
        // The loot list holds the only reference of everything taken from the unit.
        for (CBaseObject* item : {scroll, ring}) EXPECT_EQ(item->GetRefCount(), 1);
        if (named) {
            EXPECT_EQ(helmet->GetRefCount(), 1);
            EXPECT_EQ(sword->GetRefCount(), 1);
        }
        EXPECT_NE(unit->GetFlags() & ObjectFlag::kLooted, 0u);
    }
}

TEST_F(LootCollectorTest, AUnitIsLootedOnceAndAUnitWithoutPrototypeStillGivesItsItems) {
    CUnit* unit = Bandit(701, {"gold ring"}, {100, 0, 9, 9});
    ASSERT_EQ(hoover.Loot(world, unit, loot, created, money), 1);
    EXPECT_EQ(money, 9);
    EXPECT_EQ(loot.size(), 1u);
    unit->AddCarriedItem(Item("scroll"));
    loot.clear();
    created.clear();
    EXPECT_EQ(hoover.Loot(world, unit, loot, created, money), 0);
    // The refused call still writes the sum, replacing the 9 of the first loot with 0.
    EXPECT_EQ(money, 0);
    EXPECT_TRUE(loot.empty());
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(unit->GetCarriedItemCount(), 1u) << "a looted unit keeps what it got later";

    CUnit* stranger = AddUnit(702, 22, 20);
    // An index of -1 leaves no loot texts and no money rolls to read, yet the call succeeds and
    // hands over the carried item.
    stranger->SetPrototypeIndex(-1);
    stranger->AddCarriedItem(Item("gold ring"));
    EXPECT_EQ(hoover.Loot(world, stranger, loot, created, money), 1);
    EXPECT_EQ(money, 0);
    EXPECT_EQ(loot.size(), 1u);
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(hoover.Loot(world, nullptr, loot, created, money), 0);
}

TEST_F(LootCollectorTest, TheWorldHandsTheLootToThePlayerOnce) {
    CPlayer* player = NewPlayer();
    CUnit* corpse = Bandit(701, {"gold ring"}, {100, 0, 25, 25});
    corpse->AddCarriedItem(Item("scroll"));
    corpse->SetDownFlag(true);
    EXPECT_TRUE(world.LootObject(corpse, player));
    EXPECT_EQ(player->GetMoney(), 25);
    // One item is made from the loot text and one was carried by the corpse.
    EXPECT_EQ(player->GetItems().GetCount(), 2u);
    EXPECT_FALSE(world.LootObject(corpse, player)) << "a second loot gives nothing";
    EXPECT_EQ(player->GetMoney(), 25);
    EXPECT_EQ(player->GetItems().GetCount(), 2u);
}

// A protocol half that keeps what the player was told of items handed over: how many
// items and the party's money then.
class CHandOverHalf : public CPlayerConnection {
public:
    const char* GetClassName() const override { return "CHandOverHalf"; }
    int GetClassId() const override { return 0; }
    void OnItemsAdded(std::span<CBaseObject* const> items, int /*flag*/) override {
        // The money is read at the moment of the call, so a record also shows whether the sum had
        // been credited by then.
        told.push_back({items.size(), GetPlayer() ? GetPlayer()->GetMoney() : -1});
    }
    struct STold {
        size_t items;
        int32_t money;
        // Comparing whole vectors of records in the test below needs this operator.
        bool operator==(const STold&) const = default;
    };
    std::vector<STold> told;
};

// The expected {1, 25} means the player already owns the 25 when told of the ring. With money
// alone there is still one call, with an empty item span.
TEST_F(LootCollectorTest, MoneyFromABodyIsToldToThePlayerWithOrWithoutItems) {
    const struct {
        const char* name;
        std::vector<std::string> loot;
        CMoneyRoll money;
        std::vector<CHandOverHalf::STold> told;
    } cases[] = {
        {"items and money", {"gold ring"}, {100, 0, 25, 25}, {{1, 25}}},
        {"money alone", {}, {100, 0, 25, 25}, {{0, 25}}},
    };
    int32_t key = 710;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CHandOverHalf half;
        CPlayer* player = NewPlayer();
        player->SetHalf(&half);
        CUnit* corpse = Bandit(key++, c.loot, c.money);
        corpse->SetDownFlag(true);
        EXPECT_TRUE(world.LootObject(corpse, player));
        EXPECT_EQ(half.told, c.told);
        // The half lives on the stack of this round while the player goes on in the world, so it
        // is detached before it is destroyed.
        player->SetHalf(nullptr);
    }
}

} // namespace
