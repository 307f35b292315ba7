#include "ui/MPCharacterScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "audio/AcksDatabase.h"
#include "core/CrtRandom.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "game/SavedParty.h"
#include "items/Item.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "objects/MapObject.h"
#include "platform/Files.h"
#include "platform/Fonts.h"
#include "ui/CampHeroes.h"
#include "ui/CampScreen.h"
#include "ui/ConnectScreen.h"
#include "ui/EquipmentPanel.h"
#include "ui/HeroPanels.h"
#include "ui/InfoPanel.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceModel.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/ScrollBar.h"
#include "ui/SlotPanel.h"
#include "ui/SlotView.h"
#include "ui/TextEdit.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kMpcTextureKind = 3;
constexpr float kMpcPixelsPerUnit = 100.0f;
constexpr int32_t kMpcFont = 1, kMpcSmallFont = 0;
constexpr uint32_t kMpcWhite = 0xFFFFFF, kMpcTextColour = 0xA7D7E4, kMpcCaretColour = 0x31B3FF;
constexpr uint32_t kMpcSelectionColour = 0xC8A06800u, kMpcShadeColour = 0xA0000000u;
// The selection bar is a character row's size in the list and a voice row's size in the
// appearance mode.
constexpr platform::SRect kMpcCharacterBar{110, 250, 370, 274}, kMpcVoiceBar{15, 310, 180, 325};
constexpr int32_t kMpcNameLength = 10;
constexpr float kMpcTwoPi = 2.0f * std::numbers::pi_v<float>;

constexpr int32_t kMpcEnter = 13, kMpcEscape = 27, kMpcPageUp = 33, kMpcPageDown = 34, kMpcUp = 38,
                  kMpcDown = 40;

constexpr const char* kMpcSelectSound = "buttons\\save\\select.wav";
constexpr const char* kMpcOkSound = "buttons\\messbox\\ok.wav";
constexpr const char* kMpcCancelSound = "buttons\\messbox\\cancel.wav";
constexpr const char* kMpcTurnSound = "buttons\\camp\\move.wav";

constexpr std::array<const char*, 4> kMpcMenuKeys{"lmp_pers_new", "lmp_pers_rename", "lmp_pers_delete",
                                                  "lmp_pers_redress"};

std::string MpcText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = GetGameFlow().GetTextManager()) texts->GetString(key, text);
    return text;
}

std::string_view MpcTrim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The name part of a display name: what stands before its first '|', trimmed.
std::string MpcNamePart(std::string_view displayName) {
    const size_t bar = displayName.find('|');
    return std::string(MpcTrim(displayName.substr(0, bar)));
}

void MpcColour(CI3DFigure* figure, float level) {
    if (figure) figure->m_colour[0] = figure->m_colour[1] = figure->m_colour[2] = level;
}

void MpcShow(CInterfaceElement* element, bool shown) {
    if (element) element->SetVisible(shown, true);
}

CItem* MpcFirst(CHeroRecord::CItemList& list) {
    for (const auto& held : list)
        if (CItem* item = held.Get()) return item;
    return nullptr;
}

bool MpcHolds(const CHeroRecord::CItemList& list, const CItem* item) {
    return item &&
           std::any_of(list.begin(), list.end(), [item](const auto& held) { return held.Get() == item; });
}

} // namespace

CMPCharacterScreen::CMPCharacterScreen(CInterface3D* owner) : CSlotScreen(owner) {}

CMPCharacterScreen::~CMPCharacterScreen() = default;

template <class T> T* CMPCharacterScreen::AddPanel(std::unique_ptr<T> panel) {
    T* raw = panel.get();
    return AddElement(std::move(panel)) ? raw : nullptr;
}

CSavedPartyList& CMPCharacterScreen::List() const {
    return GetSavedPartyList();
}

int32_t CMPCharacterScreen::CharacterCount() const {
    return static_cast<int32_t>(List().entries.size());
}

void CMPCharacterScreen::PlayUiSound(const char* name) {
    if (m_owner) m_owner->PlaySound(name, false);
}

void CMPCharacterScreen::CreateScreen() {
    m_rect = {0, 0, 800, 600};
    CGameFlow& flow = GetGameFlow();
    flow.SelectDatabase(true);

    AddTexture("campinfo", kMpcTextureKind);
    m_model = AddModel(std::make_unique<CInterfaceModel>());
    // Without the model the screen works the same, only its title is not seen.
    if (m_model && m_model->Create("unmoco2", "MainMenu00", "MainMenu00labels")) {
        if (CObject3D* object = m_model->GetObject()) {
            CQuaternion turn;
            turn.SetAxisAngle(CVector{1, 0, 0}, 1.2f * std::numbers::pi_v<float> / 2);
            object->SetOrientation(turn);
        }
        m_model->SetScreenPosition(400, 350, 8.0f);
        m_model->ShowAllParts(false);
    }
    SetZone(kBackZone, {600, 400, 680, 500}, 0);
    SetZone(kActionZone, {720, 400, 800, 500}, 0);
    SetZone(kTurnLeftZone, {300, 470, 330, 500}, 0);
    SetZone(kTurnRightZone, {470, 470, 500, 500}, 0);
    SetZone(kResetZone, {680, 430, 720, 470}, 0);
    for (int32_t i = 0; i < 4; ++i) SetZone(kNewZone + i, {180, 112 + 24 * i, 310, 136 + 24 * i}, 0);

    CreateSlotView();
    AddTexture("saveload", kMpcTextureKind);
    BuildFigures();

    CTexture* sheet = GetTextureCount() > kSheetTexture ? GetTexture(kSheetTexture) : nullptr;
    CTexture* cells = GetTextureCount() > kCellTexture ? GetTexture(kCellTexture) : nullptr;
    CParty* party = flow.GetPlayerParty();
    if ((m_info = AddPanel(std::make_unique<CInfoPanel>(m_owner, this)))) m_info->Init(600, 100);
    if ((m_stats = AddPanel(std::make_unique<CHeroStatsPanel>(m_owner, this)))) m_stats->Init(sheet);
    if ((m_equipment = AddPanel(std::make_unique<CEquipmentPanel>(m_owner, this))))
        m_equipment->Init(false, cells);
    if ((m_spellBook = AddPanel(std::make_unique<CSpellBookPanel>(m_owner, this))))
        m_spellBook->Init(false, cells);
    if ((m_skills = AddPanel(std::make_unique<CSkillsPanel>(m_owner, this)))) m_skills->Init(party);
    if (m_skills && sheet) m_skills->AddTextureObject(sheet);
    m_listBar = AddPanel(std::make_unique<CScrollBar>(m_owner, 110, 250, 384, 490, 3.0f, 0, 1.0f));

    BuildPrototypeLists();
    BuildTextFields();

    const auto surface = [this](size_t index, const platform::SRect& rect) {
        m_surfaces[index] = m_owner ? AddSurface(CInterfaceSurface::ConstructFromRect(
                                          *m_owner, rect, CInterfaceSurface::kOverlay))
                                    : nullptr;
    };
    surface(kListSurface, {100, 240, 390, 500});
    surface(kMenuSurface, {100, 100, 390, 220});
    surface(kVoiceSurface, {0, 300, 200, 500});
    surface(kRenameSurface, {425, 110, 555, 126});
    if (CInterfaceSurface* menu = m_surfaces[kMenuSurface])
        for (int32_t i = 0; i < 4; ++i)
            menu->DrawText(MpcText(kMpcMenuKeys[static_cast<size_t>(i)]), {0, 16 + 24 * i, 290, 36 + 24 * i},
                           kMpcFont, kMpcWhite, platform::kDtCenter | platform::kDtNoPrefix, true);

    m_heroes = std::make_unique<CCampHeroes>(m_owner, this);
    m_heroes->SetParty(party);

    CSavedPartyList& list = List();
    list.folder = flow.GetWorkPath() + "mp\\";
    list.Refresh();
    FollowListRange();
    m_built = true;
    m_selected = list.entries.empty() ? -1 : 0;
    m_firstRow = 0;
    SetMode(kListMode);
}

void CMPCharacterScreen::SetZone(int32_t index, const platform::SRect& rect, int32_t tip) {
    while (GetZoneCount() <= static_cast<size_t>(index)) AddZone();
    CInterfaceZone* zone = GetZone(static_cast<size_t>(index));
    zone->SetRect(rect.left, rect.top, rect.right, rect.bottom);
    zone->SetTooltip(tip, 1, 0);
}

void CMPCharacterScreen::BuildFigures() {
    CTexture* saveload = GetTextureCount() > 0 ? GetTexture(GetTextureCount() - 1) : nullptr;
    m_figures.clear();
    const auto quad = [this](float depth, const platform::SRect& r, CTexture* texture, int tx0, int ty0,
                             int tx1, int ty1) {
        CI3DFigure* figure = AddShapeFigure();
        m_figures.push_back(figure);
        if (!figure) return figure;
        figure->SetQuad(depth, kMpcPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                        static_cast<float>(r.right), static_cast<float>(r.bottom), tx0, ty0, tx1, ty1);
        figure->m_texture = texture;
        return figure;
    };
    const auto plain = [&quad](float depth, const platform::SRect& r, uint32_t argb) {
        CI3DFigure* figure = quad(depth, r, nullptr, 0, 0, 256, 256);
        if (figure) figure->SetColourArgb(argb);
        return figure;
    };
    CTexture* sheet = GetTextureCount() > kSheetTexture ? GetTexture(kSheetTexture) : nullptr;
    quad(3, {163, 526, 237, 574}, saveload, 81, 2, 155, 50);
    quad(3, {563, 526, 637, 574}, saveload, 160, 2, 234, 50);
    plain(3, kMpcCharacterBar, kMpcSelectionColour);
    for (const char* name : {"campm1", "campm2", "campm3", "campm4"})
        quad(7, {0, 0, 100, 100}, AddTexture(name, kMpcTextureKind), 0, 0, 256, 256);
    quad(3, {680, 430, 720, 470}, sheet, 84, 152, 124, 192);
    quad(3, {620, 430, 660, 470}, sheet, 2, 152, 42, 192);
    quad(3, {740, 430, 780, 470}, sheet, 43, 152, 83, 192);
    for (const platform::SRect& r : {platform::SRect{95, 95, 395, 225}, platform::SRect{95, 235, 395, 505},
                                     platform::SRect{405, 95, 705, 505}}) {
        CI3DFigure* frame = AddShapeFigure();
        m_figures.push_back(frame);
        if (frame)
            frame->SetStripFrame(2, kMpcPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                                 static_cast<float>(r.right), static_cast<float>(r.bottom), 5.0f, 2, 254, 180,
                                 249);
        if (frame) frame->m_texture = saveload;
    }
    plain(5, {100, 100, 390, 220}, kMpcShadeColour);
    plain(5, {100, 240, 390, 500}, kMpcShadeColour);
    for (int32_t i = 0; i < 4; ++i)
        quad(3, {180, 115 + 24 * i, 310, 134 + 24 * i}, sheet, 122, 108, 252, 127);
}

void CMPCharacterScreen::BuildPrototypeLists() {
    m_malePrototypes.clear();
    m_femalePrototypes.clear();
    m_maleVoices.clear();
    m_femaleVoices.clear();
    const CUnitDatabase& units = GetUnitDatabase();
    const std::string maleLabel = MpcText("lmp_male_voice"), femaleLabel = MpcText("lmp_female_voice");
    // A unit type is a hero template with the prototype record of its name; a record
    // hidden by a later one of the same name is passed over.
    for (size_t i = 0; i < units.GetPrototypeCount(); ++i) {
        const CUnitPrototype* prototype = units.GetPrototype(static_cast<int32_t>(i));
        if (!prototype || units.FindPrototypeIndex(prototype->name) != static_cast<int32_t>(i)) continue;
        const CHeroTemplate* type = units.FindHeroTemplate(prototype->name);
        const CUnitModelRecord* model = units.GetUnitModelRecord(prototype->modelIndex);
        if (!type || !model) continue;
        const bool male = EqualsNoCaseAZ(model->figureName, "unhuma");
        if (!male && !EqualsNoCaseAZ(model->figureName, "unhufe")) continue;
        (male ? m_malePrototypes : m_femalePrototypes).push_back(type->name);
        if (type->listedFlag == 0) continue;
        std::vector<SVoice>& voices = male ? m_maleVoices : m_femaleVoices;
        voices.push_back({type->name, FormatChecked("%s %d", {male ? maleLabel : femaleLabel,
                                                              static_cast<int32_t>(voices.size()) + 1})});
    }
    std::sort(m_malePrototypes.begin(), m_malePrototypes.end());
    std::sort(m_femalePrototypes.begin(), m_femalePrototypes.end());
    std::reverse(m_femalePrototypes.begin(), m_femalePrototypes.end());

    if ((m_maleStrip =
             AddPanel(std::make_unique<CHeroFaceStripPanel>(m_owner, this, CSlotPanel::kPartyStrip))))
        m_maleStrip->Init(&m_malePrototypes, true, false);
    if ((m_femaleStrip =
             AddPanel(std::make_unique<CHeroFaceStripPanel>(m_owner, this, CSlotPanel::kPartyStrip))))
        m_femaleStrip->Init(&m_femalePrototypes, false, false);
}

void CMPCharacterScreen::BuildTextFields() {
    if ((m_nameField = AddPanel(std::make_unique<CTextEdit>(m_owner, 0, 127, 200, 143)))) {
        m_nameField->SetStyle(CTextEdit::kDigits | CTextEdit::kLetters, true, kMpcFont, kMpcNameLength,
                              kMpcWhite, kMpcCaretColour);
        m_nameField->SetActive(false);
        MpcShow(m_nameField, false);
    }
    if ((m_titleField = AddPanel(std::make_unique<CTextEdit>(m_owner, 558, 110, 695, 126)))) {
        m_titleField->SetStyle(CTextEdit::kDigits | CTextEdit::kLetters, false, kMpcFont, kMpcNameLength,
                               kMpcTextColour, kMpcCaretColour);
        m_titleField->SetActive(false);
        MpcShow(m_titleField, false);
    }
    if ((m_voiceBar = AddPanel(std::make_unique<CScrollBar>(m_owner, 10, 325, 190, 490, 3.0f, 0, 1.0f))))
        MpcShow(m_voiceBar, false);
    m_sampleId = -1;
    m_firstVoiceRow = 0;
    m_selectedVoice = 0;
    m_femaleVoiceList = false;
}

void CMPCharacterScreen::DestroyScreen() {
    if (m_built) (void)List().SaveAll(); // a file not written is told by the save
    RemoveHeroModel();
    if (m_info) m_info->ShowItem(nullptr);
    if (m_owner && m_sampleId >= 0) m_owner->StopSound(m_sampleId);
    m_sampleId = -1;
    m_chosen.fill(nullptr);
    SetHoveredItem(nullptr);
    m_built = false;
}

void CMPCharacterScreen::FollowListRange() {
    const int32_t count = CharacterCount();
    if (m_listBar) m_listBar->SetRange(count > kListRows ? count - kListRows : 0);
}

const std::vector<CMPCharacterScreen::SVoice>& CMPCharacterScreen::GetVoices() const {
    return m_femaleVoiceList ? m_femaleVoices : m_maleVoices;
}

float CMPCharacterScreen::GetTurnAngle() const {
    return m_angle;
}

bool CMPCharacterScreen::IsRenaming() const {
    return m_titleField && m_titleField->IsActive();
}

void CMPCharacterScreen::PlaceSelectionBar(float x, float y) {
    CI3DFigure* bar = m_figures.size() > kSelectionFigure ? m_figures[kSelectionFigure] : nullptr;
    if (!bar) return;
    bar->SetScreenPosition(x, y, 3.0f);
    bar->m_visible = 1;
}

void CMPCharacterScreen::SetMode(int32_t mode) {
    if (m_model) m_model->ShowAllParts(false);
    for (CInterfaceElement* element : std::initializer_list<CInterfaceElement*>{
             m_stats, m_equipment, m_spellBook, m_skills, m_maleStrip, m_femaleStrip, m_listBar, m_voiceBar,
             GetSlotView(), m_nameField, m_titleField})
        MpcShow(element, false);
    if (m_nameField) m_nameField->SetActive(false);
    if (m_titleField) m_titleField->SetActive(false);
    for (CI3DFigure* figure : m_figures)
        if (figure) figure->m_visible = 0;
    for (CInterfaceSurface* surface : m_surfaces)
        if (surface) surface->SetVisible(false, true);
    if (CI3DFigure* bar = m_figures.size() > kSelectionFigure ? m_figures[kSelectionFigure] : nullptr) {
        const platform::SRect& r = mode == kAppearanceMode ? kMpcVoiceBar : kMpcCharacterBar;
        bar->SetQuad(3, kMpcPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                     static_cast<float>(r.right), static_cast<float>(r.bottom), 0, 0, 256, 256);
    }
    while (GetZoneCount() > static_cast<size_t>(kFirstRowZone)) RemoveZoneAt(GetZoneCount() - 1);
    for (size_t i = 0; i < static_cast<size_t>(kFirstRowZone); ++i) GetZone(i)->SetTooltip(0, 1, 0);

    const auto showFigures = [this](size_t from, size_t to) {
        for (size_t i = from; i < to && i < m_figures.size(); ++i)
            if (m_figures[i]) m_figures[i]->m_visible = 1;
    };
    const auto placePictures = [this](float left, float top, float right, float bottom) {
        const float midX = (left + right) / 2, midY = (top + bottom) / 2;
        const std::array<std::array<float, 4>, 4> quarters{{{left, top, midX, midY},
                                                            {midX, top, right, midY},
                                                            {left, midY, midX, bottom},
                                                            {midX, midY, right, bottom}}};
        for (size_t i = 0; i < 4; ++i)
            if (CI3DFigure* picture =
                    m_figures.size() > kFirstPictureFigure + i ? m_figures[kFirstPictureFigure + i] : nullptr)
                picture->SetQuad(7, kMpcPixelsPerUnit, quarters[i][0], quarters[i][1], quarters[i][2],
                                 quarters[i][3], 0, 0, 256, 256);
    };
    const auto surface = [this](size_t index) {
        if (m_surfaces[index]) m_surfaces[index]->SetVisible(true, true);
    };

    if (mode == kListMode) {
        if (m_model) {
            m_model->ShowPart("but03", true);
            m_model->ShowPart("button03_multiplayer", true);
        }
        showFigures(0, kResetFigure);
        showFigures(kFixedFigures, m_figures.size());
        if (m_figures.size() > kSelectionFigure && m_figures[kSelectionFigure])
            m_figures[kSelectionFigure]->m_visible = 0;
        placePictures(410, 100, 700, 500);
        SetZone(kBackZone, {563, 526, 637, 574}, 40101);
        SetZone(kActionZone, {163, 526, 237, 574}, 40100);
        SetZone(kTurnLeftZone, {455, 470, 485, 500}, 0);
        SetZone(kTurnRightZone, {625, 470, 655, 500}, 0);
        for (int32_t i = 0; i < 4; ++i)
            GetZone(static_cast<size_t>(kNewZone + i))->SetTooltip(40200 + i, 1, 0);
        for (int32_t k = 0; k < kListRows; ++k)
            SetZone(kFirstRowZone + k, {110, 250 + 24 * k, 370, 274 + 24 * k}, 0);
        surface(kListSurface);
        surface(kMenuSurface);
        MpcShow(m_listBar, true);
    } else {
        const bool appearance = mode == kAppearanceMode;
        showFigures(appearance ? kFirstPictureFigure : kResetFigure, kFixedFigures);
        placePictures(200, 100, 600, 500);
        SetZone(kBackZone, {620, 430, 660, 470}, appearance ? 40301 : 40501);
        SetZone(kActionZone, {740, 430, 780, 470}, appearance ? 40300 : 40500);
        SetZone(kTurnLeftZone, {300, 470, 330, 500}, 0);
        SetZone(kTurnRightZone, {470, 470, 500, 500}, 0);
        GetZone(kResetZone)->SetTooltip(appearance ? 40302 : 40502, 1, 0);
        surface(kVoiceSurface);
        MpcShow(m_stats, true);
        MpcShow(GetSlotView(), true);
        if (appearance) {
            for (int32_t k = 0; k < kVoiceRows; ++k)
                SetZone(kFirstRowZone + k, {10, 325 + 15 * k, 180, 340 + 15 * k}, 0);
            MpcShow(m_maleStrip, true);
            MpcShow(m_femaleStrip, true);
            MpcShow(m_voiceBar, true);
            MpcShow(m_nameField, true);
            if (m_nameField) m_nameField->SetActive(true);
            if (GetSlotView()) GetSlotView()->SetFirstSeparator(300);
        } else {
            MpcShow(m_equipment, true);
            MpcShow(m_spellBook, true);
            MpcShow(m_skills, true);
            if (GetSlotView()) GetSlotView()->SetFirstSeparator(400);
        }
    }
    m_mode = mode;
    if (mode == kListMode) {
        SelectCharacter(m_selected);
    } else if (mode == kAppearanceMode) {
        DrawVoices();
    } else if (m_skills) {
        m_skills->Refresh();
    }
    if (m_info) m_info->ShowItem(nullptr);
    m_shownHelp.clear();
    if (m_stats) m_stats->SetMode(mode);
}

void CMPCharacterScreen::DrawCharacterList() {
    m_listTexts.clear();
    if (m_figures.size() > kSelectionFigure && m_figures[kSelectionFigure])
        m_figures[kSelectionFigure]->m_visible = 0;
    CInterfaceSurface* surface = m_surfaces[kListSurface];
    if (surface) surface->Clear();
    const int32_t count = CharacterCount();
    for (int32_t k = 0; k < kListRows; ++k) {
        const int32_t row = m_firstRow + k;
        if (row < 0 || row >= count) break;
        const CParty& party = List().entries[static_cast<size_t>(row)].party;
        const std::string name = party.GetHeroCount() > 0 ? party.GetHero(0).unitName : std::string();
        m_listTexts.push_back(name);
        if (surface)
            surface->DrawText(name, {12, 13 + 24 * k, 265, 33 + 24 * k}, kMpcFont, kMpcTextColour,
                              platform::kDtLeft | platform::kDtNoPrefix, true);
        if (row == m_selected && m_mode == kListMode)
            PlaceSelectionBar(240, static_cast<float>(262 + 24 * k));
    }
}

void CMPCharacterScreen::RemoveHeroModel() {
    if (m_heroes) m_heroes->RemoveModels();
}

void CMPCharacterScreen::RebuildHeroModel() {
    CGameFlow& flow = GetGameFlow();
    CParty* party = flow.GetPlayerParty();
    if (!party) return;
    if (party->GetHeroCount() == 0) {
        party->Clear(false);
        party->AddHero("Hero", "Human Hero", "");
    }
    RemoveHeroModel();
    if (m_heroes) {
        m_heroes->SetParty(party);
        (void)m_heroes->CreateModels(flow); // a party without a human hero shows no models
    }
}

CUnit* CMPCharacterScreen::GetHeroModel(int32_t heroIndex) {
    return m_heroes ? m_heroes->GetHeroModel(heroIndex) : nullptr;
}

void CMPCharacterScreen::SelectCharacter(int32_t index) {
    RemoveHeroModel();
    m_chosen.fill(nullptr);
    CParty* party = GetGameFlow().GetPlayerParty();
    CSavedPartyList& list = List();
    if (party && index >= 0 && index < CharacterCount()) {
        party->CopyFrom(list.entries[static_cast<size_t>(index)].party);
        list.SelectEntry(list.entries[static_cast<size_t>(index)]);
    }
    RebuildHeroModel();
    m_angle = 0;
    DrawCharacterList();
}

void CMPCharacterScreen::ClampCharacterSelection() {
    const int32_t count = CharacterCount();
    m_selected = std::clamp(m_selected, 0, std::max(count - 1, 0));
    if (count == 0) m_selected = -1;
    if (m_selected >= m_firstRow + kListRows) m_firstRow = m_selected - (kListRows - 1);
    if (m_selected >= 0 && m_selected < m_firstRow) m_firstRow = m_selected;
    if (m_listBar) m_listBar->SetPosition(m_firstRow);
    SelectCharacter(m_selected);
}

CHeroRecord* CMPCharacterScreen::GetSelectedHero() {
    CParty* party = GetGameFlow().GetPlayerParty();
    return party && party->GetHeroCount() > 0 ? &party->GetHero(0) : nullptr;
}

void CMPCharacterScreen::ChooseFirstItems() {
    CHeroRecord* hero = GetSelectedHero();
    m_chosen.fill(nullptr);
    if (!hero) return;
    m_chosen[0] = MpcFirst(hero->Weapons());
    m_chosen[1] = MpcFirst(hero->QuickItems());
    m_chosen[2] = MpcFirst(hero->Spells());
    ShowChosenItems();
}

void CMPCharacterScreen::ShowChosenItems() {
    if (m_equipment) {
        m_equipment->SetCurrentWeapon(m_chosen[0]);
        m_equipment->SetSelectedQuickItem(m_chosen[1]);
    }
    if (m_spellBook) m_spellBook->SetSelectedSpell(m_chosen[2]);
}

void CMPCharacterScreen::SetHeroPrototype(std::string_view prototypeName) {
    CParty* party = GetGameFlow().GetPlayerParty();
    if (!party) return;
    std::array<std::array<float, 2>, CUnitStats::kAttributes> attributes{};
    for (auto& attribute : attributes) attribute = {kStartAttribute, kStartAttribute};
    float height = kStartHeight;
    if (party->GetHeroCount() > 0) {
        attributes = party->GetHero(0).stats.attributes;
        height = party->GetHero(0).bodyValues[2];
    }
    RemoveHeroModel();
    m_chosen.fill(nullptr);
    party->Clear(false);
    CHeroRecord* hero = party->AddHero("Hero", prototypeName, prototypeName);
    if (hero) {
        party->EquipHeroFromPrototype(*hero);
        if (m_mode == kListMode) {
            for (auto& attribute : hero->stats.attributes) attribute = {kStartAttribute, kStartAttribute};
            hero->bodyValues[2] = kStartHeight;
        } else {
            hero->stats.attributes = attributes;
            hero->bodyValues[2] = height;
        }
    }
    const auto mark = [prototypeName](CHeroFaceStripPanel* strip, const std::vector<std::string>& names) {
        if (!strip) return false;
        const auto found = std::find(names.begin(), names.end(), prototypeName);
        strip->SetSelectedIndex(found == names.end() ? -1 : static_cast<int32_t>(found - names.begin()));
        return found != names.end();
    };
    mark(m_maleStrip, m_malePrototypes);
    m_femaleVoiceList = mark(m_femaleStrip, m_femalePrototypes);
    ChooseFirstItems();
    RebuildHeroModel();
    if (m_stats) m_stats->SetHero(0, "");
    if (m_skills) {
        m_skills->RetakeRecords();
        m_skills->SelectHero(0);
        m_skills->Refresh();
    }
    if (m_stats) m_stats->SetHero(0, std::string(prototypeName));
    m_selectedVoice = 0;
    m_firstVoiceRow = 0;
    const std::vector<SVoice>& voices = GetVoices();
    if (hero) hero->basePrototypeName = voices.empty() ? std::string() : voices.front().prototype;
    const auto count = static_cast<int32_t>(voices.size());
    if (m_voiceBar) m_voiceBar->SetRange(count > kVoiceRows ? count - kVoiceRows : 0);
    if (m_mode == kAppearanceMode) DrawVoices();
}

void CMPCharacterScreen::DrawVoices() {
    CInterfaceSurface* surface = m_surfaces[kVoiceSurface];
    if (m_figures.size() > kSelectionFigure && m_figures[kSelectionFigure])
        m_figures[kSelectionFigure]->m_visible = 0;
    if (!surface) return;
    surface->Clear();
    surface->DrawText(MpcText("lmp_voices"), {10, 5, 190, 20}, kMpcSmallFont, kMpcWhite,
                      platform::kDtCenter | platform::kDtNoPrefix, true);
    const std::vector<SVoice>& voices = GetVoices();
    for (int32_t k = 0; k < kVoiceRows; ++k) {
        const int32_t row = m_firstVoiceRow + k;
        if (row < 0 || row >= static_cast<int32_t>(voices.size())) break;
        surface->DrawText(voices[static_cast<size_t>(row)].label, {20, 25 + 15 * k, 175, 40 + 15 * k},
                          kMpcSmallFont, kMpcTextColour, platform::kDtLeft | platform::kDtNoPrefix, true);
        if (row == m_selectedVoice) PlaceSelectionBar(97.5f, 332.5f + 15.0f * static_cast<float>(k));
    }
}

void CMPCharacterScreen::ClampVoiceSelection() {
    const auto count = static_cast<int32_t>(GetVoices().size());
    m_selectedVoice = std::clamp(m_selectedVoice, 0, std::max(count - 1, 0));
    if (m_selectedVoice >= m_firstVoiceRow + kVoiceRows) m_firstVoiceRow = m_selectedVoice - (kVoiceRows - 1);
    if (m_selectedVoice < m_firstVoiceRow) m_firstVoiceRow = m_selectedVoice;
    if (m_voiceBar) m_voiceBar->SetPosition(m_firstVoiceRow);
}

void CMPCharacterScreen::SelectVoice(int32_t index) {
    m_selectedVoice = index;
    ClampVoiceSelection();
    const std::vector<SVoice>& voices = GetVoices();
    CHeroRecord* hero = GetSelectedHero();
    if (hero && m_selectedVoice < static_cast<int32_t>(voices.size()))
        hero->basePrototypeName = voices[static_cast<size_t>(m_selectedVoice)].prototype;
    DrawVoices();
    PlayVoiceSample();
}

void CMPCharacterScreen::PlayVoiceSample() {
    if (!m_owner) return;
    if (m_sampleId >= 0) m_owner->StopSound(m_sampleId);
    m_sampleId = -1;
    CHeroRecord* hero = GetSelectedHero();
    const CUnitPrototype* voice = hero ? GetUnitDatabase().FindPrototype(hero->basePrototypeName) : nullptr;
    const CUnitAckSet* set = voice ? GetAcksDatabase().FindUnitSet(voice->name) : nullptr;
    if (!set) return;
    std::vector<const CMaskedAckEntry*> candidates;
    for (const CMaskedAckEntry& entry : set->masked)
        if ((entry.situationMask & kSampleSituation) == kSampleSituation && !entry.sound.empty())
            candidates.push_back(&entry);
    if (candidates.empty()) return;
    const size_t start = static_cast<size_t>(CrtRand()) % candidates.size();
    for (size_t i = 0; i < candidates.size() && m_sampleId < 0; ++i)
        m_sampleId = m_owner->PlaySound(candidates[(start + i) % candidates.size()]->sound, false);
}

bool CMPCharacterScreen::IsNextEnabled() const {
    CParty* party = GetGameFlow().GetPlayerParty();
    if (!party || party->GetHeroCount() == 0 || !m_nameField || m_nameField->GetText().empty()) return false;
    float sum = 0;
    for (const auto& attribute : party->GetHero(0).stats.attributes) sum += attribute[0];
    return sum == kAttributeSum;
}

bool CMPCharacterScreen::AcceptAppearance() {
    if (!IsNextEnabled()) {
        PlayUiSound(kMpcCancelSound);
        return false;
    }
    PlayUiSound(kMpcOkSound);
    CHeroRecord* hero = GetSelectedHero();
    ChooseFirstItems();
    hero->unitName = m_nameField->GetText();
    if (m_stats) m_stats->SetHero(0, hero->unitName);
    RefreshHeroStats();
    SetMode(kSkillsMode);
    return true;
}

void CMPCharacterScreen::ResetAppearance() {
    PlayUiSound(kMpcCancelSound);
    SetHeroPrototype(m_malePrototypes.empty() ? std::string_view()
                                              : std::string_view(m_malePrototypes.front()));
    if (CHeroRecord* hero = GetSelectedHero()) {
        for (auto& attribute : hero->stats.attributes) attribute = {kStartAttribute, kStartAttribute};
        hero->bodyValues[2] = kStartHeight;
    }
    if (m_nameField) m_nameField->SetText("");
    if (m_stats) m_stats->SetHero(0, "");
    RefreshHeroStats();
}

void CMPCharacterScreen::BackToAppearance() {
    PlayUiSound(kMpcCancelSound);
    if (m_stats) m_stats->SetHero(0, "");
    if (m_surfaces[kVoiceSurface]) m_surfaces[kVoiceSurface]->Clear();
    if (m_skills) m_skills->Apply(false, false);
    SetMode(kAppearanceMode);
    if (CHeroRecord* hero = GetSelectedHero(); hero && m_nameField) m_nameField->SetText(hero->unitName);
}

bool CMPCharacterScreen::MeetsSpell(const CHeroRecord& hero, const CItem& item) const {
    const CSpell* spell = item.GetSpell();
    const CSpellPrototype* prototype = spell ? spell->GetPrototype() : nullptr;
    if (!prototype) return true;
    if (std::lrint(hero.stats.GetSchoolSkill(prototype->skillSchool)) < spell->requiredSkill) return false;
    const float factor = hero.stats.GetIntelligenceFactor();
    const float mana = factor != 0 ? std::trunc(hero.stats.ComputeMaxManaPoints() / factor) : 0.0f;
    return mana >= std::trunc(spell->mana);
}

bool CMPCharacterScreen::CanDrop(CItem* item, int32_t /*panelKind*/) {
    CHeroRecord* hero = GetSelectedHero();
    if (!item || !hero || !MpcHolds(hero->Spells(), item)) return true;
    return MeetsSpell(*hero, *item);
}

void CMPCharacterScreen::DropItem(CItem* item, int32_t panelKind) {
    CHeroRecord* hero = GetSelectedHero();
    if (hero && item && CanDrop(item, panelKind)) {
        for (size_t list : {size_t{CHeroRecord::kWeapons}, size_t{CHeroRecord::kQuickItems},
                            size_t{CHeroRecord::kSpells}}) {
            if (!MpcHolds(hero->lists[list], item)) continue;
            m_chosen[list == CHeroRecord::kSpells ? 2 : list] = item;
            PlayUiSound(kMpcOkSound);
            ShowChosenItems();
        }
    }
    RefreshHeroStats();
}

void CMPCharacterScreen::RefreshHeroStats() {
    if (CHeroRecord* hero = GetSelectedHero()) hero->stats.RecalculateFromBase(GetEncumbrance());
    if (m_stats) m_stats->Redraw();
}

float CMPCharacterScreen::GetEncumbrance() {
    float sum = 0;
    for (const CItem* item : m_chosen)
        if (item && item->weight > 0) sum += item->weight;
    if (CHeroRecord* hero = GetSelectedHero())
        for (const auto& held : hero->Armor())
            if (const CItem* armour = held.Get(); armour && armour->weight > 0) sum += armour->weight;
    return sum;
}

std::string CMPCharacterScreen::NextCharacterFileName(const std::string& folder) {
    int32_t highest = 0;
    for (const platform::SDirectoryEntry& file : platform::ListDirectory(folder)) {
        if (file.isDirectory || !platform::MatchFileName("*.mp", file.name)) continue;
        highest = std::max(highest, std::atoi(file.name.c_str()));
    }
    return FormatChecked("%d.mp", {static_cast<int64_t>(highest) + 1});
}

void CMPCharacterScreen::CreateCharacter() {
    PlayUiSound(kMpcOkSound);
    CParty* party = GetGameFlow().GetPlayerParty();
    CHeroRecord* hero = GetSelectedHero();
    if (!party || !hero) return;
    const auto keepOnly = [](CHeroRecord::CItemList& list, CItem* kept) {
        std::erase_if(list, [kept](const auto& held) { return held.Get() != kept; });
        if (list.size() > 1) list.resize(1);
    };
    keepOnly(hero->Weapons(), m_chosen[0]);
    keepOnly(hero->QuickItems(), m_chosen[1]);
    keepOnly(hero->Spells(), m_chosen[2]);
    hero->currentWeapon = hero->Weapons().empty() ? -1 : 0;
    if (!hero->Spells().empty() && hero->Spells()[0].Get() && !MeetsSpell(*hero, *hero->Spells()[0].Get())) {
        party->AddItem(hero->Spells()[0].Get(), true, true);
        hero->Spells().clear();
    }

    CSavedPartyList& list = List();
    CSavedParty entry;
    entry.fileName = NextCharacterFileName(list.folder);
    entry.party.CopyFrom(*party);
    list.entries.push_back(entry);
    (void)list.entries.back().SaveToFile(list.folder); // a file not written is told by the save

    m_selected = CharacterCount() - 1;
    FollowListRange();
    m_firstRow = std::max(0, m_selected - (kListRows - 1));
    if (m_listBar) m_listBar->SetPosition(m_firstRow);
    SetMode(kListMode);
}

void CMPCharacterScreen::DeleteCharacter() {
    CSavedPartyList& list = List();
    if (m_selected < 0 || m_selected >= CharacterCount()) return;
    const std::string path = list.folder + list.entries[static_cast<size_t>(m_selected)].fileName;
    if (platform::PathExists(path) && !platform::DeleteFile(path))
        WarningPrint("Can't delete the character file \"%s\".\n", platform::ResolvePath(path).c_str());
    list.entries.erase(list.entries.begin() + m_selected);
    if (m_selected >= CharacterCount()) m_selected = CharacterCount() - 1;
    FollowListRange();
    ClampCharacterSelection();
}

std::string CMPCharacterScreen::TitleOf(std::string_view displayName) {
    const size_t bar = displayName.find('|');
    return bar == std::string_view::npos ? std::string() : std::string(MpcTrim(displayName.substr(bar + 1)));
}

std::string CMPCharacterScreen::ComposeTitledName(std::string_view displayName, std::string_view title) {
    std::string name = MpcNamePart(displayName);
    const std::string_view trimmed = MpcTrim(title);
    if (!trimmed.empty()) name += " | " + std::string(trimmed);
    return name;
}

void CMPCharacterScreen::StartRename() {
    if (m_selected < 0 || m_selected >= CharacterCount() || !m_titleField) return;
    const CParty& party = List().entries[static_cast<size_t>(m_selected)].party;
    const std::string display = party.GetHeroCount() > 0 ? party.GetHero(0).unitName : std::string();
    m_titleField->SetText(TitleOf(display));
    MpcShow(m_titleField, true);
    m_titleField->SetActive(true);
    if (CInterfaceSurface* surface = m_surfaces[kRenameSurface]) {
        surface->Clear();
        surface->DrawText(MpcNamePart(display) + " | ", {0, 0, 130, 16}, kMpcFont, kMpcTextColour,
                          platform::kDtRight | platform::kDtNoPrefix, true);
        surface->SetVisible(true, true);
    }
}

void CMPCharacterScreen::CancelRename() {
    if (m_titleField) {
        m_titleField->SetActive(false);
        MpcShow(m_titleField, false);
    }
    if (m_surfaces[kRenameSurface]) m_surfaces[kRenameSurface]->SetVisible(false, true);
}

void CMPCharacterScreen::FinishRename() {
    if (!IsRenaming()) return;
    const std::string title = m_titleField->GetText();
    CancelRename();
    CSavedPartyList& list = List();
    if (m_selected >= 0 && m_selected < CharacterCount()) {
        CSavedParty& entry = list.entries[static_cast<size_t>(m_selected)];
        if (entry.party.GetHeroCount() > 0) {
            CHeroRecord& hero = entry.party.GetHero(0);
            hero.unitName = ComposeTitledName(hero.unitName, title);
        }
        (void)entry.SaveToFile(list.folder); // a file not written is told by the save
    }
    SelectCharacter(m_selected);
}

void CMPCharacterScreen::Play() {
    PlayUiSound(kMpcOkSound);
    if (!m_owner) return;
    if (m_selected < 0 || m_selected >= CharacterCount()) {
        m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(m_owner, "lmp_no_pers", "lmp_no_pers_msg",
                                                                kNoCharacterBox, CMessageBoxScreen::kOk, 1),
                            true, true);
        return;
    }
    (void)List().SaveAll(); // a file not written is told by the save
    m_owner->PushScreen(std::make_unique<CMPConnectScreen>(m_owner), true, true);
}

void CMPCharacterScreen::Leave() {
    if (m_owner) m_owner->ShowNotice(MpcText("reserved_04"));
    PlayUiSound(kMpcCancelSound);
    GetGameFlow().LeaveNetworkGame();
    // The character chosen here belongs to the network game: a single-player game
    // started next has none.
    CSavedParty& current = List().current;
    current.fileName.clear();
    current.party.Clear(true);
    if (m_owner) m_owner->CloseTopScreen(kLeftResult);
}

void CMPCharacterScreen::OnChildClosed(int32_t result) {
    if (result == (kDeleteBox | 1)) DeleteCharacter();
    CParty* party = GetGameFlow().GetPlayerParty();
    CSavedPartyList& list = List();
    if (party && m_selected >= 0 && m_selected < CharacterCount()) {
        CSavedParty& entry = list.entries[static_cast<size_t>(m_selected)];
        entry.party.CopyFrom(*party);
        (void)entry.SaveToFile(list.folder); // a file not written is told by the save
    }
    SetMode(kListMode);
}

void CMPCharacterScreen::AdvanceTurn(float seconds) {
    if (m_turn == kTurningLeft) m_angle += kTurnSpeed * seconds;
    if (m_turn == kTurningRight) m_angle -= kTurnSpeed * seconds;
    m_angle = std::fmod(m_angle, kMpcTwoPi);
}

void CMPCharacterScreen::Update() {
    AdvanceTurn(GetFrameSeconds());
    if (m_built && m_figures.size() > kNextFigure)
        MpcColour(m_figures[kNextFigure], IsNextEnabled() ? 1.0f : 0.5f);
    if (m_built && m_mode == kListMode && m_listBar) {
        int32_t position = 0;
        if (m_listBar->GetPositionChanged(position) && position != m_firstRow) {
            m_firstRow = position;
            DrawCharacterList();
        }
    }
    if (m_built && m_mode == kAppearanceMode && m_voiceBar) {
        int32_t position = 0;
        if (m_voiceBar->GetPositionChanged(position) && position != m_firstVoiceRow) {
            m_firstVoiceRow = position;
            DrawVoices();
        }
    }
    CSlotScreen::Update();
}

void CMPCharacterScreen::DrawLevelUp() {
    CInterfaceSurface* surface = m_surfaces[kVoiceSurface];
    CHeroRecord* hero = GetSelectedHero();
    if (!surface || !hero) return;
    surface->Clear();
    const auto line = [surface](const std::string& text, int32_t top) {
        surface->DrawText(text, {0, top, 200, top + 20}, kMpcFont, kMpcWhite,
                          platform::kDtCenter | platform::kDtNoPrefix, true);
    };
    line(FormatChecked("%s %d", {MpcText("camp_current_exp"), static_cast<int32_t>(hero->stats.experience)}),
         110);
    line(MpcText("camp_level_up"), 130);
    line(FormatChecked("%+d", {-(m_skills ? m_skills->GetPendingCost() : 0)}), 150);
}

void CMPCharacterScreen::DescribeUnderPointer(int32_t x, int32_t y) {
    if (!m_info) return;
    int32_t help = 0;
    CItem* item = nullptr;
    for (CSlotPanel* panel : std::initializer_list<CSlotPanel*>{m_equipment, m_spellBook})
        if (!item && panel && panel->IsVisible()) item = panel->ItemAt(x, y, help);
    SetHoveredItem(item);
    if (item) {
        m_info->ShowItem(item);
        m_shownHelp.clear();
        return;
    }
    CInfoRequest request;
    if ((m_skills && m_skills->IsVisible() && m_skills->DescribeAt(x, y, request)) ||
        (m_stats && m_stats->IsVisible() && m_stats->DescribeAt(x, y, request))) {
        m_info->ShowStatistic(request);
        m_shownHelp.clear();
        return;
    }
    const int32_t zone = ZoneAt(x, y);
    if (m_mode == kAppearanceMode && zone >= kFirstRowZone && m_shownHelp != "lmp_select_voice") {
        CInfoRequest voice;
        voice.kind = 7;
        voice.key = "lmp_select_voice";
        m_info->ShowStatistic(voice);
        m_shownHelp = voice.key;
    }
}

bool CMPCharacterScreen::Draw(CVisualizator* renderer) {
    if (!m_built) return CSlotScreen::Draw(renderer);
    if (m_owner) DescribeUnderPointer(m_owner->GetPointerX(), m_owner->GetPointerY());
    if (m_mode == kSkillsMode) DrawLevelUp();
    CSlotScreen::Draw(renderer);
    CUnit* model = GetHeroModel(0);
    if (m_mode == kListMode && m_selected >= 0) DrawHeroModel(renderer, model, m_angle, 554.0f, false);
    if (m_mode == kAppearanceMode) DrawHeroModel(renderer, model, m_angle, 400.0f, false);
    return true;
}

void CMPCharacterScreen::OnListClick(int32_t zone) {
    switch (zone) {
    case kBackZone:
        Leave();
        return;
    case kActionZone:
        Play();
        return;
    case kNewZone:
        PlayUiSound(kMpcSelectSound);
        SetHeroPrototype(m_malePrototypes.empty() ? std::string_view()
                                                  : std::string_view(m_malePrototypes.front()));
        if (m_stats) m_stats->SetHero(0, "");
        m_angle = 0;
        SetMode(kAppearanceMode);
        if (m_nameField) m_nameField->SetText("");
        return;
    case kRenameZone:
        PlayUiSound(kMpcSelectSound);
        StartRename();
        return;
    case kDeleteZone:
        PlayUiSound(kMpcSelectSound);
        if (m_owner && m_selected >= 0 && m_selected < CharacterCount())
            m_owner->PushScreen(std::make_unique<CMessageBoxScreen>(
                                    m_owner, "lmp_deletepers", "lmp_deletepers_msg", kDeleteBox,
                                    CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 1),
                                true, true);
        return;
    case kRedressZone:
        PlayUiSound(kMpcSelectSound);
        if (m_owner && m_selected >= 0 && m_selected < CharacterCount())
            m_owner->PushScreen(std::make_unique<CCampScreen>(m_owner), false, true);
        return;
    default:
        break;
    }
    const int32_t row = m_firstRow + zone - kFirstRowZone;
    if (zone >= kFirstRowZone && row < CharacterCount()) {
        PlayUiSound(kMpcSelectSound);
        m_selected = row;
        SelectCharacter(row);
    }
}

void CMPCharacterScreen::OnAppearanceClick(int32_t zone) {
    if (zone == kBackZone) {
        PlayUiSound(kMpcCancelSound);
        SetMode(kListMode);
    } else if (zone == kActionZone) {
        AcceptAppearance();
    } else if (zone == kResetZone) {
        ResetAppearance();
    } else if (zone >= kFirstRowZone) {
        const int32_t row = m_firstVoiceRow + zone - kFirstRowZone;
        if (row < static_cast<int32_t>(GetVoices().size())) {
            PlayUiSound(kMpcSelectSound);
            SelectVoice(row);
        }
    }
}

void CMPCharacterScreen::OnSkillsClick(int32_t zone) {
    if (zone == kBackZone) {
        BackToAppearance();
    } else if (zone == kActionZone) {
        CreateCharacter();
    } else if (zone == kResetZone) {
        PlayUiSound(kMpcCancelSound);
        if (m_skills) m_skills->Apply(false, false);
        ChooseFirstItems();
        RefreshHeroStats();
    }
}

void CMPCharacterScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (!m_built) return CSlotScreen::OnLButtonDown(keyFlags, x, y);
    if (IsRenaming()) CancelRename();
    const int32_t zone = ZoneAt(x, y);
    if (zone == kTurnLeftZone || zone == kTurnRightZone) {
        PlayUiSound(kMpcTurnSound);
        m_turn = zone == kTurnLeftZone ? kTurningLeft : kTurningRight;
        if (m_owner) m_owner->SetCaptureListener(this);
        SetHandled(true);
        return;
    }
    const bool ownZone =
        zone == kBackZone || zone == kActionZone || (zone == kResetZone && m_mode != kListMode) ||
        (zone >= kNewZone && zone < kFirstRowZone && m_mode == kListMode) || zone >= kFirstRowZone;
    if (zone < 0 || !ownZone) return CSlotScreen::OnLButtonDown(keyFlags, x, y);
    if (m_mode == kListMode)
        OnListClick(zone);
    else if (m_mode == kAppearanceMode)
        OnAppearanceClick(zone);
    else
        OnSkillsClick(zone);
    SetHandled(true);
}

void CMPCharacterScreen::OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_turn != kNotTurning && m_owner && m_owner->GetCaptureListener() == this)
        m_owner->SetCaptureListener(nullptr);
    m_turn = kNotTurning;
    CSlotScreen::OnLButtonUp(keyFlags, x, y);
}

void CMPCharacterScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    if (!m_built) return CSlotScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (IsRenaming()) {
        if (virtualKey == kMpcEnter) {
            FinishRename();
        } else if (virtualKey == kMpcEscape) {
            CancelRename();
            DrawCharacterList();
        } else {
            return CSlotScreen::OnKeyDown(virtualKey, repeat, keyFlags);
        }
        SetHandled(true);
        return;
    }
    const auto step = [virtualKey](int32_t page) {
        switch (virtualKey) {
        case kMpcUp:
            return -1;
        case kMpcDown:
            return 1;
        case kMpcPageUp:
            return -page;
        case kMpcPageDown:
            return page;
        default:
            return 0;
        }
    };
    if (m_mode == kListMode) {
        if (virtualKey == kMpcEnter) {
            Play();
        } else if (virtualKey == kMpcEscape) {
            Leave();
        } else if (const int32_t move = step(kListRows); move != 0) {
            PlayUiSound(kMpcSelectSound);
            m_selected += move;
            ClampCharacterSelection();
        } else {
            return CSlotScreen::OnKeyDown(virtualKey, repeat, keyFlags);
        }
    } else if (m_mode == kAppearanceMode) {
        if (virtualKey == kMpcEnter) {
            AcceptAppearance();
        } else if (virtualKey == kMpcEscape) {
            PlayUiSound(kMpcCancelSound);
            SetMode(kListMode);
        } else if (const int32_t move = step(kVoiceRows); move != 0 && !GetVoices().empty()) {
            PlayUiSound(kMpcSelectSound);
            SelectVoice(m_selectedVoice + move);
        } else {
            return CSlotScreen::OnKeyDown(virtualKey, repeat, keyFlags);
        }
    } else {
        if (virtualKey == kMpcEnter) {
            CreateCharacter();
        } else if (virtualKey == kMpcEscape) {
            BackToAppearance();
        } else {
            return CSlotScreen::OnKeyDown(virtualKey, repeat, keyFlags);
        }
    }
    SetHandled(true);
}
