#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/SlotScreen.h"

class CCampHeroes;
class CEquipmentPanel;
class CHeroFaceStripPanel;
class CHeroStatsPanel;
class CInfoPanel;
class CInterfaceModel;
class CInterfaceSurface;
class CSavedPartyList;
class CScrollBar;
class CSkillsPanel;
class CSpellBookPanel;
class CTextEdit;

// The network game's characters: a list of the saved one-hero parties of "mp\" under
// the work path (mode 9), where a character is made (appearance, name, attributes and
// voice in mode 10, skills and starting equipment in mode 11), renamed with a title,
// deleted or redressed in the camp, and taken on to the connect screen. The multiplayer
// database is loaded while the screen is up; leaving always loads the single-player one.
class CMPCharacterScreen : public CSlotScreen {
public:
    enum : int32_t { kListMode = 9, kAppearanceMode = 10, kSkillsMode = 11 };
    static constexpr int32_t kLeftResult = 0;
    static constexpr int32_t kDeleteBox = 0x10000, kNoCharacterBox = 0x20000;
    static constexpr int32_t kListRows = 10, kVoiceRows = 11;
    static constexpr float kAttributeSum = 75.0f, kStartAttribute = 25.0f, kStartHeight = 0.7f;
    // Radians per second while a turning arrow is held.
    static constexpr float kTurnSpeed = 2.0f;
    // Zones that stay: 0 leave or back, 1 play, next or accept, 2 and 3 the turning
    // arrows, 4 reset, 5 to 8 the menu lines; the rows of the mode follow from 9.
    enum : int32_t {
        kBackZone = 0,
        kActionZone = 1,
        kTurnLeftZone = 2,
        kTurnRightZone = 3,
        kResetZone = 4,
        kNewZone = 5,
        kRenameZone = 6,
        kDeleteZone = 7,
        kRedressZone = 8,
        kFirstRowZone = 9,
    };
    // Figures in creation order.
    enum : size_t {
        kPlayFigure = 0,
        kLeaveFigure = 1,
        kSelectionFigure = 2,
        kFirstPictureFigure = 3,
        kResetFigure = 7,
        kBackFigure = 8,
        kNextFigure = 9,
        kFixedFigures = 10,
    };
    // Text surfaces in creation order.
    enum : size_t { kListSurface = 0, kMenuSurface = 1, kVoiceSurface = 2, kRenameSurface = 3 };
    enum : int32_t { kNotTurning = 0, kTurningLeft = 1, kTurningRight = 2 };
    // Acknowledgement situations a voice sample must answer to, all of them.
    static constexpr uint32_t kSampleSituation = 0x2282;

    // A voice offered for the hero: the unit type whose acknowledgements it speaks.
    struct SVoice {
        std::string prototype;
        std::string label;
    };

    explicit CMPCharacterScreen(CInterface3D* owner);
    ~CMPCharacterScreen() override;

    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override;
    void OnChildClosed(int32_t result) override;

    void DropItem(CItem* item, int32_t panelKind) override;
    bool CanDrop(CItem* item, int32_t panelKind) override;
    void RefreshHeroStats() override;
    CHeroRecord* GetSelectedHero() override;
    void SetHeroPrototype(std::string_view prototypeName) override;
    float GetEncumbrance() override;
    CUnit* GetHeroModel(int32_t heroIndex) override;

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    void SetMode(int32_t mode);
    void SelectCharacter(int32_t index);
    // Keeps the selection inside the list and the first row so that it shows.
    void ClampCharacterSelection();
    void ClampVoiceSelection();
    void SelectVoice(int32_t index);
    // Writes every character and opens the connect screen; without a selection the
    // "lmp_no_pers" box.
    void Play();
    // Mode 10 to 11; false (with the cancel sound) unless the attributes sum to 75 and
    // the name is not empty.
    bool AcceptAppearance();
    // The character being made joins the list under the next free number.
    void CreateCharacter();
    void DeleteCharacter();
    // The title field over the selected character's row.
    void StartRename();
    // Enter in the title field: the new display name, written to the character's file.
    void FinishRename();
    // Drops the network links, selects the single-player database and closes with 0.
    void Leave();
    void PlayVoiceSample();
    // One frame of the turning arrows.
    void AdvanceTurn(float seconds);

    // "Name | Title" from a display name and a new title (the name alone for none).
    static std::string ComposeTitledName(std::string_view displayName, std::string_view title);
    // The title part of a display name, trimmed; empty without a '|'.
    static std::string TitleOf(std::string_view displayName);
    // The file name of a new character of the folder: one more than the largest atoi of
    // its ".mp" names.
    static std::string NextCharacterFileName(const std::string& folder);

    int32_t GetMode() const { return m_mode; }
    int32_t GetSelected() const { return m_selected; }
    int32_t GetFirstRow() const { return m_firstRow; }
    int32_t GetSelectedVoice() const { return m_selectedVoice; }
    int32_t GetFirstVoiceRow() const { return m_firstVoiceRow; }
    float GetTurnAngle() const;
    int32_t GetTurnDirection() const { return m_turn; }
    bool IsRenaming() const;
    bool IsNextEnabled() const;
    const std::vector<std::string>& GetMalePrototypes() const { return m_malePrototypes; }
    const std::vector<std::string>& GetFemalePrototypes() const { return m_femalePrototypes; }
    const std::vector<SVoice>& GetMaleVoices() const { return m_maleVoices; }
    const std::vector<SVoice>& GetFemaleVoices() const { return m_femaleVoices; }
    const std::vector<SVoice>& GetVoices() const;
    // The display names the last list redraw wrote, in row order.
    const std::vector<std::string>& GetListTexts() const { return m_listTexts; }
    int32_t GetSampleId() const { return m_sampleId; }
    CTextEdit* GetNameField() const { return m_nameField; }
    CTextEdit* GetTitleField() const { return m_titleField; }
    CScrollBar* GetListScrollBar() const { return m_listBar; }
    CScrollBar* GetVoiceScrollBar() const { return m_voiceBar; }
    CHeroStatsPanel* GetStatsPanel() const { return m_stats; }
    CSkillsPanel* GetSkillsPanel() const { return m_skills; }
    CHeroFaceStripPanel* GetMaleStrip() const { return m_maleStrip; }
    CHeroFaceStripPanel* GetFemaleStrip() const { return m_femaleStrip; }
    CItem* GetChosenWeapon() const { return m_chosen[0]; }
    CItem* GetChosenQuickItem() const { return m_chosen[1]; }
    CItem* GetChosenSpell() const { return m_chosen[2]; }

private:
    template <class T> T* AddPanel(std::unique_ptr<T> panel);
    void BuildFigures();
    void BuildPrototypeLists();
    void BuildTextFields();
    CSavedPartyList& List() const;
    int32_t CharacterCount() const;
    void FollowListRange();
    void DrawCharacterList();
    void DrawVoices();
    void DrawLevelUp();
    void RebuildHeroModel();
    void RemoveHeroModel();
    // The hero's first weapon, quick item and spell become the chosen ones.
    void ChooseFirstItems();
    void ShowChosenItems();
    bool MeetsSpell(const CHeroRecord& hero, const CItem& item) const;
    void CancelRename();
    void PlaceSelectionBar(float x, float y);
    void SetZone(int32_t index, const platform::SRect& rect, int32_t tip);
    void PlayUiSound(const char* name);
    void OnListClick(int32_t zone);
    void OnAppearanceClick(int32_t zone);
    void OnSkillsClick(int32_t zone);
    void BackToAppearance();
    void ResetAppearance();
    // What is under the pointer goes to the information panel.
    void DescribeUnderPointer(int32_t x, int32_t y);

    int32_t m_mode = kListMode;
    int32_t m_selected = -1;
    int32_t m_firstRow = 0;
    std::vector<std::string> m_malePrototypes, m_femalePrototypes;
    std::vector<SVoice> m_maleVoices, m_femaleVoices;
    bool m_femaleVoiceList = false;
    int32_t m_firstVoiceRow = 0;
    int32_t m_selectedVoice = 0;
    std::array<CItem*, 3> m_chosen{};
    int32_t m_turn = kNotTurning;
    float m_angle = 0;
    int32_t m_sampleId = -1;
    bool m_built = false;
    std::vector<std::string> m_listTexts;
    std::string m_shownHelp;

    std::unique_ptr<CCampHeroes> m_heroes;
    CInterfaceModel* m_model = nullptr;
    std::vector<CI3DFigure*> m_figures;
    std::array<CInterfaceSurface*, 4> m_surfaces{};
    CInfoPanel* m_info = nullptr;
    CHeroStatsPanel* m_stats = nullptr;
    CEquipmentPanel* m_equipment = nullptr;
    CSpellBookPanel* m_spellBook = nullptr;
    CSkillsPanel* m_skills = nullptr;
    CScrollBar* m_listBar = nullptr;
    CScrollBar* m_voiceBar = nullptr;
    CHeroFaceStripPanel* m_maleStrip = nullptr;
    CHeroFaceStripPanel* m_femaleStrip = nullptr;
    CTextEdit* m_nameField = nullptr;
    CTextEdit* m_titleField = nullptr;
};
