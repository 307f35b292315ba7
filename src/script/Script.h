#pragma once

#include <string>

// A script engine: compiled script text and its running instances.
class CScript {
public:
    // Empties the engine.
    void Clear() {
        m_lastError.clear();
        ++m_clears;
    }
    const std::string& GetLastError() const { return m_lastError; }
    int GetClearCount() const { return m_clears; }

private:
    std::string m_lastError;
    int m_clears = 0;
};
