/*
 * Keeps a camp trader's two stocks, items and spells, and the assortments that goods are made
 * from. The camp's id picks the database records that enter the assortments; a restock then clears
 * a stock, has its assortment make new goods into a temporary list and moves that list into the
 * stock. Assortments therefore have to be filled or loaded before a restock can draw on their
 * records. Saving packs both stocks and both assortments into one blob.
 */
#include "game/CampTrader.h"

#include <new>

#include "core/ChunkArchive.h"
#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"

CCampTrader::CCampTrader() : itemAssortment(&itemStock), spellAssortment(&spellStock) {
    itemStock.Create();
    spellStock.Create();
}

CRefObject* CCampTrader::Create() {
    // Null when the allocation fails, since nothrow new does not throw.
    return new (std::nothrow) CCampTrader;
}

void CCampTrader::Serialize(CChunkArchive& archive) {
    archive.Serialize(1, id);
    archive.Serialize(2, itemTrade);
    archive.Serialize(3, spellConstruction);
    archive.Serialize(4, priceFactors);
    CMemoryStream blob;
    if (!archive.IsReading()) {
        // The version goes in before the first write, as the parts are written to the blob under
        // it.
        blob.SetVersion(archive.GetVersion());
        itemStock.Write(blob, false);
        spellStock.Write(blob, false);
        itemAssortment.Save(blob);
        spellAssortment.Save(blob);
        archive.SerializeMemoryStream(5, blob);
    } else {
        archive.SerializeMemoryStream(5, blob);
        blob.SetVersion(archive.GetVersion());
        // Rewinds so that the reads start at the item stock; they must follow the order of the
        // writes above, because the parts lie back to back. If either stock fails to read, the
        // rest of the blob is skipped.
        blob.Seek(0);
        // An empty blob (no chunk 5) leaves empty stocks and assortments.
        if (blob.GetSize() > 0 && itemStock.Read(blob, false) && spellStock.Read(blob, false)) {
            itemAssortment.Load(blob);
            spellAssortment.Load(blob);
        }
    }
    archive.Serialize(6, restock);
}

void CCampTrader::SetHeroStatRanges(const CStatBlock& minima, const CStatBlock& maxima) {
    itemAssortment.SetSkillBlocks(minima, maxima);
    spellAssortment.SetSkillBlocks(minima, maxima);
}

// Ids start at 1 and wrap after 32: id 1 gives bit 0, id 32 gives bit 31 and id 33 shares bit 0
// with id 1. The unsigned cast keeps the shift in 0..31 even for id 0, which gives bit 31.
uint32_t CCampTrader::GetAvailabilityBit() const {
    return 1u << (static_cast<uint32_t>(id - 1) % 32u);
}

void CCampTrader::FillAssortments() {
    const uint32_t bit = GetAvailabilityBit();
    // The records in table order: the order of the managers' name lists.
    const CItemDatabase& items = GetItemDatabase();
    for (const auto& weapon : items.Weapons().Records())
        if (weapon.availability & bit) itemAssortment.AddWeaponPrototype(&weapon);
    for (const auto& armour : items.Armor().Records())
        if (armour.availability & bit) itemAssortment.AddArmorPrototype(&armour);
    for (const auto& quick : items.QuickItems().Records())
        if (quick.availability & bit) itemAssortment.AddQuickItemPrototype(&quick);
    for (const auto& material : items.Materials().Records())
        if (material.availability & bit) itemAssortment.AddMaterial(&material, 20, 50);
    const CSpellDatabase& spells = GetSpellDatabase();
    // Spell prototypes and runes go to both assortments, unlike the records above, which only the
    // item side gets.
    for (const auto& prototype : spells.GetPrototypes()) {
        if (!(prototype.availability & bit)) continue;
        spellAssortment.AddSpellPrototype(&prototype);
        itemAssortment.AddSpellPrototype(&prototype);
    }
    for (const auto& rune : spells.GetRunes()) {
        if (!(rune.availability & bit)) continue;
        spellAssortment.AddRune(&rune);
        itemAssortment.AddRune(&rune);
    }
}

void CCampTrader::FillStock(CParty& stock, const CTraderAssortment::CItemList& items) {
    for (const CTypedRef<CItem>& item : items) stock.AddItem(item.Get(), true, true);
}

void CCampTrader::RestockItems() {
    if (!itemTrade) return;
    itemStock.Clear(true);
    // Zero-based, so id 3 gives index 2.
    itemAssortment.campIndex = id - 1;
    // The spell lists and the material stock are brought up to date before anything is made from
    // this assortment.
    itemAssortment.CopySpellLists(spellAssortment);
    itemAssortment.RefillMaterialStock();
    CTraderAssortment::CItemList made;
    itemAssortment.MakeEquipment(CTraderAssortment::EEquipment::kWeapons, 40, 50, made);
    itemAssortment.MakeEquipment(CTraderAssortment::EEquipment::kArmor, 40, 50, made);
    itemAssortment.MakeEquipment(CTraderAssortment::EEquipment::kQuickItems, 40, 50, made);
    itemAssortment.MakeWeaponInstructions(1, 3, made);
    itemAssortment.MakeArmorInstructions(1, 3, made);
    itemAssortment.MakeQuickItemInstructions(1, 3, made);
    itemAssortment.MakeMaterials(20, 50, made);
    FillStock(itemStock, made);
}

// Runs on its own flag, so a camp can restock spells without trading items, or the reverse.
void CCampTrader::RestockSpells() {
    if (!spellConstruction) return;
    spellStock.Clear(true);
    spellAssortment.campIndex = id - 1;
    CTraderAssortment::CItemList made;
    spellAssortment.MakeSpellContainers(40, 50, made);
    spellAssortment.MakeSpellPrototypeInstructions(1, 3, made);
    spellAssortment.MakeRuneInstructions(20, 50, made);
    FillStock(spellStock, made);
}
