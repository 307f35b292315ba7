/*
 * Checks a party as a whole: its record in a stream, deep copying, the inventory's stacks, and the
 * marking of zones reachable from an edge zone. Most of the stream and copy checks build a party
 * with Fill and compare text from DescribeParty, which lets one comparison cover heroes, items and
 * variables together. A party owns an item manager and a spell manager, and the objects held by
 * its heroes and inventory belong to them, so several tests also look at managers and instance
 * counts. Records are read under a version set from outside, and reading must use the same
 * variables flag as writing.
 */
#include "game/Party.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Stream.h"
#include "game/GameFixture.h"
#include "items/Item.h"
#include "world/MapList.h"

namespace {

class PartyTest : public CGameFixture {
protected:
    // Two heroes with weapons, armour and spells, and a stack of 3 in the inventory.
    void Fill(CParty& party) {
        // The managers are needed from here on: the helpers below ask the party for them to make
        // items and spells.
        party.Create();
        party.zoneName = "gz3g";
        party.entrance = 2;
        party.money = 1234;
        party.variables.Set("gtime", 17.5f);
        party.variables.Set("zs.gz1g", 1.0f);
        CHeroRecord* first = party.AddHero("Hero", "Human Hero", "");
        CHeroRecord* second = party.AddHero("Mage", "Bare", "Class Mage");
        Temporary(party, "bow.oak", [&](CItem* item) { second->AddWeapon(item); });
        // The name mixes case and spacing and adds a spell in brackets. It gives the second hero's
        // weapon 1 a spell of its own, which the read-back test looks at.
        Temporary(party, "Sword . STEEL [fireball{a}]", [&](CItem* item) { second->AddWeapon(item); });
        CItem* spell = party.GetItemManager()->CreateSpellContainer("frost", party.GetSpellManager());
        CObjectRef hold(spell);
        second->AddSpell(spell);
        // Set after the weapons are added, to indexes that exist: the first hero has one weapon
        // from its prototype and the second has two.
        first->currentWeapon = 0;
        second->currentWeapon = 1;
        second->unitState = 3;
        Temporary(party, "scroll", [&](CItem* item) {
            item->count = 3;
            // The first flag takes the whole stack of 3 instead of a single piece, and the second
            // allows merging with an equal entry.
            party.AddItem(item, true, true);
        });
        Temporary(party, "helmet.steel", [&](CItem* item) { party.AddItem(item, false, false); });
    }
    // Makes an item, lends it to the callback and drops it on return. The party's lists take
    // copies, so the callback should keep the pointer that an add call returns, not its argument.
    // The assertion for an unknown name leaves only this helper; the calling test goes on.
    template <class F> void Temporary(CParty& party, const char* name, F use) {
        CItem* item = party.GetItemManager()->CreateItemByName(name);
        ASSERT_NE(item, nullptr) << name;
        CObjectRef hold(item);
        use(item);
    }
    static std::vector<uint8_t> Record(const CParty& party, bool withVariables = true) {
        CMemoryStream stream;
        party.Write(stream, withVariables);
        return stream.ToVector();
    }
    static uint32_t Word(const std::vector<uint8_t>& bytes, size_t fromEnd) {
        // The position counts back from the end because the money is the last thing in a record,
        // behind parts of varying length. The caller must pass at least 4 and no more than the
        // record's size.
        const size_t at = bytes.size() - fromEnd;
        // Bytes are joined low byte first. The top one is made unsigned before its shift, since
        // 0x80 moved up by 24 bits does not fit a signed int.
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
               static_cast<uint32_t>(bytes[at + 3]) << 24;
    }
    static bool ReadRecord(CParty& party, std::vector<uint8_t> bytes, int32_t version,
                           bool withVariables = true) {
        CMemoryStream stream(bytes);
        // The bytes do not say which layout they follow; the version set here decides how they are
        // read.
        stream.SetVersion(version);
        return party.Read(stream, withVariables);
    }
};

} // namespace

TEST_F(PartyTest, RecordReadsBackEqualWithOwnObjects) {
    CParty party;
    Fill(party);
    const std::string before = DescribeParty(party);
    // Two empty descriptions would also be equal, so a known piece of the text is looked for
    // before the comparison is relied on.
    EXPECT_NE(before.find("12294:"), std::string::npos) << before;

    CParty copy;
    ASSERT_TRUE(ReadRecord(copy, Record(party), CStream::kNewestVersion));
    EXPECT_EQ(DescribeParty(copy), before);
    ASSERT_EQ(copy.GetHeroCount(), 2u);
    EXPECT_EQ(copy.GetHero(1).unitState, 3);
    // The spell inside a weapon has to be made in the reading party's own manager, or it would
    // depend on the source party.
    EXPECT_EQ(copy.GetHero(1).Weapons()[1]->GetSpell()->GetManager(), copy.GetSpellManager());
    EXPECT_NE(copy.GetItem(0), party.GetItem(0));
    // Every object of the copy's managers is held by something.
    EXPECT_EQ(copy.GetItemManager()->GetInstanceCount(), party.GetItemManager()->GetInstanceCount());

    // Without variables the record carries none and reads with the same flag.
    CParty bare;
    ASSERT_TRUE(ReadRecord(bare, Record(party, false), CStream::kNewestVersion, false));
    EXPECT_EQ(bare.variables.GetCount(), 0u);
    EXPECT_EQ(bare.money, 1234u);
}

TEST_F(PartyTest, MoneyIsMaskedAnewInEveryRecordAndOldRecordsHoldOneWord) {
    CParty party;
    Fill(party);
    const std::vector<uint8_t> first = Record(party), second = Record(party);
    // The last two words are a mask and the masked money, and their XOR is the amount. Since the
    // XOR stays 1234, a new mask has to change both words.
    EXPECT_NE(Word(first, 8), Word(second, 8));
    EXPECT_NE(Word(first, 4), Word(second, 4));
    EXPECT_EQ(Word(first, 8) ^ Word(first, 4), 1234u);
    EXPECT_EQ(Word(second, 8) ^ Word(second, 4), 1234u);

    // A version-107 record: the plain money in one word after the variables.
    std::vector<uint8_t> old(first.begin(), first.end() - 8);
    for (int i = 0; i < 4; ++i) old.push_back(static_cast<uint8_t>(1234u >> (8 * i)));
    CParty read;
    ASSERT_TRUE(ReadRecord(read, old, 107));
    EXPECT_EQ(read.money, 1234u);
    EXPECT_EQ(read.GetHeroCount(), 2u);
    // The same bytes as a newer record run short of the mask.
    EXPECT_FALSE(ReadRecord(read, old, 108));
}

TEST_F(PartyTest, ItemsHeldByNothingGoAfterReading) {
    CParty party;
    party.Create();
    CHeroRecord* hero = party.AddHero("Hero", "Bare", "");
    CItem* onlyHero = nullptr;
    // The pointer kept is the hero's own copy, which is what the record refers to; the temporary
    // is gone after this line.
    Temporary(party, "sword.iron", [&](CItem* item) { onlyHero = hero->AddWeapon(item); });
    // Made and never held: saved in the manager's states, referred to by nothing.
    CItem* loose = party.GetItemManager()->CreateItemByName("bow.oak");
    ASSERT_NE(loose, nullptr);
    const int32_t looseKey = loose->GetKey(), heroKey = onlyHero->GetKey();

    CParty copy;
    ASSERT_TRUE(ReadRecord(copy, Record(party), CStream::kNewestVersion));
    // Both items were in the saved state. Only a reference from a hero, the inventory or the like
    // keeps one alive after reading, and the survivor keeps its old key.
    EXPECT_EQ(copy.GetItemManager()->FindInstant(looseKey), nullptr);
    ASSERT_NE(copy.GetItemManager()->FindInstant(heroKey), nullptr);
    EXPECT_EQ(copy.GetHero(0).Weapons()[0].Get(), copy.GetItemManager()->FindInstant(heroKey));
    EXPECT_EQ(copy.GetItemManager()->GetInstanceCount(), 1u);
}

TEST_F(PartyTest, CopiesShareNothingWithTheirSource) {
    CParty source;
    Fill(source);
    CParty copy;
    // Both ways of copying are tested, since assignment into an existing party and construction
    // must give equal results.
    copy.CopyFrom(source);
    CParty constructed(source);
    const std::string before = DescribeParty(source);
    EXPECT_EQ(DescribeParty(copy), before);
    EXPECT_EQ(DescribeParty(constructed), before);

    Temporary(copy, "bow.oak", [&](CItem* item) { copy.AddItem(item, false, true); });
    // Changes an item in place. If the two inventories shared it, the source's scroll count would
    // become 9 as well.
    copy.GetItem(0)->count = 9;
    copy.GetHero(0).Weapons().clear();
    copy.variables.Set("gtime", 1.0f);
    EXPECT_EQ(DescribeParty(source), before);
    source.money = 1;
    // The other direction: a change in the source does not reach the copy.
    EXPECT_EQ(copy.money, 1234u);
    EXPECT_NE(DescribeParty(copy), DescribeParty(constructed));
}

TEST_F(PartyTest, AddAndRemoveItemStacks) {
    struct Case {
        const char* what;
        // Whether the extra scroll may join the stack of 3. The next flag tells the removal to
        // take the whole entry instead of one piece.
        bool merge;
        bool all;
        size_t entriesAfterAdd;
        int32_t countAfterAdd;
        bool stays;
        // Read only when the entry stays. In the first row 3 + 1 = 4 and one off leaves 3; in the
        // third the stack keeps its 3 beside a new entry and goes down to 2.
        int32_t countAfterRemove;
    };
    const Case cases[] = {
        {"merged, one off", true, false, 1, 4, true, 3},
        {"merged, whole stack", true, true, 1, 4, false, 0},
        {"apart, one off", false, false, 2, 3, true, 2},
        {"apart, whole entry", false, true, 2, 3, false, 0},
    };
    for (const Case& c : cases) {
        CParty party;
        party.Create();
        CItem* stack = nullptr;
        Temporary(party, "scroll", [&](CItem* item) {
            item->count = 3;
            stack = party.AddItem(item, true, false);
        });
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->count, 3);
        CItem* added = nullptr;
        Temporary(party, "scroll", [&](CItem* item) { added = party.AddItem(item, false, c.merge); });
        EXPECT_EQ(party.GetItemCount(), c.entriesAfterAdd) << c.what;
        // Adding returns the entry that took the item: the old stack after a merge, a new entry
        // otherwise.
        EXPECT_EQ(added == stack, c.merge) << c.what;
        EXPECT_EQ(stack->count, c.merge ? 4 : 3) << c.what;
        ASSERT_EQ(stack->count, c.countAfterAdd) << c.what;
        CItem* left = party.RemoveItem(stack, c.all);
        EXPECT_EQ(left == stack, c.stays) << c.what;
        // Once the entry has been removed, the pointer may refer to a released item, so its count
        // is read only while it stays.
        if (c.stays) {
            EXPECT_EQ(stack->count, c.countAfterRemove) << c.what;
        }
        EXPECT_EQ(party.GetItemCount(), c.entriesAfterAdd - (c.stays ? 0 : 1)) << c.what;
    }
    CParty party;
    party.Create();
    EXPECT_EQ(party.AddItem(nullptr, true, true), nullptr);
    CItem* stranger = nullptr;
    Temporary(party, "scroll", [&](CItem* item) {
        stranger = item;
        // The item is alive but was never put in the inventory, so the removal finds no entry and
        // gives null.
        EXPECT_EQ(party.RemoveItem(stranger, true), nullptr);
    });
}

TEST_F(PartyTest, QuestItemsGoAndClearItemsKeepsTheManagers) {
    CParty party;
    party.Create();
    // Two quest items are mixed with two others, with one of them first and one between, so
    // removal while walking the list must not skip an entry.
    for (const char* name : {"amulet", "scroll", "amulet", "gold ring"})
        Temporary(party, name, [&](CItem* item) { party.AddItem(item, false, false); });
    party.RemoveQuestItems();
    ASSERT_EQ(party.GetItemCount(), 2u);
    for (const auto& item : party.GetItems()) EXPECT_NE(item->GetClassId(), CItemQuest::kClassId);
    party.ClearItems();
    EXPECT_EQ(party.GetItemCount(), 0u);
    EXPECT_NE(party.GetItemManager(), nullptr);
}

TEST_F(PartyTest, BadCountsFailTheReadBeforeAllocating) {
    CParty source;
    Fill(source);
    const std::vector<uint8_t> good = Record(source);
    // The inventory count follows the two managers' states; find it by writing a
    // party whose inventory is its only difference.
    CParty plain;
    plain.Create();
    plain.zoneName = "z";
    std::vector<uint8_t> bytes = Record(plain, false);
    // zone "z\0", entrance, two empty directories, two end marks: inventory count at 23.
    ASSERT_EQ(bytes.size(), 2u + 4 + 8 + 10 + 4 + 4 + 8);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Offsets of the count words to overwrite. Even the small hero count of 3 must fail, because
    // only the 8 money bytes follow it.
    const Case cases[] = {
        {"item directory", 6, 0x20000000},
        {"spell directory", 10, 0x7FFFFFFF},
        {"inventory", 24, 0xFFFFFFF0},
        {"heroes", 28, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = bytes;
        for (int i = 0; i < 4; ++i) bad[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        CParty party;
        party.Create();
        // A nonzero amount beforehand shows that a failed read leaves an emptied party, not the
        // old contents.
        party.money = 5;
        EXPECT_FALSE(ReadRecord(party, bad, CStream::kNewestVersion, false)) << c.what;
        EXPECT_EQ(party.GetItemCount(), 0u) << c.what;
        EXPECT_EQ(party.GetHeroCount(), 0u) << c.what;
        EXPECT_EQ(party.money, 0u) << c.what;
    }
    // Any cut of a whole record fails.
    for (size_t cut : {size_t{1}, good.size() / 3, good.size() / 2, good.size() - 1}) {
        CParty party;
        EXPECT_FALSE(ReadRecord(party, std::vector<uint8_t>(good.begin(), good.begin() + cut),
                                CStream::kNewestVersion))
            << cut;
    }
}

TEST_F(PartyTest, RevealExitZonesMarksGameZonesOfTheEdgeZone) {
    CMapList maps;
    CZoneInfo edge;
    edge.name = "edge1";
    edge.kind = CZoneInfo::KindEdge;
    // One exit for each outcome: an unmarked game zone, a briefing zone, a game zone already
    // marked, and a target that is not on the map.
    for (const char* target : {"gzA", "brief", "gzB", "missing"}) {
        CZoneExitInfo exit;
        exit.targetZone = target;
        edge.exits.push_back(exit);
    }
    CZoneInfo a, b, brief;
    a.name = "gzA";
    b.name = "gzB";
    brief.name = "brief";
    brief.kind = CZoneInfo::KindBrief;
    for (const CZoneInfo& zone : {edge, a, b, brief}) maps.AddZone(zone);

    CParty party;
    // The case differs from the zone's "edge1" on purpose; the lookup must find it all the same.
    party.zoneName = "EDGE1";
    party.variables.Set("z.gzB", 2.0f);
    party.RevealExitZones(maps);
    EXPECT_EQ(party.variables.Get("z.gzA"), 1.0f);
    // An existing value is not lowered to 1, so a zone that has got further keeps its state.
    EXPECT_EQ(party.variables.Get("z.gzB"), 2.0f);
    EXPECT_EQ(party.variables.Get("z.brief"), 0.0f);
    // Only gzA and gzB have a variable. The briefing zone reads as 0 because it has none, and
    // asking for it did not add one.
    EXPECT_EQ(party.variables.GetCount(), 2u);
    // Now the party stands in a zone that is no edge zone, so nothing may be marked.
    party.zoneName = "gzA";
    party.variables.RemoveAll();
    party.RevealExitZones(maps);
    EXPECT_EQ(party.variables.GetCount(), 0u);
}
