#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Math.h"
#include "core/Stream.h"
#include "net/GameMessage.h"

class CParty;

// The payload of every sub-packet of both directions. Each payload is a struct
// whose Visit lists its fields in wire order; WritePacket writes the id byte and
// the fields, ReadPayload reads the fields that follow an id byte the parse loop
// has taken. Readers check every length and count against the bytes left before
// they allocate, and fail (false) on a short payload (the stream's ok flag is
// then cleared) and on lengths, counts or values that cannot hold. Delta data is
// not read here: the reader stops in front of it and the object's decoder takes
// it from the stream.
namespace SubPackets {

// Field types with their own wire forms.
struct SKeyList { // u32 count, then the keys
    std::vector<int32_t> keys;
    bool operator==(const SKeyList&) const = default;
};
struct SKeyRun { // keys ended by the u32 -1
    std::vector<int32_t> keys;
    bool operator==(const SKeyRun&) const = default;
};
struct SKeyValueRun { // pairs (key, f32) ended by the u32 -1
    std::vector<std::pair<int32_t, float>> pairs;
    bool operator==(const SKeyValueRun&) const = default;
};
struct SSizedBlock { // CStream::WriteSizedStream form
    std::vector<uint8_t> bytes;
    bool operator==(const SSizedBlock&) const = default;
};
struct SShortBlock { // WriteMessageBlock form
    std::vector<uint8_t> bytes;
    bool operator==(const SShortBlock&) const = default;
};
struct SNameList { // u16 count, then zero-terminated strings
    std::vector<std::string> names;
    bool operator==(const SNameList&) const = default;
};
struct SFadeRecords { // u32 count, then 16-byte records
    std::vector<std::array<uint8_t, 16>> records;
    bool operator==(const SFadeRecords&) const = default;
};
// Delta coder output: written as it stands (an empty output as the empty block
// mask u16 0, so the receiver still finds a mask); left in the stream by readers.
struct SDeltaData {
    std::vector<uint8_t> bytes;
    bool operator==(const SDeltaData&) const = default;
};
// A party record without a length (client sub-packet 8): CParty::Write and
// CParty::Read in the network form, on the party given (none: nothing is
// written and the record is left in the stream for the handler). Records
// compare equal: parties are compared by their contents elsewhere.
struct SPartyRecord {
    CParty* party = nullptr;
    bool operator==(const SPartyRecord&) const { return true; }
};

#define ZB_PAYLOAD(Name, id)                                                                                 \
    static constexpr uint8_t kId = id;                                                                       \
    bool operator==(const Name&) const = default;

// --- Server to client ---
namespace ToClient {

struct SLoginAccepted {
    ZB_PAYLOAD(SLoginAccepted, 0)
    int32_t playerKey = -1;
    template <class V> void Visit(V& v) { v(playerKey); }
};
struct SCloseConnection {
    ZB_PAYLOAD(SCloseConnection, 1)
    template <class V> void Visit(V&) {}
};
struct SWorldInfo {
    ZB_PAYLOAD(SWorldInfo, 2)
    SShortBlock block;
    template <class V> void Visit(V& v) { v(block); }
};
struct SManagerInstances {
    ZB_PAYLOAD(SManagerInstances, 3)
    SShortBlock block;
    template <class V> void Visit(V& v) { v(block); }
};
struct SCameraPlacement {
    ZB_PAYLOAD(SCameraPlacement, 4)
    CVector position;
    float heading = 0;
    uint32_t mode = 0;
    template <class V> void Visit(V& v) { v(position), v(heading), v(mode); }
};
struct SItemSpells {
    ZB_PAYLOAD(SItemSpells, 5)
    SShortBlock block;
    template <class V> void Visit(V& v) { v(block); }
};
struct SItemsGiven {
    ZB_PAYLOAD(SItemsGiven, 6)
    uint32_t money = 0;
    uint8_t flag = 0;
    SKeyRun items;
    template <class V> void Visit(V& v) { v(money), v(flag), v(items); }
};
struct SScreenMode {
    ZB_PAYLOAD(SScreenMode, 7)
    uint32_t screenMode = 0;
    uint32_t serverTick = 0;
    template <class V> void Visit(V& v) { v(screenMode), v(serverTick); }
};
struct SChangeZone {
    ZB_PAYLOAD(SChangeZone, 8)
    std::string zoneName;
    uint32_t entrance = 0;
    template <class V> void Visit(V& v) { v(zoneName), v(entrance); }
};
struct SGameEnded {
    ZB_PAYLOAD(SGameEnded, 9)
    template <class V> void Visit(V&) {}
};
struct SItemTaken {
    ZB_PAYLOAD(SItemTaken, 10)
    int32_t item = -1;
    template <class V> void Visit(V& v) { v(item); }
};
struct SObjectNotice {
    ZB_PAYLOAD(SObjectNotice, 11)
    int32_t object = -1;
    uint32_t code = 0;
    template <class V> void Visit(V& v) { v(object), v(code); }
};
struct SFieldValues {
    ZB_PAYLOAD(SFieldValues, 12)
    SKeyValueRun values;
    template <class V> void Visit(V& v) { v(values); }
};
struct SMusicTheme {
    ZB_PAYLOAD(SMusicTheme, 13)
    std::string theme;
    template <class V> void Visit(V& v) { v(theme); }
};
struct SUnitMovement {
    ZB_PAYLOAD(SUnitMovement, 14)
    static constexpr uint32_t kNoPath = 3;
    uint32_t kind = 0;
    uint32_t flag = 0;
    float targetX = 0;
    float targetY = 0;
    int32_t unit = -1;
    float value = 0;
    SDeltaData command; // absent for kind 3
    template <class V> void Visit(V& v) {
        v(kind), v(flag), v(targetX), v(targetY), v(unit), v(value);
        if (kind != kNoPath) v(command);
    }
};
struct SCameraFlight {
    ZB_PAYLOAD(SCameraFlight, 15)
    CVector from;
    CVector to;
    uint8_t mode = 0;
    template <class V> void Visit(V& v) { v(from), v(to), v(mode); }
};
struct SVersionRejected {
    ZB_PAYLOAD(SVersionRejected, 17)
    std::string text;
    template <class V> void Visit(V& v) { v(text); }
};
struct SScriptValue {
    ZB_PAYLOAD(SScriptValue, 18)
    uint8_t reserved = 0;
    uint32_t value = 0;
    template <class V> void Visit(V& v) { v(reserved), v(value); }
};
struct SInterfaceCommand {
    ZB_PAYLOAD(SInterfaceCommand, 19)
    std::string text;
    template <class V> void Visit(V& v) { v(text); }
};
struct SWatchedItemValue {
    ZB_PAYLOAD(SWatchedItemValue, 20)
    int32_t item = -1;
    float value = 0;
    template <class V> void Visit(V& v) { v(item), v(value); }
};
struct SSharedExperience {
    ZB_PAYLOAD(SSharedExperience, 21)
    float amount = 0;
    template <class V> void Visit(V& v) { v(amount); }
};
struct SWeaponRemoved {
    ZB_PAYLOAD(SWeaponRemoved, 22)
    int32_t unit = -1;
    uint32_t index = 0;
    template <class V> void Visit(V& v) { v(unit), v(index); }
};
struct SAllItemsTaken {
    ZB_PAYLOAD(SAllItemsTaken, 23)
    template <class V> void Visit(V&) {}
};
struct SUnitExperience {
    ZB_PAYLOAD(SUnitExperience, 24)
    int32_t unit = -1;
    float amount = 0;
    template <class V> void Visit(V& v) { v(unit), v(amount); }
};
struct SHighlight {
    ZB_PAYLOAD(SHighlight, 25)
    static constexpr uint8_t kClearAll = 3;
    uint8_t kind = 0;
    int32_t object = -1;
    template <class V> void Visit(V& v) { v(kind), v.Require(kind <= kClearAll), v(object); }
};
// One object entering the view; the id byte is written again for every object.
struct SObjectCreated {
    ZB_PAYLOAD(SObjectCreated, 64)
    int32_t key = -1;
    int32_t creationKey = 0;
    uint32_t savedWord = 0;
    uint32_t flags = 0;
    float morph[3] = {0, 0, 0};
    std::string scriptName;
    std::string modelName;
    std::string primaryTexture;
    std::string secondaryTexture = "none";
    SNameList partNames;
    std::string unitName;
    int32_t unitRecord = 0;
    SDeltaData state;
    // Every field up to the delta data, which the object writes and reads itself.
    template <class V> void VisitHead(V& v) {
        v(key), v(creationKey), v(savedWord), v(flags), v(morph[0]), v(morph[1]), v(morph[2]);
        v(scriptName), v(modelName), v(primaryTexture), v(secondaryTexture), v(partNames);
        v(unitName), v(unitRecord);
    }
    template <class V> void Visit(V& v) {
        VisitHead(v);
        v(state);
    }
};
struct SObjectChanged {
    ZB_PAYLOAD(SObjectChanged, 65)
    int32_t key = -1;
    SDeltaData state;
    template <class V> void Visit(V& v) { v(key), v(state); }
};
struct SObjectRemoved {
    ZB_PAYLOAD(SObjectRemoved, 66)
    int32_t key = -1;
    template <class V> void Visit(V& v) { v(key); }
};
struct SUnitEvent {
    ZB_PAYLOAD(SUnitEvent, 67)
    int32_t unit = -1;
    template <class V> void Visit(V& v) { v(unit); }
};
struct SEffectCreated {
    ZB_PAYLOAD(SEffectCreated, 80)
    int32_t key = -1;
    uint32_t classId = 0;
    SDeltaData state;
    template <class V> void Visit(V& v) { v(key), v(classId), v(state); }
};
struct SEffectChanged {
    ZB_PAYLOAD(SEffectChanged, 81)
    int32_t key = -1;
    SDeltaData state;
    template <class V> void Visit(V& v) { v(key), v(state); }
};
struct SEffectRemoved {
    ZB_PAYLOAD(SEffectRemoved, 82)
    int32_t key = -1;
    template <class V> void Visit(V& v) { v(key); }
};
struct SSideStatus {
    ZB_PAYLOAD(SSideStatus, 96)
    uint8_t paused = 0;
    int32_t group = -1;
    SKeyList knownUnits;
    uint32_t alarm = 0;
    SKeyList lootHolders;
    template <class V> void Visit(V& v) { v(paused), v(group), v(knownUnits), v(alarm), v(lootHolders); }
};
struct SWeather {
    ZB_PAYLOAD(SWeather, 112)
    uint8_t kind = 0;
    uint16_t intensity = 0;
    template <class V> void Visit(V& v) { v(kind), v(intensity); }
};
struct STimeOfDay {
    ZB_PAYLOAD(STimeOfDay, 113)
    float hour = 0;
    float dayLength = 0;
    template <class V> void Visit(V& v) { v(hour), v(dayLength); }
};
struct SWind {
    ZB_PAYLOAD(SWind, 114)
    CVector direction;
    float force = 0;
    template <class V> void Visit(V& v) { v(direction), v(force); }
};
struct SValueFades {
    ZB_PAYLOAD(SValueFades, 115)
    SFadeRecords fades;
    template <class V> void Visit(V& v) { v(fades); }
};
struct SParty {
    ZB_PAYLOAD(SParty, 128)
    SSizedBlock party;
    template <class V> void Visit(V& v) { v(party); }
};
struct SSetPartyVariable {
    ZB_PAYLOAD(SSetPartyVariable, 129)
    std::string name;
    float value = 0;
    template <class V> void Visit(V& v) { v(name), v(value); }
};
struct SRemovePartyVariable {
    ZB_PAYLOAD(SRemovePartyVariable, 130)
    std::string name;
    template <class V> void Visit(V& v) { v(name); }
};
struct SPlainParty {
    ZB_PAYLOAD(SPlainParty, 131)
    SSizedBlock party;
    template <class V> void Visit(V& v) { v(party); }
};

} // namespace ToClient

// --- Client to server ---
namespace ToServer {

struct SLogin {
    ZB_PAYLOAD(SLogin, 0)
    SLoginRecord record;
    template <class V> void Visit(V& v) { v(record); }
};
struct SCloseConnection {
    ZB_PAYLOAD(SCloseConnection, 1)
    template <class V> void Visit(V&) {}
};
struct SResendAll {
    ZB_PAYLOAD(SResendAll, 2)
    template <class V> void Visit(V&) {}
};
struct SUseExit {
    ZB_PAYLOAD(SUseExit, 3)
    uint32_t exitIndex = 0;
    template <class V> void Visit(V& v) { v(exitIndex); }
};
struct SWithdrawParty {
    ZB_PAYLOAD(SWithdrawParty, 4)
    uint32_t screenMode = 0;
    template <class V> void Visit(V& v) { v(screenMode); }
};
struct SRedeploy {
    ZB_PAYLOAD(SRedeploy, 5)
    template <class V> void Visit(V&) {}
};
struct SGoToZone {
    ZB_PAYLOAD(SGoToZone, 6)
    std::string zoneName;
    uint32_t entrance = 0;
    template <class V> void Visit(V& v) { v(zoneName), v(entrance); }
};
struct SBriefingDone {
    ZB_PAYLOAD(SBriefingDone, 7)
    std::string text;
    template <class V> void Visit(V& v) { v(text); }
};
// The party record follows the id unprefixed; CParty::Read takes it.
struct SNewCharacter {
    ZB_PAYLOAD(SNewCharacter, 8)
    SPartyRecord party;
    template <class V> void Visit(V& v) { v(party); }
};
struct SReady {
    ZB_PAYLOAD(SReady, 9)
    template <class V> void Visit(V&) {}
};
struct SPause {
    ZB_PAYLOAD(SPause, 16)
    uint8_t paused = 0;
    template <class V> void Visit(V& v) { v(paused); }
};
struct SMoveOrder {
    ZB_PAYLOAD(SMoveOrder, 48)
    SKeyList units;
    uint32_t flag = 0;
    CVector target;
    template <class V> void Visit(V& v) { v(units), v(flag), v(target); }
};
struct STargetOrder {
    ZB_PAYLOAD(STargetOrder, 49)
    SKeyList units;
    uint32_t flag = 0;
    uint32_t value = 0;
    int32_t target = -1;
    template <class V> void Visit(V& v) { v(units), v(flag), v(value), v(target); }
};
struct SCastAtPoint {
    ZB_PAYLOAD(SCastAtPoint, 50)
    static constexpr uint32_t kQuickSlot = 0x80000000u;
    uint32_t spell = 0;
    int32_t unit = -1;
    CVector target;
    uint8_t flag = 0;
    template <class V> void Visit(V& v) { v(spell), v(unit), v(target), v(flag); }
};
struct SCastOnObject {
    ZB_PAYLOAD(SCastOnObject, 51)
    uint32_t spell = 0;
    int32_t unit = -1;
    int32_t target = -1;
    uint8_t flag = 0;
    template <class V> void Visit(V& v) { v(spell), v(unit), v(target), v(flag); }
};
struct SWeaponChoice {
    ZB_PAYLOAD(SWeaponChoice, 52)
    int32_t unit = -1;
    uint8_t weapon = 0;
    template <class V> void Visit(V& v) { v(unit), v(weapon); }
};
struct SGait {
    ZB_PAYLOAD(SGait, 53)
    int32_t unit = -1;
    uint8_t gait = 0;
    template <class V> void Visit(V& v) { v(unit), v(gait); }
};
struct SActionOnTarget {
    ZB_PAYLOAD(SActionOnTarget, 54)
    SKeyList units;
    uint32_t flag = 0;
    uint32_t value = 0;
    uint32_t parameter = 0;
    int32_t target = -1;
    template <class V> void Visit(V& v) { v(units), v(flag), v(value), v(parameter), v(target); }
};
struct SRejected {
    ZB_PAYLOAD(SRejected, 55)
    template <class V> void Visit(V&) {}
};
struct SObjectValue {
    ZB_PAYLOAD(SObjectValue, 56)
    int32_t key = -1;
    uint32_t value = 0;
    template <class V> void Visit(V& v) { v(key), v(value); }
};
struct SFollow {
    ZB_PAYLOAD(SFollow, 57)
    int32_t unit = -1;
    int32_t leader = -1;
    template <class V> void Visit(V& v) { v(unit), v(leader); }
};
struct SAltMoveOrder {
    ZB_PAYLOAD(SAltMoveOrder, 58)
    SKeyList units;
    uint32_t flag = 0;
    CVector target;
    template <class V> void Visit(V& v) { v(units), v(flag), v(target); }
};
struct SAIMode {
    ZB_PAYLOAD(SAIMode, 59)
    int32_t unit = -1;
    uint8_t mode = 0;
    template <class V> void Visit(V& v) { v(unit), v(mode); }
};
struct SViewPosition {
    ZB_PAYLOAD(SViewPosition, 64)
    float x = 0;
    float y = 0;
    template <class V> void Visit(V& v) { v(x), v(y); }
};
struct SPartyUpload {
    ZB_PAYLOAD(SPartyUpload, 80)
    SSizedBlock party;
    template <class V> void Visit(V& v) { v(party); }
};

} // namespace ToServer

#undef ZB_PAYLOAD

// Every payload of each direction, for tables built over the catalogue.
using CToClientPayloads = std::tuple<
    ToClient::SLoginAccepted, ToClient::SCloseConnection, ToClient::SWorldInfo, ToClient::SManagerInstances,
    ToClient::SCameraPlacement, ToClient::SItemSpells, ToClient::SItemsGiven, ToClient::SScreenMode,
    ToClient::SChangeZone, ToClient::SGameEnded, ToClient::SItemTaken, ToClient::SObjectNotice,
    ToClient::SFieldValues, ToClient::SMusicTheme, ToClient::SUnitMovement, ToClient::SCameraFlight,
    ToClient::SVersionRejected, ToClient::SScriptValue, ToClient::SInterfaceCommand,
    ToClient::SWatchedItemValue, ToClient::SSharedExperience, ToClient::SWeaponRemoved,
    ToClient::SAllItemsTaken, ToClient::SUnitExperience, ToClient::SHighlight, ToClient::SObjectCreated,
    ToClient::SObjectChanged, ToClient::SObjectRemoved, ToClient::SUnitEvent, ToClient::SEffectCreated,
    ToClient::SEffectChanged, ToClient::SEffectRemoved, ToClient::SSideStatus, ToClient::SWeather,
    ToClient::STimeOfDay, ToClient::SWind, ToClient::SValueFades, ToClient::SParty,
    ToClient::SSetPartyVariable, ToClient::SRemovePartyVariable, ToClient::SPlainParty>;
using CToServerPayloads =
    std::tuple<ToServer::SLogin, ToServer::SCloseConnection, ToServer::SResendAll, ToServer::SUseExit,
               ToServer::SWithdrawParty, ToServer::SRedeploy, ToServer::SGoToZone, ToServer::SBriefingDone,
               ToServer::SNewCharacter, ToServer::SReady, ToServer::SPause, ToServer::SMoveOrder,
               ToServer::STargetOrder, ToServer::SCastAtPoint, ToServer::SCastOnObject,
               ToServer::SWeaponChoice, ToServer::SGait, ToServer::SActionOnTarget, ToServer::SRejected,
               ToServer::SObjectValue, ToServer::SFollow, ToServer::SAltMoveOrder, ToServer::SAIMode,
               ToServer::SViewPosition, ToServer::SPartyUpload>;

// --- Field coders ---

void WriteField(CStream& s, uint8_t value);
void WriteField(CStream& s, uint16_t value);
void WriteField(CStream& s, uint32_t value);
void WriteField(CStream& s, int32_t value);
void WriteField(CStream& s, float value);
void WriteField(CStream& s, const CVector& value);
void WriteField(CStream& s, const std::string& value);
void WriteField(CStream& s, const SKeyList& value);
void WriteField(CStream& s, const SKeyRun& value);
void WriteField(CStream& s, const SKeyValueRun& value);
void WriteField(CStream& s, const SSizedBlock& value);
void WriteField(CStream& s, const SShortBlock& value);
void WriteField(CStream& s, const SNameList& value);
void WriteField(CStream& s, const SFadeRecords& value);
void WriteField(CStream& s, const SDeltaData& value);
void WriteField(CStream& s, const SPartyRecord& value);
void WriteField(CStream& s, const SLoginRecord& value);

[[nodiscard]] bool ReadField(CStream& s, uint8_t& value);
[[nodiscard]] bool ReadField(CStream& s, uint16_t& value);
[[nodiscard]] bool ReadField(CStream& s, uint32_t& value);
[[nodiscard]] bool ReadField(CStream& s, int32_t& value);
[[nodiscard]] bool ReadField(CStream& s, float& value);
[[nodiscard]] bool ReadField(CStream& s, CVector& value);
// A string must end with its zero byte inside the stream.
[[nodiscard]] bool ReadField(CStream& s, std::string& value);
[[nodiscard]] bool ReadField(CStream& s, SKeyList& value);
[[nodiscard]] bool ReadField(CStream& s, SKeyRun& value);
[[nodiscard]] bool ReadField(CStream& s, SKeyValueRun& value);
[[nodiscard]] bool ReadField(CStream& s, SSizedBlock& value);
[[nodiscard]] bool ReadField(CStream& s, SShortBlock& value);
[[nodiscard]] bool ReadField(CStream& s, SNameList& value);
[[nodiscard]] bool ReadField(CStream& s, SFadeRecords& value);
// Delta data stays in the stream for the object's decoder.
[[nodiscard]] inline bool ReadField(CStream&, SDeltaData&) {
    return true;
}
[[nodiscard]] bool ReadField(CStream& s, SPartyRecord& value);
[[nodiscard]] bool ReadField(CStream& s, SLoginRecord& value);

namespace Detail {
struct SWriter {
    CStream& stream;
    template <class T> void operator()(const T& field) { WriteField(stream, field); }
    void Require(bool) {}
};
struct SReader {
    CStream& stream;
    bool ok = true;
    template <class T> void operator()(T& field) {
        if (ok && !ReadField(stream, field)) ok = false;
    }
    void Require(bool condition) {
        if (ok && !condition) ok = false;
    }
};
} // namespace Detail

// The id byte and the payload.
template <class Payload> void WritePacket(CStream& stream, const Payload& payload) {
    stream.WriteUInt8(Payload::kId);
    Detail::SWriter writer{stream};
    // Visit serves reading and writing alike; the writer only reads the fields.
    const_cast<Payload&>(payload).Visit(writer);
}

// The payload after its id byte. False on a short payload (the stream's ok flag
// is then cleared) and on a payload whose lengths, counts or values cannot hold
// (the ok flag is left as it was).
template <class Payload> [[nodiscard]] bool ReadPayload(CStream& stream, Payload& payload) {
    Detail::SReader reader{stream};
    payload.Visit(reader);
    return reader.ok && stream.IsOk();
}

} // namespace SubPackets
