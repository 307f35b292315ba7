#include "platform/SoundDevice.h"

#include <algorithm>

namespace platform {

namespace {

int ClampLevel(int value) {
    return std::clamp(value, 0, 127);
}

} // namespace

CSoundMixer::CSoundMixer() = default;

bool CSoundMixer::SetVoiceSamples(int voice, std::shared_ptr<const CPcmFrames> frames) {
    if (!Valid(voice)) return false;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    v.frames = std::move(frames);
    v.position = 0;
    v.playing = false;
    v.ended = false;
    return true;
}

void CSoundMixer::StartVoice(int voice) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    v.position = 0;
    v.ended = false;
    v.playing = v.frames != nullptr;
}

void CSoundMixer::StopVoice(int voice) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    m_voices[voice].playing = false;
}

void CSoundMixer::ResumeVoice(int voice) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    if (v.frames && !v.ended) v.playing = true;
}

void CSoundMixer::EndVoice(int voice) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    m_voices[voice] = SVoice{};
}

void CSoundMixer::SetVoiceVolume(int voice, int volume) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    m_voices[voice].volume = ClampLevel(volume);
}

void CSoundMixer::SetVoicePan(int voice, int pan) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    m_voices[voice].pan = ClampLevel(pan);
}

void CSoundMixer::SetVoiceLoop(int voice, bool loop) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    m_voices[voice].loop = loop;
}

bool CSoundMixer::IsVoicePlaying(int voice) const {
    if (!Valid(voice)) return false;
    std::lock_guard lock(m_lock);
    return m_voices[voice].playing;
}

bool CSoundMixer::HasVoiceEnded(int voice) const {
    if (!Valid(voice)) return false;
    std::lock_guard lock(m_lock);
    return m_voices[voice].ended;
}

size_t CSoundMixer::GetVoicePosition(int voice) const {
    if (!Valid(voice)) return 0;
    std::lock_guard lock(m_lock);
    return m_voices[voice].position;
}

void CSoundMixer::SetVoicePosition(int voice, size_t frame) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    const size_t count = v.frames ? v.frames->size() / 2 : 0;
    v.position = std::min(frame, count);
}

void CSoundMixer::QueueStreamBuffer(CPcmFrames frames) {
    if (frames.size() < 2) return;
    frames.resize(frames.size() & ~size_t{1});
    std::lock_guard lock(m_lock);
    m_stream.push_back(std::move(frames));
}

size_t CSoundMixer::QueuedStreamBuffers() const {
    std::lock_guard lock(m_lock);
    return m_stream.size();
}

void CSoundMixer::ClearStream() {
    std::lock_guard lock(m_lock);
    m_stream.clear();
    m_streamPosition = 0;
}

void CSoundMixer::SetStreamVolume(int volume) {
    std::lock_guard lock(m_lock);
    m_streamVolume = ClampLevel(volume);
}

void CSoundMixer::SetStreamPaused(bool paused) {
    std::lock_guard lock(m_lock);
    m_streamPaused = paused;
}

bool CSoundMixer::IsStreamPaused() const {
    std::lock_guard lock(m_lock);
    return m_streamPaused;
}

// Gains: volume / 127 times a balance law that keeps both sides at full level in
// the centre (64) and fades the far side out towards the edges.
void CSoundMixer::Accumulate(std::span<int32_t> mix, const int16_t* frames, size_t count, int volume,
                             int pan) {
    const int32_t left = volume * std::min(63, 127 - pan);
    const int32_t right = volume * std::min(64, pan);
    for (size_t i = 0; i < count; ++i) {
        mix[2 * i] += frames[2 * i] * left / (127 * 63);
        mix[2 * i + 1] += frames[2 * i + 1] * right / (127 * 64);
    }
}

void CSoundMixer::Mix(std::span<int16_t> out) {
    const size_t frameCount = out.size() / 2;
    std::lock_guard lock(m_lock);
    m_scratch.assign(frameCount * 2, 0);
    std::span<int32_t> mix(m_scratch);

    for (SVoice& v : m_voices) {
        if (!v.playing || !v.frames) continue;
        const size_t length = v.frames->size() / 2;
        size_t done = 0;
        while (done < frameCount && v.playing) {
            if (v.position >= length) {
                if (v.loop && length > 0) {
                    v.position = 0;
                } else {
                    v.playing = false;
                    v.ended = true;
                    break;
                }
            }
            const size_t take = std::min(frameCount - done, length - v.position);
            Accumulate(mix.subspan(done * 2), v.frames->data() + v.position * 2, take, v.volume, v.pan);
            v.position += take;
            done += take;
        }
        if (v.position >= length && !v.loop) {
            v.playing = false;
            v.ended = true;
        }
    }

    if (!m_streamPaused) {
        size_t done = 0;
        while (done < frameCount && !m_stream.empty()) {
            const CPcmFrames& buffer = m_stream.front();
            const size_t length = buffer.size() / 2;
            const size_t take = std::min(frameCount - done, length - m_streamPosition);
            Accumulate(mix.subspan(done * 2), buffer.data() + m_streamPosition * 2, take, m_streamVolume, 64);
            m_streamPosition += take;
            done += take;
            if (m_streamPosition >= length) {
                m_stream.erase(m_stream.begin());
                m_streamPosition = 0;
            }
        }
    }

    for (size_t i = 0; i < frameCount * 2; ++i)
        out[i] = static_cast<int16_t>(std::clamp(m_scratch[i], int32_t{-32768}, int32_t{32767}));
}

bool CNullSoundDevice::Open(int sampleRate, int bitsPerSample) {
    if (sampleRate <= 0 || sampleRate > kMixerRate || (bitsPerSample != 8 && bitsPerSample != 16))
        return false;
    m_open = true;
    return true;
}

std::span<const int16_t> CNullSoundDevice::Advance(size_t frames) {
    if (!m_open) return {};
    m_output.assign(frames * 2, 0);
    m_mixer.Mix(m_output);
    m_rendered += frames;
    return m_output;
}

std::unique_ptr<ISoundDevice> CreateSoundDevice(bool /*headless*/) {
    return std::make_unique<CNullSoundDevice>();
}

} // namespace platform
