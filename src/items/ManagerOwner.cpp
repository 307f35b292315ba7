/*
 * Makes an item in two steps: the owner's item manager creates it from the record's kind and
 * packed id, then the record fills it in. Copying an item takes the same path with a local record
 * that copies the source, and an item whose copy fails is given back.
 */
#include "items/ManagerOwner.h"

#include "items/Item.h"
#include "items/ItemManager.h"

namespace {

// Completes a made item as a copy of another.
class CItemCopyRecord : public CItemRecord {
public:
    // Kind and id are set here because the item is created from them before Complete runs. The
    // source is held by reference and must outlive the record.
    explicit CItemCopyRecord(const CItem& source) : m_source(source) {
        kind = source.GetKind();
        id = source.GetId();
    }
    void Complete(CItem* item, CSpellManager* spellManager) override {
        m_copied = m_source.CopyTo(*item, spellManager);
    }
    bool IsCopied() const { return m_copied != 0; }

private:
    const CItem& m_source;
    int m_copied = 0;
};

} // namespace

CItem* CManagerOwner::CreateItemForRecord(CItemRecord& record) {
    CItemManager* items = GetItemManager();
    if (!items) return nullptr;
    CItem* item = items->CreateItemByIndex(record.kind, static_cast<uint16_t>(record.id >> 16),
                                           static_cast<uint16_t>(record.id & 0xFFFF), -1);
    if (item) record.Complete(item, GetSpellManager());
    return item;
}

CItem* CManagerOwner::CreateItemForRecord(const CItem& item) {
    CItemCopyRecord record(item);
    CItem* made = CreateItemForRecord(record);
    // The new item carries no reference for the caller, so one is taken first for Release to drop.
    if (made && !record.IsCopied()) {
        // Handed back to the manager's pool.
        made->AddRef();
        made->Release();
        return nullptr;
    }
    return made;
}
