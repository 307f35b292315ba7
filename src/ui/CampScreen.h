#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "game/Party.h"
#include "ui/SlotScreen.h"

class CCampHeroes;
class CCampTrader;
class CEquipmentPanel;
class CHeroStatsPanel;
class CInfoPanel;
class CInventoryPanel;
class CItemConstructionPanel;
class CRepairPanel;
class CSkillsPanel;
class CSpellBookPanel;
class CSpellConstructionPanel;
class CTradePanel;

// The screen the party sees at a camp between zones: heroes are dressed and armed
// (mode 0), spend experience (1), trade spells (2) and items (4) with the camp's trader,
// build spells (3) and items (5) and repair equipment (6). Everything happens on the
// local party and the trader's two stocks, held in seven work lists until accepted;
// leaving the camp gives every pending item back to its owner and redeploys the party.
class CCampScreen : public CSlotScreen {
public:
    enum : int32_t {
        kWeaponsMode = 0,
        kSkillsMode = 1,
        kSpellTradeMode = 2,
        kSpellConstructionMode = 3,
        kItemTradeMode = 4,
        kItemConstructionMode = 5,
        kRepairMode = 6,
        kLeaveMode = 7,
    };
    static constexpr int32_t kModeCount = 8;
    // The seven work lists.
    enum EWorkList : size_t {
        kSpellBuyList,
        kSpellSellList,
        kSpellConstructionList,
        kItemBuyList,
        kItemSellList,
        kItemConstructionList,
        kRepairList,
        kWorkListCount,
    };
    // Zones in creation order: accept, cancel, the two rotate buttons, the eight mode buttons.
    enum : int32_t {
        kAcceptZone = 0,
        kCancelZone = 1,
        kRotateLeftZone = 2,
        kRotateRightZone = 3,
        kFirstModeZone = 4
    };
    static constexpr int32_t kAcceptTip = 20200, kCancelTip = 20201;
    static constexpr std::array<int32_t, kModeCount> kModeHelp{105, 106, 101, 103, 100, 102, 104, 107};
    static constexpr std::array<int32_t, kModeCount> kModeTips{20100, 20101, 20105, 20106,
                                                               20102, 20103, 20104, 20107};
    // The last title is the text "quit" itself, never looked up.
    static constexpr std::array<const char*, kModeCount> kModeTitleKeys{
        "mode_weapons",   "mode_spells",     "mode_spelltrade", "mode_spellconstr",
        "mode_itemtrade", "mode_itemconstr", "mode_itemrepair", "quit"};
    static constexpr std::array<const char*, kModeCount - 1> kModeTutorials{
        "camp_weapons",    "camp_skills",      "camp_spell_trade", "camp_spell_constr",
        "camp_item_trade", "camp_item_constr", "camp_repair"};
    // The box that tells the party has no human hero; its closing redeploys the party.
    static constexpr int32_t kNoHumanHeroBox = 0x550000;
    static constexpr float kGrey = 0.5f, kWhite = 1.0f;
    static constexpr size_t kPriceFactors = 9;
    // Capacities of the trade lists and the repair list (different items).
    static constexpr int32_t kTradeCapacity = 8, kRepairCapacity = 16;

    explicit CCampScreen(CInterface3D* owner);
    ~CCampScreen() override;

    void CreateScreen() override;
    void DestroyScreen() override;
    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void OnChildClosed(int32_t result) override;
    const char* GetTutorialName() const override;

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    void DropItem(CItem* item, int32_t panelKind) override;
    bool CanDrop(CItem* item, int32_t panelKind) override;
    void OnDragStart(int32_t helpCode, int32_t panelKind) override;
    void RefreshHeroWeapons() override;
    void RefreshHeroStats() override;
    void NextHero() override;
    void PreviousHero() override;
    CUnit* GetHeroModel(int32_t heroIndex) override;
    CHeroRecord* GetSelectedHero() override;
    int32_t GetPrice(CItem* item, int32_t priceKind) override;

    // Shows the mode's panels; an unavailable mode re-applies the current one, 7 leaves.
    void SetMode(int32_t mode);
    bool IsModeAvailable(int32_t mode) const;
    // The pending cost, accept and cancel states and the action box of the mode.
    void UpdateAction();
    void Accept();
    void Cancel();
    // Every pending item back to its owner, pending purchases reverted, then HandBack.
    void Leave();
    // The item under a point in screen pixels, asked of the mode buttons and the visible
    // panels in the camp's order; the help id of what is there (0 for none).
    [[nodiscard]] CItem* FindItemAt(int32_t x, int32_t y, int32_t& help);

    int32_t GetMode() const { return m_mode; }
    bool IsSpellTradeEnabled() const { return m_spellTrade; }
    bool IsItemTradeEnabled() const { return m_itemTrade; }
    bool IsConstructionDisabled() const { return m_constructionDisabled; }
    bool IsBuilt() const { return m_built; }
    bool HasLeft() const { return m_left; }
    CCampTrader* GetTrader() const { return m_trader; }
    CParty* GetWorkList(EWorkList list) const { return m_workLists[list].get(); }
    int32_t GetPendingCost() const { return m_cost; }
    bool IsAcceptEnabled() const { return m_acceptEnabled; }
    bool IsCancelEnabled() const { return m_cancelEnabled; }
    const std::string& GetActionKey() const { return m_actionKey; }
    const std::string& GetModeTitle(int32_t mode) const { return m_titles[static_cast<size_t>(mode)]; }
    const std::array<float, kPriceFactors>& GetPriceFactors() const { return m_priceFactors; }
    // The screen's quads: accept, cancel, then the mode buttons in mode order.
    CI3DFigure* GetButtonQuad(size_t index) const {
        return index < m_quads.size() ? m_quads[index] : nullptr;
    }
    CCampHeroes* GetHeroes() const { return m_heroes.get(); }

    CInfoPanel* GetRightInfoPanel() const { return m_rightInfo; }
    CInfoPanel* GetLeftInfoPanel() const { return m_leftInfo; }
    CHeroStatsPanel* GetStatsPanel() const { return m_stats; }
    CSkillsPanel* GetSkillsPanel() const { return m_skills; }
    CInventoryPanel* GetPartyPanel() const { return m_partyPanel; }
    CEquipmentPanel* GetEquipmentPanel() const { return m_equipment; }
    CSpellBookPanel* GetSpellBookPanel() const { return m_spellBook; }
    CInventoryPanel* GetSpellStockPanel() const { return m_spellStockPanel; }
    CTradePanel* GetSpellTradePanel() const { return m_spellTradePanel; }
    CSpellConstructionPanel* GetSpellConstructionPanel() const { return m_spellConstructionPanel; }
    CInventoryPanel* GetItemStockPanel() const { return m_itemStockPanel; }
    CTradePanel* GetItemTradePanel() const { return m_itemTradePanel; }
    CItemConstructionPanel* GetItemConstructionPanel() const { return m_itemConstructionPanel; }
    CRepairPanel* GetRepairPanel() const { return m_repairPanel; }

private:
    // The party redeployed, or back to the screen below when the camp was opened over one.
    void HandBack();
    template <class T> T* AddPanel(std::unique_ptr<T> panel);
    void BuildZonesAndQuads();
    void BuildPanels(CParty& party);
    // The lowest and highest school skills of the heroes go to the trader, which
    // makes its stocks anew.
    void RestockTrader(const CParty& party);
    void StartCampLook();
    void ShowModePanels(int32_t mode);
    void DrawTitle();
    void DrawAction();
    // The item back to the party or (marked new) the trader stock of the list's kind.
    void ReturnToOwner(CParty& list, CItem* item, bool spellList);
    void ReturnAllToOwners(CParty& list, bool spellList);
    void MoveAll(CParty& to, CParty& from, CInventoryPanel* panel);

    // --- trade and repair (modes 2, 4 and 6; CampTrade.cpp) ---
public:
    // Raised by the console's assortment command: FillFullAssortment.
    void OnAssortmentChanged() override;
    // Both trader stocks emptied and refilled with everything the databases hold:
    // instructions for every prototype, each prototype built in every fitting
    // material, 20 of every material, every rune and spell prototype.
    void FillFullAssortment();

private:
    bool CanDropOnTrade(CItem* item, int32_t panelKind);
    void DropOnTrade(CItem* item, int32_t panelKind);
    void UpdateTradeAction();
    void AcceptTrade();
    void CancelTrade();
    // What a sold item adds to the trader's assortments.
    void LearnFromSale(const CItem& item);
    // The strips show their parties again after items moved.
    void RefreshTradeStrips();
    // --- end of trade and repair ---

    // --- construction (modes 3 and 5; CampConstruction.cpp) ---
public:
    // Over the party's heroes: the largest school skill to the nearest whole number and
    // the largest maximum mana over the intelligence factor, truncated; 0 without heroes.
    void GetBestCaster(int32_t school, int32_t& bestSkill, int32_t& bestMana) override;
    // The spell (item) the construction list's parts make becomes the preview; true when
    // it may be built, a spell only when a hero can cast it.
    bool BuildSpell();
    bool BuildItem();
    // The list's finished spell (item) is replaced by the parts it was made of.
    void DeconstructSpell();
    void DeconstructItem();
    // The previews of the last UpdateAction, null for none.
    CItem* GetBuiltSpell() const { return m_builtSpell; }
    CItem* GetBuiltItem() const { return m_builtItem; }
    bool IsTakeApart() const { return m_takeApart; }

private:
    bool CanDropOnConstruction(CItem* item, int32_t panelKind);
    void DropOnConstruction(CItem* item, int32_t panelKind);
    void UpdateConstructionAction();
    void AcceptConstruction();
    void CancelConstruction();
    CParty& ConstructionList() const;
    // Whether the list holds an item passing the filter.
    static bool ConstructionHolds(const CParty& list, bool (*filter)(const CItem&));
    bool CanAddRune(const CItem& rune);
    bool CanAddMaterial(const CItem& material) const;
    bool CanAddSpellToItem(const CItem& container) const;
    // The clicked part back to its owner, with the parts that cannot stay without it.
    void TakeBackPart(CItem* item);
    // The made item, copied into the previews' own party; the made one goes back to its pool.
    CItem* KeepBuilt(CItem* made);
    void ReleaseBuilt();
    void ShowConstructionItem(CItem* item);
    void ShowConstructionHelp(int32_t help);

    // The previews live in a party of their own, so they never outlast the managers of
    // the work lists they were made in.
    std::unique_ptr<CParty> m_builtParts = std::make_unique<CParty>();
    CItem* m_builtSpell = nullptr;
    CItem* m_builtItem = nullptr;
    bool m_takeApart = false;
    // The camp help the left panel was last given by these modes (-1: an item or nothing).
    int32_t m_constructionHelp = -1;
    // --- end of construction ---

    void DescribeUnderPointer(CItem* item, int32_t help, int32_t x, int32_t y);

    int32_t m_mode = -1;
    bool m_spellTrade = false, m_itemTrade = false;
    CCampTrader* m_trader = nullptr;
    CParty* m_itemStock = nullptr;
    CParty* m_spellStock = nullptr;
    CParty* m_party = nullptr;
    std::array<std::unique_ptr<CParty>, kWorkListCount> m_workLists;
    int32_t m_cost = 0;
    bool m_acceptEnabled = false, m_cancelEnabled = false;
    std::array<float, kPriceFactors> m_priceFactors{};
    std::array<std::string, kModeCount> m_titles;
    bool m_constructionDisabled = false;
    std::string m_actionKey;
    int32_t m_shownAmount = 0;
    // What the action box shows now, so it is written again only when it changes.
    std::string m_drawnAction;
    int32_t m_shownHelp = -1;
    bool m_built = false;
    bool m_left = false;
    bool m_antialiasSet = false;

    std::array<CI3DFigure*, 10> m_quads{};
    CInterfaceSurface* m_actionBox = nullptr;
    CInterfaceSurface* m_titleBox = nullptr;
    std::unique_ptr<CCampHeroes> m_heroes;

    CInfoPanel* m_rightInfo = nullptr;
    CInfoPanel* m_leftInfo = nullptr;
    CHeroStatsPanel* m_stats = nullptr;
    CSkillsPanel* m_skills = nullptr;
    CInventoryPanel* m_partyPanel = nullptr;
    CEquipmentPanel* m_equipment = nullptr;
    CSpellBookPanel* m_spellBook = nullptr;
    CInventoryPanel* m_spellStockPanel = nullptr;
    CTradePanel* m_spellTradePanel = nullptr;
    CSpellConstructionPanel* m_spellConstructionPanel = nullptr;
    CInventoryPanel* m_itemStockPanel = nullptr;
    CTradePanel* m_itemTradePanel = nullptr;
    CItemConstructionPanel* m_itemConstructionPanel = nullptr;
    CRepairPanel* m_repairPanel = nullptr;
};
