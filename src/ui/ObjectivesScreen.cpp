/*
 * Draws a zone's quests, its map with exits and quest places, and its text, and lets the player
 * pick an exit to travel by or page through zones with active quests. Init only stores the mode
 * and data; CreateScreen builds the fixed figures, surfaces and click zones, then ShowZone fills
 * them for one zone. ShowZone goes through the exits, the quest list and the description, each
 * rebuilding its own markers. Click zones are found by index, so fixed ones come first, then
 * exits, then quest places. Input handlers change the selection and redraw; Update follows the
 * scroll bar and pulses the markers.
 */
#include "ui/ObjectivesScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <strings.h>

#include "core/Math.h"
#include "core/VariableTable.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "platform/CodePage.h"
#include "platform/Fonts.h"
#include "render/Direct3DDevice.h"
#include "ui/GlobalMapScreen.h"
#include "ui/Interface3D.h"
#include "ui/PlayerVariables.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/KeyBindings.h"
#include "ui/ScrollBar.h"
#include "ui/ScrollText.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kObjTextureKind = 3;
// Every figure is given its corners in screen pixels, and this is the scale handed over with them.
constexpr float kObjPixelsPerUnit = 100.0f;
// BuildElements widens the panel frames by the same 5 pixels, so the border falls just outside the
// dark backing; change both together.
constexpr float kObjPanelBorder = 5.0f;
constexpr int32_t kObjFont = 1;
// Red is in the low byte here. ShowQuestDescription writes the same two colours into its scroll
// text component by component (255, 179, 49 and 228, 215, 167), so a change here needs one there
// too.
constexpr uint32_t kObjTitleColour = 0x31B3FF; // RGB(255, 179, 49)
constexpr uint32_t kObjTextColour = 0xA7D7E4;  // RGB(228, 215, 167)
// Start value for the search for the shortest trip in BuildExits; it has to be larger than the
// hours of a real offer.
constexpr float kObjNoExitYet = 1.0e16f;
constexpr float kObjPi = std::numbers::pi_v<float>;

// Windows virtual-key codes, as OnKeyDown receives them.
constexpr int32_t kObjKeyEnter = 13;
constexpr int32_t kObjKeyEscape = 27;
constexpr int32_t kObjKeyPageUp = 33;
constexpr int32_t kObjKeyPageDown = 34;
constexpr int32_t kObjKeyUp = 38;
constexpr int32_t kObjKeyDown = 40;

constexpr const char* kObjOkSound = "buttons\\tutorial\\ok.wav";
constexpr const char* kObjCancelSound = "buttons\\messbox\\cancel.wav";
constexpr const char* kObjSelectSound = "buttons\\objectives\\select.wav";
constexpr const char* kObjEnterSound = "buttons\\objectives\\enter.wav";
constexpr const char* kObjCloseKeySound = "buttons\\messbox\\ok.wav";

// Tooltip numbers handed to SetTooltip; the code uses 0 for a zone that has none.
constexpr int32_t kObjTipTravel = 80100;
constexpr int32_t kObjTipCancel = 80101;
constexpr int32_t kObjTipClose = 80102;
constexpr int32_t kObjTipExit = 80110;
constexpr int32_t kObjTipQuestLine = 80111;
constexpr int32_t kObjTipPlace = 80112;
constexpr int32_t kObjTipLeft = 80200;
constexpr int32_t kObjTipRight = 80201;

// The lengths are compared first because a string_view need not end in a zero byte; strncasecmp
// then stays within both texts.
bool ObjSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Interface coordinates become pixel-rectangle corners; far-off points are held back.
int32_t ObjCoordinate(float value) {
    // The clamp comes before the conversion, so a place far off the map still gives a number an
    // int32_t can hold, with room left for the 10-pixel shift BuildExits adds.
    return WholeValue(std::clamp(value, -100000.0f, 100000.0f));
}

// A colour change inside scroll text is five characters: the escape, 'C' and three raw component
// bytes. Building from a character list keeps a zero component, where a C string would end.
std::string ObjColour(uint8_t r, uint8_t g, uint8_t b) {
    return {static_cast<char>(kScrollTextEscape), 'C', static_cast<char>(r), static_cast<char>(g),
            static_cast<char>(b)};
}

CTextManager* ObjTexts() {
    return GetWorldClient().GetTextManager();
}

// The first line of a text entry; false when there is no such entry.
bool ObjFirstLine(CTextManager* texts, const std::string& entry, std::string& line) {
    // Cleared before the entry is tried, so the caller gets an empty line and not an old one when
    // the answer is false.
    line.clear();
    if (!texts || !texts->OpenEntry(entry)) return false;
    texts->ReadLine(line, false);
    texts->CloseEntry();
    return true;
}

// Starts from the key itself, so without a text manager the key is what appears on the screen.
std::string ObjLabel(CTextManager* texts, std::string_view key) {
    std::string text(key);
    if (texts) texts->GetString(key, text);
    return text;
}

// A word read as a number the way atof reads it; only a finite value that at least one
// leading character gave counts.
bool ObjReadNumber(const std::string& word, float& value) {
    const char* start = word.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(start, &end);
    // The 3.0e38 bound lies just under the largest float (about 3.4e38), so the cast below cannot
    // overflow. "12abc" reads as 12; "abc" moves the end pointer nowhere and is refused.
    if (end == start || !std::isfinite(parsed) || std::fabs(parsed) > 3.0e38) return false;
    value = static_cast<float>(parsed);
    return true;
}

int32_t ObjCloseAction() {
    for (const SActionRecord& action : ActionTable)
        if (action.name && std::string_view(action.name) == "obj") return action.code;
    // No such action: OnKeyDown accepts positive codes only, so -1 turns the closing key off.
    return -1;
}

// Taking the texture away leaves the plain colour, alpha in the top byte, to fill the figure.
void ObjSetColour(CI3DFigure* figure, uint32_t argb) {
    if (!figure) return;
    figure->m_texture = nullptr;
    figure->SetColourArgb(argb);
}

} // namespace

CObjectivesScreen::CObjectivesScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

CObjectivesScreen::~CObjectivesScreen() = default;

// One name for the whole process, kept after a screen is gone, so that the next one opens on the
// quest last looked at. CollectQuests and ShowQuestDescription write it.
std::string& CObjectivesScreen::LastShownQuest() {
    static std::string name;
    return name;
}

void CObjectivesScreen::Init(std::string_view zoneName, const TravelOffers* travelOffers, bool travelMode,
                             bool zoneListMode) {
    m_startZone = zoneName;
    // A null pointer and an empty map mean different things later: without offers BuildExits opens
    // exits by the "z." variables, with an empty map it leaves each exit closed.
    m_hasOffers = travelOffers != nullptr;
    m_travelOffers = travelOffers ? *travelOffers : TravelOffers{};
    m_travelMode = travelMode;
    m_zoneListMode = zoneListMode;
}

const char* CObjectivesScreen::GetTutorialName() const {
    return m_travelMode ? "quest_global_map" : "quest_mission";
}

void CObjectivesScreen::Close() {
    if (m_owner) m_owner->CloseTopScreen(0);
}

// The fixed elements are built before a zone is shown, since ShowZone and the code it calls use
// the figures, surfaces and zones by index. In zone-list mode the zones are gathered first, and
// with none to show the screen closes again.
void CObjectivesScreen::CreateScreen() {
    if (!m_owner) return;
    if (CDXDirect3DDevice* device = m_owner->GetDevice()) {
        // The old alpha reference is kept for DestroyScreen, and the flag makes sure that only a
        // value really read here is written back.
        device->GetRenderState(platform::kRsAlphaRef, m_savedAlphaRef);
        device->SetRenderState(platform::kRsAlphaRef, 1);
        m_alphaRefSaved = true;
    }
    BuildElements();

    if (!m_zoneListMode) {
        ShowZone(m_startZone);
        m_owner->ShowTutorial(false);
        return;
    }

    // The starting zone supplies the ostrelName that the listed zones must share outside a network
    // game.
    const CZoneInfo* start = GetMapList().FindByName(m_startZone);
    if (!start) {
        Close();
        return;
    }
    const bool anyOstrel = GetGameFlow().IsNetworkGame();
    std::string lastZone;
    for (const auto& [name, value] : SortedLocalVariables("q.")) {
        const std::vector<std::string_view> parts = SplitVariableName(name);
        // Quest variables are "q.<zone>.<quest>". Those of sub-objectives carry a fourth part and
        // are passed over here.
        if (parts.size() != 3) continue;
        // Noted before the value is tested, so the zone of the last quest is known even when that
        // quest no longer has the value 1. If several zones have a quest of that name, the last
        // one in the sorted order stays.
        if (ObjSameText(parts[2], m_owner->lastQuestName)) lastZone = parts[1];
        if (value != 1.0f) continue;
        const CZoneInfo* zone = GetMapList().FindByName(parts[1]);
        if (!zone || (!anyOstrel && !ObjSameText(zone->ostrelName, start->ostrelName))) continue;
        // Several quests of one zone give several variables, so a zone already listed is not added
        // again. The map list's spelling is stored, not the variable's.
        if (std::none_of(m_zoneList.begin(), m_zoneList.end(),
                         [&](const std::string& listed) { return ObjSameText(listed, zone->name); }))
            m_zoneList.push_back(zone->name);
    }
    // With no zone holding a quest at 1, the zone of the last quest is still shown if it was
    // found.
    if (m_zoneList.empty() && !lastZone.empty()) m_zoneList.push_back(lastZone);
    if (m_zoneList.empty()) {
        Close();
        return;
    }
    // Opens on the last quest's zone when it is in the list, else on the first.
    m_zoneIndex = 0;
    for (size_t i = 0; i < m_zoneList.size(); ++i)
        if (ObjSameText(m_zoneList[i], lastZone)) {
            m_zoneIndex = static_cast<int32_t>(i);
            break;
        }
    // With a single zone there is nothing to page to, so the arrows stay hidden and have no
    // tooltip; OnLButtonDown ignores their zones by the same test.
    if (m_zoneList.size() >= 2) {
        for (int32_t figure : {kFigureLeftArrow, kFigureRightArrow})
            if (m_fixed[figure]) m_fixed[figure]->m_visible = 1;
        GetZone(kZoneLeftArrow)->SetTooltip(kObjTipLeft, 1, 0);
        GetZone(kZoneRightArrow)->SetTooltip(kObjTipRight, 1, 0);
    }
    ShowZone(m_zoneList[static_cast<size_t>(m_zoneIndex)]);
    m_owner->ShowTutorial(false);
}

// Builds what stays the same for every zone shown. The order of the AddSurface and AddZone calls
// matters, as other methods reach these objects by index: surface 0 takes the quest list and
// surface 1 the zone text, and the click zones run button 1, button 2, left arrow, right arrow,
// quest lines.
void CObjectivesScreen::BuildElements() {
    AddTexture("saveload", kObjTextureKind);
    m_cross = AddTexture("cross", kObjTextureKind);

    // Adds a textured rectangle and files it under its index in m_fixed. The slot is null if no
    // figure could be added, which is why users of m_fixed test it first.
    const auto quad = [&](size_t index, float depth, platform::SRect r, int tx0, int ty0, int tx1, int ty1) {
        CI3DFigure* figure = AddShapeFigure();
        m_fixed[index] = figure;
        if (figure)
            figure->SetQuad(depth, kObjPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                            static_cast<float>(r.right), static_cast<float>(r.bottom), tx0, ty0, tx1, ty1);
        return figure;
    };
    const auto panel = [&](size_t index, float depth, platform::SRect r) {
        CI3DFigure* figure = AddShapeFigure();
        m_fixed[index] = figure;
        if (figure)
            figure->SetStripFrame(depth, kObjPixelsPerUnit, static_cast<float>(r.left),
                                  static_cast<float>(r.top), static_cast<float>(r.right),
                                  static_cast<float>(r.bottom), kObjPanelBorder, 2, 254, 180, 249);
    };
    const auto backing = [&](size_t index, float depth, platform::SRect r, uint32_t argb) {
        ObjSetColour(quad(index, depth, r, 0, 0, 256, 256), argb);
    };

    // Button 1 is centred on x = 400 when alone. In travel mode the two buttons are centred on 200
    // and 600, evenly to both sides of it.
    const platform::SRect button1 =
        m_travelMode ? platform::SRect{163, 536, 237, 584} : platform::SRect{363, 536, 437, 584};
    const platform::SRect button2{563, 536, 637, 584};
    quad(kFigureButton1, 3, button1, 81, 2, 155, 50);
    // Outside travel mode the second button is hidden but its click zone remains, so that the zone
    // indices do not shift; OnLButtonDown ignores it then.
    if (CI3DFigure* figure = quad(kFigureButton2, 3, button2, 160, 2, 234, 50))
        figure->m_visible = m_travelMode ? 1 : 0;
    // Covers the first quest row, with its centre at (215, 42); DrawQuestList moves it by that
    // centre.
    backing(kFigureSelectionBar, 3, {60, 30, 370, 54}, 0xC8A06800u);
    if (m_fixed[kFigureSelectionBar]) m_fixed[kFigureSelectionBar]->m_visible = 0;
    // Gets its rectangle and picture in ShowZone, since both depend on the zone.
    m_fixed[kFigureMap] = AddShapeFigure();
    if (m_fixed[kFigureMap]) m_fixed[kFigureMap]->m_visible = 0;
    backing(kFigureButtonBacking, 15, {285, 541, 515, 579}, 0xA0000000u);
    panel(kFigureButtonFrame, 3, {280, 536, 520, 584});
    // Quest list, quest description, map and zone text. The map panel's centre, (580, 190), is
    // written out again in MapPoint and ShowZone, so moving the panel means changing those as
    // well.
    const platform::SRect areas[] = {
        {50, 20, 390, 160}, {50, 180, 390, 520}, {410, 20, 750, 360}, {410, 380, 750, 520}};
    // Backings take the slots 6 to 9 and frames 10 to 13 of m_fixed; the figure indices named
    // elsewhere must stay clear of them.
    for (size_t i = 0; i < 4; ++i) backing(6 + i, 15, areas[i], 0xA0000000u);
    for (size_t i = 0; i < 4; ++i)
        panel(10 + i, 3, {areas[i].left - 5, areas[i].top - 5, areas[i].right + 5, areas[i].bottom + 5});
    const platform::SRect leftArrow{414, 384, 443, 404}, rightArrow{717, 384, 746, 404};
    quad(kFigureLeftArrow, 3, leftArrow, 2, 114, 31, 134);
    quad(kFigureRightArrow, 3, rightArrow, 33, 114, 62, 134);
    for (int32_t figure : {kFigureLeftArrow, kFigureRightArrow})
        if (m_fixed[figure]) m_fixed[figure]->m_visible = 0;
    // One mark for each visible row, not for each quest; DrawQuestList shows and hides them as the
    // list scrolls. The depth of 2.8 keeps them off the plane of the selection bar at 3.
    for (int32_t k = 0; k < kQuestLines; ++k) {
        CI3DFigure* mark =
            quad(kFigureFirstMark + k, 2.8f, {62, 31 + 24 * k, 79, 53 + 24 * k}, 4, 164, 72, 252);
        if (mark) {
            mark->m_texture = m_cross;
            mark->m_visible = 0;
        }
    }

    for (const platform::SRect& r : {platform::SRect{50, 20, 390, 160}, platform::SRect{410, 380, 750, 520},
                                     platform::SRect{280, 540, 520, 580}})
        AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, r, CInterfaceSurface::kOverlay));

    // AddElement takes over ownership; m_text and m_scrollBar are plain pointers to elements the
    // screen holds.
    m_text = static_cast<ScrollText*>(
        AddElement(std::make_unique<ScrollText>(m_owner, std::string_view(), 60, 190, 384, 510, 10.0f)));
    m_scrollBar = static_cast<CScrollBar*>(
        AddElement(std::make_unique<CScrollBar>(m_owner, 60, 30, 384, 150, 3.0f, 0, 1.0f)));

    const auto zone = [&](platform::SRect r, int32_t tip) {
        CInterfaceZone* added = AddZone();
        added->SetRect(r.left, r.top, r.right, r.bottom);
        if (tip) added->SetTooltip(tip, 1, 0);
    };
    zone(button1, m_travelMode ? kObjTipTravel : kObjTipClose);
    zone(button2, m_travelMode ? kObjTipCancel : 0);
    zone(leftArrow, 0);
    zone(rightArrow, 0);
    // Rows are 24 pixels high: row 0 starts at y = 30 and row 2 at y = 78, level with the marks
    // and the selection bar.
    for (int32_t k = 0; k < kQuestLines; ++k) zone({60, 30 + 24 * k, 360, 54 + 24 * k}, kObjTipQuestLine);
}

void CObjectivesScreen::DestroyScreen() {
    if (m_alphaRefSaved && m_owner)
        if (CDXDirect3DDevice* device = m_owner->GetDevice())
            device->SetRenderState(platform::kRsAlphaRef, m_savedAlphaRef);
    m_alphaRefSaved = false;
    // These members only point at figures and textures the screen owns, so they are emptied
    // together with the Remove calls below and leave nothing pointing at a removed object.
    m_exitMarkers.clear();
    m_placeMarkers.clear();
    m_fixed = {};
    m_mapPicture = nullptr;
    m_cross = nullptr;
    RemoveAllFigures();
    RemoveAllZones();
    RemoveAllSurfaces();
    RemoveAllTextures();
}

// Place zones lie behind the exit zones, so cutting the zone list back from its end removes just
// them. With 3 exits and 2 places, the last 2 zones go and the exits keep their indices. This
// relies on BuildExits adding one zone for each entry of m_exits.
void CObjectivesScreen::RemovePlaceMarkers() {
    for (CI3DFigure* figure : m_placeMarkers)
        if (figure) RemoveFigure(figure);
    m_placeMarkers.clear();
    const size_t keep = kZoneFirstExit + m_exits.size();
    while (GetZoneCount() > keep) RemoveZoneAt(GetZoneCount() - 1);
}

// Takes away everything that belongs to the zone shown before and leaves the fixed zones. m_exits
// is emptied last because RemovePlaceMarkers works out from its size where the place zones begin.
void CObjectivesScreen::ClearZoneObjects() {
    if (m_mapPicture) RemoveTexture(m_mapPicture);
    m_mapPicture = nullptr;
    RemovePlaceMarkers();
    for (CI3DFigure* figure : m_exitMarkers)
        if (figure) RemoveFigure(figure);
    m_exitMarkers.clear();
    while (GetZoneCount() > kZoneFirstExit) RemoveZoneAt(GetZoneCount() - 1);
    m_exits.clear();
}

// Turns a map position into screen pixels: the map's middle lands on (580, 190), its longer side
// spans 300 pixels, and y is turned over because it grows upwards on the map. On a 640 by 320 map,
// (640, 320) gives 580 + 320 * 300 / 640 = 730 and 190 - 160 * 300 / 640 = 115.
void CObjectivesScreen::MapPoint(float x, float y, float& sx, float& sy) const {
    const float mu = std::max(m_mapWidth, m_mapHeight);
    sx = 580 + (x - m_mapWidth / 2) * 300 / mu;
    sy = 190 - (y - m_mapHeight / 2) * 300 / mu;
}

// Rebuilds everything that depends on the zone. The exits come before the quests, since the
// description of the selected quest adds its place zones behind the exit zones. A name missing
// from the map list closes the screen.
void CObjectivesScreen::ShowZone(std::string_view name) {
    m_shownZone = name;
    ClearZoneObjects();
    const CZoneInfo* zone = GetMapList().FindByName(name);
    if (!zone) {
        Close();
        return;
    }

    // The picture fills the lower-left corner of its texture; a zone without a size
    // shows it whole.
    const float w = zone->mapsValue1 > 0 ? static_cast<float>(zone->mapsValue1) : 1.0f;
    const float h = zone->mapsValue2 > 0 ? static_cast<float>(zone->mapsValue2) : 1.0f;
    const float m = std::max(w, h);
    // One unit of the zone's size is 32 map units. The size is at least 32 whatever the zone says,
    // so the divisions in MapPoint and BuildExits are never by zero.
    m_mapWidth = 32 * w;
    m_mapHeight = 32 * h;
    if (!zone->mapsFirst.empty()) m_mapPicture = AddTexture(zone->mapsFirst, kObjTextureKind);
    if (CI3DFigure* map = m_fixed[kFigureMap]) {
        // Keeps the zone's proportions within 300 pixels and matches MapPoint. A 20 by 10 zone
        // covers x 430 to 730 and y 115 to 265, and takes the texture from row 128 to 256 over its
        // full width.
        map->SetQuad(10, kObjPixelsPerUnit, 580 - 150 * w / m, 190 - 150 * h / m, 580 + 150 * w / m,
                     190 + 150 * h / m, 0, static_cast<int>(256 * (1 - h / m)), static_cast<int>(256 * w / m),
                     256);
        map->m_texture = m_mapPicture;
        map->m_visible = m_mapPicture ? 1 : 0;
    }
    for (int32_t figure : {kFigureButtonBacking, kFigureButtonFrame})
        if (m_fixed[figure]) m_fixed[figure]->m_visible = 0;

    BuildExits(*zone);
    // BuildExits only records the choice; this call gives the markers their size and picture. An
    // index of -1 leaves them all unselected.
    SelectExit(m_selectedExit);
    // With no exit to take, the travel button disappears and loses its tooltip. Its zone still
    // takes clicks, but Travel does nothing while no exit is selected.
    if (m_travelMode && std::none_of(m_exits.begin(), m_exits.end(),
                                     [](const ObjectivesExitEntry& exit) { return exit.enabled; })) {
        if (m_fixed[kFigureButton1]) m_fixed[kFigureButton1]->m_visible = 0;
        GetZone(kZoneButton1)->SetTooltip(0, 1, 0);
    }

    CollectQuests(name);
    if (m_scrollBar) {
        const int32_t count = static_cast<int32_t>(m_quests.size());
        // The range is the last possible first row with five rows on view: 8 quests give 3, which
        // shows quests 3 to 7; five or fewer need no scrolling.
        m_scrollBar->SetRange(count < 6 ? 0 : count - 5);
        m_scrollBar->SetPosition(0);
    }
    m_firstQuestLine = 0;
    // A zone shown after another describes its own quest, or nothing.
    m_describedQuest = -2;
    // SelectQuest returns at once on an empty list, so the old list and description are wiped by
    // direct calls. CollectQuests has left the selection at -1, which differs from the -2 above,
    // so the description is really cleared.
    if (m_quests.empty()) {
        DrawQuestList();
        ShowQuestDescription();
    } else {
        SelectQuest();
    }
    DrawZoneText(name);
}

// Fills m_exits, m_exitMarkers and the exit click zones side by side, so that one index serves all
// three. With offers, the offered exit with the fewest hours is selected in advance; otherwise
// nothing is.
void CObjectivesScreen::BuildExits(const CZoneInfo& zone) {
    m_selectedExit = -1;
    float best = kObjNoExitYet;
    for (size_t i = 0; i < zone.exits.size(); ++i) {
        const CZoneExitInfo& exit = zone.exits[i];
        // Skipped exits make the position in m_exits differ from the zone's own numbering, so
        // exitIndex keeps the latter. Exits A, none, B give entries 0 and 1 with exitIndex 0 and
        // 2.
        if (ObjSameText(exit.targetZone, "none")) continue;
        ObjectivesExitEntry entry;
        entry.exitIndex = static_cast<int32_t>(i);
        const std::array<float, 4>& area = exit.removeArea;
        entry.centreX = (area[0] + area[2]) / 2;
        entry.centreY = (area[1] + area[3]) / 2;
        if (m_hasOffers) {
            if (auto offer = m_travelOffers.find(entry.exitIndex); offer != m_travelOffers.end()) {
                entry.hours = offer->second;
                entry.enabled = true;
                // Strictly less, so the first of equally short trips stays selected.
                if (entry.hours < best) {
                    best = entry.hours;
                    // The entry is appended at the end of this pass, so the present size is the
                    // index it will have.
                    m_selectedExit = static_cast<int32_t>(m_exits.size());
                }
            }
        } else {
            // Without offers an exit is open unless the "z." variable of its target zone is 1.
            entry.enabled = GetGameFlow().GetPlayerVariable("z." + exit.targetZone) != 1.0f;
        }
        MapPoint(entry.centreX, entry.centreY, entry.screenX, entry.screenY);
        const float sx = entry.screenX, sy = entry.screenY;

        CI3DFigure* marker = AddShapeFigure();
        // Stored even when null, to keep the markers in step with m_exits.
        m_exitMarkers.push_back(marker);
        // Measured as a share of each side, so the nearest edge comes out right on maps that are
        // not square. On a 640 by 320 map an exit at (600, 200) has nx = 0.4375 and ny = 0.125,
        // and so belongs to the right edge.
        const float nx = (entry.centreX - m_mapWidth / 2) / m_mapWidth;
        const float ny = (entry.centreY - m_mapHeight / 2) / m_mapHeight;
        float turn = 0;
        int32_t dx = 0, dy = 0;
        if (std::fabs(ny) >= std::fabs(nx)) {
            if (ny > 0) {
                turn = kObjPi;
                dy = -10;
            } else {
                dy = 10;
            }
        } else if (nx > 0) {
            turn = -kObjPi / 2;
            dx = 10;
        } else {
            turn = kObjPi / 2;
            dx = -10;
        }
        if (marker) {
            // The tip sits on the exit and the body reaches 20 pixels below it, which suits the
            // bottom edge without turning. The click zone is shifted 10 pixels outwards to lie
            // over the body.
            marker->SetTriangle(5, kObjPixelsPerUnit, sx, sy, sx - 10, sy + 20, sx + 10, sy + 20, 240, 226,
                                227, 254, 253, 254);
            // The unselected size. SelectExit always scales from this value, so selecting again
            // and again does not make a marker grow.
            m_markerScale = marker->GetScale();
            if (turn != 0) marker->Rotate(CVector{0, 0, 1}, turn);
        }
        CInterfaceZone* area2 = AddZone();
        area2->SetRect(ObjCoordinate(sx - 15) + dx, ObjCoordinate(sy - 15) + dy, ObjCoordinate(sx + 15) + dx,
                       ObjCoordinate(sy + 15) + dy);
        area2->SetTooltip(kObjTipExit, 1, 0);
        m_exits.push_back(entry);
    }
}

// Builds the ordered quest list of the zone and picks the quest to start on: the remembered one if
// it is here, else the first.
void CObjectivesScreen::CollectQuests(std::string_view zoneName) {
    struct SQuest {
        std::string name;
        const CQuestRecord* record;
    };
    std::vector<SQuest> found;
    // The zone's own variables "q.<zone>.<quest>" only: the dot keeps a zone whose name
    // begins with this one's out.
    for (const auto& [name, value] : SortedLocalVariables("q." + std::string(zoneName) + ".")) {
        // A quest variable at zero is left out of the list.
        if (value == 0.0f) continue;
        const std::vector<std::string_view> parts = SplitVariableName(name);
        if (parts.size() != 3) continue;
        const std::string quest(parts[2]);
        found.push_back({quest, GetQuestDatabase().FindQuest(quest)});
    }
    // Unknown quests first, then the larger order; equal ones stay in name order.
    std::stable_sort(found.begin(), found.end(), [](const SQuest& a, const SQuest& b) {
        // The order is compared as unsigned, so a negative one counts as very large and goes ahead
        // of the positive ones.
        if (!a.record || !b.record) return !a.record && b.record;
        return static_cast<uint32_t>(a.record->order) > static_cast<uint32_t>(b.record->order);
    });
    m_quests.clear();
    for (SQuest& quest : found) m_quests.push_back(std::move(quest.name));

    m_selectedQuest = 0;
    // This may refer to LastShownQuest itself, so the search has to end before that name is
    // written below.
    const std::string& wanted =
        m_zoneListMode ? (m_owner ? m_owner->lastQuestName : LastShownQuest()) : LastShownQuest();
    for (size_t i = 0; i < m_quests.size(); ++i)
        if (ObjSameText(m_quests[i], wanted)) {
            m_selectedQuest = static_cast<int32_t>(i);
            break;
        }
    if (m_quests.empty()) {
        m_selectedQuest = -1;
        LastShownQuest().clear();
    } else {
        LastShownQuest() = m_quests[static_cast<size_t>(m_selectedQuest)];
    }
}

void CObjectivesScreen::DrawZoneText(std::string_view zoneName) {
    if (GetSurfaceCount() < 2) return;
    CInterfaceSurface* surface = GetSurface(1);
    // Cleared before the entry is looked up, so a zone without a text shows an empty panel instead
    // of the previous zone's words.
    surface->Clear();
    CTextManager* texts = ObjTexts();
    if (!texts || !texts->OpenEntry("zone " + std::string(zoneName))) return;
    std::string title, body;
    texts->ReadLine(title, true);
    texts->ReadText(body, false);
    texts->CloseEntry();
    // Rectangles are relative to the surface, which is 340 pixels wide; the entry's first line is
    // the title and the rest the body.
    surface->DrawText(title, {0, 5, 340, 25}, kObjFont, kObjTitleColour, platform::kDtCenter, true);
    surface->DrawText(body, {10, 25, 330, 140}, kObjFont, kObjTextColour,
                      platform::kDtCenter | platform::kDtWordBreak, true);
}

// Brings the selection into range and scrolls no further than needed to show it. With five rows
// starting at quest 0, selecting quest 7 makes quest 3 the first row. Callers may therefore add a
// step to m_selectedQuest without checking the end of the list.
void CObjectivesScreen::SelectQuest() {
    if (m_quests.empty()) return;
    const int32_t count = static_cast<int32_t>(m_quests.size());
    m_selectedQuest = std::clamp(m_selectedQuest, 0, count - 1);
    if (m_selectedQuest < m_firstQuestLine) m_firstQuestLine = m_selectedQuest;
    if (m_selectedQuest >= m_firstQuestLine + kQuestLines)
        m_firstQuestLine = m_selectedQuest - (kQuestLines - 1);
    if (m_scrollBar) {
        m_scrollBar->SetPosition(m_firstQuestLine);
        int32_t consumed = 0;
        // Takes the change just made to the scroll bar, so that Update does not answer it as if
        // the player had scrolled.
        m_scrollBar->GetPositionChanged(consumed);
    }
    DrawQuestList();
    ShowQuestDescription();
}

// Draws the rows from m_firstQuestLine on. Bar and marks are hidden first and shown again for the
// rows that need them, so the bar stays hidden while the selected quest is scrolled out of view.
void CObjectivesScreen::DrawQuestList() {
    if (CI3DFigure* bar = m_fixed[kFigureSelectionBar]) bar->m_visible = 0;
    for (int32_t k = 0; k < kQuestLines; ++k)
        if (CI3DFigure* mark = m_fixed[kFigureFirstMark + k]) mark->m_visible = 0;
    CInterfaceSurface* surface = GetSurfaceCount() > 0 ? GetSurface(0) : nullptr;
    if (surface) surface->Clear();
    CTextManager* texts = ObjTexts();
    for (int32_t k = 0; k < kQuestLines; ++k) {
        const int32_t q = m_firstQuestLine + k;
        if (q < 0 || q >= static_cast<int32_t>(m_quests.size())) break;
        const std::string& name = m_quests[static_cast<size_t>(q)];
        std::string title;
        // A quest without a text entry appears under its internal name.
        if (!ObjFirstLine(texts, "quest " + name, title)) title = name;
        const int32_t state = WholeValue(GetGameFlow().GetPlayerVariable("q." + m_shownZone + "." + name));
        if (CI3DFigure* mark = m_fixed[kFigureFirstMark + k]; mark && (state == 2 || state == 3)) {
            mark->m_textureOffset[0] = state == 2 ? kFailedMarkOffset : 0.0f;
            mark->m_visible = 1;
        }
        if (q == m_selectedQuest)
            if (CI3DFigure* bar = m_fixed[kFigureSelectionBar]) {
                // The position is the bar's centre: row 0 lies at y = 42, row 2 at 90.
                bar->SetScreenPosition(215, static_cast<float>(42 + 24 * k), 3.0f);
                bar->m_visible = 1;
            }
        // Counted from the surface's top at screen y = 20, so row 0 is written at screen y = 33.
        // The left edge of 36 is screen x = 86, clear of the mark that ends at 79.
        const int32_t y = 13 + 24 * k;
        if (surface) surface->DrawText(title, {36, y, 320, y + 21}, kObjFont, kObjTextColour, 0, true);
    }
}

// Writes the description, rewards and known sub-objectives of the selected quest, then marks its
// places on the map. It does nothing if the same index was described last, so a new list must
// reset m_describedQuest first, as ShowZone does.
void CObjectivesScreen::ShowQuestDescription() {
    if (m_selectedQuest == m_describedQuest) return;
    m_describedQuest = m_selectedQuest;
    m_description.clear();
    if (m_text) m_text->SetText({});
    if (m_selectedQuest < 0 || m_selectedQuest >= static_cast<int32_t>(m_quests.size())) return;

    const std::string name = m_quests[static_cast<size_t>(m_selectedQuest)];
    LastShownQuest() = name;
    CTextManager* texts = ObjTexts();
    const std::string completed = ObjLabel(texts, "obj_completed");
    const std::string failed = ObjLabel(texts, "obj_failed");
    const std::string costExp = ObjLabel(texts, "obj_cost_exp");
    const std::string costMoney = ObjLabel(texts, "obj_cost_money");

    std::string& text = m_description;
    const bool hasEntry = texts && texts->OpenEntry("quest " + name);
    if (hasEntry) {
        std::string body;
        // Passes over the title line, which the quest list already shows.
        texts->SkipToNextLine();
        texts->ReadText(body, true);
        text += ObjColour(228, 215, 167) + " " + body + "\n ";
    }
    if (const CQuestRecord* record = GetQuestDatabase().FindQuest(name)) {
        text += ObjColour(255, 255, 255) + " ";
        if (record->exp > 0) text += costExp + " " + std::to_string(WholeValue(record->exp)) + "\n ";
        if (record->money > 0) text += costMoney + " " + std::to_string(WholeValue(record->money)) + "\n ";
    }
    if (hasEntry) {
        CStringArray words;
        while (texts->FindSection()) {
            // The entry's sections are read in turn; the next "#quest" header ends this quest's
            // part, and sections of other kinds are skipped.
            texts->ReadWords(words, false);
            if (words.empty() || ObjSameText(words[0], "#quest")) break;
            texts->SkipToNextLine();
            if (!ObjSameText(words[0], "#subobj") || words.size() < 2) continue;
            // A sub-objective's state is in "q.<zone>.<quest>.<sub-objective>". While it is 0 the
            // player is told nothing of it; 2 and 3 add a closing word in its own colour.
            const int32_t state =
                WholeValue(GetGameFlow().GetPlayerVariable("q." + m_shownZone + "." + name + "." + words[1]));
            if (state == 0) continue;
            std::string title, body;
            texts->ReadLine(title, true);
            texts->ReadText(body, true);
            text += ObjColour(255, 179, 49) + " " + title + " ";
            if (state == 2) text += ObjColour(116, 220, 1) + " " + completed;
            if (state == 3) text += ObjColour(255, 96, 72) + " " + failed;
            text += "\n \n " + ObjColour(228, 215, 167) + body + "\n \n ";
        }
        // Closed before LoadQuestPlaces, which may open another entry through the same text
        // manager.
        texts->CloseEntry();
    }
    if (m_text) m_text->SetText(text);

    LoadQuestPlaces(name);
    // The old place zones must go before new ones are added, or the two sets would mix behind the
    // exit zones.
    RemovePlaceMarkers();
    for (const SPlace& place : m_questPlaces) {
        float sx = 0, sy = 0;
        MapPoint(place[0], place[1], sx, sy);
        CI3DFigure* marker = AddShapeFigure();
        m_placeMarkers.push_back(marker);
        if (marker) {
            marker->SetQuad(5, kObjPixelsPerUnit, sx - 10, sy - 10, sx + 10, sy + 10, 0, 0, 128, 128);
            marker->m_texture = m_cross;
            marker->m_colour[0] = 1;
            marker->m_colour[1] = marker->m_colour[2] = 0;
        }
        CInterfaceZone* zone = AddZone();
        zone->SetRect(ObjCoordinate(sx - 10), ObjCoordinate(sy - 10), ObjCoordinate(sx + 10),
                      ObjCoordinate(sy + 10));
        zone->SetTooltip(kObjTipPlace, 1, 0);
    }
}

// Reads the places of a quest from the map text as pairs of numbers. A last word without a partner
// is ignored, and a pair with an unreadable number is dropped: "120 340 56" gives the one place
// (120, 340). A missing entry, section or line gives an empty list.
std::vector<CObjectivesScreen::SPlace> CObjectivesScreen::ReadQuestPlaces(CTextManager& texts,
                                                                          std::string_view questName) {
    std::vector<SPlace> places;
    if (!texts.OpenEntry("map.txt")) return places;
    // Headers are compared lower-cased, so the key must be lower-case to match at all.
    const std::string key = MapSectionKey(texts, "#quest", questName);
    CStringArray words;
    // The header, the global map's position line, then the places.
    if (texts.FindSection(key) && texts.SkipToNextLine() && texts.SkipToNextLine() &&
        texts.ReadWords(words, false)) {
        for (size_t i = 0; i + 1 < words.size(); i += 2) {
            SPlace place{};
            if (ObjReadNumber(words[i], place[0]) && ObjReadNumber(words[i + 1], place[1]))
                places.push_back(place);
        }
    }
    texts.CloseEntry();
    return places;
}

void CObjectivesScreen::LoadQuestPlaces(std::string_view questName) {
    m_questPlaces.clear();
    // In a network game the places come from the quest's database record, and the map text is not
    // consulted even if the record is missing.
    if (GetGameFlow().IsNetworkGame()) {
        if (const CQuestRecord* record = GetQuestDatabase().FindQuest(questName)) {
            const std::vector<float>& values = record->places;
            for (size_t i = 0; i + 1 < values.size(); i += 2)
                if (std::isfinite(values[i]) && std::isfinite(values[i + 1]))
                    m_questPlaces.push_back({values[i], values[i + 1]});
        }
        return;
    }
    if (CTextManager* texts = ObjTexts()) m_questPlaces = ReadQuestPlaces(*texts, questName);
}

// Enlarges the chosen marker and resets the others. It does not ask whether the exit is enabled;
// OnLButtonDown checks that before calling.
void CObjectivesScreen::SelectExit(int32_t index) {
    m_selectedExit = index;
    for (size_t i = 0; i < m_exits.size() && i < m_exitMarkers.size(); ++i) {
        CI3DFigure* marker = m_exitMarkers[i];
        if (!marker) continue;
        if (static_cast<int32_t>(i) == index) {
            marker->SetScale(m_markerScale * 1.2f);
            marker->m_textureOffset[0] = 0;
            // Starts the pulse again at its peak, where the cosine is 1, so a newly chosen exit
            // begins fully opaque.
            m_pulseTime = 0;
        } else {
            marker->SetScale(m_markerScale);
            marker->m_textureOffset[0] = m_exits[i].enabled ? 0.0f : kClosedExitOffset;
        }
    }
    for (int32_t figure : {kFigureButtonBacking, kFigureButtonFrame})
        if (m_fixed[figure]) m_fixed[figure]->m_visible = 0;
}

void CObjectivesScreen::Update() {
    CInterfaceScreen::Update();
    int32_t position = 0;
    // Scrolling moves the rows only; the selected quest and its description stay as they are.
    if (m_scrollBar && m_scrollBar->GetPositionChanged(position)) {
        m_firstQuestLine = position;
        DrawQuestList();
    }
    m_pulseTime += GetFrameSeconds();
    // Swings between about 51 and 204 for unselected exits; the next line swings between 51 and
    // 255 at twice the speed for the selected exit and the quest places. Both stay within a byte.
    const auto a1 = static_cast<uint8_t>(WholeValue(255 * (0.5f + 0.3f * std::cos(2.5f * m_pulseTime))));
    const auto a2 = static_cast<uint8_t>(WholeValue(255 * (0.6f + 0.4f * std::cos(5 * m_pulseTime))));
    for (CI3DFigure* marker : m_placeMarkers)
        if (marker) {
            marker->m_colour[0] = 1;
            marker->m_colour[1] = marker->m_colour[2] = 0;
            marker->m_alpha = a2;
        }
    for (size_t i = 0; i < m_exitMarkers.size(); ++i) {
        CI3DFigure* marker = m_exitMarkers[i];
        if (!marker) continue;
        const bool selected = static_cast<int32_t>(i) == m_selectedExit;
        const float grey = selected ? 1.0f : 200.0f / 255.0f;
        marker->m_colour[0] = marker->m_colour[1] = marker->m_colour[2] = grey;
        marker->m_alpha = selected ? a2 : a1;
    }
}

// Lets the trip's hours pass and then leaves by the selected exit. GoToZone gets the zone being
// left and the exit's number in that zone, not its position in m_exits.
void CObjectivesScreen::Travel() {
    if (m_selectedExit < 0 || m_selectedExit >= static_cast<int32_t>(m_exits.size())) return;
    const ObjectivesExitEntry& exit = m_exits[static_cast<size_t>(m_selectedExit)];
    CGameFlow& flow = GetGameFlow();
    flow.AdvanceGameTime(exit.hours);
    flow.GoToZone(m_shownZone, static_cast<uint32_t>(exit.exitIndex));
}

void CObjectivesScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
    if (!m_owner) return;
    const int32_t zone = ZoneAt(x, y);
    if (zone == kZoneButton1) {
        m_owner->PlaySound(kObjOkSound, false);
        if (m_travelMode)
            Travel();
        else
            Close();
    } else if (zone == kZoneButton2) {
        if (!m_travelMode) return;
        m_owner->PlaySound(kObjCancelSound, false);
        Close();
    } else if (zone == kZoneLeftArrow || zone == kZoneRightArrow) {
        if (!m_zoneListMode || m_zoneList.size() < 2) return;
        const int32_t count = static_cast<int32_t>(m_zoneList.size());
        // Adding count - 1 steps back without going negative: of 3 zones, left from index 0 gives
        // 2, and right from index 2 gives 0.
        m_zoneIndex = (m_zoneIndex + (zone == kZoneLeftArrow ? count - 1 : 1)) % count;
        ShowZone(m_zoneList[static_cast<size_t>(m_zoneIndex)]);
    } else if (zone >= kZoneFirstQuestLine && zone < kZoneFirstExit) {
        const int32_t q = m_firstQuestLine + zone - kZoneFirstQuestLine;
        if (q < 0 || q >= static_cast<int32_t>(m_quests.size())) return;
        m_owner->PlaySound(kObjSelectSound, false);
        // A clicked row is already in view, so the list is redrawn without the scrolling that
        // SelectQuest does.
        m_selectedQuest = q;
        DrawQuestList();
        ShowQuestDescription();
    } else if (zone >= kZoneFirstExit) {
        // Quest places also arrive here, with numbers past the end of m_exits; like closed exits,
        // and like exits outside travel mode, they only give the cancel sound.
        const size_t exit = static_cast<size_t>(zone - kZoneFirstExit);
        if (m_travelMode && exit < m_exits.size() && m_exits[exit].enabled) {
            m_owner->PlaySound(kObjEnterSound, false);
            SelectExit(static_cast<int32_t>(exit));
        } else {
            m_owner->PlaySound(kObjCancelSound, false);
        }
    }
}

void CObjectivesScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (!m_owner) return;
    int32_t step = 0;
    switch (virtualKey) {
    case kObjKeyEnter:
        m_owner->PlaySound(kObjOkSound, false);
        if (m_travelMode)
            Travel();
        else
            Close();
        SetHandled(true);
        return;
    case kObjKeyEscape:
        m_owner->PlaySound(m_travelMode ? kObjCancelSound : kObjOkSound, false);
        Close();
        SetHandled(true);
        return;
    case kObjKeyPageUp:
        step = -kQuestLines;
        break;
    case kObjKeyPageDown:
        step = kQuestLines;
        break;
    case kObjKeyUp:
        step = -1;
        break;
    case kObjKeyDown:
        step = 1;
        break;
    default:
        break;
    }
    if (step != 0) {
        m_owner->PlaySound(kObjSelectSound, false);
        // May leave the list for a moment; SelectQuest clamps it. With 3 quests and the second
        // selected, a page of five down asks for index 6 and gets 2.
        m_selectedQuest += step;
        SelectQuest();
        SetHandled(true);
        return;
    }
    // Looked up once, on the first key that gets this far, and kept for later screens.
    static const int32_t closeAction = ObjCloseAction();
    // The key bound to "obj" closes the screen too, but not in travel mode and not if the base
    // class has already handled the key. Just the low nine bits of the flags go into the lookup.
    if (!IsHandled() && !m_travelMode && closeAction > 0 && GetKeyAction(keyFlags & 0x1FF) == closeAction) {
        m_owner->PlaySound(kObjCloseKeySound, false);
        Close();
    }
}
