#pragma once

#include <cstdint>
#include <string>

#include "core/Strings.h"

struct CItemMaterial;
struct CWeaponPrototype;

// Names built from item prototypes and materials: skin parts that dress a unit, the
// figure parts that show a weapon in hand. Item model names and text keys are the
// items' own (CItem::GetModelName, CItem::GetTextKey).

// "sw", "ax", ... by weapon type 0..6; the empty text for any other type.
const char* GetWeaponTypeCode(int32_t type);
// "hl", "pl", ... by armour type 0..6; the empty text for any other type.
const char* GetArmorTypeCode(int32_t type);

// "<code>_<NN>.<short code>.<variant>"; empty without either record.
std::string FormatWeaponSkinName(const CWeaponPrototype* prototype, const CItemMaterial* material);
// The same from table positions; empty when either lies outside its table.
std::string GetWeaponSkinName(int32_t prototypeIndex, int32_t materialIndex);
std::string GetArmorSkinName(int32_t prototypeIndex, int32_t materialIndex);
// From an item id (prototype index << 16 | material number).
std::string GetArmorSkinName(uint32_t id);

// The base model of the weapon; false with an empty text outside the weapon table.
bool GetWeaponBaseModelName(int32_t prototypeIndex, std::string& name);
// The node a weapon's shots leave from: the base model name of the id's prototype.
std::string GetWeaponLaunchNodeName(uint32_t id);

// The unit figure's parts that show the weapon: the array is emptied first.
void GetWeaponModelParts(int32_t prototypeIndex, CStringArray& parts);
// The same for an item id, appended to the list.
void GetWeaponModelPartsById(uint32_t id, CStringArray& parts);
