// Briefings on the conversation screen over a running new game: two persons of the
// zone made on the server world ("dora" and "elder", name-derived keys), a briefing
// entry of three phrases with a quest item's picture, its rewards in the quests
// database, and what the screen sends through the protocol half of player 0.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "audio/SoundManager.h"
#include "core/Stream.h"
#include "core/VariableTable.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "game/QuestDatabase.h"
#include "items/ItemDatabase.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/MobFile.h"
#include "objects/Unit.h"
#include "support/FigWriter.h"
#include "support/InterfaceHarness.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/WaveWriter.h"
#include "ui/ConversationScreen.h"
#include "ui/Interface3D.h"
#include "ui/ScrollText.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

namespace BriefToClient = SubPackets::ToClient;

constexpr float kBriefTestPi = std::numbers::pi_v<float>;

// The tests lean on the details of this entry. The first phrase names neither camera nor voice,
// the second asks for camera 3 and voice 1, and the third has a speaker for whom no unit is made.
// The amulet is shown in slot 2, which is index 1, and hidden before the last phrase.
constexpr const char* kMillEntry = "Help at the mill\n"
                                   "#show dora\n"
                                   "#show elder\n"
                                   "#show amulet 2\n"
                                   "#phrase dora\n"
                                   "The mill burned down.\n"
                                   "#camera 3\n"
                                   "#phrase elder 1\n"
                                   "Find who did it.\n"
                                   "#hide amulet\n"
                                   "#nolips\n"
                                   "#phrase narrator\n"
                                   "The wind rose.\n";

// What player 0's protocol half wrote since the last take: camera flights and
// highlights, up to the first sub-packet of another kind.
struct SBriefSent {
    std::vector<BriefToClient::SCameraFlight> flights;
    std::vector<BriefToClient::SCameraPlacement> placements;
    std::vector<BriefToClient::SHighlight> highlights;
};

// Runs server and client worlds in one process. A person exists in both under the same key but as
// two objects, so the tests keep keys and look up the unit on the side they want to check:
// Server() for true positions and money, ClientUnit() for what the screen holds.
class BriefingTest : public ::testing::Test {
protected:
    // The order matters: the game has to run before there is a leader, the leader gives the
    // persons their model and place, and both persons must have reached the client before the
    // screen opens. A fatal assertion here keeps the test body from running.
    void SetUp() override {
        harness.StartNewGame();
        FillSampleItems(GetItemDatabase());
        CParty* party = GetGameFlow().GetPlayerParty();
        ASSERT_TRUE(party && party->GetHeroCount() > 0);
        m_leaderKey = party->GetHero(0).key;
        CUnit* leader = Server().GetUnit(m_leaderKey);
        ASSERT_NE(leader, nullptr);

        // The keys follow fixed prefixes: "briefing" for entries, "pers" for the display name of a
        // speaker, "quest" for the title in the reward line. The ending of "brief_get_specials_2"
        // matches the extraWord of 2 in the reward below.
        ASSERT_TRUE(
            harness.AddTexts("briefing_texts.res", {
                                                       {"briefing mill", kMillEntry},
                                                       {"briefing quiet", "Nobody here\n#show nobody\n"},
                                                       {"pers dora", "Dora the Miller\n"},
                                                       {"pers elder", "The Elder\n"},
                                                       {"quest wolves", "Wolves at the gate\nDrive them.\n"},
                                                       {"string brief_get_exp", "Experience:"},
                                                       {"string brief_get_money", "Gold:"},
                                                       {"string brief_get_quest", "New quest:"},
                                                       {"string brief_get_specials_2", "Two specials"},
                                                   }));
        // The client's figure manager gets this archive before the screen is created, so the
        // figure is there when a briefing first shows a picture.
        CResWriter figures;
        figures.Add("initqu3item.fig", WriteFig(MakeBoxFigSource(0.5f)));
        figures.WriteTo(harness.WorkFolder() / "briefing_figures.res");
        Client().GetFigureManager()->AddArchive(
            (harness.WorkFolder() / "briefing_figures.res").string().c_str());

        CBriefingRecord reward;
        reward.name = "mill";
        // The fraction is dropped in the log, where 150.7 must read "Experience: 150".
        reward.exp = 150.7f;
        reward.money = 40;
        // The first name has three parts, and its last part leads to the text "quest wolves"; the
        // second has only two parts and must add no line to the log.
        reward.giveQuests = {"q.gz1g.wolves", "q.nowhere"};
        reward.extraWord = 2;
        GetQuestDatabase().AddBriefing(reward);

        // The leader looks along +x; dora stands 10 units ahead looking back at it,
        // the elder off to the side.
        const CVector at = leader->GetPosition();
        m_doraKey = AddPerson("dora", {at.x + 10, at.y, at.z}, kBriefTestPi / 2);
        m_elderKey = AddPerson("elder", {at.x + 5, at.y + 6, at.z}, 0);
        // The persons exist only on the server until ticks bring them to the client; the
        // assertions below confirm that they arrived.
        for (int i = 0; i < 4; ++i) Tick();
        ASSERT_NE(Client().GetUnit(m_doraKey), nullptr);
        ASSERT_NE(Client().GetUnit(m_elderKey), nullptr);
        // Marks the briefing "mill" as open at dora. The removal test reads this variable back to
        // see that a briefing broken off during the walks was not used up.
        Variables().Set("b.dora.mill", 1.0f);
        // The heroes start inside exit 0: its zone counts as entered, so that the screen
        // does not leave through it.
        Variables().Set("z." + GetGameFlow().GetExitTarget(0), 1.0f);

        auto screen = std::make_unique<CConversationScreen>(&ui);
        // The plain pointer is taken before the move, since the unique_ptr is null afterwards. The
        // interface owns the screen from then on.
        conversation = screen.get();
        ui.ActivateScreen(std::move(screen));
        SetScreenReady(true);
        harness.Frame();
        conversation->OnUnitSelected(m_leaderKey);
        ASSERT_EQ(conversation->GetLeader(), Client().GetUnit(m_leaderKey));
        conversation->SetTopicName("mill");
        // Throws away what the setup itself caused to be written, so that a test's first Take()
        // returns only the packets of its own actions.
        Take();
    }
    // The quest database is reached through a global function and outlives the fixture, so the
    // reward must be removed or it would still be there for the next test.
    void TearDown() override { GetQuestDatabase().Clear(); }

    static CWorldServer& Server() { return GetWorldServer(); }
    static CWorldClient& Client() { return GetWorldClient(); }
    static CPlayer& PlayerZero() { return *Server().FindPlayer(0); }
    static CVariableTable& Variables() { return PlayerZero().GetVariables(); }
    // Works only once StartNewGame() has created player 0 with a CPlayerServer as its half,
    // because both results are dereferenced at once.
    static CPlayerServer& Half() { return *dynamic_cast<CPlayerServer*>(PlayerZero().GetHalf()); }

    int32_t AddPerson(const char* name, const CVector& at, float yaw) {
        const CUnit* leader = Server().GetUnit(m_leaderKey);
        CMobUnitRecord record;
        record.creationKey = CMapObjectManager::kHuman;
        // The key is derived from the name, which is how the name in a "#show" or "#phrase" line
        // can be matched to this unit.
        record.key = NameToObjectId(name);
        // Borrowing the leader's model spares the test a unit model of its own.
        record.modelName = leader->GetModelName();
        record.position = at;
        record.rotation = CQuaternion::AxisAngle({0, 0, 1}, yaw);
        Server().SetCreateFlags(true, true);
        return Server().CreateMapObject(record);
    }
    // One server tick and one client tick, the client reading what came.
    void Tick() {
        // The server goes first, so that a change made before the call, such as a removed unit,
        // reaches the client within the same tick.
        Server().Segment();
        Client().Segment();
    }
    SBriefSent Take() {
        SBriefSent sent;
        CMemoryStream in(Half().GetOutgoing().Bytes());
        bool ok = true;
        while (ok && in.GetPosition() < in.GetSize()) {
            // Each sub-packet is an id byte followed by its payload. The length of an unknown kind
            // cannot be told here, so reading has to stop at it.
            switch (in.ReadUInt8()) {
            case BriefToClient::SCameraFlight::kId:
                ok = SubPackets::ReadPayload(in, sent.flights.emplace_back());
                break;
            case BriefToClient::SCameraPlacement::kId:
                ok = SubPackets::ReadPayload(in, sent.placements.emplace_back());
                break;
            case BriefToClient::SHighlight::kId:
                ok = SubPackets::ReadPayload(in, sent.highlights.emplace_back());
                break;
            default:
                ok = false;
            }
        }
        // Also drops whatever followed an unknown sub-packet, so nothing of it turns up in the
        // next call. The tests therefore take the packets straight after the action they check.
        Half().GetOutgoing().Reset();
        return sent;
    }
    CUnit* ClientUnit(int32_t key) const { return Client().GetUnit(key); }
    // The words the briefing box holds, joined by blanks.
    std::string BoxWords() const {
        std::string words;
        const CScrollTextLayout& layout = conversation->GetText()->GetLayout();
        for (size_t i = 0; i < layout.GetItemCount(); ++i) {
            const ScrollTextItem& item = layout.GetItem(i);
            if (item.type != ScrollTextItem::kWord) continue;
            if (!words.empty()) words += ' ';
            // The cast is valid because the type was checked just above; items of other kinds have
            // no text. Joining the words by single blanks lets a test search for several words
            // without regard to how the box broke its lines.
            words += static_cast<const ScrollTextWordItem&>(item).text;
        }
        return words;
    }

    // Must stay above ui, which is bound to the harness's manager while the members are being
    // initialised.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CConversationScreen* conversation = nullptr;
    int32_t m_leaderKey = -1, m_doraKey = -1, m_elderKey = -1;
};

// Follows a briefing from the walks of the staging into the first phrase, without any key press.
// The walkers are moved by the server, so each round needs a tick as well as a frame.
TEST_F(BriefingTest, StagingWalksEndThenTheFirstPhrasePlaysLongerUnderPresetOne) {
    conversation->StartTopic(false, true);
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Staging);
    EXPECT_EQ(conversation->GetFirstPerson(), ClientUnit(m_doraKey));
    EXPECT_EQ(conversation->GetSecondPerson(), ClientUnit(m_elderKey));
    // The leader walks to the place in front of dora, the elder to the side place.
    ASSERT_EQ(conversation->GetWalks().size(), 2u);
    // Every walk to a place holds back the first phrase; the walks home, checked in other tests,
    // have this flag off.
    for (const StagingWalk& walk : conversation->GetWalks()) EXPECT_TRUE(walk.waitFor);
    const CVector a = conversation->GetPointA(), b = conversation->GetPointB();
    EXPECT_EQ(a, ClientUnit(m_doraKey)->GetPosition());
    // Point A is where dora stands, and point B lies in front of her at her radius plus 2.5 units.
    EXPECT_NEAR(DistanceXY(a, b), ClientUnit(m_doraKey)->GetRadius() + 2.5f, 1e-4f);

    // Frames of a second: the walks end (at the latest by the 30-second rule).
    for (int i = 0; i < 40 && conversation->GetMode() == ConversationMode::Staging; ++i) {
        // Forty frames of 1000 ms are more than the 30 seconds allowed for the walks, so if the
        // mode is still Staging after the loop, the time limit did not work.
        Tick();
        harness.Frame(1000);
    }
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Playing);
    EXPECT_TRUE(conversation->GetWalks().empty());
    EXPECT_LT(DistanceXY(Server().GetUnit(m_leaderKey)->GetPosition(), b), 0.2f);

    // The first phrase: text length × 0.05 s plus one second, the overview camera.
    ASSERT_EQ(conversation->GetParticipants().size(), 2u);
    const std::string& log = conversation->GetBriefingLog();
    ASSERT_NE(log.find("Dora the Miller:\n"), std::string::npos) << "the display name of the speaker";
    EXPECT_NE(log.find("The mill burned down."), std::string::npos);
    EXPECT_EQ(log.find("Find who did it."), std::string::npos) << "one phrase at a time";
    // The log holds only the first phrase with its speaker line, so its size is the length that
    // counts: 40 characters would give 0.05 × 40 + 1 = 3 seconds. The loop stopped in the frame
    // that began the phrase, so no time has been taken off yet.
    EXPECT_FLOAT_EQ(conversation->GetPhraseTimer(), 0.05f * static_cast<float>(log.size()) + 1.0f);
    EXPECT_EQ(conversation->GetSpeaker(), ClientUnit(m_doraKey));
    EXPECT_EQ(conversation->GetPictures().size(), 1u) << "the amulet in slot 2";
}

TEST_F(BriefingTest, EnterInTheSecondPhraseLeavesTheWholeLogAndTheRewardsThenClosingEnds) {
    // Read before the briefing starts, because OnBriefing() puts the persons at their places at
    // once and skips the walks.
    const CVector elderHome = ClientUnit(m_elderKey)->GetPosition();
    conversation->OnBriefing("mill");
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Playing);
    const CVector a = conversation->GetPointA(), b = conversation->GetPointB();
    // The first phrase: the overview between the two places (preset 1).
    SBriefSent sent = Take();
    ASSERT_EQ(sent.flights.size(), 1u);
    const CVector between = (a + b) * 0.5f;
    EXPECT_LT(DistanceXY(sent.flights[0].to, between), 1e-3f);
    // Preset 1 keeps its distance in proportion to the gap between the two places: with a gap of 3
    // units the eye stands 9 away, and 1.5 higher than its target.
    EXPECT_NEAR(DistanceXY(sent.flights[0].from, between), 3.0f * DistanceXY(a, b), 1e-3f);
    EXPECT_NEAR(sent.flights[0].from.z - sent.flights[0].to.z, 1.5f, 1e-4f);
    ASSERT_FALSE(sent.highlights.empty());
    EXPECT_EQ(sent.highlights.front().kind, 3) << "everything deselected first";

    const float first = conversation->GetPhraseTimer();
    EXPECT_GT(first, 1.0f);
    conversation->PlayNextPhrase(false);
    EXPECT_LT(conversation->GetPhraseTimer(), first) << "only the first phrase has the extra second";
    EXPECT_EQ(conversation->GetSpeaker(), ClientUnit(m_elderKey));
    // "#camera 3": the view of dora's place, whoever speaks.
    sent = Take();
    ASSERT_EQ(sent.flights.size(), 1u);
    // The camera looks at a point one radius in front of dora's place, not at its middle, and the
    // eye is 4 units from that point.
    EXPECT_NEAR(DistanceXY(sent.flights[0].to, a), ClientUnit(m_doraKey)->GetRadius(), 1e-3f);
    EXPECT_NEAR(DistanceXY(sent.flights[0].from, sent.flights[0].to), 4.0f, 1e-3f);

    // The first Enter does not close the briefing. It adds the remaining phrases and the rewards
    // to the log and moves to Finished, where the text stays to be read.
    conversation->OnKeyDown(13, 1, 0x1C);
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Finished);
    const std::string& log = conversation->GetBriefingLog();
    for (const char* line : {"The mill burned down.", "Find who did it.", "The wind rose.", "Experience: 150",
                             "Gold: 40", "New quest: Wolves at the gate", "Two specials"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("nowhere"), std::string::npos) << "a quest name of two parts gives no line";
    const std::string box = BoxWords();
    EXPECT_NE(box.find("burned down."), std::string::npos) << box;
    EXPECT_NE(box.find("Two specials"), std::string::npos) << box;
    // The box must be scrolled to its very end, so that the reward lines are in view.
    EXPECT_EQ(conversation->GetText()->GetPosition(), conversation->GetText()->GetRange());
    EXPECT_TRUE(conversation->GetPictures().empty());
    EXPECT_EQ(conversation->GetSpeaker(), nullptr);

    // Closing: the briefing is completed for player 0 (outside a briefing zone the
    // server pays the outcome of its name without running the zone script), the elder
    // walks home and the leader is selected again.
    const int32_t money = PlayerZero().GetMoney();
    conversation->OnKeyDown(13, 1, 0x1C);
    EXPECT_EQ(conversation->GetMode(), ConversationMode::Free);
    EXPECT_TRUE(conversation->GetParticipants().empty());
    // The completion has to travel to the server and the new selection back to the client, which
    // takes ticks.
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(Client().GetSelection(), std::vector<int32_t>{m_leaderKey});
    EXPECT_EQ(PlayerZero().GetMoney(), money + 40);
    EXPECT_EQ(conversation->GetSecondPerson(), nullptr);
    // Only the elder had left its place, as the leader went to dora, so there is one walk home.
    // Nothing waits for it: the mode is already Free.
    ASSERT_EQ(conversation->GetWalks().size(), 1u);
    EXPECT_FALSE(conversation->GetWalks().front().waitFor);
    EXPECT_EQ(conversation->GetWalks().front().walker, ClientUnit(m_elderKey));
    EXPECT_LT(DistanceXY(conversation->GetWalks().front().target, elderHome), 1e-3f);
}

// Plays the same entry under two names with a voice file present for both, so a difference in the
// result can come only from the name. A voice of -1 means that none is playing.
TEST_F(BriefingTest, VoicesPlayOnlyForBareBriefingNames) {
    // Both folder letters, for both names: only the name decides.
    CResWriter voices;
    for (const char* name : {"t\\briefing\\mill\\1.mp3", "s\\briefing\\mill\\1.mp3",
                             "t\\briefing\\mi..ll\\1.mp3", "s\\briefing\\mi..ll\\1.mp3"})
        voices.Add(name, MakeSilentMp3(200));
    voices.WriteTo(harness.WorkFolder() / "briefing_voices.res");
    Client().GetSoundManager()->AddSampleArchive((harness.WorkFolder() / "briefing_voices.res").string());
    ASSERT_TRUE(harness.AddTexts("briefing_dots.res", {{"briefing mi..ll", kMillEntry}}));
    for (const char* topic : {"mill", "mi..ll"}) {
        SCOPED_TRACE(topic);
        conversation->OnBriefing(topic);
        ASSERT_EQ(conversation->GetMode(), ConversationMode::Playing);
        EXPECT_EQ(conversation->GetVoice(), -1) << "the first phrase names no voice";
        conversation->PlayNextPhrase(false);
        // The second phrase, "#phrase elder 1", asks for file 1.mp3 in the briefing's folder. It
        // plays for "mill", while "mi..ll" stays silent although its file is in the archive.
        EXPECT_EQ(conversation->GetVoice() >= 0, std::string_view(topic) == "mill");
        // Ends the voice and frees the screen, so the next round of the loop starts from the same
        // state.
        conversation->EndBriefing();
        EXPECT_EQ(conversation->GetVoice(), -1);
    }
}

// Works out the eye and target of each preset from the places and compares them with the flight
// sent to the client. The formula here is written independently of the screen, so a change to a
// preset has to be made in both.
TEST_F(BriefingTest, CameraPresetsGiveTheirEyeAndTargetAndSinkTheUnitInTheWay) {
    conversation->OnBriefing("mill");
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Playing);
    const CVector a = conversation->GetPointA(), b = conversation->GetPointB(), m = conversation->GetPointM();
    const float l = DistanceXY(a, b);
    CUnit* const leader = ClientUnit(m_leaderKey);
    CUnit* const dora = ClientUnit(m_doraKey);
    CUnit* const elder = ClientUnit(m_elderKey);
    // Clears the height before normalising, so that a facing stays horizontal and of length one
    // even when the places lie at different heights.
    const auto flat = [](const CVector& v) { return CVector{v.x, v.y, 0}.Normalized(); };

    struct SPreset {
        int32_t n;
        int32_t unit; // 0 between the places, 1 leader, 2 dora, 3 elder
        float angle, dist, height;
        bool sinkDora, sinkLeader;
    };
    // These are 30, 15 and 45 degrees in radians.
    const float s6 = kBriefTestPi * 0.16666667f, s12 = kBriefTestPi * 0.083333336f, s4 = kBriefTestPi * 0.25f;
    // Presets 1, 5 and 9 look at the middle between the places, with a distance that grows with
    // the gap l; the others use a fixed distance from one unit. Preset 2, for example, views the
    // leader from 4 units away and 1.5 above, turned by -30 degrees, and sinks dora, who stands on
    // that side.
    const SPreset presets[] = {
        {1, 0, 0, 3.0f * l, 1.5f, false, false},    {2, 1, -s6, 4.0f, 1.5f, true, false},
        {3, 2, s6, 4.0f, 1.5f, false, true},        {4, 3, 0, 4.0f, 1.5f, false, false},
        {5, 0, s12, 2.7f * l, 3.0f, false, false},  {6, 1, -s4, 3.5f, 3.0f, true, false},
        {7, 2, s4, 3.5f, 3.0f, false, true},        {8, 3, s12, 3.5f, 3.0f, false, false},
        {9, 0, -s12, 2.4f * l, 3.0f, false, false}, {10, 1, -s12, 3.0f, 1.0f, false, false},
        {11, 2, s12, 3.0f, 1.0f, false, false},     {12, 3, -s12, 3.0f, 1.0f, true, true},
    };
    for (const SPreset& p : presets) {
        SCOPED_TRACE("preset " + std::to_string(p.n));
        // Brings both units back to height 0 first; otherwise dora, sunk by preset 2, would still
        // be down when preset 3 is checked.
        GetGameFlow().SetUnitHeight(m_leaderKey, 0);
        GetGameFlow().SetUnitHeight(m_doraKey, 0);
        Take();
        conversation->SelectCameraPreset(p.n);
        const SBriefSent sent = Take();
        ASSERT_EQ(sent.flights.size(), 1u);

        CVector target, facing;
        CUnit* unit = p.unit == 1 ? leader : p.unit == 2 ? dora : p.unit == 3 ? elder : nullptr;
        if (unit) {
            // Each unit faces its partner: the leader looks to dora's place, dora to the leader's,
            // and the elder to the middle between them.
            const CVector place = p.unit == 1 ? b : p.unit == 2 ? a : m;
            facing = p.unit == 1 ? flat(a - b) : p.unit == 2 ? flat(b - a) : flat((a + b) * 0.5f - m);
            target = place + facing * unit->GetRadius();
            target.z = place.z + unit->GetStandingEyeHeight();
        } else {
            target = (a + b) * 0.5f;
            // A direction at right angles to the line between the places, so the overview sees
            // both from the side. With a at (0, 0) and b at (3, 0) it is (0, -1).
            facing = flat({b.y - a.y, a.x - b.x, 0});
        }
        const float c = std::cos(p.angle), s = std::sin(p.angle);
        // Turns the facing by the angle, clockwise seen from above for positive values. A facing
        // of (1, 0) with 30 degrees and a distance of 4 puts the eye about 3.46 along x and -2
        // along y from the target.
        const CVector eye{target.x + p.dist * (facing.x * c + facing.y * s),
                          target.y + p.dist * (facing.y * c - facing.x * s), target.z + p.height};
        const BriefToClient::SCameraFlight& flight = sent.flights.front();
        EXPECT_NEAR(flight.to.x, target.x, 1e-3f);
        EXPECT_NEAR(flight.to.y, target.y, 1e-3f);
        EXPECT_NEAR(flight.to.z, target.z, 1e-3f);
        EXPECT_NEAR(flight.from.x, eye.x, 1e-3f);
        EXPECT_NEAR(flight.from.y, eye.y, 1e-3f);
        EXPECT_NEAR(flight.from.z, eye.z, 1e-3f);
        EXPECT_EQ(flight.mode, 1);
        // A unit in the way is put 100 units below the ground on the server, not removed; a unit
        // that is not in the way must stay at height 0.
        EXPECT_EQ(Server().GetUnit(m_doraKey)->GetPosition().z, p.sinkDora ? -100.0f : 0.0f);
        EXPECT_EQ(Server().GetUnit(m_leaderKey)->GetPosition().z, p.sinkLeader ? -100.0f : 0.0f);
    }
    Take();
    // The numbers just outside the range of 1 to 12, on both sides.
    conversation->SelectCameraPreset(13);
    conversation->SelectCameraPreset(0);
    EXPECT_TRUE(Take().flights.empty()) << "other numbers do nothing";
}

// With the leader staying, the roles turn round: its own position becomes point B, and dora has to
// walk too. The flag must be set before the topic starts, since the places are worked out then.
TEST_F(BriefingTest, LeaderStaysAndThePersonsComeToItAndGoHomeAfter) {
    conversation->SetLeaderStays(true);
    const CVector doraHome = ClientUnit(m_doraKey)->GetPosition();
    conversation->StartTopic(false, true);
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Staging);
    EXPECT_EQ(conversation->GetPointB(), ClientUnit(m_leaderKey)->GetPosition());
    std::vector<CUnit*> walkers;
    for (const StagingWalk& walk : conversation->GetWalks()) walkers.push_back(walk.walker);
    // The order is fixed as well, the elder before dora, and the walks home keep it.
    EXPECT_EQ(walkers, (std::vector<CUnit*>{ClientUnit(m_elderKey), ClientUnit(m_doraKey)}));

    // Esc during staging places everyone at once and starts.
    conversation->OnKeyDown(27, 1, 0x01);
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Playing);
    // Placed on the spot; stopping in place may settle it by a few thousandths.
    EXPECT_LT(DistanceXY(Server().GetUnit(m_doraKey)->GetPosition(), conversation->GetPointA()), 0.01f);
    // The same key has another effect now: during the phrases it skips to the finished state, as
    // Enter does.
    conversation->OnKeyDown(27, 1, 0x01);
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Finished);
    conversation->EndBriefing();
    walkers.clear();
    for (const StagingWalk& walk : conversation->GetWalks()) {
        walkers.push_back(walk.walker);
        EXPECT_FALSE(walk.waitFor);
        if (walk.walker == ClientUnit(m_doraKey)) {
            EXPECT_LT(DistanceXY(walk.target, doraHome), 1e-3f);
        }
    }
    EXPECT_EQ(walkers, (std::vector<CUnit*>{ClientUnit(m_elderKey), ClientUnit(m_doraKey)}));
}

// Three ways to fail: "quiet" has an entry, but the only person it shows does not exist, while
// "missing" and "goodbye" have no entry in the store. In each case the screen must stay free and
// hold no person.
TEST_F(BriefingTest, BriefingsWithoutAPersonOrEntryNeverStart) {
    for (const char* topic : {"quiet", "missing", "goodbye"}) {
        conversation->SetTopicName(topic);
        conversation->StartTopic(true, true);
        EXPECT_EQ(conversation->GetMode(), ConversationMode::Free) << topic;
        EXPECT_EQ(conversation->GetFirstPerson(), nullptr) << topic;
    }
}

TEST_F(BriefingTest, PictureSlotsPlaceFrameAndTintAndARepeatedPersonMovesToTheEnd) {
    conversation->OnBriefing("mill");
    ASSERT_EQ(conversation->GetMode(), ConversationMode::Playing);
    struct SSlot {
        int32_t index;
        float x, y;
        bool framed, tinted;
    };
    // Indexes 0 to 6 are framed; from 7 on the places repeat without a frame, so index 7 lies
    // where 0 does and 13 where 6 does. Of the unframed rows, 8 and 13 are tinted and 7 is not.
    const SSlot slots[] = {{0, 300, 300, true, false}, {1, 500, 300, true, false},
                           {4, 600, 300, true, false}, {5, 75, 500, true, false},
                           {6, 725, 500, true, false}, {7, 300, 300, false, false},
                           {8, 500, 300, false, true}, {13, 725, 500, false, true}};
    for (const SSlot& slot : slots) {
        SCOPED_TRACE("slot index " + std::to_string(slot.index));
        // The spelling changes with every row, as odd and even indexes alternate in the table, so
        // each call must find the picture of the call before without regard to case. The first one
        // replaces the amulet shown by the entry itself.
        conversation->ShowBriefingObject(slot.index % 2 ? "AMULET" : "amulet", slot.index, 0);
        ASSERT_EQ(conversation->GetPictures().size(), 1u) << "a picture of the same name is replaced";
        const BriefingPicture& picture = conversation->GetPictures().back();
        EXPECT_EQ(picture.background != nullptr, slot.framed);
        EXPECT_EQ(picture.frame != nullptr, slot.framed);
        ASSERT_NE(picture.picture, nullptr);
        float x = 0, y = 0, depth = 0;
        picture.picture->GetScreenPosition(&x, &y, &depth);
        EXPECT_EQ(x, slot.x);
        EXPECT_EQ(y, slot.y);
        EXPECT_EQ(depth, 12.0f);
        // A tinted picture is drawn about half transparent: 0x82 is 130 of 255.
        EXPECT_EQ(picture.picture->m_alpha, slot.tinted ? 0x82 : 0xFF);
        EXPECT_EQ(picture.picture->m_texture, picture.texture);
    }
    const size_t figures = conversation->GetFigureCount();
    conversation->ShowBriefingObject("amulet", -1, 0);
    conversation->ShowBriefingObject("scroll", 0, 0);
    EXPECT_EQ(conversation->GetFigureCount(), figures) << "no slot, or no quest item: nothing";
    conversation->HideBriefingObject("Amulet", false, false);
    EXPECT_TRUE(conversation->GetPictures().empty());
    // The last slot shown was index 13, which has neither background nor frame, so hiding it takes
    // away a single figure.
    EXPECT_EQ(conversation->GetFigureCount(), figures - 1);

    // Dora is already a participant from the entry. Showing her again must not add a second one:
    // the old place is given up and the new spelling goes to the end.
    conversation->ShowBriefingObject("Dora", 0, 0);
    std::vector<std::string> names;
    for (const BriefingParticipant& participant : conversation->GetParticipants())
        names.push_back(participant.name);
    EXPECT_EQ(names, (std::vector<std::string>{"elder", "Dora"}));
}

// A person the server removes while the persons walk to their places or while the
// phrases play: the screen drops every hold on it at the next frame and the frames,
// the rest of the briefing and its closing go on without touching the freed unit.
struct SBriefRemoval {
    const char* id;
    // True makes the persons come to the leader, so dora is among the walkers when she is removed;
    // false leaves her standing at her place.
    bool leaderStays;
    // Removed while the phrases play (the elder speaking), else while the persons walk.
    bool playing;
    // Dora is the first person; else the elder, the second.
    bool removeDora;
};

// BriefingTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BriefingRemovalTest : public BriefingTest, public ::testing::WithParamInterface<SBriefRemoval> {};

TEST_P(BriefingRemovalTest, ARemovedPersonIsDroppedAndTheFramesGoOn) {
    const SBriefRemoval& c = GetParam();
    conversation->SetLeaderStays(c.leaderStays);
    if (c.playing) {
        conversation->OnBriefing("mill");
        ASSERT_EQ(conversation->GetMode(), ConversationMode::Playing);
        conversation->PlayNextPhrase(false);
        ASSERT_EQ(conversation->GetSpeaker(), ClientUnit(m_elderKey));
    } else {
        conversation->StartTopic(false, true);
        ASSERT_EQ(conversation->GetMode(), ConversationMode::Staging);
    }
    const int32_t gone = c.removeDora ? m_doraKey : m_elderKey;
    // Removed on the server only. The tick carries the removal to the client world, and the frame
    // after it is the screen's first chance to notice.
    Server().RemoveObject(gone);
    Tick();
    ASSERT_EQ(ClientUnit(gone), nullptr) << "the removal reached the client";
    harness.Frame();

    // Whatever the screen still holds is a live unit other than the removed one.
    const auto checkHolds = [&] {
        // Pointers are compared with a fresh lookup by key and never followed, so an outdated one
        // is found without reading the unit behind it.
        for (const StagingWalk& walk : conversation->GetWalks()) {
            EXPECT_NE(walk.walkerKey, gone);
            EXPECT_EQ(walk.walker, ClientUnit(walk.walkerKey));
        }
        for (const BriefingParticipant& participant : conversation->GetParticipants()) {
            EXPECT_NE(participant.key, gone);
            EXPECT_EQ(participant.unit, ClientUnit(participant.key));
        }
        // Dora's loss empties the first person for good, while the loss of the elder must leave
        // her in place.
        EXPECT_EQ(conversation->GetFirstPerson(), c.removeDora ? nullptr : ClientUnit(m_doraKey));
        if (!c.removeDora) {
            EXPECT_EQ(conversation->GetSecondPerson(), nullptr);
        }
        const CUnit* speaker = conversation->GetSpeaker();
        // When dora is the one removed, her lookup gives null, so this then demands that nobody
        // speaks.
        EXPECT_TRUE(!speaker || speaker == ClientUnit(m_doraKey));
    };
    checkHolds();
    if (c.removeDora && c.playing) {
        // Without its first person the briefing closes as at its end; the elder goes home.
        EXPECT_EQ(conversation->GetMode(), ConversationMode::Free);
        EXPECT_TRUE(conversation->GetParticipants().empty());
        EXPECT_EQ(conversation->GetSecondPerson(), nullptr);
        ASSERT_EQ(conversation->GetWalks().size(), 1u);
        EXPECT_EQ(conversation->GetWalks().front().walker, ClientUnit(m_elderKey));
        EXPECT_FALSE(conversation->GetWalks().front().waitFor);
    } else if (c.removeDora) {
        // Nothing was shown: the walks to the places end, the elder goes home and the
        // briefing stays open.
        EXPECT_EQ(conversation->GetMode(), ConversationMode::Free);
        EXPECT_EQ(conversation->GetSecondPerson(), nullptr);
        ASSERT_EQ(conversation->GetWalks().size(), 1u);
        EXPECT_EQ(conversation->GetWalks().front().walker, ClientUnit(m_elderKey));
        EXPECT_FALSE(conversation->GetWalks().front().waitFor);
        // The variable still has its value from the setup because no phrase was played, so the
        // briefing does not count as done.
        EXPECT_EQ(Variables().Get("b.dora.mill"), 1.0f);
    } else if (c.playing) {
        // The elder spoke: it leaves the participants and stops being the speaker.
        EXPECT_EQ(conversation->GetMode(), ConversationMode::Playing);
        EXPECT_EQ(conversation->GetSpeaker(), nullptr);
        ASSERT_EQ(conversation->GetParticipants().size(), 1u);
        EXPECT_EQ(conversation->GetParticipants().front().unit, ClientUnit(m_doraKey));
    } else {
        EXPECT_EQ(conversation->GetMode(), ConversationMode::Staging);
        EXPECT_FALSE(conversation->GetWalks().empty()) << "the other walks go on";
    }

    // The rest plays by frames of a second (the walks end by the 30-second rule at the
    // latest) and a finished briefing is closed.
    bool played = c.playing;
    // Sixty rounds leave time for the 30 seconds of walking and for the phrases after them. If the
    // briefing has already closed, the loop does not run at all.
    for (int i = 0; i < 60 && conversation->GetMode() != ConversationMode::Free; ++i) {
        Tick();
        harness.Frame(1000);
        played = played || conversation->GetMode() == ConversationMode::Playing;
        // The finished state waits for a key, so Enter is pressed for the player; without it the
        // mode would not return to Free. The holds are checked after the closing too.
        if (conversation->GetMode() == ConversationMode::Finished) conversation->OnKeyDown(13, 1, 0x1C);
        checkHolds();
    }
    EXPECT_EQ(conversation->GetMode(), ConversationMode::Free);
    // False is expected only when dora is removed during the walks. Without the elder the briefing
    // still plays, and in the other cases it was playing from the start.
    EXPECT_EQ(played, !c.removeDora || c.playing) << "the briefing plays on without the second person";
    EXPECT_TRUE(conversation->GetParticipants().empty());
    // A few more rounds while the walks home may still be running, to see that they hold no
    // removed unit either.
    for (int i = 0; i < 3; ++i) {
        Tick();
        harness.Frame(1000);
    }
    checkHolds();
}

// The three flags stand in the order leaderStays, playing, removeDora. The ids become the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    BriefingRemovals, BriefingRemovalTest,
    ::testing::Values(SBriefRemoval{"WalkingFirstPersonLeaderStays", true, false, true},
                      SBriefRemoval{"WalkingFirstPerson", false, false, true},
                      SBriefRemoval{"WalkingSecondPerson", false, false, false},
                      SBriefRemoval{"WalkingSecondPersonLeaderStays", true, false, false},
                      SBriefRemoval{"PlayingFirstPerson", false, true, true},
                      SBriefRemoval{"PlayingFirstPersonLeaderStays", true, true, true},
                      SBriefRemoval{"PlayingSecondPersonSpeaking", false, true, false}),
    [](const ::testing::TestParamInfo<SBriefRemoval>& info) { return std::string(info.param.id); });

} // namespace
