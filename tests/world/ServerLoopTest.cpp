/*
 * Runs the server world one tick at a time and checks what it tells its players. A scripted client
 * writes sub-packets into a local pipe; world.Segment() hands them to the player's server half,
 * steps the world and builds the answers, and Receive() decodes those into a list that the tests
 * count and compare. The client keeps its own copies of objects and effects, because a change is
 * coded against the state sent before it, so messages have to be read in order and without gaps.
 * The fixtures share the process's one world, made in SetUp and destroyed in TearDown. Two tests
 * of the server's key map need no world.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "WorldFixture.h"
#include "ai/MoveCommand.h"
#include "ai/UnitBehaviour.h"
#include "ai/UnitMover.h"
#include "app/Settings.h"
#include "core/LzCodec.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Particle.h"
#include "game/Campaign.h"
#include "game/Party.h"
#include "net/DeltaCoder.h"
#include "net/GameMessage.h"
#include "net/GameServerLink.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "support/LinkNetwork.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

using namespace SubPackets;

namespace {

// One sub-packet as the scripted client saw it.
struct SSeen {
    uint8_t id;
    // What the number means depends on the id: the key of an object, unit, effect or player, or
    // the alarm level for the tick's message 96. It stays -1 when the payload has none of these.
    int32_t key = -1;
    std::string text;
    uint32_t code = 0;          // a unit notice's code, a unit movement's kind, an effect's class
    std::vector<uint8_t> bytes; // an effect's coded state
};

// The client end of an in-process pipe, speaking the protocol by hand: it sends
// sub-packets and reads the server's messages back into a list of ids.
class CScriptedClient {
public:
    // Keeps one end of the pair and leaves the other with the host. No player exists yet: the
    // server accepts the connection in a tick that runs with a game kind set.
    explicit CScriptedClient(CLocalNetHost* host) : m_pipe(CLocalNetHost::CreatePipePair(host)) {}

    // Only queues the payload, and returns the client so that calls can be chained. Payloads added
    // before one Send() travel in one message and are handled in that order, as a new character
    // and the login that follows it are.
    template <class Payload> CScriptedClient& Add(const Payload& payload) {
        WritePacket(m_outgoing, payload);
        return *this;
    }
    // Packs what was queued into one message. The server handles it in its next tick, so a test
    // that looks for the effect must run world.Segment() first. The queue is emptied afterwards,
    // or the next message would repeat this one.
    void Send() {
        CMessageStream packed;
        CompressGameMessage(m_compressor, m_outgoing, packed);
        EXPECT_TRUE(m_pipe->Send(packed));
        m_outgoing.Reset();
    }
    // Every waiting message, its sub-packets in order.
    std::vector<SSeen> Receive() {
        std::vector<SSeen> seen;
        while (m_pipe->HasMessage()) {
            CMessageStream packed, plain;
            EXPECT_TRUE(m_pipe->Receive(packed));
            EXPECT_TRUE(ExpandGameMessage(m_expander, packed, plain));
            // A message is a plain run of sub-packets, each an id byte followed by its payload,
            // with no count in front. Reading goes on until the bytes are used up or the stream
            // reports an error.
            while (plain.IsOk() && plain.GetPosition() < plain.GetSize()) {
                SSeen item{};
                item.id = plain.ReadUInt8();
                // A sub-packet carries no length, so after one that can't be read the start of the
                // next is unknown. The rest of this message is dropped, messages still in the pipe
                // stay there, and the test is marked as failed.
                if (!ReadOne(plain, item)) {
                    ADD_FAILURE() << "unreadable sub-packet " << int(item.id);
                    return seen;
                }
                seen.push_back(item);
            }
        }
        return seen;
    }
    CNetPipe* Pipe() { return m_pipe.Get(); }
    // The client's copy of a server object, null before its creation arrived.
    CMapObject* Object(int32_t key) {
        // The copy still belongs to the map. A message that the object left the view does not
        // delete it, but a new creation under the same key replaces it, and pointers taken earlier
        // then dangle.
        auto it = m_objects.find(key);
        return it == m_objects.end() ? nullptr : it->second.get();
    }
    // The last movement command read.
    CMoveCommand lastMove;
    // The client's copy of an effect, null before its creation arrived.
    CEffect* Effect(int32_t key) {
        auto it = m_effects.find(key);
        return it == m_effects.end() ? nullptr : it->second.get();
    }

private:
    // Delta data is decoded by an object of the kind the server made, kept by key.
    bool ReadObjectDelta(CMessageStream& stream, int32_t key, int32_t creationKey, bool created) {
        // A creation makes a new copy even when the key is known, so an object that left the view
        // and came back is decoded from a fresh state and not from its old copy.
        if (created) {
            CBaseObject* made = m_objectMaker.CreateInstant(creationKey);
            // Something has to consume the delta, or the sub-packets behind it could not be found.
            // When the maker has no class for the creation key, a tree reads it.
            if (!made) made = new CTree;
            made->Create();
            // The creation state is the image that output 1 is coded against.
            static_cast<CMapObject*>(made)->PackFullState();
            m_objects[key].reset(static_cast<CMapObject*>(made));
        }
        auto it = m_objects.find(key);
        // A creation is read against the state the new copy starts with, a change against what the
        // copy holds from earlier messages. A change for a key that was never created makes the
        // read fail, which shows a server that sent 65 before 64.
        return it != m_objects.end() && it->second->ReadUpdate(stream, !created);
    }
    // Effects are decoded by a copy of the class the server named, kept by key.
    bool ReadEffectDelta(CMessageStream& stream, int32_t key, int32_t classId, bool created) {
        if (created) {
            CBaseObject* made = m_effectMaker.CreateInstant(classId);
            if (!made) return false;
            made->Create();
            m_effects[key].reset(static_cast<CEffect*>(made));
        }
        auto it = m_effects.find(key);
        // The position is noted before decoding so that the exact bytes the effect used can be cut
        // out afterwards. Tests compare these between two clients, which is stricter than
        // comparing the decoded fields. For an unknown key nothing is decoded and the cut is
        // empty.
        const size_t start = stream.GetPosition();
        // Output 0 carries the whole state of a new effect, output 1 a change to one already sent.
        // Mixing them up would decode against the wrong base.
        const bool ok = it != m_effects.end() && it->second->Decode(created ? 0 : 1, stream) == 1;
        const auto read = stream.Bytes().subspan(start, stream.GetPosition() - start);
        m_lastEffectBytes.assign(read.begin(), read.end());
        return ok;
    }

    // Reads the payload that follows an id. Kinds with delta data behind their fixed fields are
    // taken apart by hand, since the delta needs the client's copy or a movement command to decode
    // it; the others are matched against the list of payload types below. False means the stream
    // can no longer be followed.
    bool ReadOne(CMessageStream& stream, SSeen& item) {
        Detail::SReader reader{stream};
        switch (item.id) {
        case ToClient::SObjectCreated::kId: {
            ToClient::SObjectCreated record;
            // The fields have to be read in the order in which they were written, and the comma
            // operator keeps that order. Several are read only to move the stream on to the delta
            // that comes right behind the last one.
            reader(record.key), reader(record.creationKey), reader(record.savedWord), reader(record.flags);
            reader(record.morph[0]), reader(record.morph[1]), reader(record.morph[2]);
            reader(record.scriptName), reader(record.modelName), reader(record.primaryTexture);
            reader(record.secondaryTexture), reader(record.partNames), reader(record.unitName);
            reader(record.unitRecord);
            item.key = record.key;
            item.text = record.unitName;
            // The record number is signed, the field is not: a unit without a record sends -1,
            // which is kept here as 4294967295 and turns back into -1 when a test casts it.
            item.code = static_cast<uint32_t>(record.unitRecord);
            // The record is checked first, so a broken one neither makes a copy nor replaces a
            // good one under its key.
            return reader.ok && ReadObjectDelta(stream, record.key, record.creationKey, true);
        }
        case ToClient::SObjectChanged::kId:
            item.key = stream.ReadInt32();
            return ReadObjectDelta(stream, item.key, 0, false);
        case ToClient::SUnitMovement::kId: {
            ToClient::SUnitMovement movement;
            if (!ReadPayload(stream, movement)) return false;
            item.key = movement.unit;
            item.code = movement.kind;
            // A movement without a path has no command behind it. Reading one anyway would eat
            // into the next sub-packet, and lastMove keeps the command read before.
            if (movement.kind == ToClient::SUnitMovement::kNoPath) return true;
            CDeltaSlot slot;
            slot.BeginRead(false, stream);
            EXPECT_TRUE(lastMove.Read(slot));
            slot.EndUpdate();
            return stream.IsOk();
        }
        case ToClient::SEffectCreated::kId:
            item.key = stream.ReadInt32();
            item.code = stream.ReadUInt32();
            if (!ReadEffectDelta(stream, item.key, static_cast<int32_t>(item.code), true)) return false;
            item.bytes = m_lastEffectBytes;
            return true;
        case ToClient::SEffectChanged::kId:
            item.key = stream.ReadInt32();
            if (!ReadEffectDelta(stream, item.key, 0, false)) return false;
            item.bytes = m_lastEffectBytes;
            return true;
        default:
            break;
        }
        bool found = false, ok = false;
        // Default-constructs one value of each payload type in the list and tries them in turn.
        // The one whose kId equals the id read is filled from the stream; once found is set, later
        // ones are passed over, so the stream is read once.
        std::apply(
            [&](auto... payloads) {
                auto one = [&](auto payload) {
                    if (found || decltype(payload)::kId != item.id) return;
                    found = true;
                    ok = ReadPayload(stream, payload);
                    // The payload types have different fields, so each copy is compiled only for
                    // types that have the field. The order counts: a type with both a key and an
                    // alarm ends up with the alarm in item.key.
                    if constexpr (requires { payload.key; }) item.key = payload.key;
                    if constexpr (requires { payload.playerKey; }) item.key = payload.playerKey;
                    if constexpr (requires { payload.text; }) item.text = payload.text;
                    if constexpr (requires { payload.alarm; }) item.key = static_cast<int32_t>(payload.alarm);
                    // A notice names its unit in a field called object, so the checks by field
                    // name above miss it and the type is asked for directly.
                    if constexpr (std::is_same_v<decltype(payload), ToClient::SObjectNotice>) {
                        item.key = payload.object;
                        item.code = payload.code;
                    }
                };
                (one(payloads), ...);
            },
            CToClientPayloads{});
        // An id that is in neither the switch nor the list leaves found false, and Receive()
        // reports it as unreadable.
        return found && ok;
    }

    CCountedPtr<CNetPipe> m_pipe;
    CLzCodec m_compressor, m_expander;
    CMessageStream m_outgoing;
    // The client makes its copies with makers of its own, apart from the world's managers. Members
    // are destroyed in reverse order, so the copies in m_objects go before the maker declared
    // here.
    CMapObjectManager m_objectMaker;
    std::map<int32_t, std::unique_ptr<CMapObject>> m_objects;
    CEffectManager m_effectMaker;
    std::map<int32_t, std::unique_ptr<CEffect>> m_effects;
    std::vector<uint8_t> m_lastEffectBytes;
};

std::vector<uint8_t> Ids(const std::vector<SSeen>& seen) {
    std::vector<uint8_t> ids;
    for (const SSeen& s : seen) ids.push_back(s.id);
    return ids;
}

// A key of -2 counts the id whatever its key, because -1 is a value that items without a key
// really hold. Count(seen, 64) gives the number of creations, Count(seen, 64, 500) only those of
// object 500.
int Count(const std::vector<SSeen>& seen, uint8_t id, int32_t key = -2) {
    int n = 0;
    for (const SSeen& s : seen) n += s.id == id && (key == -2 || s.key == key);
    return n;
}

// The default version is the one the server accepts; the test of a refused login passes another.
ToServer::SLogin Login(uint32_t version = SLoginRecord::kProtocolVersion) {
    ToServer::SLogin login;
    login.record.version = version;
    login.record.name = "Tango";
    login.record.password = "secret";
    return login;
}

// The process's server world (objects stamp their changes with its tick count),
// made for each test and destroyed after it.
class ServerLoopTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        // The text a client of a wrong version is sent. The server puts the version it wants into
        // the two %d, so the client in that test reads "Client 1.0 wanted".
        CRegWriter messages;
        messages.Section("SrvErrMsg").String("WrongClientVersion", "Client %d.%d wanted");
        messages.WriteTo(m_dir / "SMessBase.reg");
        ASSERT_EQ(world.Create(), 1);
        platform::SetDebugSink([this](std::string_view text) { log += text; });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it is taken out before the fixture goes; a
        // later debug line would otherwise write into a destroyed string.
        platform::SetDebugSink(nullptr);
        world.Destroy();
        CWorldFixture::TearDown();
    }

    // The world holds the only reference to the new tree, so the pointer returned is good until
    // the object is destroyed there. The position is set before registering, so the world never
    // holds the tree at another place.
    CTree* AddTree(int32_t key, float x, float y) {
        auto* tree =
            static_cast<CTree*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, key));
        tree->SetPosition({x, y, 0});
        world.RegisterObject(tree);
        return tree;
    }
    // The unit starts with 10 life points, enough to count as living. Tests in which units sense
    // or block each other also insert it into the AI map's object grid, after the map's cells are
    // set.
    CUnit* AddUnit(int32_t key, float x, float y) {
        auto* unit =
            static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        unit->SetPosition({x, y, 0});
        unit->CreateMapObjectPart().objectParams.life = 10;
        world.RegisterObject(unit);
        return unit;
    }
    // The only player, and its server half.
    CPlayer* OnlyPlayer() {
        // Gives null while nobody is connected, which tests use to see that a player was dropped.
        // Half() follows the pointer without a check, so it may be called only while a player is
        // there.
        CInstantIterator it;
        CBaseObject* first = it.First(world.GetPlayerManager());
        return static_cast<CPlayer*>(first);
    }
    CPlayerServer* Half() { return dynamic_cast<CPlayerServer*>(OnlyPlayer()->GetHalf()); }

    // A logged-in client whose full resend is done: the half is in state 1.
    std::unique_ptr<CScriptedClient> ConnectReadyClient() {
        // Each tick takes the connection one step on: the first accepts the pipe, the second
        // handles the login, the third, with the zone now loaded, sends the full resend.
        auto client = std::make_unique<CScriptedClient>(world.GetLocalHost());
        world.SetGameKind(1);
        world.Segment();
        client->Add(Login()).Send();
        world.Segment();
        world.SetZoneLoaded(1);
        world.Segment();
        // The ready message is still in the pipe when the client is returned; the first tick a
        // test runs handles it. The read after it throws away the login answer and the resend, so
        // a test counts only what its own ticks send.
        client->Add(ToServer::SReady{}).Send();
        client->Receive();
        return client;
    }

    CWorldServer& world = GetWorldServer();
    std::string log;
};

// Follows one client from an unaccepted pipe to a player who gets updates, and checks the half's
// state at each step. The ids in play are 64 for an object created, 65 for one changed and 66 for
// one gone, 80 and 82 for an effect come and gone, and 96 for the update of each tick.
TEST_F(ServerLoopTest, ScriptedClientLogsInAndFollowsTheWorld) {
    CScriptedClient client(world.GetLocalHost());
    world.Segment();
    EXPECT_EQ(OnlyPlayer(), nullptr) << "no game kind yet";

    ASSERT_EQ(world.SetGameKind(1), 1);
    world.Segment();
    ASSERT_NE(OnlyPlayer(), nullptr);
    EXPECT_NE(log.find("Accepted player 0\n"), std::string::npos);
    EXPECT_EQ(OnlyPlayer()->GetId(), 0);
    EXPECT_EQ(Half()->GetState(), CPlayerServer::kNotLoggedIn);

    client.Add(Login()).Send();
    world.Segment();
    std::vector<SSeen> seen = client.Receive();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 0);
    EXPECT_EQ(seen[0].key, OnlyPlayer()->GetKey());
    EXPECT_EQ(seen[1].id, 128);
    EXPECT_EQ(Half()->GetState(), CPlayerServer::kInWorld);
    EXPECT_EQ(Count(seen, 2), 0) << "nothing about the zone before it is loaded";
    EXPECT_EQ(Count(seen, 7), 1) << "world mode announced once";

    world.SetZoneLoaded(1);
    world.SetWorldMode(1);
    GetSettings().drawVisibleOnly = 0;
    world.Segment();
    seen = client.Receive();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].id, 2);
    EXPECT_EQ(Count(seen, 64), 0) << "the full resend is the whole message";
    EXPECT_EQ(Half()->GetState(), CPlayerServer::kResendSent);

    client.Add(ToServer::SReady{}).Send();
    CTree* tree = AddTree(500, 50, 0);
    // One tick both reads the ready message and sends the new tree, which shows that a player's
    // commands are handled before the updates are built. The other way round the tree would arrive
    // a tick later.
    world.Segment();
    EXPECT_EQ(Half()->GetState(), CPlayerServer::kInWorld);
    seen = client.Receive();
    EXPECT_EQ(Count(seen, 64, 500), 1);
    EXPECT_EQ(Count(seen, 96), 1);

    // Quiet tick: the kept object is not sent again.
    world.Segment();
    seen = client.Receive();
    EXPECT_EQ(Count(seen, 64), 0);
    EXPECT_EQ(Count(seen, 65), 0);
    EXPECT_EQ(Count(seen, 96), 1);
    EXPECT_EQ(Count(seen, 7), 0);

    // A change in this tick is sent as 65.
    tree->SetPosition({60, 0, 0});
    // The mark stamps the tree with the current tick, and 65 is sent for what changed in that
    // tick. Leaving and entering the view below need no mark, as they follow from the distance.
    world.MarkChanged(tree);
    world.Segment();
    seen = client.Receive();
    EXPECT_EQ(Count(seen, 65, 500), 1);

    // Through the 100-unit view: out (66), then back in (64).
    tree->SetPosition({150, 0, 0});
    world.Segment();
    seen = client.Receive();
    EXPECT_EQ(Count(seen, 66, 500), 1);
    tree->SetPosition({10, 0, 0});
    world.Segment();
    seen = client.Receive();
    EXPECT_EQ(Count(seen, 64, 500), 1);

    // An effect of radius 100 is seen from just inside its radius, not from its edge.
    struct Case {
        float distance;
        bool sent;
    };
    for (const Case& c : {Case{99.9f, true}, Case{100.0f, false}}) {
        auto* effect =
            static_cast<CEffect*>(world.GetEffectManager()->NewInstant(CEffectPointLight::kClassId));
        ASSERT_NE(effect, nullptr);
        effect->SetPosition({c.distance, 0, 0});
        world.RegisterObject(effect);
        const int32_t key = effect->GetKey();
        world.Segment();
        seen = client.Receive();
        EXPECT_EQ(Count(seen, 80, key), c.sent ? 1 : 0) << c.distance;
        // A removal is told only to a client that was sent the effect: the light at 99.9 brings an
        // 82, the one at 100, never sent, brings none.
        world.RemoveObject(key);
        world.Segment();
        seen = client.Receive();
        EXPECT_EQ(Count(seen, 82, key), c.sent ? 1 : 0) << c.distance;
    }
}

// Two counters are told apart here. GetServerTickCount() goes up with each Segment(), paused or
// not, while GetTickCounter(), the world's own time, stands still during the pause and goes on
// from the same value after it.
TEST_F(ServerLoopTest, PausedWorldStillTalksButStandsStill) {
    auto client = ConnectReadyClient();
    const int32_t ticks = world.GetTickCounter();
    const int32_t serverTicks = world.GetServerTickCount();
    world.SetPaused(true);
    client->Add(ToServer::SViewPosition{7, 8}).Send();
    world.Segment();
    EXPECT_EQ(Half()->GetViewPoint().x, 7) << "commands are read";
    EXPECT_EQ(Count(client->Receive(), 96), 1) << "updates are built";
    EXPECT_EQ(world.GetServerTickCount(), serverTicks + 1);
    EXPECT_EQ(world.GetTickCounter(), ticks) << "the clock stands";
    world.SetPaused(false);
    world.Segment();
    EXPECT_EQ(world.GetTickCounter(), ticks + 1);
}

TEST_F(ServerLoopTest, WeatherStepsEverySixtyFourTicksFromTheThird) {
    std::vector<int32_t> weatherTicks;
    for (int i = 0; i < 140; ++i) {
        world.StepWorld(false);
        // The last weather tick equals the current one only in the step that ran the weather. From
        // the third tick on it comes every 64: 3, 3 + 64 = 67, 67 + 64 = 131; the next, 195, lies
        // beyond the 140 steps taken.
        if (world.GetLastWeatherTick() == world.GetTickCounter())
            weatherTicks.push_back(world.GetTickCounter());
    }
    EXPECT_EQ(weatherTicks, (std::vector<int32_t>{3, 67, 131}));
}

// A unit that flags itself removed during its own step.
class CSelfRemovingTree : public CTree {
public:
    int Segment() override {
        SetFlags(GetFlags() | kFlagDead);
        return 1;
    }
};

TEST_F(ServerLoopTest, ObjectFlaggedRemovedInItsStepIsDestroyedAtTheEnd) {
    // The manager can't make a class that exists only in this test, so the tree is made by hand
    // and entered under key 900. It sets the dead flag while the world is stepping it; the world
    // may destroy it only after the walk over its objects, when nothing uses the pointer any more.
    auto* tree = new CSelfRemovingTree;
    tree->Create();
    world.GetMapObjectManager()->RegisterInstantAt(900, tree);
    world.RegisterObject(tree);
    world.StepObjects();
    EXPECT_EQ(world.FindObject(900), nullptr);
}

TEST_F(ServerLoopTest, IdleUnitsLeaveTheActiveSetBusyOnesStay) {
    world.SetWorldMode(1);
    // An empty map of 512 by 512 cells, all at height value 0, gives the units ground to stand on
    // while they are stepped.
    world.GetAIMap().SetCells(512, 512, std::vector<uint16_t>(512 * 512, 0), 1.0f);
    struct Case {
        const char* name;
        void (*makeBusy)(CUnit&);
        bool staysActive;
    };
    // Fights and seen enemies keep units awake too: the activity scheme's tests show them
    // in real fights.
    const Case cases[] = {
        {"idle", [](CUnit&) {}, false},
        {"kept active by its behaviour",
         [](CUnit& u) {
             CUnitBehaviour record;
             record.kind = CUnitBehaviour::kNone;
             record.flags = CUnitBehaviour::kStayActive;
             u.GetLogic().SetBehaviours(&record, 1);
         },
         true},
    };
    int32_t key = 10;
    for (const Case& c : cases) {
        CUnit* unit = AddUnit(++key, 5, 5);
        world.ActivateObjectsInRadius({5, 5, 0}, 10);
        ASSERT_TRUE(world.IsObjectActive(key)) << c.name;
        // A woken unit gets a countdown between 128 and 143 ticks, so the test reads the actual
        // value and does not assume one.
        const int32_t countdown = world.GetActivityCountdown(unit);
        EXPECT_GE(countdown, 128);
        EXPECT_LE(countdown, 143);
        c.makeBusy(*unit);
        // Runs exactly as many steps as the countdown had left. At its end the idle unit drops out
        // of the active set, while the one whose behaviour keeps it awake gets a new countdown,
        // which is why at least 128 is expected again.
        for (int32_t i = 0; i < countdown; ++i) world.StepObjects();
        EXPECT_EQ(world.IsObjectActive(key), c.staysActive) << c.name;
        if (c.staysActive) {
            EXPECT_GE(world.GetActivityCountdown(unit), 128) << c.name;
        }
        world.DestroyMapObject(key);
    }
    // A unit far away is not woken.
    AddUnit(50, 200, 200);
    world.ActivateObjectsInRadius({1, 1, 0}, 2);
    EXPECT_FALSE(world.IsObjectActive(50));
}

TEST_F(ServerLoopTest, WithdrawnOrDisconnectingHalvesGetTheirShare) {
    auto client = ConnectReadyClient();
    Half()->SetState(CPlayerServer::kDisconnecting);
    // Every update is marked as pending, so there is plenty the half could send. That the client
    // still receives nothing is then due to the disconnecting state alone.
    OnlyPlayer()->SetPendingUpdates(0xFFFFFFFFu);
    world.Segment();
    EXPECT_TRUE(client->Receive().empty()) << "state 3 gets nothing";
}

// A walk's slot spares the lookup only while it still holds the key: an erase moves the
// last entry into the freed slot, and slots past the end or of erased keys fall back.
TEST(ServerKeyMapTest, ASlotHintFindsOnlyTheKeyItStillHolds) {
    // The addresses are made up and only compared, never followed. They differ from each other, so
    // a wrong entry can't pass for the right one.
    CBaseObject* objects[3] = {reinterpret_cast<CBaseObject*>(0x10), reinterpret_cast<CBaseObject*>(0x20),
                               reinterpret_cast<CBaseObject*>(0x30)};
    CServerKeyMap map;
    for (int32_t i = 0; i < 3; ++i) map.Insert(100 + i, objects[i]);
    map.Erase(100); // 102 moves into slot 0
    const struct {
        int32_t key;
        size_t slot;
        CBaseObject* found;
    } cases[] = {
        {102, 2, objects[2]}, {102, 0, objects[2]}, {101, 1, objects[1]},
        {101, 0, objects[1]}, {100, 0, nullptr},    {101, 9, objects[1]},
    };
    // After the erase two entries are left, 102 in slot 0 and 101 in slot 1. Hint 2 for 102 and
    // hint 9 for 101 lie past the end, and hint 0 for 101 points at 102's entry, so these three
    // fall back to the lookup. Key 100 must give null although its old slot is occupied again.
    for (const auto& c : cases) EXPECT_EQ(map.Find(c.key, c.slot), c.found) << c.key << " at " << c.slot;
}

// The map answers as a plain ordered map does through any mix of inserts, overwrites and
// erases, across growth and keys whose probe runs collide and wrap.
TEST(ServerKeyMapTest, FindsWhatAPlainMapFindsThroughAnyMix) {
    CServerKeyMap map;
    std::map<int32_t, CBaseObject*> model;
    // The fixed seed gives the same run of keys and choices each time, so a failing step can be
    // reached again.
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        // Keys from a few narrow bands and multiples of a power of two crowd the buckets.
        const uint32_t pick = random();
        // Three bands: multiples of 4096 from 0 to 258048, small keys from -300 to 299, and keys
        // from 0 to 1999. The last two overlap, so the same key is often inserted again or erased.
        const int32_t key = pick % 3 == 0   ? int32_t(random() % 64) * 4096
                            : pick % 3 == 1 ? int32_t(random() % 600) - 300
                                            : int32_t(random() % 2000);
        // A different value at each step, starting at 16 and so never null. An overwrite that kept
        // the old entry would therefore be seen, and a stored entry can't be mistaken for a
        // missing one.
        auto* object = reinterpret_cast<CBaseObject*>(uintptr_t(step + 1) * 16);
        // About one step in three erases, often a key that is not there, which has to leave both
        // maps as they were.
        if (random() % 3 == 0) {
            map.Erase(key);
            model.erase(key);
        } else {
            map.Insert(key, object);
            model[key] = object;
        }
        // The full comparison is slow, so it runs every 500 steps and after the last. The sweep
        // from -300 to 1999 also asks for absent keys; the large multiples of 4096 lie outside it
        // and are checked by the walk over the model.
        if (step % 500 == 0 || step == 19999) {
            ASSERT_EQ(map.GetCount(), model.size()) << "step " << step;
            for (int32_t probe = -300; probe < 2000; ++probe) {
                const auto it = model.find(probe);
                ASSERT_EQ(map.Find(probe), it == model.end() ? nullptr : it->second)
                    << probe << " at " << step;
            }
            for (const auto& [k, o] : model) ASSERT_EQ(map.Find(k), o) << k << " at " << step;
            std::vector<int32_t> keys;
            for (const auto& [k, o] : model) keys.push_back(k);
            ASSERT_EQ(map.SortedKeys(), keys);
        }
    }
    map.Clear();
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(map.Find(5), nullptr);
}

TEST_F(ServerLoopTest, AlarmLevelAndTheHeroGroup) {
    auto client = ConnectReadyClient();
    CUnit* low = AddUnit(20, 1, 1);
    CUnit* fine = AddUnit(21, 2, 2);
    low->SetParty(OnlyPlayer());
    fine->SetParty(OnlyPlayer());
    // An enemy whose life sense reaches the unit brings its margin down to 0.5.
    world.GetAIMap().SetCells(64, 64, std::vector<uint16_t>(64 * 64, 0), 1.0f);
    // Half a unit from the low unit at (1, 1) and about 1.12 from the other at (2, 2). Only the
    // low one is given a presence to be sensed by and an enemy side, so it is the one that raises
    // the alarm.
    CUnit* enemy = AddUnit(23, 1.5f, 1);
    enemy->SetSide(1);
    // Enemy sides are a bit mask: 1u << 1 sets the bit of side 1, the side the enemy was just
    // given.
    low->SetEnemySides(1u << 1);
    enemy->GetServer()->EditStats()->perception[CUnitStats::kLifeSense][1] = 1;
    low->GetServer()->EditStats()->conspicuousness[CUnitStats::kPresence][1] = 1;
    for (CUnit* unit : {low, fine, enemy}) world.GetAIMap().GetObjectGrid().Insert(unit);
    world.Segment();
    std::vector<SSeen> seen = client->Receive();
    ASSERT_EQ(Count(seen, 96), 1);
    for (const SSeen& s : seen)
        if (s.id == 96) {
            EXPECT_EQ(s.key, 1) << "alarm 1 at a condition of 2.0 or less";
        }

    // The shared "Heroes" group is the union of the players' perceived groups (a unit's
    // first list is what it sees at each tick, its second what its side keeps).
    CTree* seenTree = AddTree(22, 3, 3);
    // Written in by hand, since nothing here makes the unit notice the tree. The second list
    // outlasts a tick, so the key is still there when the next Segment() gathers the groups.
    fine->GetServerPart().m_secondObjects.push_back(22);
    world.Segment();
    EXPECT_TRUE(world.GetHeroGroup().Contains(low));
    EXPECT_TRUE(world.GetHeroGroup().Contains(fine));
    EXPECT_TRUE(world.GetHeroGroup().Contains(seenTree));
    EXPECT_TRUE(Half()->IsObjectKnown(seenTree));
}

// Alarm 2 while a unit the side perceives is on guard (its AI suspicious, aggressive or
// afraid); once it is at ease again the alarm drops with it.
TEST_F(ServerLoopTest, AnAlertedUnitInSightRaisesTheAlarmToDanger) {
    auto client = ConnectReadyClient();
    world.GetAIMap().SetCells(64, 64, std::vector<uint16_t>(64 * 64, 0), 1.0f);
    CUnit* hero = AddUnit(20, 10, 10);
    hero->SetParty(OnlyPlayer());
    CUnit* guard = AddUnit(21, 11, 10);
    // The guard stands one unit away from the hero, well within this sense, so it stays known in
    // all three cases and only its alerted state changes.
    hero->GetServer()->EditStats()->perception[CUnitStats::kLifeSense][1] = 2;
    guard->GetServer()->EditStats()->conspicuousness[CUnitStats::kPresence][1] = 1;
    for (CUnit* unit : {hero, guard}) world.GetAIMap().GetObjectGrid().Insert(unit);
    struct SCase {
        const char* what;
        bool alerted;
        int32_t alarm;
    };
    for (const SCase& c :
         {SCase{"at ease", false, 0}, SCase{"on guard", true, 2}, SCase{"at ease again", false, 0}}) {
        guard->GetServer()->SetAlerted(c.alerted);
        world.Segment();
        ASSERT_TRUE(Half()->IsObjectKnown(guard)) << c.what;
        // Starts at a value no case expects, so a tick without message 96 fails the check and
        // doesn't pass as alarm 0.
        int32_t alarm = -1;
        for (const SSeen& s : client->Receive())
            if (s.id == 96) alarm = s.key;
        EXPECT_EQ(alarm, c.alarm) << c.what;
    }
}

// A script that sends the party on leaves the player's half on its way out; the next
// tick lets the player go, as an exit its client asks for does at once.
TEST_F(ServerLoopTest, APlayerSentOnByAScriptIsLetGoAtTheNextTick) {
    auto client = ConnectReadyClient();
    // Handles the ready message that still waits in the pipe. Only then is the half in the world,
    // the state from which a script sends a player on.
    world.Segment();
    ASSERT_EQ(Half()->GetState(), CPlayerServer::kInWorld);
    Half()->LeaveToZone("elsewhere", 2);
    ASSERT_EQ(Half()->GetState(), CPlayerServer::kDisconnecting);
    // Earlier output is dropped, so the line looked for below must come from the next tick.
    log.clear();
    world.Segment();
    EXPECT_EQ(OnlyPlayer(), nullptr);
    EXPECT_NE(log.find("Disconnecting player 0\n"), std::string::npos) << log;
}

// A hostile unit that has a hero as its target puts the side in danger though no hero
// sees it: it joins the hero's attacker list by its attack order or by its hit.
TEST_F(ServerLoopTest, AHeroAttackedFromOutOfSightPutsThePartyInDanger) {
    auto client = ConnectReadyClient();
    world.GetAIMap().SetCells(64, 64, std::vector<uint16_t>(64 * 64, 0), 1.0f);
    CUnit* hero = AddUnit(20, 10, 10);
    hero->SetParty(OnlyPlayer());
    for (const bool byHit : {false, true}) {
        SCOPED_TRACE(byHit ? "its hit" : "its attack order");
        const int32_t key = byHit ? 22 : 21;
        // Thirty units from the hero, whose senses are left as they were made, so the alarm can't
        // come from seeing the archer.
        CUnit* archer = AddUnit(key, 40, 10);
        archer->SetSide(1);
        archer->SetEnemySides(1u << OnlyPlayer()->GetId());
        for (CUnit* unit : {hero, archer}) world.GetAIMap().GetObjectGrid().Insert(unit);
        archer->GetLogic().OrderAttack(hero);
        if (byHit) {
            // The order reached the hero's list before; only the arrow tells of it now.
            hero->GetServerPart().m_attackers.clear();
            CHitInfo miss;
            // The lowest finite float as skill, so the shot can't strike. The attacker must be
            // noted all the same, since being shot at is danger enough.
            miss.skill = -3.4028235e38f;
            hero->GetServer()->OnHit(miss, archer, archer);
        }
        world.Segment();
        int32_t alarm = -1;
        for (const SSeen& s : client->Receive())
            if (s.id == 96) alarm = s.key;
        EXPECT_EQ(alarm, 2);
        // Takes the first archer out of the world, so that its order can't raise the alarm in the
        // second case.
        world.DestroyMapObject(key);
    }
}

// A player's side perceives the living units its units see, while they see them, and
// every corpse they noticed until it leaves the world: its client draws only these.
TEST_F(ServerLoopTest, APlayersSideKnowsTheUnitsItSeesAndTheCorpsesItNoticed) {
    auto client = ConnectReadyClient();
    world.GetAIMap().SetCells(64, 64, std::vector<uint16_t>(64 * 64, 0), 1.0f);
    CUnit* hero = AddUnit(20, 10, 10);
    hero->SetParty(OnlyPlayer());
    CUnit* bandit = AddUnit(21, 11, 10);
    CUnit* stranger = AddUnit(22, 11, 11);
    // The hero senses the living within two units; looking it notices corpses as near.
    hero->GetServer()->EditStats()->perception[CUnitStats::kLifeSense][1] = 2;
    hero->GetServer()->EditStats()->perception[CUnitStats::kSight][1] = 2;
    for (CUnit* unit : {bandit, stranger})
        unit->GetServer()->EditStats()->conspicuousness[CUnitStats::kPresence][1] = 1;
    for (CUnit* unit : {hero, bandit, stranger}) world.GetAIMap().GetObjectGrid().Insert(unit);
    world.Segment();
    ASSERT_TRUE(Half()->IsObjectKnown(bandit));
    ASSERT_TRUE(Half()->IsObjectKnown(stranger));

    bandit->GetMapObjectPart()->objectParams.life = 0;
    // Setting life to 0 does not kill by itself; this check turns the unit into a corpse, with the
    // hero as the one who did it.
    bandit->GetServer()->CheckDeath(hero, 0);
    ASSERT_TRUE(bandit->IsDead());
    // The grid files a unit by its position, so it is taken out before the move and put in again
    // after it. Moved while inside, it would be looked for in the wrong cell.
    world.GetAIMap().GetObjectGrid().Remove(stranger);
    stranger->SetPosition({40, 40, 0});
    world.GetAIMap().GetObjectGrid().Insert(stranger);
    for (int tick = 0; tick < 3; ++tick) world.Segment();
    EXPECT_TRUE(Half()->IsObjectKnown(bandit)) << "the corpse the hero saw fall";
    EXPECT_FALSE(Half()->IsObjectKnown(stranger)) << "out of the hero's senses";

    // Once the hero is far from it, the corpse stays known; looted and removed, it is gone.
    world.GetAIMap().GetObjectGrid().Remove(hero);
    hero->SetPosition({30, 10, 0});
    world.GetAIMap().GetObjectGrid().Insert(hero);
    for (int tick = 0; tick < 3; ++tick) world.Segment();
    EXPECT_TRUE(Half()->IsObjectKnown(bandit));
    world.DestroyMapObject(21);
    world.Segment();
    bool known = false;
    // Compares keys and not pointers: the unit has been destroyed, so the old pointer must not be
    // used any more.
    for (CBaseObject* member : Half()->GetPerceivedGroup()) known = known || member->GetKey() == 21;
    EXPECT_FALSE(known);
}

TEST_F(ServerLoopTest, ReferencesReturnAfterCreateUpdateRemoveCycles) {
    auto client = ConnectReadyClient();
    world.SetWorldMode(1);
    GetSettings().drawVisibleOnly = 0;
    // Goes three times through the same key 700, so anything a player kept from one round would
    // disturb the counts of the next.
    for (int cycle = 0; cycle < 3; ++cycle) {
        CTree* tree = AddTree(700, 5, 5);
        auto* effect =
            static_cast<CEffectSound*>(world.GetEffectManager()->NewInstant(CEffectSound::kClassId));
        effect->SetPosition({5, 5, 0});
        effect->m_farDistance = 50;
        world.RegisterObject(effect);
        EXPECT_EQ(tree->GetRefCount(), 1) << "the world's";
        world.Segment();
        EXPECT_EQ(tree->GetRefCount(), 3) << "plus the last-sent set and the known map";
        EXPECT_EQ(effect->GetRefCount(), 3);
        world.MarkChanged(tree);
        world.Segment();
        EXPECT_EQ(tree->GetRefCount(), 3);
        tree->SetPosition({500, 500, 0});
        effect->SetPosition({500, 500, 0});
        world.Segment();
        EXPECT_EQ(tree->GetRefCount(), 1) << "out of view: both player references gone";
        EXPECT_EQ(effect->GetRefCount(), 1);
        // Reads everything since the last round, including the tick after that round's
        // destruction. If destroying a tree already out of view were told again, a second 66 would
        // turn up here.
        EXPECT_EQ(Count(client->Receive(), 66, 700), 1);
        world.DestroyMapObject(700);
        world.RemoveObject(effect->GetKey());
        world.Segment();
    }
}

// Runs one message of client sub-packets through the half's handlers.
bool Parse(CPlayerServer& half, const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> bytes;
    for (const auto& packet : packets) bytes.insert(bytes.end(), packet.begin(), packet.end());
    // The incoming buffer is static, one for all halves, so each call replaces its content and has
    // it parsed at once. This goes round the pipe and its compression, and the result tells
    // directly whether the half accepted the message.
    CPlayerServer::GetIncoming().Adopt(std::move(bytes));
    return half.ParseMessage();
}

// Gives one sub-packet as it stands in an uncompressed message, id first, ready to be joined with
// others by Parse().
template <class Payload> std::vector<uint8_t> Bytes(const Payload& payload) {
    CMemoryStream stream;
    WritePacket(stream, payload);
    return stream.ToVector();
}

TEST_F(ServerLoopTest, HandlersCheckTheHalfsState) {
    auto client = ConnectReadyClient();
    CPlayerServer& half = *Half();
    struct Case {
        const char* what;
        int32_t stateBefore;
        std::vector<uint8_t> packet;
        bool ok;
        int32_t stateAfter;
    };
    // A handler that refuses a packet has to leave the state as it was, so the rows that expect
    // false have the same state before and after. The fixture gives the world no exits, which
    // makes index 0 already out of range.
    const Case cases[] = {
        {"login twice", CPlayerServer::kInWorld, Bytes(Login()), false, CPlayerServer::kInWorld},
        {"ready while in the world", CPlayerServer::kInWorld, Bytes(ToServer::SReady{}), false,
         CPlayerServer::kInWorld},
        {"ready after the resend", CPlayerServer::kResendSent, Bytes(ToServer::SReady{}), true,
         CPlayerServer::kInWorld},
        {"refused id", CPlayerServer::kInWorld, Bytes(ToServer::SRejected{}), false, CPlayerServer::kInWorld},
        {"exit index out of range", CPlayerServer::kInWorld, Bytes(ToServer::SUseExit{0}), false,
         CPlayerServer::kInWorld},
        {"withdraw", CPlayerServer::kInWorld, Bytes(ToServer::SWithdrawParty{3}), true,
         CPlayerServer::kPartyWithdrawn},
        {"withdraw twice", CPlayerServer::kPartyWithdrawn, Bytes(ToServer::SWithdrawParty{3}), false,
         CPlayerServer::kPartyWithdrawn},
        {"redeploy", CPlayerServer::kPartyWithdrawn, Bytes(ToServer::SRedeploy{}), true,
         CPlayerServer::kInWorld},
        {"redeploy in the world", CPlayerServer::kInWorld, Bytes(ToServer::SRedeploy{}), false,
         CPlayerServer::kInWorld},
    };
    for (const Case& c : cases) {
        // The state is set directly for each row, so a row does not depend on how the one before
        // it ended.
        half.SetState(c.stateBefore);
        EXPECT_EQ(Parse(half, {c.packet}), c.ok) << c.what;
        EXPECT_EQ(half.GetState(), c.stateAfter) << c.what;
    }
    // Withdrawing answers with the screen mode at once.
    half.SetState(CPlayerServer::kInWorld);
    // The rows above may have queued answers of their own; without this the count of message 7
    // below could include them.
    half.GetOutgoing().Reset();
    ASSERT_TRUE(Parse(half, {Bytes(ToServer::SWithdrawParty{3})}));
    EXPECT_EQ(OnlyPlayer()->GetScreenMode(), 3);
    // Sends what is queued without running a tick, so the screen mode found below was written by
    // the handler itself and not by a later update.
    half.Flush();
    EXPECT_EQ(Count(client->Receive(), 7), 1);
}

TEST_F(ServerLoopTest, MoveOrdersReachThePlayerMotivationsOfThePlayersUnitsOnly) {
    auto client = ConnectReadyClient();
    CPlayer& player = *OnlyPlayer();
    struct Case {
        const char* what;
        std::vector<CVector> positions;
    };
    const Case cases[] = {
        {"two on one spot", {{5, 5, 0}, {5, 5, 0}}},
        {"three apart", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}},
        {"one alone", {{9, 9, 0}}},
    };
    int32_t key = 100;
    auto commanded = [this, &key](float x, float y) {
        CUnit* unit = AddUnit(++key, x, y);
        unit->GetLogic().AddMotivation(new CPlayerMotivation);
        return unit;
    };
    for (const Case& c : cases) {
        ToServer::SMoveOrder order;
        order.target = {50, 50, 0};
        order.flag = 1;
        std::vector<CUnit*> units;
        for (const CVector& position : c.positions) {
            units.push_back(commanded(position.x, position.y));
            player.RegisterUnit(units.back());
            // The helper has just raised key to that of the unit it made, so this is the key of
            // units.back().
            order.units.keys.push_back(key);
        }
        // A unit of somebody else in the list is skipped.
        CUnit* stranger = commanded(1, 1);
        order.units.keys.push_back(key);
        // The order is accepted although it names a unit of somebody else: a foreign key is passed
        // over and does not fail the message.
        ASSERT_TRUE(Parse(*Half(), {Bytes(order)})) << c.what;
        EXPECT_EQ(stranger->GetLogic().FindPlayerMotivation()->GetOrderMode(), CPlayerMotivation::kNoOrder)
            << c.what;
        for (CUnit* unit : units) {
            const CPlayerMotivation& motivation = *unit->GetLogic().FindPlayerMotivation();
            EXPECT_EQ(motivation.GetOrderMode(), CPlayerMotivation::kMove) << c.what;
            EXPECT_TRUE(motivation.GetRun()) << c.what;
            // Without a map no formation offset can be reached: every unit goes to the point.
            EXPECT_EQ(motivation.GetPoint(), (CVector{50, 50, 0})) << c.what;
            EXPECT_EQ(unit->GetLogic().GetTaskState(), CUnitLogic::kTaskMove) << c.what;
        }
    }
}

TEST_F(ServerLoopTest, NewCharacterBeforeLoginGivesThePartyItsId) {
    ASSERT_EQ(world.SetGameKind(2), 1);
    CScriptedClient client(world.GetLocalHost());
    world.Segment();
    CParty party;
    party.Create();
    party.AddHero("Kiran", "", "");
    ASSERT_EQ(party.GetHeroCount(), 1u);
    // Both go in one message, the new party first, so the login that follows finds a party to give
    // an id to. The payload holds only a pointer, so the party has to live until it is written
    // here.
    client.Add(ToServer::SNewCharacter{{&party}}).Add(Login()).Send();
    world.Segment();
    std::vector<SSeen> seen = client.Receive();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 0);
    EXPECT_EQ(seen[1].id, 128);
    CPlayer& player = *OnlyPlayer();
    EXPECT_NE(player.GetPartyId(), 0u);
    ASSERT_EQ(player.GetParty().GetHeroCount(), 1u);
    EXPECT_GE(player.GetParty().GetHero(0).key, 1000000013);

    // A second new character on the same connection is refused.
    client.Add(ToServer::SNewCharacter{{&party}}).Send();
    world.Segment();
    EXPECT_EQ(OnlyPlayer(), nullptr);
    party.Destroy();
}

// A player's game time runs from its acceptance: a weather step between its login and its ready
// adds the few ticks since, not the world's whole tick count.
TEST_F(ServerLoopTest, AWeatherStepBeforeThePlayerIsReadyAddsOnlyTheTicksSinceItsAcceptance) {
    world.SetWorldMode(1);
    world.SetDayLength(60);
    // A hundred game hours of play before the player comes.
    const int32_t start = 100 * 900;
    // Set before the client is accepted, so its game time has to start from 90000. Counted from
    // zero, the weather step would add 90000 ticks' worth of hours and miss the 0.01 limit by far.
    world.SetTickCounter(start);
    CScriptedClient client(world.GetLocalHost());
    ASSERT_EQ(world.SetGameKind(1), 1);
    world.Segment();
    ASSERT_NE(OnlyPlayer(), nullptr);
    client.Add(Login()).Send();
    world.Segment();
    ASSERT_EQ(Half()->GetState(), CPlayerServer::kInWorld);
    const float before = OnlyPlayer()->GetVariables().Get("gtime");
    world.UpdateWeather();
    const float passed = OnlyPlayer()->GetVariables().Get("gtime") - before;
    EXPECT_NEAR(passed, static_cast<float>((world.GetTickCounter() - start) * world.GetHoursPerTick()),
                1e-4f);
    EXPECT_LT(passed, 0.01f);
}

TEST_F(ServerLoopTest, WrongVersionIsToldBeforeTheConnectionCloses) {
    ASSERT_EQ(world.SetGameKind(1), 1);
    CScriptedClient client(world.GetLocalHost());
    world.Segment();
    client.Add(Login(99)).Send();
    world.Segment();
    EXPECT_EQ(OnlyPlayer(), nullptr);
    EXPECT_NE(log.find("Disconnecting player 0"), std::string::npos);
    // The player is already gone from the world, yet the refusal can still be read from the pipe:
    // it has to be sent before the connection is closed, or the client would never learn why.
    std::vector<SSeen> seen = client.Receive();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 17);
    EXPECT_EQ(seen[0].text, "Client 1.0 wanted");
}

TEST_F(ServerLoopTest, EveryEffectKindReachesThePlayerNearIt) {
    auto client = ConnectReadyClient();
    // Missiles fly to a unit, the sight reveal shows what one unit sees of another and
    // the tornado travels: without these they end in their first tick.
    CUnit* far = AddUnit(900, 40, 1);
    CUnit* farther = AddUnit(901, 41, 1);
    // The settings below are tried on each kind through casts; a cast that doesn't fit gives null
    // and is skipped. Each effect starts at (1, 1), about 1.4 from where the player looks, so
    // distance keeps none of them back.
    for (int classId : {72, 73, 74, 75, 77, 78, 90, 91, 94, 99, 101}) {
        auto* effect = dynamic_cast<CEffect*>(world.GetEffectManager()->NewInstant(classId));
        ASSERT_NE(effect, nullptr) << classId;
        EXPECT_EQ(effect->GetClassId(), classId);
        effect->SetPosition({1, 1, 0});
        // Sounds are heard as far as their far distance; sources need a particle kind.
        if (auto* sound = dynamic_cast<CEffectSound*>(effect)) sound->m_farDistance = 20;
        if (auto* sound = dynamic_cast<CEffectAmbientSound*>(effect)) sound->m_farDistance = 20;
        if (auto* sound = dynamic_cast<CEffectSoundSeq*>(effect)) sound->m_farDistance = 20;
        if (auto* source = dynamic_cast<CEffectParticle*>(effect)) source->m_kind = CParticle::kFirstKind;
        if (auto* missile = dynamic_cast<CEffectArrowBase*>(effect)) missile->SetTargetId(far->GetKey());
        if (auto* reveal = dynamic_cast<CEffectShowVisibility*>(effect))
            reveal->SetUnits(farther->GetKey(), far->GetKey());
        if (auto* tornado = dynamic_cast<CEffectTornado*>(effect))
            tornado->LaunchAt({1, 1, 0}, {13, 1, 0}, 0.12f);
        world.RegisterObject(effect);
        world.Segment();
        EXPECT_EQ(Count(client->Receive(), 80, effect->GetKey()), 1) << classId;
    }
}

TEST_F(ServerLoopTest, InANetworkGameOnlyTheHostPauses) {
    CLinkNetwork network;
    CGameServerLink link(0, network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 1, 8888)));
    // Makes 4242 the host's key. The player counts as the host when the first hero of its party
    // has this key, which is why the cases only change the hero's key.
    link.AddPlayer("Host", 4242, true);
    world.SetServerLink(&link);
    ASSERT_EQ(world.SetGameKind(2), 1);
    CScriptedClient client(world.GetLocalHost());
    world.Segment();
    client.Add(Login()).Send();
    world.Segment();
    CPlayerServer& half = *Half();
    struct Case {
        const char* what;
        int32_t leaderKey;
        uint8_t pause;
        bool pausedBefore;
        bool pausedAfter;
        bool told; // the players are told that the host paused
    };
    const Case cases[] = {
        {"guest asks to pause", 7, 1, false, false, false},
        {"guest asks to resume", 7, 0, true, true, false},
        {"host pauses", 4242, 1, false, true, true},
        {"host resumes", 4242, 0, true, false, false},
    };
    for (const Case& c : cases) {
        CParty& party = OnlyPlayer()->GetParty();
        party.Clear(true);
        party.AddHero("Kiran", "", "");
        party.GetHero(0).key = c.leaderKey;
        world.SetPaused(c.pausedBefore);
        const size_t lines = link.GetLogLines().size();
        // A guest's request is read as a valid message and simply has no effect, so parsing
        // succeeds in each case.
        EXPECT_TRUE(Parse(half, {Bytes(ToServer::SPause{c.pause})})) << c.what;
        EXPECT_EQ(world.IsPaused(), c.pausedAfter) << c.what;
        ASSERT_EQ(link.GetLogLines().size(), lines + (c.told ? 1 : 0)) << c.what;
        if (c.told) {
            const std::string& line = link.GetLogLines().back()->line;
            EXPECT_NE(line.find("Host"), std::string::npos) << line;
            EXPECT_EQ(link.GetLogLines().back()->recipient.Get(), nullptr) << "told to everyone";
        }
    }
    // The link lives on this function's stack, so the world is made to forget it before the
    // function ends and the fixture destroys the world.
    world.SetServerLink(nullptr);
}

TEST_F(ServerLoopTest, DestroyingAKnownObjectTellsThePlayerAtOnce) {
    auto client = ConnectReadyClient();
    world.SetWorldMode(1);
    GetSettings().drawVisibleOnly = 0;
    AddTree(801, 5, 5);
    CTree* kept = AddTree(802, 6, 6);
    world.Segment();
    ASSERT_EQ(Count(client->Receive(), 64), 2);
    world.DestroyMapObject(801);
    // Checked before any tick: the destruction itself takes the object out of the player's map and
    // last-sent set, so no stale pointer is left there. The client is told with the next message.
    EXPECT_EQ(OnlyPlayer()->GetKnownObjects().Lookup(801), nullptr);
    EXPECT_EQ(Half()->GetPreviousObjects().GetSize(), 1u) << "only the kept tree is left";
    world.Segment();
    std::vector<SSeen> seen = client->Receive();
    EXPECT_EQ(Count(seen, 66, 801), 1);
    EXPECT_EQ(Count(seen, 66, 802), 0);
    // One reference is the world's, two are the player's. Removing the neighbour must not touch
    // them.
    EXPECT_EQ(kept->GetRefCount(), 3);
}

TEST_F(ServerLoopTest, UnitMovementCarriesItsCommandUnlessThereIsNoPath) {
    auto client = ConnectReadyClient();
    CUnit* unit = AddUnit(30, 1, 1);
    CMoveCommand command;
    command.points.Append(2, 2);
    command.points.Append(8, 9);
    command.SetPath(24, 26);
    Half()->SendUnitMovement(unit, command, 12, 13, 0, 1, 0.5f);
    // This sends the movement without its command. The client's lastMove therefore still holds the
    // first one, whose target and points are checked below.
    Half()->SendUnitMovement(unit, command, 12, 13, ToClient::SUnitMovement::kNoPath, 0, 0);
    // A null unit is passed over in silence: the list of ids below has two movements and one
    // event, and nothing for this call.
    Half()->SendUnitMovement(nullptr, command, 0, 0, 0, 0, 0);
    Half()->SendUnitEvent(unit);
    Half()->Flush();
    std::vector<SSeen> seen = client->Receive();
    EXPECT_EQ(Ids(seen), (std::vector<uint8_t>{14, 14, 67}));
    EXPECT_NEAR(client->lastMove.GetTargetPoint().x, 12, 0.01);
    ASSERT_EQ(client->lastMove.points.Size(), 2u);
    EXPECT_EQ(client->lastMove.points[1].y, 9);
}

TEST_F(ServerLoopTest, NetworkPlayersTakeTheLowestFreeIdUpTo31) {
    ASSERT_EQ(world.SetGameKind(2), 1);
    CScriptedClient local(world.GetLocalHost());
    std::vector<CCountedPtr<CNetPipe>> pipes;
    // With the local player there are 33 connections for the ids 0 to 31, so exactly one has to be
    // turned away, and it is the last one added.
    for (int i = 0; i < 32; ++i) {
        pipes.emplace_back(new CQueuePipe);
        world.GetLinkHost()->AddDriver(pipes.back().Get());
    }
    world.Segment();
    std::vector<int32_t> ids;
    CInstantIterator it;
    for (CBaseObject* object = it.First(world.GetPlayerManager()); object; object = it.Next())
        ids.push_back(static_cast<CPlayer*>(object)->GetId());
    std::ranges::sort(ids);
    ASSERT_EQ(ids.size(), 32u) << "the local player and 31 network players; the 32nd is closed";
    for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(ids[size_t(i)], i);
    EXPECT_FALSE(pipes.back()->IsOpen());
}

} // namespace

namespace {

// Opens the bounds setter to the tests; its member pointer applies to any unit.
class CBoundsAccess : public CUnit {
public:
    using CObject3D::TakeBounds;
};

// A unit of the only player that walks `rate` cells a tick, with a body that leaves
// a presence in the AI map.
CUnit* GiveBody(CUnit* unit, float rate) {
    (unit->*&CBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 1.8f}, false);
    // The packed bytes are what a client copy walks by, and they are coarse: a rate of 0.2 gives
    // 0.2 * 12.75 = 2.55, stored as 3.
    CPackedUnitStats& stats = unit->GetPackedStats();
    stats.SetByte(CPackedUnitStats::kSpeed, 255);
    for (size_t i = 0; i < 4; ++i)
        stats.SetByte(CPackedUnitStats::kGaitSpeeds + i, static_cast<uint8_t>(std::lrint(rate * 12.75f)));
    // The record the server publishes the packed stats from says the same.
    if (CUnitServer* server = unit->GetServer()) {
        // The same rate in the server's own record: speed 10 times a factor of 0.2 * 0.1 = 0.02
        // gives back 0.2. Left out, the next publishing of the stats would overwrite the packed
        // bytes with other values.
        auto record = server->EditStats();
        record->speed = 10;
        record->gaitFactors.fill(rate * 0.1f);
    }
    unit->MarkChanged(CUnit::kStatsBlock);
    unit->UpdateRadius();
    // Comes last, when the body's bounds and radius are known, so that other units find it in the
    // grid with its real size.
    GetWorldServer().GetAIMap().GetObjectGrid().Insert(unit);
    return unit;
}

// Where a unit copy's movement command puts it at a tick.
CVector CommandedPosition(CUnit& copy, int32_t tick) {
    CMoverState state;
    // The mover is copied, so asking for a position, even one in the future, does not disturb the
    // unit's own walk. The mover counts in half units: 20.5 there is 10.25 in the world.
    CUnitMover mover = copy.GetMover();
    mover.Evaluate(nullptr, copy.GetMoveCommand(), static_cast<float>(tick), state);
    return {state.x * 0.5f, state.y * 0.5f, 0};
}

} // namespace

TEST_F(ServerLoopTest, AnOrderedUnitWalksAroundAWallWaitsArrivesAndItsCopyWalksWithIt) {
    auto client = ConnectReadyClient();
    CAIMap& map = world.GetAIMap();
    map.SetCells(128, 128, std::vector<uint16_t>(128 * 128, 100), 10.0f);
    CSpanBuildList wall; // x = 15.25 from y = 0 to 20
    // Cells are half a unit wide, so column 30 has its middle at 15.25 and rows 0 to 40 end at
    // 20.25. The straight way from x = 10.25 to 20.25 is barred, and the unit has to climb above
    // 20.25 to get round.
    for (int32_t y = 0; y <= 40; ++y) wall.Append({30, y, 0, 1000, 0, 0, 0, -1});
    // A walled-in pen from 30 to 62 each way.
    for (int32_t i = 60; i <= 124; ++i)
        for (const auto& [x, y] : {std::pair{i, 60}, {i, 124}, {60, i}, {124, i}})
            wall.Append({x, y, 0, 1000, 0, 0, 0, -1});
    ASSERT_TRUE(map.AddSpanList(1, wall));
    // The search works on what it builds from the map here, so the walls must already be in.
    map.GetPathSearch().Build();
    CUnit* unit = GiveBody(AddUnit(30, 10.25f, 10.25f), 0.2f);
    unit->SetParty(OnlyPlayer());
    CUnitServer& server = *unit->GetServer();
    // The first tick handles the waiting ready message and the second leaves time for the updates
    // to settle; reading them gives the client its copy of the unit.
    world.Segment();
    world.Segment();
    client->Receive();
    auto* copy = AsUnit(client->Object(30));
    ASSERT_NE(copy, nullptr);

    // The client's own counting: a held tick moves its copy's command one tick later.
    // Where the copy's command puts it is where the server unit stands, every tick.
    auto tickAndCompare = [&]() {
        // The order matters. The tick moves the server's unit, reading the messages brings the
        // copy's new command and hold mode, and only then is the command shifted and compared.
        // Shifting first would use the hold mode of the tick before.
        world.Segment();
        std::vector<SSeen> seen = client->Receive();
        const int32_t tick = world.GetTickCounter();
        if (copy->GetMovementHoldMode() == 1) copy->GetMoveCommand().ShiftTime(1);
        const CVector there = CommandedPosition(*copy, tick);
        EXPECT_NEAR(there.x, unit->GetPosition().x, 1e-4) << "tick " << tick;
        EXPECT_NEAR(there.y, unit->GetPosition().y, 1e-4) << "tick " << tick;
        return seen;
    };

    server.MoveTo({20.25f, 10.25f, 0}, false, false);
    std::vector<SSeen> seen = tickAndCompare();
    ASSERT_EQ(Count(seen, ToClient::SUnitMovement::kId, 30), 1);
    // The order is answered in its own tick with a notice, while the unit has just begun to follow
    // its path.
    const auto notice = std::ranges::find(seen, ToClient::SObjectNotice::kId, &SSeen::id);
    ASSERT_NE(notice, seen.end());
    EXPECT_EQ(notice->code, uint32_t(CUnitServer::kNoticeArrived));
    ASSERT_EQ(server.GetActivity(), CUnitServer::kFollowing);

    // Around the wall's end and back down: then a blocker as fast as the unit steps
    // into its way and is waited for; made slower, it is walked around.
    float highest = 0;
    // Stops just past the wall at 15.25, with the goal still ahead. The limit of 400 ticks ends
    // the loop if the unit gets stuck, and the checks after it then fail.
    for (int i = 0; i < 400 && unit->GetPosition().x < 16.0f; ++i) {
        tickAndCompare();
        highest = std::max(highest, unit->GetPosition().y);
    }
    EXPECT_GT(highest, 20.25f);
    ASSERT_EQ(server.GetActivity(), CUnitServer::kFollowing);
    // Where the unit's own command will put it in eight ticks, so the blocker is sure to stand on
    // its path and not beside it.
    const CVector ahead = CommandedPosition(*unit, world.GetTickCounter() + 8);
    CUnit* blocker = GiveBody(AddUnit(31, ahead.x, ahead.y), 0.2f);
    int held = 0;
    for (int i = 0; i < 10; ++i) {
        tickAndCompare();
        // Counts the ticks in which the unit was held. It has to wait more than three of the ten,
        // and must keep its path meanwhile.
        held += unit->GetMovementHoldMode() == 1;
    }
    EXPECT_GT(held, 3);
    EXPECT_EQ(server.GetActivity(), CUnitServer::kFollowing);
    GiveBody(blocker, 0.05f);
    for (int i = 0; i < 400 && server.GetActivity() == CUnitServer::kFollowing; ++i) tickAndCompare();
    // One more tick after the walk ended, so that the copy is compared with the server's unit at
    // rest as well.
    tickAndCompare();
    EXPECT_EQ(server.GetActivity(), CUnitServer::kIdle);
    EXPECT_NEAR(unit->GetPosition().x, 20.25f, 0.3f);
    EXPECT_NEAR(unit->GetPosition().y, 10.25f, 0.3f);

    // Inside the pen: no way in, notice 14.
    server.MoveTo({46.25f, 46.25f, 0}, false, false);
    seen = tickAndCompare();
    const auto refused = std::ranges::find(seen, ToClient::SObjectNotice::kId, &SSeen::id);
    ASSERT_NE(refused, seen.end());
    EXPECT_EQ(refused->code, uint32_t(CUnitServer::kNoticeNoPath));
}

// Two clients on the local host's pipes see one effect come, change and go alike.
class EffectReplicationTest : public ServerLoopTest {
protected:
    void SetUp() override {
        ServerLoopTest::SetUp();
        // The first client brings up the game kind and the zone, so the second needs only its own
        // steps: a tick to be accepted, one for its login, one for its resend and one for its
        // ready message. Both pipes are emptied at the end, so each test starts from silence.
        first = ConnectReadyClient();
        second = std::make_unique<CScriptedClient>(world.GetLocalHost());
        world.Segment();
        second->Add(Login()).Send();
        world.Segment();
        world.Segment();
        second->Add(ToServer::SReady{}).Send();
        world.Segment();
        first->Receive();
        second->Receive();
    }
    // One server tick; what each client received in it.
    std::pair<std::vector<SSeen>, std::vector<SSeen>> Tick() {
        world.Segment();
        return {first->Receive(), second->Receive()};
    }
    static const SSeen* Find(const std::vector<SSeen>& seen, uint8_t id, int32_t key) {
        // The pointer leads into the list passed in, so that list has to be kept in a variable for
        // as long as the result is used.
        for (const SSeen& s : seen)
            if (s.id == id && s.key == key) return &s;
        return nullptr;
    }
    CEffectPointLight* AddLight(const CVector& at, float radius) {
        auto* light = static_cast<CEffectPointLight*>(
            world.GetEffectManager()->NewInstant(CEffectPointLight::kClassId));
        light->SetPosition(at);
        light->m_radius = radius;
        world.RegisterObject(light);
        return light;
    }
    static float RadiusOf(CScriptedClient& client, int32_t key) {
        auto* copy = dynamic_cast<CEffectPointLight*>(client.Effect(key));
        // A radius of -1 stands for a missing copy; no test gives a light such a radius, so the
        // comparison fails instead of crashing.
        return copy ? copy->m_radius : -1.0f;
    }

    std::unique_ptr<CScriptedClient> first, second;
};

TEST_F(EffectReplicationTest, BothClientsGetTheSameStreamsAndAChangeOnlyInItsTick) {
    CEffectPointLight* light = AddLight({10, 0, 0}, 5);
    const int32_t key = light->GetKey();
    auto [a, b] = Tick();
    const SSeen* createdA = Find(a, 80, key);
    const SSeen* createdB = Find(b, 80, key);
    ASSERT_TRUE(createdA && createdB);
    EXPECT_EQ(createdA->code, static_cast<uint32_t>(CEffectPointLight::kClassId));
    EXPECT_EQ(createdA->bytes, createdB->bytes);
    EXPECT_EQ(light->GetRefCount(), 5) << "the world's, and each player's last-sent set and effect map";

    auto quiet = Tick();
    EXPECT_EQ(Count(quiet.first, 81, key) + Count(quiet.second, 81, key), 0) << "nothing changed";

    light->m_radius = 8;
    light->MarkChanged();
    // The change is coded once for everybody: both clients must receive the very same bytes and
    // arrive at the same radius.
    auto [changedA, changedB] = Tick();
    const SSeen* updateA = Find(changedA, 81, key);
    const SSeen* updateB = Find(changedB, 81, key);
    ASSERT_TRUE(updateA && updateB);
    EXPECT_EQ(updateA->bytes, updateB->bytes);
    EXPECT_EQ(RadiusOf(*first, key), 8.0f);
    EXPECT_EQ(RadiusOf(*second, key), 8.0f);
    auto after = Tick();
    EXPECT_EQ(Count(after.first, 81, key) + Count(after.second, 81, key), 0) << "sent in its own tick only";
}

TEST_F(EffectReplicationTest, AnEffectChangedWhileNobodyWasNearArrivesWhole) {
    CEffectPointLight* light = AddLight({10, 0, 0}, 5);
    const int32_t key = light->GetKey();
    Tick();
    light->SetPosition({500, 500, 0});
    auto [goneA, goneB] = Tick();
    EXPECT_EQ(Count(goneA, 82, key), 1);
    EXPECT_EQ(Count(goneB, 82, key), 1);
    EXPECT_EQ(light->GetRefCount(), 1) << "the removals released the players' references";

    light->m_radius = 9;
    // Marked while nobody has the light, and two ticks pass before it comes back, so the change
    // belongs to no tick in which it could be sent. The new radius can reach the clients only
    // through the whole state in the creation.
    light->MarkChanged();
    Tick();
    Tick();
    light->SetPosition({0, 20, 0});
    auto [backA, backB] = Tick();
    EXPECT_EQ(Count(backA, 80, key), 1);
    EXPECT_EQ(Count(backB, 80, key), 1);
    EXPECT_EQ(RadiusOf(*first, key), 9.0f);
    EXPECT_EQ(RadiusOf(*second, key), 9.0f);

    world.RemoveObject(key);
    auto [removedA, removedB] = Tick();
    EXPECT_EQ(Count(removedA, 82, key) + Count(removedB, 82, key), 2);
}

TEST_F(EffectReplicationTest, ASourceGoesOnlyToPlayersThatSeeItsCarrier) {
    CTree* tree = AddTree(900, 5, 5);
    auto* source =
        static_cast<CEffectParticle*>(world.GetEffectManager()->NewInstant(CEffectParticle::kClassId));
    source->m_kind = 8200;
    // The tree at (5, 5) is near both players, so distance is no reason to keep the source back.
    // No unit of theirs sees the tree, and that alone must stop it.
    source->SetCarrierId(tree->GetKey());
    world.RegisterObject(source);
    auto [a, b] = Tick();
    EXPECT_EQ(Count(a, 80, source->GetKey()) + Count(b, 80, source->GetKey()), 0)
        << "neither player's visible group holds the tree";
}

TEST_F(EffectReplicationTest, AOneShotSoundGoesOutOnceAndEndsOnItsSecondTick) {
    auto* sound = static_cast<CEffectSound*>(world.GetEffectManager()->NewInstant(CEffectSound::kClassId));
    sound->SetSampleName("click.wav");
    sound->m_farDistance = 30;
    // Without the loop the sound lasts for one message: the first tick sends it, the second ends
    // it, tells both clients and takes it out of the world.
    sound->m_loop = 0;
    world.RegisterObject(sound);
    const int32_t key = sound->GetKey();
    auto [createdA, createdB] = Tick();
    EXPECT_EQ(Count(createdA, 80, key) + Count(createdB, 80, key), 2);
    auto [endedA, endedB] = Tick();
    EXPECT_EQ(Count(endedA, 82, key) + Count(endedB, 82, key), 2);
    EXPECT_EQ(world.GetEffects().Find(key), nullptr);
}

TEST_F(EffectReplicationTest, AnEffectGoesOnlyWhileNearerThanItsRangeMeasuredAcrossTheGround) {
    // The players look from (0, 0); a light reaches 100, however high it stands.
    const struct {
        CVector at;
        bool sent;
    } cases[] = {{{99.99f, 0, 0}, true},
                 {{100, 0, 0}, false},
                 {{60, 80, 0}, false},
                 {{0, -99.99f, 50}, true},
                 {{100, 0, -50}, false}};
    // The point (60, 80) lies exactly 100 away, as 3600 + 6400 = 10000, and is left out because
    // the range must be undercut. The light at (0, -99.99, 50) is about 111.8 away through the air
    // but is sent, since its height does not count.
    for (const auto& c : cases) {
        const int32_t key = AddLight(c.at, 5)->GetKey();
        auto [a, b] = Tick();
        EXPECT_EQ(Count(a, 80, key), c.sent ? 1 : 0) << c.at.x << ", " << c.at.y << ", " << c.at.z;
        EXPECT_EQ(Count(b, 80, key), c.sent ? 1 : 0) << c.at.x << ", " << c.at.y << ", " << c.at.z;
        world.RemoveObject(key);
        // Lets the removal go out and reads it, so the next light starts with both clients up to
        // date.
        Tick();
    }
}

TEST_F(ServerLoopTest, ACreatedUnitCarriesItsNameAndItsUnitsDatabaseRecord) {
    auto client = ConnectReadyClient();
    GetSettings().drawVisibleOnly = 0;
    AddTree(500, 20, 0);
    CUnit* unit = AddUnit(501, 10, 0);
    unit->SetName("Grunk");
    unit->SetVoicePrototypeIndex(3);
    CUnit* plain = AddUnit(502, 12, 0);
    world.Segment();
    const std::vector<SSeen> seen = client->Receive();
    struct Case {
        int32_t key;
        std::string name;
        int32_t record;
    };
    // The tree has no name and record 0. A unit has the record it was given, or -1 when none was
    // set, so a client can tell the two kinds of nothing apart.
    for (const Case& c : {Case{500, "", 0}, Case{501, "Grunk", 3}, Case{502, "", -1}}) {
        auto it = std::ranges::find_if(seen, [&](const SSeen& s) { return s.id == 64 && s.key == c.key; });
        ASSERT_NE(it, seen.end()) << c.key;
        EXPECT_EQ(it->text, c.name) << c.key;
        EXPECT_EQ(static_cast<int32_t>(it->code), c.record) << c.key;
    }
    (void)plain;
}

TEST_F(ServerLoopTest, AGaitChoiceChangesTheUnitsGaitOnTheServer) {
    auto client = ConnectReadyClient();
    CUnit* unit = AddUnit(600, 5, 5);
    OnlyPlayer()->RegisterUnit(unit);
    // Each value differs from the one before it, so from the second on a handler that did nothing
    // would be noticed. The unit must belong to the player, hence the registration above.
    for (uint8_t gait : {uint8_t{0}, uint8_t{1}, uint8_t{3}, uint8_t{2}}) {
        ASSERT_TRUE(Parse(*Half(), {Bytes(ToServer::SGait{600, gait})})) << int(gait);
        EXPECT_EQ(unit->GetSecondGait(), gait) << "the gait the unit moves in";
        EXPECT_EQ(unit->GetRequestedGait(), gait);
    }
}
