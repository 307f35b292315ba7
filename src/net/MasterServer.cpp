/*
 * Registers a hosted game with the master server by UDP and fetches the list of games over TCP. On
 * the host, SetMasterRegistration resolves the address, PollMasterRegistration keeps the beat and
 * SendMasterRecord sends the game; the id that OnMaster takes from a reply goes into the records
 * sent after it. On the player's side, CreateMasterListQuery prepares the request and
 * ReadMasterListAnswer unpacks the answer into the link's server list. Both directions share one
 * record layout, so Write and Read must keep the same order and widths.
 */
#include "net/MasterServer.h"

#include <algorithm>
#include <cstring>

#include "app/Settings.h"
#include "core/LzCodec.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "platform/DebugOutput.h"

void SMasterGameRecord::Write(CByteStream& stream) const {
    stream.WriteValue<uint32_t>(masterTag);
    stream.WriteValue<uint32_t>(masterId);
    stream.WriteString(serverName);
    stream.WriteString(questTitle);
    stream.WriteValue<uint8_t>(playerCount);
    stream.WriteValue<uint8_t>(playerLimit);
    stream.WriteValue<uint8_t>(passwordFlag);
    stream.WriteValue<uint8_t>(mapGroup);
    stream.WriteValue<uint32_t>(gameId);
}

bool SMasterGameRecord::Read(CByteStream& stream) {
    masterTag = stream.ReadValue<uint32_t>();
    masterId = stream.ReadValue<uint32_t>();
    // The stream is tested before the strings, so ReadString does not start on a failed one. The
    // values after the strings are read untested and judged together by the final HasFailed.
    if (stream.HasFailed() || !stream.ReadString(serverName, kMaxMasterListString) ||
        !stream.ReadString(questTitle, kMaxMasterListString))
        return false;
    playerCount = stream.ReadValue<uint8_t>();
    playerLimit = stream.ReadValue<uint8_t>();
    passwordFlag = stream.ReadValue<uint8_t>();
    mapGroup = stream.ReadValue<uint8_t>();
    gameId = stream.ReadValue<uint32_t>();
    return !stream.HasFailed();
}

bool ResolveMasterAddress(std::string_view name, CNetAddress& address) {
    if (name.empty()) {
        address = CNetAddress{};
        return false;
    }
    std::string failure;
    if (address.Parse(name, kMasterServerPort, &failure)) return true;
    address = CNetAddress{};
    // The setting is the player's to mend: games are neither announced nor listed meanwhile.
    platform::WriteWarningText("Master Server Name \"" + std::string(name) +
                               "\" (Network Settings): " + failure);
    return false;
}

std::vector<uint8_t> MakeMasterListRequest(uint32_t masterTag) {
    std::vector<uint8_t> request(4);
    std::memcpy(request.data(), &masterTag, 4);
    return request;
}

std::unique_ptr<CMasterServerQuery> CreateMasterListQuery(const CNetClientLink& link) {
    CNetAddress master;
    if (!ResolveMasterAddress(GetSettings().masterServerName, master)) return nullptr;
    auto query = std::make_unique<CMasterServerQuery>(master);
    query->Outgoing() = MakeMasterListRequest(link.GetAddressBook().masterTag);
    return query;
}

void ReplaceControlCharacters(std::string& text) {
    // The cast matters where char is signed: bytes from 128 up, as in UTF-8 text, would be
    // negative there and be replaced too.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32) c = '|';
}

size_t ReadMasterListAnswer(std::span<const uint8_t> answer, CNetClientLink& link) {
    uint32_t total = 0;
    if (answer.size() < 4) return 0;
    std::memcpy(&total, answer.data(), 4);
    // The length counts its own four bytes: an answer with a 100-byte block must announce 104. One
    // that is cut short fails here, before anything is expanded.
    if (total != answer.size()) return 0;

    std::vector<uint8_t> entries;
    const auto codec = std::make_unique<CLzCodec>();
    if (!codec->Decompress(answer.subspan(4), entries, kMaxMasterListExpansion)) return 0;

    CNullByteStream stream{std::span<const uint8_t>(entries)};
    size_t listed = 0;
    while (stream.GetRemaining() > 0 && !stream.HasFailed()) {
        CCountedPtr<CServerInfo> info(new CServerInfo);
        stream.Read(info->address.bytes.data(), info->address.bytes.size());
        SMasterGameRecord record;
        // An entry that breaks off ends the loop, but the entries before it are already listed and
        // stay counted. The half-filled info is freed by its counted pointer.
        if (stream.HasFailed() || !record.Read(stream)) break;
        info->address.Normalise();
        ReplaceControlCharacters(record.serverName);
        ReplaceControlCharacters(record.questTitle);
        info->serverName = std::move(record.serverName);
        info->questTitle = std::move(record.questTitle);
        info->playerCount = record.playerCount;
        info->playerLimit = record.playerLimit;
        info->passwordFlag = record.passwordFlag;
        info->mapGroup = record.mapGroup;
        link.AddListedServer(info.Get());
        ++listed;
    }
    return listed;
}

float GetMasterListAnswerProgress(std::span<const uint8_t> answer) {
    if (answer.size() < 4) return 0;
    uint32_t total = 0;
    std::memcpy(&total, answer.data(), 4);
    // With 50 of 200 announced bytes received this gives 0.25. The max keeps an announced length
    // of 0 from dividing by zero.
    return static_cast<float>(static_cast<double>(answer.size()) / std::max<uint32_t>(total, 1));
}

// ---- The client link's part ----

size_t CGameClientLink::ReadMasterList(std::span<const uint8_t> answer) {
    return ReadMasterListAnswer(answer, *this);
}

float CGameClientLink::GetMasterListProgress(std::span<const uint8_t> answer) const {
    return GetMasterListAnswerProgress(answer);
}

// ---- The host's part ----

void CGameServerLink::SetMasterRegistration(bool on) {
    // The name is resolved on the change from off to on; repeated calls with true cost no further
    // lookup.
    if (on && !m_registrationOn) ResolveMasterAddress(GetSettings().masterServerName, m_masterAddress);
    m_registrationOn = on;
}

void CGameServerLink::SendMasterRecord() {
    // The zero address would reach this host itself; an unresolved name sends nothing.
    if (m_masterAddress.Octet(0) == 0 && m_masterAddress.Octet(1) == 0 && m_masterAddress.Octet(2) == 0 &&
        m_masterAddress.Octet(3) == 0)
        return;
    // The counted pointer keeps the packet alive until its fields are copied into the record.
    CCountedPtr<CGameLinkPacket> held(GetInfo());
    const auto* info = static_cast<const CServerInfo*>(held.Get());
    SMasterGameRecord record;
    record.masterTag = m_masterTag;
    record.masterId = m_masterId;
    record.serverName = info->serverName;
    record.questTitle = info->questTitle;
    record.playerCount = info->playerCount;
    record.playerLimit = info->playerLimit;
    record.passwordFlag = info->passwordFlag;
    record.mapGroup = static_cast<uint8_t>(m_mapGroup);
    record.gameId = m_gameId;
    CMemoryByteStream stream;
    record.Write(stream);
    (void)SendDatagram(m_masterAddress, stream.GetData()); // like a lost datagram: the next beat sends again
}

void CGameServerLink::OnMaster(const CNetAddress& address, CByteCursor& cursor) {
    // Dispatch asks for no more than the kind byte of this datagram, so the lengths are checked
    // here. A reply counts if it comes from the resolved address and repeats this host's tag;
    // m_masterId changes only when the whole id was read.
    if (address != m_masterAddress) return;
    const auto tag = GetCursorValue<uint32_t>(cursor);
    if (cursor.HasFailed() || tag != m_masterTag) return;
    const auto id = GetCursorValue<uint32_t>(cursor);
    if (!cursor.HasFailed()) m_masterId = id;
}

void CGameServerLink::PollMasterRegistration(float dt) {
    if (!m_registrationOn) return;
    m_masterTimer -= dt;
    if (m_masterTimer >= 0) return;
    // The timer is set, not added to, so a long pause between polls leads to one record and not to
    // a burst that catches up.
    m_masterTimer = kMasterRegistrationInterval;
    if (!GetSettings().masterServerName.empty()) SendMasterRecord();
}
