/*
 * Shows a modal-style box with a title, a text or one line of input, and OK and Cancel buttons.
 * CreateScreen measures the content first and derives all positions from it, then adds figures and
 * zones in step, so that the zone number of a click identifies the button. Mouse and keyboard both
 * end in Confirm or Cancel, which close the screen with the caller's id joined with 1 or 2. An
 * input box also copies the edited text into the caller's string, but only on Confirm.
 */
#include "ui/MessageBox.h"

#include <memory>

#include "app/ApplicationState.h"
#include "audio/MoviePlayer.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "platform/Fonts.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/TextEdit.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kTitleFont = 2;
constexpr int32_t kTextureKind = 3;
constexpr float kDepth = 3.0f;
constexpr float kPixelsPerUnit = 100.0f;
// The surface starts at (200, 50), so text drawn on it is given in screen positions less those
// amounts, while figures, zones and the edit field use screen positions directly.
constexpr platform::SRect kSurfaceRect{200, 50, 600, 500};
constexpr int32_t kEnterKey = 13;
constexpr int32_t kEscapeKey = 27;
constexpr int32_t kOkTip = 50100;
constexpr int32_t kCancelTip = 50101;
constexpr const char* kOkSound = "buttons\\messbox\\ok.wav";
constexpr const char* kCancelSound = "buttons\\messbox\\cancel.wav";
constexpr const char* kQuitMovie = "Movies\\Exit.bik";

// The text of a key in the client world's text store; the key itself when missing.
std::string LookUpText(std::string_view key) {
    std::string text(key);
    if (CTextManager* texts = GetWorldClient().GetTextManager()) texts->GetString(key, text);
    return text;
}

} // namespace

// The input flag is cleared here and set in the other constructor, so the choice of constructor
// decides the kind of box, whatever flags the caller passes.
CMessageBoxScreen::CMessageBoxScreen(CInterface3D* owner, std::string_view titleKey, std::string_view textKey,
                                     int32_t resultId, int32_t flags, int32_t textFormat)
    : CInterfaceScreen(owner), m_title(LookUpText(titleKey)), m_text(LookUpText(textKey)),
      m_resultId(resultId), m_flags(flags & ~kInput), m_textFormat(textFormat) {}

// The string stays the caller's and only its address is kept. It must outlive the box, because
// CreateScreen reads it and Confirm writes to it.
CMessageBoxScreen::CMessageBoxScreen(CInterface3D* owner, std::string_view titleKey, std::string* buffer,
                                     int32_t resultId, int32_t flags, int32_t textFormat, int32_t maxLength)
    : CInterfaceScreen(owner), m_title(LookUpText(titleKey)), m_resultId(resultId), m_flags(flags | kInput),
      m_textFormat(textFormat), m_buffer(buffer), m_maxLength(maxLength) {}

void CMessageBoxScreen::CreateScreen() {
    if (!m_owner) return;
    AddTexture("saveload", kTextureKind);
    CInterfaceSurface* surface =
        AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, kSurfaceRect, CInterfaceSurface::kOverlay));
    // The device context is held for all the measuring and drawing that follows and is given back
    // once the last text is drawn.
    if (surface) surface->GetDC();

    // Measure the title and the text (or one line of input) to centre the box in the
    // top 550 units.
    const uint32_t measure = platform::kDtCenter | platform::kDtWordBreak | platform::kDtCalcRect;
    // Without a surface both heights stay 0, and the box is still laid out with its smallest size.
    int32_t titleHeight = 0;
    int32_t textHeight = 0;
    if (surface) {
        titleHeight = surface->DrawText(m_title, {15, 0, 385, 200}, kTitleFont, kTitleColour, measure, false);
        // An input box reserves the height of a single letter, since what will be typed is not
        // known yet.
        textHeight = IsInputBox() ? m_owner->GetTextExtent("A", TextFont()).cy
                                  : surface->DrawText(m_text, {15, 0, 385, 400}, TextFont(), kTextColour,
                                                      measure, false);
    }
    // With a title of 20 and a text of 40 the content is 120 high, so the box runs from 215 to
    // 335. The title starts 15 below the top, the text at 265, and 30 units stay free beneath it.
    const int32_t contentHeight = titleHeight + textHeight + 60;
    m_top = (550 - contentHeight) / 2;
    m_bottom = m_top + contentHeight;

    if (surface) {
        // The -35 is a margin of 15 less the surface's top at 50; the -20 for the text below is
        // likewise 30 less 50.
        surface->DrawText(m_title, {15, m_top - 35, 385, 450}, kTitleFont, kTitleColour,
                          platform::kDtCenter | platform::kDtWordBreak, true);
        if (!IsInputBox())
            surface->DrawText(m_text, {15, m_top + titleHeight - 20, 385, 450}, TextFont(), kTextColour,
                              static_cast<uint32_t>(m_textFormat) | platform::kDtWordBreak, true);
    }
    if (IsInputBox()) {
        auto edit = std::make_unique<CTextEdit>(m_owner, 215, m_top + titleHeight + 30, 585,
                                                m_top + titleHeight + textHeight + 30);
        edit->SetStyle(CTextEdit::kAllClasses, false, TextFont(), m_maxLength, kTextColour, kTitleColour);
        // The string's present content is offered for editing.
        if (m_buffer) edit->SetText(*m_buffer);
        // AddElement takes over the edit field; m_edit is only a plain pointer for Confirm to read
        // from.
        m_edit = static_cast<CTextEdit*>(AddElement(std::move(edit)));
    }
    if (surface) surface->ReleaseDC();

    // A translucent black backing and the frame, cut from the box texture.
    if (CI3DFigure* backing = AddShapeFigure()) {
        backing->m_texture = nullptr;
        backing->m_colour[0] = backing->m_colour[1] = backing->m_colour[2] = 0;
        backing->m_alpha = 0xA0;
        backing->SetQuad(kDepth, kPixelsPerUnit, 200, static_cast<float>(m_top), 600,
                         static_cast<float>(m_bottom), 0, 0, 256, 256);
    }
    if (CI3DFigure* frame = AddShapeFigure())
        frame->SetStripFrame(kDepth, kPixelsPerUnit, 195, static_cast<float>(m_top - 5), 605,
                             static_cast<float>(m_bottom + 5), 5.0f, 2, 254, 180, 249);

    // The buttons: OK left and Cancel right, or one of them in the middle. Zone 0 is OK
    // and zone 1 Cancel; a box without OK keeps an empty zone 0 that never hits.
    const int32_t buttonTop = m_bottom + 26;
    if (m_flags & kOk) {
        const bool both = (m_flags & kOkCancel) != 0;
        // A button is 74 wide, so 263 and 463 centre the pair around x = 400 and 363 centres a
        // single one there. The texture columns starting at 81 show OK, those at 160 Cancel.
        AddButton(both ? 263 : 363, buttonTop, 81, 155, kOkTip);
        if (both) AddButton(463, buttonTop, 160, 234, kCancelTip);
    } else {
        AddZone();
        AddButton(363, buttonTop, 160, 234, kCancelTip);
    }
}

// Adds the picture and its zone with the same rectangle. The 74 by 48 size equals the texture cut,
// so the picture is not stretched. The zone takes the next free number, which makes the order of
// calls matter.
void CMessageBoxScreen::AddButton(int32_t left, int32_t top, int32_t tx0, int32_t tx1, int32_t tipId) {
    const int32_t right = left + 74;
    const int32_t bottom = top + 48;
    if (CI3DFigure* button = AddShapeFigure())
        button->SetQuad(kDepth, kPixelsPerUnit, static_cast<float>(left), static_cast<float>(top),
                        static_cast<float>(right), static_cast<float>(bottom), tx0, 2, tx1, 50);
    CInterfaceZone* zone = AddZone();
    zone->SetRect(left, top, right, bottom);
    zone->SetTooltip(tipId, 1, 0);
}

void CMessageBoxScreen::DestroyScreen() {
    // Cleared because Confirm tests this pointer before it reads the edit field.
    m_edit = nullptr;
    RemoveAllFigures();
    RemoveAllSurfaces();
    RemoveAllZones();
}

void CMessageBoxScreen::Confirm() {
    // A quit box ends the program here and returns early, so it never closes with a result for the
    // screen below.
    if (IsQuitBox()) {
        PlayMovie(GetGameFlow().GetCdRomPath() + kQuitMovie, 0, 0, 0, 1, 1, 1);
        RequestQuit(0);
        return;
    }
    if (m_owner) m_owner->PlaySound(kOkSound, false);
    // Copied before the close, so that the caller already finds the new text when it gets the
    // result.
    if (IsInputBox() && m_buffer && m_edit) *m_buffer = m_edit->GetText();
    if (m_owner) m_owner->CloseTopScreen(m_resultId | 1);
}

// Leaves the caller's string untouched, so an abandoned input keeps its old value.
void CMessageBoxScreen::Cancel() {
    if (m_owner) {
        m_owner->PlaySound(kCancelSound, false);
        m_owner->CloseTopScreen(m_resultId | 2);
    }
}

void CMessageBoxScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
    switch (ZoneAt(x, y)) {
    case kOkZone:
        Confirm();
        break;
    case kCancelZone:
        Cancel();
        break;
    default:
        break;
    }
}

void CMessageBoxScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    // A key the base class has already handled must not also confirm or cancel the box.
    if (IsHandled()) return;
    if (virtualKey == kEnterKey) {
        Confirm();
        SetHandled(true);
    } else if (virtualKey == kEscapeKey) {
        Cancel();
        SetHandled(true);
    }
}
