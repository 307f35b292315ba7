#pragma once

#include <cstdint>
#include <span>

#include "core/BaseObject.h"

class CPlayer;

// Base of the two protocol halves of a player. The player reports every change of
// its connection and of its replicated sets here; the halves decide what to send.
class CPlayerConnection : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}

    CPlayer* GetPlayer() const { return m_owner; }
    // Set by CPlayer::SetHalf; the owner holds a reference on the half, not the reverse.
    void SetOwner(CPlayer* owner) { m_owner = owner; }

    // The player has just emptied its object maps.
    virtual void OnObjectsForgotten() {}
    // A unit entered or left the player's units.
    virtual void OnUnitMapChanged(CBaseObject* /*unit*/) {}
    // A pipe (or none) has just been attached.
    virtual void OnPipeAttached() {}
    // The pipe is about to be detached.
    virtual void OnPipeDetached() {}
    virtual void OnItemsAdded(std::span<CBaseObject* const> /*items*/, int /*flag*/) {}
    virtual void OnItemsCleared() {}
    virtual void OnItemRemoved(CBaseObject* /*item*/) {}
    // The server finds the party's leader unit missing or dead.
    virtual void OnLeaderLost() {}
    // Every tick before the world step.
    virtual void PreStep() {}
    // A party item was added to the watched items.
    virtual void OnItemWatched(CBaseObject* /*item*/) {}
    // Reads the player's pipe; false ends the connection.
    virtual bool Receive() { return false; }

    // The traffic display flag the console's "net client" and "net server" set (0 off).
    int32_t GetTrafficDisplay() const { return m_trafficDisplay; }
    void SetTrafficDisplay(int32_t flag) { m_trafficDisplay = flag; }

private:
    CPlayer* m_owner = nullptr;
    int32_t m_trafficDisplay = 0;
};
