/*
 * Loads, saves and looks up the spell data: prototypes, runes and recipe lists. LoadImage clears
 * the tables, fills them in three passes through the per-record Serialize routines, then rebuilds
 * two lookup maps; WriteImage runs the same passes to produce an image. The maps hold pointers
 * into the prototype and rune vectors, so a change to either vector calls for RebuildMaps before
 * the next lookup by name or code. Lookups by number go straight to the vectors: prototypes count
 * from zero, runes from one.
 */
#include "items/SpellDatabase.h"

#include <cstring>
#include <functional>

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"
#include "core/DatabaseEntry.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "items/Spell.h"

namespace cf = chunk_fields;

bool CSpellPrototype::AllowsRuneKind(char kind) const {
    // The letter's place in "rtaed" picks the byte: 'a' is at 2, so permissions[2] decides. A rune
    // with an empty code has kind 0, which is not in the string, and is therefore allowed.
    const size_t slot = kPermissionKinds.find(kind);
    return slot == std::string_view::npos || permissions[slot] != 0;
}

// The numbers tie each member to its field in the stored record and do not follow the order of the
// calls. Changing one would break the match with data already written.
void CSpellPrototype::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, listName);
    cf::Text(archive, 1, keyName);
    cf::Text(archive, 2, thirdText);
    cf::F32(archive, 3, price);
    cf::I32(archive, 4, school);
    cf::I32(archive, 19, skillSchool);
    cf::F32(archive, 5, mana);
    cf::I32(archive, 6, counter);
    cf::F32(archive, 7, speed);
    cf::F32(archive, 8, range);
    cf::F32(archive, 9, area);
    cf::F32(archive, 10, power);
    cf::I32(archive, 11, targetMode);
    cf::BoundedU32(archive, 12, targets, kMaxTargets);
    cf::BoundedU32(archive, 13, duration, CTimedEffect::kMaxDuration);
    cf::I32(archive, 14, value14);
    cf::I32(archive, 15, lineOfSight);
    cf::I32(archive, 21, skill);
    cf::U32List(archive, 16, listA);
    cf::U32List(archive, 17, listB);
    cf::I32(archive, 18, textNumber);
    cf::F32(archive, 23, lightColour[0]);
    cf::F32(archive, 24, lightColour[1]);
    cf::F32(archive, 25, lightColour[2]);
    cf::F32(archive, 26, lightRange);
    cf::F32(archive, 27, lightDivisor);
    cf::Bytes(archive, 20, permissions);
    cf::U32(archive, 22, availability);
}

std::string_view CSpellRune::GetCode() const {
    // The search is bounded by the array, so a code with no zero yields all four bytes. The view
    // points into this rune and lasts only as long as its code is unchanged.
    const void* zero = std::memchr(code.data(), 0, code.size());
    const size_t length =
        zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - code.data()) : code.size();
    return {reinterpret_cast<const char*>(code.data()), length};
}

// The last byte stays zero, so "abcd" is stored as "abc". The text must not be a view of this
// rune's own code, because the fill wipes it before the copy.
void CSpellRune::SetCode(std::string_view text) {
    code.fill(0);
    for (size_t i = 0; i < text.size() && i < code.size() - 1; ++i) code[i] = static_cast<uint8_t>(text[i]);
}

void CSpellRune::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::Bytes(archive, 1, code);
    cf::F32(archive, 2, price);
    cf::I32(archive, 3, group);
    cf::F32(archive, 4, mana);
    cf::F32(archive, 5, strength);
    cf::I32(archive, 6, skill);
    cf::Text(archive, 7, secondText);
    cf::U32(archive, 8, availability);
}

void CSpellRecipe::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 1, prototype);
    cf::TextList(archive, 2, fixedRunes);
    cf::TextList(archive, 3, optionalRunes);
    cf::Text(archive, 4, repeatedRune);
    cf::U32(archive, 5, traderMask);
}

int CSpellDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadDatabaseEntry(*this, folder, archiveName, "Can't open spells database\n");
}

void CSpellDatabase::Serialize(CChunkArchive& archive, int pass) {
    switch (pass) {
    case 0:
        cf::Table(archive, 1, m_prototypes);
        break;
    case 1:
        cf::Table(archive, 2, m_runes);
        break;
    default:
        // Recipe lists 0, 1 and 2 are stored under table ids 3, 4 and 5, after prototypes (1) and
        // runes (2).
        for (size_t list = 0; list < kRecipeLists; ++list)
            cf::Table(archive, static_cast<uint8_t>(3 + list), m_recipes[list]);
        break;
    }
}

int CSpellDatabase::LoadImage(std::span<const uint8_t> image) {
    Clear();
    // Prototypes, runes and the recipes are each read in a pass of their own.
    const bool clean = cf::ReadSections(image, *this, &CSpellDatabase::Serialize, 0, 2, "Spells database");
    // Runs even after a faulty read, since the records that were kept must still be found.
    RebuildMaps();
    return clean ? 1 : 0;
}

std::vector<uint8_t> CSpellDatabase::WriteImage() {
    return cf::WriteSections(*this, &CSpellDatabase::Serialize, 0, 2);
}

void CSpellDatabase::Clear() {
    m_keyMap.clear();
    m_codeMap.clear();
    m_prototypes.clear();
    m_runes.clear();
    for (auto& list : m_recipes) list.clear();
}

void CSpellDatabase::RebuildMaps() {
    // A later record of the same name replaces an earlier one.
    m_keyMap.clear();
    for (const CSpellPrototype& prototype : m_prototypes) m_keyMap[prototype.keyName] = &prototype;
    m_codeMap.clear();
    for (const CSpellRune& rune : m_runes) m_codeMap[std::string(rune.GetCode())] = &rune;
}

const CSpellPrototype* CSpellDatabase::FindPrototype(std::string_view keyName) const {
    auto found = m_keyMap.find(std::string(keyName));
    return found == m_keyMap.end() ? nullptr : found->second;
}

const CSpellRune* CSpellDatabase::FindRune(std::string_view code) const {
    auto found = m_codeMap.find(std::string(code));
    return found == m_codeMap.end() ? nullptr : found->second;
}

const CSpellPrototype* CSpellDatabase::GetPrototype(size_t kind) const {
    return kind < m_prototypes.size() ? &m_prototypes[kind] : nullptr;
}

// Rune 1 is the first record. With ten runes, 10 gives the last one, and 0 or 11 gives null.
const CSpellRune* CSpellDatabase::GetRune(size_t number) const {
    return number >= 1 && number <= m_runes.size() ? &m_runes[number - 1] : nullptr;
}

namespace {

// Position of a record inside a table, or -1 when it lies elsewhere.
template <class Record> int32_t PositionIn(const std::vector<Record>& table, const Record* record) {
    // std::less orders pointers into unrelated arrays too, which a plain < does not guarantee. The
    // subtraction below is valid only once the record is known to lie in the table.
    const std::less<const Record*> before;
    if (!record || table.empty() || before(record, table.data()) ||
        !before(record, table.data() + table.size()))
        return -1;
    return static_cast<int32_t>(record - table.data());
}

} // namespace

int32_t CSpellDatabase::IndexOf(const CSpellPrototype* prototype) const {
    return PositionIn(m_prototypes, prototype);
}

int32_t CSpellDatabase::NumberOf(const CSpellRune* rune) const {
    const int32_t position = PositionIn(m_runes, rune);
    // The failure value is passed on unshifted; adding one would turn it into 0.
    return position < 0 ? -1 : position + 1;
}

CSpellDatabase& GetSpellDatabase() {
    static CSpellDatabase database;
    return database;
}
