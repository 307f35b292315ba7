/*
 * Checks how the campaign state hands parties out, takes them back, looks up players and traders,
 * and survives saving and loading. A test typically builds a CCampaignState by hand, drives it
 * through its public methods, and compares either single fields or the text that Describe makes of
 * the whole state. Block tests go through SaveBlock or HandBlock to get bytes and through
 * LoadBlock to read them, with the stream version fixed at 116. Restoring and storing a party
 * depend on two names held by the state, the selected and the active player, so the order of those
 * calls matters.
 */
#include "game/Campaign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/Stream.h"
#include "game/GameFixture.h"

namespace {

class CampaignTest : public CGameFixture {
protected:
    void SetUp() override {
        CGameFixture::SetUp();
        // The factory map makes objects from class ids, so both kinds of stored object must be
        // known here before a test loads a block. The base set-up has already filled the databases
        // by then.
        GetClassFactoryMap().Register(CCampTrader::kClassId, &CCampTrader::Create);
        GetClassFactoryMap().Register(CPlayerRecord::kClassId, &CPlayerRecord::Create);
    }

    static std::string DescribeTrader(const CCampTrader& trader) {
        // The three flags are written without separators, so trader 1 with item trade on, spell
        // construction off and restock on starts as "1 101".
        std::string text = std::to_string(trader.id) + " " + std::to_string(trader.itemTrade) +
                           std::to_string(trader.spellConstruction) + std::to_string(trader.restock);
        for (float factor : trader.priceFactors) text += " " + std::to_string(factor);
        text += " items " + DescribeParty(trader.itemStock) + " spells " + DescribeParty(trader.spellStock);
        // Of the assortments only the sizes go into the text: two traders with different offers of
        // equal number read the same. The stocks, in contrast, are written item by item.
        text += " offers " + std::to_string(trader.itemAssortment.GetWeaponPrototypes().size()) + "/" +
                std::to_string(trader.itemAssortment.GetMaterials().size()) + "/" +
                std::to_string(trader.spellAssortment.GetRunes().size());
        return text;
    }
    // Players and traders appear in list order, so a changed order makes the text differ even when
    // the contents are equal. The traders come after the players, which lets a test cut the text
    // at the first trader and compare only the rest.
    static std::string Describe(const CCampaignState& state) {
        std::string text = "selected " + state.selectedPlayerName + " active " + state.activePlayerName;
        for (const auto& player : state.GetPlayers())
            text += "\nplayer " + player->name + ": " + DescribeParty(player->party);
        for (const auto& trader : state.GetTraders()) text += "\ntrader " + DescribeTrader(*trader);
        for (const auto& [id, party] : state.GetNetworkParties())
            text += "\nnet " + std::to_string(id) + ": " + DescribeParty(*party);
        for (const auto& record : state.reservedRecords) {
            text += "\nreserved " + record.first + "," + record.second;
            for (uint32_t value : record.values) text += " " + std::to_string(value);
        }
        return text + "\nvalue " + std::to_string(state.reservedValue);
    }
    static std::vector<uint8_t> SaveBlock(const CCampaignState& state) {
        CMemoryStream stream;
        stream.SetVersion(116);
        state.Save(stream);
        return stream.ToVector();
    }
    static bool LoadBlock(CCampaignState& state, const std::vector<uint8_t>& bytes) {
        CMemoryStream stream(bytes);
        // Must be set before Load and match the version in SaveBlock, since the stream itself does
        // not carry it in the bytes.
        stream.SetVersion(116);
        return state.Load(stream);
    }
    // A campaign block holding only what `write` puts into the archive's main tree.
    template <class F> static std::vector<uint8_t> HandBlock(F write, int32_t version = 116) {
        CMemoryStream archiveBytes;
        CChunkArchive archive;
        // The version is given to the archive alone. LoadBlock still sets 116 on the surrounding
        // stream, so a block made with 107 has an inner version that differs from the outer one.
        archive.Open(archiveBytes, false, version);
        write(archive);
        archive.Close(archiveBytes);
        // Writing leaves the position at the end, so the archive is rewound before it is embedded
        // as a sized stream.
        archiveBytes.Seek(0);
        CMemoryStream stream;
        stream.WriteSizedStream(archiveBytes);
        return stream.ToVector();
    }
    static std::vector<std::string> Names(const CCampaignState& state) {
        std::vector<std::string> names;
        for (const auto& player : state.GetPlayers()) names.push_back(player->name);
        return names;
    }
};

} // namespace

TEST_F(CampaignTest, SinglePlayerResetGivesTheStartingHeroAndFiveTraders) {
    CCampaignState state;
    // A leftover name shows that the reset clears the selection rather than merely adding a
    // player.
    state.selectedPlayerName = "old";
    state.ResetSinglePlayer();
    ASSERT_EQ(state.GetPlayers().size(), 1u);
    const CPlayerRecord& player = *state.GetPlayers()[0];
    EXPECT_EQ(player.name, "");
    EXPECT_EQ(state.selectedPlayerName, "");
    ASSERT_EQ(player.party.GetHeroCount(), 1u);
    EXPECT_EQ(player.party.GetHero(0).heroName, "Hero");
    EXPECT_EQ(player.party.GetHero(0).prototypeName, "Human Hero");
    EXPECT_EQ(player.party.zoneName, "gz1g");
    EXPECT_EQ(player.party.entrance, 0u);
    EXPECT_EQ(player.party.variables.Get("gtime"), 6.0f);
    EXPECT_EQ(player.party.money, 0u);

    struct Row {
        int32_t id;
        uint8_t itemTrade, spellConstruction;
        float firstFactor, repairFactor;
    };
    // The columns are id, item trade, spell construction, factor 0 and factor 8. Traders 1 and 2
    // each do one kind of business, the others both, and trader 5 has zero for the factors listed.
    const Row rows[] = {{1, 1, 0, 1.0f, 0.2f},
                        {2, 0, 1, 1.0f, 0.2f},
                        {3, 1, 1, 1.0f, 0.2f},
                        {4, 1, 1, 1.0f, 0.2f},
                        {5, 1, 1, 0.0f, 0.0f}};
    ASSERT_EQ(state.GetTraders().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const CCampTrader& trader = *state.GetTraders()[i];
        EXPECT_EQ(trader.id, rows[i].id);
        EXPECT_EQ(trader.itemTrade, rows[i].itemTrade) << trader.id;
        EXPECT_EQ(trader.spellConstruction, rows[i].spellConstruction) << trader.id;
        EXPECT_EQ(trader.priceFactors[0], rows[i].firstFactor) << trader.id;
        // Factor 3 is a tenth of factor 0: 0.1 for traders 1 to 4, and 0 for trader 5. The
        // comparison is exact, so the expected value is computed in float as well.
        EXPECT_EQ(trader.priceFactors[3], rows[i].firstFactor * 0.1f) << trader.id;
        EXPECT_EQ(trader.priceFactors[8], rows[i].repairFactor) << trader.id;
        EXPECT_EQ(trader.priceFactors[9], 0.0f) << trader.id;
        EXPECT_EQ(trader.restock, 1) << trader.id;
    }

    // Run on the same state, so the five single-player traders must be replaced, not added to.
    // Trader 2 is absent afterwards, which means an id is not a position in the list.
    state.ResetMultiplayer();
    std::vector<int32_t> ids;
    for (const auto& trader : state.GetTraders()) {
        ids.push_back(trader->id);
        // A sum of 2 stands for both flags being 1, so each multiplayer trader handles items and
        // spells.
        EXPECT_EQ(trader->itemTrade + trader->spellConstruction, 2);
        EXPECT_EQ(trader->priceFactors[1], 0.5f);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(state.GetPlayers().size(), 1u);
}

TEST_F(CampaignTest, SavedBlockLoadsBackTheSameCampaign) {
    CCampaignState state;
    state.ResetSinglePlayer();
    state.AddPlayer("B");
    state.FindPartyByName("B")->money = 99;
    // The selected and active names differ, so loading them into each other's place would change
    // the description.
    state.selectedPlayerName = "B";
    state.activePlayerName = "";
    state.GetTraders()[0]->RestockItems();
    // A reset leaves this flag at 1; clearing it gives the saved trader a value that a freshly
    // reset one would not have.
    state.GetTraders()[0]->restock = 0;
    // With an empty stock the comparison below would say nothing about saved items.
    ASSERT_GT(state.GetTraders()[0]->itemStock.GetItemCount(), 0u);
    CParty joined;
    joined.AddHero("Hero", "Human Hero", "Class");
    // Id 9 is stored before id 2 on purpose: the loaded map has to begin with 2, in id order and
    // not in order of storing.
    state.StorePartyById(9, joined);
    state.StorePartyById(2, joined);
    state.reservedRecords.push_back({"one", "two", {3, 4}});
    state.reservedValue = 17;
    const std::string before = Describe(state);

    CCampaignState loaded;
    ASSERT_TRUE(LoadBlock(loaded, SaveBlock(state)));
    EXPECT_EQ(Describe(loaded), before);
    EXPECT_EQ(loaded.GetNetworkParties().begin()->first, 2u);
    // The objects are the loaded state's own.
    EXPECT_NE(loaded.GetTraders()[0].Get(), state.GetTraders()[0].Get());
    // The trader list must be the sole owner once loading is done; a count of 2 would mean that
    // something else still holds a reference.
    EXPECT_EQ(loaded.GetTraders()[0]->GetRefCount(), 1);
}

TEST_F(CampaignTest, PartyBlobsReadWithTheArchivesVersion) {
    // A network party of a version-107 block: its money is one plain word.
    CParty party;
    party.AddHero("Hero", "Human Hero", "");
    CMemoryStream record;
    party.Write(record, true);
    std::vector<uint8_t> bytes = record.ToVector();
    // The money takes the last eight bytes of the record as written now. They are cut off and
    // replaced by the four bytes of the older form.
    bytes.resize(bytes.size() - 8);
    // Appends 321 with the lowest byte first: 321 is 0x141, giving 0x41, 0x01, 0x00, 0x00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(321u >> (8 * i)));
    const std::vector<uint8_t> block = HandBlock(
        [&bytes](CChunkArchive& archive) {
            // The outer chunk 1 holds the network parties. Inside it, chunk 1 carries the id and
            // chunk 2 the party bytes, so the two follow each other as a pair.
            archive.EnterChunk(1);
            archive.EnterChunk(1);
            uint32_t id = 6;
            archive.Serialize(1, id);
            archive.LeaveChunk();
            archive.EnterChunk(2);
            CMemoryStream blob(bytes);
            archive.SerializeMemoryStream(1, blob);
            archive.LeaveChunk();
            archive.LeaveChunk();
        },
        107);
    CCampaignState state;
    ASSERT_TRUE(LoadBlock(state, block));
    ASSERT_EQ(state.GetNetworkParties().count(6), 1u);
    // Reading 321 proves that the party was parsed by the archive's 107 and not by the 116 of the
    // stream around it.
    EXPECT_EQ(state.GetNetworkParties().at(6)->money, 321u);
    EXPECT_EQ(state.GetNetworkParties().at(6)->GetHeroCount(), 1u);
}

TEST_F(CampaignTest, BlocksWithoutChunksKeepWhatWasThere) {
    CCampaignState state;
    state.ResetSinglePlayer();
    // Keeps the text from the first trader to the end, which also covers network parties and
    // reserved values. The reset must come first, because without a trader the search finds
    // nothing and substr throws.
    const std::string traders = Describe(state).substr(Describe(state).find("\ntrader"));
    // Only the names of chunk 5, and a player list referring to objects not stored.
    const std::vector<uint8_t> block = HandBlock([](CChunkArchive& archive) {
        archive.EnterChunk(5);
        archive.EnterChunk(1);
        // An object reference to id 42, for which the block stores no object.
        uint32_t missing = 42;
        archive.Serialize(1, missing);
        archive.LeaveChunk();
        std::string selected = "S";
        archive.SerializeCString(2, selected);
        archive.LeaveChunk();
    });
    ASSERT_TRUE(LoadBlock(state, block));
    EXPECT_EQ(state.selectedPlayerName, "S");
    EXPECT_EQ(state.activePlayerName, "");
    EXPECT_TRUE(state.GetPlayers().empty()); // no null entry for the missing record
    // The list is empty, so there is not even a nameless player to fall back on.
    EXPECT_EQ(state.FindPartyByName("S"), nullptr);
    ASSERT_EQ(state.GetTraders().size(), 5u);
    EXPECT_EQ(Describe(state).substr(Describe(state).find("\ntrader")), traders);

    // A block cut short is refused.
    std::vector<uint8_t> cut = SaveBlock(state);
    // Half of a valid block ends before its data does. Only the refusal is checked, not what the
    // target state holds afterwards.
    cut.resize(cut.size() / 2);
    CCampaignState other;
    EXPECT_FALSE(LoadBlock(other, cut));
}

TEST_F(CampaignTest, PlayersAreFoundByExactNameElseTheLastNamelessOne) {
    struct Case {
        std::vector<std::string> players;
        std::string wanted;
        int found; // index, -1 for none
    };
    // For {"", "A", ""} and "B" no name matches, so the last nameless player, index 2, is taken.
    // Matching respects case, as {"A", "a"} shows, and among equal names the first wins: {"B", "",
    // "B"} gives 0.
    const Case cases[] = {
        {{"A", ""}, "B", 1},      {{"", "A", ""}, "B", 2},
        {{"", ""}, "", 0}, // an exact match wins before the fallback
        {{"A", "a"}, "a", 1},     {{"A"}, "B", -1},
        {{"B", "", "B"}, "B", 0},
    };
    for (const Case& c : cases) {
        CCampaignState state;
        for (const std::string& name : c.players) state.AddPlayer(name);
        CPlayerRecord* found = state.FindPlayer(c.wanted);
        const CPlayerRecord* expected = c.found < 0 ? nullptr : state.GetPlayers()[c.found].Get();
        EXPECT_EQ(found, expected) << c.wanted << " among " << c.players.size();
        // The party lookup must follow the same rules as the player lookup, including the fallback
        // and the null result.
        EXPECT_EQ(state.FindPartyByName(c.wanted), found ? &found->party : nullptr);
    }
    CCampaignState state;
    // Equal names are kept as separate players. Two of the three "B" entries are neighbours, so a
    // removal that skips the entry after an erased one would leave one behind.
    for (const char* name : {"A", "B", "B", "C", "B"}) state.AddPlayer(name);
    state.RemovePlayer("B");
    EXPECT_EQ(Names(state), (std::vector<std::string>{"A", "C"}));
}

TEST_F(CampaignTest, SelectedPlayerTakesOverAtTheNextRestore) {
    CCampaignState state;
    state.AddPlayer("A");
    state.AddPlayer("B");
    state.FindPartyByName("A")->money = 1;
    state.FindPartyByName("B")->money = 2;
    state.selectedPlayerName = "A";

    CParty inPlay;
    // Restoring copies the selected player's party out and makes that player the active one, which
    // decides where the next store goes.
    state.RestorePlayerParty(inPlay);
    EXPECT_EQ(inPlay.money, 1u);
    EXPECT_EQ(state.activePlayerName, "A");

    state.selectedPlayerName = "B"; // "SetCurrentParty"
    inPlay.money = 10;
    inPlay.zoneName = "gz7g";
    inPlay.variables.Set("gtime", 30.0f);
    state.StorePlayerParty(inPlay); // the zone exit: still A's record
    EXPECT_EQ(state.FindPartyByName("A")->money, 10u);
    EXPECT_EQ(state.FindPartyByName("B")->money, 2u);
    // Zone and clock are shared by the players, so B receives them although the money went to A
    // alone.
    EXPECT_EQ(state.FindPartyByName("B")->zoneName, "gz7g");
    EXPECT_EQ(state.FindPartyByName("B")->variables.Get("gtime"), 30.0f);

    state.RestorePlayerParty(inPlay); // the next zone entry hands out B's party
    EXPECT_EQ(inPlay.money, 2u);
    EXPECT_EQ(state.activePlayerName, "B");

    // Nobody to store into: the party goes nowhere, its clock to everybody.
    state.activePlayerName = "Z";
    inPlay.money = 77;
    inPlay.variables.Set("gtime", 40.0f);
    state.StorePlayerParty(inPlay);
    for (const char* name : {"A", "B"}) {
        EXPECT_NE(state.FindPartyByName(name)->money, 77u);
        EXPECT_EQ(state.FindPartyByName(name)->variables.Get("gtime"), 40.0f);
    }
    state.selectedPlayerName = "Z";
    state.RestorePlayerParty(inPlay);
    // With no record to restore from, the party passed in is emptied; the 77 and the clock from
    // before must not linger.
    EXPECT_EQ(inPlay.money, 0u);
    EXPECT_EQ(inPlay.variables.GetCount(), 0u);
}

TEST_F(CampaignTest, NetworkPartiesByIdAndPlayerIds) {
    // The counter belongs to the class, not to a state, so other tests may have moved it on. Only
    // the step of one is checked, not a fixed start.
    const uint32_t first = CCampaignState::NextPlayerId();
    EXPECT_EQ(CCampaignState::NextPlayerId(), first + 1);

    CCampaignState state;
    CParty character;
    character.AddHero("Hero", "Human Hero", "Class");
    character.money = 5;
    state.StorePartyById(first, character);
    CParty out;
    out.money = 3;
    // An unknown id fails and leaves the output party as it was, hence the 3 set beforehand.
    EXPECT_FALSE(state.RestorePartyById(first + 100, out));
    EXPECT_EQ(out.money, 3u);
    ASSERT_TRUE(state.RestorePartyById(first, out));
    EXPECT_EQ(DescribeParty(out), DescribeParty(character));
    // Id 0 succeeds although nothing was stored under it, and yields an empty party in place of
    // the character just restored.
    ASSERT_TRUE(state.RestorePartyById(0, out));
    EXPECT_EQ(out.GetHeroCount(), 0u);
    EXPECT_EQ(out.money, 0u);
}

TEST_F(CampaignTest, TradersFillByTheirBitAndRestockWhatTheyTrade) {
    CCampaignState state;
    state.ResetSinglePlayer();
    auto [trader, index] = state.FindTrader(2);
    ASSERT_NE(trader, nullptr);
    EXPECT_EQ(index, 1u);
    // For an unknown id the index equals the number of traders, here 5, one past the last valid
    // position.
    EXPECT_EQ(state.FindTrader(6), std::make_pair(static_cast<CCampTrader*>(nullptr), size_t{5}));

    // The sample records are offered to traders 1 and 33 (runes also to 2).
    CCampTrader first, again, second;
    first.id = 1;
    again.id = 33;
    second.id = 2;
    for (CCampTrader* t : {&first, &again, &second}) t->FillAssortments();
    // Ids 1 and 33 lie 32 apart and share one availability bit, so the two traders must get the
    // same offers.
    EXPECT_EQ(first.GetAvailabilityBit(), again.GetAvailabilityBit());
    EXPECT_FALSE(first.itemAssortment.GetWeaponPrototypes().empty());
    EXPECT_EQ(first.itemAssortment.GetWeaponPrototypes(), again.itemAssortment.GetWeaponPrototypes());
    EXPECT_EQ(first.itemAssortment.GetMaterials(), again.itemAssortment.GetMaterials());
    EXPECT_EQ(first.spellAssortment.GetSpellPrototypes(), again.spellAssortment.GetSpellPrototypes());
    EXPECT_EQ(first.itemAssortment.GetRunes(), first.spellAssortment.GetRunes());
    EXPECT_TRUE(second.itemAssortment.GetWeaponPrototypes().empty());
    EXPECT_FALSE(second.spellAssortment.GetRunes().empty());

    // Trader 1 trades items but builds no spells.
    CCampTrader& one = *state.GetTraders()[0];
    // The restock is asked for explicitly, yet the spell stock has to stay empty because this
    // trader's spell construction flag is 0.
    one.RestockSpells();
    one.RestockItems();
    EXPECT_GT(one.itemStock.GetItemCount(), 0u);
    EXPECT_EQ(one.spellStock.GetItemCount(), 0u);
    EXPECT_EQ(one.itemAssortment.campIndex, 0);
    // Stacks of equal items merge: no two entries compare equal.
    for (size_t i = 0; i < one.itemStock.GetItemCount(); ++i)
        for (size_t j = i + 1; j < one.itemStock.GetItemCount(); ++j)
            ASSERT_FALSE(one.itemStock.GetItem(i)->IsEqual(*one.itemStock.GetItem(j)));

    // The reset already set these flags to 1, so they are cleared first; otherwise the marking
    // could do nothing and still pass.
    for (const auto& t : state.GetTraders()) t->restock = 0;
    state.MarkTradersForRestock();
    for (const auto& t : state.GetTraders()) EXPECT_EQ(t->restock, 1);
}
