/*
 * Turns incoming text into wrapped, coloured lines that expire, and edits and sends one chat
 * message. AddLine runs the text through WrapText, trims m_lines to its limit and lets DrawLine
 * paint the runs found by SplitColourRuns; Update later removes old lines, and DrawSurfaces places
 * the rest by their order in the deque. The chat input is separate state: OpenInput, OnKeyDown and
 * OnChar change m_inputText and m_caret, and RedrawInput then clamps the caret and repaints the
 * chat surface. Widths are interface units from TextWidth, which gives 0 without an owner, so text
 * then never wraps and lines have no surface.
 */
#include "ui/MessageLog.h"

#include <algorithm>
#include <utility>

#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Fonts.h"
#include "platform/WindowMessages.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr platform::SRect kChatLineRect{10, 573, 790, 590};
constexpr int32_t kLogLeft = 10;
constexpr int32_t kLogTop = 10;
// Text is drawn up to 3 units past the wrap width, as the surfaces are as wide as the text plus 3.
constexpr int32_t kDrawRight = CMessageLog::kWrapWidth + 3;
constexpr int32_t kCaretBottom = 16;

// The code page of the text store's texts: log lines come in it.
int LogCodePage() {
    // The code page decides which bytes start a double-byte character. Without a text store the
    // Western Windows page 1252 is used, where each character is one byte.
    const CTextManager* texts = GetWorldClient().GetTextManager();
    return texts ? texts->GetCodePage() : 1252;
}

} // namespace

// The chat surface is the first one added, which is why GetChatSurface can ask for index 0.
// RedrawInput then hides it, since the input starts closed.
CMessageLog::CMessageLog(CInterface3D* owner) : CInterfaceElement(owner) {
    if (m_owner)
        AddSurface(
            CInterfaceSurface::ConstructFromRect(*m_owner, kChatLineRect, CInterfaceSurface::kVisible));
    RedrawInput();
}

// Defined here and not in the header because destroying the lines' unique_ptr members needs the
// complete CInterfaceSurface type, which the header only declares.
CMessageLog::~CMessageLog() = default;

// A GDI colour has red in its lowest byte, so the digit's highest bit sets the lowest byte. Digit
// 6 (bits 2 and 1) gives 0x00FFFF, yellow.
uint32_t CMessageLog::CodeColour(int32_t digit) {
    uint32_t colour = 0;
    if (digit & 4) colour |= 0x0000FF;
    if (digit & 2) colour |= 0x00FF00;
    if (digit & 1) colour |= 0xFF0000;
    return colour;
}

// Builds two levels: word collects characters until a blank, and line collects finished words with
// their blanks. Both keep a plain copy for measuring and a coded copy for drawing, so colour codes
// never count towards the width.
std::vector<CMessageLog::SWrappedLine> CMessageLog::WrapText(std::string_view text, const Measure& measure,
                                                             int codePage) {
    std::vector<SWrappedLine> lines;
    SWrappedLine line;
    SWrappedLine word;
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = platform::CharLengthAt(codePage, text, i);
        const std::string_view character = text.substr(i, length);
        i += length;
        if (character == "^") {
            // A code: '^' and a digit 0..7 is kept; anything else is white and the
            // character after '^' is dropped.
            if (i >= text.size()) {
                // A '^' that ends the text has no digit to read, so it becomes white; the break
                // still reaches the code below the loop that stores the pending word.
                word.coded += "^7";
                break;
            }
            const size_t nextLength = platform::CharLengthAt(codePage, text, i);
            const char digit = text[i];
            if (nextLength == 1 && digit >= '0' && digit <= '7') {
                // The code is added to the pending word and not to the line, so it moves along if
                // that word wraps.
                word.coded += '^';
                word.coded += digit;
            } else {
                word.coded += "^7";
            }
            i += nextLength;
            continue;
        }
        if (character == " ") {
            // The blank finishes the word and is kept at the end of the line without a width
            // check.
            line.plain.append(word.plain).append(" ");
            line.coded.append(word.coded).append(" ");
            word = {};
            continue;
        }
        // The character no longer fits, so the finished words become a line and the pending word
        // starts the next one. With "aaa bbb" overflowing at the last b, "aaa " is stored and "bb"
        // carries on.
        if (measure(line.plain + word.plain + std::string(character)) > kWrapWidth) {
            if (!line.plain.empty()) {
                lines.push_back(std::move(line));
                line = {};
            }
            // A word that is too wide even on a line of its own is cut before this character. The
            // empty check keeps a single over-wide character from storing a blank line.
            if (measure(word.plain + std::string(character)) > kWrapWidth) {
                if (!word.plain.empty()) lines.push_back(std::move(word));
                word = {};
            }
        }
        word.plain += character;
        word.coded += character;
    }
    line.plain += word.plain;
    line.coded += word.coded;
    // A remainder made of colour codes alone has no plain text and is dropped, so empty text gives
    // no lines.
    if (!line.plain.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<CMessageLog::SColourRun> CMessageLog::SplitColourRuns(std::string_view coded, int codePage) {
    // A double-byte character is never cut: its second byte may look like '^'.
    std::vector<SColourRun> runs(1);
    // Consecutive codes such as "^4^2" leave an empty run between them, which DrawLine skips.
    size_t i = 0;
    while (i < coded.size()) {
        const size_t length = platform::CharLengthAt(codePage, coded, i);
        if (length == 1 && coded[i] == '^') {
            // The code's digit; anything else (only in text not made by WrapText) is white.
            const bool hasNext = i + 1 < coded.size();
            const char digit = hasNext ? coded[i + 1] : '7';
            runs.push_back({CodeColour(digit >= '0' && digit <= '7' ? digit - '0' : 7), {}});
            i += hasNext ? 2 : 1;
            continue;
        }
        runs.back().text.append(coded.substr(i, length));
        i += length;
    }
    return runs;
}

int32_t CMessageLog::TextWidth(std::string_view text) const {
    return m_owner ? m_owner->GetTextExtent(text, kFont).cx : 0;
}

// Room is made before the new lines go in. With 10 lines held and 3 new ones, the oldest is
// removed to leave 9.
void CMessageLog::AddLine(std::string_view text, int32_t /*unused*/) {
    std::vector<SWrappedLine> wrapped = WrapText(
        text, [this](std::string_view piece) { return TextWidth(piece); }, LogCodePage());
    // Only the newest twelve lines stay, new ones included.
    const size_t fresh = std::min(wrapped.size(), kMaxLines);
    while (!m_lines.empty() && m_lines.size() + fresh > kMaxLines) m_lines.pop_front();
    const uint32_t now = platform::TimeGetTime();
    // If the text alone wraps to more than the limit, its first lines are skipped: 14 wrapped
    // lines start at index 2. All lines of one call share a time stamp and so expire together.
    for (size_t i = wrapped.size() - fresh; i < wrapped.size(); ++i) {
        SLine& line = m_lines.emplace_back();
        line.text = wrapped[i].plain;
        line.added = now;
        DrawLine(line, wrapped[i]);
    }
}

void CMessageLog::DrawLine(SLine& line, const SWrappedLine& wrapped) {
    if (!m_owner) return;
    line.surface =
        CInterfaceSurface::ConstructFromRect(*m_owner, {0, 0, TextWidth(wrapped.plain) + 3, kLineHeight},
                                             CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent);
    if (!line.surface) return;
    line.surface->Clear();
    std::string drawn;
    for (const SColourRun& run : SplitColourRuns(wrapped.coded, LogCodePage())) {
        if (run.text.empty()) continue;
        // The run starts at the width of everything drawn before it, measured as one string, so
        // neighbouring runs join up.
        line.surface->DrawText(run.text, {TextWidth(drawn), 0, kDrawRight, kLineHeight}, kFont, run.colour,
                               platform::kDtNoPrefix, true);
        drawn += run.text;
    }
}

void CMessageLog::Update() {
    const uint32_t now = platform::TimeGetTime();
    // The unsigned subtraction stays right when the millisecond counter wraps round to 0. A line
    // aged exactly 20000 ms still stays.
    std::erase_if(m_lines, [now](const SLine& line) { return now - line.added > kLineLifeMs; });
}

// Positions are worked out anew on each draw, so the remaining lines move up when older ones
// expire. A line without a surface still takes its row.
void CMessageLog::DrawSurfaces() {
    int32_t y = kLogTop;
    for (SLine& line : m_lines) {
        if (line.surface) {
            line.surface->MoveTo(kLogLeft, y);
            line.surface->BlitToScreen();
        }
        y += kLineSpacing;
    }
    // The log lines' surfaces belong to m_lines and not to the element's own list, so the base
    // call is what draws the chat line.
    CInterfaceElement::DrawSurfaces();
}

void CMessageLog::OpenInput(bool open) {
    m_inputOpen = open;
    if (open) {
        m_inputText.clear();
        m_caret = 0;
    }
    RedrawInput();
}

void CMessageLog::Clear() {
    m_lines.clear();
}

CInterfaceSurface* CMessageLog::GetChatSurface() const {
    return GetSurfaceCount() != 0 ? GetSurface(0) : nullptr;
}

void CMessageLog::OnKeyDown(int32_t virtualKey, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (!m_inputOpen) return;
    // Set before the switch, so that keys without a case here are also kept from other listeners
    // while the player types.
    SetHandled(true);
    const auto length = static_cast<int32_t>(m_inputText.size());
    switch (static_cast<uint32_t>(virtualKey)) {
    case platform::VK_BACK:
        if (m_caret >= 1 && m_caret <= length) {
            m_inputText.erase(static_cast<size_t>(m_caret - 1), 1);
            --m_caret;
        }
        break;
    case platform::VK_RETURN:
        if (!m_inputText.empty() && GetGameFlow().IsNetworkGame())
            if (CGameClientLink* link = GetLiveGameClientLink()) link->SendChat(m_inputText);
        // Enter closes the input even when there was nothing to send or no live link. The text
        // itself stays until the next opening clears it.
        m_inputOpen = false;
        break;
    case platform::VK_ESCAPE:
        m_inputOpen = false;
        break;
    case platform::VK_END:
        m_caret = length;
        break;
    case platform::VK_HOME:
        m_caret = 0;
        break;
    case platform::VK_LEFT:
        // Left and Right may step one past either end; RedrawInput below brings the caret back
        // into 0..length.
        --m_caret;
        break;
    case platform::VK_RIGHT:
        ++m_caret;
        break;
    case platform::VK_DELETE:
        if (m_caret >= 0 && m_caret < length) m_inputText.erase(static_cast<size_t>(m_caret), 1);
        break;
    default:
        return;
    }
    RedrawInput();
}

void CMessageLog::OnChar(int32_t character, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (!m_inputOpen) return;
    // The control characters of Backspace, Tab, Enter and Escape are not text.
    const auto code = static_cast<uint32_t>(character);
    if (code == platform::VK_BACK || code == platform::VK_TAB || code == platform::VK_RETURN ||
        code == platform::VK_ESCAPE)
        return;
    const bool ctrl = m_owner && m_owner->IsCtrlDown();
    // A character is one byte of the code page.
    if (!ctrl && character > 0 && character <= 0xFF && m_inputText.size() < kMaxChatLength) {
        const auto caret =
            static_cast<size_t>(std::clamp<int32_t>(m_caret, 0, static_cast<int32_t>(m_inputText.size())));
        // The character is tried on a copy, which replaces the text only if it is still narrower
        // than the wrap width; otherwise text and caret stay as they were.
        std::string typed = m_inputText;
        typed.insert(caret, 1, static_cast<char>(character));
        if (TextWidth(typed) < kWrapWidth) {
            m_inputText = std::move(typed);
            m_caret = static_cast<int32_t>(caret) + 1;
        }
    }
    RedrawInput();
}

void CMessageLog::RedrawInput() {
    CInterfaceSurface* surface = GetChatSurface();
    if (!m_inputOpen) {
        // Hidden with its pixels kept.
        if (surface) surface->SetVisible(false, false);
        return;
    }
    // Clamped before the surface check, so the caret is valid even when there is nothing to draw
    // on.
    m_caret = std::clamp<int32_t>(m_caret, 0, static_cast<int32_t>(m_inputText.size()));
    if (!surface || !m_owner) return;
    surface->SetVisible(true, false);
    surface->Clear();
    surface->DrawText(m_inputText, {0, 0, kDrawRight, kLineHeight}, kFont, kWhite, platform::kDtNoPrefix,
                      true);
    const int32_t caretX = TextWidth(std::string_view(m_inputText).substr(0, static_cast<size_t>(m_caret)));
    if (caretX >= kWrapWidth) return;
    // The device context works in screen pixels while the text width is in interface units, so the
    // caret's line is scaled first.
    const platform::SRect line = m_owner->ScaleRectToScreen({caretX, 0, caretX, kCaretBottom});
    if (platform::CDeviceContext* dc = surface->GetDC()) {
        dc->MoveTo(line.left, line.top);
        dc->LineTo(line.left, line.bottom, kWhite);
        surface->ReleaseDC();
    }
}
