/*
 * Converts map-object files between nested tagged blocks and a CMobContent in memory. On reading,
 * the root's children are dispatched by block id; the object list makes one record per known block
 * id, feeds it its field blocks through ReadField and files it by key once all fields are in.
 * Writing runs the other way: the records go out in key order through WriteBlock, between the
 * ambient block and the script. A field id and its byte layout appear in both ReadField and
 * WriteBlock of a class, so the two must change together. Fields are found by id, but ambient and
 * player children by position.
 */
#include "objects/MobFile.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "core/Stream.h"
#include "core/TaggedBlock.h"

namespace {

// Hands each child block of the parent's current block to a function.
template <class F> class CChildWalker : public CTaggedBlock {
public:
    // Hanging the walker under the parent makes ReadBlocks run over the parent's children and call
    // OnBlock with the walker itself as the current child.
    CChildWalker(CTaggedBlock& parent, F& handle) : CTaggedBlock(&parent), m_handle(handle) {}
    void OnBlock() override { m_handle(static_cast<CTaggedBlock&>(*this)); }

private:
    // A reference, not a copy: the callable is WalkChildren's own parameter and outlives the
    // walker declared after it.
    F& m_handle;
};

// Nested readers drop the result; ReadMapObjectFile returns that of the walk over the root's
// children. A handler can't stop the walk: returning from it ends the work on one child.
template <class F> bool WalkChildren(CTaggedBlock& parent, F handle) {
    CChildWalker<F> walker(parent, handle);
    return walker.ReadBlocks();
}

// Field reads that keep the default when the field is shorter than its value.
void Get(CTaggedBlock& f, int32_t& out) {
    // A field longer than four bytes passes too, and its first four give the value.
    if (f.GetRemaining() >= 4) out = f.ReadInt();
}
void Get(CTaggedBlock& f, float& out) {
    if (f.GetRemaining() >= 4) out = f.ReadFloat();
}
void Get(CTaggedBlock& f, uint8_t& out) {
    if (f.GetRemaining() >= 1) out = f.ReadByte();
}
void Get(CTaggedBlock& f, CVector& out) {
    if (f.GetRemaining() >= 12) out = f.ReadVector();
}
void Get(CTaggedBlock& f, CQuaternion& out) {
    if (f.GetRemaining() >= 16) out = f.ReadQuaternion();
}
void Get(CTaggedBlock& f, std::string& out) {
    // There is no length test here, so the default is replaced even by an empty field.
    out = f.ReadString();
}
void Get(CTaggedBlock& f, std::vector<std::string>& out) {
    // Emptied first, so a repeated field replaces the list instead of adding to it.
    out.clear();
    f.ReadStringArray(out);
}
// A byte that counts as true only when it is 1.
void GetFlag(CTaggedBlock& f, uint8_t& out) {
    // A byte of 2 therefore gives 0, while an empty field leaves the default alone.
    if (f.GetRemaining() >= 1) out = f.ReadByte() == 1 ? 1 : 0;
}

// Little-endian payloads of the raw and counted-array fields.
class CPayload {
public:
    CPayload& U32(uint32_t v) {
        // Shifting puts the low byte first whatever the host's byte order: 0x01020304 is stored as
        // 04 03 02 01.
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The bit pattern is kept exactly, with no rounding: 1.0f is 0x3F800000 and is stored as 00 00
    // 80 3F.
    CPayload& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
    // A view into the payload's own storage: it holds while the payload lives and nothing more is
    // appended.
    std::span<const uint8_t> Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// A counted array of N floats per element; the count is bounded by the bytes left.
template <size_t N> void GetCountedArray(CTaggedBlock& f, std::vector<std::array<float, N>>& out) {
    // Cleared before the length test, so a field too short for its count gives an empty array, not
    // the old one.
    out.clear();
    if (f.GetRemaining() < 4) return;
    // Taken as unsigned, so a negative count becomes a huge one and is cut down by the minimum
    // below.
    const uint32_t count = static_cast<uint32_t>(f.ReadInt());
    // Measured after the count was read. With N = 3 an element takes 12 bytes: a 40-byte field has
    // 36 left, which fits 3 elements even if the count says 5. The division drops a partial
    // element at the end.
    const uint32_t fits = f.GetRemaining() / (4 * N);
    out.resize(std::min(count, fits));
    for (auto& element : out)
        for (float& value : element) value = f.ReadFloat();
}

template <size_t N>
void PutCountedArray(CTaggedBlock& b, uint32_t id, const std::vector<std::array<float, N>>& in) {
    // Mirrors GetCountedArray: the count, then the floats element by element. Two elements of two
    // floats make 4 + 16 = 20 bytes; an empty array still writes its 4-byte count.
    CPayload payload;
    payload.U32(static_cast<uint32_t>(in.size()));
    for (const auto& element : in)
        for (float value : element) payload.F32(value);
    b.WriteBytesField(id, payload.Bytes());
}

void ReadRouteLook(CTaggedBlock& block, CRouteLook& look) {
    WalkChildren(block, [&look](CTaggedBlock& f) {
        switch (f.GetId()) {
        case 0xBBBE0001:
            Get(f, look.target);
            break;
        case 0xBBBE0002: {
            // The file holds four bytes, the look 16 bits. Starting from the present value keeps
            // the default when the field is short; the cast keeps the low 16 bits, so 70000 would
            // become 4464.
            int32_t duration = look.duration;
            Get(f, duration);
            look.duration = static_cast<int16_t>(duration);
            break;
        }
        case 0xBBBE0003:
            Get(f, look.turnTime);
            break;
        case 0xBBBE0004:
            Get(f, look.flags);
            break;
        default:
            break;
        }
    });
}

void ReadRoutePoint(CTaggedBlock& block, CRoutePoint& point) {
    WalkChildren(block, [&point](CTaggedBlock& f) {
        // Looks are appended in file order, and a look is added before its block is read, so an
        // empty look block still gives one with default values.
        if (f.GetId() == 0xBBBD0001) {
            Get(f, point.position);
        } else if (f.GetId() == MobBlock::kRouteLook) {
            ReadRouteLook(f, point.looks.emplace_back());
        }
    });
}

void ReadBehaviour(CTaggedBlock& block, CUnitBehaviour& behaviour) {
    // Lies above 0, 1 and 2, the values the older form can give, so the first set byte of that
    // form wins the minimum.
    constexpr uint8_t kUnset = 4;
    // Both are reset because the fields below change them step by step and need a known start.
    behaviour.flags = 0;
    behaviour.reactionSet = kUnset;
    WalkChildren(block, [&behaviour](CTaggedBlock& f) {
        uint8_t byte = 0;
        switch (f.GetId()) {
        case 0xBBBC0003:
            Get(f, behaviour.kind);
            break;
        case MobBlock::kRoutePoint:
            ReadRoutePoint(f, behaviour.route.emplace_back());
            break;
        case 0xBBBC0005:
            Get(f, behaviour.point);
            break;
        case 0xBBBC0002:
            Get(f, behaviour.loop);
            break;
        case 0xBBBC000D:
            // An empty field leaves the flag as it is; this break leaves the switch, not the walk.
            if (f.GetRemaining() < 1) break;
            if (f.ReadByte() != 0)
                behaviour.flags |= CUnitBehaviour::kStayActive;
            else
                behaviour.flags &= ~CUnitBehaviour::kStayActive;
            break;
        case 0xBBBC0004:
            Get(f, behaviour.guardRadius);
            break;
        case 0xBBBC000A:
            Get(f, behaviour.keptValue);
            break;
        case 0xBBBC0006:
            Get(f, behaviour.alarmLevel);
            break;
        case 0xBBBC0007:
            Get(f, behaviour.defined);
            break;
        case 0xBBBC000C:
            Get(f, behaviour.helpRadius);
            break;
        case 0xBBBC000B:
            Get(f, behaviour.alarmMode);
            break;
        case 0xBBBC000E:
            // Overwrites what older fields gave before it, while an older field coming after it
            // can still lower the value.
            Get(f, behaviour.reactionSet);
            break;
        // The older form: each set byte lowers the reaction set to its own value.
        case 0xBBBC0001:
        case 0xBBBC0008:
        case 0xBBBC0009: {
            // Maps the ids to 0, 1 and 2. With 0xBBBC0009 and 0xBBBC0008 both set, the set goes
            // from 4 to 2 to 1; in the other order it goes from 4 to 1 and stays there.
            const uint8_t lowered = f.GetId() == 0xBBBC0001 ? 0 : f.GetId() == 0xBBBC0008 ? 1 : 2;
            // The byte starts at 0, so a field without data lowers nothing.
            Get(f, byte);
            if (byte != 0) behaviour.reactionSet = std::min(behaviour.reactionSet, lowered);
            break;
        }
        default:
            break;
        }
    });
    // With no field giving a reaction set the marker is still there and must not reach the users
    // of the behaviour, so it becomes 0.
    if (behaviour.reactionSet == kUnset) behaviour.reactionSet = 0;
}

void WriteBehaviour(CTaggedBlock& parent, const CUnitBehaviour& behaviour) {
    // Writes the reaction set in its one-byte form under 0xBBBC000E and none of the three older
    // ids, so reading it back lowers nothing.
    CTaggedBlock b(&parent);
    b.BeginBlock(MobBlock::kBehaviour);
    b.WriteByteField(0xBBBC000B, behaviour.alarmMode);
    b.WriteFloatField(0xBBBC000C, behaviour.helpRadius);
    b.WriteByteField(0xBBBC0002, behaviour.loop);
    b.WriteByteField(0xBBBC000E, behaviour.reactionSet);
    // Just this bit of the flags is stored; ReadBehaviour starts the others at 0.
    b.WriteByteField(0xBBBC000D, (behaviour.flags & CUnitBehaviour::kStayActive) ? 1 : 0);
    b.WriteIntField(0xBBBC0003, behaviour.kind);
    b.WriteFloatField(0xBBBC0004, behaviour.guardRadius);
    b.WriteFloatField(0xBBBC000A, behaviour.keptValue);
    b.WriteVectorField(0xBBBC0005, behaviour.point);
    b.WriteByteField(0xBBBC0007, behaviour.defined);
    b.WriteByteField(0xBBBC0006, behaviour.alarmLevel);
    for (const CRoutePoint& point : behaviour.route) {
        // The route is nested as it is read: look blocks inside their point, points inside the
        // behaviour. An inner block is ended before the one around it, and the order of points and
        // looks is the order they are read back in.
        CTaggedBlock p(&b);
        p.BeginBlock(MobBlock::kRoutePoint);
        p.WriteVectorField(0xBBBD0001, point.position);
        for (const CRouteLook& look : point.looks) {
            CTaggedBlock l(&p);
            l.BeginBlock(MobBlock::kRouteLook);
            l.WriteVectorField(0xBBBE0001, look.target);
            l.WriteIntField(0xBBBE0002, look.duration);
            l.WriteFloatField(0xBBBE0003, look.turnTime);
            l.WriteByteField(0xBBBE0004, look.flags);
            l.EndBlock();
        }
        p.EndBlock();
    }
    b.EndBlock();
}

// Opens a record block under the parent; the caller writes the fields and ends it.
class CRecordBlock : public CTaggedBlock {
public:
    // The block is open from construction on, so fields can be written straight after the
    // declaration.
    CRecordBlock(CTaggedBlock& parent, uint32_t id) : CTaggedBlock(&parent) { BeginBlock(id); }
    // Ending the block follows the scope: it stays open until the closing brace, and of two blocks
    // in one scope the later one ends first, which keeps children inside their parents.
    ~CRecordBlock() override { EndBlock(); }
};

} // namespace

// --- Object records ---

void CMobObjectRecord::ReadField(CTaggedBlock& f) {
    // Also serves the unit, torch, magic-trap and lever records, which pass on ids they don't
    // know. Their own field ids must therefore stay apart from the 0xB0xx ones used here.
    switch (f.GetId()) {
    case 0xB002:
        Get(f, key);
        break;
    case 0xB003:
        Get(f, creationKey);
        break;
    case 0xB004:
        Get(f, baseString1);
        break;
    case 0xB006:
        Get(f, modelName);
        break;
    case 0xB007:
        Get(f, partString1);
        break;
    case 0xB008:
        Get(f, partString2);
        break;
    case 0xB009:
        Get(f, position);
        break;
    case 0xB00A:
        Get(f, rotation);
        break;
    case 0xB00C:
        // Stored second, first, third.
        if (f.GetRemaining() >= 12) {
            // The declarators are evaluated from left to right, so the reads follow the file
            // order. Stored 0.2, 0.7, 0.5 gives a morph of {0.7, 0.2, 0.5}.
            const float second = f.ReadFloat(), first = f.ReadFloat(), third = f.ReadFloat();
            morph = {first, second, third};
        }
        break;
    case 0xB00D:
        Get(f, partStrings);
        break;
    case 0xB00E:
        Get(f, prototypeName);
        break;
    case 0xB00F:
        Get(f, baseString2);
        break;
    case 0xB011:
        Get(f, side);
        break;
    case 0xB012:
        Get(f, number);
        break;
    case 0xB013:
        GetFlag(f, dynamic);
        break;
    case 0xB014:
        GetFlag(f, visible);
        break;
    case 0xB016:
        Get(f, scriptName);
        break;
    default:
        break;
    }
}

void CMobObjectRecord::WriteObjectFields(CTaggedBlock& b) const {
    // Opens no block of its own: the caller must have its record block open, and the fields land
    // there beside the caller's own.
    b.WriteStringArrayField(0xB00D, partStrings);
    b.WriteByteField(0xB011, side);
    b.WriteIntField(0xB002, key);
    b.WriteIntField(0xB003, creationKey);
    b.WriteStringField(0xB004, baseString1);
    b.WriteStringField(0xB006, modelName);
    b.WriteStringField(0xB00E, prototypeName);
    b.WriteStringField(0xB007, partString1);
    b.WriteStringField(0xB008, partString2);
    b.WriteStringField(0xB00F, baseString2);
    b.WriteVectorField(0xB009, position);
    b.WriteQuaternionField(0xB00A, rotation);
    b.WriteByteField(0xB013, dynamic);
    b.WriteByteField(0xB014, visible);
    b.WriteIntField(0xB012, number);
    b.WriteStringField(0xB016, scriptName);
    // Swaps the first two back to the stored order, so {0.7, 0.2, 0.5} goes out as 0.2, 0.7, 0.5.
    b.WriteVectorField(0xB00C, {morph[1], morph[0], morph[2]});
}

void CMobObjectRecord::WriteBlock(CTaggedBlock& parent) const {
    // The record's kind is not written; on reading, the block id alone picks the class.
    CRecordBlock b(parent, MobBlock::kObjectRecord);
    WriteObjectFields(b);
}

// --- Unit records ---

CMobUnitRecord::CMobUnitRecord() : CMobObjectRecord(kUnit) {
    // The first behaviour counts as defined even when the file has no behaviour block; a
    // 0xBBBC0007 field in the first block can still change that.
    behaviours[0].defined = 1;
}

void CMobUnitRecord::ReadField(CTaggedBlock& f) {
    switch (f.GetId()) {
    case 0xBBBB0002:
        Get(f, unitTypeName);
        break;
    case 0xBBBB0004:
        // Cleared so that nothing of an earlier value block remains. At most the array's 172 bytes
        // are taken; the rest of a longer field stays unread.
        state.values.fill(0);
        // A short field fails the block, and with it the file.
        (void)f.ReadBytes(state.values.data(), std::min<size_t>(f.GetRemaining(), state.values.size()));
        break;
    case 0xBBBB0005:
        Get(f, state.backpack);
        break;
    case 0xBBBB0006:
        Get(f, state.quickItems);
        break;
    case 0xBBBB0007:
        Get(f, state.spells);
        break;
    case 0xBBBB0008:
        Get(f, state.weapons);
        break;
    case 0xBBBB0009:
        Get(f, state.armour);
        break;
    case 0xBBBB000A:
        Get(f, state.valid);
        break;
    // Slots are filled in file order, the count of blocks read being the next index.
    case MobBlock::kBehaviour:
        // A record holds five; further blocks are skipped.
        if (behavioursRead < CUnitBehaviour::kLevels)
            ReadBehaviour(f, behaviours[static_cast<size_t>(behavioursRead++)]);
        break;
    default:
        // Unit and object fields lie side by side in one record block, so what is not a unit field
        // is offered to the base.
        CMobObjectRecord::ReadField(f);
        break;
    }
}

void CMobUnitRecord::WriteBlock(CTaggedBlock& parent) const {
    CRecordBlock b(parent, MobBlock::kUnitRecord);
    b.WriteByteField(0xBBBB000A, state.valid);
    b.WriteStringField(0xBBBB0002, unitTypeName);
    b.WriteStringArrayField(0xBBBB0009, state.armour);
    b.WriteStringArrayField(0xBBBB0008, state.weapons);
    b.WriteStringArrayField(0xBBBB0007, state.spells);
    b.WriteStringArrayField(0xBBBB0006, state.quickItems);
    b.WriteStringArrayField(0xBBBB0005, state.backpack);
    b.WriteBytesField(0xBBBB0004, state.values);
    WriteObjectFields(b);
    // A copy, because this method is const and the point is replaced: the written behaviours carry
    // the unit's position, not the point they were read with. All slots are written, including
    // those no block filled.
    for (CUnitBehaviour behaviour : behaviours) {
        behaviour.point = position;
        WriteBehaviour(b, behaviour);
    }
}

// --- Torch, magic-trap and lever records ---

void CMobTorchRecord::ReadField(CTaggedBlock& f) {
    switch (f.GetId()) {
    case 0xBBBF0001:
        Get(f, flameSize);
        break;
    case 0xBBBF0002:
        Get(f, flameOffset);
        break;
    case 0xBBBF0003:
        Get(f, sound);
        break;
    default:
        // The flame and sound fields share the record block with the object fields, which the base
        // takes.
        CMobObjectRecord::ReadField(f);
        break;
    }
}

void CMobTorchRecord::WriteBlock(CTaggedBlock& parent) const {
    CRecordBlock b(parent, MobBlock::kTorchRecord);
    b.WriteVectorField(0xBBBF0002, flameOffset);
    b.WriteFloatField(0xBBBF0001, flameSize);
    b.WriteStringField(0xBBBF0003, sound);
    WriteObjectFields(b);
}

void CMobMagicTrapRecord::ReadField(CTaggedBlock& f) {
    switch (f.GetId()) {
    case 0xBBAB0001: {
        // Get has no unsigned form, so the mask passes through a signed value. It starts from the
        // present mask, so a short field keeps all sides set; the conversions keep the bits, -1
        // being 0xFFFFFFFF.
        int32_t mask = static_cast<int32_t>(targetMask);
        Get(f, mask);
        targetMask = static_cast<uint32_t>(mask);
        break;
    }
    case 0xBBAB0002:
        Get(f, spellText);
        break;
    case 0xBBAB0003:
        // The element size follows from the vector's type: 12 bytes for a zone, 8 for a point.
        GetCountedArray(f, zones);
        break;
    case 0xBBAB0004:
        GetCountedArray(f, points);
        break;
    case 0xBBAB0005:
        Get(f, interval);
        break;
    // Numbered like the lever's fields, though the lever record does not read this id; ids are
    // looked up per record class.
    case 0xBBAC0005:
        GetFlag(f, singleTarget);
        break;
    default:
        CMobObjectRecord::ReadField(f);
        break;
    }
}

void CMobMagicTrapRecord::WriteBlock(CTaggedBlock& parent) const {
    CRecordBlock b(parent, MobBlock::kMagicTrapRecord);
    b.WriteIntField(0xBBAB0001, static_cast<int32_t>(targetMask));
    b.WriteStringField(0xBBAB0002, spellText);
    b.WriteIntField(0xBBAB0005, interval);
    b.WriteByteField(0xBBAC0005, singleTarget);
    // An empty list is still written, as a count of 0, and so clears the list when read back.
    PutCountedArray(b, 0xBBAB0003, zones);
    PutCountedArray(b, 0xBBAB0004, points);
    WriteObjectFields(b);
}

void CMobLeverRecord::ReadField(CTaggedBlock& f) {
    uint8_t byte = 0;
    switch (f.GetId()) {
    case 0xBBAC0006:
        // All three lock values or none: a shorter field leaves the whole lock at its defaults.
        if (f.GetRemaining() >= 12)
            for (int32_t& value : lock) value = f.ReadInt();
        break;
    case 0xBBAC0002:
        // The local byte starts at 0, so an empty field sets the state to 0 instead of keeping it.
        Get(f, byte);
        state = byte;
        break;
    case 0xBBAC0003:
        // Loaded with the present count first, so an empty field keeps the default of 2, unlike
        // the state above.
        byte = static_cast<uint8_t>(stateCount);
        Get(f, byte);
        stateCount = byte;
        break;
    case 0xBBAC0004:
        GetFlag(f, cyclic);
        break;
    case 0xBBAC0007:
        GetFlag(f, useState);
        break;
    case 0xBBAC0008:
        GetFlag(f, sectorGraph);
        break;
    default:
        CMobObjectRecord::ReadField(f);
        break;
    }
}

void CMobLeverRecord::WriteBlock(CTaggedBlock& parent) const {
    CRecordBlock b(parent, MobBlock::kLeverRecord);
    CPayload lockBytes;
    // Three values of four bytes give the 12 bytes ReadField asks for.
    for (int32_t value : lock) lockBytes.U32(static_cast<uint32_t>(value));
    b.WriteBytesField(0xBBAC0006, lockBytes.Bytes());
    // State and count are stored as single bytes, so values from 0 to 255 survive a round trip.
    b.WriteByteField(0xBBAC0002, static_cast<uint8_t>(state));
    b.WriteByteField(0xBBAC0003, static_cast<uint8_t>(stateCount));
    b.WriteByteField(0xBBAC0004, cyclic);
    b.WriteByteField(0xBBAC0007, useState);
    b.WriteByteField(0xBBAC0008, sectorGraph);
    WriteObjectFields(b);
}

// --- Effect records ---

void CMobLightRecord::ReadField(CTaggedBlock& f) {
    // Starts from the present colour, so a short colour field writes the same three values back.
    CVector colour{values[0], values[1], values[2]};
    switch (f.GetId()) {
    case 0xAA05:
        Get(f, key);
        break;
    case 0xAA06:
        // Any nonzero byte counts as set here, unlike GetFlag, which accepts 1 alone.
        if (f.GetRemaining() >= 1) enabled = f.ReadByte() != 0 ? 1 : 0;
        break;
    case 0xAA04:
        Get(f, position);
        break;
    case 0xAA07:
        Get(f, colour);
        values[0] = colour.x, values[1] = colour.y, values[2] = colour.z;
        break;
    case 0xAA02:
        Get(f, values[3]);
        break;
    case 0xAA03:
        Get(f, baseString1);
        break;
    case 0xAA08:
        Get(f, baseString2);
        break;
    default:
        break;
    }
}

void CMobLightRecord::WriteBlock(CTaggedBlock& parent) const {
    CRecordBlock b(parent, MobBlock::kLightRecord);
    b.WriteIntField(0xAA05, key);
    b.WriteByteField(0xAA06, enabled);
    b.WriteVectorField(0xAA04, position);
    // The four values are split over two fields: the colour as one vector, the radius as a float
    // of its own.
    b.WriteVectorField(0xAA07, {values[0], values[1], values[2]});
    b.WriteFloatField(0xAA02, values[3]);
    b.WriteStringField(0xAA03, baseString1);
    b.WriteStringField(0xAA08, baseString2);
}

void CMobSoundRecord::ReadField(CTaggedBlock& f) {
    switch (f.GetId()) {
    case 0xCC0A:
        Get(f, waveNames);
        break;
    case 0xCC02:
        Get(f, key);
        break;
    case 0xCC03:
        Get(f, position);
        break;
    // The distance and interval pairs are stored as separate fields, so a file may give one half
    // and leave the other at its default.
    case 0xCC04:
        Get(f, distances[0]);
        break;
    case 0xCC0B:
        Get(f, distances[1]);
        break;
    case 0xCC05:
        Get(f, baseString1);
        break;
    case 0xCC08:
        Get(f, baseString2);
        break;
    case 0xCC06:
        Get(f, intervals[0]);
        break;
    case 0xCC07:
        Get(f, intervals[1]);
        break;
    case 0xCC0D:
        GetFlag(f, ambient);
        break;
    case 0xCC0E:
        GetFlag(f, keptFlag);
        break;
    default:
        break;
    }
}

void CMobSoundRecord::WriteBlock(CTaggedBlock& parent) const {
    CRecordBlock b(parent, MobBlock::kSoundRecord);
    b.WriteStringArrayField(0xCC0A, waveNames);
    b.WriteIntField(0xCC02, key);
    b.WriteVectorField(0xCC03, position);
    // Neither these ids nor the ones of the intervals form an index; the pairing with the array
    // slots must match ReadField.
    b.WriteIntField(0xCC04, distances[0]);
    b.WriteIntField(0xCC0B, distances[1]);
    b.WriteStringField(0xCC05, baseString1);
    b.WriteStringField(0xCC08, baseString2);
    b.WriteIntField(0xCC06, intervals[0]);
    b.WriteIntField(0xCC07, intervals[1]);
    b.WriteByteField(0xCC0D, ambient);
    b.WriteByteField(0xCC0E, keptFlag);
}

void CMobParticleSourceRecord::ReadField(CTaggedBlock& f) {
    switch (f.GetId()) {
    case 0xDD02:
        Get(f, key);
        break;
    case 0xDD03:
        Get(f, position);
        break;
    case 0xDD05:
        Get(f, baseString1);
        break;
    case 0xDD04:
        // The second text has the lower id of the two; WriteBlock keeps the same pairing.
        Get(f, baseString2);
        break;
    case 0xDD06:
        Get(f, particleKind);
        break;
    case 0xDD07:
        Get(f, scale);
        break;
    default:
        break;
    }
}

void CMobParticleSourceRecord::WriteBlock(CTaggedBlock& parent) const {
    CRecordBlock b(parent, MobBlock::kParticleRecord);
    b.WriteIntField(0xDD02, key);
    b.WriteVectorField(0xDD03, position);
    b.WriteStringField(0xDD05, baseString1);
    b.WriteStringField(0xDD04, baseString2);
    b.WriteIntField(0xDD06, particleKind);
    b.WriteFloatField(0xDD07, scale);
}

// --- Player table ---

CMobPlayerTable::CMobPlayerTable() {
    for (int a = 0; a < kSides; ++a) {
        // A side is allied to itself (0) and neutral to the others (1), so no side has enemies
        // until a table is read or set.
        for (int b = 0; b < kSides; ++b) relations[static_cast<size_t>(a * kSides + b)] = a == b ? 0 : 1;
        names[static_cast<size_t>(a)] = "Player-" + std::to_string(a);
    }
}

uint32_t CMobPlayerTable::EnemyMask(int side) const {
    uint32_t mask = 0;
    // Wraps the side into 0..31, so 33 reads row 1 and the table index stays in range. This works
    // because kSides is a power of two.
    const int row = side & (kSides - 1);
    // Looks at the side's own row, not at how the others see it. A row with 2 at sides 1 and 4
    // gives 2 + 16 = 18.
    for (int k = 0; k < kSides; ++k)
        if (Relation(row, k) == 2) mask |= 1u << k;
    return mask;
}

// --- Whole files ---

void CMobContent::AddRecord(std::unique_ptr<CMobRecord> record) {
    // Copied while the record is still held here, before ownership moves into the map. The record
    // must not be null.
    const int32_t key = record->key;
    if (key != -1) records.erase(key);
    // A multimap puts a new entry behind those of equal key, which keeps the -1 records in file
    // order; they sort ahead of the ids from 0 up.
    records.emplace(key, std::move(record));
}

std::unique_ptr<CMobRecord> MakeMobRecord(uint32_t blockId) {
    // Gives a record with its defaults in place, so fields the file leaves out keep them. A new
    // record class needs a case here as well as its block id in WriteBlock.
    switch (blockId) {
    case MobBlock::kObjectRecord:
        return std::make_unique<CMobObjectRecord>();
    case MobBlock::kLightRecord:
        return std::make_unique<CMobLightRecord>();
    case MobBlock::kSoundRecord:
        return std::make_unique<CMobSoundRecord>();
    case MobBlock::kParticleRecord:
        return std::make_unique<CMobParticleSourceRecord>();
    case MobBlock::kUnitRecord:
        return std::make_unique<CMobUnitRecord>();
    case MobBlock::kTorchRecord:
        return std::make_unique<CMobTorchRecord>();
    case MobBlock::kMagicTrapRecord:
        return std::make_unique<CMobMagicTrapRecord>();
    case MobBlock::kLeverRecord:
        return std::make_unique<CMobLeverRecord>();
    default:
        return nullptr;
    }
}

namespace {

void ReadAmbient(CTaggedBlock& block, CMobContent& content) {
    // Five children in order, their ids not checked; what is missing is not applied.
    int index = 0;
    content.hasAmbient = true;
    WalkChildren(block, [&](CTaggedBlock& f) {
        // Counts the children as they come; those after the third are passed over.
        switch (index++) {
        case 0:
            // Set by the first child and confirmed by the second: 12 bytes followed by a field of
            // 2 bytes ends as false.
            content.hasWind = f.GetRemaining() >= 12;
            Get(f, content.windDirection);
            break;
        case 1:
            content.hasWind = content.hasWind && f.GetRemaining() >= 4;
            Get(f, content.windForce);
            break;
        case 2:
            content.hasHour = f.GetRemaining() >= 4;
            Get(f, content.hour);
            break;
        default:
            break;
        }
    });
    // With a single child the flag would still be true from the direction alone, with no force
    // read.
    if (index < 2) content.hasWind = false;
}

void ReadPlayers(CTaggedBlock& block, CMobContent& content) {
    int index = 0;
    content.hasPlayers = true;
    WalkChildren(block, [&](CTaggedBlock& f) {
        if (index == 0) {
            // Row by row, side 0 first; a full table is 32 * 32 * 4 = 4096 bytes. A shorter one
            // stops the loop and leaves the remaining relations as they were: 128 bytes set just
            // the row of side 0.
            for (int32_t& value : content.players.relations) {
                if (f.GetRemaining() < 4) break;
                value = f.ReadInt();
            }
        } else if (index == 1) {
            std::vector<std::string> names;
            Get(f, names);
            // Three names replace those of sides 0 to 2 and the others stay; names beyond the 32nd
            // are dropped.
            for (size_t i = 0; i < names.size() && i < content.players.names.size(); ++i)
                content.players.names[i] = std::move(names[i]);
        }
        ++index;
    });
}

void ReadObjectList(CTaggedBlock& block, CMobContent& content) {
    WalkChildren(block, [&content](CTaggedBlock& recordBlock) {
        std::unique_ptr<CMobRecord> record = MakeMobRecord(recordBlock.GetId());
        // Skips this record alone; the walk goes on with the next one.
        if (!record) return;
        // The key is itself one of the fields, so all of them must be read before the record can
        // be filed.
        WalkChildren(recordBlock, [&record](CTaggedBlock& field) { record->ReadField(field); });
        // Must come before the move below, which leaves the pointer empty. A record with key -1
        // does not raise the highest id.
        content.highestId = std::max(content.highestId, record->key);
        content.AddRecord(std::move(record));
    });
}

} // namespace

bool ReadMapObjectFile(CTaggedBlockFile& file, CMobContent& content) {
    // Enters the root block, whose children are walked below. Its id is not compared here.
    if (!file.ReadHeader()) return false;
    return WalkChildren(file, [&content](CTaggedBlock& child) {
        const uint32_t id = child.GetId();
        // Handled ahead of the empty-block test, because these blocks carry no data: the id itself
        // is the value. The last one met wins.
        if (id == MobBlock::kRelationsOn || id == MobBlock::kRelationsOff) {
            content.relationFlag = id == MobBlock::kRelationsOn;
            return;
        }
        // An empty block is not dispatched.
        if (child.GetRemaining() == 0) return;
        switch (id) {
        case MobBlock::kAmbient:
            ReadAmbient(child, content);
            break;
        case MobBlock::kObjects:
            ReadObjectList(child, content);
            break;
        case MobBlock::kScriptPlain:
            content.script = child.ReadString();
            // The payload is the text. Earlier builds wrote a terminating zero: the
            // text of such a file ends there.
            while (!content.script.empty() && content.script.back() == '\0') content.script.pop_back();
            content.scriptScrambled = false;
            content.hasScript = true;
            break;
        case MobBlock::kScriptScrambled:
            // Both script cases set the text and the scrambled flag, so a later script block
            // replaces an earlier one completely.
            content.script = child.ReadScrambledString();
            content.scriptScrambled = true;
            content.hasScript = true;
            break;
        case MobBlock::kPlayers:
            ReadPlayers(child, content);
            break;
        default:
            break;
        }
    });
}

void WriteMobRootBlocks(CTaggedBlock& root, const CMobContent& content) {
    // The root must be open already and is left open for the caller to end.
    if (content.hasAmbient) {
        CTaggedBlock ambient(&root);
        ambient.BeginBlock(MobBlock::kAmbient);
        // ReadAmbient goes by position and not by these ids, so the order direction, force, hour
        // has to stay.
        ambient.WriteVectorField(1, content.windDirection);
        ambient.WriteFloatField(2, content.windForce);
        ambient.WriteFloatField(3, content.hour);
        // Two zeros fill up the five children; ReadAmbient takes nothing from them.
        ambient.WriteFloatField(4, 0);
        ambient.WriteFloatField(5, 0);
        ambient.EndBlock();
    }
    {
        // The inner scope ends the object list before the script is written; otherwise the script
        // would not be its sibling.
        CRecordBlock objects(root, MobBlock::kObjects);
        // Goes in ascending key, records of equal key in the order they were added. The map key is
        // not needed, since a record writes its own.
        for (const auto& [id, record] : content.records) record->WriteBlock(objects);
    }
    // No script, no script block; the plain block holds the text as it is.
    if (!content.script.empty()) {
        // The text decides, not hasScript: an empty script writes no block and reads back as
        // having none.
        if (content.scriptScrambled)
            root.WriteScrambledStringField(MobBlock::kScriptScrambled, content.script);
        else
            root.WriteStringField(MobBlock::kScriptPlain, content.script);
    }
    if (content.hasPlayers) {
        CRecordBlock players(root, MobBlock::kPlayers);
        CPayload relations;
        // Written row by row in the order ReadPlayers fills them.
        for (int32_t value : content.players.relations) relations.U32(static_cast<uint32_t>(value));
        players.WriteBytesField(1, relations.Bytes());
        players.WriteStringArrayField(2, {content.players.names.begin(), content.players.names.end()});
    }
    // Opened and ended without fields, since its id says it all.
    CRecordBlock flag(root, content.relationFlag ? MobBlock::kRelationsOn : MobBlock::kRelationsOff);
}

bool WriteMapObjectFile(CTaggedBlockFile& file, const CMobContent& content, std::string_view graph) {
    CTaggedBlock root(&file);
    root.BeginBlock(MobBlock::kRoot);
    WriteMobRootBlocks(root, content);
    // Ended before the graph is written, which makes the graph a top-level block beside the root,
    // where ReadMobGraph looks for it.
    root.EndBlock();
    if (!graph.empty())
        file.WriteBytesField(MobBlock::kGraph,
                             {reinterpret_cast<const uint8_t*>(graph.data()), graph.size()});
    // The writes above are not checked one by one; the file is asked once at the end.
    return !file.HasFailed();
}

bool ReadMobScript(CTaggedBlockFile& file, std::string& text) {
    // Reads the whole file, records included, into a temporary content and keeps just the script.
    CMobContent content;
    // A refused file gives no script; the file keeps why.
    const bool read = ReadMapObjectFile(file, content);
    // The text is assigned on failure too, so nothing the caller had in it remains.
    text = read && content.hasScript ? content.script : std::string();
    return read && content.hasScript;
}

bool ReadMobGraph(CTaggedBlockFile& file, CStream& graph) {
    // The root comes first, whatever its id; the graph is one of the top-level
    // blocks after it.
    if (!file.ReadHeader()) return false;
    // Steps along the top level without going into the blocks, and stops at the first graph block.
    while (file.ReadNextHeader()) {
        if (file.GetId() != MobBlock::kGraph) continue;
        // Buffered in full before anything is written, so a failed read leaves the caller's stream
        // untouched.
        std::vector<uint8_t> payload(file.GetRemaining());
        if (!file.ReadBytes(payload.data(), payload.size())) return false;
        graph.Write(payload.data(), payload.size());
        return true;
    }
    // No top-level block after the root had the graph's id; the stream got nothing.
    return false;
}
