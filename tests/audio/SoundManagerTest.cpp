/*
 * Drives CSoundManager from start to shutdown on the null device and checks what it reports
 * against what the mixer ends up doing. The fixture collects small generated samples, and its
 * Init() opens the device, writes them out as one archive and registers it, so a test that needs
 * extra samples adds them before calling Init(). Time passes in two separate ways:
 * Device().Advance() renders output frames and so moves voices along, while clock.Advance() moves
 * the time that cache ageing depends on. Ended voices and waiting loops are dealt with only when a
 * test calls Update(). The last tests read rendered samples to check panning and reverb by ear
 * level rather than by stored state.
 */
#include "audio/SoundManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "audio/SampleFile.h"
#include "platform/Clock.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/WaveWriter.h"

namespace {

using SVoice = CSoundManager::SSoundVoice;

// A manager on the null device with a clock that moves only when told, and an
// archive of small samples: a one-shot, a looped ADPCM hum, a speech MP3.
class SoundManagerTest : public testing::Test {
protected:
    // Only collects the samples; nothing reaches the disk until Init(). The sizes matter to the
    // timing tests: other.wav has 800 values in two channels, so 400 frames, and hum.wav has 22050
    // frames at 22050 Hz, so one second.
    void SetUp() override {
        manager.Create();
        samples.Add("click.wav", MakePcmWave(22050, 1, 16, ToneSamples(22050, 300, 9000, 2000)))
            .Add("other.wav", MakePcmWave(11025, 2, 8, ToneSamples(11025, 300, 9000, 800)))
            .Add("hum.wav", MakeImaAdpcmWave(22050, 1, 256, ToneSamples(22050, 200, 9000, 22050)))
            .Add("brief.mp3", MakeSilentMp3(40))
            .Add("broken.wav", "RIFF\x04\0\0\0WAVE");
    }
    // A failed ASSERT here leaves only this helper, not the calling test, which then carries on
    // with a manager that is not set up.
    void Init() {
        ASSERT_EQ(manager.Init(nullptr, 1, -1, 44100, 16), 1);
        samples.WriteTo(dir / "sfx.res");
        ASSERT_EQ(manager.AddSampleArchive((dir / "sfx.res").string()), 1);
    }
    platform::CNullSoundDevice& Device() {
        // Needs a successful Init(), since the device pointer is dereferenced. The cast to a
        // reference throws if the device is of another type, so a wrong device shows up at once.
        return dynamic_cast<platform::CNullSoundDevice&>(*manager.GetDevice());
    }
    platform::CSoundMixer& Mixer() { return manager.GetDevice()->Mixer(); }
    // A sound without a voice is recorded as a failure, but voice 0 is returned so that the caller
    // still gets a valid reference and the test can go on.
    const SVoice& VoiceOf(int32_t id) {
        const int voice = manager.GetPlayingVoice(id);
        EXPECT_GE(voice, 0) << id;
        return manager.GetVoice(voice < 0 ? 0 : voice);
    }
    // Fills every voice with one-shots of the priority; their ids.
    std::vector<int32_t> Fill(int priority) {
        // With all voices free, ids[i] sits in voice i, which the stealing and queue tests rely
        // on. If a weaker sound already holds a voice, the last one-shot has to steal it.
        std::vector<int32_t> ids;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i)
            ids.push_back(manager.PlaySound("click.wav", priority, 100, 0, false, false, false, false));
        return ids;
    }

    // The order of these members matters: scoped is built from clock, and as members are destroyed
    // in reverse, the manager goes before the samples, the folder and the clock it worked with.
    platform::CManualClock clock{1000};
    platform::CScopedClock scoped{clock};
    CTempDir dir;
    CResWriter samples;
    CSoundManager manager;
};

} // namespace

TEST_F(SoundManagerTest, IsTheProcessWideManagerWhileItExists) {
    EXPECT_EQ(GetSoundManager(), &manager);
    {
        CSoundManager other;
        other.Create();
        EXPECT_EQ(GetSoundManager(), &other);
    }
    // The newest manager takes over the global pointer, and its end clears the pointer instead of
    // handing it back to the fixture's manager, which still exists.
    EXPECT_EQ(GetSoundManager(), nullptr);
}

TEST_F(SoundManagerTest, NothingHappensBeforeInit) {
    EXPECT_FALSE(manager.IsInitialised());
    // Before Init() an archive call reports 1 even for a missing file, yet registers nothing.
    // After Init() the same kind of call reports 0, so the return value alone does not prove that
    // an archive was added.
    EXPECT_EQ(manager.AddSampleArchive("missing.res"), 1);
    EXPECT_EQ(manager.GetArchiveCount(), 0u);
    EXPECT_EQ(manager.SetSfxVolume(20), 0);
    EXPECT_EQ(manager.GetSfxVolume(), 100);
    EXPECT_EQ(manager.PlaySound("click.wav", 1, 100, 0, false, false, false, false), -1);
    EXPECT_EQ(manager.AddAmbientSound({"click.wav"}, {}, 1, 2, 10, 20), -1);
    EXPECT_EQ(manager.StartSoundSequence({"click.wav"}, 0, {}, 1, 2, false, 1, nullptr), -1);
    EXPECT_EQ(manager.SetStreamSource("stream", "missing.reg"), 1);
    // These calls have no result to check; they only have to return without a device.
    manager.PauseAll();
    manager.StopAllSounds(1);
    manager.Update();
}

TEST_F(SoundManagerTest, InitRefusesFormatsTheMixerCannotTake) {
    // A refused format must leave the manager fit for another try: the Init() below uses 16 bits
    // on the same object and succeeds.
    EXPECT_EQ(manager.Init(nullptr, 1, -1, 44100, 24), 0);
    EXPECT_FALSE(manager.IsInitialised());
    Init();
    EXPECT_TRUE(manager.IsInitialised());
    EXPECT_TRUE(manager.GetDevice()->IsOpen());
}

TEST_F(SoundManagerTest, ArchivesThatCannotOpenAreSkipped) {
    Init();
    WriteFileBytes(dir / "broken.res", "not an archive");
    EXPECT_EQ(manager.AddSampleArchive((dir / "missing.res").string()), 0);
    EXPECT_EQ(manager.AddSampleArchive((dir / "broken.res").string()), 0);
    EXPECT_EQ(manager.GetArchiveCount(), 1u);
    // The names carry a folder part, and one has another extension, so the listing below has to
    // match "*.wav" against the whole stored name and leave b.txt out.
    CResWriter().Add("extra\\a.wav", "x").Add("extra\\b.txt", "y").WriteTo(dir / "speech.res");
    EXPECT_EQ(manager.AddSampleArchive((dir / "speech.res").string()), 1);
    // The old entry shows that the list is replaced, not extended: four names from sfx.res plus
    // one from speech.res make 5, while keeping "stale" would make 6.
    std::vector<std::string> names{"stale"};
    manager.ListSampleFiles(names, "*.wav");
    EXPECT_EQ(names.size(), 5u) << "four of the first archive, one of the second";
    EXPECT_EQ(names.back(), "extra\\a.wav");
    uint32_t size = 0;
    EXPECT_NE(manager.FindSampleData("extra\\b.txt", &size), nullptr);
    EXPECT_EQ(size, 1u);
    manager.ClearSampleArchives();
    EXPECT_EQ(manager.GetArchiveCount(), 0u);
}

TEST_F(SoundManagerTest, StreamSourceEndsTheFolderWithABackslash) {
    Init();
    // The table file was not written to the temporary folder, so the call reports 0 and the table
    // stays closed, but the folder name is still taken over with its backslash added.
    EXPECT_EQ(manager.SetStreamSource(".\\stream", (dir / "streamsn.reg").string()), 0);
    EXPECT_EQ(manager.GetStreamFolder(), ".\\stream\\");
    EXPECT_FALSE(manager.GetStreamTable().IsOpen());
}

TEST_F(SoundManagerTest, AHigherPriorityStealsAndAnEqualOneIsRefused) {
    Init();
    const std::vector<int32_t> ids = Fill(0);
    // Every voice holds priority 0, and stealing needs a strictly higher priority, so another 0
    // gets no id, whether it is positional or not.
    EXPECT_EQ(manager.PlaySound("click.wav", 0, 100, 0, false, false, false, false), -1);
    EXPECT_EQ(manager.PlaySoundAt("click.wav", 0, {}, 10, 20, false, false), -1);
    const int32_t stealer = manager.PlaySound("other.wav", 1, 100, 0, false, false, false, false);
    ASSERT_GE(stealer, 0);
    EXPECT_EQ(manager.GetPlayingVoice(stealer), 0) << "the first priority-0 voice";
    EXPECT_EQ(manager.GetPlayingVoice(ids[0]), -1);
    EXPECT_EQ(manager.GetQueuedCount(), 0u) << "a stolen one-shot is gone";
    EXPECT_EQ(manager.GetPlayingVoice(ids[1]), 1);
}

TEST_F(SoundManagerTest, AStolenLoopRestartsUnderItsIdWhereItWasCut) {
    Init();
    const int32_t hum = manager.PlaySound("hum.wav", 0, 100, 0, true, false, false, false);
    ASSERT_EQ(manager.GetPlayingVoice(hum), 0);
    // A mono ADPCM block of 256 bytes has a 4-byte header holding one sample and two samples in
    // each other byte: 1 + 252 × 2 = 505. Frame 1100 is past 2 × 505 = 1010, so the position is
    // the start of block 2, byte 512.
    Device().Advance(2200); // 1100 source frames: inside the third block of 505 frames
    const size_t cut = Mixer().GetVoiceBytePosition(0);
    EXPECT_EQ(cut, 2u * 256) << "ADPCM positions round down to a block";
    // The other voices get priority 5, which leaves the hum in voice 0 as the only one of priority
    // 0. The priority 6 sound could steal any of them and must pick the weakest.
    for (int i = 1; i < CSoundManager::kVoiceCount; ++i)
        manager.PlaySound("click.wav", 5, 100, 0, false, false, false, false);
    const int32_t stealer = manager.PlaySound("click.wav", 6, 100, 0, false, false, false, false);
    ASSERT_EQ(manager.GetPlayingVoice(stealer), 0);
    const CSoundManager::SQueuedSound* queued = manager.FindQueuedSound(hum);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->resumePosition, cut);

    manager.Update();
    EXPECT_NE(manager.FindQueuedSound(hum), nullptr) << "no voice is free yet";
    // Stopping the stealer frees voice 0 but does not restart the hum; the next Update() does
    // that. As the device has not advanced since, the mixer position must still equal the cut
    // exactly.
    manager.StopSound(stealer);
    manager.Update();
    EXPECT_EQ(manager.FindQueuedSound(hum), nullptr);
    EXPECT_EQ(manager.GetPlayingVoice(hum), 0);
    EXPECT_TRUE(manager.GetVoice(0).looped);
    EXPECT_EQ(Mixer().GetVoiceBytePosition(0), cut);
    EXPECT_TRUE(Mixer().IsVoicePlaying(0));
}

TEST_F(SoundManagerTest, ALoopWithoutAVoiceWaitsAndStopDropsIt) {
    Init();
    Fill(5);
    // A loop too weak to steal still gets a valid id, unlike a one-shot, which gets -1. The id
    // then works on the waiting entry: volume changes are stored there until a voice is found.
    const int32_t id = manager.PlaySound("hum.wav", 0, 100, 0, true, false, false, false);
    ASSERT_GE(id, 0);
    EXPECT_EQ(manager.GetPlayingVoice(id), -1);
    ASSERT_NE(manager.FindQueuedSound(id), nullptr);
    EXPECT_EQ(manager.SetSoundVolumePan(id, 40, 10), 1);
    EXPECT_EQ(manager.FindQueuedSound(id)->volume, 40);
    // Here -1 is not a failure: the waiting entry is gone afterwards, and a later volume change
    // finds nothing under the id and returns 0.
    EXPECT_EQ(manager.StopSound(id), -1);
    EXPECT_EQ(manager.FindQueuedSound(id), nullptr);
    EXPECT_EQ(manager.SetSoundVolumePan(id, 40, 10), 0);
}

TEST_F(SoundManagerTest, QueuedSoundsOfEqualPriorityRestartOldestFirst) {
    Init();
    const std::vector<int32_t> ids = Fill(9);
    const int32_t first = manager.PlaySound("hum.wav", 3, 100, 0, true, false, false, false);
    const int32_t second = manager.PlaySound("hum.wav", 3, 100, 0, true, false, false, false);
    const int32_t higher = manager.PlaySound("hum.wav", 4, 100, 0, true, false, false, false);
    // Two voices come free for three waiting loops. Priority 4 goes first and takes voice 4, the
    // older of the two priority 3 loops takes voice 7, and the younger one goes on waiting.
    manager.StopSound(ids[4]);
    manager.StopSound(ids[7]);
    manager.Update();
    EXPECT_EQ(manager.GetPlayingVoice(higher), 4);
    EXPECT_EQ(manager.GetPlayingVoice(first), 7);
    EXPECT_NE(manager.FindQueuedSound(second), nullptr);
}

TEST_F(SoundManagerTest, PositionalOneShotsBeyondFarDoNotStartLoopsFadeIn) {
    Init();
    manager.SetListener({0, 0, 0}, {0, 1, 0});
    // At distance 30, beyond far 20, a one-shot would be over before it could be heard and is
    // refused. A loop starts at volume 0, because the listener may still come closer.
    EXPECT_EQ(manager.PlaySoundAt("click.wav", 0, {30, 0, 0}, 10, 20, false, false), -1);
    const int32_t loop = manager.PlaySoundAt("hum.wav", 0, {30, 0, 0}, 10, 20, true, false);
    ASSERT_GE(loop, 0);
    EXPECT_EQ(VoiceOf(loop).outputVolume, 0);
    int previous = 0;
    // The distances are 18, 15 and 5. With near 10 and far 20 the shares are 0.2, 0.5 and full, so
    // the volume rises at each step and ends at 127. SetListener() alone has to update the voice;
    // no Update() runs here.
    for (float x : {12.0f, 15.0f, 25.0f}) {
        manager.SetListener({x, 0, 0}, {0, 1, 0});
        const int now = VoiceOf(loop).outputVolume;
        EXPECT_GT(now, previous) << x;
        EXPECT_EQ(Mixer().GetVoiceVolume(manager.GetPlayingVoice(loop)), now);
        previous = now;
    }
    EXPECT_EQ(previous, 127);
}

TEST_F(SoundManagerTest, FarNotBeyondNearPlaysFullWithinFarAndSilentBeyond) {
    Init();
    manager.SetListener({0, 0, 0}, {0, 1, 0});
    // With near equal to far the fade has no width, so there is nothing to interpolate over.
    // Distance 8 gives full volume, and after the listener moves to y = -3 distance 11 gives
    // silence.
    const int32_t id = manager.PlaySoundAt("hum.wav", 0, {0, 8, 0}, 10, 10, true, false);
    EXPECT_EQ(VoiceOf(id).outputVolume, 127);
    manager.SetListener({0, -3, 0}, {0, 1, 0});
    EXPECT_EQ(VoiceOf(id).outputVolume, 0);
}

TEST_F(SoundManagerTest, VolumeAndPanFollowTheListener) {
    Init();
    // Pan runs from -100 to 100, while the mixer's scale runs from 0 to 127 in the opposite
    // direction with 63 in the middle. Reverse stereo changes only the mixer value; the voice
    // keeps its pan. Height fades from full at 30 to nothing at 70, and it does not count towards
    // the distance: at height 30 a sound 5 away plays in full although far is 20.
    struct SCase {
        float height;
        CVector offset;
        bool reverse;
        int volume, pan, mixerPan;
    } cases[] = {
        {30, {0, 5, 0}, false, 127, 0, 63},     // ahead, height without effect
        {50, {0, 5, 0}, false, 64, 0, 63},      // half way: 63.5 rounds to even
        {70, {0, 5, 0}, false, 0, 0, 63},       // silenced
        {0, {0, -5, 0}, false, 127, 0, 63},     // behind
        {0, {5, 0, 0}, false, 127, 100, 0},     // beside, one side
        {0, {-5, 0, 0}, false, 127, -100, 127}, // the other side
        {0, {5, 0, 0}, true, 127, 100, 127},    // reverse stereo mirrors
        {0, {-5, 0, 0}, true, 127, -100, 0},
        {0, {15, 0, 0}, false, 64, 100, 0}, // half way from near 10 to far 20
    };
    for (const SCase& c : cases) {
        // Frees the voice of the case before, as the loops would otherwise pile up and run out of
        // voices.
        manager.StopAllSounds(0);
        manager.m_reverseStereo = c.reverse;
        manager.SetListener({100, 100, c.height}, {0, 1, 0});
        const int32_t id =
            manager.PlaySoundAt("hum.wav", 0, CVector{100, 100, 0} + c.offset, 10, 20, true, false);
        const SVoice& voice = VoiceOf(id);
        EXPECT_EQ(voice.outputVolume, c.volume) << c.height << " " << c.offset.x << " " << c.offset.y;
        EXPECT_EQ(voice.pan, c.pan) << c.offset.x << " " << c.offset.y;
        EXPECT_EQ(Mixer().GetVoicePan(manager.GetPlayingVoice(id)), c.mixerPan)
            << c.offset.x << " " << c.reverse;
    }
}

TEST_F(SoundManagerTest, HeightFadeAndClassVolumes) {
    Init();
    manager.SetListener({0, 0, 70}, {0, 1, 0});
    // The sixth argument switches the height fade on, so at listener height 70 this loop is silent
    // while the otherwise equal one plays in full.
    const int32_t faded = manager.PlaySound("hum.wav", 0, 100, 0, true, true, false, false);
    const int32_t plain = manager.PlaySound("hum.wav", 0, 100, 0, true, false, false, false);
    const int32_t speech = manager.PlaySound("hum.wav", 0, 100, 0, true, false, true, false);
    EXPECT_EQ(VoiceOf(faded).outputVolume, 0);
    EXPECT_EQ(VoiceOf(plain).outputVolume, 127);
    manager.SetSfxVolume(0);
    EXPECT_EQ(VoiceOf(plain).outputVolume, 0);
    EXPECT_EQ(VoiceOf(speech).outputVolume, 127);
    // Sound and class volume multiply: 100 × 50 × 0.0127 = 63.5, rounded to 64. The effects volume
    // of 0 has no influence on the speech voice.
    manager.SetSpeechVolume(50);
    EXPECT_EQ(VoiceOf(speech).outputVolume, 64);
    EXPECT_EQ(manager.SetSoundVolumePan(speech, 20, -40), 1);
    EXPECT_EQ(Mixer().GetVoiceVolume(manager.GetPlayingVoice(speech)), 13); // 20 × 50 × 0.0127 = 12.7
}

TEST_F(SoundManagerTest, IdsNeverRestart) {
    Init();
    const int32_t first = manager.PlaySound("click.wav", 0, 100, 0, false, false, false, false);
    manager.StopAllSounds(0);
    // StopAllSounds() empties the voices, so the new sound can land where the old one was. Only an
    // id that keeps counting tells the two apart for a caller who still holds the first.
    const int32_t next = manager.PlaySound("click.wav", 0, 100, 0, false, false, false, false);
    EXPECT_GT(next, first);
    EXPECT_EQ(manager.GetPlayingVoice(first), -1) << "a held id does not alias the new sound";
}

TEST_F(SoundManagerTest, SilentOrUnreadableSamplesDoNotPlay) {
    Init();
    EXPECT_EQ(manager.PlaySound("click.wav", 0, 0, 0, false, false, false, false), -1);
    EXPECT_EQ(manager.PlaySound("missing.wav", 0, 100, 0, false, false, false, false), -1);
    // This sample is in the archive but holds no playable wave. It must not stay in the cache, and
    // none of the three failed starts may leave a voice marked busy.
    EXPECT_EQ(manager.PlaySound("broken.wav", 0, 100, 0, false, false, false, false), -1);
    EXPECT_FALSE(manager.IsSampleCached("broken.wav"));
    for (int i = 0; i < CSoundManager::kVoiceCount; ++i) EXPECT_FALSE(manager.GetVoice(i).busy);
}

TEST_F(SoundManagerTest, OneShotsEndAndAreReleasedByUpdate) {
    Init();
    const int32_t id = manager.PlaySound("other.wav", 0, 100, 0, false, false, false, false);
    // 400 frames at 11025 Hz last about 0.036 s. The device runs at 44100 Hz, four times as fast,
    // so the sample covers 1600 output frames: after 1599 it still plays, and one more ends it.
    EXPECT_NEAR(manager.GetSoundLength(id), 400.0f / 11025, 1e-6);
    Device().Advance(1599); // 400 frames at a quarter of the rate
    EXPECT_EQ(manager.GetPlayingVoice(id), 0);
    Device().Advance(1);
    EXPECT_TRUE(Mixer().HasVoiceEnded(0));
    EXPECT_TRUE(manager.GetVoice(0).busy) << "ended voices stay busy until released";
    manager.Update();
    EXPECT_FALSE(manager.GetVoice(0).busy);
    EXPECT_EQ(manager.GetPlayingVoice(id), -1);
}

TEST_F(SoundManagerTest, ABriefingVoiceDecodesAndPlaysAsSpeech) {
    Init();
    manager.SetSfxVolume(0);
    const int32_t id = manager.PlaySound("brief.mp3", 256, 100, 0, false, false, true, true);
    ASSERT_GE(id, 0);
    const SVoice& voice = VoiceOf(id);
    EXPECT_TRUE(voice.speech);
    EXPECT_EQ(voice.outputVolume, 127);
    // 40 frames of 576 samples at 22050 Hz, converted to 44100 Hz stereo.
    EXPECT_NEAR(voice.length, 40 * 576 / 22050.0f, 0.05f);
    // The cache holds the decoded sound, not the MP3: 40 × 576 samples, doubled by the rate
    // conversion, at 4 bytes a stereo frame make 184320 bytes. The test asks for nine tenths of
    // that, to leave room for the decoder.
    EXPECT_GT(manager.GetCachedBytes(), 40u * 576 * 2 * 4 * 9 / 10);
    Device().Advance(static_cast<size_t>(voice.length * 44100) + 10);
    manager.Update();
    EXPECT_EQ(manager.GetPlayingVoice(id), -1);
}

TEST_F(SoundManagerTest, CachedSamplesBindWithoutTheArchives) {
    Init();
    const int32_t first = manager.PlaySound("click.wav", 0, 100, 0, false, false, false, false);
    manager.StopSound(first);
    manager.ClearSampleArchives();
    // click.wav was loaded before the archives went, so the cached copy is enough. other.wav was
    // not, and has nowhere to come from.
    EXPECT_GE(manager.PlaySound("click.wav", 0, 100, 0, false, false, false, false), 0);
    EXPECT_EQ(manager.PlaySound("other.wav", 0, 100, 0, false, false, false, false), -1);
}

TEST_F(SoundManagerTest, IdleEntriesAreFreedByTheNextLoadUnlessInUse) {
    Init();
    const int32_t click = manager.PlaySound("click.wav", 0, 100, 0, false, false, false, false);
    manager.PlaySound("hum.wav", 0, 100, 0, true, false, false, false);
    manager.StopSound(click);
    clock.Advance(CSoundManager::kCacheIdleMs);
    // A decoded load does not evict.
    const int32_t brief = manager.PlaySound("brief.mp3", 0, 100, 0, false, false, true, true);
    EXPECT_TRUE(manager.IsSampleCached("click.wav"));
    manager.StopSound(brief);
    clock.Advance(CSoundManager::kCacheIdleMs);
    // This ordinary load is what clears out idle entries. click.wav has been idle for two periods
    // and brief.mp3 for one, so both go.
    manager.PlaySound("other.wav", 0, 100, 0, false, false, false, false);
    EXPECT_FALSE(manager.IsSampleCached("click.wav"));
    EXPECT_FALSE(manager.IsSampleCached("brief.mp3"));
    EXPECT_TRUE(manager.IsSampleCached("hum.wav")) << "the looping voice still uses it";
    EXPECT_TRUE(manager.IsSampleCached("other.wav"));
}

TEST_F(SoundManagerTest, TheBudgetEvictsFromTheLeastRecentlyUsedEnd) {
    // Three samples of 3 MiB: the third load passes 8 MiB and frees the oldest unused one.
    const std::vector<int16_t> big(3u << 20, 0);
    const std::string wave = MakePcmWave(22050, 1, 8, big);
    // Has to come before Init(), which writes the archive.
    samples.Add("big1.wav", wave).Add("big2.wav", wave).Add("big3.wav", wave);
    Init();
    for (const char* name : {"big1.wav", "big2.wav"}) {
        manager.StopSound(manager.PlaySound(name, 0, 100, 0, false, false, false, false));
        // Small steps give each use its own time, so that the order of use is clear.
        clock.Advance(10);
    }
    manager.StopSound(manager.PlaySound("big1.wav", 0, 100, 0, false, false, false, false)); // now the newest
    manager.PlaySound("big3.wav", 0, 100, 0, false, false, false, false);
    EXPECT_TRUE(manager.IsSampleCached("big1.wav"));
    EXPECT_FALSE(manager.IsSampleCached("big2.wav"));
    EXPECT_TRUE(manager.IsSampleCached("big3.wav"));
    // Cached bytes count whole wave images, headers included, and the two that are left are
    // big1.wav and big3.wav.
    EXPECT_EQ(manager.GetCachedBytes(), 2 * static_cast<uint32_t>(wave.size()));
}

TEST_F(SoundManagerTest, PauseAllAndResumeAll) {
    Init();
    const int32_t id = manager.PlaySound("hum.wav", 0, 100, 0, true, false, false, false);
    Mixer().QueueStreamBuffer(platform::CPcmFrames(20, 500));
    Device().Advance(10);
    manager.PauseAll();
    EXPECT_FALSE(Mixer().IsVoicePlaying(0));
    EXPECT_TRUE(Mixer().IsStreamPaused());
    for (int16_t s : Device().Advance(5)) EXPECT_EQ(s, 0);
    manager.ResumeAll();
    EXPECT_TRUE(Mixer().IsVoicePlaying(manager.GetPlayingVoice(id)));
    EXPECT_FALSE(Mixer().IsStreamPaused());
    // The 10 output frames before the pause are 5 source frames at half the rate. The 5 frames
    // rendered while paused must add nothing.
    EXPECT_EQ(Mixer().GetVoicePosition(0), 5u);
}

TEST_F(SoundManagerTest, StopAllSoundsStopsTheMusicOnlyWithTheFlag) {
    Init();
    manager.PlaySound("hum.wav", 0, 100, 0, true, false, false, false);
    // The hum holds one voice, so the last of these one-shots steals it and the hum joins the
    // queue. That gives StopAllSounds() a queued entry to clear as well.
    Fill(3);
    EXPECT_EQ(manager.GetQueuedCount(), 1u);
    Mixer().QueueStreamBuffer(platform::CPcmFrames(20, 1));
    // Only the low byte of the flag counts: 0x100 has a low byte of 0, so the music buffer stays,
    // though voices and queue are emptied.
    manager.StopAllSounds(0x100); // low byte clear
    EXPECT_FALSE(Mixer().IsVoicePlaying(0));
    EXPECT_EQ(manager.GetQueuedCount(), 0u);
    EXPECT_EQ(Mixer().QueuedStreamBuffers(), 1u);
    manager.StopAllSounds(1);
    EXPECT_EQ(Mixer().QueuedStreamBuffers(), 0u);
}

TEST_F(SoundManagerTest, DestroyClosesEverything) {
    Init();
    manager.PlaySound("click.wav", 0, 100, 0, false, false, false, false);
    manager.Destroy();
    EXPECT_FALSE(manager.IsInitialised());
    EXPECT_EQ(manager.GetDevice(), nullptr);
    EXPECT_EQ(manager.GetCachedBytes(), 0u);
    // A second Destroy() must find nothing left to close and do no harm.
    manager.Destroy();
}

// A capture of the null device: a looped hum passing in front of the listener from
// the right to the left moves from the right channel to the left one.
TEST_F(SoundManagerTest, ACapturedPassShowsThePanSweep) {
    const std::filesystem::path capture = dir / "capture.wav";
    ::setenv("ZEMBRITH_SOUND_CAPTURE", capture.c_str(), 1);
    // A constant level of 8000 makes the loudness of each channel depend on volume and pan alone,
    // not on where in the wave a step falls.
    samples.Add("drone.wav", MakePcmWave(22050, 1, 16, std::vector<int16_t>(2205, 8000)));
    // The variable is set only around this call, so the device must pick up the path while it
    // opens, and devices opened by later tests do not write a capture.
    Init();
    ::unsetenv("ZEMBRITH_SOUND_CAPTURE");
    manager.SetListener({0, 0, 0}, {0, 1, 0});
    const int32_t id = manager.PlaySoundAt("drone.wav", 0, {-15, 1, 0}, 5, 20, true, false);
    ASSERT_GE(id, 0);
    // 31 positions of 441 frames each, 10 ms a step, so step s in the capture belongs to x = s -
    // 15.
    for (int x = -15; x <= 15; ++x) {
        manager.SetSoundPosition(id, {static_cast<float>(x), 1, 0}, 5, 20);
        Device().Advance(441);
    }
    // Closes the device before the capture is read back, so the file is complete.
    manager.Destroy();

    auto image = std::make_shared<std::vector<uint8_t>>();
    {
        std::ifstream in(capture, std::ios::binary);
        image->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto sample = ParseWaveImage(image);
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(sample->frameCount, 31u * 441);
    // Mean absolute level of one channel within one step. A frame is 4 bytes, left then right,
    // each 16 bits with the low byte first: step 2 starts at frame 882, byte 3528, and its right
    // sample at byte 3530. The cast to int16_t brings the sign back.
    auto level = [&](size_t step, int side) {
        int64_t sum = 0;
        for (size_t frame = step * 441; frame < (step + 1) * 441; ++frame) {
            const uint8_t* p = sample->data.data() + 4 * frame + 2 * side;
            sum += std::abs(static_cast<int16_t>(p[0] | p[1] << 8));
        }
        return sum / 441;
    };
    // Sound at x = −15 (step 0): almost only right; at x = 15 (step 30): almost only
    // left; straight ahead (step 15): both sides.
    EXPECT_GT(level(0, 1), 1000);
    EXPECT_LT(level(0, 0), level(0, 1) / 10);
    EXPECT_GT(level(15, 0), 1000);
    EXPECT_GT(level(15, 1), 1000);
    EXPECT_GT(level(30, 0), 1000);
    EXPECT_LT(level(30, 1), level(30, 0) / 10);
    int64_t previous = -1;
    // Stops at step 15, since beyond it the sound moves away and distance lowers the volume again.
    for (size_t step = 0; step <= 15; ++step) {
        EXPECT_GE(level(step, 0), previous)
            << "the left side only grows while the sound comes closer: " << step;
        previous = level(step, 0);
    }
}

// Voices started while reverb is enabled ring on in the environment's reverb after the
// sample ends; the start-up flag, a zero level or a voice started before the change decide.
TEST_F(SoundManagerTest, TheEnvironmentReverbRingsAfterASample) {
    struct SCase {
        int reverbFlag;
        float level;
        bool rings;
    } cases[] = {{1, 0.3f, true}, {1, 0.0f, false}, {0, 0.3f, false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.reverbFlag << " level " << c.level);
        ASSERT_EQ(manager.Init(nullptr, c.reverbFlag, -1, 44100, 16), 1);
        samples.WriteTo(dir / "sfx.res");
        ASSERT_EQ(manager.AddSampleArchive((dir / "sfx.res").string()), 1);
        EXPECT_NE(manager.GetDirectSoundObject(), nullptr);
        // Set before the sound starts, because a voice takes up reverb at its start.
        manager.SetReverb(c.level, 1.0f, 3.0f);
        const int32_t id = manager.PlaySound("other.wav", 0, 100, 0, false, false, false, false);
        const int voice = manager.GetPlayingVoice(id);
        ASSERT_GE(voice, 0);
        // The voice's reverb switch follows the start-up flag alone. With flag 1 and level 0 it is
        // on, yet nothing is heard afterwards.
        EXPECT_EQ(Mixer().GetVoiceReverb(voice), c.reverbFlag != 0);
        Device().Advance(1600); // the whole sample
        ASSERT_TRUE(Mixer().HasVoiceEnded(voice));
        // The sample is over, so any value other than zero in this tenth of a second comes from
        // the reverb.
        const std::span<const int16_t> after = Device().Advance(4410);
        const bool heard = std::ranges::any_of(after, [](int16_t s) { return s != 0; });
        EXPECT_EQ(heard, c.rings);
        manager.Destroy();
        EXPECT_EQ(manager.GetDirectSoundObject(), nullptr);
    }
}
