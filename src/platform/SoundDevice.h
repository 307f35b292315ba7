#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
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

// IMA ADPCM: the step sizes by step index, and the change of the index by nibble.
inline constexpr std::array<int16_t, 89> kImaSteps = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
inline constexpr std::array<int, 16> kImaIndexSteps = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                       -1, -1, -1, -1, 2, 4, 6, 8};

// Interleaved stereo frames (left, right) at the mixer's rate.
using CPcmFrames = std::vector<int16_t>;

// The sample data a voice plays, in its own format: PCM of 8 (unsigned) or 16 (signed)
// bits, or IMA ADPCM (4 bits, blocks that each start with a header per channel);
// mono or stereo, at its own rate. The bytes are kept alive by owner.
struct SSoundSample {
    enum class EFormat { Pcm, ImaAdpcm };
    EFormat format = EFormat::Pcm;
    int channels = 2;
    int bits = 16;
    int rate = kMixerRate;
    size_t blockAlign = 4;     // bytes per frame (PCM) or per block (ADPCM)
    size_t framesPerBlock = 1; // 1 for PCM
    size_t frameCount = 0;
    std::span<const uint8_t> data;
    std::shared_ptr<const void> owner;

    // Byte offset of a frame; ADPCM answers the start of the frame's block.
    size_t ByteOfFrame(size_t frame) const { return frame / framesPerBlock * blockAlign; }
    // The frame that starts at a byte offset, rounded down to a whole block or frame.
    size_t FrameOfByte(size_t byte) const { return byte / blockAlign * framesPerBlock; }
    // A sample that the mixer can play without reading past its data.
    bool IsPlayable() const;
    // Decodes one ADPCM block (blockAlign bytes) into interleaved frames, framesPerBlock of them.
    void DecodeBlock(size_t block, std::span<int16_t> frames) const;
};

class CReverb;

// Wraps mixer-rate stereo frames as a sample.
std::shared_ptr<const SSoundSample> MakePcmSample(std::shared_ptr<const CPcmFrames> frames);

class CSoundMixer {
public:
    // The voice index of the music stream.
    static constexpr int kStreamVoice = kMixerVoices;

    CSoundMixer();
    ~CSoundMixer();

    // Binds a sample to a voice, stopped at its start with the ended flag clear.
    // False for a voice outside 0..14 or a sample that cannot play.
    bool SetVoiceSample(int voice, std::shared_ptr<const SSoundSample> sample);
    bool SetVoiceSamples(int voice, std::shared_ptr<const CPcmFrames> frames) {
        return SetVoiceSample(voice, MakePcmSample(std::move(frames)));
    }
    // Starts a voice at a byte position of its sample (0: its start).
    void StartVoice(int voice, size_t bytePosition = 0);
    // Stops a voice where it is, so that ResumeVoice goes on from there.
    void StopVoice(int voice);
    void ResumeVoice(int voice);
    // Stops a voice and forgets its sample.
    void EndVoice(int voice);
    void SetVoiceVolume(int voice, int volume);
    void SetVoicePan(int voice, int pan);
    void SetVoiceLoop(int voice, bool loop);
    int GetVoiceVolume(int voice) const;
    int GetVoicePan(int voice) const;
    bool IsVoicePlaying(int voice) const;
    // Set by the mixing thread when a voice without loop played to its end.
    bool HasVoiceEnded(int voice) const;
    // Frame position inside the bound sample.
    size_t GetVoicePosition(int voice) const;
    void SetVoicePosition(int voice, size_t frame);
    // Byte position inside the sample data (ADPCM: the start of the current block).
    size_t GetVoiceBytePosition(int voice) const;
    void SetVoiceBytePosition(int voice, size_t byte);

    // The master reverb over the sample voices that send to it. level: the share of the
    // reverberated sound added to the mix, 0..1 (0 turns the reverb off and leaves the
    // mix exactly as without it); reflectionTime: seconds the tail takes to fall by
    // 60 dB; damping: 0 or more, higher values dull the tail's high frequencies sooner.
    void SetReverb(float level, float reflectionTime, float damping);
    // Whether a voice feeds the reverb; a newly bound or ended voice does not.
    void SetVoiceReverb(int voice, bool send);
    bool GetVoiceReverb(int voice) const;

    // The stream voice plays queued buffers one after another; it is silent when none waits.
    void QueueStreamBuffer(CPcmFrames frames);
    size_t QueuedStreamBuffers() const;
    void ClearStream();
    void SetStreamVolume(int volume);
    void SetStreamPaused(bool paused);
    bool IsStreamPaused() const;

    // The double-buffered stream output: two halves of PCM in the stream file's own
    // format (8-bit unsigned or 16-bit signed, mono or stereo, at its rate), played
    // alternately after the queued buffers; a half is free again once it has played.
    void SetStreamFormat(int rate, int channels, int bits);
    // The half to load next, or −1 while both wait to play.
    int StreamHalfReady() const;
    void LoadStreamHalf(int half, std::span<const uint8_t> bytes);

    // The movie input: the playing movie's sound as mixer-rate stereo frames, played
    // as they arrive at a volume of 0..32768 (32768: as decoded). At most
    // kMovieSoundLimit frames wait; beyond that the oldest are dropped.
    static constexpr size_t kMovieSoundLimit = 10 * kMixerRate;
    void QueueMovieSound(std::span<const int16_t> frames);
    size_t QueuedMovieFrames() const;
    void ClearMovieSound();
    void SetMovieVolume(int volume);
    int GetMovieVolume() const;

    // Mixes the next frames into out (interleaved stereo; out.size() / 2 frames).
    void Mix(std::span<int16_t> out);

private:
    struct SVoice {
        std::shared_ptr<const SSoundSample> sample;
        uint64_t position = 0; // frames, 32.32 fixed point
        uint64_t step = 0;     // source frames per output frame, 32.32
        int volume = 127;
        int pan = 64;
        bool loop = false;
        bool playing = false;
        bool reverb = false;
        // The decoded ADPCM block the position lies in.
        size_t cachedBlock = SIZE_MAX;
        std::vector<int16_t> blockFrames;
    };
    bool Valid(int voice) const { return voice >= 0 && voice < kMixerVoices; }
    void ResetVoice(int voice);
    void MixVoice(SVoice& v, std::atomic<bool>& ended, std::span<int32_t> mix);
    void MixStreamHalves(std::span<int32_t> mix);
    void MixMovieSound(std::span<int32_t> mix);
    static void Accumulate(std::span<int32_t> mix, const int16_t* frames, size_t count, int volume, int pan);

    mutable std::mutex m_lock;
    std::array<SVoice, kMixerVoices> m_voices{};
    std::array<std::atomic<bool>, kMixerVoices> m_ended{};
    std::vector<CPcmFrames> m_stream;
    size_t m_streamPosition = 0; // in frames of the first queued buffer
    int m_streamVolume = 127;
    bool m_streamPaused = false;
    struct SStreamHalf {
        std::vector<uint8_t> bytes;
        bool loaded = false;
    };
    std::array<SStreamHalf, 2> m_halves{};
    int m_playingHalf = 0;
    uint64_t m_halfPosition = 0; // frames, 32.32 fixed point
    uint64_t m_halfStep = uint64_t{1} << 32;
    int m_halfChannels = 2;
    int m_halfBits = 16;
    std::vector<int32_t> m_scratch;
    // The sum of the voices that feed the reverb, before it joins the mix.
    std::vector<int32_t> m_send;
    std::unique_ptr<CReverb> m_reverb;
    // Waiting movie samples from m_moviePosition on (interleaved stereo).
    std::vector<int16_t> m_movieSound;
    size_t m_moviePosition = 0;
    int m_movieVolume = 32768;
};

class ISoundDevice {
public:
    virtual ~ISoundDevice() = default;
    // Opens the output. The mixer always runs at 44100 Hz, 16 bit, stereo; a rate
    // above that or a width other than 8 or 16 bits is refused.
    [[nodiscard]] virtual bool Open(int sampleRate, int bitsPerSample) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual CSoundMixer& Mixer() = 0;
    // A device without an output thread of its own (the null device) can be told to keep
    // pace with the clock: each Pump then mixes the time passed since the last one.
    virtual void SetPaced(bool /*paced*/) {}
    virtual void Pump() {}
};

// Mixes only when advanced; keeps what it mixed last. With a capture file it also
// collects everything it mixed and writes it as a 16-bit stereo WAV file at Close.
class CNullSoundDevice final : public ISoundDevice {
public:
    ~CNullSoundDevice() override { Close(); }
    [[nodiscard]] bool Open(int sampleRate, int bitsPerSample) override;
    void Close() override;
    bool IsOpen() const override { return m_open; }
    CSoundMixer& Mixer() override { return m_mixer; }

    void SetPaced(bool paced) override;
    void Pump() override;
    // Mixes the next frames (nothing while closed) and answers them.
    std::span<const int16_t> Advance(size_t frames);
    uint64_t RenderedFrames() const { return m_rendered; }
    void SetCaptureFile(std::filesystem::path path) { m_capturePath = std::move(path); }

private:
    CSoundMixer m_mixer;
    CPcmFrames m_output;
    CPcmFrames m_captured;
    std::filesystem::path m_capturePath;
    uint64_t m_rendered = 0;
    bool m_open = false;
    bool m_paced = false;
    uint32_t m_lastPump = 0;
    uint32_t m_pumpRemainder = 0; // in 1/1000 frames
};

// SDL2 audio: a device opened with a callback that mixes on SDL's audio thread.
class CSdlSoundDevice final : public ISoundDevice {
public:
    // deviceName empty: SDL's default output.
    explicit CSdlSoundDevice(std::string deviceName = {}) : m_deviceName(std::move(deviceName)) {}
    ~CSdlSoundDevice() override { Close(); }
    [[nodiscard]] bool Open(int sampleRate, int bitsPerSample) override;
    void Close() override;
    bool IsOpen() const override { return m_device != 0; }
    CSoundMixer& Mixer() override { return m_mixer; }

    // Number of callbacks run and the longest one in microseconds.
    uint64_t GetCallbackCount() const { return m_callbacks.load(); }
    uint64_t GetLongestCallbackMicros() const { return m_longestCallback.load(); }
    int GetBufferFrames() const { return m_bufferFrames; }

private:
    static void Callback(void* user, uint8_t* stream, int length);

    CSoundMixer m_mixer;
    std::string m_deviceName;
    uint32_t m_device = 0;
    bool m_ownsSubsystem = false;
    int m_bufferFrames = 0;
    std::atomic<uint64_t> m_callbacks{0};
    std::atomic<uint64_t> m_longestCallback{0};
};

// Appends the name of every audio output device; false when the enumeration fails.
bool ListSoundDevices(std::vector<std::string>& names);

// Writes 16-bit stereo frames at the mixer's rate as a WAV file (temporary file, then rename).
[[nodiscard]] bool WriteWaveFile(const std::filesystem::path& path, std::span<const int16_t> frames);

// The device for this machine: the null device when headless or when SDL's audio
// cannot start, else SDL's. The environment variable ZEMBRITH_SOUND_CAPTURE names a
// WAV file into which the null device writes what it mixed.
[[nodiscard]] std::unique_ptr<ISoundDevice> CreateSoundDevice(bool headless);

} // namespace platform
