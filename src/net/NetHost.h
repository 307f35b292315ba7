#pragma once

#include <list>

#include "net/NetPipe.h"
#include "net/SharedObject.h"

class CNetLink;
class CNetPeer;

// The caller's list of new connections: counted pipe pointers, oldest first.
using CNetPipeList = std::list<CCountedPtr<CNetPipe>>;

// A source of new pipe connections for a world.
class CNetHost : public CSharedObject {
public:
    // Drops every connection the host holds; count and flags stay.
    void Reset() override = 0;
    CNetHost* Clone() const override = 0;
    // 0 for in-process hosts, 1 for the host of network connections.
    virtual int IsNetworkHost() const = 0;
    virtual void Pump() {}
    // Appends each new connection (one reference each) to the list and forgets it as new.
    virtual void TakeNewConnections(CNetPipeList& connections) = 0;
};

// Makes in-process queue pipe pairs; the server end waits here until taken.
class CLocalNetHost : public CNetHost {
public:
    ~CLocalNetHost() override;

    // Builds a pipe pair whose server end becomes the host's pending connection
    // (replacing an earlier one) and returns the client end, held only by its server
    // end. The two ends hold each other until either is closed.
    [[nodiscard]] static CQueuePipe* CreatePipePair(CLocalNetHost* serverHost);

    void Reset() override;
    CLocalNetHost* Clone() const override;
    int IsNetworkHost() const override { return 0; }
    void TakeNewConnections(CNetPipeList& connections) override;

    CNetPipe* GetPendingConnection() const { return m_pending; }

private:
    CNetPipe* m_pending = nullptr; // counted
};

// Wraps network peers in pipe drivers. The drivers it makes are kept in two
// lists: all of them, and those the world has not taken yet.
class CLinkNetHost : public CNetHost {
public:
    ~CLinkNetHost() override;

    void Reset() override;
    CLinkNetHost* Clone() const override;
    int IsNetworkHost() const override { return 1; }
    void TakeNewConnections(CNetPipeList& connections) override;

    // Server side, once per tick: a driver for every peer of the link that has sent
    // bytes and whose player is ready, then a pump of every driver; closed ones go.
    void AcceptPeers(CNetLink* link);
    // Client side: drops every driver, makes the one over the server's peer and throws
    // away the messages that came before it. The host holds the driver.
    [[nodiscard]] CNetPipe* ConnectToPeer(CNetPeer* peer);
    // Enters a driver made for a new peer into both lists.
    void AddDriver(CNetPipe* driver);
    const CNetPipeList& GetDrivers() const { return m_drivers; }
    const CNetPipeList& GetNewConnections() const { return m_newConnections; }

private:
    bool HoldsPeer(const CNetPeer* peer) const;

    CNetPipeList m_drivers;
    CNetPipeList m_newConnections;
};

// The client world's host for traffic playback: it never yields connections.
class CPlaybackNetHost : public CNetHost {
public:
    void Reset() override {}
    CPlaybackNetHost* Clone() const override { return new CPlaybackNetHost; }
    int IsNetworkHost() const override { return 0; }
    // Releases and removes every entry of the caller's list.
    void TakeNewConnections(CNetPipeList& connections) override { connections.clear(); }
};
