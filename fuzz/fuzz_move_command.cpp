// Reads arbitrary bytes as a unit's movement: the first byte picks the reader.
//   0: a move command from a delta slot (low bit of the second byte: against a
//      baseline image written before, as a client decodes a changed command);
//   1: a saved movement plan;  2: a saved movement controller;  3: a saved command.
// Whatever reads must write and read again to the same value, and a read command
// must evaluate over a few ticks without fault.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ai/MoveCommand.h"
#include "ai/UnitMover.h"
#include "core/Stream.h"
#include "net/DeltaCoder.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The command every baseline slot image and every loaded controller is tried with.
const CMoveCommand& Baseline() {
    static const CMoveCommand command = [] {
        CMoveCommand c;
        c.SetStand({20, 20, 0}, {1, 0, 0}, 50);
        for (int16_t i = 0; i < 6; ++i) c.points.Append({int16_t(40 + i), int16_t(40 + i / 2), 512, 0});
        c.SetPath(45.5f, 42.5f);
        return c;
    }();
    return command;
}

void EvaluateSome(CUnitMover& mover, const CMoveCommand& command) {
    CMoverState state;
    for (float tick : {-5.0f, 0.0f, 1.0f, 7.5f, 40.0f, 400.0f})
        mover.Evaluate(nullptr, command, float(command.startTick) + tick, state);
}

void ReadFromSlot(const uint8_t* bytes, size_t size) {
    if (size < 1) return;
    CDeltaSlot slot;
    if (bytes[0] & 1) {
        slot.BeginUpdate(false);
        Baseline().Write(slot);
        slot.EndUpdate();
    }
    CMessageStream stream;
    stream.Write(bytes + 1, size - 1);
    stream.Seek(0);
    slot.BeginRead(false, stream);
    CMoveCommand command;
    const bool read = command.Read(slot);
    slot.EndUpdate();
    if (!read) return;
    CUnitMover mover;
    mover.Begin(command);
    EvaluateSome(mover, command);
}

template <class T>
void CheckSavesAlike(const T& loaded) {
    CMemoryStream saved;
    loaded.Save(saved);
    T again;
    CMemoryStream in(saved.ToVector());
    Check(again.Load(in));
    CMemoryStream resaved;
    again.Save(resaved);
    Check(resaved.ToVector() == saved.ToVector());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const std::vector<uint8_t> record(bytes + 1, bytes + size);
    CMemoryStream stream(record);
    switch (bytes[0] % 4) {
    case 0:
        ReadFromSlot(bytes + 1, size - 1);
        break;
    case 1: {
        CMovePlan plan;
        if (plan.Load(stream)) {
            CheckSavesAlike(plan);
            CMoveCommand shown;
            plan.CopyTo(shown);
        }
        break;
    }
    case 2: {
        CUnitMover mover;
        if (mover.Load(stream)) {
            CheckSavesAlike(mover);
            EvaluateSome(mover, Baseline());
        }
        break;
    }
    case 3: {
        CMoveCommand command;
        if (command.Load(stream)) {
            CheckSavesAlike(command);
            CUnitMover mover;
            mover.Begin(command);
            EvaluateSome(mover, command);
        }
        break;
    }
    }
    return 0;
}
