/*
 * Keeps the client's list of game servers and the saved address book behind it. RequestInfos sends
 * queries that carry the client's clock; the answer brings that clock back, and OnInfo turns it
 * into a ping and renews the server's record. AgeServers counts down each limited lifetime and
 * removes servers that ran out unless the book holds their address. Book and list are separate
 * containers matched by address, so a change to the book has to be carried over to the list as
 * well.
 */
#include "net/ServerBrowser.h"

#include <algorithm>

#include "core/ChunkArchive.h"
#include "net/NetLink.h"

void CNetServerInfo::CopyBrowserFields(const CNetServerInfo& other) {
    address = other.address;
    timeToLive = other.timeToLive;
    ping = other.ping;
    versionMismatch = other.versionMismatch;
    origin = other.origin;
}

void CNetAddressBook::Serialize(CChunkArchive& archive) {
    if (archive.EnterChunk(1)) {
        if (archive.IsReading()) {
            entries.clear();
            // A negative count would turn into a huge size_t, so it is raised to 0 first.
            entries.resize(static_cast<size_t>(std::max(0, archive.CountChunks(1))));
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            SEntry& entry = entries[i];
            archive.SetIndex(static_cast<int>(i) + 1);
            if (!archive.EnterChunk(1)) continue;
            archive.Serialize(1, entry.address.bytes);
            auto length = static_cast<uint32_t>(entry.info.size());
            archive.Serialize(2, length);
            if (archive.IsReading()) {
                entry.address.Normalise();
                // Checked before the buffer is sized, so a damaged length cannot claim memory:
                // 3000 exceeds 2048 and becomes 0, and the entry keeps its address with empty
                // info.
                if (length > kMaxStoredInfo) {
                    WarningPrint("Address book entry %zu: stored server information of %u bytes is "
                                 "too long; it is dropped\n",
                                 i + 1, length);
                    length = 0;
                }
                entry.info.assign(length, 0);
            }
            if (length) archive.SerializeBytes(3, entry.info.data(), length);
            archive.LeaveChunk();
        }
        archive.SetIndex(1);
        archive.LeaveChunk();
    }
    // masterTag lies outside chunk 1, so it is handled even if that chunk cannot be entered.
    archive.Serialize(2, masterTag);
}

// ---- The client link's server browser ----

namespace {

void SendGetInfo(CNetLink& link, const CNetAddress& address) {
    std::vector<uint8_t> datagram{kLinkGetInfo};
    // The send time travels inside the query, so no table of open queries is needed. The float
    // goes out in this machine's byte layout.
    const auto clock = static_cast<float>(link.GetClock());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&clock);
    datagram.insert(datagram.end(), bytes, bytes + sizeof clock);
    (void)link.SendDatagram(address, datagram); // a query not sent is like one lost: the server stays unheard
}

} // namespace

bool CNetClientLink::IsInAddressBook(const CNetAddress& address) const {
    return FindBookEntry(address) != nullptr;
}

// The result points into the entries vector, so adding or removing an entry makes it invalid.
const CNetAddressBook::SEntry* CNetClientLink::FindBookEntry(const CNetAddress& address) const {
    for (const CNetAddressBook::SEntry& entry : m_addressBook.entries)
        if (entry.address == address) return &entry;
    return nullptr;
}

CNetClientLink::ServerList::iterator CNetClientLink::FindListed(const CNetAddress& address) {
    return std::find_if(m_servers.begin(), m_servers.end(),
                        [&](const COwningPtr<CNetServerInfo>& info) { return info->address == address; });
}

void CNetClientLink::RequestInfos() {
    CNetAddress broadcast;
    for (size_t i = 0; GetSocket().GetBroadcastAddress(i, GamePort, broadcast); ++i)
        SendGetInfo(*this, broadcast);
    // A waiting address takes this call's turn and the book is skipped. With an extra address set
    // and nothing else waiting, calls alternate: one asks a book entry and queues the extra
    // address, the next asks the extra address.
    if (!m_pending.empty()) {
        SendGetInfo(*this, m_pending.front());
        m_pending.erase(m_pending.begin());
        return;
    }
    if (!m_addressBook.entries.empty()) {
        // Stepping before use also brings the index back in range after the book shrank: index 4
        // with 3 entries left gives 5 % 3 = 2.
        m_nextBookIndex = (m_nextBookIndex + 1) % static_cast<uint32_t>(m_addressBook.entries.size());
        SendGetInfo(*this, m_addressBook.entries[m_nextBookIndex].address);
    }
    if (m_extraAddress.Octet(0) | m_extraAddress.Octet(1) | m_extraAddress.Octet(2) | m_extraAddress.Octet(3))
        m_pending.push_back(m_extraAddress);
}

void CNetClientLink::SetExtraAddress(const CNetAddress& address) {
    m_extraAddress = address;
}

void CNetClientLink::OnInfo(const CNetAddress& address, CByteCursor& cursor) {
    const auto echoed = GetCursorValue<float>(cursor);
    const auto gameId = GetCursorValue<uint32_t>(cursor);
    // The upper 24 bits of the id must match, while a different low byte only marks a mismatch.
    // With m_gameId 0x00000503, an answer of 0x00000504 is kept with versionMismatch 1 and
    // 0x00000603 is dropped.
    if (cursor.HasFailed() || (gameId >> 8) != (m_gameId >> 8)) return;
    auto listed = FindListed(address);
    // The counted pointer holds the record, so the early returns below free it.
    CCountedPtr<CNetServerInfo> info(CreateInfo());
    if (!info) return;
    info->Read(cursor);
    if (cursor.HasFailed()) {
        LinkDiagnostic("ERROR: Unreadable server information from ", address);
        return;
    }
    info->address = address;
    info->versionMismatch = gameId != m_gameId ? 1 : 0;
    const bool inBook = IsInAddressBook(address);
    if (GetSocket().IsLocalAddress(address)) {
        info->origin = inBook ? CNetServerInfo::kOriginBook : CNetServerInfo::kOriginLocal;
        info->timeToLive = kLocalServerLifetime;
    } else if (inBook) {
        info->origin = CNetServerInfo::kOriginBook;
        // RequestInfos asks one book entry at a time, so a longer book means a longer wait between
        // answers: 10 entries add 5 to the lifetime.
        info->timeToLive = kLocalServerLifetime + 0.5f * static_cast<float>(m_addressBook.entries.size());
    } else if (listed == m_servers.end()) {
        return;
    } else {
        info->origin = CNetServerInfo::kOriginListed;
        info->timeToLive = kNeverExpires;
    }
    info->ping = static_cast<float>(GetClock() - echoed);
    if (listed == m_servers.end()) {
        m_servers.emplace_back().Take(info.Get());
        return;
    }
    listed->Take(info.Get());
    for (CNetAddressBook::SEntry& entry : m_addressBook.entries)
        if (entry.address == address) entry.info = WriteInfoBytes(*info.Get());
}

std::vector<uint8_t> CNetClientLink::WriteInfoBytes(const CNetServerInfo& info) {
    CMemoryByteStream stream;
    CByteCursor cursor;
    cursor.BeginWrite(stream, IDatagramTransport::kMaxDatagram);
    info.Write(cursor);
    cursor.EndWrite();
    const std::span<const uint8_t> data = stream.GetData();
    return {data.begin(), data.end()};
}

void CNetClientLink::AgeServers(float dt) {
    for (auto entry = m_servers.begin(); entry != m_servers.end();) {
        CNetServerInfo* info = entry->Get();
        // Once run out, the time stays at or below 0, so a saved server has its ping reset once
        // and is then left alone until a new answer.
        if (info->timeToLive > 0) {
            info->timeToLive -= dt;
            if (info->timeToLive <= 0) {
                if (!IsInAddressBook(info->address)) {
                    entry = m_servers.erase(entry);
                    continue;
                }
                info->ping = CNetServerInfo::kUnknownPing;
            }
        }
        ++entry;
    }
}

void CNetClientLink::AddToAddressBook(const CNetAddress& address) {
    if (!IsInAddressBook(address)) {
        m_addressBook.entries.push_back({address, {}});
        SendGetInfo(*this, address);
    }
    if (auto listed = FindListed(address); listed != m_servers.end()) {
        (*listed)->origin = CNetServerInfo::kOriginBook;
        return;
    }
    // Until the first answer a bare record with unknown ping stands in the list; its default
    // timeToLive of 0 keeps AgeServers from removing it.
    if (CNetServerInfo* info = CreateInfo()) {
        info->address = address;
        info->origin = CNetServerInfo::kOriginBook;
        m_servers.emplace_back().Take(info);
    }
}

// A local server leaves the list too, but its next answer enters it again through OnInfo.
void CNetClientLink::RemoveFromAddressBook(const CNetAddress& address) {
    std::erase_if(m_addressBook.entries,
                  [&](const CNetAddressBook::SEntry& entry) { return entry.address == address; });
    m_servers.remove_if([&](const COwningPtr<CNetServerInfo>& info) { return info->address == address; });
}

void CNetClientLink::SetAddressBook(const CNetAddressBook& book) {
    m_addressBook = book;
    for (const CNetAddressBook::SEntry& entry : m_addressBook.entries) {
        if (FindListed(entry.address) != m_servers.end()) continue;
        CNetServerInfo* info = CreateInfo();
        if (!info) continue;
        if (!entry.info.empty()) {
            CByteCursor cursor;
            cursor.BeginRead(entry.info);
            info->Read(cursor);
        }
        info->address = entry.address;
        info->origin = CNetServerInfo::kOriginBook;
        m_servers.emplace_back().Take(info);
    }
}

// Takes charge of info: if the address is already listed, held lets the unused record go on
// return. The address is queued either way, so RequestInfos will ask that server directly.
void CNetClientLink::AddListedServer(CNetServerInfo* info) {
    if (!info) return;
    CCountedPtr<CNetServerInfo> held(info);
    const CNetAddress address = info->address;
    if (FindListed(address) == m_servers.end()) {
        info->origin = CNetServerInfo::kOriginListed;
        info->timeToLive = kNeverExpires;
        m_servers.emplace_back().Take(info);
    }
    m_pending.push_back(address);
}

// The list keeps ownership, and the next answer from this server replaces the record, so the
// pointer should not be stored.
CNetServerInfo* CNetClientLink::GetServerInfo(size_t index) {
    if (index >= m_servers.size()) return nullptr;
    return std::next(m_servers.begin(), static_cast<std::ptrdiff_t>(index))->Get();
}
