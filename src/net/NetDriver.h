#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/NetPeer.h"
#include "net/NetPipe.h"

// A pipe that frames messages on a byte stream: a u32 body length (1 to 32764),
// then the body. A length outside that range can only come from a faulty peer and
// closes the driver.
class CNetDriver : public CNetPipe {
public:
    static constexpr size_t kMaxFrameBody = 32764;

    bool HasMessage() override;
    int MessageCount() override;
    // False, and nothing sent, for a message above 32764 bytes; a failed raw send closes.
    [[nodiscard]] bool Send(CMessageStream& message) override;
    // Takes the first whole frame; drivers record no traffic.
    bool Receive(CMessageStream& message) override;

    // Appends transport bytes at the end of the input.
    void AppendInput(std::span<const uint8_t> bytes);
    // Moves the whole input into the given vector (emptied first).
    void TakeInput(std::vector<uint8_t>& bytes);
    size_t GetInputSize() const { return m_input.size(); }

    virtual bool RawSend(std::span<const uint8_t> bytes) = 0;

protected:
    void CopyInputFrom(const CNetDriver& other) { m_input = other.m_input; }
    void ClearInput() { m_input.clear(); }

private:
    // The length of the frame at the offset: 0 while its header is incomplete, -1
    // when the length is out of range (the driver is then closed).
    int64_t FrameLength(size_t offset);

    std::vector<uint8_t> m_input;
};

// A driver over the reliable byte streams of one link peer.
class CLinkNetDriver : public CNetDriver {
public:
    explicit CLinkNetDriver(CNetPeer* peer = nullptr);
    ~CLinkNetDriver() override;

    void Reset() override;
    CLinkNetDriver* Clone() const override;
    bool IsOpen() override { return m_peer && !m_peer->IsDead(); }
    bool IsConnected() override { return true; }
    void Pump() override;
    // Gives the unread input back to the peer, so a later driver continues there.
    void Close() override;
    bool RawSend(std::span<const uint8_t> bytes) override;

    CNetPeer* GetPeer() const { return m_peer.Get(); }

private:
    CCountedPtr<CNetPeer> m_peer;
};
