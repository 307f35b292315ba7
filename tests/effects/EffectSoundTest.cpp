// The sound effects on the client: they play through the process's sound manager on
// the null device, with a clock that moves only when told.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "platform/Clock.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/WaveWriter.h"

namespace {

const CVector kHere{50, 50, 0};

void SeedGenerator() {
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 2654435761u + 5);
    CIsaacRandom::Global().Clear();
    CIsaacRandom::Global().SeedWithResults(material);
}

class EffectSoundTest : public testing::Test {
protected:
    void SetUp() override {
        SeedGenerator();
        sounds.Create();
        ASSERT_EQ(sounds.Init(nullptr, 1, -1, 44100, 16), 1);
        // Each sample lasts 50 ms, half a tick.
        const std::string wave = MakePcmWave(22050, 1, 16, ToneSamples(22050, 300, 9000, 1102));
        // 1102 samples at 22050 a second are the 50 ms. The names share one wave, as the tests
        // tell samples apart by name alone.
        CResWriter archive;
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav"})
            archive.Add(name, wave);
        archive.WriteTo(dir / "sfx.res");
        ASSERT_EQ(sounds.AddSampleArchive((dir / "sfx.res").string()), 1);
        sounds.SetListener(kHere, {0, 1, 0});
    }
    // The effects stop their looped sounds as they go, so this runs while the sound manager is
    // still there.
    void TearDown() override { effects.DestroyAll(); }

    // A client copy made from the server's state, as sub-packet 80 makes it.
    template <class T> T* Receive(const std::function<void(T&)>& fill) {
        // The position is set after fill and overrides one given there. The server copy is
        // released only after the client has read its bytes; the caller owns the client's
        // reference and has to release it.
        auto* server = static_cast<T*>(effects.NewInstant(T::kClassId));
        server->AddRef();
        fill(*server);
        server->SetPosition(kHere);
        server->Encode();
        auto* client = static_cast<T*>(effects.NewInstant(T::kClassId));
        CMessageStream in(server->GetDeltaSlot().GetBitsA().Bytes());
        client->AddRef();
        EXPECT_EQ(client->Decode(0, in), 1);
        server->Release();
        return client;
    }
    void Tick() {
        clock.Advance(100);
        // 100 ms at 44100 samples a second are 4410, so the device moves as far as the clock. Both
        // have to be ahead before Update looks at them. The cast throws if the device is of
        // another kind.
        dynamic_cast<platform::CNullSoundDevice&>(*sounds.GetDevice()).Advance(4410);
        sounds.Update();
    }
    // The name the sequence plays after each tick.
    std::vector<std::string> Heard(int32_t handle, int ticks) {
        std::vector<std::string> heard;
        for (int i = 0; i < ticks; ++i) {
            // Noted before the tick, so the first entry is what plays at once. An empty entry
            // means that no voice plays the sequence at that moment.
            const int voice = sounds.GetPlayingVoice(sounds.GetSequenceSound(handle));
            heard.push_back(voice < 0 ? "" : sounds.GetVoice(voice).name);
            Tick();
        }
        return heard;
    }

    // The order matters: the clock is in place before the sound manager is made and outlives it,
    // and the effects, declared last, are destroyed first.
    platform::CManualClock clock{5000};
    platform::CScopedClock scoped{clock};
    CTempDir dir;
    CSoundManager sounds;
    CEffectManager effects;
};

TEST_F(EffectSoundTest, AOneShotAnswersOneThenZeroAndALoopedOneStays) {
    for (int32_t loop : {0, 1}) {
        auto* sound = static_cast<CEffectSound*>(effects.NewInstant(CEffectSound::kClassId));
        sound->AddRef();
        sound->m_loop = loop;
        std::vector<int> answers;
        // An answer of 0 tells that the effect is over: a one-shot lasts for one Segment, a looped
        // one has no end of its own.
        for (int i = 0; i < 3; ++i) answers.push_back(sound->Segment());
        EXPECT_EQ(answers, (loop ? std::vector<int>{1, 1, 1} : std::vector<int>{1, 0, 0}));
        sound->Release();
    }
}

TEST_F(EffectSoundTest, TheClientPlaysTheSampleAndFollowsTheMovingEffect) {
    auto* sound = Receive<CEffectSound>([](CEffectSound& s) {
        s.SetSampleName("a.wav");
        s.m_nearDistance = 5;
        s.m_farDistance = 40;
        s.m_important = 1;
        s.SetVelocity({1, 0, 0});
    });
    ASSERT_NE(sound->GetSoundId(), -1);
    const int voice = sounds.GetPlayingVoice(sound->GetSoundId());
    ASSERT_GE(voice, 0);
    EXPECT_EQ(sounds.GetVoice(voice).name, "a.wav");
    // An important sound gets priority 1000. It loops because the fill leaves loop at its default
    // of 1.
    EXPECT_EQ(sounds.GetVoice(voice).priority, 1000);
    EXPECT_TRUE(sounds.GetVoice(voice).looped);
    const int panBefore = sounds.GetVoice(voice).pan;
    // Ten steps of one unit along x. Update follows before the pan is read, so that the voice can
    // take over the new position.
    for (int i = 0; i < 10; ++i) sound->Segment();
    EXPECT_NEAR(sound->GetPosition().x, kHere.x + 10, 0.01f);
    sounds.Update();
    EXPECT_NE(sounds.GetVoice(voice).pan, panBefore) << "the sound moved with the effect";
    sound->Release();
}

TEST_F(EffectSoundTest, ReleaseStopsALoopedSoundButLetsAOneShotFinish) {
    for (int32_t loop : {1, 0}) {
        auto* sound = Receive<CEffectSound>([loop](CEffectSound& s) {
            s.SetSampleName("b.wav");
            s.m_farDistance = 40;
            s.m_loop = loop;
        });
        // Kept here, since the effect may not be asked any more after Release.
        const int32_t id = sound->GetSoundId();
        ASSERT_GE(sounds.GetPlayingVoice(id), 0);
        sound->Release();
        EXPECT_EQ(sounds.GetPlayingVoice(id) >= 0, loop == 0) << "loop " << loop;
    }
}

TEST_F(EffectSoundTest, AnOpeningSampleWithOneMorePlaysOnceThenTheOtherLoops) {
    auto* sequence = Receive<CEffectSoundSeq>([](CEffectSoundSeq& s) {
        s.m_openingName = "a.wav";
        s.m_sampleNames = {"b.wav"};
        s.m_farDistance = 40;
    });
    const int32_t handle = sequence->GetSequenceHandle();
    ASSERT_NE(handle, -1);
    const std::vector<std::string> heard = Heard(handle, 8);
    EXPECT_EQ(heard.front(), "a.wav");
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "a.wav"), 1);
    EXPECT_EQ(heard.back(), "b.wav");
    // The sound's number stays the same over 500 ms, ten lengths of the sample; starting it again
    // would give a new number.
    const int32_t looping = sounds.GetSequenceSound(handle);
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(sounds.GetSequenceSound(handle), looping) << "one looped sound, not a new one each time";
    sequence->Release();
    EXPECT_EQ(sounds.GetSequenceSound(handle), -1) << "the sequence stopped with the effect";
}

TEST_F(EffectSoundTest, WithSixFurtherSamplesTheOpeningLoops) {
    auto* sequence = Receive<CEffectSoundSeq>([](CEffectSoundSeq& s) {
        s.m_openingName = "a.wav";
        s.m_sampleNames = {"b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav"};
        s.m_farDistance = 40;
    });
    const int32_t handle = sequence->GetSequenceHandle();
    const int32_t first = sounds.GetSequenceSound(handle);
    EXPECT_EQ(Heard(handle, 8), std::vector<std::string>(8, "a.wav"));
    EXPECT_EQ(sounds.GetSequenceSound(handle), first);
    sequence->Release();
}

TEST_F(EffectSoundTest, PickersFollowTheCountOfFurtherSamples) {
    constexpr int32_t kLoop = CSoundManager::kLoopBit;
    struct Case {
        size_t count;
        bool opening;
        // The first pick, then a later pick for the draw u.
        int32_t first;
        int32_t (*later)(uint32_t u);
    };
    // Index 0 is the opening when there is one and the further samples follow from 1; the loop bit
    // is added to an index that is to repeat. With two to five further samples the opening comes
    // first and each later pick is 1 plus a draw: for count 3, u = 7 gives 1 + 7 % 3 = 2.
    const Case cases[] = {
        {0, true, kLoop, [](uint32_t) { return kLoop; }},
        {1, true, 0, [](uint32_t) { return 1 | kLoop; }},
        {2, true, 0, [](uint32_t u) { return static_cast<int32_t>(1 + (u & 1)); }},
        {3, true, 0, [](uint32_t u) { return static_cast<int32_t>(1 + u % 3); }},
        {4, true, 0, [](uint32_t u) { return static_cast<int32_t>(1 + (u & 3)); }},
        {5, true, 0, [](uint32_t u) { return static_cast<int32_t>(1 + u % 5); }},
        {6, true, kLoop, [](uint32_t) { return kLoop; }},
        {0, false, kLoop, [](uint32_t) { return kLoop; }},
        {1, false, kLoop, [](uint32_t) { return kLoop; }},
        {6, false, kLoop, [](uint32_t) { return kLoop; }},
    };
    for (const Case& c : cases) {
        SequenceChooser pick = ChooseSequencePicker(c.count, c.opening);
        // The copy runs through the same numbers as the generator the picker draws from. It stays
        // in step only while the picker draws exactly as often as the mirror, so a draw too many
        // shows up as a wrong index.
        CIsaacRandom mirror = CIsaacRandom::Global();
        const bool draws = c.count >= 2 && c.count <= 5;
        // The opening pick draws nothing; later picks draw once each where they choose.
        EXPECT_EQ(pick(-1, 0), c.first) << c.count << " " << c.opening;
        for (int32_t calls = 1; calls < 20; ++calls) {
            const uint32_t u = draws ? mirror.Next() : 0;
            EXPECT_EQ(pick(0, calls), c.later(u)) << c.count << " " << c.opening << " call " << calls;
        }
    }
    // Without an opening sample every pick is a draw over all of them.
    for (size_t count = 2; count <= 5; ++count) {
        SequenceChooser pick = ChooseSequencePicker(count, false);
        CIsaacRandom mirror = CIsaacRandom::Global();
        std::vector<bool> seen(count);
        for (int32_t calls = 0; calls < 40; ++calls) {
            const uint32_t u = mirror.Next();
            const int32_t index = pick(-1, calls);
            // For 2 and 4 the mask keeps the low bits, for 3 and 5 the remainder is taken: u = 7
            // gives 3 of four and 2 of five. There is no opening, so the samples count from 0.
            EXPECT_EQ(index, static_cast<int32_t>(count == 2 || count == 4 ? u & (count - 1) : u % count));
            seen[static_cast<size_t>(index)] = true;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(count));
    }
}

TEST_F(EffectSoundTest, AnAmbientSourceHoldsASlotUntilItGoes) {
    auto* ambient = Receive<CEffectAmbientSound>([](CEffectAmbientSound& s) {
        s.m_sampleNames = {"a.wav", "b.wav"};
        s.m_nearDistance = 10;
        s.m_farDistance = 20;
        // Equal limits leave nothing to chance: the interval is one second.
        s.m_minInterval = s.m_maxInterval = 1000;
    });
    const int32_t slot = ambient->GetAmbientSlot();
    ASSERT_EQ(slot, 0);
    const int32_t before = sounds.GetNextSoundId();
    // 30 ticks are three seconds, well beyond one interval.
    for (int i = 0; i < 30; ++i) Tick();
    EXPECT_GT(sounds.GetNextSoundId(), before) << "the slot plays";
    ambient->Release();
    // The new source can get the old number only if Release gave the slot up.
    EXPECT_EQ(sounds.AddAmbientSound({"c.wav"}, kHere, 1, 2, 1000, 1000), slot) << "the slot was freed";
}

} // namespace
