/*
 * Keeps the rows in a vector searched from the front, so an update leaves a row in its place,
 * while a name removed and set again goes to the end.
 */
#include "render/StatisticsPanel.h"

#include <algorithm>

void CStatisticsPanel::SetValue(std::string_view name, std::string_view text) {
    for (auto& row : m_rows) {
        if (row.first == name) {
            row.second = std::string(text);
            return;
        }
    }
    m_rows.emplace_back(std::string(name), std::string(text));
}

bool CStatisticsPanel::RemoveRow(std::string_view name) {
    auto found =
        std::find_if(m_rows.begin(), m_rows.end(), [name](const auto& row) { return row.first == name; });
    if (found == m_rows.end()) return false;
    m_rows.erase(found);
    return true;
}

// The pointer is good only until rows are added or removed, since the vector may move them.
const std::string* CStatisticsPanel::GetValue(std::string_view name) const {
    for (const auto& row : m_rows)
        if (row.first == name) return &row.second;
    return nullptr;
}

CStatisticsPanel& GetStatisticsPanel() {
    static CStatisticsPanel panel;
    return panel;
}
