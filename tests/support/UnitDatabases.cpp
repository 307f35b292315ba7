#include "support/UnitDatabases.h"

#include <string>
#include <utility>

#include "units/UnitDatabase.h"

namespace {

CUnitLocationEntry Location(const char* kind, float maxFactor, float weight) {
    CUnitLocationEntry entry;
    entry.kindName = kind;
    entry.maxFactor = maxFactor;
    entry.weight = weight;
    return entry;
}

CUnitModelRecord Model(const char* name, int32_t unitKind, int32_t movementClass) {
    CUnitModelRecord model;
    model.name = name;
    model.figureName = name;
    model.unitKind = unitKind;
    model.lifeRegeneration = 0.01f;
    model.manaRegeneration = 0.02f;
    model.movementClass = movementClass;
    model.viewAngle = 120.0f;
    model.gaitFactors = {1.0f, 1.5f, 0.5f, 0.25f};
    model.animationSpeeds = {1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f};
    model.naturalDamage = {0, 1, 0, 0, 0, 0, 0};
    model.resistanceWeights = {1, 1, 1, 0.5f, 0.5f, 0.5f, 1};
    model.rootHeight = 0.9f;
    return model;
}

CUnitPrototype Prototype(const char* name, const char* model, int32_t level, float height) {
    CUnitPrototype prototype;
    prototype.name = name;
    prototype.modelName = model;
    prototype.level = level;
    prototype.height = height;
    prototype.hitPoints = 30.0f * static_cast<float>(level);
    prototype.mana = 10.0f;
    prototype.baseSpeed = 4.0f;
    prototype.naturalAttack = 5.0f;
    prototype.naturalDefence = 3.0f;
    prototype.perception = {10, 10, 10, 10, 10, 10};
    prototype.conspicuousness = {5, 5, 5, 5, 5, 5};
    return prototype;
}

CPerkRecord Perk(std::string name, std::string prerequisite, int32_t exclusion, uint32_t value) {
    CPerkRecord perk;
    perk.firstText = "perk";
    perk.name = std::move(name);
    perk.prerequisite = std::move(prerequisite);
    perk.exclusionGroup = exclusion;
    perk.requiredSkill = "none";
    perk.costLevel = 1;
    perk.value = value;
    return perk;
}

} // namespace

void FillSampleUnits(CUnitDatabase& database) {
    database.Clear();
    CHitLocationKind head;
    head.name = "head";
    head.locationType = 1;
    head.lethalKinds = 0x3;
    database.AddHitLocationKind(head);
    CHitLocationKind limb;
    limb.name = "limb";
    limb.locationType = 2;
    database.AddHitLocationKind(limb);

    CUnitModelRecord hero = Model("hero", 50, 3);
    hero.locations = {Location("head", 0.3f, 1.0f), Location("limb", 1.0f, 3.0f),
                      Location("limb", 0.5f, 1.0f), Location("limb", 0.5f, 1.0f),
                      Location("limb", 0.6f, 1.5f), Location("limb", 0.6f, 1.5f)};
    hero.voiceFolder = "hero";
    hero.soundNames = {"step", "Step_grass"};
    database.AddModel(hero);
    CUnitModelRecord wolf = Model("wolf", 51, 3);
    wolf.locations = {Location("head", 0.4f, 1.0f), Location("limb", 0.0f, 0.0f),
                      Location("limb", 0.5f, 1.0f), Location("limb", 0.5f, 1.0f),
                      Location("limb", 0.5f, 1.0f), Location("limb", 0.5f, 1.0f)};
    wolf.soundNames = {"wolf"};
    database.AddModel(wolf);
    // The guards' own figure and skins, a human as the hero is.
    CUnitModelRecord guardModel = hero;
    guardModel.name = guardModel.figureName = "guard";
    // Where a talking guard's mouth frames go on his skin: under the eyes of his face.
    guardModel.mouthRect = {22, 24, 20, 12};
    database.AddModel(guardModel);

    CUnitPrototype heroPrototype = Prototype("Hero", "hero", 5, 0.4f);
    heroPrototype.armour = {"helmet.iron"};
    heroPrototype.firstWeapon = "sword.steel";
    heroPrototype.spells = {"heal"};
    database.AddPrototype(heroPrototype);
    CUnitPrototype guard = Prototype("Guard", "guard", 3, 0.4f);
    guard.loot = {"gold ring"};
    guard.firstMoney = {50.0f, 0, 5.0f, 20.0f};
    database.AddPrototype(guard);
    database.AddPrototype(Prototype("Wolf", "wolf", 2, 1.6f));

    CHeroTemplate kit;
    kit.name = "Hero";
    kit.experience = 100.0f;
    kit.attributes = {40.0f, 45.0f, 30.0f};
    kit.utilitySkills = {1, 2, 3};
    kit.skills = {4, 3, 2, 1, 0, 0, 0, 0};
    kit.perks = {"Power 1"};
    kit.kitSpells = {"fireball"};
    kit.kitQuickItems = {"scroll"};
    kit.kitWeapons = {"bow.oak"};
    kit.kitMoney = 150;
    kit.listedFlag = 1;
    database.AddHeroTemplate(kit);
    database.ResolveIndices();
}

void AddSampleCampaignHero(CUnitDatabase& database) {
    const CUnitPrototype* hero = database.FindPrototype("Hero");
    if (!hero) return;
    CUnitPrototype campaignHero = *hero;
    campaignHero.name = "Human Hero";
    // The campaign starts at dawn, which the sample's light tables draw as day: the hero
    // sees as far at dawn as by day, not a tenth of it.
    campaignHero.perception[1] = 100;
    database.AddPrototype(std::move(campaignHero));
    // Its starting kit, unlisted so the network character screen offers "Hero" alone.
    if (const CHeroTemplate* kit = database.FindHeroTemplate("Hero")) {
        CHeroTemplate campaignKit = *kit;
        campaignKit.name = "Human Hero";
        campaignKit.listedFlag = 0;
        database.AddHeroTemplate(std::move(campaignKit));
    }
    database.ResolveIndices();
}

namespace {

// A template of the unit type's name with the experience given. Its attributes are the ones
// a unit of the type has without it: strength and dexterity a third of its life and mana.
void AddTemplateOfType(CUnitDatabase& database, const char* type, float experience) {
    const CUnitPrototype& made = *database.FindPrototype(type);
    CHeroTemplate added;
    added.name = type;
    added.experience = experience;
    added.attributes = {made.hitPoints / 3.0f, made.mana / 3.0f, 25.0f};
    database.AddHeroTemplate(std::move(added));
}

} // namespace

void AddSampleBandit(CUnitDatabase& database) {
    // A guard's figure in a skin of his own.
    CUnitPrototype bandit = Prototype("Bandit", "guard", 1, 0.4f);
    bandit.skin = 1;
    bandit.naturalAttack = 2.0f;
    bandit.naturalDefence = 1.0f;
    // He dozes on the shore: he notices the party only a few steps away, so the fight begins
    // when the player sends the hero at him (a hero attacks on his own only that close too).
    bandit.perception = {1, 1, 1, 1, 1, 1};
    // He always carries a ring and a few coins, which the party finds on him.
    bandit.loot = {"gold ring"};
    bandit.firstMoney = {100.0f, 0, 5.0f, 10.0f};
    database.AddPrototype(std::move(bandit));
    // The template of his name holds what defeating him is worth.
    AddTemplateOfType(database, "Bandit", kSampleBanditExperience);
    database.ResolveIndices();
}

void AddSamplePeople(CUnitDatabase& database) {
    const CUnitPrototype* found = database.FindPrototype("Guard");
    if (!found) return;
    const CUnitPrototype guard = *found;
    for (const char* type : {"Fisher", "Captain", "Elder"}) {
        CUnitPrototype person = guard;
        person.name = type;
        person.loot.clear();
        person.firstMoney = {};
        database.AddPrototype(std::move(person));
        // A person (a unit whose key comes from his name) has the hit points of his
        // experience and strength, as a hero has: without a template of his own he would
        // have none to speak of. The template holds the hero's start experience.
        AddTemplateOfType(database, type, kSamplePersonExperience);
    }
    database.ResolveIndices();
}

void AddSampleSatchel(CUnitDatabase& database) {
    CUnitModelRecord bag = Model("satchel", 51, 3);
    // One location, which a blow that fells it takes.
    bag.locations[1] = Location("head", 1.0f, 1.0f);
    bag.lifeRegeneration = bag.manaRegeneration = 0;
    bag.rootHeight = 0;
    database.AddModel(std::move(bag));
    CUnitPrototype satchel = Prototype("Satchel", "satchel", 1, 0.3f);
    satchel.hitPoints = 1;
    satchel.mana = 0;
    satchel.baseSpeed = 0;
    satchel.naturalAttack = satchel.naturalDefence = 0;
    satchel.loot = {"helmet.iron"};
    database.AddPrototype(std::move(satchel));
    database.ResolveIndices();
}

void FillSamplePerks(CPerkDatabase& database) {
    database.Clear();
    auto skill = [](const char* name, const char* attribute) {
        CSkillRecord record;
        record.firstText = name;
        record.name = name;
        record.attributes = {attribute};
        return record;
    };
    database.EditSkills() = {skill("melee", "strength"), skill("archery", "dexterity"),
                             skill("elemental", "intelligence")};
    auto& perks = database.EditPerks();
    perks.clear();
    const struct {
        const char* name;
        int32_t exclusion;
    } groups[] = {{"Power", 2}, {"Aim", 1}, {"Focus", 1}};
    for (const auto& group : groups) {
        std::string previous = "none";
        for (int level = 1; level <= CPerkDatabase::kLevelsPerGroup; ++level) {
            std::string name = std::string(group.name) + " " + std::to_string(level);
            perks.push_back(Perk(name, previous, group.exclusion, static_cast<uint32_t>(10 * level)));
            previous = name;
        }
    }
    perks[3].requiredSkill = "archery";
    perks[3].requiredSkillIndex = 1;
    perks[3].requiredSkillLevel = 2;
}
