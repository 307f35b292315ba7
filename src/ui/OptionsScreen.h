#pragma once

#include <cstdint>

#include "platform/WindowMessages.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"

// The settings and key-binding editor, opened from the main menu and the escape menu.
// Until its groups and rows are built it is an empty screen that Esc closes with the
// options' own result, so its openers already follow their close path.
class COptionsScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kClosedResult = 0x110001;

    COptionsScreen(CInterface3D* owner, bool fromEscapeMenu)
        : CInterfaceScreen(owner), m_fromEscapeMenu(fromEscapeMenu) {}

    void CreateScreen() override { m_rect = {0, 0, 800, 600}; }
    void DestroyScreen() override {}
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override {
        CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
        if (virtualKey != static_cast<int32_t>(platform::VK_ESCAPE)) return;
        m_owner->CloseTopScreen(kClosedResult);
        SetHandled(true);
    }

    bool IsFromEscapeMenu() const { return m_fromEscapeMenu; }

private:
    bool m_fromEscapeMenu;
};
