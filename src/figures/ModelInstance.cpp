/*
 * Keeps the meshes of a model's parts end to end in six shared arrays, and lights, projects and
 * draws them part by part. A name leads through m_ranges to a start and count in each array, and
 * the work is done on spans cut from there. A caller first colours a part into its own arrays with
 * FillPartColors or LightPart, then passes these to DrawPartWith, which notes the screen rectangle
 * that UpdateScreenRect later unites. Adding or removing a part resizes the shared arrays, so
 * spans and pointers handed out earlier must not be used afterwards.
 */
#include "figures/ModelInstance.h"

#include <algorithm>
#include <cmath>

#include "figures/ModelLoader.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Material.h"
#include "render/TransformLibrary.h"

namespace {

// The work arrays shared by every instance; used within one call on the main thread.
CAlignedArray<SPositionBlock>& OffsetCopy() {
    // Each call of Offset overwrites this one array, so the span it answers must be used up before
    // the next call, whichever instance makes it.
    static CAlignedArray<SPositionBlock> copy;
    return copy;
}

// The array passed and k must belong together, in the order of CModelPartRange's enum: 0 for
// positions, 1 for normals, up to 5 for indices.
template <class T>
std::span<const T> Slice(const CAlignedArray<T>& array, const CModelPartRange& range, size_t k) {
    return {array.GetData() + range.start[k], range.count[k]};
}

// Appends the elements and answers where they start.
template <class T> uint32_t Append(CAlignedArray<T>& array, std::span<const T> elements) {
    const size_t start = array.GetSize();
    if (!elements.empty()) {
        array.SetSize(start + elements.size());
        std::copy(elements.begin(), elements.end(), array.GetData() + start);
    }
    return static_cast<uint32_t>(start);
}

template <class T> void Erase(CAlignedArray<T>& array, uint32_t start, uint32_t count) {
    if (count == 0) return;
    T* data = array.GetData();
    // The copy runs towards lower addresses, which std::copy allows for overlapping ranges. With
    // 10 elements, start 2 and count 3, elements 5 to 9 move to 2 to 6 and 7 remain.
    std::copy(data + start + count, data + array.GetSize(), data + start);
    array.SetSize(array.GetSize() - count);
}

// Both colour arrays get one entry per normal lane of the part.
void SizeColours(const CModelPartRange& range, std::vector<uint32_t>& diffuse,
                 std::vector<uint32_t>& specular) {
    const size_t count = 4 * size_t{range.count[CModelPartRange::kNormals]};
    diffuse.resize(count);
    specular.resize(count);
}

} // namespace

// Packs the value as 0xAARRGGBB: alpha 255 with the colour (1, 0.5, 0) gives 0xFFFF7F00, since
// 127.5 is cut to 127. Without a material or its extra colour only the alpha byte is set.
uint32_t MaterialSpecular(const CMaterial* material, uint8_t alpha) {
    uint32_t specular = uint32_t{alpha} << 24;
    if (material && material->HasExtraColour()) {
        const std::array<float, 3>& c = material->GetExtraColour();
        const auto channel = [](float value) {
            // The mask keeps a channel from spilling into its neighbour: 1.5 gives 382, stored as
            // 126.
            return static_cast<uint32_t>(static_cast<int32_t>(value * 255.0f)) & 255u;
        };
        specular |= channel(c[0]) << 16 | channel(c[1]) << 8 | channel(c[2]);
    }
    return specular;
}

STLLightingFactors MaterialFactors(const CMaterial* material) {
    STLLightingFactors factors;
    if (material) {
        const std::array<float, 3>& values = material->GetLighting();
        std::copy(values.begin(), values.end(), factors.directional);
        std::copy(values.begin(), values.end(), factors.point);
    }
    return factors;
}

// The pipeline is the shared default unless the loader's device brings a transform library of its
// own. The loader is held as a plain pointer and has to outlive any later LoadPart call.
CModelInstance::CModelInstance(CModelLoader* loader, std::string modelName, float m1, float m2, float m3)
    : m_modelName(std::move(modelName)), m_morph{m1, m2, m3}, m_loader(loader), m_pipeline(&GetTLPipeline()) {
    if (loader && loader->GetDevice()) {
        m_device = loader->GetDevice();
        if (CTransformLibrary* library = m_device->GetTransformLibrary())
            m_pipeline = &library->GetPipeline();
    }
}

const CModelPartRange* CModelInstance::FindRange(std::string_view name) const {
    const auto found = m_ranges.find(name);
    return found == m_ranges.end() ? nullptr : &found->second;
}

CModelPartRecord* CModelInstance::FindPartRecord(std::string_view name) {
    const auto found = m_records.find(name);
    return found == m_records.end() ? nullptr : &found->second;
}

CModelPartRecord& CModelInstance::MakePartRecord(std::string_view name) {
    if (CModelPartRecord* record = FindPartRecord(name)) return *record;
    return m_records.emplace(std::string(name), CModelPartRecord{}).first->second;
}

bool CModelInstance::AddPart(std::string_view name, const SModelPartMesh& mesh) {
    // The name is tested before the first Append, so a refused part leaves no stray elements
    // behind. Indices are stored as they come, relative to the part's own slices, so they need no
    // renumbering when other parts are added or removed.
    if (HasPart(name)) return false;
    CModelPartRange range;
    range.start = {Append(m_positions, mesh.positions), Append(m_normals, mesh.normals),
                   Append(m_textures, mesh.textures),   Append(m_wedges, mesh.wedges),
                   Append(m_lighting, mesh.lighting),   Append(m_indices, mesh.indices)};
    range.count = {static_cast<uint32_t>(mesh.positions.size()), static_cast<uint32_t>(mesh.normals.size()),
                   static_cast<uint32_t>(mesh.textures.size()),  static_cast<uint32_t>(mesh.wedges.size()),
                   static_cast<uint32_t>(mesh.lighting.size()),  static_cast<uint32_t>(mesh.indices.size())};
    m_ranges.emplace(std::string(name), range);
    return true;
}

// Closes the gap in each array and moves later starts down by the removed count: when a part at
// position block 10 with 4 blocks goes, one that began at 14 begins at 10. A part with an equal
// start stays put, as one of the two is empty in that array.
bool CModelInstance::RemovePart(std::string_view name) {
    const auto found = m_ranges.find(name);
    if (found == m_ranges.end()) return false;
    const CModelPartRange removed = found->second;
    m_ranges.erase(found);
    Erase(m_positions, removed.start[0], removed.count[0]);
    Erase(m_normals, removed.start[1], removed.count[1]);
    Erase(m_textures, removed.start[2], removed.count[2]);
    Erase(m_wedges, removed.start[3], removed.count[3]);
    Erase(m_lighting, removed.start[4], removed.count[4]);
    Erase(m_indices, removed.start[5], removed.count[5]);
    // Parts added later lie behind the removed one in every array.
    for (auto& [partName, range] : m_ranges)
        for (size_t k = 0; k < CModelPartRange::kArrays; ++k)
            if (range.start[k] > removed.start[k]) range.start[k] -= removed.count[k];
    return true;
}

bool CModelInstance::SetPartPositions(std::string_view name, std::span<const SPositionBlock> blocks) {
    const CModelPartRange* range = FindRange(name);
    if (!range) return false;
    // Surplus blocks are dropped, and with too few the last blocks keep their old positions, still
    // answering true. The range never grows, so the neighbouring parts are not overwritten.
    const size_t n = std::min<size_t>(blocks.size(), range->count[0]);
    std::copy_n(blocks.begin(), n, m_positions.GetData() + range->start[0]);
    return true;
}

void CModelInstance::GetPartNames(std::vector<std::string>& names) const {
    for (const auto& entry : m_ranges) names.push_back(entry.first);
}

bool CModelInstance::LoadPart(std::string_view name) {
    return m_loader && m_loader->LoadPart(this, std::string(name));
}

SModelPartMesh CModelInstance::GetPartMesh(std::string_view name) const {
    const CModelPartRange* range = FindRange(name);
    if (!range) return {};
    return {Slice(m_positions, *range, 0), Slice(m_normals, *range, 1),  Slice(m_textures, *range, 2),
            Slice(m_wedges, *range, 3),    Slice(m_lighting, *range, 4), Slice(m_indices, *range, 5)};
}

bool CModelInstance::GetPartGeometry(std::string_view name, const SPositionBlock*& positions,
                                     const SWedge*& wedges, const uint16_t*& indices, uint32_t& blockCount,
                                     uint32_t& indexCount) const {
    const CModelPartRange* range = FindRange(name);
    if (!range) return false;
    positions = m_positions.GetData() + range->start[0];
    wedges = m_wedges.GetData() + range->start[3];
    indices = m_indices.GetData() + range->start[5];
    blockCount = range->count[0];
    indexCount = range->count[5];
    return true;
}

bool CModelInstance::FillPartColors(std::string_view name, uint32_t diffuse, uint32_t specular,
                                    std::vector<uint32_t>& diffuseArray,
                                    std::vector<uint32_t>& specularArray) {
    const CModelPartRange* range = FindRange(name);
    if (!range) return false;
    SizeColours(*range, diffuseArray, specularArray);
    std::fill(diffuseArray.begin(), diffuseArray.end(), diffuse);
    std::fill(specularArray.begin(), specularArray.end(), specular);
    return true;
}

// Only the diffuse colours come from the pipeline. The specular array gets one constant for all
// vertices, and the alpha goes there, not into the lighting call.
bool CModelInstance::LightPart(std::string_view name, std::span<const STLPointLight> lights,
                               const CMaterial* material, uint8_t alpha, std::vector<uint32_t>& diffuseArray,
                               std::vector<uint32_t>& specularArray) {
    const CModelPartRange* range = FindRange(name);
    if (!range) return false;
    SizeColours(*range, diffuseArray, specularArray);
    m_pipeline->VertexLighting(Slice(m_positions, *range, 0), Slice(m_normals, *range, 1), diffuseArray,
                               Slice(m_lighting, *range, 4), lights, MaterialFactors(material));
    std::fill(specularArray.begin(), specularArray.end(), MaterialSpecular(material, alpha));
    return true;
}

// Works on a copy so that the stored positions, which other objects may share, stay unmoved.
// Offsets count vertices, not blocks: offset 6 goes to block 1, lane 2. Surplus offsets are
// ignored, and vertices without one keep their stored place.
std::span<const SPositionBlock> CModelInstance::Offset(const CModelPartRange& range,
                                                       std::span<const CVector> offsets) {
    const std::span<const SPositionBlock> part = Slice(m_positions, range, 0);
    CAlignedArray<SPositionBlock>& copy = OffsetCopy();
    copy.SetSize(part.size());
    std::copy(part.begin(), part.end(), copy.GetData());
    const size_t count = std::min(offsets.size(), 4 * part.size());
    for (size_t v = 0; v < count; ++v) {
        SPositionBlock& block = copy[v / 4];
        block.x[v % 4] += offsets[v].x;
        block.y[v % 4] += offsets[v].y;
        block.z[v % 4] += offsets[v].z;
    }
    return {copy.GetData(), part.size()};
}

// Without a part or a colour array it answers 2 and touches no record. Without a device the result
// is also 2, but the part's record is made and its rectangle emptied.
int CModelInstance::DrawPartWith(std::string_view name, const SPartDrawArgs& args) {
    const auto found = m_ranges.find(name);
    if (found == m_ranges.end() || !args.diffuse || !args.specular) return 2;
    const CModelPartRange& range = found->second;
    int result = 2;
    if (m_device) {
        CMeshDrawRecord mesh;
        mesh.positions = args.offsets.empty() ? Slice(m_positions, range, 0) : Offset(range, args.offsets);
        mesh.normals = Slice(m_normals, range, 1);
        mesh.diffuse = *args.diffuse;
        mesh.specular = *args.specular;
        mesh.textures = Slice(m_textures, range, 2);
        mesh.corners = Slice(m_wedges, range, 3);
        mesh.lighting = Slice(m_lighting, range, 4);
        mesh.indices = Slice(m_indices, range, 5);
        mesh.uOffset = args.uShift;
        mesh.vOffset = args.vShift;
        mesh.alpha = 255;
        mesh.flags = args.flags;
        // One surface alone is not enough: the plain draw is then used and that surface ignored.
        const bool extended = args.first && args.second;
        // The specular switch goes straight to the device, as the plain draws make it.
        platform::IGfxDevice3D* device3D = m_device->GetDevice3D();
        const bool specular = !extended && (args.flags & kMeshSpecular) && device3D;
        if (specular) device3D->SetRenderState(platform::kRsSpecularEnable, 1);
        result = extended ? m_device->DrawMeshEx({args.first, args.second, mesh}) : m_device->DrawMesh(mesh);
        // Switched off again so that the next plain draw does not inherit it.
        if (specular) device3D->SetRenderState(platform::kRsSpecularEnable, 0);
    }
    CModelPartRecord& record = MakePartRecord(name);
    // A result of 2 or a missing flag clears the old rectangle, so UpdateScreenRect passes over
    // it. The test for 2 also covers a null m_device, because the result then keeps its initial 2.
    record.rect =
        (args.flags & kMeshBoundingRect) && result != 2 ? m_device->GetLastMeshRect() : platform::SRect{};
    return result;
}

void CModelInstance::UpdateScreenRect() {
    // Starts inside out, so the first real rectangle replaces all four sides: (10, 10, 50, 40) and
    // (30, 0, 80, 20) give (10, 0, 80, 40). When no record has an area, this inverted rectangle is
    // what gets stored.
    platform::SRect united{2000000000, 2000000000, -2000000000, -2000000000};
    for (const auto& entry : m_records) {
        const platform::SRect& r = entry.second.rect;
        if (r.right <= r.left || r.bottom <= r.top) continue;
        united.left = std::min(united.left, r.left);
        united.top = std::min(united.top, r.top);
        united.right = std::max(united.right, r.right);
        united.bottom = std::max(united.bottom, r.bottom);
    }
    m_screenRect = united;
}

uint32_t CModelInstance::ProjectPart(std::string_view name, std::span<const CVector> offsets,
                                     const CMatrix4& matrix, std::span<STLPoint2> points, float extra) {
    const CModelPartRange* range = FindRange(name);
    if (!range) return 0;
    const std::span<const SPositionBlock> blocks =
        offsets.empty() ? Slice(m_positions, *range, 0) : Offset(*range, offsets);
    m_pipeline->TransformBlockPoints(matrix, blocks, points, blocks.size(), extra);
    // Every lane of each block counts, used or not: 3 blocks answer 12.
    return 4 * range->count[0];
}

uint32_t CModelInstance::RasterizePart(std::string_view name, std::span<const STrianglePoint> points,
                                       STriangleRecord& record) {
    const CModelPartRange* range = FindRange(name);
    if (!range) return 0;
    EmitMeshTriangles(GetGraphicsProcessor(), GetPartMesh(name), points, record);
    return 4 * range->count[0];
}

uint32_t CModelInstance::GetMemorySize() const {
    // The factors are written out by hand and must follow any change of the element types. One
    // part with 2 position and 2 normal blocks, 8 texture pairs, 8 wedges, 2 lighting words and 12
    // indices gives 176 + 48 + 128 + 128 + 64 + 48 + 8 + 24 = 624.
    const size_t size = 176 + 48 * m_ranges.size() + 64 * m_positions.GetSize() + 64 * m_normals.GetSize() +
                        8 * m_textures.GetSize() + 6 * m_wedges.GetSize() + 4 * m_lighting.GetSize() +
                        2 * m_indices.GetSize();
    return static_cast<uint32_t>(size);
}
