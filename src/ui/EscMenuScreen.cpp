/*
 * Runs a pause menu of five clickable zones laid over an animated model. CreateScreen adds the
 * zones in the order of the zone constants, and the mouse handlers turn a position into that
 * number to pick an animation or an action. Saving, loading, options and quitting push further
 * screens on the owner, whose results come back through OnChildClosed and decide whether the menu
 * closes as well. m_hovered keeps the last zone, so hover sounds and animations start on a change
 * and not on each mouse move.
 */
#include "ui/EscMenuScreen.h"

#include <memory>
#include <numbers>

#include "core/Math.h"
#include "figures/FigureManager.h"
#include "game/GameFlow.h"
#include "objects/MapObject.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceModel.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/OptionsScreen.h"
#include "ui/SaveLoadScreen.h"

namespace {

constexpr int32_t kEscKeyEscape = 27;
constexpr const char* kEscShiftSound = "buttons\\menu\\shift.wav";
constexpr const char* kEscStoneSound = "buttons\\menu\\stone.wav";
constexpr const char* kEscOkSound = "buttons\\menu\\ok.wav";
// The model's hover animation of each zone, in zone order.
constexpr int32_t kEscHoverAnimation[] = {2, 3, 5, 6, 4};

} // namespace

CEscMenuScreen::CEscMenuScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

CEscMenuScreen::~CEscMenuScreen() = default;

void CEscMenuScreen::PlayAnimation(int32_t n) {
    m_animations.push_back(n);
    if (!m_model) return;
    if (n < 0)
        m_model->PlayDefaultAnimation();
    else
        m_model->PlayAnimation(n);
}

void CEscMenuScreen::CreateScreen() {
    m_rect = {0, 0, 800, 600};
    m_model = AddModel(std::make_unique<CInterfaceModel>());
    // Without its model the menu still works through its zones.
    if (m_model && m_model->Create("unmoco1", "escMenu00", "escMenu00labels")) {
        m_model->SetScreenPosition(400, 700, 4.8f);
        if (CObject3D* object = m_model->GetObject()) {
            CQuaternion turn;
            turn.SetAxisAngle(CVector{1, 0, 0}, std::numbers::pi_v<float> / 2);
            object->SetOrientation(turn);
        }
    }
    const auto& rects = MenuRectTable();
    for (size_t i = 0; i < 5; ++i) {
        // Zone i takes table entry kFirstMenuRect + i, so the exit zone (3) uses entry 9. The zone
        // constants and the hover animation table rely on this order.
        const SMenuRect& r = rects[kFirstMenuRect + i];
        AddZone()->SetRect(r.left, r.top, r.right, r.bottom);
    }
    PlayAnimation(1);
    if (m_owner) m_owner->PlaySound(kEscShiftSound, false);
}

void CEscMenuScreen::DestroyScreen() {
    PlayAnimation(0);
    // The element owns the model, so the pointer is dropped before RemoveAllModels. The closing
    // animation has to be requested while it is still set.
    m_model = nullptr;
    RemoveAllZones();
    RemoveAllModels();
}

void CEscMenuScreen::OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) {
    const int32_t zone = ZoneAt(x, y);
    const bool network = GetGameFlow().IsNetworkGame();
    if (zone >= 0 && zone < 5) {
        // In a network game the save and load zones give no hover sound or animation, but they are
        // still stored in m_hovered, so leaving them for empty space requests the idle animation.
        const bool animates = !network || (zone != kZoneSave && zone != kZoneLoad);
        if (animates && zone != m_hovered) {
            if (m_owner) m_owner->PlaySound(kEscStoneSound, false);
            PlayAnimation(kEscHoverAnimation[zone]);
        }
    } else if (m_hovered != -1) {
        PlayAnimation(-1);
    }
    m_hovered = static_cast<int8_t>(zone >= 0 && zone < 5 ? zone : -1);
    CInterfaceScreen::OnMouseMove(keyFlags, x, y);
}

void CEscMenuScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    const int32_t zone = ZoneAt(x, y);
    if (m_owner && zone >= 0 && zone < 5) {
        m_owner->PlaySound(kEscOkSound, false);
        const bool network = GetGameFlow().IsNetworkGame();
        switch (zone) {
        case kZoneSave:
        case kZoneLoad:
            // In a network game the click has already played its sound and still counts as
            // handled, but no screen opens.
            if (!network)
                m_owner->PushScreen(std::make_unique<CSaveLoadScreen>(m_owner, zone == kZoneLoad, true), true,
                                    true);
            break;
        case kZoneResume:
            m_owner->CloseTopScreen(0);
            break;
        case kZoneExit:
            m_owner->PushScreen(
                std::make_unique<CMessageBoxScreen>(m_owner, "quit", "quit_msg", kQuitBox,
                                                    CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 1),
                true, true);
            break;
        case kZoneOptions:
            m_owner->PushScreen(std::make_unique<COptionsScreen>(m_owner, true), true, true);
            break;
        default:
            break;
        }
    }
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
    if (zone >= 0 && zone < 5) SetHandled(true);
}

void CEscMenuScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (virtualKey != kEscKeyEscape || !m_owner) return;
    m_owner->PlaySound(kEscOkSound, false);
    m_owner->CloseTopScreen(0);
    SetHandled(true);
}

void CEscMenuScreen::OnChildClosed(int32_t result) {
    switch (result) {
    // The quit box was pushed with kQuitBox as its base code, so its answer 1 arrives as 0x10000 |
    // 1 = 0x10001. Other answers from it fall to the default case and leave the menu open.
    case kQuitBox | 1:
        GetGameFlow().CloseNetworkGame();
        break;
    case CSaveLoadScreen::kCancelled:
    case CSaveLoadScreen::kSaved:
    case COptionsScreen::kClosedResult:
        if (m_owner) m_owner->CloseTopScreen(0);
        break;
    default:
        break;
    }
}
