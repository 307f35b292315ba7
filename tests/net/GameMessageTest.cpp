/*
 * Tests the messages between a client half and a server half of a player, from packing to the
 * handlers. The fixture holds both ends and joins them with a pipe pair. A sender writes packets
 * into an outgoing message, a flush compresses and queues it, and the other end's receive expands
 * it and calls a handler by packet id. Compression carries history from message to message, so
 * each direction must be expanded in order and starts anew with a new pipe. The handlers here note
 * what arrived in a list that the tests compare.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "core/LzCodec.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/Item.h"
#include "net/GameMessage.h"
#include "net/NetDriver.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"
#include "support/TestManagerOwner.h"
#include "support/TestText.h"

using namespace SubPackets;

namespace {

// Makes halves of type T for a player manager, so a client world and a server world can be set up
// side by side. The creation key plays no part in it.
template <class T> class CHalfManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CHalfManager"; }
    int GetClassId() const override { return 998; }
    CBaseObject* CreateInstant(int32_t /*creationKey*/) override { return new T; }
};

// What the test's handlers saw, in order.
std::vector<std::string>* g_seen = nullptr;

// Shared body of most handlers: 0 tells the parser that the packet failed, 1 that it was taken.
// The note is added only after the payload has read whole, so a failed packet leaves no entry. A
// payload with a text member has it appended after a space, as in "text before"; for other
// payloads that line is not compiled.
template <class Payload, class Half> int Record(Half& half, CStream& in, std::string what) {
    Payload payload;
    if (!ReadPayload(in, payload)) return 0;
    if constexpr (requires { payload.text; }) what += " " + payload.text;
    g_seen->push_back(what);
    (void)half;
    return 1;
}

int ServerLogin(CPlayerServer& half) {
    ToServer::SLogin login;
    // A record that reads whole can still be refused for its version or its texts, and both kinds
    // of failure answer 0. Only an accepted login moves the half to kInWorld, which lets later
    // packets through.
    if (!ReadPayload(CPlayerServer::GetIncoming(), login) || !login.record.IsAcceptable()) return 0;
    g_seen->push_back("login " + login.record.name);
    half.SetState(CPlayerServer::kInWorld);
    return 1;
}
int ServerUseExit(CPlayerServer& half) {
    return Record<ToServer::SUseExit>(half, CPlayerServer::GetIncoming(), "exit");
}
int ServerBriefing(CPlayerServer& half) {
    return Record<ToServer::SBriefingDone>(half, CPlayerServer::GetIncoming(), "text");
}
int ServerPause(CPlayerServer& half) {
    return Record<ToServer::SPause>(half, CPlayerServer::GetIncoming(), "pause");
}
// Succeeds as a handler while ending the connection, so the parser has to look at the state after
// the call and not only at the result.
int ServerClose(CPlayerServer& half) {
    half.SetState(CPlayerServer::kDisconnecting);
    return 1;
}
int ClientHighlight(CPlayerClient& half) {
    return Record<ToClient::SHighlight>(half, half.GetIncoming(), "highlight");
}
int ClientWorldInfo(CPlayerClient& half) {
    return Record<ToClient::SWorldInfo>(half, half.GetIncoming(), "world info");
}
int ServerMoveOrder(CPlayerServer& half) {
    return Record<ToServer::SMoveOrder>(half, CPlayerServer::GetIncoming(), "move");
}
int ServerPartyUpload(CPlayerServer& half) {
    return Record<ToServer::SPartyUpload>(half, CPlayerServer::GetIncoming(), "party");
}
int ClientInterfaceCommand(CPlayerClient& half) {
    return Record<ToClient::SInterfaceCommand>(half, half.GetIncoming(), "text");
}

// A client world and a server world, each with one player and its protocol half,
// joined by a queue pipe pair. Taps expand what one side sent, as the other would.
class GameMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handlers are plain functions without access to the fixture, so they reach its list
        // through this pointer. TearDown clears it before the list goes away.
        g_seen = &m_seen;
        for (CPlayerManager* players : {&m_clientPlayers, &m_serverPlayers}) players->Create();
        m_clientHalves.Create();
        m_serverHalves.Create();
        // The half managers must be set before CreatePlayer, because they supply the player's
        // half. The casts below check that the expected type came out.
        m_clientPlayers.SetHalfManager(&m_clientHalves);
        m_serverPlayers.SetHalfManager(&m_serverHalves);
        m_clientPlayer = m_clientPlayers.CreatePlayer();
        m_serverPlayer = m_serverPlayers.CreatePlayer();
        m_client = dynamic_cast<CPlayerClient*>(m_clientPlayer->GetHalf());
        m_server = dynamic_cast<CPlayerServer*>(m_serverPlayer->GetHalf());
        ASSERT_TRUE(m_client && m_server);
        // The index is the packet id, the byte in front of each payload. Id 17 on the server and
        // id 16 on the client are left without a handler, and the failure tests rely on that.
        m_server->SetHandler(0, ServerLogin);
        m_server->SetHandler(3, ServerUseExit);
        m_server->SetHandler(7, ServerBriefing);
        m_server->SetHandler(16, ServerPause);
        m_server->SetHandler(1, ServerClose);
        m_server->SetHandler(48, ServerMoveOrder);
        m_server->SetHandler(80, ServerPartyUpload);
        m_client->SetHandler(2, ClientWorldInfo);
        m_client->SetHandler(19, ClientInterfaceCommand);
        m_client->SetHandler(25, ClientHighlight);
        Connect();
    }
    void TearDown() override {
        // The players go back to their managers before the managers are destroyed.
        m_clientPlayers.ReleaseInstance(m_clientPlayer);
        m_serverPlayers.ReleaseInstance(m_serverPlayer);
        m_clientPlayers.Destroy();
        m_serverPlayers.Destroy();
        g_seen = nullptr;
    }
    void Connect() {
        // A new host and pipe pair leave behind whatever was still queued. The test codecs are
        // reset along with them, because the halves' codecs also start anew on a new pipe and old
        // history would no longer match.
        m_host.Take(new CLocalNetHost);
        m_clientPlayer->SetConnection(CLocalNetHost::CreatePipePair(m_host.Get()));
        CNetPipeList taken;
        m_host->TakeNewConnections(taken);
        m_serverPlayer->SetConnection(taken.front().Get());
        m_toServerTap.Reset();
        m_toClientTap.Reset();
        m_toServerPacker.Reset();
        m_toClientPacker.Reset();
    }
    CQueuePipe& ClientEnd() { return *static_cast<CQueuePipe*>(m_clientPlayer->GetConnection()); }
    CQueuePipe& ServerEnd() { return *static_cast<CQueuePipe*>(m_serverPlayer->GetConnection()); }

    // Takes the next message the client sent, before the server half sees it.
    std::vector<uint8_t> TakeFromClient() {
        // Reads at the server's end of the pipe, so the server half never gets this message and
        // the tap expands it instead. Failures are noted with EXPECT, since ASSERT cannot be used
        // in a function that returns a value.
        CMessageStream packed, plain;
        EXPECT_TRUE(ServerEnd().Receive(packed));
        EXPECT_TRUE(ExpandGameMessage(m_toServerTap, packed, plain));
        return plain.ToVector();
    }
    // Plain bytes sent as the client's or the server's own codec would.
    void SendToServer(const std::vector<uint8_t>& plain) {
        CMemoryStream in(plain);
        CMessageStream packed;
        // The packer keeps its history between calls, so several messages sent in a row expand at
        // the receiver as one continuing stream.
        CompressGameMessage(m_toServerPacker, in, packed);
        EXPECT_TRUE(ClientEnd().Send(packed));
    }
    void SendToClient(const std::vector<uint8_t>& plain) {
        CMemoryStream in(plain);
        CMessageStream packed;
        CompressGameMessage(m_toClientPacker, in, packed);
        EXPECT_TRUE(ServerEnd().Send(packed));
    }
    void LogIn() {
        m_client->LoginStep();
        // ServerLogin takes the real login but sends no answer, so the acceptance is written by
        // hand, with 77 as the player's key. The list is cleared at the end, so tests see only
        // what they send themselves.
        ASSERT_TRUE(m_server->Receive());
        CMemoryStream accepted;
        WritePacket(accepted, ToClient::SLoginAccepted{77});
        SendToClient(accepted.ToVector());
        ASSERT_TRUE(m_client->Receive());
        m_seen.clear();
    }

    std::vector<std::string> m_seen;
    CHalfManager<CPlayerClient> m_clientHalves;
    CHalfManager<CPlayerServer> m_serverHalves;
    CPlayerManager m_clientPlayers;
    CPlayerManager m_serverPlayers;
    CPlayer* m_clientPlayer = nullptr;
    CPlayer* m_serverPlayer = nullptr;
    CPlayerClient* m_client = nullptr;
    CPlayerServer* m_server = nullptr;
    COwningPtr<CLocalNetHost> m_host;
    CLzCodec m_toServerTap, m_toClientTap, m_toServerPacker, m_toClientPacker;
};

std::vector<uint8_t> LoginBytes(uint32_t version, std::string name, std::string password) {
    // Builds the record without SLoginRecord::Write, so it can check that function too: 4 bytes of
    // version, two texts of 64 bytes and 4 bytes of party id, 136 in all. The resize pads a short
    // text with zeros and cuts a long one, which is why the texts are taken by value.
    CMemoryStream s;
    s.WriteUInt32(version);
    for (std::string* text : {&name, &password}) {
        text->resize(64, '\0');
        s.Write(text->data(), 64);
    }
    s.WriteUInt32(3);
    return s.ToVector();
}

std::vector<uint8_t> WrongVersionAfterText() {
    // Packet 7 with the text "x" and its terminator, then id 0 of a login whose version 99 is
    // refused. The failure falls on the second packet, so the error has to name 7 as the one
    // before.
    std::vector<uint8_t> message = {7, 'x', 0, 0};
    std::vector<uint8_t> login = LoginBytes(99, "Tango", "kite");
    message.insert(message.end(), login.begin(), login.end());
    return message;
}

} // namespace

TEST(LoginRecordTest, ServerAcceptsOnlyVersion100WithPrintableTexts) {
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // The last row fills both text fields to the final byte, leaving no room for a terminator, and
    // is still accepted.
    const SCase cases[] = {
        {"good", LoginBytes(100, "Tango", "Plain blue kite"), true},
        {"version 99", LoginBytes(99, "Tango", "Plain blue kite"), false},
        {"empty name", LoginBytes(100, "", "Plain blue kite"), false},
        {"control character", LoginBytes(100, "Tan\tgo", "Plain blue kite"), false},
        {"63 printable bytes without terminator", LoginBytes(100, std::string(64, 'n'), std::string(64, 'p')),
         true},
    };
    for (const SCase& c : cases) {
        ASSERT_EQ(c.bytes.size(), SLoginRecord::kSize);
        CMemoryStream in(c.bytes);
        SLoginRecord record;
        // Reading succeeds in each row because it only needs the bytes to be there; judging the
        // version and the texts is left to IsAcceptable.
        ASSERT_TRUE(record.Read(in)) << c.what;
        EXPECT_EQ(in.GetPosition(), SLoginRecord::kSize) << c.what;
        EXPECT_EQ(record.IsAcceptable(), c.accepted) << c.what;
    }
    CMemoryStream written;
    SLoginRecord{100, "Tango", "kite", 3}.Write(written);
    EXPECT_EQ(written.ToVector(), LoginBytes(100, "Tango", "kite"));
}

TEST_F(GameMessageTest, EachParseFailureHasItsText) {
    struct SCase {
        const char* what;
        std::vector<uint8_t> message;
        std::string text;
    };
    // Ids in the texts are hexadecimal, so 19 shows as 13 and 25 as 19, and ff means that no
    // packet came before. A stream that ran short gives the read error; a handler that answers 0
    // while the stream is still good gives the parsing error. The length bytes 0x43, 0x0D, 0x03,
    // 0x00 make 200003, which stands for 100001 bytes.
    const SCase toClient[] = {
        {"no handler", {19, 'a', 0, 16, 'x', 0}, "Packet has no handler prevID=13 curID=10\n"},
        {"handler failed", {25, 4, 1, 0, 0, 0}, "Error during parsing update prevID=ff curID=19\n"},
        {"short read", {19, 'a', 0, 25, 1, 1, 0}, "Pkt read error prevID=13 curID=19\n"},
        // A short block longer than what is left is refused by its handler.
        {"short block past the end",
         {19, 'a', 0, 2, 20, 1, 2, 3},
         "Error during parsing update prevID=13 curID=2\n"},
        {"short block above 100000 bytes",
         {2, 0x43, 0x0D, 0x03, 0x00, 1},
         "Error during parsing update prevID=ff curID=2\n"},
        {"short block length cut short", {2, 0x01, 0x02}, "Pkt read error prevID=ff curID=2\n"},
    };
    for (const SCase& c : toClient) {
        // Puts plain bytes straight into the incoming message, past pipe and codec, so a failure
        // here needs no reconnect.
        m_client->GetIncoming().Adopt(std::vector<uint8_t>(c.message));
        EXPECT_FALSE(m_client->ParseMessage()) << c.what;
        EXPECT_EQ(m_client->GetParseError(), c.text) << c.what;
    }
    m_server->SetState(CPlayerServer::kInWorld);
    // The server's texts have no line end, unlike the client's. In the key count row five keys are
    // announced, but only the four bytes of one key follow.
    const SCase toServer[] = {
        {"no handler", {16, 1, 17}, "Serv packet has no handler prevID=10 curID=11"},
        {"handler failed", WrongVersionAfterText(), "Serv error during parsing command prevID=7 curID=0"},
        {"short read", {3, 1, 0}, "Serv pkt read error prevID=ff curID=3"},
        // Counts and lengths that run past the message's end are short reads.
        {"key count past the end", {48, 5, 0, 0, 0, 1, 0, 0, 0}, "Serv pkt read error prevID=ff curID=30"},
        {"sized block past the end", {80, 0x20, 0, 1, 2}, "Serv pkt read error prevID=ff curID=50"},
    };
    for (const SCase& c : toServer) {
        SendToServer(c.message);
        EXPECT_FALSE(m_server->Receive()) << c.what;
        EXPECT_EQ(m_server->GetParseError(), c.text) << c.what;
        Connect(); // a failed message leaves the codecs where they stopped
        // Before login the server ignores packets like these, so the state is set again for the
        // next row.
        m_server->SetState(CPlayerServer::kInWorld);
    }
}

// A message the server cannot take is told on standard error with the player who sent
// it and, over the network, the address of its peer.
TEST_F(GameMessageTest, AMessageTheServerCannotTakeNamesItsSender) {
    m_serverPlayer->SetId(5);
    m_server->SetState(CPlayerServer::kInWorld);
    const std::string refused = "Serv packet has no handler prevID=10 curID=11";
    {
        CDebugCapture warnings;
        // The pause is taken, then id 17, hexadecimal 11, finds no handler. Over the queue pipe
        // only the player's id is told, since there is no peer.
        SendToServer({16, 1, 17});
        EXPECT_FALSE(m_server->Receive());
        EXPECT_TRUE(warnings.Saw(refused + " (player 5)\n")) << warnings.Text();
    }
    CCountedPtr<CNetPeer> peer(new CNetPeer(0x1234));
    peer->SetAddress(CNetAddress::FromOctets(10, 0, 0, 5, 4000));
    auto* driver = new CLinkNetDriver(peer.Get());
    m_serverPlayer->SetConnection(driver);
    m_server->SetState(CPlayerServer::kInWorld);
    // A fresh packer, because the new connection also makes the server's codec start without
    // history.
    CLzCodec packer;
    CMemoryStream plain(std::vector<uint8_t>{16, 1, 17});
    CMessageStream packed;
    CompressGameMessage(packer, plain, packed);
    // On the network driver a message arrives as a frame: four length bytes, low byte first, then
    // the packed bytes. The length does not count its own four bytes.
    const auto length = static_cast<uint32_t>(packed.GetSize());
    std::vector<uint8_t> frame(4);
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    frame.insert(frame.end(), packed.Bytes().begin(), packed.Bytes().end());
    driver->AppendInput(frame);
    CDebugCapture warnings;
    EXPECT_FALSE(m_server->Receive());
    EXPECT_TRUE(warnings.Saw(refused + " (player 5 at 10.0.0.5:4000)\n")) << warnings.Text();
}

TEST_F(GameMessageTest, EmptyMessagesParse) {
    // A message without packets has nothing that can fail, and the server takes it even before
    // login.
    SendToClient({});
    EXPECT_TRUE(m_client->Receive());
    SendToServer({});
    EXPECT_TRUE(m_server->Receive());
}

TEST_F(GameMessageTest, BeforeLoginTheServerIgnoresTheRestOfAMessage) {
    CMemoryStream first, second;
    WritePacket(first, ToServer::SUseExit{1});
    WritePacket(first, ToServer::SLogin{{100, "Tango", "kite", 0}});
    WritePacket(second, ToServer::SLogin{{100, "Tango", "kite", 0}});
    WritePacket(second, ToServer::SUseExit{2});
    // In the first message an exit comes before any login, so the rest is dropped, its login
    // included, and no error is raised. The second message logs in, and its exit counts. One
    // Receive call works through both queued messages.
    SendToServer(first.ToVector());
    SendToServer(second.ToVector());
    EXPECT_TRUE(m_server->Receive());
    EXPECT_EQ(m_seen, (std::vector<std::string>{"login Tango", "exit"}));
}

TEST_F(GameMessageTest, LoginSendsThePartyThenTheRecordInOneMessage) {
    m_clientPlayer->GetParty().money = 250;
    m_clientPlayer->SetPartyId(6);
    m_client->SetUploadParty(true);
    m_client->LoginStep();
    EXPECT_EQ(m_client->GetState(), CPlayerClient::kWaiting);
    ASSERT_EQ(ServerEnd().MessageCount(), 1);
    // The order matters to the reader: the party record has no login in front of it, and the login
    // record must follow directly, with no bytes left over.
    CMemoryStream in(TakeFromClient());
    EXPECT_EQ(in.ReadUInt8(), ToServer::SNewCharacter::kId);
    CParty party;
    party.Create();
    ASSERT_TRUE(party.Read(in, true));
    EXPECT_EQ(party.money, 250u);
    EXPECT_EQ(in.ReadUInt8(), ToServer::SLogin::kId);
    ToServer::SLogin login;
    ASSERT_TRUE(ReadPayload(in, login));
    EXPECT_EQ(login.record, (SLoginRecord{100, "Tango", "Plain blue kite", 6}));
    EXPECT_EQ(BytesLeft(in), 0u);
    party.Destroy();
}

TEST_F(GameMessageTest, TheLoginPasswordComesFromTheSettingUnlessTheServerWouldRefuseIt) {
    struct SCase {
        std::string setting, sent;
    };
    const std::string defaultPassword = CSettings{}.loginPassword;
    // An empty text and one with a control character would make the record unacceptable, so the
    // default password goes out in their place.
    const SCase cases[] = {{"swallow", "swallow"}, {"", defaultPassword}, {"bell\x01", defaultPassword}};
    // The settings are shared by the whole program, so the old value is put back at the end.
    const std::string kept = GetSettings().loginPassword;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.setting);
        GetSettings().loginPassword = c.setting;
        // Puts the client back to the start, so that LoginStep sends again. Each login is then
        // taken through the same tap, which keeps it in step with the client's codec.
        m_client->SetState(CPlayerClient::kNotLoggedIn);
        m_client->LoginStep();
        CMemoryStream in(TakeFromClient());
        ASSERT_EQ(in.ReadUInt8(), ToServer::SLogin::kId);
        ToServer::SLogin login;
        ASSERT_TRUE(ReadPayload(in, login));
        EXPECT_EQ(login.record.password, c.sent);
        EXPECT_TRUE(login.record.IsAcceptable());
    }
    GetSettings().loginPassword = kept;
}

TEST_F(GameMessageTest, CommandsWrittenWhileWaitingLeaveAfterLogin) {
    m_client->LoginStep();
    // Takes the login away before the server half can see it, leaving the client waiting for an
    // answer.
    TakeFromClient();
    m_client->SendPause(true);
    CMemoryStream accepted;
    WritePacket(accepted, ToClient::SLoginAccepted{1000000013});
    SendToClient(accepted.ToVector());
    ASSERT_TRUE(m_client->Receive());
    EXPECT_EQ(m_client->GetState(), CPlayerClient::kLoggedIn);
    EXPECT_EQ(m_clientPlayer->GetKey(), 1000000013);
    m_client->Flush();
    // Just the pause written during the wait: id 16 and its one byte of payload.
    EXPECT_EQ(TakeFromClient(), (std::vector<uint8_t>{16, 1}));
}

TEST_F(GameMessageTest, UseExitFromAWithdrawnPartyRedeploysFirst) {
    LogIn();
    m_client->SendWithdrawParty(2);
    EXPECT_EQ(m_client->GetState(), CPlayerClient::kPartyWithdrawn);
    m_client->Flush();
    // Drops the withdraw message, so the next one taken holds only what SendUseExit caused.
    TakeFromClient();
    // The counter is shared, so the test compares it with its earlier value and not with a fixed
    // number.
    const uint32_t saves = GetGameFlow().GetNetworkPartySaves();
    m_client->SendUseExit(4);
    EXPECT_EQ(m_client->GetState(), CPlayerClient::kLoggedIn);
    EXPECT_EQ(GetGameFlow().GetNetworkPartySaves(), saves + 1);
    m_client->Flush();
    CMemoryStream in(TakeFromClient());
    std::vector<int> ids;
    ids.push_back(in.ReadUInt8());
    ToServer::SPartyUpload upload;
    ASSERT_TRUE(ReadPayload(in, upload));
    ids.push_back(in.ReadUInt8());
    ids.push_back(in.ReadUInt8());
    EXPECT_EQ(in.ReadUInt32(), 4u);
    // Party upload (80), redeploy (5) and exit (3) share one message in this order, so the server
    // has the party back before it handles the exit. Packet 5 has no payload, so the byte after it
    // is already the next id.
    EXPECT_EQ(ids, (std::vector<int>{80, 5, 3}));
    m_client->SendRedeploy();
    EXPECT_EQ(m_client->GetOutgoing().GetSize(), 0u) << "redeploy writes nothing outside state 3";
}

// The party the host sends is kept as the network character only when it read whole.
TEST_F(GameMessageTest, OnlyAWholePartyFromTheHostIsSaved) {
    LogIn();
    CParty sent;
    sent.Create();
    sent.money = 321;
    CMemoryStream record;
    sent.Write(record, true);
    const std::vector<uint8_t> whole = record.ToVector();
    sent.Destroy();
    struct SCase {
        const char* name;
        size_t cut; // bytes cut from the end of the record
        bool saved;
    } cases[] = {{"cut short", 5, false}, {"whole", 0, true}};
    for (const SCase& c : cases) {
        ToClient::SParty party;
        // Only the inner party record is cut. The packet around it is written for the shortened
        // bytes and stays well formed, so Receive succeeds in both rows and only reading the party
        // itself can reveal the loss.
        party.party.bytes.assign(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(c.cut));
        CMemoryStream message;
        WritePacket(message, party);
        SendToClient(message.ToVector());
        const uint32_t saves = GetGameFlow().GetNetworkPartySaves();
        CDebugCapture capture;
        ASSERT_TRUE(m_client->Receive()) << c.name;
        EXPECT_EQ(GetGameFlow().GetNetworkPartySaves(), saves + (c.saved ? 1 : 0)) << c.name;
        EXPECT_EQ(capture.Saw("The party the host sent is damaged"), !c.saved) << c.name << capture.Text();
    }
}

TEST_F(GameMessageTest, SendersWriteKeysQuickSlotsAndLocalEffects) {
    CMapObjectManager objects;
    objects.Create();
    auto* unit = static_cast<CUnit*>(objects.NewInstant(CMapObjectManager::kHuman));
    // The null entry keeps its place in the order and is written as key -1.
    CMapObject* units[] = {unit, nullptr};
    m_client->SendMoveOrder(units, {1, 2, 3}, 1);
    m_client->SendUseItemOnObject(2, unit, nullptr, 1);
    m_client->SendGait(unit, 3);
    m_client->SendWeaponChoice(unit, 1);
    m_client->SendAIMode(unit, 2);
    // Gait, weapon and AI mode change on the client's own unit at once, without waiting for the
    // server.
    EXPECT_EQ(unit->GetRequestedGait(), 3);
    EXPECT_EQ(unit->GetSelectedWeapon(), 1);
    EXPECT_EQ(unit->GetAIMode(), 2);

    // Nothing was flushed, so the packets still lie uncompressed in the outgoing message, in the
    // order of the calls.
    CMemoryStream in(m_client->GetOutgoing().Bytes());
    EXPECT_EQ(in.ReadUInt8(), ToServer::SMoveOrder::kId);
    ToServer::SMoveOrder move;
    ASSERT_TRUE(ReadPayload(in, move));
    EXPECT_EQ(move.units.keys, (std::vector<int32_t>{unit->GetKey(), -1}));
    EXPECT_EQ(move.flag, 1u);
    EXPECT_EQ(in.ReadUInt8(), ToServer::SCastOnObject::kId);
    ToServer::SCastOnObject cast;
    ASSERT_TRUE(ReadPayload(in, cast));
    // The slot number 2 is sent with the top bit set, and the null target becomes key -1.
    EXPECT_EQ(cast.spell, 0x80000002u);
    EXPECT_EQ(cast.target, -1);
    objects.Destroy();
}

TEST_F(GameMessageTest, CodecsStayInStepOverManyMessagesEachWay) {
    LogIn();
    std::mt19937 random(1000);
    std::vector<std::string> expected;
    auto text = [&] {
        // Up to 39 letters drawn from only six give the codecs many repeats to refer back to. An
        // empty text can occur too.
        std::string t(random() % 40, ' ');
        for (char& c : t) c = static_cast<char>('a' + random() % 6);
        return t;
    };
    for (int i = 0; i < 1000; ++i) {
        std::string up = text(), down = text();
        m_client->SendBriefingDone(up);
        ASSERT_TRUE(m_client->Flush());
        m_server->WriteInterfaceCommand(down);
        ASSERT_TRUE(m_server->Flush());
        // The server receives first and the client second, the same order in which the expected
        // list is filled below.
        ASSERT_TRUE(m_server->Receive()) << i;
        ASSERT_TRUE(m_client->Receive()) << i;
        expected.push_back("text " + up);
        expected.push_back("text " + down);
    }
    EXPECT_EQ(m_seen, expected);
}

TEST_F(GameMessageTest, IdenticalMessagesPackDifferentlyAndExpandOnlyInOrder) {
    std::vector<CMessageStream> packed(2);
    for (CMessageStream& message : packed) {
        m_client->SendBriefingDone("the same text, twice over");
        m_client->Flush();
        ServerEnd().Receive(message);
    }
    // The second message is packed with the first one in the codec's history, so equal text gives
    // different bytes.
    EXPECT_NE(packed[0].ToVector(), packed[1].ToVector());
    CLzCodec inOrder, fresh;
    CMessageStream plain;
    ASSERT_TRUE(ExpandGameMessage(inOrder, packed[0], plain));
    ASSERT_TRUE(ExpandGameMessage(inOrder, packed[1], plain));
    // One id byte, 25 characters of text and the terminator.
    EXPECT_EQ(plain.GetSize(), 27u);
    CMessageStream alone;
    // Without the first message in its history a codec may fail or produce other bytes. Either
    // will do, as long as the right text does not come out.
    EXPECT_FALSE(ExpandGameMessage(fresh, packed[1], alone) && alone.ToVector() == plain.ToVector());
}

TEST_F(GameMessageTest, AttachingAPipeResetsBothEnds) {
    LogIn();
    m_client->SendBriefingDone("before");
    m_client->Flush();
    ASSERT_TRUE(m_server->Receive());
    // The same text goes out again after the reconnect. It arrives whole only if both ends dropped
    // their history: a sender that kept it could refer back to bytes the receiver no longer has.
    Connect();
    m_server->SetState(CPlayerServer::kInWorld);
    m_client->SendBriefingDone("before");
    m_client->Flush();
    ASSERT_TRUE(m_server->Receive());
    EXPECT_EQ(m_seen, (std::vector<std::string>{"text before", "text before"}));
}

TEST_F(GameMessageTest, FlushWithoutAPipeKeepsTheMessage) {
    m_clientPlayer->SetConnection(nullptr);
    m_client->SendReady();
    // Without a pipe the client's flush still reports success while the server's reports failure,
    // but both keep what was written.
    EXPECT_TRUE(m_client->Flush());
    EXPECT_EQ(m_client->GetOutgoing().GetSize(), 1u);
    m_serverPlayer->SetConnection(nullptr);
    m_server->WriteScriptValue(5);
    EXPECT_FALSE(m_server->Flush());
    EXPECT_EQ(m_server->GetOutgoing().GetSize(), 6u);
}

TEST_F(GameMessageTest, UsingAQuickItemThatCastsSpendsOneAtOnce) {
    FillSampleDatabasesOnce();
    CTestManagerOwner owner;
    CMapObjectManager objects;
    objects.Create();
    auto* unit = static_cast<CUnit*>(objects.NewInstant(CMapObjectManager::kHuman));
    struct SCase {
        const char* what;
        uint32_t id;
        int32_t count;
        int32_t after;
    };
    // The wand goes from 2 to 1 as soon as the command is sent. An empty wand stays at 0 and does
    // not go negative, and the scroll's count is left alone.
    const SCase cases[] = {
        {"wand", 0x00010000, 2, 1},
        {"empty wand", 0x00010000, 0, 0},
        {"scroll", 0x00000000, 2, 2},
    };
    for (const SCase& c : cases) {
        auto* item = static_cast<CItem*>(owner.items.NewInstant(CItem::kQuick));
        item->SetId(c.id);
        item->count = c.count;
        unit->SetQuickItem(3, item);
        m_client->SendUseItemAtPoint(3, unit, {1, 2, 0}, 0);
        EXPECT_EQ(item->count, c.after) << c.what;
    }
    // Empties the slot before the objects are destroyed, since the item comes from another manager
    // than the unit.
    unit->SetQuickItem(3, nullptr);
    objects.Destroy();
}

TEST_F(GameMessageTest, MessagesExpandingAboveOneMebibyteEndTheConnection) {
    // One byte over the limit. Equal bytes pack very small, so this checks that the limit applies
    // to the expanded size and not to what travels.
    SendToClient(std::vector<uint8_t>(kMaxGameMessageSize + 1, 9));
    EXPECT_FALSE(m_client->Receive());
    EXPECT_EQ(m_client->GetParseError(), "Game message from the server is damaged or expands above 1 MiB\n");
}

TEST_F(GameMessageTest, AHandlerThatDisconnectsEndsTheMessageWithoutAText) {
    m_server->SetState(CPlayerServer::kInWorld);
    // A pause, then id 1, which disconnects, then a second pause that must not run; so the list
    // holds one entry.
    SendToServer({16, 1, 1, 16, 0});
    EXPECT_FALSE(m_server->Receive());
    EXPECT_EQ(m_server->GetParseError(), "");
    EXPECT_EQ(m_seen, std::vector<std::string>{"pause"});
}

// A recording that ends inside a record cannot deliver the message it announces: the
// client half answers false, so the world ends the playback instead of waiting forever.
TEST_F(GameMessageTest, ARecordingCutInsideARecordEndsTheConnection) {
    CTempDir dir;
    // A record announcing 10 bytes of which 3 are there.
    WriteFileBytes(dir / "cut.apl", std::string{'\x14', '\0', 'a', 'b', 'c'});
    m_clientPlayer->SetConnection(CreatePlaybackPipe((dir / "cut.apl").string()));
    // The cut record still counts as a waiting message, so the client goes on to read it and only
    // then finds that it cannot be delivered.
    ASSERT_TRUE(m_clientPlayer->GetConnection()->HasMessage());
    EXPECT_FALSE(m_client->Receive());
}
