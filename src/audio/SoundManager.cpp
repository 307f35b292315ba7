/*
 * Plays samples from archives on a fixed set of mixer voices and builds looping, ambient and
 * sequenced sounds on top of them. A play request gets a voice by priority, has its volume and pan
 * computed from the listener, and takes its sample from a cache that counts the voices using an
 * entry. Loops that lose or never get a voice wait in a queue under the same id. Update must run
 * regularly: it frees ended voices, restarts queued loops, then advances sequences and ambience.
 * Init has to succeed before archives or the stream source are set, because it begins by clearing
 * them.
 */
#include "audio/SoundManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "audio/SampleFile.h"
#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

// Set by Create and cleared by the destructor, not by Destroy, so the pointer can lead to a
// manager that is not initialised. Callers have to check that too.
CSoundManager* g_soundManager = nullptr;

// Rounds and limits to 0..127. Callers scale two percentages by 0.0127, so 100 * 100 becomes 127
// and 80 * 100 becomes 102.
int OutputLevel(float value) {
    return std::clamp(static_cast<int>(std::lrint(value)), 0, 127);
}

bool HasSuffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

CSoundManager* GetSoundManager() {
    return g_soundManager;
}

CSoundManager::CSoundManager() {
    Reset();
}

CSoundManager::~CSoundManager() {
    CSoundManager::Destroy();
    if (g_soundManager == this) g_soundManager = nullptr;
}

// Resets plain state and releases nothing: voices and the device must already be gone, which is
// why Destroy calls it last. The listener is not touched.
void CSoundManager::Reset() {
    m_initialised = false;
    m_reverbEnabled = false;
    m_reverseStereo = false;
    m_reverb = {};
    m_voices = {};
    m_nextSoundId = 0;
    m_ambient = {};
    m_lastAmbientPass = 0;
    m_sequences = {};
    m_streamPaused = false;
    m_sfxVolume = 100;
    m_speechVolume = 100;
    m_streamVolume = 100;
}

int CSoundManager::Create() {
    Destroy();
    Reset();
    g_soundManager = this;
    return 1;
}

// The stream worker is stopped before the output and the device it may be using are closed. Voices
// are released while the mixer and the cache index still exist, as ReleaseVoice uses both. It may
// be called repeatedly, with or without a device.
void CSoundManager::Destroy() {
    StopStreamWorker();
    CloseStreamOutput();
    if (m_device) {
        for (int voice = 0; voice < kVoiceCount; ++voice)
            if (m_voices[voice].busy) ReleaseVoice(voice);
        m_device->Mixer().ClearStream();
        m_device->Close();
        m_device.reset();
    }
    m_queue.clear();
    m_cache.clear();
    m_cacheIndex.clear();
    m_cachedBytes = 0;
    ClearSampleArchives();
    m_streamTable.Close();
    m_streamFolder.clear();
    Reset();
}

int CSoundManager::Init(platform::CWindow* /*window*/, int reverb, int deviceIndex, int sampleRate,
                        int bitsPerSample) {
    Destroy();
    // Asking for more than the mixer's rate is lowered to it; smaller rates pass unchanged.
    const int rate = std::min(sampleRate, platform::kMixerRate);
    std::unique_ptr<platform::ISoundDevice> device;
    if (!platform::IsHeadless()) {
        std::vector<std::string> names;
        std::string name;
        // An index that is negative or past the list leaves the name empty instead of failing.
        if (deviceIndex >= 0 && platform::ListSoundDevices(names) &&
            static_cast<size_t>(deviceIndex) < names.size())
            name = names[static_cast<size_t>(deviceIndex)];
        device = std::make_unique<platform::CSdlSoundDevice>(name);
        // A machine without a sound card still runs, silently, on the null device.
        if (!device->Open(rate, bitsPerSample)) device.reset();
    }
    if (!device) {
        // Reached in headless mode as well as after a failed open. If this device does not open
        // either, the manager stays uninitialised and its play calls return -1.
        device = platform::CreateSoundDevice(true);
        if (!device->Open(rate, bitsPerSample)) {
            WarningPrint("CSoundManager::Init. Can't open the sound output.\n");
            return 0;
        }
    }
    m_device = std::move(device);
    m_reverbEnabled = reverb != 0;
    m_initialised = true;
    // Without a stream output the sample voices still work; the music stays silent.
    if (OpenStreamOutput() && m_streamWorkerEnabled) StartStreamWorker();
    return 1;
}

// Without initialisation this reports success and stores nothing. The folder is made to end in a
// backslash so that a file name can be appended to it.
int CSoundManager::SetStreamSource(std::string_view streamFolder, std::string_view streamTable) {
    if (!m_initialised) return 1;
    m_streamFolder = std::string(streamFolder);
    if (!HasSuffix(m_streamFolder, "\\")) m_streamFolder += '\\';
    m_streamTable.Close();
    return m_streamTable.Open(std::string(streamTable).c_str());
}

int CSoundManager::AddSampleArchive(std::string_view path) {
    if (!m_initialised) return 1;
    // The archive reader treats a missing file as fatal; a missing sound archive is not.
    if (!platform::FileExists(path)) return 0;
    auto archive = std::make_unique<CMappedResource>();
    if (!archive->OpenResource(std::string(path).c_str(), false)) return 0;
    m_archives.push_back(std::move(archive));
    return 1;
}

void CSoundManager::ClearSampleArchives() {
    for (auto& archive : m_archives) archive->CloseResource();
    m_archives.clear();
}

// Archives are searched in the order they were added, so the first one holding a name hides later
// ones. The caller needs the archive as well, since the data has to be given back through its
// CloseFile.
const uint8_t* CSoundManager::FindSampleData(std::string_view name, uint32_t* size,
                                             CMappedResource** archive) {
    for (auto& candidate : m_archives)
        if (const uint8_t* data = candidate->GetResource(name, size)) {
            if (archive) *archive = candidate.get();
            return data;
        }
    return nullptr;
}

int CSoundManager::FindSample(std::string_view name) const {
    for (const auto& archive : m_archives)
        if (archive->FindEntry(name) >= 0) return 1;
    return 0;
}

void CSoundManager::ListSampleFiles(std::vector<std::string>& names, const char* pattern) const {
    names.clear();
    std::vector<std::string> found;
    for (const auto& archive : m_archives) {
        archive->ListFiles(found, pattern);
        names.insert(names.end(), found.begin(), found.end());
    }
}

// Ids stay non-negative because -1 means no sound: after the largest int32_t the count restarts at
// 0.
int32_t CSoundManager::TakeSoundId() {
    const int32_t id = m_nextSoundId;
    m_nextSoundId = id == std::numeric_limits<int32_t>::max() ? 0 : id + 1;
    return id;
}

// Takes a free voice if there is one, otherwise the one with the lowest priority, and that only
// when it is strictly below the request. With every voice busy and a lowest priority of 1, a
// request of 1 gets -1 and a request of 2 takes the voice. Equal voices lose by lowest index.
int CSoundManager::ChooseVoice(int priority) {
    for (int i = 0; i < kVoiceCount; ++i)
        if (!m_voices[i].busy) return i;
    int lowest = 0;
    for (int i = 1; i < kVoiceCount; ++i)
        if (m_voices[i].priority < m_voices[lowest].priority) lowest = i;
    if (m_voices[lowest].priority >= priority) return -1;
    const SSoundVoice& voice = m_voices[lowest];
    // A displaced loop keeps its id and byte position, so its holder can still stop or move it and
    // RestartQueued can continue where it left off. The position must be read before ReleaseVoice
    // ends the mixer voice.
    if (voice.looped) {
        SQueuedSound queued;
        static_cast<SSoundState&>(queued) = voice;
        queued.resumePosition = m_device->Mixer().GetVoiceBytePosition(lowest);
        m_queue[voice.soundId] = std::move(queued);
    }
    ReleaseVoice(lowest);
    return lowest;
}

// Call it for a busy voice only: the name stays in the slot, so a second release would lower the
// cache entry's use count again and let EvictCache drop a sample still in use.
void CSoundManager::ReleaseVoice(int index) {
    SSoundVoice& voice = m_voices[index];
    if (auto found = m_cacheIndex.find(voice.name); found != m_cacheIndex.end()) --found->second->useCount;
    m_device->Mixer().EndVoice(index);
    voice.soundId = -1;
    voice.busy = false;
}

// Without decoding, the archive image is cached as it is (after evicting idle or
// over-budget entries); with decoding, the MP3 image is decoded whole and cached at
// the least recently used end. A malformed image plays nothing.
int CSoundManager::LoadSample(int index, const std::string& name, bool decode) {
    SSoundVoice& voice = m_voices[index];
    const uint32_t now = platform::GetTickCount();
    std::shared_ptr<const platform::SSoundSample> sample;
    if (auto found = m_cacheIndex.find(name); found != m_cacheIndex.end()) {
        auto entry = found->second;
        // The voice's use is counted before anything can fail; the mixer's refusal below takes it
        // back. A hit that asks for decoding leaves the entry's age and place unchanged.
        ++entry->useCount;
        if (!decode) {
            entry->lastUse = now;
            m_cache.splice(m_cache.begin(), m_cache, entry);
        }
        sample = entry->sample;
    } else {
        uint32_t size = 0;
        CMappedResource* archive = nullptr;
        const uint8_t* data = FindSampleData(name, &size, &archive);
        if (!data) return 0;
        std::string why = "nothing decodes";
        if (!decode) {
            // Room is made before the new entry is inserted, so the entry itself can't be a
            // victim.
            EvictCache(size, now);
            sample = ParseWaveImage(std::make_shared<const std::vector<uint8_t>>(data, data + size), &why);
        } else {
            sample = DecodeMp3Image({data, size});
        }
        // The WAV path copied the bytes and the MP3 path decoded them, so the archive's data can
        // be given back before the sample is used, on failure as well.
        archive->CloseFile(data);
        if (!sample) {
            WarningPrint("Sample \"%s\" can't play: %s.\n", name.c_str(), why.c_str());
            return 0;
        }
        // Decoded samples count with their PCM size, not the much smaller MP3 size, so the budget
        // reflects the memory held.
        const uint32_t cachedSize = decode ? static_cast<uint32_t>(sample->data.size()) : size;
        SCachedSample cached{sample, name, now, cachedSize, 1};
        auto entry = decode ? m_cache.insert(m_cache.end(), std::move(cached))
                            : m_cache.insert(m_cache.begin(), std::move(cached));
        m_cacheIndex[name] = entry;
        m_cachedBytes += cachedSize;
    }
    if (!m_device->Mixer().SetVoiceSample(index, sample)) {
        // The entry stays cached with no user from this call; the voice is not marked busy.
        --m_cacheIndex[name]->useCount;
        return 0;
    }
    voice.length = GetSampleSeconds(*sample);
    voice.name = name;
    voice.busy = true;
    // Gives the voice a new id. RestartQueued replaces it with the id the loop already had.
    voice.soundId = TakeSoundId();
    return 1;
}

// Walks from the least recently used end towards the front. An entry may go when the cache plus
// the incoming bytes reaches the budget or when it has been idle long enough; the first that meets
// neither test ends the walk. Entries used by a voice are passed over.
void CSoundManager::EvictCache(uint32_t incoming, uint32_t now) {
    for (auto entry = m_cache.end(); entry != m_cache.begin();) {
        --entry;
        // The sum is widened to 64 bits so it can't wrap. The unsigned age stays right when the
        // tick counter wraps around.
        const bool candidate = static_cast<uint64_t>(m_cachedBytes) + incoming >= kCacheBudget ||
                               now - entry->lastUse >= kCacheIdleMs;
        if (!candidate) break;
        if (entry->useCount > 0) continue;
        m_cachedBytes -= entry->size;
        // The index entry is erased while the list node still exists, because its key is read from
        // that node.
        m_cacheIndex.erase(entry->name);
        entry = m_cache.erase(entry);
    }
}

// Derives the 0..127 level, and for positional sounds the pan as well, from the listener.
// Positional sounds take their loudness from distance alone and ignore the volume field;
// non-positional ones keep the pan they were given.
void CSoundManager::ComputeOutput(SSoundState& state) const {
    const float z = m_listenerPosition.z;
    // Full volume up to a listener height of 30, silence from 70, linear between: at 50 the factor
    // is 1 - 20 / 40 = 0.5.
    const float height = z <= 30 ? 1.0f : z >= 70 ? 0.0f : 1 - (z - 30) / 40;
    const float classVolume = static_cast<float>(state.speech ? m_speechVolume : m_sfxVolume);
    if (state.nonPositional) {
        const float h = state.heightFade ? height : 1.0f;
        state.outputVolume = OutputLevel(static_cast<float>(state.volume) * h * classVolume * 0.0127f);
        return;
    }
    const float dx = state.position.x - m_listenerPosition.x;
    const float dy = state.position.y - m_listenerPosition.y;
    const float squared = dx * dx + dy * dy;
    // Comparing squares avoids the root for distant sounds. The pan keeps its old value, which
    // can't be heard at level 0.
    if (squared > state.farDistance * state.farDistance) {
        state.outputVolume = 0;
        return;
    }
    const float d = std::sqrt(squared);
    // A far distance that does not exceed the near one means full volume within far.
    int base = 100;
    // With near 10, far 30 and a distance of 15 the base is 100 - 100 * 5 / 20 = 75. The second
    // condition also keeps the divisor above zero.
    if (d >= state.nearDistance && state.farDistance > state.nearDistance)
        base = 100 - static_cast<int>(std::lrint(100 * (d - state.nearDistance) /
                                                 (state.farDistance - state.nearDistance)));
    state.outputVolume = OutputLevel(static_cast<float>(base) * height * classVolume * 0.0127f);
    const float a = std::fabs(dx * m_listenerFacing.x + dy * m_listenerFacing.y);
    // Rounding can push the projection just past the distance, which acos would answer with NaN,
    // and a zero distance can't be divided by. Both cases are centred.
    if (a > d || d == 0) {
        state.pan = 0;
        return;
    }
    // The angle to the facing line becomes 0 to 100: straight ahead or behind gives 0, 45 degrees
    // gives 50, a right angle gives 100. The absolute projection makes front and back sound alike,
    // and the next line picks the side.
    int pan = static_cast<int>(std::lrint(100 / (std::numbers::pi_v<float> / 2) * std::acos(a / d)));
    if (dy * m_listenerFacing.x > dx * m_listenerFacing.y) pan = -pan;
    state.pan = pan;
}

// Maps -100..100 to the mixer's 0..127, with the direction flipped unless stereo is reversed.
// Normally 100 gives 0, 0 gives 63 and -100 gives 127.
int CSoundManager::LibraryPan(int pan) const {
    return ((m_reverseStereo ? pan : -pan) + 100) * 127 / 200;
}

// Recomputes the level and pan from the current listener and class volumes, so call it after
// changing a playing voice's fields.
void CSoundManager::ApplyVoice(int index) {
    SSoundVoice& voice = m_voices[index];
    ComputeOutput(voice);
    m_device->Mixer().SetVoiceVolume(index, voice.outputVolume);
    m_device->Mixer().SetVoicePan(index, LibraryPan(voice.pan));
}

void CSoundManager::StartVoice(int index, bool looped, size_t bytePosition) {
    platform::CSoundMixer& mixer = m_device->Mixer();
    mixer.SetVoiceLoop(index, looped);
    mixer.SetVoiceVolume(index, m_voices[index].outputVolume);
    mixer.SetVoicePan(index, LibraryPan(m_voices[index].pan));
    // The three environment values go to the mixer's reverb with every voice started
    // while reverb is enabled: level, reflection time and damping.
    mixer.SetVoiceReverb(index, m_reverbEnabled);
    if (m_reverbEnabled) mixer.SetReverb(m_reverb[0], m_reverb[1], m_reverb[2]);
    mixer.StartVoice(index, bytePosition);
}

int32_t CSoundManager::PlaySound(std::string_view name, int priority, int volume, int pan, bool looped,
                                 bool heightFade, bool speech, bool decode) {
    SSoundState state;
    state.name = name;
    state.volume = volume;
    state.pan = pan;
    state.priority = priority;
    state.speech = speech;
    state.nonPositional = true;
    state.heightFade = heightFade;
    return StartSound(state, looped, decode);
}

// No volume is taken, because ComputeOutput derives it from the distance and the listener's
// height.
int32_t CSoundManager::PlaySoundAt(std::string_view name, int priority, const CVector& position,
                                   float nearDistance, float farDistance, bool looped, bool speech) {
    SSoundState state;
    state.name = name;
    state.pan = 0;
    state.priority = priority;
    state.speech = speech;
    state.position = position;
    state.nearDistance = nearDistance;
    state.farDistance = farDistance;
    return StartSound(state, looped, false);
}

// A looped sound that finds no voice waits in the queue; a one-shot that would be
// silent is not started (though a voice may have been stolen for it).
int32_t CSoundManager::StartSound(const SSoundState& state, bool looped, bool decode) {
    if (!m_initialised) return -1;
    // Stealing happens before audibility is known, since the voice slot itself is used for
    // computing the output.
    const int index = ChooseVoice(state.priority);
    if (index < 0) {
        if (!looped) return -1;
        SQueuedSound queued;
        static_cast<SSoundState&>(queued) = state;
        queued.outputVolume = 0;
        // The id is taken now, so the caller can move or stop the loop while it waits.
        queued.soundId = TakeSoundId();
        const int32_t id = queued.soundId;
        m_queue[id] = std::move(queued);
        return id;
    }
    SSoundVoice& voice = m_voices[index];
    voice = SSoundVoice{};
    static_cast<SSoundState&>(voice) = state;
    voice.looped = looped;
    ComputeOutput(voice);
    // A non-positional sound is judged by its requested volume, not its output level, so one muted
    // by the class volume still starts and is heard if that volume rises. Loops start even when
    // silent, as the listener may come nearer.
    const bool audible = state.nonPositional ? state.volume != 0 : voice.outputVolume != 0;
    if ((audible || looped) && LoadSample(index, state.name, decode)) {
        StartVoice(index, looped);
        return voice.soundId;
    }
    return -1;
}

// Gives free voices to waiting loops without displacing anything that is playing.
void CSoundManager::RestartQueued() {
    for (int index = 0; index < kVoiceCount && !m_queue.empty(); ++index) {
        if (m_voices[index].busy) continue;
        // Highest priority first; among equals the oldest (lowest id) one.
        auto best = m_queue.begin();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
            if (it->second.priority > best->second.priority) best = it;
        SQueuedSound queued = std::move(best->second);
        // Removed before loading, so a loop whose sample fails to load is dropped and not tried
        // again on later updates.
        m_queue.erase(best);

        SSoundVoice& voice = m_voices[index];
        voice = SSoundVoice{};
        static_cast<SSoundState&>(voice) = queued;
        voice.looped = true;
        voice.soundId = -1;
        ComputeOutput(voice);
        if (LoadSample(index, queued.name, false)) {
            // Restores the id its holder knows in place of the one LoadSample just assigned.
            voice.soundId = queued.soundId;
            StartVoice(index, true, queued.resumePosition);
        }
    }
}

void CSoundManager::Update() {
    if (!m_initialised) return;
    m_device->Pump();
    platform::CSoundMixer& mixer = m_device->Mixer();
    // Ended voices are released first so that waiting loops can take them in this same pass, ahead
    // of sequences and ambient sounds.
    for (int index = 0; index < kVoiceCount; ++index)
        if (m_voices[index].busy && mixer.HasVoiceEnded(index)) ReleaseVoice(index);
    RestartQueued();
    UpdateSequences();
    UpdateAmbient();
}

// Finding the voice has a side effect: one that has ended in the mixer is released here and
// reported as -1, so callers don't depend on Update having noticed it.
int CSoundManager::FindLiveVoice(int32_t id) {
    for (int index = 0; index < kVoiceCount; ++index) {
        if (m_voices[index].soundId != id || !m_voices[index].busy) continue;
        if (!m_device->Mixer().HasVoiceEnded(index)) return index;
        ReleaseVoice(index);
        return -1;
    }
    return -1;
}

CSoundManager::SQueuedSound* CSoundManager::FindQueued(int32_t id) {
    auto found = m_queue.find(id);
    return found == m_queue.end() ? nullptr : &found->second;
}

// Returns -1 on every path, so a caller can assign the result to its stored id. An id that is
// neither playing nor queued does no harm.
int32_t CSoundManager::StopSound(int32_t id) {
    if (!m_initialised || id < 0) return -1;
    const int index = FindLiveVoice(id);
    if (index >= 0) {
        ReleaseVoice(index);
        return -1;
    }
    m_queue.erase(id);
    return -1;
}

// Silences voices and waiting loops, and the music too when the low byte of flag is non-zero.
// Sequence and ambient slots stay active, so later updates may start sounds from them again.
void CSoundManager::StopAllSounds(int flag) {
    if (!m_initialised) return;
    for (int index = 0; index < kVoiceCount; ++index)
        if (m_voices[index].busy) ReleaseVoice(index);
    m_queue.clear();
    // Ids go on counting: a holder of an id from before (the rain, a torch, the ground's
    // ambience) must never stop or move a sound started after this call.
    if ((flag & 0xFF) != 0) {
        StopStream(kStreamSwitchNow);
        m_device->Mixer().ClearStream();
    }
}

// Makes the sound non-positional, which stops the distance and pan calculation until
// SetSoundPosition is called. On a waiting loop the values take effect when it gets a voice.
int CSoundManager::SetSoundVolumePan(int32_t id, int volume, int pan) {
    if (!m_initialised || id < 0) return 0;
    if (const int index = FindLiveVoice(id); index >= 0) {
        SSoundVoice& voice = m_voices[index];
        voice.volume = volume;
        voice.pan = pan;
        voice.nonPositional = true;
        ApplyVoice(index);
        return 1;
    }
    if (SQueuedSound* queued = FindQueued(id)) {
        queued->volume = volume;
        queued->pan = pan;
        queued->nonPositional = true;
        return 1;
    }
    return 0;
}

// The counterpart of SetSoundVolumePan: it makes the sound positional again. The live voice is
// looked up before the queue, and a queued loop is merely updated, as it has no mixer voice to
// apply to.
int CSoundManager::SetSoundPosition(int32_t id, const CVector& position, float nearDistance,
                                    float farDistance) {
    if (!m_initialised || id < 0) return 0;
    SSoundState* state = nullptr;
    const int index = FindLiveVoice(id);
    if (index >= 0)
        state = &m_voices[index];
    else
        state = FindQueued(id);
    if (!state) return 0;
    state->position = position;
    state->nearDistance = nearDistance;
    state->farDistance = farDistance;
    state->nonPositional = false;
    state->heightFade = false;
    if (index >= 0) ApplyVoice(index);
    return 1;
}

int CSoundManager::GetPlayingVoice(int32_t id) {
    if (!m_initialised || id < 0) return -1;
    return FindLiveVoice(id);
}

const CSoundManager::SQueuedSound* CSoundManager::FindQueuedSound(int32_t id) const {
    if (!m_initialised) return nullptr;
    auto found = m_queue.find(id);
    return found == m_queue.end() ? nullptr : &found->second;
}

float CSoundManager::GetSoundLength(int32_t id) {
    if (!m_initialised || id < 0) return 0;
    if (const int index = FindLiveVoice(id); index >= 0) return m_voices[index].length;
    const SQueuedSound* queued = FindQueued(id);
    return queued ? queued->length : 0;
}

// Limits to 0..100 and recomputes the busy voices at once; waiting loops pick the value up when
// they restart. The return value is 0 in every case.
int CSoundManager::SetSfxVolume(int volume) {
    if (!m_initialised) return 0;
    m_sfxVolume = std::clamp(volume, 0, 100);
    for (int index = 0; index < kVoiceCount; ++index)
        if (m_voices[index].busy) ApplyVoice(index);
    return 0;
}

int CSoundManager::SetSpeechVolume(int volume) {
    if (!m_initialised) return 0;
    m_speechVolume = std::clamp(volume, 0, 100);
    for (int index = 0; index < kVoiceCount; ++index)
        if (m_voices[index].busy) ApplyVoice(index);
    return 0;
}

// Voices stay busy while stopped, so they keep their slots and ids for ResumeAll.
void CSoundManager::PauseAll() {
    if (!m_device) return;
    platform::CSoundMixer& mixer = m_device->Mixer();
    for (int index = 0; index < kVoiceCount; ++index)
        if (m_voices[index].busy) mixer.StopVoice(index);
    // m_streamPaused records that this call did the pausing. A stream paused earlier by something
    // else is left alone and ResumeAll won't start it; a second PauseAll keeps the flag as it is.
    if (m_initialised && !mixer.IsStreamPaused()) {
        PauseStream();
        m_streamPaused = true;
    }
}

void CSoundManager::ResumeAll() {
    if (!m_device) return;
    platform::CSoundMixer& mixer = m_device->Mixer();
    for (int index = 0; index < kVoiceCount; ++index)
        if (m_voices[index].busy) mixer.ResumeVoice(index);
    if (m_streamPaused) ResumeStream();
    m_streamPaused = false;
}

// Keeps the horizontal direction at length 1, which ComputeOutput needs to treat the projection as
// a distance: (3, 4) becomes (0.6, 0.8). A facing with no horizontal part falls back to (1, 0, 0).
// The values are stored even before initialisation.
void CSoundManager::SetListener(const CVector& position, const CVector& facing) {
    m_listenerPosition = position;
    const float length = std::sqrt(facing.x * facing.x + facing.y * facing.y);
    m_listenerFacing = length == 0 ? CVector{1, 0, 0} : CVector{facing.x / length, facing.y / length, 0};
    if (!m_initialised) return;
    for (int index = 0; index < kVoiceCount; ++index)
        if (m_voices[index].busy) ApplyVoice(index);
}

// Returns the slot index, or -1 when the slots are full or there is no name to play. The timer
// starts now, so at least the minimum interval passes before the first sound.
int32_t CSoundManager::AddAmbientSound(const std::vector<std::string>& names, const CVector& position,
                                       float innerRadius, float outerRadius, int32_t minimumInterval,
                                       int32_t maximumInterval) {
    if (!m_initialised || names.empty()) return -1;
    for (int32_t slot = 0; slot < kAmbientSlots; ++slot) {
        SAmbientSlot& ambient = m_ambient[static_cast<size_t>(slot)];
        if (ambient.active) continue;
        ambient = SAmbientSlot{true,        names,           position,        innerRadius,
                               outerRadius, minimumInterval, maximumInterval, platform::GetTickCount()};
        return slot;
    }
    return -1;
}

// Leaves the names and the time of the last sound alone, so moving a source doesn't restart its
// waiting time.
void CSoundManager::UpdateAmbientSound(int32_t slot, const CVector& position, float innerRadius,
                                       float outerRadius, int32_t minimumInterval, int32_t maximumInterval) {
    if (slot < 0 || slot >= kAmbientSlots || !m_ambient[static_cast<size_t>(slot)].active) return;
    SAmbientSlot& ambient = m_ambient[static_cast<size_t>(slot)];
    ambient.position = position;
    ambient.innerRadius = innerRadius;
    ambient.outerRadius = outerRadius;
    ambient.minimumInterval = minimumInterval;
    ambient.maximumInterval = maximumInterval;
}

int32_t CSoundManager::RemoveAmbientSound(int32_t slot) {
    if (slot < 0 || slot >= kAmbientSlots || !m_ambient[static_cast<size_t>(slot)].active) return -1;
    SAmbientSlot& ambient = m_ambient[static_cast<size_t>(slot)];
    // The names stay until the slot is reused.
    std::vector<std::string> names = std::move(ambient.names);
    ambient = SAmbientSlot{};
    ambient.names = std::move(names);
    return -1;
}

// Runs its pass at most once in 100 ms. Position decides how often a source is heard, not how
// loud: the sound itself is played non-positionally.
void CSoundManager::UpdateAmbient() {
    const uint32_t now = platform::GetTickCount();
    if (now - m_lastAmbientPass < 100) return;
    m_lastAmbientPass = now;
    CIsaacRandom& random = CIsaacRandom::Global();
    for (SAmbientSlot& ambient : m_ambient) {
        if (!ambient.active) continue;
        const float dx = ambient.position.x - m_listenerPosition.x;
        const float dy = ambient.position.y - m_listenerPosition.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        uint32_t lo = 0, hi = 0;
        if (d < ambient.innerRadius) {
            lo = static_cast<uint32_t>(ambient.minimumInterval);
            hi = static_cast<uint32_t>(ambient.maximumInterval);
        } else {
            // The margin keeps the divisor below positive, since it shrinks to zero at the outer
            // radius.
            if (d > ambient.outerRadius - 0.001f) continue;
            // Between the radii the intervals stretch. With inner 10, outer 30 and a distance of
            // 20, f is 20 / 10 = 2, so 5000..10000 ms becomes 10000..20000. The divisor makes f
            // grow steeply near the edge, and past 255 the source is silent.
            const float f = (ambient.outerRadius - ambient.innerRadius) / (ambient.outerRadius - d);
            if (f > 255) continue;
            lo = static_cast<uint32_t>(std::lrint(static_cast<float>(ambient.minimumInterval) * f));
            hi = static_cast<uint32_t>(std::lrint(static_cast<float>(ambient.maximumInterval) * f));
        }
        const uint32_t elapsed = now - ambient.lastPlayed;
        if (elapsed < lo) continue;
        if (elapsed < hi) {
            // Here lo <= elapsed < hi, so the difference can't wrap. k is about the number of 100
            // ms passes in the window, and one pass in k plays: 10000..20000 gives k = 100, a 1%
            // chance each time. Once hi is reached, the sound is due without a draw.
            const uint32_t k = (hi - lo) / 100;
            if (k > 1 && random.Next() % k != 0) continue;
        }
        // Set whether or not a voice is found, so a failed attempt waits out a new interval.
        ambient.lastPlayed = now;
        const size_t index = ambient.names.size() >= 2 ? random.Next() % ambient.names.size() : 0;
        const int pan = static_cast<int>(random.Next() % 101);
        const int volume = 50 + static_cast<int>(random.Next() % 51);
        PlaySound(ambient.names[index], 1, volume, pan, false, false, false, false);
    }
}

// The low 8 bits name the slot and the rest count its starts. A handle from an earlier use of the
// slot differs from the stored one and is refused.
bool CSoundManager::ValidSequence(int32_t handle) const {
    if (!m_initialised || handle < 0 || (handle & 255) >= kSequenceSlots) return false;
    return m_sequences[static_cast<size_t>(handle & 255)].handle == handle;
}

void CSoundManager::FreeSequence(SSequenceSlot& slot) {
    slot.active = false;
    slot.handle = -1;
}

int32_t CSoundManager::StartSoundSequence(const std::vector<std::string>& names, int32_t priority,
                                          const CVector& position, float nearDistance, float farDistance,
                                          bool random, int32_t count, SequenceChooser chooser) {
    if (!m_initialised || names.empty()) return -1;
    for (int32_t index = 0; index < kSequenceSlots; ++index) {
        SSequenceSlot& slot = m_sequences[static_cast<size_t>(index)];
        if (slot.active) continue;
        ++slot.starts;
        // The third slot's second start gives 2 | (2 << 8) = 514. The mask keeps the handle
        // non-negative, so it can't be mistaken for -1.
        slot.handle = static_cast<int32_t>(static_cast<uint32_t>(index) | ((slot.starts << 8) & 0x7FFFFFFFu));
        slot.active = true;
        slot.names = names;
        slot.currentSound = -1;
        slot.position = position;
        slot.nearDistance = nearDistance;
        slot.farDistance = farDistance;
        slot.priority = priority;
        slot.random = random;
        // With a chooser, remaining counts the calls made so far and nextIndex holds the previous
        // choice, -1 at first. Without one, remaining is the number of sounds left, and a negative
        // count repeats without end.
        slot.remaining = chooser ? 0 : count;
        slot.nextIndex = chooser ? -1 : 0;
        slot.chooser = chooser;
        // The first sound starts right here; if it can't, the slot is given back and no handle is
        // issued.
        if (!AdvanceSequence(slot)) {
            FreeSequence(slot);
            return -1;
        }
        return slot.handle;
    }
    return -1;
}

// Starts the next sound and returns 0 when the sequence is over; the callers then free the slot. A
// one-shot that finds no voice or is out of earshot returns -1 and so ends the sequence as well.
int CSoundManager::AdvanceSequence(SSequenceSlot& slot) {
    const int32_t count = static_cast<int32_t>(slot.names.size());
    if (slot.chooser) {
        const int32_t v = slot.chooser(slot.nextIndex, slot.remaining);
        ++slot.remaining;
        slot.nextIndex = v;
        if (v < 0) return 0;
        // The loop flag shares the integer with the index and is stripped before the range check
        // and the next chooser call. A looped choice holds the sequence until that sound is
        // stopped.
        slot.nextIndex = v & ~kLoopBit;
        // A chooser's index outside the names ends the sequence rather than reading past them.
        if (slot.nextIndex >= count) return 0;
        slot.currentSound =
            PlaySoundAt(slot.names[static_cast<size_t>(slot.nextIndex)], slot.priority, slot.position,
                        slot.nearDistance, slot.farDistance, (v & kLoopBit) != 0, false);
        return slot.currentSound != -1 ? 1 : 0;
    }
    if (slot.remaining == 0) return 0;
    if (slot.random) slot.nextIndex = static_cast<int32_t>(CIsaacRandom::Global().Next() % slot.names.size());
    slot.currentSound = PlaySoundAt(slot.names[static_cast<size_t>(slot.nextIndex)], slot.priority,
                                    slot.position, slot.nearDistance, slot.farDistance, false, false);
    if (slot.currentSound == -1) return 0;
    // Steps through the names in order and wraps: three names and a count of 4 play 0, 1, 2, 0. In
    // random mode the next draw overwrites this value.
    slot.nextIndex = (slot.nextIndex + 1) % count;
    if (slot.remaining > 0) --slot.remaining;
    return 1;
}

void CSoundManager::UpdateSequences() {
    for (SSequenceSlot& slot : m_sequences) {
        if (!slot.active) continue;
        // The sequence waits while its sound is on a voice or in the queue. Without the queue
        // test, a loop displaced by a more important sound would look finished.
        if (slot.currentSound != -1) {
            if (FindLiveVoice(slot.currentSound) >= 0) continue;
            if (FindQueued(slot.currentSound)) continue;
        }
        if (!AdvanceSequence(slot)) FreeSequence(slot);
    }
}

// The stored position serves the sounds still to come, and the second call moves the one now
// playing. That call's result is ignored, as the current sound may just have ended.
int CSoundManager::MoveSoundSequence(int32_t handle, const CVector& position) {
    if (!ValidSequence(handle)) return 0;
    SSequenceSlot& slot = m_sequences[static_cast<size_t>(handle & 255)];
    slot.position = position;
    SetSoundPosition(slot.currentSound, position, slot.nearDistance, slot.farDistance);
    return 1;
}

int CSoundManager::UpdateSoundSequence(int32_t handle, const CVector& position, float nearDistance,
                                       float farDistance, int32_t remaining) {
    if (!ValidSequence(handle)) return 0;
    SSequenceSlot& slot = m_sequences[static_cast<size_t>(handle & 255)];
    slot.position = position;
    slot.nearDistance = nearDistance;
    slot.farDistance = farDistance;
    // For a chooser sequence this replaces the call count handed to the chooser next time, not a
    // number of sounds left.
    slot.remaining = remaining;
    SetSoundPosition(slot.currentSound, position, nearDistance, farDistance);
    return 1;
}

int32_t CSoundManager::StopSoundSequence(int32_t handle) {
    if (!ValidSequence(handle)) return -1;
    SSequenceSlot& slot = m_sequences[static_cast<size_t>(handle & 255)];
    // FreeSequence leaves currentSound in place, so the next line can still read it from the freed
    // slot.
    FreeSequence(slot);
    StopSound(slot.currentSound);
    return -1;
}

// The id may belong to a sound that has already ended, until the next Update advances the
// sequence.
int32_t CSoundManager::GetSequenceSound(int32_t handle) const {
    return ValidSequence(handle) ? m_sequences[static_cast<size_t>(handle & 255)].currentSound : -1;
}
