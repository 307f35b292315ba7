#pragma once

class CPerkDatabase;
class CUnitDatabase;

// Small real units and perks databases, filled record by record and written with
// the databases' own field routines; shared by the tests and the sample data set.
//
// Units: location kinds "head" (type 1, lethal to kinds 0 and 1) and "limb" (type 2);
// models "hero" (human, kind 50: head, body and arms; sounds "step", "Step_grass"),
// "wolf" (monster, kind 51: its second location has factor 0, so no body) and "guard"
// (the hero's values with the guards' figure and a mouth rectangle); prototypes "Hero"
// (level 5, height 0.4), "Guard" (human, level 3, the guard model) and "Wolf" (monster,
// level 2, height 1.6); the hero template "Hero".
// The name maps and indices are resolved.
void FillSampleUnits(CUnitDatabase& database);

// Adds "Human Hero", the unit type of a new campaign's first hero, as a copy of
// "Hero" (so the starting hero has the hero model), with a copy of the hero template
// "Hero" as its starting kit; the indices are resolved again.
void AddSampleCampaignHero(CUnitDatabase& database);

// Adds "Bandit", a weak human foe of level 1 (the guard model in its second skin,
// "guardskin_01") whose senses reach only a few steps, that carries a gold ring and a
// little money for whoever defeats it, and whose template makes the kill worth
// kSampleBanditExperience; the indices are resolved again.
inline constexpr float kSampleBanditExperience = 60.0f;
void AddSampleBandit(CUnitDatabase& database);
// Adds the sample's people, "Fisher", "Captain" and "Elder", on the guard's model and
// values, with nothing to loot, and a template of each one's name that gives him
// kSamplePersonExperience, from which (with his strength) a person's hit points come; the
// indices are resolved again.
inline constexpr float kSamplePersonExperience = 100.0f;
void AddSamplePeople(CUnitDatabase& database);
// Adds "Satchel", a unit of one hit point on a model of its own (a zone fells it, so that
// it lies on the ground) that holds an iron helmet for whoever searches it; the indices are
// resolved again.
void AddSampleSatchel(CUnitDatabase& database);

// Perks: skills "melee" (strength), "archery" (dexterity), "elemental"
// (intelligence); perk groups "Power" (levels "Power 1".."Power 3", each level
// requiring the one before), "Aim" and "Focus" ("Aim" and "Focus" share
// exclusion group 1, "Power" is in group 2).
void FillSamplePerks(CPerkDatabase& database);
