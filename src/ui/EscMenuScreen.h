#pragma once

#include <cstdint>
#include <vector>

#include "ui/InterfaceScreen.h"

class CInterfaceModel;

// The in-game pause menu pushed by Esc over the game screens: a model with five
// invisible zones over it for saving, loading, options, going back to the game and
// leaving to the main menu. Saving and loading are refused in a network game.
class CEscMenuScreen : public CInterfaceScreen {
public:
    enum : int32_t { kZoneSave = 0, kZoneLoad = 1, kZoneResume = 2, kZoneExit = 3, kZoneOptions = 4 };
    static constexpr int32_t kQuitBox = 0x10000;
    // The escape-menu rectangles' first index in the menu rectangle table.
    static constexpr size_t kFirstMenuRect = 6;

    explicit CEscMenuScreen(CInterface3D* owner);
    ~CEscMenuScreen() override;

    void CreateScreen() override;
    void DestroyScreen() override;
    void OnChildClosed(int32_t result) override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    int8_t GetHoveredZone() const { return m_hovered; }
    CInterfaceModel* GetModel() const { return m_model; }
    // The model animations asked for so far, oldest first (-1 the idle one); kept also
    // while the model itself could not be made.
    const std::vector<int32_t>& GetAnimations() const { return m_animations; }

private:
    void PlayAnimation(int32_t n);

    int8_t m_hovered = -1;
    CInterfaceModel* m_model = nullptr; // owned by the element
    std::vector<int32_t> m_animations;
};
