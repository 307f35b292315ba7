/*
 * Keeps named floats in a hash map and derives object ids from names. Get, Set and Erase cut the
 * name at its first zero byte before using it, so all three agree on the key. Save writes name and
 * value pairs closed by an empty name, and Load reads up to that mark.
 */
#include "core/VariableTable.h"

#include <algorithm>

#include "core/Stream.h"

namespace {

constexpr uint32_t kNameIdBase = 1000000000;

std::string_view AsCName(std::string_view name) {
    // Searched by hand: string_view::find inlined across files makes GCC warn falsely.
    return name.substr(0, size_t(std::find(name.begin(), name.end(), '\0') - name.begin()));
}

} // namespace

uint32_t CVariableTable::HashName(std::string_view name) {
    uint32_t h = 0;
    // "ab" gives 5 * 97 + 98 = 583. A byte of 0xFF counts as -1, not 255, so the signed cast
    // affects the hash of non-ASCII names.
    for (char c : name) h = 5 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    return h;
}

float CVariableTable::Get(std::string_view name) const {
    auto it = m_variables.find(AsCName(name));
    return it == m_variables.end() ? 0.0f : it->second;
}

void CVariableTable::Set(std::string_view name, float value) {
    name = AsCName(name);
    if (name.empty()) return;
    // Negative zero compares equal to 0 and also erases; NaN does not and is stored.
    if (value == 0.0f) {
        Erase(name);
        return;
    }
    auto it = m_variables.find(name);
    if (it != m_variables.end())
        it->second = value;
    else
        m_variables.emplace(std::string(name), value);
}

void CVariableTable::Erase(std::string_view name) {
    auto it = m_variables.find(AsCName(name));
    if (it != m_variables.end()) m_variables.erase(it);
}

void CVariableTable::FindByPrefix(std::string_view prefix, CVariableTable& target) const {
    // Built aside first, so the target may be this table itself.
    Map found;
    for (const auto& [name, value] : m_variables) {
        // An empty prefix matches every name and so copies the whole table.
        if (name.starts_with(prefix)) found.emplace(name, value);
    }
    target.m_variables = std::move(found);
}

void CVariableTable::Save(CStream& stream) const {
    // Pairs go out in the map's unspecified order, which Load does not depend on.
    for (const auto& [name, value] : m_variables) {
        stream.WriteCString(name);
        stream.WriteFloat(value);
    }
    stream.WriteUInt8(0);
}

bool CVariableTable::Load(CStream& stream) {
    RemoveAll();
    for (;;) {
        if (stream.GetPosition() >= stream.GetSize()) {
            stream.SetOk(false); // the list ends without its end mark
            return false;
        }
        std::string name = stream.ReadCString();
        if (name.empty()) return true;
        float value = stream.ReadFloat();
        if (!stream.IsOk()) return false;
        // Entered as read, as the saved list holds it.
        m_variables.insert_or_assign(std::move(name), value);
    }
}

int32_t NameToObjectId(std::string_view name) {
    uint32_t h = 0;
    for (char c : name) {
        uint32_t byte = static_cast<uint8_t>(c);
        if (byte >= 'a' && byte <= 'z') byte -= 'a' - 'A';
        h = 5 * h + byte;
    }
    // "a" and "A" both hash to 65 and give 1000000065. The largest result, 1999999999, still fits
    // int32_t.
    return static_cast<int32_t>(h % kNameIdBase + kNameIdBase);
}

bool IsNameObjectId(int32_t id) {
    return id >= 1000000000 && id <= 1999999999;
}
