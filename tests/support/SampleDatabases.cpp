/*
 * Fills spell and item databases with a small fixed set of records and packs database images into
 * archives. Small helpers build records with shared default values, and the fill functions then
 * adjust single fields. Each fill clears its database first and rebuilds its maps last. The full
 * archive is made from local databases, to which sample units and perks are added, while
 * FillSampleDatabasesOnce works on the process-wide ones.
 */
#include "support/SampleDatabases.h"

#include <string>

#include "game/Campaign.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "support/ResWriter.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"

namespace {

// Only the parameters differ between spells; the remaining fields get the same values in each. The
// name serves as both list name and key name until a caller changes one.
CSpellPrototype MakePrototype(std::string name, float price, float mana, float range, float area, float power,
                              uint32_t targets, uint32_t duration, int32_t targetMode) {
    CSpellPrototype prototype;
    prototype.listName = name;
    prototype.keyName = name;
    prototype.thirdText = "";
    prototype.price = price;
    prototype.school = 1;
    prototype.skillSchool = 2;
    prototype.mana = mana;
    prototype.counter = 1;
    prototype.speed = 15;
    prototype.range = range;
    prototype.area = area;
    prototype.power = power;
    prototype.targetMode = targetMode;
    prototype.targets = targets;
    prototype.duration = duration;
    prototype.value14 = 14;
    prototype.skill = 3;
    prototype.permissions = {1, 1, 1, 1, 1};
    prototype.availability = 0x1;
    prototype.lightColour = {1.0f, 0.5f, 0.25f};
    prototype.lightRange = 4;
    prototype.lightDivisor = 2;
    return prototype;
}

// Group and availability are the same for every rune made here.
CSpellRune MakeRune(std::string name, const char* code, float strength, float mana, float price,
                    int32_t skill) {
    CSpellRune rune;
    rune.name = std::move(name);
    rune.SetCode(code);
    rune.strength = strength;
    rune.mana = mana;
    rune.price = price;
    rune.skill = skill;
    rune.group = 6;
    rune.availability = 0x3;
    return rune;
}

} // namespace

void FillSampleSpells(CSpellDatabase& database) {
    database.Clear();
    auto& prototypes = database.EditPrototypes();
    // Fills all 40 places first so that a spell's position equals its kind; the named spells then
    // replace fillers in place, such as "lightning" at position 3.
    for (int kind = 0; kind < 40; ++kind)
        prototypes.push_back(MakePrototype("filler" + std::to_string(kind), 1, 1, 1, 0, 1, 1, 1, 0));
    prototypes[0] = MakePrototype("fireball", 100, 10, 12, 8, 20, 1, 30, 't');
    prototypes[3] = MakePrototype("lightning", 120, 12, 20, 0, 25, 2, 0, 'u');
    prototypes[6] = MakePrototype("frost", 90, 8, 10, 4, 15, 1, 45, 't');
    prototypes[8] = MakePrototype("poison", 80, 6, 8, 0, 5, 1, 100, 'u');
    prototypes[24] = MakePrototype("heal", 60, 5, 6, 0, 30, 1, 0, 'u');
    prototypes[28] = MakePrototype("campfire", 0, 0, 3, 2, 2, 3, 600, 0);
    // Has to follow the assignment above, which sets all five permissions to 1.
    prototypes[28].permissions = {1, 1, 0, 1, 1};
    prototypes[39] = MakePrototype("shield", 70, 9, 0, 0, 10, 1, 200, 'u');
    // Only the list name changes. The key name stays "fireball", the spelling the recipe below
    // uses, so this record has two different names.
    prototypes[0].listName = "Fire Ball";
    prototypes[0].listA = {1, 2};
    prototypes[0].textNumber = 7;

    auto& runes = database.EditRunes();
    // A rune's number follows from its place in this list, counting from 1: "a" is 1, "d" is 2 and
    // "ff" is 7. Inserting a rune in the middle renumbers those after it.
    runes = {MakeRune("Area", "a", 1.0f, 2, 5, 1),    MakeRune("Duration", "d", 0.5f, 1, 4, 1),
             MakeRune("Range", "r", 0.5f, 1, 3, 1),   MakeRune("Energy", "e", 0.25f, 3, 6, 2),
             MakeRune("Targets", "t", 1.0f, 4, 8, 2), MakeRune("Thrift", "m", -0.5f, 0, 7, 1),
             MakeRune("Friend", "ff", 0, 1, 2, 0),    MakeRune("Foe", "fe", 0, 1, 2, 0),
             MakeRune("No Human", "fh", 0, 1, 2, 0),  MakeRune("No Goblin", "fg", 0, 1, 2, 0),
             MakeRune("No Orc", "fo", 0, 1, 2, 0),    MakeRune("No Lizard", "fl", 0, 1, 2, 0),
             MakeRune("Contact", "ic", 0, 1, 2, 0),   MakeRune("Touch", "it", 0, 1, 2, 0)};

    // One recipe object is changed and added three times, so fields not set again carry over:
    // "shield" and "frost" both keep the repeated rune "e" and the trader mask 0x2, and "frost"
    // also keeps the fixed rune "d".
    CSpellRecipe recipe;
    recipe.prototype = "fireball";
    recipe.fixedRunes = {"a"};
    recipe.optionalRunes = {"d", "r"};
    recipe.repeatedRune = "e";
    recipe.traderMask = 0x2;
    database.EditRecipes(0).push_back(recipe);
    recipe.prototype = "shield";
    recipe.fixedRunes = {"d"};
    recipe.optionalRunes.clear();
    database.EditRecipes(1).push_back(recipe);
    recipe.prototype = "frost";
    database.EditRecipes(2).push_back(recipe);
    // Comes after the last edit, because the records above were changed directly through the Edit
    // accessors.
    database.RebuildMaps();
}

namespace {

// One factor serves for weight, durability and damage alike, and as the base of the protection
// factors.
CItemMaterial MakeMaterial(std::string name, std::string materialClass, std::string code, int32_t number,
                           float unitPrice, float factor) {
    CItemMaterial material;
    material.name = std::move(name);
    material.materialClass = std::move(materialClass);
    material.shortCode = std::move(code);
    material.number = number;
    material.unitPrice = unitPrice;
    material.weightFactor = factor;
    material.magicEnergyBonus = 2;
    material.spellCapacityBonus = 1;
    material.durabilityFactor = factor;
    material.damageFactor = factor;
    // Each kind gets a value of its own, so mixing up two kinds shows: steel with factor 1.5 gives
    // 1.5, 1.625, 1.75 and so on. Steps of 0.125 are exact in a float.
    for (size_t kind = 0; kind < material.protectionFactors.size(); ++kind)
        material.protectionFactors[kind] = factor + 0.125f * static_cast<float>(kind);
    material.availability = 0x1;
    return material;
}

// Sets the fields that weapons, armour, quick items, quest items and loot have in common, so any
// type passed here must have all of them. Fields particular to one type keep their defaults until
// the caller sets them.
template <class Prototype>
Prototype MakeItemPrototype(std::string name, std::string materialClass, int32_t type, float price,
                            float weight) {
    Prototype prototype;
    prototype.name = std::move(name);
    prototype.typeName = "plain";
    prototype.type = type;
    prototype.materialClass = std::move(materialClass);
    prototype.number = 3;
    prototype.variant = 1;
    prototype.price = price;
    prototype.weight = weight;
    prototype.value9 = 0.5f;
    prototype.magicEnergy = 10;
    prototype.spellCapacity = 2;
    prototype.durability = 50;
    prototype.materialAmount = 3;
    prototype.availability = 0x1;
    prototype.buildable = 1;
    return prototype;
}

CLootPrototype MakeLoot(std::string name, int32_t category, int32_t subtype, float price) {
    CLootPrototype loot = MakeItemPrototype<CLootPrototype>(std::move(name), "none", 0, price, 0.1f);
    loot.category = category;
    loot.subtype = subtype;
    // Undoes the amount of 3 that MakeItemPrototype gives to every item.
    loot.materialAmount = 0;
    return loot;
}

} // namespace

void FillSampleItems(CItemDatabase& database) {
    database.Clear();
    // The fourth argument is the material's number, kept equal to its position in the list.
    database.Materials().Edit() = {MakeMaterial("iron", "metal", "ir", 0, 2, 1.0f),
                                   MakeMaterial("oak", "wood", "ok", 1, 1, 0.5f),
                                   MakeMaterial("steel", "metal", "st", 2, 5, 1.5f)};

    auto sword = MakeItemPrototype<CWeaponPrototype>("sword", "metal", 0, 40, 3);
    sword.attackTime = 20;
    sword.skillBonuses = {2, 1, 0, 0, 0, 0, 0, 4};
    sword.attackBonus = 1.5f;
    sword.defenseBonus = 0.5f;
    sword.range = 1.5f;
    sword.damageMin = 4;
    sword.damageSpread = 6;
    sword.damage = {0, 1, 0, 0, 0, 0, 0};
    auto bow = MakeItemPrototype<CWeaponPrototype>("bow", "wood", 5, 30, 2);
    bow.range = 20;
    bow.damageMin = 3;
    bow.damageSpread = 0;
    database.Weapons().Edit() = {sword, bow};

    auto helmet = MakeItemPrototype<CArmorPrototype>("helmet", "metal", 0, 25, 2);
    // The braces fill the members by position: a number, seven values and a mask. Reordering those
    // members would change the meaning here. The seven values all differ, so a swapped pair can be
    // noticed.
    helmet.primary = {1.0f, {1, 2, 3, 4, 5, 6, 7}, 0x11};
    helmet.secondary = {0.5f, {0.5f, 0, 0, 0, 0, 0, 1}, 0x22};
    helmet.layerOrder = 2;
    helmet.skillBonuses = {0, 0, 0, 0, 0, 0, 3, 0};
    // Its secondary part is left at the defaults, unlike the helmet's.
    auto mail = MakeItemPrototype<CArmorPrototype>("chain mail", "metal", 1, 60, 8);
    mail.primary = {1.0f, {3, 3, 3, 3, 3, 3, 3}, 0};
    mail.woundsVisible = 1;
    mail.layerOrder = 1;
    database.Armor().Edit() = {helmet, mail};

    auto scroll = MakeItemPrototype<CQuickItemPrototype>("scroll", "none", 0, 15, 0.1f);
    scroll.quickType = CQuickItemPrototype::kScroll;
    scroll.quickValue = 1;
    scroll.typeName = "scroll";
    scroll.spellText = "none";
    auto wand = MakeItemPrototype<CQuickItemPrototype>("wand", "wood", 0, 50, 0.5f);
    wand.quickType = CQuickItemPrototype::kWand;
    wand.quickValue = 5;
    wand.typeName = "wand";
    // Names the spell "lightning" and the rune "ff" from FillSampleSpells, so renaming either
    // there means changing this text too.
    wand.spellText = "lightning { ff }";
    wand.skillBonuses = {0, 0, 0, 0, 0, 1, 2, 3};
    // Has the same quick type and value as the scroll. It is told apart by its name, by keeping
    // the type name "plain" and by having no spell text set here.
    auto container = MakeItemPrototype<CQuickItemPrototype>("spell container", "none", 0, 10, 0.2f);
    container.quickType = CQuickItemPrototype::kScroll;
    container.quickValue = 1;
    database.QuickItems().Edit() = {scroll, wand, container};

    auto amulet = MakeItemPrototype<CQuestItemPrototype>("amulet", "none", 0, 0, 0.1f);
    amulet.questNumber = 12;
    amulet.zones = {"crypt", "Tower"};
    database.QuestItems().Edit() = {amulet};

    // The instruction entries differ in subtype, 0 to 4, in the order weapon, armour, quick item,
    // prototype, rune. Only the ring has a price.
    database.Loot().Edit() = {MakeLoot("gold ring", CLootPrototype::kGoods, 0, 75),
                              MakeLoot("material", CLootPrototype::kMaterial, 0, 0),
                              MakeLoot("instruction weapon", CLootPrototype::kInstruction, 0, 0),
                              MakeLoot("instruction armor", CLootPrototype::kInstruction, 1, 0),
                              MakeLoot("instruction quick item", CLootPrototype::kInstruction, 2, 0),
                              MakeLoot("prototype", CLootPrototype::kInstruction, 3, 0),
                              MakeLoot("rune", CLootPrototype::kInstruction, 4, 0)};
    database.RebuildMaps();
}

// Packs the images just as they are given, without checking them, so a caller can also pass
// altered ones. The entry names match those WriteSampleDatabaseArchive uses.
std::string SampleDatabaseArchive(const std::vector<uint8_t>& spells, const std::vector<uint8_t>& items) {
    CResWriter archive;
    archive.Add("spells.sdb", std::string(spells.begin(), spells.end()));
    archive.Add("items.idb", std::string(items.begin(), items.end()));
    return archive.Bytes();
}

void WriteSampleDatabaseArchive(const std::filesystem::path& path,
                                const std::function<void(CUnitDatabase&)>& moreUnits) {
    // Local databases keep the process-wide spell and item databases out of this.
    CUnitDatabase units;
    FillSampleUnits(units);
    AddSampleCampaignHero(units);
    // The default argument is an empty function, and calling that would throw. The hook runs after
    // the sample units and the hero are in place and before the image is written, so it can build
    // on them.
    if (moreUnits) moreUnits(units);
    CPerkDatabase perks;
    FillSamplePerks(perks);
    CSpellDatabase spells;
    FillSampleSpells(spells);
    CItemDatabase items;
    FillSampleItems(items);
    const auto text = [](const std::vector<uint8_t>& image) {
        // Copying by iterators keeps zero bytes, at which a C string would end.
        return std::string(image.begin(), image.end());
    };
    CResWriter archive;
    archive.Add("units.udb", text(units.WriteImage()));
    archive.Add("perks.pdb", text(perks.WriteImage()));
    archive.Add("spells.sdb", text(spells.WriteImage()));
    archive.Add("items.idb", text(items.WriteImage()));
    archive.WriteTo(path);
}

// Ties each class id to the function that creates an object of that class.
void RegisterCampaignClasses() {
    GetClassFactoryMap().Register(CCampTrader::kClassId, &CCampTrader::Create);
    GetClassFactoryMap().Register(CPlayerRecord::kClassId, &CPlayerRecord::Create);
}

void FillSampleDatabasesOnce() {
    // A test that clears the databases in its tear-down leaves them empty for the
    // tests after it in the same process: fill them again then.
    if (GetSpellDatabase().GetPrototypes().empty()) FillSampleSpells(GetSpellDatabase());
    // Each database is checked on its own, so clearing one doesn't refill the other. Items count
    // as missing when there is no material 0, which FillSampleItems provides as "iron". A database
    // that is still filled is left as it is, including any changes made to its records.
    if (!GetItemDatabase().GetMaterial(0)) FillSampleItems(GetItemDatabase());
}
