/*
 * Saves and loads waypoints and the record that holds a list of them. Both Load methods read into
 * a temporary object and move it into place only after everything has been read, so a failure
 * changes nothing. Counts pass through ReadCount before any storage is sized from them. The order
 * of reads must match the order of writes in Save, since the stream carries no field names.
 */
#include "core/Waypoint.h"

#include <algorithm>

#include "core/Stream.h"

namespace {

constexpr size_t kVectorSize = 12;
constexpr size_t kItemSize = 20;
// A waypoint without items still takes its position and a 4-byte count, 16 bytes, so this bounds
// how many the rest of a stream can hold.
constexpr size_t kWaypointMinimumSize = kVectorSize + 4;

// Reads a count of records of at least recordSize bytes each; a negative count, or one
// that the rest of the stream cannot hold, clears the ok flag and gives -1.
int64_t ReadCount(CStream& stream, size_t recordSize) {
    int32_t count = stream.ReadInt32();
    if (!stream.IsOk()) return -1;
    size_t left = stream.GetSize() - std::min(stream.GetPosition(), stream.GetSize());
    // The sign is tested before the cast, which would turn -1 into a huge size. With 100 bytes
    // left and 20-byte records, a count of 5 passes and 6 fails.
    if (count < 0 || static_cast<size_t>(count) > left / recordSize) {
        stream.SetOk(false);
        return -1;
    }
    return count;
}

bool ReadWaypoint(CStream& stream, CWaypoint& waypoint) {
    waypoint.position = ReadVector(stream);
    int64_t count = ReadCount(stream, kItemSize);
    if (count < 0) return false;
    waypoint.items.resize(static_cast<size_t>(count));
    for (CWaypointItem& item : waypoint.items) {
        // A partly read item fails the whole waypoint.
        if (stream.Read(item.bytes.data(), item.bytes.size()) != item.bytes.size()) {
            stream.SetOk(false);
            return false;
        }
    }
    return stream.IsOk();
}

} // namespace

void CWaypoint::Save(CStream& stream) const {
    WriteVector(stream, position);
    stream.WriteInt32(static_cast<int32_t>(items.size()));
    for (const CWaypointItem& item : items) stream.Write(item.bytes.data(), item.bytes.size());
}

bool CWaypoint::Load(CStream& stream) {
    CWaypoint read;
    if (!ReadWaypoint(stream, read)) return false;
    *this = std::move(read);
    return true;
}

void CWaypointRecord::Save(CStream& stream) const {
    stream.WriteInt32(kind);
    stream.WriteInt32(static_cast<int32_t>(waypoints.size()));
    for (const CWaypoint& waypoint : waypoints) waypoint.Save(stream);
    WriteVector(stream, vector);
    stream.WriteInt32(value1);
    stream.WriteUInt32(flags);
    stream.WriteFloat(distance1);
    stream.WriteUInt32(value2);
    stream.WriteUInt32(value3);
    stream.WriteFloat(distance3);
    stream.WriteUInt32(value4);
    stream.WriteInt32(value5);
    // The mode goes last, so streams from before it existed have the same layout up to value5.
    stream.WriteInt32(mode);
}

bool CWaypointRecord::Load(CStream& stream) {
    // Read into a copy so that a failed load leaves this record whole; the copy also
    // carries the in-memory distance 2.
    CWaypointRecord read = *this;
    read.kind = stream.ReadInt32();
    int64_t count = ReadCount(stream, kWaypointMinimumSize);
    if (count < 0) return false;
    read.waypoints.clear();
    read.waypoints.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        if (!ReadWaypoint(stream, read.waypoints.emplace_back())) return false;
    }
    read.vector = ReadVector(stream);
    read.value1 = stream.ReadInt32();
    read.flags = stream.ReadUInt32();
    read.distance1 = stream.ReadFloat();
    read.value2 = stream.ReadUInt32();
    read.value3 = stream.ReadUInt32();
    read.distance3 = stream.ReadFloat();
    read.value4 = stream.ReadUInt32();
    read.value5 = stream.ReadInt32();
    // The flags must already be read here, because older streams get their mode from them.
    read.mode = stream.GetVersion() >= kModeVersion ? stream.ReadInt32() : ModeFromFlags(read.flags);
    if (!stream.IsOk()) return false;
    *this = std::move(read);
    return true;
}

int32_t CWaypointRecord::ModeFromFlags(uint32_t flags) {
    // The first matching test wins, so flags 0x12 give 1 although 0x10 is set too. Flags with none
    // of the tested bits, such as 0 or 0x8, give 2, the same as 0x4.
    if (flags & 0x1) return 0;
    if (flags & 0x2) return 1;
    if (flags & 0x4) return 2;
    if (flags & 0x10) return 3;
    return 2;
}
