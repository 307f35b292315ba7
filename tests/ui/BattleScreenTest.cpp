// The battle screen over the process's client world in a running new game: own units
// of the local party, an enemy, a bystander, a dead unit and a usable object, each
// under a screen rectangle the test sets; orders are read back from the local
// player's protocol half.
#include "ui/BattleScreen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../world/TestDrawPart.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/Stream.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "net/GameClientLink.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/WindowMessages.h"
#include "render/Camera.h"
#include "support/InterfaceHarness.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/WaveWriter.h"
#include "ui/ActionPanels.h"
#include "ui/BattlePanels.h"
#include "ui/BattleStatusPanels.h"
#include "ui/EscMenuScreen.h"
#include "ui/Interface3D.h"
#include "ui/KeyBindings.h"
#include "ui/MessageBox.h"
#include "ui/PortraitPanel.h"
#include "ui/SaveLoadScreen.h"
#include "ui/TargetInfoPanel.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

namespace BattleToServer = SubPackets::ToServer;

constexpr const char* kBattleSounds[] = {"buttons\\quest.wav",          "buttons\\subcomplete.wav",
                                         "buttons\\complete.wav",       "buttons\\gameover.wav",
                                         "buttons\\battle\\on_off.wav", "buttons\\battle\\click.wav"};

// Keys bound for the tests (scan codes) and their actions.
constexpr int32_t kBattleScanCtrl = 0x1D, kBattleScanShift = 0x2A, kBattleScanAlt = 0x38;
constexpr int32_t kBattleKeyQuickSave = 0x3F, kBattleKeyQuickLoad = 0x40, kBattleKeySelectAll = 0x1E;
// Hit locations 0..5 on these keys, bound to actions 17, 18, 22, 21, 20, 19.
constexpr std::array<int32_t, 6> kBattleCalledShotKeys{0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
// Runs parallel to kBattleCalledShotKeys: SetUp binds key i to action i. The actions are not in
// rising order, so the position in the array is the hit location, not the action number.
constexpr std::array<int32_t, 6> kBattleCalledShotActions{17, 18, 22, 21, 20, 19};

// A client part hit inside one screen rectangle, by point and by box.
class CBattleTestPart : public CTestDrawPart {
public:
    explicit CBattleTestPart(const platform::SRect& rect) : m_rect(rect) {}
    int HitTestFigures(int32_t x, int32_t y) override { return Inside(x, y); }
    int HitTestPoint(int32_t x, int32_t y) override { return Inside(x, y); }
    // Two boxes meet when neither lies wholly to one side of the other, and here touching edges
    // count. Point tests leave out the right and bottom edges: for a part from 100 to 140, x 140
    // misses as a point, yet a box that starts at 140 still hits.
    int HitTestRect(const platform::SRect& r) override {
        return r.left <= m_rect.right && m_rect.left <= r.right && r.top <= m_rect.bottom &&
               m_rect.top <= r.bottom;
    }

private:
    int Inside(int32_t x, int32_t y) const {
        return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom;
    }
    platform::SRect m_rect;
};

// The battle screen with its say events written down.
class CTestBattleScreen : public CBattleScreen {
public:
    CTestBattleScreen(CInterface3D* owner, std::vector<std::pair<int32_t, int32_t>>& says)
        : CBattleScreen(owner), m_says(says) {}
    // The event is written down and then passed on, so the normal reaction, such as the
    // portrait's, still takes place.
    void OnSay(int32_t unitKey, int32_t code, const char* sayName) override {
        m_says.emplace_back(unitKey, code);
        CBattleScreen::OnSay(unitKey, code, sayName);
    }

private:
    // A reference to the fixture's list, so events from screens made later by ActivateFresh gather
    // in the same place.
    std::vector<std::pair<int32_t, int32_t>>& m_says;
};

// What the protocol half wrote: each order sub-packet the screen sends, by kind.
struct SBattleOrders {
    std::vector<BattleToServer::SMoveOrder> moves;
    std::vector<BattleToServer::STargetOrder> targets;
    std::vector<BattleToServer::SAltMoveOrder> altMoves;
    std::vector<BattleToServer::SActionOnTarget> actions;
    std::vector<BattleToServer::SFollow> follows;
    std::vector<BattleToServer::SUseExit> exits;
    // Used beside the size of a single list: when both are 1, no order of another kind was sent.
    size_t Count() const {
        return moves.size() + targets.size() + altMoves.size() + actions.size() + follows.size() +
               exits.size();
    }
};

// Drives the screen with mouse and key events on known screen rectangles, so that a click at a
// rectangle's centre stands for a click on that object. Effects are read from the queued order
// bytes, the recorded say events, the sound voices and the screen's own state. Orders and sounds
// are drained by reading them, says must be cleared by the test.
class BattleScreenTest : public ::testing::Test {
protected:
    static constexpr int32_t kEnemyKey = 9001, kBystanderKey = 9002, kDeadKey = 9003, kObjectKey = 9004;
    // Screen rectangles of the objects.
    // Clear of the panels: the top strip and the unit-information panel end at 100 and 225.
    static constexpr platform::SRect kAnnRect{100, 250, 140, 310}, kBobRect{200, 250, 240, 310},
        kEnemyRect{300, 250, 340, 310}, kBystanderRect{400, 250, 440, 310}, kDeadRect{500, 250, 540, 310},
        kObjectRect{600, 330, 640, 370};
    // This point lies outside all the object rectangles, so a click here reaches the ground.
    static constexpr int32_t kGroundX = 400, kGroundY = 400;

    void SetUp() override {
        m_savedBindings = KeyBindings;
        CGameFlow& flow = harness.Flow();
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        ASSERT_NE(flow.GetPlayerClientObject(), nullptr);
        // Quest and visited-zone values are looked up in these variables, so a test must not start
        // with values set by the new game.
        Variables().RemoveAll();
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        m_annKey = party.AddHero("ann", "", "Ann")->key;
        m_bobKey = party.AddHero("bob", "", "Bob")->key;

        // The texts have to be added before the screen is made, because the screen reads them at
        // that time. A test that adds more must call ActivateFresh.
        ASSERT_TRUE(harness.AddTexts(
            "battle_texts.res",
            {
                {"string combat_picked_up", "Picked up:"},
                {"string combat_crippled", "Crippled:"},
                {"string format_money", "%d gold"},
                {"string combat_complete_quest", "Quest done:"},
                {"string combat_failed_quest", "Quest failed:"},
                {"string combat_get_quest", "New quest:"},
                {"string combat_get_subobj", "New goal:"},
                {"string combat_complete_subobj", "Goal done:"},
                {"quest wolves", "Wolves at the gate\nDrive them away.\n#subobj den\nFind the den\n"},
                {"pers dora", "Dora the Smith\n"},
            }));
        harness.AddToneSounds("battle_sfx.res", kBattleSounds);

        // All bindings are cleared first, so a key that is not named here does nothing and the
        // player's own settings cannot disturb a test.
        KeyBindings.fill(0);
        KeyBindings[kBattleKeyQuickSave] = 53;
        KeyBindings[kBattleKeyQuickLoad] = 54;
        KeyBindings[kBattleKeySelectAll] = 58;
        for (size_t i = 0; i < kBattleCalledShotKeys.size(); ++i)
            KeyBindings[static_cast<size_t>(kBattleCalledShotKeys[i])] =
                static_cast<int8_t>(kBattleCalledShotActions[i]);

        auto screen = std::make_unique<CTestBattleScreen>(&ui, says);
        battle = screen.get();
        ui.ActivateScreen(std::move(screen));
        ui.Update();

        // Three sides give three relations: own units on side 1, the enemy on 2, the bystander on
        // 3. The dead unit is on the enemy's side, so that its down flag and not its side must
        // decide how it is treated.
        ann = MakeUnit(m_annKey, kAnnRect, 1);
        bob = MakeUnit(m_bobKey, kBobRect, 1);
        enemy = MakeUnit(kEnemyKey, kEnemyRect, 2);
        bystander = MakeUnit(kBystanderKey, kBystanderRect, 3);
        dead = MakeUnit(kDeadKey, kDeadRect, 2);
        dead->SetDownFlag(true);
        for (CUnit* own : {ann, bob}) {
            // One bit stands for one side: 1u << 2 is 4 and marks side 2 alone, which leaves side
            // 3 neutral.
            own->SetEnemySides(1u << 2);
            own->SetEnemyFilter(1u << 2);
        }
        usable = MakeObject(kObjectKey, kObjectRect);
        SetPicks();
        // In spite of its name, this call makes a unit one of the screen's own units; selecting it
        // is a separate step. These units are not put into the player's party, so the screen has
        // to be told here.
        battle->OnUnitSelected(m_annKey);
        battle->OnUnitSelected(m_bobKey);
        says.clear();
        Outgoing().Reset();
    }
    void TearDown() override {
        // The handlers set by tests capture local variables by reference and must be gone before
        // those variables could be used again.
        SetSaveByNameHandler({});
        KeyBindings = m_savedBindings;
        ui.ResetInputState();
    }

    // A new battle screen in place of the current one (it reads the texts anew).
    void ActivateFresh() {
        auto screen = std::make_unique<CTestBattleScreen>(&ui, says);
        // The plain pointer is taken before the move, after which the unique_ptr is empty.
        battle = screen.get();
        ui.ActivateScreen(std::move(screen));
    }
    CUnit* MakeUnit(int32_t key, const platform::SRect& rect, int32_t side) {
        auto* unit =
            static_cast<CUnit*>(Client().GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        EXPECT_NE(unit, nullptr);
        // The world position follows from the screen rectangle, for example (30, 25) for the enemy
        // at (300, 250). The units thus stand at different places, and a move order's target tells
        // which unit was walked to.
        unit->SetPosition({static_cast<float>(rect.left) / 10, static_cast<float>(rect.top) / 10, 0});
        unit->SetSide(side);
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kVisibleToPlayer);
        Attach(unit, rect);
        return unit;
    }
    CMapObject* MakeObject(int32_t key, const platform::SRect& rect) {
        auto* object = dynamic_cast<CMapObject*>(
            Client().GetMapObjectManager()->NewInstant(CMapObjectManager::kTrap, key));
        EXPECT_NE(object, nullptr);
        if (object) Attach(object, rect);
        return object;
    }
    void Attach(CMapObject* object, const platform::SRect& rect) {
        // m_parts owns the part, while the object is given it with a reference already counted.
        // The part must therefore stay in m_parts as long as the object may still use or release
        // it.
        CBattleTestPart* part = m_parts.emplace_back(std::make_unique<CBattleTestPart>(rect)).get();
        part->AddRef();
        object->SetSpecificPart(part);
    }
    // The frame routine rebuilds the pick list; tests that draw set it again.
    void SetPicks() {
        // Each entry holds a class id, a key and a rectangle, and must agree with the unit's test
        // part. Units that a test adds later are not listed here.
        Client().EditPickList() = {{CUnit::kClassId, m_annKey, kAnnRect},
                                   {CUnit::kClassId, m_bobKey, kBobRect},
                                   {CUnit::kClassId, kEnemyKey, kEnemyRect},
                                   {CUnit::kClassId, kBystanderKey, kBystanderRect},
                                   {CUnit::kClassId, kDeadKey, kDeadRect},
                                   {usable ? usable->GetClassId() : 0, kObjectKey, kObjectRect}};
    }

    CWorldClient& Client() { return harness.Client(); }
    CParty& Party() { return *harness.Flow().GetPlayerParty(); }
    CTextManager& Texts() { return *Client().GetTextManager(); }
    CSoundManager* Sound() { return Client().GetSoundManager(); }
    CVariableTable& Variables() { return Client().GetLocalPlayer()->GetVariables(); }
    static CMessageStream& Outgoing() { return GetGameFlow().GetPlayerClientObject()->GetOutgoing(); }

    static int32_t Centre(const platform::SRect& r, bool y) {
        return y ? (r.top + r.bottom) / 2 : (r.left + r.right) / 2;
    }
    void Click(const platform::SRect& r) { ClickAt(Centre(r, false), Centre(r, true)); }
    void ClickAt(int32_t x, int32_t y) {
        ui.OnLButtonDown(1, x, y);
        ui.OnLButtonUp(0, x, y);
    }
    // Sends the double-click message without the single click that Windows would put before it. An
    // effect seen after this call therefore comes from the double click alone.
    void DoubleClick(const platform::SRect& r) {
        ui.OnLButtonDblClk(1, Centre(r, false), Centre(r, true));
        ui.OnLButtonUp(0, Centre(r, false), Centre(r, true));
    }
    // A single move event leads straight to the end point, so the distance from press to release
    // is what the screen has to judge.
    void Drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        ui.OnLButtonDown(1, x0, y0);
        ui.OnMouseMove(1, x1, y1);
        ui.OnLButtonUp(0, x1, y1);
    }
    // Modifiers are sent with their virtual key as well as the scan code, unlike the bound keys in
    // Key(). The 0xC000 on release sets the two bits of a WM_KEYUP high word for a key that was
    // down and goes up.
    void Modifier(int32_t scan, bool down) {
        const uint32_t vk = scan == kBattleScanCtrl    ? platform::VK_CONTROL
                            : scan == kBattleScanShift ? platform::VK_SHIFT
                                                       : platform::VK_MENU;
        if (down)
            ui.OnKeyDown(static_cast<int32_t>(vk), 1, scan);
        else
            ui.OnKeyUp(static_cast<int32_t>(vk), 1, scan | 0xC000);
    }
    // With the default argument the key goes down and stays down. A test that needs it released,
    // as for the called shots, must call again with false.
    void Key(int32_t scan, bool down = true) {
        if (down)
            ui.OnKeyDown(0, 1, scan);
        else
            ui.OnKeyUp(0, 1, scan | 0xC000);
    }
    std::vector<int32_t> SelectedKeys() const {
        std::vector<int32_t> keys;
        for (CUnit* unit : battle->GetSelectedOwnUnits()) keys.push_back(unit->GetKey());
        return keys;
    }
    // Reads id byte and payload in turn until the stream ends. An id without a case fails the
    // test, as its payload could not be skipped; a new kind of order needs a list, a case and a
    // term in Count(). The stream is emptied at the end, so the next call returns newer orders
    // alone.
    static SBattleOrders ReadOrders() {
        SBattleOrders orders;
        CMemoryStream in(Outgoing().Bytes());
        while (in.GetPosition() < in.GetSize()) {
            const uint8_t id = in.ReadUInt8();
            bool ok = false;
            switch (id) {
            case BattleToServer::SMoveOrder::kId:
                ok = SubPackets::ReadPayload(in, orders.moves.emplace_back());
                break;
            case BattleToServer::STargetOrder::kId:
                ok = SubPackets::ReadPayload(in, orders.targets.emplace_back());
                break;
            case BattleToServer::SAltMoveOrder::kId:
                ok = SubPackets::ReadPayload(in, orders.altMoves.emplace_back());
                break;
            case BattleToServer::SActionOnTarget::kId:
                ok = SubPackets::ReadPayload(in, orders.actions.emplace_back());
                break;
            case BattleToServer::SFollow::kId:
                ok = SubPackets::ReadPayload(in, orders.follows.emplace_back());
                break;
            case BattleToServer::SUseExit::kId:
                ok = SubPackets::ReadPayload(in, orders.exits.emplace_back());
                break;
            default:
                ADD_FAILURE() << "unexpected sub-packet " << int{id};
                return orders;
            }
            if (!ok) {
                ADD_FAILURE() << "short sub-packet " << int{id};
                break;
            }
        }
        Outgoing().Reset();
        return orders;
    }
    // The names of the sounds playing; every voice is stopped afterwards.
    std::vector<std::string> TakeSounds() {
        std::vector<std::string> names;
        // Goes through the voices by number, so the names need not be in the order in which the
        // sounds began.
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = Sound()->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            Sound()->StopSound(voice.soundId);
        }
        return names;
    }
    // Selects exactly the own units named, as a click and Shift-clicks do.
    void Select(std::initializer_list<CUnit*> units) {
        // The first unit is clicked plainly, which drops the old selection; the others are added
        // with Shift held. As Shift toggles, naming a unit twice would take it out again.
        bool first = true;
        for (CUnit* unit : units) {
            if (!first) Modifier(kBattleScanShift, true);
            battle->ClickUnit(static_cast<size_t>(unit == ann ? 0 : 1));
            if (!first) Modifier(kBattleScanShift, false);
            first = false;
        }
        says.clear();
        Outgoing().Reset();
    }

    // The parts outlive the client world, which lets go of its objects last.
    std::vector<std::unique_ptr<CBattleTestPart>> m_parts;
    // harness comes before ui, which binds to its manager, and after m_parts, so that the parts
    // are destroyed later than the world using them.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    std::array<int8_t, kKeyCodeCount> m_savedBindings{};
    std::vector<std::pair<int32_t, int32_t>> says;
    CTestBattleScreen* battle = nullptr;
    int32_t m_annKey = -1, m_bobKey = -1;
    CUnit* ann = nullptr;
    CUnit* bob = nullptr;
    CUnit* enemy = nullptr;
    CUnit* bystander = nullptr;
    CUnit* dead = nullptr;
    CMapObject* usable = nullptr;
};

TEST_F(BattleScreenTest, OwnUnitsJoinInPartyOrderAndLeaveByKey) {
    ASSERT_EQ(battle->GetOwnUnits(), (std::vector<CUnit*>{ann, bob}));
    // Deselecting means leaving the screen's own units here, not just losing the selection mark.
    battle->OnUnitDeselected(m_annKey);
    EXPECT_EQ(battle->GetOwnUnits(), std::vector<CUnit*>{bob});
    // Ann comes back before Bob, as her hero record comes first.
    battle->OnUnitSelected(m_annKey);
    EXPECT_EQ(battle->GetOwnUnits(), (std::vector<CUnit*>{ann, bob}));
    battle->OnUnitDeselected(12345);
    EXPECT_EQ(battle->GetOwnUnits().size(), 2u) << "an unknown key changes nothing";
}

TEST_F(BattleScreenTest, AClickSelectsAnOwnUnitShiftTogglesAndADoubleClickFollows) {
    Click(kAnnRect);
    EXPECT_EQ(SelectedKeys(), std::vector<int32_t>{m_annKey});
    // Code 0 is the say event for being selected. It is recorded once, for the unit that was
    // clicked.
    EXPECT_EQ(says, (std::vector<std::pair<int32_t, int32_t>>{{m_annKey, 0}}))
        << "the selection is acknowledged";
    EXPECT_EQ(Party().GetHero(0).selected, 1) << "the hero record keeps the selection";
    EXPECT_EQ(battle->GetWeaponPanel()->GetUnit(), ann);
    EXPECT_EQ(battle->GetTargetInfoPanel()->GetSelectedUnit(), ann);

    Click(kBobRect);
    EXPECT_EQ(SelectedKeys(), std::vector<int32_t>{m_bobKey}) << "a plain click replaces the selection";
    Modifier(kBattleScanShift, true);
    Click(kAnnRect);
    // Bob was selected before Ann, yet Ann comes first: the list follows the order of the own
    // units and not that of the clicks.
    EXPECT_EQ(SelectedKeys(), (std::vector<int32_t>{m_annKey, m_bobKey}));
    EXPECT_EQ(battle->GetWeaponPanel()->GetUnit(), nullptr) << "two selected: no single unit";
    EXPECT_EQ(battle->GetSkillPanel()->GetValues(), std::vector<int32_t>{-1}) << "the follow button alone";
    Click(kBobRect);
    Modifier(kBattleScanShift, false);
    EXPECT_EQ(SelectedKeys(), std::vector<int32_t>{m_annKey}) << "Shift takes a unit out again";
    EXPECT_EQ(ReadOrders().Count(), 0u) << "selecting sends nothing";

    CCamera camera;
    // The camera is a local object, so it must be taken from the client again before the test
    // returns.
    Client().SetCamera(&camera);
    DoubleClick(kBobRect);
    EXPECT_EQ(SelectedKeys(), std::vector<int32_t>{m_annKey}) << "a double click does not select";
    // The double click attaches the camera to Bob, while the selection remains with Ann.
    EXPECT_EQ(camera.GetCarrierKey(), m_bobKey);
    Client().SetCamera(nullptr);
}

TEST_F(BattleScreenTest, TheCameraIsSteeredOnlyWhileTheScreenStands) {
    CCamera camera;
    Client().SetCamera(&camera);
    // Both flags are set after SetUp's screen was built, so a flag that goes off must have been
    // cleared by the new screen. The confined flag is the control: neither building nor closing
    // may touch it.
    camera.SetFlags(CCamera::kFlagFreeView | CCamera::kFlagConfined);
    ActivateFresh();
    EXPECT_EQ(camera.GetFlags(), CCamera::kFlagConfined) << "building the screen frees the view alone";
    ui.CloseAllScreens();
    EXPECT_EQ(camera.GetFlags(), CCamera::kFlagFreeView | CCamera::kFlagConfined)
        << "tearing it down locks the view again";
    Client().SetCamera(nullptr);
}

TEST_F(BattleScreenTest, CtrlClickOnAnEnemyAttacksWithTheHeldCalledShot) {
    Select({ann, bob});
    // Seven rounds: -1 holds no called-shot key and must send 6, the value for no location; 0 to 5
    // hold one key and must send its index. Key 0x13, for instance, is entry 3 and gives the value
    // 3.
    for (int32_t shot = -1; shot < 6; ++shot) {
        if (shot >= 0) Key(kBattleCalledShotKeys[static_cast<size_t>(shot)]);
        Modifier(kBattleScanCtrl, true);
        Click(kEnemyRect);
        Modifier(kBattleScanCtrl, false);
        // The key is released before the next round, or two locations would be held at once.
        if (shot >= 0) Key(kBattleCalledShotKeys[static_cast<size_t>(shot)], false);
        const SBattleOrders orders = ReadOrders();
        ASSERT_EQ(orders.targets.size(), 1u) << shot;
        EXPECT_EQ(orders.Count(), 1u) << shot;
        // One order carries the keys of both selected units, so the group attack is a single
        // packet.
        EXPECT_EQ(orders.targets[0].units.keys, (std::vector<int32_t>{m_annKey, m_bobKey})) << shot;
        EXPECT_EQ(orders.targets[0].target, kEnemyKey) << shot;
        EXPECT_EQ(orders.targets[0].value, shot >= 0 ? static_cast<uint32_t>(shot) : 6u) << shot;
    }
    EXPECT_EQ(battle->GetCalledShot(), CBattleScreen::kNoCalledShot) << "released keys hold nothing";
}

TEST_F(BattleScreenTest, CtrlOrACalledShotOnTheGroundAttackMovesAndAltMovesOntoAUnit) {
    Select({ann});
    // The expected point is worked out with the client's own conversion from screen to ground, so
    // the test does not depend on where the camera stands.
    const CVector ground = Client().ScreenToGround(kGroundX, kGroundY);
    struct SCase {
        const char* what;
        int32_t scan;      // a modifier held, or 0
        int32_t calledKey; // a called-shot key held, or 0
        bool onUnit;
    };
    // Ctrl and a called-shot key each turn a ground click into an attack move. Alt forces a plain
    // move even on an enemy, who would otherwise be attacked; the target is then the enemy's
    // position.
    const SCase cases[] = {{"Ctrl on ground", kBattleScanCtrl, 0, false},
                           {"called shot on ground", 0, kBattleCalledShotKeys[3], false},
                           {"Alt on ground", kBattleScanAlt, 0, false},
                           {"Alt on the enemy", kBattleScanAlt, 0, true},
                           {"plain on ground", 0, 0, false}};
    for (const SCase& c : cases) {
        if (c.scan) Modifier(c.scan, true);
        if (c.calledKey) Key(c.calledKey);
        if (c.onUnit)
            Click(kEnemyRect);
        else
            ClickAt(kGroundX, kGroundY);
        if (c.calledKey) Key(c.calledKey, false);
        if (c.scan) Modifier(c.scan, false);
        const SBattleOrders orders = ReadOrders();
        EXPECT_EQ(orders.Count(), 1u) << c.what;
        // Splits the cases by the expected packet. Both branches rely on the count of one checked
        // above, so the other list is known to be empty.
        const bool attackMove = c.scan == kBattleScanCtrl || c.calledKey != 0;
        if (attackMove) {
            ASSERT_EQ(orders.altMoves.size(), 1u) << c.what;
            EXPECT_EQ(orders.altMoves[0].units.keys, std::vector<int32_t>{m_annKey}) << c.what;
            EXPECT_EQ(orders.altMoves[0].target, ground) << c.what;
        } else {
            ASSERT_EQ(orders.moves.size(), 1u) << c.what;
            EXPECT_EQ(orders.moves[0].target, c.onUnit ? enemy->GetPosition() : ground) << c.what;
        }
    }
}

TEST_F(BattleScreenTest, APlainClickAttacksEnemiesWalksToOthersAndUsesObjectsWithOneUnit) {
    Select({ann});
    // The target's state decides the order: a living enemy gets an attack, a neutral unit a move
    // to its position, a dead unit and a usable object an action.
    Click(kEnemyRect);
    SBattleOrders orders = ReadOrders();
    ASSERT_EQ(orders.targets.size(), 1u);
    EXPECT_EQ(orders.targets[0].value, 6u);

    Click(kBystanderRect);
    orders = ReadOrders();
    ASSERT_EQ(orders.moves.size(), 1u) << "a unit that is no enemy is walked to";
    EXPECT_EQ(orders.moves[0].target, bystander->GetPosition());

    Click(kDeadRect);
    orders = ReadOrders();
    // The dead unit is on the enemy's side, so this also shows that being down is checked before
    // being an enemy.
    ASSERT_EQ(orders.actions.size(), 1u) << "a dead unit is searched";
    EXPECT_EQ(orders.actions[0].target, kDeadKey);

    ASSERT_NE(usable, nullptr);
    // A precondition: if the trap could not be used, the click below would mean something else and
    // the failure would mislead.
    ASSERT_EQ(usable->CanBeUsed(), 1);
    Click(kObjectRect);
    orders = ReadOrders();
    ASSERT_EQ(orders.actions.size(), 1u);
    EXPECT_EQ(orders.Count(), 1u);
    EXPECT_EQ(orders.actions[0].units.keys, std::vector<int32_t>{m_annKey});
    EXPECT_EQ(orders.actions[0].target, kObjectKey);
    EXPECT_EQ(orders.actions[0].value, 0u);
    // All bits set is -1 as an unsigned number: the order carries no particular parameter.
    EXPECT_EQ(orders.actions[0].parameter, 0xFFFFFFFFu);
    const int32_t annPortrait = battle->GetPortraitPanel()->FindPortrait(m_annKey);
    ASSERT_GE(annPortrait, 0);
    EXPECT_EQ(battle->GetPortraitPanel()->GetPortrait(static_cast<size_t>(annPortrait)).headMotion,
              CPortraitPanel::kMotionNod)
        << "the portrait acknowledges";

    Select({ann, bob});
    // The same click with two units selected becomes one move order, as using an object takes a
    // single unit.
    Click(kObjectRect);
    orders = ReadOrders();
    EXPECT_TRUE(orders.actions.empty()) << "two units do not use an object";
    EXPECT_EQ(orders.moves.size(), 1u);
}

TEST_F(BattleScreenTest, ADragWithinTheSensitiveAreaIsAClickAndABoxSelectsTheOwnUnitsInside) {
    // The setting is the distance in pixels up to which a drag still counts as a click.
    GetSettings().cameraFrameSelectionArea = 20;
    Select({bob});
    // 20 pixels in both directions is still a click: released on Ann, it selects her.
    Drag(kAnnRect.left - 15, kAnnRect.top - 15, kAnnRect.left + 5, kAnnRect.top + 5);
    EXPECT_FALSE(battle->IsBoxActive());
    EXPECT_EQ(SelectedKeys(), std::vector<int32_t>{m_annKey});

    // A box around Bob and the enemy selects Bob alone.
    says.clear();
    // The press is at the lower right and the pointer moves to the upper left, so the screen has
    // to sort the corners before testing the box. It spans x 190 to 350 and so covers Bob at 200
    // to 240 and the enemy at 300 to 340.
    ui.OnLButtonDown(1, 350, 320);
    ui.OnMouseMove(1, 190, 240);
    EXPECT_TRUE(battle->IsBoxActive());
    EXPECT_EQ(battle->GetBoxRect(), (platform::SRect{190, 240, 350, 320})) << "corners in either order";
    // The marks are set during Update, not by the mouse event, so a frame must pass before they
    // can be seen.
    battle->Update();
    EXPECT_TRUE(bob->GetFlags() & ObjectFlag::kBoxHighlighted) << "the box marks what it would select";
    EXPECT_FALSE(enemy->GetFlags() & ObjectFlag::kBoxHighlighted);
    ui.OnLButtonUp(0, 190, 240);
    EXPECT_FALSE(battle->IsBoxActive());
    EXPECT_EQ(SelectedKeys(), std::vector<int32_t>{m_bobKey});
    EXPECT_EQ(says, (std::vector<std::pair<int32_t, int32_t>>{{m_bobKey, 0}}));
    EXPECT_EQ(ReadOrders().Count(), 0u);

    // A box with no own unit leaves the selection as it was.
    Drag(290, 240, 450, 320);
    EXPECT_EQ(SelectedKeys(), std::vector<int32_t>{m_bobKey});
    // This box covers the enemy and the bystander. It must not be taken for a click on one of
    // them, so no order may be sent.
    EXPECT_EQ(ReadOrders().Count(), 0u);
}

TEST_F(BattleScreenTest, AMoveIntoAnUnvisitedExitAsksToLeaveOnceTheHeroesStandInIt) {
    const CVector ground = Client().ScreenToGround(kGroundX, kGroundY);
    std::vector<CZoneExit> exits(3);
    for (size_t i = 0; i < exits.size(); ++i) {
        // All three exits get the same square of 2 by 2 around the clicked point, so that their
        // order and their targets alone decide which one is taken.
        exits[i].x1 = ground.x - 1;
        exits[i].y1 = ground.y - 1;
        exits[i].x2 = ground.x + 1;
        exits[i].y2 = ground.y + 1;
    }
    exits[0].target = "none";
    exits[1].target = "moor";
    exits[2].target = "fen";
    // The first exit leads nowhere and is passed over: the ground point is in exit 1.
    Client().SetExits(exits);
    Select({ann, bob});

    // The value 1 for "z.moor" marks the zone as visited, while 0.5 below does not. The fen exit
    // covers the same square and has no variable, so this check also shows that the search stops
    // at exit 1 instead of going on to an unvisited one.
    Variables().Set("z.moor", 1.0f);
    ClickAt(kGroundX, kGroundY);
    EXPECT_FALSE(battle->IsExitPending()) << "a visited zone is not asked about";
    Variables().Set("z.moor", 0.5f);
    ClickAt(kGroundX, kGroundY);
    ASSERT_TRUE(battle->IsExitPending());
    EXPECT_EQ(battle->GetExitIndex(), 1);
    // Both clicks sent their move order: the question about leaving comes on top of the walk and
    // does not replace it.
    EXPECT_EQ(ReadOrders().moves.size(), 2u);

    battle->Update();
    EXPECT_EQ(ui.GetTopScreen(), battle) << "the heroes are not there yet";
    // The heroes are placed by hand, as no server walks them there in this test. With Ann alone
    // inside, the question must wait.
    ann->SetPosition(ground);
    battle->Update();
    EXPECT_EQ(ui.GetTopScreen(), battle) << "every standing hero must be inside";
    bob->SetPosition(ground);
    battle->Update();
    auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CBattleScreen::kLeaveZoneBox);
    EXPECT_FALSE(battle->IsExitPending()) << "asked once";

    Outgoing().Reset();
    // The box is closed with its OK code, and the next Update hands that answer to the battle
    // screen, which then sends the exit's index. The orders were reset before, so the exit order
    // is not mixed with the earlier moves.
    ui.CloseTopScreen(CBattleScreen::kLeaveZoneOk);
    ui.Update();
    const SBattleOrders orders = ReadOrders();
    ASSERT_EQ(orders.exits.size(), 1u);
    EXPECT_EQ(orders.exits[0].exitIndex, 1u);
}

TEST_F(BattleScreenTest, AnAttackOnATargetMoreThanFiveLevelsUpMakesTheUnitSayTen) {
    CUnitDatabase& units = GetUnitDatabase();
    const auto first = static_cast<int32_t>(units.GetPrototypeCount());
    // Ann's level counts as 0, so the levels are the differences themselves: 1 is quiet, 6 is the
    // first that is more than 5, and 7 lies beyond it.
    for (int32_t level : {1, 6, 7}) {
        CUnitPrototype prototype;
        prototype.name = "battle_level_" + std::to_string(level);
        prototype.level = level;
        units.AddPrototype(prototype);
    }
    // The own units have name keys and no unit part: level 0.
    Select({ann});
    // The prototypes were appended to the database, so they are found at first, first + 1 and
    // first + 2.
    for (const auto& [index, said] : {std::pair{first, false}, {first + 1, true}, {first + 2, true}}) {
        enemy->SetPrototypeIndex(index);
        says.clear();
        Click(kEnemyRect);
        // The whole list is compared with the single event {Ann, 10}. For the weak enemy it is
        // enough that the list differs, so another say event would be accepted there.
        EXPECT_EQ(says == (std::vector<std::pair<int32_t, int32_t>>{{m_annKey, 10}}), said) << index;
        EXPECT_EQ(ReadOrders().targets.size(), 1u);
    }
    // Index -1 takes the prototype away from the enemy again.
    enemy->SetPrototypeIndex(-1);
}

TEST_F(BattleScreenTest, AUnitIsNamedByItselfThenAsAPersonThenByItsPrototype) {
    CUnitDatabase& units = GetUnitDatabase();
    CUnitPrototype prototype;
    prototype.name = "Grey Wolf";
    units.AddPrototype(prototype);
    CResWriter texts;
    // The text key is made from the prototype's name with the space turned into an underscore. Of
    // the entry's two lines the first is the name.
    texts.Add("unit Grey_Wolf", "Wolf of the hills\r\nIt hunts in packs.\r\n");
    texts.WriteTo(harness.WorkFolder() / "battle_units.res");
    ASSERT_TRUE(Texts().AddArchive((harness.WorkFolder() / "battle_units.res").string()));
    // The new archive is not known to the screen from SetUp, which read its texts earlier.
    ActivateFresh();

    std::string name;
    ann->SetName("Ann the Bold");
    battle->GetUnitName(ann, name);
    EXPECT_EQ(name, "Ann the Bold");
    // The key is derived from the name "dora", which lets the screen find the entry "pers dora".
    // The unit has no name of its own, so this second source is used.
    CUnit* dora = MakeUnit(NameToObjectId("dora"), {0, 0, 1, 1}, 1);
    battle->GetUnitName(dora, name);
    EXPECT_EQ(name, "Dora the Smith") << "the first line of \"pers dora\"";
    CUnit* stranger = MakeUnit(NameToObjectId("nobody"), {0, 0, 1, 1}, 1);
    battle->GetUnitName(stranger, name);
    // The string still held Dora's name before the call, so an empty result also shows that
    // GetUnitName clears its output when it finds nothing.
    EXPECT_EQ(name, "") << "a person without an entry";
    // The prototype added above is the last one in the database, hence the count less one.
    bystander->SetPrototypeIndex(static_cast<int32_t>(units.GetPrototypeCount()) - 1);
    battle->GetUnitName(bystander, name);
    EXPECT_EQ(name, "Wolf of the hills");
    bystander->SetPrototypeIndex(-1);
}

TEST_F(BattleScreenTest, QuickSaveAndQuickLoadUseTheSlotSaveq) {
    std::vector<std::pair<std::string, bool>> saves;
    // The handler replaces the real saving and records the slot name and the autosave flag. It
    // returns true to report success.
    SetSaveByNameHandler([&saves](std::string_view slot, bool autosave) {
        saves.emplace_back(std::string(slot), autosave);
        return true;
    });
    Key(kBattleKeyQuickSave);
    EXPECT_EQ(saves, (std::vector<std::pair<std::string, bool>>{{"saveq", false}}));
    // Quick load asks for the slot only when it exists.
    std::filesystem::create_directories(harness.WorkFolder() / "saves" / "saveq");
    // The folder was made just before, and that is enough for the slot to count as existing. The
    // load itself is only requested here, so the pending action can be inspected.
    Key(kBattleKeyQuickLoad);
    EXPECT_EQ(GetGameFlow().GetPendingAction(), CGameFlow::kActionLoadGame);
    EXPECT_EQ(GetGameFlow().GetPendingName(), "saveq");
    // The pending load is replaced by a new game and run at once, so that no request for the empty
    // folder is left behind.
    GetGameFlow().RequestNewGame();
    harness.Flow().RunPendingAction();
}

TEST_F(BattleScreenTest, SelectAllSelectsEveryOwnUnitAndTheFirstAnswers) {
    Key(kBattleKeySelectAll);
    EXPECT_EQ(SelectedKeys(), (std::vector<int32_t>{m_annKey, m_bobKey}));
    // The first of the group speaks for all: one event, not one for each unit.
    EXPECT_EQ(says, (std::vector<std::pair<int32_t, int32_t>>{{m_annKey, 0}}));
}

// The heroes' selected marks follow every change of the selection, in the server player's party,
// which is kept across zones and saved, and in the local one the screen reads, found by key: Bob's
// record comes first on the server.
TEST_F(BattleScreenTest, EverySelectionChangeIsKeptInTheHeroRecordsOfBothParties) {
    GetSettings().cameraFrameSelectionArea = 20;
    // This is the server's own player with a separate party object, so a mark set in the local
    // party does not show up here by itself.
    CPlayer* serverPlayer = GetWorldServer().FindPlayer(0);
    ASSERT_NE(serverPlayer, nullptr);
    CParty& kept = serverPlayer->GetParty();
    while (kept.GetHeroCount() > 0) kept.RemoveHero(kept.GetHero(0).key);
    // The keys must equal the local ones, although the heroes are added in another order. With Bob
    // at position 0 here and Ann at position 0 in the local party, copying marks by position would
    // fail the first step.
    ASSERT_EQ(kept.AddHero("bob", "", "Bob")->key, m_bobKey);
    ASSERT_EQ(kept.AddHero("ann", "", "Ann")->key, m_annKey);
    struct SStep {
        const char* what;
        std::function<void()> act;
        bool ann, bob;
    };
    // The steps build on each other. The Shift-click adds Bob to the Ann of the step before, and
    // the box must then drop Ann again. The box is 60 by 80 pixels, well beyond the sensitive area
    // of 20.
    const SStep steps[] = {
        {"a click on Ann", [&] { Click(kAnnRect); }, true, false},
        {"a Shift-click on Bob",
         [&] {
             Modifier(kBattleScanShift, true);
             Click(kBobRect);
             Modifier(kBattleScanShift, false);
         },
         true, true},
        {"a box round Bob", [&] { Drag(190, 240, 250, 320); }, false, true},
        {"select all", [&] { Key(kBattleKeySelectAll); }, true, true},
        {"a click on Bob", [&] { Click(kBobRect); }, false, true},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The number of selected units is checked first, so a wrong selection is not mistaken for
        // a fault in the records.
        ASSERT_EQ(SelectedKeys().size(), size_t{step.ann} + size_t{step.bob});
        for (CParty* party : {&kept, &Party()}) {
            EXPECT_EQ(party->FindHero(m_annKey)->selected, step.ann ? 1 : 0);
            EXPECT_EQ(party->FindHero(m_bobKey)->selected, step.bob ? 1 : 0);
        }
    }
}

TEST_F(BattleScreenTest, EscapeEndsAPendingActionFirstThenOpensTheMenu) {
    battle->actionMode = CBattleScreen::kModeFollow;
    // 27 is the virtual key code of Escape and 1 its scan code. The first press is used up by the
    // pending mode, so the battle screen must still be on top after it.
    ui.OnKeyDown(27, 1, 1);
    EXPECT_EQ(battle->actionMode, CBattleScreen::kModeCommand);
    EXPECT_EQ(ui.GetTopScreen(), battle);
    ui.OnKeyDown(27, 1, 1);
    EXPECT_NE(dynamic_cast<CEscMenuScreen*>(ui.GetTopScreen()), nullptr);
}

TEST_F(BattleScreenTest, FollowModeSendsAFollowOrderForEverySelectedUnit) {
    Select({ann, bob});
    battle->actionMode = CBattleScreen::kModeFollow;
    // There is no unit under the ground point. The mode must survive such a miss, so that the
    // player can click again.
    ClickAt(kGroundX, kGroundY);
    EXPECT_EQ(ReadOrders().Count(), 0u) << "no target: nothing, and the mode stays";
    EXPECT_EQ(battle->actionMode, CBattleScreen::kModeFollow);
    Click(kBystanderRect);
    const SBattleOrders orders = ReadOrders();
    // Following takes one packet for each unit, whereas attack and move orders carry a list of
    // keys. Each follower also says its own line, code 7.
    ASSERT_EQ(orders.follows.size(), 2u);
    EXPECT_EQ(orders.follows[0].unit, m_annKey);
    EXPECT_EQ(orders.follows[1].unit, m_bobKey);
    EXPECT_EQ(says, (std::vector<std::pair<int32_t, int32_t>>{{m_annKey, 7}, {m_bobKey, 7}}));
    EXPECT_EQ(battle->actionMode, CBattleScreen::kModeCommand);
}

// Quest events of one frame: the line written and the one sound the next update plays.
TEST_F(BattleScreenTest, QuestNoticesPlayTheStrongestSoundOfTheFrame) {
    struct SCase {
        const char* what;
        std::vector<std::pair<std::string, float>> events;
        float objectiveVariable;
        std::vector<std::string> sounds;
        size_t lines;
    };
    // The states used are 1 for new, 2 for completed and 3 for failed. objectiveVariable is the
    // value of the main quest, where 0 means that the player does not know it; its sub-objective
    // is then passed over without line or sound.
    const SCase cases[] = {
        {"completed quest", {{"q.main.wolves", 2.0f}}, 1.0f, {"buttons\\complete.wav"}, 1},
        {"failed quest", {{"q.main.wolves", 3.0f}}, 1.0f, {"buttons\\quest.wav"}, 1},
        {"new quest", {{"q.main.wolves", 1.0f}}, 1.0f, {"buttons\\quest.wav"}, 1},
        {"completed sub-objective", {{"q.main.wolves.den", 2.0f}}, 1.0f, {"buttons\\subcomplete.wav"}, 1},
        {"completed quest and a new sub-objective",
         {{"q.main.wolves", 2.0f}, {"q.main.wolves.den", 1.0f}},
         1.0f,
         {"buttons\\complete.wav"},
         2},
        {"sub-objective of an unknown quest", {{"q.main.wolves.den", 2.0f}}, 0.0f, {}, 0},
    };
    for (const SCase& c : cases) {
        Variables().Set("q.main.wolves", c.objectiveVariable);
        battle->GetNoticePanel()->SetMessageText("");
        TakeSounds();
        // The text is written at once, but the sound waits for Update. With two events in one
        // frame the completed quest outranks the new sub-objective, so two lines come with a
        // single sound.
        for (const auto& [key, state] : c.events) battle->OnQuestChanged(key, state);
        const std::string text = battle->GetNoticePanel()->GetMessageText();
        EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.lines) << c.what;
        battle->Update();
        EXPECT_EQ(TakeSounds(), c.sounds) << c.what;
        // The second Update shows that the stored sound level was cleared after it had been
        // played.
        battle->Update();
        EXPECT_TRUE(TakeSounds().empty()) << c.what << ": a level plays once";
    }
}

// A network game: sub-objectives of unknown quests are shown, there is no box
// selection, and the own units come from the player records, so the control notices
// only clear the message text.
TEST_F(BattleScreenTest, ANetworkGameShowsEverySubObjectiveAndHasNoBoxSelection) {
    // Setting a link is enough to make the flow report a network game, which is asserted next. It
    // is removed at the end so that later tests run as a local game.
    SetGameClientLink(new CGameClientLink());
    ASSERT_TRUE(GetGameFlow().IsNetworkGame());
    // With the main quest at 0 a local game would show nothing, as the last case of the test
    // before this one expects.
    Variables().Set("q.main.wolves", 0.0f);
    battle->GetNoticePanel()->SetMessageText("");
    TakeSounds();
    battle->OnQuestChanged("q.main.wolves.den", 1.0f);
    EXPECT_NE(battle->GetNoticePanel()->GetMessageText().find("New goal: Find the den"), std::string::npos);
    battle->Update();
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\quest.wav"});

    GetSettings().cameraFrameSelectionArea = 20;
    // The same drag selects Bob in a local game. Here it must end as a click at the release point
    // (190, 240), which no object covers, so a move order goes out.
    ui.OnLButtonDown(1, 350, 320);
    ui.OnMouseMove(1, 190, 240);
    EXPECT_FALSE(battle->IsBoxActive());
    ui.OnLButtonUp(0, 190, 240);
    EXPECT_EQ(ReadOrders().moves.size(), 1u) << "the release is a click on the ground";

    // In a local game this call would remove Bob. Here the list keeps both units and the call does
    // no more than empty the notice text.
    battle->OnUnitDeselected(m_bobKey);
    EXPECT_EQ(battle->GetNoticePanel()->GetMessageText(), "");
    EXPECT_EQ(battle->GetOwnUnits().size(), 2u);
    SetGameClientLink(nullptr);
}

TEST_F(BattleScreenTest, QuestLinesCarryTheTitleInColour) {
    Variables().Set("q.main.wolves", 1.0f);
    battle->GetNoticePanel()->SetMessageText("");
    battle->OnQuestChanged("q.main.wolves", 2.0f);
    battle->OnQuestChanged("q.main.wolves.den", 1.0f);
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
    // and C is one of them. Joined together they would form a different character. This piece ends
    // each line and returns to the ordinary colour.
    const std::string ordinary = "\x07"
                                 "C\xE4\xD7\xA7\n";
    EXPECT_EQ(battle->GetNoticePanel()->GetMessageText(), "\x07"
                                                          "C\xEE\xE3\x31 Quest done: Wolves at the gate" +
                                                              ordinary +
                                                              "\x07"
                                                              "C\xFF\xB3\x31 New goal: Find the den" +
                                                              ordinary);
    // A change to a quest also makes the clock panel draw attention to the objectives.
    EXPECT_TRUE(battle->GetClockPanel()->IsObjectivesBlinking());
}

TEST_F(BattleScreenTest, PickedUpItemsWriteOneLineEachAndMoneyOnlyAboveZero) {
    CParty& party = Party();
    FillSampleItems(GetItemDatabase());
    CItem* sword = party.GetItemManager()->CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    // Holds a reference while the same sword is passed to the screen several times.
    CObjectRef hold(sword);
    battle->GetNoticePanel()->SetMessageText("");
    // The same item twice gives two lines: the items are neither merged nor counted.
    battle->OnItemsPickedUp({sword, sword}, 0, 0);
    std::string text = battle->GetNoticePanel()->GetMessageText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // rfind with position 0 can match at the start alone, so this is a test for a prefix.
    EXPECT_EQ(text.rfind("Picked up: ", 0), 0u) << text;

    battle->GetNoticePanel()->SetMessageText("");
    battle->OnItemsPickedUp({}, 0, 0);
    EXPECT_EQ(battle->GetNoticePanel()->GetMessageText(), "") << "money 0 writes nothing";
    battle->OnItemsPickedUp({}, 25, 0);
    EXPECT_EQ(battle->GetNoticePanel()->GetMessageText(), "Picked up: 25 gold\n");
    battle->GetNoticePanel()->SetMessageText("");
    // The last argument chooses the heading: 0 writes the "Picked up:" text, 1 the "Crippled:"
    // text.
    battle->OnItemsPickedUp({sword}, 0, 1);
    text = battle->GetNoticePanel()->GetMessageText();
    EXPECT_EQ(text.rfind("Crippled: ", 0), 0u) << text;
}

TEST_F(BattleScreenTest, TheEndOfTheGameAsksToQuitWhenWonAndToLoadWhenLost) {
    TakeSounds();
    // 1 means won and 0 lost. Winning is silent here, so the sounds were drained before.
    battle->OnEndOfGame(1);
    auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CMessageBoxScreen::kQuitBox);
    EXPECT_TRUE(TakeSounds().empty());
    // Closing with 0 declines to quit. The Update lets the screen handle that answer, after which
    // the battle screen is on top again.
    ui.CloseTopScreen(0);
    ui.Update();
    ASSERT_EQ(ui.GetTopScreen(), battle);

    battle->OnEndOfGame(0);
    box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CBattleScreen::kGameOverBox);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\gameover.wav"});
    ui.CloseTopScreen(CBattleScreen::kGameOverOk);
    ui.Update();
    auto* load = dynamic_cast<CSaveLoadScreen*>(ui.GetTopScreen());
    ASSERT_NE(load, nullptr) << "OK opens the saved games to load one";
    EXPECT_TRUE(load->IsLoadMode());
}

TEST_F(BattleScreenTest, AFreshEntryAutosavesOnlyWithTheSettingAndNeverAfterALoad) {
    std::vector<std::pair<std::string, bool>> saves;
    SetSaveByNameHandler([&saves](std::string_view slot, bool autosave) {
        saves.emplace_back(std::string(slot), autosave);
        return true;
    });
    struct SCase {
        bool restored;
        int32_t autosave;
        size_t expected;
    };
    // A fresh entry saves if the setting is on. The third case has the setting on too, so the
    // restored state alone must be what prevents the save.
    for (const SCase c : {SCase{false, 1, 1}, SCase{false, 0, 0}, SCase{true, 1, 0}}) {
        saves.clear();
        GetSettings().autosave = c.autosave;
        if (c.restored) {
            // The state is written before the screen is made, because a new screen looks for it in
            // the interface's stream and then counts as restored.
            CMemoryStream& state = ui.GetStateStream();
            CBattleScreen::WriteScreenState(state, SBattleScreenState{});
        }
        auto screen = std::make_unique<CBattleScreen>(&ui);
        CBattleScreen* raw = screen.get();
        ui.ActivateScreen(std::move(screen));
        EXPECT_EQ(raw->IsFreshEntry(), !c.restored);
        EXPECT_TRUE(raw->DoAutosave());
        // The second call also reports success but must not save again, which the expected count
        // of 1 checks.
        EXPECT_TRUE(raw->DoAutosave());
        ASSERT_EQ(saves.size(), c.expected) << c.restored << c.autosave;
        if (c.expected) {
            EXPECT_EQ(saves[0], (std::pair<std::string, bool>{"savea", true}));
        }
    }
    // The screen from SetUp has been replaced, so the pointer to it must not be used any more.
    battle = nullptr;
}

TEST_F(BattleScreenTest, ACutSavedStateIsToldAndTheScreenStartsAfresh) {
    Select({bob});
    battle->GetNoticePanel()->SetMessageText("Old news\n");
    // Size and position are both set to 0, so that the saved record is the sole content of the
    // stream.
    ui.GetStateStream().SetSize(0);
    ui.GetStateStream().Seek(0);
    battle->SaveScreenState();
    CMemoryStream& state = ui.GetStateStream();
    ASSERT_GT(state.GetSize(), 3u);
    // The last field is the four-byte exit index, so one byte of it is left and the fields before
    // it are still whole.
    state.SetSize(state.GetSize() - 3); // into the last field

    // The capture must begin before the screen is made, as that is when the state is read and the
    // message written.
    testing::internal::CaptureStderr();
    auto screen = std::make_unique<CBattleScreen>(&ui);
    CBattleScreen* restored = screen.get();
    ui.ActivateScreen(std::move(screen));
    const std::string told = testing::internal::GetCapturedStderr();
    battle = nullptr;
    EXPECT_NE(told.find("The saved battle screen state is cut short"), std::string::npos) << told;
    // Bob's key is intact in the cut record and could have been read. The screen drops the record
    // as a whole instead of starting from half of it.
    EXPECT_TRUE(restored->GetPendingSelection().empty()) << "nothing of a cut state is used";
    EXPECT_EQ(restored->GetNoticePanel()->GetMessageText(), "");
}

TEST_F(BattleScreenTest, TheSavedStateRestoresSelectionNoticeAndPendingExit) {
    Select({bob});
    battle->GetNoticePanel()->SetMessageText("Old news\n");
    ui.GetStateStream().SetSize(0);
    ui.GetStateStream().Seek(0);
    battle->SaveScreenState();
    CMemoryStream& state = ui.GetStateStream();
    // Writing left the position at the end, so the stream is wound back before this direct read.
    state.Seek(0);
    SBattleScreenState read;
    ASSERT_TRUE(CBattleScreen::ReadScreenState(state, read));
    EXPECT_EQ(read.selectedKeys, std::vector<int32_t>{m_bobKey});
    EXPECT_EQ(read.noticeText, "Old news\n");

    auto screen = std::make_unique<CBattleScreen>(&ui);
    CBattleScreen* restored = screen.get();
    ui.ActivateScreen(std::move(screen));
    battle = nullptr;
    EXPECT_EQ(ui.GetStateStream().GetSize(), 0u) << "the state is used once";
    // The own units have not been reported to the new screen yet. The keys wait in this list until
    // their units arrive.
    EXPECT_EQ(restored->GetPendingSelection(), std::vector<int32_t>{m_bobKey});
    EXPECT_EQ(restored->GetNoticePanel()->GetMessageText(), "Old news\n");
    // Ann arrives first and is not in the pending list, so she stays unselected. Bob's arrival
    // selects him and empties the list.
    restored->OnUnitSelected(m_annKey);
    restored->OnUnitSelected(m_bobKey);
    std::vector<int32_t> selected;
    for (CUnit* unit : restored->GetSelectedOwnUnits()) selected.push_back(unit->GetKey());
    EXPECT_EQ(selected, std::vector<int32_t>{m_bobKey});
    EXPECT_TRUE(restored->GetPendingSelection().empty());
}

// The state record by format version: the fields after the pause byte from 71, the
// exit fields from 98.
TEST(BattleScreenStateTest, VersionsReadTheFieldsTheyHold) {
    SBattleScreenState full;
    full.selectedKeys = {7, -3};
    full.minimapZoom = 1.5f;
    full.paused = 1;
    full.money = 120;
    full.noticeText = "Hello";
    full.exitPending = 1;
    full.exitIndex = 4;
    struct SCase {
        int32_t version;
        bool money, exit;
    };
    // The versions lie on both sides of each limit: 70 has neither group of fields, 97 has money
    // and text, and 98 has the exit too. The bytes are written by hand, so the test also fixes the
    // order of the fields.
    for (const SCase c : {SCase{70, false, false}, SCase{97, true, false}, SCase{98, true, true}}) {
        CMemoryStream stream;
        stream.WriteUInt32(2);
        stream.WriteInt32(7);
        stream.WriteInt32(-3);
        stream.WriteFloat(1.5f);
        stream.WriteUInt8(1);
        if (c.money) {
            stream.WriteUInt32(120);
            stream.WriteCString("Hello");
        }
        if (c.exit) {
            stream.WriteUInt8(1);
            stream.WriteInt32(4);
        }
        stream.Seek(0);
        // The version belongs to the stream and has to be set before reading, since it decides
        // which fields are expected.
        stream.SetVersion(c.version);
        SBattleScreenState read;
        ASSERT_TRUE(CBattleScreen::ReadScreenState(stream, read)) << c.version;
        // Ending exactly at the end shows that the reader neither left a field over nor looked for
        // one that this version lacks.
        EXPECT_EQ(stream.GetPosition(), stream.GetSize()) << c.version << ": every field read";
        EXPECT_EQ(read.selectedKeys, full.selectedKeys) << c.version;
        EXPECT_EQ(read.minimapZoom, 1.5f) << c.version;
        EXPECT_EQ(read.paused, 1) << c.version;
        EXPECT_EQ(read.money, c.money ? 120u : 0u) << c.version;
        EXPECT_EQ(read.noticeText, c.money ? "Hello" : "") << c.version;
        EXPECT_EQ(read.exitPending, c.exit ? 1 : 0) << c.version;
        // Fields that the version does not hold keep their defaults: money 0, an empty text, and
        // -1 for no exit.
        EXPECT_EQ(read.exitIndex, c.exit ? 4 : -1) << c.version;
    }

    // What the current writer produces must come back whole, the exit fields included, without a
    // version being set by the test.
    CMemoryStream written;
    CBattleScreen::WriteScreenState(written, full);
    written.Seek(0);
    SBattleScreenState back;
    ASSERT_TRUE(CBattleScreen::ReadScreenState(written, back));
    EXPECT_EQ(back.selectedKeys, full.selectedKeys);
    EXPECT_EQ(back.minimapZoom, full.minimapZoom);
    EXPECT_EQ(back.paused, full.paused);
    EXPECT_EQ(back.money, full.money);
    EXPECT_EQ(back.noticeText, full.noticeText);
    EXPECT_EQ(back.exitPending, full.exitPending);
    EXPECT_EQ(back.exitIndex, full.exitIndex);
}

TEST(BattleScreenStateTest, AShortStateIsReadAsFarAsItGoes) {
    SBattleScreenState full;
    full.selectedKeys = {7, 8};
    full.noticeText = "News";
    full.exitPending = 1;
    full.exitIndex = 2;
    CMemoryStream written;
    CBattleScreen::WriteScreenState(written, full);
    const std::vector<uint8_t> bytes(written.Bytes().begin(), written.Bytes().end());
    // Cuts the record at each possible length short of the full one, so every field is broken off
    // at each of its bytes once.
    for (size_t size = 0; size < bytes.size(); ++size) {
        CMemoryStream shortStream(std::span<const uint8_t>(bytes.data(), size));
        SBattleScreenState read;
        EXPECT_FALSE(CBattleScreen::ReadScreenState(shortStream, read)) << size;
        EXPECT_LE(shortStream.GetPosition(), size) << size;
        // What was whole before the cut is kept.
        EXPECT_EQ(read.selectedKeys.size(), std::min<size_t>(size >= 4 ? (size - 4) / 4 : 0, 2)) << size;
        // Count, two keys, zoom, pause byte, money and the five bytes of the text add up to 26.
        // From that length on the text is complete, even if the exit fields are cut.
        if (size >= 4 + 8 + 4 + 1 + 4 + 5) {
            EXPECT_EQ(read.noticeText, "News") << size;
        }
    }
    // A count far beyond the bytes reads the keys there are and stops.
    CMemoryStream huge;
    // The largest possible count is followed by a single key. The reader has to stop where the
    // bytes end, report failure and keep the 5 it did read.
    huge.WriteUInt32(0xFFFFFFFFu);
    huge.WriteInt32(5);
    huge.Seek(0);
    SBattleScreenState read;
    EXPECT_FALSE(CBattleScreen::ReadScreenState(huge, read));
    EXPECT_EQ(read.selectedKeys, std::vector<int32_t>{5});
}

} // namespace
