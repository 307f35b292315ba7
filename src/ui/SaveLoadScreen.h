#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/RefCounting.h"
#include "render/Texture.h"
#include "ui/InterfaceScreen.h"

class CI3DFigure;
class CInterfaceModel;
class CInterfaceSurface;
class CScrollBar;
class CTextManager;

// One saved game as the slot list shows it, and the slot's description file
// "info.sav" that it is read from and written to.
struct CSaveSlotRecord {
    static constexpr uint32_t kInfoSignature = 273;
    static constexpr int32_t kInfoVersion = 3;
    static constexpr std::string_view kInfoFile = "info.sav";
    static constexpr std::string_view kBrokenText = "Error Save";

    std::string description;
    std::string folder;
    uint32_t savedAt = 0;
    float gameTime = 0;
    std::string ostrelKey;
    std::string zoneKey;
    bool broken = false;

    // The bytes of "info.sav" for this record, at the newest version.
    std::string WriteInfo() const;
    // Takes the fields of an "info.sav" image as far as its version holds them (1..3).
    // A wrong signature or version leaves every field empty and answers false; a file
    // cut short keeps what was read.
    [[nodiscard]] bool ReadInfo(std::span<const uint8_t> bytes);

    // The description a slot shows when its own is empty: the texts of "save_quick",
    // "save_auto_enter" and "save_auto_exit" for the three fixed slots, else the zone title.
    void SetDefaultText(CTextManager* texts);
    // The first line of "zone <zone key>", else the text of "save_camp".
    std::string GetZoneTitle(CTextManager* texts) const;
    // The first line of "ostrel <ostrel key>", else "Unknown".
    std::string GetRegionTitle(CTextManager* texts) const;
};

// Slot folders the game writes: "saveq", "savea", "saveb" (any case) and "save" with
// decimal digits.
bool IsSaveSlotName(std::string_view folder);
// The three fixed slots, whose description never changes.
bool IsFixedSaveSlot(std::string_view folder);
// "<day text>  <day>,  <hour>:<minute>" of a game time in hours (day 1 begins at 0).
std::string FormatSlotGameTime(std::string_view dayText, float hours);

// The list of saved games that saves into, loads from or deletes a slot. In save mode
// row 0 is a new slot for the running game; the player may type a description. It is
// pushed by the escape menu (sliding in), the main menu and the lost game's box.
class CSaveLoadScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kCancelled = 0x100001;
    static constexpr int32_t kSaved = 0x100002;
    static constexpr int32_t kDeleteBox = 0x10000;
    static constexpr int32_t kOverwriteBox = 0x20000;
    static constexpr int32_t kNoSpaceBox = 0x30000;
    static constexpr int32_t kSaveFailedBox = 0x40000;
    static constexpr int32_t kRows = 16;
    static constexpr int32_t kMaxDescription = 60;
    static constexpr int32_t kMaxDescriptionWidth = 178;
    static constexpr size_t kShotBytes = 98304;
    static constexpr std::string_view kShotFile = "shot.sav";

    enum : int32_t { kZoneAction = 0, kZoneCancel = 1, kZoneDelete = 2, kZoneFirstRow = 3 };
    enum : int32_t {
        kFigureAction = 0,
        kFigureCancel = 1,
        kFigureDelete = 2,
        kFigurePicture = 3,
        kFigureSelection = 4,
        kFigureCount = 11,
    };

    // Load mode lists the slots to load from, else the screen saves; slideIn lets the
    // screen come in moving (from the escape menu).
    CSaveLoadScreen(CInterface3D* owner, bool loadMode, bool slideIn);
    ~CSaveLoadScreen() override;

    void SetSaveMode(bool saveMode) { m_saveMode = saveMode; }
    void SetSlideIn(bool slideIn) { m_slideIn = slideIn; }

    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override;
    void OnChildClosed(int32_t result) override;
    const char* GetTutorialName() const override { return nullptr; }
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnChar(int32_t character, int32_t repeat, int32_t keyFlags) override;

    void BuildSlotList();
    void DrawSlotList();
    void ShowSlotPicture();
    void ClampSelection();
    void DoAction();
    void LoadSelected();
    void SaveSelected();
    void AskDelete();
    void DeleteSelected();

    bool IsLoadMode() const { return !m_saveMode; }
    bool IsSaveMode() const { return m_saveMode; }
    bool SlidesIn() const { return m_slideIn; }
    float GetSlideProgress() const { return m_slideProgress; }
    const std::vector<CSaveSlotRecord>& GetSlots() const { return m_slots; }
    int32_t GetSelected() const { return m_selected; }
    int32_t GetFirstRow() const { return m_firstRow; }
    const std::string& GetEditText() const { return m_editText; }
    bool IsEditing() const { return m_editing; }
    int32_t GetCaret() const { return m_caret; }
    CScrollBar* GetScrollBar() const { return m_scrollBar; }
    // The information lines drawn for the selected slot (region, zone, time, folder).
    const std::vector<std::string>& GetInfoLines() const { return m_infoLines; }
    bool IsPictureShown() const;
    // The texture the slot picture figure shows: the new slot's, or the one a
    // "shot.sav" is read into.
    CTexture* GetShownPicture() const;
    CTexture* GetNewSlotPicture() const { return m_newSlotPicture.Get(); }
    CInterfaceModel* GetModel() const { return m_model; }

private:
    void Close(int32_t result);
    void CopySelectedDescription();
    bool SelectedIsEditable() const;
    // Starts editing: keep the description (caret at its end) or clear it.
    void StartEditing(bool clear);
    void PlaceModel(float y);
    void Layout3D();

    bool m_saveMode;
    bool m_slideIn;
    float m_slideProgress = 0;
    std::vector<CSaveSlotRecord> m_slots;
    int32_t m_selected = -1;
    int32_t m_firstRow = 0;
    CScrollBar* m_scrollBar = nullptr;   // a child of the screen
    CInterfaceSurface* m_text = nullptr; // owned by the element
    CInterfaceModel* m_model = nullptr;  // owned by the element
    CTexture* m_picture = nullptr;       // held by the element
    CTypedRef<CTexture> m_newSlotPicture;
    std::vector<CI3DFigure*> m_figures; // held by the element
    std::string m_editText;
    bool m_editing = false;
    int32_t m_caret = 0;
    std::vector<std::string> m_infoLines;
};

// Saves the running game into the named slot without the list (quick save and the
// autosaves); redraw draws a fresh frame for the slot's picture first. Too little room
// or a failed save is shown as a notice. True when the game was saved.
[[nodiscard]] bool SaveGameByName(std::string_view slot, bool redraw);
// Asks for the named slot to be loaded (quick load); nothing when it does not exist.
void LoadGameByName(std::string_view slot);

// Whether the work path's drive holds the working saves with room to spare; a free
// size that cannot be read always passes.
bool HasRoomForSave();

// Who performs SaveGameByName: by default the function itself. Returns the previous
// performer; an empty function restores the default.
using CSaveByNameHandler = std::function<bool(std::string_view slot, bool redraw)>;
CSaveByNameHandler SetSaveByNameHandler(CSaveByNameHandler handler);
// Where the free bytes of the work path's drive come from (GetDiskFreeBytes by default);
// an empty function restores the default. Returns the previous one.
using CDiskFreeQuery = std::function<double(std::string_view path)>;
CDiskFreeQuery SetDiskFreeQuery(CDiskFreeQuery query);
