// Reads arbitrary bytes as a saved unit (without and with its server part, whose record
// holds the RPG record, the movement plan, the AI controller with its motivations and
// behaviour records, and the alarm record), and the same bytes as a unit's alarm record,
// perception, AI controller, each kind of motivation and the attack options: the first byte picks the stream
// version (one of the versions that change the record), the rest is the record. Item and spell keys are
// looked up in managers that hold a few objects; a record that loads must save and load
// again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ai/AlarmState.h"
#include "ai/AttackOptions.h"
#include "ai/Motivation.h"
#include "ai/SenseSystem.h"
#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "items/Item.h"
#include "objects/MapObject.h"
#include "platform/DebugOutput.h"
#include "support/TestManagerOwner.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

class CFuzzOwner : public CTestManagerOwner {
public:
    CFuzzOwner() {
        for (int32_t key : {0, 1, 2, 0x01010101}) items.NewInstant(CItem::kWeapon, key);
        for (int32_t key : {3, 4}) spells.NewInstant(CSpellManager::kSpell, key);
        objects.AddRef();
        objects.CreateForWorld(this);
    }
    CMapObjectManager objects;
};

// Loads the record into a fresh T; when it loads, its save must load and save again to
// the same bytes.
template <class T, class... Args>
void RoundTrip(const std::vector<uint8_t>& record, int32_t version, Args... args) {
    T loaded;
    CMemoryStream stream(record);
    stream.SetVersion(version);
    if (!loaded.Load(stream, args...)) return;
    CMemoryStream saved;
    loaded.Save(saved);
    T again;
    CMemoryStream in(saved.ToVector());
    Check(again.Load(in, args...));
    CMemoryStream resaved;
    again.Save(resaved);
    Check(resaved.ToVector() == saved.ToVector());
}

// The same for a motivation of each type this program builds.
void RoundTripMotivations(const std::vector<uint8_t>& record, int32_t version, CBaseManager* objects) {
    for (int32_t type = 0; type <= CMotivation::kFollow; ++type) {
        const CMotivationRef loaded(CMotivation::Create(type));
        if (!loaded) continue;
        CMemoryStream stream(record);
        stream.SetVersion(version);
        if (!loaded->Load(stream, objects)) continue;
        CMemoryStream saved;
        loaded->Save(saved);
        const CMotivationRef again(CMotivation::Create(type));
        CMemoryStream in(saved.ToVector());
        Check(again->Load(in, objects));
        CMemoryStream resaved;
        again->Save(resaved);
        Check(resaved.ToVector() == saved.ToVector());
    }
}

constexpr int32_t kVersions[] = {72,  73,  76,  77,  78, 79, 105, 106, CStream::kNewestVersion,
                                 67,  68,  71,  74,  75, 80, 82,  83,  84,
                                 104, 112, 113, 114, 115};

// A unit of the manager with a server part of its own (no world makes one here).
CUnit* UnitWithServerPart(CMapObjectManager& objects, CObjectRef& hold) {
    hold.Assign(objects.NewInstant(CMapObjectManager::kHuman));
    auto* unit = static_cast<CUnit*>(hold.Get());
    auto* part = new CUnitServer;
    part->Create();
    // Without a manager the part goes at its last release.
    part->Orphan();
    unit->SetSpecificPart(part);
    return unit;
}

// The unit's record with its server part: when it loads, its save loads and saves again
// to the same bytes.
void RoundTripServerPart(CMapObjectManager& objects, const std::vector<uint8_t>& record, int32_t version) {
    CObjectRef hold;
    CUnit* unit = UnitWithServerPart(objects, hold);
    CMemoryStream stream(record);
    stream.SetVersion(version);
    unit->Load(stream);
    if (!stream.IsOk()) return;
    CMemoryStream saved;
    unit->Save(saved);
    CObjectRef againHold;
    CUnit* again = UnitWithServerPart(objects, againHold);
    CMemoryStream in(saved.ToVector());
    again->Load(in);
    Check(in.IsOk());
    CMemoryStream resaved;
    again->Save(resaved);
    Check(resaved.ToVector() == saved.ToVector());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static CFuzzOwner* owner = [] {
        platform::SetDebugSink([](std::string_view) {});
        FillSampleUnits(GetUnitDatabase());
        return new CFuzzOwner;
    }();
    if (size < 1) return 0;
    const int32_t version = kVersions[bytes[0] % std::size(kVersions)];
    const std::vector<uint8_t> record(bytes + 1, bytes + size);
    RoundTrip<CAlarmState>(record, version);
    RoundTrip<CUnitPerception>(record, version, static_cast<CBaseManager*>(&owner->objects));
    RoundTrip<CUnitLogic>(record, version, static_cast<CBaseManager*>(&owner->objects));
    RoundTrip<CAttackOptions>(record, version);
    RoundTripMotivations(record, version, &owner->objects);
    RoundTripServerPart(owner->objects, record, version);

    CObjectRef unitRef(owner->objects.NewInstant(CMapObjectManager::kHuman));
    auto* unit = static_cast<CUnit*>(unitRef.Get());
    CMemoryStream stream(record);
    stream.SetVersion(version);
    unit->Load(stream);
    Check(unit->GetSide() >= 0 && unit->GetSide() < 32);
    unit->GetPrototype();
    unit->GetVoicePrototype();
    unit->GetLevel();
    if (stream.IsOk()) {
        CMemoryStream saved;
        unit->Save(saved);
        CObjectRef againRef(owner->objects.NewInstant(CMapObjectManager::kHuman));
        auto* again = static_cast<CUnit*>(againRef.Get());
        CMemoryStream in(saved.ToVector());
        again->Load(in);
        Check(in.IsOk());
        CMemoryStream resaved;
        again->Save(resaved);
        Check(resaved.ToVector() == saved.ToVector());
    }
    return 0;
}
