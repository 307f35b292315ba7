#include "net/PlayerServer.h"

#include "net/NetPipe.h"
#include "net/Player.h"

CPlayerServer::CPlayerServer()
    : m_compressor(std::make_unique<CLzCodec>()), m_expander(std::make_unique<CLzCodec>()) {}

CPlayerServer::~CPlayerServer() = default;

int CPlayerServer::Create() {
    ResetProtocol();
    BuildHandlerTable();
    return 1;
}

void CPlayerServer::Destroy() {
    ResetProtocol();
}

void CPlayerServer::ResetProtocol() {
    m_outgoing.Reset();
    m_viewPoint = CVector{};
    m_state = kNotLoggedIn;
    m_reserved = -1;
    m_groupValue = -1;
    m_alarmLevel = 0;
    m_inWorld = false;
    m_heroPlacements.clear();
    m_compressor->Reset();
    m_expander->Reset();
}

void CPlayerServer::BuildHandlerTable() {
    m_handlers.fill(nullptr);
}

bool CPlayerServer::Receive() {
    CPlayer* player = GetPlayer();
    return player && player->GetConnection();
}

void CPlayerServer::WriteScriptValue(uint32_t value) {
    m_outgoing.WriteUInt8(18);
    m_outgoing.WriteUInt8(0);
    m_outgoing.WriteUInt32(value);
}

void CPlayerServer::WriteInterfaceCommand(std::string_view text) {
    m_outgoing.WriteUInt8(19);
    m_outgoing.WriteCString(text);
}
