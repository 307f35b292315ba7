/*
 * Turns skill orders on a target into pending orders and carries them out when the current order
 * is applied. The order methods check the target and hand a code to QueueSkill; for science,
 * ChooseSkillSpot picks the standing point with the shortest path. ApplySkill then acts by code:
 * looting has no contest, science is judged by the target object, and stealing and taming compare
 * the science values of both units. Taming continues in the target's own TryTame, which moves
 * m_tameStage from 0 up to 3, and Untame brings it back to 0.
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ai/AIMap.h"
#include "ai/Motivation.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "net/Player.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "ui/ConsoleChannels.h"
#include "units/RelationTable.h"
#include "units/UnitServer.h"
#include "units/UnitServerHelpers.h"
#include "world/WorldServer.h"

using unit_server::ServerOf;

namespace {

// A spot counts as reached when the path ends this close to it (squared, in x and y).
constexpr float kSpotReach2 = 0.04f;

const char* SkillName(int32_t code) {
    switch (code) {
    case CUnitServer::kSkillScience:
        return "science";
    case CUnitServer::kSkillStealing:
        return "stealing";
    default:
        return "tame";
    }
}

// The length in cells of the plan's whole path from the unit to its goal.
float PathLength(const CMovePlan& plan, const CVector& from) {
    // World positions are doubled to count in cells, so a cell is half a world unit wide. Path
    // points are cell indices and get 0.5 to reach the cell's centre, while the goal is already in
    // cells. World x 1.0 starts the walk at 2.0, and a point with x 4 is met at 4.5.
    float x = from.x * 2, y = from.y * 2, length = 0;
    const auto walk = [&](float nx, float ny) {
        length += std::hypot(nx - x, ny - y);
        x = nx, y = ny;
    };
    // The command's points come first and the pending ones continue the path; swapping the loops
    // would add a jump there and back to the length.
    for (const SPathPoint& point : plan.command.points) walk(point.x + 0.5f, point.y + 0.5f);
    for (const SPathPoint& point : plan.pending) walk(point.x + 0.5f, point.y + 0.5f);
    walk(plan.goalX, plan.goalY);
    return length;
}

} // namespace

// The order is built directly in m_pendingOrder, so whatever was pending before is lost even when
// ConfirmOrder refuses the new one. A refusal empties it again, so the refused skill does not stay
// behind.
bool CUnitServer::QueueSkill(int32_t code, CBaseObject* target, uint8_t flag, uint32_t tool,
                             int32_t acknowledgement) {
    m_pendingOrder.Empty();
    m_pendingOrder.kind = CUnitOrder::kSkill;
    m_pendingOrder.value = code;
    m_pendingOrder.target.Assign(target);
    m_pendingOrder.run = flag;
    m_pendingOrder.extra = tool;
    if (ConfirmOrder(m_pendingOrder, acknowledgement)) return true;
    m_pendingOrder.Empty();
    return false;
}

// The tool's number travels in the order's extra field and is looked up as an item when ApplySkill
// runs, so an item gone by then simply counts as no tool.
bool CUnitServer::OrderScience(CBaseObject* target, int32_t tool, uint8_t flag) {
    if (!target) return false;
    return QueueSkill(kSkillScience, target, flag, static_cast<uint32_t>(tool), kNoticeScienceConfirmed);
}

bool CUnitServer::OrderStealing(CBaseObject* target, uint8_t flag) {
    const auto* victim = AsUnit(target);
    if (!victim || victim->IsDead() || victim == Unit()) return false;
    return QueueSkill(kSkillStealing, target, flag, 0, kNoticeStealingConfirmed);
}

bool CUnitServer::OrderTaming(CBaseObject* target, uint8_t flag) {
    const auto* creature = AsUnit(target);
    const CUnit* unit = Unit();
    // Two units without a player count as one party; the units database's prototype 50 is
    // never tamed by order.
    if (!creature || !unit || creature->IsDead() || creature == unit ||
        creature->GetOwnerPlayer() == unit->GetOwnerPlayer() ||
        creature->GetPrototypeIndex() == kUntameablePrototype)
        return false;
    return QueueSkill(kSkillTaming, target, flag, 0, kNoticeScienceConfirmed);
}

// Unlike stealing and taming, looting demands a dead unit.
bool CUnitServer::OrderLooting(CBaseObject* target, uint8_t flag) {
    const auto* corpse = AsUnit(target);
    if (!corpse || !corpse->IsDead() || corpse == Unit()) return false;
    return QueueSkill(kSkillLooting, target, flag, 0, kNoticeLootingConfirmed);
}

// False means that the target offers use points but none can be reached. True also covers the
// cases with nothing to choose (another kind of order, no map object, no use points), and then
// order and plan stay untouched.
bool CUnitServer::ChooseSkillSpot(CUnitOrder& order, CMovePlan& plan) {
    CUnit* unit = Unit();
    auto* target = dynamic_cast<CMapObject*>(order.target.Get());
    if (!unit || order.kind != CUnitOrder::kSkill || order.value != kSkillScience || !target) return true;
    std::vector<CVector> spots;
    target->GetUsePoints(spots, unit->GetRadius());
    if (spots.empty()) return true;
    bool found = false;
    float best = 0;
    for (const CVector& spot : spots) {
        CMovePlan scratch;
        float cost = 0;
        if (DistanceSquaredXY(unit->GetPosition(), spot) <= kSpotReach2) {
            // The path search refuses a goal the unit stands on; standing there costs nothing.
            scratch.SetStandHere(*unit);
        } else {
            if (!Map()->FindPath(*unit, spot, scratch, kDefaultLimit, 0)) continue;
            const CVector end{scratch.goalX * 0.5f, scratch.goalY * 0.5f, 0};
            // A found path may end short of the spot; one ending more than 0.2 world units away
            // (0.04 squared) is not accepted as reaching it.
            if (DistanceSquaredXY(end, spot) > kSpotReach2) continue;
            cost = PathLength(scratch, unit->GetPosition());
        }
        // On equal cost the earlier spot stays chosen.
        if (found && cost >= best) continue;
        found = true;
        best = cost;
        order.point = spot;
        plan = std::move(scratch);
    }
    if (!found) return false;
    order.fixedPoint = 1;
    return true;
}

void CUnitServer::ApplySkill(CBaseObject* target) {
    CUnit* unit = Unit();
    if (!unit || m_currentOrder.kind != CUnitOrder::kSkill) return;
    const int32_t code = m_currentOrder.value;
    auto* targetUnit = AsUnit(target);
    CWorldServer& world = World();

    if (code == kSkillLooting) {
        if (!targetUnit) return;
        // The reference is held across looting and removal, because the target's key is still read
        // after LootObject has run.
        CObjectRef keep(targetUnit);
        if (CPlayer* player = unit->GetOwnerPlayer()) world.LootObject(targetUnit, player);
        world.DestroyMapObject(targetUnit->GetKey());
        Map()->GetSenseSystem().EmitSound(*this, 1.5f * m_stats.conspicuousness[CUnitStats::kNoise][1], 26);
        return;
    }
    if (code != kSkillScience && code != kSkillStealing && code != kSkillTaming) return;

    // Every skill is decided by the science values of the two units: science is the
    // one utility skill that can be raised, and it is the taming strength too.
    const float own = m_stats.GetUtilitySkill(CUnitStats::kScience, unit);
    const CUnitServer* targetServer = ServerOf(targetUnit);
    const float other =
        targetServer ? targetServer->GetStats().GetUtilitySkill(CUnitStats::kScience, targetUnit) : 0.0f;
    TraceAI("Unit" + std::to_string(unit->GetKey()) + " is using skill " + SkillName(code) +
            " his_skill = " + TraceFloat(own) + " target_skill = " + TraceFloat(other));

    if (code == kSkillScience) {
        CAccessRecord access{1, 0, 0};
        CItemManager* items = world.GetItemManager();
        if (const auto* tool = items ? dynamic_cast<const CItem*>(
                                           items->FindInstant(static_cast<int32_t>(m_currentOrder.extra)))
                                     : nullptr) {
            const std::array<int32_t, 3> usage = tool->GetActionInfo();
            if (usage != std::array<int32_t, 3>{}) access = {usage[0], usage[1], usage[2]};
        }
        // The unit's science, rounded to a whole number, is added on top of whichever record was
        // chosen, the default or the tool's; a tool whose three numbers are all 0 leaves the
        // default.
        access.level += static_cast<int32_t>(std::lrint(own));
        auto* object = dynamic_cast<CMapObject*>(target);
        if (!object || !object->ApplyScience(access, unit)) Acknowledge(kNoticeScienceRefused);
        return;
    }

    if (!targetUnit || !targetServer) return;
    // A tie goes to the target: 30 against 30 fails and provokes its side, while 31 against 30
    // succeeds.
    if (other >= own) {
        world.GetRelations().ProvokeSide(unit, targetUnit);
        return;
    }
    if (code == kSkillTaming) {
        if (!targetUnit->GetServer()->TryTame(unit, own)) Acknowledge(kNoticeResistedTaming);
        return;
    }

    if (targetUnit->HasParty()) return;
    CPlayer* thief = unit->GetOwnerPlayer();
    if (CItem* item = targetUnit->TakeStealableItem()) {
        TraceAI("Item has been stolen from");
        if (thief) {
            CBaseObject* const items[] = {item};
            thief->AddItems(items, 0);
        }
        // The item is released whether or not a player received it, so a thief without a player
        // still removes it from the target.
        item->Release();
        return;
    }
    if (thief && world.LootObject(targetUnit, thief)) return;
    Acknowledge(kNoticeNothingStolen);
}

// Each successful call advances the taming by one stage: first the tamer's side stops being an
// enemy, then the unit changes side, and last it joins the tamer's player. Returns 1 on success
// and 0 on a refusal, which also provokes the unit's side.
int CUnitServer::TryTame(CUnit* tamer, float strength) {
    CUnit* unit = Unit();
    if (!unit || !tamer) return 0;
    const float value = m_stats.GetUtilitySkill(CUnitStats::kTaming, unit);
    // Each stage already reached makes the next one harder by 10. With a taming value of 20 and a
    // strength of 35, stage 0 (20) and stage 1 (30) pass, but stage 2 needs more than 40 and
    // fails.
    if (unit->HasParty() || static_cast<float>(m_tameStage) * 10.0f + value >= strength) {
        if ((m_tameStage == 0 ? -1 : m_tamerSide) == tamer->GetSide()) Untame();
        World().GetRelations().ProvokeSide(tamer, unit);
        return 0;
    }
    const int32_t side = tamer->GetSide();
    switch (m_tameStage) {
    case 0:
        // Clears the one bit of the tamer's side: side 3 gives 0xFFFFFFF7. The mask with 31 keeps
        // the shift inside the 32-bit word.
        unit->SetEnemyFilter(~(1u << (side & 31)));
        m_tameStage = 1;
        break;
    case 1:
        // The old side must be saved before SetSide overwrites it, since Untame restores it from
        // here.
        m_formerSide = unit->GetSide();
        unit->SetSide(side);
        m_tameStage = 2;
        break;
    case 2:
        // A unit joins only a tamer's player; a tamer of no player keeps it at stage 2.
        if (CPlayer* player = tamer->GetOwnerPlayer()) {
            // The player's tamed unit goes wild as it leaves: kept tamed, it would
            // obey a Tamed motivation that no player commands.
            for (const CObjectRef& ref : player->GetUnits().Snapshot())
                if (CUnitServer* other = ServerOf(ref.Get()); other && other != this) other->Untame();
            player->ReleaseFlaggedUnits();
            unit->SetSide(side);
            unit->SetParty(player);
            m_logic.AddMotivation(new CTamedMotivation);
            m_logic.GetPerception().EditCandidates().RemoveAll();
            m_logic.GetPerception().GetSeen().RemoveAll();
            m_tameStage = 3;
        }
        break;
    default:
        break;
    }
    m_tamerSide = side;
    m_logic.ClearTask();
    StandStill();
    return 1;
}

void CUnitServer::Untame() {
    CUnit* unit = Unit();
    if (!unit || m_tameStage == 0) return;
    m_logic.RemoveMotivationsOfType(CMotivation::kTamed);
    unit->SetParty(nullptr);
    unit->SetEnemyFilter(0xFFFFFFFFu);
    // At stage 1 the side has not been changed yet, and m_formerSide may be left from an earlier
    // taming, so it is restored from stage 2 on.
    if (m_tameStage > 1 && m_formerSide >= 0) unit->SetSide(m_formerSide);
    m_tameStage = 0;
}
