#pragma once

#include <cstdint>
#include <string_view>

// The unit notices the server sends for a unit to the player that owns it (sub-packet
// 11); the client plays the unit's acknowledgement sound for the code.
enum EUnitNotice : int32_t {
    kNoticeArrived = 1,
    kNoticeAttackConfirmed = 2,
    kNoticeSpellConfirmed = 3,
    kNoticeLootingConfirmed = 4,
    kNoticeScienceConfirmed = 5,
    kNoticeStealingConfirmed = 6,
    kNoticeGait = 9,
    kNoticeNoWayToTarget = 11,
    kNoticeOutOfReach = 12,
    kNoticeModeRefused = 13,
    kNoticeNoPath = 14,
    kNoticeNoMana = 15,
    kNoticeItemCannotPay = 17,
    kNoticeScienceRefused = 17,
    kNoticeTargetUnseen = 18,
    kNoticeSpellRefused = 19,
    kNoticeOverloaded = 20,
    kNoticeLegs = 21,
    kNoticeResistedTaming = 22,
    kNoticeHoldRefused = 27,
    kNoticeCannotAttackFromHere = 28,
    kNoticeNoStamina = 29,
    kNoticeArmCrippled = 30,
    kNoticeLegCrippled = 31,
    kNoticeNothingStolen = 34,
    kNoticeRemark = 41,
    kNoticeKilled = 48,
    kNoticeLast = 50
};

// When each code 0..50 is sent; empty for codes nothing sends.
std::string_view GetUnitNoticeText(int32_t code);
// Codes the unit server's own acknowledgement sends: 0 to 41 and 48.
constexpr bool IsAcknowledgedNotice(int32_t code) {
    return (code >= 0 && code <= kNoticeRemark) || code == kNoticeKilled;
}
