#pragma once

#include "ui/InterfaceScreen.h"

// The menu that Escape pushes over the battle screen (save, load, options, quit).
// Empty until its buttons are built.
class CEscapeMenu : public CInterfaceScreen {
public:
    explicit CEscapeMenu(CInterface3D* owner) : CInterfaceScreen(owner) {}

    void CreateScreen() override {}
    void DestroyScreen() override {}
};
