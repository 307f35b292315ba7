/*
 * Keeps each key ever given in one mutex-guarded set, so concurrent callers with the same key get
 * one true.
 */
#include "core/ReportOnce.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>

bool FirstReportOf(std::string_view key) {
    static std::mutex lock;
    static std::set<std::string, std::less<>> reported;
    std::lock_guard guard(lock);
    if (reported.find(key) != reported.end()) return false;
    reported.emplace(key);
    return true;
}
