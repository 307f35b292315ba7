/*
 * Checks that a move command survives network coding, wire rounding and saving, that a move plan
 * saves and copies correctly, and that a mover turns a command into motion. The helpers build a
 * path command, code it through a delta slot and decode the bytes again, so many tests compare a
 * command with its own round trip. The mover tests go through a fixture: Begin prepares the mover
 * from a command, then At evaluates it at a given time and leaves the return value in the
 * fixture's result. Positions inside commands and movers are in cells, two to a world unit.
 */
#include "ai/MoveCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ai/UnitMover.h"
#include "core/Stream.h"
#include "net/DeltaCoder.h"
#include "objects/Unit.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The network coding of a command against an empty slot.
std::string Coded(const CMoveCommand& command, std::string* image = nullptr) {
    // The slot is new for each call, so nothing from an earlier command shortens the coding and
    // sizes from separate calls can be compared.
    CDeltaSlot slot;
    slot.BeginUpdate(false);
    command.Write(slot);
    slot.EndUpdate();
    if (image) image->assign(slot.GetImageA().Bytes().begin(), slot.GetImageA().Bytes().end());
    const auto bytes = slot.GetBitsA().Bytes();
    // GetSize serves as a byte count here: only that much of the buffer is taken, so the string's
    // length is the coded size the tests compare.
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(slot.GetBitsA().GetSize())};
}

// Writes the bytes to a stream and rewinds it, since reading starts at the stream's current
// position. A failed read marks the test as failed but still returns the command as far as it was
// filled.
CMoveCommand Decoded(const std::string& bytes) {
    CMessageStream stream;
    stream.Write(bytes.data(), bytes.size());
    stream.Seek(0);
    CDeltaSlot slot;
    slot.BeginRead(false, stream);
    CMoveCommand command;
    EXPECT_TRUE(command.Read(slot));
    slot.EndUpdate();
    return command;
}

// Takes x and y in cells and halves them because SetStand expects world units: 80 goes in as 40
// and is stored as 80 again. The list must not be empty, since the target is the centre of its
// last cell, such as 11.5, 10.5 for cell 11, 10.
CMoveCommand PathCommand(std::initializer_list<std::pair<int, int>> cells, float x, float y, float heading,
                         int32_t tick = 100) {
    CMoveCommand command;
    command.SetStand({x * 0.5f, y * 0.5f, 0}, {std::cos(heading), std::sin(heading), 0}, tick);
    for (const auto& [cx, cy] : cells) {
        SPathPoint point;
        point.x = int16_t(cx), point.y = int16_t(cy), point.speed = 512;
        command.points.Append(point);
    }
    command.SetPath(command.points.Back().x + 0.5f, command.points.Back().y + 0.5f);
    return command;
}

TEST(MoveCommandTest, EntriesCodeAsStepsOrExplicitCells) {
    const auto size = [](std::initializer_list<std::pair<int, int>> cells) {
        return Coded(PathCommand(cells, 80, 80, 0)).size();
    };
    // A diagonal neighbour costs the same as a straight one, while a jump of two cells in x takes
    // 2 bytes more. All the commands stand at 80, 80, so it is not distance from the stand that
    // makes a first entry at 40, 40 dearer than one at 1, 1.
    EXPECT_EQ(size({{40, 40}, {41, 41}}) - size({{40, 40}, {41, 40}}), 0u);
    EXPECT_EQ(size({{40, 40}, {42, 40}}) - size({{40, 40}, {41, 40}}), 2u);
    EXPECT_EQ(size({{40, 40}, {41, 40}}) - size({{1, 1}, {2, 1}}), 4u); // first entry: 6 bytes against 2

    // Covers a repeated cell, a negative coordinate and a far jump in one path. Speed 1024 is one
    // above what the wire can carry and comes back as 1023, while 700 passes unchanged.
    CMoveCommand command = PathCommand({{40, 40}, {40, 40}, {-3, 900}}, 80, 80, 1.0f);
    command.points[0].speed = 1024;
    command.points[1].speed = 700;
    command.points[1].flags = 3;
    const CMoveCommand back = Decoded(Coded(command));
    ASSERT_EQ(back.points.Size(), 3u);
    EXPECT_EQ(back.points[0].speed, 1023);
    EXPECT_EQ(back.points[1].speed, 700);
    EXPECT_EQ(back.points[1].flags, 3);
    EXPECT_EQ(back.points[1].x, 40);
    EXPECT_EQ(back.points[2].x, -3);
    EXPECT_EQ(back.points[2].y, 900);
    EXPECT_EQ(back.kind, CMoveCommand::kPath);
    EXPECT_EQ(back.startTick, 100);
    EXPECT_EQ(back.p1, command.p1);
    // Position and heading are quantised on the wire, so they match within a tolerance, unlike the
    // cells, the tick and p1.
    EXPECT_NEAR(back.x, 80, 0.02);
    EXPECT_NEAR(back.heading, 1.0f, 2e-4);
}

TEST(MoveCommandTest, ThreeHundredEntriesRoundTripOnTheWireAndInSaves) {
    CMoveCommand command = PathCommand({{10, 10}}, 20, 20, 0);
    // y rises by one per entry, but x falls from 16 back to 10 at every seventh, so the path mixes
    // single-cell steps with longer jumps.
    for (int i = 1; i < 300; ++i) command.points.Append(10 + i % 7, 10 + i);
    command.SetPath(17, 310);
    std::string image;
    const CMoveCommand back = Decoded(Coded(command, &image));
    ASSERT_GE(image.size(), 3u);
    // The entry count takes two bytes, high byte first: 300 = 1 * 256 + 44. A count held in one
    // byte would fail here.
    EXPECT_EQ(uint8_t(image[1]), 1);
    EXPECT_EQ(uint8_t(image[2]), 44);
    EXPECT_EQ(back.points, command.points);

    CMemoryStream stream;
    command.Save(stream);
    // A save has a fixed part of 36 bytes and 8 bytes per entry, 2436 in all here. It keeps full
    // precision, so the whole loaded command must equal the original.
    EXPECT_EQ(stream.GetSize(), 36u + 8u * 300u);
    stream.Seek(0);
    CMoveCommand loaded;
    ASSERT_TRUE(loaded.Load(stream));
    EXPECT_EQ(loaded, command);
}

// A message cut short, or one claiming more entries than it holds, reads as a failure
// and stops at the message's end instead of making up 65535 entries.
TEST(MoveCommandTest, ShortMessagesFailTheRead) {
    CMoveCommand command = PathCommand({{10, 10}}, 20, 20, 0);
    for (int i = 1; i < 300; ++i) command.points.Append(10 + i % 7, 10 + i);
    const std::string whole = Coded(command);
    for (size_t cut : {size_t{2}, whole.size() / 2, whole.size() - 2}) {
        CMessageStream stream;
        stream.Write(whole.data(), cut);
        stream.Seek(0);
        CDeltaSlot slot;
        slot.BeginRead(false, stream);
        CMoveCommand back;
        EXPECT_FALSE(back.Read(slot)) << "cut at " << cut;
        // An entry takes at least 2 bytes on the wire, so a message of cut bytes cannot yield more
        // than cut / 2 entries; with 2 bytes that is at most one.
        EXPECT_LE(back.points.Size(), cut / 2) << "cut at " << cut;
        slot.EndUpdate();
    }
}

// Rounding to the wire gives what the coding carries, without coding: quantised points
// and headings, clamped speeds and flags, kinds that wrap into range as a byte; a kind
// that reads back unknown leaves the command alone.
TEST(MoveCommandTest, RoundingToTheWireMatchesTheCoding) {
    std::vector<CMoveCommand> commands;
    // The headings lie inside ±π, just under a full turn, past one, and many turns away, so
    // rounding must wrap them exactly as the coding does.
    for (float heading : {0.0f, 1.0f, -3.1f, 6.2f, 7.5f, -100.0f})
        commands.push_back(PathCommand({{40, 40}, {41, 39}, {-3, 900}, {-3, 901}}, 80.3f, 1023.9f, heading));
    // These go into the command with heading -100, the last one added so far.
    commands.back().points[1].speed = 5000;
    commands.back().points[2].flags = 0xFFFF;
    CMoveCommand turn;
    turn.SetStand({-40.0f, 700.123f, 0}, {-1, -1, 0}, 7);
    turn.SetTurnAndHold({0, 1, 0}, 3, 4);
    commands.push_back(turn);
    CMoveCommand wrapped = turn;
    wrapped.kind = 0x104; // the byte 4
    commands.push_back(wrapped);
    for (const CMoveCommand& command : commands) {
        CMoveCommand rounded = command;
        rounded.RoundToWire();
        // Exact equality is intended: both sides are already quantised, so any difference means
        // the two ways of rounding have drifted apart.
        EXPECT_EQ(rounded, Decoded(Coded(command))) << "heading " << command.heading;
    }
    CMoveCommand unknown = turn;
    unknown.kind = 9;
    CMoveCommand rounded = unknown;
    rounded.RoundToWire();
    // Nothing may change, not even the stand, which would be quantised for a known kind.
    EXPECT_EQ(rounded, unknown);
}

TEST(MoveCommandTest, SettersKeepWhatTheyDoNotName) {
    CMoveCommand command;
    EXPECT_TRUE(command.SetStand({5, 6, 0}, {0, 1, 0}, 10));
    // Only the angle of the direction counts, so 0, 2 gives the same heading as 0, 1. The call
    // returns false because place and heading are unchanged, yet it still takes over the new tick.
    EXPECT_FALSE(command.SetStand({5, 6, 0}, {0, 2, 0}, 11));
    EXPECT_EQ(command.startTick, 11);
    EXPECT_FLOAT_EQ(command.heading, kPi / 2);
    command.SetFaceObject(77, 20, 30);
    // Shifting moves the start tick from 11 to 13 and also the time held in the second parameter,
    // from 20 to 22.
    command.ShiftTime(2);
    EXPECT_EQ(command.startTick, 13);
    EXPECT_EQ(command.GetInt(2), 22);
    command.ForgetObject(77);
    EXPECT_EQ(command.GetInt(1), -1);
    command.SetPath(8, 9);
    // With a path in place, forgetting object -1 must leave the kind and the target alone. The
    // target comes back in world units, so cell coordinate 9 gives 4.5.
    command.ForgetObject(-1);
    EXPECT_EQ(command.kind, CMoveCommand::kPath);
    EXPECT_FLOAT_EQ(command.GetTargetPoint().y, 4.5f);
}

TEST(MovePlanTest, SavesAndCopiesWithoutTheRepeatedPoint) {
    CMovePlan plan;
    plan.Reset();
    CMemoryStream stream;
    plan.Save(stream);
    // The 36 is the fixed part of a command without entries, as in the save test above; the sum is
    // 72 bytes.
    EXPECT_EQ(stream.GetSize(), 4u + 36u + 8u + 12u + 4u + 4u + 4u);

    plan.command = PathCommand({{10, 10}, {11, 10}}, 20, 20, 0);
    plan.command.points[0].speed = 300;
    // The first pending point repeats the command's last one. CopyTo joins the two lists and drops
    // the repeat, giving 2 + 2 - 1 = 3 points, and sets their speeds to 512, so the 300 above
    // survives in the save but not in the copy.
    plan.pending.Append(11, 10);
    plan.pending.Append(12, 10);
    plan.goalX = 12.5f, plan.goalY = 10.5f;
    plan.excludedSectors = {{3, 4}};
    plan.failed = 1;
    CMoveCommand copy;
    plan.CopyTo(copy);
    ASSERT_EQ(copy.points.Size(), 3u);
    for (const SPathPoint& point : copy.points) EXPECT_EQ(point.speed, 512);
    EXPECT_EQ(copy.points[2].x, 12);

    CMemoryStream saved;
    plan.Save(saved);
    saved.Seek(0);
    CMovePlan loaded;
    ASSERT_TRUE(loaded.Load(saved));
    EXPECT_EQ(loaded.pending, plan.pending);
    EXPECT_EQ(loaded.command, plan.command);
    EXPECT_EQ(loaded.excludedSectors, plan.excludedSectors);
    EXPECT_EQ(loaded.failed, 1);

    // A count beyond the bytes left fails instead of allocating.
    CMemoryStream bad;
    bad.WriteUInt32(0x10000000u);
    bad.Seek(0);
    EXPECT_FALSE(loaded.Load(bad));
    // The plan held two pending points from the load before, so a failed load must clear them
    // rather than leave old data behind.
    EXPECT_TRUE(loaded.pending.Empty());
}

class UnitMoverTest : public testing::Test {
protected:
    // Speed and turn rate are set first because the mover's Begin already uses them when it works
    // out the segment points and their speeds.
    void Begin(const CMoveCommand& command, float speed = 0.2f, float turnRate = 0.3f) {
        mover.speed = speed;
        mover.turnRate = turnRate;
        mover.Begin(command);
    }
    // Overwrites result on each call, so a test must check it before evaluating the next time.
    CMoverState At(const CMoveCommand& command, float time) {
        CMoverState state;
        result = mover.Evaluate(nullptr, command, time, state);
        return state;
    }
    CUnitMover mover;
    bool result = false;
};

TEST_F(UnitMoverTest, OneEntryRunsFromTheStartToTheTarget) {
    const CMoveCommand command = PathCommand({{11, 10}}, 10, 10.5f, 0);
    Begin(command);
    ASSERT_EQ(mover.segmentPoints.size(), 2u);
    EXPECT_EQ(mover.segmentPoints[0].cellX, 11);
    EXPECT_EQ(mover.segmentPoints[1].cellX, 11);
    EXPECT_FLOAT_EQ(mover.segmentPoints[1].x, 11.5f);
    // A time before the start tick of 100 gives the state at the start, not a position
    // extrapolated backwards.
    const CMoverState before = At(command, 50);
    EXPECT_TRUE(result);
    const CMoverState start = At(command, 100);
    EXPECT_EQ(before.x, start.x);
    EXPECT_EQ(before.directionX, start.directionX);
    // Speed is in cells per tick: 0.75 / 0.2 = 3.75 ticks after the start the unit has gone from
    // 10 to 10.75. The whole run of 1.5 cells takes 7.5 ticks, so time 200 is well past its end.
    const CMoverState middle = At(command, 100 + 0.75f / 0.2f);
    EXPECT_TRUE(result);
    EXPECT_NEAR(middle.x, 10.75f, 1e-4);
    EXPECT_EQ(middle.nextX, 11);
    const CMoverState end = At(command, 200);
    EXPECT_FALSE(result);
    EXPECT_FLOAT_EQ(end.x, 11.5f);
    EXPECT_EQ(end.speed, 0);
}

TEST_F(UnitMoverTest, ControlPointsAtDiagonalsAndSharpCorners) {
    Begin(PathCommand({{10, 10}, {11, 10}, {12, 10}}, 10.5f, 10.5f, 0));
    EXPECT_EQ(mover.controlPoints.size(), 2u); // straight: no midpoints

    Begin(PathCommand({{10, 10}, {11, 10}, {11, 11}}, 10.5f, 10.5f, 0));
    // The centre of the corner cell, 11.5, 10.5, is not a control point. The midpoints of the two
    // cell edges crossed take its place, so the unit rounds the corner between start and target.
    ASSERT_EQ(mover.controlPoints.size(), 4u);
    EXPECT_FLOAT_EQ(mover.controlPoints[1].x, 11.0f);
    EXPECT_FLOAT_EQ(mover.controlPoints[1].y, 10.5f);
    EXPECT_FLOAT_EQ(mover.controlPoints[2].x, 11.5f);
    EXPECT_FLOAT_EQ(mover.controlPoints[2].y, 11.0f);

    Begin(PathCommand({{10, 10}, {11, 11}}, 10.5f, 10.5f, kPi / 4));
    ASSERT_EQ(mover.controlPoints.size(), 3u);
    EXPECT_FLOAT_EQ(mover.controlPoints[1].x, 11.0f); // the shared corner of code 6
    EXPECT_FLOAT_EQ(mover.controlPoints[1].y, 11.0f);

    // A sharp turn between short segments slows the point before it.
    Begin(PathCommand({{10, 10}, {11, 10}, {11, 11}, {10, 11}}, 10.5f, 10.5f, 0), 1.0f, 0.1f);
    // Starts at the mover's own speed, so the check passes only if at least one point was slowed
    // below it.
    float slowest = 1.0f;
    for (const CSegmentPoint& point : mover.segmentPoints) slowest = std::min(slowest, point.speed);
    EXPECT_LT(slowest, 1.0f);
}

TEST_F(UnitMoverTest, SmallHeadingDifferencesWalkAtOnce) {
    const CMoveCommand command = PathCommand({{11, 10}, {12, 10}, {13, 10}}, 10.5f, 10.5f, 0.4f);
    Begin(command);
    // A difference of 0.4 radians is small enough to skip the turn on the spot. The first segment
    // point then keeps the unit's real heading instead of the path's, so the direction does not
    // jump.
    EXPECT_EQ(mover.turnDelta, 0.0f);
    EXPECT_FLOAT_EQ(mover.segmentPoints[0].directionX, std::cos(0.4f));
    EXPECT_FLOAT_EQ(mover.segmentPoints[0].directionY, std::sin(0.4f));

    const CMoveCommand back = PathCommand({{9, 10}, {8, 10}}, 10.5f, 10.5f, 0);
    Begin(back);
    // The sign is left open because half a turn is equally long either way. At 0.3 radians per
    // tick it takes over 10 ticks, so at tick 101 the unit is still turning and has not left its
    // place.
    EXPECT_NEAR(std::abs(mover.turnDelta), kPi, 1e-5);
    const CMoverState turning = At(back, 101);
    EXPECT_TRUE(turning.turning);
    EXPECT_FLOAT_EQ(turning.x, 10.5f);
}

TEST_F(UnitMoverTest, TurnsEndOrHold) {
    CMoveCommand command;
    command.SetStand({5, 5, 0}, {1, 0, 0}, 10);
    command.SetTurn({0, 1, 0}, 0);
    Begin(command, 0.2f, 0.5f);
    CMoverState state = At(command, 11);
    EXPECT_TRUE(result);
    EXPECT_TRUE(state.turning);
    // One tick after the start the unit has turned by one turn rate, 0.5 radians. The quarter turn
    // takes about 3.1 ticks and is over by tick 20.
    EXPECT_NEAR(std::atan2(state.directionY, state.directionX), 0.5f, 1e-5);
    state = At(command, 20);
    EXPECT_FALSE(result);
    EXPECT_NEAR(state.directionY, 1.0f, 1e-5);

    command.SetTurnAndHold({0, 1, 0}, 7, 8);
    Begin(command, 0.2f, 0.5f);
    state = At(command, 20);
    // After the same turn a holding command stays active: Evaluate keeps returning true although
    // the turning is done.
    EXPECT_TRUE(result);
    EXPECT_FALSE(state.turning);
}

// A heading from a damaged save or message far beyond ±π (where steps of 2π no longer
// change the float) still gives a short turn that ends.
TEST_F(UnitMoverTest, HugeHeadingsGiveAShortTurn) {
    CMoveCommand command;
    command.SetStand({5, 5, 0}, {1, 0, 0}, 10);
    // Must follow SetStand, which would replace the heading with the one from its direction.
    command.heading = 3e9f;
    command.SetTurn({0, 1, 0}, 0);
    Begin(command, 0.2f, 0.5f);
    EXPECT_LE(std::abs(mover.turnDelta), kPi);
    // Half a turn at 0.5 radians per tick takes under 7 ticks, so 20 ticks after the start even
    // the longest short turn has ended.
    At(command, 30);
    EXPECT_FALSE(result);
}

TEST_F(UnitMoverTest, CoincidentPointsGiveNoNaN) {
    // The start and the first two entries share one point, which gives segments of zero length
    // with no direction of their own. Half-tick steps also sample between whole ticks and beyond
    // the end.
    CMoveCommand command = PathCommand({{10, 10}, {10, 10}, {11, 10}}, 10.5f, 10.5f, 0);
    Begin(command);
    for (float t = 100; t < 130; t += 0.5f) {
        const CMoverState state = At(command, t);
        ASSERT_TRUE(std::isfinite(state.x) && std::isfinite(state.y) && std::isfinite(state.directionX)) << t;
    }
}

TEST_F(UnitMoverTest, AClientCopyFollowsTheServerEveryTick) {
    CMoveCommand server =
        PathCommand({{41, 40}, {42, 40}, {43, 41}, {44, 42}, {44, 43}, {44, 44}, {43, 45}, {42, 45}}, 40.5f,
                    40.5f, 0.3f, 500);
    const CMoveCommand client = Decoded(Coded(server));
    CUnitMover clientMover;
    // Speed and turn rate are set on the mover, apart from the command, so they must match the
    // fixture's defaults for the two movers to agree.
    clientMover.speed = 0.2f, clientMover.turnRate = 0.3f;
    clientMover.Begin(client);
    Begin(server);
    bool going = true;
    for (int32_t tick = 500; going; ++tick) {
        // Stops a mover that never finishes from looping forever. The path is about 9 cells, some
        // 46 ticks at full speed, so 200 ticks leave ample room.
        ASSERT_LT(tick, 700);
        CMoverState a, b;
        going = mover.Evaluate(nullptr, server, float(tick), a);
        EXPECT_EQ(clientMover.Evaluate(nullptr, client, float(tick), b), going) << tick;
        EXPECT_NEAR(a.x, b.x, 0.02f) << tick;
        EXPECT_NEAR(a.y, b.y, 0.02f) << tick;
        EXPECT_NEAR(std::atan2(a.directionY, a.directionX), std::atan2(b.directionY, b.directionX), 2e-3f)
            << tick;
        // Cells pass through the coding exactly, so the next cell must match without tolerance.
        EXPECT_EQ(a.nextX, b.nextX);
    }
}

TEST_F(UnitMoverTest, SavedMoversRefuseCountsBeyondTheBytes) {
    Begin(PathCommand({{11, 10}, {12, 11}}, 10.5f, 10.5f, 0));
    CMemoryStream stream;
    mover.Save(stream);
    stream.Seek(0);
    CUnitMover loaded;
    ASSERT_TRUE(loaded.Load(stream));
    EXPECT_EQ(loaded.segmentPoints.size(), mover.segmentPoints.size());
    CMemoryStream bad;
    // The count comes first in the save; 1000 entries with no bytes after it must be refused.
    bad.WriteInt32(1000);
    bad.Seek(0);
    EXPECT_FALSE(loaded.Load(bad));
}

} // namespace
