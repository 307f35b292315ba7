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
// tells the information panel what to describe. The network character screen also
// uses it to set a new hero's attributes and height with minus and plus buttons
// (layout 10) and to show a hero read-only (layout 11).
class CHeroStatsPanel : public CSlotPanel {
public:
    enum : int32_t { kWeaponsLayout = 0, kSkillsLayout = 1, kCreationLayout = 10, kViewLayout = 11 };
    enum : int32_t {
        kPreviousZone = 0,
        kNextZone = 1,
        kFirstLineZone = 2,
        kHeightLineZone = 5,
        kFirstMinusZone = 6,
        kFirstPlusZone = 10,
        kPointsLeftZone = 14,
    };
    enum : size_t { kNextArrow = 0, kPreviousArrow = 1, kFirstButtonQuad = 4, kButtonQuads = 8 };
    // The texts looked up at creation.
    enum : size_t {
        kAttackText,
        kDefenceText,
        kDamageText,
        kWeaponHeading,
        kOverloadText,
        kPointsLeftText,
        kHeightText,
        kMagicSkillsText,
        kTextCount
    };
    static constexpr int32_t kPreviousTip = 20300, kNextTip = 20301;
    static constexpr uint32_t kValueColour = 0xA7D7E4, kNameColour = 0xFFFFFF, kGreyColour = 0x828282,
                              kOverloadColour = 0x0000FF;
    // A new hero's attributes stay within 15..35 and sum to at most 75.
    static constexpr int32_t kLowestAttribute = 15, kHighestAttribute = 35, kAttributePoints = 75;
    // A held button repeats once its timer, started below zero, reaches this.
    static constexpr float kHoldStart = -0.5f, kRepeatAt = 0.25f;

    // One text a redraw wrote on the surface.
    struct SWritten {
        std::string text;
        platform::SRect rect;
        uint32_t colour = 0;
        uint32_t format = 0;
    };

    CHeroStatsPanel(CInterface3D* owner, CSlotScreen* screen);

    // Rectangle (0,100)-(200,400), arrows, name plate and button backgrounds from the
    // sheet, the text surface and the texts.
    void Init(CTexture* sheet);
    // The arrows show (with tooltips) only for a party of two heroes or more.
    void SetHero(int32_t index, const std::string& name);
    void SetMode(int32_t mode);
    void Redraw();
    // What the line under the point describes; false for none.
    bool DescribeAt(int32_t x, int32_t y, CInfoRequest& request) const;

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void Update() override;
    void ResetInput() override;
    // One frame of dt seconds of a held button.
    void Advance(float seconds);

    int32_t GetHeroIndex() const { return m_heroIndex; }
    const std::string& GetHeroName() const { return m_heroName; }
    int32_t GetLayoutMode() const { return m_mode; }
    int32_t GetHeightPercent() const { return m_heightPercent; }
    int32_t GetHeldZone() const { return m_heldZone; }
    float GetRepeatTimer() const { return m_repeat; }
    bool AreArrowsShown() const;
    // The texts the last redraw wrote, in order.
    const std::vector<std::string>& GetWrittenTexts() const { return m_written; }
    const std::vector<SWritten>& GetWrittenLines() const { return m_lines; }

private:
    void Write(const std::string& text, const platform::SRect& rect, uint32_t colour, uint32_t format);
    // A figure's label (the text of "perk <name>", else the name) and its value.
    void FigureLine(int32_t& top, const std::string& name, const std::string& value,
                    int32_t valueRight = 180);
    void LoadLine(int32_t& top, const CHeroRecord& hero);
    void DrawCreation(const CHeroRecord& hero);
    void DrawWeapons(const CHeroRecord& hero);
    // The minus or plus button zone (6..13) under the point; -1 for none.
    int32_t ButtonAt(int32_t x, int32_t y) const;
    // The change of a minus or plus button; false when a limit holds it.
    bool ApplyButton(int32_t zone);
    void EndHold();

    int32_t m_heroIndex = -1;
    std::string m_heroName;
    int32_t m_heightPercent = 0;
    int32_t m_mode = kSkillsLayout;
    int32_t m_heldZone = -1;
    float m_repeat = 0;
    std::array<std::string, kTextCount> m_texts;
    std::vector<std::string> m_lineKeys;
    std::vector<std::string> m_written;
    std::vector<SWritten> m_lines;
    CInterfaceSurface* m_surface = nullptr;
};

// The centre panel of camp mode 1 where experience is spent on skills and perks. It
// keeps, per hero of the party, the state to go back to (skills, science, perk levels
// and the experience counters) and whether the hero has bought anything since.
// Purchases change the hero at once; the camp's accept commits them, cancel reverts.
class CSkillsPanel : public CSlotPanel {
public:
    struct SRecord {
        uint8_t science = 0;
        std::array<uint8_t, 6> skills{};
        std::array<uint8_t, 36> perks{};
        float experience = 0, pendingExperience = 0, spentExperience = 0;
        bool changed = false;
    };
    // One line of a list: its text, the perk it names and the next level's, the cost
    // of the next step, the value or level, and whether it can be bought.
    struct SLine {
        std::string text;
        std::string perkName;
        std::string nextPerkName;
        int32_t cost = 0;
        int32_t value = 0;
        bool acquirable = false;
    };
    // One text a draw wrote on the surface.
    struct SWritten {
        std::string text;
        platform::SRect rect;
        uint32_t colour = 0;
        uint32_t format = 0;
    };

    static constexpr size_t kSkillLines = 6, kOwnedRows = 10, kAvailableRows = 23;
    enum : int32_t {
        kOwnedUpZone = 0,
        kOwnedDownZone = 1,
        kAvailableUpZone = 2,
        kAvailableDownZone = 3,
        kFirstSkillZone = 4,
        kBackstabZone = 6,
        kScienceZone = 10,
        kFirstAvailableZone = 11,
        kFirstOwnedZone = 34,
        kZoneCount = 44,
    };
    enum : size_t {
        kOwnedUpQuad = 0,
        kOwnedDownQuad = 1,
        kAvailableUpQuad = 2,
        kAvailableDownQuad = 3,
        kFirstPlusQuad = 4
    };
    static constexpr uint32_t kValueColour = 0xA7D7E4, kGreyColour = 0x828282, kWhiteColour = 0xFFFFFF;
    static constexpr float kHoldStart = -0.5f, kRepeatAt = 0.25f;

    CSkillsPanel(CInterface3D* owner, CSlotScreen* screen);

    // Rectangle (200,100)-(600,500), zones, scroll arrows, the text surface and one
    // record per hero of the party.
    void Init(CParty* party);
    // Resets both list offsets and refreshes.
    void SelectHero(int32_t index);
    int32_t GetHeroIndex() const { return m_heroIndex; }
    // One fresh record per hero of the party.
    void RetakeRecords();
    // Commits (records the hero as it is) or reverts (the hero as recorded) the selected
    // hero, or with allHeroes every hero whose record changed.
    void Apply(bool commit, bool allHeroes);
    // Marks the selected hero as having bought something.
    void MarkChanged();
    bool HasPending() const;
    int32_t GetPendingCost() const;
    int32_t GetRecordFreeExperience() const;
    size_t GetRecordCount() const { return m_records.size(); }
    const SRecord& GetRecord(size_t index) const { return m_records[index]; }
    // What the line under the point describes; false for none.
    bool DescribeAt(int32_t x, int32_t y, CInfoRequest& request) const;
    // Recalculates the hero, rebuilds the four lists and draws them.
    void Refresh();

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void Update() override;
    void ResetInput() override;
    // One frame of dt seconds of a held skill line.
    void Advance(float seconds);

    // A cost in at most five characters: 999, 1.5k, 15k, 1.5m, 15m, 1.5g.
    static std::string FormatCost(int32_t cost);

    const std::vector<SLine>& GetSkillLines() const { return m_skills; }
    const SLine& GetScienceLine() const { return m_science; }
    const std::vector<SLine>& GetOwnedPerks() const { return m_owned; }
    const std::vector<SLine>& GetAvailablePerks() const { return m_available; }
    int32_t GetFreeExperience() const { return m_freeExperience; }
    int32_t GetOwnedOffset() const { return m_ownedOffset; }
    int32_t GetAvailableOffset() const { return m_availableOffset; }
    int32_t GetHeldZone() const { return m_heldZone; }
    const std::vector<SWritten>& GetWrittenTexts() const { return m_written; }
    // How many "+" quads the last draw showed.
    size_t CountShownPlusQuads() const;

private:
    static SRecord Take(const CHeroRecord& hero);
    static void Restore(const SRecord& record, CHeroRecord& hero);
    CHeroRecord* Hero(int32_t index) const;
    void BuildLists(CHeroRecord& hero);
    void DrawLists();
    void Write(const std::string& text, const platform::SRect& rect, uint32_t colour, uint32_t format);
    // Draws one line; a cost (and its "+" quad at plusX) only when withCost.
    void DrawLine(const SLine& line, int32_t left, int32_t top, bool withCost, bool bright, int32_t plusX);
    void ShowPlus(int32_t x, int32_t top);
    void ClampOffsets();
    // The skill byte of a skill zone (4..9) or of science (10); null for none.
    uint8_t* SkillByte(CHeroRecord& hero, int32_t zone) const;
    // Raises the skill of the zone once when it is below 100 and affordable.
    bool RaiseSkill(int32_t zone);
    bool BuyPerk(const std::string& name, int32_t cost);
    void EndHold();

    CParty* m_party = nullptr;
    int32_t m_heroIndex = -1;
    std::vector<SRecord> m_records;
    std::vector<SLine> m_skills;
    SLine m_science;
    std::vector<SLine> m_owned;
    std::vector<SLine> m_available;
    std::array<std::string, 3> m_headers;
    int32_t m_freeExperience = 0;
    int32_t m_ownedOffset = 0;
    int32_t m_availableOffset = 0;
    int32_t m_heldZone = -1;
    float m_repeat = 0;
    size_t m_plusShown = 0;
    std::vector<SWritten> m_written;
    CInterfaceSurface* m_surface = nullptr;
};
