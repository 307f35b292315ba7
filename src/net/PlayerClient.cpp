#include "net/PlayerClient.h"

#include "net/NetPipe.h"
#include "net/Player.h"

CPlayerClient::CPlayerClient()
    : m_compressor(std::make_unique<CLzCodec>()), m_expander(std::make_unique<CLzCodec>()) {}

CPlayerClient::~CPlayerClient() = default;

int CPlayerClient::Create() {
    ResetProtocol();
    BuildHandlerTable();
    return 1;
}

void CPlayerClient::Destroy() {
    ResetProtocol();
}

void CPlayerClient::ResetProtocol() {
    m_state = kNotLoggedIn;
    m_knownUnits.clear();
    m_incoming.Reset();
    m_outgoing.Reset();
    m_playback = false;
    m_uploadParty = false;
    m_compressor->Reset();
    m_expander->Reset();
}

void CPlayerClient::BuildHandlerTable() {
    m_handlers.fill(nullptr);
}

bool CPlayerClient::Receive() {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    if (!pipe) return false;
    // No server message is handled yet; they stay queued for the full protocol.
    return true;
}
