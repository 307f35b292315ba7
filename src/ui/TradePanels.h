#pragma once

#include <cstdint>

#include "ui/SlotPanel.h"

class CItem;
class CParty;
class CVisualizator;

// The 4 x 4 cells of pending goods in the camp's trade modes (and the exchange offer):
// the upper two rows show one list, the lower two another.
class CTradePanel : public CSlotPanel {
public:
    static constexpr int32_t kSpellBuyHelp = 17, kSpellSellHelp = 18, kItemBuyHelp = 11, kItemSellHelp = 12,
                             kOtherOfferHelp = 28, kOwnOfferHelp = 29;
    static constexpr size_t kListCells = 8;

    CTradePanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind);

    // The two lists and their price kinds (0 and 1 for spells, 4 and 5 for items).
    void Init(CParty* upper, CParty* lower, bool spells, bool noPrices);
    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;

    CParty* GetUpperList() const { return m_upper; }
    CParty* GetLowerList() const { return m_lower; }
    int32_t GetUpperPriceKind() const { return m_upperPrice; }
    int32_t GetLowerPriceKind() const { return m_lowerPrice; }

private:
    CParty* m_upper = nullptr;
    CParty* m_lower = nullptr;
    int32_t m_upperPrice = 4, m_lowerPrice = 5;
    bool m_spells = false;
    bool m_noPrices = false;
};

// The sixteen cells of weapons and armour waiting for repair.
class CRepairPanel : public CSlotPanel {
public:
    static constexpr int32_t kRepairHelp = 25;
    static constexpr size_t kCells = 16;

    CRepairPanel(CInterface3D* owner, CSlotScreen* screen);
    void Init(CParty* list);
    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;
    CParty* GetList() const { return m_list; }

private:
    CParty* m_list = nullptr;
};
