#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "net/LinkPacket.h"
#include "net/NetPeer.h"
#include "net/ServerBrowser.h"
#include "platform/Socket.h"

class CNetLink;

// Wire helpers of the game packets. A text is its bytes and one zero byte; a text
// that runs out before its zero byte fails the cursor. References are resolved on
// the link's current peer; without one a null reference is written and read.
void WriteLinkText(CByteCursor& cursor, const std::string& text);
void ReadLinkText(CByteCursor& cursor, std::string& text);
void WriteLinkRef(CByteCursor& cursor, CGameLinkPacket* object);
[[nodiscard]] CGameLinkPacket* ReadLinkRef(CByteCursor& cursor);

// A packet whose fields live in a plain struct, so that Reset and Clone copy them whole.
template <class Derived, class Fields> class TGamePacket : public CGameLinkPacket, public Fields {
public:
    void Reset() override {
        static_cast<Fields&>(*this) = Fields{};
        SetVersion(1);
    }
    CSharedObject* Clone() const override {
        auto* copy = new Derived;
        static_cast<Fields&>(*copy) = static_cast<const Fields&>(*this);
        copy->SetVersion(GetVersion());
        return copy;
    }
};

struct SPlayerInfoFields {
    std::string name;
    std::string character;
    int32_t state = 1;
    uint8_t hostFlag = 0;
    int32_t heroKey = -1;
    int32_t playerNumber = -1;
    int32_t slot = -1;          // local
    int32_t firstLogNumber = 0; // local
};
// Kind 1: one player of the game as the host shares it.
class CPlayerInfoPacket : public TGamePacket<CPlayerInfoPacket, SPlayerInfoFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SLogLineFields {
    int32_t number = 0;
    std::string line;
    CCountedPtr<CNetPeer> recipient; // local; null: every player
};
// Kind 2: one line of the message log.
class CLogLinePacket : public TGamePacket<CLogLinePacket, SLogLineFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SZoneInfoFields {
    std::string zone;
    std::string title;
};
// Kind 3: the game's zone.
class CZoneInfoPacket : public TGamePacket<CZoneInfoPacket, SZoneInfoFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SOwnPlayerFields {
    CCountedPtr<CPlayerInfoPacket> player;
    CCountedPtr<CNetPeer> peer; // local
};
// Kind 4: tells a client which player info is its own.
class COwnPlayerPacket : public TGamePacket<COwnPlayerPacket, SOwnPlayerFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SJoinFields {
    std::string name;
    std::string character;
    int32_t state = 4;
    uint8_t hostRequest = 0;
    int32_t heroKey = -1;
    CCountedPtr<COwnPlayerPacket> ownPlayer; // local, on the host
};
// Kind 5: a client's description of its player for the host.
class CJoinPacket : public TGamePacket<CJoinPacket, SJoinFields> {
public:
    // Join states: 4 new, 1 connected, 3 asking for the game connection of a zone.
    // The host sets 6 in a guest's player info when it leaves for the network zone:
    // the guest follows it there.
    enum EState : int32_t { kJoinConnected = 1, kJoinInZone = 3, kJoinNew = 4, kJoinFollowHost = 6 };
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SChatFields {
    std::string line;
};
// Kind 6: a chat line for the log.
class CChatPacket : public TGamePacket<CChatPacket, SChatFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SCommandFields {
    int32_t code = 0;
    std::string text;
};
// Kind 7: a command for the host.
class CCommandPacket : public TGamePacket<CCommandPacket, SCommandFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SQuestOptionFields {
    std::string option;
};
// Kind 8: a quest choice offered to the host.
class CQuestOptionPacket : public TGamePacket<CQuestOptionPacket, SQuestOptionFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SQuestFields {
    std::string quest;
};
// Kind 9: the current quest.
class CQuestPacket : public TGamePacket<CQuestPacket, SQuestFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SVariableFields {
    std::string name;
    float value = 0;
    int32_t serial = 0;
};
// Kind 10: a shared variable.
class CVariablePacket : public TGamePacket<CVariablePacket, SVariableFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

class CFileChunkPacket;
struct SFileInfoFields {
    int16_t chunkCount = 0;
    int32_t size = 0;
    std::string name;
    std::vector<CCountedPtr<CFileChunkPacket>> chunks; // local
};
// Kind 11: an announced file.
class CFileInfoPacket : public TGamePacket<CFileInfoPacket, SFileInfoFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SFileChunkFields {
    CCountedPtr<CFileInfoPacket> file;
    int16_t index = 0;
    std::array<uint8_t, 64> data{};
};
// Kind 12: 64 bytes of a file.
class CFileChunkPacket : public TGamePacket<CFileChunkPacket, SFileChunkFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SFileRequestFields {
    CCountedPtr<CFileInfoPacket> file;
    CCountedPtr<CNetPeer> peer; // local
};
// Kind 13: a client asks for a file.
class CFileRequestPacket : public TGamePacket<CFileRequestPacket, SFileRequestFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

struct SPartyOrderFields {
    CCountedPtr<CNetPeer> recipient; // local
    int32_t code = 0;
    uint32_t value = 0; // a float's bit pattern for codes 0 and 1
    std::string item;
};
// Kind 14: an order to a player's party.
class CPartyOrderPacket : public TGamePacket<CPartyOrderPacket, SPartyOrderFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

class CStreamPacket;
struct SExchangeOfferFields {
    std::vector<CCountedPtr<CStreamPacket>> items;
    int32_t money = 0;
    uint8_t accepted = 0;
    int32_t acceptedPartnerVersion = 0;
    int32_t offerVersion = 1;
    CCountedPtr<CPlayerInfoPacket> owner;
    CCountedPtr<CPlayerInfoPacket> partner;
    uint8_t paired = 0; // local
};
// Kind 15: one side's offer in an exchange of items.
class CExchangeOfferPacket : public TGamePacket<CExchangeOfferPacket, SExchangeOfferFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

// Kind 16: one item's bytes, at most 65535.
class CStreamPacket : public CGameLinkPacket {
public:
    static constexpr size_t kMaxData = 65535;
    void Reset() override;
    CSharedObject* Clone() const override;
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;

    CMessageStream data;
};

struct SExchangeFields {
    CCountedPtr<CPlayerInfoPacket> firstPlayer;  // local
    CCountedPtr<CPlayerInfoPacket> secondPlayer; // local
    CCountedPtr<CExchangeOfferPacket> firstOffer;
    CCountedPtr<CExchangeOfferPacket> secondOffer;
    uint8_t done = 0;
    int32_t firstOfferVersion = 0;
    int32_t secondOfferVersion = 0;
};
// Kind 17: a matched exchange between two players.
class CExchangePacket : public TGamePacket<CExchangePacket, SExchangeFields> {
public:
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;
};

// The game's server information record.
class CServerInfo : public CNetServerInfo {
public:
    void Reset() override;
    CSharedObject* Clone() const override;
    void Write(CByteCursor& cursor) const override;
    void Read(CByteCursor& cursor) override;

    std::string serverName = "?";
    int32_t mapGroup = 4;
    std::string questTitle = "?";
    uint8_t playerCount = 0;
    uint8_t playerLimit = 0;
    uint8_t passwordFlag = 0;
};

// Registers the seventeen game packet kinds, each unreliable, on the link.
void RegisterGamePacketKinds(CNetLink& link);
