#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/UnitBehaviour.h"
#include "core/Math.h"

class CBaseObject;
class CItemManager;
class CSpellManager;
class CStream;
class CTaggedBlock;
class CTaggedBlockFile;
class CUnit;
class CWorldServer;

// Block ids of the map-object file.
namespace MobBlock {
constexpr uint32_t kRoot = 0xA000;
constexpr uint32_t kAmbient = 0xABD0;
constexpr uint32_t kObjects = 0xB000;
constexpr uint32_t kScriptPlain = 0xACCEECCA;
constexpr uint32_t kScriptScrambled = 0xACCEECCB;
constexpr uint32_t kPlayers = 0xDDDDDDD1;
constexpr uint32_t kRelationsOn = 0xC000;
constexpr uint32_t kRelationsOff = 0xD000;
// The zone's path-search graph, a top-level block after the root.
constexpr uint32_t kGraph = 0x31415926;

constexpr uint32_t kObjectRecord = 0xB001;
constexpr uint32_t kLightRecord = 0xAA01;
constexpr uint32_t kSoundRecord = 0xCC01;
constexpr uint32_t kParticleRecord = 0xDD01;
constexpr uint32_t kUnitRecord = 0xBBBB0000;
constexpr uint32_t kTorchRecord = 0xBBBF0000;
constexpr uint32_t kMagicTrapRecord = 0xBBAB0000;
constexpr uint32_t kLeverRecord = 0xBBAC0000;
constexpr uint32_t kBehaviour = 0xBBBC0000;
constexpr uint32_t kRoutePoint = 0xBBBD0000;
constexpr uint32_t kRouteLook = 0xBBBE0000;
} // namespace MobBlock

// One placed thing of a map-object file. A record is read field by field from its
// block (ReadField gets each field block) and writes itself back as one block.
struct CMobRecord {
    enum EKind : int32_t {
        kObject = 1,
        kLight = 2,
        kSound = 3,
        kParticleSource = 4,
        kUnit = 5,
        kTorch = 6,
        kMagicTrap = 7,
        kLever = 8,
        kTrap = 9,
    };

    explicit CMobRecord(int32_t recordKind) : kind(recordKind) {}
    virtual ~CMobRecord() = default;
    CMobRecord(const CMobRecord&) = default;
    CMobRecord& operator=(const CMobRecord&) = default;

    // One field block of the record; unknown ids are left for the reader to skip.
    virtual void ReadField(CTaggedBlock& /*field*/) {}
    virtual void WriteBlock(CTaggedBlock& /*parent*/) const {}
    virtual std::string GetDisplayName() const { return "error"; }

    int32_t kind;
    // The map id: -1 lets the manager choose; the chosen key is written back.
    int32_t key = -1;
    // The created object, written back (not held).
    CBaseObject* createdObject = nullptr;
    CVector position;
    CQuaternion rotation;
    // Two texts the game does not use, and a value not stored in the file.
    std::string baseString1 = "none";
    std::string baseString2 = "none";
    int32_t unstoredValue = -1;
};

// Kinds 1 and 9, and the base of the unit, torch, magic-trap and lever records.
struct CMobObjectRecord : CMobRecord {
    explicit CMobObjectRecord(int32_t recordKind = kObject) : CMobRecord(recordKind) {}

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;
    std::string GetDisplayName() const override { return std::to_string(number); }
    // The object fields in their file order.
    void WriteObjectFields(CTaggedBlock& block) const;

    int32_t creationKey = 0;
    std::string scriptName;
    // "none" when the record names no model; the object is then made without one.
    std::string modelName = "none";
    std::string prototypeName = "none";
    std::array<float, 3> morph{0.5f, 0.5f, 0.5f};
    // Side 0..31 (units and magic traps read it).
    uint8_t side = 0;
    // The number map tools show as the record's name.
    int32_t number = 0;
    uint8_t dynamic = 0;
    uint8_t visible = 1;
    // The map-object part's two strings and its string list.
    std::string partString1 = "none";
    std::string partString2 = "none";
    std::vector<std::string> partStrings;
};

// The RPG values and item lists a map gives a unit, applied after the unit was made
// from its prototype.
struct CMobUnitState {
    static constexpr size_t kValueBytes = 172;

    // Overwrites what the value block gives (when it is valid) and adds the listed
    // items and spells, made by the item manager.
    void Apply(CUnit& unit, CItemManager* items, CSpellManager* spells) const;
    // A block that holds no values: flag 0, or no speed, life and actions at all.
    bool HoldsValues() const;

    std::array<uint8_t, kValueBytes> values{};
    std::vector<std::string> backpack;
    std::vector<std::string> quickItems;
    std::vector<std::string> spells;
    std::vector<std::string> weapons;
    std::vector<std::string> armour;
    uint8_t valid = 0;
};

struct CMobUnitRecord : CMobObjectRecord {
    CMobUnitRecord();

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;

    std::string unitTypeName = "none";
    CMobUnitState state;
    std::array<CUnitBehaviour, CUnitBehaviour::kLevels> behaviours;
    // Behaviour blocks read so far; a sixth is skipped.
    int32_t behavioursRead = 0;
};

struct CMobTorchRecord : CMobObjectRecord {
    CMobTorchRecord() : CMobObjectRecord(kTorch) {}

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;

    float flameSize = 0.7f;
    CVector flameOffset;
    std::string sound = "nature\\fire\\small.wav";
};

struct CMobMagicTrapRecord : CMobObjectRecord {
    CMobMagicTrapRecord() : CMobObjectRecord(kMagicTrap) {}

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;
    std::string GetDisplayName() const override { return "MagicTrap"; }

    // Bit s set: units of side s are targets. Replaced when the map is placed.
    uint32_t targetMask = 0xFFFFFFFFu;
    std::string spellText;
    // (x, y, radius) and (x, y).
    std::vector<std::array<float, 3>> zones;
    std::vector<std::array<float, 2>> points;
    // Ticks between casts; 0 or less casts when a unit enters.
    int32_t interval = 15;
    uint8_t singleTarget = 0;
    // Filled when the map is placed; not stored.
    CVector positionCopy;
};

// The lever's setup as the record holds it.
struct CLeverSetup {
    // Lock flags, key id, level.
    std::array<int32_t, 3> lock{1, 0, 0};
    int32_t state = 0;
    int32_t stateCount = 2;
    uint8_t useState = 0;
    uint8_t sectorGraph = 0;
    uint8_t cyclic = 0;
};

struct CMobLeverRecord : CMobObjectRecord, CLeverSetup {
    CMobLeverRecord() : CMobObjectRecord(kLever) {}

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;
};

struct CMobLightRecord : CMobRecord {
    CMobLightRecord() : CMobRecord(kLight) {}

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;
    std::string GetDisplayName() const override { return "Light"; }

    // Colour r, g, b and radius.
    std::array<float, 4> values{1, 1, 1, 10};
    // Kept, not applied.
    uint8_t enabled = 1;
};

struct CMobSoundRecord : CMobRecord {
    CMobSoundRecord() : CMobRecord(kSound) {}

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;
    std::string GetDisplayName() const override { return "Sound"; }

    std::vector<std::string> waveNames;
    std::array<int32_t, 2> distances{10, 15};
    std::array<int32_t, 2> intervals{1500, 3000};
    uint8_t ambient = 0;
    // Kept, not applied.
    uint8_t keptFlag = 0;
};

struct CMobParticleSourceRecord : CMobRecord {
    CMobParticleSourceRecord() : CMobRecord(kParticleSource) {}

    void ReadField(CTaggedBlock& field) override;
    void WriteBlock(CTaggedBlock& parent) const override;
    std::string GetDisplayName() const override { return "Particle source"; }

    int32_t particleKind = 0;
    float scale = 1.0f;
};

// The relations of the 32 sides towards each other and their names.
struct CMobPlayerTable {
    static constexpr int kSides = 32;

    CMobPlayerTable();
    int32_t Relation(int a, int b) const { return relations[static_cast<size_t>(a * kSides + b)]; }
    // Bit k set when side k is an enemy of the side.
    uint32_t EnemyMask(int side) const;

    // Entry [a * 32 + b]: side a towards side b (0 ally, 1 neutral, 2 enemy).
    std::array<int32_t, kSides * kSides> relations{};
    std::array<std::string, kSides> names;
};

// Everything one map-object file holds, records keyed (and so created) by map id.
struct CMobContent {
    CMobContent() = default;
    CMobContent(CMobContent&&) = default;
    CMobContent& operator=(CMobContent&&) = default;

    // Files a record under its map id: a later record of an id replaces the earlier one,
    // while records without an id (-1, the manager chooses) are all kept, in file order.
    void AddRecord(std::unique_ptr<CMobRecord> record);

    std::multimap<int32_t, std::unique_ptr<CMobRecord>> records;
    int32_t highestId = -1;
    CMobPlayerTable players;
    std::string script;
    bool hasScript = false;
    bool scriptScrambled = false;
    bool relationFlag = true;
    // The ambient values read: hasWind needs the first two, hasHour the third.
    bool hasAmbient = false;
    bool hasWind = false;
    bool hasHour = false;
    CVector windDirection;
    float windForce = 0;
    float hour = 0;
    bool hasPlayers = false;
};

// A new record of the class a record block id names; null for unknown ids.
std::unique_ptr<CMobRecord> MakeMobRecord(uint32_t blockId);

// Reads a whole map-object file; false (with what was read until then) when its
// blocks are malformed. Unknown blocks and fields are skipped.
[[nodiscard]] bool ReadMapObjectFile(CTaggedBlockFile& file, CMobContent& content);
// Writes the root block with the ambient settings, the records, the script, the
// player table and the relation flag, then the graph block when graph bytes are given.
[[nodiscard]] bool WriteMapObjectFile(CTaggedBlockFile& file, const CMobContent& content,
                                      std::string_view graph = {});
// The root's children in the order WriteMapObjectFile writes them.
void WriteMobRootBlocks(CTaggedBlock& root, const CMobContent& content);

// Reads one map-object file into the world: ambient settings, relations, morph
// quantization, the objects in ascending map id, the units' behaviours and, unless
// restoring, the zone script. False only for a file whose blocks are malformed
// (nothing is then placed).
bool PlaceMapObjects(CTaggedBlockFile& file, CWorldServer& world, bool restoring);
// The second half of PlaceMapObjects, on content already read.
void PlaceMapObjects(CMobContent& content, CWorldServer& world, bool restoring);
// The loading-progress frame shown after the i-th of n records (counting from 1), or
// -1 when none is shown there.
int ProgressFrameAfter(size_t i, size_t n);

// Morph quantization: the points are quantized to 1/127 and split at their medians
// `levels` times; the answer is the centre of each cluster.
std::vector<CVector> ClusterPoints(const std::vector<CVector>& points, int levels);
CVector FindNearestPoint(const std::vector<CVector>& centres, const CVector& point);

// The zone script of a map-object file: the root's plain or scrambled script block,
// the later one winning. False (text empty) when there is none.
[[nodiscard]] bool ReadMobScript(CTaggedBlockFile& file, std::string& text);

// The payload of the top-level graph block after the root, appended to the stream.
// False when the file holds none.
[[nodiscard]] bool ReadMobGraph(CTaggedBlockFile& file, CStream& graph);
