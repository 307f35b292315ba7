/*
 * Runs the server world's side of spell casts, item creation and use, loot, alarms, zone exits and
 * the end of briefings. A cast is narrowed to live, perceived and reachable targets, and each
 * accepted one becomes its own flying spell cast, which may also turn two sides against each
 * other. Loot comes either from a record stored under the object's key or from the loot collector,
 * and both routes end in the player's money and items. The end of a briefing changes the
 * mercenaries first, then pays out the stored outcome and last compiles a small script into the
 * zone script. Player variables are written through the player's server half when there is one,
 * otherwise straight into its variable table.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Strings.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/Spell.h"
#include "items/SpellCast.h"
#include "items/SpellManager.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/ObjectFlags.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "units/Hoover.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

namespace {

// Spell kinds delivered elsewhere, and those whose delivery provokes the target.
constexpr uint32_t kNotDelivered[] = {21, 27, 36};
constexpr uint32_t kProvoking[] = {19, 25, 30, 32, 34, 38};
// Object flag of a corpse whose loot waits in a loot record.
constexpr uint32_t kFlagLootRecord = 0x20000000u;
// Valid levels run from 0 to 4.
constexpr int32_t kAlarmLevels = 5;
constexpr int32_t kMercenarySlots = 10;
// Indexed by slot number minus one, as slots count from 1: slot 3 has "bz2g". Several slots may
// share a zone.
constexpr const char* kMercenaryZones[kMercenarySlots] = {"bz1g", "bz1g",  "bz2g",  "bz6g", "bz8k",
                                                          "bz8k", "bz14h", "bz14h", "bz9k", "bz14h"};

// A null object, or one that is not a map object, yields a default CVector, so callers that have a
// fallback point must choose it themselves.
CVector PositionOf(const CBaseObject* object) {
    const auto* placed = dynamic_cast<const CMapObject*>(object);
    return placed ? placed->GetPosition() : CVector{};
}

// The root is left out because the results are only compared with each other, and squaring keeps
// their order.
float DistanceSquared(const CVector& a, const CVector& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The server half takes precedence because the plain table is only the fallback for a player
// without one.
void SetPlayerVariable(CPlayer& player, std::string_view name, float value) {
    if (CPlayerServer* half = ServerHalf(player))
        half->SetVariable(name, value);
    else
        player.GetVariables().Set(name, value);
}

// Without a server half the value only ever goes up: raising to 1 a variable that already holds 2
// leaves it at 2.
void RaisePlayerVariable(CPlayer& player, std::string_view name, float value) {
    if (CPlayerServer* half = ServerHalf(player))
        half->RaiseVariable(name, value);
    else if (value > player.GetVariables().Get(name))
        player.GetVariables().Set(name, value);
}

// A script string literal has no escape: only printable characters other than the
// quote may go into one.
bool IsScriptLiteral(std::string_view text) {
    // Empty text passes, since all_of holds for an empty range.
    return std::ranges::all_of(text, [](char c) {
        // As an unsigned value a byte such as 0xE9 compares as 233 and fails the upper bound,
        // whether or not plain char is signed.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"';
    });
}

// The format must take a string and then an int, in that order. The longest name built here, such
// as "b.merc10.n10_10", is far below the 64 bytes; snprintf would cut a longer one short.
std::string Formatted(const char* format, const char* name, int32_t slot) {
    char text[64];
    std::snprintf(text, sizeof text, format, name, slot);
    return text;
}

// The variable names of one mercenary slot.
struct SMercenarySlot {
    // Slot 3 gives the name "merc3", variables such as "b.merc3.n1_3", and "amerc_3" for a.
    explicit SMercenarySlot(int32_t slot) : index(slot) {
        char slotName[16];
        std::snprintf(slotName, sizeof slotName, "merc%i", slot);
        name = slotName;
        n1 = Formatted("b.%s.n1_%i", slotName, slot);
        n2 = Formatted("b.%s.n2_%i", slotName, slot);
        n3 = Formatted("b.%s.n3_%i", slotName, slot);
        n8 = Formatted("b.%s.n8_%i", slotName, slot);
        n9 = Formatted("b.%s.n9_%i", slotName, slot);
        n10 = Formatted("b.%s.n10_%i", slotName, slot);
        n11 = Formatted("b.%s.n11_%i", slotName, slot);
        // The buffer is reused here, so this must stay below the lines that still need "merc%i" in
        // it.
        std::snprintf(slotName, sizeof slotName, "amerc_%i", slot);
        a = slotName;
        // The hero's object key follows from its name alone, so it can be looked up in a party or
        // in the world without being stored.
        heroKey = NameToObjectId(name);
    }
    // Holds for slots 1 to 10 only; the index is not checked here.
    const char* GetZone() const { return kMercenaryZones[index - 1]; }

    int32_t index;
    std::string name, n1, n2, n3, n8, n9, n10, n11, a;
    int32_t heroKey;
};

} // namespace

// Packs the exit into the word layout of CZoneExit. std::bit_cast keeps the 32 bits as they are
// instead of converting the number, so a float 1.0f is stored as 0x3F800000.
CZoneExit MakeZoneExit(const CZoneExitInfo& info) {
    CZoneExit exit;
    exit.words[0] = std::bit_cast<uint32_t>(info.passTime);
    // Word 0 is taken by the pass time, so the four deploy area values fill words 1 to 4.
    for (size_t i = 0; i < 4; ++i) exit.words[i + 1] = std::bit_cast<uint32_t>(info.deployArea[i]);
    exit.x1 = info.removeArea[0];
    exit.y1 = info.removeArea[1];
    exit.x2 = info.removeArea[2];
    exit.y2 = info.removeArea[3];
    exit.angle = info.angle;
    exit.target = info.targetZone;
    exit.entrance = info.targetEntrance;
    exit.word5 = std::bit_cast<uint32_t>(info.viewAngle);
    // The angle in word6 is written in either case; this flag tells whether one was given.
    exit.flag = info.hasDeployAngle ? 1 : 0;
    exit.word6 = std::bit_cast<uint32_t>(info.deployAngle);
    return exit;
}

// Replaces the whole list, so exits from an earlier call do not survive.
void CWorldServer::SetZoneExits(const std::vector<CZoneExitRecord>& exits) {
    m_zoneExits.clear();
    for (const CZoneExitRecord& info : exits) {
        // Skipped records leave no gap, so an exit's index in m_zoneExits can be lower than its
        // index in the input.
        if (info.targetZone.empty()) continue;
        // A host's zone list must not end the process: the exit is reported and kept.
        if (info.targetEntrance < 0 && !EqualsNoCaseAZ(info.targetZone, "none"))
            DebugPrint("Wrong entrance number in zone exits data\n");
        m_zoneExits.push_back(MakeZoneExit(info));
    }
}

// --- Spells ---

void CWorldServer::CastSpell(CBaseObject* spellObject, CBaseObject* caster, const CVector& casterPoint,
                             CBaseObject* target, const CVector& targetPoint, int32_t extra) {
    auto* spell = dynamic_cast<CSpell*>(spellObject);
    // A cast with a caster goes ahead only in world mode 1, while one without a caster, from a
    // bare point, is accepted in every mode.
    if (!spell || (caster && m_worldMode != 1)) return;
    if (std::ranges::find(kNotDelivered, spell->GetKind()) != std::end(kNotDelivered)) return;
    // With no target filter and at most one target there is nothing to search for, so the given
    // target or point is used as it stands.
    if ((spell->flags & CSpell::kTargetFilter) == 0 && spell->targets <= 1) {
        LaunchSpellCast(spell, caster, casterPoint, target, targetPoint, extra);
        return;
    }
    auto* casterUnit = AsUnit(caster);
    CPlayer* owner = casterUnit ? casterUnit->GetOwnerPlayer() : nullptr;
    CPlayerServer* controlling = owner ? ServerHalf(*owner) : nullptr;
    int32_t remaining = spell->targets;
    // The shot at the given target uses up one of the spell's targets: with 3 targets, 2 are left
    // for the search below. With a single target nothing is left and the loop does not run.
    if ((spell->flags & CSpell::kFlagStrikeTarget) && !(spell->flags & CSpell::kFlagIc)) {
        --remaining;
        LaunchSpellCast(spell, caster, casterPoint, target, targetPoint, extra);
    }
    // The search is centred on the caster, but candidates are ranked by their distance to
    // targetPoint.
    const CVector centre = caster ? PositionOf(caster) : casterPoint;
    // The grid's order (cells, then insertion) keeps the first-found tie rule the same every run.
    std::vector<CMapObject*> candidates;
    m_aiMap.GetObjectGrid().GetObjectsInRadius(centre, spell->effect.radius, candidates);
    if (auto* targetUnit = AsUnit(target)) {
        if (auto found = std::ranges::find(candidates, targetUnit); found != candidates.end()) {
            candidates.erase(found);
            candidates.insert(candidates.begin(), targetUnit);
        }
    }
    while (remaining > 0) {
        // Repeated every round, so that an object that has died since the search is not picked.
        std::erase_if(candidates, [](const CMapObject* object) { return object->IsDead(); });
        if (candidates.empty()) break;
        // The named target goes first while it is still a candidate. After that the nearest to
        // targetPoint is taken, and the strict comparison leaves a tie with the earlier entry.
        auto chosen = std::ranges::find(candidates, target);
        if (chosen == candidates.end()) {
            chosen = candidates.begin();
            for (auto it = candidates.begin(); it != candidates.end(); ++it)
                if (DistanceSquared((*it)->GetPosition(), targetPoint) <
                    DistanceSquared((*chosen)->GetPosition(), targetPoint))
                    chosen = it;
        }
        // The pointer is copied out because erase invalidates the iterator. Removing the candidate
        // before the checks also lets the loop end: a rejected one does not lower remaining, but
        // the list still shrinks each round.
        CMapObject* candidate = *chosen;
        candidates.erase(chosen);
        // A player's unit may hit only what that player knows of. Any other unit may hit allies
        // freely but must perceive everyone else. A cast without a caster unit skips this test.
        if (controlling) {
            if (!controlling->IsObjectKnown(candidate)) continue;
        } else if (casterUnit) {
            const auto* candidateUnit = AsUnit(candidate);
            // The mask holds one bit per side, and "& 31" keeps the shift within 32 bits, so side
            // 33 would test bit 1.
            const bool allied = candidateUnit && (m_relations.GetAlliedMask(casterUnit->GetSide()) &
                                                  (1u << (candidateUnit->GetSide() & 31)));
            if (!allied && !casterUnit->GetLogic().GetPerceivedObjects().Contains(candidate)) continue;
        }
        // Without a caster unit the candidate's own unit part answers the reach test. If neither
        // offers a server part, the candidate counts as reached.
        auto* reachUnit = casterUnit ? casterUnit : AsUnit(candidate);
        CUnitServer* server = reachUnit ? dynamic_cast<CUnitServer*>(reachUnit->GetUnitPart()) : nullptr;
        const bool reaches =
            !server || server->CanSpellReach(spell, caster, centre, candidate, PositionOf(candidate));
        // Only a successful launch costs a target, so a candidate that is out of reach or invalid
        // is replaced by the next nearest.
        if (reaches && spell->IsValidTarget(casterUnit, candidate)) {
            LaunchSpellCast(spell, caster, casterPoint, candidate, targetPoint, extra);
            --remaining;
        }
    }
}

// Launches one cast at one target or point, then lets a provoking spell stir up the target. Target
// count, perception and reach are not examined here; CastSpell does that for its searched targets.
void CWorldServer::LaunchSpellCast(CBaseObject* spellObject, CBaseObject* caster, const CVector& point,
                                   CBaseObject* target, const CVector& targetPoint, int32_t extra) {
    auto* spell = dynamic_cast<CSpell*>(spellObject);
    if (!spell) return;
    const CVector start = caster ? PositionOf(caster) : point;
    CVector aim = target ? PositionOf(target) : targetPoint;
    // The target's own height is replaced by 0.3 above the surface: ground at 2.0 gives an aim
    // height of 2.3.
    aim.z = GetSurfaceHeight(aim.x, aim.y) + 0.3f;
    // A strike spell still aims at the target's position but is not handed the target itself.
    // targetUnit below is then null, so such a spell provokes nobody.
    CBaseObject* passed = (spell->flags & CSpell::kFlagStrikeTarget) ? nullptr : target;
    CObjectRef cast(CSpellCast::New());
    auto* spellCast = static_cast<CSpellCast*>(cast.Get());
    spellCast->Start(this, spell, caster, start, passed, aim, extra);
    // The first segment runs at once, and the cast joins the spells in flight only if that returns
    // true. Start must come first, since it gives the cast its spell, points and world.
    if (spellCast->Segment()) AddSpellInFlight(spellCast);

    auto* targetUnit = AsUnit(passed);
    auto* casterUnit = AsUnit(caster);
    if (!targetUnit || !caster || std::ranges::find(kProvoking, spell->GetKind()) == std::end(kProvoking))
        return;
    // The target reacts to any caster, even an ally or one that is not a unit; the change of
    // relations below needs an unallied caster unit.
    targetUnit->GetLogic().OnAttacked(caster);
    if (!casterUnit) return;
    if (m_relations.GetAlliedMask(targetUnit->GetSide()) & (1u << (casterUnit->GetSide() & 31))) return;
    m_relations.ProvokeSide(casterUnit, targetUnit);
    // Both units are flagged, because the provocation concerns the relations of both sides.
    targetUnit->SetFlags(targetUnit->GetFlags() | ObjectFlag::kRelationsChanged);
    casterUnit->SetFlags(casterUnit->GetFlags() | ObjectFlag::kRelationsChanged);
}

// --- Items ---

CItem* CWorldServer::CreateItemForRecord(CItemRecord& record) {
    CItem* item = CBaseWorld::CreateItemForRecord(record);
    // An item that comes in below its maximum magic energy has to be registered here to recharge;
    // a full one is left out.
    if (item && item->maxMagicEnergy > item->magicEnergy) AddRechargingItem(item);
    return item;
}

// Returns null when the world has no item manager, so callers must check the result, as
// CompleteBriefing does.
CItem* CWorldServer::CreateItemByName(std::string_view text) {
    CItemManager* items = GetItemManager();
    return items ? items->CreateItemByName(text) : nullptr;
}

CItem* CWorldServer::CreateSpellItem(std::string_view text) {
    CItemManager* items = GetItemManager();
    return items ? items->CreateSpellContainer(text, GetSpellManager()) : nullptr;
}

CSpell* CWorldServer::CreateSpellByName(std::string_view text) {
    CSpellManager* spells = GetSpellManager();
    return spells ? spells->CreateSpellFromText(text) : nullptr;
}

// Takes one use off the item and, for a hero in its owner's party, off the party's stored copy as
// well, so that the two counts stay in step.
void CWorldServer::ConsumeItemUse(CUnit* unit, CItem* item) {
    if (!item) return;
    CPlayer* owner = unit ? unit->GetOwnerPlayer() : nullptr;
    const COwnerHolder* holder = GetItemOwner(item->GetKey());
    if (owner && holder && owner->GetParty().FindHero(unit->GetKey())) {
        CItemManager* stored = owner->GetParty().GetItemManager();
        // The stored copy is looked up by the key from the item's owner holder, not by the item's
        // own key. If there is none, only the world's item is counted down.
        if (auto* copy = stored ? dynamic_cast<CItem*>(stored->FindInstant(holder->GetOwnerKey())) : nullptr)
            --copy->count;
    }
    --item->count;
}

// --- Loot ---

bool CWorldServer::LootObject(CBaseObject* object, CPlayer* player) {
    if (!player || !object) return false;
    const auto* unit = AsUnit(object);
    // A living unit that belongs to a party cannot be looted; this does not stop a dead one, or an
    // object that is not a unit.
    if (unit && !unit->IsDead() && unit->HasParty()) return false;
    if (object->GetFlags() & kFlagLootRecord) {
        auto found = std::ranges::find(m_lootRecords, object->GetKey(), &CLootRecord::objectKey);
        if (found == m_lootRecords.end()) return false;
        // The record is moved out and erased before anything is handed over, so it pays out once.
        // With the flag still set, a second attempt finds no record and returns false.
        CLootRecord record = std::move(*found);
        m_lootRecords.erase(found);
        player->SetMoney(player->GetMoney() + record.money);
        std::vector<CBaseObject*> items;
        for (const CObjectRef& item : record.items)
            if (item.Get()) items.push_back(item.Get());
        player->AddItems(items, 0);
        return true;
    }
    std::vector<CObjectRef> gathered;
    std::vector<CItem*> created;
    int32_t money = 0;
    if (m_lootCollector) m_lootCollector->Loot(*this, object, gathered, created, money);
    std::vector<CBaseObject*> kept, quest;
    for (const CObjectRef& item : gathered) {
        // In a network game quest items go to player 0, whoever did the looting; everything else,
        // and the money, goes to the looter.
        if (IsNetworkGame() && item.Get()->GetClassId() == CItemQuest::kClassId)
            quest.push_back(item.Get());
        else
            kept.push_back(item.Get());
    }
    if (!quest.empty())
        if (CPlayer* first = FindPlayer(0)) first->AddItems(quest, 0);
    player->SetMoney(player->GetMoney() + money);
    // Handing over the items tells the player its money too, so money alone is handed
    // over with an empty list.
    if (!kept.empty() || money != 0) player->AddItems(kept, 0);
    // Counts as looted even if all that was gathered were quest items that went to player 0.
    return !gathered.empty() || money != 0;
}

void CWorldServer::LootAll() {
    CPlayer* player = FindPlayer(0);
    if (!player) return;
    // Each key is looked up again when its turn comes, and whatever is not a dead unit is passed
    // over.
    for (int32_t key : m_allObjects.SortedKeys()) {
        const auto* unit = AsUnit(m_allObjects.Find(key));
        if (!unit || !unit->IsDead()) continue;
        // Looting must come before the destruction, which takes the object out of the world.
        LootObject(m_allObjects.Find(key), player);
        DestroyMapObject(key);
    }
}

// Returns -1 without a live server link or when no player has this hero key. In a loot record, -1
// means open to everyone.
int32_t CWorldServer::LootPlayerNumber(int32_t key) const {
    if (!m_serverLink || m_serverLink->IsDead()) return -1;
    const CPlayerInfoPacket* info = m_serverLink->FindPlayerByHeroKey(key);
    return info ? info->playerNumber : -1;
}

// The object's key is tried as a hero key, so what a player's hero leaves is reserved for that
// player's number and other loot gets -1. Null items are dropped.
void CWorldServer::AddLootRecord(int32_t objectKey, CPlayer* /*ignored*/, int32_t money,
                                 std::span<CBaseObject* const> items) {
    CLootRecord record;
    record.objectKey = objectKey;
    record.playerNumber = LootPlayerNumber(objectKey);
    record.money = money;
    for (CBaseObject* item : items)
        if (item) record.items.emplace_back(item);
    m_lootRecords.push_back(std::move(record));
}

// For player number 2, records marked 2 or -1 match and one marked 3 does not. A player without a
// number sees only the open records.
bool CWorldServer::HasLootFor(int32_t objectKey, int32_t playerKey) const {
    const int32_t number = LootPlayerNumber(playerKey);
    return std::ranges::any_of(m_lootRecords, [&](const CLootRecord& record) {
        return record.objectKey == objectKey && (record.playerNumber == number || record.playerNumber == -1);
    });
}

// Lists only objects that still exist. An object with two matching records appears twice, as keys
// are not merged.
void CWorldServer::CollectLootObjects(int32_t playerKey, std::vector<int32_t>& group) const {
    group.clear();
    const int32_t number = LootPlayerNumber(playerKey);
    for (const CLootRecord& record : m_lootRecords)
        if ((record.playerNumber == number || record.playerNumber == -1) && FindObject(record.objectKey))
            group.push_back(record.objectKey);
}

// --- Alarms ---

void CWorldServer::SetGlobalAlarm(int32_t level, const CVector& point, bool force) {
    if (level < 0 || level >= kAlarmLevels) return;
    CAlarmRecord& alarm = m_alarms[static_cast<size_t>(level)];
    // An alarm already active keeps its first time and place unless the call is forced.
    if (alarm.active && !force) return;
    // A forced level 0 wipes the records of all levels. It must run before the next line, because
    // alarm refers into this array and would be cleared with it.
    if (level == 0 && force) m_alarms.fill({});
    alarm = {1, GetTickCounter(), point.x, point.y};
    for (int32_t key : m_allObjects.SortedKeys()) {
        auto* unit = AsUnit(m_allObjects.Find(key));
        // Units with a party do not follow the alarm.
        if (!unit || unit->HasParty()) continue;
        // Every unit takes the level's behaviour now; only one that the behaviour keeps
        // active is woken, the others act on it once something wakes them.
        unit->GetLogic().OnGlobalAlarm(level);
        if (unit->GetLogic().GetStayActive()) ActivateObject(unit);
    }
}

// --- Briefings and mercenaries ---

void CWorldServer::CompleteBriefing(int32_t playerId, std::string_view text) {
    // The name is placed between quotes in a script further down, so a quote or control character
    // in it could change what gets compiled.
    if (!IsScriptLiteral(text)) {
        DebugPrint("CompleteBriefing: refused the briefing name \"%.*s\": it cannot go into a script\n",
                   static_cast<int>(text.size()), text.data());
        return;
    }
    CStringArray parts;
    SplitString(text, parts, '.');
    // A network game's base map is a zone of this world's own (a single-player kind), yet
    // its briefings belong to the game's host: the live game link tells a network game.
    if (IsNetworkGame() || GetLiveGameClientLink()) {
        // The host works out the briefing's results, so only the third part of the name is sent
        // and nothing is applied here. A name without exactly three parts is dropped.
        if (parts.size() == 3) GetGameFlow().SendBriefingComplete(parts[2]);
        return;
    }
    const CBriefingRecord* outcome = parts.size() == 3 ? GetQuestDatabase().FindBriefing(parts[2]) : nullptr;
    if (CPlayer* player = FindPlayer(playerId)) {
        // Runs even when the database has no outcome for this name, since mercenary briefings are
        // recognised by their full name.
        ApplyBriefingMercenaries(*player, text);
        if (outcome) {
            if (outcome->exp != 0) ShareExperience(player, outcome->exp);
            // lrint rounds to the nearest whole number and, in the default rounding mode, takes
            // halves to the even one: 10.5 gives 10 and 11.5 gives 12.
            player->SetMoney(player->GetMoney() + static_cast<int32_t>(std::lrint(outcome->money)));
            for (const std::string& name : outcome->giveItems) {
                if (CItem* item = CreateItemByName(name)) {
                    CBaseObject* const one[] = {item};
                    player->AddItems(one, 0);
                }
            }
            for (const std::string& name : outcome->removeItems) {
                // This item is made only to learn the class and id behind the name. Names that do
                // not give a quest item remove nothing.
                CObjectRef probe(CreateItemByName(name));
                const auto* item = static_cast<const CItem*>(probe.Get());
                if (item && item->GetClassId() == CItemQuest::kClassId) player->RemoveItem(item->GetId());
            }
            // Given quests are raised to 1 and completed ones set to 2, in this order, so a quest
            // in both lists ends at 2. The zones below follow the same rule.
            for (const std::string& name : outcome->giveQuests) RaisePlayerVariable(*player, name, 1.0f);
            for (const std::string& name : outcome->completeQuests) SetPlayerVariable(*player, name, 2.0f);
            for (const std::string& name : outcome->availableZones) RaisePlayerVariable(*player, name, 1.0f);
            for (const std::string& name : outcome->completeZones) SetPlayerVariable(*player, name, 2.0f);
        }
    }
    // A zone need not define the script a briefing's end calls: the variable is set either way.
    if (!m_zoneScript.CompileText(
            MakeBriefingScript(playerId, text, m_zoneScript.CanCallScript(kBriefingCompleteScript)), 1))
        WarningPrint("The end of briefing \"%.*s\" is not scripted: %s, line %i\n",
                     static_cast<int>(text.size()), text.data(), m_zoneScript.GetLastError().Text.c_str(),
                     static_cast<int>(m_zoneScript.GetLastError().Line));
    // In world mode 3 the zone script is run five times right here, after the new text has been
    // compiled into it.
    if (m_worldMode == 3)
        for (int i = 0; i < 5; ++i) m_zoneScript.Run();
}

// For player 0 and "a.b.c" without the call this yields WorldScript( GSSetVar( 0,"a.b.c",2 ) ).
// The name is inserted unescaped, so it must have passed IsScriptLiteral.
std::string CWorldServer::MakeBriefingScript(int32_t playerId, std::string_view text, bool callScript) {
    const std::string id = std::to_string(playerId), name(text);
    std::string script = "WorldScript( GSSetVar( " + id + ",\"" + name + "\",2 ) ";
    if (callScript) script += std::string(kBriefingCompleteScript) + "( " + id + ", \"" + name + "\" ) ";
    return script + ")";
}

// Compares the full briefing name, ignoring case, with the names of every slot. "b.merc3.n1_3"
// matches slot 3, sets "amerc_3" to 2 and adds the hero "merc3" unless the party already has it.
void CWorldServer::ApplyBriefingMercenaries(CPlayer& player, std::string_view name) {
    CParty& party = player.GetParty();
    for (int32_t i = 1; i <= kMercenarySlots; ++i) {
        const SMercenarySlot slot(i);
        if (EqualsNoCaseAZ(name, slot.n8)) SetPlayerVariable(player, slot.n8, 0);
        if (EqualsNoCaseAZ(name, slot.n10)) {
            // n10 takes the hero out of the party and out of the world, whereas n2 below leaves
            // the map object standing.
            party.RemoveHero(slot.heroKey);
            DestroyMapObject(slot.heroKey);
        }
        if (EqualsNoCaseAZ(name, slot.n2)) party.RemoveHero(slot.heroKey);
        if (EqualsNoCaseAZ(name, slot.n1) || EqualsNoCaseAZ(name, slot.n3)) {
            SetPlayerVariable(player, slot.a, 2.0f);
            if (!party.FindHero(slot.heroKey)) {
                // The prototype name comes from the unit if it exists in this world; "Human Hero"
                // stands in when it does not.
                const CUnit* unit = GetUnit(slot.heroKey);
                const CUnitPrototype* prototype = unit ? unit->GetPrototype() : nullptr;
                party.AddHero(slot.name, prototype ? std::string_view(prototype->name) : "Human Hero",
                              slot.name);
            }
        }
    }
    // Must follow the changes above, because the refresh reads the party and a. It runs for all
    // players, even when no slot matched.
    UpdateMercenaryVariables();
}

// Recomputes each slot's variables for every player from party membership, the zone, the number of
// extra heroes and the current a, n8 and n10.
void CWorldServer::UpdateMercenaryVariables() {
    for (const CObjectRef& ref : PlayersByKey(GetPlayerManager())) {
        auto& player = static_cast<CPlayer&>(*ref.Get());
        const int32_t extra = CountExtraHeroes(player.GetId());
        const CVariableTable& variables = player.GetVariables();
        for (int32_t i = 1; i <= kMercenarySlots; ++i) {
            const SMercenarySlot slot(i);
            const auto set = [&](std::initializer_list<const std::string*> names, float value) {
                for (const std::string* name : names) SetPlayerVariable(player, *name, value);
            };
            const bool inZone = EqualsNoCaseAZ(m_zoneName, slot.GetZone());
            const bool inParty = player.GetParty().FindHero(slot.heroKey) != nullptr;
            // These are copied before the first write because the branches below clear the same
            // variables. n11 starts at 0 and is set to 1 only by the last branch.
            const float a = variables.Get(slot.a), n8 = variables.Get(slot.n8), n10 = variables.Get(slot.n10);
            set({&slot.n11}, 0);
            // The first matching branch wins. For a hero outside the party with n8 and n10 at 0
            // and at most one extra hero, a = 1 gives n1 = 1 and n3 = 0, while a = 2 gives n1 = 0
            // and n3 = 1. With two extra heroes n9 is 1 instead. If a is 0 and n8 is 1, no branch
            // applies and only n11 has changed.
            if (inParty && n10 != 0) {
                set({&slot.n8, &slot.n1, &slot.n2, &slot.n3, &slot.n9}, 0);
            } else if (inParty) {
                set({&slot.n8, &slot.n1, &slot.n3, &slot.n9}, 0);
                set({&slot.n2}, inZone ? 1.0f : 0.0f);
            } else if (n10 != 0) {
                set({&slot.n8, &slot.n1, &slot.n2, &slot.n3, &slot.n9, &slot.n10, &slot.a}, 0);
            } else if (a != 0 && n8 == 1.0f) {
                set({&slot.n1, &slot.n2, &slot.n3, &slot.n9, &slot.n10}, 0);
            } else if (a != 0 && extra > 1) {
                set({&slot.n1, &slot.n3, &slot.n8, &slot.n2}, 0);
                set({&slot.n9}, 1.0f);
            } else if (a != 0) {
                set({&slot.n1}, a == 1.0f ? 1.0f : 0.0f);
                set({&slot.n3}, a == 1.0f ? 0.0f : 1.0f);
                set({&slot.n8, &slot.n2, &slot.n9}, 0);
            } else if (n8 != 1.0f) {
                set({&slot.n11}, 1.0f);
            }
        }
    }
}
