#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/InterfaceElement.h"

class CItem;
class CParty;
class CSlotScreen;
class CInterfaceSurface;

// The base of every panel of an item screen that shows items in cells: it belongs to
// its slot screen, carries the panel kind the screen's drop rules go by, and turns a
// press on an item into the screen's drop (or, on an empty cell with a help code, into
// the screen's empty-cell answer). A press is the whole event: nothing is dragged.
class CSlotPanel : public CInterfaceElement {
public:
    // The panel kinds of the camp's drop rules.
    enum : int32_t {
        kEquipment = 0,
        kPartyStrip = 1,
        kSpellStockStrip = 2,
        kItemStockStrip = 3,
        kSpellTrade = 4,
        kItemTrade = 5,
        kSpellConstruction = 6,
        kItemConstruction = 7,
        kRepair = 8,
        kInformation = 9,
    };
    // Help codes of the strips' empty cells.
    static constexpr int32_t kPartyStripHelp = 22, kItemStockHelp = 23, kSpellStockHelp = 24;

    CSlotPanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind)
        : CInterfaceElement(owner), m_screen(screen), m_panelKind(panelKind) {}

    // The item under a point in screen pixels (null for none) and the help code of the
    // cell there (0 for none); the base has neither.
    virtual CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode);
    // An item under the pointer goes to the screen's drop, else a help code to its
    // empty-cell answer; either marks the press handled.
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;

    CSlotScreen* GetSlotScreen() const { return m_screen; }
    int32_t GetPanelKind() const { return m_panelKind; }
    void SetPanelKind(int32_t kind) { m_panelKind = kind; }

protected:
    CSlotScreen* m_screen = nullptr;
    int32_t m_panelKind = 0;
};

// A one-row strip of 100 x 100 cells across the screen, at the top (y 0) or the bottom
// (y 500), that scrolls smoothly cell by cell: arrows at both ends (held: one cell at
// once, then one every 0.1 s; with Shift: to either end), the wheel, and six category
// buttons choosing the shown subset, each category keeping its own position.
class CScrollStripPanel : public CSlotPanel {
public:
    static constexpr int32_t kTopY = 0, kBottomY = 500;
    static constexpr size_t kCategories = 6;
    static constexpr int32_t kAllCategory = 5;
    // Cells wholly visible, and cells drawn (the eighth shows while scrolling).
    static constexpr int32_t kFullCells = 7, kDrawnCells = 8;
    static constexpr float kMaxVelocity = 7.0f, kAcceleration = 15.0f, kRepeatSeconds = 0.1f;
    enum : int32_t { kArrowIdle = 0, kArrowLeft = 1, kArrowRight = 2 };
    // Zones in creation order.
    enum : int32_t { kLeftArrowZone = 0, kRightArrowZone = 1, kFirstCategoryZone = 2, kCellZone = 8 };
    // Figures in creation order.
    enum : size_t {
        kLeftEndQuad = 0,
        kRightEndQuad = 1,
        kFirstButtonQuad = 2,
        kSelectionRing = 8,
        kCellGrid = 9,
        kFirstCellFrame = 10,
    };
    static constexpr float kLitEndOffset = 0.1953125f;
    static constexpr uint32_t kRingColour = 0xff8b8b37;

    CScrollStripPanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind, bool top);

    // Refills the shown list from whatever the strip shows.
    virtual void RebuildList() = 0;
    virtual size_t GetShownCount() const = 0;

    // Rectangle, zones and quads of the strip at its place, in the strip's texture.
    void Layout() override;
    void Update() override;
    // One frame of dt seconds: arrow repeat, the glide, the clamp to the list.
    void Advance(float seconds);

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;
    void ResetInput() override;

    // Keeps the old category's whole-cell position, lights button c and stops any motion.
    void SetCategory(int32_t category);
    // The follow-click operations: nothing while the option is off.
    void FollowCategory(int32_t category);
    void FollowCycle(int32_t first, int32_t count);
    static bool IsFollowClickOn();

    int32_t GetTop() const { return m_top; }
    float GetDepthScale() const { return m_depthScale; }
    int32_t GetCategory() const { return m_category; }
    float GetPosition() const { return m_position[static_cast<size_t>(m_category)]; }
    float GetPositionOf(int32_t category) const { return m_position[static_cast<size_t>(category)]; }
    void SetPosition(float position) { m_position[static_cast<size_t>(m_category)] = position; }
    float GetPendingScroll() const { return m_pending; }
    float GetVelocity() const { return m_velocity; }
    int32_t GetArrowState() const { return m_arrow; }
    float GetRepeatTimer() const { return m_repeat; }
    bool AreCategoriesEnabled() const { return m_categoriesEnabled; }
    int32_t GetSelectedIndex() const { return m_selected; }
    void SetSelectedIndex(int32_t index) { m_selected = index; }
    // The first visible cell's index and the fraction it is scrolled by.
    int32_t GetFirstCell() const;
    float GetCellFraction() const;

protected:
    // The texture the strip's quads use: its first.
    CTexture* StripTexture() const { return GetTextureCount() > 0 ? GetTexture(0) : nullptr; }
    // Places the moving quads and lights the end icons for the position.
    void PlaceQuads();
    // Ends a held arrow: the glide goes on to a whole cell in the direction of travel.
    void ReleaseArrow();
    // The point in the 800 x 600 space.
    void ToInterface(int32_t& x, int32_t& y) const;
    CI3DFigure* QuadAt(size_t index) const { return index < GetFigureCount() ? GetFigure(index) : nullptr; }

    int32_t m_top = kBottomY;
    float m_depthScale = 4.0f;
    int32_t m_category = kAllCategory;
    std::array<float, kCategories> m_position{};
    float m_pending = 0;
    float m_velocity = 0;
    int32_t m_arrow = kArrowIdle;
    float m_repeat = 0;
    bool m_categoriesEnabled = true;
    int32_t m_selected = -1;
};

// The strip of one party's items (the party's inventory, a trader's spell or item
// stock), filtered by the category under its list type, with each item's count and,
// when a price kind is set, its price under the cell.
class CInventoryPanel : public CScrollStripPanel {
public:
    enum : int32_t { kPartyList = 0, kSpellStockList = 1, kItemStockList = 2 };
    static constexpr int32_t kNoPrice = 9;
    static constexpr int32_t kLeftArrowTip = 20400, kRightArrowTip = 20401;
    static constexpr int32_t kTextFont = 1;
    static constexpr uint32_t kTextColour = 0xA7D7E4;
    static constexpr uint32_t kRightAligned = 0x02, kCentred = 0x01;
    // The category button icons of each list type: horizontal texture offsets.
    static constexpr std::array<float, 3> kIconOffsets{0.65625f, 0.328125f, 0.0f};
    static constexpr std::array<int32_t, 3> kTooltipBases{21098, 21198, 20998};

    // One text the last redraw wrote on the counts or prices surface.
    struct SCellText {
        std::string text;
        platform::SRect rect;
        uint32_t format = 0;
    };

    CInventoryPanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind);

    // The party's item list shown and the strip's place; texture, layout, tooltips and
    // the two text surfaces.
    void Init(const CParty* source, bool top);
    void SetSource(const CParty* source) { m_source = source; }
    const CParty* GetSource() const { return m_source; }
    void SetListType(int32_t type);
    int32_t GetListType() const { return m_listType; }
    void SetPriceKind(int32_t kind) { m_priceKind = kind; }
    int32_t GetPriceKind() const { return m_priceKind; }
    // Rebuilds the list and scrolls the last equal item into view (the category first
    // switched to the item's when the follow-click option is on).
    void ShowItem(const CItem* item);

    // The category an item falls in under a list type (0..5).
    static int32_t CategoryOf(const CItem& item, int32_t listType);

    void RebuildList() override;
    size_t GetShownCount() const override { return m_shown.size(); }
    CItem* GetShownItem(size_t index) const { return index < m_shown.size() ? m_shown[index] : nullptr; }
    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;
    // The counts and prices of the drawn cells written again on their surfaces.
    void RedrawTexts();

    const std::vector<SCellText>& GetCountTexts() const { return m_countTexts; }
    const std::vector<SCellText>& GetPriceTexts() const { return m_priceTexts; }
    CInterfaceSurface* GetCountSurface() const { return m_counts; }
    CInterfaceSurface* GetPriceSurface() const { return m_prices; }

private:
    const CParty* m_source = nullptr;
    int32_t m_listType = kPartyList;
    int32_t m_priceKind = kNoPrice;
    std::vector<CItem*> m_shown;
    CInterfaceSurface* m_counts = nullptr;
    CInterfaceSurface* m_prices = nullptr;
    std::vector<SCellText> m_countTexts;
    std::vector<SCellText> m_priceTexts;
};

// The strip of hero faces of the network character screen: one face per name of a
// list, a click choosing that hero's prototype; the selected index carries a ring.
class CHeroFaceStripPanel : public CScrollStripPanel {
public:
    static constexpr int32_t kLeftArrowTip = 40400, kRightArrowTip = 40401;

    CHeroFaceStripPanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind)
        : CScrollStripPanel(owner, screen, panelKind, false) {}

    void Init(const std::vector<std::string>* names, bool top, bool withoutTooltips);
    void RebuildList() override { m_count = m_names ? m_names->size() : 0; }
    size_t GetShownCount() const override { return m_count; }
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    bool Draw(CVisualizator* renderer) override;

private:
    const std::vector<std::string>* m_names = nullptr;
    size_t m_count = 0;
};
