// Arbitrary bytes as the figure and model files. The first byte picks the reading:
// even, the rest is a ".fig" entry (full reading by both figure kinds, bounds only,
// and the mesh record written and read back, then the bytes as a mesh record);
// odd, the rest is read as a link table, a bone record and a track data block, and
// as a whole packed model image whose entries are read the same ways.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/Stream.h"
#include "figures/FigureManager.h"
#include "platform/DebugOutput.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void ReadFigure(std::span<const uint8_t> entry, float a, float b, float c) {
    CSimpleFigure simple;
    CBoundedReader first(entry);
    if (simple.LoadGeometry(first, a, b, c)) {
        Check(first.Position() <= entry.size());
        const SMeshView& mesh = simple.GetMesh();
        Check(simple.GetDiffuse().size() == mesh.normals.size() * 4);
        CMemoryStream record;
        simple.SaveMesh(record);
        CBufferedFigure copy;
        CMemoryStream input(record.Bytes());
        Check(copy.LoadMesh(input));
        copy.UpdateMeshView();
        Check(copy.GetMesh().indices.size() == mesh.indices.size());
        Check(copy.GetMesh().positions.size() == mesh.positions.size());
    }
    CBufferedFigure buffered;
    CBoundedReader second(entry);
    if (buffered.LoadGeometry(second, a, b, c)) {
        buffered.MirrorX();
        buffered.MirrorY();
        CBoundingRecord record;
        Check(CFigure::ReadBounds(entry, a, b, c, record));
    }
    CBoundingRecord bounds;
    (void)CFigure::ReadBounds(entry, a, b, c, bounds); // the fuzzer looks for faults only: any answer will do
    CBufferedFigure fromRecord;
    CMemoryStream stream(entry);
    if (fromRecord.LoadMesh(stream)) fromRecord.UpdateMeshView();
}

void ReadTrack(std::span<const uint8_t> block) {
    CAnimationTrack track;
    CBoundedReader cursor(block);
    if (!track.SetData(cursor)) return;
    for (float time : {0.0f, 0.5f, 1.0f, 2.75f, 1e9f, -1.0f, NAN}) track.Evaluate(time);
    Check(track.GetVertexOffsets().size() * 12 <= block.size());
}

void ReadModelPieces(std::span<const uint8_t> bytes) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (CFigureManager::ReadLinkTable(bytes, pairs))
        for (const auto& [name, parent] : pairs)
            Check(name.find('\0') == std::string::npos && parent.find('\0') == std::string::npos);
    CAnimationNode node;
    node.m_morph[0] = 0.5f;
    CFigureManager::ApplyBoneRecord(&node, bytes);
    ReadTrack(bytes);
}

void ReadArchiveEntries(CMappedResource& archive, int depth, float a) {
    for (uint32_t k = 0; k < archive.GetEntryCount() && k < 64; ++k) {
        const std::string name(archive.GetEntryName(k));
        uint32_t size = 0;
        const uint8_t* block = archive.GetResource(name, &size);
        if (!block) continue;
        const std::span<const uint8_t> entry(block, size);
        ReadModelPieces(entry);
        ReadFigure(entry, a, 0, 1);
        if (depth < 2) {
            CMappedFileResource nested;
            if (nested.OpenFromMemory(entry, name)) ReadArchiveEntries(nested, depth + 1, a);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const float a = static_cast<float>(mode >> 4) / 15.0f;
    if (mode % 2 == 0) {
        ReadFigure(rest, a, 1 - a, 0.5f);
        return 0;
    }
    ReadModelPieces(rest);
    CModelRecord record;
    record.OpenArchives("fuzz", rest, rest, rest);
    ReadArchiveEntries(record.m_model, 0, a);
    for (uint32_t k = 0; k < record.m_animations.GetEntryCount() && k < 16; ++k)
        if (CMappedResource* animation =
                record.GetAnimation(std::string(record.m_animations.GetEntryName(k))))
            ReadArchiveEntries(*animation, 2, a);
    return 0;
}
