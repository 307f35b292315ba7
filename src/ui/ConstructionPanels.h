#pragma once

#include <cstdint>

#include "ui/SlotPanel.h"

class CItem;
class CParty;
class CVisualizator;

// The parts of a spell being built or taken apart: the spell container, the spell
// prototype and up to eight runes.
class CSpellConstructionPanel : public CSlotPanel {
public:
    enum : int32_t { kContainerHelp = 19, kPrototypeHelp = 20, kRuneHelp = 21 };

    CSpellConstructionPanel(CInterface3D* owner, CSlotScreen* screen);
    void Init(CParty* list);
    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;
    CParty* GetList() const { return m_list; }

private:
    CParty* m_list = nullptr;
};

// The parts of an item being built or taken apart: the item, the instruction, a spell
// container and up to eight units of material.
class CItemConstructionPanel : public CSlotPanel {
public:
    enum : int32_t { kItemHelp = 13, kInstructionHelp = 14, kMaterialHelp = 15, kSpellHelp = 16 };

    CItemConstructionPanel(CInterface3D* owner, CSlotScreen* screen);
    void Init(CParty* list);
    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;
    CParty* GetList() const { return m_list; }

private:
    CParty* m_list = nullptr;
};
