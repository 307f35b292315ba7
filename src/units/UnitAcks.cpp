/*
 * Picks a unit's answer to an event code and queues it on the unit's speech part. The range of the
 * code decides which of three answer sets, looked up by prototype name, is searched, and a random
 * roll picks the entry. The masked code also weighs the situation, composed from the requested
 * gait and the zone of the client world.
 */
#include "units/UnitAcks.h"

#include "audio/AcksDatabase.h"
#include "audio/SoundManager.h"
#include "core/CrtRandom.h"
#include "core/VariableTable.h"
#include "figures/Animation.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

// rand() × 100 / 32767 mod 100.
int32_t DrawRoll() {
    // The last modulo matters for the top draw alone: 32767 gives 100, which wraps to 0, so the
    // roll stays within 0..99. A draw of 16384 gives 50.
    return CrtRand() * 100 / CCrtRandom::kRandMax % 100;
}

void PlayCrash(const CUnit& unit, const char* name) {
    if (CSoundManager* sounds = GetSoundManager())
        sounds->PlaySoundAt(name, 0, unit.GetPosition(), 8.0f, 20.0f, false, false);
}

} // namespace

SZoneSituation GetZoneSituation(const CUnit& unit) {
    SZoneSituation zone;
    CBaseWorld* world = unit.GetManager() ? unit.QueryWorld() : nullptr;
    // The cast gives null for a missing world as well as for one that is not a client's, and the
    // defaults then stand.
    if (auto* client = dynamic_cast<CWorldClient*>(world)) {
        zone.ostrel = client->GetOstrelName();
        zone.night = client->IsNight() != 0;
        zone.cave = client->GetZoneMode() == 1;
        zone.precipitation = client->GetWeather().GetPrecipitationKind();
    }
    return zone;
}

uint32_t GetUnitSituationMask(const CUnit& unit) {
    return ComposeSituationMask(unit.GetRequestedGait(), GetZoneSituation(unit));
}

const CAckEntry* PlayUnitAck(CUnit* unit, uint32_t code) {
    if (!unit) return nullptr;
    CUnitSpecific* part = unit->GetUnitPart();
    if (code == 255) {
        if (part) part->StopSpeech();
        return nullptr;
    }
    // Done before the ranges are tested, so the remapped code both chooses the answer set and is
    // the one queued.
    if (IsNameObjectId(unit->GetKey()) && unit->GetGait() < 2) code = RemapNamedUnitAck(code);
    const CUnitPrototype* prototype = unit->GetPrototype();
    if (!prototype) return nullptr;
    const CAcksDatabase& acks = GetAcksDatabase();

    const CAckEntry* chosen = nullptr;
    if (code == 37 || code == 38) {
        PlayCrash(*unit, "weapons\\timecrash.wav");
        return nullptr;
    }
    if (code <= 36 || code == 39 || code == 40 || code == 41) {
        // The crash comes before the set is looked up, so it sounds even for a unit that has no
        // answers.
        if (code == 35 || code == 36) PlayCrash(*unit, "weapons\\crash.wav");
        const CUnitAckSet* set = acks.FindUnitSet(prototype->name);
        if (!set) return nullptr;
        if (code == CUnitAckSet::kMaskedCode) {
            const CAnimationSystem2* animation = unit->GetAnimationSystem();
            const SAnimationEntry* current = animation ? animation->GetCurrentEntry() : nullptr;
            const uint32_t kind = current ? current->GetKind() : 0;
            // The masked answers are spoken during animations of kind 4 to 6 only. Without a
            // current animation the kind counts as 0 and the unit stays silent.
            if (kind < 4 || kind > 6) return nullptr;
            const uint32_t situation = GetUnitSituationMask(*unit);
            chosen = PickMaskedAck(set->masked, situation, DrawRoll());
        } else {
            const CAckList* list = set->GetList(code);
            if (!list) return nullptr;
            chosen = PickAck(*list, DrawRoll());
        }
    } else if (code >= 42 && code <= 45) {
        const CEventAckSet* set = acks.FindEventSet(prototype->name);
        const CAckList* list = set ? set->GetList(code) : nullptr;
        if (!list) return nullptr;
        chosen = PickAck(*list, DrawRoll());
    } else if (code >= 46 && code <= 50) {
        const CAlertAckSet* set = acks.FindAlertSet(prototype->name);
        if (!set) {
            // A prototype without alert answers of its own borrows those filed under its model's
            // name.
            const CUnitModelRecord* model = GetUnitDatabase().GetUnitModelRecord(prototype->modelIndex);
            if (model) set = acks.FindAlertSet(model->name);
        }
        const CAckList* list = set ? set->GetList(code) : nullptr;
        if (!list) return nullptr;
        chosen = PickAck(*list, DrawRoll());
    }
    // The entry is returned even when there is no part to speak it. Codes that fit no range arrive
    // here with null and queue nothing.
    if (chosen && part) part->QueueSpeech(chosen, static_cast<int32_t>(code));
    return chosen;
}

const CAckEntry* PlayNamedUnitAck(CUnit* unit, std::string_view phraseKey, bool flag) {
    const CUnitPrototype* prototype = unit ? unit->GetPrototype() : nullptr;
    const CUnitAckSet* set = prototype ? GetAcksDatabase().FindUnitSet(prototype->name) : nullptr;
    if (!set) return nullptr;
    for (const CAckEntry& entry : set->lists[CUnitAckSet::kNamedCode]) {
        // The first entry with the key wins, and no roll is drawn.
        if (entry.phraseKey != phraseKey) continue;
        if (CUnitSpecific* part = unit->GetUnitPart()) part->QueueSpeech(&entry, flag ? 43 : 42);
        return &entry;
    }
    return nullptr;
}
