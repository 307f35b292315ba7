#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceScreen.h"
#include "ui/KeyBindings.h"

class CHorizontalScrollBar;
class CI3DFigure;
class CInterfaceModel;
class CInterfaceSurface;
class COptionSelector;
struct CSettings;

// The settings and key-binding editor, opened from the main menu and the escape menu.
// Eleven group tabs on the left; a group shows up to fourteen rows, each an option (a
// slider or an on/off selector) or an action with the key bound to it. Volumes, the
// gamma ramp and the stereo flip change while the player moves their controls; the
// rest is written into the settings on OK. Cancel and Esc undo the live changes. Both
// close the screen with kClosedResult.
class COptionsScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kClosedResult = 0x110001;
    static constexpr int32_t kKeyTakenBox = 0x10000;
    static constexpr int32_t kGroupCount = 11;
    static constexpr int32_t kRowSlots = 14;
    static constexpr int32_t kOptionCount = 26;
    static constexpr uint32_t kTextColour = 0xA7D7E4;
    static constexpr uint32_t kDimTextColour = 0xA0A0A0;
    static constexpr uint32_t kWaitingColour = 0x0000FF;
    static constexpr std::string_view kKeySeparator = "  |  ";

    enum : int32_t { kZoneOk = 0, kZoneCancel = 1, kZoneFirstGroup = 2, kZoneFirstRow = 13 };
    enum EOptionId : int32_t {
        kVolumeSfx = 0,
        kVolumeStream = 1,
        kVolumeVoice = 2,
        kShadowUnits = 7,
        kShadowBuildings = 8,
        kShadowFlora = 9,
        kBrightness = 14,
        kContrast = 15,
        kGamma = 16,
        kTooltipTime = 20,
        kReverseX = 22,
        kReverseY = 23,
        kReverseStereo = 24,
        kDifficulty = 25,
    };
    enum EOptionKind : int32_t { kSlider = 0, kOnOff = 1 };

    struct SOptionDescriptor {
        const char* name;
        EOptionKind kind;
        int32_t range;
        int32_t group;
        int32_t row;
    };
    static const std::array<SOptionDescriptor, kOptionCount> kOptionTable;
    static const std::array<const char*, kGroupCount> kGroupNames;

    struct SOptionRow {
        const SOptionDescriptor* descriptor = nullptr;
        int32_t value = 0;
        CHorizontalScrollBar* slider = nullptr; // a child of the screen
        COptionSelector* selector = nullptr;    // a child of the screen
    };
    struct SActionRow {
        const SActionRecord* action = nullptr;
        std::vector<int32_t> keys;
        std::string label;
        std::string keyText;
    };
    // What a row slot of the shown group holds: an index into the option or the action
    // rows, -1 for none.
    struct SRowSlot {
        int32_t option = -1;
        int32_t action = -1;
        bool Empty() const { return option < 0 && action < 0; }
    };

    COptionsScreen(CInterface3D* owner, bool fromEscapeMenu);
    ~COptionsScreen() override;

    bool Draw(CVisualizator* renderer) override;
    void DrawSurfaces() override;
    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override {}
    void OnChildClosed(int32_t result) override;
    const char* GetTutorialName() const override { return m_waitingForKey ? nullptr : "options"; }
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    // An option's row value as the screen reads it from the settings, and how a value
    // is written back (the difficulty only outside a network game).
    static int32_t ReadOptionValue(int32_t id, const CSettings& settings);
    static void WriteOptionValue(int32_t id, int32_t value, CSettings& settings, bool networkGame);

    void ShowGroup(int32_t group);
    void Redraw();
    // OK: bindings and options into the process's tables and settings; Cancel: the live
    // changes undone. Both close the screen.
    void Confirm();
    void Cancel();

    bool IsFromEscapeMenu() const { return m_fromEscapeMenu; }
    bool IsSliding() const { return m_sliding; }
    float GetSlideProgress() const { return m_slideProgress; }
    int32_t GetShownGroup() const { return m_group; }
    int32_t GetSelectedRow() const { return m_selectedRow; }
    bool IsWaitingForKey() const { return m_waitingForKey; }
    bool HaveShadowsChanged() const { return m_shadowsChanged; }
    const CKeyBindingArray& GetEditedBindings() const { return m_bindings; }
    const std::array<SOptionRow, kOptionCount>& GetOptionRows() const { return m_options; }
    const std::vector<SActionRow>& GetActionRows() const { return m_actions; }
    // The row of an action code (1..59), or null.
    [[nodiscard]] const SActionRow* FindActionRow(int32_t code) const;
    const SRowSlot& GetRowSlot(int32_t slot) const { return m_slots[static_cast<size_t>(slot)]; }
    const std::array<std::string, kGroupCount>& GetGroupTitles() const { return m_groupTitles; }
    CInterfaceModel* GetModel() const { return m_model; }
    // The selection bar's figure and the group tabs' figures.
    CI3DFigure* GetSelectionBar() const { return m_bar; }
    CI3DFigure* GetTab(int32_t group) const { return m_tabs[static_cast<size_t>(group)]; }
    CInterfaceSurface* GetTextSurface() const { return m_text; }

private:
    void LoadValues();
    void BuildActionRows();
    void BuildKeyText(SActionRow& row) const;
    SActionRow* SelectedActionRow();
    SOptionRow* SelectedOptionRow();
    void SelectRow(int32_t slot);
    // The next non-empty row slot from the selected one in the direction; none: -1.
    int32_t NextFilledSlot(int32_t step) const;
    void StartWaiting();
    void TakeKey(int32_t key);
    void AssignKey(int32_t key);
    void StepSelector(SOptionRow& row);
    void ApplyGamma();
    void PlaceModel(float y);
    void Close();

    bool m_fromEscapeMenu;
    bool m_sliding = false;
    float m_slideProgress = 0;
    CKeyBindingArray m_bindings{};
    std::array<SOptionRow, kOptionCount> m_options{};
    std::vector<SActionRow> m_actions;
    std::array<SRowSlot, kRowSlots> m_slots{};
    int32_t m_group = 0;
    int32_t m_selectedRow = 0;
    bool m_waitingForKey = false;
    int32_t m_chosenKey = -1;
    bool m_shadowsChanged = false;
    std::array<std::string, kGroupCount> m_groupTitles;
    std::array<CI3DFigure*, kGroupCount> m_tabs{}; // held by the element
    CI3DFigure* m_bar = nullptr;                   // held by the element
    CInterfaceSurface* m_text = nullptr;           // owned by the element
    CInterfaceModel* m_model = nullptr;            // owned by the element
};
