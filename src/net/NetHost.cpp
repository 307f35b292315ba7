/*
 * Keeps new pipe connections until a world takes them. The local host holds one pending server end
 * with a hand-counted reference, so each change to it goes through AssignRef; the link host keeps
 * counted pointers in two lists, and taking connections empties only the list of new ones.
 */
#include "net/NetHost.h"

CLocalNetHost::~CLocalNetHost() {
    AssignRef<CNetPipe>(m_pending, nullptr);
}

CQueuePipe* CLocalNetHost::CreatePipePair(CLocalNetHost* serverHost) {
    auto* serverEnd = new CQueuePipe;
    if (serverHost) {
        AssignRef<CNetPipe>(serverHost->m_pending, serverEnd);
    } else {
        // Without a host nobody would hold the server end; keep it alive through its pair.
        serverEnd->AddRef();
    }
    auto* clientEnd = new CQueuePipe;
    AssignRef(serverEnd->m_otherEnd, clientEnd);
    AssignRef(clientEnd->m_otherEnd, serverEnd);
    if (!serverHost) serverEnd->Release();
    return clientEnd;
}

void CLocalNetHost::Reset() {
    AssignRef<CNetPipe>(m_pending, nullptr);
}

CLocalNetHost* CLocalNetHost::Clone() const {
    auto* clone = new CLocalNetHost;
    AssignRef(clone->m_pending, m_pending);
    return clone;
}

void CLocalNetHost::TakeNewConnections(CNetPipeList& connections) {
    if (!m_pending) return;
    // The caller's list takes its own reference before the host gives up its one; the other way
    // round the pipe could be destroyed in between.
    connections.emplace_back(m_pending);
    AssignRef<CNetPipe>(m_pending, nullptr);
}

CLinkNetHost::~CLinkNetHost() = default;

void CLinkNetHost::Reset() {
    m_drivers.clear();
    m_newConnections.clear();
}

CLinkNetHost* CLinkNetHost::Clone() const {
    auto* clone = new CLinkNetHost;
    clone->m_drivers = m_drivers;
    clone->m_newConnections = m_newConnections;
    return clone;
}

void CLinkNetHost::TakeNewConnections(CNetPipeList& connections) {
    // A pipe that died while it waited here is dropped and not handed over.
    for (CCountedPtr<CNetPipe>& pipe : m_newConnections)
        if (pipe && !pipe->IsDead()) connections.push_back(pipe);
    m_newConnections.clear();
}

void CLinkNetHost::AddDriver(CNetPipe* driver) {
    m_drivers.emplace_back(driver);
    m_newConnections.emplace_back(driver);
}
