/*
 * Checks how a trader's assortment turns what it may offer into a stock of items. Prototypes,
 * materials and runes are added first and kept as indexes into the item and spell databases; the
 * Make methods then draw from them and append to lists that hold references. Equipment uses up
 * material stock, so a refill comes before a new round, while spells come from recipes chosen by
 * camp index and paid for from skill budgets. The seeded random sources make a run repeatable.
 * Several tests edit the global databases before they use a trader.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "items/Item.h"
#include "items/ItemsFixture.h"
#include "items/TraderAssortment.h"

namespace {

using CItemList = CTraderAssortment::CItemList;
using CSpellList = CTraderAssortment::CSpellList;
using CSkillBlock = CTraderAssortment::CSkillBlock;

// Gives every entry the same value; a test that needs one school alone overwrites its entry
// afterwards.
CSkillBlock Block(float value) {
    CSkillBlock block;
    block.fill(value);
    return block;
}

// A stock party stand-in with its own managers and constructors, and both random
// sources seeded.
struct CTraderSetup {
    // The assortment keeps working with the owner and random sources passed here by address. It is
    // declared after them, so it is built last and destroyed first.
    explicit CTraderSetup(uint32_t seed) : rand(seed), assortment(&owner, &rand, &isaac) {
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        // The material depends on the seed and the index alone, so equal seeds give equal
        // sequences. The product may wrap, which is well defined for unsigned numbers.
        for (size_t i = 0; i < material.size(); ++i)
            material[i] = seed * 2654435761u + static_cast<uint32_t>(i);
        isaac.SeedWithResults(material);
    }
    CTestManagerOwner owner;
    CCrtRandom rand;
    CIsaacRandom isaac;
    CTraderAssortment assortment;
};

// What the set-up of a campaign trader with id 2 adds: everything available.
void OfferEverything(CTraderAssortment& assortment) {
    // The loops bind references, so the addresses passed on are those of the database records
    // themselves, not of loop copies.
    const CItemDatabase& items = GetItemDatabase();
    for (const auto& weapon : items.Weapons().Records()) assortment.AddWeaponPrototype(&weapon);
    for (const auto& armor : items.Armor().Records()) assortment.AddArmorPrototype(&armor);
    for (const auto& quick : items.QuickItems().Records()) assortment.AddQuickItemPrototype(&quick);
    for (const auto& material : items.Materials().Records()) assortment.AddMaterial(&material, 20, 50);
    for (const auto& prototype : GetSpellDatabase().GetPrototypes()) assortment.AddSpellPrototype(&prototype);
    for (const auto& rune : GetSpellDatabase().GetRunes()) assortment.AddRune(&rune);
    // Camp index 1 selects bit 1 of a recipe's trader mask, so recipes without that bit are left
    // out.
    assortment.campIndex = 1;
}

// Writes kind, id, count and price, then the spell id if there is a spell. Kind 1, id 65537, count
// 6 and price 10 read "1:65537x6$10.000000". A spell's runes are not part of the text, so two
// stocks that differ in runes alone can still differ by price.
std::string Describe(const CItemList& items) {
    std::string text;
    for (const auto& item : items) {
        text += std::to_string(item->GetKind()) + ":" + std::to_string(item->GetId()) + "x" +
                std::to_string(item->count) + "$" + std::to_string(item->price);
        if (item->GetSpell()) text += "+" + std::to_string(item->GetSpell()->GetId());
        text += " ";
    }
    return text;
}

// A full restock of both shops, as the camp trader record runs it.
std::string Restock(CTraderSetup& setup) {
    CTraderAssortment& trade = setup.assortment;
    CTraderAssortment spellShop(&setup.owner, &setup.rand, &setup.isaac);
    OfferEverything(trade);
    // The spell shop copies its lists from the other shop, so this has to follow OfferEverything.
    spellShop.CopySpellLists(trade);
    spellShop.campIndex = 1;
    // The first block is the lower end of the skill range for each school, the second the upper
    // end: here 1 to 12.
    spellShop.SetSkillBlocks(Block(1), Block(12));
    CItemList items;
    // Both shops draw from the same random sources, so the order of these calls is part of the
    // result: swapping two of them can change the stock for the same seed.
    spellShop.MakeSpellContainers(40, 50, items);
    spellShop.MakeSpellPrototypeInstructions(1, 3, items);
    spellShop.MakeRuneInstructions(20, 50, items);
    // Equipment takes its material from the stock, so the refill comes before the MakeEquipment
    // calls.
    trade.RefillMaterialStock();
    trade.MakeEquipment(CTraderAssortment::EEquipment::kWeapons, 40, 50, items);
    trade.MakeEquipment(CTraderAssortment::EEquipment::kArmor, 40, 50, items);
    trade.MakeEquipment(CTraderAssortment::EEquipment::kQuickItems, 40, 50, items);
    trade.MakeWeaponInstructions(1, 3, items);
    trade.MakeArmorInstructions(1, 3, items);
    trade.MakeQuickItemInstructions(1, 3, items);
    trade.MakeMaterials(20, 50, items);
    for (const auto& item : items) EXPECT_EQ(item->GetRefCount(), 1); // the list's reference
    return Describe(items);
}

class CTraderAssortmentTest : public CSampleDatabases {};

} // namespace

TEST_F(CTraderAssortmentTest, RestockIsDeterministicForFixedSeeds) {
    // Each set-up has managers and random sources of its own, so the first run cannot shift the
    // draws of the second.
    CTraderSetup first(7), second(7), other(8);
    const std::string stock = Restock(first);
    EXPECT_EQ(stock, Restock(second));
    EXPECT_NE(stock, Restock(other));
    // Instructions, weapons, armour, quick items and materials all appear.
    for (int32_t kind : {CItem::kLoot, CItem::kWeapon, CItem::kArmor, CItem::kQuick})
        EXPECT_NE(stock.find(std::to_string(kind) + ":"), std::string::npos) << kind << " in " << stock;
}

TEST_F(CTraderAssortmentTest, MaterialStockRunsOutAndDropsPrototypes) {
    CTraderSetup setup(3);
    CTraderAssortment& trade = setup.assortment;
    const CItemDatabase& items = GetItemDatabase();
    trade.AddWeaponPrototype(items.FindWeaponPrototype("sword"));
    trade.AddArmorPrototype(items.FindArmorPrototype("helmet"));
    trade.AddArmorPrototype(items.FindArmorPrototype("chain mail"));
    trade.AddMaterial(items.FindMaterial("oak"), 9, 9); // wood: never a metal's
    trade.AddMaterial(items.FindMaterial("iron"), 1, 3);
    // Adding iron again updates its entry instead of making a second one: the range 1 to 3 becomes
    // 3 to 3, and the list stays at two entries.
    trade.AddMaterial(items.FindMaterial("iron"), 3, 3); // a full stock of 3 again
    ASSERT_EQ(trade.GetMaterials().size(), 2u);
    EXPECT_EQ(trade.GetMaterials()[1], (CTraderAssortment::CMaterialEntry{0, 3, 3, 3}));

    CItemList made;
    // A minimum and maximum of 1 ask for exactly one weapon. The sword uses up all three iron and
    // leaves the oak alone.
    trade.MakeEquipment(CTraderAssortment::EEquipment::kWeapons, 1, 1, made);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->GetId(), 0x00000000u); // sword of iron
    EXPECT_EQ(trade.GetMaterials()[1].current, 0);
    EXPECT_EQ(trade.GetMaterials()[0].current, 9);

    // Both armours need 3 of a metal: nothing is left, so both are dropped.
    trade.MakeEquipment(CTraderAssortment::EEquipment::kArmor, 2, 2, made);
    // The calls append to the list, so a size of 1 means the sword is still the one item in it.
    EXPECT_EQ(made.size(), 1u);
    const size_t registered = setup.owner.items.GetInstanceCount();
    EXPECT_EQ(registered, 1u); // the cancelled items went back to the pool

    // The next restock refills the stock: one armour, then none again.
    trade.RefillMaterialStock();
    EXPECT_EQ(trade.GetMaterials()[1].current, 3);
    trade.MakeEquipment(CTraderAssortment::EEquipment::kArmor, 2, 2, made);
    // The first armour takes the three refilled iron and leaves nothing for the second, so the
    // list holds one sword and one armour.
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]->GetKind(), CItem::kArmor);
    EXPECT_EQ(made[1]->GetMaterialNumber(), 0);
}

TEST_F(CTraderAssortmentTest, DrawsAndSelections) {
    CTraderSetup setup(11);
    CTraderAssortment& trade = setup.assortment;
    const CItemDatabase& items = GetItemDatabase();
    trade.AddQuickItemPrototype(items.FindQuickItemPrototype("wand"));
    trade.AddQuickItemPrototype(items.FindQuickItemPrototype("spell container"));
    trade.AddQuickItemPrototype(items.FindQuickItemPrototype("scroll"));
    trade.AddQuickItemPrototype(items.FindQuickItemPrototype("scroll")); // no duplicates
    trade.AddQuickItemPrototype(nullptr);
    // Indexes stay in the order of adding: wand 1, spell container 2, scroll 0. The repeated
    // scroll and the null pointer leave no entry.
    EXPECT_EQ(trade.GetQuickItemPrototypes(), (std::vector<int32_t>{1, 2, 0}));

    // A list no longer than the number drawn is taken whole and keeps its order;
    // an equal min and max draws nothing.
    const uint32_t state = setup.rand.State();
    CItemList made;
    trade.MakeQuickItemInstructions(2, 2, made);
    EXPECT_EQ(setup.rand.State(), state);
    ASSERT_EQ(made.size(), 2u); // the scroll teaches nothing
    EXPECT_EQ(dynamic_cast<CItemLoot*>(made[0].Get())->taughtIndex, 1);
    EXPECT_EQ(dynamic_cast<CItemLoot*>(made[1].Get())->taughtIndex, 2);
    EXPECT_EQ(made[0]->count, 2);
    trade.MakeEquipment(CTraderAssortment::EEquipment::kQuickItems, 3, 3, made);
    EXPECT_EQ(trade.GetQuickItemPrototypes(), (std::vector<int32_t>{1, 2, 0}));
    // Two instructions from before plus two quick items make four. The spell container at index 2
    // has the id 2 << 16 = 0x20000, the scroll at index 0 has 0.
    ASSERT_EQ(made.size(), 4u); // the wand prototype is skipped
    EXPECT_EQ(made[2]->GetId(), 0x00020000u);
    EXPECT_EQ(made[3]->GetId(), 0x00000000u);

    // A longer list is shuffled in place.
    bool reordered = false;
    // A shuffle can happen to leave the order as it was, so up to twenty tries are allowed and the
    // loop stops at the first change.
    for (int i = 0; i < 20 && !reordered; ++i) {
        trade.MakeEquipment(CTraderAssortment::EEquipment::kQuickItems, 1, 1, made);
        reordered = trade.GetQuickItemPrototypes() != std::vector<int32_t>{1, 2, 0};
    }
    EXPECT_TRUE(reordered);

    // Material loot: a count per entry within its range, always drawn.
    trade.AddMaterial(items.FindMaterial("steel"), 4, 4);
    // Steel has a fixed count of 4, oak one from 5 to 7. Two entries are asked for and two exist,
    // so both are taken in list order.
    trade.AddMaterial(items.FindMaterial("oak"), 5, 7);
    CItemList materials;
    const uint32_t before = setup.rand.State();
    trade.MakeMaterials(2, 2, materials);
    EXPECT_NE(setup.rand.State(), before);
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(materials[0]->count, 4);
    EXPECT_GE(materials[1]->count, 5);
    EXPECT_LE(materials[1]->count, 7);
    EXPECT_EQ(dynamic_cast<CItemLoot*>(materials[1].Get())->taughtIndex, 1);
    EXPECT_EQ(materials[1]->GetId(), 0x00010001u);
}

TEST_F(CTraderAssortmentTest, PartyWithoutHeroesGetsNoContainers) {
    // Enough recipes that some pass the chance of 51 in 101.
    auto& recipes = GetSpellDatabase().EditRecipes(0);
    // Inserting copies of an element of the same vector is allowed by the standard library, so
    // recipes[0] may be passed directly.
    recipes.insert(recipes.end(), 19, recipes[0]);
    CTraderSetup setup(5);
    OfferEverything(setup.assortment);
    // These blocks put the lower end far above the upper end, as for a party that has no hero to
    // narrow them. Such a range must give no containers and leave no spell registered with the
    // manager.
    setup.assortment.SetSkillBlocks(Block(1e20f), Block(-1e20f));
    CItemList made;
    setup.assortment.MakeSpellContainers(40, 50, made);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(setup.owner.spells.GetInstanceCount(), 0u);

    // The ordinary range 0 to 20 shows that the recipes themselves can give containers, so the
    // empty result above was due to the skill blocks.
    setup.assortment.SetSkillBlocks(Block(0), Block(20));
    setup.assortment.MakeSpellContainers(40, 50, made);
    ASSERT_FALSE(made.empty());
    for (const auto& item : made) {
        ASSERT_EQ(item->GetKind(), CItem::kSpell);
        ASSERT_NE(item->GetSpell(), nullptr);
        EXPECT_EQ(item->GetSpell()->GetKind(), 0u); // only the fireball recipe has bit 1
        // A container costs 10 plus the price of its spell, so a spell at 105 makes 115. The
        // comparison is exact, so the sum is formed in double and then narrowed.
        EXPECT_EQ(item->price, static_cast<float>(10.0 + item->GetSpell()->price));
        EXPECT_EQ(item->GetSpell()->GetRefCount(), 1);
    }
}

TEST_F(CTraderAssortmentTest, RuneTableKeepsTheStrongest) {
    auto& runes = GetSpellDatabase().EditRunes();
    // The new runes are copies, not references, because the insertion below may move the vector's
    // storage.
    CSpellRune strong = runes[2]; // "r", strength 0.5
    strong.SetCode("r2");
    strong.strength = 2;
    CSpellRune equal = strong;
    equal.SetCode("r3");
    CSpellRune weak = strong;
    weak.SetCode("r4");
    weak.strength = 1;
    CSpellRune later = runes[6]; // "ff"
    later.SetCode("ffx");
    CSpellRune odd = runes[0];
    odd.SetCode("x");
    runes.insert(runes.end(), {strong, equal, weak, later, odd});
    GetSpellDatabase().RebuildMaps();

    CTraderSetup setup(1);
    for (const auto& rune : GetSpellDatabase().GetRunes()) setup.assortment.AddRune(&rune);
    // PrepareRecipes also fills the rune table. Its keys are the first letter of a code, or the
    // first two for codes starting with f or i, so "r2" to "r4" compete for "r", "ffx" competes
    // for "ff", and "x" has no key.
    setup.assortment.PrepareRecipes(0);
    const auto& table = setup.assortment.GetRuneTable();
    // With 14 + 5 = 19 runes, first is 14, the index of "r2". Its strength of 2 beats the 0.5 of
    // "r", the equal "r3" does not replace it, and "ffx" is found at 17.
    const int32_t first = static_cast<int32_t>(runes.size()) - 5;
    EXPECT_EQ(table.at("r"), first);      // the strongest, the first of two equals
    EXPECT_EQ(table.at("ff"), first + 3); // a later 'f' replaces
    EXPECT_EQ(table.at("a"), 0);
    EXPECT_EQ(table.at("it"), 13);
    EXPECT_EQ(table.count("x"), 0u);
    EXPECT_EQ(table.size(), 14u); // a d r e t m, ff fe fh fg fo fl, ic it
}

TEST_F(CTraderAssortmentTest, RecipesNeedTheCampBitAndAnOfferedPrototype) {
    CSpellDatabase& spells = GetSpellDatabase();
    CSpellRecipe extra = spells.GetRecipes(0)[0];
    extra.prototype = "heal";
    // Mask 0x1 has bit 0 alone, so this recipe serves camp index 0; the 0x3 below serves both 0
    // and 1.
    extra.traderMask = 0x1;
    spells.EditRecipes(0).push_back(extra);
    extra.prototype = "frost";
    extra.traderMask = 0x3;
    spells.EditRecipes(0).push_back(extra);
    spells.RebuildMaps();

    CTraderSetup setup(2);
    CTraderAssortment& shop = setup.assortment;
    shop.AddSpellPrototype(spells.FindPrototype("heal"));
    shop.AddSpellPrototype(spells.FindPrototype("fireball"));
    shop.campIndex = 1;
    shop.PrepareRecipes(0);
    // heal lacks bit 1; frost is not offered.
    ASSERT_EQ(shop.GetRecipeTable().size(), 1u);
    EXPECT_EQ(shop.GetRecipeTable().begin()->first, "fireball");
    shop.AddSpellPrototype(spells.FindPrototype("frost"));
    shop.campIndex = 0;
    // The offer and the camp index have changed, so the table is prepared again. Fireball drops
    // out now because its mask lacks bit 0.
    shop.PrepareRecipes(0);
    std::vector<std::string> groups;
    for (const auto& [name, recipes] : shop.GetRecipeTable()) groups.push_back(name);
    EXPECT_EQ(groups, (std::vector<std::string>{"frost", "heal"})); // ascending key names
    // An index this far out matches no recipe, and the groups of the earlier call must not remain.
    shop.campIndex = 40;
    shop.PrepareRecipes(0);
    EXPECT_TRUE(shop.GetRecipeTable().empty());
}

TEST_F(CTraderAssortmentTest, SpellBudgets) {
    // fireball: skill 3, school 2; recipe: fixed "a" (skill 1), optional "d" "r" (1
    // each), repeated "e" (2).
    CTraderSetup setup(4);
    CTraderAssortment& shop = setup.assortment;
    OfferEverything(shop);
    shop.PrepareRecipes(0);
    // The smallest spell costs 3 + 1 = 4, so 3.5, rounded to 4, buys it and 3.0 does not. At 5 one
    // point is left, enough for an optional rune but not for an 'e' at 2. At 100 the eight rune
    // places are the limit, and the huge values must come through the rounding as "nothing" and
    // "plenty".
    const struct {
        float budget;
        size_t spells;
        size_t minRunes;
        size_t maxRunes;
    } cases[] = {
        // Budgets round half to even: 2.5 gives 2, 3.5 and 4.5 give 4.
        {2.5f, 0, 0, 0}, {3.0f, 0, 0, 0},   {3.5f, 1, 1, 1},   {4.0f, 1, 1, 1},  {4.5f, 1, 1, 1},
        {5.0f, 1, 1, 2}, {100.0f, 1, 8, 8}, {-1e20f, 0, 0, 0}, {1e20f, 1, 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        CSpellList spells;
        CSkillBlock budgets = Block(0);
        // Fireball is paid for from school 2, so the other schools can stay at 0.
        budgets[2] = c.budget;
        shop.MakeSpells(spells, budgets, 0);
        ASSERT_EQ(spells.size(), c.spells);
        if (c.spells == 0) continue;
        EXPECT_GE(spells[0]->GetRuneCount(), c.minRunes);
        EXPECT_LE(spells[0]->GetRuneCount(), c.maxRunes);
    }

    // More than eight fixed runes, or a school outside 0..7, give no spell.
    CSpellDatabase& spells = GetSpellDatabase();
    spells.EditRecipes(0)[0].fixedRunes.assign(9, "ff");
    // The recipe was edited in the database, so the trader's table is prepared from it again.
    shop.PrepareRecipes(0);
    CSpellList none;
    shop.MakeSpells(none, Block(100), 0);
    EXPECT_TRUE(none.empty());
    spells.EditRecipes(0)[0].fixedRunes = {"a"};
    spells.EditPrototypes()[0].skillSchool = 8;
    shop.MakeSpells(none, Block(100), 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(CTraderAssortmentTest, BlockRoundTripsAndSkipsUnknownAndDuplicateNames) {
    CTraderSetup setup(6);
    OfferEverything(setup.assortment);
    setup.assortment.RefillMaterialStock();
    CMemoryStream stream;
    setup.assortment.Save(stream);
    // After Save the stream stands at its end, so it is set back before reading.
    stream.Seek(0);
    // This assortment has no owner and no random sources: Load resolves names through the global
    // databases and needs neither.
    CTraderAssortment loaded;
    loaded.Load(stream);
    EXPECT_EQ(loaded.GetArmorPrototypes(), setup.assortment.GetArmorPrototypes());
    EXPECT_EQ(loaded.GetWeaponPrototypes(), setup.assortment.GetWeaponPrototypes());
    EXPECT_EQ(loaded.GetQuickItemPrototypes(), setup.assortment.GetQuickItemPrototypes());
    EXPECT_EQ(loaded.GetMaterials(), setup.assortment.GetMaterials());
    EXPECT_EQ(loaded.GetSpellPrototypes(), setup.assortment.GetSpellPrototypes());
    EXPECT_EQ(loaded.GetRunes(), setup.assortment.GetRunes());

    // Hand-built: upper-case item names are found, unknown and repeated ones skipped;
    // material entries are kept as stored, a repeated one too.
    CMemoryStream block;
    // The block is six lists in fixed order: armour, weapons, quick items, materials, spell
    // prototypes and runes, each led by its count. Entries are stored as names, not indexes, so
    // they are looked up again on loading.
    block.WriteInt32(3);
    for (const char* name : {"CHAIN MAIL", "plate", "chain mail"}) block.WriteCString(name);
    block.WriteInt32(1);
    block.WriteCString("Bow");
    block.WriteInt32(0);
    block.WriteInt32(3);
    int32_t stock = 1;
    // Gold is unknown, yet its three numbers must still be read, or the next name would start in
    // the wrong place. Steel has index 2 and stays twice, with 1 and 3 as its first numbers.
    for (const char* name : {"Steel", "gold", "steel"}) {
        block.WriteCString(name);
        block.WriteInt32(stock);
        block.WriteInt32(9);
        block.WriteInt32(4);
        ++stock;
    }
    block.WriteInt32(3);
    for (const char* name : {"heal", "Heal", "heal"}) block.WriteCString(name);
    block.WriteInt32(2);
    for (const char* name : {"zz", "it"}) block.WriteCString(name);
    block.Seek(0);
    CTraderAssortment handBuilt;
    handBuilt.Load(block);
    EXPECT_EQ(handBuilt.GetArmorPrototypes(), std::vector<int32_t>{1});
    EXPECT_EQ(handBuilt.GetWeaponPrototypes(), std::vector<int32_t>{1});
    EXPECT_TRUE(handBuilt.GetQuickItemPrototypes().empty());
    EXPECT_EQ(handBuilt.GetMaterials(),
              (std::vector<CTraderAssortment::CMaterialEntry>{{2, 1, 9, 4}, {2, 3, 9, 4}}));
    EXPECT_EQ(handBuilt.GetSpellPrototypes(), std::vector<int32_t>{24});
    EXPECT_EQ(handBuilt.GetRunes(), std::vector<int32_t>{13});

    // A cut block and absurd counts end the reading without harm.
    const std::vector<uint8_t> bytes = stream.ToVector();
    // Each round keeps a prefix of the saved block and puts a huge number behind it. With a cut of
    // 0 that number is the armour count itself; other cuts may fall inside a name or a number.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        CMemoryStream part;
        part.Write(bytes.data(), cut);
        part.WriteInt32(0x7FFFFFFF);
        part.Seek(0);
        CTraderAssortment partial;
        partial.Load(part);
        // Unknown and repeated names are skipped, so at most the two sample armours come out,
        // whatever the count says.
        EXPECT_LE(partial.GetArmorPrototypes().size(), 2u);
    }
}

TEST_F(CTraderAssortmentTest, EquipmentSpellsFitCapacityAndMagicEnergy) {
    // The weapon recipe list holds "frost" (skill 3, fixed "d") for camp index 1.
    const struct {
        int32_t spellCapacity;
        float magicEnergy;
        bool spells;
    } cases[] = {
        {20, 1e6f, true},     // fits: about half the swords carry a frost spell
        {20, -100.0f, false}, // every spell's mana exceeds the magic energy
        {1, 1e6f, false},     // capacity 1 + 1 cannot hold skill 4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spellCapacity);
        CWeaponPrototype& sword = GetItemDatabase().Weapons().Edit()[0];
        sword.spellCapacity = c.spellCapacity;
        sword.magicEnergy = c.magicEnergy;
        CTraderSetup setup(9);
        CTraderAssortment& trade = setup.assortment;
        OfferEverything(trade);
        // The list is declared after the set-up, so its references are dropped while the managers
        // still exist.
        CItemList made;
        // One weapon is made per round with a refill before each, so earlier swords do not use up
        // the material of later ones.
        for (int i = 0; i < 30; ++i) {
            trade.RefillMaterialStock();
            trade.MakeEquipment(CTraderAssortment::EEquipment::kWeapons, 1, 1, made);
        }
        size_t withSpell = 0, swords = 0;
        for (const auto& item : made) {
            // The limits above were set on prototype 0, the sword, so other weapons are not
            // counted.
            if (item->GetPrototypeIndex() != 0) continue;
            ++swords;
            if (!item->GetSpell()) continue;
            ++withSpell;
            // Kind 6 is frost. Its skill 3 plus 1 for the 'd' makes 4, which is over the limit of
            // 1 + 1 = 2 in the last case.
            EXPECT_EQ(item->GetSpell()->GetKind(), 6u);
            EXPECT_LE(item->GetSpell()->mana, item->maxMagicEnergy);
        }
        // The checks below compare counts that depend on chance, so they need more than a handful
        // of swords to mean anything.
        ASSERT_GT(swords, 3u);
        EXPECT_EQ(withSpell > 0, c.spells);
        EXPECT_LT(withSpell, swords);
    }
}
