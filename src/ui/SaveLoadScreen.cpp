/*
 * Runs the screen that lists saved games and saves, loads, renames and deletes them, and also
 * saves and loads a slot by name without that screen. BuildSlotList reads the slot folders into
 * m_slots, and DrawSlotList and ShowSlotPicture show them from m_selected and m_firstRow; mouse
 * and key handlers change those fields and then call the drawing methods again. In save mode row 0
 * stands for a new slot described by the running game, and several methods rely on that place.
 * Overwriting and deleting first open a message box, whose answer comes back through
 * OnChildClosed. The description and picture files are handed to the game flow together with the
 * game, so that it writes them in one save.
 */
#include "ui/SaveLoadScreen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <system_error>
#include <utility>

#include "core/Fatal.h"
#include "core/Math.h"
#include "core/Stream.h"
#include "core/Strings.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "objects/MapObject.h"
#include "platform/Files.h"
#include "platform/Fonts.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceModel.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/MouseCursor.h"
#include "ui/ScrollBar.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kSlFont = 1;
// Red is in the lowest byte, unlike the ARGB values that SlSetColour takes: 0xE4 is 228, 0xD7 is
// 215 and 0xA7 is 167.
constexpr uint32_t kSlTextColour = 0xA7D7E4;  // RGB(228, 215, 167)
constexpr uint32_t kSlCaretColour = 0x31B3FF; // RGB(255, 179, 49)
constexpr float kSlPixelsPerUnit = 100.0f;
constexpr int32_t kSlTextureKind = 3;
constexpr int32_t kSlPictureSide = 256;
// The picture takes 192 of the texture's 256 rows: 256 * 192 * 2 bytes is 98304.
constexpr int32_t kSlPictureRows = 192;
// An "info.sav" is a few hundred bytes; anything far larger is not one.
constexpr uint64_t kSlMaxInfoBytes = 1 << 16;

// Windows virtual-key codes. Back, Tab, Enter and Escape have the same values as their control
// characters, which is why OnChar can test for them too.
constexpr int32_t kSlKeyBack = 8;
constexpr int32_t kSlKeyTab = 9;
constexpr int32_t kSlKeyEnter = 13;
constexpr int32_t kSlKeyEscape = 27;
constexpr int32_t kSlKeyPageUp = 33;
constexpr int32_t kSlKeyPageDown = 34;
constexpr int32_t kSlKeyEnd = 35;
constexpr int32_t kSlKeyHome = 36;
constexpr int32_t kSlKeyLeft = 37;
constexpr int32_t kSlKeyUp = 38;
constexpr int32_t kSlKeyRight = 39;
constexpr int32_t kSlKeyDown = 40;
constexpr int32_t kSlKeyDelete = 46;

constexpr const char* kSlSelectSound = "buttons\\save\\select.wav";
constexpr const char* kSlDeleteSound = "buttons\\save\\delete.wav";
constexpr const char* kSlOkSound = "buttons\\messbox\\ok.wav";
constexpr const char* kSlCancelSound = "buttons\\messbox\\cancel.wav";

CTextManager* SlTexts() {
    return GetGameFlow().GetTextManager();
}

// Without a text manager the key itself is shown.
std::string SlText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = SlTexts()) texts->GetString(key, text);
    return text;
}

// Empty when there is no manager or no such entry; the callers then choose their own fallback.
std::string SlFirstLine(CTextManager* texts, const std::string& entry) {
    std::string line;
    if (!texts || !texts->OpenEntry(entry)) return line;
    texts->ReadLine(line, false);
    texts->CloseEntry();
    return line;
}

// Nothing is put between the two parts, so the work path must end with a separator. These paths
// use backslashes, and platform::ResolvePath gives the form for messages and std::filesystem.
std::string SavesFolder() {
    return GetGameFlow().GetWorkPath() + "saves\\";
}

std::string SlotFolder(std::string_view folder) {
    return SavesFolder() + std::string(folder) + "\\";
}

// The whole of a small file; false when it is missing, unreadable or over the limit.
bool SlReadFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes) {
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Read)) return false;
    const std::optional<uint64_t> size = file.Size();
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (!size || *size > limit) return false;
    bytes.resize(static_cast<size_t>(*size));
    // A short read is a failure, though the buffer has its full size by then; callers must go by
    // the answer.
    return file.Read(bytes) == static_cast<int64_t>(bytes.size());
}

// The running game's place as the new slot and the fixed slots describe it.
CSaveSlotRecord RunningGameRecord(std::string_view folder) {
    // Leaves savedAt and the description for the caller to fill in.
    CGameFlow& flow = GetGameFlow();
    CSaveSlotRecord record;
    record.folder = folder;
    record.gameTime = flow.GetPlayerVariable("gtime");
    record.zoneKey = flow.GetPlayerName();
    // A zone missing from the map list leaves the region key empty, which GetRegionTitle shows as
    // "Unknown".
    if (const CZoneInfo* zone = GetMapList().FindByName(record.zoneKey)) record.ostrelKey = zone->ostrelName;
    return record;
}

// The texture's first 192 rows as RGB565 bytes (row after row, no gaps).
std::vector<uint8_t> ReadPictureRows(CTexture* texture) {
    std::vector<uint8_t> bytes;
    // An empty result means no picture; SlotScreenFiles accepts it.
    if (!texture) return bytes;
    platform::SLockedRect locked;
    if (!texture->LockSurface(locked)) ReportFatalD3DError(0x80004005u, "Can't lock surface.\n");
    if (locked.width >= static_cast<uint32_t>(kSlPictureSide) &&
        locked.height >= static_cast<uint32_t>(kSlPictureRows)) {
        bytes.reserve(CSaveLoadScreen::kShotBytes);
        for (uint32_t row = 0; row < static_cast<uint32_t>(kSlPictureRows); ++row) {
            // Copied row by row, because a locked row can be longer than the 512 bytes the picture
            // uses.
            const std::span<uint8_t> line = locked.Row(row);
            bytes.insert(bytes.end(), line.begin(), line.begin() + kSlPictureSide * 2);
        }
    }
    texture->UnlockSurface();
    return bytes;
}

// Puts 98304 bytes of RGB565 rows into the texture's first 192 rows.
void WritePictureRows(CTexture* texture, std::span<const uint8_t> pixels) {
    // Too few bytes leave the texture as it was, so the row copies below stay inside the source.
    if (!texture || pixels.size() < CSaveLoadScreen::kShotBytes) return;
    platform::SLockedRect locked;
    if (!texture->LockSurface(locked)) ReportFatalD3DError(0x80004005u, "Can't lock surface.\n");
    if (locked.width >= static_cast<uint32_t>(kSlPictureSide) &&
        locked.height >= static_cast<uint32_t>(kSlPictureRows))
        for (uint32_t row = 0; row < static_cast<uint32_t>(kSlPictureRows); ++row) {
            // Row 10 begins at byte 10 * 256 * 2 = 5120.
            const std::span<const uint8_t> source =
                pixels.subspan(row * kSlPictureSide * 2, kSlPictureSide * 2);
            std::copy(source.begin(), source.end(), locked.Row(row).begin());
        }
    texture->UnlockSurface();
}

// Makes a figure a flat colour: the texture goes, and the top byte of the colour is its alpha.
void SlSetColour(CI3DFigure* figure, uint32_t argb) {
    if (!figure) return;
    figure->m_texture = nullptr;
    figure->SetColourArgb(argb);
}

// The text of a failed save's box: the store's text, then where and why.
std::string SaveFailureText(std::string_view slot, const std::string& reason) {
    std::string text = SlText("save_failed_msg");
    std::string folder = platform::ResolvePath(SlotFolder(slot));
    // The length test keeps a bare "/" from becoming empty.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!reason.empty()) text += FormatLimitedF("\n\n\"%s\": %s.", folder.c_str(), reason.c_str());
    return text;
}

// A save that failed, told in the interface's own box: it stays until the player
// closes it, while the frame loop goes on.
void PushSaveFailureBox(CInterface3D& ui, std::string_view titleKey, std::string text, int32_t resultId) {
    // The message key is empty because the text holds a path and a reason; SetText supplies it
    // ready made.
    auto box = std::make_unique<CMessageBoxScreen>(&ui, titleKey, "", resultId, CMessageBoxScreen::kOk, 0);
    box->SetText(text);
    ui.PushScreen(std::move(box), true, true);
}

// The slot screen's files of a record and picture, written with the game.
std::vector<CGameFlow::CSlotFile> SlotScreenFiles(const CSaveSlotRecord& record,
                                                  std::span<const uint8_t> pixels) {
    std::vector<CGameFlow::CSlotFile> files;
    files.push_back({CSaveSlotRecord::kInfoFile, record.WriteInfo()});
    // A picture of another size is left out, as is the one of the game replaced.
    std::string shot;
    // The size must match exactly: ShowSlotPicture refuses a file of another length.
    if (pixels.size() == CSaveLoadScreen::kShotBytes)
        shot.assign(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    files.push_back({CSaveLoadScreen::kShotFile, std::move(shot)});
    return files;
}

// The reference lets SetSaveByNameHandler swap the stored function. An empty one means the
// built-in save is used.
CSaveByNameHandler& SaveByNameHandler() {
    static CSaveByNameHandler handler;
    return handler;
}

CDiskFreeQuery& DiskFreeQuery() {
    static CDiskFreeQuery query;
    return query;
}

// Saves without the slot screen: checks the name and the disc, takes a picture of the frame, then
// writes the slot. False means nothing was saved; a full disc and a failed write are told in a
// box, a bad name in the log.
bool SaveGameByNameItself(std::string_view slot, bool redraw) {
    CGameFlow& flow = GetGameFlow();
    if (flow.IsNetworkGame()) return false;
    CInterface3D& ui = GetInterface3D();
    if (!IsSaveSlotName(slot)) {
        WarningPrint("\"%s\" is not a slot the game saves into; nothing is saved.\n",
                     std::string(slot).c_str());
        return false;
    }
    if (!HasRoomForSave()) {
        WarningPrint("No room on the disc for the saved game \"%s\" in \"%s\".\n", std::string(slot).c_str(),
                     platform::ResolvePath(flow.GetWorkPath()).c_str());
        PushSaveFailureBox(ui, "no_disc_space", SlText("no_disc_space_msg"),
                           CInterface3D::kWarningMessageBox);
        return false;
    }
    // Draws a fresh frame for the picture taken below.
    if (redraw) ui.DrawFrameNow(false);
    std::vector<uint16_t> shot;
    // Taken before the notice is shown, so the notice is not in the picture. If the surface cannot
    // be made, the shot stays empty and the game is saved without one.
    if (auto frame =
            CInterfaceSurface::ConstructFromRect(ui, {0, 0, 800, 600}, CInterfaceSurface::kVisible)) {
        frame->CopyFromRenderSurface();
        shot = frame->CaptureScaled(CInterface3D::kSavePictureWidth, CInterface3D::kSavePictureHeight);
    }
    GetMouseCursor().SetCursor(CInterface3D::kCursorWait);
    ui.SetPausedBeforePush(flow.IsServerPaused());
    ui.ShowNotice(SlText("notify_saving"));

    CSaveSlotRecord record = RunningGameRecord(slot);
    record.savedAt = static_cast<uint32_t>(std::time(nullptr));
    // Points into shot, which must live until SaveGame returns.
    const auto* bytes = reinterpret_cast<const uint8_t*>(shot.data());
    std::string reason;
    const bool saved =
        flow.SaveGame(slot, SlotScreenFiles(record, {bytes, shot.size() * sizeof(uint16_t)}), &reason);
    // Restored before the result is looked at, so the failure box has the normal cursor.
    GetMouseCursor().SetCursor(CInterface3D::kCursorDefault);
    if (!saved)
        PushSaveFailureBox(ui, "save_failed", SaveFailureText(slot, reason),
                           CInterface3D::kWarningMessageBox);
    return saved;
}

} // namespace

// The order of the fields is the file format, and ReadInfo reads them in the same order. A new
// field belongs at the end with a higher version.
std::string CSaveSlotRecord::WriteInfo() const {
    CMemoryStream stream;
    stream.WriteHeader(kInfoSignature, kInfoVersion);
    stream.WriteFloat(gameTime);
    stream.WriteCString(ostrelKey);
    stream.WriteCString(zoneKey);
    stream.WriteUInt32(savedAt);
    stream.WriteCString(description);
    const std::span<const uint8_t> bytes = stream.Bytes();
    // Built with its length, since the bytes contain zeros.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Clears the fields first, so a false answer leaves a blank record and not the values of an
// earlier one. The folder and the broken mark are not touched.
bool CSaveSlotRecord::ReadInfo(std::span<const uint8_t> bytes) {
    gameTime = 0;
    savedAt = 0;
    ostrelKey.clear();
    zoneKey.clear();
    description.clear();
    CMemoryStream stream(bytes);
    if (!stream.ReadHeader(kInfoSignature, kInfoVersion, 1)) return false;
    const int32_t version = stream.GetVersion();
    gameTime = stream.ReadFloat();
    // A damaged time counts as 0, so the record can still be listed.
    if (!std::isfinite(gameTime)) gameTime = 0;
    ostrelKey = stream.ReadCString();
    zoneKey = stream.ReadCString();
    // Version 1 files have no time and keep 0, which sorts them ahead of dated slots.
    if (version >= 2) savedAt = stream.ReadUInt32();
    // Files before version 3 have no description; BuildSlotList gives them the default text.
    if (version >= 3) description = stream.ReadCString();
    return true;
}

// The three fixed slots get a text of their own, and other folders the title of their zone. Needs
// folder and zoneKey to be set already.
void CSaveSlotRecord::SetDefaultText(CTextManager* texts) {
    const auto text = [texts](std::string_view key) {
        std::string value(key);
        if (texts) texts->GetString(key, value);
        return value;
    };
    if (EqualsNoCaseAZ(folder, "saveq"))
        description = text("save_quick");
    else if (EqualsNoCaseAZ(folder, "savea"))
        description = text("save_auto_enter");
    else if (EqualsNoCaseAZ(folder, "saveb"))
        description = text("save_auto_exit");
    else
        description = GetZoneTitle(texts);
}

// The first line of the zone's entry, or the "save_camp" text when the zone has none.
std::string CSaveSlotRecord::GetZoneTitle(CTextManager* texts) const {
    std::string title = SlFirstLine(texts, "zone " + zoneKey);
    if (title.empty()) {
        title = "save_camp";
        if (texts) texts->GetString("save_camp", title);
    }
    return title;
}

std::string CSaveSlotRecord::GetRegionTitle(CTextManager* texts) const {
    std::string title = SlFirstLine(texts, "ostrel " + ostrelKey);
    return title.empty() ? std::string("Unknown") : title;
}

// These slots have set texts, so the screen neither shows a caret for them nor lets their
// description be edited.
bool IsFixedSaveSlot(std::string_view folder) {
    return EqualsNoCaseAZ(folder, "saveq") || EqualsNoCaseAZ(folder, "savea") ||
           EqualsNoCaseAZ(folder, "saveb");
}

// "save12" and "SaveQ" are accepted. "save" lacks a number, and "SAVE12" fails because the prefix
// of a numbered slot is matched by case.
bool IsSaveSlotName(std::string_view folder) {
    if (IsFixedSaveSlot(folder)) return true;
    if (folder.size() < 5 || folder.substr(0, 4) != "save") return false;
    return std::all_of(folder.begin() + 4, folder.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Turns hours of game time into a day counted from 1 and a clock. 25.5 hours is 1530 minutes: day
// 1530 / 1440 + 1 = 2, with 90 minutes left, shown as 1:30.
std::string FormatSlotGameTime(std::string_view dayText, float hours) {
    // The bounds fit in 32 bits, so infinity is held too. A value that is not a number passes
    // through the clamp and becomes 0 on the next line.
    const double minutes = std::trunc(std::clamp(static_cast<double>(hours) * 60.0, -2.0e9, 2.0e9));
    const auto t = static_cast<int32_t>(std::isfinite(minutes) ? minutes : 0.0);
    return FormatChecked("%s  %d,  %d:%02d", {dayText, t / 1440 + 1, (t % 1440) / 60, t % 60});
}

bool HasRoomForSave() {
    CGameFlow& flow = GetGameFlow();
    const std::string& root = flow.GetWorkPath();
    const CDiskFreeQuery& query = DiskFreeQuery();
    const double free = query ? query(root) : GetDiskFreeBytes(root);
    // An answer of exactly 0 free bytes counts as room, so it does not block saving.
    return free == 0.0 || static_cast<double>(flow.GetCurrentSavesSize()) <= free;
}

// Stores the reverse of loadMode and builds nothing; CreateScreen does that.
CSaveLoadScreen::CSaveLoadScreen(CInterface3D* owner, bool loadMode, bool slideIn)
    : CInterfaceScreen(owner), m_saveMode(!loadMode), m_slideIn(slideIn) {}

CSaveLoadScreen::~CSaveLoadScreen() = default;

void CSaveLoadScreen::Close(int32_t result) {
    if (m_owner) m_owner->CloseTopScreen(result);
}

// Builds the screen in dependent steps: figures, zones, text surface and scroll bar first, then
// the slot list, then the selection, and last the drawing that needs them.
void CSaveLoadScreen::CreateScreen() {
    if (!m_owner) return;
    m_rect = {0, 0, 800, 600};
    AddTexture("saveload", kSlTextureKind);
    m_picture = AddNewTexture(kSlPictureSide, kSlPictureSide, CTextureManager::kKindBlank565);

    // Filled with nulls first, so that the figures can be stored by index and a figure that could
    // not be made stays null.
    m_figures.assign(kFigureCount, nullptr);
    const auto quad = [&](int32_t index, float depth, platform::SRect r, int tx0, int ty0, int tx1, int ty1) {
        CI3DFigure* figure = AddShapeFigure();
        m_figures[static_cast<size_t>(index)] = figure;
        if (figure)
            figure->SetQuad(depth, kSlPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                            static_cast<float>(r.right), static_cast<float>(r.bottom), tx0, ty0, tx1, ty1);
        return figure;
    };
    const auto panel = [&](int32_t index, platform::SRect r) {
        CI3DFigure* figure = AddShapeFigure();
        m_figures[static_cast<size_t>(index)] = figure;
        if (figure)
            figure->SetStripFrame(2, kSlPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                                  static_cast<float>(r.right), static_cast<float>(r.bottom), 5.0f, 2, 254,
                                  180, 249);
    };
    // The same rectangles serve for the button pictures here and the click zones below, which
    // keeps them aligned.
    const platform::SRect action{163, 526, 237, 574}, cancel{563, 526, 637, 574}, remove{363, 526, 437, 574};
    quad(kFigureAction, 3, action, 81, 2, 155, 50);
    quad(kFigureCancel, 3, cancel, 160, 2, 234, 50);
    quad(kFigureDelete, 3, remove, 2, 2, 76, 50);
    // The picture's rows lie top first in texture memory, whose grid rows count from the
    // bottom: the first 192 rows are grid rows 256 down to 64.
    if (CI3DFigure* picture = quad(kFigurePicture, 3, {410, 100, 700, 320}, 0, kSlPictureSide, kSlPictureSide,
                                   kSlPictureSide - kSlPictureRows)) {
        picture->m_texture = m_picture;
        picture->m_visible = 0;
    }
    // Spans 108 to 370 and 108 to 132, so its centre is (239, 120), the point from which
    // DrawSlotList moves it down by rows.
    CI3DFigure* bar = quad(kFigureSelection, 3, {108, 108, 370, 132}, 0, 0, 256, 256);
    SlSetColour(bar, 0xC8A06800u);
    if (bar) bar->m_visible = 0;
    // Frames of the list, the picture and the details. The dark backs below are the same
    // rectangles drawn in by 5 pixels, and lie at depth 5 behind the content at depth 3.
    panel(5, {95, 95, 395, 505});
    panel(6, {405, 95, 705, 325});
    panel(7, {405, 335, 705, 505});
    SlSetColour(quad(8, 5, {100, 100, 390, 500}, 0, 0, 256, 256), 0xA0000000u);
    SlSetColour(quad(9, 5, {410, 100, 700, 320}, 0, 0, 256, 256), 0xA0000000u);
    SlSetColour(quad(10, 5, {410, 340, 700, 500}, 0, 0, 256, 256), 0xA0000000u);

    // Zones carry no number of their own here, so the order of these calls must agree with the
    // kZone constants: action, cancel, delete, then the rows.
    const auto zone = [&](platform::SRect r, int32_t tip) {
        CInterfaceZone* added = AddZone();
        added->SetRect(r.left, r.top, r.right, r.bottom);
        if (tip) added->SetTooltip(tip, 1, 0);
    };
    zone(action, m_saveMode ? 60100 : 60101);
    zone(cancel, 60103);
    zone(remove, 60102);
    // Rows are 24 pixels high: row 2 covers 156 to 180. DrawSlotList uses the same step.
    for (int32_t k = 0; k < kRows; ++k) zone({108, 108 + 24 * k, 370, 132 + 24 * k}, 0);

    // The surface starts at (100, 100), so text drawn at (12, 11) appears at (112, 111) on the
    // screen.
    m_text = AddSurface(CInterfaceSurface::ConstructFromRect(
        *m_owner, {100, 100, 700, 500}, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent));
    m_scrollBar = static_cast<CScrollBar*>(
        AddElement(std::make_unique<CScrollBar>(m_owner, 108, 108, 384, 492, 3.0f, 0, 1.0f)));
    Layout3D();

    m_newSlotPicture.Reset();
    if (m_slideIn) m_slideProgress = 0;
    BuildSlotList();
    // Save mode starts on the new slot with its default text and the caret at its end. Load mode
    // starts on the first slot, or -1 when there are none.
    if (m_saveMode) {
        m_selected = 0;
        m_editing = false;
        if (!m_slots.empty()) {
            m_editText = m_slots[0].description;
            m_caret = static_cast<int32_t>(m_editText.size());
        }
    } else {
        m_selected = m_slots.empty() ? -1 : 0;
    }
    DrawSlotList();
    ShowSlotPicture();
    // While the model slides in, the text is hidden and the tutorial waits; Update turns both on
    // at the end.
    if (m_text) m_text->SetVisible(!m_slideIn, false);
    if (!m_slideIn) m_owner->ShowTutorial(false);
}

// Makes the 3D model behind the screen and shows just the parts of the current mode.
void CSaveLoadScreen::Layout3D() {
    m_model = AddModel(std::make_unique<CInterfaceModel>());
    if (!m_model) return;
    // Without the model (or before it can be made) the screen works the same, unseen.
    if (!m_model->Create("unmoco1", "escMenu00", "escMenu00labels")) return;
    if (CObject3D* object = m_model->GetObject()) {
        CQuaternion turn;
        // A quarter turn about the x axis.
        turn.SetAxisAngle(CVector{1, 0, 0}, std::numbers::pi_v<float> / 2);
        object->SetOrientation(turn);
    }
    m_model->ShowAllParts(false);
    m_model->ShowPart(m_saveMode ? "save" : "load", true);
    m_model->ShowPart(m_saveMode ? "savelabel" : "loadlabel", true);
    // 700 is below the 600-pixel screen, where the slide begins. The other two heights must match
    // the target in Update.
    PlaceModel(m_slideIn ? 700.0f : (m_saveMode ? 620.0f : 550.0f));
}

// Moves the model vertically; its x and depth stay fixed.
void CSaveLoadScreen::PlaceModel(float y) {
    if (m_model) m_model->SetScreenPosition(400, y, 4.8f);
}

// The kept pointers are cleared along with the things they point to. The drawing methods test for
// an empty m_figures and a null m_text, and then do nothing.
void CSaveLoadScreen::DestroyScreen() {
    m_newSlotPicture.Reset();
    m_figures.clear();
    m_text = nullptr;
    m_picture = nullptr;
    m_model = nullptr;
    RemoveAllFigures();
    RemoveAllZones();
    RemoveAllSurfaces();
    RemoveAllTextures();
    RemoveAllModels();
}

// Reads the slots from disc again, sorts them and, in save mode, puts the new slot in front. It
// resets the scroll row but not m_selected, so the caller must bring the selection into range.
void CSaveLoadScreen::BuildSlotList() {
    m_slots.clear();
    CTextManager* texts = SlTexts();
    int32_t highest = 0;
    // A slot left in the middle of its replacement is made whole before it is listed.
    CGameFlow::RepairSlots();
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(SavesFolder())) {
        // A first filter by name; the stricter test of the game flow follows.
        if (!entry.isDirectory || !platform::MatchFileName("save*", entry.name)) continue;
        // A slot being replaced ("..new", "..old") is no saved game of its own.
        if (!CGameFlow::IsValidSlotName(entry.name)) continue;
        CSaveSlotRecord& record = m_slots.emplace_back();
        record.folder = entry.name;
        const std::string infoPath = SlotFolder(entry.name) + std::string(CSaveSlotRecord::kInfoFile);
        if (platform::FileExists(infoPath)) {
            std::vector<uint8_t> bytes;
            if (!SlReadFile(infoPath, kSlMaxInfoBytes, bytes))
                WarningPrint("Can't read the saved game's description \"%s\".\n",
                             platform::ResolvePath(infoPath).c_str());
            else if (!record.ReadInfo(bytes))
                WarningPrint("The saved game's description \"%s\" is not one (wrong signature or version).\n",
                             platform::ResolvePath(infoPath).c_str());
            // Reached after a failed read as well, so a slot with an unusable description is still
            // listed and can be loaded.
            if (record.description.empty()) record.SetDefaultText(texts);
        } else {
            // A missing description file marks the slot broken: it shows no details or picture,
            // and LoadSelected asks for its game file before loading.
            record.broken = true;
            record.description = CSaveSlotRecord::kBrokenText;
        }
        // The number after "save": "save12" gives 12 and "saveq" gives 0.
        if (entry.name.size() > 4) highest = std::max(highest, std::atoi(entry.name.c_str() + 4));
    }
    // Oldest first; slots with equal times keep the order in which they were listed.
    std::stable_sort(m_slots.begin(), m_slots.end(), [](const CSaveSlotRecord& a, const CSaveSlotRecord& b) {
        return static_cast<int32_t>(a.savedAt) < static_cast<int32_t>(b.savedAt);
    });

    if (m_saveMode) {
        // Gaps are not reused: with save1 and save5 present the new slot is save6. The wider type
        // keeps the addition from overflowing.
        CSaveSlotRecord record =
            RunningGameRecord("save" + std::to_string(static_cast<int64_t>(highest) + 1));
        record.SetDefaultText(texts);
        // Inserted after sorting, so the new slot is at row 0, where DoAction, AskDelete,
        // SaveSelected and ShowSlotPicture expect it.
        m_slots.insert(m_slots.begin(), std::move(record));
        m_newSlotPicture.Reset();
        const std::vector<uint16_t>& shot = m_owner ? m_owner->GetSavePicture() : std::vector<uint16_t>{};
        CTextureManager* textures = GetWorldClient().GetTextureManager();
        // A shot of another size is not used, since WritePictureRows copies a fixed number of
        // bytes.
        if (shot.size() * sizeof(uint16_t) == kShotBytes && textures) {
            if (CTexture* texture = textures->CreateBlankTexture(kSlPictureSide, kSlPictureSide,
                                                                 CTextureManager::kKindBlank565)) {
                m_newSlotPicture.Assign(texture);
                WritePictureRows(texture, {reinterpret_cast<const uint8_t*>(shot.data()), kShotBytes});
            }
        }
    }

    const auto count = static_cast<int32_t>(m_slots.size());
    // The range is how far the top row can move: the number of slots that do not fit, or 0 when
    // they all do.
    if (m_scrollBar) m_scrollBar->SetRange(count > kRows ? count - kRows : 0);
    m_firstRow = 0;
}

// Redraws the whole text surface: the visible rows, the caret and bar of the selected one, and its
// details. Call it after a change to the selection, the scroll row or the edited text.
void CSaveLoadScreen::DrawSlotList() {
    m_caret = std::clamp(m_caret, 0, static_cast<int32_t>(m_editText.size()));
    m_infoLines.clear();
    // Hidden until the selected row turns out to be in view, so it does not linger after
    // scrolling.
    if (CI3DFigure* bar = m_figures.empty() ? nullptr : m_figures[kFigureSelection]) bar->m_visible = 0;
    if (!m_text) return;
    m_text->Clear();
    CTextManager* texts = SlTexts();
    const auto count = static_cast<int32_t>(m_slots.size());
    for (int32_t k = 0; k < kRows; ++k) {
        const int32_t row = m_firstRow + k;
        if (row < 0 || row >= count) break;
        const CSaveSlotRecord& record = m_slots[static_cast<size_t>(row)];
        const bool selected = row == m_selected;
        // The selected row shows the text being typed; the record keeps its old description until
        // the game is saved.
        const std::string& shown = selected && m_saveMode && m_editing ? m_editText : record.description;
        m_text->DrawText(shown, {12, 11 + 24 * k, 190, 32 + 24 * k}, kSlFont, kSlTextColour,
                         platform::kDtLeft | platform::kDtNoPrefix, true);
        if (selected) {
            if (m_saveMode && !IsFixedSaveSlot(record.folder) && m_owner) {
                // Measures the text before the caret, so the caret stands between characters.
                const int32_t width =
                    m_owner
                        ->GetTextExtent(std::string_view(m_editText).substr(0, static_cast<size_t>(m_caret)),
                                        kSlFont)
                        .cx;
                if (width < kMaxDescriptionWidth)
                    if (platform::CDeviceContext* dc = m_text->GetDC()) {
                        const platform::SRect line =
                            m_owner->ScaleRectToScreen({12 + width, 11 + 24 * k, 13 + width, 29 + 24 * k});
                        dc->MoveTo(line.left, line.top);
                        dc->LineTo(line.left, line.bottom, kSlCaretColour);
                        m_text->ReleaseDC();
                    }
            }
            if (CI3DFigure* bar = m_figures[kFigureSelection]) {
                bar->SetScreenPosition(239, static_cast<float>(120 + 24 * k), 3.0f);
                bar->m_visible = 1;
            }
        }
        // The new slot has not been saved yet and has no date.
        if (m_saveMode && row == 0) continue;
        const auto when = static_cast<std::time_t>(record.savedAt);
        std::tm local{};
        char date[64] = "";
        // If the time cannot be converted, the date stays empty.
        if (localtime_r(&when, &local)) std::strftime(date, sizeof date, "%d/%m, %H:%M", &local);
        m_text->DrawText(date, {190, 11 + 24 * k, 265, 32 + 24 * k}, kSlFont, kSlTextColour,
                         platform::kDtRight | platform::kDtNoPrefix, true);
    }

    // The details follow the selection even when its row is scrolled out of view.
    if (m_selected < 0 || m_selected >= count) return;
    const CSaveSlotRecord& record = m_slots[static_cast<size_t>(m_selected)];
    if (record.broken) return;
    // The first three lines are drawn below the picture by the loop; the folder name is drawn
    // apart, aligned right.
    m_infoLines = {record.GetRegionTitle(texts), record.GetZoneTitle(texts),
                   FormatSlotGameTime(SlText("save_day"), record.gameTime), record.folder};
    for (int32_t i = 0; i < 3; ++i)
        m_text->DrawText(m_infoLines[static_cast<size_t>(i)], {340, 260 + 24 * i, 590, 284 + 24 * i}, kSlFont,
                         kSlTextColour, platform::kDtLeft | platform::kDtNoPrefix, true);
    m_text->DrawText(record.folder, {340, 360, 580, 385}, kSlFont, kSlTextColour,
                     platform::kDtRight | platform::kDtNoPrefix, true);
}

bool CSaveLoadScreen::IsPictureShown() const {
    const CI3DFigure* figure = m_figures.empty() ? nullptr : m_figures[kFigurePicture];
    return figure && figure->m_visible != 0;
}

// Tests visibility first, because a hidden figure may still hold the texture of an earlier slot.
CTexture* CSaveLoadScreen::GetShownPicture() const {
    const CI3DFigure* figure = m_figures.empty() ? nullptr : m_figures[kFigurePicture];
    return figure && figure->m_visible ? figure->m_texture : nullptr;
}

// Shows the selected slot's picture, from memory for the new slot and from its file for the
// others.
void CSaveLoadScreen::ShowSlotPicture() {
    CI3DFigure* figure = m_figures.empty() ? nullptr : m_figures[kFigurePicture];
    if (!figure) return;
    // Hidden first, so that every early return below leaves no picture of another slot.
    figure->m_visible = 0;
    if (m_selected < 0 || m_selected >= static_cast<int32_t>(m_slots.size())) return;
    const CSaveSlotRecord& record = m_slots[static_cast<size_t>(m_selected)];
    if (record.broken) return;
    if (m_saveMode && m_selected == 0) {
        if (CTexture* picture = m_newSlotPicture.Get()) {
            figure->m_texture = picture;
            figure->m_visible = 1;
        }
        return;
    }
    const std::string path = SlotFolder(record.folder) + std::string(kShotFile);
    if (!m_picture || !platform::FileExists(path)) return;
    std::vector<uint8_t> bytes;
    // The limit turns away longer files and the second test shorter ones: exactly 98304 bytes are
    // accepted.
    if (!SlReadFile(path, kShotBytes, bytes) || bytes.size() != kShotBytes) {
        WarningPrint("The saved game's picture \"%s\" is not %zu bytes long; it is not shown.\n",
                     platform::ResolvePath(path).c_str(), kShotBytes);
        return;
    }
    // One texture serves the saved slots in turn and is overwritten with each selection.
    WritePictureRows(m_picture, bytes);
    // Set again each time, since the figure may still hold the new slot's texture.
    figure->m_texture = m_picture;
    figure->m_visible = 1;
}

// Starts afresh from the selected record and drops text typed for another row. Without a valid
// selection the text is empty.
void CSaveLoadScreen::CopySelectedDescription() {
    m_editing = false;
    m_editText.clear();
    if (m_selected >= 0 && m_selected < static_cast<int32_t>(m_slots.size()))
        m_editText = m_slots[static_cast<size_t>(m_selected)].description;
    m_caret = static_cast<int32_t>(m_editText.size());
}

// Brings m_selected into the list and scrolls just far enough to show it: a selection one row
// below the window moves the window by one. An empty list gives -1.
void CSaveLoadScreen::ClampSelection() {
    const auto count = static_cast<int32_t>(m_slots.size());
    m_selected = count == 0 ? -1 : std::clamp(m_selected, 0, count - 1);
    if (m_selected >= m_firstRow + kRows) m_firstRow = m_selected - (kRows - 1);
    // The lower bound keeps the first row at 0 when nothing is selected.
    if (m_selected < m_firstRow) m_firstRow = std::max(m_selected, 0);
    if (m_scrollBar) {
        m_scrollBar->SetPosition(m_firstRow);
        // The bar's position is read back into m_firstRow here, before the drawing below uses it.
        m_scrollBar->GetPositionChanged(m_firstRow);
    }
    CopySelectedDescription();
    DrawSlotList();
    ShowSlotPicture();
}

// During the slide the model alone is drawn; the figures wait until it has arrived.
bool CSaveLoadScreen::Draw(CVisualizator* renderer) {
    if (m_slideIn) {
        if (m_model) m_model->Draw(renderer);
        return true;
    }
    return CInterfaceScreen::Draw(renderer);
}

// Moves the model while it slides in and follows the scroll bar.
void CSaveLoadScreen::Update() {
    CInterfaceScreen::Update();
    const float target = m_saveMode ? 620.0f : 550.0f;
    if (m_slideIn) {
        // The slide lasts half a second: after 0.25 s the progress is 0.5.
        m_slideProgress += GetFrameSeconds() / 0.5f;
        if (m_slideProgress > 1) {
            m_slideIn = false;
            if (m_text) m_text->SetVisible(true, false);
            if (m_owner) m_owner->ShowTutorial(false);
        } else {
            const float p = m_slideProgress;
            // Speeds up, then slows down, and both halves meet at 0.5. In save mode a progress of
            // 0.25 gives 0.125 and y = 690; 0.75 gives 0.875 and y = 630.
            const float eased = p < 0.5f ? 2 * p * p : 1 - 2 * (1 - p) * (1 - p);
            PlaceModel(700 + (target - 700) * eased);
        }
    }
    // Also runs in the frame that ends the slide, so the model lands exactly on its target.
    if (!m_slideIn) PlaceModel(target);
    int32_t position = 0;
    if (m_scrollBar && m_scrollBar->GetPositionChanged(position)) {
        // Scrolling leaves the selection alone, so the selected row can move out of view.
        m_firstRow = position;
        DrawSlotList();
    }
}

void CSaveLoadScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_slideIn) return;
    // The base class goes first, so a press it has handled does not reach the buttons or rows as
    // well.
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
    if (IsHandled() || !m_owner) return;
    const int32_t zone = ZoneAt(x, y);
    if (zone == kZoneAction) {
        DoAction();
    } else if (zone == kZoneCancel) {
        m_owner->PlaySound(kSlCancelSound, false);
        Close(kCancelled);
    } else if (zone == kZoneDelete) {
        AskDelete();
    } else if (zone >= kZoneFirstRow && zone < kZoneFirstRow + kRows) {
        // Zones count visible rows; the scroll row turns that into an index of m_slots.
        const int32_t row = m_firstRow + zone - kZoneFirstRow;
        if (row >= static_cast<int32_t>(m_slots.size())) return;
        m_owner->PlaySound(kSlSelectSound, false);
        // A click on the row already selected keeps the text being typed.
        if (row != m_selected) {
            m_selected = row;
            CopySelectedDescription();
        }
        DrawSlotList();
        ShowSlotPicture();
    } else {
        return;
    }
    SetHandled(true);
}

// Selects the row as a single click does and then runs the action, so a double click loads at once
// or goes on to save.
void CSaveLoadScreen::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_slideIn) return;
    CInterfaceScreen::OnLButtonDblClk(keyFlags, x, y);
    if (IsHandled()) return;
    const int32_t zone = ZoneAt(x, y);
    if (zone < kZoneFirstRow || zone >= kZoneFirstRow + kRows) return;
    const int32_t row = m_firstRow + zone - kZoneFirstRow;
    if (row >= static_cast<int32_t>(m_slots.size())) return;
    if (row != m_selected) {
        m_selected = row;
        CopySelectedDescription();
    }
    DrawSlotList();
    ShowSlotPicture();
    DoAction();
    SetHandled(true);
}

// True in save mode for a listed slot outside the three fixed ones.
bool CSaveLoadScreen::SelectedIsEditable() const {
    return m_saveMode && m_selected >= 0 && m_selected < static_cast<int32_t>(m_slots.size()) &&
           !IsFixedSaveSlot(m_slots[static_cast<size_t>(m_selected)].folder);
}

// Begins editing once; later calls change nothing. With clear, the first key replaces the text:
// typing "A" over "Camp" gives "A". Pressing End first keeps it, and the same key then gives
// "CampA".
void CSaveLoadScreen::StartEditing(bool clear) {
    if (m_editing) return;
    m_editing = true;
    if (clear) m_editText.clear();
    m_caret = clear ? 0 : static_cast<int32_t>(m_editText.size());
}

void CSaveLoadScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    if (m_slideIn) return;
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (IsHandled() || !m_owner) return;
    // Keys that move the selection set a step here and share the code after the switch.
    int32_t step = 0;
    switch (virtualKey) {
    case kSlKeyUp:
        step = -1;
        break;
    case kSlKeyDown:
        step = 1;
        break;
    case kSlKeyPageUp:
        step = -kRows;
        break;
    case kSlKeyPageDown:
        step = kRows;
        break;
    case kSlKeyEnter:
        DoAction();
        SetHandled(true);
        return;
    case kSlKeyEscape:
        m_owner->PlaySound(kSlCancelSound, false);
        Close(kCancelled);
        SetHandled(true);
        return;
    default:
        break;
    }
    if (step != 0) {
        m_owner->PlaySound(kSlSelectSound, false);
        // May leave the list for a moment; ClampSelection must follow before the index is used.
        m_selected += step;
        ClampSelection();
        SetHandled(true);
        return;
    }
    // The keys below edit the description, so they stop here in load mode and on the fixed slots.
    if (!SelectedIsEditable()) return;
    switch (virtualKey) {
    case kSlKeyBack:
        // The first Backspace empties the text and puts the caret at 0, so nothing more is erased;
        // later ones remove a single character.
        StartEditing(true);
        if (m_caret > 0 && m_caret <= static_cast<int32_t>(m_editText.size())) {
            m_editText.erase(static_cast<size_t>(m_caret - 1), 1);
            --m_caret;
        }
        break;
    case kSlKeyDelete:
        StartEditing(true);
        if (m_caret >= 0 && m_caret < static_cast<int32_t>(m_editText.size()))
            m_editText.erase(static_cast<size_t>(m_caret), 1);
        break;
    case kSlKeyHome:
        StartEditing(false);
        m_caret = 0;
        break;
    case kSlKeyEnd:
        StartEditing(false);
        m_caret = static_cast<int32_t>(m_editText.size());
        break;
    case kSlKeyLeft:
        // On the first press the caret is put at the end and then moves back by one.
        StartEditing(false);
        m_caret = std::max(m_caret - 1, 0);
        break;
    case kSlKeyRight:
        StartEditing(false);
        m_caret = std::min(m_caret + 1, static_cast<int32_t>(m_editText.size()));
        break;
    default:
        return;
    }
    DrawSlotList();
    SetHandled(true);
}

// Adds a typed character to the description of an editable slot at the caret.
void CSaveLoadScreen::OnChar(int32_t character, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnChar(character, repeat, keyFlags);
    if (IsHandled() || !m_owner) return;
    // These also arrive as characters, but they are not text for the description.
    if (character == kSlKeyBack || character == kSlKeyTab || character == kSlKeyEnter ||
        character == kSlKeyEscape)
        return;
    if (!SelectedIsEditable()) return;
    StartEditing(true);
    if (!m_owner->IsCtrlDown() && static_cast<int32_t>(m_editText.size()) < kMaxDescription) {
        // Tried on a copy, so that a character that would make the line too wide is dropped with
        // the text and caret unchanged.
        std::string edited = m_editText;
        const auto caret = static_cast<size_t>(std::clamp(m_caret, 0, static_cast<int32_t>(edited.size())));
        edited.insert(caret, 1, static_cast<char>(character));
        if (m_owner->GetTextExtent(edited, kSlFont).cx < kMaxDescriptionWidth) {
            m_editText = std::move(edited);
            m_caret = static_cast<int32_t>(caret) + 1;
        }
    }
    DrawSlotList();
    SetHandled(true);
}

// Loads in load mode. In save mode the new slot is saved at once, while an existing one is first
// asked about; a yes comes back through OnChildClosed to SaveSelected.
void CSaveLoadScreen::DoAction() {
    if (!m_owner || m_selected < 0 || m_selected >= static_cast<int32_t>(m_slots.size())) return;
    if (!m_saveMode) {
        LoadSelected();
        return;
    }
    m_owner->PlaySound(kSlOkSound, false);
    if (m_selected == 0) {
        SaveSelected();
        return;
    }
    m_owner->PushScreen(
        std::make_unique<CMessageBoxScreen>(m_owner, "overwrite", "overwrite_msg", kOverwriteBox,
                                            CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 0),
        true, true);
}

void CSaveLoadScreen::LoadSelected() {
    if (!m_owner || m_selected < 0 || m_selected >= static_cast<int32_t>(m_slots.size())) return;
    const CSaveSlotRecord& record = m_slots[static_cast<size_t>(m_selected)];
    // A slot without its description still loads when its game is there.
    if (!CGameFlow::IsValidSlotName(record.folder)) return;
    if (record.broken && !platform::FileExists(SlotFolder(record.folder) + "scenario.sav")) return;
    CGameFlow& flow = GetGameFlow();
    m_owner->ShowNotice(SlText("notify_loading"));
    // Stopped before the button sound starts, which would otherwise be cut off.
    flow.StopAllSamples(true);
    m_owner->PlaySound(kSlOkSound, false);
    flow.RequestLoadGame(record.folder, 0);
}

// Writes the game into the selected slot with its description and picture, and closes the screen
// when that succeeds.
void CSaveLoadScreen::SaveSelected() {
    if (!m_owner || m_selected < 0 || m_selected >= static_cast<int32_t>(m_slots.size())) return;
    const CSaveSlotRecord& selected = m_slots[static_cast<size_t>(m_selected)];
    const std::string folder = selected.folder;
    // Restores the cursor and opens a box. OnChildClosed does nothing for its id, so the screen
    // stays open and the player can choose again.
    const auto failed = [this, &folder](const std::string& reason) {
        GetMouseCursor().SetCursor(CInterface3D::kCursorDefault);
        PushSaveFailureBox(*m_owner, "save_failed", SaveFailureText(folder, reason), kSaveFailedBox);
    };
    // Any listed slot can be overwritten, whatever follows "save" in its name; the game
    // flow refuses a name that cannot be a folder of the saves.
    if (!HasRoomForSave()) {
        m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(m_owner, "no_disc_space", "no_disc_space_msg",
                                                                kNoSpaceBox, CMessageBoxScreen::kOk, 0),
                            true, true);
        return;
    }
    m_owner->ShowNotice(SlText("notify_saving"));
    // The running game is described by the list's first row in save mode. A broken
    // slot's text ("Error Save") is no description: it gets the default one.
    CSaveSlotRecord record = m_slots.front();
    record.folder = folder;
    // Typed text wins, then the overwritten slot's own description. Otherwise it is written empty,
    // and BuildSlotList fills in the default when the slot is next listed.
    if (m_editing)
        record.description = m_editText;
    else if (m_selected != 0 && !selected.broken)
        record.description = selected.description;
    else
        record.description.clear();
    record.savedAt = static_cast<uint32_t>(std::time(nullptr));
    std::string reason;
    // The picture belongs to the running game, so it is taken from the new slot's texture even
    // when another slot is overwritten.
    const bool saved = GetGameFlow().SaveGame(
        folder, SlotScreenFiles(record, ReadPictureRows(m_newSlotPicture.Get())), &reason);
    GetMouseCursor().SetCursor(CInterface3D::kCursorWait);
    if (!saved) {
        failed(reason);
        return;
    }
    GetMouseCursor().SetCursor(CInterface3D::kCursorDefault);
    Close(kSaved);
}

void CSaveLoadScreen::AskDelete() {
    if (!m_owner || m_selected < 0 || m_selected >= static_cast<int32_t>(m_slots.size())) return;
    // The new slot has no folder yet, so there is nothing to delete.
    if (m_saveMode && m_selected == 0) return;
    m_owner->PlaySound(kSlDeleteSound, false);
    m_owner->PushScreen(
        std::make_unique<CMessageBoxScreen>(m_owner, "delete", "delete_msg", kDeleteBox,
                                            CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 0),
        true, true);
}

// Removes the selected slot's files and folder, then lists the disc again, so a slot that could
// not be removed reappears.
void CSaveLoadScreen::DeleteSelected() {
    if (m_selected < 0 || m_selected >= static_cast<int32_t>(m_slots.size())) return;
    const std::string folder = m_slots[static_cast<size_t>(m_selected)].folder;
    if (m_saveMode && m_selected == 0) return;
    // Only a folder right inside "saves\" goes, with the files in it.
    if (CGameFlow::IsValidSlotName(folder)) {
        const std::string path = SlotFolder(folder);
        // Subfolders are left alone. The removal below takes an empty folder, so one that still
        // holds something stays and is reported.
        for (const platform::SDirectoryEntry& entry : platform::ListDirectory(path))
            if (!entry.isDirectory) platform::DeleteFile(path + entry.name);
        std::error_code error;
        // With the error code a failure is reported here and does not throw.
        std::filesystem::remove(platform::ResolvePath(SavesFolder() + folder), error);
        if (error)
            WarningPrint("Can't remove the saved game \"%s\": %s.\n",
                         platform::ResolvePath(SavesFolder() + folder).c_str(), error.message().c_str());
    }
    BuildSlotList();
    // The index stays, which selects the slot that moved up. After the last one it steps back, and
    // an empty list gives -1.
    m_selected = std::min(m_selected, static_cast<int32_t>(m_slots.size()) - 1);
    CopySelectedDescription();
    DrawSlotList();
    ShowSlotPicture();
}

// A box answers with its id combined with a button code, and 1 is the one that goes ahead. Other
// answers, such as a cancelled deletion, change nothing.
void CSaveLoadScreen::OnChildClosed(int32_t result) {
    switch (result) {
    case kDeleteBox | 1:
        DeleteSelected();
        break;
    case kOverwriteBox | 1:
        SaveSelected();
        break;
    case kNoSpaceBox | 1:
        Close(kSaved);
        break;
    default:
        break;
    }
}

// A handler that has been set replaces the built-in save entirely, including its checks.
bool SaveGameByName(std::string_view slot, bool redraw) {
    if (const CSaveByNameHandler& handler = SaveByNameHandler()) return handler(slot, redraw);
    return SaveGameByNameItself(slot, redraw);
}

// Requests a load without the screen. A network game, an unusable name or a missing folder ends it
// without a message.
void LoadGameByName(std::string_view slot) {
    CGameFlow& flow = GetGameFlow();
    if (flow.IsNetworkGame() || !CGameFlow::IsValidSlotName(slot)) return;
    // A slot left in the middle of its replacement is repaired before the test below looks for its
    // folder.
    CGameFlow::RepairSlot(slot);
    if (!platform::DirectoryExists(SlotFolder(slot))) return;
    GetInterface3D().ShowNotice(SlText("notify_loading"));
    flow.StopAllSamples(true);
    flow.RequestLoadGame(slot, 0);
}

// Answers the previous handler, so a caller can put it back. An empty one restores the built-in
// save.
CSaveByNameHandler SetSaveByNameHandler(CSaveByNameHandler handler) {
    return std::exchange(SaveByNameHandler(), std::move(handler));
}

// Swaps the source of the free space that HasRoomForSave uses; an empty query goes back to asking
// the disc.
CDiskFreeQuery SetDiskFreeQuery(CDiskFreeQuery query) {
    return std::exchange(DiskFreeQuery(), std::move(query));
}
