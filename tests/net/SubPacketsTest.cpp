/*
 * Checks the byte form of the sub-packets exchanged between client and server. AllPayloads
 * supplies filled samples for both directions, and CheckRoundTrip writes each one, reads it back,
 * compares it and then makes sure that shortened copies are refused. Some payloads end in delta
 * data that ReadPayload leaves unread in the stream; DeltaBytesOf reports those bytes so that the
 * end of the payload proper can be worked out. The remaining tests pin exact bytes, reject
 * impossible counts and check the two length forms of a sized block. A new payload type joins the
 * round trip by being added to the tuple.
 */
#include "net/SubPackets.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace SubPackets;

namespace {

// One filled payload of every sub-packet of both directions.
auto AllPayloads() {
    using namespace ToClient;
    namespace S = ToServer;
    ToClient::SObjectCreated created;
    created.key = 7;
    created.creationKey = 51;
    created.savedWord = 0x10002;
    created.flags = 0x20000;
    created.morph[0] = 0.5f;
    created.morph[2] = -1.0f;
    created.scriptName = "guard";
    created.modelName = "orc";
    created.primaryTexture = "orc_skin";
    // The empty name in the middle checks that a string of no length keeps its place in the list.
    created.partNames.names = {"head", "", "arm"};
    created.unitName = "Grunk";
    created.unitRecord = -1;
    created.state.bytes = {3, 0, 9, 9};
    SLoginRecord record;
    record.name = "Tango";
    record.password = "kite";
    record.partyId = 4;
    // A tuple is needed because each payload is a type of its own. SUnitMovement appears twice,
    // once with a command and once as kNoPath without one, and the 30001 bytes in SParty are just
    // past the limit of the short length form.
    return std::make_tuple(
        SLoginAccepted{1000000013}, ToClient::SCloseConnection{}, SWorldInfo{{{1, 2, 3}}},
        SManagerInstances{{std::vector<uint8_t>(300, 7)}}, SCameraPlacement{{1, 2, 3}, 0.25f, 2},
        SItemSpells{{{9}}}, SItemsGiven{120, 1, {{4, 5, 6}}}, SScreenMode{3, 99}, SChangeZone{"z02", 2},
        SGameEnded{}, SItemTaken{44}, SObjectNotice{12, 41}, SFieldValues{{{{1, 0.5f}, {2, -3.0f}}}},
        SMusicTheme{"battle"}, SUnitMovement{1, 0, 10.5f, 20.25f, 77, 1000000.0f, {{1, 2, 3}}},
        SUnitMovement{SUnitMovement::kNoPath, 1, 1, 2, 77, 3, {}}, SCameraFlight{{1, 2, 3}, {4, 5, 6}, 1},
        SVersionRejected{"Wrong version"}, SScriptValue{0, 0xDEADBEEF}, SInterfaceCommand{"open map"},
        SWatchedItemValue{5, 0.75f}, SSharedExperience{250}, SWeaponRemoved{9, 2}, SAllItemsTaken{},
        SUnitExperience{9, 12.5f}, SHighlight{3, -1}, created, SObjectChanged{7, {{1, 0, 1}}},
        SObjectRemoved{7}, SUnitEvent{8}, SEffectCreated{900, 131, {{2, 0, 0xFF}}},
        SEffectChanged{900, {{1, 0, 1}}}, SEffectRemoved{900}, SSideStatus{1, -1, {{3, 4}}, 2, {{}}},
        SWeather{2, 300}, STimeOfDay{13.5f, 24}, SWind{{0, 1, 0}, 0.5f},
        SValueFades{{{{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}}},
        SParty{{std::vector<uint8_t>(30001, 1)}}, SSetPartyVariable{"quest_done", 1},
        SRemovePartyVariable{"quest_done"}, SPlainParty{{{1, 2}}},
        // Client to server.
        S::SLogin{record}, S::SCloseConnection{}, S::SResendAll{}, S::SUseExit{2}, S::SWithdrawParty{5},
        S::SRedeploy{}, S::SGoToZone{"z05", 1}, S::SBriefingDone{"brief1"}, S::SReady{}, S::SPause{1},
        S::SMoveOrder{{{1, -1, 3}}, 1, {5, 6, 0}}, S::STargetOrder{{{1}}, 0, 101013, 9},
        S::SCastAtPoint{0x80000002u, 1, {7, 8, 9}, 1}, S::SCastOnObject{12, 1, 2, 0}, S::SWeaponChoice{1, 2},
        S::SGait{1, 3}, S::SActionOnTarget{{{1, 2}}, 1, 5, 0xFFFFFFFFu, 3}, S::SRejected{},
        S::SObjectValue{3, 4}, S::SFollow{1, -1}, S::SAltMoveOrder{{{2}}, 0, {1, 1, 1}}, S::SAIMode{1, 2},
        S::SViewPosition{100.5f, 200.25f}, S::SPartyUpload{{{1, 2, 3}}});
}

// Picks the delta bytes at compile time by whether the payload has a member called state or
// command. A payload that keeps its delta data under another name would fall through to the empty
// case, and the position check in CheckRoundTrip would then fail.
template <class Payload> std::vector<uint8_t> DeltaBytesOf(const Payload& payload) {
    if constexpr (requires { payload.state; })
        return payload.state.bytes;
    else if constexpr (requires { payload.command; })
        return payload.kind == ToClient::SUnitMovement::kNoPath ? std::vector<uint8_t>{}
                                                                : payload.command.bytes;
    else
        return {};
}

template <class Payload> void CheckRoundTrip(const Payload& sent) {
    // All payloads share this code, so the trace is what tells which sub-packet id a failure
    // belongs to.
    SCOPED_TRACE(testing::Message() << "sub-packet " << int(Payload::kId));
    CMemoryStream stream;
    WritePacket(stream, sent);
    const std::vector<uint8_t> bytes = stream.ToVector();
    const std::vector<uint8_t> delta = DeltaBytesOf(sent);
    // This subtraction needs samples whose delta data is not empty: for an empty one the writer
    // still emits a block mask, which would be counted as payload here.
    const size_t payloadEnd = bytes.size() - delta.size();

    CMemoryStream in(bytes);
    ASSERT_EQ(in.ReadUInt8(), Payload::kId);
    Payload got;
    ASSERT_TRUE(ReadPayload(in, got));
    EXPECT_EQ(in.GetPosition(), payloadEnd) << "the reader stops in front of the delta data";
    got = Payload{};
    CMemoryStream again(bytes);
    again.ReadUInt8();
    EXPECT_TRUE(ReadPayload(again, got));
    // ReadPayload does not fill in the delta members, so they are copied from the original before
    // the whole payload is compared.
    if constexpr (requires { got.state; }) got.state = sent.state;
    if constexpr (requires { got.command; }) got.command = sent.command;
    EXPECT_TRUE(got == sent);

    // Every cut inside the payload fails (large blocks are sampled).
    const size_t step = payloadEnd > 256 ? payloadEnd / 16 : 1;
    std::vector<size_t> cuts;
    // A cut counts the id byte, so cut 1 leaves an empty payload. For a payload end of 400 the
    // step is 25, giving cuts at 1, 26 and so on up to 376, and the line below adds 399 so that
    // losing just the last byte is also tried. A payload that is only an id gets no cuts.
    for (size_t cut = 1; cut < payloadEnd; cut += step) cuts.push_back(cut);
    if (payloadEnd > 1) cuts.push_back(payloadEnd - 1);
    for (size_t cut : cuts) {
        CMemoryStream shortened(std::span(bytes.data(), cut));
        shortened.ReadUInt8();
        Payload partial;
        EXPECT_FALSE(ReadPayload(shortened, partial)) << "cut at " << cut;
    }
}

} // namespace

TEST(SubPacketsTest, EveryPayloadRoundTripsAndFailsWhenCut) {
    // The fold calls CheckRoundTrip for the tuple's elements in order. A failed ASSERT returns
    // only from the call it is in, so the remaining payloads are still checked.
    std::apply([](const auto&... payload) { (CheckRoundTrip(payload), ...); }, AllPayloads());
}

TEST(SubPacketsTest, EmptyDeltaDataIsWrittenAsAnEmptyBlockMask) {
    CMemoryStream stream;
    WritePacket(stream, ToClient::SEffectCreated{5, 131, {}});
    // 80 is the id and 5 takes four bytes, lowest first; the zeros at the end include the mask, so
    // an empty delta still takes up space.
    EXPECT_EQ(stream.ToVector(), (std::vector<uint8_t>{80, 5, 0, 0, 0, 131, 0, 0, 0, 0, 0}));
}

TEST(SubPacketsTest, CountsAboveTheBytesLeftFailBeforeAllocating) {
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        // A plain function pointer, so the lambdas stored here must not capture anything.
        bool (*read)(CMemoryStream&);
    };
    auto sideStatus = [](CMemoryStream& s) {
        ToClient::SSideStatus p;
        return ReadPayload(s, p);
    };
    // The bytes start after the id, as ReadPayload expects. In "key list one too many" five bytes
    // come before a count of 2, which needs 8 bytes of keys while only 7 follow. The highlight
    // case is different: its bytes are complete, and it is the kind 4 that must be refused.
    const SCase cases[] = {
        {"key list", {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, sideStatus},
        {"key list one too many", {0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, sideStatus},
        {"fade count",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},
         [](CMemoryStream& s) {
             ToClient::SValueFades p;
             return ReadPayload(s, p);
         }},
        {"sized block",
         {0xFF, 0xFF, 0xFF, 0xFF, 1},
         [](CMemoryStream& s) {
             ToClient::SParty p;
             return ReadPayload(s, p);
         }},
        {"part names",
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0,    0,    0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0},
         [](CMemoryStream& s) {
             ToClient::SObjectCreated p;
             return ReadPayload(s, p);
         }},
        {"highlight kind 4",
         {4, 1, 0, 0, 0},
         [](CMemoryStream& s) {
             ToClient::SHighlight p;
             return ReadPayload(s, p);
         }},
    };
    for (const SCase& c : cases) {
        CMemoryStream stream(c.bytes);
        EXPECT_FALSE(c.read(stream)) << c.what;
    }
}

TEST(SubPacketsTest, SizedBlockLengthFormChangesAbove30000Bytes) {
    // The header holds twice the length, with the low bit marking the long form. 30000 gives
    // 60000, or 0xEA60, in two bytes; 30001 gives 60002 + 1 = 60003, or 0xEA63, in four bytes,
    // lowest first.
    for (auto [length, header] :
         {std::pair<size_t, std::vector<uint8_t>>{30000, {0x60, 0xEA}}, {30001, {0x63, 0xEA, 0, 0}}}) {
        CMemoryStream stream;
        WritePacket(stream, ToServer::SPartyUpload{{std::vector<uint8_t>(length, 5)}});
        std::vector<uint8_t> bytes = stream.ToVector();
        // The leading 1 is the id byte, which is why the header comparison starts at offset 1.
        ASSERT_EQ(bytes.size(), 1 + header.size() + length);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 1 + header.size()), header);
    }
}
