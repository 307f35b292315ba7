/*
 * Checks a single unit's own rules, without a client copy. The first tests cover item slots and
 * their references, sides, owners, sizes and speeds, reading back getters, the dirty block mask
 * and the log of the attached part. The next ones set a movement command and ask where the unit
 * will be at a later tick, or which way another must turn to face it. The last group saves a unit
 * to a memory stream and loads it again, at the newest version, from bytes trimmed to older
 * layouts and from a damaged stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ai/GameRules.h"
#include "ai/UnitMover.h"
#include "core/Stream.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "objects/MapObject.h"
#include "support/SampleDatabases.h"
#include "support/SampleUnitFixture.h"
#include "support/TestManagerOwner.h"
#include "support/TestUnitPart.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "world/BaseWorld.h"

namespace {

// A unit whose bounds a test sets directly.
class CBoundedUnit : public CUnit {
public:
    using CObject3D::TakeBounds;
};

class UnitTest : public CSampleUnitFixture {
protected:
    static uint32_t Dirty(CUnit* unit) { return unit->GetReplication().GetDirtyMask(); }
    // Tells whether a block is waiting to be sent. Tests call Reset on the replication first where
    // marks left by their own setup would blur the answer.
    static bool Marked(CUnit* unit, int32_t block) { return (Dirty(unit) & (1u << block)) != 0; }
};

} // namespace

TEST_F(UnitTest, AddWeaponTakesTheFirstEmptySlotAndNeverDisplaces) {
    CUnit* unit = MakeUnit();
    CItem* weapons[5];
    for (CItem*& weapon : weapons) weapon = MakeItem("sword.steel");
    // The answers of AddWeapon overlap: a placed weapon answers its slot, null answers 0, one
    // already held answers 1 and a full unit answers -1. GetWeapon is therefore needed to know
    // what a slot really holds.
    EXPECT_EQ(unit->AddWeapon(nullptr), 0);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(unit->AddWeapon(weapons[slot]), slot);
    EXPECT_EQ(unit->AddWeapon(weapons[3]), 1) << "already in slot 3 answers 1";
    EXPECT_EQ(unit->AddWeapon(weapons[4]), -1);
    for (uint32_t slot = 0; slot < 4; ++slot) EXPECT_EQ(unit->GetWeapon(slot), weapons[slot]);
    EXPECT_EQ(unit->GetWeapon(4), nullptr);

    EXPECT_EQ(unit->AddSpell(nullptr), 1) << "a null spell meets the first empty slot as its equal";
    EXPECT_EQ(unit->GetSpell(0), nullptr);
    // Taking a weapon out leaves a gap and moves nothing up, so the next weapon lands in slot 1. A
    // slot number out of range, such as 7, is ignored.
    unit->RemoveWeapon(1);
    unit->RemoveWeapon(7);
    EXPECT_EQ(unit->AddWeapon(weapons[4]), 1) << "the freed slot";
}

TEST_F(UnitTest, SidesMasksAndHostility) {
    CUnit* unit = MakeUnit();
    unit->GetReplication().Reset();
    unit->SetSide(3);
    // The object flag is raised even when the unit has no part; only the marking of the block
    // depends on one.
    EXPECT_TRUE(unit->GetFlags() & ObjectFlag::kRelationsChanged);
    EXPECT_EQ(Dirty(unit), 0u) << "without a part no block is marked";
    unit->SetSpecificPart(&m_part);
    // 255 & 31 = 31, the highest side a 32-bit side mask can name.
    unit->SetSide(255);
    EXPECT_EQ(unit->GetSide(), 31) << "only the low five bits are kept";
    EXPECT_TRUE(Marked(unit, CUnit::kSideBlock));

    CUnit* other = MakeUnit();
    other->SetSide(5);
    const struct {
        uint32_t enemies, filter;
        int expected;
    } cases[] = {{1u << 5, 0xFFFFFFFFu, 1}, {1u << 5, ~(1u << 5), 0}, {0, 0xFFFFFFFFu, 0}, {~0u, 1u << 5, 1}};
    // The answer is 1 when the other's side has its bit in both the enemy mask and the filter. The
    // test sets no masks on the other unit, so hostility is judged from one direction: in the last
    // row every side is an enemy, but the filter leaves just side 5.
    for (const auto& c : cases) {
        unit->SetEnemySides(c.enemies);
        unit->SetEnemyFilter(c.filter);
        EXPECT_EQ(unit->IsEnemyOf(*other), c.expected) << c.enemies << " " << c.filter;
    }

    unit->SetEnemySides(1u << 5);
    // SetEnemySides may leave a mark of its own, so the mask is cleared before the repeated side
    // is added.
    unit->GetReplication().Reset();
    unit->AddEnemySides(1u << 5);
    EXPECT_EQ(Dirty(unit), 0u) << "adding a side already there changes nothing";
    unit->AddEnemySides(1u << 6);
    EXPECT_TRUE(Marked(unit, CUnit::kSideBlock));
}

TEST_F(UnitTest, OwnerRegistersAndLeaves) {
    CUnit* unit = MakeUnit();
    unit->SetSpecificPart(&m_part);
    CPlayer player;
    player.Create();
    EXPECT_EQ(unit->SetParty(&player), 1);
    EXPECT_TRUE(player.HasUnit(unit->GetKey()));
    // Setting the same owner again answers 0 and tells the part nothing, which is why the log at
    // the end has "owner" once.
    EXPECT_EQ(unit->SetParty(&player), 0);
    EXPECT_FLOAT_EQ(unit->GetRangeLimit(20), 1000000.0f);
    unit->SetFlags(unit->GetFlags() | ObjectFlag::kChoosingTarget);
    EXPECT_FLOAT_EQ(unit->GetRangeLimit(20), 40.0f);
    // The player letting go of its units leaves none pointing at it.
    player.Destroy();
    EXPECT_FALSE(unit->HasParty());
    // The target-choosing flag is still set here, yet the limit is 70 and not 40: that lower limit
    // applies to a unit with an owner.
    EXPECT_FLOAT_EQ(unit->GetRangeLimit(20), 70.0f);
    EXPECT_EQ(m_part.log, (std::vector<std::string>{"owner", "no owner"}));
}

TEST_F(UnitTest, EquipmentKeepsItsSlotsAndReferences) {
    CUnit* unit = MakeUnit();
    unit->SetSpecificPart(&m_part);
    CItem* helmet = MakeItem("helmet.iron");
    const int32_t type = CItemArmor::GetArmorType(helmet->GetId());
    ASSERT_GE(type, 0);
    EXPECT_EQ(unit->EquipItem(MakeItem("helmet.iron", 0.4f)), nullptr) << "a broken item is refused";
    // EquipItem answers null both when it refuses an item and when it fills an empty slot, so the
    // slot itself has to be looked at.
    EXPECT_EQ(unit->GetEquippedItem(static_cast<uint32_t>(type)), nullptr);
    EXPECT_EQ(unit->EquipItem(helmet), nullptr);
    CItem* second = MakeItem("helmet.iron");
    // The displaced item comes back with a reference for the caller. The CObjectRef takes its own
    // first, so releasing the one handed over cannot destroy the item before it is compared.
    CObjectRef replaced(unit->EquipItem(second));
    replaced->Release(); // the reference handed over
    EXPECT_EQ(replaced.Get(), helmet);

    // A hidden helmet stays in its slot; only the flag changes.
    unit->SetHelmetVisible(false);
    EXPECT_FALSE(unit->IsHelmetVisible());
    EXPECT_EQ(unit->GetEquippedItem(static_cast<uint32_t>(type)), second);

    int32_t ids[11];
    unit->GetEquipmentIds(ids);
    EXPECT_EQ(ids[0], -1);
    // Armour ids start at entry 4 and follow the armour type, so type 0 would be found at entry 4.
    // Places without an item read -1.
    EXPECT_EQ(ids[4 + type], static_cast<int32_t>(second->GetId()));
    const int before = second->GetRefCount();
    CObjectRef removed(unit->UnequipItem(static_cast<uint32_t>(type)));
    removed->Release();
    EXPECT_EQ(removed.Get(), second);
    // The count ends where it began: the slot's reference was handed over and released, while the
    // local CObjectRef added one.
    EXPECT_EQ(second->GetRefCount(), before);
    EXPECT_EQ(unit->UnequipItem(9), nullptr);
    EXPECT_EQ(m_part.log.back(), "removed " + std::to_string(type));
}

TEST_F(UnitTest, StealingTakesCarriedItemsBeforeQuickItems) {
    CUnit* unit = MakeUnit();
    unit->GetReplication().Reset();
    EXPECT_EQ(unit->TakeStealableItem(), nullptr);
    EXPECT_EQ(Dirty(unit), 0u);

    CItem* scroll = MakeItem("scroll");
    CItem* ring = MakeItem("gold ring");
    EXPECT_EQ(unit->AddQuickItem(scroll), 0);
    unit->AddCarriedItem(ring);
    unit->AddCarriedItem(MakeItem("gold ring"));
    CObjectRef taken(unit->TakeStealableItem());
    taken->Release();
    // Of two carried rings the one added first is taken.
    EXPECT_EQ(taken.Get(), ring);
    EXPECT_EQ(unit->GetCarriedItemCount(), 1u);
    EXPECT_EQ(unit->GetQuickItem(0), scroll) << "quick items stay while items are carried";
    // Removing the last carried ring opens the way to the quick items for the next theft.
    EXPECT_EQ(unit->RemoveCarriedItem(0), 0);

    // Cleared so that the mark checked below can come only from the theft, not from the items
    // added above.
    unit->GetReplication().Reset();
    CObjectRef stolen(unit->TakeStealableItem());
    stolen->Release();
    EXPECT_EQ(stolen.Get(), scroll);
    EXPECT_EQ(unit->GetQuickItem(0), nullptr);
    EXPECT_TRUE(Marked(unit, CUnit::kEquipmentBlock));
}

TEST_F(UnitTest, BrokenWeaponsLeaveAndTheRestStayPacked) {
    CUnit* unit = MakeUnit();
    unit->SetSpecificPart(&m_part);
    CItem* weapons[4];
    for (size_t i = 0; i < 4; ++i) {
        weapons[i] = MakeItem("sword.steel", i == 1 || i == 3 ? 0.2f : 5.0f);
        unit->AddWeapon(weapons[i]);
    }
    // Without an owner the broken items stay.
    unit->DropBrokenEquipment();
    EXPECT_EQ(unit->GetWeapon(1), weapons[1]);

    CPlayer player;
    player.Create();
    unit->SetParty(&player);
    unit->GetReplication().Reset();
    // With an owner the swords in slots 1 and 3 leave, and the one in slot 2 moves down to slot 1.
    // The broken ones are not lost: they become the two items counted in the player's store.
    unit->DropBrokenEquipment();
    EXPECT_EQ(unit->GetWeapon(0), weapons[0]);
    EXPECT_EQ(unit->GetWeapon(1), weapons[2]);
    EXPECT_EQ(unit->GetWeapon(2), nullptr);
    EXPECT_EQ(unit->GetWeapon(3), nullptr);
    EXPECT_TRUE(Marked(unit, CUnit::kGaitBlock));
    EXPECT_EQ(player.GetItems().GetCount(), 2u);
    EXPECT_EQ(m_part.log.back(), "select -1");
    player.Destroy();
}

TEST_F(UnitTest, RadiusEyeHeightsLevelAndLaunchPoint) {
    CBoundedUnit bounded;
    bounded.Create();
    CBoundedUnit* unit = &bounded;
    unit->TakeBounds({-3, -3, 0}, {3, 3, 2}, false);
    // The bounds reach 3 to each side, so the radius is 0.9 * 3 + 0.05 = 2.75, while the body
    // radius stops at its cap of 2.
    unit->UpdateRadius();
    EXPECT_FLOAT_EQ(unit->GetBodyRadius(), 2.0f) << "capped";
    EXPECT_FLOAT_EQ(unit->GetRadius(), 0.9f * 3 + 0.05f);

    CUnitServer flyer;
    flyer.AddRef();
    flyer.m_sizeClasses[2] = 0;
    unit->SetSpecificPart(&flyer);
    // Bounds and size class stay the same for the two prototypes, so the height alone makes the
    // difference: 1.6 shrinks the body radius to 0.01, and 0.4 leaves it at the cap.
    unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex("Wolf")); // height 1.6
    unit->UpdateRadius();
    EXPECT_EQ(unit->GetGridClass(), 0);
    EXPECT_FLOAT_EQ(unit->GetBodyRadius(), 0.01f);
    unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex("Guard")); // height 0.4
    unit->UpdateRadius();
    EXPECT_FLOAT_EQ(unit->GetBodyRadius(), 2.0f);

    // Eye heights from bounds of half height 1: standing 1.8.
    const struct {
        int32_t gait;
        bool down;
        float eye;
    } gaits[] = {{2, false, 1.8f}, {4, false, 1.8f}, {1, false, 1.26f}, {0, false, 0.36f}, {3, true, 0.36f}};
    // Gaits 2 and 4 keep the standing height, gait 1 gives 1.8 * 0.7 = 1.26 and gait 0 gives 1.8 *
    // 0.2 = 0.36. The last row shows a downed unit at that lowest height although its gait is 3.
    for (const auto& c : gaits) {
        unit->SetGaits(c.gait, c.gait);
        unit->SetDownFlag(c.down);
        EXPECT_NEAR(unit->GetEyeHeight(), c.eye, 1e-5f) << c.gait;
    }

    EXPECT_EQ(unit->GetLevel(), 3);
    // An index beyond the sample prototypes is accepted, and lookups through it then answer null
    // or 0 instead of failing.
    unit->SetPrototypeIndex(17);
    EXPECT_EQ(unit->GetPrototype(), nullptr);
    EXPECT_EQ(unit->GetLevel(), 0) << "no prototype to read";
    unit->SetPosition({4, 5, 6});
    const CVector launch = unit->GetLaunchPoint();
    EXPECT_EQ(launch.x, 4);
    EXPECT_EQ(launch.z, 6) << "a server unit launches from its position";
    // The flyer is declared after the unit and so is destroyed before it. Switching to the
    // fixture's part keeps the unit from pointing at a dead one.
    unit->SetSpecificPart(&m_part);
}

TEST_F(UnitTest, MoveRatesFollowTheGait) {
    CUnit* unit = MakeUnit();
    CPackedUnitStats& stats = unit->GetPackedStats();
    stats.SetByte(CPackedUnitStats::kSpeed, 102);
    // The four gait speeds become 10, 20, 30 and 40, so the value a gait picks shows in its rate.
    for (size_t i = 0; i < 4; ++i) stats.SetByte(CPackedUnitStats::kGaitSpeeds + i, static_cast<uint8_t>(10 * (i + 1)));
    // 102 * 0.039215688 is about 4, the base speed. A gait speed of 20 then gives 20 * 4 * 2 *
    // 0.003921569, about 0.63.
    const float base = 102 * 0.039215688f;
    auto rate = [base](int s) { return static_cast<float>(s) * base * 2 * 0.003921569f; };
    const float rotate = GetGameRules().rotateSpeedMult;
    const struct {
        int32_t gait;
        float move, turn;
    } cases[] = {{0, rate(40), rate(40)}, {1, rate(30), rate(30)}, {2, rate(20), rate(10)},
                 {3, rate(10), rate(10)}, {4, rate(20), rate(10)}, {7, base, base}};
    // The speeds are stored in the reverse order of gaits 0 to 3: gait 0 uses the fourth, gait 3
    // the first. Gaits 2 and 4 move by the second but turn by the first, and gait 7, which has no
    // entry, falls back to the plain base speed.
    for (const auto& c : cases) {
        unit->SetGaits(c.gait, c.gait);
        float move = 0, turn = 0;
        unit->GetMoveRates(move, turn);
        EXPECT_FLOAT_EQ(move, c.move) << c.gait;
        EXPECT_FLOAT_EQ(turn, c.turn * rotate) << c.gait;
        EXPECT_FLOAT_EQ(unit->GetCurrentSpeed(), c.move) << c.gait;
    }
}

namespace {

// Places the unit at cell (20, 20), from where its command leads twenty cells east,
// starting at tick 100; the controller is left to the caller.
CMoveCommand& SetEastwardPath(CUnit* unit) {
    // Positions count half as much as cells: 10.25 is cell coordinate 20.5, the middle of cell 20.
    // The path's end at 40.5 is therefore position 20.25, which the tests expect.
    unit->SetPosition({10.25f, 10.25f, 3});
    CMoveCommand& command = unit->GetMoveCommand();
    command.SetStand(unit->GetPosition(), {1, 0, 0}, 100);
    for (int16_t x = 21; x <= 40; ++x) command.points.Append({x, 20, 512, 0});
    command.SetPath(40.5f, 20.5f);
    return command;
}

} // namespace

// A unit on a path is aimed at where its movement puts it at the asked time; standing,
// or marked to be aimed at its position, it answers its position.
TEST_F(UnitTest, AimPointsFollowTheMovement) {
    CUnit* unit = MakeUnit();
    CMoveCommand& command = SetEastwardPath(unit);
    unit->GetMover().speed = 0.5f; // cells per tick
    unit->GetMover().turnRate = 0.5f;
    unit->GetMover().Begin(command);

    const CVector later = unit->GetAimPoint(110);
    // Tick 110 is ten ticks after the start: 10 * 0.5 cells is 5 cells, or 2.5 in position units,
    // giving about 12.75.
    EXPECT_NEAR(later.x, 10.25f + 10 * 0.5f * 0.5f, 0.3f); // ten ticks at half a cell
    EXPECT_NEAR(later.y, 10.25f, 0.05f);
    EXPECT_EQ(later.z, 3);
    // Twenty cells at half a cell a tick take about 40 ticks, so by tick 1000 the path has long
    // ended and the answer must stay at its end.
    EXPECT_NEAR(unit->GetAimPoint(1000).x, 20.25f, 1e-4f) << "past the end: the last point";
    EXPECT_EQ(unit->GetMover().currentIndex, -1) << "asking leaves the unit's controller as it was";

    unit->SetFlags(unit->GetFlags() | ObjectFlag::kAimAtPosition);
    EXPECT_EQ(unit->GetAimPoint(110).x, 10.25f);
    unit->SetFlags(unit->GetFlags() & ~ObjectFlag::kAimAtPosition);
    // The flag was cleared just above, so now it is the standing command, not the flag, that makes
    // the unit answer its own position.
    command.SetStand(unit->GetPosition(), {1, 0, 0}, 100);
    EXPECT_EQ(unit->GetAimPoint(110).x, 10.25f);
}

// Where a unit will be at a tick is where its path puts it then (the path display and
// the scripts' future positions ask for it), whatever it is aimed at; a unit that
// follows no path stays where it stands.
TEST_F(UnitTest, PositionsAtLaterTicksFollowThePath) {
    CUnit* unit = MakeUnit();
    CMoveCommand& command = SetEastwardPath(unit);
    unit->StartMovement(0.5f, 1.0e10f); // half a cell a tick, turning at once
    // Set on purpose: GetAimPoint would answer the standing position under this flag, but
    // GetPositionAtTick must ignore it.
    unit->SetFlags(unit->GetFlags() | ObjectFlag::kAimAtPosition);

    const CVector later = unit->GetPositionAtTick(110);
    EXPECT_NEAR(later.x, 10.25f + 10 * 0.5f * 0.5f, 0.3f);
    EXPECT_NEAR(later.y, 10.25f, 0.05f);
    // Ten more ticks add about 2.5 in position units; asking for more than 2 leaves room for the
    // tolerance.
    EXPECT_GT(unit->GetPositionAtTick(120).x, later.x + 2);
    EXPECT_NEAR(unit->GetPositionAtTick(1000).x, 20.25f, 1e-4f) << "past the end: the last point";
    EXPECT_EQ(unit->GetPosition().x, 10.25f) << "asking moves nothing";

    command.SetStand(unit->GetPosition(), {1, 0, 0}, 100);
    EXPECT_EQ(unit->GetPositionAtTick(110).x, 10.25f);
}

namespace {

// A world that knows one object, for the face-object commands that look it up.
class COneObjectWorld : public CBaseWorld {
public:
    // The pointer is not owning, so the object must outlive the world.
    explicit COneObjectWorld(CBaseObject* object) : m_object(object) {}
    const char* GetClassName() const override { return "COneObjectWorld"; }
    int GetClassId() const override { return 0; }
    float GetGroundHeight(float, float) override { return 0; }
    float GetSurfaceHeight(float, float) override { return 0; }
    float GetGroundHeightWithBridges(float, float) override { return 0; }
    float GetSurfaceHeightWithBridges(float, float) override { return 0; }
    // Any key but that of the one object answers null, so a facing command can resolve only the
    // unit given to the constructor.
    CBaseObject* GetObject(int32_t key) override { return key == m_object->GetKey() ? m_object : nullptr; }

private:
    CBaseObject* m_object;
};

} // namespace

// A unit told to face another before the command's first time faces the other's aim point
// at that time: where its path takes it, or where it stands when it is to be aimed at there.
TEST_F(UnitTest, FacingAUnitLooksAtItsAimPoint) {
    CUnit* faced = MakeUnit();
    SetEastwardPath(faced);              // cells (20.5, 20.5), twenty cells east from tick 100
    faced->StartMovement(0.5f, 1.0e10f); // at tick 120 about cell (30.5, 20.5)
    COneObjectWorld world(faced);
    const struct {
        bool aimedAtPosition;
        float angle; // of the facing from cell (20.5, 10.5)
    } cases[] = {{false, std::numbers::pi_v<float> / 4}, {true, std::numbers::pi_v<float> / 2}};
    // Seen from cell (20.5, 10.5), the path puts the other unit at (30.5, 20.5) by tick 120, ten
    // cells along both axes, so the angle is pi/4. Aimed at its position it stays at (20.5, 20.5),
    // straight along y, which is pi/2.
    for (const auto& c : cases) {
        // The flag is cleared before each case sets what it needs, so no case inherits it from the
        // one before.
        const uint32_t flags = faced->GetFlags() & ~ObjectFlag::kAimAtPosition;
        faced->SetFlags(c.aimedAtPosition ? flags | ObjectFlag::kAimAtPosition : flags);
        CMoveCommand facing;
        facing.SetStand({10.25f, 5.25f, 0}, {1, 0, 0}, 100);
        facing.SetFaceObject(faced->GetKey(), 120, 105); // aim at tick 120, fully turned by 105
        CUnitMover mover;
        mover.speed = 0.5f, mover.turnRate = 0.5f;
        mover.Begin(facing);
        CMoverState state;
        // Tick 110 lies after the turn must be finished and before the time aimed at. Facing the
        // other unit where it is at tick 110, about cell 25.5, would give a wider angle than pi/4
        // and fail the check.
        EXPECT_TRUE(mover.Evaluate(&world, facing, 110, state));
        EXPECT_NEAR(std::atan2(state.directionY, state.directionX), c.angle, 0.05f) << c.aimedAtPosition;
    }
}

namespace {

// A unit with something in every kind of field, saved at the newest version.
struct SSavedUnit {
    std::vector<uint8_t> bytes;
    // Length of the map object's part at the front of the bytes; older layouts are made by cutting
    // at its end.
    size_t mapObjectSize = 0;
    size_t tailSize = 0; // AI mode and the two names
};

} // namespace

class UnitSaveTest : public UnitTest {
protected:
    SSavedUnit SaveSample() {
        CUnit* unit = MakeUnit();
        unit->SetName("Bram");
        unit->SetSide(6);
        unit->SetEnemySides(0x41);
        unit->SetEnemyFilter(0xF0F0F0F0u);
        unit->SetAction(7, 254, 1234, 1);
        unit->SetGaits(1, 3);
        unit->SetCurrentWeaponSlot(1);
        unit->SetSelectedWeapon(2);
        unit->SetAIMode(3);
        unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex("Wolf"));
        unit->SetVoicePrototypeByName("Guard");
        unit->AddWeapon(MakeItem("sword.steel"));
        unit->AddWeapon(MakeItem("bow.oak"));
        unit->AddQuickItem(MakeItem("scroll"));
        unit->EquipItem(MakeItem("chain mail.iron"));
        unit->AddCarriedItem(MakeItem("gold ring"));
        unit->GetDetectionMargins()[2] = 1.5f;
        unit->GetMover().entrySpeeds = {512, 256};
        unit->GetMover().segmentPoints.resize(2);
        unit->GetMover().segmentPoints[1].cellX = 9;
        unit->GetMover().controlPoints.resize(1);
        SSavedUnit saved;
        CMemoryStream mapObject;
        // The qualified call writes the base class's part alone, which is how its length inside
        // the full save is learned.
        unit->CMapObject::Save(mapObject);
        saved.mapObjectSize = mapObject.GetSize();
        CMemoryStream stream;
        unit->Save(stream);
        saved.bytes = stream.ToVector();
        // Four bytes of AI mode, then each name with its closing zero: 4 + 5 + 6 = 15.
        saved.tailSize = 4 + std::string("Wolf").size() + 1 + std::string("Guard").size() + 1;
        return saved;
    }
    CUnit* LoadAt(const std::vector<uint8_t>& bytes, int32_t version) {
        CUnit* unit = MakeUnit();
        // A known index set beforehand shows whether a load replaced the prototype or left it
        // alone, as version 76 must.
        unit->SetPrototypeIndex(1);
        CMemoryStream stream(bytes);
        stream.SetVersion(version);
        unit->Load(stream);
        EXPECT_TRUE(stream.IsOk()) << version;
        // Ending exactly at the last byte shows that the version read all its fields and no
        // others; a good stream state alone would miss bytes left over.
        EXPECT_EQ(stream.GetPosition(), bytes.size()) << version;
        return unit;
    }
};

TEST_F(UnitSaveTest, RoundTripAtTheNewestVersion) {
    const SSavedUnit saved = SaveSample();
    CUnit* loaded = LoadAt(saved.bytes, CStream::kNewestVersion);
    EXPECT_STREQ(loaded->GetName(), "Bram");
    EXPECT_EQ(loaded->GetAIMode(), 3);
    EXPECT_EQ(loaded->GetPrototype(), GetUnitDatabase().FindPrototype("Wolf"));
    EXPECT_EQ(loaded->GetVoicePrototype(), GetUnitDatabase().FindPrototype("Guard"));
    EXPECT_EQ(loaded->GetCarriedItemCount(), 1u);
    EXPECT_NE(loaded->GetWeapon(1), nullptr);
    EXPECT_EQ(loaded->GetMover().currentIndex, -1);
    CMemoryStream again;
    loaded->Save(again);
    // Comparing whole saves also covers fields without a check of their own here, such as the
    // detection margins and the mover's points.
    EXPECT_EQ(again.ToVector(), saved.bytes) << "saving the loaded unit gives the same bytes";
}

TEST_F(UnitSaveTest, OlderVersionsReadFewerFields) {
    const SSavedUnit saved = SaveSample();
    const int32_t wolf = GetUnitDatabase().FindPrototypeIndex("Wolf");
    const int32_t guard = GetUnitDatabase().FindPrototypeIndex("Guard");
    // Before version 79 the map object has no default morph (its last 12 bytes).
    auto olderBytes = [&](int32_t version, size_t tailKept) {
        // The tail comes off first, then the morph bytes are cut if the version predates them, and
        // last as much of the tail as that version knows is put back.
        std::vector<uint8_t> bytes(saved.bytes.begin(), saved.bytes.end() - static_cast<std::ptrdiff_t>(saved.tailSize));
        if (version < CMapObject::kDefaultMorphVersion)
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(saved.mapObjectSize - 12),
                        bytes.begin() + static_cast<std::ptrdiff_t>(saved.mapObjectSize));
        // Taken from the untouched saved bytes, not from the copy, so the erase above cannot
        // invalidate it.
        const auto tail = saved.bytes.end() - static_cast<std::ptrdiff_t>(saved.tailSize);
        bytes.insert(bytes.end(), tail, tail + static_cast<std::ptrdiff_t>(tailKept));
        return bytes;
    };
    // The kept tail grows with the version: nothing, the AI mode (4 bytes), the mode and "Wolf"
    // with its zero (9), and all 15. The pairs 76 and 77, and 105 and 106, sit on either side of a
    // change in layout.
    const struct {
        int32_t version;
        size_t tailKept;
        int32_t aiMode, prototype, voice;
    } cases[] = {
        {72, 0, 1, 1, -1},                       // the AI mode keeps its reset value
        {76, 4, 3, 1, -1},                       // prototype untouched, no voice
        {77, 4 + 5, 3, wolf, wolf},              // the voice from the prototype's name
        {105, 4 + 5, 3, wolf, wolf},
        {106, saved.tailSize, 3, wolf, guard},
    };
    for (const auto& c : cases) {
        CUnit* loaded = LoadAt(olderBytes(c.version, c.tailKept), c.version);
        EXPECT_EQ(loaded->GetAIMode(), c.aiMode) << c.version;
        EXPECT_EQ(loaded->GetPrototypeIndex(), c.prototype) << c.version;
        EXPECT_EQ(loaded->GetVoicePrototypeIndex(), c.voice) << c.version;
        EXPECT_STREQ(loaded->GetName(), "Bram") << c.version;
    }
}

TEST_F(UnitSaveTest, UnknownKeysLeaveSlotsEmptyAndOverlongCountsFail) {
    CUnit* unit = MakeUnit();
    // Without a prototype both names are saved empty, one zero byte each, which the offset worked
    // out further down depends on.
    unit->SetPrototypeIndex(-1);
    // Made without MakeItem, which would keep the sword alive in the fixture. Here the weapon slot
    // and this reference are the ones to drop, and the save still holds the sword's key.
    CObjectRef sword(m_owner.items.CreateItemByName("sword.steel"));
    unit->AddWeapon(static_cast<CItem*>(sword.Get()));
    unit->AddWeapon(MakeItem("bow.oak"));
    CMemoryStream stream;
    unit->Save(stream);
    unit->RemoveWeapon(0);
    sword.Reset(); // the sword goes back to its manager: its key names nothing now
    CUnit* loaded = LoadAt(stream.ToVector(), CStream::kNewestVersion);
    EXPECT_EQ(loaded->GetWeapon(0), nullptr);
    EXPECT_NE(loaded->GetWeapon(1), nullptr);

    // A carried-item count beyond the bytes left fails the load.
    std::vector<uint8_t> bytes = stream.ToVector();
    // Before the end: the count, the body radius, the AI mode and two empty names.
    const size_t countAt = bytes.size() - (4 + 4 + 1 + 1) - 4;
    // The count is stored low byte first, so its fourth byte is the highest: 0 carried items
    // become 0x7F000000, over two billion, far more than the bytes behind it could hold.
    bytes[countAt + 3] = 0x7F;
    CUnit* refused = MakeUnit();
    CMemoryStream in(bytes);
    refused->Load(in);
    EXPECT_FALSE(in.IsOk());
    // A refused count must leave the carried list empty, not partly filled.
    EXPECT_EQ(refused->GetCarriedItemCount(), 0u);
}
