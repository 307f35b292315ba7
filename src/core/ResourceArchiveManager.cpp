/*
 * Keeps an ordered list of open archives and answers a name from the first one that can supply it,
 * so the order of adding sets the priority. Archives are opened read-only, and a returned block is
 * offered to each in turn until its owner accepts it.
 */
#include "core/ResourceArchiveManager.h"

#include <algorithm>

CArchiveManager::~CArchiveManager() {
    CloseArchives();
}

void CArchiveManager::Destroy() {
    CloseArchives();
    CBaseManager::Destroy();
}

int CArchiveManager::AddArchive(const char* name) {
    const std::string_view wanted = name;
    for (const SArchiveSlot& slot : m_archives)
        if (slot.name == wanted) return 1;
    auto archive = std::make_unique<CMappedResource>();
    // A refused archive is not listed, so that a repaired file can be added later.
    if (!archive->OpenResource(name, false)) return 0;
    m_archives.push_back({std::string(wanted), std::move(archive)});
    return 1;
}

// Closing the archive invalidates every block it has handed out, whatever its count.
int CArchiveManager::RemoveArchive(const char* name) {
    const std::string_view wanted = name;
    const auto found = std::find_if(m_archives.begin(), m_archives.end(),
                                    [&](const SArchiveSlot& slot) { return slot.name == wanted; });
    if (found == m_archives.end()) return 0;
    found->archive->CloseResource();
    m_archives.erase(found);
    return 1;
}

int CArchiveManager::CloseArchives() {
    for (SArchiveSlot& slot : m_archives) slot.archive->CloseResource();
    m_archives.clear();
    return 1;
}

// An archive that fails to read the entry counts as a miss, and the search goes on to the next.
const uint8_t* CArchiveManager::GetResource(const char* name, uint32_t* outSize) {
    for (SArchiveSlot& slot : m_archives)
        if (const uint8_t* block = slot.archive->GetResource(name, outSize)) return block;
    return nullptr;
}

bool CArchiveManager::CloseFile(void* block) {
    for (SArchiveSlot& slot : m_archives)
        if (slot.archive->CloseFile(block)) return true;
    return false;
}

// Consults only the directories, so no entry data is read or cached.
int CArchiveManager::HasResource(const char* name) {
    for (const SArchiveSlot& slot : m_archives)
        if (slot.archive->FindEntry(name) >= 0) return 1;
    return 0;
}

std::string CArchiveManager::FindHolder(const char* name) const {
    for (const SArchiveSlot& slot : m_archives)
        if (slot.archive->FindEntry(name) >= 0) return slot.name;
    return {};
}

// Drops cached blocks even while callers still hold them; the archives stay open.
void CArchiveManager::FreeCaches() {
    for (SArchiveSlot& slot : m_archives) slot.archive->FreeAll();
}
