#include "ui/Interface3D.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "game/Party.h"
#include "items/Item.h"
#include "platform/WindowMessages.h"
#include "render/DirectDraw.h"
#include "render/StatisticsPanel.h"
#include "ui/MouseCursor.h"

namespace {
bool g_screenReady = false;

constexpr int64_t kInterfaceWidth = 800;
constexpr int64_t kInterfaceHeight = 600;

int32_t Scale(int32_t value, int64_t to, int64_t from) {
    return from > 0 ? static_cast<int32_t>(value * to / from) : value;
}

// The statistics panel is a debugging aid: ZEMBRITH_STATS=1 shows it.
bool StatisticsWanted() {
    const char* value = std::getenv("ZEMBRITH_STATS");
    return value && std::strcmp(value, "1") == 0;
}
} // namespace

void CInterface3D::SetScreenSize(int32_t width, int32_t height) {
    m_screenWidth = width > 0 ? width : 800;
    m_screenHeight = height > 0 ? height : 600;
}

platform::SRect CInterface3D::ScaleRectToScreen(const platform::SRect& rect) const {
    return {Scale(rect.left, m_screenWidth, kInterfaceWidth),
            Scale(rect.top, m_screenHeight, kInterfaceHeight),
            Scale(rect.right, m_screenWidth, kInterfaceWidth),
            Scale(rect.bottom, m_screenHeight, kInterfaceHeight)};
}

platform::SRect CInterface3D::ScaleRectToInterface(const platform::SRect& rect) const {
    return {Scale(rect.left, kInterfaceWidth, m_screenWidth),
            Scale(rect.top, kInterfaceHeight, m_screenHeight),
            Scale(rect.right, kInterfaceWidth, m_screenWidth),
            Scale(rect.bottom, kInterfaceHeight, m_screenHeight)};
}

int CInterface3D::Create(void* directDraw) {
    m_directDraw = static_cast<CDXDirectDraw*>(directDraw);
    if (m_directDraw && m_directDraw->GetRenderSurface())
        SetScreenSize(m_directDraw->GetRenderSurface()->GetWidth(),
                      m_directDraw->GetRenderSurface()->GetHeight());
    GetStatisticsPanel().Attach(this);
    if (StatisticsWanted()) GetStatisticsPanel().Show(true);
    m_created = true;
    m_clearPending = false;
    m_keys = {};
    return 1;
}

void CInterface3D::Destroy() {
    GetStatisticsPanel().Detach();
    m_directDraw = nullptr;
    m_created = false;
    m_screenId = -1;
    m_keys = {};
    SetScreenReady(false);
}

void CInterface3D::Update() {}

void CInterface3D::CloseAllScreens() {
    GetMouseCursor().SetCursor(3);
    RequestClear();
    Record("CloseAllScreens", "");
}

void ExecuteConsoleCommand(std::string_view line) {
    GetInterface3D().ExecuteConsoleLine(line);
}

void CInterface3D::Draw() {
    ApplyPendingClear();
    GetStatisticsPanel().Tick();
}

void CInterface3D::ApplyPendingClear() {
    if (!m_clearPending) return;
    m_clearPending = false;
    m_screenId = -1;
    m_keys = {};
    m_mouseButtons = 0;
    SetScreenReady(false);
}

void CInterface3D::OnActivate() {
    using namespace platform;
    for (uint32_t key :
         {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU})
        m_keys[key] = false;
}

void CInterface3D::OnKeyDown(uint32_t virtualKey, uint32_t repeat, int32_t keyData) {
    m_keys[virtualKey & 0xFF] = true;
    Record("OnKeyDown", std::to_string(static_cast<int32_t>(virtualKey)) + " " + std::to_string(repeat) +
                            " " + std::to_string(keyData));
}

void CInterface3D::AddLogMessage(int32_t number, std::string_view text) {
    Record("AddLogMessage", std::to_string(number) + " " + std::string(text));
}

std::string CInterface3D::GetSystemMessage(int32_t type, std::string_view argument) {
    static constexpr const char* kKeys[] = {
        "lmp_player_connected", "lmp_player_disconnected",    "lmp_player_kicked",
        "lmp_player_banned",    "lmp_player_lost_connection", "lmp_quest_taken",
        "lmp_quest_canceled",   "lmp_quest_completed",        "lmp_zone_enabled",
        "lmp_zone_disabled",    "lmp_trade_requested",        "lmp_trade_canceled",
        "reserved_02"};
    constexpr int32_t kKeyCount = static_cast<int32_t>(std::size(kKeys));
    std::string text = type >= 0 && type < kKeyCount ? kKeys[type] : "lmp_message_" + std::to_string(type);
    text.append(" ").append(argument);
    Record("GetSystemMessage", std::to_string(type) + " " + std::string(argument));
    return text;
}

void CInterface3D::Record(std::string_view name, std::string_view arguments) {
    // A long session keeps only the latest notices.
    constexpr size_t kKept = 256;
    if (m_notices.size() >= kKept) m_notices.erase(m_notices.begin(), m_notices.begin() + kKept / 2);
    std::string line(name);
    if (!arguments.empty()) line.append(" ").append(arguments);
    m_notices.push_back(std::move(line));
}

void CInterface3D::NotifyItemsPickedUp(size_t itemCount, int32_t money, int32_t flag) {
    Record("NotifyItemsPickedUp",
           std::to_string(itemCount) + " " + std::to_string(money) + " " + std::to_string(flag));
}

void CInterface3D::NotifyExchangeResult(const CParty& partnerSide, const CParty& ownSide,
                                        const CParty& callerParty) {
    auto describe = [](const CParty& party) {
        std::string text = std::to_string(party.money);
        for (size_t i = 0; i < party.GetItemCount(); ++i) {
            const CItem* item = party.GetItem(i);
            if (!item) continue;
            text += ' ';
            text += std::to_string(item->GetKind());
            text += ':';
            text += std::to_string(item->GetId());
            text += 'x';
            text += std::to_string(item->count);
        }
        return text;
    };
    Record("NotifyExchangeResult",
           describe(partnerSide) + " | " + describe(ownSide) + " | " + describe(callerParty));
}

void CInterface3D::NotifySay(int32_t key, uint32_t code) {
    Record("NotifySay", std::to_string(key) + " " + std::to_string(code));
}

void CInterface3D::NotifyQuestChanged(std::string_view name, float value) {
    Record("NotifyQuestChanged", std::string(name) + " " + std::to_string(value));
}

void CInterface3D::OnKeyUp(uint32_t virtualKey, uint32_t /*repeat*/, int32_t /*keyData*/) {
    m_keys[virtualKey & 0xFF] = false;
}

void CInterface3D::OnChar(uint32_t character, uint32_t /*repeat*/, int32_t /*keyData*/) {
    m_lastChar = character;
}

void CInterface3D::MoveMouse(uint32_t keyFlags, int32_t x, int32_t y) {
    m_mouseButtons = keyFlags;
    m_mouseX = x;
    m_mouseY = y;
}

void CInterface3D::OnMouseMove(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags, x, y);
}

void CInterface3D::OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags | platform::MK_LBUTTON, x, y);
}

void CInterface3D::OnLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags & ~platform::MK_LBUTTON, x, y);
}

void CInterface3D::OnLButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y) {
    ++m_doubleClicks;
    MoveMouse(keyFlags | platform::MK_LBUTTON, x, y);
}

void CInterface3D::OnRButtonDown(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags | platform::MK_RBUTTON, x, y);
}

void CInterface3D::OnRButtonUp(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags & ~platform::MK_RBUTTON, x, y);
}

void CInterface3D::OnRButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y) {
    ++m_doubleClicks;
    MoveMouse(keyFlags | platform::MK_RBUTTON, x, y);
}

void CInterface3D::OnMouseWheel(uint32_t keyFlags, int32_t delta, int32_t x, int32_t y) {
    m_wheelTotal += delta;
    MoveMouse(keyFlags, x, y);
}

CInterface3D& GetInterface3D() {
    static CInterface3D manager;
    return manager;
}

bool IsScreenReady() {
    return g_screenReady;
}

void SetScreenReady(bool ready) {
    g_screenReady = ready;
}
