#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "render/TLPipeline.h"

namespace platform {
struct SRect;
}

// The drawing routines' scratch arrays grow to the largest count asked and never shrink.
template <class T> void GrowTo(std::vector<T>& array, size_t count) {
    if (array.size() < count) array.resize(count);
}

// Holder of the transform-and-lighting pipeline and of sixteen stacks of sixteen 4 × 4
// matrices through which every drawing routine passes its matrices. It builds the
// renderer's standard matrices, classifies bounding records against the view volume and
// transforms whole objects with or without clip codes depending on where their box lies.
// Matrices use column vectors: p′ = M · p, translation in column 3, A · B applies B first.
//
// Stack roles as the renderer fills them: 1 object to screen (unclipped transforms),
// 2 object to clip space (classification and clipped transforms), 6 projection,
// 7 y flip, 8 viewport. Main thread only.
class CTransformLibrary : public CRefCounted {
public:
    static constexpr size_t kStackCount = 16;
    static constexpr size_t kStackCapacity = 16;
    enum : size_t {
        kStackScreen = 1,
        kStackClip = 2,
        kStackProjection = 6,
        kStackFlipY = 7,
        kStackViewport = 8,
    };

    CTransformLibrary();
    CTransformLibrary(const CTransformLibrary&) = delete;
    CTransformLibrary& operator=(const CTransformLibrary&) = delete;

    CTLPipeline& GetPipeline() const { return *m_pipeline; }

    // Pushes top · matrix (the matrix itself on an empty stack). A push onto a full
    // stack or an unknown stack is refused with a trace and answers false.
    bool PushMatrix(const CMatrix4& matrix, size_t stack);
    // Removes the top; an empty or unknown stack stays as it is.
    void PopMatrix(size_t stack);
    // The top of the stack, or null when it is empty or unknown.
    const CMatrix4* GetTop(size_t stack) const;
    size_t GetDepth(size_t stack) const;
    // Empties all sixteen stacks.
    void ClearStacks();

    // Perspective projection with s = sin(fov / 2), c = cos(fov / 2): (0,0) = c,
    // (1,1) = c · aspect, (2,2) = s · far / (far − near), (2,3) = −near · (2,2),
    // (3,2) = s. Clip depth z / w runs from 0 at near to 1 at far.
    static void MakeProjection(CMatrix4& out, float fieldOfView, float aspect, float nearPlane,
                               float farPlane);
    // The view matrix of an object's local position and orientation: rows 0..2 are the
    // orientation's axes, column 3 moves the position to the origin. Row 2 applied to a
    // point gives its depth along the view.
    static void MakeViewMatrix(CMatrix4& out, const CPositionedObject& object);
    // The identity with (1,1) = −1.
    static void MakeFlipY(CMatrix4& out);
    // Clip space to pixels over the rectangle's size with integer halves; its left and
    // top are not added.
    static void MakeViewportMatrix(CMatrix4& out, const platform::SRect& rectangle);
    // Projection along the direction onto the plane z = 0, after turning the direction's
    // heading onto the x axis.
    static void MakeShadowProjection(CMatrix4& out, const CVector& direction);

    // Against the top of the clip stack: the cube (flag 1) and then the box (flag 2)
    // each give kVisibilityOutside when all eight corners share a clip-code bit and
    // kVisibilityInside when none has any; otherwise (no flag, or no matrix)
    // kVisibilityCrossing.
    int ClassifyBox(const CBoundingRecord& box) const;

    // Whole-object transforms: the box (none counts as crossing) decides between the
    // unclipped transform (answer 0), nothing (answer 2) or the clip-code transform with
    // the clip stack (the pipeline's answer). Counts in blocks or points.
    int TransformMeshBlocks(std::span<const SPositionBlock> source, std::span<STLPosition> output,
                            std::span<uint8_t> codes, size_t blockCount, const CBoundingRecord* box) const;
    // Terrain points stay in clip space on every path; the caller projects.
    int TransformTerrainPoints(std::span<const STLPosition> source, std::span<STLPosition> output,
                               std::span<uint8_t> codes, size_t count, const CBoundingRecord* box) const;

private:
    CTLPipeline* m_pipeline;
    std::vector<CMatrixStack> m_stacks;
};
