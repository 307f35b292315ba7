#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/InfoPanel.h"
#include "ui/SlotPanel.h"

class CHeroRecord;
class CItem;
class CParty;
class CTexture;
class CVisualizator;

// The column on the left of the camp that names the selected hero and lists its
// figures, with arrows to the previous and the next hero. Its line under the pointer
// tells the information panel what to describe.
class CHeroStatsPanel : public CSlotPanel {
public:
    enum : int32_t { kWeaponsLayout = 0, kSkillsLayout = 1, kCreationLayout = 10, kViewLayout = 11 };
    enum : int32_t { kPreviousZone = 0, kNextZone = 1, kFirstLineZone = 2 };
    enum : size_t { kNextArrow = 0, kPreviousArrow = 1 };
    static constexpr int32_t kPreviousTip = 20300, kNextTip = 20301;
    static constexpr uint32_t kValueColour = 0xA7D7E4, kNameColour = 0xFFFFFF;

    CHeroStatsPanel(CInterface3D* owner, CSlotScreen* screen);

    // Rectangle (0,100)-(200,400), arrows and name plate from the sheet, the text surface.
    void Init(CTexture* sheet);
    // The arrows show (with tooltips) only for a party of two heroes or more.
    void SetHero(int32_t index, const std::string& name);
    void SetMode(int32_t mode);
    void Redraw();
    // What the line under the point describes; false for none.
    bool DescribeAt(int32_t x, int32_t y, CInfoRequest& request) const;

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;

    int32_t GetHeroIndex() const { return m_heroIndex; }
    const std::string& GetHeroName() const { return m_heroName; }
    int32_t GetLayoutMode() const { return m_mode; }
    bool AreArrowsShown() const;
    // The texts the last redraw wrote, in order.
    const std::vector<std::string>& GetWrittenTexts() const { return m_written; }

private:
    void Write(const std::string& text, const platform::SRect& rect, uint32_t colour, uint32_t format);
    // A figure's label (the text of "perk <name>", else the name) and its value.
    void FigureLine(int32_t& top, const std::string& name, const std::string& value);

    int32_t m_heroIndex = -1;
    std::string m_heroName;
    int32_t m_mode = kSkillsLayout;
    std::vector<std::string> m_lineKeys;
    std::vector<std::string> m_written;
    CInterfaceSurface* m_surface = nullptr;
};

// The centre panel of camp mode 1 where experience is spent. It keeps, per hero of the
// party, the state to go back to (skills, science, perk levels and the experience
// counters) and whether the hero has bought anything since.
class CSkillsPanel : public CSlotPanel {
public:
    struct SRecord {
        uint8_t science = 0;
        std::array<uint8_t, 6> skills{};
        std::array<uint8_t, 36> perks{};
        float experience = 0, pendingExperience = 0, spentExperience = 0;
        bool changed = false;
    };

    CSkillsPanel(CInterface3D* owner, CSlotScreen* screen);

    // Rectangle (200,100)-(600,500), the text surface, one record per hero of the party.
    void Init(CParty* party);
    void SelectHero(int32_t index);
    int32_t GetHeroIndex() const { return m_heroIndex; }
    // One fresh record per hero of the party.
    void RetakeRecords();
    // Commits (records the hero as it is) or reverts (the hero as recorded) the selected
    // hero, or with allHeroes every hero whose record changed.
    void Apply(bool commit, bool allHeroes);
    // Marks the selected hero as having bought something (the spending rules call it).
    void MarkChanged();
    bool HasPending() const;
    int32_t GetPendingCost() const;
    int32_t GetRecordFreeExperience() const;
    size_t GetRecordCount() const { return m_records.size(); }
    const SRecord& GetRecord(size_t index) const { return m_records[index]; }
    // What the line under the point describes; false for none.
    bool DescribeAt(int32_t x, int32_t y, CInfoRequest& request) const;
    void Refresh();

private:
    static SRecord Take(const CHeroRecord& hero);
    static void Restore(const SRecord& record, CHeroRecord& hero);
    CHeroRecord* Hero(int32_t index) const;

    CParty* m_party = nullptr;
    int32_t m_heroIndex = -1;
    std::vector<SRecord> m_records;
    CInterfaceSurface* m_surface = nullptr;
};
