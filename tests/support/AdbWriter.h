#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One entry of an animation database as the builder writes it.
struct SAdbEntry {
    std::string name;
    uint32_t stateMask = 0;
    uint32_t flags = 0;
    uint32_t percent = 100;
    uint32_t length = 10;
    float travel = 0;
    uint32_t nockFrame = 0;
    uint32_t releaseFrame = 0;
    std::array<int32_t, 4> stepMarks{1, 0, 0, 0};
    uint32_t moment = 0;
    uint32_t soundFrame = 0;
    std::array<uint32_t, 4> sounds{};
};

// Builds ".adb" files: a 44-byte header with the three sizes, then 88-byte entries
// that carry their own index.
class CAdbWriter {
public:
    CAdbWriter& Sizes(float minimum, float base, float maximum);
    CAdbWriter& Add(SAdbEntry entry);
    std::vector<uint8_t> Build() const;

    // State masks: conditions (bits 0-14), variant (15-17), kind (18-21), number (22-29)
    // and the further bits 30-31.
    static uint32_t Mask(uint32_t conditions, uint32_t variant, uint32_t kind, uint32_t number = 0,
                         uint32_t high = 0);
    // The mask a unit asks for when it strikes with the weapon bits: the attack state
    // (variant 2) and the attack action (kind 2).
    static uint32_t Attack(uint32_t weaponBits) { return Mask(weaponBits, 2, 2); }

    // The length of a human's death, which the sample figures' fall spans.
    static constexpr uint32_t kHumanDeathLength = 25;
    // A human's database: idle, walk and run; an attack per weapon type 0-6 (plain and
    // struck high, middle and low) and unarmed; cast (20 ticks, the moment at 12), cross,
    // suffer and death entries.
    static CAdbWriter Human();
    // The human's entries and a weapon stance (kind 6, number 1) for any weapon,
    // which units standing at ease play.
    static CAdbWriter Guard();

private:
    float m_minimum = 1, m_base = 1, m_maximum = 1;
    std::vector<SAdbEntry> m_entries;
};
