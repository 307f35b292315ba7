#pragma once

#include <cstdint>

// The bits of the root flag word that 3D objects, map objects and units use. One
// table, so that every reader of a bit agrees on its meaning.
namespace ObjectFlag {
inline constexpr uint32_t kDead = 0x1;                  // the server part saw the object die
inline constexpr uint32_t kChanged = 0x2;               // a state block changed since the last pack
inline constexpr uint32_t kReplicated = 0x8;            // the flag carried by state block 2
inline constexpr uint32_t kSelected = 0x10;             // selected on the client
inline constexpr uint32_t kDrawn = 0x20;                // a figure was visible in the last draw
inline constexpr uint32_t kHidden = 0x40;               // nothing is drawn
inline constexpr uint32_t kLoaded = 0x80;               // the model's figures are loaded
inline constexpr uint32_t kBoxHighlighted = 0x100;      // marked by a box drag; selecting it skips the highlight
inline constexpr uint32_t kStatic = 0x200;              // not a unit: figures never move
inline constexpr uint32_t kTransformsCached = 0x400;    // figure transforms cached by the draw
inline constexpr uint32_t kNoBorderFade = 0x800;        // full opacity at the map border
inline constexpr uint32_t kFigureFlag = 0x1000;         // handed to the figure manager
inline constexpr uint32_t kInObjectGrid = 0x8000;       // entered in the object grid
inline constexpr uint32_t kTransparent = 0x10000;       // no shadow; units pulse their opacity
inline constexpr uint32_t kDynamic = 0x20000;           // ticked every client tick
inline constexpr uint32_t kGlowing = 0x40000;          // timed effect 25 pulses the glow
inline constexpr uint32_t kRelationsChanged = 0x80000;  // a unit's side or enemy masks changed
inline constexpr uint32_t kLooted = 0x100000;           // a corpse that was looted
inline constexpr uint32_t kVisibleToPlayer = 0x400000;  // in the server's visible list for the local player
inline constexpr uint32_t kSpeaking = 0x800000;         // a unit's spoken acknowledgement plays
inline constexpr uint32_t kTimedEffectFlag = 0x1000000; // set by CUnit::SetTimedEffectFlag
inline constexpr uint32_t kChoosingTarget = 0x4000000;  // a player motivation chooses a target
inline constexpr uint32_t kAimAtPosition = 0x8000000;   // the aim point is the position
inline constexpr uint32_t kFrozen = 0x10000000;         // timed effect 32 holds the unit
inline constexpr uint32_t kHelmetHidden = 0x40000000;
} // namespace ObjectFlag

// Flags of the box of one body part or animation node.
namespace PartBoxFlag {
inline constexpr uint32_t kPresent = 0x4;
inline constexpr uint32_t kStatic = 0x8;
inline constexpr uint32_t kCrown = 0x90;
inline constexpr uint32_t kBase = 0x400; // a walkable deck of a bridge
inline constexpr uint32_t kEmpty = 0x890;
} // namespace PartBoxFlag
