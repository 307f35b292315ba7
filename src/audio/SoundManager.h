#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "audio/MusicSystem.h"
#include "core/BaseObject.h"
#include "core/FileRegistry.h"
#include "core/Math.h"
#include "platform/Files.h"
#include "platform/SoundDevice.h"
#include "platform/StreamCodec.h"

class CMappedResource;
namespace platform {
class CWindow;
}

// Chooses the next name of a sound sequence from the previous index (−1 at first)
// and the number of earlier calls: an index into the names, with bit 30 set when
// that sound loops, or a negative value to end the sequence.
using SequenceChooser = int32_t (*)(int32_t previousIndex, int32_t calls);

// The one sound service: the output device with its fifteen sample voices and the
// music stream, the sample archives and their memory cache, positional sounds
// around the listener, the queue of looped sounds that wait for a voice, ambient
// slots and sound sequences, the volumes and the reverse-stereo switch. The client
// world creates it; while it exists GetSoundManager() answers it. Everything but
// the mixer's own thread runs on the main thread.
class CSoundManager : public CBaseObject {
public:
    static constexpr int kVoiceCount = platform::kMixerVoices;
    static constexpr uint32_t kCacheBudget = 8388608;
    static constexpr uint32_t kCacheIdleMs = 60000;
    static constexpr int kAmbientSlots = 16;
    static constexpr int kSequenceSlots = 8;
    static constexpr int32_t kLoopBit = 0x40000000;

    // What a voice and a queued sound both carry.
    struct SSoundState {
        std::string name;
        int outputVolume = -1; // 0..127 as handed to the mixer
        int volume = -1;       // caller's 0..100
        int pan = -1;          // −100..100
        int priority = -1;
        bool speech = false;
        float length = 0; // seconds
        bool nonPositional = false;
        bool heightFade = false;
        CVector position;
        float nearDistance = 0;
        float farDistance = 0;
        int32_t soundId = -1;
    };
    struct SSoundVoice : SSoundState {
        bool busy = false;
        bool looped = false;
    };
    struct SQueuedSound : SSoundState {
        size_t resumePosition = 0; // byte offset into the sample data
    };

    CSoundManager();
    ~CSoundManager() override;

    // Puts every field back to its initial value.
    int Create() override;
    // Closes the device, frees voices, queue and cache, closes the archives; safe when nothing is open.
    void Destroy() override;
    const char* GetClassName() const override { return "CSoundManager"; }
    int GetClassId() const override { return 14; }

    // Opens the digital output (start-up passes reverb 1, device −1, 44100 and 16).
    // 1 on success. The device index picks an output by its place in ListSoundDevices.
    [[nodiscard]] int Init(platform::CWindow* window, int reverb, int deviceIndex, int sampleRate,
                           int bitsPerSample);
    bool IsInitialised() const { return m_initialised; }
    platform::ISoundDevice* GetDevice() const { return m_device.get(); }
    // The platform's output device object of the open output; null without one.
    platform::ISoundDevice* GetDirectSoundObject() const { return m_initialised ? m_device.get() : nullptr; }

    // Sets the music stream folder (a backslash is appended when missing) and reads
    // the stream table; 1 when the table was read, and 1 without effect before Init.
    int SetStreamSource(std::string_view streamFolder, std::string_view streamTable);
    const std::string& GetStreamFolder() const { return m_streamFolder; }
    const CFileRegistry& GetStreamTable() const { return m_streamTable; }

    // Appends a sound archive (1); 0 when it cannot be opened. Does nothing (1) before Init.
    int AddSampleArchive(std::string_view path);
    // Closes every sample archive.
    void ClearSampleArchives();
    size_t GetArchiveCount() const { return m_archives.size(); }
    // The first archive's entry of that sample name, or null; with its size and archive.
    [[nodiscard]] const uint8_t* FindSampleData(std::string_view name, uint32_t* size = nullptr,
                                                CMappedResource** archive = nullptr);
    // 1 when an archive holds a sample of that name, else 0; nothing is read or held.
    [[nodiscard]] int FindSample(std::string_view name) const;
    // Empties names, then appends the matching entry names of each archive in order.
    void ListSampleFiles(std::vector<std::string>& names, const char* pattern) const;

    // 0..100, clamped, applied to every voice; nothing happens before Init. Each answers 0.
    int SetSfxVolume(int volume);
    int SetSpeechVolume(int volume);
    int SetStreamVolume(int volume);
    int GetSfxVolume() const { return m_sfxVolume; }
    int GetSpeechVolume() const { return m_speechVolume; }
    int GetStreamVolume() const { return m_streamVolume; }

    // The music stream. Switch modes of PlayStream and StopStream.
    static constexpr int kStreamSwitchAtEnd = 1;
    static constexpr int kStreamSwitchAfterFade = 2;
    static constexpr int kStreamSwitchAtMarker = 3;
    static constexpr int kStreamSwitchNow = 4;
    // States of the stream.
    static constexpr int kStreamIdle = 0;
    static constexpr int kStreamPlaying = 1;
    static constexpr int kStreamSwitching = 2;
    static constexpr int32_t kNoFrame = 2147483647;
    // Worker pass period and the half of an output buffer, in milliseconds.
    static constexpr uint32_t kStreamPassMs = 100;
    static constexpr uint32_t kStreamMinimumBufferMs = 100;

    static constexpr float kDefaultFadeStep = 1.0f / 96;
    // The stream's volume and fade. outputVolume = volume × level × 127 / 100.
    struct SFadeLevel {
        int volume = 100;
        int outputVolume = 127;
        float level = 1;
        float step = kDefaultFadeStep;
        int direction = 0; // 0 none, 1 fading in, 2 fading out
        bool fadedOut = false;
        uint32_t restoreTime = 0;
    };

    // The decoder of stream files; the MPEG codec unless one is set before Init.
    void SetStreamCodec(std::unique_ptr<platform::IStreamCodec> codec) { m_streamCodec = std::move(codec); }
    // Whether Init starts the stream worker thread (tests run the passes by hand).
    void SetStreamWorkerEnabled(bool enabled) { m_streamWorkerEnabled = enabled; }
    bool HasStreamWorker() const { return m_streamWorker.joinable(); }
    // 0 when no codec is available, else 1 (the request was taken or ignored).
    int PlayStream(std::string_view name, int mode);
    void StopStream(int mode);
    std::string GetCurrentStreamName();
    void FadeStreamOut();
    void FadeStreamIn();
    void PauseStream();
    void ResumeStream();
    // One worker pass: advances the fade, then hands the output every free half.
    void RunStreamPass();
    // Waits until a pending switch has happened (state no longer 2), at most timeoutMs;
    // without a worker it returns at once. The state answered.
    int WaitForStreamSwitch(uint32_t timeoutMs = 1000);
    int GetStreamState();
    int GetPendingStreamMode() { return ReadStreamField(m_pendingMode); }
    int32_t GetStreamSwitchFrame() { return ReadStreamField(m_switchFrame); }
    int32_t GetStreamPosition() { return ReadStreamField(m_position); }
    int32_t GetStreamFramesPerBuffer() { return ReadStreamField(m_framesPerBuffer); }
    SFadeLevel GetStreamFade() { return ReadStreamField(m_fade); }

    // Stops every busy voice and the music stream where they are, and resumes them.
    void PauseAll();
    void ResumeAll();
    // Ends every voice and drops every queued sound; with the low byte of flag set,
    // stops the music stream too. Sound ids go on from where they were.
    void StopAllSounds(int flag);

    // The three environment (reverb) values: level, reflection time in seconds and
    // damping; voices started while reverb is enabled carry them to the mixer.
    void SetReverb(float first, float second, float third) { m_reverb = {first, second, third}; }
    const std::array<float, 3>& GetReverb() const { return m_reverb; }

    // Once per client tick: releases ended voices, restarts queued sounds, then runs
    // the sound sequences and the ambient slots.
    void Update();

    // The listening point and facing; the facing keeps only its horizontal part, made
    // unit length ((1, 0, 0) when it has none). Positional sounds follow it.
    void SetListener(const CVector& position, const CVector& facing);
    const CVector& GetListenerPosition() const { return m_listenerPosition; }
    const CVector& GetListenerFacing() const { return m_listenerFacing; }

    // A sound id, or −1. Volume 0..100, pan −100..100; a looped sound that finds no
    // voice waits in the queue under the id answered.
    int32_t PlaySound(std::string_view name, int priority, int volume, int pan, bool looped, bool heightFade,
                      bool speech, bool decode);
    int32_t PlaySoundAt(std::string_view name, int priority, const CVector& position, float nearDistance,
                        float farDistance, bool looped, bool speech);
    // 1 when the sound was found playing or queued; it becomes non-positional.
    int SetSoundVolumePan(int32_t id, int volume, int pan);
    // 1 when the sound was found playing or queued; it becomes positional.
    int SetSoundPosition(int32_t id, const CVector& position, float nearDistance, float farDistance);
    // Always −1, so callers clear their stored id with the answer.
    int32_t StopSound(int32_t id);
    // The voice that plays the sound, or −1 (an ended voice is released on the way).
    int GetPlayingVoice(int32_t id);
    // The queued record of the sound, or null.
    [[nodiscard]] const SQueuedSound* FindQueuedSound(int32_t id) const;
    // Seconds of the sound's sample, or 0.
    float GetSoundLength(int32_t id);
    const SSoundVoice& GetVoice(int index) const { return m_voices[static_cast<size_t>(index)]; }
    size_t GetQueuedCount() const { return m_queue.size(); }
    int32_t GetNextSoundId() const { return m_nextSoundId; }
    // Cache bookkeeping, for the memory budget.
    uint32_t GetCachedBytes() const { return m_cachedBytes; }
    bool IsSampleCached(std::string_view name) const { return m_cacheIndex.contains(std::string(name)); }

    // Ambient slots: random one-shots of the names around a point, more often near it.
    // A slot index 0..15, or −1.
    int32_t AddAmbientSound(const std::vector<std::string>& names, const CVector& position, float innerRadius,
                            float outerRadius, int32_t minimumInterval, int32_t maximumInterval);
    void UpdateAmbientSound(int32_t slot, const CVector& position, float innerRadius, float outerRadius,
                            int32_t minimumInterval, int32_t maximumInterval);
    // Always −1.
    int32_t RemoveAmbientSound(int32_t slot);

    // Sound sequences: the names played one after another at a point. A handle, or −1.
    int32_t StartSoundSequence(const std::vector<std::string>& names, int32_t priority,
                               const CVector& position, float nearDistance, float farDistance, bool random,
                               int32_t count, SequenceChooser chooser);
    int MoveSoundSequence(int32_t handle, const CVector& position);
    int UpdateSoundSequence(int32_t handle, const CVector& position, float nearDistance, float farDistance,
                            int32_t remaining);
    // Always −1.
    int32_t StopSoundSequence(int32_t handle);
    // The sound a sequence plays now, or −1.
    int32_t GetSequenceSound(int32_t handle) const;

    // Negates the pan of every sound.
    bool m_reverseStereo = false;

private:
    struct SCachedSample {
        std::shared_ptr<const platform::SSoundSample> sample;
        std::string name;
        uint32_t lastUse = 0;
        uint32_t size = 0;
        int32_t useCount = 0;
    };
    struct SAmbientSlot {
        bool active = false;
        std::vector<std::string> names;
        CVector position;
        float innerRadius = 0;
        float outerRadius = 0;
        int32_t minimumInterval = -1;
        int32_t maximumInterval = -1;
        uint32_t lastPlayed = 0;
    };
    struct SSequenceSlot {
        bool active = false;
        std::vector<std::string> names;
        int32_t currentSound = -1;
        CVector position;
        float nearDistance = 0;
        float farDistance = 0;
        int32_t remaining = -1;
        int32_t nextIndex = -1;
        int32_t priority = -1;
        bool random = false;
        SequenceChooser chooser = nullptr;
        uint32_t starts = 0;
        int32_t handle = -1;
    };

    void Reset();
    template <class T> T ReadStreamField(const T& field) {
        std::lock_guard lock(m_streamLock);
        return field;
    }
    [[nodiscard]] bool OpenStreamOutput();
    void CloseStreamOutput();
    void ResetStreamFields();
    void StartStreamWorker();
    void StopStreamWorker();
    void StreamWorkerLoop();
    void AdvanceFade();
    void StartFade(int direction);
    void SetRestoreTime(uint32_t delay);
    void RefillStreamBuffer();
    void OpenNextStreamFile(size_t at);
    size_t OnStreamRead(std::span<uint8_t> destination, int64_t offset);
    int32_t TakeSoundId();
    int32_t StartSound(const SSoundState& state, bool looped, bool decode);
    int ChooseVoice(int priority);
    void ReleaseVoice(int index);
    [[nodiscard]] int LoadSample(int index, const std::string& name, bool decode);
    void EvictCache(uint32_t incoming, uint32_t now);
    // Output volume (and pan for positional sounds) from the state and the listener.
    void ComputeOutput(SSoundState& state) const;
    int LibraryPan(int pan) const;
    void ApplyVoice(int index);
    void StartVoice(int index, bool looped, size_t bytePosition = 0);
    void RestartQueued();
    // A live voice playing the id, releasing an ended one; −1 when none.
    [[nodiscard]] int FindLiveVoice(int32_t id);
    [[nodiscard]] SQueuedSound* FindQueued(int32_t id);
    bool ValidSequence(int32_t handle) const;
    int AdvanceSequence(SSequenceSlot& slot);
    void FreeSequence(SSequenceSlot& slot);
    void UpdateSequences();
    void UpdateAmbient();

    std::unique_ptr<platform::ISoundDevice> m_device;
    std::vector<std::unique_ptr<CMappedResource>> m_archives;
    CFileRegistry m_streamTable;
    std::string m_streamFolder;
    std::array<SSoundVoice, kVoiceCount> m_voices{};
    CVector m_listenerPosition;
    CVector m_listenerFacing{1, 0, 0};
    int32_t m_nextSoundId = 0;
    std::array<SAmbientSlot, kAmbientSlots> m_ambient{};
    uint32_t m_lastAmbientPass = 0;
    std::array<SSequenceSlot, kSequenceSlots> m_sequences{};
    uint32_t m_cachedBytes = 0;
    std::list<SCachedSample> m_cache; // head: most recently used
    std::unordered_map<std::string, std::list<SCachedSample>::iterator> m_cacheIndex;
    std::map<int32_t, SQueuedSound> m_queue;
    bool m_initialised = false;
    bool m_reverbEnabled = false;
    std::array<float, 3> m_reverb{};
    int m_sfxVolume = 100;
    int m_speechVolume = 100;
    int m_streamVolume = 100;
    bool m_streamPaused = false;

    // The music stream; every field below is changed under m_streamLock, and the
    // current name also under m_nameLock (always taken second).
    std::recursive_mutex m_streamLock;
    std::mutex m_nameLock;
    std::condition_variable_any m_streamSwitched;
    std::thread m_streamWorker;
    std::atomic<bool> m_stopWorker{false};
    std::mutex m_workerMutex;
    std::condition_variable m_workerWake;
    bool m_streamWorkerEnabled = true;
    bool m_streamOutputOpen = false;
    std::unique_ptr<platform::IStreamCodec> m_streamCodec;
    std::unique_ptr<platform::IStreamDecoder> m_decoder;
    platform::CFile m_streamReader;
    std::atomic<int> m_streamState{kStreamIdle};
    std::array<std::vector<uint8_t>, 3> m_streamBuffers;
    int32_t m_bufferSize = -1;
    int32_t m_framesPerBuffer = -1;
    std::array<int, 2> m_halfBuffer{-1, -1};
    int m_spareBuffer = -1;
    int32_t m_position = -1;
    int32_t m_switchFrame = -1;
    int32_t m_loopFrame = -1;
    int32_t m_bytesPerFrame = -1;
    uint8_t m_fillByte = 0;
    SFadeLevel m_fade;
    std::string m_currentName;
    std::string m_nextName;
    std::vector<int32_t> m_markers1;
    std::vector<int32_t> m_markers2;
    int m_pendingMode = kStreamSwitchNow;
    uint32_t m_fileSize = 0;
    uint32_t m_readPosition = 0;
};

// The sound manager that exists, or null.
CSoundManager* GetSoundManager();
