/*
 * Turns a numeric unit notice code into a short phrase that tells when the notice is sent. The
 * phrases sit in a constant table indexed directly by the code, and the lookup is a range check
 * followed by one array read, so it allocates nothing and changes no state. kNoticeLast ties the
 * two together: it sets both the size of the table and the upper bound of the check. The lookup
 * takes a plain number, so codes without an enumerator, such as 16 or 46, have a row too.
 */
#include "units/UnitNotices.h"

#include <array>

namespace {

// A text belongs to a code by its position alone; the compiler does not check the numbers at the
// row ends, so a row added or dropped in the middle shifts the texts of all later codes. The size
// is kNoticeLast + 1 = 51. A 52nd row fails to compile, but a missing one does not: the last
// entries are then default, empty views. Row 17 describes two cases because kNoticeItemCannotPay
// and kNoticeScienceRefused share that value.
constexpr std::array<std::string_view, kNoticeLast + 1> kNoticeTexts = {
    "",                                                                                   // 0
    "a move order's path reaches the point",                                              // 1
    "a player's attack order is confirmed",                                               // 2
    "a spell order that the unit can pay is confirmed",                                   // 3
    "a looting order is confirmed",                                                       // 4
    "a science or taming order is confirmed",                                             // 5
    "a stealing order is confirmed",                                                      // 6
    "",                                                                                   // 7
    "",                                                                                   // 8
    "a body mode command is accepted",                                                    // 9
    "",                                                                                   // 10
    "an attack order has no way to its target",                                           // 11
    "the attack target is a flyer out of reach, or no longer attackable",                 // 12
    "the unit has no room for the body mode asked for",                                   // 13
    "a move has no way to its point, or an action order no way to its target",            // 14
    "not enough mana for a slot spell",                                                   // 15
    "sent by spell effects",                                                              // 16
    "a scroll cannot pay its spell, or a device refused a science use",                   // 17
    "the attack or spell target is seen by no unit of the player",                        // 18
    "the spell cannot be cast: school skill too low, or the unit is paralysed",           // 19
    "running refused: overloaded",                                                        // 20
    "running refused: legs too damaged",                                                  // 21
    "the target resisted taming",                                                         // 22
    "",                                                                                   // 23
    "sent by spell effects",                                                              // 24
    "sent by spell effects",                                                              // 25
    "",                                                                                   // 26
    "the hold stance cannot be taken",                                                    // 27
    "an AI attack order was given that cannot be carried out from where the unit stands", // 28
    "stamina ran out while running",                                                      // 29
    "an arm-type hit location was crippled",                                              // 30
    "a leg-type hit location was crippled",                                               // 31
    "from the Player motivation",                                                         // 32
    "from the Player motivation",                                                         // 33
    "stealing found nothing",                                                             // 34
    "armour broken",                                                                      // 35
    "weapon broken",                                                                      // 36
    "armour worn",                                                                        // 37
    "weapon worn",                                                                        // 38
    "",                                                                                   // 39
    "",                                                                                   // 40
    "the idle remark",                                                                    // 41
    "",                                                                                   // 42
    "",                                                                                   // 43
    "",                                                                                   // 44
    "",                                                                                   // 45
    "alarm cry",                                                                          // 46
    "alarm cry",                                                                          // 47
    "the unit killed a unit",                                                             // 48
    "alarm cry",                                                                          // 49
    "alarm cry",                                                                          // 50
};

} // namespace

// The returned view points at a string literal, so it stays valid for the whole run and a caller
// may keep it without copying the text.
std::string_view GetUnitNoticeText(int32_t code) {
    // The range is tested before the cast, since -1 as a size_t would be a huge index and
    // operator[] does not check it. Code 50 reads the last row; 51 and -1 give a default view.
    // That view has a null data(), so callers should go by its size and not hand data() to a C
    // string function.
    return code >= 0 && code <= kNoticeLast ? kNoticeTexts[static_cast<size_t>(code)] : std::string_view();
}
