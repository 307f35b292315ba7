#include "net/GameServerLink.h"

float CGameServerLink::GetVariable(std::string_view name) const {
    auto it = m_variables.find(std::string(name));
    return it == m_variables.end() ? 0.0f : it->second.value;
}

void CGameServerLink::SetVariable(std::string_view name, float value) {
    if (value == 0) {
        DeleteVariable(name);
        return;
    }
    m_variables[std::string(name)] = {value, ++m_sequence};
}

void CGameServerLink::RaiseVariable(std::string_view name, float value) {
    if (value > GetVariable(name)) SetVariable(name, value);
}

void CGameServerLink::DeleteVariable(std::string_view name) {
    m_variables.erase(std::string(name));
}
