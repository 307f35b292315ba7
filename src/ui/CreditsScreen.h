#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "game/GameFlow.h"
#include "platform/WindowMessages.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceScreen.h"

// The credits: a movie with pages of text over it, opened from the main menu and at
// the end of the game. Until its pages are built it is an empty screen that Esc
// closes the way the credits end: back to the main menu that opened it, else through
// the game flow's return to the main menu.
class CCreditsScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kClosedResult = static_cast<int32_t>(0xCCCCCCCCu);

    CCreditsScreen(CInterface3D* owner, bool fromMenu, std::string_view movieName)
        : CInterfaceScreen(owner), m_fromMenu(fromMenu), m_movieName(movieName) {}

    void CreateScreen() override { m_rect = {0, 0, 800, 600}; }
    void DestroyScreen() override {}
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override {
        CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
        if (virtualKey != static_cast<int32_t>(platform::VK_ESCAPE)) return;
        if (m_fromMenu)
            m_owner->CloseTopScreen(kClosedResult);
        else
            GetGameFlow().CloseNetworkGame();
        SetHandled(true);
    }

    bool IsFromMenu() const { return m_fromMenu; }
    const std::string& GetMovieName() const { return m_movieName; }

private:
    bool m_fromMenu;
    std::string m_movieName;
};
