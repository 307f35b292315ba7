#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Math.h"

class CBaseObject;
class CStream;
class CTaggedBlockFile;
class CWorldServer;

// Block ids of the map-object file the server reads itself.
namespace MobBlock {
constexpr uint32_t kRoot = 0xA000;
constexpr uint32_t kAmbient = 0xABD0;
constexpr uint32_t kObjects = 0xB000;
constexpr uint32_t kScriptPlain = 0xACCEECCA;
constexpr uint32_t kScriptScrambled = 0xACCEECCB;
// The zone's path-search graph, a top-level block after the root.
constexpr uint32_t kGraph = 0x31415926;
} // namespace MobBlock

// One placed thing of a map-object file, as the server world creates it. The
// record kinds share these fields; each kind adds its own below.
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

    int32_t kind;
    // -1 lets the manager choose; the chosen key is written back.
    int32_t key = -1;
    // The created object, written back (not held).
    CBaseObject* createdObject = nullptr;
    CVector position;
    CQuaternion rotation;
};

// Kinds 1 and 9, and the base of the unit, torch, magic-trap and lever records.
struct CMobObjectRecord : CMobRecord {
    explicit CMobObjectRecord(int32_t recordKind = kObject) : CMobRecord(recordKind) {}

    int32_t creationKey = 0;
    std::string scriptName;
    std::string modelName;
    std::string prototypeName;
    std::array<float, 3> morph{0.5f, 0.5f, 0.5f};
    uint8_t dynamic = 0;
    uint8_t visible = 1;
    // The map-object part's two strings and its string list.
    std::string partString1 = "none";
    std::string partString2 = "none";
    std::vector<std::string> partStrings;
};

struct CMobUnitRecord : CMobObjectRecord {
    CMobUnitRecord() : CMobObjectRecord(kUnit) {}

    uint8_t side = 0;
    std::string unitTypeName = "none";
    // The RPG value block applied to the unit (172 bytes in the file).
    std::vector<uint8_t> unitData;
    std::vector<std::string> quickItems;
};

struct CMobTorchRecord : CMobObjectRecord {
    CMobTorchRecord() : CMobObjectRecord(kTorch) {}

    CVector flameOffset;
    float flameScale = 0.7f;
    float furtherValue = 0;
};

struct CMobMagicTrapRecord : CMobObjectRecord {
    CMobMagicTrapRecord() : CMobObjectRecord(kMagicTrap) {}

    // The set-up block of the trap (target mask, spell, zones, points, interval).
    std::vector<uint8_t> trapBlock;
};

struct CMobLeverRecord : CMobObjectRecord {
    CMobLeverRecord() : CMobObjectRecord(kLever) {}

    // Lock flags, key id, level; current state and count of states.
    std::array<int32_t, 3> lock{1, 0, 0};
    uint8_t state = 0;
    uint8_t stateCount = 2;
};

struct CMobLightRecord : CMobRecord {
    CMobLightRecord() : CMobRecord(kLight) {}

    // Colour r, g, b and radius.
    std::array<float, 4> values{1, 1, 1, 10};
};

struct CMobSoundRecord : CMobRecord {
    CMobSoundRecord() : CMobRecord(kSound) {}

    std::vector<std::string> waveNames;
    std::array<int32_t, 2> distances{10, 15};
    std::array<int32_t, 2> intervals{1500, 3000};
    uint8_t ambient = 0;
};

struct CMobParticleSourceRecord : CMobRecord {
    CMobParticleSourceRecord() : CMobRecord(kParticleSource) {}

    int32_t particleKind = 0;
    float scale = 1.0f;
};

// Reads one map-object file into the world: the reader walks the root block and its
// children. Placing the records, the ambient values, the relations and the script
// come with the zone content; until then nothing is placed. False only for a file
// whose blocks are malformed.
bool PlaceMapObjects(CTaggedBlockFile& file, CWorldServer& world, bool restoring);

// The zone script of a map-object file: the root's plain or scrambled script block,
// the later one winning. False (text empty) when there is none.
bool ReadMobScript(CTaggedBlockFile& file, std::string& text);

// The payload of the top-level graph block after the root, appended to the stream.
// False when the file holds none.
bool ReadMobGraph(CTaggedBlockFile& file, CStream& graph);
