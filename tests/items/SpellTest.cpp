/*
 * Checks spells from their byte layout up to the ways they are built from text. The first tests
 * work on bare effects and spells: streaming, counting down, and answers derived from id, flags
 * and sides. The later ones run on the sample databases, where a text names a prototype and the
 * runes added to it. The spell manager and its constructor turn that into a registered spell, and
 * the constructor lets go of the manager once it is done. The databases are global state that some
 * tests edit before building, and a spell returns to its manager's pool when its last reference
 * goes.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "core/Stream.h"
#include "items/ItemsFixture.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "objects/MapObject.h"
#include "support/ModelWriter.h"
#include "support/TempDir.h"
#include "world/WorldClient.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Cuts the rune array at GetRuneCount(), so the expected lists below need no zero padding up to
// eight bytes.
std::vector<uint8_t> RuneBytes(const CSpell& spell) {
    return {spell.runes.begin(), spell.runes.begin() + static_cast<long>(spell.GetRuneCount())};
}

} // namespace

// The layout is code and scale at one byte each, two zero bytes, then duration, power and radius
// at four bytes each: 4 + 4 + 4 + 4 = 16. Origin is set to 1 so that a stray write of it would
// show.
TEST(CTimedEffectTest, StreamsSixteenBytesWithoutTheOrigin) {
    CTimedEffect effect;
    effect.code = 39;
    effect.scale = 24;
    effect.duration = -5;
    effect.power = 2.5f;
    effect.radius = 1.25f;
    effect.origin = 1;
    CMemoryStream stream;
    effect.Save(stream);
    Bytes expected = {39, 24, 0, 0};
    PutU32(expected, static_cast<uint32_t>(-5));
    PutF32(expected, 2.5f);
    PutF32(expected, 1.25f);
    EXPECT_EQ(stream.ToVector(), expected);

    CMemoryStream in(expected);
    CTimedEffect loaded;
    loaded.Load(in);
    EXPECT_TRUE(in.IsOk());
    EXPECT_EQ(loaded.code, 39);
    EXPECT_EQ(loaded.scale, 24);
    EXPECT_EQ(loaded.duration, -5);
    EXPECT_EQ(loaded.power, 2.5f);
    EXPECT_EQ(loaded.radius, 1.25f);
    EXPECT_EQ(loaded.origin, 0);

    // Nine bytes hold the first four, the duration and one byte of the power, so reading breaks
    // off inside a field and the stream must report it.
    CMemoryStream cut(std::span<const uint8_t>(expected.data(), 9));
    loaded.Load(cut);
    EXPECT_FALSE(cut.IsOk());
}

// Load clamps the duration to the range from -kMaxDuration to kMaxDuration. CountDown subtracts
// one whatever the sign, so a raw INT32_MIN would overflow on the first call; after the clamp,
// held - 1 still fits.
TEST(CTimedEffectTest, StreamedDurationsAreHeldSoCountingDownCannotOverflow) {
    constexpr int32_t most = CTimedEffect::kMaxDuration;
    const std::array<std::pair<int32_t, int32_t>, 5> cases{
        {{INT32_MIN, -most}, {-most - 1, -most}, {-5, -5}, {most, most}, {INT32_MAX, most}}};
    for (const auto& [streamed, held] : cases) {
        Bytes bytes = {1, 16, 0, 0};
        PutU32(bytes, static_cast<uint32_t>(streamed));
        PutF32(bytes, 1.0f);
        PutF32(bytes, 2.0f);
        CMemoryStream in(bytes);
        CTimedEffect effect;
        effect.Load(in);
        EXPECT_EQ(effect.duration, held) << streamed;
        // CountDown tells whether the duration is still above zero after the subtraction: 1
        // becomes 0 and gives false, and -5 moves on to -6 and gives false too.
        EXPECT_EQ(effect.CountDown(), held > 1) << streamed;
        EXPECT_EQ(effect.duration, held - 1) << streamed;
    }
}

// From 2, the first call leaves 1 and returns true, the second leaves 0 and returns false. Clear
// resets code, scale, power and origin but leaves the radius at 4, so a cleared effect must not be
// expected to have a zero radius.
TEST(CTimedEffectTest, ClearKeepsTheRadiusAndCountDownEndsAtZero) {
    CTimedEffect effect{7, 16, 2, 3.0f, 4.0f, 1};
    EXPECT_TRUE(effect.CountDown());
    EXPECT_FALSE(effect.CountDown());
    EXPECT_EQ(effect.duration, 0);
    effect.Clear();
    EXPECT_EQ(effect.code, 0);
    EXPECT_EQ(effect.scale, 0);
    EXPECT_EQ(effect.power, 0.0f);
    EXPECT_EQ(effect.origin, 0);
    EXPECT_EQ(effect.radius, 4.0f);
}

// The 64 bytes are the 16 of the effect, eight four-byte fields (up to 48), eight rune bytes (up
// to 56), then the word set by SetFlags and the required skill. Speed, range, mana and price are
// stored as floats, the other four-byte fields after the effect as integers.
TEST(CSpellTest, SavesTheSixtyFourByteBlockAndLoadsIt) {
    CSpell spell;
    spell.Create();
    spell.effect = {3, 16, 45, 20.0f, 2.0f, 0};
    spell.speed = 15;
    spell.range = 12;
    spell.targets = -2;
    spell.flags = 0x20000003;
    spell.mana = 15;
    spell.counter = 4;
    spell.price = 114;
    spell.value14 = 14;
    spell.runes = {1, 1, 2, 0, 0, 0, 0, 0};
    // This word is separate from the flags member set above: flags lies at byte 28 of the block,
    // this one at byte 56.
    spell.SetFlags(0x80);
    spell.requiredSkill = 6;
    CMemoryStream stream;
    spell.Save(stream);

    Bytes expected = {3, 16, 0, 0};
    PutU32(expected, 45);
    PutF32(expected, 20.0f);
    PutF32(expected, 2.0f);
    PutF32(expected, 15);
    PutF32(expected, 12);
    PutU32(expected, static_cast<uint32_t>(-2));
    PutU32(expected, 0x20000003);
    PutF32(expected, 15);
    PutU32(expected, 4);
    PutF32(expected, 114);
    PutU32(expected, 14);
    for (uint8_t rune : {1, 1, 2, 0, 0, 0, 0, 0}) expected.push_back(rune);
    PutU32(expected, 0x80);
    PutU32(expected, 6);
    ASSERT_EQ(expected.size(), CSpell::kStreamSize);
    EXPECT_EQ(stream.ToVector(), expected);

    CSpell loaded;
    loaded.Create();
    // Filled with 9 first, so that Load has to overwrite all eight bytes, the zero ones included.
    loaded.runes.fill(9);
    CMemoryStream in(expected);
    loaded.Load(in);
    // Saving the loaded spell again checks the streamed fields together: one that Load dropped or
    // misplaced shows up as a byte difference.
    CMemoryStream again;
    loaded.Save(again);
    EXPECT_EQ(again.ToVector(), expected);
    EXPECT_EQ(loaded.GetFlags(), 0x80u);
}

TEST(CSpellTest, GetDamageKindAndNeedsTargetByKind) {
    struct SCase {
        uint32_t kind;
        int damageKind;
        bool needsTarget;
    };
    // Damage kinds repeat 3, 5, 4 over kinds 0 to 8, and 40 and 41 give 3 and 5; the rest of the
    // listed kinds give 6. The need for a target does not follow from that: 0 and 40 share damage
    // kind 3, but 40 needs no target.
    const SCase cases[] = {{0, 3, true},   {1, 5, true},   {2, 4, true},   {3, 3, true},   {4, 5, true},
                           {5, 4, true},   {6, 3, true},   {7, 5, true},   {8, 4, true},   {9, 6, false},
                           {16, 6, false}, {17, 6, true},  {18, 6, false}, {19, 6, true},  {25, 6, true},
                           {30, 6, true},  {31, 6, false}, {32, 6, true},  {34, 6, true},  {36, 6, true},
                           {38, 6, true},  {39, 6, false}, {40, 3, false}, {41, 5, false}, {42, 6, false},
                           {255, 6, false}};
    CSpell spell;
    for (const SCase& c : cases) {
        // The kind sits in the upper 16 bits of the id, so kind 40 becomes 0x280000. Nothing else
        // changes between rounds, so both answers must come from the id.
        spell.SetId(c.kind << 16);
        EXPECT_EQ(spell.GetDamageKind(), c.damageKind) << "kind " << c.kind;
        EXPECT_EQ(spell.NeedsTarget(), c.needsTarget) << "kind " << c.kind;
    }
}

// Flag 0x1 refuses hostile targets, 0x2 refuses those that are not hostile, and 0x4 to 0x20 refuse
// units by model name. Hostility holds when either unit counts the other's side as an enemy, so
// looking at the caster alone is not enough.
TEST(CSpellTest, IsValidTargetFollowsFlagsSidesAndModels) {
    struct SCase {
        const char* what;
        uint32_t flags;
        bool withCaster;
        bool casterHatesTarget; // both of the caster's masks hold the target's side
        bool filterOnly;        // only the caster's sides mask holds it (not hostile)
        bool targetHatesCaster;
        const char* model;
        bool valid;
    };
    // Flags 0x1 and 0x2 together refuse everyone, since a target is either hostile or not. Without
    // a caster no hostility is established, so a friend-only spell accepts the target.
    const SCase cases[] = {
        {"no filter", 0, true, true, false, false, "unhuma", true},
        {"friend only, hostile", 0x1, true, true, false, false, "x", false},
        {"friend only, hostile from the target's side", 0x1, true, false, false, true, "x", false},
        {"friend only, one mask is not hostility", 0x1, true, false, true, false, "x", true},
        {"friend only, no caster", 0x1, false, true, false, false, "x", true},
        {"foe only, hostile", 0x2, true, true, false, false, "x", true},
        {"foe only, not hostile", 0x2, true, false, false, false, "x", false},
        {"both: nobody", 0x3, true, true, false, false, "x", false},
        {"both: nobody, peaceful", 0x3, true, false, false, false, "x", false},
        {"no humans: male", 0x4, false, false, false, false, "unhuma", false},
        {"no humans: female", 0x4, false, false, false, false, "unhufe", false},
        {"no humans: goblin passes", 0x4, false, false, false, false, "unmogo", true},
        {"no goblins", 0x8, false, false, false, false, "unmogo", false},
        {"no orcs: male", 0x10, false, false, false, false, "unorma", false},
        {"no orcs: female", 0x10, false, false, false, false, "unorfe", false},
        {"no lizards", 0x20, false, false, false, false, "unmoli", false},
        {"model compare is exact", 0x20, false, false, false, false, "UNMOLI", true},
        {"high flags do not filter", 0x30000, false, false, false, false, "unhuma", true},
    };
    for (const SCase& c : cases) {
        // New units in each round keep the enemy masks of one case from leaking into the next.
        CUnit caster, target;
        caster.Create();
        target.Create();
        caster.SetSide(1);
        target.SetSide(2);
        target.SetModelName(c.model);
        if (c.casterHatesTarget) caster.SetEnemySides(1u << 2);
        // The masks hold one bit per side, so side 2 is 1 << 2 = 4. Here the sides mask has that
        // bit but the filter has all bits except it, and the two combined give no hostility.
        if (c.filterOnly) {
            caster.SetEnemySides(1u << 2);
            caster.SetEnemyFilter(~(1u << 2));
        }
        if (c.targetHatesCaster) target.SetEnemySides(1u << 1);
        CSpell spell;
        spell.flags = c.flags;
        EXPECT_EQ(spell.IsValidTarget(c.withCaster ? &caster : nullptr, &target), c.valid) << c.what;
    }
    // A tree is a map object but not a unit: it passes with no flags set and is refused once the
    // 0x4 filter is on. A null target is refused as well.
    CTree tree;
    CSpell spell;
    EXPECT_TRUE(spell.IsValidTarget(nullptr, &tree));
    spell.flags = 0x4;
    EXPECT_FALSE(spell.IsValidTarget(nullptr, &tree));
    EXPECT_FALSE(spell.IsValidTarget(nullptr, nullptr));
}

using CSpellBuildTest = CSampleDatabases;

// The totals are the prototype's value plus a step per rune: price 100 + 5 + 5 + 4 = 114, mana 10
// + 2 + 2 + 1 = 15, skill 3 + 1 + 1 + 1 = 6.
TEST_F(CSpellBuildTest, FireballWithTwoAreaAndOneDurationRune) {
    CTestManagerOwner owner;
    CSpell* spell = owner.spells.CreateSpellFromText("fireball { a ; a ; d }");
    ASSERT_NE(spell, nullptr);
    // Registered with the manager, no reference for the caller.
    EXPECT_EQ(spell->GetRefCount(), 0);
    EXPECT_EQ(owner.spells.FindInstant(spell->GetKey()), spell);
    EXPECT_EQ(spell->GetCreationKey(), CSpellManager::kSpell);

    EXPECT_EQ(spell->GetId(), 0u);
    EXPECT_EQ(spell->effect.code, 0);
    EXPECT_EQ(spell->effect.scale, 16);
    EXPECT_EQ(spell->range, 12.0f);
    EXPECT_EQ(spell->effect.duration, 30 + 15);
    EXPECT_EQ(spell->effect.power, 20.0f);
    // The radius is worked out from an area: 24 gives sqrt(24 / pi), about 2.76.
    EXPECT_FLOAT_EQ(spell->effect.radius, std::sqrt(24.0f / 3.1415927f));
    EXPECT_EQ(spell->price, 100.0f + 5 + 5 + 4);
    EXPECT_EQ(spell->mana, 10.0f + 2 + 2 + 1);
    EXPECT_EQ(spell->counter, 1 + 3);
    EXPECT_EQ(spell->requiredSkill, 3 + 1 + 1 + 1);
    EXPECT_EQ(spell->flags, CSpell::kFlagStrikeTarget);
    // A rune byte is the table index plus one, so 'a' at index 0 is 1 and 'd' at index 1 is 2.
    // That leaves 0 free to mark an unused place.
    EXPECT_EQ(RuneBytes(*spell), (std::vector<uint8_t>{1, 1, 2}));
    EXPECT_EQ(spell->GetPrototype(), GetSpellDatabase().GetPrototype(0));
    // The construction is over: the constructor holds nothing.
    EXPECT_EQ(owner.spellConstructor.GetContainer(), nullptr);
    EXPECT_EQ(owner.spellConstructor.GetSpellManager(), nullptr);
}

// The name before the brace must match a prototype key exactly once blanks are trimmed, or no
// spell is made. Inside the braces codes are split at semicolons, and empty, unknown or forbidden
// ones are skipped without failing the spell.
TEST_F(CSpellBuildTest, SpellTextGrammar) {
    struct SCase {
        const char* text;
        bool made;
        std::vector<uint8_t> runes;
        int32_t counter; // prototype counter 1 plus one per accepted rune
    };
    // Runes are stored sorted, not in text order: {d;a} gives 1, 2. The ten-rune case sorts to 1 1
    // 2 2 4 4 4 5 5 5 and keeps the first eight, while its counter still reaches 1 + 10 = 11.
    const SCase cases[] = {
        {"fireball", true, {}, 1},
        {"  fireball \t", true, {}, 1},
        {"fireball{}", true, {}, 1},
        {"fireball { ; ; }", true, {}, 1},
        {"fireball {d;a}", true, {1, 2}, 3},
        {"fireball { a }}", true, {1}, 2},
        {"fireball { a ; d } junk", true, {1}, 2}, // "d } junk" is one code
        {"fireball { A ; zz ; d }", true, {2}, 2}, // codes are exact
        {"campfire { a ; d }", true, {2}, 2},      // 'a' forbidden there
        {"fireball { t;t;t;e;e;e;d;d;a;a }", true, {1, 1, 2, 2, 4, 4, 4, 5}, 11},
        {"lightning { ff ; ic }", true, {7, 13}, 3},
        {"Fireball", false, {}, 0},
        {"nothing { a }", false, {}, 0},
        {"{ a }", false, {}, 0},
        {"", false, {}, 0},
    };
    CTestManagerOwner owner;
    for (const SCase& c : cases) {
        CSpell* spell = owner.spells.CreateSpellFromText(c.text);
        ASSERT_EQ(spell != nullptr, c.made) << c.text;
        // The same constructor serves the next text, so it must hold no manager afterwards,
        // whether this text was accepted or refused.
        EXPECT_EQ(owner.spellConstructor.GetSpellManager(), nullptr) << c.text;
        if (!spell) continue;
        EXPECT_EQ(RuneBytes(*spell), c.runes) << c.text;
        EXPECT_EQ(spell->counter, c.counter) << c.text;
    }
}

TEST_F(CSpellBuildTest, RuneKindSteps) {
    CTestManagerOwner owner;
    CSpell* targets = owner.spells.CreateSpellFromText("fireball { t;t;t;e;e;e;d;d;a;a }");
    ASSERT_NE(targets, nullptr);
    // All ten runes count although only eight are stored.
    EXPECT_EQ(targets->targets, 1 + 3);
    // Each 'e' adds a quarter of the prototype's power, not of the running total: 20 + 3 * 5 = 35,
    // where compounding would give about 39.06.
    EXPECT_FLOAT_EQ(targets->effect.power, 20.0f + 3 * 0.25f * 20.0f);
    EXPECT_EQ(targets->effect.duration, 30 + 2 * 15);
    EXPECT_EQ(targets->price, 100.0f + 3 * 8 + 3 * 6 + 2 * 4 + 2 * 5);

    CSpell* thrift = owner.spells.CreateSpellFromText("fireball { m ; m ; m }");
    ASSERT_NE(thrift, nullptr);
    EXPECT_EQ(thrift->mana, 10.0f); // never below the prototype's mana

    CSpell* flags = owner.spells.CreateSpellFromText("lightning { ff ; fe ; fh ; fg ; fo ; fl ; it ; ic }");
    ASSERT_NE(flags, nullptr);
    // The eight runes add eight bits, six in 0x3F and two in 0x30000. IsValidTarget filters by the
    // low six; the high two do not filter.
    EXPECT_EQ(flags->flags, CSpell::kFlagCastOnUnit | 0x3F | 0x30000);
    EXPECT_TRUE(flags->HasIcOrItRune());
    // A fresh container: without area the radius is left as it was.
    CTestManagerOwner fresh;
    CSpell* plain = fresh.spells.CreateSpellFromText("lightning { ff }");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->HasIcOrItRune());
    EXPECT_EQ(plain->effect.radius, 0.0f);
}

TEST_F(CSpellBuildTest, DurationAndTargetStepsHoldTheThirtyTwoBitRange) {
    struct SCase {
        char kind;
        float strength;
        int32_t duration, targets;
    };
    // A step is first brought into the int32 range and then added, and the sum is held as well.
    // For 't' with -1e12 the step becomes -2147483648, and 1 plus that is -2147483647. A duration
    // does not fall below 0, while targets may go negative, and a NaN strength adds nothing.
    const SCase cases[] = {
        {'d', 1e12f, 2147483647, 1},           {'d', -1e12f, 0, 1},
        {'d', std::nanf(""), 30, 1},           {'t', 1e12f, 30, 2147483647},
        {'t', -1e12f, 30, 1 - 2147483647 - 1}, {'t', -3.0f, 30, -2},
    };
    CSpellDatabase& database = GetSpellDatabase();
    for (const SCase& c : cases) {
        // Index 1 is 'd' and index 4 is 't'. The edit stays in the shared table for later rounds,
        // which does not affect them: each text uses one rune, and its strength has just been set.
        CSpellRune& rune = database.EditRunes()[c.kind == 'd' ? 1 : 4];
        rune.strength = c.strength;
        CTestManagerOwner owner;
        CSpell* spell = owner.spells.CreateSpellFromText(c.kind == 'd' ? "fireball { d }" : "fireball { t }");
        ASSERT_NE(spell, nullptr);
        EXPECT_EQ(spell->effect.duration, c.duration) << c.kind << " " << c.strength;
        EXPECT_EQ(spell->targets, c.targets) << c.kind << " " << c.strength;
    }
}

TEST_F(CSpellBuildTest, RuneBytesSortAsSignedBytes) {
    CSpellDatabase& database = GetSpellDatabase();
    auto& runes = database.EditRunes();
    // Filling the table to 130 entries makes the last index 129, which gives the byte 130.
    while (runes.size() < 130) {
        CSpellRune rune;
        rune.SetCode("x" + std::to_string(runes.size()));
        runes.push_back(rune);
    }
    runes[129].SetCode("zz");
    // Codes were added and changed directly in the table, so the lookup maps are rebuilt before
    // 'zz' is searched for.
    database.RebuildMaps();
    CTestManagerOwner owner;
    CSpell* spell = owner.spells.CreateSpellFromText("fireball { a ; zz }");
    ASSERT_NE(spell, nullptr);
    // Rune 130 is the byte 0x82, below 1 when read signed.
    EXPECT_EQ(RuneBytes(*spell), (std::vector<uint8_t>{130, 1}));
}

TEST_F(CSpellBuildTest, HasIcOrItRuneReadsOnlyRunesOfTheTable) {
    struct SCase {
        std::array<uint8_t, 8> runes;
        bool expected;
    };
    // Bytes 13 and 14 are 'ic' and 'it'. A byte beyond the table, such as 200, is passed over and
    // the search goes on, but a zero ends it, so the 13 in {1, 0, 13} is not seen.
    const SCase cases[] = {{{13}, true},      {{14}, true},        {{7, 8}, false},
                           {{200, 13}, true}, {{1, 0, 13}, false}, {{255}, false}};
    for (const SCase& c : cases) {
        CSpell spell;
        spell.runes = c.runes;
        EXPECT_EQ(spell.HasIcOrItRune(), c.expected) << int(c.runes[0]);
    }
}

TEST_F(CSpellBuildTest, CloneCopiesIntoAnotherManager) {
    CTestManagerOwner world, party;
    CSpell* spell = world.spells.CreateSpellFromText("frost { a ; d }");
    ASSERT_NE(spell, nullptr);
    spell->effect.origin = 1;
    spell->SetFlags(0x40);
    CSpell* copy = spell->Clone(&party.spells);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetManager(), &party.spells);
    EXPECT_EQ(copy->GetId(), spell->GetId());
    EXPECT_EQ(copy->GetId(), 6u << 16);
    // The byte comparison covers the whole effect, including the origin set to 1 above, which
    // streaming would have lost.
    EXPECT_EQ(std::memcmp(&copy->effect, &spell->effect, sizeof(CTimedEffect)), 0);
    EXPECT_EQ(copy->runes, spell->runes);
    EXPECT_EQ(copy->price, spell->price);
    EXPECT_EQ(copy->requiredSkill, spell->requiredSkill);

    // Rune bytes after a zero are not copied.
    spell->runes = {3, 0, 9, 9, 0, 0, 0, 0};
    // Copying stops at the zero after 3 and the remaining places become zero, so runes the copy
    // held before do not survive behind the new ones.
    spell->CopyTo(*copy);
    EXPECT_EQ(copy->runes, (std::array<uint8_t, 8>{3, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CSpellBuildTest, ConstructorStepsAndRefusals) {
    CTestManagerOwner owner;
    CSpellConstructor& constructor = owner.spellConstructor;
    const CSpellDatabase& database = GetSpellDatabase();
    EXPECT_EQ(constructor.AddRune(database.FindRune("a")), 0); // no container yet
    // SetManager takes a reference on the manager and gives it back when set to null. The count is
    // noted here so that the last check can show the balance.
    const int32_t before = owner.spells.GetRefCount();
    constructor.SetManager(&owner.spells);
    EXPECT_EQ(owner.spells.GetRefCount(), before + 1);
    ASSERT_EQ(constructor.BeginConstructSpell(database.FindPrototype("campfire")), 1);
    EXPECT_EQ(constructor.AddRune(database.FindRune("a")), 0); // forbidden on this prototype
    EXPECT_EQ(constructor.AddRune(nullptr), 0);
    EXPECT_EQ(constructor.AddRune(database.FindRune("t")), 1);
    // One 't' takes campfire from 3 targets to 6, whereas on fireball, which starts at 1, it adds
    // 1.
    EXPECT_EQ(constructor.GetContainer()->GetSpell().targets, 3 + 3); // rebuilt after each rune
    EXPECT_EQ(constructor.EndConstructSpell(), 1);
    // The container is still there after EndConstructSpell and can be changed; setting the manager
    // to null below is what lets it go.
    CSpellContainer* container = constructor.GetContainer();
    container->RemoveRune(database.FindRune("t"));
    container->Build();
    EXPECT_EQ(container->GetSpell().targets, 3);
    EXPECT_EQ(container->GetSpell().GetId(), 28u << 16);
    constructor.SetManager(nullptr);
    EXPECT_EQ(constructor.GetContainer(), nullptr);
    EXPECT_EQ(owner.spells.GetRefCount(), before);
}

// EXPECT_EXIT runs its statement in a child process. The manager set in the second block therefore
// does not reach this process, and the third check still finds the constructor without one.
TEST_F(CSpellBuildTest, ConstructorFailuresEndTheProgram) {
    CTestManagerOwner owner;
    EXPECT_EXIT(owner.spellConstructor.BeginConstructSpell(GetSpellDatabase().FindPrototype("fireball")),
                testing::ExitedWithCode(255), "There is no valid spell manager");
    EXPECT_EXIT(
        {
            owner.spellConstructor.SetManager(&owner.spells);
            owner.spellConstructor.BeginConstructSpell(nullptr);
        },
        testing::ExitedWithCode(255), "No valid spell prototype");
    EXPECT_EXIT(owner.spellConstructor.EndConstructSpell(), testing::ExitedWithCode(255),
                "No valid spell manager or spell container");
}

TEST_F(CSpellBuildTest, FromPrototypeOffersTheFirstEightRunes) {
    CTestManagerOwner owner;
    const CSpellDatabase& database = GetSpellDatabase();
    const CSpellRune* a = database.FindRune("a");
    const CSpellRune* d = database.FindRune("d");
    // The refused 'a' on campfire counts among the eight.
    std::vector<const CSpellRune*> runes = {a, d, d, d, d, d, d, d, d};
    CSpell* spell = owner.spells.CreateSpellFromPrototype(database.FindPrototype("campfire"), runes);
    ASSERT_NE(spell, nullptr);
    // Eight of the nine runes are offered, the refused 'a' and seven 'd', which gives 8. The last
    // 'd' is left out.
    EXPECT_EQ(spell->counter, 1 + 7);
    // A null prototype gives null here, unlike BeginConstructSpell, which ends the program.
    EXPECT_EQ(owner.spells.CreateSpellFromPrototype(nullptr, runes), nullptr);
}

TEST_F(CSpellBuildTest, NameListsAndCaseBlindLookups) {
    CTestManagerOwner owner;
    // The old entry must be gone after the call: the list is replaced, not appended to.
    CStringArray names{"stale"};
    owner.spells.GetPrototypeNames(names);
    ASSERT_EQ(names.size(), 40u);
    EXPECT_EQ(names[0], "Fire Ball");
    EXPECT_EQ(names[39], "shield");
    owner.spells.GetRuneNames(names);
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[8], "No Human");

    EXPECT_EQ(owner.spells.GetPrototypeKey("fIRE bALL"), "fireball");
    EXPECT_EQ(owner.spells.GetPrototypeKey("fireball"), std::nullopt); // list name, not key name
    EXPECT_EQ(owner.spells.GetRuneCode("NO HUMAN"), "fh");
    EXPECT_EQ(owner.spells.GetRuneCode("nobody"), std::nullopt);
}

TEST_F(CSpellBuildTest, PooledSpellsComeBackClean) {
    CTestManagerOwner owner;
    CSpell* spell = owner.spells.CreateSpellFromText("fireball { a }");
    ASSERT_NE(spell, nullptr);
    // The spell starts with no references, so taking one and releasing it brings the count back to
    // 0, which sends the spell to the pool.
    spell->AddRef();
    spell->Release();
    CSpell* blank = owner.spells.CreateSpell();
    EXPECT_EQ(blank, spell); // reused from the pool
    // The earlier use had a price of 105 and a skill of 3 + 1 = 4. Both must be back at their
    // defaults, and for the skill that is 1, not 0.
    EXPECT_EQ(blank->GetRuneCount(), 0u);
    EXPECT_EQ(blank->price, 0.0f);
    EXPECT_EQ(blank->requiredSkill, 1);
}

TEST_F(CSpellBuildTest, WorldsAnswerTheOwnerInterface) {
    CTempDir folder;
    // The settings are global, so they are kept here and put back at the end, after the inner
    // block has destroyed the world that used them.
    const CSettings saved = GetSettings();
    GetSettings().workPath = GetSettings().resourcesPath = folder.Path().string() + "/";
    WriteSampleMenus(folder.Path());
    {
        CWorldClient world;
        world.Create();
        CSpellManager* spells = world.GetSpellManager();
        ASSERT_NE(spells, nullptr);
        EXPECT_EQ(GetManagerOwner(spells), static_cast<CManagerOwner*>(&world));
        CSpell* spell = spells->CreateSpellFromText("poison { d }");
        ASSERT_NE(spell, nullptr);
        EXPECT_EQ(spell->GetKind(), 8u);
        CItem* item = world.GetItemManager()->CreateSpellContainer("heal", spells);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetSpell()->GetManager(), spells);
        // An item still held when the world goes is let go of with its spell later.
        item->AddRef();
        world.Destroy();
        // The last release comes after Destroy but inside the block, while the world object itself
        // still exists.
        item->Release();
    }
    GetSettings() = saved;
}
