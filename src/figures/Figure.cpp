/*
 * Turns the bytes of a mesh entry into a drawable figure, and a figure into pipeline points,
 * triangles or a saved record. LoadGeometry peeks at the first bytes to choose between two
 * layouts; ReadFig or ReadOld then blends the morph corners into a local SImage, and Take moves
 * that image into the figure. Drawing code reads the mesh through m_mesh, a set of views that hold
 * no data, so the arrays or entry bytes behind them must stay alive and in place. The simple
 * figure views its topology in the entry where alignment allows, while the buffered one copies it
 * and can therefore be mirrored, saved and reloaded. The loaded flag makes a second LoadGeometry
 * do nothing until Clear or Create resets it.
 */
#include "figures/Figure.h"

#include <cmath>
#include <cstring>

#include "core/Stream.h"
#include "render/TransformLibrary.h"

namespace {

// 32 bytes of magic and counts plus the material number and kind of 4 bytes each, which ReadFig
// reads in turn; the bounds start here.
constexpr size_t kFigHeaderSize = 40;
// The old layout has no magic: its bounds follow directly after the two material words.
constexpr size_t kOldBoundsOffset = 8;

// The size test comes first, so a short or empty entry answers false and is taken for the old
// layout. The fourth byte is left to the callers, which read it as the corner count.
bool IsFigMagic(std::span<const uint8_t> entry) {
    return entry.size() >= 3 && entry[0] == 'F' && entry[1] == 'I' && entry[2] == 'G';
}

// Reads n corner vectors, n minima, n maxima and n radii and blends them.
bool ReadBoundsBlock(CBoundedReader& reader, size_t n, float a, float b, float c, CVector& centre,
                     CVector& boxMinimum, CVector& boxMaximum, float& radius) {
    // First index: centre, minimum, maximum; second: the morph corner. A block is n · 40 bytes, so
    // 40 for one corner, 240 for six and 320 for eight.
    CVector sets[3][8];
    float radii[8] = {};
    // Values in a braced list are evaluated left to right, so the three reads land in x, y, z
    // order.
    for (auto& set : sets)
        for (size_t k = 0; k < n; ++k) set[k] = {reader.F32(), reader.F32(), reader.F32()};
    for (size_t k = 0; k < n; ++k) radii[k] = reader.F32();
    // Tested once after all the reads and before any output is written, so a short block leaves
    // the caller's values alone.
    if (!reader.Ok()) return false;
    // A single corner has nothing to blend, and MorphCorners takes only six or eight.
    if (n == 1) {
        centre = sets[0][0], boxMinimum = sets[1][0], boxMaximum = sets[2][0], radius = radii[0];
        return true;
    }
    centre = MorphCorners(sets[0], n, a, b, c);
    boxMinimum = MorphCorners(sets[1], n, a, b, c);
    boxMaximum = MorphCorners(sets[2], n, a, b, c);
    radius = n == 8 ? Morph8(radii, a, b, c) : Morph6(radii, a, b, c);
    return true;
}

// The box corners are kept relative to the centre; ExtendWorldBox adds the centre back when it
// places them.
void FillRecord(CBoundingRecord& record, const CVector& centre, const CVector& boxMinimum,
                const CVector& boxMaximum, float radius) {
    record.flags = CBoundingRecord::kSphere | CBoundingRecord::kBox;
    record.centre = centre;
    record.radius = radius;
    record.boxMinimum = boxMinimum;
    record.boxMaximum = boxMaximum;
}

// One position block of n corners (n = 1 copies): the X rows of all corners, then Y, then Z.
void ReadPositionBlock(CBoundedReader& reader, size_t n, float a, float b, float c, SPositionBlock& block) {
    // Indexed by axis, corner and lane. The block takes n · 48 bytes: 48, 288 or 384 for one, six
    // or eight corners. The caller checks that this many bytes are left, as nothing is reported
    // from here.
    float rows[3][8][4];
    for (auto& axis : rows)
        for (size_t k = 0; k < n; ++k)
            for (float& value : axis[k]) value = reader.F32();
    float* out[3] = {block.x, block.y, block.z};
    for (size_t axis = 0; axis < 3; ++axis)
        for (size_t lane = 0; lane < 4; ++lane) {
            // The blends want the corners of one value side by side, while the file keeps the four
            // lanes of one corner together, so each lane is gathered across the corners first.
            // With two corners at 2 and 4, a = 0.5 and b = c = 0, the lane becomes 3.
            float corners[8];
            for (size_t k = 0; k < n; ++k) corners[k] = rows[axis][k][lane];
            out[axis][lane] = n == 8   ? Morph8(corners, a, b, c)
                              : n == 6 ? Morph6(corners, a, b, c)
                                       : corners[0];
        }
    // The entry stores no fourth row; 1 is the homogeneous coordinate of a point.
    for (float& w : block.w) w = 1.0f;
}

// Normals are stored as whole blocks and are not morphed, so they are copied as they stand. The
// bytes are claimed before the vector is sized, so a count beyond the entry fails without an
// allocation.
bool ReadNormals(CBoundedReader& reader, uint64_t count, std::vector<SPositionBlock>& normals) {
    std::span<const uint8_t> bytes = reader.Bytes(count * sizeof(SPositionBlock));
    if (!reader.Ok()) return false;
    normals.resize(static_cast<size_t>(count));
    if (!bytes.empty()) std::memcpy(normals.data(), bytes.data(), bytes.size());
    return true;
}

// A view of count elements of T over the bytes when they are aligned for T, else a copy.
template <class T> std::span<const T> ViewOrCopy(std::span<const uint8_t> bytes, std::vector<T>& copy) {
    // Only whole elements count: 7 bytes of 16-bit indices give 3. The aligned case returns a view
    // of the caller's bytes and empties the copy; the other returns a view of the copy, which ends
    // when that vector is resized or destroyed.
    const size_t count = bytes.size() / sizeof(T);
    if (reinterpret_cast<uintptr_t>(bytes.data()) % alignof(T) == 0) {
        copy.clear();
        return {reinterpret_cast<const T*>(bytes.data()), count};
    }
    copy.resize(count);
    if (count) std::memcpy(copy.data(), bytes.data(), count * sizeof(T));
    return copy;
}

// Drops a trailing partial element, and an empty range empties the vector. Copying by bytes puts
// no alignment demand on the source.
template <class T> void CopyInto(std::span<const uint8_t> bytes, std::vector<T>& out) {
    out.resize(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
}

} // namespace

// Splits the vectors into one array per axis because the blends work on plain floats. A count
// other than 8 is blended as six corners, so n must be 6 or 8.
CVector MorphCorners(const CVector* corners, size_t n, float a, float b, float c) {
    float xs[8], ys[8], zs[8];
    for (size_t k = 0; k < n; ++k) xs[k] = corners[k].x, ys[k] = corners[k].y, zs[k] = corners[k].z;
    if (n == 8) return {Morph8(xs, a, b, c), Morph8(ys, a, b, c), Morph8(zs, a, b, c)};
    return {Morph6(xs, a, b, c), Morph6(ys, a, b, c), Morph6(zs, a, b, c)};
}

// The part is reference counted and may outlive the figure if something else holds it, so its
// pointer back is cleared before the reference is dropped.
CFigure::~CFigure() {
    if (m_clientPart.Get()) m_clientPart->SetOwner(nullptr);
    m_clientPart.Assign(nullptr);
}

// The constructor also runs this, so it must work on a fresh object with no part. Names, vertex
// offsets and colour arrays are not touched here; Clear empties those.
int CFigure::Create() {
    if (m_clientPart.Get()) m_clientPart->SetOwner(nullptr);
    m_clientPart.Assign(nullptr);
    m_mesh = {};
    m_textureOffset[0] = m_textureOffset[1] = 0;
    m_constantDiffuse = m_constantSpecular = 0xFFFFFFFFu;
    m_materialNumber = m_materialKind = 0;
    m_radius = 0;
    SetFlags(0);
    m_bounds = {};
    return 1;
}

// The Destroy methods of the derived figures empty their arrays and then come here, where the
// views into those arrays are reset. Dropping the flags lets LoadGeometry read again. The bounds
// values and the bounds record stay.
void CFigure::Clear() {
    m_partName.clear();
    m_modelName.clear();
    m_vertexOffsets.clear();
    m_diffuse.clear();
    m_specular = {};
    m_mesh = {};
    m_materialNumber = m_materialKind = 0;
    SetClientPart(nullptr);
    SetFlags(0);
}

// The old part loses its owner before its reference goes, so it never points at a figure that no
// longer holds it. Null just detaches.
void CFigure::SetClientPart(CFigureClientSpecific* part) {
    if (m_clientPart.Get()) m_clientPart->SetOwner(nullptr);
    m_clientPart.Assign(part);
    if (part) part->SetOwner(this);
}

void CFigure::ComposeWorldPosition(const CQuaternion& parentOrientation, const CVector& parentPosition) {
    // The base call has to run first: the matrix below is built from the world orientation and
    // position.
    CPositionedObject::ComposeWorldPosition(parentOrientation, parentPosition);
    const CQuaternion& q = m_worldOrientation;
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    // Rotation matrix of a unit quaternion for row vectors, with the translation in the last row.
    // A quarter turn about z has w = z = √½, so the first row becomes (0, 1, 0) and the x axis
    // turns to +y.
    m_worldMatrix.m = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     0,
                       2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     0,
                       2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), 0,
                       m_worldPosition.x,       m_worldPosition.y,       m_worldPosition.z,       1};
}

// The topology is shared as views, not copied, so the other figure's storage must outlive this
// one's use of it. On a buffered figure a later UpdateMeshView points the views back at its own
// arrays.
void CFigure::ShareTopology(const CFigure& other) {
    CopyTransform(other);
    m_worldMatrix = other.m_worldMatrix;
    m_partName = other.m_partName;
    m_mesh.textures = other.m_mesh.textures;
    m_mesh.wedges = other.m_mesh.wedges;
    m_mesh.lighting = other.m_mesh.lighting;
    m_mesh.indices = other.m_mesh.indices;
    m_centre = other.m_centre;
    m_boxMinimum = other.m_boxMinimum;
    m_boxMaximum = other.m_boxMaximum;
    m_radius = other.m_radius;
    m_materialNumber = other.m_materialNumber;
    m_materialKind = other.m_materialKind;
    // The texture offset belongs to each figure's own atlas animation, so it restarts rather than
    // being taken over.
    m_textureOffset[0] = m_textureOffset[1] = 0;
}

// The plain figure has no arrays to fill: it leaves the cursor where it is and only marks itself
// loaded.
bool CFigure::LoadGeometry(CBoundedReader& /*cursor*/, float, float, float) {
    SetFlags(GetFlags() | kFlagLoaded);
    return true;
}

// Reads into the image alone, so a failure leaves the figure as it was; the cursor may already
// have moved.
bool CFigure::ReadFig(CBoundedReader& reader, float a, float b, float c, SImage& image) {
    const std::span<const uint8_t> header = reader.Bytes(32);
    if (!reader.Ok()) return false;
    // The six counts start after the four magic bytes and end at byte 28; the last four header
    // bytes are not read. They count position blocks, normal blocks, texture pairs, indices,
    // wedges and lighting words. Holding them in 64 bits keeps the size sum below from wrapping.
    CBoundedReader counts(header, 4);
    const uint64_t p = counts.U32(), n = counts.U32(), t = counts.U32(), i = counts.U32(), w = counts.U32(),
                   v = counts.U32();
    const bool morphs = header[3] == '8';
    const size_t corners = morphs ? 8 : 1;
    image.materialNumber = reader.U32();
    image.materialKind = reader.U32();
    // Every count is checked against the entry before anything is sized by it.
    const uint64_t needed =
        (morphs ? 320 : 40) + p * (morphs ? 384 : 48) + n * 64 + t * 8 + i * 2 + w * 6 + v * 4;
    // The sum covers what follows the 40 header bytes. An unmorphed entry with p = 2, n = 1 and no
    // topology needs 40 + 96 + 64 = 200 bytes.
    if (!reader.Ok() || needed > reader.Remaining()) return false;
    if (!ReadBoundsBlock(reader, corners, a, b, c, image.centre, image.boxMinimum, image.boxMaximum,
                         image.radius))
        return false;
    image.positions.resize(static_cast<size_t>(p));
    for (SPositionBlock& block : image.positions) ReadPositionBlock(reader, corners, a, b, c, block);
    if (!ReadNormals(reader, n, image.normals)) return false;
    // These stay raw views of the entry, in the order the layout stores them; Take gives them
    // their types, since their alignment is not known here.
    image.textures = reader.Bytes(t * 8);
    image.indices = reader.Bytes(i * 2);
    image.wedges = reader.Bytes(w * 6);
    image.lighting = reader.Bytes(v * 4);
    image.old = false;
    return reader.Ok();
}

// Here each count stands directly before its array, so the sizes are checked step by step instead
// of all at once. The corner count is fixed at six.
bool CFigure::ReadOld(CBoundedReader& reader, float a, float b, float c, SImage& image) {
    image.materialNumber = reader.U32();
    image.materialKind = reader.U32();
    if (!ReadBoundsBlock(reader, 6, a, b, c, image.centre, image.boxMinimum, image.boxMaximum, image.radius))
        return false;
    const uint64_t p = reader.U32();
    // 288 is six corners of 48 bytes. The test must precede the resize, or a damaged count would
    // set the size of the allocation.
    if (!reader.Ok() || p * 288 > reader.Remaining()) return false;
    image.positions.resize(static_cast<size_t>(p));
    for (SPositionBlock& block : image.positions) ReadPositionBlock(reader, 6, a, b, c, block);
    if (!ReadNormals(reader, reader.U32(), image.normals)) return false;
    image.textures = reader.Bytes(uint64_t{reader.U32()} * 8);
    // These 52-byte records are not used, but they must be stepped over to reach the wedge count.
    reader.Skip(uint64_t{reader.U32()} * 52);
    image.wedges = reader.Bytes(uint64_t{reader.U32()} * 6);
    image.lighting = reader.Bytes(uint64_t{reader.U32()} * 4);
    image.indices = reader.Bytes(uint64_t{reader.U32()} * 2);
    // TakeImage starts the specular colours differently for this layout.
    image.old = true;
    return reader.Ok();
}

// Gives the bounds as the file states them without reading the vertices, whereas TakeImage also
// runs the positions over the record. The record is written only on success.
bool CFigure::ReadBounds(std::span<const uint8_t> entry, float a, float b, float c, CBoundingRecord& record) {
    CVector centre, boxMinimum, boxMaximum;
    float radius = 0;
    if (IsFigMagic(entry)) {
        CBoundedReader reader(entry, kFigHeaderSize);
        // The magic test guarantees three bytes only, and the fourth is read below.
        if (entry.size() < 32) return false;
        if (!ReadBoundsBlock(reader, entry[3] == '8' ? 8 : 1, a, b, c, centre, boxMinimum, boxMaximum,
                             radius))
            return false;
    } else {
        CBoundedReader reader(entry, kOldBoundsOffset);
        if (!ReadBoundsBlock(reader, 6, a, b, c, centre, boxMinimum, boxMaximum, radius)) return false;
    }
    FillRecord(record, centre, boxMinimum, boxMaximum, radius);
    return true;
}

// The two vectors must be the figure's own members, because m_mesh keeps views of them after the
// return. The image's vectors are moved out, so it cannot be taken twice.
void CFigure::TakeImage(SImage& image, std::vector<SPositionBlock>& positions,
                        std::vector<SPositionBlock>& normals) {
    m_materialNumber = image.materialNumber;
    m_materialKind = image.materialKind;
    m_centre = image.centre;
    m_boxMinimum = image.boxMinimum;
    m_boxMaximum = image.boxMaximum;
    m_radius = image.radius;
    FillRecord(m_bounds, image.centre, image.boxMinimum, image.boxMaximum, image.radius);
    positions = std::move(image.positions);
    // The record starts from the file's values, which stand when there are no positions. The
    // centre, box and radius members keep the file's values either way.
    if (!positions.empty()) GetTLPipeline().Bounds(m_bounds, positions, positions.size());
    normals = std::move(image.normals);
    // One colour per lane, four to a normal block. Specular starts with its high byte full for the
    // old layout and zero for the other.
    m_diffuse.assign(normals.size() * 4, 0);
    m_specular.assign(normals.size() * 4, image.old ? 0xFF000000u : 0);
    m_mesh.positions = positions;
    m_mesh.normals = normals;
}

// Sets the plain members and the record together so that the two agree; the box corners are
// relative to the centre.
void CFigure::SetBoundsValues(const CVector& centre, const CVector& boxMinimum, const CVector& boxMaximum,
                              float radius) {
    m_centre = centre;
    m_boxMinimum = boxMinimum;
    m_boxMaximum = boxMaximum;
    m_radius = radius;
    FillRecord(m_bounds, centre, boxMinimum, boxMaximum, radius);
}

// Only ever widens the six values, so the caller must give them starting values. The matrix is
// built from the current world orientation and position, not taken from m_worldMatrix.
void CFigure::ExtendWorldBox(float& maxX, float& maxY, float& maxZ, float& minX, float& minY,
                             float& minZ) const {
    // The limit is the square of 10000, which saves a square root. A figure exactly that far from
    // its parent still counts; one beyond it leaves the box as it was.
    if (m_localPosition.LengthSquared() > kFarSquared) return;
    const CMatrix4 matrix = [&] {
        CMatrix4 out;
        const CQuaternion& q = m_worldOrientation;
        const float w = q.w, x = q.x, y = q.y, z = q.z;
        out.m = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     0,
                 2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     0,
                 2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), 0,
                 m_worldPosition.x,       m_worldPosition.y,       m_worldPosition.z,       1};
        return out;
    }();
    // The bits of k choose maximum or minimum per axis: k = 5 is maximum x, minimum y, maximum z.
    // All eight corners are needed because a rotation can make any of them the extreme one.
    for (int k = 0; k < 8; ++k) {
        const CVector corner =
            m_bounds.centre + CVector{(k & 1) ? m_bounds.boxMaximum.x : m_bounds.boxMinimum.x,
                                      (k & 2) ? m_bounds.boxMaximum.y : m_bounds.boxMinimum.y,
                                      (k & 4) ? m_bounds.boxMaximum.z : m_bounds.boxMinimum.z};
        float out[3];
        for (int col = 0; col < 3; ++col)
            out[col] = corner.x * matrix.At(0, col) + corner.y * matrix.At(1, col) +
                       corner.z * matrix.At(2, col) + matrix.At(3, col);
        if (out[0] > maxX) maxX = out[0];
        if (out[1] > maxY) maxY = out[1];
        if (out[2] > maxZ) maxZ = out[2];
        if (out[0] < minX) minX = out[0];
        if (out[1] < minY) minY = out[1];
        if (out[2] < minZ) minZ = out[2];
    }
}

// The answer is four per block, so unused lanes of the last block are counted too, and out needs
// room for that many points.
size_t CFigure::TransformBlocks(const CTransformLibrary& library, const CMatrix4& matrix,
                                std::span<STLPoint2> out, float extra) const {
    const size_t blockCount = m_mesh.positions.size();
    std::span<const SPositionBlock> blocks = m_mesh.positions;
    // The offsets go onto a copy in the figure's own space, before the matrix. The mesh stays at
    // rest, so offsets do not add up from draw to draw.
    if (!m_vertexOffsets.empty()) {
        // Shared between figures and calls: the main thread alone draws.
        static std::vector<SPositionBlock> scratch;
        scratch.assign(blocks.begin(), blocks.end());
        // The lists may differ in length: surplus offsets are ignored and vertices without one
        // stay put. Offset 6 goes to block 1, lane 2.
        const size_t count = std::min(m_vertexOffsets.size(), blockCount * 4);
        for (size_t v = 0; v < count; ++v) {
            SPositionBlock& block = scratch[v / 4];
            block.x[v % 4] += m_vertexOffsets[v].x;
            block.y[v % 4] += m_vertexOffsets[v].y;
            block.z[v % 4] += m_vertexOffsets[v].z;
        }
        blocks = scratch;
    }
    library.GetPipeline().TransformBlockPoints(matrix, blocks, out, blockCount, extra);
    return blockCount * 4;
}

void EmitMeshTriangles(CGraphicsProcessor& processor, const SMeshView& mesh,
                       std::span<const STrianglePoint> points, STriangleRecord& record) {
    // Shared by figures and instances; the main thread alone draws.
    static std::vector<std::pair<int32_t, int32_t>> texels;
    // Converted once per call, as several wedges may name the same pair. A coordinate of 1.0
    // becomes 255, and 0.5 gives 127.5, which rounds to 128 in the default rounding mode.
    texels.resize(mesh.textures.size());
    for (size_t k = 0; k < texels.size(); ++k)
        texels[k] = {static_cast<int32_t>(std::lrint(mesh.textures[k].u * 255.0f)),
                     static_cast<int32_t>(std::lrint(mesh.textures[k].v * 255.0f))};
    const std::span<const uint16_t> indices = mesh.indices;
    // Stepping by whole triangles drops leftovers: of seven indices the last is ignored.
    for (size_t k = 0; k + 3 <= indices.size(); k += 3) {
        bool valid = true;
        for (size_t j = 0; j < 3 && valid; ++j) {
            // An index names a wedge, and the wedge names a position and a texture pair. The wedge
            // number has to be tested before the wedge is read, and both of its numbers before
            // they are used.
            if (indices[k + j] >= mesh.wedges.size()) {
                valid = false;
                break;
            }
            const SWedge& wedge = mesh.wedges[indices[k + j]];
            valid = wedge.position < points.size() && wedge.texture < texels.size();
            if (!valid) break;
            record.corners[j].point = points[wedge.position];
            record.corners[j].u = texels[wedge.texture].first;
            record.corners[j].v = texels[wedge.texture].second;
        }
        // Triangles naming corners the mesh does not have are left out.
        if (!valid) continue;
        // The mode comes from the caller and holds for the whole mesh. The record is reused, so
        // only its corners change between triangles.
        if (record.mode != 0)
            processor.TriangleFlat(record);
        else
            processor.Triangle(record);
    }
}

// The answer counts vertices, four per block, not the triangles handed over.
size_t CFigure::EmitTriangles(CGraphicsProcessor& processor, int /*ignored*/,
                              std::span<const STrianglePoint> points, STriangleRecord& record) const {
    EmitMeshTriangles(processor, m_mesh, points, record);
    return m_mesh.positions.size() * 4;
}

// LoadMesh reads this record back, so the order and the sizes of both must change together. Flags,
// model name, colours and vertex offsets are not part of it.
void CFigure::SaveMesh(CStream& file) const {
    file.WriteUInt32(static_cast<uint32_t>(m_partName.size()));
    file.Write(m_partName.data(), m_partName.size());
    // Writes the count in elements, not bytes, followed by the raw elements; an empty array is
    // just a zero.
    auto list = [&](auto view) {
        file.WriteUInt32(static_cast<uint32_t>(view.size()));
        if (!view.empty()) file.Write(view.data(), view.size_bytes());
    };
    list(m_mesh.positions);
    list(m_mesh.normals);
    list(m_mesh.textures);
    file.WriteUInt32(0);
    list(m_mesh.wedges);
    list(m_mesh.lighting);
    list(m_mesh.indices);
    // Nine floats here and the radius after them make the ten values LoadMesh reads.
    for (const CVector* v : {&m_centre, &m_boxMinimum, &m_boxMaximum}) {
        file.WriteFloat(v->x);
        file.WriteFloat(v->y);
        file.WriteFloat(v->z);
    }
    file.WriteFloat(m_radius);
    file.WriteUInt32(m_materialNumber);
    file.WriteUInt32(m_materialKind);
}

void CSimpleFigure::Destroy() {
    m_positions = {};
    m_normals = {};
    m_textures = {};
    m_wedges = {};
    m_lighting = {};
    m_indices = {};
    Clear();
}

bool CSimpleFigure::LoadGeometry(CBoundedReader& cursor, float a, float b, float c) {
    if (GetFlags() & kFlagLoaded) return true;
    // The peek uses a copy of the cursor, so the chosen reader still starts at the first byte.
    // That matters for the old layout, whose first bytes are already the material number.
    const std::span<const uint8_t> head = CBoundedReader(cursor).Bytes(3);
    const bool ok = IsFigMagic(head) ? LoadFigGeometry(cursor, a, b, c) : LoadOldGeometry(cursor, a, b, c);
    if (ok) SetFlags(GetFlags() | kFlagLoaded);
    return ok;
}

// The image is local and is taken only after a full read, so a failed load leaves the mesh and the
// flags unchanged.
bool CSimpleFigure::LoadFigGeometry(CBoundedReader& cursor, float a, float b, float c) {
    SImage image;
    return ReadFig(cursor, a, b, c, image) && Take(image);
}

bool CSimpleFigure::LoadOldGeometry(CBoundedReader& cursor, float a, float b, float c) {
    SImage image;
    return ReadOld(cursor, a, b, c, image) && Take(image);
}

bool CSimpleFigure::Take(SImage& image) {
    TakeImage(image, m_positions, m_normals);
    // Where the entry is aligned these views point straight into it, so its bytes must stay mapped
    // for as long as the figure is used.
    m_mesh.textures = ViewOrCopy(image.textures, m_textures);
    m_mesh.indices = ViewOrCopy(image.indices, m_indices);
    m_mesh.wedges = ViewOrCopy(image.wedges, m_wedges);
    m_mesh.lighting = ViewOrCopy(image.lighting, m_lighting);
    // Set here as well because LoadFigGeometry and LoadOldGeometry can be called directly, without
    // LoadGeometry.
    SetFlags(GetFlags() | kFlagLoaded);
    return true;
}

void CBufferedFigure::Destroy() {
    m_positions.clear();
    m_normals.clear();
    m_wedges.clear();
    m_lighting.clear();
    m_indices.clear();
    m_textures.clear();
    Clear();
}

// Same choice of layout as in the simple figure, but the result no longer depends on the entry
// once it is loaded.
bool CBufferedFigure::LoadGeometry(CBoundedReader& cursor, float a, float b, float c) {
    if (GetFlags() & kFlagLoaded) return true;
    const std::span<const uint8_t> head = CBoundedReader(cursor).Bytes(3);
    const bool ok = IsFigMagic(head) ? LoadFigGeometry(cursor, a, b, c) : LoadOldGeometry(cursor, a, b, c);
    if (ok) SetFlags(GetFlags() | kFlagLoaded);
    return ok;
}

bool CBufferedFigure::LoadFigGeometry(CBoundedReader& cursor, float a, float b, float c) {
    SImage image;
    return ReadFig(cursor, a, b, c, image) && Take(image);
}

bool CBufferedFigure::LoadOldGeometry(CBoundedReader& cursor, float a, float b, float c) {
    SImage image;
    return ReadOld(cursor, a, b, c, image) && Take(image);
}

bool CBufferedFigure::Take(SImage& image) {
    TakeImage(image, m_positions, m_normals);
    CopyInto(image.textures, m_textures);
    CopyInto(image.indices, m_indices);
    CopyInto(image.wedges, m_wedges);
    CopyInto(image.lighting, m_lighting);
    // Has to follow the copies, since resizing a vector can move its storage.
    UpdateMeshView();
    SetFlags(GetFlags() | kFlagLoaded);
    return true;
}

// Needed after a change that resizes or replaces one of the six arrays, as the old views would
// point at released storage. The list follows the member order of SMeshView. Existing colours are
// kept, and added ones start at 0.
void CBufferedFigure::UpdateMeshView() {
    m_mesh = {m_positions, m_normals, m_textures, m_wedges, m_lighting, m_indices};
    m_diffuse.resize(m_normals.size() * 4);
    m_specular.resize(m_normals.size() * 4);
}

// Works from the figure's own positions and updates the record only, not the centre, box and
// radius members. Without positions the record stays.
void CBufferedFigure::UpdateBounds() {
    if (!m_positions.empty()) GetTLPipeline().Bounds(m_bounds, m_positions, m_positions.size());
}

// Negating one axis turns the triangles inside out, so two corners of each are swapped to restore
// the winding: (0, 1, 2) becomes (1, 0, 2). The arrays keep their storage, so the views remain
// valid. The bounds are not mirrored; UpdateBounds works them out from the new positions.
void CBufferedFigure::MirrorX() {
    for (auto* blocks : {&m_positions, &m_normals})
        for (SPositionBlock& block : *blocks)
            for (float& x : block.x) x = -x;
    for (size_t k = 0; k + 3 <= m_indices.size(); k += 3) std::swap(m_indices[k], m_indices[k + 1]);
}

// Run after MirrorX, this swaps the same two corners back, which is right because two mirrorings
// make a half turn.
void CBufferedFigure::MirrorY() {
    for (auto* blocks : {&m_positions, &m_normals})
        for (SPositionBlock& block : *blocks)
            for (float& y : block.y) y = -y;
    for (size_t k = 0; k + 3 <= m_indices.size(); k += 3) std::swap(m_indices[k], m_indices[k + 1]);
}

bool CBufferedFigure::LoadMesh(CStream& file) {
    // The stream's length bounds every count before anything is sized by it. The arrays
    // are read aside and taken only when the whole record is there, so a short record
    // leaves the figure as it was.
    auto left = [&] { return uint64_t{file.GetSize()} - std::min(file.GetSize(), file.GetPosition()); };
    auto list = [&](auto& out) {
        const uint64_t count = file.ReadUInt32();
        using T = typename std::remove_reference_t<decltype(out)>::value_type;
        // The product is formed in 64 bits, so a large 32-bit count cannot wrap to a small size
        // and pass.
        if (!file.IsOk() || count * sizeof(T) > left()) return false;
        out.resize(static_cast<size_t>(count));
        return count == 0 || file.Read(out.data(), out.size() * sizeof(T)) == out.size() * sizeof(T);
    };
    const uint64_t nameLength = file.ReadUInt32();
    if (!file.IsOk() || nameLength > left()) return false;
    std::string name(static_cast<size_t>(nameLength), '\0');
    if (nameLength && file.Read(name.data(), name.size()) != name.size()) return false;
    std::vector<SPositionBlock> positions, normals;
    std::vector<STexturePair> textures;
    std::vector<SWedge> wedges;
    std::vector<SLightingWord> lighting;
    std::vector<uint16_t> indices;
    if (!list(positions) || !list(normals) || !list(textures)) return false;
    file.ReadUInt32(); // the place of the older layout's skipped records, always 0
    if (!list(wedges) || !list(lighting) || !list(indices)) return false;
    float values[10];
    for (float& value : values) value = file.ReadFloat();
    const uint32_t number = file.ReadUInt32(), kind = file.ReadUInt32();
    // One test covers the ten floats and both material words. Nothing after it can fail, so the
    // figure changes as a whole or not at all.
    if (!file.IsOk()) return false;
    m_positions = std::move(positions);
    m_normals = std::move(normals);
    m_textures = std::move(textures);
    m_wedges = std::move(wedges);
    m_lighting = std::move(lighting);
    m_indices = std::move(indices);
    SetPartName(std::move(name));
    // The ten floats are centre, box minimum, box maximum and radius, as SaveMesh writes them.
    m_centre = {values[0], values[1], values[2]};
    m_boxMinimum = {values[3], values[4], values[5]};
    m_boxMaximum = {values[6], values[7], values[8]};
    m_radius = values[9];
    m_materialNumber = number;
    m_materialKind = kind;
    return true;
}

void CBufferedFigure::LoadTransform(CStream& file) {
    // Noted before the read because LoadMesh moves the position, and the warning names where the
    // record began. The stream is not moved back after a failure.
    const size_t start = file.GetPosition();
    if (LoadMesh(file)) return;
    // The figure keeps its earlier mesh; the record is told, not half taken.
    WarningPrint(
        "Figure \"%s\": its mesh record at byte %zu of %zu is cut short or its counts overrun it; the "
        "mesh is not taken\n",
        GetPartName().c_str(), start, file.GetSize());
}
