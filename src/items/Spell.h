#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseObject.h"

class CStream;
class CUnit;
class CSpellManager;
struct CSpellPrototype;
struct CSpellRune;

// The effect a spell lays on what it hits; also the timed effects of map objects.
// On streams 16 bytes: code, scale, two zero bytes, duration, power, radius; the
// origin byte stays in memory.
struct CTimedEffect {
    static constexpr size_t kStreamSize = 16;
    // Durations taken from databases and streams are held to ±kMaxDuration ticks (days
    // of play), so that counting them down cannot overflow.
    static constexpr int32_t kMaxDuration = 1 << 24;
    static constexpr int32_t BoundDuration(int64_t ticks) {
        return ticks < -kMaxDuration  ? -kMaxDuration
               : ticks > kMaxDuration ? kMaxDuration
                                      : static_cast<int32_t>(ticks);
    }

    uint8_t code = 0;  // spell kind number of the spell that made it
    uint8_t scale = 0; // visual scale in sixteenths
    int32_t duration = 0;
    float power = 0;
    float radius = 0;
    uint8_t origin = 0;

    // Zeroes everything but the radius.
    void Clear();
    // One tick less; whether ticks remain.
    bool CountDown() { return --duration > 0; }
    void Save(CStream& stream) const;
    void Load(CStream& stream);
};

// A finished spell: a prototype changed by up to eight runes. Its id (the saved
// word) is the kind number shifted left by 16.
class CSpell : public CBaseObject {
public:
    static constexpr int kClassId = 79;
    static constexpr size_t kRuneSlots = 8;
    static constexpr size_t kStreamSize = 64;
    // Target mode flags and rune flags.
    static constexpr uint32_t kFlagCastOnUnit = 0x10000000u;
    static constexpr uint32_t kFlagStrikeTarget = 0x20000000u;
    static constexpr uint32_t kFlagNotHostile = 0x1, kFlagNotFriendly = 0x2, kFlagNoHumans = 0x4,
                              kFlagNoGoblins = 0x8, kFlagNoOrcs = 0x10, kFlagNoLizards = 0x20;
    static constexpr uint32_t kTargetFilter = 0xFFFF;
    static constexpr uint32_t kFlagIt = 0x10000, kFlagIc = 0x20000;

    int Create() override;
    void Destroy() override;
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    const char* GetClassName() const override { return "CSpell"; }
    int GetClassId() const override { return kClassId; }

    uint32_t GetId() const { return static_cast<uint32_t>(GetSavedWord()); }
    void SetId(uint32_t id) { SetSavedWord(static_cast<int32_t>(id)); }
    uint32_t GetKind() const { return GetId() >> 16; }

    // The prototype of the spell's kind, or null past the table.
    const CSpellPrototype* GetPrototype() const;
    size_t GetRuneCount() const;
    // A new spell of the manager with this spell's values.
    CSpell* Clone(CSpellManager* manager) const;
    void CopyTo(CSpell& target) const;
    // Whether a delivery may affect the target (caster may be null).
    bool IsValidTarget(const CUnit* caster, const CBaseObject* target) const;
    // The damage kind of the spell's power: 3, 4, 5, or 6 for none.
    int GetDamageKind() const;
    // Whether a cast from an item needs a target object.
    bool NeedsTarget() const;
    bool HasIcOrItRune() const;

    CTimedEffect effect;
    float speed = 0;
    float range = 0;
    int32_t targets = 0;
    uint32_t flags = 0;
    float mana = 0;
    int32_t counter = 0;
    float price = 0;
    int32_t value14 = 0;
    int32_t requiredSkill = 1;
    std::array<uint8_t, kRuneSlots> runes{};
};

// The workbench of one construction: a prototype and the chosen runes, from which
// Build computes the inner spell.
class CSpellContainer : public CBaseObject {
public:
    static constexpr int kClassId = 26;

    CSpellContainer();
    int Create() override;
    void Destroy() override;
    const char* GetName() const override { return m_name.c_str(); }
    const char* GetClassName() const override { return "CSpellContainer"; }
    int GetClassId() const override { return kClassId; }

    void SetPrototype(const CSpellPrototype* prototype) { m_prototype = prototype; }
    const CSpellPrototype* GetPrototype() const { return m_prototype; }
    bool IsRuneAllowed(const CSpellRune* rune) const;
    void AddRune(const CSpellRune* rune);
    void RemoveRune(const CSpellRune* rune);
    const std::vector<const CSpellRune*>& GetRunes() const { return m_runes; }
    int Build();
    CSpell& GetSpell() { return m_spell; }
    const CSpell& GetSpell() const { return m_spell; }

private:
    const CSpellPrototype* m_prototype = nullptr;
    std::vector<const CSpellRune*> m_runes;
    std::string m_runeText;
    CSpell m_spell;
    std::string m_name;
};
