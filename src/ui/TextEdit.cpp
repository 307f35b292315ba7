/*
 * Edits one line of single-byte text and draws it with its caret. OnKeyDown handles caret movement
 * and deletion, OnChar handles insertion, and both first settle a standing proposal: m_edited
 * false means the text is either dropped or taken over before the key acts. The caret may step
 * outside the text for a moment, because Redraw, which ends both handlers, clamps it again. Keys
 * that are acted on set m_handled; the others return early and leave it alone.
 */
#include "ui/TextEdit.h"

#include <algorithm>

#include "platform/Fonts.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"

namespace {

// Windows virtual-key codes. The first four equal the control characters of the same keys, so
// OnChar can compare against them too.
enum : int32_t {
    kKeyBack = 8,
    kKeyTab = 9,
    kKeyReturn = 13,
    kKeyEscape = 27,
    kKeyEnd = 0x23,
    kKeyHome = 0x24,
    kKeyLeft = 0x25,
    kKeyRight = 0x27,
    kKeyDelete = 0x2E,
};

// Letters of code page 1252 above ASCII: Š Œ Ž š œ ž Ÿ ƒ ª µ º and À..ÿ without × and ÷.
bool IsHighLetter(uint8_t c) {
    switch (c) {
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F:
    case 0xAA:
    case 0xB5:
    case 0xBA:
        return true;
    default:
        return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    }
}

} // namespace

CTextEdit::CTextEdit(CInterface3D* owner, int32_t left, int32_t top, int32_t right, int32_t bottom)
    : CInterfaceElement(owner) {
    // The box must be set before MakeSurface, which reads it, and the surface must exist before
    // Redraw can paint.
    m_rect = {left, top, right, bottom};
    MakeSurface();
    Redraw();
    m_active = true;
}

void CTextEdit::MakeSurface() {
    // Without an owner there is no surface: Redraw then only clamps the caret, and TextWidth gives
    // 0, so editing still works.
    if (m_owner) AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, m_rect, CInterfaceSurface::kOverlay));
}

void CTextEdit::SetStyle(int32_t characterClasses, bool centred, int32_t fontIndex, int32_t maxLength,
                         uint32_t textColour, uint32_t caretColour) {
    m_classes = characterClasses;
    m_centred = centred;
    m_font = fontIndex;
    m_maxLength = maxLength;
    m_textColour = textColour;
    m_caretColour = caretColour;
    Redraw();
}

void CTextEdit::SetMasked(bool masked) {
    m_masked = masked;
    Redraw();
}

void CTextEdit::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Redraw paints surface 0 only, so the old one must go before the new one is added.
    RemoveAllSurfaces();
    m_rect = {left, top, right, bottom};
    MakeSurface();
    Redraw();
}

// The text is stored as given: character classes, maximum length and box width are checked only
// for typed characters.
void CTextEdit::SetText(std::string_view text) {
    m_edited = false;
    m_text.assign(text);
    m_changed = true;
    m_caret = static_cast<int32_t>(m_text.size());
    Redraw();
}

// Does not redraw; the key handlers do that once their own change is made.
void CTextEdit::EmptyProposal() {
    m_edited = true;
    m_text.clear();
    m_changed = true;
    m_caret = 0;
}

void CTextEdit::TakeOver() {
    m_edited = true;
    m_caret = static_cast<int32_t>(m_text.size());
}

void CTextEdit::BeginEdit(bool clear) {
    // Once editing has begun a further call does nothing, so clear cannot wipe what was typed.
    if (m_edited) return;
    if (clear)
        EmptyProposal();
    else
        TakeOver();
}

// Gives one bit to test against m_classes. With a mask of 9 (kDigits and kDotColon), '7' gives 1
// and ':' gives 8 and both pass, while '-' gives 4 and is refused.
int32_t CTextEdit::CharacterClass(uint8_t c) {
    if (c >= '0' && c <= '9') return kDigits;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || IsHighLetter(c)) return kLetters;
    if (c == '.' || c == ':') return kDotColon;
    return kOther;
}

std::string CTextEdit::ShownText(std::string_view text) const {
    return m_masked ? std::string(text.size(), kMaskCharacter) : std::string(text);
}

int32_t CTextEdit::TextWidth(std::string_view text) const {
    // Measures the text as shown, so a masked text is fitted and its caret placed by the width of
    // its asterisks.
    return m_owner ? m_owner->GetTextExtent(ShownText(text), m_font).cx : 0;
}

void CTextEdit::OnKeyDown(int32_t virtualKey, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (!m_active) return;
    const auto size = static_cast<int32_t>(m_text.size());
    m_caret = std::clamp(m_caret, 0, size);
    switch (virtualKey) {
    case kKeyBack:
        // On a proposal this removes the whole text and sets the caret to 0, so the erase below is
        // skipped.
        if (!m_edited) EmptyProposal();
        if (m_caret > 0) {
            m_text.erase(static_cast<size_t>(m_caret - 1), 1);
            --m_caret;
            m_changed = true;
        }
        break;
    case kKeyEnd:
        if (!m_edited) TakeOver();
        m_caret = static_cast<int32_t>(m_text.size());
        break;
    case kKeyHome:
        if (!m_edited) TakeOver();
        m_caret = 0;
        break;
    case kKeyLeft:
        if (!m_edited) TakeOver();
        // May reach -1 here; Redraw brings it back to 0. On a proposal of four characters TakeOver
        // puts the caret at 4, and this moves it to 3.
        --m_caret;
        break;
    case kKeyRight:
        if (!m_edited) TakeOver();
        ++m_caret;
        break;
    case kKeyDelete:
        if (!m_edited) EmptyProposal();
        if (m_caret < static_cast<int32_t>(m_text.size())) {
            m_text.erase(static_cast<size_t>(m_caret), 1);
            m_changed = true;
        }
        break;
    default:
        return;
    }
    Redraw();
    m_handled = true;
}

void CTextEdit::OnChar(int32_t character, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (!m_active) return;
    // Enter and Esc belong to the screens; editing keys come as key-down messages.
    if (character == kKeyBack || character == kKeyTab || character == kKeyReturn || character == kKeyEscape)
        return;
    if (m_owner && m_owner->IsCtrlDown()) return;
    // Texts are single-byte code-page text; anything else cannot be typed.
    if (character <= 0 || character > 0xFF) return;
    const auto c = static_cast<uint8_t>(character);
    // Tested before the proposal is touched, so a refused character leaves it standing.
    if (!(CharacterClass(c) & m_classes)) return;
    if (!m_edited) EmptyProposal();
    m_caret = std::clamp(m_caret, 0, static_cast<int32_t>(m_text.size()));
    std::string candidate = m_text;
    candidate.insert(candidate.begin() + m_caret, static_cast<char>(c));
    // The width must stay below the box width: a left-aligned text exactly as wide as the box
    // would put its end caret where Redraw no longer draws it. A character that does not fit is
    // dropped, yet still counts as handled.
    if (static_cast<int32_t>(m_text.size()) < m_maxLength && TextWidth(candidate) < m_rect.Width()) {
        m_text = std::move(candidate);
        ++m_caret;
        m_changed = true;
    }
    Redraw();
    m_handled = true;
}

int32_t CTextEdit::CaretX() const {
    const auto caret = static_cast<size_t>(std::clamp(m_caret, 0, static_cast<int32_t>(m_text.size())));
    const int32_t before = TextWidth(std::string_view(m_text).substr(0, caret));
    // Centred, the text starts half its width left of the middle: box 100, text 40 and 10 before
    // the caret give 50 + 10 - 20 = 40.
    return m_centred ? m_rect.Width() / 2 + before - TextWidth(m_text) / 2 : before;
}

void CTextEdit::Redraw() {
    // Clamped ahead of the early returns, so the caret is valid even when nothing can be drawn.
    m_caret = std::clamp(m_caret, 0, static_cast<int32_t>(m_text.size()));
    if (GetSurfaceCount() == 0 || !m_owner) return;
    CInterfaceSurface* surface = GetSurface(0);
    platform::CDeviceContext* dc = surface->GetDC();
    if (!dc) return;
    surface->Clear();
    const uint32_t format = platform::kDtNoPrefix | (m_centred ? platform::kDtCenter : 0);
    surface->DrawText(ShownText(m_text), {0, 0, m_rect.Width(), m_rect.Height()}, m_font, m_textColour,
                      format, true);
    int32_t x = CaretX();
    // A text from SetText can be wider than the box; a caret outside it is left out.
    if (x >= 0 && x < m_rect.Width()) {
        int32_t height = m_rect.Height();
        m_owner->ScalePointToScreen(x, height);
        // The 1 is added after scaling, which keeps the caret one pixel wide at any screen size.
        dc->FillRect({x, 0, x + 1, height}, m_caretColour);
    }
    surface->ReleaseDC();
}
