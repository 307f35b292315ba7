/*
 * Builds and runs the options editor: tabs, option rows with their controls, and key rows.
 * CreateScreen makes the elements, then loads the settings and bindings into row objects that are
 * edited apart from the originals. Mouse and key input changes the group, the selection or a
 * control; Update polls the controls, stores changed values in the rows and plays the live ones at
 * once. Redraw paints tabs, titles, labels and key names from the shared group, slot and selection
 * state. Confirm copies the rows and bindings back; Cancel restores sound and gamma from the
 * settings, which still hold the old values.
 */
#include "ui/OptionsScreen.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "objects/MapObject.h"
#include "platform/Fonts.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceModel.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/ScrollBar.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kOptTextureKind = 3;
constexpr int32_t kOptRenderTextureKind = 30;
constexpr int32_t kOptRenderTextureSide = 256;
constexpr float kOptPixelsPerUnit = 100.0f;
constexpr float kOptModelDepth = 4.8f;
constexpr float kOptModelRestY = 480.0f;
constexpr float kOptModelStartY = 700.0f;
// Update divides the frame time by this, so the slide progress runs from 0 to 1 in half a second.
constexpr float kOptSlideSeconds = 0.5f;
// This is compared with a scan code, unlike the virtual key codes below: TakeKey gets scan codes,
// while the switch in OnKeyDown gets virtual keys.
constexpr int32_t kOptEscapeScan = 1;

constexpr int32_t kOptKeyEnter = 13;
constexpr int32_t kOptKeyEscape = 27;
constexpr int32_t kOptKeyPageUp = 33;
constexpr int32_t kOptKeyPageDown = 34;
constexpr int32_t kOptKeyLeft = 37;
constexpr int32_t kOptKeyUp = 38;
constexpr int32_t kOptKeyRight = 39;
constexpr int32_t kOptKeyDown = 40;

constexpr const char* kOptSelectSound = "buttons\\save\\select.wav";
constexpr const char* kOptOkSound = "buttons\\messbox\\ok.wav";
constexpr const char* kOptCancelSound = "buttons\\messbox\\cancel.wav";

CTextManager* OptTexts() {
    return GetGameFlow().GetTextManager();
}

// The text of a key; the key itself when the store has none.
std::string OptText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = OptTexts()) texts->GetString(key, text);
    return text;
}

// The whole body of a text entry; the entry's name when it is missing.
std::string OptEntryBody(const std::string& entry) {
    std::string body = entry;
    CTextManager* texts = OptTexts();
    if (texts && texts->OpenEntry(entry)) {
        // The text is copied out before CloseEntry, so the result does not depend on the entry
        // staying open.
        body.assign(texts->GetEntryText());
        texts->CloseEntry();
    }
    return body;
}

// Float to integer toward zero, kept inside the 32-bit range.
int32_t OptTruncate(float value) {
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(
        std::trunc(std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0)));
}

// The slider values 0..100 of brightness, contrast and gamma, as the renderer takes them.
float OptRampValue(int32_t value) {
    // Maps 0 to -1, 50 to 0 and 100 to 1; ReadOptionValue holds the inverse, (x + 1) * 50.
    return static_cast<float>(value) * 0.02f - 1.0f;
}

void OptApplyVolumes(int32_t sfx, int32_t stream, int32_t speech) {
    CSoundManager* sound = GetSoundManager();
    if (!sound) return;
    sound->SetSfxVolume(sfx);
    sound->SetStreamVolume(stream);
    sound->SetSpeechVolume(speech);
}

} // namespace

// The index of an entry is its option id, so the order must match EOptionId and the cases of
// ReadOptionValue and WriteOptionValue. The fields are the name used in the text keys, the control
// kind, the slider range, the group tab and the row slot. For example, entry 14 is brightness: a
// slider up to 100 in group 0, slot 10. Two entries of one group must not share a slot, or the
// later one replaces the earlier.
const std::array<COptionsScreen::SOptionDescriptor, COptionsScreen::kOptionCount>
    COptionsScreen::kOptionTable = {{
        {"volume_sfx", kSlider, 100, 1, 0},
        {"volume_stream", kSlider, 100, 1, 1},
        {"volume_voice", kSlider, 100, 1, 2},
        {"power_kbd", kSlider, 100, 2, 0},
        {"power_mouse", kSlider, 100, 2, 1},
        {"scroll_border", kSlider, 10, 2, 2},
        {"rubber_select", kSlider, 10, 2, 3},
        {"shadow_units", kOnOff, 2, 0, 0},
        {"shadow_buildings", kOnOff, 2, 0, 1},
        {"shadow_flora", kOnOff, 2, 0, 2},
        {"marks", kOnOff, 2, 0, 4},
        {"footprints", kOnOff, 2, 0, 5},
        {"select_type", kOnOff, 2, 0, 6},
        {"show_path", kOnOff, 2, 0, 7},
        {"brightness", kSlider, 100, 0, 10},
        {"contrast", kSlider, 100, 0, 11},
        {"gamma", kSlider, 100, 0, 12},
        {"show_flying_hp", kOnOff, 2, 0, 8},
        {"show_tutorial", kOnOff, 2, 10, 11},
        {"autosave", kOnOff, 2, 3, 11},
        {"tooltip_time", kSlider, 20, 2, 4},
        {"switch_filters", kOnOff, 2, 3, 12},
        {"camera_reverse_x", kOnOff, 2, 2, 6},
        {"camera_reverse_y", kOnOff, 2, 2, 7},
        {"reverse_stereo", kOnOff, 2, 1, 4},
        {"difficulty", kOnOff, 2, 3, 0},
    }};

// The position is the group number used by the option table, by the action records and by the
// tabs. Groups 4 to 9 have no options, so their rows can come only from actions.
const std::array<const char*, COptionsScreen::kGroupCount> COptionsScreen::kGroupNames = {
    "video", "sound", "sens", "game", "select", "actions", "camera", "items", "spells", "cshots", "windows"};

// Turns a stored setting into the integer a control shows. Each case must stay the inverse of the
// same case in WriteOptionValue, since OK writes back rows the player did not touch as well. An
// unknown id gives 0.
int32_t COptionsScreen::ReadOptionValue(int32_t id, const CSettings& s) {
    switch (id) {
    case kVolumeSfx:
        return s.effectsVolume;
    case kVolumeStream:
        return s.streamingVolume;
    case kVolumeVoice:
        return s.speechVolume;
    case 3:
        // A stored power of 0 to 2 becomes 0 to 100, so 1.0 shows as 50. The scroll power stands
        // for the pitch, zoom and rotate powers too, because writing sets all four alike.
        return OptTruncate(s.cameraScrollPowerKeyboard * 50.0f);
    case 4:
        return OptTruncate(s.cameraScrollPowerMouse * 50.0f);
    case 5:
        return s.cameraBorderScrollArea;
    case 6:
        return s.cameraFrameSelectionArea / 10;
    // The setting is ten times the slider value: 40 is shown as 4.
    case kShadowUnits:
        return s.unitShadow;
    case kShadowBuildings:
        return s.buildingShadow;
    case kShadowFlora:
        return s.floraShadow;
    case 10:
        return s.bloodprints;
    case 11:
        return s.footprints;
    case 12:
        return s.selectionType;
    case 13:
        return s.drawPath;
    case kBrightness:
        return OptTruncate((s.brightness + 1.0f) * 50.0f);
    case kContrast:
        return OptTruncate((s.contrast + 1.0f) * 50.0f);
    case kGamma:
        return OptTruncate((s.gamma + 1.0f) * 50.0f);
    case 17:
        return s.drawFlyingHitPoints;
    case 18:
        return s.showTutorial;
    case 19:
        return s.autosave;
    case kTooltipTime:
        // One slider step is a quarter of the stored unit: 1.5 is shown as 6, and the full range
        // of 20 stands for 5.0.
        return OptTruncate(s.toolTipTime * 4.0f);
    case 21:
        return s.switchFilters;
    case kReverseX:
        // Any factor other than exactly 1 counts as reversed; writing gives either -1 or 1.
        return s.cameraFlipXFactor != 1.0f ? 1 : 0;
    case kReverseY:
        return s.cameraFlipYFactor != 1.0f ? 1 : 0;
    case kReverseStereo:
        return s.reverseStereo;
    case kDifficulty:
        // The spare level is shown rather than difficultyLevel. Outside a network game the two are
        // written together.
        return s.spareDifficultyLevel;
    default:
        return 0;
    }
}

// Stores one row value in the settings object and applies nothing to sound or renderer. An id
// without a case is ignored.
void COptionsScreen::WriteOptionValue(int32_t id, int32_t v, CSettings& s, bool networkGame) {
    // Worked out before the switch for the two camera power options, 3 and 4: 50 gives 1.0 and 100
    // gives 2.0.
    const float power = static_cast<float>(v) * 0.02f;
    switch (id) {
    case kVolumeSfx:
        s.effectsVolume = v;
        break;
    case kVolumeStream:
        s.streamingVolume = v;
        break;
    case kVolumeVoice:
        s.speechVolume = v;
        break;
    case 3:
        // One slider sets the scroll, pitch, zoom and rotate powers of the keyboard together; the
        // mouse slider does the same below.
        s.cameraScrollPowerKeyboard = s.cameraPitchPowerKeyboard = power;
        s.cameraZoomPowerKeyboard = s.cameraRotatePowerKeyboard = power;
        break;
    case 4:
        s.cameraScrollPowerMouse = s.cameraPitchPowerMouse = power;
        s.cameraZoomPowerMouse = s.cameraRotatePowerMouse = power;
        break;
    case 5:
        s.cameraBorderScrollArea = v;
        break;
    case 6:
        s.cameraFrameSelectionArea = v * 10;
        break;
    case kShadowUnits:
        s.unitShadow = v;
        break;
    case kShadowBuildings:
        s.buildingShadow = v;
        break;
    case kShadowFlora:
        s.floraShadow = v;
        break;
    case 10:
        s.bloodprints = v;
        break;
    case 11:
        s.footprints = v;
        break;
    case 12:
        s.selectionType = v;
        break;
    case 13:
        s.drawPath = v;
        break;
    case kBrightness:
        s.brightness = OptRampValue(v);
        break;
    case kContrast:
        s.contrast = OptRampValue(v);
        break;
    case kGamma:
        s.gamma = OptRampValue(v);
        break;
    case 17:
        s.drawFlyingHitPoints = v;
        break;
    case 18:
        s.showTutorial = v;
        break;
    case 19:
        s.autosave = v;
        break;
    case kTooltipTime:
        s.toolTipTime = static_cast<float>(v) * 0.25f;
        break;
    case 21:
        s.switchFilters = v;
        break;
    case kReverseX:
        s.cameraFlipXFactor = v != 0 ? -1.0f : 1.0f;
        break;
    case kReverseY:
        s.cameraFlipYFactor = v != 0 ? -1.0f : 1.0f;
        break;
    case kReverseStereo:
        s.reverseStereo = v;
        break;
    case kDifficulty:
        // A network game plays at its own difficulty; the player's choice waits for the next one.
        if (!networkGame) s.difficultyLevel = s.spareDifficultyLevel = v;
        break;
    default:
        break;
    }
}

// The slide belongs to the way in from the escape menu; opened otherwise, the screen stands
// complete from the first frame.
COptionsScreen::COptionsScreen(CInterface3D* owner, bool fromEscapeMenu)
    : CInterfaceScreen(owner), m_fromEscapeMenu(fromEscapeMenu), m_sliding(fromEscapeMenu) {}

COptionsScreen::~COptionsScreen() = default;

// Creates the elements, fills them and shows the first group. The zones must be added in the order
// of the kZone constants: OK, Cancel, eleven tabs, then fourteen rows, because clicks and tooltips
// find them by index.
void COptionsScreen::CreateScreen() {
    if (!m_owner) return;
    m_rect = {0, 0, 800, 600};
    AddTexture("saveload", kOptTextureKind);
    AddNewTexture(kOptRenderTextureSide, kOptRenderTextureSide, kOptRenderTextureKind);

    // Places a textured rectangle given in screen pixels, with the last four numbers as its
    // texture corners. The result can be null, so users of a figure check it.
    const auto quad = [&](float depth, platform::SRect r, int tx0, int ty0, int tx1, int ty1) {
        CI3DFigure* figure = AddShapeFigure();
        if (figure)
            figure->SetQuad(depth, kOptPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                            static_cast<float>(r.right), static_cast<float>(r.bottom), tx0, ty0, tx1, ty1);
        return figure;
    };
    // Dropping the texture leaves a rectangle of one flat colour; the top byte of the value is its
    // opacity.
    const auto plain = [](CI3DFigure* figure, uint32_t argb) {
        if (!figure) return;
        figure->m_texture = nullptr;
        figure->SetColourArgb(argb);
    };
    const auto zone = [&](platform::SRect r) {
        CInterfaceZone* added = AddZone();
        added->SetRect(r.left, r.top, r.right, r.bottom);
        return added;
    };

    const platform::SRect ok{213, 526, 287, 574}, cancel{513, 526, 587, 574};
    quad(3, ok, 81, 2, 155, 50);
    quad(3, cancel, 160, 2, 234, 50);
    zone(ok)->SetTooltip(70100, 1, 0);
    zone(cancel)->SetTooltip(70101, 1, 0);

    // The position given here is provisional, as Redraw moves the bar onto the selected row.
    m_bar = quad(3, {250, 108, 692, 132}, 0, 0, 256, 256);
    plain(m_bar, 0xC8A06800u);

    // Tabs and rows share a pitch of 24 pixels starting at 156, so tab 10 covers 396 to 420 and
    // lines up with row 10.
    for (int32_t g = 0; g < kGroupCount; ++g) {
        const std::string name = kGroupNames[static_cast<size_t>(g)];
        zone({100, 156 + 24 * g, 250, 180 + 24 * g})
            ->SetTooltipText(OptEntryBody("tip option_group_" + name), 1, 0);
        m_tabs[static_cast<size_t>(g)] = quad(3, {110, 158 + 24 * g, 240, 177 + 24 * g}, 122, 108, 252, 127);
        m_groupTitles[static_cast<size_t>(g)] = OptText("option_group_" + name);
    }

    if (CI3DFigure* frame = AddShapeFigure())
        frame->SetStripFrame(2, kOptPixelsPerUnit, 95, 95, 704, 505, 5.0f, 2, 254, 180, 249);
    plain(quad(5, {100, 100, 700, 500}, 0, 0, 256, 256), 0xA0000000u);

    // These zones end at x 520 while the sliders and selectors start at 530, so a click on a
    // control does not also hit its row. Their tooltips depend on the group and are set in
    // ShowGroup.
    for (int32_t r = 0; r < kRowSlots; ++r) zone({250, 156 + 24 * r, 520, 180 + 24 * r});

    // The surface starts at (100, 100), so the text rectangles in Redraw are 100 less than screen
    // coordinates both ways: y 60 there is 160 on screen.
    m_text = AddSurface(CInterfaceSurface::ConstructFromRect(
        *m_owner, {100, 100, 700, 500}, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent));

    m_model = AddModel(std::make_unique<CInterfaceModel>());
    // Without the model the screen works the same, unseen.
    if (m_model && m_model->Create("unmoco1", "escMenu00", "escMenu00labels")) {
        if (CObject3D* object = m_model->GetObject()) {
            CQuaternion turn;
            turn.SetAxisAngle(CVector{1, 0, 0}, std::numbers::pi_v<float> / 2);
            object->SetOrientation(turn);
        }
        // Everything is hidden first, so that of the model's parts just the two named next are
        // seen.
        m_model->ShowAllParts(false);
        m_model->ShowPart("options", true);
        m_model->ShowPart("optionslabel", true);
    }

    if (m_sliding) m_slideProgress = 0;
    PlaceModel(m_sliding ? kOptModelStartY : kOptModelRestY);
    m_waitingForKey = false;
    m_chosenKey = -1;

    // Off is given first and on second, so that the selection index equals the stored value, 0 or
    // 1. For the difficulty this makes 0 hard and 1 easy.
    const std::string off = OptText("option_off"), on = OptText("option_on");
    for (int32_t id = 0; id < kOptionCount; ++id) {
        SOptionRow& row = m_options[static_cast<size_t>(id)];
        row.descriptor = &kOptionTable[static_cast<size_t>(id)];
        // The vertical offset of the row slot: slot 10 gives 240, which puts a slider at 403 to
        // 413 and a selector at 400 to 416.
        const int32_t y = 24 * row.descriptor->row;
        if (row.descriptor->kind == kSlider) {
            // The screen takes ownership through AddElement; the row keeps a plain pointer for
            // polling and for showing or hiding the control.
            row.slider = static_cast<CHorizontalScrollBar*>(AddElement(std::make_unique<CHorizontalScrollBar>(
                m_owner, 530, 163 + y, 680, 173 + y, 3.0f, row.descriptor->range, 1.0f)));
        } else {
            const bool difficulty = id == kDifficulty;
            auto selector = std::make_unique<COptionSelector>(m_owner, 530, 160 + y, 690, 176 + y,
                                                              difficulty ? OptText("difficulty_hard") : off);
            selector->AddItem(difficulty ? OptText("difficulty_easy") : on);
            row.selector = static_cast<COptionSelector*>(AddElement(std::move(selector)));
        }
    }

    // The order matters: BuildActionRows reads the bindings copied by LoadValues, and ShowGroup
    // needs both the controls and the action rows to fill its slots and draw them.
    LoadValues();
    BuildActionRows();
    m_shadowsChanged = false;
    ShowGroup(0);
    if (m_text) m_text->SetVisible(!m_sliding, false);
    // Without a slide the tutorial is shown right away; otherwise Update does it when the slide
    // ends.
    if (!m_sliding) m_owner->ShowTutorial(false);
}

// Takes a working copy of the bindings, so Cancel can drop edits simply by not copying them back.
// The value of a row comes from the settings and not from the control, so an untouched row is
// written back on OK just as it was read here.
void COptionsScreen::LoadValues() {
    m_bindings = KeyBindings;
    const CSettings& settings = GetSettings();
    for (int32_t id = 0; id < kOptionCount; ++id) {
        SOptionRow& row = m_options[static_cast<size_t>(id)];
        row.value = ReadOptionValue(id, settings);
        int32_t ignored = 0;
        // The controls take the values without reporting them as the player's changes.
        if (row.slider) {
            row.slider->SetPosition(row.value);
            row.slider->GetPositionChanged(ignored);
        }
        if (row.selector) {
            row.selector->SetSelection(row.value);
            row.selector->GetSelectionChanged(ignored);
        }
    }
}

// Makes one row for each action code. Codes start at 1 because 0 in the bindings means that a key
// has no action. An action without a known key still gets a row, with empty key text.
void COptionsScreen::BuildActionRows() {
    m_actions.clear();
    for (size_t code = 1; code < ActionTable.size(); ++code) {
        SActionRow& row = m_actions.emplace_back();
        row.action = &ActionTable[code];
        row.label = OptText(std::string("action_") + row.action->name);
        // Only the lowest bound key is listed (and so rebound); others keep their binding.
        for (int32_t key = 0; key < kKeyCodeCount; ++key)
            if (m_bindings[static_cast<size_t>(key)] == row.action->code && FindKeyRecord(key)) {
                row.keys.push_back(key);
                break;
            }
        BuildKeyText(row);
    }
}

// The text is a cached form of the key list, so it must be rebuilt after each change to the list.
// Keys without a record are left out.
void COptionsScreen::BuildKeyText(SActionRow& row) const {
    row.keyText.clear();
    for (const int32_t key : row.keys) {
        const SKeyRecord* record = FindKeyRecord(key);
        if (!record) continue;
        if (!row.keyText.empty()) row.keyText += kKeySeparator;
        row.keyText += record->displayName;
    }
}

const COptionsScreen::SActionRow* COptionsScreen::FindActionRow(int32_t code) const {
    for (const SActionRow& row : m_actions)
        if (row.action->code == code) return &row;
    return nullptr;
}

// The pointer leads into m_actions and holds until the rows are rebuilt. It is null when the
// selected slot is empty or holds an option, which is how callers tell the kinds of row apart.
COptionsScreen::SActionRow* COptionsScreen::SelectedActionRow() {
    const SRowSlot& slot = m_slots[static_cast<size_t>(std::clamp(m_selectedRow, 0, kRowSlots - 1))];
    return slot.action >= 0 ? &m_actions[static_cast<size_t>(slot.action)] : nullptr;
}

COptionsScreen::SOptionRow* COptionsScreen::SelectedOptionRow() {
    const SRowSlot& slot = m_slots[static_cast<size_t>(std::clamp(m_selectedRow, 0, kRowSlots - 1))];
    return slot.option >= 0 ? &m_options[static_cast<size_t>(slot.option)] : nullptr;
}

// Refills the row slots for one group, selects its first filled row and redraws. The clamp makes
// Page Up stop at the first group and Page Down at the last instead of wrapping round.
void COptionsScreen::ShowGroup(int32_t group) {
    m_group = std::clamp(group, 0, kGroupCount - 1);
    // Default slots hold -1 in both indices, so nothing of the previous group stays clickable. The
    // row tooltips are cleared next for the same reason.
    m_slots.fill({});
    for (int32_t r = 0; r < kRowSlots; ++r)
        if (CInterfaceZone* zone = GetZone(static_cast<size_t>(kZoneFirstRow + r))) zone->SetTooltip(0, 1, 0);

    const auto place = [&](int32_t row, const std::string& tip) -> SRowSlot* {
        // A row outside the fourteen slots gets no place, and its option or action is then not
        // listed.
        if (row < 0 || row >= kRowSlots) return nullptr;
        if (CInterfaceZone* zone = GetZone(static_cast<size_t>(kZoneFirstRow + row)))
            zone->SetTooltipText(OptEntryBody(tip), 1, 0);
        return &m_slots[static_cast<size_t>(row)];
    };
    for (int32_t id = 0; id < kOptionCount; ++id) {
        SOptionRow& row = m_options[static_cast<size_t>(id)];
        const bool shown = row.descriptor->group == m_group;
        if (shown)
            if (SRowSlot* slot =
                    place(row.descriptor->row, std::string("tip option_") + row.descriptor->name))
                slot->option = id;
        // Visibility is set for shown and hidden rows alike, which also takes away the controls of
        // the group just left.
        if (row.slider) row.slider->SetVisible(shown, true);
        if (row.selector) row.selector->SetVisible(shown, true);
    }
    for (size_t i = 0; i < m_actions.size(); ++i) {
        const SActionRecord& action = *m_actions[i].action;
        if (action.group != m_group) continue;
        if (SRowSlot* slot = place(action.row, std::string("tip action_") + action.name))
            slot->action = static_cast<int32_t>(i);
    }
    // An empty group keeps slot 0 selected; the slot is empty, so both Selected functions return
    // null for it.
    m_selectedRow = 0;
    for (int32_t r = 0; r < kRowSlots; ++r)
        if (!m_slots[static_cast<size_t>(r)].Empty()) {
            m_selectedRow = r;
            break;
        }
    m_waitingForKey = false;
    Redraw();
}

// Repaints the whole text surface from the current state. It must be called after a change of
// group, selection, waiting state or key text. Option values are not drawn here, since the sliders
// and selectors show them.
void COptionsScreen::Redraw() {
    // The value 168 is the middle of row 0, which spans 156 to 180; row 10 puts the bar at 408.
    if (m_bar) m_bar->SetScreenPosition(470, static_cast<float>(168 + 24 * m_selectedRow), 3.0f);
    for (int32_t g = 0; g < kGroupCount; ++g)
        if (CI3DFigure* tab = m_tabs[static_cast<size_t>(g)]) {
            const float shade = g == m_group ? 1.0f : 0.5f;
            std::fill(std::begin(tab->m_colour), std::end(tab->m_colour), shade);
        }
    if (!m_text) return;
    m_text->Clear();
    constexpr uint32_t kLine = platform::kDtLeft | platform::kDtNoPrefix;
    for (int32_t g = 0; g < kGroupCount; ++g)
        m_text->DrawText(m_groupTitles[static_cast<size_t>(g)], {10, 60 + 24 * g, 140, 80 + 24 * g}, 1,
                         g == m_group ? kTextColour : kDimTextColour, kLine, true);
    m_text->DrawText(m_groupTitles[static_cast<size_t>(m_group)], {0, 10, 600, 34}, 2, kTextColour,
                     platform::kDtCenter | platform::kDtNoPrefix, true);
    for (int32_t r = 0; r < kRowSlots; ++r) {
        const SRowSlot& slot = m_slots[static_cast<size_t>(r)];
        const platform::SRect label{160, 60 + 24 * r, 420, 80 + 24 * r};
        if (slot.action >= 0) {
            const SActionRow& row = m_actions[static_cast<size_t>(slot.action)];
            // The waiting colour marks just the selected row, the one that will receive the next
            // key.
            const uint32_t colour = m_waitingForKey && r == m_selectedRow ? kWaitingColour : kTextColour;
            m_text->DrawText(row.label, label, 1, colour, kLine, true);
            m_text->DrawText(row.keyText, {430, 60 + 24 * r, 590, 80 + 24 * r}, 1, colour, kLine, true);
        } else if (slot.option >= 0) {
            const char* name = m_options[static_cast<size_t>(slot.option)].descriptor->name;
            m_text->DrawText(OptText(std::string("option_") + name), label, 1, kTextColour, kLine, true);
        }
    }
}

void COptionsScreen::PlaceModel(float y) {
    if (m_model) m_model->SetScreenPosition(400, y, kOptModelDepth);
}

// While sliding, the model alone is drawn and the base class drawing is skipped, so panel and
// controls stay unseen until the model is at rest.
bool COptionsScreen::Draw(CVisualizator* renderer) {
    if (m_sliding) {
        const float t = m_slideProgress;
        // Speeds up in the first half and slows down in the second; both formulas give 0.5 at t =
        // 0.5, so there is no jump. At t = 0.25 the result is 0.125, and the model stands at 700 -
        // 220 * 0.125 = 672.5.
        const float eased = t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        PlaceModel(kOptModelStartY - (kOptModelStartY - kOptModelRestY) * eased);
        if (m_text) m_text->SetVisible(false, false);
        if (m_model) m_model->Draw(renderer);
        return true;
    }
    if (m_text) m_text->SetVisible(true, false);
    PlaceModel(kOptModelRestY);
    return CInterfaceScreen::Draw(renderer);
}

void COptionsScreen::DrawSurfaces() {
    if (!m_sliding) CInterfaceScreen::DrawSurfaces();
}

// Sends the values of the rows, not of the settings, so the player sees a change before it is
// confirmed. The renderer takes all three at once, so the two unmoved sliders are sent too.
void COptionsScreen::ApplyGamma() {
    if (CVisualizator* renderer = GetVisualizator())
        renderer->SetGamma(OptRampValue(m_options[kBrightness].value),
                           OptRampValue(m_options[kContrast].value), OptRampValue(m_options[kGamma].value));
}

// Advances the slide, then asks each control whether it has changed. This is the one place where
// changes made by mouse or keyboard reach the row values that Confirm writes.
void COptionsScreen::Update() {
    CInterfaceScreen::Update();
    if (m_sliding) {
        m_slideProgress += GetFrameSeconds() / kOptSlideSeconds;
        // The slide ends in the same call that carries the progress past 1, so Draw does not ease
        // with a value above 1.
        if (m_slideProgress > 1.0f) {
            m_sliding = false;
            if (m_owner) m_owner->ShowTutorial(false);
        }
    }
    bool gamma = false;
    for (int32_t id = 0; id < kOptionCount; ++id) {
        SOptionRow& row = m_options[static_cast<size_t>(id)];
        int32_t value = 0;
        if (row.slider && row.slider->GetPositionChanged(value)) {
            row.value = value;
            CSoundManager* sound = GetSoundManager();
            if (id == kVolumeSfx && sound) sound->SetSfxVolume(value);
            if (id == kVolumeStream && sound) sound->SetStreamVolume(value);
            if (id == kVolumeVoice && sound) sound->SetSpeechVolume(value);
            // Changes are gathered over the loop, so the ramp is set once per update even if
            // several of its sliders moved.
            gamma = gamma || id == kBrightness || id == kContrast || id == kGamma;
        }
        if (row.selector && row.selector->GetSelectionChanged(value)) {
            row.value = value;
            // The flag stays set even if the player switches the shadow back; it is acted on only
            // in Confirm.
            if (id == kShadowUnits || id == kShadowBuildings || id == kShadowFlora) m_shadowsChanged = true;
            if (id == kReverseStereo)
                if (CSoundManager* sound = GetSoundManager()) sound->m_reverseStereo = value != 0;
        }
    }
    if (gamma) ApplyGamma();
}

void COptionsScreen::Close() {
    if (m_owner) m_owner->CloseTopScreen(kClosedResult);
}

// Writes all the rows, changed or not. Volumes, gamma and stereo need no further call here, as
// Update applied them while they were being moved.
void COptionsScreen::Confirm() {
    KeyBindings = m_bindings;
    CSettings& settings = GetSettings();
    const bool network = GetGameFlow().IsNetworkGame();
    for (int32_t id = 0; id < kOptionCount; ++id)
        WriteOptionValue(id, m_options[static_cast<size_t>(id)].value, settings, network);
    // Comes after the loop above, so the settings already hold the new shadow choices when the
    // world client is called.
    if (m_shadowsChanged) GetWorldClient().DropDisabledShadows();
    if (m_owner) m_owner->PlaySound(kOptOkSound, false);
    Close();
}

// The settings have not been written while the screen was open, so they are the source for undoing
// the live changes. Edited bindings and other row values are simply not copied back.
void COptionsScreen::Cancel() {
    const CSettings& settings = GetSettings();
    OptApplyVolumes(settings.effectsVolume, settings.streamingVolume, settings.speechVolume);
    if (CVisualizator* renderer = GetVisualizator())
        renderer->SetGamma(settings.brightness, settings.contrast, settings.gamma);
    if (CSoundManager* sound = GetSoundManager()) sound->m_reverseStereo = settings.reverseStereo != 0;
    if (m_owner) m_owner->PlaySound(kOptCancelSound, false);
    Close();
}

// Moves the selection and gives up a pending wait for a key. It does not check that the slot is
// filled; the callers do so first.
void COptionsScreen::SelectRow(int32_t slot) {
    m_selectedRow = std::clamp(slot, 0, kRowSlots - 1);
    m_waitingForKey = false;
    Redraw();
}

// Skips empty slots and does not wrap. With slots 0 to 2 and 4 filled, a step of 1 gives 4 from
// slot 2 and -1 from slot 4. The step must be 1 or -1, as 0 would not move on.
int32_t COptionsScreen::NextFilledSlot(int32_t step) const {
    for (int32_t r = m_selectedRow + step; r >= 0 && r < kRowSlots; r += step)
        if (!m_slots[static_cast<size_t>(r)].Empty()) return r;
    return -1;
}

// From here the next key press goes to TakeKey instead of the menu keys. The caller redraws to
// show the waiting colour.
void COptionsScreen::StartWaiting() {
    m_waitingForKey = true;
    m_chosenKey = -1;
}

// Changes the selector alone; the row value follows when Update polls it, together with any live
// effect.
void COptionsScreen::StepSelector(SOptionRow& row) {
    if (row.selector) row.selector->SetSelection(row.selector->GetSelection() + 1);
}

// Clicks do nothing during the slide. Zone numbers are turned into group or row by subtracting the
// first of their kind: zone 15 is row 2. Picking a tab or a filled row ends a wait for a key,
// while a click on an empty row changes nothing here.
void COptionsScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_sliding || !m_owner) return;
    const int32_t zone = ZoneAt(x, y);
    if (zone == kZoneOk) {
        Confirm();
    } else if (zone == kZoneCancel) {
        Cancel();
    } else if (zone >= kZoneFirstGroup && zone < kZoneFirstGroup + kGroupCount) {
        m_owner->PlaySound(kOptSelectSound, false);
        m_waitingForKey = false;
        ShowGroup(zone - kZoneFirstGroup);
    } else if (zone >= kZoneFirstRow && zone < kZoneFirstRow + kRowSlots &&
               !m_slots[static_cast<size_t>(zone - kZoneFirstRow)].Empty()) {
        m_owner->PlaySound(kOptSelectSound, false);
        SelectRow(zone - kZoneFirstRow);
    }
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
}

// Double-clicking an action row starts waiting for its new key, and on a selector row it steps the
// choice. Slider rows have no double-click action of their own.
void COptionsScreen::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_sliding || !m_owner) return;
    CInterfaceScreen::OnLButtonDblClk(keyFlags, x, y);
    const int32_t zone = ZoneAt(x, y);
    if (zone < kZoneFirstRow || zone >= kZoneFirstRow + kRowSlots) return;
    const SRowSlot slot = m_slots[static_cast<size_t>(zone - kZoneFirstRow)];
    if (slot.action >= 0) {
        m_owner->PlaySound(kOptSelectSound, false);
        m_selectedRow = zone - kZoneFirstRow;
        StartWaiting();
        Redraw();
    } else if (slot.option >= 0 && m_options[static_cast<size_t>(slot.option)].selector) {
        StepSelector(m_options[static_cast<size_t>(slot.option)]);
        m_owner->PlaySound(kOptOkSound, false);
        Redraw();
    }
}

// While a key is awaited, each press goes to TakeKey, so the arrows, Enter and Page keys can be
// offered for binding instead of moving through the menu.
void COptionsScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    if (m_sliding || !m_owner) return;
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (m_waitingForKey) {
        // On Windows the low nine bits are the scan code and the extended-key flag, which keeps
        // pairs apart: left Ctrl is 0x1D and right Ctrl is 0x11D.
        TakeKey(keyFlags & 0x1FF);
        SetHandled(true);
        return;
    }
    switch (virtualKey) {
    case kOptKeyEnter:
        // Enter waits for a key on an action row and steps a selector. On a slider or an empty
        // slot it is only marked as handled, with no sound.
        if (SelectedActionRow()) {
            StartWaiting();
        } else if (SOptionRow* row = SelectedOptionRow(); row && row->selector) {
            StepSelector(*row);
        } else {
            SetHandled(true);
            return;
        }
        m_owner->PlaySound(kOptOkSound, false);
        Redraw();
        break;
    case kOptKeyEscape:
        Cancel();
        break;
    case kOptKeyPageUp:
    case kOptKeyPageDown:
        m_owner->PlaySound(kOptSelectSound, false);
        ShowGroup(m_group + (virtualKey == kOptKeyPageUp ? -1 : 1));
        break;
    case kOptKeyLeft:
    case kOptKeyRight:
        // Update sees the moved slider as a player change, so the value and its live effect follow
        // from there. This case returns without marking the key as handled.
        if (SOptionRow* row = SelectedOptionRow(); row && row->slider)
            row->slider->SetPosition(row->slider->GetPosition() + (virtualKey == kOptKeyLeft ? -1 : 1));
        return;
    case kOptKeyUp:
    case kOptKeyDown: {
        m_owner->PlaySound(kOptSelectSound, false);
        // At the first or last filled row the result is -1: the selection stays, and the key still
        // counts as handled.
        const int32_t next = NextFilledSlot(virtualKey == kOptKeyUp ? -1 : 1);
        if (next >= 0) SelectRow(next);
        break;
    }
    default:
        return;
    }
    SetHandled(true);
}

// Handles the key pressed during a wait. Esc gives up and leaves the binding as it was. A key
// without a record gets the cancel sound and the wait goes on. A free key, or one the action
// already has, is assigned at once, and one held by another action needs the player's consent.
void COptionsScreen::TakeKey(int32_t key) {
    if (key == kOptEscapeScan) {
        m_waitingForKey = false;
        Redraw();
        return;
    }
    const SKeyRecord* record = FindKeyRecord(key);
    if (!record) {
        m_owner->PlaySound(kOptCancelSound, false);
        return;
    }
    m_waitingForKey = false;
    if (SActionRow* row = SelectedActionRow()) {
        m_owner->PlaySound(kOptOkSound, false);
        const int32_t holder = m_bindings[static_cast<size_t>(key)];
        // A binding of 0 means the key is free. A code without a row also counts as free, since
        // there is no label to show in the question.
        const SActionRow* other = holder > 0 ? FindActionRow(holder) : nullptr;
        if (other && other != row) {
            // Kept for OnChildClosed, which assigns it once the box is answered. The assignment
            // goes to the selected row, so the selection must not change in between.
            m_chosenKey = key;
            auto box = std::make_unique<CMessageBoxScreen>(
                m_owner, "key_already_mapped", "key_already_mapped_msg", kKeyTakenBox,
                CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 1);
            box->SetText(
                FormatChecked(OptText("key_already_mapped_msg"), {record->displayName, other->label}));
            m_owner->PushScreen(std::move(box), true, true);
        } else {
            AssignKey(key);
        }
    }
    Redraw();
}

// Gives the key to the selected action and takes it from its holder. If A has key 30 and B has 31,
// giving 31 to A sets binding 30 to 0, lists 31 under A, removes it from B and stores the code of
// A at 31. It changes the working copy, which becomes active on OK.
void COptionsScreen::AssignKey(int32_t key) {
    SActionRow* row = SelectedActionRow();
    if (!row || key < 0 || key >= kKeyCodeCount) return;
    const int32_t holder = m_bindings[static_cast<size_t>(key)];
    SActionRow* other = nullptr;
    for (SActionRow& candidate : m_actions)
        if (holder > 0 && candidate.action->code == holder) other = &candidate;
    // If the key already belongs to this action, nothing is released and its key list stays; the
    // line at the end just stores the same code again.
    if (other != row) {
        // The old key must be released before the list is cleared, because the list is what tells
        // which binding to reset.
        for (const int32_t bound : row->keys) m_bindings[static_cast<size_t>(bound)] = 0;
        row->keys.clear();
        row->keys.push_back(key);
        if (other) {
            std::erase(other->keys, key);
            BuildKeyText(*other);
        }
        BuildKeyText(*row);
    }
    m_bindings[static_cast<size_t>(key)] = static_cast<int8_t>(row->action->code);
}

// The result joins the box id with the button, so 0x10001 means the player agreed to take the key.
// Any other result leaves the bindings alone. The remembered key is dropped in both cases, so a
// later box cannot assign it again.
void COptionsScreen::OnChildClosed(int32_t result) {
    if (result == (kKeyTakenBox | 1)) AssignKey(m_chosenKey);
    m_chosenKey = -1;
    Redraw();
}
