#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/LzCodec.h"
#include "core/Math.h"
#include "core/Stream.h"
#include "net/PlayerConnection.h"
#include "script/ScriptValues.h"

class CPlayerServer;

// Handles one client sub-packet: reads its payload from the incoming message and
// answers nonzero for success.
using CServerPacketHandler = int (*)(CPlayerServer& half);

// The server world's protocol half of one connected player.
class CPlayerServer : public CPlayerConnection {
public:
    static constexpr int kClassId = 59;
    static constexpr int32_t kCreationKey = 73;
    static constexpr size_t kHandlerCount = 256;

    enum EState : int32_t {
        kNotLoggedIn = 0,
        kInWorld = 1,
        kPartyWithdrawn = 2,
        kDisconnecting = 3,
        kResendSent = 4
    };

    CPlayerServer();
    ~CPlayerServer() override;

    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CPlayerServer"; }
    int GetClassId() const override { return kClassId; }
    void OnPipeAttached() override { ResetProtocol(); }
    // Expands and parses every waiting message; false when the player must be
    // dropped (no pipe, a message that does not expand, a parse failure).
    bool Receive() override;
    // Runs the handlers over the shared incoming message; before login only
    // sub-packets 0 and 8 are taken, the rest of the message is ignored.
    bool ParseMessage();
    // Compresses and sends the outgoing message; without a pipe it waits (false).
    bool Flush();
    void SetHandler(uint8_t id, CServerPacketHandler handler) { m_handlers[id] = handler; }
    const std::string& GetParseError() const { return m_parseError; }
    // The expanded message being parsed, shared by every server half.
    static CMessageStream& GetIncoming();

    // Sub-packet 18: a script value for the client world.
    void WriteScriptValue(uint32_t value);
    // Sub-packet 19: an interface command text.
    void WriteInterfaceCommand(std::string_view text);

    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    const CVector& GetViewPoint() const { return m_viewPoint; }
    void SetViewPoint(const CVector& point) { m_viewPoint = point; }
    CMessageStream& GetOutgoing() { return m_outgoing; }
    // 0 safe, 2 in danger.
    int32_t GetDangerState() const { return m_dangerState; }
    void SetDangerState(int32_t state) { m_dangerState = state; }
    // The player's units and what they perceive, and the visible set each update
    // recomputes from it.
    CObjectGroup& GetBaseViewSet() { return m_baseViewSet; }
    CObjectGroup& GetVisibleSet() { return m_visibleSet; }
    const std::array<CServerPacketHandler, kHandlerCount>& GetHandlers() const { return m_handlers; }

private:
    void ResetProtocol();
    void BuildHandlerTable();

    int32_t m_state = kNotLoggedIn;
    int32_t m_groupValue = -1;
    std::array<CServerPacketHandler, kHandlerCount> m_handlers{};
    CVector m_viewPoint;
    int32_t m_reserved = -1;
    CMessageStream m_outgoing;
    bool m_inWorld = false;
    std::vector<int32_t> m_heroPlacements;
    std::unique_ptr<CLzCodec> m_compressor;
    std::unique_ptr<CLzCodec> m_expander;
    int32_t m_alarmLevel = 0;
    int32_t m_dangerState = 0;
    CObjectGroup m_baseViewSet;
    CObjectGroup m_visibleSet;
    std::string m_parseError;
};
