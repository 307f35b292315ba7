/*
 * Tests the functions that sort, compare and release sets of object pointers, and the check for
 * printable text. The set tests build a CObjectSet from a plain vector, run the function under
 * test, and compare the contents with an independent std::sort in Sorted. The comparison tests
 * carry lastSent from call to call, so the order of the calls matters, and reference counts show
 * which objects that set holds. Objects from a manager show in addition that a dropped object ends
 * up in its pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ObjectSet.h"

namespace {

class CSetMember : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override { ++destroys; }
    const char* GetClassName() const override { return "CSetMember"; }
    int GetClassId() const override { return 1; }

    // Tells a test that Destroy ran on an object whose memory is still there to be read.
    int destroys = 0;
};

constexpr int32_t kSetMember = 1;

class CSetMemberManager : public CBaseManager {
public:
    CBaseObject* CreateInstant(int32_t creationKey) override {
        return creationKey == kSetMember ? new CSetMember : nullptr;
    }
    const char* GetClassName() const override { return "CSetMemberManager"; }
    int GetClassId() const override { return 2; }
};

std::vector<CBaseObject*> Elements(CObjectSet& set) {
    return {set.begin(), set.end()};
}

CObjectSet SetOf(const std::vector<CBaseObject*>& objects) {
    CObjectSet set;
    for (CBaseObject* object : objects) set.Add(object);
    return set;
}

// Gives the expected contents of a sorted set. The vector is taken by value, so the caller's order
// survives, and sorting first puts equal pointers side by side, which std::unique needs to drop
// them.
std::vector<CBaseObject*> Sorted(std::vector<CBaseObject*> objects) {
    std::sort(objects.begin(), objects.end(), [](CBaseObject* a, CBaseObject* b) {
        // The built-in < gives no dependable order for pointers to unrelated objects, so the
        // addresses are compared as unsigned integers.
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
    objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
    return objects;
}

// The result points to no object, so it is fit only for code that looks at the pointer value and
// leaves the target alone. Tests that count references use real objects.
CBaseObject* FakeAddress(uint64_t address) {
    return reinterpret_cast<CBaseObject*>(static_cast<uintptr_t>(address));
}

TEST(SortObjectSetTest, OrdersByFullAddressAndDropsDuplicates) {
    // The fixed seed gives the same addresses on every run.
    std::mt19937_64 random(5);
    std::vector<CBaseObject*> objects;
    for (int i = 0; i < 3000; ++i) {
        // Addresses that agree in their low 32 bits tell apart only by the high ones.
        uint64_t low = random() & 0xFFFF0;
        uint64_t high = (random() & 0x7FFF) << 32;
        objects.push_back(FakeAddress(high | low));
        // Repeats an entry already in the list, once every seven rounds, which makes 429
        // duplicates in 3000 rounds.
        if (i % 7 == 0) objects.push_back(objects[random() % objects.size()]);
    }
    // These two lie 16 bytes apart across the 32-bit border and are added in the wrong order. By
    // its low half alone, 0x100000000 would count as 0 and stay in front of 0xFFFFFFF0.
    objects.push_back(FakeAddress(0x100000000));
    objects.push_back(FakeAddress(0xFFFFFFF0));
    CObjectSet set = SetOf(objects);
    SortObjectSet(set);
    EXPECT_EQ(Elements(set), Sorted(objects));
}

TEST(SortObjectSetTest, SmallSets) {
    CObjectSet empty;
    SortObjectSet(empty);
    EXPECT_EQ(empty.GetSize(), 0u);

    CObjectSet one = SetOf({FakeAddress(0x20)});
    SortObjectSet(one);
    EXPECT_EQ(Elements(one), std::vector<CBaseObject*>{FakeAddress(0x20)});

    CObjectSet twice = SetOf({FakeAddress(0x40), FakeAddress(0x40)});
    SortObjectSet(twice);
    EXPECT_EQ(Elements(twice), std::vector<CBaseObject*>{FakeAddress(0x40)});
}

class CompareObjectSetsTest : public testing::Test {
protected:
    void SetUp() override {
        for (auto& thing : things) thing = std::make_unique<CSetMember>();
    }
    // Gives back the references lastSent still holds while the things are alive.
    void TearDown() override { ReleaseObjectArray(lastSent); }

    CBaseObject* T(size_t i) { return things[i].get(); }
    // Runs one comparison against the state left by the previous call. The input may be unsorted
    // and hold duplicates.
    void Compare(std::vector<CBaseObject*> collectedNow) {
        CObjectSet collected = SetOf(collectedNow);
        CompareObjectSets(lastSent, collected, added, removed, kept);
    }
    std::vector<int32_t> RefCounts() {
        std::vector<int32_t> counts;
        for (auto& thing : things) counts.push_back(thing->GetRefCount());
        return counts;
    }

    std::unique_ptr<CSetMember> things[5];
    CObjectSet lastSent, added, removed, kept;
};

TEST_F(CompareObjectSetsTest, ThreeTicks) {
    struct CTickCase {
        std::vector<size_t> collected;
        std::vector<size_t> added, removed, kept;
        std::vector<int32_t> refCounts;
    };
    // In the second row lastSent holds 0, 1 and 2 while 3, 2, 1, 3 are collected: 3 is added, 0
    // removed, 1 and 2 kept. Thing 3 gains a single reference although it was collected twice, and
    // thing 0 drops back to zero.
    const CTickCase ticks[] = {
        {{2, 0, 1, 0}, {0, 1, 2}, {}, {}, {1, 1, 1, 0, 0}},
        {{3, 2, 1, 3}, {3}, {0}, {1, 2}, {0, 1, 1, 1, 0}},
        {{4, 1}, {4}, {2, 3}, {1}, {0, 1, 0, 0, 1}},
    };
    for (size_t t = 0; t < std::size(ticks); ++t) {
        SCOPED_TRACE(t);
        const CTickCase& c = ticks[t];
        auto objects = [&](const std::vector<size_t>& indices) {
            std::vector<CBaseObject*> out;
            for (size_t i : indices) out.push_back(T(i));
            return out;
        };
        Compare(objects(c.collected));
        // The things lie at arbitrary addresses, so index order says nothing about set order and
        // each expectation has to be sorted too.
        EXPECT_EQ(Elements(added), Sorted(objects(c.added)));
        EXPECT_EQ(Elements(removed), Sorted(objects(c.removed)));
        EXPECT_EQ(Elements(kept), Sorted(objects(c.kept)));
        EXPECT_EQ(Elements(lastSent), Sorted(objects(c.collected)));
        EXPECT_EQ(RefCounts(), c.refCounts);
    }
}

TEST_F(CompareObjectSetsTest, EqualSetsChangeNothing) {
    Compare({T(0), T(1), T(2)});
    // An unchanged data pointer after the second call shows that equal contents do not replace the
    // array of lastSent.
    CBaseObject* const* storage = lastSent.GetData();
    Compare({T(2), T(1), T(0), T(1)});
    EXPECT_EQ(lastSent.GetData(), storage);
    EXPECT_TRUE(Elements(added).empty());
    EXPECT_TRUE(Elements(removed).empty());
    EXPECT_EQ(Elements(kept), Sorted({T(0), T(1), T(2)}));
    EXPECT_EQ(RefCounts(), (std::vector<int32_t>{1, 1, 1, 0, 0}));
}

TEST_F(CompareObjectSetsTest, EmptyCollectedRemovesAll) {
    Compare({T(3), T(4)});
    Compare({});
    EXPECT_EQ(Elements(removed), Sorted({T(3), T(4)}));
    EXPECT_EQ(lastSent.GetSize(), 0u);
    EXPECT_EQ(RefCounts(), (std::vector<int32_t>{0, 0, 0, 0, 0}));

    // With both sides empty the result sets must give up their storage as well, including the one
    // that removed needed a call earlier.
    Compare({});
    EXPECT_EQ(added.GetSize() + removed.GetSize() + kept.GetSize(), 0u);
    EXPECT_EQ(added.GetCapacity() + removed.GetCapacity() + kept.GetCapacity(), 0u);
}

TEST(CompareObjectSetsManagedTest, RemovedObjectsGoBackToTheirPool) {
    CSetMemberManager manager;
    manager.Create();
    auto* a = static_cast<CSetMember*>(manager.NewInstant(kSetMember));
    auto* b = static_cast<CSetMember*>(manager.NewInstant(kSetMember));
    CObjectSet lastSent, added, removed, kept;
    CObjectSet collected = SetOf({a, b});
    // New instances start without references, so the one that lastSent takes here is the sole
    // reference to each object.
    CompareObjectSets(lastSent, collected, added, removed, kept);
    EXPECT_EQ(manager.GetInstanceCount(), 2u);

    collected = SetOf({b});
    CompareObjectSets(lastSent, collected, added, removed, kept);
    // The removed set still names the object although its last reference is gone. The pointer can
    // be compared and read here because the pool keeps the memory.
    EXPECT_EQ(Elements(removed), std::vector<CBaseObject*>{a});
    EXPECT_EQ(a->destroys, 1);
    EXPECT_EQ(manager.GetPooledCount(kSetMember), 1u);
    EXPECT_EQ(manager.GetInstanceCount(), 1u);

    ReleaseObjectArray(lastSent);
    EXPECT_EQ(lastSent.GetCapacity(), 0u);
    EXPECT_EQ(manager.GetPooledCount(kSetMember), 2u);
}

TEST(ReleaseObjectMapTest, ReleasesEveryObjectAndEmptiesTheMap) {
    CSetMember a, b;
    a.AddRef();
    a.AddRef();
    b.AddRef();
    // Every map entry stands for one reference: a goes from 2 to 1, b from 1 to 0. Both live on
    // the stack, so reaching zero must not delete them.
    std::unordered_map<int32_t, CBaseObject*> map{{1, &a}, {2, &b}};
    ReleaseObjectMap(map);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_EQ(b.GetRefCount(), 0);
}

TEST(IsPrintableTextTest, Cases) {
    struct Case {
        std::string text; // may hold its terminator and bytes after it
        size_t maxLength;
        // Applies when the text ends within maxLength, be it by a terminator or by the end of the
        // view.
        size_t minLength;
        bool printable;
    };
    using namespace std::string_literals;
    // The s suffix keeps embedded zero bytes, which a plain literal would lose on conversion. With
    // a maximum of 2 and a minimum of 5, "ab" passes because no end is seen within two characters,
    // while "a" with 63 and 2 fails, as its end is seen after one.
    const Case cases[] = {
        {"Hero\0"s, 63, 1, true},
        {"\0"s, 63, 1, false},
        {"\0"s, 63, 0, true},
        {"ab\0"s, 63, 2, true},
        {"ab\0"s, 63, 3, false},
        {"a\tb\0"s, 63, 1, false},
        {"caf\xE9\0"s, 63, 1, false},
        {"~ \x7F\0"s, 63, 1, false},
        {"ok\0\x01\x02"s, 63, 1, true}, // bytes after the terminator are not looked at
        {"abcd\x01"s, 4, 1, true},      // the bad byte lies beyond the maximum length
        {"abcd"s, 63, 1, true},         // no terminator within the text
        {"ab\0"s, 2, 5, true},          // the terminator lies beyond the maximum length
        {""s, 63, 1, false},            // the view's end stands for the terminator
        {""s, 63, 0, true},
        {"a"s, 63, 2, false},
        {"abcd"s, 4, 9, true}, // fills the maximum length: no terminator within it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(IsPrintableText(c.text, c.maxLength, c.minLength), c.printable);
    }
}

} // namespace
