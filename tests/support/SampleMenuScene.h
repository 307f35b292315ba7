#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "objects/MobFile.h"

class CResWriter;

// The main menu zone's scene: a column of six stone slabs on the lake's south shore,
// one behind each menu button, top to bottom in the menu table's order (NewGame,
// LoadGame, ExitGame, Options, Credits, Multiplayer), each with its label before it
// (its words lit as a face turned to the sky is, so that they read light by day), and
// the camera path that looks at it. Hovering a button plays the model's numbered
// animation of that button, which tips its slab back and holds it there; away from the
// buttons the column stands still.

// The model's name, its animation database ("<name>.adb") and the scene object's map key.
inline constexpr const char* kMenuSceneModel = "menustones";
inline constexpr int32_t kMenuSceneKey = 2;
// The numbered animation of each menu zone, in table order, and the idle state mask.
inline constexpr std::array<uint32_t, 6> kMenuSceneAnimations{1, 3, 5, 7, 11, 9};
inline constexpr uint32_t kMenuSceneIdleState = 0x80590000;

// Adds the model's link table, its parts and its animation tracks to a figure archive.
void AddSampleMenuSceneModel(CResWriter& figures);
// The main menu's and escape menu's textures: "MainMenu00" and "escMenu00" (stone) and
// "MainMenu00labels" and "escMenu00labels" (the buttons' words).
void AddSampleMenuPictures(CResWriter& textures);
// "unmoco1", the escape menu's model: a sign with its label for each of its five zones
// ("save", "load", "resume", "quit", "options", each with "<sign>label"), and the base.
void AddSampleEscMenuModel(CResWriter& figures);
// The model's animation database: the idle entry, then one numbered entry per zone.
std::string SampleMenuSceneAnimations();
// The scene object's record for the menu zone's object file.
CMobObjectRecord SampleMenuSceneObject();
// "camera\MainMenu.cam": a slow sway in front of the column, long enough that the
// menu never outlasts it.
std::string SampleMenuCameraPath();
