#include "support/ModelWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

#include "figures/I3DFigure.h"
#include "support/AdbWriter.h"
#include "support/FigWriter.h"
#include "support/RegWriter.h"
#include "support/SampleGlobalMap.h"
#include "support/SampleMenuScene.h"

namespace {

void AppendString(std::string& bytes, const std::string& text) {
    AppendU32(bytes, static_cast<uint32_t>(text.size() + 1));
    bytes += text;
    bytes.push_back('\0');
}

} // namespace

std::string WriteLinkTable(const std::vector<std::pair<std::string, std::string>>& nodes) {
    std::string bytes;
    AppendU32(bytes, static_cast<uint32_t>(nodes.size()));
    for (const auto& [name, parent] : nodes) {
        AppendString(bytes, name);
        AppendString(bytes, parent);
    }
    return bytes;
}

std::string WriteBoneRecord(const std::vector<CVector>& corners) {
    std::string bytes;
    for (const CVector& corner : corners)
        AppendF32(bytes, corner.x), AppendF32(bytes, corner.y), AppendF32(bytes, corner.z);
    return bytes;
}

std::string WriteTrack(const STrackSource& track) {
    std::string bytes;
    AppendU32(bytes, static_cast<uint32_t>(track.rotations.size()));
    for (const CQuaternion& q : track.rotations)
        AppendF32(bytes, q.w), AppendF32(bytes, q.x), AppendF32(bytes, q.y), AppendF32(bytes, q.z);
    AppendU32(bytes, static_cast<uint32_t>(track.positions.size()));
    for (const CVector& p : track.positions)
        AppendF32(bytes, p.x), AppendF32(bytes, p.y), AppendF32(bytes, p.z);
    AppendU32(bytes, static_cast<uint32_t>(track.frames.size()));
    AppendU32(bytes, track.vertices);
    for (const auto& frame : track.frames)
        for (const CVector& p : frame) AppendF32(bytes, p.x), AppendF32(bytes, p.y), AppendF32(bytes, p.z);
    return bytes;
}

std::string WriteMenusReg(const std::string& oddKey, const std::vector<int32_t>& oddValues) {
    static const char* const kMain[] = {"NewGame", "LoadGame", "ExitGame",
                                        "Options", "Credits",  "Multiplayer"};
    static const char* const kEsc[] = {"SaveGame", "LoadGame", "ResumeGame", "ExitMM", "Options"};
    CRegWriter writer;
    auto rect = [&](const std::string& key, int32_t k) {
        if (key == oddKey) return oddValues;
        return std::vector<int32_t>{10 * k, 10 * k + 1, 10 * k + 2, 10 * k + 3};
    };
    auto& main = writer.Section("MainMenu");
    for (int32_t k = 0; k < 6; ++k)
        if (!(oddKey == std::string("MainMenu.") + kMain[k] && oddValues.empty()))
            main.IntArray(kMain[k], rect(std::string("MainMenu.") + kMain[k], k));
    auto& esc = writer.Section("EscMenu");
    for (int32_t k = 0; k < 5; ++k)
        if (!(oddKey == std::string("EscMenu.") + kEsc[k] && oddValues.empty()))
            esc.IntArray(kEsc[k], rect(std::string("EscMenu.") + kEsc[k], 6 + k));
    return writer.Bytes();
}

void SPackedModel::AddTo(CResWriter& archive) const {
    CResWriter model;
    model.Add(name, WriteLinkTable(links));
    for (const auto& [node, bytes] : figures) model.Add(node, bytes);
    archive.Add(name + ".mod", model.Bytes());
    if (withBones) {
        CResWriter boneImage;
        for (const auto& [node, bytes] : bones) boneImage.Add(node, bytes);
        archive.Add(name + ".bon", boneImage.Bytes());
    }
    if (withAnimations) {
        CResWriter animationImage;
        for (const auto& [animation, blocks] : animations) {
            CResWriter blocksImage;
            for (const auto& [node, bytes] : blocks) blocksImage.Add(node, bytes);
            animationImage.Add(animation, blocksImage.Bytes());
        }
        archive.Add(name + ".anm", animationImage.Bytes());
    }
}

namespace {

// A ring of eight blocks (32 vertices) about the Z axis, rising towards the middle.
SFigSource SkyDome() {
    SFigSource sky;
    sky.layout = SFigSource::Layout::kFigSingle;
    sky.materialNumber = 0;
    sky.materialKind = 0;
    sky.SetBounds({0, 0, 200}, {-1000, -1000, -200}, {1000, 1000, 200}, 1100);
    for (int b = 0; b < 8; ++b) {
        SFigSource::SCornerRows rows;
        for (int lane = 0; lane < 4; ++lane) {
            const float angle = static_cast<float>(b * 4 + lane) * kTwoPi / 32.0f;
            const float ring = (lane % 2) ? 600.0f : 1000.0f;
            rows.x[lane] = ring * std::cos(angle);
            rows.y[lane] = ring * std::sin(angle);
            rows.z[lane] = (lane % 2) ? 300.0f : 0.0f;
        }
        sky.positions.push_back({rows});
        sky.normals.push_back({0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0});
    }
    for (uint16_t v = 0; v < 32; ++v) {
        sky.textures.push_back({static_cast<float>(v % 4) / 3.0f, static_cast<float>(v / 4) / 7.0f});
        sky.wedges.push_back({v, v, v});
    }
    for (uint16_t v = 0; v + 2 < 32; v += 2)
        sky.indices.insert(sky.indices.end(),
                           {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2)});
    return sky;
}

// A turn to and fro about the z axis with a rise and fall of `bob`, and two frames of
// vertex offsets for the first `vertices` vertices.
STrackSource Sway(float amplitude, uint32_t vertices, float bob = 0.05f) {
    STrackSource track;
    for (int k = 0; k < 8; ++k) {
        const float angle = amplitude * std::sin(static_cast<float>(k) * kTwoPi / 8.0f);
        track.rotations.push_back({std::cos(angle / 2), 0, 0, std::sin(angle / 2)});
        track.positions.push_back({0, 0, bob * std::sin(static_cast<float>(k) * kTwoPi / 8.0f)});
    }
    track.vertices = vertices;
    for (int k = 0; k < 2; ++k)
        track.frames.push_back(std::vector<CVector>(vertices, CVector{0, 0, 0.01f * static_cast<float>(k)}));
    return track;
}

// A person falling on their back over the death animation's frames and lying there: the
// body turns a quarter round its feet and rises by its half thickness, so that it lies on
// the ground rather than half in it.
STrackSource Fall(uint32_t frames, float halfThickness) {
    STrackSource track;
    for (uint32_t k = 0; k < frames; ++k) {
        const float done = std::min(1.0f, static_cast<float>(k) / static_cast<float>(frames * 2 / 3));
        const float angle = -done * done * kTwoPi / 4;
        track.rotations.push_back({std::cos(angle / 2), std::sin(angle / 2), 0, 0});
        track.positions.push_back({0, 0, done * halfThickness});
    }
    return track;
}

// A prism of 4 × blocks vertices around the z axis, from bottom to top, the same at
// every morph corner: a body or a head of a person's size.
SFigSource PersonPart(SFigSource::Layout layout, size_t blocks, float halfWidth, float bottom, float top) {
    SFigSource s = MakeFigSource(layout, blocks, 0);
    s.materialNumber = 20; // cloth
    const float halfHeight = (top - bottom) / 2;
    s.SetBounds({0, 0, bottom + halfHeight}, {-halfWidth, -halfWidth, -halfHeight},
                {halfWidth, halfWidth, halfHeight}, std::hypot(halfWidth, halfWidth, halfHeight));
    const size_t n = 4 * blocks;
    s.textures.clear();
    s.wedges.clear();
    s.indices.clear();
    s.lighting.clear();
    for (size_t b = 0; b < blocks; ++b) {
        for (auto& corner : s.positions[b])
            for (size_t lane = 0; lane < 4; ++lane) {
                const size_t v = 4 * b + lane;
                // Vertices pair up on a ring: even ones at the bottom, odd ones at the top.
                const float angle = kTwoPi * static_cast<float>(v / 2) / static_cast<float>(n / 2);
                corner.x[lane] = halfWidth * std::cos(angle);
                corner.y[lane] = halfWidth * std::sin(angle);
                corner.z[lane] = v % 2 ? top : bottom;
            }
        auto& normal = s.normals[b];
        for (size_t lane = 0; lane < 4; ++lane) {
            const float angle = kTwoPi * static_cast<float>((4 * b + lane) / 2) / static_cast<float>(n / 2);
            normal[lane] = std::cos(angle);
            normal[4 + lane] = std::sin(angle);
            normal[8 + lane] = 0;
            normal[12 + lane] = 1;
        }
    }
    for (size_t v = 0; v < n; ++v) {
        const auto w = static_cast<uint16_t>(v);
        s.textures.push_back(
            {static_cast<float>(v / 2) / static_cast<float>(n / 2), static_cast<float>(v % 2)});
        s.wedges.push_back({w, w, w});
        s.lighting.push_back(uint32_t{w} << 16 | w);
    }
    // The sides: two triangles between each pair and the next around the ring.
    for (size_t v = 0; v < n; v += 2) {
        const auto a = static_cast<uint16_t>(v), b = static_cast<uint16_t>(v + 1),
                   c = static_cast<uint16_t>((v + 2) % n), d = static_cast<uint16_t>((v + 3) % n);
        s.indices.insert(s.indices.end(), {a, c, b, b, c, d});
    }
    return s;
}

// The interface's arrow: a shaft and a head pointing along +y (down the screen),
// lying 0.82 units above its origin so that a quarter turn about the origin swings it
// between the two places of a panel's slide button. Its texels, moved by the offset
// (57, 36) / 256 the panels give it, fall on the arrow's patch of "battle00"
// (pixels 96..128 across, 224..256 down).
SFigSource InterfaceArrow() {
    SFigSource arrow;
    arrow.layout = SFigSource::Layout::kFigSingle;
    arrow.materialNumber = 0;
    arrow.materialKind = 0;
    constexpr float kCentre = -0.8235f, kHalfLength = 0.135f, kHalfHead = 0.11f, kHalfShaft = 0.04f;
    const float tail = kCentre - kHalfLength, neck = kCentre, tip = kCentre + kHalfLength;
    arrow.SetBounds({0, kCentre, 0}, {-kHalfHead, -kHalfLength, 0}, {kHalfHead, kHalfLength, 0},
                    std::hypot(kHalfHead, kHalfLength));
    const float points[8][2] = {
        {-kHalfShaft, tail}, {-kHalfShaft, neck}, {kHalfShaft, tail}, {kHalfShaft, neck},
        {-kHalfHead, neck},  {kHalfHead, neck},   {0, tip},           {0, tip}};
    for (size_t b = 0; b < 2; ++b) {
        SFigSource::SCornerRows rows;
        for (size_t lane = 0; lane < 4; ++lane) {
            rows.x[lane] = points[4 * b + lane][0];
            rows.y[lane] = points[4 * b + lane][1];
        }
        arrow.positions.push_back({rows});
        arrow.normals.push_back({0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1});
    }
    constexpr float kU0 = 39.0f / 256, kU1 = 71.0f / 256, kV0 = 188.0f / 256, kV1 = 220.0f / 256;
    for (uint16_t v = 0; v < 7; ++v) {
        const float across = (points[v][0] + kHalfHead) / (2 * kHalfHead);
        const float along = (points[v][1] - tail) / (2 * kHalfLength);
        arrow.textures.push_back({kU0 + across * (kU1 - kU0), kV0 + along * (kV1 - kV0)});
        arrow.wedges.push_back({v, v, v});
    }
    // Both triangles of the shaft and the head wind as the interface's own quads do.
    arrow.indices = {0, 1, 2, 1, 3, 2, 4, 6, 5};
    return arrow;
}

// Turns the faces of a one-corner figure source, positions and normals.
void TurnFaces(SFigSource& source, const CQuaternion& turn) {
    for (size_t face = 0; face < source.positions.size(); ++face) {
        SFigSource::SCornerRows& rows = source.positions[face][0];
        std::array<float, 16>& normal = source.normals[face];
        for (size_t k = 0; k < 4; ++k) {
            const CVector p = Rotate(turn, {rows.x[k], rows.y[k], rows.z[k]});
            rows.x[k] = p.x, rows.y[k] = p.y, rows.z[k] = p.z;
            const CVector n = Rotate(turn, {normal[k], normal[4 + k], normal[8 + k]});
            normal[k] = n.x, normal[4 + k] = n.y, normal[8 + k] = n.z;
        }
    }
}

// A panel's flat picture figure: a thin slab that, once the panel turns it by `turn`,
// faces the screen as a width × height pixel plate at pixelsPerUnit, and shows the panel's
// cell picture (cellWidth × cellHeight texels past the panel's texture offset) just as the
// panel's own flat quad would, whose coordinates are column / 256 and 1 - row / 256.
std::string InterfacePlate(float width, float height, float pixelsPerUnit, float cellWidth, float cellHeight,
                           const CQuaternion& turn) {
    const CVector half{width / 2 / pixelsPerUnit, height / 2 / pixelsPerUnit, 0.05f};
    SFigSource plate = MakeBlockFigSource(half, {0, 0, 0});
    for (size_t face = 0; face < plate.positions.size(); ++face) {
        const SFigSource::SCornerRows& rows = plate.positions[face][0];
        for (size_t k = 0; k < 4; ++k) {
            const float across = (rows.x[k] / half.x + 1) / 2, down = (rows.y[k] / half.y + 1) / 2;
            plate.textures[4 * face + k] = {across * cellWidth / 256, 1 - down * cellHeight / 256};
        }
    }
    TurnFaces(plate, turn.Conjugate());
    const float radius = std::sqrt(half.Dot(half));
    plate.SetBounds({0, 0, 0}, {-radius, -radius, -radius}, {radius, radius, radius}, radius);
    return WriteFig(plate);
}

// The sample sword as the weapon panel and the slot screens show it: a grip, a guard and a
// blade along the diagonal of the xy plane, the axis about which the slot screens turn a
// weapon. Each part shows one texel of its colour in the sword's picture (a 42 × 128 strip:
// grip rows 8..37, guard 38..43, blade 44..119, column 20), which both screens put
// 128 rows up from the foot of the texture, the panel past its cell's offset.
std::string InterfaceSword() {
    struct SPart {
        float from, to, halfWidth;
        int32_t row;
    };
    constexpr SPart kParts[] = {
        {-1.0f, -0.62f, 0.05f, 22}, {-0.62f, -0.54f, 0.28f, 40}, {-0.54f, 1.0f, 0.08f, 80}};
    const CQuaternion diagonal = CQuaternion::AxisAngle({0, 0, 1}, kTwoPi / 8);
    SFigSource sword;
    sword.layout = SFigSource::Layout::kFigSingle;
    sword.materialNumber = 1;
    for (const SPart& part : kParts) {
        SFigSource box = MakeBlockFigSource({(part.to - part.from) / 2, part.halfWidth, 0.03f},
                                            {(part.from + part.to) / 2, 0, 0});
        TurnFaces(box, diagonal);
        const auto base = static_cast<uint16_t>(sword.textures.size());
        sword.positions.insert(sword.positions.end(), box.positions.begin(), box.positions.end());
        sword.normals.insert(sword.normals.end(), box.normals.begin(), box.normals.end());
        for (size_t v = 0; v < box.textures.size(); ++v) {
            const auto w = static_cast<uint16_t>(base + v);
            sword.textures.push_back({20.5f / 256, (128.5f + static_cast<float>(part.row)) / 256});
            sword.wedges.push_back({w, w, w});
            sword.lighting.push_back(uint32_t{w} << 16 | w);
        }
        for (uint16_t index : box.indices) sword.indices.push_back(static_cast<uint16_t>(base + index));
    }
    sword.SetBounds({0, 0, 0}, {-0.75f, -0.75f, -0.2f}, {0.75f, 0.75f, 0.2f}, 1.0f);
    return WriteFig(sword);
}

// A person's part standing beside the body: PersonPart moved across by x.
SFigSource PersonPartAt(float x, float halfWidth, float bottom, float top) {
    SFigSource s = PersonPart(SFigSource::Layout::kFig8, 1, halfWidth, bottom, top);
    for (auto& block : s.positions)
        for (auto& corner : block)
            for (float& value : corner.x) value += x;
    const float halfHeight = (top - bottom) / 2;
    s.SetBounds({x, 0, bottom + halfHeight}, {-halfWidth, -halfWidth, -halfHeight},
                {halfWidth, halfWidth, halfHeight}, std::hypot(halfWidth, halfWidth, halfHeight));
    return s;
}

// A man of every part a hero's looks and the camp name (body, hips, head, hair "hr.00",
// arms and legs of three parts each), each in its place on a bone at the origin, all
// hanging from the body. Each part wraps its skin once from its foot to its top, or,
// with skinByHeight, each part below the head takes the band of the skin at its height,
// so that legs, hips and body show the skin's bands in turn, not each part all of them.
SPackedModel SampleMan(const char* name, bool skinByHeight) {
    struct SPart {
        const char* name;
        float x, halfWidth, bottom, top;
    };
    static constexpr SPart kParts[] = {
        {kSampleBodyPart, 0, 0.22f, 0.98f, 1.5f}, {"hp", 0, 0.2f, 0.82f, 0.98f},
        {kSampleHeadPart, 0, 0.13f, 1.5f, 1.78f}, {"hr.00", 0, 0.14f, 1.72f, 1.84f},
        {"rh1", 0.3f, 0.06f, 1.12f, 1.45f},       {"rh2", 0.3f, 0.05f, 0.84f, 1.12f},
        {"rh3", 0.3f, 0.05f, 0.74f, 0.84f},       {"lh1", -0.3f, 0.06f, 1.12f, 1.45f},
        {"lh2", -0.3f, 0.05f, 0.84f, 1.12f},      {"lh3", -0.3f, 0.05f, 0.74f, 0.84f},
        {"rl1", 0.1f, 0.08f, 0.45f, 0.82f},       {"rl2", 0.1f, 0.07f, 0.08f, 0.45f},
        {"rl3", 0.1f, 0.07f, 0.0f, 0.08f},        {"ll1", -0.1f, 0.08f, 0.45f, 0.82f},
        {"ll2", -0.1f, 0.07f, 0.08f, 0.45f},      {"ll3", -0.1f, 0.07f, 0.0f, 0.08f},
    };
    // The height the skin spans from the foot.
    constexpr float kSkinHeight = 2.2f;
    SPackedModel man;
    man.name = name;
    std::vector<std::pair<std::string, std::string>> tracks;
    const std::vector<CVector> origin(8, CVector{0, 0, 0});
    for (const SPart& part : kParts) {
        man.links.emplace_back(part.name,
                               part.name == std::string_view(kSampleBodyPart) ? "" : kSampleBodyPart);
        SFigSource figure = PersonPartAt(part.x, part.halfWidth, part.bottom, part.top);
        const bool head =
            part.name == std::string_view(kSampleHeadPart) || part.name == std::string_view("hr.00");
        if (skinByHeight && !head)
            for (size_t v = 0; v < figure.textures.size(); ++v)
                figure.textures[v][1] = (v % 2 ? part.top : part.bottom) / kSkinHeight;
        man.figures.emplace_back(part.name, WriteFig(figure));
        man.bones.emplace_back(part.name, WriteBoneRecord(origin));
        tracks.emplace_back(part.name, WriteTrack(Sway(0.02f, 0)));
    }
    man.animations = {{"idle", std::move(tracks)},
                      {"death", {{kSampleBodyPart, WriteTrack(Fall(CAdbWriter::kHumanDeathLength, 0.22f))}}}};
    return man;
}

// The skin areas a box's sides show: before him, either side, behind him, top and bottom.
struct SBoxSkin {
    SSkinArea front, side, back, top, bottom;
};

// A box of the guard's loose model: its node, the node it hangs from and where that
// node's joint stands, the box in the node's frame, and the skin of its sides.
struct SGuardBox {
    const char* node;
    const char* parent;
    CVector joint, half, centre;
    SBoxSkin skin;
};

// The box's figure, each side showing its skin area upright as one standing before that
// side sees it (the top with its front edge at the area's foot). Its faces take the
// unit's composed body skin, a primary texture that stays put (kinds 13 to 16 step
// through a picture's tiles as frames pass).
SFigSource GuardBox(const SGuardBox& box) {
    SFigSource s = MakeBlockFigSource(box.half, box.centre);
    // A figure's extremes are measured from its centre.
    s.SetBounds(box.centre, -box.half, box.half, std::sqrt(box.half.Dot(box.half)));
    s.materialNumber = 20; // cloth
    s.materialKind = 1;
    const auto extent = [&box](const CVector& axis) {
        return std::fabs(axis.x) * box.half.x + std::fabs(axis.y) * box.half.y +
               std::fabs(axis.z) * box.half.z;
    };
    for (size_t face = 0; face < s.positions.size(); ++face) {
        const SFigSource::SCornerRows& rows = s.positions[face][0];
        const CVector normal{s.normals[face][0], s.normals[face][4], s.normals[face][8]};
        const bool flat = std::fabs(normal.z) > 0.5f;
        const SBoxSkin& skin = box.skin;
        const SSkinArea& area = normal.z > 0.5f    ? skin.top
                                : normal.z < -0.5f ? skin.bottom
                                : normal.y < -0.5f ? skin.front
                                : normal.y > 0.5f  ? skin.back
                                                   : skin.side;
        const CVector right = flat ? CVector{1, 0, 0} : Cross(-normal, {0, 0, 1});
        const CVector up = flat ? CVector{0, 1, 0} : CVector{0, 0, 1};
        for (size_t k = 0; k < 4; ++k) {
            const CVector p = CVector{rows.x[k], rows.y[k], rows.z[k]} - box.centre;
            const float across = (p.Dot(right) / extent(right) + 1) / 2,
                        rise = (p.Dot(up) / extent(up) + 1) / 2;
            const float column =
                static_cast<float>(area.left) + across * static_cast<float>(area.right - area.left);
            const float row =
                static_cast<float>(area.bottom) - rise * static_cast<float>(area.bottom - area.top);
            s.textures[4 * face + k] = {column / 256, 1 - row / 256};
        }
    }
    return s;
}

// The loose model "guard": a torso, a head on a neck joint that turns on its own, arms
// hanging at the torso's sides and legs under it, all hanging from the torso, whose joint
// stands at the feet. He looks along -y, so his right arm and leg are at -x.
void AddGuardFigures(CResWriter& figures) {
    const CVector feet{0, 0, 0}, neck{0, 0, 1.45f};
    const SBoxSkin torsoSkin{kGuardSkinChest, kGuardSkinTorsoSide, kGuardSkinTorsoBack, kGuardSkinShoulders,
                             kGuardSkinBelt};
    const SBoxSkin headSkin{kGuardSkinFace, kGuardSkinHeadSide, kGuardSkinHeadBack, kGuardSkinCrown,
                            kGuardSkinFace};
    // Arms and legs in the three segments of every person's part list, each taking its band
    // of the arm's or the leg's area; the hips and the hair complete the list.
    const auto band = [](const SSkinArea& area, uint32_t top, uint32_t bottom) {
        const SSkinArea part{area.left, top, area.right, bottom};
        return SBoxSkin{part, part, part, part, part};
    };
    const SBoxSkin upperArm = band(kGuardSkinArm, 160, 204), forearm = band(kGuardSkinArm, 204, 240),
                   hand = band(kGuardSkinHand, kGuardSkinHand.top, kGuardSkinHand.bottom),
                   thigh = band(kGuardSkinLeg, 160, 200), shin = band(kGuardSkinLeg, 200, 240),
                   foot = band(kGuardSkinSole, kGuardSkinSole.top, kGuardSkinSole.bottom),
                   hips = band(kGuardSkinBelt, kGuardSkinBelt.top, kGuardSkinBelt.bottom),
                   hair = band(kGuardSkinCrown, kGuardSkinCrown.top, kGuardSkinCrown.bottom);
    const CVector upperHalf{0.065f, 0.065f, 0.155f}, foreHalf{0.06f, 0.06f, 0.12f},
        handHalf{0.055f, 0.055f, 0.055f};
    const CVector thighHalf{0.085f, 0.09f, 0.2f}, shinHalf{0.08f, 0.085f, 0.185f},
        footHalf{0.08f, 0.11f, 0.04f};
    const SGuardBox kBoxes[] = {
        {kSampleBodyPart, "", feet, {0.2f, 0.12f, 0.3f}, {0, 0, 1.15f}, torsoSkin},
        {kSampleHeadPart, kSampleBodyPart, neck, {0.13f, 0.14f, 0.16f}, {0, 0, 0.16f}, headSkin},
        {"hp", kSampleBodyPart, feet, {0.19f, 0.11f, 0.05f}, {0, 0, 0.85f}, hips},
        {"hr.00", kSampleHeadPart, feet, {0.135f, 0.145f, 0.02f}, {0, 0, 0.33f}, hair},
        {"rh1", kSampleBodyPart, feet, upperHalf, {-0.27f, 0, 1.275f}, upperArm},
        {"rh2", kSampleBodyPart, feet, foreHalf, {-0.27f, 0, 1.0f}, forearm},
        {"rh3", kSampleBodyPart, feet, handHalf, {-0.27f, 0, 0.825f}, hand},
        {"lh1", kSampleBodyPart, feet, upperHalf, {0.27f, 0, 1.275f}, upperArm},
        {"lh2", kSampleBodyPart, feet, foreHalf, {0.27f, 0, 1.0f}, forearm},
        {"lh3", kSampleBodyPart, feet, handHalf, {0.27f, 0, 0.825f}, hand},
        {"rl1", kSampleBodyPart, feet, thighHalf, {-0.1f, 0, 0.65f}, thigh},
        {"rl2", kSampleBodyPart, feet, shinHalf, {-0.1f, 0, 0.265f}, shin},
        {"rl3", kSampleBodyPart, feet, footHalf, {-0.1f, -0.02f, 0.04f}, foot},
        {"ll1", kSampleBodyPart, feet, thighHalf, {0.1f, 0, 0.65f}, thigh},
        {"ll2", kSampleBodyPart, feet, shinHalf, {0.1f, 0, 0.265f}, shin},
        {"ll3", kSampleBodyPart, feet, footHalf, {0.1f, -0.02f, 0.04f}, foot},
    };
    const std::string guard = "guard";
    std::vector<std::pair<std::string, std::string>> links;
    for (const SGuardBox& box : kBoxes) {
        links.emplace_back(box.node, box.parent);
        const SFigSource figure = GuardBox(box);
        figures.Add(guard + box.node + ".fig", WriteFig(figure));
        figures.Add(guard + box.node + ".bon", WriteBoneRecord(std::vector<CVector>(6, box.joint)));
    }
    figures.Add("guard.lnk", WriteLinkTable(links));
    // He stands turning a little, his head turning further (and moving by vertex offsets as a
    // whole); in death he falls on his back, the rest following the torso.
    const std::string body = kSampleBodyPart, head = kSampleHeadPart;
    figures.Add(guard + body + "idle.ast", WriteTrack(Sway(0.1f, 0, 0.01f)));
    constexpr uint32_t kHeadVertices = 24; // a box's six sides of four
    figures.Add(guard + head + "idle.ast", WriteTrack(Sway(0.25f, kHeadVertices, 0)));
    figures.Add(guard + body + "death.ast", WriteTrack(Fall(CAdbWriter::kHumanDeathLength, 0.14f)));
}

// A lever's handle: a bar of the half thickness given from a pivot at the height given,
// leaning west (-x) with the second morph value at 0 and as far east with it at 1, so that
// the two states of a two-state lever show apart. Its faces keep the upright bar's normals.
SFigSource LeverHandle(float pivot, float length, float halfThickness, float lean) {
    const SFigSource upright =
        MakeBlockFigSource({halfThickness, halfThickness, length / 2}, {0, 0, length / 2});
    SFigSource handle = upright;
    handle.layout = SFigSource::Layout::kFig8;
    const size_t corners = handle.Corners();
    handle.centres.clear(), handle.minima.clear(), handle.maxima.clear(), handle.radii.clear();
    for (size_t k = 0; k < corners; ++k) {
        const float angle = (k & 2) != 0 ? lean : -lean;
        const float c = std::cos(angle), s = std::sin(angle);
        const auto turn = [&](float x, float z) { return std::pair{x * c + z * s, pivot - x * s + z * c}; };
        CVector low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
        for (size_t block = 0; block < upright.positions.size(); ++block) {
            const SFigSource::SCornerRows& from = upright.positions[block][0];
            if (k == 0) handle.positions[block].assign(corners, from);
            SFigSource::SCornerRows& to = handle.positions[block][k];
            for (size_t lane = 0; lane < 4; ++lane) {
                std::tie(to.x[lane], to.z[lane]) = turn(from.x[lane], from.z[lane]);
                low = {std::min(low.x, to.x[lane]), std::min(low.y, to.y[lane]), std::min(low.z, to.z[lane])};
                high = {std::max(high.x, to.x[lane]), std::max(high.y, to.y[lane]),
                        std::max(high.z, to.z[lane])};
            }
        }
        // The box's corners are given from its centre, as the figure format keeps them.
        const CVector centre = (low + high) * 0.5f, half = (high - low) * 0.5f;
        handle.centres.push_back(centre);
        handle.minima.push_back(low - centre);
        handle.maxima.push_back(high - centre);
        handle.radii.push_back(std::sqrt(half.Dot(half)));
    }
    return handle;
}

} // namespace

void WriteSampleFigures(const std::filesystem::path& folder) {
    CResWriter figures;
    figures.Add("nask0sky.fig", WriteFig(SkyDome()));
    figures.Add("in25arrow.fig", WriteFig(InterfaceArrow()));
    // The panels' picture figures: the hero's portrait (56 × 70 pixels at depth 7 and
    // scale 0.3, turned over about x) and the skill buttons (40 × 40 at depth 40, scale 1,
    // turned half round).
    constexpr float kPi = kTwoPi / 2;
    const auto pixels = [](float scale, float depth) {
        return scale / (depth * CI3DFigure::kScreenTangent * 0.0025f);
    };
    // The same plate for the network characters, whose model is "unhuma" (the players panel's faces).
    for (const char* face : {"infaherome1face.fig", "infaunhumame1face.fig"})
        figures.Add(
            face, InterfacePlate(56, 70, pixels(0.3f, 7), 128, 128, CQuaternion::AxisAngle({1, 0, 0}, kPi)));
    figures.Add("initqi1item.fig",
                InterfacePlate(40, 40, pixels(1, 40), 64, 64, CQuaternion::AxisAngle({0, 0, 1}, kPi)));
    // The hero's spell: a plate 30 pixels wide on the spell panel (depth 40, scale 1), which the
    // slot screens, at 37.5 pixels a unit, show 54 pixels wide inside their 70-pixel cells.
    figures.Add("spell0000.fig",
                InterfacePlate(30, 30, pixels(1, 40), 64, 64, CQuaternion::AxisAngle({0, 0, 1}, kPi)));
    figures.Add("unhumasw_03.st.1.fig", InterfaceSword());
    // A person's parts carry the engine's body-part names: "bd" the body, "hd" the head
    // (hit numbers, blood and particles look them up by these prefixes).
    SampleMan("hero", true).AddTo(figures);
    SampleMan("unhuma", false).AddTo(figures);
    AddGuardFigures(figures);
    figures.Add("crate.lnk", WriteLinkTable({{"Box", ""}}));
    SFigSource crate = MakeBoxFigSource(1.0f);
    crate.materialNumber = 18; // wood
    crate.materialKind = 7;    // the primary texture, named by each placed object
    figures.Add("crateBox.fig", WriteFig(crate));
    // A gate: its wall stands with the second morph value at 1 and lies flat at 0.
    SFigSource wall = MakeFigSource(SFigSource::Layout::kFig8, 1, 0);
    for (size_t k = 0; k < wall.Corners(); ++k) {
        const bool closed = (k & 2) != 0;
        wall.centres[k] = {0, 0, closed ? 1.5f : 0.0f};
        wall.minima[k] = {-0.2f, -4, 0};
        wall.maxima[k] = {0.2f, 4, closed ? 3.0f : 0.0f};
        wall.radii[k] = 4;
    }
    figures.Add("gate.lnk", WriteLinkTable({{"Wall", ""}}));
    figures.Add("gateWall.fig", WriteFig(wall));
    // A lever: a post 1.2 high with a handle 1.1 long on a pivot at its top, painted with
    // the texture its map record names; both thick enough that a click from ten steps away,
    // where the party comes back to the shore, finds them. The post's box is given from its
    // centre, as the figure format keeps it.
    const CVector postHalf{0.3f, 0.3f, kSampleLeverPivot / 2};
    SFigSource post = MakeBlockFigSource(postHalf, {0, 0, postHalf.z});
    post.SetBounds({0, 0, postHalf.z}, -postHalf, postHalf, postHalf.Length());
    SFigSource handle = LeverHandle(kSampleLeverPivot, 1.1f, 0.12f, 0.7f);
    for (SFigSource* part : {&post, &handle}) {
        part->materialNumber = 18; // wood
        part->materialKind = 7;    // the primary texture, named by each placed object
    }
    figures.Add("lever.lnk", WriteLinkTable({{"Post", ""}, {"Handle", "Post"}}));
    figures.Add("leverPost.fig", WriteFig(post));
    figures.Add("leverHandle.fig", WriteFig(handle));
    // A satchel lying on the ground: the body of a unit that holds an item to pick up.
    SFigSource satchel = MakeBlockFigSource({0.35f, 0.25f, 0.15f}, {0, 0, 0.15f});
    satchel.materialNumber = 18;
    satchel.materialKind = 7;
    figures.Add("satchel.lnk", WriteLinkTable({{"Bag", ""}}));
    figures.Add("satchelBag.fig", WriteFig(satchel));
    // The model whose unit keeps its controller's own behaviour on a map.
    figures.Add("unmoco2.lnk", WriteLinkTable({{"Body", ""}}));
    figures.Add("unmoco2Body.fig", WriteFig(MakeBoxFigSource(0.4f)));
    // The wisp's model, which the client gives a glow to carry.
    figures.Add("unmowi.lnk", WriteLinkTable({{"Body", ""}}));
    figures.Add("unmowiBody.fig", WriteFig(MakeBoxFigSource(0.2f)));
    // The menus' model: the escape menu's signs and labels on a base.
    AddSampleEscMenuModel(figures);
    // The model of traps set on the ground.
    figures.Add("st.tr.130.lnk", WriteLinkTable({{"Trap", ""}}));
    figures.Add("st.tr.130Trap.fig", WriteFig(MakeBoxFigSource(0.3f)));
    // The global map of "rovire": a plate, a raised tile per zone standing at the zone's
    // place (the map draws every zone at its centre), the marker over the current zone,
    // the ring under it and the quest marker.
    // Their pictures lie flat over the whole map (x -4..4, y -3..3), so that each tile
    // shows the map's piece under it: the picture's top row (v 1, stored last) to the north.
    const auto block = [](CVector half, CVector centre) {
        SFigSource figure = MakeBlockFigSource(half, centre);
        for (size_t face = 0; face < figure.positions.size(); ++face)
            for (size_t k = 0; k < 4; ++k)
                figure.textures[4 * face + k] = {
                    SampleMapColumn(figure.positions[face][0].x[k]) / kSampleMapPictureSide,
                    1 - SampleMapRow(figure.positions[face][0].y[k]) / kSampleMapPictureSide};
        return WriteFig(figure);
    };
    figures.Add("gmap_rovire.fig", block({kSampleMapHalfWidth, kSampleMapHalfDepth, 0.05f}, {0, 0, -0.05f}));
    for (const SSampleMapPlace& place : kSampleMapPlaces)
        if (*place.figure)
            figures.Add(std::string(place.figure) + ".fig",
                        block({place.halfWidth, place.halfDepth, kSampleMapTileHeight / 2},
                              {place.x, place.y, kSampleMapTileHeight / 2}));
    figures.Add("gmap_marker.fig", block({0.12f, 0.12f, 0.25f}, {0, 0, 0.25f}));
    figures.Add("gmap_ring.fig", block({0.35f, 0.35f, 0.02f}, {0, 0, 0.02f}));
    figures.Add("gmap_quest.fig", block({0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}));
    figures.WriteTo(folder / "figures.res");
}

void WriteSampleMenus(const std::filesystem::path& folder) {
    CRegWriter menus;
    auto& main = menus.Section("MainMenu");
    int32_t top = 180;
    for (const char* key : {"NewGame", "LoadGame", "ExitGame", "Options", "Credits", "Multiplayer"}) {
        main.IntArray(key, {300, top, 500, top + 40});
        top += 50;
    }
    auto& esc = menus.Section("EscMenu");
    top = 200;
    for (const char* key : {"SaveGame", "LoadGame", "ResumeGame", "ExitMM", "Options"}) {
        esc.IntArray(key, {320, top, 480, top + 40});
        top += 50;
    }
    CResWriter archive;
    archive.Add("menus.reg", menus.Bytes());
    AddSampleMenuSceneModel(archive);
    archive.WriteTo(folder / "menus.res");
}
