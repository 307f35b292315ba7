/*
 * Keeps a party's heroes, inventory, money and variables, and turns them into a stream record and
 * back. The items live in the party's own managers; heroes and inventory only hold references to
 * them, so those references are dropped before the managers are emptied. Read refills the managers
 * first, then resolves the stored item keys against them, and at the end releases what nothing
 * refers to. Copying a party is a Write followed by a Read. New heroes and items go through Create
 * first when the managers do not exist yet.
 */
#include "game/Party.h"

#include <algorithm>

#include "core/ChunkArchive.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "core/Strings.h"
#include "items/ItemConstructor.h"
#include "items/ItemManager.h"
#include "items/SpellManager.h"
#include "units/UnitDatabase.h"
#include "world/MapList.h"

namespace {

// Reads a count whose entries take at least entrySize bytes each; false (and the
// ok flag cleared) when they cannot all be in what is left.
bool ReadCount(CStream& stream, size_t entrySize, uint32_t& count) {
    count = stream.ReadUInt32();
    if (stream.IsOk() && count <= BytesLeft(stream) / entrySize) return true;
    stream.SetOk(false);
    return false;
}

// A manager directory (count, then key, creation key and saved word) whose count
// fits the bytes left.
bool LoadDirectory(CStream& stream, CBaseManager& manager) {
    const size_t start = stream.GetPosition();
    uint32_t count = 0;
    // Each directory entry is three 4-byte values, so with 30 bytes left after the count at most 2
    // entries pass.
    if (!ReadCount(stream, 12, count)) return false;
    // The manager reads the count itself, so the stream goes back to where it began.
    stream.Seek(start);
    manager.LoadDirectory(stream);
    return stream.IsOk();
}

bool IsNoneName(std::string_view name) {
    return name.empty() || EqualsNoCaseAZ(name, "none");
}

} // namespace

CParty::CParty(const CParty& other) : CBaseObject(), CManagerOwner() {
    CopyFrom(other);
}

CParty::~CParty() {
    Clear(true, true);
    Destroy();
}

int CParty::Create() {
    if (!m_items) {
        m_items = std::make_unique<CItemManager>();
        m_items->AddRef();
        m_items->CreateForWorld(this);
        m_spells = std::make_unique<CSpellManager>();
        m_spells->AddRef();
        m_spells->CreateForWorld(this);
        m_itemConstructor = std::make_unique<CItemConstructor>();
        m_itemConstructor->AddRef();
        m_itemConstructor->Create();
        m_spellConstructor = std::make_unique<CSpellConstructor>();
        m_spellConstructor->AddRef();
        m_spellConstructor->Create();
    }
    // Runs on every call, also when the managers already exist: heroes, items, variables, zone and
    // money set before a Create are lost.
    Clear(true, false);
    return 1;
}

void CParty::Destroy() {
    ReleaseHeroesAndItems();
    // The constructors hold counts on the managers: they go first.
    if (m_itemConstructor) m_itemConstructor->Destroy();
    if (m_spellConstructor) m_spellConstructor->Destroy();
    m_itemConstructor.reset();
    m_spellConstructor.reset();
    // Both managers are emptied before either is deleted, because items hold spells that live in
    // the other one.
    if (m_items) m_items->DestroyAll();
    if (m_spells) m_spells->DestroyAll();
    m_items.reset();
    m_spells.reset();
}

void CParty::ReleaseHeroesAndItems() {
    // Heroes and inventory let go of their items before the managers destroy them.
    m_heroes.clear();
    m_inventory.clear();
    m_inventory.shrink_to_fit();
}

void CParty::Clear(bool withVariables, bool /*final*/) {
    ReleaseHeroesAndItems();
    if (m_items) m_items->DestroyAll();
    if (m_spells) m_spells->DestroyAll();
    if (withVariables) variables.RemoveAll();
    zoneName.clear();
    entrance = 0;
    money = 0;
}

void CParty::CopyFrom(const CParty& other) {
    if (&other == this) return;
    Clear(true, false);
    // Read follows the stream's version, while Write sets none: the copy relies on a new memory
    // stream reporting a version above 107, or the money mask would stay unread.
    CMemoryStream stream;
    other.Write(stream, true);
    stream.Seek(0);
    (void)Read(stream, true); // a record the other party just wrote reads back whole
}

void CParty::Write(CStream& stream, bool withVariables) const {
    stream.WriteCString(zoneName);
    stream.WriteUInt32(entrance);
    // ReadRecord expects this order: both directories, then both blocks of states.
    if (m_items) {
        m_items->SaveDirectory(stream);
        m_spells->SaveDirectory(stream);
        m_items->SaveInstantStates(stream);
        m_spells->SaveInstantStates(stream);
    } else {
        // A party never created holds no items: the record of empty managers.
        stream.WriteInt32(0);
        stream.WriteInt32(0);
        for (int i = 0; i < 2; ++i) {
            stream.WriteInt32(CBaseManager::kStateEndMark);
            stream.WriteUInt8(0);
        }
    }
    stream.WriteUInt32(static_cast<uint32_t>(m_inventory.size()));
    for (const CTypedRef<CItem>& item : m_inventory) stream.WriteInt32(item ? item->GetKey() : -1);
    stream.WriteUInt32(static_cast<uint32_t>(m_heroes.size()));
    for (const auto& hero : m_heroes) hero->Write(stream);
    // Nothing in the record tells whether the variables are in it, so the reader must pass the
    // same withVariables.
    if (withVariables) variables.Save(stream);
    // The money is stored masked, so the same money reads differently in every file.
    CIsaacRandom& random = CIsaacRandom::Global();
    random.Seed(); // nothing once seeded at start-up
    const uint32_t mask = random.Next();
    // XOR with the mask is undone by the same XOR: money 100 with mask 7 is stored as 99 and 7,
    // and 99 ^ 7 gives 100 again.
    stream.WriteUInt32(money ^ mask);
    stream.WriteUInt32(mask);
}

bool CParty::Read(CStream& stream, bool withVariables) {
    if (!m_items) Create();
    Clear(withVariables, false);
    const bool ok = ReadRecord(stream, withVariables);
    // Must come after ReadRecord: by then heroes and inventory hold their items, and only
    // instances without a holder go. Run earlier, it would release items whose holders are not
    // read yet.
    ReleaseUnreferenced();
    if (!ok) {
        // Nothing half-read stays: a refused record leaves an empty party.
        Clear(withVariables, false);
        // ReadRecord can fail on the variables as well, so the flag is cleared here for each kind
        // of failure.
        stream.SetOk(false);
    }
    return ok;
}

bool CParty::ReadRecord(CStream& stream, bool withVariables) {
    zoneName = stream.ReadCString();
    entrance = stream.ReadUInt32();
    if (!LoadDirectory(stream, *m_items) || !LoadDirectory(stream, *m_spells)) return false;
    m_items->LoadInstantStates(stream);
    m_spells->LoadInstantStates(stream);
    uint32_t count = 0;
    if (!ReadCount(stream, 4, count)) return false;
    m_inventory.resize(count);
    for (CTypedRef<CItem>& entry : m_inventory) {
        const int32_t key = stream.ReadInt32();
        // A key the manager does not know, or one of another class, leaves an empty entry; the
        // record is still accepted.
        entry.Assign(key == -1 ? nullptr : dynamic_cast<CItem*>(m_items->FindInstant(key)));
    }
    // The smallest hero takes 1822 bytes, so 4000 bytes left allow at most 2 heroes; this also
    // bounds the reserve below.
    if (!ReadCount(stream, CHeroRecord::kMinimumStreamSize, count)) return false;
    m_heroes.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        m_heroes.push_back(std::make_unique<CHeroRecord>());
        if (!m_heroes.back()->Read(stream, m_items.get())) return false;
    }
    if (withVariables && !variables.Load(stream)) return false;
    money = stream.ReadUInt32();
    if (stream.GetVersion() > 107) money ^= stream.ReadUInt32();
    return stream.IsOk();
}

void CParty::ReleaseUnreferenced() {
    // Items first: a released item lets go of its spell.
    if (m_items) m_items->ReleaseUnreferenced();
    if (m_spells) m_spells->ReleaseUnreferenced();
}

void CParty::Serialize(CChunkArchive& archive, uint8_t tag) {
    CMemoryStream blob;
    if (!archive.IsReading()) {
        blob.SetVersion(archive.GetVersion());
        Write(blob, true);
        archive.SerializeMemoryStream(tag, blob);
        return;
    }
    archive.SerializeMemoryStream(tag, blob);
    // The version picks the fields Read expects, so it must be set before Read, as must the rewind
    // to the start.
    blob.SetVersion(archive.GetVersion());
    blob.Seek(0);
    if (!Read(blob, true))
        WarningPrint(
            "A party record of %zu bytes is refused: it is cut short or damaged; the party is left empty\n",
            blob.GetSize());
}

CItem* CParty::AddItem(CItem* item, bool useCount, bool merge) {
    if (!item) return nullptr;
    if (!m_items) Create();
    const int32_t count = useCount ? item->count : 1;
    if (merge) {
        for (const CTypedRef<CItem>& held : m_inventory) {
            if (held && held->IsEqual(*item)) {
                // The stack already held grows and no item is made: 3 held plus a count of 5 gives
                // 8, or 4 when useCount is false.
                held->count += count;
                return held.Get();
            }
        }
    }
    CItem* made = CreateItemForRecord(*item);
    if (!made) return nullptr;
    made->count = count;
    m_inventory.emplace_back(made);
    return made;
}

// Null means the entry is gone or was never held. A count of 3 without all becomes 2 and the item
// is returned; a count of 1 removes the entry, after which the item may no longer exist.
CItem* CParty::RemoveItem(CItem* item, bool all) {
    auto found = std::find_if(m_inventory.begin(), m_inventory.end(),
                              [item](const CTypedRef<CItem>& held) { return item && held == item; });
    if (found == m_inventory.end()) return nullptr;
    if (item->count > 1 && !all) {
        --item->count;
        return item;
    }
    m_inventory.erase(found);
    return nullptr;
}

void CParty::RemoveQuestItems() {
    // Runs from the back because RemoveItem erases: only entries already visited move.
    for (size_t i = m_inventory.size(); i-- > 0;) {
        CItem* item = m_inventory[i].Get();
        if (item && item->GetClassId() == CItemQuest::kClassId) RemoveItem(item, true);
    }
}

void CParty::ClearItems() {
    m_inventory.clear();
    m_inventory.shrink_to_fit();
}

void CParty::RevealExitZones(const CMapList& maps) {
    const CZoneInfo* zone = maps.FindByName(zoneName);
    if (!zone || zone->kind != CZoneInfo::KindEdge) return;
    for (const CZoneExitInfo& exit : zone->exits) {
        const CZoneInfo* target = maps.FindByName(exit.targetZone);
        if (!target || target->kind != CZoneInfo::KindGame) continue;
        const std::string name = "z." + exit.targetZone;
        // Only 0 becomes 1, so a zone variable that already holds another value, such as 2, keeps
        // it.
        if (variables.Get(name) == 0.0f) variables.Set(name, 1.0f);
    }
}

CHeroRecord* CParty::AddHero(std::string_view heroName, std::string_view prototypeName,
                             std::string_view unitName) {
    // Must precede the push_back: Create clears the party and would drop the new hero.
    if (!m_items) Create();
    // The records are held by pointer, so the returned one stays valid while m_heroes grows, until
    // the hero is removed or the party cleared.
    m_heroes.push_back(std::make_unique<CHeroRecord>());
    CHeroRecord& record = *m_heroes.back();
    record.heroName = heroName;
    record.key = heroName.empty() ? -1 : NameToObjectId(heroName);
    record.prototypeName = prototypeName;
    record.unitName = unitName;
    // An unknown prototype does not stop the hero from joining; it then keeps default stats and
    // empty lists.
    EquipHeroFromPrototype(record);
    return &record;
}

// The first match wins; heroes added without a name share the key -1.
CHeroRecord* CParty::FindHero(int32_t key) const {
    for (const auto& hero : m_heroes)
        if (hero->key == key) return hero.get();
    return nullptr;
}

bool CParty::RemoveHero(int32_t key) {
    auto found =
        std::find_if(m_heroes.begin(), m_heroes.end(), [key](const auto& hero) { return hero->key == key; });
    if (found == m_heroes.end()) return false;
    m_heroes.erase(found);
    return true;
}

CItem* CParty::MakeItem(std::string_view name) {
    return m_items ? m_items->CreateItemByName(name) : nullptr;
}

CItem* CParty::MakeSpell(std::string_view text) {
    return m_items ? m_items->CreateSpellContainer(text, m_spells.get()) : nullptr;
}

namespace {

// Gives the record a copy of the made item and lets the made one go back to its manager.
void AddMade(CHeroRecord& record, CHeroRecord::EList list, CItem* made) {
    if (!made) return;
    // Holds the made item only until the end of this function; the record keeps the clone made by
    // AddTo.
    CObjectRef temporary(made);
    record.AddTo(list, made);
}

} // namespace

bool CParty::EquipHeroFromPrototype(CHeroRecord& record) {
    const CUnitDatabase& units = GetUnitDatabase();
    const CUnitPrototype* prototype = units.FindPrototype(record.prototypeName);
    if (!prototype) return false;
    if (const CUnitModelRecord* model = units.GetUnitModelRecord(prototype->modelIndex))
        record.modelName = model->name;
    units.BuildHeroStats(record.stats, record.prototypeName);
    record.bodyValues = prototype->morph;
    CStringArray armour, spells;
    std::string firstWeapon, secondWeapon;
    // A false from here comes after model, stats and body values are already set.
    if (!units.GetPrototypeLists(record.prototypeName, armour, firstWeapon, secondWeapon, spells))
        return false;
    // Items are appended, so equipping a record twice gives it everything twice.
    for (const std::string& name : armour) AddMade(record, CHeroRecord::kArmor, MakeItem(name));
    for (const std::string* weapon : {&firstWeapon, &secondWeapon})
        if (!IsNoneName(*weapon)) AddMade(record, CHeroRecord::kWeapons, MakeItem(*weapon));
    for (const std::string& text : spells) AddMade(record, CHeroRecord::kSpells, MakeSpell(text));
    record.basePrototypeName = record.prototypeName;
    return true;
}

bool CParty::ApplyStartingKit(CHeroRecord& record) {
    // Emptied before the lookup: without a kit the record ends up with no spells and weapons.
    // Armor stays, and kit quick items are added to those present.
    record.Spells().clear();
    record.Weapons().clear();
    const CHeroTemplate* kit = GetUnitDatabase().FindStartingKit(record.prototypeName);
    if (!kit) return false;
    for (const std::string& text : kit->kitSpells) AddMade(record, CHeroRecord::kSpells, MakeSpell(text));
    for (const std::string& name : kit->kitQuickItems)
        AddMade(record, CHeroRecord::kQuickItems, MakeItem(name));
    for (const std::string& name : kit->kitWeapons) AddMade(record, CHeroRecord::kWeapons, MakeItem(name));
    // Money goes to the party as a whole, experience to this hero alone.
    money += kit->kitMoney;
    record.stats.AddExperience(kit->experience);
    record.basePrototypeName = record.prototypeName;
    return true;
}
