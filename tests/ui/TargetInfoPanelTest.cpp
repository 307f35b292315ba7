// The battle screen's unit-information panel in a running new game: which unit it
// shows, what each tab writes, the unit's 3D view, the slide and the tab keys; and the
// called shots the screen sends while a hit-location key is held.
#include "ui/TargetInfoPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../world/TestDrawPart.h"
#include "ai/GameRules.h"
#include "audio/SoundManager.h"
#include "core/Stream.h"
#include "figures/Animation.h"
#include "figures/Figure.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "net/PlayerClient.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDataCopy.h"
#include "support/UnitDatabases.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/KeyBindings.h"
#include "ui/TextManager.h"
#include "units/PackedUnitStats.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"
#include "world/WorldClient.h"

namespace {

constexpr const char* kInfoSounds[] = {"buttons\\battle\\sling.wav", "buttons\\battle\\click.wav",
                                       "buttons\\battle\\on_off.wav"};
// Scan codes bound for the tests: the four tab keys, and two called-shot keys (hit
// locations 0 and 3, actions 17 and 21).
constexpr std::array<int32_t, 4> kInfoTabKeys{0x3B, 0x3C, 0x3D, 0x3E};
constexpr int32_t kInfoHeadShotKey = 0x10, kInfoRightArmShotKey = 0x13;

// A client part hit inside one screen rectangle; it draws nothing.
class CInfoTestPart : public CTestDrawPart {
public:
    explicit CInfoTestPart(const platform::SRect& rect) : m_rect(rect) {}
    int HitTestFigures(int32_t x, int32_t y) override { return Inside(x, y); }
    int HitTestPoint(int32_t x, int32_t y) override { return Inside(x, y); }
    int HitTestRect(const platform::SRect&) override { return 0; }

private:
    int Inside(int32_t x, int32_t y) const {
        return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom;
    }
    platform::SRect m_rect;
};

// A unit's 3D part that writes down, at each draw, how its figures are to be coloured
// and whether the unit keeps its full opacity off the map.
class CInfoViewPart : public CInfoTestPart {
public:
    struct SDrawn {
        uint32_t figureFlags = 0, diffuse = 0, specular = 0;
        bool noBorderFade = false;
    };
    CInfoViewPart() : CInfoTestPart({0, 0, 0, 0}) {}
    int FigureAdded(CFigure*) override { return 1; }
    int FigureRemoved(CFigure*) override { return 1; }
    int Draw(CVisualizator*, platform::SRect*) override {
        CObject3D* owner = GetOwner();
        if (!owner || owner->GetFigures().empty()) return 1;
        const CFigure& figure = *owner->GetFigures().front();
        draws.push_back({figure.GetFlags(), figure.m_constantDiffuse, figure.m_constantSpecular,
                         (owner->GetFlags() & ObjectFlag::kNoBorderFade) != 0});
        return 1;
    }
    std::vector<SDrawn> draws;
};

class TargetInfoPanelTest : public ::testing::Test {
protected:
    static constexpr int32_t kEnemyKey = 9101, kDeadKey = 9102, kHiddenKey = 9103;
    static constexpr platform::SRect kAnnRect{300, 300, 340, 360}, kEnemyRect{400, 300, 440, 360},
        kDeadRect{500, 300, 540, 360}, kHiddenRect{600, 300, 640, 360};
    static constexpr int32_t kGroundX = 300, kGroundY = 450;

    void SetUp() override {
        m_savedBindings = KeyBindings;
        harness.StartNewGame();
        CParty& party = *harness.Flow().GetPlayerParty();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        m_annKey = party.AddHero("ann", "", "Ann")->key;

        std::vector<std::pair<std::string, std::string>> texts{{"string hl_skull", "Head"},
                                                               {"string hl_torso", "Body"},
                                                               {"string hl_leg", "Leg"},
                                                               {"string hl_arm", "Arm"}};
        for (int i = 0; i < 18; ++i)
            texts.emplace_back("string infounit_" + std::to_string(i), "L" + std::to_string(i));
        for (int d = 0; d <= 25; ++d) {
            texts.emplace_back("string consider_more" + std::to_string(d), "above" + std::to_string(d));
            texts.emplace_back("string consider_less" + std::to_string(d), "below" + std::to_string(d));
        }
        ASSERT_TRUE(harness.AddTexts("info_texts.res", texts));
        harness.AddToneSounds("info_sfx.res", kInfoSounds);

        KeyBindings.fill(0);
        for (size_t i = 0; i < kInfoTabKeys.size(); ++i)
            KeyBindings[static_cast<size_t>(kInfoTabKeys[i])] = static_cast<int8_t>(46 + i);
        KeyBindings[kInfoHeadShotKey] = 17;
        KeyBindings[kInfoRightArmShotKey] = 21;

        auto screen = std::make_unique<CBattleScreen>(&ui);
        battle = screen.get();
        ui.ActivateScreen(std::move(screen));
        ui.Update();
        panel = battle->GetTargetInfoPanel();
        ASSERT_NE(panel, nullptr);

        ann = MakeUnit(m_annKey, kAnnRect, 1);
        enemy = MakeUnit(kEnemyKey, kEnemyRect, 2);
        dead = MakeUnit(kDeadKey, kDeadRect, 2);
        dead->SetDownFlag(true);
        hidden = MakeUnit(kHiddenKey, kHiddenRect, 2);
        hidden->SetFlags(hidden->GetFlags() & ~ObjectFlag::kVisibleToPlayer);
        ann->SetName("Ann");
        ann->SetEnemySides(1u << 2);
        ann->SetEnemyFilter(1u << 2);
        SetPicks();
        battle->OnUnitSelected(m_annKey);
        battle->ClickUnit(0);
        TakeSounds();
        Outgoing().Reset();
    }
    void TearDown() override {
        KeyBindings = m_savedBindings;
        ui.ResetInputState();
        for (CUnit* unit : {ann, enemy, dead, hidden})
            if (unit) unit->SetPrototypeIndex(-1);
    }

    CUnit* MakeUnit(int32_t key, const platform::SRect& rect, int32_t side) {
        CWorldClient& client = harness.Client();
        auto* unit =
            static_cast<CUnit*>(client.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        EXPECT_NE(unit, nullptr);
        unit->SetPosition({static_cast<float>(rect.left) / 10, static_cast<float>(rect.top) / 10, 0});
        unit->SetSide(side);
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kVisibleToPlayer);
        CInfoTestPart* part = m_parts.emplace_back(std::make_unique<CInfoTestPart>(rect)).get();
        part->AddRef();
        unit->SetSpecificPart(part);
        return unit;
    }
    void SetPicks() {
        harness.Client().EditPickList() = {{CUnit::kClassId, m_annKey, kAnnRect},
                                           {CUnit::kClassId, kEnemyKey, kEnemyRect},
                                           {CUnit::kClassId, kDeadKey, kDeadRect},
                                           {CUnit::kClassId, kHiddenKey, kHiddenRect}};
    }
    // A prototype of that level and, when given, a model whose six locations carry the names.
    int32_t AddPrototype(int32_t level, std::vector<std::string> locationNames = {}) {
        CUnitDatabase& units = GetUnitDatabase();
        CUnitPrototype prototype;
        prototype.name = "info_proto_" + std::to_string(units.GetPrototypeCount());
        prototype.level = level;
        if (!locationNames.empty()) {
            CUnitModelRecord model;
            model.name = "info_model_" + std::to_string(units.GetModelCount());
            for (size_t k = 0; k < locationNames.size() && k < model.locations.size(); ++k)
                model.locations[k].kindName = locationNames[k];
            prototype.modelName = model.name;
            prototype.modelIndex = static_cast<int32_t>(units.GetModelCount());
            units.AddModel(model);
        }
        units.AddPrototype(prototype);
        return static_cast<int32_t>(units.GetPrototypeCount()) - 1;
    }
    static int32_t Centre(const platform::SRect& r, bool y) {
        return y ? (r.top + r.bottom) / 2 : (r.left + r.right) / 2;
    }
    void MoveTo(int32_t x, int32_t y) { ui.OnMouseMove(0, x, y); }
    void Key(int32_t scan, bool down = true) {
        if (down)
            ui.OnKeyDown(0, 1, scan);
        else
            ui.OnKeyUp(0, 1, scan | 0xC000);
    }
    void Draw() { panel->Draw(&harness.Renderer()); }
    // The texts the last draw wrote.
    std::vector<std::string> Written() const {
        std::vector<std::string> texts;
        for (const CTargetInfoPanel::SWrittenText& text : panel->GetWrittenTexts())
            texts.push_back(text.text);
        return texts;
    }
    const CTargetInfoPanel::SWrittenText* FindWritten(std::string_view text) const {
        for (const CTargetInfoPanel::SWrittenText& written : panel->GetWrittenTexts())
            if (written.text == text) return &written;
        return nullptr;
    }
    std::vector<std::string> TakeSounds() {
        std::vector<std::string> names;
        CSoundManager* sound = harness.Client().GetSoundManager();
        for (int i = 0; sound && i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = sound->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            sound->StopSound(voice.soundId);
        }
        return names;
    }
    platform::CHeadlessGfxDevice3D* Device3D() {
        CDXDirect3DDevice* device = harness.Renderer().GetDevice();
        return device ? dynamic_cast<platform::CHeadlessGfxDevice3D*>(device->GetDevice3D()) : nullptr;
    }
    // The depth clears of rectangles the device recorded: their depth and rectangles.
    std::vector<std::pair<float, std::vector<platform::SRect>>> DepthClears() {
        std::vector<std::pair<float, std::vector<platform::SRect>>> clears;
        if (platform::CHeadlessGfxDevice3D* device = Device3D())
            for (const platform::SGfx3DRecord& record : device->Records())
                if (record.call == platform::EGfx3DCall::Clear && !record.rects.empty())
                    clears.emplace_back(static_cast<float>(record.args[3]) / 1000, record.rects);
        return clears;
    }
    static CMessageStream& Outgoing() { return GetGameFlow().GetPlayerClientObject()->GetOutgoing(); }
    // The target orders (sub-packet 49) sent since the last call.
    static std::vector<SubPackets::ToServer::STargetOrder> TargetOrders() {
        std::vector<SubPackets::ToServer::STargetOrder> orders;
        CMemoryStream in(Outgoing().Bytes());
        while (in.GetPosition() < in.GetSize()) {
            const uint8_t id = in.ReadUInt8();
            if (id != SubPackets::ToServer::STargetOrder::kId) {
                ADD_FAILURE() << "unexpected sub-packet " << int{id};
                break;
            }
            if (!SubPackets::ReadPayload(in, orders.emplace_back())) {
                ADD_FAILURE() << "short target order";
                break;
            }
        }
        Outgoing().Reset();
        return orders;
    }

    // The parts outlive the client world, which lets go of its objects last; so do the
    // figure, animation and unit part a test may give a unit.
    std::vector<std::unique_ptr<CInfoTestPart>> m_parts;
    CFigure m_viewFigure;
    CAnimationSystem2 m_viewAnimation;
    CUnitClientSpecific m_viewUnitPart;
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    std::array<int8_t, kKeyCodeCount> m_savedBindings{};
    CBattleScreen* battle = nullptr;
    CTargetInfoPanel* panel = nullptr;
    int32_t m_annKey = -1;
    CUnit* ann = nullptr;
    CUnit* enemy = nullptr;
    CUnit* dead = nullptr;
    CUnit* hidden = nullptr;
};

TEST_F(TargetInfoPanelTest, TheHoveredLivingVisibleUnitIsShownAndLeavingShowsTheSelectedOne) {
    ASSERT_EQ(panel->GetSelectedUnit(), ann);
    enemy->SetPrototypeIndex(AddPrototype(3));
    enemy->SetName("Wolf");
    struct SCase {
        const char* what;
        platform::SRect rect;
        CUnit* shown;
        const char* name;
    };
    const SCase cases[] = {
        {"over the enemy", kEnemyRect, enemy, "Wolf"},
        {"over the ground", {kGroundX, kGroundY, kGroundX + 1, kGroundY + 1}, ann, "Ann"},
        {"over a dead unit", kDeadRect, ann, "Ann"},
        {"over a unit not visible", kHiddenRect, ann, "Ann"},
        {"over the own unit", kAnnRect, ann, "Ann"},
        {"back over the enemy", kEnemyRect, enemy, "Wolf"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        MoveTo(Centre(c.rect, false), Centre(c.rect, true));
        EXPECT_EQ(panel->GetShownUnit(), c.shown);
        Draw();
        ASSERT_FALSE(panel->GetWrittenTexts().empty());
        EXPECT_EQ(panel->GetWrittenTexts()[0].text, c.name) << "the name comes first";
    }
    // A hover unit that dies is dropped with the next frame.
    enemy->SetDownFlag(true);
    panel->Advance(0);
    EXPECT_EQ(panel->GetHoverUnit(), nullptr);
    EXPECT_EQ(panel->GetShownUnit(), ann);
    enemy->SetDownFlag(false);
}

TEST_F(TargetInfoPanelTest, AUnitWhoseObjectWasGivenBackAndReusedIsNoLongerShown) {
    enemy->SetName("Wolf");
    // A unit leaving the player's view goes back to the pool; the next unit made takes it.
    const auto reuse = [this](CUnit* unit, int32_t key) {
        CMapObjectManager& objects = *harness.Client().GetMapObjectManager();
        objects.Unregister(unit);
        auto* again = static_cast<CUnit*>(objects.NewInstant(CMapObjectManager::kHuman, key));
        ASSERT_EQ(again, unit) << "the pool hands the same object out again";
        again->SetName("Sheep");
        again->SetFlags(again->GetFlags() | ObjectFlag::kVisibleToPlayer);
    };

    // Hovered, then the pointer rests on the panel, which takes the moves: the hover stays.
    MoveTo(Centre(kEnemyRect, false), Centre(kEnemyRect, true));
    MoveTo(50, 100);
    ASSERT_EQ(panel->GetHoverUnit(), enemy);
    reuse(enemy, 9201);
    EXPECT_EQ(panel->GetHoverUnit(), nullptr);
    EXPECT_EQ(panel->GetShownUnit(), ann);
    Draw();
    EXPECT_EQ(Written().front(), "Ann");
    EXPECT_EQ(FindWritten("Wolf"), nullptr);

    panel->SetSelectedUnit(enemy, "Sheep");
    ASSERT_EQ(panel->GetShownUnit(), enemy);
    reuse(enemy, 9202);
    EXPECT_EQ(panel->GetSelectedUnit(), nullptr);
    EXPECT_EQ(panel->GetShownUnit(), nullptr);
    panel->Advance(0);
    Draw();
    EXPECT_EQ(FindWritten("Sheep"), nullptr) << "the selected unit is forgotten";
}

TEST_F(TargetInfoPanelTest, HitLocationsAreNamedByStateAndWoundedOnesInRed) {
    enemy->SetPrototypeIndex(AddPrototype(1, {"skull", "torso", "tail", "arm", "leg", "leg"}));
    CPackedUnitStats& stats = enemy->GetPackedStats();
    // Location: state, life, maximum. State 0 is absent, 1 wounded, 3 healthy.
    const std::array<std::array<int16_t, 3>, 6> locations{
        {{1, 2, 10}, {0, 10, 10}, {3, 10, 10}, {2, 0, 10}, {0, 5, 5}, {3, 4, 8}}};
    for (size_t k = 0; k < locations.size(); ++k) {
        const size_t at = CPackedUnitStats::kLocations + CPackedUnitStats::kLocationSize * k;
        stats.SetInt32(at + 20, locations[k][0]);
        stats.SetInt16(at + 24, locations[k][1]);
        stats.SetInt16(at + 26, locations[k][2]);
    }
    enemy->GetParams().life = 30;
    enemy->GetParams().maxLife = 40;
    MoveTo(Centre(kEnemyRect, false), Centre(kEnemyRect, true));
    panel->ShowTab(1);
    Draw();

    // Locations 1 and 4 are absent; the model's names become the panel's labels.
    const std::vector<std::string> expected{"Head", "tail", "Arm", "Leg"};
    const std::array<std::array<int32_t, 2>, 4> places{{{50, 35}, {95, 70}, {5, 70}, {5, 140}}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        const CTargetInfoPanel::SWrittenText* text = FindWritten(expected[i]);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->rect.left, places[i][0]);
        EXPECT_EQ(text->rect.top, places[i][1]);
        EXPECT_EQ(text->colour, i == 0 ? CTargetInfoPanel::kWoundedColour : CTargetInfoPanel::kTextColour);
    }
    EXPECT_EQ(FindWritten("Body"), nullptr) << "an absent location shows nothing";
    EXPECT_EQ(FindWritten("30"), panel->GetWrittenTexts().data() + 1) << "the hit points follow the name";

    // The head's name is drawn in red on the panel's surface.
    CInterfaceSurface* surface = panel->GetTextSurface();
    ASSERT_NE(surface, nullptr);
    int red = 0, other = 0;
    for (int32_t y = 35; y < 50; ++y)
        for (int32_t x = 50; x < 110; ++x) {
            const uint32_t pixel = surface->GetPixel(x, y);
            if ((pixel & 0xFF) >= 0xC0 && (pixel & 0xFFFF00) == 0) ++red;
            if ((pixel & 0xFFFF00) != 0) ++other;
        }
    EXPECT_GT(red, 5);
    EXPECT_EQ(other, 0);
}

TEST_F(TargetInfoPanelTest, TheLevelComparisonIsClampedToTwentyFive) {
    struct SCase {
        int32_t level;
        const char* text;
    };
    for (const SCase& c :
         {SCase{40, "L16 above25"}, {25, "L16 above25"}, {3, "L16 above3"}, {0, "L16 above0"}}) {
        SCOPED_TRACE(c.level);
        enemy->SetPrototypeIndex(AddPrototype(c.level));
        panel->SetHoverUnit(enemy, "Wolf");
        panel->ShowTab(2);
        Draw();
        const std::vector<std::string> written = Written();
        EXPECT_EQ(written.back(), c.text);
    }
    // The own units are not compared with the party.
    ASSERT_EQ(ann->GetLevel(), 0) << "a hero without a unit part is level 0";
    ann->SetPrototypeIndex(-1);
    panel->SetHoverUnit(ann, "Ann");
    Draw();
    for (const std::string& line : Written()) EXPECT_EQ(line.find("L16"), std::string::npos) << line;
}

TEST_F(TargetInfoPanelTest, TabTwoDrawsNoUnitViewAndTheOthersClearTheDepthAroundIt) {
    enemy->SetModelName("info_wolf");
    panel->SetHoverUnit(enemy, "Wolf");
    for (int32_t tab = 0; tab < 4; ++tab) {
        SCOPED_TRACE(tab);
        panel->ShowTab(tab);
        Device3D()->ClearRecords();
        Draw();
        const auto clears = DepthClears();
        if (tab == 2) {
            EXPECT_FALSE(panel->DrewUnitView());
            EXPECT_TRUE(clears.empty());
            continue;
        }
        EXPECT_TRUE(panel->DrewUnitView());
        ASSERT_EQ(clears.size(), 2u);
        EXPECT_EQ(clears[0].first, 0.0f) << "first nothing may be drawn around the window";
        EXPECT_EQ(clears[1].first, 1.0f) << "then the depth is free again";
        ASSERT_EQ(clears[0].second.size(), 3u);
        EXPECT_EQ(clears[0].second[0].left, 180);
        EXPECT_EQ(clears[0].second[1].right, 20);
        EXPECT_EQ(clears[0].second[2].top, 220);
        EXPECT_EQ(clears[0].second, clears[1].second);
    }
    // The unit's own place in the world is given back after its view.
    EXPECT_EQ(enemy->GetPosition().x, kEnemyRect.left / 10.0f);
    // Without a model there is no view on any tab.
    enemy->SetModelName("");
    panel->ShowTab(0);
    Draw();
    EXPECT_FALSE(panel->DrewUnitView());
}

// The unit's view moves the unit on to the client world's time itself, and draws its parts
// in flat colours (white on the vitals tab, grey on the others, black second colour) at full
// opacity; afterwards the parts keep their own colours again.
TEST_F(TargetInfoPanelTest, TheUnitViewAdvancesTheUnitAndDrawsItInFlatColours) {
    auto* view = static_cast<CInfoViewPart*>(m_parts.emplace_back(std::make_unique<CInfoViewPart>()).get());
    view->AddRef();
    enemy->SetSpecificPart(view);
    ASSERT_EQ(m_viewUnitPart.Create(), 1);
    m_viewUnitPart.AddRef();
    enemy->SetSpecificPart(&m_viewUnitPart);
    enemy->SetAnimationSystem(&m_viewAnimation);
    m_viewFigure.m_constantDiffuse = 0xFF123456u;
    m_viewFigure.m_constantSpecular = 0xFF654321u;
    enemy->AddFigure(&m_viewFigure);
    enemy->SetModelName("info_wolf");
    panel->SetHoverUnit(enemy, "Wolf");

    CWorldClient& client = harness.Client();
    client.SetTickFraction(0.5f);
    client.SetTickCounter(300);
    panel->ShowTab(0);
    Draw();
    const float start = m_viewAnimation.GetTime();
    struct SCase {
        int32_t tab;
        int32_t ticks;
        uint32_t colour;
    };
    for (const SCase c : {SCase{0, 7, 0xFFFFFFFFu}, SCase{1, 3, 0xFF808080u}, SCase{3, 2, 0xFF808080u}}) {
        SCOPED_TRACE(c.tab);
        const float before = m_viewAnimation.GetTime();
        client.SetTickCounter(client.GetTickCounter() + c.ticks);
        panel->ShowTab(c.tab);
        view->draws.clear();
        Draw();
        EXPECT_FLOAT_EQ(m_viewAnimation.GetTime() - before, static_cast<float>(c.ticks))
            << "advanced by the view";
        ASSERT_EQ(view->draws.size(), 1u);
        EXPECT_TRUE(view->draws[0].figureFlags & CFigure::kFlagConstantColours);
        EXPECT_EQ(view->draws[0].diffuse, c.colour);
        EXPECT_EQ(view->draws[0].specular, 0xFF000000u);
        EXPECT_TRUE(view->draws[0].noBorderFade);
        EXPECT_FALSE(m_viewFigure.GetFlags() & CFigure::kFlagConstantColours);
        EXPECT_EQ(m_viewFigure.m_constantDiffuse, 0xFF123456u);
        EXPECT_EQ(m_viewFigure.m_constantSpecular, 0xFF654321u);
    }
    EXPECT_GT(m_viewAnimation.GetTime(), start);
    enemy->RemoveFigure(&m_viewFigure);
}

// The vitals' hit-point bar shows, frame and fill, while the unit lives, and goes with its
// frame once its hit points are gone.
TEST_F(TargetInfoPanelTest, TheHitPointBarGoesWithItsFrameWhenTheUnitHasNoHitPointsLeft) {
    enemy->SetModelName("");
    panel->SetHoverUnit(enemy, "Wolf");
    panel->ShowTab(0);
    const auto shownFigures = [this] {
        size_t shown = 0;
        for (size_t i = 0; i < panel->GetFigureCount(); ++i) shown += panel->GetFigure(i)->m_visible ? 1 : 0;
        return shown;
    };
    enemy->GetParams().maxLife = 40;
    enemy->GetParams().life = 30;
    Draw();
    const size_t living = shownFigures();
    for (const int16_t life : {0, -5}) {
        SCOPED_TRACE(life);
        enemy->GetParams().life = life;
        Draw();
        EXPECT_EQ(shownFigures() + 2, living) << "the bar's frame and fill";
        EXPECT_NE(FindWritten("0"), nullptr) << "the number stays";
    }
}

TEST_F(TargetInfoPanelTest, RetractingMidSlideReversesFromWhereThePanelStands) {
    panel->Layout(0, false);
    EXPECT_EQ(panel->GetSlideOffset(), 0);
    // Where the shown figures stand: in front of the view, inside the panel. The slide
    // button's arrow stays at the edge and turns instead.
    const auto shownPlaces = [this] {
        std::vector<std::array<float, 3>> places;
        for (size_t i = 0; i < panel->GetFigureCount(); ++i) {
            const CI3DFigure* figure = panel->GetFigure(i);
            if (!figure->m_visible || figure->GetPartName() == "in25arrow") continue;
            std::array<float, 3>& place = places.emplace_back();
            figure->GetScreenPosition(&place[0], &place[1], &place[2]);
        }
        return places;
    };
    const auto out = shownPlaces();
    ASSERT_GE(out.size(), 6u) << "the tab column, four tab icons and the frame";
    for (const auto& place : out) {
        EXPECT_GT(place[2], 1.0f);
        EXPECT_GE(place[0], 0.0f);
        EXPECT_LE(place[0], 185.0f);
    }
    panel->TabKey(0);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\battle\\sling.wav"});
    panel->Advance(0.15f);
    EXPECT_EQ(panel->GetSlideOffset(), 90) << "halfway after half the slide time";
    const auto halfway = shownPlaces();
    ASSERT_EQ(halfway.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(halfway[i][0], out[i][0] - 90, 0.01) << i;
        EXPECT_NEAR(halfway[i][1], out[i][1], 0.01) << i;
    }
    EXPECT_TRUE(ui.panelOpen[0]) << "the flag tells the retraction from its start";

    // The arrow zone, clicked: back from 90, not from either end.
    ui.OnLButtonDown(1, 10, 15);
    ui.OnLButtonUp(0, 10, 15);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\battle\\sling.wav"});
    panel->Advance(0.06f);
    EXPECT_EQ(panel->GetSlideOffset(), 32) << "progress 0.3 eased";
    EXPECT_FALSE(ui.panelOpen[0]);
    panel->Advance(1.0f);
    EXPECT_EQ(panel->GetSlideOffset(), 0);
    EXPECT_FALSE(panel->IsSliding());
}

TEST_F(TargetInfoPanelTest, TabKeysSlideOutSwitchOrRetract) {
    panel->Layout(0, true);
    panel->Advance(0);
    ASSERT_TRUE(panel->IsRetracted());
    struct SCase {
        int32_t tab;
        bool retracted;
        bool sling;
    };
    const SCase cases[] = {
        {1, false, true},  // retracted: out on tab 1
        {2, false, false}, // out on another: switch silently
        {2, true, true},   // out on that tab: retract
        {3, false, true},  // retracted again: out on tab 3
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.tab);
        Key(kInfoTabKeys[static_cast<size_t>(c.tab)]);
        Key(kInfoTabKeys[static_cast<size_t>(c.tab)], false);
        EXPECT_EQ(panel->GetTab(), c.tab);
        EXPECT_EQ(panel->IsRetracted(), c.retracted);
        EXPECT_EQ(TakeSounds().size(), c.sling ? 1u : 0u);
        panel->Advance(1.0f);
        EXPECT_EQ(ui.panelValue[0], c.tab);
        EXPECT_EQ(ui.panelOpen[0], c.retracted);
        EXPECT_EQ(panel->GetSlideOffset(), c.retracted ? CTargetInfoPanel::kMaxOffset : 0);
    }
    // A new battle screen lays the panel out from the saved state.
    auto screen = std::make_unique<CBattleScreen>(&ui);
    battle = screen.get();
    ui.ActivateScreen(std::move(screen));
    EXPECT_EQ(battle->GetTargetInfoPanel()->GetTab(), 3);
    EXPECT_FALSE(battle->GetTargetInfoPanel()->IsRetracted());
}

TEST_F(TargetInfoPanelTest, AHeldCalledShotAttacksThatLocationWhateverTheActionMode) {
    struct SCase {
        const char* what;
        std::vector<int32_t> held;
        int32_t mode;
        uint32_t shot;
    };
    const SCase cases[] = {
        {"head", {kInfoHeadShotKey}, CBattleScreen::kModeCommand, 0},
        {"right arm", {kInfoRightArmShotKey}, CBattleScreen::kModeCommand, 3},
        {"both: the lower location",
         {kInfoRightArmShotKey, kInfoHeadShotKey},
         CBattleScreen::kModeCommand,
         0},
        {"over a pending spell", {kInfoRightArmShotKey}, CBattleScreen::kModeSpellOnUnit, 3},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        battle->actionMode = c.mode;
        battle->actionIndex = 0;
        for (int32_t key : c.held) Key(key);
        EXPECT_EQ(battle->GetCalledShot(), static_cast<int32_t>(c.shot));
        ui.OnLButtonDown(1, Centre(kEnemyRect, false), Centre(kEnemyRect, true));
        ui.OnLButtonUp(0, Centre(kEnemyRect, false), Centre(kEnemyRect, true));
        for (int32_t key : c.held) Key(key, false);
        const auto orders = TargetOrders();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].target, kEnemyKey);
        EXPECT_EQ(orders[0].value, c.shot);
        EXPECT_EQ(orders[0].units.keys, std::vector<int32_t>{m_annKey});
        EXPECT_EQ(battle->actionMode, c.mode) << "the called shot leaves the pending action";
        EXPECT_EQ(battle->GetCalledShot(), CBattleScreen::kNoCalledShot);
        battle->EndActionMode();
    }
}

using TargetInfoSampleData = SampleDataTest;

// The sample's campaign hero shows in the panel as a newcomer expects: level 1 from the
// start (not -1), and the six hit locations under the panel's own words (head, body, arms,
// legs), not under kind names it would print as they are; so do the people he meets.
TEST_F(TargetInfoSampleData, TheCampaignHeroStartsAtLevelOneWithNamedHitLocations) {
    CUnitDatabase units;
    ASSERT_EQ(units.Load((SampleData() / "res").string() + "/", "database.res"), 1);
    const CHeroTemplate* kit = units.FindHeroTemplate("Human Hero");
    ASSERT_NE(kit, nullptr);
    const CGameRules saved = GetGameRules();
    ASSERT_TRUE(GetGameRules().Load((SampleData() / "config" / "ai.reg").string()));
    const int32_t level = ComputeLevel(kit->experience);
    GetGameRules() = saved;
    EXPECT_EQ(level, 1);

    // The hero, and every unit the sample's zones show beside him.
    const std::vector<std::string> expected{"skull", "torso", "arm", "arm", "leg", "leg"};
    for (const char* type : {"Human Hero", "Bandit", "Fisher", "Guard", "Captain", "Elder"}) {
        const CUnitPrototype* prototype = units.FindPrototype(type);
        ASSERT_NE(prototype, nullptr) << type;
        const CUnitModelRecord* model = units.GetUnitModelRecord(prototype->modelIndex);
        ASSERT_NE(model, nullptr) << type;
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(model->locations[k].kindName, expected[k]) << type << ", location " << k;
            EXPECT_NE(units.GetHitLocationKind(model->locations[k].kindIndex), nullptr)
                << type << ", location " << k;
        }
    }
}

// A person (a unit whose key comes from his name) has the hit points of his experience and
// strength: each of the sample's people has a template of his type that gives him some, so
// that the panel does not show him with 1 hit point.
TEST_F(TargetInfoSampleData, EveryPersonOfTheSampleHasTheExperienceOfHisType) {
    CUnitDatabase units;
    ASSERT_EQ(units.Load((SampleData() / "res").string() + "/", "database.res"), 1);
    for (const char* type : {"Fisher", "Captain", "Elder"}) {
        const CHeroTemplate* person = units.FindHeroTemplate(type);
        ASSERT_NE(person, nullptr) << type;
        EXPECT_EQ(person->experience, kSamplePersonExperience) << type;
    }
}

// The weapon tooltips ("damage_%d") and the panel's statistics tab ("dmg_%d") name each of
// the seven damage kinds alike, each kind its own word: the sample's steel sword does not
// cut in one place and pierce in the other.
TEST_F(TargetInfoSampleData, TheTooltipsAndThePanelNameEachDamageKindAlike) {
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive((SampleData() / "res" / "texts.res").string()));
    std::vector<std::string> names;
    for (int kind = 0; kind < 7; ++kind) {
        std::string tooltip, panel;
        ASSERT_TRUE(texts.GetString("damage_" + std::to_string(kind), tooltip)) << kind;
        ASSERT_TRUE(texts.GetString("dmg_" + std::to_string(kind), panel)) << kind;
        EXPECT_EQ(tooltip, panel) << "damage kind " << kind;
        EXPECT_EQ(std::count(names.begin(), names.end(), tooltip), 0) << tooltip;
        names.push_back(tooltip);
    }
    EXPECT_EQ(names[1], "slashing") << "kind 1 is the slashing kind";
}

// Every unit of the sample has a name: the panel and the name tag show it for the unit under
// the pointer, and the notice panel writes it before what the unit says (a bare ":" without).
TEST_F(TargetInfoSampleData, EveryUnitTypeOfTheSampleHasAName) {
    CUnitDatabase units;
    ASSERT_EQ(units.Load((SampleData() / "res").string() + "/", "database.res"), 1);
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive((SampleData() / "res" / "texts.res").string()));

    ASSERT_GT(units.GetPrototypeCount(), 0u);
    for (size_t i = 0; i < units.GetPrototypeCount(); ++i) {
        const CUnitPrototype* prototype = units.GetPrototype(static_cast<int32_t>(i));
        ASSERT_NE(prototype, nullptr);
        std::string entry = "unit " + prototype->name;
        std::replace(entry.begin() + 5, entry.end(), ' ', '_');
        std::string name;
        if (texts.OpenEntry(entry)) {
            texts.ReadLine(name, false);
            texts.CloseEntry();
        }
        EXPECT_FALSE(name.empty()) << entry;
    }
}

} // namespace
