// Arbitrary text as an item name and as a spell text, over the sample databases; and
// arbitrary bytes as a trader's saved assortment block (which must read back the same
// after it is written again). Every made item must be registered and whole, and the
// item constructor must be left idle.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/RefCounting.h"
#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "items/TraderAssortment.h"
#include "platform/DebugOutput.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

using CFuzzOwner = CTestManagerOwner;

// Looks at the item and hands it back to its manager's pool.
void Inspect(CFuzzOwner& owner, CItem* item) {
    if (!item) return;
    Check(owner.items.FindInstant(item->GetKey()) == item);
    Check(item->GetRefCount() == 0);
    if (item->GetSpell()) Check(item->GetSpell()->GetManager() == &owner.spells);
    item->GetSkinName();
    item->GetModelName();
    item->GetTextKey();
    item->GetPrice();
    item->AddRef();
    item->Release();
}

void ReadBlock(std::span<const uint8_t> data) {
    CMemoryStream stream(data);
    CTraderAssortment first;
    first.Load(stream);
    CMemoryStream written;
    first.Save(written);
    written.Seek(0);
    CTraderAssortment second;
    second.Load(written);
    Check(second.GetArmorPrototypes() == first.GetArmorPrototypes());
    Check(second.GetWeaponPrototypes() == first.GetWeaponPrototypes());
    Check(second.GetQuickItemPrototypes() == first.GetQuickItemPrototypes());
    Check(second.GetMaterials() == first.GetMaterials());
    Check(second.GetSpellPrototypes() == first.GetSpellPrototypes());
    Check(second.GetRunes() == first.GetRunes());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = [] {
        // Unknown names are the normal case here: keep their debug text out of the log.
        platform::SetDebugSink([](std::string_view) {});
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        return true;
    }();
    (void)ready;
    static CFuzzOwner owner;

    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    Inspect(owner, owner.items.CreateItemByName(text));
    Inspect(owner, owner.items.CreateSpellContainer(text, &owner.spells));
    Check(owner.itemConstructor.GetItem() == nullptr);
    Check(owner.itemConstructor.GetManager() == nullptr);
    Check(owner.itemConstructor.GetSpell() == nullptr);
    // Nothing piles up: every item and spell went back to its pool.
    Check(owner.items.GetInstanceCount() == 0);
    Check(owner.spells.GetInstanceCount() == 0);

    ReadBlock({bytes, size});
    return 0;
}
