#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/GfxDevice.h"
#include "ui/SlotPanel.h"

class CItem;
class CParty;
class CVisualizator;

// One text a cell panel last wrote on its surface, in units of the surface.
struct STradeCellText {
    std::string text;
    platform::SRect rect;
    uint32_t format = 0;
    bool operator==(const STradeCellText&) const = default;
};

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
    // The cells, the items clipped to the panel, then the counts and prices.
    bool Draw(CVisualizator* renderer) override;
    // Writes the counts and prices again when they changed since the last time.
    void RedrawTexts();

    CParty* GetUpperList() const { return m_upper; }
    CParty* GetLowerList() const { return m_lower; }
    int32_t GetUpperPriceKind() const { return m_upperPrice; }
    int32_t GetLowerPriceKind() const { return m_lowerPrice; }
    const std::vector<STradeCellText>& GetTexts() const { return m_texts; }
    CInterfaceSurface* GetTextSurface() const { return m_surface; }

private:
    CParty* m_upper = nullptr;
    CParty* m_lower = nullptr;
    int32_t m_upperPrice = 4, m_lowerPrice = 5;
    bool m_spells = false;
    bool m_noPrices = false;
    CInterfaceSurface* m_surface = nullptr;
    std::vector<STradeCellText> m_texts;
    bool m_textsDrawn = false;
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
    // Writes the counts and repair prices again when they changed since the last time.
    void RedrawTexts();
    CParty* GetList() const { return m_list; }
    const std::vector<STradeCellText>& GetTexts() const { return m_texts; }
    CInterfaceSurface* GetTextSurface() const { return m_surface; }

private:
    CParty* m_list = nullptr;
    CInterfaceSurface* m_surface = nullptr;
    std::vector<STradeCellText> m_texts;
    bool m_textsDrawn = false;
};
