#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "figures/Figure.h"
#include "platform/GfxDevice.h"
#include "render/GraphicsProcessor.h"
#include "render/TLPipeline.h"

class CDXDirect3DDevice;
class CDXDirectDrawSurface;
class CMaterial;
class CModelLoader;

// Where one part lies in the six shared arrays of an instance, in elements.
struct CModelPartRange {
    enum : size_t { kPositions, kNormals, kTextures, kWedges, kLighting, kIndices, kArrays };
    std::array<uint32_t, kArrays> start{};
    std::array<uint32_t, kArrays> count{};
};

// What an instance keeps of every part it has read, even after the part is removed.
struct CModelPartRecord {
    uint32_t materialKind = 0;
    uint32_t materialNumber = 0;
    CBoundingRecord bounds;
    platform::SRect rect{}; // the screen rectangle of the part's last draw that kept one
};

// One part's mesh as the figure reader hands it over.
using SModelPartMesh = SMeshView;

// The specular colour of lit figures: the alpha, with the material's specular colour
// (each channel × 255, truncated) when its flag 0x10 is set.
uint32_t MaterialSpecular(const CMaterial* material, uint8_t alpha);
// The material's three lighting values, for the directional and the point lights alike.
STLLightingFactors MaterialFactors(const CMaterial* material);

// The per-object values a part draw takes: the object's colour arrays, its vertex
// offsets (none: the stored positions) and texture shifts.
struct SPartDrawArgs {
    uint32_t flags = 0;
    std::vector<uint32_t>* diffuse = nullptr;
    std::vector<uint32_t>* specular = nullptr;
    std::span<const CVector> offsets;
    float uShift = 0;
    float vShift = 0;
    CDXDirectDrawSurface* first = nullptr; // both set: the extended draw
    CDXDirectDrawSurface* second = nullptr;
};

// The counted interface of a model's mesh store.
class CModelInstanceBase : public CRefCounted {
public:
    virtual void UpdateScreenRect() = 0;
    virtual bool HasPart(std::string_view name) const = 0;
    virtual void GetPartNames(std::vector<std::string>& names) const = 0;
    [[nodiscard]] virtual bool LoadPart(std::string_view name) = 0;
    virtual bool RemovePart(std::string_view name) = 0;
    virtual bool GetPartGeometry(std::string_view name, const SPositionBlock*& positions,
                                 const SWedge*& wedges, const uint16_t*& indices, uint32_t& blockCount,
                                 uint32_t& indexCount) const = 0;
    virtual bool FillPartColors(std::string_view name, uint32_t diffuse, uint32_t specular,
                                std::vector<uint32_t>& diffuseArray,
                                std::vector<uint32_t>& specularArray) = 0;
    virtual bool LightPart(std::string_view name, std::span<const STLPointLight> lights,
                           const CMaterial* material, uint8_t alpha, std::vector<uint32_t>& diffuseArray,
                           std::vector<uint32_t>& specularArray) = 0;
    // One draw behind the four: offsets and surfaces in the arguments choose between
    // them. Answers the device's result, 2 when the part is missing.
    virtual int DrawPartWith(std::string_view name, const SPartDrawArgs& args) = 0;

    int DrawPart(std::string_view name, uint32_t flags, std::vector<uint32_t>& diffuse,
                 std::vector<uint32_t>& specular, float u, float v) {
        return DrawPartWith(name, {flags, &diffuse, &specular, {}, u, v, nullptr, nullptr});
    }
    int DrawPartOffset(std::string_view name, uint32_t flags, std::vector<uint32_t>& diffuse,
                       std::vector<uint32_t>& specular, std::span<const CVector> offsets, float u, float v) {
        return DrawPartWith(name, {flags, &diffuse, &specular, offsets, u, v, nullptr, nullptr});
    }
    int DrawPartEx(std::string_view name, uint32_t flags, CDXDirectDrawSurface* first,
                   CDXDirectDrawSurface* second, std::vector<uint32_t>& diffuse,
                   std::vector<uint32_t>& specular, float u, float v) {
        return DrawPartWith(name, {flags, &diffuse, &specular, {}, u, v, first, second});
    }
    int DrawPartOffsetEx(std::string_view name, uint32_t flags, CDXDirectDrawSurface* first,
                         CDXDirectDrawSurface* second, std::vector<uint32_t>& diffuse,
                         std::vector<uint32_t>& specular, std::span<const CVector> offsets, float u,
                         float v) {
        return DrawPartWith(name, {flags, &diffuse, &specular, offsets, u, v, first, second});
    }
    virtual uint32_t ProjectPart(std::string_view name, std::span<const CVector> offsets,
                                 const CMatrix4& matrix, std::span<STLPoint2> points, float extra) = 0;
    virtual uint32_t RasterizePart(std::string_view name, std::span<const STrianglePoint> points,
                                   STriangleRecord& record) = 0;
};

// The geometry of all parts of one model at one morph, in six shared arrays with a
// range per part; shared by every object of the model whose morph matches.
class CModelInstance final : public CModelInstanceBase {
public:
    CModelInstance(CModelLoader* loader, std::string modelName, float m1, float m2, float m3);

    void UpdateScreenRect() override;
    bool HasPart(std::string_view name) const override { return m_ranges.contains(name); }
    void GetPartNames(std::vector<std::string>& names) const override;
    [[nodiscard]] bool LoadPart(std::string_view name) override;
    bool RemovePart(std::string_view name) override;
    bool GetPartGeometry(std::string_view name, const SPositionBlock*& positions, const SWedge*& wedges,
                         const uint16_t*& indices, uint32_t& blockCount, uint32_t& indexCount) const override;
    bool FillPartColors(std::string_view name, uint32_t diffuse, uint32_t specular,
                        std::vector<uint32_t>& diffuseArray, std::vector<uint32_t>& specularArray) override;
    bool LightPart(std::string_view name, std::span<const STLPointLight> lights, const CMaterial* material,
                   uint8_t alpha, std::vector<uint32_t>& diffuseArray,
                   std::vector<uint32_t>& specularArray) override;
    int DrawPartWith(std::string_view name, const SPartDrawArgs& args) override;
    uint32_t ProjectPart(std::string_view name, std::span<const CVector> offsets, const CMatrix4& matrix,
                         std::span<STLPoint2> points, float extra) override;
    uint32_t RasterizePart(std::string_view name, std::span<const STrianglePoint> points,
                           STriangleRecord& record) override;

    // False (nothing changes) when a range of that name exists.
    bool AddPart(std::string_view name, const SModelPartMesh& mesh);
    bool SetPartPositions(std::string_view name, std::span<const SPositionBlock> blocks);
    void SetMorph(float m1, float m2, float m3) { m_morph = {m1, m2, m3}; }
    // The part's record, made zeroed when asked to.
    [[nodiscard]] CModelPartRecord* FindPartRecord(std::string_view name);
    CModelPartRecord& MakePartRecord(std::string_view name);
    uint32_t GetMemorySize() const;

    const std::string& GetModelName() const { return m_modelName; }
    const std::array<float, 3>& GetMorph() const { return m_morph; }
    const platform::SRect& GetScreenRect() const { return m_screenRect; }
    // The part's arrays (empty spans when missing).
    SModelPartMesh GetPartMesh(std::string_view name) const;
    void SetDevice(CDXDirect3DDevice* device) { m_device = device; }

private:
    [[nodiscard]] const CModelPartRange* FindRange(std::string_view name) const;
    // The part's positions with the offsets added, in the shared offset copy.
    std::span<const SPositionBlock> Offset(const CModelPartRange& range, std::span<const CVector> offsets);

    std::string m_modelName;
    std::map<std::string, CModelPartRecord, std::less<>> m_records;
    platform::SRect m_screenRect{};
    std::array<float, 3> m_morph{};
    CAlignedArray<SPositionBlock> m_positions;
    CAlignedArray<SPositionBlock> m_normals;
    CAlignedArray<STexturePair> m_textures;
    CAlignedArray<SWedge> m_wedges;
    CAlignedArray<SLightingWord> m_lighting;
    CAlignedArray<uint16_t> m_indices;
    std::map<std::string, CModelPartRange, std::less<>> m_ranges;
    CModelLoader* m_loader; // not counted
    CDXDirect3DDevice* m_device = nullptr;
    CTLPipeline* m_pipeline;
};
