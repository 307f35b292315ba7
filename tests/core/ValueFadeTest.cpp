/*
 * Drives CValueFader tick by tick and compares its whole list after each step. SetTarget stores
 * the step, (target - value) / ticks, without moving the value; Tick then adds the step and counts
 * down. A fade that has reached a non-zero target stays in the list, while one that has ended at 0
 * is removed by the following Tick. The saved form is a count and 16 bytes per fade, without the
 * target, so a loaded fade must get its target from the other fields.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/Stream.h"
#include "core/ValueFade.h"

namespace {

struct CFadeState {
    int32_t key;
    int32_t ticksRemaining;
    float value;
    float step;
    // Floats are compared exactly, so the scenarios use steps such as 0.25 that add up without
    // rounding.
    bool operator==(const CFadeState&) const = default;
};

// Keeps the list's order, so comparing two results also checks the order of the fades.
std::vector<CFadeState> State(const CValueFader& fader) {
    std::vector<CFadeState> out;
    for (const CValueFade& f : fader.GetFades()) out.push_back({f.key, f.ticksRemaining, f.value, f.step});
    return out;
}

// One step of a scenario: an optional SetTarget, then one tick, then the expected outcome.
struct CStep {
    // When false, key, target and ticks are not used.
    bool set = false;
    int32_t key = 0;
    float target = 0;
    int32_t ticks = 0;
    bool changed = false;
    std::vector<CFadeState> after;
};

// The tick follows the new target at once, so the expected list already includes one step: target
// 1.0 over 4 ticks shows 0.25 with 3 ticks left.
CStep Set(int32_t key, float target, int32_t ticks, bool changed, std::vector<CFadeState> after) {
    return {true, key, target, ticks, changed, std::move(after)};
}
CStep Tick(bool changed, std::vector<CFadeState> after) {
    return {false, 0, 0, 0, changed, std::move(after)};
}

TEST(ValueFaderTest, SetTargetOnEmptyList) {
    CValueFader fader;
    // A new key starts from 0.0, which gives the step 1.0 / 4 = 0.25. No tick has run, so the
    // value is still 0.
    fader.SetTarget(3, 1.0f, 4);
    EXPECT_EQ(State(fader), (std::vector<CFadeState>{{3, 4, 0.0f, 0.25f}}));
}

TEST(ValueFaderTest, Scenarios) {
    struct Case {
        const char* what;
        std::vector<CStep> steps;
    };
    // Tick returns whether a value moved, so a tick that merely removes a fade returns false. In
    // the turning fade the value is 1.0 when the target becomes -2.0 over 3 ticks: the step is
    // -1.0 and the next value 0.0. That fade stays, because two ticks remain; a value of 0 leads
    // to removal only once the fade has ended.
    const Case cases[] = {
        {"fade in over four ticks, then hold",
         {Set(3, 1.0f, 4, true, {{3, 3, 0.25f, 0.25f}}), Tick(true, {{3, 2, 0.5f, 0.25f}}),
          Tick(true, {{3, 1, 0.75f, 0.25f}}), Tick(true, {{3, 0, 1.0f, 0.25f}}),
          Tick(false, {{3, 0, 1.0f, 0.25f}}), Tick(false, {{3, 0, 1.0f, 0.25f}})}},
        {"fade back to 0, removed on the tick after",
         {Set(3, 1.0f, 1, true, {{3, 0, 1.0f, 1.0f}}), Set(3, 0.0f, 2, true, {{3, 1, 0.5f, -0.5f}}),
          Tick(true, {{3, 0, 0.0f, -0.5f}}), Tick(false, {})}},
        {"ticks below 1 count as 1",
         {Set(5, 2.0f, 0, true, {{5, 0, 2.0f, 2.0f}}),
          Set(6, -1.0f, -3, true, {{5, 0, 2.0f, 2.0f}, {6, 0, -1.0f, -1.0f}})}},
        {"a new target turns a running fade from where it stands",
         {Set(1, 4.0f, 4, true, {{1, 3, 1.0f, 1.0f}}), Set(1, -2.0f, 3, true, {{1, 2, 0.0f, -1.0f}}),
          Tick(true, {{1, 1, -1.0f, -1.0f}})}},
        {"later fades move up when one ends",
         {Set(1, 1.0f, 1, true, {{1, 0, 1.0f, 1.0f}}),
          Set(2, 1.0f, 1, true, {{1, 0, 1.0f, 1.0f}, {2, 0, 1.0f, 1.0f}}),
          Set(1, 0.0f, 1, true, {{1, 0, 0.0f, -1.0f}, {2, 0, 1.0f, 1.0f}}),
          Tick(false, {{2, 0, 1.0f, 1.0f}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CValueFader fader;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const CStep& step = c.steps[i];
            if (step.set) fader.SetTarget(step.key, step.target, step.ticks);
            EXPECT_EQ(fader.Tick(), step.changed);
            EXPECT_EQ(State(fader), step.after);
        }
    }
}

TEST(ValueFaderTest, InexactFadeToZeroEndsAtZeroAndGoes) {
    for (int32_t ticks : {3, 7, 10, 100, 1000}) {
        SCOPED_TRACE(ticks);
        CValueFader fader;
        // One tick brings the value to 0.3, the starting point of the fade to zero.
        fader.SetTarget(1, 0.3f, 1);
        fader.Tick();
        fader.SetTarget(1, 0.0f, ticks);
        // Repeatedly adding a rounded step can miss zero by a tiny amount. The last tick must
        // therefore land on exactly 0, or the fade would not be recognised as finished and
        // removed.
        for (int32_t i = 0; i < ticks; ++i) EXPECT_TRUE(fader.Tick());
        ASSERT_NE(fader.Find(1), nullptr);
        EXPECT_EQ(fader.Find(1)->value, 0.0f);
        EXPECT_FALSE(fader.Tick());
        EXPECT_EQ(fader.Find(1), nullptr);
    }
}

TEST(ValueFaderTest, StreamBytes) {
    CValueFader fader;
    fader.SetTarget(3, 1.0f, 4);
    fader.SetTarget(-2, -2.0f, 1);
    CMemoryStream stream;
    fader.Write(stream);
    // The count and two records make 4 + 2 * 16 = 36 bytes. Fades appear in the order they were
    // added, not sorted by key.
    const std::vector<uint8_t> expected = {
        2,    0,    0,    0,                                              // count
        3,    0,    0,    0,    4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3E, // 3, 4, 0.0, 0.25
        0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0xC0, // -2, 1, 0.0, -2.0
    };
    EXPECT_EQ(stream.ToVector(), expected);
}

TEST(ValueFaderTest, SaveLoadMidFadeContinuesTheFade) {
    CValueFader fader;
    fader.SetTarget(1, 1.0f, 1);
    fader.Tick();
    fader.SetTarget(1, 0.0f, 10);
    fader.SetTarget(2, 3.0f, 4);
    // Key 1 is now near 0.6 with 6 ticks left, and key 2 has arrived at 3.0 with none left. The
    // stream thus carries both a running and a finished fade.
    for (int i = 0; i < 4; ++i) fader.Tick();

    CMemoryStream stream;
    fader.Save(stream);
    stream.Seek(0);
    CValueFader loaded;
    // Load replaces the list, so key 9 must be gone afterwards.
    loaded.SetTarget(9, 1.0f, 1);
    ASSERT_TRUE(loaded.Load(stream));
    EXPECT_EQ(State(loaded), State(fader));

    // Six more ticks finish key 1. It must end at exactly 0 although its target was worked out
    // from rounded numbers.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(loaded.Tick());
        fader.Tick();
    }
    EXPECT_EQ(State(loaded), State(fader));
    EXPECT_EQ(loaded.Find(1)->value, 0.0f);
    EXPECT_EQ(loaded.Find(2)->value, 3.0f);
    loaded.Tick();
    EXPECT_EQ(loaded.Find(1), nullptr);
}

// A count of zero is a valid list and not a failure, so the old fade is dropped.
TEST(ValueFaderTest, CountZeroEmptiesTheList) {
    CValueFader fader;
    fader.SetTarget(1, 1.0f, 2);
    CMemoryStream stream(std::vector<uint8_t>{0, 0, 0, 0});
    EXPECT_TRUE(fader.Load(stream));
    EXPECT_TRUE(fader.GetFades().empty());
}

TEST(ValueFaderTest, DamagedStreamLeavesTheListAlone) {
    CValueFader source;
    source.SetTarget(1, 1.0f, 2);
    source.SetTarget(2, 1.0f, 2);
    CMemoryStream saved;
    source.Write(saved);
    const std::vector<uint8_t> good = saved.ToVector();

    std::vector<std::vector<uint8_t>> inputs;
    // Cuts the 36 good bytes at each length from 0 to 35, so the end falls inside the count,
    // inside both records and between them.
    for (size_t length = 0; length < good.size(); ++length)
        inputs.emplace_back(good.begin(), good.begin() + length);
    // Only three bytes follow, fewer than one record needs.
    inputs.push_back({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}); // count far beyond the data

    for (const auto& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        CValueFader fader;
        fader.SetTarget(7, 2.0f, 3);
        const auto before = State(fader);
        CMemoryStream stream(bytes);
        EXPECT_FALSE(fader.Load(stream));
        EXPECT_FALSE(stream.IsOk());
        // A failed Load must not leave a half-read list behind; the previous fades stay as they
        // were.
        EXPECT_EQ(State(fader), before);
    }
}

TEST(ValueFaderTest, ReadAndApplyHandsOverEveryValueInOrder) {
    CValueFader source;
    source.SetTarget(4, 2.0f, 2);
    source.SetTarget(1, -1.0f, 1);
    // Key 4 is halfway at 1.0 and key 1 has reached -1.0. The callback gets these current values,
    // not the targets.
    source.Tick();
    CMemoryStream stream;
    source.Write(stream);
    stream.Seek(0);

    CValueFader client;
    std::vector<std::pair<int32_t, float>> applied;
    ASSERT_TRUE(
        client.ReadAndApply(stream, [&](int32_t key, float value) { applied.emplace_back(key, value); }));
    EXPECT_EQ(applied, (std::vector<std::pair<int32_t, float>>{{4, 1.0f}, {1, -1.0f}}));
    EXPECT_EQ(State(client), State(source));

    // The count promises one fade but only one byte of its key follows. The callback must not run
    // for a list that can't be read whole.
    CMemoryStream damaged(std::vector<uint8_t>{1, 0, 0, 0, 4});
    applied.clear();
    EXPECT_FALSE(
        client.ReadAndApply(damaged, [&](int32_t key, float value) { applied.emplace_back(key, value); }));
    EXPECT_TRUE(applied.empty());
}

TEST(ValueFaderTest, RemoveAll) {
    CValueFader fader;
    fader.SetTarget(1, 1.0f, 2);
    fader.RemoveAll();
    EXPECT_TRUE(fader.GetFades().empty());
    EXPECT_FALSE(fader.Tick());
}

} // namespace

// The target worked out on loading would be about 3.0e38 * 2147483647, far above the largest float
// of about 3.4e38. It has to be limited, since a plain conversion would give infinity.
TEST(ValueFaderTest, LoadedStepsBeyondTheFloatRangeStayFinite) {
    CMemoryStream stream;
    stream.WriteInt32(1);
    stream.WriteInt32(4);          // key
    stream.WriteInt32(0x7FFFFFFF); // ticks remaining
    stream.WriteFloat(1.0f);       // value
    stream.WriteFloat(3.0e38f);    // step
    stream.Seek(0);
    CValueFader fader;
    ASSERT_TRUE(fader.Load(stream));
    EXPECT_TRUE(std::isfinite(fader.Find(4)->target));
}
