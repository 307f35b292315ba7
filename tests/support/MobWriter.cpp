/*
 * Builds the map-object file, lever table, path graph and light tables of a small sample zone.
 * Records are collected in a CMobContent, and CMobFileWriter::WriteTo copies its own script fields
 * over the content's before the blocks are written. SampleMobContent fills such a content with
 * placed objects, and the functions that take a folder write the results below it.
 * PrepareServerFolder also changes the settings that GetSettings returns, and nothing here sets
 * them back.
 */
#include "support/MobWriter.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "ai/AIPathSearch.h"
#include "app/Settings.h"
#include "core/TaggedBlock.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "support/AIInfoWriter.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"

CMobFileWriter::CMobFileWriter() {
    content.hasAmbient = true;
    content.windDirection = {0, 1, 0};
    content.windForce = 0.3f;
    content.hour = 14.0f;
}

void CMobFileWriter::WriteTo(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    CTaggedBlockFile out;
    if (!out.Open(file.string(), "wb")) throw std::runtime_error("cannot write " + file.string());
    CTaggedBlock root(&out);
    root.BeginBlock(MobBlock::kRoot);
    // Goes in before WriteMobRootBlocks so that the main script block comes later; the terminating
    // zero is passed as part of the string.
    if (!firstScript.empty()) root.WriteStringField(MobBlock::kScriptPlain, firstScript + '\0');
    // Both flags must be set for the ambient settings to count. The result and the script fields
    // are stored in content, so writing changes it.
    content.hasAmbient = content.hasAmbient && withAmbient;
    content.script = script;
    content.scriptScrambled = scrambled;
    WriteMobRootBlocks(root, content);
    root.EndBlock();
    if (!graph.empty())
        out.WriteBytesField(MobBlock::kGraph, {reinterpret_cast<const uint8_t*>(graph.data()), graph.size()});
    if (!out.Close()) throw std::runtime_error("cannot close " + file.string());
}

std::string CMobFileWriter::Bytes() {
    CTempDir dir;
    const std::filesystem::path file = dir / "bytes.mob";
    WriteTo(file);
    return ReadFileBytes(file);
}

// Lays out the two sizes as little-endian 32-bit numbers, then kClasses * kBytesPerSector * width
// * height table bytes. A width of 32 gives the bytes 20 00 00 00. A negative size goes into the
// header as it is but counts as zero for the tables.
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
    // With a height of zero, row can still be positive while there are no tables; the second test
    // keeps the fill inside the string.
    for (size_t i = 0; i < row && 8 + i < bytes.size(); ++i) bytes[8 + i] = static_cast<char>(fill);
    return bytes;
}

std::string_view SampleMobScript() {
    return "GlobalVars(sampleLoaded:float)\n"
           "WorldScript(ConsoleString(\"The sample zone is loaded\"))\n";
}

// The gate of the sample zone: two use points a step in front of and behind it. The
// start zone's lever: a use point on either side of it, where its handle leans.
std::vector<CLeverRecord> SampleLevers() {
    CLeverRecord gate;
    gate.name = "gate";
    gate.offsets = {1.5f, 0, -1.5f, 0};
    gate.count = 2;
    gate.scale = 1.0f;
    gate.duration = 20;
    gate.sound = "nature\\gate.wav";
    // Copied from the gate, so the count of 2, the scale and the sound carry over.
    CLeverRecord lever = gate;
    lever.name = "lever";
    lever.offsets = {1.0f, 0, -1.0f, 0};
    lever.duration = 10;
    return {gate, lever};
}

std::vector<uint8_t> BuildLeversImage(const std::vector<CLeverRecord>& records) {
    CLeverTable table;
    table.GetRecords() = records;
    return table.WriteImage();
}

namespace {

// Fills the fields the placed records share, with number equal to key; the caller sets the rest.
template <class T> T Placed(int32_t key, int32_t creationKey, const char* model, CVector at) {
    T record;
    record.key = key;
    record.number = key;
    record.creationKey = creationKey;
    record.modelName = model;
    record.position = at;
    return record;
}

// A guard of a side; the first one walks a route between three points.
CMobUnitRecord SampleGuard(int32_t key, uint8_t side, CVector at, bool patrols) {
    auto guard = Placed<CMobUnitRecord>(key, CMapObjectManager::kHuman, "guard", at);
    guard.side = side;
    guard.unitTypeName = "Guard";
    guard.prototypeName = "Guard";
    if (patrols) {
        CUnitBehaviour& patrol = guard.behaviours[0];
        patrol.kind = CUnitBehaviour::kPatrol;
        patrol.loop = 1;
        // The route follows two sides of a square from the guard's place: (44, 20), (50, 20), (50,
        // 26) for the sample's first guard. At the last point he looks towards (44, 32).
        for (CVector point : {at, CVector{at.x + 6, at.y, 0}, CVector{at.x + 6, at.y + 6, 0}})
            patrol.route.push_back({point, {}});
        patrol.route.back().looks.push_back({{at.x, at.y + 12, 0}, 0.5f, 30, CRouteLook::kHold});
    }
    return guard;
}

} // namespace

// Sides 1 and 2 are enemies; the magic trap of side 1 guards the road of side 2.
CMobContent SampleMobContent() {
    CMobFileWriter mob;
    CMobContent& content = mob.content;
    // Each record takes the next key, so none replaces another: trees 100 to 102, building 103,
    // gate 104, torch 105, trap 106, guards 107 and 108.
    int32_t key = 100;
    // The trees, the building and the torch stand on the lake's far shore, where the
    // camera's first view over the zone's middle sees them.
    for (CVector at : {CVector{40, 88, 0}, CVector{44, 91, 0}, CVector{84, 90, 0}}) {
        auto& tree = mob.Add(Placed<CMobObjectRecord>(key++, CMapObjectManager::kTree, "crate", at));
        // key has already moved on here: 101, 102 and 103 leave remainders 2, 0 and 1, so the
        // first morph values are 0.5, 0.3 and 0.4.
        tree.morph = {0.3f + 0.1f * static_cast<float>(key % 3), 0.5f, 0.5f};
        tree.partString1 = "bark";
    }
    // Add returns a reference to the record now owned by the content, so a field can still be set
    // after adding.
    mob.Add(Placed<CMobObjectRecord>(key++, CMapObjectManager::kBuilding, "crate", {87, 87, 0})).partString1 =
        "planks";
    auto gate = Placed<CMobLeverRecord>(key++, CMapObjectManager::kLever, "gate", {36, 22, 0});
    gate.scriptName = "gate";
    gate.stateCount = 2;
    mob.Add(std::move(gate));
    auto torch = Placed<CMobTorchRecord>(key++, CMapObjectManager::kTorch, "crate", {80, 92, 0});
    torch.flameOffset = {0, 0, 1.5f};
    torch.partString1 = "torchwood";
    mob.Add(std::move(torch));
    auto trap = Placed<CMobMagicTrapRecord>(key++, CMapObjectManager::kMagicTrap, "crate", {52, 52, 0});
    trap.side = 1;
    trap.spellText = "fireball";
    trap.zones = {{52, 52, 3}};
    mob.Add(std::move(trap));
    mob.Add(SampleGuard(key++, 1, {44, 20, 0}, true));
    mob.Add(SampleGuard(key++, 2, {46, 30, 0}, false));
    content.hasPlayers = true;
    // The table is a flat square with kSides entries per row, and an entry holds one direction
    // only, so enmity is written both ways.
    for (auto [a, b] : {std::pair{1, 2}, std::pair{2, 1}})
        content.players.relations[static_cast<size_t>(a * CMobPlayerTable::kSides + b)] = 2;
    content.script = SampleMobScript();
    // content is a reference into mob, so without the move the return would ask for a copy.
    return std::move(content);
}

void WriteSampleMob(const std::filesystem::path& folder) {
    CMobFileWriter mob;
    mob.script = SampleMobScript();
    mob.WriteTo(folder / "maps" / "sample.mob");
}

void WriteSampleZoneContent(const std::filesystem::path& folder) {
    CMobFileWriter mob;
    mob.content = SampleMobContent();
    // Needed although the content already has the script: WriteTo overwrites that one with this
    // field.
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
    // A message base with a count of zero and no entries.
    CRegWriter messages;
    messages.Section("Messages").Int("Count", 0);
    messages.WriteTo(folder / "SMessBase.reg");
    GetSettings().resourcesPath = folder.string() + "/";
    GetSettings().workPath = folder.string() + "/";
    WriteSampleMenus(folder);
}

// The day/night light tables: a few hours per table, the hours between interpolated. Nights are
// moonlit, bright enough to read the main menu's slabs and to find one's way.
namespace {

std::string SampleLightTables() {
    struct SKey {
        int hour;
        const char* sunlight;
        const char* ambient;
        const char* sky;
    };
    static constexpr SKey kKeys[] = {
        {0, "185,185,205", "115,115,130", "8,10,30"},    {5, "185,165,160", "110,105,115", "60,50,70"},
        {7, "230,190,150", "90,85,85", "150,150,190"},   {12, "255,248,230", "115,115,125", "105,155,225"},
        {18, "240,200,160", "100,95,95", "140,150,200"}, {20, "120,80,80", "55,45,55", "70,50,70"},
        {23, "185,185,205", "115,115,130", "10,12,35"},
    };
    // The three sections list the same hours, each with its own colour column of kKeys. Hours are
    // padded to two digits, so the text begins with [sunlight] and hour00=185,185,205.
    std::string text;
    static constexpr const char* kSections[] = {"sunlight", "ambient", "sky"};
    for (int table = 0; table < 3; ++table) {
        text += std::string("[") + kSections[table] + "]\r\n";
        for (const SKey& key : kKeys) {
            const char* value = table == 0 ? key.sunlight : table == 1 ? key.ambient : key.sky;
            text += std::string(key.hour < 10 ? "hour0" : "hour") + std::to_string(key.hour) + "=" + value +
                    "\r\n";
        }
    }
    return text;
}

} // namespace

void WriteSampleLightTables(const std::filesystem::path& folder) {
    // The command-line zone is lit by the tables of its default region, the listed one by its own.
    for (const char* file : {"LightsRidov.ini", "LightsRovire.ini"})
        WriteFileBytes(folder / "config" / file, SampleLightTables());
}
