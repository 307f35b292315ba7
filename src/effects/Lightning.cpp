/*
 * Builds and draws lightning bolts, each a main line with further lines that either branch off it
 * or run beside it as strands. A line is a row of points pushed sideways by random mixes of rows
 * from one shared profile table, which the manager loads once. Init sets up the lines, Animate
 * turns profile time into points, ComputeBounds boxes them, and Draw sends them out as trails with
 * glows. The sign of the thickness chooses the kind of bolt and is tested throughout. The code at
 * the end can generate a table in the layout that the loader reads.
 */
#include "effects/Lightning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/IsaacRandom.h"
#include "core/ResourceArchive.h"
#include "platform/Files.h"
#include "render/Camera.h"
#include "render/TransformLibrary.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kLightningTextureKind = 6;
constexpr size_t kRecordBytes = CLightningManager::kProfileSamples * sizeof(float);
// The rows before this one shape the bolt; the rows from here on supply its jitter.
constexpr int32_t kShapeProfiles = 16;
// Where each branch leaves the main line, as a fraction from the end point.
constexpr std::array<float, CLightning::kLines> kBranchPositions{0.2f, 0.3f, 0.5f, 0.8f, 0.9f, 0.9f};
// The branch ends' wobble frequencies.
constexpr std::array<float, CLightning::kLines> kSwayA{2.0f, 2.5f, 0.3f, 1.2f, 3.0f, 2.1f};
constexpr std::array<float, CLightning::kLines> kSwayB{3.0f, 1.8f, 0.8f, 1.3f, 5.1f, 1.76f};
constexpr int kGlowSprites = 8;
constexpr int kGlowFrames = 15;
constexpr uint32_t kGlowColour = 0xA0FFFFFFu;

// a..b from the next value: a + u (b - a) 2^-32.
float Uniform(float a, float b) {
    return a + static_cast<float>(CIsaacRandom::Global().Next()) * (b - a) * 2.3283064e-10f;
}
// -1..1 from the next value.
float SignedDraw() {
    // The divisor is half the 32-bit range, so the draw becomes 0..2 before 1 is taken off.
    return static_cast<float>(CIsaacRandom::Global().Next()) / 2147483647.0f - 1.0f;
}

// The blended displacements of the line being built (one line at a time).
std::array<float, CLightningManager::kProfileSamples> g_blendP;
std::array<float, CLightningManager::kProfileSamples> g_blendQ;

// Index 0 is the newest pair and index 2 the oldest, which is dropped here.
void ShiftPairs(std::array<LightningProfilePair, 3>& pairs, float k) {
    pairs[2] = pairs[1];
    pairs[1] = pairs[0];
    pairs[0].Randomize(k);
}

// Each output sample is a sum of eight weighted rows: two for each of the three generations and
// two of jitter. The jitter is drawn anew on every call, so the bolt flickers even when the time
// has not moved. The count n must not exceed kProfileSamples, the length of the rows and of the
// output.
void Blend(const std::array<LightningProfilePair, 3>& pairs, const std::array<float, 3>& generation, float k,
           size_t n, std::array<float, CLightningManager::kProfileSamples>& out) {
    struct STerm {
        const float* row;
        float weight;
    };
    auto& profiles = CLightningManager::Profiles();
    // The mask keeps the index within 0..31. Shape rows use 0..15, and jitter rows use the same
    // draw moved up by 16.
    const auto row = [&](int32_t index) { return profiles[static_cast<size_t>(index & 31)].data(); };
    LightningProfilePair jitter;
    jitter.Randomize(k);
    std::array<STerm, 8> terms{};
    for (size_t g = 0; g < 3; ++g) {
        terms[2 * g] = {row(pairs[g].index0), pairs[g].weight0 * generation[g]};
        terms[2 * g + 1] = {row(pairs[g].index1), pairs[g].weight1 * generation[g]};
    }
    terms[6] = {row(jitter.index0 + kShapeProfiles), jitter.weight0};
    terms[7] = {row(jitter.index1 + kShapeProfiles), jitter.weight1};
    for (size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (const STerm& term : terms) sum += term.weight * term.row[i];
        out[i] = sum;
    }
}

// A strand's offset from the main line: each coordinate within ±5% of its length.
CVector StrandOffset(float length) {
    const float x = Uniform(-0.05f * length, 0.05f * length);
    const float y = Uniform(-0.05f * length, 0.05f * length);
    const float z = Uniform(-0.05f * length, 0.05f * length);
    return {x, y, z};
}

CVector PointAt(const STLPosition& p) {
    return {p.x, p.y, p.z};
}

} // namespace

// Picks two rows and scales their weights so that the pair always has length k, whatever was
// drawn. Weights of 0.3 and 0.4 have length 0.5, so with k = 2 they become 1.2 and 1.6. If both
// draws are zero, the weights stay zero.
void LightningProfilePair::Randomize(float k) {
    index0 = static_cast<int32_t>(CIsaacRandom::Global().Next() & 15);
    weight0 = SignedDraw();
    index1 = static_cast<int32_t>(CIsaacRandom::Global().Next() & 15);
    weight1 = SignedDraw();
    const float length = std::sqrt(weight0 * weight0 + weight1 * weight1);
    const float scale = length > 0 ? k / length : 0;
    weight0 *= scale;
    weight1 *= scale;
}

// Sets only the geometry and leaves phase, pairs and width alone, so a bolt that is moved keeps
// its current shape.
void CLightningLine::SetLine(const CVector& from, const CVector& to) {
    start = from;
    const CVector d = to - from;
    float L = d.Length();
    int32_t n = 0;
    if (L < 10) {
        n = 48;
    } else if (L > 15) {
        n = 72;
        L = 15;
    } else {
        // The count is rounded down to a multiple of four: length 13 gives 65 and then 64 points.
        // It meets the fixed counts at both ends, 48 at length 10 and 72 at length 15.
        n = std::clamp(static_cast<int32_t>(std::lrint(5 * L)) & ~3, 4, kMaxPoints);
    }
    CVector u;
    // The first side is perpendicular to the line, and the second to both. The helper vector is
    // slightly off the vertical so that an upright bolt still gets usable sides.
    CrossProduct(u, d, CVector{0.013f, -0.0666f, 1.0f});
    CVector v;
    CrossProduct(v, u, d);
    const float lu = u.Length(), lv = v.Length();
    // Both sides are as long as the line, but at most 15, so profile values act as fractions of
    // that length. A line without length gets zero sides, and no division by zero takes place.
    sideU = lu > 0 ? u * (L / lu) : CVector{};
    sideV = lv > 0 ? v * (L / lv) : CVector{};
    step = d * (1.0f / static_cast<float>(n));
    points.resize(static_cast<size_t>(n));
}

void CLightningLine::RandomizePairs(float k) {
    for (auto& pair : pairsU) pair.Randomize(k);
    for (auto& pair : pairsV) pair.Randomize(k);
}

// Ages the pairs up to time t and mixes them into the two shared buffers, which the next line to
// be built overwrites.
void CLightningLine::BlendProfiles(float t, float k) {
    // The limit keeps the loop short after a long pause. With a lag of 2.5 the pairs shift twice,
    // the phase moves on by 2, and 0.5 is left for the blend.
    float l = std::min(t - phase, 100.0f);
    while (l > 1) {
        ShiftPairs(pairsU, k);
        ShiftPairs(pairsV, k);
        phase += 1;
        l -= 1;
    }
    const float f = l;
    // These weights add up to 1 for every f. At f = 1 they are 0.5, 0.5, 0 and at f = 0 they are
    // 0, 0.5, 0.5, so when the pairs shift by one place each keeps its weight and the bolt does
    // not jump.
    const std::array<float, 3> generation{f * f / 2, 0.5f + f - f * f, 0.5f - f + f * f / 2};
    const size_t n = points.size();
    Blend(pairsU, generation, k, n, g_blendP);
    Blend(pairsV, generation, k, n, g_blendQ);
}

void CLightningLine::BuildPoints(float t, float k) {
    BlendProfiles(t, k);
    const size_t n = points.size();
    if (n == 0) return;
    const float count = static_cast<float>(n);
    // The slope from the first to the last sample is taken out below, so the bolt stays tied to
    // its ends. The first point is not displaced at all, and the last keeps only 1/n of the
    // difference: 0.01 for a difference of 0.48 over 48 points.
    const float sP = (g_blendP[n - 1] - g_blendP[0]) / count;
    const float sQ = (g_blendQ[n - 1] - g_blendQ[0]) / count;
    for (size_t i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        const CVector p = start + step * fi + sideU * (g_blendP[i] - g_blendP[0] - fi * sP) +
                          sideV * (g_blendQ[i] - g_blendQ[0] - fi * sQ);
        points[i].x = p.x;
        points[i].y = p.y;
        points[i].z = p.z;
    }
}

int CLightning::Create() {
    m_thickness = kDefaultThickness;
    m_sway = kDefaultSway;
    ReleaseTextures();
    if (auto* manager = dynamic_cast<CLightningManager*>(GetManager())) manager->AddPending(this);
    return 1;
}

void CLightning::Destroy() {
    m_thickness = kDefaultThickness;
    m_sway = kDefaultSway;
    ReleaseTextures();
}

void CLightning::ReleaseTextures() {
    m_boltTexture.Release();
    m_glowTexture.Release();
}

CWorldClient* CLightning::GetClientWorld() const {
    auto* manager = dynamic_cast<CLightningManager*>(GetManager());
    return manager ? manager->GetClientWorld() : nullptr;
}

// One unit of profile time is four ticks, so a line draws new pairs every four ticks. Tick 10 with
// a fraction of 0.5 gives 2.625. Without a client world the time stays at 0.
float CLightning::ProfileTime() const {
    const CWorldClient* world = GetClientWorld();
    if (!world) return 0;
    return (static_cast<float>(world->GetTickCounter()) + world->GetTickFraction()) / 4;
}

float CLightning::AmplitudeFactor() const {
    if (m_thickness > 0) return 1.5f;
    if (m_thickness < 0) return 1.0f;
    return 2.0f;
}

// A positive thickness gives a branched bolt that is rebuilt at each draw. A negative one gives a
// branched bolt that is built only here and in Move, with a main line half as wide again. Zero
// gives a wide main line with strands beside it.
void CLightning::Init(const CVector& start, const CVector& end, float thickness, bool demon) {
    const float t = ProfileTime();
    m_thickness = thickness;
    m_sway = thickness > 0 ? 0.05f : 0.3f;
    if (std::fabs(std::fabs(end.z - start.z) - 30) < 0.01f) m_sway = 0.05f;
    const float k = AmplitudeFactor();
    const float magnitude = std::fabs(thickness);

    m_main.SetLine(start, end);
    // Starting the phase at the present time means the first blend has no lag to make up and uses
    // the pairs drawn on the next line.
    m_main.phase = t;
    m_main.RandomizePairs(k);
    m_main.width = thickness < 0 ? magnitude * 1.5f : magnitude;
    if (magnitude != 0) {
        m_branchPos = kBranchPositions;
        for (size_t i = 0; i < kLines; ++i) {
            const float pos = m_branchPos[i];
            CLightningLine& branch = m_lines[i];
            // A position of 0.2 puts the start of the branch four fifths of the way along the main
            // line.
            branch.SetLine(start * pos + end * (1 - pos), end);
            branch.phase = t;
            branch.RandomizePairs(k);
            // The branch comes out at 0.35 to 0.75 of the bolt's thickness.
            branch.width = magnitude * Uniform(0.7f, 1.5f) * 0.5f;
        }
    } else {
        m_main.width = 4.0f;
        const float L = (end - start).Length();
        for (CLightningLine& strand : m_lines) {
            const CVector o = StrandOffset(L);
            strand.SetLine(start + o, end + o);
            strand.phase = t;
            strand.RandomizePairs(k);
            strand.width = 2.45f + 3.5f * Uniform(0, 0.8f);
        }
    }
    // The points must exist before the bounds can be measured from them.
    Animate();
    ComputeBounds();
    m_bounds.boxMinimum = m_bounds.boxMinimum - CVector{1, 1, 1};
    m_bounds.boxMaximum = m_bounds.boxMaximum + CVector{1, 1, 1};
    // The radius is taken again because the box has just grown by 1 on every side.
    m_bounds.radius = m_bounds.boxMaximum.Length();
    m_glowTexture.Assign(kLightningTextureKind, demon ? "DemonLight" : "SmtgLight");
    m_boltTexture.Assign(kLightningTextureKind, demon ? "DemonLightning" : "Lightning");
}

// Widths, phases and pairs are kept from Init, which must have run first. Strand offsets are drawn
// again.
void CLightning::Move(const CVector& start, const CVector& end) {
    m_main.SetLine(start, end);
    if (m_thickness != 0) {
        for (size_t i = 0; i < kLines; ++i) {
            const float pos = m_branchPos[i];
            m_lines[i].SetLine(start * pos + end * (1 - pos), end);
        }
    } else {
        const float L = (end - start).Length();
        for (CLightningLine& strand : m_lines) {
            const CVector o = StrandOffset(L);
            strand.SetLine(start + o, end + o);
        }
    }
    // Draw does not animate a bolt of negative thickness, so its points have to be rebuilt here.
    if (m_thickness < 0) Animate();
    ComputeBounds();
}

void CLightning::Animate() {
    const float t = ProfileTime();
    const float k = AmplitudeFactor();
    // The main line comes first, because the branches start from its finished points.
    m_main.BuildPoints(t, k);
    if (m_thickness != 0) {
        const CVector E = m_main.GetEnd();
        const auto n = static_cast<int32_t>(m_main.points.size());
        for (size_t i = 0; i < kLines; ++i) {
            // The sway is a fraction of the main line's side vectors, larger for branches that
            // leave further from the end. With a sway of 0.3 and a position of 0.9 the branch end
            // swings by up to 0.27 of a side.
            const float s = m_sway * m_branchPos[i];
            const float a = s * std::sin(t * kSwayA[i] * 0.25f);
            const float b = s * std::sin(t * kSwayB[i] * 0.25f);
            const CVector branchEnd = E + m_main.sideU * a + m_main.sideV * b;
            // Finds the main line's point nearest to the branching place: position 0.2 on 48
            // points gives 38.4, so point 38. The limits keep the index inside the line.
            const int32_t at = std::min(
                static_cast<int32_t>(std::lrint((1 - m_branchPos[i]) * static_cast<float>(n))), n - 1);
            CLightningLine& branch = m_lines[i];
            branch.start =
                n > 0 ? PointAt(m_main.points[static_cast<size_t>(std::max(at, 0))]) : m_main.start;
            const size_t count = std::max<size_t>(branch.points.size(), 1);
            // Both ends of the branch have moved, so its step is worked out again; the point count
            // and the side vectors stay as SetLine left them.
            branch.step = (branchEnd - branch.start) * (1.0f / static_cast<float>(count));
        }
    }
    for (CLightningLine& line : m_lines) line.BuildPoints(t, k);
}

// The box is stored relative to its centre: x from 2 to 6 becomes centre 4 with -2..2. The radius
// reaches the corner, so the sphere encloses the box.
void CLightning::ComputeBounds() {
    constexpr float kFar = 1e30f;
    CVector minimum{kFar, kFar, kFar}, maximum{-kFar, -kFar, -kFar};
    const auto widen = [&](const CLightningLine& line) {
        for (const STLPosition& p : line.points) {
            minimum = {std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z)};
            maximum = {std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z)};
        }
    };
    widen(m_main);
    for (const CLightningLine& line : m_lines) widen(line);
    const CVector centre = (minimum + maximum) * 0.5f;
    m_bounds.centre = centre;
    m_bounds.boxMinimum = minimum - centre;
    m_bounds.boxMaximum = maximum - centre;
    m_bounds.radius = m_bounds.boxMaximum.Length();
    m_bounds.flags = CBoundingRecord::kSphere | CBoundingRecord::kBox;
}

int CLightning::Draw(CVisualizator* renderer) {
    if (!m_boltTexture.Get()) m_boltTexture.Assign(kLightningTextureKind, "Lightning");
    CTexture* texture = m_boltTexture.Get();
    if (!texture || !m_boltTexture.FinalLoad() || !renderer->SetTexture(0, texture)) return 0;
    int mode = 0;
    if (CTransformLibrary* library = renderer->GetTransformLibrary()) mode = library->ClassifyBox(m_bounds);
    // This leaves before Animate, so a bolt that is not drawn does not age; BlendProfiles makes up
    // the lag when it is drawn again.
    if (mode == 2) return 1;
    if (m_thickness >= 0) Animate();
    const auto drawLine = [&](const CLightningLine& line) {
        float length = 0, offset = 0;
        if (m_thickness >= 0) {
            length = 0.6f * line.step.Length() * static_cast<float>(line.points.size());
            // A random quarter is drawn for each line at each draw, so the texture jumps along the
            // bolt.
            offset = static_cast<float>(CIsaacRandom::Global().Next() & 3) * 0.25f;
        }
        renderer->DrawTrail(line.points, line.width, mode, length, offset, 0.25f);
    };
    drawLine(m_main);
    for (const CLightningLine& line : m_lines) drawLine(line);
    const CVector E = m_main.GetEnd();
    float glow = 0.11f * (m_main.start - E).Length();
    // A bolt of length 20 would give 2.2 and is held to 1.2; one of length 3 would give 0.33 and
    // is raised to 0.5.
    if (m_thickness > 0) glow = std::clamp(glow, 0.5f, 1.2f);
    if (m_thickness >= 0) DrawGlow(renderer, E, glow);
    if (m_thickness == 0) DrawGlow(renderer, m_main.start, glow);
    return 1;
}

void CLightning::DrawGlow(CVisualizator* renderer, const CVector& point, float size) {
    if (!m_glowTexture.Get()) m_glowTexture.Assign(kLightningTextureKind, "SmtgLight");
    CTexture* texture = m_glowTexture.Get();
    if (!texture || !m_glowTexture.FinalLoad() || !renderer->SetTexture(0, texture)) return;
    static const std::array<SSpriteTextureRect, kGlowFrames> kFrames = [] {
        std::array<SSpriteTextureRect, kGlowFrames> frames{};
        // The frames are cells of a four by four grid, counted from left to right starting at v =
        // 0.75. Frame 5 begins at u = 0.25, v = 0.5.
        for (int j = 0; j < kGlowFrames; ++j) {
            const float u = static_cast<float>(j % 4) * 0.25f;
            const float v = 0.75f - static_cast<float>(j / 4) * 0.25f;
            frames[static_cast<size_t>(j)] = {u, v, u + 0.25f, v + 0.25f};
        }
        return frames;
    }();
    static std::array<SSpriteCentre, kGlowSprites> centres;
    static std::array<SSpriteLook, kGlowSprites> looks;
    const CWorldClient* world = GetClientWorld();
    CVector dir;
    if (world && world->GetCamera()) dir = world->GetCamera()->m_worldPosition - point;
    if (dir.Length() != 0) dir = dir.Normalized();
    const int32_t ticks = world ? world->GetTickCounter() : 0;
    // The position is mixed in so that bolts in different places do not flicker in step. The
    // second remainder keeps the result at 0 or above: tick 3 at x = -1 gives -12 and then 3.
    const int32_t f0 =
        ((ticks + static_cast<int32_t>(std::lrint(15 * point.x))) % kGlowFrames + kGlowFrames) % kGlowFrames;
    for (int i = 0; i < kGlowSprites; ++i) {
        const float s = static_cast<float>(i) / kGlowSprites;
        const CVector centre = point + dir * (s * size);
        // The sprites are like slices of a ball, stepping from the point towards the camera and
        // shrinking as they go. Halfway out the size is 0.866 of the full one.
        centres[static_cast<size_t>(i)] = {centre.x, centre.y, centre.z, size * std::sqrt(1 - s * s)};
        looks[static_cast<size_t>(i)] = {kGlowColour,
                                         &kFrames[static_cast<size_t>((f0 + 2 * i) % kGlowFrames)]};
    }
    // Blended as the frame's blending stands, not added onto what lies behind.
    renderer->DrawSprites(false, centres, looks);
}

CLightningManager::~CLightningManager() {
    m_pending.clear();
}

int CLightningManager::Create() {
    static bool loaded = false;
    if (!loaded) {
        // Set before loading, so a failed load is not tried again by a later manager.
        loaded = true;
        (void)LoadProfiles(); // an archive that cannot be opened is told; the bolts stay flat
    }
    return CBaseManager::Create();
}

void CLightningManager::Destroy() {
    m_pending.clear();
    CBaseManager::Destroy();
}

CBaseObject* CLightningManager::CreateInstant(int32_t /*creationKey*/) {
    return new CLightning;
}

CWorldClient* CLightningManager::GetClientWorld() const {
    CWorldOwner* owner = GetOwner();
    return owner ? dynamic_cast<CWorldClient*>(owner->GetWorld()) : nullptr;
}

int32_t CLightningManager::DrawAll(CVisualizator* renderer) {
    CInstantIterator iterator;
    // The cast relies on CreateInstant, which makes nothing but CLightning objects.
    for (CBaseObject* object = iterator.First(this); object; object = iterator.Next())
        static_cast<CLightning*>(object)->Draw(renderer);
    m_pending.clear();
    return 1;
}

std::array<CLightningManager::Profile, CLightningManager::kProfiles>& CLightningManager::Profiles() {
    // The table starts at zero, so a row that was never loaded adds no displacement.
    static std::array<Profile, kProfiles> table{};
    return table;
}

void CLightningManager::ReadProfiles(std::span<const uint8_t> entry) {
    auto& table = Profiles();
    for (size_t p = 0; p < kProfiles; ++p) {
        const size_t offset = p * kRecordBytes;
        // Only whole records are taken; a partial one at the end is left out and its row stays as
        // it was.
        if (offset + kRecordBytes > entry.size()) break;
        for (size_t i = 0; i < kProfileSamples; ++i) {
            const uint8_t* b = entry.data() + offset + i * 4;
            // The value is put together from its lowest byte upwards, so the result does not
            // depend on the machine's byte order. Bytes 00 00 80 3F give 1.0.
            const uint32_t bits = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                  static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            table[p][i] = value;
        }
    }
}

// An archive that does not open is a warning and returns 0, an entry that is absent is a fatal
// error, and a short entry is read as far as it goes.
int CLightningManager::LoadProfiles() {
    const std::string path = GetSettings().resourcesPath + "gfx.res";
    CMappedFileResource archive;
    if (!platform::FileExists(path) || archive.OpenResource(path.c_str(), false) != 1) {
        WarningPrint("\"%s\" cannot be opened; the lightning bolt profiles stay flat\n", path.c_str());
        return 0;
    }
    uint32_t size = 0;
    const uint8_t* entry = archive.GetResource("lightning.dat", &size);
    if (!entry) ReportFatalError("Unable to open file gfx.res\\lightning.dat");
    if (size < kProfiles * kRecordBytes)
        WarningPrint(
            "\"%s\": lightning.dat holds %u bytes, not %zu; the rest of the bolt profiles stay flat\n",
            path.c_str(), size, kProfiles * kRecordBytes);
    // The values are copied into the table, so nothing in it points into the archive once that is
    // closed.
    ReadProfiles({entry, size});
    archive.CloseResource();
    return 1;
}

namespace {

// Adds harmonics from first up to but not including end, each with random sine and cosine parts
// within ±g. The limit g runs from a/c towards b/c: for 1 to 4 with a = b = 0.1, c is 4 and g is
// 0.025 throughout.
void AddProfileHarmonics(CLightningManager::Profile& values, int first, int end, float a, float b) {
    const auto c = static_cast<float>(end - first + 1);
    for (int i = first; i < end; ++i) {
        const float g = a / c + static_cast<float>(i - first) / c * (b / c - a / c);
        const float S = Uniform(-g, g);
        const float C = Uniform(-g, g);
        for (size_t j = 0; j < values.size(); ++j) {
            // The factor is about 2π / 800, so harmonic 10 repeats every 80 samples.
            const float x = static_cast<float>(i) * static_cast<float>(j) * 0.007853975f;
            values[j] += C * std::cos(x) + S * std::sin(x);
        }
    }
}

} // namespace

// Writes the rows in the order and byte layout that ReadProfiles expects, lowest byte first.
std::vector<uint8_t> CLightningManager::GenerateProfileTable() {
    std::vector<uint8_t> bytes;
    bytes.reserve(kProfiles * kRecordBytes);
    Profile profile;
    for (size_t p = 0; p < kProfiles; ++p) {
        GenerateLightningProfile(profile, p < kShapeProfiles ? 0 : 1);
        for (const float value : profile) {
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
        }
    }
    return bytes;
}

void CLightningManager::GenerateLightningProfile(Profile& profile, int smooth) {
    profile.fill(0);
    struct SBand {
        int first, end;
        float a, b;
    };
    if (smooth == 0) {
        // The three lowest harmonics give the broad bends of the bolt.
        AddProfileHarmonics(profile, 1, 4, 0.1f, 0.1f);
        for (const SBand band : {SBand{10, 24, 0.1f, 0.08f}, SBand{25, 99, 0.08f, 0.006f},
                                 SBand{100, 199, 0.006f, 0.003f}, SBand{200, 399, 0.003f, 0.001f}})
            AddProfileHarmonics(profile, band.first, band.end, band.a, band.b);
        return;
    }
    // Jitter rows have no harmonic below 10, so they roughen the line without changing its overall
    // course.
    for (const SBand band : {SBand{10, 24, 0.02f, 0.02f}, SBand{25, 99, 0.02f, 0.02f},
                             SBand{100, 199, 0.02f, 0.007f}, SBand{200, 399, 0.007f, 0.005f}})
        AddProfileHarmonics(profile, band.first, band.end, band.a, band.b);
}
