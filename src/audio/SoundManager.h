#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"
#include "core/FileRegistry.h"
#include "core/Math.h"
#include "platform/SoundDevice.h"

class CMappedResource;
namespace platform {
class CWindow;
}

// The one sound service: the output device with its fifteen sample voices and the
// music stream, the sample archives, the three volumes and the reverse-stereo switch.
// The client world creates it; while it exists GetSoundManager() answers it.
class CSoundManager : public CBaseObject {
public:
    static constexpr int kVoiceCount = platform::kMixerVoices;

    CSoundManager();
    ~CSoundManager() override;

    // Puts every field back to its initial value.
    int Create() override;
    // Closes the device and the archives; safe when nothing is open.
    void Destroy() override;
    const char* GetClassName() const override { return "CSoundManager"; }
    int GetClassId() const override { return 14; }

    // Opens the digital output (start-up passes 44100 and 16). 1 on success.
    int Open(platform::CWindow* window, int reverb, int deviceIndex, int sampleRate, int bitsPerSample);
    bool IsInitialised() const { return m_initialised; }
    platform::ISoundDevice* GetDevice() const { return m_device.get(); }

    // Sets the music stream folder and reads the stream table; 1 when the table was read.
    int OpenStreams(std::string_view streamFolder, std::string_view streamTable);
    const std::string& GetStreamFolder() const { return m_streamFolder; }
    const CFileRegistry& GetStreamTable() const { return m_streamTable; }

    // Appends a sound archive (1); 0 when it cannot be opened. Does nothing (1) before Open.
    int AddArchive(std::string_view path);
    // Releases every loaded sample and closes the archives.
    void ReleaseSamples();
    size_t GetArchiveCount() const { return m_archives.size(); }
    // The first sound archive ("sfx.res"), or null before one is open.
    const CMappedResource* GetFirstArchive() const {
        return m_archives.empty() ? nullptr : m_archives.front().get();
    }

    // 0..100, clamped; nothing happens before Open. Each answers 0.
    int SetSfxVolume(int volume);
    int SetSpeechVolume(int volume);
    int SetStreamVolume(int volume);
    int GetSfxVolume() const { return m_sfxVolume; }
    int GetSpeechVolume() const { return m_speechVolume; }
    int GetStreamVolume() const { return m_streamVolume; }

    // Stops every playing voice and the music stream where they are, and resumes them.
    void PauseAll();
    void ResumeAll();
    // Ends every voice; with the low byte of flag set, stops the music stream too.
    void StopAllSounds(int flag);

    // The three environment (reverb) values.
    void SetReverb(float first, float second, float third) { m_reverb = {first, second, third}; }
    const std::array<float, 3>& GetReverb() const { return m_reverb; }

    // Once per client tick.
    void Update() {}

    // The listening point and facing; the facing keeps only its horizontal part, made
    // unit length ((1, 0, 0) when it has none). Positional sounds follow it.
    void SetListener(const CVector& position, const CVector& facing);
    const CVector& GetListenerPosition() const { return m_listenerPosition; }
    const CVector& GetListenerFacing() const { return m_listenerFacing; }

    // The first archive's entry of that sample name, or null; with its size.
    const uint8_t* FindSampleData(std::string_view name, uint32_t* size = nullptr);

    // The playing calls at their least until samples reach the mixer: while the output
    // is open each play hands out the next sound id, and every call is noted.
    struct SSoundCall {
        enum class EKind { Play, PlayAt, VolumePan, Stop };
        EKind kind = EKind::Play;
        std::string name;
        int32_t id = -1;
        int priority = 0;
        int volume = 0;
        int pan = 0;
        CVector position;
        float nearDistance = 0, farDistance = 0;
        bool looped = false;
    };
    // A sound id, or −1 before Open.
    int32_t PlaySound(std::string_view name, int priority, int volume, int pan, bool looped, bool heightFade,
                      bool speech, bool decode);
    int32_t PlaySoundAt(std::string_view name, int priority, const CVector& position, float nearDistance,
                        float farDistance, bool looped, bool speech);
    // 1 when the sound is playing, else 0.
    int SetSoundVolumePan(int32_t id, int volume, int pan);
    // Always −1, so callers clear their stored id with the answer.
    int32_t StopSound(int32_t id);
    // The voice a sound plays on (0 while it plays, as voices are not handed out
    // yet), or -1 when it does not play.
    int GetPlayingVoice(int32_t id) const;
    // Whether the sound waits for a voice; nothing waits while every play starts at once.
    bool FindQueuedSound(int32_t /*id*/) const { return false; }
    const std::vector<SSoundCall>& GetSoundCalls() const { return m_soundCalls; }
    void ClearSoundCalls() { m_soundCalls.clear(); }

    // Negates the pan of every sound.
    bool m_reverseStereo = false;

private:
    void Reset();
    // Notes a call of the given kind for the sound id; the caller fills the rest.
    SSoundCall& AddSoundCall(SSoundCall::EKind kind, int32_t id) {
        SSoundCall& call = m_soundCalls.emplace_back();
        call.kind = kind;
        call.id = id;
        return call;
    }

    std::unique_ptr<platform::ISoundDevice> m_device;
    std::vector<std::unique_ptr<CMappedResource>> m_archives;
    CFileRegistry m_streamTable;
    std::string m_streamFolder;
    std::array<float, 3> m_reverb{};
    std::array<bool, kVoiceCount> m_paused{};
    bool m_streamPaused = false;
    bool m_initialised = false;
    bool m_reverbEnabled = false;
    int m_sfxVolume = 100;
    int m_speechVolume = 100;
    int m_streamVolume = 100;
    CVector m_listenerPosition;
    CVector m_listenerFacing{1, 0, 0};
    int32_t m_nextSoundId = 0;
    std::vector<int32_t> m_playingIds;
    std::vector<SSoundCall> m_soundCalls;
};

// The sound manager that exists, or null.
CSoundManager* GetSoundManager();

// Plays the music themes of a zone. Until its tracks play, it keeps the zone's
// theme, the named track asked for last and the hold that keeps the theme from
// starting while a zone loads.
class CMusicSystem : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    int Segment() override { return 1; }
    const char* GetClassName() const override { return "CMusicSystem"; }
    int GetClassId() const override { return 14; }

    // The zone's theme (an ostrel name, or "final") and whether it is a cave; holds
    // the theme until the client tick releases it.
    void SetZoneMode(std::string_view theme, bool cave) {
        m_zoneTheme = theme;
        m_cave = cave;
        m_hold = true;
    }
    void ClearHold() { m_hold = false; }
    bool IsHeld() const { return m_hold; }
    void PlayTrack(std::string_view name) { m_track = name; }
    const std::string& GetZoneTheme() const { return m_zoneTheme; }
    bool IsCave() const { return m_cave; }
    const std::string& GetTrack() const { return m_track; }

private:
    std::string m_zoneTheme;
    std::string m_track;
    bool m_cave = false;
    bool m_hold = false;
};
