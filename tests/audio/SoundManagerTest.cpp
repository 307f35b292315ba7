#include "audio/SoundManager.h"

#include <gtest/gtest.h>

#include "support/ResWriter.h"
#include "support/TempDir.h"

namespace {

class SoundManagerTest : public testing::Test {
protected:
    void SetUp() override { manager.Create(); }
    void Open() { ASSERT_EQ(manager.Open(nullptr, 1, -1, 44100, 16), 1); }
    platform::CNullSoundDevice& Device() {
        return dynamic_cast<platform::CNullSoundDevice&>(*manager.GetDevice());
    }

    CTempDir dir;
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
    EXPECT_EQ(GetSoundManager(), nullptr);
}

TEST_F(SoundManagerTest, NothingHappensBeforeOpen) {
    EXPECT_FALSE(manager.IsInitialised());
    EXPECT_EQ(manager.AddArchive("missing.res"), 1);
    EXPECT_EQ(manager.GetArchiveCount(), 0u);
    EXPECT_EQ(manager.SetSfxVolume(20), 0);
    EXPECT_EQ(manager.GetSfxVolume(), 100);
    manager.PauseAll();
    manager.StopAllSounds(1);
}

TEST_F(SoundManagerTest, OpenRefusesFormatsTheMixerCannotTake) {
    EXPECT_EQ(manager.Open(nullptr, 1, -1, 44100, 24), 0);
    EXPECT_FALSE(manager.IsInitialised());
    Open();
    EXPECT_TRUE(manager.IsInitialised());
    EXPECT_TRUE(manager.GetDevice()->IsOpen());
}

TEST_F(SoundManagerTest, VolumesAreClamped) {
    Open();
    struct SCase {
        int given, kept;
    };
    for (const SCase& c : {SCase{50, 50}, SCase{-3, 0}, SCase{101, 100}, SCase{0, 0}}) {
        manager.SetSfxVolume(c.given);
        manager.SetSpeechVolume(c.given);
        manager.SetStreamVolume(c.given);
        EXPECT_EQ(manager.GetSfxVolume(), c.kept);
        EXPECT_EQ(manager.GetSpeechVolume(), c.kept);
        EXPECT_EQ(manager.GetStreamVolume(), c.kept);
    }
}

TEST_F(SoundManagerTest, ArchivesThatCannotOpenAreSkipped) {
    Open();
    CResWriter().Add("ui\\click.wav", "RIFF").WriteTo(dir / "sfx.res");
    WriteFileBytes(dir / "broken.res", "not an archive");
    EXPECT_EQ(manager.AddArchive((dir / "missing.res").string()), 0);
    EXPECT_EQ(manager.AddArchive((dir / "broken.res").string()), 0);
    EXPECT_EQ(manager.AddArchive((dir / "sfx.res").string()), 1);
    EXPECT_EQ(manager.GetArchiveCount(), 1u);
    manager.ReleaseSamples();
    EXPECT_EQ(manager.GetArchiveCount(), 0u);
}

TEST_F(SoundManagerTest, OpenStreamsKeepsTheFolderEvenWithoutATable) {
    EXPECT_EQ(manager.OpenStreams(".\\stream\\", (dir / "streamsn.reg").string()), 0);
    EXPECT_EQ(manager.GetStreamFolder(), ".\\stream\\");
    EXPECT_FALSE(manager.GetStreamTable().IsOpen());
}

TEST_F(SoundManagerTest, PauseAllAndResumeAll) {
    Open();
    platform::CSoundMixer& mixer = manager.GetDevice()->Mixer();
    mixer.SetVoiceSamples(4, std::make_shared<platform::CPcmFrames>(platform::CPcmFrames(200, 1000)));
    mixer.StartVoice(4);
    mixer.QueueStreamBuffer(platform::CPcmFrames(20, 500));
    Device().Advance(10);
    manager.PauseAll();
    EXPECT_FALSE(mixer.IsVoicePlaying(4));
    EXPECT_TRUE(mixer.IsStreamPaused());
    auto silent = Device().Advance(5);
    EXPECT_EQ(silent[0], 0);
    manager.ResumeAll();
    EXPECT_TRUE(mixer.IsVoicePlaying(4));
    EXPECT_FALSE(mixer.IsStreamPaused());
    EXPECT_EQ(mixer.GetVoicePosition(4), 10u);
}

TEST_F(SoundManagerTest, StopAllSoundsStopsTheMusicOnlyWithTheFlag) {
    Open();
    platform::CSoundMixer& mixer = manager.GetDevice()->Mixer();
    mixer.SetVoiceSamples(0, std::make_shared<platform::CPcmFrames>(platform::CPcmFrames(20, 1)));
    mixer.StartVoice(0);
    mixer.QueueStreamBuffer(platform::CPcmFrames(20, 1));
    manager.StopAllSounds(0x100); // low byte clear
    EXPECT_FALSE(mixer.IsVoicePlaying(0));
    EXPECT_EQ(mixer.QueuedStreamBuffers(), 1u);
    manager.StopAllSounds(1);
    EXPECT_EQ(mixer.QueuedStreamBuffers(), 0u);
}

TEST_F(SoundManagerTest, DestroyClosesEverything) {
    Open();
    manager.Destroy();
    EXPECT_FALSE(manager.IsInitialised());
    EXPECT_EQ(manager.GetDevice(), nullptr);
    manager.Destroy();
}
