#pragma once

#include <string_view>

// The rule constants of the AI and of the game, read from "config\ai.reg". Every
// constant keeps its built-in default when the file or its key is missing. This holds
// the constants the worlds read; the AI's own join them with the AI.
class CGameRules {
public:
    // True when the file was opened; the constants keep their defaults otherwise.
    bool Load(std::string_view path);
    bool IsLoaded() const { return m_loaded; }

    // What a party loses when it dies: a fraction of its money and of its experience.
    float GetLostMoney() const { return m_lostMoney; }
    float GetLostExperience() const { return m_lostExperience; }

private:
    bool m_loaded = false;
    float m_lostMoney = 0.1f;
    float m_lostExperience = 0.1f;
};
CGameRules& GetGameRules();
