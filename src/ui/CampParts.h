#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CI3DFigure;
class CInterfaceElement;
class CItem;
class CParty;
class CSlotPanel;
class CSlotScreen;
class CVisualizator;

// What the camp screen and its panels share: texts, sounds, the panels' quads and
// cells, and the tests on items that several camp modes make.

inline constexpr float kCampPanelPixelsPerUnit = 100.0f;
inline constexpr int32_t kCampPanelTextureKind = 3;
inline constexpr uint32_t kCampPanelCentred = 0x01, kCampPanelRight = 0x02;

inline constexpr const char* kCampHeroSound = "buttons\\camp\\hero.wav";
inline constexpr const char* kCampSlotSound = "buttons\\camp\\slot.wav";
inline constexpr const char* kCampBuySound = "buttons\\camp\\buy.wav";
inline constexpr const char* kCampRefuseSound = "buttons\\messbox\\cancel.wav";
inline constexpr const char* kCampLeaveSound = "buttons\\globalmap\\transit.wav";
inline constexpr const char* kCampPutOnSound = "buttons\\camp\\put_on.wav";
inline constexpr const char* kCampPutOffSound = "buttons\\camp\\put_off.wav";

// The text of the key, or the key itself when the text store lacks it.
std::string CampText(std::string_view key);
// Four 200 x 200 quads covering (200,100)-(600,500), one texture of the set each.
void CampPanelQuadrants(CSlotPanel& panel, const char* prefix);
// Sixteen 100 x 100 cell zones over (200,100)-(600,500), row by row.
void CampPanelCellZones(CSlotPanel& panel);
CItem* CampPanelListItem(const CParty* list, size_t index);
// The item drawn 100 units wide centred on (x, y) at the depth, as the panel kind shows it.
void CampPanelDraw(CSlotScreen* screen, CVisualizator* renderer, CItem* item, float x, float y, float depth,
                   int32_t kind);

void CampColour(CI3DFigure* figure, float level);
void CampShow(CInterfaceElement* panel, bool shown);
// Items moved out of a trader stock carry the new mark until they come back.
bool CampIsMarkedNew(const CItem& item);
bool CampIsWeaponOrArmour(const CItem& item);
// Spell containers, spell prototypes and runes: the goods of the spell trader.
bool CampIsSpellGood(const CItem& item);
