#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ui/InterfaceElement.h"

class CBattleScreen;
class CUnit;

// The side panels of the battle screen in their least form: each takes its place
// and keeps what the screen hands it (the unit shown, the buttons' looks), so that
// the screen's selection and orders can be followed; their drawing comes later.
class CBattlePanel : public CInterfaceElement {
public:
    CBattlePanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect);

    CBattleScreen* GetScreen() const { return m_screen; }

protected:
    CBattleScreen* m_screen;
};

// One button of a panel as the screen's action-mode reset draws it.
struct SPanelButtonLook {
    float scale = 1.0f;
    uint32_t colour = 0xFF000000;
};

// The weapons of the selected unit, bottom left.
class CWeaponPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{80, 520, 240, 600};
    CWeaponPanel(CInterface3D* owner, CBattleScreen* screen) : CBattlePanel(owner, screen, kRect) {}

    void SetUnit(CUnit* unit);
    CUnit* GetUnit() const { return m_unit; }
    // The weapons the unit carries (slots filled in order) and the one in hand.
    int32_t GetWeaponCount() const;
    int32_t GetCurrentWeapon() const { return m_current; }
    // The weapon keys: another listed weapon becomes current and is sent for the unit.
    // False when the index is not listed or already current.
    bool ChooseWeapon(int32_t index);

private:
    CUnit* m_unit = nullptr;
    int32_t m_current = 0;
};

// The four quick slots and four pouch buttons, bottom right.
class CQuickItemPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{520, 500, 720, 600};
    static constexpr size_t kButtonCount = 8;
    CQuickItemPanel(CInterface3D* owner, CBattleScreen* screen) : CBattlePanel(owner, screen, kRect) {}

    void SetUnit(CUnit* unit) { m_unit = unit; }
    CUnit* GetUnit() const { return m_unit; }
    // After an item was used: the unit's slots are read again.
    void RefreshUnit(CUnit* unit);
    // Every button unselected: the first four at scale 0.55, the others 0.85.
    void ResetButtons();
    // A slot key: the slot's item becomes the screen's pending action (alternative:
    // its other use). False when the slot holds nothing usable.
    bool UseSlot(int32_t slot, bool alternative);
    const std::array<SPanelButtonLook, kButtonCount>& GetButtons() const { return m_buttons; }
    int32_t GetHighlighted() const { return m_highlighted; }
    int32_t GetRefreshCount() const { return m_refreshes; }

private:
    CUnit* m_unit = nullptr;
    std::array<SPanelButtonLook, kButtonCount> m_buttons{};
    int32_t m_highlighted = -1;
    int32_t m_refreshes = 0;
};

// The eight spell slots, right edge.
class CSpellPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{760, 190, 800, 510};
    static constexpr size_t kButtonCount = 8;
    CSpellPanel(CInterface3D* owner, CBattleScreen* screen) : CBattlePanel(owner, screen, kRect) {}

    void SetUnit(CUnit* unit) { m_unit = unit; }
    CUnit* GetUnit() const { return m_unit; }
    void ResetButtons();
    // A spell key: the slot's spell becomes the screen's pending action.
    bool UseSlot(int32_t slot, bool alternative);
    const std::array<SPanelButtonLook, kButtonCount>& GetButtons() const { return m_buttons; }
    int32_t GetHighlighted() const { return m_highlighted; }

private:
    CUnit* m_unit = nullptr;
    std::array<SPanelButtonLook, kButtonCount> m_buttons{};
    int32_t m_highlighted = -1;
};

// The follow and science buttons, left edge.
class CSkillPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{0, 250, 40, 510};
    static constexpr size_t kButtonCount = 2;
    CSkillPanel(CInterface3D* owner, CBattleScreen* screen) : CBattlePanel(owner, screen, kRect) {}

    // The single selected unit (or none) and whether any unit is selected.
    void SetUnit(CUnit* unit, bool group);
    CUnit* GetUnit() const { return m_unit; }
    bool HasGroup() const { return m_group; }
    void ResetButtons();
    // Button 0 follows, button 1 applies the science: the screen's action mode 7 or 8.
    bool PressButton(int32_t index);
    const std::array<SPanelButtonLook, kButtonCount>& GetButtons() const { return m_buttons; }
    int32_t GetHighlighted() const { return m_highlighted; }

private:
    CUnit* m_unit = nullptr;
    bool m_group = false;
    std::array<SPanelButtonLook, kButtonCount> m_buttons{};
    int32_t m_highlighted = -1;
};

// The portraits of the own units, bottom centre.
class CPortraitPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{250, 440, 550, 600};
    // The turn of a selected portrait about the negative x axis.
    static constexpr float kSelectedTurn = 3.14159265f / 14;

    struct SPortrait {
        bool selected = false;
        float turn = 0.0f;
        int32_t animation = 0;
        float animationTime = 0.0f;
        int32_t secondChannel = 0;
    };

    CPortraitPanel(CInterface3D* owner, CBattleScreen* screen) : CBattlePanel(owner, screen, kRect) {}

    // The own-unit list changed; ownFound tells whether a network game's own unit was found.
    void Refresh(bool ownFound);
    // Selected look: marker on and turned by kSelectedTurn; unselected: off, identity.
    void SetLook(int32_t unitKey, bool selected);
    // Animation state 1 (acknowledgement) or 2 (say) from the start time (seconds, <= 0).
    void StartAnimation(int32_t unitKey, int32_t state, float startTime);
    void StartSecondChannel(int32_t unitKey);
    const SPortrait* FindPortrait(int32_t unitKey) const;
    int32_t GetRefreshCount() const { return m_refreshes; }
    bool WasOwnFound() const { return m_ownFound; }

private:
    std::map<int32_t, SPortrait> m_portraits;
    int32_t m_refreshes = 0;
    bool m_ownFound = false;
};

// The unit-information panel with its tabs, top left; it slides 180 to the left.
class CTargetInfoPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{0, 0, 185, 225};
    static constexpr int32_t kSlide = 180;
    CTargetInfoPanel(CInterface3D* owner, CBattleScreen* screen) : CBattlePanel(owner, screen, kRect) {}

    void Layout(int32_t tab, bool retracted);
    // Writes its tab and retracted flag back into the manager's panel state.
    void Update() override;
    void SetSelectedUnit(CUnit* unit, std::string_view name);
    CUnit* GetSelectedUnit() const { return m_selected; }
    const std::string& GetSelectedName() const { return m_selectedName; }
    void SetHoverUnit(CUnit* unit, std::string_view name);
    CUnit* GetHoverUnit() const { return m_hover; }
    // A tab key: slide out on that tab, switch to it, or slide back (with the sling sound).
    void TabKey(int32_t tab);
    int32_t GetTab() const { return m_tab; }
    bool IsRetracted() const { return m_retracted; }

private:
    CUnit* m_selected = nullptr;
    std::string m_selectedName;
    CUnit* m_hover = nullptr;
    std::string m_hoverName;
    int32_t m_tab = 0;
    bool m_retracted = false;
};

// The minimap, top right; it slides up out of view.
class CMinimapPanel : public CBattlePanel {
public:
    static constexpr platform::SRect kRect{615, 0, 800, 165};
    CMinimapPanel(CInterface3D* owner, CBattleScreen* screen) : CBattlePanel(owner, screen, kRect) {}

    void Init(float zoom, bool retracted);
    void Update() override;
    float GetZoom() const { return m_zoom; }
    // The heading button: click sound, camera heading 0, turn indicator for 0.5 s.
    void ResetHeading();
    // The slide button: sling sound, slide direction negated, sliding on.
    void ToggleSlide();
    bool IsRetracted() const { return m_slideDirection > 0; }
    bool IsSliding() const { return m_sliding; }
    float GetTurnIndicatorTime() const { return m_turnIndicator; }

private:
    float m_zoom = 1.0f;
    int32_t m_slideDirection = -1;
    bool m_sliding = false;
    float m_turnIndicator = 0.0f;
};
