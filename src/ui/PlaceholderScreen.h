#pragma once

#include <cstdint>

#include "ui/InterfaceScreen.h"

// The screen SetScreen builds for an id until that id's own screen exists: empty, but
// the battle, main menu, conversation and view screens (ids 1, 2, 3 and 7) show the
// world behind them, so that a zone is seen from the first frame, and let the player
// steer the camera there; the battle and view screens also take unit clicks.
class CPlaceholderScreen : public CInterfaceScreen {
public:
    CPlaceholderScreen(CInterface3D* owner, int32_t id) : CInterfaceScreen(owner), m_id(id) {}

    // Adds the input listeners of the id.
    void CreateScreen() override;
    void DestroyScreen() override {}
    // The world (for the ids that show it), then the screen's own figures.
    bool Draw(CVisualizator* renderer) override;

    int32_t GetId() const { return m_id; }
    static bool ShowsWorld(int32_t id) { return id == 1 || id == 2 || id == 3 || id == 7; }
    static bool TakesUnitClicks(int32_t id) { return id == 1 || id == 7; }

private:
    int32_t m_id;
};
