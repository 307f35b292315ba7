#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class CStream;

// Named 32-bit float variables (campaign, mission, script and briefing values). A
// variable whose value is 0 does not exist: setting 0 deletes it. Names are compared
// case-sensitively and are C strings (anything from a zero byte on is ignored), so
// that every name survives the zero-terminated saved form.
class CVariableTable {
public:
    // h = 5h + c over the name's bytes taken as signed 8-bit values, 32-bit wrap-around.
    static uint32_t HashName(std::string_view name);

    float Get(std::string_view name) const;
    // An empty name is ignored; 0 removes the variable, any other value sets it.
    void Set(std::string_view name, float value);
    void Erase(std::string_view name);
    // Empties the target, then copies into it every variable whose name begins with the prefix.
    void FindByPrefix(std::string_view prefix, CVariableTable& target) const;
    void RemoveAll() { m_variables.clear(); }
    size_t GetCount() const { return m_variables.size(); }

    // Saved form: name bytes and a zero byte, then the value (4 bytes), per variable;
    // an empty name ends the list.
    void Save(CStream& stream) const;
    // Empties the table and reads pairs until the end mark. A stream that ends early
    // keeps the pairs read whole so far; returns false then.
    [[nodiscard]] bool Load(CStream& stream);

    template <class F> void ForEach(F&& visit) const {
        for (const auto& [name, value] : m_variables) visit(std::string_view(name), value);
    }

private:
    struct CNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return HashName(name); }
    };
    using Map = std::unordered_map<std::string, float, CNameHash, std::equal_to<>>;

    Map m_variables;
};

// Id of a script-visible object derived from its name: h = 5h + upper(c) over the
// name's bytes (0..255; only a..z change case), then h mod 1000000000 + 1000000000.
// Names that differ only in letter case get the same id.
int32_t NameToObjectId(std::string_view name);
// Whether the key lies in the range of name-derived ids.
bool IsNameObjectId(int32_t id);
