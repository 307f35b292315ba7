#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/ResourceArchive.h"

// A manager that keeps an ordered list of named open archives and asks each in
// turn; the managers of items, spells, figures, materials, textures and map
// objects derive from it.
class CArchiveManager : public CBaseManager {
public:
    CArchiveManager() = default;
    ~CArchiveManager() override;

    void Destroy() override;

    // 1; an archive of exactly this name already in the list is not opened again.
    // 0 when the archive was refused as damaged (it is then not kept).
    int AddArchive(const char* name) override;
    int RemoveArchive(const char* name) override;
    int CloseArchives() override;
    // The first archive in list order that holds the name answers.
    const uint8_t* GetResource(const char* name, uint32_t* outSize = nullptr) override;
    bool CloseFile(void* block) override;
    int HasResource(const char* name) override;
    // The name of the first archive in list order that holds the entry; empty when none.
    std::string FindHolder(const char* name) const;
    void FreeCaches() override;

    size_t GetArchiveCount() const { return m_archives.size(); }
    CMappedResource* GetArchive(size_t index) const { return m_archives.at(index).archive.get(); }

private:
    struct SArchiveSlot {
        std::string name;
        std::unique_ptr<CMappedResource> archive;
    };
    std::vector<SArchiveSlot> m_archives;
};
