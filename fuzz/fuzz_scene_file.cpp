// Arbitrary bytes as an ".amf" scene: read, checked as the import checks it, and, when
// it passes and holds none of the scenes the import reports as fatal (those end the
// program by design), imported into a bare unit without a registry file.
#include <cstdint>
#include <string>

#include "figures/SceneImport.h"
#include "objects/FakeUnit.h"
#include "platform/DebugOutput.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// The scenes whose import ends in a fatal report: not one top-level object, a first
// position key off frame 0, a pivot other than zero.
bool EndsInAReport(const SSceneContents& scene) {
    size_t topLevel = 0;
    for (const CSceneObject& object : scene.objects) {
        if (object.parentName.empty()) ++topLevel;
        if (object.positionKeys.front().frame != 0 || !(object.pivot == kZeroVector)) return true;
    }
    return topLevel != 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    SSceneContents scene;
    std::string error;
    if (!ReadSceneFile({data, size}, scene, error)) {
        Check(!error.empty());
        return 0;
    }
    Check(scene.nodes.size() == scene.objects.size());
    for (const auto& node : scene.nodes) Check(node->positions.size() == node->textures.size());
    if (!CheckSceneContents("fuzz.AMF", scene) || EndsInAReport(scene)) return 0;
    const size_t nodes = scene.nodes.size();
    CFakeUnit unit;
    unit.Create();
    Check(unit.ImportSceneContents("fuzz.AMF", std::nullopt, std::move(scene)) == 1 ||
          unit.GetImportedFigures().empty());
    if (!unit.GetImportedFigures().empty()) {
        Check(unit.GetImportedFigures().size() == nodes);
        for (const auto& figure : unit.GetImportedFigures()) {
            const SMeshView& mesh = figure->GetMesh();
            for (uint16_t corner : mesh.indices) Check(corner < mesh.wedges.size());
            for (const SWedge& wedge : mesh.wedges) Check(wedge.position < mesh.positions.size() * 4);
        }
    }
    unit.Destroy();
    return 0;
}
