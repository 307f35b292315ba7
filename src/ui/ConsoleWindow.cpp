/*
 * Keeps the console's scrollable line history and its editable input line, and paints both into an
 * off-screen surface that is copied to the screen when drawn. Key and character events change the
 * state first, then repaint only the area concerned. Enter moves the input into the recall list,
 * echoes it to the history and runs it. The surface exists only while the window is shown and has
 * an owner; without it, text, scrolling and editing still work and only the painting is skipped.
 */
#include "ui/ConsoleWindow.h"

#include <algorithm>
#include <utility>

#include "core/Strings.h"
#include "platform/WindowMessages.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"

namespace {

constexpr platform::SRect kConsoleDefaultRect{0, 0, 800, 150};
constexpr int32_t kConsoleMargin = 8;
// The input area's height at the bottom of the window.
constexpr int32_t kConsoleInputHeight = 31;
constexpr uint32_t kConsoleText = platform::kDtNoPrefix | platform::kDtSingleLine;

int32_t ConsolePageSize(int32_t height) {
    return (height - 24) / CConsoleWindow::kLineStep - 1;
}

} // namespace

CConsoleWindow::CConsoleWindow(CInterface3D* owner) : CInputListener(owner) {
    m_font = platform::CFont::Create("Courier New", 9);
    SetRect(kConsoleDefaultRect);
}

CConsoleWindow::~CConsoleWindow() = default;

// Takes interface coordinates, limits the size in pixels, then converts the result back so that
// both rectangles agree. Without an owner nothing is scaled and the screen counts as 800 by 600: a
// rectangle 1000 wide becomes 800 wide with its left edge unchanged.
void CConsoleWindow::SetRect(const platform::SRect& rect) {
    const int32_t screenWidth = m_owner ? m_owner->GetScreenWidth() : 800;
    const int32_t screenHeight = m_owner ? m_owner->GetScreenHeight() : 600;
    platform::SRect pixels = m_owner ? m_owner->ScaleRectToScreen(rect) : rect;
    // The smallest window still shows one line and the input; none is larger than the screen.
    m_width = std::min(std::max(pixels.right - pixels.left, kMinWidth), screenWidth);
    // The screen limit is applied last, so it wins over the minimum on a very small screen.
    m_height = std::min(std::max(pixels.bottom - pixels.top, kMinHeight), screenHeight);
    pixels.right = pixels.left + m_width;
    pixels.bottom = pixels.top + m_height;
    m_pixelRect = pixels;
    m_pageSize = ConsolePageSize(m_height);
    m_rect = m_owner ? m_owner->ScaleRectToInterface(pixels) : pixels;
    if (m_shown) {
        // CreateSurface keeps an existing surface, so the old one must go first to get the new
        // size. The new one starts without the text, hence both redraws.
        m_surface.reset();
        CreateSurface();
        RedrawHistory();
        RedrawInput();
    }
}

void CConsoleWindow::SetHistoryDepth(int32_t lines) {
    // A negative depth counts as 0, which also keeps the cast to size_t in TrimHistory valid.
    m_depth = std::max(lines, 0);
    TrimHistory();
    RedrawHistory();
}

void CConsoleWindow::TrimHistory() {
    while (m_lines.size() > static_cast<size_t>(m_depth)) m_lines.pop_front();
}

void CConsoleWindow::CreateSurface() {
    if (m_surface || !m_owner) return;
    // Built in pixels: scaling the kept rectangle back could lose a pixel of the minimum.
    m_surface =
        std::make_unique<CInterfaceSurface>(*m_owner, m_pixelRect.left, m_pixelRect.top, m_pixelRect.right,
                                            m_pixelRect.bottom, CInterfaceSurface::kVisible, false);
}

void CConsoleWindow::Show(bool show) {
    m_shown = show;
    // A modifier released while the window was closed never reached it.
    m_ctrl = m_shift = false;
    if (!show) {
        // Only the surface is given up. The history, input and scroll position stay and are
        // painted again at the next show.
        m_surface.reset();
        return;
    }
    CreateSurface();
    RedrawHistory();
    RedrawInput();
}

void CConsoleWindow::Draw() {
    if (m_surface) m_surface->BlitToScreen();
}

// Text continues the last line until a line feed opens the next. On an empty history "a\nb" gives
// "a" and "b"; a following "c\n" makes that "a", "bc" and an empty line, which the next text
// fills.
void CConsoleWindow::AddText(std::string_view text) {
    const size_t before = m_lines.size();
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view part = TrimWhiteSpace(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (start == 0 && !m_lines.empty())
            m_lines.back().append(part);
        else
            m_lines.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A view moved back keeps showing the same lines: it moves by the lines added (the
    // first part continues a line and adds none).
    if (m_scroll > 0) m_scroll += static_cast<int32_t>(m_lines.size() - before);
    TrimHistory();
    RedrawHistory();
}

void CConsoleWindow::RedrawHistory() {
    const auto lineCount = static_cast<int32_t>(m_lines.size());
    m_scroll = std::clamp(m_scroll, 0, std::max(lineCount - m_pageSize, 0));
    if (!m_surface || !m_font) return;
    platform::CDeviceContext* dc = m_surface->GetDC();
    if (!dc) return;
    const int32_t w = m_width;
    const int32_t h = m_height;
    dc->FillRect({0, 0, w, h - kConsoleInputHeight}, kBackColour);
    const platform::CFont* previous = dc->SelectFont(m_font.get());
    dc->SetBkMode(platform::kBkTransparent);
    dc->SetTextColor(kLineColour);
    int32_t top = h - 46;
    int32_t drawn = 0;
    // Painted from the bottom row upwards, starting with the newest line in view.
    for (int32_t i = lineCount - m_scroll - 1; i >= 0 && drawn < m_pageSize; --i, ++drawn) {
        dc->DrawText(m_lines[static_cast<size_t>(i)], {kConsoleMargin, top, w - 18, top + 20}, kConsoleText);
        top -= kLineStep;
    }
    // "+" where lines are hidden: below while the view is moved back, above while older ones are out of view.
    if (m_scroll > 0) dc->DrawText("+", {w - 18, h - 46, w - 8, h - 31}, kConsoleText | platform::kDtRight);
    if (lineCount - m_scroll > m_pageSize)
        dc->DrawText("+", {w - 18, 8, w - 8, 23}, kConsoleText | platform::kDtRight);
    dc->SelectFont(previous);
    m_surface->ReleaseDC();
}

void CConsoleWindow::RedrawInput() {
    // The positions index the input text below, so they must be in range even when the input was
    // just cleared or shortened.
    ClampCaret();
    if (!m_surface || !m_font) return;
    platform::CDeviceContext* dc = m_surface->GetDC();
    if (!dc) return;
    const int32_t w = m_width;
    const int32_t h = m_height;
    dc->FillRect({0, h - kConsoleInputHeight, w, h}, kBackColour);
    const platform::CFont* previous = dc->SelectFont(m_font.get());
    dc->SetBkMode(platform::kBkTransparent);
    const std::string shown = "> " + m_input;
    const auto extent = [&](int32_t position) {
        // The 2 skips the "> " prompt: position 3 measures the first five characters of the shown
        // text. The font must already be selected, as the width depends on it.
        return dc->GetTextExtent(std::string_view(shown).substr(0, static_cast<size_t>(position) + 2)).cx;
    };
    const int32_t caretExtent = extent(m_caret);
    if (HasSelection()) {
        const int32_t anchorExtent = extent(m_anchor);
        const int32_t left = kConsoleMargin + std::min(caretExtent, anchorExtent);
        const int32_t right = std::min(kConsoleMargin + std::max(caretExtent, anchorExtent), w - 16);
        // Filled before the text is drawn, because the transparent text background lets the colour
        // show through.
        dc->FillRect({left, h - 23, right, h - 23 + 15}, kSelectionColour);
    }
    dc->SetTextColor(kInputColour);
    dc->DrawText(shown, {kConsoleMargin, h - 23, w - kConsoleMargin, h - 3}, kConsoleText);
    // The input does not scroll sideways, so a caret beyond the right edge is left out.
    if (caretExtent < w - 16)
        dc->FillRect({kConsoleMargin + caretExtent, h - 23, kConsoleMargin + caretExtent + 2, h - 8},
                     kInputColour);
    dc->SelectFont(previous);
    m_surface->ReleaseDC();
}

void CConsoleWindow::ClampCaret() {
    const auto length = static_cast<int32_t>(m_input.size());
    m_caret = std::clamp(m_caret, 0, length);
    m_anchor = std::clamp(m_anchor, 0, length);
}

// Works whichever end the caret is at: caret 5 and anchor 2 erase three characters from 2 and
// leave both at 2. Both positions must lie within the input, so the event handlers clamp them
// first.
void CConsoleWindow::DeleteSelection() {
    const int32_t start = std::min(m_caret, m_anchor);
    const int32_t end = std::max(m_caret, m_anchor);
    m_input.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
    m_caret = m_anchor = start;
}

void CConsoleWindow::OnKeyDown(int32_t virtualKey, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    using namespace platform;
    ClampCaret();
    const auto key = static_cast<uint32_t>(virtualKey);
    const int32_t scrollStep = m_ctrl ? m_pageSize : 1;
    bool caretMoved = false;
    switch (key) {
    case VK_SHIFT:
        m_shift = true;
        return;
    case VK_CONTROL:
        m_ctrl = true;
        return;
    case VK_PRIOR:
        // May run past the oldest line; RedrawHistory brings it back into range.
        m_scroll += scrollStep;
        RedrawHistory();
        return;
    case VK_NEXT:
        m_scroll -= scrollStep;
        RedrawHistory();
        return;
    case VK_END:
        if (m_ctrl) {
            m_scroll = 0;
            RedrawHistory();
            return;
        }
        m_caret = static_cast<int32_t>(m_input.size());
        caretMoved = true;
        break;
    case VK_HOME:
        if (m_ctrl) {
            m_scroll = std::max(static_cast<int32_t>(m_lines.size()) - m_pageSize, 0);
            RedrawHistory();
            return;
        }
        m_caret = 0;
        caretMoved = true;
        break;
    case VK_LEFT:
        --m_caret;
        caretMoved = true;
        break;
    case VK_RIGHT:
        ++m_caret;
        caretMoved = true;
        break;
    case VK_UP:
    case VK_DOWN: {
        // m_recall indexes the commands, newest at 0, and both ends lie one step outside the list,
        // where the input is empty. With two commands stored, pressing Up three times from -1
        // gives the newest, the older one, then an empty line. Text being typed is replaced and
        // not kept.
        const auto stored = static_cast<int32_t>(m_commands.size());
        if (key == VK_UP && m_recall < stored) ++m_recall;
        if (key == VK_DOWN && m_recall >= 0) --m_recall;
        m_input =
            m_recall >= 0 && m_recall < stored ? m_commands[static_cast<size_t>(m_recall)] : std::string();
        m_caret = m_anchor = static_cast<int32_t>(m_input.size());
        break;
    }
    case VK_DELETE:
        if (HasSelection())
            DeleteSelection();
        else if (m_caret < static_cast<int32_t>(m_input.size()))
            m_input.erase(static_cast<size_t>(m_caret), 1);
        m_anchor = m_caret = std::min(m_caret, m_anchor);
        break;
    default:
        return;
    }
    if (caretMoved) {
        ClampCaret();
        // With Shift held the anchor stays, so the selection grows from it: from 4, Shift and Left
        // twice gives caret 2 and anchor 4. Otherwise the anchor follows and the selection ends.
        if (!m_shift) m_anchor = m_caret;
    }
    RedrawInput();
}

void CConsoleWindow::OnChar(int32_t character, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    ClampCaret();
    switch (character) {
    case 8:
        if (HasSelection()) {
            DeleteSelection();
        } else if (m_caret > 0) {
            m_input.erase(static_cast<size_t>(m_caret - 1), 1);
            m_anchor = m_caret = m_caret - 1;
        }
        break;
    case 9:
        return;
    case 13: {
        // The input is taken and reset before the command runs, and the echo is added first so
        // that replies appear below it. An empty line is stored and executed like any other.
        std::string command = std::exchange(m_input, std::string());
        m_commands.push_front(command);
        if (m_commands.size() > kMaxCommands) m_commands.pop_back();
        m_recall = -1;
        m_caret = m_anchor = 0;
        RedrawInput();
        AddText("> " + command + "\n");
        ExecuteConsoleCommand(command);
        return;
    }
    case 27:
        // The caret and anchor return to 0 through the clamp in RedrawInput.
        m_input.clear();
        break;
    default:
        // Ctrl combinations insert nothing, while the control codes handled above still work with
        // Ctrl held.
        if (m_ctrl) return;
        // Typing replaces the selection; the deletion leaves the caret at its start, where the
        // character goes in.
        if (HasSelection()) DeleteSelection();
        m_input.insert(static_cast<size_t>(m_caret), 1, static_cast<char>(character));
        m_anchor = m_caret = m_caret + 1;
        break;
    }
    RedrawInput();
}

void CConsoleWindow::OnKeyUp(int32_t virtualKey, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (static_cast<uint32_t>(virtualKey) == platform::VK_SHIFT) m_shift = false;
    if (static_cast<uint32_t>(virtualKey) == platform::VK_CONTROL) m_ctrl = false;
}
