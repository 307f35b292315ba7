#pragma once

#include "ui/InterfaceScreen.h"

// The world with a free camera and no game interface (SetScreen id 7, the zone start
// from the command line): the player steers the camera with the camera listeners and
// the units with the plain game control.
class CViewScreen : public CInterfaceScreen {
public:
    // The view the screen opens on: the camera looks at this point, turned about x.
    static constexpr float kTargetX = 30.0f;
    static constexpr float kTargetY = 30.0f;
    static constexpr float kTurnDegrees = 225.0f;

    explicit CViewScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

    // Adds the listeners, frees the camera's view and places it.
    void CreateScreen() override;
    // Gives the camera its free view back.
    void DestroyScreen() override;
    // The world only.
    bool Draw(CVisualizator* renderer) override;
};
