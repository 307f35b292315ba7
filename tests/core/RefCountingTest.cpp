/*
 * Tests the reference-counting holders and containers, the 32-byte aligned growable array and the
 * radix sort. The holder tests take objects from a CItemManager, drop references through the class
 * under test, and then read the object's count, its destroys counter and the manager's pool to see
 * what the last release did. Objects that delete themselves are watched through a counter that
 * lives outside them. The array and sort tests check against worked-out capacities, surviving
 * contents and std::sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "core/RefCounting.h"

namespace {

constexpr int32_t kItem = 3;

class CItem : public CBaseObject {
public:
    int Create() override {
        ++creates;
        return 1;
    }
    void Destroy() override {
        ++destroys;
        if (onDestroy) onDestroy();
    }
    const char* GetClassName() const override { return "CItem"; }
    int GetClassId() const override { return 5; }

    int creates = 0;
    int destroys = 0;
    // Runs inside Destroy, which lets a test look at a container in the middle of a release. While
    // it is empty, Destroy just counts.
    std::function<void()> onDestroy;
};

class CItemManager : public CBaseManager {
public:
    CBaseObject* CreateInstant(int32_t creationKey) override {
        return creationKey == kItem ? new CItem : nullptr;
    }
    const char* GetClassName() const override { return "CItemManager"; }
    int GetClassId() const override { return 6; }

    // The cast holds because CreateInstant makes nothing but CItem. The new item has no reference
    // yet; the first holder brings its count to 1.
    CItem* New() { return static_cast<CItem*>(NewInstant(kItem)); }
};

class ObjectRefTest : public testing::Test {
protected:
    void SetUp() override { manager.Create(); }

    // Pooling takes away the key and the manager but leaves the memory readable. The pool count is
    // tested with >= because several items may lie there at once.
    bool IsPooled(const CItem* item) const {
        return item->GetKey() == -1 && item->GetManager() == nullptr && manager.GetPooledCount(kItem) >= 1;
    }

    CItemManager manager;
};

TEST_F(ObjectRefTest, AssignOfTheHeldObjectChangesNothing) {
    CItem* item = manager.New();
    CObjectRef ref(item);
    EXPECT_EQ(item->GetRefCount(), 1);
    // The item has a single reference here. Releasing it before taking the new one would bring the
    // count to zero and pool the item, which destroys would show.
    ref.Assign(item);
    // Through the alias, the copy assignment gets itself as its source.
    const CObjectRef& same = ref;
    ref = same;
    EXPECT_EQ(item->GetRefCount(), 1);
    EXPECT_EQ(item->destroys, 0);
    EXPECT_EQ(ref.Get(), item);
}

TEST_F(ObjectRefTest, AssignReleasesThePreviousObject) {
    CItem* first = manager.New();
    CItem* second = manager.New();
    CObjectRef ref(first);
    ref.Assign(second);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_TRUE(IsPooled(first)) << "the old object's last reference went with the assign";
    // Assigning null drops the held object just as Release would.
    ref.Assign(nullptr);
    EXPECT_FALSE(ref);
    EXPECT_TRUE(IsPooled(second));
}

TEST_F(ObjectRefTest, ReleasingTheLastReferencePoolsTheObject) {
    CItem* item = manager.New();
    // Saved beforehand, since pooling resets the item's key to -1 and the lookup below needs the
    // old one.
    const int32_t key = item->GetKey();
    CObjectRef ref(item);
    // Release returns null once the object is gone, and the object itself while others still hold
    // it, as the next test shows.
    EXPECT_EQ(ref.Release(), nullptr);
    EXPECT_FALSE(ref);
    EXPECT_EQ(item->destroys, 1);
    EXPECT_TRUE(IsPooled(item));
    EXPECT_EQ(manager.FindInstant(key), nullptr);
    // Equal addresses show that the manager takes the item from the pool instead of making
    // another.
    EXPECT_EQ(manager.New(), item) << "the pooled object is handed out again";
    EXPECT_EQ(ref.Release(), nullptr) << "an empty reference releases nothing";
}

TEST_F(ObjectRefTest, ReleasingAnotherReferenceKeepsTheObject) {
    CItem* item = manager.New();
    CObjectRef first(item);
    CObjectRef second(first);
    EXPECT_EQ(item->GetRefCount(), 2);
    EXPECT_EQ(second.Release(), item);
    EXPECT_EQ(item->GetRefCount(), 1);
    EXPECT_EQ(item->destroys, 0);
    EXPECT_EQ(manager.FindInstant(item->GetKey()), item);
}

TEST_F(ObjectRefTest, CopiesCountAndMovesDoNot) {
    CItem* item = manager.New();
    {
        CObjectRef original(item);
        CObjectRef copy;
        copy = original;
        EXPECT_EQ(item->GetRefCount(), 2);
        // The moved-from holder gives its reference away, so the count stays at 2: one for
        // original and one passed on from copy to moved to assigned.
        CObjectRef moved(std::move(copy));
        EXPECT_EQ(item->GetRefCount(), 2);
        CObjectRef assigned;
        assigned = std::move(moved);
        EXPECT_EQ(item->GetRefCount(), 2);
        EXPECT_EQ(assigned.Get(), item);
        CTypedRef<CItem> typed(item);
        EXPECT_EQ(typed->creates, 1);
        // The three holders are now original, assigned and typed; copy and moved are empty and
        // release nothing when the scope ends.
        EXPECT_EQ(item->GetRefCount(), 3);
    }
    EXPECT_EQ(item->GetRefCount(), 0);
    EXPECT_TRUE(IsPooled(item)) << "the destructors released every count";
    EXPECT_EQ(item->destroys, 1);
}

TEST_F(ObjectRefTest, ReleaseRefArrayReleasesEach) {
    CItem* a = manager.New();
    CItem* b = manager.New();
    // The empty middle entry checks that a gap in the array is passed over.
    CObjectRef refs[3] = {CObjectRef(a), CObjectRef(), CObjectRef(b)};
    // Gives b a second reference from outside the array, so clearing the array takes it from 2 to
    // 1 while a, held once, goes to the pool.
    CObjectRef keep(b);
    ReleaseRefArray(refs, 3);
    for (const CObjectRef& ref : refs) EXPECT_FALSE(ref);
    EXPECT_TRUE(IsPooled(a));
    EXPECT_EQ(b->GetRefCount(), 1);
}

TEST_F(ObjectRefTest, ObjectRefListReleasesOnNodeFreeAndDestruction) {
    CItem* a = manager.New();
    CItem* b = manager.New();
    CItem* c = manager.New();
    {
        CObjectRefList list;
        // The node handle has to stay valid while three more nodes are added around it, as
        // FreeNode uses it later.
        auto nodeA = list.AddTail(a);
        list.AddTail(b);
        list.AddHead(c);
        list.AddTail(b);
        // The order is now c, a, b, b. An object may be listed twice, and each of its nodes holds
        // a reference of its own.
        EXPECT_EQ(list.GetCount(), 4u);
        EXPECT_EQ(b->GetRefCount(), 2);

        list.FreeNode(nodeA);
        EXPECT_TRUE(IsPooled(a));
        EXPECT_FALSE(list.Contains(a));

        EXPECT_TRUE(list.Remove(b));
        EXPECT_EQ(b->GetRefCount(), 1) << "Remove drops one node only";
        EXPECT_FALSE(list.Remove(a));

        std::vector<CBaseObject*> order;
        for (const CObjectRef& ref : list) order.push_back(ref.Get());
        // Freeing the node of a leaves c, b, b, and Remove then takes out one b.
        EXPECT_EQ(order, (std::vector<CBaseObject*>{c, b}));
    }
    // The remaining references went with the list's destructor at the end of the scope.
    EXPECT_TRUE(IsPooled(b));
    EXPECT_TRUE(IsPooled(c));
    EXPECT_EQ(manager.GetInstanceCount(), 0u);
}

TEST_F(ObjectRefTest, RefArrayKeepsHeadFirstOrderAndReleasesOnceWhole) {
    CItem* a = manager.New();
    CItem* b = manager.New();
    CItem* c = manager.New();
    CItem* d = manager.New();
    CRefArray<CBaseObject> array;
    const auto order = [&array] {
        std::vector<CBaseObject*> out;
        for (const CObjectRef& ref : array) out.push_back(ref.Get());
        return out;
    };
    // A release may look at the array: it finds every entry held and the freed one gone.
    std::vector<std::vector<CBaseObject*>> seenAtRelease;
    // The hooks use locals by reference, and seenAtRelease is destroyed before array because it is
    // declared later. RemoveAll below empties the array first, so no hook runs on a vector that is
    // already gone.
    for (CItem* item : {a, b, c, d}) item->onDestroy = [&] { seenAtRelease.push_back(order()); };

    array.AddTail(a);
    array.AddHead(b);
    // Each head goes in front of the one before it: b, a becomes c, b, a and then d, c, b, a.
    array.AddHeads({c, d});
    EXPECT_EQ(order(), (std::vector<CBaseObject*>{d, c, b, a})) << "the last of the heads added first";

    // Frees c at index 1 and returns the iterator to the entry that moved into its place.
    auto next = array.FreeNode(array.begin() + 1);
    EXPECT_EQ(next->Get(), b);
    EXPECT_TRUE(IsPooled(c));
    EXPECT_TRUE(array.Remove(a));
    EXPECT_FALSE(array.Remove(a));
    EXPECT_TRUE(IsPooled(a));
    array.RemoveAll();
    EXPECT_TRUE(array.IsEmpty());
    EXPECT_TRUE(IsPooled(b) && IsPooled(d));
    using List = std::vector<CBaseObject*>;
    // One entry per Destroy: c goes and d, b, a remain, then a goes and d, b remain. RemoveAll
    // empties the array before it releases, so both of its releases see no entries.
    EXPECT_EQ(seenAtRelease, (std::vector<List>{{d, b, a}, {d, b}, {}, {}}));
}

TEST_F(ObjectRefTest, ObjectRefListRemoveAllReleasesEverything) {
    CItem* a = manager.New();
    CObjectRefList list;
    list.AddTail(a);
    // The same object twice means two references, yet Destroy must run once, with the second of
    // them.
    list.AddTail(a);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(IsPooled(a));
    EXPECT_EQ(a->destroys, 1);
}

struct CRecord : CRefObject {
    explicit CRecord(int& deletes) : deletes(deletes) {}
    ~CRecord() override { ++deletes; }
    // Refers to a counter outside the object, which can still be read after the destructor has
    // run.
    int& deletes;
};

TEST(RefObject, DeletesItselfWhenTheCountReachesZero) {
    int deletes = 0;
    CRecord* record = new CRecord(deletes);
    EXPECT_EQ(record->GetRefCount(), 0);
    record->AddRef();
    record->AddRef();
    EXPECT_EQ(record->Release(), 1);
    EXPECT_EQ(deletes, 0);
    // Release still returns the count of 0 although the object has been deleted by then, so record
    // must not be used after this line.
    EXPECT_EQ(record->Release(), 0);
    EXPECT_EQ(deletes, 1);
}

struct CCountedThing : CRefCounted {
    explicit CCountedThing(int& deletes) : deletes(deletes) {}
    ~CCountedThing() override { ++deletes; }
    int& deletes;
};

TEST(RefCountedPtr, LastHolderDeletes) {
    int deletes = 0;
    {
        CRefCountedPtr<CCountedThing> first(new CCountedThing(deletes));
        CRefCountedPtr<CCountedThing> second;
        second = first;
        EXPECT_EQ(first->GetRefCount(), 2);
        // Leaves second as the sole holder, so the self-assignment below would delete the object
        // if it released before it added.
        first.Release();
        EXPECT_FALSE(first);
        EXPECT_EQ(deletes, 0);
        const auto& same = second;
        second = same;
        EXPECT_EQ(second->GetRefCount(), 1);
    }
    EXPECT_EQ(deletes, 1);
}

struct CTexCoord {
    float u, v;
};

// Three bytes do not divide 32 evenly, so alignment cannot follow from the element size.
struct CThreeBytes {
    uint8_t bytes[3];
};

bool IsAligned(const void* data) {
    return reinterpret_cast<uintptr_t>(data) % 32 == 0;
}

TEST(AlignedArray, GrowthFollowsTheGrowByRule) {
    // With a grow-by of -1 the increment is an eighth of the size, held between 4 and 1024: 10
    // grows to 14, 80 to 90, and 9000 to 10024 because an eighth, 1125, is over the limit. A
    // request beyond the increment gets just what it asks for, so 50 stays 50.
    struct Case {
        const char* name;
        size_t start;
        ptrdiff_t growBy;
        size_t grown;
        size_t capacity;
    } cases[] = {
        {"from 10 by 4", 10, -1, 11, 14},
        {"from 1 by 4", 1, -1, 2, 5},
        {"from 80 by an eighth", 80, -1, 81, 90},
        {"from 9000 by 1024", 9000, -1, 9001, 10024},
        {"request beyond the increment", 10, -1, 50, 50},
        {"explicit grow-by", 10, 100, 11, 110},
        {"explicit grow-by on a large array", 9000, 16, 9001, 9016},
    };
    for (const Case& c : cases) {
        CAlignedArray<uint32_t> array;
        // The first allocation is exact; the grow-by given here is remembered for the SetSize
        // below, which passes none.
        array.SetSize(c.start, c.growBy);
        EXPECT_EQ(array.GetCapacity(), c.start) << c.name;
        // A distinct value in every element shows up anything lost or shifted when the storage
        // moves.
        for (size_t i = 0; i < c.start; ++i) array[i] = static_cast<uint32_t>(i * 3);
        array.SetSize(c.grown);
        EXPECT_EQ(array.GetSize(), c.grown) << c.name;
        EXPECT_EQ(array.GetCapacity(), c.capacity) << c.name;
        EXPECT_TRUE(IsAligned(array.GetData())) << c.name;
        bool kept = true;
        for (size_t i = 0; i < c.start; ++i) kept = kept && array[i] == i * 3;
        EXPECT_TRUE(kept) << c.name << ": elements survive the move";
    }
}

TEST(AlignedArray, OneElementAtATimeFromTen) {
    CAlignedArray<CTexCoord> array;
    array.SetSize(10);
    std::vector<size_t> capacities;
    for (size_t i = 10; i < 40; ++i) {
        array.SetAtGrow(i, CTexCoord{float(i), -float(i)});
        if (capacities.empty() || capacities.back() != array.GetCapacity())
            capacities.push_back(array.GetCapacity());
    }
    // Sizes up to 38 have an eighth of at most 4, so each step adds the minimum of 4: index 10
    // needs 11 elements and gets 14, index 14 gets 18. The last step to 42 covers index 39.
    EXPECT_EQ(capacities, (std::vector<size_t>{14, 18, 22, 26, 30, 34, 38, 42}));
    EXPECT_EQ(array.GetSize(), 40u);
    EXPECT_EQ(array[39].u, 39.0f);
}

TEST(AlignedArray, ShrinkingKeepsTheStorageAndZeroFreesIt) {
    CAlignedArray<double> array;
    array.SetSize(20);
    double* data = array.GetData();
    array.SetSize(5);
    EXPECT_EQ(array.GetData(), data);
    EXPECT_EQ(array.GetCapacity(), 20u);
    // Growing back within the capacity keeps the storage in place, so data is still the right
    // pointer.
    array.SetSize(20);
    EXPECT_EQ(array.GetData(), data);
    array.SetSize(0);
    EXPECT_EQ(array.GetData(), nullptr);
    EXPECT_EQ(array.GetSize(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0u);
}

TEST(AlignedArray, GrowByGivenWithSizeZeroIsKept) {
    CAlignedArray<uint8_t> array;
    array.SetSize(0, 16);
    array.SetSize(1);
    array.SetSize(2);
    // The first element is allocated exactly, and the second adds the remembered 16 to that
    // capacity of 1. The default increment would give 5.
    EXPECT_EQ(array.GetCapacity(), 17u);
}

TEST(AlignedArray, CopyTakesTheOtherElements) {
    CAlignedArray<int32_t> source;
    for (int32_t i = 0; i < 37; ++i) source.Add(i * i);
    CAlignedArray<int32_t> target;
    // The target starts out larger than the source, so Copy must also bring the size down from 100
    // to 37.
    target.SetSize(100);
    target.Copy(source);
    ASSERT_EQ(target.GetSize(), 37u);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), target.begin()));
    CAlignedArray<int32_t> copy(source);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), copy.begin()));
    EXPECT_NE(copy.GetData(), source.GetData());
    CAlignedArray<int32_t> empty;
    copy = empty;
    EXPECT_EQ(copy.GetSize(), 0u);
}

// Checks fresh allocations of 1, 8, 15 and so on up to 197 elements, then an array that grows one
// element at a time and so passes through many reallocations. It stops at the first unaligned one,
// which keeps a fault from filling the log with thousands of lines.
template <class T> void CheckAlignment() {
    for (size_t n = 1; n < 200; n += 7) {
        CAlignedArray<T> fresh;
        fresh.SetSize(n);
        EXPECT_TRUE(IsAligned(fresh.GetData())) << sizeof(T) << " x " << n;
    }
    CAlignedArray<T> growing;
    for (size_t i = 0; i < 3000; ++i) {
        growing.SetAtGrow(i, T{});
        if (!IsAligned(growing.GetData())) {
            ADD_FAILURE() << sizeof(T) << " unaligned after growing to " << i + 1;
            return;
        }
    }
}

TEST(AlignedArray, EveryAllocationIsAlignedTo32Bytes) {
    CheckAlignment<uint8_t>();
    CheckAlignment<CThreeBytes>();
    CheckAlignment<CTexCoord>();
    CheckAlignment<double>();
}

template <class T> void CheckRadixSort(uint32_t seed) {
    std::mt19937_64 random(seed);
    // The sizes cover no keys, a single key and the smallest real sorts besides a large run. With
    // 5000 keys of 8 bits most values occur many times.
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{5000}}) {
        std::vector<T> keys(n);
        // The cast keeps the low bits, so the keys spread over the whole range of T.
        for (T& key : keys) key = static_cast<T>(random());
        // Extremes and duplicates.
        if (n > 3) {
            keys[0] = std::numeric_limits<T>::max();
            keys[1] = 0;
            keys[2] = keys[n - 1];
        }
        std::vector<T> expected = keys;
        std::sort(expected.begin(), expected.end());
        RadixSort(keys.data(), keys.size());
        EXPECT_EQ(keys, expected) << sizeof(T) * 8 << "-bit keys, n=" << n;
    }
}

TEST(RadixSortTest, MatchesStdSort) {
    CheckRadixSort<uint8_t>(1);
    CheckRadixSort<uint16_t>(2);
    CheckRadixSort<uint32_t>(3);
    CheckRadixSort<uint64_t>(4);
}

TEST(RadixSortTest, SmallRangeOfValues) {
    std::vector<uint32_t> keys;
    // The remainder is taken before the shift, so the keys are 0 to 12 moved up by 16 bits; i = 1
    // gives 2 and thus 0x20000. All other bits are equal in all keys, which leaves the sort whole
    // digits where nothing differs.
    for (uint32_t i = 0; i < 1000; ++i) keys.push_back((i * 7919u) % 13u << 16);
    std::vector<uint32_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    RadixSort(keys.data(), keys.size());
    EXPECT_EQ(keys, expected);
}

} // namespace
