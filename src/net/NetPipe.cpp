#include "net/NetPipe.h"

#include <string>
#include <vector>

#include "core/LzCodec.h"
#include "core/RefCounting.h"

CNetPipe::CNetPipe() : m_mirror(std::make_unique<CLzCodec>()) {}

CNetPipe::~CNetPipe() = default;

bool CNetPipe::Send(CMessageStream& /*message*/) {
    return true;
}

bool CNetPipe::Receive(CMessageStream& message) {
    RecordReceived(message);
    return true;
}

void CNetPipe::StartRecording(std::string_view fileName) {
    m_recordFile.Close();
    if (!m_recordFile.Create(fileName))
        WarningPrint("CNetPipe::StartRecording. Can't create %s\n", std::string(fileName).c_str());
    m_recorder = std::make_unique<CLzCodec>();
    m_skipNext = true;
    m_recording = true;
}

void CNetPipe::StopRecording() {
    m_recordFile.Close();
    m_recorder.reset();
    m_recording = false;
}

void CNetPipe::RecordReceived(CMessageStream& message) {
    std::vector<uint8_t> plain;
    if (m_mirrorInStep) {
        size_t consumed = 0;
        std::span<const uint8_t> block = message.Bytes();
        if (!m_mirror->Decompress(block, plain, kMaxMessageSize, &consumed) || consumed != block.size()) {
            // Nothing after this message can be expanded again, so nothing more is recorded.
            WarningPrint("CNetPipe::Receive. Message is no compressed block, recording disabled\n");
            m_mirrorInStep = false;
        }
    }
    if (!m_recording) return;
    if (m_skipNext) {
        m_skipNext = false;
        return;
    }
    if (!m_mirrorInStep || !m_recordFile.IsOpen() || !m_recorder) return;
    std::vector<uint8_t> block;
    m_recorder->Compress(plain, block);
    CMemoryStream record(block);
    m_recordFile.WriteSizedStream(record);
}

void CNetPipe::ResetRecording() {
    StopRecording();
    m_skipNext = false;
    m_mirror = std::make_unique<CLzCodec>();
    m_mirrorInStep = true;
}

void CNetPipe::CopyRecordingFlags(const CNetPipe& other) {
    m_recording = other.m_recording;
    m_skipNext = other.m_skipNext;
}

CQueuePipe::~CQueuePipe() {
    if (CQueuePipe* other = std::exchange(m_otherEnd, nullptr)) other->Release();
}

void CQueuePipe::Reset() {
    if (CQueuePipe* other = std::exchange(m_otherEnd, nullptr)) other->Release();
    m_queue.clear();
    ResetRecording();
}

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

void CQueuePipe::Close() {
    CQueuePipe* other = m_otherEnd;
    if (!other) return;
    other->AddRef();
    AssignRef<CQueuePipe>(m_otherEnd, nullptr);
    other->Close();
    other->Release();
}

bool CPlaybackPipe::Open(std::string_view fileName) {
    if (!m_playbackFile.OpenRead(fileName)) {
        WarningPrint("CPlaybackPipe::Open. Can't open %s\n", std::string(fileName).c_str());
        return false;
    }
    return true;
}

void CPlaybackPipe::Reset() {
    m_playbackFile.Close();
    ResetRecording();
}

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
    message.Seek(0);
    if (!m_playbackFile.IsOk()) {
        WarningPrint("CPlaybackPipe::Receive. Recording ends inside a record\n");
        return false;
    }
    return true;
}

CPlaybackPipe* CreatePlaybackPipe(std::string_view fileName) {
    auto* pipe = new CPlaybackPipe;
    pipe->Open(fileName);
    return pipe;
}
