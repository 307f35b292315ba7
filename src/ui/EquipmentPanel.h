#pragma once

#include <array>
#include <cstdint>

#include "ui/SlotPanel.h"

class CHeroRecord;
class CItem;
class CTexture;
class CVisualizator;

// What the selected hero wields and wears: four weapon cells on the left and four
// quick-item cells on the right of one 100-high row and, with the paper doll, the
// hero's body below it carrying the seven armour cells. A click on an item hands it to
// the screen's drop with panel kind 0 (it leaves the hero); a right click on a weapon
// makes it the current one.
class CEquipmentPanel : public CSlotPanel {
public:
    static constexpr size_t kWeaponCells = 4, kQuickCells = 4, kArmourCells = 7;
    // Zones in creation order: weapons, quick items (the first one rightmost), armour.
    enum : int32_t { kFirstWeaponZone = 0, kFirstQuickZone = 4, kFirstArmourZone = 8 };
    // Figures in creation order.
    enum : size_t { kWeaponRing = 0, kQuickRing = 1 };
    // Help codes of the empty cells; armour type t has kFirstArmourHelp + t.
    static constexpr int32_t kWeaponHelp = 2, kQuickHelp = 3, kFirstArmourHelp = 4;
    // Centre of each armour type's cell in the 800 x 600 space.
    static constexpr std::array<std::array<int32_t, 2>, kArmourCells> kArmourCentres{
        {{250, 150}, {250, 300}, {250, 450}, {550, 150}, {550, 350}, {550, 450}, {550, 250}}};
    static constexpr uint32_t kRingColour = 0xff8b8b37;
    static constexpr float kItemDepth = 12.0f, kArmourDepth = 6.0f;
    // Half the side of the square around an armour centre that clips its figure.
    static constexpr int32_t kArmourClip = 35;

    CEquipmentPanel(CInterface3D* owner, CSlotScreen* screen);

    // Rectangle, zones and quads; the cells come from the given texture (the camp's
    // "campslots"; loaded by name when null).
    void Init(bool paperDoll, CTexture* cells = nullptr);
    bool HasPaperDoll() const { return m_paperDoll; }

    // The hero's current weapon index becomes the item's place in its weapon list
    // (-1 when not there).
    void SetCurrentWeapon(const CItem* item);
    // The ringed quick item becomes the item's place in the quick list (-1 when not there).
    void SetSelectedQuickItem(const CItem* item);
    int32_t GetSelectedQuickItem() const { return m_selectedQuick; }

    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    void OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    bool Draw(CVisualizator* renderer) override;

    // Where the rings stand for the selected hero (called by Draw).
    void PlaceRings();

private:
    CHeroRecord* Hero() const;
    CItem* ListItem(size_t list, size_t index) const;

    bool m_paperDoll = false;
    int32_t m_selectedQuick = -1;
};

// The selected hero's eight spells in one row at the top or the bottom of the screen.
class CSpellBookPanel : public CSlotPanel {
public:
    static constexpr size_t kSpellCells = 8;
    static constexpr int32_t kSpellHelp = 1;
    static constexpr int32_t kTopY = 0, kBottomY = 500;
    enum : size_t { kSelectionRing = 0, kCellGrid = 1 };
    static constexpr float kItemDepth = 12.0f;

    CSpellBookPanel(CInterface3D* owner, CSlotScreen* screen);

    void Init(bool top, CTexture* cells = nullptr);
    int32_t GetTop() const { return m_top; }

    // The ringed spell becomes the item's place in the spell list (-1 when not there).
    void SetSelectedSpell(const CItem* item);
    int32_t GetSelectedSpell() const { return m_selectedSpell; }

    CItem* ItemAt(int32_t x, int32_t y, int32_t& helpCode) override;
    bool Draw(CVisualizator* renderer) override;
    void PlaceRing();

private:
    CHeroRecord* Hero() const;

    int32_t m_top = kTopY;
    int32_t m_selectedSpell = -1;
};
