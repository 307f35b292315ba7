#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Fonts.h"
#include "platform/GfxDevice.h"
#include "ui/InputListener.h"

class CInterfaceSurface;

// The developer console's window: a dark rectangle over the game with the newest
// console lines above a one-line input field. The manager owns one, shows it with the
// console key, gives it every key while it is open and blits it over everything else.
// Lines, typed commands and the input are kept while it is hidden; the surface exists
// only while it is shown, so a hidden console costs no video memory.
class CConsoleWindow : public CInputListener {
public:
    static constexpr int32_t kMinWidth = 76;
    static constexpr int32_t kMinHeight = 69;
    static constexpr size_t kMaxCommands = 30;
    static constexpr int32_t kDefaultDepth = 256;
    static constexpr int32_t kLineStep = 15;
    // GDI colour values (0x00BBGGRR).
    static constexpr uint32_t kBackColour = 0x282828;
    static constexpr uint32_t kLineColour = 0xB4B4B4;
    static constexpr uint32_t kSelectionColour = 0x505050;
    static constexpr uint32_t kInputColour = 0xFFFFFF;

    // Hidden, at (0, 0)-(800, 150), with a depth of 256 lines.
    explicit CConsoleWindow(CInterface3D* owner);
    ~CConsoleWindow() override;

    // The rectangle in interface units; in pixels it is at least 76 x 69 and at most the
    // screen. The rectangle kept is the pixel one scaled back; an open window is rebuilt
    // at the new size at once.
    void SetRect(const platform::SRect& rect);
    // Only the newest lines, at most this many, stay (a negative depth counts as 0).
    void SetHistoryDepth(int32_t lines);
    void Show(bool show);
    bool IsShown() const { return m_shown; }
    // Blits the window while it has a surface.
    void Draw();
    // Console text: line feeds split it into parts, each trimmed of blanks at both ends;
    // the first part continues the last line, every further part starts a new line.
    void AddText(std::string_view text);
    // Drops the oldest lines beyond the depth.
    void TrimHistory();

    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnChar(int32_t character, int32_t repeat, int32_t keyFlags) override;
    void OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    const std::deque<std::string>& GetLines() const { return m_lines; }
    // Typed commands, newest first.
    const std::deque<std::string>& GetCommands() const { return m_commands; }
    const std::string& GetInput() const { return m_input; }
    int32_t GetCaret() const { return m_caret; }
    int32_t GetAnchor() const { return m_anchor; }
    int32_t GetRecallIndex() const { return m_recall; }
    int32_t GetScrollOffset() const { return m_scroll; }
    int32_t GetPageSize() const { return m_pageSize; }
    int32_t GetDepth() const { return m_depth; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // In interface units.
    const platform::SRect& GetRect() const { return m_rect; }
    CInterfaceSurface* GetSurface() const { return m_surface.get(); }
    bool HasFont() const { return m_font != nullptr; }

private:
    void CreateSurface();
    void RedrawHistory();
    void RedrawInput();
    bool HasSelection() const { return m_caret != m_anchor; }
    void DeleteSelection();
    void ClampCaret();

    std::unique_ptr<CInterfaceSurface> m_surface;
    std::unique_ptr<platform::CFont> m_font;
    std::deque<std::string> m_commands;
    int32_t m_recall = -1;
    std::string m_input;
    int32_t m_caret = 0;
    int32_t m_anchor = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    platform::SRect m_rect{};
    platform::SRect m_pixelRect{};
    int32_t m_pageSize = 0;
    std::deque<std::string> m_lines;
    int32_t m_depth = kDefaultDepth;
    int32_t m_scroll = 0;
    bool m_ctrl = false;
    bool m_shift = false;
    bool m_shown = false;
};
