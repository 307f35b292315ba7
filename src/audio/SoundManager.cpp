#include "audio/SoundManager.h"

#include <algorithm>

#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

CSoundManager* g_soundManager = nullptr;

// Caller volumes 0..100 to mixer levels 0..127.
int MixerLevel(int volume) {
    return volume * 127 / 100;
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

void CSoundManager::Reset() {
    m_initialised = false;
    m_reverbEnabled = false;
    m_reverseStereo = false;
    m_reverb = {};
    m_paused = {};
    m_nextSoundId = 0;
    m_playingIds.clear();
    m_soundCalls.clear();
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

void CSoundManager::Destroy() {
    ReleaseSamples();
    m_streamTable.Close();
    m_streamFolder.clear();
    if (m_device) {
        m_device->Mixer().ClearStream();
        for (int voice = 0; voice < kVoiceCount; ++voice) m_device->Mixer().EndVoice(voice);
        m_device->Close();
        m_device.reset();
    }
    m_initialised = false;
}

int CSoundManager::Open(platform::CWindow* /*window*/, int reverb, int /*deviceIndex*/, int sampleRate,
                        int bitsPerSample) {
    if (m_initialised) return 1;
    auto device = platform::CreateSoundDevice(platform::IsHeadless());
    if (!device || !device->Open(std::min(sampleRate, platform::kMixerRate), bitsPerSample)) {
        WarningPrint("CSoundManager::Open. Can't open the sound output.\n");
        return 0;
    }
    m_device = std::move(device);
    m_reverbEnabled = reverb != 0;
    m_initialised = true;
    return 1;
}

int CSoundManager::OpenStreams(std::string_view streamFolder, std::string_view streamTable) {
    m_streamFolder = std::string(streamFolder);
    m_streamTable.Close();
    return m_streamTable.Open(std::string(streamTable).c_str());
}

int CSoundManager::AddArchive(std::string_view path) {
    if (!m_initialised) return 1;
    // The archive reader treats a missing file as fatal; a missing sound archive is not.
    if (!platform::FileExists(path)) return 0;
    auto archive = std::make_unique<CMappedResource>();
    if (!archive->OpenResource(std::string(path).c_str(), false)) return 0;
    m_archives.push_back(std::move(archive));
    return 1;
}

const uint8_t* CSoundManager::FindSampleData(std::string_view name, uint32_t* size) {
    for (auto& archive : m_archives)
        if (const uint8_t* data = archive->GetResource(name, size)) return data;
    return nullptr;
}

int32_t CSoundManager::PlaySound(std::string_view name, int priority, int volume, int pan, bool looped,
                                 bool /*heightFade*/, bool /*speech*/, bool /*decode*/) {
    if (!m_initialised) return -1;
    const int32_t id = m_nextSoundId++;
    m_playingIds.push_back(id);
    SSoundCall& call = AddSoundCall(SSoundCall::EKind::Play, id);
    call.name = name;
    call.priority = priority;
    call.volume = volume;
    call.pan = pan;
    call.looped = looped;
    return id;
}

int32_t CSoundManager::PlaySoundAt(std::string_view name, int priority, const CVector& position,
                                   float nearDistance, float farDistance, bool looped, bool /*speech*/) {
    if (!m_initialised) return -1;
    const int32_t id = m_nextSoundId++;
    if (looped) m_playingIds.push_back(id);
    SSoundCall& call = AddSoundCall(SSoundCall::EKind::PlayAt, id);
    call.name = name;
    call.priority = priority;
    call.position = position;
    call.nearDistance = nearDistance;
    call.farDistance = farDistance;
    call.looped = looped;
    return id;
}

int CSoundManager::SetSoundVolumePan(int32_t id, int volume, int pan) {
    if (!m_initialised) return 0;
    SSoundCall& call = AddSoundCall(SSoundCall::EKind::VolumePan, id);
    call.volume = volume;
    call.pan = pan;
    return std::find(m_playingIds.begin(), m_playingIds.end(), id) != m_playingIds.end() ? 1 : 0;
}

int CSoundManager::GetPlayingVoice(int32_t id) const {
    return std::find(m_playingIds.begin(), m_playingIds.end(), id) != m_playingIds.end() ? 0 : -1;
}

int32_t CSoundManager::StopSound(int32_t id) {
    if (!m_initialised) return -1;
    AddSoundCall(SSoundCall::EKind::Stop, id);
    std::erase(m_playingIds, id);
    return -1;
}

void CSoundManager::ReleaseSamples() {
    for (auto& archive : m_archives) archive->CloseResource();
    m_archives.clear();
}

int CSoundManager::SetSfxVolume(int volume) {
    if (!m_initialised) return 0;
    m_sfxVolume = std::clamp(volume, 0, 100);
    return 0;
}

int CSoundManager::SetSpeechVolume(int volume) {
    if (!m_initialised) return 0;
    m_speechVolume = std::clamp(volume, 0, 100);
    return 0;
}

int CSoundManager::SetStreamVolume(int volume) {
    if (!m_initialised) return 0;
    m_streamVolume = std::clamp(volume, 0, 100);
    m_device->Mixer().SetStreamVolume(MixerLevel(m_streamVolume));
    return 0;
}

void CSoundManager::PauseAll() {
    if (!m_device) return;
    platform::CSoundMixer& mixer = m_device->Mixer();
    for (int voice = 0; voice < kVoiceCount; ++voice) {
        if (mixer.IsVoicePlaying(voice)) {
            mixer.StopVoice(voice);
            m_paused[voice] = true;
        }
    }
    if (m_initialised && !mixer.IsStreamPaused()) {
        mixer.SetStreamPaused(true);
        m_streamPaused = true;
    }
}

void CSoundManager::ResumeAll() {
    if (!m_device) return;
    platform::CSoundMixer& mixer = m_device->Mixer();
    for (int voice = 0; voice < kVoiceCount; ++voice) {
        if (m_paused[voice]) mixer.ResumeVoice(voice);
        m_paused[voice] = false;
    }
    if (m_initialised && m_streamPaused) mixer.SetStreamPaused(false);
    m_streamPaused = false;
}

void CSoundManager::StopAllSounds(int flag) {
    if (!m_device) return;
    platform::CSoundMixer& mixer = m_device->Mixer();
    for (int voice = 0; voice < kVoiceCount; ++voice) mixer.EndVoice(voice);
    m_paused = {};
    m_playingIds.clear();
    m_nextSoundId = 0;
    if ((flag & 0xFF) != 0) mixer.ClearStream();
}

void CSoundManager::SetListener(const CVector& position, const CVector& facing) {
    m_listenerPosition = position;
    const CVector level = CVector{facing.x, facing.y, 0}.Normalized();
    m_listenerFacing = level == kZeroVector ? CVector{1, 0, 0} : level;
}
