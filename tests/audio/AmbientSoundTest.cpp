// Ambient slots and sound sequences, driven by the manager's tick with a clock that
// moves only when told and a null device that plays samples to their end on demand.
#include <gtest/gtest.h>

#include <array>

#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "platform/Clock.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/WaveWriter.h"

namespace {

const CVector kHere{50, 50, 0};

int32_t LoopFirst(int32_t, int32_t) {
    // The return value carries the entry index together with the loop flag, so the bare flag means
    // entry 0, looped: "b.wav" from the list {"b.wav", "c.wav"}.
    return CSoundManager::kLoopBit;
}

class AmbientSoundTest : public testing::Test {
protected:
    void SetUp() override {
        // The generator is global and would carry its state over from earlier tests, so it is
        // cleared and seeded with fixed words; random choices then repeat in each run.
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        for (size_t i = 0; i < material.size(); ++i)
            material[i] = static_cast<uint32_t>(i * 2654435761u + 11);
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        manager.Create();
        ASSERT_EQ(manager.Init(nullptr, 1, -1, 44100, 16), 1);
        // Each sample lasts 50 ms.
        const std::string wave = MakePcmWave(22050, 1, 16, ToneSamples(22050, 300, 9000, 1102));
        CResWriter archive;
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) archive.Add(name, wave);
        archive.WriteTo(dir / "sfx.res");
        ASSERT_EQ(manager.AddSampleArchive((dir / "sfx.res").string()), 1);
        manager.SetListener(kHere, {0, 1, 0});
    }
    // One tick of 100 ms: the device plays it, then the manager updates.
    void Tick() {
        // 4410 frames at 44100 Hz are the same 100 ms that the clock moves. A 50 ms sample that
        // was playing therefore ends inside the tick, before Update looks for voices to follow up.
        clock.Advance(100);
        dynamic_cast<platform::CNullSoundDevice&>(*manager.GetDevice()).Advance(4410);
        manager.Update();
    }
    // Sounds started during the ticks.
    int32_t CountPlays(int ticks) {
        // A started sound takes the next id, so the difference counts starts, whoever asked for
        // them. A sequence's first sound, started before this call, is not counted.
        const int32_t before = manager.GetNextSoundId();
        for (int i = 0; i < ticks; ++i) Tick();
        return manager.GetNextSoundId() - before;
    }
    // Goes from the handle to the sound id and on to the voice. An empty name means that no voice
    // is playing the sequence's sound, as happens once the sequence has ended.
    std::string SequenceName(int32_t handle) {
        const int voice = manager.GetPlayingVoice(manager.GetSequenceSound(handle));
        return voice < 0 ? "" : manager.GetVoice(voice).name;
    }

    // Members are destroyed in reverse order, so the manager goes first, while the clock and the
    // directory holding its archive still exist.
    platform::CManualClock clock{5000};
    platform::CScopedClock scoped{clock};
    CTempDir dir;
    CSoundManager manager;
};

} // namespace

TEST_F(AmbientSoundTest, SixteenSlotsAndOnlyValidIndexes) {
    EXPECT_EQ(manager.AddAmbientSound({}, kHere, 10, 20, 1000, 1000), -1) << "no names";
    for (int32_t i = 0; i < CSoundManager::kAmbientSlots; ++i)
        EXPECT_EQ(manager.AddAmbientSound({"a.wav"}, kHere + CVector{500, 0, 0}, 10, 20, 1000, 1000), i);
    EXPECT_EQ(manager.AddAmbientSound({"a.wav"}, kHere, 10, 20, 1000, 1000), -1);
    for (int32_t slot : {-1, 16, 99}) {
        manager.UpdateAmbientSound(slot, kHere, 10, 20, 1000, 1000);
        // The result is -1 for a bad index and for a good one alike, so it cannot confirm a
        // removal. Further down, the next add receiving index 3 does that, as the other slots are
        // still taken.
        EXPECT_EQ(manager.RemoveAmbientSound(slot), -1);
    }
    EXPECT_EQ(CountPlays(30), 0) << "every slot lies beyond its outer radius";
    EXPECT_EQ(manager.RemoveAmbientSound(3), -1);
    EXPECT_EQ(manager.AddAmbientSound({"a.wav"}, kHere, 10, 20, 1000, 1000), 3);
}

TEST_F(AmbientSoundTest, InsideTheInnerRadiusOncePerSecondBeyondTheOuterNever) {
    const int32_t slot =
        manager.AddAmbientSound({"a.wav", "b.wav"}, kHere + CVector{3, 0, 0}, 10, 20, 1000, 1000);
    ASSERT_EQ(slot, 0);
    // Both interval arguments are 1000 ms, so 100 ticks, or 10 s, give exactly ten starts.
    EXPECT_EQ(CountPlays(100), 10);
    // Twelve ticks are 1.2 s, longer than the interval, so at least one sound is seen. It starts
    // in the update that ends a tick and is still busy when the voices are read.
    for (int i = 0; i < 12; ++i) {
        Tick();
        for (int v = 0; v < CSoundManager::kVoiceCount; ++v) {
            const CSoundManager::SSoundVoice& voice = manager.GetVoice(v);
            if (!voice.busy) continue;
            EXPECT_GE(voice.pan, 0) << "ambient pans keep to one side";
            EXPECT_LE(voice.pan, 100);
            EXPECT_GE(voice.volume, 50);
            EXPECT_LE(voice.volume, 100);
            EXPECT_EQ(voice.priority, 1);
        }
    }
    // A distance equal to the outer radius already counts as outside.
    manager.UpdateAmbientSound(slot, kHere + CVector{20, 0, 0}, 10, 20, 1000, 1000);
    EXPECT_EQ(CountPlays(50), 0);
    manager.UpdateAmbientSound(slot, kHere + CVector{15, 0, 0}, 10, 20, 1000, 1000);
    const int32_t between = CountPlays(100);
    EXPECT_GT(between, 0);
    EXPECT_LT(between, 10) << "half way out the intervals double";
    manager.RemoveAmbientSound(slot);
    EXPECT_EQ(CountPlays(30), 0);
}

TEST_F(AmbientSoundTest, AListSequencePlaysItsCountInOrderThenFreesItsSlot) {
    EXPECT_EQ(manager.StartSoundSequence({"a.wav"}, 0, kHere, 10, 20, false, 0, nullptr), -1);
    EXPECT_EQ(manager.StartSoundSequence({}, 0, kHere, 10, 20, false, 3, nullptr), -1);
    const int32_t handle =
        manager.StartSoundSequence({"a.wav", "b.wav", "c.wav"}, 0, kHere, 10, 20, false, 3, nullptr);
    ASSERT_GE(handle, 0);
    // The first sound starts inside StartSoundSequence, so its name is read before any tick.
    std::vector<std::string> heard{SequenceName(handle)};
    for (int i = 0; i < 6; ++i) {
        Tick();
        const std::string name = SequenceName(handle);
        // Only changes are recorded: a name seen on two ticks counts once, and the empty names
        // after the end are skipped.
        if (!name.empty() && name != heard.back()) heard.push_back(name);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(manager.MoveSoundSequence(handle, kHere), 0) << "the slot was freed";
}

TEST_F(AmbientSoundTest, EndlessAndRandomSequencesGoOn) {
    const int32_t endless =
        manager.StartSoundSequence({"a.wav", "b.wav"}, 0, kHere, 10, 20, false, -1, nullptr);
    const int32_t single = manager.StartSoundSequence({"c.wav"}, 0, kHere, 10, 20, true, -1, nullptr);
    // A count of -1 means no end. Both first sounds have started before the counting, then 20
    // ticks times two sequences give 40.
    const int32_t plays = CountPlays(20);
    EXPECT_EQ(plays, 40) << "each sequence starts a sound every tick";
    EXPECT_EQ(manager.MoveSoundSequence(endless, kHere + CVector{1, 0, 0}), 1);
    EXPECT_EQ(SequenceName(single), "c.wav");
}

TEST_F(AmbientSoundTest, AChooserAskingForALoopStaysOnIt) {
    const int32_t handle =
        manager.StartSoundSequence({"b.wav", "c.wav"}, 0, kHere, 10, 20, false, 5, &LoopFirst);
    ASSERT_GE(handle, 0);
    const int32_t sound = manager.GetSequenceSound(handle);
    // Ten ticks are 1 s, twenty times the sample's length. The unchanged sound id shows that the
    // loop was neither restarted nor followed by one of the five counted plays.
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(manager.GetSequenceSound(handle), sound);
    EXPECT_EQ(SequenceName(handle), "b.wav");
    EXPECT_TRUE(manager.GetVoice(manager.GetPlayingVoice(sound)).looped);
    EXPECT_EQ(manager.UpdateSoundSequence(handle, kHere + CVector{30, 0, 0}, 10, 20, 0), 1);
    EXPECT_EQ(manager.GetVoice(manager.GetPlayingVoice(sound)).outputVolume, 0)
        << "the sound follows the slot";
    // Stopping gives -1 even for a live handle, so the proof is that the sound no longer has a
    // voice.
    EXPECT_EQ(manager.StopSoundSequence(handle), -1);
    EXPECT_EQ(manager.GetPlayingVoice(sound), -1);
}

TEST_F(AmbientSoundTest, AStaleHandleIsRefusedAfterItsSlotRestarts) {
    const int32_t old = manager.StartSoundSequence({"a.wav"}, 0, kHere, 10, 20, false, 1, nullptr);
    // With a count of 1, the single sample ends and the slot is free again within these two ticks.
    Tick();
    Tick();
    const int32_t fresh = manager.StartSoundSequence({"b.wav"}, 0, kHere, 10, 20, false, -1, nullptr);
    ASSERT_GE(fresh, 0);
    // The low eight bits of a handle hold the slot and the bits above them tell its successive
    // uses apart, which is how an old handle is recognised.
    EXPECT_EQ(fresh & 255, old & 255) << "the same slot";
    EXPECT_NE(fresh, old);
    EXPECT_EQ(manager.MoveSoundSequence(old, kHere), 0);
    EXPECT_EQ(manager.StopSoundSequence(old), -1);
    EXPECT_EQ(SequenceName(fresh), "b.wav") << "the stale stop left the new sequence alone";
}

TEST_F(AmbientSoundTest, StopAllSoundsMidSequenceLetsTheNextNamePlay) {
    const int32_t handle =
        manager.StartSoundSequence({"a.wav", "b.wav", "c.wav"}, 0, kHere, 10, 20, false, 3, nullptr);
    EXPECT_EQ(SequenceName(handle), "a.wav");
    // The clock does not move here: the cut sound alone makes the next update go on to the second
    // name.
    manager.StopAllSounds(0);
    manager.Update();
    EXPECT_EQ(SequenceName(handle), "b.wav");
}
