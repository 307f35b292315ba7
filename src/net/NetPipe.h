#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/Stream.h"
#include "net/FileStream.h"
#include "net/SharedObject.h"

class CLocalNetHost;
class CLzCodec;

// A connection that carries whole game messages. Messages are never split or
// joined. A pipe can record what it receives into a traffic recording (.apl):
// a headerless run of size-prefixed compressed messages. When the disk refuses
// a record, the recording is cut back to its last whole record and stopped.
class CNetPipe : public CSharedObject {
public:
    // Largest plain message the mirror expands.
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
    [[nodiscard]] virtual bool Send(CMessageStream& message);
    // Moves the next message into the caller's stream.
    virtual bool Receive(CMessageStream& message);
    // Moves input from the transport into the pipe.
    virtual void Pump() {}
    virtual void Close() = 0;
    virtual int ReturnZero() { return 0; }

    // Creates the recording file; the next received message is not written.
    // Records replay through a fresh expander, so the pipe expands what it
    // receives while recording, starting from the receiver's expander state:
    // a pipe that has delivered nothing yet starts from a fresh one; once
    // messages have passed, the receiving half hands in its expander.
    void StartRecording(std::string_view fileName);
    void StartRecording(std::string_view fileName, const CLzCodec& receiverExpander);
    void StopRecording();
    bool IsRecording() const { return m_recording; }
    bool IsSkippingNext() const { return m_skipNext; }
    const CFileStream& GetRecordingFile() const { return m_recordFile; }

protected:
    // The recording step of every successful receive.
    void RecordReceived(CMessageStream& message);
    // Closes the recording and forgets that messages have passed.
    void ResetRecording();
    void CopyRecordingFlags(const CNetPipe& other);

private:
    void OpenRecording(std::string_view fileName, const CLzCodec* receiverExpander);
    // Appends one record as a single write; a failed write ends the recording.
    void WriteRecord(std::span<const uint8_t> block);

    // Both codecs exist only while a recording file is open and the mirror is in
    // step with the sender: the mirror expands each received message, the
    // recorder compresses it again with a window that starts with the recording.
    std::unique_ptr<CLzCodec> m_mirror;
    std::unique_ptr<CLzCodec> m_recorder;
    // A message has been delivered since construction or reset, so a fresh
    // expander no longer matches the sender.
    bool m_delivered = false;

    bool m_recording = false;
    bool m_skipNext = false;
    CFileStream m_recordFile;
    std::string m_recordName;
    // File length up to the end of the last whole record.
    size_t m_wholeEnd = 0;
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
    [[nodiscard]] bool Send(CMessageStream& message) override;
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

    [[nodiscard]] bool Open(std::string_view fileName);
    void Reset() override;
    CPlaybackPipe* Clone() const override;
    bool IsOpen() override { return false; }
    bool IsConnected() override { return HasMessage(); }
    bool HasMessage() override;
    [[nodiscard]] bool Send(CMessageStream& /*message*/) override { return true; }
    bool Receive(CMessageStream& message) override;
    void Close() override { m_playbackFile.Close(); }

    const CFileStream& GetPlaybackFile() const { return m_playbackFile; }

private:
    CFileStream m_playbackFile;
    std::string m_playbackName;
};

// A playback pipe with count 0 over the named recording.
[[nodiscard]] CPlaybackPipe* CreatePlaybackPipe(std::string_view fileName);
