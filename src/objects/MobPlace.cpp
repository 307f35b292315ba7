// Placing a map-object file on the server world, the morph quantization of plain
// objects and the unit records' values.
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "core/RefCounting.h"
#include "core/TaggedBlock.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/SpellManager.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "units/UnitDatabase.h"
#include "world/WorldServer.h"

namespace {

// The map id and model of the one unit that keeps its controller's own behaviour.
constexpr int32_t kOwnBehaviourId = 2;
constexpr const char* kOwnBehaviourModel = "unmoco2";

// Copying through memcpy reads a value at any offset without alignment or aliasing trouble. The
// caller picks T to match the stored field and keeps offset + sizeof(T) within kValueBytes.
template <class T> T ValueAt(const std::array<uint8_t, CMobUnitState::kValueBytes>& block, size_t offset) {
    T value;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

// The weight is the number of input points merged into this one, so a centre computed later still
// leans towards the crowded spots.
struct SWeightedPoint {
    CVector point;
    int32_t weight = 1;
};
using CCluster = std::vector<SWeightedPoint>;

// Splits a cluster at the median of its widest axis; the non-empty halves are appended.
void SplitPointCluster(CCluster cluster, std::vector<CCluster>& clusters) {
    if (cluster.empty()) return;
    CVector lo = cluster.front().point, hi = lo;
    for (const SWeightedPoint& p : cluster) {
        lo = {std::min(lo.x, p.point.x), std::min(lo.y, p.point.y), std::min(lo.z, p.point.z)};
        hi = {std::max(hi.x, p.point.x), std::max(hi.y, p.point.y), std::max(hi.z, p.point.z)};
    }
    // Both comparisons are strict, so on equal extents x wins over y and y over z. A cluster of
    // identical points is therefore cut along x.
    int axis = 0;
    float extent = hi.x - lo.x;
    if (hi.y - lo.y > extent) axis = 1, extent = hi.y - lo.y;
    if (hi.z - lo.z > extent) axis = 2;
    const auto coordinate = [axis](const SWeightedPoint& p) {
        return axis == 0 ? p.point.x : axis == 1 ? p.point.y : p.point.z;
    };
    // The stable sort keeps points with equal coordinates in their incoming order, which makes the
    // cut the same on every run.
    std::stable_sort(cluster.begin(), cluster.end(), [&](const SWeightedPoint& a, const SWeightedPoint& b) {
        return coordinate(a) < coordinate(b);
    });
    // The cut goes by the number of entries, not by their weights: five entries give halves of two
    // and three. A single entry gives an empty lower half and passes on unchanged as the upper
    // one.
    const auto cut = cluster.begin() + static_cast<std::ptrdiff_t>(cluster.size() / 2);
    if (cut != cluster.begin()) clusters.emplace_back(cluster.begin(), cut);
    if (cut != cluster.end()) clusters.emplace_back(cut, cluster.end());
}

// A 10-bit field of a quantized key as a signed value in units of 1/127.
float FieldValue(uint32_t field) {
    // Undoes the 10-bit wrap of QuantizedField: 961 becomes 961 - 1024 = -63, which scales to
    // about -0.496, while 63 stays positive.
    const int32_t value = field > 0x200 ? static_cast<int32_t>(field) - 1024 : static_cast<int32_t>(field);
    return static_cast<float>(value) * 0.007874016f;
}

// The cast truncates towards zero, so 0.5 gives 63.5 and then 63, and -0.5 gives -63, stored as
// 961. Ten bits hold only about four units either side of zero; larger coordinates wrap.
uint32_t QuantizedField(float coordinate) {
    return static_cast<uint32_t>(static_cast<int32_t>(coordinate * 127.0f)) & 0x3FF;
}

// Reduces the different morphs of each model to at most four, the result of two rounds of halving
// in ClusterPoints. Humans, monsters and animals keep their exact morphs. A model with a single
// object is still rounded to the 1/127 grid.
void QuantizeMorphs(CMobContent& content) {
    // The pointers are borrowed from the records, which stay in place while this function runs.
    std::map<std::string, std::vector<CMobObjectRecord*>> groups;
    for (auto& [id, record] : content.records) {
        if (record->kind != CMobRecord::kObject) continue;
        auto* object = static_cast<CMobObjectRecord*>(record.get());
        const int32_t key = object->creationKey;
        if (key == CMapObjectManager::kHuman || key == CMapObjectManager::kMonster ||
            key == CMapObjectManager::kAnimal)
            continue;
        groups[object->modelName].push_back(object);
    }
    for (auto& [name, members] : groups) {
        std::vector<CVector> triples;
        for (const CMobObjectRecord* member : members)
            triples.push_back({member->morph[0], member->morph[1], member->morph[2]});
        // Each group has at least one member, so there is at least one centre and every member
        // gets a clustered morph.
        const std::vector<CVector> centres = ClusterPoints(triples, 2);
        for (CMobObjectRecord* member : members) {
            const CVector nearest =
                FindNearestPoint(centres, {member->morph[0], member->morph[1], member->morph[2]});
            member->morph = {nearest.x, nearest.y, nearest.z};
        }
    }
}

} // namespace

// Returns the weighted centres of at most 2^levels clusters. With levels at zero or below, the
// points stay unrounded and form one cluster, so even an empty input yields one centre. With
// positive levels an empty input yields none.
std::vector<CVector> ClusterPoints(const std::vector<CVector>& points, int levels) {
    std::vector<CCluster> clusters;
    if (levels <= 0) {
        CCluster all;
        for (const CVector& point : points) all.push_back({point, 1});
        clusters.push_back(std::move(all));
    } else {
        // Points that round to the same key are merged and counted. The key holds x in bits 20 to
        // 29, y in 10 to 19 and z in 0 to 9, and the map's key order fixes the order in which the
        // clusters are built.
        std::map<uint32_t, int32_t> counts;
        for (const CVector& p : points)
            ++counts[QuantizedField(p.x) << 20 | QuantizedField(p.y) << 10 | QuantizedField(p.z)];
        CCluster weighted;
        for (const auto& [key, count] : counts)
            weighted.push_back(
                {{FieldValue(key >> 20 & 0x3FF), FieldValue(key >> 10 & 0x3FF), FieldValue(key & 0x3FF)},
                 count});
        SplitPointCluster(std::move(weighted), clusters);
        // The split above was the first level, so levels = 2 runs this loop once and turns two
        // clusters into up to four.
        for (int pass = 1; pass < levels; ++pass) {
            std::vector<CCluster> next;
            for (CCluster& cluster : clusters) SplitPointCluster(std::move(cluster), next);
            clusters = std::move(next);
        }
    }
    std::vector<CVector> centres;
    for (const CCluster& cluster : clusters) {
        CVector sum;
        float weight = 0;
        for (const SWeightedPoint& p : cluster) {
            sum = sum + p.point * static_cast<float>(p.weight);
            weight += static_cast<float>(p.weight);
        }
        // The test avoids a division by zero for the empty cluster that an empty input leaves when
        // levels is not positive.
        centres.push_back(weight > 0 ? sum * (1.0f / weight) : sum);
    }
    return centres;
}

// Without centres the point itself comes back, so the caller's value stays as it was. On equal
// distances the earlier centre wins, and squared distances are enough for the comparison.
CVector FindNearestPoint(const std::vector<CVector>& centres, const CVector& point) {
    if (centres.empty()) return point;
    CVector best = centres.front();
    const auto distance = [&point](const CVector& c) {
        const CVector d = c - point;
        return d.x * d.x + d.y * d.y + d.z * d.z;
    };
    for (const CVector& centre : centres)
        if (distance(centre) < distance(best)) best = centre;
    return best;
}

// Spreads at most four progress frames over n records, with i counted from 1. For n = 12 the step
// is 3, so records 3, 6, 9 and 12 give frames 2, 3, 4 and 5 and the others give -1. The added 1
// keeps the step above zero for small n.
int ProgressFrameAfter(size_t i, size_t n) {
    const size_t step = n / 5 + 1;
    return i % step == 0 ? static_cast<int>(i / step + 1) : -1;
}

// The whole file is read into content first, so a failed read returns before any object is placed.
bool PlaceMapObjects(CTaggedBlockFile& file, CWorldServer& world, bool restoring) {
    CMobContent content;
    if (!ReadMapObjectFile(file, content)) return false;
    PlaceMapObjects(content, world, restoring);
    return true;
}

// Uses up the content: each record is destroyed once its object is made, leaving null entries in
// the map, so the same content can't be placed twice.
void PlaceMapObjects(CMobContent& content, CWorldServer& world, bool restoring) {
    const CSettings& settings = GetSettings();
    if (content.hasHour) world.SetTimeOfDay(content.hour);
    // The setting acts as an upper limit: a file force of 9 with a setting of 5 gives 5, while a
    // force of 3 stays 3.
    if (content.hasWind)
        world.SetWind(content.windDirection, std::min(content.windForce, settings.defaultWindForce));
    // Every ordered pair is copied, because the relation of a to b is stored separately from that
    // of b to a.
    if (content.relationFlag) {
        for (int a = 0; a < CMobPlayerTable::kSides; ++a)
            for (int b = 0; b < CMobPlayerTable::kSides; ++b)
                world.GetRelations().SetRelation(a, b, content.players.Relation(a, b), true);
    }
    // This has to finish before the loop below, which creates each object from its record and then
    // drops the record.
    if (settings.automaticQuantization != 0) QuantizeMorphs(content);

    const size_t count = content.records.size();
    size_t i = 0;
    for (auto& [id, record] : content.records) {
        // Counted up before use, as ProgressFrameAfter expects the number of records reached,
        // starting at 1.
        ++i;
        const auto* object = dynamic_cast<const CMobObjectRecord*>(record.get());
        // The trap's mask and position copy are filled in before CreateMapObject, which is given
        // the record as it stands.
        if (auto* trap = dynamic_cast<CMobMagicTrapRecord*>(record.get())) {
            trap->targetMask = content.players.EnemyMask(trap->side);
            trap->positionCopy = trap->position;
        }
        // A record not made (a static object kept from before, a kind without a manager) keeps no object.
        (void)world.CreateMapObject(*record);
        // Both the id and the model must match, so another unit with the same model still takes
        // its behaviours from the file.
        const bool ownBehaviour =
            record->key == kOwnBehaviourId && object && object->modelName == kOwnBehaviourModel;
        // The kind test is what permits the static_cast to CMobUnitRecord below. AsUnit gives null
        // when no unit was made, and the behaviours are then skipped.
        if (!ownBehaviour && record->kind == CMobRecord::kUnit) {
            if (auto* unit = AsUnit(record->createdObject)) {
                const auto& behaviours = static_cast<const CMobUnitRecord&>(*record).behaviours;
                unit->GetLogic().SetBehaviours(behaviours.data(), static_cast<int32_t>(behaviours.size()));
            }
        }
        // From here on the object and trap pointers dangle, so everything that needs the record
        // comes before this line.
        record.reset();
        if (const int frame = ProgressFrameAfter(i, count); frame >= 0) ShowLoadingProgress(frame);
    }
    // A script that does not compile is told by CWorldServer::LoadMapObjects, which names the file.
    if (!restoring) (void)world.GetZoneScript().CompileText(content.script, 1);
}

// --- Unit records ---

bool CMobUnitState::HoldsValues() const {
    if (valid == 0) return false;
    // A block whose speed, maximum life and actions are all zero counts as holding nothing, even
    // when its valid flag is set.
    return !(ValueAt<float>(values, 16) == 0.0f && ValueAt<int32_t>(values, 4) == 0 &&
             ValueAt<float>(values, 20) == 0.0f);
}

// Works in two ways. Without stored values only the backpack is added to the unit as created. With
// them the equipment is cleared, the parameters and stats are overwritten, and spells and all item
// lists are added from the record.
void CMobUnitState::Apply(CUnit& unit, CItemManager* items, CSpellManager* spellManager) const {
    // Each text makes a new item; texts that make none are skipped.
    const auto addItems = [&](const std::vector<std::string>& texts, auto add) {
        for (const std::string& text : texts) {
            CItem* item = items ? items->CreateItemByName(text) : nullptr;
            if (!item) continue;
            // Keeps the new item referenced while add runs; after that it lives on only if the
            // unit took a reference of its own.
            CObjectRef hold(item);
            add(item);
        }
    };
    const auto carry = [&unit](CItem* item) { unit.AddCarriedItem(item); };
    if (!HoldsValues()) {
        // The world's creation already added the quick items.
        addItems(backpack, carry);
        return;
    }
    unit.ClearEquipment();
    if (CMapObjectServer* part = unit.GetMapObjectPart()) {
        // The parameters are edited in a copy and handed back whole through SetParameters, so
        // fields not set here keep their present values.
        CObjectParams params = part->objectParams;
        params.life = static_cast<float>(ValueAt<int32_t>(values, 0));
        params.maxLife = static_cast<float>(ValueAt<int32_t>(values, 4));
        params.mana = static_cast<float>(ValueAt<int32_t>(values, 8));
        params.maxMana = static_cast<float>(ValueAt<int32_t>(values, 12));
        // Only the low byte counts: a stored 0x0164 gives 100, and a model weight of 0.5 then
        // makes the resistance 50. Without a model record all resistances become zero.
        const float multiplier = static_cast<float>(ValueAt<uint32_t>(values, 112) & 0xFF);
        const CUnitModelRecord* model = unit.GetModelRecord();
        for (size_t k = 0; k < params.resistances.size(); ++k) {
            const float value = multiplier * (model ? model->resistanceWeights[k] : 0.0f);
            params.resistances[k] = {value, value};
        }
        part->SetParameters(params);
    }
    if (auto* server = dynamic_cast<CUnitServer*>(unit.GetUnitPart())) {
        auto stats = server->EditStats();
        const float maxLife = static_cast<float>(ValueAt<int32_t>(values, 4));
        // The new maximum is set before the hit locations are refilled, so the refill does not
        // work from the old one.
        stats->SetMaxHitPoints(maxLife);
        stats->RefillHitLocations();
        stats->fixedMaxHitPoints = maxLife;
        stats->speed = ValueAt<float>(values, 16);
        stats->actions = ValueAt<float>(values, 20);
        for (size_t k = 0; k < 4; ++k) stats->gaitFactors[k] = ValueAt<float>(values, 24 + 4 * k);
        stats->viewConeCos = ValueAt<float>(values, 40);
        stats->peripheralDistance = ValueAt<float>(values, 44);
        stats->value76 = ValueAt<float>(values, 48);
        std::memcpy(stats->modelValue.data(), values.data() + 52, stats->modelValue.size());
        stats->speedClass1 = values[56];
        stats->speedClass2 = stats->speedClass3 = values[57];
        stats->naturalCombat[0] = ValueAt<float>(values, 60);
        stats->naturalCombat[1] = ValueAt<float>(values, 64);
        stats->naturalCombat[3] = ValueAt<float>(values, 68);
        stats->naturalCombat[4] = ValueAt<float>(values, 72);
        stats->naturalMinDamage = ValueAt<float>(values, 76);
        stats->naturalDamageSpread = ValueAt<float>(values, 80);
        // Seven bytes of the distribution, not seven values.
        std::memcpy(stats->naturalDamage.data(), values.data() + 84, 7);
        // The two tables are read in parallel, 24 bytes apart: for k = 2 the first value comes
        // from offset 124 and the second from 148. Each number fills both halves of its pair.
        for (size_t k = 0; k < stats->perception.size(); ++k) {
            const float seen = ValueAt<float>(values, 116 + 4 * k);
            const float shown = ValueAt<float>(values, 140 + 4 * k);
            stats->perception[k] = {seen, seen};
            stats->conspicuousness[k] = {shown, shown};
        }
        std::memcpy(stats->utilitySkills.data(), values.data() + 164, stats->utilitySkills.size());
        // Marked after the last write to the stats, so the change flag covers the whole set.
        unit.MarkChanged(CUnit::kStatsBlock);
    }
    for (const std::string& text : spells) {
        CSpell* spell = spellManager ? spellManager->CreateSpellFromText(text) : nullptr;
        if (!spell) continue;
        CObjectRef hold(spell);
        unit.AddSpell(spell);
    }
    addItems(quickItems, [&unit](CItem* item) { unit.AddQuickItem(item); });
    addItems(backpack, carry);
    // EquipItem hands back the item it displaced, and the reference that comes with it is released
    // here.
    addItems(armour, [&unit](CItem* item) {
        if (CItem* replaced = unit.EquipItem(item)) replaced->Release();
    });
    addItems(weapons, [&unit](CItem* item) { unit.AddWeapon(item); });
}
