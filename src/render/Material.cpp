/*
 * Reads a property block for each listed material kind when the manager is created, and copies
 * that block into materials as they are made or changed. An entry goes from name to bytes to
 * block, with fixed defaults when it is missing or too short. Create has to run before materials
 * are made, because GetBlock does not read the archive itself.
 */
#include "render/Material.h"

#include <utility>

#include "app/PathSet.h"
#include "core/BoundedReader.h"
#include "platform/Files.h"

namespace {

struct SKindEntry {
    int32_t kind;
    const char* entry;
};

// Kinds 19 and 25 name the same entry but get a block each; 24 has no row.
constexpr SKindEntry kKindEntries[] = {
    {17, "leather.mat"}, {18, "wood.mat"},  {19, "metal.mat"}, {20, "cloth.mat"},
    {21, "skin.mat"},    {22, "stone.mat"}, {23, "magic.mat"}, {25, "metal.mat"},
};

constexpr int32_t kMagicKind = 23;

} // namespace

int CMaterial::Create() {
    m_name = m_secondName = m_thirdName = "none";
    m_secondNumber = m_thirdNumber = 0;
    m_properties.diffuse.a = 1.0f;
    m_entries.clear();
    m_opacity = 1.0f;
    m_lighting = {1, 1, 1};
    m_extraColour = {};
    return 1;
}

int CMaterialManager::Create() {
    if (!CArchiveManager::Create()) return 0;
    // Without the archive every kind takes the defaults; opening a missing one is fatal.
    const std::string archive = GetPathSet().resourcesPath + "materials.res";
    if (platform::FileExists(archive)) AddArchive(archive.c_str());
    for (const SKindEntry& row : kKindEntries) m_kinds[row.kind] = ReadBlock(row.kind, row.entry);
    return 1;
}

CBaseObject* CMaterialManager::CreateInstant(int32_t /*kind*/) {
    return new CMaterial;
}

SMaterialProperties CMaterialManager::ReadBlock(int32_t kind, const uint8_t* entry, uint32_t size) {
    SMaterialProperties block;
    bool found = false;
    if (entry) {
        CBoundedReader reader({entry, size});
        reader.Skip(reader.U16());
        float values[17];
        for (float& value : values) value = reader.F32();
        // Tested once after all the reads, so a short entry takes the defaults instead of a
        // half-filled block.
        if (reader.Ok()) {
            found = true;
            SColourValue* colours[] = {&block.diffuse, &block.ambient, &block.specular, &block.emissive};
            for (int c = 0; c < 4; ++c)
                *colours[c] = {values[c * 4], values[c * 4 + 1], values[c * 4 + 2], values[c * 4 + 3]};
            block.power = values[16];
        }
    }
    if (!found) {
        block.diffuse = {0.3f, 0.3f, 0.3f, 1.0f};
        block.ambient = {0.7f, 0.7f, 0.7f, 0};
        block.specular = {0.2f, 0.2f, 0.2f, 0};
        block.emissive = {};
        block.power = 5.0f;
    }
    // Applies to read and default blocks alike, and leaves the emissive alpha as it was.
    if (kind == kMagicKind) block.emissive.r = block.emissive.g = block.emissive.b = 1.0f;
    return block;
}

SMaterialProperties CMaterialManager::ReadBlock(int32_t kind, const char* entryName) {
    uint32_t size = 0;
    const uint8_t* entry = GetResource(entryName, &size);
    SMaterialProperties block = ReadBlock(kind, entry, size);
    // The block holds copies of the values by now, so the entry's bytes are no longer needed.
    if (entry) CloseFile(const_cast<uint8_t*>(entry));
    return block;
}

const SMaterialProperties& CMaterialManager::GetBlock(int32_t kind) {
    // An unlisted kind gets a zero block on first request. Later insertions leave the returned
    // reference valid, since unordered_map does not move its elements.
    return m_kinds.try_emplace(kind).first->second;
}

CMaterial* CMaterialManager::CreateMaterial(int32_t kind) {
    auto* material = static_cast<CMaterial*>(NewInstant(kind));
    if (!material) return nullptr;
    material->SetFlags(material->GetFlags() | 0x8);
    material->Properties() = GetBlock(kind);
    return material;
}

int CMaterialManager::ApplyMaterial(CMaterial* material, int32_t kind) {
    if (!material) return 0;
    material->Properties() = GetBlock(kind);
    return 1;
}
