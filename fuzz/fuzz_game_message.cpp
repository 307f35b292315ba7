// Arbitrary bytes as one compressed game message: expanded as a half expands it,
// then parsed by both halves with every catalogue reader installed as the
// handler of its id (a new character's party is read into one party); payloads that carry delta data go on
// into a replication decode of a fresh object. The same plain bytes also go to every reader alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "core/LzCodec.h"
#include "game/Party.h"
#include "net/DeltaCoder.h"
#include "net/GameMessage.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "platform/DebugOutput.h"
#include "support/SampleDatabases.h"

using namespace SubPackets;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Decodes whatever blocks the mask names, each with a different mix of fields.
void DecodeState(CStream& stream) {
    auto* message = dynamic_cast<CMessageStream*>(&stream);
    if (!message || !message->IsOk()) return;
    CReplicationState state(14);
    state.BeginRead(true, *message);
    for (int n = 0; n < 14; ++n) {
        CDeltaSlot* slot = state.SelectSlot(n);
        if (!slot) continue;
        uint8_t bytes[264];
        char name[16];
        CMemoryStream block;
        switch (n % 5) {
        case 0:
            slot->ReadBytes(bytes, n == 4 ? 264 : 24);
            break;
        case 1:
            slot->ReadPosition();
            slot->ReadHalfVector();
            break;
        case 2:
            slot->ReadStringTo(name, sizeof name);
            slot->ReadRangedValue(-1, 1);
            break;
        case 3:
            (void)slot->ReadBlock(block); // the fuzzer looks for faults only: any answer will do
            slot->ReadRawBytes(bytes, 3);
            break;
        default:
            float x, y;
            slot->ReadPoint2D(x, y);
            slot->ReadHalfFloat();
            break;
        }
        Check(CDeltaSlot::GetReaderPosition() <= CDeltaSlot::GetReaderSize() + 264);
        slot->EndUpdate();
    }
    state.BuildUpdate();
    Check(!CDeltaSlot::IsReading());
}

// The party a new character's record is read into.
CParty& NewCharacterParty() {
    static CParty* party = [] {
        FillSampleDatabasesOnce();
        auto* p = new CParty;
        p->Create();
        return p;
    }();
    return *party;
}

template <class Payload> int ReadOne(CStream& in) {
    Payload payload;
    if constexpr (requires { payload.party.party; }) payload.party.party = &NewCharacterParty();
    if (!ReadPayload(in, payload)) return 0;
    if constexpr (requires { payload.state; }) DecodeState(in);
    if constexpr (requires { payload.command; })
        if (payload.kind != ToClient::SUnitMovement::kNoPath) DecodeState(in);
    return 1;
}

template <class Payload> int ClientHandler(CPlayerClient& half) {
    return ReadOne<Payload>(half.GetIncoming());
}
template <class Payload> int ServerHandler(CPlayerServer& half) {
    int ok = ReadOne<Payload>(CPlayerServer::GetIncoming());
    // The login handler's own step: a logged-in half takes every id.
    if (ok && Payload::kId == 0) half.SetState(CPlayerServer::kInWorld);
    return ok;
}

struct SHalves {
    CPlayerClient client;
    CPlayerServer server;
    SHalves() {
        platform::SetDebugSink([](std::string_view) {});
        client.Create();
        server.Create();
        std::apply([&](auto... p) { (client.SetHandler(decltype(p)::kId, ClientHandler<decltype(p)>), ...); },
                   CToClientPayloads{});
        std::apply([&](auto... p) { (server.SetHandler(decltype(p)::kId, ServerHandler<decltype(p)>), ...); },
                   CToServerPayloads{});
    }
};

template <class... Payload> void EachReaderAlone(const CMemoryStream& plain, std::tuple<Payload...>*) {
    (
        [&] {
            CMessageStream in(plain.Bytes());
            ReadOne<Payload>(in);
        }(),
        ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SHalves halves;
    CMemoryStream packed(std::span(data, size));
    CLzCodec expander;
    CMessageStream plain;
    if (!ExpandGameMessage(expander, packed, plain)) {
        // Not a block: the raw bytes still reach the readers and the loops.
        plain.Adopt(std::vector<uint8_t>(data, data + size));
    }
    Check(plain.GetSize() <= std::max(kMaxGameMessageSize, size));

    halves.client.GetIncoming().Adopt(plain.ToVector());
    (void)halves.client.ParseMessage(); // the fuzzer looks for faults only: any answer will do
    for (int32_t state : {CPlayerServer::kNotLoggedIn, CPlayerServer::kInWorld}) {
        halves.server.SetState(state);
        CPlayerServer::GetIncoming().Adopt(plain.ToVector());
        (void)halves.server.ParseMessage(); // the fuzzer looks for faults only: any answer will do
    }
    EachReaderAlone(plain, static_cast<CToClientPayloads*>(nullptr));
    EachReaderAlone(plain, static_cast<CToServerPayloads*>(nullptr));
    return 0;
}
