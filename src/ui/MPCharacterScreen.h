#pragma once

#include <cstdint>

#include "platform/WindowMessages.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"

// The network game's character list, opened from the main menu. Until its list and
// panels are built it is an empty screen that Esc leaves with result 0, as its leave
// button will.
class CMPCharacterScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kLeftResult = 0;

    explicit CMPCharacterScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

    void CreateScreen() override { m_rect = {0, 0, 800, 600}; }
    void DestroyScreen() override {}
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override {
        CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
        if (virtualKey != static_cast<int32_t>(platform::VK_ESCAPE)) return;
        m_owner->CloseTopScreen(kLeftResult);
        SetHandled(true);
    }
};
