/*
 * Raise and Hear collect the highest requested and heard levels between updates, and Update
 * settles them: a request louder than what was heard becomes the current cry, is logged and sent
 * as a notice, and is then passed to allied candidates through their own Hear. Both inputs are
 * cleared on each update, so they must be raised again to count.
 */
#include "ai/AlarmState.h"

#include <string>

#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "objects/Unit.h"
#include "ui/ConsoleChannels.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

struct SCry {
    std::string_view text;
    uint32_t notice;
};

constexpr SCry kCries[] = {
    {"idleSound = AAn4XyU", 49},
    {"idleSound = AAn4XyU", 50},
    {"back from Suspection", 0},
    {"back from Aggression", 0},
    {"to Suspection", 47},
    {"to Aggression", 46},
    {"to Alarm!", 0},
    {"ALARM ALARM ALARM", 0},
    {"poluchi gadina", 48},
};

// Level 9 reads entry 8; level 0, which means no cry, and anything outside 1 to 9 give null, and
// the callers fall back.
const SCry* FindCry(int32_t level) {
    return level >= 1 && level <= 9 ? &kCries[level - 1] : nullptr;
}

} // namespace

std::string_view CAlarmState::GetCryText(int32_t level) {
    const SCry* cry = FindCry(level);
    return cry ? cry->text : "error... :)";
}

uint32_t CAlarmState::GetNoticeCode(int32_t level) {
    const SCry* cry = FindCry(level);
    return cry ? cry->notice : 0;
}

void CAlarmState::OnKill(CUnitServer& killer, const CUnit& victim) {
    const CUnit* unit = killer.GetUnit();
    if (!unit) return;
    if (unit->HasParty())
        killer.Acknowledge(static_cast<int32_t>(GetNoticeCode(9)));
    else if (victim.HasParty())
        killer.GetAlarm().Raise(9);
}

void CAlarmState::Update(CUnitServer& owner) {
    CUnit* unit = owner.GetUnit();
    if (m_requested != 0) {
        if (m_requested > m_heard) {
            m_current = m_requested;
            m_relayTicks = kRelayTicks;
            if (unit) {
                ConsoleChannelLine(ConsoleChannel::kUnitCries, "Unit " + std::to_string(unit->GetKey()) +
                                                                   " acknowledges with " +
                                                                   std::string(GetCryText(m_current)));
                if (const uint32_t code = GetNoticeCode(m_current))
                    GetWorldServer().BroadcastUnitNotice(unit, code);
            }
        }
        // A request that lost to a heard level is dropped too, not kept for the next update.
        m_requested = 0;
    }
    m_heard = 0;
    if (m_current == 0) return;
    // The voicing update already counts down, so 20 gives relays at 19 through 1, and the
    // twentieth update ends the cry.
    if (--m_relayTicks <= 0) {
        m_current = 0;
        return;
    }
    if (!unit) return;
    // Masking the side with 31 keeps the later shift inside the 32-bit mask.
    const uint32_t allied = GetWorldServer().GetRelations().GetAlliedMask(unit->GetSide() & 31);
    for (const CObjectRef& ref : owner.GetLogic().GetPerception().GetCandidates()) {
        auto* other = AsUnit(ref.Get());
        CUnitServer* server = other ? other->GetServer() : nullptr;
        if (server && (allied & (1u << (other->GetSide() & 31)))) server->GetAlarm().Hear(m_current);
    }
}

void CAlarmState::Save(CStream& stream) const {
    for (int32_t value : {m_heard, m_requested, m_current, m_relayTicks}) stream.WriteInt32(value);
}

bool CAlarmState::Load(CStream& stream) {
    CAlarmState loaded;
    // The order must match Save. Reading into a temporary keeps a half-read state out of this
    // object.
    for (int32_t* field : {&loaded.m_heard, &loaded.m_requested, &loaded.m_current, &loaded.m_relayTicks})
        *field = stream.ReadInt32();
    *this = stream.IsOk() ? loaded : CAlarmState{};
    return stream.IsOk();
}
