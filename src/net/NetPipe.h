#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string_view>

#include "core/Stream.h"
#include "net/FileStream.h"
#include "net/SharedObject.h"

class CLocalNetHost;
class CLzCodec;

// A connection that carries whole game messages. Messages are never split or
// joined. A pipe can record what it receives into a traffic recording (.apl):
// a headerless run of size-prefixed compressed messages.
class CNetPipe : public CSharedObject {
public:
    // Largest plain message the recorder expands.
    static constexpr size_t kMaxMessageSize = 16 * 1024 * 1024;

    CNetPipe();
    ~CNetPipe() override;

    CNetPipe* Clone() const override = 0;

    // The pipe can still send.
    virtual bool IsOpen() = 0;
    // Messages can still arrive or be read.
    virtual bool IsConnected() = 0;
    // A complete message waits.
    virtual bool HasMessage() = 0;
    virtual int MessageCount() { return HasMessage() ? 1 : 0; }
    // Hands a whole message to the other side; the caller's stream is not changed.
    virtual bool Send(CMessageStream& message);
    // Moves the next message into the caller's stream.
    virtual bool Receive(CMessageStream& message);
    // Moves input from the transport into the pipe.
    virtual void Pump() {}
    virtual void Close() = 0;
    virtual int ReturnZero() { return 0; }

    // Creates the recording file; the next received message is not written.
    void StartRecording(std::string_view fileName);
    void StopRecording();
    bool IsRecording() const { return m_recording; }
    bool IsSkippingNext() const { return m_skipNext; }
    const CFileStream& GetRecordingFile() const { return m_recordFile; }

protected:
    // The recording step of every successful receive.
    void RecordReceived(CMessageStream& message);
    // Closes the recording and forgets the codec history.
    void ResetRecording();
    void CopyRecordingFlags(const CNetPipe& other);

private:
    // A recording must replay through a freshly reset expander, yet it starts in
    // the middle of a connection whose codec windows run on. So the pipe expands
    // every message it delivers (mirroring the receiver's expander) and, while
    // recording, compresses it again with a codec that starts with the recording.
    std::unique_ptr<CLzCodec> m_mirror;
    std::unique_ptr<CLzCodec> m_recorder;
    bool m_mirrorInStep = true;

    bool m_recording = false;
    bool m_skipNext = false;
    CFileStream m_recordFile;
};

// One end of an in-process pipe pair: what one end sends is queued at the other.
class CQueuePipe : public CNetPipe {
public:
    CQueuePipe() = default;
    ~CQueuePipe() override;

    void Reset() override;
    CQueuePipe* Clone() const override;
    bool IsOpen() override;
    bool IsConnected() override;
    bool HasMessage() override { return !m_queue.empty(); }
    int MessageCount() override { return static_cast<int>(m_queue.size()); }
    bool Send(CMessageStream& message) override;
    bool Receive(CMessageStream& message) override;
    void Close() override;

    CQueuePipe* GetOtherEnd() const { return m_otherEnd; }

private:
    friend class CLocalNetHost;

    std::list<CMessageStream> m_queue;
    CQueuePipe* m_otherEnd = nullptr; // counted
};

// Replays a traffic recording and drops whatever is sent to it.
class CPlaybackPipe : public CNetPipe {
public:
    CPlaybackPipe() = default;

    bool Open(std::string_view fileName);
    void Reset() override;
    CPlaybackPipe* Clone() const override;
    bool IsOpen() override { return false; }
    bool IsConnected() override { return HasMessage(); }
    bool HasMessage() override;
    bool Send(CMessageStream& /*message*/) override { return true; }
    bool Receive(CMessageStream& message) override;
    void Close() override { m_playbackFile.Close(); }

    const CFileStream& GetPlaybackFile() const { return m_playbackFile; }

private:
    CFileStream m_playbackFile;
};

// A playback pipe with count 0 over the named recording.
CPlaybackPipe* CreatePlaybackPipe(std::string_view fileName);
