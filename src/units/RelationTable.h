#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CBaseManager;
class CStream;
class CUnit;

// Alliances and hostilities of the 32 sides: bit b of allied[a] (hostile[a]) means
// side a treats side b as an ally (an enemy); neither bit means neutral.
class CRelationTable {
public:
    static constexpr int kSides = 32;
    static constexpr int kAlly = 0, kNeutral = 1, kEnemy = 2;
    static constexpr size_t kSavedSize = 2 * kSides * 4;

    // The manager whose units a refreshing SetRelation updates (the server world's
    // map objects); null refreshes nothing.
    void AttachUnits(CBaseManager* mapObjects) { m_units = mapObjects; }

    // Every side allied only with itself, no hostility.
    void Reset();
    uint32_t GetAlliedMask(int side) const;
    // Whether side a treats side b as an ally, both taken modulo 32.
    bool IsAllied(int a, int b) const { return (GetAlliedMask(a & 31) & (1u << (b & 31))) != 0; }
    // The hostile mask of a side; -1 (all bits) outside 0..31.
    uint32_t GetHostileMask(int side) const;
    // Side a's view of side b (b taken modulo 32) becomes 0 ally, 1 neutral or
    // 2 enemy; other values change nothing. A first side outside 0..31 is refused.
    // With refresh, every unit of side a gains or loses b in its enemy-side mask.
    void SetRelation(int a, int b, int relation, bool refresh);
    // Side a's view of side b: 0 allied, 2 enemy, 1 otherwise (also outside 0..31).
    int GetRelation(int a, int b) const;
    // Unless the victim's side is allied with the attacker's, the victim and every
    // unit of its owner player take the attacker's side as an enemy.
    void ProvokeSide(const CUnit* attacker, CUnit* victim) const;

    // The 256-byte saved form: the allied masks, then the hostile masks.
    void Save(CStream& stream) const;
    // Reads the saved form; a short stream keeps the table as it was.
    [[nodiscard]] bool Load(CStream& stream);

private:
    static bool IsSide(int side) { return side >= 0 && side < kSides; }

    std::array<uint32_t, kSides> m_allied{};
    std::array<uint32_t, kSides> m_hostile{};
    CBaseManager* m_units = nullptr;
};
