/*
 * Finds models in mapped archives, turns their figure entries into CModelInstance meshes at a
 * given morph, and caches these by model name. A shared request first searches the cache for a
 * close enough morph; failing that, a new instance is filled part by part through FindFigure and
 * ReadFigure and then cached by Enter. A packed model has its parts and link table inside one
 * record, while a loose one has them as separate archive entries. The cache holds a reference to
 * each of its instances until ClearCache runs.
 */
#include "figures/ModelLoader.h"

#include <cstring>

#include "core/BoundedReader.h"
#include "core/Fatal.h"
#include "core/ReportOnce.h"
#include "figures/FigureManager.h"
#include "figures/RefusedFigureData.h"
#include "platform/Files.h"
#include "render/Direct3DDevice.h"
#include "render/TransformLibrary.h"

namespace {

// The length is tested before memcmp reads, so an entry under 3 bytes counts as the older layout
// and is left to the bounded reader.
bool IsFig(std::span<const uint8_t> entry) {
    return entry.size() >= 3 && std::memcmp(entry.data(), "FIG", 3) == 0;
}

// The figure's arrays are copied into the instance; entries need not be aligned.
template <class T> std::span<const T> Typed(std::span<const uint8_t> bytes, std::vector<T>& copy) {
    // Bytes that don't fill a last element are dropped: 7 bytes give three uint16_t. The span
    // points into the copy, so the caller's vector has to outlive it.
    copy.resize(bytes.size() / sizeof(T));
    if (!copy.empty()) std::memcpy(copy.data(), bytes.data(), copy.size() * sizeof(T));
    return copy;
}

// The ".mod" image of a packed model, none for a loose one.
const CMappedResource* PackedImage(const CModelRecord* record) {
    return record ? &record->m_model : nullptr;
}

// Compares the squared distance of the two morphs, so kMorphTolerance is a squared limit too, and
// a value exactly at it does not match.
bool Matches(const std::array<float, 3>& morph, float m1, float m2, float m3) {
    const double d1 = morph[0] - m1, d2 = morph[1] - m2, d3 = morph[2] - m3;
    return d1 * d1 + d2 * d2 + d3 * d3 < CModelLoader::kMorphTolerance;
}

} // namespace

CModelLoader::CModelLoader(CDXDirect3DDevice* device, std::string resourcesPath)
    : m_resourcesPath(std::move(resourcesPath)), m_pipeline(&GetTLPipeline()) {
    m_device.Assign(device);
    if (device && device->GetTransformLibrary()) m_pipeline = &device->GetTransformLibrary()->GetPipeline();
    // Find asks the archives in the order they were added, so an entry in figures.res hides one of
    // the same name in menus.res.
    AddArchive(m_resourcesPath + "figures.res");
    AddArchive(m_resourcesPath + "menus.res");
}

CModelLoader::~CModelLoader() {
    m_archives.clear();
    m_records.clear();
    ClearCache();
}

bool CModelLoader::AddArchive(const std::string& path) {
    for (const auto& archive : m_archives)
        if (archive.first == path) return true;
    auto resource = std::make_unique<CMappedFileResource>();
    // A missing file would be fatal to open; like a damaged one it is told (once) and skipped.
    if (!platform::FileExists(path) || resource->OpenResource(path.c_str(), false) != 1) {
        if (FirstReportOf("archive " + path))
            WarningPrint("Can't open resource file \"%s\"\n", platform::ToNativePath(path).c_str());
        return false;
    }
    m_archives.emplace_back(path, std::move(resource));
    return true;
}

std::span<const uint8_t> CModelLoader::Find(const std::string& name) {
    for (auto& archive : m_archives) {
        uint32_t size = 0;
        if (const uint8_t* data = archive.second->GetResource(name, &size)) return {data, size};
    }
    return {};
}

// Only a successful open is kept. A null answer means a loose model and is worked out anew on each
// call.
CModelRecord* CModelLoader::FindModelRecord(const std::string& modelName) {
    if (const auto found = m_records.find(modelName); found != m_records.end()) return found->second.get();
    auto record = CModelRecord::Open(modelName, [this](const std::string& name) { return Find(name); });
    if (!record) return nullptr;
    return (m_records[modelName] = std::move(record)).get();
}

// A packed model is searched only in its own image, with no fallback to the archives. For a loose
// model "tree" the part "leaf" is the entry "treeleaf.fig".
std::span<const uint8_t> CModelLoader::FindFigure(CModelRecord* record, const std::string& modelName,
                                                  const std::string& partName) {
    if (record) {
        uint32_t size = 0;
        const uint8_t* data = record->m_model.GetResource(partName, &size);
        return {data, data ? size : 0u};
    }
    return Find(modelName + partName + ".fig");
}

bool CModelLoader::ReadFigure(CModelInstance* instance, const std::string& partName,
                              std::span<const uint8_t> entry, float m1, float m2, float m3) {
    CFigure::SImage image;
    CBoundedReader reader(entry);
    const bool read = IsFig(entry) ? CFigure::ReadFig(reader, m1, m2, m3, image)
                                   : CFigure::ReadOld(reader, m1, m2, m3, image);
    // A short entry is a missing part: no record, no range.
    if (!read) {
        const std::string& model = instance->GetModelName();
        TellRefusedPiece(
            ModelPieceName(PackedImage(FindModelRecord(model)), partName, model + partName + ".fig"),
            kPieceShortForCounts);
        return false;
    }
    // If the instance already has this part, AddPart changes nothing, though the record's material
    // is still renewed, and its bounds too when there are positions.
    CModelPartRecord& record = instance->MakePartRecord(partName);
    record.materialNumber = image.materialNumber;
    record.materialKind = image.materialKind;
    if (!image.positions.empty()) m_pipeline->Bounds(record.bounds, image.positions, image.positions.size());
    std::vector<STexturePair> textures;
    std::vector<SWedge> wedges;
    std::vector<SLightingWord> lighting;
    std::vector<uint16_t> indices;
    instance->AddPart(partName, {image.positions, image.normals, Typed(image.textures, textures),
                                 Typed(image.wedges, wedges), Typed(image.lighting, lighting),
                                 Typed(image.indices, indices)});
    return true;
}

// Gives the cache a reference of its own, which ClearCache releases. Private instances are entered
// too, so one model name can have several entries, even with equal morphs.
CModelInstance* CModelLoader::Enter(CModelInstance* instance) {
    instance->AddRef();
    m_cache.emplace(instance->GetModelName(), instance);
    return instance;
}

// Compares the morph each instance has now, so one changed by ChangeMorph is found under its new
// values. The first match wins, and no reference is added for the caller.
CModelInstance* CModelLoader::FindCached(const std::string& modelName, float m1, float m2, float m3) {
    const auto [first, last] = m_cache.equal_range(modelName);
    for (auto it = first; it != last; ++it)
        if (Matches(it->second->GetMorph(), m1, m2, m3)) return it->second;
    return nullptr;
}

// Reads the part at the instance's own morph, so that it fits the parts already there. A part
// already present answers true without a read; false means there is no instance, or the entry is
// absent or was refused.
bool CModelLoader::LoadPart(CModelInstance* instance, const std::string& partName) {
    if (!instance) return false;
    if (instance->HasPart(partName)) return true;
    const std::array<float, 3>& morph = instance->GetMorph();
    CModelRecord* record = FindModelRecord(instance->GetModelName());
    const std::span<const uint8_t> entry = FindFigure(record, instance->GetModelName(), partName);
    if (entry.data() == nullptr) return false;
    return ReadFigure(instance, partName, entry, morph[0], morph[1], morph[2]);
}

CModelInstance* CModelLoader::GetModelWithParts(const std::string& modelName,
                                                const std::vector<std::string>& parts, float m1, float m2,
                                                float m3, bool isPrivate) {
    if (!isPrivate)
        if (CModelInstance* cached = FindCached(modelName, m1, m2, m3)) {
            // The shared instance gathers the parts of every request.
            // A part the model lacks is left out; a refused one is told by ReadFigure.
            for (const std::string& part : parts) (void)LoadPart(cached, part);
            return cached;
        }
    auto* instance = new CModelInstance(this, modelName, m1, m2, m3);
    for (const std::string& part : parts) (void)LoadPart(instance, part); // as above
    return Enter(instance);
}

CModelInstance* CModelLoader::GetModel(const std::string& modelName, float m1, float m2, float m3,
                                       bool isPrivate) {
    if (!isPrivate)
        if (CModelInstance* cached = FindCached(modelName, m1, m2, m3)) return cached;
    auto* instance = new CModelInstance(this, modelName, m1, m2, m3);
    CModelRecord* record = FindModelRecord(modelName);
    std::span<const uint8_t> table;
    if (record) {
        uint32_t size = 0;
        const uint8_t* data = record->m_model.GetResource(modelName, &size);
        table = {data, data ? size : 0u};
    } else {
        table = Find(modelName + ".lnk");
    }
    std::vector<std::pair<std::string, std::string>> links;
    const bool read = table.data() != nullptr && CFigureManager::ReadLinkTable(table, links);
    // A damaged table is told by name; the fatal report below lists it as well.
    if (table.data() != nullptr && !read)
        TellRefusedPiece(ModelPieceName(PackedImage(record), modelName, modelName + ".lnk"), kLinkTableCut);
    if (!read) {
        // Deleted directly, since the cache has not been given it yet. ReportFatalError must not
        // return, or the loop below would use the deleted instance.
        delete instance;
        ReportFatalError("Can't find link file for \"%s\"\n", modelName.c_str());
    }
    for (const auto& link : links) {
        const std::span<const uint8_t> entry = FindFigure(record, modelName, link.first);
        // A refused figure is told by ReadFigure and left out of the instance.
        if (entry.data() != nullptr) (void)ReadFigure(instance, link.first, entry, m1, m2, m3);
    }
    return Enter(instance);
}

CModelInstance* CModelLoader::ChangeMorph(CModelInstance* instance, float m1, float m2, float m3) {
    // Up to a count of 2 the positions are recomputed in place and the same pointer comes back.
    // From 3 on, other holders rely on the old morph, so another instance is found or made and the
    // given one stays unchanged. The caller has to go on with the returned pointer.
    if (instance && instance->GetRefCount() > 2) return GetModel(instance->GetModelName(), m1, m2, m3, false);
    if (!instance) return nullptr;
    std::vector<std::string> parts;
    instance->GetPartNames(parts);
    instance->SetMorph(m1, m2, m3);
    CModelRecord* record = FindModelRecord(instance->GetModelName());
    for (const std::string& part : parts)
        RemorphPart(instance, part, FindFigure(record, instance->GetModelName(), part), m1, m2, m3);
    return instance;
}

// Rereads the entry at the new morph but takes over only positions and bounds; normals, textures,
// wedges and indices stay. On false the part keeps its earlier positions.
bool CModelLoader::RemorphPart(CModelInstance* instance, const std::string& partName,
                               std::span<const uint8_t> entry, float m1, float m2, float m3) {
    // Only figures with morph corners change: "FIG8" and the older layout.
    if (entry.data() == nullptr || (IsFig(entry) && (entry.size() < 4 || entry[3] != '8'))) return false;
    CFigure::SImage image;
    CBoundedReader reader(entry);
    if (!(IsFig(entry) ? CFigure::ReadFig(reader, m1, m2, m3, image)
                       : CFigure::ReadOld(reader, m1, m2, m3, image)))
        return false;
    if (CModelPartRecord* record = instance->FindPartRecord(partName); record && !image.positions.empty())
        m_pipeline->Bounds(record->bounds, image.positions, image.positions.size());
    return instance->SetPartPositions(partName, image.positions);
}

// Instances with other holders live on and are merely no longer found here, so a later request
// builds a new one.
void CModelLoader::ClearCache() {
    for (auto& entry : m_cache) entry.second->Release();
    m_cache.clear();
}

// Adds up the instances' own estimates; the mapped archives and model records are not included.
uint32_t CModelLoader::GetCacheBytes() const {
    uint32_t bytes = 0;
    for (const auto& entry : m_cache) bytes += entry.second->GetMemorySize();
    return bytes;
}
