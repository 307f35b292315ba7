#include "net/PlayerServer.h"

#include "core/RefCounting.h"
#include "net/GameMessage.h"
#include "net/NetPipe.h"
#include "net/Player.h"

namespace {

constexpr SParseTexts kServerTexts = {
    "Serv wrong packet ID prevID=%x curID=%x",
    "Serv packet has no handler prevID=%x curID=%x",
    "Serv error during parsing command prevID=%x curID=%x",
    "Serv pkt read error prevID=%x curID=%x",
};
// The ids a player that has not logged in may send: login and new character.
constexpr uint8_t kLoginId = 0;
constexpr uint8_t kNewCharacterId = 8;

} // namespace

CMessageStream& CPlayerServer::GetIncoming() {
    static CMessageStream incoming;
    return incoming;
}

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
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    if (!pipe) return false;
    CMessageStream& incoming = GetIncoming();
    while (pipe->HasMessage()) {
        CMessageStream packed;
        if (!pipe->Receive(packed)) break;
        if (!ExpandGameMessage(*m_expander, packed, incoming)) {
            m_parseError = "Serv game message is damaged or expands above 1 MiB";
            WarningPrint("%s\n", m_parseError.c_str());
            return false;
        }
        if (!ParseMessage()) return false;
    }
    return true;
}

bool CPlayerServer::ParseMessage() {
    bool ok = ParseGameMessage(
        *this, GetIncoming(), m_handlers, kServerTexts,
        [this](uint8_t id) { return m_state != kNotLoggedIn || id == kLoginId || id == kNewCharacterId; },
        [this] { return m_state == kDisconnecting; }, m_parseError);
    if (!ok && !m_parseError.empty()) WarningPrint("%s\n", m_parseError.c_str());
    return ok;
}

bool CPlayerServer::Flush() {
    CPlayer* player = GetPlayer();
    CNetPipe* pipe = player ? player->GetConnection() : nullptr;
    if (!pipe) return false;
    CMessageStream packed;
    CompressGameMessage(*m_compressor, m_outgoing, packed);
    const size_t plainSize = m_outgoing.GetSize();
    if (player->GetStatisticsFlag())
        DebugPrint("server to client, size = %zu squeezed to %zu\n", plainSize, packed.GetSize());
    bool sent = pipe->Send(packed);
    m_outgoing.Reset();
    return sent;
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
