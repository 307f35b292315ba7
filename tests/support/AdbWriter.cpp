#include "support/AdbWriter.h"

#include <cstring>
#include <utility>

namespace {

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutF32(std::vector<uint8_t>& out, size_t at, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, at, bits);
}

} // namespace

CAdbWriter& CAdbWriter::Sizes(float minimum, float base, float maximum) {
    m_minimum = minimum;
    m_base = base;
    m_maximum = maximum;
    return *this;
}

CAdbWriter& CAdbWriter::Add(SAdbEntry entry) {
    m_entries.push_back(std::move(entry));
    return *this;
}

uint32_t CAdbWriter::Mask(uint32_t conditions, uint32_t variant, uint32_t kind, uint32_t number,
                          uint32_t high) {
    return (conditions & 0x7FFF) | (variant & 7) << 15 | (kind & 0xF) << 18 | (number & 0xFF) << 22 |
           (high & 3) << 30;
}

std::vector<uint8_t> CAdbWriter::Build() const {
    std::vector<uint8_t> out(44 + 88 * m_entries.size(), 0);
    PutU32(out, 0, 0x42444121); // an id the reader skips
    PutU32(out, 4, static_cast<uint32_t>(m_entries.size()));
    PutF32(out, 32, m_minimum);
    PutF32(out, 36, m_base);
    PutF32(out, 40, m_maximum);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SAdbEntry& entry = m_entries[i];
        const size_t at = 44 + 88 * i;
        std::memcpy(out.data() + at, entry.name.data(), std::min<size_t>(entry.name.size(), 15));
        PutU32(out, at + 16, static_cast<uint32_t>(i));
        PutU32(out, at + 20, entry.stateMask);
        PutU32(out, at + 24, entry.flags);
        PutU32(out, at + 28, entry.percent);
        PutU32(out, at + 32, entry.length);
        PutF32(out, at + 36, entry.travel);
        PutU32(out, at + 40, entry.nockFrame);
        PutU32(out, at + 44, entry.releaseFrame);
        for (size_t k = 0; k < 4; ++k)
            PutU32(out, at + 48 + 4 * k, static_cast<uint32_t>(entry.stepMarks[k]));
        PutU32(out, at + 64, entry.moment);
        PutU32(out, at + 68, entry.soundFrame);
        for (size_t k = 0; k < 4; ++k) PutU32(out, at + 72 + 4 * k, entry.sounds[k]);
    }
    return out;
}

CAdbWriter CAdbWriter::Human() {
    CAdbWriter adb;
    adb.Sizes(0.9f, 1.0f, 1.1f);
    // Every entry suits a human in any armour, body or accessory.
    constexpr uint32_t kAnyArmour = 0x30;
    // Looping entries carry bit 31: the idle stay cycle (kind 6 number 1), then the walk (kind 5)
    // and the run (kind 4), each with its travel per cycle and its step marks. Those of a unit
    // at ease (variant 0) stand first, the others at the end.
    struct SMove {
        const char* name;
        uint32_t kind, length;
        float travel;
        std::array<int32_t, 4> marks;
    };
    const auto cycles = [&adb](uint32_t variant) {
        adb.Add({.name = "idle", .stateMask = Mask(0, variant, 6, 1, 2), .flags = kAnyArmour, .length = 30});
        for (const SMove& move :
             {SMove{"walk", 5, 20, 1.5f, {5, 15, 1, 0}}, SMove{"run", 4, 12, 3.0f, {3, 9, 1, 0}}})
            adb.Add({.name = move.name,
                     .stateMask = Mask(0, variant, move.kind, 0, 2),
                     .flags = kAnyArmour,
                     .length = move.length,
                     .travel = move.travel,
                     .stepMarks = move.marks});
    };
    cycles(0);
    // A blow with a weapon of each type 0-6, of the number (the strike's direction).
    const auto attacks = [&adb](uint32_t number) {
        static const char* const kAttacks[] = {"attack_sw", "attack_ax", "attack_dg", "attack_sp",
                                               "attack_hm", "attack_bw", "attack_cb"};
        for (uint32_t type = 0; type < 7; ++type)
            adb.Add({.name = kAttacks[type],
                     .stateMask = Mask(1u << type, 2, 2, number),
                     .flags = (type == 5 ? 1u : 0u) | kAnyArmour,
                     .length = 16,
                     .nockFrame = type == 5 ? 4u : 0u,
                     .releaseFrame = type == 5 ? 10u : 0u,
                     .moment = 8});
    };
    attacks(0);
    adb.Add({.name = "attack_fist",
             .stateMask = Attack(1u << 8),
             .flags = kAnyArmour,
             .length = 12,
             .moment = 6});
    // A cast (kind 3) asks for one of two variants (numbers 6 and 10) at ease or in combat
    // stance, and for number 10 when warry; every one is the same 20 ticks. The first stands
    // here, the others after the strikes.
    const auto cast = [&adb](uint32_t variant, uint32_t number) {
        adb.Add({.name = "cast",
                 .stateMask = Mask(0, variant, 3, number),
                 .flags = kAnyArmour,
                 .length = 20,
                 .moment = 12});
    };
    cast(0, 6);
    adb.Add({.name = "cross", .stateMask = Mask(0, 0, 9, 0, 1), .flags = kAnyArmour, .length = 14});
    adb.Add({.name = "suffer",
             .stateMask = Mask(0, 0, 6),
             .flags = kAnyArmour,
             .length = 8,
             .soundFrame = 2,
             .sounds = {1, 2, 0, 0}});
    // A dying human asks for its death (kind 7) by its body: standing or lying (number 24,
    // in the neutral, warry or lying state), walking (16, neutral or warry) or running (8,
    // attack state); every one falls the same way.
    for (const auto& [variant, number] :
         {std::pair{0u, 24u}, {4u, 24u}, {6u, 24u}, {0u, 16u}, {4u, 16u}, {2u, 8u}})
        adb.Add({.name = "death",
                 .stateMask = Mask(0, variant, 7, number),
                 .flags = 0x400000 | kAnyArmour,
                 .length = kHumanDeathLength});
    // A blow asks for its strike: high (number 6), middle (10) or low (14), each with the
    // bit a human striker adds; every weapon strikes all three the same way. Added last, so
    // that the entries above keep their indices.
    for (uint32_t number : {6u, 10u, 14u}) attacks(number);
    for (const auto& [variant, number] : {std::pair{0u, 10u}, {2u, 6u}, {2u, 10u}, {4u, 10u}})
        cast(variant, number);
    // Walking, running and standing in combat stance (variant 2; a hero standing at ease walks
    // with these legs too) and warry (4).
    for (uint32_t variant : {2u, 4u}) cycles(variant);
    return adb;
}

CAdbWriter CAdbWriter::Guard() {
    CAdbWriter adb = Human();
    adb.Add({.name = "stance", .stateMask = Mask(0x1FF, 0, 6, 1, 2), .flags = 0x30, .length = 24});
    return adb;
}
