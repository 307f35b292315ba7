/*
 * Turns what a unit wears, holds and suffers into what the client draws. Equipping or removing
 * armour records the id in m_armourIds and, for the three types with figure parts, exchanges parts
 * in the unit's model. Skins take another path: the gear is gathered, written out as appearance
 * bytes and as layer names, handed to the texture manager, and the texture already in the object's
 * set is renamed and loaded again. Wounds use the same composer with six damage levels as their
 * bytes. The mouth is copied straight into the body skin, so its texture must be loaded before a
 * frame is drawn.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "figures/Animation.h"
#include "figures/Figure.h"
#include "figures/FigureManager.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemLooks.h"
#include "objects/MapObject.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "platform/GfxDevice.h"
#include "render/Surface.h"
#include "render/Texture.h"
#include "units/UnitDatabase.h"
#include "units/UnitLookRegistry.h"

// A unit's looks on the client: armour figure parts swapped into the model, the
// composed body and head-and-weapon skins, the wound texture and the talking mouth.

namespace {

constexpr int32_t kPrototypeRecord = 50;
constexpr int32_t kArmourRecord = CArmorPrototype::kKind;
constexpr int32_t kWeaponRecord = CWeaponPrototype::kKind;
constexpr uint32_t kBodySkinSize = 256, kHeadSkinSize = 128;
constexpr uint32_t kSkinLevels = 3, kSkinFormat = 0x5551, kWoundFormat = 0x4444;

// The figure parts each of armour types 0, 1 and 2 replaces; "hr" is the hair.
const std::vector<std::string_view>& PartRow(int32_t armourType) {
    // The rows are built once and handed out by reference, so callers can hold views into them.
    // Armour types from 3 up get the empty row: they have no figure parts and show only as layers
    // of the body skin.
    static const std::vector<std::string_view> kHead{"hr", "hd"};
    static const std::vector<std::string_view> kBody{"bd", "rh1", "rh2", "rh3", "lh1", "lh2", "lh3"};
    static const std::vector<std::string_view> kLegs{"hp", "rl1", "rl2", "rl3", "ll1", "ll2", "ll3"};
    static const std::vector<std::string_view> kNone;
    switch (armourType) {
    case 0:
        return kHead;
    case 1:
        return kBody;
    case 2:
        return kLegs;
    default:
        return kNone;
    }
}

// Fills a format that takes the text first and the number second. The precision .2 pads to two
// digits without cutting longer numbers: 5 gives 05 and 123 stays 123. A result longer than 259
// characters is cut to fit the buffer.
std::string TwoDigitName(const char* format, std::string_view text, int32_t number) {
    char name[260];
    // A string_view need not end in a zero byte, so the text is copied into a string before %s
    // reads it; the temporary lives until the call returns.
    std::snprintf(name, sizeof name, format, std::string(text).c_str(), number);
    return name;
}

std::string HairName(int32_t hair) {
    return TwoDigitName("%shr.%.2d", "", hair);
}

// Hangs the armour's model number on a base part name: "bd" with number 3 gives "bd.armor03", and
// hair "hr.05" gives "hr.05.armor03". The base name stays a prefix of the armoured one, which lets
// the prefix searches below find either form.
std::string ArmourFigureName(std::string_view part, int32_t modelNumber) {
    return TwoDigitName("%s.armor%.2d", part, modelNumber);
}

// An item id packs two 16-bit halves. It is refused when it is -1 or when either half is 0xFFFF,
// so 0x0003FFFF fails although its upper half alone would look usable.
bool IsValidId(int32_t id) {
    const auto bits = static_cast<uint32_t>(id);
    return id != -1 && (bits >> 16) != 0xFFFF && (bits & 0xFFFF) != 0xFFFF;
}

// The upper half of the id selects the armour prototype: 0x00070002 asks for armour 7. Only -1 is
// caught here; callers that must also refuse a half of 0xFFFF test IsValidId first.
const CArmorPrototype* ArmourOf(int32_t id) {
    return id == -1 ? nullptr : GetItemDatabase().GetArmor(static_cast<uint32_t>(id) >> 16);
}

// The part name a row entry stands for; empty for hair of a prototype without hair.
std::string RowPartName(std::string_view entry, const CUnitPrototype* prototype) {
    if (entry != "hr") return std::string(entry);
    return prototype && prototype->hair != -1 ? HairName(prototype->hair) : std::string();
}

// Flattens the records to 12 bytes each, every value lowest byte first, so the result does not
// depend on the host's byte order or on padding in the record. A kind of 50 becomes 32 00 00 00 in
// hex, and -1 becomes four FF bytes.
std::vector<uint8_t> AppearanceBytes(const CUnitClientSpecific::CAppearance& records) {
    std::vector<uint8_t> bytes;
    for (const auto& record : records)
        for (int32_t value : {record.kind, record.id, record.type})
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
    return bytes;
}

} // namespace

// --- armour figure parts ---

int CUnitClientSpecific::OnItemEquipped(int32_t itemId) {
    CUnit* unit = Unit();
    const CArmorPrototype* armour = IsValidId(itemId) ? ArmourOf(itemId) : nullptr;
    if (!unit || !armour || armour->type < 0 || armour->type >= static_cast<int32_t>(kArmourTypes)) return 0;
    const auto type = static_cast<size_t>(armour->type);
    // Wearing the same item again is a success that touches no figures. The new id is stored
    // before the model is looked up, so it stays recorded for the skins even when the figure step
    // then answers 0.
    if (m_armourIds[type] == itemId) return 1;
    m_armourIds[type] = itemId;
    if (type >= 3) return 1;
    CModelRecord* model = nullptr;
    if (!unit->FindOwnModel(model)) return 0;
    const CUnitPrototype* prototype = unit->GetPrototype();
    for (std::string_view entry : PartRow(armour->type)) {
        const std::string name = RowPartName(entry, prototype);
        if (name.empty()) continue;
        // The search is by prefix, so this finds the plain part or an armoured form of it. It has
        // to run before LoadPart adds the new figure, or the part to remove could no longer be
        // told from its replacement.
        CFigure* existing = unit->FindPartByPrefix(name);
        const std::string armourName = ArmourFigureName(name, armour->number);
        // A part not loaded is told by the figure loader; the unit shows without it.
        if (unit->HasModelFigure(model, armourName)) {
            (void)LoadPart(armourName, model);
            // A helmet is drawn over the head.
            if (existing && entry != "hd") unit->RemoveFigure(existing);
        } else if (existing && entry == "hr") {
            // A helmet without a hair figure hides the hair.
            unit->RemoveFigure(existing);
        } else if (existing && existing->GetPartName() != name) {
            // The part shown carries another armour's figure and this armour has none for the
            // entry, so the plain part is put back. A plain part already in place has the same
            // name and is left alone.
            unit->RemoveFigure(existing);
            (void)LoadPart(name, model);
        } else if (!existing) {
            (void)LoadPart(name, model);
        }
    }
    return 1;
}

// Takes an armour type, not an item id, and brings the type's row back to plain parts. Calling it
// for an empty slot is allowed: the id stays as it is and the parts are still checked.
int CUnitClientSpecific::OnItemRemoved(int32_t armourType) {
    CUnit* unit = Unit();
    if (!unit || armourType < 0 || armourType >= static_cast<int32_t>(kArmourTypes)) return 0;
    int32_t& id = m_armourIds[static_cast<size_t>(armourType)];
    if (IsValidId(id)) id = -1;
    if (armourType >= 3) return 1;
    CModelRecord* model = nullptr;
    if (!unit->FindOwnModel(model)) return 0;
    const CUnitPrototype* prototype = unit->GetPrototype();
    for (std::string_view entry : PartRow(armourType)) {
        const std::string name = RowPartName(entry, prototype);
        if (name.empty()) continue;
        // The matches are gathered first and removed afterwards, so the unit's parts are not
        // changed during the search. A lone plain part is kept. A helmet leaves both the head and
        // its own figure, so both go and the head is loaded afresh; hair hidden by a helmet gives
        // no match and is simply loaded again.
        std::vector<CFigure*> parts;
        unit->CollectPartsByPrefix(name, parts);
        if (parts.size() == 1 && parts[0]->GetPartName() == name) continue;
        for (CFigure* part : parts) unit->RemoveFigure(part);
        (void)LoadPart(name, model); // a part not loaded is told by the figure loader
    }
    return 1;
}

// Expects a unit, which both callers have checked. It answers null when the model has no such
// figure or loading fails. A new figure takes over the unit's hidden flag and joins its animation
// system; otherwise a part swapped on a hidden unit would appear, or stand apart from the moving
// body.
CFigure* CUnitClientSpecific::LoadPart(const std::string& name, CModelRecord* model) {
    CUnit* unit = Unit();
    CFigure* figure = unit->HasModelFigure(model, name) ? unit->LoadFigure(name, model, 0) : nullptr;
    if (!figure) return nullptr;
    SetFigureHidden(figure, (unit->GetFlags() & ObjectFlag::kHidden) != 0);
    if (CAnimationSystem2* animation = unit->GetAnimationSystem()) animation->AttachFigure(figure);
    return figure;
}

// Lists the figure names a set of gear would use from the prototype and ids alone, without a live
// unit. Names are appended, so earlier contents of both lists survive, and no model is asked
// whether a figure exists. Armour types outside 0 to 2 are skipped, and a weapon id of -1 adds
// nothing.
void CUnitClientSpecific::CollectFigureNames(const CUnitPrototype& prototype,
                                             const std::vector<int32_t>& armourIds,
                                             const std::vector<int32_t>& weaponIds,
                                             std::vector<std::string>& armourNames,
                                             std::vector<std::string>& baseNames) {
    for (int32_t id : armourIds) {
        const CArmorPrototype* armour = ArmourOf(id);
        if (!armour || armour->type < 0 || armour->type > 2) continue;
        for (std::string_view entry : PartRow(armour->type)) {
            const std::string name = RowPartName(entry, &prototype);
            if (!name.empty()) armourNames.push_back(ArmourFigureName(name, armour->number));
        }
    }
    for (int32_t id : weaponIds) {
        CStringArray parts;
        if (id != -1) GetWeaponModelPartsById(static_cast<uint32_t>(id), parts);
        armourNames.insert(armourNames.end(), parts.begin(), parts.end());
    }
    for (int32_t type : {1, 2, 0})
        for (std::string_view entry : PartRow(type)) {
            const std::string name = RowPartName(entry, &prototype);
            if (!name.empty()) baseNames.push_back(name);
        }
}

// --- composed skins ---

CUnitClientSpecific::SSkinGear CUnitClientSpecific::GetSkinGear() const {
    // Without a unit the model name and prototype index keep the defaults of SSkinGear, while the
    // armour and weapon ids are still filled in.
    SSkinGear gear;
    if (const CUnit* unit = Unit()) {
        gear.model = unit->GetModelName();
        gear.prototypeIndex = unit->GetPrototypeIndex();
    }
    gear.armourIds = m_armourIds;
    gear.weaponId = CurrentWeaponId();
    return gear;
}

void CUnitClientSpecific::BuildAppearanceRecords(const SSkinGear& gear, bool bodySkin, CAppearance& out) {
    // Clearing first gives empty slots the same content each time, so equal gear yields equal
    // bytes.
    out.fill({});
    if (bodySkin) {
        out[0] = {kPrototypeRecord, gear.prototypeIndex, -1};
        // Each armour type has its own fixed slot, one past its number because slot 0 holds the
        // prototype: type 3 always lands in out[4]. Taking a piece off therefore empties one slot
        // and does not shift the others.
        for (size_t type = 0; type < kArmourTypes; ++type) {
            const int32_t id = gear.armourIds[type];
            if (id != -1 && ArmourOf(id)) out[type + 1] = {kArmourRecord, id, static_cast<int32_t>(type)};
        }
        return;
    }
    // The head skin uses two slots, the helmet first and the weapon second. The prototype is not
    // recorded here, and GetSkinLayers likewise adds no base skin for the head.
    const int32_t helmet = gear.armourIds[0];
    if (IsValidId(helmet))
        if (const CArmorPrototype* armour = ArmourOf(helmet)) out[0] = {kArmourRecord, helmet, armour->type};
    if (IsValidId(gear.weaponId))
        out[1] = {kWeaponRecord, gear.weaponId, GetWeaponTypeById(static_cast<uint32_t>(gear.weaponId))};
}

void CUnitClientSpecific::BuildAppearanceRecords(bool bodySkin, CAppearance& out) const {
    BuildAppearanceRecords(GetSkinGear(), bodySkin, out);
}

// Returns the file names in the order in which the composer receives them. The head skin has up to
// two, helmet then weapon, and can be empty; the body skin starts with the prototype's skin, so it
// has at least one.
std::vector<std::string> CUnitClientSpecific::GetSkinLayers(const SSkinGear& gear, bool bodySkin) {
    std::vector<std::string> layers;
    const std::string& model = gear.model;
    const auto armourLayer = [&](size_t type) {
        const auto id = static_cast<uint32_t>(gear.armourIds[type]);
        return model + GetArmorSkinName(id) + ".mmp";
    };
    const auto worn = [&](size_t type) {
        return gear.armourIds[type] != -1 && ArmourOf(gear.armourIds[type]);
    };
    if (!bodySkin) {
        if (IsValidId(gear.armourIds[0]) && ArmourOf(gear.armourIds[0])) layers.push_back(armourLayer(0));
        if (IsValidId(gear.weaponId)) {
            const auto bits = static_cast<uint32_t>(gear.weaponId);
            layers.push_back(
                model +
                GetWeaponSkinName(static_cast<int32_t>(bits >> 16), static_cast<int32_t>(bits & 0xFFFF)) +
                ".mmp");
        }
        return layers;
    }
    const CUnitPrototype* prototype = GetUnitDatabase().GetPrototype(gear.prototypeIndex);
    // The base skin comes first, with its number padded to two digits. An unknown prototype falls
    // back to skin 0, so the name then ends in skin_00.mmp.
    layers.push_back(TwoDigitName("%sskin_%.2d.mmp", model, prototype ? prototype->skin : 0));
    for (size_t type = 3; type < kArmourTypes; ++type)
        if (worn(type)) layers.push_back(armourLayer(type));
    // Armour of types 1 and 2 comes after the other layers, the one with the lower layerOrder
    // first. With body 2 and legs 1 the list runs legs, body; on a tie the body goes before the
    // legs. Both prototypes are known to exist here because worn has looked them up.
    if (worn(1) && worn(2)) {
        const bool legsFirst =
            ArmourOf(gear.armourIds[2])->layerOrder < ArmourOf(gear.armourIds[1])->layerOrder;
        layers.push_back(armourLayer(legsFirst ? 2 : 1));
        layers.push_back(armourLayer(legsFirst ? 1 : 2));
    } else if (worn(1) || worn(2)) {
        layers.push_back(armourLayer(worn(1) ? 1 : 2));
    }
    return layers;
}

std::vector<std::string> CUnitClientSpecific::GetSkinLayers(bool bodySkin) const {
    if (!Unit()) return {};
    return GetSkinLayers(GetSkinGear(), bodySkin);
}

// Bytes and layer names are both made from the one gear passed in, so the description always
// matches the layers. Needing no live unit, this form serves both the unit's own skins and those
// composed from a look record.
int CUnitClientSpecific::ComposeSkin(CTextureManager& textures, const SSkinGear& gear, bool bodySkin,
                                     std::string_view textureName, std::string_view cacheName,
                                     std::string& name) {
    CAppearance records;
    BuildAppearanceRecords(gear, bodySkin, records);
    CLayerDescription description;
    description.bytes = AppearanceBytes(records);
    description.layerNames = GetSkinLayers(gear, bodySkin);
    description.size = bodySkin ? kBodySkinSize : kHeadSkinSize;
    return textures.ComposeLayers(name, description, textureName, cacheName, kSkinLevels, 0, kSkinFormat);
}

int CUnitClientSpecific::ComposeSkin(bool bodySkin, std::string& name) {
    const CUnit* unit = Unit();
    CTextureManager* textures = Services()->GetTextures();
    if (!unit || !textures) return 0;
    const char suffix = bodySkin ? 'p' : 's';
    char textureName[32], cacheName[32];
    // The texture is named after this unit and the cache entry after its prototype, with p for the
    // body and s for the head skin. Key 17 of prototype 5 gives mo17p and prot5p.
    std::snprintf(textureName, sizeof textureName, "mo%d%c", unit->GetKey(), suffix);
    std::snprintf(cacheName, sizeof cacheName, "prot%d%c", unit->GetPrototypeIndex(), suffix);
    return ComposeSkin(*textures, GetSkinGear(), bodySkin, textureName, cacheName, name);
}

void CUnitClientSpecific::ComposeLookSkins(CTextureManager& textures, const CUnitLookRecord& look) {
    const CUnitPrototype* prototype = GetUnitDatabase().GetPrototype(look.prototype);
    // A look without a known prototype or without any armour ids is passed over, and no texture is
    // composed for it.
    if (!prototype || look.armourIds.empty()) return;
    SSkinGear gear;
    gear.model = prototype->modelName;
    gear.prototypeIndex = look.prototype;
    // The shorter of the two lengths is copied: surplus ids in the record are ignored and missing
    // ones keep the gear's defaults. A weapon slot beyond the list likewise leaves the default
    // weapon.
    std::copy_n(look.armourIds.begin(), std::min(look.armourIds.size(), gear.armourIds.size()),
                gear.armourIds.begin());
    if (look.weaponSlot < look.weaponIds.size()) gear.weaponId = look.weaponIds[look.weaponSlot];
    const std::string stem =
        look.ownerKey != -1 ? "mo" + std::to_string(look.ownerKey) : "prot" + std::to_string(look.prototype);
    std::string made;
    for (const bool bodySkin : {true, false}) {
        const std::string name = stem + (bodySkin ? 'p' : 's');
        ComposeSkin(textures, gear, bodySkin, name, name, made);
    }
}

void CUnitClientSpecific::RefreshSkinTexture(bool bodySkin) {
    auto* part = m_owner ? dynamic_cast<CObject3DClientSpecific*>(m_owner->GetSpecificPart()) : nullptr;
    // Texture set 0 holds the body skin and set 1 the head-and-weapon skin; ComposeLookSkins and
    // the mouth code rely on no other order than this one for the live object.
    const auto* set = part ? part->GetTextureSetAt(bodySkin ? 0 : 1) : nullptr;
    CTexture* texture = set ? set->texture.Get() : nullptr;
    CTextureManager* textures = Services()->GetTextures();
    if (!texture || !textures) return;
    std::string name;
    const int composed = ComposeSkin(bodySkin, name);
    // Reloading is skipped only when nothing was composed and the name is unchanged. A nonzero
    // result reloads even under the same name, because the pixels behind that name may be new.
    if (name.empty() || (!composed && texture->GetTextureName() == name)) return;
    // The texture object itself is kept and only renamed, so its holders need not be told. The
    // loaded flag has to be cleared before LoadTexture, since the object still counts as loaded
    // from its former name.
    texture->SetName(name);
    texture->SetFlags(texture->GetFlags() & ~CTexture::kFlagLoaded);
    (void)textures->LoadTexture(texture); // a texture not found is told by LoadTexture and drawn blank
}

int CUnitClientSpecific::OnEquipmentChanged() {
    if (!IsHuman()) return 1;
    RefreshSkinTexture(true);
    RefreshSkinTexture(false);
    return 1;
}

int CUnitClientSpecific::OnWeaponChanged() {
    // The weapon is a layer of the head skin only, so the body skin need not be composed again.
    if (IsHuman()) RefreshSkinTexture(false);
    return 1;
}

// --- wounds ---

bool CUnitClientSpecific::GetWoundLevels(std::array<int32_t, 6>& levels) const {
    levels.fill(0);
    const CUnit* unit = Unit();
    if (!unit) return false;
    const CPackedUnitStats& stats = unit->GetPackedStats();
    bool any = false;
    for (size_t k = 0; k < levels.size(); ++k) {
        // Each location's record keeps its current points at byte 24, signed, and its maximum at
        // byte 26, unsigned. A location with state 0 or no maximum stays at level 0, which also
        // keeps the division from meeting zero.
        const size_t at = CPackedUnitStats::kLocations + CPackedUnitStats::kLocationSize * k;
        const uint16_t maximum = stats.GetUInt16(at + 26);
        if (stats.GetLocationState(k) == 0 || maximum == 0) continue;
        const float ratio = static_cast<float>(stats.GetInt16(at + 24)) / maximum;
        int32_t level = 0;
        // Full health is tested first because with a maximum of 1 the next test would also match
        // and give level 3. With a maximum of 40, 30 points or more give 0, 29 give 1, 13 give 2,
        // and a single point or less gives 3.
        if (ratio == 1.0f)
            level = 0;
        else if (ratio <= 1.0f / maximum)
            level = 3;
        else if (ratio <= 0.33f)
            level = 2;
        else if (ratio < 0.75f)
            level = 1;
        levels[k] = level;
        any = any || level > 0;
    }
    if (IsHuman()) {
        const auto hides = [this](size_t type) {
            const CArmorPrototype* armour = ArmourOf(m_armourIds[type]);
            return armour && armour->woundsVisible == 0;
        };
        // Armour whose prototype does not let wounds show clears the locations it covers: legs 4
        // and 5, body with both arms 1 to 3, helmet 0. An empty slot has no prototype and hides
        // nothing.
        if (hides(2)) levels[4] = levels[5] = 0;
        if (hides(1)) levels[1] = levels[2] = levels[3] = 0;
        if (hides(0)) levels[0] = 0;
    } else {
        // Other models have one wound picture for each pair of limbs, so both sides take the worse
        // level: 1 and 3 become 3 and 3.
        levels[4] = levels[5] = std::max(levels[4], levels[5]);
        levels[2] = levels[3] = std::max(levels[2], levels[3]);
    }
    // The answer was settled before armour cleared any levels, so it can be true while all six are
    // zero.
    return any;
}

std::vector<std::string> CUnitClientSpecific::GetWoundLayers(const std::array<int32_t, 6>& levels) const {
    static constexpr const char* kHumanNames[] = {"hd", "bd", "lh", "rh", "ll", "rl"};
    static constexpr const char* kOtherNames[] = {"hd", "bd", "h", "h", "l", "l"};
    std::vector<std::string> layers;
    const CUnit* unit = Unit();
    if (!unit) return layers;
    // Both name tables follow the order of the levels. A human left arm at level 2 gives the model
    // name followed by lhw2.mmp; for other models both limbs of a pair give the same name, which
    // is then listed twice.
    const auto& names = IsHuman() ? kHumanNames : kOtherNames;
    for (size_t k = 0; k < levels.size(); ++k) {
        if (levels[k] <= 0) continue;
        char name[260];
        std::snprintf(name, sizeof name, "%s%sw%d.mmp", unit->GetModelName().c_str(), names[k], levels[k]);
        layers.emplace_back(name);
    }
    return layers;
}

bool CUnitClientSpecific::ComposeWoundTexture(std::string& name) {
    const CUnit* unit = Unit();
    std::array<int32_t, 6> levels{};
    if (!unit || !GetWoundLevels(levels)) return false;
    CTextureManager* textures = Services()->GetTextures();
    if (!textures) return false;
    CLayerDescription description;
    // The six levels serve as the description's bytes, so the same wounds always describe the same
    // texture.
    for (int32_t level : levels) description.bytes.push_back(static_cast<uint8_t>(level));
    description.layerNames = GetWoundLayers(levels);
    description.size = IsHuman() ? 128 : 64;
    char textureName[32];
    std::snprintf(textureName, sizeof textureName, "mo%dw", unit->GetKey());
    return textures->ComposeLayers(name, description, textureName, textureName, kSkinLevels, 0,
                                   kWoundFormat) != 0;
}

int CUnitClientSpecific::UpdateWounds() {
    std::string name;
    const bool made = ComposeWoundTexture(name);
    // The stored name is emptied when no texture was made, and the object's wound texture is
    // released too, so a healed unit does not keep its old wounds.
    m_woundTexture = made ? name : std::string();
    if (auto* looks =
            m_owner ? dynamic_cast<CObject3DClientSpecific*>(m_owner->GetSpecificPart()) : nullptr) {
        if (made)
            (void)looks->CreateWoundsTexture(name); // without its texture (told by the loader) no wounds show
        else
            looks->ReleaseWoundsTexture();
    }
    return 1;
}

// --- the talking mouth ---

bool CUnitClientSpecific::LoadMouthTexture() {
    // A texture already held is taken as ready. After a failure nothing is held, so the next call
    // tries the whole load again.
    if (m_mouthTexture.Get()) return true;
    const CUnit* unit = Unit();
    const CUnitPrototype* prototype = unit ? unit->GetPrototype() : nullptr;
    CTextureManager* textures = Services()->GetTextures();
    if (!prototype || !textures) return false;
    const std::string name = IsHuman() ? TwoDigitName("%smouth_%.2d", unit->GetModelName(), prototype->skin)
                                       : unit->GetModelName() + "mouth";
    CTexture* texture = textures->GetTexture(kMouthTextureKind, name);
    m_mouthTexture.Assign(texture);
    if (texture) (void)textures->LoadTexture(texture); // checked through IsLoaded below
    if (!texture || !texture->IsLoaded()) {
        ReleaseMouthTexture();
        return false;
    }
    return true;
}

void CUnitClientSpecific::ReleaseMouthTexture() {
    m_mouthTexture.Reset();
    m_talking = false;
}

void CUnitClientSpecific::NotifyLeaving() {
    // A person taken away in the middle of a conversation falls silent: its voice stops,
    // the server's copy no longer counts as speaking and the skin keeps a closed mouth.
    StopSpeech();
    // The closed mouth must be drawn while the mouth texture is still held, since DrawMouthFrame
    // does nothing without it. Forcing it redraws even when the recorded frame is already the
    // closed one.
    if (m_mouthTexture) DrawMouthClosed(true);
    ReleaseMouthTexture();
}

void CUnitClientSpecific::DrawMouthOpen(bool force) {
    if (force || m_mouthFrame != 1) DrawMouthFrame(true);
}

void CUnitClientSpecific::DrawMouthClosed(bool force) {
    if (force || m_mouthFrame != 0) DrawMouthFrame(false);
}

// Does nothing until the model record, the skin, the mouth and both surfaces exist. The recorded
// frame then stays as it was, so a later unforced call tries again.
void CUnitClientSpecific::DrawMouthFrame(bool open) {
    const CUnitModelRecord* model = GetModelRecord();
    auto* part = m_owner ? dynamic_cast<CObject3DClientSpecific*>(m_owner->GetSpecificPart()) : nullptr;
    const auto* set = part ? part->GetTextureSetAt(0) : nullptr;
    CTexture* skin = set ? set->texture.Get() : nullptr;
    CTexture* mouth = m_mouthTexture.Get();
    if (!model || !skin || !mouth || !skin->GetSurface() || !mouth->GetSurface()) return;
    // The mouth rectangle is given for a skin 256 wide, and s scales it to the real one: a skin
    // 128 wide gives 0.5.
    const float s = static_cast<float>(skin->GetWidth()) / 256.0f;
    const auto [x, y, w, h] = model->mouthRect;
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The texture holds two frames, the open one above the closed one. At s = 1, a mouth texture
    // 64 high and a rectangle 32 high give t = 0: open takes rows 0 to 32, closed rows 32 to 64.
    const float t = (static_cast<float>(mouth->GetHeight()) / s - 2 * fh) / s;
    const auto trunc = [](float value) { return static_cast<int32_t>(value); };
    const float top = open ? t : t + fh;
    const platform::SRect source{0, trunc(top * s), trunc(fw * s), trunc((top + fh) * s)};
    // The rectangle's y counts from the bottom while surface rows count from the top, hence the
    // flip: y 100 and height 32 start at row 124 of a 256 skin.
    BlitToMipChain(skin->GetSurface(), trunc(fx * s), trunc((256 - fy - fh) * s), mouth->GetSurface(),
                   source);
    ++m_mouthCopies;
    m_mouthFrame = open ? 1 : 0;
}

// Copies the rectangle unscaled at every mip level, until either chain ends. The first failing Blt
// stops the walk and its code is returned, leaving smaller levels untouched; 0 means that no copy
// failed.
int32_t CUnitClientSpecific::BlitToMipChain(CDXDirectDrawSurface* destination, int32_t x, int32_t y,
                                            CDXDirectDrawSurface* source, const platform::SRect& rectangle) {
    CRefCountedPtr<CDXDirectDrawSurface> to(destination), from(source);
    platform::SRect rect = rectangle;
    while (to && from) {
        const platform::SRect target{x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
        if (const uint32_t result = to->Blt(&target, from.Get(), &rect, platform::kBltWait))
            return static_cast<int32_t>(result);
        // Each level is half the size of the one before, so edges and position are halved
        // together. A source of 0, 32, 20, 64 going to 40, 124 becomes 0, 16, 10, 32 going to 20,
        // 62.
        rect = {rect.left / 2, rect.top / 2, rect.right / 2, rect.bottom / 2};
        x /= 2;
        y /= 2;
        to = to->GetNextMipLevel();
        from = from->GetNextMipLevel();
    }
    return 0;
}
