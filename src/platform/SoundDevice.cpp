/*
 * Mixes voices, streamed music and movie sound into 16-bit stereo and delivers it to an output.
 * Callers set up the mixer's state under m_lock, and Mix takes the same lock for a whole block,
 * adds the sources in 32 bits and clamps once at the end. The SDL device calls Mix from its audio
 * callback, while the null device calls it when advanced by hand or by the clock, and can keep the
 * result for a wave file. Samples are checked when they are given to a voice, because decoding and
 * mixing index their data without further tests. Positions in voices and stream halves are 32.32
 * fixed point, so sources can run at other rates than the mixer.
 */
#include "platform/SoundDevice.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/Clock.h"

namespace platform {

namespace {

// Volumes and pans share the range 0 to 127. The gain arithmetic counts on it: 32768 * 127 * 64 is
// 266338304, which fits in 32 bits.
int ClampLevel(int value) {
    return std::clamp(value, 0, 127);
}

// The state of one IMA ADPCM channel. Each nibble changes the predictor and the step index used by
// the next one, so nibbles must be fed in order from a block's start.
struct SImaChannel {
    int predictor = 0;
    int index = 0;
    int16_t Next(uint8_t nibble) {
        const int step = kImaSteps[static_cast<size_t>(index)];
        // The three low bits add a quarter, a half and a whole step to a fixed eighth, and bit 8
        // is the sign. With a step of 16, nibble 5 gives 2 + 4 + 16 = 22 and nibble 13 gives -22.
        int diff = step >> 3;
        if (nibble & 1) diff += step >> 2;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 4) diff += step;
        predictor = std::clamp(nibble & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        // The new index takes effect with the next nibble. The clamp keeps it inside the 89
        // entries of the step table.
        index = std::clamp(index + kImaIndexSteps[nibble], 0, 88);
        return static_cast<int16_t>(predictor);
    }
};

// One source frame as a stereo pair at a frame index inside the sample.
inline void PcmFrame(const SSoundSample& s, size_t frame, int16_t& left, int16_t& right) {
    const uint8_t* p = s.data.data() + frame * s.blockAlign;
    if (s.bits == 8) {
        // 8-bit samples are unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512. A mono sample is repeated on the right.
        left = static_cast<int16_t>((p[0] - 128) * 256);
        right = s.channels == 2 ? static_cast<int16_t>((p[1] - 128) * 256) : left;
    } else {
        // The value is put together from single bytes, low byte first, so the data needs no 16-bit
        // alignment.
        left = static_cast<int16_t>(p[0] | (p[1] << 8));
        right = s.channels == 2 ? static_cast<int16_t>(p[2] | (p[3] << 8)) : left;
    }
}

// While SDL probes the output, ALSA's library prints its own lines for every card and
// device name it cannot resolve, ahead of our one message. For that time its error
// printing goes to a handler that drops it. The library is looked up at run time, so
// that the program neither links it nor needs it; SDL, which also loads it at run time,
// shares the same instance and so the same handler.
class CQuietAlsaErrors {
public:
    CQuietAlsaErrors() {
        // Without the library or the symbol both pointers stay null and the object does nothing.
        // It has to stay alive across the SDL calls that it is meant to quieten.
        m_library = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!m_library) return;
        m_setHandler = reinterpret_cast<SetHandler>(::dlsym(m_library, "snd_lib_error_set_handler"));
        if (m_setHandler) m_setHandler(&Drop);
    }
    ~CQuietAlsaErrors() {
        // The handler must be put back before dlclose, since m_setHandler points into the library.
        if (m_setHandler) m_setHandler(nullptr); // the library's own printing again
        if (m_library) ::dlclose(m_library);
    }
    CQuietAlsaErrors(const CQuietAlsaErrors&) = delete;
    CQuietAlsaErrors& operator=(const CQuietAlsaErrors&) = delete;

private:
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    static void Drop(const char*, int, const char*, int, const char*, ...) {}
    void* m_library = nullptr;
    SetHandler m_setHandler = nullptr;
};

// Appends the low byte first, whatever the host's byte order: 0x1234 in two bytes goes out as 34
// 12.
void WriteLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

// The gate before a voice may hold a sample. Once it passes, every frame below frameCount lies
// within the data, which MixVoice, PcmFrame and DecodeBlock take for granted.
bool SSoundSample::IsPlayable() const {
    if (channels != 1 && channels != 2) return false;
    // Positions are 32.32 fixed point: the frames and the rate stay well inside it.
    if (rate <= 0 || rate > 1000000 || blockAlign == 0 || framesPerBlock == 0) return false;
    // Below 2^31 frames the end position frameCount << 32 stays under 2^63, leaving room to add a
    // step past the end without wrapping.
    if (frameCount >= (size_t{1} << 31)) return false;
    if (format == EFormat::Pcm) {
        if ((bits != 8 && bits != 16) || framesPerBlock != 1) return false;
        // For PCM a block is one frame: 16-bit stereo must have 2 * 16 / 8 = 4 bytes.
        if (blockAlign != static_cast<size_t>(channels * bits / 8)) return false;
    } else {
        // Each channel starts an ADPCM block with a 4-byte header, so a smaller block could not
        // even hold those.
        if (bits != 4 || blockAlign < static_cast<size_t>(4 * channels)) return false;
        // Data bytes the decoder reads: a byte per two mono frames, eight per round of eight stereo frames.
        const size_t after = framesPerBlock - 1;
        // The first frame sits in the header and takes no data bytes. For 505 frames, mono needs
        // 504 / 2 = 252 bytes and stereo needs 504, which with the headers makes blocks of 256 and
        // 512 bytes.
        const size_t needed = channels == 1 ? (after + 1) / 2 : (after + 7) / 8 * 8;
        if (needed > blockAlign - 4 * static_cast<size_t>(channels)) return false;
    }
    // Rounds up, because a partly used last block must still be present in full: 1000 frames at
    // 505 a block need 2 blocks.
    const size_t blocks = (frameCount + framesPerBlock - 1) / framesPerBlock;
    return blocks <= data.size() / blockAlign;
}

// Decodes a whole block into interleaved stereo; the span must hold 2 * framesPerBlock values. The
// header restores the decoder's state, so a block can be decoded without the ones before it.
void SSoundSample::DecodeBlock(size_t block, std::span<int16_t> frames) const {
    const uint8_t* p = data.data() + block * blockAlign;
    std::array<SImaChannel, 2> state{};
    for (int c = 0; c < channels; ++c) {
        state[c].predictor = static_cast<int16_t>(p[0] | (p[1] << 8));
        // The index comes straight from the data and may be larger than the step table allows, so
        // it is capped before Next uses it.
        state[c].index = std::min<int>(p[2], 88);
        // The header's predictor is itself the block's first frame, which is why decoding goes on
        // from frame 1.
        frames[2 * 0 + c] = static_cast<int16_t>(state[c].predictor);
        p += 4;
    }
    // Mono: two nibbles a byte, low first. Stereo: four bytes of one channel, then
    // four of the other, eight frames a round.
    size_t frame = 1;
    if (channels == 1) {
        for (; frame < framesPerBlock; ++p) {
            frames[2 * frame] = state[0].Next(*p & 0x0F);
            // The second test drops the last high nibble when framesPerBlock is even; without it
            // that nibble would be written past the end of the span.
            if (++frame < framesPerBlock) frames[2 * frame++] = state[0].Next(*p >> 4);
        }
    } else {
        for (; frame < framesPerBlock; frame += 8, p += 8)
            for (int c = 0; c < 2; ++c)
                for (size_t k = 0; k < 8 && frame + k < framesPerBlock; ++k) {
                    // Picks the byte for frame k of this round: for the right channel and k = 5
                    // that is p[4 + 2] = p[6], and the odd k takes its high nibble.
                    const uint8_t byte = p[4 * c + k / 2];
                    frames[2 * (frame + k) + c] = state[c].Next(k % 2 ? byte >> 4 : byte & 0x0F);
                }
    }
    // The mono path filled only the left slots. The mixer reads pairs, so the right slots get the
    // same values.
    if (channels == 1)
        for (size_t f = 0; f < framesPerBlock; ++f) frames[2 * f + 1] = frames[2 * f];
}

std::shared_ptr<const SSoundSample> MakePcmSample(std::shared_ptr<const CPcmFrames> frames) {
    if (!frames) return nullptr;
    auto sample = std::make_shared<SSoundSample>();
    sample->frameCount = frames->size() / 2;
    // Points into the caller's buffer without copying. The owner set next keeps that buffer alive
    // for as long as the sample exists. An odd value at the end is left out, as frameCount is
    // already rounded down.
    sample->data = {reinterpret_cast<const uint8_t*>(frames->data()), sample->frameCount * 4};
    sample->owner = std::move(frames);
    return sample;
}

// A stereo reverb after Schroeder and Moorer (the tuning of the public-domain Freeverb):
// per side eight parallel comb filters with a low-pass in their feedback, then four
// all-pass filters in series. Each comb's feedback is set so that its echoes fall by
// 60 dB in the reflection time; the right side's delays are a little longer, so that
// the two sides decorrelate.
class CReverb {
public:
    CReverb() {
        static constexpr std::array<size_t, kCombs> kCombDelays = {1116, 1188, 1277, 1356,
                                                                   1422, 1491, 1557, 1617};
        static constexpr std::array<size_t, kAllPasses> kAllPassDelays = {556, 441, 341, 225};
        // The length of each line is its delay in frames. The lines are allocated here once, so
        // that Process never allocates while mixing.
        for (size_t side = 0; side < 2; ++side) {
            for (size_t i = 0; i < kCombs; ++i)
                m_combs[side][i].line.assign(kCombDelays[i] + side * kSpread, 0.0f);
            for (size_t i = 0; i < kAllPasses; ++i)
                m_allPasses[side][i].line.assign(kAllPassDelays[i] + side * kSpread, 0.0f);
        }
    }

    void Configure(float level, float reflectionTime, float damping) {
        const float newLevel = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
        // Going from on to off empties the delay lines; otherwise the old tail would sound again
        // when the reverb is next turned on.
        if (newLevel == 0.0f && m_level > 0.0f) Clear();
        m_level = newLevel;
        // The lower bound keeps the division below away from zero, and values that are not finite
        // fall back to one second.
        const float time = std::isfinite(reflectionTime) ? std::clamp(reflectionTime, 0.05f, 30.0f) : 1.0f;
        // A damping of 1 becomes 0.4 * 1 / 2 = 0.2 in the next step, and larger values approach
        // 0.4 without reaching it.
        const float damp = std::isfinite(damping) ? std::max(damping, 0.0f) : 0.0f;
        // Freeverb's damping runs 0..0.4; an unbounded value is folded into that range.
        m_damp = 0.4f * damp / (1.0f + damp);
        // An echo passes a comb once per line length, so the feedback is the loss for that
        // stretch. If the reflection time holds 30 passes, each keeps 10^-0.1, about 0.79, and
        // after all 30 the echo is at 10^-3, which is 60 dB down.
        for (auto& side : m_combs)
            for (SComb& comb : side)
                comb.feedback =
                    std::pow(10.0f, -3.0f * static_cast<float>(comb.line.size()) / (time * kMixerRate));
        // After twice the reflection time (120 dB down) and the longest path the tail is silent.
        m_ringFrames = static_cast<size_t>(2.0f * time * kMixerRate) + 4096;
    }

    bool IsOn() const { return m_level > 0.0f; }
    // True while the tail may still be heard. The 4096 frames added to the ring time cover the
    // longest route through the lines: a comb of 1640 frames plus four all-passes of 1655
    // together, 3295 in all.
    bool IsRinging() const { return m_quietFrames < m_ringFrames; }

    void Clear() {
        for (auto& side : m_combs)
            for (SComb& comb : side) {
                std::ranges::fill(comb.line, 0.0f);
                comb.store = 0.0f;
            }
        for (auto& side : m_allPasses)
            for (SAllPass& pass : side) std::ranges::fill(pass.line, 0.0f);
        // Marks the reverb as long silent, so Mix can skip it until a voice sends again. The read
        // positions may stay where they are, as every slot is zero.
        m_quietFrames = kLongQuiet;
    }

    // Adds the reverb of the send frames (interleaved stereo) to the mix.
    void Process(std::span<const int32_t> send, std::span<int32_t> mix) {
        const float undamped = 1.0f - m_damp;
        const size_t frames = send.size() / 2;
        for (size_t i = 0; i < frames; ++i) {
            // Both sides are fed the same mono sum; the stereo width comes just from their
            // different delays.
            const int32_t dry = send[2 * i] + send[2 * i + 1];
            // The cap stops the count from ever overflowing, however long the silence lasts.
            m_quietFrames = dry != 0 ? 0 : std::min(m_quietFrames + 1, kLongQuiet);
            const float in = static_cast<float>(dry) * kInputGain;
            for (size_t side = 0; side < 2; ++side) {
                float out = 0.0f;
                for (SComb& comb : m_combs[side]) {
                    // The slot under the position was written one line length ago, so it is read
                    // as the echo first and then overwritten with the new input.
                    float& slot = comb.line[comb.at];
                    const float echo = slot;
                    // A one-pole low-pass: more damping keeps more of the previous value, so high
                    // tones die away faster with each pass.
                    comb.store = echo * undamped + comb.store * m_damp;
                    slot = in + comb.store * comb.feedback;
                    if (++comb.at == comb.line.size()) comb.at = 0;
                    out += echo;
                }
                for (SAllPass& pass : m_allPasses[side]) {
                    float& slot = pass.line[pass.at];
                    const float delayed = slot;
                    // The slot must take the incoming value before out is replaced two lines
                    // below, since both formulas use the same old out.
                    slot = out + delayed * 0.5f;
                    if (++pass.at == pass.line.size()) pass.at = 0;
                    out = delayed - out;
                }
                mix[2 * i + side] += static_cast<int32_t>(std::lrint(out * m_level));
            }
        }
    }

private:
    static constexpr size_t kCombs = 8;
    static constexpr size_t kAllPasses = 4;
    static constexpr size_t kSpread = 23;
    static constexpr float kInputGain = 0.015f;
    struct SComb {
        std::vector<float> line;
        size_t at = 0;
        float feedback = 0.0f;
        float store = 0.0f;
    };
    struct SAllPass {
        std::vector<float> line;
        size_t at = 0;
    };
    std::array<std::array<SComb, kCombs>, 2> m_combs;
    std::array<std::array<SAllPass, kAllPasses>, 2> m_allPasses;
    // Frames without input since the last that had some.
    static constexpr size_t kLongQuiet = SIZE_MAX / 2;
    float m_level = 0.0f;
    float m_damp = 0.0f;
    // Starts as long silent, so a fresh reverb does not count as ringing.
    size_t m_quietFrames = kLongQuiet;
    size_t m_ringFrames = 0;
};

CSoundMixer::CSoundMixer() = default;
// Defined here because CReverb is complete at this point, which deleting the object behind
// m_reverb needs.
CSoundMixer::~CSoundMixer() = default;

void CSoundMixer::SetReverb(float level, float reflectionTime, float damping) {
    std::lock_guard lock(m_lock);
    if (!m_reverb) {
        // The reverb and its delay lines are made at the first level above zero. The negated test
        // also turns away a NaN. Later calls always reach Configure, so level 0 can switch an
        // existing reverb off.
        if (!(level > 0.0f)) return;
        m_reverb = std::make_unique<CReverb>();
    }
    m_reverb->Configure(level, reflectionTime, damping);
}

void CSoundMixer::SetVoiceReverb(int voice, bool send) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    m_voices[voice].reverb = send;
}

bool CSoundMixer::GetVoiceReverb(int voice) const {
    if (!Valid(voice)) return false;
    std::lock_guard lock(m_lock);
    return m_voices[voice].reverb;
}

// Takes no lock and checks no index: EndVoice does both before calling it.
void CSoundMixer::ResetVoice(int voice) {
    m_voices[voice] = SVoice{};
    m_ended[voice].store(false);
}

// A refused sample leaves the voice as it was. An accepted one stops the voice and rewinds it,
// while volume, pan and loop are kept.
bool CSoundMixer::SetVoiceSample(int voice, std::shared_ptr<const SSoundSample> sample) {
    if (!Valid(voice) || !sample || !sample->IsPlayable()) return false;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    // The step is the number of source frames per output frame in 32.32 fixed point. At half the
    // mixer's rate it is 2^31, so each source frame is heard twice. It is worked out before the
    // sample is moved away.
    v.step = (static_cast<uint64_t>(sample->rate) << 32) / kMixerRate;
    v.sample = std::move(sample);
    v.position = 0;
    v.playing = false;
    v.reverb = false;
    // SIZE_MAX matches no block number, so the first ADPCM frame forces a decode and does not play
    // what was cached from the previous sample.
    v.cachedBlock = SIZE_MAX;
    m_ended[voice].store(false);
    return true;
}

void CSoundMixer::StartVoice(int voice, size_t bytePosition) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    // A byte position past the end is held at frameCount: a voice without loop then ends at the
    // next mix, and a looped one wraps to the start.
    v.position =
        v.sample
            ? static_cast<uint64_t>(std::min(v.sample->FrameOfByte(bytePosition), v.sample->frameCount)) << 32
            : 0;
    m_ended[voice].store(false);
    v.playing = v.sample != nullptr;
}

void CSoundMixer::StopVoice(int voice) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    // Position and ended flag are kept, so ResumeVoice can go on from the same frame.
    m_voices[voice].playing = false;
}

void CSoundMixer::ResumeVoice(int voice) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    // A voice that ran to its end stays silent here, even after its position was moved; StartVoice
    // is what clears the flag.
    if (v.sample && !m_ended[voice].load()) v.playing = true;
}

void CSoundMixer::EndVoice(int voice) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    // Drops the sample and puts every setting back to its default, unlike StopVoice.
    ResetVoice(voice);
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

int CSoundMixer::GetVoiceVolume(int voice) const {
    if (!Valid(voice)) return 0;
    std::lock_guard lock(m_lock);
    return m_voices[voice].volume;
}

int CSoundMixer::GetVoicePan(int voice) const {
    // 64 is the centre, the neutral answer for a voice number that does not exist.
    if (!Valid(voice)) return 64;
    std::lock_guard lock(m_lock);
    return m_voices[voice].pan;
}

bool CSoundMixer::IsVoicePlaying(int voice) const {
    if (!Valid(voice)) return false;
    std::lock_guard lock(m_lock);
    return m_voices[voice].playing;
}

bool CSoundMixer::HasVoiceEnded(int voice) const {
    // Reads the atomic flag without the lock, so a caller does not wait for a mix in progress.
    // MixVoice sets the flag when a voice runs out; StopVoice does not.
    return Valid(voice) && m_ended[voice].load();
}

size_t CSoundMixer::GetVoicePosition(int voice) const {
    if (!Valid(voice)) return 0;
    std::lock_guard lock(m_lock);
    return static_cast<size_t>(m_voices[voice].position >> 32);
}

void CSoundMixer::SetVoicePosition(int voice, size_t frame) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    const size_t count = v.sample ? v.sample->frameCount : 0;
    // Starts at the beginning of the frame with no fraction. The decoded block needs no reset,
    // since MixVoice compares block numbers before it uses the cache.
    v.position = static_cast<uint64_t>(std::min(frame, count)) << 32;
}

size_t CSoundMixer::GetVoiceBytePosition(int voice) const {
    if (!Valid(voice)) return 0;
    std::lock_guard lock(m_lock);
    const SVoice& v = m_voices[voice];
    return v.sample ? v.sample->ByteOfFrame(static_cast<size_t>(v.position >> 32)) : 0;
}

void CSoundMixer::SetVoiceBytePosition(int voice, size_t byte) {
    if (!Valid(voice)) return;
    std::lock_guard lock(m_lock);
    SVoice& v = m_voices[voice];
    if (!v.sample) return;
    v.position = static_cast<uint64_t>(std::min(v.sample->FrameOfByte(byte), v.sample->frameCount)) << 32;
}

void CSoundMixer::QueueStreamBuffer(CPcmFrames frames) {
    if (frames.size() < 2) return;
    // Drops an odd last value, so the queue holds just whole stereo frames and never an empty
    // buffer.
    frames.resize(frames.size() & ~size_t{1});
    std::lock_guard lock(m_lock);
    m_stream.push_back(std::move(frames));
}

size_t CSoundMixer::QueuedStreamBuffers() const {
    std::lock_guard lock(m_lock);
    // Counts the buffer being played too, since it leaves the queue only when its last frame has
    // been mixed.
    return m_stream.size();
}

void CSoundMixer::ClearStream() {
    std::lock_guard lock(m_lock);
    m_stream.clear();
    m_streamPosition = 0;
    // Clears the queue and the two halves alike. Playback and StreamHalfReady both start again at
    // half 0.
    for (SStreamHalf& half : m_halves) half.loaded = false;
    m_playingHalf = 0;
    m_halfPosition = 0;
}

void CSoundMixer::SetStreamFormat(int rate, int channels, int bits) {
    std::lock_guard lock(m_lock);
    // The format applies at once to bytes already loaded, so it should be set before the halves
    // are filled. The clamp keeps the step above zero as long as kMixerRate is below 2^32.
    m_halfStep = (static_cast<uint64_t>(std::clamp(rate, 1, 8 * kMixerRate)) << 32) / kMixerRate;
    m_halfChannels = channels == 1 ? 1 : 2;
    m_halfBits = bits == 8 ? 8 : 16;
}

int CSoundMixer::StreamHalfReady() const {
    std::lock_guard lock(m_lock);
    // The half due to play is asked for first, because its absence is what silences the stream.
    // With both loaded the answer is -1.
    if (!m_halves[m_playingHalf].loaded) return m_playingHalf;
    if (!m_halves[1 - m_playingHalf].loaded) return 1 - m_playingHalf;
    return -1;
}

void CSoundMixer::LoadStreamHalf(int half, std::span<const uint8_t> bytes) {
    if (half != 0 && half != 1) return;
    std::lock_guard lock(m_lock);
    // The bytes are copied, so the caller may reuse its buffer right away.
    m_halves[half].bytes.assign(bytes.begin(), bytes.end());
    m_halves[half].loaded = true;
}

void CSoundMixer::MixStreamHalves(std::span<int32_t> mix) {
    // Works like the centred pan of a voice: volume 127 gives 127 * 63 on the left, which the
    // divisor below cancels to full level. Mix calls this with m_lock held.
    const int32_t left = m_streamVolume * 63;
    const int32_t right = m_streamVolume * 64;
    const size_t frameBytes = static_cast<size_t>(m_halfChannels * m_halfBits / 8);
    // Frees each half as soon as its last frame has played, so that it can be loaded again.
    auto passPlayed = [&] {
        // A loop, as one step can pass the rest of one half and the whole of a very short or empty
        // next one. Each round unloads a half, so it ends after two at most. With halves of 1000
        // frames, position 1000.5 turns into 0.5 in the other half, which keeps the rate even
        // across the seam.
        for (SStreamHalf* half = &m_halves[m_playingHalf];
             half->loaded && (m_halfPosition >> 32) >= half->bytes.size() / frameBytes;
             half = &m_halves[m_playingHalf]) {
            half->loaded = false;
            m_halfPosition -= static_cast<uint64_t>(half->bytes.size() / frameBytes) << 32;
            m_playingHalf = 1 - m_playingHalf;
        }
    };
    // Run before the first frame as well, since a half loaded after the last mix may be empty or
    // shorter than the position carried over.
    passPlayed();
    const size_t frameCount = mix.size() / 2;
    for (size_t i = 0; i < frameCount; ++i) {
        const SStreamHalf& half = m_halves[m_playingHalf];
        // When the data runs out the rest of the block gets nothing from the halves, and the
        // position waits for the next load.
        if (!half.loaded) return;
        const uint8_t* at = half.bytes.data() + (m_halfPosition >> 32) * frameBytes;
        int32_t l, r;
        if (m_halfBits == 16) {
            l = static_cast<int16_t>(at[0] | at[1] << 8);
            r = m_halfChannels == 2 ? static_cast<int16_t>(at[2] | at[3] << 8) : l;
        } else {
            l = (at[0] - 128) * 256;
            r = m_halfChannels == 2 ? (at[1] - 128) * 256 : l;
        }
        mix[2 * i] += l * left / (127 * 63);
        mix[2 * i + 1] += r * right / (127 * 64);
        m_halfPosition += m_halfStep;
        passPlayed();
    }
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

void CSoundMixer::QueueMovieSound(std::span<const int16_t> frames) {
    const size_t samples = frames.size() & ~size_t{1};
    if (samples == 0) return;
    std::lock_guard lock(m_lock);
    // Played samples are dropped once they make up half of the buffer, so it does not grow.
    if (m_moviePosition > 0 && m_moviePosition >= m_movieSound.size() / 2) {
        m_movieSound.erase(m_movieSound.begin(),
                           m_movieSound.begin() + static_cast<ptrdiff_t>(m_moviePosition));
        // The played part has been erased, so the first waiting sample is now at index 0.
        m_moviePosition = 0;
    }
    m_movieSound.insert(m_movieSound.end(), frames.begin(), frames.begin() + static_cast<ptrdiff_t>(samples));
    const size_t limit = 2 * kMovieSoundLimit;
    // When more than the limit waits, the oldest samples are skipped so the sound cannot fall ever
    // further behind. If the limit were 1000 frames and 1200 waited, the first 200 would be passed
    // over. Both numbers are even, so left and right stay in step.
    if (m_movieSound.size() - m_moviePosition > limit) m_moviePosition = m_movieSound.size() - limit;
}

size_t CSoundMixer::QueuedMovieFrames() const {
    std::lock_guard lock(m_lock);
    return (m_movieSound.size() - m_moviePosition) / 2;
}

void CSoundMixer::ClearMovieSound() {
    std::lock_guard lock(m_lock);
    m_movieSound.clear();
    m_moviePosition = 0;
}

void CSoundMixer::SetMovieVolume(int volume) {
    std::lock_guard lock(m_lock);
    // Movie volume has its own scale, where 32768 is full level and 16384 is half.
    m_movieVolume = std::clamp(volume, 0, 32768);
}

int CSoundMixer::GetMovieVolume() const {
    std::lock_guard lock(m_lock);
    return m_movieVolume;
}

void CSoundMixer::MixMovieSound(std::span<int32_t> mix) {
    // Takes what is there and leaves the rest of the block untouched if the queue is short. The
    // frames are used one for one, so they must already be at the mixer's rate.
    const size_t take = std::min(mix.size(), m_movieSound.size() - m_moviePosition);
    const int16_t* from = m_movieSound.data() + m_moviePosition;
    for (size_t i = 0; i < take; ++i) mix[i] += from[i] * m_movieVolume / 32768;
    m_moviePosition += take;
    if (m_moviePosition == m_movieSound.size()) {
        m_movieSound.clear();
        m_moviePosition = 0;
    }
}

// Gains: volume / 127 times a balance law that keeps both sides at full level in
// the centre (64) and fades the far side out towards the edges.
void CSoundMixer::Accumulate(std::span<int32_t> mix, const int16_t* frames, size_t count, int volume,
                             int pan) {
    // At pan 64 the factors are 63 and 64, which the divisors cancel to full level on both sides.
    // At pan 96 the left falls to 31 / 63 while the right stays full, and at 127 the left is
    // silent.
    const int32_t left = volume * std::min(63, 127 - pan);
    const int32_t right = volume * std::min(64, pan);
    for (size_t i = 0; i < count; ++i) {
        mix[2 * i] += frames[2 * i] * left / (127 * 63);
        mix[2 * i + 1] += frames[2 * i + 1] * right / (127 * 64);
    }
}

// Steps through the source at its own rate (each output frame takes the source frame
// under the position), wrapping looped voices and flagging the end of the others.
void CSoundMixer::MixVoice(SVoice& v, std::atomic<bool>& ended, std::span<int32_t> mix) {
    const SSoundSample& s = *v.sample;
    const uint64_t end = static_cast<uint64_t>(s.frameCount) << 32;
    const int32_t left = v.volume * std::min(63, 127 - v.pan);
    const int32_t right = v.volume * std::min(64, v.pan);
    const bool adpcm = s.format == SSoundSample::EFormat::ImaAdpcm;
    const size_t frameCount = mix.size() / 2;
    for (size_t i = 0; i < frameCount; ++i) {
        if (v.position >= end) {
            // The test for a length above zero guards the modulo against an empty looped sample,
            // which ends like any other. The modulo keeps the overshoot, so a loop does not drift
            // in time.
            if (v.loop && end > 0) {
                v.position %= end;
            } else {
                v.position = end;
                v.playing = false;
                ended.store(true);
                return;
            }
        }
        const size_t frame = static_cast<size_t>(v.position >> 32);
        int16_t l, r;
        if (adpcm) {
            const size_t block = frame / s.framesPerBlock;
            // Neighbouring frames mostly fall in the same block, so the decoded block is kept with
            // the voice and replaced only when the position enters another.
            if (block != v.cachedBlock) {
                v.blockFrames.resize(2 * s.framesPerBlock);
                s.DecodeBlock(block, v.blockFrames);
                v.cachedBlock = block;
            }
            // The frame's place within its block: with 505 frames a block, frame 1200 is in block
            // 2 at 1200 - 1010 = 190.
            const size_t k = frame - block * s.framesPerBlock;
            l = v.blockFrames[2 * k];
            r = v.blockFrames[2 * k + 1];
        } else {
            PcmFrame(s, frame, l, r);
        }
        mix[2 * i] += l * left / (127 * 63);
        mix[2 * i + 1] += r * right / (127 * 64);
        v.position += v.step;
    }
    // Catches a voice whose last frame was also the last of this block, so it is flagged now and
    // not one mix later.
    if (v.position >= end && !v.loop) {
        v.position = end;
        v.playing = false;
        ended.store(true);
    }
}

void CSoundMixer::Mix(std::span<int16_t> out) {
    const size_t frameCount = out.size() / 2;
    std::lock_guard lock(m_lock);
    m_scratch.assign(frameCount * 2, 0);
    std::span<int32_t> mix(m_scratch);

    // Voices that feed the reverb mix into the send first; the send then joins the mix
    // unchanged, so the dry sound is the same with the reverb on or off.
    const bool reverb = m_reverb && m_reverb->IsOn();
    bool sent = false;
    // Zeroed even when no voice sends, because a tail that is still ringing is then fed silence.
    if (reverb) m_send.assign(frameCount * 2, 0);
    for (size_t i = 0; i < m_voices.size(); ++i) {
        SVoice& v = m_voices[i];
        if (!v.playing || !v.sample) continue;
        // With the reverb off, a voice marked for it goes straight to the mix and is not lost.
        const bool feeds = reverb && v.reverb;
        MixVoice(v, m_ended[i], feeds ? std::span<int32_t>(m_send) : mix);
        sent = sent || feeds;
    }
    // Goes on after the last sending voice has stopped, until the tail has died away.
    if (reverb && (sent || m_reverb->IsRinging())) {
        m_reverb->Process(m_send, mix);
        for (size_t i = 0; i < frameCount * 2; ++i) mix[i] += m_send[i];
    }

    // The pause holds both kinds of music stream at their positions; voices and movie sound carry
    // on.
    if (!m_streamPaused) {
        size_t done = 0;
        while (done < frameCount && !m_stream.empty()) {
            const CPcmFrames& buffer = m_stream.front();
            const size_t length = buffer.size() / 2;
            // Limited by the space left and by what the front buffer still has. For 1024 frames
            // with 300 left in front, 300 are taken here and the other 724 come from the buffers
            // behind it.
            const size_t take = std::min(frameCount - done, length - m_streamPosition);
            Accumulate(mix.subspan(done * 2), buffer.data() + m_streamPosition * 2, take, m_streamVolume, 64);
            m_streamPosition += take;
            done += take;
            if (m_streamPosition >= length) {
                m_stream.erase(m_stream.begin());
                m_streamPosition = 0;
            }
        }
        MixStreamHalves(mix);
    }
    MixMovieSound(mix);

    // Clamping just once, after the sum, lets loud sources cancel each other first: 30000 + 30000
    // - 40000 gives 20000, where clamping on the way would lose part of it.
    for (size_t i = 0; i < frameCount * 2; ++i)
        out[i] = static_cast<int16_t>(std::clamp(m_scratch[i], int32_t{-32768}, int32_t{32767}));
}

bool CNullSoundDevice::Open(int sampleRate, int bitsPerSample) {
    // The rate and width are checked but not kept, since the output always has the mixer's own
    // format.
    if (sampleRate <= 0 || sampleRate > kMixerRate || (bitsPerSample != 8 && bitsPerSample != 16))
        return false;
    m_open = true;
    m_captured.clear();
    return true;
}

void CNullSoundDevice::Close() {
    if (!m_open) return;
    // Cleared first, so a second Close returns early and does not write an empty capture over the
    // file.
    m_open = false;
    if (!m_capturePath.empty() && !WriteWaveFile(m_capturePath, m_captured))
        std::fprintf(stderr, "Can't write the sound capture \"%s\".\n", m_capturePath.string().c_str());
    m_captured.clear();
}

void CNullSoundDevice::SetPaced(bool paced) {
    m_paced = paced;
    // Restarts the clock, so time that passed before pacing was switched on is not rendered at the
    // next pump.
    m_lastPump = GetTickCount();
    m_pumpRemainder = 0;
}

// The time since the last pump, at most a second of it, in whole frames.
void CNullSoundDevice::Pump() {
    if (!m_paced) return;
    const uint32_t now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 4294967290 to 10 is 16
    // ms. The cap keeps a long stall from producing one huge block.
    const uint64_t elapsed = std::min<uint32_t>(now - m_lastPump, 1000);
    m_lastPump = now;
    // Counts in thousandths of a frame and carries the rest over, so short pumps lose no time. At
    // 22050 frames a second, 7 ms would be 154350 thousandths: 154 frames now and 350 carried.
    const uint64_t thousandths = elapsed * kMixerRate + m_pumpRemainder;
    m_pumpRemainder = static_cast<uint32_t>(thousandths % 1000);
    if (thousandths >= 1000) Advance(static_cast<size_t>(thousandths / 1000));
}

std::span<const int16_t> CNullSoundDevice::Advance(size_t frames) {
    if (!m_open) return {};
    m_output.assign(frames * 2, 0);
    m_mixer.Mix(m_output);
    m_rendered += frames;
    if (!m_capturePath.empty()) m_captured.insert(m_captured.end(), m_output.begin(), m_output.end());
    // The result views m_output, so it holds only until the next Advance. A closed device returns
    // an empty span and renders nothing.
    return m_output;
}

bool WriteWaveFile(const std::filesystem::path& path, std::span<const int16_t> frames) {
    const uint32_t dataBytes = static_cast<uint32_t>(frames.size() * 2);
    std::string bytes = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    WriteLe(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    WriteLe(bytes, 16, 4);
    WriteLe(bytes, 1, 2);
    WriteLe(bytes, kMixerChannels, 2);
    WriteLe(bytes, kMixerRate, 4);
    WriteLe(bytes, kMixerRate * 4, 4);
    WriteLe(bytes, 4, 2);
    WriteLe(bytes, 16, 2);
    bytes += "data";
    WriteLe(bytes, dataBytes, 4);
    for (int16_t s : frames) WriteLe(bytes, static_cast<uint16_t>(s), 2);

    // Written under a temporary name and renamed at the end, so a failed write does not damage a
    // file already at the path. The inner scope closes the stream before the rename.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

void CSdlSoundDevice::Callback(void* user, uint8_t* stream, int length) {
    auto* self = static_cast<CSdlSoundDevice*>(user);
    const auto start = std::chrono::steady_clock::now();
    // SDL gives the length in bytes, while Mix counts 16-bit values, hence the half. This runs on
    // SDL's audio thread, so long work under the mixer's lock elsewhere delays the sound.
    self->m_mixer.Mix({reinterpret_cast<int16_t*>(stream), static_cast<size_t>(length) / 2});
    const auto micros = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count());
    uint64_t longest = self->m_longestCallback.load();
    // Raises the maximum without a lock. A failed exchange reloads longest, so the loop stops once
    // the stored value is at least as large.
    while (micros > longest && !self->m_longestCallback.compare_exchange_weak(longest, micros)) {
    }
    self->m_callbacks.fetch_add(1);
}

bool CSdlSoundDevice::Open(int sampleRate, int bitsPerSample) {
    if (IsOpen()) return true;
    if (sampleRate <= 0 || sampleRate > kMixerRate || (bitsPerSample != 8 && bitsPerSample != 16))
        return false;
    CQuietAlsaErrors quiet;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        // Remembers who started the audio subsystem, so Close does not shut it down under other
        // code that had it running already.
        m_ownsSubsystem = true;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kMixerRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kMixerChannels;
    wanted.samples = 1024;
    wanted.callback = &CSdlSoundDevice::Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // Passing 0 for the allowed changes makes SDL convert to the hardware's format itself, so the
    // callback is always asked for the mixer's rate and channels.
    m_device =
        SDL_OpenAudioDevice(m_deviceName.empty() ? nullptr : m_deviceName.c_str(), 0, &wanted, &obtained, 0);
    if (m_device == 0) {
        // The message is printed before Close, whose SDL calls could replace the error text.
        std::fprintf(stderr, "Can't open the sound output: %s\n", SDL_GetError());
        Close();
        return false;
    }
    m_bufferFrames = obtained.samples;
    // SDL opens a device paused; the callback does not run until this call.
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void CSdlSoundDevice::Close() {
    // The device goes before the subsystem. SDL_CloseAudioDevice stops the callback, which uses
    // this object's mixer, before it returns.
    if (m_device != 0) {
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    if (m_ownsSubsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_ownsSubsystem = false;
    }
}

bool ListSoundDevices(std::vector<std::string>& names) {
    CQuietAlsaErrors quiet;
    const bool started = SDL_WasInit(SDL_INIT_AUDIO) == 0;
    if (started && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    // SDL gives -1 when it cannot list the devices; the loop is then skipped and the result is
    // false. Names are added to what the vector already holds.
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    // Done after the names have been copied into strings, as the pointers SDL returned belong to
    // the subsystem.
    if (started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return count >= 0;
}

std::unique_ptr<ISoundDevice> CreateSoundDevice(bool headless) {
    if (!headless) return std::make_unique<CSdlSoundDevice>();
    auto device = std::make_unique<CNullSoundDevice>();
    // Only the headless device can capture. A variable that is set but empty counts as not set.
    if (const char* capture = std::getenv("ZEMBRITH_SOUND_CAPTURE"); capture && *capture)
        device->SetCaptureFile(capture);
    return device;
}

} // namespace platform
