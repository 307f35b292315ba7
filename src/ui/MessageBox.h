#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/InterfaceScreen.h"

class CTextEdit;

// The interface's modal question: a dark framed box in the middle of the screen with a
// title, a text or a one-line input, and OK and/or Cancel. A screen pushes it over
// itself; the answer reaches that screen's OnChildClosed as resultId | 1 (OK or Enter)
// or resultId | 2 (Cancel or Esc), so callers pass ids whose low 16 bits are 0. The
// quit box (kQuitBox) plays the exit movie on OK and asks the program to quit instead.
class CMessageBoxScreen : public CInterfaceScreen {
public:
    enum : int32_t {
        kOk = 0x01,       // an OK button
        kOkCancel = 0x02, // with kOk also a Cancel button; without kOk only Cancel shows
        kInput = 0x04,    // a one-line input in place of the text
    };
    static constexpr int32_t kQuitBox = static_cast<int32_t>(0xFFFF0000u);
    static constexpr int32_t kDefaultInputLength = 15;
    static constexpr uint32_t kTitleColour = 0x31B3FF; // orange
    static constexpr uint32_t kTextColour = 0xA7D7E4;  // pale beige
    static constexpr int32_t kOkZone = 0;
    static constexpr int32_t kCancelZone = 1;

    // A box with the texts of the two keys (a missing key shows the key itself);
    // textFormat is 0 (left) or 1 (centred) and always breaks words.
    CMessageBoxScreen(CInterface3D* owner, std::string_view titleKey, std::string_view textKey,
                      int32_t resultId, int32_t flags, int32_t textFormat);
    // An input box (kInput is added to the flags): the line starts with the buffer's
    // text, takes up to maxLength characters, and OK writes what was typed back into
    // the buffer, which must outlive the box; Cancel leaves it as it was.
    CMessageBoxScreen(CInterface3D* owner, std::string_view titleKey, std::string* buffer, int32_t resultId,
                      int32_t flags, int32_t textFormat, int32_t maxLength = kDefaultInputLength);

    void CreateScreen() override;
    void DestroyScreen() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    const std::string& GetTitle() const { return m_title; }
    const std::string& GetText() const { return m_text; }
    // A text made by the caller (a filled format) in place of the key's, before the box is pushed.
    void SetText(std::string_view text) { m_text = text; }
    int32_t GetResultId() const { return m_resultId; }
    // A box that is shown again over the next screen when the screens beneath it are
    // replaced before the player closed it (a warning the player must read).
    void SetKeptAcrossScreens(bool kept) { m_keptAcrossScreens = kept; }
    bool IsKeptAcrossScreens() const { return m_keptAcrossScreens; }
    int32_t GetFlags() const { return m_flags; }
    // The box's vertical extent in interface units, set by CreateScreen.
    int32_t GetTop() const { return m_top; }
    int32_t GetBottom() const { return m_bottom; }
    CTextEdit* GetEdit() const { return m_edit; }

private:
    bool IsQuitBox() const { return m_resultId == kQuitBox; }
    bool IsInputBox() const { return (m_flags & kInput) != 0; }
    int32_t TextFont() const { return IsQuitBox() ? 1 : 2; }
    // OK: the quit box plays the exit movie and asks to quit; any other box plays its
    // sound, hands the typed text over and closes with resultId | 1.
    void Confirm();
    void Cancel();
    void AddButton(int32_t left, int32_t top, int32_t tx0, int32_t tx1, int32_t tipId);

    std::string m_title;
    std::string m_text;
    int32_t m_resultId = 0;
    int32_t m_flags = 0;
    int32_t m_textFormat = 0;
    std::string* m_buffer = nullptr;
    int32_t m_maxLength = kDefaultInputLength;
    CTextEdit* m_edit = nullptr; // a child of the screen
    int32_t m_top = 0;
    int32_t m_bottom = 0;
    bool m_keptAcrossScreens = false;
};
