/*
 * Checks three containers that scripts work with: object groups, frames of named values, and areas
 * made of shapes. Groups are judged by membership, order and the reference counts of the test
 * objects, which show who still holds an object. Each container is also saved to a memory stream,
 * compared byte for byte with a separately built buffer, rewound and loaded again. Broken streams
 * must make loading return false and clear the stream's ok flag. Objects are stored as keys, so
 * loading them needs a world that maps keys back to pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "ScriptTestObjects.h"
#include "core/Stream.h"
#include "script/ScriptValues.h"
#include "world/WorldServer.h"

namespace {

using Members = std::set<CBaseObject*>;

Members AsSet(const CObjectGroup& group) {
    return Members(group.begin(), group.end());
}

// is_sorted accepts equal neighbours, so a duplicate passes here and has to be caught by a count.
bool InAddressOrder(const CObjectGroup& group) {
    return std::is_sorted(group.begin(), group.end(), [](CBaseObject* a, CBaseObject* b) {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
}

class CObjectGroupTest : public testing::Test {
protected:
    CObjectGroup Group(std::initializer_list<CTestObject*> members) {
        CObjectGroup group;
        for (CTestObject* member : members) group.Add(member);
        return group;
    }
    // Later members have higher addresses, so c, a, b is an unsorted order to add them in. Their
    // reference counts start at 0 and return to 0 once no group or list holds them.
    CTestObject a{1}, b{2}, c{3};
};

TEST_F(CObjectGroupTest, AddKeepsOneReferencePerMemberInAddressOrder) {
    CObjectGroup group;
    group.Add(&c);
    group.Add(&a);
    group.Add(&c);
    group.Add(nullptr);
    group.Add(&b);
    EXPECT_EQ(group.GetCount(), 3u);
    EXPECT_TRUE(InAddressOrder(group));
    EXPECT_EQ(c.GetRefCount(), 1);
    group.Remove(&c);
    // Removing an absent member must not release it again, or the count would fall to -1.
    group.Remove(&c);
    EXPECT_EQ(c.GetRefCount(), 0);
    EXPECT_EQ(AsSet(group), (Members{&a, &b}));
    group.Clear();
    EXPECT_EQ(a.GetRefCount(), 0);
    EXPECT_EQ(b.GetRefCount(), 0);
}

TEST_F(CObjectGroupTest, SetOperationsGiveOrderedResultsWithOwnReferences) {
    struct SCase {
        const char* name;
        int op; // 0 union, 1 difference, 2 intersection
        std::vector<CTestObject*> left, right;
        Members expected;
    } cases[] = {
        {"union overlaps", 0, {&a, &b}, {&b, &c}, {&a, &b, &c}},
        {"union with empty", 0, {}, {&c}, {&c}},
        {"difference", 1, {&a, &b, &c}, {&b}, {&a, &c}},
        {"difference of disjoint", 1, {&a}, {&c}, {&a}},
        {"difference leaves nothing", 1, {&a, &b}, {&a, &b, &c}, {}},
        {"intersection of disjoint", 2, {&a, &b}, {&c}, {}},
        {"intersection", 2, {&a, &b, &c}, {&c, &a}, {&a, &c}},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        CObjectGroup left, right, result;
        for (CTestObject* member : test.left) left.Add(member);
        for (CTestObject* member : test.right) right.Add(member);
        result.Add(&b); // replaced by the operation
        // The reference held by the seed entry is taken off b, because the operation has to
        // release it. In "union overlaps" b is in left, right and result, so its count is 3 and
        // before is 2; afterwards it is 3 again, through the new result.
        const int32_t before[] = {a.GetRefCount(), b.GetRefCount() - 1, c.GetRefCount()};
        if (test.op == 0) result.Union(left, right);
        if (test.op == 1) result.Difference(left, right);
        if (test.op == 2) result.Intersection(left, right);
        EXPECT_EQ(AsSet(result), test.expected);
        EXPECT_EQ(result.GetCount(), test.expected.size());
        EXPECT_TRUE(InAddressOrder(result));
        CTestObject* objects[] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(objects[i]->GetRefCount(), before[i] + (test.expected.count(objects[i]) ? 1 : 0)) << i;
    }
    // The three groups died with their loop pass, so a sum above 0 means a destructor kept a
    // reference.
    EXPECT_EQ(a.GetRefCount() + b.GetRefCount() + c.GetRefCount(), 0);
}

TEST_F(CObjectGroupTest, ListsCopiesAndTidying) {
    CObjectRefList list;
    list.AddTail(&c);
    list.AddTail(&a);
    list.AddTail(&c);
    CObjectGroup group;
    group.AddList(list);
    EXPECT_EQ(AsSet(group), (Members{&a, &c}));
    EXPECT_EQ(c.GetRefCount(), 3); // two in the list, one in the group

    CObjectRefList out;
    out.AddTail(&b);
    // ToList replaces what the list held: b is released and the two members follow in the group's
    // own order.
    group.ToList(out);
    EXPECT_EQ(b.GetRefCount(), 0);
    ASSERT_EQ(out.GetCount(), 2u);
    EXPECT_EQ(out.begin()->Get(), group.GetAt(0));
    list.RemoveAll();
    out.RemoveAll();

    {
        CObjectGroup copy(group);
        EXPECT_EQ(a.GetRefCount(), 2);
        c.MarkRemoved();
        copy.DropRemoved();
        EXPECT_EQ(AsSet(copy), Members{&a});
        EXPECT_EQ(c.GetRefCount(), 1);
        EXPECT_EQ(copy.Contains(&a), 1);
        EXPECT_EQ(copy.IndexOf(&c), -1);
    }
    EXPECT_EQ(a.GetRefCount(), 1);
}

TEST_F(CObjectGroupTest, StreamFormResolvesKeysAndKeepsMissingOnesUntilTidied) {
    CWorldServer world;
    // b, key 2, stays out of the table, so its key finds nothing on loading. The table takes no
    // references: a is counted 2 below, once for each group.
    world.GetAllObjects().Insert(1, &a);
    world.GetAllObjects().Insert(3, &c);
    CObjectGroup group;
    group.Add(&a);
    group.Add(&b);
    group.Add(&c);
    CMemoryStream stream;
    group.Save(stream);
    CBytes expected;
    expected.I32(3);
    // Keys are written in the group's address order, so the expected bytes follow the same
    // iteration instead of a fixed 1, 2, 3.
    for (CBaseObject* member : group) expected.I32(member->GetKey());
    EXPECT_EQ(stream.ToVector(), expected.Get());

    stream.Seek(0);
    CObjectGroup loaded;
    ASSERT_TRUE(loaded.Load(stream, &world));
    // Key 2 is no longer in the world: a null entry that sorts first and counts.
    ASSERT_EQ(loaded.GetCount(), 3u);
    EXPECT_EQ(loaded.GetAt(0), nullptr);
    EXPECT_EQ(AsSet(loaded), (Members{nullptr, &a, &c}));
    EXPECT_EQ(a.GetRefCount(), 2);
    // DropRemoved discards null entries as well as objects marked removed.
    loaded.DropRemoved();
    EXPECT_EQ(AsSet(loaded), (Members{&a, &c}));
}

TEST(ScriptStreamRefusalTest, CountsBeyondTheDataClearTheOkFlag) {
    // A group claiming more members than bytes remain, a frame table likewise, and
    // an area with too many shapes.
    CMemoryStream group(CBytes().I32(3).I32(-1).I32(-1).Get());
    CObjectGroup loaded;
    // Three members need 12 bytes of keys and 8 are left. The group must end up empty instead of
    // keeping the part it could read.
    EXPECT_FALSE(loaded.Load(group, nullptr));
    EXPECT_FALSE(group.IsOk());
    EXPECT_EQ(loaded.GetCount(), 0u);

    // The first count is for floats, 0; the second claims 0x7FFFFFFF strings while a few bytes
    // remain.
    CMemoryStream frame(CBytes().I32(0).I32(0x7FFFFFFF).Str("x").Get());
    CScriptFrame loadedFrame;
    EXPECT_FALSE(loadedFrame.Load(frame, nullptr));
    EXPECT_FALSE(frame.IsOk());

    // A stored shape takes 20 bytes, a kind with padding and four floats; two shapes are claimed
    // and one byte remains.
    CMemoryStream area(CBytes().I32(7).I32(2).U8(0).Get());
    CScriptArea loadedArea;
    EXPECT_FALSE(loadedArea.Load(area));
    EXPECT_FALSE(area.IsOk());
}

TEST(ScriptFrameTest, NamesAreFoundByKindOrderAndDeclaredOncePerKind) {
    CScriptFrame frame;
    EXPECT_TRUE(frame.Declare(ScriptKind::kGroup, "a"));
    EXPECT_TRUE(frame.Declare(ScriptKind::kFloat, "a"));
    EXPECT_FALSE(frame.Declare(ScriptKind::kFloat, "a"));
    EXPECT_TRUE(frame.Declare(ScriptKind::kString, "s"));
    int32_t kind = 0, index = 0;
    ASSERT_TRUE(frame.FindName("a", kind, index));
    EXPECT_EQ(kind, ScriptKind::kFloat); // the float wins over the group of that name
    // Indexes count within a kind: the float "a" was declared second yet is 0 among the floats.
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(frame.FindName("A", kind, index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(frame.HasName("s"));
}

TEST(ScriptFrameTest, StreamFormRoundTripsByteExact) {
    CTestObject unit(42);
    CWorldServer world;
    world.GetAllObjects().Insert(42, &unit);
    CScriptFrame frame;
    frame.Declare(ScriptKind::kFloat, "f");
    frame.FloatValues[0] = 1.5f;
    frame.Declare(ScriptKind::kString, "s");
    frame.StringValues[0] = "hi";
    frame.Declare(ScriptKind::kObject, "o");
    frame.ObjectValues[0].Assign(&unit);
    frame.Declare(ScriptKind::kObject, "none");
    frame.Declare(ScriptKind::kGroup, "g");
    frame.GroupValues[0].Add(&unit);

    CMemoryStream stream;
    frame.Save(stream);
    CBytes bytes;
    // Each kind is a count followed by pairs of value and name. A null object is stored as key -1,
    // and a group value is its own count and keys.
    bytes.I32(1).F32(1.5f).Str("f");
    bytes.I32(1).Str("hi").Str("s");
    bytes.I32(2).I32(42).Str("o").I32(-1).Str("none");
    bytes.I32(1).I32(1).I32(42).Str("g");
    const std::vector<uint8_t>& expected = bytes.Get();
    EXPECT_EQ(stream.ToVector(), expected);

    stream.Seek(0);
    CScriptFrame loaded;
    ASSERT_TRUE(loaded.Load(stream, &world));
    CMemoryStream again;
    loaded.Save(again);
    EXPECT_EQ(again.ToVector(), expected);
    // Two references per frame, the object value and the group member, in two frames.
    EXPECT_EQ(unit.GetRefCount(), 4);
    loaded.ClearValues();
    // Clearing empties the values of the loaded frame but keeps its declarations, so both object
    // names still count.
    EXPECT_EQ(unit.GetRefCount(), 2);
    EXPECT_EQ(loaded.GetCount(ScriptKind::kObject), 2u);
}

TEST(ScriptAreaTest, ShapesContainPointsAsTheirTestsSay) {
    struct SCase {
        const char* name;
        bool circle;
        // Centre, radius and an unused fourth number for a circle; two opposite corners for a
        // rectangle. The circle test is strict, so distance 2 at radius 2 is outside, while
        // rectangle bounds are inclusive.
        float shape[4];
        float x, y;
        int inside;
    } cases[] = {
        {"circle edge is outside", true, {0, 0, 2, 0}, 2, 0, 0},
        {"circle inside", true, {0, 0, 2, 0}, 1.9f, 0, 1},
        {"rectangle corner is inside", false, {0, 0, 2, 2}, 2, 2, 1},
        {"rectangle outside", false, {0, 0, 2, 2}, 2.01f, 1, 0},
        {"reversed x bounds hold nothing", false, {2, 0, 0, 2}, 1, 1, 0},
        {"reversed y bounds hold nothing", false, {0, 2, 2, 0}, 1, 1, 0},
    };
    for (const SCase& c : cases) {
        CScriptArea area;
        if (c.circle)
            area.AddCircle(c.shape[0], c.shape[1], c.shape[2]);
        else
            area.AddRectangle(c.shape[0], c.shape[1], c.shape[2], c.shape[3]);
        EXPECT_EQ(area.Contains(c.x, c.y), c.inside) << c.name;
    }
}

TEST(ScriptAreaTest, StreamFormHasZeroPaddingAndRoundTrips) {
    CScriptArea area;
    area.Id = 9;
    area.AddCircle(1, 2, 3);
    area.AddRectangle(-1, -2, 4, 5);
    CMemoryStream stream;
    area.Save(stream);
    CBytes bytes;
    bytes.I32(9).I32(2);
    // The third float is the radius squared, 3 * 3 = 9. The kind byte is 0 for a circle and 1 for
    // a rectangle, with three zero bytes after it.
    bytes.U8(0).U8(0).U8(0).U8(0).F32(1).F32(2).F32(9).F32(0);
    bytes.U8(1).U8(0).U8(0).U8(0).F32(-1).F32(-2).F32(4).F32(5);
    const std::vector<uint8_t>& expected = bytes.Get();
    EXPECT_EQ(stream.ToVector(), expected);
    stream.Seek(0);
    CScriptArea loaded;
    ASSERT_TRUE(loaded.Load(stream));
    EXPECT_EQ(loaded.Id, 9);
    // This point is 12.5 in squared distance from the circle's centre, beyond 9, so the rectangle
    // answers. The next one lies in both shapes and still gives 1, not 2.
    EXPECT_EQ(loaded.Contains(3.5f, 4.5f), 1);
    EXPECT_EQ(loaded.Contains(1, 2), 1);
}

} // namespace
