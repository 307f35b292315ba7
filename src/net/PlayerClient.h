#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/LzCodec.h"
#include "core/Stream.h"
#include "net/PlayerConnection.h"

class CPlayerClient;

// Handles one server sub-packet: reads its payload from the incoming message and
// answers nonzero for success.
using CClientPacketHandler = int (*)(CPlayerClient& half);

// The client world's protocol half: talks to the server through the player's pipe.
class CPlayerClient : public CPlayerConnection {
public:
    static constexpr int kClassId = 60;
    static constexpr int32_t kCreationKey = 73;
    static constexpr size_t kHandlerCount = 256;

    enum EState : int32_t { kNotLoggedIn = 0, kWaiting = 1, kLoggedIn = 2, kPartyWithdrawn = 3 };

    CPlayerClient();
    ~CPlayerClient() override;

    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CPlayerClient"; }
    int GetClassId() const override { return kClassId; }
    void OnPipeAttached() override { ResetProtocol(); }
    bool Receive() override;

    int32_t GetState() const { return m_state; }
    bool IsLoggedIn() const { return m_state == kLoggedIn; }
    bool IsPlayback() const { return m_playback; }
    void SetPlayback(bool playback) { m_playback = playback; }
    bool GetUploadParty() const { return m_uploadParty; }
    void SetUploadParty(bool upload) { m_uploadParty = upload; }
    const std::vector<int32_t>& GetKnownUnits() const { return m_knownUnits; }
    const std::vector<int32_t>& GetLootHolders() const { return m_lootHolders; }
    CMessageStream& GetOutgoing() { return m_outgoing; }
    CMessageStream& GetIncoming() { return m_incoming; }
    const std::array<CClientPacketHandler, kHandlerCount>& GetHandlers() const { return m_handlers; }

private:
    void ResetProtocol();
    void BuildHandlerTable();

    int32_t m_state = kNotLoggedIn;
    std::array<CClientPacketHandler, kHandlerCount> m_handlers{};
    CMessageStream m_incoming;
    CMessageStream m_outgoing;
    bool m_playback = false;
    bool m_uploadParty = false;
    std::unique_ptr<CLzCodec> m_compressor;
    std::unique_ptr<CLzCodec> m_expander;
    std::vector<int32_t> m_knownUnits;
    std::vector<int32_t> m_lootHolders;
};
