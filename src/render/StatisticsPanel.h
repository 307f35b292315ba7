#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The debug statistics panel: named rows of text, kept in the order they first appeared.
class CStatisticsPanel {
public:
    // Sets the row's text, adding the row when it is new.
    void SetValue(std::string_view name, std::string_view text);
    // Removes the row; false when there is none of that name.
    bool RemoveRow(std::string_view name);
    // The row's text, or null.
    const std::string* GetValue(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& Rows() const { return m_rows; }
    void Clear() { m_rows.clear(); }

private:
    std::vector<std::pair<std::string, std::string>> m_rows;
};

CStatisticsPanel& GetStatisticsPanel();
