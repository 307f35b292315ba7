#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceScreen.h"

class CI3DFigure;
class CScrollBar;
struct CZoneInfo;
class CTextManager;
class CTexture;
class ScrollText;

// The quest journal of one zone, pushed over the battle screen, the conversation
// screen and the global map; from the global map it is also the travel dialog.
class CObjectivesScreen : public CInterfaceScreen {
public:
    // Exit index -> travel time in hours.
    using TravelOffers = std::map<int32_t, float>;
    // A point of the zone in world units.
    using SPlace = std::array<float, 2>;

    // One exit of the shown zone that leads somewhere.
    struct ObjectivesExitEntry {
        bool enabled = false;
        int32_t exitIndex = 0;
        float hours = 0;
        float centreX = 0, centreY = 0;
        float screenX = 0, screenY = 0;
    };

    // Zones of the screen in creation order; the shown zone's exit markers follow from
    // kZoneFirstExit, then the quest places.
    enum : int32_t {
        kZoneButton1 = 0,
        kZoneButton2 = 1,
        kZoneLeftArrow = 2,
        kZoneRightArrow = 3,
        kZoneFirstQuestLine = 4,
        kZoneFirstExit = 9,
    };
    // Figures in creation order; the exit markers follow from kFigureFirstExit, then the
    // quest place markers.
    enum : int32_t {
        kFigureButton1 = 0,
        kFigureButton2 = 1,
        kFigureSelectionBar = 2,
        kFigureMap = 3,
        kFigureButtonBacking = 4,
        kFigureButtonFrame = 5,
        kFigureLeftArrow = 14,
        kFigureRightArrow = 15,
        kFigureFirstMark = 16,
        kFigureFirstExit = 21,
    };
    static constexpr int32_t kQuestLines = 5;
    // The texture offset of a quest's mark for the failed state (68 of 256 pixels) and
    // of the marker of an exit that is closed (the greyed arrow, 32 pixels to the left).
    static constexpr float kFailedMarkOffset = 0.265625f;
    static constexpr float kClosedExitOffset = -0.125f;

    explicit CObjectivesScreen(CInterface3D* owner);
    ~CObjectivesScreen() override;

    // Called before the push: the zone shown first, the travel offers (null: none),
    // whether the screen is the travel dialog and whether it leafs through the zones
    // of the active quests.
    void Init(std::string_view zoneName, const TravelOffers* travelOffers, bool travelMode,
              bool zoneListMode);

    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override;
    const char* GetTutorialName() const override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    // Shows the zone's map, exits, quests and text; a zone missing from the zone list
    // closes the screen.
    void ShowZone(std::string_view name);
    void DrawQuestList();
    // Clamps the selection, scrolls the list to it and describes it.
    void SelectQuest();
    // Describes the selected quest when it is not the one described already.
    void ShowQuestDescription();
    void SelectExit(int32_t index);
    void LoadQuestPlaces(std::string_view questName);

    // The second line after "#quest <name>" of the text entry "map.txt", read as x, y
    // pairs; the name is looked up lower-cased, as the section headers are compared.
    // A pair with a word that is not a finite number, and a word without its partner,
    // are left out. Leaves no current entry.
    static std::vector<SPlace> ReadQuestPlaces(CTextManager& texts, std::string_view questName);
    // The quest last described, kept across screens.
    static std::string& LastShownQuest();

    const std::vector<std::string>& GetZoneList() const { return m_zoneList; }
    int32_t GetZoneIndex() const { return m_zoneIndex; }
    const std::string& GetShownZone() const { return m_shownZone; }
    const std::vector<ObjectivesExitEntry>& GetExits() const { return m_exits; }
    int32_t GetSelectedExit() const { return m_selectedExit; }
    const std::vector<std::string>& GetQuests() const { return m_quests; }
    int32_t GetSelectedQuest() const { return m_selectedQuest; }
    int32_t GetFirstQuestLine() const { return m_firstQuestLine; }
    const std::vector<SPlace>& GetQuestPlaces() const { return m_questPlaces; }
    float GetMarkerScale() const { return m_markerScale; }
    CScrollBar* GetScrollBar() const { return m_scrollBar; }
    ScrollText* GetText() const { return m_text; }
    // The text given to the ScrollText by the last description.
    const std::string& GetQuestText() const { return m_description; }
    CI3DFigure* GetExitMarker(size_t index) const {
        return index < m_exitMarkers.size() ? m_exitMarkers[index] : nullptr;
    }
    CI3DFigure* GetPlaceMarker(size_t index) const {
        return index < m_placeMarkers.size() ? m_placeMarkers[index] : nullptr;
    }
    CI3DFigure* GetFixedFigure(int32_t index) const {
        return index >= 0 && index < kFigureFirstExit ? m_fixed[static_cast<size_t>(index)] : nullptr;
    }

private:
    void Close();
    // Button 1 and Enter in travel mode: the players' clocks run on by the selected
    // exit's hours and the party leaves through it.
    void Travel();
    void BuildElements();
    void ClearZoneObjects();
    void RemovePlaceMarkers();
    void BuildExits(const CZoneInfo& zone);
    void CollectQuests(std::string_view zoneName);
    void DrawZoneText(std::string_view zoneName);
    // Interface point of a zone point on the map picture.
    void MapPoint(float x, float y, float& sx, float& sy) const;

    std::vector<std::string> m_zoneList;
    int32_t m_zoneIndex = 0;
    std::string m_startZone;
    TravelOffers m_travelOffers;
    bool m_hasOffers = false;
    bool m_travelMode = false;
    bool m_zoneListMode = false;
    std::string m_shownZone;
    std::vector<ObjectivesExitEntry> m_exits;
    int32_t m_selectedExit = -1;
    std::vector<std::string> m_quests;
    int32_t m_selectedQuest = -1;
    int32_t m_describedQuest = -1;
    int32_t m_firstQuestLine = 0;
    CScrollBar* m_scrollBar = nullptr; // children of the screen
    ScrollText* m_text = nullptr;
    float m_markerScale = 1;
    float m_pulseTime = 0;
    std::vector<SPlace> m_questPlaces;
    uint32_t m_savedAlphaRef = 0;
    bool m_alphaRefSaved = false;

    // The shown zone's map size in world units, for placing points on the picture.
    float m_mapWidth = 32, m_mapHeight = 32;
    std::string m_description;
    CTexture* m_mapPicture = nullptr;
    CTexture* m_cross = nullptr;
    std::array<CI3DFigure*, kFigureFirstExit> m_fixed{}; // held by the element
    std::vector<CI3DFigure*> m_exitMarkers;
    std::vector<CI3DFigure*> m_placeMarkers;
};
