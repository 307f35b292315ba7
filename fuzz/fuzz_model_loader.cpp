// Arbitrary bytes as a figure entry read by the client's model loader into a model
// instance, then re-morphed in place, coloured, projected, rasterised and removed.
// The first byte picks the morph values (its bits as thirds of each parameter).
#include <cstdint>
#include <span>
#include <vector>

#include "figures/ModelLoader.h"
#include "platform/DebugOutput.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

float Third(uint8_t bits) {
    return static_cast<float>(bits & 3) / 3.0f;
}

// Every range lies inside its array and names what it holds.
void CheckPart(const CModelInstance& instance, const char* name) {
    const SModelPartMesh mesh = instance.GetPartMesh(name);
    Check(mesh.normals.size() * 4 <= 4u * 65536 * 16);
    for (const SPositionBlock& block : mesh.positions)
        for (float w : block.w) Check(w == 1.0f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    const std::span<const uint8_t> entry(data + 1, size - 1);
    static CModelLoader loader(nullptr, "/nonexistent/");
    CModelInstance instance(&loader, "fuzz", Third(pick), Third(pick >> 2), Third(pick >> 4));
    const bool read =
        loader.ReadFigure(&instance, "a", entry, Third(pick), Third(pick >> 2), Third(pick >> 4));
    Check(read == instance.HasPart("a"));
    // The same entry twice: the second part lies behind the first in every array.
    (void)loader.ReadFigure(&instance, "b", entry, 0, 0,
                            0); // the fuzzer looks for faults only: any answer will do
    if (!read) return 0;
    CheckPart(instance, "a");
    const uint32_t blocks = static_cast<uint32_t>(instance.GetPartMesh("a").positions.size());
    loader.RemorphPart(&instance, "a", entry, 1, Third(pick >> 6), 0.5f);
    Check(instance.GetPartMesh("a").positions.size() == blocks);

    std::vector<uint32_t> diffuse, specular;
    Check(instance.FillPartColors("a", 1, 2, diffuse, specular));
    Check(diffuse.size() == 4 * instance.GetPartMesh("a").normals.size());
    Check(instance.LightPart("a", {}, nullptr, 255, diffuse, specular));
    std::vector<STLPoint2> points(4 * size_t{blocks});
    Check(instance.ProjectPart("a", {}, CMatrix4::Identity(), points, 1.0f) == 4 * blocks);
    std::vector<STrianglePoint> pixels(points.size());
    STriangleRecord triangle;
    Check(instance.RasterizePart("a", pixels, triangle) == 4 * blocks);
    Check(instance.RemovePart("a"));
    if (instance.HasPart("b")) CheckPart(instance, "b");
    return 0;
}
