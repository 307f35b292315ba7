/*
 * Maps link packet classes to the kind byte they travel as and back to a factory, and resets or
 * copies the per-peer sending state.
 */
#include "net/LinkPacket.h"

void CLinkKindRegistry::RegisterKind(int kind, LinkPacketFactory factory) {
    if (kind < 0 || kind > 255 || !factory) return;
    CCountedPtr<CGameLinkPacket> sample(factory());
    if (!sample) return;
    // typeid on a reference to a polymorphic object gives the class actually made, not the base.
    const CGameLinkPacket& made = *sample.Get();
    m_kinds[std::type_index(typeid(made))] = kind;
    m_factories[static_cast<size_t>(kind)] = factory;
}

int CLinkKindRegistry::KindOf(const CGameLinkPacket& object) const {
    auto found = m_kinds.find(std::type_index(typeid(object)));
    return found == m_kinds.end() ? kUnregistered : found->second;
}

CGameLinkPacket* CLinkKindRegistry::Make(uint8_t kind) const {
    // A byte index cannot leave the 256 entries.
    return m_factories[kind] ? m_factories[kind]() : nullptr;
}

void CLinkObjectSlot::Reset() {
    m_object.Release();
    m_sentVersion = 0;
    m_number = 0;
    m_kind = 0;
    m_flags = 0;
}

CSharedObject* CLinkObjectSlot::Clone() const {
    auto* copy = new CLinkObjectSlot;
    copy->m_sentVersion = m_sentVersion;
    copy->m_number = m_number;
    copy->m_kind = m_kind;
    copy->m_flags = m_flags;
    // The copy shares the packet and adds a count to it.
    copy->m_object = m_object;
    return copy;
}
