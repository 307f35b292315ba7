/*
 * Checks the life of counted objects under a CBaseManager: creation under a key, release into a
 * pool, reuse, saving and loading, and teardown. A new instance starts with a count of 0, so the
 * tests take a reference with AddRef() and drop it again to trigger the last release. That release
 * calls Destroy() and pools the object rather than deleting it, which is why tests go on reading
 * instances they have released. Counters kept outside the objects record creations, destructions
 * and deletions even after an object is gone. Saving takes two streams, a directory of keys and
 * then the states, and they must be loaded in that order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/BaseObject.h"
#include "core/CrtRandom.h"
#include "core/Stream.h"

namespace {

constexpr int32_t kThing = 7;
constexpr int32_t kOther = 9;
// A creation key that CreateInstant() refuses.
constexpr int32_t kUnknown = 99;

// Shared by reference between a manager and its instances, so it must outlive both: a deleted
// object writes its last count here from its destructor.
struct CCounters {
    int creates = 0;
    int destroys = 0;
    int deletes = 0;
};

// An object that counts its lifecycle calls and saves one field.
class CThing : public CBaseObject {
public:
    // A new object has count 0 and no key. The per-object counters below survive pooling, so a
    // reused object shows the calls of all its lives.
    explicit CThing(CCounters& counters) : m_counters(counters) {}
    ~CThing() override { ++m_counters.deletes; }

    int Create() override {
        ++creates;
        ++m_counters.creates;
        return 1;
    }
    void Destroy() override {
        ++destroys;
        ++m_counters.destroys;
    }
    void Save(CStream& stream) override { stream.WriteInt32(value); }
    void Load(CStream& stream) override {
        // Guards the test against a load that never ends.
        if (++loads > 100) throw std::runtime_error("state load does not stop");
        value = stream.ReadInt32();
    }
    const char* GetClassName() const override { return "CThing"; }
    int GetClassId() const override { return 1; }

    int creates = 0;
    int destroys = 0;
    int loads = 0;
    int32_t value = 0;

private:
    CCounters& m_counters;
};

class CThingManager : public CBaseManager {
public:
    explicit CThingManager(CCounters& counters) : m_counters(counters) {}

    // Returning null for other keys is how the tests produce a failed creation and an unknown
    // entry in a directory.
    CBaseObject* CreateInstant(int32_t creationKey) override {
        if (creationKey != kThing && creationKey != kOther) return nullptr;
        return new CThing(m_counters);
    }
    const char* GetClassName() const override { return "CThingManager"; }
    int GetClassId() const override { return 2; }

    // A key of -1 leaves the choice to the manager. The cast holds because this manager and the
    // one derived from it create only CThing objects or types derived from it.
    CThing* New(int32_t creationKey = kThing, int32_t key = -1) {
        return static_cast<CThing*>(NewInstant(creationKey, key));
    }
    CThing* Find(int32_t key) const { return static_cast<CThing*>(FindInstant(key)); }

private:
    CCounters& m_counters;
};

// The pointer it hands out serves only as an identity to compare; no world stands behind it, so it
// must not be used as one.
class CWorldStub : public CWorldOwner {
public:
    CBaseWorld* GetWorld() override { return reinterpret_cast<CBaseWorld*>(this); }
};

// Little-endian byte builder for expected stream contents.
struct CBytes {
    std::vector<uint8_t> bytes;
    // Writes the low byte first, so -5 becomes FB FF FF FF. The value is made unsigned before
    // shifting to keep the sign out of the shift. Returning *this allows whole records to be
    // chained.
    CBytes& I32(int32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
        return *this;
    }
    CBytes& U8(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
};

// Walks the manager's list, whose order is that of registration, not of key value. The iterator
// counts a reference on the manager while it lives and gives it back at the end of this function.
std::vector<int32_t> KeysInOrder(CBaseManager& manager) {
    std::vector<int32_t> keys;
    CInstantIterator it;
    for (CBaseObject* object = it.First(&manager); object; object = it.Next())
        keys.push_back(object->GetKey());
    return keys;
}

// Drops the one reference a test holder took.
void Drop(CBaseObject* object) {
    object->Release();
}

class BaseManagerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(manager.Create(), 1); }

    // Declared before the manager, because the manager's destructor deletes instances that still
    // write to it.
    CCounters counters;
    CThingManager manager{counters};
};

TEST(BaseObject, ConstructionStateAndDefaults) {
    CCounters counters;
    CThing thing(counters);
    EXPECT_EQ(thing.GetRefCount(), 0);
    EXPECT_EQ(thing.GetFlags(), 0u);
    EXPECT_EQ(thing.GetKey(), -1);
    EXPECT_EQ(thing.GetCreationKey(), 0);
    EXPECT_EQ(thing.GetManager(), nullptr);
    EXPECT_EQ(thing.GetSavedWord(), 0);
    EXPECT_STREQ(thing.GetName(), "noname");
    EXPECT_STREQ(thing.GetDescription(), "nodesc");
    EXPECT_EQ(thing.Segment(), 0);
    EXPECT_EQ(thing.QueryWorld(), nullptr);

    // Without a manager the last release just reports the object gone.
    thing.AddRef();
    EXPECT_EQ(thing.Release(), nullptr);
    // The object lives on the stack, so this release must neither delete it nor call Destroy().
    EXPECT_EQ(thing.destroys, 0);
}

TEST(BaseObject, CopyFromTakesFlagsCreationKeyAndSavedWord) {
    CCounters counters;
    CThing source(counters), target(counters);
    source.SetFlags(0x55);
    source.SetCreationKey(kOther);
    source.SetSavedWord(-4);
    source.SetKey(12);
    target.CopyFrom(source);
    EXPECT_EQ(target.GetFlags(), 0x55u);
    EXPECT_EQ(target.GetCreationKey(), kOther);
    EXPECT_EQ(target.GetSavedWord(), -4);
    // The key is the object's place in its manager and is not copied: the source has 12, the
    // target stays at -1.
    EXPECT_EQ(target.GetKey(), -1);
}

TEST_F(BaseManagerTest, WorldIsRememberedAndForgottenOnDestroy) {
    CWorldStub world;
    // SetUp() has already called Create(), so this also shows that a manager can be set up again
    // for a world.
    ASSERT_EQ(manager.CreateForWorld(&world), 1);
    CThing* thing = manager.New();
    EXPECT_EQ(thing->GetWorld(), &world);
    EXPECT_EQ(thing->QueryWorld(), reinterpret_cast<CBaseWorld*>(&world));
    manager.Destroy();
    EXPECT_EQ(manager.GetOwner(), nullptr);
}

TEST_F(BaseManagerTest, KeysCountUpFromOneAndFollowAGivenKey) {
    EXPECT_EQ(manager.New()->GetKey(), 1);
    EXPECT_EQ(manager.New()->GetKey(), 2);
    EXPECT_EQ(manager.New(kOther, 40)->GetKey(), 40);
    EXPECT_EQ(manager.GetLastKey(), 40);
    EXPECT_EQ(manager.New()->GetKey(), 41);
    // A given key below the highest does not lower it.
    EXPECT_EQ(manager.New(kThing, 10)->GetKey(), 10);
    EXPECT_EQ(manager.New()->GetKey(), 42);

    CThing* registered = new CThing(counters);
    // An object made by the caller gets the next key and its manager here, but its Create() is
    // left to the caller.
    EXPECT_EQ(manager.RegisterInstant(registered), 43);
    EXPECT_EQ(registered->GetManager(), &manager);
    EXPECT_EQ(registered->creates, 0) << "RegisterInstant does not call Create";
    EXPECT_EQ(manager.Find(43), registered);

    // The list follows the order of registration: key 10 was handed out after 41, so it stands
    // behind it.
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{1, 2, 40, 41, 10, 42, 43}));
}

TEST_F(BaseManagerTest, NewInstantSetsUpTheInstance) {
    CThing* thing = manager.New(kOther);
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->GetCreationKey(), kOther);
    EXPECT_EQ(thing->GetManager(), &manager);
    // The manager takes no reference for the caller. An instance left at 0 counts as unreferenced
    // and may be swept up.
    EXPECT_EQ(thing->GetRefCount(), 0);
    EXPECT_EQ(thing->creates, 1);
    EXPECT_EQ(manager.Find(thing->GetKey()), thing);
    EXPECT_EQ(manager.FindFirstOfClass(kOther), thing);
    EXPECT_EQ(manager.FindFirstOfClass(kThing), nullptr);

    // A refused creation key returns null and leaves nothing behind in the table or the count.
    EXPECT_EQ(manager.NewInstant(kUnknown), nullptr);
    EXPECT_EQ(manager.GetInstanceCount(), 1u);
    EXPECT_EQ(manager.Find(2), nullptr);
}

// Draws the key the manager should pick at random next.
int32_t NextDrawnKey(CCrtRandom& generator, int32_t low, int32_t high, const std::set<int32_t>& used) {
    for (;;) {
        int64_t first = generator.Next();
        int64_t second = generator.Next();
        int64_t r = first * 32768 + second;
        int32_t candidate = static_cast<int32_t>(r % (int64_t{high} - low) + low);
        if (candidate != 0 && !used.contains(candidate)) return candidate;
    }
}

TEST_F(BaseManagerTest, KeysAreDrawnAtRandomOnceTheHighestReachesTheTop) {
    std::set<int32_t> used{1999999999};
    manager.New(kThing, 1999999999);
    // The highest key is still below the high key: one more sequential key.
    int32_t top = manager.New()->GetKey();
    EXPECT_EQ(top, 2000000000);
    used.insert(top);

    constexpr uint32_t kSeed = 12345;
    // The manager draws from the global generator, so seeding that and the local one alike makes
    // the random keys predictable.
    CrtSrand(kSeed);
    CCrtRandom generator(kSeed);
    for (int i = 0; i < 50; ++i) {
        int32_t expected = NextDrawnKey(generator, 0, CBaseManager::kDefaultHighKey, used);
        int32_t key = manager.New()->GetKey();
        EXPECT_EQ(key, expected) << "draw " << i;
        EXPECT_GT(key, 0);
        EXPECT_LT(key, CBaseManager::kDefaultHighKey);
        // Later draws have to skip this key just as the manager does.
        used.insert(key);
    }
}

TEST_F(BaseManagerTest, SetKeyRangeDrawsInsideTheRangeAndNeverZero) {
    manager.SetKeyRange(0, 4);
    // Counting goes on while the highest key is below the limit, so key 4 is still given out in
    // sequence although random draws stay within 0 to 3.
    for (int32_t expected = 1; expected <= 4; ++expected) EXPECT_EQ(manager.New()->GetKey(), expected);
    // Keys 0..3 are the range now; only 2 is free once it is released, 0 never is.
    CrtSrand(99);
    for (int round = 0; round < 20; ++round) {
        CThing* second = manager.Find(2);
        ASSERT_NE(second, nullptr);
        // The count starts at 0, so one AddRef() makes the following Release() the last one, which
        // unregisters the instance and frees its key.
        second->AddRef();
        second->Release();
        ASSERT_EQ(manager.Find(2), nullptr);
        EXPECT_EQ(manager.New()->GetKey(), 2) << "round " << round;
    }
    EXPECT_EQ(manager.Find(0), nullptr);
}

TEST_F(BaseManagerTest, SetKeyRangeTakesTheHighestKeyInsideTheRange) {
    manager.New(kThing, 5);
    manager.New(kThing, 500);
    manager.SetKeyRange(0, 100);
    // Key 500 lies outside the new range and is passed over, so counting resumes after 5 instead
    // of going on at 501.
    EXPECT_EQ(manager.GetHighestKey(), 5);
    EXPECT_EQ(manager.New()->GetKey(), 6);
}

TEST_F(BaseManagerTest, FullKeyRangeIsFatal) {
    manager.SetKeyRange(0, 4);
    for (int i = 0; i < 4; ++i) manager.New();
    // Keys 1 to 4 are taken and 0 is not allowed, so no draw can succeed and the process exits.
    // The macro runs the call in a child process, which leaves this test's manager as it was.
    EXPECT_EXIT(manager.New(), testing::ExitedWithCode(255), "Can't find first free key");
}

TEST_F(BaseManagerTest, LastReleasePoolsAndNextNewInstantReusesTheObject) {
    CThing* thing = manager.New();
    CThing* other = manager.New(kOther);
    const int32_t firstKey = thing->GetKey();
    thing->AddRef();
    // Set so that the check after reuse can show that flags from the earlier life are cleared.
    thing->SetFlags(0xF0);
    EXPECT_EQ(thing->Release(), nullptr);

    // Reading the object after its last release works only because it now sits in the pool; the
    // deletion count below confirms that.
    EXPECT_EQ(thing->destroys, 1);
    EXPECT_EQ(thing->GetKey(), -1);
    EXPECT_EQ(thing->GetManager(), nullptr);
    EXPECT_EQ(manager.Find(firstKey), nullptr);
    EXPECT_EQ(manager.GetInstanceCount(), 1u);
    EXPECT_EQ(manager.GetPooledCount(kThing), 1u);
    EXPECT_EQ(manager.GetPoolCount(kThing), 1);
    EXPECT_EQ(counters.deletes, 0);

    // Another creation key does not take it from the pool.
    CThing* fresh = manager.New(kOther);
    EXPECT_NE(fresh, thing);

    CThing* reused = manager.New(kThing);
    EXPECT_EQ(reused, thing);
    EXPECT_EQ(reused->GetFlags(), 0u);
    // Keys so far: 1 for thing, 2 for other, 3 for fresh. The reused object joins the list at the
    // end like a new one.
    EXPECT_EQ(reused->GetKey(), 4) << "keys keep counting up; the old key is not reused";
    EXPECT_EQ(reused->GetManager(), &manager);
    EXPECT_EQ(reused->creates, 2);
    EXPECT_EQ(reused->destroys, 1);
    EXPECT_EQ(manager.GetPooledCount(kThing), 0u);
    EXPECT_EQ(manager.GetPoolCount(kThing), 1) << "taking an instance out keeps the pool count";
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{other->GetKey(), fresh->GetKey(), 4}));
}

TEST_F(BaseManagerTest, ReleaseWithOtherHoldersKeepsTheInstance) {
    CThing* thing = manager.New();
    thing->AddRef();
    thing->AddRef();
    // Release() returns the object while references remain and null once the last is gone, so a
    // caller can store the result back into its pointer.
    EXPECT_EQ(thing->Release(), thing);
    EXPECT_EQ(thing->destroys, 0);
    EXPECT_EQ(manager.Find(1), thing);

    // Unregister ignores an instance that is still counted.
    manager.Unregister(thing);
    manager.Unregister(nullptr);
    EXPECT_EQ(manager.Find(1), thing);
    EXPECT_EQ(thing->destroys, 0);
    Drop(thing);
}

TEST_F(BaseManagerTest, FreePoolsDeletesPooledInstances) {
    CThing* a = manager.New();
    CThing* b = manager.New(kOther);
    a->AddRef();
    Drop(a);
    b->AddRef();
    Drop(b);
    manager.FreePools();
    EXPECT_EQ(counters.deletes, 2);
    EXPECT_EQ(manager.GetPoolCount(kThing), 0);
    // After FreePools() there is nothing to take, and the next New() has to build an object
    // instead of running into a deleted one.
    EXPECT_EQ(manager.TakePooled(kThing), nullptr);
    EXPECT_NE(manager.New(), nullptr);
    EXPECT_EQ(counters.deletes, 2);
}

TEST_F(BaseManagerTest, RemoveInstantDropsTheRegistrationOnly) {
    CThing* thing = manager.New();
    manager.New();
    EXPECT_EQ(manager.RemoveInstant(1), thing);
    EXPECT_EQ(manager.Find(1), nullptr);
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{2}));
    EXPECT_EQ(thing->destroys, 0);
    EXPECT_EQ(manager.GetPooledCount(kThing), 0u);
    EXPECT_EQ(manager.RemoveInstant(1), nullptr);
    // Removal neither destroys nor pools the object, so it now belongs to the caller, who must
    // delete it.
    delete thing;
}

TEST_F(BaseManagerTest, RekeyInstantMovesTheInstance) {
    CThing* thing = manager.New();
    CThing* second = manager.New();
    // Nothing was registered under 30, so nothing is pushed out and null comes back. The instance
    // keeps its place in the list: key 30 still stands before 2.
    EXPECT_EQ(manager.RekeyInstant(1, 30), nullptr);
    EXPECT_EQ(thing->GetKey(), 30);
    EXPECT_EQ(manager.Find(30), thing);
    EXPECT_EQ(manager.Find(1), nullptr);
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{30, 2}));
    // The moved instance still leaves the list cleanly on its last release.
    thing->AddRef();
    Drop(thing);
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{2}));
    EXPECT_EQ(manager.Find(2), second);
}

TEST_F(BaseManagerTest, DirectoryRoundTrip) {
    CThing* a = manager.New(kThing);
    CThing* b = manager.New(kOther, 77);
    CThing* c = manager.New(kThing);
    a->SetSavedWord(-5);
    b->SetSavedWord(1234567);
    c->SetSavedWord(0);

    CMemoryStream stream;
    manager.Save(stream);
    CBytes expected;
    // The layout is a count, then for each instance its key, creation key and saved word, all 32
    // bits wide: 4 + 3 × 12 = 40 bytes. The objects' own values are not part of it.
    expected.I32(3).I32(1).I32(kThing).I32(-5).I32(77).I32(kOther).I32(1234567).I32(78).I32(kThing).I32(0);
    EXPECT_EQ(stream.ToVector(), expected.bytes);

    CCounters loadedCounters;
    CThingManager loaded(loadedCounters);
    loaded.Create();
    // A pooled instance is freed by the load.
    CThing* pooled = loaded.New();
    pooled->AddRef();
    Drop(pooled);
    ASSERT_EQ(loadedCounters.deletes, 0);

    stream.Seek(0);
    loaded.Load(stream);
    EXPECT_EQ(loadedCounters.deletes, 1);
    EXPECT_EQ(loaded.GetPooledCount(kThing), 0u);
    EXPECT_EQ(KeysInOrder(loaded), (std::vector<int32_t>{1, 77, 78}));
    struct Entry {
        int32_t key, creationKey, savedWord;
    } entries[] = {{1, kThing, -5}, {77, kOther, 1234567}, {78, kThing, 0}};
    for (const Entry& entry : entries) {
        CThing* thing = loaded.Find(entry.key);
        ASSERT_NE(thing, nullptr) << entry.key;
        EXPECT_EQ(thing->GetCreationKey(), entry.creationKey);
        EXPECT_EQ(thing->GetSavedWord(), entry.savedWord);
        // Loading runs Create() on each instance once, as NewInstant() does.
        EXPECT_EQ(thing->creates, 1);
    }
    // Counting continues after the highest loaded key, 78.
    EXPECT_EQ(loaded.New()->GetKey(), 79);
}

TEST_F(BaseManagerTest, EmptyDirectoryLoadsAsEmptyManager) {
    CThing* pooled = manager.New();
    pooled->AddRef();
    Drop(pooled);
    CMemoryStream stream(CBytes().I32(0).bytes);
    // A count of 0 still clears the manager, pools included, as the one deletion shows.
    manager.LoadDirectory(stream);
    EXPECT_EQ(manager.GetInstanceCount(), 0u);
    EXPECT_EQ(manager.GetPooledCount(kThing), 0u);
    EXPECT_EQ(manager.GetPoolCount(kThing), 0);
    EXPECT_EQ(counters.deletes, 1);
}

TEST_F(BaseManagerTest, DamagedDirectoryLoadsWhatIsWhole) {
    // The count is only an upper limit: a negative one loads nothing, and 1000000 ends at the last
    // whole entry. An entry missing part of its saved word is dropped altogether. An unknown
    // creation key costs just its own entry, since all entries are 12 bytes and the reader can go
    // on with the next.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> keys;
    } cases[] = {
        {"empty stream", {}, {}},
        {"count cut short", {3, 0}, {}},
        {"negative count", CBytes().I32(-7).I32(1).I32(kThing).I32(0).bytes, {}},
        {"count beyond the entries", CBytes().I32(1000000).I32(4).I32(kThing).I32(0).bytes, {4}},
        {"entry cut in its saved word",
         CBytes().I32(2).I32(4).I32(kThing).I32(0).I32(5).I32(kOther).U8(1).bytes,
         {4}},
        {"unknown creation key is skipped",
         CBytes().I32(2).I32(4).I32(kUnknown).I32(0).I32(6).I32(kOther).I32(0).bytes,
         {6}},
    };
    for (const Case& c : cases) {
        CCounters caseCounters;
        CThingManager target(caseCounters);
        target.Create();
        CMemoryStream stream(c.bytes);
        target.LoadDirectory(stream);
        EXPECT_EQ(KeysInOrder(target), c.keys) << c.name;
    }
}

class InstantStatesTest : public BaseManagerTest {
protected:
    // Saves directory and states, loads both into a fresh manager and returns it.
    std::unique_ptr<CThingManager> RoundTrip(CMemoryStream& states) {
        CMemoryStream directory;
        manager.SaveDirectory(directory);
        manager.SaveInstantStates(states);
        auto loaded = std::make_unique<CThingManager>(loadedCounters);
        loaded->Create();
        directory.Seek(0);
        loaded->LoadDirectory(directory);
        states.Seek(0);
        loaded->LoadInstantStates(states);
        return loaded;
    }

    CCounters loadedCounters;
};

TEST_F(InstantStatesTest, StatesRoundTripWithEndMark) {
    manager.New()->value = 11;
    manager.New(kOther)->value = -22;
    CMemoryStream states;
    auto loaded = RoundTrip(states);
    // Each record is a key followed by whatever the object saved, here one number. The key value
    // -1313 ends the list, and a byte of 0 after it confirms that it really is the end.
    EXPECT_EQ(states.ToVector(), CBytes().I32(1).I32(11).I32(2).I32(-22).I32(-1313).U8(0).bytes);
    EXPECT_EQ(loaded->Find(1)->value, 11);
    EXPECT_EQ(loaded->Find(2)->value, -22);
    EXPECT_EQ(states.GetPosition(), states.GetSize()) << "the end mark is consumed";
    EXPECT_TRUE(states.IsOk());
}

TEST_F(InstantStatesTest, KeyEqualToTheEndMarkCarriesMarkerByte) {
    manager.New()->value = 1;
    // An instance may itself have the key -1313. Its record puts a byte of 1 after the key, so the
    // loader can tell it from the end mark and reads its state.
    manager.New(kThing, -1313)->value = 2;
    manager.New(kOther, 3)->value = 3;
    CMemoryStream states;
    auto loaded = RoundTrip(states);
    EXPECT_EQ(states.ToVector(),
              CBytes().I32(1).I32(1).I32(-1313).U8(1).I32(2).I32(3).I32(3).I32(-1313).U8(0).bytes);
    EXPECT_EQ(loaded->Find(1)->value, 1);
    EXPECT_EQ(loaded->Find(-1313)->value, 2);
    EXPECT_EQ(loaded->Find(3)->value, 3) << "loading went on past the instance keyed -1313";
}

TEST_F(InstantStatesTest, EmptyManagerSavesOnlyTheEndMark) {
    CMemoryStream states;
    manager.SaveInstantStates(states);
    EXPECT_EQ(states.ToVector(), CBytes().I32(-1313).U8(0).bytes);
}

TEST_F(InstantStatesTest, LoadStopsAtAnUnregisteredKey) {
    manager.New()->value = 0;
    manager.New()->value = 0;
    CMemoryStream states(CBytes().I32(1).I32(10).I32(50).I32(20).I32(2).I32(30).I32(-1313).U8(0).bytes);
    manager.LoadInstantStates(states);
    EXPECT_EQ(manager.Find(1)->value, 10);
    EXPECT_EQ(manager.Find(2)->value, 0);
    // 12 bytes are key 1, value 10 and the unknown key 50. Records carry no length, so the loader
    // cannot step over the state of an object it does not have. It stops and marks the stream as
    // failed, and key 2 keeps its old value.
    EXPECT_EQ(states.GetPosition(), 12u);
    EXPECT_FALSE(states.IsOk()) << "the records after the unknown key cannot be found again";
}

TEST_F(InstantStatesTest, TruncatedStatesStopQuietly) {
    // Key 0 can come from a directory; a truncated stream must not read as that key forever.
    manager.New(kThing, 0)->value = 5;
    manager.New()->value = 6;
    manager.New(kThing, -1313)->value = 7;
    CMemoryStream full;
    manager.SaveInstantStates(full);
    const std::vector<uint8_t> bytes = full.ToVector();
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        // Resets the limit in CThing::Load() for each cut, so it measures one load and not the sum
        // of them all. The saved stream has 30 bytes: two records of 8, one of 9 with its marker
        // byte, and the end mark of 5.
        for (int32_t key : {0, 1, -1313}) manager.Find(key)->loads = 0;
        CMemoryStream truncated(std::span<const uint8_t>(bytes).first(cut));
        EXPECT_NO_THROW(manager.LoadInstantStates(truncated)) << "cut at " << cut;
    }
}

TEST_F(BaseManagerTest, DestroyDeletesInstancesStillReferencedElsewhere) {
    auto owned = std::make_unique<CThingManager>(counters);
    owned->Create();
    CThing* held = owned->New();
    CThing* loose = owned->New(kOther);
    CThing* pooled = owned->New();
    held->AddRef();
    pooled->AddRef();
    Drop(pooled);
    (void)loose;

    // Destroy() deletes even instances that others still hold, so held is a dead pointer from here
    // on. DestroyAll() differs in leaving such instances to their holders.
    owned->Destroy();
    // The unreferenced one is destroyed, released (destroyed again) and pooled; all go.
    EXPECT_EQ(counters.deletes, 3);
    // One for held, one for pooled from its own last release, and two for loose.
    EXPECT_EQ(counters.destroys, 1 + 1 + 2);
    EXPECT_EQ(owned->GetInstanceCount(), 0u);
    EXPECT_EQ(owned->Find(1), nullptr);
    EXPECT_EQ(owned->GetPoolCount(kThing), 0);

    // Destroying again, and the destructor, find nothing left to free.
    owned->Destroy();
    owned.reset();
    EXPECT_EQ(counters.deletes, 3);
}

TEST_F(BaseManagerTest, ManagerDestructorFreesEverything) {
    auto owned = std::make_unique<CThingManager>(counters);
    owned->Create();
    owned->New()->AddRef();
    owned->New(kOther);
    // No Destroy() call comes first: the destructor alone has to free both the held and the
    // unreferenced instance.
    owned.reset();
    EXPECT_EQ(counters.deletes, 2);
}

TEST_F(BaseManagerTest, DestroyAllKeepsPools) {
    CThing* pooled = manager.New();
    CThing* loose = manager.New(kOther);
    CThing* held = manager.New();
    pooled->AddRef();
    Drop(pooled);
    held->AddRef();

    manager.DestroyAll();
    EXPECT_EQ(manager.GetInstanceCount(), 0u);
    EXPECT_EQ(manager.Find(2), nullptr);
    EXPECT_EQ(manager.Find(3), nullptr);
    // Destroyed once by the sweep and once more by the release that pools it, so a Destroy()
    // override has to bear being called twice. The held one is destroyed once and stays with its
    // holder.
    EXPECT_EQ(loose->destroys, 2);
    EXPECT_EQ(loose->GetKey(), -1);
    EXPECT_EQ(held->destroys, 1);
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_EQ(counters.deletes, 0);
    EXPECT_EQ(manager.GetPooledCount(kThing), 1u);
    EXPECT_EQ(manager.GetPooledCount(kOther), 1u);

    // Keys start over, and the pools hand their instances back.
    CThing* again = manager.New(kOther);
    EXPECT_EQ(again, loose);
    EXPECT_EQ(again->GetKey(), 1);
    // This takes key 2, and the kThing pool is now empty, so the one pooled instance found after
    // the drop below can only be held.
    EXPECT_EQ(manager.New(kThing), pooled);

    // The held instance, no longer registered, is pooled on its last release.
    Drop(held);
    EXPECT_EQ(manager.GetPooledCount(kThing), 1u);
    EXPECT_EQ(manager.Find(1), again);
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{1, 2}));
}

TEST_F(BaseManagerTest, InstancesHeldThroughDestroyAllOutliveTheManagerUntilTheirLastRelease) {
    auto owned = std::make_unique<CThingManager>(counters);
    owned->Create();
    CThing* held = owned->New();
    held->AddRef();
    // Takes the instance out of the table, but its link to the manager stays, so a last release
    // before the manager goes would still reach the pool.
    owned->DestroyAll();
    EXPECT_EQ(held->GetManager(), owned.get()) << "still the manager's until it goes";
    EXPECT_EQ(counters.deletes, 0);
    // The holder outlives the manager: the instance leaves it instead of pointing at
    // a freed manager, and the holder's late release deletes it.
    owned.reset();
    EXPECT_EQ(counters.deletes, 0);
    EXPECT_EQ(held->GetManager(), nullptr);
    EXPECT_EQ(held->Release(), nullptr);
    EXPECT_EQ(counters.deletes, 1);
}

TEST(BaseManagerCreate, SecondCreateLetsGoOfEarlierInstancesWithoutDestroyingThem) {
    CCounters counters;
    auto manager = std::make_unique<CThingManager>(counters);
    manager->Create();
    CThing* held = manager->New();
    CThing* loose = manager->New(kOther);
    CThing* pooled = manager->New();
    held->AddRef();
    pooled->AddRef();
    Drop(pooled);

    // Create() on a manager in use frees the pools, forgets the instances without calling their
    // Destroy(), and starts the keys again at 1. Nobody but the test still knows held and loose.
    ASSERT_EQ(manager->Create(), 1);
    EXPECT_EQ(counters.deletes, 1) << "the pools are freed";
    EXPECT_EQ(held->destroys, 0);
    EXPECT_EQ(loose->destroys, 0);
    EXPECT_EQ(manager->Find(1), nullptr);
    EXPECT_EQ(manager->GetInstanceCount(), 0u);
    EXPECT_TRUE(KeysInOrder(*manager).empty());

    CThing* fresh = manager->New(kOther);
    EXPECT_NE(fresh, loose);
    EXPECT_EQ(fresh->GetKey(), 1);
    // The held one is pooled at its last release and freed with the pools; no walk
    // may still find it.
    Drop(held);
    EXPECT_EQ(held->destroys, 1);
    EXPECT_EQ(manager->GetPooledCount(kThing), 1u);
    manager->FreePools();
    EXPECT_EQ(KeysInOrder(*manager), (std::vector<int32_t>{1}));
    CMemoryStream directory;
    manager->SaveDirectory(directory);
    // The count and a single entry, for fresh alone. The forgotten loose instance must not turn up
    // in what is saved.
    EXPECT_EQ(directory.GetSize(), 4u + 12u);

    // An earlier instance registered again, and held, is deleted once with the manager.
    loose->AddRef();
    manager->RegisterInstant(loose);
    EXPECT_EQ(KeysInOrder(*manager), (std::vector<int32_t>{1, 2}));
    manager.reset();
    // Adds up as pooled at the second Create(), held with FreePools(), then fresh and loose with
    // the manager.
    EXPECT_EQ(counters.deletes, 4);
}

TEST_F(BaseManagerTest, ReleaseUnreferencedPoolsOnlyUncountedInstances) {
    CThing* a = manager.New();
    CThing* b = manager.New();
    CThing* c = manager.New(kOther);
    b->AddRef();
    // Unlike DestroyAll(), this leaves counted instances alone and destroys the others once, by
    // their release into the pool.
    manager.ReleaseUnreferenced();
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{2}));
    EXPECT_EQ(a->destroys, 1);
    EXPECT_EQ(c->destroys, 1);
    EXPECT_EQ(b->destroys, 0);
    EXPECT_EQ(b->GetRefCount(), 1);
    EXPECT_EQ(manager.GetPooledCount(kThing), 1u);
    EXPECT_EQ(manager.GetPooledCount(kOther), 1u);
    Drop(b);
}

TEST_F(BaseManagerTest, IteratorHoldsTheManagerAndSurvivesReleaseOfTheCurrentInstance) {
    for (int i = 0; i < 5; ++i) manager.New(i % 2 ? kOther : kThing);
    const int32_t before = manager.GetRefCount();
    std::vector<int32_t> seen;
    {
        CInstantIterator it;
        for (CBaseObject* object = it.First(&manager); object; object = it.Next()) {
            EXPECT_EQ(manager.GetRefCount(), before + 1);
            seen.push_back(object->GetKey());
            if (object->GetKey() % 2 == 0) {
                // Releases the very instance the walk stands on, which unlinks it from the list.
                // The next step must not depend on it: all five keys are still seen, and 2 and 4
                // are gone afterwards.
                object->AddRef();
                Drop(object);
            }
        }
        EXPECT_EQ(manager.GetRefCount(), before + 1) << "the count stays until Release";
    }
    EXPECT_EQ(manager.GetRefCount(), before);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{1, 3, 5}));
}

TEST_F(BaseManagerTest, IteratorMovesItsCountToTheNextManager) {
    CCounters otherCounters;
    CThingManager other(otherCounters);
    other.Create();
    manager.New();
    CInstantIterator it;
    EXPECT_NE(it.First(&manager), nullptr);
    EXPECT_EQ(manager.GetRefCount(), 1);
    // Starting on another manager gives back the count on the first one, and the new manager is
    // counted even though it has no instances.
    EXPECT_EQ(it.First(&other), nullptr) << "an empty manager gives nothing";
    EXPECT_EQ(manager.GetRefCount(), 0);
    EXPECT_EQ(other.GetRefCount(), 1);
    EXPECT_EQ(it.Next(), nullptr);
    it.Release();
    EXPECT_EQ(other.GetRefCount(), 0);
    // A second Release() has no manager to let go of and must not take the count below 0.
    it.Release();
    EXPECT_EQ(other.GetRefCount(), 0);
}

TEST_F(BaseManagerTest, MaintainPoolsUncountedInstancesEveryPeriod) {
    CThing* counted = manager.New();
    CThing* uncounted = manager.New();
    CThing* pooled = manager.New();
    counted->AddRef();
    pooled->AddRef();
    Drop(pooled);
    // The period is 300 calls: 299 change nothing, the next one does the work.
    for (int i = 0; i < 299; ++i) manager.Maintain();
    EXPECT_EQ(manager.GetInstanceCount(), 2u);
    EXPECT_EQ(counters.deletes, 0);
    manager.Maintain();
    EXPECT_EQ(counters.deletes, 1) << "the old pool is freed";
    EXPECT_EQ(KeysInOrder(manager), (std::vector<int32_t>{1}));
    // Old pools are freed before the unreferenced instances are pooled. An instance swept up now
    // therefore stays in the pool until a later sweep, and can still be read here.
    EXPECT_EQ(manager.GetPooledCount(kThing), 1u);
    EXPECT_EQ(uncounted->GetKey(), -1);
    Drop(counted);
}

} // namespace

TEST_F(BaseManagerTest, InstancePushedOutOfItsKeyStaysManagedUntilItGoes) {
    // Pushed out by a second registration under its key: pooled at its last release.
    CThing* first = manager.New(kThing, 5);
    first->AddRef();
    // The newcomer takes over the key. The old instance loses its key and its place in the count
    // but keeps its manager, so its last release still pools it.
    CThing* second = manager.New(kThing, 5);
    EXPECT_EQ(manager.Find(5), second);
    EXPECT_EQ(first->GetKey(), -1);
    EXPECT_EQ(manager.GetInstanceCount(), 1u);
    Drop(first);
    EXPECT_EQ(manager.GetPooledCount(kThing), 1u);

    // Pushed out by a rekey and still held when the manager goes: it leaves the
    // manager with its holder, so no instance points at a freed manager, and its
    // last release deletes it.
    auto owned = std::make_unique<CThingManager>(counters);
    owned->Create();
    CThing* moved = owned->New();
    CThing* displaced = owned->New();
    displaced->AddRef();
    // Moves key 1 onto key 2, which pushes out the held instance. The manager's end then deletes
    // only the moved one, and the displaced one goes with its last release.
    owned->RekeyInstant(moved->GetKey(), displaced->GetKey());
    const int deletesBefore = counters.deletes;
    owned.reset();
    EXPECT_EQ(counters.deletes, deletesBefore + 1);
    EXPECT_EQ(displaced->GetManager(), nullptr);
    displaced->Release();
    EXPECT_EQ(counters.deletes, deletesBefore + 2);
}

// An object whose Destroy releases another instance of its manager.
class CLinkedThing : public CThing {
public:
    using CThing::CThing;
    // The link is cleared before the release. Destroy() can run twice on one instance, and a link
    // left in place would then release the other object twice.
    void Destroy() override {
        CThing::Destroy();
        if (CBaseObject* other = std::exchange(link, nullptr)) other->Release();
    }
    CBaseObject* link = nullptr;
};

class CLinkedManager : public CThingManager {
public:
    using CThingManager::CThingManager;
    // Makes a linked object for any creation key and gives it this class's own counters, not the
    // ones passed to the constructor.
    CBaseObject* CreateInstant(int32_t) override { return new CLinkedThing(m_linkedCounters); }
    CCounters m_linkedCounters;
};

TEST(BaseManagerLinks, ReleasesThatReachOtherInstancesDuringTeardownAreSafe) {
    CCounters counters;
    CLinkedManager manager(counters);
    manager.Create();
    auto* a = static_cast<CLinkedThing*>(manager.NewInstant(kThing));
    auto* b = static_cast<CLinkedThing*>(manager.NewInstant(kThing));
    // a holds b; neither is held from outside, so both are unreferenced but b's count is 1.
    b->AddRef();
    a->link = b;
    // Releasing a destroys it, which releases b: the walk must not touch b's freed node.
    manager.ReleaseUnreferenced();
    EXPECT_EQ(manager.GetInstanceCount(), 0u);
    // Releasing a drops b's only reference, so b is pooled in the middle of the same walk. Both
    // end up in the pool exactly once.
    EXPECT_EQ(manager.GetPooledCount(kThing), 2u);

    // These two come back out of the pool; their links were cleared when they were destroyed, so
    // they start unconnected.
    auto* c = static_cast<CLinkedThing*>(manager.NewInstant(kThing));
    auto* d = static_cast<CLinkedThing*>(manager.NewInstant(kThing));
    d->AddRef();
    c->link = d;
    // Called here and not left to the destructor: m_linkedCounters belongs to the derived class
    // and is gone by the time the base destructor runs, while deleted instances still count into
    // it.
    manager.Destroy();
    EXPECT_EQ(manager.GetInstanceCount(), 0u);
}
