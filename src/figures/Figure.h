#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/BoundedReader.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "render/GraphicsProcessor.h"
#include "render/TLPipeline.h"

class CTransformLibrary;

// Morph blends of the figure and bone files: lerp(p, q, t) = p + (q − p)·t, by the
// first parameter within pairs, the second between pairs, the third between halves.
inline float MorphLerp(float p, float q, float t) {
    return p + (q - p) * t;
}
inline float Morph8(const float c[8], float a, float b, float cc) {
    const float m0 = MorphLerp(MorphLerp(c[0], c[1], a), MorphLerp(c[2], c[3], a), b);
    const float m1 = MorphLerp(MorphLerp(c[4], c[5], a), MorphLerp(c[6], c[7], a), b);
    return MorphLerp(m0, m1, cc);
}
// Corners 2 and 5 stand for the second parameter at 1 whatever the first.
inline float Morph6(const float c[6], float a, float b, float cc) {
    const float m0 = MorphLerp(MorphLerp(c[0], c[1], a), c[2], b);
    const float m1 = MorphLerp(MorphLerp(c[3], c[4], a), c[5], b);
    return MorphLerp(m0, m1, cc);
}
// Blends n (6 or 8) corner vectors.
CVector MorphCorners(const CVector* corners, size_t n, float a, float b, float c);

// What the renderer and the figure operations read of a mesh; it never owns.
struct SMeshView {
    std::span<const SPositionBlock> positions;
    std::span<const SPositionBlock> normals;
    std::span<const STexturePair> textures;
    std::span<const SWedge> wedges;
    std::span<const SLightingWord> lighting;
    std::span<const uint16_t> indices;
};

// Hands every whole triangle of the mesh to the processor with its corners' points and
// texels (0..255); triangles naming missing corners are left out.
void EmitMeshTriangles(CGraphicsProcessor& processor, const SMeshView& mesh,
                       std::span<const STrianglePoint> points, STriangleRecord& record);

class CFigure;
class CDXDirect3DDevice;
class CLight;
class CMaterial;
class CTexture;
class CVisualizator;

// The figure's drawing part (made by the client's part manager for key 69).
class CFigureClientSpecific : public CBaseObject {
public:
    static constexpr int32_t kCreationKey = 69;
    int Create() override {
        m_owner = nullptr;
        return 1;
    }
    void Destroy() override { m_owner = nullptr; }
    const char* GetClassName() const override { return "CFigureClientSpecific"; }
    int GetClassId() const override { return 54; }
    CFigure* GetOwner() const { return m_owner; }
    void SetOwner(CFigure* owner) { m_owner = owner; }

    // The plain draw (orientation, position and material are not used): culls, animates
    // the texture atlas and draws the figure's mesh with its own colours. The lit draw
    // lights the figure once (until its lit flag is cleared) and draws through the
    // owner's model instance when it has one. Each answers 1 and writes the covered
    // screen rectangle when one is asked for.
    virtual int Draw(CDXDirect3DDevice* device, const void* orientation, const void* position,
                     const void* material, uint8_t alpha, platform::SRect* rect);
    virtual int DrawLit(CDXDirect3DDevice* device, std::span<CLight* const> lights, CMaterial* material,
                        uint8_t alpha, platform::SRect* rect, CTexture* textureA, CTexture* textureB);
    // The texture offset of atlas-animated kinds (13, 14, 16) from a frame number.
    void SetAtlasPhase(float phase);
    // The debug outline of the bounds while the world's flag 0x4000 is set.
    void DrawBoundsBox(CVisualizator* renderer);
    // The sixteen points of the bounds outline, in the order the line set takes them.
    static std::array<CVector, 16> BoundsBoxPoints(const CBoundingRecord& bounds);
    // The client world's tick count plus the fraction of the running tick.
    float GetFrameNumber() const;
    const platform::SRect& GetScreenRect() const { return m_screenRect; }

private:
    // Steps shared by both draws; false when the draw ends there.
    bool Prepare(CDXDirect3DDevice* device, bool& crossing);
    void KeepRect(platform::SRect* rect, bool drawn, const platform::SRect& covered);

    CFigure* m_owner = nullptr;
    platform::SRect m_screenRect{};
};

// One mesh part of a model, in blocks of four vertices as the pipeline takes them,
// with its bounds, world transform and part and model names.
class CFigure : public CPositionedObject {
public:
    enum : uint32_t {
        kFlagStatic = 0x8,
        kFlagLit = 0x10,
        kFlagLoaded = 0x20,
        kFlagDrawn = 0x40,
        kFlagHidden = 0x80,
        kFlagConstantColours = 0x100,
    };
    static constexpr int kClassId = 68;
    // Local positions farther out than this (squared) are left out of world boxes.
    static constexpr float kFarSquared = 100000000.0f;

    CFigure() { CFigure::Create(); }
    ~CFigure() override;

    int Create() override;
    void Destroy() override { Clear(); }
    const char* GetName() const override { return m_partName.c_str(); }
    const char* GetClassName() const override { return "CFigure"; }
    int GetClassId() const override { return kClassId; }
    void ComposeWorldPosition(const CQuaternion& parentOrientation, const CVector& parentPosition) override;
    void SaveTransform(CStream& file) override { SaveMesh(file); }

    // Takes the transform, part name, topology views, bounds values and material of
    // the other figure; positions, normals and the bounds record stay.
    virtual void ShareTopology(const CFigure& other);
    // Reads a ".fig" image at the cursor with the morph parameters; a loaded figure
    // ignores the call. False when the entry is too short for its counts (missing).
    [[nodiscard]] virtual bool LoadGeometry(CBoundedReader& cursor, float a, float b, float c);
    [[nodiscard]] virtual bool LoadFigGeometry(CBoundedReader& /*cursor*/, float, float, float) {
        return false;
    }
    [[nodiscard]] virtual bool LoadOldGeometry(CBoundedReader& /*cursor*/, float, float, float) {
        return false;
    }

    void Clear();
    void SetClientPart(CFigureClientSpecific* part);
    CFigureClientSpecific* GetClientPart() const { return m_clientPart.Get(); }
    // The screen rectangle of the last draw that asked for one (empty without a part).
    platform::SRect GetScreenRect() const {
        return m_clientPart ? m_clientPart->GetScreenRect() : platform::SRect{};
    }
    void SetOwner(CBaseObject* owner) { m_owner = owner; }
    CBaseObject* GetOwner() const { return m_owner; }

    // Widens the box by the eight world corners of the figure's box.
    void ExtendWorldBox(float& maxX, float& maxY, float& maxZ, float& minX, float& minY, float& minZ) const;
    void SetVertexOffsets(std::span<const CVector> offsets) {
        m_vertexOffsets.assign(offsets.begin(), offsets.end());
    }
    const std::vector<CVector>& GetVertexOffsets() const { return m_vertexOffsets; }
    // One 8-byte point per vertex into out (offsets added); answers the vertex count.
    size_t TransformBlocks(const CTransformLibrary& library, const CMatrix4& matrix, std::span<STLPoint2> out,
                           float extra) const;
    // Hands every triangle to the processor with corners from the transformed points
    // (already turned into pixels); answers the vertex count.
    size_t EmitTriangles(CGraphicsProcessor& processor, int ignored, std::span<const STrianglePoint> points,
                         STriangleRecord& record) const;
    void SaveMesh(CStream& file) const;

    const SMeshView& GetMesh() const { return m_mesh; }
    const std::string& GetPartName() const { return m_partName; }
    void SetPartName(std::string name) { m_partName = std::move(name); }
    const std::string& GetModelName() const { return m_modelName; }
    void SetModelName(std::string name) { m_modelName = std::move(name); }
    const CMatrix4& GetWorldMatrix() const { return m_worldMatrix; }
    CBoundingRecord& GetBounds() { return m_bounds; }
    const CBoundingRecord& GetBounds() const { return m_bounds; }
    const CVector& GetCentre() const { return m_centre; }
    const CVector& GetBoxMinimum() const { return m_boxMinimum; }
    const CVector& GetBoxMaximum() const { return m_boxMaximum; }
    float GetRadius() const { return m_radius; }
    // The bounds values and the bounds record from a centre, a box about it and a radius.
    void SetBoundsValues(const CVector& centre, const CVector& boxMinimum, const CVector& boxMaximum,
                         float radius);
    uint32_t GetMaterialNumber() const { return m_materialNumber; }
    uint32_t GetMaterialKind() const { return m_materialKind; }
    void SetMaterial(uint32_t number, uint32_t kind) {
        m_materialNumber = number;
        m_materialKind = kind;
    }
    std::vector<uint32_t>& GetDiffuse() { return m_diffuse; }
    std::vector<uint32_t>& GetSpecular() { return m_specular; }
    const std::vector<uint32_t>& GetSpecular() const { return m_specular; }
    float m_textureOffset[2] = {0, 0};
    uint32_t m_constantDiffuse = 0xFFFFFFFFu;
    uint32_t m_constantSpecular = 0xFFFFFFFFu;

    // Bounds-only reading of a ".fig" image into the record; false when too short.
    [[nodiscard]] static bool ReadBounds(std::span<const uint8_t> entry, float a, float b, float c,
                                         CBoundingRecord& record);

protected:
    // The two layouts read into one form; positions and normals are owned copies.
    struct SImage {
        uint32_t materialNumber = 0, materialKind = 0;
        CVector centre, boxMinimum, boxMaximum;
        float radius = 0;
        std::vector<SPositionBlock> positions, normals;
        std::span<const uint8_t> textures, indices, wedges, lighting;
        bool old = false;
    };
    [[nodiscard]] static bool ReadFig(CBoundedReader& cursor, float a, float b, float c, SImage& image);
    [[nodiscard]] static bool ReadOld(CBoundedReader& cursor, float a, float b, float c, SImage& image);
    // Stores the values common to both kinds; the positions bound the record.
    void TakeImage(SImage& image, std::vector<SPositionBlock>& positions,
                   std::vector<SPositionBlock>& normals);

    SMeshView m_mesh;

private:
    CTypedRef<CFigureClientSpecific> m_clientPart;
    CBaseObject* m_owner = nullptr;
    CMatrix4 m_worldMatrix;
    std::string m_partName;
    std::string m_modelName;
    std::vector<CVector> m_vertexOffsets;
    std::vector<uint32_t> m_diffuse, m_specular;
    uint32_t m_materialNumber = 0, m_materialKind = 0;
    CVector m_centre, m_boxMinimum, m_boxMaximum;
    float m_radius = 0;
    CBoundingRecord m_bounds;

    friend class CBufferedFigure;
    friend class CModelLoader;
};

// Keeps its own positions and normals; the rest of its mesh stays in the entry it was
// read from (copied only when the entry's bytes are not aligned for their type).
class CSimpleFigure : public CFigure {
public:
    static constexpr int32_t kCreationKey = 65;
    void Destroy() override;
    [[nodiscard]] bool LoadGeometry(CBoundedReader& cursor, float a, float b, float c) override;
    [[nodiscard]] bool LoadFigGeometry(CBoundedReader& cursor, float a, float b, float c) override;
    [[nodiscard]] bool LoadOldGeometry(CBoundedReader& cursor, float a, float b, float c) override;

private:
    bool Take(SImage& image);
    std::vector<SPositionBlock> m_positions, m_normals;
    // Copies of the topology used only for misaligned entries.
    std::vector<STexturePair> m_textures;
    std::vector<SWedge> m_wedges;
    std::vector<SLightingWord> m_lighting;
    std::vector<uint16_t> m_indices;
};

// Keeps its own copies of all six mesh arrays, so the mesh can be changed.
class CBufferedFigure : public CFigure {
public:
    static constexpr int32_t kCreationKey = 66;
    void Destroy() override;
    // Reads a mesh record (LoadMesh); a short one is told on standard error.
    void LoadTransform(CStream& file) override;
    [[nodiscard]] bool LoadGeometry(CBoundedReader& cursor, float a, float b, float c) override;
    [[nodiscard]] bool LoadFigGeometry(CBoundedReader& cursor, float a, float b, float c) override;
    [[nodiscard]] bool LoadOldGeometry(CBoundedReader& cursor, float a, float b, float c) override;

    void UpdateMeshView();
    void UpdateBounds();
    void MirrorX();
    void MirrorY();
    // Reads a mesh record; false (figure unchanged) when short.
    [[nodiscard]] bool LoadMesh(CStream& file);

    std::vector<SPositionBlock> m_positions, m_normals;
    std::vector<SWedge> m_wedges;
    std::vector<SLightingWord> m_lighting;
    std::vector<uint16_t> m_indices;
    std::vector<STexturePair> m_textures;

private:
    bool Take(SImage& image);
};

// The sky dome figure, coloured per vertex by the time of day (render/Sky.cpp).
class CSkyObject : public CBufferedFigure {
public:
    static constexpr int32_t kCreationKey = 68;
    const char* GetClassName() const override { return "CSkyObject"; }
    int GetClassId() const override { return 32; }
    void Destroy() override {
        m_horizonFactors.clear();
        CBufferedFigure::Destroy();
    }

    // Sky and sun colours (red, green, blue, unused) in 0..1. Vertices at height 1 or
    // more take the sky colour opaque and a sun glint by their facing, with their
    // horizon factor as the specular alpha; lower ones are transparent without glint.
    void SetLighting(const CVector& sunDirection, const std::array<float, 4>& sky,
                     const std::array<float, 4>& sun, const std::array<float, 4>& unused);
    const std::vector<float>& GetHorizonFactors() const { return m_horizonFactors; }

private:
    std::vector<float> m_horizonFactors;
};
