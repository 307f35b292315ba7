/*
 * Checks how a server world's object manager builds map objects by kind, gives them prototype data
 * and gear, and finds their animations, and how an object's server part ages effects, takes hits
 * and saves itself. The fixture fills the shared databases and writes a small archive of animation
 * databases before it creates the world, so a test can name a model and look up its entries at
 * once. Objects are made through one helper that keeps a reference to each, so tests work with
 * plain pointers until the teardown. The databases are reached through global accessors, so the
 * teardown empties them, or one test's prototypes would show up in the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "objects/MapObject.h"
#include "support/AdbWriter.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "world/WorldFixture.h"
#include "world/WorldServer.h"

namespace {

// A server world over a "database.res" that holds "hero.adb" (a human's entries).
class MapObjectManagerTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleUnits(GetUnitDatabase());
        FillSamplePerks(GetPerkDatabase());
        const std::vector<uint8_t> adb = CAdbWriter::Human().Build();
        // One attack bare and one for a human in any armour.
        CAdbWriter armour;
        // Both entries carry the same state mask, so a lookup for Attack(1) matches either by mask
        // and only the flag word can tell them apart.
        armour.Add({.name = "bare", .stateMask = CAdbWriter::Attack(1)})
            .Add({.name = "worn", .stateMask = CAdbWriter::Attack(1), .flags = 0x30});
        const std::vector<uint8_t> armourAdb = armour.Build();
        CResWriter()
            .Add("hero.adb", std::string(adb.begin(), adb.end()))
            .Add("armour.adb", std::string(armourAdb.begin(), armourAdb.end()))
            .WriteTo(m_dir / "database.res");
        // The archive must be on disk by now: the tests look up "hero" and "armour" without adding
        // an archive themselves.
        ASSERT_EQ(m_world.Create(), 1);
    }
    void TearDown() override {
        // The references go before the world whose manager made the objects, and the databases are
        // emptied only once no object or world is left to use them.
        m_held.clear();
        m_world.Destroy();
        GetUnitDatabase().Clear();
        GetPerkDatabase().Clear();
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
        CWorldFixture::TearDown();
    }
    CMapObjectManager& Objects() { return *m_world.GetMapObjectManager(); }
    // Gives null both for a kind the manager does not make and for an object that is not a T, so a
    // test that names the wrong class gets a null pointer rather than a bad cast.
    template <class T = CMapObject> T* Make(int32_t kind, int32_t key = -1) {
        auto* object = dynamic_cast<T*>(Objects().NewInstant(kind, key));
        if (object) m_held.emplace_back(object);
        return object;
    }

    CWorldServer m_world;
    // Keeps each object from Make referenced for the whole test, as the tests themselves hold only
    // raw pointers.
    std::vector<CObjectRef> m_held;
};

TEST_F(MapObjectManagerTest, EachKindGetsItsClassAndParts) {
    const struct {
        int32_t kind;
        const char* className;
        bool unitPart, torchPart;
    } cases[] = {{50, "CUnit", true, false},         {51, "CUnit", true, false},
                 {52, "CUnit", true, false},         {53, "CTree", false, false},
                 {54, "CBuilding", false, false},    {55, "CStone", false, false},
                 {56, "CStuffObject", false, false}, {57, "CFakeUnit", true, false},
                 {58, "CTorchObject", false, true},  {59, "CMagicTrapObject", false, false},
                 {60, "CLeverObject", false, false}, {12304, "CTrapObject", false, false}};
    for (const auto& c : cases) {
        CMapObject* object = Make(c.kind);
        ASSERT_NE(object, nullptr) << c.kind;
        EXPECT_EQ(std::string(object->GetClassName()), c.className);
        EXPECT_NE(object->GetAnimationSystem(), nullptr) << c.kind;
        EXPECT_NE(object->GetSpecificPart(), nullptr) << c.kind;
        EXPECT_NE(object->GetMapObjectPart(), nullptr) << c.kind;
        auto* unit = AsUnit(object);
        // AsUnit gives null for an object that is no unit, so trees, stones and the like count as
        // having no unit part without a separate case.
        EXPECT_EQ(unit && unit->GetUnitPart(), c.unitPart) << c.kind;
        if (auto* torch = dynamic_cast<CTorchObject*>(object)) {
            EXPECT_EQ(torch->GetTorchPart() != nullptr, c.torchPart);
        }
    }
    // 61 is one past the run from 50 to 60 and has no class; 12304 in the table shows that valid
    // kinds are not one unbroken range.
    EXPECT_EQ(Make(61), nullptr);
    // A fake unit has its own class name but shares the class id of CUnit, so the id alone does
    // not tell the two apart.
    EXPECT_EQ(Make<CUnit>(57)->GetClassId(), CUnit::kClassId);
}

// A human in armour takes only the entries whose flag word names that armour; the same
// bits of the state mask are weapon conditions and say nothing of it.
TEST_F(MapObjectManagerTest, AnArmouredHumanTakesTheEntriesFlaggedForArmour) {
    CUnit* hero = Make<CUnit>(CMapObjectManager::kHuman);
    hero->SetModelName("armour");
    ASSERT_NE(hero->FindAnimationWithFallback(CAdbWriter::Attack(1), false), nullptr);
    ASSERT_EQ(CMapObjectManager::EquipFromPrototype(*hero, "Hero"), 1);
    ASSERT_NE(hero->GetEquippedItem(0), nullptr);
    // Looks up eight times, since a single lookup could give "worn" by chance if both entries were
    // still candidates.
    for (int draw = 0; draw < 8; ++draw) {
        const SAnimationEntry* entry = hero->FindAnimationWithFallback(CAdbWriter::Attack(1), false);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, "worn");
    }
    // The sample's human database suits every armour: the armoured hero finds its sword's attack.
    hero->SetModelName("hero");
    const SAnimationEntry* sword = hero->FindAnimationWithFallback(CAdbWriter::Attack(1), false);
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(sword->name, "attack_sw");
}

// A human of the sample dies in its death animation whatever body it falls from: standing,
// warry, lying, walking or running, struck from any side.
TEST_F(MapObjectManagerTest, ASampleHumanFallsInItsDeathFromEveryBody) {
    CUnit* hero = Make<CUnit>(CMapObjectManager::kHuman);
    hero->SetModelName("hero");
    CUnitServer* server = hero->GetServer();
    ASSERT_NE(server, nullptr);
    struct SCase {
        const char* body;
        CModeRecord mode;
        bool walking;
    };
    // The first number of the mode is 2 for an upright body, 1 for a warry one and 0 for a lying
    // one; the second is set for fighting and the third for running. Walking is not part of the
    // mode but a separate argument, which is why "standing" and "walking" share {2, 0, 0}.
    const SCase cases[] = {{"standing", {2, 0, 0}, false}, {"fighting", {2, 1, 0}, false},
                           {"warry", {1, 0, 0}, false},    {"lying", {0, 0, 0}, false},
                           {"walking", {2, 0, 0}, true},   {"warry walking", {1, 0, 0}, true},
                           {"running", {2, 0, 1}, true}};
    for (const SCase& c : cases)
        for (const uint32_t direction : {0u, 0x400000u, 0x800000u, 0xC00000u, 0x1000000u}) {
            // Seven bodies by five directions make 35 rounds, so a failure has to name its own.
            SCOPED_TRACE(std::string(c.body) + " " + std::to_string(direction));
            // Writes the mode in place through the const reference, which puts the unit in the
            // wanted body without playing the actions that lead there.
            const_cast<CModeRecord&>(server->GetCurrentMode()) = c.mode;
            CActionSequence death;
            server->BuildReactionAnimation(death, direction, true, c.walking);
            ASSERT_EQ(death.steps.size(), 1u);
            const SAnimationEntry* entry = hero->GetAnimationEntry(death.steps[0].entry);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->name, "death");
            EXPECT_FALSE(entry->IsLooping()) << "the body stays down at the animation's end";
        }
}

TEST_F(MapObjectManagerTest, AMonsterGetsItsPrototypesSpellsButNoGear) {
    CUnitDatabase& units = GetUnitDatabase();
    // Works on a copy, so the sample's own "Hero" keeps its name, model and second weapon.
    CUnitPrototype armed = *units.FindPrototype("Hero");
    armed.name = "Armed Wolf";
    armed.modelName = "wolf";
    armed.secondWeapon = "none";
    units.AddPrototype(armed);
    units.ResolveIndices();
    // The monster and the human below get the same prototype, so the missing gear can only come
    // from the kind. Leaving the gear out is no failure: the call returns 1 for both.
    CUnit* wolf = Make<CUnit>(CMapObjectManager::kMonster);
    EXPECT_EQ(CMapObjectManager::EquipFromPrototype(*wolf, "Armed Wolf"), 1);
    EXPECT_EQ(wolf->GetEquippedItem(0), nullptr);
    EXPECT_EQ(wolf->GetWeapon(0), nullptr);
    EXPECT_NE(wolf->GetSpell(0), nullptr);
    CUnit* hero = Make<CUnit>(CMapObjectManager::kHuman);
    EXPECT_EQ(CMapObjectManager::EquipFromPrototype(*hero, "Armed Wolf"), 1);
    EXPECT_NE(hero->GetEquippedItem(0), nullptr);
    ASSERT_NE(hero->GetWeapon(0), nullptr);
    EXPECT_EQ(hero->GetWeapon(1), nullptr); // "none" is skipped
    EXPECT_EQ(hero->GetSelectedWeapon(), 0);
}

TEST_F(MapObjectManagerTest, PrototypesFillUnitsAndUnknownNamesLeaveDefaults) {
    CUnit* hero = Make<CUnit>(CMapObjectManager::kHuman);
    ASSERT_EQ(CMapObjectManager::ApplyPrototype(*hero, "Hero"), 1);
    const CUnitStats& heroStats = static_cast<CUnitServer*>(hero->GetUnitPart())->GetStats();
    EXPECT_EQ(heroStats.attributes[CUnitStats::kStrength][0], 40.0f); // the template's
    EXPECT_EQ(hero->GetPrototypeIndex(), GetUnitDatabase().FindPrototypeIndex("Hero"));

    CUnit* guard = Make<CUnit>(CMapObjectManager::kHuman);
    ASSERT_EQ(CMapObjectManager::ApplyPrototype(*guard, "Guard"), 1);
    const CUnitStats& guardStats = static_cast<CUnitServer*>(guard->GetUnitPart())->GetStats();
    const float hitPoints = GetUnitDatabase().FindPrototype("Guard")->hitPoints;
    // Unlike the hero's 40, this strength is derived from the prototype: a third of its hit
    // points, so 90 hit points would give 30.
    EXPECT_EQ(guardStats.attributes[CUnitStats::kStrength][0], hitPoints / 3);
    EXPECT_EQ(guardStats.attributes[CUnitStats::kIntelligence][0], 25.0f);
    EXPECT_EQ(guard->GetMapObjectPart()->objectParams.maxLife, hitPoints);

    CMapObject* tree = Make(CMapObjectManager::kTree);
    // A value other than 0, so that the reset by ApplyPrototype can be seen. An unknown name still
    // returns 1 and leaves the object with default parameters.
    tree->SetSavedWord(9);
    EXPECT_EQ(CMapObjectManager::ApplyPrototype(*tree, "Nobody"), 1);
    EXPECT_EQ(tree->GetSavedWord(), 0);
    EXPECT_EQ(tree->GetMapObjectPart()->objectParams.maxLife, 1000.0f);
    EXPECT_EQ(tree->GetMapObjectPart()->objectParams.resistances[6][1], 100.0f);
}

TEST_F(MapObjectManagerTest, ObjectsFindTheirAnimationDatabase) {
    CUnit* hero = Make<CUnit>(CMapObjectManager::kHuman);
    hero->SetModelName("hero");
    ASSERT_NE(hero->GetAnimationDatabase(), nullptr);
    // Index 260 keeps its low 8 bits.
    EXPECT_EQ(hero->GetAnimationEntry(260), hero->GetAnimationEntry(4));
    EXPECT_EQ(hero->GetAnimationEntry(4)->name, "attack_ax");
    EXPECT_FLOAT_EQ(hero->GetSizeFactor(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(hero->GetSizeFactor(1.0f), 1.1f);
    // The bits passed to Attack are weapon conditions: bit 1 finds the axe entry, while bit 0
    // finds "attack_sw" for the hero with a sword.
    EXPECT_EQ(hero->FindAnimationWithFallback(CAdbWriter::Attack(1u << 1), false)->name, "attack_ax");
    // Conditions no entry holds fall back to any entry of the same high bits.
    EXPECT_EQ(hero->FindAnimationWithFallback(CAdbWriter::Attack(1u << 12), false), nullptr);
    // The mask is the same as in the lookup before; only the last argument differs, and it decides
    // whether the fallback is allowed.
    EXPECT_NE(hero->FindAnimationWithFallback(CAdbWriter::Attack(1u << 12), true), nullptr);
    // The archive spells the file "hero.adb" and the entry "death", so this lookup ignores case in
    // both names.
    EXPECT_EQ(Objects().FindAnimationEntryByName("HERO", "Death")->GetKind(), 7u);

    CMapObject* tree = Make(CMapObjectManager::kTree);
    tree->SetModelName("tree");
    // No archive holds "tree.adb" yet: lookups give null and the size factor is a neutral 1.
    EXPECT_EQ(tree->FindNumberedAnimation(1), nullptr);
    EXPECT_FLOAT_EQ(tree->GetSizeFactor(0.5f), 1.0f);
    // Asked again after a miss: once the file is there it is found.
    Objects().AddArchive((m_dir / "database.res").string().c_str());
    const std::vector<uint8_t> adb = CAdbWriter().Sizes(0.8f, 0, 1.2f).Build();
    CResWriter().Add("tree.adb", std::string(adb.begin(), adb.end())).WriteTo(m_dir / "trees.res");
    Objects().AddArchive((m_dir / "trees.res").string().c_str());
    EXPECT_NE(tree->GetAnimationDatabase(), nullptr);
}

TEST_F(MapObjectManagerTest, TheServerPartCountsEffectsDownAndHitsKill) {
    CMapObject* tree = Make(CMapObjectManager::kTree);
    CMapObjectServer* part = tree->GetMapObjectPart();
    CTimedEffect effect;
    // The codes come out as 11, 12, 10 and 7, all different. One segment takes 2 down to 1 and
    // ends the effect of duration 1; those of 0 and -3 do not survive it either, so one effect is
    // left.
    for (int32_t duration : {1, 2, 0, -3}) {
        effect.code = static_cast<uint8_t>(10 + duration);
        effect.duration = duration;
        tree->AddTimedEffect(effect);
    }
    part->Segment();
    ASSERT_EQ(tree->GetTimedEffects().size(), 1u);
    EXPECT_EQ(tree->GetTimedEffects()[0].duration, 1);
    // Life 0.4 rounds to 0: dead; 0.6 alive.
    part->objectParams.maxLife = 10;
    part->objectParams.life = 0.4f;
    EXPECT_TRUE(part->IsDead());
    part->objectParams.life = 0.6f;
    EXPECT_FALSE(part->IsDead());
    part->objectParams.life = -49;
    EXPECT_FALSE(part->IsDestroyed());
    part->objectParams.life = -51;
    EXPECT_TRUE(part->IsDestroyed());
    // Brings the object back to life for the hit. 5 minus 1000 would be -995, but life stops at
    // -50, between the two values tried above.
    part->objectParams.life = 5;
    CHitInfo hit;
    hit.totalDamage = 1000;
    EXPECT_EQ(part->ApplyHit(hit), 1);
    EXPECT_EQ(part->objectParams.life, -50.0f);
    // The effect with one segment left is still there before the hit, so the empty list shows that
    // dying clears it.
    EXPECT_TRUE(tree->GetTimedEffects().empty());
    EXPECT_NE(tree->GetFlags() & CMapObject::kFlagDead, 0u);
}

TEST_F(MapObjectManagerTest, TheEffectFlagStaysWhileAnotherCode25Remains) {
    CUnit* unit = Make<CUnit>(CMapObjectManager::kHuman);
    CTimedEffect effect;
    effect.code = 25;
    effect.duration = 1;
    unit->AddTimedEffect(effect);
    effect.duration = 5;
    unit->AddTimedEffect(effect);
    ASSERT_NE(unit->GetFlags() & ObjectFlag::kTimedEffectFlag, 0u);
    // The first effect ends here and the second drops from 5 to 4, so one effect of code 25 still
    // holds the flag. Four more segments end that one; the loop below runs five, one to spare.
    unit->GetMapObjectPart()->Segment();
    EXPECT_NE(unit->GetFlags() & ObjectFlag::kTimedEffectFlag, 0u);
    for (int i = 0; i < 5; ++i) unit->GetMapObjectPart()->Segment();
    EXPECT_EQ(unit->GetFlags() & ObjectFlag::kTimedEffectFlag, 0u);
}

TEST_F(MapObjectManagerTest, TheServerPartSavesItsParametersAndTexts) {
    CMapObject* tree = Make(CMapObjectManager::kTree);
    CMapObjectServer* part = tree->GetMapObjectPart();
    part->objectParams.life = 7;
    part->objectParams.resistances[2] = {3, 4};
    part->firstText = "first";
    part->secondText = "second";
    part->textList = {"a", "bc"};
    CMemoryStream stream;
    part->Save(stream);
    std::vector<uint8_t> bytes = stream.ToVector();
    // A part with no map object behind it, so what it holds after the load can only come from the
    // stream.
    CMapObjectServer copy;
    copy.Create();
    CMemoryStream in(bytes);
    copy.Load(in);
    EXPECT_TRUE(in.IsOk());
    EXPECT_EQ(copy.objectParams.ToBytes(), part->objectParams.ToBytes());
    EXPECT_EQ(copy.textList, part->textList);
    EXPECT_EQ(copy.secondText, "second");
    // A count the record cannot hold is refused.
    bytes[88 + 6 + 7 + 3] = 0x7F; // the high byte of the count
    // The texts take 6 and 7 bytes, their letters plus one each, so after 88 bytes of parameters
    // the list's count starts at 101 and its high byte is at 104. With 0x7F there the count of 2
    // reads as 0x7F000002.
    CMapObjectServer refused;
    refused.Create();
    CMemoryStream bad(bytes);
    refused.Load(bad);
    // The refusal is reported through the stream's state, and the list stays empty rather than
    // partly filled.
    EXPECT_FALSE(bad.IsOk());
    EXPECT_TRUE(refused.textList.empty());
}

} // namespace
