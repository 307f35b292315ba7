#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "ui/InterfaceScreen.h"

// The list of saved games that saves into, loads from or deletes a slot; pushed by
// the escape menu and by the lost game's box. Empty until its list is built.
class CSaveLoadScreen : public CInterfaceScreen {
public:
    // Load mode lists the slots to load from; slideIn lets the screen come in moving.
    CSaveLoadScreen(CInterface3D* owner, bool loadMode, bool slideIn)
        : CInterfaceScreen(owner), m_loadMode(loadMode), m_slideIn(slideIn) {}

    void CreateScreen() override {}
    void DestroyScreen() override {}

    bool IsLoadMode() const { return m_loadMode; }
    bool SlidesIn() const { return m_slideIn; }

private:
    bool m_loadMode;
    bool m_slideIn;
};

// Saves the game into the named slot without the list (quick save and the autosaves;
// the flag marks an autosave). True when the game was saved.
bool SaveGameByName(std::string_view slot, bool autosave);
// Asks for the named slot to be loaded (quick load).
void LoadGameByName(std::string_view slot);

// Who performs SaveGameByName: by default the game flow's SaveGame. Returns the
// previous performer; an empty function restores the default.
using CSaveByNameHandler = std::function<bool(std::string_view slot, bool autosave)>;
CSaveByNameHandler SetSaveByNameHandler(CSaveByNameHandler handler);
