#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/BattlePanels.h"

class CI3DFigure;
class CItem;
class CItemWeapon;
class CSpell;
class CTextManager;
class CUnit;

// What the weapon, quick-item, spell and skill panels share: the unit shown, the
// count of filled cells, the highlighted cell, their labels, the click sound and the
// way their figures are dressed and placed; and the mouse capture of a press on a
// filled cell, which the release answers.
class CActionPanel : public CBattlePanel {
public:
    CActionPanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect);
    ~CActionPanel() override;

    CUnit* GetUnit() const { return m_unit; }
    int32_t GetCount() const { return m_count; }
    int32_t GetCurrent() const { return m_current; }
    const std::vector<std::string>& GetLabels() const { return m_labels; }

    void ResetInput() override;
    // A press on a filled cell takes the mouse; its release over a filled cell is the
    // cell's click.
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;

protected:
    // The zone under the point when it shows something, else -1: by default the
    // first GetCount() zones.
    virtual int32_t FilledZoneAt(int32_t x, int32_t y) const;
    // The click on a filled cell.
    virtual void OnCellClicked(int32_t zone) = 0;

    // The texts of "infoitem_<n>" for each number, in order.
    void LoadLabels(std::initializer_list<int32_t> numbers);
    const std::string& Label(size_t index) const;
    static CTextManager* Texts();
    void PlayPanelSound(std::string_view fileName);
    void PlayClick() { PlayPanelSound("buttons\\battle\\click.wav"); }
    // Takes the mouse for the panel; answers whether the panel held it (and lets go).
    void TakeCapture();
    bool DropCapture();
    // The picture of the name into the first texture at (x, y) (size x size texels,
    // copy width x height of it); nothing without a texture.
    void LoadCellPicture(std::string_view name, int32_t size, int32_t width, int32_t height, int32_t x,
                         int32_t y);
    // The figure of the name, or a flat quad standing in for it; with the texture
    // offset of its picture place, a white colour it keeps as its own.
    CI3DFigure* AddCellFigure(std::string_view name, float quadDepth, float quadScale,
                              const platform::SRect& quad, int32_t texWidth, int32_t texHeight, float offsetU,
                              float offsetV, bool& made);
    static void PlaceFigure(CI3DFigure* figure, float x, float y, float depth);
    static void SetLook(CI3DFigure* figure, float scale, uint32_t specular);
    // Specular highlights on around the element's own drawing.
    bool DrawWithSpecular(CVisualizator* renderer);
    // The spell's reach, frequency, power, area, duration and count lines as the quick-item
    // panel's labels place them; the spell panel's labels sit one further on (shift 1).
    void AppendSpellValues(std::string& text, const CSpell& spell, size_t shift) const;
    // The battle screen's action mode back to none.
    void EndScreenAction();

    CUnit* m_unit = nullptr;
    int32_t m_count = 0;
    int32_t m_current = -1;
    std::vector<std::string> m_labels;
};

// The weapons of the selected unit, bottom left: up to four cells, the one in hand
// raised; a click on another cell makes it the unit's weapon.
class CWeaponPanel : public CActionPanel {
public:
    static constexpr platform::SRect kRect{80, 520, 240, 600};
    static constexpr int32_t kCells = 4;

    CWeaponPanel(CInterface3D* owner, CBattleScreen* screen);

    void SetUnit(CUnit* unit);
    // The player's choice of weapon (a click or a weapon key).
    void SelectWeapon(int32_t index);
    CI3DFigure* GetCellFigure(int32_t cell) const;
    // The weapon's tooltip text as the panel builds it.
    std::string DescribeWeapon(const CItemWeapon& weapon) const;

    bool Draw(CVisualizator* renderer) override;
    void Update() override;

private:
    void BuildZones();
    void AddCell(CItem& weapon);
    void SetCellHighlight(int32_t cell, bool on);
    // The zone under the point when it holds a weapon, else -1.
    void OnCellClicked(int32_t zone) override;
};

// The unit's four quick items, bottom right, and above them up to four quest items
// of the party for its leader. A click arms the battle screen's next world click with
// the item; a double click on a scroll or wand uses it at once.
class CQuickItemPanel : public CActionPanel {
public:
    static constexpr platform::SRect kRect{520, 500, 720, 600};
    static constexpr size_t kZoneCount = 8;
    static constexpr int32_t kMaxFigures = 8;

    struct SEntry {
        uint8_t quick = 0; // 1 a quick-item slot, 0 a quest item
        int32_t key = -1;
        CItem* item = nullptr;
    };

    CQuickItemPanel(CInterface3D* owner, CBattleScreen* screen);

    void SetUnit(CUnit* unit);
    // After an item of the unit was used: the panel is built again for it.
    void RefreshUnit(CUnit* unit);
    void SelectQuickItem(int32_t cell);
    void UseQuickItem(int32_t cell);
    void SetCellHighlight(int32_t zone, bool on);
    void ClearHighlights();
    // The figure index of a zone (-1 for none) and that figure.
    int32_t GetSlotFigure(size_t zone) const { return zone < kZoneCount ? m_slotMap[zone] : -1; }
    CI3DFigure* GetZoneFigure(size_t zone) const;
    const std::vector<SEntry>& GetEntries() const { return m_entries; }
    std::string DescribeQuickItem(const CItem& item) const;

    bool Draw(CVisualizator* renderer) override;
    // A double click presses as a single one; the release tells them apart.
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void Update() override;

private:
    void BuildZones();
    // Adds the item's figure; its index, or -1 past the eighth.
    int32_t AddItemFigure(const CItem& item);
    int32_t FilledZoneAt(int32_t x, int32_t y) const override;
    void OnCellClicked(int32_t zone) override;
    // The action mode back to none and the highlights of the three panels cleared.
    void EndAction();

    std::array<int32_t, kZoneCount> m_slotMap{};
    std::vector<SEntry> m_entries;
};

// The unit's spells, a column at the right edge with the newest at the bottom. A click
// arms the battle screen's next world click with the spell, a double click casts it.
class CSpellPanel : public CActionPanel {
public:
    static constexpr platform::SRect kRect{760, 190, 800, 510};

    CSpellPanel(CInterface3D* owner, CBattleScreen* screen);

    void SetUnit(CUnit* unit);
    void SelectSpell(int32_t index);
    void CastSpellNow(int32_t index);
    void SetButtonHighlight(int32_t index, bool on);
    void ClearHighlights();
    void Clear();
    CI3DFigure* GetButtonFigure(int32_t index) const;
    std::string DescribeSpell(const CItem& item) const;

    bool Draw(CVisualizator* renderer) override;
    // A double click presses as a single one; the release tells them apart.
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;

private:
    void AddButton(const CItem& item);
    void OnCellClicked(int32_t zone) override;
    void EndAction();
};

// The follow button (when the screen asks for it) and the selected unit's science
// button, a short column at the left edge; a click arms the next world click.
class CSkillPanel : public CActionPanel {
public:
    static constexpr platform::SRect kRect{0, 250, 40, 510};
    static constexpr size_t kZoneCount = 6;
    static constexpr int32_t kFollowValue = -1;
    static constexpr int32_t kScienceValue = 0;

    CSkillPanel(CInterface3D* owner, CBattleScreen* screen);

    void SetUnit(CUnit* unit, bool withFollow);
    // "follow" asks for button 0, any other name for button 1.
    void SelectSkillByName(std::string_view name);
    void SelectSkill(int32_t index);
    void SetButtonHighlight(int32_t index, bool on);
    void ClearHighlights();
    void Clear();
    const std::vector<int32_t>& GetValues() const { return m_values; }
    CI3DFigure* GetButtonFigure(int32_t index) const;

    bool Draw(CVisualizator* renderer) override;

private:
    void BuildZones();
    void AddButton(std::string_view figureName, std::string_view pictureName, int32_t value);
    void OnCellClicked(int32_t zone) override;

    std::vector<int32_t> m_values;
};
