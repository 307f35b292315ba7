#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// The one mixer: signed 16-bit stereo at 44100 Hz with fifteen sample voices and one
// music stream voice. Callers give volumes 0..127 and pans 0..127 (64 is the centre).
// A device drives the mixer: SDL2 audio on a real machine, and the null device, which
// mixes into memory only when told to advance, so that end-of-sample flags, loops
// and stream buffers are deterministic in tests.
namespace platform {

inline constexpr int kMixerRate = 44100;
inline constexpr int kMixerBits = 16;
inline constexpr int kMixerChannels = 2;
inline constexpr int kMixerVoices = 15;

// Interleaved stereo frames (left, right) at the mixer's rate.
using CPcmFrames = std::vector<int16_t>;

class CSoundMixer {
public:
    // The voice index of the music stream.
    static constexpr int kStreamVoice = kMixerVoices;

    CSoundMixer();

    // Binds frames to a sample voice, stopped at their start with the ended flag
    // clear. False for a voice outside 0..14.
    bool SetVoiceSamples(int voice, std::shared_ptr<const CPcmFrames> frames);
    void StartVoice(int voice);
    // Stops a voice where it is, so that ResumeVoice goes on from there.
    void StopVoice(int voice);
    void ResumeVoice(int voice);
    // Stops a voice and forgets its frames.
    void EndVoice(int voice);
    void SetVoiceVolume(int voice, int volume);
    void SetVoicePan(int voice, int pan);
    void SetVoiceLoop(int voice, bool loop);
    bool IsVoicePlaying(int voice) const;
    // Set when a voice without loop played to its end.
    bool HasVoiceEnded(int voice) const;
    // Frame position inside the bound frames.
    size_t GetVoicePosition(int voice) const;
    void SetVoicePosition(int voice, size_t frame);

    // The stream voice plays queued buffers one after another; it is silent when none waits.
    void QueueStreamBuffer(CPcmFrames frames);
    size_t QueuedStreamBuffers() const;
    void ClearStream();
    void SetStreamVolume(int volume);
    void SetStreamPaused(bool paused);
    bool IsStreamPaused() const;

    // Mixes the next frames into out (interleaved stereo; out.size() / 2 frames).
    void Mix(std::span<int16_t> out);

private:
    struct SVoice {
        std::shared_ptr<const CPcmFrames> frames;
        size_t position = 0; // in frames
        int volume = 127;
        int pan = 64;
        bool loop = false;
        bool playing = false;
        bool ended = false;
    };
    bool Valid(int voice) const { return voice >= 0 && voice < kMixerVoices; }
    static void Accumulate(std::span<int32_t> mix, const int16_t* frames, size_t count, int volume, int pan);

    mutable std::mutex m_lock;
    std::array<SVoice, kMixerVoices> m_voices{};
    std::vector<CPcmFrames> m_stream;
    size_t m_streamPosition = 0; // in frames of the first queued buffer
    int m_streamVolume = 127;
    bool m_streamPaused = false;
    std::vector<int32_t> m_scratch;
};

class ISoundDevice {
public:
    virtual ~ISoundDevice() = default;
    // Opens the output. The mixer always runs at 44100 Hz, 16 bit, stereo; a rate
    // above that or a width other than 8 or 16 bits is refused.
    virtual bool Open(int sampleRate, int bitsPerSample) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual CSoundMixer& Mixer() = 0;
};

// Mixes only when advanced; keeps what it mixed last.
class CNullSoundDevice final : public ISoundDevice {
public:
    bool Open(int sampleRate, int bitsPerSample) override;
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    CSoundMixer& Mixer() override { return m_mixer; }

    // Mixes the next frames (nothing while closed) and answers them.
    std::span<const int16_t> Advance(size_t frames);
    uint64_t RenderedFrames() const { return m_rendered; }

private:
    CSoundMixer m_mixer;
    CPcmFrames m_output;
    uint64_t m_rendered = 0;
    bool m_open = false;
};

// The device for this machine: the null device until the SDL2 output exists.
std::unique_ptr<ISoundDevice> CreateSoundDevice(bool headless);

} // namespace platform
