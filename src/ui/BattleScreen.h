#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/Math.h"
#include "platform/GfxDevice.h"
#include "ui/InterfaceScreen.h"

class CClockPanel;
class CHeroRecord;
class CMapObject;
class CMinimapPanel;
class CModeSelectorPanel;
class CNoticePanel;
class CPortraitPanel;
class CQuickItemPanel;
class CSkillPanel;
class CSpellPanel;
class CStream;
class CTargetInfoPanel;
class CUnit;
class CWeaponPanel;
class ScrollText;

// The screen's share of a saved game, as SaveScreenState writes it.
struct SBattleScreenState {
    std::vector<int32_t> selectedKeys;
    float minimapZoom = 1.0f;
    uint8_t paused = 0;
    uint32_t money = 0;
    std::string noticeText;
    uint8_t exitPending = 0;
    int32_t exitIndex = -1;
};

// The screen through which the player commands the party in a zone: the world with
// ten panels over it, selection, pointer shapes and orders, event notices and the
// screen's share of a saved game.
class CBattleScreen : public CInterfaceScreen {
public:
    // Action modes that the side panels set for the next world click.
    enum EActionMode : int32_t {
        kModeCommand = 0,
        kModeSpellOnUnit = 1,
        kModeSpellAtPoint = 2,
        kModeItemOnUnit = 3,
        kModeItemAtPoint = 4,
        kModeQuestItem = 6,
        kModeFollow = 7,
        kModeScience = 8,
    };
    // Result ids of the screen's message boxes.
    static constexpr int32_t kLeaveZoneBox = 0x10000;
    static constexpr int32_t kLeaveZoneOk = 0x10001;
    static constexpr int32_t kGameOverBox = 0x20000;
    static constexpr int32_t kGameOverOk = 0x20001;
    static constexpr int32_t kGameOverCancel = 0x20002;
    static constexpr int32_t kQuitToMenu = 0x100001;
    // The called shot of an attack without a held hit-location key.
    static constexpr int32_t kNoCalledShot = 6;
    // Save versions: the fields after the pause byte, then the exit fields.
    static constexpr int32_t kStateMoneyVersion = 71;
    static constexpr int32_t kStateExitVersion = 98;
    // Pointer shapes of the cursor set.
    static constexpr int32_t kCursorDefault = 0;
    static constexpr int32_t kCursorAttack = 1;
    static constexpr int32_t kCursorCast = 2;
    static constexpr int32_t kCursorUse = 4;
    static constexpr int32_t kCursorCancel = 13;
    static constexpr int32_t kCursorMove = 15;
    static constexpr int32_t kCursorCalledShot = 16;
    static constexpr int32_t kCursorCannot = 23;
    static constexpr int32_t kCursorSteal = 24;
    // Quest sound levels.
    static constexpr int32_t kQuestSoundNew = 1;
    static constexpr int32_t kQuestSoundSubComplete = 2;
    static constexpr int32_t kQuestSoundComplete = 3;

    explicit CBattleScreen(CInterface3D* owner);
    ~CBattleScreen() override;

    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override;
    void OnChildClosed(int32_t result) override;
    void OnItemsPickedUp(const std::vector<CItem*>& items, int32_t money, int32_t crippled) override;
    void OnUnitSelected(int32_t key) override;
    void OnUnitDeselected(int32_t key) override;
    void OnEndOfGame(int32_t won) override;
    void OnSay(int32_t unitKey, int32_t code, const char* sayName) override;
    void OnQuestChanged(std::string_view key, float state) override;
    bool DoAutosave() override;
    void OnPlayerListChanged(int32_t /*flag*/) override {}
    void OpenPlayerList(int32_t mode) override { m_playerListMode = mode; }
    void SaveScreenState() override;
    const char* GetTutorialName() const override { return "battle"; }

    void ResetInput() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;

    // A release in the world that is not a box: the click on the unit (or nothing).
    void OnWorldClick(CUnit* unit, int32_t x, int32_t y);
    // Orders for the selected own units, through the local player's protocol half.
    void MoveSelected(const CVector& point, bool attackMove, bool doubleClick);
    void AttackWithSelected(CUnit* target, bool doubleClick);
    void UseDeadUnitWithSelected(CUnit* deadUnit, bool doubleClick);
    // The chosen spell (or quick item) of the action index on a target or a point.
    void CastOnTarget(CMapObject* target, bool quickItem, bool doubleClick);
    void CastAtPoint(const CVector& point, CUnit* targetUnit, bool quickItem);
    // Selection: a click on the own unit of that index (Shift toggles it), and the
    // panels fed with what is selected.
    void ClickUnit(size_t index);
    void RefreshSelection();
    // Back to the plain command mode, the panels' buttons drawn unselected.
    void EndActionMode();
    // The pointer shape for the unit under the pointer.
    void UpdateCursor(CUnit* unit, int32_t x, int32_t y);
    // A unit's display name: its own, a person's, or its prototype's text entry.
    void GetUnitName(const CUnit* unit, std::string& name) const;

    // The units under the local player's control, in party order, and those of them
    // whose selected flag is set.
    const std::vector<CUnit*>& GetOwnUnits() const;
    std::vector<CUnit*> GetSelectedOwnUnits() const;
    // Children the panels reach through the screen.
    ScrollText* GetMessageArea() const;
    CNoticePanel* GetNoticePanel() const;
    CClockPanel* GetClockPanel() const;
    CModeSelectorPanel* GetModeSelector() const;
    CWeaponPanel* GetWeaponPanel() const { return m_weaponPanel; }
    CQuickItemPanel* GetQuickItemPanel() const { return m_quickItemPanel; }
    CSpellPanel* GetSpellPanel() const { return m_spellPanel; }
    CSkillPanel* GetSkillPanel() const { return m_skillPanel; }
    CPortraitPanel* GetPortraitPanel() const { return m_portraitPanel; }
    CTargetInfoPanel* GetTargetInfoPanel() const { return m_targetInfoPanel; }
    CMinimapPanel* GetMinimapPanel() const { return m_minimapPanel; }

    // The pending click action that a side panel chose; panels set these directly.
    int32_t actionMode = kModeCommand;
    int32_t actionIndex = -1;
    int32_t actionValue = -1;

    // The called shot of the first held hit-location key, else kNoCalledShot.
    int32_t GetCalledShot() const;
    bool IsCalledShotHeld() const { return GetCalledShot() != kNoCalledShot; }
    int32_t GetExitIndex() const { return m_exitIndex; }
    bool IsExitPending() const { return m_exitPending; }
    bool IsBoxActive() const { return m_boxActive; }
    const platform::SRect& GetBoxRect() const { return m_boxRect; }
    const std::vector<int32_t>& GetPendingSelection() const { return m_pendingSelection; }
    const std::map<int32_t, std::string>& GetPersonNames() const { return m_personNames; }
    int32_t GetQuestSoundLevel() const { return m_questSoundLevel; }
    bool IsFreshEntry() const { return m_freshEntry; }
    int32_t GetPlayerListMode() const { return m_playerListMode; }

    // The saved state: read as the stream's version has it, as far as the stream
    // goes (false when it ran short; the fields read until then are kept).
    [[nodiscard]] static bool ReadScreenState(CStream& stream, SBattleScreenState& state);
    static void WriteScreenState(CStream& stream, const SBattleScreenState& state);

private:
    // Plays the acknowledgement animation of the unit's portrait.
    void AcknowledgePortrait(const CUnit* unit, int32_t state);
    // Gives the own unit's portrait the selected or unselected look.
    void SetPortraitLook(const CUnit* unit, bool selected);
    // Writes one line to the top strip (and the message area while it shows messages).
    void WriteLine(std::string_view line);
    bool IsOwnUnit(const CUnit* unit) const;
    void InsertOwnUnit(size_t index, CUnit* unit);
    void RemoveOwnUnitAt(size_t index);
    void ClearOwnUnits();
    void DropVanishedUnits();
    // Takes up the units that came under the player's control, or left it, while another
    // screen was over this one and was told instead.
    void TakeUpOwnUnits();
    int32_t OwnIndex(const CUnit* unit) const;
    static bool IsSelected(const CMapObject* object);
    void UpdateNetworkUnits();
    void UpdateBoxHighlight();
    void CheckExitArrival();
    void PlayQuestSound();
    void HandleKeyAction(int32_t action, int32_t keyFlags);
    void SelectAllOwnUnits();
    // In a single-player game, the own units' selection into the selected marks of their hero
    // records, the server player's (kept across zones and in saves) and the local party's.
    void StoreSelectionInHeroRecords();
    // Hero records of the local party, in order.
    std::vector<const CHeroRecord*> PartyHeroes() const;

    std::vector<CUnit*> m_ownUnits;
    // The keys of the own units, kept beside them to notice a unit that is gone.
    std::vector<int32_t> m_ownKeys;
    int32_t m_exitIndex = -1;
    bool m_exitPending = false;
    std::array<bool, 6> m_calledShotKeys{};
    CWeaponPanel* m_weaponPanel = nullptr;
    CQuickItemPanel* m_quickItemPanel = nullptr;
    CSpellPanel* m_spellPanel = nullptr;
    CSkillPanel* m_skillPanel = nullptr;
    CPortraitPanel* m_portraitPanel = nullptr;
    CTargetInfoPanel* m_targetInfoPanel = nullptr;
    CMinimapPanel* m_minimapPanel = nullptr;
    CClockPanel* m_clockPanel = nullptr;
    CModeSelectorPanel* m_modeSelector = nullptr;
    ScrollText* m_messageArea = nullptr;
    CNoticePanel* m_noticePanel = nullptr;
    bool m_pressPending = false;
    bool m_boxActive = false;
    int32_t m_pressX = 0;
    int32_t m_pressY = 0;
    platform::SRect m_boxRect{};
    std::vector<int32_t> m_pendingSelection;
    std::map<int32_t, std::string> m_personNames;
    int32_t m_questSoundLevel = 0;
    bool m_freshEntry = false;
    std::vector<int32_t> m_netUnitKeys;
    int32_t m_netOwnKey = -1;
    std::vector<int32_t> m_netOtherIds;
    // The requirement a quest item presents to an object: kind mask 1, value 0, level 0.
    const int32_t m_useFlags = 1;
    const int32_t m_useValue = 0;
    const int32_t m_useLevel = 0;
    int32_t m_playerListMode = 0;
    // Restored before the panels exist.
    float m_restoredZoom = 1.0f;
    std::string m_restoredNotice;
};
