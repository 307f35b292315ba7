#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/Math.h"

class CStream;

// A 20-byte item attached to a waypoint, kept and streamed as raw bytes.
struct CWaypointItem {
    std::array<uint8_t, 20> bytes{};

    bool operator==(const CWaypointItem&) const = default;
};

// A position with its attached items.
struct CWaypoint {
    CVector position;
    std::vector<CWaypointItem> items;

    // Position (12 bytes), item count (4 bytes), items (20 bytes each).
    void Save(CStream& stream) const;
    // False, with the waypoint unchanged, when the stream is short or the count impossible.
    [[nodiscard]] bool Load(CStream& stream);

    bool operator==(const CWaypoint&) const = default;
};

// The waypoint list and movement values kept for a placed unit and its AI controller.
// The meaning of the values belongs to their owners; this record fixes their defaults
// and their stream form.
struct CWaypointRecord {
    // Streams older than this version carry no mode; it is derived from the flags.
    static constexpr int32_t kModeVersion = 83;

    int32_t kind = 3;
    std::vector<CWaypoint> waypoints;
    CVector vector;
    int32_t value1 = 1;
    uint32_t flags = 0;
    float distance1 = 10.0f;
    float distance2 = -1.0f; // never streamed
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    float distance3 = 10.0f;
    uint32_t value4 = 0;
    int32_t value5 = 75;
    int32_t mode = 0;

    void Save(CStream& stream) const;
    // Reads the form Save writes; the mode only from streams of version 83 and above.
    // False, with the record unchanged, when the stream is short or a count impossible.
    [[nodiscard]] bool Load(CStream& stream);

    // The mode that data older than the mode field implies by its flags.
    static int32_t ModeFromFlags(uint32_t flags);

    bool operator==(const CWaypointRecord&) const = default;
};
