#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

// Named rows of statistics text in ascending byte order of the names: what the
// renderer and the worlds report each frame and the statistics panel shows.
class CStatisticsRows {
public:
    using Rows = std::map<std::string, std::string, std::less<>>;

    // Sets the row's text, adding the row when it is new.
    void SetValue(std::string_view name, std::string_view text);
    // Removes the row; false when there is none of that name.
    bool Remove(std::string_view name);
    // The row's text, or null.
    const std::string* GetValue(std::string_view name) const;
    const Rows& GetRows() const { return m_rows; }
    void Clear() { m_rows.clear(); }

private:
    Rows m_rows;
};

// The process's rows, shown by the statistics panel.
CStatisticsRows& GetStatisticsRows();
