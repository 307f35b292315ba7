/*
 * Fills the process-wide spell, item and unit databases before a test and empties them after it,
 * and turns items and parties into text. Tests that need known heroes and items derive from the
 * fixture. DescribeParty builds on DescribeItem, so two parties can be compared as strings and a
 * failed check shows both in readable form.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "game/Party.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "support/SampleDatabases.h"
#include "units/UnitDatabase.h"

// The sample items and spells databases and a small units database: "Human Hero"
// (helmet and chain mail, a sword, a second weapon "None", the heal spell) with a
// starting kit, "Bare" with no equipment and no kit, "Odd" whose names make nothing.
class CGameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        CUnitDatabase& units = GetUnitDatabase();
        CUnitModelRecord model;
        model.name = "human_model";
        units.AddModel(model);
        CUnitPrototype hero;
        hero.name = "Human Hero";
        // Index of the model added just above, the first in the table.
        hero.modelIndex = 0;
        hero.morph = {0.5f, 0.25f, 0.75f};
        hero.armour = {"helmet.iron", "chain mail.iron"};
        hero.firstWeapon = "sword.steel";
        hero.secondWeapon = "None";
        hero.spells = {"heal"};
        units.AddPrototype(hero);
        CUnitPrototype bare;
        bare.name = "Bare";
        bare.modelIndex = 7; // outside the model table
        units.AddPrototype(bare);
        CUnitPrototype odd;
        odd.name = "Odd";
        odd.armour = {"cloak.silk"};
        odd.firstWeapon = "NONE";
        odd.secondWeapon = "axe.iron";
        odd.spells = {"nosuchspell"};
        units.AddPrototype(odd);
        CHeroTemplate kit;
        // The same name as the prototype's, which ties this starting kit to "Human Hero". "Bare"
        // and "Odd" have no template of their name.
        kit.name = "Human Hero";
        kit.experience = 10.0f;
        kit.attributes = {40.0f, 45.0f, 25.0f};
        kit.kitSpells = {"fireball"};
        kit.kitQuickItems = {"scroll"};
        kit.kitWeapons = {"bow.oak"};
        kit.kitMoney = 150;
        units.AddHeroTemplate(kit);
    }
    void TearDown() override {
        // The databases outlive the test, and SetUp only adds to them, so without clearing the
        // records would pile up from one test to the next.
        GetUnitDatabase().Clear();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }
};

// Everything a party holds, as text, for comparing two parties.
inline std::string DescribeItem(const CItem* item) {
    // An empty slot becomes "-" and so still counts in a list. An item of kind 2, id 5, count 3,
    // weight 1.5 and spell id 7 reads "2:5x3w1.500000+7".
    if (!item) return "-";
    std::string text = std::to_string(item->GetKind()) + ":" + std::to_string(item->GetId()) + "x" +
                       std::to_string(item->count) + "w" + std::to_string(item->weight);
    if (item->GetSpell()) text += "+" + std::to_string(item->GetSpell()->GetId());
    return text;
}

inline std::string DescribeParty(const CParty& party) {
    std::string text =
        party.zoneName + "/" + std::to_string(party.entrance) + "/$" + std::to_string(party.money);
    // Sorted by name, so that two parties with the same variables read the same whatever order
    // ForEach visits them in.
    std::map<std::string, float> variables;
    party.variables.ForEach(
        [&variables](std::string_view name, float value) { variables[std::string(name)] = value; });
    for (const auto& [name, value] : variables) text += " " + name + "=" + std::to_string(value);
    text += " |";
    for (const auto& item : party.GetItems()) text += " " + DescribeItem(item.Get());
    for (size_t i = 0; i < party.GetHeroCount(); ++i) {
        const CHeroRecord& hero = party.GetHero(i);
        // Of the body values only element 2 goes into the text, and of the stats only the
        // experience; differences in the others need checks of their own.
        text += " | " + hero.heroName + "," + hero.unitName + "," + hero.prototypeName + "," +
                hero.modelName + "," + hero.basePrototypeName + "," + std::to_string(hero.key) + "," +
                std::to_string(hero.unitState) + "," + std::to_string(hero.currentWeapon) + "," +
                std::to_string(hero.bodyValues[2]);
        text += "," + std::to_string(hero.stats.experience);
        // Each list gets its own brackets, even when empty, so an item that moves from one list to
        // another changes the text.
        for (const auto& list : hero.lists) {
            text += " [";
            for (const auto& item : list) text += DescribeItem(item.Get()) + " ";
            text += "]";
        }
    }
    return text;
}
