/*
 * Saves, loads and copies the state of one hero, and keeps its four item lists. Write and Read
 * walk the same fields in the same order, so a field added to one must be added to the other at
 * the same place. Items travel through the stream as keys only, which means the item manager
 * handed to Read must already hold them. Lists filled in memory hold copies: AddTo clones inside
 * the item's own manager, while CopyItemsFrom builds the copies in a given owner.
 */
#include "game/HeroRecord.h"

#include <algorithm>

#include "core/Stream.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellManager.h"

namespace {

// Reads a count of 4-byte entries; false (and the stream's ok flag cleared) when
// the entries cannot all be in the bytes left.
bool ReadEntryCount(CStream& stream, size_t entrySize, uint32_t& count) {
    count = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    // The min keeps the unsigned subtraction from wrapping when the position lies past the end;
    // left is then 0.
    const size_t left = stream.GetSize() - std::min(stream.GetSize(), stream.GetPosition());
    // Dividing the bytes left, not multiplying the count, cannot overflow: with 10 bytes left and
    // entries of 4, a count of 2 passes and 3 is refused.
    if (count > left / entrySize) {
        stream.SetOk(false);
        return false;
    }
    return true;
}

// -1 is the key Write stores for an empty entry. An object that is not a CItem also gives null,
// through the cast.
CItem* FindItem(CItemManager* items, int32_t key) {
    if (!items || key == -1) return nullptr;
    return dynamic_cast<CItem*>(items->FindInstant(key));
}

} // namespace

void CHeroRecord::ReleaseItems() {
    for (CItemList& list : lists) list.clear();
}

void CHeroRecord::Write(CStream& stream) const {
    stream.WriteCString(unitName);
    stream.WriteCString(modelName);
    stream.WriteCString(firstCreationText);
    stream.WriteCString(secondCreationText);
    stream.WriteCString(prototypeName);
    stream.WriteInt32(key);
    stats.WriteRaw(stream);
    for (float value : bodyValues) stream.WriteFloat(value);
    for (const CItemList& list : lists) {
        stream.WriteUInt32(static_cast<uint32_t>(list.size()));
        for (const CTypedRef<CItem>& item : list) stream.WriteInt32(item ? item->GetKey() : -1);
    }
    stream.WriteCString(heroName);
    stream.WriteInt32(unitState);
    stream.WriteInt32(currentWeapon);
    stream.WriteUInt8(selected);
    stream.WriteInt32(followTarget);
    stream.WriteInt32(aiMode);
    stream.WriteCString(basePrototypeName);
}

bool CHeroRecord::Read(CStream& stream, CItemManager* items) {
    ReleaseItems();
    // Defaults for what older streams lack; the version checks below overwrite only what the
    // stream holds. Version 95, for example, supplies followTarget but leaves aiMode at 1.
    unitState = 2;
    currentWeapon = 0;
    selected = 0;
    followTarget = -1;
    aiMode = 1;
    unitName = stream.ReadCString();
    modelName = stream.ReadCString();
    firstCreationText = stream.ReadCString();
    secondCreationText = stream.ReadCString();
    prototypeName = stream.ReadCString();
    // Streams before version 107 carry no base name, so the prototype name stands in for it.
    basePrototypeName = prototypeName;
    key = stream.ReadInt32();
    // Older saves hold fewer stats bytes; what they do not hold is zero.
    stats = CUnitStats{};
    stats.ReadRaw(stream);
    for (float& value : bodyValues) value = stream.ReadFloat();
    for (CItemList& list : lists) {
        uint32_t count = 0;
        if (!ReadEntryCount(stream, 4, count)) return false;
        list.resize(count);
        for (CTypedRef<CItem>& entry : list) entry.Assign(FindItem(items, stream.ReadInt32()));
    }
    heroName = stream.ReadCString();
    const int32_t version = stream.GetVersion();
    if (version >= 81) {
        unitState = stream.ReadInt32();
        currentWeapon = stream.ReadInt32();
        selected = stream.ReadUInt8();
        if (version >= 91) {
            followTarget = stream.ReadInt32();
            if (version >= 97) {
                aiMode = stream.ReadInt32();
                if (version >= 107) basePrototypeName = stream.ReadCString();
            }
        }
    }
    return stream.IsOk();
}

CItem* CHeroRecord::AddTo(EList list, CItem* item) {
    if (!item || !item->GetManager()) return nullptr;
    CManagerOwner* owner = GetManagerOwner(item->GetManager());
    CItem* copy = item->Clone(owner ? owner->GetSpellManager() : nullptr);
    if (!copy) return nullptr;
    lists[list].emplace_back(copy);
    return copy;
}

void CHeroRecord::RemoveFrom(EList list, CItem* item) {
    CItemList& entries = lists[list];
    auto found =
        std::find_if(entries.begin(), entries.end(), [item](const auto& entry) { return entry == item; });
    if (found != entries.end()) entries.erase(found);
}

void CHeroRecord::CopyItemsFrom(const CHeroRecord& source, CManagerOwner& owner) {
    // ReleaseItems would otherwise empty the source before it is copied.
    if (&source == this) return;
    ReleaseItems();
    for (size_t i = 0; i < kListCount; ++i) {
        // Sizes match the source, so an empty entry or a failed copy leaves a gap and later
        // entries keep their positions.
        lists[i].resize(source.lists[i].size());
        for (size_t n = 0; n < source.lists[i].size(); ++n) {
            const CItem* from = source.lists[i][n].Get();
            CItem* copy = from ? owner.CreateItemForRecord(*from) : nullptr;
            if (copy) copy->count = from->count;
            lists[i][n].Assign(copy);
        }
    }
}

float CHeroRecord::GetEncumbrance() const {
    float total = 0.0f;
    for (EList list : {kWeapons, kQuickItems, kSpells, kArmor})
        for (const CTypedRef<CItem>& item : lists[list])
            if (item) total += item->weight;
    return total;
}
