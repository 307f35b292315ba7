#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/LzCodec.h"
#include "core/Math.h"
#include "core/ObjectSet.h"
#include "core/Stream.h"
#include "net/HeroPlacement.h"
#include "net/PlayerConnection.h"
#include "script/ScriptValues.h"

class CMoveCommand;
class CParty;
class CPlayerServer;
class CWorldServer;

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
    // Takes the heroes out of the world in state 1, says goodbye (sub-packet 1)
    // unless already disconnecting, and flushes what is left.
    void OnPipeDetached() override;
    void OnObjectsForgotten() override;
    void OnItemsAdded(std::span<CBaseObject* const> items, int flag) override;
    void OnItemsCleared() override;
    void OnItemRemoved(CBaseObject* item) override;
    void OnItemWatched(CBaseObject* item) override;
    void OnLeaderLost() override;
    // Releases the members of the assigned group.
    void PreStep() override;
    // Expands and parses every waiting message; false when the player must be
    // dropped (no pipe, a message that does not expand, a parse failure).
    bool Receive() override;
    // Runs the handlers over the shared incoming message; before login only
    // sub-packets 0 and 8 are taken, the rest of the message is ignored.
    [[nodiscard]] bool ParseMessage();
    // Compresses and sends the outgoing message; without a pipe it waits (false).
    bool Flush();
    void SetHandler(uint8_t id, CServerPacketHandler handler) { m_handlers[id] = handler; }
    const std::string& GetParseError() const { return m_parseError; }
    // The expanded message being parsed, shared by every server half.
    static CMessageStream& GetIncoming();

    // The perceived group of this tick: the assigned group, the player's units and
    // their object lists (or the assigned group alone once after a group value is set).
    void UpdatePerceivedGroup();
    bool IsObjectKnown(const CBaseObject* object) const { return m_visibleSet.Contains(object) != 0; }
    void CopyOutgoingTo(CStream& stream);
    void SetWaitingForReady() { m_state = kResendSent; }
    void SetInWorld(bool inWorld) { m_inWorld = inWorld; }
    bool IsInWorld() const { return m_inWorld; }
    // This player's idle units make no remark (notice 41) while it is set.
    void SetRemarksOff(bool off) { m_remarksOff = off; }
    bool AreRemarksOff() const { return m_remarksOff; }
    // Takes the heroes out of the world when they are in it.
    void LeaveWorld();
    // Places the heroes in the world when they are not.
    void EnterWorld();

    // Writers: each appends one sub-packet (or one per object) to the outgoing
    // message; those of pending values clear their pending bit.
    void SendFullResend(CMemoryStream& block);
    void SendWeather(uint8_t kind, uint16_t intensity);
    void SendTimeOfDay(float hour, float dayLength);
    void SendWind(const CVector& direction, float force);
    void SendScreenMode();
    void SendValueFades();
    void SendCameraPosition(const CVector& position, float heading, uint32_t mode);
    void SendCameraFlight(const CVector& from, const CVector& to, uint8_t mode);
    void SendUnitNotice(const CBaseObject* object, uint32_t code);
    void SendUnitEvent(const CBaseObject* unit);
    // Sub-packet 14: a unit's movement; the command travels as a fresh coded block
    // unless the kind is 3 (no path).
    void SendUnitMovement(const CBaseObject* unit, const CMoveCommand& command, float targetX, float targetY,
                          uint32_t kind, uint32_t flag, float value);
    void SendObjectHighlight(uint8_t kind, const CBaseObject* object);
    void SendExperience(float amount);
    void SendUnitExperience(int32_t unit, float amount);
    void SendWeaponRemoved(int32_t unit, uint32_t index);
    void SendMusicTheme(std::string_view theme);
    void SetVariable(std::string_view name, float value);
    void RaiseVariable(std::string_view name, float value);
    void RemoveVariable(std::string_view name);
    // Sub-packet 128 (network form); restarts the party resend countdown.
    void SendParty();
    // Sub-packet 131 (plain form).
    void SendPartyPlain();
    void SendWatchedItems();
    // Sends the party to another zone (sub-packet 8) and ends the connection; only in state 1.
    void SendExitToZone(std::string_view zoneName, uint32_t entrance);
    // The entrance by which the party had come into the zone it last set out from, so
    // that a travel that does not happen can put it back.
    uint32_t GetDepartureEntrance() const { return m_departureEntrance; }
    // Sub-packet 96: pause flag, group value, perceived group, alarm level, loot holders.
    void SendSideStatus();
    // The same writers under the names the scripts and the camera use.
    void SendMusic(std::string_view theme) { SendMusicTheme(theme); }
    void SendEvent(int32_t /*ignored*/, uint32_t value) { WriteScriptValue(value); }
    void SendStringEvent(int32_t /*ignored*/, std::string_view text) { WriteInterfaceCommand(text); }
    void LeaveToZone(std::string_view zoneName, uint32_t entrance) { SendExitToZone(zoneName, entrance); }
    void DeleteVariable(std::string_view name) { RemoveVariable(name); }
    // Sub-packet 18: a script value for the client world.
    void WriteScriptValue(uint32_t value);
    // Sub-packet 19: an interface command text.
    void WriteInterfaceCommand(std::string_view text);

    // Object and effect writers of the update (sub-packets 64..66, 80..82).
    void WriteCreatedObjects(std::span<CBaseObject* const> objects);
    void WriteChangedObjects(std::span<CBaseObject* const> objects);
    void WriteRemovedObjects(std::span<CBaseObject* const> objects);
    void ForgetObject(CBaseObject* object);
    void WriteCreatedEffects(std::span<CBaseObject* const> effects);
    void WriteChangedEffects(std::span<CBaseObject* const> effects);
    void WriteRemovedEffects(std::span<CBaseObject* const> effects);
    // The last sent sets (sorted, one reference each) the update compares against.
    CObjectSet& GetPreviousObjects() { return m_previousObjects; }
    CObjectSet& GetPreviousEffects() { return m_previousEffects; }

    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    // A view point of this height keeps the camera where it is when the heroes enter.
    static constexpr float kKeepCameraHeight = -1313.0f;
    const CVector& GetViewPoint() const { return m_viewPoint; }
    void SetViewPoint(const CVector& point) { m_viewPoint = point; }
    CMessageStream& GetOutgoing() { return m_outgoing; }
    // The alarm level: 0 safe, 1 a unit is low, 2 the side is threatened.
    int32_t GetDangerState() const { return m_dangerState; }
    void SetDangerState(int32_t state) { m_dangerState = state; }
    int32_t GetGroupValue() const { return m_groupValue; }
    void SetGroupValue(int32_t value) { m_groupValue = value; }
    int32_t GetPartyResendCountdown() const { return m_partyResendCountdown; }
    void SetPartyResendCountdown(int32_t ticks) { m_partyResendCountdown = ticks; }
    std::vector<CHeroPlacement>& GetHeroPlacements() { return m_heroPlacements; }
    // The assigned group (objects scripts give the player) and the perceived group.
    CObjectGroup& GetBaseViewSet() { return m_baseViewSet; }
    CObjectGroup& GetVisibleSet() { return m_visibleSet; }
    CObjectGroup& GetAssignedGroup() { return m_baseViewSet; }
    CObjectGroup& GetPerceivedGroup() { return m_visibleSet; }
    // Whether the player takes part in the shared "Heroes" group.
    bool SharesHeroGroup() const { return m_sharesHeroGroup; }
    void SetSharesHeroGroup(bool shares) { m_sharesHeroGroup = shares; }
    const std::array<CServerPacketHandler, kHandlerCount>& GetHandlers() const { return m_handlers; }
    CWorldServer* GetWorldServer() const;

private:
    void ResetProtocol();
    void BuildHandlerTable();
    void SendPartyRecord(uint8_t id, bool withVariables);
    static int32_t NewResendCountdown();

    int32_t m_state = kNotLoggedIn;
    int32_t m_groupValue = -1;
    std::array<CServerPacketHandler, kHandlerCount> m_handlers{};
    CVector m_viewPoint;
    int32_t m_reserved = -1;
    CMessageStream m_outgoing;
    bool m_inWorld = false;
    bool m_remarksOff = false;
    std::vector<CHeroPlacement> m_heroPlacements;
    uint32_t m_departureEntrance = 0;
    std::unique_ptr<CLzCodec> m_compressor;
    std::unique_ptr<CLzCodec> m_expander;
    CObjectSet m_previousObjects;
    CObjectSet m_previousEffects;
    CObjectGroup m_baseViewSet;
    CObjectGroup m_visibleSet;
    int32_t m_dangerState = 0;
    int32_t m_partyResendCountdown = 900;
    bool m_sharesHeroGroup = true;
    std::string m_parseError;
};
