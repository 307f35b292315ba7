#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/BattleStatusPanels.h"
#include "ui/PanelSlide.h"

class CI3DFigure;
class CInterfaceSurface;
class CUnit;

// The battle screen's unit-information panel, top left: the unit under the pointer, or
// else the selected unit, with its name, a slowly turning view of it and one of four
// tabs (vitals, hit locations, statistics against the party, known spells). It slides
// out of the left edge and back; its tab and retracted flag live in the interface
// manager (panelValue[0], panelOpen[0]).
class CTargetInfoPanel : public CBattleStatusPanel {
public:
    static constexpr platform::SRect kRect{0, 0, 185, 225};
    static constexpr int32_t kMaxOffset = 180;
    static constexpr int32_t kSlide = kMaxOffset;
    static constexpr size_t kLabelCount = 18;
    static constexpr size_t kLocationCount = 6;
    static constexpr size_t kSpellCells = 6;
    // GDI colour values of the panel's texts.
    static constexpr uint32_t kTextColour = 0xA7D7E4;
    static constexpr uint32_t kWoundedColour = 0x0000FF;

    // One text the last Draw wrote on the panel's surface (rectangle relative to it).
    struct SWrittenText {
        std::string text;
        platform::SRect rect;
        uint32_t colour = 0;
    };

    CTargetInfoPanel(CInterface3D* owner, CBattleScreen* screen);
    ~CTargetInfoPanel() override;

    using CBattleStatusPanel::Layout;
    // Builds zones, figures and the text surface for the tab, shown or retracted.
    void Layout(int32_t tab, bool retracted);
    void Update() override;
    // One frame: the slide, the arrow, a dead hover unit dropped, the saved state.
    void Advance(float seconds);
    bool Draw(CVisualizator* renderer) override;
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;

    // The units shown; each copies its prototype's view values when set. They are held
    // by key: one whose key no longer names it in the client world (it left the
    // player's view and its object may be reused) is no longer answered, and the next
    // frame forgets it.
    void SetSelectedUnit(CUnit* unit, std::string_view name);
    void SetHoverUnit(CUnit* unit, std::string_view name);
    CUnit* GetSelectedUnit() const { return Resolve(m_selected); }
    CUnit* GetHoverUnit() const { return Resolve(m_hover); }
    const std::string& GetSelectedName() const { return m_selected.name; }
    // The hover unit when there is one, else the selected unit.
    CUnit* GetShownUnit() const { return Resolve(ShownEntry()); }

    // The battle screen's tab keys: come out on the tab, switch to it, or retract.
    void TabKey(int32_t tab);
    void ShowTab(int32_t tab);
    int32_t GetTab() const { return m_tab; }
    bool IsRetracted() const { return m_slide.IsRetracted(); }
    bool IsSliding() const { return m_slide.sliding; }
    int32_t GetSlideOffset() const { return m_slide.offset; }
    float GetSlideProgress() const { return m_slide.progress; }

    // What the last Draw wrote, and whether it drew the unit's 3D view.
    const std::vector<SWrittenText>& GetWrittenTexts() const { return m_written; }
    bool DrewUnitView() const { return m_drewView; }
    CInterfaceSurface* GetTextSurface() const { return m_surface; }
    const std::array<int32_t, kSpellCells>& GetSpellCells() const { return m_spellCells; }

protected:
    void OnZoneClicked(int32_t zone) override;

private:
    struct SShownUnit {
        CUnit* unit = nullptr;
        int32_t key = -1;
        float size = 1.0f;
        float height = 0.0f;
        std::string name;
    };
    struct SBar {
        CI3DFigure* frame = nullptr;
        CI3DFigure* fill = nullptr;
        platform::SRect rect{};
    };

    static void CopyViewValues(SShownUnit& shown, CUnit* unit, std::string_view name);
    // The unit while its key still names it in the client world, else null.
    static CUnit* Resolve(const SShownUnit& shown);
    // The hover entry while it resolves, else the selected one.
    const SShownUnit& ShownEntry() const { return Resolve(m_hover) ? m_hover : m_selected; }
    SBar MakeBar(const platform::SRect& fill, const platform::SRect& frame);
    // Shows the bar filled to the ratio (0..1), its colour picked by the fill.
    void ShowBar(const SBar& bar, float ratio);
    void ApplyOffset();
    void PlaceArrow();
    void Write(std::string_view text, const platform::SRect& rect, uint32_t colour, bool wrap = false);
    void DrawUnitView(CVisualizator* renderer, CUnit& unit, const SShownUnit& shown);
    void DrawVitals(CUnit& unit, const SShownUnit& shown);
    void DrawLocations(CUnit& unit);
    void DrawStatistics(CUnit& unit);
    void DrawSpells(CUnit& unit);
    bool IsOwnUnit(const CUnit& unit) const;
    std::string Text(std::string_view key) const;

    CPanelSlide m_slide;
    int32_t m_tab = 0;
    SShownUnit m_selected;
    SShownUnit m_hover;
    std::array<std::string, kLabelCount> m_labels;
    // "skull", "torso", "leg", "arm" as the text store names them.
    std::array<std::string, 4> m_locationNames;
    std::array<int32_t, kSpellCells> m_spellCells{};

    CInterfaceSurface* m_surface = nullptr;
    CI3DFigure* m_background = nullptr;
    CI3DFigure* m_column = nullptr;
    CI3DFigure* m_arrow = nullptr;
    std::array<CI3DFigure*, 4> m_tabIcons{};
    CI3DFigure* m_frame = nullptr;
    CI3DFigure* m_ruler = nullptr;
    CI3DFigure* m_overflow = nullptr;
    SBar m_hitPoints;
    SBar m_mana;
    std::array<SBar, kLocationCount> m_locationBars{};
    std::array<CI3DFigure*, kSpellCells> m_spellIcons{};
    // Every figure with its layout place (centre x, y and depth) before the slide.
    struct SPlaced {
        CI3DFigure* figure = nullptr;
        float x = 0, y = 0, depth = 0;
    };
    std::vector<SPlaced> m_placed;

    std::vector<SWrittenText> m_written;
    bool m_drewView = false;
};
