#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteStream.h"
#include "net/NetLink.h"

// Link objects and links shared by the link tests and the link fuzz target.

// A value and a short text.
class CTestPacket : public CGameLinkPacket {
public:
    uint32_t value = 0;
    std::string text;

    void Write(CByteCursor& cursor) const override {
        PutCursorValue<uint32_t>(cursor, value);
        PutCursorValue<uint8_t>(cursor, static_cast<uint8_t>(text.size()));
        cursor.Write(text.data(), text.size());
    }
    void Read(CByteCursor& cursor) override {
        value = GetCursorValue<uint32_t>(cursor);
        text.assign(GetCursorValue<uint8_t>(cursor), '\0');
        cursor.Read(text.data(), text.size());
    }
    void Reset() override {
        value = 0;
        text.clear();
    }
    CSharedObject* Clone() const override {
        auto* copy = new CTestPacket;
        copy->value = value;
        copy->text = text;
        copy->SetVersion(GetVersion());
        return copy;
    }
};

// Refers to another link object.
class CRefPacket : public CGameLinkPacket {
public:
    CCountedPtr<CGameLinkPacket> target;

    void Write(CByteCursor& cursor) const override { GetCurrentPeer()->WriteObjectRef(cursor, target.Get()); }
    void Read(CByteCursor& cursor) override { target.Assign(GetCurrentPeer()->ReadObjectRef(cursor)); }
    void Reset() override { target.Release(); }
    CSharedObject* Clone() const override {
        auto* copy = new CRefPacket;
        copy->target = target;
        return copy;
    }
};

// A class no link registers.
class CStrayPacket : public CTestPacket {
public:
    CSharedObject* Clone() const override { return new CStrayPacket; }
};

constexpr uint8_t kTestKind = 1;
constexpr uint8_t kRefKind = 2;

// A UDP socket bound to an ephemeral port on 127.0.0.1; left closed when that fails.
inline std::unique_ptr<CNetSocket> LoopbackSocket() {
    auto socket = std::make_unique<CNetSocket>();
    // A port that cannot be opened is told by the socket; the test's exchange then fails.
    (void)socket->OpenAt(CNetAddress::FromOctets(127, 0, 0, 1, 0));
    return socket;
}

inline void RegisterTestKinds(CNetLink& link) {
    link.GetKinds().RegisterKind(kTestKind, [] { return static_cast<CGameLinkPacket*>(new CTestPacket); });
    link.GetKinds().RegisterKind(kRefKind, [] { return static_cast<CGameLinkPacket*>(new CRefPacket); });
}

// Every handler call of a link: event, kind and object.
struct SLinkEvent {
    int event;
    CGameLinkPacket* object;
};

inline void RecordEvents(CNetLink& link, std::vector<SLinkEvent>& events) {
    for (int event = 0; event < 3; ++event)
        for (uint8_t kind : {kTestKind, kRefKind})
            link.RegisterHandler(event, kind, [&events, event](CNetLink&, CGameLinkPacket* object) {
                events.push_back({event, object});
            });
}

// Collects every diagnostic line while alive.
class CDiagnosticLines {
public:
    CDiagnosticLines() {
        SetLinkDiagnostics([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CDiagnosticLines() { SetLinkDiagnostics(nullptr); }
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    bool HasPrefix(const std::string& prefix) const {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// A server link that lists the test's objects to every peer and admits by a rule.
class CTestServerLink : public CNetServerLink {
public:
    using CNetServerLink::CNetServerLink;

    std::vector<SLinkObjectRef> listed;
    uint8_t refuseWith = 0; // a reason above 0 refuses every login
    int lost = 0;
    int disconnected = 0;

    void CollectPeerObjects(std::vector<SLinkObjectRef>& list) override {
        list.insert(list.end(), listed.begin(), listed.end());
    }
    bool Admit(const CNetAddress&, CByteCursor&, uint8_t& reason) override {
        reason = refuseWith;
        return refuseWith == 0;
    }
    void OnClientLost(CNetPeer*) override { ++lost; }
    void OnClientDisconnected(CNetPeer*) override { ++disconnected; }
};

// One update datagram built by hand: header, one chunk, then entries written by a callback.
inline std::vector<uint8_t> MakeUpdate(uint16_t sequence, uint16_t chunkPosition, const std::string& chunk,
                                       uint8_t entryCount = 0,
                                       const std::function<void(CByteCursor&)>& entries = nullptr,
                                       uint16_t acknowledged = 0, uint32_t bits = 0) {
    CMemoryByteStream stream;
    CByteCursor cursor;
    cursor.BeginWrite(stream, 4096);
    PutCursorValue<uint8_t>(cursor, kLinkUpdate);
    PutCursorValue<uint16_t>(cursor, sequence);
    PutCursorValue<uint16_t>(cursor, acknowledged);
    PutCursorValue<uint32_t>(cursor, bits);
    PutCursorValue<uint16_t>(cursor, chunkPosition);
    PutCursorValue<uint8_t>(cursor, static_cast<uint8_t>(chunk.size()));
    cursor.Write(chunk.data(), chunk.size());
    PutCursorValue<uint8_t>(cursor, entryCount);
    if (entries) entries(cursor);
    cursor.EndWrite();
    std::span<const uint8_t> data = stream.GetData();
    return {data.begin(), data.end()};
}

// An entry header: flag bit, kind, number.
inline void PutEntry(CByteCursor& cursor, bool data, uint8_t kind, uint16_t number) {
    cursor.PutBits(data ? 1 : 0, 1);
    PutCursorValue<uint8_t>(cursor, kind);
    PutCursorValue<uint16_t>(cursor, number);
}

inline void PutTestBody(CByteCursor& cursor, uint32_t value, const std::string& text = "") {
    CTestPacket packet;
    packet.value = value;
    packet.text = text;
    packet.Write(cursor);
}
