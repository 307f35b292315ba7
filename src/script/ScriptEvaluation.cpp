/*
 * Evaluates the function calls inside script conditions and commands. Prepare first fills the
 * argument slots from variables of the frame and the globals, then evaluates nested calls, each of
 * which goes through its own Prepare with the same frame. One of the three CalcFunction overloads
 * then picks the function by the call's id and yields a float, an object or a group. Object and
 * group results live in the engine's temporaries, and the argument slots point at them until the
 * caller drops them. A missing world, player or object gives a fixed answer such as 0 or null,
 * while an unknown id is fatal.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/Fatal.h"
#include "core/IsaacRandom.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "script/Script.h"
#include "world/WorldServer.h"

namespace {

// The distance functions' answer when an object is missing.
constexpr float kFarAway = 1e30f;
// The name-derived id of "Hero", the first hero of a new game.
constexpr int32_t kFirstHeroKey = 1000011214;

const CObjectGroup& EmptyGroup() {
    static const CObjectGroup empty;
    return empty;
}

float Truth(bool value) {
    return value ? 1.0f : 0.0f;
}

CPositionedObject* Positioned(CBaseObject* object) {
    return dynamic_cast<CPositionedObject*>(object);
}


CMapObjectServer* PartOf(CBaseObject* object) {
    auto* mapObject = dynamic_cast<CMapObject*>(object);
    return mapObject ? mapObject->GetMapObjectPart() : nullptr;
}

// Measured on the ground plane: from (0, 0) to (3, 4) is 5 at whatever height.
float GroundDistance(const CVector& a, float x, float y) {
    const float dx = a.x - x;
    const float dy = a.y - y;
    return std::sqrt(dx * dx + dy * dy);
}

CPlayer* FindPlayer(CScript& engine, float id) {
    CWorldServer* world = engine.GetWorld();
    return world ? world->FindPlayer(TruncateToInt(id)) : nullptr;
}

CPlayerServer* ServerHalf(CPlayer* player) {
    return player ? dynamic_cast<CPlayerServer*>(player->GetHalf()) : nullptr;
}

CBaseObject* FindObject(CScript& engine, int32_t key) {
    CWorldServer* world = engine.GetWorld();
    return world ? world->FindObject(key) : nullptr;
}

const CAlarmRecord* Alarm(CScript& engine, float level) {
    CWorldServer* world = engine.GetWorld();
    return world ? world->GetAlarm(RoundToInt(level)) : nullptr;
}

bool HostLinkOpen(CWorldServer* world) {
    return world && world->GetServerLink() && !world->GetServerLink()->IsDead();
}

// Every, Any and Sum: the first nested float call is the expression, evaluated again
// for each member with the loop variable holding it.
float RunLoopFunction(SSCCmd& call, CScript& engine, CScriptFrame& frame) {
    // Prepare has already run the expression once, with whatever the loop variable held before;
    // that result is not used, as the loop below evaluates it anew.
    const CObjectGroup& group = call.GroupAt(0);
    const SSCNestedCall* expression = nullptr;
    for (const SSCNestedCall& nested : call.NestedCalls)
        if (nested.Kind == ScriptKind::kFloat) {
            expression = &nested;
            break;
        }
    // With a constant or a plain variable the value cannot change from member to member, so no
    // loop is needed. Every hands the value back as it is, and Sum multiplies: three members at 2
    // give 6.
    if (!expression) {
        const float value = call.FloatArgs[0];
        if (call.Id == 104) return value;
        if (call.Id == 105) return Truth(value != 0);
        return static_cast<float>(group.GetCount()) * value;
    }
    float total = 0;
    for (size_t i = 0; i < group.GetCount(); ++i) {
        // The slot points at the bound variable itself, so the nested call finds the new member
        // when its own Prepare binds that variable. The last member visited stays in it
        // afterwards.
        if (call.ObjectArgs[0]) call.ObjectArgs[0]->Assign(group.GetAt(i));
        call.CalcParameters(engine, frame, *expression);
        const float value = call.FloatArgs[static_cast<size_t>(expression->Slot)];
        // Every ends at the first 0 and Any at the first other value, so the expression is not
        // evaluated for the rest.
        if (call.Id == 104 && value == 0) return 0;
        if (call.Id == 105 && value != 0) return 1;
        total += value;
    }
    // An empty group gives 1 for Every and 0 for Any and Sum. With results 1, 0, 1 Sum gives 2.
    return call.Id == 104 ? 1.0f : call.Id == 105 ? 0.0f : total;
}

float FloatFunction(SSCCmd& call, CScript& engine, CScriptFrame& frame) {
    const std::vector<float>& f = call.FloatArgs;
    CWorldServer* world = engine.GetWorld();
    switch (call.Id) {
    case 69: // IsEqual
        return Truth(f[0] == f[1]);
    case 70: // IsLess
        return Truth(f[0] < f[1]);
    case 71: // IsGreater
        return Truth(f[0] > f[1]);
    case 72: // IsEqualString
        return Truth(call.StringArgs[0] == call.StringArgs[1]);
    case 73:
        return f[0] + f[1];
    case 74:
        return f[0] - f[1];
    case 75:
        return f[0] * f[1];
    case 76:
        return f[0] / f[1];
    case 77: // Not
        return Truth(f[0] == 0);
    // The factor is 1 / 4294967295, so the result runs from 0 to f[0], both included: with f[0] =
    // 10 a draw of 2147483648 gives about 5. The product is formed in double to keep the draw's 32
    // bits until the final cast.
    case 95: { // Random
        const uint32_t r = CIsaacRandom::Global().Next();
        return static_cast<float>(static_cast<double>(r) * f[0] * 2.3283064370807974e-10);
    }
    case 104:
    case 105:
    case 106:
        return RunLoopFunction(call, engine, frame);
    case 79:
    case 80:
    case 81:
    case 82: { // HP, MaxHP, Mana, MaxMana
        const CMapObjectServer* part = PartOf(call.ObjectAt(0));
        if (!part) return 0;
        return call.Id == 79   ? part->objectParams.life
               : call.Id == 80 ? part->objectParams.maxLife
               : call.Id == 81 ? part->objectParams.mana
                               : part->objectParams.maxMana;
    }
    // IsDead and IsAlive are not opposites: both give 0 for a missing object or one without a map
    // object part.
    case 100: { // IsDead
        const CMapObjectServer* part = PartOf(call.ObjectAt(0));
        return Truth(part && part->IsDead());
    }
    case 99: { // IsAlive
        const CMapObjectServer* part = PartOf(call.ObjectAt(0));
        return Truth(part && !part->IsDead());
    }
    case 85:
    case 86: { // GetX, GetY
        const CPositionedObject* object = Positioned(call.ObjectAt(0));
        if (!object) return 0;
        return call.Id == 85 ? object->m_worldPosition.x : object->m_worldPosition.y;
    }
    // The stored z is counted from the ground, so the ground height under the object is added; a
    // unit is asked for its own ground height, other objects use the world's.
    case 87: { // GetZ
        const CPositionedObject* object = Positioned(call.ObjectAt(0));
        if (!object) return 0;
        const CVector& p = object->m_worldPosition;
        if (const CUnit* unit = AsUnit(call.ObjectAt(0))) return p.z + unit->GetGroundHeight(p.x, p.y);
        return p.z + (world ? world->GetGroundHeight(p.x, p.y) : 0.0f);
    }
    // f[0] is an offset in ticks from now: at tick 100 an offset of 12.4 asks for the position at
    // tick 112.
    case 191:
    case 192: { // GetFutureX, GetFutureY
        const auto* object = dynamic_cast<CMapObject*>(call.ObjectAt(0));
        if (!object) return 0;
        const int32_t now = world ? world->GetTickCounter() : 0;
        const CVector p = object->GetPositionAtTick(RoundToInt(static_cast<float>(now) + f[0]));
        return call.Id == 191 ? p.x : p.y;
    }
    case 102: { // GetObjectID
        const CBaseObject* object = call.ObjectAt(0);
        return object ? static_cast<float>(object->GetKey()) : 0.0f;
    }
    case 101: { // GetPlayer
        const CUnit* unit = AsUnit(call.ObjectAt(0));
        return unit ? static_cast<float>(unit->GetSide()) : 0.0f;
    }
    case 143: { // GetAIClass
        const CUnit* unit = AsUnit(call.ObjectAt(0));
        return unit ? static_cast<float>(unit->GetAIClass()) : -1.0f;
    }
    case 144: { // GetLeverState
        const CBaseObject* object = call.ObjectAt(0);
        const auto* lever =
            object && object->GetClassId() == 93 ? dynamic_cast<const CLeverObject*>(object) : nullptr;
        return lever ? static_cast<float>(lever->GetState()) : 0.0f;
    }
    case 153: { // IsUnitInWater
        const CPositionedObject* object = Positioned(call.ObjectAt(0));
        return Truth(object && world && world->GetAIMap().IsWater(object->m_worldPosition));
    }
    // A missing object counts as looted, unlike in the flag test below, which gives 0 for it.
    case 227: { // WasLooted
        const CBaseObject* object = call.ObjectAt(0);
        return object ? Truth((object->GetFlags() & CMapObject::kFlagLooted) != 0) : 1.0f;
    }
    // What is tested is the speaking flag.
    case 230: { // IsUnitBlocked
        const CBaseObject* object = call.ObjectAt(0);
        return Truth(object && (object->GetFlags() & CMapObject::kFlagSpeaking) != 0);
    }
    // Asks the visible set of player 0; the call names no player of its own.
    case 229: { // IsUnitVisible
        const CBaseObject* object = call.ObjectAt(0);
        CPlayerServer* half = ServerHalf(world ? world->FindPlayer(0) : nullptr);
        return Truth(object && half && half->GetVisibleSet().Contains(object));
    }
    case 97: { // IsEnemy
        const CUnit* unit = AsUnit(call.ObjectAt(0));
        if (!unit) return 0;
        // The side is cut to 0..31 to keep the shift within 32 bits, so 33 tests the bit of side
        // 1. Both masks must hold the bit.
        const uint32_t bit = 1u << (static_cast<uint32_t>(TruncateToInt(f[0])) & 31u);
        return Truth((unit->GetEnemySides() & bit) && (unit->GetEnemyFilter() & bit));
    }
    // A missing object is put at 1e30, so a test such as distance less than 10 fails instead of
    // succeeding on 0.
    case 83: { // DistanceUnitUnit
        const CPositionedObject* a = Positioned(call.ObjectAt(0));
        const CPositionedObject* b = Positioned(call.ObjectAt(1));
        if (!a || !b) return kFarAway;
        return GroundDistance(a->m_worldPosition, b->m_worldPosition.x, b->m_worldPosition.y);
    }
    case 84: { // DistanceUnitPoint
        const CPositionedObject* a = Positioned(call.ObjectAt(0));
        return a ? GroundDistance(a->m_worldPosition, f[0], f[1]) : kFarAway;
    }
    // The point is f[0], f[1]; f[2], f[3] is the low corner and f[4], f[5] the high one, edges
    // included. Corners given the other way round hold no point.
    case 187: // IsInSquare
        return Truth(f[2] <= f[0] && f[0] <= f[4] && f[3] <= f[1] && f[1] <= f[5]);
    case 188: { // UnitInSquare
        const CPositionedObject* object = Positioned(call.ObjectAt(0));
        if (!object) return 0;
        const CVector& p = object->m_worldPosition;
        return Truth(f[0] <= p.x && p.x <= f[2] && f[1] <= p.y && p.y <= f[3]);
    }
    case 197: // IsInArea
        return static_cast<float>(engine.FindOrAddArea(RoundToInt(f[0])).Contains(f[1], f[2]));
    case 189: // GetZValue
        return world ? world->GetGroundHeight(f[0], f[1]) : 0.0f;
    case 190: // GetBSZValue
        return world ? world->GetSurfaceHeight(f[0], f[1]) : 0.0f;
    case 88: // GroupSize
        return static_cast<float>(call.GroupAt(0).GetCount());
    case 92: // GroupHas
        return Truth(call.ObjectAt(0) && call.GroupAt(0).Contains(call.ObjectAt(0)));
    case 124: { // HaveItem
        CPlayer* player = FindPlayer(engine, f[0]);
        return Truth(player && player->HasItem(static_cast<uint32_t>(TruncateToInt(f[1]))));
    }
    // In a network game with an open link the value comes from the link and the player id in f[0]
    // is not looked at; otherwise the player's own table answers, or 0 without a player.
    case 128: { // GSGetVar
        if (GetGameFlow().IsNetworkGame() && HostLinkOpen(world))
            return world->GetServerLink()->GetVariable(call.StringArgs[0]);
        CPlayer* player = FindPlayer(engine, f[0]);
        return player ? player->GetVariables().Get(call.StringArgs[0]) : 0.0f;
    }
    case 209: // GetMercsNumber
        return world ? static_cast<float>(world->CountExtraHeroes(TruncateToInt(f[0]))) : 0.0f;
    case 225: { // GetLootItemsCount
        const CPlayer* player = FindPlayer(engine, f[0]);
        return player ? static_cast<float>(player->GetLootItemsCount()) : 0.0f;
    }
    case 226: { // GetMoney
        const CPlayer* player = FindPlayer(engine, f[0]);
        return player ? static_cast<float>(player->GetMoney()) : 0.0f;
    }
    // State 2 is danger and 0 is safety; in any other state, or without a server half, both
    // functions give 0.
    case 177:
    case 178: { // IsPlayerInDanger, IsPlayerInSafety
        const CPlayerServer* half = ServerHalf(FindPlayer(engine, f[0]));
        if (!half) return 0;
        return Truth(half->GetDangerState() == (call.Id == 177 ? 2 : 0));
    }
    // Maps relation 0 to 1, relation 2 to -1 and the rest to 0. Sides outside 0..31 give 0 without
    // reaching GetRelation.
    case 96: { // GetDiplomacy
        const int32_t a = TruncateToInt(f[0]);
        const int32_t b = TruncateToInt(f[1]);
        if (!world || a < 0 || a > 31 || b < 0 || b > 31) return 0;
        const int relation = world->GetRelations().GetRelation(a, b);
        return relation == 0 ? 1.0f : relation == 2 ? -1.0f : 0.0f;
    }
    case 103: { // IsAlarm
        const CAlarmRecord* alarm = Alarm(engine, f[0]);
        return Truth(alarm && alarm->active);
    }
    case 139: { // AlarmTime
        const CAlarmRecord* alarm = Alarm(engine, f[0]);
        return alarm ? static_cast<float>(alarm->tick) : 0.0f;
    }
    case 140:
    case 141: { // AlarmPosX, AlarmPosY
        const CAlarmRecord* alarm = Alarm(engine, f[0]);
        if (!alarm) return 0;
        return call.Id == 140 ? alarm->x : alarm->y;
    }
    // The night factor is passed on as it is, so a condition holds for each value other than 0.
    case 170: // IsNight
        return world ? world->GetNightFactorValue() : 0.0f;
    case 181: // GetWorldTime
        return world ? static_cast<float>(world->GetHour()) : 0.0f;
    case 162: // IsCameraPlaying
        return Truth(GetGameFlow().IsCameraPlaying());
    default:
        ReportFatalError("Function does not return float at SSCCmd::CalcFunction");
    }
}

// Turns a place in the party into the hero's unit by its key. Null when the index is out of range
// or the world holds no unit under that key.
CBaseObject* UnitOfHeroRecord(CWorldServer& world, CPlayer& player, int32_t index) {
    const CParty& party = player.GetParty();
    if (index < 0 || static_cast<size_t>(index) >= party.GetHeroCount()) return nullptr;
    return AsUnit(world.GetObject(party.GetHero(static_cast<size_t>(index)).key));
}

CBaseObject* ObjectFunction(SSCCmd& call, CScript& engine) {
    CWorldServer* world = engine.GetWorld();
    switch (call.Id) {
    case 78: { // GetObject
        const int32_t key = TruncateToInt(call.FloatArgs[0]);
        CBaseObject* object = FindObject(engine, key);
        if (!object) DebugPrint("Object with ID %d not found in function \"%s\".\n", key, "GetObject");
        return object;
    }
    case 133: { // GetObjectByName
        const std::string& name = call.StringArgs[0];
        CBaseObject* object = FindObject(engine, NameToObjectId(name));
        if (!object)
            DebugPrint("Object with name %s not found in function \"%s\".\n", name.c_str(),
                       "GetObjectByName");
        return object;
    }
    case 171: { // GetObjectByID
        // strtol stops at the first character that is no digit: "12a" gives 12, and a text without
        // a number gives 0, which is then looked up as a key.
        const std::string& text = call.StringArgs[0];
        // Numbers beyond 32 bits stop at the largest or smallest key, as the run time's conversion does.
        const long number = std::clamp<long>(std::strtol(text.c_str(), nullptr, 10), INT32_MIN, INT32_MAX);
        CBaseObject* object = FindObject(engine, static_cast<int32_t>(number));
        if (!object)
            DebugPrint("Object with ID %s not found in function \"%s\".\n", text.c_str(), "GetObjectByID");
        return object;
    }
    // A found player implies a world, so the dereference needs no test of its own. The player id
    // truncates but the hero index rounds.
    case 180: { // GetUnitOfPlayer
        CPlayer* player = FindPlayer(engine, call.FloatArgs[0]);
        return player ? UnitOfHeroRecord(*world, *player, RoundToInt(call.FloatArgs[1])) : nullptr;
    }
    // Three sources in order: the host's hero through an open link, the first hero of player 0,
    // then the fixed key. A party whose first hero has no unit gives null and does not fall
    // through to the key.
    case 228: { // GetLeader
        if (!world) return nullptr;
        if (HostLinkOpen(world)) return world->FindObject(world->GetServerLink()->GetHostHeroKey());
        CPlayer* player = world->FindPlayer(0);
        if (player && player->GetParty().GetHeroCount() != 0) return UnitOfHeroRecord(*world, *player, 0);
        return world->FindObject(kFirstHeroKey);
    }
    default:
        ReportFatalError("Function does not return object at SSCCmd::CalcFunction");
    }
}

void AddPerceived(CObjectGroup& result, CBaseObject* object) {
    const CUnit* unit = AsUnit(object);
    if (!unit) return;
    for (const CObjectRef& seen : unit->GetLogic().GetPerceivedObjects())
        if (seen) result.Add(seen.Get());
}

// The result arrives as a new empty temporary, apart from the arguments, so a case that finds
// nothing can simply return.
void GroupFunction(SSCCmd& call, CScript& engine, CObjectGroup& result) {
    CWorldServer* world = engine.GetWorld();
    switch (call.Id) {
    case 89:
        result.Union(call.GroupAt(0), call.GroupAt(1));
        return;
    case 90:
        result.Difference(call.GroupAt(0), call.GroupAt(1));
        return;
    case 91:
        result.Intersection(call.GroupAt(0), call.GroupAt(1));
        return;
    case 93: // UnitSee
        AddPerceived(result, call.ObjectAt(0));
        return;
    case 94: // GroupSee
        for (CBaseObject* member : call.GroupAt(0)) AddPerceived(result, member);
        return;
    // Joins three sources: the player's base view set, the player's units themselves and what each
    // of those units perceives.
    case 165: { // PlayerSee
        CPlayer* player = FindPlayer(engine, call.FloatArgs[0]);
        if (!player) return;
        if (CPlayerServer* half = ServerHalf(player))
            for (CBaseObject* object : half->GetBaseViewSet())
                if (object) result.Add(object);
        for (const CObjectRef& unit : player->GetUnits().Snapshot()) {
            result.Add(unit.Get());
            AddPerceived(result, unit.Get());
        }
        return;
    }
    case 98: { // GetPlayerUnits
        if (!world) return;
        const int32_t side = TruncateToInt(call.FloatArgs[0]);
        for (const auto& [key, object] : world->GetAllObjects()) {
            const CUnit* unit = AsUnit(object);
            if (unit && unit->GetSide() == side) result.Add(object);
        }
        return;
    }
    default:
        ReportFatalError("Function does not return group at SSCCmd::CalcFunction");
    }
}

} // namespace

const CObjectGroup& SSCCmd::GroupAt(size_t slot) const {
    return GroupArgs[slot] ? *GroupArgs[slot] : EmptyGroup();
}

// Floats and strings are copied, while object and group slots point into the frame, so a write
// through such a slot changes the variable. The frame must therefore outlive the use of the call,
// and slots are bound again for each evaluation because commands have frames of their own.
void SSCCmd::SetParameters(const std::vector<SSCBinding>& bindings, CScriptFrame& frame) {
    for (const SSCBinding& binding : bindings) {
        const auto slot = static_cast<size_t>(binding.Slot);
        const auto index = static_cast<size_t>(binding.VarIndex);
        if (binding.VarIndex < 0 || index >= frame.GetCount(binding.Kind))
            ReportFatalError("SSCCmd::SetParameters, unknown parameter type");
        switch (binding.Kind) {
        case ScriptKind::kFloat:
            FloatArgs[slot] = frame.FloatValues[index];
            break;
        case ScriptKind::kString:
            StringArgs[slot] = frame.StringValues[index];
            break;
        case ScriptKind::kObject:
            ObjectArgs[slot] = &frame.ObjectValues[index];
            break;
        case ScriptKind::kGroup:
            GroupArgs[slot] = &frame.GroupValues[index];
            break;
        default:
            ReportFatalError("SSCCmd::SetParameters, unknown parameter type");
        }
    }
}

// An object or group slot is passed as a reference to the pointer, so it is redirected to a
// temporary and the variable it pointed at before keeps its value.
void SSCCmd::CalcParameters(CScript& engine, CScriptFrame& frame, const SSCNestedCall& nested) {
    const auto slot = static_cast<size_t>(nested.Slot);
    switch (nested.Kind) {
    case ScriptKind::kFloat:
        nested.Call->CalcFunction(engine, frame, &FloatArgs[slot]);
        return;
    case ScriptKind::kString:
        nested.Call->Prepare(engine, frame);
        ReportFatalError("Function does not return string at SSCCmd::CalcFunction");
    case ScriptKind::kObject:
        nested.Call->CalcFunction(engine, frame, ObjectArgs[slot]);
        return;
    case ScriptKind::kGroup:
        nested.Call->CalcFunction(engine, frame, GroupArgs[slot]);
        return;
    default:
        ReportFatalError("SSCCmd::CalcParameters, unknown function parameter type");
    }
}

// Slots with neither a binding nor a nested call keep the value they already hold: in
// IsLess(HP(u), 10) slot 0 is computed each time and slot 1 stays 10. A call must be prepared
// before each evaluation, since the other slots go stale.
void SSCCmd::Prepare(CScript& engine, CScriptFrame& frame) {
    SetParameters(LocalBindings, frame);
    SetParameters(GlobalBindings, engine.Globals);
    for (const SSCNestedCall& nested : NestedCalls) CalcParameters(engine, frame, nested);
}

void SSCCmd::CalcFunction(CScript& engine, CScriptFrame& frame, float* result) {
    Prepare(engine, frame);
    *result = FloatFunction(*this, engine, frame);
}

// A null result still gives a slot that points at a reference, only an empty one.
void SSCCmd::CalcFunction(CScript& engine, CScriptFrame& frame, CObjectRef*& slot) {
    Prepare(engine, frame);
    CBaseObject* object = ObjectFunction(*this, engine);
    slot = engine.NewTempObject();
    slot->Assign(object);
}

void SSCCmd::CalcFunction(CScript& engine, CScriptFrame& frame, CObjectGroup*& slot) {
    Prepare(engine, frame);
    CObjectGroup* result = engine.NewTempGroup();
    GroupFunction(*this, engine, *result);
    slot = result;
}
