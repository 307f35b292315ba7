/*
 * Keeps the rows in an ordered map whose transparent comparison finds names by string_view, so a
 * string key is built only when a row is added.
 */
#include "render/StatisticsRows.h"

void CStatisticsRows::SetValue(std::string_view name, std::string_view text) {
    auto found = m_rows.find(name);
    if (found == m_rows.end())
        m_rows.emplace(std::string(name), std::string(text));
    else
        found->second.assign(text);
}

bool CStatisticsRows::Remove(std::string_view name) {
    auto found = m_rows.find(name);
    if (found == m_rows.end()) return false;
    m_rows.erase(found);
    return true;
}

// The pointer stays good until that row is removed, since map nodes do not move.
const std::string* CStatisticsRows::GetValue(std::string_view name) const {
    auto found = m_rows.find(name);
    return found == m_rows.end() ? nullptr : &found->second;
}

CStatisticsRows& GetStatisticsRows() {
    static CStatisticsRows rows;
    return rows;
}
