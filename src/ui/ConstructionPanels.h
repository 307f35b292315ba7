#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/SlotPanel.h"

class CI3DFigure;
class CInterfaceSurface;
class CItem;
class CParty;
class CVisualizator;
struct CItemMaterial;
struct CItemPrototype;
struct CSpellPrototype;
struct CSpellRune;

// What the parts of the construction lists teach: the spell prototype or rune of a
// spell-part instruction, the weapon, armour or quick-item prototype of an item
// instruction (null for any other item or an index outside its table), and the
// material record of a material.
const CSpellPrototype* ConstructionSpellPrototype(const CItem& item);
const CSpellRune* ConstructionRune(const CItem& item);
const CItemPrototype* ConstructionItemPrototype(const CItem& item);
const CItemMaterial* ConstructionMaterial(const CItem& item);

// The parts of a spell construction list: the prototype (the last one), whether a spell
// container is there, the runes in list order, and the required skill and mana of the
// prototype and runes together.
struct SSpellParts {
    const CSpellPrototype* prototype = nullptr;
    bool container = false;
    std::vector<const CSpellRune*> runes;
    int32_t skill = 0;
    float mana = 0;
};
SSpellParts CollectSpellParts(const CParty* list);

// The ring that pulses over the cells still to be filled.
struct SConstructionPulse {
    static constexpr float kRate = 5.0f;
    // t = (cos(5 clock) + 1) / 2 of a clock in seconds.
    static float Phase(float clock);
    // Alpha 130 + 110t.
    static uint8_t Alpha(float t);
    // Yellow (80 + 80t, 80 + 80t, 80 - 80t) for the cells a build starts with, blue
    // (80 - 80t, 80 - 80t, 80 + 80t) for the parts added to it; 0xAARRGGBB.
    static uint32_t Yellow(float t);
    static uint32_t Blue(float t);

    // One cell the ring marks, by its centre, and the ring's colour there.
    struct SCell {
        float x = 0, y = 0;
        uint32_t colour = 0;
    };
};

// The parts of a spell being built or taken apart: the spell container, the spell
// prototype and up to eight runes, and under them what the best caster of the party
// has against what the spell needs.
class CSpellConstructionPanel : public CSlotPanel {
public:
    enum : int32_t {
        kContainerHelp = 19,
        kPrototypeHelp = 20,
        kRuneHelp = 21,
        kSkillHelp = 26,
        kManaHelp = 27
    };
    static constexpr size_t kRingFigure = 4;
    static constexpr int32_t kFont = 1;
    static constexpr uint32_t kTextColour = 0xA7D7E4;

    CSpellConstructionPanel(CInterface3D* owner, CSlotScreen* screen);
    void Init(CParty* list);
    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;
    CParty* GetList() const { return m_list; }

    // The two requirement lines as the last draw wrote them.
    const std::string& GetLine(size_t index) const { return m_lines[index < 2 ? index : 1]; }
    // Writes the two lines again when they changed.
    void UpdateTexts();
    float GetPulseClock() const { return m_clock; }
    void SetPulseClock(float seconds) { m_clock = seconds; }
    // The cells the ring marks at the clock's time: none with a spell container, the
    // rune cells with a prototype, else the container and prototype cells.
    std::vector<SConstructionPulse::SCell> GetPulseCells() const;

private:
    CParty* m_list = nullptr;
    CInterfaceSurface* m_texts = nullptr;
    float m_clock = 0;
    std::string m_labels[2];
    std::string m_lines[2];
    bool m_written = false;
};

// The parts of an item being built or taken apart: the item, the instruction, a spell
// container and up to eight units of material.
class CItemConstructionPanel : public CSlotPanel {
public:
    enum : int32_t { kItemHelp = 13, kInstructionHelp = 14, kMaterialHelp = 15, kSpellHelp = 16 };
    static constexpr size_t kRingFigure = 4;
    // Half the side of the square the item and the instruction are seen through.
    static constexpr int32_t kClip = 35;

    CItemConstructionPanel(CInterface3D* owner, CSlotScreen* screen);
    void Init(CParty* list);
    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;
    CParty* GetList() const { return m_list; }

    float GetPulseClock() const { return m_clock; }
    void SetPulseClock(float seconds) { m_clock = seconds; }
    // The cells the ring marks at the clock's time: none with an item or a spell
    // container; with an instruction the material cells still missing and the spell
    // cell; else the item and instruction cells.
    std::vector<SConstructionPulse::SCell> GetPulseCells() const;

private:
    CParty* m_list = nullptr;
    float m_clock = 0;
};
