#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/Party.h"
#include "ui/SlotPanel.h"

class CItem;
class CSpell;
class CTextManager;
class CUnitStats;
struct CSpellPrototype;

// What a statistics line of the camp asks the information panel to describe: kind
// below 0 nothing, 0 an attribute (index 0..2), 1 a skill, 2 a science, 3 a perk (by
// its key, the index being the owned level), 4 a hit location, 5 attack or defence of
// a weapon (key "attack" or "defense"), 6 the magic skills, 7 a text alone.
struct CInfoRequest {
    int32_t kind = -1;
    int32_t index = 0;
    int32_t hitLocation = 0;
    const CItem* item = nullptr;
    const CUnitStats* stats = nullptr;
    std::string key;
};

// The right-hand description column of the item screens: a 200 x 300 text surface
// describing one thing at a time (an item by its kind, a hero's statistic, or a camp
// help entry) with the described item turning above the text. The item shown is a
// private copy kept in a party of its own; labels come from the text store
// ("infoitem_%d" and "infoskill_%d") and every number is formatted here.
class CInfoPanel : public CSlotPanel {
public:
    static constexpr size_t kItemLabels = 45, kStatisticLabels = 25;
    static constexpr int32_t kWidth = 200, kHeight = 300;
    static constexpr uint32_t kTextColour = 0xA7D7E4, kTitleColour = 0xFFFFFF;
    // Text formats: left; right-aligned; centred with word breaks; left with word breaks.
    static constexpr uint32_t kLeft = 0x00, kRight = 0x02, kCentredWrap = 0x11, kLeftWrap = 0x10;
    static constexpr int32_t kCtrlKey = 17;
    // Set in the key flags of a key that was already down.
    static constexpr int32_t kKeyWasDown = 0x4000;

    // One text the panel wrote on its surface, in surface units (maxLines 0: a single
    // line drawn as it is; above 0: word-wrapped into at most that many lines).
    struct SWrittenText {
        std::string text;
        platform::SRect rect;
        uint32_t colour = 0;
        uint32_t format = 0;
        int32_t maxLines = 0;
    };

    CInfoPanel(CInterface3D* owner, CSlotScreen* screen);
    ~CInfoPanel() override;

    // Corner in the 800 x 600 space; makes the surface, reads the labels, creates the
    // shown party.
    void Init(int32_t x, int32_t y);
    // Shows a copy of the item (null clears); an item equal to the one shown changes
    // nothing. True when the panel changed.
    bool ShowItem(CItem* item);
    CItem* GetShownItem() const;
    // Writes the shown item's description again (the surface cleared first).
    void Refresh();
    void ShowStatistic(const CInfoRequest& request);
    // The camp help entry "camphelp <n>".
    void ShowCampHelp(int32_t n);

    // The shown item turns above the text, drawn by the screen as the information panel's.
    bool Draw(CVisualizator* renderer) override;
    void ResetInput() override;
    // Ctrl over an item with a spell switches the text to the spell and back.
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    // The key operations proper: true when an item is shown and the key is Ctrl (the
    // press refreshed the text unless the key was already down).
    bool KeyDown(int32_t virtualKey, int32_t keyFlags);
    bool KeyUp(int32_t virtualKey);

    int32_t GetX() const { return m_x; }
    int32_t GetY() const { return m_y; }
    const std::string& GetItemLabel(size_t index) const { return m_itemLabels[index]; }
    const std::string& GetStatisticLabel(size_t index) const { return m_statisticLabels[index]; }
    // Everything written since the surface was last cleared, in order.
    const std::vector<SWrittenText>& GetWrittenTexts() const { return m_written; }
    CInterfaceSurface* GetTextSurface() const { return m_surface; }

private:
    // Where the next text goes: a line rectangle moving down by the line height.
    struct SCursor {
        platform::SRect line{15, 10, 185, 25};
        void Next(int32_t lines = 1) {
            line.top += 15 * lines;
            line.bottom += 15 * lines;
        }
    };

    std::string Text(std::string_view key) const;
    // The first line of a text entry, or the fallback when the entry is missing or empty.
    std::string EntryLine(std::string_view entry, size_t lineIndex, std::string_view fallback) const;

    void Clear();
    // Answers the lines the text took (1 for a single line).
    int32_t Write(std::string_view text, const platform::SRect& rect, uint32_t colour, uint32_t format,
                  int32_t maxLines);
    void Title(SCursor& at, std::string_view title);
    void DataLine(SCursor& at, std::string_view text);
    // A text in the value column of the current line (the line is not advanced).
    void ValueColumn(const SCursor& at, std::string_view text);
    void Body(SCursor& at, std::string_view text, int32_t maxLines, uint32_t format = kCentredWrap);
    // The protection texts: base value and the list of weaker damage kinds.
    void ProtectionTexts(const std::array<float, 7>& values, bool decimal, std::string& base,
                         std::string& weak) const;
    std::string DamageKindName(const std::array<float, 7>& damage) const;

    void DescribeItem(const CItem& item);
    void DescribeWand(const CItem& item);
    void DescribeSpell(const CItem& item, const CSpell& spell);
    void DescribeSpellPrototype(const CItem& item, const CSpellPrototype& prototype);
    void DescribeRune(const CItem& item);
    void DescribeMaterial(const CItem& item);
    void DescribeInstruction(const CItem& item);
    // The spell's reach and duration lines of the wand description and spell description.
    void SpellReachLine(SCursor& at, const CSpellPrototype* prototype, float reach);
    void DurationLine(SCursor& at, uint32_t duration);

    void PerkLines(SCursor& at, const CInfoRequest& request);
    void AttackLines(SCursor& at, const CInfoRequest& request);

    CParty m_shown;
    int32_t m_x = 0, m_y = 0;
    std::array<std::string, kItemLabels> m_itemLabels;
    std::array<std::string, kStatisticLabels> m_statisticLabels;
    CInterfaceSurface* m_surface = nullptr;
    std::vector<SWrittenText> m_written;
};
