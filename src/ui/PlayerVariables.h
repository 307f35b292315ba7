#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/VariableTable.h"
#include "game/GameFlow.h"

// The local player's variables under the prefix, in name order, so that lists built
// from them do not depend on the table's hashing.
inline std::vector<std::pair<std::string, float>> SortedLocalVariables(std::string_view prefix) {
    CVariableTable table;
    GetGameFlow().QueryLocalVariables(prefix, table);
    std::vector<std::pair<std::string, float>> out;
    table.ForEach([&](std::string_view name, float value) { out.emplace_back(std::string(name), value); });
    std::sort(out.begin(), out.end());
    return out;
}

// The integer part of a variable's value, bounded so that no value of the data can
// overflow (not a number gives 0).
inline int32_t WholeValue(float value) {
    if (!(value == value)) return 0;
    return static_cast<int32_t>(std::clamp(value, -2.0e9f, 2.0e9f));
}

// The words of a variable name between its dots, empty ones kept.
inline std::vector<std::string_view> SplitVariableName(std::string_view name) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}
