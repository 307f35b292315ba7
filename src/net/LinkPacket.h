#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <typeindex>
#include <unordered_map>

#include "core/ByteStream.h"
#include "net/SharedObject.h"

static_assert(std::endian::native == std::endian::little, "link datagrams are little-endian");

// Little-endian values through a byte cursor; a short read gives 0 and fails the cursor.
template <class T> void PutCursorValue(CByteCursor& cursor, T value) {
    cursor.Write(&value, sizeof value);
}
template <class T> T GetCursorValue(CByteCursor& cursor) {
    T value{};
    cursor.Read(&value, sizeof value);
    return value;
}

// A small shared object that a link replicates to its peers. The owner raises the
// version on every change the peers should see; version 0 is never sent.
class CGameLinkPacket : public CSharedObject {
public:
    // Both use the cursor of the datagram, bits included; a body that runs past the
    // datagram leaves the cursor failed.
    virtual void Write(CByteCursor& cursor) const = 0;
    virtual void Read(CByteCursor& cursor) = 0;

    uint32_t GetVersion() const { return m_version; }
    void SetVersion(uint32_t version) { m_version = version; }
    void RaiseVersion() { ++m_version; }

private:
    uint32_t m_version = 1;
};

using LinkPacketFactory = CGameLinkPacket* (*)();

// Which kind byte each link-object class travels as, and the factory of each kind.
class CLinkKindRegistry {
public:
    static constexpr int kUnregistered = -1;

    // Calls the factory once to learn the class it makes.
    void RegisterKind(int kind, LinkPacketFactory factory);
    // The kind of the object's class, or kUnregistered.
    int KindOf(const CGameLinkPacket& object) const;
    // A new object of the kind (count 0), or null when the kind has no factory.
    CGameLinkPacket* Make(uint8_t kind) const;
    bool HasFactory(uint8_t kind) const { return m_factories[kind] != nullptr; }

private:
    std::unordered_map<std::type_index, int> m_kinds;
    std::array<LinkPacketFactory, 256> m_factories{};
};

// The sending side's state of one object towards one peer.
class CLinkObjectSlot : public CSharedObject {
public:
    static constexpr uint8_t kFlagReliable = 0x01;

    void Reset() override;
    CSharedObject* Clone() const override;

    bool IsReliable() const { return (m_flags & kFlagReliable) != 0; }
    int GetPriority() const { return m_flags >> 1; }
    // Present and not dead.
    bool HasLiveObject() const { return m_object && !m_object->IsDead(); }

    uint32_t m_sentVersion = 0; // 0: the object is to be sent
    uint16_t m_number = 0;      // 0 until first sent
    uint8_t m_kind = 0;
    uint8_t m_flags = 0; // bit 0 reliable, bits 1-7 the priority
    CCountedPtr<CGameLinkPacket> m_object;
};
