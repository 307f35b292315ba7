// The music stream of the sound manager: one endless stream of decoded files through
// the mixer's double-buffered stream output, fed by a worker thread.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/SoundManager.h"
#include "core/RefCounting.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace {

// A stream file is a bare name inside the stream folder: no separators, no "..".
bool IsBareName(std::string_view name) {
    // Two dots are refused wherever they stand, so "a..b" fails too. An empty name passes here;
    // OpenNextStreamFile tests for that beforehand.
    return name.find_first_of("\\/") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Turns a volume of 0..100 and a fade level of 0..1 into the mixer's 0..127: volume 80 at level
// 0.5 gives 50.8, rounded to 51.
int FadeOutput(int volume, float level) {
    return std::clamp(static_cast<int>(std::lrint(volume * level * 127 / 100)), 0, 127);
}

} // namespace

bool CSoundManager::OpenStreamOutput() {
    if (!m_streamCodec) m_streamCodec = platform::CreateMpegStreamCodec();
    if (!m_streamCodec || !m_device) {
        CloseStreamOutput();
        return false;
    }
    // Twice the smallest buffer the output takes at 44100 Hz, 16-bit stereo.
    const int32_t minimum = platform::kMixerRate * 4 * static_cast<int32_t>(kStreamMinimumBufferMs) / 1000;
    m_bufferSize = 2 * minimum;
    // The zeros matter: the first buffer RunStreamPass hands over is the spare one, before
    // anything has been decoded into it.
    for (auto& buffer : m_streamBuffers) buffer.assign(static_cast<size_t>(m_bufferSize), 0);
    platform::CSoundMixer& mixer = m_device->Mixer();
    mixer.ClearStream();
    mixer.SetStreamFormat(platform::kMixerRate, 2, 16);
    mixer.SetStreamVolume(0);
    // Three buffers rotate: m_halfBuffer names the one behind each output half, m_spareBuffer the
    // one filled ahead. The three indices must stay distinct, which is why RunStreamPass swaps
    // them and never assigns one.
    m_halfBuffer = {0, 1};
    m_spareBuffer = 2;
    m_position = 0;
    m_bytesPerFrame = 4;
    m_framesPerBuffer = m_bufferSize / m_bytesPerFrame;
    m_streamState = kStreamIdle;
    m_fade.level = 1;
    m_fade.direction = 0;
    m_fade.fadedOut = false;
    m_fade.restoreTime = 0;
    m_fade.outputVolume = FadeOutput(m_fade.volume, m_fade.level);
    m_streamOutputOpen = true;
    return true;
}

// Also the failure path of OpenStreamOutput, so it has to work without a device. The decoder goes
// before the reader, because its read callback uses that reader.
void CSoundManager::CloseStreamOutput() {
    std::lock_guard lock(m_streamLock);
    m_decoder.reset();
    m_streamReader.Close();
    if (m_device) m_device->Mixer().ClearStream();
    for (auto& buffer : m_streamBuffers) buffer.clear();
    m_streamOutputOpen = false;
    ResetStreamFields();
}

void CSoundManager::ResetStreamFields() {
    m_streamState = kStreamIdle;
    m_bufferSize = m_framesPerBuffer = -1;
    m_halfBuffer = {-1, -1};
    m_spareBuffer = -1;
    m_position = m_switchFrame = m_loopFrame = m_bytesPerFrame = -1;
    m_fillByte = 0;
    {
        // m_nameLock is taken inside m_streamLock here and in the other writers of the name. Keep
        // that order: taking them the other way round could deadlock.
        std::lock_guard names(m_nameLock);
        m_currentName.clear();
    }
    m_nextName.clear();
    m_markers1.clear();
    m_markers2.clear();
    m_fileSize = m_readPosition = 0;
    m_pendingMode = kStreamSwitchNow;
    m_fade = SFadeLevel{};
}

void CSoundManager::StartStreamWorker() {
    // Must be cleared before the thread starts, or a worker restarted after StopStreamWorker would
    // leave its loop at once.
    m_stopWorker = false;
    m_streamWorker = std::thread([this] { StreamWorkerLoop(); });
    // Best effort: without the right to real-time scheduling the thread keeps its priority.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(m_streamWorker.native_handle(), SCHED_FIFO, &param);
}

// Don't call this while holding m_streamLock: the worker may be waiting for it in RunStreamPass,
// and the join would then never return.
void CSoundManager::StopStreamWorker() {
    if (!m_streamWorker.joinable()) return;
    {
        // Setting the flag under the mutex keeps it from falling between the worker's test of the
        // predicate and its wait, where the wake-up would be lost.
        std::lock_guard lock(m_workerMutex);
        m_stopWorker = true;
    }
    m_workerWake.notify_all();
    m_streamWorker.join();
}

// Paced on the steady clock: the reading a pass compares against is the one taken
// before the previous pass's sleep, so that a slow pass shortens the next wait.
void CSoundManager::StreamWorkerLoop() {
    using namespace std::chrono;
    auto previous = steady_clock::now();
    while (!m_stopWorker) {
        const auto now = steady_clock::now();
        const auto elapsed = now - previous;
        previous = now;
        if (elapsed < milliseconds(kStreamPassMs)) {
            std::unique_lock lock(m_workerMutex);
            m_workerWake.wait_for(lock, milliseconds(kStreamPassMs) - elapsed,
                                  [this] { return m_stopWorker.load(); });
        }
        // A stop during the wait ends the loop here, without another pass over the stream.
        if (m_stopWorker) break;
        RunStreamPass();
    }
}

// One step of the worker: moves the fade on, then gives each free output half the buffer filled
// earlier and refills the one that comes back. Decoding thus runs one buffer ahead of the output.
void CSoundManager::RunStreamPass() {
    {
        std::lock_guard lock(m_streamLock);
        if (!m_streamOutputOpen) return;
        platform::CSoundMixer& mixer = m_device->Mixer();
        AdvanceFade();
        mixer.SetStreamVolume(m_fade.outputVolume);
        for (int half = mixer.StreamHalfReady(); half >= 0; half = mixer.StreamHalfReady()) {
            // With halves {0, 1} and spare 2, a free half 0 gives {2, 1} and spare 0: buffer 2 is
            // loaded and buffer 0 refilled. The position moves on before the refill, since it must
            // name the first frame of the buffer about to be filled.
            std::swap(m_halfBuffer[half], m_spareBuffer);
            m_position += m_framesPerBuffer;
            mixer.LoadStreamHalf(half, m_streamBuffers[m_halfBuffer[half]]);
            RefillStreamBuffer();
        }
    }
    // Sent after the lock is released, so that a thread in WaitForStreamSwitch can take it as soon
    // as it wakes.
    m_streamSwitched.notify_all();
}

// Runs once per worker pass, so a fade from end to end lasts about 1 / step passes. A restore time
// that has come overrides a running fade and jumps straight to full level.
void CSoundManager::AdvanceFade() {
    SFadeLevel& fade = m_fade;
    if (fade.restoreTime != 0 && platform::GetClock().Milliseconds() >= fade.restoreTime) {
        fade.restoreTime = 0;
        fade.level = 1;
        fade.direction = 0;
        fade.fadedOut = false;
        fade.outputVolume = FadeOutput(fade.volume, fade.level);
        return;
    }
    if (fade.direction == 1) {
        fade.level += fade.step;
        if (fade.level >= 1) {
            fade.level = 1;
            fade.direction = 0;
        }
    } else if (fade.direction == 2) {
        fade.level -= fade.step;
        if (fade.level <= 0) {
            fade.level = 0;
            fade.direction = 0;
            // RefillStreamBuffer waits for this flag before it makes a switch of mode
            // kStreamSwitchAfterFade.
            fade.fadedOut = true;
        }
    } else {
        return;
    }
    fade.outputVolume = FadeOutput(fade.volume, fade.level);
}

// Direction 1 fades in, 2 fades out. The level is left alone, so a fade reversed halfway goes on
// from where it is. It also cancels a pending restore, so SetRestoreTime has to be called after
// it, as StopStream does.
void CSoundManager::StartFade(int direction) {
    m_fade.step = kDefaultFadeStep;
    m_fade.direction = direction;
    m_fade.fadedOut = false;
    m_fade.restoreTime = 0;
}

void CSoundManager::SetRestoreTime(uint32_t delay) {
    const uint32_t at = platform::GetClock().Milliseconds() + delay;
    // A restore time of 0 means none is pending. If the sum wraps to exactly 0 (4294965296 +
    // 2000), the level is restored at once instead of being forgotten.
    if (at != 0) {
        m_fade.restoreTime = at;
        return;
    }
    m_fade.restoreTime = 0;
    m_fade.level = 1;
    m_fade.direction = 0;
    m_fade.fadedOut = false;
    m_fade.outputVolume = FadeOutput(m_fade.volume, m_fade.level);
}

// Fills the spare buffer from the current file, looping back at the loop frame or at the
// file's end and switching to the next file at the switch point, as often as these fall
// inside the buffer. The position is kept as the file frame at which the buffer begins
// (negative after a loop or switch inside it), so that the next buffer's position is
// exact and every marker is met on its frame, also after a loop.
void CSoundManager::RefillStreamBuffer() {
    std::vector<uint8_t>& buffer = m_streamBuffers[m_spareBuffer];
    const size_t size = buffer.size();
    size_t at = 0;
    int stalls = 0; // loop-backs without progress: an empty file or a loop frame of 0
    while (at < size && m_streamState != kStreamIdle) {
        // A switch after a fade is made only at the start of a buffer. The new file begins at
        // level 0, and AdvanceFade brings it to full level when the 4000 ms are over.
        if (at == 0 && m_streamState == kStreamSwitching && m_pendingMode == kStreamSwitchAfterFade &&
            m_fade.fadedOut) {
            SetRestoreTime(4000);
            OpenNextStreamFile(at);
            continue;
        }
        const size_t frameBytes = static_cast<size_t>(m_bytesPerFrame);
        // The file frame that belongs at byte at. With 4-byte frames, a position of -1000 and at =
        // 4000 give frame 0: the file began 1000 frames into this buffer.
        const int64_t current = m_position + static_cast<int64_t>(at / frameBytes);
        int64_t frames = static_cast<int64_t>((size - at) / frameBytes);
        enum class EBreak { None, Loop, Switch } event = EBreak::None;
        // Only the nearer of the two points is looked at: the loop frame while no switch waits or
        // the switch lies beyond it, else the switch frame.
        if (m_streamState == kStreamPlaying || m_switchFrame > m_loopFrame) {
            // A marker on the buffer's first frame counts, one just past its end is left to the
            // next buffer, so none is met twice. From frame 1000 with 500 to fill, a loop frame of
            // 1200 cuts the decode to 200, while 1500 has to wait.
            if (current <= m_loopFrame && m_loopFrame < current + frames) {
                frames = m_loopFrame - current;
                event = EBreak::Loop;
            }
        } else if (current <= m_switchFrame && m_switchFrame < current + frames) {
            frames = m_switchFrame - current;
            event = EBreak::Switch;
        }
        // No file is current when a stream starts from idle, so the requested one begins right
        // here whatever the switch frame says.
        if (!m_decoder) {
            OpenNextStreamFile(at);
            continue;
        }
        const size_t wanted = static_cast<size_t>(frames) * frameBytes;
        const size_t got =
            frames > 0 ? std::min(m_decoder->Decode(std::span(buffer).subspan(at, wanted)), wanted) : 0;
        // Only whole frames count: 4002 bytes of 4-byte frames advance by 4000, which keeps
        // channels and samples aligned.
        at += got - got % frameBytes;
        if (got > 0) stalls = 0;
        if (got < wanted) {
            // The file has ended: it switches when a switch at its end waits, else it loops.
            if (m_streamState == kStreamSwitching && m_pendingMode == kStreamSwitchAtEnd) {
                OpenNextStreamFile(at);
                continue;
            }
            event = EBreak::Loop;
        }
        if (event == EBreak::Switch) {
            OpenNextStreamFile(at);
        } else if (event == EBreak::Loop) {
            // The third loop-back in a row without decoded data gives up. Otherwise an empty file
            // would hold the worker here forever, with m_streamLock taken.
            if (++stalls > 2) break;
            m_decoder->Seek(0);
            // Makes the current frame 0 at byte at: with at = 4000 and 4-byte frames the position
            // becomes -1000, and -1000 + 1000 = 0.
            m_position = -static_cast<int32_t>(at / frameBytes);
        }
    }
    std::fill(buffer.begin() + static_cast<ptrdiff_t>(at), buffer.end(), m_fillByte);
}

// Makes the next file current, its first frame at byte at of the buffer being filled;
// when it does not open, the stream goes idle.
void CSoundManager::OpenNextStreamFile(size_t at) {
    m_readPosition = 0;
    // Idle is set first, so that each failure below leaves the stream idle, which also ends the
    // loop in RefillStreamBuffer. An empty name gets there without a warning; that is how
    // StopStream ends a stream at a later point.
    m_streamState = kStreamIdle;
    m_decoder.reset();
    m_streamReader.Close();
    const std::string path = m_streamFolder + m_nextName;
    bool opened = false;
    if (!m_nextName.empty()) {
        if (!IsBareName(m_nextName))
            WarningPrint("Music stream \"%s\" refused: not a bare file name.\n", m_nextName.c_str());
        else if (!m_streamReader.Open(path, platform::EFileMode::Read))
            WarningPrint("Can't open the music stream \"%s\".\n", platform::ToNativePath(path).c_str());
        else
            opened = true;
    }
    if (opened) {
        // An unknown size counts as 0, so OnStreamRead then delivers nothing.
        m_fileSize = static_cast<uint32_t>(std::min<uint64_t>(m_streamReader.Size().value_or(0), UINT32_MAX));
        m_decoder = m_streamCodec->Open([this](std::span<uint8_t> destination, int64_t offset) {
            return OnStreamRead(destination, offset);
        });
        if (!m_decoder)
            WarningPrint("Can't decode the music stream \"%s\".\n", platform::ToNativePath(path).c_str());
        opened = m_decoder && (m_decoder->Bits() == 8 || m_decoder->Bits() == 16) &&
                 (m_decoder->Channels() == 1 || m_decoder->Channels() == 2) && m_decoder->Rate() > 0;
    }
    if (!opened) {
        m_decoder.reset();
        m_streamReader.Close();
        std::lock_guard names(m_nameLock);
        m_currentName.clear();
        return;
    }
    {
        std::lock_guard names(m_nameLock);
        m_currentName = m_nextName;
    }
    m_streamTable.GetIntArray(m_currentName, "Markers1", m_markers1);
    m_streamTable.GetIntArray(m_currentName, "Markers2", m_markers2);
    m_loopFrame = m_markers2.empty() ? kNoFrame : m_markers2.front();
    m_switchFrame = -1;
    const int bits = m_decoder->Bits();
    const int channels = m_decoder->Channels();
    // Silence is 0 in 16-bit samples but lies around the middle of the range in 8-bit ones.
    m_fillByte = bits == 16 ? 0 : 127;
    m_device->Mixer().SetStreamFormat(m_decoder->Rate(), channels, bits);
    m_bytesPerFrame = bits * channels / 8;
    // The buffers keep their size in bytes, so the frame count follows the format: 8-bit mono fits
    // four times as many frames as 16-bit stereo.
    m_framesPerBuffer = m_bufferSize / m_bytesPerFrame;
    m_position = -static_cast<int32_t>(at / static_cast<size_t>(m_bytesPerFrame));
    m_decoder->Seek(-1);
    m_streamState = kStreamPlaying;
}

// The decoder's read callback: a negative offset reads on from the last position, any other seeks
// there first. A failed seek or read answers 0, like the end of the file.
size_t CSoundManager::OnStreamRead(std::span<uint8_t> destination, int64_t offset) {
    if (offset >= 0) {
        if (offset > m_fileSize || m_streamReader.Seek(offset, platform::ESeekOrigin::Begin) < 0) return 0;
        m_readPosition = static_cast<uint32_t>(offset);
    }
    // m_readPosition never exceeds m_fileSize, so the difference can't wrap. At 900 of 1000 bytes,
    // a request for 256 is cut to 100.
    const size_t count = std::min<size_t>(destination.size(), m_fileSize - m_readPosition);
    const int64_t read = m_streamReader.Read(destination.first(count));
    if (read <= 0) return 0;
    m_readPosition += static_cast<uint32_t>(read);
    return static_cast<size_t>(read);
}

// Only records the request; the worker opens the file later in RefillStreamBuffer. An answer of 1
// doesn't mean that music starts: it is also given at volume 0 and for an unknown mode.
int CSoundManager::PlayStream(std::string_view name, int mode) {
    if (!m_initialised || m_fade.volume == 0) return 1;
    if (!m_streamOutputOpen) return 0;
    std::lock_guard lock(m_streamLock);
    if (m_streamState == kStreamIdle) mode = kStreamSwitchNow;
    // Asking for the file already current withdraws a waiting switch, and fades back in if that
    // switch had begun a fade-out.
    if (m_streamState != kStreamIdle && !name.empty() && name == m_currentName) {
        m_streamState = kStreamPlaying;
        if (m_pendingMode == kStreamSwitchAfterFade) StartFade(1);
        return 1;
    }
    if (m_streamState == kStreamSwitching && name == m_nextName && m_pendingMode >= mode) return 1;
    int32_t switchFrame = kNoFrame;
    switch (mode) {
    case kStreamSwitchAfterFade:
        StartFade(2);
        break;
    case kStreamSwitchAtMarker: {
        if (m_markers1.empty()) {
            mode = kStreamSwitchAtEnd;
            break;
        }
        // The buffer at m_position is already filled, so the next one is the earliest that can
        // still change. At position 10000 with 4000 frames per buffer, a marker at 12000 is too
        // late and one at 14000 is not.
        const int64_t from = static_cast<int64_t>(m_position) + m_framesPerBuffer;
        auto next = std::ranges::find_if(m_markers1, [from](int32_t frame) { return frame >= from; });
        // With no marker left ahead the first one is taken, which the stream meets again after
        // looping back.
        const int32_t marker = next == m_markers1.end() || *next == -1 ? m_markers1.front() : *next;
        if (marker == -1) return 1;
        switchFrame = marker;
        break;
    }
    case kStreamSwitchNow:
        switchFrame = m_position + m_framesPerBuffer;
        break;
    case kStreamSwitchAtEnd:
        break;
    default:
        return 1;
    }
    m_pendingMode = mode;
    m_nextName = std::string(name);
    m_switchFrame = switchFrame;
    m_streamState = kStreamSwitching;
    return 1;
}

void CSoundManager::StopStream(int mode) {
    if (!m_initialised) return;
    std::lock_guard lock(m_streamLock);
    if (m_streamState == kStreamIdle) return;
    if (mode != kStreamSwitchNow) {
        // Calls PlayStream with m_streamLock already held, as SetStreamVolume does with this
        // method, so that lock has to stay recursive.
        PlayStream("", mode);
        return;
    }
    m_decoder.reset();
    m_streamReader.Close();
    m_streamState = kStreamIdle;
    {
        std::lock_guard names(m_nameLock);
        m_currentName.clear();
    }
    // What the output already holds is faded out rather than cut. After 2000 ms the level returns
    // to full, ready for the next stream.
    StartFade(2);
    SetRestoreTime(2000);
}

int CSoundManager::SetStreamVolume(int volume) {
    if (!m_initialised) return 0;
    std::lock_guard lock(m_streamLock);
    m_streamVolume = std::clamp(volume, 0, 100);
    m_fade.volume = m_streamVolume;
    m_fade.outputVolume = FadeOutput(m_fade.volume, m_fade.level);
    m_device->Mixer().SetStreamVolume(m_fade.outputVolume);
    // The stop has to be the immediate one: PlayStream returns early at volume 0, so a deferred
    // stop would be dropped. Raising the volume again doesn't bring the music back.
    if (m_streamVolume == 0) StopStream(kStreamSwitchNow);
    return 0;
}

std::string CSoundManager::GetCurrentStreamName() {
    std::lock_guard names(m_nameLock);
    // Read once, so that both comparisons see the same state even if the worker changes it
    // meanwhile.
    const int state = m_streamState;
    return state == kStreamPlaying || state == kStreamSwitching ? m_currentName : std::string();
}

void CSoundManager::FadeStreamOut() {
    if (!m_initialised) return;
    std::lock_guard lock(m_streamLock);
    StartFade(2);
}

void CSoundManager::FadeStreamIn() {
    if (!m_initialised) return;
    std::lock_guard lock(m_streamLock);
    StartFade(1);
}

void CSoundManager::PauseStream() {
    if (m_initialised) m_device->Mixer().SetStreamPaused(true);
}

void CSoundManager::ResumeStream() {
    if (m_initialised) m_device->Mixer().SetStreamPaused(false);
}

// Answers the state reached, so kStreamSwitching means that the time ran out. Without a worker
// nothing would complete the switch, and it returns at once.
int CSoundManager::WaitForStreamSwitch(uint32_t timeoutMs) {
    using namespace std::chrono;
    std::unique_lock lock(m_streamLock);
    if (!m_streamWorker.joinable()) return m_streamState;
    // A device that this thread drives (the paced null device) keeps playing while it
    // waits: the worker switches only once the output has freed a half.
    const auto end = steady_clock::now() + milliseconds(timeoutMs);
    while (m_streamState == kStreamSwitching) {
        m_device->Pump();
        const auto now = steady_clock::now();
        if (now >= end) break;
        // The wait releases m_streamLock, which is what lets RunStreamPass in to make the switch.
        // Slices of at most 10 ms bring the loop back to Pump regularly.
        m_streamSwitched.wait_for(lock, std::min<steady_clock::duration>(milliseconds(10), end - now),
                                  [this] { return m_streamState != kStreamSwitching; });
    }
    return m_streamState;
}

int CSoundManager::GetStreamState() {
    return m_streamState;
}
