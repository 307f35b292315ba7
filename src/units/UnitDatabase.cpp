#include "units/UnitDatabase.h"

#include <cmath>
#include <cstring>

#include "core/Stream.h"

size_t CUnitStats::RawLength(int32_t version) {
    if (version <= 68) return 1784;
    if (version <= 79) return 1788;
    if (version <= 98) return 1792;
    return kSize;
}

void CUnitStats::ReadRaw(CStream& stream) {
    SetFloat(kPendingExperience, 0.0f);
    const size_t length = RawLength(stream.GetVersion());
    if (stream.Read(bytes.data(), length) != length) stream.SetOk(false);
}

void CUnitStats::WriteRaw(CStream& stream) const {
    stream.Write(bytes.data(), bytes.size());
}

float CUnitStats::GetFloat(size_t offset) const {
    float value = 0.0f;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

void CUnitStats::SetFloat(size_t offset, float value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void CUnitStats::AddExperience(float amount) {
    float pending = GetFloat(kPendingExperience) +
                    amount * static_cast<float>(std::pow(1.04, GetFloat(kIntelligence) - 25.0f));
    if (pending > 0.0f) {
        SetFloat(kExperience, GetFloat(kExperience) + pending);
        pending = 0.0f;
    }
    SetFloat(kPendingExperience, pending);
}

int CUnitDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadEntry(folder, archiveName, kEntryName, "Can't open units database\n");
}

void CUnitDatabase::Clear() {
    CDatabaseImage::Clear();
    m_prototypeMap.clear();
    m_prototypes.clear();
    m_heroMap.clear();
    m_heroes.clear();
    m_models.clear();
}

void CUnitDatabase::AddPrototype(CUnitPrototype prototype) {
    m_prototypes.push_back(std::make_unique<CUnitPrototype>(std::move(prototype)));
    m_prototypeMap.emplace(m_prototypes.back()->name, m_prototypes.back().get());
}

void CUnitDatabase::AddHeroTemplate(CHeroTemplate hero) {
    m_heroes.push_back(std::make_unique<CHeroTemplate>(std::move(hero)));
    m_heroMap.emplace(m_heroes.back()->name, m_heroes.back().get());
}

const CUnitPrototype* CUnitDatabase::FindPrototype(std::string_view name) const {
    auto found = m_prototypeMap.find(std::string(name));
    return found == m_prototypeMap.end() ? nullptr : found->second;
}

const CHeroTemplate* CUnitDatabase::FindHeroTemplate(std::string_view name) const {
    auto found = m_heroMap.find(std::string(name));
    return found == m_heroMap.end() ? nullptr : found->second;
}

const CUnitModelRecord* CUnitDatabase::GetUnitModelRecord(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < m_models.size() ? &m_models[static_cast<size_t>(index)]
                                                                      : nullptr;
}

bool CUnitDatabase::BuildHeroStats(CUnitStats& stats, std::string_view name) const {
    if (!FindPrototype(name)) return false;
    stats.bytes.fill(0);
    const CHeroTemplate* hero = FindHeroTemplate(name);
    const std::array<float, 3> attributes = hero ? hero->attributes : CHeroTemplate{}.attributes;
    const size_t offsets[3] = {CUnitStats::kStrengthBase, CUnitStats::kDexterityBase,
                               CUnitStats::kIntelligenceBase};
    for (size_t i = 0; i < 3; ++i) {
        stats.SetFloat(offsets[i], attributes[i]);
        stats.SetFloat(offsets[i] + 4, attributes[i]);
    }
    if (hero && hero->experience != 0.0f) stats.AddExperience(hero->experience);
    return true;
}

bool CUnitDatabase::GetPrototypeLists(std::string_view name, CStringArray& armour, std::string& firstWeapon,
                                      std::string& secondWeapon, CStringArray& spells) const {
    const CUnitPrototype* prototype = FindPrototype(name);
    if (!prototype) return false;
    armour = prototype->armour;
    firstWeapon = prototype->firstWeapon;
    secondWeapon = prototype->secondWeapon;
    spells = prototype->spells;
    return true;
}

CUnitDatabase& GetUnitDatabase() {
    static CUnitDatabase database;
    return database;
}

int CPerkDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadEntry(folder, archiveName, kEntryName, "Can't open perks database\n");
}

CPerkDatabase& GetPerkDatabase() {
    static CPerkDatabase database;
    return database;
}
