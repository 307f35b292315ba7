/*
 * Checks reading and writing of map object files made of tagged blocks. The bytes come either from
 * the writer, filled with one record of each kind, or from small helpers that nest blocks by hand,
 * which gives the reader input the writer would not produce. Read parses the bytes into a content
 * object, and RecordOf then fetches a record by map id for the checks. Point clustering and load
 * progress are tested on their own, without a file.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "core/TaggedBlock.h"
#include "objects/MobFile.h"
#include "support/MobWriter.h"
#include "support/TempDir.h"

namespace {

// Hand-built blocks: id, size including the header, payload.
std::string U32(uint32_t v) {
    // Stores the lowest byte first whatever the machine's byte order: 0xB002 becomes 02 B0 00 00.
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return out;
}
std::string F32(float v) {
    return U32(std::bit_cast<uint32_t>(v));
}
std::string Block(uint32_t id, const std::string& payload = {}) {
    // A block holding one U32 states a size of 12, and an empty block 8. Finished blocks are
    // passed as the payload of the next, so sizes come out right from the inside outwards.
    return U32(id) + U32(static_cast<uint32_t>(payload.size() + 8)) + payload;
}
std::string Root(const std::string& children) {
    return Block(MobBlock::kRoot, children);
}
std::string Objects(const std::string& records) {
    return Block(MobBlock::kObjects, records);
}

bool Read(const std::string& bytes, CMobContent& content) {
    CTaggedBlockFile file;
    // The file is opened on a view of the string's bytes, which stay alive until this function
    // returns. Failing to open and failing to parse both come back as false.
    if (!file.OpenBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) return false;
    return ReadMapObjectFile(file, content);
}

// T may be a base class of the stored record, since dynamic_cast accepts derived ones; the model
// name test reads units and levers as plain object records this way. A record of another class is
// reported and a shared default returned, so the caller's reference stays usable. A found record
// lives in the content, which must outlive the reference.
template <class T> const T& RecordOf(const CMobContent& content, int32_t key) {
    auto it = content.records.find(key);
    EXPECT_NE(it, content.records.end()) << "no record " << key;
    const auto* record = dynamic_cast<const T*>(it->second.get());
    EXPECT_NE(record, nullptr) << "record " << key << " of another class";
    static const T none;
    return record ? *record : none;
}

// One record of every kind, a unit with items, five behaviours and a patrol route.
void FillAllKinds(CMobFileWriter& mob) {
    // partString2 is left unset so that its default can be checked after reading. Keys run from 1
    // to 8, and the round trip expects 8 back as the highest id.
    CMobObjectRecord tree;
    tree.key = 1;
    tree.creationKey = 53;
    tree.modelName = "tree";
    tree.prototypeName = "oak";
    tree.scriptName = "old oak";
    tree.partString1 = "bark";
    tree.partStrings = {"crown", "trunk"};
    tree.position = {1, 2, 3};
    tree.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    tree.morph = {0.1f, 0.2f, 0.3f};
    tree.side = 4;
    tree.number = 77;
    tree.dynamic = 1;
    tree.visible = 0;
    mob.Add(tree);

    CMobUnitRecord unit;
    unit.key = 2;
    unit.creationKey = 50;
    unit.unitTypeName = "Guard";
    unit.state.valid = 1;
    // The cast keeps the low byte: an index of 37 would give 259 and store 3.
    for (size_t i = 0; i < unit.state.values.size(); ++i) unit.state.values[i] = static_cast<uint8_t>(i * 7);
    unit.state.backpack = {"gold ring"};
    unit.state.quickItems = {"scroll", "wand"};
    unit.state.spells = {"fireball{fe;fh}"};
    unit.state.weapons = {"sword.steel"};
    unit.state.armour = {"helmet.iron"};
    for (int32_t level = 0; level < CUnitBehaviour::kLevels; ++level) {
        CUnitBehaviour& behaviour = unit.behaviours[static_cast<size_t>(level)];
        behaviour.kind = level;
        behaviour.alarmLevel = static_cast<uint8_t>(level);
        behaviour.reactionSet = static_cast<uint8_t>(level % 4);
        behaviour.guardRadius = 5.0f + static_cast<float>(level);
    }
    // Level 2 is changed after the loop has given it its common values. Its first route point has
    // no looks and its second has one, so both empty and filled lists are stored.
    CUnitBehaviour& patrol = unit.behaviours[2];
    patrol.loop = 0;
    patrol.flags = CUnitBehaviour::kStayActive;
    patrol.route = {{{10, 10, 0}, {}}, {{20, 10, 0}, {{{25, 30, 0}, 0.5f, -40, CRouteLook::kHold}}}};
    mob.Add(unit);

    CMobTorchRecord torch;
    torch.key = 3;
    torch.flameSize = 0.9f;
    torch.flameOffset = {0, 0.5f, 1.5f};
    torch.sound = "fire.wav";
    mob.Add(torch);

    CMobMagicTrapRecord trap;
    trap.key = 4;
    trap.targetMask = 0x24;
    trap.spellText = "lightning";
    trap.zones = {{1, 2, 3}, {4, 5, 6}};
    trap.points = {{7, 8}};
    trap.interval = -1;
    trap.singleTarget = 1;
    mob.Add(trap);

    CMobLeverRecord lever;
    lever.key = 5;
    lever.lock = {8, 77, 3};
    lever.state = 2;
    lever.stateCount = 3;
    lever.cyclic = 1;
    lever.useState = 1;
    lever.sectorGraph = 1;
    mob.Add(lever);

    CMobLightRecord light;
    light.key = 6;
    light.values = {0.1f, 0.2f, 0.3f, 12};
    light.enabled = 0;
    mob.Add(light);

    CMobSoundRecord sound;
    sound.key = 7;
    sound.waveNames = {"a.wav", "b.wav"};
    sound.distances = {3, 9};
    sound.intervals = {100, 200};
    sound.ambient = 1;
    mob.Add(sound);

    CMobParticleSourceRecord particles;
    particles.key = 8;
    particles.particleKind = 12;
    particles.scale = 2.5f;
    mob.Add(particles);

    mob.content.hasPlayers = true;
    // The table has 32 entries to a row, so this is row 3, column 5, at index 101. The opposite
    // direction, index 163, is expected to keep its default of 1: relations are not mirrored.
    mob.content.players.relations[3 * 32 + 5] = 2;
    mob.content.players.names[31] = "Last";
    mob.content.relationFlag = false;
}

} // namespace

TEST(MobFileTest, EveryRecordKindSurvivesTheRoundTripInBothScriptForms) {
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled script" : "plain script");
        CMobFileWriter mob;
        FillAllKinds(mob);
        mob.script = "WorldScript(ConsoleString(\"hello\"))\n";
        mob.scrambled = scrambled;
        CMobContent read;
        ASSERT_TRUE(Read(mob.Bytes(), read));

        EXPECT_EQ(read.script, mob.script);
        EXPECT_TRUE(read.hasScript);
        EXPECT_EQ(read.scriptScrambled, scrambled);
        EXPECT_FALSE(read.relationFlag);
        EXPECT_EQ(read.players.Relation(3, 5), 2);
        EXPECT_EQ(read.players.Relation(5, 3), 1);
        EXPECT_EQ(read.players.names[31], "Last");
        EXPECT_EQ(read.players.names[0], "Player-0");
        // The test never set wind or hour; they come from the writer, which other tests stop by
        // turning withAmbient off.
        EXPECT_TRUE(read.hasWind && read.hasHour);
        EXPECT_FLOAT_EQ(read.hour, 14.0f);
        EXPECT_EQ(read.highestId, 8);
        ASSERT_EQ(read.records.size(), 8u);

        const auto& tree = RecordOf<CMobObjectRecord>(read, 1);
        EXPECT_EQ(tree.kind, CMobRecord::kObject);
        EXPECT_EQ(tree.creationKey, 53);
        EXPECT_EQ(tree.modelName, "tree");
        EXPECT_EQ(tree.prototypeName, "oak");
        EXPECT_EQ(tree.scriptName, "old oak");
        EXPECT_EQ(tree.partString1, "bark");
        EXPECT_EQ(tree.partString2, "none");
        EXPECT_EQ(tree.partStrings, (std::vector<std::string>{"crown", "trunk"}));
        EXPECT_EQ(tree.position.y, 2);
        EXPECT_EQ(tree.rotation.x, 0.5f);
        EXPECT_EQ(tree.morph, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
        EXPECT_EQ(tree.side, 4);
        EXPECT_EQ(tree.number, 77);
        EXPECT_EQ(tree.GetDisplayName(), "77");
        EXPECT_EQ(tree.dynamic, 1);
        EXPECT_EQ(tree.visible, 0);

        const auto& unit = RecordOf<CMobUnitRecord>(read, 2);
        // The unit built in FillAllKinds is gone by now, so the comparison uses the writer's own
        // record. The cast is unchecked and relies on key 2 being the unit.
        const auto& source = static_cast<const CMobUnitRecord&>(*mob.content.records.find(2)->second);
        EXPECT_EQ(unit.unitTypeName, "Guard");
        EXPECT_EQ(unit.state.values, source.state.values);
        EXPECT_EQ(unit.state.valid, 1);
        EXPECT_EQ(unit.state.backpack, source.state.backpack);
        EXPECT_EQ(unit.state.quickItems, source.state.quickItems);
        EXPECT_EQ(unit.state.spells, source.state.spells);
        EXPECT_EQ(unit.state.weapons, source.state.weapons);
        EXPECT_EQ(unit.state.armour, source.state.armour);
        EXPECT_EQ(unit.behavioursRead, 5);
        for (int32_t level = 0; level < 5; ++level) {
            const CUnitBehaviour& behaviour = unit.behaviours[static_cast<size_t>(level)];
            EXPECT_EQ(behaviour.kind, level);
            EXPECT_EQ(behaviour.alarmLevel, level);
            EXPECT_EQ(behaviour.reactionSet, level % 4);
            EXPECT_EQ(behaviour.guardRadius, 5.0f + static_cast<float>(level));
            // The writer gives every behaviour the unit's position.
            EXPECT_EQ(behaviour.point.x, unit.position.x);
        }
        const CUnitBehaviour& patrol = unit.behaviours[2];
        EXPECT_EQ(patrol.loop, 0);
        EXPECT_EQ(patrol.flags, CUnitBehaviour::kStayActive);
        ASSERT_EQ(patrol.route.size(), 2u);
        EXPECT_EQ(patrol.route[1].position.x, 20);
        ASSERT_EQ(patrol.route[1].looks.size(), 1u);
        EXPECT_EQ(patrol.route[1].looks[0].target.y, 30);
        EXPECT_EQ(patrol.route[1].looks[0].turnTime, 0.5f);
        EXPECT_EQ(patrol.route[1].looks[0].duration, -40);
        EXPECT_EQ(patrol.route[1].looks[0].flags, CRouteLook::kHold);

        const auto& torch = RecordOf<CMobTorchRecord>(read, 3);
        EXPECT_EQ(torch.flameSize, 0.9f);
        EXPECT_EQ(torch.flameOffset.z, 1.5f);
        EXPECT_EQ(torch.sound, "fire.wav");

        const auto& trap = RecordOf<CMobMagicTrapRecord>(read, 4);
        EXPECT_EQ(trap.targetMask, 0x24u);
        EXPECT_EQ(trap.spellText, "lightning");
        EXPECT_EQ(trap.zones, (std::vector<std::array<float, 3>>{{1, 2, 3}, {4, 5, 6}}));
        EXPECT_EQ(trap.points, (std::vector<std::array<float, 2>>{{7, 8}}));
        EXPECT_EQ(trap.interval, -1);
        EXPECT_EQ(trap.singleTarget, 1);
        EXPECT_EQ(trap.GetDisplayName(), "MagicTrap");

        const auto& lever = RecordOf<CMobLeverRecord>(read, 5);
        EXPECT_EQ(lever.lock, (std::array<int32_t, 3>{8, 77, 3}));
        EXPECT_EQ(lever.state, 2);
        EXPECT_EQ(lever.stateCount, 3);
        EXPECT_EQ(lever.cyclic, 1);
        EXPECT_EQ(lever.useState, 1);
        EXPECT_EQ(lever.sectorGraph, 1);

        const auto& light = RecordOf<CMobLightRecord>(read, 6);
        EXPECT_EQ(light.values, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 12}));
        EXPECT_EQ(light.enabled, 0);
        const auto& sound = RecordOf<CMobSoundRecord>(read, 7);
        EXPECT_EQ(sound.waveNames, (std::vector<std::string>{"a.wav", "b.wav"}));
        EXPECT_EQ(sound.distances, (std::array<int32_t, 2>{3, 9}));
        EXPECT_EQ(sound.intervals, (std::array<int32_t, 2>{100, 200}));
        EXPECT_EQ(sound.ambient, 1);
        const auto& particles = RecordOf<CMobParticleSourceRecord>(read, 8);
        EXPECT_EQ(particles.particleKind, 12);
        EXPECT_EQ(particles.scale, 2.5f);
    }
}

TEST(MobFileTest, WriterKeepsTheBlockOrderOfTheFormat) {
    // The lever block: lock, state, count, cyclic, use state, graph flag, then the
    // object fields starting with the string list and the side.
    CMobFileWriter mob;
    CMobLeverRecord lever;
    lever.key = 9;
    mob.Add(lever);
    mob.withAmbient = false;
    const std::string bytes = mob.Bytes();
    const std::vector<uint32_t> expected = {
        0xBBAC0006, 0xBBAC0002, 0xBBAC0003, 0xBBAC0004, 0xBBAC0007, 0xBBAC0008, 0xB00D, 0xB011,
        0xB002,     0xB003,     0xB004,     0xB006,     0xB00E,     0xB007,     0xB008, 0xB00F,
        0xB009,     0xB00A,     0xB013,     0xB014,     0xB012,     0xB016,     0xB00C};
    // Root header, object-list header, lever header.
    size_t at = 24;
    // Three nested headers of 8 bytes start at 0, 8 and 16, which puts the lever's first field at
    // 24. This needs the object list to be the root's first child and the lever its first record.
    ASSERT_EQ(bytes.substr(0, 4), U32(MobBlock::kRoot));
    ASSERT_EQ(bytes.substr(8, 4), U32(MobBlock::kObjects));
    ASSERT_EQ(bytes.substr(16, 4), U32(MobBlock::kLeverRecord));
    for (uint32_t id : expected) {
        ASSERT_LE(at + 8, bytes.size());
        EXPECT_EQ(bytes.substr(at, 4), U32(id));
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        // The size includes the header, so adding it lands on the next sibling: a field with a
        // 4-byte payload moves the position by 12. A wrong size in one block therefore shows up as
        // a wrong id at the next.
        at += size;
    }
}

TEST(MobFileTest, HandBuiltBlocksReadAsTheFormatSays) {
    CMobContent content;
    // A root without children, 8 bytes in all, is a valid file and leaves the content at its
    // defaults, with the relation flag true.
    ASSERT_TRUE(Read(Root(""), content));
    EXPECT_TRUE(content.records.empty());
    EXPECT_FALSE(content.hasAmbient || content.hasScript || content.hasPlayers);
    EXPECT_TRUE(content.relationFlag);

    // Morph stored second, first, third; a repeated map id replaces the first record.
    const std::string twice = Block(0xB001, Block(0xB002, U32(5)) + Block(0xB003, U32(53))) +
                              Block(0xB001, Block(0xB002, U32(5)) + Block(0xB003, U32(54)) +
                                                Block(0xB00C, F32(0.2f) + F32(0.7f) + F32(0.9f)));
    CMobContent replaced;
    ASSERT_TRUE(Read(Root(Objects(twice)), replaced));
    ASSERT_EQ(replaced.records.size(), 1u);
    const auto& object = RecordOf<CMobObjectRecord>(replaced, 5);
    EXPECT_EQ(object.creationKey, 54);
    EXPECT_EQ(object.morph, (std::array<float, 3>{0.7f, 0.2f, 0.9f}));

    // The last relation block wins; empty blocks of other ids are not dispatched.
    CMobContent flags;
    // Both relation blocks are empty and still count by their id: 0xD000 comes last and leaves the
    // flag false. An empty script block, by contrast, does not set hasScript.
    ASSERT_TRUE(Read(Root(Block(0xC000) + Block(0xD000) + Block(MobBlock::kScriptPlain)), flags));
    EXPECT_FALSE(flags.relationFlag);
    EXPECT_FALSE(flags.hasScript);
}

TEST(MobFileTest, RecordsWithoutAMapIdAreEachKeptInFileOrder) {
    // Two trees and a stone that leave the key to the manager, and an id given twice.
    const std::string records = Block(0xB001, Block(0xB003, U32(53))) +
                                Block(0xB001, Block(0xB002, U32(5)) + Block(0xB003, U32(55))) +
                                Block(0xB001, Block(0xB002, U32(0xFFFFFFFF)) + Block(0xB003, U32(54))) +
                                Block(0xB001, Block(0xB003, U32(53))) +
                                Block(0xB001, Block(0xB002, U32(5)) + Block(0xB003, U32(56)));
    CMobContent content;
    // Five records go in and four come out. Those with no id, or with 0xFFFFFFFF, share the key -1
    // and stay apart in file order, while the second record with id 5 replaces the first. The -1
    // keys sort ahead of 5 wherever they stood in the file, and they do not count towards the
    // highest id.
    ASSERT_TRUE(Read(Root(Objects(records)), content));
    std::vector<std::pair<int32_t, int32_t>> read;
    for (const auto& [key, record] : content.records)
        read.emplace_back(key, static_cast<const CMobObjectRecord&>(*record).creationKey);
    const std::vector<std::pair<int32_t, int32_t>> expected{{-1, 53}, {-1, 54}, {-1, 53}, {5, 56}};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(content.highestId, 5);
}

TEST(MobFileTest, ReactionSetsFollowTheNewAndTheOlderForm) {
    struct SCase {
        const char* what;
        std::string fields;
        uint8_t reactionSet;
    };
    // In the older forms the block id carries the value and the byte acts as a switch: 0x05 under
    // 0xBBBC0009 gives 2, not 5. The new form stores the set itself. Later blocks act on earlier
    // ones, so 3 followed by that older form ends at 2. The zero byte is built with an explicit
    // length, because a literal holding just a zero would convert to an empty string.
    const SCase cases[] = {
        {"none given", "", 0},
        {"older form 2", Block(0xBBBC0008, "\x01"), 1},
        {"older forms 2 and 1", Block(0xBBBC0008, "\x01") + Block(0xBBBC0001, "\x01"), 0},
        {"older form 3 with a zero byte", Block(0xBBBC0009, std::string(1, '\0')), 0},
        {"new form", Block(0xBBBC000E, "\x03"), 3},
        {"new form lowered by the older", Block(0xBBBC000E, "\x03") + Block(0xBBBC0009, "\x05"), 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMobContent content;
        ASSERT_TRUE(Read(Root(Objects(Block(MobBlock::kUnitRecord,
                                            Block(0xB002, U32(1)) + Block(MobBlock::kBehaviour, c.fields)))),
                         content));
        EXPECT_EQ(RecordOf<CMobUnitRecord>(content, 1).behaviours[0].reactionSet, c.reactionSet);
    }
}

TEST(MobFileTest, ShortAmbientAndASixthBehaviourReadOnlyWhatIsThere) {
    struct SCase {
        int children;
        bool wind;
        bool hour;
    };
    // One child gives nothing, two give the wind, a third adds the hour, and further ones change
    // neither. The first child holds three floats and the others one.
    for (const SCase& c : {SCase{0, false, false}, SCase{1, false, false}, SCase{2, true, false},
                           SCase{3, true, true}, SCase{6, true, true}}) {
        SCOPED_TRACE(c.children);
        std::string children;
        for (int i = 0; i < c.children; ++i)
            children +=
                i == 0 ? Block(1, F32(0) + F32(1) + F32(0)) : Block(static_cast<uint32_t>(i + 1), F32(3));
        CMobContent content;
        ASSERT_TRUE(Read(Root(Block(MobBlock::kAmbient, children)), content));
        EXPECT_EQ(content.hasWind, c.wind);
        EXPECT_EQ(content.hasHour, c.hour);
    }
    // A field shorter than its value keeps the default.
    CMobContent shortField;
    // The first child has 4 bytes where 12 are needed, and the third has 2 where 4 are needed. The
    // second is complete, yet a wind with part of its data missing is not reported.
    ASSERT_TRUE(Read(Root(Block(MobBlock::kAmbient, Block(1, F32(2)) + Block(2, F32(1)) + Block(3, "ab"))),
                     shortField));
    EXPECT_FALSE(shortField.hasWind);
    EXPECT_FALSE(shortField.hasHour);

    std::string behaviours;
    // The kinds run from 10 to 15, so 14 in slot 4 shows that the sixth block neither overwrites
    // the last slot nor shifts the others.
    for (int32_t kind = 0; kind < 6; ++kind)
        behaviours += Block(MobBlock::kBehaviour, Block(0xBBBC0003, U32(10 + kind)));
    CMobContent unit;
    ASSERT_TRUE(Read(Root(Objects(Block(MobBlock::kUnitRecord, Block(0xB002, U32(3)) + behaviours))), unit));
    const auto& record = RecordOf<CMobUnitRecord>(unit, 3);
    EXPECT_EQ(record.behavioursRead, 5);
    EXPECT_EQ(record.behaviours[4].kind, 14);
}

TEST(MobFileTest, UnknownIdsAreSkippedAndCountsBoundedByTheBytesLeft) {
    // An unknown record is skipped whole, so the id 1 inside it never becomes a record; an unknown
    // field is passed over and the next one still read. The zone count claims 1000000, but the 12
    // bytes behind it are enough for one zone, and the point count has no bytes behind it at all.
    const std::string records =
        Block(0x12345678, Block(0xB002, U32(1))) +
        Block(0xB001, Block(0x99, U32(7)) + Block(0xB002, U32(2))) +
        Block(MobBlock::kMagicTrapRecord, Block(0xB002, U32(3)) +
                                              Block(0xBBAB0003, U32(1000000) + F32(1) + F32(2) + F32(3)) +
                                              Block(0xBBAB0004, U32(0xFFFFFFFF)));
    CMobContent content;
    ASSERT_TRUE(Read(Root(Block(0x4444, "junk") + Objects(records)) + Block(0x5555, "after"), content));
    EXPECT_EQ(content.records.size(), 2u);
    EXPECT_EQ(RecordOf<CMobObjectRecord>(content, 2).kind, CMobRecord::kObject);
    const auto& trap = RecordOf<CMobMagicTrapRecord>(content, 3);
    EXPECT_EQ(trap.zones, (std::vector<std::array<float, 3>>{{1, 2, 3}}));
    EXPECT_TRUE(trap.points.empty());
}

TEST(MobFileTest, TruncatedFilesFailWithoutReadingPastTheirEnd) {
    CMobFileWriter mob;
    FillAllKinds(mob);
    mob.script = "script";
    const std::string bytes = mob.Bytes();
    // Steps of 7 are out of line with the 8-byte headers and 4-byte values, so the cuts fall at
    // varying places within blocks. The full length is left out, since the whole file reads
    // successfully.
    for (size_t length = 0; length < bytes.size(); length += 7) {
        CMobContent content;
        EXPECT_FALSE(Read(bytes.substr(0, length), content)) << length;
    }
}

TEST(MobFileTest, ClusteringQuantizesAndSplitsAtMedians) {
    // A single point keeps its value truncated to a multiple of 1/127.
    const std::vector<CVector> one = ClusterPoints({{0.3f, 0.5f, -0.25f}}, 2);
    ASSERT_EQ(one.size(), 1u);
    // 0.3 x 127 is 38.1 and 0.5 x 127 is 63.5, cut to 38 and 63. The negative value, -31.75,
    // becomes -31, so the cut is towards zero and not downwards.
    EXPECT_NEAR(one[0].x, 38 / 127.0f, 1e-6);
    EXPECT_NEAR(one[0].y, 63 / 127.0f, 1e-6);
    EXPECT_NEAR(one[0].z, -31 / 127.0f, 1e-6);

    // Ten values along x: four clusters, each the weighted mean of its members.
    std::vector<CVector> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({0.1f * static_cast<float>(i), 0.5f, 0.5f});
    const std::vector<CVector> centres = ClusterPoints(ten, 2);
    // Two levels of splitting in half give 2 x 2 clusters.
    ASSERT_EQ(centres.size(), 4u);
    for (const CVector& point : ten) {
        const CVector nearest = FindNearestPoint(centres, point);
        // In a group of three neighbours the outer ones lie 0.1 from the mean, and truncation
        // shifts a value by less than 1/127, so 0.16 leaves a margin without admitting a centre
        // two steps away.
        EXPECT_LT(std::abs(nearest.x - point.x), 0.16f);
        EXPECT_NEAR(nearest.y, 63 / 127.0f, 1e-6);
    }
    // Without levels every point is one cluster of weight 1.
    const std::vector<CVector> all = ClusterPoints({{0, 0, 0}, {1, 0, 0}}, 0);
    ASSERT_EQ(all.size(), 1u);
    // The inputs quantize to 0 and 127, whose mean 63.5 divided by 127 is 0.5; truncating the mean
    // again would give 63/127.
    EXPECT_FLOAT_EQ(all[0].x, 0.5f);
}

TEST(MobFileTest, ProgressIsShownEveryFifthOfTheRecords) {
    std::vector<int> frames;
    // Counting starts at 1, for the number of records done. With 12 records a frame comes at the
    // 3rd, 6th, 9th and 12th, numbered 2 to 5, and -1 stands for no frame in between.
    for (size_t i = 1; i <= 12; ++i) frames.push_back(ProgressFrameAfter(i, 12));
    EXPECT_EQ(frames, (std::vector<int>{-1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5}));
    EXPECT_EQ(ProgressFrameAfter(1, 1), 2);
}

// Object records of every class, with and without a model field: the default "none" is
// what is read and what is written back.
TEST(MobFileTest, ModelNameDefaultsToNoneAndIsWrittenBack) {
    struct SCase {
        const char* what;
        uint32_t block;
        std::string model; // the 0xB006 payload; empty: no field
        const char* read;
    };
    const SCase cases[] = {
        {"object without a model", MobBlock::kObjectRecord, "", "none"},
        {"object with a model", MobBlock::kObjectRecord, "tree", "tree"},
        {"unit without a model", MobBlock::kUnitRecord, "", "none"},
        {"torch without a model", MobBlock::kTorchRecord, "", "none"},
        {"magic trap without a model", MobBlock::kMagicTrapRecord, "", "none"},
        {"lever with a model", MobBlock::kLeverRecord, "gate", "gate"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string fields = Block(0xB002, U32(7));
        // An empty string means that the field is left out altogether, not written as an empty
        // block, so that the default has to come from the reader.
        if (!c.model.empty()) fields += Block(0xB006, c.model);
        CMobContent content;
        ASSERT_TRUE(Read(Root(Objects(Block(c.block, fields))), content));
        EXPECT_EQ(RecordOf<CMobObjectRecord>(content, 7).modelName, c.read);

        CMobFileWriter mob;
        // The records just read are moved into a writer, so content.records must not be used after
        // this.
        mob.content.records = std::move(content.records);
        CMobContent again;
        ASSERT_TRUE(Read(mob.Bytes(), again));
        EXPECT_EQ(RecordOf<CMobObjectRecord>(again, 7).modelName, c.read);
    }
}

// The plain script block holds the text as it is, zeros and all; no script, no block.
TEST(MobFileTest, PlainScriptIsThePayloadAndAbsentWithoutAScript) {
    struct SCase {
        const char* what;
        std::string script;
        bool block;
    };
    // The length 12 is passed explicitly, 5 + 1 + 6 characters, because without it the string
    // would stop at the inner zero.
    const SCase cases[] = {
        {"text only", "WorldScript(ConsoleString(\"hi\"))\n", true},
        {"a zero inside", std::string("first\0second", 12), true},
        {"no script", "", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMobFileWriter mob;
        mob.withAmbient = false;
        mob.script = c.script;
        const std::string bytes = mob.Bytes();
        const std::string expected = Block(MobBlock::kScriptPlain, c.script);
        EXPECT_EQ(bytes.find(U32(MobBlock::kScriptPlain)) != std::string::npos, c.block);
        if (c.block) {
            // The searched block includes its size, so a match shows that no terminator was added
            // to the text.
            EXPECT_NE(bytes.find(expected), std::string::npos);
        }

        CMobContent read;
        ASSERT_TRUE(Read(bytes, read));
        EXPECT_EQ(read.script, c.script);
        EXPECT_EQ(read.hasScript, c.block);

        // Writing the text just read must give the same bytes, so repeated loading and saving does
        // not change the script block.
        CMobFileWriter again;
        again.withAmbient = false;
        again.script = read.script;
        EXPECT_EQ(again.Bytes(), bytes);
    }
}

TEST(MobFileTest, ScriptWrittenWithTheOldTrailingZeroStillReads) {
    const std::string text = "GlobalVars(old:float)\n";
    CMobContent content;
    // Adding '\0' as a character puts a real zero byte into the payload, where it counts towards
    // the block size. This last zero is dropped on reading, whereas a zero inside the text is
    // kept.
    ASSERT_TRUE(Read(Root(Block(MobBlock::kScriptPlain, text + '\0')), content));
    EXPECT_TRUE(content.hasScript);
    EXPECT_EQ(content.script, text);

    // ReadMobScript fetches the script alone and has to drop the zero in the same way. The bytes
    // are held in a named string because the file is opened on a view of them and used in later
    // statements.
    CTaggedBlockFile file;
    const std::string bytes = Root(Block(MobBlock::kScriptPlain, text + '\0'));
    ASSERT_TRUE(file.OpenBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    std::string script;
    EXPECT_TRUE(ReadMobScript(file, script));
    EXPECT_EQ(script, text);
}

TEST(MobFileTest, TheGraphIsFoundOrMissedWithoutAnError) {
    for (const bool withGraph : {true, false}) {
        SCOPED_TRACE(withGraph ? "with a graph" : "without a graph");
        CMobFileWriter mob;
        // The script puts another block into the file, so there is something to pass over even
        // when no graph exists.
        mob.script = "WorldScript()\n";
        if (withGraph) mob.graph = "graph bytes";
        const std::string bytes = mob.Bytes();
        CTaggedBlockFile file;
        ASSERT_TRUE(file.OpenBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
        CMemoryStream graph;
        EXPECT_EQ(ReadMobGraph(file, graph), withGraph);
        // The end of the file ends the search; it is not a damaged block.
        EXPECT_FALSE(file.HasFailed()) << file.GetError();
        // "graph bytes" has 11 characters, so the size also shows that no terminator is copied
        // along. Without a graph the stream stays empty.
        EXPECT_EQ(graph.GetSize(), withGraph ? 11u : 0u);
    }
}
