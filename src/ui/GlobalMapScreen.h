#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Math.h"
#include "ui/InterfaceScreen.h"

class CI3DFigure;
class CInterfaceSurface;
class CMapList;
class CNoiseTexture;
class CTextManager;
class CTexture;
struct CZoneInfo;

// A point of the global map in map units.
using SMapPoint = std::array<float, 3>;

// The key of a section header of "map.txt" ("#zone name", "#quest name"): headers are
// compared lower-cased, so the name is lowered here ('A'..'Z' only, whole characters of
// the store's code page) or a name written with capitals would find nothing.
std::string MapSectionKey(const CTextManager& texts, std::string_view header, std::string_view name);

// The map positions of the text entry "map.txt". A missing entry, section or value
// gives 0; a value that is not a finite number counts as 0 too. Leave no current entry.
// `found`, when given, tells whether the section was there.
// "#zone <name>", then the "#position" header of that zone's block and its next line.
SMapPoint ReadZoneMapPosition(CTextManager& texts, std::string_view zoneName, bool* found = nullptr);
// "#quest <name>" and its next line.
SMapPoint ReadQuestMapPosition(CTextManager& texts, std::string_view questName, bool* found = nullptr);

// The way to a zone of the global map: a depth-first search through the zone list's
// exits from the current zone, passing only zones the player may cross by their state
// ("z.<zone>": a game zone when 2, an edge zone unless 1, a briefing zone unless 0).
// Each arrival at the destination records, per entrance number, the hours spent before
// the last exit (-1 for a direct neighbour, whose exit time is not counted).
class CGlobalMapRoute {
public:
    using ZoneState = std::function<float(std::string_view zone)>;
    // Entrance number -> least pass time in hours.
    using Times = std::map<int32_t, float>;

    CGlobalMapRoute(const CMapList& zones, ZoneState state) : m_zones(zones), m_state(std::move(state)) {}

    // True when the destination was reached; the times are then in GetTimes.
    [[nodiscard]] bool Find(std::string_view from, std::string_view destination);
    const Times& GetTimes() const { return m_times; }
    // The pass time of the lowest entrance number >= 0 (an entry of 0 hours is added
    // when there is none).
    float TravelTime();

private:
    void Search(const CZoneInfo& zone, float hours);
    bool OnPath(const CZoneInfo& zone) const;
    bool MayPass(const CZoneInfo& zone) const;

    const CMapList& m_zones;
    ZoneState m_state;
    std::string m_destination;
    bool m_found = false;
    std::vector<std::pair<const CZoneInfo*, size_t>> m_path;
    Times m_times;
};

// The turning 3D map of the party's ostrel: its zones coloured by state, markers for
// the active quests and the reachable bases, a bobbing marker over the current zone,
// drifting clouds and a panel with the ostrel's name and the date. From here the party
// travels, opens a zone's objectives, goes to the camp, saves and loads quickly.
class CGlobalMapScreen : public CInterfaceScreen {
public:
    struct GlobalMapZoneEntry {
        int32_t state = 0;
        int32_t link = -1; // travel target of the zone, -1 for none
        std::string name;
        std::string title;
    };
    struct GlobalMapQuestEntry {
        int32_t zone = 0;
        SMapPoint position{};
        std::string name;
        std::string title;
    };
    struct GlobalMapTargetEntry {
        int32_t zone = 0;
        SMapPoint position{};
        std::string name;
        std::string title;
    };

    // Screen zones in creation order; the travel targets follow from kZoneFirstTarget.
    enum : int32_t { kZoneTurnLeft = 0, kZoneTurnRight = 1, kZoneCamp = 2, kZoneFirstTarget = 3 };
    // Only this many zones get a grey level of their own on the hit-test surface.
    static constexpr int32_t kMaxHitZones = 15;
    static constexpr int32_t kCampScreenId = 5;
    static constexpr float kTilt = 2.512f;
    static constexpr float kCentreX = 400.0f, kCentreY = 280.0f, kDepth = 10.0f;
    static constexpr int32_t kDragCursor = 22;

    // previousScreenId: the main screen shown before this one (the camp is 5).
    CGlobalMapScreen(CInterface3D* owner, int32_t previousScreenId);
    ~CGlobalMapScreen() override;

    bool Draw(CVisualizator* renderer) override;
    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override;
    void OnChildClosed(int32_t result) override;
    void SaveScreenState() override;
    const char* GetTutorialName() const override;

    void ResetInput() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    // Draws the zone figures in their grey levels into the render surface and copies
    // that into the hit-test surface; then nothing is hovered.
    void RedrawHitMap();
    // The zone entry under a point of the interface space (-1 for none).
    int32_t HitZone(int32_t x, int32_t y);
    // Highlights the zone (or target) of that index; -1 for nothing.
    void HighlightMarker(int32_t index, bool isTarget);
    // Travels to travel target i when a route leads there.
    void TravelToTarget(int32_t index);

    // The orientation of the map for a turn angle: tilt x turn, w kept >= 0.
    static CQuaternion MapOrientation(float angle);
    // Where the figure of a map point stands for an orientation.
    static CVector PlaceOnMap(const CQuaternion& orientation, const SMapPoint& point);

    const std::string& GetOstrelName() const { return m_ostrelName; }
    const std::string& GetOstrelTitle() const { return m_ostrelTitle; }
    const SMapPoint& GetCurrentPosition() const { return m_currentPosition; }
    const std::vector<GlobalMapZoneEntry>& GetZones() const { return m_zones; }
    const std::vector<GlobalMapQuestEntry>& GetQuests() const { return m_quests; }
    const std::vector<GlobalMapTargetEntry>& GetTargets() const { return m_targets; }
    CI3DFigure* GetZoneFigure(size_t i) const {
        return i < m_zoneFigures.size() ? m_zoneFigures[i] : nullptr;
    }
    CI3DFigure* GetQuestFigure(size_t i) const {
        return i < m_questFigures.size() ? m_questFigures[i] : nullptr;
    }
    CI3DFigure* GetTargetFigure(size_t i) const {
        return i < m_targetFigures.size() ? m_targetFigures[i] : nullptr;
    }
    CI3DFigure* GetMarker() const { return m_marker; }
    CI3DFigure* GetRing() const { return m_ring; }
    CI3DFigure* GetMap() const { return m_map; }
    CI3DFigure* GetCampButton() const { return m_campButton; }
    CInterfaceSurface* GetHitSurface() const { return m_hitSurface; }
    CInterfaceSurface* GetInfoSurface() const { return m_infoSurface; }
    CInterfaceSurface* GetDateSurface() const { return m_dateSurface; }
    const std::string& GetDateLine() const { return m_dateLine; }
    const std::string& GetHoveredName() const { return m_lastHovered; }
    float GetTurnAngle() const { return m_angle; }
    int32_t GetTurnDirection() const { return m_turn; }
    bool IsDragging() const { return m_dragging; }
    bool IsNoCamp() const { return m_noCamp == 1; }
    bool IsDirectTravel() const { return m_directTravel; }
    const std::array<float, 3>& GetHighlightColour() const { return m_highlight; }

private:
    void BuildFigures();
    void BuildZones();
    void BuildQuests();
    void BuildTargets();
    void BuildPanels();
    void DrawDatePanel();
    void StopDragging();
    // Every map figure, and the targets' screen zones, to the current orientation.
    void PlaceAll();
    void PlaceMarkerRingAndMap();
    void Place(CI3DFigure* figure, const SMapPoint& point) const;
    void PlaceTargetZone(size_t target);
    void UpdateClouds(float seconds);
    void ShowInfo(int32_t index, bool isTarget);
    void HideInfo();
    void OpenZone(int32_t zone);
    CTextManager* Texts() const;
    // The first line of a text entry; empty when it is missing.
    std::string FirstLine(const std::string& entry) const;

    int32_t m_previousScreenId;
    std::string m_ostrelName;
    std::string m_ostrelTitle;
    std::string m_currentZone;
    SMapPoint m_currentPosition{};
    std::vector<GlobalMapZoneEntry> m_zones;
    std::vector<GlobalMapQuestEntry> m_quests;
    std::vector<GlobalMapTargetEntry> m_targets;

    int32_t m_turn = 0;
    float m_angle = 0;
    CQuaternion m_orientation;
    float m_clock = 0;
    bool m_redrawHitMap = false;
    bool m_arrivalSave = false;
    int32_t m_noCamp = 0;
    bool m_directTravel = false;
    std::array<float, 3> m_highlight{0, 1, 0};
    bool m_dragging = false;
    int32_t m_dragStartX = 0, m_dragStartY = 0;
    float m_dragStartAngle = 0;
    std::string m_lastHovered;
    std::string m_dateLine;
    int32_t m_windSound = -1;
    uint32_t m_savedBackground = 0;
    bool m_backgroundSaved = false;

    CTexture* m_mapTexture = nullptr;    // "<ostrel>Map"
    CTexture* m_sysTexture = nullptr;    // "<ostrel>Sys"
    CTexture* m_greyTexture = nullptr;   // "<ostrel>MapG"
    CTexture* m_buttonTexture = nullptr; // "saveload"
    CTexture* m_cloudTexture = nullptr;
    std::unique_ptr<CNoiseTexture> m_noise;

    // Figures are held by the element; surfaces are owned by it.
    CI3DFigure* m_marker = nullptr;
    CI3DFigure* m_ring = nullptr;
    CI3DFigure* m_map = nullptr;
    std::vector<CI3DFigure*> m_zoneFigures;
    std::vector<CI3DFigure*> m_questFigures;
    std::vector<CI3DFigure*> m_targetFigures;
    std::array<CI3DFigure*, 3> m_clouds{};
    CI3DFigure* m_infoBacking = nullptr;
    CI3DFigure* m_infoFrame = nullptr;
    CI3DFigure* m_campButton = nullptr;
    CInterfaceSurface* m_hitSurface = nullptr;
    CInterfaceSurface* m_infoSurface = nullptr;
    CInterfaceSurface* m_dateSurface = nullptr;
};
