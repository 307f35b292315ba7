#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/LzCodec.h"
#include "core/Math.h"
#include "core/Stream.h"
#include "net/PlayerConnection.h"

class CPlayerClient;
class CMapObject;
class CUnit;
class CWorldClient;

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
    // Expands the next waiting message into the incoming message and parses it;
    // false when the connection must end (no pipe, a message that does not
    // expand, a parse failure).
    bool Receive() override;
    // Runs the handlers over the incoming message; a failure's text is kept in
    // GetParseError and told on standard error.
    [[nodiscard]] bool ParseMessage();
    // Runs the handlers over a message made in this process (the server world's
    // static objects), as if the server had sent it.
    [[nodiscard]] bool ParseLocalMessage(CMessageStream& message);
    // The message the handlers read from.
    CMessageStream& Input() { return *m_input; }
    // Each client tick after Receive: the login, or the view position and the
    // commands queued since the last tick. The flush result.
    int Segment() override;
    void OnUnitMapChanged(CBaseObject* unit) override;
    // The client world the player belongs to, or null.
    CWorldClient* GetWorldClient() const;
    // Sub-packet 2 while recording: the recording starts at a full resend.
    void StartRecording(std::string_view fileName);
    void StopRecording();
    // Compresses and sends the outgoing message. Without a pipe the message waits
    // (true); a closed pipe drops it (false).
    bool Flush();
    // State 0 with an open pipe: the party when it is to be uploaded, then the
    // login record, state 1 and a flush. 1.
    int LoginStep();
    void SetHandler(uint8_t id, CClientPacketHandler handler) { m_handlers[id] = handler; }
    const std::string& GetParseError() const { return m_parseError; }

    // Player commands: each appends its sub-packet to the outgoing message, which
    // leaves with the next flush. Units are sent by key, a missing one as -1.
    using CUnitArray = std::span<CMapObject* const>;
    void SendMoveOrder(CUnitArray units, const CVector& point, uint8_t flag);
    void SendAltMoveOrder(CUnitArray units, const CVector& point, uint8_t flag);
    void SendTargetOrder(CUnitArray units, const CMapObject* target, uint32_t value, uint8_t flag);
    void SendUnitActionOnTarget(const CMapObject* unit, const CMapObject* target, uint32_t value,
                                uint32_t parameter, uint8_t flag);
    void SendUnitsActionOnTarget(CUnitArray units, const CMapObject* target, uint32_t value,
                                 uint32_t parameter, uint8_t flag);
    void SendDeadTargetAction(CUnitArray units, const CMapObject* target, uint8_t flag);
    void SendCastSpellOnObject(uint32_t spell, const CMapObject* unit, const CMapObject* target,
                               uint8_t flag);
    void SendCastSpellAtPoint(uint32_t spell, const CMapObject* unit, const CVector& point, uint8_t flag);
    // Bit 31 marks a quick slot; an item that casts its spell loses one of its count at once.
    void SendUseItemOnObject(uint32_t quickSlot, CUnit* unit, const CMapObject* target, uint8_t flag);
    void SendUseItemAtPoint(uint32_t quickSlot, CUnit* unit, const CVector& point, uint8_t flag);
    void SendWeaponChoice(CUnit* unit, uint8_t weapon);
    void SendGait(CUnit* unit, uint8_t gait);
    void SendAIMode(CUnit* unit, uint8_t mode);
    void SendFollow(const CMapObject* unit, const CMapObject* leader);
    void SendPause(bool paused);
    void SendPartyUpload();
    void SendUseExit(uint32_t exitIndex);
    void SendGoToZone(std::string_view zoneName, uint32_t entrance);
    void SendWithdrawParty(uint32_t screenMode);
    void SendRedeploy();
    void SendReady();
    void SendObjectValue(const CMapObject* object, uint32_t value);
    void SendBriefingDone(std::string_view text);

    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    bool IsLoggedIn() const { return m_state == kLoggedIn; }
    bool IsPlayback() const { return m_playback; }
    void SetPlayback(bool playback) { m_playback = playback; }
    bool GetUploadParty() const { return m_uploadParty; }
    void SetUploadParty(bool upload) { m_uploadParty = upload; }
    const std::vector<int32_t>& GetKnownUnits() const { return m_knownUnits; }
    std::vector<int32_t>& KnownUnits() { return m_knownUnits; }
    std::vector<int32_t>& LootHolders() { return m_lootHolders; }
    const std::vector<int32_t>& GetLootHolders() const { return m_lootHolders; }
    CMessageStream& GetOutgoing() { return m_outgoing; }
    CMessageStream& GetIncoming() { return m_incoming; }
    const std::array<CClientPacketHandler, kHandlerCount>& GetHandlers() const { return m_handlers; }

private:
    void ResetProtocol();
    void BuildHandlerTable();
    static int HandleLoginAccepted(CPlayerClient& half);
    friend struct CClientHandlers;
    // Party save, party upload and sub-packet 5 when the party is withdrawn.
    void RedeployIfWithdrawn();
    void SendUseItem(uint32_t quickSlot, CUnit* unit);

    int32_t m_state = kNotLoggedIn;
    std::array<CClientPacketHandler, kHandlerCount> m_handlers{};
    CMessageStream m_incoming;
    CMessageStream* m_input = &m_incoming;
    CMessageStream m_outgoing;
    bool m_playback = false;
    bool m_uploadParty = false;
    std::unique_ptr<CLzCodec> m_compressor;
    std::unique_ptr<CLzCodec> m_expander;
    std::vector<int32_t> m_knownUnits;
    std::vector<int32_t> m_lootHolders;
    std::string m_parseError;
};
