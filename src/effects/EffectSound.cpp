/*
 * Plays three kinds of sound at a place in the world: a single sample, a sequence of samples and a
 * set of ambient samples. In each, Start with mode 0 asks the sound manager for a handle and any
 * other mode updates what that handle plays, while Reset gives the handle back and sets it to -1.
 * The fields travel through WriteUpdate and ReadUpdate or through Save and Load, and each pair
 * must keep the same order. Without a sound manager Start does nothing. The pickers decide which
 * sample of a sequence comes next.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "effects/Effect.h"

namespace {

// Stream versions from which the sound records carry their later fields.
constexpr int32_t kLoopVersion = 92;
constexpr int32_t kImportantVersion = 109;

constexpr int kImportantPriority = 1000;

int Priority(uint8_t important) {
    return important ? kImportantPriority : 0;
}

// Reads a count of names, each zero-terminated; a count beyond what the stream can
// hold fails the stream instead of growing the list.
std::vector<std::string> LoadNames(CStream& stream) {
    const uint32_t count = stream.ReadUInt32();
    std::vector<std::string> names;
    // The min keeps the unsigned difference from wrapping when the position lies past the end:
    // size 100 and position 90 allow up to 10 names, position 104 allows none.
    if (count > stream.GetSize() - std::min(stream.GetSize(), stream.GetPosition())) {
        stream.SetOk(false);
        return names;
    }
    names.reserve(count);
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) names.push_back(stream.ReadCString());
    return names;
}

void SaveNames(CStream& stream, const std::vector<std::string>& names) {
    stream.WriteUInt32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) stream.WriteCString(name);
}

// Reads names off the update; each takes at least its terminator, so a count beyond
// the bytes left cannot be honest.
bool ReadNames(CDeltaSlot& slot, CMessageStream& stream, uint32_t count, std::vector<std::string>& names) {
    names.clear();
    // Tested before reserve, so a huge count from the update cannot cause a huge allocation.
    if (count > stream.GetSize() - std::min(stream.GetSize(), stream.GetPosition())) return false;
    names.reserve(count);
    for (uint32_t i = 0; i < count && stream.IsOk(); ++i) names.push_back(slot.ReadString());
    return stream.IsOk();
}

// Sequence pickers. The sound manager passes the index played last and the number of
// samples started so far; bit 30 of the answer loops the sample.
constexpr int32_t kLooped = CSoundManager::kLoopBit;

// Gives an index from 0 to count - 1; count must be at least 1. For 4 the draw is masked with 3,
// for 3 it is the remainder by 3.
int32_t Draw(int32_t count) {
    const uint32_t u = CIsaacRandom::Global().Next();
    // Powers of two take the low bits, the others the remainder.
    return static_cast<int32_t>((count & (count - 1)) == 0 ? u & static_cast<uint32_t>(count - 1)
                                                           : u % static_cast<uint32_t>(count));
}

int32_t PickFirstLooped(int32_t /*previous*/, int32_t /*calls*/) {
    return kLooped;
}

int32_t PickOpeningThenSecondLooped(int32_t /*previous*/, int32_t calls) {
    // The bit-or binds tighter than the conditional, so the opening at index 0 is played unlooped
    // and every later call gives index 1 with the loop bit.
    return calls == 0 ? 0 : 1 | kLooped;
}

// The previous index is ignored, so the same sample can come twice in a row.
template <int32_t Count> int32_t PickAny(int32_t /*previous*/, int32_t /*calls*/) {
    return Draw(Count);
}

// Index 0 is the opening, so later draws are shifted by one: with a Count of 3 they give 1, 2 or
// 3.
template <int32_t Count> int32_t PickOpeningThenAny(int32_t /*previous*/, int32_t calls) {
    return calls == 0 ? 0 : 1 + Draw(Count);
}

} // namespace

// The count leaves out the opening and is used directly as the table index. With an opening, count
// 0 loops the opening alone, count 1 loops the second name after it, and 2 to 5 draw among the
// names. Without one, counts 0 and 1 loop the first name.
SequenceChooser ChooseSequencePicker(size_t count, bool withOpening) {
    static constexpr std::array<SequenceChooser, 6> kWithOpening = {
        PickFirstLooped,       PickOpeningThenSecondLooped, PickOpeningThenAny<2>,
        PickOpeningThenAny<3>, PickOpeningThenAny<4>,       PickOpeningThenAny<5>};
    static constexpr std::array<SequenceChooser, 6> kWithout = {PickFirstLooped, PickFirstLooped, PickAny<2>,
                                                                PickAny<3>,      PickAny<4>,      PickAny<5>};
    // Both tables have six entries, so a count of 6 or more loops the first name in the list.
    if (count >= kWithOpening.size()) return PickFirstLooped;
    return withOpening ? kWithOpening[count] : kWithout[count];
}

// --- CEffectSound ---

void CEffectSound::Reset() {
    CSoundManager* sounds = GetSoundManager();
    // Only a looped sound is stopped; a sound played once is left to run out. The test needs the
    // old id and loop flag, so it comes before they are set anew.
    if (m_soundId != -1 && m_loop && sounds) sounds->StopSound(m_soundId);
    m_soundId = -1;
    m_sampleName.clear();
    m_nearDistance = m_farDistance = 0;
    m_loop = 1;
    m_important = 0;
    m_firstTick = 1;
    CEffect::Reset();
}

int CEffectSound::Segment() {
    const bool first = m_firstTick != 0;
    m_firstTick = 0;
    if (IsMoving()) {
        StepMove();
        CSoundManager* sounds = GetSoundManager();
        if (m_soundId != -1 && sounds)
            sounds->SetSoundPosition(m_soundId, GetPosition(), m_nearDistance, m_farDistance);
    }
    // A looped sound returns 1 each time. A sound played once returns 1 on the first call after
    // Reset and 0 from the second on.
    return m_loop || first ? 1 : 0;
}

void CEffectSound::WriteUpdate(CDeltaSlot& slot) {
    slot.WritePosition(GetPosition());
    slot.WriteBytes(&m_loop, 4);
    slot.WriteString(m_sampleName);
    slot.WriteHalfFloat(m_nearDistance);
    slot.WriteHalfFloat(m_farDistance);
    slot.WriteHalfVector(GetVelocity());
    slot.WriteBytes(&m_important, 1);
}

int CEffectSound::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    CDeltaSlot& slot = GetDeltaSlot();
    const CVector position = slot.ReadPosition();
    slot.ReadBytes(&m_loop, 4);
    std::string name = slot.ReadString();
    // A name that is too long becomes empty, but it has already been read in full, so the fields
    // after it still line up.
    m_sampleName = name.size() > kLongestReceivedName ? std::string() : std::move(name);
    m_nearDistance = slot.ReadHalfFloat();
    m_farDistance = slot.ReadHalfFloat();
    RestoreVelocity(slot.ReadHalfVector());
    slot.ReadBytes(&m_important, 1);
    return FinishRead(mode, position);
}

void CEffectSound::Start(int mode) {
    CSoundManager* sounds = GetSoundManager();
    if (!sounds) return;
    // Mode 0 starts the sample and keeps its id. Any other mode moves a sound that is already
    // playing and does nothing while the id is -1.
    if (mode == 0)
        m_soundId = sounds->PlaySoundAt(m_sampleName, Priority(m_important), GetPosition(), m_nearDistance,
                                        m_farDistance, m_loop != 0, false);
    else if (m_soundId != -1)
        sounds->SetSoundPosition(m_soundId, GetPosition(), m_nearDistance, m_farDistance);
}

void CEffectSound::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    std::array<char, kSampleNameField> field{};
    // The record holds the name in a field of fixed size. A longer name is cut at kMaxSampleName
    // bytes, and the rest of the field stays zero.
    std::memcpy(field.data(), m_sampleName.data(), std::min(m_sampleName.size(), kMaxSampleName));
    stream.Write(field.data(), field.size());
    stream.WriteFloat(m_nearDistance);
    stream.WriteFloat(m_farDistance);
    WriteVector(stream, GetVelocity());
    if (stream.GetVersion() >= kLoopVersion) stream.WriteInt32(m_loop);
    if (stream.GetVersion() >= kImportantVersion) stream.WriteUInt8(m_important);
}

void CEffectSound::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    std::array<char, kSampleNameField> field{};
    if (stream.Read(field.data(), field.size()) != field.size()) stream.SetOk(false);
    // The field need not hold a terminator: the name ends at the field's last byte.
    field.back() = 0;
    m_sampleName = field.data();
    m_nearDistance = stream.ReadFloat();
    m_farDistance = stream.ReadFloat();
    RestoreVelocity(ReadVector(stream));
    // Streams older than these versions lack the fields, and the members then keep the values they
    // had before the load.
    if (stream.GetVersion() >= kLoopVersion) m_loop = stream.ReadInt32();
    if (stream.GetVersion() >= kImportantVersion) m_important = stream.ReadUInt8();
}

// --- CEffectSoundSeq ---

void CEffectSoundSeq::Reset() {
    CSoundManager* sounds = GetSoundManager();
    // Unlike a single sound, a sequence is always stopped, since its last sample may be looped.
    if (m_sequenceHandle != -1 && sounds) sounds->StopSoundSequence(m_sequenceHandle);
    m_sequenceHandle = -1;
    m_openingName.clear();
    m_sampleNames.clear();
    m_nearDistance = m_farDistance = 0;
    m_important = 0;
    CEffect::Reset();
}

int CEffectSoundSeq::Segment() {
    if (IsMoving()) {
        StepMove();
        if (CSoundManager* sounds = GetSoundManager())
            sounds->UpdateSoundSequence(m_sequenceHandle, GetPosition(), m_nearDistance, m_farDistance, -1);
    }
    // A sequence never ends by itself here; it returns 1 on every call.
    return 1;
}

void CEffectSoundSeq::WriteUpdate(CDeltaSlot& slot) {
    slot.WritePosition(GetPosition());
    slot.WriteString(m_openingName);
    const uint32_t count = static_cast<uint32_t>(m_sampleNames.size());
    slot.WriteBytes(&count, 4);
    for (const std::string& name : m_sampleNames) slot.WriteString(name);
    slot.WriteHalfFloat(m_nearDistance);
    slot.WriteHalfFloat(m_farDistance);
    slot.WriteHalfVector(GetVelocity());
    slot.WriteBytes(&m_important, 1);
}

int CEffectSoundSeq::ReadUpdate(int mode, CMessageStream& stream) {
    CDeltaSlot& slot = GetDeltaSlot();
    const CVector position = slot.ReadPosition();
    m_openingName = slot.ReadString();
    uint32_t count = 0;
    slot.ReadBytes(&count, 4);
    // The names come through the slot, while the stream tells how many bytes are left to check the
    // count against. On failure the effect is neither moved nor started.
    if (!ReadNames(slot, stream, count, m_sampleNames)) return 0;
    m_nearDistance = slot.ReadHalfFloat();
    m_farDistance = slot.ReadHalfFloat();
    RestoreVelocity(slot.ReadHalfVector());
    slot.ReadBytes(&m_important, 1);
    return FinishRead(mode, position);
}

void CEffectSoundSeq::Start(int mode) {
    CSoundManager* sounds = GetSoundManager();
    if (!sounds) return;
    if (mode != 0) {
        sounds->UpdateSoundSequence(m_sequenceHandle, GetPosition(), m_nearDistance, m_farDistance, -1);
        return;
    }
    // The opening goes to index 0 and moves the other names up by one, as the pickers with an
    // opening expect.
    const bool withOpening = !m_openingName.empty();
    std::vector<std::string> names;
    names.reserve(m_sampleNames.size() + 1);
    if (withOpening) names.push_back(m_openingName);
    names.insert(names.end(), m_sampleNames.begin(), m_sampleNames.end());
    // The picker gets the count without the opening. An opening and three names make a list of
    // four and choose PickOpeningThenAny<3>, which plays index 0 first and then 1 to 3.
    m_sequenceHandle =
        sounds->StartSoundSequence(names, Priority(m_important), GetPosition(), m_nearDistance, m_farDistance,
                                   false, -1, ChooseSequencePicker(m_sampleNames.size(), withOpening));
}

void CEffectSoundSeq::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    WriteVector(stream, GetVelocity());
    stream.WriteCString(m_openingName);
    SaveNames(stream, m_sampleNames);
    stream.WriteFloat(m_nearDistance);
    stream.WriteFloat(m_farDistance);
    if (stream.GetVersion() >= kImportantVersion) stream.WriteUInt8(m_important);
}

void CEffectSoundSeq::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    // The velocity comes straight after the position here, while the record of a single sound has
    // it after the distances.
    RestoreVelocity(ReadVector(stream));
    m_openingName = stream.ReadCString();
    m_sampleNames = LoadNames(stream);
    m_nearDistance = stream.ReadFloat();
    m_farDistance = stream.ReadFloat();
    if (stream.GetVersion() >= kImportantVersion) m_important = stream.ReadUInt8();
}

// --- CEffectAmbientSound ---

void CEffectAmbientSound::Reset() {
    CSoundManager* sounds = GetSoundManager();
    // The slot is given back before it is set to -1, or the manager would keep the ambient sound
    // with no way to reach it from here.
    if (m_ambientSlot != -1 && sounds) sounds->RemoveAmbientSound(m_ambientSlot);
    m_ambientSlot = -1;
    m_sampleNames.clear();
    m_nearDistance = m_farDistance = 0;
    m_minInterval = m_maxInterval = 0;
    CEffect::Reset();
}

void CEffectAmbientSound::WriteUpdate(CDeltaSlot& slot) {
    slot.WritePosition(GetPosition());
    // The count travels as one byte: a list of more names than that sends its first 255.
    const uint8_t count = static_cast<uint8_t>(std::min<size_t>(m_sampleNames.size(), 255));
    slot.WriteBytes(&count, 1);
    for (size_t i = 0; i < count; ++i) slot.WriteString(m_sampleNames[i]);
    slot.WriteHalfFloat(m_nearDistance);
    slot.WriteHalfFloat(m_farDistance);
    slot.WriteBytes(&m_minInterval, 4);
    slot.WriteBytes(&m_maxInterval, 4);
}

int CEffectAmbientSound::ReadUpdate(int mode, CMessageStream& stream) {
    CDeltaSlot& slot = GetDeltaSlot();
    const CVector position = slot.ReadPosition();
    uint8_t count = 0;
    slot.ReadBytes(&count, 1);
    if (!ReadNames(slot, stream, count, m_sampleNames)) return 0;
    m_nearDistance = slot.ReadHalfFloat();
    m_farDistance = slot.ReadHalfFloat();
    slot.ReadBytes(&m_minInterval, 4);
    slot.ReadBytes(&m_maxInterval, 4);
    return FinishRead(mode, position);
}

void CEffectAmbientSound::Start(int mode) {
    CSoundManager* sounds = GetSoundManager();
    if (!sounds) return;
    // Mode 0 registers the names and keeps the slot. A later update passes only place, distances
    // and intervals, so a changed list of names does not reach the slot.
    if (mode == 0)
        m_ambientSlot = sounds->AddAmbientSound(m_sampleNames, GetPosition(), m_nearDistance, m_farDistance,
                                                m_minInterval, m_maxInterval);
    else if (m_ambientSlot != -1)
        sounds->UpdateAmbientSound(m_ambientSlot, GetPosition(), m_nearDistance, m_farDistance, m_minInterval,
                                   m_maxInterval);
}

void CEffectAmbientSound::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    // The saved count has 32 bits, so a list of more than 255 names is stored whole, unlike in an
    // update.
    SaveNames(stream, m_sampleNames);
    stream.WriteFloat(m_nearDistance);
    stream.WriteFloat(m_farDistance);
    stream.WriteInt32(m_minInterval);
    stream.WriteInt32(m_maxInterval);
}

void CEffectAmbientSound::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    m_sampleNames = LoadNames(stream);
    m_nearDistance = stream.ReadFloat();
    m_farDistance = stream.ReadFloat();
    m_minInterval = stream.ReadInt32();
    m_maxInterval = stream.ReadInt32();
}
