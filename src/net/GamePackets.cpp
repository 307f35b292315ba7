/*
 * Serialises the packet classes of a network link as pairs of Write and Read, which must handle
 * the same fields in the same order because nothing on the wire names them. Texts end with a zero
 * byte, numbers have fixed widths, and other packets are named by references that the current peer
 * resolves. The Read methods return nothing, so a short or malformed datagram shows in the
 * cursor's failed state. The registration at the end ties packet classes to the kind numbers from
 * which the link creates objects.
 */
#include "net/GamePackets.h"

#include <bit>

#include "net/NetLink.h"

namespace {

// A reference is a flag bit, a kind byte and a number: at least three bytes.
constexpr size_t kMinRefBytes = 3;

// The dynamic_cast turns a reference to an object of another class into null, so the holder ends
// up empty instead of mistyped. This does not fail the cursor, so code using the holder has to
// expect null after a read that went well.
template <class T> void ReadTypedRef(CByteCursor& cursor, CCountedPtr<T>& holder) {
    holder.Assign(dynamic_cast<T*>(ReadLinkRef(cursor)));
}

// Fails the cursor: a read of one byte more than remains.
void FailCursor(CByteCursor& cursor) {
    // With nothing remaining this still asks for one byte, so an exhausted cursor fails as well.
    std::vector<uint8_t> scratch(cursor.Remaining() + 1);
    cursor.Read(scratch.data(), scratch.size());
}

} // namespace

// The text must not contain a zero byte itself: ReadLinkText would stop there and the rest would
// be taken for the next field.
void WriteLinkText(CByteCursor& cursor, const std::string& text) {
    cursor.Write(text.data(), text.size());
    PutCursorValue<uint8_t>(cursor, 0);
}

void ReadLinkText(CByteCursor& cursor, std::string& text) {
    text.clear();
    // Testing the failed state on every round ends the loop when the datagram stops before a
    // terminator; the text then keeps what was gathered.
    while (!cursor.HasFailed()) {
        const auto byte = GetCursorValue<char>(cursor);
        if (byte == 0) break;
        text.push_back(byte);
    }
}

void WriteLinkRef(CByteCursor& cursor, CGameLinkPacket* object) {
    if (CNetPeer* peer = GetCurrentPeer()) {
        peer->WriteObjectRef(cursor, object);
        return;
    }
    // Without a current peer the object is ignored and zeros are written in the layout of a
    // reference, so the fields after it keep their place. Kind 0 is free for this, since
    // registration starts at 1.
    cursor.PutBits(0, 1);
    PutCursorValue<uint8_t>(cursor, 0);
    PutCursorValue<uint16_t>(cursor, 0);
}

CGameLinkPacket* ReadLinkRef(CByteCursor& cursor) {
    if (CNetPeer* peer = GetCurrentPeer()) return peer->ReadObjectRef(cursor);
    // The three parts are read and dropped to bring the cursor to the next field; the result is
    // null whatever they held.
    cursor.GetBit();
    GetCursorValue<uint8_t>(cursor);
    GetCursorValue<uint16_t>(cursor);
    return nullptr;
}

void CPlayerInfoPacket::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, name);
    WriteLinkText(cursor, character);
    PutCursorValue<int32_t>(cursor, state);
    PutCursorValue<uint8_t>(cursor, hostFlag);
    PutCursorValue<int32_t>(cursor, heroKey);
    PutCursorValue<int32_t>(cursor, playerNumber);
}

// Fields are overwritten one after another, so a datagram that fails halfway can leave new and old
// values mixed in the object.
void CPlayerInfoPacket::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, name);
    ReadLinkText(cursor, character);
    state = GetCursorValue<int32_t>(cursor);
    hostFlag = GetCursorValue<uint8_t>(cursor);
    heroKey = GetCursorValue<int32_t>(cursor);
    playerNumber = GetCursorValue<int32_t>(cursor);
}

void CLogLinePacket::Write(CByteCursor& cursor) const {
    PutCursorValue<int32_t>(cursor, number);
    WriteLinkText(cursor, line);
}

void CLogLinePacket::Read(CByteCursor& cursor) {
    number = GetCursorValue<int32_t>(cursor);
    ReadLinkText(cursor, line);
}

void CZoneInfoPacket::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, zone);
    WriteLinkText(cursor, title);
}

void CZoneInfoPacket::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, zone);
    ReadLinkText(cursor, title);
}

void COwnPlayerPacket::Write(CByteCursor& cursor) const {
    // Only a reference travels, not the player's contents, so the receiver depends on its peer to
    // find the object.
    WriteLinkRef(cursor, player.Get());
}

void COwnPlayerPacket::Read(CByteCursor& cursor) {
    ReadTypedRef(cursor, player);
}

// The layout matches the first five fields of CPlayerInfoPacket but is written separately, so a
// change to one does not carry over to the other.
void CJoinPacket::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, name);
    WriteLinkText(cursor, character);
    PutCursorValue<int32_t>(cursor, state);
    PutCursorValue<uint8_t>(cursor, hostRequest);
    PutCursorValue<int32_t>(cursor, heroKey);
}

void CJoinPacket::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, name);
    ReadLinkText(cursor, character);
    state = GetCursorValue<int32_t>(cursor);
    hostRequest = GetCursorValue<uint8_t>(cursor);
    heroKey = GetCursorValue<int32_t>(cursor);
}

void CChatPacket::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, line);
}

void CChatPacket::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, line);
}

void CCommandPacket::Write(CByteCursor& cursor) const {
    PutCursorValue<int32_t>(cursor, code);
    WriteLinkText(cursor, text);
}

void CCommandPacket::Read(CByteCursor& cursor) {
    code = GetCursorValue<int32_t>(cursor);
    ReadLinkText(cursor, text);
}

void CQuestOptionPacket::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, option);
}

void CQuestOptionPacket::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, option);
}

void CQuestPacket::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, quest);
}

void CQuestPacket::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, quest);
}

void CVariablePacket::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, name);
    // The float is sent as its raw 32 bits, which brings it back exactly, with no rounding or text
    // conversion: 1.0f travels as 0x3F800000.
    PutCursorValue<uint32_t>(cursor, std::bit_cast<uint32_t>(value));
    PutCursorValue<int32_t>(cursor, serial);
}

void CVariablePacket::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, name);
    value = std::bit_cast<float>(GetCursorValue<uint32_t>(cursor));
    serial = GetCursorValue<int32_t>(cursor);
}

void CFileInfoPacket::Write(CByteCursor& cursor) const {
    // The signed 16-bit width limits a file to 32767 chunks; the index in CFileChunkPacket is sent
    // at the same width.
    PutCursorValue<int16_t>(cursor, chunkCount);
    PutCursorValue<int32_t>(cursor, size);
    WriteLinkText(cursor, name);
}

void CFileInfoPacket::Read(CByteCursor& cursor) {
    chunkCount = GetCursorValue<int16_t>(cursor);
    size = GetCursorValue<int32_t>(cursor);
    ReadLinkText(cursor, name);
}

void CFileChunkPacket::Write(CByteCursor& cursor) const {
    WriteLinkRef(cursor, file.Get());
    PutCursorValue<int16_t>(cursor, index);
    // No length is sent. Read fills data.size() bytes of its own object, so both ends must use the
    // same buffer size, and the whole buffer goes out even if fewer bytes matter.
    cursor.Write(data.data(), data.size());
}

void CFileChunkPacket::Read(CByteCursor& cursor) {
    ReadTypedRef(cursor, file);
    index = GetCursorValue<int16_t>(cursor);
    cursor.Read(data.data(), data.size());
}

void CFileRequestPacket::Write(CByteCursor& cursor) const {
    WriteLinkRef(cursor, file.Get());
}

void CFileRequestPacket::Read(CByteCursor& cursor) {
    ReadTypedRef(cursor, file);
}

void CPartyOrderPacket::Write(CByteCursor& cursor) const {
    PutCursorValue<int32_t>(cursor, code);
    PutCursorValue<uint32_t>(cursor, value);
    WriteLinkText(cursor, item);
}

void CPartyOrderPacket::Read(CByteCursor& cursor) {
    code = GetCursorValue<int32_t>(cursor);
    value = GetCursorValue<uint32_t>(cursor);
    ReadLinkText(cursor, item);
}

void CExchangeOfferPacket::Write(CByteCursor& cursor) const {
    PutCursorValue<int32_t>(cursor, static_cast<int32_t>(items.size()));
    // An empty holder still goes through WriteLinkRef, so the number of references matches the
    // count written before them.
    for (const CCountedPtr<CStreamPacket>& item : items) WriteLinkRef(cursor, item.Get());
    PutCursorValue<int32_t>(cursor, money);
    PutCursorValue<uint8_t>(cursor, accepted);
    PutCursorValue<int32_t>(cursor, acceptedPartnerVersion);
    PutCursorValue<int32_t>(cursor, offerVersion);
    WriteLinkRef(cursor, owner.Get());
    WriteLinkRef(cursor, partner.Get());
}

void CExchangeOfferPacket::Read(CByteCursor& cursor) {
    const int32_t count = GetCursorValue<int32_t>(cursor);
    items.clear();
    // The count cannot ask for more references than the datagram still holds.
    if (count < 0 || static_cast<size_t>(count) > cursor.Remaining() / kMinRefBytes) {
        // With 31 bytes left, 31 / 3 allows 10 items, so a count of 11 ends here. The item list is
        // already empty, while the fields after it keep their earlier values.
        FailCursor(cursor);
        return;
    }
    items.resize(static_cast<size_t>(count));
    // A reference that is not a CStreamPacket leaves a null item in its place, so the list's size
    // alone does not tell how many items are present.
    for (CCountedPtr<CStreamPacket>& item : items) ReadTypedRef(cursor, item);
    money = GetCursorValue<int32_t>(cursor);
    accepted = GetCursorValue<uint8_t>(cursor);
    acceptedPartnerVersion = GetCursorValue<int32_t>(cursor);
    offerVersion = GetCursorValue<int32_t>(cursor);
    ReadTypedRef(cursor, owner);
    ReadTypedRef(cursor, partner);
}

void CStreamPacket::Reset() {
    data.Reset();
    SetVersion(1);
}

CSharedObject* CStreamPacket::Clone() const {
    auto* copy = new CStreamPacket;
    // The bytes are duplicated, so later changes to either object do not reach the other. The
    // version is carried over as well, making the clone stand for the same state.
    copy->data.Adopt(data.ToVector());
    copy->SetVersion(GetVersion());
    return copy;
}

void CStreamPacket::Write(CByteCursor& cursor) const {
    // Data beyond kMaxData is cut before the size is taken, so the 16-bit count and the bytes that
    // follow agree.
    const std::span<const uint8_t> bytes = data.Bytes().first(std::min(data.Bytes().size(), kMaxData));
    PutCursorValue<uint16_t>(cursor, static_cast<uint16_t>(bytes.size()));
    cursor.Write(bytes.data(), bytes.size());
}

void CStreamPacket::Read(CByteCursor& cursor) {
    const uint16_t size = GetCursorValue<uint16_t>(cursor);
    // The announced size is checked before the buffer is allocated, and a refused packet keeps its
    // earlier data.
    if (size > cursor.Remaining()) {
        FailCursor(cursor);
        return;
    }
    std::vector<uint8_t> bytes(size);
    cursor.Read(bytes.data(), bytes.size());
    data.Adopt(std::move(bytes));
}

void CExchangePacket::Write(CByteCursor& cursor) const {
    WriteLinkRef(cursor, firstOffer.Get());
    WriteLinkRef(cursor, secondOffer.Get());
    PutCursorValue<uint8_t>(cursor, done);
    PutCursorValue<int32_t>(cursor, firstOfferVersion);
    PutCursorValue<int32_t>(cursor, secondOfferVersion);
}

void CExchangePacket::Read(CByteCursor& cursor) {
    ReadTypedRef(cursor, firstOffer);
    ReadTypedRef(cursor, secondOffer);
    done = GetCursorValue<uint8_t>(cursor);
    firstOfferVersion = GetCursorValue<int32_t>(cursor);
    secondOfferVersion = GetCursorValue<int32_t>(cursor);
}

void CServerInfo::Reset() {
    // Copying from a freshly constructed object restores the defaults of the fields
    // CopyBrowserFields covers; the ones sent over the link are set one by one below.
    CopyBrowserFields(CServerInfo{});
    // Assigning a single character gives a text of length one, not an empty one.
    serverName = '?';
    mapGroup = 4;
    questTitle = '?';
    playerCount = playerLimit = passwordFlag = 0;
    SetVersion(1);
}

// Members are copied by hand, so a new one has to be added here or in CopyBrowserFields, or clones
// silently lose its value.
CSharedObject* CServerInfo::Clone() const {
    auto* copy = new CServerInfo;
    copy->CopyBrowserFields(*this);
    copy->serverName = serverName;
    copy->mapGroup = mapGroup;
    copy->questTitle = questTitle;
    copy->playerCount = playerCount;
    copy->playerLimit = playerLimit;
    copy->passwordFlag = passwordFlag;
    copy->SetVersion(GetVersion());
    return copy;
}

void CServerInfo::Write(CByteCursor& cursor) const {
    WriteLinkText(cursor, serverName);
    PutCursorValue<int32_t>(cursor, mapGroup);
    WriteLinkText(cursor, questTitle);
    PutCursorValue<uint8_t>(cursor, playerCount);
    PutCursorValue<uint8_t>(cursor, playerLimit);
    PutCursorValue<uint8_t>(cursor, passwordFlag);
}

// Six fields are replaced from the wire; other members of the object stay as they were.
void CServerInfo::Read(CByteCursor& cursor) {
    ReadLinkText(cursor, serverName);
    mapGroup = GetCursorValue<int32_t>(cursor);
    ReadLinkText(cursor, questTitle);
    playerCount = GetCursorValue<uint8_t>(cursor);
    playerLimit = GetCursorValue<uint8_t>(cursor);
    passwordFlag = GetCursorValue<uint8_t>(cursor);
}

namespace {

// A constructor has no address to store in a table, so this gives the packet classes plain
// functions of one common signature.
template <class T> CGameLinkPacket* MakePacket() {
    return new T;
}

} // namespace

void RegisterGamePacketKinds(CNetLink& link) {
    // The position decides the kind: index 0 is kind 1, so CPlayerInfoPacket is 1, CChatPacket 6
    // and CExchangePacket 17. Reordering or inserting entries changes the numbers, and both ends
    // of a link must agree on them.
    static constexpr LinkPacketFactory kFactories[] = {
        MakePacket<CPlayerInfoPacket>,  MakePacket<CLogLinePacket>,     MakePacket<CZoneInfoPacket>,
        MakePacket<COwnPlayerPacket>,   MakePacket<CJoinPacket>,        MakePacket<CChatPacket>,
        MakePacket<CCommandPacket>,     MakePacket<CQuestOptionPacket>, MakePacket<CQuestPacket>,
        MakePacket<CVariablePacket>,    MakePacket<CFileInfoPacket>,    MakePacket<CFileChunkPacket>,
        MakePacket<CFileRequestPacket>, MakePacket<CPartyOrderPacket>,  MakePacket<CExchangeOfferPacket>,
        MakePacket<CStreamPacket>,      MakePacket<CExchangePacket>,
    };
    // The bound is the table's length written out, so a new class needs both an entry above and a
    // higher limit here.
    for (int kind = 1; kind <= 17; ++kind) {
        link.SetReliable(static_cast<uint8_t>(kind), false);
        link.GetKinds().RegisterKind(kind, kFactories[kind - 1]);
    }
}
