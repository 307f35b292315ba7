// Reads arbitrary bytes as a spells database image and as an items database image
// (then writes what was read and reads it back: the same records must come out), and
// as the streamed forms of a timed effect, a spell and every item kind, whose
// spell keys are looked up in a spell manager.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <vector>

#include "core/RefCounting.h"
#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "platform/DebugOutput.h"
#include "support/TestManagerOwner.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// An owner of the two managers, with a few spells whose keys the streams may name.
// The test owner with a few spells under the keys the fuzzed items may name.
class CFuzzOwner : public CTestManagerOwner {
public:
    CFuzzOwner() {
        for (int32_t key : {0, 1, 2, 255, 0x01010101}) spells.NewInstant(CSpellManager::kSpell, key);
        spells.NewInstant(CSpellManager::kSpellContainer, 3);
    }
};

// Every name, code and position of a spells database that was read leads to its own
// record, and positions outside the tables to none.
void CheckSpellLookups(const CSpellDatabase& database) {
    const std::vector<CSpellPrototype>& prototypes = database.GetPrototypes();
    for (size_t i = 0; i < prototypes.size(); ++i) {
        const CSpellPrototype* found = database.FindPrototype(prototypes[i].keyName);
        Check(found && found->keyName == prototypes[i].keyName && database.IndexOf(found) >= 0);
        Check(database.GetPrototype(i) == &prototypes[i]);
        Check(database.IndexOf(&prototypes[i]) == static_cast<int32_t>(i));
        for (char kind : CSpellPrototype::kPermissionKinds) prototypes[i].AllowsRuneKind(kind);
        prototypes[i].AllowsRuneKind('x');
    }
    Check(database.GetPrototype(prototypes.size()) == nullptr);
    const std::vector<CSpellRune>& runes = database.GetRunes();
    for (size_t i = 0; i < runes.size(); ++i) {
        const CSpellRune* found = database.FindRune(runes[i].GetCode());
        Check(found && found->GetCode() == runes[i].GetCode() && database.NumberOf(found) >= 1);
        Check(database.GetRune(i + 1) == &runes[i]);
        Check(database.NumberOf(&runes[i]) == static_cast<int32_t>(i + 1));
    }
    Check(database.GetRune(0) == nullptr && database.GetRune(runes.size() + 1) == nullptr);
    Check(database.IndexOf(nullptr) == -1 && database.NumberOf(nullptr) == -1);
}

template <class Database> void ReadImage(std::span<const uint8_t> data) {
    Database database;
    (void)database.LoadImage(data); // the fuzzer looks for faults only: any answer will do
    if constexpr (std::is_same_v<Database, CSpellDatabase>) CheckSpellLookups(database);
    std::vector<uint8_t> written = database.WriteImage();
    Database again;
    Check(again.LoadImage(written) == 1);
    Check(again.WriteImage() == written);
}

void ReadStreams(std::span<const uint8_t> data) {
    CMemoryStream effectStream(data);
    CTimedEffect effect;
    effect.Load(effectStream);
    effect.CountDown();

    CMemoryStream spellStream(data);
    CSpell spell;
    spell.Create();
    spell.Load(spellStream);
    Check(spell.GetRuneCount() <= CSpell::kRuneSlots);
    spell.HasIcOrItRune();
    spell.GetPrototype();

    static CFuzzOwner owner;
    for (int32_t kind :
         {CItem::kWeapon, CItem::kArmor, CItem::kQuick, CItem::kLoot, CItem::kSpell, CItem::kQuest}) {
        auto* item = dynamic_cast<CItem*>(owner.items.NewInstant(kind));
        Check(item != nullptr);
        item->AddRef();
        CMemoryStream stream(data);
        item->Load(stream);
        if (item->GetSpell()) Check(item->GetSpell()->GetManager() == &owner.spells);
        item->GetPrice();
        item->GetPrototypeType();
        item->Segment();
        item->Release();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool quiet = [] {
        // Damaged images are the normal case here: keep their warnings out of the log.
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const uint8_t> data(bytes, size);
    ReadImage<CSpellDatabase>(data);
    ReadImage<CItemDatabase>(data);
    // The stream readers consult the process-wide tables: fill them from the input.
    (void)GetSpellDatabase().LoadImage(data); // the fuzzer looks for faults only: any answer will do
    (void)GetItemDatabase().LoadImage(data);  // the fuzzer looks for faults only: any answer will do
    ReadStreams(data);
    return 0;
}
