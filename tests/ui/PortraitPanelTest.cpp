// The portrait row as the battle screen creates it in a running new game: two own
// units of the local party, face pictures in a texture archive of the test's own, and
// for the network cases a game client link whose player records the test announces.
#include "ui/PortraitPanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "render/MmpPicture.h"
#include "render/TextureManager.h"
#include "support/InterfaceHarness.h"
#include "support/ResWriter.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "world/WorldClient.h"

namespace {

// A 128 x 128 face picture of one colour.
std::string PortraitTestPicture(uint32_t argb) {
    const std::vector<uint32_t> pixels(128 * 128, argb);
    const std::vector<uint8_t> bytes = BuildMmpPictureFromArgb(kMmpFormat8888, 128, 128, 1, pixels);
    return {bytes.begin(), bytes.end()};
}

class PortraitPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.StartNewGame();
        CParty& party = *harness.Flow().GetPlayerParty();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        const int32_t annKey = party.AddHero("ann", "", "Ann")->key;
        const int32_t bobKey = party.AddHero("bob", "", "Bob")->key;

        // The plain face and its hurt and tired looks; the pleased one is missing.
        CResWriter faces;
        faces.Add("face00.mmp", PortraitTestPicture(0xFF806040u));
        faces.Add("face00c.mmp", PortraitTestPicture(0xFFC02020u));
        faces.Add("face00b.mmp", PortraitTestPicture(0xFF404080u));
        faces.WriteTo(harness.WorkFolder() / "faces.res");
        ASSERT_NE(harness.Client().GetTextureManager()->AddArchive(
                      (harness.WorkFolder() / "faces.res").string().c_str()),
                  0);

        auto screen = std::make_unique<CBattleScreen>(&ui);
        battle = screen.get();
        ui.ActivateScreen(std::move(screen));
        ui.Update();
        ann = MakeUnit(annKey);
        bob = MakeUnit(bobKey);
        for (CUnit* unit : {ann, bob}) SetLife(unit, 20, 20, 10, 10);
        battle->OnUnitSelected(annKey);
        battle->OnUnitSelected(bobKey);
        portraits = battle->GetPortraitPanel();
        ASSERT_NE(portraits, nullptr);
        ASSERT_EQ(portraits->GetPortraitCount(), 2u);
        portraits->Advance(0.01f);
    }
    void TearDown() override {
        SetGameClientLink(nullptr);
        ui.ResetInputState();
    }

    CUnit* MakeUnit(int32_t key) {
        auto* unit = static_cast<CUnit*>(
            harness.Client().GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        EXPECT_NE(unit, nullptr);
        // No prototype: the plain face picture "face00".
        if (unit) unit->SetPrototypeIndex(-1);
        return unit;
    }
    static void SetLife(CUnit* unit, int16_t life, int16_t maxLife, int16_t mana, int16_t maxMana) {
        CPackedObjectParams& params = unit->GetParams();
        params.life = life;
        params.maxLife = maxLife;
        params.mana = mana;
        params.maxMana = maxMana;
    }
    const CPortraitPanel::SPortrait& Portrait(size_t index) const { return portraits->GetPortrait(index); }
    // A game client link that lists these players (name, hero key, state, number).
    CGameClientLink*
    MakeLink(const std::vector<std::tuple<const char*, int32_t, int32_t, int32_t>>& players) {
        auto* link = new CGameClientLink();
        SetGameClientLink(link);
        for (const auto& [name, heroKey, state, number] : players) {
            CCountedPtr<CPlayerInfoPacket> record(new CPlayerInfoPacket);
            record->name = name;
            record->character = "Human_Hero";
            record->heroKey = heroKey;
            record->state = state;
            record->playerNumber = number;
            const int kind = link->GetKinds().KindOf(*record.Get());
            link->CallHandlers(kLinkObjectCreated, static_cast<uint8_t>(kind), record.Get());
            m_records.push_back(record);
        }
        return link;
    }
    // The commands the link holds for the host, as (code, text).
    static std::vector<std::pair<int32_t, std::string>> SentCommands(CGameClientLink& link) {
        std::vector<SLinkObjectRef> objects;
        link.CollectPeerObjects(objects);
        std::vector<std::pair<int32_t, std::string>> commands;
        for (const SLinkObjectRef& ref : objects)
            if (const auto* command = dynamic_cast<const CCommandPacket*>(ref.object))
                commands.emplace_back(command->code, command->text);
        return commands;
    }

    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CBattleScreen* battle = nullptr;
    CPortraitPanel* portraits = nullptr;
    CUnit* ann = nullptr;
    CUnit* bob = nullptr;
    std::vector<CCountedPtr<CPlayerInfoPacket>> m_records;
};

TEST_F(PortraitPanelTest, TheRowStandsCentredWithOneZonePerPortrait) {
    EXPECT_EQ(Portrait(0).left, 344.0f);
    EXPECT_EQ(Portrait(1).left, 400.0f);
    EXPECT_EQ(Portrait(1).right, 456.0f);
    EXPECT_EQ(portraits->ZoneAt(350, 550), 0);
    EXPECT_EQ(portraits->ZoneAt(450, 550), 1);
    EXPECT_EQ(portraits->ZoneAt(300, 550), -1);
    EXPECT_EQ(Portrait(0).unitKey, ann->GetKey());
    EXPECT_EQ(Portrait(0).shownPicture, "face00");
    // The depth is filled around the faces' window only.
    for (const platform::SRect& rect : portraits->GetDepthMaskRects())
        EXPECT_TRUE(rect.bottom <= 510 || rect.right <= 344 || rect.left >= 456)
            << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
}

// The first gauge shows the clamped hit points over the maximum, empty without one.
TEST_F(PortraitPanelTest, TheLifeGaugeIsEmptyWithoutMaximumAndCountsNegativeLifeAsNone) {
    struct SCase {
        int16_t life, maxLife;
        float fraction;
    };
    const SCase cases[] = {{10, 0, 0.0f}, {-5, 20, 0.0f}, {10, 20, 0.5f}, {20, 20, 1.0f}, {5, -3, 0.0f}};
    for (const SCase& c : cases) {
        SetLife(ann, c.life, c.maxLife, 10, 10);
        portraits->Advance(0.01f);
        const CPortraitPanel::SPortrait& portrait = Portrait(0);
        EXPECT_FLOAT_EQ(portrait.lifeFraction, c.fraction) << c.life << "/" << c.maxLife;
        ASSERT_NE(portrait.lifeGauge, nullptr);
        EXPECT_FLOAT_EQ(portrait.lifeGauge->m_textures[2].u, CPortraitPanel::GaugeRightU(c.fraction));
        EXPECT_FLOAT_EQ(portrait.lifeGauge->m_textures[2].v, 0.962890625f);
        EXPECT_FLOAT_EQ(portrait.lifeGauge->m_textures[3].v, 0.912109375f);
        // The right end moves with the fraction: an empty gauge has no width.
        const SPositionBlock& corners = portrait.lifeGauge->m_positions[0];
        EXPECT_EQ(corners.x[2] == corners.x[0], c.fraction == 0.0f) << c.life << "/" << c.maxLife;
    }
    EXPECT_FLOAT_EQ(CPortraitPanel::GaugeRightU(0), 9.0f / 256 + 1.0f / 512);
    EXPECT_FLOAT_EQ(CPortraitPanel::GaugeRightU(1), 73.0f / 256 + 1.0f / 512);
}

// A hit flashes the portrait and shows the hurt face for two seconds after the last hit.
TEST_F(PortraitPanelTest, TwoHitsHoldTheHurtFaceTwoSecondsAfterTheSecond) {
    SetLife(ann, 15, 20, 10, 10);
    portraits->Advance(0.1f);
    EXPECT_EQ(Portrait(0).flash, 1.0f);
    EXPECT_EQ(Portrait(0).shownPicture, "face00c");
    EXPECT_EQ(Portrait(0).flashQuad->m_visible, 1);
    EXPECT_EQ(Portrait(0).flashQuad->m_alpha, 200);
    portraits->Advance(0.5f);
    EXPECT_FLOAT_EQ(Portrait(0).flash, 0.5f) << "the flash fades by the frame time";
    EXPECT_EQ(Portrait(0).flashQuad->m_alpha, 100);
    portraits->Advance(1.0f);
    SetLife(ann, 10, 20, 10, 10);
    portraits->Advance(0.1f); // the second hit, 1.5 s after the first
    for (int i = 0; i < 18; ++i) {
        portraits->Advance(0.1f);
        EXPECT_EQ(Portrait(0).shownPicture, "face00c") << "0." << i << " s after the second hit";
    }
    portraits->Advance(0.2f);
    EXPECT_EQ(Portrait(0).shownPicture, "face00") << "over two seconds after the second hit";
    EXPECT_EQ(Portrait(0).flashQuad->m_visible, 0);
    EXPECT_EQ(Portrait(1).shownPicture, "face00") << "bob was not hit";

    // Little of the second gauge left: the tired face; a missing picture shows the plain one.
    SetLife(bob, 20, 20, 2, 10);
    portraits->Advance(0.1f);
    EXPECT_EQ(Portrait(1).expression, 3);
    EXPECT_EQ(Portrait(1).shownPicture, "face00b");
    portraits->SetExpression(1, CPortraitPanel::kExpressionPleased);
    portraits->Advance(0.1f);
    EXPECT_EQ(Portrait(1).expression, 1);
    EXPECT_EQ(Portrait(1).shownPicture, "face00");
}

// A hit after healing flashes and hurts again, though the hit points stay above the
// lowest they fell to before.
TEST_F(PortraitPanelTest, AHitAfterHealingFlashesAgain) {
    SetLife(ann, 12, 20, 10, 10);
    portraits->Advance(0.1f);
    ASSERT_EQ(Portrait(0).flash, 1.0f);
    portraits->Advance(1.5f);
    portraits->Advance(1.5f);
    ASSERT_EQ(Portrait(0).flash, 0.0f);
    ASSERT_EQ(Portrait(0).shownPicture, "face00");

    SetLife(ann, 20, 20, 10, 10); // healed whole: no flash
    portraits->Advance(0.1f);
    EXPECT_EQ(Portrait(0).flash, 0.0f);
    EXPECT_EQ(Portrait(0).shownPicture, "face00");

    SetLife(ann, 17, 20, 10, 10);
    portraits->Advance(0.1f);
    EXPECT_EQ(Portrait(0).flash, 1.0f);
    EXPECT_EQ(Portrait(0).flashQuad->m_visible, 1);
    EXPECT_EQ(Portrait(0).expressionMode, CPortraitPanel::kExpressionHurt);
    EXPECT_EQ(Portrait(0).shownPicture, "face00c");
}

// With no frame time nothing moves: no glance starts, no flash fades, no head turns.
TEST_F(PortraitPanelTest, WithFrameTimeZeroNoGlanceStartsAndNoFlashFades) {
    // The fixture's first frame had time and may have started a glance by chance (the
    // shared generator's draws depend on the tests run before): the heads start still.
    for (int32_t index : {0, 1}) portraits->SetHeadMotion(index, CPortraitPanel::kMotionNone);
    SetLife(ann, 10, 20, 10, 10);
    portraits->Advance(0);
    ASSERT_EQ(Portrait(0).flash, 1.0f);
    for (int i = 0; i < 2000; ++i) portraits->Advance(0);
    EXPECT_EQ(Portrait(0).flash, 1.0f);
    EXPECT_EQ(Portrait(0).headMotion, CPortraitPanel::kMotionNone);
    EXPECT_EQ(Portrait(1).headMotion, CPortraitPanel::kMotionNone);
    EXPECT_EQ(Portrait(0).expressionMode, CPortraitPanel::kExpressionHurt)
        << "the hurt look does not wear off";

    // Running frames glance sooner or later (a third of the frame time per second).
    bool glanced = false;
    for (int i = 0; i < 400 && !glanced; ++i) {
        portraits->Advance(0.5f);
        glanced = Portrait(1).headMotion == CPortraitPanel::kMotionGlance;
    }
    EXPECT_TRUE(glanced);
    portraits->Advance(1.0f);
    EXPECT_EQ(Portrait(0).flash, 0.0f);
}

// The selected look tilts the face; an acknowledgement nods after a short delay.
TEST_F(PortraitPanelTest, SelectionTiltsAndAcknowledgementsNod) {
    portraits->SetSelected(1, true);
    EXPECT_TRUE(Portrait(1).selectedMark);
    const CQuaternion tilt = CQuaternion::AxisAngle({-1, 0, 0}, 3.14159265f / 14);
    EXPECT_FLOAT_EQ(Portrait(1).selectionTilt.w, tilt.w);
    EXPECT_FLOAT_EQ(Portrait(1).selectionTilt.x, tilt.x);
    portraits->Advance(0.6f);
    const CQuaternion wanted = CQuaternion::Product(Portrait(1).baseOrientation, tilt);
    EXPECT_NEAR(Portrait(1).currentOrientation.Dot(wanted), 1.0f, 1e-5f) << "half a second turns at once";
    portraits->SetSelected(1, false);
    EXPECT_EQ(Portrait(1).selectionTilt, CQuaternion{});

    portraits->SetHeadMotion(0, CPortraitPanel::kMotionNod);
    EXPECT_EQ(Portrait(0).headMotion, CPortraitPanel::kMotionNod);
    EXPECT_LE(Portrait(0).headTimer, 0.0f);
    EXPECT_GE(Portrait(0).headTimer, -0.3f);
    for (int i = 0; i < 20; ++i) portraits->Advance(0.1f);
    EXPECT_NE(Portrait(0).headMotion, CPortraitPanel::kMotionNod) << "a nod lasts π/5 s";
}

// In a network game each other player whose hero this client does not see adds a grey
// portrait without gauges after the own ones.
TEST_F(PortraitPanelTest, TwoOtherPlayersAddTwoGreyPortraitsWithoutGauges) {
    MakeLink({{"Ann's player", ann->GetKey(), 0, 1},
              {"Carl", -1, 0, 2},
              {"Dora", 7777, 1, 3},
              {"Bob's player", bob->GetKey(), 0, 4}});
    CPortraitPanel network(&ui, battle, true);
    network.Rebuild(true);
    ASSERT_EQ(network.GetPortraitCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const CPortraitPanel::SPortrait& portrait = network.GetPortrait(i);
        const bool other = i >= 2;
        EXPECT_EQ(portrait.otherPlayer, other) << i;
        EXPECT_EQ(portrait.lifeGauge->m_visible, other ? 0 : 1) << i;
        EXPECT_EQ(portrait.secondGauge->m_visible, other ? 0 : 1) << i;
        EXPECT_EQ(portrait.face->m_colour[0], other ? 0.5f : 1.0f) << i;
    }
    EXPECT_EQ(network.GetPortrait(2).playerId, 2);
    EXPECT_EQ(network.GetPortrait(3).playerId, 3);
    // Four players, the first portrait wide: 400 - (56 + 120) / 2 = 312, then 40 each.
    EXPECT_EQ(network.GetPortrait(0).left, 312.0f);
    EXPECT_EQ(network.GetPortrait(0).right, 368.0f);
    EXPECT_EQ(network.GetPortrait(3).left, 448.0f);
    EXPECT_EQ(network.GetPortrait(3).right, 488.0f);
    network.Rebuild(false);
    EXPECT_EQ(network.GetPortrait(0).right - network.GetPortrait(0).left, 40.0f);
    EXPECT_NE(network.GetPortrait(0).texture, nullptr);
    EXPECT_EQ(network.GetPortrait(3).texture, network.GetPortrait(0).texture)
        << "four faces share one texture";
    EXPECT_EQ(network.GetPortrait(3).placeX, 128);
    EXPECT_EQ(network.GetPortrait(3).placeY, 128);
}

// While the screen waits for a kick or ban choice, a click on a portrait names its player.
TEST_F(PortraitPanelTest, TheKickPickSendsThePlayerNumber) {
    CGameClientLink* link = MakeLink({{"Ann's player", ann->GetKey(), 0, 11}, {"Bob's player", 12, 0, 12}});
    struct SCase {
        int32_t mode;
        int32_t x;
        std::pair<int32_t, std::string> command;
    };
    const SCase cases[] = {
        {1, 350, {4, "11"}}, {2, 350, {5, "11"}}, {1, 420, {4, "-1"}}, // bob's key is no player's hero
    };
    size_t sent = 0;
    for (const SCase& c : cases) {
        battle->OpenPlayerList(c.mode);
        ui.OnLButtonDown(1, c.x, 550);
        const auto commands = SentCommands(*link);
        ASSERT_EQ(commands.size(), ++sent);
        EXPECT_EQ(commands.back(), c.command) << c.mode << " " << c.x;
        EXPECT_EQ(battle->GetPlayerListMode(), 0) << "the pick ends";
    }
    battle->OpenPlayerList(1);
    ui.OnLButtonDown(1, 200, 550);
    EXPECT_EQ(SentCommands(*link).size(), sent) << "a click beside the portraits names nobody";
    EXPECT_EQ(battle->GetPlayerListMode(), 1);
    battle->OpenPlayerList(0);
}

} // namespace
