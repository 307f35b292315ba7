/*
 * Moves whole messages through pipes and can write the received ones to a recording that a
 * playback pipe reads back. A queue pipe puts a sent message into its partner's queue; receiving
 * takes it out and passes it to the recording step, which expands it, compresses it again and
 * appends it to the file. That step must see the delivered messages in order and without gaps,
 * because its mirror codec follows the sender's compression state. Playback reads size-prefixed
 * records from its file until the end or a cut record.
 */
#include "net/NetPipe.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/LzCodec.h"
#include "core/RefCounting.h"

// Constructor and destructor are defined here because the header only forward-declares CLzCodec,
// and the unique_ptr members need the complete type to delete it.
CNetPipe::CNetPipe() = default;

CNetPipe::~CNetPipe() = default;

bool CNetPipe::Send(CMessageStream& /*message*/) {
    return true;
}

bool CNetPipe::Receive(CMessageStream& message) {
    RecordReceived(message);
    return true;
}

void CNetPipe::StartRecording(std::string_view fileName) {
    OpenRecording(fileName, nullptr);
}

// The expander must stand right after the last delivered message: the mirror starts as a copy of
// it and expands the next one.
void CNetPipe::StartRecording(std::string_view fileName, const CLzCodec& receiverExpander) {
    OpenRecording(fileName, &receiverExpander);
}

// Both early returns leave m_recording set without codecs. IsRecording then reports true, but
// RecordReceived stops at the missing mirror and writes nothing.
void CNetPipe::OpenRecording(std::string_view fileName, const CLzCodec* receiverExpander) {
    StopRecording();
    m_recordName = fileName;
    m_recording = true;
    m_skipNext = true;
    m_wholeEnd = 0;
    if (!m_recordFile.Create(fileName)) {
        WarningPrint("CNetPipe::StartRecording. Can't create %s: %s\n", m_recordName.c_str(),
                     std::strerror(m_recordFile.GetLastError()));
        return;
    }
    if (!receiverExpander && m_delivered) {
        WarningPrint("CNetPipe::StartRecording. Nothing is recorded to %s: messages have already passed and "
                     "the receiver's expander state was not given\n",
                     m_recordName.c_str());
        return;
    }
    m_mirror =
        receiverExpander ? std::make_unique<CLzCodec>(*receiverExpander) : std::make_unique<CLzCodec>();
    m_recorder = std::make_unique<CLzCodec>();
}

void CNetPipe::StopRecording() {
    m_recordFile.Close();
    m_mirror.reset();
    m_recorder.reset();
    m_recording = false;
}

void CNetPipe::RecordReceived(CMessageStream& message) {
    m_delivered = true;
    if (!m_recording) return;
    // The first message after the start spends the skip flag, even when there is no mirror to
    // expand it.
    const bool skip = std::exchange(m_skipNext, false);
    if (!m_mirror) return;
    std::vector<uint8_t> plain;
    size_t consumed = 0;
    std::span<const uint8_t> block = message.Bytes();
    // A skipped message is expanded too, since later blocks may refer back to its bytes. The block
    // must also fill the message exactly: if 36 of 40 bytes are consumed, the message is refused.
    if (!m_mirror->Decompress(block, plain, kMaxMessageSize, &consumed) || consumed != block.size()) {
        // Nothing after this message can be expanded again, so nothing more is recorded.
        WarningPrint("CNetPipe::Receive. A message is no compressed block; nothing more is recorded to %s\n",
                     m_recordName.c_str());
        m_mirror.reset();
        m_recorder.reset();
        return;
    }
    if (skip) return;
    std::vector<uint8_t> recorded;
    // The recorder has never seen the skipped message, so no record depends on data that is absent
    // from the file.
    m_recorder->Compress(plain, recorded);
    WriteRecord(recorded);
}

void CNetPipe::WriteRecord(std::span<const uint8_t> block) {
    // One write per record, so a failure can leave behind only the head of this record.
    CMemoryStream record;
    record.WriteSize(static_cast<uint32_t>(block.size()));
    record.WriteBytes(block);
    m_recordFile.Write(record.Bytes().data(), record.GetSize());
    if (m_recordFile.IsOk()) {
        // Counts the size prefix as well. After records of 100 and 50 bytes m_wholeEnd is 150; if
        // the third write fails with the file at 170 bytes, the file is cut back to 150.
        m_wholeEnd += record.GetSize();
        return;
    }
    WarningPrint("CNetPipe::Receive. Can't write to %s: %s; the recording ends after its last whole record\n",
                 m_recordName.c_str(), std::strerror(m_recordFile.GetLastError()));
    // A reader would take the head of a cut record for a record of its own.
    if (m_recordFile.GetSize() > m_wholeEnd && !m_recordFile.Truncate(m_wholeEnd)) {
        WarningPrint("CNetPipe::Receive. Can't cut %s back to %zu bytes: %s\n", m_recordName.c_str(),
                     m_wholeEnd, std::strerror(m_recordFile.GetLastError()));
    }
    // Comes after the cut, which needs the file still open.
    StopRecording();
}

// Clearing m_delivered lets a later StartRecording without an expander begin with a fresh mirror
// again.
void CNetPipe::ResetRecording() {
    StopRecording();
    m_skipNext = false;
    m_delivered = false;
}

// Copies neither file nor codecs, so a clone of a recording pipe reports that it records but
// writes nothing until its own StartRecording.
void CNetPipe::CopyRecordingFlags(const CNetPipe& other) {
    m_recording = other.m_recording;
    m_skipNext = other.m_skipNext;
    m_delivered = other.m_delivered;
}

CQueuePipe::~CQueuePipe() {
    // The pointer is emptied before the release, so a call that comes back to this end finds no
    // partner to release again.
    if (CQueuePipe* other = std::exchange(m_otherEnd, nullptr)) other->Release();
}

void CQueuePipe::Reset() {
    if (CQueuePipe* other = std::exchange(m_otherEnd, nullptr)) other->Release();
    m_queue.clear();
    ResetRecording();
}

// The clone gets its own copy of the waiting messages and its own reference to the partner. The
// partner still points at the original, so what it sends later does not reach the clone.
CQueuePipe* CQueuePipe::Clone() const {
    auto* clone = new CQueuePipe;
    clone->CopyRecordingFlags(*this);
    for (const CMessageStream& message : m_queue) clone->m_queue.emplace_back(message.Bytes());
    AssignRef(clone->m_otherEnd, m_otherEnd);
    return clone;
}

bool CQueuePipe::IsOpen() {
    return m_otherEnd && !m_otherEnd->IsDead();
}

// Messages already queued keep this end connected after the partner is gone, until they are read.
bool CQueuePipe::IsConnected() {
    return !m_queue.empty() || IsOpen();
}

bool CQueuePipe::Send(CMessageStream& message) {
    if (!IsOpen()) return false;
    m_otherEnd->m_queue.emplace_back(message.Bytes());
    return true;
}

bool CQueuePipe::Receive(CMessageStream& message) {
    if (m_queue.empty()) return false;
    message.CopyFrom(m_queue.front());
    m_queue.pop_front();
    RecordReceived(message);
    return true;
}

// Closes both ends. With A linked to B, A drops its reference and calls B.Close, which drops B's
// reference and calls A.Close; that call finds no partner and ends the recursion. The extra
// reference keeps the partner alive meanwhile. The queues stay, so waiting messages can still be
// read.
void CQueuePipe::Close() {
    CQueuePipe* other = m_otherEnd;
    if (!other) return;
    other->AddRef();
    AssignRef<CQueuePipe>(m_otherEnd, nullptr);
    other->Close();
    other->Release();
}

bool CPlaybackPipe::Open(std::string_view fileName) {
    m_playbackName = fileName;
    if (!m_playbackFile.OpenRead(fileName)) {
        WarningPrint("CPlaybackPipe::Open. Can't open %s: %s\n", m_playbackName.c_str(),
                     std::strerror(m_playbackFile.GetLastError()));
        return false;
    }
    return true;
}

void CPlaybackPipe::Reset() {
    m_playbackFile.Close();
    ResetRecording();
}

// The playback file is not carried over; the clone has no message until Open is called on it.
CPlaybackPipe* CPlaybackPipe::Clone() const {
    auto* clone = new CPlaybackPipe;
    clone->CopyRecordingFlags(*this);
    return clone;
}

bool CPlaybackPipe::HasMessage() {
    return m_playbackFile.IsOpen() && m_playbackFile.IsOk() &&
           m_playbackFile.GetPosition() < m_playbackFile.GetSize();
}

bool CPlaybackPipe::Receive(CMessageStream& message) {
    if (!HasMessage()) return false;
    // A record cut short clears the file's ok flag; playback ends there.
    m_playbackFile.ReadSizedStream(message);
    // Rewinds the stream so that the caller reads the message from its start.
    message.Seek(0);
    if (!m_playbackFile.IsOk()) {
        WarningPrint("CPlaybackPipe::Receive. Recording %s ends inside a record\n", m_playbackName.c_str());
        return false;
    }
    return true;
}

CPlaybackPipe* CreatePlaybackPipe(std::string_view fileName) {
    auto* pipe = new CPlaybackPipe;
    (void)pipe->Open(fileName); // a recording that cannot be opened is told by Open and plays nothing
    return pipe;
}
