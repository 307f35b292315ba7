// The global map's building, drawing and per-frame update.
#include "ui/GlobalMapScreen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Settings.h"
#include "audio/MusicSystem.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "core/VariableTable.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/NoiseTexture.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MouseCursor.h"
#include "ui/PlayerVariables.h"
#include "ui/SaveLoadScreen.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kGmapTextureKind = 3;
constexpr float kGmapPixelsPerUnit = 100.0f;
constexpr float kGmapPanelBorder = 5.0f;
constexpr int32_t kGmapFont = 2;
// Red sits in the low byte (0xE4 = 228), the reverse of the cloud colours below, which go to
// SetColourArgb; the two kinds of constant can't be swapped.
constexpr uint32_t kGmapTextColour = 0xA7D7E4; // RGB(228, 215, 167)
constexpr float kGmapTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr uint32_t kGmapBackground = 0xFF00000A;
// Colours, heights and speeds are parallel arrays: index i in each belongs to m_clouds[i], so a
// change in the number of layers must touch them and that array together.
constexpr uint32_t kGmapCloudColours[3] = {0x649B00E1, 0x6E9B007D, 0xB9690AC3};
constexpr float kGmapCloudHeights[3] = {-0.5f, 0.7f, 2.0f};
// Texture lengths per second: the layers take 100, 60 and 30 seconds to drift through one whole
// texture.
constexpr float kGmapCloudSpeeds[3] = {0.01f, 0.016666668f, 0.033333335f};
// Shared by the cloud texture and the noise generator that fills it, so both keep the same side
// length.
constexpr uint32_t kGmapCloudSide = 256;
constexpr int32_t kGmapTipCamp = 90100;
constexpr int32_t kGmapTipTurnRight = 90101;
constexpr int32_t kGmapTipTurnLeft = 90102;

void GmapSetColour(CI3DFigure* figure, uint32_t argb) {
    if (!figure) return;
    figure->SetColourArgb(argb);
}

// Because floor rounds down, the result lies in 0..1 for negative input too: -0.25 gives 0.75,
// where a plain cast would keep the sign.
float GmapFraction(float value) {
    return value - std::floor(value);
}

// A zone or quest of the map without its place in "map.txt": its marker stands at the
// map's origin, which the entry's author would want to know.
void GmapTellNoPosition(bool quest, const std::string& name) {
    if (quest)
        WarningPrint("The entry \"map.txt\" has no section \"#quest %s\"; the quest's marker stands at "
                     "(0, 0, 0) of the global map.\n",
                     name.c_str());
    else
        WarningPrint("The entry \"map.txt\" has no \"#position\" in the block of the zone \"%s\"; the "
                     "zone's marker stands at (0, 0, 0) of the global map.\n",
                     name.c_str());
}

} // namespace

CGlobalMapScreen::CGlobalMapScreen(CInterface3D* owner, int32_t previousScreenId)
    : CInterfaceScreen(owner), m_previousScreenId(previousScreenId) {}

// Defined here, where CNoiseTexture is complete: the header only forward-declares it, and the
// unique_ptr member needs the full type to delete it.
CGlobalMapScreen::~CGlobalMapScreen() = default;

CQuaternion CGlobalMapScreen::MapOrientation(float angle) {
    const CQuaternion tilt = CQuaternion::AxisAngle(CVector{1, 0, 0}, kTilt);
    const CQuaternion turn = CQuaternion::AxisAngle(CVector{0, 0, 1}, angle);
    CQuaternion q = CQuaternion::Product(tilt, turn);
    // A quaternion and its negative describe the same rotation, so flipping all four signs changes
    // nothing visible and settles which of the two forms is returned.
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    return q;
}

// The point is rotated about the map's origin and then moved to a fixed base, so the origin stays
// put on screen while the map turns. 0.0025 is 2/800 and 0.75 is 300 * 0.0025: with the centre at
// (400, 280) the base is x = 0 and y = 10 * -0.05 * tangent, which is the middle column of the
// 800x600 space and 20 pixels off its middle row.
CVector CGlobalMapScreen::PlaceOnMap(const CQuaternion& orientation, const SMapPoint& point) {
    const CVector base{kDepth * (kCentreX * 0.0025f - 1) * CI3DFigure::kScreenTangent,
                       kDepth * (kCentreY * 0.0025f - 0.75f) * CI3DFigure::kScreenTangent, kDepth};
    return base + ::Rotate(orientation, CVector{point[0], point[1], point[2]});
}

CTextManager* CGlobalMapScreen::Texts() const {
    return GetWorldClient().GetTextManager();
}

// Returns an empty string when there is no text manager or the entry doesn't open. The entry is
// closed on both paths, so a caller must not have another entry open that it still wants to read.
std::string CGlobalMapScreen::FirstLine(const std::string& entry) const {
    std::string line;
    CTextManager* texts = Texts();
    if (!texts || !texts->OpenEntry(entry)) {
        if (texts) texts->CloseEntry();
        return line;
    }
    texts->ReadLine(line, false);
    texts->CloseEntry();
    return line;
}

// m_noCamp is filled in by CreateScreen; before that it is 0 and the ordinary tutorial name is
// returned.
const char* CGlobalMapScreen::GetTutorialName() const {
    return m_noCamp == 1 ? "global_map_nocamp" : "global_map";
}

// The value written doesn't matter. CreateScreen looks only at the stream's size, and a stream
// that isn't empty tells it to skip the arrival save.
void CGlobalMapScreen::SaveScreenState() {
    if (m_owner) m_owner->GetStateStream().WriteUInt32(0);
}

// Uses m_orientation as it stands, so that must be up to date first. Null figures are accepted,
// which lets the builders pass on a model that is missing.
void CGlobalMapScreen::Place(CI3DFigure* figure, const SMapPoint& point) const {
    if (!figure) return;
    figure->m_localPosition = PlaceOnMap(m_orientation, point);
    figure->m_localOrientation = m_orientation;
}

// Target i owns screen zone kZoneFirstTarget + i, which holds only while zones are added in the
// order of the targets. The callers place the figure first, since the rectangle is taken from its
// screen position.
void CGlobalMapScreen::PlaceTargetZone(size_t target) {
    const size_t zoneIndex = kZoneFirstTarget + target;
    if (target >= m_targetFigures.size() || zoneIndex >= GetZoneCount() || !m_targetFigures[target]) return;
    float x = 0, y = 0;
    m_targetFigures[target]->GetScreenPosition(&x, &y, nullptr);
    // A point behind the eye or far off screen keeps its zone inside the int range.
    const auto whole = [](float v) { return static_cast<int32_t>(std::clamp(v, -100000.0f, 100000.0f)); };
    // The area is 40 wide and 35 high, reaching further up than down: a figure at (300.7, 200)
    // gives 280, 175, 320, 210.
    GetZone(zoneIndex)->SetRect(whole(x) - 20, whole(y) - 25, whole(x) + 20, whole(y) + 10);
}

void CGlobalMapScreen::PlaceMarkerRingAndMap() {
    // This height is provisional: Update places the marker again with its bobbing offset.
    Place(m_marker, {m_currentPosition[0], m_currentPosition[1], m_currentPosition[2] + 2.0f});
    Place(m_ring, m_currentPosition);
    Place(m_map, {});
}

// The orientation is recomputed first because Place reads it. The hit-test surface isn't refreshed
// here, so code that turns the map must also ask for that through m_redrawHitMap, or HitZone
// answers for the old angle.
void CGlobalMapScreen::PlaceAll() {
    m_orientation = MapOrientation(m_angle);
    PlaceMarkerRingAndMap();
    // Zone figures get no offset of their own; they share the map's origin and turn with it.
    for (CI3DFigure* figure : m_zoneFigures) Place(figure, {});
    for (size_t i = 0; i < m_questFigures.size() && i < m_quests.size(); ++i)
        Place(m_questFigures[i], m_quests[i].position);
    for (size_t i = 0; i < m_targetFigures.size() && i < m_targets.size(); ++i) {
        Place(m_targetFigures[i], m_targets[i].position);
        PlaceTargetZone(i);
    }
    for (size_t i = 0; i < m_clouds.size(); ++i) Place(m_clouds[i], {0, 0, kGmapCloudHeights[i]});
}

// The order matters. The current zone gives the ostrel's name, which selects textures and models;
// the textures exist before the figures that point to them; m_orientation is set before anything
// is placed; and m_zones is filled before BuildQuests and BuildTargets walk it. The first Update
// comes after all of the building, and the autosave after that.
void CGlobalMapScreen::CreateScreen() {
    if (!m_owner) return;
    CGameFlow& flow = GetGameFlow();

    // A game loaded while the map was open brings its state: no arrival save then.
    CMemoryStream& state = m_owner->GetStateStream();
    // Emptying the stream uses the state up, so it suppresses the save for this opening alone.
    // Coming from the camp doesn't count as an arrival either.
    if (state.GetSize() != 0)
        state.SetSize(0);
    else if (m_previousScreenId != kCampScreenId)
        m_arrivalSave = true;

    // The player name held by the game flow serves as the name of the zone the party is in: it is
    // looked up in the map list next.
    m_currentZone = flow.GetPlayerName();
    const CMapList& maps = GetMapList();
    // When the zone isn't in the list, the ostrel's name isn't set here and the current position
    // stays at the map's origin.
    const CZoneInfo* current = maps.FindByName(m_currentZone);
    if (current) m_ostrelName = current->ostrelName;
    m_ostrelTitle = FirstLine("ostrel " + m_ostrelName);
    if (CTextManager* texts = Texts(); texts && current) {
        bool found = false;
        m_currentPosition = ReadZoneMapPosition(*texts, m_currentZone, &found);
        if (!found) GmapTellNoPosition(false, m_currentZone);
    }
    m_noCamp = WholeValue(flow.GetPlayerVariable("i.nocamp"));
    m_orientation = MapOrientation(m_angle);

    m_mapTexture = AddTexture(m_ostrelName + "Map", kGmapTextureKind);
    m_sysTexture = AddTexture(m_ostrelName + "Sys", kGmapTextureKind);
    m_greyTexture = AddTexture(m_ostrelName + "MapG", kGmapTextureKind);
    m_buttonTexture = AddTexture("saveload", kGmapTextureKind);
    // Created in the 4444 kind because UpdateClouds writes 16-bit pixels and skips a surface of
    // another format.
    m_cloudTexture = AddNewTexture(kGmapCloudSide, kGmapCloudSide, CTextureManager::kKindBlank4444);

    BuildFigures();
    BuildZones();
    BuildQuests();
    BuildTargets();
    BuildPanels();

    // The components are 256ths, here 95, 130 and 160. An ostrel not named in this chain keeps the
    // green set in the header.
    if (EqualsNoCaseAZ(m_ostrelName, "zozed"))
        m_highlight = {0.37109375f, 0.5078125f, 0.625f};
    else if (EqualsNoCaseAZ(m_ostrelName, "redevozov"))
        m_highlight = {0.390625f, 0.1953125f, 0.0859375f};
    m_directTravel = EqualsNoCaseAZ(m_ostrelName, "ridov");
    // The hit map is not drawn here but by the Update call below, once the figures are built and
    // placed.
    m_redrawHitMap = true;
    HighlightMarker(-1, false);

    flow.SetWeather(0, 0.0f);
    if (CMusicSystem* music = GetWorldClient().GetMusic()) music->Stop();
    m_noise = std::make_unique<CNoiseTexture>(kGmapCloudSide);
    m_noise->Init();
    m_noise->SetAlphaRamp(119, 248, 2.0f);
    if (CVisualizator* renderer = GetVisualizator()) {
        m_savedBackground = renderer->GetBackgroundColour();
        // A flag is needed because no colour value could mean "nothing saved"; DestroyScreen
        // restores the background only when it is set.
        m_backgroundSaved = true;
        renderer->SetBackgroundColour(kGmapBackground);
    }
    for (size_t i = 0; i < m_clouds.size(); ++i) GmapSetColour(m_clouds[i], kGmapCloudColours[i]);
    // Run once by hand so that the hit map, the cloud texture and the marker's place are ready
    // before the autosave.
    Update();
    m_windSound = m_owner->PlaySound("buttons\\globalmap\\wind.wav", true);

    // Saved this late so that the screen is complete by then. The flag is cleared below whether or
    // not a save was made.
    if (m_arrivalSave && GetSettings().autosave != 0)
        (void)SaveGameByName("saveb", true); // a failed save is told by SaveGameByName
    m_arrivalSave = false;
    m_owner->ShowTutorial(false);
}

void CGlobalMapScreen::BuildFigures() {
    const CMapList& maps = GetMapList();
    const COstrelInfo* ostrel = maps.FindOstrel(m_ostrelName);
    const auto model = [&](size_t line) -> std::string {
        return ostrel && line < ostrel->texts.size() ? ostrel->texts[line] : std::string();
    };
    const auto figure = [&](const std::string& name) -> CI3DFigure* {
        return name.empty() ? nullptr : AddFigure(name);
    };
    m_marker = figure(model(0));
    m_ring = figure(model(1));
    m_map = figure(model(3));
    if (m_marker) m_marker->m_texture = m_sysTexture;
    if (m_ring) {
        m_ring->m_texture = m_sysTexture;
        m_ring->SetScale(0.8f);
    }
    if (m_map) m_map->m_texture = m_greyTexture;
    // Tilted with the map from the start, not only once the player turns it.
    PlaceMarkerRingAndMap();

    const auto zone = [&](platform::SRect r, int32_t tip) {
        CInterfaceZone* added = AddZone();
        added->SetRect(r.left, r.top, r.right, r.bottom);
        added->SetTooltip(tip, 1, 0);
    };
    // The order of these three calls must match kZoneTurnLeft, kZoneTurnRight and kZoneCamp, since
    // a zone is known by its index. BuildPanels draws the buttons over the same rectangles, so
    // move both together.
    zone({737, 537, 785, 585}, kGmapTipTurnLeft);
    zone({689, 537, 737, 585}, kGmapTipTurnRight);
    zone({15, 525, 107, 585}, kGmapTipCamp);
}

// An entry and its figure are pushed in step, so one index serves m_zones and m_zoneFigures. That
// index also sets the zone's grey level in the hit map.
void CGlobalMapScreen::BuildZones() {
    const CMapList& maps = GetMapList();
    const COstrelInfo* ostrel = maps.FindOstrel(m_ostrelName);
    if (!ostrel) return;
    for (int32_t index : ostrel->zones) {
        // Indices outside the map list are skipped, as are zones that aren't game zones or have no
        // model; the entries stay dense, so an entry's index is not the list's index.
        if (index < 0 || static_cast<size_t>(index) >= maps.GetZones().size()) continue;
        const CZoneInfo& zone = maps.GetZones()[static_cast<size_t>(index)];
        if (zone.kind != CZoneInfo::KindGame || zone.figure.empty()) continue;
        GlobalMapZoneEntry entry;
        entry.state = WholeValue(GetGameFlow().GetPlayerVariable("z." + zone.name));
        entry.name = zone.name;
        entry.title = FirstLine("zone " + zone.name);
        m_zones.push_back(std::move(entry));
        CI3DFigure* figure = AddFigure(zone.figure);
        Place(figure, {});
        m_zoneFigures.push_back(figure);
    }
}

// Finds the active quests through the variables "q.<zone>.<quest>" whose value is exactly 1, for
// the zones already in m_zones.
void CGlobalMapScreen::BuildQuests() {
    CTextManager* texts = Texts();
    for (size_t k = 0; k < m_zones.size(); ++k) {
        const std::string& zone = m_zones[k].name;
        // The zone's own variables "q.<zone>.<quest>": the dot keeps a zone whose name
        // begins with this one's out.
        for (const auto& [name, value] : SortedLocalVariables("q." + zone + ".")) {
            if (value != 1.0f) continue;
            const std::vector<std::string_view> parts = SplitVariableName(name);
            // A name with a further part, such as "q.<zone>.<quest>.<more>", splits into four and
            // is no quest itself.
            if (parts.size() != 3 || parts[2].empty()) continue;
            GlobalMapQuestEntry entry;
            entry.zone = static_cast<int32_t>(k);
            entry.name = std::string(parts[2]);
            bool found = false;
            if (texts) entry.position = ReadQuestMapPosition(*texts, entry.name, &found);
            // Without a text manager nothing was looked up, so a missing section can't be
            // reported.
            if (texts && !found) GmapTellNoPosition(true, entry.name);
            entry.title = FirstLine("quest " + entry.name);
            CI3DFigure* marker = nullptr;
            if (const COstrelInfo* ostrel = GetMapList().FindOstrel(m_ostrelName);
                ostrel && !ostrel->texts[2].empty())
                marker = AddFigure(ostrel->texts[2]);
            if (marker) {
                marker->m_texture = m_sysTexture;
                marker->SetScale(0.3f);
                GmapSetColour(marker, 0xFFFFFFFFu);
            }
            Place(marker, entry.position);
            m_quests.push_back(std::move(entry));
            // Pushed even when null, so that m_questFigures[i] keeps belonging to m_quests[i].
            m_questFigures.push_back(marker);
        }
    }
}

// Collects the briefing zones that the listed zones' exits lead to and whose "z." variable is 2.
// Nothing merges duplicates: a base reached from two zones gets an entry, a figure and a screen
// zone for each.
void CGlobalMapScreen::BuildTargets() {
    const CMapList& maps = GetMapList();
    CTextManager* texts = Texts();
    CGameFlow& flow = GetGameFlow();
    for (size_t k = 0; k < m_zones.size(); ++k) {
        const CZoneInfo* zone = maps.FindByName(m_zones[k].name);
        if (!zone) continue;
        for (const CZoneExitInfo& exit : zone->exits) {
            const CZoneInfo* target = maps.FindByName(exit.targetZone);
            if (!target || target->kind != CZoneInfo::KindBrief || target->figure.empty() ||
                flow.GetPlayerVariable("z." + target->name) != 2.0f)
                continue;
            // The size before the push is the index the new entry will get: with two targets
            // present the link becomes 2. If several exits of a zone qualify, the last one wins.
            if (m_zones[k].state == 2) m_zones[k].link = static_cast<int32_t>(m_targets.size());
            GlobalMapTargetEntry entry;
            entry.zone = static_cast<int32_t>(k);
            entry.name = target->name;
            entry.title = FirstLine("zone " + target->name);
            bool found = false;
            if (texts) entry.position = ReadZoneMapPosition(*texts, target->name, &found);
            if (texts && !found) GmapTellNoPosition(false, target->name);
            CI3DFigure* figure = AddFigure(target->figure);
            if (figure) figure->SetScale(0.3f);
            Place(figure, entry.position);
            m_targets.push_back(std::move(entry));
            m_targetFigures.push_back(figure);
            // The screen zone is added after the entry and figure are stored, because
            // PlaceTargetZone checks for all three and quietly does nothing if one is absent.
            AddZone();
            PlaceTargetZone(m_targets.size() - 1);
        }
    }
}

void CGlobalMapScreen::BuildPanels() {
    for (size_t i = 0; i < m_clouds.size(); ++i) {
        CI3DFigure* cloud = AddShapeFigure();
        m_clouds[i] = cloud;
        if (!cloud) continue;
        // Mirrored coordinates over twice the texture, so the layer repeats seamlessly.
        cloud->SetQuad(25, kGmapPixelsPerUnit, 0, 0, 800, 800, 512, 512, 0, 0);
        cloud->m_texture = m_cloudTexture;
        Place(cloud, {0, 0, kGmapCloudHeights[i]});
    }
    // The third layer starts hidden, though its colour and drift are still set like the others'.
    if (m_clouds[2]) m_clouds[2]->m_visible = 0;

    // 400x300 pixels stand for the 800x600 interface space, which is why HitZone halves its
    // coordinates.
    auto hit = std::make_unique<CInterfaceSurface>(*m_owner, 0, 0, 400, 300, 0u, false);
    hit->SetDrawRect(0, 0, 800, 600);
    // Only read, never shown: a surface starts visible, and drawn this one would cover
    // the map with its grey zones.
    hit->SetVisible(false, false);
    m_hitSurface = AddSurface(std::move(hit));

    const auto quad = [&](platform::SRect r, float depth, int tx0, int ty0, int tx1, int ty1) {
        CI3DFigure* figure = AddShapeFigure();
        if (figure)
            figure->SetQuad(depth, kGmapPixelsPerUnit, static_cast<float>(r.left), static_cast<float>(r.top),
                            static_cast<float>(r.right), static_cast<float>(r.bottom), tx0, ty0, tx1, ty1);
        if (figure) figure->m_texture = m_buttonTexture;
        return figure;
    };
    // Reuses quad but drops the button texture, leaving plain black at alpha 0xA0, about 63
    // percent.
    const auto backing = [&](platform::SRect r) {
        CI3DFigure* figure = quad(r, 3, 0, 0, 256, 256);
        if (figure) figure->m_texture = nullptr;
        GmapSetColour(figure, 0xA0000000u);
        return figure;
    };
    // The callers pass the backing's rectangle grown by the 5-pixel border on each side: {20, 20,
    // 170, 70} becomes {15, 15, 175, 75}. Depth 2.9 puts the frame just in front of the backing at
    // 3.
    const auto frame = [&](platform::SRect r) {
        CI3DFigure* figure = AddShapeFigure();
        if (figure) {
            figure->SetStripFrame(2.9f, kGmapPixelsPerUnit, static_cast<float>(r.left),
                                  static_cast<float>(r.top), static_cast<float>(r.right),
                                  static_cast<float>(r.bottom), kGmapPanelBorder, 2, 254, 180, 249);
            figure->m_texture = m_buttonTexture;
        }
        return figure;
    };

    m_infoSurface = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, {400, 20, 780, 300}, CInterfaceSurface::kOverlay));
    m_infoSurface->SetVisible(false, false);
    m_infoBacking = backing({400, 20, 780, 75});
    m_infoFrame = frame({395, 15, 785, 80});
    for (CI3DFigure* figure : {m_infoBacking, m_infoFrame})
        if (figure) figure->m_visible = 0;

    backing({20, 20, 170, 70});
    frame({15, 15, 175, 75});
    m_dateSurface = AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, {20, 20, 170, 70}, CInterfaceSurface::kOverlay));
    DrawDatePanel();

    m_campButton = quad({15, 525, 107, 585}, 3, 2, 151, 94, 211);
    if (m_campButton && m_noCamp == 1) m_campButton->m_visible = 0;
    quad({689, 537, 737, 585}, 3, 81, 55, 129, 103);
    quad({737, 537, 785, 585}, 3, 134, 55, 182, 103);
}

// "gtime" counts hours from the start, and days are shown from 1. For 25.5 the total is 1530
// minutes: 1530 / 1440 + 1 = day 2, with 90 minutes left, shown as 1:30.
void CGlobalMapScreen::DrawDatePanel() {
    std::string day = "save_day";
    if (CTextManager* texts = Texts()) texts->GetString("save_day", day);
    const float hours = GetGameFlow().GetPlayerVariable("gtime");
    // Clamped before the cast, since converting a float outside the integer's range is undefined;
    // a NaN or infinite time counts as 0.
    const int64_t minutes =
        std::isfinite(hours) ? static_cast<int64_t>(std::clamp(hours * 60.0f, 0.0f, 2.0e9f)) : 0;
    const int64_t inDay = minutes % 1440;
    const int64_t minute = inDay % 60;
    // Only the minutes are padded, so five past one reads 1:05. The line is stored before the
    // surface is checked, so GetDateLine works without a surface.
    m_dateLine = day + "  " + std::to_string(minutes / 1440 + 1) + ",  " + std::to_string(inDay / 60) + ":" +
                 (minute < 10 ? "0" : "") + std::to_string(minute);
    if (!m_dateSurface) return;
    m_dateSurface->Clear();
    // Coordinates are relative to the surface, which is 150 by 50, not to the screen.
    m_dateSurface->DrawText(m_ostrelTitle, {0, 5, 150, 25}, kGmapFont, kGmapTextColour,
                            platform::kDtCenter | platform::kDtSingleLine, true);
    m_dateSurface->DrawText(m_dateLine, {0, 25, 150, 45}, kGmapFont, kGmapTextColour,
                            platform::kDtCenter | platform::kDtSingleLine, true);
}

// Undoes what CreateScreen changed outside the screen, the looping wind sound and the background
// colour, and then drops the figures, zones, surfaces and textures.
void CGlobalMapScreen::DestroyScreen() {
    m_noise.reset();
    if (m_owner && m_windSound >= 0) m_owner->StopSound(m_windSound);
    m_windSound = -1;
    if (m_backgroundSaved)
        if (CVisualizator* renderer = GetVisualizator()) renderer->SetBackgroundColour(m_savedBackground);
    m_backgroundSaved = false;
    if (m_dragging) StopDragging();
    // These are plain pointers to things the element holds, so they are cleared before the
    // RemoveAll calls leave them dangling.
    m_marker = m_ring = m_map = m_infoBacking = m_infoFrame = m_campButton = nullptr;
    m_zoneFigures.clear();
    m_questFigures.clear();
    m_targetFigures.clear();
    m_clouds = {};
    m_hitSurface = m_infoSurface = m_dateSurface = nullptr;
    m_mapTexture = m_sysTexture = m_greyTexture = m_buttonTexture = m_cloudTexture = nullptr;
    RemoveAllFigures();
    RemoveAllZones();
    RemoveAllSurfaces();
    RemoveAllTextures();
}

bool CGlobalMapScreen::Draw(CVisualizator* renderer) {
    // Set on each draw because RedrawHitMap switches blending off for its own pass. The blend is
    // source * alpha + destination * (1 - alpha), which the translucent clouds and panels need.
    if (CDXDirect3DDevice* device = m_owner ? m_owner->GetDevice() : nullptr) {
        using namespace platform;
        device->SetRenderState(kRsAlphaBlendEnable, 1);
        device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
        device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
        device->SetRenderState(kRsAlphaRef, 1);
        device->SetRenderState(kRsAlphaTestEnable, 0);
    }
    return CInterfaceScreen::Draw(renderer);
}

void CGlobalMapScreen::Update() {
    CInterfaceScreen::Update();
    if (!m_owner) return;
    const float seconds = GetFrameSeconds();
    // The pointer is polled each frame during a drag, so the map follows it without waiting for a
    // mouse message.
    if (m_dragging) OnMouseMove(0, m_owner->GetPointerX(), m_owner->GetPointerY());
    if (m_turn != 0 || m_dragging) {
        // A turn direction of 1 or -1 gives 45 degrees a second, a full circle in 8 seconds.
        // During a drag with no turn this adds nothing, and the block just places the map at the
        // dragged angle.
        m_angle += seconds * static_cast<float>(m_turn) * std::numbers::pi_v<float> / 4;
        m_angle = std::fmod(m_angle, kGmapTwoPi);
        // fmod keeps the sign of its first argument, so turning back past zero gives a small
        // negative angle; -0.1 becomes about 6.18.
        if (m_angle < 0) m_angle += kGmapTwoPi;
        PlaceAll();
    }
    m_clock += seconds;
    // Comes after PlaceAll so that the bobbing height wins. The marker swings between 0.3 and 0.7
    // above the current position, once in about 1.26 seconds.
    if (m_marker) {
        Place(m_marker, {m_currentPosition[0], m_currentPosition[1],
                         m_currentPosition[2] + 0.5f - 0.2f * std::cos(5 * m_clock)});
    }
    // Keeping only the fraction stops the offset from growing with the clock: after 150 seconds
    // the first layer is at 1.5, stored as 0.5.
    for (size_t i = 0; i < m_clouds.size(); ++i)
        if (m_clouds[i]) m_clouds[i]->m_textureOffset[0] = GmapFraction(m_clock * kGmapCloudSpeeds[i]);
    if (m_redrawHitMap) {
        RedrawHitMap();
        m_redrawHitMap = false;
    }
    UpdateClouds(seconds);
    GetMouseCursor().SetCursor(m_dragging ? kDragCursor : CInterface3D::kCursorDefault);
}

void CGlobalMapScreen::UpdateClouds(float seconds) {
    if (!m_cloudTexture || !m_noise) return;
    platform::SLockedRect locked;
    if (!m_cloudTexture->LockSurface(locked)) {
        DebugPrint("Can't lock surface.\n");
        return;
    }
    if (locked.format == platform::EPixelFormat::A4R4G4B4 && locked.pitch > 0) {
        // The pitch is in bytes and a pixel takes two, so it is halved. It is handed on because a
        // locked row may be longer than the visible 256 pixels.
        const auto pitch = static_cast<uint32_t>(locked.pitch) / 2;
        std::span<uint16_t> pixels(reinterpret_cast<uint16_t*>(locked.bits.data()), locked.bits.size() / 2);
        m_noise->Update(pixels, seconds, pitch);
    }
    m_cloudTexture->UnlockSurface();
}

// Paints the zone figures in flat greys, so that a pixel's value tells which zone lies there. It
// opens a scene of its own, and Direct3D scenes can't be nested, so don't call it between another
// BeginScene and EndScene.
void CGlobalMapScreen::RedrawHitMap() {
    CVisualizator* renderer = GetVisualizator();
    if (m_hitSurface && renderer) {
        m_hitSurface->SetResident(true);
        std::vector<int32_t> shown(GetFigureCount());
        for (size_t i = 0; i < GetFigureCount(); ++i)
            if (CI3DFigure* figure = GetFigure(i)) {
                shown[i] = figure->m_visible;
                // Hidden so that the map, clouds and panels stay out of the pass; the old flags
                // are put back at the end.
                figure->m_visible = 0;
            }
        // The zone figures' own look, put back after the grey pass.
        struct SLook {
            CTexture* texture;
            std::array<float, 3> colour;
            uint8_t alpha;
        };
        // One look is kept per zone figure, even a null one, so that the restoring loop can use
        // the same index.
        std::vector<SLook> looks;
        for (CI3DFigure* figure : m_zoneFigures)
            looks.push_back(figure ? SLook{figure->m_texture,
                                           {figure->m_colour[0], figure->m_colour[1], figure->m_colour[2]},
                                           figure->m_alpha}
                                   : SLook{});
        const uint32_t background = renderer->GetBackgroundColour();
        // Black has a high nibble of 0, which HitZone reads as no zone.
        renderer->SetBackgroundColour(0xFF000000u);
        // If the scene can't begin, the hit surface keeps its earlier picture, but background,
        // looks and visibility are still restored below.
        if (renderer->BeginScene()) {
            CDXDirect3DDevice* device = m_owner ? m_owner->GetDevice() : nullptr;
            if (device) {
                // Blending would mix greys where figures overlap and produce another zone's
                // number.
                device->SetRenderState(platform::kRsAlphaBlendEnable, 0);
                device->SetRenderState(platform::kRsAlphaTestEnable, 0);
            }
            const size_t count = std::min<size_t>(m_zoneFigures.size(), kMaxHitZones);
            for (size_t i = 0; i < count; ++i) {
                CI3DFigure* figure = m_zoneFigures[i];
                if (!figure) continue;
                // Zone i gets the middle of a 16-wide band: 24 for zone 0, 40 for zone 1, up to
                // 248 for zone 14. Small rounding in the surface's format therefore stays within
                // the band, and a sixteenth zone would need 264, beyond a byte.
                const float grey = static_cast<float>(16 * i + 24) / 255.0f;
                figure->m_texture = nullptr;
                figure->m_colour[0] = figure->m_colour[1] = figure->m_colour[2] = grey;
                figure->m_alpha = 255;
                figure->m_visible = 1;
                figure->Draw(renderer);
                figure->m_visible = 0;
            }
            renderer->EndScene();
            if (device) device->SetRenderState(platform::kRsAlphaBlendEnable, 1);
            m_hitSurface->CopyFromRenderSurface();
        }
        renderer->SetBackgroundColour(background);
        for (size_t i = 0; i < m_zoneFigures.size(); ++i)
            if (CI3DFigure* figure = m_zoneFigures[i]) {
                figure->m_texture = looks[i].texture;
                std::copy(looks[i].colour.begin(), looks[i].colour.end(), figure->m_colour);
                figure->m_alpha = looks[i].alpha;
            }
        for (size_t i = 0; i < GetFigureCount(); ++i)
            if (CI3DFigure* figure = GetFigure(i)) figure->m_visible = shown[i];
    }
    // Whatever was hovered belonged to the old picture, so the highlight is cleared even when
    // nothing could be drawn.
    HighlightMarker(-1, false);
}

// Reads the grey level back from the surface RedrawHitMap filled, so the answer is as old as that
// picture.
int32_t CGlobalMapScreen::HitZone(int32_t x, int32_t y) {
    if (!m_hitSurface) return -1;
    m_hitSurface->SetResident(true);
    const uint32_t pixel = m_hitSurface->GetPixel(x / 2, y / 2);
    // The high nibble of the lowest channel is the zone number plus one: zone 2 was drawn as 56 =
    // 0x38, so 3 - 1 = 2. A black pixel gives -1 and falls out in the check below.
    const int32_t zone = static_cast<int32_t>((pixel & 0xFF) >> 4) - 1;
    if (zone < 0 || zone >= static_cast<int32_t>(m_zones.size()) || zone >= kMaxHitZones) return -1;
    return zone;
}
