// The transform-and-lighting pipeline's hot paths against the 27.5 ms client frame:
// transforming, clip-coding and projecting 100,000 vertices (goal: at most 10% of the
// frame) and classifying 5,000 bounding records (goal: at most 1%). A plain per-vertex
// CMatrix4 product over the same vertices runs beside them as the baseline. The shares
// of the frame are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "render/TLPipeline.h"
#include "render/TransformLibrary.h"

namespace {

// Must stay a multiple of four: vertices are stored four to a block, so 100,000 makes 25,000
// blocks, and the output arrays are sized by vertex while the loops and the pipeline run by block.
constexpr size_t kVertexCount = 100000;
constexpr size_t kBlockCount = kVertexCount / 4;
constexpr size_t kBoxCount = 5000;
constexpr double kFrameMilliseconds = 27.5;

// Linear congruential step on the caller's state. Unsigned arithmetic wraps at 32 bits by
// definition, so a fixed seed repeats the same data in every run.
uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

float RandomIn(uint32_t& state, float low, float high) {
    // Dropping the low 8 bits leaves 24, which a float holds exactly, and dividing by 2^24 gives a
    // fraction from 0 up to but not including 1. A shifted value of 8388608 is one half, so the
    // range 5 to 400 yields 202.5.
    return low + (high - low) * static_cast<float>(NextRandom(state) >> 8) / 16777216.0f;
}

// The renderer's camera: 2π/7 field of view, 4:3, near 1, far 2000, on an 800 × 600 view.
CMatrix4 ClipMatrix() {
    CMatrix4 projection;
    CTransformLibrary::MakeProjection(projection, 3.14159265f * 0.2857142857f, 4.0f / 3, 1, 2000);
    CMatrix4 flip;
    CTransformLibrary::MakeFlipY(flip);
    // Points are column vectors here, so the right-hand factor applies first: projection, then the
    // flip. Swapping the factors would give a different matrix.
    return flip * projection;
}

// Vertices in front of the camera, a tenth of them beyond the view's sides so the
// clip-code path (not the all-inside shortcut) is what is measured.
const std::vector<SPositionBlock>& Blocks() {
    // Built once, on the first call. Both vertex benchmarks call this ahead of their timed loops,
    // so generation is not measured and they work on identical vertices.
    static const std::vector<SPositionBlock> blocks = [] {
        std::vector<SPositionBlock> result(kBlockCount);
        uint32_t state = 11;
        for (SPositionBlock& block : result) {
            for (int lane = 0; lane < 4; ++lane) {
                const float depth = RandomIn(state, 5, 400);
                const float reach = NextRandom(state) % 10 == 0 ? 1.5f : 0.4f;
                // Scaling by depth makes reach a bound on x / z and y / z, whatever the distance.
                // At depth 100, a reach of 0.4 keeps x within 40 units of the axis, while 1.5 lets
                // it go out to 150.
                block.x[lane] = RandomIn(state, -reach, reach) * depth;
                block.y[lane] = RandomIn(state, -reach, reach) * depth;
                block.z[lane] = depth;
            }
        }
        return result;
    }();
    return blocks;
}

// Baseline: the plain product of CMatrix4 with each position, nothing else.
void BM_PlainMatrixProduct(benchmark::State& state) {
    const CMatrix4 clip = ClipMatrix();
    const std::vector<SPositionBlock>& blocks = Blocks();
    std::vector<STLPosition> out(kVertexCount);
    for (auto _ : state) {
        for (size_t b = 0; b < kBlockCount; ++b) {
            for (size_t lane = 0; lane < 4; ++lane) {
                CMatrix4 point;
                // The vertex occupies column 0 and the other three columns stay zero, so a full 4
                // × 4 product is paid for per vertex. The 1 in the fourth row lets the matrix's
                // translation column take effect.
                point.m.fill(0);
                point.At(0, 0) = blocks[b].x[lane];
                point.At(1, 0) = blocks[b].y[lane];
                point.At(2, 0) = blocks[b].z[lane];
                point.At(3, 0) = 1;
                const CMatrix4 product = clip * point;
                // Column 0 of the product is the clip-space position. Lane 3 of block 2 lands at
                // index 11.
                out[4 * b + lane] = {product.At(0, 0), product.At(1, 0), product.At(2, 0), product.At(3, 0)};
            }
        }
        // Makes the buffer and its contents count as observed. Without this pair the compiler
        // could drop the stores, and the work behind them, because nothing reads the results.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVertexCount));
}

// A mesh draw's path: clip-code transform, assembly into screen vertices, projection.
void BM_TransformClipProject(benchmark::State& state) {
    CTLPipeline pipeline;
    pipeline.SetViewportSize(800, 600);
    CMatrix4 projection;
    CTransformLibrary::MakeProjection(projection, 3.14159265f * 0.2857142857f, 4.0f / 3, 1, 2000);
    // This is the projection without the flip. The flipped product from ClipMatrix goes to
    // TransformClipBlocks separately, so a change of camera has to be made in both places.
    pipeline.SetProjection(projection, false);
    pipeline.SetFogRange(150, 2000);
    const CMatrix4 clip = ClipMatrix();
    const std::vector<SPositionBlock>& blocks = Blocks();
    std::vector<STLPosition> positions(kVertexCount);
    std::vector<uint8_t> codes(kVertexCount);
    std::vector<STLVertex> vertices(kVertexCount);
    int visibility = 0;
    for (auto _ : state) {
        visibility = pipeline.TransformClipBlocks(clip, blocks, positions, codes, kBlockCount);
        // The assembly copy is timed as part of the draw. It also refills the vertices in each
        // iteration, so Project starts from fresh clip-space positions and not from what it left
        // behind last time.
        for (size_t i = 0; i < kVertexCount; ++i) {
            const STLPosition& p = positions[i];
            vertices[i] = {p.x, p.y, p.z, p.w, 0xFFFFFFFF, 0xFF000000, 0, 0};
        }
        pipeline.Project(vertices, kVertexCount);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    // Tests the answer of the last iteration. If the vertices did not straddle the view's edge, a
    // different path would have been timed, so the run is reported as an error.
    if (visibility != kVisibilityCrossing) state.SkipWithError("the mesh should cross the view");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVertexCount));
}

void BM_ClassifyBox(benchmark::State& state) {
    CTransformLibrary library;
    // ClassifyBox receives just the record, so the camera has to be on the clip stack before the
    // timed loop starts.
    library.PushMatrix(ClipMatrix(), CTransformLibrary::kStackClip);
    std::vector<CBoundingRecord> boxes(kBoxCount);
    uint32_t random = 5;
    for (CBoundingRecord& box : boxes) {
        // The range runs past both the near distance of 1 and the far distance of 2000, mixing
        // records behind the camera, within its depth range and beyond it.
        const float depth = RandomIn(random, -50, 2500);
        box.flags = CBoundingRecord::kSphere | CBoundingRecord::kBox;
        box.centre = {RandomIn(random, -1, 1) * depth, RandomIn(random, -1, 1) * depth, depth};
        box.radius = RandomIn(random, 0.5f, 8);
        // The extents are written without adding the centre. A radius of 4 gives -2 to 2 in x and
        // y, and -4 to 0 in z.
        box.boxMinimum = {-box.radius * 0.5f, -box.radius * 0.5f, -box.radius};
        box.boxMaximum = {box.radius * 0.5f, box.radius * 0.5f, 0};
    }
    int answers = 0;
    for (auto _ : state) {
        // Restarting the sum keeps it from growing with the iteration count, and adding up the
        // answers gives each call a result that is used.
        answers = 0;
        for (const CBoundingRecord& box : boxes) answers += library.ClassifyBox(box);
        benchmark::DoNotOptimize(answers);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBoxCount));
}

} // namespace

// main looks the times up by these function names as strings, so a renamed benchmark must be
// renamed there too.
FASTEST_OF_SEVEN(BM_PlainMatrixProduct);
FASTEST_OF_SEVEN(BM_TransformClipProject);
FASTEST_OF_SEVEN(BM_ClassifyBox);

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv. Whatever remains is unknown and ends
    // the program with 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double budget = kFrameMilliseconds;
    // A time of zero or less prints nothing, which also keeps the division by ms in the comparison
    // below from dividing by zero.
    if (const double ms = reporter.Time("BM_TransformClipProject"); ms > 0) {
        // The last figure is the time over a tenth of the frame, 2.75 ms. A run of 2.2 ms prints
        // as 8.00% of the frame and 0.80 of the allowance; above 1 the goal is missed.
        std::printf(
            "Transform, clip-code and project 100,000 vertices: %.3f ms = %.2f%% of the 27.5 ms frame "
            "(goal <= 10%%; %.2f of the allowance)\n",
            ms, ms / budget * 100, ms / (budget * 0.10));
        if (const double plain = reporter.Time("BM_PlainMatrixProduct"); plain > 0)
            std::printf(
                "  plain CMatrix4 product of the same vertices: %.3f ms (%.2fx the pipeline's time)\n", plain,
                plain / ms);
    }
    if (const double ms = reporter.Time("BM_ClassifyBox"); ms > 0)
        std::printf(
            "ClassifyBox of 5,000 records: %.3f ms = %.3f%% of the 27.5 ms frame (goal <= 1%%; %.2f of the "
            "allowance)\n",
            ms, ms / budget * 100, ms / (budget * 0.01));
    return 0;
}
