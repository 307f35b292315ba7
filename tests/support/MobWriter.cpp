#include "support/MobWriter.h"

#include <stdexcept>
#include <vector>

#include "ai/AIPathSearch.h"
#include "core/TaggedBlock.h"
#include "objects/MobFile.h"
#include "support/AIInfoWriter.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "world/Settings.h"

void CMobFileWriter::WriteTo(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    CTaggedBlockFile out;
    if (!out.Open(file.string(), "wb")) throw std::runtime_error("cannot write " + file.string());
    CTaggedBlock root(&out);
    root.BeginBlock(MobBlock::kRoot);
    if (withAmbient) {
        CTaggedBlock ambient(&root);
        ambient.BeginBlock(MobBlock::kAmbient);
        ambient.WriteVectorField(1, {0, 1, 0});
        ambient.WriteFloatField(2, 0.3f);
        ambient.WriteFloatField(3, 14.0f);
        ambient.WriteFloatField(4, 0);
        ambient.WriteFloatField(5, 0);
        ambient.EndBlock();
    }
    if (!firstScript.empty()) root.WriteStringField(MobBlock::kScriptPlain, firstScript + '\0');
    if (scrambled)
        root.WriteScrambledStringField(MobBlock::kScriptScrambled, script);
    else
        root.WriteStringField(MobBlock::kScriptPlain, script + '\0');
    root.EndBlock();
    if (!graph.empty())
        out.WriteBytesField(MobBlock::kGraph, {reinterpret_cast<const uint8_t*>(graph.data()), graph.size()});
    if (!out.Close()) throw std::runtime_error("cannot close " + file.string());
}

std::string CMobFileWriter::Bytes() const {
    CTempDir dir;
    const std::filesystem::path file = dir / "bytes.mob";
    WriteTo(file);
    return ReadFileBytes(file);
}

std::string MakeGraphBytes(int32_t width, int32_t height, uint8_t fill) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(width) >> (8 * i));
        bytes[static_cast<size_t>(4 + i)] = static_cast<char>(static_cast<uint32_t>(height) >> (8 * i));
    }
    const size_t row =
        static_cast<size_t>(CAIPathSearch::kBytesPerSector) * static_cast<size_t>(std::max(width, 0));
    const size_t tables =
        static_cast<size_t>(CAIPathSearch::kClasses) * row * static_cast<size_t>(std::max(height, 0));
    bytes.append(tables, '\0');
    for (size_t i = 0; i < row && 8 + i < bytes.size(); ++i) bytes[8 + i] = static_cast<char>(fill);
    return bytes;
}

std::string_view SampleMobScript() {
    return "GlobalVars(sampleLoaded:float)\n"
           "WorldScript(ConsoleString(\"The sample zone is loaded\"))\n";
}

void WriteSampleMob(const std::filesystem::path& folder) {
    CMobFileWriter mob;
    mob.script = SampleMobScript();
    mob.WriteTo(folder / "maps" / "sample.mob");
}

void WriteSampleServerZone(const std::filesystem::path& folder) {
    WriteSampleZone(folder);
    WriteFileBytes(folder / "maps" / "sample.grp", MakeGraphBytes(32, 32));
    WriteSampleMob(folder);
    SampleAIInfo().Archive().WriteTo(folder / "aiinfo.res");
    WriteSampleFigures(folder);
}

void PrepareServerFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    CRegWriter messages;
    messages.Section("Messages").Int("Count", 0);
    messages.WriteTo(folder / "SMessBase.reg");
    GetSettings().resourcesPath = folder.string() + "/";
    GetSettings().workPath = folder.string() + "/";
    WriteSampleMenus(folder);
}
