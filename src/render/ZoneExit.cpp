/*
 * Reads and writes an exit record and answers where its rectangle lies. Load and Save pass the
 * fields in the same order, so a change to one needs its match in the other. Contains and
 * GetCorners turn about the same midpoint in opposite directions and must agree on the sense of
 * the angle.
 */
#include "render/ZoneExit.h"

#include <cmath>

#include "core/Stream.h"

void CZoneExit::Load(CStream& stream) {
    for (uint32_t& word : words) word = stream.ReadUInt32();
    x1 = stream.ReadFloat();
    y1 = stream.ReadFloat();
    x2 = stream.ReadFloat();
    y2 = stream.ReadFloat();

    // Read byte by byte so that a name without its terminator is caught as a short
    // stream, and a long one is cut without growing without bound.
    target.clear();
    for (;;) {
        char c = 0;
        if (stream.Read(&c, 1) != 1) {
            stream.SetOk(false);
            break;
        }
        if (c == '\0') break;
        // Bytes past the limit are still read, so that the entrance after the name is taken from
        // the right place.
        if (target.size() < kMaxTargetLength) target.push_back(c);
    }

    entrance = stream.ReadInt32();
    word5 = stream.ReadUInt32();
    // Older streams lack these three, and a reused object must not keep its previous values.
    flag = 0;
    word6 = 0;
    angle = 0.0f;
    if (stream.GetVersion() >= kAngleVersion) {
        flag = stream.ReadUInt8();
        word6 = stream.ReadUInt32();
        angle = stream.ReadFloat();
    }
}

void CZoneExit::Save(CStream& stream) const {
    for (uint32_t word : words) stream.WriteUInt32(word);
    stream.WriteFloat(x1);
    stream.WriteFloat(y1);
    stream.WriteFloat(x2);
    stream.WriteFloat(y2);
    stream.WriteCString(target);
    stream.WriteInt32(entrance);
    stream.WriteUInt32(word5);
    stream.WriteUInt8(flag);
    stream.WriteUInt32(word6);
    stream.WriteFloat(angle);
}

bool CZoneExit::Contains(float px, float py) const {
    // Needs x1 <= x2 and y1 <= y2; with swapped corners no point is inside.
    if (angle == 0.0f) return x1 <= px && px <= x2 && y1 <= py && py <= y2;
    const float cx = (x1 + x2) / 2.0f;
    const float cy = (y1 + y2) / 2.0f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // The area (0, 0)-(4, 2) turned by a quarter holds (2, 2.5): dx 0 and dy 1.5 turn back to
    // about (3.5, 1).
    const float dx = px - cx;
    const float dy = py - cy;
    // Turn the point back by the angle and test it against the unrotated rectangle.
    const float rx = cx + dx * c + dy * s;
    const float ry = cy - dx * s + dy * c;
    return x1 <= rx && rx <= x2 && y1 <= ry && ry <= y2;
}

// At angle 0 the order is (x2, y1), (x1, y1), (x1, y2), (x2, y2).
void CZoneExit::GetCorners(std::array<SPoint, 4>& out) const {
    const float cx = (x1 + x2) / 2.0f;
    const float cy = (y1 + y2) / 2.0f;
    const float hx = (x2 - x1) / 2.0f;
    const float hy = (y2 - y1) / 2.0f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    out[0] = {cx + hx * c + hy * s, cy + hx * s - hy * c};
    out[1] = {cx - hx * c + hy * s, cy - hx * s - hy * c};
    out[2] = {cx - hx * c - hy * s, cy - hx * s + hy * c};
    out[3] = {cx + hx * c - hy * s, cy + hx * s + hy * c};
}

CVector CZoneExit::GetDeployCentre() const {
    // The words hold the bits of floats, so they are reinterpreted, not converted.
    const auto word = [this](size_t i) { return std::bit_cast<float>(words[i]); };
    return {(word(1) + word(3)) / 2.0f, (word(2) + word(4)) / 2.0f, 0.0f};
}
