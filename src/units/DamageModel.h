#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class CUnit;
class CUnitStats;
struct CPackedObjectParams;

constexpr size_t kDamageKinds = 7;
constexpr size_t kHitLocations = 6;
// A hit on location 6 is spread over every location.
constexpr int32_t kAllLocations = 6;
constexpr size_t kArmourLayers = 3;

// The name of a damage kind in traces; "mistake" for anything else.
std::string_view DamageKindName(int32_t kind);
// The name of a hit location in traces (6 is "all"); "mistake" beyond.
std::string_view HitLocationName(int32_t location);

// Little-endian field cursor over a raw record image; every image in this family
// is a fixed size, so offsets are checked by the callers' static sizes.
class CRecordBytes {
public:
    explicit CRecordBytes(std::span<uint8_t> bytes) : m_bytes(bytes) {}
    void PutU32(size_t at, uint32_t value);
    void PutI32(size_t at, int32_t value) { PutU32(at, static_cast<uint32_t>(value)); }
    void PutI16(size_t at, int16_t value);
    void PutF32(size_t at, float value);

private:
    std::span<uint8_t> m_bytes;
};

class CRecordReader {
public:
    explicit CRecordReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    uint32_t U32(size_t at) const;
    int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
    int16_t I16(size_t at) const;
    float F32(size_t at) const;

private:
    std::span<const uint8_t> m_bytes;
};

// The description of one hit, 60 bytes in its raw form (arrows carry a copy).
struct CHitInfo {
    static constexpr size_t kSize = 60;
    // The pattern 0x7C23D70A: a damage and skill no hit reaches.
    static constexpr float kUnset = 3.4028236e36f;

    std::array<float, kDamageKinds> fractions{};
    float reserved = 0;
    float skill = 0;
    float totalDamage = 0;
    float armourFactor = 0;
    int32_t location = 0;
    int32_t reaction = 0;
    float power = 0;
    int32_t calledShot = 0;

    CHitInfo() { Reset(); }
    void Reset();
    // Any thermal, chemical or electrical fraction.
    bool HasElementalDamage() const;

    std::array<uint8_t, kSize> ToBytes() const;
    static CHitInfo FromBytes(std::span<const uint8_t, kSize> bytes);
};

// The parameter block of every map object on the server, 88 bytes raw.
struct CObjectParams {
    static constexpr size_t kSize = 88;

    uint32_t reserved = 0;
    int32_t regenerationCounter = 0;
    float life = 0;
    float maxLife = 0;
    float lifeRate = 0;
    float mana = 0;
    float maxMana = 0;
    float manaRate = 0;
    // (base, current) by damage kind.
    std::array<std::array<float, 2>, kDamageKinds> resistances{};

    // Everything but the reserved word becomes 0.
    void Clear();
    // Every 15th call restores mana (unless skipped) and life; true when anything was restored.
    bool Regenerate(CUnitStats& stats, const CUnit* unit, bool skipMana);
    // The plain rule of objects that are not units: each kind's excess over the
    // resistance is lost, never below -5 x the maximum. Always 1.
    int ApplyHit(const CHitInfo& hit);
    void Pack(CPackedObjectParams& out) const;
    float GetResistance(size_t kind) const { return resistances[kind][1]; }

    std::array<uint8_t, kSize> ToBytes() const;
    static CObjectParams FromBytes(std::span<const uint8_t, kSize> bytes);
};

// A defence value and seven protections, compared by the AI.
struct CProtectionSet {
    int16_t defence = 0;
    std::array<int16_t, kDamageKinds> protections{};

    // The sum over the kinds of max(0, this - other), in 16-bit arithmetic.
    int16_t GetExcess(const CProtectionSet& other) const;
    // The largest protection, compared unsigned.
    uint16_t GetMax() const;
};

// One armour layer of a hit location, 72 bytes raw.
struct CArmourLayer {
    static constexpr size_t kSize = 72;
    uint32_t coverage = 0;
    std::array<float, kDamageKinds> protection{};
    std::array<float, kDamageKinds> reserved{};
    int32_t state = 0; // 0 empty, 3 after a piece was added; 2 or more is present
    std::array<float, 2> reservedEnd{};

    bool IsPresent() const { return state >= 2; }
};

// One hit location with its three armour layers, 244 bytes raw.
struct CHitLocation {
    static constexpr size_t kSize = 244;
    enum EState : int32_t { kAbsent = 0, kCrippled = 1, kDisabled = 2, kHealthy = 3 };

    int32_t type = 0; // 2 arm-like, 3 leg-like, 4 after a reset
    uint32_t lethalMask = 0;
    std::array<CArmourLayer, kArmourLayers> layers{};
    int32_t state = 0;
    float life = 0;
    float maximum = 0;
    float maxFactor = 0;
    float weight = 0;

    bool IsPresent() const { return state != kAbsent; }
    // Disabled or healthy: takes damage and heals.
    bool IsActive() const { return state == kDisabled || state == kHealthy; }
};
