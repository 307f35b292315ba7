#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/BaseObject.h"
#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "figures/ModelInstance.h"

class CDXDirect3DDevice;
class CModelRecord;

// The counted interface of the client's source of model instances.
class CModelLoaderBase : public CBaseObject {
public:
    virtual uint32_t GetCachedCount() const = 0;
    virtual uint32_t GetCacheBytes() const = 0;
    virtual CModelInstance* GetModelWithParts(const std::string& modelName,
                                              const std::vector<std::string>& parts, float m1, float m2,
                                              float m3, bool isPrivate) = 0;
    virtual CModelInstance* GetModel(const std::string& modelName, float m1, float m2, float m3,
                                     bool isPrivate) = 0;
    virtual void ClearCache() = 0;
    virtual CModelInstance* ChangeMorph(CModelInstance* instance, float m1, float m2, float m3) = 0;
};

// Hands out model instances by model name and morph from "figures.res" and
// "menus.res", sharing one instance among requests whose morphs lie within the
// tolerance, and re-morphs instances in place when nobody else holds them.
class CModelLoader final : public CModelLoaderBase {
public:
    // Two morph triples match below this squared distance.
    static constexpr double kMorphTolerance = 0.00001;

    CModelLoader(CDXDirect3DDevice* device, std::string resourcesPath);
    ~CModelLoader() override;

    int Create() override { return 1; }
    void Destroy() override {}
    // The client world lets go of its objects: the cache goes with them.
    void ReleaseLinks() override { ClearCache(); }
    const char* GetClassName() const override { return "CModelLoader"; }
    int GetClassId() const override { return 0; }

    uint32_t GetCachedCount() const override { return static_cast<uint32_t>(m_cache.size()); }
    uint32_t GetCacheBytes() const override;
    CModelInstance* GetModelWithParts(const std::string& modelName, const std::vector<std::string>& parts,
                                      float m1, float m2, float m3, bool isPrivate) override;
    CModelInstance* GetModel(const std::string& modelName, float m1, float m2, float m3,
                             bool isPrivate) override;
    void ClearCache() override;
    CModelInstance* ChangeMorph(CModelInstance* instance, float m1, float m2, float m3) override;

    bool AddArchive(const std::string& path);
    [[nodiscard]] bool LoadPart(CModelInstance* instance, const std::string& partName);
    // Reads one ".fig" image into the instance's part; false when the entry is too
    // short for its counts (the part then stays missing).
    [[nodiscard]] bool ReadFigure(CModelInstance* instance, const std::string& partName,
                                  std::span<const uint8_t> entry, float m1, float m2, float m3);

    // Decodes the positions of a "FIG8" or older-layout figure again under the new
    // morph over the part's positions and bounds; false when nothing was rewritten.
    bool RemorphPart(CModelInstance* instance, const std::string& partName, std::span<const uint8_t> entry,
                     float m1, float m2, float m3);

    CDXDirect3DDevice* GetDevice() const { return m_device.Get(); }
    const std::string& GetResourcesPath() const { return m_resourcesPath; }
    size_t GetArchiveCount() const { return m_archives.size(); }

private:
    [[nodiscard]] std::span<const uint8_t> Find(const std::string& name);
    [[nodiscard]] CModelRecord* FindModelRecord(const std::string& modelName);
    // The figure of a part: the record's ".mod" entry, else the loose file.
    [[nodiscard]] std::span<const uint8_t> FindFigure(CModelRecord* record, const std::string& modelName,
                                                      const std::string& partName);
    [[nodiscard]] CModelInstance* FindCached(const std::string& modelName, float m1, float m2, float m3);
    CModelInstance* Enter(CModelInstance* instance);

    std::string m_resourcesPath;
    CTLPipeline* m_pipeline;
    std::vector<std::pair<std::string, std::unique_ptr<CMappedFileResource>>> m_archives;
    std::unordered_map<std::string, std::unique_ptr<CModelRecord>> m_records;
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    // Ordered byte-wise by name, then by insertion.
    std::multimap<std::string, CModelInstance*> m_cache;
};
